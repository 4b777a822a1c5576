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
#include "script/scr_compiler.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable.h"
#include "script/scr_variable_local.h"
#include "script/scr_vm.h"
#include "script/script.h"
#include "scrlib/scrlib.h"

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

// Compiles fuzz.gsc of the text in a game folder at root, with the stock builtins (and the
// natives that addNatives registers after them, when given) and errors that neither print nor end
// anything, as the script fuzz targets run it. The handle of the label; a failure aborts.
inline int LoadFuzzScript(const std::string &root, const char *text, const char *label,
                          void (*addNatives)() = nullptr) {
  StartScriptFolder(root, "fuzz", text);
  ResetScriptTables();
  Scr_SetFramesPerSecond(20);
  Scr_Settings(0, 0, 0);
  Scr_InitFunctions();
  if (addNatives) addNatives();
  Scr_InitSystem();
  Scr_BeginLoadScripts();
  if (!Scr_LoadScript("fuzz")) std::abort();
  const int handle = Scr_GetFunctionHandle("fuzz", label);
  Scr_EndLoadScripts();
  if (!handle) std::abort();
  return handle;
}

}  // namespace zarvo_test
