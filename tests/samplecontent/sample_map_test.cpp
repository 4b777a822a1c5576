// The sample map as the server's container reader sees it in the sample archive: the current file
// version with the two reserved primary lights the world loader needs, solid and player-clip
// materials in use, an entity text whose spawn points of both game types stand inside the room,
// and the same bytes as the map-file fuzz target's seed.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "collision/cm_bsp.h"
#include "collision/cm_bsp_records.h"
#include "core/ar_parse.h"
#include "core/com_dataloaders.h"
#include "tests/samplecontent/sample_fixture.h"

namespace {

using Entity = std::map<std::string, std::string>;

constexpr char kMapPath[] = "maps/mp/mp_sample.d3dbsp";
constexpr int kContentsSolid = 0x1;
constexpr int kContentsPlayerClip = 0x10000;
// The room's inside, and the half-width of a player's box.
constexpr float kRoomHalf = 768;
constexpr float kRoomHeight = 384;
constexpr float kPlayerHalf = 15;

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

class SampleMap : public sample_test::SampleFiles {
 protected:
  void TearDown() override { Com_UnloadBsp(); }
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
  // Floor, ceiling, four walls, four pillars and seven crates; one player clip.
  EXPECT_EQ(brushesByContents[kContentsSolid], 17);
  EXPECT_EQ(brushesByContents[kContentsPlayerClip], 1);
  EXPECT_EQ(brushesByContents.size(), 2u);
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
}

TEST_F(SampleMap, IsTheSeedOfTheMapFileFuzzTarget) {
  std::ifstream in(std::string(ZARVO_SOURCE_DIR) + "/tests/fuzz/corpus/bsp_lumps/mp_sample", std::ios::binary);
  std::stringstream seed;
  seed << in.rdbuf();
  EXPECT_TRUE(seed.str() == Read(kMapPath))
      << "the generator's map changed: copy it from the build's sample archive into tests/fuzz/corpus/bsp_lumps/mp_sample";
}

}  // namespace
