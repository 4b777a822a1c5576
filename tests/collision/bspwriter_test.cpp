// The map writer against the server's container reader: both directory layouts, the leaf records
// of old versions, and descriptions the writer refuses.
#include <gtest/gtest.h>

#include "tests/collision/cm_fixture.h"

namespace {

using bspwriter::Box;

const bspwriter::Material kStone{"stone", 0x10, 1};

// The counts expected below come from this map: three brushes of six sides give 18 side records,
// and their materials stone, crate, stone collapse to two. The world's brushes are written before
// the model's, so the model's brush has index 2.
bspwriter::Map TwoBrushMap(int version) {
  bspwriter::Map map;
  map.version = version;
  map.brushes.push_back(Box({-64, -64, -16}, {64, 64, 0}, kStone));
  map.brushes.push_back(Box({-8, -8, 0}, {8, 8, 16}, {"crate", 0, 1}));
  map.models.push_back({{Box({-4, -4, 0}, {4, 4, 64}, kStone)}});
  map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  return map;
}

class BspWriterTest : public cm_test::CmTest {};

TEST_F(BspWriterTest, EveryLayoutServesTheSameLumps) {
  // Versions 6 and 45 are the ends of the accepted range, since 5 and 46 are refused below; 14 and
  // 15 lie on either side of the change in leaf record size.
  for (int version : {6, 14, 15, 18, 19, 22, 45}) {
    SCOPED_TRACE(version);
    Com_LoadBsp(WriteMap(TwoBrushMap(version)).c_str());
    EXPECT_EQ(Com_GetBspVersion(), static_cast<uint32_t>(version));
    uint32_t count = 0;
    const auto *materials = static_cast<const dmaterial_t *>(Com_GetBspLump(LUMP_MATERIALS, 72, &count));
    ASSERT_EQ(count, 2u);  // the floor and the model share "stone"
    EXPECT_STREQ(materials[0].name, "stone");
    EXPECT_EQ(materials[0].surfaceFlags, 0x10);
    const auto *brushes = static_cast<const dbrush_t *>(Com_GetBspLump(LUMP_BRUSHES, 4, &count));
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(brushes[1].numSides, 6);
    EXPECT_EQ(brushes[1].materialNum, 1);
    Com_GetBspLump(LUMP_BRUSHSIDES, 8, &count);
    EXPECT_EQ(count, 18u);
    Com_GetBspLump(LUMP_BRUSHSIDE_EDGECOUNTS, 1, &count);
    EXPECT_EQ(count, 18u);
    const uint32_t leafSize = version < 15 ? 36 : 24;
    Com_GetBspLump(LUMP_LEAFS, leafSize, &count);
    EXPECT_GE(count, 2u);
    const auto *models = static_cast<const dmodel_t *>(Com_GetBspLump(LUMP_MODELS, 48, &count));
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(models[1].firstBrush, 2u);
    EXPECT_EQ(models[1].numBrushes, 1u);
    EXPECT_FLOAT_EQ(models[1].maxs[2], 64.0f);
    int len = 0;
    const char *ents = Com_EntityString(&len);
    // The text itself is 29 characters; the length of 30 takes in the terminating zero, which len
    // counts too.
    EXPECT_EQ(std::string(ents, len), std::string("{\n\"classname\" \"worldspawn\"\n}\n", 30));
    Com_UnloadBsp();
  }
}

TEST_F(BspWriterTest, RefusesWhatItCannotWrite) {
  // Each case spoils one thing in a map that otherwise builds. A 64-character name is one too
  // long: the 72-byte material record has 64 bytes for it beside two four-byte flag words, and the
  // terminating zero needs one of them.
  struct Case {
    const char *what;
    bspwriter::Map map;
  } cases[] = {
      {"version 5", [] { auto m = TwoBrushMap(22); m.version = 5; return m; }()},
      {"version 46", [] { auto m = TwoBrushMap(22); m.version = 46; return m; }()},
      {"long material name", [] { auto m = TwoBrushMap(22); m.brushes[0].material.name = std::string(64, 'm'); return m; }()},
      {"corner past the vertices", [] {
         // Two vertices allow corner numbers 0 and 1, so the triangle's corner 2 is the first
         // number out of range.
         auto m = TwoBrushMap(22);
         m.terrains.push_back({{{0, 0, 0}, {1, 0, 0}}, {{0, 1, 2}}, kStone});
         return m;
       }()},
      {"lump 47 in a version-18 file", [] { auto m = TwoBrushMap(18); m.lumpOverrides[47] = "x"; return m; }()},
  };
  for (const Case &c : cases) {
    std::string error;
    EXPECT_EQ(bspwriter::Build(c.map, &error), "") << c.what;
    EXPECT_NE(error, "") << c.what;
  }
}

}  // namespace
