// The bullet penetration table read from a loose "info/bullet_penetration_mp" the test writes,
// its lookup by weapon and surface type, its refusals, and the step of a bullet's path past a
// surface.
#include <cmath>
#include <string>

#include "collision/collision.h"
#include "tests/bg/weapon_fixture.h"

namespace {

using weapon_test::WeaponTest;

class PenetrationTest : public WeaponTest {
 protected:
  void SetUp() override {
    WeaponTest::SetUp();
    penetrationDepthTableLoaded = 0;
  }
  void TearDown() override {
    penetrationDepthTableLoaded = 0;
    WeaponTest::TearDown();
  }
  void WriteTable(const std::string &text) { Write("info/bullet_penetration_mp", text); }
};

WeaponDef WeaponOfType(int penetrateType) {
  WeaponDef def = {};
  def.penetrateType = penetrateType;
  return def;
}

TEST_F(PenetrationTest, DepthsComeFromTheTableByPenetrationTypeAndSurface) {
  WriteTable("BULLET_PEN_TABLE\\small_wood\\6\\medium_wood\\12.5\\large_paintedmetal\\3\\large_bark\\9"
             "\\small_default\\99\\medium_METAL\\2");
  BG_LoadPenetrationDepthTable();
  EXPECT_EQ(print_capture::Text().find("Warning"), std::string::npos) << print_capture::Text();
  struct Case {
    int type, surface;
    float depth;
  };
  // Surface 21 is wood, 28 painted metal, 1 bark, 13 metal (keys match without case); a missing
  // key leaves 0; surface 0 is 0 whatever the table says, and so is anything past the 29 types.
  for (const Case &c : {Case{1, 21, 6.0f}, Case{2, 21, 12.5f}, Case{3, 21, 0.0f}, Case{3, 28, 3.0f},
                        Case{3, 1, 9.0f}, Case{2, 13, 2.0f}, Case{1, 0, 0.0f}, Case{0, 21, 0.0f},
                        Case{2, 29, 0.0f}, Case{2, 31, 0.0f}, Case{2, -1, 0.0f}, Case{7, 21, 0.0f}}) {
    const WeaponDef def = WeaponOfType(c.type);
    EXPECT_EQ(BG_GetSurfacePenetrationDepth(&def, c.surface), c.depth) << c.type << " " << c.surface;
  }
  EXPECT_EQ(penetrationDepthTable[1][0], 99.0f) << "read, though the lookup never uses it";
  // Read once per process: a changed file is not read again.
  WriteTable("BULLET_PEN_TABLE\\small_wood\\1");
  BG_LoadPenetrationDepthTable();
  const WeaponDef small = WeaponOfType(1);
  EXPECT_EQ(BG_GetSurfacePenetrationDepth(&small, 21), 6.0f);
}

TEST_F(PenetrationTest, ABadTableIsADropErrorNamingIt) {
  struct Case {
    const char *text;  // null: no file
    const char *error;
  };
  for (const Case &c :
       {Case{nullptr, "\x15" "Could not load bullet penetration table [info/bullet_penetration_mp]\n"},
        Case{"WEAPONFILE\\small_wood\\6", "\x15" "File [info/bullet_penetration_mp] is not a bullet penetration table\n"},
        Case{"BULLET_PEN_TABLE\\small_wood\\6;quit", "\x15" "File [info/bullet_penetration_mp] is not a valid bullet penetration table\n"},
        Case{"BULLET_PEN_TABLE\\small_wood\\1e999", "\x15" "Error parsing bullet penetration table [small].\n"},
        Case{"BULLET_PEN_TABLE\\large_wood\\nan", "\x15" "Error parsing bullet penetration table [large].\n"}}) {
    penetrationDepthTableLoaded = 0;
    std::filesystem::remove(std::filesystem::path(root_) / "main/info/bullet_penetration_mp");
    if (c.text) WriteTable(c.text);
    EXPECT_EQ(DropError([] { BG_LoadPenetrationDepthTable(); }), c.error) << (c.text ? c.text : "no file");
    EXPECT_EQ(penetrationDepthTableLoaded, 0);
  }
}

TEST(SurfaceTypes, NamesOutsideTheRangeAreDefault) {
  EXPECT_STREQ(Com_SurfaceTypeToName(1), "bark");
  EXPECT_STREQ(Com_SurfaceTypeToName(28), "paintedmetal");
  EXPECT_STREQ(Com_SurfaceTypeToName(29), "default");
  EXPECT_STREQ(Com_SurfaceTypeToName(-1), "default");
}

// Records with the fields of the bullet code's path and hit that the advance reads and writes.
struct Path {
  int skipEntNum;
  float dir[3], start[3];
};
struct Hit {
  trace_t hitTrace;
  float hitPos[3];
};

TEST(AdvanceTrace, ABulletGoesThroughTheWorldByTheDepthOverTheHitsCosine) {
  struct Case {
    float degrees;  // between the bullet and the surface's normal
    int entity;
    float dist;
    int result;
    float advance;  // along the direction from the hit point
  };
  const float c80 = std::cos(80.0f * 3.14159265f / 180.0f);
  // 80 degrees is still a cosine above 0.125 (0.174): it goes through; at 85 (0.087) the hit
  // grazes, the path moves on 8 x the depth and the advance says so. Entities and a depth of 0
  // restart at the hit.
  for (const Case &c : {Case{0, ENTITYNUM_WORLD, 10, 1, 10}, Case{60, ENTITYNUM_WORLD, 10, 1, 20},
                        Case{80, ENTITYNUM_WORLD, 10, 1, 10 / c80}, Case{85, ENTITYNUM_WORLD, 10, 0, 80},
                        Case{0, 5, 10, 1, 0}, Case{0, ENTITYNUM_WORLD, 0, 1, 0}}) {
    const float a = c.degrees * 3.14159265f / 180.0f;
    Path path = {};
    path.skipEntNum = 3;
    path.dir[0] = 1.0f;
    Hit hit = {};
    // The surface faces the bullet: its normal is (-cos a, sin a, 0).
    hit.hitTrace.normal[0] = -std::cos(a);
    hit.hitTrace.normal[1] = std::sin(a);
    hit.hitTrace.hitType = TRACE_HITTYPE_ENTITY;  // a world hit reads as entity 1022
    hit.hitTrace.hitId = static_cast<uint16_t>(c.entity);
    hit.hitPos[0] = 100.0f;
    hit.hitPos[1] = 7.0f;
    EXPECT_EQ(BG_AdvanceTrace(&path, &hit, c.dist), c.result) << c.degrees;
    EXPECT_EQ(path.skipEntNum, c.entity) << c.degrees;
    EXPECT_NEAR(path.start[0], 100.0f + c.advance, 1e-3f) << c.degrees;
    EXPECT_EQ(path.start[1], 7.0f);
  }
}

}  // namespace
