// A player hit lethally in the very frame it spawned, before the end of that frame has made its
// model instance: the real server with the sample content, a bot added by an operator's script.
#include <gtest/gtest.h>

#include <string>

#include "support/process.h"
#include "tests/samplecontent/sample_fixture.h"

namespace {

using zarvo_test::TempDir;

// The script wakes on the bot's spawn notify, in the game type's spawn code of that frame, and hits
// it there; then again a frame later should it still be playing.
constexpr const char *kSpawnHitScript =
    "init()\n{\n  level thread hitAtSpawn();\n}\n"
    "hitAtSpawn()\n{\n"
    "  wait 0.5;\n"
    "  bot = addtestclient();\n"
    "  bot waittill(\"spawned_player\");\n"
    "  print(\"spawn hit before: \" + bot.sessionstate + \"\\n\");\n"
    "  bot finishplayerdamage(bot, bot, 1000, 0, \"MOD_RIFLE_BULLET\", level.primaryWeapon, bot.origin, (1, 0, 0), "
    "\"none\", 0);\n"
    "  print(\"spawn hit after: \" + bot.sessionstate + \" \" + bot.health + \"\\n\");\n"
    "  wait 0.05;\n"
    "  if (bot.sessionstate == \"playing\")\n"
    "    bot finishplayerdamage(bot, bot, 1000, 0, \"MOD_RIFLE_BULLET\", level.primaryWeapon, bot.origin, (1, 0, 0), "
    "\"none\", 0);\n"
    "  print(\"spawn hit done\\n\");\n"
    "}\n";

TEST(SpawnHitProcess, APlayerKilledInTheFrameItSpawnedDiesAndTheServerRunsOn) {
  TempDir dir;
  dir.write("home/userraw/scripts/spawnhit.gsc", kSpawnHitScript);
  zarvo_test::ServerProcess server(
      {"+set", "net_port", std::to_string(zarvo_test::FreeGamePort()), "+set", "fs_basepath",
       sample_test::SampleBase(), "+set", "fs_homepath", dir.file("home"), "+set", "sv_pure", "0", "+set",
       "g_gametype", "dm", "+set", "developer", "1", "+map", "mp_sample"},
      dir.path());
  ASSERT_TRUE(server.waitFor("spawn hit after", 30000)) << server.output();
  // A second hit on a player left living with no health ends the script with an error instead.
  EXPECT_TRUE(server.waitFor("spawn hit done", 3000)) << server.output();
  EXPECT_NE(server.output().find("spawn hit before: playing"), std::string::npos) << server.output();
  EXPECT_NE(server.output().find("spawn hit after: dead 0"), std::string::npos) << server.output();
  EXPECT_EQ(server.output().find("No die handler"), std::string::npos) << server.output();
  EXPECT_EQ(server.output().find("Server Shutdown"), std::string::npos) << server.output();
}

}  // namespace
