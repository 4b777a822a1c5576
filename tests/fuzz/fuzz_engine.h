// Set-up shared by the fuzz targets: the engine's locks and the calling thread noted as the main
// thread, as the program has them before it reads any outside input.
#pragma once

#include "core/arcommon_mem.h"
#include "core/cvar.h"
#include "core/sys_thread.h"

inline bool FuzzEngine_InitThreads() {
  Sys_InitializeCriticalSections();
  Sys_InitThreadContext();
  Sys_InitMainThread();
  return true;
}

// Threads, both zones and the cvar registry: what every reader above the string library needs.
inline bool FuzzEngine_InitCore() {
  FuzzEngine_InitThreads();
  Com_InitSmallZoneMemory();
  Com_InitZoneMemory();
  Cvar_Init();
  return true;
}
