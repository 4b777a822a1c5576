// The update proxy seen from outside: the real binary with a map running, an outdated client
// (protocol 7) and a fake update backend, both UDP sockets on loopback made by the test. The
// handshake (challenge, connect, ready), the forwarding both ways, and every reply that must be
// ignored: from another port or address, with a wrong challenge, garbage, a stalled or closed
// backend, none of which may stop the frame loop.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/info.h"
#include "server/server_fixture.h"
#include "server/sv_packet_fixture.h"
#include "support/test_client.h"

namespace {

using sv_packet_test::Oob;
using sv_packet_test::QueryServer;
using sv_packet_test::TempDir;
using sv_packet_test::UdpPeer;

constexpr int kQport = 4321;

std::string Long(int v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
std::string Short(int v) {
  const int16_t s = static_cast<int16_t>(v);
  return std::string(reinterpret_cast<const char *>(&s), 2);
}

// A UDP socket bound to host on a port of its own.
int Bound(const char *host, int *port) { return zarvo_test::BoundLoopbackSocket(SOCK_DGRAM, host, port); }

// The server has read what was sent before this returns: the frame loop takes datagrams in
// arrival order, and a getinfo answered after them proves they were handled.
void Settle(const QueryServer &server) {
  for (int i = 0; i < 3; ++i) {
    const std::vector<std::string> replies = server.ask(Oob("getinfo settle"), 100);
    if (!replies.empty()) return;
  }
}

bool AnswersGetinfo(const QueryServer &server) {
  const std::vector<std::string> replies = server.ask(Oob("getinfo alive"), 300, sv_packet_test::kAnswerMs);
  return !replies.empty() && replies[0].find("infoResponse") != std::string::npos;
}

bool StartsWith(const std::string &text, const std::string &head) { return text.compare(0, head.size(), head) == 0; }

size_t Count(const std::string &text, const std::string &needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Waits until the server printed needle at least n times.
bool WaitCount(QueryServer &server, const std::string &needle, size_t n, int timeoutMs = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Count(server.process().output(), needle) < n) {
    if (std::chrono::steady_clock::now() >= end) return false;
    server.process().waitFor("\x01 never printed", 50);
  }
  return true;
}

// A client of protocol 7 without a signed identity (the server lets legacy clients on).
class OldClient {
 public:
  explicit OldClient(int serverPort) : serverPort_(serverPort), peer_(Bound("127.0.0.1", &port_)) {}

  int port() const { return port_; }
  int challenge() const { return challenge_; }
  const UdpPeer &peer() const { return peer_; }

  // One connect attempt, as the client repeats it until it is answered.
  void Connect() {
    if (!challenge_) {
      peer_.send("127.0.0.1", serverPort_, Oob("getchallenge 3"));
      sscanf(peer_.first().c_str(), "\xff\xff\xff\xff" "challengeResponse %d", &challenge_);
    }
    peer_.send("127.0.0.1", serverPort_,
               Oob("connect \"\\name\\Oldie\\protocol\\7\\qport\\" + std::to_string(kQport) + "\\challenge\\" +
                   std::to_string(challenge_) + "\\pbguid\\00000000deadbeef\""));
  }

  void Send(const std::string &bytes) const { peer_.send("127.0.0.1", serverPort_, bytes); }

 private:
  int serverPort_;
  int port_ = 0;
  UdpPeer peer_;
  int challenge_ = 0;
};

// The backend listener and the server that names it.
class UpdateProxyProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_test::RegisterServerCvars(); }

  static std::vector<std::string> Settings(const std::string &backend) {
    return {"+set", "sv_allowLegacyClients", "1", "+set", "sv_updatebackendname", backend};
  }

  // The own challenge of the "updgetchallenge" the backend received next, 0 when none came.
  static int OwnChallenge(const UdpPeer &backend) {
    const std::string got = backend.first(3000);
    int own = 0;
    char guid[16] = "";
    if (sscanf(got.c_str(), "\xff\xff\xff\xff" "updgetchallenge %d %15s", &own, guid) != 2) return 0;
    return std::string(guid) == "noguid" ? own : 0;
  }

  void Send(const UdpPeer &from, const std::string &bytes) const { from.send("127.0.0.1", server_->port(), bytes); }

  TempDir dir_;
  std::unique_ptr<QueryServer> server_;
};

TEST_F(UpdateProxyProcess, HandshakeThenForwardingBothWaysAndAStrangerClientIsDisconnected) {
  int backendPort = 0;
  UdpPeer backend(Bound("127.0.0.1", &backendPort));
  server_ = std::make_unique<QueryServer>(dir_, Settings("127.0.0.1:" + std::to_string(backendPort)));
  ASSERT_TRUE(server_->ready()) << server_->process().output();
  OldClient client(server_->port());

  // The first attempt only challenges the backend; the client hears nothing yet.
  client.Connect();
  const int own = OwnChallenge(backend);
  ASSERT_NE(own, 0) << server_->process().output();
  EXPECT_TRUE(server_->process().waitFor("Have to fix up old client which reports version 7\n", 3000));
  EXPECT_TRUE(server_->process().waitFor("127.0.0.1:" + std::to_string(backendPort) + " resolved to 127.0.0.1:" +
                                             std::to_string(backendPort) + "\n",
                                         3000));
  EXPECT_TRUE(client.peer().receive(200, 400).empty());

  Send(backend, Oob("updchallengeResponse 555 " + std::to_string(own)));
  Settle(*server_);
  client.Connect();
  const std::string introduction = backend.first(3000);
  const std::string head = Oob("updconnect \"");
  ASSERT_TRUE(StartsWith(introduction, head)) << introduction;
  const std::string info = introduction.substr(head.size(), introduction.size() - head.size() - 1);
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "challenge"), "555");
  EXPECT_EQ(Info_ValueForKey(info.c_str(), "rtnchallenge"), std::to_string(own));
  EXPECT_EQ(Info_ValueForKey(info.c_str(), "clchallenge"), std::to_string(client.challenge()));
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "name"), "Oldie");
  EXPECT_EQ(Info_ValueForKey(info.c_str(), "clremote"), "127.0.0.1:" + std::to_string(client.port()));
  EXPECT_EQ(Info_ValueForKey(info.c_str(), "qport"), std::to_string(kQport));
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "protocol"), "7");

  Send(backend, Oob("updconnectResponse " + std::to_string(own) + " " + std::to_string(client.challenge()) + " " +
                    std::to_string(kQport)));
  Settle(*server_);
  client.Connect();
  EXPECT_EQ(client.peer().first(3000), Oob("connectResponse"));

  // The client's datagram reaches the backend wrapped whole; the backend's comes back unwrapped.
  const std::string datagram = Long(1) + Short(kQport) + "old client bytes";
  client.Send(datagram);
  EXPECT_EQ(backend.first(3000), Long(-2) + Long(client.challenge()) + datagram);
  Send(backend, Long(-2) + Long(client.challenge()) + Long(77) + Short(kQport) + "update bytes");
  EXPECT_EQ(client.peer().first(3000), Long(77) + "update bytes");

  // A client the server does not hold: the backend is told to let it go.
  Send(backend, Long(-2) + Long(client.challenge() + 1) + Long(77) + Short(kQport) + "x");
  EXPECT_EQ(backend.first(3000), Oob("disconnect 555 " + std::to_string(client.challenge() + 1)));
  EXPECT_TRUE(client.peer().receive(200, 400).empty());
}

TEST_F(UpdateProxyProcess, RepliesFromAnotherPortOrAddressOrWithAWrongChallengeAreIgnored) {
  int backendPort = 0, otherPort = 0, otherAddressPort = 0;
  UdpPeer backend(Bound("127.0.0.1", &backendPort));
  UdpPeer otherPortPeer(Bound("127.0.0.1", &otherPort));
  UdpPeer otherAddressPeer(Bound("127.0.0.2", &otherAddressPort));
  ASSERT_NE(otherAddressPort, 0) << "no socket on 127.0.0.2";
  server_ = std::make_unique<QueryServer>(dir_, Settings("127.0.0.1:" + std::to_string(backendPort)));
  ASSERT_TRUE(server_->ready()) << server_->process().output();
  OldClient client(server_->port());
  client.Connect();
  const int own = OwnChallenge(backend);
  ASSERT_NE(own, 0);
  const std::string ownText = std::to_string(own);

  Send(otherPortPeer, Oob("updchallengeResponse 555 " + ownText));
  Send(otherAddressPeer, Oob("updchallengeResponse 555 " + ownText));
  EXPECT_TRUE(WaitCount(*server_, "SV_UpdateProxyChallengeResponse: Packet not from updateserver\n", 2));
  Send(backend, Oob("updchallengeResponse 555 " + std::to_string(own + 1)));
  EXPECT_TRUE(server_->process().waitFor("SV_UpdateProxyChallengeResponse: Bad challenge\n", 3000));
  Send(otherPortPeer, Oob("updbadchallenge " + ownText));
  EXPECT_TRUE(server_->process().waitFor("SV_UpdateProxyUpdateBadChallenge: Packet not from updateserver\n", 3000));
  // Still not challenged: the next attempt challenges again.
  client.Connect();
  EXPECT_EQ(OwnChallenge(backend), own);

  Send(backend, Oob("updchallengeResponse 555 " + ownText));
  Settle(*server_);
  client.Connect();
  ASSERT_TRUE(StartsWith(backend.first(3000), Oob("updconnect \"")));
  // A forged "ready" leaves the client waiting: the next attempt introduces it again.
  const std::string ready = " " + std::to_string(client.challenge()) + " " + std::to_string(kQport);
  Send(otherPortPeer, Oob("updconnectResponse " + ownText + ready));
  Send(backend, Oob("updconnectResponse " + std::to_string(own + 1) + ready));
  Settle(*server_);
  client.Connect();
  ASSERT_TRUE(StartsWith(backend.first(3000), Oob("updconnect \"")));
  EXPECT_TRUE(client.peer().receive(200, 400).empty());

  Send(backend, Oob("updconnectResponse " + ownText + ready));
  Settle(*server_);
  client.Connect();
  ASSERT_EQ(client.peer().first(3000), Oob("connectResponse"));
  // Data for the client from anyone but the backend goes nowhere; the backend's still arrives.
  const std::string forwarded = Long(-2) + Long(client.challenge()) + Long(9) + Short(kQport) + "payload";
  Send(otherPortPeer, forwarded);
  Send(otherAddressPeer, forwarded);
  EXPECT_TRUE(client.peer().receive(300, 600).empty());
  EXPECT_TRUE(otherPortPeer.receive(100, 200).empty()) << "a stranger is not told to disconnect anyone";
  Send(backend, forwarded);
  EXPECT_EQ(client.peer().first(3000), Long(9) + "payload");

  // A backend that says the challenge went bad is challenged again.
  Send(backend, Oob("updbadchallenge " + ownText));
  EXPECT_TRUE(server_->process().waitFor("SV_UpdateProxyUpdateBadChallenge: Will start challenging\n", 3000));
}

TEST_F(UpdateProxyProcess, NothingIsSentWhileTheBackendNameIsEmpty) {
  int backendPort = 0;
  UdpPeer backend(Bound("127.0.0.1", &backendPort));
  server_ = std::make_unique<QueryServer>(dir_, Settings(""));
  ASSERT_TRUE(server_->ready()) << server_->process().output();
  OldClient client(server_->port());
  client.Connect();
  EXPECT_TRUE(server_->process().waitFor("Cvar sv_updatebackendname is empty. Can not update tarq client.\n"));
  // Backend traffic from anyone is dropped: nothing was resolved to take it from.
  Send(backend, Oob("updchallengeResponse 555 0"));
  Send(backend, Long(-2) + Long(client.challenge()) + Long(9) + Short(kQport) + "payload");
  client.Connect();
  EXPECT_TRUE(client.peer().receive(300, 800).empty());
  EXPECT_TRUE(backend.receive(100, 300).empty());
  EXPECT_TRUE(AnswersGetinfo(*server_));
}

TEST_F(UpdateProxyProcess, ABackendThatSendsGarbageStallsOrClosesNeverStopsTheFrameLoop) {
  int backendPort = 0;
  auto backend = std::make_unique<UdpPeer>(Bound("127.0.0.1", &backendPort));
  server_ = std::make_unique<QueryServer>(dir_, Settings("127.0.0.1:" + std::to_string(backendPort)));
  ASSERT_TRUE(server_->ready()) << server_->process().output();
  OldClient client(server_->port());
  client.Connect();
  const int own = OwnChallenge(*backend);
  ASSERT_NE(own, 0);

  // Garbage: short and long backend datagrams before the handshake, replies short of arguments,
  // numbers that are no numbers. The backend then stalls: it answers nothing.
  const std::vector<std::string> garbage = {
      Long(-2),
      Long(-2) + "abc",
      Long(-2) + std::string(200, '\x7f'),
      Oob("updchallengeResponse"),
      Oob("updchallengeResponse 1"),
      Oob("updconnectResponse " + std::to_string(own)),
      Oob("updbadchallenge"),
      Oob("updchallengeResponse zz " + std::string(4000, '9')),
  };
  for (const std::string &g : garbage) Send(*backend, g);
  EXPECT_TRUE(AnswersGetinfo(*server_));
  client.Connect();
  EXPECT_EQ(OwnChallenge(*backend), own) << "the garbage changed nothing";

  Send(*backend, Oob("updchallengeResponse 555 " + std::to_string(own)));
  Settle(*server_);
  client.Connect();
  ASSERT_FALSE(backend->first(3000).empty());
  Send(*backend, Oob("updconnectResponse " + std::to_string(own) + " " + std::to_string(client.challenge()) + " " +
                     std::to_string(kQport)));
  Settle(*server_);
  client.Connect();
  ASSERT_EQ(client.peer().first(3000), Oob("connectResponse"));
  // Backend datagrams too short to name a client after the handshake are dropped, a bare header
  // forwards just the value.
  Send(*backend, Long(-2) + Long(client.challenge()) + Long(5));
  Send(*backend, Long(-2) + Long(client.challenge()) + Long(6) + Short(kQport));
  EXPECT_EQ(client.peer().receive(300, 800), std::vector<std::string>{Long(6)});

  // The backend goes away: what the server sends it bounces, and the frame loop goes on.
  backend.reset();
  for (int i = 0; i < 5; ++i) client.Send(Long(i) + Short(kQport) + "to a closed port");
  EXPECT_TRUE(AnswersGetinfo(*server_));
  EXPECT_TRUE(AnswersGetinfo(*server_));
}

TEST_F(UpdateProxyProcess, BackendDataNamingAPlayerInTheGameIsAnsweredWithDisconnect) {
  test_client::InitCrypto();
  int backendPort = 0;
  UdpPeer backend(Bound("127.0.0.1", &backendPort));
  std::vector<std::string> settings = Settings("127.0.0.1:" + std::to_string(backendPort));
  settings.insert(settings.end(), {"+set", "sv_pure", "0", "+set", "developer", "1"});
  server_ = std::make_unique<QueryServer>(dir_, settings);
  ASSERT_TRUE(server_->ready()) << server_->process().output();
  test_client::Identity id;
  ASSERT_TRUE(id.ok());
  constexpr int kPlayerQport = 999;  // the old client's qport would make it the same peer
  test_client::Client player(server_->port(), kPlayerQport);
  ASSERT_EQ(player.Connect(id), "connectResponse");
  ASSERT_TRUE(player.AwaitGamestate()) << player.Describe();
  player.SendMessage(player.Move(1, 100));
  ASSERT_TRUE(server_->process().waitFor("Going from CS_PRIMED to CS_ACTIVE for " + player.name, 5000));

  OldClient old(server_->port());
  old.Connect();
  const int own = OwnChallenge(backend);
  ASSERT_NE(own, 0) << server_->process().output();
  Send(backend, Oob("updchallengeResponse 555 " + std::to_string(own)));
  Settle(*server_);
  Send(backend, Long(-2) + Long(player.challenge()) + Long(3) + Short(kPlayerQport) + "for a player");
  EXPECT_EQ(backend.first(3000), Oob("disconnect 555 " + std::to_string(player.challenge())));
  EXPECT_TRUE(AnswersGetinfo(*server_));
}

}  // namespace
