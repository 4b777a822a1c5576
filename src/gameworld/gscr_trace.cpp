// The script's world traces and spatial queries: bullet, sight and physics traces, the telefrag
// test, entity contact and the share of an entity that damage or sight from a point reaches.
// None of them changes the world.
#include "bg/bg.h"
#include "collision/collision.h"
#include "core/ar_math.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_conststrings.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "server/server.h"

namespace {

constexpr int MASK_BULLET = 0x806831;
constexpr int MASK_SIGHT = 0x801803;
// Added to a trace's mask when the script wants characters to count, and used alone to gather
// candidates for the telefrag test.
constexpr int CONTENTS_BODY = 0x2000000;
constexpr int MASK_PHYSICS = 0x820011;
constexpr int MASK_DAMAGE_CONE = 0x802011;
constexpr int MASK_SIGHT_CONE = 0x801;
// The surface type is a five-bit number that starts at bit 20 of the surface flags: 0x700000
// shifted and masked gives 7.
constexpr int SURF_TYPE_SHIFT = 20;
constexpr int SURF_TYPE_BITS = 0x1f;
constexpr int PM_LAST_TELEFRAGGABLE = 6;  // movement types above this one cannot be telefragged
constexpr int TELEFRAG_LIST = 1024;

// The player's box is 30 units wide and 70 high, with its origin at the middle of the bottom face,
// so positions given by scripts are where the feet stand.
const float PLAYER_MINS[3] = {-15.0f, -15.0f, 0.0f};
const float PLAYER_MAXS[3] = {15.0f, 15.0f, 70.0f};
const float POINT_BOX[3] = {0.0f, 0.0f, 0.0f};

// The number of the entity argument 3 names, 1023 for any other value.
int IgnoredEntityArgument() {
  // The count and both type tests come before the entity is fetched, so a script may leave the
  // argument out or pass undefined and simply ignore nobody.
  if (Scr_GetNumParam() > 3 && Scr_GetType(3) == VAR_POINTER && Scr_GetPointerType(3) == VAR_ENTITY)
    return Scr_GetEntity(3)->s.number;
  return ENTITYNUM_NONE_GAME;
}

// The arguments of the traces that may hit characters: start, end, whether characters count (the
// mask), and the entity to ignore.
struct CharacterTraceArgs {
  float start[3];
  float end[3];
  int mask;
  int ignore;
};

CharacterTraceArgs ReadCharacterTraceArgs(int plainMask) {
  CharacterTraceArgs args;
  Scr_GetVector(0, args.start);
  Scr_GetVector(1, args.end);
  // A nonzero argument 2 adds the body bit to the caller's mask: 0x806831 becomes 0x2806831.
  args.mask = Scr_GetInt(2) ? plainMask | CONTENTS_BODY : plainMask;
  args.ignore = IgnoredEntityArgument();
  return args;
}

// Turns a trace fraction into a point and pushes it: from height 100 to height 0, a fraction of
// 0.25 gives 75.
void AddTraceEnd(const float *start, const float *end, float fraction) {
  float position[3];
  Vec3Lerp(start, end, fraction, position);
  Scr_AddVector(position);
}

// Sweeps the given box from argument 0 to argument 1 with no entity ignored, and pushes the point
// reached. An unblocked sweep has fraction 1 and so returns the end point.
void PhysicsTrace(const float *mins, const float *maxs) {
  float start[3];
  float end[3];
  Scr_GetVector(0, start);
  Scr_GetVector(1, end);
  trace_t trace;
  G_TraceCapsule(&trace, start, mins, maxs, end, ENTITYNUM_NONE_GAME, MASK_PHYSICS);
  AddTraceEnd(start, end, trace.fraction);
}

// True for entities whose real shape is not their box: brush models, cylinders and disks.
bool HasRoundOrBrushShape(const gentity_s *ent) {
  return ent->r.isBrushModel || (ent->r.svFlags & (SVF_CYLINDER | SVF_DISK));
}

}  // namespace

gentity_s *Scr_GetMethodEntity(scr_entref_t entref) {
  // Class 0 is the class of entities, and only for it is entnum an index into g_entities.
  if (entref.classnum != 0) {
    Scr_ObjectError("not an entity");
    return nullptr;
  }
  return &g_entities[entref.entnum];
}

void GScr_BulletTrace() {
  const CharacterTraceArgs args = ReadCharacterTraceArgs(MASK_BULLET);
  const float *start = args.start;
  const float *end = args.end;
  trace_t trace;
  G_LocationalTrace(&trace, start, end, args.ignore, args.mask, nullptr);
  // The result is built as pairs: a value is pushed, then the call with the key moves it into the
  // array. Each value must therefore come directly before its own key.
  Scr_MakeArray();
  Scr_AddFloat(trace.fraction);
  Scr_AddArrayStringIndexed(scr_const.fraction);
  AddTraceEnd(start, end, trace.fraction);
  Scr_AddArrayStringIndexed(scr_const.position);
  const int hit = Trace_GetEntityHitId(&trace);
  // The world and the "nothing" number are not given out as entities, so the script gets undefined
  // for both.
  if (hit == ENTITYNUM_WORLD_GAME || hit == ENTITYNUM_NONE_GAME) {
    Scr_AddUndefined();
  } else {
    Scr_AddEntity(&g_entities[hit]);
  }
  Scr_AddArrayStringIndexed(scr_const.entity);
  const bool blocked = trace.fraction < 1.0f;
  if (blocked) {
    Scr_AddVector(trace.normal);
  } else {
    // With nothing hit there is no surface normal, so the normalised direction of the trace takes
    // its place: a trace straight down gives (0, 0, -1).
    float dir[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
    Vec3Normalize(dir);
    Scr_AddVector(dir);
  }
  Scr_AddArrayStringIndexed(scr_const.normal);
  if (blocked) {
    Scr_AddString(Com_SurfaceTypeToName((trace.surfaceFlags >> SURF_TYPE_SHIFT) & SURF_TYPE_BITS));
  } else {
    Scr_AddConstString(scr_const.none);
  }
  Scr_AddArrayStringIndexed(scr_const.surfacetype);
}

void GScr_BulletTracePassed() {
  const CharacterTraceArgs args = ReadCharacterTraceArgs(MASK_BULLET);
  Scr_AddInt(G_LocationalTracePassed(args.start, args.end, args.ignore, ENTITYNUM_NONE_GAME, args.mask, nullptr));
}

void GScr_SightTracePassed() {
  const CharacterTraceArgs args = ReadCharacterTraceArgs(MASK_SIGHT);
  // A result of 0 means nothing was in the way, which the script receives as 1.
  int hitNum = 0;
  G_SightTrace(&hitNum, args.start, args.end, args.ignore, args.mask);
  Scr_AddInt(hitNum == 0);
}

void GScr_PhysicsTrace() { PhysicsTrace(POINT_BOX, POINT_BOX); }

void GScr_PlayerPhysicsTrace() { PhysicsTrace(PLAYER_MINS, PLAYER_MAXS); }

void GScr_PositionWouldTelefrag() {
  float position[3];
  Scr_GetVector(0, position);
  float mins[3];
  float maxs[3];
  for (int i = 0; i < 3; ++i) {
    mins[i] = position[i] + PLAYER_MINS[i];
    maxs[i] = position[i] + PLAYER_MAXS[i];
  }
  // Static, so that 4096 bytes stay off the stack. Each call overwrites it, and only the first
  // count entries belong to the current call.
  static int list[TELEFRAG_LIST];
  const int count = CM_AreaEntities(mins, maxs, list, TELEFRAG_LIST, CONTENTS_BODY);
  for (int i = 0; i < count; ++i) {
    const gentity_s *ent = &g_entities[list[i]];
    // A body without a client does not count, nor does a player in a later movement type. The
    // first match settles the answer.
    if (ent->client && ent->client->ps.pm_type <= PM_LAST_TELEFRAGGABLE) {
      Scr_AddInt(1);
      return;
    }
  }
  Scr_AddInt(0);
}

void GScr_IsTouching(scr_entref_t entref) {
  gentity_s *self = Scr_GetMethodEntity(entref);
  gentity_s *other = Scr_GetEntity(0);
  const gentity_s *boxOf = self;
  const gentity_s *shape = other;
  // The contact test takes one plain box and one entity with its true shape. By default the box is
  // self's; when self is the shaped one the roles swap, and with two shaped entities neither can
  // serve as the box.
  if (HasRoundOrBrushShape(self)) {
    if (HasRoundOrBrushShape(other)) {
      Scr_Error("istouching cannot be called on 2 brush/cylinder entities");
      return;
    }
    boxOf = other;
    shape = self;
  }
  float mins[3];
  float maxs[3];
  for (int i = 0; i < 3; ++i) {
    // The box is the local bounds moved to the world origin, without regard to the entity's
    // angles.
    mins[i] = boxOf->r.worldOrigin[i] + boxOf->r.mins[i];
    maxs[i] = boxOf->r.worldOrigin[i] + boxOf->r.maxs[i];
  }
  ExpandBoundsToWidth(mins, maxs);
  Scr_AddInt(SV_EntityContact(mins, maxs, shape) ? 1 : 0);
}

namespace {

// Both cone builtins run through here and differ only in the mask. The optional argument 1 is an
// entity handed on to CanDamage, null when left out, and the share that comes back is pushed as a
// float.
void ConeTrace(scr_entref_t entref, int contentmask) {
  gentity_s *self = Scr_GetMethodEntity(entref);
  float point[3];
  Scr_GetVector(0, point);
  gentity_s *passed = Scr_GetNumParam() > 1 ? Scr_GetEntity(1) : nullptr;
  Scr_AddFloat(CanDamage(self, passed, point, 1.0f, nullptr, contentmask));
}

}  // namespace

void GScr_DamageConeTrace(scr_entref_t entref) { ConeTrace(entref, MASK_DAMAGE_CONE); }
void GScr_SightConeTrace(scr_entref_t entref) { ConeTrace(entref, MASK_SIGHT_CONE); }
