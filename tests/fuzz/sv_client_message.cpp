// What a connected client sends after its packet header, into the server's message reader: the
// scrambling, the Huffman code, the operations with keyed user commands and client commands. Any
// input: no crash, no read outside the buffers; a command that runs carries only valid buttons,
// weapons and offhands. The commands it decodes run through the game's think for a player spawned
// on the sample map: its state stays finite and the entity pool consistent.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../../tools/samplecontent/sample_map.h"
#include "../support/cm_engine.h"
#include "bg/bg_pmove.h"
#include "collision/collision.h"
#include "game/g_local.h"
#include "net/huffman.h"
#include "server/sv_gamestate.h"
#include "server/sv_netchan.h"
#include "server/sv_packet.h"
#include "sv_client_fuzz.h"
#include "sv_client_game.h"

namespace {

using sv_client_game::Check;
using sv_client_game::CheckPool;
using sv_client_game::Finite;
using sv_client_game::InitGame;
using sv_client_game::ResetPlayer;

constexpr int kMaxPayload = 4096;

bool Init() {
  sv_client_fuzz::Init();
  InitGame();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = Init();
  (void)initialized;
  if (size < 3) return 0;

  // Layout: a flags byte, the acknowledge byte, then the payload. Flags: bits 0-1 the slot's
  // state (connected, primed, active), bit 2 pure on, bit 3 the legacy movement encoding, bit 4
  // a stale server id, bit 5 a gamestate already sent, bit 6 the payload is the operations in the
  // clear (coded and scrambled here as a client would), bit 7 flood protection off.
  const uint8_t flags = data[0];
  const uint8_t ack = data[1];
  static const int states[] = {CS_CONNECTED, CS_PRIMED, CS_ACTIVE, CS_ACTIVE};
  sv_client_fuzz::ResetSlots();
  client_s *cl = sv_client_fuzz::ConnectedClient(states[flags & 3]);
  cl->gentity = &g_entities[0];
  ResetPlayer();
  Cvar_SetBool(sv_pure, (flags & 4) ? 1 : 0);
  Cvar_SetInt(sv_floodProtect, (flags & 128) ? 0 : 4);
  Zarvo_ContentSV_SetClientUcmdEncoding(0, (flags & 8) ? UCMD_ENCODING_LEGACY4 : UCMD_ENCODING_HP16);
  cl->ackedServerId = (flags & 16) ? 0 : sv.serverId | 3;
  cl->messageAcknowledge = ack;
  cl->serverCommandAcknowledge = ack & 7;
  cl->serverCommandSequence = 7;
  Ar_strncpyz(cl->serverCommands[ack & 7].text, "cs 5 \"x\"", MAX_RELIABLE_COMMAND_CHARS);
  if (flags & 32) {
    cl->gamestateState = 1;
    cl->gamestateMessage = 0;
  }

  size_t length = size - 2;
  if (length > static_cast<size_t>(kMaxPayload)) length = kMaxPayload;
  std::vector<byte> payload(data + 2, data + 2 + length);
  if (flags & 64) {
    std::vector<byte> coded((11 * payload.size() + 7) / 8 + 1);
    const int n = MSG_WriteBitsCompress(payload.data(), coded.data(), static_cast<int>(payload.size()));
    coded.resize(static_cast<size_t>(n));
    SV_NetchanXorBytes(coded.data(), n, cl->challenge ^ cl->ackedServerId ^ cl->messageAcknowledge,
                       cl->serverCommands[cl->serverCommandAcknowledge & (MAX_RELIABLE_COMMANDS - 1)].text);
    payload.swap(coded);
  }
  SV_Netchan_Decode(cl, payload.data(), static_cast<int>(payload.size()));
  msg_t msg;
  MSG_InitReadOnly(&msg, payload.data(), static_cast<int>(payload.size()));
  MSG_BeginReading(&msg);
  SV_ExecuteClientMessage(cl, &msg);

  Check(static_cast<uint32_t>(cl->lastUserCmd.buttons) <= 0x1FFFFF);
  Check(cl->lastUserCmd.weapon < 128 && cl->lastUserCmd.offHandIndex < 128);
  Check(cl->state == CS_ZOMBIE || cl->state >= CS_CONNECTED);
  const playerState_s &ps = g_clients[0].ps;
  Check(Finite(ps.origin, 3) && Finite(ps.velocity, 3) && Finite(ps.viewangles, 3) && Finite(ps.delta_angles, 3));
  Check(Finite(g_entities[0].r.worldOrigin, 3) && Finite(g_entities[0].s.lerp.pos.trBase, 3));
  CheckPool();
  sv_client_fuzz::DrainLoopback();
  return 0;
}
