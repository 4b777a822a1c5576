// Weapon files: "WEAPONFILE" and an info string whose keys fill a WeaponDef through the key table,
// the weapon-specific value kinds, and the checks and defaults after parsing; beside them the
// player anim type list and the per-surface bounce sound lists. The registry is bg_weapons.cpp.
#include <cstring>

#include "bg/bg.h"
#include "bg/bg_weapons.h"
#include "core/ar_parse.h"
#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/com_dataloaders.h"
#include "core/common.h"
#include "core/filesystem.h"
#include "core/info.h"
#include "gameworld/gameworld.h"
#include "script/scr_stringlist.h"

const char *g_playerAnimTypeNames[MAX_PLAYER_ANIM_TYPES];
int g_playerAnimTypeNamesCount;
SurfaceTypeSoundList surfaceTypeSoundLists[MAX_SURFACE_TYPE_SOUND_LISTS];
int surfaceTypeSoundListCount;

namespace {

constexpr char WEAPON_FILE_IDENT[] = "WEAPONFILE";
constexpr int WEAPON_PATH_SIZE = 64;
constexpr char DEFAULT_WEAPON_NAME[] = "defaultweapon_mp";
constexpr char PLAYER_ANIM_TYPES_FILE[] = "mp/playeranimtypes.txt";
// 1/300 and 1/500: the aim-down-sight rates of a weapon without transition times.
constexpr float DEFAULT_ADS_IN_RATE = 0.0033333334f;
constexpr float DEFAULT_ADS_OUT_RATE = 0.002f;
constexpr float NO_MAX_DAMAGE_RANGE = 999999.0f;
constexpr float NO_MIN_DAMAGE_RANGE = 999999.125f;
constexpr float MAX_ENEMY_CROSSHAIR_RANGE = 15000.0f;
constexpr float MAX_DESTABILIZATION_CURVATURE = 1000000000.0f;
constexpr int MAX_NOTETRACK_NAME = 63;  // with its terminator
constexpr int SOUND_NAME_SIZE = 1100;   // an info-string value (1022) and a surface name

// The session of the common tokenizer, closed however the parse ends.
struct WeaponNameTable {
  const char *const *names;
  int count;
  const char *message;
};

// By type code: the name table searched and the drop error of a value it lacks.
const WeaponNameTable *BG_WeaponNameTable(int type) {
  static const WeaponNameTable tables[] = {
      {szWeapTypeNames, 4, "Unknown weapon type \"%s\" in \"%s\"\n"},
      {szWeapClassNames, 10, "Unknown weapon class \"%s\" in \"%s\"\n"},
      {szWeapOverlayReticleNames, 2, "Unknown weapon overlay reticle \"%s\" in \"%s\"\n"},
      {penetrateTypeNames, 4, "Unknown penetration type \"%s\" in \"%s\"\n"},
      {impactTypeNames, 9, "Unknown impact type \"%s\" in \"%s\"\n"},
      {szWeapStanceNames, 3, "Unknown weapon stance \"%s\" in \"%s\"\n"},
      {szProjectileExplosionNames, 7, "Unknown projectile explosion \"%s\" in \"%s\"\n"},
      {offhandClassNames, 4, "Unknown offhand class \"%s\" in \"%s\"\n"},
      {g_playerAnimTypeNames, 0, "Unknown playerAnimType \"%s\" in \"%s\"\n"},
      {activeReticleNames, 3, "Unknown activeReticleType \"%s\" in \"%s\"\n"},
      {guidedMissileNames, 4, "Unknown guided missile type \"%s\" in \"%s\"\n"},
      {nullptr, 0, nullptr},
      {stickinessNames, 4, "Unknown weapon stickiness \"%s\" in \"%s\"\n"},
      {overlayInterfaceNames, 3, "Unknown weapon ads overlay interface \"%s\" in \"%s\"\n"},
      {szWeapInventoryTypeNames, 4, "Unknown weapon inventory type \"%s\" in \"%s\"\n"},
      {szWeapFireTypeNames, 5, "Unknown weapon fire type \"%s\" in \"%s\"\n"},
      {ammoCounterClipNames, 7, "Unknown ammoCounter clip type \"%s\" in \"%s\"\n"},
      {weapIconRatioNames, 3, "Unknown icon ratio type \"%s\" in \"%s\"\n"},
      {weapIconRatioNames, 3, "Unknown icon ratio type \"%s\" in \"%s\"\n"},
      {weapIconRatioNames, 3, "Unknown icon ratio type \"%s\" in \"%s\"\n"},
      {weapIconRatioNames, 3, "Unknown icon ratio type \"%s\" in \"%s\"\n"},
  };
  static_assert(sizeof(tables) / sizeof(tables[0]) == WFT_ICONRATIO_DPAD - WFT_WEAPONTYPE + 1);
  if (type < WFT_WEAPONTYPE || type > WFT_ICONRATIO_DPAD || type == WFT_BOUNCE_SOUND) return nullptr;
  return &tables[type - WFT_WEAPONTYPE];
}

void BG_ParseNameTableField(WeaponDef *weapDef, int *field, const char *value, int type) {
  const WeaponNameTable *table = BG_WeaponNameTable(type);
  const int count = type == WFT_ANIMTYPE ? g_playerAnimTypeNamesCount : table->count;
  for (int i = 0; i < count; ++i) {
    if (!Ar_stricmp(value, table->names[i])) {
      *field = i;
      return;
    }
  }
  // A value may be as long as an info-string value (1022 characters): more than va() holds.
  char message[2 * MAX_INFO_VALUE + 128];
  Com_sprintf(message, sizeof(message), table->message, value, weapDef->internalName);
  Com_Error(ERR_DROP, "\x15%s", message);
}

snd_alias_list_t **BG_RegisterSurfaceTypeSounds(const char *prefix) {
  for (int i = 0; i < surfaceTypeSoundListCount; ++i) {
    if (!strcmp(surfaceTypeSoundLists[i].surfaceSoundBase, prefix)) return surfaceTypeSoundLists[i].soundAliasList;
  }
  if (surfaceTypeSoundListCount == MAX_SURFACE_TYPE_SOUND_LISTS)
    Com_Error(ERR_DROP, "\x15" "Exceeded MAX_SURFACE_TYPE_SOUND_LISTS (%d)", MAX_SURFACE_TYPE_SOUND_LISTS);
  auto **list = static_cast<snd_alias_list_t **>(
      Hunk_AllocLowAlignInternal(WEAPON_SURFACE_TYPES * static_cast<int>(sizeof(snd_alias_list_t *)), 4));
  char alias[SOUND_NAME_SIZE];
  Com_sprintf(alias, sizeof(alias), "%s_default", prefix);
  snd_alias_list_t *fallback = Com_FindSoundAlias(alias);
  for (int s = 0; s < WEAPON_SURFACE_TYPES; ++s) {
    Com_sprintf(alias, sizeof(alias), "%s_%s", prefix, Com_SurfaceTypeToName(s));
    snd_alias_list_t *sound = Com_FindSoundAlias(alias);
    list[s] = sound ? sound : fallback;
  }
  SurfaceTypeSoundList &entry = surfaceTypeSoundLists[surfaceTypeSoundListCount++];
  SetConfigString2(&entry.surfaceSoundBase, prefix);
  entry.soundAliasList = list;
  return list;
}

void BG_ParseHideTags(WeaponDef *weapDef, const char *value) {
  ParseSessionScope session("hideTags");
  const char *cursor = value;
  for (int i = 0;; ++i) {
    const char *token = Com_Parse(&cursor);
    if (!token[0]) return;
    if (i == WEAPON_HIDE_TAGS)
      Com_Error(ERR_DROP, "\x15maximum hide tags (%s) exceeded: %i > %i", token, i + 1, WEAPON_HIDE_TAGS);
    weapDef->hideTags[i] = static_cast<uint16_t>(SL_GetLowercaseString(token, 0));
  }
}

void BG_ParseNotetrackSoundMap(WeaponDef *weapDef, const char *value) {
  ParseSessionScope session("notetrackSoundMap");
  const char *cursor = value;
  char notetrack[MAX_NOTETRACK_NAME];
  for (int i = 0;; ++i) {
    const char *token = Com_Parse(&cursor);
    if (!token[0]) return;
    const int length = static_cast<int>(strlen(token));
    if (length > MAX_NOTETRACK_NAME - 1)
      Com_Error(ERR_DROP, "\x15Notetrack-to-sound: keyname \"%s\" is too long (length %i/%i).\n", token, length,
                MAX_NOTETRACK_NAME);
    if (i == WEAPON_NOTETRACK_SOUNDS)
      Com_Error(ERR_DROP, "\x15Max notetrack-to-sound mappings (%i) exceeded with entry \"%s\".\n",
                WEAPON_NOTETRACK_SOUNDS, token);
    Ar_strncpyz(notetrack, token, sizeof(notetrack));
    const char *sound = Com_Parse(&cursor);
    if (!sound[0]) {
      Com_Printf(CON_CHANNEL_PLAYERWEAP,
                 "Notetrack-to-Sound: Weapon '%s' has bad entry; notetrack '%s' doesn't have a corresponding sound.\n",
                 weapDef->internalName, notetrack);
      return;
    }
    weapDef->notetrackSoundMapKeys[i] = static_cast<uint16_t>(SL_GetLowercaseString(notetrack, 0));
    weapDef->notetrackSoundMapValues[i] = static_cast<uint16_t>(SL_GetLowercaseString(sound, 0));
  }
}

// Names that the loader turns into paths or looks up as assets: the file may not point them out of
// the game's folders.
bool BG_WeaponFieldNamesAsset(const configStringField_t &field) {
  if (field.type >= F_FX && field.type <= F_SOUNDALIAS) return true;
  if (field.type == WFT_BOUNCE_SOUND) return true;
  return field.offset == static_cast<int>(offsetof(WeaponDef, aiVsAiAccuracyGraph)) ||
         field.offset == static_cast<int>(offsetof(WeaponDef, aiVsPlayerAccuracyGraph)) ||
         field.offset == static_cast<int>(offsetof(WeaponDef, altWeapon));
}

// The unique keys of the table, hashed without case, each with the rows it fills (guidedMissileType
// fills two).
struct WeaponKeySlot {
  const char *key;
  size_t length;
  char lower[32];  // the key in lower case, for keys that fit
  int rows[2];
  int rowCount;
};

inline char BG_LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
constexpr int WEAPON_KEY_SLOTS = 1024;  // a power of two above twice the 501 keys

// From the length and three words of four letters (the first, the middle and the last; fewer for
// short keys), without case: the walk hashes every key of a file, and the probe compares the rest.
// Setting 0x20 in every byte folds a letter's cases together and leaves equal bytes equal, so keys
// equal without case hash alike.
uint32_t BG_LoadWord(const char *at) {
  uint32_t word;
  memcpy(&word, at, sizeof(word));
  return word;
}

uint32_t BG_WeaponKeyWord(const char *at) { return BG_LoadWord(at) | 0x20202020u; }

// The same bytes, a word at a time (the last word may overlap the one before it).
bool BG_WeaponKeyBytesEqual(const char *a, const char *b, size_t length) {
  if (length < sizeof(uint32_t)) return !memcmp(a, b, length);
  for (size_t at = 0; at + sizeof(uint32_t) < length; at += sizeof(uint32_t)) {
    if (BG_LoadWord(a + at) != BG_LoadWord(b + at)) return false;
  }
  return BG_LoadWord(a + length - sizeof(uint32_t)) == BG_LoadWord(b + length - sizeof(uint32_t));
}

uint32_t BG_WeaponKeyHash(const char *key, size_t length) {
  uint32_t hash = static_cast<uint32_t>(length);
  if (length >= sizeof(uint32_t)) {
    hash = hash * 0x9E3779B1u + BG_WeaponKeyWord(key);
    hash = hash * 0x9E3779B1u + BG_WeaponKeyWord(key + (length - sizeof(uint32_t)) / 2);
    hash = hash * 0x9E3779B1u + BG_WeaponKeyWord(key + length - sizeof(uint32_t));
  } else {
    for (size_t c = 0; c < length; ++c) hash = hash * 31u + (static_cast<unsigned char>(key[c]) | 0x20u);
  }
  return (hash ^ hash >> 15) * 2654435761u >> 22;
}

const WeaponKeySlot *BG_WeaponKeySlots() {
  static WeaponKeySlot slots[WEAPON_KEY_SLOTS];
  static bool built = false;
  if (built) return slots;
  for (int row = 0; row < WEAPON_FIELD_COUNT; ++row) {
    const char *key = weaponDefFields[row].key;
    const size_t length = strlen(key);
    uint32_t i = BG_WeaponKeyHash(key, length) & (WEAPON_KEY_SLOTS - 1);
    while (slots[i].key && Ar_stricmp(slots[i].key, key)) i = (i + 1) & (WEAPON_KEY_SLOTS - 1);
    slots[i].key = key;
    slots[i].length = length;
    for (size_t c = 0; c < length && c < sizeof(slots[i].lower); ++c) slots[i].lower[c] = BG_LowerAscii(key[c]);
    slots[i].rows[slots[i].rowCount++] = row;
  }
  built = true;
  return slots;
}

const WeaponKeySlot *BG_FindWeaponKeySlot(const char *key, size_t length) {
  const WeaponKeySlot *slots = BG_WeaponKeySlots();
  for (uint32_t i = BG_WeaponKeyHash(key, length) & (WEAPON_KEY_SLOTS - 1); slots[i].key;
       i = (i + 1) & (WEAPON_KEY_SLOTS - 1)) {
    if (slots[i].length != length) continue;
    if (length > sizeof(slots[i].lower)) {
      if (!Ar_stricmpn(slots[i].key, key, static_cast<int>(length))) return &slots[i];
      continue;
    }
    // Files spell keys as the table does: the exact bytes decide at once.
    if (BG_WeaponKeyBytesEqual(slots[i].key, key, length)) return &slots[i];
    size_t c = 0;
    while (c < length && BG_LowerAscii(key[c]) == slots[i].lower[c]) ++c;
    if (c == length) return &slots[i];
  }
  return nullptr;
}

// The table's rows filled from the text: every value the lookup of its key gives, through the
// common parser's storing of each kind, in the order of the table.
bool BG_ParseWeaponFields(WeaponDef *weapDef, const char *path, const char *text) {
  static WeaponFieldValue values[WEAPON_FIELD_COUNT];
  BG_FindWeaponFieldValues(text, values);
  for (int row = 0; row < WEAPON_FIELD_COUNT; ++row) {
    const configStringField_t &field = weaponDefFields[row];
    if (values[row].length && BG_WeaponFieldNamesAsset(field)) {
      char value[MAX_INFO_VALUE];
      memcpy(value, values[row].value, values[row].length);
      value[values[row].length] = 0;
      if (!BG_IsSafeWeaponAssetName(value))
        Com_Error(ERR_DROP, "\x15weapon \"%s\" names the bad name \"%s\" for %s", path, value, field.key);
    }
  }
  bool stored = true;
  for (int row = 0; row < WEAPON_FIELD_COUNT; ++row) {
    if (values[row].oversize) Com_Printf(CON_CHANNEL_SYSTEM, "Error: Info_ValueForKey: oversize key in infostring\n");
    if (!values[row].length) continue;
    char value[MAX_INFO_VALUE];
    memcpy(value, values[row].value, values[row].length);
    value[values[row].length] = 0;
    if (!KeyValueToField(reinterpret_cast<unsigned char *>(weapDef), &weaponDefFields[row], value, WFT_NUM_FIELD_TYPES,
                         BG_ParseWeaponDefSpecificFieldType, SetConfigString2))
      stored = false;
  }
  return stored;
}

// Steps after the parse: fallbacks, derived rates, ranges and the checks of projectiles.
void BG_FinishWeaponDef(WeaponDef *weapDef, const char *name) {
  if (Ar_stricmp(name, DEFAULT_WEAPON_NAME)) {
    if (!weapDef->viewLastShotEjectEffect) weapDef->viewLastShotEjectEffect = weapDef->viewShellEjectEffect;
    if (!weapDef->worldLastShotEjectEffect) weapDef->worldLastShotEjectEffect = weapDef->worldShellEjectEffect;
    if (!weapDef->raiseSound) weapDef->raiseSound = Com_FindSoundAlias("weap_raise");
    if (!weapDef->putawaySound) weapDef->putawaySound = Com_FindSoundAlias("weap_putaway");
    if (!weapDef->pickupSound) weapDef->pickupSound = Com_FindSoundAlias("weap_pickup");
    if (!weapDef->ammoPickupSound) weapDef->ammoPickupSound = Com_FindSoundAlias("weap_ammo_pickup");
    if (!weapDef->emptyFireSound) weapDef->emptyFireSound = Com_FindSoundAlias("weap_dryfire_smg_npc");
  }
  weapDef->adsInRate =
      weapDef->adsTransInTime >= 1 ? 1.0f / static_cast<float>(weapDef->adsTransInTime) : DEFAULT_ADS_IN_RATE;
  weapDef->adsOutRate =
      weapDef->adsTransOutTime >= 1 ? 1.0f / static_cast<float>(weapDef->adsTransOutTime) : DEFAULT_ADS_OUT_RATE;
  if (weapDef->maxDamageRange <= 0.0f) weapDef->maxDamageRange = NO_MAX_DAMAGE_RANGE;
  if (weapDef->minDamageRange <= 0.0f) weapDef->minDamageRange = NO_MIN_DAMAGE_RANGE;
  if (weapDef->enemyCrosshairRange > MAX_ENEMY_CROSSHAIR_RANGE)
    Com_Error(ERR_DROP, "Enemy crosshair ranges should be less than %f ", static_cast<double>(MAX_ENEMY_CROSSHAIR_RANGE));
  if (weapDef->weaponType != WEAPTYPE_PROJECTILE) return;
  if (weapDef->projectileSpeed <= 0)
    Com_Error(ERR_DROP, "Projectile speed for WeapType %s must be greater than 0.0", weapDef->displayName);
  if (weapDef->destabilizationCurvatureMax < 0.0f || weapDef->destabilizationCurvatureMax >= MAX_DESTABILIZATION_CURVATURE)
    Com_Error(ERR_DROP, "Destabilization angle for for WeapType %s must be between 0 and 45 degrees",
              weapDef->displayName);
  if (weapDef->destabilizationRateTime < 0.0f)
    Com_Error(ERR_DROP, "Destabilization rate time for for WeapType %s must be non-negative", weapDef->displayName);
}

}  // namespace

void BG_FindWeaponFieldValues(const char *text, WeaponFieldValue *values) {
  memset(values, 0, sizeof(*values) * WEAPON_FIELD_COUNT);
  static bool found[WEAPON_FIELD_COUNT];
  memset(found, 0, sizeof(found));
  InfoPair pair;
  for (const char *p = text;;) {
    const bool complete = Info_NextPair(p, pair);
    // The lookup refuses an oversize pair as it meets it: keys not found before it give nothing.
    if (pair.keyLen >= BIG_INFO_KEY - 1 || (complete && pair.valueLen >= MAX_INFO_VALUE - 1)) {
      for (int row = 0; row < WEAPON_FIELD_COUNT; ++row) values[row].oversize = !found[row];
      return;
    }
    if (!complete) return;
    const WeaponKeySlot *slot = BG_FindWeaponKeySlot(pair.key, pair.keyLen);
    if (slot && !found[slot->rows[0]]) {
      for (int i = 0; i < slot->rowCount; ++i) {
        found[slot->rows[i]] = true;
        values[slot->rows[i]].value = pair.value;
        values[slot->rows[i]].length = pair.valueLen;
      }
    }
    if (!*pair.next) return;
    p = pair.next;
  }
}

bool BG_IsSafeWeaponAssetName(const char *name) {
  return name[0] != '/' && !strstr(name, "..") && !strchr(name, ':') && !strchr(name, '\\');
}

void BG_SetWeaponStringsEmpty(WeaponDef *weapDef) {
  // The offsets of the table's string rows, found once.
  static int offsets[WEAPON_FIELD_COUNT];
  static int count = -1;
  if (count < 0) {
    count = 0;
    for (const configStringField_t &field : weaponDefFields) {
      if (field.type == F_STRING) offsets[count++] = field.offset;
    }
  }
  weapDef->internalName = "";
  weapDef->animNames[0] = "";
  for (int i = 0; i < count; ++i) *reinterpret_cast<const char **>(reinterpret_cast<unsigned char *>(weapDef) + offsets[i]) = "";
}

void SetConfigString2(const char **ppszConfigString, const char *pszKeyValue) {
  if (!pszKeyValue[0]) {
    *ppszConfigString = "";
    return;
  }
  const int size = static_cast<int>(strlen(pszKeyValue)) + 1;
  char *copy = static_cast<char *>(Hunk_AllocLowAlignInternal(size, 1));
  memcpy(copy, pszKeyValue, static_cast<size_t>(size));
  *ppszConfigString = copy;
}

void SetConfigString(WeaponDef *weapDef, const char *pszKeyValue) { SetConfigString2(&weapDef->internalName, pszKeyValue); }

int BG_ParseWeaponDefSpecificFieldType(unsigned char *pStruct, const char *pValue, int iFieldIndex, int offset) {
  auto *weapDef = reinterpret_cast<WeaponDef *>(pStruct);
  unsigned char *where = pStruct + offset;
  switch (iFieldIndex) {
    case WFT_BOUNCE_SOUND:
      *reinterpret_cast<snd_alias_list_t ***>(where) = pValue[0] ? BG_RegisterSurfaceTypeSounds(pValue) : nullptr;
      return 1;
    case WFT_HIDETAGS:
      BG_ParseHideTags(weapDef, pValue);
      return 1;
    case WFT_NOTETRACKSOUNDMAP:
      BG_ParseNotetrackSoundMap(weapDef, pValue);
      return 1;
    default:
      break;
  }
  if (!BG_WeaponNameTable(iFieldIndex))
    Com_Error(ERR_DROP, "\x15" "Bad field type %i in %s\n", iFieldIndex, weapDef->internalName);
  BG_ParseNameTableField(weapDef, reinterpret_cast<int *>(where), pValue, iFieldIndex);
  return 1;
}

WeaponDef *BG_LoadWeaponDefInternal(const char *folder, const char *name) {
  auto *weapDef = static_cast<WeaponDef *>(Hunk_AllocLowInternal(sizeof(WeaponDef)));
  BG_SetWeaponStringsEmpty(weapDef);
  char path[WEAPON_PATH_SIZE];
  FileHandle f = 0;
  // A path cut to fit could name another file: one that does not fit is not opened.
  const int fileLength =
      Com_sprintf(path, sizeof(path), "weapons/%s/%s", folder, name) < 0 ? -1 : FS_FOpenFileByMode(path, &f, FS_READ);
  if (fileLength < 0) {
    Com_Printf(CON_CHANNEL_PLAYERWEAP, "WARNING: Could not load weapon file '%s'\n", path);
    return nullptr;
  }
  FileHandleScope file(f);
  char ident[WEAPON_FILE_IDENT_LENGTH] = {};
  if (FS_Read(ident, WEAPON_FILE_IDENT_LENGTH, f) != WEAPON_FILE_IDENT_LENGTH ||
      memcmp(ident, WEAPON_FILE_IDENT, WEAPON_FILE_IDENT_LENGTH)) {
    Com_Printf(CON_CHANNEL_PLAYERWEAP, "WARNING: \"%s\" does not appear to be a weapon file\n", path);
    return nullptr;
  }
  const unsigned int textLength = static_cast<unsigned int>(fileLength - WEAPON_FILE_IDENT_LENGTH);
  if (textLength > static_cast<unsigned int>(WEAPON_FILE_MAX_TEXT)) {
    Com_Printf(CON_CHANNEL_PLAYERWEAP,
               "WARNING: \"%s\" Is too long of a weapon file to parse (fileLength = %d identifierLength = %d)\n", path,
               fileLength, WEAPON_FILE_IDENT_LENGTH);
    return nullptr;
  }
  static char text[WEAPON_FILE_MAX_TEXT + 1];
  memset(text, 0, sizeof(text));
  const int read = FS_Read(text, static_cast<int>(textLength), f);
  text[read > 0 ? read : 0] = 0;
  file.Close();
  if (!Info_Validate(text)) {
    Com_Printf(CON_CHANNEL_PLAYERWEAP, "WARNING: \"%s\" is not a valid weapon file\n", path);
    return nullptr;
  }
  SetConfigString(weapDef, name);
  // A definition that is given up gives its script strings back: the level may go on (a refused
  // graph) or end, and the string table outlives both. A drop that shut the game down has done
  // so already, and the hunk under the definition is gone with it.
  bg_weaponDefInLoad = weapDef;
  try {
    if (!BG_ParseWeaponFields(weapDef, path, text))
      Com_Error(ERR_DROP, "weapon \"%s\" file parse error. Junk in file?", path);
    BG_FinishWeaponDef(weapDef, name);
  } catch (const ComErrorJump &) {
    if (bg_weaponDefInLoad == weapDef) BG_FreeWeaponScriptStrings(weapDef);
    bg_weaponDefInLoad = nullptr;
    throw;
  }
  bg_weaponDefInLoad = nullptr;
  if (!G_ParseWeaponAccurayGraphs(weapDef)) {
    BG_FreeWeaponScriptStrings(weapDef);
    return nullptr;
  }
  Ar_strlwr(const_cast<char *>(weapDef->ammoName));
  Ar_strlwr(const_cast<char *>(weapDef->clipName));
  return weapDef;
}

void BG_LoadPlayerAnimTypes() {
  g_playerAnimTypeNamesCount = 0;
  const char *text = Com_LoadRawTextFile(PLAYER_ANIM_TYPES_FILE);
  if (!text) Com_Error(ERR_DROP, "\x15" "Couldn't load file '%s'", PLAYER_ANIM_TYPES_FILE);
  struct Release {
    const char *text;
    ~Release() { Com_UnloadRawTextFile(text); }
  } release{text};
  ParseSessionScope session("BG_AnimParseAnimScript");
  const char *cursor = text;
  while (cursor) {
    const char *token = Com_Parse(&cursor);
    if (!token[0]) break;
    if (g_playerAnimTypeNamesCount == MAX_PLAYER_ANIM_TYPES)
      Com_Error(ERR_DROP, "\x15" "Player anim type array size exceeded");
    const int size = static_cast<int>(strlen(token)) + 1;
    char *copy = static_cast<char *>(Hunk_AllocAlignInternal(size, 1));
    memcpy(copy, token, static_cast<size_t>(size));
    g_playerAnimTypeNames[g_playerAnimTypeNamesCount++] = copy;
  }
}

void BG_LoadWeaponStrings() {
  for (int i = 0; i < g_playerAnimTypeNamesCount; ++i) BG_InitWeaponString(i, g_playerAnimTypeNames[i]);
}

void BG_ClearSurfaceTypeSounds() { surfaceTypeSoundListCount = 0; }
