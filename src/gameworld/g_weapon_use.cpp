// Weapon use by the game world: finding weapons by name for scripts, turrets and the spawner. Firing
// grenades, rockets and melee comes with the game's weapon events.
#include "bg/bg_weapons.h"
#include "game/game.h"
#include "gameworld/gameworld.h"

int G_GetWeaponIndexForName(const char *name) {
  if (G_IsLevelInitializing()) return BG_GetWeaponIndexForName(name, G_RegisterWeapon);
  return BG_FindWeaponIndexForName(name);
}
