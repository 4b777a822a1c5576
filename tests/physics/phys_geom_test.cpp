// Geoms against each other and against the map: the dispatch table and user classes, spaces and
// their pair filter, transforms, box-box contacts (worked by hand and depth by bisection), the
// closest-point routines against sampling, the world geom's query, contact reduction and joints,
// and shapes dropped on the room's floor, slope and crate edge through the rigid-body core.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "core/cvar.h"
#include "game/game.h"
#include "server/server_local.h"
#include "physics/phys_contact.h"
#include "physics/phys_geom.h"
#include "tests/physics/phys_coll_fixture.h"
#include "tools/samplecontent/sample_map.h"

namespace {

constexpr float kStep = 0.017f;

class PhysGeomTest : public phys_test::PhysMapTest {
 protected:
  void SetUp() override {
    PhysMapTest::SetUp();
    ODE_Init();
    Phys_InitGeomPool();
    dCloseODE();
    EXPECT_EQ(Phys_InitBrushmodelGeomClass(), PHYS_GEOM_BRUSHMODEL);
    EXPECT_EQ(Phys_InitBrushGeomClass(), PHYS_GEOM_BRUSH);
    EXPECT_EQ(Phys_InitCylinderGeomClass(), PHYS_GEOM_CYLINDER);
    EXPECT_EQ(Phys_InitCapsuleGeomClass(), PHYS_GEOM_CAPSULE);
    Phys_InitWorldCollision();
    world = dWorldCreate(0);
    dWorldSetGravity(world, 0, 0, -800.0f);
    dWorldSetERP(world, 0.8f);
    dWorldSetCFM(world, 1e-4f);
    dWorldSetQuickStepNumIterations(world, 15);
    dWorldSetContactMaxCorrectingVel(world, 20.0f);
    dWorldSetContactSurfaceLayer(world, 1.0f);
    group = dGetContactJointGroup(0);
    physContactWorlds[0] = PhysContactWorld{};
    physContactWorlds[0].world = world;
    physContactWorlds[0].contactGroup = group;
    physContactWorlds[0].msecStep = 17;
    space = dGetSimpleSpace(0);
  }

  void TearDown() override {
    phys_narrowObjMaxLength = nullptr;
    phys_collUseEntities = nullptr;
    PhysMapTest::TearDown();
  }

  dxBody *Body(float x, float y, float z, float mass = 10.0f) {
    dxBody *b = dBodyCreate(world);
    dBodySetPosition(b, x, y, z);
    dxBodyMass m;
    dMassSetBoxTotal(&m, mass, 16, 16, 16);
    dBodySetMass(b, &m);
    return b;
  }

  // One step of the game layer's loop for a geom against the world.
  void Step(dxGeom *g) {
    PhysContactBuffer raw, reduced;
    raw.contactCount = dCollide(g, Phys_GetWorldGeom(), PHYS_CONTACT_BUFFER_SIZE, raw.contacts, PHYS_CONTACT_STRIDE);
    PhysContactBuffer *use = &raw;
    if (raw.contactCount > 4) {
      Phys_ReduceContacts(g->body, &raw, &reduced);
      use = &reduced;
    }
    PhysContactSurface surface{};
    surface.mode = PHYS_CONTACT_SURFACE_MODE;
    surface.mu = 1.0f;
    surface.bounce = 0.1f;
    surface.bounce_vel = 0.1f;
    surface.soft_erp = 0.8f;
    surface.soft_cfm = 1e-4f;
    Phys_CreateJointForEachContact(use, g->body, nullptr, &surface, 0);
    dWorldQuickStep(world, kStep);
    dJointGroupEmpty(group);
    for (dxBody *b = world->firstbody; b; b = b->next) {
      for (int k = 0; k < 3; ++k) b->facc[k] = b->tacc[k] = 0.0f;
    }
  }

  float DeepestContact(dxGeom *g) {
    PhysContact c[128];
    const int n = dCollide(g, Phys_GetWorldGeom(), 128, c, PHYS_CONTACT_STRIDE);
    float deepest = 0.0f;
    for (int i = 0; i < n; ++i) deepest = std::max(deepest, c[i].depth);
    return deepest;
  }

  dxWorld *world = nullptr;
  dxJointGroup *group = nullptr;
  dxSpace *space = nullptr;
};

// ---- Dispatch and classes ----

TEST_F(PhysGeomTest, TheBuiltInTableAndItsReversedCells) {
  struct Cell {
    int a, b;
    dColliderFn fn;
    int reverse;
  };
  const Cell cells[] = {
      {0, 1, dCollideSphereBox, 0},       {1, 0, dCollideSphereBox, 1},         {1, 1, dCollideBoxBox, 0},
      {2, 0, dCollideCCylinderSphere, 0}, {0, 2, dCollideCCylinderSphere, 1},   {5, 2, dCollideRayCCylinder, 0},
      {1, 4, dCollideBoxPlane, 0},        {4, 1, dCollideBoxPlane, 1},          {6, 1, dCollideTransform, 0},
      {1, 6, dCollideTransform, 1},       {6, 14, dCollideTransform, 0},        {8, 6, dCollideSpaceGeom, 0},
      {6, 8, dCollideSpaceGeom, 1},       {9, 8, dCollideSpaceGeom, 1},         {8, 9, dCollideSpaceGeom, 0},
      {3, 3, nullptr, 0},                 {0, 4, dCollideSpherePlane, 0},       {4, 4, nullptr, 0},
  };
  for (const Cell &c : cells) {
    int reverse = -1;
    EXPECT_EQ(Phys_GetCollider(c.a, c.b, &reverse), c.fn) << c.a << " " << c.b;
    if (c.fn) {
      EXPECT_EQ(reverse, c.reverse) << c.a << " " << c.b;
    }
  }
}

TEST_F(PhysGeomTest, UserClassesResolveOnFirstUseAndASixthIsRefused) {
  const UserGeomClass extra = {0, nullptr, dInfiniteAABB, nullptr, 0};
  EXPECT_EQ(Phys_NumUserGeomClasses(), 5);
  EXPECT_EQ(dCreateGeomClass(&extra), -1) << "no column beyond 15";
  EXPECT_EQ(Phys_NumUserGeomClasses(), 5);

  dxBody *a = Body(0, 0, 100), *b = Body(0, 0, 100.5f);
  dxBox *box = dCreateBox(space, a, 16, 16, 16);
  const PhysCylinderParams capsuleParams = {3, 8.0f, 8.0f};
  dxGeom *capsule = Phys_CreateCapsuleGeom(space, b, &capsuleParams);
  ASSERT_NE(box, nullptr);
  ASSERT_NE(capsule, nullptr);
  PhysContact c[8];
  EXPECT_EQ(dCollide(box, box, 8, c, PHYS_CONTACT_STRIDE), 0);
  EXPECT_EQ(dCollide(box, capsule, 8, c, PHYS_CONTACT_STRIDE), 0);
  EXPECT_EQ(Phys_GetCollider(1, 14, nullptr), nullptr) << "the pair is resolved to no collider";
  EXPECT_EQ(Phys_GetCollider(14, 1, nullptr), nullptr);

  // Box against the world: the world collider with the world first, contacts flipped for the box.
  dBodySetPosition(a, 0, 0, 7.5f);
  dGeomMoved(box);
  const int n = dCollide(box, Phys_GetWorldGeom(), 8, c, PHYS_CONTACT_STRIDE);
  ASSERT_EQ(n, 4);
  int reverse = -1;
  EXPECT_EQ(Phys_GetCollider(15, 1, &reverse), dCollideWorldGeom);
  EXPECT_EQ(reverse, 0);
  EXPECT_EQ(Phys_GetCollider(1, 15, &reverse), dCollideWorldGeom);
  EXPECT_EQ(reverse, 1);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(c[i].g1, box);
    EXPECT_EQ(c[i].g2, Phys_GetWorldGeom());
    EXPECT_NEAR(c[i].normal[2], 1.0f, 1e-6f) << "from the world toward the box";
    EXPECT_NEAR(c[i].depth, 0.5f, 1e-5f);
  }
  // After dCloseODE the classes start again at 11.
  dCloseODE();
  EXPECT_EQ(Phys_InitBrushmodelGeomClass(), 11);
}

TEST_F(PhysGeomTest, PoolExhaustionAndDestruction) {
  dxBody *b = Body(0, 0, 0);
  std::vector<dxGeom *> geoms;
  while (dxGeom *g = dCreateBox(space, b, 1, 1, 1)) geoms.push_back(g);
  EXPECT_EQ(geoms.size(), size_t{PHYS_MAX_GEOMS});
  EXPECT_EQ(dCreateGeomTransform(space, b), nullptr);
  const PhysCylinderParams p = {1, 1, 1};
  EXPECT_EQ(Phys_CreateCylinderGeom(space, b, &p), nullptr);
  ODE_GeomDestruct(geoms.back());
  EXPECT_EQ(ODE_GeomPoolActiveCount(), PHYS_MAX_GEOMS - 1);
  EXPECT_NE(Phys_CreateCylinderGeom(space, b, &p), nullptr) << "the record came back";
  // Destroying the space destroys its geoms (cleanup set) but keeps its own storage.
  dSpaceDestroy(space);
  EXPECT_EQ(ODE_GeomPoolActiveCount(), 0);
  EXPECT_EQ(space->count, 0);
  EXPECT_EQ(b->geom, nullptr);
}

// ---- Spaces ----

struct Pairs {
  std::vector<std::pair<dxGeom *, dxGeom *>> seen;
  static void Callback(void *data, dxGeom *a, dxGeom *b) { static_cast<Pairs *>(data)->seen.push_back({a, b}); }
};

TEST_F(PhysGeomTest, SpacePairFilter) {
  dxBody *b1 = Body(0, 0, 0), *b2 = Body(1, 0, 0), *b3 = Body(2, 0, 0), *b4 = Body(100, 0, 0);
  dxBox *g1 = dCreateBox(space, b1, 1, 1, 1);
  dxBox *g1b = dCreateBox(space, b1, 1, 1, 1);  // the same body
  dxBox *g2 = dCreateBox(space, b2, 1, 1, 1);   // shares only a face with g1 and g3
  dxBox *g3 = dCreateBox(space, b3, 1, 1, 1);
  dxBox *far = dCreateBox(space, b4, 1, 1, 1);
  Pairs pairs;
  dSpaceCollide(space, &pairs, Pairs::Callback);
  auto Has = [&](dxGeom *a, dxGeom *b) {
    return std::any_of(pairs.seen.begin(), pairs.seen.end(),
                       [&](auto &p) { return (p.first == a && p.second == b) || (p.first == b && p.second == a); });
  };
  EXPECT_TRUE(Has(g1, g2)) << "touching faces overlap";
  EXPECT_TRUE(Has(g1b, g2));
  EXPECT_TRUE(Has(g2, g3));
  EXPECT_FALSE(Has(g1, g1b)) << "one body";
  EXPECT_FALSE(Has(g1, g3)) << "apart by a unit";
  EXPECT_FALSE(Has(far, g3));
  EXPECT_EQ(pairs.seen.size(), 3u);

  // Disabled bodies meet enabled ones but not each other; bits 0 meet nothing.
  dBodyDisable(b2);
  dBodyDisable(b3);
  pairs.seen.clear();
  dSpaceCollide(space, &pairs, Pairs::Callback);
  EXPECT_FALSE(Has(g2, g3));
  EXPECT_TRUE(Has(g1, g2));
  dBodyEnable(b2);
  dBodyEnable(b3);
  dGeomSetCategoryBits(g2, 0);
  dGeomSetCollideBits(g2, 0);
  pairs.seen.clear();
  dSpaceCollide(space, &pairs, Pairs::Callback);
  EXPECT_FALSE(Has(g1, g2));
  EXPECT_FALSE(Has(g2, g3));

  // A geom against the space: the member first.
  dxBox *probe = dCreateBox(nullptr, Body(2, 0, 0.5f), 1, 1, 1);
  pairs.seen.clear();
  dSpaceCollide2(probe, space, &pairs, Pairs::Callback);
  ASSERT_FALSE(pairs.seen.empty());
  for (auto &p : pairs.seen) EXPECT_EQ(p.second, probe);
  // Two bodiless geoms never pair.
  dxUserGeom *w = Phys_GetWorldGeom();
  EXPECT_EQ(w->body, nullptr);
  // getGeom walks one step per call.
  for (int i = 0; i < space->count; ++i) {
    dxGeom *expect = space->first;
    for (int k = 0; k < i; ++k) expect = expect->next;
    EXPECT_EQ(space->getGeom(i), expect) << i;
  }
  EXPECT_EQ(space->getGeom(space->count), nullptr);
}

// A crowded space finds its pairs by sweeping: the same calls in the same order as walking every
// pair of its list.
TEST_F(PhysGeomTest, ManyGeomsMeetInListOrder) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> where(-60, 60), size(2, 20);
  std::vector<dxBody *> bodies;
  for (int i = 0; i < 120; ++i) {
    dxBody *b = (i % 7 == 3 && !bodies.empty()) ? bodies.back() : Body(where(rng), where(rng), where(rng) * 0.3f);
    bodies.push_back(b);
    dCreateBox(space, b, size(rng), size(rng), size(rng));
    if (i % 13 == 5) dBodyDisable(b);
  }
  Pairs swept;
  dSpaceCollide(space, &swept, Pairs::Callback);
  std::vector<std::pair<dxGeom *, dxGeom *>> expected;
  for (dxGeom *a = space->first; a; a = a->next) {
    for (dxGeom *b = a->next; b; b = b->next) {
      if (a->body == b->body) continue;
      if ((a->body->flags & BODY_FLAG_DISABLED) && (b->body->flags & BODY_FLAG_DISABLED)) continue;
      bool overlap = true;
      for (int k = 0; k < 3; ++k) overlap = overlap && !(a->aabb[2 * k] > b->aabb[2 * k + 1]) && !(b->aabb[2 * k] > a->aabb[2 * k + 1]);
      if (overlap) expected.push_back({a, b});
    }
  }
  EXPECT_GT(expected.size(), 20u);
  EXPECT_EQ(swept.seen, expected);
}

TEST_F(PhysGeomTest, SpaceColliderKeepsToItsBudget) {
  // Two resting boxes and a space: the space collider passes the budget on pair by pair.
  dxBox *lower = dCreateBox(space, Body(0, 0, 0), 1, 1, 1);
  dxBox *upper = dCreateBox(space, Body(0, 0, 0.9f), 1, 1, 1);
  (void)lower;
  (void)upper;
  dxBox *probe = dCreateBox(nullptr, Body(0.1f, 0, 0.45f), 1, 1, 1);
  PhysContact c[16];
  const int all = dCollide(space, probe, 16, c, PHYS_CONTACT_STRIDE);
  EXPECT_GT(all, 2);
  EXPECT_EQ(dCollide(space, probe, 2, c, PHYS_CONTACT_STRIDE), 2);
}

// ---- Transforms ----

TEST_F(PhysGeomTest, TransformCarriesItsInnerGeomAtTheFinalPose) {
  dxBody *b = Body(0, 0, 0);
  // A box 20 units above the body, turned 90 degrees about z, through a transform.
  dxBox *inner = dCreateBox(space, b, 32, 8, 8);
  dxGeomTransform *t = dCreateGeomTransform(space, b);
  dGeomTransformSetGeom(t, inner);
  EXPECT_EQ(inner->parent_space, nullptr);
  EXPECT_EQ(inner->body, nullptr);
  const float offset[3] = {0, 0, 20};
  const float axes[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};  // local x along world y
  ODE_GeomTransformSetRotation(t, offset, axes);
  EXPECT_EQ(t->localR[1], -1.0f) << "axes given as rows become columns";
  dGeomMoved(t);
  Pairs pairs;
  dSpaceCollide(space, &pairs, Pairs::Callback);
  EXPECT_NEAR(t->aabb[0], -4.0f, 1e-5f);
  EXPECT_NEAR(t->aabb[3], 16.0f, 1e-5f);
  EXPECT_NEAR(t->aabb[4], 16.0f, 1e-5f);
  // Resting on the floor: the body at z = -20 + 4 - 0.5 puts the inner box 0.5 into it.
  dBodySetPosition(b, 0, 0, -16.5f);
  dGeomMoved(t);
  PhysContact c[8];
  const int n = dCollide(t, Phys_GetWorldGeom(), 8, c, PHYS_CONTACT_STRIDE);
  ASSERT_EQ(n, 4);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(c[i].g1, inner) << "info mode 0 names the inner geom";
    EXPECT_NEAR(c[i].depth, 0.5f, 1e-4f);
    EXPECT_NEAR(fabsf(c[i].pos[1]), 16.0f, 1e-3f) << "the long side runs along y";
  }
  EXPECT_EQ(inner->body, nullptr) << "restored after the collision";
  // Two transforms on one body never collide.
  dxGeomTransform *t2 = dCreateGeomTransform(space, b);
  dGeomTransformSetGeom(t2, dCreateBox(space, b, 32, 8, 8));
  EXPECT_EQ(dCollide(t, t2, 8, c, PHYS_CONTACT_STRIDE), 0);
  float mins[3], maxs[3];
  ODE_GeomTransformGetAAContainedBox(t, mins, maxs);
  EXPECT_EQ(maxs[0], 4.0f);
  ODE_GeomDestruct(t);
  EXPECT_EQ(ODE_GeomPoolActiveCount(), 2) << "the transform took its inner box with it";
}

// ---- Box-box ----

struct BoxPose {
  float pos[3];
  float R[12];
};

BoxPose Pose(float x, float y, float z, float yaw, float pitch, float roll) {
  BoxPose p = {{x, y, z}, {}};
  float rows[3][3];
  phys_test::AxisRows(yaw, pitch, roll, rows);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) p.R[r * 4 + c] = rows[c][r];
  }
  return p;
}

int BoxBox(const BoxPose &a, const float *sa, const BoxPose &b, const float *sb, PhysContact *c, float *normal,
           float *depth, int *code) {
  return dBoxBox(a.pos, a.R, sa, b.pos, b.R, sb, normal, depth, code, 128, c, PHYS_CONTACT_STRIDE);
}

// Depth by bisection: how far box a moves along the normal before the boxes part.
float BisectDepth(BoxPose a, const float *sa, const BoxPose &b, const float *sb, const float *normal) {
  float lo = 0.0f, hi = 10.0f;
  for (int i = 0; i < 60; ++i) {
    const float mid = 0.5f * (lo + hi);
    BoxPose moved = a;
    for (int k = 0; k < 3; ++k) moved.pos[k] -= normal[k] * mid;  // dBoxBox's normal points from a to b
    PhysContact c[16];
    float n[3], d;
    int code;
    if (BoxBox(moved, sa, b, sb, c, n, &d, &code)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

TEST(PhysBoxBox, FaceToFaceEdgeToEdgeAndCornerToFace) {
  const float unit[3] = {1, 1, 1};
  PhysContact c[16];
  float normal[3], depth;
  int code = 0;
  // Face to face: the upper box 0.1 into the lower one, centred.
  const BoxPose lower = Pose(0, 0, 0, 0, 0, 0), upper = Pose(0, 0, 0.9f, 0, 0, 0);
  ASSERT_EQ(BoxBox(upper, unit, lower, unit, c, normal, &depth, &code), 4);
  EXPECT_NEAR(depth, 0.1f, 1e-5f);
  EXPECT_NEAR(normal[2], -1.0f, 1e-6f) << "from the upper box toward the lower";
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(fabsf(c[i].pos[0]), 0.5f, 1e-5f);
    EXPECT_NEAR(fabsf(c[i].pos[1]), 0.5f, 1e-5f);
    EXPECT_NEAR(c[i].pos[2], 0.5f, 1e-5f) << "the corners of the lower box's top face";
    EXPECT_NEAR(c[i].depth, 0.1f, 1e-5f);
  }
  EXPECT_NEAR(BisectDepth(upper, unit, lower, unit, normal), depth, 1e-4f);
  // Separation exactly 0 is still touching.
  const BoxPose resting = Pose(0, 0, 1.0f, 0, 0, 0);
  EXPECT_EQ(BoxBox(resting, unit, lower, unit, c, normal, &depth, &code), 4);
  const BoxPose apart = Pose(0, 0, 1.001f, 0, 0, 0);
  EXPECT_EQ(BoxBox(apart, unit, lower, unit, c, normal, &depth, &code), 0);

  // Edge to edge: two long bars crossed at right angles, each turned 45 degrees about its length.
  const float bar[3] = {4, 1, 1};
  const BoxPose a = Pose(0, 0, 0, 0, 0, 45), b = Pose(0, 0, 1.3f, 90, 0, 45);
  ASSERT_EQ(BoxBox(a, bar, b, bar, c, normal, &depth, &code), 1);
  EXPECT_GE(code, 7);
  const float expected = 2.0f * 0.70710677f - 1.3f;
  EXPECT_NEAR(depth, expected, 1e-4f);
  EXPECT_NEAR(c[0].pos[0], 0.0f, 1e-4f);
  EXPECT_NEAR(c[0].pos[1], 0.0f, 1e-4f);
  EXPECT_NEAR(c[0].pos[2], 0.65f, 1e-4f) << "midway between the two edges";
  EXPECT_NEAR(BisectDepth(b, bar, a, bar, std::array<float, 3>{-normal[0], -normal[1], -normal[2]}.data()), depth,
              1e-3f);

  // Corner to face: a cube standing on a corner over a large flat box.
  const float slab[3] = {20, 20, 2};
  const BoxPose base = Pose(0, 0, -1, 0, 0, 0);
  BoxPose tip = Pose(0.2f, -0.3f, 0.0f, 30, 25, 40);
  float lowest = 0.0f;  // the lowest corner below the centre, worked out from the columns
  for (int k = 0; k < 3; ++k) lowest += 0.5f * fabsf(tip.R[8 + k]);
  tip.pos[2] = lowest - 0.05f;
  const int n = BoxBox(tip, unit, base, slab, c, normal, &depth, &code);
  ASSERT_GE(n, 1);
  int deep = 0;
  for (int i = 0; i < n; ++i) {
    if (c[i].depth > 1e-3f) ++deep;
  }
  EXPECT_EQ(deep, 1) << "only the corner reaches into the face";
  EXPECT_NEAR(depth, 0.05f, 2e-3f);
}

TEST(PhysBoxBox, CullPointsKeepsTheDeepestFirst) {
  const float square[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
  int out[2];
  cullPoints(4, square, 2, 2, out);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 0) << "the point opposite the first";
  float alpha, beta;
  const float pa[3] = {0, 0, 0}, ua[3] = {1, 0, 0}, pb[3] = {0, 0, 1}, ub[3] = {1, 0, 0};
  dLineClosestApproach(pa, ua, pb, ub, &alpha, &beta);
  EXPECT_EQ(alpha, 0.0f) << "parallel lines meet at their points";
  EXPECT_EQ(beta, 0.0f);
}

// ---- Closest points against sampling ----

float SegmentDistanceBySampling(const float *a1, const float *a2, const float *b1, const float *b2) {
  float best = 1e30f;
  constexpr int kSamples = 400;
  for (int i = 0; i <= kSamples; ++i) {
    const float s = float(i) / kSamples;
    for (int j = 0; j <= kSamples; ++j) {
      const float t = float(j) / kSamples;
      float d2 = 0.0f;
      for (int k = 0; k < 3; ++k) {
        const float d = (a1[k] + s * (a2[k] - a1[k])) - (b1[k] + t * (b2[k] - b1[k]));
        d2 += d * d;
      }
      best = std::min(best, d2);
    }
  }
  return sqrtf(best);
}

TEST(PhysClosest, SegmentsAndBoxesAgainstSampling) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-10, 10);
  for (int trial = 0; trial < 40; ++trial) {
    const float a1[3] = {u(rng), u(rng), u(rng)}, a2[3] = {u(rng), u(rng), u(rng)};
    const float b1[3] = {u(rng), u(rng), u(rng)}, b2[3] = {u(rng), u(rng), u(rng)};
    float p[3], q[3];
    dClosestLineSegmentPoints(a1, a2, b1, b2, p, q);
    const float got = sqrtf(Vec3DistanceSq(p, q));
    EXPECT_NEAR(got, SegmentDistanceBySampling(a1, a2, b1, b2), 0.08f) << trial;
  }
  for (int trial = 0; trial < 40; ++trial) {
    const BoxPose box = Pose(u(rng), u(rng), u(rng), u(rng) * 18, u(rng) * 9, u(rng) * 18);
    const float sides[3] = {4 + u(rng) * 0.3f, 6, 2};
    const float p1[3] = {u(rng), u(rng), u(rng)}, p2[3] = {u(rng), u(rng), u(rng)};
    float onSeg[3], onBox[3];
    dClosestLineBoxPoints(p1, p2, box.pos, box.R, sides, onSeg, onBox);
    // Sampling: the segment's points against the box's nearest point (clamped in the box frame).
    float best = 1e30f;
    for (int i = 0; i <= 2000; ++i) {
      const float t = float(i) / 2000.0f;
      float local[3], rel[3];
      for (int k = 0; k < 3; ++k) rel[k] = p1[k] + t * (p2[k] - p1[k]) - box.pos[k];
      float d2 = 0.0f;
      for (int k = 0; k < 3; ++k) {
        local[k] = box.R[k] * rel[0] + box.R[4 + k] * rel[1] + box.R[8 + k] * rel[2];
        const float h = sides[k] * 0.5f;
        const float out = fabsf(local[k]) > h ? fabsf(local[k]) - h : 0.0f;
        d2 += out * out;
      }
      best = std::min(best, d2);
    }
    EXPECT_NEAR(sqrtf(Vec3DistanceSq(onSeg, onBox)), sqrtf(best), 0.05f) << trial;
  }
  PhysContact c;
  const float same[3] = {1, 2, 3};
  ASSERT_EQ(dCollideSpheres(same, 2.0f, same, 3.0f, &c), 1);
  EXPECT_EQ(c.normal[0], 1.0f);
  EXPECT_EQ(c.depth, 5.0f);
  const float far[3] = {1, 2, 8};
  ASSERT_EQ(dCollideSpheres(same, 2.0f, far, 3.0f, &c), 1) << "just touching";
  EXPECT_EQ(c.depth, 0.0f);
}

TEST(PhysClosest, EntityCapsuleThroughABox) {
  // An upright capsule whose segment passes through the box: the contact where the segment, from
  // its upper end, enters the box; both nearest points coincide there.
  const float boxPos[3] = {0, 0, 0}, R[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, sides[3] = {10, 10, 10};
  const float centre[3] = {1, 2, 0};
  PhysContact c;
  ASSERT_EQ(ODE_CollideCapsuleBox(boxPos, R, sides, centre, R, 3.0f, 20.0f, 0, &c), 1);
  EXPECT_NEAR(c.pos[2], 5.0f, 1e-5f);
  EXPECT_EQ(c.normal[0], 1.0f);
  EXPECT_EQ(c.depth, 3.0f);
}

// ---- The world geom's query ----

TEST_F(PhysGeomTest, WorldQueryBoundsNarrowFlagAndModelOrigin) {
  phys_narrowObjMaxLength = Cvar_RegisterFloat("phys_narrowObjMaxLength", 4.0f, 0.0f, 1000.0f, 0, "test");
  dxBox *box = dCreateBox(space, Body(0, 0, 0), 2, 4, 8);
  PhysGeomQuery q;
  float entity[3];
  ASSERT_TRUE(Phys_BuildGeomQuery(box, &q, entity));
  const float expect[3] = {2, 3, 5};
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(q.maxs[k], expect[k]);
    EXPECT_FLOAT_EQ(q.mins[k], -expect[k]);
  }
  EXPECT_EQ(q.narrow, 1);
  Cvar_SetFloat(phys_narrowObjMaxLength, 2.0f);
  ASSERT_TRUE(Phys_BuildGeomQuery(box, &q, entity));
  EXPECT_EQ(q.narrow, 0);
  // A cylinder of radius 3, half height 1: narrow only past 6.
  const PhysCylinderParams cyl = {3, 3.0f, 1.0f};
  dxGeom *c = Phys_CreateCylinderGeom(space, Body(0, 0, 0), &cyl);
  Cvar_SetFloat(phys_narrowObjMaxLength, 6.0f);
  ASSERT_TRUE(Phys_BuildGeomQuery(c, &q, entity));
  EXPECT_EQ(q.narrow, 0);
  EXPECT_NEAR(q.maxs[0], 1.414214f * 3.0f + 1.0f, 1e-5f);
  Cvar_SetFloat(phys_narrowObjMaxLength, 6.5f);
  ASSERT_TRUE(Phys_BuildGeomQuery(c, &q, entity));
  EXPECT_EQ(q.narrow, 1);
  // A brush model whose centre of mass is 10 along its local x, turned 90 degrees about z.
  dxBody *body = Body(50, 60, 70);
  const float R[12] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  dBodySetRotation(body, R);
  const float centre[3] = {10, 0, 0};
  dxGeom *model = Phys_CreateBrushmodelGeom(space, body, 1, centre);
  ASSERT_TRUE(Phys_BuildGeomQuery(model, &q, entity));
  EXPECT_NEAR(q.pos[0], 50.0f, 1e-4f);
  EXPECT_NEAR(q.pos[1], 50.0f, 1e-4f) << "10 along world -y";
  EXPECT_EQ(q.kind, PHYS_QUERY_BRUSHMODEL);
}

gentity_s g_physEnts[MAX_GENTITIES_GAME];

TEST_F(PhysGeomTest, EntitiesAreUprightCapsulesOnlyWhenAsked) {
  memset(g_physEnts, 0, sizeof(g_physEnts));
  for (int i = 0; i < MAX_GENTITIES_GAME; ++i) g_physEnts[i].s.number = i;
  memset(sv.svEntities, 0, sizeof(sv.svEntities));
  SV_LocateGameData(g_physEnts, MAX_GENTITIES_GAME, sizeof(gentity_s), nullptr, 0);
  CM_LinkWorld();
  // A 32 x 32 x 72 body; its absolute box is linked 1 unit larger all round (34 x 34 x 74), so it
  // is a capsule of radius 17 whose segment runs from z = 16 to 56.
  gentity_s *ent = &g_physEnts[5];
  const float origin[3] = {-250, 150, 0};
  for (int k = 0; k < 3; ++k) {
    ent->r.worldOrigin[k] = origin[k];
    ent->r.mins[k] = k == 2 ? 0.0f : -16.0f;
    ent->r.maxs[k] = k == 2 ? 72.0f : 16.0f;
  }
  ent->r.contents = 0x2000000;
  SV_LinkEntity(ent);
  // A box hovering beside it, 2 units into the capsule's side.
  dxBox *box = dCreateBox(space, Body(-250 + 16 + 8 - 1, 150, 36), 16, 16, 16);
  PhysContact c[16];
  EXPECT_EQ(dCollideWorldGeom(Phys_GetWorldGeom(), box, 16, c, PHYS_CONTACT_STRIDE), 0) << "off: no entity";
  phys_collUseEntities = Cvar_RegisterBool("phys_collUseEntities", 1, 0, "test");
  ASSERT_EQ(dCollideWorldGeom(Phys_GetWorldGeom(), box, 16, c, PHYS_CONTACT_STRIDE), 1);
  EXPECT_NEAR(c[0].depth, 2.0f, 1e-4f);
  EXPECT_NEAR(c[0].normal[0], -1.0f, 1e-5f) << "from the box toward the entity";
  EXPECT_NEAR(c[0].pos[2], 44.0f, 1e-4f) << "the segment from its upper end first comes nearest at the box's top";
  EXPECT_EQ(c[0].g1, Phys_GetWorldGeom());
  EXPECT_EQ(c[0].g2, box);
  // Above the segment's top the capsule's cap is round: a box at the corner's height misses it.
  dBodySetPosition(box->body, -250 + 16 + 8 - 1, 150, 72 + 8 - 1);
  dGeomMoved(box);
  EXPECT_EQ(dCollideWorldGeom(Phys_GetWorldGeom(), box, 16, c, PHYS_CONTACT_STRIDE), 0);
  SV_UnlinkEntity(ent);
  Cvar_SetBool(phys_collUseEntities, 0);
}

// ---- Contact reduction and joints ----

PhysContact MakeContact(float x, float y, float z, float nx, float ny, float nz, float depth) {
  PhysContact c{};
  c.pos[0] = x;
  c.pos[1] = y;
  c.pos[2] = z;
  c.normal[0] = nx;
  c.normal[1] = ny;
  c.normal[2] = nz;
  c.depth = depth;
  return c;
}

TEST(PhysReduce, OneGroupKeepsItsExtremesAndItsDeepest) {
  PhysContactBuffer in, out;
  in.contactCount = 0;
  // A 5 x 5 grid of contacts on the floor, the deepest one in the middle.
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      in.contacts[in.contactCount++] = MakeContact(float(i * 4), float(j * 4), 0, 0, 0, 1, i == 2 && j == 2 ? 3.0f : 1.0f);
    }
  }
  Phys_ReduceContacts(nullptr, &in, &out);
  EXPECT_LE(out.contactCount, 5);
  EXPECT_GE(out.contactCount, 3);
  bool deepest = false;
  for (int i = 0; i < out.contactCount; ++i) deepest = deepest || out.contacts[i].depth == 3.0f;
  EXPECT_TRUE(deepest);
  // Contacts closer than 0.1 count once, the earlier surviving even when the later is deeper.
  in.contactCount = 0;
  for (int i = 0; i < 5; ++i) in.contacts[in.contactCount++] = MakeContact(float(i * 10), 0, 0, 0, 0, 1, 1.0f);
  in.contacts[in.contactCount++] = MakeContact(0.05f, 0, 0, 0, 0, 1, 9.0f);
  Phys_ReduceContacts(nullptr, &in, &out);
  for (int i = 0; i < out.contactCount; ++i) EXPECT_NE(out.contacts[i].depth, 9.0f);
  // Two opposing walls and a floor: three groups.
  in.contactCount = 0;
  for (int i = 0; i < 4; ++i) {
    in.contacts[in.contactCount++] = MakeContact(-10, float(i), float(i), 1, 0, 0, 1);
    in.contacts[in.contactCount++] = MakeContact(10, float(i), float(i), -1, 0, 0, 1);
    in.contacts[in.contactCount++] = MakeContact(float(i), float(i), 0, 0, 0, 1, 1);
  }
  Phys_ReduceContacts(nullptr, &in, &out);
  int x = 0, negX = 0, z = 0;
  for (int i = 0; i < out.contactCount; ++i) {
    x += out.contacts[i].normal[0] == 1.0f;
    negX += out.contacts[i].normal[0] == -1.0f;
    z += out.contacts[i].normal[2] == 1.0f;
  }
  EXPECT_GE(x, 1);
  EXPECT_GE(negX, 1);
  EXPECT_GE(z, 1);
  EXPECT_LE(out.contactCount, 15);
}

TEST(PhysReduce, OpposingContactsKeepTheOneFacingThePoint) {
  PhysContactBuffer b;
  b.contactCount = 3;
  b.contacts[0] = MakeContact(-5, 0, 0, 1, 0, 0, 1);   // wall at x = -5 pushing +x
  b.contacts[1] = MakeContact(5, 0, 0, -1, 0, 0, 1);   // wall at x = 5 pushing -x
  b.contacts[2] = MakeContact(0, 0, -5, 0, 0, 1, 1);
  const float point[3] = {3, 0, 0};  // in front of both planes? only of the first (x > -5)
  Phys_RemoveOpposingNormalContacts(point, &b);
  ASSERT_EQ(b.contactCount, 2);
  EXPECT_EQ(b.contacts[0].normal[0], 1.0f);
  EXPECT_EQ(b.contacts[1].normal[2], 1.0f) << "the last contact moved into the freed slot";
  const float behind[3] = {-7, 0, 0};
  b.contactCount = 2;
  b.contacts[0] = MakeContact(-5, 0, 0, 1, 0, 0, 1);
  b.contacts[1] = MakeContact(8, 0, 0, -1, 0, 0, 1);
  Phys_RemoveOpposingNormalContacts(behind, &b);
  ASSERT_EQ(b.contactCount, 1);
  EXPECT_EQ(b.contacts[0].normal[0], -1.0f) << "the point lies behind the first contact's plane";
}

TEST_F(PhysGeomTest, JointsForContactsPinchesAndTheGroupLimit) {
  dxBody *body = Body(0, 0, 10);
  PhysObjectContactState object{};
  dBodySetData(body, &object);
  PhysContactSurface surface{};
  surface.mode = PHYS_CONTACT_SURFACE_MODE;
  PhysContactBuffer b;
  b.contactCount = 2;
  b.contacts[0] = MakeContact(-5, 0, 10, 1, 0, 0, 1);
  b.contacts[1] = MakeContact(5, 0, 10, -1, 0, 0, 1);
  Phys_CreateJointForEachContact(&b, body, nullptr, &surface, 0);
  EXPECT_EQ(object.traceState, 1) << "pinched between opposing walls";
  EXPECT_EQ(b.contactCount, 1);
  // A body at rest counts as moving along +x: the +x contact gets no joint.
  EXPECT_EQ(dJointGroupCount(group), 0);
  dJointGroupEmpty(group);
  object.traceState = 0;
  b.contactCount = 1;
  b.contacts[0] = MakeContact(0, 0, 0, 0, 0, 1, 1);
  for (int i = 0; i < PHYS_MAX_CONTACTS; ++i) Phys_CreateJointForEachContact(&b, body, nullptr, &surface, 0);
  EXPECT_EQ(dJointGroupCount(group), PHYS_MAX_CONTACTS);
  Phys_CreateJointForEachContact(&b, body, nullptr, &surface, 0);
  EXPECT_EQ(dJointGroupCount(group), PHYS_MAX_CONTACTS) << "the 4,097th gets none";
  dJointGroupEmpty(group);
  // Jitter: a light body on a contact facing up inside a region is pushed up.
  phys_jitterMaxMass = Cvar_RegisterFloat("phys_jitterMaxMass", 100.0f, 0.0f, 1000.0f, 0, "test");
  physContactWorlds[0].jitterRegionCount = 1;
  physContactWorlds[0].jitterRegions[0] = {{0, 0, 0}, 100, 400, 10, 20, 50, 50};
  Phys_CreateJointForEachContact(&b, body, nullptr, &surface, 0);
  EXPECT_GT(body->facc[2], 0.0f);
  const float before = body->facc[2];
  b.contacts[0].normal[2] = 0.6f;
  b.contacts[0].normal[0] = 0.8f;
  Phys_CreateJointForEachContact(&b, body, nullptr, &surface, 0);
  EXPECT_EQ(body->facc[2], before) << "a contact below 0.7 up pushes nothing";
  phys_jitterMaxMass = nullptr;
}

TEST_F(PhysGeomTest, ACollisionContactGetsTheSurfaceOfTheGameLayer) {
  phys_contact_cfm = Cvar_RegisterFloat("phys_contact_cfm", 0.001f, 0.0f, 1.0f, 0, "test");
  phys_contact_erp = Cvar_RegisterFloat("phys_contact_erp", 0.8f, 0.0f, 1.0f, 0, "test");
  dxBody *body = Body(0, 0, 10);
  dxBox *box = dCreateBox(space, body, 4, 4, 4);
  const PhysCollisionContact contact = {{1, 2, 3}, {0, 0, 1}, 0.5f, 0.7f, 0.2f};
  Phys_AddCollisionContact(0, &contact, body, nullptr);
  ASSERT_EQ(dJointGroupCount(group), 1);
  const dxJointContact &j = group->joints[0];
  EXPECT_EQ(j.surface.mode, 0x301C);
  EXPECT_EQ(j.surface.mu, 0.7f);
  EXPECT_EQ(j.surface.mu2, 0.0f);
  EXPECT_EQ(j.surface.bounce, 0.2f);
  EXPECT_EQ(j.surface.bounce_vel, 0.1f);
  EXPECT_EQ(j.surface.soft_cfm, 0.001f);
  EXPECT_EQ(j.surface.soft_erp, 0.8f);
  EXPECT_EQ(j.contact.g1, box) << "the first geom of body 1";
  EXPECT_EQ(j.contact.g2, nullptr);
  EXPECT_EQ(j.contact.depth, 0.5f);
  EXPECT_EQ(j.contact.pos[2], 3.0f);
  EXPECT_EQ(dJointGetBody(&j, 0), body);
  phys_contact_cfm = phys_contact_erp = nullptr;
}

// ---- Dropped on the map ----

struct Drop {
  const char *what;
  int kind;  // 0 box, 1 capsule lying, 2 cylinder upright
  float x, y, z;
  float restZMin, restZMax;  // where the centre ends
};

TEST_F(PhysGeomTest, ShapesDroppedOnTheFloorSlopeAndCrateEdgeComeToRest) {
  const Drop drops[] = {
      {"box on the floor", 0, 0, 0, 40, 6.5f, 8.1f},
      {"capsule on the floor", 1, 0, 60, 40, 6.5f, 8.1f},
      {"cylinder on the floor", 2, 0, -60, 40, 10.5f, 12.1f},
      {"box on the slope", 0, -168, 0, 100, 5.0f, 60.0f},
      {"capsule on the slope", 1, -168, 30, 100, 5.0f, 60.0f},
      {"box over the crate edge", 0, 170, 0, 100, 6.5f, 72.5f},
      {"cylinder over the crate edge", 2, 168, -10, 100, 6.5f, 76.5f},
      {"box on the terrain", 0, -350, -350, 60, 16.5f, 18.1f},
  };
  for (const Drop &d : drops) {
    dxBody *body = Body(d.x, d.y, d.z);
    dxGeom *g = nullptr;
    if (d.kind == 0) {
      g = dCreateBox(space, body, 16, 16, 16);
    } else {
      const PhysCylinderParams p = {d.kind == 1 ? 1 : 3, 8.0f, d.kind == 1 ? 8.0f : 12.0f};
      g = d.kind == 1 ? Phys_CreateCapsuleGeom(space, body, &p) : Phys_CreateCylinderGeom(space, body, &p);
    }
    ASSERT_NE(g, nullptr) << d.what;
    for (int step = 0; step < 240; ++step) {
      dGeomMoved(g);
      Step(g);
    }
    const float *p = dBodyGetPosition(body);
    const float *v = dBodyGetLinearVel(body);
    EXPECT_GE(p[2], d.restZMin) << d.what;
    EXPECT_LE(p[2], d.restZMax) << d.what;
    EXPECT_LT(sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 20.0f) << d.what << " comes to rest";
    dGeomMoved(g);
    EXPECT_LT(DeepestContact(g), 2.0f) << d.what << " does not sink";
    dBodyDestroy(body);
  }
}

}  // namespace

namespace {

// The sample map itself: a box and a capsule dropped on its stairs each come to rest on a step.
TEST_F(PhysGeomTest, ShapesDroppedOnTheSampleMapsStairsRestOnTheirSteps) {
  bspwriter::Map sample = SampleMap_Describe();
  sample.entities = "{\n\"classname\" \"worldspawn\"\n}\n";  // the brushes; no props to load
  LoadMap(sample, "mp_sample_stairs");
  struct StairDrop {
    int kind;
    float x;
    float stepTop;
    float half;
  } drops[] = {{0, 260, 48, 8}, {1, 300, 64, 6}};  // over steps 3 and 4 (x 240..280, 280..320)
  for (const StairDrop &d : drops) {
    dxBody *body = Body(d.x, 728, d.stepTop + 60);
    const PhysCylinderParams capsule = {2, 6.0f, 6.0f};  // lying along y, across the step
    dxGeom *g = d.kind == 0 ? static_cast<dxGeom *>(dCreateBox(space, body, 16, 16, 16))
                            : Phys_CreateCapsuleGeom(space, body, &capsule);
    for (int step = 0; step < 240; ++step) {
      dGeomMoved(g);
      Step(g);
    }
    const float *p = dBodyGetPosition(body);
    EXPECT_NEAR(p[2], d.stepTop + d.half - 0.5f, 1.0f) << "kind " << d.kind;
    EXPECT_NEAR(p[0], d.x, 4.0f) << "stays on its step";
    dBodyDestroy(body);
  }
}

// ---- The primitive colliders the table keeps (no constructor of the system makes their geoms) ----

TEST_F(PhysGeomTest, PrimitiveCollidersOfTheTable) {
  PhysContact c[8];
  dxBox *box = dCreateBox(nullptr, Body(0, 0, 0), 2, 2, 2);
  // A sphere outside a face: one contact on the face, pushing the sphere out.
  dxSphere outside(nullptr, Body(0, 0, 1.5f), 1.0f);
  ASSERT_EQ(dCollide(&outside, box, 8, c, PHYS_CONTACT_STRIDE), 1);
  EXPECT_NEAR(c[0].depth, 0.5f, 1e-5f);
  EXPECT_NEAR(c[0].normal[2], 1.0f, 1e-5f);
  EXPECT_NEAR(c[0].pos[2], 1.0f, 1e-5f);
  // Box first: the same contact, flipped.
  ASSERT_EQ(dCollide(box, &outside, 8, c, PHYS_CONTACT_STRIDE), 1);
  EXPECT_NEAR(c[0].normal[2], -1.0f, 1e-5f);
  EXPECT_EQ(c[0].g1, box);
  // A centre inside: the nearest face, depth to it plus the radius.
  dxSphere inside(nullptr, Body(0.1f, 0.7f, 0), 0.5f);
  ASSERT_EQ(dCollide(&inside, box, 8, c, PHYS_CONTACT_STRIDE), 1);
  EXPECT_NEAR(c[0].normal[1], 1.0f, 1e-5f);
  EXPECT_NEAR(c[0].depth, 0.3f + 0.5f, 1e-5f);

  // A box on a plane: asked for none it still writes one; asked for ten, at most three.
  dxPlane ground(nullptr, 0, 0, 1, -0.9f);
  EXPECT_EQ(dCollide(box, &ground, 0, c, PHYS_CONTACT_STRIDE), 1);
  const int n = dCollide(box, &ground, 10, c, PHYS_CONTACT_STRIDE);
  EXPECT_EQ(n, 3);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(c[i].depth, 0.1f, 1e-5f);
  dxSphere ball(nullptr, Body(0, 0, 0), 1.0f);
  ASSERT_EQ(dCollide(&ball, &ground, 1, c, PHYS_CONTACT_STRIDE), 1);
  EXPECT_NEAR(c[0].depth, 0.1f, 1e-5f);
  EXPECT_NEAR(c[0].pos[2], -1.0f, 1e-5f);

  // Two parallel capped cylinders side by side: two contacts at the overlap's ends.
  dxCCylinder a(nullptr, Body(0, 0, 0), 1.0f, 4.0f), b(nullptr, Body(1.8f, 0, 1), 1.0f, 4.0f);
  ASSERT_EQ(dCollide(&a, &b, 8, c, PHYS_CONTACT_STRIDE), 2);
  EXPECT_NEAR(c[0].depth, 0.2f, 1e-5f);
  EXPECT_NEAR(c[0].pos[2], -1.0f, 1e-4f);
  EXPECT_NEAR(c[1].pos[2], 2.0f, 1e-4f);
  EXPECT_EQ(dCollide(&a, &b, 1, c, PHYS_CONTACT_STRIDE), 1) << "one, at the middle";
  EXPECT_NEAR(c[0].pos[2], 0.5f, 1e-4f);

  // Rays: down the z axis from above (local z is the direction; a pitch of 90 turns it down).
  dxBody *rayBody = Body(0, 0, 5);
  const float down[12] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0};
  dBodySetRotation(rayBody, down);
  dxRay ray(nullptr, rayBody, 10.0f);
  ASSERT_EQ(dCollide(&ray, box, 8, c, PHYS_CONTACT_STRIDE), 1);
  EXPECT_NEAR(c[0].depth, 4.0f, 1e-5f) << "the distance along the ray";
  EXPECT_NEAR(c[0].pos[2], 1.0f, 1e-5f);
  EXPECT_NEAR(c[0].normal[2], 1.0f, 1e-5f);
  ASSERT_EQ(dCollide(&ray, &ground, 8, c, PHYS_CONTACT_STRIDE), 1);
  EXPECT_NEAR(c[0].depth, 5.9f, 1e-5f);
  dxSphere target(nullptr, Body(0, 0, -2), 1.0f);
  ASSERT_EQ(dCollide(&ray, &target, 8, c, PHYS_CONTACT_STRIDE), 1);
  EXPECT_NEAR(c[0].depth, 6.0f, 1e-5f);
  dxRay shortRay(nullptr, rayBody, 3.0f);
  EXPECT_EQ(dCollide(&shortRay, box, 8, c, PHYS_CONTACT_STRIDE), 0) << "the box lies past its end";
}

}  // namespace
// Groups whose mean normals are within about 2.5 degrees (cosine above 0.999) are one group and
// keep one group's few contacts; 5 degrees apart, each group keeps its own.
TEST(PhysReduce, NearlyParallelGroupsMergeAndOthersStayApart) {
  for (const auto &[degrees, merged] : {std::pair{2.0f, true}, std::pair{5.0f, false}}) {
    PhysContactBuffer in, out;
    in.contactCount = 0;
    const float r = degrees * static_cast<float>(M_PI) / 180.0f;
    // A 5 x 5 grid on the floor whose last two rows are tilted.
    for (int i = 0; i < 5; ++i) {
      for (int j = 0; j < 5; ++j) {
        const bool tilted = i >= 3;
        in.contacts[in.contactCount++] = MakeContact(float(i * 4), float(j * 4), 0, tilted ? std::sin(r) : 0.0f, 0,
                                                     tilted ? std::cos(r) : 1.0f, 1.0f);
      }
    }
    Phys_ReduceContacts(nullptr, &in, &out);
    EXPECT_EQ(out.contactCount <= 5, merged) << degrees << " degrees: " << out.contactCount;
  }
}
