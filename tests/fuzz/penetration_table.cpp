// Fuzz target of the bullet penetration table's reader: the bytes as the info string after the
// file's identifier (cut to 1024 characters: every key lookup walks the whole text, and longer
// texts add only length), parsed into the row of one of the three penetration types (the first
// byte picks it) as a map start parses them. Every input either fills the row with finite depths
// or ends in the parse refusal naming its type.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "bg/bg.h"
#include "core/common.h"
#include "core/info.h"
#include "core/sys_platform.h"
#include "fuzz_engine.h"

namespace {

[[noreturn]] void Fail(const char *what) {
  fprintf(stderr, "penetration_table: %s\n", what);
  __builtin_trap();
}

// Every reading of the clock is a second later, so refusals never count as an error storm.
long long SteppingClock() {
  static long long usec;
  return usec += 1000000;
}

bool Start() {
  FuzzEngine_InitCore();
  Sys_SetClockSource(SteppingClock);
  return true;
}

const bool g_started = Start();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!g_started) Fail("start-up");
  if (size < 1) return 0;
  // The first byte picks the penetration type whose row the rest fills: one parse an input.
  static const char *const types[] = {"small", "medium", "large"};
  const char *type = types[data[0] % 3];
  static char text[1025];
  const size_t length = size - 1 < sizeof(text) - 1 ? size - 1 : sizeof(text) - 1;
  memcpy(text, data + 1, length);
  text[length] = '\0';
  if (!Info_Validate(text)) return 0;  // the loader refuses such a file before parsing
  float row[SURFACE_TYPE_COUNT] = {};
  try {
    BG_ParsePenetrationDepthTable(type, row, text);
  } catch (const ComErrorJump &) {
    const std::string expected = std::string("\x15" "Error parsing bullet penetration table [") + type + "].\n";
    if (expected != com_errorMessage) Fail("a refusal with another text");
    return 0;
  }
  for (float depth : row) {
    if (!std::isfinite(depth)) Fail("a depth that is no number");
  }
  return 0;
}
