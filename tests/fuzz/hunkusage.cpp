// Fuzz target of the reader of hunkusage.dat: arbitrary text, looked up for a fixed map path and
// for a path taken from the input itself.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_engine.h"
#include "core/ar_parse.h"
#include "server/server_local.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = FuzzEngine_InitThreads();
  (void)initialized;
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  Com_ResetParseSessions();
  int usage = -7;
  SV_ParseExpectedHunkUsage(text.data(), "maps/mp/mp_fixture.d3dbsp", &usage);
  // The first line of the input names a path to look for as well.
  std::string first(text.data(), strcspn(text.data(), "\n"));
  if (first.size() > 255) first.resize(255);
  SV_ParseExpectedHunkUsage(text.data(), first.c_str(), &usage);
  return 0;
}
