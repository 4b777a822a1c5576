// The asset database (zone files loaded on the database thread) and localized strings.
// DB_* functions take lock 10; start-up calls come from the main thread.
#pragma once

#include "core/q_shared.h"

void Win_InitLocalization();
void SEH_UpdateLanguageInfo();
void DB_SetInitializing(arboolean initializing);
void DB_InitThread();
void R_Init();
void DB_ReleaseXAssets();
void DB_ShutdownXAssets();
void DB_ShutdownXAssetPools();

// ---- Asset lookups by type and name ----

// Asset types the engine core looks up (the database numbers 33 types).
enum XAssetType {
  ASSET_TYPE_COMWORLD = 12,
  ASSET_TYPE_RAWFILE = 31,
  ASSET_TYPE_STRINGTABLE = 32,
  ASSET_TYPE_COUNT = 33,
};

struct ComWorld;  // core/com_dataloaders.h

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

union XAssetHeader {
  void *data;
  ComWorld *comWorld;
  RawFile *rawfile;
  StringTable *stringTable;
};

// The asset of that type and name. A missing raw file is NULL; other types give their default
// asset once the database has them (NULL until then: callers treat NULL as not found).
XAssetHeader DB_FindXAssetHeaderReal(XAssetType type, const char *name);

// ---- Zones of a map ----

// One zone to load: its name and the allocation and free flags of its memory.
struct XZoneInfo {
  const char *name;
  int allocFlags;
  int freeFlags;
};

// Queues zones for loading on the database thread.
void DB_LoadXAssets(XZoneInfo *zoneInfo, unsigned int zoneCount, int sync);
// Waits for pending zone loads and completes them.
void DB_SyncXAssets();
void DB_UpdateDebugZone();
// Non-zero when the zone file exists in the location (DB_ZONE_COMMON, DB_ZONE_MOD or
// DB_ZONE_USERMAP of the filesystem's zone paths).
int DB_FileExists(const char *zoneName, int location);
// The referenced zones as space-separated checksums and names.
void DB_ReferencedFastFiles(char *checksums, char *names, int size);
// The game-relative path of a zone's file.
void DB_GetArPathForZone(const char *zoneName, int size, char *path);
// The localized text of a reference, or null when it is not a known key.
const char *SEH_Wordix_GetString(const char *reference);
// Prepares the deferred rank table of the new map.
void SV_DezDeferRankTable();

// ---- Asset pools as clients must size them ----

// Appends "%s=%d " (type name, pool size) for every asset type whose pool is not the default size;
// the empty text when none is.
void DB_BuildOverallocatedXAssetList(char *text, int size);
// Whether the asset database is set to discard the weapons of the map's BSP.
arboolean DB_DiscardBspWeapons();
