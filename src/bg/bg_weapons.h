// Weapons of the shared game rules: the registry of weapon definitions by index, the weapon-file
// loader with its key table, the player anim type list and the per-surface bounce sounds, and the
// ammunition rules. Main thread only; the registry changes only while a level is set up and after
// a zone has loaded.
#pragma once

#include "bg/bg_weapondef.h"
#include "core/xml.h"

struct playerState_s;

// Movement and weapon loading print here.
constexpr int CON_CHANNEL_PLAYERWEAP = 17;

// 128: the player state's weapon bit sets and ammunition arrays hold 128 entries.
constexpr int MAX_WEAPONS = 128;
constexpr int MAX_WEAPON_ITEMS = MAX_WEAPONS * WEAPON_MODEL_VARIANTS;

// ---- Name tables: the weapon file gives the name, the record keeps its position ----
extern const char *const szWeapTypeNames[4];
extern const char *const szWeapClassNames[10];
extern const char *const szWeapOverlayReticleNames[2];
extern const char *const penetrateTypeNames[4];
extern const char *const impactTypeNames[9];
extern const char *const szWeapStanceNames[3];
extern const char *const szProjectileExplosionNames[7];
extern const char *const offhandClassNames[4];
extern const char *const activeReticleNames[3];
extern const char *const guidedMissileNames[4];
extern const char *const stickinessNames[4];
extern const char *const overlayInterfaceNames[3];
extern const char *const szWeapInventoryTypeNames[4];
extern const char *const szWeapFireTypeNames[5];
extern const char *const ammoCounterClipNames[7];
extern const char *const weapIconRatioNames[3];

enum weapType_t { WEAPTYPE_BULLET = 0, WEAPTYPE_GRENADE = 1, WEAPTYPE_PROJECTILE = 2, WEAPTYPE_BINOCULARS = 3 };
enum weapInventoryType_t { WEAPINVENTORY_PRIMARY = 0, WEAPINVENTORY_OFFHAND = 1 };

// ---- Registry ----
extern WeaponDef *bg_weaponDefs[MAX_WEAPONS];
extern int bg_lastParsedWeaponIndex;  // highest registered index; 0 while only the default exists
// The loose-file definition being parsed, whose script strings nothing else holds yet: a drop
// that shuts the game down mid-parse gives them back there, before the hunk under it is cleared.
extern const WeaponDef *bg_weaponDefInLoad;
extern WeaponDef *bg_weapAmmoTypes[MAX_WEAPONS];
extern int bg_numAmmoTypes;
extern WeaponDef *bg_weapClips[MAX_WEAPONS];
extern int bg_numWeapClips;
extern WeaponDef *bg_sharedAmmoCaps[MAX_WEAPONS];
extern int bg_numSharedAmmoCaps;
extern WeaponDef bg_defaultWeaponDefs;

// The index of a weapon, loading and registering it (and its alternate weapons) when it is not
// registered yet; the callback, when set, hears every index registered. "" and "none" give 0, an
// unloadable weapon 0. Registering beyond the 128 slots is a drop error naming the weapon.
int BG_GetWeaponIndexForName(const char *name, void (*regWeap)(unsigned int));
// A registered weapon's index (without case), 0 for none; never loads.
int BG_FindWeaponIndexForName(const char *name);
// Inline: movement and the weapon states ask for these many times a command.
inline WeaponDef *BG_GetWeaponDef(unsigned int weaponIndex) { return bg_weaponDefs[weaponIndex]; }
inline int BG_GetNumWeapons() { return bg_lastParsedWeaponIndex + 1; }
int BG_GetWeaponIndex(const WeaponDef *weapDef);
int BG_IsWeaponValid(const playerState_s *ps, int weaponIndex);
int BG_CanPlayerHaveWeapon(unsigned int weaponIndex);
const char *BG_WeaponName(int weaponIndex);
const char *BG_GetWeaponTypeName(int type);
const char *BG_GetWeaponClassName(int weapClass);
const char *BG_GetWeaponInventoryTypeName(int inventoryType);
void BG_ClearWeaponDef();
WeaponDef *BG_LoadDefaultWeaponDef();
WeaponDef *BG_LoadWeaponDef_FastFile(const char *name);
WeaponDef *BG_LoadWeaponDef_LoadObj(const char *name);
void BG_SetupSharedAmmoIndexes(int weaponIndex);
void BG_FillInAllWeaponItems();
void BG_ShutdownWeaponDefFiles();
// Drops the definition's references to its hidden-tag and notetrack script strings.
void BG_FreeWeaponScriptStrings(const WeaponDef *weapDef);

// Whether a weapon owns bit `weaponIndex` of a 128-bit weapon set.
inline bool BG_WeaponBitIsSet(const unsigned int *bits, int weaponIndex) {
  return (bits[weaponIndex >> 5] >> (weaponIndex & 31)) & 1;
}

// ---- Weapon files ----
// The 10 identifier bytes and at most 10,239 bytes of info string after them.
constexpr int WEAPON_FILE_IDENT_LENGTH = 10;
constexpr int WEAPON_FILE_MAX_TEXT = 10239;
// Type codes of the key table above the common parser's own (0 to 11).
enum weapFieldType_t {
  WFT_WEAPONTYPE = 12,
  WFT_WEAPONCLASS,
  WFT_OVERLAYRETICLE,
  WFT_PENETRATE_TYPE,
  WFT_IMPACT_TYPE,
  WFT_STANCE,
  WFT_PROJ_EXPLOSION,
  WFT_OFFHAND_CLASS,
  WFT_ANIMTYPE,
  WFT_ACTIVE_RETICLE_TYPE,
  WFT_GUIDED_MISSILE_TYPE,
  WFT_BOUNCE_SOUND,
  WFT_STICKINESS,
  WFT_OVERLAYINTERFACE,
  WFT_INVENTORYTYPE,
  WFT_FIRETYPE,
  WFT_AMMOCOUNTER_CLIPTYPE,
  WFT_ICONRATIO_HUD,
  WFT_ICONRATIO_AMMOCOUNTER,
  WFT_ICONRATIO_KILL,
  WFT_ICONRATIO_DPAD,
  WFT_HIDETAGS,
  WFT_NOTETRACKSOUNDMAP,
  WFT_NUM_FIELD_TYPES,  // 35, the bound handed to the common parser
};
constexpr int WEAPON_FIELD_COUNT = 502;  // 501 keys, guidedMissileType listed twice
extern const configStringField_t weaponDefFields[WEAPON_FIELD_COUNT];

// What the info-string lookup of each row's key finds in a text, found in one walk over its pairs:
// the first pair of that key (without case), nothing for a key after an oversize pair (which the
// lookup reports), the value's span in the text.
struct WeaponFieldValue {
  const char *value;
  size_t length;
  bool oversize;
};
void BG_FindWeaponFieldValues(const char *text, WeaponFieldValue *values);

// A new definition from "weapons/<folder>/<name>" in the hunk, or null with a warning; values the
// rules refuse are drop errors.
WeaponDef *BG_LoadWeaponDefInternal(const char *folder, const char *name);
int BG_ParseWeaponDefSpecificFieldType(unsigned char *pStruct, const char *pValue, int iFieldIndex, int offset);
// Every string of the definition (the key table's and the unkeyed first animation name) becomes
// the shared empty string.
void BG_SetWeaponStringsEmpty(WeaponDef *weapDef);
void SetConfigString2(const char **ppszConfigString, const char *pszKeyValue);
void SetConfigString(WeaponDef *weapDef, const char *pszKeyValue);
// True when a name taken from a weapon file may become a path or alias: no "..", no ':' or '\\',
// no leading '/'.
bool BG_IsSafeWeaponAssetName(const char *name);

// The player anim types ("mp/playeranimtypes.txt"), by position.
constexpr int MAX_PLAYER_ANIM_TYPES = 64;
extern const char *g_playerAnimTypeNames[MAX_PLAYER_ANIM_TYPES];
extern int g_playerAnimTypeNamesCount;
void BG_LoadPlayerAnimTypes();
void BG_LoadWeaponStrings();

// Bounce sound lists: one per sound-name prefix, 29 aliases by surface type.
constexpr int MAX_SURFACE_TYPE_SOUND_LISTS = 16;
struct SurfaceTypeSoundList {
  const char *surfaceSoundBase;
  snd_alias_list_t **soundAliasList;
};
extern SurfaceTypeSoundList surfaceTypeSoundLists[MAX_SURFACE_TYPE_SOUND_LISTS];
extern int surfaceTypeSoundListCount;
void BG_ClearSurfaceTypeSounds();

// ---- Ammunition, clips and offhands ----
int BG_AmmoForWeapon(int weapon);
int BG_ClipForWeapon(int weapon);
int BG_WeaponIsClipOnly(int weapon);
int BG_IsAimDownSightWeapon(int weapon);
bool BG_WeaponBlocksProne(int weapon);
int BG_WeaponAmmo(const playerState_s *ps, int weapon);
int BG_GetAmmoPlayerMax(const playerState_s *ps, int weapon, int weaponExcluded);
int BG_GetMaxPickupableAmmo(const playerState_s *ps, int weapon);
int BG_TakePlayerWeapon(playerState_s *ps, int weapon, int takeAwayAmmo);
bool BG_PlayerHasCompatibleWeapon(const playerState_s *ps, int weapon);
bool BG_PlayerWeaponsFull_Primaries(const playerState_s *ps);
int BG_PlayerWeaponCountPrimaryTypes(const playerState_s *ps);
int BG_GetFirstAvailableOffhand(const playerState_s *ps, int offhandClass);
void BG_AssertOffhandIndexOrNone(int offhandIndex);
