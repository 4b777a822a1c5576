// Entry points of the game world that quit calls. No game script state exists yet.
#include "gameworld/gameworld.h"

void GScr_Shutdown() {}

// No game-type scripts can be loaded yet, so there is no list to read.
void Scr_ParseGameTypeList() {}
