// Use and cursor hints. Not built yet: a player sees no cursor hint and the use buttons activate
// nothing.
#include "game/g_local.h"

void Player_UpdateCursorHints(gentity_s *) {}
void Player_UpdateActivate(gentity_s *) {}
