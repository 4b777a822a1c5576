// Speed of the vehicle frame on the sample arena (its floor, crates, pillars, stairs and walls)
// with 64 players standing in it: the 8 vehicle slots hold 4 sample cars, each driven at full
// throttle by a player in its driver's seat who steers a slow circle, and 4 sample helicopters
// flying between goals 600 units apart with a stop at each. Each frame every vehicle's think is
// timed (the ground think for the cars, the helicopter think for the others); the box traces they
// make (G_TraceCapsule, wrapped by the linker for this program) are recorded and replayed alone as
// the floor. Printed: the median microseconds per frame of all vehicles and of the floor (and
// their means), and the ratio of the medians. Aim: the vehicle frame costs at most 2 times its
// traces. Then the drivers let go, and the four parked cars' thinks are timed in turns with their
// kept traces and with every trace traced again (the kept answers against the work they spare).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_short.h"
#include "bench_stats.h"
#include "capsule_traces.h"
#include "core/ar_math.h"
#include "bg/bg.h"
#include "bg/bg_weapons.h"
#include "gameworld/g_vehicles_local.h"
#include "gameworld/gameworld.h"
#include "models/dobj.h"
#include "models/models.h"
#include "models/xanim.h"
#include "script/scr_conststrings.h"
#include "server/sv_client.h"
#include "server/sv_snapshot.h"
#include "xmodelwriter.h"
#include "../tests/support/game_engine.h"
#include "../tests/support/hit_body.h"
#include "../tests/support/script_engine.h"
#include "../tools/samplecontent/sample_map.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPlayers = 64;
constexpr int kCars = 4;
constexpr int kHelicopters = 4;
constexpr int kFrameMsec = 50;

double Micros(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); }

struct Scene {
  std::unique_ptr<hit_body::Body> body;
  gentity_s *cars[kCars]{};
  gentity_s *helis[kHelicopters]{};
  std::string root;

  Scene() {
    // The engine first, then the game folder with the models (the arena's props among them), then
    // the arena.
    game_engine::InitGameRoom();
    root = (std::filesystem::temp_directory_path() / ("zarvo-vehicle-bench-" + std::to_string(getpid()))).string();
    zarvo_test::StartScriptFolder(root, "bench", "main()\n{\n}\n");
    for (const xmodelwriter::Model &m : {xmodelwriter::GroundVehicleSample(), xmodelwriter::HelicopterSample(),
                                         xmodelwriter::PropSample()}) {
      for (const auto &[path, bytes] : xmodelwriter::Write(m)) WriteFile(root + "/main/" + path, bytes);
    }
    WriteFile(root + "/main/vehicles/defaultvehicle_mp", "VEHICLEFILE\\type\\4 wheel");
    WriteFile(root + "/main/vehicles/bench_car_mp", "VEHICLEFILE\\type\\4 wheel\\steerWheels\\1\\suspensionTravel\\16");
    WriteFile(root + "/main/vehicles/bench_heli_mp", "VEHICLEFILE\\type\\helicopter\\accel\\30");
    FS_Startup("main");
    std::string error;
    game_engine::InitGameMap(SampleMap_Build(&error), "maps/mp/vehicle_bench.d3dbsp");
    game_engine::StartLevel();
    zarvo_test::ResetScriptTables();
    Scr_InitSystem();
    GScr_LoadConsts();
    level.maxclients = kPlayers;
    Cvar_SetInt(sv_maxclients, kPlayers);
    for (int i = 0; i < kPlayers; ++i) g_entities[i].client = &g_clients[i];
    Cvar_SetInt(sv_fps, 20);
    g_framesPerSecond = 20;
    vehicle_frametime = 0.05f;
    helicopter_thinktime = kFrameMsec;
    level.frametime = kFrameMsec;
    XAnimInit();
    DObjInit();
    Com_InitDObj();
    SV_InitArchivedSnapshot();
    level_bgs.GetXModel = SV_XModelGet;
    level_bgs.CreateDObj = G_CreateDObj;
    level_bgs.GetDObj = G_GetDObj;
    level_bgs.SafeDObjFree = G_SafeServerDObjFree;
    bgs = &level_bgs;
    if (level_bgs.animScript.numAnimations < 1) level_bgs.animScript.numAnimations = 1;
    body = std::make_unique<hit_body::Body>();
    level.startingUp = 1;
    const int carModel = G_ModelIndex("vehicle_sample_car");
    G_ModelIndex("vehicle_sample_heli");
    G_VehiclesInit(0);
    for (int c = 0; c < kCars; ++c) {
      gentity_s *ent = G_Spawn();
      const float origin[3] = {-500.0f + 300.0f * static_cast<float>(c), -500.0f, 0};
      G_SetOrigin(ent, origin);
      ent->spawnflags = 1;
      ent->model = static_cast<uint16_t>(carModel);
      SpawnVehicle(ent, "bench_car_mp");
      cars[c] = ent;
    }
    level.startingUp = 0;
    // The crowd: 8 x 8 players across the middle of the arena; the first 4 drive.
    for (int i = 0; i < kPlayers; ++i) {
      const float at[3] = {-600.0f + 160.0f * static_cast<float>(i % 8), -560.0f + 160.0f * static_cast<float>(i / 8), 0};
      hit_body::SpawnPlayer(i, at, 0.0f, &body->model)->health = 1000000;
      g_clients[i].ps.groundEntityNum = ENTITYNUM_WORLD_GAME;
      svs.clients[i].state = CS_ACTIVE;
    }
    for (int c = 0; c < kCars; ++c) {
      G_VehEntHandler_Think(cars[c]);  // the first think plants the car
      // By the driver's door (the car faces east, the driver sits 16 to its left): the nearest seat.
      gentity_s *driver = &g_entities[c];
      const float door[3] = {cars[c]->r.worldOrigin[0] + 8.0f, cars[c]->r.worldOrigin[1] + 60.0f, 0.0f};
      SV_UnlinkEntity(driver);
      G_SetOrigin(driver, door);
      SV_LinkEntity(driver);
      G_VehEntHandler_Use(cars[c], driver, driver);
      g_clients[c].ps.pm_flags &= ~0xC00;  // a driver who just spawned or is frozen does not drive
      svs.clients[c].lastUserCmd.forwardmove = 127;
    }
    for (int h = 0; h < kHelicopters; ++h) {
      gentity_s *ent = G_Spawn();
      G_SetConstString(&ent->classname, "script_vehicle");
      const float origin[3] = {-300.0f + 200.0f * static_cast<float>(h), 300.0f, 200.0f};
      G_SetOrigin(ent, origin);
      G_SpawnHelicopter(ent, &g_entities[kPlayers - 1], "bench_heli_mp", "vehicle_sample_heli");
      vehicle_t *veh = VEH_Of(ent);
      veh->targetSpeed = 30.0f * VEH_MPH_TO_INCHES;
      veh->accel = 20.0f * VEH_MPH_TO_INCHES;
      veh->decel = 10.0f * VEH_MPH_TO_INCHES;
      helis[h] = ent;
    }
  }

  ~Scene() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  static void WriteFile(const std::string &path, const std::string &bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }

  // Sends a helicopter that reached its goal (hovering) or has none to the other end of its run.
  static void NextGoal(gentity_s *ent, int h) {
    vehicle_t *veh = VEH_Of(ent);
    if ((veh->flags & VEHFLAG_GOAL) && veh->moveMode == VEH_MOVE_GOAL) return;
    const bool east = veh->phys.origin[0] < static_cast<float>(-300 + 200 * h) + 300.0f;
    veh->goalPosition[0] = static_cast<float>(-300 + 200 * h) + (east ? 600.0f : 0.0f);
    veh->goalPosition[1] = 300.0f;
    veh->goalPosition[2] = 200.0f;
    veh->stopAtGoal = 1;
    veh->hoverRadius = 0.0f;
    veh->flags |= VEHFLAG_GOAL;
    veh->moveMode = VEH_MOVE_GOAL;
    veh->braking = 0;
  }

  void Frame(int f) {
    level.time += kFrameMsec;
    svs.time = level.time;
    SV_ResetSkeletonCache();
    // The drivers steer a slow circle: their view turns 3 degrees a frame.
    for (int c = 0; c < kCars; ++c) {
      svs.clients[c].lastUserCmd.angles[1] = static_cast<int>(static_cast<float>(f * 3 + 90 * c) * 65536.0f / 360.0f) & 0xffff;
    }
    for (int h = 0; h < kHelicopters; ++h) NextGoal(helis[h], h);
  }
};

}  // namespace

int main() {
  cm_fuzz::QuietStdout(true);
  std::unique_ptr<Scene> made;
  try {
    made = std::make_unique<Scene>();
  } catch (const ComErrorJump &) {
    cm_fuzz::QuietStdout(false);
    fprintf(stderr, "vehicles: the scene failed: %s\n", com_errorMessage);
    return 1;
  }
  Scene &scene = *made;
  const int frames = bench_short::Pick(20, 1) * 20;
  std::vector<double> frameUs, floorUs;
  size_t traces = 0;
  float travelled = 0.0f, flown = 0.0f;
  for (int f = 0; f < frames; ++f) {
    scene.Frame(f);
    capsule_traces::recorded.clear();
    capsule_traces::recording = true;
    float before[kCars][3];
    float heliBefore[kHelicopters][3];
    for (int c = 0; c < kCars; ++c) memcpy(before[c], scene.cars[c]->r.worldOrigin, sizeof(before[c]));
    for (int h = 0; h < kHelicopters; ++h) memcpy(heliBefore[h], scene.helis[h]->r.worldOrigin, sizeof(heliBefore[h]));
    const Clock::time_point t0 = Clock::now();
    try {
      for (gentity_s *car : scene.cars) G_VehEntHandler_Think(car);
      for (gentity_s *heli : scene.helis) Helicopter_Think(heli);
    } catch (const ComErrorJump &) {
      cm_fuzz::QuietStdout(false);
      fprintf(stderr, "vehicles: a vehicle frame failed: %s\n", com_errorMessage);
      return 1;
    }
    const Clock::time_point t1 = Clock::now();
    capsule_traces::recording = false;
    for (int c = 0; c < kCars; ++c) travelled += Distance(before[c], scene.cars[c]->r.worldOrigin);
    for (int h = 0; h < kHelicopters; ++h) flown += Distance(heliBefore[h], scene.helis[h]->r.worldOrigin);
    frameUs.push_back(Micros(t0, t1));
    traces += capsule_traces::recorded.size();
    trace_t trace;
    const Clock::time_point a0 = Clock::now();
    for (const capsule_traces::Args &a : capsule_traces::recorded) capsule_traces::Replay(a, &trace);
    floorUs.push_back(Micros(a0, Clock::now()));
  }
  // Parked: the drivers let go and the cars come to rest; then the four cars' thinks alone, in
  // turns with their kept traces answered from the last think and with every trace traced again.
  for (int c = 0; c < kCars; ++c) svs.clients[c].lastUserCmd.forwardmove = 0;
  std::vector<double> parkedUs[2];
  size_t parkedTraces[2] = {0, 0};
  try {
    for (int f = 0; f < 100; ++f) {
      scene.Frame(frames + f);
      for (gentity_s *car : scene.cars) G_VehEntHandler_Think(car);
    }
    const int turns = bench_short::Pick(9, 1);
    for (int turn = 0; turn < 2 * turns; ++turn) {
      const int mode = turn % 2;
      VEH_SetTraceReuse(mode == 0 ? VEH_TRACES_KEPT : VEH_TRACES_TRACED);
      for (int f = 0; f < 40; ++f) {
        scene.Frame(frames + 100 + turn * 40 + f);
        capsule_traces::recorded.clear();
        capsule_traces::recording = true;
        const Clock::time_point t0 = Clock::now();
        for (gentity_s *car : scene.cars) G_VehEntHandler_Think(car);
        const Clock::time_point t1 = Clock::now();
        capsule_traces::recording = false;
        // The first think of a turn takes over the other mode's answers: left out.
        if (f == 0) continue;
        parkedUs[mode].push_back(Micros(t0, t1));
        parkedTraces[mode] += capsule_traces::recorded.size();
      }
    }
    VEH_SetTraceReuse(VEH_TRACES_KEPT);
  } catch (const ComErrorJump &) {
    cm_fuzz::QuietStdout(false);
    fprintf(stderr, "vehicles: a parked frame failed: %s\n", com_errorMessage);
    return 1;
  }
  cm_fuzz::QuietStdout(false);
  const double frame = bench_stats::Median(frameUs), floor = bench_stats::Median(floorUs);
  printf("vehicles: %d frames of %d driven cars and %d helicopters flying goals among %d players, %.1f traces a frame, "
         "the cars covering %.0f units a frame and the helicopters %.0f\n",
         frames, kCars, kHelicopters, kPlayers, static_cast<double>(traces) / frames,
         static_cast<double>(travelled) / frames, static_cast<double>(flown) / frames);
  printf("  %-34s %8.2f us (mean %.2f)\n", "vehicle frame (all vehicles)", frame, bench_stats::Mean(frameUs));
  printf("  %-34s %8.2f us (mean %.2f)\n", "the same traces alone (floor)", floor, bench_stats::Mean(floorUs));
  printf("  %-34s %.2fx of the medians (aim <= 2x): %s\n", "vehicle frame / floor", frame / floor,
         frame / floor <= 2.0 ? "met" : "missed");
  const double kept = bench_stats::Median(parkedUs[0]), traced = bench_stats::Median(parkedUs[1]);
  printf("  %-34s %8.2f us (mean %.2f), %.1f traces a frame\n", "4 parked cars, traces kept", kept,
         bench_stats::Mean(parkedUs[0]), static_cast<double>(parkedTraces[0]) / static_cast<double>(parkedUs[0].size()));
  printf("  %-34s %8.2f us (mean %.2f), %.1f traces a frame\n", "4 parked cars, every trace traced", traced,
         bench_stats::Mean(parkedUs[1]), static_cast<double>(parkedTraces[1]) / static_cast<double>(parkedUs[1].size()));
  printf("  %-34s %.2fx of the medians\n", "kept / traced", kept / traced);
  return 0;
}
