// Processor time per query reply: getinfo, getstatus (16 players) and the Source-engine info reply,
// each sent by a peer on loopback to the game port and answered by the server's own receive
// path (NET_Event: the receive, the packet entry, the reply sent over UDP), as in a burst from a
// server browser. Beside each, timed the same way in turn, the floor: receiving the same request
// and sending a reply of the same size with bare recvfrom and sendto (one receive call each, the
// cheapest there is; the server too reads a datagram that comes alone with one call). Each reply is
// timed twice: with the requests a millisecond apart on the server's frame clock (a thousand a
// second, each alone in the queue when it is read), and back to back on that clock, as when
// requests come closer than the frame loop's passes (the server then reads in batches, which keep
// the per-wait flood limit, taking turns with reads alone while each batch finds one datagram).
// The cost of reading the clock, which each timed span holds once, is measured and taken off both
// sides, so it does not pull the ratio towards 1. The ratio (ours / floor) is the aim: 1.2 or less. The limiter is off
// (sv_queryIgnoreMegs 0, and the global buckets emptied before each request) so every request is
// answered. Compare: the whole server frame budget at sv_fps 20 is 50,000 us.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/common_private.h"
#include "core/cvar.h"
#include "net/sys_net.h"
#include "script/script.h"
#include "server/server_local.h"
#include "server/sv_packet.h"
#include "../tests/server/server_fixture.h"
#include "../tests/support/process.h"
#include "bench_short.h"

namespace {

const int kReplies = bench_short::Pick(20000, 500);
constexpr int kPlayers = 16;
// The spaced rows: a millisecond between requests on the frame loop's clock, a busy server's
// browser traffic.
constexpr long long kSpacedGapUsec = 1000;

double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// What one reading of the thread clock costs (a system call on this clock).
double ClockReadSeconds() {
  constexpr int kReads = 100000;
  const double start = ThreadCpuSeconds();
  for (int i = 0; i < kReads; ++i) ThreadCpuSeconds();
  return (ThreadCpuSeconds() - start) / (kReads + 1);
}

struct Peer {
  int fd = -1;
  net_address_t adr{};
  sockaddr_in sa{};
};

Peer OpenPeer() {
  Peer p;
  p.fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  bind(p.fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  getsockname(p.fd, reinterpret_cast<sockaddr *>(&a), &len);
  p.sa = a;
  p.adr.type = NA_IP;
  p.adr.port = a.sin_port;
  memcpy(p.adr.ip, &a.sin_addr, 4);
  p.adr.sock = ip_socket;
  return p;
}

// Reads what arrived; returns the datagram count and the byte count of the last one.
int Drain(const Peer &p, int *lastBytes) {
  int n = 0;
  char buf[65536];
  for (;;) {
    ssize_t got = recv(p.fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (got < 0) break;
    *lastBytes = static_cast<int>(got);
    ++n;
  }
  return n;
}

void SendRequest(const Peer &peer, const std::string &request, const sockaddr_in &server) {
  sendto(peer.fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr *>(&server), sizeof(server));
}

void Measure(const char *label, const Peer &peer, const std::string &request, const sockaddr_in &server,
             double clockRead, long long gapUsec) {
  int received = 0;
  int lastBytes = 0;
  // One answered request first: the floor sends replies of its size.
  SendRequest(peer, request, server);
  NET_Event(ip_socket);
  Drain(peer, &lastBytes);
  std::string reply(static_cast<size_t>(lastBytes), 'r');
  double ours = 0, floor = 0;
  char buf[2048];
  for (int i = 0; i < kReplies; ++i) {
    memset(&querylimit.infoLeakyBucket, 0, sizeof(querylimit.infoLeakyBucket));
    memset(&querylimit.outboundLeakyBucket, 0, sizeof(querylimit.outboundLeakyBucket));
    // In turn, first one side then the other, so neither always runs on a warmer cache.
    for (int side = 0; side < 2; ++side) {
      const bool oursNow = (side == 0) == ((i & 1) == 0);
      SendRequest(peer, request, server);
      const double start = ThreadCpuSeconds();
      if (oursNow) {
        com_uFrameTime += gapUsec;  // as the frame loop's pass before the wait sets it
        NET_Event(ip_socket);
      } else {
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        recvfrom(ip_socket, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &len);
        sendto(ip_socket, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr *>(&from), len);
      }
      const double spent = ThreadCpuSeconds() - start - clockRead;
      (oursNow ? ours : floor) += spent;
      int bytes = 0;
      const int got = Drain(peer, &bytes);
      if (oursNow) {
        received += got;
        if (got) lastBytes = bytes;
      }
    }
  }
  printf("  %-22s %6.2f us per reply, floor %5.2f us: ratio %.2f  (%d replies of %d bytes arrived of %d)\n", label,
         ours * 1e6 / kReplies, floor * 1e6 / kReplies, floor > 0 ? ours / floor : 0.0, received, lastBytes,
         kReplies);
}

}  // namespace

int main() {
  server_test::StartEngineWithNetwork(zarvo_test::FreeGamePort());
  SL_Init();
  SV_InitCvarsOnce();
  Cvar_Set("sv_queryIgnoreMegs", "0");
  SV_InitQueryLimit();
  Cvar_SetInt(sv_maxclients, kPlayers);
  Cvar_Set("mapname", "mp_fixture");
  for (int i = 0; i < kPlayers; ++i) {
    client_s *cl = &svs.clients[i];
    cl->state = CS_ACTIVE;
    cl->netchan.remoteAddress.type = NA_BOT;
    Com_sprintf(cl->name, sizeof(cl->name), "^%dPlayer%02d", i % 8, i);
    cl->ping = 30 + i;
    cl->firstEnterTime = 1;
  }
  Cvar_SetBool(com_sv_running, qtrue);
  if (ip_socket < 0) {
    fprintf(stderr, "the game port did not open\n");
    return 1;
  }
  Peer peer = OpenPeer();

  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(static_cast<uint16_t>(NET_GetHostPort()));
  const double clockRead = ClockReadSeconds();
  printf("Processor time per query reply (the request's receive included), %d requests each, over UDP on\n"
         "loopback; floor: bare recvfrom of the request and sendto of a reply of the same size; the clock's\n"
         "own %.2f us per timed span taken off both:\n",
         kReplies, clockRead * 1e6);
  const std::string oob(4, '\xff');
  for (long long gap : {kSpacedGapUsec, 0LL}) {
    printf(gap ? "requests %lld us apart on the frame clock:\n" : "requests back to back on the frame clock:\n", gap);
    Measure("getinfo", peer, oob + "getinfo 1234567", server, clockRead, gap);
    Measure("getstatus (16 players)", peer, oob + "getstatus 1234567", server, clockRead, gap);
    Measure("A2S info", peer, oob + std::string("TSource Engine Query\0", 21), server, clockRead, gap);
  }
  Cvar_SetBool(com_sv_running, qfalse);
  close(peer.fd);
  NET_Shutdown();
  return 0;
}
