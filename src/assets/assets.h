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
