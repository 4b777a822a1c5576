// Scrambling of game messages between the server and a connected client: a rolling XOR key built
// from values both sides hold (the challenge, a sequence or acknowledge number, the text of a
// command the other side already received). Also the sending of server messages on the client's
// net channel, keeping the client's snapshot frame slots in step with the packets sent.
#include <cstring>

#include "net/netchan.h"
#include "server/server_local.h"
#include "server/sv_netchan.h"
#include "server/sv_packet.h"

namespace {

constexpr int SERVER_MESSAGE_CLEAR_BYTES = 4;  // the client-command sequence stays readable

// The frame of the next packet's sequence starts empty, at the current positions of the rings.
void SV_ResetNextFrame(client_s *cl) {
  clientSnapshot_t *frame = &cl->frames[cl->netchan.outgoingSequence & PACKET_MASK];
  std::memset(frame, 0, sizeof(*frame));
  frame->first_entity = svs.nextSnapshotEntities;
  frame->first_client = svs.nextSnapshotClients;
}

}  // namespace

void SV_NetchanXorBytes(byte *data, int length, int key, const char *text) {
  const byte *t = reinterpret_cast<const byte *>(text ? text : "");
  unsigned k = static_cast<unsigned>(key) & 0xFF;
  int j = 0;
  for (int i = 0; i < length; ++i) {
    if (t[j] == 0) j = 0;
    k = (k ^ (static_cast<unsigned>(t[j]) << (i & 1))) & 0xFF;
    data[i] = static_cast<byte>(data[i] ^ k);
    // An empty text stays at its terminator: the key stays constant and nothing past it is read.
    if (t[j] != 0) ++j;
  }
}

void SV_Netchan_Encode(client_s *cl, byte *data, int length) {
  if (length <= SERVER_MESSAGE_CLEAR_BYTES) return;
  SV_NetchanXorBytes(data + SERVER_MESSAGE_CLEAR_BYTES, length - SERVER_MESSAGE_CLEAR_BYTES,
                     cl->challenge ^ cl->netchan.outgoingSequence, cl->clientCommandText);
}

void SV_Netchan_Decode(client_s *cl, byte *data, int length) {
  if (length <= 0) return;
  const reliableCommand_t &acknowledged = cl->serverCommands[cl->serverCommandAcknowledge & (MAX_RELIABLE_COMMANDS - 1)];
  SV_NetchanXorBytes(data, length, cl->challenge ^ cl->ackedServerId ^ cl->messageAcknowledge, acknowledged.text);
}

int SV_Netchan_Transmit(client_s *cl, byte *data, int length) {
  if (length != SERVER_MESSAGE_CLEAR_BYTES) SV_Netchan_Encode(cl, data, length);
  const int result = Netchan_Transmit(&cl->netchan, length, data);
  if (!cl->netchan.unsentFragments) SV_ResetNextFrame(cl);
  return result;
}

int SV_Netchan_TransmitNextFragment(client_s *cl) {
  Netchan_TransmitNextFragment(&cl->netchan);
  if (cl->netchan.unsentFragments) return 1;
  SV_ResetNextFrame(cl);
  return 0;
}
