// A client's think, its end of frame and its movement events. Not built yet: user commands do not
// move the player, touch nothing and raise no event; the end of frame does nothing more.
#include <cstring>

#include "bg/bg_pmove.h"
#include "game/g_local.h"

void ClientThink(int) {}
void G_SetLastServerTime(int clientNum, int commandTime) {
  if (clientNum >= 0 && clientNum < GAME_MAX_CLIENTS) g_clients[clientNum].lastServerTime = commandTime;
}
void G_TouchTriggers(gentity_s *) {}
void G_RunClient(gentity_s *) {}
void ClientEndFrame(gentity_s *) {}
void G_PlayerController(const gentity_s *, int *) {}
void G_PlayerEvent(int, int) {}

// A client can be followed while its entity is in the level.
int GetFollowPlayerState(int clientNum, playerState_s *ps) {
  if (clientNum < 0 || clientNum >= GAME_MAX_CLIENTS || !g_entities[clientNum].r.slotInUse) return 0;
  std::memcpy(ps, &g_clients[clientNum].ps, sizeof(*ps));
  return 1;
}
