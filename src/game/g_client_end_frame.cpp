// A client's end of frame: the animation record and client state brought up to date, the body
// flags and movement type, the damage kick, the compass's out-of-view player, the entity state
// others see; and the spectators, who fly free or are shown a watched player's archived state.
#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "core/ar_math.h"
#include "core/arshared.h"
#include "core/common.h"
#include "game/g_local.h"
#include "script/scr_conststrings.h"
#include "gameworld/gameworld.h"
#include "models/dobj.h"
#include "script/scr_stringlist.h"
#include "server/server.h"
#include "server/sv_snapshot.h"

namespace {

constexpr int SVF_BODY = 0x2;  // the server sends the entity as a player body
constexpr int EF_PINGED = 0x400000;
constexpr int EF_COMMANDS_STALLED = 0x80;
constexpr int EF_COMPASS_PINGED = 0x800000;
constexpr int EF_VEHICLE_RIDER = 0x100000;
constexpr int EF_INTERMISSION_CLEARED = 0x40 | 0x200000;
constexpr int COMMANDS_STALLED_MSEC = 1000;
constexpr int CS_AXIS_SCORE = 4;
constexpr int CS_ALLIES_SCORE = 5;
constexpr int CLIENT_INFO_ATTACHMENTS = 6;
constexpr int CLIENT_INFO_NAME_CHARS = 64;
constexpr int KILLCAM_STEP_MSEC = 50;
constexpr int SPECTATOR_SPEED = 400;
constexpr int MASK_SPECTATOR = 0x800811;
constexpr int BUTTON_LEAVE_FOLLOW = 0x4;
constexpr int BUTTON_FOLLOW_PREVIOUS = 0x800;
constexpr int SPECTATE_BLOCK_ALL_TEAMS = 0x1 | 0x2 | 0x4;  // bit 1 << team for teams 0, 1 and 2
constexpr int DAMAGE_COUNT_HOLD_MSEC = 500;
constexpr int DAMAGE_KICK_BACKDATE_MSEC = 20;
constexpr int MAX_DAMAGE_COUNT = 127;
constexpr int MAX_AIM_SPREAD = 255;
constexpr int DAMAGE_DIR_NONE = 255;
// With the 2 added before packing, these limits give -1020 to 1026, which divided by 4 and raised
// by 255 is 0 to 511: exactly the nine bits G_PackCompassPlayerInfo gives an axis. Widening either
// limit would make the field wrap.
constexpr int COMPASS_RANGE_MAX = 1024;
constexpr int COMPASS_RANGE_MIN = -1022;
constexpr int COMPASS_SLOTS = 64;
static_assert(COMPASS_SLOTS <= GAME_MAX_CLIENTS && COMPASS_SLOTS == 64, "client slots, a bit of a word each");

int G_ClientNum(const gentity_s *ent) { return static_cast<int>(ent - g_entities); }

// Copies a name into the animation record when it differs; 1 when it did.
int G_CopyClientInfoName(char *to, const char *from) {
  if (!strcmp(to, from)) return 0;
  Ar_strncpyz(to, from, CLIENT_INFO_NAME_CHARS);
  return 1;
}

// Model name 0 gives an empty string, so the result can go straight to strcmp and the copy.
const char *G_ModelNameText(int modelIndex) {
  const unsigned int name = G_ModelName(modelIndex);
  return name ? SL_ConvertToString(name) : "";
}

// The animation record's models and tags and the client state's indexes, from the entity.
int G_UpdateClientInfo(gentity_s *ent) {
  gclient_s *client = ent->client;
  clientInfo_s *ci = &level_bgs.clientinfo[G_ClientNum(ent)];
  clientState_s *cs = &client->session.netClientState;
  // The result reports changed names only: the indexes and vehicle fields written below don't
  // count. UpdatePlayerDObj uses it to decide whether the old model instance has to be freed
  // first.
  int changed = G_CopyClientInfoName(ci->model, G_ModelNameText(ent->model));
  cs->modelindex = ent->model;
  for (int i = 0; i < CLIENT_INFO_ATTACHMENTS; ++i) {
    // An empty attachment slot clears its tag as well as its model, so no tag from an earlier
    // attachment stays in the record. The |= runs the copy on each line even when a change has
    // already been found.
    if (!ent->attachedModels[i]) {
      changed |= G_CopyClientInfoName(ci->attachedModels[i], "");
      changed |= G_CopyClientInfoName(ci->attachedTags[i], "");
      cs->attachModelIndex[i] = 0;
      cs->attachTagIndex[i] = 0;
      continue;
    }
    cs->attachModelIndex[i] = ent->attachedModels[i];
    changed |= G_CopyClientInfoName(ci->attachedModels[i], G_ModelNameText(ent->attachedModels[i]));
    const char *tag = ent->attachedTags[i] ? SL_ConvertToString(ent->attachedTags[i]) : "";
    cs->attachTagIndex[i] = G_TagIndex(tag);
    changed |= G_CopyClientInfoName(ci->attachedTags[i], tag);
  }
  if (client->ps.pm_flags & PMF_VEHICLE_ATTACHED) {
    if (ent->r.ownerNum.isDefined()) {
      cs->attachedVehEntNum = ent->r.ownerNum.entnum();
      cs->attachedVehSlotIndex = G_VehPlayerRideSlot(ent->r.ownerNum.ent(), G_ClientNum(ent));
      return changed;
    }
    // An attached player without an owner is only warned about, and falls through to the same "no
    // vehicle" values as a player on foot.
    Com_PrintWarning(16, "G_UpdateClientInfo(): Veh attached, but no ownerNum\n");
  }
  cs->attachedVehEntNum = ENTITYNUM_NONE_GAME;
  cs->attachedVehSlotIndex = 0;
  return changed;
}

void G_IntermissionEndFrame(gentity_s *ent) {
  playerState_s *ps = &ent->client->ps;
  // The score screen takes the player out of play: not sent to others, not damageable, no contents
  // to collide with. G_PlayerEndFrame sets the flags, the damageable mark and the contents again
  // on each frame the client plays.
  ent->r.svFlags = static_cast<byte>((ent->r.svFlags & ~SVF_BODY) | SVF_NOCLIENT);
  ent->damageable = 0;
  ent->r.contents = 0;
  ps->otherFlags &= ~(OTHERFLAG_LIVE_STATE | OTHERFLAG_MAY_SWITCH | OTHERFLAG_MAY_FREEFLY);
  ps->pm_type = PM_INTERMISSION;
  ps->eFlags &= ~EF_INTERMISSION_CLEARED;
  ps->viewmodelIndex = 0;
  ent->s.eType = ET_INVISIBLE;
  SV_SetConfigstring(CS_AXIS_SCORE, va("%i", level.teamScore[TEAM_AXIS]));
  SV_SetConfigstring(CS_ALLIES_SCORE, va("%i", level.teamScore[TEAM_ALLIES]));
}

// Runs the turret's think for the player using it. The view must be the player's own, the locked
// entity number must be in range before it indexes g_entities, and the turret must name this
// player as owner; otherwise the game is dropped with an error.
void ClientEndFrame_TurretThink_Stub(gentity_s *ent) {
  const playerState_s *ps = &ent->client->ps;
  if (ps->clientNum != G_ClientNum(ent) || ps->viewlocked_entNum == ENTITYNUM_NONE_GAME || ps->viewlocked_entNum < 0 ||
      ps->viewlocked_entNum >= MAX_GENTITIES_GAME)
    Com_Error(ERR_DROP, "g_client_mp: a player on a turret without its own view or turret");
  gentity_s *turret = &g_entities[ps->viewlocked_entNum];
  if (!turret->r.ownerNum.isDefined() || turret->r.ownerNum.ent() != ent)
    Com_Error(ERR_DROP, "g_client_mp: a player on a turret it does not own");
  turret_think_client(turret);
}

// The part of the end of frame of a player who plays or is dead and shows its own view.
void G_PlayerEndFrame(gentity_s *ent) {
  gclient_s *client = ent->client;
  playerState_s *ps = &client->ps;
  ent->r.svFlags = static_cast<byte>((ent->r.svFlags | SVF_BODY) & ~SVF_NOCLIENT);
  ent->damageable = 1;
  ps->otherFlags = (ps->otherFlags | OTHERFLAG_LIVE_STATE) & ~(OTHERFLAG_MAY_SWITCH | OTHERFLAG_MAY_FREEFLY);
  ps->viewmodelIndex = client->session.viewModel;
  G_SetClientContents(ent);
  if (client->pingTime <= level.time) ps->eFlags &= ~EF_PINGED;
  if (client->noclip) {
    ps->pm_type = PM_NOCLIP;
  } else if (client->ufo) {
    ps->pm_type = PM_UFO;
  } else if (client->session.sessionState == SESS_STATE_DEAD) {
    ps->pm_type = ent->tagLink ? PM_DEAD_LINKED : PM_DEAD;
    ent->r.svFlags = static_cast<byte>((ent->r.svFlags | SVF_NOCLIENT) & ~SVF_BODY);
    ent->damageable = 0;
  } else if (client->lastStand) {
    ps->pm_type = PM_LASTSTAND;
  } else {
    ps->pm_type = ent->tagLink ? PM_NORMAL_LINKED : PM_NORMAL;
  }
  client->liveAimSpreadScale = ps->aimSpreadScale / 255.0f;
  Player_UpdateCursorHints(ent);
  P_DamageFeedback(ent);
  ps->playerStats[0] = ent->health;
  ent->s.loopSound = 0;
  const int team = client->session.netClientState.team;
  ps->radarEnabled = (team >= 0 && team < 3 && level.teamRadar[team]) || client->hasRadar ? 1 : 0;
  G_UpdateEntityStateFromPlayerState(ps, ent);
  // After the conversion, which rewrites the entity's flags from the player state's: set before
  // it, the mark of stalled commands would never reach the snapshot.
  if (level.time - client->lastCommandTime > COMMANDS_STALLED_MSEC) {
    ent->s.lerp.eFlags |= EF_COMMANDS_STALLED;
  } else {
    ent->s.lerp.eFlags &= ~EF_COMMANDS_STALLED;
  }
  if (ent->health > 0) StuckInClient(ent);

  float viewOrigin[3];
  G_GetPlayerViewOriginAgain(ps, viewOrigin);
  ps->iCompassPlayerInfo = G_GetNonPVSPlayerInfo(ent, viewOrigin, client->lastCompassPlayer);
  if (ps->iCompassPlayerInfo) {
    client->lastCompassPlayer = ps->iCompassPlayerInfo & (COMPASS_SLOTS - 1);
    if (g_entities[client->lastCompassPlayer].s.lerp.eFlags & EF_PINGED) {
      ps->eFlags |= EF_COMPASS_PINGED;
    } else {
      ps->eFlags &= ~EF_COMPASS_PINGED;
    }
  } else {
    client->lastCompassPlayer = ENTITYNUM_NONE_GAME;
  }
}

// The player's animated model instance, made again when its models changed.
void UpdatePlayerDObj(gentity_s *ent, int infoChanged) {
  const int clientNum = G_ClientNum(ent);
  // Freed before the update, so that an instance built from the old model names is not kept. When
  // no name changed, the existing one is left for BG_UpdatePlayerDObj to work with.
  if (infoChanged) G_SafeDObjFree(ent);
  BG_UpdatePlayerDObj(-1, Com_GetServerDObj(clientNum), &ent->s, &level_bgs.clientinfo[clientNum],
                      ent->attachIgnoreCollision);
}

// Must follow G_PlayerEndFrame: the movement direction and lean are read from the entity state
// which that call has just filled from the player state. The animation then runs on the updated
// record and model instance.
void G_PlayerBodyEndFrame(gentity_s *ent, int infoChanged) {
  gclient_s *client = ent->client;
  const playerState_s *ps = &client->ps;
  const int clientNum = G_ClientNum(ent);
  // Replaces the general client handler that ClientEndFrame sets at its start, so an entity that
  // isn't ET_PLAYER keeps the general one.
  ent->handler = ent->health <= 0 ? ENTITY_HANDLER_PLAYER_DEAD : ENTITY_HANDLER_PLAYER;
  clientInfo_s *ci = &level_bgs.clientinfo[clientNum];
  ci->movementDir = static_cast<float>(ent->s.lerp.u.player.movementDir);
  ci->leanf = ent->s.lerp.u.player.leanf;
  Vec3Copy(ps->viewangles, ci->viewAngles);
  UpdatePlayerDObj(ent, infoChanged);
  BG_PlayerAnimation(-1, &ent->s, ci);
  if ((ps->otherFlags & OTHERFLAG_LIVE_STATE) && (ps->eFlags & (EF_TURRET_STAND | EF_TURRET_PRONE)))
    ClientEndFrame_TurretThink_Stub(ent);
  if (g_debugLocDamage->current.enabled && SV_DObjExists(ent)) {
    SV_XModelDebugBoxes(ent);
    CL_AddDebugStarWithText(ent->r.worldOrigin, colorYellow, colorYellow,
                            va("[%i] %.3f, %.3f, %.3f\n", clientNum, ci->viewAngles[0], ci->viewAngles[1],
                               ci->viewAngles[2]),
                            0.25f, 1);
  }
}

// The archived state of the watched client at `back` ms, or false.
bool G_ArchivedState(int clientNum, int back, playerState_s *ps, clientState_s *cs) {
  // The archive call takes the time by pointer, so it gets a local copy and the caller's value
  // stays as it was. The follow number and flags it also returns are dropped.
  int archiveTime = back;
  int followNum;
  int otherFlags;
  return SV_GetArchivedClientInfo(clientNum, &archiveTime, ps, cs, nullptr, &followNum, &otherFlags);
}

}  // namespace

// Brings the animation record up to date before the model instance is built from it, for callers
// who need the instance outside the end of frame.
void G_BuildPlayerDObj(gentity_s *ent) { UpdatePlayerDObj(ent, G_UpdateClientInfo(ent)); }

void ClientEndFrame(gentity_s *ent) {
  gclient_s *client = ent->client;
  playerState_s *ps = &client->ps;
  ent->handler = ENTITY_HANDLER_CLIENT;
  ps->deltaTime = 0;
  ps->moveSpeedScaleMultiplier = client->session.moveSpeedScaleMultiplier;
  if (client->controlsFrozen) {
    ps->pm_flags |= PMF_FROZEN;
  } else {
    ps->pm_flags &= ~PMF_FROZEN;
  }
  const int infoChanged = G_UpdateClientInfo(ent);
  // A client that isn't fully connected gets its animation record and client state updated, but
  // nothing of the per-state work below.
  if (client->session.connected != CON_CONNECTED) return;
  switch (client->session.sessionState) {
    case SESS_STATE_INTERMISSION:
      G_IntermissionEndFrame(ent);
      break;
    case SESS_STATE_SPECTATOR:
      SpectatorClientEndFrame(ent);
      break;
    default:
      // The player state still carries another client's number, as it does after
      // SpectatorClientEndFrame has copied a watched player's state over it. Such a state can't be
      // played on, so the client is spawned anew at the same place, keeping only the yaw of the
      // view. Origin and angles are copied to locals first because they come from the very state
      // being replaced.
      if (ps->clientNum != G_ClientNum(ent)) {
        const float angles[3] = {0.0f, ps->viewangles[YAW], 0.0f};
        const float origin[3] = {ps->origin[0], ps->origin[1], ps->origin[2]};
        ClientSpawn(ent, origin, angles);
        return;
      }
      G_PlayerEndFrame(ent);
      if (ent->s.eType == ET_PLAYER) G_PlayerBodyEndFrame(ent, infoChanged);
      break;
  }
  // SpectatorThink adds presses to newButtons with |=, so they gather over all the commands of a
  // frame until they are cleared here.
  client->newButtons = 0;
}

// Turns the damage gathered in frameDamage into one view kick, a wider aim spread and a direction
// for the client, then clears it so that each hit counts once. Player states from PM_DEAD up get
// no feedback.
void P_DamageFeedback(gentity_s *ent) {
  gclient_s *client = ent->client;
  playerState_s *ps = &client->ps;
  if (ps->pm_type >= PM_DEAD) return;
  // The kick time is set back by 20 ms when stored, so a count lasts 480 ms, not 500: damage at
  // 10000 stores 9980, and the count is cleared on the first frame after 10480 unless new damage
  // comes.
  if (level.time - client->damageKickTime > DAMAGE_COUNT_HOLD_MSEC) ps->damageCount = 0;
  if (client->frameDamage <= 0 || client->session.maxHealth <= 0) return;
  // Damage as a percentage of full health, cut to a whole number: 25 damage with a maximum of 200
  // gives 2500 / 200 = 12. The product is taken in 64 bits so that huge damage can't overflow, and
  // the result is held to 127.
  int count = static_cast<int>(static_cast<int64_t>(client->frameDamage) * 100 / client->session.maxHealth);
  if (count > MAX_DAMAGE_COUNT) count = MAX_DAMAGE_COUNT;
  const float spread = ps->aimSpreadScale + static_cast<float>(count);
  ps->aimSpreadScale = spread > MAX_AIM_SPREAD ? static_cast<float>(MAX_AIM_SPREAD) : spread;
  float kick = static_cast<float>(count) * bg_viewKickScale->current.value;
  if (kick < bg_viewKickMin->current.value) {
    kick = bg_viewKickMin->current.value;
  } else if (kick > bg_viewKickMax->current.value) {
    kick = bg_viewKickMax->current.value;
  }
  if (client->frameDamageNoDir) {
    // Damage without a direction only pitches the view, by the full kick. Both direction fields at
    // 255 mark the case, and the flag is cleared so that it doesn't carry over to the next hit.
    client->damageKickRoll = 0.0f;
    client->damageKickPitch = -kick;
    ps->damagePitch = DAMAGE_DIR_NONE;
    ps->damageYaw = DAMAGE_DIR_NONE;
    client->frameDamageNoDir = 0;
  } else {
    float forward[3];
    float right[3];
    AngleVectors(ps->viewangles, forward, right, nullptr);
    // The kick is split by how far the damage direction lies along the view: straight along the
    // forward axis it is all pitch, straight along the right axis all roll.
    client->damageKickRoll = -kick * Vec3Dot(client->frameDamageDir, right);
    client->damageKickPitch = kick * Vec3Dot(client->frameDamageDir, forward);
    float angles[3];
    vectoangles(client->frameDamageDir, angles);
    // A full turn is packed into 256 steps, so 90 degrees becomes 64. The mask wraps 360 degrees,
    // which would be 256, back to 0.
    ps->damagePitch = static_cast<int>(angles[PITCH] / 360.0f * 256.0f) & 0xff;
    ps->damageYaw = static_cast<int>(angles[YAW] / 360.0f * 256.0f) & 0xff;
  }
  // Counted up on each kick, so two hits of equal strength and direction still leave a different
  // player state.
  ++ps->damageEvent;
  client->damageKickTime = level.time - DAMAGE_KICK_BACKDATE_MSEC;
  ps->damageCount = count;
  client->frameDamage = 0;
}

// ---- Spectators ----

int G_ClientCanSpectateTeam(const gclient_s *client, int team) {
  // spectateBlocked holds one bit per team, with a set bit meaning blocked. The range test keeps
  // the shift valid and refuses negative teams.
  return team >= 0 && team < 31 && !(client->session.spectateBlocked & (1 << team));
}

int G_ClientCanSpectateTeamOrLocalPlayer(const gclient_s *client, const clientState_s *cs) {
  return G_ClientCanSpectateTeam(client, cs->team);
}

void SpectatorThink(gentity_s *ent, UserCmd *cmd) {
  gclient_s *client = ent->client;
  playerState_s *ps = &client->ps;
  client->previousButtons = client->buttons;
  client->buttons = client->session.cmd.buttons;
  client->newButtons |= client->buttons & ~client->previousButtons;
  const bool freeFlight = !(client->session.spectateBlocked & SPECTATE_BLOCK_FREEFLY);
  // The comparison catches any change of this button, so both pressing and releasing it leave the
  // followed player. A forced target or blocked free flight prevents that. Attack and the
  // previous-player button below act on the press alone.
  if (client->session.forcedSpectatorTarget < 0 && freeFlight && client->spectatorClient >= 0 &&
      ((client->buttons ^ client->previousButtons) & BUTTON_LEAVE_FOLLOW))
    StopFollowing(ent);
  const int pressed = client->buttons & ~client->previousButtons;
  if (pressed & BUTTON_ATTACK) {
    Cmd_FollowCycle_f(ent, 1);
  } else if (pressed & BUTTON_FOLLOW_PREVIOUS) {
    Cmd_FollowCycle_f(ent, -1);
  }
  // While following, the player state is a copy of the watched player's and is written again at
  // the end of frame, so moving it here would be pointless.
  if (ps->otherFlags & OTHERFLAG_FOLLOWING) return;
  ps->pm_type = PM_SPECTATOR;
  // With free flight blocked the movement code still runs, but at speed 0.
  ps->speed = freeFlight ? SPECTATOR_SPEED : 0;
  pmove_t pm;
  memset(&pm, 0, sizeof(pm));
  pm.ps = ps;
  pm.cmd = *cmd;
  pm.traceMask = MASK_SPECTATOR;
  pm.handlerIndex = PMOVE_HANDLER_SERVER;
  Pmove(&pm);
  Vec3Copy(ps->origin, ent->r.worldOrigin);
  // Only the entity's origin follows the flight; the entity itself is kept out of the world's
  // links.
  SV_UnlinkEntity(ent);
}

void SpectatorClientEndFrame(gentity_s *ent) {
  gclient_s *client = ent->client;
  sessionRecord_s *session = &client->session;
  playerState_s *ps = &client->ps;
  ent->r.svFlags = static_cast<byte>((ent->r.svFlags & ~SVF_BODY) | SVF_NOCLIENT);
  ent->damageable = 0;
  ent->r.contents = 0;
  ps->otherFlags &= ~OTHERFLAG_LIVE_STATE;
  ent->s.eType = ET_INVISIBLE;
  ps->viewmodelIndex = 0;
  client->shotViewAngles[0] = 0.0f;
  client->shotViewAngles[1] = 0.0f;

  // The frame ends in one of two ways: an archived state is found and becomes this client's player
  // state, or none is found and the client stops following. A forced target is tried first, then
  // the player the spectator chose.
  const bool freeFlight = !(session->spectateBlocked & SPECTATE_BLOCK_FREEFLY);
  playerState_s watched;
  clientState_s cs;
  bool found = false;
  if (session->forcedSpectatorTarget >= 0) {
    client->spectatorClient = session->forcedSpectatorTarget;
    for (;;) {
      // Each failed try moves the archive time 50 ms nearer to the present, and the clamp makes
      // sure that 0 itself is tried before giving up. From 120 the tries are 120, 70, 20 and 0.
      // The time reached stays in the session.
      if (session->archiveTime < 0) session->archiveTime = 0;
      if (G_ArchivedState(client->spectatorClient, session->archiveTime - session->psOffsetTime, &watched, &cs)) {
        session->killCamEntity = watched.killCamEntity == -1 ? ENTITYNUM_NONE_GAME : watched.killCamEntity;
        if (G_ClientCanSpectateTeam(client, cs.team)) {
          found = true;
          break;
        }
      }
      if (!session->archiveTime) {
        // Even the newest state couldn't be shown, so the forced target is given up. With
        // spectatorClient at -1, the code below may pick another player or stop following.
        session->forcedSpectatorTarget = -1;
        session->killCamEntity = -1;
        client->spectatorClient = -1;
        break;
      }
      session->archiveTime -= KILLCAM_STEP_MSEC;
    }
  }
  if (!found) {
    // A spectator who watches nobody and may not fly has nothing to see, so the next player is
    // looked for at once.
    if (client->spectatorClient < 0 && !freeFlight) Cmd_FollowCycle_f(ent, 1);
    // The order matters: the number is tested before it is used, and cs holds a team only once the
    // archive call has succeeded.
    found = client->spectatorClient >= 0 &&
            G_ArchivedState(client->spectatorClient, session->archiveTime + session->psOffsetTime, &watched, &cs) &&
            G_ClientCanSpectateTeam(client, cs.team);
    if (!found) {
      StopFollowingOnDeath(ent);
      ps->otherFlags &= ~OTHERFLAG_MAY_FREEFLY;
      // Switching is refused only when teams 0, 1 and 2 are all blocked; one open team is enough
      // to allow it.
      if ((session->spectateBlocked & SPECTATE_BLOCK_ALL_TEAMS) == SPECTATE_BLOCK_ALL_TEAMS) {
        ps->otherFlags &= ~OTHERFLAG_MAY_SWITCH;
      } else {
        ps->otherFlags |= OTHERFLAG_MAY_SWITCH;
      }
      return;
    }
  }
  // Saved before the whole state is overwritten: the vehicle rider flag has to stay this client's
  // own, not the watched player's.
  const int ownVehicleBit = ps->eFlags & EF_VEHICLE_RIDER;
  *ps = watched;
  SV_PlayerStateTailWritten(ps);
  ps->eFlags = (ps->eFlags & ~EF_VEHICLE_RIDER) | ownVehicleBit;
  HudElem_UpdateClient(client, G_ClientNum(ent), 2);
  // The copied state may carry the live mark, but this client isn't playing. Clearing it also
  // makes GetFollowPlayerState refuse a spectator as a source. The following mark is what stops
  // SpectatorThink from moving the view.
  ps->otherFlags = (ps->otherFlags & ~OTHERFLAG_LIVE_STATE) | OTHERFLAG_FOLLOWING;
  if (session->forcedSpectatorTarget >= 0) {
    ps->otherFlags &= ~(OTHERFLAG_MAY_SWITCH | OTHERFLAG_MAY_FREEFLY);
  } else {
    ps->otherFlags |= OTHERFLAG_MAY_SWITCH;
    if (freeFlight) {
      ps->otherFlags |= OTHERFLAG_MAY_FREEFLY;
    } else {
      ps->otherFlags &= ~OTHERFLAG_MAY_FREEFLY;
    }
  }
}

// Gives a copy of a live player's state for others to watch. A bad number, or a client without the
// live mark, gives 0 and a zeroed state, so the caller never reads leftovers.
int GetFollowPlayerState(int clientNum, playerState_s *ps) {
  if (clientNum < 0 || clientNum >= GAME_MAX_CLIENTS || !(g_clients[clientNum].ps.otherFlags & OTHERFLAG_LIVE_STATE)) {
    memset(ps, 0, sizeof(*ps));
    return 0;
  }
  memcpy(ps, &g_clients[clientNum].ps, sizeof(*ps));
  // The player's current HUD elements are removed from the copy only. The list ends at the first
  // element of type 0, so clearing stops there.
  for (hudElemState_s &elem : ps->hudElems.current) {
    if (!elem.type) break;
    memset(&elem, 0, sizeof(elem));
  }
  return 1;
}

// ---- The entity state others see ----

void G_UpdateEntityStateFromPlayerState(playerState_s *ps, gentity_s *ent) {
  if (g_smoothClients->current.enabled) {
    G_PlayerStateToEntityStateExtrapolate(ps, ent, ps->commandTime, 1);
  } else {
    BG_PlayerStateToEntityState(ps, &ent->s, 1, PMOVE_HANDLER_SERVER);
  }
}

void G_PlayerStateToEntityStateExtrapolate(playerState_s *ps, gentity_s *ent, int time, int snap) {
  constexpr int TR_LINEAR_STOP = 3;
  trajectory_t *pos = &ent->s.lerp.pos;
  // The conversion comes first because the lines after it replace parts of the position trajectory
  // it may have written.
  BG_PlayerStateToEntityState(ps, &ent->s, snap, PMOVE_HANDLER_SERVER);
  Vec3Copy(ps->velocity, pos->trDelta);
  pos->trTime = time;
  // One server frame in milliseconds: 20 frames a second give 50. A rate of 0 or less counts as 1,
  // which avoids a division by zero.
  pos->trDuration = 1000 / (g_framesPerSecond > 0 ? g_framesPerSecond : 1);
  pos->trType = TR_LINEAR_STOP;
}

void G_GetPlayerViewOrigin(const playerState_s *ps, float *origin) {
  if (ps->eFlags & (EF_TURRET_STAND | EF_TURRET_PRONE)) {
    // The number is checked before it indexes g_entities, and origin is filled by the tag lookup
    // itself. On a turret the view comes from the turret's tag, not from the player's own
    // position.
    if (ps->viewlocked_entNum < 0 || ps->viewlocked_entNum >= MAX_GENTITIES_GAME ||
        !G_DObjGetWorldTagPos(&g_entities[ps->viewlocked_entNum], scr_const.tag_player, origin))
      Com_Error(ERR_DROP, "\x15G_GetPlayerViewOrigin: Couldn't find [tag_player] on turret\n");
    return;
  }
  BG_GetPlayerViewOrigin(ps, origin, level.time);
}

namespace {

// Everything a player's view origin is computed from off a turret: the state's fields, the bob
// settings and the time, compared as bits.
struct ViewOriginInputs {
  uint32_t origin[3];
  uint32_t velocity[3];
  uint32_t viewangles[3];
  uint32_t viewHeightCurrent;
  uint32_t leanf;
  int bobCycle;
  int pmFlags;
  int jumpTime;
  int viewHeightTarget;
  int time;
  uint32_t bobMax;
  uint32_t bobAmplitude[4][2];  // standing, ducked, prone, sprinting
};

inline uint32_t FloatBits(float f) { return std::bit_cast<uint32_t>(f); }

const cvar_record_t *BobAmplitudeCvar(int i) {
  const cvar_record_t *amplitudes[4] = {bg_bobAmplitudeStanding, bg_bobAmplitudeDucked, bg_bobAmplitudeProne,
                                        bg_bobAmplitudeSprinting};
  return amplitudes[i];
}

void G_ReadViewOriginInputs(const playerState_s *ps, ViewOriginInputs *in) {
  for (int i = 0; i < 3; ++i) {
    in->origin[i] = FloatBits(ps->origin[i]);
    in->velocity[i] = FloatBits(ps->velocity[i]);
    in->viewangles[i] = FloatBits(ps->viewangles[i]);
  }
  in->viewHeightCurrent = FloatBits(ps->viewHeightCurrent);
  in->leanf = FloatBits(ps->leanf);
  in->bobCycle = ps->bobCycle;
  in->pmFlags = ps->pm_flags;
  in->jumpTime = ps->jumpTime;
  in->viewHeightTarget = ps->viewHeightTarget;
  in->time = level.time;
  in->bobMax = FloatBits(bg_bobMax->current.value);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 2; ++j) in->bobAmplitude[i][j] = FloatBits(BobAmplitudeCvar(i)->current.vector[j]);
  }
}

// Whether the state and settings now have the inputs' bits; the fields that differ between
// players and frames first, so that another player's state is told apart at once.
bool G_SameViewOriginInputs(const ViewOriginInputs &in, const playerState_s *ps) {
  for (int i = 0; i < 3; ++i) {
    if (in.origin[i] != FloatBits(ps->origin[i]) || in.velocity[i] != FloatBits(ps->velocity[i]) ||
        in.viewangles[i] != FloatBits(ps->viewangles[i]))
      return false;
  }
  if (in.time != level.time || in.bobCycle != ps->bobCycle || in.pmFlags != ps->pm_flags ||
      in.jumpTime != ps->jumpTime || in.viewHeightTarget != ps->viewHeightTarget ||
      in.viewHeightCurrent != FloatBits(ps->viewHeightCurrent) || in.leanf != FloatBits(ps->leanf) ||
      in.bobMax != FloatBits(bg_bobMax->current.value))
    return false;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 2; ++j) {
      if (in.bobAmplitude[i][j] != FloatBits(BobAmplitudeCvar(i)->current.vector[j])) return false;
    }
  }
  return true;
}

// The view origin the cursor hints last computed, for whose state, and what from.
struct KeptViewOrigin {
  const playerState_s *ps = nullptr;
  ViewOriginInputs inputs;
  float origin[3];
};
KeptViewOrigin keptViewOrigin;

bool G_OffTurret(const playerState_s *ps) { return !(ps->eFlags & (EF_TURRET_STAND | EF_TURRET_PRONE)); }

}  // namespace

void G_GetPlayerViewOriginKept(const playerState_s *ps, float *origin) {
  // The cursor hints and then the compass want a living player's view origin in his end of
  // frame, and nothing between them changes what it is computed from: the origin is kept with
  // its inputs, and the compass takes it only for the same bits of every one of them.
  G_GetPlayerViewOrigin(ps, origin);
  if (!G_OffTurret(ps)) {
    keptViewOrigin.ps = nullptr;
    return;
  }
  keptViewOrigin.ps = ps;
  G_ReadViewOriginInputs(ps, &keptViewOrigin.inputs);
  Vec3Copy(origin, keptViewOrigin.origin);
}

void G_GetPlayerViewOriginAgain(const playerState_s *ps, float *origin) {
  if (keptViewOrigin.ps == ps && G_OffTurret(ps) && G_SameViewOriginInputs(keptViewOrigin.inputs, ps)) {
    Vec3Copy(keptViewOrigin.origin, origin);
    return;
  }
  G_GetPlayerViewOrigin(ps, origin);
}

// Packs one compass mark into 32 bits: slot in bits 0 to 5, x offset in 6 to 14, y offset in 15 to
// 23, yaw in 24 to 31. Offsets are in steps of 4 units with 255 added to keep them from going
// negative: 1026 becomes 256 + 255 = 511, and -1020 becomes 0. A yaw of -10 gives -7, stored as
// 249.
int G_PackCompassPlayerInfo(int clientNum, int dx, int dy, float yaw) {
  constexpr float YAW_STEPS = 0.7111111f;  // 256 steps a turn
  // The yaw goes in the top byte: masked to 8 bits before the shift, so that a negative yaw or one
  // of a full turn never shifts into the sign bit.
  const unsigned int yawByte = static_cast<unsigned int>(static_cast<int>(YAW_STEPS * yaw)) & 0xff;
  const unsigned int word = static_cast<unsigned int>(clientNum & (COMPASS_SLOTS - 1)) |
                            (static_cast<unsigned int>(dx / 4 + 255) & 0x1ff) << 6 |
                            (static_cast<unsigned int>(dy / 4 + 255) & 0x1ff) << 15 | yawByte << 24;
  return static_cast<int>(word);
}

namespace {

// The candidates without the viewer himself, when he is one of the slots.
uint64_t G_CompassLessViewer(const gentity_s *ent, uint64_t candidates) {
  const ptrdiff_t self = ent - g_entities;
  return self >= 0 && self < COMPASS_SLOTS ? candidates & ~(1ull << self) : candidates;
}

// A slot's client record when the slot has one: in the game the entity of a slot points at the
// record of the same number, and the fast pass below reads that record without the pointer.
uint64_t G_CompassCandidatesOfAnyRecord(int team, bool showEnemies) {
  uint64_t candidates = 0;
  for (int i = 0; i < COMPASS_SLOTS; ++i) {
    const gentity_s *other = &g_entities[i];
    // The fallback record makes the reads below valid for a slot without a client. They need that
    // because the tests are joined with & and so are all evaluated; the null test still keeps such
    // a slot out.
    const gclient_s *otherClient = other->client ? other->client : &g_clients[i];
    const bool shown = (other->r.slotInUse != 0) & (other->client != nullptr) &
                       (otherClient->session.sessionState == SESS_STATE_PLAYING) &
                       (showEnemies | (otherClient->session.netClientState.team == team));
    candidates |= static_cast<uint64_t>(shown) << i;
  }
  return candidates;
}

}  // namespace

uint64_t G_CompassCandidates(const gentity_s *ent, int team, bool showEnemies) {
  // Four slots at a time in the vector lanes, without a branch of their own (teams alternate from
  // slot to slot, which no branch predictor foresees): a slot shows when it is in use, its entity
  // points at the client record of its own number, and that record's state and team differences
  // are both zero (the team's masked off when enemies show). An entity pointing at another slot's
  // record takes the general pass; the viewer's own bit is cleared at the end.
  static_assert(COMPASS_SLOTS % 4 == 0, "slots in fours");
  static_assert(sizeof(void *) == 4, "a record's address fits a lane");
  const __m128i zero = _mm_setzero_si128();
  const __m128i playing = _mm_set1_epi32(SESS_STATE_PLAYING);
  const __m128i teams = _mm_set1_epi32(team);
  const __m128i teamMask = _mm_set1_epi32(showEnemies ? 0 : -1);
  __m128i foreign = zero;
  uint32_t halves[2] = {0, 0};
  for (int i = 0; i < COMPASS_SLOTS; i += 4) {
    const gentity_s *e = &g_entities[i];
    const gclient_s *c = &g_clients[i];
    const auto address = [](const void *p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); };
    const __m128i inUse = _mm_setr_epi32(e[0].r.slotInUse, e[1].r.slotInUse, e[2].r.slotInUse, e[3].r.slotInUse);
    const __m128i client = _mm_setr_epi32(address(e[0].client), address(e[1].client), address(e[2].client),
                                          address(e[3].client));
    const __m128i own = _mm_setr_epi32(address(&c[0]), address(&c[1]), address(&c[2]), address(&c[3]));
    const __m128i isOwn = _mm_cmpeq_epi32(client, own);
    const __m128i isNull = _mm_cmpeq_epi32(client, zero);
    foreign = _mm_or_si128(foreign, _mm_andnot_si128(_mm_or_si128(isOwn, isNull), _mm_cmpeq_epi32(zero, zero)));
    const __m128i unused = _mm_cmpeq_epi32(inUse, zero);
    // Four free slots show nothing: their client records (lines of their own) are left unread.
    if (_mm_movemask_epi8(unused) == 0xFFFF) continue;
    const __m128i state = _mm_setr_epi32(c[0].session.sessionState, c[1].session.sessionState,
                                         c[2].session.sessionState, c[3].session.sessionState);
    const __m128i otherTeam =
        _mm_setr_epi32(c[0].session.netClientState.team, c[1].session.netClientState.team,
                       c[2].session.netClientState.team, c[3].session.netClientState.team);
    const __m128i differs = _mm_or_si128(_mm_xor_si128(state, playing),
                                         _mm_and_si128(_mm_xor_si128(otherTeam, teams), teamMask));
    const __m128i shown = _mm_andnot_si128(unused,
                                           _mm_and_si128(isOwn, _mm_cmpeq_epi32(differs, zero)));
    halves[i >> 5] |= static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(shown))) << (i & 31);
  }
  return G_CompassLessViewer(ent, _mm_movemask_epi8(foreign) ? G_CompassCandidatesOfAnyRecord(team, showEnemies)
                                                             : static_cast<uint64_t>(halves[1]) << 32 | halves[0]);
}

unsigned int g_compassSlotsGeneration;

namespace {

constexpr int COMPASS_SHARED_TEAMS = 4;  // free, axis, allies, spectator: the teams a script can set

// Who plays on which team, as G_CompassCandidatesOfAnyRecord reads it, for every viewer of a pass.
struct CompassSlots {
  bool open = false;      // a G_CompassFrame lives
  bool gathered = false;  // the masks below hold the slots of `generation`
  unsigned int generation = 0;
  uint64_t playing = 0;
  uint64_t ofTeam[COMPASS_SHARED_TEAMS] = {};
};
CompassSlots compassSlots;

void G_GatherCompassSlots() {
  CompassSlots &shared = compassSlots;
  shared.playing = 0;
  for (uint64_t &mask : shared.ofTeam) mask = 0;
  for (int i = 0; i < COMPASS_SLOTS; ++i) {
    const gentity_s *other = &g_entities[i];
    const gclient_s *otherClient = other->client;
    if (!other->r.slotInUse || !otherClient || otherClient->session.sessionState != SESS_STATE_PLAYING) continue;
    const uint64_t bit = 1ull << i;
    shared.playing |= bit;
    const int team = otherClient->session.netClientState.team;
    // A team outside the four is never a viewer's own here: such a viewer takes the plain pass.
    if (team >= 0 && team < COMPASS_SHARED_TEAMS) shared.ofTeam[team] |= bit;
  }
  shared.generation = g_compassSlotsGeneration;
  shared.gathered = true;
}

}  // namespace

G_CompassFrame::G_CompassFrame() {
  compassSlots.open = true;
  compassSlots.gathered = false;
}

G_CompassFrame::~G_CompassFrame() {
  compassSlots.open = false;
  compassSlots.gathered = false;
}

uint64_t G_CompassCandidatesShared(const gentity_s *ent, int team, bool showEnemies) {
  CompassSlots &shared = compassSlots;
  if (!shared.open || team < 0 || team >= COMPASS_SHARED_TEAMS) return G_CompassCandidates(ent, team, showEnemies);
  if (!shared.gathered || shared.generation != g_compassSlotsGeneration) G_GatherCompassSlots();
  return G_CompassLessViewer(ent, showEnemies ? shared.playing : shared.ofTeam[team]);
}

// Returns the first candidate that inView rejects, going round from start, or -1 when there is
// none. With candidates 2 and 10 and start 5, slot 10 is bit 5 and slot 2 is bit 61, so 10 is
// tested before 2. The visibility test runs only until one fails.
int G_CompassSearch(uint64_t candidates, int start, bool (*inView)(int slot, const void *context), const void *context) {
  // The candidates from slot `start` on, round the slots: rotated so that bit n is slot start + n.
  const int s = (start % COMPASS_SLOTS + COMPASS_SLOTS) % COMPASS_SLOTS;
  // A start of 0 is taken apart because shifting a 64-bit value by 64 is undefined.
  const uint64_t rotated = s ? (candidates >> s) | (candidates << (COMPASS_SLOTS - s)) : candidates;
  for (uint64_t bits = rotated; bits; bits &= bits - 1) {
    // The lowest set bit from the two halves: a 64-bit count is a library call on this target.
    const uint32_t low = static_cast<uint32_t>(bits);
    const int bit = low ? __builtin_ctz(low) : 32 + __builtin_ctz(static_cast<uint32_t>(bits >> 32));
    const int i = (s + bit) % COMPASS_SLOTS;
    if (!inView(i, context)) return i;
  }
  return -1;
}

namespace {

struct CompassView {
  const float *viewOrigin;
  const byte **pvs;  // the view's row once a player's clusters needed it
  float fog;
};

bool CompassInView(int slot, const void *context) {
  const CompassView *view = static_cast<const CompassView *>(context);
  return SV_SightHolds(view->viewOrigin, *view->pvs, view->fog, slot);
}

}  // namespace

int G_GetNonPVSPlayerInfo(gentity_s *ent, const float *viewOrigin, int lastShownClient) {
  const gclient_s *client = ent->client;
  const int team = client->session.netClientState.team;
  if (team == TEAM_SPECTATOR) return 0;
  const bool showEnemies = g_compassShowEnemies->current.enabled || (team >= 0 && team < 3 && level.teamRadar[team]) ||
                           client->hasRadar;
  if (team == TEAM_FREE && !showEnemies) return 0;
  const int start = lastShownClient == ENTITYNUM_NONE_GAME ? 0 : lastShownClient + 1;
  // The PVS row and the fog once for every player looked at, the row only when a player's
  // clusters are looked at.
  const byte *pvs = nullptr;
  const CompassView view = {viewOrigin, &pvs, G_GetFogOpaqueDistSqrd()};
  const int slot = G_CompassSearch(G_CompassCandidatesShared(ent, team, showEnemies), start, CompassInView, &view);
  const gentity_s *found = slot >= 0 ? &g_entities[slot] : nullptr;
  if (!found) return 0;
  float d[2];
  for (int i = 0; i < 2; ++i) d[i] = std::trunc(found->r.worldOrigin[i] - viewOrigin[i] + 0.5f);
  float scale = 1.0f;
  for (float v : d) {
    if (v > COMPASS_RANGE_MAX) scale = std::fmin(scale, COMPASS_RANGE_MAX / v);
    if (v < COMPASS_RANGE_MIN) scale = std::fmin(scale, COMPASS_RANGE_MIN / v);
  }
  int packed[2];
  for (int i = 0; i < 2; ++i) {
    const float v = d[i] * scale;
    if (v > COMPASS_RANGE_MAX) {
      packed[i] = COMPASS_RANGE_MAX + 2;
    } else if (v < COMPASS_RANGE_MIN) {
      packed[i] = COMPASS_RANGE_MIN + 2;
    } else {
      packed[i] = static_cast<int>(v) + 2;
    }
  }
  return G_PackCompassPlayerInfo(static_cast<int>(found - g_entities), packed[0], packed[1], found->r.worldAngles[YAW]);
}
