// Game scripts on a level: the script library's compiler and interpreter, a clip map written by
// the map writer, the game's entity records and level, and map entities spawned from their key
// text. A script's out() lines come back from Run, and game frames run between the script's waits.
#pragma once

#include <cstring>
#include <functional>
#include <string>

#include "../scrlib/scrlib_fixture.h"
#include "collision/collision.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_conststrings.h"
#include "server/server_local.h"
#include "support/game_engine.h"

namespace world_test {

constexpr int SURF_METAL = 13 << 20;
constexpr int CONTENTS_TRIGGER = 0x40000000;

// A 512-unit room (floor at z 0, ceiling at z 256) with a metal pillar whose face is the plane
// x = 96; inline model 1 the box (-32, -32, 0)..(32, 32, 64), model 2 (150, 100, 0)..(200, 150, 64).
inline bspwriter::Map Room() {
  const bspwriter::Material wall{"room_wall", 0, 1};
  const bspwriter::Material metal{"room_metal", SURF_METAL, 1};
  const bspwriter::Material trigger{"room_trigger", 0, CONTENTS_TRIGGER};
  bspwriter::Map map;
  map.brushes = {bspwriter::Box({-256, -256, -16}, {256, 256, 0}, wall),
                 bspwriter::Box({-256, -256, 256}, {256, 256, 272}, wall),
                 bspwriter::Box({-272, -256, 0}, {-256, 256, 256}, wall),
                 bspwriter::Box({256, -256, 0}, {272, 256, 256}, wall),
                 bspwriter::Box({-256, -272, 0}, {256, -256, 256}, wall),
                 bspwriter::Box({-256, 256, 0}, {256, 272, 256}, wall),
                 bspwriter::Box({96, -32, 0}, {128, 32, 256}, metal)};
  map.models.push_back({{bspwriter::Box({-32, -32, 0}, {32, 32, 64}, trigger)}});
  map.models.push_back({{bspwriter::Box({150, 100, 0}, {200, 150, 64}, trigger)}});
  map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  return map;
}

}  // namespace world_test

class WorldScriptTest : public ScrLibTest {
 protected:
  static void SetUpTestSuite() {
    ScrLibTest::SetUpTestSuite();
    server_test::RegisterServerCvars();
    if (!g_gravity) G_RegisterCvars();
  }

  void SetUp() override {
    ScrLibTest::SetUp();
    memset(g_entities, 0, sizeof(gentity_s) * MAX_GENTITIES_GAME);
    memset(g_clients, 0, sizeof(gclient_s) * GAME_MAX_CLIENTS);
    memset(sv.svEntities, 0, sizeof(sv.svEntities));
    game_engine::StartLevel();
    for (int i = 0; i < level.maxclients; ++i) g_entities[i].client = nullptr;
    memset(&g_scr_data, 0, sizeof(g_scr_data));
  }

  void TearDown() override {
    ReleaseEntityObjects();
    for (int i = 0; i < MAX_GENTITIES_GAME; ++i) {
      if (g_entities[i].r.slotInUse) G_FreeEntity(&g_entities[i]);
    }
    memset(&g_scr_data, 0, sizeof(g_scr_data));
    ScrLibTest::TearDown();
  }

  // The script objects of the entities, as the game lets go of them before its scripts stop.
  static void ReleaseEntityObjects() {
    for (int i = 0; i < MAX_GENTITIES_GAME; ++i) {
      if (g_entities[i].r.slotInUse) Scr_FreeEntityNum(i, 0);
    }
    Scr_RemoveClassMap(0);
  }

  // Loads the map's clip map and its sector tree (under a name of its own per load).
  static void LoadWorld(const bspwriter::Map &map) {
    static int loads = 0;
    const std::string name = "maps/mp/world_script" + std::to_string(++loads) + ".d3dbsp";
    const std::string bytes = bspwriter::Build(map, nullptr);
    ASSERT_TRUE(cm_fuzz::HoldMapImage(bytes.data(), bytes.size(), name.c_str()));
    int checksum;
    // The previous test's clip map went with the hunk it lived in; its name must not be compared.
    CM_Shutdown();
    CM_LoadMap(name.c_str(), &checksum);
    Com_UnloadBsp();
    CM_LinkWorld();
    memset(sv.svEntities, 0, sizeof(sv.svEntities));
  }

  // Places the entity at the point with a player-sized body, linked.
  static void PlaceBody(gentity_s *ent, float x, float y, float z) {
    const float origin[3] = {x, y, z};
    const float mins[3] = {-15, -15, 0};
    const float maxs[3] = {15, 15, 70};
    memcpy(ent->r.mins, mins, sizeof(mins));
    memcpy(ent->r.maxs, maxs, sizeof(maxs));
    ent->r.contents = 0x2000000;
    G_SetOrigin(ent, origin);
    if (ent->client) memcpy(ent->client->ps.origin, origin, sizeof(origin));
    SV_LinkEntity(ent);
  }

  // A player of the given slot standing at the point.
  static gentity_s *PlacePlayer(int num, float x, float y, float z) {
    gentity_s *ent = &g_entities[num];
    G_InitGentity(ent);
    ent->client = &g_clients[num];
    ent->s.eType = ET_PLAYER;
    ent->damageable = 1;
    PlaceBody(ent, x, y, z);
    return ent;
  }

  // A client slot that has connected and begun, active on the server's side.
  static gentity_s *Join(int n) {
    svs.clients[n].state = CS_ACTIVE;
    svs.clients[n].netchan.remoteAddress.type = NA_LOOPBACK;
    svs.clients[n].lastUserCmd = UserCmd{};
    svs.clients[n].lastUserCmd.serverTime = level.time;
    EXPECT_EQ(ClientConnect(n, 0), nullptr);
    ClientBegin(n);
    return &g_entities[n];
  }

  // Every connected client leaves, as at the end of a level.
  static void DisconnectAll() {
    for (int i = 0; i < GAME_MAX_CLIENTS; ++i) {
      if (g_clients[i].session.connected) ClientDisconnect(i);
    }
  }

  // A new entity with the map's inline brush model, linked.
  static gentity_s *SpawnBrushEntity(int model) {
    gentity_s *ent = G_Spawn();
    ent->s.index = static_cast<uint16_t>(model);
    EXPECT_TRUE(SV_SetBrushModel(ent));
    return ent;
  }

  // Spawns one map entity from its key text ("\"classname\" \"...\" ...") with the spawn function
  // of its class, as the map's entity string would: the entity, or null when it was freed.
  static gentity_s *SpawnMapEntity(const std::string &keys, void (*spawn)(gentity_s *)) {
    static std::string held;
    held = "{\n" + keys + "\n}\n";
    G_SetEntityParsePoint(held.c_str());
    EXPECT_TRUE(G_ParseSpawnVars(&level.spawnVars));
    gentity_s *ent = G_Spawn();
    for (int i = 0; i < level.spawnVars.pairCount; ++i)
      G_ParseEntityField(level.spawnVars.pairs[i][0], level.spawnVars.pairs[i][1], ent);
    const int generation = ent->generation;
    spawn(ent);
    level.spawnVars.complete = 0;
    G_ResetEntityParsePoint();
    return ent->r.slotInUse && ent->generation == generation ? ent : nullptr;
  }

  // Compiles test.gsc (and the delete script, when given) and starts main(); frames then run
  // with Frames. beforeEnd runs while the load is still open (function handles are looked up then).
  bool Start(const std::string &text, const std::string &deleteScript = "",
             const std::function<void()> &beforeEnd = {}) {
    scrlib_test::Out().clear();
    print_capture::Take();
    ReleaseEntityObjects();
    Scr_ShutdownSystem();
    Scr_FreeScripts();
    Scr_InitSystem();
    compiler_test::Files files;
    files["test"] = text + scrlib_test::kHelpers;
    if (!deleteScript.empty()) files["codescripts/delete"] = deleteScript;
    Write(files);
    // As a level start does: the game's constant strings, then the scripts.
    Scr_FreeScripts();
    Hunk_ClearTempMemoryHigh();
    GScr_LoadConsts();
    Scr_BeginLoadScripts();
    try {
      EXPECT_TRUE(Scr_LoadScript("test"));
      if (!deleteScript.empty()) {
        Scr_LoadScript("codescripts/delete");
        g_scr_data.deletestruct = Scr_GetFunctionHandle("codescripts/delete", "main");
      }
    } catch (const ScrCompileErrorJump &) {
      failed_ = true;
      ADD_FAILURE() << Scr_GetCompileErrorMessage();
      return false;
    }
    const int handle = Scr_GetFunctionHandle("test", "main");
    if (beforeEnd) beforeEnd();
    FindEntryPoints();
    Scr_SetClassMap(0);
    GScr_AddFieldsForEntity();
    Scr_EndLoadScripts();
    if (!handle) return false;
    Scr_FreeThread(Scr_ExecThread(handle, 0));
    return true;
  }

  // Called while the scripts' functions can still be looked up by name.
  virtual void FindEntryPoints() {}

  // Runs n game frames of 50 ms, each after checking that the entity pass's records are in step
  // with what the game and the scripts did to the entities since the last pass.
  static void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(G_FindEntityPassMismatch(), -1) << "before the frame at " << level.time + 50;
      G_RunFrame(level.time + 50);
    }
  }

  // What out() recorded since the last call, with the message of any script error that was reported.
  static std::string Output() {
    const std::string error = scrlib_test::ReportedError(print_capture::Take());
    std::string out = scrlib_test::Out() + (error.empty() ? "" : error + "\n");
    scrlib_test::Out().clear();
    return out;
  }
};
