// Fuzz target of a master server's response stream to a heartbeat: arbitrary bytes as the whole
// stream, read over either address family, with the result record's texts checked to stay
// terminated inside their buffers and the broadcast text free of quotes and control bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_engine.h"
#include "server/sv_master.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool Terminated(const char *text, size_t size) { return std::memchr(text, 0, size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = FuzzEngine_InitThreads();
  (void)initialized;
  // An exact-size copy: reads past the stream are caught by the sanitizer.
  std::vector<uint8_t> stream(data, data + size);
  MasterResult r;
  SV_MasterResult_Init(&r, "challenge", "", 0);
  SV_HeartBeatMessageLoop(stream.data(), static_cast<int>(stream.size()), "master", "source", size & 1, 28963,
                          1000000, &r);
  Check(Terminated(r.challenge4, sizeof(r.challenge4)) && Terminated(r.challenge6, sizeof(r.challenge6)));
  Check(Terminated(r.restart, sizeof(r.restart)) && Terminated(r.log, sizeof(r.log)));
  Check(Terminated(r.broadcast, sizeof(r.broadcast)));
  for (const char *p = r.broadcast; *p; ++p) Check(*p != '"' && static_cast<unsigned char>(*p) >= 0x20);
  return 0;
}
