// Speed of the movers' frame: the closed room of the world benchmarks with 64 players and 32
// script brush models. Eight are lifts 128 square, each carrying four players standing on it up
// and down (200 units planned over 4.5 s with ramps of half a second at both ends, turned back
// after 4 s); the other 24 are doors that slide and turn in the other half of the room, among the
// other 32 players standing there, none in their way. Each frame runs every mover (G_RunMover).
// The position tests the frame makes (G_TraceCapsule) are recorded through the linker's wrap of
// that call and replayed alone right after the frame, as the floor. Printed: microseconds per
// frame (the thread's own processor time), tests per frame, the floor and the ratio frame / floor.
// Aim: at most 2.
#include <ctime>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_room.h"
#include "bench_clock.h"
#include "bench_short.h"
#include "capsule_traces.h"
#include "bspwriter.h"
#include "collision/collision.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "server/server.h"
#include "../tests/support/cm_engine.h"
#include "../tests/support/game_engine.h"

namespace {

constexpr int kPlayers = 64;
constexpr int kLifts = 8;
constexpr int kRiders = 4;  // on each lift
constexpr int kDoors = 24;
constexpr int kFrameMsec = 50;
constexpr int kBodyContents = 0x2000000;
constexpr int kPlayerMask = 0x2810011;
constexpr float kFloorGap = 0.125f;  // players stand this far above what carries them
constexpr float kLiftTop = 8.0f;
constexpr float kLiftRise = 200.0f;

// Inline model 1 the lift (its top at its origin), 2 the door (8 thick, 96 wide, 128 tall).
void LoadRoom() {
  const bspwriter::Material stone{"mover_stone", 0, 1};
  bspwriter::Map map;
  map.brushes = bench_room::ClosedRoom(stone);
  map.models.push_back({{bspwriter::Box({-64, -64, -8}, {64, 64, 0}, stone)}});
  map.models.push_back({{bspwriter::Box({0, -4, 0}, {96, 4, 128}, stone)}});
  map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  game_engine::InitGameMap(bspwriter::Build(map, nullptr), "maps/mp/mover_room.d3dbsp");
}

gentity_s *SpawnMover(int model, float x, float y, float z) {
  gentity_s *ent = G_Spawn();
  ent->s.index = static_cast<uint16_t>(model);
  const float origin[3] = {x, y, z};
  G_SetOrigin(ent, origin);
  SP_script_brushmodel(ent);
  return ent;
}

void PlacePlayer(int i, float x, float y, float z, int ground) {
  gentity_s *ent = &g_entities[i];
  G_InitGentity(ent);
  gclient_s *client = &g_clients[i];
  memset(client, 0, sizeof(*client));
  ent->client = client;
  client->session.connected = CON_CONNECTED;
  client->ps.clientNum = i;
  const float origin[3] = {x, y, z};
  memcpy(client->ps.origin, origin, sizeof(origin));
  const float mins[3] = {-15, -15, 0}, maxs[3] = {15, 15, 70};
  memcpy(ent->r.mins, mins, sizeof(mins));
  memcpy(ent->r.maxs, maxs, sizeof(maxs));
  ent->r.contents = kBodyContents;
  ent->hitMask = kPlayerMask;
  ent->s.eType = ET_PLAYER;
  ent->s.groundEntityNum = ground;
  client->ps.groundEntityNum = ground;
  G_SetOrigin(ent, origin);
  SV_LinkEntity(ent);
}

// Plans the mover's next move or turn the way the script methods do: lifts up or down by the
// rise, doors to and fro along x and a quarter turn and back.
void Plan(gentity_s *ent, bool lift, bool out) {
  auto &m = ent->u.mover;
  const float *origin = ent->r.worldOrigin;
  if (lift) {
    const float goal[3] = {origin[0], origin[1], out ? kLiftTop + kLiftRise : kLiftTop};
    ScriptMover_SetupMove(&ent->s.lerp.pos, goal, origin, 4.5f, 0.5f, 0.5f, &m.speed, &m.midTime, &m.decelTime,
                          m.pos1, m.pos2, m.pos3);
    return;
  }
  const float goal[3] = {origin[0] + (out ? 64.0f : -64.0f), origin[1], origin[2]};
  ScriptMover_SetupMove(&ent->s.lerp.pos, goal, origin, 2.0f, 0.0f, 0.0f, &m.speed, &m.midTime, &m.decelTime, m.pos1,
                        m.pos2, m.pos3);
  const float turn[3] = {0, out ? 90.0f : 0.0f, 0};
  ScriptMover_SetupMove(&ent->s.lerp.apos, turn, ent->r.worldAngles, 2.0f, 0.5f, 0.5f, &m.aSpeed, &m.aMidTime,
                        &m.aDecelTime, m.apos1, m.apos2, m.apos3);
}

struct Scene {
  gentity_s *movers[kLifts + kDoors];
  int frame = 0;

  Scene() {
    LoadRoom();
    game_engine::StartLevel();
    level.maxclients = kPlayers;
    g_entities[ENTITYNUM_WORLD_GAME].s.number = ENTITYNUM_WORLD_GAME;
    // Lifts in a row across the west half, four riders standing on the corners of each.
    for (int l = 0; l < kLifts; ++l) {
      const float x = -900.0f + 220.0f * static_cast<float>(l % 4), y = l < 4 ? -500.0f : 300.0f;
      movers[l] = SpawnMover(1, x, y, kLiftTop);
      for (int r = 0; r < kRiders; ++r) {
        const float dx = r & 1 ? 32.0f : -32.0f, dy = r & 2 ? 32.0f : -32.0f;
        PlacePlayer(l * kRiders + r, x + dx, y + dy, kLiftTop + kFloorGap, movers[l]->s.number);
      }
    }
    // Doors in a grid over the east half; the other players between their rows, out of reach.
    for (int d = 0; d < kDoors; ++d) {
      const float x = 100.0f + 200.0f * static_cast<float>(d % 4), y = -900.0f + 300.0f * static_cast<float>(d / 4);
      movers[kLifts + d] = SpawnMover(2, x, y, 0);
    }
    for (int i = kLifts * kRiders; i < kPlayers; ++i) {
      const int k = i - kLifts * kRiders;
      PlacePlayer(i, 80.0f + 100.0f * static_cast<float>(k % 8), -750.0f + 300.0f * static_cast<float>(k / 8 % 6), 0.0f,
                  ENTITYNUM_NONE_GAME);
    }
  }

  // One server frame of the movers. Every 4 s (lifts) and 1.5 s (doors) the moves turn back before
  // they end: no move is ever done, since there are no scripts here to tell.
  void Frame() {
    if (frame % 80 == 0) {
      for (int l = 0; l < kLifts; ++l) Plan(movers[l], true, frame / 80 % 2 == 0);
    }
    if (frame % 30 == 0) {
      for (int d = 0; d < kDoors; ++d) Plan(movers[kLifts + d], false, frame / 30 % 2 == 0);
    }
    ++frame;
    level.lastFrameTime = level.time;
    level.time += kFrameMsec;
    for (gentity_s *ent : movers) G_RunMover(ent);
  }
};

}  // namespace

int main() {
  Scene scene;
  const int frames = bench_short::Pick(9600, 240);
  // A round of the lifts first, then every frame timed, and its position tests replayed alone right
  // after it, in the world as the frame left it.
  for (int i = 0; i < 160; ++i) scene.Frame();
  capsule_traces::recorded.reserve(4096);
  float lowest = 1e9f, highest = -1e9f;
  double frameUs = 0, floorUs = 0;
  long long tests = 0;
  int solid = 0;
  for (int i = 0; i < frames; ++i) {
    capsule_traces::recorded.clear();
    capsule_traces::recording = true;
    const double t0 = bench_clock::ThreadMicros();
    scene.Frame();
    const double t1 = bench_clock::ThreadMicros();
    capsule_traces::recording = false;
    for (const capsule_traces::Args &a : capsule_traces::recorded) {
      trace_t trace;
      capsule_traces::Replay(a, &trace);
      solid += trace.startsolid;
    }
    floorUs += bench_clock::ThreadMicros() - t1;
    frameUs += t1 - t0;
    tests += static_cast<long long>(capsule_traces::recorded.size());
    const float z = g_entities[0].client->ps.origin[2];
    lowest = z < lowest ? z : lowest;
    highest = z > highest ? z : highest;
  }
  const double perFrame = frameUs / frames;
  const double floorPerFrame = floorUs / frames;

  cm_fuzz::QuietStdout(false);  // the engine's set-up keeps its console quiet
  printf("movers: 32 movers, 8 lifts carrying 4 players each, 64 players in the room\n");
  printf("  a rider rode from %.1f to %.1f (the lift's top from %.0f to %.0f)\n", lowest, highest, kLiftTop,
         kLiftTop + kLiftRise);
  printf("  mover frame: %.2f us, %.1f position tests (%.1f in solid)\n", perFrame,
         static_cast<double>(tests) / frames, static_cast<double>(solid) / frames);
  printf("  floor (the same tests alone): %.2f us\n", floorPerFrame);
  printf("  ratio frame / floor: %.2f (aim: at most 2)\n", perFrame / floorPerFrame);
  return 0;
}
