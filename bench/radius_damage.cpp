// Speed of the script builtin radiusdamage with 64 players in range: a room of 2048 x 2048 with
// eight pillars, the players in an 8 x 8 grid 100 units apart around the blast (range 1000, so
// every one is in range and some stand behind a pillar), the builtin called from a compiled script
// thread as a game type calls it (no damage callback: the damage ends at the callback's door).
// Each call's line-of-sight traces (G_LocationalTracePassed) are counted through the linker's wrap
// of that call; one call's traces are then replayed alone as the floor. Printed: microseconds per
// call (the thread's own processor time), traces per call, the floor and the ratio call / floor.
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "bench_short.h"
#include "bench_room.h"
#include "bspwriter.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_conststrings.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"
#include "../tests/support/cm_engine.h"
#include "../tests/support/game_engine.h"
#include "../tests/support/script_engine.h"

namespace {


constexpr int kPlayers = 64;
constexpr int kBodyContents = 0x2000000;

struct TraceArgs {
  float start[3], end[3];
  int pass0, pass1, contentmask;
};

bool g_recording = false;
long long g_traces = 0;
std::vector<TraceArgs> g_recorded;

}  // namespace

int G_LocationalTracePassed_Real(const float *, const float *, int, int, int, const unsigned char *) __asm__(
    "__real__Z23G_LocationalTracePassedPKfS0_iiiPKh");
int G_LocationalTracePassed_Wrap(const float *start, const float *end, int pass0, int pass1, int contentmask,
                                 const unsigned char *priorityMap) __asm__("__wrap__Z23G_LocationalTracePassedPKfS0_iiiPKh");
int G_LocationalTracePassed_Wrap(const float *start, const float *end, int pass0, int pass1, int contentmask,
                                 const unsigned char *priorityMap) {
  ++g_traces;
  if (g_recording) {
    TraceArgs a{};
    memcpy(a.start, start, sizeof(a.start));
    memcpy(a.end, end, sizeof(a.end));
    a.pass0 = pass0;
    a.pass1 = pass1;
    a.contentmask = contentmask;
    g_recorded.push_back(a);
  }
  return G_LocationalTracePassed_Real(start, end, pass0, pass1, contentmask, priorityMap);
}

namespace {

void LoadRoom() {
  const bspwriter::Material stone{"blast_stone", 0, 1};
  bspwriter::Map map;
  map.brushes = bench_room::ClosedRoom(stone);
  for (int i = 0; i < 8; ++i) {
    const float x = -300.0f + 80.0f * static_cast<float>(i);
    map.brushes.push_back(bspwriter::Box({x, 120, 0}, {x + 24, 144, 200}, stone));
  }
  map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  game_engine::InitGameMap(bspwriter::Build(map, nullptr), "maps/mp/blast_room.d3dbsp");
}

void PlacePlayers() {
  for (int i = 0; i < kPlayers; ++i) {
    gentity_s *ent = &g_entities[i];
    G_InitGentity(ent);
    gclient_s *client = &g_clients[i];
    memset(client, 0, sizeof(*client));
    ent->client = client;
    client->session.connected = CON_CONNECTED;
    client->ps.clientNum = i;
    client->ps.viewHeightCurrent = 60.0f;
    const float origin[3] = {-350.0f + 100.0f * static_cast<float>(i % 8), -350.0f + 100.0f * static_cast<float>(i / 8),
                             0.0f};
    memcpy(client->ps.origin, origin, sizeof(origin));
    const float mins[3] = {-15, -15, 0}, maxs[3] = {15, 15, 70};
    memcpy(ent->r.mins, mins, sizeof(mins));
    memcpy(ent->r.maxs, maxs, sizeof(maxs));
    ent->r.contents = kBodyContents;
    ent->s.eType = ET_PLAYER;
    ent->damageable = 1;
    ent->health = 100;
    G_SetOrigin(ent, origin);
    SV_LinkEntity(ent);
  }
}

}  // namespace

int main() {
  LoadRoom();
  char dir[] = "/tmp/zarvo-bench-blast-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  if (!game_engine::BeginGameScriptLoad(dir, "blast", "run()\n{\n  radiusdamage((-1, -1, 30), 1000, 100, 10);\n}\n")) return 1;
  const int handle = Scr_GetFunctionHandle("blast", "run");
  Scr_SetClassMap(0);
  GScr_AddFieldsForEntity();
  Scr_EndLoadScripts();
  std::filesystem::remove_all(dir);
  if (!handle) return 1;
  game_engine::StartLevel();
  level.maxclients = kPlayers;
  PlacePlayers();

  const int calls = bench_short::Pick(20000, 50);
  g_recording = true;
  Scr_FreeThread(Scr_ExecThread(handle, 0));
  g_recording = false;
  g_traces = 0;
  const double t0 = bench_clock::ThreadMicros();
  for (int i = 0; i < calls; ++i) Scr_FreeThread(Scr_ExecThread(handle, 0));
  const double perCall = (bench_clock::ThreadMicros() - t0) / calls;
  const double tracesPerCall = static_cast<double>(g_traces) / calls;

  int passed = 0;
  const double t1 = bench_clock::ThreadMicros();
  for (int i = 0; i < calls; ++i) {
    for (const TraceArgs &a : g_recorded)
      passed += G_LocationalTracePassed_Real(a.start, a.end, a.pass0, a.pass1, a.contentmask, nullptr);
  }
  const double floor = (bench_clock::ThreadMicros() - t1) / calls;
  cm_fuzz::QuietStdout(false);  // the engine's set-up keeps its console quiet
  printf("radiusdamage, %d players in range: %8.2f us of thread time per call, %.1f traces per call (%d of %zu passed)\n", kPlayers,
         perCall, tracesPerCall, passed / calls, g_recorded.size());
  printf("its traces alone:                  %8.2f us of thread time per call; call / traces %.2f\n", floor, perCall / floor);
  return 0;
}
