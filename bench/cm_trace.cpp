// Speed of the collision traces on a generated map of 10,000 brushes (a floor and random boxes over
// 8192 x 8192 units, with eight corridors kept free, written by the map writer and loaded as a spawn
// does): rays and player boxes (swept as capsules), short random traces and long ones across the
// map, each through the BSP and leaf-brush trees and, in the same run, against every brush by brute
// force, the two in turns with each one's best round kept; the ratio is what the trees win. Point
// contents per second beside them. Aim: every kind at least 80 times faster through the trees.
#include <cstdio>
#include <cstring>
#include <random>
#include <ctime>
#include <string>
#include <vector>

#include "bench_short.h"
#include "bspwriter.h"
#include "collision/cm_bsp.h"
#include "collision/cm_local.h"
#include "../tests/support/cm_engine.h"

namespace {

constexpr int kBrushes = 10000;
constexpr float kHalfWorld = 4096.0f;

// Corridors 80 units wide along x and y, at these coordinates, are kept free of boxes: long
// traces along them cross the whole map among the boxes and hit nothing.
constexpr float kCorridors[] = {-3072.0f, -1024.0f, 1024.0f, 3072.0f};
constexpr float kCorridorHalfWidth = 40.0f;

bool InCorridor(float lo, float hi) {
  for (float c : kCorridors) {
    if (hi > c - kCorridorHalfWidth && lo < c + kCorridorHalfWidth) return true;
  }
  return false;
}

struct Segment {
  vec3_t start, end;
};

void LoadGeneratedMap() {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> where(-kHalfWorld, kHalfWorld), size(16.0f, 160.0f), height(0.0f, 384.0f);
  const bspwriter::Material stone{"stone", 0, 1};
  bspwriter::Map map;
  map.brushes.push_back(bspwriter::Box({-kHalfWorld, -kHalfWorld, -16}, {kHalfWorld, kHalfWorld, 0}, stone));
  while (map.brushes.size() < kBrushes) {
    const bspwriter::Vec3 mins = {where(rng), where(rng), height(rng)};
    const bspwriter::Vec3 maxs = {mins[0] + size(rng), mins[1] + size(rng), mins[2] + size(rng)};
    if (InCorridor(mins[0], maxs[0]) || InCorridor(mins[1], maxs[1])) continue;
    map.brushes.push_back(bspwriter::Box(mins, maxs, stone));
  }
  map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  cm_fuzz::LoadBuiltMap(map, "maps/mp/bench.d3dbsp");
}

// Short: up to 200 units anywhere among the boxes. Long: from one edge of the map to the opposite
// one among the boxes (most stop at one), or clear, along a corridor.
std::vector<Segment> MakeSegments(bool longTraces, int count, bool clear = false) {
  std::mt19937 rng(longTraces ? 3 : 2);
  std::uniform_real_distribution<float> where(-kHalfWorld, kHalfWorld), step(-200.0f, 200.0f), z(8.0f, 500.0f);
  std::vector<Segment> out(count);
  for (Segment &s : out) {
    if (longTraces) {
      float y0 = where(rng), y1 = where(rng);
      if (clear) y0 = y1 = kCorridors[rng() % 4];
      const float h0 = z(rng), h1 = clear ? h0 : z(rng);
      const bool alongX = rng() & 1;
      const vec3_t a = {alongX ? -kHalfWorld + 1 : y0, alongX ? y0 : -kHalfWorld + 1, h0};
      const vec3_t b = {alongX ? kHalfWorld - 1 : y1, alongX ? y1 : kHalfWorld - 1, h1};
      memcpy(s.start, a, sizeof(a));
      memcpy(s.end, b, sizeof(b));
    } else {
      const vec3_t a = {where(rng), where(rng), z(rng)};
      const vec3_t b = {a[0] + step(rng), a[1] + step(rng), a[2] + step(rng) * 0.25f};
      memcpy(s.start, a, sizeof(a));
      memcpy(s.end, b, sizeof(b));
    }
  }
  return out;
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

// The two loops of a comparison run in turns, each first in half of the rounds, so that neither
// gains from warming the caches and branch predictors for the other; each keeps its best round,
// which the other loads of a shared machine disturb least.

float g_sink;  // keeps the results alive

void Compare(const char *what, const std::vector<Segment> &segments, const vec3_t mins, const vec3_t maxs,
             int bruteCount) {
  const int treeCount = static_cast<int>(segments.size());
  auto trees = [&] {
    return PerSecond(treeCount, [&](int i) {
      trace_t tr;
      CM_BoxTrace(&tr, segments[i].start, segments[i].end, mins, maxs, 0, -1);
      g_sink += tr.fraction;
    });
  };
  auto everyBrush = [&] {
    return PerSecond(bruteCount, [&](int i) {
      trace_t tr;
      memset(&tr, 0, sizeof(tr));
      tr.fraction = 1.0f;
      CM_TraceAllBrushes(&tr, segments[i].start, segments[i].end, mins, maxs, -1);
      g_sink += tr.fraction;
    });
  };
  double tree = 0.0, brute = 0.0;
  for (int round = 0, rounds = bench_short::Pick(6, 1); round < rounds; ++round) {
    double a, b;
    if (round % 2 == 0) {
      a = trees();
      b = everyBrush();
    } else {
      b = everyBrush();
      a = trees();
    }
    tree = a > tree ? a : tree;
    brute = b > brute ? b : brute;
  }
  printf("%-36s trees %10.0f /s   every brush %8.0f /s   ratio %6.1fx (aim >= 80)\n", what, tree, brute,
         tree / brute);
}

}  // namespace

int main() {
  cm_fuzz::InitCollisionEngine();
  LoadGeneratedMap();
  cm_fuzz::QuietStdout(false);
  printf("map: %d brushes, %d leafs, %d nodes, %d partition-tree nodes\n", cm.numBrushes, cm.numLeafs, cm.numNodes,
         cm.numLeafBrushNodes);

  const vec3_t point = {0, 0, 0};
  const vec3_t playerMins = {-15, -15, 0}, playerMaxs = {15, 15, 70};
  const std::vector<Segment> shortTraces = MakeSegments(false, 200000);
  const std::vector<Segment> longTraces = MakeSegments(true, 20000);
  Compare("short rays (up to 200 units)", shortTraces, point, point, 2000);
  Compare("short player boxes (capsules)", shortTraces, playerMins, playerMaxs, 2000);
  Compare("long rays (across the map)", longTraces, point, point, 500);
  Compare("long player boxes (capsules)", longTraces, playerMins, playerMaxs, 500);
  const std::vector<Segment> clearTraces = MakeSegments(true, 20000, true);
  Compare("long clear rays (corridors)", clearTraces, point, point, 500);
  Compare("long clear player boxes (corridors)", clearTraces, playerMins, playerMaxs, 500);

  const double contents = PerSecond(static_cast<int>(shortTraces.size()), [&](int i) {
    g_sink += static_cast<float>(CM_PointContents(shortTraces[i].start, 0));
  });
  printf("%-34s %10.0f /s\n", "point contents", contents);
  return g_sink == 12345.0f ? 1 : 0;
}
