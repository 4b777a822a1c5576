// Set-up shared by the collision fuzz targets and benchmark: the engine core with a scratch game folder for map
// files (removed when the target ends), the hunk, the console's output kept off standard output
// (libFuzzer reports on standard error), and zone files off so maps load from their files.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/cmd.h"
#include "core/com_dataloaders.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_platform.h"
#include "../fuzz/fuzz_engine.h"

namespace cm_fuzz {

inline std::string &ScratchBase() {
  static std::string base;
  return base;
}

// Every reading of the clock is a second later, so drops never count as an error storm.
inline long long SteppingClock() {
  static long long usec;
  return usec += 1000000;
}

inline void WriteBytes(const std::string &path, const void *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

inline void RemoveScratch() {
  std::error_code ec;
  std::filesystem::remove_all(ScratchBase(), ec);
}

// Standard output to /dev/null (quiet) or back to the descriptor saved before (loud).
inline void QuietStdout(bool quiet) {
  static int saved = -1;
  fflush(stdout);
  if (quiet) {
    if (saved < 0) saved = dup(STDOUT_FILENO);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull < 0 || dup2(devnull, STDOUT_FILENO) < 0) abort();
    close(devnull);
  } else if (saved >= 0) {
    dup2(saved, STDOUT_FILENO);
  }
}

// The engine as a map spawn needs it, with the console quiet; returns the OS path of maps/mp below
// the game folder.
inline std::string InitCollisionEngine() {
  FuzzEngine_InitCore();
  Sys_SetClockSource(SteppingClock);
  QuietStdout(true);
  Cmd_Init();
  SEH_InitLanguage();
  FS_InitCvars();
  com_useFastFiles = Cvar_RegisterBool("useFastFiles", 1, CVAR_WRITEPROTECTED, "Enables loading data from fast files");
  Cvar_SetBool(com_useFastFiles, 1);
  Com_InitHunkMemory();  // the small hunk of zone-file servers is plenty
  Cvar_SetBool(com_useFastFiles, 0);

  char tmpl[] = "/tmp/zarvo-fuzz-cm-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  ScratchBase() = tmpl;
  atexit(RemoveScratch);
  std::filesystem::create_directories(ScratchBase() + "/main/maps/mp");
  // The base game folder needs one archive: an empty zip is its end record alone.
  static const char emptyZip[22] = {'P', 'K', 5, 6};
  WriteBytes(ScratchBase() + "/main/kx_00.kxd", emptyZip, sizeof(emptyZip));
  Cvar_Set("fs_basepath", ScratchBase().c_str());
  Cvar_Set("fs_homepath", ScratchBase().c_str());
  FS_Startup("main");
  return ScratchBase() + "/main/maps/mp/";
}

}  // namespace cm_fuzz
