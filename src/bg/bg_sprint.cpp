// Sprint state queries and the melee charge: a short lunge toward a target at a fixed speed that
// its own friction brakes to a stop after the charge distance.
#include <cmath>

#include "bg/bg.h"

#include "bg/bg_pmove.h"
#include "core/ar_math.h"
#include "core/cvar.h"
#include "net/msg_delta.h"

int PM_IsSprinting(const playerState_s *ps) {
  return ps->sprintState.lastSprintStart && ps->sprintState.lastSprintEnd < ps->sprintState.lastSprintStart;
}

// Sprinting is not built yet: no sprint starts.
void PM_UpdateSprint(pmove_t *, const pml_t *) {}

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
  if (!ps->meleeChargeTime) {
    const float chargeFriction = player_meleeChargeFriction->current.value;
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
