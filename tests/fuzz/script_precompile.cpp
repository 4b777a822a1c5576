// Fuzzes the "#if isSyscallDefined" pass with any text: it rewrites directives in place, so the
// text keeps its length and its zero terminator, and an unknown test or a missing #endif ends in
// the catchable pre-compile error, never in a read or write past the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/cmd.h"
#include "fuzz_engine.h"
#include "script/scr_compiler.h"
#include "scrlib/scrlib.h"

namespace {

bool Init() {
  FuzzEngine_InitCore();
  Cmd_Init();
  Scr_InitFunctions();
  Scr_SetCompileErrorCatchable(true);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  std::vector<char> text(data, data + size);
  text.push_back(0);
  const size_t length = strlen(text.data());
  try {
    Scr_ScriptPreCompile(text.data(), "fuzz.gsc");
  } catch (const ScrCompileErrorJump &) {
    return 0;
  }
  if (strlen(text.data()) != length) std::abort();
  return 0;
}
