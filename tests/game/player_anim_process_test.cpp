// The player animation script at a map start of the real server on the sample (zone files off, so
// that an operator's loose script in the home folder is the one read): a bad script ends the map
// with its message naming the file and line, and the server waits for the next command; the
// sample's own script then starts the same map.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/process.h"

namespace {

using zarvo_test::ProcessResult;
using zarvo_test::TempDir;

std::string SampleBase() { return std::filesystem::path(ZARVO_BINARY).parent_path().string() + "/sample-base"; }

TEST(PlayerAnimProcess, ABadScriptEndsTheMapWithItsLineAndTheSamplesOwnStartsIt) {
  TempDir dir;
  dir.write("home/userraw/mp/playeranim.script",
            "events\nPAIN\n{\n\tdefault\n\t{\n\t\tLEGS pb_stand_idle loudly\n\t}\n}\n");
  zarvo_test::ServerProcess server({"-nogui", "+set", "net_port", std::to_string(zarvo_test::FreeGamePort()), "+set",
                                    "useFastFiles", "0", "+set", "fs_basepath", SampleBase(), "+set", "fs_homepath",
                                    dir.file("home"), "+map", "mp_sample"},
                                   dir.path());
  ASSERT_TRUE(server.waitFor("BG_ParseCommands: unknown parameter 'loudly': (mp/playeranim.script, line 6)", 30000))
      << server.output();
  std::filesystem::remove(dir.file("home/userraw/mp/playeranim.script"));
  server.send("map mp_sample\n");
  ASSERT_TRUE(server.waitFor("-----------------------------------\n", 30000)) << server.output();
  server.send("quit\n");
  const ProcessResult r = server.wait(30000);
  ASSERT_FALSE(r.timedOut) << r.out;
  EXPECT_EQ(r.exitCode, 0) << r.out;
  const size_t drop = r.out.find("unknown parameter 'loudly'");
  EXPECT_NE(r.out.find("Server: mp_sample", drop), std::string::npos) << "the second start ran";
  EXPECT_NE(r.out.find("-----------------------------------\n", drop), std::string::npos) << "and its level runs";
  EXPECT_EQ(r.out.find("-----------------------------------\n"), r.out.find("-----------------------------------\n", drop))
      << "the bad script's start never ran its level";
}

}  // namespace
