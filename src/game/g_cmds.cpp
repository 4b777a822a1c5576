// Client commands, fog and the scoreboard. Not built yet: client commands do nothing, fog is off
// (nothing is hidden by distance) and no scoreboard is sent.
#include <cfloat>

#include "game/g_local.h"

void ClientCommand(int) {}

void G_setfog(const char *) {
  level.fogOpaqueDist = FLT_MAX;
  level.fogOpaqueDistSqrd = FLT_MAX;
}

void SendScoreboard(gentity_s *) {}
