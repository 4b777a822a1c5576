// Entry points of the game world that quit calls. No game script state exists yet.
#include "gameworld/gameworld.h"

void GScr_Shutdown() {}
