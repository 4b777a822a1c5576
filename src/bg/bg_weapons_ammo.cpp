// Ammunition by group: a player's reserve is indexed by the weapon's ammo group, its clip by the
// clip group, and a shared cap limits several groups together; taking weapons away, and choosing
// the offhand grenade to throw.
#include "bg/bg.h"
#include "bg/bg_weapons.h"
#include "net/msg_delta.h"

namespace {

// Answers how much ammunition a player holds, may hold and can still pick up, and updates the
// player state when a weapon is taken. Ownership is a bit per weapon index, while the counts
// belong to groups, so each query first maps the weapon to its group through the registry. Several
// weapons can therefore read and change the same count, and limits are worked out over the owned
// weapons of a group. Weapon indices are used unchecked and must be registered ones.
bool BG_OwnsWeapon(const playerState_s *ps, int weapon) { return BG_WeaponBitIsSet(ps->weapons, weapon); }
// Each word holds 32 weapons: weapon 37 is bit 5 of word 1.
void BG_ClearWeaponBit(playerState_s *ps, int weapon) { ps->weapons[weapon >> 5] &= ~(1u << (weapon & 31)); }

}  // namespace

int BG_AmmoForWeapon(int weapon) { return BG_GetWeaponDef(weapon)->ammoIndex; }
int BG_ClipForWeapon(int weapon) { return BG_GetWeaponDef(weapon)->clipIndex; }
int BG_WeaponIsClipOnly(int weapon) { return BG_GetWeaponDef(weapon)->clipOnly; }
int BG_IsAimDownSightWeapon(int weapon) { return BG_GetWeaponDef(weapon)->aimDownSight; }
bool BG_WeaponBlocksProne(int weapon) { return BG_GetWeaponDef(weapon)->blocksProne != 0; }

int BG_WeaponAmmo(const playerState_s *ps, int weapon) {
  return ps->ammoCount[BG_AmmoForWeapon(weapon)] + ps->clipAmmoCount[BG_ClipForWeapon(weapon)];
}

// The limit comes from the first rule that applies: the shared cap, the clip size of a clip-only
// weapon, or the sum of maxAmmo over owned weapons in the same ammo group. Owning two such weapons
// with 120 and 90 gives 210; excluding the first gives 90. The weapon asked about adds to the sum
// only if it is owned.
int BG_GetAmmoPlayerMax(const playerState_s *ps, int weapon, int weaponExcluded) {
  const WeaponDef *weapDef = BG_GetWeaponDef(weapon);
  if (weapDef->sharedAmmoCapIndex >= 0) return bg_sharedAmmoCaps[weapDef->sharedAmmoCapIndex]->sharedAmmoCap;
  if (weapDef->clipOnly) return weapDef->clipSize;
  int total = 0;
  for (int i = 0; i <= bg_lastParsedWeaponIndex; ++i) {
    if (i == weaponExcluded || !BG_OwnsWeapon(ps, i)) continue;
    const WeaponDef *other = BG_GetWeaponDef(i);
    if (other->ammoIndex != weapDef->ammoIndex) continue;
    // An owned weapon of the group with a shared cap settles the limit: its cap replaces whatever
    // has been summed so far.
    if (other->sharedAmmoCapIndex >= 0) return bg_sharedAmmoCaps[other->sharedAmmoCapIndex]->sharedAmmoCap;
    total += other->maxAmmo;
  }
  return total;
}

// The result is negative when the player already holds more than the limit.
int BG_GetMaxPickupableAmmo(const playerState_s *ps, int weapon) {
  const WeaponDef *weapDef = BG_GetWeaponDef(weapon);
  if (weapDef->sharedAmmoCapIndex < 0) {
    if (weapDef->clipOnly) return weapDef->clipSize - ps->clipAmmoCount[weapDef->clipIndex];
    // Excluding 0 passes over the default slot only, so every owned weapon of the ammo group
    // counts.
    return BG_GetAmmoPlayerMax(ps, weapon, 0) - ps->ammoCount[weapDef->ammoIndex];
  }
  int room = bg_sharedAmmoCaps[weapDef->sharedAmmoCapIndex]->sharedAmmoCap;
  // Each ammo or clip group counts once, however many of the player's weapons share it.
  bool ammoSeen[MAX_WEAPONS] = {};
  // Clip and ammo groups are numbered separately, so the same number in both means different
  // counts and each needs its own marks.
  bool clipSeen[MAX_WEAPONS] = {};
  for (int i = 1; i <= bg_lastParsedWeaponIndex; ++i) {
    if (!BG_OwnsWeapon(ps, i)) continue;
    const WeaponDef *other = BG_GetWeaponDef(i);
    if (other->sharedAmmoCapIndex != weapDef->sharedAmmoCapIndex) continue;
    if (other->clipOnly) {
      if (clipSeen[other->clipIndex]) continue;
      clipSeen[other->clipIndex] = true;
      // Clip-only weapons keep their ammunition in the clip, so that count uses up the cap. With a
      // cap of 10, a clip of 3 and another group's reserve of 4, room for 3 is left.
      room -= ps->clipAmmoCount[other->clipIndex];
    } else {
      if (ammoSeen[other->ammoIndex]) continue;
      ammoSeen[other->ammoIndex] = true;
      room -= ps->ammoCount[other->ammoIndex];
    }
  }
  return room;
}

int BG_TakePlayerWeapon(playerState_s *ps, int weapon, int takeAwayAmmo) {
  if (!BG_OwnsWeapon(ps, weapon)) return 0;
  BG_ClearWeaponBit(ps, weapon);
  if (takeAwayAmmo) {
    // The reserve may still serve other weapons, so it is cut to what they allow rather than
    // emptied. Without a shared cap or clip-only rule, a reserve of 200 falls to 120 if one
    // remaining weapon allows 120, and to 0 if none remains.
    const int most = BG_GetAmmoPlayerMax(ps, weapon, weapon);
    int &reserve = ps->ammoCount[BG_AmmoForWeapon(weapon)];
    if (reserve > most) reserve = most;
    ps->clipAmmoCount[BG_ClipForWeapon(weapon)] = 0;
  }
  // Alternate modes go with the weapon; the registry never links a weapon to itself, and the
  // owned check ends a chain that comes back round.
  for (int alt = BG_GetWeaponDef(weapon)->altWeaponIndex; alt && BG_OwnsWeapon(ps, alt);
       alt = BG_GetWeaponDef(alt)->altWeaponIndex) {
    if (takeAwayAmmo) {
      ps->ammoCount[BG_AmmoForWeapon(alt)] = 0;
      ps->clipAmmoCount[BG_ClipForWeapon(alt)] = 0;
    }
    // The walk goes on from the definition's altWeaponIndex, not from the bits, so clearing the
    // bit here does not break the chain.
    BG_ClearWeaponBit(ps, alt);
  }
  if (ps->weapon == weapon) ps->weapon = 0;
  return 1;
}

bool BG_PlayerHasCompatibleWeapon(const playerState_s *ps, int weapon) {
  // Compatible means the same ammo group; the weapon itself counts when the player owns it.
  const int ammoIndex = BG_AmmoForWeapon(weapon);
  for (int i = 1; i <= bg_lastParsedWeaponIndex; ++i) {
    if (BG_OwnsWeapon(ps, i) && BG_AmmoForWeapon(i) == ammoIndex) return true;
  }
  return false;
}

int BG_PlayerWeaponCountPrimaryTypes(const playerState_s *ps) {
  int count = 0;
  for (int i = 1; i <= bg_lastParsedWeaponIndex; ++i) {
    // Alternate modes have their own inventory type, so a weapon with one is not counted twice.
    if (BG_OwnsWeapon(ps, i) && BG_GetWeaponDef(i)->inventoryType == WEAPINVENTORY_PRIMARY) ++count;
  }
  return count;
}

bool BG_PlayerWeaponsFull_Primaries(const playerState_s *ps) { return BG_PlayerWeaponCountPrimaryTypes(ps) >= 2; }

// The lowest registered index wins when several offhands of the class qualify; 0 means none does.
int BG_GetFirstAvailableOffhand(const playerState_s *ps, int offhandClass) {
  for (int i = 1; i <= bg_lastParsedWeaponIndex; ++i) {
    if (!BG_OwnsWeapon(ps, i) || BG_GetWeaponDef(i)->offhandClass != offhandClass) continue;
    // While throw-back time is left, an owned offhand qualifies even with no ammunition; otherwise
    // reserve and clip together must be above 0.
    if (ps->throwBackGrenadeTimeLeft > 0 || BG_WeaponAmmo(ps, i) > 0) return i;
  }
  return 0;
}

void BG_AssertOffhandIndexOrNone(int) {}
