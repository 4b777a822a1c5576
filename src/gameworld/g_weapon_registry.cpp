// The game's weapon registration by name: while the level initialises an unknown name is loaded
// and registered with the game's registration; afterwards names are only looked up.
#include "bg/bg_weapons.h"
#include "game/game.h"
#include "gameworld/gameworld.h"

int G_GetWeaponIndexForName(const char *name) {
  if (G_IsLevelInitializing()) return BG_GetWeaponIndexForName(name, G_RegisterWeapon);
  return BG_FindWeaponIndexForName(name);
}
