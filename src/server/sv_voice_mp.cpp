// The voice relay: clients send encoded voice in out-of-band "v" packets; each packet is queued
// for every client that may hear it (the game's voice filter decides during play, the mute tables
// and the wish for voice before it) and, once per frame, every active listener gets one "v"
// packet with all that was queued for it. The voice data itself is never decoded. Main thread.
#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "game/g_local.h"
#include "net/netchan.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_packet.h"
#include "server/sv_voice.h"

namespace {

constexpr int VOICE_MESSAGE_BYTES = 131072;
// The listener's size field is one byte: a 256-byte packet of a talker not yet in the game
// cannot be forwarded whole and is dropped rather than sent with a wrong size.
constexpr int MAX_FORWARDED_VOICE_BYTES = 255;

byte voiceMessageBuffer[VOICE_MESSAGE_BYTES];

bool ValidSlot(int slot) { return slot >= 0 && slot < MAX_CLIENTS; }

// The next packet of a talker's message into *packet; false ends the reading (an invalid size,
// with its message, or a message cut short).
bool ReadVoicePacket(client_s *talker, msg_t *msg, bool wideSize, VoicePacket_t *packet) {
  const int size = wideSize ? MSG_ReadShort(msg) : MSG_ReadByte(msg);
  if (msg->overflowed) return false;
  if (size <= 0 || size > MAX_VOICE_PACKET_BYTES) {
    Com_Printf(CON_CHANNEL_SERVER, "Received invalid voice packet of size %i from %s\n", size, talker->name);
    return false;
  }
  MSG_ReadData(msg, packet->data, size);
  if (msg->overflowed) return false;
  packet->size = size;
  packet->talker = static_cast<uint8_t>(SV_ClientNum(talker));
  return true;
}

}  // namespace

arboolean SV_VoiceEnabled() { return SV_CvarBool(sv_voice) ? qtrue : qfalse; }

int SV_ClientHasClientMuted(int listener, int talker) {
  if (!ValidSlot(listener) || !ValidSlot(talker)) return 0;
  return svs.clients[listener].muted[talker] != 0;
}

int SV_ClientWantsVoiceData(int clientNum) {
  if (!ValidSlot(clientNum)) return 0;
  return svs.clients[clientNum].voiceEnabled != 0;
}

void SV_QueueVoicePacket(int talker, int listener, VoicePacket_t *packet) {
  if (!ValidSlot(talker) || !ValidSlot(listener) || !packet) return;
  if (packet->size <= 0 || packet->size > MAX_FORWARDED_VOICE_BYTES) return;
  client_s *cl = &svs.clients[listener];
  if (cl->voicePacketCount >= MAX_VOICE_PACKETS) return;
  VoicePacket_t *entry = &cl->voicePackets[cl->voicePacketCount++];
  entry->size = packet->size;
  std::memcpy(entry->data, packet->data, static_cast<size_t>(packet->size));
  entry->talker = static_cast<uint8_t>(talker);
}

void SV_UserVoice(client_s *cl, msg_t *msg) {
  if (!SV_VoiceEnabled()) return;
  const int count = MSG_ReadByte(msg);
  VoicePacket_t packet;
  for (int i = 0; i < count && !msg->overflowed; ++i) {
    if (!ReadVoicePacket(cl, msg, false, &packet)) return;
    if (cl->gentity) G_BroadcastVoice(cl->gentity, &packet);
  }
}

void SV_PreGameUserVoice(client_s *talker, msg_t *msg) {
  if (!SV_VoiceEnabled()) return;
  const int talkerSlot = SV_ClientNum(talker);
  const int slots = SV_ClientSlotCount();
  const int count = MSG_ReadByte(msg);
  VoicePacket_t packet;
  for (int i = 0; i < count && !msg->overflowed; ++i) {
    if (!ReadVoicePacket(talker, msg, true, &packet)) return;
    for (int listener = 0; listener < slots; ++listener) {
      if (listener == talkerSlot || svs.clients[listener].state <= CS_ZOMBIE) continue;
      if (SV_ClientHasClientMuted(listener, talkerSlot) || !SV_ClientWantsVoiceData(listener)) continue;
      SV_QueueVoicePacket(talkerSlot, listener, &packet);
    }
  }
}

void SV_VoicePacket(net_address_t *from, msg_t *msg) {
  const unsigned short qport = static_cast<unsigned short>(MSG_ReadShort(msg));
  if (msg->overflowed) return;
  client_s *cl = SV_ReadPackets(from, qport);
  if (!cl || cl->state == CS_FREE || cl->state == CS_ZOMBIE) return;
  cl->lastPacketTime = svs.time;
  if (cl->muteValue) return;
  if (cl->state == CS_ACTIVE) {
    SV_UserVoice(cl, msg);
  } else if (cl->state == CS_CONNECTED || cl->state == CS_PRIMED) {
    SV_PreGameUserVoice(cl, msg);
  }
}

void SV_WriteClientVoiceData(msg_t *msg, client_s *cl) {
  MSG_WriteByte(msg, cl->voicePacketCount);
  for (int i = 0; i < cl->voicePacketCount; ++i) {
    const VoicePacket_t *packet = &cl->voicePackets[i];
    MSG_WriteByte(msg, packet->talker);
    MSG_WriteByte(msg, packet->size);
    MSG_WriteData(msg, packet->data, packet->size);
  }
}

void SV_SendClientVoiceData(client_s *cl) {
  if (cl->state != CS_ACTIVE || cl->voicePacketCount <= 0) return;
  msg_t msg;
  MSG_Init(&msg, voiceMessageBuffer, sizeof(voiceMessageBuffer));
  MSG_WriteString(&msg, "v");
  SV_WriteClientVoiceData(&msg, cl);
  if (msg.overflowed) {
    Com_Printf(CON_CHANNEL_SERVER, "WARNING: voice msg overflowed for %s\n", cl->name);
    return;
  }
  NET_OutOfBandData(NS_SERVER, &cl->netchan.remoteAddress, msg.data, msg.curSize);
  cl->voicePacketCount = 0;
}
