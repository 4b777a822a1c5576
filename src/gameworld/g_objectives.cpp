// The level's objectives. Not built yet: they stay cleared (entity 1023).
#include "game/g_local.h"
#include "gameworld/gameworld.h"

void G_InitObjectives() {
  for (objectiveSlot_s &objective : level.objectives) objective.entNum = ENTITYNUM_NONE_GAME;
}
