// The engine as far as the server-core benchmarks need it: locks, the main thread's context, the
// memory zones, cvars and the server's own, the content switches and the script string table.
#pragma once

#include "core/arcommon_mem.h"
#include "core/cvar.h"
#include "core/sys_thread.h"
#include "script/scr_stringlist.h"
#include "server/server_local.h"
#include "server/sv_content.h"

namespace bench_engine {

inline void StartServerCore() {
  Sys_InitializeCriticalSections();
  Sys_InitThreadContext();
  Sys_InitMainThread();
  Com_InitSmallZoneMemory();
  Com_InitZoneMemory();
  Cvar_Init();
  SV_InitCvarsOnce();
  Zarvo_ContentSV_Init();
  SL_Init();
}

}  // namespace bench_engine
