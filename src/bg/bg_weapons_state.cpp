// The weapon state machine as movement calls it. Not built yet: weapons neither fire nor change
// state, aiming down the sight never begins, and the spread is left as it is.
#include "bg/bg_pmove.h"

int BG_UsingSniperScope(const playerState_s *) { return 0; }
int PM_InteruptWeaponWithProneMove(playerState_s *) { return 0; }
void PM_ExitAimDownSight(playerState_s *) {}
int PM_WeaponAmmoAvailable(const playerState_s *) { return 0; }
void PM_AdjustAimSpreadScale(pmove_t *, pml_t *) {}
void PM_UpdateAimDownSightFlag(pmove_t *, pml_t *) {}
void PM_UpdateAimDownSightLerp(pmove_t *, pml_t *) {}
void PM_Weapon(pmove_t *, pml_t *) {}
void PM_ResetWeaponState(playerState_s *) {}

// ---- view bob ----
#include <cmath>

#include "bg/bg.h"
#include "core/cvar.h"

namespace {

const float *BobAmplitude(const playerState_s *ps) {
  if (ps->viewHeightTarget == PM_VIEWHEIGHT_PRONE) return bg_bobAmplitudeProne->current.vector;
  if (ps->viewHeightTarget == PM_VIEWHEIGHT_CROUCH) return bg_bobAmplitudeDucked->current.vector;
  if (ps->pm_flags & PMF_SPRINTING) return bg_bobAmplitudeSprinting->current.vector;
  return bg_bobAmplitudeStanding->current.vector;
}

constexpr float BOB_TWO_PI = 6.2831855f;

}  // namespace

float BG_GetBobCycle(const playerState_s *ps) {
  return static_cast<float>(static_cast<byte>(ps->bobCycle)) / 255.0f * BOB_TWO_PI + BOB_TWO_PI;
}

float BG_GetVerticalBobFactor(const playerState_s *ps, float cycle, float speed, float maxAmp) {
  const float amplitude = std::fmin(maxAmp, speed * BobAmplitude(ps)[1]);
  return amplitude * (std::sin(cycle * 2.0f) + 0.2f * std::sin(cycle * 4.0f + BOB_TWO_PI * 0.25f)) * 0.75f;
}

float BG_GetHorizontalBobFactor(const playerState_s *ps, float cycle, float speed, float maxAmp) {
  return std::fmin(maxAmp, speed * BobAmplitude(ps)[0]) * std::sin(cycle);
}
