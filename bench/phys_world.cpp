// Speed of the physics system's world step on the sample map: 100 sample barrels (their model's
// preset and collision map) dropped over the open floor in world 0, run in 50 ms calls of
// Phys_RunToTime until every one sleeps. Printed per 50 ms of game time: the whole call, split into
// the collision against the map, the solver step and the rest (drag, poses, sweeps, bookkeeping);
// and their floors, measured on the same scene:
// - collision: the bare narrow phase alone (dCollide of every awake geom against the world geom,
//   no reduction, no joints), run on the same state just before each step's collision pass;
// - solver: the same number of projected Gauss-Seidel row updates (sweeps x rows of the step's
//   contact joints) done by a plain loop over a packed row array.
// Aim: collision and solver at most 1.5 times their floors, the whole call under 2 ms per 50 ms of
// game time. Each figure is the fastest of three rounds. ZARVO_BENCH_SHORT=1 runs one short round.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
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
  int steps = 0;
};
Tally g_tally;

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
  const Clock::time_point t0 = Clock::now();
  __real__Z15dWorldQuickStepP7dxWorldf(w, seconds);
  g_tally.solverUs += Micros(t0, Clock::now());
}

namespace {

// `updates` row updates over a packed array of 42 rows (three rows of each of 14 contacts), bodies
// of one island, as the solver's sweep does them.
double RowFloorMicros(long long updates) {
  std::vector<PackedRow> packed(PHYS_ISLAND_MAX_BODIES * 3);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1, 1);
  for (size_t r = 0; r < packed.size(); ++r) {
    PackedRow &p = packed[r];
    for (float *f : {p.J1l, p.J1a, p.J2l, p.J2a, p.iMJ1l, p.iMJ1a, p.iMJ2l, p.iMJ2a})
      for (int k = 0; k < 3; ++k) f[k] = u(rng) * 0.1f;
    p.rhs = u(rng);
    p.Adcfm = 1e-4f;
    p.lo = r % 3 ? -1.0f : 0.0f;
    p.hi = 1;
    p.lambda = 0;
    p.b1 = static_cast<int>(r / 3);
    p.b2 = -1;
  }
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
  r.callUs = Micros(start, Clock::now()) - g_tally.collisionFloorUs;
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
  double bestFloorRows = 0;
  for (int i = 0; i < rounds; ++i) {
    const Round r = RunRound(barrel, maxMs);
    const double rowsUs = RowFloorMicros(r.tally.rowUpdates);
    if (i == 0 || r.callUs < best.callUs) best = r;
    if (i == 0 || rowsUs < bestFloorRows) bestFloorRows = rowsUs;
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
  printf("  rest          %8.1f us\n", call - coll - solver);
  return 0;
}
