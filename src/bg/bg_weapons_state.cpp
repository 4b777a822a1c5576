// The weapon state machine as movement calls it. Not built yet: weapons neither fire nor change
// state, aiming down the sight never begins, and the spread is left as it is.
#include "bg/bg_pmove.h"
#include "bg/bg_weapondef.h"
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
// The view and weapon angle offsets are not built yet: no damage kick, idle sway, bob, lag,
// recoil or sway moves the view or the weapon, and a shot adds no recoil.
void BG_CalculateViewAngles(ViewAngleParms *, float *angles) {
  for (int i = 0; i < 3; ++i) angles[i] = 0.0f;
}
void BG_CalculateWeaponAngles(WeaponAngleParms *, float *angles) {
  for (int i = 0; i < 3; ++i) angles[i] = 0.0f;
}
void BG_CalculateWeaponPosition_Sway(const playerState_s *, float *, float *, float *, float, int) {}
void BG_WeaponFireRecoil(const playerState_s *, float *, float *kickAVel) {
  for (int i = 0; i < 3; ++i) kickAVel[i] = 0.0f;
}
// The standing hip spread, whatever the stance, until the spread is built.
void BG_GetSpreadForWeapon(const playerState_s *, const WeaponDef *weapDef, float *minSpread, float *maxSpread) {
  *minSpread = weapDef->hipSpreadStandMin;
  *maxSpread = weapDef->hipSpreadMax;
}
