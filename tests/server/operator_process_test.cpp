// Operators against the real binary with a player of the project's test client and two bots that
// the game type script adds and steers: the UDP remote console (the out-of-band rcon line) and
// Debian's python3-rcon over the TCP remote console run status, say, kick, tempban and
// map_rotate; the bots show in status, getstatus and the A2S player list; the kicked player gets
// its drop text and the banned one is dropped with the ban text when it comes back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "admin/sec_crypto.h"
#include "server/server_fixture.h"
#include "server/sv_packet_fixture.h"
#include "support/test_client.h"

namespace {

using sv_packet_test::Oob;
using sv_packet_test::QueryServer;
using sv_packet_test::UdpPeer;
using zarvo_test::TempDir;

const char *const kPassword = "operatorpass";

// The game type adds two bots once the level runs and steers the first with every method.
const char *const kBotScript = R"(main()
{
  level thread addbots();
}

addbots()
{
  wait 0.2;
  walker = addtestclient("Walker");
  other = addtestclient();
  walker botmoveto((100, 0, 0));
  walker botaction("+fire");
  walker botlookat((100, 100, 60), 1);
  walker botweapon("");
  walker botlookatplayer(other);
  print("bots added\n");
}
)";

bool HavePythonRcon() {
  return zarvo_test::RunCommand("timeout 30 /usr/bin/python3 -c 'import rcon.source' 2>&1").empty();
}

class OperatorProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_test::RegisterServerCvars();
    if (!Sec_Initialized()) Sec_Init();
  }

  void Start() {
    // The home path's game folder comes before the base folder the server fixture writes.
    dir_.write("home/userraw/maps/mp/gametypes/war.gsc", kBotScript);
    server_ = std::make_unique<QueryServer>(
        dir_, std::vector<std::string>{"+set", "rcon_password", kPassword, "+set", "sv_pure", "0", "+set",
                                       "sv_mapRotation", "gametype war map mp_fixture map mp_missing"});
    ASSERT_TRUE(server_->ready()) << server_->process().output();
    ASSERT_TRUE(server_->process().waitFor("bots added\n", 10000)) << server_->process().output();
  }

  // One command over the UDP remote console: the text of every "print" packet of the answer.
  std::string Rcon(const std::string &command, int quietMs = 400) {
    std::string text;
    for (const std::string &d : server_->ask(Oob("rcon " + std::string(kPassword) + " " + command), quietMs, 5000)) {
      const std::string head = Oob("print\n");
      if (d.compare(0, head.size(), head) == 0) text += d.substr(head.size());
    }
    return text;
  }

  // A player that is in the world.
  bool Join(test_client::Client *player, const test_client::Identity &id) {
    lastReply_ = player->Connect(id);
    if (lastReply_ != "connectResponse") return false;
    if (!player->AwaitGamestate()) return false;
    player->Play(300);
    return true;
  }

  static bool Received(const test_client::Client &player, const std::string &start) {
    for (const std::string &c : player.commands) {
      if (c.rfind(start, 0) == 0) return true;
    }
    return false;
  }

  TempDir dir_;
  std::unique_ptr<QueryServer> server_;
  std::string lastReply_;  // the answer to the last connect
};

TEST_F(OperatorProcessTest, OperatorsSeeMessageKickAndBanPlayersBesideBots) {
  Start();
  test_client::Identity id;
  ASSERT_TRUE(id.ok());
  test_client::Client player(server_->port(), 4321);
  ASSERT_TRUE(Join(&player, id)) << player.Describe() << server_->process().output();

  // The listings: the player and both bots, over UDP, getstatus, A2S and the TCP console.
  const std::string status = Rcon("status");
  EXPECT_NE(status.find("num score ping enc     playerid"), std::string::npos) << status;
  EXPECT_NE(status.find("Tester^7"), std::string::npos) << status;
  EXPECT_NE(status.find("Walker^7"), std::string::npos) << status;
  EXPECT_NE(status.find("bot1^7"), std::string::npos) << status;
  EXPECT_NE(status.find("BOT-Client"), std::string::npos) << status;

  const std::vector<std::string> info = server_->ask(Oob("getstatus"), 300, 5000);
  ASSERT_FALSE(info.empty());
  EXPECT_NE(info[0].find("\"Walker\""), std::string::npos) << info[0];
  EXPECT_NE(info[0].find("\"Tester\""), std::string::npos) << info[0];

  UdpPeer a2s;
  a2s.send("127.0.0.1", server_->port(), Oob(std::string("U\xff\xff\xff\xff", 5)));
  const std::string challenge = a2s.first(5000);
  ASSERT_EQ(challenge.size(), 9u);
  a2s.send("127.0.0.1", server_->port(), Oob("U" + challenge.substr(5)));
  const std::string players = a2s.first(5000);
  EXPECT_EQ(players.substr(0, 6), Oob("D") + std::string(1, '\x03')) << "three players";
  EXPECT_NE(players.find(std::string("Walker") + '\0'), std::string::npos);

  if (HavePythonRcon()) {
    dir_.write("peer.py", R"(
import sys
from rcon.source import Client
with Client('127.0.0.1', int(sys.argv[1]), passwd=sys.argv[2], timeout=5) as client:
    print(client.run('status'))
)");
    const std::string tcp = zarvo_test::RunCommand("timeout 30 /usr/bin/python3 " + dir_.file("peer.py") + " " +
                                                   std::to_string(server_->port()) + " " + kPassword + " 2>&1");
    EXPECT_NE(tcp.find("players : 1 humans, 2 bots ("), std::string::npos) << tcp;
    EXPECT_NE(tcp.find("\"Walker\""), std::string::npos) << tcp;
  }

  // A message reaches the player's chat.
  Rcon("say hello all");
  player.Play(500);
  EXPECT_TRUE(Received(player, "h \"")) << server_->process().output();
  bool heard = false;
  for (const std::string &c : player.commands) heard |= c.find("hello all") != std::string::npos;
  EXPECT_TRUE(heard);

  // Kicked: the player's last message carries the drop text.
  const std::string kicked = Rcon("kick Tester spamming");
  EXPECT_NE(kicked.find("Player kicked: Tester ^7id: "), std::string::npos) << kicked;
  player.Pump(800);
  EXPECT_TRUE(Received(player, "w \"Player kicked:\nReason for this kick:\nspamming \" PB")) << server_->process().output();

  // Back, then banned for an hour: dropped with the ban text, and again at the next connect.
  test_client::Client again(server_->port(), 4321);  // the same qport takes the zombie slot over
  ASSERT_TRUE(Join(&again, id)) << lastReply_ << "; " << again.Describe();
  const std::string banned = Rcon("tempban Tester 1h flood");
  EXPECT_NE(banned.find("Banrecord added for player: Tester id: "), std::string::npos) << banned;
  again.Pump(800);
  EXPECT_TRUE(Received(again, "w \"You have been temporarily banned from this server\nYour ban will expire on: "))
      << server_->process().output();
  test_client::Client third(server_->port(), 4321);
  third.Connect(id);
  third.AwaitGamestate(3000);
  bool refused = false;
  for (const std::string &c : third.commands) refused |= c.rfind("w \"", 0) == 0 && c.find("flood") != std::string::npos;
  EXPECT_TRUE(refused) << ::testing::PrintToString(third.commands) << server_->process().output();
  EXPECT_FALSE(third.gamestate.received);

  // The bots leave with the map; the rotation's next map runs and adds them again.
  server_->process().discardOutput();
  const std::string rotated = Rcon("map_rotate", 1500);
  EXPECT_NE(rotated.find("map_rotate...\n\"sv_mapRotation\" is: \"gametype war map mp_fixture map mp_missing\""),
            std::string::npos)
      << rotated;
  ASSERT_TRUE(server_->process().waitFor("bots added\n", 15000)) << server_->process().output();
  const std::string left = Rcon("sv_mapRotationCurrent");
  EXPECT_NE(left.find("is: \"map mp_missing^7\""), std::string::npos) << left;
  // The next step names a map that does not exist: the current map restarts and the cycle is used up.
  const std::string missing = Rcon("map_rotate", 1500);
  EXPECT_NE(missing.find("Invalid mapname at mp_missing \nRestarting current map\n"), std::string::npos) << missing;

  // A shuffled cycle: each map once, each with its game type, since the two differ.
  Rcon("set sv_randomMapRotation 1");
  Rcon("set sv_mapRotation \"gametype dm map mp_fixture gametype war map mp_fixture\"");
  const std::string shuffled = Rcon("map_rotate", 1500);
  const size_t picked = shuffled.find("Picked random map rotation:\ngametype ");
  ASSERT_NE(picked, std::string::npos) << shuffled;
  const std::string cycle = shuffled.substr(picked, shuffled.find('\n', picked + 28) - picked);
  EXPECT_TRUE(cycle.find("gametype dm map mp_fixture ") != std::string::npos &&
              cycle.find("gametype war map mp_fixture ") != std::string::npos)
      << cycle;
}

}  // namespace
