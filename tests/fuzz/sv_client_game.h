// The game side of the client-message fuzz targets: the sample map's clip map and sector tree,
// the game's cvars and a level with player 0 spawned at a free-for-all spawn point, playing, put
// back before every input, and the checks on what an input left.
#pragma once

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "../../tools/samplecontent/sample_map.h"
#include "../support/cm_engine.h"
#include "core/filesystem.h"
#include "fuzz_engine.h"
#include "xmodelwriter.h"
#include "bg/bg_pmove.h"
#include "collision/collision.h"
#include "game/g_local.h"
#include "server/server_local.h"

namespace sv_client_game {

inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// The player as it stood after its spawn, put back before every input.
inline gclient_s g_spawnedClient;
inline float g_spawnedOrigin[3];

// A scratch game folder holding the sample's prop as the sample content writes it: the map's
// static models are read from it when its clip map loads.
inline void StartPropFolder() {
  const std::string root = FuzzEngine_ScratchDir("svgame");
  for (const auto &[path, bytes] : xmodelwriter::Write(xmodelwriter::PropSample())) {
    const std::filesystem::path file = std::filesystem::path(root) / "main" / path;
    std::filesystem::create_directories(file.parent_path());
    FuzzEngine_WriteFile(file.string(), bytes.data(), bytes.size());
  }
  static const char emptyZip[22] = {'P', 'K', 5, 6};
  FuzzEngine_WriteFile(root + "/main/kx_00.kxd", emptyZip, sizeof(emptyZip));
  Cvar_Set("fs_basepath", root.c_str());
  Cvar_Set("fs_homepath", root.c_str());
  FS_Startup("main");
}

// The sample map's clip map (with its static models) and sector tree, the game's cvars and a
// level with player 0 spawned at a free-for-all spawn point, playing.
inline void InitGame() {
  Com_InitLoaderServices({.useFastFiles = COM_FASTFILES_ON, .hunk = true});
  Cvar_SetBool(com_useFastFiles, 0);
  StartPropFolder();
  cm_fuzz::LoadBuiltMap(SampleMap_Describe(), SAMPLE_MAP_PATH);
  CM_LinkWorld();
  G_RegisterCvars();
  Cvar_SetInt(g_inactivity, 0);
  EntHandle::Init();
  memset(&level, 0, sizeof(level));
  level.gentities = g_entities;
  level.clients = g_clients;
  level.maxclients = 8;
  for (int i = 0; i < level.maxclients; ++i) g_entities[i].client = &g_clients[i];
  level.entityCount = GAME_INITIAL_ENTITIES;
  level.time = svs.time;
  level.runningEntity = -1;
  G_InitSomeVariables(20);
  SV_LocateGameData(g_entities, level.entityCount, sizeof(gentity_s), g_clients, sizeof(gclient_s));
  ClientConnect(0, 0);
  ClientBegin(0);
  gclient_s *client = &g_clients[0];
  client->session.sessionState = SESS_STATE_PLAYING;
  client->session.maxHealth = 100;
  g_entities[0].health = 100;
  const float origin[3] = {600.0f, 0.0f, 16.0f};
  const float angles[3] = {0.0f, 180.0f, 0.0f};
  ClientSpawn(&g_entities[0], origin, angles);
  g_spawnedClient = *client;
  memcpy(g_spawnedOrigin, client->ps.origin, sizeof(g_spawnedOrigin));
}

// Player 0 back where it spawned, and the entities an input made (mantle blocks) freed.
inline void ResetPlayer() {
  for (int i = GAME_INITIAL_ENTITIES; i < level.entityCount; ++i) {
    if (g_entities[i].r.slotInUse) G_FreeEntity(&g_entities[i]);
  }
  g_clients[0] = g_spawnedClient;
  gentity_s *ent = &g_entities[0];
  G_SetOrigin(ent, g_spawnedOrigin);
  memcpy(ent->r.mins, playerMins, sizeof(playerMins));
  memcpy(ent->r.maxs, playerMaxs, sizeof(playerMaxs));
  SV_LinkEntity(ent);
}

inline bool Finite(const float *v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i]) || std::fabs(v[i]) > 65536.0f) return false;
  }
  return true;
}

// The pool: the player's slot in use with its record, every slot in use numbered by its index,
// and a free list of slots not in use that ends.
inline void CheckPool() {
  Check(level.entityCount >= GAME_INITIAL_ENTITIES && level.entityCount <= ENTITYNUM_WORLD_GAME);
  Check(g_entities[0].r.slotInUse && g_entities[0].client == &g_clients[0]);
  for (int i = 0; i < level.entityCount; ++i) {
    if (g_entities[i].r.slotInUse) Check(g_entities[i].s.number == i);
  }
  int steps = 0;
  for (const gentity_s *e = level.freeListHead; e; e = e->freeListNext) {
    Check(!e->r.slotInUse && ++steps <= MAX_GENTITIES_GAME);
  }
}

}  // namespace sv_client_game
