// Set-up shared by the fuzz targets: the engine's locks and the calling thread noted as the main
// thread, as the program has them before it reads any outside input.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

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

// The engine's console writes to standard output; a target that calls this drops it (libFuzzer
// reports on standard error), unless ZARVO_FUZZ_VERBOSE is set.
inline void FuzzEngine_QuietConsole() {
  if (getenv("ZARVO_FUZZ_VERBOSE")) return;
  const int devnull = open("/dev/null", O_WRONLY);
  if (devnull >= 0) dup2(devnull, STDOUT_FILENO);
}
