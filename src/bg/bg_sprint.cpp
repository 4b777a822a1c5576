// Sprint state queries.
#include "bg/bg.h"

#include "net/msg_delta.h"

int PM_IsSprinting(const playerState_s *ps) {
  return ps->sprintState.lastSprintStart && ps->sprintState.lastSprintEnd < ps->sprintState.lastSprintStart;
}
