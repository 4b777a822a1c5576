// The weapon registry: definitions found or loaded by name and kept by index, with the ammunition,
// clip and shared-cap groups the player state's arrays are indexed by, and the item-list marks of
// every registered weapon. The weapon files themselves are read in bg_weapons_load.cpp.
#include <cstring>

#include "assets/assets.h"
#include "bg/bg.h"
#include "bg/bg_weapons.h"
#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "gameworld/gameworld.h"
#include "net/msg_delta.h"
#include "script/scr_stringlist.h"

// Turns weapon names into small stable indexes. A name is first looked up among the registered
// definitions, then loaded from a zone or a loose file, stored in the next slot, sorted into its
// ammunition, shared-cap and clip groups, and linked to its alternate weapon by a recursive
// registration. BG_ClearWeaponDef prepares the tables by putting the default definition in slot 0
// of the registry and of each group table, so it has to run before the first registration.
// BG_ShutdownWeaponDefFiles ends the cycle by dropping script-string references and setting the
// index count back to 0.
const char *const szWeapTypeNames[4] = {"bullet", "grenade", "projectile", "binoculars"};
const char *const szWeapClassNames[10] = {"rifle",          "mg",     "smg",        "spread", "pistol",
                                          "grenade",        "rocketlauncher", "turret", "non-player", "item"};
const char *const szWeapOverlayReticleNames[2] = {"none", "crosshair"};
const char *const penetrateTypeNames[4] = {"none", "small", "medium", "large"};
const char *const impactTypeNames[9] = {"none",           "bullet_small",    "bullet_large",
                                        "bullet_ap",      "shotgun",         "grenade_bounce",
                                        "grenade_explode", "rocket_explode", "projectile_dud"};
const char *const szWeapStanceNames[3] = {"stand", "duck", "prone"};
const char *const szProjectileExplosionNames[7] = {"grenade", "rocket", "flashbang",      "none",
                                                   "dud",     "smoke",  "heavy explosive"};
const char *const offhandClassNames[4] = {"None", "Frag Grenade", "Smoke Grenade", "Flash Grenade"};
const char *const activeReticleNames[3] = {"None", "Pip-On-A-Stick", "Bouncing diamond"};
const char *const guidedMissileNames[4] = {"None", "Sidewinder", "Hellfire", "Javelin"};
const char *const stickinessNames[4] = {"Don't stick", "Stick to all", "Stick to ground",
                                        "Stick to ground, maintain yaw"};
const char *const overlayInterfaceNames[3] = {"None", "Javelin", "Turret Scope"};
const char *const szWeapInventoryTypeNames[4] = {"primary", "offhand", "item", "altmode"};
const char *const szWeapFireTypeNames[5] = {"Full Auto", "Single Shot", "2-Round Burst", "3-Round Burst",
                                            "4-Round Burst"};
const char *const ammoCounterClipNames[7] = {"None",    "Magazine", "ShortMagazine", "Shotgun",
                                             "Rocket",  "Beltfed",  "AltWeapon"};
const char *const weapIconRatioNames[3] = {"1:1", "2:1", "4:1"};

// Slots 1 to bg_lastParsedWeaponIndex are filled without gaps; slot 0 holds the default, which is
// why index 0 can double as "no weapon".
WeaponDef *bg_weaponDefs[MAX_WEAPONS];
int bg_lastParsedWeaponIndex;
const WeaponDef *bg_weaponDefInLoad;
// Each entry is the first weapon registered with its ammo name, and its position is the ammoIndex
// shared by every weapon of that name. The clip and shared-cap tables work the same way.
WeaponDef *bg_weapAmmoTypes[MAX_WEAPONS];
int bg_numAmmoTypes;
WeaponDef *bg_weapClips[MAX_WEAPONS];
int bg_numWeapClips;
WeaponDef *bg_sharedAmmoCaps[MAX_WEAPONS];
int bg_numSharedAmmoCaps;
WeaponDef bg_defaultWeaponDefs;

namespace {

constexpr char DEFAULT_WEAPON_NAME[] = "defaultweapon_mp";
constexpr char DEFAULT_WEAPON_INTERNAL_NAME[] = "none";
constexpr char DEFAULT_ACCURACY_GRAPH[] = "noweapon.accu";
constexpr float DEFAULT_SPRINT_DURATION_SCALE = 1.75f;
constexpr char WEAPON_FOLDER[] = "mp";

bool BG_UseFastFiles() { return Cvar_VariableBooleanValue("useFastFiles") != 0; }
bool BG_ModDirectorySet() {
  const char *game = Cvar_VariableString("fs_game");
  return game && game[0];
}

// The group of a name among the first `count` representatives (case-sensitive), appended when new.
int BG_FindOrAddGroup(WeaponDef **groups, int *count, WeaponDef *weapDef, const char *WeaponDef::*name) {
  // With "a" and "b" already grouped, a weapon naming "b" gets 1, while "c" is stored at 2 and the
  // count becomes 3. A registration adds at most one entry per table, so the default plus 127
  // weapons just fit.
  for (int i = 0; i < *count; ++i) {
    if (!strcmp(groups[i]->*name, weapDef->*name)) return i;
  }
  groups[*count] = weapDef;
  return (*count)++;
}

// Steps of a registration that zone post-processing repeats: the groups and the item marks.
void BG_SetupWeaponGroups(int weaponIndex) {
  WeaponDef *weapDef = bg_weaponDefs[weaponIndex];
  weapDef->ammoIndex = BG_FindOrAddGroup(bg_weapAmmoTypes, &bg_numAmmoTypes, weapDef, &WeaponDef::ammoName);
  BG_SetupSharedAmmoIndexes(weaponIndex);
  weapDef->clipIndex = BG_FindOrAddGroup(bg_weapClips, &bg_numWeapClips, weapDef, &WeaponDef::clipName);
  // Each model variant has its own block of 128 items: weapon 5 marks entries 5, 133 and so on.
  for (int variant = 0; variant < WEAPON_MODEL_VARIANTS; ++variant) bg_itemlist[weaponIndex + MAX_WEAPONS * variant] = 1;
}

WeaponDef *BG_LoadWeaponDef(const char *name) {
  // A mod directory outranks useFastFiles, so a mod's loose weapon files are read even while zones
  // are in use.
  if (BG_ModDirectorySet() || !BG_UseFastFiles()) return BG_LoadWeaponDef_LoadObj(name);
  return BG_LoadWeaponDef_FastFile(name);
}

}  // namespace

WeaponDef *BG_LoadWeaponDef_FastFile(const char *name) {
  if (!name[0]) return nullptr;
  return static_cast<WeaponDef *>(DB_FindXAssetHeaderReal(ASSET_TYPE_WEAPON, name).data);
}

WeaponDef *BG_LoadWeaponDef_LoadObj(const char *name) {
  if (!name[0]) return nullptr;
  WeaponDef *weapDef = BG_LoadWeaponDefInternal(WEAPON_FOLDER, name);
  if (weapDef) return weapDef;
  weapDef = BG_TryLoadFFWeaponDef(name);
  if (weapDef) return weapDef;
  // An unknown weapon stands in as a copy of the default weapon under its own name.
  weapDef = BG_LoadWeaponDefInternal(WEAPON_FOLDER, DEFAULT_WEAPON_NAME);
  if (!weapDef) Com_Error(ERR_DROP, "\x15" "BG_LoadWeaponDef: Could not find default weapon");
  // Lookups compare internalName, so with the requested name set, the next request finds this slot
  // instead of loading again.
  SetConfigString(weapDef, name);
  return weapDef;
}

int BG_GetWeaponIndexForName(const char *name, void (*regWeap)(unsigned int)) {
  // 0 is also the answer for a weapon that fails to load, so a caller cannot tell the two cases
  // apart.
  if (!name[0] || !Ar_stricmp(name, "none")) return 0;
  const int found = BG_FindWeaponIndexForName(name);
  if (found) return found;
  // The player state's weapon sets hold 128 weapons: a further one is refused before it is loaded.
  if (bg_lastParsedWeaponIndex >= MAX_WEAPONS - 1)
    Com_Error(ERR_DROP, "\x15" "Too many weapons: cannot register \"%s\", all %i weapon slots are in use", name,
              MAX_WEAPONS);
  WeaponDef *weapDef = BG_LoadWeaponDef(name);
  if (!weapDef) {
    Com_DPrintf(CON_CHANNEL_PLAYERWEAP, "Couldn't find weapon \"%s\"\n", name);
    return 0;
  }
  // The zone database can answer an unknown name with its default asset. That is turned away
  // before a slot is taken, so the indexes stay without gaps.
  if (BG_UseFastFiles() && DB_IsXAssetDefault(ASSET_TYPE_WEAPON, name)) return 0;
  // The slot is filled before the alternate is resolved, which ends the recursion for weapons that
  // name each other. If A takes 5 and its alternate B takes 6, B's lookup of A finds 5 at once;
  // storing A later would recurse without end.
  const int weaponIndex = ++bg_lastParsedWeaponIndex;
  bg_weaponDefs[weaponIndex] = weapDef;
  BG_SetupWeaponGroups(weaponIndex);
  weapDef->altWeaponIndex = 0;
  if (weapDef->altWeapon[0]) {
    const int altWeaponIndex = BG_GetWeaponIndexForName(weapDef->altWeapon, regWeap);
    if (!altWeaponIndex)
      Com_Error(ERR_DROP, "could not find altWeapon '%s' for weapon '%s'", weapDef->altWeapon, weapDef->internalName);
    weapDef->altWeaponIndex = altWeaponIndex;
  }
  // Alternates registered by the recursion are reported first. In the pair above the callback
  // hears 6 and then 5, and during the call for 6 weapon 5 still has altWeaponIndex 0.
  if (regWeap) regWeap(static_cast<unsigned int>(weaponIndex));
  return weaponIndex;
}

int BG_FindWeaponIndexForName(const char *name) {
  if (!name) return 0;
  // Starts at 1, so the default is never matched by name.
  for (int i = 1; i <= bg_lastParsedWeaponIndex; ++i) {
    if (!Ar_stricmp(name, bg_weaponDefs[i]->internalName)) return i;
  }
  return 0;
}

// Compares addresses, not names: a copy of a registered definition gives 0, as does the default
// itself.
int BG_GetWeaponIndex(const WeaponDef *weapDef) {
  for (int i = 1; i <= bg_lastParsedWeaponIndex; ++i) {
    if (bg_weaponDefs[i] == weapDef) return i;
  }
  return 0;
}

int BG_IsWeaponValid(const playerState_s *ps, int weaponIndex) {
  // The unsigned comparison also refuses negative indexes, since -1 becomes 4294967295. Index 0
  // passes, and its bit in the set decides.
  if (static_cast<unsigned int>(weaponIndex) >= static_cast<unsigned int>(BG_GetNumWeapons())) return 0;
  return BG_WeaponBitIsSet(ps->weapons, weaponIndex);
}

int BG_CanPlayerHaveWeapon(unsigned int) { return 1; }

// No range check: the index must be 0 or a registered one, and slot 0 is filled only once
// BG_ClearWeaponDef has run.
const char *BG_WeaponName(int weaponIndex) { return bg_weaponDefs[weaponIndex]->internalName; }
// The type must be 0 to 3; the class and inventory lookups below likewise need a position inside
// their tables.
const char *BG_GetWeaponTypeName(int type) { return szWeapTypeNames[type]; }
const char *BG_GetWeaponClassName(int weapClass) { return szWeapClassNames[weapClass]; }
const char *BG_GetWeaponInventoryTypeName(int inventoryType) { return szWeapInventoryTypeNames[inventoryType]; }

void BG_SetupSharedAmmoIndexes(int weaponIndex) {
  WeaponDef *weapDef = bg_weaponDefs[weaponIndex];
  // -1 marks a weapon without a shared cap, because 0 is a real group, the default weapon's.
  weapDef->sharedAmmoCapIndex = -1;
  if (!weapDef->sharedAmmoCapName[0]) return;
  Com_DPrintf(CON_CHANNEL_PLAYERWEAP, "%s: %s\n", weapDef->internalName, weapDef->sharedAmmoCapName);
  int i = 0;
  while (i < bg_numSharedAmmoCaps && Ar_stricmp(bg_sharedAmmoCaps[i]->sharedAmmoCapName, weapDef->sharedAmmoCapName)) ++i;
  // The search ran out, so this weapon founds the group and its cap becomes the value later
  // members must match.
  if (i == bg_numSharedAmmoCaps) {
    bg_sharedAmmoCaps[bg_numSharedAmmoCaps] = weapDef;
    weapDef->sharedAmmoCapIndex = bg_numSharedAmmoCaps++;
    return;
  }
  weapDef->sharedAmmoCapIndex = i;
  const WeaponDef *representative = bg_sharedAmmoCaps[i];
  // Group 0 is exempt from the check. A founder set up a second time meets itself here and leaves
  // through the equal caps.
  if (representative->sharedAmmoCap == weapDef->sharedAmmoCap || i == 0 || weaponIndex <= 1) return;
  // Looks for an earlier weapon that set the group's cap, so that the error can name both sides: a
  // group founded with 300 and joined with 200 drops here.
  for (int other = 1; other < weaponIndex; ++other) {
    const WeaponDef *setter = bg_weaponDefs[other];
    if (!Ar_stricmp(setter->sharedAmmoCapName, weapDef->sharedAmmoCapName) &&
        setter->sharedAmmoCap == representative->sharedAmmoCap) {
      Com_Error(ERR_DROP,
                "\x15Shared ammo cap mismatch for \"%s\" shared ammo cap: '%s\" set it to %i, but \"%s\" already set it "
                "to %i.\n",
                weapDef->sharedAmmoCapName, weapDef->internalName, weapDef->sharedAmmoCap, setter->internalName,
                setter->sharedAmmoCap);
    }
  }
}

void BG_FillInAllWeaponItems() {
  // Names that are already grouped find their old entries, so a repeated run keeps the indexes and
  // does not grow the tables.
  for (int i = 1; i <= bg_lastParsedWeaponIndex; ++i) BG_SetupWeaponGroups(i);
}

WeaponDef *BG_LoadDefaultWeaponDef() {
  // Only useFastFiles decides here; unlike for other weapons, a mod directory makes no difference.
  if (BG_UseFastFiles()) return BG_LoadWeaponDef_FastFile(DEFAULT_WEAPON_INTERNAL_NAME);
  WeaponDef *weapDef = &bg_defaultWeaponDefs;
  // Set up anew each time: knots of an earlier level lie in memory the hunk has released.
  memset(weapDef, 0, sizeof(*weapDef));
  // The memset left every string pointer null, and the group search compares these strings
  // directly. This has to come before the names below, which it would otherwise overwrite.
  BG_SetWeaponStringsEmpty(weapDef);
  weapDef->internalName = DEFAULT_WEAPON_INTERNAL_NAME;
  weapDef->aiVsAiAccuracyGraph = DEFAULT_ACCURACY_GRAPH;
  weapDef->aiVsPlayerAccuracyGraph = DEFAULT_ACCURACY_GRAPH;
  weapDef->sprintDurationScale = DEFAULT_SPRINT_DURATION_SCALE;
  G_ParseWeaponAccurayGraphs(weapDef);
  return weapDef;
}

void BG_ClearWeaponDef() {
  WeaponDef *weapDef = BG_LoadDefaultWeaponDef();
  bg_weaponDefs[0] = weapDef;
  bg_weapAmmoTypes[0] = weapDef;
  bg_sharedAmmoCaps[0] = weapDef;
  bg_weapClips[0] = weapDef;
  // Counts of 1 keep the default's entries and put everything behind them out of reach, so older
  // pointers need no clearing. bg_lastParsedWeaponIndex is not reset here.
  bg_numAmmoTypes = 1;
  bg_numSharedAmmoCaps = 1;
  bg_numWeapClips = 1;
  // Entry 0 keeps its mark. The size is one element short of the whole array because the clearing
  // starts at the second element.
  memset(&bg_itemlist[1], 0, sizeof(bg_itemlist) - sizeof(bg_itemlist[0]));
  BG_LoadPlayerAnimTypes();
  BG_InitWeaponStrings();
}

// The ids stay in the definition, so a second call would release the same references twice; call
// it once per definition. An id of 0 is an unused entry.
void BG_FreeWeaponScriptStrings(const WeaponDef *weapDef) {
  for (uint16_t id : weapDef->hideTags) {
    if (id) SL_RemoveRefToString(id);
  }
  for (int n = 0; n < WEAPON_NOTETRACK_SOUNDS; ++n) {
    if (weapDef->notetrackSoundMapKeys[n]) SL_RemoveRefToString(weapDef->notetrackSoundMapKeys[n]);
    if (weapDef->notetrackSoundMapValues[n]) SL_RemoveRefToString(weapDef->notetrackSoundMapValues[n]);
  }
}

void BG_ShutdownWeaponDefFiles() {
  // The surface-sound lists live on the hunk, which every map change clears: a list kept for the
  // next map would point into memory given out again.
  BG_ClearSurfaceTypeSounds();
  if (bg_weaponDefInLoad) {
    BG_FreeWeaponScriptStrings(bg_weaponDefInLoad);
    // Cleared so that another shutdown does not release these references again.
    bg_weaponDefInLoad = nullptr;
  }
  if (BG_ModDirectorySet()) {
    for (int i = 1; i <= bg_lastParsedWeaponIndex; ++i) BG_FreeWeaponScriptStrings(bg_weaponDefs[i]);
  }
  // Comes after the loop above, which needs the old count. The pointers remain in bg_weaponDefs,
  // but name and index searches no longer reach them.
  bg_lastParsedWeaponIndex = 0;
}
