// Processor time per query reply: getinfo, getstatus (16 players) and the Source-engine info reply,
// each answered in this process through the packet entry, with the game port open and every reply
// sent over UDP to a peer on loopback, as in a burst from a server browser. The limiter is off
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

namespace {

constexpr int kReplies = 20000;
constexpr int kPlayers = 16;

double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Peer {
  int fd = -1;
  net_address_t adr{};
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

void Measure(const char *label, const Peer &peer, const std::string &request) {
  int received = 0;
  int lastBytes = 0;
  double cpu = 0;
  for (int i = 0; i < kReplies; ++i) {
    memset(&querylimit.infoLeakyBucket, 0, sizeof(querylimit.infoLeakyBucket));
    memset(&querylimit.outboundLeakyBucket, 0, sizeof(querylimit.outboundLeakyBucket));
    msg_t msg;
    MSG_InitReadOnly(&msg, reinterpret_cast<const byte *>(request.data()), static_cast<int>(request.size()));
    net_address_t from = peer.adr;
    const double start = ThreadCpuSeconds();
    SV_PacketEvent(&from, &msg);
    cpu += ThreadCpuSeconds() - start;
    if ((i & 31) == 31) received += Drain(peer, &lastBytes);
  }
  received += Drain(peer, &lastBytes);
  printf("  %-22s %7.2f us per reply  (%d replies of %d bytes arrived of %d sent)\n", label, cpu * 1e6 / kReplies,
         received, lastBytes, kReplies);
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

  printf("Processor time per query reply, %d requests each, replies sent over UDP on loopback:\n", kReplies);
  const std::string oob(4, '\xff');
  Measure("getinfo", peer, oob + "getinfo 1234567");
  Measure("getstatus (16 players)", peer, oob + "getstatus 1234567");
  Measure("A2S info", peer, oob + std::string("TSource Engine Query\0", 21));
  Cvar_SetBool(com_sv_running, qfalse);
  close(peer.fd);
  NET_Shutdown();
  return 0;
}
