// Zone and hunk allocation against glibc malloc/free on the same request sizes: a batch of
// allocations followed by their release, so that the zone's first-fit search and merging and the
// hunk's pointer bump and page commits are measured as the engine uses them.
// Compare each BM_Zone*/BM_Hunk* figure with the BM_Malloc* figure of the same arguments.
// glibc is set up as for a long-running server: trimming off, so that memory freed at the top of the
// heap stays with the process instead of going back to the kernel and being faulted in again at the
// next allocation.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <vector>

#include "core/arcommon_mem.h"
#include "core/cvar.h"

namespace {

constexpr int kBatch = 256;
constexpr int kZoneBytes = 64 * 1048576;

void EnsureZones() {
  static bool ready = false;
  if (ready) return;
  Com_InitSmallZoneMemory();
  // A private main zone: the benchmark needs no cvar system.
  auto *zone = static_cast<memzone_t *>(calloc(kZoneBytes, 1));
  Z_ClearZone(zone, kZoneBytes);
  mainzone = zone;
  ready = true;
}

void EnsureHunk() {
  static bool ready = false;
  if (ready) return;
  EnsureZones();
  Cvar_SetBool(Cvar_RegisterBool("useFastFiles", 1, CVAR_WRITEPROTECTED, "Enables loading data from fast files"), 1);
  Com_InitHunkMemory();
  ready = true;
}

// Sizes vary inside the batch as strings and records do: size, size/2, size*2, ...
int SizeAt(int base, int i) {
  static const int scale[4] = {2, 1, 4, 3};
  return base * scale[i & 3] / 2 + (i & 7);
}

void BM_ZoneMallocFree(benchmark::State &state) {
  EnsureZones();
  int base = static_cast<int>(state.range(0));
  std::vector<void *> ptrs(kBatch);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) ptrs[i] = Z_Malloc(SizeAt(base, i));
    // Free every other block first so that merging happens on both sides.
    for (int i = 0; i < kBatch; i += 2) Z_Free(ptrs[i]);
    for (int i = 1; i < kBatch; i += 2) Z_Free(ptrs[i]);
    benchmark::DoNotOptimize(ptrs.data());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_MallocFree(benchmark::State &state) {
  int base = static_cast<int>(state.range(0));
  std::vector<void *> ptrs(kBatch);
  for (auto _ : state) {
    // calloc: the zone hands out zeroed memory too.
    for (int i = 0; i < kBatch; ++i) ptrs[i] = calloc(static_cast<size_t>(SizeAt(base, i)), 1);
    for (int i = 0; i < kBatch; i += 2) free(ptrs[i]);
    for (int i = 1; i < kBatch; i += 2) free(ptrs[i]);
    benchmark::DoNotOptimize(ptrs.data());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_SmallZoneCopyString(benchmark::State &state) {
  EnsureZones();
  static const char *const texts[] = {"sv_hostname", "0", "", "mp_yards", "g_gametype", "dm"};
  std::vector<const char *> copies(kBatch);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) copies[i] = CopyString(texts[i % 6]);
    for (int i = 0; i < kBatch; ++i) FreeString(copies[i]);
    benchmark::DoNotOptimize(copies.data());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Per-map data: many permanent allocations, then the whole map released at once.
void BM_HunkAllocClear(benchmark::State &state) {
  EnsureHunk();
  int base = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(Hunk_AllocLowInternal(SizeAt(base, i)));
    Hunk_ClearToMarkLow(0);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Load-time scratch: temporary blocks taken and given back in stack order.
void BM_HunkTempMemory(benchmark::State &state) {
  EnsureHunk();
  int base = static_cast<int>(state.range(0));
  std::vector<void *> ptrs(kBatch);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) ptrs[i] = Hunk_AllocateTempMemory(SizeAt(base, i));
    for (int i = kBatch - 1; i >= 0; --i) Hunk_FreeTempMemory(ptrs[i]);
    benchmark::DoNotOptimize(ptrs.data());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

BENCHMARK(BM_ZoneMallocFree)->Arg(16)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(BM_SmallZoneCopyString);
BENCHMARK(BM_HunkAllocClear)->Arg(16)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(BM_HunkTempMemory)->Arg(16)->Arg(64)->Arg(512)->Arg(4096);

int main(int argc, char **argv) {
  mallopt(M_TRIM_THRESHOLD, -1);
  benchmark::AddCustomContext("glibc malloc", "trimming off (M_TRIM_THRESHOLD -1), as for a long-running server");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
