// Free flight: noclip (through everything, along the view), ufo (through everything, level with
// world up and down) and spectator flight (colliding with the world). The lean buttons steer up
// (0x80) and down (0x40).
#include <cmath>
#include <cstdlib>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "core/ar_math.h"
#include "core/cvar.h"

namespace {

// Opposite leans cancel, so the result is -127, 0 or 127, and 127 is the full deflection that the
// scale in FlyThrough divides by.
int UpMove(const UserCmd *cmd) {
  int up = 0;
  if (cmd->buttons & BUTTON_LEAN_RIGHT) up += 127;
  if (cmd->buttons & BUTTON_LEAN_LEFT) up -= 127;
  return up;
}

bool SlowWalking(const playerState_s *ps) { return (ps->pm_flags & PMF_WALKING) || ps->leanf != 0.0f; }

// Noclip and ufo: both fly through everything; the ufo flies level and stops without input.
void FlyThrough(pmove_t *pm, pml_t *pml, bool ufo) {
  playerState_s *ps = pm->ps;
  ps->viewHeightTarget = 60;
  const int fmove = pm->cmd.forwardmove, smove = pm->cmd.rightmove, umove = UpMove(&pm->cmd);
  // Only the ufo stops dead. Noclip without input goes through the friction below and glides to a
  // halt.
  if (ufo && !fmove && !smove && !umove) {
    ps->velocity[0] = ps->velocity[1] = ps->velocity[2] = 0.0f;
  } else {
    const float speed = VectorLength(ps->velocity);
    // Besides ending the glide, this keeps the division by speed below away from zero.
    if (speed < 1.0f) {
      ps->velocity[0] = ps->velocity[1] = ps->velocity[2] = 0.0f;
    } else {
      // Below stopspeed the loss stays constant instead of shrinking with the speed, so the glide
      // ends. With friction 5, stopspeed 100 and a 0.01 s frame, speed 50 loses 5 * 1.5 * 100 *
      // 0.01 = 7.5, and the velocity is scaled by 42.5 / 50 = 0.85.
      const float control = speed < stopspeed->current.value ? stopspeed->current.value : speed;
      const float drop = friction->current.value * 1.5f * control * pml->frameSeconds;
      float newspeed = speed - drop;
      if (newspeed < 0.0f) newspeed = 0.0f;
      newspeed /= speed;
      Vec3Scale(ps->velocity, newspeed, ps->velocity);
    }
  }
  int max = std::abs(fmove);
  if (std::abs(smove) > max) max = std::abs(smove);
  if (std::abs(umove) > max) max = std::abs(umove);
  float scale = 0.0f;
  // Dividing by the total keeps diagonals from being faster. With speed 200 and two moves of 127,
  // total is about 179.6 and scale about 1.114, so the wish speed is 200 before the factor of 3 or
  // 6. Without input scale stays 0, which also avoids dividing by zero.
  if (max) {
    const float total = std::sqrt(static_cast<float>(fmove * fmove + smove * smove + umove * umove));
    scale = static_cast<float>(ps->speed) * static_cast<float>(max) / (total * 127.0f);
    if (SlowWalking(ps)) scale *= 0.4f;
    scale *= ufo ? 6.0f : 3.0f;
  }
  // The right vector turned a quarter about the vertical: right (0, -1, 0) gives (1, 0, 0).
  // Looking up or down therefore doesn't slow the ufo.
  const float level[3] = {-pml->right[1], pml->right[0], 0.0f};
  const float worldUp[3] = {0.0f, 0.0f, 1.0f};
  const float *forward = ufo ? level : pml->forward;
  const float *up = ufo ? worldUp : pml->up;
  float wishdir[3];
  for (int i = 0; i < 3; ++i) wishdir[i] = forward[i] * fmove + pml->right[i] * smove + up[i] * umove;
  const float wishspeed = Vec3Normalize(wishdir) * scale;
  PM_Accelerate(ps, pml, wishdir, wishspeed, 9.0f);
  // The origin is moved without a trace, which is what lets the player pass through walls.
  for (int i = 0; i < 3; ++i) ps->origin[i] += ps->velocity[i] * pml->frameSeconds;
}

}  // namespace

void PM_NoclipMove(pmove_t *pm, pml_t *pml) { FlyThrough(pm, pml, false); }
void PM_UFOMove(pmove_t *pm, pml_t *pml) { FlyThrough(pm, pml, true); }

void PM_SpectatorMove(pmove_t *pm, pml_t *pml) {
  playerState_s *ps = pm->ps;
  PM_Friction(ps, pml);
  const float scale = PM_CmdScale(ps, &pm->cmd);
  float wishdir[3] = {0.0f, 0.0f, 0.0f};
  if (scale != 0.0f) {
    const float level[3] = {-pml->right[1], pml->right[0], 0.0f};
    for (int i = 0; i < 3; ++i) {
      wishdir[i] = (level[i] * pm->cmd.forwardmove + pml->right[i] * pm->cmd.rightmove) * scale;
    }
  }
  if (ps->speed) {
    // 127 / 16129 is 1 / 127, so a full lean gives exactly ps->speed: 200 becomes 1.575 per unit,
    // times 127 is 200 again, or 80 when slow walking, before the spectator scale.
    float v = static_cast<float>(ps->speed) * 127.0f / 16129.0f;
    if (SlowWalking(ps)) v *= 0.4f;
    v *= player_spectateSpeedScale->current.value;
    if (pm->cmd.buttons & BUTTON_LEAN_LEFT) wishdir[2] += v * -127.0f;
    if (pm->cmd.buttons & BUTTON_LEAN_RIGHT) wishdir[2] += v * 127.0f;
  }
  // wishdir is already in speed units here, so its length is the wish speed: 200 level and 200 up
  // give about 283.
  const float wishspeed = Vec3Normalize(wishdir);
  PM_Accelerate(ps, pml, wishdir, wishspeed, 8.0f);
  PM_StepSlideMove(pm, pml, 0);
}
