// Set-up shared by the fuzz targets: the engine's locks and the calling thread noted as the main
// thread, as the program has them before it reads any outside input.
#pragma once

#include "core/sys_thread.h"

inline bool FuzzEngine_InitThreads() {
  Sys_InitializeCriticalSections();
  Sys_InitThreadContext();
  Sys_InitMainThread();
  return true;
}
