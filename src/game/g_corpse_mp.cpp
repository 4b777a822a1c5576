// Player corpses: the eight corpse records, which of them a new corpse takes, and a corpse's life
// as a body: carried by its death animation's own motion, falling under gravity when it loses the
// ground, brought to rest aligned with the floor it lands on, and freed when it ends up in a
// no-drop region. Main thread, in the game frame.
#include <cstring>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "collision/collision.h"
#include "core/ar_math.h"
#include "game/g_local.h"
#include "models/dobj.h"
#include "models/xanim.h"
#include "script/scr_conststrings.h"
#include "scrlib/scrlib.h"

namespace {

// A corpse's position trajectory stays in its family: kinds 1 (at rest) and 5 (falling), or kinds
// 11 and 10 of the second family (which also holds kind 9).
constexpr int TR_REST = 1;
constexpr int TR_FALL = 5;
constexpr int TR_SECOND_FAMILY_FIRST = 9;
constexpr int TR_SECOND_FAMILY_FALL = 10;
constexpr int TR_SECOND_FAMILY_REST = 11;
// Squared root-motion length a frame above which the death animation pushes the corpse.
constexpr float PUSH_MIN_SQUARED = 1.0f;
constexpr float GROUND_PROBE = 1.0f;         // how far below a pushed corpse the ground must be
constexpr float UNSTICK_HEIGHT = 32.0f;      // a fall that ends in solid is traced again from above
constexpr int CONTENTS_PLAYERCLIP = 0x10000;  // left out of that second trace
constexpr int CONTENTS_NODROP = static_cast<int>(0x80000000u);

bool SecondFamily(int trType) { return trType >= TR_SECOND_FAMILY_FIRST && trType <= TR_SECOND_FAMILY_REST; }

// At rest (or falling) in the corpse's family.
void SetTrajectory(trajectory_t *tr, bool secondFamily, bool falling) {
  tr->trType = falling ? (secondFamily ? TR_SECOND_FAMILY_FALL : TR_FALL)
                       : (secondFamily ? TR_SECOND_FAMILY_REST : TR_REST);
}

// The point start + (end - start) x fraction.
void Along(const float *start, const float *end, float fraction, float *out) {
  for (int i = 0; i < 3; ++i) out[i] = start[i] + (end[i] - start[i]) * fraction;
}

// The corpse's capsule from its origin to the point with its hit mask, its owner ignored; the
// fraction is 0 when the trace started in solid.
trace_t TraceCorpse(const gentity_s *ent, const float *start, const float *end, int contentmask) {
  const int pass = ent->r.ownerNum.isDefined() ? ent->r.ownerNum.entnum() : ENTITYNUM_NONE_GAME;
  trace_t trace;
  G_TraceCapsule(&trace, start, ent->r.mins, ent->r.maxs, end, pass, contentmask);
  if (trace.startsolid) trace.fraction = 0.0f;
  return trace;
}

// The corpse lies on the surface: up is its normal, forward the corpse's own forward made
// perpendicular to it.
void LieOnSurface(gentity_s *ent, const float *normal) {
  vec3_t axis[3];
  AngleVectors(ent->r.worldAngles, axis[0], nullptr, nullptr);
  Vec3Copy(normal, axis[2]);
  Vec3Cross(axis[2], axis[0], axis[1]);
  Vec3Normalize(axis[1]);
  Vec3Cross(axis[1], axis[2], axis[0]);
  Vec3Normalize(axis[0]);
  float angles[3];
  AxisToAngles(axis, angles);
  G_SetAngle(ent, angles);
}

// The end of a fall that met something: a wall or ceiling turns it away by one unit and the fall
// goes on from there; a floor (a normal with some height) is where the corpse comes to rest.
void G_CorpseHit(gentity_s *ent, playerCorpseInfo_t *corpse, trace_t trace, const float *target, bool second) {
  trajectory_t *tr = &ent->s.lerp.pos;
  if (trace.allsolid) {
    // Stuck: tried once more from above, without player clips.
    float above[3];
    Vec3Copy(ent->r.worldOrigin, above);
    above[2] += UNSTICK_HEIGHT;
    const trace_t retry = TraceCorpse(ent, above, target, ent->hitMask & ~CONTENTS_PLAYERCLIP);
    if (!retry.allsolid) {
      Along(above, target, retry.fraction, ent->r.worldOrigin);
      trace = retry;
    }
  }
  memset(tr->trDelta, 0, sizeof(tr->trDelta));
  if (!trace.allsolid && trace.normal[2] <= 0.0f) {
    Vec3Add(ent->r.worldOrigin, trace.normal, ent->r.worldOrigin);
    Vec3Copy(ent->r.worldOrigin, tr->trBase);
    tr->trTime = level.time;
    return;
  }
  corpse->inFreeFall = 0;
  SetTrajectory(tr, second, false);
  Vec3Copy(ent->r.worldOrigin, tr->trBase);
  tr->trTime = 0;
  tr->trDuration = 0;
  const int ground = Trace_GetEntityHitId(&trace);
  ent->s.groundEntityNum = ground;
  g_entities[ground].flags |= FL_GROUND_ENT;
  if (!trace.allsolid) {
    LieOnSurface(ent, trace.normal);
  } else {
    G_SetAngle(ent, ent->r.worldAngles);
  }
  SV_LinkEntity(ent);
}

}  // namespace

void PlayerCorpse_Free(gentity_s *ent) {
  for (playerCorpseInfo_t &corpse : g_scr_data.playerCorpseInfo) {
    if (corpse.corpseEntNum == ent->s.number) corpse.corpseEntNum = -1;
  }
}

int G_GetPlayerCorpseIndex(const gentity_s *ent) {
  for (int i = 0; i < MAX_PLAYER_CORPSES; ++i) {
    if (g_scr_data.playerCorpseInfo[i].corpseEntNum == ent->s.number) return i;
  }
  return 0;
}

void G_RunCorpseMove(gentity_s *ent) {
  trajectory_t *tr = &ent->s.lerp.pos;
  const bool second = SecondFamily(tr->trType);
  playerCorpseInfo_t *corpse = &g_scr_data.playerCorpseInfo[G_GetPlayerCorpseIndex(ent)];

  // This frame's root motion of the death animation: x forward, y left.
  float push[2] = {};
  if (DObj *obj = Com_GetServerDObj(ent->s.number)) {
    float rot[2], trans[3];
    XAnimCalcDelta(obj, 0, rot, trans, false);
    push[0] = trans[0];
    push[1] = trans[1];
  }
  const bool falling = corpse->inFreeFall != 0;
  const bool pushed = !falling && push[0] * push[0] + push[1] * push[1] > PUSH_MIN_SQUARED;
  if (!falling && !pushed) return;

  float target[3];
  BG_EvaluateTrajectory(tr, level.time, target);
  float motion[3] = {};
  if (pushed) {
    float forward[3], right[3];
    AngleVectors(ent->r.worldAngles, forward, right, nullptr);
    Vec3Normalize(forward);
    Vec3Normalize(right);
    for (int i = 0; i < 3; ++i) motion[i] = forward[i] * push[0] - right[i] * push[1];
    Vec3Add(target, motion, target);
  }

  const trace_t trace = TraceCorpse(ent, ent->r.worldOrigin, target, ent->hitMask);
  Along(ent->r.worldOrigin, target, trace.fraction, ent->r.worldOrigin);
  SV_LinkEntity(ent);
  G_RunThink(ent);
  if (!ent->r.slotInUse) return;

  if (trace.fraction == 1.0f) {
    if (falling || !pushed) return;
    SetTrajectory(tr, second, false);
    Vec3Copy(ent->r.worldOrigin, tr->trBase);
    tr->trTime = 0;
    tr->trDuration = 0;
    memset(tr->trDelta, 0, sizeof(tr->trDelta));
    const float below[3] = {target[0], target[1], target[2] - GROUND_PROBE};
    if (!G_TraceCapsuleComplete(ent->r.worldOrigin, ent->r.mins, ent->r.maxs, below,
                                ent->r.ownerNum.isDefined() ? ent->r.ownerNum.entnum() : ENTITYNUM_NONE_GAME,
                                ent->hitMask))
      return;
    // Pushed off the ground: the fall starts with the animation's motion as its velocity.
    corpse->inFreeFall = 1;
    SetTrajectory(tr, second, true);
    Vec3Copy(ent->r.worldOrigin, tr->trBase);
    Vec3Copy(motion, tr->trDelta);
    tr->trTime = level.time;
    return;
  }
  if (SV_PointContents(ent->r.worldOrigin, ENTITYNUM_NONE_GAME, CONTENTS_NODROP) & CONTENTS_NODROP) {
    G_FreeEntity(ent);
    return;
  }
  if (!falling) return;
  G_CorpseHit(ent, corpse, trace, target, second);
}

void G_RunCorpse(gentity_s *ent) {
  G_RunCorpseMove(ent);
  if (!ent->r.slotInUse) return;
  // The corpse plays on in its record's animation: its model and animations as a player's are.
  clientInfo_s *ci = &g_scr_data.playerCorpseInfo[G_GetPlayerCorpseIndex(ent)].ci;
  BG_UpdatePlayerDObj(-1, Com_GetServerDObj(ent->s.number), &ent->s, ci, ent->attachIgnoreCollision);
  if (Com_GetServerDObj(ent->s.number)) BG_PlayerAnimation(-1, &ent->s, ci);
  G_RunThink(ent);
}

// A corpse's time is up: it stops being a body players collide with and is no longer sent.
void BodyEnd(gentity_s *ent) {
  constexpr int EF_BODY = 0x80000;
  constexpr int CONTENTS_CORPSE = 0x4000000;
  ent->s.lerp.eFlags &= ~EF_BODY;
  ent->r.contents = CONTENTS_CORPSE;
  ent->r.svFlags = 0;
}

int G_GetFreePlayerCorpseIndex() {
  const float *from = nullptr;
  static const float origin[3] = {};
  for (int i = 0; i < level.entityCount && !from; ++i) {
    const gentity_s *ent = &g_entities[i];
    if (ent->r.slotInUse && ent->classname && ent->classname == scr_const.player) from = ent->s.lerp.pos.trBase;
  }
  // Without a player (the caller always is one) distances count from the world's origin.
  if (!from) from = origin;
  float farthest = -1.0f;
  int chosen = 0;
  for (int i = 0; i < MAX_PLAYER_CORPSES; ++i) {
    const playerCorpseInfo_t &corpse = g_scr_data.playerCorpseInfo[i];
    if (corpse.corpseEntNum < 0) return i;
    const float *at = g_entities[corpse.corpseEntNum].r.worldOrigin;
    float d = 0.0f;
    for (int k = 0; k < 3; ++k) d += (at[k] - from[k]) * (at[k] - from[k]);
    if (d > farthest) {
      farthest = d;
      chosen = i;
    }
  }
  G_FreeEntity(&g_entities[g_scr_data.playerCorpseInfo[chosen].corpseEntNum]);
  g_scr_data.playerCorpseInfo[chosen].corpseEntNum = -1;
  return chosen;
}
