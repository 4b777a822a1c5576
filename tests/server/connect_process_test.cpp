// The connection road as a client sees it: the real binary with a map running, driven over UDP on
// loopback by the headless test client (challenge, signed connect and every refusal, stats and
// gamestate over the reliable transport, entering the world, user commands, client commands with
// their flood limit, disconnecting).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "admin/admin.h"
#include "admin/sec_crypto.h"
#include "core/arcommon_mem.h"
#include "server/server_fixture.h"
#include "server/sv_packet_fixture.h"
#include "support/test_client.h"

namespace {

using sv_packet_test::QueryServer;
using sv_packet_test::TempDir;
using test_client::Client;
using test_client::Identity;

// Runs the real server as a child process for each test and talks to it as a player would, over
// UDP. A test makes a temporary folder, starts the server on it, waits until it is ready and then
// sends packets. Results are read from two sides: the replies the client receives and the lines
// the server prints. The folder is declared before the server in each test, so it is destroyed
// after it and outlives the process that uses it.
class ConnectProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_test::RegisterServerCvars();
    test_client::InitCrypto();
  }

  static std::vector<std::string> Settings(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"+set", "sv_pure", "0", "+set", "developer", "1", "+set", "logfile", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Everything the server printed so far.
  static std::string Output(QueryServer &server) {
    // Waits for a text that is not expected to appear, which simply uses up the timeout and lets
    // output still on its way arrive before it is copied.
    server.process().waitFor("\x01 not printed", 300);
    return server.process().output();
  }

  // Connects, takes the gamestate and enters the world with a first move.
  static bool Join(Client &client, const Identity &id, QueryServer &server, const std::string &slotText = "0") {
    // The order is fixed: a connect response, then the gamestate, then a move. The move is what
    // turns the slot from primed to active, and the printed line confirms it, so a caller may send
    // client commands as soon as this returns true.
    if (client.Connect(id) != "connectResponse") return false;
    if (!client.AwaitGamestate()) {
      ADD_FAILURE() << client.Describe() << "\n" << Output(server);
      return false;
    }
    client.SendMessage(client.Move(1, 100));
    return server.process().waitFor("Going from CS_PRIMED to CS_ACTIVE for " + client.name, 5000) &&
           !slotText.empty();
  }
};

TEST_F(ConnectProcess, ChallengeIsTheSameCookieFromOnePortAndAnotherFromAnother) {
  TempDir dir;
  QueryServer server(dir, Settings());
  ASSERT_TRUE(server.ready());
  Client a(server.port()), b(server.port());
  a.SendRaw(test_client::Oob("getchallenge 42"));
  const std::string reply = a.NextOob();
  int cookie = 0, echoed = 0;
  // The count of 2 covers only the two numbers: sscanf would return it even if the text after them
  // were different. The full comparison further down checks the rest of the reply.
  ASSERT_EQ(sscanf(reply.c_str(), "challengeResponse %d %d 0 xproto 18", &cookie, &echoed), 2) << reply;
  EXPECT_EQ(echoed, 42);
  EXPECT_EQ(reply, "challengeResponse " + std::to_string(cookie) + " 42 0 xproto 18");
  EXPECT_EQ(a.GetChallenge(), cookie);
  EXPECT_NE(b.GetChallenge(), cookie);
}

// Each request mends the fault of the one before, which shows the order of the checks: the
// challenge first, then the signed proof, then the password. The first request has a bad proof
// too, yet only the challenge is reported; the second also lacks the password, yet only the
// signature is.
TEST_F(ConnectProcess, RefusalsOfTheConnectChecks) {
  TempDir dir;
  QueryServer server(dir, Settings({"+set", "g_password", "opensesame"}));
  ASSERT_TRUE(server.ready());
  Identity id;
  ASSERT_TRUE(id.ok());

  Client client(server.port());
  client.SendRaw(test_client::Oob("connect \"" + client.Userinfo(12345, id.guid()) + "\" \"x\""));
  EXPECT_EQ(client.NextOob(), "error\nNo or bad challenge for address.\n");

  const int challenge = client.GetChallenge();
  client.SendRaw(test_client::Oob("connect \"" + client.Userinfo(challenge, id.guid()) + "\""));
  EXPECT_EQ(client.NextOob(), "error\nThis server requires a ZARVO client with a valid signed GUID.\n");
  // The client's port stands between this part and the next and varies from run to run, so the
  // line is matched in two halves.
  EXPECT_TRUE(server.process().waitFor(
      "Rejected connection from 127.0.0.1:", 3000));
  EXPECT_TRUE(server.process().waitFor(
      ": missing or invalid signed GUID (requireSignedGuid=1 allowLegacyClients=0 bridgeMode=0)\n", 3000));

  EXPECT_EQ(client.Connect(id, "", true), "error\nThis server requires a ZARVO client with a valid signed GUID.\n");
  // A key that does not hash to the claimed GUID counts as no proof.
  Identity other;
  client.SendRaw(test_client::Oob("connect \"" + client.Userinfo(client.GetChallenge(), other.guid()) + "\" \"" +
                                  id.Proof(std::to_string(client.challenge())) + "\""));
  EXPECT_EQ(client.NextOob(), "error\nThis server requires a ZARVO client with a valid signed GUID.\n");

  EXPECT_EQ(client.Connect(id, "\\password\\wrong"), "error\nThis server has set a join-password\n^1Invalid Password\n");
  EXPECT_TRUE(server.process().waitFor("Connection rejected from 127.0.0.1:", 3000));
  EXPECT_EQ(client.Connect(id, "\\password\\opensesame"), "connectResponse");
  EXPECT_TRUE(server.process().waitFor("Client 0 identity: xuid " + std::to_string(id.guidValue()) + " guid " +
                                           id.guid() + " (verified)\n",
                                       3000));
  EXPECT_TRUE(server.process().waitFor("Client 0 usercmd encoding: HP16 (Zarvo)\n", 3000));

  // The same peer again while its slot is still connected: no answer at all.
  EXPECT_EQ(client.Connect(id, "\\password\\opensesame"), "");
  // Another port of the same address meanwhile: refused as an uncompleted connection.
  Client second(server.port(), 999);
  const std::string refused = second.Connect(id, "\\password\\opensesame");
  // rfind with position 0 is a test for a prefix; the port that follows the address is not known
  // beforehand.
  EXPECT_EQ(refused.rfind("error\nConnection refused:\nAn uncompleted connection from 127.0.0.1:", 0), 0u) << refused;
}

// With legacy clients allowed, a connect without a proof is accepted, but its GUID is only
// recorded as unverified. The xuid printed is the claimed GUID read as hexadecimal: deadbeef is
// 3735928559.
TEST_F(ConnectProcess, AnUnsignedClientWhereAllowedKeepsItsClaimApart) {
  TempDir dir;
  QueryServer server(dir, Settings({"+set", "sv_allowLegacyClients", "1"}));
  ASSERT_TRUE(server.ready());
  Client client(server.port());
  const int challenge = client.GetChallenge();
  client.SendRaw(test_client::Oob("connect \"" + client.Userinfo(challenge, "00000000deadbeef") + "\""));
  EXPECT_EQ(client.NextOob(), "connectResponse");
  EXPECT_TRUE(server.process().waitFor("Accepted unsigned/legacy client 127.0.0.1:", 3000));
  EXPECT_TRUE(server.process().waitFor("Client 0 identity: xuid 3735928559 guid 00000000deadbeef (unverified)\n", 3000));
  EXPECT_TRUE(server.process().waitFor("Client 0 usercmd encoding: LEGACY4 (stock)\n", 3000));
}

TEST_F(ConnectProcess, SignedClientTakesStatsThenGamestateThenEntersAndLeaves) {
  TempDir dir;
  QueryServer server(dir, Settings());
  ASSERT_TRUE(server.ready());
  Identity id;
  ASSERT_TRUE(id.ok());
  Client client(server.port());
  ASSERT_EQ(client.Connect(id), "connectResponse");
  ASSERT_TRUE(client.AwaitGamestate()) << client.Describe() << "\n" << Output(server);
  // Stops here if fewer than two messages came, since the first and last entries are read next and
  // must be different ones.
  ASSERT_GE(client.reliableTypes.size(), 2u);
  EXPECT_EQ(client.reliableTypes[0], "9") << "the stats request comes first";
  EXPECT_EQ(client.reliableTypes.back(), "1");
  EXPECT_EQ(client.gamestate.clientNum, 0);
  EXPECT_TRUE(client.gamestate.configstrings.count(0)) << "serverinfo";
  EXPECT_NE(client.gamestate.configstrings[0].find("\\mapname\\mp_fixture"), std::string::npos);
  ASSERT_EQ(client.gamestate.names.size(), 1u);
  EXPECT_EQ(client.gamestate.names[0], "Tester");
  EXPECT_TRUE(server.process().waitFor("Received packet 0 of stats data\n", 3000));

  client.SendMessage(client.Move(1, 100));
  ASSERT_TRUE(server.process().waitFor("Going from CS_PRIMED to CS_ACTIVE for Tester\n", 5000))
      << server.process().output();

  // 33 moves in one message are more than the server takes. It prints the refusal but keeps the
  // client, as the disconnect that follows still finds the player in slot 0.
  client.SendMessage(client.Move(33, 200));
  EXPECT_TRUE(server.process().waitFor("cmdCount > MAX_PACKET_USERCMDS\n", 3000));

  client.SendMessage(client.ClientCommand("disconnect"));
  EXPECT_TRUE(server.process().waitFor("Player Tester, 0 dropped: EXE_DISCONNECTED\n", 3000))
      << server.process().output();
  // The server is ended before its log is read, so the file is complete by then.
  server.process().send("quit\n");
  server.process().wait(5000);
  server.process().closeInput();  // it has exited: nothing more may be written to it
  std::string log = dir.read("home/enterleave.log");
  // The log may lie in either of two folders; an empty result from the first leads to the second.
  if (log.empty()) log = dir.read("home/userraw/enterleave.log");
  char idText[32];
  SV_SApiSteamIDToString(id.guidValue(), idText, sizeof(idText));
  // For a signed client the same id is expected twice, as steamid and as playerid.
  EXPECT_NE(log.find("entered this server in slot 0 with steamid " + std::string(idText) + " playerid " + idText),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("left this server from slot 0"), std::string::npos) << log;
}

TEST_F(ConnectProcess, PlainStatsAreNotTakenSoNoGamestateFollows) {
  TempDir dir;
  QueryServer server(dir, Settings());
  ASSERT_TRUE(server.ready());
  Identity id;
  Client client(server.port());
  client.answerStatsEncrypted = false;
  ASSERT_EQ(client.Connect(id), "connectResponse");
  // The wait is limited to 2500, because here the absence of a gamestate is the result looked for.
  // The count of one request then shows that the server did ask, and did not ask again meanwhile.
  EXPECT_FALSE(client.AwaitGamestate(2500));
  EXPECT_EQ(client.statsRequests, 1);
}

TEST_F(ConnectProcess, AFloodOfRefusedConnectsPrintsAFewLines) {
  TempDir dir;
  QueryServer server(dir, Settings());
  ASSERT_TRUE(server.ready());
  Identity id;
  Client client(server.port());
  // One challenge serves all 300 attempts, so each gets past the challenge check and is refused
  // for its missing proof.
  const std::string unsigned_ = test_client::Oob("connect \"" + client.Userinfo(client.GetChallenge(), id.guid()) + "\"");
  for (int i = 0; i < 300; ++i) client.SendRaw(unsigned_);
  int refusals = 0;
  while (client.NextOob(500) == "error\nThis server requires a ZARVO client with a valid signed GUID.\n") ++refusals;
  // The bound is below 300 because UDP may lose packets when so many are sent without a pause.
  EXPECT_GT(refusals, 250) << "every attempt is still answered";
  const std::string out = Output(server);
  int lines = 0;
  // Counts the printed lines by searching on from one past the last hit. Replies and log lines are
  // limited differently: nearly every attempt is answered, but at most ten lines may be printed.
  for (size_t at = out.find("Rejected connection from"); at != std::string::npos;
       at = out.find("Rejected connection from", at + 1)) {
    ++lines;
  }
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 10) << "lines printed for 300 refusals";
}

TEST_F(ConnectProcess, AHangupQuitsAsTheQuitCommandDoesAndEndsWithZero) {
  TempDir dir;
  QueryServer server(dir, Settings());
  ASSERT_TRUE(server.ready());
  Identity id;
  Client client(server.port());
  ASSERT_EQ(client.Connect(id), "connectResponse");  // connected: the disconnect comes out of band
  kill(server.process().pid(), SIGHUP);
  std::string told;
  // Skips other out-of-band packets until one begins with "disconnect". Twenty tries of 500 each
  // bound the wait if it never comes.
  for (int i = 0; i < 20 && told.rfind("disconnect", 0) != 0; ++i) told = client.NextOob(500);
  EXPECT_EQ(told, "disconnect EXE_SERVERQUIT") << "the player is told why it was let go";
  const zarvo_test::ProcessResult r = server.process().wait(10000);
  server.process().closeInput();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // Each line is searched for on its own, so their order is not checked.
  for (const char *line : {"Received signal: SIGHUP, exiting...\n", "quitting...\n", "----- Server Shutdown -----\n",
                           "With the reason: EXE_SERVERQUIT\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
}

TEST_F(ConnectProcess, ClientCommandsAreFloodLimited) {
  TempDir dir;
  QueryServer server(dir, Settings({"+set", "sv_floodprotect", "3"}));
  ASSERT_TRUE(server.ready());
  Identity id;
  Client client(server.port());
  ASSERT_TRUE(Join(client, id, server));
  // Six commands sent back to back exceed what the setting of 3 lets through, so at least one must
  // be reported as ignored.
  for (int i = 0; i < 6; ++i) client.SendMessage(client.ClientCommand("say burst" + std::to_string(i)));
  EXPECT_TRUE(server.process().waitFor("client text ignored for Tester: say\n"));
  // A team command is never held back.
  const size_t before = server.process().output().size();
  client.SendMessage(client.ClientCommand("team axis"));
  // Gives the server time to handle the command; without it the check for a missing line could
  // pass before anything had happened.
  client.Pump(300);
  EXPECT_EQ(server.process().output().find("client text ignored for Tester: team", before), std::string::npos);
}

// A client on a socket of its own bound to a loopback host of its own (each address waits once).
std::unique_ptr<Client> ClientFrom(const std::string &host, int serverPort, int qport) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  // The port stays zero from the initialisation, so the system picks a free one; only the host is
  // chosen.
  local.sin_family = AF_INET;
  inet_pton(AF_INET, host.c_str(), &local.sin_addr);
  // A fatal assertion cannot be used in a function that returns a value, so a failed bind is
  // recorded and the client is still made.
  if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0) ADD_FAILURE() << "bind " << host;
  return std::make_unique<Client>(serverPort, fd, "127.0.0.1", qport);
}

// One slot, taken by the player "first".
class FullServer : public ConnectProcess {
 protected:
  // A fatal failure here keeps the test body from running, so the cases can rely on the single
  // slot being taken.
  void SetUp() override {
    server_ = std::make_unique<QueryServer>(dir_, Settings({"+set", "sv_maxclients", "1"}));
    ASSERT_TRUE(server_->ready());
    first_ = std::make_unique<Client>(server_->port(), 100);
    ASSERT_TRUE(Join(*first_, id, *server_));
  }
  // Declared first and therefore destroyed last, after the server that works in this folder.
  TempDir dir_;
  std::unique_ptr<QueryServer> server_;
  Identity id;
  std::unique_ptr<Client> first_;
};

TEST_F(FullServer, QueuesWaitingClients) {
  QueryServer &server = *server_;

  std::vector<std::unique_ptr<Client>> waiting;
  // All eleven share one identity and differ by address, and each still gets a place of its own.
  for (int i = 0; i < 11; ++i) waiting.push_back(ClientFrom("127.0.0." + std::to_string(20 + i), server.port(), 200 + i));
  EXPECT_EQ(waiting[0]->Connect(id), "print\nServer is full. 0 players wait before you.\n");
  // Asking again from the same address keeps the place and does not take a second one.
  EXPECT_EQ(waiting[0]->Connect(id), "print\nServer is full. 0 players wait before you.\n");
  for (int i = 1; i < 10; ++i) {
    // The number is the count of places ahead, so client i reads i. Clients 0 to 9 fill the queue
    // and the eleventh is refused.
    EXPECT_EQ(waiting[i]->Connect(id), "print\nServer is full. " + std::to_string(i) + " players wait before you.\n");
  }
  EXPECT_EQ(waiting[10]->Connect(id), "error\nServer is full. More than 10 players are in queue.\n");

  // Retrying more than 5 times at position 4 also brings the error form, once.
  for (int attempt = 2; attempt <= 6; ++attempt) {
    // The loop above made the first connect, so attempts 2 to 6 are five retries and still bring
    // only the print form. The sixth retry brings the error as a second packet, and the seventh is
    // back to the print alone.
    EXPECT_EQ(waiting[4]->Connect(id), "print\nServer is full. 4 players wait before you.\n");
    EXPECT_EQ(waiting[4]->NextOob(300), "") << attempt;
  }
  EXPECT_EQ(waiting[4]->Connect(id), "print\nServer is full. 4 players wait before you.\n");
  EXPECT_EQ(waiting[4]->NextOob(), "error\nServer is full. 4 players wait before you.\n");
  EXPECT_EQ(waiting[4]->Connect(id), "print\nServer is full. 4 players wait before you.\n");
  EXPECT_EQ(waiting[4]->NextOob(300), "");
  // At position 3 the limit is 15 retries, not 5.
  for (int attempt = 2; attempt <= 8; ++attempt) {
    EXPECT_EQ(waiting[3]->Connect(id), "print\nServer is full. 3 players wait before you.\n");
    EXPECT_EQ(waiting[3]->NextOob(300), "") << attempt;
  }
}

TEST_F(FullServer, OneShotConnectsFromOneAddressHoldOnePlaceThatAFreeSlotDoesNotWaitFor) {
  QueryServer &server = *server_;
  Client &first = *first_;
  // Ten connects from one address, each from a port of its own and never repeated.
  for (int i = 0; i < 10; ++i) {
    // The client is a temporary, gone at the end of the statement, so its port never asks again.
    // Reading 0 all ten times shows that the address holds one place, whatever the port.
    EXPECT_EQ(ClientFrom("127.0.0.5", server.port(), 300 + i)->Connect(id),
              "print\nServer is full. 0 players wait before you.\n");
  }
  std::unique_ptr<Client> player = ClientFrom("127.0.0.9", server.port(), 400);
  EXPECT_EQ(player->Connect(id), "print\nServer is full. 1 players wait before you.\n");

  bool dropped = false;
  // The disconnect is sent up to three times, as a single datagram may be lost.
  for (int attempt = 0; attempt < 3 && !dropped; ++attempt) {
    first.SendMessage(first.ClientCommand("disconnect"));
    dropped = server.process().waitFor("Player Tester, 0 dropped", 2000);
  }
  ASSERT_TRUE(dropped) << Output(server);
  // The slot waits a few seconds for the place ahead, which never asks again; then it is the player's.
  std::string reply;
  // The player must keep asking, since the slot is given in reply to a connect. Eight rounds with
  // a second between them outlast the wait for the silent place ahead.
  for (int second = 0; second < 8 && reply != "connectResponse"; ++second) {
    reply = player->Connect(id);
    if (reply != "connectResponse") std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  EXPECT_EQ(reply, "connectResponse") << Output(server);
}

}  // namespace
