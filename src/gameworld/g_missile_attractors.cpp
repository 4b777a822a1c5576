// Missile attractors and repulsors: the 32 points scripts place that bend the path of wobbling
// projectiles, their script functions, their reset at level start and their release with the
// entity they follow. Main thread.
#include <cmath>
#include <cstring>

#include "bg/bg_pmove.h"
#include "core/ar_math.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "gameworld/g_missile_local.h"
#include "script/scr_vm.h"

// One fixed table is shared by all the functions here, and a slot's index is the handle a script
// gets at creation and passes back to delete it. A new slot is built in a local copy and stored
// only after its arguments pass their checks, so the loops over the table never meet a half-filled
// one. Zeroed bytes mean a free slot. Missile_AttractorPull adds up the slots in use into one
// steering vector.
missileAttractor_t attrGlob[MAX_MISSILE_ATTRACTORS];
static_assert(sizeof(missileAttractor_t) == 28, "an attractor slot is 28 bytes");

namespace {

constexpr float kHalfPi = 1.57079632679f;

const float *AttractorPosition(const missileAttractor_t &slot) {
  // Read at each call, so the point moves with its entity; a fixed point holds ENTITYNUM_NONE_GAME
  // and falls through to its own origin.
  if (slot.entityNum >= 0 && slot.entityNum < ENTITYNUM_WORLD_GAME) return g_entities[slot.entityNum].r.worldOrigin;
  return slot.origin;
}

// The four create functions: argument 0 is the entity to follow or the fixed point.
void CreateAttractor(bool attractor, bool followsEntity) {
  int index = 0;
  while (index < MAX_MISSILE_ATTRACTORS && attrGlob[index].inUse) ++index;
  if (index == MAX_MISSILE_ATTRACTORS) {
    Scr_Errorf("Ran out of attractor/repulsors.  Max allowed: %i", MAX_MISSILE_ATTRACTORS);
    return;
  }
  missileAttractor_t slot{};
  slot.isAttractor = attractor ? 1 : 0;
  gentity_s *ent = nullptr;
  if (followsEntity) {
    ent = Scr_GetEntity(0);
    if (!ent) return;
    slot.entityNum = ent->s.number;
  } else {
    slot.entityNum = ENTITYNUM_NONE_GAME;
    Scr_GetVector(0, slot.origin);
    if (!Finite3(slot.origin)) {
      Scr_ParamError(0, "origin must be a finite vector");
      return;
    }
  }
  slot.strength = Scr_GetFloat(1);
  if (!std::isfinite(slot.strength)) {
    Scr_ParamError(1, "strength must be a finite number");
    return;
  }
  slot.maxDist = Scr_GetFloat(2);
  // The negated test also rejects NaN, and zero must not pass because the pull divides by maxDist.
  if (!(slot.maxDist > 0.0f)) {
    Scr_ParamError(2, "maxDist must be greater than zero");
    return;
  }
  if (!std::isfinite(slot.maxDist)) {
    Scr_ParamError(2, "maxDist must be a finite number");
    return;
  }
  // Marked only after the last check, so a rejected call leaves the entity unflagged.
  if (ent) ent->flags |= FL_MISSILE_ATTRACTOR;
  slot.inUse = 1;
  attrGlob[index] = slot;
  Scr_AddInt(index);
}

}  // namespace

void Missile_InitAttractors() { memset(attrGlob, 0, sizeof(attrGlob)); }

void Missile_FreeAttractorRefs(gentity_s *ent) {
  for (missileAttractor_t &slot : attrGlob) {
    // Several slots may follow one entity, so the search goes on after a match.
    if (slot.inUse && slot.entityNum == ent->s.number) memset(&slot, 0, sizeof(slot));
  }
}

void GScr_MissileCreateAttractorEnt() { CreateAttractor(true, true); }
void GScr_MissileCreateAttractorOrigin() { CreateAttractor(true, false); }
void GScr_MissileCreateRepulsorEnt() { CreateAttractor(false, true); }
void GScr_MissileCreateRepulsorOrigin() { CreateAttractor(false, false); }

void GScr_MissileDeleteAttractor() {
  const int index = Scr_GetInt(0);
  if (index < 0 || index >= MAX_MISSILE_ATTRACTORS) {
    Scr_ParamError(0, "Invalid attractor or repulsor");
    return;
  }
  memset(&attrGlob[index], 0, sizeof(attrGlob[index]));
}

bool Missile_AttractorPull(const float *base, const float *velocity, float speed, float *sum) {
  sum[0] = sum[1] = sum[2] = 0.0f;
  float v[3];
  Vec3Copy(velocity, v);
  if (!(Vec3Normalize(v) >= 0.00001f)) return false;
  for (const missileAttractor_t &slot : attrGlob) {
    if (!slot.inUse) continue;
    float to[3];
    Vec3Sub(AttractorPosition(slot), base, to);
    const float along = Vec3Dot(to, v);
    if (!(along > 0.0f)) continue;  // behind the missile
    float u[3];
    // What is left is the sideways offset from the flight line: v (1,0,0) and to (300,0,40) give
    // along 300, u (0,0,40) and p 40.
    for (int i = 0; i < 3; ++i) u[i] = to[i] - along * v[i];
    float p = Vec3Normalize(u);
    if (p < 0.00001f) {
      if (slot.isAttractor) continue;
      u[0] = u[1] = 0.0f;
      u[2] = -1.0f;
    }
    // A repulsor above the flight line would press the missile down. With u pointing down and p at
    // 0, f becomes -w, so a positive strength lifts it instead.
    if (!slot.isAttractor && u[2] > 0.0f) {
      u[0] = u[1] = 0.0f;
      u[2] = -1.0f;
      p = 0.0f;
    }
    const float d = VectorLength(to);
    if (d > slot.maxDist) continue;
    const float w = (1.0f - d / slot.maxDist) * slot.strength;
    const float a = std::atan(std::fabs(p) / along) / kHalfPi;
    // An attractor pulls harder the further off line it is, a repulsor pushes hardest dead ahead.
    // With w 50 and p equal to along, a is 0.5, giving 25 or -25; at speed 1 the cap holds the
    // attractor to 20.
    const float f = slot.isAttractor ? std::fmin(w * a, speed * p / along * 20.0f) : w * (a - 1.0f);
    for (int i = 0; i < 3; ++i) sum[i] += f * u[i];
  }
  return sum[0] != 0.0f || sum[1] != 0.0f || sum[2] != 0.0f;
}

void Missile_DrawAttractors() {
  static const float axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const missileAttractor_t &slot : attrGlob) {
    if (!slot.inUse) continue;
    for (const float *axis : axes)
      G_DebugCircleEx(AttractorPosition(slot), 10.0f, axis, slot.isAttractor ? colorGreen : colorOrange, 1, 1);
  }
}
