// Fuzz target of script vehicle commands over many frames: the input is a list of operations on up
// to four helicopters of the game room (with a model of the vehicle tags): the vehicle methods a
// level script calls (speeds, accelerations, yaw speeds and goals, hover parameters, goal
// positions, turret targets and arcs) with numbers of the input, including ones no finite value
// holds, freeing a helicopter's slot, and frames of every vehicle's think. A script error is an
// accepted outcome. After every operation the vehicles' positions, velocities, angles and gun
// angles are finite and the slot table matches the entities; after the round the script pool
// holds what it held before.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "core/common.h"
#include "game/g_local.h"
#include "gameworld/g_vehicles_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_conststrings.h"
#include "script/scr_vm.h"
#include "script/script.h"
#include "scrlib/scrlib.h"
#include "server/sv_snapshot.h"
#include "../support/game_engine.h"
#include "../support/hit_body.h"
#include "../support/script_engine.h"
#include "fuzz_engine.h"

namespace {

constexpr int kHelicopters = 4;

const std::vector<hit_body::BoneSpec> &HeliBones() {
  static const std::vector<hit_body::BoneSpec> bones = {
      {"tag_origin", -1, {0, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}},
      {"tag_body", 0, {0, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}},
      {"tag_turret_base", 1, {60, 0, -20}, 0, {0, 0, 0}, {0, 0, 0}},
      {"tag_turret", 2, {0, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}},
      {"tag_barrel", 3, {0, 0, -4}, 0, {0, 0, 0}, {0, 0, 0}},
      {"tag_flash", 4, {24, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}},
  };
  return bones;
}

// The methods as a level script calls them.
const char kScript[] =
    "speed(h, s, a, d)\n{\n  h setspeed(s, a, d);\n}\n"
    "yaw(h, s, a, d, o)\n{\n  h setyawspeed(s, a, d, o);\n}\n"
    "goal(h, p, stop)\n{\n  h setvehgoalpos(p, stop);\n}\n"
    "hover(h, r, s, a)\n{\n  h sethoverparams(r, s, a);\n}\n"
    "goalyaw(h, y, t)\n{\n  h setgoalyaw(y);\n  h settargetyaw(t);\n}\n"
    "target(h, p)\n{\n  h setturrettargetvec(p);\n}\n"
    "misc(h, t, r, n, p)\n{\n  h setturningability(t);\n  h setairresistance(r);\n  h setneargoalnotifydist(n);\n"
    "  h setmaxpitchroll(p, p);\n  h resumespeed(r);\n}\n";
const char *const kFunctions[] = {"speed", "yaw", "goal", "hover", "goalyaw", "target", "misc"};
const int kParams[] = {4, 5, 3, 4, 3, 2, 5};
int g_handles[7];

long long g_clockUsec = 1000000;
long long FastClock() { return g_clockUsec += 1000; }

std::unique_ptr<hit_body::Body> g_model;

bool Init() {
  game_engine::InitGameRoom();
  Sys_SetClockSource(FastClock);
  const std::string root = FuzzEngine_ScratchDir("vehicle_commands");
  zarvo_test::StartScriptFolder(root, "fuzz", kScript);
  std::filesystem::create_directories(root + "/main/vehicles");
  const char def[] = "VEHICLEFILE\\type\\helicopter\\accel\\30\\turretHorizSpanLeft\\30\\turretHorizSpanRight\\40"
                     "\\turretVertSpanUp\\10\\turretVertSpanDown\\60\\turretRotRate\\90";
  FuzzEngine_WriteFile(root + "/main/vehicles/fuzz_heli_mp", def, sizeof(def) - 1);
  const char fallback[] = "VEHICLEFILE\\type\\boat";
  FuzzEngine_WriteFile(root + "/main/vehicles/defaultvehicle_mp", fallback, sizeof(fallback) - 1);
  FS_Startup("main");
  zarvo_test::ResetScriptTables();
  Scr_SetFramesPerSecond(20);
  Scr_Settings(0, 0, 0);  // errors are neither printed nor end anything
  Scr_InitFunctions();
  Scr_InitSystem();
  GScr_LoadConsts();
  Scr_BeginLoadScripts();
  if (!Scr_LoadScript("fuzz")) std::abort();
  for (int i = 0; i < 7; ++i) g_handles[i] = Scr_GetFunctionHandle("fuzz", kFunctions[i]);
  Scr_SetClassMap(0);
  GScr_AddFieldsForEntity();
  Scr_EndLoadScripts();
  for (int h : g_handles) {
    if (!h) std::abort();
  }
  FuzzEngine_DropConsoleText();
  game_engine::StartLevel();
  DObjInit();
  Com_InitDObj();
  bgs = &level_bgs;
  g_model = std::make_unique<hit_body::Body>(HeliBones(), "heli_fuzz");
  g_framesPerSecond = 20;
  vehicle_frametime = 0.05f;
  helicopter_thinktime = 50;
  return true;
}

struct Reader {
  const uint8_t *p;
  size_t left;
  uint8_t Byte() {
    if (!left) return 0;
    --left;
    return *p++;
  }
  // Mostly plain numbers a script would use; sometimes any bit pattern (infinities, NaNs, huge).
  float Float() {
    const uint8_t kind = Byte();
    if (kind & 0x80) {
      float v = 0;
      uint8_t b[4] = {Byte(), Byte(), Byte(), Byte()};
      memcpy(&v, b, sizeof(v));
      return v;
    }
    return static_cast<float>(static_cast<int8_t>(Byte())) * 4.0f;
  }
};

gentity_s *g_helis[kHelicopters];
int g_generations[kHelicopters];

bool Alive(int i) {
  return g_helis[i] && g_helis[i]->r.slotInUse && g_helis[i]->generation == g_generations[i] && g_helis[i]->vehicleRecord;
}

void Spawn(int i, Reader &in) {
  if (Alive(i)) return;
  gentity_s *ent = G_Spawn();
  G_SetConstString(&ent->classname, "script_vehicle");
  const float origin[3] = {static_cast<float>(static_cast<int8_t>(in.Byte())), 0.0f, 100.0f};
  G_SetOrigin(ent, origin);
  int used = 0;
  for (int k = 0; k < MAX_VEHICLES; ++k) used += G_GetVehicleSlots()[k].entityNumber != VEH_FREE_SLOT;
  if (used >= MAX_VEHICLES) {
    G_FreeEntity(ent);
    return;
  }
  G_SpawnHelicopter(ent, &g_entities[0], "fuzz_heli_mp", "");
  // The model of the vehicle tags, given as the map's model would have given it.
  DObjModelEntry entry{&g_model->model, 0, 0};
  Com_ServerDObjCreate(&entry, 1, nullptr, ent->s.number);
  VEH_LookupBones(ent, VEH_Of(ent));
  g_helis[i] = ent;
  g_generations[i] = ent->generation;
}

bool Finite3(const float *v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

__attribute__((no_sanitize("coverage"))) void Check() {
  const vehicle_t *slots = G_GetVehicleSlots();
  for (int s = 0; s < MAX_VEHICLES; ++s) {
    const vehicle_t &veh = slots[s];
    if (veh.entityNumber == VEH_FREE_SLOT) continue;
    if (veh.entityNumber < 0 || veh.entityNumber >= MAX_GENTITIES_GAME) __builtin_trap();
    const gentity_s &ent = g_entities[veh.entityNumber];
    if (!ent.r.slotInUse || ent.vehicleRecord != &veh) __builtin_trap();
    if (veh.infoIndex < 0 || veh.infoIndex >= VEH_GetVehicleInfoCount()) __builtin_trap();
    const vehiclePhysics_t &p = veh.phys;
    if (!Finite3(p.origin) || !Finite3(p.velocity) || !Finite3(p.angles) || !Finite3(p.angularVelocity)) __builtin_trap();
    if (!std::isfinite(veh.speed) || !std::isfinite(ent.s.lerp.u.vehicle.gunYaw) ||
        !std::isfinite(ent.s.lerp.u.vehicle.gunPitch)) {
      __builtin_trap();
    }
  }
  for (int i = 0; i < MAX_GENTITIES_GAME; ++i) {
    const gentity_s &ent = g_entities[i];
    if (!ent.vehicleRecord) continue;
    const auto *veh = static_cast<const vehicle_t *>(ent.vehicleRecord);
    if (veh < slots || veh >= slots + MAX_VEHICLES || veh->entityNumber != i) __builtin_trap();
  }
}

void Call(int function, gentity_s *ent, Reader &in) {
  const int params = kParams[function];
  for (int k = params - 1; k >= 1; --k) {
    if (function == 2 && k == 1) {
      const float p[3] = {in.Float(), in.Float(), in.Float()};
      Scr_AddVector(p);
    } else if (function == 5) {
      const float p[3] = {in.Float(), in.Float(), in.Float()};
      Scr_AddVector(p);
    } else {
      Scr_AddFloat(in.Float());
    }
  }
  Scr_AddEntity(ent);
  Scr_FreeThread(Scr_ExecThread(g_handles[function], static_cast<unsigned int>(params)));
}

void Step(Reader &in) {
  const uint8_t op = in.Byte();
  const int i = (op >> 4) % kHelicopters;
  switch (op % 10) {
    case 0:
      Spawn(i, in);
      break;
    case 1:  // the slot goes, the entity stays
      if (Alive(i)) G_VehFreeEntity(g_helis[i]);
      break;
    case 2:
    case 3:
    case 4:
    case 5: {
      if (!Alive(i)) break;
      Call(in.Byte() % 7, g_helis[i], in);
      break;
    }
    default: {  // frames of every vehicle
      const int frames = 1 + in.Byte() % 4;
      for (int f = 0; f < frames; ++f) {
        level.time += 50;
        SV_ResetSkeletonCache();
        for (int k = 0; k < kHelicopters; ++k) {
          if (Alive(k)) Helicopter_Think(g_helis[k]);
        }
        Scr_RunCurrentThreads();
      }
      break;
    }
  }
}

void StartRound() {
  g_clockUsec += 500000;
  game_engine::StartLevel();
  G_VehiclesInit(0);
  const float at[3] = {-200.0f, -200.0f, 0.0f};
  hit_body::SpawnPlayer(0, at, 0.0f, &g_model->model);
  for (gentity_s *&h : g_helis) h = nullptr;
}

__attribute__((no_sanitize("coverage"))) void EndRound() {
  for (int i = level.entityCount - 1; i >= 0; --i) {
    if (g_entities[i].r.slotInUse) {
      Scr_FreeEntityNum(i, 0);
      G_FreeEntity(&g_entities[i]);
    }
    Com_SafeServerDObjFree(i);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  const int variables = Scr_GetNumScriptVars();
  StartRound();
  Reader in{data, size};
  try {
    for (int steps = 0; in.left && steps < 128; ++steps) {
      Step(in);
      Check();
    }
  } catch (const ComErrorJump &) {
  }
  EndRound();
  FuzzEngine_DropConsoleText();
  if (gScrVmPub.callDepth != 0 || Scr_GetNumScriptVars() != variables) std::abort();
  return 0;
}
