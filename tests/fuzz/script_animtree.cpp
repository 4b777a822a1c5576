// Fuzzes the animation-tree loader with any ".atr" text: a fixed script refers to a few
// animations of tree "fuzz", and the text is read as animtrees/fuzz.atr when the trees load.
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

namespace {

// Abandoned loads keep their strings; the tables start again now and then.
constexpr int RESTART_AFTER_FAILURES = 1024;

const char kScript[] =
    "#using_animtree(\"fuzz\");\n"
    "main()\n{\n  a = %a;\n  b = %b;\n  c = %root;\n  d = %void;\n  e = %x1;\n}\n";

std::string g_root;
std::string g_treePath;
int g_failures;

void WriteFile(const std::string &path, const void *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && fwrite(data, 1, size, f) != size) std::abort();
  fclose(f);
}

void RemoveScratch() {
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}

bool Init() {
  FuzzEngine_InitCore();
  zarvo_test::InitScriptFileEngine();
  char tmpl[] = "/tmp/zarvo-fuzz-atr-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  g_root = tmpl;
  atexit(RemoveScratch);
  std::filesystem::create_directories(g_root + "/main/animtrees");
  static const char emptyZip[22] = {'P', 'K', 5, 6};
  WriteFile(g_root + "/main/kx_00.kxd", emptyZip, sizeof(emptyZip));
  WriteFile(g_root + "/main/fuzz.gsc", kScript, sizeof(kScript) - 1);
  g_treePath = g_root + "/main/animtrees/fuzz.atr";
  Cvar_Set("fs_basepath", g_root.c_str());
  Cvar_Set("fs_homepath", g_root.c_str());
  FS_Startup("main");
  Scr_SetCompileErrorCatchable(true);
  zarvo_test::ResetScriptTables();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  WriteFile(g_treePath, data, size);
  Hunk_ClearTempMemoryHigh();
  Scr_BeginLoadScripts();
  bool failed = false;
  try {
    if (!Scr_LoadScript("fuzz")) std::abort();
    Scr_PrecacheAnimTrees(Hunk_AllocXAnimTreePrecache, SCR_GAME_ANIM_LIST);
    Scr_EndLoadScripts();
    Scr_EndLoadAnimTrees();
  } catch (const ScrCompileErrorJump &) {
    failed = true;
  } catch (const ComErrorJump &) {
    failed = true;
  }
  if (!failed) {
    // Every reference now holds a number of the list (or -1 when it was never linked).
    const XAnim_s *anims = Scr_GetAnims(1);
    if (anims && anims->size == 0) std::abort();
  }
  Scr_FreeScripts();
  if (failed && ++g_failures % RESTART_AFTER_FAILURES == 0) zarvo_test::ResetScriptTables();
  return 0;
}
