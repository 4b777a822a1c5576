// Speed of the prone validity test near walls, where it does the most work: the single test of a
// body whose feet end against a wall (every trace of the test runs), and the prone turn of the view
// update for a player lying along a wall who asks to turn half round, whose search tests the body
// once per degree it gives back. Every trace through the movement's server trace handler is
// counted. Printed: microseconds and traces per call, for each case.
#include <chrono>
#include <cstdio>

#include "bench_short.h"
#include "../tests/support/pmove_map.h"

namespace {

long long g_traces = 0;

}  // namespace

// The movement's server trace handler, reached through the linker's wrap of G_TraceCapsule (set
// for this program only): counts, then traces as always.
void G_TraceCapsule_Real(trace_t *, const float *, const float *, const float *, const float *, int, int) __asm__(
    "__real__Z14G_TraceCapsuleP7trace_tPKfS2_S2_S2_ii");
void G_TraceCapsule_Wrap(trace_t *results, const float *start, const float *mins, const float *maxs,
                         const float *end, int passEntityNum, int contentMask) __asm__(
    "__wrap__Z14G_TraceCapsuleP7trace_tPKfS2_S2_S2_ii");
void G_TraceCapsule_Wrap(trace_t *results, const float *start, const float *mins, const float *maxs,
                         const float *end, int passEntityNum, int contentMask) {
  ++g_traces;
  G_TraceCapsule_Real(results, start, mins, maxs, end, passEntityNum, contentMask);
}

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
  double usPerCall;
  double tracesPerCall;
};

template <typename F>
Result Measure(int calls, F call) {
  g_traces = 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < calls; ++i) call();
  const auto t1 = Clock::now();
  return {std::chrono::duration<double, std::micro>(t1 - t0).count() / calls,
          static_cast<double>(g_traces) / calls};
}

int AngleUnits(float degrees) { return static_cast<int>(degrees * 65536.0f / 360.0f) & 0xffff; }

}  // namespace

int main() {
  pmove_map::Load();
  cm_fuzz::QuietStdout(false);
  const int calls = bench_short::Pick(20000, 20);
  float torso = 0.0f, waist = 0.0f;
  int fits = 0;

  // Lying 50 from the wall face x = -300, head away from it: the body is stopped by the wall far
  // enough out not to be refused at once, so the test goes on through the torso probe and the legs'
  // reach (the longest road of a single test on this map: 6 traces).
  const float nearWall[3] = {-250.0f, 0.0f, 0.125f};
  const Result single = Measure(calls, [&] {
    fits += BG_CheckProneValid(0, nearWall, 15, 30, 0, &torso, &waist, 1, 1, 1, PMOVE_HANDLER_SERVER, 0, 50);
  });
  // The same test in the open, for comparison.
  const float open[3] = {-600.0f, 300.0f, 0.125f};
  const Result inOpen = Measure(calls, [&] {
    fits += BG_CheckProneValid(0, open, 15, 30, 0, &torso, &waist, 1, 1, 1, PMOVE_HANDLER_SERVER, 0, 50);
  });

  // Lying along the wall (body toward -y, 16 from the face) and asking to face the wall's far side
  // in one command: every body turn toward the wall is refused and the view is pulled back a degree
  // at a time.
  const int turnCalls = bench_short::Pick(2000, 5);
  playerState_s ps{};
  UserCmd cmd{};
  const Result turn = Measure(turnCalls, [&] {
    ps = playerState_s{};
    ps.origin[0] = -284.0f;
    ps.origin[2] = 0.125f;
    ps.pm_flags = PMF_PRONE;
    ps.viewHeightTarget = 11;
    ps.viewHeightCurrent = 11.0f;
    ps.groundEntityNum = ENTITYNUM_WORLD;
    ps.proneDirection = 90.0f;
    ps.viewangles[1] = 90.0f;
    cmd = UserCmd{};
    cmd.angles[1] = AngleUnits(270.0f);
    PM_UpdateViewAngles(&ps, 66.0f, &cmd, PMOVE_HANDLER_SERVER);
  });
  printf("prone test near a wall: %.2f us per call, %.1f traces per call\n", single.usPerCall, single.tracesPerCall);
  printf("prone test in the open: %.2f us per call, %.1f traces per call\n", inOpen.usPerCall, inOpen.tracesPerCall);
  printf("prone turn along a wall (view update): %.2f us per call, %.1f traces per call\n", turn.usPerCall,
         turn.tracesPerCall);
  printf("(fits %d, final body yaw %.1f, view yaw %.1f)\n", fits, ps.proneDirection, ps.viewangles[1]);
  return 0;
}
