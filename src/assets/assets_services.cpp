// Entry points of the asset database while zone loading is not built: no database thread is
// started and no zone is ever loaded, so there is nothing to wait for or release. A map's zone is
// looked for on disk only; without zone files in use a map needs none (its BSP file serves).
#include "assets/assets.h"

#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"

namespace {
arboolean db_initializing;
constexpr int DB_OSPATH_CHARS = 256;
}

void Win_InitLocalization() {}
void SEH_UpdateLanguageInfo() {}
void DB_SetInitializing(arboolean initializing) { db_initializing = initializing; }
void DB_InitThread() {}

void R_Init() {
  Com_Printf(CON_CHANNEL_SYSTEM, "Zone files are not supported yet: no start-up zones loaded\n");
}

void DB_ReleaseXAssets() {}
void DB_ShutdownXAssets() {}
void DB_ShutdownXAssetPools() {}

void DB_LoadXAssets(XZoneInfo *zoneInfo, unsigned int zoneCount, int) {
  for (unsigned int i = 0; i < zoneCount; ++i) {
    Com_Printf(CON_CHANNEL_SYSTEM, "Zone files are not supported yet: zone %s not loaded\n", zoneInfo[i].name);
  }
}

void DB_SyncXAssets() {}
void DB_UpdateDebugZone() {}

int DB_FileExists(const char *zoneName, int location) {
  // The database is not in use: the map's data is its BSP file, which the caller checks itself.
  if (!com_useFastFiles || !com_useFastFiles->current.enabled) return 1;
  char path[DB_OSPATH_CHARS];
  return DB_BuildOSPath(zoneName, location, sizeof(path), path) != nullptr;
}

void DB_ReferencedFastFiles(char *checksums, char *names, int size) {
  if (size <= 0) return;
  checksums[0] = '\0';
  names[0] = '\0';
}

void DB_GetArPathForZone(const char *zoneName, int size, char *path) {
  DB_BuildArPath(zoneName, DB_ZONE_COMMON, size, path);
}

const char *SEH_Wordix_GetString(const char *) { return nullptr; }
void SV_DezDeferRankTable() {}
