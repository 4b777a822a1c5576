// Choosing and playing the script's animations: the slots' timers, toggle bits and continue rule,
// BOTH and TORSO-only commands, the first matching item, the command a client's number picks, the
// dead player, the condition values from the player state, the command's sound, and turning on the
// spot.
#include "tests/bg/player_anim_fixture.h"

namespace {

// The tests depend on how these items are laid out. CROUCHING stands before default under IDLE,
// since the first item that matches wins and default matches anyone. RUN has two commands so that
// the client's number has something to choose between, WALK has only a TORSO command, and RELOAD
// has no default, so it can fail to match.
constexpr const char *kScript =
    "animations\nstate COMBAT\n{\n"
    "\tIDLE\n\t{\n\t\tCROUCHING\n\t\t{\n\t\t\tLEGS crouch\n\t\t}\n\t\tdefault\n\t\t{\n\t\t\tLEGS stand\n\t\t}\n\t}\n"
    "\tRUN\n\t{\n\t\tdefault\n\t\t{\n\t\t\tLEGS run\n\t\t\tLEGS strafe\n\t\t}\n\t}\n"
    "\tWALK\n\t{\n\t\tdefault\n\t\t{\n\t\t\tTORSO shoot\n\t\t}\n\t}\n"
    "\tTURNRIGHT\n\t{\n\t\tdefault\n\t\t{\n\t\t\tLEGS climb\n\t\t}\n\t}\n"
    "\tTURNLEFT\n\t{\n\t\tdefault\n\t\t{\n\t\t\tLEGS death_loop\n\t\t}\n\t}\n"
    "}\nevents\n"
    "FIREWEAPON\n{\n\tdefault\n\t{\n\t\tTORSO shoot sound fire_snd\n\t}\n}\n"
    "DEATH\n{\n\tdefault\n\t{\n\t\tBOTH death\n\t}\n}\n"
    "RELOAD\n{\n\tPLAYERANIMTYPE pistol\n\t{\n\t\tTORSO reload\n\t}\n}\n"
    "LAND\n{\n\tdefault\n\t{\n\t\tLEGS prone duration 700\n\t\tLEGS prone duration 700\n\t}\n}\n";

// Kept at namespace scope because the hooks set in SetUp are lambdas without a capture and could
// not reach a member of the fixture.
std::vector<std::pair<int, std::string>> g_sounds;

class PlayerAnimSelectTest : public PlayerAnimTest {
 protected:
  void SetUp() override {
    PlayerAnimTest::SetUp();
    g_sounds.clear();
    // The address of g_sounds serves only as a non-null handle meaning that the alias exists. It
    // is no alias list, so nothing may read through it. Both hooks are set before Load, whose
    // script names a sound.
    level_bgs.animScript.soundAlias = [](const char *) { return reinterpret_cast<snd_alias_list_t *>(&g_sounds); };
    level_bgs.animScript.playSoundAlias = [](int client, const char *name) { g_sounds.emplace_back(client, name); };
    ASSERT_EQ(Load(kScript), "");
    memset(&ps_, 0, sizeof(ps_));
    // Conditions are kept per client, so tests that read clientinfo[3] or set conditions for
    // client 3 rely on this number.
    ps_.clientNum = 3;
  }
  playerState_s ps_;
};

TEST_F(PlayerAnimSelectTest, ASlotTakesANewAnimationOnlyWhenItsTimerRunsOutOrByForce) {
  const int run = Anim("run");
  ps_.legsTimer = 60;
  // The last argument is the force flag. With 60 still on the timer and no force, the call returns
  // -1 and leaves the slot as it was.
  EXPECT_EQ(BG_PlayAnim(&ps_, run, ANIM_BP_LEGS, 0, 1, 0, 0), -1);
  EXPECT_EQ(ps_.legsAnim, 0);
  // A duration argument of 0 means the animation's own length plus 50. The forced call below
  // returns that sum and stores it as both timer and length.
  const int duration = Entry("run").duration + 50;
  EXPECT_EQ(BG_PlayAnim(&ps_, run, ANIM_BP_LEGS, 0, 1, 0, 1), duration);
  EXPECT_EQ(ps_.legsAnim, run | ANIM_TOGGLEBIT);
  EXPECT_EQ(ps_.legsTimer, duration);
  EXPECT_EQ(ps_.legsAnimLength, duration);
  // A restart of the same animation flips the toggle bit back, so that it shows.
  EXPECT_EQ(BG_PlayAnim(&ps_, run, ANIM_BP_LEGS, 300, 0, 0, 1), 300);
  EXPECT_EQ(ps_.legsAnim, run);
  EXPECT_EQ(ps_.legsTimer, duration) << "no timer asked for";
  EXPECT_EQ(ps_.legsAnimLength, 300);
  EXPECT_EQ(ps_.torsoAnim, 0) << "a legs animation leaves the torso";
}

TEST_F(PlayerAnimSelectTest, ContinuingTheSameAnimationRefreshesOnlyALoopsTimer) {
  const int stand = Anim("stand");
  ps_.legsAnim = stand | ANIM_TOGGLEBIT;
  // The sixth argument asks to continue. The slot holds stand with the toggle bit and the call
  // passes it without, so the comparison must ignore that bit. The loop's timer goes to 400, but
  // -1 is returned because nothing started.
  EXPECT_EQ(BG_PlayAnim(&ps_, stand, ANIM_BP_LEGS, 400, 1, 1, 0), -1);
  EXPECT_EQ(ps_.legsAnim, stand | ANIM_TOGGLEBIT);
  EXPECT_EQ(ps_.legsTimer, 400);
  EXPECT_EQ(ps_.legsAnimLength, 0) << "nothing started";
  const int death = Anim("death");
  ps_.legsAnim = death;
  // With the timer at 0 a running timer can't be what refuses the call, so the -1 below comes from
  // the continue rule alone.
  ps_.legsTimer = 0;
  EXPECT_EQ(BG_PlayAnim(&ps_, death, ANIM_BP_LEGS, 400, 1, 1, 0), -1);
  EXPECT_EQ(ps_.legsAnim, death);
  EXPECT_EQ(ps_.legsTimer, 0);
}

TEST_F(PlayerAnimSelectTest, BothPlaysOnTheLegsAndClearsTheTorsoWhileATorsoCommandStartsNoLegs) {
  ps_.torsoAnim = Anim("shoot");
  const int played = BG_AnimScriptEvent(&ps_, ANIM_ET_DEATH, 0, 1);
  EXPECT_EQ(played, Entry("death").duration + 50);
  EXPECT_EQ(ps_.legsAnim, Anim("death") | ANIM_TOGGLEBIT);
  EXPECT_EQ(ps_.torsoAnim, ANIM_TOGGLEBIT) << "index 0 with the toggle flipped";
  EXPECT_EQ(ps_.torsoTimer, played);

  // Clearing the state also sets clientNum to 0, which is why the sound further down is reported
  // for client 0 and not 3.
  memset(&ps_, 0, sizeof(ps_));
  // The return value speaks for the legs only. A torso start gives the same -1 as an event without
  // a match, so the slots have to be checked as well.
  EXPECT_EQ(BG_AnimScriptEvent(&ps_, ANIM_ET_FIREWEAPON, 0, 0), -1);
  EXPECT_EQ(ps_.torsoAnim, Anim("shoot") | ANIM_TOGGLEBIT) << "the torso started all the same";
  EXPECT_EQ(ps_.legsAnim, 0);
  ASSERT_EQ(g_sounds.size(), 1u);
  EXPECT_EQ(g_sounds[0], std::make_pair(0, std::string("fire_snd")));
  // The three results differ: 1 means legs were started, 0 that an item matched but started no
  // legs, and -1 that no item was found or the player is dead.
  EXPECT_EQ(BG_AnimScriptAnimation(&ps_, 0, ANIM_MT_WALK, 1), 0) << "a matching item that starts no legs";
}

TEST_F(PlayerAnimSelectTest, TheFirstMatchingItemPlaysTheCommandOfTheClientsNumber) {
  EXPECT_EQ(BG_AnimScriptAnimation(&ps_, 0, ANIM_MT_IDLE, 0), 1);
  EXPECT_EQ(ps_.legsAnim & ~ANIM_TOGGLEBIT, Anim("stand")) << "default matches any client";
  EXPECT_EQ(ps_.legsTimer, 0) << "move animations set no timer";
  // The move type is stored as a bit and not as a number, so the expected value is 1 shifted by
  // ANIM_MT_IDLE.
  EXPECT_EQ(level_bgs.clientinfo[3].clientConditions[ANIM_COND_MOVETYPE][0], 1u << ANIM_MT_IDLE);
  BG_SetConditionValue(3, ANIM_COND_CROUCHING, 1, 0);
  EXPECT_EQ(BG_AnimScriptAnimation(&ps_, 0, ANIM_MT_IDLE, 0), 1);
  EXPECT_EQ(ps_.legsAnim & ~ANIM_TOGGLEBIT, Anim("crouch"));
  const int before = ps_.legsAnim;
  EXPECT_EQ(BG_AnimScriptAnimation(&ps_, 0, ANIM_MT_IDLE, 0), 0) << "the same loop only goes on";
  EXPECT_EQ(ps_.legsAnim, before);

  // The client's number modulo the count of commands picks one: 4 % 2 = 0 gives run, 5 and 7 give
  // 1, strafe. Client 5 comes twice to show that the pick is stable and not random.
  for (int client : {4, 5, 5, 7}) {
    ps_.clientNum = client;
    ps_.legsAnim = 0;
    BG_AnimScriptAnimation(&ps_, 0, ANIM_MT_RUN, 1);
    EXPECT_EQ(ps_.legsAnim & ~ANIM_TOGGLEBIT, Anim(client % 2 ? "strafe" : "run")) << client;
  }
  EXPECT_EQ(BG_AnimScriptAnimation(&ps_, 0, ANIM_MT_SPRINT, 1), -1) << "a move type without items";
  EXPECT_EQ(BG_AnimScriptEvent(&ps_, ANIM_ET_RELOAD, 0, 1), -1) << "no item matches";
  // The loop above left ps_.clientNum at 7, so the condition has to be set for client 7 to make
  // the RELOAD item match.
  BG_SetConditionBit(7, ANIM_COND_PLAYERANIMTYPE, 2);
  EXPECT_EQ(BG_AnimScriptEvent(&ps_, ANIM_ET_RELOAD, 0, 1), -1) << "a torso animation";
  EXPECT_EQ(ps_.torsoAnim & ~ANIM_TOGGLEBIT, Anim("reload"));
  // Both LAND commands are the same, so the pick by client number can't change the result: 700
  // from the script plus 50 is 750.
  EXPECT_EQ(BG_AnimScriptEvent(&ps_, ANIM_ET_LAND, 0, 1), 750) << "a duration option";
  EXPECT_EQ(ps_.legsTimer, 750);
}

TEST_F(PlayerAnimSelectTest, ADeadPlayerGetsOnlyItsDeath) {
  ps_.pm_type = PM_DEAD;
  EXPECT_EQ(BG_AnimScriptAnimation(&ps_, 0, ANIM_MT_IDLE, 1), -1);
  EXPECT_EQ(BG_AnimScriptEvent(&ps_, ANIM_ET_FIREWEAPON, 0, 1), -1);
  EXPECT_EQ(ps_.torsoAnim, 0);
  EXPECT_GT(BG_AnimScriptEvent(&ps_, ANIM_ET_DEATH, 0, 1), 0);
  EXPECT_EQ(ps_.legsAnim & ~ANIM_TOGGLEBIT, Anim("death"));
  ps_.pm_type = PM_LASTSTAND;
  EXPECT_EQ(BG_AnimScriptAnimation(&ps_, 0, ANIM_MT_IDLE, 1), 1) << "last stand is alive";
}

TEST_F(PlayerAnimSelectTest, MovementStepsSetTheConditionsOfThePlayerState) {
  pmove_t pm{};
  pm.ps = &ps_;
  ps_.eFlags = 0x40000 | EF_TURRET_STAND;
  ps_.viewangles[PITCH] = 10.0f;
  ps_.pm_type = PM_LASTSTAND;
  pm.cmd.buttons = BUTTON_ATTACK;
  BG_AnimUpdatePlayerStateConditions(&pm);
  // A reference, so the checks after the second update read the new values. The second pass turns
  // every input round, which shows that the update clears conditions as well as setting them.
  const auto &c = level_bgs.clientinfo[3].clientConditions;
  for (int condition : {ANIM_COND_WEAPON_POSITION, ANIM_COND_MOUNTED, ANIM_COND_UNDERHAND, ANIM_COND_FIRING, ANIM_COND_PERK})
    EXPECT_EQ(c[condition][0], 1u) << condition;
  ps_.eFlags = 0;
  ps_.viewangles[PITCH] = -10.0f;
  ps_.pm_type = PM_NORMAL;
  pm.cmd.buttons = 0;
  BG_AnimUpdatePlayerStateConditions(&pm);
  for (int condition : {ANIM_COND_WEAPON_POSITION, ANIM_COND_MOUNTED, ANIM_COND_UNDERHAND, ANIM_COND_FIRING, ANIM_COND_PERK})
    EXPECT_EQ(c[condition][0], 0u) << condition;
}

// A player standing still whose legs swing towards the torso's yaw turns right or left; the legs'
// yaw takes the torso's, and the turn's end time is kept until it has passed.
TEST_F(PlayerAnimSelectTest, StandingStillTurnsWhenTheLegsSwingTowardsTheTorso) {
  BG_RegisterCvars();
  constexpr int kLength = -1;  // the end time the started turn gives
  struct Case {
    bool turnAnims;
    int swinging;
    float legsYaw;  // the torso's is 0
    const char *anim;
    int turnType;
    // The value -1 means different things in these two fields. In endBefore it is a turn that
    // ended 1 ms ago, 999 at time 1000. In endAfter it is kLength, the end worked out from the
    // animation just started.
    int endBefore, endAfter;  // ms from now, 0 for none
    float legsYawAfter;
  } cases[] = {
      {true, 1, 30.0f, "climb", 14, 0, kLength, 0.0f},
      {true, 1, -30.0f, "death_loop", 15, 0, kLength, 0.0f},
      {true, 1, 30.0f, "climb", 14, 200, 200, 0.0f},  // a turn under way keeps its end
      {true, 0, 30.0f, "stand", 0, -1, 0, 0.0f},      // no swing: no turn, a passed end is cleared
      {true, 0, 30.0f, "stand", 0, 0, 0, 0.0f},
      {false, 1, 30.0f, "stand", 0, 0, 0, 30.0f},     // turn animations off
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.turnAnims << " " << c.swinging << " " << c.legsYaw << " " << c.endBefore);
    memset(&ps_, 0, sizeof(ps_));
    ps_.clientNum = 3;
    ps_.viewHeightTarget = 60;
    ps_.groundEntityNum = ENTITYNUM_WORLD;
    Cvar_SetBool(player_turnAnims, c.turnAnims);
    level_bgs.time = 1000;
    clientInfo_s &ci = level_bgs.clientinfo[3];
    // Legs at 30 over a torso at 0 turn right, which the script plays as climb. At -30 they turn
    // left, played as death_loop.
    ci.legs.yaw = c.legsYaw;
    ci.legs.yawSwinging = c.swinging;
    ci.torso.yaw = 0.0f;
    ci.turnAnimType = 0;
    // Zero stands for no turn and must stay 0; adding it to the time would give an end of 1000
    // instead.
    ci.turnAnimEndTime = c.endBefore ? level_bgs.time + c.endBefore : 0;
    pmove_t pm{};
    pm.ps = &ps_;
    pml_t pml{};
    PM_Footsteps(&pm, &pml);
    EXPECT_EQ(ps_.legsAnim & ~ANIM_TOGGLEBIT, Anim(c.anim));
    EXPECT_EQ(ci.turnAnimType, c.turnType);
    const int end = c.endAfter == kLength ? level_bgs.time + ps_.legsAnimLength
                    : c.endAfter         ? level_bgs.time + c.endAfter
                                         : 0;
    EXPECT_EQ(ci.turnAnimEndTime, end);
    EXPECT_FLOAT_EQ(ci.legs.yaw, c.legsYawAfter);
  }
  // The cvar is global and outlives this test, so it is switched off again for those that follow.
  Cvar_SetBool(player_turnAnims, false);
}

}  // namespace
