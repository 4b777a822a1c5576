// The snapshot archive of a full server: 64 followable players and 1,024 entities written every
// frame, against a base up to a second old (one frame in sv_fps a full one). Each player walks,
// turns and changes a few other rows a frame, so against a base 20 frames old about a hundred rows
// differ, as in a match; each entity differs from its baseline in a dozen words and the players'
// ones move. floor_us is a memcpy of the states the archive reads (every player's and client's
// state and every archived entity), ratio the archive's time over it. frame_bytes is what a frame
// adds to the archive's ring.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench_engine.h"
#include "bench_short.h"
#include "game/game.h"
#include "net/msg_delta.h"
#include "server/server_local.h"
#include "server/sv_snapshot.h"

namespace {

constexpr int kClients = 64;
constexpr int kEntities = 1024;
constexpr int kFollowable = 4;
using Clock = std::chrono::steady_clock;

gentity_s entities[kEntities];
byte messageBuffer[131072];
std::mt19937 rng(23);

int Pick(int below) { return static_cast<int>(rng() % static_cast<unsigned>(below)); }

void SetWord(void *record, int word, int value) {
  std::memcpy(static_cast<byte *>(record) + word * 4, &value, sizeof(value));
}

void EngineOnce() {
  static bool ready = [] {
    bench_engine::StartServerCore();
    Cvar_SetInt(sv_maxclients, kClients);
    sv.state = SS_GAME;
    SV_InitArchivedSnapshot();
    for (int i = 0; i < kEntities; ++i) {
      gentity_s &e = entities[i];
      e.s.number = i;
      e.s.eType = i < kClients ? 1 : 1 + i % 12;
      e.r.isLinked = 1;
      e.r.svFlags = SVF_BROADCAST;
      sv.svEntities[i].baseline = e.s;
      // Away from the baseline: where it stands, its model, flags, times and events.
      e.s.lerp.pos.trBase[0] = static_cast<float>(i * 13 % 4000) - 2000.0f;
      e.s.lerp.pos.trBase[1] = static_cast<float>(i * 7 % 4000) - 2000.0f;
      e.s.lerp.pos.trBase[2] = static_cast<float>(i % 300);
      e.s.lerp.apos.trBase[1] = static_cast<float>(i % 360) + 0.5f;
      e.s.lerp.eFlags = i & 0x30;
      e.s.lerp.pos.trTime = 90000 + i;
      e.s.index = 1 + i % 200;
      e.s.solid = 0x40;
      e.s.eventSequence = i % 64;
      e.s.events[0] = 3;
      e.s.weapon = i % 30;
      e.s.legsAnim = i % 700;
      e.s.torsoAnim = i % 500;
      e.r.absmin[0] = e.s.lerp.pos.trBase[0] - 16.0f;
      e.r.absmax[0] = e.s.lerp.pos.trBase[0] + 16.0f;
    }
    SV_LocateGameData(entities, kEntities, sizeof(gentity_s), static_cast<gclient_s *>(G_GetPlayerState(0)),
                      G_GetClientSize());
    for (int c = 0; c < kClients; ++c) {
      svs.clients[c].state = CS_ACTIVE;
      svs.clients[c].gentity = &entities[c];
      auto *ps = static_cast<playerState_s *>(G_GetPlayerState(c));
      ps->clientNum = c;
      ps->otherFlags = kFollowable;
      ps->viewHeightCurrent = 60.0f;
      ps->viewlocked_entNum = PS_VIEWLOCK_NONE;
      ps->weapon = 3;
      ps->ammoCount[3] = 90;
      ps->clipAmmoCount[3] = 30;
      ps->hudElems.archived[0].type = 1;
      ps->hudElems.archived[0].x = 320.0f;
      auto *cs = static_cast<clientState_s *>(G_GetClientState(c));
      cs->clientNum = c;
      cs->team = 1 + c % 2;
      std::snprintf(cs->netname, sizeof(cs->netname), "player%d", c);
    }
    svs.time = 100000;
    return true;
  }();
  (void)ready;
}

// What a frame of play changes: every player moves and turns, and a few of his other rows (ammo,
// timers, animations) take new values; the players' entities follow them.
void Play(int fps) {
  svs.time += 1000 / fps;
  for (int c = 0; c < kClients; ++c) {
    auto *ps = static_cast<playerState_s *>(G_GetPlayerState(c));
    ps->commandTime = svs.time;
    ps->origin[0] += 9.5f;
    ps->origin[1] -= 3.25f + static_cast<float>(c) * 0.01f;
    ps->velocity[0] = static_cast<float>(Pick(380) - 190);
    ps->velocity[1] = static_cast<float>(Pick(380) - 190);
    ps->viewangles[1] = static_cast<float>(Pick(36000)) / 100.0f;
    ps->bobCycle = (ps->bobCycle + 7) & 255;
    for (int k = 0; k < 6; ++k) {
      const int row = Pick(PLAYER_STATE_FIELDS);
      const deltaField_t &f = playerStateFields[row];
      if (f.wordOffset == 0) continue;
      SetWord(ps, f.wordOffset, Pick(64));
    }
    ps->clipAmmoCount[3] = 1 + Pick(30);
    gentity_s &e = entities[c];
    e.s.lerp.pos.trBase[0] = ps->origin[0];
    e.s.lerp.pos.trBase[1] = ps->origin[1];
    e.s.lerp.apos.trBase[1] = ps->viewangles[1];
    e.s.legsAnim = Pick(700);
  }
}

double Since(Clock::time_point t) { return std::chrono::duration<double, std::micro>(Clock::now() - t).count(); }

// The floor: one copy of what the archive reads.
struct FloorCopy {
  std::vector<playerState_s> ps = std::vector<playerState_s>(kClients);
  std::vector<clientState_s> cs = std::vector<clientState_s>(kClients);
  std::vector<archivedEntity_s> ents = std::vector<archivedEntity_s>(kEntities);
  double Run() {
    const auto t = Clock::now();
    for (int c = 0; c < kClients; ++c) {
      std::memcpy(&ps[c], G_GetPlayerState(c), sizeof(playerState_s));
      std::memcpy(&cs[c], G_GetClientState(c), sizeof(clientState_s));
    }
    for (int i = 0; i < kEntities; ++i) std::memcpy(&ents[i].s, &entities[i].s, sizeof(entityState_s));
    benchmark::DoNotOptimize(ps.data());
    benchmark::DoNotOptimize(ents.data());
    return Since(t);
  }
};

void BM_ArchiveFrame(benchmark::State &state) {
  EngineOnce();
  const int fps = static_cast<int>(state.range(0));
  Cvar_SetInt(sv_fps, fps);
  // Past the first second and the ring's first pages, as on a running server.
  for (int i = 0; i < bench_short::Pick(3 * fps, 2); ++i) {
    Play(fps);
    msg_t msg;
    MSG_Init(&msg, messageBuffer, sizeof(messageBuffer));
    SV_ArchiveSnapshot(&msg);
    SV_StoreArchivedSnapshot(&msg);
  }
  FloorCopy floor;
  double archiveUs = 0, floorUs = 0;
  long long bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Play(fps);
    state.ResumeTiming();
    const auto t = Clock::now();
    msg_t msg;
    MSG_Init(&msg, messageBuffer, sizeof(messageBuffer));
    SV_ArchiveSnapshot(&msg);
    if (msg.overflowed) state.SkipWithError("the archive frame overflowed");
    SV_StoreArchivedSnapshot(&msg);
    archiveUs += Since(t);
    bytes += msg.curSize;
    state.PauseTiming();
    floorUs += floor.Run();
    state.ResumeTiming();
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["archive_us"] = archiveUs / frames;
  state.counters["floor_us"] = floorUs / frames;
  state.counters["ratio"] = floorUs > 0 ? archiveUs / floorUs : 0.0;
  state.counters["frame_bytes"] = static_cast<double>(bytes) / frames;
}
// Argument: sv_fps (a full frame once in that many).
BENCHMARK(BM_ArchiveFrame)->Arg(20)->Arg(250)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
