// The engine as far as compiling scripts from a game folder needs it, after the zones and the
// cvar registry: commands, the language, the filesystem cvars with loose files (no fast files),
// and the hunk. Shared by the script library's fuzz targets and benchmarks.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

// A game folder at root whose base folder holds one script, <name>.gsc with the text, and an
// empty archive, started as the filesystem's search path.
inline void StartScriptFolder(const std::string &root, const char *name, const char *text) {
  std::filesystem::create_directories(root + "/main");
  static const char emptyZip[22] = {'P', 'K', 5, 6};
  FILE *zip = fopen((root + "/main/kx_00.kxd").c_str(), "wb");
  FILE *src = fopen((root + "/main/" + name + ".gsc").c_str(), "wb");
  if (!zip || !src) std::abort();
  fwrite(emptyZip, 1, sizeof(emptyZip), zip);
  fputs(text, src);
  fclose(zip);
  fclose(src);
  Cvar_Set("fs_basepath", root.c_str());
  Cvar_Set("fs_homepath", root.c_str());
  FS_Startup("main");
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
