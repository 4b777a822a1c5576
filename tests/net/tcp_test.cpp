// The TCP server of the game port and the TCP client calls, against real sockets on loopback: a
// listener of the test's own stands in for the game port's, peers connect from distinct 127/8
// addresses, and the network clock is set by the test (com_frameTime) to drive the idle and flood
// rules.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/isolated.h"
#include "core/print_capture.h"
#include "support/netns.h"
#include "support/process.h"
#include "net/net_address_local.h"
#include "net/net_tcp.h"
#include "net/sys_net.h"

namespace {

// ---- The test services ------------------------------------------------------------------------

struct ServiceEvent {
  int service;
  int slotSocket;
  std::string data;
  int context;
};

std::vector<ServiceEvent> events;
std::vector<int> closedContexts;
int identCalls;
int nextContext = 100;
int eventResult;  // what the event handlers answer

// Service A claims "ZTST..." and stores a fresh context; service B claims anything else starting
// with "ZT". A is registered first, so it is asked first.
arboolean IdentA(tcpConnection_t *, msg_t *msg, int *context) {
  identCalls++;
  if (msg->curSize < 4 || std::memcmp(msg->data, "ZTST", 4) != 0) return qfalse;
  *context = nextContext++;
  return qtrue;
}
arboolean IdentB(tcpConnection_t *, msg_t *msg, int *context) {
  identCalls++;
  if (std::memcmp(msg->data, "ZT", 2) != 0) return qfalse;
  *context = 7;
  return qtrue;
}
int EventOf(int service, tcpConnection_t *conn, msg_t *msg, int context) {
  events.push_back({service, conn->remote.sock, std::string(reinterpret_cast<char *>(msg->data), msg->curSize),
                    context});
  return eventResult;
}
int EventA(tcpConnection_t *conn, msg_t *msg, int context) { return EventOf(1, conn, msg, context); }
// B keeps a connection whose data begins with "ZTkeep" open however long it is quiet (as a
// logged-in remote console session is kept).
int EventB(tcpConnection_t *conn, msg_t *msg, int context) {
  if (msg->curSize >= 6 && std::memcmp(msg->data, "ZTkeep", 6) == 0) conn->keepIdle = 1;
  return EventOf(2, conn, msg, context);
}
void ClosedA(tcpConnection_t *, int context) { closedContexts.push_back(context); }

constexpr int SERVICE_A = 0x5A54;
constexpr int SERVICE_B = 0x5A55;

void RegisterServicesOnce() {
  static bool done = false;
  if (done) return;
  EXPECT_EQ(NET_TCPAddEventType(EventA, IdentA, ClosedA, SERVICE_A), SERVICE_A);
  EXPECT_EQ(NET_TCPAddEventType(EventB, IdentB, nullptr, SERVICE_B), SERVICE_B);
  done = true;
}

// ---- Sockets ----------------------------------------------------------------------------------

sockaddr_in Loopback(const char *ip, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, ip, &sa.sin_addr);
  return sa;
}

int Listen(const char *ip, uint16_t port, int backlog = 128) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in sa = Loopback(ip, port);
  if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

uint16_t PortOf(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof(sa);
  getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
  return ntohs(sa.sin_port);
}

// A port nothing listens on: bound, never listened to, and kept so nobody else takes it.
int ReservedClosedPort(uint16_t *port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa = Loopback("127.0.0.1", 0);
  bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
  *port = PortOf(fd);
  return fd;
}

// True when the peer has closed (EOF or reset) within the wait.
bool PeerClosed(int fd, int waitMs = 200) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, waitMs) <= 0) return false;
  char c;
  const ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Waits until fd has something to read (data, the end of the stream or an error). Loopback hands
// bytes over at once unless the machine is busy; then this is what the test would otherwise race.
void AwaitReadable(int fd, int waitMs = 2000) {
  if (fd < 0) return;
  pollfd p{fd, POLLIN, 0};
  poll(&p, 1, waitMs);
}

int CountOpenFds() {
  int count = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) count++;
    closedir(d);
  }
  return count;
}

void SetClock(uint32_t ms) { com_frameTime = ms; }

class TcpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterServicesOnce();
    NET_TcpServerInit();
    listener_ = Listen("127.0.0.1", 0);
    ASSERT_GE(listener_, 0);
    port_ = PortOf(listener_);
    savedTcp_ = tcp_socket;
    savedTcp6_ = tcp6_socket;
    tcp_socket = listener_;
    tcp6_socket = -1;
    events.clear();
    closedContexts.clear();
    identCalls = 0;
    nextContext = 100;
    eventResult = 0;
    // A fresh stretch of the clock for every test: the flood warning's time outlives the table.
    static uint32_t nextBase = 100000;
    base_ = nextBase;
    nextBase += 1000000;
    SetClock(base_);
    print_capture::Start();
  }

  void TearDown() override {
    NET_TcpServerCloseConnections();
    for (int fd : clients_) close(fd);
    close(listener_);
    tcp_socket = savedTcp_;
    tcp6_socket = savedTcp6_;
  }

  // A blocking client from the given loopback address; the server accepts it at once.
  int Connect(const char *fromIp) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from = Loopback(fromIp, 0);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof(from)), 0);
    sockaddr_in to = Loopback("127.0.0.1", port_);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof(to)), 0);
    clients_.push_back(fd);
    Accept();
    return fd;
  }

  void Accept() {
    netReadSet_t set{};
    set.count = 1;
    set.sockets[0] = listener_;
    EXPECT_EQ(NET_TcpServerConnectEvent(&set), 0);
  }

  static void Send(int fd, const std::string &data) {
    ASSERT_EQ(send(fd, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
    // The server's socket must see the bytes before it is polled.
    AwaitReadable(ServerSocketOf(fd));
  }

  // The server's socket of the connection from the peer socket fd; -1 when it has no slot.
  static int ServerSocketOf(int peerFd) {
    const int slot = SlotOf(peerFd);
    return slot < 0 ? -1 : NET_TcpServerConnection(slot)->remote.sock;
  }

  static int SlotOf(int peerPortFd) {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    getsockname(peerPortFd, reinterpret_cast<sockaddr *>(&sa), &len);
    for (int i = 0; i < MAX_TCPCONNECTIONS; i++) {
      const tcpConnection_t *c = NET_TcpServerConnection(i);
      if (c->remote.sock > 0 && c->remote.port == sa.sin_port &&
          std::memcmp(c->remote.ip, &sa.sin_addr, 4) == 0) {
        return i;
      }
    }
    return -1;
  }

  static int OpenSlots() {
    int n = 0;
    for (int i = 0; i < MAX_TCPCONNECTIONS; i++) n += NET_TcpServerConnection(i)->remote.sock > 0;
    return n;
  }

  uint32_t base_ = 0;
  int listener_ = -1;
  uint16_t port_ = 0;
  int savedTcp_ = -1;
  int savedTcp6_ = -1;
  std::vector<int> clients_;
};

// ---- Registry ---------------------------------------------------------------------------------

TEST(TcpRegistryDeathTest, RefusesBadRegistrations) {
  struct Case {
    const char *name;
    void (*body)();
    const char *text;
  };
  static const Case cases[] = {
      {"null event", [] { NET_TCPAddEventType(nullptr, IdentA, nullptr, 1); },
       "NET_TCPAddEventType: NULL tcpevent or tcpserviceidentevent handler"},
      {"null ident", [] { NET_TCPAddEventType(EventA, nullptr, nullptr, 1); },
       "NET_TCPAddEventType: NULL tcpevent or tcpserviceidentevent handler"},
      {"id 0", [] { NET_TCPAddEventType(EventA, IdentA, nullptr, 0); }, "NET_TCPAddEventType: NULL serviceId"},
      {"same ident twice",
       [] {
         NET_TCPAddEventType(EventA, IdentA, nullptr, 1);
         NET_TCPAddEventType(EventB, IdentA, nullptr, 2);
       },
       "NET_TCPAddEventType: Attempt to add an already defined redirect function twice\\."},
      {"fifth service",
       [] {
         NET_TCPAddEventType(EventA, IdentA, nullptr, 1);
         NET_TCPAddEventType(EventA, IdentB, nullptr, 2);
         NET_TCPAddEventType(EventA, [](tcpConnection_t *, msg_t *, int *) -> arboolean { return qfalse; }, nullptr, 3);
         NET_TCPAddEventType(EventA, [](tcpConnection_t *, msg_t *, int *) -> arboolean { return qtrue; }, nullptr, 4);
         NET_TCPAddEventType(EventB, [](tcpConnection_t *, msg_t *, int *context) -> arboolean {
           *context = 1;
           return qfalse;
         }, nullptr, 5);
       },
       "NET_TCPAddEventType: Out of redirect handles\\. Increase MAX_TCPEVENTS to add more redirect destinations"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          zarvo_test::EnterScratchFolder();
          c.body();
        },
        testing::ExitedWithCode(1), c.text);
  }
}

// ---- Identification and dispatch ---------------------------------------------------------------

TEST_F(TcpServerTest, ServicesClaimByFirstDataInRegistrationOrder) {
  const int a = Connect("127.0.0.2");
  const int b = Connect("127.0.0.3");
  Send(a, "ZTSThello");
  NET_TcpServerPacketEventLoop();
  Send(b, "ZTxx");
  NET_TcpServerPacketEventLoop();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].service, 1);
  EXPECT_EQ(events[0].data, "ZTSThello");  // the ident's bytes reach the event handler too
  EXPECT_EQ(events[0].context, 100);
  EXPECT_EQ(events[1].service, 2);  // A was asked first and declined
  EXPECT_EQ(events[1].context, 7);
  EXPECT_EQ(NET_TcpServerConnection(SlotOf(a))->serviceId, SERVICE_A);
  EXPECT_EQ(NET_TcpServerConnection(SlotOf(b))->serviceId, SERVICE_B);

  // Later data goes straight to the claiming service, without asking anyone again.
  identCalls = 0;
  Send(a, "x");
  NET_TcpServerPacketEventLoop();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].data, "x");
  EXPECT_EQ(events[2].context, 100);
  EXPECT_EQ(identCalls, 0);
}

TEST_F(TcpServerTest, ShortFirstDataClosesUnknownProtocolWaitsForIdleRule) {
  const int shortPeer = Connect("127.0.0.4");
  const int unknownPeer = Connect("127.0.0.5");
  const int busyPeer = Connect("127.0.0.6");
  const int keptPeer = Connect("127.0.0.8");
  Send(shortPeer, "abc");  // 3 bytes: not enough to recognise any protocol
  NET_TcpServerPacketEventLoop();
  EXPECT_TRUE(PeerClosed(shortPeer));
  EXPECT_EQ(SlotOf(shortPeer), -1);

  Send(unknownPeer, "abcd");  // 4 bytes that nobody recognises: dropped, connection kept
  NET_TcpServerPacketEventLoop();
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(PeerClosed(unknownPeer, 20));

  // The idle rule closes a connection passed over while another is served, once it went more
  // than 3 s without data: at exactly 3000 ms it stays.
  Send(busyPeer, "ZTSTa");
  NET_TcpServerPacketEventLoop();
  Send(keptPeer, "ZTkeep");
  NET_TcpServerPacketEventLoop();
  for (const uint32_t now : {base_ + 3000u, base_ + 3001u}) {
    SetClock(now);
    // Two passes each: whatever slot the walk starts from, it passes the idle slot once.
    for (int pass = 0; pass < 2; pass++) {
      Send(busyPeer, "b");
      NET_TcpServerPacketEventLoop();
    }
    if (now == base_ + 3000u) {
      EXPECT_FALSE(PeerClosed(unknownPeer, 20));
      EXPECT_NE(SlotOf(unknownPeer), -1);
    }
  }
  EXPECT_TRUE(PeerClosed(unknownPeer));
  EXPECT_EQ(SlotOf(unknownPeer), -1);
  EXPECT_NE(SlotOf(busyPeer), -1);  // the served one refreshed its time with each arrival
  EXPECT_FALSE(PeerClosed(keptPeer, 20)) << "a connection its service keeps is never idle";
  EXPECT_NE(SlotOf(keptPeer), -1);
}

TEST_F(TcpServerTest, UnknownServiceIdIsReportedAndClosed) {
  const int peer = Connect("127.0.0.7");
  const int slot = SlotOf(peer);
  ASSERT_GE(slot, 0);
  tcpConnection_t conn = *NET_TcpServerConnection(slot);
  int context = -1;
  int serviceId = 0x1234abcd;
  byte data[4] = {'Z', 'T', 'S', 'T'};
  EXPECT_EQ(NET_TCPPacketEvent(&conn, data, 4, &context, &serviceId), 0);
  EXPECT_NE(print_capture::Take().find("^1Error: NET_TCPPacketEvent: Bad serviceId: 1234abcd\n"), std::string::npos);
  EXPECT_TRUE(PeerClosed(peer));
  EXPECT_EQ(SlotOf(peer), -1);
}

TEST_F(TcpServerTest, ASecondConnectionFromTheSameAddressReplacesOnlyAnUnclaimedFirst) {
  for (const bool claimed : {false, true}) {
    SCOPED_TRACE(claimed ? "claimed" : "unclaimed");
    closedContexts.clear();
    const int first = Connect("127.0.0.8");
    Send(first, claimed ? "ZTSTone" : "none");
    NET_TcpServerPacketEventLoop();
    const int slot = SlotOf(first);
    ASSERT_GE(slot, 0);
    const int second = Connect("127.0.0.8");  // same IP, another port
    EXPECT_EQ(PeerClosed(first, claimed ? 20 : 1000), !claimed);
    if (claimed) {
      // A logged-in session stays; the newcomer takes a slot of its own.
      EXPECT_TRUE(closedContexts.empty());
      EXPECT_EQ(SlotOf(first), slot);
      EXPECT_NE(SlotOf(second), slot);
      EXPECT_EQ(OpenSlots(), 2);
    } else {
      EXPECT_EQ(SlotOf(second), slot);
      EXPECT_EQ(NET_TcpServerConnection(slot)->serviceId, -1);
      EXPECT_EQ(NET_TcpServerConnection(slot)->context, -1);
      EXPECT_EQ(OpenSlots(), 1);
    }
    NET_TcpServerCloseConnections();
  }
}

TEST_F(TcpServerTest, ConnectionsOfOneAddressNotReadYetAreKeptUpToALimit) {
  // A browser opens several connections at once: each one still to be read keeps its slot beside
  // the others, and every one's data reaches its service.
  std::vector<int> peers;
  for (int i = 0; i < TCP_MAX_UNSERVED_PER_ADDRESS; i++) peers.push_back(Connect("127.0.0.9"));
  EXPECT_EQ(OpenSlots(), TCP_MAX_UNSERVED_PER_ADDRESS);
  for (int peer : peers) {
    EXPECT_FALSE(PeerClosed(peer, 20));
    EXPECT_NE(SlotOf(peer), -1);
  }
  // One more from the address takes the place of the oldest of them, so one address never holds
  // more than the limit of connections that said nothing yet.
  const int extra = Connect("127.0.0.9");
  EXPECT_TRUE(PeerClosed(peers[0]));
  EXPECT_EQ(OpenSlots(), TCP_MAX_UNSERVED_PER_ADDRESS);
  EXPECT_NE(SlotOf(extra), -1);
  for (size_t i = 1; i < peers.size(); i++) Send(peers[i], "ZTSTpage");
  Send(extra, "ZTSTpage");
  NET_TcpServerPacketEventLoop();
  for (size_t i = 1; i < peers.size(); i++) {
    const int slot = SlotOf(peers[i]);
    ASSERT_NE(slot, -1);
    EXPECT_NE(NET_TcpServerConnection(slot)->serviceId, -1) << "its data was read and claimed";
  }
  NET_TcpServerCloseConnections();
}

// 120 slots from 120 addresses, all with data within the last 320 ms: newcomers are refused and
// the warning is rate limited; a slot idle for longer gives way. Every slot is polled and served.
TEST_F(TcpServerTest, FullTableFloodRuleAndEverySlotServed) {
  const std::string warning = "Possible Denial of Service Attack, Dropping connectrequest from: ";
  auto warnings = [&] {
    const std::string text = print_capture::Take();
    int n = 0;
    for (size_t at = text.find(warning); at != std::string::npos; at = text.find(warning, at + 1)) n++;
    return n;
  };
  std::vector<int> peers;
  for (int i = 0; i < MAX_TCPCONNECTIONS; i++) {
    peers.push_back(Connect(("127.0.1." + std::to_string(i + 1)).c_str()));
  }
  ASSERT_EQ(OpenSlots(), MAX_TCPCONNECTIONS);
  print_capture::Take();

  SetClock(base_ + 100);
  const int refused1 = Connect("127.0.2.1");
  EXPECT_TRUE(PeerClosed(refused1));
  EXPECT_EQ(warnings(), 1);
  SetClock(base_ + 200);
  const int refused2 = Connect("127.0.2.2");
  EXPECT_TRUE(PeerClosed(refused2));
  EXPECT_EQ(warnings(), 0);  // within 320 ms of the last warning

  // Every one of the 120 connections sends and is served, all in one pass.
  SetClock(base_ + 300);
  for (int fd : peers) ASSERT_EQ(send(fd, "PING", 4, MSG_NOSIGNAL), 4);
  for (int fd : peers) AwaitReadable(ServerSocketOf(fd));
  NET_TcpServerPacketEventLoop();
  for (int i = 0; i < MAX_TCPCONNECTIONS; i++) {
    EXPECT_EQ(NET_TcpServerConnection(i)->lastMsgTime, base_ + 301u) << "slot " << i;
  }

  SetClock(base_ + 500);  // newest data 199 ms old: still refused, and 399 ms since the last warning
  const int refused3 = Connect("127.0.2.3");
  EXPECT_TRUE(PeerClosed(refused3));
  EXPECT_EQ(warnings(), 1);
  EXPECT_EQ(OpenSlots(), MAX_TCPCONNECTIONS);

  SetClock(base_ + 622);  // everyone idle for 321 ms: the oldest slot is taken over
  const int newcomer = Connect("127.0.2.4");
  EXPECT_FALSE(PeerClosed(newcomer, 20));
  EXPECT_NE(SlotOf(newcomer), -1);
  EXPECT_EQ(warnings(), 0);
  int displaced = 0;
  for (int fd : peers) displaced += PeerClosed(fd, 0);
  EXPECT_EQ(displaced, 1);
  EXPECT_EQ(OpenSlots(), MAX_TCPCONNECTIONS);
}

TEST_F(TcpServerTest, WriteNotificationAndServiceClose) {
  const int peer = Connect("127.0.0.9");
  eventResult = 1;  // keep telling me when the socket is writable
  Send(peer, "ZTSTw");
  NET_TcpServerPacketEventLoop();
  const int slot = SlotOf(peer);
  EXPECT_EQ(NET_TcpServerConnection(slot)->wantwrite, 1);
  NET_TcpServerPacketEventLoop();  // nothing to read, but writable: served with no data
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].data, "");

  eventResult = 0;
  NET_TcpServerPacketEventLoop();
  EXPECT_EQ(events.size(), 3u);
  EXPECT_EQ(NET_TcpServerConnection(slot)->wantwrite, 0);
  NET_TcpServerPacketEventLoop();  // neither readable nor watched for writing
  EXPECT_EQ(events.size(), 3u);

  eventResult = -1;
  Send(peer, "bye");
  NET_TcpServerPacketEventLoop();
  EXPECT_TRUE(PeerClosed(peer));
  EXPECT_EQ(SlotOf(peer), -1);
  EXPECT_EQ(closedContexts, std::vector<int>{100});
}

// A peer may vanish at any point: orderly close, reset, or while the server still sends to it.
TEST_F(TcpServerTest, PeerClosingNeverHurtsTheServer) {
  const int orderly = Connect("127.0.0.10");
  Send(orderly, "ZTSTa");
  NET_TcpServerPacketEventLoop();
  const int orderlyServerSide = ServerSocketOf(orderly);
  close(orderly);
  AwaitReadable(orderlyServerSide);
  NET_TcpServerPacketEventLoop();
  EXPECT_EQ(closedContexts, std::vector<int>{100});
  EXPECT_EQ(OpenSlots(), 0);

  const int resetting = Connect("127.0.0.11");
  Send(resetting, "ZTSTb");
  NET_TcpServerPacketEventLoop();
  const linger hard{1, 0};
  setsockopt(resetting, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  const int resettingServerSide = ServerSocketOf(resetting);
  close(resetting);
  AwaitReadable(resettingServerSide);
  // The warning bypasses redirects: it is only seen on the console.
  ::testing::internal::CaptureStdout();
  NET_TcpServerPacketEventLoop();
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("NET_GetTcpPacket recv() syscall failed: Connection reset by peer\n"),
            std::string::npos);
  EXPECT_EQ(closedContexts, (std::vector<int>{100, 101}));

  // The server keeps sending after the peer has gone: errors come back, never SIGPIPE.
  const int gone = Connect("127.0.0.12");
  const int serverSide = NET_TcpServerConnection(SlotOf(gone))->remote.sock;
  close(gone);
  AwaitReadable(serverSide);
  char errortext[64] = "";
  int result = 0;
  for (int i = 0; i < 1000 && result >= 0; i++) {
    result = NET_TcpSendData(serverSide, "data", 4, errortext, sizeof(errortext));
    usleep(1000);
  }
  EXPECT_EQ(result, NET_CONNRESET);
  EXPECT_STREQ(errortext, "Connection reset by peer");
}

// An IPv6 peer is accepted from the IPv6 listener in the same wait, even when the IPv4 listener
// was also reported readable and has nothing pending.
TEST_F(TcpServerTest, IPv6PeersAreAcceptedBesideADrainedIPv4Listener) {
  const int v6 = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_addr = in6addr_loopback;
  if (bind(v6, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0 || listen(v6, 8) != 0) {
    close(v6);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  fcntl(v6, F_SETFL, O_NONBLOCK);
  socklen_t len = sizeof(sa);
  getsockname(v6, reinterpret_cast<sockaddr *>(&sa), &len);
  tcp6_socket = v6;
  const int peer = socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
  clients_.push_back(peer);
  netReadSet_t set{};
  set.count = 2;
  set.sockets[0] = listener_;
  set.sockets[1] = v6;
  EXPECT_EQ(NET_TcpServerConnectEvent(&set), 0);
  ASSERT_EQ(OpenSlots(), 1);
  const tcpConnection_t *conn = NET_TcpServerConnection(0);
  EXPECT_EQ(conn->remote.type, NA_TCP6);
  EXPECT_EQ(conn->remote.ip[15], 1);
  sockaddr_in6 local{};
  len = sizeof(local);
  getsockname(peer, reinterpret_cast<sockaddr *>(&local), &len);
  EXPECT_EQ(conn->remote.port, local.sin6_port);
  NET_TcpServerCloseConnections();
  EXPECT_TRUE(PeerClosed(peer));
  close(v6);
}

// ---- Sends and receives -------------------------------------------------------------------------

TEST_F(TcpServerTest, SendAndReceiveResultCodes) {
  char buffer[16];
  char errortext[64] = "";
  EXPECT_EQ(NET_TcpSendData(0, "x", 1, errortext, sizeof(errortext)), NET_TCP_ERROR);
  EXPECT_EQ(NET_TcpClientGetData(-5, buffer, sizeof(buffer), errortext, sizeof(errortext)), NET_TCP_ERROR);

  const int client = NET_TcpClientConnect(("127.0.0.1:" + std::to_string(port_)).c_str());
  ASSERT_GT(client, 0);
  sockaddr_in from{};
  socklen_t len = sizeof(from);
  const int server = accept(listener_, reinterpret_cast<sockaddr *>(&from), &len);
  ASSERT_GT(server, 0);

  EXPECT_EQ(NET_TcpClientGetData(client, buffer, sizeof(buffer), errortext, sizeof(errortext)), NET_WANT_READ);
  EXPECT_EQ(NET_TcpSendData(server, "hello", 5, nullptr, 0), 5);
  AwaitReadable(client);
  EXPECT_EQ(NET_TcpClientGetData(client, buffer, sizeof(buffer), errortext, sizeof(errortext)), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");

  // The send buffer fills against a peer that never reads: would-block, not an error.
  std::vector<char> block(1 << 16, 'x');
  int sent = 0;
  for (int i = 0; i < 1000 && sent >= 0; i++) sent = NET_TcpSendData(client, block.data(), block.size(), nullptr, 0);
  EXPECT_EQ(sent, NET_WANT_WRITE);

  const linger hard{1, 0};
  setsockopt(server, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  close(server);
  AwaitReadable(client);
  EXPECT_EQ(NET_TcpClientGetData(client, buffer, sizeof(buffer), errortext, sizeof(errortext)), NET_ERROR);
  EXPECT_STREQ(errortext, "Connection reset by peer");
  NET_TcpCloseSocket(client);

  // An orderly close reads as 0 bytes.
  const int client2 = NET_TcpClientConnect(("127.0.0.1:" + std::to_string(port_)).c_str());
  const int server2 = accept(listener_, reinterpret_cast<sockaddr *>(&from), &len);
  close(server2);
  AwaitReadable(client2);
  EXPECT_EQ(NET_TcpClientGetData(client2, buffer, sizeof(buffer), nullptr, 0), 0);
  NET_TcpCloseSocket(client2);
}

// ---- Outgoing connections -----------------------------------------------------------------------

TEST_F(TcpServerTest, ClientConnectPrintsAndConnects) {
  const std::string text = "127.0.0.1:" + std::to_string(port_);
  const int sock = NET_TcpClientConnect(text.c_str());
  ASSERT_GT(sock, 0);
  EXPECT_EQ(NET_TcpIsSocketReady(sock), NET_TCP_READY);
  EXPECT_EQ(print_capture::Take(), "Connecting to: " + text + "\nResolved " + text + " to: " + text + "\n");
  sockaddr_in from{};
  socklen_t len = sizeof(from);
  const int server = accept(listener_, reinterpret_cast<sockaddr *>(&from), &len);
  EXPECT_GT(server, 0);
  close(server);
  NET_TcpCloseSocket(sock);
}

TEST_F(TcpServerTest, ClientConnectFailures) {
  uint16_t closedPort = 0;
  const int reserved = ReservedClosedPort(&closedPort);
  const std::string refusedText = "127.0.0.1:" + std::to_string(closedPort);

  // A name no resolver knows, answered here so that the test never asks a name server.
  const netResolver_t systemResolver = net_resolver;
  net_resolver = [](const char *, const char *, const addrinfo *, addrinfo **res) {
    *res = nullptr;
    return EAI_NONAME;
  };
  EXPECT_EQ(NET_TcpClientConnect("zarvo.invalid"), -1);
  net_resolver = systemResolver;
  EXPECT_EQ(print_capture::Take(), "Connecting to: zarvo.invalid\n^3Warning: Couldn't resolve: zarvo.invalid\n");

  // A refused connect fails, whether it is refused at once or after the wait.
  EXPECT_EQ(NET_TcpClientConnect(refusedText.c_str()), -1);
  EXPECT_NE(print_capture::Take().find("^3Warning: NET_TCPOpenConnection: connect error: Connection refused\n"),
            std::string::npos);

  net_address_t to{};
  ASSERT_TRUE(NET_StringToAdr(refusedText.c_str(), &to, NA_IP));
  // This system reports a loopback refusal after the connect call: the refusal must show as a
  // failure, never as ready.
  const int pending = NET_TcpClientConnectNonBlockingToAdr(&to);
  ASSERT_GT(pending, 0);
  int ready = 0;
  for (int i = 0; i < 200 && ready == 0; i++) {
    ready = NET_TcpIsSocketReady(pending);
    if (ready == 0) usleep(1000);
  }
  EXPECT_EQ(ready, NET_TCP_CONNECT_FAILED);
  NET_TcpCloseSocket(pending);

  // Mismatched families fail before any socket exists.
  net_address_t source{};
  ASSERT_TRUE(NET_StringToAdr("127.0.0.1:0", &source, NA_IP));
  net_address_t v6{};
  ASSERT_TRUE(NET_StringToAdr("[::1]:1", &v6, NA_IP6));
  print_capture::Take();
  const int fds = CountOpenFds();
  EXPECT_EQ(NET_TcpClientConnectFromAdrToAdr(&v6, &source), -1);
  EXPECT_EQ(CountOpenFds(), fds);
  EXPECT_EQ(print_capture::Take(), "^3Warning: NET_TCPConnect: Protocol family mismatch for source and destination\n");
  EXPECT_EQ(NET_TcpClientConnectFromAdrToAdrSilent(&v6, &source), -1);
  EXPECT_EQ(print_capture::Take(), "");
  close(reserved);
}

// A listener with a backlog of 0 that never accepts holds one connection; the next one never
// completes, and the connect gives up after 2 s.
TEST_F(TcpServerTest, ClientConnectTimesOut) {
  const int full = Listen("127.0.0.1", 0, 0);
  ASSERT_GE(full, 0);
  const std::string text = "127.0.0.1:" + std::to_string(PortOf(full));
  const int first = NET_TcpClientConnect(text.c_str());
  ASSERT_GT(first, 0);
  print_capture::Take();
  EXPECT_EQ(NET_TcpClientConnect(text.c_str()), -1);
  EXPECT_NE(print_capture::Take().find("^3Warning: NET_TcpConnect: Connecting to: " + text + " timed out\n"),
            std::string::npos);
  NET_TcpCloseSocket(first);
  close(full);
}

TEST_F(TcpServerTest, ClientConnectFromSourceAddress) {
  net_address_t to{};
  ASSERT_TRUE(NET_StringToAdr(("127.0.0.1:" + std::to_string(port_)).c_str(), &to, NA_IP));
  net_address_t source{};
  ASSERT_TRUE(NET_StringToAdr("127.0.0.99:0", &source, NA_IP));
  const int sock = NET_TcpClientConnectFromAdrToAdrSilent(&to, &source);
  ASSERT_GT(sock, 0);
  EXPECT_EQ(print_capture::Take(), "");
  sockaddr_in from{};
  socklen_t len = sizeof(from);
  const int server = accept(listener_, reinterpret_cast<sockaddr *>(&from), &len);
  ASSERT_GT(server, 0);
  char ip[INET_ADDRSTRLEN];
  EXPECT_STREQ(inet_ntop(AF_INET, &from.sin_addr, ip, sizeof(ip)), "127.0.0.99");
  close(server);
  NET_TcpCloseSocket(sock);
}

// The default game port is the machine's: the check runs in a network of its own, where it is free.
TEST_F(TcpServerTest, HostWithoutPortConnectsToTheGamePort) {
  if (!zarvo_test::CanUsePrivateNetwork()) GTEST_SKIP() << "no private network namespace can be made here (unshare)";
  zarvo_test::InPrivateNetwork([&] {
    const int gamePort = Listen("127.0.0.77", PORT_SERVER);
    ASSERT_GE(gamePort, 0);
    print_capture::Take();
    const int sock = NET_TcpClientConnect("127.0.0.77");
    EXPECT_GT(sock, 0);
    EXPECT_NE(print_capture::Take().find("Resolved 127.0.0.77 to: 127.0.0.77:28960\n"), std::string::npos);
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    EXPECT_GT(accept(gamePort, reinterpret_cast<sockaddr *>(&from), &len), 0);
    NET_TcpCloseSocket(sock);
    close(gamePort);
  });
}

// ---- The real program ---------------------------------------------------------------------------

// The server's own game port: connections are accepted in the network wait and served after each
// frame; 3 bytes before any service claims it close the connection, 4 unknown bytes do not.
TEST(TcpServerProcess, GamePortServesAndClosesConnections) {
  // Free for UDP and TCP of both families: the server opens all four on it, with a single try.
  const int freePort = zarvo_test::FreeGamePort();
  ASSERT_GT(freePort, 0);
  const uint16_t port = static_cast<uint16_t>(freePort);
  zarvo_test::TempDir dir;
  zarvo_test::MakeMinimalBase(dir);
  zarvo_test::ServerProcess server({"-nogui", "+set", "fs_basepath", dir.file("base"), "+set", "fs_homepath",
                                    dir.file("home"), "+set", "net_port", std::to_string(port), "+set", "developer",
                                    "1"},
                                   dir.path());
  ASSERT_TRUE(server.waitFor("Opening IP socket: 0.0.0.0:" + std::to_string(port) + " TCP\n"));

  auto connectTo = [&] {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = Loopback("127.0.0.1", port);
    for (int i = 0; i < 100 && connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof(to)) != 0; i++) usleep(20000);
    return fd;
  };
  const int shortPeer = connectTo();
  EXPECT_TRUE(server.waitFor("Opening a new TCP server connection. Sock: "));
  ASSERT_EQ(send(shortPeer, "abc", 3, MSG_NOSIGNAL), 3);
  EXPECT_TRUE(PeerClosed(shortPeer, 5000));
  close(shortPeer);

  const int unknownPeer = connectTo();
  ASSERT_EQ(send(unknownPeer, "abcd", 4, MSG_NOSIGNAL), 4);
  EXPECT_FALSE(PeerClosed(unknownPeer, 500));
  close(unknownPeer);

  server.send("quit\n");
  const zarvo_test::ProcessResult result = server.wait();
  EXPECT_EQ(result.exitCode, 0) << result.out;
}

}  // namespace
