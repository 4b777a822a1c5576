// Fuzzes the physics preset reader with any bytes as "physic/fuzz": a load either refuses the file
// with its message or makes a preset whose texts are terminated; the hunk is cleared after every
// input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "models/physics.h"
#include "models_fuzz.h"
#include "server/server.h"

namespace {

int g_file = -1;  // "physic/fuzz", kept open: each input is written over it

bool Init() {
  g_file = FuzzEngine_OpenInputFile(ModelsFuzz_Init("physpreset") + "physic/fuzz");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  FuzzEngine_RewriteInputFile(g_file, data, size);
  try {
    if (const PhysPreset *preset = PhysPresetLoadFile("fuzz", Hunk_AllocXModelPrecache)) {
      if (strlen(preset->sndAliasPrefix) > 8191) std::abort();
    }
  } catch (const ComErrorJump &) {
    std::abort();  // the reader refuses bad files softly
  }
  Hunk_Clear();
  return 0;
}
