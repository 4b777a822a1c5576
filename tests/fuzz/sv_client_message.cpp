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

namespace {

constexpr int kMaxPayload = 4096;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// The player as it stood after its spawn, put back before every input.
gclient_s g_spawnedClient;
float g_spawnedOrigin[3];

// The sample map's clip map and sector tree, the game's cvars and a level with player 0 spawned
// at a free-for-all spawn point, playing.
void InitGame() {
  Com_InitLoaderServices({.useFastFiles = COM_FASTFILES_ON, .hunk = true});
  Cvar_SetBool(com_useFastFiles, 0);
  cm_fuzz::LoadBuiltMap(SampleMap_Describe(), SAMPLE_MAP_PATH);
  CM_LinkWorld();
  G_RegisterCvars();
  Cvar_SetInt(g_inactivity, 0);
  EntHandle::Init();
  memset(&level, 0, sizeof(level));
  level.gentities = g_entities;
  level.clients = g_clients;
  level.maxclients = 8;
  for (int i = 0; i < level.maxclients; ++i) g_entities[i].client = &g_clients[i];
  level.entityCount = GAME_INITIAL_ENTITIES;
  level.time = svs.time;
  level.runningEntity = -1;
  G_InitSomeVariables(20);
  SV_LocateGameData(g_entities, level.entityCount, sizeof(gentity_s), g_clients, sizeof(gclient_s));
  ClientConnect(0, 0);
  ClientBegin(0);
  gclient_s *client = &g_clients[0];
  client->session.sessionState = SESS_STATE_PLAYING;
  client->session.maxHealth = 100;
  g_entities[0].health = 100;
  const float origin[3] = {600.0f, 0.0f, 16.0f};
  const float angles[3] = {0.0f, 180.0f, 0.0f};
  ClientSpawn(&g_entities[0], origin, angles);
  g_spawnedClient = *client;
  memcpy(g_spawnedOrigin, client->ps.origin, sizeof(g_spawnedOrigin));
}

// Player 0 back where it spawned, and the entities an input made (mantle blocks) freed.
void ResetPlayer() {
  for (int i = GAME_INITIAL_ENTITIES; i < level.entityCount; ++i) {
    if (g_entities[i].r.slotInUse) G_FreeEntity(&g_entities[i]);
  }
  g_clients[0] = g_spawnedClient;
  gentity_s *ent = &g_entities[0];
  G_SetOrigin(ent, g_spawnedOrigin);
  memcpy(ent->r.mins, playerMins, sizeof(playerMins));
  memcpy(ent->r.maxs, playerMaxs, sizeof(playerMaxs));
  SV_LinkEntity(ent);
}

bool Finite(const float *v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i]) || std::fabs(v[i]) > 65536.0f) return false;
  }
  return true;
}

// The pool: the player's slot in use with its record, every slot in use numbered by its index,
// and a free list of slots not in use that ends.
void CheckPool() {
  Check(level.entityCount >= GAME_INITIAL_ENTITIES && level.entityCount <= ENTITYNUM_WORLD_GAME);
  Check(g_entities[0].r.slotInUse && g_entities[0].client == &g_clients[0]);
  for (int i = 0; i < level.entityCount; ++i) {
    if (g_entities[i].r.slotInUse) Check(g_entities[i].s.number == i);
  }
  int steps = 0;
  for (const gentity_s *e = level.freeListHead; e; e = e->freeListNext) {
    Check(!e->r.slotInUse && ++steps <= MAX_GENTITIES_GAME);
  }
}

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
