// Snapshots as a client sees them: the real binary with a map running, the headless test client
// on loopback (a LAN client: a message every frame) or in a network namespace outside the LAN
// (paced by its rate and snapshot interval), decoding every snapshot against the base it names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/server_fixture.h"
#include "server/sv_packet_fixture.h"
#include "support/test_client.h"

namespace {

using sv_packet_test::NetnsPeer;
using sv_packet_test::QueryServer;
using sv_packet_test::TempDir;
using test_client::Client;
using test_client::Identity;
using test_client::Snapshot;

class SnapshotProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_test::RegisterServerCvars();
    test_client::InitCrypto();
  }

  static std::vector<std::string> Settings(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"+set", "sv_pure", "0", "+set", "developer", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  static bool Join(Client &client, const Identity &id, QueryServer &server) {
    const std::string failed = test_client::Join(client, id, server.process());
    if (!failed.empty()) ADD_FAILURE() << failed;
    return failed.empty();
  }

  // The snapshots after the first n, all of which must have decoded.
  static std::vector<Snapshot> Decoded(const Client &client) {
    std::vector<Snapshot> out;
    for (const Snapshot &s : client.snapshots) {
      EXPECT_TRUE(s.valid) << "snapshot of packet " << s.sequence << " (delta " << s.deltaNum << ")";
      out.push_back(s);
    }
    return out;
  }
};

TEST_F(SnapshotProcess, ALanClientGetsOneDeltaSnapshotPerFramePaddedAsSet) {
  struct Case {
    const char *fps;
    int stepMsec;
  };
  for (const Case &c : {Case{"20", 50}, Case{"40", 25}}) {
    SCOPED_TRACE(std::string("sv_fps ") + c.fps);
    TempDir dir;
    QueryServer server(dir, Settings({"+set", "sv_fps", c.fps, "+set", "sv_padPackets", "10"}));
    ASSERT_TRUE(server.ready());
    Identity id;
    Client client(server.port());
    ASSERT_TRUE(Join(client, id, server)) << server.process().output();
    client.Play(1500);
    const std::vector<Snapshot> snaps = Decoded(client);
    ASSERT_GE(snaps.size(), 20u) << client.Describe();
    EXPECT_EQ(snaps.front().deltaNum, 0) << "the first snapshot is full";
    int deltas = 0;
    for (size_t i = 0; i < snaps.size(); ++i) {
      const Snapshot &s = snaps[i];
      EXPECT_EQ(s.padBytes, 10);
      EXPECT_EQ(s.flags & 2, 0) << "an active client's snapshots are not flagged inactive";
      EXPECT_EQ(s.ps.clientNum, 0);
      ASSERT_EQ(s.clients.count(0), 1u) << "its own client state";
      EXPECT_EQ(s.clients.at(0).clientNum, 0);
      EXPECT_EQ(s.entities.count(0), 0u) << "its own entity is not sent";
      if (i > 0) {
        EXPECT_EQ(s.serverTime - snaps[i - 1].serverTime, c.stepMsec * (s.sequence - snaps[i - 1].sequence));
        EXPECT_LE(s.deltaNum, 28);
      }
      if (s.deltaNum > 0) ++deltas;
    }
    EXPECT_GE(deltas, static_cast<int>(snaps.size()) - 2) << "later snapshots delta against the acknowledged one";
  }
}

TEST_F(SnapshotProcess, AClientThatStopsAcknowledgingGetsAFullSnapshotAfter28Packets) {
  TempDir dir;
  QueryServer server(dir, Settings());
  ASSERT_TRUE(server.ready());
  Identity id;
  Client client(server.port());
  ASSERT_TRUE(Join(client, id, server)) << server.process().output();
  client.Play(500);
  const size_t before = client.snapshots.size();
  ASSERT_GT(before, 0u);
  client.Pump(2000);  // 40 frames without a word from the client
  std::vector<int> deltas;
  for (size_t i = before; i < client.snapshots.size(); ++i) deltas.push_back(client.snapshots[i].deltaNum);
  ASSERT_GE(deltas.size(), 32u);
  int maxDelta = 0;
  for (int d : deltas) maxDelta = d > maxDelta ? d : maxDelta;
  EXPECT_EQ(maxDelta, 28);
  EXPECT_EQ(deltas.back(), 0) << "too far behind: full snapshots";
  client.Play(500);
  const std::vector<Snapshot> snaps = Decoded(client);
  EXPECT_GT(snaps.back().deltaNum, 0) << "deltas again once it acknowledges";
}

TEST_F(SnapshotProcess, AnotherPlayerEntersAndLeavesTheSnapshot) {
  TempDir dir;
  QueryServer server(dir, Settings());
  ASSERT_TRUE(server.ready());
  Identity idA;
  Identity idB;
  Client a(server.port(), 1111);
  Client b(server.port(), 2222);
  b.name = "Other";
  ASSERT_TRUE(Join(a, idA, server)) << server.process().output();
  a.Play(300);
  ASSERT_FALSE(a.snapshots.empty());
  EXPECT_EQ(a.snapshots.back().entities.count(1), 0u);
  EXPECT_EQ(a.snapshots.back().clients.count(1), 0u);

  // A keeps acknowledging while B is still primed, as a playing client does.
  ASSERT_EQ(b.Connect(idB), "connectResponse");
  ASSERT_TRUE(b.AwaitGamestate()) << b.Describe();
  a.Play(300);
  b.SendMessage(b.Move(1, 100));
  ASSERT_TRUE(server.process().waitFor("Going from CS_PRIMED to CS_ACTIVE for Other", 5000));
  b.Play(300);
  a.Play(300);
  ASSERT_TRUE(a.snapshots.back().valid);
  // The fixture's game type spawns nobody: B is a spectator without a body, seen as a client only.
  EXPECT_EQ(a.snapshots.back().entities.count(1), 0u) << "B has no body\n" << server.process().output();
  ASSERT_EQ(a.snapshots.back().clients.count(1), 1u);
  EXPECT_EQ(a.snapshots.back().clients.at(1).clientNum, 1);
  ASSERT_FALSE(b.snapshots.empty());
  EXPECT_EQ(b.snapshots.back().entities.count(0), 0u) << "nor A";
  // Every player with a gamestate, itself included, stays in each one's list while B joins.
  for (const Client *viewer : {&a, &b}) {
    SCOPED_TRACE(viewer->name);
    EXPECT_EQ(viewer->snapshots.back().clients.count(0), 1u);
    EXPECT_EQ(viewer->snapshots.back().clients.count(1), 1u);
  }
  int withoutA = 0;
  for (const Snapshot &s : a.snapshots) withoutA += s.clients.count(0) == 1 ? 0 : 1;
  EXPECT_EQ(withoutA, 0) << "snapshots of A without its own client state";

  // As a game client does, the disconnect is said until the server has heard it.
  bool dropped = false;
  for (int attempt = 0; attempt < 3 && !dropped; ++attempt) {
    b.SendMessage(b.ClientCommand("disconnect"));
    dropped = server.process().waitFor("Player Other, 1 dropped", 2000);
  }
  ASSERT_TRUE(dropped) << server.process().output();
  a.Play(300);
  ASSERT_TRUE(a.snapshots.back().valid);
  EXPECT_GT(a.snapshots.back().deltaNum, 0) << "the removals come as a delta";
  EXPECT_EQ(a.snapshots.back().entities.count(1), 0u);
  EXPECT_EQ(a.snapshots.back().clients.count(1), 0u);
  EXPECT_EQ(a.snapshots.back().clients.count(0), 1u) << "A stays in its own snapshot";
}

TEST_F(SnapshotProcess, AHugePaddingIsCutSoSnapshotsStillArrive) {
  TempDir dir;
  QueryServer server(dir, Settings({"+set", "sv_padPackets", "2000000000"}));
  ASSERT_TRUE(server.ready());
  Identity id;
  Client client(server.port());
  ASSERT_TRUE(Join(client, id, server)) << server.process().output();
  client.Play(500);
  const std::vector<Snapshot> snaps = Decoded(client);
  ASSERT_FALSE(snaps.empty());
  EXPECT_EQ(snaps.back().padBytes, 1024);
  EXPECT_EQ(server.process().output().find("EXE_SERVERMESSAGEOVERFLOW"), std::string::npos);
}

// From outside the LAN the client's own rate and snapshot interval pace it.
TEST_F(SnapshotProcess, AClientOutsideTheLanIsPacedByItsSnapsAndRate) {
  NetnsPeer ns;
  if (!ns.created()) GTEST_SKIP() << "no network namespace for a non-LAN client (" << ns.why() << ")";
  struct Case {
    const char *rate;
    const char *snaps;
    const char *pad;
    int minStep;
    int rateDelayed;
  };
  // 10 snaps: one message every 100 ms. Rate 5000 with ~1100 bytes: (1100 + 48) x 1000 / 5000 ms.
  for (const Case &c : {Case{"25000", "10", "0", 100, 0}, Case{"5000", "20", "1000", 220, 1}}) {
    SCOPED_TRACE(std::string("rate ") + c.rate + " snaps " + c.snaps);
    TempDir dir;
    QueryServer server(dir, Settings({"+set", "sv_padPackets", c.pad}));
    ASSERT_TRUE(server.ready());
    Identity id;
    std::unique_ptr<sv_packet_test::UdpPeer> socket = ns.socket();
    ASSERT_TRUE(socket->ok());
    Client client(server.port(), socket->release(), NetnsPeer::kHostAddress, 3333);
    client.rate = c.rate;
    client.snaps = c.snaps;
    ASSERT_TRUE(Join(client, id, server)) << server.process().output();
    client.Play(2000);
    const std::vector<Snapshot> snaps = Decoded(client);
    ASSERT_GE(snaps.size(), 5u);
    for (size_t i = 1; i < snaps.size(); ++i) {
      EXPECT_GE(snaps[i].serverTime - snaps[i - 1].serverTime, c.minStep);
      EXPECT_LE(snaps[i].serverTime - snaps[i - 1].serverTime, c.minStep + 50);
      EXPECT_EQ(snaps[i].flags & 1, c.rateDelayed);
    }
  }
}

}  // namespace
