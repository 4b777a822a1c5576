// The item list (one entry per weapon and model variant, set while the weapon is registered), the
// lookups of an item by weapon, the touch test between a player and an item entity and the rule of
// whether a player may take an item now.
#include "bg/bg.h"

#include "bg/bg_pmove.h"
#include "core/common.h"
#include "gameworld/gameworld.h"
#include "game/g_local.h"

// An item is identified by its place in this table: the index is weapon + MAX_WEAPONS * variant,
// and a gitem_s pointer is the address of that entry.
int bg_itemlist[MAX_WEAPON_ITEMS];

namespace {

constexpr float ITEM_TOUCH_HORIZONTAL = 36.0f;
constexpr float ITEM_TOUCH_BELOW = -88.0f;  // the player's origin below the item
constexpr float ITEM_TOUCH_ABOVE = 18.0f;
constexpr int OFFHAND_CLASS_FRAG = 1;
constexpr int OFFHAND_CLASS_SMOKE = 2;
constexpr int OFFHAND_CLASS_FLASH = 3;

}  // namespace

// The index isn't checked, so the caller must keep it below MAX_WEAPON_ITEMS and not negative.
const gitem_s *BG_ItemForIndex(int itemIndex) { return reinterpret_cast<const gitem_s *>(&bg_itemlist[itemIndex]); }

// Undoes BG_ItemForIndex by pointer distance, so it is meaningful only for pointers into
// bg_itemlist.
int BG_ItemIndex(const gitem_s *item) { return static_cast<int>(reinterpret_cast<const int *>(item) - bg_itemlist); }

const gitem_s *G_FindItem(const char *weaponName, int modelVariant) {
  const int weapon = G_GetWeaponIndexForName(weaponName);
  if (!weapon) return nullptr;
  return BG_ItemForIndex(weapon + MAX_WEAPONS * modelVariant);
}

const gitem_s *BG_FindItemForWeapon(int weapon, int model) { return BG_ItemForIndex(weapon + MAX_WEAPONS * model); }

// The item is placed at atTime because it may be moving. The test is a box with inclusive edges,
// so a corner offset of 36 by 36 still touches. Vertically the item may be up to 88 above the
// player's origin but only 18 below it.
int BG_PlayerTouchesItem(const playerState_s *ps, const entityState_s *item, int atTime) {
  float origin[3];
  BG_EvaluateTrajectory(&item->lerp.pos, atTime, origin);
  const float dx = ps->origin[0] - origin[0];
  const float dy = ps->origin[1] - origin[1];
  const float dz = ps->origin[2] - origin[2];
  return dx >= -ITEM_TOUCH_HORIZONTAL && dx <= ITEM_TOUCH_HORIZONTAL && dy >= -ITEM_TOUCH_HORIZONTAL &&
         dy <= ITEM_TOUCH_HORIZONTAL && dz >= ITEM_TOUCH_BELOW && dz <= ITEM_TOUCH_ABOVE;
}

// offhandSecondary picks the one secondary type the player may carry: 0 allows smoke, 1 allows
// flash. Other weapons pass.
int BG_PlayerCanPickUpWeaponType(const WeaponDef *weapDef, const playerState_s *ps) {
  if (weapDef->offhandClass == OFFHAND_CLASS_FLASH) return ps->offhandSecondary == 1;
  if (weapDef->offhandClass == OFFHAND_CLASS_SMOKE) return ps->offhandSecondary == 0;
  return 1;
}

// Without a touch only a weapon the player lacks can be taken. With a touch the player must own it
// or a compatible one, and there must be room for its ammo.
int WeaponEntCanBeGrabbed(const entityState_s *item, const playerState_s *ps, int touched, int weapon) {
  const WeaponDef *weapDef = BG_GetWeaponDef(weapon);
  if (!BG_PlayerCanPickUpWeaponType(weapDef, ps)) return 0;
  // Decided before the ownership and ammo tests, so a full stock doesn't prevent taking a live
  // frag.
  if (item->eType == ET_MISSILE && weapDef->offhandClass == OFFHAND_CLASS_FRAG) return 1;
  const bool owned = BG_WeaponBitIsSet(ps->weapons, weapon);
  if (!touched) return !owned;
  if (!owned && !BG_PlayerHasCompatibleWeapon(ps, weapon)) return 0;
  if (!weapDef->ammoName || !*weapDef->ammoName) return 1;
  // Weapons can share one ammo pool, so room reported for any weapon with the same ammoIndex is
  // enough. Index 0 means no weapon and is skipped.
  for (int other = 1; other < BG_GetNumWeapons(); ++other) {
    if (BG_GetWeaponDef(other)->ammoIndex != weapDef->ammoIndex) continue;
    if (BG_GetMaxPickupableAmmo(ps, other) > 0) return 1;
  }
  return 0;
}

int BG_CanItemBeGrabbed(const entityState_s *item, const playerState_s *ps, int touched) {
  if (ps->weapFlags & WEAPFLAG_LOWERED) return 0;
  if (item->index < 1 || item->index >= MAX_WEAPON_ITEMS) {
    Com_Error(ERR_DROP, "\x15" "BG_CanItemBeGrabbed: index out of range (index is %i, eType is %i)", item->index,
              item->eType);
  }
  if (item->clientNum == ps->clientNum || (ps->pm_flags & PMF_VEHICLE_ATTACHED)) return 0;
  // The remainder drops the model variant: if MAX_WEAPONS were 128, item 261 would be weapon 5 in
  // variant 2.
  const int weapon = item->index % MAX_WEAPONS;
  // The alternate weapon gets its own full test, so an item refused for its main weapon can still
  // be taken for the alternate's sake.
  if (WeaponEntCanBeGrabbed(item, ps, touched, weapon)) return 1;
  const int alt = BG_GetWeaponDef(weapon)->altWeaponIndex;
  return alt && WeaponEntCanBeGrabbed(item, ps, touched, alt);
}
