// Stances, view height and view angles. Not built yet: the stance and view height stay as the
// player state has them, and the view angles are not taken from the command.
#include "bg/bg_pmove.h"

void PM_CheckDuck(pmove_t *, pml_t *) {}
void PM_UpdatePronePitch(pmove_t *, pml_t *) {}
void PM_UpdateViewAngles(playerState_s *, float, UserCmd *, unsigned char) {}

// The weapon code marks a prone player's weapon action as one a prone move may interrupt.
void PM_SetProneMovementOverride(playerState_s *ps) {
  if (PM_GetEffectiveStance(ps) == PM_STANCE_PRONE) ps->pm_flags |= PMF_PRONEMOVE_OVERRIDDEN;
}
