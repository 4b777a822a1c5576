// Zone files seen from outside the real server: start-up loads its zones in order and reports the
// missing one, a map whose zones the zone writer made starts with its clip map and world from the
// zone, a bad map zone is refused with its reason while the server stays up, and a map without
// zones is refused by the map command.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bg/bg_weapons.h"
#include "collision/cm_clipmap.h"
#include "core/com_dataloaders.h"
#include "models/xanim.h"
#include "support/process.h"
#include "zone_clips.h"
#include "zonewriter.h"

namespace {

using zarvo_test::TempDir;

void WriteZone(const TempDir &dir, const std::string &relative, ZoneWriter &zone) {
  std::filesystem::create_directories(std::filesystem::path(dir.file(relative)).parent_path());
  std::string error;
  ASSERT_TRUE(zone.Write(dir.file(relative), &error)) << error;
}

void MakeZoneBase(const TempDir &dir) {
  zarvo_test::MakeMinimalBase(dir);
  ZoneWriter code;
  code.AddRawFile("code.txt", "code");
  // The weapons every level start registers: the registry's default and the first weapon.
  static WeaponDef weapons[2];
  const char *const weaponNames[2] = {"none", "defaultweapon_mp"};
  for (int i = 0; i < 2; ++i) {
    BG_SetWeaponStringsEmpty(&weapons[i]);
    weapons[i].internalName = weaponNames[i];
    code.AddAsset(ASSET_TYPE_WEAPON, &weapons[i]);
  }
  code.AddRawFile("mp/playeranimtypes.txt", "none default");
  code.AddRawFile("info/bullet_penetration_mp", "BULLET_PEN_TABLE\\medium_wood\\12");
  code.AddRawFile("mp/playeranim.script", zarvo_test::kMinimalPlayerAnimScript);
  code.AddRawFile("radiant/keys.txt", "");
  // The clip every empty node of the player animation tree plays.
  static XAnimParts voidClip;
  voidClip.name = "void";
  code.AddAsset(ASSET_TYPE_XANIMPARTS, &voidClip);
  // The clips every game start makes its mantle animations from.
  for (const xanimwriter::MantleClip &m : xanimwriter::MantleClips()) {
    code.AddAsset(ASSET_TYPE_XANIMPARTS,
                  ZoneClips_RootMotionClip(code, m.name.c_str(), m.clip.frames, static_cast<float>(m.clip.frameRate),
                                           m.forward, m.up));
  }
  WriteZone(dir, "base/zone/code_post_gfx_mp.ff", code);
  ZoneWriter localized;
  localized.AddLocalize("EXE_SERVERDISCONNECTED", "Server disconnected");
  WriteZone(dir, "base/zone/english/localized_code_post_gfx_mp.ff", localized);
  ZoneWriter common;
  common.AddStringTable("mp/defaultStringTable.csv", 1, 1, {"default"});
  common.AddStringTable("mp/teams.csv", 3, 3,
                        {"axis", "red", "opfor", "allies", "blue", "marines", "AXIS", "crimson", "spetsnaz"});
  common.AddRawFile("info/mp_lochit_dmgtable", "LOCDMGTABLE\\head\\1.4");
  common.AddLocalize("CGAME_UNKNOWN", "?");
  WriteZone(dir, "base/zone/common_mp.ff", common);

  // The map: its world, entity text and clip map under the level's file name (a writer of its
  // own on every call: a second base in the process must not hold the first one's records too).
  ZoneWriter map;
  static clipMap_t clip;
  static ComWorld world;
  static MapEnts ents;
  static char entityText[] = "{\n\"classname\" \"worldspawn\"\n}\n";
  const char *level = map.KeepString("maps/mp/mp_zone.d3dbsp");
  memset(&clip, 0, sizeof(clip));
  clip.name = level;
  ents = {level, entityText, static_cast<int>(sizeof(entityText))};
  clip.mapEnts = &ents;
  clip.checksum = 0x1234;
  world.name = level;
  map.AddAsset(ASSET_TYPE_COMWORLD, &world);
  map.AddMapEnts("maps/mp/mp_zone.d3dbsp", "{\n\"classname\" \"worldspawn\"\n}\n");
  map.AddAsset(ASSET_TYPE_CLIPMAP_PVS, &clip);
  WriteZone(dir, "base/zone/mp_zone.ff", map);
  ZoneWriter load;
  load.AddRawFile("loadscreen.txt", "loading");
  WriteZone(dir, "base/zone/mp_zone_load.ff", load);

  const char bad[] = "KXffu100\x05\0\0\0not a zlib stream at all";
  dir.write("base/zone/mp_bad.ff", std::string(bad, sizeof(bad) - 1));
  WriteZone(dir, "base/zone/mp_bad_load.ff", load);
}

TEST(ZoneProcessTest, StartUpZonesAMapFromZonesAndABadMapZone) {
  TempDir dir;
  MakeZoneBase(dir);
  const zarvo_test::ProcessResult r = zarvo_test::RunServer(
      dir, {}, "map mp_zone\nmap mp_bad\nmap mp_gone\necho still_up\nquit\n", 30000);
  ASSERT_FALSE(r.timedOut) << r.out;
  EXPECT_EQ(r.exitCode, 0) << r.out;
  const std::string &out = r.out;
  const size_t code = out.find("Loading fastfile 'code_post_gfx_mp'");
  const size_t loc = out.find("Loading fastfile 'localized_code_post_gfx_mp'");
  const size_t common = out.find("Loading fastfile 'common_mp'");
  const size_t patch = out.find("ERROR: Could not find zone 'zone/zarvo_patchv2.ff'");
  const size_t init = out.find("--- Common Initialization Complete ---");
  ASSERT_NE(code, std::string::npos) << out;
  EXPECT_LT(code, loc);
  EXPECT_LT(loc, common);
  EXPECT_LT(common, patch);
  EXPECT_LT(patch, init) << "start-up waits for its zones";

  const size_t spawn = out.find("Server: mp_zone");
  const size_t mapZone = out.find("Loading fastfile 'mp_zone'");
  ASSERT_NE(spawn, std::string::npos) << out;
  EXPECT_LT(spawn, mapZone);
  EXPECT_EQ(out.find("Collision model of maps/mp/mp_zone.d3dbsp loaded empty"), std::string::npos) << out;
  EXPECT_NE(out.find("-----------------------------------\n", mapZone), std::string::npos) << "the level runs";

  const size_t bad = out.find("Server: mp_bad");
  ASSERT_NE(bad, std::string::npos) << out;
  EXPECT_NE(out.find("mp_bad.ff refused: Fastfile for zone 'mp_bad' appears corrupt or unreadable (code", bad),
            std::string::npos)
      << out.substr(bad);
  EXPECT_NE(out.find("Couldn't find the bsp for this map.  Please build the fast file associated with "
                     "maps/mp/mp_bad.d3dbsp and try again.",
                     bad),
            std::string::npos);
  EXPECT_NE(out.find("Unloading assets from fastfile 'mp_zone' and creating default assets stubs", spawn),
            std::string::npos);
  EXPECT_NE(out.find("Can't find map mp_gone"), std::string::npos) << out;
  EXPECT_NE(out.find("still_up", bad), std::string::npos) << out.substr(bad);
}

// A level script looks values up in a string table of the zones: the last row whose search column
// matches (letter case ignored) gives the value; no match or a column past the last gives the empty
// string, and a call short of its four arguments raises the usage error and answers nothing.
TEST(ZoneProcessTest, TableLookupsReadTheZonesStringTables) {
  TempDir dir;
  MakeZoneBase(dir);
  dir.write("base/main/maps/mp/mp_zone.gsc",
            "main()\n{\n  thread usage();\n"
            "  print(\"lookup [\" + tablelookup(\"mp/teams.csv\", 0, \"axis\", 2) + \"] [\" +"
            " tablelookup(\"mp/teams.csv\", 1, \"BLUE\", 0) + \"] [\" + tablelookup(\"mp/teams.csv\", 0, \"none\", 1) +"
            " \"] [\" + tablelookup(\"mp/teams.csv\", 0, \"allies\", 7) + \"]\\n\");\n"
            "  s = tablelookupistring(\"mp/teams.csv\", 0, \"allies\", 1);\n  print(\"istring looked up\\n\");\n}\n"
            "usage()\n{\n  x = tablelookup(\"mp/teams.csv\", 0);\n  print(\"short lookup \" + isdefined(x) + \"\\n\");\n}\n");
  const zarvo_test::ProcessResult r = zarvo_test::RunServer(dir, {}, "map mp_zone\nquit\n", 30000);
  ASSERT_FALSE(r.timedOut) << r.out;
  EXPECT_NE(r.out.find("lookup [spetsnaz] [allies] [] []\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("istring looked up\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("short lookup 0\n"), std::string::npos) << "the usage error answers nothing: " << r.out;
  EXPECT_EQ(r.out.find("You cannot do table lookups without fastfiles."), std::string::npos) << r.out;
}

}  // namespace
