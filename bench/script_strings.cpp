// Script string interning and lookup per second, beside the same operations on a
// std::unordered_map holding the same texts (find-or-insert with a reference count, and find).
// The argument is the number of distinct texts in the table. Then concatenation as the
// interpreter does it, with the main thread holding the script memory alone and with another
// thread keeping it shared.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/arcommon_mem.h"
#include "script/scr_variable.h"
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

// s = "" and then s = s + "ab" ten times, as the interpreter runs it: both operands pushed (a
// reference each), joined, and the old value of s released (freed). First argument 1: another
// thread interns a string every few microseconds, so the memory stays shared (every count change
// atomic, every take of the lock a locked instruction); 0: the main thread holds it alone. The
// second is the piece's length: "ab", or a 400-byte text whose joins copy kilobytes.
void BM_ScriptStringConcat(benchmark::State &state) {
  SL_Init();
  std::atomic<bool> stop{false};
  std::thread keeper;
  if (state.range(0)) {
    keeper = std::thread([&stop] {
      while (!stop.load()) {
        SL_RemoveRefToString(SL_GetString("keeper", 0));
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
        while (std::chrono::steady_clock::now() < until) {
        }
      }
    });
  }
  const int empty = SL_GetString("", 0);
  const int piece = SL_GetString(state.range(1) == 2 ? "ab" : std::string(state.range(1), 'p').c_str(), 0);
  for (auto _ : state) {
    int s = empty;
    SL_AddRefToString(s);
    for (int j = 0; j < 10; ++j) {
      SL_AddRefToString(s);
      SL_AddRefToString(piece);
      const int joined = SL_ConcatStrings(s, piece, SCR_MAX_STRING_LEN);
      SL_RemoveRefToString(s);
      s = joined;
    }
    benchmark::DoNotOptimize(s);
    SL_RemoveRefToString(s);
  }
  state.SetItemsProcessed(state.iterations() * 10);
  stop.store(true);
  if (keeper.joinable()) keeper.join();
  SL_RemoveRefToString(piece);
  SL_RemoveRefToString(empty);
}

// Sizes: a small script set, a typical map's strings, and close to the table's 32,767 limit.
#define TABLE_SIZES Arg(1000)->Arg(10000)->Arg(30000)
BENCHMARK(BM_ScriptStringIntern)->TABLE_SIZES;
BENCHMARK(BM_UnorderedMapIntern)->TABLE_SIZES;
BENCHMARK(BM_ScriptStringCreateAndFree)->TABLE_SIZES;
BENCHMARK(BM_UnorderedMapCreateAndFree)->TABLE_SIZES;
BENCHMARK(BM_ScriptStringFind)->TABLE_SIZES;
BENCHMARK(BM_UnorderedMapFind)->TABLE_SIZES;
BENCHMARK(BM_ScriptStringConcat)->ArgNames({"shared", "piece"})->Args({0, 2})->Args({1, 2})->Args({0, 400});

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
