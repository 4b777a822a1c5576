// Fuzz target of the entity-text parser and spawner: arbitrary entity text is spawned as a level's
// map entities (the first byte chooses whether a world block is put first), and the level is shut
// down again. A drop error is an accepted outcome; after the shutdown no entity slot may be in use
// and no entity handle bound.
#include <cstdint>
#include <cstring>
#include <string>

#include "collision/collision.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/g_local.h"
#include "script/scr_stringlist.h"
#include "server/server_local.h"
#include "../server/server_fixture.h"
#include "../support/cm_engine.h"

namespace {

const char kWorld[] = "{ \"classname\" \"worldspawn\" }\n";

bool Init() {
  cm_fuzz::InitCollisionEngine();
  server_test::RegisterServerCvars();
  const std::string bytes = server_test::FixtureBsp();
  if (!cm_fuzz::HoldMapImage(bytes.data(), bytes.size(), "maps/mp/fuzz_room.d3dbsp")) abort();
  int checksum;
  CM_LoadMap("maps/mp/fuzz_room.d3dbsp", &checksum);
  Com_UnloadBsp();
  server_test::ResetRunningServer();
  Cvar_SetBool(com_sv_running, qfalse);
  G_RegisterCvars();
  return true;
}

void StartLevel() {
  memset(&level, 0, sizeof(level));
  EntHandle::Init();
  level.gentities = g_entities;
  level.clients = g_clients;
  level.maxclients = 8;
  level.entityCount = GAME_INITIAL_ENTITIES;
  level.time = 1000;
  level.runningEntity = -1;
  SV_LocateGameData(g_entities, level.entityCount, sizeof(gentity_s), g_clients, sizeof(gclient_s));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  if (!size) return 0;
  std::string text = (data[0] & 1) ? kWorld : "";
  text.append(reinterpret_cast<const char *>(data + 1), size - 1);
  StartLevel();
  G_SetEntityParsePoint(text.c_str());
  try {
    G_SpawnEntitiesFromString();
  } catch (const ComErrorJump &) {
  }
  G_ShutdownGame(0);
  for (const gentity_s &ent : g_entities) {
    if (ent.r.slotInUse) __builtin_trap();
  }
  if (g_usedEntHandle != 0 || level.entityCount != 0) __builtin_trap();
  return 0;
}
