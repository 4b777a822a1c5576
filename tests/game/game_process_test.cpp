// The game on the sample map, in process: a map start prints the game's banner in order and runs the
// game type's main and then the map's main (loose scripts here, which print a line before doing what
// the sample's do, after counting the map's spawn points); a fast restart shuts the game down keeping
// its scripts and starts it again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/process.h"

namespace {

using zarvo_test::ProcessResult;
using zarvo_test::TempDir;

std::string SampleBase() { return std::filesystem::path(ZARVO_BINARY).parent_path().string() + "/sample-base"; }

TEST(GameProcess, AMapStartPrintsTheBannerAndRunsTheGameTypesAndTheMapsMain) {
  TempDir dir;
  dir.write("home/userraw/maps/mp/gametypes/war.gsc",
            "main()\n{\n\tprint(\"war main ran\\n\");\n"
            "\tspawns = getentarray(\"mp_tdm_spawn\", \"classname\");\n"
            "\tprint(\"tdm spawn points: \" + spawns.size + \" of class \" + spawns[0].classname + \"\\n\");\n"
            "\tmaps\\mp\\gametypes\\_arena::init(\"mp_tdm_spawn\", true);\n}\n");
  dir.write("home/userraw/maps/mp/mp_sample.gsc", "main()\n{\n\tprint(\"mp_sample main ran\\n\");\n}\n");
  zarvo_test::ServerProcess server({"-nogui", "+set", "net_port", std::to_string(zarvo_test::FreeGamePort()), "+set",
                                    "fs_basepath", SampleBase(), "+set", "fs_homepath", dir.file("home"), "+set",
                                    "g_gametype", "war", "+map", "mp_sample"},
                                   dir.path());
  ASSERT_TRUE(server.waitFor("mp_sample main ran", 30000)) << server.output();
  server.send("fast_restart\n");
  ASSERT_TRUE(server.waitFor("==== ShutdownGame (0) ====", 30000)) << server.output();
  ASSERT_TRUE(server.waitFor("Calculate referenced files", 30000)) << server.output();
  server.send("echo level_still_up\nquit\n");
  const ProcessResult r = server.wait(30000);
  ASSERT_FALSE(r.timedOut) << r.out;
  EXPECT_EQ(r.exitCode, 0) << r.out;
  const std::string &out = r.out;
  const char *order[] = {
      "Server: mp_sample\n",
      "------- Game Initialization -------\n",
      "gamename: Tarqonia\n",
      "gamedate: Feb 12 2009\n",
      "-----------------------------------\n",
      "war main ran",
      "tdm spawn points: 8 of class mp_tdm_spawn\n",  // the map's entities, found by a field
      "mp_sample main ran",
      "==== ShutdownGame (0) ====\n",  // the fast restart keeps the scripts
      "------- Game Initialization -------\n",
      "war main ran",
      "level_still_up",
      "==== ShutdownGame (1) ====\n",
  };
  size_t at = 0;
  for (const char *line : order) {
    const size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << out.substr(at);
    at = found + 1;
  }
  const size_t restart = out.find("==== ShutdownGame (0) ====\n");
  EXPECT_EQ(out.find("GSC LOAD REPORT", restart), std::string::npos) << "the restart keeps the loaded scripts";
  EXPECT_EQ(out.find("No game module"), std::string::npos);
  EXPECT_EQ(out.find("EntHandle BEGIN"), std::string::npos) << "no handle stays bound after the level";
}

}  // namespace
