// Fuzzes missiles in the game room of the server tests (512 units square, 256 high) with four
// bodies standing in it: up to six grenades, launched grenades and rockets fired with weapon
// definitions, start points, velocities, fuses and guidance taken from the input, up to four
// attractors and repulsors (fixed, or following a body or a missile), the owner freed in flight,
// and the missiles' weapon bytes overwritten; then 8 to 24 frames of 50 ms. Whatever the input:
// positions stay finite, every missile left either rests or still has a think within the
// lifetime limit (so it explodes), no missile keeps a handle to a freed entity, and the entity
// pass's records agree with the pool. Vectors that are not finite must be refused at firing.
//
// Input: a header of 4 bytes (missile count, attractor count, flags, frame count), 12 bytes per
// attractor, then 56 bytes per missile.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../support/game_engine.h"
#include "bg/bg_weapons.h"
#include "core/sys_platform.h"
#include "fuzz_engine.h"
#include "game/g_local.h"
#include "gameworld/g_missile_local.h"
#include "gameworld/gameworld.h"

namespace {

constexpr int kBodies = 4;
constexpr int kMaxMissiles = 6;
constexpr int kMaxAttractors = 4;
constexpr size_t kHeader = 4;
constexpr size_t kAttractorBytes = 12;
constexpr size_t kMissileBytes = 56;

WeaponDef g_defs[kMaxMissiles + 1];

template <typename T>
T Take(const uint8_t *&p) {
  T v;
  memcpy(&v, p, sizeof(v));
  p += sizeof(v);
  return v;
}

// A broken rule ends the run, naming its line.
#define Check(ok)                                                  \
  do {                                                             \
    if (!(ok)) {                                                   \
      fprintf(stderr, "missile_frames: line %d: %s\n", __LINE__, #ok); \
      std::abort();                                                \
    }                                                              \
  } while (0)

// A clock a microsecond later at every reading: the set-up's clock steps a second a reading, which
// the script time of millions of frames would sum beyond an int.
long long CreepingClock() {
  static long long usec;
  return ++usec;
}

bool Init() {
  game_engine::InitGameRoom();
  Sys_SetClockSource(CreepingClock);
  return true;
}

// A fresh level: every entity of the last input let go of, the bodies placed again.
void ResetLevel() {
  const int used = level.entityCount > 0 ? level.entityCount : MAX_GENTITIES_GAME;
  for (int i = 0; i < used; ++i) {
    if (g_entities[i].r.slotInUse) G_FreeEntity(&g_entities[i]);
  }
  memset(g_entities, 0, sizeof(gentity_s) * static_cast<size_t>(used));
  game_engine::StartLevel();
  for (int i = 0; i < level.maxclients; ++i) g_entities[i].client = nullptr;
  level.maxclients = kBodies;
  for (int i = 0; i < kBodies; ++i) {
    gentity_s *ent = &g_entities[i];
    G_InitGentity(ent);
    const float origin[3] = {-150.0f + 100.0f * static_cast<float>(i), 40.0f * static_cast<float>(i % 2), 0.0f};
    const float mins[3] = {-15, -15, 0}, maxs[3] = {15, 15, 70};
    memcpy(ent->r.mins, mins, sizeof(mins));
    memcpy(ent->r.maxs, maxs, sizeof(maxs));
    ent->r.contents = 0x2000000;
    ent->s.eType = ET_PLAYER_CORPSE;
    ent->damageable = 1;
    ent->health = 1000;
    G_SetOrigin(ent, origin);
    SV_LinkEntity(ent);
  }
  Missile_InitAttractors();
  missile_frametime = 0.05f;
  for (int i = 0; i <= kMaxMissiles; ++i) {
    g_defs[i] = WeaponDef{};
    g_defs[i].internalName = i ? "fuzz_unused_mp" : "none";
    bg_weaponDefs[i] = &g_defs[i];
  }
  bg_lastParsedWeaponIndex = kMaxMissiles;
}

// A weapon definition from 24 bytes of the input.
void ReadWeapon(const uint8_t *&p, WeaponDef *def, int kind) {
  *def = WeaponDef{};
  def->internalName = "fuzz_missile_mp";
  const uint8_t a = Take<uint8_t>(p), b = Take<uint8_t>(p), c = Take<uint8_t>(p), d = Take<uint8_t>(p);
  def->weaponType = kind == 2 ? WEAPTYPE_PROJECTILE : (kind == 1 ? WEAPTYPE_PROJECTILE : WEAPTYPE_GRENADE);
  def->weaponClass = kind == 1 ? 5 : 6;
  def->stickiness = a & 3;
  def->guidedMissileType = (a >> 2) & 3;
  def->projExplosionType = (a >> 4) % 7;
  def->offhandClass = b & 3;
  def->timedDetonation = (b >> 2) & 1;
  def->projImpactExplode = (b >> 3) & 1;
  def->rotate = (b >> 4) & 1;
  def->projExplosionEffectForceNormalUp = (b >> 5) & 1;
  def->projectileSpeed = Take<uint16_t>(p) % 8000;
  def->projectileActivateDist = (c & 1) ? Take<uint8_t>(p) * 4 : (p++, 0);
  def->projectileLifetime = static_cast<float>(Take<uint8_t>(p)) * 0.01f;
  def->timeToAccelerate = (c & 2) ? static_cast<float>(Take<uint8_t>(p)) * 0.01f : (p++, 0.0f);
  def->projectileCurvature = (c & 4) ? static_cast<float>(Take<uint8_t>(p)) : (p++, 0.0f);
  def->maxSteeringAccel = static_cast<float>(Take<uint16_t>(p));
  def->projIgnitionDelay = Take<uint8_t>(p) * 4;
  def->destabilizationRateTime = (c & 8) ? static_cast<float>(Take<uint8_t>(p)) * 0.01f : (p++, 0.0f);
  def->destabilizationCurvatureMax = static_cast<float>(Take<uint8_t>(p));
  def->destabilizeDistance = Take<uint8_t>(p) * 4;
  const float par = static_cast<float>(Take<uint8_t>(p)) / 255.0f;
  const float perp = static_cast<float>(Take<uint8_t>(p)) / 255.0f;
  for (int s = 0; s < WEAPON_SURFACE_TYPES; ++s) {
    def->parallelBounce[s] = par;
    def->perpendicularBounce[s] = perp;
  }
  def->explosionRadius = Take<uint8_t>(p) * 2;
  def->explosionInnerDamage = (d & 1) ? 200 : 0;
  def->explosionOuterDamage = 20;
  def->damage = (d & 2) ? 40 : 0;
  def->damageConeAngle = static_cast<float>(Take<uint8_t>(p)) * 1.5f;
  def->fuseTime = Take<uint8_t>(p) * 8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  if (size < kHeader) return 0;
  const uint8_t *p = data;
  const int missiles = 1 + Take<uint8_t>(p) % kMaxMissiles;
  const int attractors = Take<uint8_t>(p) % (kMaxAttractors + 1);
  const uint8_t flags = Take<uint8_t>(p);
  const int frames = 8 + Take<uint8_t>(p) % 17;
  if (size < kHeader + attractors * kAttractorBytes + missiles * kMissileBytes) return 0;
  ResetLevel();
  gentity_s *owner = G_Spawn();
  gentity_s *fired[kMaxMissiles] = {};
  const uint8_t *attractorBytes = p;
  p += attractors * kAttractorBytes;
  for (int i = 0; i < missiles; ++i) {
    WeaponDef *def = &g_defs[i + 1];
    const int kind = Take<uint8_t>(p) % 3;
    const uint8_t weaponByte = Take<uint8_t>(p);
    const uint8_t targetByte = Take<uint8_t>(p);
    const uint8_t extra = Take<uint8_t>(p);
    float start[3], velocity[3];
    for (float &c : start) c = Take<float>(p);
    for (float &c : velocity) c = Take<float>(p);
    ReadWeapon(p, def, kind);
    bg_weaponDefs[i + 1] = def;
    const int fuse = static_cast<int>(Take<int16_t>(p));
    // Finite points far outside the room only fall for ever: the room and its edges are where
    // missiles are fired, at the speeds of weapons.
    const bool finite = Finite3(start) && Finite3(velocity);
    if (finite) {
      for (int k = 0; k < 3; ++k) {
        start[k] = std::fmax(-300.0f, std::fmin(300.0f, start[k]));
        velocity[k] = std::fmax(-20000.0f, std::fmin(20000.0f, velocity[k]));
      }
    }
    gentity_s *m;
    if (kind == 2) {
      gentity_s *target = targetByte < kBodies ? &g_entities[targetByte] : nullptr;
      const float offset[3] = {0.0f, 0.0f, static_cast<float>(extra)};
      m = G_FireRocket(owner, i + 1, start, velocity, offset, target, offset);
    } else {
      m = G_FireGrenade(owner, start, velocity, i + 1, extra & 15, kind == 0, fuse);
    }
    if (!finite) {
      Check(m == nullptr);
      continue;
    }
    Check(m != nullptr);
    fired[i] = m;
    if (extra & 0x80) m->s.weapon = weaponByte;  // a weapon byte nobody checked
  }
  for (int a = 0; a < attractors; ++a) {
    const uint8_t *q = attractorBytes + a * kAttractorBytes;
    const uint8_t kind = Take<uint8_t>(q);
    const uint8_t follow = Take<uint8_t>(q);
    missileAttractor_t &slot = attrGlob[a];
    slot.inUse = 1;
    slot.isAttractor = kind & 1;
    slot.entityNum = ENTITYNUM_NONE_GAME;
    for (float &c : slot.origin) c = static_cast<float>(Take<int16_t>(q) % 512);
    slot.strength = static_cast<float>(Take<int16_t>(q)) * 10.0f;
    slot.maxDist = 1.0f + static_cast<float>(Take<uint16_t>(q));
    gentity_s *carrier = follow < kBodies ? &g_entities[follow] : (follow - kBodies < missiles ? fired[follow - kBodies] : nullptr);
    if ((kind & 2) && carrier) {
      slot.entityNum = carrier->s.number;
      carrier->flags |= FL_MISSILE_ATTRACTOR;
    }
  }
  // A grenade at rest without a timed fuse waits for a detonation; when what it lies on goes, it
  // falls and comes to rest again.
  static bool rested[MAX_GENTITIES_GAME];
  memset(rested, 0, sizeof(rested));
  for (int f = 0; f < frames; ++f) {
    if (f == 5 && (flags & 1) && owner->r.slotInUse) G_FreeEntity(owner);
    G_RunFrame(level.time + 50);
    if (f == frames - 1) Check(G_FindEntityPassMismatch() == -1);
    for (int e = GAME_INITIAL_ENTITIES; e < level.entityCount; ++e) {
      const gentity_s *ent = &g_entities[e];
      if (!ent->r.slotInUse || ent->s.eType != ET_MISSILE) continue;
      Check(Finite3(ent->r.worldOrigin) && Finite3(ent->s.lerp.pos.trBase) && Finite3(ent->s.lerp.pos.trDelta));
      if (ent->s.lerp.pos.trType == TR_STATIONARY) rested[e] = true;
      for (const EntHandle *h : {&ent->parent, &ent->r.ownerNum, &ent->missileTarget}) {
        if (h->isDefined()) Check(h->ent()->r.slotInUse);
      }
    }
  }
  for (int e = GAME_INITIAL_ENTITIES; e < level.entityCount; ++e) {
    const gentity_s *ent = &g_entities[e];
    if (!ent->r.slotInUse || ent->s.eType != ET_MISSILE || ent->freeWhenEventDone) continue;
    const bool rests = ent->s.lerp.pos.trType == TR_STATIONARY || (rested[e] && ent->thinkTime == 0);
    const bool willExplode = ent->thinkTime > 0 && ent->thinkTime <= level.time + 60000;
    Check(rests || willExplode);
  }
  for (const missileAttractor_t &slot : attrGlob) {
    if (slot.inUse && slot.entityNum != ENTITYNUM_NONE_GAME) Check(g_entities[slot.entityNum].r.slotInUse);
  }
  return 0;
}
