// The game module as its level runs, without a server process: the engine core with the
// collision model of a small room, the server's records of a loaded map (empty configstrings, the
// server not running so that a drop only unwinds), the game's cvars and a level with its 72
// reserved slots. Drops never count as an error storm (the clock steps a second per reading).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bspwriter.h"
#include "collision/collision.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/g_local.h"
#include "script/scr_stringlist.h"
#include "server/server_local.h"
#include "support/cm_engine.h"
#include "tests/core/print_capture.h"
#include "tests/server/server_fixture.h"

namespace game_test {

// Loads the room once per process.
inline void InitGameEngine() {
  static bool done = false;
  if (done) return;
  done = true;
  cm_fuzz::InitCollisionEngine();
  cm_fuzz::QuietStdout(false);
  server_test::RegisterServerCvars();
  const std::string bytes = server_test::FixtureBsp();
  if (!cm_fuzz::HoldMapImage(bytes.data(), bytes.size(), "maps/mp/game_room.d3dbsp")) abort();
  int checksum;
  CM_LoadMap("maps/mp/game_room.d3dbsp", &checksum);
  Com_UnloadBsp();
  G_RegisterCvars();
}

// A level as the game's start leaves it before spawning, at level time 1000.
inline void ResetLevel() {
  server_test::ResetRunningServer();
  sv.state = SS_GAME;
  Cvar_SetBool(com_sv_running, qfalse);
  memset(&level, 0, sizeof(level));
  memset(g_entities, 0, sizeof(gentity_s) * MAX_GENTITIES_GAME);
  memset(g_clients, 0, sizeof(gclient_s) * GAME_MAX_CLIENTS);
  EntHandle::Init();
  level.gentities = g_entities;
  level.clients = g_clients;
  level.maxclients = 8;
  for (int i = 0; i < level.maxclients; ++i) g_entities[i].client = &g_clients[i];
  level.entityCount = GAME_INITIAL_ENTITIES;
  level.time = 1000;
  level.runningEntity = -1;
  SV_LocateGameData(g_entities, level.entityCount, sizeof(gentity_s), g_clients, sizeof(gclient_s));
}

// The message of the drop error the call raises, "<no error>" when it returns.
template <typename F>
std::string DropMessage(F call) {
  try {
    call();
  } catch (const ComErrorJump &e) {
    EXPECT_EQ(e.code, ERR_DROP);
    return com_errorMessage;
  }
  return "<no error>";
}

class GameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitGameEngine();
    ResetLevel();
    print_capture::Start();
  }
  void TearDown() override { print_capture::Take(); }

  static std::string ClassOf(const gentity_s *ent) {
    return ent->classname ? SL_ConvertToString(ent->classname) : "";
  }
};

}  // namespace game_test
