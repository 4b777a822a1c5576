// Our script engine beside Lua 5.4 in one run: the same small programs (recursive fib(27), a
// 10-million-step integer loop, building a 10,000-element array and summing it, string
// concatenation in a loop, calls through function values) compiled once and run in each; then
// the compile of 100,000 generated script lines beside luaL_loadstring of an equivalent Lua
// program. Prints each time (the thread's processor time, best of several runs, the two sides
// taking turns) and the ratio ours/Lua: the goal is a ratio of at most 1.0 for the programs. An
// argument runs only the programs whose names or short names (fib, loop, array, strcat, funcptr)
// start with it, and skips the compile, for profiling one of them; "compile" runs the compile
// alone.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/script_engine.h"
#include "core/arcommon_mem.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"
#include "script/scr_compiler.h"
#include "script/scr_vm.h"
#include "script/script.h"
#include "scrlib/scrlib.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

constexpr int RUNS = 5;
constexpr int COMPILE_LINES = 100000;
constexpr int COMPILE_RUNS = 9;

struct Program {
  const char *name;
  const char *shortName;
  const char *gsc;  // main() hands its result to result()
  const char *lua;  // the chunk returns the result
};

const Program kPrograms[] = {
    {"fib(27)", "fib",
     "main() { result(fib(27)); }\n"
     "fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }\n",
     "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
     "return fib(27)\n"},
    {"10M-step loop", "loop",
     "main() { s = 0; for (i = 0; i < 10000000; i++) s += i & 7; result(s); }\n",
     "local s = 0 for i = 0, 9999999 do s = s + (i & 7) end return s\n"},
    {"10,000-element array", "array",
     "main() { a = []; for (i = 0; i < 10000; i++) a[i] = i; s = 0; for (i = 0; i < a.size; i++) s += a[i];"
     " result(s); }\n",
     "local a = {} for i = 0, 9999 do a[i + 1] = i end local s = 0 for i = 1, #a do s = s + a[i] end return s\n"},
    {"string concatenation", "strcat",
     "main() { n = 0; for (i = 0; i < 20000; i++) { s = \"\"; for (j = 0; j < 10; j++) s = s + \"ab\"; n += s.size; }"
     " result(n); }\n",
     "local n = 0 for i = 0, 19999 do local s = '' for j = 0, 9 do s = s .. 'ab' end n = n + #s end return n\n"},
    {"calls through function values", "funcptr",
     "main() { f = ::add; s = 0; for (i = 0; i < 1000000; i++) s = [[f]](s, 1); result(s); }\n"
     "add(a, b) { return a + b; }\n",
     "local function add(a, b) return a + b end local f = add local s = 0\n"
     "for i = 0, 999999 do s = f(s, 1) end return s\n"},
};

std::string g_root;
std::string g_result;
void GScr_Result() { g_result = Scr_GetDebugString(0); }
long long StillClock() { return 1000000; }  // the endless-loop guard must not cut a benchmark short

// The thread's own processor time, so that the time others' work takes the processor away is not
// counted (the machine is shared); both sides run on this thread.
double Now() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double Seconds(double since) { return Now() - since; }

void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

void Init() {
  Com_InitLoaderServices({.upTo = COM_LOADER_THREADS});
  Sys_SetClockSource(StillClock);
  Com_InitLoaderServices({.useFastFiles = COM_FASTFILES_OFF, .hunk = true, .debugHunk = true});
  char tmpl[] = "/tmp/zarvo-bench-scr-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  g_root = tmpl;
  std::filesystem::create_directories(g_root + "/main");
  static const char emptyZip[22] = {'P', 'K', 5, 6};
  WriteFile(g_root + "/main/kx_00.kxd", std::string(emptyZip, sizeof(emptyZip)));
  Cvar_Set("fs_basepath", g_root.c_str());
  Cvar_Set("fs_homepath", g_root.c_str());
  FS_Startup("main");
  zarvo_test::ResetScriptTables();
  Scr_SetFramesPerSecond(20);
  Scr_Settings(0, 0, 0);
  Scr_InitSystem();
  Scr_AddFunction("result", GScr_Result, 0);
}

// Loads (reads and compiles) the program written before; returns the handle of main().
int LoadOurs(const std::string &name) {
  Scr_BeginLoadScripts();
  if (!Scr_LoadScript(name.c_str())) abort();
  const int handle = Scr_GetFunctionHandle(name.c_str(), "main");
  Scr_EndLoadScripts();
  return handle;
}

// Writes the program and throws the last one away.
void PrepareOurs(const std::string &name, const std::string &text) {
  WriteFile(g_root + "/main/" + name + ".gsc", text);
  Scr_FreeScripts();
  Hunk_ClearTempMemoryHigh();
}

// Compiles the program; returns the handle of main().
int CompileOurs(const std::string &name, const std::string &text) {
  PrepareOurs(name, text);
  return LoadOurs(name);
}

// One run of main() in our VM, in seconds.
double RunOurs(int handle) {
  const double start = Now();
  const unsigned short thread = Scr_ExecThread(handle, 0);
  const double seconds = Seconds(start);
  Scr_FreeThread(thread);
  return seconds;
}

// One run of the chunk in Lua, in seconds (the load is not timed).
double RunLua(lua_State *L, const char *chunk, std::string *result) {
  if (luaL_loadstring(L, chunk) != LUA_OK) abort();
  const double start = Now();
  if (lua_pcall(L, 0, 1, 0) != LUA_OK) abort();
  const double seconds = Seconds(start);
  *result = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
  lua_pop(L, 1);
  return seconds;
}

// 100,000 lines: functions of ten statement lines between their header and closing brace.
std::string GeneratedScript(int lines) {
  std::string text;
  int n = 0;
  for (int f = 0; n < lines; ++f) {
    text += "f" + std::to_string(f) + "(a, b)\n{\n";
    text += "\tx = a + b * 2;\n\ty = x - 1;\n\tif (x > y)\n\t\tx = y + 3;\n";
    text += "\tfor (i = 0; i < 3; i++)\n\t\ty += i;\n\ts = \"v\" + x;\n\treturn x + y;\n}\n";
    n += 12;
  }
  return text;
}

std::string GeneratedLua(int lines) {
  std::string text;
  int n = 0;
  for (int f = 0; n < lines; ++f) {
    text += "function f" + std::to_string(f) + "(a, b)\n";
    text += "\tlocal x = a + b * 2\n\tlocal y = x - 1\n\tif x > y then\n\t\tx = y + 3\n\tend\n";
    text += "\tfor i = 0, 2 do\n\t\ty = y + i\n\tend\n\tlocal s = 'v' .. x\n\treturn x + y\nend\n";
    n += 12;
  }
  return text;
}

void Shutdown(lua_State *L) {
  lua_close(L);
  Scr_ShutdownSystem();
  Scr_FreeScripts();
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}

}  // namespace

int main(int argc, char **argv) {
  const char *only = argc > 1 ? argv[1] : nullptr;
  Init();
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  printf("%-32s %12s %12s %8s\n", "program", "ours (ms)", "Lua (ms)", "ours/Lua");
  int index = 0;
  for (const Program &p : kPrograms) {
    if (only && std::strncmp(p.name, only, std::strlen(only)) != 0 &&
        std::strncmp(p.shortName, only, std::strlen(only)) != 0) {
      ++index;
      continue;
    }
    const int handle = CompileOurs("bench" + std::to_string(index++), p.gsc);
    std::string ours;
    std::string lua;
    // The two sides take turns, as the compiles below do: the machine's speed changes within
    // seconds, and a busy spell then falls on both alike. Each keeps its best run.
    double t1 = 1e9;
    double t2 = 1e9;
    for (int run = 0; run < RUNS; ++run) {
      t1 = std::min(t1, RunOurs(handle));
      t2 = std::min(t2, RunLua(L, p.lua, &lua));
    }
    ours = g_result;
    printf("%-32s %12.2f %12.2f %8.2f\n", p.name, t1 * 1000, t2 * 1000, t1 / t2);
    if (ours != lua) printf("  results differ: ours %s, Lua %s\n", ours.c_str(), lua.c_str());
  }

  if (only && std::strcmp(only, "compile") != 0) {
    Shutdown(L);
    return 0;
  }
  const std::string script = GeneratedScript(COMPILE_LINES);
  const std::string luaText = GeneratedLua(COMPILE_LINES);
  // The two compiles take turns, so that a busy spell of the machine falls on both alike. Ours
  // is a whole load cycle of the file as a script file: opening the cycle, reading the file
  // (from the page cache), parsing, compiling, linking and closing the cycle. Lua's is
  // luaL_loadstring of the text in memory: parsing and code generation. Neither side's time
  // holds freeing the program before: ours frees it while writing the file, Lua collects it
  // before its timer starts (it would otherwise collect it during the load).
  double oursBest = 1e9;
  double luaBest = 1e9;
  double readBest = 1e9;
  for (int run = 0; run < COMPILE_RUNS; ++run) {
    PrepareOurs("generated", script);
    double start = Now();
    LoadOurs("generated");
    oursBest = std::min(oursBest, Seconds(start));
    lua_gc(L, LUA_GCCOLLECT);
    start = Now();
    if (luaL_loadstring(L, luaText.c_str()) != LUA_OK) abort();
    luaBest = std::min(luaBest, Seconds(start));
    lua_pop(L, 1);
    // What reading the file alone takes of ours.
    void *buffer = nullptr;
    start = Now();
    if (FS_ReadFile("generated.gsc", &buffer) < 0) abort();
    readBest = std::min(readBest, Seconds(start));
    FS_FreeFile(buffer);
  }
  printf("%-32s %12.2f %12.2f %8.2f\n", "compile 100,000 lines", oursBest * 1000, luaBest * 1000, oursBest / luaBest);
  printf("compile: ours %.0f lines/s, Lua %.0f lines/s; ours includes reading the %.1f MB file, %.2f ms alone\n",
         COMPILE_LINES / oursBest, COMPILE_LINES / luaBest, static_cast<double>(script.size()) / (1 << 20),
         readBest * 1000);

  Shutdown(L);
  return 0;
}
