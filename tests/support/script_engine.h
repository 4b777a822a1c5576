// The engine as far as compiling scripts from a game folder needs it, after the zones and the
// cvar registry: commands, the language, the filesystem cvars with loose files (no fast files),
// and the hunk. Shared by the script library's fuzz targets and benchmarks.
#pragma once

#include "core/arcommon_mem.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/filesystem.h"

namespace zarvo_test {

inline void InitScriptFileEngine() {
  Cmd_Init();
  SEH_InitLanguage();
  FS_InitCvars();
  Cvar_SetBool(Cvar_RegisterBool("useFastFiles", 0, CVAR_WRITEPROTECTED, "Enables loading data from fast files"), 0);
  Com_InitHunkMemory();
  Hunk_InitDebugMemory();
}

}  // namespace zarvo_test
