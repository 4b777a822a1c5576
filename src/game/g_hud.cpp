// HUD elements. Not built yet: no element exists, so none is copied into a player state or
// destroyed.
#include "game/g_local.h"

void HudElem_UpdateClient(gclient_s *, int, int) {}
void HudElem_DestroyAll() {}
// No element exists, so a leaving client has none to free.
void HudElem_ClientDisconnect(gentity_s *) {}
