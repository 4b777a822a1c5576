// Player movement on the movement test map: command sequences and the player states they must
// give, worked out from the movement rules by hand (speeds are whole numbers after every step).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "bg/bg_weapondef.h"
#include "support/pmove_map.h"

namespace {

using pmove_map::Player;

// Traces stop an eighth of a unit short of a surface, so a player on flat ground rests up to
// 0.25 + 0.125 above it; the test gives the middle of that.
constexpr float kRest = 0.125f;

class PmoveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pmove_map::Reload();
    cm_fuzz::QuietStdout(false);
  }
  void SetUp() override {
    Cvar_SetFloat(jump_height, 39.0f);
  }
};

// Settles a player onto the ground with one empty command.
Player Standing(float x, float y, float yaw = 0.0f) {
  Player p(x, y, 0.0f, yaw);
  p.Command(8, 0, 0);
  return p;
}

TEST_F(PmoveTest, TimeIsCutIntoStepsOfAtMost66Ms) {
  struct Case {
    int ahead, firstStepEnd;
  };
  // A jump starts in the first step and notes that step's end time; at most one second is run.
  for (const Case &c : {Case{130, 1066}, Case{67, 1066}, Case{66, 1066}, Case{10, 1010}, Case{1500, 1566}}) {
    Player p = Standing(-100, 0);
    p.ps.commandTime = 1000;
    p.pm.cmd.serverTime = 1000 + c.ahead;
    p.pm.cmd.buttons = BUTTON_JUMP;
    p.pm.previousCmd.buttons = 0;
    Pmove(&p.pm);
    EXPECT_EQ(p.ps.commandTime, 1000 + c.ahead) << c.ahead;
    EXPECT_EQ(p.pm.cmd.serverTime, 1000 + c.ahead);
    EXPECT_EQ(p.pm.previousCmd.serverTime, 1000 + c.ahead);
    EXPECT_EQ(p.ps.jumpTime, c.firstStepEnd) << c.ahead;
  }
  // Falling from -100: every 66 ms step adds 52.8 and rounds, so 53 a step; the last 10 ms add 8.
  Player fall(0, 0, 2000.0f);
  fall.ps.velocity[2] = -100.0f;
  fall.pm.cmd.serverTime = 2500;
  Pmove(&fall.pm);
  EXPECT_EQ(fall.ps.velocity[2], -100.0f - 15 * 53.0f - 8.0f);
}

// A trace a dead player's command asks again is answered from the ones it made: players all over
// the map (dead ones lying still or falling; some starting inside a body, whose traces are asked
// again without player bodies), under random commands, end every command exactly as with every
// trace made afresh, and so do living players when every player's traces are kept (crouching and
// lying down under the low ceilings, where only the box tells two traces apart); a world that
// changes between two commands is met by the second.
TEST_F(PmoveTest, TracesAskedAgainInACommandGiveTheAnswersOfFreshOnes) {
  gentity_s *body = &pmove_map::g_ents[90];
  const float bodyAt[3] = {-200, 700, 0}, bodyMins[3] = {-15, -15, 0}, bodyMaxs[3] = {15, 15, 70};
  for (int i = 0; i < 3; ++i) {
    body->r.worldOrigin[i] = bodyAt[i];
    body->r.mins[i] = bodyMins[i];
    body->r.maxs[i] = bodyMaxs[i];
  }
  body->r.contents = CONTENTS_PLAYER_BODY;
  SV_LinkEntity(body);
  std::mt19937 random(9);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  const unsigned answeredBefore = PM_KeptTraceAnswers();
  // Open floor, inside the body, under the two low ceilings (where the stances' boxes decide), on
  // the steps and at the ledges.
  const float spots[6][2] = {{0, 0}, {bodyAt[0], bodyAt[1]}, {-200, -925}, {-200, -725}, {250, -450}, {-110, 700}};
  for (int n = 0; n < 180; ++n) {
    const float *spot = spots[(n / 2) % 6];
    const float spread = n % 24 == 0 ? 900.0f : 12.0f;
    Player p(spot[0] + spread * unit(random), spot[1] + spread * unit(random), 20.0f * std::fabs(unit(random)),
             180.0f * unit(random));
    if (n % 2 == 1) {
      p.ps.pm_type = PM_DEAD;
      p.pm.traceMask = MASK_PLAYER_DEAD;
    }
    for (int c = 0; c < 30; ++c) {
      const bool still = p.ps.pm_type == PM_DEAD || c % 4 == 0;
      const int forward = still ? 0 : static_cast<int>(127.0f * unit(random));
      const int right = still ? 0 : static_cast<int>(127.0f * unit(random));
      constexpr int kProne = 0x100, kCrouch = 0x200;
      const int stance = (c / 5) % 3 == 0 ? 0 : (c / 5) % 3 == 1 ? kCrouch : kProne;
      const int buttons = still ? 0 : (c % 7 == 0 ? BUTTON_JUMP : 0) | stance;
      Player fresh = p;
      fresh.pm.ps = &fresh.ps;
      PM_SetTraceKeeping((n / 12) % 2 == 0 ? PM_TraceKeeping::All : PM_TraceKeeping::Dead);
      p.Command(8 + c % 3 * 30, forward, right, buttons);
      PM_SetTraceKeeping(PM_TraceKeeping::None);
      fresh.Command(8 + c % 3 * 30, forward, right, buttons);
      PM_SetTraceKeeping(PM_TraceKeeping::Dead);
      ASSERT_EQ(memcmp(&p.ps, &fresh.ps, sizeof(p.ps)), 0) << "player " << n << " command " << c;
      fresh.pm.ps = p.pm.ps;
      ASSERT_EQ(memcmp(&p.pm, &fresh.pm, sizeof(p.pm)), 0) << "player " << n << " command " << c;
    }
  }
  EXPECT_GT(PM_KeptTraceAnswers() - answeredBefore, 500u);
  // Lying still where a box comes to stand on him between two commands: the second meets it.
  Player lying = Standing(-200, 0);
  lying.ps.pm_type = PM_DEAD;
  lying.pm.traceMask = MASK_PLAYER_DEAD;
  lying.Command(50, 0, 0);
  const float lyingAt[3] = {lying.ps.origin[0], lying.ps.origin[1], lying.ps.origin[2]};
  lying.Command(50, 0, 0);
  EXPECT_EQ(memcmp(lyingAt, lying.ps.origin, sizeof(lyingAt)), 0);
  Player fresh = lying;
  fresh.pm.ps = &fresh.ps;
  Player boxless = lying;
  boxless.pm.ps = &boxless.ps;
  boxless.Command(50, 0, 0);
  SV_UnlinkEntity(body);
  gentity_s *box = &pmove_map::g_ents[100];
  for (int i = 0; i < 3; ++i) {
    box->r.worldOrigin[i] = lyingAt[i];
    box->r.mins[i] = -20.0f;
    box->r.maxs[i] = 20.0f;
  }
  box->r.contents = 0x1;  // solid
  SV_LinkEntity(box);
  lying.Command(50, 0, 0);
  PM_SetTraceKeeping(PM_TraceKeeping::None);
  fresh.Command(50, 0, 0);
  PM_SetTraceKeeping(PM_TraceKeeping::Dead);
  EXPECT_EQ(memcmp(&lying.ps, &fresh.ps, sizeof(lying.ps)), 0);
  EXPECT_NE(memcmp(&lying.ps, &boxless.ps, sizeof(lying.ps)), 0) << "the command before's answers";
  SV_UnlinkEntity(box);
}

TEST_F(PmoveTest, PastAndPresentCommandsChangeNothing) {
  Player p = Standing(0, 0);
  p.pm.touchCount = 5;
  const playerState_s before = p.ps;
  p.pm.cmd.serverTime = p.ps.commandTime - 1;
  p.pm.cmd.forwardmove = 127;
  Pmove(&p.pm);
  EXPECT_EQ(memcmp(&before, &p.ps, sizeof(before)), 0);
  EXPECT_EQ(p.pm.touchCount, 5);
  p.pm.cmd.serverTime = p.ps.commandTime;
  Pmove(&p.pm);
  EXPECT_EQ(memcmp(&before, &p.ps, sizeof(before)), 0);
  EXPECT_EQ(p.pm.touchCount, 0);
}

TEST_F(PmoveTest, AServerOptionFollowsItsCvarMadeAndChangedAfterItWasAsked) {
  // Asked while no cvar has the name, and while an operator's text waits for the registration:
  // off. Then registered and changed: each answer is the cvar's value of the moment, however
  // often the option was asked before.
  static const char *const kOption = "pm_test_option";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(PM_ServerOption(kOption), 0);
  Cvar_SetLatched(kOption, "1");
  EXPECT_EQ(PM_ServerOption(kOption), 0);
  Cvar_RegisterInt(kOption, 2, 0, 2, 0, "");
  EXPECT_EQ(PM_ServerOption(kOption), 1);
  Cvar_Set(kOption, "0");
  EXPECT_EQ(PM_ServerOption(kOption), 0);
  Cvar_Set(kOption, "2");
  EXPECT_EQ(PM_ServerOption(kOption), 2);
}

TEST_F(PmoveTest, ManyServerOptionsAskedInTurnEachGiveTheirOwnCvar) {
  // More names than the look-ups keep, asked in a shuffled order again and again: names whose
  // addresses pick the same entry never answer for each other.
  static char names[20][24];
  for (int i = 0; i < 20; ++i) {
    snprintf(names[i], sizeof(names[i]), "pm_test_many_%d", i);
    if (i % 3) Cvar_RegisterInt(names[i], i, 0, 100, 0, "");
  }
  unsigned int seed = 99;
  for (int round = 0; round < 400; ++round) {
    seed = seed * 1103515245u + 12345u;
    const int i = static_cast<int>((seed >> 16) % 20);
    EXPECT_EQ(PM_ServerOption(names[i]), i % 3 ? i : 0) << names[i];
  }
}

TEST_F(PmoveTest, MovementsOwnOptionsFollowTheirCvarsAtEveryChange) {
  // The values movement keeps between changes answer as the look-up by name does, for each
  // option: before the server registers them, after, and after each set of it or of another
  // cvar; the server's defaults are back at the end.
  struct Option {
    PM_MoveOption option;
    const char *name;
    const char *values[2];  // set in turn; the second is the server's default
  };
  static const Option kOptions[] = {{PMO_EASY_BOUNCE, "easy_bounce", {"1", "0"}},
                                    {PMO_OMNI_MOVEMENT, "omni_movement", {"1", "0"}},
                                    {PMO_ELEVATORS, "bg_elevators", {"2", "1"}},
                                    {PMO_DISABLE_LANDING_SLOWDOWN, "bg_disableLandingSlowdown", {"1", "0"}},
                                    {PMO_DOUBLE_BOUNCE, "double_bounce", {"1", "0"}},
                                    {PMO_AUTO_BHOP, "auto_bhop", {"1", "0"}}};
  auto expectAll = [](const char *when) {
    for (const Option &o : kOptions) EXPECT_EQ(PM_MoveOptionValue(o.option), PM_ServerOption(o.name)) << o.name << when;
  };
  expectAll(" before the registration");
  // Registered as the server registers them.
  for (const Option &o : kOptions) {
    if (o.option == PMO_ELEVATORS) {
      Cvar_RegisterInt(o.name, 1, 1, 2, 0, "");
    } else {
      Cvar_RegisterBool(o.name, qfalse, 0, "");
    }
  }
  expectAll(" after the registration");
  for (const Option &o : kOptions) {
    Cvar_Set(o.name, o.values[0]);
    EXPECT_EQ(PM_MoveOptionValue(o.option), atoi(o.values[0])) << o.name;
    expectAll(" after a set");
  }
  Cvar_RegisterInt("pm_test_other", 0, 0, 2, 0, "");
  Cvar_Set("pm_test_other", "1");
  expectAll(" after another cvar changed");
  for (const Option &o : kOptions) {
    Cvar_Set(o.name, o.values[1]);
    EXPECT_EQ(PM_MoveOptionValue(o.option), atoi(o.values[1])) << o.name;
  }
  expectAll(" after the defaults came back");
}

TEST_F(PmoveTest, WalkingReachesTheSpeedOfItsMoves) {
  struct Case {
    int forward, right;
    float speed;
  };
  // Full forward runs at g_speed; backward at 0.7 of it, a strafe at 0.8, forward and right at
  // full speed again.
  for (const Case &c : {Case{127, 0, 190.0f}, Case{-127, 0, 133.0f}, Case{0, 127, 152.0f}, Case{127, 127, 190.0f}}) {
    Player p = Standing(-100, 0);
    p.Command(8, c.forward, c.right);
    if (c.forward == 127 && !c.right) {
      // From rest: acceleration 9 x 0.008 x 190 = 13.68, rounded to 14.
      EXPECT_EQ(p.ps.velocity[0], 14.0f);
      EXPECT_EQ(p.ps.velocity[1], 0.0f);
      EXPECT_NEAR(p.ps.origin[0], -100.0f + 13.68f * 0.008f, 1e-4f);
    }
    for (int i = 0; i < 124; ++i) p.Command(8, c.forward, c.right);
    const float speed = std::sqrt(p.ps.velocity[0] * p.ps.velocity[0] + p.ps.velocity[1] * p.ps.velocity[1]);
    EXPECT_NEAR(speed, c.speed, 1.0f) << c.forward << " " << c.right;
    EXPECT_EQ(p.ps.velocity[2], 0.0f);
    EXPECT_EQ(p.ps.groundEntityNum, ENTITYNUM_WORLD);
    EXPECT_NEAR(p.ps.origin[2], kRest, 0.25f);
  }
  Player p = Standing(-100, 0);
  for (int i = 0; i < 125; ++i) p.Command(8, 127, 0);
  EXPECT_EQ(p.ps.velocity[0], 190.0f);
  // A shell shock whose parameters slow movement walks at 0.4 of the speed; one that does not, or
  // no shock, at the whole speed.
  shellshock_parms_t *parms = BG_GetShellshockParms(3);
  const shellshock_parms_t saved = *parms;
  for (const bool slows : {true, false}) {
    parms->movement.affect = slows;
    Player shocked = Standing(-100, 0);
    shocked.ps.pm_flags |= PMF_SHELLSHOCKED;
    shocked.ps.shellshockIndex = 3;
    for (int i = 0; i < 125; ++i) shocked.Command(8, 127, 0);
    EXPECT_NEAR(shocked.ps.velocity[0], slows ? 76.0f : 190.0f, 1.0f) << slows;
  }
  *parms = saved;
}

TEST_F(PmoveTest, FrictionStopsAPlayer) {
  Player p = Standing(-100, 0);
  p.ps.velocity[0] = 190.0f;
  // 190 - 190 x 5.5 x 0.008 = 181.64 -> 182.
  p.Command(8, 0, 0);
  EXPECT_EQ(p.ps.velocity[0], 182.0f);
  float last = p.ps.velocity[0];
  int steps = 1;
  while (p.ps.velocity[0] != 0.0f && steps < 200) {
    p.Command(8, 0, 0);
    EXPECT_LT(p.ps.velocity[0], last);
    last = p.ps.velocity[0];
    ++steps;
  }
  EXPECT_LT(steps, 125);
  // Below stop speed the drop is 100 x 5.5 x 0.008 = 4.4 a step: at least 100 / 4.4 steps of it.
  EXPECT_GT(steps, 23);
  // A speed below 1 is zeroed at once and the player stays.
  Player slow = Standing(-100, 0);
  slow.ps.velocity[0] = 0.9f;
  slow.Command(8, 0, 0);
  EXPECT_EQ(slow.ps.velocity[0], 0.0f);
  EXPECT_EQ(slow.ps.origin[0], -100.0f);
}

TEST_F(PmoveTest, SlickGroundHasNoFrictionAndLittleGrip) {
  Player p(-800, -800, 1.0f);
  p.Command(8, 0, 0);
  ASSERT_EQ(p.ps.groundEntityNum, ENTITYNUM_WORLD);
  // Acceleration 1: 0.008 x 190 = 1.52 from rest, rounded to 2.
  p.Command(8, 127, 0);
  EXPECT_EQ(p.ps.velocity[0], 2.0f);
  // No friction: a slide keeps its speed.
  p.ps.velocity[0] = 150.0f;
  for (int i = 0; i < 10; ++i) p.Command(8, 0, 0);
  EXPECT_EQ(p.ps.velocity[0], 150.0f);
}

TEST_F(PmoveTest, StepsUpTo18AreClimbed) {
  struct Case {
    float y, height;
    bool climbed;
  };
  for (const Case &c : {Case{-550, 18.0f, true}, Case{-350, 19.0f, false}}) {
    Player p = Standing(150, c.y);
    float top = 0.0f;
    for (int i = 0; i < 80; ++i) {
      p.Command(8, 127, 0);
      top = std::fmax(top, p.ps.origin[2]);
    }
    if (c.climbed) {
      EXPECT_NEAR(p.ps.origin[2], c.height + kRest, 0.25f);
      EXPECT_GT(p.ps.origin[0], 200.0f);
      EXPECT_EQ(p.ps.groundEntityNum, ENTITYNUM_WORLD);
    } else {
      EXPECT_LT(top, 0.5f) << c.height;
      EXPECT_LT(p.ps.origin[0], 185.01f);
      EXPECT_GT(p.ps.origin[0], 184.5f);
    }
  }
}

TEST_F(PmoveTest, RampsOf45DegreesAreWalkedUpAnd60DegreesAreNot) {
  Player gentle = Standing(150, 350);
  Player steep = Standing(150, 550);
  float steepTop = 0.0f;
  bool steepStood = false;
  for (int i = 0; i < 125; ++i) {
    gentle.Command(8, 127, 0);
    steep.Command(8, 127, 0);
    steepTop = std::fmax(steepTop, steep.ps.origin[2]);
    if (steep.ps.origin[2] > 1.0f && steep.ps.groundEntityNum != ENTITYNUM_NONE) steepStood = true;
  }
  // The player's capsule rests on a 45-degree slope with its bottom sphere (radius 15) touching
  // it: z = x - 200 + 15 sqrt(2) - 15.
  EXPECT_GT(gentle.ps.origin[2], 60.0f);
  EXPECT_NEAR(gentle.ps.origin[2], gentle.ps.origin[0] - 200.0f + 15.0f * std::sqrt(2.0f) - 15.0f, 0.3f);
  EXPECT_EQ(gentle.ps.groundEntityNum, ENTITYNUM_WORLD);
  // The steep ramp is never stood on: a step may lift the player onto it, but it slides back down.
  EXPECT_FALSE(steepStood);
  EXPECT_LT(steepTop, 2 * 18.0f);
  EXPECT_NEAR(steep.ps.origin[2], kRest, 0.25f);
  EXPECT_LT(steep.ps.origin[0], 200.0f);
}

TEST_F(PmoveTest, SlidingAlongAWallAndIntoACorner) {
  // Against the wall at x = -300 moving at 45 degrees: friction leaves 134 x 0.956 = 128.1 along
  // the wall and nothing into it.
  Player wall = Standing(-284.9f, 0);
  wall.ps.velocity[0] = -134.0f;
  wall.ps.velocity[1] = 134.0f;
  wall.Command(8, 0, 0);
  EXPECT_EQ(wall.ps.velocity[0], 0.0f);
  EXPECT_EQ(wall.ps.velocity[1], 128.0f);
  EXPECT_GE(wall.ps.origin[0], -285.0f);
  EXPECT_NEAR(wall.ps.origin[1], 128.104f * 0.008f, 0.01f);
  // Into the corner of the walls x = -584 and y = -584: the player stops against both.
  Player corner = Standing(-560, -560, 225.0f);
  for (int i = 0; i < 50; ++i) corner.Command(8, 127, 0);
  const float held[2] = {corner.ps.origin[0], corner.ps.origin[1]};
  for (int i = 0; i < 10; ++i) corner.Command(8, 127, 0);
  // Pushed off each wall by at most the one-unit-per-second nudge.
  EXPECT_LE(std::fabs(corner.ps.velocity[0]), 1.0f);
  EXPECT_LE(std::fabs(corner.ps.velocity[1]), 1.0f);
  EXPECT_NEAR(corner.ps.origin[0], held[0], 0.1f);
  EXPECT_NEAR(corner.ps.origin[1], held[1], 0.1f);
  EXPECT_GE(corner.ps.origin[0], -569.0f);
  EXPECT_GE(corner.ps.origin[1], -569.0f);
  EXPECT_LT(corner.ps.origin[0], -568.0f);
  EXPECT_LT(corner.ps.origin[1], -568.0f);
}

// The top of a jump of height h in 8 ms steps: each step averages the speed before and after
// 6.4 of gravity, and the speed is rounded after each step.
float JumpTop(float height) {
  float v = std::sqrt(2.0f * 800.0f * height), z = 0.0f;
  for (;;) {
    const float after = v - 6.4f;
    const float dz = (v + after) * 0.5f * 0.008f;
    if (dz <= 0.0f) return z;
    z += dz;
    v = std::nearbyint(after);
  }
}

TEST_F(PmoveTest, JumpsRiseToTheJumpHeight) {
  for (const float height : {39.0f, 20.0f}) {
    Cvar_SetFloat(jump_height, height);
    Player p = Standing(-100, 0);
    const float start = p.ps.origin[2];
    p.Command(8, 0, 0, BUTTON_JUMP);
    // Take-off at sqrt(2 x 800 x h), less one step of gravity, rounded.
    EXPECT_EQ(p.ps.velocity[2], std::nearbyint(std::sqrt(2.0f * 800.0f * height) - 6.4f)) << height;
    EXPECT_EQ(p.ps.jumpTime, p.ps.commandTime);
    EXPECT_EQ(p.ps.jumpOriginZ, start);
    EXPECT_TRUE(p.ps.pm_flags & PMF_JUMP_SLOWDOWN);
    ASSERT_EQ(p.ps.eventSequence, 1);
    EXPECT_EQ(p.ps.events[0], EV_JUMP);
    EXPECT_EQ(p.ps.eventParms[0], pmove_map::kConcrete);
    float top = 0.0f;
    for (int i = 0; i < 100 && p.ps.groundEntityNum == ENTITYNUM_NONE; ++i) {
      p.Command(8, 0, 0, BUTTON_JUMP);  // held: no second jump on landing
      top = std::fmax(top, p.ps.origin[2]);
    }
    EXPECT_NEAR(top - start, JumpTop(height), 0.01f) << height;
    EXPECT_EQ(p.ps.groundEntityNum, ENTITYNUM_WORLD);
    // The first ground step after landing level with the take-off starts 1800 ms of slowdown.
    p.Command(8, 0, 0, BUTTON_JUMP);
    EXPECT_EQ(p.ps.pm_time, 1800);
    EXPECT_EQ(p.ps.groundEntityNum, ENTITYNUM_WORLD);
    // Released and pressed again 500 ms after the jump: the land factor is 2.5 while pm_time is
    // 1700 or more.
    do {
      p.Command(8, 0, 0);
    } while (p.ps.commandTime + 8 - p.ps.jumpTime < 500);
    ASSERT_GE(p.ps.pm_time, 1700);
    p.Command(8, 0, 0, BUTTON_JUMP);
    EXPECT_EQ(p.ps.jumpTime, p.ps.commandTime);
    EXPECT_EQ(p.ps.velocity[2], std::nearbyint(std::sqrt(2.0f * 800.0f * height / 2.5f) - 6.4f)) << height;
  }
}

TEST_F(PmoveTest, ASecondJumpWithin500MsIsRefused) {
  Player p = Standing(-100, 0);
  p.Command(8, 0, 0, BUTTON_JUMP);
  const int first = p.ps.jumpTime;
  // Put back on the ground at once and press again: too soon.
  p.ps.origin[2] = 0.0f;
  p.ps.velocity[2] = 0.0f;
  p.Command(8, 0, 0);
  p.Command(8, 0, 0, BUTTON_JUMP);
  EXPECT_EQ(p.ps.jumpTime, first);
  EXPECT_EQ(p.ps.velocity[2], 0.0f);
}

TEST_F(PmoveTest, LandingEventsFollowTheFallHeight) {
  struct Case {
    float x, y, drop;
    int event, parm;  // parm -1: not checked exactly
    bool hardLanding;
  };
  constexpr int kLand = EV_LANDING_FIRST + pmove_map::kConcrete;
  constexpr int kPain = EV_LANDING_PAIN_FIRST + pmove_map::kConcrete;
  // Falling from rest in 8 ms steps the speed after n steps is 6n (6.4 a step, rounded down), so
  // after n steps the player fell 0.024 n (n - 1) + 0.0256 n. Landing in step N (the first that
  // reaches the floor), the fall height is (6 (N - 1))^2 / 1600 plus what step N fell.
  const Case cases[] = {
      {-100, 0, 6.0f, EV_FOOTSTEP_WALK, pmove_map::kConcrete, false},
      {-100, 0, 10.0f, EV_FOOTSTEP_RUN, pmove_map::kConcrete, false},
      // N = 65: 384^2 / 1600 + 1.46 = 93.6; (93.6 - 12) / 26 x 4 + 4 = 16.6
      {-100, 0, 100.0f, kLand, 16, false},
      // N = 80: 474^2 / 1600 + 0 = 140.4; (140.4 - 128) / 172 x 100 = 7.2, landing 500 + 35 x 7
      {-100, 0, 150.0f, kPain, 7, true},
      // N = 96: 570^2 / 1600 + 3.1 = 206.2 -> 45, landing 500 + 35 x 45 held at 2000
      {-100, 0, 220.0f, kPain, 45, true},
      // The pit: 400 units, all of it.
      {700, 0, 400.0f, kPain, 100, false},
  };
  for (const Case &c : cases) {
    const float floor = c.x == 700 ? pmove_map::kPitBottom : 0.0f;
    Player p(c.x, c.y, floor + c.drop);
    int sequence = 0;
    for (int i = 0; i < 200 && p.ps.groundEntityNum == ENTITYNUM_NONE; ++i) {
      sequence = p.ps.eventSequence;
      p.Command(8, 0, 0);
    }
    ASSERT_EQ(p.ps.groundEntityNum, ENTITYNUM_WORLD) << c.drop;
    EXPECT_NEAR(p.ps.origin[2], floor + kRest, 0.25f) << c.drop;
    ASSERT_EQ(p.ps.eventSequence, sequence + 1) << c.drop;
    EXPECT_EQ(p.ps.events[sequence & 3], c.event) << c.drop;
    EXPECT_EQ(p.ps.eventParms[sequence & 3], c.parm) << c.drop;
    EXPECT_EQ((p.ps.pm_flags & PMF_TIME_HARDLANDING) != 0, c.hardLanding) << c.drop;
    if (c.hardLanding) {
      EXPECT_EQ(p.ps.pm_time, std::min(2000, 500 + 35 * c.parm)) << c.drop;
    }
  }
  // Four units or less: no event at all.
  Player p(-100, 0, 3.0f);
  for (int i = 0; i < 50; ++i) p.Command(8, 0, 0);
  EXPECT_EQ(p.ps.groundEntityNum, ENTITYNUM_WORLD);
  EXPECT_EQ(p.ps.eventSequence, 0);
}

TEST_F(PmoveTest, AFrozenPlayerStaysWithItsButtonsMasked) {
  Player p = Standing(-100, 0);
  p.ps.pm_flags |= PMF_FROZEN;
  p.ps.velocity[0] = 100.0f;
  p.Command(8, 127, 127, 0x1fffff);
  EXPECT_EQ(p.ps.origin[0], -100.0f);
  EXPECT_EQ(p.ps.velocity[0], 0.0f);
  EXPECT_EQ(p.pm.previousCmd.buttons, 0x1300);
  EXPECT_EQ(p.pm.previousCmd.forwardmove, 0);
  EXPECT_EQ(p.ps.jumpTime, -10000);
  // On a turret: no movement and no velocity, whatever the input.
  Player turret = Standing(-100, 0);
  turret.ps.eFlags |= EF_TURRET_STAND;
  turret.ps.velocity[0] = 100.0f;
  turret.Command(8, 127, 127, BUTTON_JUMP);
  EXPECT_EQ(turret.ps.origin[0], -100.0f);
  EXPECT_EQ(turret.ps.velocity[0], 0.0f);
  EXPECT_EQ(turret.ps.groundEntityNum, ENTITYNUM_NONE);
  // Standing still: exactly no velocity after a step.
  Player still = Standing(-100, 0);
  still.Command(50, 0, 0);
  EXPECT_EQ(still.ps.velocity[0], 0.0f);
  EXPECT_EQ(still.ps.velocity[1], 0.0f);
  EXPECT_EQ(still.ps.velocity[2], 0.0f);
}

}  // namespace

namespace {

TEST_F(PmoveTest, FreeFlight) {
  // Noclip flies through the wall at x = -316..-300 from inside it: no friction from rest, then
  // acceleration 9 x 0.008 x the wish speed 190 x 3.
  Player noclip(-308, 0, 50);
  noclip.ps.pm_type = PM_NOCLIP;
  noclip.Command(8, 127, 0);
  const float wish = 190.0f * 3.0f;
  EXPECT_NEAR(noclip.ps.velocity[0], 9.0f * 0.008f * wish, 1e-3f);
  EXPECT_NEAR(noclip.ps.origin[0], -308.0f + 9.0f * 0.008f * wish * 0.008f, 1e-4f);
  EXPECT_EQ(noclip.ps.origin[2], 50.0f);
  // Coasting without input: friction 5.5 x 1.5 x 100 x 0.008 = 6.6 off 100.
  Player coast(0, 0, 50);
  coast.ps.pm_type = PM_NOCLIP;
  coast.ps.velocity[0] = 100.0f;
  coast.Command(8, 0, 0);
  EXPECT_NEAR(coast.ps.velocity[0], 93.4f, 1e-3f);
  EXPECT_NEAR(coast.ps.origin[0], 93.4f * 0.008f, 1e-4f);
  // Both lean buttons together: no vertical move.
  coast.Command(8, 0, 0, BUTTON_LEAN_LEFT | BUTTON_LEAN_RIGHT);
  EXPECT_EQ(coast.ps.velocity[2], 0.0f);
  // The ufo stops dead without input, and climbs straight up on the up button whatever the view.
  Player ufo(0, 0, 50);
  ufo.ps.pm_type = PM_UFO;
  ufo.ps.viewangles[0] = 45.0f;
  ufo.ps.velocity[0] = 300.0f;
  ufo.Command(8, 0, 0);
  EXPECT_EQ(ufo.ps.velocity[0], 0.0f);
  EXPECT_EQ(ufo.ps.origin[0], 0.0f);
  ufo.Command(8, 0, 0, BUTTON_LEAN_RIGHT);
  EXPECT_NEAR(ufo.ps.velocity[2], 9.0f * 0.008f * 190.0f * 6.0f, 1e-3f);
  EXPECT_NEAR(ufo.ps.velocity[0], 0.0f, 1e-4f);
  // A spectator collides with the wall with its own box (8 wide each way), and with speed 0 has no
  // vertical control.
  Player spectator(-250, 0, 50, 180.0f);
  spectator.ps.pm_type = PM_SPECTATOR;
  for (int i = 0; i < 60; ++i) spectator.Command(8, 127, 0);
  EXPECT_GE(spectator.ps.origin[0], -292.0f);
  EXPECT_LT(spectator.ps.origin[0], -291.0f);
  EXPECT_EQ(spectator.pm.maxs[2], 16.0f);
  EXPECT_EQ(spectator.ps.viewHeightCurrent, 0.0f);
  Player still(0, 0, 50);
  still.ps.pm_type = PM_SPECTATOR;
  still.ps.speed = 0;
  still.Command(8, 0, 0, BUTTON_LEAN_RIGHT);
  EXPECT_EQ(still.ps.velocity[2], 0.0f);
  EXPECT_EQ(still.ps.origin[2], 50.0f);
}

TEST_F(PmoveTest, AMeleeChargeCoversItsDistance) {
  // Distance 100 with friction 1200: sqrt(2 x 100 x 1200) = 489.9 units per second, braked by
  // 1200 a second for 408 ms.
  Player p = Standing(-900, 800);
  p.pm.cmd.meleeChargeDist = 100;
  p.pm.cmd.meleeChargeYaw = 0.0f;
  PM_MeleeChargeStart(&p.pm);
  ASSERT_TRUE(p.ps.pm_flags & PMF_MELEE_CHARGE);
  const float start = p.ps.origin[0];
  p.Command(8, 0, 0);
  EXPECT_EQ(p.ps.velocity[0], std::nearbyint(std::sqrt(240000.0f) - 9.6f));
  EXPECT_EQ(p.ps.meleeChargeTime, 408 - 8);
  for (int i = 1; i < 50; ++i) p.Command(8, 0, 0);
  EXPECT_TRUE(p.ps.pm_flags & PMF_MELEE_CHARGE);
  p.Command(8, 0, 0);
  EXPECT_FALSE(p.ps.pm_flags & PMF_MELEE_CHARGE);
  EXPECT_EQ(p.ps.meleeChargeDist, 0);
  // Each step brakes by 9.6 and rounds (480.3, then 470.4 - 10 k ...) until the forced forward move
  // holds the speed at 190: 8 ms at each speed add up to 112.415 units over the 51 steps.
  EXPECT_NEAR(p.ps.origin[0] - start, 112.415f, 0.01f);
}

}  // namespace

namespace {

TEST_F(PmoveTest, LaddersAreGrabbedAndClimbed) {
  // Walking into the ladder grabs it; looking level climbs at forward move x scale x 0.625 x 0.5
  // = 127 x 190 / 127 x 0.3125 = 59.375 units per second.
  Player p = Standing(460, -850);
  for (int i = 0; i < 125; ++i) p.Command(8, 127, 0);
  EXPECT_TRUE(p.ps.pm_flags & PMF_LADDER);
  EXPECT_EQ(p.ps.vLadderVec[0], -1.0f);
  EXPECT_NEAR(p.ps.velocity[2], 59.375f, 1.0f);
  EXPECT_GT(p.ps.origin[2], 40.0f);
  EXPECT_EQ(p.ps.movementDir, 0);
  // Without input the climb slows by 800 x 0.008 a step and stops; it never turns downward.
  float last = p.ps.velocity[2];
  for (int i = 0; i < 20; ++i) {
    p.Command(8, 0, 0);
    EXPECT_LE(p.ps.velocity[2], last);
    EXPECT_GE(p.ps.velocity[2], 0.0f);
    last = p.ps.velocity[2];
  }
  EXPECT_EQ(p.ps.velocity[2], 0.0f);
  EXPECT_TRUE(p.ps.pm_flags & PMF_LADDER);
  // Not grabbed: standing before it without forward input, prone, or within 300 ms of a jump.
  struct Case {
    int forward, viewHeight, sinceJump;
  };
  for (const Case &c : {Case{0, 60, 10000}, Case{127, 11, 10000}, Case{127, 60, 200}}) {
    Player q = Standing(460, -850);
    q.ps.viewHeightTarget = c.viewHeight;
    q.ps.jumpTime = q.ps.commandTime + 8 - c.sinceJump;
    q.Command(8, c.forward, 0);
    EXPECT_FALSE(q.ps.pm_flags & PMF_LADDER) << c.forward << " " << c.viewHeight << " " << c.sinceJump;
  }
}

}  // namespace

namespace {

TEST_F(PmoveTest, SprintsRunOutAndRecharge) {
  WeaponDef weapon{};
  weapon.sprintDurationScale = 1.0f;
  WeaponDef *const saved = bg_weaponDefs[0];
  bg_weaponDefs[0] = &weapon;
  Player p = Standing(-900, 600);
  p.Command(8, 127, 0, BUTTON_SPRINT);
  ASSERT_TRUE(p.ps.pm_flags & PMF_SPRINTING);
  EXPECT_EQ(p.ps.sprintState.sprintStartMaxLength, 4000);
  EXPECT_EQ(p.ps.sprintState.lastSprintStart, p.ps.commandTime);
  for (int i = 0; i < 124; ++i) p.Command(8, 127, 0, BUTTON_SPRINT);
  EXPECT_EQ(p.ps.velocity[0], 285.0f);  // 190 x 1.5
  // Pressing the button again stops it, and it must be released before the next sprint.
  p.Command(8, 127, 0);
  p.Command(8, 127, 0, BUTTON_SPRINT);
  EXPECT_FALSE(p.ps.pm_flags & PMF_SPRINTING);
  p.Command(8, 127, 0, BUTTON_SPRINT);
  EXPECT_FALSE(p.ps.pm_flags & PMF_SPRINTING);
  p.Command(8, 127, 0);
  p.Command(8, 127, 0, BUTTON_SPRINT);
  ASSERT_TRUE(p.ps.pm_flags & PMF_SPRINTING);
  // What was left (4000 - 1008 used) plus 24 ms recharged.
  EXPECT_EQ(p.ps.sprintState.sprintStartMaxLength, 2992 + 24);
  // It runs out by itself, and then needs more than a second (player_sprintMinTime) to start again.
  const int start = p.ps.commandTime;
  for (int i = 0; i < 1000 && (p.ps.pm_flags & PMF_SPRINTING); ++i) p.Command(8, 127, 0, BUTTON_SPRINT);
  EXPECT_EQ(p.ps.commandTime - start, 3016);
  EXPECT_EQ(p.ps.sprintState.sprintDelay, 1);
  // The button was held when it ran out: it is pressed anew every other command from here.
  const int end = p.ps.commandTime;
  for (int i = 0; i < 1000 && !(p.ps.pm_flags & PMF_SPRINTING); ++i) p.Command(8, 127, 0, i & 1 ? BUTTON_SPRINT : 0);
  EXPECT_EQ(p.ps.commandTime - end, 1008);
  // A backward run never sprints.
  Player back = Standing(-900, 600);
  back.Command(8, -127, 0, BUTTON_SPRINT);
  EXPECT_FALSE(back.ps.pm_flags & PMF_SPRINTING);
  bg_weaponDefs[0] = saved;
}

}  // namespace
