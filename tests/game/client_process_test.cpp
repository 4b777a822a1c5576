// Two players on the sample map, seen from outside: the real binary with the sample content and
// its free-for-all game type, two headless clients on loopback. The first is spawned by the game
// type, runs forward until something stops it; the second sees it as a player entity moving in
// its snapshots, then standing still.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_client.h"

namespace {

using test_client::Client;
using test_client::Identity;
using test_client::Snapshot;
using zarvo_test::TempDir;

constexpr float kArenaHalf = 768.0f;  // the sample arena's inside half-width
constexpr int kForward = 127;

// The sample free-for-all, with a line first in its connect callback that tells whether the
// player's session state is a field of the game's (only then do the game type's "sessionstate"
// writes reach the game). The server runs without developer mode, so that the script errors of
// builtins not built yet (the spawn points' set-down, the weapon loadout) are silent and the game
// type goes on, as it does on an operator's server: a player spawned 16 units up falls.
constexpr const char *kProbeGameType =
    "main()\n{\n\tmaps\\mp\\gametypes\\_arena::init(\"mp_dm_spawn\", false, 0, 0);\n"
    "\tlevel.callbackPlayerConnect = ::onPlayerConnect;\n}\n\n"
    "onPlayerConnect()\n{\n\tif (isdefined(self.sessionstate))\n\t\tprint(\"session state field: game\\n\");\n"
    "\telse\n\t\tprint(\"session state field: script\\n\");\n"
    "\tmaps\\mp\\gametypes\\_arena::Callback_PlayerConnect();\n}\n";

class ClientProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_client::InitCrypto(); }

  // Connects, takes the gamestate and moves until the first snapshot decodes (the client is
  // active); "" then, else what went wrong.
  static std::string Join(Client &client, const Identity &id) {
    const std::string reply = client.Connect(id);
    if (reply != "connectResponse") return "connect answered '" + reply + "'";
    if (!client.AwaitGamestate()) return "no gamestate: " + client.Describe();
    for (int i = 0; i < 200 && Decoded(client).empty(); ++i) {
      client.setMoveTime(client.moveTime() + 25);
      client.SendMessage(client.Move(1, client.moveTime()));
      client.Pump(25);
    }
    return Decoded(client).empty() ? "no snapshot: " + client.Describe() : "";
  }

  // The snapshots that decoded, from the index on.
  static std::vector<Snapshot> Decoded(const Client &client, size_t from = 0) {
    std::vector<Snapshot> out;
    for (size_t i = from; i < client.snapshots.size(); ++i) {
      if (client.snapshots[i].valid) out.push_back(client.snapshots[i]);
    }
    return out;
  }

  // Where each client last saw the runner: its own origin, and its body in the watcher's view.
  struct Seen {
    float own[2];
    bool watched;
    float body[2];
  };

  // Commands every 25 ms for ms (the runner's at the times of the snapshots it gets), noting
  // after each what the two clients' newest decoded snapshots show (a client keeps only its last
  // 64 snapshots).
  static std::vector<Seen> Run(Client &runner, int ms, int forward, Client &watcher) {
    std::vector<Seen> seen;
    for (int elapsed = 0; elapsed < ms; elapsed += 25) {
      if (!runner.snapshots.empty() && runner.snapshots.back().serverTime > runner.moveTime())
        runner.setMoveTime(runner.snapshots.back().serverTime);
      runner.setMoveTime(runner.moveTime() + 25);
      runner.SendMessage(runner.Move(1, runner.moveTime(), forward));
      watcher.setMoveTime(watcher.moveTime() + 25);
      watcher.SendMessage(watcher.Move(1, watcher.moveTime()));
      runner.Pump(20);
      watcher.Pump(5);
      const std::vector<Snapshot> own = Decoded(runner);
      const std::vector<Snapshot> view = Decoded(watcher);
      if (own.empty()) continue;
      Seen s{{own.back().ps.origin[0], own.back().ps.origin[1]}, false, {0, 0}};
      if (!view.empty() && view.back().entities.count(0)) {
        const entityState_s &body = view.back().entities.at(0);
        EXPECT_EQ(body.eType, 1) << "a player";
        s.watched = true;
        s.body[0] = body.lerp.pos.trBase[0];
        s.body[1] = body.lerp.pos.trBase[1];
      }
      seen.push_back(s);
    }
    return seen;
  }
};

TEST_F(ClientProcess, APlayerSpawnedByTheGameTypeRunsToAWallAndAnotherPlayerSeesItMove) {
  TempDir dir;
  dir.write("home/userraw/maps/mp/gametypes/dm.gsc", kProbeGameType);
  const int port = zarvo_test::FreeGamePort();
  zarvo_test::ServerProcess server(zarvo_test::SampleMapArgs(dir, port, "dm"), dir.path());
  ASSERT_TRUE(server.waitFor("Calculate referenced files", 30000)) << server.output();
  Identity idA;
  Identity idB;
  Client a(port, 1111);
  Client b(port, 2222);
  a.name = "Runner";
  b.name = "Watcher";
  ASSERT_EQ(Join(a, idA), "") << server.output();
  ASSERT_TRUE(server.waitFor("session state field: ", 5000)) << server.output();
  if (server.output().find("session state field: script") != std::string::npos)
    GTEST_SKIP() << "the player script fields are not built: the game type's \"sessionstate\" writes stay "
                    "script variables, so nobody leaves the spectators";
  ASSERT_EQ(Join(b, idB), "") << server.output();
  Run(a, 500, 0, b);
  ASSERT_FALSE(Decoded(a).empty()) << a.Describe();
  const Snapshot spawned = Decoded(a).back();
  EXPECT_EQ(spawned.ps.clientNum, 0);
  EXPECT_EQ(spawned.ps.pm_type, 0) << "playing, not a spectator";
  ASSERT_FALSE(Decoded(b).empty()) << b.Describe();
  ASSERT_EQ(Decoded(b).back().entities.count(0), 1u) << "the runner's body\n" << server.output();
  EXPECT_EQ(Decoded(b).back().entities.at(0).eType, 1);

  // Forward until something stops it: 14 s is well beyond crossing the arena at running speed.
  const std::vector<Seen> seen = Run(a, 14000, kForward, b);
  ASSERT_GE(seen.size(), 100u);
  const Seen &first = seen.front();
  const Seen &last = seen.back();
  EXPECT_GT(std::hypot(last.own[0] - first.own[0], last.own[1] - first.own[1]), 100.0f) << "it ran";
  EXPECT_LT(std::fabs(last.own[0]), kArenaHalf);
  EXPECT_LT(std::fabs(last.own[1]), kArenaHalf);
  // For the last second it stands against what stopped it, still pressing forward.
  for (size_t i = seen.size() - 40; i < seen.size(); ++i) {
    EXPECT_NEAR(seen[i].own[0], last.own[0], 0.5f);
    EXPECT_NEAR(seen[i].own[1], last.own[1], 0.5f);
  }
  // The watcher saw the body move on the way and come to rest where the runner stands.
  const auto watchedFirst = std::find_if(seen.begin(), seen.end(), [](const Seen &s) { return s.watched; });
  ASSERT_NE(watchedFirst, seen.end());
  ASSERT_TRUE(last.watched);
  EXPECT_GT(std::hypot(last.body[0] - watchedFirst->body[0], last.body[1] - watchedFirst->body[1]), 100.0f)
      << "the body moved in the watcher's snapshots";
  int distinct = 0;
  // The spawn point's facing decides the direction of the run: either coordinate may change.
  for (size_t i = 1; i < seen.size(); ++i)
    distinct += seen[i].body[0] != seen[i - 1].body[0] || seen[i].body[1] != seen[i - 1].body[1] ? 1 : 0;
  EXPECT_GT(distinct, 10) << "seen moving step by step, not jumping once";
  EXPECT_NEAR(last.body[0], last.own[0], 2.0f);
  EXPECT_NEAR(last.body[1], last.own[1], 2.0f);
}

}  // namespace
