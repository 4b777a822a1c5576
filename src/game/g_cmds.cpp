// Client commands, fog, chat and the scoreboard. Not built yet: client commands do nothing, fog
// is off (nothing is hidden by distance), chat is not said and no scoreboard is sent.
#include <cfloat>

#include "game/g_local.h"

void ClientCommand(int) {}

void G_setfog(const char *) {
  level.fogOpaqueDist = FLT_MAX;
  level.fogOpaqueDistSqrd = FLT_MAX;
}

void SendScoreboard(gentity_s *) {}

// Chat comes with the game's console commands, which are not built yet: the text is not said.
void G_Say(gentity_s *, gentity_s *, int, const char *) {}
