// How start-up ends, as the operator reads it from the real binary: one line with the running map,
// its game type, slots, addresses and whether the remote console answers; or one line saying no
// map runs with the maps the game folders offer (zones with their load zone, or map files in
// archives and loose folders); and the refusals of a base path that is empty or has no archives,
// naming the folder searched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

using zarvo_test::ServerProcess;
using zarvo_test::TempDir;

const char *const kReady = "Server ready: ";
const char *const kNoMap = "No map is running";

std::string SampleBase() { return std::filesystem::path(ZARVO_BINARY).parent_path().string() + "/sample-base"; }

size_t Count(const std::string &text, const std::string &needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

enum class Base { Sample, Minimal, Empty, WithoutMain };

struct Case {
  const char *what;
  Base base;
  std::vector<std::string> files;  // written below the minimal base
  std::vector<std::string> args;
  std::string expected;            // "%p" stands for the game port
  int exitCode;                    // -1: still running, quit by the test
};

std::string WithPort(std::string text, int port) {
  for (size_t at = text.find("%p"); at != std::string::npos; at = text.find("%p")) {
    text.replace(at, 2, std::to_string(port));
  }
  return text;
}

TEST(StartupSummaryProcess, StartUpEndsWithOneLineThatSaysWhatRunsOrWhichMapsThereAre) {
  const std::string readyMaps = std::string(kNoMap) + "; maps found: ";
  const std::string hint = " (start one with \"map <name>\")\n";
  const Case cases[] = {
      {"a map with an rcon password of eight characters", Base::Sample, {},
       {"+set", "rcon_password", "eightch8", "+set", "sv_maxclients", "12", "+set", "g_gametype", "dm", "+map",
        "mp_sample"},
       "Server ready: map mp_sample, game type dm, 12 slots, 0.0.0.0:%p and [::]:%p (UDP and TCP), rcon on\n", -1},
      {"a password of seven characters leaves rcon off", Base::Sample, {},
       {"+set", "rcon_password", "seven77", "+map", "mp_sample"},
       "Server ready: map mp_sample, game type war, 16 slots, 0.0.0.0:%p and [::]:%p (UDP and TCP), rcon off\n", -1},
      {"a mistyped map with zone files", Base::Sample, {}, {"+map", "mp_sampel"}, readyMaps + "mp_sample" + hint, -1},
      {"a mistyped map from the archive's map file", Base::Sample, {},
       {"+set", "useFastFiles", "0", "+map", "mp_sampel"}, readyMaps + "mp_sample" + hint, -1},
      {"loose map files, sorted", Base::Minimal, {"main/maps/mp/mp_yards.d3dbsp", "main/maps/mp/mp_tinfields.d3dbsp",
                                                   "main/maps/mp/notes.txt"},
       {"+set", "useFastFiles", "0"}, readyMaps + "mp_tinfields, mp_yards" + hint, -1},
      {"a zone without its load zone is no map", Base::Minimal,
       {"zone/mp_yards.ff", "zone/mp_tinfields.ff", "zone/mp_tinfields_load.ff"}, {}, readyMaps + "mp_tinfields" + hint,
       -1},
      {"a folder without maps", Base::Minimal, {"main/maps/mp/mp_yards.d3dbsp"}, {},
       std::string(kNoMap) +
           ", and the game folders hold no map (zone/<name>.ff with zone/<name>_load.ff below fs_homepath or "
           "fs_basepath)\n",
       -1},
      {"an empty base path", Base::Empty, {}, {},
       "fs_basepath is empty: set it to the game folder that holds main (+set fs_basepath <folder>)\n", 1},
      {"a base path without main", Base::WithoutMain, {}, {}, "No KXD files found in %b/main\n", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string base;
    switch (c.base) {
      case Base::Sample: base = SampleBase(); break;
      case Base::Minimal:
        zarvo_test::MakeMinimalBase(dir);
        for (const std::string &file : c.files) dir.write("base/" + file, "x");
        base = dir.file("base");
        break;
      case Base::Empty: break;
      case Base::WithoutMain:
        std::filesystem::create_directories(dir.file("base"));
        base = dir.file("base");
        break;
    }
    const int port = zarvo_test::FreeGamePort();
    std::vector<std::string> args = {"-nogui", "+set", "net_port", std::to_string(port), "+set", "fs_basepath", base,
                                     "+set", "fs_homepath", dir.file("home")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string expected = WithPort(c.expected, port);
    if (const size_t at = expected.find("%b"); at != std::string::npos) expected.replace(at, 2, base);

    ServerProcess server(args, dir.path());
    EXPECT_TRUE(server.waitFor(expected, 30000)) << server.output();
    if (c.exitCode < 0) server.send("quit\n");
    const zarvo_test::ProcessResult r = server.wait(30000);
    EXPECT_EQ(r.exitCode, c.exitCode < 0 ? 0 : c.exitCode) << r.out;
    if (c.exitCode < 0) {
      EXPECT_EQ(Count(r.out, kReady) + Count(r.out, kNoMap), 1u) << r.out;
    }
  }
}

}  // namespace
