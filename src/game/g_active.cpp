// A client's think, its end of frame and its movement events. Not built yet: user commands do not
// move the player and raise no event, items are not touched; the end of frame does nothing more.
// A player's touches of triggers and other touchable entities at the start of a frame are built.
#include <cstring>

#include "bg/bg_pmove.h"
#include "collision/collision.h"
#include "core/ar_math.h"
#include "game/g_local.h"
#include "script/scr_conststrings.h"
#include "script/scr_vm.h"
#include "server/server.h"

void ClientThink(int) {}
void G_SetLastServerTime(int clientNum, int commandTime) {
  if (clientNum >= 0 && clientNum < GAME_MAX_CLIENTS) g_clients[clientNum].lastServerTime = commandTime;
}

namespace {
constexpr int PM_LAST_TOUCHING = 1;  // movement types 0 and 1 touch
constexpr float TOUCH_REACH = 20.0f;
constexpr int MASK_TOUCHABLE = 0x405C0008;
constexpr int TOUCH_LIST = 1024;
}  // namespace

void G_TouchTriggers(gentity_s *ent) {
  gclient_s *client = ent->client;
  if (!client || client->ps.pm_type < 0 || client->ps.pm_type > PM_LAST_TOUCHING) return;
  float range[2][3];
  float mins[3];
  float maxs[3];
  for (int i = 0; i < 3; ++i) {
    range[0][i] = ent->r.absmin[i] - TOUCH_REACH;
    range[1][i] = ent->r.absmax[i] + TOUCH_REACH;
    mins[i] = client->ps.origin[i] + ent->r.mins[i];
    maxs[i] = client->ps.origin[i] + ent->r.maxs[i];
  }
  ExpandBoundsToWidth(mins, maxs);
  static int list[TOUCH_LIST];
  const int count = CM_AreaEntities(range[0], range[1], list, TOUCH_LIST, MASK_TOUCHABLE);
  const auto touch = [](const gentity_s *e) { return entityHandlers[e->handler].touch; };
  for (int i = 0; i < count; ++i) {
    gentity_s *hit = &g_entities[list[i]];
    if (!hit->r.slotInUse || (!touch(hit) && !touch(ent))) continue;
    if (hit->s.eType == ET_ITEM) continue;  // item pick-up comes with the items
    if (!SV_EntityContact(mins, maxs, hit)) continue;
    if (Scr_IsSystemActive()) {
      Scr_AddEntity(ent);
      Scr_Notify(hit, scr_const.touch, 1);
      Scr_AddEntity(hit);
      Scr_Notify(ent, scr_const.touch, 1);
    }
    if (touch(hit)) touch(hit)(hit, ent, 1);
  }
}
void G_RunClient(gentity_s *) {}
void ClientEndFrame(gentity_s *) {}
void G_PlayerController(const gentity_s *, int *) {}
void G_PlayerEvent(int, int) {}

// A client can be followed while its entity is in the level.
int GetFollowPlayerState(int clientNum, playerState_s *ps) {
  if (clientNum < 0 || clientNum >= GAME_MAX_CLIENTS || !g_entities[clientNum].r.slotInUse) return 0;
  std::memcpy(ps, &g_clients[clientNum].ps, sizeof(*ps));
  return 1;
}

// Until the client's view is built here: the eye stands the current view height above the origin
// (no lean, no turret).
void G_GetPlayerViewOrigin(const playerState_s *ps, float *origin) {
  origin[0] = ps->origin[0];
  origin[1] = ps->origin[1];
  origin[2] = ps->origin[2] + ps->viewHeightCurrent;
}
