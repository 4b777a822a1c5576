// Fuzzes the builtins that parse or build strings (number parsing, Base64, token splitting,
// wrapping, formatting, placeholders, 64-bit integer text) with arguments taken from the input:
// a compiled script hands them to each builtin in turn. Any argument must end in a result or a
// script error, never a crash, and every run leaves the variable pool as empty as it found it.
//
// Input: 4 bytes of a number, then the first text up to a zero byte, then the second text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "admin/sec_crypto.h"
#include "core/arcommon_mem.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "../support/script_engine.h"
#include "core/sys_platform.h"
#include "fuzz_engine.h"
#include "script/scr_compiler.h"
#include "script/scr_vm.h"
#include "script/script.h"
#include "scrlib/scrlib.h"
#include "scrlib/scrlib_local.h"

namespace {

const char kScript[] =
    "run(s, t, n)\n{\n"
    "  x = float(s); x = int(s); x = base64decode(s); x = base64encode(s); x = sha256(s);\n"
    "  x = strtok(s, t); x = strSplit(s, t); x = StrReplace(s, t, \"&&1\");\n"
    "  x = strtokbylen(s, n); x = strtokbypixlen(s, n); x = strpixlen(s);\n"
    "  x = strFormat(s, n, t, 0.5, (1, 2, 3)); x = placeholders(s, t, n);\n"
    "  x = Int64OP(s, t, n); x = Int64IsInt(s); x = Int64ToInt(t);\n"
    "  x = getsubstr(s, n, n + 3); x = SubStr(s, n, n); x = strPadLeft(s, n % 9000, t);\n"
    "  x = strcolorstrip(s); x = strctrlstrip(s); x = toupper(s); x = tolower(s); x = StrTrim(s);\n"
    "  x = indexOf(s, t, n); x = strRepeat(t, n % 9000); x = timetostring(n, n & 1, t);\n"
    "}\n";

std::string g_root;
int g_handle;

long long FastClock() {
  static long long usec = 1000000;
  return usec += 1000;
}

bool Init() {
  FuzzEngine_InitCore();
  Sys_SetClockSource(FastClock);
  zarvo_test::InitScriptFileEngine();
  if (!Sec_Initialized()) Sec_Init();
  g_root = FuzzEngine_ScratchDir("strb");
  g_handle = zarvo_test::LoadFuzzScript(g_root, kScript, "run", [] { Scr_AddFunction("placeholders", GScr_StrReplace, 0); });
  // The file was compiled; the scratch folder is not needed any more.
  fuzz_engine_detail::RemoveScratchDir();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  if (size < 4) return 0;
  int32_t n;
  memcpy(&n, data, 4);
  const std::string rest(reinterpret_cast<const char *>(data + 4), size - 4);
  const size_t split = rest.find('\0');
  const std::string s = rest.substr(0, split);
  const std::string t = split == std::string::npos ? std::string() : rest.substr(split + 1);
  const int before = Scr_GetNumScriptVars();
  Scr_AddInt(n);
  Scr_AddString(t.c_str());
  Scr_AddString(s.c_str());
  Scr_FreeThread(Scr_ExecThread(g_handle, 3));
  if (gScrVmPub.callDepth != 0) std::abort();
  if (Scr_GetNumScriptVars() != before) std::abort();
  return 0;
}
