// The narrow phase against the map: brush windings from the map writer's adjacency, polygon and
// segment clipping, and boxes, capsules and cylinders against the room's floor, crate edge, slope
// and terrain, checked against geometry worked out by hand.
#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "tests/physics/phys_coll_fixture.h"

namespace {

using phys_test::AxisRows;
using phys_test::Contacts;

const float kIdentity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

const cbrush_t *FindBrush(const float *mins, const float *maxs) {
  for (int i = 0; i < cm.numBrushes; ++i) {
    const cbrush_t &b = cm.brushes[i];
    bool same = true;
    for (int k = 0; k < 3; ++k) same = same && b.mins[k] == mins[k] && b.maxs[k] == maxs[k];
    if (same) return &b;
  }
  return nullptr;
}

// Whether the brush belongs to an inline model (1 and up), not to the world.
bool IsModelBrush(const cbrush_t *brush) {
  struct Find {
    const cbrush_t *brush;
    bool found;
  } find = {brush, false};
  const float lo[3] = {-PHYS_FLT_MAX, -PHYS_FLT_MAX, -PHYS_FLT_MAX}, hi[3] = {PHYS_FLT_MAX, PHYS_FLT_MAX, PHYS_FLT_MAX};
  for (unsigned m = 1; m < cm.numSubModels; ++m) {
    CM_ForEachBrushInLeafBrushNode_r(
        &cm.leafBrushNodes[cm.cmodels[m].leaf.leafBrushNode], lo, hi, 0, 0,
        [](const cbrush_t *b, void *data) {
          auto *f = static_cast<Find *>(data);
          f->found = f->found || b == f->brush;
        },
        &find);
  }
  return find.found;
}

bool HasPoint(const Contacts &c, float x, float y, float z, float eps = 0.01f) {
  for (int i = 0; i < c.Count(); ++i) {
    if (fabsf(c.c[i].pos[0] - x) < eps && fabsf(c.c[i].pos[1] - y) < eps && fabsf(c.c[i].pos[2] - z) < eps) return true;
  }
  return false;
}

void ExpectAllNormals(const Contacts &c, float x, float y, float z, float eps = 1e-4f) {
  for (int i = 0; i < c.Count(); ++i) {
    EXPECT_NEAR(c.c[i].normal[0], x, eps) << i;
    EXPECT_NEAR(c.c[i].normal[1], y, eps) << i;
    EXPECT_NEAR(c.c[i].normal[2], z, eps) << i;
    EXPECT_EQ(c.c[i].normal[3], 0.0f);
    EXPECT_EQ(c.c[i].pos[3], 0.0f);
  }
}

void ExpectAllDepths(const Contacts &c, float depth, float eps = 1e-3f) {
  for (int i = 0; i < c.Count(); ++i) EXPECT_NEAR(c.c[i].depth, depth, eps) << i;
}

class PhysWindingTest : public phys_test::PhysMapTest {};

TEST_F(PhysWindingTest, BoxFacesAreFourCornersClockwiseSeenFromOutside) {
  const float mins[3] = {100, -32, 0}, maxs[3] = {164, 32, 64};
  const cbrush_t *crate = FindBrush(mins, maxs);
  ASSERT_NE(crate, nullptr);
  float axial[6][4];
  Phys_BuildAxialPlanes(crate, axial);
  for (int f = 0; f < 6; ++f) {
    float pts[16][3];
    PhysPoly w = {pts, 0};
    Phys_GetWindingForBrushFace2(crate, f, &w, 16, axial);
    ASSERT_EQ(w.ptCount, 4u) << f;
    const int axis = f / 2;
    const float bound = (f & 1) ? maxs[axis] : mins[axis];
    for (unsigned v = 0; v < 4; ++v) {
      EXPECT_EQ(pts[v][axis], bound) << f;
      for (int k = 0; k < 3; ++k) EXPECT_TRUE(pts[v][k] == mins[k] || pts[v][k] == maxs[k]) << f << " " << k;
    }
    EXPECT_EQ(GetPolyOrientation(axial[f], pts, 4), 1) << "face " << f << " runs clockwise about its normal";
    // One face short of room: empty.
    Phys_GetWindingForBrushFace2(crate, f, &w, 3, axial);
    EXPECT_EQ(w.ptCount, 0u);
  }
  // The face most opposed to a direction, among the faces with windings.
  float pool[6][4][3];
  PhysPoly windings[6];
  for (int f = 0; f < 6; ++f) {
    windings[f] = {pool[f], 0};
    Phys_GetWindingForBrushFace2(crate, f, &windings[f], 4, axial);
  }
  float plane[4];
  const float up[3] = {0, 0, 1}, tilted[3] = {0.98f, 0.0f, 0.199f};
  EXPECT_EQ(GetClosestBrushFace(up, crate, windings, plane), 4);
  EXPECT_EQ(plane[2], -1.0f);
  windings[0].ptCount = 0;
  EXPECT_EQ(GetClosestBrushFace(tilted, crate, windings, plane), 4) << "-x has no winding; -z is 0.199 opposed";
  windings[4].ptCount = 0;
  EXPECT_EQ(GetClosestBrushFace(up, crate, windings, plane), -1) << "nothing more than 0.1 opposed";
}

TEST_F(PhysWindingTest, SlopeFaceAndItsCutNeighbours) {
  const float mins[3] = {-200, -64, 0}, maxs[3] = {-100, 64, 64};
  const cbrush_t *wedge = FindBrush(mins, maxs);
  ASSERT_NE(wedge, nullptr);
  ASSERT_EQ(wedge->numSides, 1u);
  float axial[6][4];
  Phys_BuildAxialPlanes(wedge, axial);
  float pts[16][3];
  PhysPoly w = {pts, 0};
  Phys_GetWindingForBrushFace2(wedge, 6, &w, 16, axial);
  ASSERT_EQ(w.ptCount, 4u);
  for (unsigned v = 0; v < 4; ++v) {
    EXPECT_NEAR(pts[v][2], pts[v][0] + 200.0f, 1e-3f) << "on the slope";
    EXPECT_TRUE(fabsf(pts[v][1]) == 64.0f);
  }
  // The top is cut to x >= -136; the -x face is cut to a line and has no winding.
  Phys_GetWindingForBrushFace2(wedge, 5, &w, 16, axial);
  ASSERT_EQ(w.ptCount, 4u);
  for (unsigned v = 0; v < 4; ++v) EXPECT_TRUE(pts[v][0] == -100.0f || fabsf(pts[v][0] + 136.0f) < 1e-3f);
  EXPECT_EQ(Phys_BrushFaceEdgeCount(wedge, 0), 0);
  Phys_GetWindingForBrushFace2(wedge, 0, &w, 16, axial);
  EXPECT_EQ(w.ptCount, 0u);
  EXPECT_EQ(Phys_GetSurfaceFlagsFromBrush(wedge, 6), 0x200) << "the crate material's flags";
}

TEST(PhysClip, PlaneThroughTwoCornersAndOneCornerDropped) {
  // Keeping x >= 10: the plane runs through corners 1 and 2, which stay and are repeated by the
  // crossings written where corners 3 and 0 stood.
  float sq[8][3] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  const float edge[4] = {-1, 0, 0, -10};
  ASSERT_EQ(Phys_ClipPolyAgainstPlane(sq, 4, 256, edge), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sq[i][0], 10.0f) << i;
  EXPECT_EQ(sq[0][1], 0.0f) << "the re-entry in the slot of the last dropped corner (0)";
  EXPECT_EQ(sq[1][1], 0.0f);
  EXPECT_EQ(sq[2][1], 10.0f);
  EXPECT_EQ(sq[3][1], 10.0f) << "the departure in the slot of the first dropped corner (3)";
  // The diagonal through corners 1 and 3 drops corner 2 alone: both crossings take its place.
  float diag3[8][3] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  const float diag[4] = {1, 1, 0, 10};
  ASSERT_EQ(Phys_ClipPolyAgainstPlane(diag3, 4, 256, diag), 5);
  EXPECT_EQ(diag3[2][0], 10.0f);
  EXPECT_EQ(diag3[2][1], 0.0f);
  EXPECT_EQ(diag3[3][0], 0.0f);
  EXPECT_EQ(diag3[3][1], 10.0f);
  float sq2[8][3] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  const float corner[4] = {1, 1, 0, 15};
  ASSERT_EQ(Phys_ClipPolyAgainstPlane(sq2, 4, 256, corner), 5);
  EXPECT_EQ(sq2[2][0], 10.0f);
  EXPECT_EQ(sq2[2][1], 5.0f);
  EXPECT_EQ(sq2[3][0], 5.0f);
  EXPECT_EQ(sq2[3][1], 10.0f);
  EXPECT_EQ(sq2[4][0], 0.0f);
  const float all[4] = {0, 0, 1, -1};
  EXPECT_EQ(Phys_ClipPolyAgainstPlane(sq2, 5, 256, all), 0);
}

TEST(PhysClip, APolygonAtTheCapacityThatWouldGrowIsRefusedWithinItsBuffer) {
  // 256 corners of a circle, then a canary row right after the buffer.
  struct {
    float poly[PHYS_CLIP_VERTS][3];
    float canary[3];
  } buf;
  for (int i = 0; i < PHYS_CLIP_VERTS; ++i) {
    const float a = float(i) * 6.2831853f / float(PHYS_CLIP_VERTS);
    buf.poly[i][0] = 100.0f * cosf(a);
    buf.poly[i][1] = 100.0f * sinf(a);
    buf.poly[i][2] = 0.0f;
  }
  buf.canary[0] = buf.canary[1] = buf.canary[2] = 12345.0f;
  // Cuts off exactly vertex 0: the result would need 257 slots.
  const float plane[4] = {1, 0, 0, 99.99f};
  EXPECT_EQ(Phys_ClipPolyAgainstPlane(buf.poly, PHYS_CLIP_VERTS, PHYS_CLIP_VERTS, plane), 0);
  EXPECT_EQ(buf.canary[0], 12345.0f);
  // With room for one more it grows by one.
  EXPECT_EQ(Phys_ClipPolyAgainstPlane(buf.poly, 100, PHYS_CLIP_VERTS, plane), 101);
  // A source larger than the destination is refused by the prism clip.
  float dst[4][3];
  EXPECT_EQ(ClipPolys(plane, buf.poly, 3, buf.poly, 5, dst, 4), 0);
}

TEST(PhysClip, SegmentsAndTriangleSphere) {
  float a[3] = {0, 0, -5}, b[3] = {0, 0, 5};
  const float up[4] = {0, 0, 1, 2};
  EXPECT_EQ(Phys_ClipLineSegmentAgainstPlane(a, b, up), 2);
  EXPECT_FLOAT_EQ(b[2], 2.0f);
  float c[3] = {0, 0, 3}, d[3] = {0, 0, 4};
  EXPECT_EQ(Phys_ClipLineSegmentAgainstPlane(c, d, up), 0);
  const float tri[3][3] = {{0, 0, 0}, {0, 10, 0}, {10, 0, 0}};  // normal (v2-v0)x(v1-v0) = +z
  float plane[4];
  const float centre[3] = {2, 2, 3};
  EXPECT_EQ(Phys_GetPlaneForTriangle2(tri, centre, 3.0f, plane), 0) << "radius exactly at the plane";
  ASSERT_EQ(Phys_GetPlaneForTriangle2(tri, centre, 3.01f, plane), 1);
  EXPECT_FLOAT_EQ(plane[2], 1.0f);
  const float outside[3] = {-5, 2, 1};
  EXPECT_EQ(Phys_GetPlaneForTriangle2(tri, outside, 3.0f, plane), 0);
  PhysContact one[2];
  PhysContactList list = {one, 1, 2, PHYS_CONTACT_STRIDE};
  EXPECT_EQ(Phys_AddContactData(&list, 1.0f, up, a, 7), 0) << "the last free entry is written";
  EXPECT_EQ(list.contactCount, 2);
  EXPECT_EQ(one[1].surfFlags, 7);
  EXPECT_EQ(Phys_AddContactData(&list, 1.0f, up, a, 7), 0);
  EXPECT_EQ(list.contactCount, 2);
}

class PhysBoxMapTest : public phys_test::PhysMapTest {};

TEST_F(PhysBoxMapTest, BoxRestingOnTheFloorGivesItsFourBottomCorners) {
  const float half[3] = {16, 16, 16};
  const float touching[3] = {0, 0, 16};
  PhysGeomQuery q = phys_test::BoxQuery(touching, kIdentity, half);
  Contacts none;
  EXPECT_EQ(Collide(&q, &none), 0) << "separation 0 is no contact";
  const float pos[3] = {0, 0, 15.75f};
  q = phys_test::BoxQuery(pos, kIdentity, half);
  Contacts c;
  ASSERT_EQ(Collide(&q, &c), 4);
  for (float x : {-16.0f, 16.0f}) {
    for (float y : {-16.0f, 16.0f}) EXPECT_TRUE(HasPoint(c, x, y, -0.25f)) << x << " " << y;
  }
  ExpectAllNormals(c, 0, 0, -1);
  ExpectAllDepths(c, 0.25f, 1e-5f);
  Contacts one(1);
  EXPECT_EQ(Collide(&q, &one), 1) << "the list's room";
}

TEST_F(PhysBoxMapTest, TiltedBoxTouchesWithItsLowestCorner) {
  float rows[3][3];
  AxisRows(30.0f, 25.0f, 40.0f, rows);
  const float half[3] = {16, 12, 8};
  // The lowest corner, worked out from the rows: against each axis that rises.
  float offset[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    const float s = rows[k][2] > 0.0f ? -1.0f : 1.0f;
    for (int j = 0; j < 3; ++j) offset[j] += s * half[k] * rows[k][j];
  }
  const float pos[3] = {10, -20, -offset[2] - 0.5f};
  PhysGeomQuery q = phys_test::BoxQuery(pos, rows, half);
  Contacts c;
  ASSERT_EQ(Collide(&q, &c), 1);
  EXPECT_NEAR(c.c[0].depth, 0.5f, 1e-3f);
  EXPECT_NEAR(c.c[0].pos[0], pos[0] + offset[0], 1e-3f);
  EXPECT_NEAR(c.c[0].pos[1], pos[1] + offset[1], 1e-3f);
  EXPECT_NEAR(c.c[0].pos[2], -0.5f, 1e-3f);
  ExpectAllNormals(c, 0, 0, -1);
}

TEST_F(PhysBoxMapTest, BoxOnTheSlopePushesAlongTheSlopeNormal) {
  float rows[3][3];
  AxisRows(0.0f, -45.0f, 0.0f, rows);  // local up = the slope normal (-1, 0, 1) / sqrt 2
  const float n[3] = {-0.70710677f, 0.0f, 0.70710677f};
  const float half[3] = {8, 8, 8};
  const float onSlope[3] = {-168, 0, 32};
  float pos[3];
  for (int k = 0; k < 3; ++k) pos[k] = onSlope[k] + n[k] * (8.0f - 0.25f);
  PhysGeomQuery q = phys_test::BoxQuery(pos, rows, half);
  Contacts c;
  ASSERT_EQ(Collide(&q, &c), 4);
  ExpectAllNormals(c, -n[0], -n[1], -n[2]);
  ExpectAllDepths(c, 0.25f);
}

TEST_F(PhysBoxMapTest, NarrowBoxOverTheCrateEdgeAlsoMeetsTheTopFace) {
  // A cube over the crate's edge x = 164, z = 64, 2 units beyond both faces: the +x face is the
  // reference (first of two equal separations); a narrow box also takes the +z face.
  const float half[3] = {4, 4, 4};
  const float pos[3] = {166.0f, 0.0f, 66.0f};
  PhysGeomQuery q = phys_test::BoxQuery(pos, kIdentity, half);
  Contacts wide;
  ASSERT_EQ(Collide(&q, &wide), 4);
  ExpectAllNormals(wide, -1, 0, 0);
  ExpectAllDepths(wide, 2.0f);
  q.narrow = 1;
  Contacts thin;
  ASSERT_EQ(Collide(&q, &thin), 8);
  int top = 0;
  for (int i = 0; i < thin.Count(); ++i) {
    if (thin.c[i].normal[2] == -1.0f) {
      ++top;
      EXPECT_NEAR(thin.c[i].depth, 2.0f, 1e-4f);
      EXPECT_NEAR(thin.c[i].pos[2], 62.0f, 1e-4f);
      EXPECT_LE(thin.c[i].pos[0], 164.0f + 1e-4f);
    }
  }
  EXPECT_EQ(top, 4);
}

TEST_F(PhysBoxMapTest, BoxOnTerrain) {
  const float half[3] = {8, 8, 8};
  const float pos[3] = {-350, -350, 18.0f - 0.25f};
  PhysGeomQuery q = phys_test::BoxQuery(pos, kIdentity, half);
  Contacts c;
  ASSERT_GE(Collide(&q, &c), 4);
  ExpectAllNormals(c, 0, 0, -1);
  ExpectAllDepths(c, 0.25f);
  for (float x : {-358.0f, -342.0f}) {
    for (float y : {-358.0f, -342.0f}) EXPECT_TRUE(HasPoint(c, x, y, 9.75f)) << x << " " << y;
  }
  EXPECT_EQ(c.c[0].surfFlags, 0x400) << "the dirt material";
}

TEST_F(PhysBoxMapTest, OrientedBrushOnTheFloorAndOnTerrain) {
  // The crate as a moving brush, in its own frame (100..164, -32..32, 0..64), carried so that its
  // bottom stands 0.25 into the floor around the origin.
  const float mins[3] = {100, -32, 0}, maxs[3] = {164, 32, 64};
  const cbrush_t *crate = FindBrush(mins, maxs);
  ASSERT_NE(crate, nullptr);
  const float pos[3] = {-132, 0, -0.25f};
  PhysGeomQuery q = phys_test::BaseQuery(pos, kIdentity);
  q.kind = PHYS_QUERY_BRUSH;
  q.shape.brush = crate;
  const float reach[3] = {300, 300, 300};
  Phys_SetupWorldQuery(&q, reach);
  Contacts c;
  const float floorMins[3] = {-512, -512, -16}, floorMaxs[3] = {512, 512, 0};
  Phys_CollideOrientedBrushWithBrush(crate, FindBrush(floorMins, floorMaxs), &q, &c.list);
  ASSERT_EQ(c.Count(), 4);
  // Both sides separate by -0.25: the moving brush's bottom is the reference, and the floor's top
  // clipped to it gives the points.
  for (float x : {-32.0f, 32.0f}) {
    for (float y : {-32.0f, 32.0f}) EXPECT_TRUE(HasPoint(c, x, y, 0.0f)) << x << " " << y;
  }
  ExpectAllNormals(c, 0, 0, -1);
  ExpectAllDepths(c, 0.25f, 1e-4f);
  // On the terrain square (z = 10): each triangle clips its part of the bottom face.
  const float onTerrain[3] = {-350 - 132, -350, 9.75f};
  q = phys_test::BaseQuery(onTerrain, kIdentity);
  q.kind = PHYS_QUERY_BRUSH;
  q.shape.brush = crate;
  q.radius = 120.0f;
  const float tri[2][3][3] = {{{-400, -400, 10}, {-300, -300, 10}, {-300, -400, 10}},
                              {{-400, -400, 10}, {-400, -300, 10}, {-300, -300, 10}}};
  const uint16_t idx[6] = {0, 1, 2, 3, 4, 5};
  float verts[6][3];
  memcpy(verts, tri, sizeof(verts));
  Contacts t;
  Phys_CollideOrientedBrushWithTriangleList(crate, idx, verts, 2, &q, 0x400, &t.list);
  ASSERT_GE(t.Count(), 4);
  ExpectAllNormals(t, 0, 0, -1);
  ExpectAllDepths(t, 0.25f, 1e-4f);
  for (float x : {-382.0f, -318.0f}) {
    for (float y : {-382.0f, -318.0f}) EXPECT_TRUE(HasPoint(t, x, y, 9.75f)) << x << " " << y;
  }
}

TEST_F(PhysBoxMapTest, APartitionIsTestedOncePerQuery) {
  const float half[3] = {8, 8, 8};
  const float pos[3] = {-350, -350, 18.0f - 0.25f};
  PhysGeomQuery q = phys_test::BoxQuery(pos, kIdentity, half);
  Contacts c;
  ASSERT_GT(Collide(&q, &c), 0);
  const int first = c.Count();
  // The same query walked through the trees again: every partition already carries its mark.
  for (int t = 0; t < cm.numAabbTrees; ++t) CM_PositionGeomTestInAabbTree_r(&cm.aabbTrees[t], &q, &c.list);
  EXPECT_EQ(c.Count(), first);
  // A new query (a new check count) tests them again.
  Contacts again;
  EXPECT_EQ(Collide(&q, &again), first);
}

class PhysRoundMapTest : public phys_test::PhysMapTest {};

TEST_F(PhysRoundMapTest, CapsuleLyingOnTheFloorGivesBothEndsOfItsBottomLine) {
  const float pos[3] = {0, 40, 8.0f - 0.5f};
  PhysGeomQuery q = phys_test::RoundQuery(PHYS_QUERY_CAPSULE, pos, kIdentity, 1, 8.0f, 16.0f);
  Contacts c;
  ASSERT_EQ(Collide(&q, &c), 2);
  EXPECT_TRUE(HasPoint(c, -16, 40, -0.5f));
  EXPECT_TRUE(HasPoint(c, 16, 40, -0.5f));
  ExpectAllNormals(c, 0, 0, -1);
  ExpectAllDepths(c, 0.5f);
}

TEST_F(PhysRoundMapTest, TouchingAndBuriedShapesMakeNoContact) {
  // Exactly touching the floor: separation 0 is no contact, for the capsule and the cylinder.
  const float touching[3] = {0, 40, 8};
  PhysGeomQuery q = phys_test::RoundQuery(PHYS_QUERY_CAPSULE, touching, kIdentity, 1, 8.0f, 16.0f);
  Contacts c;
  EXPECT_EQ(Collide(&q, &c), 0);
  q = phys_test::RoundQuery(PHYS_QUERY_CYLINDER, touching, kIdentity, 1, 8.0f, 16.0f);
  EXPECT_EQ(Collide(&q, &c), 0);
  // Centre and body both inside the crate, behind every face: no face can be chosen.
  const float buried[3] = {132, 0, 32};
  const float mins[3] = {100, -32, 0}, maxs[3] = {164, 32, 64};
  const cbrush_t *crate = FindBrush(mins, maxs);
  ASSERT_NE(crate, nullptr);
  q = phys_test::RoundQuery(PHYS_QUERY_CAPSULE, buried, kIdentity, 3, 4.0f, 4.0f);
  Phys_CollideCapsuleWithBrush(crate, &q, &c.list);
  EXPECT_EQ(c.Count(), 0);
  q = phys_test::RoundQuery(PHYS_QUERY_CYLINDER, buried, kIdentity, 3, 4.0f, 4.0f);
  Phys_CollideCylinderWithBrush(crate, &q, &c.list);
  EXPECT_EQ(c.Count(), 0);
  // A capsule standing on its end: its lower cap reaches 0.5 into the floor.
  const float upright[3] = {0, 40, 16.0f - 0.5f};
  q = phys_test::RoundQuery(PHYS_QUERY_CAPSULE, upright, kIdentity, 3, 8.0f, 8.0f);
  Contacts u;
  ASSERT_GE(Collide(&q, &u), 1);
  float deepest = 0.0f;
  for (int i = 0; i < u.Count(); ++i) deepest = fmaxf(deepest, u.c[i].depth);
  EXPECT_NEAR(deepest, 0.5f, 1e-4f);
  ExpectAllNormals(u, 0, 0, -1);
}

TEST_F(PhysRoundMapTest, CapsuleOnTheCrateEdgePushesAwayFromTheEdge) {
  // Along y, its axis 2 units beyond the edge x = 164 and 6 above the top z = 64.
  const float pos[3] = {166, 0, 70};
  PhysGeomQuery q = phys_test::RoundQuery(PHYS_QUERY_CAPSULE, pos, kIdentity, 2, 8.0f, 8.0f);
  Contacts c;
  ASSERT_GE(Collide(&q, &c), 2);
  const float len = sqrtf(40.0f);
  const float depth = 8.0f - len;
  int onEdge = 0;
  for (int i = 0; i < c.Count(); ++i) {
    if (fabsf(c.c[i].normal[0] + 2.0f / len) < 1e-3f && fabsf(c.c[i].normal[2] + 6.0f / len) < 1e-3f) {
      EXPECT_NEAR(c.c[i].depth, depth, 1e-3f);
      ++onEdge;
    }
    EXPECT_LE(c.c[i].depth, depth + 1e-3f) << "nothing deeper than the edge allows";
  }
  EXPECT_EQ(onEdge, 2);
}

TEST_F(PhysRoundMapTest, CapsuleOnTerrainAndItsMiddleCrossing) {
  const float pos[3] = {-350, -330, 18.0f - 0.5f};
  PhysGeomQuery q = phys_test::RoundQuery(PHYS_QUERY_CAPSULE, pos, kIdentity, 1, 8.0f, 16.0f);
  Contacts c;
  ASSERT_GE(Collide(&q, &c), 2);
  EXPECT_TRUE(HasPoint(c, -366, -330, 9.5f));
  EXPECT_TRUE(HasPoint(c, -334, -330, 9.5f));
  ExpectAllNormals(c, 0, 0, -1);
  ExpectAllDepths(c, 0.5f);
  // Every contact is distinct: the copies both triangles make at the shared edge are one.
  for (int i = 0; i < c.Count(); ++i) {
    for (int j = i + 1; j < c.Count(); ++j) {
      EXPECT_FALSE(VecNCompareCustomEpsilon(c.c[i].pos, c.c[j].pos, 0.001f, 3)) << i << " " << j;
    }
  }
}

TEST_F(PhysRoundMapTest, CylinderUprightGivesTheOctagonLyingGivesTwo) {
  const float up[3] = {0, -60, 16.0f - 0.5f};
  PhysGeomQuery q = phys_test::RoundQuery(PHYS_QUERY_CYLINDER, up, kIdentity, 3, 8.0f, 16.0f);
  Contacts c;
  ASSERT_EQ(Collide(&q, &c), 8);
  ExpectAllNormals(c, 0, 0, -1);
  ExpectAllDepths(c, 0.5f);
  EXPECT_TRUE(HasPoint(c, 8, -60, -0.5f));
  EXPECT_TRUE(HasPoint(c, 0, -52, -0.5f));
  const float lying[3] = {0, -60, 8.0f - 0.5f};
  q = phys_test::RoundQuery(PHYS_QUERY_CYLINDER, lying, kIdentity, 1, 8.0f, 16.0f);
  Contacts d;
  ASSERT_EQ(Collide(&q, &d), 2);
  EXPECT_TRUE(HasPoint(d, -16, -60, -0.5f));
  EXPECT_TRUE(HasPoint(d, 16, -60, -0.5f));
  ExpectAllDepths(d, 0.5f);
  // On terrain the octagon is clipped triangle by triangle.
  const float terrain[3] = {-350, -350, 26.0f - 0.5f};
  q = phys_test::RoundQuery(PHYS_QUERY_CYLINDER, terrain, kIdentity, 3, 8.0f, 16.0f);
  Contacts t;
  ASSERT_GE(Collide(&q, &t), 8);
  ExpectAllNormals(t, 0, 0, -1);
  ExpectAllDepths(t, 0.5f);
}

// The world collider finds, through the leaves and the trees, what testing every brush and every
// partition finds.
TEST_F(PhysRoundMapTest, WorldWalkMatchesEveryBrushAndPartition) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> x(-420, 200), y(-420, 100), z(-2, 70), ang(0, 360);
  int compared = 0;
  for (int trial = 0; trial < 300; ++trial) {
    float rows[3][3];
    AxisRows(ang(rng), ang(rng), ang(rng), rows);
    const float pos[3] = {x(rng), y(rng), z(rng)};
    const int kind = 1 + trial % 3;
    PhysGeomQuery q;
    const float half[3] = {6, 10, 4};
    if (kind == 1) {
      q = phys_test::BoxQuery(pos, rows, half);
    } else {
      q = phys_test::RoundQuery(kind == 2 ? PHYS_QUERY_CAPSULE : PHYS_QUERY_CYLINDER, pos, rows, 1 + trial % 3, 6.0f,
                                10.0f);
    }
    Contacts walked;
    Collide(&q, &walked);
    // Brute force: every brush, then every partition.
    Contacts brute;
    PhysGeomQuery b = q;
    for (int i = 0; i < cm.numBrushes; ++i) {
      if (brute.list.contactCount >= brute.list.maxContacts) break;
      if (IsModelBrush(&cm.brushes[i]) || !(cm.brushes[i].contents & 0x2806c91)) continue;
      bool overlaps = true;
      for (int k = 0; k < 3; ++k) overlaps = overlaps && cm.brushes[i].mins[k] <= b.maxs[k] && cm.brushes[i].maxs[k] >= b.mins[k];
      if (!overlaps) continue;
      PhysBrushTestContext ctx = {&b, &brute.list};
      Phys_TestGeomInBrush(&cm.brushes[i], &ctx);
    }
    for (int p = 0; p < cm.numPartitions; ++p) {
      const CollisionPartition &part = cm.partitions[p];
      const uint16_t *idx = cm.triIndices + 3 * part.firstTri;
      const auto *verts = reinterpret_cast<const float (*)[3]>(cm.verts);
      if (kind == 1) Phys_CollideBoxWithTriangleList(idx, verts, part.triCount, &b, 0x400, &brute.list);
      if (kind == 2) Phys_CollideCapsuleWithTriangleList(idx, verts, part.triCount, &b, 0x400, &brute.list);
      if (kind == 3) Phys_CollideCylinderWithTriangleList(idx, verts, part.triCount, &b, 0x400, &brute.list);
    }
    // A brush several leaves share is tested once per leaf (only partitions are marked), so the
    // walk may repeat a contact: compare the distinct contacts.
    auto Distinct = [](const Contacts &c) {
      std::vector<std::array<long, 7>> out;
      for (int i = 0; i < c.Count(); ++i) {
        EXPECT_TRUE(std::isfinite(c.c[i].depth));
        EXPECT_GE(c.c[i].depth, 0.0f);
        std::array<long, 7> key;
        for (int k = 0; k < 3; ++k) {
          key[k] = std::lround(c.c[i].pos[k] * 1000.0f);
          key[3 + k] = std::lround(c.c[i].normal[k] * 1000.0f);
        }
        key[6] = std::lround(c.c[i].depth * 1000.0f);
        out.push_back(key);
      }
      std::sort(out.begin(), out.end());
      out.erase(std::unique(out.begin(), out.end()), out.end());
      return out;
    };
    ASSERT_EQ(Distinct(walked), Distinct(brute)) << "trial " << trial;
    compared += walked.Count();
  }
  EXPECT_GT(compared, 100) << "the poses reach the map";
}

// Moving a shape back along its deepest contact's normal by that contact's depth clears the
// contact set, for boxes, capsules and cylinders at random poses over the floor, the crate's top
// and side and the slope, as far as resting contacts go (a few units: the colliders are built for
// shallow contact). Near a brush's edges and corners this need not hold: the brush colliders test
// face axes only (no edge against edge), so an edge can still reach a little into the shape after
// the push; nor on terrain, where a box's face below a triangle's plane adds contacts along the
// triangle's normal whatever axis the triangle's test chose.
TEST_F(PhysRoundMapTest, MovingBackByTheDepthSeparates) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> ang(0, 360), jitter(-6, 6);
  const float spots[][3] = {{-20, 60, 0}, {132, 0, 64}, {164, 0, 32}, {-168, 0, 32}, {-300, -100, 0}};
  int checked = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    const float *spot = spots[trial % 5];
    float rows[3][3];
    AxisRows(ang(rng), ang(rng), ang(rng), rows);
    float pos[3] = {spot[0] + jitter(rng), spot[1] + jitter(rng), spot[2] + jitter(rng)};
    const int kind = trial % 3;
    auto Make = [&](const float *at) {
      const float half[3] = {6, 9, 4};
      return kind == 0 ? phys_test::BoxQuery(at, rows, half)
                       : phys_test::RoundQuery(kind == 1 ? PHYS_QUERY_CAPSULE : PHYS_QUERY_CYLINDER, at, rows, 3, 5.0f,
                                               7.0f);
    };
    PhysGeomQuery q = Make(pos);
    Contacts c;
    if (!Collide(&q, &c)) continue;
    int deepest = 0;
    for (int i = 1; i < c.Count(); ++i) {
      if (c.c[i].depth > c.c[deepest].depth) deepest = i;
    }
    const float d = c.c[deepest].depth;
    if (d < 0.05f || d > 3.0f) continue;
    float moved[3];
    for (int k = 0; k < 3; ++k) moved[k] = pos[k] - c.c[deepest].normal[k] * (d + 0.02f);
    PhysGeomQuery back = Make(moved);
    Contacts after;
    Collide(&back, &after);
    float left = 0.0f;
    for (int i = 0; i < after.Count(); ++i) left = fmaxf(left, after.c[i].depth);
    EXPECT_LT(left, 0.05f) << "trial " << trial << " kind " << kind << " depth " << d;
    ++checked;
  }
  EXPECT_GT(checked, 150);
}

// A brush with more sides than the winding table holds is refused whole by the colliders that
// keep a table, never written past it.
TEST(PhysBrushLimits, BrushBeyondTheWindingTableIsRefused) {
  static cplane_t planes[PHYS_BRUSH_MAX_SIDES + 1];
  static cbrushside_t sides[PHYS_BRUSH_MAX_SIDES + 1];
  static uint8_t adjacency[8];
  cbrush_t brush{};
  for (int k = 0; k < 3; ++k) {
    brush.mins[k] = -10;
    brush.maxs[k] = 10;
  }
  for (int s = 0; s <= PHYS_BRUSH_MAX_SIDES; ++s) {
    const float a = float(s) * 0.02f;
    planes[s].normal[0] = cosf(a);
    planes[s].normal[1] = sinf(a);
    planes[s].normal[2] = 0.0f;
    planes[s].dist = 9.0f;
    sides[s].plane = &planes[s];
    sides[s].edgeCount = 0;
  }
  brush.sides = sides;
  brush.baseAdjacentSide = adjacency;
  brush.numSides = PHYS_BRUSH_MAX_SIDES + 1;
  const float half[3] = {4, 4, 4};
  const float pos[3] = {0, 0, 0};
  PhysGeomQuery q = phys_test::BoxQuery(pos, kIdentity, half);
  Contacts c;
  Phys_CollideBoxWithBrush(&brush, &q, &c.list);
  EXPECT_EQ(c.Count(), 0);
  q.kind = PHYS_QUERY_BRUSH;
  q.shape.brush = &brush;
  Phys_CollideOrientedBrushWithBrush(&brush, &brush, &q, &c.list);
  EXPECT_EQ(c.Count(), 0);
  // One side fewer is within the table: the box centred inside gets through to its windings
  // (none here, so still nothing, but no refusal path).
  brush.numSides = PHYS_BRUSH_MAX_SIDES;
  Phys_CollideBoxWithBrush(&brush, &q, &c.list);
  EXPECT_EQ(c.Count(), 0);
}

}  // namespace
