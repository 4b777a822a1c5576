// Master-server registration seen from fake masters on loopback: a TCP master that asks for a
// token and then takes the ticket (the hash of token and challenge), UDP masters that get the
// plain heartbeat and the two flatlines, and the cases in which nothing may be sent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <tomcrypt.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "server/server_fixture.h"
#include "server/sv_master.h"
#include "server/sv_packet_fixture.h"
#include "tests/support/netns.h"

namespace {

using sv_packet_test::QueryServer;
using sv_packet_test::TempDir;
using sv_packet_test::UdpPeer;

// A TCP listener on loopback standing in for a master: takes one heartbeat per connection and
// answers with the records it is given, then closes.
class FakeTcpMaster {
 public:
  FakeTcpMaster() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    listen(fd_, 4);
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~FakeTcpMaster() {
    if (held_ >= 0) close(held_);
    close(fd_);
  }
  int port() const { return port_; }

  // The heartbeats of the connections that come within timeoutMs, then until none came for
  // 700 ms (the server registers once per address family it has); each gets the reply, then the
  // connection is closed.
  std::vector<std::string> Serve(const std::string &reply, int timeoutMs = 8000) {
    std::vector<std::string> out;
    for (int wait = timeoutMs;; wait = 700) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, wait) <= 0) return out;
      const int c = accept(fd_, nullptr, nullptr);
      std::string in;
      char buf[4096];
      // The heartbeat ends with the end record: length 4, type 0.
      const std::string end("\x04\x00\x00\x00\x00\x00\x00\x00", 8);
      for (int i = 0; i < 100 && (in.size() < 8 || in.compare(in.size() - 8, 8, end) != 0); ++i) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 100) <= 0) continue;
        const ssize_t n = recv(c, buf, sizeof(buf), 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
      }
      send(c, reply.data(), reply.size(), 0);
      close(c);
      out.push_back(in);
    }
  }

  // Takes the next connection and never answers it (closed with the listener).
  bool Hold(int timeoutMs = 8000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    held_ = accept(fd_, nullptr, nullptr);
    return held_ >= 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  int held_ = -1;
};

std::string Long(int v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

std::string Response(const std::vector<std::string> &records) {
  std::string r = Long(-1) + std::string("masterHeartbeatResponse", 24) + Long(0);
  for (const std::string &rec : records) r += Long(static_cast<int>(rec.size())) + rec;
  return r + Long(4) + Long(0);
}

std::string Sha256Upper(const std::string &text) {
  hash_state md;
  unsigned char digest[32];
  sha256_init(&md);
  sha256_process(&md, reinterpret_cast<const unsigned char *>(text.data()), static_cast<unsigned long>(text.size()));
  sha256_done(&md, digest);
  static const char *hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : digest) out += std::string{hex[b >> 4], hex[b & 15]};
  return out;
}

// The records of a heartbeat after its name, port and sequence.
struct Heartbeat {
  std::string name;
  int port = 0;
  std::vector<std::pair<int, std::string>> records;
};

Heartbeat Parse(const std::string &in) {
  Heartbeat h;
  if (in.size() < 4 || in.compare(0, 4, "\xff\xff\xff\xff") != 0) return h;
  const size_t nul = in.find('\0', 4);
  if (nul == std::string::npos || in.size() < nul + 7) return h;
  h.name = in.substr(4, nul - 4);
  h.port = static_cast<unsigned char>(in[nul + 1]) | static_cast<unsigned char>(in[nul + 2]) << 8;
  for (size_t at = nul + 7; at + 8 <= in.size();) {
    int n, type;
    std::memcpy(&n, in.data() + at, 4);
    std::memcpy(&type, in.data() + at + 4, 4);
    if (n < 4 || at + 4 + static_cast<size_t>(n) > in.size()) break;
    h.records.emplace_back(type, in.substr(at + 8, static_cast<size_t>(n) - 4));
    at += 4 + static_cast<size_t>(n);
  }
  return h;
}

// A UDP socket bound to a loopback port of its own, standing in for a UDP master.
int BoundLoopbackSocket(int *port) { return zarvo_test::BoundLoopbackSocket(SOCK_DGRAM, "127.0.0.1", port); }

class MasterProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_test::RegisterServerCvars(); }
};

TEST_F(MasterProcess, ATcpMasterAsksForATokenAndGetsTheTicketButNoLineShowsTheToken) {
  FakeTcpMaster master;
  TempDir dir;
  const std::string name = "127.0.0.1:" + std::to_string(master.port());
  const std::string token = "SECRETTOKEN1234567890";
  QueryServer server(dir, {"+set", "sv_masterservers", "*" + name, "+set", "sv_authtoken", "z:" + token});
  ASSERT_TRUE(server.ready()) << server.process().output();

  const std::vector<std::string> firsts = master.Serve(Response({Long(1) + Long(3) + std::string("chal42", 7)}));
  ASSERT_FALSE(firsts.empty());
  const Heartbeat first = Parse(firsts[0]);
  EXPECT_EQ(first.name, "heartbeat TRQ-4");
  EXPECT_EQ(first.port, server.port());
  ASSERT_EQ(first.records.size(), 2u) << "no ticket yet: info and end";
  EXPECT_EQ(first.records[0].first, 1);
  EXPECT_EQ(first.records[1].first, 0);
  ASSERT_TRUE(server.process().waitFor("Master '" + name + "' wants token (challenge len 6)", 5000))
      << server.process().output();

  const std::vector<std::string> seconds = master.Serve(Response({Long(1) + Long(1)}));
  ASSERT_FALSE(seconds.empty());
  const Heartbeat second = Parse(seconds[0]);
  ASSERT_GE(second.records.size(), 3u);
  ASSERT_EQ(second.records[0].first, 2) << "the ticket comes first";
  const std::string &ticket = second.records[0].second;
  ASSERT_EQ(ticket.size(), 8u + 64u + 1u);
  EXPECT_EQ(ticket.substr(0, 8), token.substr(0, 8)) << "the wire form carries the token's first 8 characters";
  EXPECT_EQ(ticket.substr(8, 64), Sha256Upper(token + ".chal42"));
  EXPECT_TRUE(server.process().waitFor("Server registered on master '" + name + "' (token cvar sv_authtoken[zarvo])",
                                       5000))
      << server.process().output();
  const std::string out = server.process().output();
  EXPECT_EQ(out.find(token.substr(0, 8)), std::string::npos) << "no part of the token is printed";
}

TEST_F(MasterProcess, AMasterThatSendsGarbageOrStallsLeavesTheFrameLoopRunning) {
  FakeTcpMaster master;
  TempDir dir;
  const std::string name = "127.0.0.1:" + std::to_string(master.port());
  QueryServer server(dir, {"+set", "sv_masterservers", name});
  ASSERT_TRUE(server.ready());
  ASSERT_FALSE(master.Serve(std::string("\xff\xff\xff\xffgarbage", 11)).empty());
  EXPECT_TRUE(server.process().waitFor("Corrupted Masterserver response", 5000)) << server.process().output();
  // A master that takes the next heartbeat and never answers: the frame loop still answers queries.
  server.process().send("heartbeat\n");
  ASSERT_TRUE(master.Hold());
  const std::vector<std::string> replies = server.ask(std::string("\xff\xff\xff\xffgetinfo x", 13), 300, sv_packet_test::kAnswerMs);
  ASSERT_FALSE(replies.empty());
  EXPECT_NE(replies[0].find("infoResponse"), std::string::npos);
}

TEST_F(MasterProcess, WithDeveloperTheWorkerSaysWhereEachHeartbeatGoesAndWhyAConnectFailed) {
  FakeTcpMaster master;
  int closedPort = 0;
  // Bound but not listening: a connect to it is refused.
  const int closed = zarvo_test::BoundLoopbackSocket(SOCK_STREAM, "127.0.0.1", &closedPort);
  TempDir dir;
  const std::string name = "127.0.0.1:" + std::to_string(master.port());
  QueryServer server(dir, {"+set", "developer", "1", "+set", "sv_masterservers",
                           name + ";127.0.0.1:" + std::to_string(closedPort)});
  ASSERT_TRUE(server.ready()) << server.process().output();
  ASSERT_FALSE(master.Serve(Response({Long(1) + Long(1)})).empty());
  EXPECT_TRUE(server.process().waitFor("Server registered on master '" + name + "'", 5000)) << server.process().output();
  // Each master has a worker of its own, so the two heartbeat lines come in either order.
  const std::string out = server.process().output();
  bool toThisMaster = false;
  for (size_t line = out.find("Sending master heartbeat from "); line != std::string::npos && !toThisMaster;
       line = out.find("Sending master heartbeat from ", line + 1)) {
    const size_t end = out.find('\n', line);
    const std::string text = out.substr(line, end == std::string::npos ? std::string::npos : end - line);
    toThisMaster = text.size() > name.size() + 4 && text.compare(text.size() - name.size() - 4, std::string::npos,
                                                                 " to " + name) == 0;
  }
  EXPECT_TRUE(toThisMaster) << out;
  EXPECT_TRUE(server.process().waitFor("NET_TCPOpenConnection: connect error: ", 5000)) << server.process().output();
  close(closed);
}

// The machine's own addresses are those its host name resolves to. In network and mount namespaces
// of its own, the host name resolves to one static IPv6 address on one end of a veth pair, and a
// server whose IPv6 socket is bound to "::" sends the heartbeat to an IPv6 master from that
// address, as the developer line says.
TEST_F(MasterProcess, AnUnspecifiedIPv6SocketAnnouncesTheStaticAddress) {
  if (!zarvo_test::CanUsePrivateNetwork()) GTEST_SKIP() << "no network namespace can be made here";
  TempDir dir;
  zarvo_test::InPrivateNetwork([&dir] {
    char host[256] = "";
    gethostname(host, sizeof(host) - 1);
    dir.write("hosts", std::string("2001:db8::5 ") + host + "\n");
    // The right to make a network namespace is the right to make a mount namespace too.
    ASSERT_EQ(unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(mount(dir.file("hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0);
    ASSERT_TRUE(sv_packet_test::Shell("ip link add zmsta type veth peer name zmstb && ip link set zmsta up && "
                                      "ip link set zmstb up && ip -6 addr add 2001:db8::5/64 dev zmsta nodad"));
    const int listener = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    listen(listener, 4);
    socklen_t len = sizeof(a);
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    const std::string name = "[::1]:" + std::to_string(ntohs(a.sin6_port));
    QueryServer server(dir, {"+set", "developer", "1", "+set", "sv_masterservers", name});
    ASSERT_TRUE(server.ready()) << server.process().output();
    pollfd p{listener, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 8000), 0) << server.process().output();
    sockaddr_in6 peer{};
    len = sizeof(peer);
    const int c = accept(listener, reinterpret_cast<sockaddr *>(&peer), &len);
    char text[INET6_ADDRSTRLEN] = "";
    inet_ntop(AF_INET6, &peer.sin6_addr, text, sizeof(text));
    EXPECT_STREQ(text, "2001:db8::5");
    close(c);
    EXPECT_TRUE(server.process().waitFor("Cvar net_ip6 is undefined. Announcing address [2001:db8::5]", 5000))
        << server.process().output();
    close(listener);
  });
}

TEST_F(MasterProcess, UdpMastersGetHeartbeatAndTwoFlatlinesAtQuit) {
  int udpPort = 0;
  UdpPeer peer(BoundLoopbackSocket(&udpPort));
  TempDir dir;
  QueryServer server(dir, {"+set", "sv_master1", "127.0.0.1:" + std::to_string(udpPort)});
  ASSERT_TRUE(server.ready());
  EXPECT_EQ(peer.first(5000), std::string("\xff\xff\xff\xffheartbeat TRQ-4\n"));
  server.process().send("quit\n");
  const std::vector<std::string> got = peer.receive(1000);
  server.process().wait(5000);
  server.process().closeInput();  // it has exited: nothing more may be written to it
  EXPECT_EQ(got, (std::vector<std::string>{"\xff\xff\xff\xffheartbeat flatline\n", "\xff\xff\xff\xffheartbeat flatline\n"}));
}

TEST_F(MasterProcess, NothingIsSentOnALanServerOrWithoutMasters) {
  FakeTcpMaster master;
  int udpPort = 0;
  UdpPeer peer(BoundLoopbackSocket(&udpPort));
  TempDir dir;
  QueryServer server(dir, {"+set", "dedicated", "1", "+set", "sv_masterservers",
                           "127.0.0.1:" + std::to_string(master.port()), "+set", "sv_master1",
                           "127.0.0.1:" + std::to_string(udpPort)});
  ASSERT_TRUE(server.ready());
  EXPECT_TRUE(master.Serve("", 1500).empty());
  EXPECT_TRUE(peer.receive(300, 500).empty());
}

TEST(MasterResponse, RecordsOfTheResponseSetTheMastersState) {
  MasterResult r;
  SV_MasterResult_Init(&r, "old", "", 0);
  const std::string data = Response({Long(2) + Long(1) + std::string("restart now", 12),
                                     Long(3) + Long(1) + std::string("hi \"all\"\x01\n!", 12),
                                     Long(9) + std::string("ignored"),
                                     Long(1) + Long(4) + std::string("old", 4)});
  SV_HeartBeatMessageLoop(reinterpret_cast<const byte *>(data.data()), static_cast<int>(data.size()), "m", "src", false,
                          28960, 1000000, &r);
  EXPECT_STREQ(r.restart, "restart now");
  EXPECT_STREQ(r.broadcast, "hi all!") << "quotes and control characters removed";
  EXPECT_EQ(r.backoffUntil, 1000000u + 3600000000u) << "the same challenge again: the token was refused";
  EXPECT_EQ(r.ticketWanted, 1);
  EXPECT_NE(std::string(r.log).find("token invalid"), std::string::npos);

  SV_MasterResult_Init(&r, "old", "", 0);
  const std::string oversize = Response({}).substr(0, 32) + Long(9000) + Long(1);
  SV_HeartBeatMessageLoop(reinterpret_cast<const byte *>(oversize.data()), static_cast<int>(oversize.size()), "m", "",
                          false, 28960, 0, &r);
  EXPECT_NE(std::string(r.log).find("Oversizemessage from masterserver"), std::string::npos);
}

TEST(MasterResponse, TokenWordsAreCopiedUpToTheirSeparator) {
  char out[8];
  EXPECT_EQ(SV_MasterAuthToken_TrimCopy("  abc;def", 9, out, sizeof(out)), 3);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(SV_MasterAuthToken_TrimCopy("abcdefghijk", 11, out, sizeof(out)), 7);
  EXPECT_STREQ(out, "abcdefg");
  EXPECT_EQ(SV_MasterAuthToken_TrimCopy("ab|c", 4, out, sizeof(out)), 2);
}

}  // namespace
