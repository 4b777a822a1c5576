// The session team of a client; 0 (none) for a number that is not a client slot.
#include "game/g_local.h"

int G_GetClientTeam(int clientNum) {
  if (clientNum < 0 || clientNum >= GAME_MAX_CLIENTS) return TEAM_FREE;
  return g_clients[clientNum].session.netClientState.team;
}
