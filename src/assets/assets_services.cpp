// Entry points of the asset database that start-up, restart and quit call. Zone loading is not
// built yet: no database thread is started and no zone is loaded, so there is nothing to release.
#include "assets/assets.h"

#include "core/common.h"

namespace {
arboolean db_initializing;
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
