// The game side of a client's arrival and departure (a connecting client is a spectator without a
// body; "begin" lets the game type's scripts spawn it), a spawn at a given place with the view
// set so that the next command keeps it, the name cleaning of the server core, and the player's
// displayed name and identifier. The think and end of frame live in g_active.cpp.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "collision/collision.h"
#include "core/ar_math.h"
#include "core/arshared.h"
#include "core/common_helpers.h"
#include "core/info.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "plugins/plugins.h"
#include "script/scr_conststrings.h"
#include "script/scr_vm.h"
#include "server/server.h"
#include "server/sv_client.h"

namespace {

constexpr int USERINFO_CHARS = 1024;
constexpr int EF_KEPT_AT_SPAWN = 0x100002;  // the teleport toggle and the vehicle bit
constexpr int SPAWN_COUNT_STAT = 4;
constexpr int MAX_HEALTH_STAT = 2;
constexpr int SPAWN_VIEWHEIGHT = 60;
constexpr float SPAWN_DOF_NEAR_BLUR = 6.0f;
constexpr float SPAWN_DOF_FAR_BLUR = 1.8f;
constexpr int SPAWN_FIRST_MOVE_MSEC = 100;  // the first think moves a spawned player this long
constexpr int PLAYER_HIT_MASK = 0x2810011;
constexpr int PLAYER_ENTITY_FLAGS = 0x1000;
constexpr float PRONE_PITCH_CAP = 45.0f;
constexpr int OTHERFLAG_ON_TURRET = 0x4;

bool G_IsClientSlot(int clientNum) { return clientNum >= 0 && clientNum < GAME_MAX_CLIENTS; }

// An angle wrapped into [-180, 180).
float G_WrapAngle(float angle) { return angle - 360.0f * std::floor(angle / 360.0f + 0.5f); }

// The animation tree pointer is carried across the wipe, since the memset would otherwise lose the
// slot's only record of it here.
void G_ClearClientInfo(int clientNum) {
  clientInfo_s *ci = &level_bgs.clientinfo[clientNum];
  XAnimTree_s *tree = ci->pXAnimTree;
  memset(ci, 0, sizeof(*ci));
  ci->pXAnimTree = tree;
  ci->infoValid = 1;
  ci->nextValid = 1;
}

}  // namespace

// ---- Connection life ----

const char *ClientConnect(int clientNum, unsigned short scriptPersId) {
  // A returned text is the reason for refusal; the null at the end means that the client was
  // accepted.
  if (!G_IsClientSlot(clientNum)) return "EXE_SERVERISFULL";
  gentity_s *ent = &g_entities[clientNum];
  gclient_s *client = &g_clients[clientNum];
  // A slot whose body is still in the world (a client taken over without a disconnect) starts
  // from a free entity.
  if (ent->r.slotInUse) G_FreeEntity(ent);
  // Goes before the memset so that heldUseEntity is released through its own setEnt instead of
  // having its bytes overwritten.
  ClientClearFields(client);
  memset(client, 0, sizeof(*client));
  SV_PlayerStateTailWritten(&client->ps);
  G_ClearClientInfo(clientNum);
  client->session.connected = CON_CONNECTING;
  client->session.scriptPersistentId = scriptPersId;
  client->session.netClientState.team = SV_GetAssignedTeam();
  client->session.sessionState = SESS_STATE_SPECTATOR;
  G_CompassSlotsChanged();
  // Zero, as the memset leaves it, is a valid client and entity number, so "nobody" has to be
  // written as -1 in these three members.
  client->spectatorClient = -1;
  client->session.forcedSpectatorTarget = -1;
  client->session.killCamEntity = -1;
  // The entity's own fields are filled in after this call, so that its initialisation can't undo
  // them.
  G_InitGentity(ent);
  ent->handler = 0;
  ent->client = client;
  ent->s.clientNum = clientNum;
  client->session.netClientState.clientNum = clientNum;
  client->ps.clientNum = clientNum;
  // Zero is not neutral for a multiplier, so both copies are set to 1 after the wipe.
  client->session.moveSpeedScaleMultiplier = 1.0f;
  client->ps.moveSpeedScaleMultiplier = 1.0f;
  ClientUserinfoChanged(clientNum);
  // Scripts hear of the player only once the client record and entity are filled in, since their
  // handlers may read either.
  if (Scr_IsSystemActive()) Scr_PlayerConnect(ent);
  CalculateRanks();
  return nullptr;
}

// Marks the client as connected and leaves it a spectator. No spawn happens here; the notify is
// what scripts can wait for.
void ClientBegin(int clientNum) {
  if (!G_IsClientSlot(clientNum)) return;
  gclient_s *client = &g_clients[clientNum];
  client->session.connected = CON_CONNECTED;
  client->ps.pm_type = PM_SPECTATOR;
  CalculateRanks();
  if (Scr_IsSystemActive()) Scr_Notify(&g_entities[clientNum], scr_const.begin, 0);
}

void ClientUserinfoChanged(int clientNum) {
  if (!G_IsClientSlot(clientNum)) return;
  gclient_s *client = &g_clients[clientNum];
  client->ps.clientNum = clientNum;
  char userinfo[USERINFO_CHARS];
  SV_GetUserinfo(clientNum, userinfo, sizeof(userinfo));
  // A malformed string is replaced before the lookup below parses it. The replacement has no
  // cg_predictItems key, so item prediction ends up off.
  if (!Info_Validate(userinfo)) Ar_strncpyz(userinfo, "\\name\\badinfo", sizeof(userinfo));
  client->session.predictsItemPickup = atoi(Info_ValueForKey(userinfo, "cg_predictItems")) != 0;
}

// The order matters: scripts, followers and HUD elements are dealt with while the entity is still
// in place, then the entity is freed and the record cleared.
void ClientDisconnect(int clientNum) {
  if (!G_IsClientSlot(clientNum)) return;
  gentity_s *ent = &g_entities[clientNum];
  gclient_s *client = &g_clients[clientNum];
  if (Scr_IsSystemActive()) {
    // The two strings are the notify's arguments and must be pushed first; the count of 2 passed
    // to Scr_Notify has to match them.
    Scr_AddString("disconnect");
    Scr_AddString("-1");
    Scr_Notify(ent, scr_const.menuresponse, 2);
  }
  // Spectators watching this client are detached before its entity is freed, so they don't keep
  // following an empty slot.
  for (int i = 0; i < level.maxclients && i < GAME_MAX_CLIENTS; ++i) {
    const gclient_s *other = &g_clients[i];
    if (other->session.connected && other->session.sessionState == SESS_STATE_SPECTATOR &&
        other->spectatorClient == clientNum)
      StopFollowing(&g_entities[i]);
  }
  HudElem_ClientDisconnect(ent);
  if (Scr_IsSystemActive()) Scr_PlayerDisconnect(ent);
  if (ent->r.slotInUse) G_FreeEntity(ent);
  // Written after the free, so the slot's entity still leads to its client record whatever the
  // free did to the pointer.
  ent->client = client;
  ClientClearFields(client);
  client->session.connected = CON_DISCONNECTED;
  memset(&client->session.netClientState, 0, sizeof(client->session.netClientState));
  G_CompassSlotsChanged();
  CalculateRanks();
}

// Copies the name in one pass, dropping leading blanks, limiting runs of blanks and removing
// colour codes unless they are kept. "  ^1Bob" becomes "Bob" without colours and "^1Bob" with
// them. The output is always terminated when outSize is positive, and a null or empty name becomes
// "UnnamedPlayer".
void ClientCleanName(const char *in, char *out, int outSize, arboolean keepColors) {
  constexpr int MAX_BLANK_RUN = 3;
  constexpr char COLOR_ESCAPE = '^';
  constexpr int COLOR_DROPPED_BITS = 7;  // colour digits 0 and 8: their low three bits are zero
  if (outSize <= 0) return;
  out[0] = 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(in ? in : "");
  if (!*p) {
    Ar_strncpyz(out, "UnnamedPlayer", outSize);
    return;
  }
  int len = 0;
  int visible = 0;
  int blanks = 0;
  for (; *p; ++p) {
    const unsigned char c = *p;
    // Leading is judged by what has been written, so blanks after a dropped colour code are
    // skipped too, but not those after a kept one.
    if (c == ' ' && !len) continue;
    if (c == COLOR_ESCAPE) {
      const unsigned char next = p[1];
      // A caret at the very end has no colour digit and is dropped; reading on would step past the
      // terminator.
      if (!next) break;
      ++p;
      if (!keepColors || !(next & COLOR_DROPPED_BITS)) continue;
      // A colour code needs two characters plus the terminator. With outSize 8 it may start at 5
      // at the latest, filling 5 and 6, so a code is never cut in half.
      if (len >= outSize - 2) break;
      out[len++] = static_cast<char>(c);
      out[len++] = static_cast<char>(next);
      continue;
    }
    if (c == ' ') {
      // Five blanks in a row come out as three. Colour codes don't reset the count, so they can't
      // be used to stretch a run.
      if (++blanks > MAX_BLANK_RUN) continue;
    } else {
      blanks = 0;
    }
    if (len >= outSize - 1) break;
    out[len++] = static_cast<char>(c);
    ++visible;
  }
  out[len] = 0;
  // A name such as "^1^2" has length but nothing besides colour codes, hence the second test.
  if (!len || !visible) Ar_strncpyz(out, "UnnamedPlayer", outSize);
}

const char *CS_DisplayName(const clientState_s *cs, int kind) {
  const char *clan = SV_GetPlayerClan(cs->clientNum);
  const char *name = SV_GetPlayerName(cs->clientNum);
  // Either part missing gives an empty string, so callers need no null check.
  if (!clan || !name) return "";
  return Com_DisplayName(name, clan, kind);
}

void CS_SetPlayerName(clientState_s *cs, const char *name) { SV_UpdatePlayernameById(cs->clientNum, name); }

const char *G_GetPlayerId(const gentity_s *ent) {
  if (!ent->client) return "";
  return va("%s", SV_GetGuid(ent->s.number));
}

// Decides in three steps: enemies need the perk, the session states must agree, and one's own
// voice needs the local echo. Passing the first step doesn't spare a listener the others. Both
// entities must have a client, as neither pointer is checked here.
int G_VoiceListenerHears(const gentity_s *talker, const gentity_s *listener) {
  constexpr int PERK_PARABOLIC = 0x200;
  const gclient_s *t = talker->client;
  const gclient_s *l = listener->client;
  if (l->session.sessionState != SESS_STATE_INTERMISSION && !voice_global->current.enabled &&
      !OnSameTeam(talker, listener) && t->session.netClientState.team != TEAM_FREE) {
    // An enemy: heard only through the parabolic perk, inside its cone and range.
    if (!(l->ps.perks & PERK_PARABOLIC)) return 0;
    float d[3];
    Vec3Sub(talker->r.worldOrigin, listener->r.worldOrigin, d);
    const float dist = std::sqrt(Vec3Dot(d, d));
    float forward[3];
    AngleVectors(level_bgs.clientinfo[listener->s.number].viewAngles, forward, nullptr, nullptr);
    // The dot product divided by the distance is the cosine of the angle to the view direction.
    // For a 60 degree setting the limit is 0.5: a talker straight ahead scores 1 and passes, one
    // at a right angle scores 0 and fails. At distance zero, dividing by 1 avoids a division by
    // zero.
    const float cosine = Vec3Dot(d, forward) / (dist > 0.0f ? dist : 1.0f);
    const float coneCosine = std::cos(perk_parabolicAngle->current.value * static_cast<float>(M_PI / 180.0));
    if (cosine < coneCosine || dist > perk_parabolicRadius->current.value) return 0;
  }
  const int talkerState = t->session.sessionState;
  const int listenerState = l->session.sessionState;
  // Living and dead players don't hear each other unless voice_deadChat is on, and that exception
  // needs one of the two to be dead.
  if (talkerState != listenerState &&
      !((talkerState == SESS_STATE_DEAD || listenerState == SESS_STATE_DEAD) && voice_deadChat->current.enabled))
    return 0;
  if (talker == listener && !voice_localEcho->current.enabled) return 0;
  return 1;
}

void G_BroadcastVoice(gentity_s *talker, VoicePacket_t *packet) {
  talker->client->lastVoicePacketTime = level.time;
  for (int i = 0; i < GAME_MAX_CLIENTS; ++i) {
    const gentity_s *listener = &g_entities[i];
    // The client test must precede G_VoiceListenerHears, which reads the listener's client without
    // checking it.
    if (!listener->r.slotInUse || !listener->client || !G_VoiceListenerHears(talker, listener)) continue;
    if (SV_ClientHasClientMuted(i, talker->s.number) || !SV_ClientWantsVoiceData(i)) continue;
    SV_QueueVoicePacket(talker->s.number, i, packet);
  }
}

// ---- Spawn ----

void ClientClearFields(gclient_s *client) { client->heldUseEntity.setEnt(nullptr); }

// Makes each client whose lastFollowedClient is this entity follow it again; ClientSpawn calls it
// once the new body is ready.
void ClearAllSpectators(gentity_s *ent) {
  for (int i = 0; i < level.maxclients && i < GAME_MAX_CLIENTS; ++i) {
    gentity_s *other = &g_entities[i];
    if (other->client && other->client->lastFollowedClient == ent->s.number) Cmd_FollowClient_f(other, ent->s.number);
  }
}

// Turns the wanted view into delta angles, the difference from the angles in the last command, so
// that the player's unchanged input still yields this view. While prone off a turret, the view is
// first held within reach of the body.
void SetClientViewAngle(gentity_s *ent, const float *angles) {
  gclient_s *client = ent->client;
  playerState_s *ps = &client->ps;
  float view[3] = {angles[0], angles[1], angles[2]};
  if ((ps->pm_flags & PMF_PRONE) && !(ps->eFlags & (EF_TURRET_STAND | EF_TURRET_PRONE))) {
    const float cap = bg_prone_yawcap->current.value;
    // Wrapping makes the difference the short way round: direction 10 and view 350 differ by 20,
    // not by -340. With a cap of 85, direction 10 and view 120 give -110, so the view is held at
    // 95.
    const float yawDelta = G_WrapAngle(ps->proneDirection - view[YAW]);
    if (yawDelta > cap) {
      view[YAW] = AngleNormalize360(ps->proneDirection - cap);
    } else if (yawDelta < -cap) {
      view[YAW] = AngleNormalize360(ps->proneDirection + cap);
    }
    const float pitchDelta = G_WrapAngle(ps->proneTorsoPitch - view[PITCH]);
    if (pitchDelta > PRONE_PITCH_CAP) {
      view[PITCH] = G_WrapAngle(ps->proneTorsoPitch - PRONE_PITCH_CAP);
    } else if (pitchDelta < -PRONE_PITCH_CAP) {
      view[PITCH] = G_WrapAngle(ps->proneTorsoPitch + PRONE_PITCH_CAP);
    }
  }
  // Runs after the prone limits so that the deltas match the limited view. A command angle of
  // 16384 is 90 degrees; for a view of 30 the delta is -60.
  for (int i = 0; i < 3; ++i) {
    const float commandAngle = static_cast<float>(client->session.cmd.angles[i]) * (360.0f / 65536.0f);
    ps->delta_angles[i] = G_WrapAngle(view[i] - commandAngle);
  }
  Vec3Copy(view, ent->r.worldAngles);
  Vec3Copy(view, ps->viewangles);
}

void ClientSpawn(gentity_s *ent, const float *origin, const float *angles) {
  gclient_s *client = ent->client;
  const int clientNum = ent->s.number;
  playerState_s *ps = &client->ps;
  // Uses the old player state, so it must run before the wipe below; afterwards the link to the
  // turret is gone.
  if ((ps->otherFlags & OTHERFLAG_ON_TURRET) && (ps->eFlags & (EF_TURRET_STAND | EF_TURRET_PRONE)) &&
      ps->viewlocked_entNum >= 0 && ps->viewlocked_entNum < MAX_GENTITIES_GAME) {
    gentity_s *turret = &g_entities[ps->viewlocked_entNum];
    if (turret->r.ownerNum.isDefined() && turret->r.ownerNum.ent()->client) G_ClientStopUsingTurret(turret);
  }
  G_EntUnlink(ent);
  if (ent->r.isLinked) SV_UnlinkEntity(ent);

  ent->s.groundEntityNum = ENTITYNUM_NONE_GAME;
  G_SetConstString(&ent->classname, "player");
  ent->hitMask = PLAYER_HIT_MASK;
  ent->r.svFlags |= SVF_NOCLIENT;
  ent->damageable = 0;
  G_SetClientContents(ent);
  ent->handler = ENTITY_HANDLER_CLIENT;
  ent->flags = PLAYER_ENTITY_FLAGS;
  Vec3Copy(playerMins, ent->r.mins);
  Vec3Copy(playerMaxs, ent->r.maxs);

  // Everything that must outlive the memset is copied out first: two flag bits, the spawn count,
  // the last server time and the whole session record.
  const int keptEFlags = ps->eFlags & EF_KEPT_AT_SPAWN;
  const int spawnCount = ps->playerStats[SPAWN_COUNT_STAT];
  const int lastServerTime = client->lastServerTime;
  const sessionRecord_s session = client->session;
  ClientClearFields(client);
  memset(client, 0, sizeof(*client));
  SV_PlayerStateTailWritten(&client->ps);
  client->session = session;
  client->lastServerTime = lastServerTime;

  client->spectatorClient = -1;
  ps->playerStats[SPAWN_COUNT_STAT] = spawnCount + 1;
  ps->playerStats[MAX_HEALTH_STAT] = client->session.maxHealth;
  ps->eFlags = keptEFlags;
  client->session.netClientState.clientNum = clientNum;
  ps->clientNum = clientNum;
  client->session.netClientState.attachedVehEntNum = ENTITYNUM_NONE_GAME;
  ps->viewlocked_entNum = ENTITYNUM_NONE_GAME;
  // Fetched before SetClientViewAngle, which computes the delta angles from this command.
  SV_GetUsercmd(clientNum, &client->session.cmd);

  // Flipped from the value kept from the previous life. Starting from zero, it would come out the
  // same at each spawn, and a second spawn would show no change.
  ps->eFlags ^= EF_TELEPORT_BIT;
  ps->viewHeightTarget = SPAWN_VIEWHEIGHT;
  ps->viewHeightCurrent = static_cast<float>(SPAWN_VIEWHEIGHT);
  ps->viewHeightLerpTime = 0;
  ps->dofNearBlur = SPAWN_DOF_NEAR_BLUR;
  ps->dofFarBlur = SPAWN_DOF_FAR_BLUR;
  ps->spreadOverride = 0;
  ps->spreadOverrideState = 0;
  ps->throwBackGrenadeTimeLeft = 0;
  ps->throwBackGrenadeOwner = ENTITYNUM_NONE_GAME;

  G_SetOrigin(ent, origin);
  Vec3Copy(origin, ps->origin);
  ps->pm_flags |= PMF_RESPAWNED;
  ps->gravity = static_cast<int>(g_gravity->current.value);
  // Roll is forced to zero; only pitch and yaw come from the spawn place.
  const float view[3] = {angles[PITCH], angles[YAW], 0.0f};
  SetClientViewAngle(ent, view);

  // The setting is in seconds, level.time in milliseconds: 30 puts the limit 30000 ahead.
  client->idleDropTime = level.time + g_inactivity->current.integer * 1000;
  client->buttons = client->session.cmd.buttons;

  // Raised for the two calls below and lowered right after; an early return between them would
  // leave it set for the rest of the level's code.
  level.inClientSpawn = 1;
  client->lastRespawnTime = level.time;
  client->session.cmd.serverTime = level.time;
  // With level.time at 5000, the command is stamped 5000 and the player state 4900, which gives
  // the think its 100 milliseconds to simulate.
  ps->commandTime = level.time - SPAWN_FIRST_MOVE_MSEC;
  ClientEndFrame(ent);
  ClientThink_real(ent, &client->session.cmd);
  level.inClientSpawn = 0;
  // Copied after the think, so the entity state carries the position and flags the first move
  // produced.
  BG_PlayerStateToEntityState(ps, &ent->s, 1, PMOVE_HANDLER_SERVER);

  // Must precede ClearAllSpectators: the wipe left 0 here, which would match client 0's own number
  // and make that client follow itself.
  client->lastFollowedClient = -1;
  ClearAllSpectators(ent);
  PHandler_Event(PLUGINS_ONCLIENTSPAWN, ent);
  if (client->session.sessionState == SESS_STATE_PLAYING) SV_GameSetUndercoverState(clientNum, 0);
}
