// Fuzzes the script compiler with any source text: scanner, parser and code generation, then
// runs main() of what compiles, as a thread on the level object, for a bounded number of game
// frames. Any text must end in a compile error or in a run: never a crash, a hang or a leaked
// value (after a run and the end of the scripts the variable pool is empty again).
//
// The length of the text picks the settings, so that every input runs in one of the four: its
// bit 0 turns developer mode (the source tables) on, bit 1 developer_script (/# ... #/ code kept).
// The text is compiled as the file "fuzz"; the game folder also holds "fuzzlib" (two functions)
// so that #include and path::name references can resolve. Loops and calls are bounded by the
// interpreter's endless-loop guard, which a fast clock trips after a few hundred back jumps or
// about a thousand calls (a recursion that fans out would otherwise take 2^30 of them), and waits
// by the frame count.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../support/script_engine.h"
#include "core/arcommon_mem.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_platform.h"
#include "fuzz_engine.h"
#include "script/scr_compiler.h"
#include "script/scr_variable_local.h"
#include "script/scr_vm.h"
#include "script/script.h"
#include "scrlib/scrlib.h"

namespace {

// 20 frames: one second of game time; a wait longer than that is cut off.
constexpr int MAX_FRAMES = 20;

// Abandoned compiles leave their names behind, and every load cycle's passes over the strings of
// an owner visit them all: the string table starts again after 32 of them, which costs about as
// much as that many inputs' passes over the leftovers.
constexpr int RESTART_AFTER_FAILURES = 32;

std::string g_root;
int g_failedCompiles;
int g_sourceFile = -1;  // the file the load reads, kept open: each input is written over it
size_t g_sourceSize;    // its length: only a shorter input cuts it, a longer one's write extends it

[[noreturn]] void Fail(const char *what) {
  fprintf(stderr, "script_source: %s\n", what);
  std::abort();
}

// 3.5 s a read: the endless-loop guard (6 s) trips at its second clock check, a few hundred back
// jumps into a loop, and two drop errors are never close enough to count as an error storm.
long long FastClock() {
  static long long usec = 1000000;
  return usec += 3500000;
}

void WriteFile(const std::string &path, const void *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) Fail("cannot write the source file");
  if (size && fwrite(data, 1, size, f) != size) Fail("short write");
  fclose(f);
}

void GScr_Quiet() {}
void GScr_SpawnStruct() { Scr_AddStruct(); }
void GScr_IsDefined() { Scr_AddInt(Scr_GetType(0) != VAR_UNDEFINED); }
void GScr_GetArrayKeys() {
  if (Scr_GetType(0) != VAR_POINTER || Scr_GetPointerType(0) != VAR_ARRAY) {
    Scr_ParamError(0, "not an array");
    return;
  }
  Scr_AddArrayKeys(Scr_GetObject(0));
}
void GScr_QuietMethod(scr_entref_t) {}

// As the game starts a map: the script system, then the game variable that scripts reach as
// `game` (the shutdown frees it again).
void InitSystem() {
  Scr_InitSystem();
  Scr_AllocGameVariable();
}

void StartScripts() {
  zarvo_test::ResetScriptTables();
  Scr_SetFramesPerSecond(20);
  Scr_Settings(1, 1, 0);  // errors never end a map
  InitSystem();
}

// With the scripts stopped and the variable pool empty, the string table and what names its
// strings start again; the pool's free lists stay as they are, as between any two inputs.
void RestartStrings() {
  SL_Init();
  SL_ResetCanonicalStrings();
  Scr_VM_Init();
  InitSystem();
}

void StopScripts() {
  Scr_ShutdownSystem();
  Scr_FreeScripts();
  FreeValue(gScrVarPub.scratchVariable);
  gScrVarPub.scratchVariable = 0;
}

bool Init() {
  FuzzEngine_InitCore();
  Sys_SetClockSource(FastClock);
  Com_InitLoaderServices({.useFastFiles = COM_FASTFILES_OFF, .hunk = true, .debugHunk = true});

  // In memory where it can be, removed at exit, after a sanitizer report and at the next start
  // after a killed run.
  g_root = FuzzEngine_ScratchDir("scr");
  if (mkdir((g_root + "/main").c_str(), 0700) != 0 || mkdir((g_root + "/userraw").c_str(), 0700) != 0) {
    Fail("no game folder");
  }
  // Every folder of the search path exists, so that a name missing from one (each load asks for
  // "fuzz.gsx" first) is a failed open there and no search of the folders above it.
  for (const char *folder : {"/main_shared", "/players"}) mkdir((g_root + folder).c_str(), 0700);
  // The base game folder needs one archive: an empty zip is its end record alone.
  static const char emptyZip[22] = {'P', 'K', 5, 6};
  WriteFile(g_root + "/main/kx_00.kxd", emptyZip, sizeof(emptyZip));
  const std::string lib = "f(a) { return a + 1; }\ng() { wait 0.05; return 2; }\n";
  WriteFile(g_root + "/main/fuzzlib.gsc", lib.data(), lib.size());
  // The first name a load asks for, in the first folder of the search path: found at once.
  g_sourceFile = open((g_root + "/userraw/fuzz.gsx").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (g_sourceFile < 0) Fail("cannot create the source file");
  Cvar_Set("fs_basepath", g_root.c_str());
  Cvar_Set("fs_homepath", g_root.c_str());

  // The console goes to standard output: reports of errors in the inputs are not wanted there.
  const int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) Fail("cannot silence the console");
  close(null);
  FS_Startup("main");
  FuzzEngine_DropConsoleText();

  Scr_SetCompileErrorCatchable(true);
  Scr_AddFunction("println", GScr_Quiet, 0);
  Scr_AddFunction("print", GScr_Quiet, 0);
  Scr_AddFunction("spawnstruct", GScr_SpawnStruct, 0);
  Scr_AddFunction("isdefined", GScr_IsDefined, 0);
  Scr_AddFunction("getarraykeys", GScr_GetArrayKeys, 0);
  Scr_AddFunction("devprint", GScr_Quiet, 1);
  Scr_AddMethod("quietmethod", GScr_QuietMethod, 0);
  StartScripts();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  if ((size < g_sourceSize && ftruncate(g_sourceFile, static_cast<off_t>(size)) != 0) ||
      (size && pwrite(g_sourceFile, data, size, 0) != static_cast<ssize_t>(size))) {
    Fail("cannot write the source file");
  }
  g_sourceSize = size;

  Scr_Settings(static_cast<int>(size & 1), static_cast<int>(size & 2), 0);
  bool failed = false;
  int handle = 0;
  Hunk_ClearTempMemoryHigh();
  Scr_BeginLoadScripts();
  try {
    if (!Scr_LoadScript("fuzz")) Fail("the source file was not found");
    handle = Scr_GetFunctionHandle("fuzz", "main");
    Scr_EndLoadScripts();
  } catch (const ScrCompileErrorJump &) {
    failed = true;
  } catch (const ComErrorJump &) {
    failed = true;  // a compiler table overflowed: the map would end
  }

  if (failed) {
    // A compile error ends the process, so the strings an abandoned compile held are never
    // given back; nothing ran, so the scripts alone are freed, and now and then the tables start
    // again before the leftovers fill the string table.
    Scr_FreeScripts();
    if (++g_failedCompiles % RESTART_AFTER_FAILURES == 0) {
      StopScripts();
      if (Scr_GetNumScriptVars() != 0) Fail("a failed compile left values in the variable pool");
      RestartStrings();
    }
    return 0;
  }
  if (handle) {
    Scr_FreeThread(Scr_ExecThread(handle, 0));
    for (int frame = 0; frame < MAX_FRAMES && gScrVarPub.numScriptThreads; ++frame) Scr_IncTime();
  }
  StopScripts();
  if (Scr_GetNumScriptVars() != 0) Fail("a run left values in the variable pool");
  if (gScrVmPub.callDepth != 0) Fail("the interpreter did not unwind");
  Scr_VM_Init();
  InitSystem();
  return 0;
}
