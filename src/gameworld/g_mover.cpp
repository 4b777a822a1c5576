// Movers and pushing: once a frame an entity that follows its trajectories (script movers, primary
// lights, planes) is advanced to where they put it, carrying or shoving the players, items, missiles
// and physics entities in its way; a move that cannot be made is undone and tried again next frame.
#include <cstring>
#include <initializer_list>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "collision/collision.h"
#include "core/ar_math.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "server/server.h"

namespace {

constexpr int TR_STATIONARY = 0;
constexpr int TR_SINE = 4;
constexpr int TR_PHYSICS = 8;
constexpr int TR_RAGDOLL_INTERPOLATE = 11;  // the last of the types the physics owns (8 to 11)
constexpr int MOD_CRUSH = 9;
constexpr int HITLOC_NONE = 0;
// 99999: more than any entity's health, so a crushed obstacle always dies.
constexpr int CRUSH_DAMAGE = 99999;
// Who a mover looks for: players' bodies (0x2000000), 0x4000000, items (0x80) and missiles (0x100).
constexpr int MASK_PUSHABLE = 0x6000180;
// The mask of an entity that has none: solid, player clip and the bodies of others.
constexpr int MASK_TEST_DEFAULT = 0x811;
constexpr int CONTENTS_NOT_PUSHED = 0x4000000;  // with a clip mask: never in anybody's way
constexpr float NUDGE_STEP = 4.0f;              // units between the nearby points a pushed entity tries

// 1024: one record for every entity of the level, so that one mover can push them all.
constexpr int MAX_PUSHED = MAX_GENTITIES_GAME;

struct pushed_t {
  gentity_s *ent;
  float origin[3];
  float surfaceNormal[3];  // missiles only
  float deltayaw;          // the turn given to a player's view
};

pushed_t pushed[MAX_PUSHED];
pushed_t *pushed_p;

// The entities one move takes along, kept between the search and the rollback; static, as the
// pushed stack, so that a frame allocates nothing.
int moveList[MAX_GENTITIES_GAME];

bool G_IsPushedType(const gentity_s *ent) {
  return ent->s.eType == ET_PLAYER || ent->s.eType == ET_ITEM || ent->s.eType == ET_MISSILE || ent->itemPhysics;
}

// The rotation that carries a point around the mover's origin by amove: the rows are the
// components of forward, left and up.
void G_MoverRotation(const float *amove, float rows[3][3]) {
  float forward[3], right[3], up[3];
  AngleVectors(amove, forward, right, up);
  for (int i = 0; i < 3; ++i) {
    rows[i][0] = forward[i];
    rows[i][1] = -right[i];
    rows[i][2] = up[i];
  }
}

void G_RotatePoint(const float rows[3][3], const float *in, float *out) {
  for (int i = 0; i < 3; ++i) out[i] = Vec3Dot(rows[i], in);
}

// Puts the pushed entity at p: its origin and trajectory base, a player's view turned by the yaw
// of amove, a missile's surface normal turned with the mover (and its angles too when turnAngles).
void G_PushEntityTo(gentity_s *check, const gentity_s *mover, const float *p, const float *amove,
                    const float rows[3][3], bool turnAngles) {
  if (check->s.groundEntityNum != mover->s.number) check->s.groundEntityNum = ENTITYNUM_NONE_GAME;
  Vec3Copy(p, check->r.worldOrigin);
  Vec3Copy(p, check->s.lerp.pos.trBase);
  if (check->client) {
    check->client->ps.delta_angles[YAW] += amove[YAW];
    Vec3Copy(p, check->client->ps.origin);
  }
  if (check->s.eType == ET_MISSILE) {
    if (turnAngles) {
      Vec3Add(check->r.worldAngles, amove, check->r.worldAngles);
      Vec3Add(check->s.lerp.apos.trBase, amove, check->s.lerp.apos.trBase);
    }
    float normal[3];
    G_RotatePoint(rows, check->u.missile.surfaceNormal, normal);
    Vec3Copy(normal, check->u.missile.surfaceNormal);
  }
  ++pushed_p;
}

// Every entity the move pushed back where it was, a player's view turned back.
void G_UndoPushes() {
  for (pushed_t *p = pushed_p - 1; p >= pushed; --p) {
    gentity_s *ent = p->ent;
    Vec3Copy(p->origin, ent->r.worldOrigin);
    Vec3Copy(p->origin, ent->s.lerp.pos.trBase);
    if (ent->client) {
      Vec3Copy(p->origin, ent->client->ps.origin);
      ent->client->ps.delta_angles[YAW] -= p->deltayaw;
    }
    if (ent->s.eType == ET_MISSILE) Vec3Copy(p->surfaceNormal, ent->u.missile.surfaceNormal);
    SV_LinkEntity(ent);
  }
}

// Links again the taken entities that are not linked yet: those pushed are linked already, where
// they went.
void G_LinkTaken(int count) {
  for (int i = 0; i < count; ++i) {
    gentity_s *ent = &g_entities[moveList[i]];
    if (ent->r.slotInUse && !ent->r.isLinked) SV_LinkEntity(ent);  // a crushed entity may be gone
  }
}

// The box the mover sweeps this frame (its box before and after the move) and its box after it.
void G_MoverSweptBox(const gentity_s *mover, const float *move, const float *amove, float *searchMins,
                     float *searchMaxs, float *newMins, float *newMaxs) {
  float mins[3], maxs[3];
  Vec3Copy(mover->r.mins, mins);
  Vec3Copy(mover->r.maxs, maxs);
  float modelMins[3], modelMaxs[3];
  if (mover->s.eType == ET_SCRIPTMOVER && mover->model && G_GetModelBounds(mover->model, modelMins, modelMaxs)) {
    for (int i = 0; i < 3; ++i) {
      if (modelMins[i] < mins[i]) mins[i] = modelMins[i];
      if (modelMaxs[i] > maxs[i]) maxs[i] = modelMaxs[i];
    }
  }
  const float *origin = mover->r.worldOrigin;
  const float *angles = mover->r.worldAngles;
  const bool turned = angles[0] || angles[1] || angles[2] || amove[0] || amove[1] || amove[2];
  const float radius = turned ? RadiusFromBounds(mins, maxs) : 0.0f;
  for (int i = 0; i < 3; ++i) {
    // 1: a unit of margin, so that entities touching an unturned mover are found.
    searchMins[i] = turned ? origin[i] - radius : origin[i] + mins[i] - 1.0f;
    searchMaxs[i] = turned ? origin[i] + radius : origin[i] + maxs[i] + 1.0f;
    newMins[i] = searchMins[i] + move[i];
    newMaxs[i] = searchMaxs[i] + move[i];
    if (move[i] > 0.0f) {
      searchMaxs[i] += move[i];
    } else {
      searchMins[i] += move[i];
    }
  }
}

// Whether no taken entity could be in the way of another's tests: the move turns nothing, no
// missile is taken (its tests pass by its owner, not by itself), and the box each may be tested in
// (its own swept by the move and widened by the nearby points it may try) meets no other's box.
bool G_TakenApart(int taken, const float *move, const float *amove) {
  if (amove[0] || amove[1] || amove[2]) return false;
  for (int i = 0; i < taken; ++i) {
    if (g_entities[moveList[i]].s.eType == ET_MISSILE) return false;
  }
  for (int i = 0; i < taken; ++i) {
    const gentity_s *a = &g_entities[moveList[i]];
    const float reach = a->r.maxs[0] > 0.0f ? 0.5f * a->r.maxs[0] : 0.0f;
    for (int j = 0; j < taken; ++j) {
      const gentity_s *b = &g_entities[moveList[j]];
      if (j == i) continue;
      bool meet = true;
      for (int k = 0; k < 3 && meet; ++k) {
        const float low = a->r.absmin[k] + (move[k] < 0.0f ? move[k] : 0.0f) - reach;
        const float high = a->r.absmax[k] + (move[k] > 0.0f ? move[k] : 0.0f) + reach;
        meet = low <= b->r.absmax[k] && b->r.absmin[k] <= high;
      }
      if (meet) return false;
    }
  }
  return true;
}

// Moves the mover by move and amove with everything it takes along; false with the obstacle when
// something could not be moved out of the way (the pushes made are then still on the stack).
bool G_MoverPush(gentity_s *mover, const float *move, const float *amove, gentity_s **obstacle) {
  float searchMins[3], searchMaxs[3], newMins[3], newMaxs[3];
  G_MoverSweptBox(mover, move, amove, searchMins, searchMaxs, newMins, newMaxs);
  // The mover stays linked while the area is searched: its own type is never taken, and a link in
  // place is far cheaper than a new one.
  const int listed = CM_AreaEntities(searchMins, searchMaxs, moveList, MAX_GENTITIES_GAME, MASK_PUSHABLE);
  Vec3Add(mover->r.worldOrigin, move, mover->r.worldOrigin);
  Vec3Add(mover->r.worldAngles, amove, mover->r.worldAngles);
  SV_LinkEntity(mover);

  int taken = 0;
  for (int i = 0; i < listed; ++i) {
    gentity_s *check = &g_entities[moveList[i]];
    if (!G_IsPushedType(check)) continue;
    if (check->s.groundEntityNum != mover->s.number) {
      bool overlaps = true;
      for (int k = 0; k < 3; ++k) {
        if (!(check->r.absmin[k] < newMaxs[k] && newMins[k] < check->r.absmax[k])) overlaps = false;
      }
      if (!overlaps || G_TestEntityPosition(check, check->r.worldOrigin) != mover) continue;
    }
    moveList[taken++] = moveList[i];
  }
  if (!taken) return true;

  // Unlinked, the taken entities cannot be in each other's way until each is pushed and linked
  // again where it went; when none could be anyway, they stay linked, and each relinks in place.
  if (!G_TakenApart(taken, move, amove)) {
    for (int i = 0; i < taken; ++i) SV_UnlinkEntity(&g_entities[moveList[i]]);
  }
  const bool oscillates = mover->s.lerp.pos.trType == TR_SINE || mover->s.lerp.apos.trType == TR_SINE;
  for (int i = 0; i < taken; ++i) {
    gentity_s *check = &g_entities[moveList[i]];
    pushed_p->ent = check;
    Vec3Copy(check->r.worldOrigin, pushed_p->origin);
    pushed_p->deltayaw = amove[YAW];
    if (check->s.eType == ET_MISSILE) Vec3Copy(check->u.missile.surfaceNormal, pushed_p->surfaceNormal);
    if (G_TryPushingEntity(check, mover, move, amove) || check->s.eType == ET_ITEM || check->s.eType == ET_MISSILE) {
      SV_LinkEntity(check);
      continue;
    }
    if (oscillates) {
      G_Damage(check, mover, mover, nullptr, nullptr, CRUSH_DAMAGE, 0, MOD_CRUSH, -1, HITLOC_NONE, 0, 0, 0);
      continue;
    }
    G_LinkTaken(taken);
    *obstacle = check;
    return false;
  }
  G_LinkTaken(taken);
  return true;
}

}  // namespace

gentity_s *G_TestEntityPosition(gentity_s *ent, const float *origin) {
  int mask = MASK_TEST_DEFAULT;
  if (ent->hitMask) {
    if (ent->r.contents & CONTENTS_NOT_PUSHED) return nullptr;
    mask = ent->hitMask;
  }
  int ignore = ent->s.number;
  if (ent->s.eType == ET_MISSILE) ignore = ent->r.ownerNum.isDefined() ? ent->r.ownerNum.entnum() : ENTITYNUM_NONE_GAME;
  trace_t trace;
  G_TraceCapsule(&trace, origin, ent->r.mins, ent->r.maxs, origin, ignore, mask);
  if (!trace.allsolid && !trace.startsolid) return nullptr;
  const int hit = Trace_GetEntityHitId(&trace);
  // A start in solid that names nobody is the world's geometry.
  return &g_entities[hit == ENTITYNUM_NONE_GAME ? ENTITYNUM_WORLD_GAME : hit];
}

int G_TryPushingEntity(gentity_s *check, gentity_s *mover, const float *move, const float *amove) {
  float rows[3][3];
  G_MoverRotation(amove, rows);
  float org[3], d[3], turned[3];
  Vec3Add(check->r.worldOrigin, move, org);
  Vec3Sub(org, mover->r.worldOrigin, d);
  G_RotatePoint(rows, d, turned);
  for (int i = 0; i < 3; ++i) org[i] += turned[i] - d[i];
  if (!G_TestEntityPosition(check, org)) {
    G_PushEntityTo(check, mover, org, amove, rows, true);
    return 1;
  }
  // Nearby points, nearest heights first, for an entity wide enough to be nudged around the spot.
  const float half = 0.5f * check->r.maxs[0];
  if (half > NUDGE_STEP) {
    for (float a = 0.0f; a < half; a += NUDGE_STEP) {
      for (float z : {-a, a}) {
        if (a == 0.0f && z != 0.0f) continue;  // height 0 is tried once
        for (float b = NUDGE_STEP; b < half; b += NUDGE_STEP) {
          for (float x : {-b, b}) {
            for (float e = NUDGE_STEP; e < half; e += NUDGE_STEP) {
              for (float y : {-e, e}) {
                const float point[3] = {org[0] + x, org[1] + y, org[2] + z};
                if (G_TestEntityPosition(check, point)) continue;
                G_PushEntityTo(check, mover, point, amove, rows, false);
                return 1;
              }
            }
          }
        }
      }
    }
  }
  // Nowhere to go: where it stands may still be free, the mover having passed it by.
  if (!G_TestEntityPosition(check, check->r.worldOrigin)) {
    check->s.groundEntityNum = ENTITYNUM_NONE_GAME;
    return 1;
  }
  return 0;
}

void G_MoverTeam(gentity_s *mover) {
  trajectory_t *pos = &mover->s.lerp.pos;
  trajectory_t *apos = &mover->s.lerp.apos;
  if (pos->trType >= TR_PHYSICS && pos->trType <= TR_RAGDOLL_INTERPOLATE) return;  // the physics moves it
  pushed_p = pushed;
  float origin[3], angles[3], move[3], amove[3];
  BG_EvaluateTrajectory(pos, level.time, origin);
  BG_EvaluateTrajectory(apos, level.time, angles);
  Vec3Sub(origin, mover->r.worldOrigin, move);
  Vec3Sub(angles, mover->r.worldAngles, amove);
  float wasOrigin[3], wasAngles[3];
  Vec3Copy(mover->r.worldOrigin, wasOrigin);
  Vec3Copy(mover->r.worldAngles, wasAngles);
  gentity_s *obstacle = nullptr;
  if (G_MoverPush(mover, move, amove, &obstacle)) {
    const int generation = mover->generation;
    void (*reached)(gentity_s *) = entityHandlers[mover->handler].reached;
    if (!reached) return;
    if (pos->trType != TR_STATIONARY && level.time >= pos->trTime + pos->trDuration) reached(mover);
    // The handler runs scripts, which may have freed the mover.
    if (!mover->r.slotInUse || mover->generation != generation) return;
    if (apos->trType != TR_STATIONARY && level.time >= apos->trTime + apos->trDuration) reached(mover);
    return;
  }
  G_UndoPushes();
  // The whole timetable falls one frame behind, and the mover stays where it was. (Evaluating the
  // delayed trajectories would put it there too, but for a step that jumps, such as a phase shorter
  // than a millisecond, which stays where it is whatever the time: into the obstacle.)
  const int frame = level.time - level.lastFrameTime;
  pos->trTime += frame;
  apos->trTime += frame;
  Vec3Copy(wasOrigin, mover->r.worldOrigin);
  Vec3Copy(wasAngles, mover->r.worldAngles);
  SV_LinkEntity(mover);
  void (*blocked)(gentity_s *, gentity_s *) = entityHandlers[mover->handler].obstructed;
  if (blocked) blocked(mover, obstacle);
}

int G_MoverSettle(gentity_s *mover) {
  float origin[3], angles[3], move[3], amove[3];
  BG_EvaluateTrajectory(&mover->s.lerp.pos, level.time, origin);
  BG_EvaluateTrajectory(&mover->s.lerp.apos, level.time, angles);
  Vec3Sub(origin, mover->r.worldOrigin, move);
  Vec3Sub(angles, mover->r.worldAngles, amove);
  if (!move[0] && !move[1] && !move[2] && !amove[0] && !amove[1] && !amove[2]) {
    SV_LinkEntity(mover);
    return 1;
  }
  pushed_p = pushed;
  gentity_s *obstacle = nullptr;
  if (G_MoverPush(mover, move, amove, &obstacle)) return 1;
  G_UndoPushes();
  Vec3Sub(mover->r.worldOrigin, move, mover->r.worldOrigin);
  Vec3Sub(mover->r.worldAngles, amove, mover->r.worldAngles);
  SV_LinkEntity(mover);
  return 0;
}

namespace {

// A stationary trajectory that the mover has not reached yet: its last step was blocked. Angles
// compare as linking leaves them (snapped to whole degrees when that close).
bool G_MoverSettling(const gentity_s *ent) {
  const float *pos = ent->s.lerp.pos.trBase;
  float apos[3];
  Vec3Copy(ent->s.lerp.apos.trBase, apos);
  SnapAngles(apos);
  const float *origin = ent->r.worldOrigin;
  const float *angles = ent->r.worldAngles;
  return pos[0] != origin[0] || pos[1] != origin[1] || pos[2] != origin[2] || apos[0] != angles[0] ||
         apos[1] != angles[1] || apos[2] != angles[2];
}

}  // namespace

void G_RunMover(gentity_s *ent) {
  const int generation = ent->generation;
  if (ent->tagLink) {
    G_GeneralLink(ent);
  } else if (ent->s.lerp.pos.trType != TR_STATIONARY || ent->s.lerp.apos.trType != TR_STATIONARY ||
             G_MoverSettling(ent)) {
    G_MoverTeam(ent);
  }
  if (ent->r.slotInUse && ent->generation == generation) G_RunThink(ent);
}
