// Fuzzes the checks a plugin file's bytes go through before anything is loaded: the i386 ELF
// shared-object check on the bytes as they are, and the 32-bit PE check with its import rewrite on
// the same bytes made to start with "MZ" (the list it returns is only counted, as the host does).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_engine.h"
#include "plugins/plugins.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = FuzzEngine_InitCore();
  (void)ready;
  if (size > (1u << 20)) return 0;
  std::vector<unsigned char> image(data, data + size);
  PHandler_VerifyElf(image.data(), static_cast<int>(image.size()));
  if (image.size() >= 2) {
    image[0] = 'M';
    image[1] = 'Z';
  }
  const char **names = PE32_GetStrTable(image.data(), static_cast<int>(image.size()), "/opt/zarvo/Zarvo-Morrow");
  int count = 0;
  while (names && names[count]) ++count;
  free(names);
  return count < 0;
}
