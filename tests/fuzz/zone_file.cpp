// Fuzz target of the zone loader: arbitrary bytes read as a whole zone file (from a memory file)
// through the stream loader and the record walk. Each input is either loaded or refused; either
// way, after unloading, no asset entry, script string or zone memory may stay behind.
#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "assets/db_local.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/filesystem.h"
#include "core/physicalmemory.h"
#include "fuzz_engine.h"
#include "script/scr_stringlist.h"

namespace {

int zoneFd = -1;
unsigned int lowStart;
// The read ring of the loader, shared by every input as the database thread shares one per batch.
byte *ring;

// Every registered raw file ends in the zero byte its length promises.
void CheckRawFile(XAssetHeader header, void *) {
  const RawFile *raw = header.rawfile;
  if (raw->buffer && raw->len >= 0 && raw->buffer[raw->len] != '\0') __builtin_trap();
}

bool Init() {
  Com_InitLoaderServices({.upTo = COM_LOADER_ASSETS, .useFastFiles = COM_FASTFILES_ON});
  zoneFd = memfd_create("zone", 0);
  if (zoneFd < 0) abort();
  ring = static_cast<byte *>(Z_Malloc(DB_READ_RING));
  lowStart = g_mem.prim[PMEM_STACK_LOW].pos;
  FuzzEngine_DropConsoleText();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = Init();
  (void)initialized;
  // Sized to the input at once: emptying the file first would free and fault in its pages anew.
  if (ftruncate(zoneFd, static_cast<off_t>(size)) != 0) abort();
  if (size && pwrite(zoneFd, data, size, 0) != static_cast<ssize_t>(size)) abort();
  const bool loaded = DB_LoadZoneFromFile("fuzz_mp", DB_ZONE_FLAGS_MAP, zoneFd, "fuzz_mp.ff", 0, ring);
  if (loaded) {
    // Every registered record is readable where its layout says: count what the zone brought.
    int counts[ASSET_TYPE_COUNT] = {};
    DB_CountXAssets(counts, ASSET_TYPE_COUNT, true);
    if (counts[ASSET_TYPE_RAWFILE]) DB_EnumXAssets(ASSET_TYPE_RAWFILE, CheckRawFile, nullptr, qfalse);
  }
  DB_UnloadAllZones();
  if (XAssetEntryHighCount != 0 || g_zoneCount != 0) __builtin_trap();
  if (g_mem.prim[PMEM_STACK_LOW].pos != lowStart) __builtin_trap();
  return 0;
}
