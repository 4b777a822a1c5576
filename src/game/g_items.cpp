// Items of the level: which weapons and items were registered this map. Item entities, pick-ups
// and drops come with the game's item code; registering a weapon records it here, and its hint
// strings and world models are not published yet.
#include <cstring>

#include "bg/bg.h"
#include "game/game.h"

namespace {
int itemRegistered[MAX_WEAPON_ITEMS];
}  // namespace

int IsItemRegistered(int itemIndex) { return itemRegistered[itemIndex]; }

void ClearRegisteredItems() {
  memset(itemRegistered, 0, sizeof(itemRegistered));
  itemRegistered[0] = 1;
}

void G_RegisterWeapon(unsigned int weaponIndex) { itemRegistered[weaponIndex] = 1; }
