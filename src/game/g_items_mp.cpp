// Items and weapon pickups. Not built yet: no weapon or item is registered, so there are no
// registration configstrings to write and no item to spawn, run or touch.
#include "game/g_local.h"

void SaveRegisteredWeapons() { level.weaponsRegistered = 0; }
void SaveRegisteredItems() { level.itemsRegistered = 0; }
void G_RunItem(gentity_s *) {}
void G_SpawnItem(gentity_s *, const gitem_s *) {}
void Touch_Item_Auto(gentity_s *, gentity_s *, int) {}
void FinishSpawningItem(gentity_s *) {}
void DroppedItemClearOwner(gentity_s *) {}
