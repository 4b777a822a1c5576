// Datagrams from anyone into SV_PacketEvent with a map's server state in place: out-of-band
// command lines (getinfo, getstatus, error, the Source-engine queries with their challenges and
// split replies), update-backend packets and client packets for a connected slot. Nothing may
// crash, and nothing a peer sends may start a console line of its own: every printed message
// holds at most one line end, at its end, and no carriage return.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_engine.h"
#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "net/netchan.h"
#include "server/server_local.h"
#include "server/sv_packet.h"
#include "../support/loopback.h"

namespace {

constexpr int kMaxDatagram = 16384;  // the socket layer's receive buffer
constexpr uint16_t kClientQport = 0x1234;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckPrint(const char *text, int len) {
  for (int i = 0; i < len; ++i) {
    Check(text[i] != '\r');
    Check(text[i] != '\n' || i == len - 1);
  }
}

void Slot(int i, int state, const char *name, int type) {
  client_s *cl = &svs.clients[i];
  cl->state = state;
  cl->netchan.remoteAddress.type = type;
  Ar_strncpyz(cl->name, name, sizeof(cl->name));
  cl->ping = 40 + i;
  cl->firstEnterTime = i * 100;
}

bool Init() {
  FuzzEngine_InitCore();
  com_sv_running = Cvar_RegisterBool("sv_running", 0, CVAR_READONLY, "");
  com_developer = Cvar_RegisterInt("developer", 1, 0, 2, 0, "");
  SV_InitCvarsOnce();
  Cvar_Set("mapname", "mp_fuzz");
  // Serverinfo rules enough to make rules and status replies long.
  for (int i = 0; i < 40; ++i) {
    char name[32];
    snprintf(name, sizeof(name), "fz_rule%02d", i);
    Cvar_RegisterString(name, "0123456789012345678901234567890123456789", CVAR_SERVERINFO, "");
  }
  Cvar_SetBool(com_sv_running, 1);
  SV_InitQueryLimit();
  Com_AddRedirect(CheckPrint);

  // A connected client on loopback with a channel, a bot and one of each other state.
  client_s *cl = &svs.clients[0];
  net_address_t loop{};
  loop.type = NA_LOOPBACK;
  Netchan_Setup(NS_SERVER, &cl->netchan, &loop, kClientQport, cl->outgoingBuffer, sizeof(cl->outgoingBuffer),
                cl->fragmentBuffer, sizeof(cl->fragmentBuffer));
  Slot(0, CS_ACTIVE, "^1Loop", NA_LOOPBACK);
  Slot(1, CS_ACTIVE, "bot", NA_BOT);
  Slot(2, CS_CONNECTED, "Late\"Quote", NA_LOOPBACK);
  Slot(3, CS_ZOMBIE, "Gone", NA_LOOPBACK);
  svs.clients[4] = svs.clients[2];
  svs.clients[4].undercover = 1;
  svs.time = 100000;
  FuzzEngine_DropConsoleText();
  return true;
}

net_address_t Sender(uint8_t kind, uint8_t detail) {
  net_address_t a{};
  a.port = htons(static_cast<uint16_t>(28960 + (detail & 3)));
  switch (kind & 3) {
    case 0:  // loopback, or what a plugin injects (a bot-type address)
      a.type = (detail & 4) ? NA_BOT : NA_LOOPBACK;
      a.port = 0;
      break;
    case 1:  // LAN
      a.type = NA_IP;
      inet_pton(AF_INET, "192.168.1.1", a.ip);
      a.ip[3] = detail;
      break;
    case 2:  // outside every LAN range: the per-address limit applies
      a.type = NA_IP;
      inet_pton(AF_INET, "198.51.100.0", a.ip);
      a.ip[3] = detail;
      break;
    default:
      a.type = NA_IP6;
      inet_pton(AF_INET6, "2001:db8::", a.ip);
      a.ip[15] = detail;
      break;
  }
  return a;
}

void DrainLoopback() { zarvo_test::DrainLoopPackets({NS_CLIENT}); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = Init();
  (void)initialized;
  if (size < 2) return 0;
  // The remote command's own capture ends the drop of the console text: armed again each input.
  FuzzEngine_DropConsoleText();

  // Layout: sender kind, option bits (bit 0: developer off, so the plain queries take their own
  // reader instead of the line reader and tokenizer; bit 2: the datagram is out of band, so the
  // -1 is added; bits 3-7: how far the clock moves on, in 20 ms steps), then the datagram.
  const uint8_t kind = data[0];
  const uint8_t options = data[1];
  com_developer->current.integer = (options & 1) ? 0 : 1;
  com_uFrameTime += static_cast<long long>(options >> 3) * 20000;
  std::vector<byte> datagram;
  if (options & 4) datagram.assign(4, 0xff);
  datagram.insert(datagram.end(), data + 2, data + size);
  if (datagram.size() > static_cast<size_t>(kMaxDatagram)) datagram.resize(kMaxDatagram);

  net_address_t from = Sender(kind, static_cast<uint8_t>(kind >> 2));
  msg_t msg;
  MSG_InitReadOnly(&msg, datagram.data(), static_cast<int>(datagram.size()));
  SV_PacketEvent(&from, &msg);
  DrainLoopback();

  // The limiter keeps its books straight whatever came in.
  Check(querylimit.mode == QUERY_LIMIT_ON);
  Check(querylimit.infoLeakyBucket.burst >= 0 && querylimit.infoLeakyBucket.burst <= QUERY_INFO_GLOBAL_BURST);
  Check(querylimit.outboundLeakyBucket.burst >= 0 &&
        querylimit.outboundLeakyBucket.burst <= QUERY_STATUS_GLOBAL_BURST);
  return 0;
}
