// Set-up shared by the fuzz targets of the raw model files and their physics data: the engine with
// script strings and the hunk (zone files off), a scratch game folder as the search path, and the
// cvar "dedicated" registered at 0 so that render surfaces are read too; the clock steps a second
// per reading.
#pragma once

#include <filesystem>
#include <string>

#include "core/arcommon_mem.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_platform.h"
#include "fuzz_engine.h"

// Every reading of the clock is a second later, so the drop errors of bad inputs never count as an
// error storm.
inline long long ModelsFuzz_SteppingClock() {
  static long long usec;
  return usec += 1000000;
}

inline std::string ModelsFuzz_Init(const char *name) {
  FuzzEngine_InitCore();
  Sys_SetClockSource(ModelsFuzz_SteppingClock);
  Com_InitLoaderServices({.upTo = COM_LOADER_STRINGS, .useFastFiles = COM_FASTFILES_OFF, .hunk = true});
  const std::string root = FuzzEngine_ScratchDir(name);
  // The input files lie in the first folder of the search path, so that a load finds them at its
  // first look.
  for (const char *dir : {"xmodel", "xmodelparts", "xmodelsurfs", "physic", "phys_collmaps"}) {
    std::filesystem::create_directories(root + "/userraw/" + dir);
  }
  std::filesystem::create_directories(root + "/main");
  static const char emptyZip[22] = {'P', 'K', 5, 6};
  FuzzEngine_WriteFile(root + "/main/kx_00.kxd", emptyZip, sizeof(emptyZip));
  Cvar_Set("fs_basepath", root.c_str());
  Cvar_Set("fs_homepath", root.c_str());
  FS_Startup("main");
  if (!com_dedicated) {
    static const char *const kinds[] = {"listen server", "dedicated LAN server", "dedicated internet server", nullptr};
    com_dedicated = Cvar_RegisterEnum("dedicated", kinds, 0, 0, "dedicated server kind");
  }
  Cvar_SetInt(com_dedicated, 0);
  FuzzEngine_DropConsoleText();
  return root + "/userraw/";
}
