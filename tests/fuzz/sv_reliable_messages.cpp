// The reliable side channel of a connected client: any byte stream, cut into transport fragments,
// read as length-framed typed messages (stats uploads of every kind, download and anti-cheat
// types, unknown types, lengths beyond what a client may send). Any input: no crash, no read
// outside the buffers; the input buffer never grows past its cap.
#include <cstdint>
#include <cstring>
#include <string>

#include "net/net_reliabletransport.h"
#include "server/sv_packet.h"
#include "sv_client_fuzz.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// What the reader prints (a warning per bad message) goes into a buffer that is thrown away:
// formatting it for the console would cost more than reading the stream.
char printed[4096];
void DropPrinted(const char *, arboolean) {}

bool Init() {
  sv_client_fuzz::Init();
  // The developer lines of this reader carry no peer text; formatting them would cost more than
  // reading the stream.
  Cvar_SetInt(com_developer, 0);
  Com_BeginRedirect(printed, sizeof(printed), DropPrinted);
  return true;
}

void PutLong(std::string *s, int v) { s->append(reinterpret_cast<const char *>(&v), 4); }
void PutShort(std::string *s, int v) {
  const int16_t x = static_cast<int16_t>(v);
  s->append(reinterpret_cast<const char *>(&x), 2);
}

// One transport datagram after its marker and qport, as the packet reader hands it on.
void Deliver(client_s *cl, int sequence, const std::string &payload) {
  std::string d;
  PutLong(&d, sequence);
  PutLong(&d, 0);
  d.push_back(0);
  d.push_back(0);
  PutShort(&d, RELIABLE_SEND_WINDOW);
  PutShort(&d, static_cast<int>(payload.size()));
  d += payload;
  msg_t msg;
  MSG_InitReadOnly(&msg, reinterpret_cast<const byte *>(d.data()), static_cast<int>(d.size()));
  MSG_BeginReading(&msg);
  ReliableMessagesReceiveNextFragment(cl->reliableTransport, &msg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = Init();
  (void)initialized;
  if (size < 1) return 0;
  // Layout: a flags byte (bit 0: the stats are already there; bit 1: the reader runs after every
  // fragment instead of once at the end), then the stream.
  const uint8_t flags = data[0];
  sv_client_fuzz::ResetSlots();
  client_s *cl = sv_client_fuzz::ConnectedClient(CS_CONNECTED);
  if (flags & 1) cl->statsState = CLIENT_STATS_RECEIVED;

  const std::string stream(reinterpret_cast<const char *>(data + 1), size - 1);
  int sequence = 0;
  for (size_t at = 0; at < stream.size() && cl->reliableTransport; at += RELIABLE_FRAGMENT_SIZE, ++sequence) {
    if (sequence >= RELIABLE_RECEIVE_WINDOW) {
      SV_ReceiveReliableMessages(cl);  // makes room in the receive window
      if (!cl->reliableTransport) break;
    }
    Deliver(cl, sequence, stream.substr(at, RELIABLE_FRAGMENT_SIZE));
    if (flags & 2) SV_ReceiveReliableMessages(cl);
  }
  if (cl->reliableTransport) SV_ReceiveReliableMessages(cl);
  Check(cl->reliableInput.maxSize <= RELIABLE_INPUT_MAX_BYTES);
  // What the input made is freed with it: an input that left more blocks than it found would be
  // run a second time to look for a leak.
  if (cl->reliableTransport || cl->reliableInput.data) SV_DisconnectReliableMessageProtocol(cl);
  sv_client_fuzz::DrainLoopback();
  return 0;
}
