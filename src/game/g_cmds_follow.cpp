// Spectators following players: cycling to the next or previous player the server core has a
// state of, following a chosen client, and leaving a watched player's view for free flight. The
// rest of the client commands lives in g_cmds.cpp.
#include "bg/bg_pmove.h"
#include "collision/collision.h"
#include "core/ar_math.h"
#include "core/common.h"
#include "game/g_local.h"
#include "server/sv_snapshot.h"

// Selection and release meet in the spectator's own gclient_s: spectatorClient holds the watched
// client number, or -1 for none. Both follow commands refuse with 0 unless the session is in the
// spectator state and forcedSpectatorTarget is negative; on success they store the number and
// return 1. StopFollowing clears those fields and turns a following player state back into the
// entity's own, and StopFollowingOnDeath wraps it to remember who was watched.
int Cmd_FollowCycle_f(gentity_s *ent, int dir) {
  if (dir != 1 && dir != -1) Com_Error(ERR_DROP, "Cmd_FollowCycle_f: bad dir %i", dir);
  gclient_s *client = ent->client;
  if (client->session.sessionState != SESS_STATE_SPECTATOR) return 0;
  client->lastFollowedClient = -1;
  if (client->session.forcedSpectatorTarget >= 0 || level.maxclients <= 0) return 0;
  const int start = client->spectatorClient >= 0 ? client->spectatorClient : 0;
  // The start is tested last: with 4 clients, start 3 and dir 1, the order is 0, 1, 2, 3. A lone
  // watchable target is therefore selected again and still returns 1.
  int clientNum = start;
  do {
    clientNum += dir;
    if (clientNum >= level.maxclients) clientNum = 0;
    if (clientNum < 0) clientNum = level.maxclients - 1;
    // Reloaded for each candidate because the call below receives its address.
    int archiveTime = client->session.archiveTime;
    clientState_s cs;
    int followNum;
    int otherFlags;
    if (SV_GetArchivedClientInfo(clientNum, &archiveTime, nullptr, &cs, nullptr, &followNum, &otherFlags) &&
        G_ClientCanSpectateTeamOrLocalPlayer(client, &cs)) {
      client->spectatorClient = clientNum;
      client->session.sessionState = SESS_STATE_SPECTATOR;
      G_CompassSlotsChanged();
      return 1;
    }
  } while (clientNum != start);
  return 0;
}

int Cmd_FollowClient_f(gentity_s *ent, int clientNum) {
  gclient_s *client = ent->client;
  if (client->session.sessionState != SESS_STATE_SPECTATOR) return 0;
  if (clientNum < 0 || clientNum >= level.maxclients) {
    Com_Printf(GAME_PRINT_CHANNEL, "Cmd_FollowClient_f: Bad clientnum %i\n", clientNum);
    return 0;
  }
  if (client->session.forcedSpectatorTarget >= 0) return 0;
  // The range check above must come first, since the number indexes level.clients.
  const gclient_s *target = &level.clients[clientNum];
  if (target->session.connected != CON_CONNECTED) return 0;
  const int team = target->session.netClientState.team;
  if (team == TEAM_SPECTATOR || !G_ClientCanSpectateTeam(client, team)) return 0;
  client->spectatorClient = clientNum;
  return 1;
}

void StopFollowing(gentity_s *ent) {
  constexpr float VIEW_BACK = 40.0f;
  constexpr float VIEW_UP = 10.0f;
  constexpr float VIEW_PITCH_RAISE = 15.0f;
  constexpr float EYE_BOX = 8.0f;
  constexpr int MASK_VIEW_BACK = 0x810011;
  gclient_s *client = ent->client;
  client->session.forcedSpectatorTarget = -1;
  client->session.killCamEntity = -1;
  client->spectatorClient = -1;
  playerState_s *ps = &client->ps;
  // The resets above apply to every caller; the view is rebuilt only for a state still marked as
  // following.
  if (!(ps->otherFlags & OTHERFLAG_FOLLOWING)) return;
  float eye[3];
  G_GetPlayerViewOrigin(ps, eye);
  float angles[3] = {ps->viewangles[0] + VIEW_PITCH_RAISE, ps->viewangles[1], ps->viewangles[2]};
  float forward[3];
  float up[3];
  AngleVectors(angles, forward, nullptr, up);
  float end[3];
  // Adding pitch tilts the view down. From a level view, the 15 degrees put the end point about 36
  // units behind the eye and 20 above it.
  for (int i = 0; i < 3; ++i) end[i] = eye[i] - VIEW_BACK * forward[i] + VIEW_UP * up[i];
  const float mins[3] = {-EYE_BOX, -EYE_BOX, -EYE_BOX};
  const float maxs[3] = {EYE_BOX, EYE_BOX, EYE_BOX};
  trace_t trace;
  G_TraceCapsule(&trace, eye, mins, maxs, end, ENTITYNUM_NONE_GAME, MASK_VIEW_BACK);
  // The box stops where the sweep hits, keeping the new origin on the near side of a wall; from
  // here eye holds that origin.
  Vec3Lerp(eye, end, trace.fraction, eye);
  ps->clientNum = ent->s.number;
  ps->eFlags &= ~(EF_TURRET_STAND | EF_TURRET_PRONE);
  ps->viewlocked = 0;
  ps->viewlocked_entNum = ENTITYNUM_NONE_GAME;
  ps->pm_flags &= ~(PMF_SIGHT_AIMING | PMF_SHELLSHOCKED);
  ps->weapFlags &= ~WEAPFLAG_NIGHTVISION;
  ps->otherFlags &= ~OTHERFLAG_FOLLOWING;
  ps->fWeaponPosFrac = 0.0f;
  G_SetOrigin(ent, eye);
  Vec3Copy(eye, ps->origin);
  SetClientViewAngle(ent, angles);
  if (!ent->tagLink) ent->r.worldAngles[0] = 0.0f;
  ps->shellshockIndex = 0;
  ps->shellshockTime = 0;
  ps->shellshockDuration = 0;
}

void StopFollowingOnDeath(gentity_s *ent) {
  gclient_s *client = ent->client;
  // Read before StopFollowing resets it to -1; when nobody was watched, lastFollowedClient keeps
  // its earlier value.
  const int watched = client->spectatorClient;
  if (watched >= 0) client->lastFollowedClient = watched;
  StopFollowing(ent);
}
