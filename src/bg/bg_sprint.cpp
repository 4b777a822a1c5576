// Sprint state queries.
#include "bg/bg.h"

#include "bg/bg_pmove.h"
#include "net/msg_delta.h"

int PM_IsSprinting(const playerState_s *ps) {
  return ps->sprintState.lastSprintStart && ps->sprintState.lastSprintEnd < ps->sprintState.lastSprintStart;
}

// Sprinting and the melee charge are not built yet: no sprint starts and no charge moves the player.
void PM_UpdateSprint(pmove_t *, const pml_t *) {}
void PM_MeleeChargeUpdate(pmove_t *, pml_t *) {}
