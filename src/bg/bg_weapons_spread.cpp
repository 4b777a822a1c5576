// Where shots go: a weapon's spread range for the player's stance, the growth and decay of the
// player's aim spread, the kick of a shot, and the angle offsets of the view and of the weapon
// (damage kick, idle sway, bob, movement lag, recoil, sway). The game's think code keeps the
// per-client state the angle routines carry between calls and aims the bullets with the results.
#include <cmath>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "core/ar_math.h"
#include "core/arshared.h"
#include "core/cvar.h"

namespace {

// These bits are tested in eFlags. Wherever both postures matter, prone is tested first, so a
// player with both bits set counts as prone.
constexpr int EF_CROUCHING = 0x4;
constexpr int EF_PRONE = 0x8;
constexpr int PERK_STEADIER_AIM = 0x2;
// An easing override replaces only the top of the range and ends by itself in
// PM_AdjustAimSpreadScale. A fixed one replaces both ends, and nothing here clears it.
constexpr int SPREAD_OVERRIDE_EASING = 1;
constexpr int SPREAD_OVERRIDE_FIXED = 2;
constexpr float TWO_PI = 6.2831855f;
constexpr float QUARTER_PI = 0.78539819f;
constexpr float HALF_PI = 1.5707964f;
// 2.56 per second: how fast being in the air opens the spread.
constexpr float AIR_SPREAD_ADD = 2.56f;
// The recoil runs in slices of at most 5 ms; a frame longer than a second is cut to one second.
constexpr float RECOIL_SLICE_SECONDS = 0.005f;
constexpr float RECOIL_MAX_SECONDS = 1.0f;
constexpr float BOB_SCOPED_SPEED_SCALE = 0.16f;
// The cap is applied to each amplitude before the wave is formed, so it limits the swing at high
// speed without flattening the curve.
constexpr float BOB_SCOPED_MAX = 10.0f;
constexpr float BOB_VIEW_MAX = 45.0f;
constexpr float BOB_ROLL_PHASE = 0.4712389f;
// Idle sway of a weapon without its own idle amount.
constexpr float DEFAULT_IDLE_AMOUNT = 80.0f;
// Both defaults apply only to a weapon that cannot aim down its sight and has a hip idle amount of
// 0. On a weapon with a sight, a hip amount of 0 stays 0.
constexpr float DEFAULT_IDLE_SPEED = 1.0f;

const WeaponDef *AimDef(const playerState_s *ps) { return BG_WeaponDefOrNone(BG_GetViewmodelWeaponIndex(ps)); }
float RandomBetween(float min, float max) { return min + (max - min) * randomf(); }
float Blend(float hip, float ads, float f) { return hip + (ads - hip) * f; }
// A NaN fails both comparisons and comes out unchanged.
float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
bool OnTurretOrVehicle(const playerState_s *ps) { return (ps->eFlags & (EF_TURRET_STAND | EF_TURRET_PRONE)) != 0; }
// Subtracts the nearest whole number of turns, which leaves the angle between -180 and 180: 270
// becomes -90. A half turn rounds away from zero, so 180 becomes -180.
float WrapAngle(float x) { return x - 360.0f * std::round(x / 360.0f); }
// Part of a spread range an override stands at; a range with no width counts as whole.
float OverridePart(float spreadOverride, float min, float max) {
  // With a range of 2 to 6, an override of 4 gives 0.5. The result is not clamped, so an override
  // of 10 gives 2. The test for equal ends avoids a division by zero.
  return max != min ? (spreadOverride - min) / (max - min) : 1.0f;
}

// Element 0 is the sideways amplitude and element 1 the vertical one. Posture comes from the
// target view height, so it switches as soon as the change begins. Sprinting counts only when the
// target is neither prone nor crouched. The pointer leads into the live cvar, so a changed setting
// takes effect on the next call.
const float *BobAmplitude(const playerState_s *ps) {
  if (ps->viewHeightTarget == PM_VIEWHEIGHT_PRONE) return bg_bobAmplitudeProne->current.vector;
  if (ps->viewHeightTarget == PM_VIEWHEIGHT_CROUCH) return bg_bobAmplitudeDucked->current.vector;
  if (ps->pm_flags & PMF_SPRINTING) return bg_bobAmplitudeSprinting->current.vector;
  return bg_bobAmplitudeStanding->current.vector;
}

// The callers multiply the amount by 0.01 to get degrees, so 80 swings 0.8 degrees at full scale.
// The stance factor is not applied directly: it is the target that the callers' idleScale creeps
// toward, which smooths a change of posture.
struct IdleSway {
  float amount, speed, stanceFactor;
};
IdleSway IdleSwayOf(const playerState_s *ps, const WeaponDef *w, float f) {
  IdleSway s;
  if (w->aimDownSight) {
    s.amount = Blend(w->hipIdleAmount, w->adsIdleAmount, f);
    s.speed = Blend(w->hipIdleSpeed, w->adsIdleSpeed, f);
  } else if (w->hipIdleAmount == 0.0f) {
    s.amount = DEFAULT_IDLE_AMOUNT;
    s.speed = DEFAULT_IDLE_SPEED;
  } else {
    s.amount = w->hipIdleAmount;
    s.speed = w->hipIdleSpeed;
  }
  s.stanceFactor = (ps->eFlags & EF_PRONE) ? w->idleProneFactor : (ps->eFlags & EF_CROUCHING) ? w->idleCrouchFactor : 1.0f;
  return s;
}
// Stops exactly on the target instead of stepping past it, so the value cannot jitter around it.
// The step must not be negative.
void MoveToward(float *value, float target, float step) {
  if (*value < target) {
    *value = *value + step > target ? target : *value + step;
  } else if (*value > target) {
    *value = *value - step < target ? target : *value - step;
  }
}

// The scoped bob of the view and the weapon: pitch, yaw and roll.
void ScopedBob(const playerState_s *ps, const WeaponDef *w, float bobSpeed, float f, float *out) {
  const float *amp = BobAmplitude(ps);
  // The quarter pi puts this bob an eighth of a turn ahead of the plain bob cycle. The added full
  // turn does not change the sines.
  const float c = BG_GetBobCycle(ps) + QUARTER_PI + TWO_PI;
  const float s = BOB_SCOPED_SPEED_SCALE * bobSpeed;
  const float vert = std::fmin(BOB_SCOPED_MAX, s * amp[1]);
  const float horiz = std::fmin(BOB_SCOPED_MAX, s * amp[0]);
  const float roll = std::fmin(BOB_SCOPED_MAX, 1.5f * s * amp[0]);
  out[0] = -(std::sin(2.0f * c) + 0.2f * std::sin(4.0f * c + HALF_PI)) * 0.75f * vert;
  out[1] = -horiz * std::sin(c);
  out[2] = std::sin(c - BOB_ROLL_PHASE) * roll;
  // Positive roll is cut off, so the tilt goes to one side only and rests at zero for the other
  // half of the cycle.
  if (out[2] > 0.0f) out[2] = 0.0f;
  if (f != 0.0f) {
    // Fades from the full bob at the hip to adsBobFactor at the sight. With a factor of 0.25 and f
    // at 0.5, k is 0.625.
    const float k = 1.0f - (1.0f - w->adsBobFactor) * f;
    for (int i = 0; i < 3; ++i) out[i] *= k;
  }
}

// The fraction of a damage kick: a rise over `rise` ms, then a fall over `fall` ms.
float DamageKick(int elapsed, float rise, float fall) {
  // With a rise of 100 and a fall of 400, an elapsed time of 300 gives s = 0.5, halfway down. From
  // 500 on, s is no longer positive and the kick is 0, so callers need not clear the kick time.
  const float e = static_cast<float>(elapsed);
  if (e < rise) return GetLeanFraction(e / rise);
  const float s = 1.0f - (e - rise) / fall;
  return s > 0.0f ? 1.0f - GetLeanFraction(1.0f - s) : 0.0f;
}

}  // namespace

void BG_GetSpreadForWeapon(const playerState_s *ps, const WeaponDef *weapDef, float *minSpread, float *maxSpread) {
  if (ps->spreadOverrideState == SPREAD_OVERRIDE_FIXED) {
    *minSpread = *maxSpread = static_cast<float>(ps->spreadOverride);
  } else {
    // The current view height, not the posture flag, picks the blend, so spread changes smoothly
    // while the player rises or drops. The anchors are 60 standing, 40 crouched and 11 prone: a
    // height of 50 lies halfway between crouched and standing. Both branches give the crouched
    // values at 40, so there is no jump.
    const float h = ps->viewHeightCurrent;
    if (h > 40.0f) {
      const float f = (h - 40.0f) / 20.0f;
      *minSpread = weapDef->hipSpreadDuckedMin + (weapDef->hipSpreadStandMin - weapDef->hipSpreadDuckedMin) * f;
      *maxSpread = weapDef->hipSpreadDuckedMax + (weapDef->hipSpreadMax - weapDef->hipSpreadDuckedMax) * f;
    } else {
      const float f = (h - 11.0f) / 29.0f;
      *minSpread = weapDef->hipSpreadProneMin + (weapDef->hipSpreadDuckedMin - weapDef->hipSpreadProneMin) * f;
      *maxSpread = weapDef->hipSpreadProneMax + (weapDef->hipSpreadDuckedMax - weapDef->hipSpreadProneMax) * f;
    }
    // The minimum keeps its stance value here; only the maximum is overridden.
    if (ps->spreadOverrideState == SPREAD_OVERRIDE_EASING) *maxSpread = static_cast<float>(ps->spreadOverride);
  }
  // Applied last, so the perk scales an overridden spread as well.
  if (ps->perks & PERK_STEADIER_AIM) {
    *minSpread *= perk_weapSpreadMultiplier->current.value;
    *maxSpread *= perk_weapSpreadMultiplier->current.value;
  }
}

// Moves aimSpreadScale, kept between 0 and 255, for one frame. It either opens or decays in a
// frame, not both. While an easing override runs, it only decays.
void PM_AdjustAimSpreadScale(pmove_t *pm, pml_t *pml) {
  playerState_s *ps = pm->ps;
  const WeaponDef *w = BG_WeaponDefOrNone(ps->weapon);
  const float t = pml->frameSeconds;
  const float spreadOverride = static_cast<float>(ps->spreadOverride);
  // The standing range is the starting choice and also stays in use in the air, whatever the
  // posture flags say, because the air branch below comes first.
  float r = OverridePart(spreadOverride, w->hipSpreadStandMin, w->hipSpreadMax);
  float decay = w->hipSpreadDecayRate;
  const bool inAir = ps->groundEntityNum == ENTITYNUM_NONE && ps->pm_type != PM_NORMAL_LINKED;
  // A decay rate of 0 means the weapon holds no aim spread: subtracting the full 255 always closes
  // the scale after the clamp. Setting r to 1 makes the test further down end an easing override
  // in the same frame.
  if (decay == 0.0f) {
    ps->aimSpreadScale -= 255.0f;
    r = 1.0f;
  } else {
    if (inAir) {
      decay *= 0.5f;
    } else if (ps->eFlags & EF_PRONE) {
      decay *= w->hipSpreadProneDecay;
      r = OverridePart(spreadOverride, w->hipSpreadProneMin, w->hipSpreadProneMax);
    } else if (ps->eFlags & EF_CROUCHING) {
      decay *= w->hipSpreadDuckedDecay;
      r = OverridePart(spreadOverride, w->hipSpreadDuckedMin, w->hipSpreadDuckedMax);
    }
    if (ps->spreadOverrideState == SPREAD_OVERRIDE_EASING) {
      // An override at the bottom of the range (r 0) has nothing to ease through: the scale closes.
      if (r != 0.0f) {
        // Dividing by r makes the decay run at the weapon's own pace even though the range is
        // stretched or shrunk by the override. With decay 4, a 0.05 second frame and r = 2, the
        // scale drops by 25.5 rather than 51.
        ps->aimSpreadScale -= decay * t / r * 255.0f;
      } else {
        ps->aimSpreadScale = 0.0f;
      }
    } else if (ps->fWeaponPosFrac == 1.0f) {
      ps->aimSpreadScale -= decay * t * 255.0f;
    } else {
      float add = 0.0f;
      if (w->hipSpreadTurnAdd != 0.0f && t > 0.0f) {
        for (int i = 0; i < 2; ++i) {
          // The cast to 16 bits takes the short way round when the command angle wraps: from 65530
          // to 10 is a step of 16, about 0.09 degrees, not almost a full turn.
          const float change = AngleNormalize180(
              static_cast<float>(static_cast<int16_t>(pm->cmd.angles[i] - pm->previousCmd.angles[i])) * (360.0f / 65536.0f));
          // Dividing by t gives a turn rate, and the later multiplication by t cancels it. The
          // opening therefore depends on the degrees turned, not the frame rate: 10 degrees with a
          // turn add of 1 opens the scale by 25.5.
          add += std::fabs(change) * 0.01f * w->hipSpreadTurnAdd / t;
        }
      }
      // Movement input is required, so a player who is only carried along adds nothing. The test
      // of ps->speed guards the division below.
      if (w->hipSpreadMoveAdd != 0.0f && (pm->cmd.forwardmove || pm->cmd.rightmove) && ps->speed > 0) {
        const float speed = std::sqrt(ps->velocity[0] * ps->velocity[0] + ps->velocity[1] * ps->velocity[1]);
        if (speed > bg_aimSpreadMoveSpeedThreshold->current.value) {
          add += w->hipSpreadMoveAdd * speed / static_cast<float>(ps->speed);
        }
      }
      if (inAir) add += AIR_SPREAD_ADD;
      if (t * add > 0.0f) {
        ps->aimSpreadScale += t * add * 255.0f;
      } else {
        ps->aimSpreadScale -= decay * t * 255.0f;
      }
    }
  }
  // r times the scale is the same spread measured in the weapon's own range. Once that fits below
  // 255, the override can end and the scale is converted. With r = 2, a scale of 120 becomes 240,
  // and a spread read linearly from the range does not jump.
  if (ps->spreadOverrideState == SPREAD_OVERRIDE_EASING && r * ps->aimSpreadScale < 255.0f) {
    ps->spreadOverrideState = 0;
    ps->aimSpreadScale = r * ps->aimSpreadScale;
  }
  // Written so that a value no number can come out of (from a bad weapon file) ends at 0.
  if (!(ps->aimSpreadScale > 0.0f)) ps->aimSpreadScale = 0.0f;
  if (ps->aimSpreadScale > 255.0f) ps->aimSpreadScale = 255.0f;
}

// The view kick is written afresh, while the gun's speed is added to what is left from earlier
// shots, so rapid fire builds up. BG_CalculateWeaponAngles later turns that speed into angles.
void BG_WeaponFireRecoil(const playerState_s *ps, float *recoilSpeed, float *kickAVel) {
  const WeaponDef *w = AimDef(ps);
  const float a = ps->fWeaponPosFrac;
  float k = 1.0f;
  if (ps->weaponRestrictKickTime > 0) {
    // The weapon stores a percentage: 60 gives k = 0.6, which scales both the view kick and the
    // gun kick.
    k = 0.01f * (a == 1.0f ? w->adsGunKickReducedKickPercent : w->hipGunKickReducedKickPercent);
  }
  // Each kick is drawn between its minimum and maximum, view pitch and yaw first, then the gun's.
  const bool aimed = a == 1.0f;
  kickAVel[0] = -RandomBetween(aimed ? w->adsViewKickPitchMin : w->hipViewKickPitchMin,
                               aimed ? w->adsViewKickPitchMax : w->hipViewKickPitchMax) * k;
  kickAVel[1] = RandomBetween(aimed ? w->adsViewKickYawMin : w->hipViewKickYawMin,
                              aimed ? w->adsViewKickYawMax : w->hipViewKickYawMax) * k;
  // Roll follows the yaw draw at half strength the other way: a yaw of 30 gives a roll of -15.
  kickAVel[2] = kickAVel[1] * -0.5f;
  // The gun switches to its aimed values as soon as the sight starts to rise, but the view waits
  // until it is fully up.
  const bool ads = a > 0.0f;
  recoilSpeed[0] += RandomBetween(ads ? w->adsGunKickPitchMin : w->hipGunKickPitchMin,
                                  ads ? w->adsGunKickPitchMax : w->hipGunKickPitchMax) * k;
  recoilSpeed[1] += RandomBetween(ads ? w->adsGunKickYawMin : w->hipGunKickYawMin,
                                  ads ? w->adsGunKickYawMax : w->hipGunKickYawMax) * k;
}

// Makes the weapon trail behind the player's turning. The caller must keep all three arrays
// between calls: swayViewAngles holds the view angles of the last completed call, and the other
// two hold the eased results.
void BG_CalculateWeaponPosition_Sway(const playerState_s *ps, float *swayViewAngles, float *swayOffset,
                                     float *swayAngles, float scale, int msec) {
  // Without this exit, a zero frame time would divide by zero when the turn is scaled.
  if (!msec) return;
  const WeaponDef *w = AimDef(ps);
  const float t = static_cast<float>(msec) * 0.001f;
  const float f = ps->fWeaponPosFrac;
  float maxAngle = w->swayMaxAngle, lerpSpeed = w->swayLerpSpeed, pitchScale = w->swayPitchScale;
  float yawScale = w->swayYawScale, horizScale = w->swayHorizScale, vertScale = w->swayVertScale;
  if (w->aimDownSight) {
    if (w->adsOverlayReticle && f > 0.0f) return;  // a scope aimed at all does not sway
    maxAngle = Blend(maxAngle, w->adsSwayMaxAngle, f);
    lerpSpeed = Blend(lerpSpeed, w->adsSwayLerpSpeed, f);
    pitchScale = Blend(pitchScale, w->adsSwayPitchScale, f);
    yawScale = Blend(yawScale, w->adsSwayYawScale, f);
    horizScale = Blend(horizScale, w->adsSwayHorizScale, f);
    vertScale = Blend(vertScale, w->adsSwayVertScale, f);
  }
  float d[2];
  for (int i = 0; i < 2; ++i) {
    // Rescales the turn to a frame of a sixtieth of a second, so sway does not depend on frame
    // rate: 6 degrees in 50 ms count as 2. The clamp then keeps a fast flick from throwing the
    // weapon too far.
    d[i] = AngleNormalize180(ps->viewangles[i] - swayViewAngles[i]) * (1.0f / (t * 60.0f));
    d[i] = Clamp(d[i], -maxAngle, maxAngle);
  }
  swayOffset[1] = DiffTrack(d[YAW] * horizScale * scale, swayOffset[1], lerpSpeed, t);
  swayOffset[2] = DiffTrack(d[PITCH] * vertScale * scale, swayOffset[2], lerpSpeed, t);
  swayAngles[0] = DiffTrackAngle(d[PITCH] * pitchScale * scale, swayAngles[0], lerpSpeed, t);
  swayAngles[1] = DiffTrackAngle(d[YAW] * yawScale * scale, swayAngles[1], lerpSpeed, t);
  for (int i = 0; i < 3; ++i) swayViewAngles[i] = ps->viewangles[i];
}

// Builds the offsets from zero on each call, but moves idleScale and the idle clock forward, so
// calling it twice in a frame advances the sway twice.
void BG_CalculateViewAngles(ViewAngleParms *vp, float *angles) {
  const playerState_s *ps = vp->ps;
  const WeaponDef *w = AimDef(ps);
  const float f = ps->fWeaponPosFrac;
  angles[0] = angles[1] = angles[2] = 0.0f;
  if (vp->damageKickTime) {
    // Aiming halves the kick on the view. With a scope, the next line raises it again, to 0.5 *
    // 1.5 = 0.75 at full aim.
    float k = 1.0f - 0.5f * f;
    if (f != 0.0f && w->adsOverlayReticle) k *= 1.0f + 0.5f * f;
    const float g = DamageKick(vp->time - vp->damageKickTime, 100.0f, 400.0f) * k;
    angles[PITCH] += g * vp->damageKickPitch;
    angles[ROLL] += g * vp->damageKickRoll;
  }
  if (w->adsOverlayReticle) {
    // Idle sway and the scoped bob, for a scope only.
    const IdleSway idle = IdleSwayOf(ps, w, f);
    // For a scoped weapon, the scale moves here while f is above 0, and in
    // BG_CalculateWeaponAngles only at f = 0, so the two conditions do not overlap.
    if (f != 0.0f) MoveToward(&vp->idleScale, idle.stanceFactor, 0.5f * vp->frameSeconds);
    *vp->idleTime += static_cast<int>(ps->holdBreathScale * vp->frameSeconds * 1000.0f * idle.speed);
    // Weighted by f, where BG_CalculateWeaponAngles uses 1 - f for a scope: sway and bob pass from
    // the gun to the view as the scope comes up. The hold-breath scale shrinks the sway and also
    // slows its clock above.
    const float m = idle.amount * vp->idleScale * f * ps->holdBreathScale;
    const float clock = static_cast<float>(*vp->idleTime);
    // Yaw and pitch run at different rates, about 9.0 and 6.3 seconds per swing at idle speed 1,
    // so the aim wanders instead of retracing one line.
    angles[YAW] += std::sin(clock * 0.0007f) * m * 0.01f;
    angles[PITCH] += std::sin(clock * 0.001f) * m * 0.01f;
    float bob[3];
    ScopedBob(ps, w, vp->bobSpeed, f, bob);
    for (int i = 0; i < 3; ++i) angles[i] += bob[i] * f;
  }
  if (OnTurretOrVehicle(ps) || f == 0.0f || w->adsViewBobMult == 0.0f) return;
  const float *amp = BobAmplitude(ps);
  const float c = BG_GetBobCycle(ps);
  const float mult = f * w->adsViewBobMult;
  angles[PITCH] -= std::fmin(BOB_VIEW_MAX, vp->bobSpeed * amp[1]) * (std::sin(2.0f * c) + 0.2f * std::sin(4.0f * c + HALF_PI)) *
                   0.75f * mult;
  angles[YAW] -= std::fmin(BOB_VIEW_MAX, vp->bobSpeed * amp[0]) * std::sin(c) * mult;
}

// Advances one recoil axis by one slice and returns 1 once it has come to rest, otherwise 0. The
// angle moves first, using the old speed, and then the speed is updated. That simple stepping is
// why the caller keeps dt small.
int BG_CalculateWeaponPosition_GunRecoil_SingleAngle(float *angle, float *speed, float dt, float maxAngle,
                                                     float accel, float maxSpeed, float speedDecay,
                                                     float staticDecay) {
  float a = *angle, v = *speed;
  // Both limits must hold. A small angle alone is not rest, since the gun may be swinging quickly
  // through the centre.
  if (std::fabs(a) < 0.25f && std::fabs(v) < 1.0f) {
    *angle = *speed = 0.0f;
    return 1;
  }
  a += dt * v;
  if (a > maxAngle) {
    a = maxAngle;
    // Only speed that pushes further outward is dropped at the limit; speed already heading back
    // is kept.
    if (v > 0.0f) v = 0.0f;
  } else if (a < -maxAngle) {
    a = -maxAngle;
    if (v < 0.0f) v = 0.0f;
  }
  // The pull toward the centre has the same strength at any distance.
  if (a > 0.0f) {
    v -= accel * dt;
  } else if (a < 0.0f) {
    v += accel * dt;
  }
  v -= speedDecay * v * dt;
  if (v > 0.0f) {
    // This constant drag stops at zero, so it can brake the motion but not reverse it.
    v -= staticDecay * dt;
    if (v < 0.0f) v = 0.0f;
  } else {
    v += staticDecay * dt;
    if (v > 0.0f) v = 0.0f;
  }
  *angle = a;
  *speed = Clamp(v, -maxSpeed, maxSpeed);
  return 0;
}

// Sums independent offsets, with angleOffset, idleScale, the idle clock and the recoil state
// carried over in wp. BG_WeaponFireRecoil supplies recoil speed, and the sway routine supplies the
// swayAngles subtracted at the end.
void BG_CalculateWeaponAngles(WeaponAngleParms *wp, float *angles) {
  const playerState_s *ps = wp->ps;
  const WeaponDef *w = AimDef(ps);
  const float f = ps->fWeaponPosFrac;
  const float t = wp->frameSeconds;
  angles[0] = angles[1] = angles[2] = 0.0f;
  if (ps->leanf != 0.0f) angles[ROLL] += -2.0f * GetLeanFraction(ps->leanf);
  if (w->aimDownSight) angles[PITCH] += f * w->adsAimPitch;

  // Movement lag.
  float minSpeed = w->standRotMinSpeed;
  float rot[3] = {w->standRotP, w->standRotY, w->standRotR};
  if (ps->eFlags & EF_PRONE) {
    minSpeed = w->proneRotMinSpeed;
    rot[0] = w->proneRotP, rot[1] = w->proneRotY, rot[2] = w->proneRotR;
  } else if (ps->eFlags & EF_CROUCHING) {
    minSpeed = w->duckedRotMinSpeed;
    rot[0] = w->duckedRotP, rot[1] = w->duckedRotY, rot[2] = w->duckedRotR;
  }
  float target[3] = {0.0f, 0.0f, 0.0f};
  // While reloading or below the minimum speed, the target stays zero, so the weapon eases back
  // instead of snapping.
  if (wp->bobSpeed > minSpeed && ps->weaponstate != WSTATE_RELOADING) {
    // With a bob speed of 150, a minimum of 50 and a player speed of 250, g is 0.5.
    const float g = Clamp((wp->bobSpeed - minSpeed) / (static_cast<float>(ps->speed) - minSpeed), 0.0f, 1.0f);
    for (int i = 0; i < 3; ++i) target[i] = g * rot[i];
    if (f != 0.0f) {
      for (float &v : target) v *= 1.0f - f;
    }
  }
  // The comparison is exact, so the prone rate starts only when the view has fully settled at 11.
  const float rotRate = ps->viewHeightCurrent == 11.0f ? w->posProneRotRate : w->posRotRate;
  for (int i = 0; i < 3; ++i) {
    float &cur = wp->angleOffset[i];
    const float gap = target[i] - cur;
    float step = gap * t * rotRate;
    // A step proportional to the gap would shrink forever, so at least 0.1 per second is moved.
    // The test below then lands on the target instead of passing it.
    const float least = 0.1f * t;
    if (std::fabs(step) < least) step = gap > 0.0f ? least : -least;
    if ((gap > 0.0f && step > gap) || (gap < 0.0f && step < gap) || gap == 0.0f) {
      cur = target[i];
    } else {
      cur += step;
    }
  }
  // The lag fades out in the first half of aiming: half is left at f = 0.25 and none from 0.5 on.
  const float lagPart = f == 0.0f ? 1.0f : f < 0.5f ? 1.0f - 2.0f * f : 0.0f;
  for (int i = 0; i < 3; ++i) angles[i] += wp->angleOffset[i] * lagPart;

  // Idle sway.
  const IdleSway idle = IdleSwayOf(ps, w, f);
  if (!w->adsOverlayReticle || f == 0.0f) MoveToward(&wp->idleScale, idle.stanceFactor, 0.5f * t);
  float m = idle.amount * wp->idleScale;
  if (w->adsOverlayReticle) m *= 1.0f - f;
  *wp->idleTime += static_cast<int>(idle.speed * t * 1000.0f);
  const float clock = static_cast<float>(*wp->idleTime);
  angles[ROLL] += std::sin(clock * 0.0005f) * m * 0.01f;
  angles[YAW] += std::sin(clock * 0.0007f) * m * 0.01f;
  angles[PITCH] += std::sin(clock * 0.001f) * m * 0.01f;

  // Bob.
  float bob[3];
  ScopedBob(ps, w, wp->bobSpeed, f, bob);
  if (w->adsOverlayReticle) {
    for (float &v : bob) v *= 1.0f - f;
  }
  for (int i = 0; i < 3; ++i) angles[i] += bob[i];

  // Damage kick.
  if (wp->damageKickTime) {
    // The kick grows from half strength at the hip to full at the sight, but a scope cuts the full
    // value to 0.25. Its timing stretches as well, from 50 ms up and 200 ms down at the hip to 100
    // and 400 aimed.
    float k = 0.5f * f + 0.5f;
    if (f != 0.0f && w->adsOverlayReticle) k *= 1.0f - 0.75f * f;
    const float g = DamageKick(wp->time - wp->damageKickTime, (0.5f * f + 0.5f) * 100.0f, (0.5f * f + 0.5f) * 400.0f) * k;
    angles[PITCH] += 0.5f * g * wp->damageKickPitch;
    angles[YAW] -= g * wp->damageKickRoll;
    angles[ROLL] += 0.5f * g * wp->damageKickRoll;
  }

  // Recoil, simulated only for a weapon that aims down its sight.
  if (w->aimDownSight) {
    const float accel = Blend(w->hipGunKickAccel, w->adsGunKickAccel, f);
    const float maxSpeed = Blend(w->hipGunKickSpeedMax, w->adsGunKickSpeedMax, f);
    const float speedDecay = Blend(w->hipGunKickSpeedDecay, w->adsGunKickSpeedDecay, f);
    const float staticDecay = Blend(w->hipGunKickStaticDecay, w->adsGunKickStaticDecay, f);
    // Cutting long frames bounds the loop at about 200 slices. A 16 ms frame runs as 5, 5, 5 and 1
    // ms, which keeps recoil nearly the same at different frame rates.
    float left = t < RECOIL_MAX_SECONDS ? t : RECOIL_MAX_SECONDS;
    while (left > 0.0f) {
      const float dt = left < RECOIL_SLICE_SECONDS ? left : RECOIL_SLICE_SECONDS;
      left -= dt;
      const int pitchRest = BG_CalculateWeaponPosition_GunRecoil_SingleAngle(
          &wp->recoilAngles[0], &wp->recoilSpeed[0], dt, w->gunMaxPitch, accel, maxSpeed, speedDecay, staticDecay);
      const int yawRest = BG_CalculateWeaponPosition_GunRecoil_SingleAngle(
          &wp->recoilAngles[1], &wp->recoilSpeed[1], dt, w->gunMaxYaw, accel, maxSpeed, speedDecay, staticDecay);
      // Stopping early loses nothing: once both axes rest at zero angle and speed, further slices
      // would leave them there.
      if (pitchRest && yawRest) break;
    }
    for (int i = 0; i < 3; ++i) angles[i] += wp->recoilAngles[i];
  }
  // Wrapping comes after the subtraction, so a sum that differs by a whole turn still ends as the
  // short angle. Roll is left unwrapped.
  angles[PITCH] = WrapAngle(angles[PITCH] - wp->swayAngles[0]);
  angles[YAW] = WrapAngle(angles[YAW] - wp->swayAngles[1]);
}

float BG_GetBobCycle(const playerState_s *ps) {
  // Maps 0 to 255 onto one full turn, from 2 pi to 4 pi. The added turn does not alter the sines
  // taken from it.
  return static_cast<float>(ps->bobCycle) / 255.0f * TWO_PI + TWO_PI;
}

// The doubled cycle gives two rises and falls for each single side swing of
// BG_GetHorizontalBobFactor. Both must be given the same cycle to stay in step.
float BG_GetVerticalBobFactor(const playerState_s *ps, float cycle, float speed, float maxAmp) {
  const float amplitude = std::fmin(maxAmp, speed * BobAmplitude(ps)[1]);
  return amplitude * (std::sin(2.0f * cycle) + 0.2f * std::sin(4.0f * cycle + HALF_PI)) * 0.75f;
}

float BG_GetHorizontalBobFactor(const playerState_s *ps, float cycle, float speed, float maxAmp) {
  return std::fmin(maxAmp, speed * BobAmplitude(ps)[0]) * std::sin(cycle);
}
