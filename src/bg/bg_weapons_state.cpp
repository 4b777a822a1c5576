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

// The weapon the view shows: the offhand one while it is thrown.
int BG_GetViewmodelWeaponIndex(const playerState_s *ps) {
  return (ps->weapFlags & WEAPFLAG_OFFHAND_SHOWN) ? ps->offHandIndex : ps->weapon;
}
