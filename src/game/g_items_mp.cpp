// Items and weapon pickups. The registration table records the weapons registered this map; the
// rest is not built yet: the registered weapons' hint strings and world models are not published,
// no registration configstrings are written, and there is no item to spawn, run, touch or drop.
// Ammunition given to a player (reserve and clip) is built.
#include <cstring>

#include "bg/bg.h"
#include "bg/bg_weapons.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"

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

namespace {

bool G_OwnsWeapon(const playerState_s *ps, int weapon) { return BG_WeaponBitIsSet(ps->weapons, weapon); }

}  // namespace

// Rounds from the reserve into the clip, for the real weapons (index 1 up).
int Fill_Clip(playerState_s *ps, int weapon) {
  if (weapon < 1 || weapon >= BG_GetNumWeapons()) return 0;
  const WeaponDef *weapDef = BG_GetWeaponDef(weapon);
  int &reserve = ps->ammoCount[weapDef->ammoIndex];
  int &clip = ps->clipAmmoCount[weapDef->clipIndex];
  int moved = weapDef->clipSize - clip;
  if (moved > reserve) moved = reserve;
  if (moved <= 0) return 0;
  reserve -= moved;
  clip += moved;
  return moved;
}

int Add_Ammo(gentity_s *ent, int weaponIndex, int weaponModel, int count, int fillClip) {
  playerState_s *ps = &ent->client->ps;
  if (!G_OwnsWeapon(ps, weaponIndex) && !BG_PlayerHasCompatibleWeapon(ps, weaponIndex)) return 0;
  const WeaponDef *weapDef = BG_GetWeaponDef(weaponIndex);
  int &reserve = ps->ammoCount[weapDef->ammoIndex];
  int &clip = ps->clipAmmoCount[weapDef->clipIndex];
  const int before = reserve + clip;
  reserve += count;
  if (weapDef->clipOnly) G_GivePlayerWeapon(ps, weaponIndex, weaponModel);
  const int most = BG_GetAmmoPlayerMax(ps, weaponIndex, 0);
  if (fillClip || weapDef->clipOnly) {
    Fill_Clip(ps, weaponIndex);
    if (weapDef->clipOnly) {
      reserve = 0;
    } else if (reserve > most) {
      reserve = most;
    }
  } else if (reserve > most) {
    reserve = most;
  }
  if (clip > weapDef->clipSize) clip = weapDef->clipSize;
  if (weapDef->sharedAmmoCapIndex >= 0) {
    const int room = BG_GetMaxPickupableAmmo(ps, weaponIndex);
    if (room < 0) {
      if (weapDef->clipOnly) {
        clip += room;
        if (clip <= 0) {
          BG_TakePlayerWeapon(ps, weaponIndex, 1);
          return 0;
        }
      } else {
        reserve += room;
        if (reserve < 0) reserve = 0;
      }
    }
  }
  return reserve + clip - before;
}

// Dropped weapons become items with the items of the game, which are not built yet: nothing is
// dropped.
gentity_s *Drop_Weapon(gentity_s *, int, int, unsigned int) { return nullptr; }
