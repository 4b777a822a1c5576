// The game's weapon set-up at game start: the registry is reset and the default weapon registered
// first, unless a map restart keeps the weapons already loaded.
#include "bg/bg.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "game/game.h"

namespace {
constexpr int WEAPON_INFO_OWNER_GAME = 1;
}  // namespace

void G_SetupWeaponDef() {
  Com_DPrintf(CON_CHANNEL_PLAYERWEAP, "----------------------\n");
  Com_DPrintf(CON_CHANNEL_PLAYERWEAP, "Game: G_SetupWeaponDef\n");
  if (!bg_lastParsedWeaponIndex) {
    Com_SetWeaponInfoMemory(WEAPON_INFO_OWNER_GAME);
    ClearRegisteredItems();
    BG_ClearWeaponDef();
    // The level is initialising here, so the name is loaded and registered with the game's
    // registration, as G_GetWeaponIndexForName does while the level initialises.
    BG_GetWeaponIndexForName("defaultweapon_mp", G_RegisterWeapon);
  }
  Com_DPrintf(CON_CHANNEL_PLAYERWEAP, "----------------------\n");
}
