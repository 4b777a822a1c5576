// A player's eye and view axes, as every firing and compass code takes them. The view bob is not
// built yet: the eye is the origin raised by the current view height, moved by the lean and kept
// 8 units above the feet, without the bob's vertical and sideways offsets.
#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "core/ar_math.h"

void BG_GetPlayerViewOrigin(const playerState_s *ps, float *origin, int) {
  constexpr float LEAN_ROLL_SCALE = 16.0f;
  constexpr float LEAN_DISTANCE = 20.0f;
  constexpr float MIN_EYE_HEIGHT = 8.0f;
  Vec3Copy(ps->origin, origin);
  origin[2] += ps->viewHeightCurrent;
  AddLeanToPosition(origin, ps->viewangles[YAW], ps->leanf, LEAN_ROLL_SCALE, LEAN_DISTANCE);
  if (origin[2] < ps->origin[2] + MIN_EYE_HEIGHT) origin[2] = ps->origin[2] + MIN_EYE_HEIGHT;
}

void BG_GetPlayerViewDirection(const playerState_s *ps, float *forward, float *right, float *up) {
  AngleVectors(ps->viewangles, forward, right, up);
}
