// Stances on the movement test map: the box fits under the low ceilings, the eye height blends and
// their timing, the refusal events; the view angles' limits (pitch, turret arc, the prone body's
// turn) and the lean with its wall trace. Expected values are worked out from the movement rules.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/ar_math.h"
#include "core/arshared.h"
#include "support/pmove_map.h"

namespace {

using pmove_map::Player;

constexpr int kProne = 0x100;
constexpr int kCrouch = 0x200;
constexpr int kQuiet = 0x1000;

class StanceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pmove_map::Reload();
    cm_fuzz::QuietStdout(false);
  }
};

Player Standing(float x, float y, float yaw = 0.0f) {
  Player p(x, y, 0.0f, yaw);
  p.Command(10, 0, 0);
  return p;
}

// A player lying at (x, y) facing yaw, its eye already down.
Player Lying(float x, float y, float yaw = 0.0f) {
  Player p(x, y, 0.0f, yaw);
  p.ps.pm_flags |= PMF_PRONE;
  p.ps.eFlags |= 0x8;
  p.ps.viewHeightTarget = p.ps.viewHeightCurrent = 11;
  p.ps.proneDirection = yaw;
  p.Command(10, 0, 0, kProne);
  return p;
}

// The events pushed since the event sequence was `from`.
std::vector<std::pair<int, int>> EventsSince(const playerState_s &ps, int from) {
  std::vector<std::pair<int, int>> out;
  for (int s = from; s != ps.eventSequence; s = (s + 1) & 255) out.push_back({ps.events[s & 3], ps.eventParms[s & 3]});
  return out;
}

int AngleUnits(float degrees) { return static_cast<int>(std::lround(degrees * 65536.0f / 360.0f)) & 0xffff; }

TEST_F(StanceTest, LyingDownAndStandingUpEachTakeTwoBlendStages) {
  Player p = Standing(-600, 300);
  ASSERT_EQ(p.ps.viewHeightCurrent, 60.0f);
  const int t0 = p.ps.commandTime + 10;
  // Stage one, 60 to 40 in 200 ms on the stand-to-crouch table; at 50 % it lies between the
  // waypoints 30 % (56) and 80 % (44): 56 - 12 x 20 / 50 = 51.2.
  float at100 = 0.0f;
  while (p.ps.commandTime < t0 + 100) p.Command(10, 0, 0, kProne);
  at100 = p.ps.viewHeightCurrent;
  EXPECT_NEAR(at100, 51.2f, 1e-4f);
  EXPECT_EQ(p.ps.viewHeightTarget, 40);
  EXPECT_EQ(p.pm.maxs[2], 50.0f);
  while (p.ps.commandTime < t0 + 200) p.Command(10, 0, 0, kProne);
  EXPECT_EQ(p.ps.viewHeightCurrent, 40.0f);
  // The next step aims at 11 and starts the 400 ms stage: the body is down, the slowdown runs.
  p.Command(10, 0, 0, kProne);
  EXPECT_EQ(p.ps.viewHeightTarget, 11);
  EXPECT_TRUE(p.ps.pm_flags & PMF_PRONE);
  EXPECT_TRUE(p.ps.eFlags & 0x8);
  EXPECT_EQ(p.pm.maxs[2], 30.0f);
  EXPECT_EQ(p.pm.proneChanged, 1);
  EXPECT_TRUE(p.ps.pm_flags & PMF_JUMP_SLOWDOWN);
  EXPECT_EQ(p.ps.pm_time, 1800 - 10);  // the step's own 10 ms already ran off it
  EXPECT_EQ(p.ps.viewHeightLerpTarget, 11);
  while (p.ps.commandTime < t0 + 600) p.Command(10, 0, 0, kProne);
  EXPECT_GT(p.ps.viewHeightCurrent, 11.0f);  // 390 of 400 ms: the table's last leg, 17 down to 11
  p.Command(10, 0, 0, kProne);
  EXPECT_EQ(p.ps.viewHeightCurrent, 11.0f);
  EXPECT_EQ(p.ps.viewHeightLerpTime, 0);

  // Up again: 400 ms to 40 on the prone-to-crouch table, then 200 ms to 60.
  const int t1 = p.ps.commandTime + 10;
  p.Command(10, 0, 0);
  EXPECT_EQ(p.ps.viewHeightTarget, 40);
  EXPECT_EQ(p.ps.viewHeightLerpDown, 0);
  while (p.ps.commandTime < t1 + 400) p.Command(10, 0, 0);
  EXPECT_EQ(p.ps.viewHeightCurrent, 40.0f);
  while (p.ps.commandTime < t1 + 610) p.Command(10, 0, 0);
  EXPECT_EQ(p.ps.viewHeightCurrent, 60.0f);
  EXPECT_EQ(p.ps.viewHeightTarget, 60);
  EXPECT_EQ(p.pm.maxs[2], 70.0f);
  EXPECT_FALSE(p.ps.pm_flags & (PMF_PRONE | PMF_DUCKED));
  EXPECT_EQ(p.ps.eFlags & 0xc, 0);
}

TEST_F(StanceTest, LowCeilingsRefuseWhatDoesNotFit) {
  struct Case {
    float y;          // under the 55 ceiling (-925) or the 35 ceiling (-725)
    int buttons;
    int stance;       // pm_flags after the command
    int event, parm;  // 0: no event
  };
  const Case cases[] = {
      {-925, 0, PMF_DUCKED, 0, 0},                                   // standing does not fit, crouching does
      {-725, 0, PMF_PRONE, EV_STANCE_FORCE_PRONE, 1},                // neither fits
      {-725, kCrouch, PMF_PRONE, EV_STANCE_FORCE_PRONE, 2},          // crouching does not fit
      {-725, kQuiet, PMF_PRONE, 0, 0},                               // refused without the event
      {-725, kCrouch | kQuiet, PMF_PRONE, 0, 0},
      {-925, kCrouch, PMF_DUCKED, 0, 0},
  };
  for (const Case &c : cases) {
    Player p = Lying(-200, c.y);
    ASSERT_TRUE(p.ps.pm_flags & PMF_PRONE);
    const int from = p.ps.eventSequence;
    p.Command(10, 0, 0, c.buttons);
    EXPECT_EQ(p.ps.pm_flags & (PMF_PRONE | PMF_DUCKED), c.stance) << c.y << " " << c.buttons;
    const auto events = EventsSince(p.ps, from);
    if (c.event) {
      ASSERT_EQ(events.size(), 1u) << c.y << " " << c.buttons;
      EXPECT_EQ(events[0], std::make_pair(c.event, c.parm));
    } else {
      EXPECT_TRUE(events.empty()) << c.y << " " << c.buttons;
    }
  }
  // A crouched player under the 55 ceiling who lets go of crouch stays crouched and is told so.
  Player crouched = Lying(-200, -925);
  crouched.Command(10, 0, 0);
  ASSERT_TRUE(crouched.ps.pm_flags & PMF_DUCKED);
  for (int i = 0; i < 50; ++i) crouched.Command(10, 0, 0, kCrouch);
  const int from = crouched.ps.eventSequence;
  crouched.Command(10, 0, 0);
  EXPECT_TRUE(crouched.ps.pm_flags & PMF_DUCKED);
  EXPECT_EQ(EventsSince(crouched.ps, from), (std::vector<std::pair<int, int>>{{EV_STANCE_FORCE_CROUCH, 1}}));
}

TEST_F(StanceTest, ProneIsRefusedWhereTheBodyDoesNotFit) {
  // Facing away from the wall at x = -300 with the head 16 from it: no room for the body.
  Player p = Standing(-284, 0, 0.0f);
  const int from = p.ps.eventSequence;
  p.Command(10, 0, 0, kProne);
  EXPECT_FALSE(p.ps.pm_flags & PMF_PRONE);
  EXPECT_EQ(p.ps.viewHeightTarget, 60);
  EXPECT_TRUE(p.ps.pm_flags & PMF_PRONE_BLOCKED);
  EXPECT_EQ(EventsSince(p.ps, from), (std::vector<std::pair<int, int>>{{EV_STANCE_FORCE_STAND, 0}}));
  // Facing the wall the body lies away from it.
  Player q = Standing(-284, 0, 180.0f);
  q.Command(10, 0, 0, kProne);
  EXPECT_EQ(q.ps.viewHeightTarget, 40);
}

TEST_F(StanceTest, SprintersAndVehicleRidersStand) {
  for (int flag : {PMF_SPRINTING, PMF_VEHICLE_ATTACHED}) {
    Player p(0, -300, 0.0f);
    p.ps.pm_flags |= PMF_DUCKED | flag;
    p.ps.eFlags |= 0x4;
    p.ps.viewHeightTarget = 40;
    p.ps.viewHeightCurrent = 40.0f;
    pml_t pml{};
    pml.frameSeconds = 0.01f;
    p.pm.cmd.buttons = kCrouch;
    const int from = p.ps.eventSequence;
    PM_CheckDuck(&p.pm, &pml);
    EXPECT_EQ(p.ps.viewHeightTarget, 60);
    EXPECT_FALSE(p.ps.pm_flags & (PMF_PRONE | PMF_DUCKED));
    EXPECT_EQ(p.ps.eFlags & 0x4, flag == PMF_SPRINTING ? 0 : 0x4);
    EXPECT_EQ(EventsSince(p.ps, from), (std::vector<std::pair<int, int>>{{EV_STANCE_FORCE_STAND, 0}}));
  }
}

TEST_F(StanceTest, AReversedBlendResumesAtTheMirroredPoint) {
  // A stand-to-crouch stage half done (100 of 200 ms) whose target becomes 60 again turns into a
  // crouch-to-stand stage that is half done: its start moves back by 50 % of its 200 ms.
  Player p(0, -300, 0.0f);
  p.ps.commandTime = 5100;
  p.ps.viewHeightTarget = 60;
  p.ps.viewHeightCurrent = 56.0f;
  p.ps.viewHeightLerpTime = 5000;
  p.ps.viewHeightLerpTarget = 40;
  p.ps.viewHeightLerpDown = 1;
  pml_t pml{};
  pml.frameSeconds = 0.01f;
  PM_ViewHeightAdjust(&p.pm, &pml);
  EXPECT_NEAR(p.ps.viewHeightCurrent, 51.2f, 1e-4f);
  EXPECT_EQ(p.ps.viewHeightLerpTarget, 60);
  EXPECT_EQ(p.ps.viewHeightLerpDown, 0);
  EXPECT_EQ(p.ps.viewHeightLerpTime, 5000);
  // 10 ms later the stage is 55 % up the crouch-to-stand table: 44 + 12 x 35 / 50 = 52.4.
  p.ps.commandTime = 5110;
  PM_ViewHeightAdjust(&p.pm, &pml);
  EXPECT_NEAR(p.ps.viewHeightCurrent, 52.4f, 1e-4f);
  // Reversed at its very start, the stage ends at once on the other end.
  p.ps.viewHeightTarget = 11;
  p.ps.viewHeightCurrent = 40.0f;
  p.ps.viewHeightLerpTime = 5110;
  p.ps.viewHeightLerpTarget = 60;
  p.ps.viewHeightLerpDown = 0;
  PM_ViewHeightAdjust(&p.pm, &pml);
  EXPECT_EQ(p.ps.viewHeightLerpTarget, 11);  // the next stage, 40 down to 11, starts at once
  EXPECT_EQ(p.ps.viewHeightCurrent, 40.0f);
  EXPECT_EQ(p.ps.viewHeightLerpTime, 5110);
  // Heights without a blend (the dead eye at 8) move at 180 a second.
  p.ps.viewHeightTarget = 8;
  p.ps.viewHeightLerpTime = 0;
  PM_ViewHeightAdjust(&p.pm, &pml);
  EXPECT_NEAR(p.ps.viewHeightCurrent, 38.2f, 1e-4f);
}

TEST_F(StanceTest, PitchIsHeldWithinItsLimitsAcrossCommands) {
  Player p = Standing(0, -300);
  p.pm.cmd.angles[PITCH] = AngleUnits(100.0f);
  p.Command(10, 0, 0);
  EXPECT_FLOAT_EQ(p.ps.viewangles[PITCH], 85.0f);
  p.Command(10, 0, 0);
  EXPECT_FLOAT_EQ(p.ps.viewangles[PITCH], 85.0f);
  // Turning back up by 10 degrees of the raw angle moves the view 10 degrees from the limit.
  p.pm.cmd.angles[PITCH] = AngleUnits(90.0f);
  p.Command(10, 0, 0);
  EXPECT_NEAR(p.ps.viewangles[PITCH], 75.0f, 0.01f);
  p.pm.cmd.angles[PITCH] = AngleUnits(-120.0f);
  p.Command(10, 0, 0);
  EXPECT_FLOAT_EQ(p.ps.viewangles[PITCH], -85.0f);
}

TEST_F(StanceTest, ATurretHoldsTheViewWithinItsArc) {
  struct Case {
    float yaw, expected;
  };
  for (const Case &c : {Case{180.0f, 135.0f}, Case{0.0f, 45.0f}, Case{100.0f, 100.0f}}) {
    playerState_s ps{};
    ps.eFlags = EF_TURRET_STAND;
    ps.viewangles[YAW] = 90.0f;
    ps.viewAngleClampBase[1] = 90.0f;
    ps.viewAngleClampRange[0] = 180.0f;
    ps.viewAngleClampRange[1] = 45.0f;
    UserCmd cmd{};
    cmd.angles[YAW] = AngleUnits(c.yaw);
    PM_UpdateViewAngles(&ps, 10.0f, &cmd, PMOVE_HANDLER_SERVER);
    EXPECT_NEAR(AngleNormalize360(ps.viewangles[YAW]), c.expected, 0.01f) << c.yaw;
    // The limit is kept in the delta: the same command gives the same view.
    PM_UpdateViewAngles(&ps, 10.0f, &cmd, PMOVE_HANDLER_SERVER);
    EXPECT_NEAR(AngleNormalize360(ps.viewangles[YAW]), c.expected, 0.01f) << c.yaw;
  }
}

TEST_F(StanceTest, LadderClimbersFaceTheLadderAndTheDeadKeepTheirYaw) {
  struct Case {
    float yaw, expected;
  };
  // The ladder's normal points +x: the climber faces 180, within 100 degrees either way.
  for (const Case &c : {Case{0.0f, 80.0f}, Case{300.0f, 280.0f}, Case{200.0f, 200.0f}}) {
    playerState_s ps{};
    ps.pm_flags = PMF_LADDER;
    ps.groundEntityNum = ENTITYNUM_NONE;
    ps.vLadderVec[0] = 1.0f;
    UserCmd cmd{};
    cmd.angles[YAW] = AngleUnits(c.yaw);
    PM_UpdateViewAngles(&ps, 10.0f, &cmd, PMOVE_HANDLER_SERVER);
    EXPECT_NEAR(AngleNormalize360(ps.viewangles[YAW]), c.expected, 0.01f) << c.yaw;
  }
  // A dead player's yaw is kept once, in whole degrees, and the view is left alone.
  playerState_s dead{};
  dead.pm_type = PM_DEAD;
  dead.playerStats[1] = 999;
  dead.delta_angles[YAW] = 10.0f;
  dead.viewangles[YAW] = 33.0f;
  UserCmd cmd{};
  cmd.angles[YAW] = AngleUnits(-100.5f);
  PM_UpdateViewAngles(&dead, 10.0f, &cmd, PMOVE_HANDLER_SERVER);
  EXPECT_EQ(dead.playerStats[1], 269);  // 259.5 + 10
  EXPECT_EQ(dead.viewangles[YAW], 33.0f);
  cmd.angles[YAW] = AngleUnits(0.0f);
  PM_UpdateViewAngles(&dead, 10.0f, &cmd, PMOVE_HANDLER_SERVER);
  EXPECT_EQ(dead.playerStats[1], 269);
}

TEST_F(StanceTest, TheProneBodyTurnsAt55DegreesASecondAndHoldsTheView) {
  Player p = Lying(-600, 300, 0.0f);
  ASSERT_EQ(p.ps.proneDirection, 0.0f);
  p.pm.cmd.angles[YAW] = AngleUnits(90.0f);
  p.Command(50, 0, 0, kProne);
  // The body turns 50 x 0.055 = 2.75 degrees, the view stops 85 from it.
  EXPECT_NEAR(p.ps.proneDirection, 2.75f, 1e-3f);
  EXPECT_NEAR(AngleNormalize360(p.ps.viewangles[YAW]), 87.75f, 1e-3f);
  // Turning on quickly (10 degrees a step) the body keeps its pace and the view its cap.
  for (int i = 1; i <= 10; ++i) {
    p.pm.cmd.angles[YAW] = AngleUnits(90.0f + 10.0f * static_cast<float>(i));
    p.Command(50, 0, 0, kProne);
  }
  EXPECT_NEAR(p.ps.proneDirection, 11 * 2.75f, 1e-2f);
  EXPECT_NEAR(AngleNormalize360(p.ps.viewangles[YAW]), 11 * 2.75f + 85.0f, 1e-2f);
  // Once the view stops within 80 degrees (the cap less 5), the still body stops turning.
  const float body = p.ps.proneDirection;
  p.pm.cmd.angles[YAW] = AngleUnits(90.0f + 10.0f * 10.0f - 10.0f);
  p.Command(50, 0, 0, kProne);
  p.Command(50, 0, 0, kProne);
  EXPECT_NEAR(p.ps.proneDirection, body, 1e-3f);
  // A body whose turn is blocked (its legs would go into the wall at x = -300) stays put and the
  // view is held at the cap from it.
  Player w = Lying(-270, 0, 180.0f);
  w.pm.cmd.angles[YAW] = AngleUnits(90.0f);
  for (int i = 0; i < 20; ++i) w.Command(50, 0, 0, kProne);
  const float d = std::fabs(AngleDelta(w.ps.viewangles[YAW], w.ps.proneDirection));
  EXPECT_LE(d, 85.001f);
  EXPECT_LT(std::fabs(AngleDelta(w.ps.proneDirection, 180.0f)), 40.0f);
}

TEST_F(StanceTest, TheProneBodyTiltsToTheGroundAt70DegreesASecond) {
  Player p = Lying(-600, 300, 0.0f);
  p.ps.proneDirectionPitch = 30.0f;
  p.ps.proneTorsoPitch = -20.0f;
  p.Command(50, 0, 0, kProne);
  // Flat ground: both pitches turn toward 0 by 70 x 0.05 = 3.5 degrees.
  EXPECT_NEAR(p.ps.proneDirectionPitch, 26.5f, 1e-3f);
  EXPECT_NEAR(p.ps.proneTorsoPitch, -16.5f, 1e-3f);
  for (int i = 0; i < 10; ++i) p.Command(50, 0, 0, kProne);
  EXPECT_EQ(p.ps.proneDirectionPitch, 0.0f);
  EXPECT_EQ(p.ps.proneTorsoPitch, 0.0f);
}

TEST_F(StanceTest, LeaningTakesItsTimeAndStopsAtWalls) {
  // In the open: 0 to 0.5 in 350 ms, back in 280 ms.
  Player p = Standing(-600, 300);
  for (int i = 0; i < 34; ++i) p.Command(10, 0, 0, BUTTON_LEAN_RIGHT);
  EXPECT_NEAR(p.ps.leanf, 0.5f * 340.0f / 350.0f, 1e-4f);
  p.Command(10, 0, 0, BUTTON_LEAN_RIGHT);
  EXPECT_EQ(p.ps.leanf, 0.5f);
  for (int i = 0; i < 27; ++i) p.Command(10, 0, 0);
  EXPECT_NEAR(p.ps.leanf, 0.5f / 28.0f, 1e-5f);
  p.Command(10, 0, 0);
  EXPECT_NEAR(p.ps.leanf, 0.0f, 1e-6f);
  // Both buttons cancel; in the air nothing leans.
  p.Command(10, 0, 0, BUTTON_LEAN_LEFT | BUTTON_LEAN_RIGHT);
  EXPECT_EQ(p.ps.leanf, 0.0f);

  // Facing -y at x = -280 the right lean goes toward the wall face x = -300: the 8-unit box meets
  // it 12 units out of the 20 x cos 16 degrees the full lean moves sideways.
  Player w = Standing(-280, 0, 270.0f);
  for (int i = 0; i < 60; ++i) w.Command(10, 0, 0, BUTTON_LEAN_RIGHT);
  const float reach = 20.0f * std::cos(16.0f * 3.14159265f / 180.0f);
  EXPECT_NEAR(w.ps.leanf, UnGetLeanFraction(12.0f / reach), 0.01f);
  EXPECT_LT(w.ps.leanf, 0.45f);
  // Leaning left, away from it, reaches the full 0.5; prone leans reach 0.25.
  Player l = Standing(-280, 0, 270.0f);
  for (int i = 0; i < 60; ++i) l.Command(10, 0, 0, BUTTON_LEAN_LEFT);
  EXPECT_EQ(l.ps.leanf, -0.5f);
  Player prone = Lying(-600, 300);
  for (int i = 0; i < 60; ++i) prone.Command(10, 0, 0, kProne | BUTTON_LEAN_RIGHT);
  EXPECT_EQ(prone.ps.leanf, 0.25f);
}

TEST_F(StanceTest, TheEyeNeverSinksBelowEightUnits) {
  playerState_s ps{};
  ps.origin[2] = 100.0f;
  ps.viewHeightCurrent = 60.0f;
  float eye[3];
  BG_GetPlayerViewOrigin(&ps, eye, 0);
  EXPECT_FLOAT_EQ(eye[2], 160.0f);
  ps.viewHeightCurrent = 2.0f;
  BG_GetPlayerViewOrigin(&ps, eye, 0);
  EXPECT_FLOAT_EQ(eye[2], 108.0f);
}

TEST_F(StanceTest, HudColoursFadeFromTheirStartColour) {
  hudElemState_s elem{};
  elem.fromColor.bytes[0] = 0;
  elem.fromColor.bytes[3] = 200;
  elem.color.bytes[0] = 255;
  elem.color.bytes[3] = 100;
  elem.fadeStartTime = 1000;
  elem.fadeTime = 400;
  struct Case {
    int time, red, alpha;
  };
  // 100 ms in: 0 + 255 x 0.25 = 63.75 -> 63, 200 - 100 x 0.25 = 175.
  for (const Case &c : {Case{1000, 0, 200}, Case{900, 0, 200}, Case{1100, 63, 175}, Case{1400, 255, 100}}) {
    hudelem_color_t out{};
    BG_LerpHudColors(&elem, c.time, &out);
    EXPECT_EQ(out.bytes[0], c.red) << c.time;
    EXPECT_EQ(out.bytes[3], c.alpha) << c.time;
  }
  elem.fadeTime = 0;
  hudelem_color_t out{};
  BG_LerpHudColors(&elem, 1000, &out);
  EXPECT_EQ(out.rgba, elem.color.rgba);
}

TEST_F(StanceTest, TheProneTestsResultsAndPitchOutputs) {
  struct Case {
    float x, y, z, yaw;
    byte onGround;
    bool fits;
    bool outputsSet;  // false: the outputs keep what they held
  };
  const Case cases[] = {
      {-600, 300, 0.125f, 0, 1, true, true},       // open flat ground
      {-284, 0, 0.125f, 0, 1, false, false},       // a wall right behind the head
      {700, 0, -200.0f, 0, 0, true, true},         // in the air over the pit: no ground, allowed, pitches 0
      {700, 0, -200.0f, 0, 1, false, false},       // the same on the ground is refused
  };
  for (const Case &c : cases) {
    const float origin[3] = {c.x, c.y, c.z};
    float torso = 123.0f, waist = 123.0f;
    const int result = BG_CheckProneValid(0, origin, 15, 30, c.yaw, &torso, &waist, 0, c.onGround, 1,
                                          PMOVE_HANDLER_SERVER, 0, 50);
    EXPECT_EQ(result != 0, c.fits) << c.x << " " << int{c.onGround};
    if (c.outputsSet) {
      EXPECT_NEAR(torso, 0.0f, 0.01f) << c.x;
      EXPECT_NEAR(waist, 0.0f, 0.01f) << c.x;
    } else {
      EXPECT_EQ(torso, 123.0f) << c.x;
      EXPECT_EQ(waist, 123.0f) << c.x;
    }
  }
  // Ground that is not walkable refuses at once.
  const float origin[3] = {-600, 300, 0.125f};
  EXPECT_FALSE(BG_CheckProne(0, origin, 15, 30, 0, nullptr, nullptr, 0, 1, 0, PMOVE_HANDLER_SERVER, 0, 50));
  // Lying up the 45-degree ramp, head uphill: the torso and legs pitch with it (facing +x, the
  // feet lower than the head: negative pitches of the body vectors).
  const float onRamp[3] = {300, 350, 100.5f};
  float torso = 0, waist = 0;
  EXPECT_TRUE(BG_CheckProne(0, onRamp, 15, 30, 0, &torso, &waist, 1, 1, 1, PMOVE_HANDLER_SERVER, 0, 50));
  EXPECT_NEAR(torso, waist, 10.0f);
  EXPECT_LT(torso, -20.0f);
}

}  // namespace
