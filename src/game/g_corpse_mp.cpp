// Player corpses. Not built yet: no player dies, so no corpse is made, run or freed.
#include "game/g_local.h"

void PlayerCorpse_Free(gentity_s *) {}
void G_RunCorpse(gentity_s *) {}
void BodyEnd(gentity_s *) {}
