// The asset database (zone files loaded on the database thread) and localized strings.
// Threads: lookups (DB_FindXAssetHeader*) from any thread; DB_* registry work takes lock 10; zone
// requests, synchronisation, start-up and shutdown come from the main thread only. Localization
// (SE_*, SEH_*, Win_*) is main thread only.
#pragma once

#include <cstddef>

#include "core/q_shared.h"

void Win_InitLocalization();
void Win_ShutdownLocalization();
// The first line of localization.txt, or the current language's name when there is no such file.
const char *Win_GetLanguage();
// The text paired with the reference in localization.txt, else the reference (rotating buffers).
const char *Win_LocalizeRef(const char *reference);

void SEH_UpdateLanguageInfo();
// Registers the database's cvars and commands and creates the pools and the entry pool (once).
void DB_Init();
void DB_SetInitializing(arboolean initializing);
void DB_InitThread();
void R_Init();
void DB_ReleaseXAssets();
void DB_ShutdownXAssets();
void DB_ShutdownXAssetPools();

// ---- Asset types and records ----

enum XAssetType {
  ASSET_TYPE_XMODELPIECES = 0,
  ASSET_TYPE_PHYSPRESET = 1,
  ASSET_TYPE_XANIMPARTS = 2,
  ASSET_TYPE_XMODEL = 3,
  ASSET_TYPE_MATERIAL = 4,
  ASSET_TYPE_TECHNIQUE_SET = 5,
  ASSET_TYPE_IMAGE = 6,
  ASSET_TYPE_SOUND = 7,
  ASSET_TYPE_SOUND_CURVE = 8,
  ASSET_TYPE_LOADED_SOUND = 9,
  ASSET_TYPE_CLIPMAP = 10,
  ASSET_TYPE_CLIPMAP_PVS = 11,
  ASSET_TYPE_COMWORLD = 12,
  ASSET_TYPE_GAMEWORLD_SP = 13,
  ASSET_TYPE_GAMEWORLD_MP = 14,
  ASSET_TYPE_MAP_ENTS = 15,
  ASSET_TYPE_GFXWORLD = 16,
  ASSET_TYPE_LIGHT_DEF = 17,
  ASSET_TYPE_UI_MAP = 18,
  ASSET_TYPE_FONT = 19,
  ASSET_TYPE_MENULIST = 20,
  ASSET_TYPE_MENU = 21,
  ASSET_TYPE_LOCALIZE_ENTRY = 22,
  ASSET_TYPE_WEAPON = 23,
  ASSET_TYPE_SNDDRIVER_GLOBALS = 24,
  ASSET_TYPE_FX = 25,
  ASSET_TYPE_IMPACT_FX = 26,
  ASSET_TYPE_AITYPE = 27,
  ASSET_TYPE_MPTYPE = 28,
  ASSET_TYPE_CHARACTER = 29,
  ASSET_TYPE_XMODELALIAS = 30,
  ASSET_TYPE_RAWFILE = 31,
  ASSET_TYPE_STRINGTABLE = 32,
  ASSET_TYPE_COUNT = 33,
};

// The type names that messages, the usage report and r_xassetnum use.
extern const char *const g_assetNames[ASSET_TYPE_COUNT];
// The default asset of each type ("" for none).
extern const char *const g_defaultAssetName[ASSET_TYPE_COUNT];

struct ComWorld;  // core/com_dataloaders.h
struct clipMap_t;  // collision/cm_clipmap.h
struct MapEnts;    // collision/cm_clipmap.h
struct GfxWorld;

struct RawFile {
  const char *name;
  int len;
  const char *buffer;  // len bytes and a terminating zero
};
static_assert(sizeof(RawFile) == 12, "raw file record of zone files");

struct StringTable {
  const char *name;
  int columnCount;
  int rowCount;
  const char **values;  // cell (row, column) at column + columnCount * row; a cell may be NULL
};
static_assert(sizeof(StringTable) == 16, "string table record of zone files");

struct LocalizeEntry {
  const char *value;
  const char *name;
};
static_assert(sizeof(LocalizeEntry) == 8, "localize record of zone files");
static_assert(offsetof(LocalizeEntry, name) == 4, "a localize entry's name is its second word");

struct GameWorldMp {
  const char *name;
};
static_assert(sizeof(GameWorldMp) == 4, "multiplayer game world record of zone files");

union XAssetHeader {
  void *data;
  clipMap_t *clipMap;
  ComWorld *comWorld;
  GameWorldMp *gameWorldMp;
  MapEnts *mapEnts;
  GfxWorld *gfxWorld;
  LocalizeEntry *localize;
  RawFile *rawfile;
  StringTable *stringTable;
};
static_assert(sizeof(XAssetHeader) == 4, "asset headers are 32-bit pointers in zone files");

struct XAsset {
  XAssetType type;
  XAssetHeader header;
};
static_assert(sizeof(XAsset) == 8, "asset list entry of zone files");

// ---- Asset lookups by type and name (any thread) ----

// The asset of that type and name. Waits while zones load (the main thread finishes their post-load
// work itself); a missing localize entry or raw file is NULL, any other missing asset is a stub
// holding the type's default asset under the asked name (an ERR_DROP when that default is not
// loaded either). With fast files off nothing is registered, so every lookup misses.
XAssetHeader DB_FindXAssetHeader(XAssetType type, const char *name, int errorIfMissing, int waitMsec);
XAssetHeader DB_FindXAssetHeaderReal(XAssetType type, const char *name);
// True when no zone supplied the asset (absent, or only a stub).
arboolean DB_IsXAssetDefault(XAssetType type, const char *name);
void DB_EnumXAssets(XAssetType type, void (*callback)(XAssetHeader header, void *data), void *data,
                    arboolean includeOverride);
// Counts the current assets of a type and, when headers is set, stores at most maxCount of them.
int DB_GetAllXAssetOfType(XAssetType type, XAssetHeader *headers, int maxCount);
const char *DB_GetXAssetName(const XAsset *asset);
const char *DB_GetXAssetHeaderName(int type, XAssetHeader header);
int DB_GetXAssetTypeSize(int type);
// Copies the replacement model over the target model, keeping the target's name.
void DB_ReplaceModel(const char *target, const char *replacement);
// Registers an asset built in memory (not from a zone) as a copy of the default pool.
XAssetHeader DB_AddXAsset(XAssetType type, XAssetHeader header);

// Zone loading (database thread, while a zone's records are read): a pointer to a string pointer in
// the stream; the slot becomes the inner pointer's address and its text is returned (null for none).
const char *Load_XStringPtr(byte *slot);

// ---- Zones ----

// One zone to load: its name and the allocation and free flags of its memory.
struct XZoneInfo {
  const char *name;
  int allocFlags;
  int freeFlags;
};

enum {
  DB_ZONE_FLAGS_LOCALIZED_CODE = 0,
  DB_ZONE_FLAGS_CODE = 2,
  DB_ZONE_FLAGS_COMMON = 4,
  DB_ZONE_FLAGS_MAP = 8,
  DB_ZONE_FLAGS_MOD = 16,
};

// Main thread: unloads the zones whose group a request's free flags name, then queues the requests
// for the database thread (with sync set, waits until they are loaded).
void DB_LoadXAssets(XZoneInfo *zoneInfo, unsigned int zoneCount, int sync);
// Main thread: waits for pending zone loads and completes them.
void DB_SyncXAssets();
void DB_UpdateDebugZone();
// Non-zero when the zone file exists in the location (DB_ZONE_COMMON, DB_ZONE_MOD or
// DB_ZONE_USERMAP of the filesystem's zone paths).
int DB_FileExists(const char *zoneName, int location);
int DB_FileSize(const char *zoneName, int location);
// The referenced zones as space-separated sizes and names.
void DB_ReferencedFastFiles(char *checksums, char *names, int size);
// The game-relative path of a loaded zone's file; non-zero when one was written.
int DB_GetArPathForZone(const char *zoneName, int size, char *path);
// Whether a zone of that name is loaded (main thread, after synchronising).
arboolean DB_IsZoneLoaded(const char *zoneName);
// Caps the overlay zone's rank table (mp/ranktable.csv) to the ranks of the mod's icon table when
// sv_dezDeferRankTable is 1; after the map's zone was loaded.
void SV_DezDeferRankTable();
// Adds the commands dumprawfile and dumpstringtables (once).
void DEZ_RegisterAssetDumpCommands();
// A private hunk copy of a weapon that only a zone carries (sv_dezWeaponFF), or null.
struct WeaponDef;
WeaponDef *BG_TryLoadFFWeaponDef(const char *name);

// ---- Localized strings (main thread) ----

// The localized text of a reference, or null when it is not a known key.
const char *SEH_Wordix_GetString(const char *reference);
const char *SEH_SafeTranslateString(const char *reference);
const char *SEH_LocalizeTextMessage(const char *message, const char *messageType, int errorMode);
int SEH_PrintStrlen(const char *text);
int SEH_DecodeLetter(unsigned char firstChar, unsigned char secondChar, int *usedCount, int *isPunctuation);
int SEH_ReadCharFromString(const char **text, int *isPunctuation);
int SEH_VerifyLanguageSelection(int language);
void SEH_Init_Wordix();
void SEH_Shutdown_Wordix();

// ---- Asset pools as clients must size them ----

// Appends "%s=%d " (type name, pool size) for every asset type whose pool r_xassetnum raised; the
// empty text when none is.
void DB_BuildOverallocatedXAssetList(char *text, int size);
// Whether the asset database is set to discard the weapons of the map's BSP.
arboolean DB_DiscardBspWeapons();
