// main: turns the argument vector into the single command-line text the server parses, then
// hands over to WinMain's checks and Sys_Main. Never returns after a successful start.
#include <cstring>
#include <string>

#include "core/common_private.h"
#include "script/scr_memorytree.h"

namespace {

// Arguments holding blanks came from one quoted word of the shell; quote them again so the
// command-line splitter sees one word.
std::string JoinArguments(int argc, char **argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (!text.empty()) text += ' ';
    const char *arg = argv[i];
    bool needsQuotes = (*arg == '\0' || strpbrk(arg, " \t") != nullptr) && *arg != '+';
    if (needsQuotes && !strchr(arg, '"')) {
      text += '"';
      text += arg;
      text += '"';
    } else {
      text += arg;
    }
  }
  return text;
}

}  // namespace

int main(int argc, char **argv) {
  MT_RegisterProcessBarrier();  // before the signal thread starts: see its header
  Sys_InstallSignalHandlers();
  Sys_SetArgv(argc, argv);
  std::string commandLine = JoinArguments(argc, argv);
  return WinMain(nullptr, nullptr, commandLine.data(), 0);
}
