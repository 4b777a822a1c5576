// What an update backend (or someone posing as one) sends, through SV_PacketEvent with an outdated
// client waiting in a zombie slot: the out-of-band replies of the handshake and the wrapped
// datagrams for clients, from the backend's own address and from a stranger, mixed with the
// client's connect attempts and packets. The server's own IPv4 socket is open on loopback and the
// backend is a socket of this program that is never read but for the challenge it is sent. Nothing
// may crash, and only the backend's own address can make the waiting client ready.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_engine.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "net/netchan.h"
#include "net/sys_net.h"
#include "server/server_local.h"
#include "server/sv_packet.h"
#include "../support/loopback.h"

namespace {

constexpr int kMaxDatagram = 16384;
constexpr uint16_t kQport = 0x4321;
constexpr int32_t kClientChallenge = 0x1badcafe;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

int BoundLoopback(int *port) { return zarvo_test::BoundLoopbackSocket(SOCK_DGRAM, "127.0.0.1", port); }

// A port free for UDP and TCP on loopback at the moment of asking.
int FreePort() {
  int port = 0;
  close(zarvo_test::BoundLoopbackSocket(SOCK_STREAM, "127.0.0.1", &port));
  return port;
}

int backendSocket = -1;
int strangerSocket = -1;  // bound only so that its port is this program's; never read
int clientSocket = -1;    // where the waiting client's forwarded datagrams go; never read
net_address_t backendAddress;
net_address_t strangerAddress;
net_address_t clientAddress;
std::string ownChallenge = "0";

net_address_t Loopback(int port) {
  net_address_t a{};
  a.type = NA_IP;
  a.ip[0] = 127;
  a.ip[3] = 1;
  a.port = htons(static_cast<uint16_t>(port));
  return a;
}

bool Init() {
  FuzzEngine_InitCore();
  com_sv_running = Cvar_RegisterBool("sv_running", 0, CVAR_READONLY, "");
  com_developer = Cvar_RegisterInt("developer", 1, 0, 2, 0, "");
  SV_InitCvarsOnce();
  Cvar_SetBool(com_sv_running, 1);
  SV_InitQueryLimit();

  NET_Config(qfalse);
  Cvar_Set("net_enabled", "1");
  Cvar_Set("net_ip", "127.0.0.1");
  Cvar_Set("net_port", std::to_string(FreePort()).c_str());
  NET_Config(qtrue);

  int backendPort = 0, strangerPort = 0, clientPort = 0;
  backendSocket = BoundLoopback(&backendPort);
  strangerSocket = BoundLoopback(&strangerPort);
  clientSocket = BoundLoopback(&clientPort);
  int small = 4096;  // only the newest datagrams matter; the kernel drops the rest
  for (int fd : {backendSocket, strangerSocket, clientSocket}) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  backendAddress = Loopback(backendPort);
  strangerAddress = Loopback(strangerPort);
  clientAddress = Loopback(clientPort);
  Cvar_Set("sv_updatebackendname", ("127.0.0.1:" + std::to_string(backendPort)).c_str());
  svs.time = 100000;
  FuzzEngine_DropConsoleText();
  return true;
}

// The challenge the server last sent the backend, so that inputs can answer it.
void ReadOwnChallenge() {
  char buf[2048];
  for (;;) {
    const ssize_t n = recv(backendSocket, buf, sizeof(buf) - 1, MSG_DONTWAIT);
    if (n < 0) return;
    buf[n] = 0;
    int own = 0;
    if (n > 4 && sscanf(buf + 4, "updgetchallenge %d", &own) == 1) ownChallenge = std::to_string(own);
  }
}

// "$O" becomes the server's own challenge, "$C" the client's and "$Q" its qport as decimal text;
// "$c" and "$q" the client's challenge and qport as the binary fields of a wrapped datagram.
std::string Substitute(const uint8_t *data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '$' && i + 1 < size) {
      const char c = static_cast<char>(data[i + 1]);
      ++i;
      if (c == 'O') {
        out += ownChallenge;
      } else if (c == 'C') {
        out += std::to_string(kClientChallenge);
      } else if (c == 'Q') {
        out += std::to_string(kQport);
      } else if (c == 'c') {
        out.append(reinterpret_cast<const char *>(&kClientChallenge), sizeof(kClientChallenge));
      } else if (c == 'q') {
        out.append(reinterpret_cast<const char *>(&kQport), sizeof(kQport));
      } else {
        --i;
        out += '$';
      }
      continue;
    }
    out += static_cast<char>(data[i]);
  }
  return out;
}

void ResetClient() {
  client_s *cl = &svs.clients[0];
  cl->state = CS_ZOMBIE;
  cl->needsUpdateProxy = 1;
  cl->updateProxyReady = 0;
  cl->challenge = kClientChallenge;
  cl->protocol = 7;
  cl->lastPacketTime = svs.time;
  Ar_strncpyz(cl->userinfo, "\\name\\Oldie", sizeof(cl->userinfo));
  Netchan_Setup(NS_SERVER, &cl->netchan, &clientAddress, kQport, cl->outgoingBuffer, sizeof(cl->outgoingBuffer),
                cl->fragmentBuffer, sizeof(cl->fragmentBuffer));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = Init();
  (void)initialized;
  SV_ResetUpdateProxy();
  ResetClient();
  ownChallenge = "0";

  // Steps: an op byte, a length byte, then that many bytes. Op & 3: 0 a connect attempt of the
  // waiting client (no bytes), 1 a datagram from the backend, 2 from a stranger, 3 from the client.
  // Op bit 2 adds the out-of-band marker -1, bit 3 the backend marker -2.
  bool backendSpoke = false;
  std::vector<byte> datagram;
  for (size_t at = 0; at + 2 <= size;) {
    const uint8_t op = data[at];
    const size_t length = data[at + 1] < size - at - 2 ? data[at + 1] : size - at - 2;
    const uint8_t *bytes = data + at + 2;
    at += 2 + length;
    if ((op & 3) == 0) {
      SV_ConnectWithUpdateProxy(&svs.clients[0]);
      ReadOwnChallenge();
      continue;
    }
    const std::string text = Substitute(bytes, length);
    datagram.clear();
    if (op & 4) datagram.insert(datagram.end(), 4, 0xff);
    if (op & 8) {
      const int32_t marker = -2;
      datagram.insert(datagram.end(), reinterpret_cast<const byte *>(&marker), reinterpret_cast<const byte *>(&marker) + 4);
    }
    datagram.insert(datagram.end(), text.begin(), text.end());
    if (datagram.size() > static_cast<size_t>(kMaxDatagram)) datagram.resize(kMaxDatagram);
    net_address_t from = (op & 3) == 1 ? backendAddress : (op & 3) == 2 ? strangerAddress : clientAddress;
    if ((op & 3) == 1) backendSpoke = true;
    msg_t msg;
    MSG_InitReadOnly(&msg, datagram.data(), static_cast<int>(datagram.size()));
    SV_PacketEvent(&from, &msg);
    ReadOwnChallenge();
  }
  Check(backendSpoke || !svs.clients[0].updateProxyReady);
  Check(svs.clients[0].state == CS_ZOMBIE);
  return 0;
}
