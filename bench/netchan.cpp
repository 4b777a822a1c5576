// Net-channel round trips on loopback: a server-side channel transmits a message to a real UDP
// socket on 127.0.0.1, the client-side channel receives and processes every datagram of it, in
// messages per second. 100 bytes is a small snapshot, 1200 the largest unfragmented one, 2600 a
// message of three fragments (1300, 1300, 0). For comparison: 64 clients at 20 snapshots a second
// need 1,280 messages a second; the sendto/recv system calls dominate the channel's own work.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/arcommon_mem.h"
#include "core/cvar.h"
#include "net/netchan.h"

namespace {

constexpr const char *kNeed = "need: 1280 msg/s (64 clients x 20 Hz)";

int OpenLoopbackSocket(uint16_t *port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
    std::perror("bench_netchan: UDP socket on 127.0.0.1");
    std::exit(1);
  }
  socklen_t len = sizeof(sa);
  getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
  *port = sa.sin_port;  // network order, as the address record keeps it
  return fd;
}

net_address_t Peer(uint16_t port, int sendingSocket) {
  net_address_t a{};
  a.type = NA_IP;
  a.port = port;
  a.sock = sendingSocket;
  a.ip[0] = 127;
  a.ip[3] = 1;
  return a;
}

void EngineOnce() {
  static bool ready = [] {
    Com_InitSmallZoneMemory();
    Com_InitZoneMemory();
    Cvar_Init();
    Netchan_Init(0x1234);
    return true;
  }();
  (void)ready;
}

void BM_NetchanRoundTrip(benchmark::State &state) {
  EngineOnce();
  const int length = static_cast<int>(state.range(0));
  uint16_t serverPort;
  uint16_t clientPort;
  const int serverSocket = OpenLoopbackSocket(&serverPort);
  const int clientSocket = OpenLoopbackSocket(&clientPort);

  std::vector<byte> outgoing(131072);
  std::vector<byte> serverFragments(2048);
  std::vector<byte> clientFragments(16384);
  std::vector<byte> unused(16);
  netChannel_t server;
  netChannel_t client;
  const net_address_t toClient = Peer(clientPort, serverSocket);
  const net_address_t toServer = Peer(serverPort, clientSocket);
  Netchan_Setup(NS_SERVER, &server, &toClient, 0, outgoing.data(), static_cast<int>(outgoing.size()),
                serverFragments.data(), static_cast<int>(serverFragments.size()));
  Netchan_Setup(NS_CLIENT, &client, &toServer, 0, unused.data(), static_cast<int>(unused.size()),
                clientFragments.data(), static_cast<int>(clientFragments.size()));

  std::vector<byte> message(static_cast<size_t>(length));
  for (int i = 0; i < length; i++) message[static_cast<size_t>(i)] = static_cast<byte>(i * 13);
  std::vector<byte> receive(131072);
  int64_t delivered = 0;
  for (auto _ : state) {
    Netchan_Transmit(&server, length, message.data());
    while (server.unsentFragments) Netchan_TransmitNextFragment(&server);
    for (;;) {
      const ssize_t n = recv(clientSocket, receive.data(), receive.size(), 0);
      if (n < 0) {
        state.SkipWithError("recv failed");
        break;
      }
      msg_t msg;
      MSG_Init(&msg, receive.data(), static_cast<int>(receive.size()));
      msg.curSize = static_cast<int>(n);
      if (Netchan_Process(&client, &msg)) {
        delivered++;
        break;
      }
    }
  }
  if (delivered != static_cast<int64_t>(state.iterations())) state.SkipWithError("a message was lost on loopback");
  state.SetItemsProcessed(delivered);
  state.SetBytesProcessed(delivered * length);
  state.SetLabel(kNeed);
  close(serverSocket);
  close(clientSocket);
}

}  // namespace

BENCHMARK(BM_NetchanRoundTrip)->Arg(100)->Arg(1200)->Arg(2600)->ArgName("bytes");
BENCHMARK_MAIN();
