// Command lines of started programs carry names from outside (downloaded maps, demo and screenshot
// files): the splitter must stay inside its storage and word table for any text.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/sys_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  char storage[128];
  char *argv[8];
  int n = Sys_SplitCommandLine(text.c_str(), storage, sizeof(storage), argv, 8);
  if (n > 8) __builtin_trap();
  for (int i = 0; i < n; ++i) {
    if (argv[i] < storage || argv[i] >= storage + sizeof(storage)) __builtin_trap();
    if (strlen(argv[i]) >= sizeof(storage)) __builtin_trap();
  }
  return 0;
}
