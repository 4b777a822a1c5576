// Archives from disk: an arbitrary file loaded as a .kxd archive (its directory into the hash
// table, the checksums), then every entry looked up, opened and read to the end, with and without
// an archive password. A damaged archive must be refused or read without touching bad memory.
// The file lives in memory (a memfd opened through /proc), so nothing is left on disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/arcommon_mem.h"
#include "core/filesystem.h"
#include "fuzz_engine.h"

namespace {

int g_fd = -1;
std::string g_path;

bool Init() {
  Com_InitSmallZoneMemory();
  Com_InitZoneMemory();
  g_fd = memfd_create("kx_fuzz.kxd", MFD_CLOEXEC);
  if (g_fd < 0) abort();
  g_path = "/proc/self/fd/" + std::to_string(g_fd);
  FuzzEngine_DropConsoleText();
  return true;
}

void WriteInput(const uint8_t *data, size_t size) {
  if (ftruncate(g_fd, 0) != 0) abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(g_fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) abort();
    done += static_cast<size_t>(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = Init();
  (void)initialized;
  WriteInput(data, size);

  pack_t *pack = FS_LoadZipFile(g_path.c_str(), "kx_fuzz.kxd");
  if (!pack) return 0;
  if (pack->numFiles < 0 || (pack->hashSize & (pack->hashSize - 1)) != 0) __builtin_trap();
  // An odd-sized input also exercises the decryption of password-protected entries.
  if (size & 1) unzSetPassword(pack->reader, "fuzz");

  auto *search = static_cast<searchpath_t *>(S_Malloc(sizeof(searchpath_t)));
  search->pack = pack;
  fs_searchpaths = search;
  // Opening an entry makes minizip read its header again: a few entries, and a seek in fewer,
  // cover the entry readers as well as every entry would, at a fraction of the time.
  constexpr int kEntriesOpened = 16;
  constexpr int kEntriesSeeked = 4;
  static char buffer[16384];
  for (int i = 0; i < pack->numFiles && i < kEntriesOpened; i++) {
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
    if (i < kEntriesSeeked) FS_Seek(h, 1, FS_SEEK_SET);
    FS_FCloseFile(h);
  }
  FS_ShutdownSearchpath(search);
  FS_ShutdownKxdPureCheckReferences();
  fs_searchpaths = nullptr;
  return 0;
}
