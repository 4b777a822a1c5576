// The real server on the sample map, zone files off and on: a custom script adds two bots, stands
// them 180 units apart, and has one cook a sample frag grenade and throw it at the other's feet.
// The grenade flies, bounces, explodes on its cooked fuse and kills the standing bot; the game
// log's kill line names the grenade and its splash.
#include <gtest/gtest.h>

#include <string>

#include "support/process.h"
#include "tests/samplecontent/sample_fixture.h"

namespace {

using zarvo_test::ServerProcess;
using zarvo_test::TempDir;

constexpr const char *kThrowScript =
    "init()\n{\n  level thread run();\n}\n"
    "run()\n{\n"
    "  wait 1;\n"
    "  thrower = addtestclient();\n"
    "  victim = addtestclient();\n"
    "  while (thrower.sessionstate != \"playing\" || victim.sessionstate != \"playing\")\n    wait 0.1;\n"
    "  victim setorigin((420, 0, 0));\n"
    "  thrower setorigin((600, 0, 0));\n"
    "  thrower botlookat((500, 0, 0), 0.1);\n"
    "  wait 0.5;\n"
    "  thrower botaction(\"+frag\");\n"
    "  wait 2.9;\n"
    "  thrower botaction(\"-frag\");\n"
    "  print(\"frag thrown by \" + thrower.name + \" at \" + victim.name + \"\\n\");\n"
    "  victim waittill(\"death\");\n"
    "  print(\"frag victim dead\\n\");\n"
    "}\n";

TEST(MissileProcess, AThrownFragKillsAStandingBotAndTheLogNamesIt) {
  for (const char *fastFiles : {"0", "1"}) {
    SCOPED_TRACE(fastFiles);
    TempDir dir;
    dir.write("home/userraw/scripts/throw.gsc", kThrowScript);
    ServerProcess server({"-nogui", "+set", "net_port", std::to_string(zarvo_test::FreeGamePort()), "+set",
                          "fs_basepath", sample_test::SampleBase(), "+set", "fs_homepath", dir.file("home"), "+set",
                          "useFastFiles", fastFiles, "+set", "g_gametype", "dm", "+set", "g_log", "games_mp.log",
                          "+set", "g_logSync", "1", "+map", "mp_sample"},
                         dir.path());
    ASSERT_TRUE(server.waitFor("frag thrown by ", 30000)) << server.output();
    EXPECT_TRUE(server.waitFor("frag victim dead\n", 10000)) << server.output();
    server.send("quit\n");
    server.closeInput();
    const zarvo_test::ProcessResult r = server.wait(30000);
    ASSERT_FALSE(r.timedOut) << r.out;
    EXPECT_EQ(r.out.find("script runtime error"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    const std::string log = dir.read("home/userraw/games_mp.log");
    EXPECT_NE(log.find(";sample_frag_mp;MOD_GRENADE_SPLASH;"), std::string::npos) << log;
  }
}

}  // namespace
