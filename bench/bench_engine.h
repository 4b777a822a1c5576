// The engine as far as the server-core benchmarks need it: locks, the main thread's context, the
// memory zones, cvars and the server's own, the content switches and the script string table.
#pragma once

#include "core/arcommon_mem.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/sys_thread.h"
#include "script/scr_stringlist.h"
#include "server/server_local.h"
#include "server/sv_content.h"

namespace bench_engine {

inline void StartServerCore() {
  Com_InitLoaderServices({.upTo = COM_LOADER_CVARS});
  SV_InitCvarsOnce();
  Zarvo_ContentSV_Init();
  SL_Init();
}

}  // namespace bench_engine
