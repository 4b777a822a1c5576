// The game side of a client's connection. Until the client's life is built, a connecting client
// gets a cleared record and a client that begins gets its entity, linked where it stands, and a
// default player state (standing at the origin); its commands reach hooks that do nothing.
#include <cstring>

#include "collision/collision.h"
#include "core/arshared.h"
#include "game/g_local.h"

namespace {
constexpr int PLAYER_STANDING_VIEWHEIGHT = 60;

bool G_IsClientSlot(int clientNum) { return clientNum >= 0 && clientNum < GAME_MAX_CLIENTS; }
}  // namespace

const char *ClientConnect(int clientNum, unsigned short scriptPersId) {
  if (!G_IsClientSlot(clientNum)) return "EXE_SERVERISFULL";
  gclient_s *client = &g_clients[clientNum];
  memset(client, 0, sizeof(*client));
  client->session.connected = CON_CONNECTING;
  client->session.scriptPersistentId = scriptPersId;
  client->spectatorClient = -1;
  // Numbered from the start: a primed client is already in the others' snapshots.
  client->session.netClientState.clientNum = clientNum;
  client->ps.clientNum = clientNum;
  return nullptr;
}

void ClientBegin(int clientNum) {
  if (!G_IsClientSlot(clientNum)) return;
  gentity_s *ent = &g_entities[clientNum];
  if (ent->r.slotInUse) G_FreeEntity(ent);
  G_InitGentity(ent);
  gclient_s *client = &g_clients[clientNum];
  client->session.connected = CON_CONNECTED;
  ent->client = client;
  ent->s.eType = ET_PLAYER;
  ent->s.groundEntityNum = ENTITYNUM_NONE_GAME;
  playerState_s *ps = &client->ps;
  memset(ps, 0, sizeof(*ps));
  ps->clientNum = clientNum;
  ps->commandTime = level.time;
  ps->viewlocked_entNum = ENTITYNUM_NONE_GAME;
  ps->groundEntityNum = ENTITYNUM_NONE_GAME;
  ps->cursorHintEntIndex = ENTITYNUM_NONE_GAME;
  // Standing at the origin: the eye is above the floor a map has there.
  ps->viewHeightTarget = PLAYER_STANDING_VIEWHEIGHT;
  ps->viewHeightCurrent = static_cast<float>(PLAYER_STANDING_VIEWHEIGHT);
  client->session.netClientState.clientNum = clientNum;
  // The player is in the world: others see its entity.
  SV_LinkEntity(ent);
  CalculateRanks();
}

void ClientDisconnect(int clientNum) {
  if (!G_IsClientSlot(clientNum)) return;
  gentity_s *ent = &g_entities[clientNum];
  if (ent->r.slotInUse) G_FreeEntity(ent);
  memset(&g_clients[clientNum], 0, sizeof(g_clients[clientNum]));
  CalculateRanks();
}

void ClientUserinfoChanged(int) {}

void ClientCleanName(const char *in, char *out, int outSize, arboolean keepColors) {
  constexpr int MAX_BLANK_RUN = 3;
  constexpr char COLOR_ESCAPE = '^';
  int o = 0;
  int blanks = 0;
  bool printable = false;
  if (outSize <= 0) return;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(in ? in : "");
  while (*p == ' ') ++p;
  for (; *p && o < outSize - 1; ++p) {
    if (*p == COLOR_ESCAPE && p[1] >= '0' && p[1] <= '9') {
      if (keepColors && o + 2 < outSize) {
        out[o++] = static_cast<char>(p[0]);
        out[o++] = static_cast<char>(p[1]);
      }
      ++p;
      continue;
    }
    if (*p < ' ' || *p == 0x7f) continue;
    if (*p == ' ') {
      if (++blanks > MAX_BLANK_RUN) continue;
    } else {
      blanks = 0;
      printable = true;
    }
    out[o++] = static_cast<char>(*p);
  }
  out[o] = 0;
  if (!printable) Ar_strncpyz(out, "UnnamedPlayer", outSize);
}
