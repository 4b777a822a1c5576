// The player-state delta writer on the three kinds of pair a server frame gives it: a state that
// did not change at all (a player standing, a spectator), a walking player's (its time, origin,
// velocity, bob cycle and movement direction changed) and one where a third of the table's rows
// changed. The origin and velocity go out, as for a client that predicts nothing; the ends past the
// table (hud elements, objectives) are the same, as the snapshot builder knows they mostly are, and
// are not compared. ns_per_state is
// the time of one player state's delta; bytes_per_state what it wrote.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/arcommon_mem.h"
#include "core/cvar.h"
#include "net/msg.h"
#include "net/msg_delta.h"

namespace {

enum PairKind { kUnchanged, kWalking, kThird };

void Change(playerState_s *ps, int kind, std::mt19937 &rng) {
  if (kind == kUnchanged) return;
  if (kind == kWalking) {
    ps->commandTime += 50;
    ps->origin[0] += 9.5f;
    ps->origin[1] -= 3.25f;
    ps->velocity[0] = 190.0f;
    ps->velocity[1] = -65.0f;
    ps->bobCycle = (ps->bobCycle + 7) & 255;
    ps->movementDir = 12;
    return;
  }
  for (int i = 0; i < PLAYER_STATE_FIELDS; i += 3) {
    const int w = static_cast<int>(rng() % 64);
    std::memcpy(reinterpret_cast<byte *>(ps) + playerStateFields[i].wordOffset * 4, &w, 4);
  }
}

void BM_PlayerStateDelta(benchmark::State &state) {
  static bool started = false;
  if (!started) {
    Com_InitSmallZoneMemory();
    Cvar_Init();
    MSG_RegisterCvars();
    started = true;
  }
  constexpr int kPairs = 64;  // as many clients as a full server has, each its own pair
  std::mt19937 rng(11);
  std::vector<std::unique_ptr<playerState_s>> from(kPairs), to(kPairs);
  for (int i = 0; i < kPairs; ++i) {
    from[i] = std::make_unique<playerState_s>();
    from[i]->commandTime = 10000;
    from[i]->clientNum = i;
    from[i]->viewlocked_entNum = PS_VIEWLOCK_NONE;
    from[i]->origin[2] = 64.0f;
    from[i]->hudElems.archived[0].type = 1;
    to[i] = std::make_unique<playerState_s>(*from[i]);
    Change(to[i].get(), static_cast<int>(state.range(0)), rng);
  }
  static byte buffer[16384];
  long long bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) {
      msg_t msg;
      MSG_Init(&msg, buffer, sizeof(buffer));
      deltaInfo_s info{};
      info.clientNum = i;
      MSG_WriteDeltaPlayerstateKnown(&info, &msg, 10000, from[i].get(), to[i].get(), qtrue);
      bytes += msg.curSize;
      benchmark::DoNotOptimize(buffer[0]);
    }
  }
  const double states = static_cast<double>(state.iterations()) * kPairs;
  state.counters["ns_per_state"] =
      benchmark::Counter(states / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes_per_state"] = static_cast<double>(bytes) / states;
  static const char *const names[] = {"unchanged", "walking", "a third of the rows changed"};
  state.SetLabel(names[state.range(0)]);
}

BENCHMARK(BM_PlayerStateDelta)->Arg(kUnchanged)->Arg(kWalking)->Arg(kThird);

}  // namespace

BENCHMARK_MAIN();
