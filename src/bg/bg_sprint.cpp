// Sprint state queries and the melee charge: a short lunge toward a target at a fixed speed that
// its own friction brakes to a stop after the charge distance.
#include <cmath>
#include <cstdlib>

#include "bg/bg.h"

#include "bg/bg_pmove.h"
#include "core/ar_math.h"
#include "core/cvar.h"
#include "net/msg_delta.h"

// Starts, ends and refills a sprint, and launches and times a melee charge, all in the player
// state. PM_UpdateSprint runs on command time: it either tests a running sprint for a reason to
// stop or works out how much time a new one may have. The charge takes two calls:
// PM_MeleeChargeStart arms it, and a later PM_MeleeChargeUpdate sets the velocity and counts down.
int PM_IsSprinting(const playerState_s *ps) {
  return ps->sprintState.lastSprintStart && ps->sprintState.lastSprintEnd < ps->sprintState.lastSprintStart;
}

// Clears sprintDelay, so a caller that wants the recharge pause must set it afterwards. A button
// still held must be released before the next sprint, or holding it would restart at once.
static void StopSprint(playerState_s *ps, const UserCmd *cmd) {
  ps->sprintState.sprintDelay = 0;
  ps->sprintState.lastSprintEnd = cmd->serverTime;
  ps->pm_flags &= ~PMF_SPRINTING;
  if (cmd->buttons & BUTTON_SPRINT) ps->sprintState.sprintButtonUpRequired = 1;
}

// With the omni option the larger axis counts, whatever its sign: forward -127 and right 50 give
// 127. Without it the result is -127.
static int SprintMove(const UserCmd *cmd) {
  if (!PM_MoveOptionValue(PMO_OMNI_MOVEMENT)) return cmd->forwardmove;
  const int forward = std::abs(cmd->forwardmove), right = std::abs(cmd->rightmove);
  return forward > right ? forward : right;
}

// Covers WSTATE_MELEE_INIT to WSTATE_OFFHAND_END, so it relies on the order of weaponstate_t.
static bool WeaponBlocksSprint(int weaponstate) { return weaponstate >= 12 && weaponstate <= 20; }

void PM_UpdateSprint(pmove_t *pm, const pml_t *) {
  playerState_s *ps = pm->ps;
  SprintState &sprint = ps->sprintState;
  const UserCmd *cmd = &pm->cmd;
  const int now = cmd->serverTime;
  if (sprint.sprintButtonUpRequired && !(cmd->buttons & BUTTON_SPRINT)) sprint.sprintButtonUpRequired = 0;
  const int fullTime = BG_GetMaxSprintTime(ps);
  if ((ps->pm_type != PM_NORMAL && ps->pm_type != PM_NORMAL_LINKED) || fullTime <= 0) {
    if (ps->pm_flags & PMF_SPRINTING) StopSprint(ps, cmd);
    return;
  }
  const int minimum = player_sprintForwardMinimum->current.integer;
  if (ps->pm_flags & PMF_SPRINTING) {
    if (now - sprint.lastSprintStart >= sprint.sprintStartMaxLength) {
      StopSprint(ps, cmd);
      // Only a sprint that used up its time has to wait out the recharge pause.
      sprint.sprintDelay = 1;
    } else if ((ps->pm_flags & (PMF_SHELLSHOCKED | PMF_SIGHT_AIMING | PMF_LADDER)) || SprintMove(cmd) <= minimum ||
               (cmd->buttons & 0xc735) || ps->leanf != 0.0f || WeaponBlocksSprint(ps->weaponstate) ||
               ps->weaponstate == 25 || ps->weaponstate == 26) {
      StopSprint(ps, cmd);
    } else if ((cmd->buttons & BUTTON_SPRINT) && !(pm->previousCmd.buttons & BUTTON_SPRINT)) {
      // A fresh press during a sprint toggles it off.
      StopSprint(ps, cmd);
    }
    return;
  }
  const int pause = static_cast<int>(player_sprintRechargePause->current.value * 1000.0f);
  if (sprint.sprintDelay && now - sprint.lastSprintEnd < pause) return;
  // BUTTON_USE_RELOAD ends a running sprint but is absent from this mask, so it doesn't prevent a
  // start.
  if (!(cmd->buttons & BUTTON_SPRINT) || (ps->pm_flags & PMF_NO_SPRINT) || sprint.sprintButtonUpRequired ||
      SprintMove(cmd) <= minimum || (cmd->buttons & 0xc435) || ps->leanf != 0.0f ||
      (ps->pm_flags & (PMF_SHELLSHOCKED | PMF_SIGHT_AIMING | PMF_LADDER | PMF_MANTLE))) {
    return;
  }
  const bool jumping = (ps->pm_flags & PMF_JUMP_SLOWDOWN) && !ps->pm_time;
  if (!jumping && WeaponBlocksSprint(ps->weaponstate)) return;
  if (PM_GetEffectiveStance(ps) != PM_STANCE_STAND) {
    trace_t trace;
    // Zero-length trace: a lowered player may sprint only where the standing box fits, other
    // players' bodies ignored.
    PM_trace(pm, &trace, ps->origin, playerMins, playerMaxs, ps->origin, ps->clientNum,
             pm->traceMask & ~CONTENTS_PLAYER_BODY);
    if (trace.allsolid) return;
  }
  int available;
  if (!sprint.lastSprintStart) {
    available = fullTime;
  } else if (sprint.lastSprintStart > sprint.lastSprintEnd) {
    available = sprint.sprintStartMaxLength - (now - sprint.lastSprintStart);
  } else {
    // Time left at the last stop plus one ms per ms rested, less the pause if it applied. A 4000
    // ms allowance, 2000 used and 500 rested give 2500.
    available = sprint.sprintStartMaxLength - (sprint.lastSprintEnd - sprint.lastSprintStart) +
                (now - sprint.lastSprintEnd) - (sprint.sprintDelay ? pause : 0);
  }
  if (available < 0) available = 0;
  if (available > fullTime) available = fullTime;
  if (available <= static_cast<int>(player_sprintMinTime->current.value * 1000.0f)) return;
  sprint.sprintStartMaxLength = available;
  sprint.lastSprintStart = now;
  ps->pm_flags |= PMF_SPRINTING;
}

static void EndMeleeCharge(playerState_s *ps) {
  ps->pm_flags &= ~PMF_MELEE_CHARGE;
  ps->meleeChargeYaw = 0.0f;
  ps->meleeChargeDist = 0;
  ps->meleeChargeTime = 0;
}

void PM_MeleeChargeStart(pmove_t *pm) {
  playerState_s *ps = pm->ps;
  if (!pm->cmd.meleeChargeDist) {
    EndMeleeCharge(ps);
    return;
  }
  ps->pm_flags |= PMF_MELEE_CHARGE;
  ps->meleeChargeYaw = pm->cmd.meleeChargeYaw;
  ps->meleeChargeDist = pm->cmd.meleeChargeDist;
  ps->meleeChargeTime = 0;
}

void PM_MeleeChargeUpdate(pmove_t *pm, pml_t *pml) {
  playerState_s *ps = pm->ps;
  if (!(ps->pm_flags & PMF_MELEE_CHARGE) || ps->pm_type != PM_NORMAL || (ps->eFlags & (EF_TURRET_STAND | EF_TURRET_PRONE)) ||
      (ps->pm_flags & (PMF_MANTLE | PMF_LADDER))) {
    EndMeleeCharge(ps);
    return;
  }
  // Zero means armed but not launched, so the velocity is set once per charge.
  if (!ps->meleeChargeTime) {
    const float chargeFriction = player_meleeChargeFriction->current.value;
    // Speed that a constant deceleration brings to zero over the distance: distance 100 and
    // friction 200 give 200, lasting 1000 ms.
    const float speed = std::sqrt(static_cast<float>(ps->meleeChargeDist) * 2.0f * chargeFriction);
    float dir[2], right[2];
    YawVectors2D(ps->meleeChargeYaw, dir, right);
    ps->velocity[0] = dir[0] * speed;
    ps->velocity[1] = dir[1] * speed;
    ps->meleeChargeTime = static_cast<int>(speed / chargeFriction * 1000.0f);
  }
  ps->meleeChargeTime -= pml->frameMsec;
  if (ps->meleeChargeTime <= 0) EndMeleeCharge(ps);
}
