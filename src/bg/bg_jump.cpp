// Jumping: the take-off, the cap on the rise at the jump height, steps near the top, the slowdown
// after landing, and the push off a ladder.
#include <cmath>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "core/ar_math.h"
#include "core/cvar.h"
#include "game/g_local.h"

// Refusals come before anything is changed, except that a still-held button is also cleared from
// the command. On success the order matters: Jump_Start sets the vertical speed that the ladder
// push scales, and the surface event tests PMF_LADDER before the push clears it.
bool Jump_Check(pmove_t *pm, pml_t *pml) {
  playerState_s *ps = pm->ps;
  if (ps->pm_flags & (PMF_NO_JUMP | PMF_MANTLE | PMF_RESPAWNED)) return false;
  if (pm->cmd.serverTime - ps->jumpTime < 500) return false;
  if (ps->pm_type > PM_DEAD_LINKED) return false;
  // A crouched or prone player is refused only while on the ground.
  if (PM_GetEffectiveStance(ps) != PM_STANCE_STAND && ps->groundEntityNum != ENTITYNUM_NONE) return false;
  if (!(pm->cmd.buttons & BUTTON_JUMP)) return false;
  if ((pm->previousCmd.buttons & BUTTON_JUMP) && !PM_MoveOptionValue(PMO_AUTO_BHOP)) {
    pm->cmd.buttons &= ~BUTTON_JUMP;
    return false;
  }
  Jump_Start(pm, pml, jump_height->current.value);
  Jump_AddSurfaceEvent(ps, pml);
  if (ps->pm_flags & PMF_LADDER) Jump_PushOffLadder(ps, pml);
  BG_AnimScriptEvent(ps, pm->cmd.forwardmove < 0 ? ANIM_ET_JUMPBK : ANIM_ET_JUMP, 0, 1);
  return true;
}

void Jump_Start(pmove_t *pm, pml_t *pml, float height) {
  playerState_s *ps = pm->ps;
  float velocitySqrd = static_cast<float>(ps->gravity) * 2.0f * height;
  if ((ps->pm_flags & PMF_JUMP_SLOWDOWN) && ps->pm_time <= 1800) {
    // Height grows with the square of the speed, so dividing the square divides the height: at a
    // factor of 2.5 the jump reaches 40% of it. pm_time must be read here, before it is reset
    // below.
    velocitySqrd = static_cast<float>(velocitySqrd / Jump_GetLandFactor(ps));
  }
  pml->onGround = 0;
  pml->groundPlaneHit = 0;
  pml->nearGround = 0;
  ps->groundEntityNum = ENTITYNUM_NONE;
  ps->jumpTime = pm->cmd.serverTime;
  // The base from which the height cap, the step limit and the landing slowdown measure.
  ps->jumpOriginZ = ps->origin[2];
  ps->velocity[2] = std::sqrt(velocitySqrd);
  ps->pm_flags &= ~(PMF_TIME_HARDLANDING | PMF_TIME_KNOCKBACK);
  ps->pm_flags |= PMF_JUMP_SLOWDOWN;
  // Zero together with PMF_JUMP_SLOWDOWN lets Jump_ApplySlowdown tell that the landing has not
  // been handled yet.
  ps->pm_time = 0;
  ps->sprintState.sprintButtonUpRequired = 0;
  ps->aimSpreadScale += jump_spreadAdd->current.value;
  if (ps->aimSpreadScale > 255.0f) ps->aimSpreadScale = 255.0f;
}

float Jump_GetHeight(const playerState_s *ps) {
  // A player's own height wins only when positive; otherwise the cvar applies.
  const float own = Dirty_GetJumpHeight(ps->clientNum);
  return own > 0.0f ? own : jump_height->current.value;
}

double Jump_GetLandFactor(const playerState_s *ps) {
  if (!jump_slowdownEnable->current.enabled) return 1.0;
  if (ps->pm_time >= 1700) return 2.5;
  // Rises linearly from 1.0 and meets the constant above at 1700; a pm_time of 850 gives about
  // 1.75.
  return 1.0 + static_cast<double>(ps->pm_time) * 1.5 * 0.00058823527;
}

// The velocity is cut once per landing: the zero pm_time case starts the timer, and while it is
// within 1 to 1800 the scale stays 1.
void Jump_ApplySlowdown(playerState_s *ps) {
  float scale;
  if (ps->pm_time > 1800) {
    Jump_ClearState(ps);
    scale = 0.65f;
  } else if (ps->pm_time) {
    scale = 1.0f;
  } else if (ps->origin[2] >= ps->jumpOriginZ + 18.0f) {
    // Landing at least 18 units above the take-off height cuts the speed harder but starts a
    // shorter timer.
    ps->pm_time = 1200;
    scale = 0.5f;
  } else {
    ps->pm_time = 1800;
    scale = 0.65f;
  }
  // The settings skip only the scaling; the timer and flags above change regardless.
  if (jump_slowdownEnable->current.enabled && !PM_MoveOptionValue(PMO_DISABLE_LANDING_SLOWDOWN)) {
    Vec3Scale(ps->velocity, scale, ps->velocity);
  }
}

void Jump_ActivateSlowdown(playerState_s *ps) {
  // A timer already running is not restarted.
  if (ps->pm_time) return;
  ps->pm_flags |= PMF_JUMP_SLOWDOWN;
  ps->pm_time = 1800;
}

void Jump_ClearState(playerState_s *ps) {
  ps->pm_flags &= ~PMF_JUMP_SLOWDOWN;
  ps->jumpOriginZ = 0.0f;
}

float Jump_ReduceFriction(playerState_s *ps) {
  // Above 1800 the timer is no jump slowdown, so the state is dropped and friction is left
  // unscaled.
  if (ps->pm_time <= 1800) return static_cast<float>(Jump_GetLandFactor(ps));
  Jump_ClearState(ps);
  return 1.0f;
}

void Jump_ClampVelocity(playerState_s *ps, const float *startOrigin) {
  if (ps->origin[2] <= startOrigin[2]) return;
  const float room = Jump_GetHeight(ps) + ps->jumpOriginZ - ps->origin[2];
  // Also keeps a negative room out of the square root below.
  if (room < 0.1f) {
    ps->velocity[2] = 0.0f;
    return;
  }
  // The speed that just uses up the remaining room: 4 units at gravity 800 allow 80.
  const float maxSpeed = std::sqrt(room * 2.0f * static_cast<float>(ps->gravity));
  if (ps->velocity[2] > maxSpeed) ps->velocity[2] = maxSpeed;
}

bool Jump_IsPlayerAboveMax(const playerState_s *ps) {
  return ps->origin[2] >= Jump_GetHeight(ps) + ps->jumpOriginZ;
}

bool Jump_GetStepHeight(const playerState_s *ps, const float *startOrigin, float *stepSize) {
  const float top = Jump_GetHeight(ps) + ps->jumpOriginZ;
  // stepSize is left unwritten on false. A start exactly at the top passes, with a step of 0 for a
  // positive jump_stepSize.
  if (startOrigin[2] > top) return false;
  *stepSize = jump_stepSize->current.value;
  // With the top at 39, a start at 30 and a step of 18, only 9 remain.
  if (startOrigin[2] + jump_stepSize->current.value > top) *stepSize = top - startOrigin[2];
  return true;
}

void Jump_AddSurfaceEvent(playerState_s *ps, const pml_t *pml) {
  if (ps->pm_flags & PMF_LADDER) {
    BG_AddPredictableEventToPlayerstate(EV_JUMP, 21, ps);
    return;
  }
  const int surface = PM_GroundSurfaceType(pml);
  // Surface type 0 raises no event.
  if (surface) BG_AddPredictableEventToPlayerstate(EV_JUMP, surface, ps);
}

void Jump_PushOffLadder(playerState_s *ps, const pml_t *pml) {
  ps->velocity[2] *= 0.75f;
  float dir[3] = {pml->forward[0], pml->forward[1], 0.0f};
  Vec3Normalize(dir);
  // Facing the ladder, the flattened view direction is mirrored off it: (-0.8, 0.6) against a
  // ladder vector of (1, 0) becomes (0.8, 0.6). Facing away, it is used as it is.
  if (Vec3Dot(pml->forward, ps->vLadderVec) < 0.0f) {
    const double dot = static_cast<double>(ps->vLadderVec[0]) * dir[0] + static_cast<double>(ps->vLadderVec[1]) * dir[1] +
                       static_cast<double>(ps->vLadderVec[2]) * dir[2];
    for (int i = 0; i < 3; ++i) dir[i] = static_cast<float>(dir[i] + ps->vLadderVec[i] * (-2.0 * dot));
    Vec3Normalize(dir);
  }
  // Horizontal velocity is replaced, not added to; the vertical part keeps the scaled take-off
  // speed.
  for (int i = 0; i < 2; ++i) ps->velocity[i] = dir[i] * jump_ladderPushVel->current.value;
  ps->pm_flags &= ~PMF_LADDER;
}
