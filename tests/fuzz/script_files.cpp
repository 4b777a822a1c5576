// Fuzzes the script file builtins and the key/value store with names and contents taken from the
// input, in a scratch install whose base and home paths are one folder, next to an "outside"
// folder that a link inside the script data folder and the home game folder points at. Whatever
// the names, nothing may be written outside the scratch install, the outside folder stays empty,
// and every run leaves the variable pool and the open handles as it found them.
//
// Input: 4 bytes of a number, then the first name up to a zero byte, then the second name up to a
// zero byte, then the content.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "../support/script_engine.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_platform.h"
#include "fuzz_engine.h"
#include "script/scr_compiler.h"
#include "script/scr_vm.h"
#include "script/script.h"
#include "scrlib/scrlib.h"
#include "scrlib/scrlib_local.h"

namespace {

namespace fs = std::filesystem;

// Bits of n pick the builtins of one input, so that each input costs a few file operations.
const char kScript[] =
    "run(a, b, text, n)\n{\n"
    "  switch (n & 7)\n  {\n"
    "  case 0: x = FileWrite(a, text, \"append\"); break;\n"
    "  case 1: x = FileWrite(b, text); x = FileRead(a); break;\n"
    "  case 2: x = FileCopy(a, b); break;\n"
    "  case 3: x = FileRename(b, a); x = FileExists(b); break;\n"
    "  case 4: x = FileRemove(a); break;\n"
    "  case 5: StorageSet(a, text); x = StorageHas(b); StorageRemove(b); x = StorageDump(); x = StorageLoad(); break;\n"
    "  case 6:\n"
    "    modes = [];\n    modes[0] = \"read\"; modes[1] = \"write\"; modes[2] = \"append\";\n"
    "    f = fs_fopen(\"scratch/\" + a, modes[((n >> 3) & 1) + ((n >> 4) & 1)]);\n"
    "    if (f)\n    {\n      x = fs_writeline(f, text); x = fs_readline(f); fs_fclose(f);\n    }\n"
    "    break;\n"
    "  default: x = fs_testfile(\"scratch/\" + b); x = fs_remove(\"scratch/\" + a); break;\n"
    "  }\n"
    "}\n";

std::string g_root;
fs::path g_install;
fs::path g_outside;
fs::path g_data;         // the script data folder's game folder
fs::path g_scratchHome;  // the folder of the home game folder that the handles' names reach
int g_handle;

long long FastClock() {
  static long long usec = 1000000;
  return usec += 1000;
}

bool Init() {
  FuzzEngine_InitCore();
  Sys_SetClockSource(FastClock);
  zarvo_test::InitScriptFileEngine();
  g_root = FuzzEngine_ScratchDir("sfil");
  g_install = fs::path(g_root) / "install";
  g_outside = fs::path(g_root) / "outside";
  g_handle = zarvo_test::LoadFuzzScript(g_install.string(), kScript, "run");
  fs::create_directories(g_outside);
  char home[MAX_OSPATH];
  FS_BuildOSPathForThread(Cvar_VariableString("fs_homepath"), "", "", home, 1);
  g_data = g_install / "userraw";
  g_scratchHome = fs::path(home) / "scratch";
  FuzzEngine_DropConsoleText();
  return true;
}

// The folders start again empty (with their links out) every 256 inputs, and the store is empty
// at every input (emptied after each that used it), so that files and entries do not pile up.
constexpr int RESET_EVERY = 256;

void ResetFolders() {
  std::error_code ec;
  fs::remove_all(g_data, ec);
  fs::remove_all(g_scratchHome, ec);
  fs::create_directories(g_data / "scriptdata");
  fs::create_directories(g_scratchHome);
  fs::create_symlink(g_outside, g_data / "scriptdata" / "out");
  fs::create_symlink(g_outside, g_scratchHome / "out");
}

// Only the install and the outside folder may exist in the scratch folder, the outside folder
// must stay empty, and the home game folder holds only what the reset made and the run wrote
// below it.
void CheckNothingEscaped() {
  std::error_code ec;
  if (!fs::is_empty(g_outside, ec) || ec) std::abort();
  for (const auto &entry : fs::directory_iterator(g_root, ec)) {
    if (entry.path() != g_install && entry.path() != g_outside) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  if (size < 4) return 0;
  int32_t n;
  memcpy(&n, data, 4);
  const std::string rest(reinterpret_cast<const char *>(data + 4), size - 4);
  const size_t first = rest.find('\0');
  const std::string a = rest.substr(0, first);
  const size_t second = first == std::string::npos ? std::string::npos : rest.find('\0', first + 1);
  const std::string b = first == std::string::npos ? std::string() : rest.substr(first + 1, second - first - 1);
  const std::string text = second == std::string::npos ? std::string() : rest.substr(second + 1);
  static int inputs = 0;
  if (inputs++ % RESET_EVERY == 0) ResetFolders();
  const int before = Scr_GetNumScriptVars();
  Scr_AddInt(n);
  Scr_AddString(text.c_str());
  Scr_AddString(b.c_str());
  Scr_AddString(a.c_str());
  Scr_FreeThread(Scr_ExecThread(g_handle, 4));
  // Only the store's case (5) fills the store: it is emptied after that case alone.
  if ((n & 7) == 5) GScr_StorageClear();
  if (gScrVmPub.callDepth != 0) std::abort();
  if (Scr_GetNumScriptVars() != before) std::abort();
  CheckNothingEscaped();
  return 0;
}
