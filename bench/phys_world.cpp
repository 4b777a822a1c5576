// Speed of the physics system's world step on the sample map: 100 sample barrels (their model's
// preset and collision map) dropped over the open floor in world 0, run in 50 ms calls of
// Phys_RunToTime until every one sleeps. Printed per 50 ms of game time: the whole call, split into
// the collision against the map, the solver step and the rest (drag, poses, sweeps, bookkeeping);
// and their floors, measured on the same scene:
// - collision: the bare narrow phase alone (dCollide of every awake geom against the world geom,
//   no reduction, no joints), run on the same state just before each step's collision pass;
// - solver: the same number of projected Gauss-Seidel row updates (sweeps x rows of the step's
//   contact joints) done by a plain loop over a packed row array; and, second, the scene's own rows:
//   each step's islands as the solver meets them (their bodies, and each joint's rows on its
//   bodies), every island swept as many times as the solver sweeps it, over packed rows. The first
//   spreads its rows over the 14 bodies of one island, so consecutive updates rarely wait on each
//   other; the second keeps the scene's chains of rows on one barrel.
// Aim: collision and solver at most 1.5 times their floors, the whole call under 2 ms per 50 ms of
// game time. Each figure is the fastest of three rounds. ZARVO_BENCH_SHORT=1 runs one short round.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <array>
#include <numeric>
#include <random>
#include <unordered_map>
#include <vector>

#include "../tests/support/cm_engine.h"
#include "bench_short.h"
#include "phys_rows.h"
#include "core/filesystem.h"
#include "models/xmodel.h"
#include "physics/phys_system.h"
#include "server/server.h"
#include "../tools/samplecontent/sample_map.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBarrels = 100;
constexpr int kRunMs = 50;

struct Tally {
  double collisionUs = 0;
  double collisionFloorUs = 0;
  double solverUs = 0;
  long long rowUpdates = 0;
  double recordUs = 0;  // taking down the islands, left out of the call's time
  int steps = 0;
};
Tally g_tally;

// One island of a step as the solver meets it: its body count and, for each joint, its rows and
// the island's indices of its bodies (-1: the static world).
struct RecordedIsland {
  int bodies = 0;
  std::vector<std::array<int, 3>> joints;
};
struct RecordedStep {
  int sweeps = 0;
  std::vector<RecordedIsland> islands;
};
std::vector<RecordedStep> g_steps;

// The step's islands: bodies joined by a joint of an awake body, found by union of their sets.
void RecordIslands(dxWorld *w) {
  std::unordered_map<dxBody *, int> index;
  std::vector<int> parent;
  auto id = [&](dxBody *b) {
    auto [it, added] = index.emplace(b, static_cast<int>(parent.size()));
    if (added) parent.push_back(it->second);
    return it->second;
  };
  auto root = [&](int i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  struct Joint {
    int rows, a, b;
  };
  std::vector<Joint> joints;
  for (dxJoint *j = w->firstjoint; j; j = j->next) {
    dxBody *b1 = j->node[0].body, *b2 = j->node[1].body;
    if (b1 && !dBodyIsEnabled(b1)) continue;
    dxJointInfo1 info;
    jointGetInfo1(j, &info);
    if (!info.m || (!b1 && !b2)) continue;
    const int a = b1 ? id(b1) : -1, b = b2 ? id(b2) : -1;
    joints.push_back({info.m, a >= 0 ? a : b, a >= 0 ? b : -1});
    if (a >= 0 && b >= 0) parent[root(a)] = root(b);
  }
  RecordedStep step;
  step.sweeps = w->qs_num_iterations;
  std::unordered_map<int, int> islandOf;
  std::vector<std::unordered_map<int, int>> local;
  for (const Joint &j : joints) {
    const int r = root(j.a);
    auto [it, added] = islandOf.emplace(r, static_cast<int>(step.islands.size()));
    if (added) {
      step.islands.emplace_back();
      local.emplace_back();
    }
    RecordedIsland &island = step.islands[it->second];
    auto localId = [&](int body) {
      if (body < 0) return -1;
      auto [l, fresh] = local[it->second].emplace(body, island.bodies);
      if (fresh) ++island.bodies;
      return l->second;
    };
    const int la = localId(j.a), lb = localId(j.b);
    island.joints.push_back({j.rows, la, lb});
  }
  g_steps.push_back(std::move(step));
}

double Micros(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); }

}  // namespace

extern "C" {
void __real__Z40ODE_CollideSimpleSpaceWithGeomNoAABBTestP7dxSpaceP6dxGeomPvPFvS3_S2_S2_E(dxSpace *, dxGeom *, void *,
                                                                                       dNearCallback);
void __real__Z15dWorldQuickStepP7dxWorldf(dxWorld *, float);
}

// The map collision of a step, with the bare narrow phase on the same state timed first.
extern "C" void __wrap__Z40ODE_CollideSimpleSpaceWithGeomNoAABBTestP7dxSpaceP6dxGeomPvPFvS3_S2_S2_E(
    dxSpace *space, dxGeom *world, void *data, dNearCallback callback) {
  PhysContact contacts[PHYS_CONTACT_BUFFER_SIZE];
  const Clock::time_point t0 = Clock::now();
  for (dxGeom *g = space->first; g; g = g->next) {
    if (g->body && !dBodyIsEnabled(g->body)) continue;
    dCollide(g, world, PHYS_CONTACT_BUFFER_SIZE, contacts, PHYS_CONTACT_STRIDE);
  }
  const Clock::time_point t1 = Clock::now();
  __real__Z40ODE_CollideSimpleSpaceWithGeomNoAABBTestP7dxSpaceP6dxGeomPvPFvS3_S2_S2_E(space, world, data, callback);
  const Clock::time_point t2 = Clock::now();
  g_tally.collisionFloorUs += Micros(t0, t1);
  g_tally.collisionUs += Micros(t1, t2);
}

extern "C" void __wrap__Z15dWorldQuickStepP7dxWorldf(dxWorld *w, float seconds) {
  long long rows = 0;
  for (dxJoint *j = w->firstjoint; j; j = j->next) {
    if (!j->node[0].body || dBodyIsEnabled(j->node[0].body)) {
      dxJointInfo1 info;
      jointGetInfo1(j, &info);
      rows += info.m;
    }
  }
  g_tally.rowUpdates += rows * w->qs_num_iterations;
  ++g_tally.steps;
  const Clock::time_point recordStart = Clock::now();
  RecordIslands(w);
  g_tally.recordUs += Micros(recordStart, Clock::now());
  const Clock::time_point t0 = Clock::now();
  __real__Z15dWorldQuickStepP7dxWorldf(w, seconds);
  g_tally.solverUs += Micros(t0, Clock::now());
}

namespace {

void FillRow(PackedRow &p, std::mt19937 &rng, int row, int b1, int b2) {
  std::uniform_real_distribution<float> u(-1, 1);
  for (float *f : {p.J1l, p.J1a, p.J2l, p.J2a, p.iMJ1l, p.iMJ1a, p.iMJ2l, p.iMJ2a})
    for (int k = 0; k < 3; ++k) f[k] = u(rng) * 0.1f;
  p.rhs = u(rng);
  p.Adcfm = 1e-4f;
  p.lo = row % 3 ? -1.0f : 0.0f;
  p.hi = 1;
  p.lambda = 0;
  p.b1 = b1;
  p.b2 = b2;
}

// `updates` row updates over a packed array of 42 rows (three rows of each of 14 contacts), bodies
// of one island, as the solver's sweep does them.
double RowFloorMicros(long long updates) {
  std::vector<PackedRow> packed(PHYS_ISLAND_MAX_BODIES * 3);
  std::mt19937 rng(3);
  for (size_t r = 0; r < packed.size(); ++r) FillRow(packed[r], rng, static_cast<int>(r), static_cast<int>(r / 3), -1);
  float fc[PHYS_ISLAND_MAX_BODIES][6] = {};
  const int rows = static_cast<int>(packed.size());
  const Clock::time_point start = Clock::now();
  for (long long done = 0; done < updates; done += rows) {
    for (int r = 0; r < rows; ++r) PackedRowUpdate(packed[r], fc);
  }
  const double us = Micros(start, Clock::now());
  float sink = 0;
  for (const PackedRow &p : packed) sink += p.lambda;
  if (!std::isfinite(sink)) printf("(floor diverged)\n");
  return us;
}

// The recorded steps' rows, island after island, each swept as often as the solver sweeps it; the
// rows are packed before the clock starts. Gives the time and the number of row updates.
double SceneRowsFloorMicros(const std::vector<RecordedStep> &steps, long long *updates) {
  struct PackedIsland {
    int bodies, sweeps;
    std::vector<PackedRow> rows;
  };
  std::vector<PackedIsland> packed;
  std::mt19937 rng(5);
  int widest = 1;
  for (const RecordedStep &step : steps) {
    for (const RecordedIsland &island : step.islands) {
      PackedIsland p{island.bodies, step.sweeps, {}};
      for (const auto &j : island.joints) {
        for (int r = 0; r < j[0]; ++r) {
          p.rows.emplace_back();
          FillRow(p.rows.back(), rng, r, j[1], j[2]);
        }
      }
      widest = std::max(widest, island.bodies);
      packed.push_back(std::move(p));
    }
  }
  std::vector<std::array<float, 6>> fc(widest);
  *updates = 0;
  const Clock::time_point start = Clock::now();
  for (PackedIsland &island : packed) {
    std::fill(fc.begin(), fc.begin() + island.bodies, std::array<float, 6>{});
    auto *forces = reinterpret_cast<float (*)[6]>(fc.data());
    for (int sweep = 0; sweep < island.sweeps; ++sweep) {
      for (PackedRow &row : island.rows) PackedRowUpdate(row, forces);
    }
    *updates += static_cast<long long>(island.sweeps) * static_cast<long long>(island.rows.size());
  }
  const double us = Micros(start, Clock::now());
  float sink = 0;
  for (const PackedIsland &island : packed)
    for (const PackedRow &p : island.rows) sink += p.lambda;
  if (!std::isfinite(sink)) printf("(scene floor diverged)\n");
  return us;
}

const XModel *LoadSample() {
  cm_fuzz::QuietStdout(true);
  Com_InitLoaderServices({.upTo = COM_LOADER_STRINGS, .useFastFiles = COM_FASTFILES_OFF, .hunk = true});
  const std::string base = std::string(ZARVO_BINARY).substr(0, std::string(ZARVO_BINARY).rfind('/')) + "/sample-base";
  Cvar_Set("fs_basepath", base.c_str());
  Cvar_Set("fs_homepath", base.c_str());
  FS_Startup("main");
  Com_LoadBsp(SAMPLE_MAP_PATH);
  int checksum = 0;
  CM_LoadMap(SAMPLE_MAP_PATH, &checksum);
  Com_UnloadBsp();
  const XModel *barrel = XModelPrecache("prop_sample_barrel", Hunk_AllocXModelPrecache, Hunk_AllocXModelPrecacheColl);
  cm_fuzz::QuietStdout(false);
  return barrel && barrel->physPreset ? barrel : nullptr;
}

struct Round {
  double callUs;
  int calls;
  Tally tally;
  int asleep;
};

Round RunRound(const XModel *barrel, int maxMs) {
  Phys_Shutdown();
  Phys_Init();
  std::vector<dxBody *> bodies;
  const float quat[4] = {0, 0, 0, 1}, still[3] = {0, 0, 0};
  // Ten rows of ten over the open floor south of the centre, staggered in height.
  for (int i = 0; i < kBarrels; ++i) {
    const float pos[3] = {-520.0f + 70.0f * float(i % 10) + 5.0f * float((i / 10) % 2), -640.0f + 60.0f * float(i / 10),
                          20.0f + 12.0f * float(i % 7)};
    dxBody *b = Phys_ObjCreate(0, pos, quat, still, barrel->physPreset);
    Phys_ObjSetCollisionFromXModel(barrel, 0, b);
    bodies.push_back(b);
  }
  g_tally = Tally{};
  g_steps.clear();
  Round r{};
  const Clock::time_point start = Clock::now();
  int t = 0;
  for (t = kRunMs; t <= maxMs; t += kRunMs) {
    Phys_RunToTime(0, 0, t);
    ++r.calls;
    bool all = true;
    for (dxBody *b : bodies) all = all && Phys_ObjIsAsleep(b);
    if (all) break;
  }
  r.callUs = Micros(start, Clock::now()) - g_tally.collisionFloorUs - g_tally.recordUs;
  r.tally = g_tally;
  for (dxBody *b : bodies) r.asleep += Phys_ObjIsAsleep(b);
  return r;
}

}  // namespace

int main() {
  const XModel *barrel = LoadSample();
  if (!barrel) {
    printf("phys_world: the sample barrel or map did not load (build sample_content first)\n");
    return 1;
  }
  const int rounds = bench_short::Pick(3, 1);
  const int maxMs = bench_short::Pick(20000, 2000);
  Round best{};
  double bestFloorRows = 0, bestSceneRows = 0;
  long long sceneUpdates = 0;
  for (int i = 0; i < rounds; ++i) {
    const Round r = RunRound(barrel, maxMs);
    const double rowsUs = RowFloorMicros(r.tally.rowUpdates);
    const double sceneUs = SceneRowsFloorMicros(g_steps, &sceneUpdates);
    if (i == 0 || r.callUs < best.callUs) best = r;
    if (i == 0 || rowsUs < bestFloorRows) bestFloorRows = rowsUs;
    if (i == 0 || sceneUs < bestSceneRows) bestSceneRows = sceneUs;
  }
  const double per = 1.0 / best.calls;
  const double call = best.callUs * per, coll = best.tally.collisionUs * per, solver = best.tally.solverUs * per;
  const double collFloor = best.tally.collisionFloorUs * per, rowFloor = bestFloorRows * per;
  printf("100 barrels on mp_sample: %d calls of 50 ms (%d steps), %d of %d asleep at the end\n", best.calls,
         best.tally.steps, best.asleep, kBarrels);
  printf("Phys_RunToTime  %8.1f us per 50 ms of game time (aim < 2000)\n", call);
  printf("  collision     %8.1f us   floor (bare narrow phase) %8.1f us   ratio %.2f (aim <= 1.5)\n", coll, collFloor,
         coll / collFloor);
  printf("  solver        %8.1f us   floor (%lld row updates)   %8.1f us   ratio %.2f (aim <= 1.5)\n", solver,
         best.tally.rowUpdates, rowFloor, solver / rowFloor);
  printf("  solver        %8.1f us   floor (the scene's own %lld rows, island by island) %8.1f us   ratio %.2f (aim <= 1.5)\n",
         solver, sceneUpdates, bestSceneRows * per, solver / (bestSceneRows * per));
  printf("  rest          %8.1f us\n", call - coll - solver);
  return 0;
}
