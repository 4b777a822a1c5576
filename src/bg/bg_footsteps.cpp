// Footsteps, move animations and view bob: after each movement step the legs animation of the
// movement is chosen through the animation script, the bob cycle advances with the distance
// walked, and each crossing of a step point of the cycle raises a footstep event.
#include <cmath>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "bg/bg_weapondef.h"
#include "bg/bg_weapons.h"
#include "core/ar_math.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/g_local.h"

namespace {

// The animation script's move types.
enum {
  MT_IDLE = 1,
  MT_IDLECR = 2,
  MT_IDLEPRONE = 3,
  MT_WALK = 4,
  MT_WALKBK = 5,
  MT_WALKCR = 6,
  MT_WALKCRBK = 7,
  MT_WALKPRONE = 8,
  MT_WALKPRONEBK = 9,
  MT_RUN = 10,
  MT_RUNBK = 11,
  MT_RUNCR = 12,
  MT_RUNCRBK = 13,
  MT_TURNRIGHT = 14,
  MT_TURNLEFT = 15,
  MT_TURNRIGHTCR = 16,
  MT_TURNLEFTCR = 17,
  MT_CLIMBUP = 18,
  MT_CLIMBDOWN = 19,
  MT_SPRINT = 20,
  MT_FLINCH_FORWARD = 32,
  MT_STUMBLE_FORWARD = 36,
  MT_STUMBLE_BACKWARD = 37,
  MT_STUMBLE_WALK_FORWARD = 38,
  MT_STUMBLE_WALK_BACKWARD = 39,
  MT_STUMBLE_CROUCH_FORWARD = 40,
  MT_STUMBLE_CROUCH_BACKWARD = 41,
  MT_STUMBLE_SPRINT_FORWARD = 42,
};

constexpr int STRAFE_CONDITION = 8;
constexpr int STAND_VIEW_HEIGHT = 60;     // the eye height target of a standing player
constexpr int CLIMB_BOB_DELAY = 300;        // ms after a jump before climbing bobs
constexpr float STILL_SPEED = 1.0f;         // below this the bob cycle restarts
constexpr float COAST_SPEED = 120.0f;       // without input, above this the animation is kept
constexpr int STEP_POINT_BIT = 0x80;        // of the cycle + 64: steps at 64 and 192
constexpr float LADDER_STEP_REACH = 31.0f;
constexpr int LADDER_STEP_SURFACE = 21;     // a ladder step without a surface type sounds as this
constexpr int CONTENTS_STEP_IGNORE = 0x2000000 | 0x10000;

// Turn: none, right, left.
const int notMovingAnims[3][3] = {
    {MT_IDLE, MT_TURNRIGHT, MT_TURNLEFT},
    {MT_IDLEPRONE, MT_IDLEPRONE, MT_IDLEPRONE},
    {MT_IDLECR, MT_TURNRIGHTCR, MT_TURNLEFTCR},
};

// Running, running stumbling, walking, walking stumbling.
const int moveAnimTable[6][4] = {
    {MT_RUN, MT_STUMBLE_FORWARD, MT_WALK, MT_STUMBLE_WALK_FORWARD},
    {MT_WALKPRONE, MT_WALKPRONE, MT_WALKPRONE, MT_WALKPRONE},
    {MT_RUNCR, MT_STUMBLE_CROUCH_FORWARD, MT_WALKCR, MT_STUMBLE_CROUCH_FORWARD},
    {MT_RUNBK, MT_STUMBLE_BACKWARD, MT_WALKBK, MT_STUMBLE_WALK_BACKWARD},
    {MT_WALKPRONEBK, MT_WALKPRONEBK, MT_WALKPRONEBK, MT_WALKPRONEBK},
    {MT_RUNCRBK, MT_STUMBLE_CROUCH_BACKWARD, MT_WALKCRBK, MT_STUMBLE_CROUCH_BACKWARD},
};

// Bob cycles per unit of normalized distance: running, walking.
const float bobFactorTable[6][2] = {
    {0.335f, 0.305f}, {0.25f, 0.24f}, {0.34f, 0.315f}, {0.36f, 0.325f}, {0.25f, 0.24f}, {0.34f, 0.315f},
};

int PlayMoveAnim(playerState_s *ps, int moveType) { return BG_AnimScriptAnimation(ps, 0, moveType, 0); }

bool IsWalking(const playerState_s *ps) { return (ps->pm_flags & PMF_WALKING) || ps->leanf != 0.0f; }

bool DamageTimerWithin(const playerState_s *ps, int window) {
  const int start = ps->damageDuration - window;
  return (start > 0 ? start : 0) < ps->damageTimer;
}

bool IsFlinching(const playerState_s *ps) { return DamageTimerWithin(ps, player_dmgtimer_flinchTime->current.integer); }
bool IsStumbling(const playerState_s *ps) {
  return DamageTimerWithin(ps, player_dmgtimer_stumbleTime->current.integer);
}

int PM_GetNotMovingAnim(int stance, int turn) { return notMovingAnims[stance][turn]; }

int PM_GetMoveAnim(const playerState_s *ps, int stanceIndex, bool walking, bool stumbling) {
  if (stanceIndex == PM_STANCE_STAND && PM_IsSprinting(ps)) {
    return stumbling ? MT_STUMBLE_SPRINT_FORWARD : MT_SPRINT;
  }
  return moveAnimTable[stanceIndex][(walking ? 2 : 0) + (stumbling ? 1 : 0)];
}

float PM_GetBobMove(const playerState_s *ps, int stanceIndex, bool walking) {
  if (stanceIndex == PM_STANCE_STAND && PM_IsSprinting(ps)) return player_sprintCameraBob->current.value;
  return bobFactorTable[stanceIndex][walking ? 1 : 0];
}

// The fallback of an idle that could not play.
void PlayIdleFallback(playerState_s *ps) {
  if (ps->viewHeightTarget == PM_VIEWHEIGHT_CROUCH) {
    PlayMoveAnim(ps, MT_IDLECR);
  } else {
    PlayMoveAnim(ps, IsFlinching(ps) ? MT_FLINCH_FORWARD : MT_IDLE);
  }
}

// The speed at which a step of the bob cycle covers one unit of normalized distance.
float BobSpeed(const pmove_t *pm, bool walking) {
  const playerState_s *ps = pm->ps;
  const int forward = pm->cmd.forwardmove, right = pm->cmd.rightmove;
  float speed = static_cast<float>(ps->speed);
  const float strafe = player_strafeSpeedScale->current.value;
  const float back = player_backSpeedScale->current.value;
  if (forward && right) {
    speed *= ((strafe - 1.0f) * 0.75f + 2.0f) * 0.5f;
    if (forward < 0) speed *= (1.0f + back) * 0.5f;
  } else if (forward < 0) {
    speed *= back;
  } else if (right) {
    speed *= (strafe - 1.0f) * 0.75f + 1.0f;
  }
  if (walking) {
    speed *= 0.4f;
  } else if (PM_IsSprinting(ps)) {
    speed *= player_sprintSpeedScale->current.value;
  }
  const WeaponDef *weapDef = ps->weapon ? BG_GetWeaponDef(ps->weapon) : nullptr;
  if (weapDef) {
    if (weapDef->moveSpeedScale > 0.0f && !(ps->pm_flags & PMF_WALKING)) {
      speed *= weapDef->moveSpeedScale;
    } else if (weapDef->adsMoveSpeedScale > 0.0f) {
      speed *= weapDef->adsMoveSpeedScale;
    }
  }
  return speed * PM_CmdScaleForStance(pm);
}

int AdvanceCycle(int cycle, float amount) { return static_cast<int>(static_cast<float>(cycle) + amount) & 0xff; }

void ClimbFootsteps(pmove_t *pm, pml_t *pml) {
  playerState_s *ps = pm->ps;
  if (!(ps->pm_flags & PMF_LADDER) || ps->commandTime - ps->jumpTime < CLIMB_BOB_DELAY) return;
  const float vz = ps->velocity[2];
  const float rate = IsWalking(ps) ? vz / 38.1f * 0.35f : vz / 95.25f * 0.45f;
  PlayMoveAnim(ps, vz >= 0.0f ? MT_CLIMBUP : MT_CLIMBDOWN);
  const int old = ps->bobCycle;
  ps->bobCycle = AdvanceCycle(old, rate * static_cast<float>(pml->frameMsec));
  PM_FootstepEvent(pm, pml, old, ps->bobCycle, 1);
}

// Turning on the spot: the legs swinging towards the torso's yaw turn right or left with a turn
// animation; the legs' yaw takes the torso's either way, so the next turn starts from there.
// Returns the turn (0 none, 1 right, 2 left).
int StandingTurn(const playerState_s *ps, int stance) {
  if (ps->clientNum < 0 || ps->clientNum >= BG_MAX_CLIENTS || !player_turnAnims->current.enabled ||
      stance == PM_STANCE_PRONE)
    return 0;
  clientInfo_s *ci = &bgs->clientinfo[ps->clientNum];
  if (ci->turnAnimType && ci->turnAnimEndTime) {
    Com_DPrintf(CON_CHANNEL_PLAYERWEAP, "turn anim end time is %i, time is %i\n", ci->turnAnimEndTime, bgs->time);
  }
  const bool endPassed = ci->turnAnimEndTime && bgs->time > ci->turnAnimEndTime;
  int turn = 0;
  if (ci->legs.yawSwinging) {
    turn = ci->legs.yaw > ci->torso.yaw ? 1 : 2;
    ci->turnAnimType = notMovingAnims[PM_STANCE_STAND][turn];
  }
  ci->legs.yaw = ci->torso.yaw;
  if (endPassed) ci->turnAnimEndTime = 0;
  return turn;
}

void StandingStill(pmove_t *pm) {
  playerState_s *ps = pm->ps;
  if (pm->horizontalSpeed < STILL_SPEED) ps->bobCycle = 0;
  const int stance = PM_GetEffectiveStance(ps);
  const int turn = StandingTurn(ps, stance);
  int result;
  if (turn) {
    result = PlayMoveAnim(ps, PM_GetNotMovingAnim(stance, turn));
    clientInfo_s *ci = &bgs->clientinfo[ps->clientNum];
    if (result > 0 && !ci->turnAnimEndTime) ci->turnAnimEndTime = bgs->time + ps->legsAnimLength;
  } else {
    if (ps->viewHeightTarget == STAND_VIEW_HEIGHT && IsFlinching(ps)) {
      PlayMoveAnim(ps, MT_FLINCH_FORWARD + ps->flinchYawAnim);
      return;
    }
    result = PlayMoveAnim(ps, PM_GetNotMovingAnim(stance, 0));
  }
  if (result < 0) PlayIdleFallback(ps);
}

}  // namespace

int PmStanceFrontBack(const playerState_s *ps) {
  const int stance = PM_GetEffectiveStance(ps);
  return (ps->pm_flags & PMF_BACKWARDS_RUN) ? stance + 3 : stance;
}

int PM_ShouldMakeFootsteps(pmove_t *pm) {
  const playerState_s *ps = pm->ps;
  if (PM_GetEffectiveStance(ps) != PM_STANCE_STAND || (ps->pm_flags & PMF_WALKING)) return 0;
  return pm->horizontalSpeed >= player_footstepsThreshhold->current.value;
}

void PM_Footsteps(pmove_t *pm, pml_t *pml) {
  playerState_s *ps = pm->ps;
  if (ps->pm_type > PM_LASTSTAND) return;
  pm->horizontalSpeed = Vec2Length(ps->velocity);
  const int stance = PM_GetEffectiveStance(ps);
  if (ps->eFlags & (EF_TURRET_STAND | EF_TURRET_PRONE)) {
    PlayMoveAnim(ps, stance == PM_STANCE_PRONE ? MT_IDLEPRONE : stance == PM_STANCE_CROUCH ? MT_IDLECR : MT_IDLE);
    return;
  }
  if (ps->groundEntityNum == ENTITYNUM_NONE && ps->pm_type != PM_NORMAL_LINKED) {
    ClimbFootsteps(pm, pml);
    return;
  }
  if (pm->horizontalSpeed < player_moveThreshhold->current.value || ps->pm_type == PM_NORMAL_LINKED) {
    StandingStill(pm);
    return;
  }
  const int forward = pm->cmd.forwardmove, right = pm->cmd.rightmove;
  if (!forward && !right) {
    if (pm->horizontalSpeed > COAST_SPEED) return;
    int result = -1;
    if (stance == PM_STANCE_PRONE) {
      result = PlayMoveAnim(ps, MT_IDLEPRONE);
    } else if (ps->viewHeightTarget == PM_VIEWHEIGHT_CROUCH) {
      result = PlayMoveAnim(ps, MT_IDLECR);
    }
    if (result < 0) PlayIdleFallback(ps);
    return;
  }
  const float length = std::sqrt(static_cast<float>(forward * forward + right * right));
  unsigned int strafe = 0;
  if (std::fabs(static_cast<float>(forward) / length) <= player_strafeAnimCosAngle->current.value) {
    strafe = right > 0 ? 2 : 1;
  }
  BG_SetConditionValue(ps->clientNum, STRAFE_CONDITION, strafe, 0);
  const int stanceIndex = PmStanceFrontBack(ps);
  const bool walking = IsWalking(ps);
  if (PlayMoveAnim(ps, PM_GetMoveAnim(ps, stanceIndex, walking, IsStumbling(ps))) < 0) PlayMoveAnim(ps, MT_IDLE);
  const float bobSpeed = BobSpeed(pm, walking);
  const int old = ps->bobCycle;
  // A speed scaled to 0 (a player that may not move) has no distance to measure the cycle by.
  if (bobSpeed > 0.0f) {
    ps->bobCycle = AdvanceCycle(old, PM_GetBobMove(ps, stanceIndex, walking) * (pm->horizontalSpeed / bobSpeed) *
                                         static_cast<float>(pml->frameMsec));
  }
  PM_FootstepEvent(pm, pml, old, ps->bobCycle, PM_ShouldMakeFootsteps(pm));
}

void PM_FootstepEvent(pmove_t *pm, pml_t *pml, int oldCycle, int newCycle, int footStepType) {
  if (!(((oldCycle + 64) ^ (newCycle + 64)) & STEP_POINT_BIT)) return;
  playerState_s *ps = pm->ps;
  if (!footStepType) return;
  if (ps->groundEntityNum == ENTITYNUM_NONE) {
    if (!(ps->pm_flags & PMF_LADDER)) return;
    const float mins[3] = {pm->mins[0] + 6.0f, pm->mins[1] + 6.0f, 8.0f};
    const float maxs[3] = {pm->maxs[0] - 6.0f, pm->maxs[1] - 6.0f, pm->maxs[2] < 8.0f ? 8.0f : pm->maxs[2]};
    float end[3];
    for (int i = 0; i < 3; ++i) end[i] = ps->origin[i] - ps->vLadderVec[i] * LADDER_STEP_REACH;
    trace_t trace;
    PM_trace(pm, &trace, ps->origin, mins, maxs, end, ps->clientNum, pm->traceMask & ~CONTENTS_STEP_IGNORE);
    int surface = trace.fraction < 1.0f ? (trace.surfaceFlags >> 20) & 0x1f : 0;
    if (!surface) surface = LADDER_STEP_SURFACE;
    BG_AddPredictableEventToPlayerstate(EV_FOOTSTEP_RUN, surface, ps);
    return;
  }
  const int surface = PM_GroundSurfaceType(pml);
  if (!surface) return;  // a no-steps surface or one without a type: a silent step
  int event = EV_FOOTSTEP_RUN;
  if (PM_GetEffectiveStance(ps) == PM_STANCE_PRONE) {
    event = EV_FOOTSTEP_PRONE;
  } else if (IsWalking(ps)) {
    event = EV_FOOTSTEP_WALK;
  } else if (ps->sprintState.lastSprintStart && ps->sprintState.lastSprintEnd < ps->sprintState.lastSprintStart) {
    event = EV_FOOTSTEP_SPRINT;
  }
  BG_AddPredictableEventToPlayerstate(event, surface, ps);
}
