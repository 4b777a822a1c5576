// Stances, view height and view angles. Not built yet: the stance and view height stay as the
// player state has them, and the view angles are not taken from the command.
#include "bg/bg_pmove.h"

void PM_CheckDuck(pmove_t *, pml_t *) {}
void PM_UpdatePronePitch(pmove_t *, pml_t *) {}
void PM_UpdateViewAngles(playerState_s *, float, UserCmd *, unsigned char) {}

// A view height blend lasts 400 ms when it ends prone or rises from prone to crouch, else 200 ms.
int PM_GetViewHeightLerpTime(const playerState_s *, int iTarget, int bDown) {
  constexpr int LONG_BLEND_MSEC = 400;
  constexpr int SHORT_BLEND_MSEC = 200;
  if (iTarget == PM_VIEWHEIGHT_PRONE) return LONG_BLEND_MSEC;
  if (iTarget == PM_VIEWHEIGHT_CROUCH && !bDown) return LONG_BLEND_MSEC;
  return SHORT_BLEND_MSEC;
}
