// The collision tests' scratch game folder: maps written by the map writer below a scratch base
// path, loaded through the real container and clip-map loaders with zone files off.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "bspwriter.h"
#include "collision/cm_bsp.h"
#include "collision/cm_clipmap.h"
#include "collision/collision.h"
#include "core/arcommon_mem.h"
#include "core/com_dataloaders.h"
#include "core/common.h"
#include "tests/core/fs_fixture.h"

namespace cm_test {

using bspwriter::Box;

// The test room's materials and the content bits they carry.
constexpr int CONTENTS_SOLID = 0x1;
constexpr int CONTENTS_PLAYERCLIP = 0x10000;
const bspwriter::Material kFloor{"floor", 0x100, CONTENTS_SOLID};
const bspwriter::Material kCrate{"crate", 0x200, CONTENTS_SOLID};
const bspwriter::Material kWall{"wall", 0, CONTENTS_SOLID};
const bspwriter::Material kClip{"clip", 0, CONTENTS_PLAYERCLIP};
const bspwriter::Material kDirt{"dirt", 0x400, CONTENTS_SOLID};
const bspwriter::Material kPillar{"pillar", 0x800, CONTENTS_SOLID};

// A closed room 1024 units square and 256 high, its floor's top at z = 0:
// - a crate (100, -32, 0)-(164, 32, 64);
// - a wedge in (-200, -64, 0)-(-100, 64, 64) cut by a 45-degree slope, solid where z <= x + 200;
// - a player-clip brush (0, 200, 0)-(64, 264, 128);
// - a flat terrain square x, y in [-400, -300] at z = 10 (two triangles);
// - inline model 1: a pillar (-8, -8, 0)-(8, 8, 128) in its own frame, placed at (300, 0, 0);
// - inline model 2: a thin wall (-8, -64, 0)-(8, 64, 128) in its own frame.
inline bspwriter::Map RoomMap(int version = 22) {
  bspwriter::Map map;
  map.version = version;
  map.brushes = {Box({-512, -512, -16}, {512, 512, 0}, kFloor), Box({-512, -512, 256}, {512, 512, 272}, kWall),
                 Box({-528, -512, 0}, {-512, 512, 256}, kWall),  Box({512, -512, 0}, {528, 512, 256}, kWall),
                 Box({-512, -528, 0}, {512, -512, 256}, kWall),  Box({-512, 512, 0}, {512, 528, 256}, kWall),
                 Box({100, -32, 0}, {164, 32, 64}, kCrate),      Box({0, 200, 0}, {64, 264, 128}, kClip)};
  bspwriter::Brush wedge = Box({-200, -64, 0}, {-100, 64, 64}, kCrate);
  wedge.extraPlanes.push_back({{-1, 0, 1}, 200});
  map.brushes.push_back(wedge);
  map.models.push_back({{Box({-8, -8, 0}, {8, 8, 128}, kPillar)}});
  map.models.push_back({{Box({-8, -64, 0}, {8, 64, 128}, kPillar)}});
  bspwriter::Terrain terrain;
  terrain.verts = {{-400, -400, 10}, {-300, -400, 10}, {-300, -300, 10}, {-400, -300, 10}};
  terrain.tris = {{0, 1, 2}, {0, 2, 3}};
  terrain.material = kDirt;
  map.terrains.push_back(terrain);
  map.entities =
      "{\n\"classname\" \"worldspawn\"\n}\n"
      "{\n\"classname\" \"script_brushmodel\"\n\"model\" \"*1\"\n\"origin\" \"300 0 0\"\n}\n";
  return map;
}

class CmTest : public fs_test::FsTest {
 protected:
  static void SetUpTestSuite() {
    FsTest::SetUpTestSuite();
    static bool hunk = false;
    if (!hunk) {
      Com_InitLoaderServices({.useFastFiles = COM_FASTFILES_OFF, .hunk = true});
      hunk = true;
    }
  }

  void SetUp() override {
    FsTest::SetUp();
    MinimalMain();
    Start();
    // A suite of another fixture may have left its map in use (the game fixtures keep theirs from
    // suite to suite): it goes with the hunk it lives in, or the next load would compare its name
    // in released memory.
    CM_Shutdown();
    Hunk_Clear();
  }

  void TearDown() override {
    CM_Shutdown();
    Com_UnloadBsp();
    Hunk_Clear();
    FsTest::TearDown();
  }

  // Writes the map as maps/mp/<name>.d3dbsp of the base game folder; returns its game path.
  std::string WriteMap(const bspwriter::Map &map, const std::string &name = "mp_test") {
    std::string path = "maps/mp/" + name + ".d3dbsp";
    std::string error;
    std::string bytes = bspwriter::Build(map, &error);
    EXPECT_FALSE(bytes.empty()) << error;
    fs_test::WriteFile(base_ + "/main/" + path, bytes);
    return path;
  }

  // The bytes the writer puts into one lump of the map.
  std::string LumpOf(const bspwriter::Map &map, int lump) {
    const std::string path = WriteMap(map, "mp_lumps");
    Com_LoadBsp(path.c_str());
    uint32_t count = 0;
    const char *data = static_cast<const char *>(Com_GetBspLump(lump, 1, &count));
    std::string bytes(data ? data : "", count);
    Com_UnloadBsp();
    return bytes;
  }

  // Writes and loads the map as the map spawn does with zone files off: container, clip map, and
  // the image released again.
  void LoadMap(const bspwriter::Map &map, const std::string &name = "mp_test") {
    const std::string path = WriteMap(map, name);
    Com_LoadBsp(path.c_str());
    int checksum = 0;
    CM_LoadMap(path.c_str(), &checksum);
    Com_UnloadBsp();
  }
};

}  // namespace cm_test
