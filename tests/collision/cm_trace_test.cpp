// Traces and point tests against the test room, with every expected value worked out by hand from
// the room's geometry: point, box and capsule traces with their 0.125 set-back, non-axial sides,
// solid starts, content masks, inline models placed and rotated, the temporary box, and rays and
// capsules against the terrain mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "collision/cm_local.h"
#include "tests/collision/cm_fixture.h"

namespace {

using namespace cm_test;

const vec3_t kPoint = {0, 0, 0};
const vec3_t kPlayerMins = {-15, -15, 0};
const vec3_t kPlayerMaxs = {15, 15, 70};

class CmTraceTest : public CmTest {
 protected:
  void SetUp() override {
    CmTest::SetUp();
    LoadMap(RoomMap());
  }

  static trace_t Trace(const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs, int model = 0,
                       int mask = -1) {
    trace_t tr;
    CM_BoxTrace(&tr, start, end, mins, maxs, model, mask);
    return tr;
  }

  static trace_t PointTrace(const vec3_t start, const vec3_t end, int mask = -1) {
    return Trace(start, end, kPoint, kPoint, 0, mask);
  }
};

void ExpectNormal(const trace_t &tr, float x, float y, float z) {
  EXPECT_NEAR(tr.normal[0], x, 1e-5f);
  EXPECT_NEAR(tr.normal[1], y, 1e-5f);
  EXPECT_NEAR(tr.normal[2], z, 1e-5f);
}

TEST_F(CmTraceTest, PointContentsOfTheRoom) {
  struct Case {
    const char *what;
    vec3_t p;
    int contents;
  } cases[] = {
      {"air", {0, 0, 100}, 0},
      {"inside the crate", {132, 0, 32}, CONTENTS_SOLID},
      {"on the crate's face", {100, 0, 32}, CONTENTS_SOLID},
      {"on the crate's corner", {164, 32, 64}, CONTENTS_SOLID},
      {"just outside the crate", {99.9f, 0, 32}, 0},
      {"in the player clip", {32, 232, 64}, CONTENTS_PLAYERCLIP},
      {"in the wedge under its slope", {-120, 0, 40}, CONTENTS_SOLID},
      {"on the wedge's slope", {-150, 0, 50}, CONTENTS_SOLID},
      {"in the wedge's box above the slope", {-180, 0, 40}, 0},
      {"in the floor", {0, 0, -8}, CONTENTS_SOLID},
      {"the terrain is no brush", {-350, -350, 5}, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(CM_PointContents(c.p, 0), c.contents) << c.what;
}

TEST_F(CmTraceTest, InlineModelsAndTheTemporaryBoxHaveContentsOfTheirOwn) {
  const vec3_t inPillar = {0, 0, 64};
  EXPECT_EQ(CM_PointContents(inPillar, 1), CONTENTS_SOLID);
  const vec3_t world = {300, 0, 64};
  const vec3_t origin = {300, 0, 0};
  const vec3_t noAngles = {0, 0, 0};
  EXPECT_EQ(CM_TransformedPointContents(world, 1, origin, noAngles), CONTENTS_SOLID);
  // Model 2 is 16 wide in x and 128 in y; turned by 90 degrees of yaw it is wide in x.
  const vec3_t yaw90 = {0, 90, 0};
  const vec3_t alongX = {340, 0, 64};
  EXPECT_EQ(CM_TransformedPointContents(alongX, 2, origin, noAngles), 0);
  EXPECT_EQ(CM_TransformedPointContents(alongX, 2, origin, yaw90), CONTENTS_SOLID);
  // The temporary box sets only its model's bounds: its leaf keeps empty bounds.
  const vec3_t mins = {-16, -16, 0}, maxs = {16, 16, 72};
  EXPECT_EQ(CM_TempBoxModel(mins, maxs), CLIPHANDLE_TEMP_BOX);
  const vec3_t inside = {0, 0, 36};
  EXPECT_EQ(CM_PointContents(inside, CLIPHANDLE_TEMP_BOX), 0);
  EXPECT_EQ(CM_ContentsOfModel(1), CONTENTS_SOLID);
  EXPECT_EQ(CM_ContentsOfModel(0), 0);  // the world model's leaf owns no brushes
}

TEST_F(CmTraceTest, PointTraceStopsAnEighthShortOfTheFloor) {
  const vec3_t start = {0, 0, 100}, end = {0, 0, -100};
  trace_t tr = PointTrace(start, end);
  EXPECT_FLOAT_EQ(tr.fraction, (100.0f - 0.125f) / 200.0f);
  ExpectNormal(tr, 0, 0, 1);
  EXPECT_EQ(tr.surfaceFlags, 0x100);
  EXPECT_EQ(tr.contents, CONTENTS_SOLID);
  ASSERT_NE(tr.material, nullptr);
  EXPECT_STREQ(tr.material->name, "floor");
  EXPECT_TRUE(tr.walkable);
  EXPECT_FALSE(tr.startsolid);
  EXPECT_EQ(tr.hitType, TRACE_HITTYPE_NONE);
  EXPECT_EQ(Trace_GetEntityHitId(&tr), ENTITYNUM_NONE);
}

TEST_F(CmTraceTest, PlayerBoxIntoTheCrateStopsItsCapsuleShortOfTheFace) {
  // Centre offset (0, 0, 35): the capsule of radius 15 meets x = 100 when its centre is at 85.
  const vec3_t start = {0, 0, 10}, end = {200, 0, 10};
  trace_t tr = Trace(start, end, kPlayerMins, kPlayerMaxs);
  EXPECT_FLOAT_EQ(tr.fraction, (85.0f - 0.125f) / 200.0f);
  ExpectNormal(tr, -1, 0, 0);
  EXPECT_EQ(tr.surfaceFlags, 0x200);
  EXPECT_STREQ(tr.material->name, "crate");
  EXPECT_FALSE(tr.walkable);
  // The capsule is the box's: a trace passing the crate's corner by 14 units in y still clips
  // it, one passing by 16 does not.
  const vec3_t nearStart = {0, 46, 10}, nearEnd = {200, 46, 10};
  EXPECT_LT(Trace(nearStart, nearEnd, kPlayerMins, kPlayerMaxs).fraction, 1.0f);
  const vec3_t farStart = {0, 48, 10}, farEnd = {200, 48, 10};
  EXPECT_EQ(Trace(farStart, farEnd, kPlayerMins, kPlayerMaxs).fraction, 1.0f);
}

TEST_F(CmTraceTest, NonAxialSidesGiveTheirPlaneAndWalkability) {
  // Straight down onto the 45-degree slope at x = -150, where it stands at z = 50.
  const vec3_t start = {-150, 0, 100}, end = {-150, 0, 0};
  trace_t tr = PointTrace(start, end);
  const double s = std::sqrt(2.0);
  EXPECT_NEAR(tr.fraction, (50.0 / s - 0.125) / (100.0 / s), 1e-5);
  ExpectNormal(tr, float(-1 / s), 0, float(1 / s));
  EXPECT_TRUE(tr.walkable);  // normal z 0.707 >= 0.7
  // Along x at z = 40 the wedge's box begins at x = -200 but its solid at x = -160: the slope leads.
  const vec3_t side = {-250, 0, 40}, sideEnd = {-50, 0, 40};
  trace_t across = PointTrace(side, sideEnd);
  EXPECT_NEAR(across.fraction, (90.0 / s - 0.125) / (200.0 / s), 1e-5);
  ExpectNormal(across, float(-1 / s), 0, float(1 / s));
}

TEST_F(CmTraceTest, SolidStartsAndPositionTests) {
  const vec3_t inCrate = {132, 0, 20}, alsoInCrate = {140, 0, 20}, outside = {132, 100, 20};
  trace_t out = PointTrace(inCrate, outside);
  EXPECT_TRUE(out.startsolid);
  EXPECT_FALSE(out.allsolid);
  EXPECT_EQ(out.fraction, 1.0f);  // leaving keeps the incoming fraction
  trace_t stuck = PointTrace(inCrate, alsoInCrate);
  EXPECT_TRUE(stuck.startsolid);
  EXPECT_TRUE(stuck.allsolid);
  EXPECT_EQ(stuck.fraction, 0.0f);

  // Standing still: a position test.
  trace_t pos = Trace(inCrate, inCrate, kPlayerMins, kPlayerMaxs);
  EXPECT_TRUE(pos.startsolid && pos.allsolid);
  EXPECT_EQ(pos.fraction, 0.0f);
  EXPECT_EQ(pos.contents, CONTENTS_SOLID);
  const vec3_t air = {0, 0, 50};
  trace_t clear = Trace(air, air, kPlayerMins, kPlayerMaxs);
  EXPECT_FALSE(clear.startsolid);
  EXPECT_EQ(clear.fraction, 1.0f);
  // A player standing on the floor touches it only with its box's bottom face: not solid.
  const vec3_t onFloor = {0, 0, 0.5f};
  EXPECT_FALSE(Trace(onFloor, onFloor, kPlayerMins, kPlayerMaxs).startsolid);
  // The capsule reaches 15 units round its centre line: 16 units beside the crate is clear.
  const vec3_t beside = {84, 0, 20}, touching = {86, 0, 20};
  EXPECT_FALSE(Trace(beside, beside, kPlayerMins, kPlayerMaxs).startsolid);
  EXPECT_TRUE(Trace(touching, touching, kPlayerMins, kPlayerMaxs).startsolid);
}

TEST_F(CmTraceTest, ContentMasksChooseWhatStops) {
  // Through the player clip brush at z = 64.
  const vec3_t start = {32, 150, 64}, end = {32, 300, 64};
  EXPECT_EQ(PointTrace(start, end, CONTENTS_SOLID).fraction, 1.0f);
  trace_t clip = PointTrace(start, end, CONTENTS_PLAYERCLIP);
  EXPECT_FLOAT_EQ(clip.fraction, (50.0f - 0.125f) / 150.0f);
  EXPECT_EQ(clip.contents, CONTENTS_PLAYERCLIP);
  EXPECT_EQ(clip.surfaceFlags, 0);
  const vec3_t inClip = {32, 232, 64};
  EXPECT_FALSE(Trace(inClip, inClip, kPlayerMins, kPlayerMaxs, 0, CONTENTS_SOLID).startsolid);
  EXPECT_TRUE(Trace(inClip, inClip, kPlayerMins, kPlayerMaxs, 0, CONTENTS_PLAYERCLIP).startsolid);
}

TEST_F(CmTraceTest, InlineModelsPlacedAndRotated) {
  const vec3_t origin = {300, 0, 0};
  const vec3_t noAngles = {0, 0, 0};
  const vec3_t yaw90 = {0, 90, 0};
  trace_t tr;
  // The pillar spans x 292..308 in the world.
  const vec3_t start = {250, 0, 64}, end = {350, 0, 64};
  CM_TransformedBoxTraceExternal(&tr, start, end, kPoint, kPoint, 1, -1, origin, noAngles);
  EXPECT_FLOAT_EQ(tr.fraction, (42.0f - 0.125f) / 100.0f);
  ExpectNormal(tr, -1, 0, 0);
  EXPECT_EQ(tr.surfaceFlags, 0x800);

  // The thin wall, turned by 90 degrees, lies across the y axis: y -8..8, x 236..364.
  const vec3_t across = {340, -100, 10}, acrossEnd = {340, 100, 10};
  CM_TransformedBoxTraceExternal(&tr, across, acrossEnd, kPlayerMins, kPlayerMaxs, 2, -1, origin, noAngles);
  EXPECT_EQ(tr.fraction, 1.0f);  // unturned it stands at x 292..308
  CM_TransformedBoxTraceExternal(&tr, across, acrossEnd, kPlayerMins, kPlayerMaxs, 2, -1, origin, yaw90);
  EXPECT_NEAR(tr.fraction, (100.0f - 8 - 15 - 0.125f) / 200.0f, 1e-5f);
  ExpectNormal(tr, 0, -1, 0);  // in world axes

  // A result already at fraction 0 is left alone by moving traces against inline models.
  trace_t done;
  memset(&done, 0, sizeof(done));
  CM_TransformedBoxTrace(&done, start, end, kPoint, kPoint, 1, -1, origin, noAngles);
  EXPECT_EQ(done.fraction, 0.0f);
  EXPECT_EQ(done.normal[0], 0.0f);
}

TEST_F(CmTraceTest, TheTemporaryBoxIsACapsule) {
  const vec3_t mins = {-16, -16, 0}, maxs = {16, 16, 72};
  CM_TempBoxModel(mins, maxs);
  // A point at mid height against the box's cylinder of radius 16: it stops 0.125 short of x = -16.
  const vec3_t start = {-100, 0, 36}, end = {100, 0, 36};
  trace_t tr = Trace(start, end, kPoint, kPoint, CLIPHANDLE_TEMP_BOX);
  EXPECT_NEAR(tr.fraction, (84.0f - 0.125f) / 200.0f, 1e-6f);
  ExpectNormal(tr, -1, 0, 0);
  EXPECT_EQ(tr.contents, -1);
  EXPECT_EQ(tr.surfaceFlags, 0);
  EXPECT_EQ(tr.material, nullptr);
  // From above onto the top sphere (radius 16, centre z 36 + 20); the set-back is 0.125 along |v|.
  const vec3_t above = {0, 0, 100}, below = {0, 0, 50};
  trace_t top = Trace(above, below, kPoint, kPoint, CLIPHANDLE_TEMP_BOX);
  EXPECT_NEAR(top.fraction, (100.0f - 72.0f) / 50.0f - 44.0f * 0.125f / 2200.0f, 1e-5f);
  ExpectNormal(top, 0, 0, 1);
  const vec3_t inside = {0, 0, 36};
  trace_t pos = Trace(inside, inside, kPoint, kPoint, CLIPHANDLE_TEMP_BOX);
  EXPECT_TRUE(pos.startsolid && pos.allsolid);
  const vec3_t away = {40, 0, 36};
  EXPECT_FALSE(Trace(away, away, kPoint, kPoint, CLIPHANDLE_TEMP_BOX).startsolid);
  // A mask without a common bit ignores it.
  EXPECT_EQ(Trace(start, end, kPoint, kPoint, CLIPHANDLE_TEMP_BOX, 0).fraction, 1.0f);

  // Any other handle past the inline models names the box too, but runs the inline-model road:
  // the box model's leaf keeps its empty bounds, so that road finds nothing, moving or standing.
  const int past = CM_NumInlineModels();
  EXPECT_EQ(CM_ClipHandleToModel(past), CM_ClipHandleToModel(CLIPHANDLE_TEMP_BOX));
  EXPECT_EQ(CM_ClipHandleToModel(0), &cm.cmodels[0]);
  EXPECT_FALSE(CM_ClipHandleIsValid(past));
  EXPECT_TRUE(CM_ClipHandleIsValid(CLIPHANDLE_TEMP_BOX));
  EXPECT_EQ(Trace(start, end, kPoint, kPoint, past).fraction, 1.0f);
  EXPECT_FALSE(Trace(inside, inside, kPoint, kPoint, past).startsolid);
  // Near the top (z 70) the capsule's top sphere (centre z 56, radius 16) reaches only to
  // x = -sqrt(16^2 - 14^2), short of the box's face at x = -16.
  const vec3_t nearTop = {-100, 0, 70}, nearTopEnd = {100, 0, 70};
  trace_t capsule = Trace(nearTop, nearTopEnd, kPoint, kPoint, CLIPHANDLE_TEMP_BOX);
  EXPECT_GT(capsule.fraction, (100.0f - std::sqrt(16.0f * 16.0f - 14.0f * 14.0f) - 0.2f) / 200.0f);
  EXPECT_LT(capsule.fraction, (100.0f - std::sqrt(16.0f * 16.0f - 14.0f * 14.0f)) / 200.0f);
}

// The entity walk's own road through the temporary box gives what the general transformed trace
// gives, to the bit: boxes of every shape (tall, flat, off-centre), paths that miss, graze, hit
// the spheres or the cylinder, start inside, stand still, and results that already hold a hit.
TEST_F(CmTraceTest, TheUnrotatedTraceThroughTheTemporaryBoxAnswersAsTheGeneralOne) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coord(-60, 60), half(0.5f, 40), lift(-30, 30), unit(0, 1);
  const vec3_t noAngles = {0, 0, 0};
  int hits = 0, solids = 0, still = 0;
  for (int k = 0; k < 20000; ++k) {
    vec3_t boxMins, boxMaxs, mins, maxs, origin, start, end;
    for (int i = 0; i < 3; ++i) {
      const float centre = lift(rng) * 0.2f;
      boxMins[i] = centre - half(rng);
      boxMaxs[i] = centre + half(rng);
      const float traceCentre = k % 3 ? 0.0f : lift(rng) * 0.1f;
      const float h = k % 7 ? half(rng) * 0.5f : 0.0f;
      mins[i] = traceCentre - h;
      maxs[i] = traceCentre + h;
      origin[i] = lift(rng) * 10.0f;
      start[i] = origin[i] + coord(rng);
      end[i] = k % 11 ? origin[i] + coord(rng) : start[i];
    }
    trace_t before;
    memset(&before, 0, sizeof(before));
    before.fraction = k % 5 ? 1.0f : unit(rng);
    before.normal[2] = before.fraction < 1.0f ? 1.0f : 0.0f;
    const int mask = k % 13 ? -1 : 0;
    trace_t general = before, own = before;
    CM_TempBoxModel(boxMins, boxMaxs);
    CM_TransformedBoxTrace(&general, start, end, mins, maxs, CLIPHANDLE_TEMP_BOX, mask, origin, noAngles);
    CM_TempBoxModel(boxMins, boxMaxs);
    CM_TransformedTraceThroughTempBox(&own, start, end, mins, maxs, mask, origin);
    ASSERT_EQ(memcmp(&general, &own, sizeof(own)), 0) << "case " << k;
    hits += general.fraction < before.fraction;
    solids += general.startsolid;
    still += start[0] == end[0] && start[1] == end[1] && start[2] == end[2];
  }
  EXPECT_GT(hits, 2000);
  EXPECT_GT(solids, 500);
  EXPECT_GT(still, 500);
}

TEST_F(CmTraceTest, EachThreadHasItsOwnTemporaryBox) {
  const vec3_t mins = {-16, -16, 0}, maxs = {16, 16, 72};
  CM_TempBoxModel(mins, maxs);
  std::thread database([] {
    Com_InitThreadData(THREAD_CONTEXT_DATABASE);
    const vec3_t small = {-1, -1, -1}, smallMax = {1, 1, 1};
    CM_TempBoxModel(small, smallMax);
  });
  database.join();
  vec3_t outMins, outMaxs;
  CM_ModelBounds(CLIPHANDLE_TEMP_BOX, outMins, outMaxs);
  EXPECT_EQ(outMaxs[2], 72.0f);
  EXPECT_EQ(static_cast<cmodel_t *>(g_traceThreadInfo[THREAD_CONTEXT_DATABASE].boxModel)->maxs[2], 1.0f);
}

TEST_F(CmTraceTest, RaysHitTheTerrainExactlyAndCapsulesAnEighthShort) {
  // A zero-size trace meets the triangle at z = 10 with no set-back.
  const vec3_t start = {-370, -330, 100}, end = {-370, -330, 0};
  trace_t ray = PointTrace(start, end);
  EXPECT_FLOAT_EQ(ray.fraction, 0.9f);
  ExpectNormal(ray, 0, 0, 1);
  EXPECT_EQ(ray.surfaceFlags, 0x400);
  EXPECT_STREQ(ray.material->name, "dirt");
  EXPECT_TRUE(ray.walkable);
  // The player's bottom sphere (centre 15 above the box's bottom) comes down on the face.
  trace_t capsule = Trace(start, end, kPlayerMins, kPlayerMaxs);
  EXPECT_NEAR(capsule.fraction, (90.0f - 0.125f) / 100.0f, 1e-5f);
  ExpectNormal(capsule, 0, 0, 1);
  EXPECT_EQ(capsule.contents, CONTENTS_SOLID);
  // Seen from below, the terrain is not there.
  const vec3_t under = {-370, -330, 5}, up = {-370, -330, 50};
  EXPECT_EQ(PointTrace(under, up).fraction, 1.0f);
  // A capsule standing in the terrain is solid; one 20 units above it is not.
  const vec3_t sunk = {-370, -330, 0}, raised = {-370, -330, 30};
  EXPECT_TRUE(Trace(sunk, sunk, kPlayerMins, kPlayerMaxs, 0, CONTENTS_SOLID).allsolid);
  EXPECT_FALSE(Trace(raised, raised, kPlayerMins, kPlayerMaxs).startsolid);
}

TEST_F(CmTraceTest, TerrainEdgesGiveTheirWalkableBit) {
  // The bottom sphere comes down 13 units outside the terrain's edge at x = -400 and meets the
  // edge line (z = 10) when its centre is sqrt(15.125^2 - 13^2) above it.
  const vec3_t start = {-413, -350, 50}, end = {-413, -350, 0};
  trace_t tr = Trace(start, end, kPlayerMins, kPlayerMaxs);
  const double dz = std::sqrt(15.125 * 15.125 - 13.0 * 13.0);
  EXPECT_NEAR(tr.fraction, (65.0 - (10.0 + dz)) / 50.0, 1e-4);
  ExpectNormal(tr, float(-13.0 / 15.125), 0, float(dz / 15.125));
  EXPECT_TRUE(tr.walkable);  // the edge's bit: the normal alone (z 0.51) would not be walkable

  // With the bits cleared the same hit is not walkable.
  CM_Shutdown();
  Hunk_Clear();
  bspwriter::Map map = RoomMap();
  map.lumpOverrides[LUMP_COLLISIONEDGEWALKABLE] = std::string(1, '\0');
  LoadMap(map, "mp_nowalk");
  EXPECT_FALSE(Trace(start, end, kPlayerMins, kPlayerMaxs).walkable);
}

TEST_F(CmTraceTest, CapsulesMovingSidewaysMeetTheMeshesBorders) {
  // A terrain ledge at z = 100 (x, y in -400..-300): a player box moving along +x with its
  // capsule's straight part at the ledge's height (centre z 110, straight part 90..130) meets the
  // border under the ledge's edge at x = -400; the triangles, seen edge-on, stop nothing.
  CM_Shutdown();
  Hunk_Clear();
  bspwriter::Map map;
  map.brushes.push_back(Box({-512, -512, -16}, {512, 512, 0}, kFloor));
  bspwriter::Terrain ledge;
  ledge.verts = {{-400, -400, 100}, {-300, -400, 100}, {-300, -300, 100}, {-400, -300, 100}};
  ledge.tris = {{0, 1, 2}, {0, 2, 3}};
  ledge.material = kDirt;
  map.terrains.push_back(ledge);
  LoadMap(map, "mp_ledge");
  ASSERT_EQ(cm.numBorders, 4);
  const vec3_t start = {-500, -350, 75}, end = {-300, -350, 75};
  trace_t tr = Trace(start, end, kPlayerMins, kPlayerMaxs);
  EXPECT_FLOAT_EQ(tr.fraction, (100.0f - 15.0f - 0.125f) / 200.0f);
  ExpectNormal(tr, -1, 0, 0);
  EXPECT_FALSE(tr.walkable);
  EXPECT_EQ(tr.surfaceFlags, 0x400);
  // Above the ledge's rim (the straight part 140..180) the capsule passes over it.
  const vec3_t high = {-500, -350, 125}, highEnd = {-300, -350, 125};
  EXPECT_EQ(Trace(high, highEnd, kPlayerMins, kPlayerMaxs).fraction, 1.0f);
  // A zero-size trace has no capsule: borders do not stop rays.
  const vec3_t ray = {-500, -350, 99}, rayEnd = {-300, -350, 99};
  EXPECT_EQ(PointTrace(ray, rayEnd).fraction, 1.0f);
}

TEST_F(CmTraceTest, HitKindsNameEntitiesAndDynamicEntities) {
  trace_t tr = {};
  struct Case {
    int hitType;
    int entity;
    int dynEnt;
    arboolean isBrush;
  } cases[] = {
      {TRACE_HITTYPE_NONE, ENTITYNUM_NONE, 0xffff, 7},
      {TRACE_HITTYPE_ENTITY, 42, 0xffff, 7},
      {TRACE_HITTYPE_DYNENT_MODEL, ENTITYNUM_WORLD, 42, qfalse},
      {TRACE_HITTYPE_DYNENT_BRUSH, ENTITYNUM_WORLD, 42, qtrue},
  };
  for (const Case &c : cases) {
    tr.hitType = c.hitType;
    tr.hitId = 42;
    arboolean isBrush = 7;  // left unwritten when the hit is no dynamic entity
    EXPECT_EQ(Trace_GetEntityHitId(&tr), c.entity) << c.hitType;
    EXPECT_EQ(Trace_GetDynEntHitId(&tr, &isBrush), c.dynEnt) << c.hitType;
    EXPECT_EQ(isBrush, c.isBrush) << c.hitType;
  }
}

namespace {

// count random boxes of 4 to maxSize units a side over -spread..spread on x and y and zScale of that
// on z, each of every slopeEvery-th cut by a sloped plane slopeHeight above its bottom.
bspwriter::Map CrowdedMap(std::mt19937 &rng, int count, float maxSize, float spread, float zScale, int slopeEvery,
                          float slopeHeight) {
  std::uniform_real_distribution<float> where(-spread, spread), size(4.0f, maxSize), unit(-1.0f, 1.0f);
  bspwriter::Map map;
  for (int i = 0; i < count; ++i) {
    const bspwriter::Vec3 mins = {where(rng), where(rng), where(rng) * zScale};
    bspwriter::Brush b = Box(mins, {mins[0] + size(rng), mins[1] + size(rng), mins[2] + size(rng)}, i % 3 ? kCrate : kClip);
    if (i % slopeEvery == 0) b.extraPlanes.push_back({{unit(rng), unit(rng), 1.0f}, mins[2] + slopeHeight});
    map.brushes.push_back(b);
  }
  return map;
}

// The path there and back into one result, as the movement's step-ups trace, once with the walk's
// switch on (fast) and once off (every).
void TraceThereAndBack(bool *pass, const vec3_t start, const vec3_t end, const vec3_t *box, int mask, float limit,
                       trace_t *fast, trace_t *every) {
  for (trace_t *tr : {fast, every}) {
    memset(tr, 0, sizeof(*tr));
    tr->fraction = limit;
    *pass = tr == fast;
    CM_Trace(tr, start, end, box[0], box[1], 0, mask);
    CM_Trace(tr, end, start, box[0], box[1], 0, mask);
  }
  *pass = true;
}

}  // namespace

TEST_F(CmTraceTest, TheTreesFindWhatEveryBrushWouldGive) {
  // 600 random brushes, some cut by a sloped plane, against 3000 random traces of points, player
  // boxes and standing boxes: the tree walks must give the fraction and solid flags that testing
  // every brush gives, and the walk over the load's walk table (which passes by subtrees out of
  // reach) the very record the plain walk of the map's own nodes gives.
  CM_Shutdown();
  Hunk_Clear();
  std::mt19937 rng(20);
  std::uniform_real_distribution<float> where(-1000.0f, 1000.0f), unit(-1.0f, 1.0f);
  LoadMap(CrowdedMap(rng, 600, 120.0f, 1000.0f, 0.2f, 4, 40.0f), "mp_random");
  ASSERT_EQ(cm_walkNodes.count, cm.numNodes);
  const CM_WalkNodeTable table = cm_walkNodes;
  const vec3_t boxes[][2] = {{{0, 0, 0}, {0, 0, 0}}, {{-15, -15, 0}, {15, 15, 70}}, {{-8, -8, -8}, {8, 8, 8}}};
  int hits = 0;
  for (int i = 0; i < 3000; ++i) {
    const vec3_t *box = boxes[i % 3];
    const vec3_t start = {where(rng), where(rng), where(rng) * 0.25f};
    const float reach = i % 2 ? 2000.0f : 150.0f;
    vec3_t end = {start[0] + unit(rng) * reach, start[1] + unit(rng) * reach, start[2] + unit(rng) * reach * 0.2f};
    if (i % 7 == 0) memcpy(end, start, sizeof(end));
    for (int mask : {-1, CONTENTS_SOLID}) {
      trace_t tree, all;
      CM_BoxTrace(&tree, start, end, box[0], box[1], 0, mask);
      memset(&all, 0, sizeof(all));
      all.fraction = 1.0f;
      CM_TraceAllBrushes(&all, start, end, box[0], box[1], mask);
      ASSERT_EQ(tree.fraction, all.fraction) << "trace " << i;
      ASSERT_EQ(tree.startsolid, all.startsolid) << "trace " << i;
      ASSERT_EQ(tree.allsolid, all.allsolid) << "trace " << i;
      trace_t plain;
      cm_walkNodes = {};
      CM_BoxTrace(&plain, start, end, box[0], box[1], 0, mask);
      cm_walkNodes = table;
      ASSERT_EQ(memcmp(&tree, &plain, sizeof(trace_t)), 0) << "trace " << i;
      hits += tree.fraction < 1.0f;
    }
  }
  EXPECT_GT(hits, 1000);  // the map is crowded enough to test something
}

TEST_F(CmTraceTest, AfterAHitOnlyBrushesTheirOwnTestWouldMissArePassedBy) {
  // Once a trace has hit something, the leaf-brush walk passes by brushes wholly beyond the box of
  // the path up to the hit. On a crowded map of boxes and sloped brushes, traces of points, player
  // capsules and boxes (a third of them into a result that already holds a nearer limit, and many
  // starting a few hundredths from a brush's face, inside the 0.125 set-back or just outside it,
  // then moving along or into it) must give the very record the walk that tests every brush gives.
  CM_Shutdown();
  Hunk_Clear();
  std::mt19937 rng(64);
  std::uniform_real_distribution<float> where(-800.0f, 800.0f), unit(-1.0f, 1.0f);
  const bspwriter::Map map = CrowdedMap(rng, 700, 100.0f, 800.0f, 0.15f, 5, 30.0f);
  LoadMap(map, "mp_beyond");
  const vec3_t boxes[][2] = {{{0, 0, 0}, {0, 0, 0}}, {{-15, -15, 0}, {15, 15, 70}}, {{-8, -8, -8}, {8, 8, 8}}};
  // Reach of each box beyond its centre on the face's axis: the ray's none, the capsule's radius
  // (or its height on z), the cube's radius.
  const float reachXY[] = {0, 15, 8}, reachZ[] = {0, 35, 8};
  const float nearFace[] = {0.0f, 0.03f, 0.1f, 0.124f, 0.126f, 0.2f, 1.0f};
  int limited = 0, hits = 0;
  for (int i = 0; i < 20000; ++i) {
    const int kind = i % 3;
    const vec3_t *box = boxes[kind];
    const float centre[3] = {(box[0][0] + box[1][0]) * 0.5f, (box[0][1] + box[1][1]) * 0.5f,
                             (box[0][2] + box[1][2]) * 0.5f};
    vec3_t start, end;
    if (i % 2) {
      // Just off a random face of a random brush, then along or into it.
      const bspwriter::Brush &b = map.brushes[rng() % map.brushes.size()];
      const int axis = static_cast<int>(rng() % 3);
      const bool high = rng() & 1;
      const float reach = axis == 2 ? reachZ[kind] : reachXY[kind];
      for (int k = 0; k < 3; ++k) start[k] = b.mins[k] + (b.maxs[k] - b.mins[k]) * (unit(rng) * 0.5f + 0.5f) - centre[k];
      const float gap = nearFace[rng() % std::size(nearFace)] + reach;
      start[axis] = (high ? b.maxs[axis] + gap : b.mins[axis] - gap) - centre[axis];
      const float length = i % 4 == 1 ? 40.0f : 600.0f;
      for (int k = 0; k < 3; ++k) end[k] = start[k] + unit(rng) * length;
    } else {
      for (int k = 0; k < 3; ++k) start[k] = k == 2 ? where(rng) * 0.15f : where(rng);
      const float reach = i % 4 ? 1600.0f : 150.0f;
      for (int k = 0; k < 3; ++k) end[k] = start[k] + unit(rng) * (k == 2 ? reach * 0.2f : reach);
    }
    const int mask = i % 5 == 0 ? CONTENTS_SOLID : -1;
    const float limit = i % 3 == 0 ? 0.05f + 0.9f * (unit(rng) * 0.5f + 0.5f) : 1.0f;
    trace_t fast, every;
    TraceThereAndBack(&cm_passBrushesBeyondHit, start, end, box, mask, limit, &fast, &every);
    ASSERT_EQ(memcmp(&fast, &every, sizeof(trace_t)), 0)
        << "trace " << i << ": fraction " << fast.fraction << " / " << every.fraction << ", contents " << fast.contents
        << " / " << every.contents << ", startsolid " << int{fast.startsolid} << " / " << int{every.startsolid};
    limited += limit < 1.0f;
    hits += every.fraction < limit;
  }
  EXPECT_GT(limited, 5000);
  EXPECT_GT(hits, 8000);  // most traces hit, so the walk has a hit to pass brushes by
}

TEST_F(CmTraceTest, BrushesAPathStaysClearOfArePassedByWithTheRecordOfTestingThemAll) {
  // The leaf-brush walk passes by a brush whose box the whole path stays clear of. Paths of points,
  // player capsules and cubes pass the edges and corners of boxes and sloped brushes diagonally,
  // a few hundredths inside or outside the reach and the 0.125 set-back on each of the edge's two
  // axes, where only the crosses of the path with the box's axes tell them apart; others cross the
  // whole map. Each must give the very record the walk that tests every brush gives.
  CM_Shutdown();
  Hunk_Clear();
  std::mt19937 rng(65);
  std::uniform_real_distribution<float> where(-900.0f, 900.0f), unit(-1.0f, 1.0f);
  const bspwriter::Map map = CrowdedMap(rng, 600, 120.0f, 900.0f, 0.2f, 4, 20.0f);
  LoadMap(map, "mp_offpath");
  const vec3_t boxes[][2] = {{{0, 0, 0}, {0, 0, 0}}, {{-15, -15, 0}, {15, 15, 70}}, {{-8, -8, -8}, {8, 8, 8}}};
  const float reachXY[] = {0, 15, 8}, reachZ[] = {0, 35, 8};
  const float nearFace[] = {-0.05f, 0.0f, 0.03f, 0.1f, 0.124f, 0.126f, 0.2f, 1.0f, 4.0f};
  int hits = 0, clear = 0;
  for (int i = 0; i < 30000; ++i) {
    const int kind = i % 3;
    const vec3_t *box = boxes[kind];
    const float centre[3] = {(box[0][0] + box[1][0]) * 0.5f, (box[0][1] + box[1][1]) * 0.5f,
                             (box[0][2] + box[1][2]) * 0.5f};
    vec3_t start, end;
    if (i % 4) {
      // Past an edge along axis c, the closest point off it by a gap on each of the other two axes
      // (a and b), the path turning round the edge in the a-b plane and drifting along c.
      const bspwriter::Brush &b = map.brushes[rng() % map.brushes.size()];
      const int c = static_cast<int>(rng() % 3), a = (c + 1) % 3, bAxis = (c + 2) % 3;
      const float sa = rng() & 1 ? 1.0f : -1.0f, sb = rng() & 1 ? 1.0f : -1.0f;
      const float gapA = nearFace[rng() % std::size(nearFace)] + (a == 2 ? reachZ[kind] : reachXY[kind]);
      const float gapB = nearFace[rng() % std::size(nearFace)] + (bAxis == 2 ? reachZ[kind] : reachXY[kind]);
      vec3_t closest, dir;
      closest[c] = b.mins[c] + (b.maxs[c] - b.mins[c]) * (unit(rng) * 0.6f + 0.5f);
      closest[a] = (sa > 0 ? b.maxs[a] : b.mins[a]) + sa * gapA;
      closest[bAxis] = (sb > 0 ? b.maxs[bAxis] : b.mins[bAxis]) + sb * gapB;
      dir[a] = -sb * gapB - sb;
      dir[bAxis] = sa * gapA + sa;
      dir[c] = unit(rng) * 2.0f;
      const float length = i % 8 == 1 ? 30.0f : 400.0f;
      const float scale = length / sqrtf(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
      const float before = unit(rng) * 0.5f + 0.5f;
      for (int k = 0; k < 3; ++k) {
        start[k] = closest[k] - dir[k] * scale * before - centre[k];
        end[k] = closest[k] + dir[k] * scale * (1.0f - before) - centre[k];
      }
    } else {
      for (int k = 0; k < 3; ++k) start[k] = k == 2 ? where(rng) * 0.2f : where(rng);
      for (int k = 0; k < 3; ++k) end[k] = k == 2 ? where(rng) * 0.2f : -start[k] + unit(rng) * 300.0f;
    }
    const int mask = i % 5 == 0 ? CONTENTS_SOLID : -1;
    const float limit = i % 3 == 0 ? 0.05f + 0.9f * (unit(rng) * 0.5f + 0.5f) : 1.0f;
    trace_t fast, every;
    TraceThereAndBack(&cm_passBrushesOffPath, start, end, box, mask, limit, &fast, &every);
    ASSERT_EQ(memcmp(&fast, &every, sizeof(trace_t)), 0)
        << "trace " << i << ": fraction " << fast.fraction << " / " << every.fraction << ", contents " << fast.contents
        << " / " << every.contents << ", startsolid " << int{fast.startsolid} << " / " << int{every.startsolid};
    (every.fraction < limit || every.startsolid ? hits : clear) += 1;
  }
  // Both sides of the reach are met often.
  EXPECT_GT(hits, 6000);
  EXPECT_GT(clear, 6000);
}

TEST_F(CmTraceTest, TracesGrazingTheWallsOfACorridorFindThem) {
  // A corridor 80 units wide (y -40..40) between two walls of 128-unit blocks from x -1000 to
  // 1000, 128 high, with crates beyond the walls: the map's tree splits inside the corridor and
  // puts each wall below its own nodes, which the walk passes by when the path cannot reach them.
  // Paths along the corridor that just touch a wall's face, or a wall's top, must still hit its
  // first block at x -1000; those a tenth of a unit short of it stay clear.
  CM_Shutdown();
  Hunk_Clear();
  bspwriter::Map map;
  for (float x = -1000.0f; x < 1000.0f; x += 128.0f) {
    map.brushes.push_back(Box({x, 40, 0}, {x + 128, 200, 128}, kCrate));
    map.brushes.push_back(Box({x, -200, 0}, {x + 128, -40, 128}, kCrate));
    map.brushes.push_back(Box({x + 16, 400, 0}, {x + 80, 460, 64}, kCrate));
    map.brushes.push_back(Box({x + 16, -460, 0}, {x + 80, -400, 64}, kCrate));
  }
  LoadMap(map, "mp_corridor");
  struct Case {
    const char *what;
    bool player;
    float y, z;
    float fraction;  // from x -1200 to 1200: 1, or the near face of the first block
  } cases[] = {
      {"ray down the middle", false, 0, 10, 1.0f},
      {"ray a tenth short of the left wall", false, 39.9f, 10, 1.0f},
      {"ray along the left wall's face", false, 40, 10, 199.875f / 2400},
      {"ray along the right wall's face", false, -40, 10, 199.875f / 2400},
      {"ray along the left wall's top", false, 100, 128, 199.875f / 2400},
      {"ray a tenth over the wall's top", false, 100, 128.1f, 1.0f},
      {"player down the middle", true, 0, 10, 1.0f},
      {"player a tenth short of the left wall", true, 24.9f, 10, 1.0f},
      {"player touching the left wall", true, 25, 10, 184.875f / 2400},
      {"player touching the right wall", true, -25, 10, 184.875f / 2400},
      {"player a tenth short of the right wall", true, -24.9f, 10, 1.0f},
      {"player on the left wall's top", true, 100, 128, 184.875f / 2400},
      {"player a tenth over the wall's top", true, 100, 128.1f, 1.0f},
  };
  for (const Case &c : cases) {
    const vec3_t start = {-1200, c.y, c.z}, end = {1200, c.y, c.z};
    const float *mins = c.player ? kPlayerMins : kPoint;
    const float *maxs = c.player ? kPlayerMaxs : kPoint;
    const trace_t tr = Trace(start, end, mins, maxs);
    EXPECT_NEAR(tr.fraction, c.fraction, 1e-6f) << c.what;
    if (c.fraction < 1.0f) ExpectNormal(tr, -1, 0, 0);
    trace_t all;
    memset(&all, 0, sizeof(all));
    all.fraction = 1.0f;
    CM_TraceAllBrushes(&all, start, end, mins, maxs, -1);
    EXPECT_EQ(tr.fraction, all.fraction) << c.what;
  }
}

TEST(CmTraceBox, RejectsOnlySegmentsThatCannotTouchTheBox) {
  const vec3_t mins = {0, 0, 0}, maxs = {10, 10, 10};
  struct Case {
    const char *what;
    vec3_t start, end;
    float fraction;
    int rejected;
  } cases[] = {
      {"starts on a face moving out", {10, 5, 5}, {20, 5, 5}, 1.0f, 1},
      {"wholly inside", {2, 2, 2}, {8, 8, 8}, 1.0f, 0},
      {"a point inside", {5, 5, 5}, {5, 5, 5}, 1.0f, 0},
      {"a point outside", {15, 5, 5}, {15, 5, 5}, 1.0f, 1},
      {"crosses the box", {-10, 5, 5}, {20, 5, 5}, 1.0f, 0},
      {"enters after the fraction", {-10, 5, 5}, {20, 5, 5}, 0.3f, 1},
      {"both ends beyond one face", {-10, 5, 5}, {-1, 8, 8}, 1.0f, 1},
  };
  for (const Case &c : cases) {
    TraceExtents e;
    memcpy(e.start, c.start, sizeof(e.start));
    memcpy(e.end, c.end, sizeof(e.end));
    CM_CalcTraceExtents(&e);
    EXPECT_EQ(CM_TraceBox(&e, mins, maxs, c.fraction), c.rejected) << c.what;
  }
}

TEST_F(CmTraceTest, LeafsOfPointsAndBoxes) {
  // A grid of 25 crates, one per leaf.
  CM_Shutdown();
  Hunk_Clear();
  bspwriter::Map grid;
  grid.maxLeafBrushes = 1;
  for (int x = 0; x < 5; ++x) {
    for (int y = 0; y < 5; ++y) {
      const float bx = x * 100.0f, by = y * 100.0f;
      grid.brushes.push_back(Box({bx, by, 0}, {bx + 10, by + 10, 10}, kCrate));
    }
  }
  LoadMap(grid, "mp_grid");
  // A point exactly on the root plane belongs to its front child.
  const cplane_t *plane = cm.nodes[0].plane;
  ASSERT_LT(plane->type, 3);
  vec3_t on = {0, 0, 10};
  on[plane->type] = plane->dist;
  vec3_t front = {on[0], on[1], on[2]};
  front[plane->type] += 0.01f;
  EXPECT_EQ(CM_PointLeafnum(on), CM_PointLeafnum(front));
  // A box over the whole room: a short list is the start of the full one, and the last leaf
  // with a cluster comes from every leaf the box touches.
  const vec3_t mins = {-5, -5, -5}, maxs = {505, 505, 15};
  uint16_t all[4096], two[2];
  int lastAll = -1, lastTwo = -1;
  const int count = CM_BoxLeafnums(mins, maxs, all, 4096, &lastAll);
  ASSERT_GE(count, 5);
  ASSERT_LT(count, 4096);
  EXPECT_EQ(CM_BoxLeafnums(mins, maxs, two, 2, &lastTwo), 2);
  EXPECT_EQ(two[0], all[0]);
  EXPECT_EQ(two[1], all[1]);
  EXPECT_EQ(lastTwo, all[count - 1]);
  EXPECT_EQ(lastAll, all[count - 1]);
  // Without visibility in the file every cluster sees everything through one row.
  EXPECT_EQ(CM_ClusterPVS(0), CM_ClusterPVS(3));
  EXPECT_EQ(CM_ClusterPVS(0)[0], 0xff);
  EXPECT_EQ(CM_LeafCluster(-1), 0);
  EXPECT_NE(Printed().find("CM_LeafCluster: bad number"), std::string::npos);
}

}  // namespace

namespace {

// Fills the stack below the caller with one byte, where the next call's frames will lie.
[[gnu::noinline]] void FillStack(uint8_t value) {
  volatile uint8_t bytes[32768];
  for (size_t i = 0; i < sizeof(bytes); ++i) bytes[i] = value;
}

}  // namespace

TEST_F(CmTraceTest, ATraceReadsNothingItsStackHeldBefore) {
  // The trace's work record is written field by field, not cleared first: a field some road
  // reads but the set-up leaves unwritten would take whatever the stack held. Every road (world,
  // inline model, temporary box, meshes, still boxes, sight traces) must answer the same over a
  // stack of zeros, of NaNs, of small numbers and of huge ones of either sign.
  struct Case {
    vec3_t start, end;
    const float *mins, *maxs;
    int model;
  };
  const vec3_t box = {-8, -8, -8}, boxMax = {8, 8, 8};
  const Case cases[] = {
      {{0, 0, 32}, {200, 10, 40}, kPoint, kPoint, 0},
      {{0, 0, 32}, {200, 10, 40}, kPlayerMins, kPlayerMaxs, 0},
      {{-150, 0, 100}, {-150, 0, -50}, box, boxMax, 0},                // onto the wedge's slope
      {{-350, -350, 40}, {-340, -360, -20}, kPoint, kPoint, 0},       // a ray into the terrain
      {{-350, -350, 60}, {-320, -330, -20}, kPlayerMins, kPlayerMaxs, 0},
      {{-350, -350, 0}, {-350, -350, 0}, kPlayerMins, kPlayerMaxs, 0},  // standing in the terrain
      {{130, 0, 30}, {130, 0, 30}, box, boxMax, 0},                   // standing in the crate
      {{0, 0, 32}, {20, 0, 40}, kPlayerMins, kPlayerMaxs, 1},
      {{0, 0, 32}, {20, 0, 40}, kPlayerMins, kPlayerMaxs, CLIPHANDLE_TEMP_BOX},
  };
  const vec3_t tempMins = {10, -20, 0}, tempMaxs = {40, 20, 72};
  trace_t first[std::size(cases)];
  int firstSight[std::size(cases)];
  const uint8_t fills[] = {0x00, 0xff, 0x3c, 0x7f, 0xc7};
  for (uint8_t fill : fills) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case &c = cases[i];
      CM_TempBoxModel(tempMins, tempMaxs);
      FillStack(fill);
      trace_t tr;
      CM_BoxTrace(&tr, c.start, c.end, c.mins, c.maxs, c.model, -1);
      FillStack(fill);
      const int sight = CM_BoxSightTrace(0, c.start, c.end, c.mins, c.maxs, c.model, -1);
      if (fill == fills[0]) {
        first[i] = tr;
        firstSight[i] = sight;
        continue;
      }
      EXPECT_EQ(memcmp(&tr, &first[i], sizeof(tr)), 0) << "case " << i << " over a stack of " << int{fill};
      EXPECT_EQ(sight, firstSight[i]) << "case " << i << " over a stack of " << int{fill};
    }
  }
  EXPECT_LT(first[1].fraction, 1.0f);  // the cases meet what they aim at
  EXPECT_LT(first[3].fraction, 1.0f);
  EXPECT_TRUE(first[5].startsolid || first[6].startsolid);
}
