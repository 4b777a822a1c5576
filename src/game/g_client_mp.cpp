// The game side of a client's connection. Until the client's life is built, a connecting client
// gets a cleared record and a client that begins gets its entity, linked where it stands, and a
// default player state (standing at the origin); its commands reach hooks that do nothing.
// Display names, name changes and view angles set from script are built.
#include <cmath>
#include <cstring>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "core/ar_math.h"
#include "core/common_helpers.h"
#include "server/server.h"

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
  HudElem_ClientDisconnect(ent);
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

namespace {
constexpr float PRONE_PITCH_CAP = 45.0f;
constexpr int EF_TURRET_OR_VEHICLE = 0x300;

float AngleWrap180(float a) { return a - 360.0f * floorf(a / 360.0f + 0.5f); }
}  // namespace

const char *CS_DisplayName(const clientState_s *cs, int type) {
  const char *name = SV_GetPlayerName(cs->clientNum);
  const char *clan = SV_GetPlayerClan(cs->clientNum);
  if (!name || !clan) return "";
  return Com_DisplayName(name, clan, type);
}

void CS_SetPlayerName(clientState_s *cs, const char *name) { SV_UpdatePlayernameById(cs->clientNum, name); }

void SetClientViewAngle(gentity_s *ent, const float *angle) {
  gclient_s *client = ent->client;
  playerState_s *ps = &client->ps;
  float angles[3] = {angle[0], angle[1], angle[2]};
  if ((ps->pm_flags & PMF_PRONE) && !(ps->eFlags & EF_TURRET_OR_VEHICLE)) {
    const float cap = bg_prone_yawcap->current.value;
    const float yawDelta = AngleWrap180(ps->proneDirection - angles[1]);
    if (yawDelta > cap) angles[1] = AngleNormalize360(ps->proneDirection - cap);
    if (yawDelta < -cap) angles[1] = AngleNormalize360(ps->proneDirection + cap);
    const float pitchDelta = AngleWrap180(ps->proneTorsoPitch - angles[0]);
    if (pitchDelta > PRONE_PITCH_CAP) angles[0] = AngleWrap180(ps->proneTorsoPitch - PRONE_PITCH_CAP);
    if (pitchDelta < -PRONE_PITCH_CAP) angles[0] = AngleWrap180(ps->proneTorsoPitch + PRONE_PITCH_CAP);
  }
  for (int i = 0; i < 3; ++i) {
    const float commandAngle = static_cast<float>(client->session.cmd.angles[i] & 0xffff) * (360.0f / 65536.0f);
    ps->delta_angles[i] = AngleWrap180(angles[i] - commandAngle);
    ent->r.worldAngles[i] = angles[i];
    ps->viewangles[i] = angles[i];
  }
}
