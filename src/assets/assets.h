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
