// Printed text reaches the consoles from anywhere, client names and chat included: the
// standard-output conversion and the log pane must take any bytes without overrunning.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/sys_con_local.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  const char *zeroTerminated = text.c_str();  // printing takes zero-terminated text

  static char out[CON_STDIO_OUT_SIZE];
  for (int ansi = 0; ansi < 2; ++ansi) {
    int n = CON_StdioFormat(zeroTerminated, ansi, out, sizeof(out));
    if (n < 0 || n >= CON_STDIO_OUT_SIZE || out[n] != '\0') __builtin_trap();
  }

  static conLogPane_t pane;
  if (size && data[0] == 'R') CON_PaneClear(&pane);
  CON_PaneAppend(&pane, zeroTerminated);
  if (pane.length < 0 || pane.length >= CON_PANE_CAPACITY || pane.text[pane.length] != '\0') __builtin_trap();
  return 0;
}
