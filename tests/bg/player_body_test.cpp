// The posed body of a player: angle swinging with tolerance and clamps, the legs that wait and
// then follow, strafing legs, the stance change's longer blend, the walk cycle's phase kept into a
// run, the playback rate from the entity's speed, death animations, the model instance rebuilt on a
// weapon change, and the bone controllers (turret decay, lean, the skeleton's control bones).
#include <cmath>
#include <random>

#include "core/arshared.h"
#include "game/g_local.h"
#include "models/dobj.h"
#include "script/scr_stringlist.h"

#include "tests/bg/player_anim_fixture.h"

namespace {

// Drives one player body, entity 2, through server frames and checks the pose the animation code
// gives it. The script below ties each clip to a movement type or event, so a test picks a clip by
// name and the code derives crouching, strafing or dying from it. The fixture loads the script,
// builds a seven-bone model and its instance, and keeps an entity state and client record that
// last from frame to frame. Tests change those two, run frames, then read back the client record,
// the animation tree or the instance. The two random-frame tests add a second body as entity 3 and
// compare it with the first.
constexpr const char *kScript =
    "animations\nstate COMBAT\n{\n"
    "\tIDLE\n\t{\n\t\tdefault\n\t\t{\n\t\t\tLEGS stand\n\t\t}\n\t}\n"
    "\tIDLECR\n\t{\n\t\tdefault\n\t\t{\n\t\t\tLEGS crouch\n\t\t}\n\t}\n"
    "\tWALKCR\n\t{\n\t\tdefault\n\t\t{\n\t\t\tLEGS walk\n\t\t}\n\t}\n"
    "\tRUN\n\t{\n\t\tSTRAFING LEFT\n\t\t{\n\t\t\tLEGS strafe\n\t\t}\n\t\tdefault\n\t\t{\n\t\t\tLEGS run\n\t\t}\n\t}\n"
    "}\nevents\n"
    "DEATH\n{\n\tCROUCHING\n\t{\n\t\tBOTH death_loop\n\t}\n\tdefault\n\t{\n\t\tBOTH death\n\t}\n}\n"
    "FIREWEAPON\n{\n\tdefault\n\t{\n\t\tTORSO shoot\n\t}\n}\n";

// The callback in level_bgs that hands out models captures nothing, so it can't reach a member of
// the fixture; the model sits here instead and is set again by each SetUp.
XModel *g_body;

// The number 2 ties the pieces together: es_.number, the slot in clientinfo and the number Obj()
// looks up must agree, or a test would pose one body and inspect another.
class PlayerBodyTest : public PlayerAnimTest {
 protected:
  // This static method hides the base's one of the same name, so the base has to be called by
  // hand. The cvars are needed before tests read the leg tolerance and the lean settings.
  static void SetUpTestSuite() {
    PlayerAnimTest::SetUpTestSuite();
    BG_RegisterCvars();
  }

  // The order matters. The base clears level_bgs, so callbacks set earlier would be lost; the
  // animation tree exists only after Load; and the instance is built last because it needs the
  // model, the callbacks and the tree. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    PlayerAnimTest::SetUp();
    ASSERT_EQ(Load(kScript), "");
    // The number after each name is the parent's index, -1 for the root. Counting from 0, the neck
    // is bone 5 and the head bone 6. The spine, neck and head must be here because the controller
    // test looks up every control bone by name.
    g_body = Model("body", {{"tag_origin", -1},
                            {"pelvis", 0, {0, 0, 0, 1}, {0, 0, 40}},
                            {"back_low", 1, {0, 0, 0, 1}, {0, 0, 4}},
                            {"back_mid", 2, {0, 0, 0, 1}, {0, 0, 6}},
                            {"back_up", 3, {0, 0, 0, 1}, {0, 0, 6}},
                            {"neck", 4, {0, 0, 0, 1}, {0, 0, 8}},
                            {"head", 5, {0, 0, 0, 1}, {0, 0, 4}}});
    level_bgs.GetXModel = [](const char *) { return g_body; };
    // The instance is registered under the entity number passed in, which is what lets
    // Com_GetServerDObj find it again. The two unnamed parameters are not used on this path.
    level_bgs.CreateDObj = [](DObjModelEntry *models, uint16_t count, XAnimTree_s *tree, int entnum, int,
                              clientInfo_s *) { Com_ServerDObjCreate(models, count, tree, entnum); };
    level_bgs.GetDObj = [](int entnum, int) { return Com_GetServerDObj(entnum); };
    level_bgs.SafeDObjFree = [](int entnum, int) { Com_SafeServerDObjFree(entnum); };
    level_bgs.time = level_bgs.latestSnapshotTime = 10000;
    ci_ = &level_bgs.clientinfo[2];
    ci_->infoValid = 1;
    strcpy(ci_->model, "body");
    ci_->pXAnimTree = Tree(level_bgs.animScript.tree);
    memset(&es_, 0, sizeof(es_));
    es_.number = 2;
    // The null pointer says there is no earlier instance, so this call makes the first one.
    BG_UpdatePlayerDObj(-1, nullptr, &es_, ci_, 0);
    ASSERT_NE(Obj(), nullptr);
  }

  DObj *Obj() { return Com_GetServerDObj(2); }
  XAnimTree *AnimTree() { return ci_->pXAnimTree; }

  // One server frame of msec as the game runs it: the shared times, the tree's time step, then
  // the body update.
  void Frame(int msec = 50) {
    level_bgs.frametime = msec;
    level_bgs.time += msec;
    level_bgs.latestSnapshotTime = level_bgs.time;
    const float seconds = static_cast<float>(msec) * 0.001f;
    // The tree is stepped before the body is updated, so an animation that starts in this frame
    // gets its first time step in the next one.
    DObjInitServerTime(Obj(), seconds);
    DObjUpdateServerInfo(Obj(), seconds, 0);
    BG_PlayerAnimation(-1, &es_, ci_);
  }

  // Flips the toggle bit and replaces the index, so the value changes even when the same animation
  // is asked for twice: from a clear bit the first call gives bit | index, the second the index
  // alone. The change is what marks a new start.
  void PlayLegs(const char *name) { es_.legsAnim = ((es_.legsAnim & ANIM_TOGGLEBIT) ^ ANIM_TOGGLEBIT) | Anim(name); }

  // Takes the raw legsAnim value, without PlayLegs' flip, so a test can pass an index outside the
  // table. Returns "" when the frame ran without a drop.
  std::string DropError(int legsAnim) {
    es_.legsAnim = legsAnim;
    try {
      Frame();
    } catch (const ComErrorJump &e) {
      EXPECT_EQ(e.code, ERR_DROP);
      return com_errorMessage;
    }
    return "";
  }

  clientInfo_s *ci_ = nullptr;
  entityState_s es_;
};

TEST_F(PlayerBodyTest, AnAngleSwingsPastItsToleranceCatchesUpAndStaysWithinItsClamp) {
  // The swing is called without Frame here, so the frame length it scales by has to be set by
  // hand; the fixture left it at 0.
  level_bgs.frametime = 50;
  float angle = 0.0f;
  int swinging = 0;
  BG_SwingAngles(&angle, &swinging, 10.0f, 20.0f, 90.0f, 0.3f);
  EXPECT_EQ(angle, 0.0f);
  EXPECT_EQ(swinging, 0) << "within the tolerance";
  BG_SwingAngles(&angle, &swinging, 30.0f, 20.0f, 90.0f, 0.3f);
  EXPECT_FLOAT_EQ(angle, 22.5f) << "50 ms at 0.3 scaled by 30 * 0.05";
  EXPECT_EQ(swinging, 1);
  // Only 7.5 degrees are left, well inside the tolerance of 20. The flag set by the call before
  // keeps the swing going; with it clear the angle would stay at 22.5.
  BG_SwingAngles(&angle, &swinging, 30.0f, 20.0f, 90.0f, 0.3f);
  EXPECT_FLOAT_EQ(angle, 30.0f) << "the move that would pass the destination ends on it";
  EXPECT_EQ(swinging, 0);
  angle = 350.0f;
  // From 350 to 10 is 20 degrees upwards: 50 ms x 0.3 x (20 x 0.05) = 15, and 365 wraps to 5.
  BG_SwingAngles(&angle, &swinging, 10.0f, 0.0f, 90.0f, 0.3f);
  EXPECT_NEAR(angle, 5.0f, 1e-4f) << "the short way round";
  angle = 200.0f;
  swinging = 1;
  // At 0.001 the swing itself is far too slow to cover the 160 degrees up to 360, so the jump to
  // 270 comes from the clamp alone.
  BG_SwingAngles(&angle, &swinging, 0.0f, 0.0f, 90.0f, 0.001f);
  EXPECT_FLOAT_EQ(angle, 270.0f) << "clamped to 90 degrees from the destination";
}

TEST_F(PlayerBodyTest, StandingLegsWaitForATurnPastTheToleranceThenFollowIt) {
  PlayLegs("stand");
  for (int i = 0; i < 4; ++i) Frame();
  ASSERT_EQ(ci_->clientConditions[ANIM_COND_MOVETYPE][0], 1u << ANIM_MT_IDLE);
  // Read from the cvar, so the turns below stay at half and twice the tolerance whatever its
  // default is.
  const float tolerance = bg_legYawTolerance->current.value;
  ci_->viewAngles[YAW] = tolerance * 0.5f;
  for (int i = 0; i < 10; ++i) Frame();
  EXPECT_EQ(ci_->legs.yaw, 0.0f);
  EXPECT_FLOAT_EQ(ci_->torso.yaw, tolerance * 0.5f) << "the torso has no tolerance";
  ci_->viewAngles[YAW] = tolerance * 2.0f;
  Frame();
  EXPECT_GT(ci_->legs.yaw, 0.0f);
  EXPECT_LT(ci_->legs.yaw, tolerance * 2.0f);
  // The bound of 40 frames keeps a swing that never settles from hanging the test; the checks
  // after the loop then fail instead.
  for (int i = 0; i < 40 && ci_->legs.yawSwinging; ++i) Frame();
  EXPECT_FLOAT_EQ(ci_->legs.yaw, tolerance * 2.0f) << "the swing goes all the way";
  EXPECT_EQ(ci_->legs.yawSwinging, 0);
}

TEST_F(PlayerBodyTest, StrafingLegsFaceTheViewAndRunningLegsTheMove) {
  // With the view at 90 and the move 45 off it, the two cases give different yaws: strafing legs
  // end on 90, running legs on 90 + 45 = 135. Sixty frames leave time for the swing to finish.
  ci_->viewAngles[YAW] = 90.0f;
  ci_->movementDir = 45.0f;
  PlayLegs("strafe");
  for (int i = 0; i < 60; ++i) Frame();
  EXPECT_EQ(ci_->clientConditions[ANIM_COND_STRAFING][0], 1u);
  EXPECT_FLOAT_EQ(ci_->legs.yaw, 90.0f);
  PlayLegs("run");
  for (int i = 0; i < 60; ++i) Frame();
  EXPECT_EQ(ci_->clientConditions[ANIM_COND_STRAFING][0], 0u);
  EXPECT_FLOAT_EQ(ci_->legs.yaw, 135.0f);
}

TEST_F(PlayerBodyTest, AStanceChangeBlendsLongerUntilItsTimeIsOver) {
  PlayLegs("stand");
  Frame();
  EXPECT_EQ(ci_->legs.blendMsec, 0) << "the legs' first animation is there at once";
  Frame();
  PlayLegs("crouch");
  Frame();
  // Standing to crouched is a change of stance, which opens a 400 ms window from this frame's
  // time. Animations that start inside it blend for what remains.
  EXPECT_EQ(ci_->stanceTransitionTime, level_bgs.time + 400);
  EXPECT_EQ(ci_->legs.blendMsec, 400);
  Frame(100);
  PlayLegs("walk");  // crouched as well
  Frame(50);
  // 400 - 100 - 50 = 250.
  EXPECT_EQ(ci_->legs.blendMsec, 250) << "what is left of the 400 ms";
  Frame(500);
  // By now 700 ms have passed since the crouch began, so the window is closed, and walk to crouch
  // is no new stance change because the script lists both as crouched. The 250 below therefore has
  // another source than the 250 above.
  PlayLegs("crouch");
  Frame();
  EXPECT_EQ(ci_->legs.blendMsec, 250) << "the default from a moving animation";
}

TEST_F(PlayerBodyTest, AWalkReplacedByARunKeepsItsPhase) {
  PlayLegs("walk");  // 50 units a second: 2.5 a frame plays it at its own rate
  for (int i = 0; i < 8; ++i) {
    es_.lerp.pos.trBase[0] += 2.5f;
    Frame();
  }
  // The walk clip lasts a second, 30 frames at 30 a second, so each 50 ms frame at its own rate
  // adds 0.05. Asking for more than 0.2 makes sure that a run starting from 0 could not pass.
  const float walkTime = XAnimGetTime(AnimTree(), static_cast<unsigned int>(Anim("walk")));
  ASSERT_GT(walkTime, 0.2f);
  PlayLegs("run");
  // The body is updated without Frame, which would first step the tree by 50 ms and leave walkTime
  // out of date.
  level_bgs.frametime = 50;
  BG_PlayerAnimation(-1, &es_, ci_);
  EXPECT_FLOAT_EQ(XAnimGetTime(AnimTree(), static_cast<unsigned int>(Anim("run"))), walkTime);
}

TEST_F(PlayerBodyTest, TheRateFollowsTheEntitysSpeedWithinItsLimits) {
  // At 50 ms a frame the clip's own speed is 5 units a frame, so a move of 7.5 gives 7.5 / 5 =
  // 1.5.
  PlayLegs("run");  // 100 units a second
  Frame();
  EXPECT_EQ(ci_->legs.speedScale, 1.0f) << "the first frame measures nothing";
  struct Case {
    float unitsPerFrame;
    float scale;
  };
  // 50 ms frames: 4 times the speed gives 3 - 80 / 130; half the speed a half; none the least.
  const Case cases[] = {{20.0f, 3.0f - 80.0f / 130.0f}, {2.5f, 0.5f}, {0.0f, 0.1f}, {7.5f, 1.5f}};
  for (const Case &c : cases) {
    // The position adds up, since the speed is measured from the distance between two frames.
    es_.lerp.pos.trBase[0] += c.unitsPerFrame;
    Frame();
    EXPECT_NEAR(ci_->legs.speedScale, c.scale, 1e-4f) << c.unitsPerFrame;
    // The rate is checked in the tree as well as in the record, because the tree's copy is the one
    // that plays.
    const XAnimInfo *info = GetAnimInfo(static_cast<int>(XAnimGetInfoIndex(AnimTree(), static_cast<unsigned int>(Anim("run")))));
    EXPECT_NEAR(info->state.rate, c.scale, 1e-4f);
  }
  // Expects the rate of the last case above, 1.5, so the order of the cases matters.
  Frame(0);  // the same snapshot time measures nothing again
  EXPECT_NEAR(ci_->legs.speedScale, 1.5f, 1e-4f);
}

// Each frame's weight test keeps where the legs' and torso's animations sit in the tree, and the
// rate is written there without a second search unless an animation started in between. Two
// bodies given the same random frames, one through the kept places and one searching again every
// time, must end every frame with the same tree and record.
TEST_F(PlayerBodyTest, RatesWrittenWhereTheWeightTestFoundThemMatchSearchingAgainOverRandomFrames) {
  clientInfo_s *other = &level_bgs.clientinfo[3];
  other->infoValid = 1;
  strcpy(other->model, "body");
  // Copied so that the client number can't make the two bodies differ.
  other->clientNum = ci_->clientNum;
  other->pXAnimTree = Tree(level_bgs.animScript.tree);
  entityState_s otherEs;
  memset(&otherEs, 0, sizeof(otherEs));
  otherEs.number = 3;
  BG_UpdatePlayerDObj(-1, nullptr, &otherEs, other, 0);
  ASSERT_NE(Com_GetServerDObj(3), nullptr);
  const int legs[] = {0, Anim("stand"), Anim("crouch"), Anim("walk"), Anim("run"), Anim("strafe")};
  const int torsos[] = {0, Anim("shoot")};
  // A fixed seed, with plain remainders instead of a library distribution, gives the same frames
  // on every platform, so a failing frame number can be run again.
  std::mt19937 random(11);
  for (int frame = 0; frame < 400; ++frame) {
    if (random() % 3 == 0) es_.legsAnim = ((es_.legsAnim & ANIM_TOGGLEBIT) ^ ANIM_TOGGLEBIT) | legs[random() % 6];
    if (random() % 4 == 0) es_.torsoAnim = ((es_.torsoAnim & ANIM_TOGGLEBIT) ^ ANIM_TOGGLEBIT) | torsos[random() % 2];
    es_.lerp.eFlags = random() % 5 == 0 ? 0x4 : 0;
    es_.lerp.pos.trBase[0] += static_cast<float>(random() % 12);
    // About one frame in eight takes no time, which covers updates at an unchanged snapshot time.
    const int msec = random() % 8 == 0 ? 0 : 50;
    level_bgs.frametime = msec;
    // The clock moves once for both bodies. Calling Frame for each would advance it twice and
    // measure different speeds.
    level_bgs.time += msec;
    level_bgs.latestSnapshotTime = level_bgs.time;
    const float seconds = static_cast<float>(msec) * 0.001f;
    const int savedNumber = es_.number;
    for (int body = 0; body < 2; ++body) {
      DObj *obj = Com_GetServerDObj(body ? 3 : 2);
      DObjInitServerTime(obj, seconds);
      DObjUpdateServerInfo(obj, seconds, 0);
      // One switch serves both bodies, so it is set just before each update: on for the first
      // body, off for the second.
      BG_SetLerpInfoHints(body == 0);
      entityState_s es = es_;
      es.number = body ? 3 : savedNumber;
      BG_PlayerAnimation(-1, &es, body ? other : ci_);
    }
    // Put back before the assertions, since a failing ASSERT leaves the test at once and would
    // otherwise leave the switch off for later tests.
    BG_SetLerpInfoHints(true);
    for (unsigned int index = 0; index < level_bgs.animScript.tree->size; ++index) {
      const unsigned int a = XAnimGetInfoIndex(AnimTree(), index);
      const unsigned int b = XAnimGetInfoIndex(other->pXAnimTree, index);
      // Two trees may hold the same animation at different info indexes, so only its presence is
      // compared here. The states behind the indexes must then match exactly, without a tolerance.
      ASSERT_EQ(a != 0, b != 0) << "frame " << frame << " index " << index;
      if (!a) continue;
      const XAnimState &sa = GetAnimInfo(static_cast<int>(a))->state;
      const XAnimState &sb = GetAnimInfo(static_cast<int>(b))->state;
      ASSERT_EQ(sa.rate, sb.rate) << "frame " << frame << " index " << index;
      ASSERT_EQ(sa.weight, sb.weight) << "frame " << frame << " index " << index;
      ASSERT_EQ(sa.goalWeight, sb.goalWeight) << "frame " << frame << " index " << index;
      ASSERT_EQ(sa.time, sb.time) << "frame " << frame << " index " << index;
    }
    for (int k = 0; k < 2; ++k) {
      const lerpFrame_s &la = k ? ci_->torso : ci_->legs;
      const lerpFrame_s &lb = k ? other->torso : other->legs;
      ASSERT_EQ(la.animNumber, lb.animNumber) << "frame " << frame;
      ASSERT_EQ(la.speedScale, lb.speedScale) << "frame " << frame;
      ASSERT_EQ(la.blendMsec, lb.blendMsec) << "frame " << frame;
    }
  }
  Com_SafeServerDObjFree(3);
}

TEST_F(PlayerBodyTest, ADeathShowsItsEndAtOnceUnlessItArrivesWhileDying) {
  PlayLegs("run");
  Frame();
  Frame();
  PlayLegs("death");
  Frame();
  const unsigned int death = static_cast<unsigned int>(Anim("death"));
  EXPECT_FLOAT_EQ(XAnimGetTime(AnimTree(), death), 1.0f);
  EXPECT_FLOAT_EQ(XAnimGetWeight(AnimTree(), death), 1.0f);

  es_.lerp.eFlags = 0x80000;
  PlayLegs("stand");
  Frame();
  // A second of standing lets the first death fade out, so the checks below see a new start and
  // not what is left of the old one.
  for (int i = 0; i < 20; ++i) Frame();
  PlayLegs("death");
  Frame();
  EXPECT_LT(XAnimGetTime(AnimTree(), death), 0.5f);
  EXPECT_LT(XAnimGetWeight(AnimTree(), death), 1.0f) << "blending in";
}

TEST_F(PlayerBodyTest, ALoopingDeathOrAnIndexOutsideTheTableStopsTheMap) {
  EXPECT_EQ(DropError(Anim("death_loop")), "death animation 'death_loop' is looping");
  const int count = level_bgs.animScript.numAnimations;
  // The count is one past the last valid index. The toggle bit must be stripped before the range
  // check and the message, so both numbers in the text are the bare count.
  EXPECT_EQ(DropError(count | ANIM_TOGGLEBIT),
            "\x15" "Player animation index out of range (" + std::to_string(count) + "): " + std::to_string(count));
}

TEST_F(PlayerBodyTest, TheInstanceIsRebuiltForAnotherWeaponOrAChangedTorso) {
  DObj *first = Obj();
  BG_UpdatePlayerDObj(-1, first, &es_, ci_, 0);
  EXPECT_EQ(Obj(), first) << "nothing changed";
  es_.weapon = 3;
  BG_UpdatePlayerDObj(-1, Obj(), &es_, ci_, 0);
  EXPECT_EQ(ci_->iDObjWeapon, 3);
  es_.lerp.eFlags = EF_TURRET_STAND;
  BG_UpdatePlayerDObj(-1, Obj(), &es_, ci_, 0);
  EXPECT_EQ(ci_->iDObjWeapon, 0) << "no weapon on a turret";
  // Setting the index is change enough here, as the torso had none before. Frame only marks the
  // instance dirty; the rebuild waits for the next BG_UpdatePlayerDObj.
  es_.torsoAnim = Anim("shoot");
  Frame();
  EXPECT_EQ(ci_->dobjDirty, 1);
  BG_UpdatePlayerDObj(-1, Obj(), &es_, ci_, 0);
  EXPECT_EQ(ci_->dobjDirty, 0);
  // An invalid client loses its instance and gets no new one.
  ci_->infoValid = 0;
  BG_UpdatePlayerDObj(-1, Obj(), &es_, ci_, 0);
  EXPECT_EQ(Obj(), nullptr);
}

// A torso change marks the instance dirty; with the same models it is made again where it stands,
// and must then be the instance a free and a new make give: two bodies run the same random frames,
// one through the server's in-place remake, the other freed and made anew every time.
TEST_F(PlayerBodyTest, AnInstanceMadeAgainInPlaceIsTheOneFreedAndMadeAnewOverRandomFrames) {
  clientInfo_s *twin = &level_bgs.clientinfo[3];
  strcpy(twin->model, "body");
  twin->infoValid = 1;
  twin->pXAnimTree = Tree(level_bgs.animScript.tree);
  entityState_s twinEs = es_;
  twinEs.number = 3;
  BG_UpdatePlayerDObj(-1, nullptr, &twinEs, twin, 0);
  // Collects the bone map by animation index, 0 where the tree has no info, because info indexes
  // can't be compared between trees.
  const auto treeMaps = [](const XAnimTree *tree) {
    std::vector<unsigned int> maps;
    for (unsigned int a = 0; a < tree->animList->size; ++a) {
      const unsigned int info = XAnimGetInfoIndex(tree, a);
      maps.push_back(info ? g_xAnimInfo[info].boneMap : 0u);
    }
    return maps;
  };
  const char *torsos[] = {"shoot", "stand", "run"};
  const char *legs[] = {"stand", "walk", "run", "crouch"};
  // One server frame of both bodies, as the game runs it.
  const auto frameOfBoth = [&]() {
    level_bgs.frametime = 50;
    level_bgs.time += 50;
    level_bgs.latestSnapshotTime = level_bgs.time;
    const std::pair<entityState_s *, clientInfo_s *> bodies[2] = {{&es_, ci_}, {&twinEs, twin}};
    for (const auto &[es, ci] : bodies) {
      DObj *obj = Com_GetServerDObj(es->number);
      DObjInitServerTime(obj, 0.05f);
      DObjUpdateServerInfo(obj, 0.05f, 0);
      BG_PlayerAnimation(-1, es, ci);
    }
  };
  std::mt19937 rng(7);
  int inPlace = 0;
  for (int frame = 0; frame < 300; ++frame) {
    if (rng() % 3 == 0) es_.torsoAnim = ((es_.torsoAnim & ANIM_TOGGLEBIT) ^ ANIM_TOGGLEBIT) | Anim(torsos[rng() % 3]);
    if (rng() % 4 == 0) PlayLegs(legs[rng() % 4]);
    twinEs.torsoAnim = es_.torsoAnim;
    twinEs.legsAnim = es_.legsAnim;
    // Picks bits 1 to 6 at random; the result can be 0.
    const int hidden = static_cast<int>(rng() & 0x7e);
    Obj()->hiddenPartBits[0] = hidden;  // a script's hidden parts: a new make shows them again
    Com_GetServerDObj(3)->hiddenPartBits[0] = hidden;
    // The stamp starts at 1, so it is never 0: a remake that forgot to reset the skeleton would
    // differ from the twin's new one in the memcmp below.
    Obj()->skeleton.timeStamp = frame + 1;
    Com_GetServerDObj(3)->skeleton.timeStamp = frame + 1;
    frameOfBoth();
    ASSERT_EQ(ci_->dobjDirty, twin->dobjDirty);
    const DObj *before = Obj();
    // The callback is set for the first body's update alone. With it null, the twin goes through
    // free and create.
    level_bgs.RemakeDObj = G_RemakeServerDObj;
    BG_UpdatePlayerDObj(-1, Obj(), &es_, ci_, 0);
    level_bgs.RemakeDObj = nullptr;
    BG_UpdatePlayerDObj(-1, Com_GetServerDObj(3), &twinEs, twin, 0);
    // The address is also unchanged in frames that rebuild nothing, so the hidden bits must have
    // changed too. A remake while hidden is 0 is not counted, which makes this a low count.
    inPlace += twin->dobjDirty == 0 && Obj() == before && before->hiddenPartBits[0] != hidden;
    const DObj *a = Obj();
    const DObj *b = Com_GetServerDObj(3);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->modelCount, b->modelCount) << "frame " << frame;
    ASSERT_EQ(a->boneCount, b->boneCount);
    ASSERT_EQ(a->ignoreCollisionBits, b->ignoreCollisionBits);
    ASSERT_EQ(a->dupPartsString, b->dupPartsString);
    ASSERT_EQ(a->radius, b->radius);
    ASSERT_EQ(0, memcmp(a->hiddenPartBits, b->hiddenPartBits, sizeof(a->hiddenPartBits))) << "frame " << frame;
    ASSERT_EQ(0, memcmp(&a->skeleton, &b->skeleton, sizeof(a->skeleton))) << "frame " << frame;
    // The block holds the model pointers first, then one parent bone byte per model, hence pointer
    // size + 1 for each.
    ASSERT_EQ(0, memcmp(a->modelBlock, b->modelBlock, (sizeof(XModel *) + 1) * a->modelCount));  // models, parents
    ASSERT_EQ(treeMaps(AnimTree()), treeMaps(twin->pXAnimTree)) << "frame " << frame;
  }
  // Without this the comparison could pass with the in-place path never taken.
  EXPECT_GT(inPlace, 20) << "torso changes made the instance again in place";
}

// The in-place remake takes only what a new make would give the same model block: the same models
// in the same order on the same tree, the same collision flags, each attachment on a named bone
// that is found where it was. Anything else leaves the instance as it was.
TEST_F(PlayerBodyTest, AnInstanceIsMadeAgainInPlaceOnlyFromTheModelsThatMadeIt) {
  // Both models have the same bones, so the swap in "another attachment" can be refused only for
  // being a different model.
  XModel *head = Model("head", {{"face", -1}, {"jaw", 0}});
  XModel *other = Model("other", {{"face", -1}, {"jaw", 0}});
  const unsigned int neck = SL_GetString("neck", 0);
  const unsigned int spine = SL_GetString("back_mid", 0);
  const unsigned int none = SL_GetString("no_such_bone", 0);
  // Each entry is the model, the name of the bone it hangs on (0 for none) and whether its
  // collision is ignored.
  DObjModelEntry made[2] = {{g_body, 0, 0}, {head, static_cast<uint16_t>(neck), 1}};
  // Entity 2 still has the one-model instance from SetUp, which must go before the two-model one
  // takes its number.
  Com_SafeServerDObjFree(2);
  DObj *obj = Com_ServerDObjCreate(made, 2, AnimTree(), 2);
  ASSERT_EQ(obj->modelBlock[2 * sizeof(XModel *) + 1], 5) << "the head hangs on the neck";
  struct Case {
    const char *what;
    DObjModelEntry models[2];
    unsigned int count;
    bool otherTree;
    bool kept;
  } cases[] = {
      {"the same models", {made[0], made[1]}, 2, false, true},
      {"another tree", {made[0], made[1]}, 2, true, false},
      {"one model fewer", {made[0], made[1]}, 1, false, false},
      {"another attachment", {made[0], {other, static_cast<uint16_t>(neck), 1}}, 2, false, false},
      {"another body", {{head, 0, 0}, made[1]}, 2, false, false},
      {"collision no longer ignored", {made[0], {head, static_cast<uint16_t>(neck), 0}}, 2, false, false},
      {"the body's collision ignored", {{g_body, 0, 1}, made[1]}, 2, false, false},
      {"another bone", {made[0], {head, static_cast<uint16_t>(spine), 1}}, 2, false, false},
      {"a bone not found", {made[0], {head, static_cast<uint16_t>(none), 1}}, 2, false, false},
      {"melded without a bone", {made[0], {head, 0, 1}}, 2, false, false},
  };
  // Made from the same animation list, so it differs from the first tree by identity alone.
  XAnimTree *otherTree = Tree(level_bgs.animScript.tree);
  for (const Case &c : cases) {
    // A marker for both outcomes: a remake clears it, a refusal must leave it. Refused cases
    // change nothing, so each case starts from the same instance.
    obj->hiddenPartBits[0] = 0x10;
    const uint8_t *block = obj->modelBlock;
    const bool kept = DObjRemakeInPlace(c.models, c.count, c.otherTree ? otherTree : AnimTree(), obj);
    EXPECT_EQ(kept, c.kept) << c.what;
    EXPECT_EQ(obj->modelBlock, block) << c.what;
    EXPECT_EQ(obj->hiddenPartBits[0], c.kept ? 0 : 0x10) << c.what;
    EXPECT_EQ(obj->modelCount, 2) << c.what;
  }
  // A client's own instance only: another client's record or a corpse's never remakes in place.
  EXPECT_FALSE(G_RemakeServerDObj(made, 2, AnimTree(), 2, -1, &level_bgs.clientinfo[3]));
  EXPECT_TRUE(G_RemakeServerDObj(made, 2, AnimTree(), 2, -1, ci_));
  Com_SafeServerDObjFree(2);
  EXPECT_FALSE(G_RemakeServerDObj(made, 2, AnimTree(), 2, -1, ci_)) << "no instance to make again";
  // Gives back the references taken by SL_GetString above.
  for (unsigned int name : {neck, spine, none}) SL_RemoveRefToString(name);
}

TEST_F(PlayerBodyTest, OnATurretTheControllersDecayAtTheirRates) {
  es_.lerp.eFlags = EF_TURRET_STAND;
  for (auto &bone : ci_->controlAngles)
    for (float &a : bone) a = 10.0f;
  ci_->rootAngles[YAW] = -10.0f;
  ci_->controlOrigin[0] = 5.0f;
  // A step of 10 takes 3.6 off each angle and 1 off the origin, towards 0 from either side: 10
  // becomes 6.4 and -10 becomes -6.4.
  BG_Player_DoControllersSetup(&es_, ci_, 10);
  for (const auto &bone : ci_->controlAngles)
    for (float a : bone) EXPECT_FLOAT_EQ(a, 6.4f);
  EXPECT_FLOAT_EQ(ci_->rootAngles[YAW], -6.4f);
  EXPECT_NEAR(ci_->controlOrigin[0], 4.0f, 0.01f);
  // This step would take off 36, far more than the 6.4 left; the values must stop at 0 and not
  // swing past it.
  BG_Player_DoControllersSetup(&es_, ci_, 100);
  for (const auto &bone : ci_->controlAngles)
    for (float a : bone) EXPECT_EQ(a, 0.0f);
  EXPECT_EQ(ci_->controlOrigin[0], 0.0f);
}

TEST_F(PlayerBodyTest, LeanAndAimTurnTheSpineAndTheControllersPoseTheSkeleton) {
  ci_->leanf = 0.5f;
  ci_->viewAngles[PITCH] = 20.0f;
  ci_->torso.pitch = 10.0f;
  // The step is large enough for the controllers to reach their targets in one call, so the checks
  // compare end values.
  BG_Player_DoControllersSetup(&es_, ci_, 10000);
  const float lean = GetLeanFraction(0.5f);
  // The lean's 50 degrees are split: 0.075 goes to the root here and 0.925 to the torso below.
  EXPECT_FLOAT_EQ(ci_->rootAngles[ROLL], 0.075f * 50.0f * lean);
  EXPECT_NEAR(ci_->controlOrigin[1], -lean * player_lean_shift_right->current.value, 1e-3f);
  const float torsoRoll = 50.0f * lean * 0.925f * player_lean_rotate_right->current.value;
  EXPECT_FLOAT_EQ(ci_->controlAngles[2][ROLL], -0.6f * torsoRoll) << "back_up";
  EXPECT_FLOAT_EQ(ci_->controlAngles[0][PITCH], 0.2f * 10.0f) << "back_low";
  // 0.7 x (20 - 10) = 7. The spine bends with the torso's pitch, and the head adds a share of what
  // the view has beyond it.
  EXPECT_FLOAT_EQ(ci_->controlAngles[4][PITCH], 0.7f * 10.0f) << "head: the view's pitch beyond the torso's";

  DObj *obj = Obj();
  unsigned char tags[NUM_CONTROL_BONES];
  for (int b = 0; b < NUM_CONTROL_BONES; ++b) {
    tags[b] = 254;
    ASSERT_TRUE(DObjGetBoneIndex(obj, Name(bg_controlBoneNames[b]), &tags[b])) << bg_controlBoneNames[b];
  }
  std::vector<DObjAnimMat> mats(DOBJ_MAX_BONES);
  DObjSkelExists(obj, 77);
  DObjCreateSkel(obj, mats.data(), 77);
  // All 128 bits set, so no bone is left out by the part mask.
  int all[4] = {-1, -1, -1, -1};
  const controller_info_t info = {ci_->controlAngles, ci_->rootAngles, ci_->controlOrigin, tags};
  BG_Player_DoControllers(&info, obj, all);
  for (unsigned char bone : tags) EXPECT_TRUE(DObjBitIsSet(obj->skeleton.controlBits, bone)) << int(bone);
  EXPECT_TRUE(DObjBitIsSet(obj->skeleton.localSetBits, 0)) << "the root bone";
  // Bone 0 has no parent, so the sideways shift of the lean shows up unchanged in its translation.
  EXPECT_FLOAT_EQ(mats[0].trans[1], ci_->controlOrigin[1]);
}

}  // namespace
