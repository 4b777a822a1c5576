// The game's weapon registration by name. Weapon definitions are not loaded yet, so no name is
// known (index 0).
#include "gameworld/gameworld.h"

int G_GetWeaponIndexForName(const char *) { return 0; }
