// The game's share of the hunk over a map's life, in process on the sample map (zone files on, so
// the weapons are the zone's): a map start leaves the animation trees of the 64 client infos and 8
// corpse records on the low end, 32 bytes apart; a fast restart keeps them and makes none anew; after
// the game's end a new map starts and runs its scripts on a fresh low end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/process.h"

namespace {

using zarvo_test::ProcessResult;
using zarvo_test::TempDir;

std::string SampleBase() { return std::filesystem::path(ZARVO_BINARY).parent_path().string() + "/sample-base"; }

// The byte counts of `meminfo` printed after the nth occurrence of the marker.
struct HunkUse {
  long low = -1;
  long high = -1;
};
HunkUse HunkAfter(const std::string &out, const std::string &marker) {
  HunkUse use;
  const size_t at = out.find(marker);
  if (at == std::string::npos) return use;
  const size_t low = out.find(" low permanent", at);
  const size_t high = out.find(" high permanent", at);
  if (low == std::string::npos || high == std::string::npos) return use;
  use.low = std::stol(out.substr(out.rfind('\n', low) + 1, low - out.rfind('\n', low) - 1));
  use.high = std::stol(out.substr(out.rfind('\n', high) + 1, high - out.rfind('\n', high) - 1));
  return use;
}

TEST(GameProcess, TheClientAndCorpseTreesLieOnTheLowHunkAndARestartKeepsThem) {
  TempDir dir;
  dir.write("home/userraw/maps/mp/mp_sample.gsc", "main()\n{\n\tprint(\"mp_sample main ran\\n\");\n}\n");
  zarvo_test::ServerProcess server({"-nogui", "+set", "net_port", std::to_string(zarvo_test::FreeGamePort()), "+set",
                                    "fs_basepath", SampleBase(), "+set", "fs_homepath", dir.file("home"), "+map",
                                    "mp_sample"},
                                   dir.path());
  ASSERT_TRUE(server.waitFor("mp_sample main ran", 30000)) << server.output();
  server.send("echo at_start\nmeminfo\n");
  ASSERT_TRUE(server.waitFor("total hunk in use", 30000)) << server.output();
  server.send("fast_restart\n");
  ASSERT_TRUE(server.waitFor("==== ShutdownGame (0) ====", 30000)) << server.output();
  ASSERT_TRUE(server.waitFor("Calculate referenced files", 30000)) << server.output();
  server.send("echo after_restart\nmeminfo\nkillserver\n");
  ASSERT_TRUE(server.waitFor("==== ShutdownGame (1) ====", 30000)) << server.output();
  server.send("echo after_end\nmeminfo\nmap mp_sample\n");
  ASSERT_TRUE(server.waitFor("Calculate referenced files", 30000)) << server.output();
  ASSERT_TRUE(server.waitFor("after_end", 30000)) << server.output();
  // The level script runs in the new map's first frames, which may come after the echo.
  const auto secondMapRan = [&] {
    const std::string &out = server.output();
    return out.find("mp_sample main ran", out.find("after_end")) != std::string::npos;
  };
  for (int waited = 0; !secondMapRan() && waited < 30000; waited += 50) server.waitFor("\x01never", 50);
  ASSERT_TRUE(secondMapRan()) << "the second map ran its scripts\n" << server.output();
  server.send("echo second_map\nquit\n");
  const ProcessResult r = server.wait(30000);
  ASSERT_FALSE(r.timedOut) << r.out;
  EXPECT_EQ(r.exitCode, 0) << r.out;

  const HunkUse start = HunkAfter(r.out, "at_start");
  const HunkUse restart = HunkAfter(r.out, "after_restart");
  constexpr long kTrees = 64 + 8;
  constexpr long kTreeStride = 32;  // an 8-byte tree at the hunk's alignment
  // Before them the player animation's "multiplayer" list of the sample (22 entries, 188 bytes)
  // and the mantle animation list (11 entries of 8 bytes after a 12-byte head, 100 bytes), each
  // at the hunk's alignment with its 12-byte hunk data record (32).
  constexpr long kPlayerAnimList = 192 + 32;
  constexpr long kMantleList = 128 + 32;
  EXPECT_EQ(start.low, kPlayerAnimList + kMantleList + (kTrees - 1) * kTreeStride + 8) << r.out;
  EXPECT_EQ(restart.low, start.low) << "the restart keeps the trees and makes no second set";
}

}  // namespace
