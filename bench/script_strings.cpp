// Script string interning and lookup per second, beside the same operations on a
// std::unordered_map holding the same texts (find-or-insert with a reference count, and find).
// The argument is the number of distinct texts in the table.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "core/arcommon_mem.h"
#include "script/script.h"

namespace {

std::vector<std::string> MakeNames(int count) {
  std::vector<std::string> names;
  names.reserve(count);
  for (int i = 0; i < count; ++i) names.push_back("maps/mp/_name_" + std::to_string(i * 7919));
  return names;
}

std::vector<int> InternAll(const std::vector<std::string> &names, size_t first) {
  std::vector<int> ids;
  for (size_t n = first; n < names.size(); ++n) ids.push_back(SL_GetString(names[n].c_str(), 0));
  return ids;
}

void ReleaseAll(const std::vector<int> &ids) {
  for (int id : ids) SL_RemoveRefToString(id);
}

// Each text is interned once beforehand, so interning again is the lookup-and-reference path.
void BM_ScriptStringIntern(benchmark::State &state) {
  SL_Init();
  const std::vector<std::string> names = MakeNames(static_cast<int>(state.range(0)));
  const std::vector<int> ids = InternAll(names, 0);
  size_t i = 0;
  for (auto _ : state) {
    const int id = SL_GetString(names[i].c_str(), 0);
    benchmark::DoNotOptimize(id);
    SL_RemoveRefToString(id);
    if (++i == names.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  ReleaseAll(ids);
}

void BM_UnorderedMapIntern(benchmark::State &state) {
  const std::vector<std::string> names = MakeNames(static_cast<int>(state.range(0)));
  std::unordered_map<std::string, std::pair<int, int>> table;  // id, references
  int nextId = 1;
  for (const std::string &name : names) table.emplace(name, std::make_pair(nextId++, 1));
  size_t i = 0;
  for (auto _ : state) {
    auto [it, inserted] = table.try_emplace(names[i], nextId, 0);
    if (inserted) ++nextId;
    ++it->second.second;
    benchmark::DoNotOptimize(it->second.first);
    if (--it->second.second == 0) table.erase(it);
    if (++i == names.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// A text absent from the table: created, then freed by its only release.
void BM_ScriptStringCreateAndFree(benchmark::State &state) {
  SL_Init();
  const std::vector<std::string> names = MakeNames(static_cast<int>(state.range(0)));
  const std::vector<int> ids = InternAll(names, 1);  // names[0] stays absent
  for (auto _ : state) {
    const int id = SL_GetString(names[0].c_str(), 0);
    benchmark::DoNotOptimize(id);
    SL_RemoveRefToString(id);
  }
  state.SetItemsProcessed(state.iterations());
  ReleaseAll(ids);
}

void BM_UnorderedMapCreateAndFree(benchmark::State &state) {
  const std::vector<std::string> names = MakeNames(static_cast<int>(state.range(0)));
  std::unordered_map<std::string, std::pair<int, int>> table;
  int nextId = 1;
  for (size_t n = 1; n < names.size(); ++n) table.emplace(names[n], std::make_pair(nextId++, 1));
  for (auto _ : state) {
    auto it = table.try_emplace(names[0], nextId, 1).first;
    benchmark::DoNotOptimize(it->second.first);
    if (--it->second.second == 0) table.erase(it);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ScriptStringFind(benchmark::State &state) {
  SL_Init();
  const std::vector<std::string> names = MakeNames(static_cast<int>(state.range(0)));
  const std::vector<int> ids = InternAll(names, 0);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SL_FindString(names[i].c_str()));
    if (++i == names.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  ReleaseAll(ids);
}

void BM_UnorderedMapFind(benchmark::State &state) {
  const std::vector<std::string> names = MakeNames(static_cast<int>(state.range(0)));
  std::unordered_map<std::string, int> table;
  int nextId = 1;
  for (const std::string &name : names) table.emplace(name, nextId++);
  size_t i = 0;
  for (auto _ : state) {
    auto it = table.find(names[i]);
    benchmark::DoNotOptimize(it == table.end() ? 0 : it->second);
    if (++i == names.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// Sizes: a small script set, a typical map's strings, and close to the table's 32,767 limit.
#define TABLE_SIZES Arg(1000)->Arg(10000)->Arg(30000)
BENCHMARK(BM_ScriptStringIntern)->TABLE_SIZES;
BENCHMARK(BM_UnorderedMapIntern)->TABLE_SIZES;
BENCHMARK(BM_ScriptStringCreateAndFree)->TABLE_SIZES;
BENCHMARK(BM_UnorderedMapCreateAndFree)->TABLE_SIZES;
BENCHMARK(BM_ScriptStringFind)->TABLE_SIZES;
BENCHMARK(BM_UnorderedMapFind)->TABLE_SIZES;

}  // namespace

int main(int argc, char **argv) {
  Com_InitSmallZoneMemory();
  Com_InitZoneMemory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
