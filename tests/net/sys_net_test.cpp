// Sockets of the game port on loopback: opening both families on the configured port, the bound
// records, receiving datagrams with their senders, the network wait and its limits, sending,
// net_restart with and without a change, shutdown. Then the real server binary in a network
// namespace of its own: the default port 28960, the move to the next free port, and the refusals.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/isolated.h"
#include "core/print_capture.h"
#include "net/net.h"
#include "support/netns.h"
#include "support/process.h"

namespace {

// ---- helpers -----------------------------------------------------------------------------------

sockaddr_storage Loopback(int family, int port) {
  // Zeroing the storage leaves the IPv6 flow label and scope at 0, so only the family, address and
  // port set below count. Ports are stored in network byte order: 28960 is 0x7120 and goes in as
  // the bytes 71 20.
  sockaddr_storage s{};
  if (family == AF_INET) {
    auto *sin = reinterpret_cast<sockaddr_in *>(&s);
    sin->sin_family = AF_INET;
    sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin->sin_port = htons(static_cast<uint16_t>(port));
  } else {
    auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&s);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_addr = in6addr_loopback;
    sin6->sin6_port = htons(static_cast<uint16_t>(port));
  }
  return s;
}

// The length has to match the family: 16 bytes for IPv4 and 28 for IPv6, not the 128 of the
// sockaddr_storage that carries either of them through these helpers.
socklen_t Len(int family) { return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6); }

// A socket of the test bound to loopback; port 0 picks one. -1 when the port is taken.
int Bound(int family, int type, int port, bool any = false) {
  int s = socket(family, type | SOCK_CLOEXEC, 0);
  if (family == AF_INET6) {
    int one = 1;
    // By Linux default an IPv6 socket on the wildcard address also claims the IPv4 side of its
    // port. With this option the test can occupy one family and leave the other free.
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
  }
  sockaddr_storage a = Loopback(family, port);
  if (any) {
    if (family == AF_INET) reinterpret_cast<sockaddr_in *>(&a)->sin_addr.s_addr = htonl(INADDR_ANY);
    else reinterpret_cast<sockaddr_in6 *>(&a)->sin6_addr = in6addr_any;
  }
  // Only stream sockets listen, since a datagram socket is ready once bound. If either step fails
  // the descriptor is closed here, so a caller has just the -1 to check and nothing to release.
  if (bind(s, reinterpret_cast<sockaddr *>(&a), Len(family)) != 0 || (type == SOCK_STREAM && listen(s, 4) != 0)) {
    close(s);
    return -1;
  }
  return s;
}

int PortOf(int sock) {
  // Asks the kernel instead of remembering the requested port, because a socket bound with port 0
  // learns its number only at bind. The storage fits either family, and ss_family says which
  // layout came back.
  sockaddr_storage a{};
  socklen_t len = sizeof(a);
  getsockname(sock, reinterpret_cast<sockaddr *>(&a), &len);
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in *>(&a)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port);
}

void SendTo(int sock, int family, int port, const std::string &data) {
  sockaddr_storage to = Loopback(family, port);
  // A fatal assertion returns from the function it stands in, which must be void; the calling test
  // runs on after a failure here. An empty string is a valid input: it sends a datagram of zero
  // bytes, and sendto then returns 0, equal to the size.
  ASSERT_EQ(sendto(sock, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&to), Len(family)),
            static_cast<ssize_t>(data.size()));
}

// Sends that many one-byte datagrams to the port and leaves them time to arrive.
void SendAndWait(int sock, int port, int datagrams) {
  // The payload must not be empty, because a datagram of zero bytes ends the drain of a network
  // wait and would upset the counts the callers make.
  for (int i = 0; i < datagrams; ++i) SendTo(sock, AF_INET, port, "q");
  usleep(20000);  // loopback delivery is immediate; this only leaves time for a slow machine
}

bool Readable(int sock, int ms) {
  pollfd p{sock, POLLIN, 0};
  // True when poll reports the one descriptor, false on a timeout. With ms at 0 it just looks,
  // which is how the tests ask whether a queue has been drained.
  return poll(&p, 1, ms) == 1;
}

// The last argument forces the value in, so the NET_Config call that follows in Open works with
// it. The restart test uses Cvar_SetLatched instead, where the new value has to stay pending.
void SetCvar(const char *name, const char *value) { Cvar_Set2(name, value, qtrue); }

// What reaches standard output while it lives: the warnings that bypass the print redirects.
class StdoutCapture {
 public:
  // The redirect is made on the descriptor, not on the stdio stream, so it catches whatever is
  // written to descriptor 1. Flushing first sends text still buffered from before to the real
  // output instead of into the capture.
  StdoutCapture() {
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    file_ = tmpfile();
    dup2(fileno(file_), STDOUT_FILENO);
  }
  // Covers a test that leaves on a failed assertion before Take: standard output comes back, and
  // the failure message with it.
  ~StdoutCapture() { Restore(); }
  // Ends the capture and returns its text. Restoring comes first, since it flushes what stdio
  // still buffers into the file and points descriptor 1 back before the text is shown. The rewind
  // is needed because the file and the redirected descriptor share one offset, which stands at the
  // end after the writes.
  std::string Take() {
    Restore();
    std::string text;
    rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), file_)) > 0) text.append(buf, n);
    fwrite(text.data(), 1, text.size(), stdout);  // still shown, test failures included
    return text;
  }

 private:
  // Runs at most once with effect: the -1 set at the end turns the destructor's call after Take
  // into a no-op. The flush must precede dup2, or the buffered tail of the captured text would
  // land on the real output and be missing from the file.
  void Restore() {
    if (saved_ < 0) return;
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }
  // A duplicate of the original standard output while the capture is on, and -1 before and after;
  // that value is what Restore tests.
  int saved_ = -1;
  FILE *file_ = nullptr;
};

// ---- in-process sockets ------------------------------------------------------------------------

class SysNetTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The presence of cvar_cheats serves as the sign that the cvar system is already up in this
    // process, so another suite that ran first does not lead to a second initialisation.
    if (!Cvar_FindVar("cvar_cheats")) Cvar_Init();
    NET_Config(qfalse);  // registers the network cvars without starting anything
  }
  void SetUp() override {
    // Capture begins before Open, so that a test can take the lines printed while its sockets were
    // being opened. Tests that care only about later output call Take once to throw those away.
    print_capture::Start();
    // Each test gets its sockets on a port looked up afresh. If none is found, the assertion ends
    // the set-up, and googletest then leaves out the test body.
    port_ = zarvo_test::FreeGamePort();
    ASSERT_GT(port_, 0);
    Open(port_);
  }
  void TearDown() override {
    // Closing here lets the next set-up open sockets from scratch. The loss simulation is put back
    // to 0 as well, since cvars outlive a test and dropped datagrams would break the counts
    // elsewhere.
    NET_Shutdown();
    SetCvar("net_dropsim", "0");
  }
  // Sets every cvar first and calls NET_Config last, because that call opens sockets from the
  // values it finds. The enabled value works as bits in these tests: 1 is IPv4, 2 is IPv6, and the
  // default 3 is both.
  void Open(int port, const char *enabled = "3") {
    SetCvar("net_enabled", enabled);
    SetCvar("net_ip", "127.0.0.1");
    SetCvar("net_ip6", "::1");
    SetCvar("net_port", std::to_string(port).c_str());
    // With 0 the IPv6 side has no port of its own. The tests expect it to end on the same number
    // as net_port and the result to be written back to the cvar, which matters in the restart
    // test.
    SetCvar("net_port6", "0");
    NET_Config(qtrue);
  }
  int port_ = -1;
};

TEST_F(SysNetTest, OpensUdpAndTcpOfBothFamiliesOnTheConfiguredPort) {
  const std::string out = print_capture::Take();
  const std::string p = std::to_string(port_);
  const std::string expectedOrder[] = {
      "Winsock Initialized\n",
      "Opening IP6 socket: [::1]:" + p + " UDP\n",
      "Opening IP6 socket: [::1]:" + p + " TCP\n",
      "Opening IP socket: 127.0.0.1:" + p + " UDP\n",
      "Opening IP socket: 127.0.0.1:" + p + " TCP\n",
  };
  // The search resumes where the previous line was found, so a line that appears only earlier in
  // the output counts as missing. Other text may stand between the lines.
  size_t at = 0;
  for (const std::string &line : expectedOrder) {
    at = out.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << " in order in:\n" << out;
  }

  for (int s : {ip_socket, ip6_socket, tcp_socket, tcp6_socket}) {
    // Zero is refused along with negatives, because the sending code treats a socket of 0 as no
    // socket at all.
    ASSERT_GT(s, 0);
    EXPECT_EQ(PortOf(s), port_);
    // Without the non-blocking flag a read of an empty queue would hang instead of returning the
    // -1 that the receive tests rely on.
    EXPECT_EQ(fcntl(s, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
  }
  int v6only = 0, listening = 0;
  socklen_t len = sizeof(int);
  getsockopt(ip6_socket, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &len);
  // Both families share one port number on separate sockets, which works because the IPv6 ones do
  // not take IPv4 traffic as well.
  EXPECT_EQ(v6only, 1);
  getsockopt(tcp6_socket, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &len);
  EXPECT_EQ(v6only, 1);
  getsockopt(tcp_socket, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len);
  EXPECT_EQ(listening, 1);

  // A TCP peer reaches the listener (the TCP server accepts it later).
  int c = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_storage to = Loopback(AF_INET, port_);
  // The kernel completes the handshake from the listen backlog, so a blocking connect succeeds
  // even though nothing calls accept here.
  EXPECT_EQ(connect(c, reinterpret_cast<sockaddr *>(&to), Len(AF_INET)), 0);
  close(c);

  EXPECT_EQ(NET_GetHostPort(), port_);
  char host[64];
  // The host address ends in a newline, which is part of what callers get.
  EXPECT_EQ(std::string(NET_GetHostAddress(host, sizeof(host))), "127.0.0.1:" + p + "\n");
}

TEST_F(SysNetTest, RegistersTheNetworkCvars) {
  struct CvarCase {
    const char *name;
    int flags;
    const char *description;
    int max;  // -1 for string cvars
  } cases[] = {
      {"net_enabled", CVAR_ARCHIVE | CVAR_LATCHED, "Enables / Disables Network", 8},
      {"net_ip", CVAR_LATCHED, "Default Network Address", -1},
      {"net_ip6", CVAR_LATCHED, "Default IPv6 Network Address", -1},
      {"net_port", CVAR_LATCHED, "Network Port Server will listen on", 65535},
      {"net_port6", CVAR_LATCHED, "IPv6 Network Port Server will listen on", 65535},
      {"net_mcast6addr", CVAR_ARCHIVE | CVAR_LATCHED, "IPv6 Network multicast address", -1},
      {"net_mcast6iface", CVAR_ARCHIVE | CVAR_LATCHED, "IPv6 Network multicast interface", 65535},
      {"net_dropsim", 0, "Net enable packetloss simulation", 100},
  };
  for (const CvarCase &c : cases) {
    const cvar_record_t *var = Cvar_FindVar(c.name);
    ASSERT_NE(var, nullptr) << c.name;
    // Just the archive and latched bits are compared, so further flags on a cvar neither pass nor
    // fail the test.
    EXPECT_EQ(var->flags & (CVAR_ARCHIVE | CVAR_LATCHED), c.flags) << c.name;
    EXPECT_STREQ(var->description, c.description);
    if (c.max < 0) {
      EXPECT_EQ(var->type, CVAR_TYPE_STRING) << c.name;
    } else {
      EXPECT_EQ(var->type, CVAR_TYPE_INT) << c.name;
      EXPECT_EQ(var->min.integer, 0) << c.name;
      EXPECT_EQ(var->max.integer, c.max) << c.name;
    }
  }
  EXPECT_EQ(Cvar_FindVar("net_enabled")->reset.integer, 3);
  EXPECT_STREQ(Cvar_FindVar("net_ip")->reset.string, "0.0.0.0");
  EXPECT_STREQ(Cvar_FindVar("net_ip6")->reset.string, "::");
  EXPECT_STREQ(Cvar_FindVar("net_mcast6addr")->reset.string, "ff08::6172:6475:6e6e:6574");
}

TEST_F(SysNetTest, BoundRecordsAnswerForTheirSockets) {
  int count = 0;
  const net_address_t *list = NET_GetLocalAddressList(&count);
  // Two records for four open sockets: the list holds the UDP ones alone. IPv4 comes first in it
  // although the IPv6 sockets are opened first.
  ASSERT_EQ(count, 2);
  EXPECT_EQ(list[0].type, NA_IP);
  EXPECT_EQ(list[0].sock, ip_socket);
  EXPECT_EQ(list[1].type, NA_IP6);
  EXPECT_EQ(list[1].sock, ip6_socket);
  EXPECT_EQ(NET_AdrToString(&list[1]), "[::1]:" + std::to_string(port_));

  ASSERT_NE(NET_SockToAdr(ip_socket), nullptr);
  EXPECT_EQ(NET_SockToAdr(ip_socket)->type, NA_IP);
  // A TCP socket has no bound record, and neither has -1. Both give a null pointer, which a caller
  // has to expect.
  EXPECT_EQ(NET_SockToAdr(tcp_socket), nullptr);
  EXPECT_EQ(NET_SockToAdr(-1), nullptr);
  EXPECT_EQ(NET_GetDefaultCommunicationSocket(NA_IP)->sock, ip_socket);
  EXPECT_EQ(NET_GetDefaultCommunicationSocket(NA_IP6)->sock, ip6_socket);

  // Parsed addresses carry the socket of their family, and print the local side with it.
  net_address_t a;
  NET_StringToAdr("127.0.0.1:5", &a, NA_UNSPEC);
  EXPECT_EQ(a.sock, ip_socket);
  // The remote address comes first and the local one after the arrow, looked up through the socket
  // that parsing put into the address. The remote port 5 is just a number here, nothing is sent to
  // it.
  EXPECT_EQ(std::string(NET_AdrToConnectionString(&a)), "127.0.0.1:5<=>127.0.0.1:" + std::to_string(port_));
  NET_StringToAdr("[::1]:5", &a, NA_UNSPEC);
  EXPECT_EQ(a.sock, ip6_socket);
}

TEST_F(SysNetTest, ReceivesDatagramsWithTheirSenders) {
  StdoutCapture capture;
  for (int family : {AF_INET, AF_INET6}) {
    const int server = family == AF_INET ? ip_socket : ip6_socket;
    int peer = Bound(family, SOCK_DGRAM, 0);
    SendTo(peer, family, port_, "hello");
    SendTo(peer, family, port_, "");
    ASSERT_TRUE(Readable(server, 2000));
    byte buf[64];
    net_address_t from;
    // The result is the length of the datagram, so 0 and -1 mean different things: 0 is an empty
    // datagram that did arrive, -1 is nothing to hand out. A caller that loops on a result above 0
    // stops at an empty one.
    ASSERT_EQ(NET_GetPacket(&from, buf, sizeof(buf), server), 5);
    EXPECT_EQ(memcmp(buf, "hello", 5), 0);
    EXPECT_EQ(from.type, family == AF_INET ? NA_IP : NA_IP6);
    // The port in a net_address_t is in network byte order, hence the conversion before the
    // comparison.
    EXPECT_EQ(ntohs(from.port), PortOf(peer));
    EXPECT_EQ(from.sock, server);
    EXPECT_STREQ(NET_AdrToStringShort(&from), family == AF_INET ? "127.0.0.1" : "::1");
    ASSERT_TRUE(Readable(server, 2000));  // the empty datagram has arrived too
    EXPECT_EQ(NET_GetPacket(&from, buf, sizeof(buf), server), 0) << "an empty datagram";
    EXPECT_EQ(NET_GetPacket(&from, buf, sizeof(buf), server), -1) << "nothing pending: silent";
    // A socket of -1 gives the same answer as an empty queue and, as the captured text shows
    // below, prints no NET_GetPacket warning either.
    EXPECT_EQ(NET_GetPacket(&from, buf, sizeof(buf), -1), -1);
    close(peer);
  }
  const std::string out = capture.Take();
  EXPECT_EQ(out.find("NET_GetPacket"), std::string::npos) << "would-block is silent";
}

TEST_F(SysNetTest, OversizePacketIsRefused) {
  int peer = Bound(AF_INET, SOCK_DGRAM, 0);
  SendTo(peer, AF_INET, port_, std::string(64, 'x'));
  ASSERT_TRUE(Readable(ip_socket, 2000));
  byte buf[64];
  net_address_t from;
  StdoutCapture out;
  // The datagram has 64 bytes and so has the buffer, which is already too much: a completely
  // filled buffer cannot be told from a datagram that was cut to fit. A packet has to be shorter
  // than the buffer to be accepted.
  EXPECT_EQ(NET_GetPacket(&from, buf, sizeof(buf), ip_socket), -1);
  const std::string text = out.Take();
  EXPECT_NE(text.find("Oversize packet from 127.0.0.1:"), std::string::npos) << text;
  close(peer);
}

TEST_F(SysNetTest, TheWaitDrainsBothFamiliesAndStopsAtAnEmptyDatagram) {
  int peer4 = Bound(AF_INET, SOCK_DGRAM, 0);
  int peer6 = Bound(AF_INET6, SOCK_DGRAM, 0);
  for (int i = 0; i < 3; ++i) {
    SendTo(peer4, AF_INET, port_, "four");
    SendTo(peer6, AF_INET6, port_, "six");
  }
  ASSERT_TRUE(Readable(ip_socket, 2000));
  ASSERT_TRUE(Readable(ip6_socket, 2000));
  // The argument is in microseconds, so this allows 200 milliseconds. The result 0 means the wait
  // ended without reaching its limit of datagrams per socket.
  EXPECT_EQ(NET_Sleep(200000), 0);
  EXPECT_FALSE(Readable(ip_socket, 0)) << "drained";
  EXPECT_FALSE(Readable(ip6_socket, 0)) << "drained";

  // The empty datagram must be sent first. The wait ends on it, and the second one shows that
  // stopping does not lose what is queued behind it.
  SendTo(peer4, AF_INET, port_, "");
  SendTo(peer4, AF_INET, port_, "after");
  ASSERT_TRUE(Readable(ip_socket, 2000));
  EXPECT_EQ(NET_Sleep(200000), 0);
  byte buf[16];
  net_address_t from;
  int got = -1;
  // Tries for about 100 milliseconds at one per pass and stops at the first result that is not
  // negative. The datagram sought is "after", whose 5 bytes are what the check below expects.
  for (int i = 0; i < 100 && (got = NET_GetPacket(&from, buf, sizeof(buf), ip_socket)) < 0; ++i) usleep(1000);
  EXPECT_EQ(got, 5) << "left for the next wait";
  close(peer4);
  close(peer6);
}

// The wait reads several datagrams per call; those it read past an empty one are still input:
// in order, with their senders, taken by the next wait at once (the socket itself holds nothing).
TEST_F(SysNetTest, DatagramsReadPastAnEmptyOneAreTheNextWaitsInput) {
  int peerA = Bound(AF_INET, SOCK_DGRAM, 0);
  int peerB = Bound(AF_INET, SOCK_DGRAM, 0);
  // Queues an empty datagram followed by two real ones from different peers, then lets one wait
  // run. Afterwards the socket is empty although the wait stopped at the first, so "one" and "two"
  // can only be held by the network code itself. The cases below each start from that state.
  auto burst = [&] {
    SendTo(peerA, AF_INET, port_, "");
    SendTo(peerA, AF_INET, port_, "one");
    SendTo(peerB, AF_INET, port_, "two");
    usleep(20000);  // loopback delivery is immediate; this only leaves time for a slow machine
    EXPECT_EQ(NET_Sleep(200000), 0);
    EXPECT_FALSE(Readable(ip_socket, 0)) << "all three were read in one go";
  };
  burst();
  byte buf[16];
  net_address_t from;
  ASSERT_EQ(NET_GetPacket(&from, buf, sizeof(buf), ip_socket), 3);
  EXPECT_EQ(memcmp(buf, "one", 3), 0);
  EXPECT_EQ(ntohs(from.port), PortOf(peerA));
  EXPECT_EQ(from.sock, ip_socket);
  // The 3 bytes of "two" fill the 3 byte buffer, so it is refused just as a direct receive would
  // refuse it. The sender is still filled in, and the datagram is used up: the next call finds
  // nothing.
  EXPECT_EQ(NET_GetPacket(&from, buf, 3, ip_socket), -1) << "as a receive into 3 bytes: oversize";
  EXPECT_EQ(ntohs(from.port), PortOf(peerB));
  EXPECT_EQ(NET_GetPacket(&from, buf, sizeof(buf), ip_socket), -1);

  burst();
  using clock = std::chrono::steady_clock;
  const auto t0 = clock::now();
  // Since the socket itself is empty, a wait that looked only there would last the whole 900
  // milliseconds. The bound of 450 leaves a slow machine plenty of room and still tells the two
  // apart.
  EXPECT_EQ(NET_Sleep(900000), 0);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t0).count(), 450)
      << "no waiting on input already read";
  EXPECT_EQ(NET_GetPacket(&from, buf, sizeof(buf), ip_socket), -1) << "the second wait took both";

  // Gone with a clear, and with the socket they came from.
  burst();
  // Clearing has to drop the datagrams already read as well as those in the socket, and here only
  // the former exist.
  NET_Clear();
  EXPECT_EQ(NET_GetPacket(&from, buf, sizeof(buf), ip_socket), -1);
  burst();
  // The reopened socket can get the same descriptor number as the closed one, so leftovers matched
  // by number would be handed out as its input. Shutting down must therefore discard them.
  NET_Shutdown();
  Open(port_);
  EXPECT_EQ(NET_GetPacket(&from, buf, sizeof(buf), ip_socket), -1) << "nothing of the closed socket";
  close(peerA);
  close(peerB);
}

// Both families' datagrams go through the same read batches in turn: each keeps its whole sender,
// an IPv6 one read where an IPv4 one was read before included.
TEST_F(SysNetTest, DatagramsOfBothFamiliesReadInTurnKeepTheirSenders) {
  int peer4 = Bound(AF_INET, SOCK_DGRAM, 0);
  int peer6 = Bound(AF_INET6, SOCK_DGRAM, 0);
  // The first round reads IPv6 right after IPv4, the second starts with IPv4 after IPv6, so both
  // changes of family are covered. An address length of 16 left over from an IPv4 sender would cut
  // the 28 bytes of an IPv6 one.
  for (int round = 0; round < 2; ++round) {
    for (int family : {AF_INET, AF_INET6}) {
      const int peer = family == AF_INET ? peer4 : peer6;
      const int server = family == AF_INET ? ip_socket : ip6_socket;
      // The empty datagram ends the wait's drain: the next one stays read, with its sender.
      SendTo(peer, family, port_, "");
      SendTo(peer, family, port_, "kept");
      usleep(20000);  // loopback delivery is immediate; this only leaves time for a slow machine
      EXPECT_EQ(NET_Sleep(200000), 0);
      byte buf[16];
      net_address_t from;
      ASSERT_EQ(NET_GetPacket(&from, buf, sizeof(buf), server), 4) << round << " " << family;
      EXPECT_EQ(from.type, family == AF_INET ? NA_IP : NA_IP6);
      EXPECT_STREQ(NET_AdrToStringShort(&from), family == AF_INET ? "127.0.0.1" : "::1") << round;
      EXPECT_EQ(ntohs(from.port), PortOf(peer));
    }
  }
  close(peer4);
  close(peer6);
}

// After a read that found one datagram alone, the next wait reads one with a single call and
// ends; datagrams that come faster than the frame loop's passes go back to batch reads.
TEST_F(SysNetTest, ALoneDatagramsSocketIsReadOneAWaitUntilDatagramsComeClose) {
  int peer = Bound(AF_INET, SOCK_DGRAM, 0);
  // The tests drive the frame clock by hand, in microseconds, because the choice between single
  // and batch reads depends on how close the passes are. The real value is kept to be put back at
  // the end.
  const long long savedClock = com_uFrameTime;
  auto sendAndWait = [&](int datagrams) { SendAndWait(peer, port_, datagrams); };
  com_uFrameTime = 1000000;
  sendAndWait(1);
  EXPECT_EQ(NET_Sleep(200000), 0);  // a batch read that finds one datagram alone
  ASSERT_FALSE(Readable(ip_socket, 0));

  sendAndWait(3);
  // Three datagrams wait and each pass comes 1000 microseconds after the last, so every wait takes
  // a single one: 2, 1 and then 0 remain.
  for (int left = 2; left >= 0; --left) {
    com_uFrameTime += 1000;  // a pass of the frame loop a millisecond later
    EXPECT_EQ(NET_Sleep(200000), 0);
    EXPECT_EQ(Readable(ip_socket, 0), left > 0) << "one datagram a wait, " << left << " left";
  }

  // A wait in a pass that follows the last read closely: the queue is read in batches again.
  sendAndWait(1);
  com_uFrameTime += 1000;
  EXPECT_EQ(NET_Sleep(200000), 0);
  sendAndWait(3);
  // Only 10 microseconds have passed since the last read, against 1000 above. That counts as
  // close, and one wait now empties the queue of three.
  com_uFrameTime += 10;
  EXPECT_EQ(NET_Sleep(200000), 0);
  EXPECT_FALSE(Readable(ip_socket, 0)) << "all three in one wait";
  com_uFrameTime = savedClock;
  close(peer);
}

// Close datagrams that come one at a time: after a batch that finds one alone, the next seven
// close reads take one datagram each, and the one after that is a batch again, which takes
// whatever queued up meanwhile.
TEST_F(SysNetTest, CloseDatagramsThatComeAloneAreReadAloneSevenTimesAfterALoneBatch) {
  int peer = Bound(AF_INET, SOCK_DGRAM, 0);
  const long long savedClock = com_uFrameTime;
  auto sendAndWait = [&](int datagrams) { SendAndWait(peer, port_, datagrams); };
  com_uFrameTime = 5000000;
  sendAndWait(1);
  EXPECT_EQ(NET_Sleep(200000), 0);  // a batch that finds one alone
  ASSERT_FALSE(Readable(ip_socket, 0));
  for (int round = 0; round < 2; ++round) {
    // Nine is seven single reads plus two: after the seven, two datagrams are left for the batch
    // that follows. Had the batch come one read early or late, the readable checks would show it.
    sendAndWait(9);
    for (int read = 0; read < 7; ++read) {
      com_uFrameTime += 10;
      EXPECT_EQ(NET_Sleep(200000), 0);
      EXPECT_TRUE(Readable(ip_socket, 0)) << "read " << read << " took one alone, round " << round;
    }
    com_uFrameTime += 10;
    EXPECT_EQ(NET_Sleep(200000), 0);
    EXPECT_FALSE(Readable(ip_socket, 0)) << "the eighth is a batch that takes both others, round " << round;
    // The batch just before found two datagrams and so did not start a run of single reads. This
    // one finds a lone datagram, which starts the run of seven anew and gives the second round the
    // same starting point as the first.
    sendAndWait(1);
    com_uFrameTime += 10;
    EXPECT_EQ(NET_Sleep(200000), 0);  // a batch again (the last one found two), finding one alone
    ASSERT_FALSE(Readable(ip_socket, 0));
  }
  com_uFrameTime = savedClock;
  close(peer);
}

TEST_F(SysNetTest, TheWaitStopsAfter666DatagramsOfASocket) {
  // This is 4 MiB for 670 datagrams of one byte, because the kernel charges the receive buffer for
  // its own bookkeeping per datagram and not only for the payload.
  int big = 4 << 20;
  setsockopt(ip_socket, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof(big));
  setsockopt(ip_socket, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
  int peer = Bound(AF_INET, SOCK_DGRAM, 0);
  for (int i = 0; i < 670; ++i) SendTo(peer, AF_INET, port_, "x");
  usleep(100000);  // loopback delivery is immediate; this only leaves time for a slow machine
  // Returns 1 when the wait stopped at its limit of datagrams, which tells the caller that more
  // may be waiting.
  const int limited = NET_Sleep(100000);
  byte buf[8];
  net_address_t from;
  int left = 0;
  while (NET_GetPacket(&from, buf, sizeof(buf), ip_socket) > 0) ++left;
  // When the limit was not reached and nothing is left either, the kernel must have dropped
  // datagrams for lack of buffer, and the limit cannot be tested. Otherwise 670 sent less 666
  // handled leaves 4.
  if (!limited && left == 0) GTEST_SKIP() << "the socket buffer here holds fewer than 667 datagrams";
  EXPECT_EQ(limited, 1);
  EXPECT_EQ(left, 4) << "666 handled, the rest left for the next wait";
  close(peer);
}

TEST_F(SysNetTest, WaitOfASecondOrMoreIsNoWait) {
  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  // Exactly one second already counts as too long and returns without waiting. The 30000 below is
  // an ordinary wait of 30 milliseconds, checked against 25 to allow for timer rounding.
  EXPECT_EQ(NET_Sleep(1000000), 0);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t0).count(), 500);
  t0 = clock::now();
  EXPECT_EQ(NET_Sleep(30000), 0);
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t0).count(), 25);
}

TEST_F(SysNetTest, ConsoleInputEndsTheWaitAndAQuietWaitSparesTheConsoleOneLookOnly) {
  using clock = std::chrono::steady_clock;
  const auto msec = [](clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t0).count();
  };
  int line[2];
  ASSERT_EQ(pipe(line), 0);
  // A pipe takes the place of the console: its read end is watched, and the test types by writing
  // to the other end.
  NET_WatchConsoleInput(line[0]);
  // Nothing typed: the whole wait, and the console may skip its look once.
  auto t0 = clock::now();
  EXPECT_EQ(NET_Sleep(30000), 0);
  EXPECT_GE(msec(t0), 25);
  // The answer is used up by asking. One quiet wait excuses the console from a single look, so the
  // second call must say no.
  EXPECT_TRUE(NET_TakeConsoleInputQuiet());
  EXPECT_FALSE(NET_TakeConsoleInputQuiet());
  // A typed line ends the wait at once and is left for the console to read.
  ASSERT_EQ(write(line[1], "status\n", 7), 7);
  t0 = clock::now();
  EXPECT_EQ(NET_Sleep(900000), 0);
  EXPECT_LT(msec(t0), 450);
  EXPECT_FALSE(NET_TakeConsoleInputQuiet());
  char text[16];
  // All 7 bytes are still there, since the wait only notices the input and does not read it.
  EXPECT_EQ(read(line[0], text, sizeof(text)), 7);
  // A datagram with the input quiet: read as before, and the console still spared its look.
  int peer = Bound(AF_INET, SOCK_DGRAM, 0);
  SendTo(peer, AF_INET, port_, "junk");
  ASSERT_TRUE(Readable(ip_socket, 2000));
  // Here the datagram is what the wait handles, but the console input was seen to be quiet in the
  // same wait, so the console is spared its look in this case too.
  EXPECT_EQ(NET_Sleep(30000), 0);
  EXPECT_FALSE(Readable(ip_socket, 0));
  EXPECT_TRUE(NET_TakeConsoleInputQuiet());
  // The writer gone, the input stays readable; once unwatched the wait is whole again.
  close(line[1]);
  t0 = clock::now();
  // A pipe whose writer has closed is reported by every poll, so each wait ends at once for as
  // long as it is watched. Watching -1 is the way out of that.
  EXPECT_EQ(NET_Sleep(900000), 0);
  EXPECT_LT(msec(t0), 450);
  EXPECT_FALSE(NET_TakeConsoleInputQuiet());
  NET_WatchConsoleInput(-1);
  t0 = clock::now();
  EXPECT_EQ(NET_Sleep(30000), 0);
  EXPECT_GE(msec(t0), 25);
  // With no input watched there is no knowledge of it being quiet, however long the wait was, so
  // the answer is no.
  EXPECT_FALSE(NET_TakeConsoleInputQuiet());
  close(line[0]);
  close(peer);
}

TEST_F(SysNetTest, ClearDiscardsEveryPendingDatagram) {
  int peer = Bound(AF_INET6, SOCK_DGRAM, 0);
  for (int i = 0; i < 20; ++i) SendTo(peer, AF_INET6, port_, "junk");
  ASSERT_TRUE(Readable(ip6_socket, 2000));
  // The socket turns readable with the first datagram. The pause lets the other nineteen arrive,
  // as a late one would otherwise show up after the clear.
  usleep(20000);
  NET_Clear();
  EXPECT_FALSE(Readable(ip6_socket, 0));
  close(peer);
}

TEST_F(SysNetTest, SendsDatagramsFromTheGamePort) {
  StdoutCapture capture;
  for (int family : {AF_INET, AF_INET6}) {
    int peer = Bound(family, SOCK_DGRAM, 0);
    net_address_t to;
    const std::string text = family == AF_INET ? "127.0.0.1:" : "[::1]:";
    // Parsing also stores the game socket of the matching family in the address, and that is the
    // socket the packet leaves through.
    ASSERT_EQ(NET_StringToAdr((text + std::to_string(PortOf(peer))).c_str(), &to, NA_UNSPEC), 1);
    EXPECT_EQ(Sys_SendPacket(4, "ping", &to), 1);
    ASSERT_TRUE(Readable(peer, 2000));
    char buf[16];
    sockaddr_storage from{};
    socklen_t len = sizeof(from);
    ASSERT_EQ(recvfrom(peer, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &len), 4);
    EXPECT_EQ(memcmp(buf, "ping", 4), 0);
    const int fromPort = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in *>(&from)->sin_port)
                                           : ntohs(reinterpret_cast<sockaddr_in6 *>(&from)->sin6_port);
    // The datagram must come from the game port and not from a port picked by the system, so that
    // a peer's reply reaches the server's own socket.
    EXPECT_EQ(fromPort, port_);

    net_address_t none = to;
    // Both -1 and 0 mean that the address has no socket. Sending then returns 0 and lets the
    // datagram go without a warning, which the captured output confirms at the end.
    none.sock = -1;
    EXPECT_EQ(Sys_SendPacket(4, "ping", &none), 0);
    none.sock = 0;
    EXPECT_EQ(Sys_SendPacket(4, "ping", &none), 0);
    EXPECT_FALSE(Readable(peer, 50)) << "nothing sent without a socket";
    close(peer);
  }
  net_address_t mcast{};
  mcast.type = NA_MULTICAST6;
  mcast.sock = ip6_socket;
  // An address of the multicast type is not sent as a plain datagram even when it carries a valid
  // socket.
  EXPECT_EQ(Sys_SendPacket(4, "ping", &mcast), 0);
  EXPECT_EQ(capture.Take().find("NET_SendPacket"), std::string::npos) << "nothing failed, nothing warned";
}

TEST_F(SysNetTest, SendFailureIsWarnedWithTheSystemsText) {
  net_address_t to;
  NET_StringToAdr("127.0.0.1:9", &to, NA_IP);
  // Overwriting the socket after parsing pairs an IPv4 destination with an IPv6-only socket, which
  // makes the send fail in the kernel without depending on the machine's routes.
  to.sock = ip6_socket;  // an IPv4 destination on the IPv6-only socket cannot go out
  StdoutCapture capture;
  EXPECT_EQ(Sys_SendPacket(4, "ping", &to), 0);
  const std::string out = capture.Take();
  EXPECT_NE(out.find("NET_SendPacket: Network is unreachable\n"), std::string::npos) << out;
}

// A send batch: the datagrams of two peers on both sockets, more than the queue holds and one
// that fails among them, arrive whole and in the order sent, none before the flush (or before the
// queue filled), and the failure is warned as a single send warns it.
TEST_F(SysNetTest, SendBatchDeliversEveryDatagramInOrderAtItsFlush) {
  const int families[2] = {AF_INET, AF_INET6};
  int peers[2];
  net_address_t to[2];
  for (int p = 0; p < 2; ++p) {
    peers[p] = Bound(families[p], SOCK_DGRAM, 0);
    // The receive buffers are enlarged before anything is sent, because nothing is read until the
    // whole batch is out and a full queue would drop datagrams.
    int room = 1 << 20;  // the whole batch waits in the peer's queue
    setsockopt(peers[p], SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));
    const std::string text = p == 0 ? "127.0.0.1:" : "[::1]:";
    ASSERT_EQ(NET_StringToAdr((text + std::to_string(PortOf(peers[p]))).c_str(), &to[p], NA_UNSPEC), 1);
  }
  net_address_t refused;
  NET_StringToAdr("127.0.0.1:9", &refused, NA_IP);
  refused.sock = ip6_socket;  // cannot go out, as in the test above
  // Every datagram differs in text and mostly in length, so a swap, a cut or a merge shows up in
  // the comparison. Number 3 is "d3" with 21 x's, number 50 is "d50" with 350 % 300 = 50 of them.
  // The longest stays far below the 1024 byte read buffer.
  const auto datagram = [](int i) { return "d" + std::to_string(i) + std::string(static_cast<size_t>(i * 7 % 300), 'x'); };

  StdoutCapture capture;
  NET_BeginSendBatch();
  constexpr int kCount = 200;  // more than one queue's worth
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Sys_SendPacket(static_cast<int>(datagram(i).size()), datagram(i).data(), &to[i % 2]), 1);
  EXPECT_FALSE(Readable(peers[0], 20)) << "held until the flush";
  EXPECT_FALSE(Readable(peers[1], 0));
  // Within a batch the result 1 means queued. The same send returned 0 in the test above, but here
  // the failure comes only when the queue goes out, and the warning is its sole trace.
  EXPECT_EQ(Sys_SendPacket(4, "ping", &refused), 1);
  for (int i = 4; i < kCount; ++i) {
    // Runs of several datagrams on one socket, then the other.
    const int p = i / 5 % 2;
    EXPECT_EQ(Sys_SendPacket(static_cast<int>(datagram(i).size()), datagram(i).data(), &to[p]), 1);
  }
  NET_FlushSendBatch();
  std::vector<std::string> got[2];
  for (int p = 0; p < 2; ++p) {
    char buf[1024];
    // Reads until a peer has been silent for 200 milliseconds, so the loop ends by itself whether
    // datagrams are missing or there are too many.
    while (Readable(peers[p], 200)) {
      const ssize_t n = recv(peers[p], buf, sizeof(buf), 0);
      ASSERT_GT(n, 0);
      got[p].emplace_back(buf, static_cast<size_t>(n));
    }
  }
  std::vector<std::string> want[2];
  // Repeats the two ways of choosing a peer used while sending: alternating for the first four,
  // runs of five after that. Order is compared per peer, as nothing fixes it between two sockets.
  for (int i = 0; i < kCount; ++i) want[i < 4 ? i % 2 : i / 5 % 2].push_back(datagram(i));
  EXPECT_EQ(got[0], want[0]);
  EXPECT_EQ(got[1], want[1]);
  const std::string out = capture.Take();
  EXPECT_NE(out.find("NET_SendPacket: Network is unreachable\n"), std::string::npos) << out;

  // A wait flushes and ends the batch; another thread's datagram never waits for it.
  NET_BeginSendBatch();
  EXPECT_EQ(Sys_SendPacket(4, "wait", &to[0]), 1);
  // A wait of 0 is enough to send what is queued. Anything the server queued in a frame therefore
  // leaves before it goes idle.
  NET_Sleep(0);
  EXPECT_TRUE(Readable(peers[0], 2000));
  char buf[16];
  EXPECT_EQ(recv(peers[0], buf, sizeof(buf), 0), 4);
  EXPECT_EQ(Sys_SendPacket(5, "after", &to[0]), 1);
  EXPECT_TRUE(Readable(peers[0], 2000)) << "sent at once: the wait ended the batch";
  EXPECT_EQ(recv(peers[0], buf, sizeof(buf), 0), 5);
  NET_BeginSendBatch();
  // A batch belongs to the thread that began it. The other thread has finished by the join, and
  // its datagram must be out while this thread's batch is still open.
  std::thread other([&] { EXPECT_EQ(Sys_SendPacket(5, "other", &to[1]), 1); });
  other.join();
  EXPECT_TRUE(Readable(peers[1], 2000)) << "another thread's datagram is not held";
  // Ends the batch begun above, so that no later send on this thread is held back.
  NET_FlushSendBatch();
  for (int peer : peers) close(peer);
}

TEST_F(SysNetTest, SendToBadTypeIsFatal) {
  // The call ends the process, so googletest runs it in a child and checks the exit code and the
  // text on standard error. The change of folder happens in that child as well and leaves the test
  // process where it was.
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        net_address_t bot{};
        Sys_SendPacket(1, "x", &bot);
      },
      testing::ExitedWithCode(1), "Sys_SendPacket: bad address type");
}

TEST_F(SysNetTest, RestartReopensOnlyWhenTheConfigurationChanged) {
  // Equal descriptor numbers alone would prove little, since a reopened socket can get the same
  // number again. Together with the empty output below they show that nothing was closed.
  const int fds[4] = {ip_socket, ip6_socket, tcp_socket, tcp6_socket};
  print_capture::Take();
  NET_Restart_f();
  EXPECT_EQ(print_capture::Take(), "") << "nothing changed: nothing reopened";
  EXPECT_EQ(ip_socket, fds[0]);
  EXPECT_EQ(tcp6_socket, fds[3]);
  EXPECT_EQ(PortOf(ip_socket), port_);

  const int other = zarvo_test::FreeGamePort();
  ASSERT_GT(other, 0);
  // The new port stays pending while the sockets and the reported host port remain on the old one.
  // The restart is what puts it into effect.
  Cvar_SetLatched("net_port", std::to_string(other).c_str());
  EXPECT_EQ(NET_GetHostPort(), port_) << "latched until the restart";
  NET_Restart_f();
  const std::string out = print_capture::Take();
  for (const char *line : {"Closing IPv4 UDP socket: ", "Closing IPv6 UDP socket: ", "Closing IPv4 TCP socket: ",
                           "Closing IPv6 TCP socket: "}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << " in " << out;
  }
  EXPECT_EQ(PortOf(ip_socket), other);
  EXPECT_EQ(PortOf(tcp_socket), other);
  // The IPv6 port found at the first start was written back and stays.
  EXPECT_EQ(PortOf(ip6_socket), port_);
  EXPECT_EQ(NET_GetHostPort(), other);
}

TEST_F(SysNetTest, Ipv4OnlyOpensNoIpv6SocketsAndShutdownClosesAll) {
  NET_Shutdown();
  EXPECT_EQ(ip_socket, -1);
  EXPECT_EQ(tcp6_socket, -1);
  print_capture::Take();
  // The set-up has opened both families, so the test had to shut down first; these sockets are
  // opened anew with IPv4 alone.
  Open(zarvo_test::FreeGamePort(), "1");
  EXPECT_GT(ip_socket, 0);
  EXPECT_GT(tcp_socket, 0);
  EXPECT_EQ(ip6_socket, -1);
  EXPECT_EQ(tcp6_socket, -1);
  EXPECT_EQ(print_capture::Take().find("Opening IP6"), std::string::npos);
  int count = 0;
  NET_GetLocalAddressList(&count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(NET_GetDefaultCommunicationSocket(NA_IP6), nullptr);
  net_address_t a;
  NET_StringToAdr("localhost", &a, NA_UNSPEC);
  EXPECT_EQ(a.type, NA_IP) << "names resolve to IPv4 only";

  NET_Shutdown();
  const std::string out = print_capture::Take();
  EXPECT_NE(out.find("---- Network shutdown ----\n"), std::string::npos);
  EXPECT_NE(out.find("Closing IPv4 UDP socket: "), std::string::npos);
  EXPECT_NE(out.find("--------------------------\n"), std::string::npos);
  EXPECT_EQ(ip_socket, -1);
  EXPECT_EQ(tcp_socket, -1);
  // Parsed after the shutdown, the address finds no IPv4 socket to carry. An address parsed before
  // would still hold the number of a closed descriptor.
  NET_StringToAdr("127.0.0.1:9", &a, NA_IP);
  EXPECT_EQ(Sys_SendPacket(1, "x", &a), 0) << "no socket, nothing sent";
}

TEST_F(SysNetTest, Ipv6OnlyGivesIpv4AddressesNoSocket) {
  NET_Shutdown();
  Open(zarvo_test::FreeGamePort(), "2");
  EXPECT_GT(ip6_socket, 0);
  EXPECT_EQ(ip_socket, -1);
  EXPECT_EQ(NET_GetDefaultCommunicationSocket(NA_IP), nullptr) << "the IPv6 socket cannot send IPv4";
  net_address_t a;
  NET_StringToAdr("127.0.0.1:9", &a, NA_UNSPEC);
  // Parsing succeeds although the family has no socket, and 0 marks that. The send below depends
  // on this mark to return 0 without trying.
  EXPECT_EQ(a.sock, 0);
  StdoutCapture capture;
  EXPECT_EQ(Sys_SendPacket(1, "x", &a), 0);
  EXPECT_EQ(capture.Take().find("NET_SendPacket"), std::string::npos) << "nothing tried, nothing warned";
  NET_StringToAdr("localhost", &a, NA_UNSPEC);
  EXPECT_EQ(a.type, NA_IP6);
  EXPECT_EQ(a.sock, ip6_socket);
}

// ---- the real server in a network namespace of its own -----------------------------------------

// Ports of the sockets in the calling process's network namespace: UDP ones and listening TCP.
std::set<int> ProcPorts(const char *file, bool listenOnly) {
  std::set<int> ports;
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string slot, local, remote, state;
    ss >> slot >> local >> remote >> state;
    // The state column is in hex, and 0A is a listening TCP socket. The filter keeps connections
    // out; for UDP the caller asks for every row.
    if (listenOnly && state != "0A") continue;
    const size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    // The local column is an address and a port in hex, separated by a colon: 0100007F:7120 is
    // port 0x7120, which is 28960.
    ports.insert(static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16)));
  }
  return ports;
}

// Bytes waiting in the receive queue of the UDP socket on a port; -1 when there is none.
long QueuedBytes(const char *file, int port) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string slot, local, remote, state, queues;
    ss >> slot >> local >> remote >> state >> queues;
    const size_t colon = local.rfind(':');
    if (colon == std::string::npos || static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16)) != port) continue;
    // The column holds the send queue and the receive queue in hex, in that order. From
    // 00000000:00000040 the part after the colon gives 64 bytes waiting to be read.
    const size_t split = queues.find(':');
    if (split == std::string::npos) continue;
    return static_cast<long>(std::stoul(queues.substr(split + 1), nullptr, 16));
  }
  return -1;
}

struct GamePorts {
  std::set<int> udp4, udp6, tcp4, tcp6;
};

GamePorts CurrentPorts() {
  // The four sets are filled by position, so this order has to follow the order of the members in
  // GamePorts.
  return {ProcPorts("/proc/net/udp", false), ProcPorts("/proc/net/udp6", false), ProcPorts("/proc/net/tcp", true),
          ProcPorts("/proc/net/tcp6", true)};
}

using zarvo_test::CanUsePrivateNetwork;
using zarvo_test::InPrivateNetwork;

std::vector<std::string> ServerArgs(const zarvo_test::TempDir &dir, std::vector<std::string> extra) {
  std::vector<std::string> args = {"-nogui", "+set", "fs_basepath", dir.file("base"), "+set", "fs_homepath",
                                   dir.file("home")};
  // The extra arguments go after the folders, so each test adds its own cvar settings to the same
  // base command line.
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

class SysNetProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping in the set-up keeps the test body from running at all, so these tests never fall
    // back to the network of the machine.
    if (!CanUsePrivateNetwork()) GTEST_SKIP() << "no private network namespace can be made here (unshare)";
  }
};

TEST_F(SysNetProcessTest, DefaultStartListensOn28960ForBothFamilies) {
  InPrivateNetwork([] {
    zarvo_test::TempDir dir;
    zarvo_test::MakeMinimalBase(dir);
    zarvo_test::ServerProcess p(ServerArgs(dir, {}), dir.path());
    // The sockets are open by the time this line appears, so the port tables can be read right
    // after it without polling.
    ASSERT_TRUE(p.waitFor("--- Common Initialization Complete ---")) << p.output();
    const std::string expectedOrder[] = {
        "Winsock Initialized\n",
        "Opening IP6 socket: [::]:28960 UDP\n",
        "Opening IP6 socket: [::]:28960 TCP\n",
        "Opening IP socket: 0.0.0.0:28960 UDP\n",
        "Opening IP socket: 0.0.0.0:28960 TCP\n",
    };
    size_t at = 0;
    for (const std::string &line : expectedOrder) {
      at = p.output().find(line, at);
      ASSERT_NE(at, std::string::npos) << line << " in order in:\n" << p.output();
    }
    GamePorts ports = CurrentPorts();
    EXPECT_TRUE(ports.udp4.count(28960));
    EXPECT_TRUE(ports.udp6.count(28960));
    EXPECT_TRUE(ports.tcp4.count(28960));
    EXPECT_TRUE(ports.tcp6.count(28960));

    p.send("net_port\nnet_port6\n");
    // Nothing set net_port6 on the command line, so the 28960 shown for it was written back when
    // the socket was opened.
    EXPECT_TRUE(p.waitFor("\"net_port\" is: \"28960\"")) << p.output();
    EXPECT_TRUE(p.waitFor("\"net_port6\" is: \"28960\"")) << p.output();
    p.send("quit\n");
    auto r = p.wait();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("---- Network shutdown ----\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Closing IPv4 UDP socket: "), std::string::npos);
    EXPECT_NE(r.out.find("Closing IPv6 TCP socket: "), std::string::npos);
  });
}

TEST_F(SysNetProcessTest, BusyPortsMoveAFamilyToTheNextFreePort) {
  InPrivateNetwork([] {
    // IPv4: UDP 28960 and TCP 28961 are taken, so IPv4 ends on 28962; IPv6 keeps 28960.
    int udp = Bound(AF_INET, SOCK_DGRAM, 28960, true);
    int tcp = Bound(AF_INET, SOCK_STREAM, 28961, true);
    ASSERT_GE(udp, 0);
    ASSERT_GE(tcp, 0);
    zarvo_test::TempDir dir;
    zarvo_test::MakeMinimalBase(dir);
    zarvo_test::ServerProcess p(ServerArgs(dir, {}), dir.path());
    ASSERT_TRUE(p.waitFor("--- Common Initialization Complete ---")) << p.output();
    const std::string &out = p.output();
    EXPECT_NE(out.find("NET_IP4Socket: bind: Address already in use\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Opening IP socket: 0.0.0.0:28961 UDP\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Opening IP socket: 0.0.0.0:28962 TCP\n"), std::string::npos) << out;
    // The search is done per family: IPv6 met no busy port and must not be moved along with IPv4.
    EXPECT_EQ(out.find("NET_IP6Socket: bind"), std::string::npos) << out;

    GamePorts ports = CurrentPorts();
    EXPECT_TRUE(ports.udp4.count(28962));
    EXPECT_TRUE(ports.tcp4.count(28962));
    EXPECT_FALSE(ports.udp4.count(28961)) << "the UDP socket of a port whose TCP failed is closed";
    EXPECT_TRUE(ports.udp6.count(28960));
    EXPECT_TRUE(ports.tcp6.count(28960));
    // The network wait drains both game ports: what peers send does not stay queued.
    for (int family : {AF_INET, AF_INET6}) {
      const int gamePort = family == AF_INET ? 28962 : 28960;
      const char *table = family == AF_INET ? "/proc/net/udp" : "/proc/net/udp6";
      int peer = Bound(family, SOCK_DGRAM, 0);
      // Four bytes of 0xff come before the text. The hex escape ends at the g; a text starting
      // with a letter from a to f would be taken into the last escape.
      for (int i = 0; i < 50; ++i) SendTo(peer, family, gamePort, std::string("\xff\xff\xff\xffgetinfo probe"));
      long queued = -1;
      // Looks every 10 milliseconds for up to two seconds. Starting at -1 makes the first look
      // happen, and a socket that is gone also gives -1, which fails the check instead of passing
      // as an empty queue.
      for (int i = 0; i < 200 && queued != 0; ++i) {
        usleep(10000);
        queued = QueuedBytes(table, gamePort);
      }
      EXPECT_EQ(queued, 0) << "datagrams left unread on port " << gamePort << " family " << family;
      close(peer);
    }

    p.send("net_port\nnet_port6\n");
    EXPECT_TRUE(p.waitFor("\"net_port\" is: \"28962\"")) << p.output();
    EXPECT_TRUE(p.waitFor("\"net_port6\" is: \"28960\"")) << p.output();
    p.send("quit\n");
    p.wait();
    close(udp);
    close(tcp);
  });
}

TEST_F(SysNetProcessTest, ASetPortIsTriedOnceForBothFamilies) {
  InPrivateNetwork([] {
    zarvo_test::TempDir dir;
    zarvo_test::MakeMinimalBase(dir);
    {
      zarvo_test::ServerProcess p(ServerArgs(dir, {"+set", "net_port", "27000"}), dir.path());
      ASSERT_TRUE(p.waitFor("--- Common Initialization Complete ---")) << p.output();
      GamePorts ports = CurrentPorts();
      EXPECT_TRUE(ports.udp4.count(27000) && ports.udp6.count(27000) && ports.tcp4.count(27000) &&
                  ports.tcp6.count(27000));
      EXPECT_FALSE(ports.udp4.count(28960));

      // net_restart without a change keeps every socket; with one, reopens.
      p.send("net_restart\necho restarted-once\n");
      // The echo runs after the restart, so its line marks the point where the restart's output is
      // complete. The newline in front of the word keeps an echoed command line from matching.
      ASSERT_TRUE(p.waitFor("\nrestarted-once\n")) << p.output();
      EXPECT_EQ(p.output().find("Closing IPv4 UDP socket"), std::string::npos) << p.output();
      p.send("set net_port 27001\nnet_restart\necho restarted-twice\n");
      ASSERT_TRUE(p.waitFor("\nrestarted-twice\n")) << p.output();
      EXPECT_NE(p.output().find("Closing IPv4 UDP socket"), std::string::npos) << p.output();
      ports = CurrentPorts();
      EXPECT_TRUE(ports.udp4.count(27001));
      EXPECT_TRUE(ports.tcp4.count(27001));
      EXPECT_FALSE(ports.udp4.count(27000));
      EXPECT_TRUE(ports.udp6.count(27000)) << "the IPv6 port written back at start stays";
      p.send("quit\n");
      p.wait();
    }

    // The first server has ended with its scope, which frees 27000 for the test to occupy. Only
    // IPv4 UDP is taken, and that alone must stop the start.
    int busy = Bound(AF_INET, SOCK_DGRAM, 27000, true);
    ASSERT_GE(busy, 0);
    auto r = zarvo_test::RunServer(dir, {"+set", "net_port", "27000"}, "", 20000);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("NET_IP4Socket: bind: Address already in use"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Could not bind to a IPv4 network socket"), std::string::npos) << r.out;
    // The default port moves on to the next number when it is busy, while a port given by the user
    // ends in an error, so the server never turns up on an unexpected one.
    EXPECT_EQ(r.out.find("0.0.0.0:27001"), std::string::npos) << "a set port is tried once";
    close(busy);
  });
}

TEST_F(SysNetProcessTest, NetEnabledChoosesTheFamilies) {
  InPrivateNetwork([] {
    zarvo_test::TempDir dir;
    zarvo_test::MakeMinimalBase(dir);
    {
      zarvo_test::ServerProcess p(ServerArgs(dir, {"+set", "net_enabled", "1"}), dir.path());
      ASSERT_TRUE(p.waitFor("--- Common Initialization Complete ---")) << p.output();
      GamePorts ports = CurrentPorts();
      EXPECT_TRUE(ports.udp4.count(28960));
      EXPECT_TRUE(ports.tcp4.count(28960));
      // The sets can be compared with empty because the namespace is private: no other program's
      // sockets appear in its tables.
      EXPECT_TRUE(ports.udp6.empty());
      EXPECT_TRUE(ports.tcp6.empty());
      EXPECT_EQ(p.output().find("Opening IP6"), std::string::npos);
      p.send("quit\n");
      p.wait();
    }
    {
      zarvo_test::ServerProcess p(ServerArgs(dir, {"+set", "net_enabled", "0"}), dir.path());
      ASSERT_TRUE(p.waitFor("--- Common Initialization Complete ---")) << p.output();
      GamePorts ports = CurrentPorts();
      EXPECT_TRUE(ports.udp4.empty() && ports.udp6.empty() && ports.tcp4.empty() && ports.tcp6.empty());
      EXPECT_EQ(p.output().find("Winsock Initialized"), std::string::npos) << "networking never started";
      p.send("quit\n");
      auto r = p.wait();
      // Networking that was never started is not shut down either, so the quit prints no shutdown
      // section.
      EXPECT_EQ(r.out.find("---- Network shutdown ----"), std::string::npos);
    }
    // The value 8 is inside the cvar's range of 0 to 8, but it has neither the IPv4 bit 1 nor the
    // IPv6 bit 2. That differs from 0, which runs without a network: here the start is refused.
    auto r = zarvo_test::RunServer(dir, {"+set", "net_enabled", "8"}, "", 20000);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("No IPv4 or IPv6 support"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Opening IP"), std::string::npos) << r.out;
  });
}

}  // namespace
