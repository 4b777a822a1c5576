// The load-time builders of raw models: the AABB tree builder on 100,000 triangles of a rolling
// terrain (items per second, and the build's time against sorting the same items' centres once,
// its floor: aim 8x or less), and mass sampling of a collision map of 1,000 brushes, cell by cell
// and a row of cells at a time as the loader samples (brushes and sampled cells per second).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "bench_short.h"
#include "models/aabbtree.h"
#include "models/physics.h"

namespace {

// A grid of quads, two triangles each, over a height field: 224 x 224 quads is 100,352 triangles.
struct Terrain {
  // Item k is the number k and owns mins[k] and maxs[k], so the three vectors must grow together.
  std::vector<int> items;
  std::vector<std::array<float, 3>> mins, maxs;

  explicit Terrain(int side) {
    // Takes grid steps, not world units, so neighbouring quads get the same height at a shared
    // corner and the surface has no cracks.
    auto height = [](int x, int y) {
      return 40.0f * std::sin(0.07f * static_cast<float>(x)) * std::cos(0.05f * static_cast<float>(y)) +
             8.0f * std::sin(0.9f * static_cast<float>(x + 2 * y));
    };
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        // The corners run round the quad, so the triangles 0 1 2 and 0 2 3 share the diagonal from
        // corner 0 to corner 2.
        const float corners[4][3] = {{16.0f * x, 16.0f * y, height(x, y)},
                                     {16.0f * (x + 1), 16.0f * y, height(x + 1, y)},
                                     {16.0f * (x + 1), 16.0f * (y + 1), height(x + 1, y + 1)},
                                     {16.0f * x, 16.0f * (y + 1), height(x, y + 1)}};
        const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (const auto &t : tris) {
          std::array<float, 3> lo{}, hi{};
          for (int a = 0; a < 3; ++a) {
            lo[a] = std::min({corners[t[0]][a], corners[t[1]][a], corners[t[2]][a]});
            hi[a] = std::max({corners[t[0]][a], corners[t[1]][a], corners[t[2]][a]});
          }
          // The size is read before the push, which makes each item's value its own index.
          items.push_back(static_cast<int>(items.size()));
          mins.push_back(lo);
          maxs.push_back(hi);
        }
      }
    }
  }
};

void BM_AabbTreeBuilder(benchmark::State &state) {
  const Terrain terrain(bench_short::Pick(224, 40));
  const int n = static_cast<int>(terrain.items.size());
  // Allocated once and reused by each iteration. At 16 items a leaf, 100,352 triangles fill 6,272
  // leaves, well below this capacity.
  std::vector<AabbTreeNode> nodes(65536);
  double build = 0, sort = 0;
  int nodeCount = 0;
  for (auto _ : state) {
    // The builder gets writable pointers and is asked to reorder the bounds, so each iteration
    // starts from new copies; otherwise later builds could start from already ordered input.
    std::vector<int> items = terrain.items;
    std::vector<std::array<float, 3>> mins = terrain.mins, maxs = terrain.maxs;
    std::vector<float> centres(static_cast<size_t>(n));
    // Keys for the floor, on the x axis only. They are taken before the build, while the bounds
    // are still in their first order.
    for (int i = 0; i < n; ++i) centres[static_cast<size_t>(i)] = (mins[static_cast<size_t>(i)][0] + maxs[static_cast<size_t>(i)][0]) * 0.5f;
    AabbTreeOptions o{};
    o.items = items.data();
    o.itemCount = n;
    o.itemSize = sizeof(int);
    o.reorderBounds = 1;
    // A std::array of three floats is laid out as a plain float[3], so the vector's storage can be
    // passed as rows of three.
    o.mins = reinterpret_cast<float(*)[3]>(mins.data());
    o.maxs = reinterpret_cast<float(*)[3]>(maxs.data());
    o.nodes = nodes.data();
    o.maxNodes = static_cast<int>(nodes.size());
    o.minItemsPerGroup = 1;
    o.maxItemsPerLeaf = 16;
    // These clocks leave out the copying and setup above, which the benchmark's own time per
    // iteration includes.
    const auto t0 = std::chrono::steady_clock::now();
    nodeCount = BuildAabbTree(&o);
    const auto t1 = std::chrono::steady_clock::now();
    std::sort(centres.begin(), centres.end());
    const auto t2 = std::chrono::steady_clock::now();
    build += std::chrono::duration<double>(t1 - t0).count();
    sort += std::chrono::duration<double>(t2 - t1).count();
    benchmark::DoNotOptimize(centres.data());
    benchmark::DoNotOptimize(items.data());
  }
  const double iters = static_cast<double>(state.iterations());
  state.counters["triangles"] = n;
  state.counters["nodes"] = nodeCount;
  // build is the total seconds over all iterations: 100,352 items in 10 iterations taking 0.5 s
  // together give about 2 million a second.
  state.counters["items_per_s"] = n * iters / build;
  state.counters["build_ms"] = 1000 * build / iters;
  state.counters["sort_ms"] = 1000 * sort / iters;
  // Both totals cover the same iterations, so their number cancels out.
  state.counters["ratio"] = build / sort;
  state.SetLabel("aim: ratio (build / one sort of the centres) <= 8");
}
BENCHMARK(BM_AabbTreeBuilder)->Unit(benchmark::kMillisecond);

// 1,000 brushes, 10 x 10 x 10 cubes of 8 units 12 apart, each cut by a sloping plane.
struct BrushField {
  // The geoms point into brushes and the brushes into planes, so these vectors must not be resized
  // once filled. A copy of the struct would still point into the original.
  std::vector<PhysCollmapBrush> brushes;
  std::vector<PhysCollmapPlane> planes;
  std::vector<PhysCollmapGeom> geoms;
  PhysCollmap map{};
  float mins[3] = {0, 0, 0}, maxs[3] = {0, 0, 0};

  explicit BrushField(int side) {
    const int count = side * side * side;
    brushes.resize(static_cast<size_t>(count));
    planes.resize(static_cast<size_t>(count));
    geoms.resize(static_cast<size_t>(count));
    // Makes the normal (h, 0, h) one unit long, since h * h + h * h = 1.
    const float h = std::sqrt(0.5f);
    int i = 0;
    for (int x = 0; x < side; ++x) {
      for (int y = 0; y < side; ++y) {
        for (int z = 0; z < side; ++z, ++i) {
          PhysCollmapBrush &b = brushes[static_cast<size_t>(i)];
          const float o[3] = {12.0f * x, 12.0f * y, 12.0f * z};
          for (int a = 0; a < 3; ++a) {
            b.mins[a] = o[a];
            b.maxs[a] = o[a] + 8;
          }
          PhysCollmapPlane &p = planes[static_cast<size_t>(i)];
          p.normal[0] = h;
          p.normal[2] = h;
          // The plane lies where the x and z offsets from the cube's corner add up to 12. Across
          // the cube that sum runs from 0 to 16, so the plane separates a wedge of 4 by 4 / 2 = 8
          // from the 64 units of cross-section, an eighth of the cube.
          p.dist = h * (o[0] + o[2] + 12);
          // Only the sloping plane is listed; the six faces of the cube are given by mins and maxs
          // alone.
          b.numsides = 1;
          b.planes = &p;
          geoms[static_cast<size_t>(i)].brush = &b;
          geoms[static_cast<size_t>(i)].type = PHYS_GEOM_BRUSH;
        }
      }
    }
    map.count = static_cast<uint32_t>(count);
    map.geoms = geoms.data();
    // The far face of the last cube: 12 * 9 + 8 = 116 for a side of 10. mins stays at zero, where
    // the first cube starts.
    for (int a = 0; a < 3; ++a) maxs[a] = 12.0f * (side - 1) + 8;
  }
};

template <typename Sample>
void MassSamplingBench(benchmark::State &state, Sample sample, const char *label) {
  // Built once, before the timed loop, so only the sampling is measured.
  const BrushField field(bench_short::Pick(10, 4));
  float centre[3] = {}, moments[3] = {}, products[3] = {};
  for (auto _ : state) {
    sample(field, centre, moments, products);
    benchmark::DoNotOptimize(centre);
  }
  state.counters["brushes"] = field.map.count;
  // The count is per iteration; this flag multiplies it by the iterations and divides by the time.
  state.counters["brushes_per_s"] = benchmark::Counter(field.map.count, benchmark::Counter::kIsIterationInvariantRate);
  // 32 * 32 * 32 cells, whatever the number of brushes. Over 116 units a cell is 3.625 wide, a
  // little less than the gap of 4 between cubes.
  state.counters["cells_per_s"] = benchmark::Counter(32768, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(label);
}

void BM_MassSampling(benchmark::State &state) {
  MassSamplingBench(
      state,
      [](const BrushField &field, float *centre, float *moments, float *products) {
        Phys_ComputeMassProperties(field.mins, field.maxs, IsBoxInGeom, &field.map, centre, moments, products);
      },
      "one collision map: 32 x 32 x 32 cells over its bounds");
}
BENCHMARK(BM_MassSampling)->Unit(benchmark::kMillisecond);

// The same field asked a row of 32 cells at a time, as the collision-map loader asks it.
void BM_MassSamplingByRows(benchmark::State &state) {
  MassSamplingBench(
      state,
      [](const BrushField &field, float *centre, float *moments, float *products) {
        // Same bounds, map and outputs as the cell-by-cell run, so the two results can be compared
        // directly.
        Phys_ComputeMassPropertiesByRows(field.mins, field.maxs, IsBoxInGeomRow, &field.map, centre, moments,
                                         products);
      },
      "one collision map: 32 x 32 x 32 cells over its bounds, a row at a time");
}
BENCHMARK(BM_MassSamplingByRows)->Unit(benchmark::kMillisecond);

}  // namespace

// Stays outside the unnamed namespace because it defines main, which must be global.
BENCHMARK_MAIN();
