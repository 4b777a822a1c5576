// Player corpses made by "cloneplayer" on a room with a ramp, a ledge and a no-drop pit: a corpse
// made in the air falls and comes to rest on the floor (or lies along the ramp it lands on), one
// that falls against a wall is turned away from it and falls on, one that lands in a no-drop region
// is freed with its record; a corpse whose death animation moves its root is pushed along the
// floor, or off the ledge into a fall; and "getcorpseanim" on corpses and other entities.
#include <cmath>
#include <string>

#include "bg/bg_pmove.h"
#include "core/ar_math.h"
#include "models/models.h"
#include "player_script_fixture.h"
#include "xanimwriter.h"
#include "xmodelwriter.h"

namespace {

constexpr float kRampDegrees = 30.0f;
constexpr int kContentsNoDrop = static_cast<int>(0x80000000u);

// The script fixture's room with a ramp rising 30 degrees towards +x over (-200..0, -200..-100)
// , a no-drop pit volume over (150..230, -230..-150) up to height 40 and a ledge 40 high over
// (-250..-150, 150..250).
bspwriter::Map CorpseRoom() {
  bspwriter::Map map = world_test::Room();
  const bspwriter::Material ramp{"corpse_ramp", 0, 1};
  const bspwriter::Material noDrop{"corpse_nodrop", 0, kContentsNoDrop};
  bspwriter::Brush slope = bspwriter::Box({-200, -200, 0}, {0, -100, 100}, ramp);
  const float s = std::sin(kRampDegrees * static_cast<float>(M_PI) / 180.0f);
  const float c = std::cos(kRampDegrees * static_cast<float>(M_PI) / 180.0f);
  slope.extraPlanes.push_back({{-s, 0, c}, 200 * s});  // through (-200, y, 0)
  map.brushes.push_back(slope);
  map.brushes.push_back(bspwriter::Box({150, -230, 0}, {230, -150, 40}, noDrop));
  map.brushes.push_back(bspwriter::Box({-250, 150, 0}, {-150, 250, 40}, ramp));  // a ledge 40 high
  return map;
}

// anim_value(a): out()'s line of the animation value as a number (tree index times 65536 plus
// the animation's index).
void GScr_TestAnimValue() { scrlib_test::Out() += std::to_string(Scr_GetAnim(0, nullptr)) + "\n"; }

class CorpseTest : public PlayerScriptTest {
 protected:
  static void SetUpTestSuite() {
    PlayerScriptTest::SetUpTestSuite();
    Scr_AddFunction("anim_value", GScr_TestAnimValue, 0);
  }
  static void TearDownTestSuite() { Scr_RemoveFunction("anim_value"); }

  void SetUp() override {
    PlayerScriptTest::SetUp();
    LoadWorld(CorpseRoom());
  }

  // The player of slot 0 at the point with the velocity, cloned into a corpse that lasts long;
  // the corpse entity.
  gentity_s *CloneAt(float x, float y, float z, float vx = 0) {
    gentity_s *player = Player(0, x, y, z);
    player->client->ps.velocity[0] = vx;
    EXPECT_EQ(Run("main()\n{\n  out(getentbynum(0) cloneplayer(100000) getentitynumber());\n}\n"), "64\n");
    return &g_entities[64];
  }

  static const playerCorpseInfo_t &Record(const gentity_s *corpse) {
    return g_scr_data.playerCorpseInfo[G_GetPlayerCorpseIndex(corpse)];
  }

  // Frames until the corpse rests (at most two seconds' worth); whether it came to rest.
  static bool FallUntilLanded(const gentity_s *corpse) {
    for (int i = 0; i < 40; ++i) {
      Frames(1);
      if (!corpse->r.slotInUse) return false;
      if (!Record(corpse).inFreeFall) return true;
    }
    return false;
  }
};

TEST_F(CorpseTest, ACorpseMadeInTheAirFallsAndRestsLevelOnTheFloor) {
  gentity_s *corpse = CloneAt(-100, 50, 100);
  ASSERT_EQ(corpse->s.eType, ET_PLAYER_CORPSE);
  Frames(2);
  // A tenth of a second of gravity (800): 4 units lower, still falling.
  EXPECT_NEAR(corpse->r.worldOrigin[2], 96.0f, 0.5f);
  EXPECT_EQ(Record(corpse).inFreeFall, 1);
  ASSERT_TRUE(FallUntilLanded(corpse));
  EXPECT_NEAR(corpse->r.worldOrigin[2], 0.0f, 0.25f);
  EXPECT_EQ(corpse->r.worldOrigin[0], -100.0f);
  const trajectory_t &tr = corpse->s.lerp.pos;
  EXPECT_EQ(tr.trType, 1);
  EXPECT_EQ(tr.trBase[2], corpse->r.worldOrigin[2]);
  EXPECT_EQ(tr.trTime, 0);
  EXPECT_EQ(tr.trDelta[2], 0.0f);
  EXPECT_EQ(corpse->s.groundEntityNum, ENTITYNUM_WORLD_GAME);
  EXPECT_TRUE(g_entities[ENTITYNUM_WORLD_GAME].flags & FL_GROUND_ENT);
  EXPECT_NEAR(AngleNormalize180(corpse->r.worldAngles[0]), 0.0f, 1e-3f);
  EXPECT_NEAR(AngleNormalize180(corpse->r.worldAngles[2]), 0.0f, 1e-3f);
  // At rest it stays where it is.
  const float rest = corpse->r.worldOrigin[2];
  Frames(5);
  EXPECT_EQ(corpse->r.worldOrigin[2], rest);
  EXPECT_EQ(Record(corpse).inFreeFall, 0);
}

TEST_F(CorpseTest, ACorpseLandingOnTheRampLiesAlongIt) {
  gentity_s *corpse = CloneAt(-100, -150, 160);
  ASSERT_TRUE(FallUntilLanded(corpse));
  // The ramp's top is 100 tan 30 = 57.7 high at x = -100.
  EXPECT_GT(corpse->r.worldOrigin[2], 40.0f);
  EXPECT_LT(corpse->r.worldOrigin[2], 70.0f);
  // Facing +x, up the ramp: pitched up by the ramp's angle, not rolled.
  EXPECT_NEAR(AngleNormalize180(corpse->r.worldAngles[0]), -kRampDegrees, 0.5f);
  EXPECT_NEAR(AngleNormalize180(corpse->r.worldAngles[1]), 0.0f, 0.5f);
  EXPECT_NEAR(AngleNormalize180(corpse->r.worldAngles[2]), 0.0f, 0.5f);
}

TEST_F(CorpseTest, ACorpseFallingAgainstAWallIsTurnedAwayAndFallsOnToTheFloor) {
  // 80 units a second (the clone's cap) towards the wall at x = 256, 11 units off.
  gentity_s *corpse = CloneAt(230, 150, 60, 400);
  EXPECT_EQ(corpse->s.lerp.pos.trDelta[0], 80.0f);
  bool turned = false;
  for (int i = 0; i < 40 && Record(corpse).inFreeFall; ++i) {
    Frames(1);
    // The hit keeps the corpse one unit off the wall and drops its speed along the way.
    if (Record(corpse).inFreeFall && corpse->s.lerp.pos.trDelta[0] == 0.0f) turned = true;
  }
  EXPECT_TRUE(turned);
  ASSERT_EQ(Record(corpse).inFreeFall, 0);
  EXPECT_NEAR(corpse->r.worldOrigin[0], 256.0f - 15.0f - 1.0f, 0.25f);
  EXPECT_NEAR(corpse->r.worldOrigin[2], 0.0f, 0.25f);
}

TEST_F(CorpseTest, ACorpseThatLandsInANoDropRegionIsFreed) {
  gentity_s *corpse = CloneAt(190, -190, 80);
  EXPECT_FALSE(FallUntilLanded(corpse));
  EXPECT_FALSE(corpse->r.slotInUse);
  for (const playerCorpseInfo_t &c : g_scr_data.playerCorpseInfo) EXPECT_EQ(c.corpseEntNum, -1);
}

// Corpses with an animated model whose clip moves its root: the prop model and a clip that slides
// 80 units forward in a third of a second (240 units a second).
class CorpsePushTest : public CorpseTest {
 protected:
  void SetUp() override {
    CorpseTest::SetUp();
    XAnimInit();
    DObjInit();
    Com_InitDObj();
    for (const auto &[path, bytes] : xmodelwriter::Write(xmodelwriter::PropSample()))
      compiler_test::WriteFile(root_ + "/main/" + path, bytes);
    WriteClip("void", xanimwriter::VoidClip(false));
    WriteClip("void_loop", xanimwriter::VoidClip(true));
    xanimwriter::Clip slide;
    slide.frames = 11;
    slide.frameRate = 30;
    slide.rootMotion = true;
    slide.rootTrans.mins = {0, 0, 0};
    slide.rootTrans.size = {255, 255, 255};  // one unit per key step
    for (uint16_t k = 0; k <= 10; ++k) slide.rootTrans.keys.push_back({static_cast<uint16_t>(8 * k), 0, 0});
    WriteClip("slide", slide);
    ASSERT_NE(XAnimPrecache("slide", Hunk_AllocXAnimPrecache), nullptr);
    list_ = XAnimCreateAnims("corpse_test", 2, Hunk_AllocXAnimPrecache);
    XAnimBlend(list_, 0, "root", 1, 1, 0);
    XAnimCreate(list_, 1, "slide");
    XAnimSetupSyncNodes(list_);
    tree_ = XAnimCreateTree(list_, Hunk_AllocXAnimPrecache);
  }
  void TearDown() override {
    for (int e = 0; e < DOBJ_SERVER_MAP_SIZE; ++e) Com_SafeServerDObjFree(e);
    XAnimClearTree(tree_);
    DObjShutdown();
    XAnimShutdown();
    CM_Shutdown();
    Hunk_Clear();  // the model and the clips give their names back
    CorpseTest::TearDown();
  }

  void WriteClip(const std::string &name, const xanimwriter::Clip &clip) {
    compiler_test::WriteFile(root_ + "/main/xanim/" + name, xanimwriter::Write(clip));
  }

  // The corpse at rest just above the floor height z, facing +x, its model having played the
  // clip's first `seconds`: a push of 240 units a second forward.
  gentity_s *RestingCorpse(float x, float y, float z, float seconds) {
    gentity_s *corpse = CloneAt(x, y, z + 0.125f);
    g_scr_data.playerCorpseInfo[G_GetPlayerCorpseIndex(corpse)].inFreeFall = 0;
    corpse->s.lerp.pos.trType = 1;
    corpse->s.lerp.pos.trTime = 0;
    memset(corpse->s.lerp.pos.trDelta, 0, sizeof(corpse->s.lerp.pos.trDelta));
    DObjModelEntry model = {XModelPrecache("prop_sample_barrel", Hunk_AllocXModelPrecache, Hunk_AllocXModelPrecacheColl),
                            0, 0};
    DObj *obj = Com_ServerDObjCreate(&model, 1, tree_, corpse->s.number);
    XAnimSetGoalWeight(obj, 1, 1.0f, 0.0f, 1.0f, 0, 0, 0);
    DObjInitServerTime(obj, 0.0f);
    DObjUpdateServerInfo(obj, seconds, 0);
    return corpse;
  }

  XAnimList *list_ = nullptr;
  XAnimTree *tree_ = nullptr;
};

TEST_F(CorpsePushTest, TheDeathAnimationPushesTheCorpseAlongTheFloor) {
  gentity_s *corpse = RestingCorpse(-150, 50, 0, 0.05f);
  G_RunCorpseMove(corpse);
  EXPECT_NEAR(corpse->r.worldOrigin[0], -138.0f, 0.05f) << "a frame's 12 units";
  EXPECT_NEAR(corpse->r.worldOrigin[1], 50.0f, 0.05f);
  EXPECT_EQ(corpse->s.lerp.pos.trType, 1);
  EXPECT_EQ(corpse->s.lerp.pos.trBase[0], corpse->r.worldOrigin[0]);
  EXPECT_EQ(Record(corpse).inFreeFall, 0) << "the floor is right below";
}

TEST_F(CorpsePushTest, APushBelowOneUnitLeavesTheCorpseWhereItIs) {
  gentity_s *corpse = RestingCorpse(-150, 50, 0, 0.003f);  // 0.72 units
  G_RunCorpseMove(corpse);
  EXPECT_EQ(corpse->r.worldOrigin[0], -150.0f);
}

TEST_F(CorpsePushTest, ACorpsePushedOffALedgeFallsWithTheAnimationsMotion) {
  // On the ledge's top, its back 40 units from the edge: 48 units on it is past the edge.
  gentity_s *corpse = RestingCorpse(-175, 200, 40, 0.2f);
  G_RunCorpseMove(corpse);
  EXPECT_NEAR(corpse->r.worldOrigin[0], -127.0f, 0.05f);
  EXPECT_EQ(Record(corpse).inFreeFall, 1);
  const trajectory_t &tr = corpse->s.lerp.pos;
  EXPECT_EQ(tr.trType, 5);
  EXPECT_NEAR(tr.trDelta[0], 48.0f, 0.05f);
  EXPECT_EQ(tr.trTime, level.time);
  EXPECT_EQ(tr.trBase[0], corpse->r.worldOrigin[0]);
  // The game frames drop the model (the record names no body to rebuild it from); the fall goes on
  // to the floor below.
  ASSERT_TRUE(FallUntilLanded(corpse));
  EXPECT_NEAR(corpse->r.worldOrigin[2], 0.0f, 0.25f);
}

TEST_F(CorpseTest, GetCorpseAnimGivesTheLegsAnimationWithoutItsToggleBit) {
  gentity_s *corpse = CloneAt(-150, 150, 0);
  corpse->s.legsAnim = 0x200 | 7;
  EXPECT_EQ(Run("main()\n{\n  anim_value(getentbynum(64) getcorpseanim());\n}\n"), "7\n");
  EXPECT_EQ(Run("main()\n{\n  getentbynum(0) getcorpseanim();\n}\n"), "error: Only valid on player corpses\n");
}

}  // namespace
