// Speed of the entity sector tree on a generated map of 10,000 brushes (random boxes over 8192 x 8192
// units) with 1,000 player-sized entities linked all over it: area queries of a player's box through
// the tree against a walk of every entity, and traces that clip against entities. The second part
// is a room of 64 players: a player's movement trace against brushes and entities together, beside
// the same trace against brushes alone, so that the share the entities add shows. Aims: area
// queries at least 20 times brute force; entity clipping adding at most 30% to a brush-only trace.
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "bench_room.h"
#include "bspwriter.h"
#include "collision/cm_bsp.h"
#include "collision/cm_local.h"
#include "collision/cm_world.h"
#include "core/cvar.h"
#include "game/game.h"
#include "server/server_local.h"
#include "../tests/support/cm_engine.h"

namespace {

constexpr int kBrushes = 10000;
constexpr int kEntities = 1000;
constexpr int kRoomPlayers = 64;
constexpr float kHalfWorld = 4096.0f;
constexpr int kBodyContents = 0x2000000;
constexpr int kMaskPlayer = 0x1 | 0x10000 | kBodyContents;

gentity_s g_ents[MAX_GENTITIES_GAME];
float g_sink;
// Rounds of each pair of loops compared; "--room" runs the room of 64 players alone in two rounds,
// a short fixed run for counting instructions (valgrind --tool=callgrind).
int g_rounds = 8;

void LoadMap(const bspwriter::Map &map, const char *name) {
  cm_fuzz::LoadBuiltMap(map, name);
  CM_LinkWorld();
  memset(g_ents, 0, sizeof(g_ents));
  for (int i = 0; i < MAX_GENTITIES_GAME; ++i) g_ents[i].s.number = i;
  memset(sv.svEntities, 0, sizeof(sv.svEntities));
  SV_LocateGameData(g_ents, MAX_GENTITIES_GAME, sizeof(gentity_s), nullptr, 0);
}

void LinkPlayerBox(int num, float x, float y, float z) {
  gentity_s *ent = &g_ents[num];
  const vec3_t mins = {-15, -15, 0}, maxs = {15, 15, 70};
  for (int i = 0; i < 3; ++i) {
    ent->r.mins[i] = mins[i];
    ent->r.maxs[i] = maxs[i];
  }
  ent->r.worldOrigin[0] = x;
  ent->r.worldOrigin[1] = y;
  ent->r.worldOrigin[2] = z;
  ent->r.contents = kBodyContents;
  SV_LinkEntity(ent);
}

// The thread's own processor time, so that the time others' work takes the processor away is not
// counted (the machine is shared).
double ThreadSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <typename F>
double PerSecond(int count, F body) {
  const double t0 = ThreadSeconds();
  for (int i = 0; i < count; ++i) body(i);
  return count / (ThreadSeconds() - t0);
}

// Two loops compared with each other run in turns, each first in half of the rounds, so that
// neither gains from warming the caches and branch predictors for the other; each keeps its best
// round, which the other loads of a shared machine disturb least.
struct PairRate {
  double first;
  double second;
};
template <typename F, typename G>
PairRate PerSecondInTurns(int count, F first, G second) {
  PairRate best = {0.0, 0.0};
  for (int round = 0; round < g_rounds; ++round) {
    double a, b;
    if (round % 2 == 0) {
      a = PerSecond(count, first);
      b = PerSecond(count, second);
    } else {
      b = PerSecond(count, second);
      a = PerSecond(count, first);
    }
    if (a > best.first) best.first = a;
    if (b > best.second) best.second = b;
  }
  return best;
}

int BruteArea(const vec3_t mins, const vec3_t maxs, int *list) {
  int count = 0;
  for (int i = 0; i < MAX_GENTITIES_GAME; ++i) {
    const gentity_s &e = g_ents[i];
    if (!e.r.isLinked || !(e.r.contents & kBodyContents)) continue;
    bool touch = true;
    for (int k = 0; k < 3; ++k) touch = touch && !(e.r.absmin[k] > maxs[k] || mins[k] > e.r.absmax[k]);
    if (touch) list[count++] = i;
  }
  return count;
}

// Player-sized traces along the segments, through the world with its entities (passing by the
// mover that `passOf` names) and through the brushes alone; prints what the entities add.
template <typename PassOf>
void PrintEntityShare(const char *label, const char *aim, const std::vector<std::array<float, 6>> &segs,
                      PassOf passOf) {
  const vec3_t pmins = {-15, -15, 0}, pmaxs = {15, 15, 70};
  const PairRate rate = PerSecondInTurns(
      static_cast<int>(segs.size()),
      [&](int i) {
        trace_t tr;
        G_TraceCapsule(&tr, &segs[i][0], pmins, pmaxs, &segs[i][3], passOf(i), kMaskPlayer);
        g_sink += tr.fraction;
      },
      [&](int i) {
        trace_t tr;
        CM_BoxTrace(&tr, &segs[i][0], &segs[i][3], pmins, pmaxs, 0, kMaskPlayer);
        g_sink += tr.fraction;
      });
  const double withEntities = rate.first, brushesOnly = rate.second;
  printf("%-40s world+entities %8.0f /s   brushes only %8.0f /s   entities add %5.1f%%%s\n", label, withEntities,
         brushesOnly, (brushesOnly / withEntities - 1) * 100, aim);
}

void BigMap() {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> where(-kHalfWorld, kHalfWorld), size(16.0f, 160.0f), height(0.0f, 384.0f);
  const bspwriter::Material stone{"stone", 0, 1};
  bspwriter::Map map;
  map.brushes.push_back(bspwriter::Box({-kHalfWorld, -kHalfWorld, -16}, {kHalfWorld, kHalfWorld, 0}, stone));
  while (map.brushes.size() < kBrushes) {
    const bspwriter::Vec3 mins = {where(rng), where(rng), height(rng)};
    map.brushes.push_back(bspwriter::Box(mins, {mins[0] + size(rng), mins[1] + size(rng), mins[2] + size(rng)}, stone));
  }
  map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  LoadMap(map, "maps/mp/bench_big.d3dbsp");
  for (int i = 0; i < kEntities; ++i) LinkPlayerBox(1 + i, where(rng), where(rng), height(rng));

  std::vector<std::array<float, 3>> centres(100000);
  for (auto &c : centres) c = {where(rng), where(rng), height(rng)};
  int list[MAX_GENTITIES_GAME];
  auto box = [&](int i, vec3_t mins, vec3_t maxs) {
    for (int k = 0; k < 3; ++k) {
      mins[k] = centres[i][k] - (k == 2 ? 0.0f : 15.0f);
      maxs[k] = centres[i][k] + (k == 2 ? 70.0f : 15.0f);
    }
  };
  const double tree = PerSecond(static_cast<int>(centres.size()), [&](int i) {
    vec3_t mins, maxs;
    box(i, mins, maxs);
    g_sink += static_cast<float>(CM_AreaEntities(mins, maxs, list, MAX_GENTITIES_GAME, kBodyContents));
  });
  const double brute = PerSecond(10000, [&](int i) {
    vec3_t mins, maxs;
    box(i, mins, maxs);
    g_sink += static_cast<float>(BruteArea(mins, maxs, list));
  });
  int used = 0;
  for (uint16_t s = cm_world.freeHead; s; s = cm_world.sectors[s].parent) ++used;
  printf("map: %d brushes, %d entities linked in %d sectors\n", cm.numBrushes, kEntities, CM_WORLD_SECTORS - 1 - used);
  printf("%-40s tree %10.0f /s   every entity %9.0f /s   ratio %6.1fx (aim >= 20)\n", "area query of a player box",
         tree, brute, tree / brute);

  std::uniform_real_distribution<float> step(-200.0f, 200.0f);
  std::vector<std::array<float, 6>> segs(50000);
  for (auto &s : segs) {
    s[0] = where(rng), s[1] = where(rng), s[2] = height(rng) + 8;
    s[3] = s[0] + step(rng), s[4] = s[1] + step(rng), s[5] = s[2];
  }
  PrintEntityShare("short player traces, 1,000 entities", "", segs, [](int) { return ENTITYNUM_NONE; });
}

void RoomOf64() {
  const bspwriter::Material stone{"stone", 0, 1};
  bspwriter::Map map;
  map.brushes = bench_room::ClosedRoom(stone);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> where(-1000, 1000), size(16, 96);
  for (int i = 0; i < 40; ++i) {
    const bspwriter::Vec3 mins = {where(rng), where(rng), 0};
    map.brushes.push_back(bspwriter::Box(mins, {mins[0] + size(rng), mins[1] + size(rng), size(rng)}, stone));
  }
  map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  LoadMap(map, "maps/mp/bench_room.d3dbsp");
  for (int i = 0; i < kRoomPlayers; ++i) LinkPlayerBox(i, where(rng), where(rng), 1);
  std::uniform_real_distribution<float> step(-40.0f, 40.0f);
  std::vector<std::array<float, 6>> segs(100000);
  for (size_t k = 0; k < segs.size(); ++k) {
    const gentity_s &p = g_ents[k % kRoomPlayers];
    auto &s = segs[k];
    s[0] = p.r.worldOrigin[0], s[1] = p.r.worldOrigin[1], s[2] = 1;
    s[3] = s[0] + step(rng), s[4] = s[1] + step(rng), s[5] = 1;
  }
  PrintEntityShare("movement traces, room of 64 players", " (aim <= 30)", segs, [](int i) { return i % kRoomPlayers; });
}

}  // namespace

int main(int argc, char **argv) {
  const bool roomOnly = argc > 1 && strcmp(argv[1], "--room") == 0;
  if (roomOnly) g_rounds = 2;
  cm_fuzz::InitCollisionEngine();
  g_FFAPlayerCanBlock = Cvar_RegisterBool("g_FFAPlayerCanBlock", qtrue, 0, "");
  g_friendlyPlayerCanBlock = Cvar_RegisterBool("g_friendlyPlayerCanBlock", qfalse, 0, "");
  cm_fuzz::QuietStdout(false);
  if (!roomOnly) BigMap();
  RoomOf64();
  return g_sink == 12345.0f ? 1 : 0;
}
