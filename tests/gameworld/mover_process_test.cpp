// The sample map's lift, seen from outside: the real binary with the sample content, a headless
// client on loopback. The test's game type puts the player on the lift once spawned; the map's own
// script raises and lowers the lift, and the player's origin in its snapshots rides up with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_client.h"

namespace {

using test_client::Client;
using test_client::Identity;
using zarvo_test::TempDir;

// The lift's place in the sample map: its top 8 above the floor at (-200, -450), raised by 128.
constexpr float kLiftX = -200, kLiftY = -450, kLiftBottom = 8, kLiftRise = 128;

// The sample free-for-all with a connect callback that, once the player is spawned, stands it on
// the lift, and tells when the lift's move is done.
constexpr const char *kRideGameType =
    "main()\n{\n\tmaps\\mp\\gametypes\\_arena::init(\"mp_dm_spawn\", false, 0, 0);\n"
    "\tlevel.callbackPlayerConnect = ::onPlayerConnect;\n}\n\n"
    "onPlayerConnect()\n{\n\tif (isdefined(self.sessionstate))\n\t\tprint(\"session state field: game\\n\");\n"
    "\telse\n\t\tprint(\"session state field: script\\n\");\n\tself thread ride();\n"
    "\tmaps\\mp\\gametypes\\_arena::Callback_PlayerConnect();\n}\n\n"
    "ride()\n{\n\twhile (self.sessionstate != \"playing\")\n\t\twait 0.05;\n\twait 0.5;\n\tlift = getent(\"sample_lift\", \"targetname\");\n"
    "\tself setorigin(lift.origin + (0, 0, 1));\n\tprint(\"on the lift\\n\");\n"
    "\tfor (;;)\n\t{\n\t\tlift waittill(\"movedone\");\n\t\tprint(\"lift movedone at \" + lift.origin[2] + \"\\n\");\n\t}\n}\n";

// With zone files (the map, its script and the lift in the map's zone) and without (the loose map
// file and script of the sample archive).
class MoverProcess : public ::testing::TestWithParam<bool> {};

TEST_P(MoverProcess, APlayerStandingOnTheSampleLiftIsCarriedUpAndTheScriptSeesMovedone) {
  test_client::InitCrypto();
  TempDir dir;
  dir.write("home/userraw/maps/mp/gametypes/dm.gsc", kRideGameType);
  const int port = zarvo_test::FreeGamePort();
  std::vector<std::string> args = zarvo_test::SampleMapArgs(dir, port, "dm");
  const bool zones = GetParam();
  args.insert(args.end() - 2, {"+set", "useFastFiles", zones ? "1" : "0"});
  zarvo_test::ServerProcess server(args, dir.path());
  ASSERT_TRUE(server.waitFor("Calculate referenced files", 30000)) << server.output();
  Identity id;
  Client client(port, 3333);
  client.name = "Rider";
  ASSERT_EQ(client.Connect(id), "connectResponse") << server.output();
  ASSERT_TRUE(client.AwaitGamestate()) << client.Describe();
  ASSERT_TRUE(server.waitFor("session state field: ", 10000)) << server.output();
  if (server.output().find("session state field: script") != std::string::npos)
    GTEST_SKIP() << "the player script fields are not built: nobody leaves the spectators";
  // Standing still, commands every 25 ms at the times of the snapshots, for one whole round of the
  // lift (3 s at the bottom, 4 s up, 3 s at the top, 4 s down) and a little more.
  float lowest = 1e9f, highest = -1e9f;
  float highestX = 0, highestY = 0;
  bool onLift = false;
  for (int elapsed = 0; elapsed < 17000; elapsed += 25) {
    if (!client.snapshots.empty() && client.snapshots.back().serverTime > client.moveTime())
      client.setMoveTime(client.snapshots.back().serverTime);
    client.setMoveTime(client.moveTime() + 25);
    client.SendMessage(client.Move(1, client.moveTime()));
    client.Pump(25);
    if (!onLift) {
      onLift = server.waitFor("on the lift", 1);
      continue;
    }
    if (client.snapshots.empty() || !client.snapshots.back().valid) continue;
    const float *origin = client.snapshots.back().ps.origin;
    if (std::abs(origin[0] - kLiftX) > 48 || std::abs(origin[1] - kLiftY) > 48) continue;  // not yet placed
    lowest = std::min(lowest, origin[2]);
    if (origin[2] > highest) {
      highest = origin[2];
      highestX = origin[0];
      highestY = origin[1];
    }
  }
  ASSERT_TRUE(onLift) << server.output();
  server.waitFor("lift movedone at 8", 100);  // reads what the server printed meanwhile
  EXPECT_NEAR(lowest, kLiftBottom, 2.0f) << "standing on the lift at the bottom\n" << server.output();
  EXPECT_NEAR(highest, kLiftBottom + kLiftRise, 2.0f) << "carried to the top\n" << server.output();
  EXPECT_NEAR(highestX, kLiftX, 1.0f) << "straight up";
  EXPECT_NEAR(highestY, kLiftY, 1.0f);
  EXPECT_NE(server.output().find("lift movedone at " + std::to_string(static_cast<int>(kLiftBottom + kLiftRise))),
            std::string::npos)
      << server.output();
  EXPECT_EQ(server.output().find("script runtime error"), std::string::npos) << server.output();
  EXPECT_EQ(server.output().find("Loading fastfile") != std::string::npos, zones) << server.output();
}

INSTANTIATE_TEST_SUITE_P(BothForms, MoverProcess, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Zones" : "LooseFiles"; });

}  // namespace
