// Cost of the two cvar operations that run per frame or per command: finding a cvar by name and
// setting a registered cvar from text, with 2,000 cvars registered (about what a running server
// holds). Compare: a lookup should stay a hash and a short chain (tens of ns), a set well under a
// microsecond (it parses, checks the domain and takes the cvar lock).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/arcommon_mem.h"
#include "core/cvar.h"

namespace {

constexpr int kRegistered = 2000;

std::vector<std::string> &Names() {
  static std::vector<std::string> names;
  if (names.empty()) {
    Com_InitSmallZoneMemory();
    char name[32];
    for (int i = 0; i < kRegistered; ++i) {
      snprintf(name, sizeof(name), "bench_%s_%d", (i & 1) ? "sv" : "g", i);
      names.emplace_back(name);
      Cvar_RegisterInt(name, 0, 0, 1000000, 0, "");
    }
  }
  return names;
}

void BM_CvarFindVar(benchmark::State &state) {
  const std::vector<std::string> &names = Names();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Cvar_FindVar(names[i].c_str()));
    i = (i + 7919) % names.size();
  }
}
BENCHMARK(BM_CvarFindVar);

void BM_CvarFindVarMissing(benchmark::State &state) {
  Names();
  for (auto _ : state) benchmark::DoNotOptimize(Cvar_FindVar("bench_no_such_cvar"));
}
BENCHMARK(BM_CvarFindVarMissing);

void BM_CvarSet(benchmark::State &state) {
  const std::vector<std::string> &names = Names();
  const char *values[] = {"12345", "678"};
  size_t i = 0;
  for (auto _ : state) {
    // Each pass over all cvars uses the other value, so every call is a real change.
    benchmark::DoNotOptimize(Cvar_Set(names[i % names.size()].c_str(), values[(i / names.size()) & 1]));
    ++i;
  }
}
BENCHMARK(BM_CvarSet);

}  // namespace

BENCHMARK_MAIN();
