// Set-up shared by the game's tests, fuzz target and benchmark: the engine core with the
// collision model of the server tests' room, the server's records of a loaded map (empty
// configstrings; the server not running, so that a drop only unwinds), the game's cvars, and a
// level as the game's start leaves it before spawning (72 reserved slots, level time 1000).
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "collision/collision.h"
#include "core/cvar.h"
#include "game/g_local.h"
#include "script/scr_conststrings.h"
#include "server/server_local.h"
#include "cm_engine.h"
#include "script_engine.h"
#include "../server/server_fixture.h"

namespace game_engine {

// The engine with the collision model of a map file's bytes (held under the name) and the game's
// cvars.
inline void InitGameMap(const std::string &bytes, const char *name) {
  cm_fuzz::InitCollisionEngine();
  server_test::RegisterServerCvars();
  if (!cm_fuzz::HoldMapImage(bytes.data(), bytes.size(), name)) abort();
  int checksum;
  CM_LoadMap(name, &checksum);
  Com_UnloadBsp();
  server_test::ResetRunningServer();
  Cvar_SetBool(com_sv_running, qfalse);
  G_RegisterCvars();
}

inline void InitGameRoom() { InitGameMap(server_test::FixtureBsp(), "maps/mp/game_room.d3dbsp"); }

inline void StartLevel() {
  memset(&level, 0, sizeof(level));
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

// Opens a script load as a level start does (the stock builtins, the game's constant strings)
// and compiles name.gsc of the text from a game folder at root; false when it is not found. The
// caller looks up its handles and ends the load.
inline bool BeginGameScriptLoad(const std::string &root, const char *name, const char *text) {
  zarvo_test::StartScriptFolder(root, name, text);
  zarvo_test::ResetScriptTables();
  Scr_SetFramesPerSecond(20);
  Scr_Settings(0, 0, 0);
  Scr_InitFunctions();
  Scr_InitSystem();
  GScr_LoadConsts();
  Scr_BeginLoadScripts();
  return Scr_LoadScript(name);
}

}  // namespace game_engine
