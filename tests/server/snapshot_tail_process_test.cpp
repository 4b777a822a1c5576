// The rarely changing end of a player's state (hud elements, objectives) in the real program: a
// game type script on the sample map changes it only after seconds in which it stood still, and
// each change must reach the player's own snapshots, which the server otherwise sends without
// looking at that end again.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/process.h"
#include "support/test_client.h"

namespace {

using test_client::Client;
using test_client::Identity;
using zarvo_test::TempDir;

// The sample free-for-all; each player gets, 1.5 s apart, a hud element of its own (an archived one,
// as new elements are), a new value and place for it, an objective, and the element's end. Every
// step is announced.
constexpr const char *kTailGameType =
    "main()\n{\n\tmaps\\mp\\gametypes\\_arena::init(\"mp_dm_spawn\", false, 0, 0);\n"
    "\tlevel.callbackPlayerConnect = ::onPlayerConnect;\n}\n\n"
    "onPlayerConnect()\n{\n\tmaps\\mp\\gametypes\\_arena::Callback_PlayerConnect();\n\tself thread changeTail();\n}\n\n"
    "changeTail()\n{\n\tself endon(\"disconnect\");\n"
    "\twait 1.5;\n\thud = newclienthudelem(self);\n\thud setvalue(7);\n\tprint(\"tail step 1\\n\");\n"
    "\twait 1.5;\n\thud setvalue(8);\n\thud.x = 40;\n\tprint(\"tail step 2\\n\");\n"
    "\twait 1.5;\n\tobjective_add(2, \"active\", (10, 20, 30));\n\tprint(\"tail step 3\\n\");\n"
    "\twait 1.5;\n\thud destroy();\n\tprint(\"tail step 4\\n\");\n}\n";

class SnapshotTailProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_client::InitCrypto(); }
};

TEST_F(SnapshotTailProcess, HudAndObjectiveChangesAfterStillFramesReachThePlayersSnapshots) {
  TempDir dir;
  dir.write("home/userraw/maps/mp/gametypes/dm.gsc", kTailGameType);
  const int port = zarvo_test::FreeGamePort();
  zarvo_test::ServerProcess server(zarvo_test::SampleMapArgs(dir, port, "dm"), dir.path());
  ASSERT_TRUE(server.waitFor("Calculate referenced files", 30000)) << server.output();
  Identity id;
  Client client(port, 3131);
  ASSERT_EQ(client.Connect(id), "connectResponse") << server.output();
  ASSERT_TRUE(client.AwaitGamestate()) << client.Describe();

  // Plays until the step is announced and then until the newest decoded snapshot shows it (at
  // most 3 s after the announcement); the frames before it held the previous step for 1.5 s.
  auto reach = [&](int step, const std::function<bool(const playerState_s &)> &shows) {
    const std::string line = "tail step " + std::to_string(step) + "\n";
    for (int i = 0; i < 200 && server.output().find(line) == std::string::npos; ++i) {
      client.Play(50);
      server.waitFor(line, 1);
    }
    if (server.output().find(line) == std::string::npos) return false;
    for (int i = 0; i < 60; ++i) {
      client.Play(50);
      for (auto s = client.snapshots.rbegin(); s != client.snapshots.rend(); ++s) {
        if (!s->valid) continue;
        if (shows(s->ps)) return true;
        break;
      }
    }
    return false;
  };
  EXPECT_TRUE(reach(1, [](const playerState_s &ps) {
    return ps.hudElems.archived[0].type != 0 && ps.hudElems.archived[0].value == 7.0f;
  })) << server.output();
  EXPECT_TRUE(reach(2, [](const playerState_s &ps) {
    return ps.hudElems.archived[0].value == 8.0f && ps.hudElems.archived[0].x == 40.0f;
  })) << server.output();
  EXPECT_TRUE(reach(3, [](const playerState_s &ps) {
    return ps.objectives[2].state != 0 && ps.objectives[2].origin[0] == 10.0f && ps.objectives[2].origin[2] == 30.0f &&
           ps.hudElems.archived[0].value == 8.0f;
  })) << server.output();
  EXPECT_TRUE(reach(4, [](const playerState_s &ps) {
    return ps.hudElems.archived[0].type == 0 && ps.objectives[2].state != 0;
  })) << server.output();
}

}  // namespace
