// Spread, recoil and sway of a weapon registered for the test: the spread range by eye height,
// the growth and decay of the aim spread in a movement step, the kick of a shot and the gun's
// recoil and sway, against values worked out by hand from the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "bg/bg_weapondef.h"
#include "support/pmove_map.h"

namespace {

class WeaponSpreadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pmove_map::Reload();
    cm_fuzz::QuietStdout(false);
  }
  void SetUp() override {
    std::copy(std::begin(bg_weaponDefs), std::end(bg_weaponDefs), saved_);
    savedLast_ = bg_lastParsedWeaponIndex;
    for (WeaponDef &d : defs_) {
      d = WeaponDef{};
      BG_SetWeaponStringsEmpty(&d);
      d.sharedAmmoCapIndex = -1;
    }
    WeaponDef &w = defs_[1];
    w.hipSpreadStandMin = 3.0f;
    w.hipSpreadMax = 8.0f;
    w.hipSpreadDuckedMin = 2.5f;
    w.hipSpreadDuckedMax = 6.0f;
    w.hipSpreadProneMin = 2.0f;
    w.hipSpreadProneMax = 4.0f;
    w.hipSpreadDecayRate = 2.0f;
    w.hipSpreadDuckedDecay = 1.5f;
    w.hipSpreadProneDecay = 3.0f;
    bg_weaponDefs[0] = &defs_[0];
    bg_weaponDefs[1] = &w;
    bg_lastParsedWeaponIndex = 1;
    ps_ = playerState_s{};
    ps_.weapon = 1;
    ps_.speed = 190;
    ps_.groundEntityNum = ENTITYNUM_WORLD;
    pm_ = pmove_t{};
    pm_.ps = &ps_;
    pml_ = pml_t{};
    pml_.frameMsec = 50;
    pml_.frameSeconds = 0.05f;
  }
  void TearDown() override {
    std::copy(std::begin(saved_), std::end(saved_), bg_weaponDefs);
    bg_lastParsedWeaponIndex = savedLast_;
  }
  WeaponDef &W() { return defs_[1]; }

  WeaponDef defs_[2];
  playerState_s ps_;
  pmove_t pm_;
  pml_t pml_;
  WeaponDef *saved_[MAX_WEAPONS];
  int savedLast_ = 0;
};

TEST_F(WeaponSpreadTest, TheSpreadRangeFollowsTheEyeHeightAndTheOverrides) {
  struct Case {
    float height;
    int overrideState, spreadOverride, perks;
    float min, max;
  };
  for (const Case &c : {Case{60, 0, 0, 0, 3.0f, 8.0f}, Case{40, 0, 0, 0, 2.5f, 6.0f}, Case{11, 0, 0, 0, 2.0f, 4.0f},
                        Case{50, 0, 0, 0, 2.75f, 7.0f}, Case{60, 1, 12, 0, 3.0f, 12.0f}, Case{60, 2, 5, 0, 5.0f, 5.0f},
                        Case{60, 0, 0, 0x2, 3.0f * 0.65f, 8.0f * 0.65f}}) {
    ps_.viewHeightCurrent = c.height;
    ps_.spreadOverrideState = c.overrideState;
    ps_.spreadOverride = c.spreadOverride;
    ps_.perks = c.perks;
    float min, max;
    BG_GetSpreadForWeapon(&ps_, &W(), &min, &max);
    EXPECT_FLOAT_EQ(min, c.min) << c.height << " " << c.overrideState;
    EXPECT_FLOAT_EQ(max, c.max) << c.height << " " << c.overrideState;
  }
}

TEST_F(WeaponSpreadTest, TheAimSpreadGrowsAndDecaysWithTheStepAndStance) {
  struct Case {
    const char *what;
    float start;
    int eFlags, ground, forward;
    float aim, vx;
    float after;
  };
  // 50 ms steps; decay 2 per second x 255 = 25.5 a step standing, x 1.5 crouched, x 3 prone,
  // halved in the air, where 2.56 per second is added (32.64 a step); a 190 speed run adds
  // moveAdd 1 x 190 / 190 per second (12.75 a step).
  W().hipSpreadMoveAdd = 1.0f;
  for (const Case &c : {Case{"standing", 100, 0, ENTITYNUM_WORLD, 0, 0, 0, 74.5f},
                        Case{"crouched", 100, 0x4, ENTITYNUM_WORLD, 0, 0, 0, 61.75f},
                        Case{"prone", 100, 0x8, ENTITYNUM_WORLD, 0, 0, 0, 23.5f},
                        Case{"aimed", 100, 0, ENTITYNUM_WORLD, 0, 1.0f, 0, 74.5f},
                        Case{"in the air", 100, 0, ENTITYNUM_NONE, 0, 0, 0, 132.64f},
                        Case{"running", 100, 0, ENTITYNUM_WORLD, 127, 0, 190.0f, 112.75f},
                        Case{"walking below the threshold", 100, 0, ENTITYNUM_WORLD, 127, 0, 10.0f, 74.5f},
                        Case{"never below 0", 10, 0, ENTITYNUM_WORLD, 0, 0, 0, 0.0f},
                        Case{"never above 255", 250, 0, ENTITYNUM_NONE, 0, 0, 0, 255.0f}}) {
    ps_.aimSpreadScale = c.start;
    ps_.eFlags = c.eFlags;
    ps_.groundEntityNum = c.ground;
    ps_.fWeaponPosFrac = c.aim;
    ps_.velocity[0] = c.vx;
    pm_.cmd.forwardmove = static_cast<signed char>(c.forward);
    PM_AdjustAimSpreadScale(&pm_, &pml_);
    EXPECT_NEAR(ps_.aimSpreadScale, c.after, 0.01f) << c.what;
  }
  // Turning: 10 degrees of yaw in the step, 0.01 x turnAdd 5 per degree per second.
  ps_ = playerState_s{};
  ps_.weapon = 1;
  ps_.speed = 190;
  ps_.groundEntityNum = ENTITYNUM_WORLD;
  ps_.aimSpreadScale = 0.0f;
  W().hipSpreadTurnAdd = 5.0f;
  pm_.cmd.forwardmove = 0;
  pm_.previousCmd.angles[1] = 65000;
  pm_.cmd.angles[1] = (65000 + static_cast<int>(10.0f * 65536.0f / 360.0f)) & 0xffff;  // across the wrap
  PM_AdjustAimSpreadScale(&pm_, &pml_);
  const float degrees = static_cast<float>(static_cast<int>(10.0f * 65536.0f / 360.0f)) * 360.0f / 65536.0f;
  EXPECT_NEAR(ps_.aimSpreadScale, 0.05f * (degrees * 0.01f * 5.0f / 0.05f) * 255.0f, 0.01f);
  // No decay rate: the spread closes at once.
  W().hipSpreadDecayRate = 0.0f;
  ps_.aimSpreadScale = 200.0f;
  PM_AdjustAimSpreadScale(&pm_, &pml_);
  EXPECT_EQ(ps_.aimSpreadScale, 0.0f);
}

TEST_F(WeaponSpreadTest, AnOverrideOfNoWidthNeverDividesByZero) {
  struct Case {
    float min, max;
    int spreadOverride;
  };
  // A range whose ends are equal, and an override at the bottom of a range.
  for (const Case &c : {Case{4.0f, 4.0f, 4}, Case{3.0f, 8.0f, 3}, Case{0.0f, 0.0f, 0}}) {
    W().hipSpreadStandMin = c.min;
    W().hipSpreadMax = c.max;
    for (float start : {0.0f, 128.0f, 255.0f}) {
      ps_.spreadOverrideState = 1;
      ps_.spreadOverride = c.spreadOverride;
      ps_.aimSpreadScale = start;
      PM_AdjustAimSpreadScale(&pm_, &pml_);
      EXPECT_TRUE(std::isfinite(ps_.aimSpreadScale)) << c.min << " " << c.max << " " << start;
      EXPECT_GE(ps_.aimSpreadScale, 0.0f);
      EXPECT_LE(ps_.aimSpreadScale, 255.0f);
    }
  }
  // Easing from an override at 13 of a 3..8 range (part 2): the scale decays by 25.5 / 2 a step,
  // and once twice the scale is below 255 the override ends with the scale doubled.
  W().hipSpreadStandMin = 3.0f;
  W().hipSpreadMax = 8.0f;
  ps_.spreadOverrideState = 1;
  ps_.spreadOverride = 13;
  ps_.aimSpreadScale = 200.0f;
  PM_AdjustAimSpreadScale(&pm_, &pml_);
  EXPECT_EQ(ps_.spreadOverrideState, 1);
  EXPECT_NEAR(ps_.aimSpreadScale, 187.25f, 0.01f);
  ps_.aimSpreadScale = 130.0f;
  PM_AdjustAimSpreadScale(&pm_, &pml_);
  EXPECT_EQ(ps_.spreadOverrideState, 0);
  EXPECT_NEAR(ps_.aimSpreadScale, 2.0f * 117.25f, 0.01f);
}

TEST_F(WeaponSpreadTest, AShotKicksTheViewAndTheGunByTheWeaponsKickRanges) {
  WeaponDef &w = W();
  w.hipViewKickPitchMin = w.hipViewKickPitchMax = 2.0f;
  w.hipViewKickYawMin = w.hipViewKickYawMax = 1.0f;
  w.adsViewKickPitchMin = w.adsViewKickPitchMax = 0.5f;
  w.adsViewKickYawMin = w.adsViewKickYawMax = 0.25f;
  w.hipGunKickPitchMin = w.hipGunKickPitchMax = 30.0f;
  w.hipGunKickYawMin = w.hipGunKickYawMax = -10.0f;
  w.adsGunKickPitchMin = w.adsGunKickPitchMax = 20.0f;
  w.adsGunKickYawMin = w.adsGunKickYawMax = 5.0f;
  w.hipGunKickReducedKickPercent = 50.0f;
  w.adsGunKickReducedKickPercent = 25.0f;
  struct Case {
    float aim;
    int restrictKick;
    float kick[3], speed[2];
  };
  // Partly aimed: the hip view kick with the aimed gun kick; the reduced kick while the
  // restricted-kick time runs (a half from the hip, a quarter fully aimed).
  for (const Case &c : {Case{0.0f, 0, {-2.0f, 1.0f, -0.5f}, {30.0f, -10.0f}},
                        Case{0.5f, 0, {-2.0f, 1.0f, -0.5f}, {20.0f, 5.0f}},
                        Case{1.0f, 0, {-0.5f, 0.25f, -0.125f}, {20.0f, 5.0f}},
                        Case{0.0f, 100, {-1.0f, 0.5f, -0.25f}, {15.0f, -5.0f}},
                        Case{1.0f, 100, {-0.125f, 0.0625f, -0.03125f}, {5.0f, 1.25f}}}) {
    ps_.fWeaponPosFrac = c.aim;
    ps_.weaponRestrictKickTime = c.restrictKick;
    float speed[3] = {1.0f, 2.0f, 3.0f};
    float kick[3];
    BG_WeaponFireRecoil(&ps_, speed, kick);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(kick[i], c.kick[i]) << c.aim << " " << c.restrictKick << " " << i;
    EXPECT_FLOAT_EQ(speed[0], 1.0f + c.speed[0]);
    EXPECT_FLOAT_EQ(speed[1], 2.0f + c.speed[1]);
    EXPECT_EQ(speed[2], 3.0f);
  }
}

TEST_F(WeaponSpreadTest, TheGunRecoilRunsInFiveMillisecondSlicesAndOnlyForSightWeapons) {
  // One axis by hand: angle 1, speed 100, acceleration 1000, no decays, max 45.
  float a = 0.3f, v = 0.5f;
  EXPECT_EQ(BG_CalculateWeaponPosition_GunRecoil_SingleAngle(&a, &v, 0.005f, 45, 1000, 500, 0, 0), 0);
  a = 0.2f, v = 0.5f;
  EXPECT_EQ(BG_CalculateWeaponPosition_GunRecoil_SingleAngle(&a, &v, 0.005f, 45, 1000, 500, 0, 0), 1);
  EXPECT_EQ(a, 0.0f);
  EXPECT_EQ(v, 0.0f);
  a = 44.9f, v = 100.0f;
  BG_CalculateWeaponPosition_GunRecoil_SingleAngle(&a, &v, 0.005f, 45, 0, 500, 0, 0);
  EXPECT_EQ(a, 45.0f);
  EXPECT_EQ(v, 0.0f) << "the stop at the largest angle takes the speed";

  WeaponDef &w = W();
  w.gunMaxPitch = 45.0f;
  w.gunMaxYaw = 45.0f;
  w.hipGunKickAccel = 1000.0f;
  w.hipGunKickSpeedMax = 500.0f;
  int idle = 0;
  WeaponAngleParms wp = {};
  wp.ps = &ps_;
  wp.frameSeconds = 0.012f;
  wp.idleTime = &idle;
  wp.recoilAngles[0] = 1.0f;
  wp.recoilSpeed[0] = 100.0f;
  float angles[3];
  // Without aimDownSight nothing moves.
  BG_CalculateWeaponAngles(&wp, angles);
  EXPECT_EQ(wp.recoilAngles[0], 1.0f);
  EXPECT_EQ(wp.recoilSpeed[0], 100.0f);
  // Slices of 5, 5 and 2 ms: 1 + 0.5 = 1.5 (speed 95), + 0.475 = 1.975 (90), + 0.18 = 2.155 (88).
  w.aimDownSight = 1;
  BG_CalculateWeaponAngles(&wp, angles);
  EXPECT_NEAR(wp.recoilAngles[0], 2.155f, 1e-4f);
  EXPECT_NEAR(wp.recoilSpeed[0], 88.0f, 1e-3f);
  EXPECT_NEAR(angles[PITCH], 2.155f, 1e-3f);
  // A frame far too long is cut short rather than run for ever.
  wp.frameSeconds = 1e9f;
  wp.recoilSpeed[1] = 300.0f;
  BG_CalculateWeaponAngles(&wp, angles);
  for (float v2 : angles) EXPECT_TRUE(std::isfinite(v2));
}

TEST_F(WeaponSpreadTest, TurningSwaysTheWeaponUnlessAScopeIsRaised) {
  WeaponDef &w = W();
  w.swayMaxAngle = 4.0f;
  w.swayLerpSpeed = 5.0f;
  w.swayPitchScale = 1.0f;
  w.swayYawScale = 2.0f;
  w.swayHorizScale = 0.5f;
  w.swayVertScale = 0.25f;
  // 6 degrees of yaw and 3 of pitch in 100 ms: a change of 1 and 0.5 (x 1 / (0.1 x 60)); each
  // tracked value moves 5 x 0.1 = half way to its target.
  ps_.viewangles[PITCH] = 3.0f;
  ps_.viewangles[YAW] = 6.0f;
  float view[3] = {}, offset[3] = {}, sway[3] = {};
  BG_CalculateWeaponPosition_Sway(&ps_, view, offset, sway, 1.0f, 100);
  EXPECT_NEAR(offset[1], 0.25f, 1e-5f);
  EXPECT_NEAR(offset[2], 0.0625f, 1e-5f);
  EXPECT_NEAR(sway[0], 0.25f, 1e-5f);
  EXPECT_NEAR(sway[1], 1.0f, 1e-5f);
  EXPECT_EQ(view[YAW], 6.0f);
  // Far quicker turns are held to the largest sway angle: 60 degrees in 100 ms is 10, cut to 4.
  ps_.viewangles[YAW] = 66.0f;
  const float before = sway[1];
  BG_CalculateWeaponPosition_Sway(&ps_, view, offset, sway, 1.0f, 100);
  EXPECT_NEAR(sway[1], before + (4.0f * 2.0f - before) * 0.5f, 1e-4f);
  // A scoped sight weapon aimed at all does not sway.
  w.aimDownSight = 1;
  w.adsOverlayReticle = 1;
  ps_.fWeaponPosFrac = 0.1f;
  ps_.viewangles[YAW] = 90.0f;
  const float kept[2] = {sway[0], sway[1]};
  BG_CalculateWeaponPosition_Sway(&ps_, view, offset, sway, 1.0f, 100);
  EXPECT_EQ(sway[0], kept[0]);
  EXPECT_EQ(sway[1], kept[1]);
  EXPECT_EQ(view[YAW], 66.0f);
}

TEST_F(WeaponSpreadTest, TheViewTakesTheDamageKickAndTheAimedBob) {
  int idle = 0;
  ViewAngleParms vp = {&ps_, 1000, 0, 4.0f, 2.0f, 0.0f, 0.05f, 0.0f, &idle};
  struct Case {
    int elapsed;
    float part;
  };
  // A rise over 100 ms (GetLeanFraction of the part done), then a fall over 400 ms.
  for (const Case &c : {Case{50, 0.75f}, Case{100, 1.0f}, Case{300, 0.25f}, Case{600, 0.0f}}) {
    vp.time = 1000 + c.elapsed;
    float angles[3];
    BG_CalculateViewAngles(&vp, angles);
    EXPECT_NEAR(angles[PITCH], 4.0f * c.part, 1e-5f) << c.elapsed;
    EXPECT_NEAR(angles[ROLL], 2.0f * c.part, 1e-5f) << c.elapsed;
    EXPECT_EQ(angles[YAW], 0.0f);
  }
  // Aimed with a sight weapon without a scope: the view bob at the cycle's start, where only the
  // 0.2 sin(4c + pi/2) term of the vertical bob is left.
  W().aimDownSight = 1;
  W().adsViewBobMult = 0.5f;
  ps_.fWeaponPosFrac = 1.0f;
  vp.damageKickTime = 0;
  vp.bobSpeed = 100.0f;
  float angles[3];
  BG_CalculateViewAngles(&vp, angles);
  const float *amp = bg_bobAmplitudeStanding->current.vector;
  ASSERT_GT(amp[1], 0.0f);
  EXPECT_NEAR(angles[PITCH], -std::fmin(45.0f, 100.0f * amp[1]) * 0.2f * 0.75f * 0.5f, 1e-4f);
  EXPECT_NEAR(angles[YAW], 0.0f, 1e-4f);
  ps_.eFlags = EF_TURRET_STAND;
  BG_CalculateViewAngles(&vp, angles);
  EXPECT_EQ(angles[PITCH], 0.0f) << "no bob on a turret";
}

}  // namespace
