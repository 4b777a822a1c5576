// Script variable creation and removal, and child lookup by (parent, name), per second, beside
// the same operations on a std::unordered_map keyed by (parent, name) holding as many entries
// (the argument is the number of live children in the pool while the operation runs); the
// pool's share of a script call (its local object and parameters) and of an array's life; and
// script vectors made, stored and released in an arena that strings have cut up, beside the same
// 16-byte blocks from malloc and free.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "core/arcommon_mem.h"
#include "script/script.h"

namespace {

constexpr unsigned int kParents = 16;  // children spread over several objects, as locals and fields are

void EnsureEngine() {
  static bool ready = false;
  if (ready) return;
  Com_InitSmallZoneMemory();
  Com_InitZoneMemory();
  SL_Init();
  ready = true;
}

struct Pool {
  std::vector<unsigned int> parents;
  explicit Pool(int children) {
    EnsureEngine();
    Scr_InitVariables();
    for (unsigned int p = 0; p < kParents; ++p) parents.push_back(AllocObject());
    for (int i = 0; i < children; ++i) {
      VariableValue v;
      v.type = VAR_INTEGER;
      v.u.intValue = i;
      SetVariableValue(GetNewVariable(parents[i % kParents], Name(i)), &v);
    }
  }
  ~Pool() {
    for (unsigned int p : parents) RemoveRefToObject(p);
  }
  // Names as the compiler hands them out: small dense numbers.
  static unsigned int Name(int i) { return static_cast<unsigned int>(i / kParents + 1); }
};

uint64_t Key(unsigned int parent, unsigned int name) { return (static_cast<uint64_t>(parent) << 24) | name; }

struct Map {
  std::unordered_map<uint64_t, VariableValue> table;
  explicit Map(int children) {
    table.reserve(static_cast<size_t>(children) + 1);
    for (int i = 0; i < children; ++i) {
      VariableValue v;
      v.type = VAR_INTEGER;
      v.u.intValue = i;
      table.emplace(Key(i % kParents + 1, Pool::Name(i)), v);
    }
  }
};

// A new child under a fresh name, then its removal: a local variable's life.
void BM_ScriptVariableCreateRemove(benchmark::State &state) {
  Pool pool(static_cast<int>(state.range(0)));
  const unsigned int name = 60000;
  unsigned int p = 0;
  for (auto _ : state) {
    const unsigned int parent = pool.parents[p];
    benchmark::DoNotOptimize(GetNewVariable(parent, name));
    RemoveVariable(parent, name);
    if (++p == kParents) p = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_UnorderedMapCreateRemove(benchmark::State &state) {
  Map map(static_cast<int>(state.range(0)));
  const unsigned int name = 60000;
  unsigned int p = 0;
  for (auto _ : state) {
    VariableValue v{};
    auto it = map.table.emplace(Key(p + 1, name), v).first;
    benchmark::DoNotOptimize(it);
    map.table.erase(it);
    if (++p == kParents) p = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// Looking up existing children by name, cycling through all of them.
void BM_ScriptVariableFind(benchmark::State &state) {
  const int children = static_cast<int>(state.range(0));
  Pool pool(children);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindVariable(pool.parents[i % kParents], Pool::Name(i)));
    if (++i == children) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_UnorderedMapFind(benchmark::State &state) {
  const int children = static_cast<int>(state.range(0));
  Map map(children);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.table.find(Key(i % kParents + 1, Pool::Name(i))));
    if (++i == children) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// What a script call does in the pool: a local object for the callee, one child per parameter,
// and at the return the locals removed, the object killed and released. The argument is the
// number of parameters.
void BM_ScriptCallLocalObject(benchmark::State &state) {
  Pool pool(1000);
  const unsigned int self = pool.parents[0];
  const unsigned int caller = AllocThread(self);
  AddRefToObject(self);
  const int params = static_cast<int>(state.range(0));
  for (auto _ : state) {
    AddRefToObject(self);
    const unsigned int local = AllocChildThread(self, caller);
    for (int i = 0; i < params; ++i) {
      VariableValue v;
      v.type = VAR_INTEGER;
      v.u.intValue = i;
      SetVariableValue(GetNewVariable(local, static_cast<unsigned int>(i + 1)), &v);
    }
    Scr_KillThread(local);
    RemoveRefToObject(local);
  }
  Scr_KillThread(caller);
  RemoveRefToObject(caller);
  state.SetItemsProcessed(state.iterations());
}

// An array of integer keys built and freed, as a script's `a = []; a[i] = ...` loop leaves it.
// The argument is the number of elements.
void BM_ScriptArrayBuildAndFree(benchmark::State &state) {
  Pool pool(1000);
  const int elements = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const unsigned int array = Scr_AllocArray();
    for (int i = 0; i < elements; ++i) {
      VariableValue v;
      v.type = VAR_INTEGER;
      v.u.intValue = i;
      SetVariableValue(Scr_GetVarId(GetArrayVariableIndex(array, i)), &v);
    }
    int sum = 0;
    for (int i = 0; i < elements; ++i) sum += GetVariableValueAddress(FindArrayVariable(array, i))->intValue;
    benchmark::DoNotOptimize(sum);
    RemoveRefToObject(array);
  }
  state.SetItemsProcessed(state.iterations() * elements);
}

// A script's vector arithmetic in the pool: each step makes two vectors (an operand and the
// result, as `origin + up` does), stores the result in a variable (releasing the one it held) and
// releases the operand. Items: vectors made.
void BM_ScriptVectorValues(benchmark::State &state) {
  Pool pool(1000);
  // Strings of script sizes interned and every third one released, as a running game leaves the
  // memory tree: the vectors take blocks among them.
  std::mt19937 random(3);
  std::vector<unsigned int> strings;
  char text[64];
  for (int i = 0; i < 6000; ++i) {
    const int length = 4 + static_cast<int>(random() % 56);
    for (int c = 0; c < length; ++c) text[c] = static_cast<char>('a' + random() % 26);
    text[length] = 0;
    strings.push_back(SL_GetString(text, 0));
  }
  for (size_t i = 0; i < strings.size(); i += 3) SL_RemoveRefToString(static_cast<int>(strings[i]));
  const unsigned int holder = GetNewVariable(pool.parents[1], 1);
  float v[3] = {1, 2, 3};
  for (auto _ : state) {
    v[0] += 1;
    const float *operand = Scr_AllocVector(v);
    VariableValue result;
    result.type = VAR_VECTOR;
    result.u.vectorValue = Scr_AllocVector(operand);
    SetVariableValue(holder, &result);
    RemoveRefToVector(operand);
  }
  RemoveVariable(pool.parents[1], 1);
  for (size_t i = 0; i < strings.size(); ++i)
    if (i % 3) SL_RemoveRefToString(static_cast<int>(strings[i]));
  state.SetItemsProcessed(state.iterations() * 2);
}

// The same steps with blocks of the C library's allocator.
void BM_MallocVectorValues(benchmark::State &state) {
  float v[3] = {1, 2, 3};
  float *held = static_cast<float *>(malloc(16));
  for (auto _ : state) {
    v[0] += 1;
    float *operand = static_cast<float *>(malloc(16));
    benchmark::DoNotOptimize(operand);
    memcpy(operand, v, sizeof(v));
    float *result = static_cast<float *>(malloc(16));
    benchmark::DoNotOptimize(result);
    memcpy(result, operand, sizeof(v));
    free(held);
    held = result;
    free(operand);
  }
  free(held);
  state.SetItemsProcessed(state.iterations() * 2);
}

BENCHMARK(BM_ScriptVectorValues);
BENCHMARK(BM_MallocVectorValues);
BENCHMARK(BM_ScriptCallLocalObject)->Arg(1)->Arg(2)->Arg(4);
BENCHMARK(BM_ScriptArrayBuildAndFree)->Arg(100)->Arg(10000);
BENCHMARK(BM_ScriptVariableCreateRemove)->Arg(1000)->Arg(30000)->Arg(60000);
BENCHMARK(BM_UnorderedMapCreateRemove)->Arg(1000)->Arg(30000)->Arg(60000);
BENCHMARK(BM_ScriptVariableFind)->Arg(1000)->Arg(30000)->Arg(60000);
BENCHMARK(BM_UnorderedMapFind)->Arg(1000)->Arg(30000)->Arg(60000);

}  // namespace

BENCHMARK_MAIN();
