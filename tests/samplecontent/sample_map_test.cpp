// The sample map as the server's container reader and clip-map loader see it in the sample archive:
// the current file version with the two reserved primary lights the world loader needs, solid and
// player-clip materials in use, a closed room in which every spawn point of both game types has
// room for a player standing on the floor, and a player clip that stops players but not shots. The
// sample's zones load: the map's zone gives the clip map and world the map file gives, the start-up
// zones hold the game scripts, the English texts and the default string table and localize entry.
// The map and the zones are seeds of the map-file and zone-file fuzz targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "collision/cm_bsp.h"
#include "collision/cm_bsp_records.h"
#include "assets/assets.h"
#include "assets/db_layout.h"
#include "assets/db_local.h"
#include "collision/cm_clipmap.h"
#include "collision/collision.h"
#include "core/arcommon_mem.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/physicalmemory.h"
#include "core/sys_thread.h"
#include "models/physics.h"
#include "models/xanim.h"
#include "models/xmodel.h"
#include "script/scr_stringlist.h"
#include "core/ar_parse.h"
#include "core/com_dataloaders.h"
#include "bg/bg_weapons.h"
#include "mantle_clips.h"
#include "tests/samplecontent/sample_fixture.h"

namespace {

using Entity = std::map<std::string, std::string>;

constexpr char kMapPath[] = "maps/mp/mp_sample.d3dbsp";
constexpr int kContentsSolid = 0x1;
constexpr int kContentsPlayerClip = 0x10000;
// The room's inside, and a player's box.
constexpr float kRoomHalf = 768;
constexpr float kRoomHeight = 384;
constexpr float kPlayerHalf = 15;
constexpr float kPlayerHeight = 70;
// What a living player moves through; shots stop only at solid.
constexpr int kPlayerMask = 0x2810011;

std::vector<Entity> ParseEntities(const std::string &text) {
  std::vector<Entity> entities;
  Com_BeginParseSession("entities");
  const char *p = text.c_str();
  for (const char *token = Com_Parse(&p); p && std::string(token) == "{"; token = Com_Parse(&p)) {
    Entity e;
    for (std::string key = Com_Parse(&p); p && key != "}"; key = Com_Parse(&p)) e[key] = Com_Parse(&p);
    entities.push_back(e);
  }
  Com_EndParseSession();
  return entities;
}

std::vector<Entity> SpawnPoints(const std::vector<Entity> &entities) {
  std::vector<Entity> out;
  for (const Entity &e : entities) {
    if (e.at("classname") == "mp_dm_spawn" || e.at("classname") == "mp_tdm_spawn") out.push_back(e);
  }
  return out;
}

class SampleMap : public sample_test::SampleFiles {
 protected:
  static void SetUpTestSuite() {
    SampleFiles::SetUpTestSuite();
    // The clip map lives on the hunk of a server with zone files off; its static models' bones
    // are script strings.
    if (!com_useFastFiles) {
      Com_InitLoaderServices({.upTo = COM_LOADER_STRINGS, .useFastFiles = COM_FASTFILES_OFF, .hunk = true});
    }
  }
  void SetUp() override { Cvar_SetBool(com_useFastFiles, 0); }
  void TearDown() override {
    CM_Shutdown();
    Com_UnloadBsp();
    Hunk_Clear();
  }

  // The map file and its clip map loaded as a map spawn loads them.
  void LoadClipMap() {
    Com_LoadBsp(kMapPath);
    int checksum = 0;
    CM_LoadMap(kMapPath, &checksum);
  }

  // A player standing on the floor fits at every spawn point of the clip map loaded now.
  static void ExpectRoomAtEverySpawnPoint();
  // The clip map loaded now has the map's three barrels, standing on the floor, and they stop
  // shots (traces that test static models) where the world alone lets them through.
  static void ExpectBarrelsStopShots();

  static trace_t Trace(const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs, int mask) {
    trace_t t;
    CM_BoxTrace(&t, start, end, mins, maxs, 0, mask);
    return t;
  }
};

TEST_F(SampleMap, LoadsWithTheReservedLightsAndSolidAndPlayerClipMaterials) {
  Com_LoadBsp(kMapPath);
  EXPECT_EQ(Com_GetBspVersion(), 22u);
  uint32_t count = 0;
  // Records of 128 bytes from version 17 on; the world loader wants at least the two reserved ones.
  const auto *lights = static_cast<const byte *>(Com_GetBspLump(LUMP_PRIMARY_LIGHTS, 128, &count));
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(lights[0], 0);
  EXPECT_EQ(lights[128], 1);

  const auto *materials = static_cast<const dmaterial_t *>(Com_GetBspLump(LUMP_MATERIALS, sizeof(dmaterial_t), &count));
  std::map<int, int> brushesByContents;
  uint32_t brushCount = 0;
  const auto *brushes = static_cast<const dbrush_t *>(Com_GetBspLump(LUMP_BRUSHES, sizeof(dbrush_t), &brushCount));
  for (uint32_t i = 0; i < brushCount; ++i) {
    ASSERT_LT(brushes[i].materialNum, count);
    ++brushesByContents[materials[brushes[i].materialNum].contentFlags];
  }
  // Floor, ceiling, four walls, four pillars and seven crates, seven stair brushes, a ladder and
  // four window wall pieces, the lift and the door, and the sample car's collision map; one player
  // clip; a ledge and a low wall of the mantle contents; the brush model of the use pad by the
  // mounted gun, of trigger contents.
  EXPECT_EQ(brushesByContents[kContentsSolid], 17 + 7 + 1 + 4 + 2 + 1);
  EXPECT_EQ(brushesByContents[kContentsPlayerClip], 1);
  EXPECT_EQ(brushesByContents[kContentsSolid | 0x1000000], 2);
  EXPECT_EQ(brushesByContents[0x40000000], 1);
  EXPECT_EQ(brushesByContents.size(), 4u);
}

TEST_F(SampleMap, SpawnPointsOfBothGameTypesStandInsideTheRoom) {
  Com_LoadBsp(kMapPath);
  int length = 0;
  const char *text = Com_EntityString(&length);
  ASSERT_NE(text, nullptr);
  const std::vector<Entity> entities = ParseEntities(std::string(text, static_cast<size_t>(length)));
  ASSERT_FALSE(entities.empty());
  EXPECT_EQ(entities[0].at("classname"), "worldspawn");
  std::map<std::string, int> counts;
  for (const Entity &e : entities) {
    const std::string &classname = e.at("classname");
    ++counts[classname];
    if (classname != "mp_dm_spawn" && classname != "mp_tdm_spawn") continue;
    float x, y, z, pitch, yaw, roll;
    ASSERT_EQ(sscanf(e.at("origin").c_str(), "%f %f %f", &x, &y, &z), 3);
    ASSERT_EQ(sscanf(e.at("angles").c_str(), "%f %f %f", &pitch, &yaw, &roll), 3);
    EXPECT_LE(std::fabs(x) + kPlayerHalf, kRoomHalf) << e.at("origin");
    EXPECT_LE(std::fabs(y) + kPlayerHalf, kRoomHalf) << e.at("origin");
    EXPECT_GT(z, 0.0f);
    EXPECT_LT(z + 70, kRoomHeight);
    // Facing the middle of the room: the view direction points back towards the origin.
    const float radians = yaw * static_cast<float>(M_PI) / 180.0f;
    EXPECT_LT(std::cos(radians) * x + std::sin(radians) * y, 0.0f) << e.at("origin") << " yaw " << yaw;
  }
  EXPECT_EQ(counts["mp_dm_spawn"], 8);
  EXPECT_EQ(counts["mp_tdm_spawn"], 8);
  EXPECT_EQ(counts["mp_global_intermission"], 1);
  EXPECT_EQ(counts["worldspawn"], 1);
  EXPECT_EQ(counts["misc_model"], 3);
}

TEST_F(SampleMap, EverySpawnPointHasRoomForAPlayerStandingOnTheFloor) {
  LoadClipMap();
  ExpectRoomAtEverySpawnPoint();
}

// The car parks on its collision map, a brush model turned by the car's yaw about its origin: no
// spawn point's player box reaches into it.
TEST_F(SampleMap, NoSpawnPointStandsInTheParkedCar) {
  LoadClipMap();
  const std::vector<Entity> entities = ParseEntities(CM_EntityString());
  const Entity *car = nullptr;
  int collmap = -1;
  for (const Entity &e : entities) {
    if (e.at("classname") == "script_vehicle_mp") car = &e;
  }
  ASSERT_NE(car, nullptr);
  for (const Entity &e : entities) {
    if (e.at("classname") == "script_vehicle_collmap" && e.at("targetname") == car->at("model")) {
      collmap = std::stoi(e.at("model").substr(1));
    }
  }
  ASSERT_GT(collmap, 0);
  vec3_t mins, maxs;
  CM_ModelBounds(CM_InlineModel(collmap), mins, maxs);
  float x, y, z, pitch, yaw, roll;
  ASSERT_EQ(sscanf(car->at("origin").c_str(), "%f %f %f", &x, &y, &z), 3);
  ASSERT_EQ(sscanf(car->at("angles").c_str(), "%f %f %f", &pitch, &yaw, &roll), 3);
  ASSERT_TRUE(yaw == 0 || yaw == 90 || yaw == 180 || yaw == 270) << "the check turns boxes by right angles";
  const bool across = yaw == 90 || yaw == 270;
  const float halfX = across ? std::max(-mins[1], maxs[1]) : std::max(-mins[0], maxs[0]);
  const float halfY = across ? std::max(-mins[0], maxs[0]) : std::max(-mins[1], maxs[1]);
  for (const Entity &e : SpawnPoints(entities)) {
    float sx, sy, sz;
    ASSERT_EQ(sscanf(e.at("origin").c_str(), "%f %f %f", &sx, &sy, &sz), 3);
    const bool overlaps = std::fabs(sx - x) < halfX + kPlayerHalf && std::fabs(sy - y) < halfY + kPlayerHalf;
    EXPECT_FALSE(overlaps) << e.at("classname") << " at " << e.at("origin") << " and the car at " << car->at("origin");
  }
}

void SampleMap::ExpectRoomAtEverySpawnPoint() {
  const vec3_t mins = {-kPlayerHalf, -kPlayerHalf, 0};
  const vec3_t maxs = {kPlayerHalf, kPlayerHalf, kPlayerHeight};
  const std::vector<Entity> spawns = SpawnPoints(ParseEntities(CM_EntityString()));
  ASSERT_EQ(spawns.size(), 16u);
  for (const Entity &e : spawns) {
    vec3_t origin;
    ASSERT_EQ(sscanf(e.at("origin").c_str(), "%f %f %f", &origin[0], &origin[1], &origin[2]), 3);
    const vec3_t below = {origin[0], origin[1], origin[2] - 256};
    const trace_t down = Trace(origin, below, mins, maxs, kPlayerMask);
    EXPECT_FALSE(down.startsolid) << e.at("classname") << " at " << e.at("origin");
    // The floor's top is at height 0, and it is ground a player can stand on.
    EXPECT_NEAR(origin[2] + down.fraction * (below[2] - origin[2]), 0.0f, 0.25f) << e.at("origin");
    EXPECT_TRUE(down.walkable) << e.at("origin");
  }
}

void SampleMap::ExpectBarrelsStopShots() {
  ASSERT_EQ(cm.numStaticModels, 3);
  CM_LinkWorld();
  // The barrel at (-150, 150), 32 wide and 48 tall; the scaled one at (-520, -140) is 72 tall.
  const cStaticModel_t &barrel = cm.staticModelList[0];
  EXPECT_STREQ(barrel.xmodel->name, "prop_sample_barrel");
  EXPECT_NEAR(barrel.absmin[0], -166.0f, 0.01f);
  EXPECT_NEAR(barrel.absmax[1], 166.0f, 0.01f);
  EXPECT_NEAR(barrel.absmin[2], 0.0f, 0.01f);
  EXPECT_NEAR(barrel.absmax[2], 48.0f, 0.01f);
  EXPECT_NEAR(cm.staticModelList[2].absmax[2], 72.0f, 0.01f);
  // Its physics preset and collision map (an upright cylinder filling the box) come with it.
  const PhysPreset *preset = barrel.xmodel->physPreset;
  ASSERT_NE(preset, nullptr);
  EXPECT_STREQ(preset->name, "sample_barrel");
  EXPECT_EQ(preset->mass, 10.0f);
  EXPECT_EQ(preset->friction, 0.5f);
  const PhysCollmap *coll = barrel.xmodel->physCollmap;
  ASSERT_NE(coll, nullptr);
  ASSERT_EQ(coll->count, 1u);
  EXPECT_EQ(coll->geoms[0].type, PHYS_GEOM_CYLINDER);
  EXPECT_EQ(coll->geoms[0].halfLengths[0], 24.0f);
  EXPECT_EQ(coll->geoms[0].halfLengths[1], 16.0f);
  EXPECT_EQ(coll->geoms[0].offset[2], 24.0f);
  EXPECT_NEAR(coll->centerOfMass[2], 24.0f, 0.5f);
  const vec3_t point = {0, 0, 0};
  IgnoreEntParams nothing = {ENTITYNUM_NONE, ENTITYNUM_NONE, 1, 0, 1, 1};
  struct Shot {
    vec3_t start, end;
    float hitX;  // 0: the shot passes
    float normalX, normalY;
  };
  const Shot shots[] = {
      {{-300, 150, 24}, {0, 150, 24}, -166, -1, 0},  // through the barrel's middle
      {{-300, 150, 60}, {0, 150, 60}, 0, 0, 0},      // over it
      // The barrel turned by 30 degrees: its face 16 from the middle meets the shot at 30 degrees.
      {{0, -150, 24}, {300, -150, 24}, 150 - 16 / 0.8660254f, -0.8660254f, -0.5f},
      {{-700, -140, 60}, {-400, -140, 60}, -520 - 24, -1, 0},  // the scaled barrel is taller
  };
  for (const Shot &s : shots) {
    trace_t world, withModels;
    SV_Trace(&world, s.start, point, point, s.end, &nothing, kContentsSolid, 0, nullptr, 0);
    SV_Trace(&withModels, s.start, point, point, s.end, &nothing, kContentsSolid, 0, nullptr, 1);
    EXPECT_EQ(world.fraction, 1.0f) << s.start[0] << " " << s.start[2];
    const int passed = SV_TracePassed(s.start, point, point, s.end, ENTITYNUM_NONE, ENTITYNUM_NONE, kContentsSolid, 0,
                                      nullptr, 1);
    if (!s.hitX) {
      EXPECT_EQ(withModels.fraction, 1.0f) << s.start[0] << " " << s.start[2];
      EXPECT_EQ(passed, 1);
      continue;
    }
    EXPECT_EQ(passed, 0) << s.start[0];
    ASSERT_LT(withModels.fraction, 1.0f) << s.start[0];
    EXPECT_NEAR(s.start[0] + withModels.fraction * (s.end[0] - s.start[0]), s.hitX, 0.25f);
    EXPECT_EQ(Trace_GetEntityHitId(&withModels), ENTITYNUM_WORLD);
    EXPECT_EQ(withModels.contents, kContentsSolid);
    EXPECT_NEAR(withModels.normal[0], s.normalX, 1e-4f) << s.start[0];
    EXPECT_NEAR(withModels.normal[1], s.normalY, 1e-4f) << s.start[0];
  }
}

TEST_F(SampleMap, TheBarrelsAreStaticModelsThatStopShots) {
  LoadClipMap();
  ExpectBarrelsStopShots();
}

TEST_F(SampleMap, TheRoomIsClosedAndThePlayerClipStopsOnlyPlayers) {
  LoadClipMap();
  const vec3_t point = {0, 0, 0};
  // From the middle every direction meets floor, ceiling or wall before the outside.
  const vec3_t centre = {0, 0, 200};
  const float far = 4096;
  const vec3_t directions[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {0.6f, 0.8f, 0}};
  for (const vec3_t &d : directions) {
    const vec3_t end = {centre[0] + d[0] * far, centre[1] + d[1] * far, centre[2] + d[2] * far};
    const trace_t t = Trace(centre, end, point, point, kContentsSolid);
    const float hit[3] = {centre[0] + t.fraction * (end[0] - centre[0]), centre[1] + t.fraction * (end[1] - centre[1]),
                          centre[2] + t.fraction * (end[2] - centre[2])};
    EXPECT_LE(std::fabs(hit[0]), kRoomHalf + 0.25f) << d[0] << " " << d[1] << " " << d[2];
    EXPECT_LE(std::fabs(hit[1]), kRoomHalf + 0.25f) << d[0] << " " << d[1] << " " << d[2];
    EXPECT_GE(hit[2], -0.25f);
    EXPECT_LE(hit[2], kRoomHeight + 0.25f);
    EXPECT_EQ(t.contents & kContentsSolid, kContentsSolid);
  }
  // Towards the stacked crates in the corner, at the height of the top crate: a player is stopped
  // by the clip in front of it, a shot goes on to the crate.
  const vec3_t start = {-672, -400, 100};
  const vec3_t end = {-672, -900, 100};
  const trace_t player = Trace(start, end, point, point, kPlayerMask);
  const trace_t shot = Trace(start, end, point, point, kContentsSolid);
  EXPECT_NEAR(start[1] + player.fraction * (end[1] - start[1]), -576.0f, 0.25f);
  EXPECT_EQ(player.contents, kContentsPlayerClip);
  EXPECT_NEAR(start[1] + shot.fraction * (end[1] - start[1]), -640.0f, 0.25f);
  EXPECT_EQ(shot.contents, kContentsSolid);
}

TEST_F(SampleMap, TheMovementFeaturesHaveTheirSurfaces) {
  LoadClipMap();
  const vec3_t point = {0, 0, 0};
  const vec3_t box[2] = {{-15, -15, 0}, {15, 15, 70}};
  // Walking up the stairs along x at the height of each step's top: every rise is at most 16.
  float top = 0;
  for (float x = 150; x < 470; x += 4) {
    const vec3_t high = {x, 728, 200}, low = {x, 728, -1};
    const trace_t down = Trace(high, low, point, point, kContentsSolid);
    const float z = high[2] + down.fraction * (low[2] - high[2]);
    EXPECT_LE(z - top, 16.25f) << x;
    top = z;
  }
  EXPECT_NEAR(top, 96.0f, 0.25f);
  // The ladder's face has the ladder bit.
  const vec3_t toLadder[2] = {{-288, 700, 100}, {-288, 760, 100}};
  const trace_t ladder = Trace(toLadder[0], toLadder[1], point, point, kPlayerMask);
  EXPECT_LT(ladder.fraction, 1.0f);
  EXPECT_TRUE(ladder.surfaceFlags & 0x8);
  // The mantle search finds the ledge and the low wall with their flags (contents 0x1000000).
  struct Mantle {
    vec3_t from, to;
    int flag;
  };
  for (const Mantle &m : {Mantle{{-150, -650, 0}, {-150, -720, 0}, 0x2000000}, Mantle{{150, -600, 0}, {150, -660, 0}, 0x4000000}}) {
    const vec3_t mins = {-0.1f, -0.1f, 0}, maxs = {0.1f, 0.1f, 70};
    const trace_t t = Trace(m.from, m.to, mins, maxs, 0x1000000);
    EXPECT_LT(t.fraction, 1.0f) << m.flag;
    EXPECT_TRUE(t.surfaceFlags & m.flag) << m.flag;
  }
  // A shot through the window passes at 72 and is stopped below and above it; a player does not
  // fit through.
  struct Shot {
    float x, z;
    bool through;
  };
  for (const Shot &s : {Shot{400, 72, true}, Shot{400, 30, false}, Shot{400, 120, false}, Shot{340, 72, false}}) {
    const vec3_t a = {s.x, -250, s.z}, b = {s.x, -350, s.z};
    EXPECT_EQ(Trace(a, b, point, point, kContentsSolid).fraction == 1.0f, s.through) << s.x << " " << s.z;
  }
  const vec3_t a = {400, -250, 48}, b = {400, -350, 48};
  EXPECT_LT(Trace(a, b, box[0], box[1], kPlayerMask).fraction, 1.0f);
}

// Every clip of the sample: the default ones, the player's body animations and the mantle clips.
std::vector<std::string> SampleClips() {
  std::vector<std::string> clips = {"void", "void_loop", "pb_stand_idle", "pb_run", "pb_crouch_idle", "pb_prone_idle",
                                    "pb_death", "pt_stand_shoot", "pt_reload"};
  for (const xanimwriter::MantleClip &clip : xanimwriter::MantleClips()) clips.push_back(clip.name);
  return clips;
}

// The zones as the database thread loads them, with zone files on.
class SampleZones : public SampleMap {
 protected:
  static void SetUpTestSuite() {
    SampleMap::SetUpTestSuite();
    static bool started = false;
    if (!started) {
      Com_InitLoaderServices({.upTo = COM_LOADER_STRINGS});
      started = true;
    }
  }
  void TearDown() override {
    // The zones' clip map and world are in use until the map ends.
    CM_Shutdown();
    Com_ShutdownWorld();
    DB_SyncXAssets();
    DB_UnloadAllZones();
    Cvar_SetBool(com_useFastFiles, 0);
    SampleMap::TearDown();
  }
  static bool LoadZone(const std::string &name, int flags) { return sample_test::LoadSampleZone(name, flags); }
};

TEST_F(SampleZones, LoadWithTheMapFilesClipMapAndWorldTheScriptsTextsAndDefaults) {
  // What the map file gives.
  LoadClipMap();
  const clipMap_t fromFile = cm;
  CM_Shutdown();
  Com_UnloadBsp();
  Hunk_Clear();

  Cvar_SetBool(com_useFastFiles, 1);
  DB_Init();
  const std::pair<const char *, int> zones[] = {{"code_post_gfx_mp", DB_ZONE_FLAGS_CODE},
                                                {"localized_code_post_gfx_mp", DB_ZONE_FLAGS_LOCALIZED_CODE},
                                                {"common_mp", DB_ZONE_FLAGS_COMMON},
                                                {"zarvo_patchv2", DB_ZONE_FLAGS_MOD},
                                                {"mp_sample_load", DB_ZONE_FLAGS_MAP},
                                                {"mp_sample", DB_ZONE_FLAGS_MAP}};
  for (const auto &[name, flags] : zones) ASSERT_TRUE(LoadZone(name, flags)) << name;
  int checksum = 0;
  CM_LoadMap(kMapPath, &checksum);
  EXPECT_EQ(static_cast<uint32_t>(checksum), fromFile.checksum);
  EXPECT_EQ(cm.numBrushes, fromFile.numBrushes);
  EXPECT_EQ(cm.numLeafs, fromFile.numLeafs);
  ExpectRoomAtEverySpawnPoint();
  ExpectBarrelsStopShots();
  const ComWorld *world = Com_LoadWorld(kMapPath);
  ASSERT_NE(world, nullptr);
  EXPECT_EQ(world->primaryLightCount, 2u);

  // The game scripts and game type texts as raw files, the same as the loose ones (the map's own
  // script in the map's zone).
  for (const char *name : {"maps/mp/mp_sample.gsc", "maps/mp/gametypes/_callbacksetup.gsc", "maps/mp/gametypes/war.gsc",
                           "maps/mp/gametypes/_gametypes.txt", "maps/mp/gametypes/war.txt", "codescripts/struct.gsc",
                           "mp/playeranim.script", "animtrees/multiplayer.atr"}) {
    const RawFile *raw = DB_FindXAssetHeaderReal(ASSET_TYPE_RAWFILE, name).rawfile;
    ASSERT_NE(raw, nullptr) << name;
    EXPECT_EQ(std::string(raw->buffer, static_cast<size_t>(raw->len)), Read(name)) << name;
  }
  // The player's body animations as clip assets: the records the raw clip loader makes of the
  // archive's files.
  for (const char *name : {"pb_stand_idle", "pb_run", "pb_crouch_idle", "pb_prone_idle", "pb_death", "pt_stand_shoot",
                           "pt_reload"}) {
    EXPECT_FALSE(DB_IsXAssetDefault(ASSET_TYPE_XANIMPARTS, name)) << name;
    const auto *asset = static_cast<const XAnimParts *>(DB_FindXAssetHeaderReal(ASSET_TYPE_XANIMPARTS, name).data);
    const XAnimParts *file = XAnimLoadFile(name, Hunk_AllocXAnimPrecache);
    ASSERT_NE(asset, nullptr) << name;
    ASSERT_NE(file, nullptr) << name;
    EXPECT_EQ(asset->frameCount, file->frameCount) << name;
    EXPECT_EQ(asset->looping, file->looping) << name;
    EXPECT_EQ(asset->hasRootDelta, file->hasRootDelta) << name;
    ASSERT_EQ(asset->partCounts[PART_TYPE_ALL], file->partCounts[PART_TYPE_ALL]) << name;
    for (int b = 0; b < file->partCounts[PART_TYPE_ALL]; ++b)
      EXPECT_STREQ(SL_ConvertToString(asset->boneNames[b]), SL_ConvertToString(file->boneNames[b])) << name;
    float rot[2], assetTrans[3], fileTrans[3];
    XAnim_CalcDeltaForTime(asset, 1.0f, rot, assetTrans);
    XAnim_CalcDeltaForTime(file, 1.0f, rot, fileTrans);
    EXPECT_EQ(assetTrans[0], fileTrans[0]) << name;
    if (!strcmp(name, "pb_run")) {
      EXPECT_NEAR(fileTrans[0] / (file->frameCount / file->frameRate), 170.0f, 0.5f) << "the run's root motion";
    }
  }
  // Every text of the English package as a localize entry.
  const std::vector<std::string> tokens = sample_test::Tokens(Read("localizedstrings/exe.str"));
  int entries = 0;
  std::string reference;
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i] == "REFERENCE") reference = "EXE_" + tokens[i + 1];
    if (tokens[i] != "LANG_ENGLISH") continue;
    const LocalizeEntry *entry = DB_FindXAssetHeaderReal(ASSET_TYPE_LOCALIZE_ENTRY, reference.c_str()).localize;
    ASSERT_NE(entry, nullptr) << reference;
    EXPECT_EQ(std::string(entry->value), tokens[i + 1]) << reference;
    ++entries;
  }
  EXPECT_GT(entries, 0);
  // The default of every kind that zones can hold: the database copies it for a missing asset.
  int defaults = 0;
  for (int type = 0; type < ASSET_TYPE_COUNT; ++type) {
    if (!g_defaultAssetName[type][0] || !g_xassetLoadInfo[type].root || DB_GetXAssetTypeSize(type) <= 0) continue;
    EXPECT_NE(DB_FindXAssetHeaderReal(static_cast<XAssetType>(type), g_defaultAssetName[type]).data, nullptr)
        << g_assetNames[type] << " " << g_defaultAssetName[type];
    ++defaults;
  }
  EXPECT_GT(defaults, 2);
}

// The start-up zones alone give every weapon, the body and every clip of the sample, so that any map
// zone starts with them; db_nobspweapon, which drops the weapons of every zone but the common one
// (and a few others), keeps them all, and a weapon's gun model is the body asset itself.
TEST_F(SampleZones, TheStartUpZonesGiveTheWeaponsBodyAndClipsWhenOtherZonesWeaponsAreDropped) {
  Cvar_SetBool(com_useFastFiles, 1);
  DB_Init();
  Cvar_Set("db_nobspweapon", "1");
  const std::pair<const char *, int> zones[] = {{"code_post_gfx_mp", DB_ZONE_FLAGS_CODE},
                                                {"localized_code_post_gfx_mp", DB_ZONE_FLAGS_LOCALIZED_CODE},
                                                {"common_mp", DB_ZONE_FLAGS_COMMON}};
  for (const auto &[name, flags] : zones) ASSERT_TRUE(LoadZone(name, flags)) << name;
  Cvar_Set("db_nobspweapon", "0");
  const void *body = DB_FindXAssetHeaderReal(ASSET_TYPE_XMODEL, "body_sample").data;
  ASSERT_NE(body, nullptr);
  EXPECT_FALSE(DB_IsXAssetDefault(ASSET_TYPE_XMODEL, "body_sample"));
  // The missile model of the frag grenade and the launcher is an asset of the zone too.
  const void *missileModel = DB_FindXAssetHeaderReal(ASSET_TYPE_XMODEL, "projectile_sample").data;
  ASSERT_NE(missileModel, nullptr);
  EXPECT_FALSE(DB_IsXAssetDefault(ASSET_TYPE_XMODEL, "projectile_sample"));
  for (const char *name :
       {"none", "defaultweapon_mp", "sample_rifle_mp", "sample_pistol_mp", "sample_frag_mp", "sample_launcher_mp"}) {
    EXPECT_FALSE(DB_IsXAssetDefault(ASSET_TYPE_WEAPON, name)) << name;
    const auto *weapon = static_cast<const WeaponDef *>(DB_FindXAssetHeaderReal(ASSET_TYPE_WEAPON, name).data);
    ASSERT_NE(weapon, nullptr) << name;
    EXPECT_STREQ(weapon->internalName, name);
  }
  const auto *rifle = static_cast<const WeaponDef *>(DB_FindXAssetHeaderReal(ASSET_TYPE_WEAPON, "sample_rifle_mp").data);
  EXPECT_EQ(rifle->gunModel[0], body);
  const auto *launcher = static_cast<const WeaponDef *>(DB_FindXAssetHeaderReal(ASSET_TYPE_WEAPON, "sample_launcher_mp").data);
  EXPECT_EQ(launcher->projectileModel, missileModel);
  for (const std::string &clip : SampleClips()) EXPECT_FALSE(DB_IsXAssetDefault(ASSET_TYPE_XANIMPARTS, clip.c_str())) << clip;
}

std::string ReadOSFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(SampleMap, TheMapAndTheZonesAreSeedsOfTheirFuzzTargets) {
  const std::string corpus = std::string(ZARVO_SOURCE_DIR) + "/tests/fuzz/corpus/";
  const char *const refresh = "the generator's output changed: copy it from the build's sample-base into ";
  EXPECT_TRUE(ReadOSFile(corpus + "bsp_lumps/mp_sample") == Read(kMapPath)) << refresh << "bsp_lumps/mp_sample";
  EXPECT_TRUE(ReadOSFile(corpus + "player_anim_script/sample_playeranim.script") == Read("mp/playeranim.script"))
      << refresh << "player_anim_script/sample_playeranim.script";
  EXPECT_TRUE(ReadOSFile(corpus + "script_animtree/sample_multiplayer.atr") == Read("animtrees/multiplayer.atr"))
      << refresh << "script_animtree/sample_multiplayer.atr";
  // The raw model files, each seed's first byte naming the kind of file the rest is.
  const std::pair<const char *, const char *> models[] = {
      {"body_model", "xmodel/body_sample"},           {"body_parts", "xmodelparts/body_sample_lod0"},
      {"body_surfaces", "xmodelsurfs/body_sample_lod0"}, {"prop_model", "xmodel/prop_sample_barrel"},
      {"prop_parts", "xmodelparts/prop_sample_barrel_lod0"}, {"prop_surfaces", "xmodelsurfs/prop_sample_barrel_lod0"}};
  for (const auto &[seed, file] : models) {
    const std::string built = Read(file);
    EXPECT_FALSE(built.empty()) << file;
    EXPECT_TRUE(ReadOSFile(corpus + "xmodel_raw/" + seed).substr(1) == built) << refresh << "xmodel_raw/" << seed;
  }
  // Each clip under its own name.
  for (const std::string &clip : SampleClips()) {
    const std::string built = Read("xanim/" + clip);
    EXPECT_FALSE(built.empty()) << clip;
    EXPECT_TRUE(ReadOSFile(corpus + "xanim_raw/" + clip) == built) << refresh << "xanim_raw/" << clip;
  }
  for (const char *zone : {"mp_sample", "common_mp", "localized_code_post_gfx_mp", "code_post_gfx_mp"}) {
    const std::string seed = corpus + "zone_file/sample_" + zone + ".ff";
    const std::string built = ReadOSFile(sample_test::SampleBase() + "/zone/" + zone + ".ff");
    EXPECT_FALSE(built.empty()) << zone;
    EXPECT_TRUE(ReadOSFile(seed) == built) << refresh << seed;
  }
}

}  // namespace
