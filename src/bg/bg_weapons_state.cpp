// The weapon state machine as movement calls it. Not built yet: weapons neither fire nor change
// state, aiming down the sight never begins, and the spread is left as it is.
#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "bg/bg_weapons.h"

int BG_UsingSniperScope(const playerState_s *) { return 0; }
int PM_InteruptWeaponWithProneMove(playerState_s *) { return 0; }
void PM_ExitAimDownSight(playerState_s *) {}
int PM_WeaponAmmoAvailable(const playerState_s *) { return 0; }
void PM_AdjustAimSpreadScale(pmove_t *, pml_t *) {}
void PM_UpdateAimDownSightFlag(pmove_t *, pml_t *) {}
void PM_UpdateAimDownSightLerp(pmove_t *, pml_t *) {}
void PM_Weapon(pmove_t *, pml_t *) {}
void PM_ResetWeaponState(playerState_s *) {}

void BG_GetSpreadForWeapon(const playerState_s *ps, const WeaponDef *weapDef, float *minSpread, float *maxSpread) {
  constexpr int FIXED_SPREAD = 2;
  constexpr int EASED_SPREAD = 1;
  if (ps->spreadOverrideState == FIXED_SPREAD) {
    *minSpread = *maxSpread = static_cast<float>(ps->spreadOverride);
    return;
  }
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
  if (ps->spreadOverrideState == EASED_SPREAD) *maxSpread = static_cast<float>(ps->spreadOverride);
}
