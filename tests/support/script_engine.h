// The engine as far as compiling scripts from a game folder needs it, after the zones and the
// cvar registry: commands, the language, the filesystem cvars with loose files (no fast files),
// and the hunk. Shared by the script library's fuzz targets and benchmarks.
#pragma once

#include "core/arcommon_mem.h"
#include "core/common.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable.h"
#include "script/scr_variable_local.h"
#include "script/scr_vm.h"

namespace zarvo_test {

inline void InitScriptFileEngine() {
  Com_InitLoaderServices({.useFastFiles = COM_FASTFILES_OFF, .hunk = true, .debugHunk = true});
}

// Empty string table, variable pool, class maps and interpreter, as at a process start.
inline void ResetScriptTables() {
  SL_Init();
  Scr_InitVariables();
  Scr_InitClassMap();
  SL_ResetCanonicalStrings();
  Scr_VM_Init();
}

}  // namespace zarvo_test
