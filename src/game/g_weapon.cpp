// Weapon set-up of the game. Not built yet: no weapon definition is loaded.
#include "game/g_local.h"

void G_SetupWeaponDef() {}
