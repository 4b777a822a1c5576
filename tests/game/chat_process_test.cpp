// Two players on the sample map talk, vote and ask for the scoreboard, seen from outside: the
// real binary with the sample content, two headless clients on loopback, the game log on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_client.h"

namespace {

using test_client::Client;
using test_client::Identity;
using zarvo_test::TempDir;

std::string SampleBase() { return std::filesystem::path(ZARVO_BINARY).parent_path().string() + "/sample-base"; }

std::string GameLog(const std::string &home) {
  for (const auto &e : std::filesystem::recursive_directory_iterator(home)) {
    if (e.path().filename() != "games_mp.log") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  return "";
}

// Plays both clients until one of them has a server command that begins with the text, or the
// time is up; the command then, else "".
std::string AwaitCommand(Client &to, Client &other, const std::string &begins, int ms = 3000) {
  for (int waited = 0; waited < ms; waited += 50) {
    for (const std::string &c : to.commands) {
      if (c.rfind(begins, 0) == 0) return c;
    }
    to.Play(25);
    other.Play(25);
  }
  return "";
}

// The commands of the client that begin with the text.
std::vector<std::string> CommandsBeginning(const Client &client, const std::string &begins) {
  std::vector<std::string> out;
  for (const std::string &c : client.commands) {
    if (c.rfind(begins, 0) == 0) out.push_back(c);
  }
  return out;
}

// The sample map's free-for-all without flood protection, home in the directory, then the extra
// arguments (which start the map).
std::vector<std::string> SampleMapArgs(TempDir &dir, int port, const std::vector<std::string> &extra) {
  std::vector<std::string> args = {"-nogui", "+set", "net_port", std::to_string(port), "+set", "fs_basepath",
                                   SampleBase(), "+set", "fs_homepath", dir.file("home"), "+set", "sv_pure", "0",
                                   "+set", "sv_floodProtect", "0", "+set", "g_gametype", "dm"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Connects and moves until a snapshot decodes (the client is active): "" then, else what failed.
std::string Enter(Client &client, const Identity &id) {
  const std::string reply = client.Connect(id);
  if (reply != "connectResponse") return "connect answered '" + reply + "'";
  if (!client.AwaitGamestate()) return "no gamestate: " + client.Describe();
  for (int i = 0; i < 200; ++i) {
    for (const test_client::Snapshot &s : client.snapshots) {
      if (s.valid) return "";
    }
    client.Play(25);
  }
  return "no snapshot: " + client.Describe();
}

class ChatProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_client::InitCrypto(); }
};

TEST_F(ChatProcess, PlayersChatVoteAndGetTheScoreboardAndTheChatIsLogged) {
  TempDir dir;
  const int port = zarvo_test::FreeGamePort();
  zarvo_test::ServerProcess server(SampleMapArgs(dir, port, {"+set", "g_logSync", "1", "+map", "mp_sample"}),
                                   dir.path());
  ASSERT_TRUE(server.waitFor("Calculate referenced files", 30000)) << server.output();
  Identity idA;
  Identity idB;
  Client a(port, 1111);
  Client b(port, 2222);
  a.name = "Talker";
  b.name = "Listen;er";  // a name that holds the game log's field separator
  ASSERT_EQ(Enter(a, idA), "") << server.output();
  ASSERT_EQ(Enter(b, idB), "") << server.output();
  a.Play(200);
  b.Play(200);

  // Chat: both hear the line with the speaker's name; the server echoes it and logs it.
  a.SendMessage(a.ClientCommand("say hello all"));
  const std::string heard = AwaitCommand(b, a, "h ");
  EXPECT_NE(heard.find("Talker^7: ^7hello all"), std::string::npos) << heard;
  EXPECT_NE(AwaitCommand(a, b, "h "), "");
  EXPECT_TRUE(server.waitFor("Talker: hello all", 3000)) << server.output();
  const std::string log = GameLog(dir.file("home"));
  EXPECT_NE(log.find(";0;Talker;hello all"), std::string::npos) << log;
  EXPECT_NE(log.find("say;"), std::string::npos) << log;
  // The separator in a name never splits a game log line's fields: it is logged as ':'.
  b.SendMessage(b.ClientCommand("say me too"));
  EXPECT_TRUE(server.waitFor("Listen;er: me too", 3000)) << server.output();
  std::string named = GameLog(dir.file("home"));
  for (int waited = 0; waited < 3000 && named.find("me too") == std::string::npos; waited += 50) {
    a.Play(25);
    b.Play(25);
    named = GameLog(dir.file("home"));
  }
  EXPECT_NE(named.find(";1;Listen:er;me too"), std::string::npos) << named;
  EXPECT_NE(named.find("J;Listen:er\r\n"), std::string::npos) << named;
  EXPECT_EQ(named.find("Listen;er"), std::string::npos) << named;

  // The scoreboard lists both players.
  b.SendMessage(b.ClientCommand("score"));
  const std::string board = AwaitCommand(b, a, "b ");
  int count = -1;
  ASSERT_EQ(sscanf(board.c_str(), "b %d", &count), 1) << board;
  EXPECT_EQ(count, 2) << board;

  // Cheats are off on this server; unknown words are named back.
  for (const char *cheat : {"god", "noclip", "give all"}) {
    a.commands.clear();
    a.SendMessage(a.ClientCommand(cheat));
    EXPECT_EQ(AwaitCommand(a, b, "e \"GAME_CHEATS"), "e \"GAME_CHEATSNOTENABLED\"") << cheat;
  }
  a.SendMessage(a.ClientCommand("dance"));
  EXPECT_EQ(AwaitCommand(a, b, "e \"GAME_UNKNOWN"), "e \"GAME_UNKNOWNCLIENTCOMMAND\x15" "dance\"");
  EXPECT_EQ(CommandsBeginning(a, "e \"GAME_GODMODE").size(), 0u);

  // A vote: everybody is told; the caller has voted already, the other player's yes passes it.
  a.SendMessage(a.ClientCommand("callvote map_restart"));
  EXPECT_EQ(AwaitCommand(b, a, "e \"GAME_CALLEDAVOTE"), "e \"GAME_CALLEDAVOTE\x15Talker\"");
  a.SendMessage(a.ClientCommand("vote yes"));
  EXPECT_EQ(AwaitCommand(a, b, "e \"GAME_VOTEALREADYCAST"), "e \"GAME_VOTEALREADYCAST\"");
  b.SendMessage(b.ClientCommand("vote yes"));
  EXPECT_EQ(AwaitCommand(b, a, "e \"GAME_VOTECAST"), "e \"GAME_VOTECAST\"");
  EXPECT_EQ(AwaitCommand(a, b, "e \"GAME_VOTEPASSED"), "e \"GAME_VOTEPASSED\"");
  // Its command runs 3 seconds later: the game starts again, as its log says.
  size_t starts = 0;
  for (int waited = 0; waited < 8000 && starts < 2; waited += 100) {
    a.Play(50);
    b.Play(50);
    const std::string text = GameLog(dir.file("home"));
    starts = 0;
    for (size_t at = 0; (at = text.find("InitGame:", at)) != std::string::npos; ++at) ++starts;
  }
  EXPECT_EQ(starts, 2u) << GameLog(dir.file("home"));
}

// Cheats come with a developer map.
TEST_F(ChatProcess, OnACheatMapAPlayerTogglesGodModeAndAsksWhereHeIs) {
  TempDir dir;
  const int port = zarvo_test::FreeGamePort();
  zarvo_test::ServerProcess server(
      SampleMapArgs(dir, port, {"+set", "developer", "1", "+devmap", "mp_sample"}), dir.path());
  ASSERT_TRUE(server.waitFor("Calculate referenced files", 30000)) << server.output();
  Identity id;
  Client a(port, 3333);
  Client b(port, 4444);
  ASSERT_EQ(Enter(a, id), "") << server.output();
  a.Play(200);
  a.SendMessage(a.ClientCommand("god"));
  EXPECT_EQ(AwaitCommand(a, b, "e \"GAME_GODMODE"), "e \"GAME_GODMODE_ON\"");
  a.SendMessage(a.ClientCommand("setviewpos 1 2"));
  EXPECT_EQ(AwaitCommand(a, b, "e \"GAME_USAGE"), "e \"GAME_USAGE\x15: setviewpos x y z yaw\"");
  a.SendMessage(a.ClientCommand("where"));
  const std::string where = AwaitCommand(a, b, "e \"\x15(");
  float x = 0, y = 0, z = 0;
  EXPECT_EQ(sscanf(where.c_str(), "e \"\x15(%f %f %f)", &x, &y, &z), 3) << where;
}

}  // namespace
