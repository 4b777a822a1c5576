// Voice packets from clients: any bytes after the "v" command, from a talker not yet in the game
// or playing, heard by listeners in every state with and without mutes. Any input: no crash, no
// read outside the packet, and no listener's queue past 40 packets or a packet past 255 bytes.
#include <cstdint>
#include <cstring>
#include <string>

#include "server/sv_packet.h"
#include "server/sv_voice.h"
#include "sv_client_fuzz.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool Init() {
  sv_client_fuzz::Init();
  Cvar_SetInt(com_developer, 0);
  FuzzEngine_DropConsoleText();
  Cvar_SetBool(sv_voice, qtrue);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = Init();
  (void)initialized;
  if (size < 1) return 0;
  // Layout: a flags byte (bits 0-1: the talker's state, bits 2-7: which listeners muted it), then
  // the packet after "v": qport, count and the voice packets.
  const uint8_t flags = data[0];
  static const int kStates[] = {CS_CONNECTED, CS_PRIMED, CS_ACTIVE, CS_ZOMBIE};
  constexpr int kListeners = 6;
  for (int i = 1; i <= kListeners; ++i) {
    client_s *l = &svs.clients[i];
    l->state = kStates[i % 4];
    l->voiceEnabled = i != 5;
    l->muted[0] = (flags >> (i + 1)) & 1;
    // The last listener's queue is nearly full already.
    l->voicePacketCount = i == kListeners ? MAX_VOICE_PACKETS - 2 : 0;
    for (int p = 0; p < l->voicePacketCount; ++p) l->voicePackets[p].size = 1;
  }
  client_s *talker = &svs.clients[0];
  if (!talker->reliableTransport) sv_client_fuzz::ConnectedClient(CS_CONNECTED);
  talker->state = kStates[flags & 3];
  // The game's voice filter needs a playing body; the packet reading is this target's subject.
  talker->gentity = nullptr;
  talker->voicePacketCount = 0;

  std::string packet = std::string(4, '\xff') + "v" + std::string(1, '\0');
  packet.append(reinterpret_cast<const char *>(data + 1), size - 1);
  msg_t msg;
  MSG_InitReadOnly(&msg, reinterpret_cast<const byte *>(packet.data()), static_cast<int>(packet.size()));
  net_address_t from = talker->netchan.remoteAddress;
  SV_ConnectionlessPacket(&from, &msg);
  for (int i = 0; i <= kListeners; ++i) {
    const client_s *l = &svs.clients[i];
    Check(l->voicePacketCount >= 0 && l->voicePacketCount <= MAX_VOICE_PACKETS);
    for (int p = 0; p < l->voicePacketCount; ++p) Check(l->voicePackets[p].size >= 1 && l->voicePackets[p].size <= 255);
    SV_SendClientVoiceData(&svs.clients[i]);
  }
  sv_client_fuzz::DrainLoopback();
  return 0;
}
