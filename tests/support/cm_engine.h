// Set-up shared by the collision fuzz targets and benchmark: the engine core with the hunk, the
// console's output kept off standard output (libFuzzer reports on standard error), zone files off
// so maps load from their map files, and map files handed to the BSP container from memory (as
// Com_LoadBsp leaves a file it read), so nothing is written to disk.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bspwriter.h"
#include "collision/cm_bsp.h"
#include "collision/collision.h"
#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/com_dataloaders.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/sys_platform.h"
#include "../fuzz/fuzz_engine.h"

namespace cm_fuzz {

// Every reading of the clock is a second later, so drops never count as an error storm.
inline long long SteppingClock() {
  static long long usec;
  return usec += 1000000;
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

// The engine as a map spawn needs it, with the console quiet.
inline void InitCollisionEngine() {
  FuzzEngine_InitCore();
  Sys_SetClockSource(SteppingClock);
  QuietStdout(true);
  // The small hunk of zone-file servers is plenty; the maps load from their files.
  Com_InitLoaderServices({.useFastFiles = COM_FASTFILES_ON, .hunk = true});
  Cvar_SetBool(com_useFastFiles, 0);
}

// The bytes as the container's image under the name; false (and no image) for a header the
// container refuses. An image held before is released.
inline bool HoldMapImage(const void *data, size_t size, const char *name) {
  Com_UnloadBsp();
  byte *image = static_cast<byte *>(Z_TryMallocGarbage(static_cast<int>(size)));
  if (!image) return false;
  if (size) memcpy(image, data, size);
  comBspGlob.image = image;
  comBspGlob.fileSize = static_cast<uint32_t>(size);
  Ar_strncpyz(comBspGlob.name, name, sizeof(comBspGlob.name));
  if (!Com_BspError()) return true;
  Com_UnloadBsp();
  return false;
}

// Builds the map with the map writer and loads its clip map as a spawn does; a map the writer or
// the container refuses ends the program with the reason.
inline void LoadBuiltMap(const bspwriter::Map &map, const char *name) {
  std::string error;
  const std::string bytes = bspwriter::Build(map, &error);
  if (!HoldMapImage(bytes.data(), bytes.size(), name)) {
    fprintf(stderr, "cannot build the map: %s\n", error.c_str());
    exit(1);
  }
  int checksum;
  CM_LoadMap(name, &checksum);
  Com_UnloadBsp();
}

}  // namespace cm_fuzz
