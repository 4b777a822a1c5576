// Fuzzes the animation-tree loader with any ".atr" text: a few animations of tree "fuzz" are
// referred to as the player animation's tables do, and the text is read as animtrees/fuzz.atr.
// Any text must end in a loaded list, a compile error or a drop error: never a crash, a read past
// the text, or a reference slot left pointing anywhere.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../support/script_engine.h"
#include "core/common.h"
#include "core/sys_platform.h"
#include "fuzz_engine.h"
#include "script/scr_animtree.h"
#include "script/scr_compiler.h"
#include "script/scr_vm.h"
#include "script/script.h"
#include "scrlib/scrlib.h"
#include "xanimwriter.h"

namespace {

// Abandoned loads keep their strings; the tables start again now and then.
constexpr int RESTART_AFTER_FAILURES = 1024;
constexpr size_t ARENA_SIZE = 1 << 20;

// The animations the "script" refers to, as the player animation's tables would.
const char *const kAnims[] = {"a", "b", "root", "void", "x1", "b"};

std::string g_root;
int g_treeFile = -1;  // the tree each input is written over, kept open
int g_failures;
alignas(8) unsigned char g_arena[ARENA_SIZE];
size_t g_arenaUsed;

// Each input's lists come from one arena, emptied before the next input.
void *ArenaAlloc(int size) {
  const size_t bytes = (static_cast<size_t>(size) + 7) & ~static_cast<size_t>(7);
  if (bytes > ARENA_SIZE - g_arenaUsed) std::abort();
  void *p = g_arena + g_arenaUsed;
  g_arenaUsed += bytes;
  return p;
}

// 500 ms a read: two drop errors of successive inputs never come close enough to count as an
// error storm, which would end the process.
long long FastClock() {
  static long long usec = 1000000;
  return usec += 500000;
}

bool Init() {
  FuzzEngine_InitCore();
  Sys_SetClockSource(FastClock);
  zarvo_test::InitScriptFileEngine();
  g_root = FuzzEngine_ScratchDir("atr");
  std::filesystem::create_directories(g_root + "/main");
  std::filesystem::create_directories(g_root + "/userraw/animtrees");
  static const char emptyZip[22] = {'P', 'K', 5, 6};
  FuzzEngine_WriteFile(g_root + "/main/kx_00.kxd", emptyZip, sizeof(emptyZip));
  // In the first folder of the search path, so that a load finds it at its first look.
  g_treeFile = FuzzEngine_OpenInputFile(g_root + "/userraw/animtrees/fuzz.atr");
  // Every animation of a tree is loaded from the raw files; the missing ones become "void".
  std::filesystem::create_directories(g_root + "/main/xanim");
  for (bool looping : {false, true}) {
    const std::string clip = xanimwriter::Write(xanimwriter::VoidClip(looping));
    FuzzEngine_WriteFile(g_root + (looping ? "/main/xanim/void_loop" : "/main/xanim/void"), clip.data(), clip.size());
  }
  Cvar_Set("fs_basepath", g_root.c_str());
  Cvar_Set("fs_homepath", g_root.c_str());
  FS_Startup("main");
  Scr_SetCompileErrorCatchable(true);
  zarvo_test::ResetScriptTables();
  FuzzEngine_DropConsoleText();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  FuzzEngine_RewriteInputFile(g_treeFile, data, size);
  Hunk_Clear();  // the clips of the last input, with their names
  g_arenaUsed = 0;
  Scr_BeginLoadAnimTrees(0);
  uint32_t slots[sizeof(kAnims) / sizeof(kAnims[0])];
  for (size_t i = 0; i < sizeof(kAnims) / sizeof(kAnims[0]); ++i) Scr_FindAnim("fuzz", kAnims[i], &slots[i], 0);
  try {
    Scr_LoadAnimTreeAtIndex(1, ArenaAlloc, 0);
  } catch (const ScrCompileErrorJump &) {
    if (++g_failures % RESTART_AFTER_FAILURES == 0) zarvo_test::ResetScriptTables();
    return 0;
  } catch (const ComErrorJump &) {
    return 0;
  }
  // Every slot of a loaded tree holds a number of its list.
  for (uint32_t slot : slots) {
    if ((slot >> 16) != 0 || (slot & 0xFFFF) >= 0x8000) std::abort();
  }
  return 0;
}
