// The game's script load at a map start: the required game scripts (the sample content's when
// tools/samplecontent/content/kx_sample is there, else the smallest set that loads) plus 50
// generated custom scripts of 500 lines each below userraw/scripts. Measures GScr_LoadScripts in
// process (best of several runs, ms), then a whole map start of the real server on the same files
// (from the map command to the first custom script's exec line), and prints the load's share of
// the map start.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/common.h"
#include "../tests/server/server_fixture.h"
#include "../tests/support/game_scripts.h"
#include "../tests/support/process.h"
#include "core/filesystem.h"
#include "../tests/support/script_engine.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"
#include "script/scr_compiler.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"

namespace {

constexpr int RUNS = 5;
constexpr int CUSTOM_SCRIPTS = 50;
constexpr int LINES_PER_SCRIPT = 500;

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Write(const std::filesystem::path &path, const std::string &text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// 500 lines: functions of ten lines each with locals, arithmetic, strings, a loop and calls.
std::string CustomScript(int n) {
  std::string s = "main()\n{\n  level.custom" + std::to_string(n) + " = f0(1);\n}\n";
  int lines = 4;
  for (int f = 0; lines + 10 <= LINES_PER_SCRIPT; ++f, lines += 10) {
    const std::string next = "f" + std::to_string(f + 1);
    s += "f" + std::to_string(f) + "(a)\n{\n  b = a * 3 + " + std::to_string(f) + ";\n  s = \"x\" + b;\n"
         "  for (i = 0; i < 3; i++)\n    b += StrLen(s) + i;\n  if (b > 1000000)\n    return " +
         (lines + 20 <= LINES_PER_SCRIPT ? next + "(b)" : std::string("b")) + ";\n  return b;\n}\n";
  }
  return s;
}

void MakeGameFolder(const std::string &base, const std::string &home) {
  const std::filesystem::path sample = std::filesystem::path(ZARVO_SOURCE_DIR) / "tools/samplecontent/content/kx_sample";
  if (std::filesystem::exists(sample)) {
    for (const auto &e : std::filesystem::recursive_directory_iterator(sample)) {
      if (e.is_regular_file() && e.path().extension() == ".gsc") {
        Write(std::filesystem::path(base) / "main" / std::filesystem::relative(e.path(), sample), "");
        std::filesystem::copy_file(e.path(), std::filesystem::path(base) / "main" / std::filesystem::relative(e.path(), sample),
                                   std::filesystem::copy_options::overwrite_existing);
      }
    }
    printf("required scripts: the sample content's\n");
  } else {
    zarvo_test::WriteRequiredGameScripts(base + "/main");
    printf("required scripts: the smallest set (no sample content in this tree)\n");
  }
  for (int i = 0; i < CUSTOM_SCRIPTS; ++i) {
    Write(std::filesystem::path(home) / "userraw/scripts" / ("custom" + std::to_string(i) + ".gsc"), CustomScript(i));
  }
}

double InProcessLoadMs(const std::string &root) {
  zarvo_test::InitScriptFileEngine();
  Cvar_Set("fs_basepath", (root + "/base").c_str());
  Cvar_Set("fs_homepath", (root + "/home").c_str());
  FS_Startup("main");
  zarvo_test::ResetScriptTables();
  Cvar_RegisterString("g_gametype", "dm", 0x24, "Current game type");
  Cvar_RegisterString("mapname", "mp_fixture", 0x28, "The current map name");
  double best = 1e30;
  for (int run = 0; run < RUNS; ++run) {
    const Clock::time_point start = Clock::now();
    GScr_LoadScripts();
    best = std::min(best, Ms(Clock::now() - start));
    GScr_FreeScripts();
    Scr_FreeScripts();
  }
  return best;
}

// The real server: from sending "map" to the first custom script's exec line (the first frame).
double MapStartMs(const zarvo_test::TempDir &dir) {
  double best = 1e30;
  for (int run = 0; run < 3; ++run) {
    zarvo_test::ServerProcess p({"-nogui", "+set", "net_port", std::to_string(zarvo_test::FreeGamePort()), "+set",
                                 "fs_basepath", dir.file("base"), "+set", "fs_homepath", dir.file("home"), "+set",
                                 "useFastFiles", "0"},
                                dir.path());
    if (!p.waitFor("--- Common Initialization Complete ---", 20000)) return -1;
    const Clock::time_point start = Clock::now();
    p.send("map mp_fixture\n");
    if (!p.waitFor("exec scripts\\custom0::main()", 60000)) return -1;
    best = std::min(best, Ms(Clock::now() - start));
    p.send("quit\n");
    p.wait(20000);
  }
  return best;
}

}  // namespace

int main() {
  Com_InitLoaderServices({.upTo = COM_LOADER_THREADS});
  zarvo_test::TempDir dir;
  zarvo_test::MakeMinimalBase(dir);
  dir.write("base/main/maps/mp/mp_fixture.d3dbsp", server_test::FixtureBsp());
  MakeGameFolder(dir.file("base"), dir.file("home"));
  const double mapStart = MapStartMs(dir);
  // The in-process run prints the engine's console; the figures come last.
  const double load = InProcessLoadMs(dir.path());
  printf("\nscript load (required scripts + %d custom scripts of %d lines): %.1f ms (best of %d)\n", CUSTOM_SCRIPTS,
         LINES_PER_SCRIPT, load, RUNS);
  if (mapStart > 0) {
    printf("whole map start of the server on the same files: %.1f ms; the script load is %.0f%% of it\n", mapStart,
           100.0 * load / mapStart);
  } else {
    printf("whole map start: the server did not start its map\n");
  }
  return 0;
}
