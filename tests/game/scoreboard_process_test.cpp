// A full server's scoreboard seen from outside: the real binary with the sample content, 63 bots
// and one headless client on loopback, scores held in the hundreds by an operator's script. The
// client's decoded server command carries every one of the 64 rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_client.h"
#include "tests/samplecontent/sample_fixture.h"

namespace {

using test_client::Client;
using test_client::Identity;
using zarvo_test::TempDir;

// Holds every player's numbers where a long match puts them: three-digit scores and kills.
constexpr const char *kScoresScript =
    "init()\n{\n  level thread holdScores();\n}\n"
    "holdScores()\n{\n"
    "  for (;;)\n  {\n"
    "    for (i = 0; i < 64; i++)\n    {\n"
    "      p = getentbynum(i);\n"
    "      if (!isdefined(p) || !isplayer(p))\n        continue;\n"
    "      p.score = 990 - 7 * i;\n"
    "      p.kills = 150 + i;\n"
    "      p.deaths = 20 + i;\n"
    "      p.assists = i;\n"
    "    }\n"
    "    wait 0.05;\n"
    "  }\n}\n";

// The newest scoreboard command the client holds, or "".
std::string LastScoreboard(const Client &client) {
  for (auto it = client.commands.rbegin(); it != client.commands.rend(); ++it) {
    if (it->rfind("b ", 0) == 0) return *it;
  }
  return "";
}

class ScoreboardProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_client::InitCrypto(); }
};

TEST_F(ScoreboardProcess, AFullServersScoreboardReachesTheClientWithAllSixtyFourRows) {
  TempDir dir;
  dir.write("home/userraw/scripts/scores.gsc", kScoresScript);
  const int port = zarvo_test::FreeGamePort();
  zarvo_test::ServerProcess server(
      {"-nogui", "+set", "net_port", std::to_string(port), "+set", "fs_basepath", sample_test::SampleBase(), "+set",
       "fs_homepath", dir.file("home"), "+set", "sv_pure", "0", "+set", "sv_floodProtect", "0", "+set",
       "sv_maxclients", "64", "+set", "g_gametype", "dm", "+set", "scr_dm_scorelimit", "0", "+set",
       "scr_dm_timelimit", "0", "+set", "scr_bots", "63", "+set", "developer", "1", "+map", "mp_sample"},
      dir.path());
  ASSERT_TRUE(server.waitFor("Calculate referenced files", 30000)) << server.output();
  Identity id;
  Client client(port, 1111);
  client.name = "Counter";
  ASSERT_EQ(test_client::Join(client, id, server), "") << server.output();

  // The bots join one every tenth of a second after the first second; ask until all are in and
  // the script has given the last of them its score (it sets them every 0.05 s). A loaded machine
  // can take a minute over the 63 joins.
  std::string board;
  int rows = 0;
  std::vector<long> numbers;
  auto lowestScore = [&numbers] {
    long lowest = 1L << 30;
    for (size_t row = 0; 4 + 7 * row + 1 < numbers.size(); ++row) lowest = std::min(lowest, numbers[4 + 7 * row + 1]);
    return lowest;
  };
  for (int waited = 0; waited < 90000 && (rows < 64 || lowestScore() < 100); waited += 1000) {
    client.SendMessage(client.ClientCommand("score"));
    client.Play(1000);
    server.collect();
    // A script error that ends the map stops the joins for good: no use waiting for them.
    if (server.output().find("Server Shutdown") != std::string::npos) break;
    board = LastScoreboard(client);
    if (sscanf(board.c_str(), "b %d", &rows) != 1) rows = 0;
    // Header: count, two team scores, the limit; then 7 numbers a row, one row for every slot.
    numbers.clear();
    std::istringstream words(board.size() > 2 ? board.substr(2) : "");
    for (long n; words >> n;) numbers.push_back(n);
  }
  ASSERT_EQ(rows, 64) << board << "\n" << server.output();
  EXPECT_GT(board.size(), 1024u) << "more than one command of the old size holds";
  ASSERT_EQ(numbers.size(), 4u + 7u * 64u) << board;
  std::set<long> slots;
  for (size_t row = 0; row < 64; ++row) {
    const long *r = &numbers[4 + 7 * row];
    slots.insert(r[0]);
    EXPECT_GE(r[1], 100) << "row " << row << ": the script's scores are in the hundreds";
  }
  EXPECT_EQ(slots.size(), 64u);
  EXPECT_EQ(*slots.rbegin(), 63);
  EXPECT_EQ(server.output().find("Reliable command is too long"), std::string::npos) << server.output();
  EXPECT_EQ(server.output().find("Scoreboard message too large"), std::string::npos) << server.output();
}

}  // namespace
