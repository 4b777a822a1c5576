// Speed of the missile frame: the closed room of 2048 x 2048 with the 64 players of the world
// benchmarks standing in an 8 x 8 grid, 200 frag grenades thrown from above the crowd in every
// direction (they fly, bounce off the floor, walls and bodies, slide and rest) and 50 rockets
// flying level across the room, every other one wobbling and steered by an attractor and a
// repulsor. Every 12 frames of 50 ms the missiles are fired afresh, so that they are in flight.
// The missiles' frames (G_RunMissile of each) are timed; the traces they make (G_LocationalTrace)
// are recorded through the linker's wrap of that call and replayed alone as the floor. Printed:
// microseconds per frame of 250 missiles, traces per frame, the floor and the ratio frame / floor.
// Aim: the missile frame costs at most 1.5 times its traces.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "bench_room.h"
#include "bench_clock.h"
#include "bench_short.h"
#include "bg/bg_weapons.h"
#include "bspwriter.h"
#include "game/g_local.h"
#include "gameworld/g_missile_local.h"
#include "gameworld/gameworld.h"
#include "../tests/support/cm_engine.h"
#include "../tests/support/game_engine.h"

namespace {

constexpr int kPlayers = 64;
constexpr int kGrenades = 200;
constexpr int kRockets = 50;
constexpr int kFramesPerVolley = 12;
constexpr int kBodyContents = 0x2000000;

struct TraceArgs {
  float start[3], end[3];
  int pass, contentmask;
  const unsigned char *priorityMap;
};

bool g_recording = false;
std::vector<TraceArgs> g_recorded;

}  // namespace

void G_LocationalTrace_Real(trace_t *, const float *, const float *, int, int, const unsigned char *) __asm__(
    "__real__Z17G_LocationalTraceP7trace_tPKfS2_iiPKh");
void G_LocationalTrace_Wrap(trace_t *results, const float *start, const float *end, int pass, int contentmask,
                            const unsigned char *priorityMap) __asm__("__wrap__Z17G_LocationalTraceP7trace_tPKfS2_iiPKh");
void G_LocationalTrace_Wrap(trace_t *results, const float *start, const float *end, int pass, int contentmask,
                            const unsigned char *priorityMap) {
  if (g_recording) {
    TraceArgs a{};
    memcpy(a.start, start, sizeof(a.start));
    memcpy(a.end, end, sizeof(a.end));
    a.pass = pass;
    a.contentmask = contentmask;
    a.priorityMap = priorityMap;
    g_recorded.push_back(a);
  }
  G_LocationalTrace_Real(results, start, end, pass, contentmask, priorityMap);
}

namespace {

WeaponDef g_defs[3];

void SetUpWeapons() {
  g_defs[0].internalName = "none";
  WeaponDef &frag = g_defs[1];
  frag.internalName = "bench_frag_mp";
  frag.weaponType = WEAPTYPE_GRENADE;
  frag.offhandClass = OFFHAND_FRAG;
  frag.explosionRadius = 256;
  frag.explosionInnerDamage = 300;
  frag.explosionOuterDamage = 50;
  frag.timedDetonation = 1;
  frag.damageConeAngle = 180.0f;
  for (int s = 0; s < WEAPON_SURFACE_TYPES; ++s) {
    frag.parallelBounce[s] = 0.5f;
    frag.perpendicularBounce[s] = 0.3f;
  }
  WeaponDef &rocket = g_defs[2];
  rocket.internalName = "bench_rocket_mp";
  rocket.weaponType = WEAPTYPE_PROJECTILE;
  rocket.projectileSpeed = 1000;
  rocket.projectileLifetime = 30.0f;
  rocket.projImpactExplode = 1;
  rocket.projExplosionType = PROJ_EXPLODE_ROCKET;
  rocket.destabilizeDistance = 100;
  rocket.destabilizationRateTime = 0.2f;
  rocket.destabilizationCurvatureMax = 20.0f;
  for (int i = 0; i < 3; ++i) bg_weaponDefs[i] = &g_defs[i];
  bg_lastParsedWeaponIndex = 2;
}

void PlacePlayers() {
  for (int i = 0; i < kPlayers; ++i) {
    gentity_s *ent = &g_entities[i];
    G_InitGentity(ent);
    ent->client = nullptr;  // bodies only: the splash and impacts need no damage callback
    const float origin[3] = {-350.0f + 100.0f * static_cast<float>(i % 8), -350.0f + 100.0f * static_cast<float>(i / 8),
                             0.0f};
    const float mins[3] = {-15, -15, 0}, maxs[3] = {15, 15, 70};
    memcpy(ent->r.mins, mins, sizeof(mins));
    memcpy(ent->r.maxs, maxs, sizeof(maxs));
    ent->r.contents = kBodyContents;
    ent->s.eType = ET_PLAYER;
    G_SetOrigin(ent, origin);
    SV_LinkEntity(ent);
  }
}

std::vector<gentity_s *> g_missiles;
gentity_s *g_thrower;

// A fresh volley: the last one's missiles freed, 200 grenades and 50 rockets fired.
void FireVolley(std::mt19937 &rng) {
  for (gentity_s *m : g_missiles) {
    if (m->r.slotInUse && m->s.eType == ET_MISSILE && !m->freeWhenEventDone) G_FreeEntity(m);
  }
  g_missiles.clear();
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int i = 0; i < kGrenades; ++i) {
    const float start[3] = {400.0f * unit(rng), 400.0f * unit(rng), 120.0f + 40.0f * unit(rng)};
    const float velocity[3] = {500.0f * unit(rng), 500.0f * unit(rng), 200.0f + 150.0f * unit(rng)};
    if (gentity_s *g = G_FireGrenade(g_thrower, start, velocity, 1, 0, 1, 50000)) g_missiles.push_back(g);
  }
  for (int i = 0; i < kRockets; ++i) {
    const float angle = 6.2831853f * static_cast<float>(i) / kRockets;
    float start[3] = {0.0f, 0.0f, 180.0f};
    float dir[3] = {std::cos(angle), std::sin(angle), 0.0f};
    const float zero[3] = {0, 0, 0};
    if (gentity_s *r = G_FireRocket(g_thrower, 2, start, dir, zero, nullptr, nullptr)) {
      if (i & 1) r->flags |= FL_STABLE_MISSILE;
      g_missiles.push_back(r);
    }
  }
}

}  // namespace

int main() {
  const bspwriter::Material stone{"missile_stone", 0, 1};
  bspwriter::Map map;
  map.brushes = bench_room::ClosedRoom(stone);
  map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  game_engine::InitGameMap(bspwriter::Build(map, nullptr), "maps/mp/missile_room.d3dbsp");
  game_engine::StartLevel();
  level.maxclients = kPlayers;
  PlacePlayers();
  SetUpWeapons();
  Missile_InitAttractors();
  attrGlob[0] = {1, 1, ENTITYNUM_NONE_GAME, {600, 300, 180}, 400, 800};
  attrGlob[1] = {1, 0, ENTITYNUM_NONE_GAME, {-600, -300, 180}, 400, 800};
  missile_frametime = 0.05f;
  g_thrower = G_Spawn();
  std::mt19937 rng(53);

  const int volleys = bench_short::Pick(400, 4);
  double missileUs = 0;
  long long frames = 0;
  double floorUs = 0;
  for (int v = 0; v < volleys; ++v) {
    FireVolley(rng);
    for (int f = 0; f < kFramesPerVolley; ++f) {
      level.lastFrameTime = level.time;
      level.time += 50;
      g_recorded.clear();
      g_recording = true;
      const double t0 = bench_clock::ThreadMicros();
      for (gentity_s *m : g_missiles) {
        if (m->r.slotInUse && m->s.eType == ET_MISSILE && !m->freeWhenEventDone) G_RunMissile(m);
      }
      missileUs += bench_clock::ThreadMicros() - t0;
      g_recording = false;
      ++frames;
      trace_t trace;
      const double t1 = bench_clock::ThreadMicros();
      for (const TraceArgs &a : g_recorded)
        G_LocationalTrace_Real(&trace, a.start, a.end, a.pass, a.contentmask, a.priorityMap);
      floorUs += bench_clock::ThreadMicros() - t1;
      // Event entities of explosions and bounces go as the game frame lets them go.
      for (int e = GAME_INITIAL_ENTITIES; e < level.entityCount; ++e) {
        gentity_s *ent = &g_entities[e];
        if (ent->r.slotInUse && ent->freeWhenEventDone && level.time - ent->lastEventTime > GAME_EVENT_HOLD_MSEC)
          G_FreeEntity(ent);
      }
      static size_t traceCount = 0;
      traceCount += g_recorded.size();
      if (v == volleys - 1 && f == kFramesPerVolley - 1) {
        cm_fuzz::QuietStdout(false);
        const double perFrame = missileUs / static_cast<double>(frames);
        const double floor = floorUs / static_cast<double>(frames);
        printf("missile frame, %d grenades and %d rockets among %d players: %8.2f us of thread time per frame, %.1f traces per frame\n",
               kGrenades, kRockets, kPlayers, perFrame, static_cast<double>(traceCount) / static_cast<double>(frames));
        printf("its traces alone:                                            %8.2f us of thread time per frame; frame / traces %.2f\n",
               floor, perFrame / floor);
      }
    }
  }
  return 0;
}
