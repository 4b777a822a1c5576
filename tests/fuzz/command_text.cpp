// Command text from operators, remote consoles and configuration files: the command-line splitter,
// both tokenizers and the buffer's cutting into commands must take any bytes.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/arcommon_mem.h"
#include "core/cmd.h"
#include "core/common.h"

namespace {

int g_commandRuns;
void CountCommand() { g_commandRuns += Cmd_Argc(); }

bool Init() {
  Com_InitSmallZoneMemory();
  Cbuf_Init();
  Cmd_AddCommand("x", CountCommand);
  Cmd_AddCommand("wait", [] {});
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  std::string text(reinterpret_cast<const char *>(data), size);
  std::string zeroFree = text.c_str();  // the readers take zero-terminated text

  Cmd_TokenizeString(zeroFree.c_str());
  for (int i = 0; i <= Cmd_Argc(); ++i) (void)strlen(Cmd_Argv(i));
  Cmd_TokenizeStringIgnoreQuotes(zeroFree.c_str());
  char args[256];
  Cmd_Args(args, sizeof(args));
  Cmd_EndTokenizedString();
  Cmd_EndTokenizedString();

  SV_Cmd_TokenizeString(zeroFree.c_str());
  SV_Cmd_Argsv(0, args, sizeof(args));
  SV_Cmd_EndTokenizedString();

  // Only commands named "x" exist, so whatever the cutting produces runs nothing harmful.
  std::string prefixed = "x " + zeroFree + "\n";
  Cbuf_AddText(prefixed.c_str());
  Cbuf_Execute();

  std::string line = zeroFree;
  Com_ParseCommandLine(line.data());
  return 0;
}
