// Snapshot building and sending for 64 clients and 1,024 entities that all see each other, with
// every entity or only the 64 players moving every frame, and every client acknowledging every
// snapshot (so each one is a delta against the previous frame). One iteration is one server frame
// for all 64 clients; the counters split its CPU time into build (choosing the entities and
// clients and listing them), delta (writing the snapshot message), Huffman (coding it, scrambled
// as it is coded, as the server sends it) and send (the net channel and its fragments), in
// microseconds per frame. budget_ratio is
// the frame's share of the budget of 1000 / sv_fps ms; goal_ratio its share of the goal, 1 ms per
// frame at sv_fps 20 (2% of its 50 ms): below 1 meets it. bytes_per_client is the coded message
// a client gets per frame: the work that no encoding once per frame saves grows with it.
// cpu_frame_us is the thread's CPU time per frame (time the benchmark was not running on a busy
// machine left out; the split above is wall time). runs_per_frame counts stretches of entities copied
// whole from one encoding per frame; spliced_share is the share of the messages' bytes whose Huffman
// code was copied from such a stretch's code instead of coded again. load_1min is the machine's
// load average when the run ended (other work skews the figures).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "bench_engine.h"
#include "collision/cm_local.h"
#include "core/arcommon_mem.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/sys_thread.h"
#include "game/game.h"
#include "net/huffman.h"
#include "net/msg_delta.h"
#include "net/netchan.h"
#include "script/scr_stringlist.h"
#include "server/server_local.h"
#include "server/sv_content.h"
#include "server/sv_gamestate.h"
#include "server/sv_netchan.h"
#include "server/sv_snapshot.h"

namespace {

constexpr int kClients = 64;
constexpr int kEntities = MAX_GENTITIES_GAME;
using Clock = std::chrono::steady_clock;

gentity_s entities[kEntities];
byte messageBuffer[131072];

void EngineOnce() {
  static bool ready = [] {
    bench_engine::StartServerCore();
    Cvar_SetInt(sv_maxclients, kClients);
    sv.state = SS_GAME;
    svs.numSnapshotEntities = 172032;
    svs.numSnapshotClients = kClients * kClients * 32;
    SV_InitSnapshot();
    SV_InitArchivedSnapshot();
    for (int i = 0; i < kEntities; ++i) {
      gentity_s &e = entities[i];
      e.s.number = i;
      e.s.eType = i < kClients ? 1 : i % 17;
      e.r.isLinked = 1;
      e.s.lerp.pos.trBase[0] = static_cast<float>(i * 13 % 4000) - 2000.0f;
      e.s.lerp.pos.trBase[1] = static_cast<float>(i * 7 % 4000) - 2000.0f;
      sv.svEntities[i].baseline = e.s;
    }
    SV_LocateGameData(entities, kEntities, sizeof(gentity_s), static_cast<gclient_s *>(G_GetPlayerState(0)),
                      G_GetClientSize());
    for (int c = 0; c < kClients; ++c) {
      client_s *cl = &svs.clients[c];
      cl->state = CS_ACTIVE;
      cl->gamestateState = 2;
      cl->gentity = &entities[c];
      net_address_t loopback{};
      loopback.type = NA_LOOPBACK;
      Netchan_Setup(NS_SERVER, &cl->netchan, &loopback, c, cl->outgoingBuffer, sizeof(cl->outgoingBuffer),
                    cl->fragmentBuffer, sizeof(cl->fragmentBuffer));
      cl->challenge = 0x1234 + c;
      cl->rate = 25000;
      auto *ps = static_cast<playerState_s *>(G_GetPlayerState(c));
      ps->clientNum = c;
      ps->viewHeightCurrent = 60.0f;
      static_cast<clientState_s *>(G_GetClientState(c))->clientNum = c;
    }
    // A world of one leaf in cluster 0: every entity is in view.
    static cLeaf_t leaf{};
    cm.numNodes = 0;
    cm.numLeafs = 1;
    cm.leafs = &leaf;
    svs.time = 100000;
    return true;
  }();
  (void)ready;
}

double LoadAverage() {
  double load = 0;
  if (FILE *f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

double Since(Clock::time_point t) { return std::chrono::duration<double, std::micro>(Clock::now() - t).count(); }

double ThreadCpuMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

struct FrameTimes {
  double build = 0, delta = 0, huffman = 0, send = 0, cpu = 0;
  long long bytes = 0;
  long long plainBytes = 0;  // before coding
};

// One server frame: every entity (or only the players) moves, then every client gets its snapshot
// as a delta against the previous frame.
void RunFrame(int fps, bool allMoving, FrameTimes *times) {
  svs.time += 1000 / fps;
  for (int i = 0; i < (allMoving ? kEntities : kClients); ++i) {
    entities[i].s.lerp.pos.trBase[2] = static_cast<float>((svs.time / 10 + i) % 256);
    entities[i].s.lerp.apos.trBase[1] = static_cast<float>((svs.time / 50 + i) % 360);
  }
  const double cpuStart = ThreadCpuMicroseconds();
  auto t = Clock::now();
  SV_ExpireBroadcastTimes();
  for (int c = 0; c < kClients; ++c) SV_BuildClientSnapshot(&svs.clients[c]);
  times->build += Since(t);
  for (int c = 0; c < kClients; ++c) {
    client_s *cl = &svs.clients[c];
    cl->deltaMessage = cl->netchan.outgoingSequence - 1;
    t = Clock::now();
    msg_t msg;
    MSG_Init(&msg, messageBuffer, sizeof(messageBuffer));
    MSG_ClearLastReferencedEntity(&msg);
    MSG_WriteLong(&msg, cl->clientCommandSequence);
    SV_WriteSnapshotToClient(cl, &msg);
    MSG_WriteByte(&msg, SVC_EOF);
    times->delta += Since(t);
    t = Clock::now();
    const svCodedMessage_t coded = SV_CodeMessageForClient(&msg, cl);
    times->huffman += Since(t);
    t = Clock::now();
    SV_TransmitCodedMessage(cl, coded);
    while (cl->netchan.unsentFragments) SV_Netchan_TransmitNextFragment(cl);
    times->send += Since(t);
    times->bytes += coded.length;
    times->plainBytes += msg.curSize - HUFF_UNCODED_PREFIX_BYTES;
  }
  times->cpu += ThreadCpuMicroseconds() - cpuStart;
}

// A running server has long since touched every ring and pool page; so has the benchmark before
// it measures (the state pool takes about 240 frames to come round).
constexpr int kWarmUpFrames = 300;

void BM_SnapshotFrame(benchmark::State &state) {
  EngineOnce();
  const int fps = static_cast<int>(state.range(0));
  const bool allMoving = state.range(1) != 0;
  Cvar_SetInt(sv_fps, fps);
  FrameTimes warmUp;
  for (int i = 0; i < kWarmUpFrames; ++i) RunFrame(fps, allMoving, &warmUp);
  FrameTimes times;
  const int runsBefore = SV_SnapshotEntityRunsCopied();
  const int64_t splicedBefore = Huff_SplicedBytes();
  for (auto _ : state) RunFrame(fps, allMoving, &times);
  const double frames = static_cast<double>(state.iterations());
  const double total = (times.build + times.delta + times.huffman + times.send) / frames;
  state.counters["build_us"] = times.build / frames;
  state.counters["delta_us"] = times.delta / frames;
  state.counters["huffman_us"] = times.huffman / frames;
  state.counters["send_us"] = times.send / frames;
  state.counters["frame_us"] = total;
  state.counters["cpu_frame_us"] = times.cpu / frames;
  state.counters["runs_per_frame"] = (SV_SnapshotEntityRunsCopied() - runsBefore) / frames;
  const double spliced = static_cast<double>(Huff_SplicedBytes() - splicedBefore);
  state.counters["spliced_share"] = times.plainBytes > 0 ? spliced / static_cast<double>(times.plainBytes) : 0.0;
  state.counters["budget_ratio"] = total / (1000000.0 / fps);
  state.counters["goal_ratio"] = total / 1000.0;  // the goal: 1 ms per frame at 20 fps
  state.counters["bytes_per_client"] = static_cast<double>(times.bytes) / frames / kClients;
  state.counters["load_1min"] = LoadAverage();
  state.SetLabel(allMoving ? "all 1024 entities moving" : "only the 64 players moving");
}
// Arguments: sv_fps, and whether every entity moves (1) or only the 64 players (0).
BENCHMARK(BM_SnapshotFrame)->Args({20, 1})->Args({250, 1})->Args({20, 0})->Args({250, 0})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
