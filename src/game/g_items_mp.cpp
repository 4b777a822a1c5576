// Items and weapon pickups. The registration table records the weapons registered this map; the
// rest is not built yet: the registered weapons' hint strings and world models are not published,
// no registration configstrings are written, and there is no item to spawn, run or touch.
#include <cstring>

#include "bg/bg.h"
#include "game/g_local.h"

namespace {
int itemRegistered[MAX_WEAPON_ITEMS];
}  // namespace

int IsItemRegistered(int itemIndex) { return itemRegistered[itemIndex]; }

void ClearRegisteredItems() {
  memset(itemRegistered, 0, sizeof(itemRegistered));
  itemRegistered[0] = 1;
}

void G_RegisterWeapon(unsigned int weaponIndex) {
  itemRegistered[weaponIndex] = 1;
  level.weaponsRegistered = 1;
  level.itemsRegistered = 1;
}

void SaveRegisteredWeapons() { level.weaponsRegistered = 0; }
void SaveRegisteredItems() { level.itemsRegistered = 0; }
void G_RunItem(gentity_s *) {}
void G_SpawnItem(gentity_s *, const gitem_s *) {}
void Touch_Item_Auto(gentity_s *, gentity_s *, int) {}
void FinishSpawningItem(gentity_s *) {}
void DroppedItemClearOwner(gentity_s *) {}
