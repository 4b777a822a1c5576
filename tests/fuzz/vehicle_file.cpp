// Fuzz target of the vehicle definition reader on the loose-file road: any bytes as
// "vehicles/fuzz" (with a valid default definition beside it), looked up as a map's vehicle spawn
// does. A drop error is the reader's answer to a bad file. After each input the table holds at
// most 32 records, every name and string field is terminated within its 64 bytes, and every type
// is one of the six.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/common.h"
#include "game/g_local.h"
#include "gameworld/g_vehicles_local.h"
#include "gameworld/gameworld.h"
#include "../support/game_engine.h"
#include "../support/script_engine.h"
#include "fuzz_engine.h"

namespace {

int g_file = -1;

long long g_clockUsec = 1000000;
long long FastClock() { return g_clockUsec += 1000000; }

bool Init() {
  game_engine::InitGameRoom();
  Sys_SetClockSource(FastClock);
  const std::string root = FuzzEngine_ScratchDir("vehicle_file");
  zarvo_test::StartScriptFolder(root, "fuzz", "main()\n{\n}\n");
  std::filesystem::create_directories(root + "/userraw/vehicles");
  const char def[] = "VEHICLEFILE\\type\\4 wheel\\maxSpeed\\30";
  FuzzEngine_WriteFile(root + "/userraw/vehicles/defaultvehicle_mp", def, sizeof(def) - 1);
  g_file = FuzzEngine_OpenInputFile(root + "/userraw/vehicles/fuzz");
  FS_Startup("main");
  game_engine::StartLevel();
  FuzzEngine_DropConsoleText();
  return true;
}

bool Terminated(const char *field) { return memchr(field, 0, VEH_NAME_SIZE) != nullptr; }

__attribute__((no_sanitize("coverage"))) void Check() {
  const int count = VEH_GetVehicleInfoCount();
  if (count < 0 || count > MAX_VEHICLE_INFOS) __builtin_trap();
  for (int i = 0; i < count; ++i) {
    const vehicleInfo_t *v = VEH_GetVehicleInfo(static_cast<int16_t>(i));
    if (v->type >= VEH_TYPE_COUNT) __builtin_trap();
    for (const char *s : {v->name, v->turretWeapon, v->lowIdleSnd, v->highIdleSnd, v->lowEngineSnd, v->highEngineSnd,
                          v->turretSpinSnd, v->turretStopSnd}) {
      if (!Terminated(s)) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  FuzzEngine_RewriteInputFile(g_file, data, size);
  G_VehiclesInit(0);
  try {
    // Twice: the second lookup must find what the first one loaded (or fall back the same way).
    const int first = VEH_GetVehicleInfoFromName("fuzz");
    if (VEH_GetVehicleInfoFromName("FUZZ") != first) std::abort();
  } catch (const ComErrorJump &) {
  }
  Check();
  FuzzEngine_DropConsoleText();
  return 0;
}
