// Moving a player at once to another place and view.
#include "bg/bg_pmove.h"
#include "collision/collision.h"
#include "core/ar_math.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"

void TeleportPlayer(gentity_s *player, const float *origin, const float *angles) {
  const bool linked = player->r.isLinked != 0;
  SV_UnlinkEntity(player);
  playerState_s *ps = &player->client->ps;
  Vec3Copy(origin, ps->origin);
  ps->origin[2] += 1.0f;
  ps->eFlags ^= EF_TELEPORT_BIT;
  SetClientViewAngle(player, angles);
  // The body stands upright wherever the view points, unless a link carries it.
  if (!player->tagLink) player->r.worldAngles[0] = 0.0f;
  BG_PlayerStateToEntityState(ps, &player->s, 1, PMOVE_HANDLER_SERVER);
  Vec3Copy(ps->origin, player->r.worldOrigin);
  if (linked) SV_LinkEntity(player);
}
