// main: turns the argument vector into the single command-line text the server parses, then
// hands over to WinMain's checks and Sys_Main. Never returns after a successful start.
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/common_private.h"
#include "script/scr_memorytree.h"

// The linker's bounds of the zero-initialised static data.
extern "C" char __bss_start[];
extern "C" char _end[];

namespace {

constexpr uintptr_t HUGE_PAGE_BYTES = 2u << 20;

// The server's records (client slots, snapshot pools, the archive's rings: some 200 MB) are static
// arrays that every frame touches at hundreds of scattered places, one small page each: with small
// pages most of those touches miss the address cache. Asked before the first touch, the kernel backs
// the whole 2 MiB stretches of them with large pages as they are first written; a kernel without
// them just says no.
__attribute__((constructor(101))) void Sys_UseLargePagesForStaticRecords() {
  const uintptr_t start = (reinterpret_cast<uintptr_t>(__bss_start) + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(_end) & ~(HUGE_PAGE_BYTES - 1);
  if (end > start) madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
}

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
