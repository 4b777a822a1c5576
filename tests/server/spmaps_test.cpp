// Single-player maps on a scratch game folder: a map written by the map writer and loaded as the
// spawn loads it, then given its prepared entity text; the objective boxes become inline models that
// traces hit as solids or triggers, beside a world that still collides as before.
#include <gtest/gtest.h>

#include <string>

#include "collision/cm_clipmap.h"
#include "collision/collision.h"
#include "server/sv_spmaps.h"
#include "tests/collision/cm_fixture.h"

namespace {

constexpr int kSolid = 0x1;
constexpr int kTrigger = 0x40000000;

const char kEnts[] =
    "{\n\"classname\" \"worldspawn\"\n}\n"
    "{\n\"classname\" \"trigger_multiple\"\n\"origin\" \"10 20 30\"\n"
    "\"script_dez_boxmins\" \"0 0 0\"\n\"script_dez_boxmaxs\" \"64 64 64\"\n}\n"
    "{\n\"script_dez_solid\" \"1\"\n"
    "\"script_dez_boxmins\" \"-300 -100 0\"\n\"script_dez_boxmaxs\" \"-250 -50 100\"\n}\n";

class SpMapsTest : public cm_test::CmTest {
 protected:
  // The room map loaded as the single-player map "room" (world and inline models 1 and 2).
  void LoadRoom() {
    LoadMap(cm_test::RoomMap(), "room");
    ASSERT_EQ(cm.numSubModels, 3u);
    Printed();
  }

  static float TraceFraction(const vec3_t start, const vec3_t end, int model, int mask) {
    const vec3_t zero = {0, 0, 0};
    trace_t tr;
    CM_BoxTrace(&tr, start, end, zero, zero, model, mask);
    return tr.fraction;
  }
};

TEST_F(SpMapsTest, OnlyNamesWithoutMpAreSinglePlayerMaps) {
  EXPECT_FALSE(SV_SpMaps_IsSpMap("mp_x"));
  EXPECT_FALSE(SV_SpMaps_IsSpMap("zz_mp_x"));
  EXPECT_TRUE(SV_SpMaps_IsSpMap("x"));
  EXPECT_FALSE(SV_SpMaps_IsSpMap(nullptr));

  // A multiplayer map is left alone whatever files exist.
  fs_test::WriteFile(base_ + "/main/mapents/mp_test.ents", kEnts);
  LoadMap(cm_test::RoomMap(), "mp_test");
  Printed();
  SV_SpMaps_OnMapLoaded("mp_test");
  EXPECT_EQ(Printed(), "");
  EXPECT_EQ(cm.numSubModels, 3u);
}

TEST_F(SpMapsTest, PreparedEntitiesReplaceTheMapsAndBoxesBecomeInlineModels) {
  fs_test::WriteFile(base_ + "/main/mapents/room.ents", kEnts);
  LoadRoom();
  SV_SpMaps_OnMapLoaded("room");
  EXPECT_EQ(Printed(),
            "[spmaps] synth objective boxes: found 2, made 2 (base *3)\n"
            "[spmaps] SP map 'room': swapped entityString (" + std::to_string(sizeof(kEnts) - 1) +
                " bytes), base submodels *3\n");
  EXPECT_STREQ(CM_EntityString(), kEnts);
  ASSERT_EQ(cm.numSubModels, 5u);
  EXPECT_EQ(SV_SP_BaseSubModels(), 3);

  // The trigger box is in the frame of its entity's origin.
  const cmodel_t *trigger = CM_ClipHandleToModel(3);
  EXPECT_EQ(trigger->mins[0], -10);
  EXPECT_EQ(trigger->mins[1], -20);
  EXPECT_EQ(trigger->mins[2], -30);
  EXPECT_EQ(trigger->maxs[0], 54);
  EXPECT_EQ(trigger->leaf.brushContents, kTrigger);
  EXPECT_EQ(trigger->leaf.cluster, -1);
  EXPECT_EQ(CM_ClipHandleToModel(4)->leaf.brushContents, kSolid);

  const vec3_t west = {-400, -75, 50};
  const vec3_t east = {-200, -75, 50};
  // The trace stops a surface distance short of the face.
  EXPECT_NEAR(TraceFraction(west, east, 4, kSolid), 0.5f, 0.01f) << "the solid box stops a trace at its face";
  EXPECT_FLOAT_EQ(TraceFraction(west, east, 4, kTrigger), 1.0f);
  const vec3_t below = {0, 0, -100};
  const vec3_t above = {0, 0, 100};
  EXPECT_LT(TraceFraction(below, above, 3, kTrigger), 1.0f) << "the trigger box answers trigger traces";
  EXPECT_FLOAT_EQ(TraceFraction(below, above, 3, kSolid), 1.0f);
  // The world and the map's own inline models still collide through the copied records.
  const vec3_t high = {0, 0, 100};
  const vec3_t low = {0, 0, -8};
  EXPECT_NEAR(TraceFraction(high, low, 0, kSolid), 100.0f / 108.0f, 0.01f);
  const vec3_t pillarWest = {-50, 0, 64};
  const vec3_t pillarEast = {50, 0, 64};
  EXPECT_LT(TraceFraction(pillarWest, pillarEast, 1, -1), 1.0f);
}

TEST_F(SpMapsTest, MissingFileKeepsTheMapsEntitiesAndTheHomeCopyIsTheFallback) {
  LoadRoom();
  const std::string own = CM_EntityString();
  SV_SpMaps_OnMapLoaded("room");
  EXPECT_EQ(Printed(),
            "[spmaps] SP map 'room': no mapents/room.ents found -- SP entities will load (run spawngen on a listen "
            "server, then copy userraw/mapents/room.ents to the dedi)\n");
  EXPECT_EQ(CM_EntityString(), own);
  EXPECT_EQ(cm.numSubModels, 3u);

  UseSeparateHome();
  fs_test::WriteFile(home_ + "/userraw/mapents/room.ents", "{\n\"classname\" \"worldspawn\"\n}\n");
  SV_SpMaps_OnMapLoaded("room");
  EXPECT_EQ(Printed(),
            "[spmaps] synth objective boxes: found 0, made 0 (base *3)\n"
            "[spmaps] SP map 'room': swapped entityString (29 bytes), base submodels *3\n");
  EXPECT_STREQ(CM_EntityString(), "{\n\"classname\" \"worldspawn\"\n}\n");
}

TEST_F(SpMapsTest, AtMostFortyEightBoxesAndTheScanStopsAtABrokenPair) {
  std::string text;
  for (int i = 0; i < 50; ++i) {
    text += "{\n\"script_dez_boxmins\" \"" + std::to_string(i) + " 0 0\"\n\"script_dez_boxmaxs\" \"" +
            std::to_string(i + 1) + " 1 1\"\n}\n";
  }
  text += "{\n\"script_dez_boxmins\" \"1 2\"\n\"script_dez_boxmaxs\" \"3 4 5\"\n}\n";
  text += "{\n\"script_dez_boxmins\" \"0 0 0\"\n\"script_dez_boxmaxs\" \"1 1 1\"\n}\n";
  fs_test::WriteFile(base_ + "/main/mapents/room.ents", text);
  LoadRoom();
  SV_SpMaps_OnMapLoaded("room");
  EXPECT_NE(Printed().find("found 50, made 48 (base *3)\n"), std::string::npos);
  EXPECT_EQ(cm.numSubModels, 51u);
  EXPECT_EQ(CM_ClipHandleToModel(50)->mins[0], 47);

  // The same clip map again, not reloaded: the boxes are all made already.
  SV_SpMaps_OnMapLoaded("room");
  EXPECT_NE(Printed().find("found 50, made 0 (base *3)\n"), std::string::npos);
  EXPECT_EQ(cm.numSubModels, 51u);

  // A fresh load of the map starts over with copies of its own.
  CM_Shutdown();
  LoadRoom();
  SV_SpMaps_OnMapLoaded("room");
  EXPECT_NE(Printed().find("found 50, made 48 (base *3)\n"), std::string::npos);
}

TEST_F(SpMapsTest, VectorsAreReadAfterTheFirstQuote) {
  vec3_t v;
  EXPECT_TRUE(SV_SP_ReadVec3(" \"1.5 -2 3e1\"", v));
  EXPECT_FLOAT_EQ(v[0], 1.5f);
  EXPECT_FLOAT_EQ(v[1], -2);
  EXPECT_FLOAT_EQ(v[2], 30);
  EXPECT_FALSE(SV_SP_ReadVec3("1 2 3", v)) << "no quote";
  EXPECT_FALSE(SV_SP_ReadVec3("\"1 2\"", v));
  EXPECT_FALSE(SV_SP_ReadVec3("\"x 2 3\"", v));
}

}  // namespace
