// Cost of the plugin host's two hot paths against calling the same plugin code directly: an event
// raised to 15 loaded plugins that each handle it (against 15 direct calls of the handlers through
// their function pointers), and a plugin's script function called from a script loop (against the
// same function registered as a native without the host's stub). Aim: at most 2x each.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../tests/support/script_engine.h"
#include "admin/sec_crypto.h"
#include "bench_short.h"
#include "plugins/plugins_local.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string g_root;

void WriteFile(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

void StartEngine() {
  Com_InitLoaderServices({.useFastFiles = COM_FASTFILES_OFF, .hunk = true, .debugHunk = true});
  if (!com_developer) com_developer = Cvar_RegisterInt("developer", 0, 0, 2, 0, "");
  Sec_Init();
  char tmpl[] = "/tmp/zarvo-bench-plugins-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  g_root = tmpl;
  std::filesystem::create_directories(g_root + "/main");
  std::filesystem::create_directories(g_root + "/plugins");
  static const char emptyZip[22] = {'P', 'K', 5, 6};
  WriteFile(g_root + "/main/kx_00.kxd", std::string(emptyZip, sizeof(emptyZip)));
  Cvar_Set("fs_basepath", g_root.c_str());
  Cvar_Set("fs_homepath", g_root.c_str());
  FS_Startup("main");
  zarvo_test::ResetScriptTables();
  Scr_SetFramesPerSecond(20);
  Scr_Settings(0, 0, 0);
  Scr_InitSystem();
  PHandler_Init();
}

// One load of all the programs (a later load would free the earlier ones); the handles of main().
void LoadScripts(const char *const names[], const std::string texts[], int count, int *handles) {
  for (int i = 0; i < count; ++i) WriteFile(g_root + "/main/" + names[i] + ".gsc", texts[i]);
  Scr_BeginLoadScripts();
  for (int i = 0; i < count; ++i) {
    if (!Scr_LoadScript(names[i])) abort();
    handles[i] = Scr_GetFunctionHandle(names[i], "main");
  }
  Scr_EndLoadScripts();
}

double RunScript(int handle) {
  const double start = Now();
  Scr_FreeThread(Scr_ExecThread(handle, 0));
  return Now() - start;
}

}  // namespace

int main() {
  StartEngine();
  const std::string built = std::string(ZARVO_PLUGIN_DIR) + "/probe.so";
  for (int i = 0; i < MAX_PLUGINS_LOADED; ++i)
    std::filesystem::copy_file(built, g_root + "/plugins/p" + std::to_string(i) + ".so");
  Cvar_RegisterInt("probe_script", 0, 0, 1, 0, "");
  for (int i = 0; i < MAX_PLUGINS_LOADED; ++i) {
    Cvar_Set("probe_script", i == 0 ? "1" : "0");
    PHandler_Load(("p" + std::to_string(i)).c_str());
  }
  if (pluginFunctions.loadedCount != MAX_PLUGINS_LOADED) {
    printf("only %d plugins loaded\n", pluginFunctions.loadedCount);
    return 1;
  }

  // Events: the host's walk against the same 15 handlers called directly with the same words.
  const int events = bench_short::Pick(2000000, 2000);
  pluginEventFunc_t handlers[MAX_PLUGINS_LOADED];
  for (int i = 0; i < MAX_PLUGINS_LOADED; ++i) handlers[i] = pluginFunctions.slots[i].events[PLUGINS_ONCLIENTCOMMAND];
  double hostBest = 1e9, directBest = 1e9;
  for (int round = 0; round < 5; ++round) {
    double start = Now();
    for (int n = 0; n < events; ++n) PHandler_Event(PLUGINS_ONCLIENTCOMMAND, n, "say");
    hostBest = std::min(hostBest, Now() - start);
    start = Now();
    for (int n = 0; n < events; ++n) {
      for (pluginEventFunc_t h : handlers) h(static_cast<uintptr_t>(n), reinterpret_cast<uintptr_t>("say"), 0, 0, 0, 0, 0, 0);
      asm volatile("" ::: "memory");
    }
    directBest = std::min(directBest, Now() - start);
  }
  const double hostNs = hostBest * 1e9 / events, directNs = directBest * 1e9 / events;
  printf("event to 15 plugins: %8.1f ns, direct calls of the handlers %8.1f ns, ratio %.2f (aim <= 2)\n", hostNs,
         directNs, hostNs / directNs);

  // Script calls: the plugin's function through its stub against the same function as a native.
  Scr_AddFunction("probeDirect",
                  reinterpret_cast<scr_native_function_t>(dlsym(pluginFunctions.slots[0].library, "probe_script_function")),
                  0);
  const int calls = bench_short::Pick(2000000, 2000);
  const std::string loop = "; for (i = 0; i < " + std::to_string(calls) + "; i++) ";
  const char *const names[] = {"viastub", "direct", "empty"};
  const std::string texts[] = {"main() { x = 0" + loop + "probeFunction(); }\n",
                               "main() { x = 0" + loop + "probeDirect(); }\n", "main() { x = 0" + loop + "x++; }\n"};
  int handles[3];
  LoadScripts(names, texts, 3, handles);
  const int viaStub = handles[0], direct = handles[1], empty = handles[2];
  double stubBest = 1e9, nativeBest = 1e9, emptyBest = 1e9;
  for (int round = 0; round < 5; ++round) {
    stubBest = std::min(stubBest, RunScript(viaStub));
    nativeBest = std::min(nativeBest, RunScript(direct));
    emptyBest = std::min(emptyBest, RunScript(empty));
  }
  const int *made = static_cast<const int *>(dlsym(pluginFunctions.slots[0].library, "probe_script_calls"));
  if (!made || *made != 2 * 5 * calls) {
    printf("the script loops made %d plugin calls, not %d\n", made ? *made : -1, 2 * 5 * calls);
    return 1;
  }
  const double stubNs = stubBest * 1e9 / calls, nativeNs = nativeBest * 1e9 / calls;
  printf("script call of a plugin function: %8.1f ns, the same as a plain native %8.1f ns, ratio %.2f (aim <= 2); "
         "the loop alone %.1f ns\n",
         stubNs, nativeNs, stubNs / nativeNs, emptyBest * 1e9 / calls);
  std::filesystem::remove_all(g_root);
  return 0;
}
