// Archives from disk: an arbitrary file loaded as a .kxd archive (its directory into the hash
// table, the checksums), then every entry looked up, opened and read to the end, with and without
// an archive password. A damaged archive must be refused or read without touching bad memory.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/arcommon_mem.h"
#include "core/filesystem.h"

namespace {

std::string g_path;

bool Init() {
  Com_InitSmallZoneMemory();
  Com_InitZoneMemory();
  char tmpl[] = "/tmp/zarvo-fuzz-zip-XXXXXX";
  const char *dir = mkdtemp(tmpl);
  g_path = std::string(dir ? dir : "/tmp") + "/kx_fuzz.kxd";
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = Init();
  (void)initialized;
  FILE *f = fopen(g_path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);

  pack_t *pack = FS_LoadZipFile(g_path.c_str(), "kx_fuzz.kxd");
  if (!pack) return 0;
  if (pack->numFiles < 0 || (pack->hashSize & (pack->hashSize - 1)) != 0) __builtin_trap();
  // An odd-sized input also exercises the decryption of password-protected entries.
  if (size & 1) unzSetPassword(pack->reader, "fuzz");

  auto *search = static_cast<searchpath_t *>(S_Malloc(sizeof(searchpath_t)));
  search->pack = pack;
  fs_searchpaths = search;
  static char buffer[16384];
  for (int i = 0; i < pack->numFiles && i < 64; i++) {
    FileHandle h;
    int len = FS_FOpenFileRead(pack->entries[i].name, &h);
    if (!h) continue;
    if (len <= 0) __builtin_trap();
    // Entry sizes come from the archive: read in bounded steps, never trusting them.
    long total = 0;
    for (int step = 0; step < 64; step++) {
      int got = FS_Read(buffer, sizeof(buffer), h);
      if (got > static_cast<int>(sizeof(buffer))) __builtin_trap();
      if (got <= 0) break;
      total += got;
    }
    (void)total;
    FS_Seek(h, 1, FS_SEEK_SET);
    FS_FCloseFile(h);
  }
  FS_ShutdownSearchpath(search);
  FS_ShutdownKxdPureCheckReferences();
  fs_searchpaths = nullptr;
  return 0;
}
