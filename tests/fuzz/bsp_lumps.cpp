// Fuzz target of the BSP container reader: arbitrary bytes written as a level file below a scratch
// base path, loaded, every lump asked for under several element sizes, and the world's primary
// lights built from it. Drop errors are expected; anything else is a fault.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "collision/cm_bsp.h"
#include "core/arcommon_mem.h"
#include "core/cmd.h"
#include "core/com_dataloaders.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"

namespace {

constexpr char kMap[] = "maps/mp/fuzz.d3dbsp";
std::string mapPath;

// Every reading of the clock is a second later, so drop errors never count as an error storm.
long long SteppingClock() {
  static long long usec;
  return usec += 1000000;
}

void WriteBytes(const std::string &path, const void *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

bool Init() {
  Sys_InitializeCriticalSections();
  Sys_InitThreadContext();
  Sys_InitMainThread();
  Sys_SetClockSource(SteppingClock);
  Com_InitSmallZoneMemory();
  Com_InitZoneMemory();
  Cvar_Init();
  Cmd_Init();
  SEH_InitLanguage();
  FS_InitCvars();
  Cvar_SetBool(Cvar_RegisterBool("useFastFiles", 1, CVAR_WRITEPROTECTED, "Enables loading data from fast files"), 1);
  Com_InitHunkMemory();  // the small hunk of zone-file servers is plenty

  char tmpl[] = "/tmp/zarvo-fuzz-bsp-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  std::string base = tmpl;
  for (const char *dir : {"/main", "/main/maps", "/main/maps/mp"}) {
    if (mkdir((base + dir).c_str(), 0700) != 0) abort();
  }
  // The base game folder needs one archive: an empty zip is its end record alone.
  static const char emptyZip[22] = {'P', 'K', 5, 6};
  WriteBytes(base + "/main/kx_00.kxd", emptyZip, sizeof(emptyZip));
  Cvar_Set("fs_basepath", base.c_str());
  Cvar_Set("fs_homepath", base.c_str());
  FS_Startup("main");
  mapPath = base + "/main/" + kMap;
  return true;
}

void CheckInImage(const void *p, uint32_t count, uint32_t elemSize) {
  if (!p) {
    if (count) __builtin_trap();
    return;
  }
  const byte *b = static_cast<const byte *>(p);
  if (b < comBspGlob.image || uint64_t(b - comBspGlob.image) + uint64_t{count} * elemSize > comBspGlob.fileSize) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = Init();
  (void)initialized;
  WriteBytes(mapPath, data, size);
  try {
    Com_LoadBsp(kMap);
  } catch (const ComErrorJump &) {
    if (comBspGlob.image) __builtin_trap();  // a refused file leaves no image
    return 0;
  }
  static const uint32_t elemSizes[] = {1, 4, 12, 96, 128};
  for (int lump = -1; lump <= 50; ++lump) {
    for (uint32_t elemSize : elemSizes) {
      try {
        uint32_t count = 0;
        const void *p = Com_GetBspLump(lump, elemSize, &count);
        CheckInImage(p, count, elemSize);
      } catch (const ComErrorJump &) {
      }
    }
  }
  try {
    int len = 0;
    const char *ents = Com_EntityString(&len);
    CheckInImage(ents, static_cast<uint32_t>(len), 1);
    Com_BspHasLump(LUMP_PRIMARY_LIGHTS);
  } catch (const ComErrorJump &) {
  }
  try {
    ComWorld *world = Com_LoadWorld_LoadObj("fuzz");
    for (uint32_t i = 0; i < world->primaryLightCount; ++i) {
      const char *name = world->primaryLights[i].defName;
      if (name && !Hunk_DataOnHunk(name)) __builtin_trap();
    }
  } catch (const ComErrorJump &) {
  }
  Com_ShutdownWorld();
  Hunk_Clear();
  Com_UnloadBsp();
  return 0;
}
