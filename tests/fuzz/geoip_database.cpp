// Fuzzes the GeoIP database walk: the first four bytes of each input are the address, the rest the
// bytes of "GeoIP.dat" in a scratch home folder (rewritten in place for each input). Any file gives
// a country id of 0..255 without reading past its end, and the id names a country or "N/A".
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "admin/admin.h"
#include "core/common.h"
#include "core/cvar.h"
#include "fuzz_engine.h"

namespace {

constexpr size_t kAddressBytes = 4;
int g_databaseFile = -1;

void Setup() {
  FuzzEngine_InitCore();
  Com_InitLoaderServices({});
  FuzzEngine_DropConsoleText();
  const std::string root = FuzzEngine_ScratchDir("geoip");
  Cvar_Set("fs_basepath", root.c_str());
  Cvar_Set("fs_homepath", root.c_str());
  g_databaseFile = open((root + "/GeoIP.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (g_databaseFile < 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  if (size < kAddressBytes) return 0;
  uint32_t ipnum = 0;
  for (size_t i = 0; i < kAddressBytes; ++i) ipnum = ipnum << 8 | data[i];
  const size_t fileSize = size - kAddressBytes;
  if (ftruncate(g_databaseFile, static_cast<off_t>(fileSize)) != 0 ||
      (fileSize && pwrite(g_databaseFile, data + kAddressBytes, fileSize, 0) != static_cast<ssize_t>(fileSize))) {
    abort();
  }
  const int id = _GeoIP_seek_record(ipnum);
  if (id < 0 || id > 255) abort();
  if (strlen(_GeoIP_country_name(id)) == 0 || strlen(_GeoIP_country_code(id)) < 2) abort();
  return 0;
}
