// The services over the registry: the dumps of raw files and string tables (quoting, skipped
// records and names that would leave the dump folder), the rank-table cap, adopting a weapon that
// only a zone has, and db_nobspweapon dropping the weapons of map zones.
#include <cstring>
#include <filesystem>

#include "bg/bg_weapondef.h"
#include "core/arcommon_mem.h"
#include "core/cmd.h"
#include "core/common.h"
#include "tests/assets/assets_fixture.h"
#include "zone_samples.h"

namespace assets_test {
namespace {

class DezTest : public AssetsTest {
 protected:
  // The hunk is started by a second call to Com_InitLoaderServices, after the base set-up and once
  // per process.
  static void SetUpTestSuite() {
    AssetsTest::SetUpTestSuite();
    static bool hunk = false;
    if (!hunk) {
      Com_InitLoaderServices({.hunk = true});
      hunk = true;
    }
  }
  // Resetting the cvar here rather than in the test also covers a test that an ASSERT ends early,
  // which would otherwise leave the cap switched on for the next one.
  void TearDown() override {
    Hunk_Clear();
    Cvar_Set("sv_dezDeferRankTable", "0");
    AssetsTest::TearDown();
  }

  static std::string Dumped(const std::string &relative) {
    return fs_test::ReadOSFile(std::string(Cvar_VariableString("fs_basepath")) + "/userraw/" + relative);
  }
  // Tells a dump that was not written from one written empty, which comparing the contents alone
  // may not show.
  static bool DumpExists(const std::string &relative) {
    return std::filesystem::exists(std::string(Cvar_VariableString("fs_basepath")) + "/userraw/" + relative);
  }
};

TEST_F(DezTest, DumpsWriteWhatIsLoadedAndNothingOutsideTheirFolder) {
  ZoneWriter zone;
  zone.AddRawFile("maps/mp/mp_dump.gsc", "main() {}\n");
  zone.AddRawFile("empty.txt", "");
  // From userraw/dumped_rawfiles_dedi/ this name would land in userraw/escape.txt, the path
  // checked below.
  zone.AddRawFile("../escape.txt", "no");
  zone.AddRawFile("/abs.txt", "no");
  zone.AddStringTable("mp/quoted.csv", 3, 2, {"plain", "a,b", "say \"hi\"", "line\nbreak", "", "x"});
  zone.AddStringTable("mp/empty.csv", 2, 0, {});
  ASSERT_TRUE(WriteAndLoad("dump_mp", zone));
  DEZ_RegisterAssetDumpCommands();

  print_capture::Start();
  Cmd_ExecuteString("dumprawfile");
  std::string text = print_capture::Text();
  EXPECT_NE(text.find("----- dumping ALL loaded rawfiles -> userraw/dumped_rawfiles_dedi/ -----\n"), std::string::npos);
  // One of the four raw files counts: the empty one is skipped and the two names that lead out of
  // the folder are refused.
  EXPECT_NE(text.find("----- dumped 1 rawfile(s) -----\n"), std::string::npos) << text;
  EXPECT_EQ(Dumped("dumped_rawfiles_dedi/maps/mp/mp_dump.gsc"), "main() {}\n");
  EXPECT_FALSE(DumpExists("dumped_rawfiles_dedi/empty.txt")) << "a file of length 0 is not written";
  EXPECT_FALSE(DumpExists("escape.txt"));

  print_capture::Start();
  Cmd_ExecuteString("dumpstringtables");
  text = print_capture::Text();
  EXPECT_NE(text.find("----- dumping loaded stringtables -> userraw/dumped_stringtables_dedi/ -----\n"),
            std::string::npos);
  EXPECT_NE(text.find("----- dumped 1 stringtable(s) -----\n"), std::string::npos) << text;
  // A cell is quoted when it holds a comma, a quote or a line feed, and quotes inside it are
  // doubled, so say "hi" becomes "say ""hi""". An empty cell leaves nothing between its commas,
  // and rows end in CR LF.
  EXPECT_EQ(Dumped("dumped_stringtables_dedi/mp/quoted.csv"), "plain,\"a,b\",\"say \"\"hi\"\"\"\r\n\"line\nbreak\",,x\r\n");
  EXPECT_FALSE(DumpExists("dumped_stringtables_dedi/mp/empty.csv"));
}

// The icon table gets a heading row and then one row per rank, so 55 ranks make 56 rows, numbered
// 0 to 54 after the heading. The rank table holds two maxrank rows, to show which of them the cap
// touches.
void AddRankTables(ZoneWriter &zone, int iconRanks, const std::string &maxRank) {
  std::vector<std::string> icons = {"rank"};
  for (int i = 0; i < iconRanks; ++i) icons.push_back(std::to_string(i));
  zone.AddStringTable("mp/rankIconTable.csv", 1, static_cast<int>(icons.size()), icons);
  zone.AddStringTable("mp/rankTable.csv", 2, 3, {"0", "rank_0", "maxrank", maxRank, "maxrank", "99"});
}

// Cells are stored row by row, so column 1 of row 1 in a table of 2 columns is values[1 + 2 * 1],
// the fourth cell. The name is written here in another case than in the zone, and the lookup still
// finds it.
const char *MaxRankCell() {
  const StringTable *ranks = DB_FindXAssetHeaderReal(ASSET_TYPE_STRINGTABLE, "mp/ranktable.csv").stringTable;
  return ranks->values[1 + 2 * 1];
}

TEST_F(DezTest, TheRankTableIsCappedToTheIconRanks) {
  // Ranks count from 0, so 55 icon ranks allow a highest rank of 54. 64 and 55 are cut to 54, and
  // 54 itself is the boundary that stays.
  const struct {
    const char *maxRank;
    const char *cell;
    const char *line;
  } cases[] = {
      {"64", "54", "capped dez mp/ranktable.csv maxrank 64 -> 54 (mod rankicontable has 55 ranks)\n"},
      {"55", "54", "capped dez mp/ranktable.csv maxrank 55 -> 54 (mod rankicontable has 55 ranks)\n"},
      {"54", "54", "maxrank 54 already <= 55 icon ranks, no cap needed\n"},
  };
  // Tables in use get stubs of the default table when their zone goes.
  ZoneWriter defaults;
  defaults.AddStringTable("mp/defaultStringTable.csv", 1, 1, {"default"});
  ASSERT_TRUE(WriteAndLoad("defaults", defaults));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.maxRank);
    ZoneWriter zone;
    AddRankTables(zone, 55, c.maxRank);
    ASSERT_TRUE(WriteAndLoad("dez", zone));
    // Needed from the second case on, because each turn of the loop leaves the cvar at 1.
    Cvar_Set("sv_dezDeferRankTable", "0");
    SV_DezDeferRankTable();
    EXPECT_STREQ(MaxRankCell(), c.maxRank) << "nothing happens unless sv_dezDeferRankTable is 1";
    Cvar_Set("sv_dezDeferRankTable", "1");
    print_capture::Start();
    SV_DezDeferRankTable();
    EXPECT_STREQ(MaxRankCell(), c.cell);
    EXPECT_NE(print_capture::Text().find(std::string("[ZARVO] sv_dezDeferRankTable: ") + c.line), std::string::npos)
        << print_capture::Text();
    const StringTable *ranks = DB_FindXAssetHeaderReal(ASSET_TYPE_STRINGTABLE, "mp/ranktable.csv").stringTable;
    EXPECT_STREQ(ranks->values[1 + 2 * 2], "99") << "only the first maxrank row";
    // Each case writes its own zone under the name dez, so the last one has to go before the next
    // is loaded.
    Unload("dez");
  }

  // This zone has a rank table but no icon table to count ranks from. The cvar is still 1 from the
  // loop, so the missing table is what prevents the cap.
  ZoneWriter only;
  only.AddStringTable("mp/rankTable.csv", 2, 1, {"maxrank", "64"});
  ASSERT_TRUE(WriteAndLoad("dez", only));
  print_capture::Start();
  SV_DezDeferRankTable();
  EXPECT_NE(print_capture::Text().find("rankIconTable=(nil) -- one missing, no cap\n"), std::string::npos)
      << print_capture::Text();
}

TEST_F(DezTest, AZoneWeaponIsAdoptedAsACopyWithItsOwnReferences) {
  ZoneWriter zone;
  const ZoneSampleNames names = ZoneSamples_AddEveryKind(zone, "", true);
  ASSERT_TRUE(WriteAndLoad("dez", zone));
  Cvar_SetBoolByName("sv_dezWeaponFF", 0);
  EXPECT_EQ(BG_TryLoadFFWeaponDef(names.weapon.c_str()), nullptr) << "off by default";
  Cvar_SetBoolByName("sv_dezWeaponFF", 1);
  EXPECT_EQ(BG_TryLoadFFWeaponDef(""), nullptr);
  EXPECT_EQ(BG_TryLoadFFWeaponDef("stub_only_mp"), nullptr) << "a missing weapon is no zone weapon";

  const auto *source = static_cast<const WeaponDef *>(DB_FindXAssetHeaderReal(ASSET_TYPE_WEAPON, names.weapon.c_str()).data);
  // The count is taken before the adoption, so that the copy's own reference shows up as exactly
  // one more.
  const int refs = SL_GetRefCount(source->hideTags[0]);
  WeaponDef *copy = BG_TryLoadFFWeaponDef(names.weapon.c_str());
  ASSERT_TRUE(copy);
  EXPECT_NE(copy, source);
  // The copy matches byte for byte, pointers and string handles included, so only the address and
  // the reference counts tell the two apart.
  EXPECT_EQ(memcmp(copy, source, sizeof(WeaponDef)), 0);
  EXPECT_EQ(SL_GetRefCount(copy->hideTags[0]), refs + 1);
  // The test gives back the references that the copy took, or they would outlive it. hideTags[0]
  // is released here by itself and the loop below starts at 1, so it is not released twice; a
  // handle of 0 is no string and is skipped.
  SL_RemoveRefToString(copy->hideTags[0]);
  for (int i = 0; i < WEAPON_NOTETRACK_SOUNDS; ++i) {
    if (copy->notetrackSoundMapKeys[i]) SL_RemoveRefToString(copy->notetrackSoundMapKeys[i]);
    if (copy->notetrackSoundMapValues[i]) SL_RemoveRefToString(copy->notetrackSoundMapValues[i]);
  }
  for (int i = 1; i < WEAPON_HIDE_TAGS; ++i) {
    if (copy->hideTags[i]) SL_RemoveRefToString(copy->hideTags[i]);
  }
  // sv_dezWeaponFF is still 1 here, so the refusal can only come from sv_dez_weapons.
  Cvar_SetBoolByName("sv_dez_weapons", 0);
  EXPECT_EQ(BG_TryLoadFFWeaponDef(names.weapon.c_str()), nullptr) << "sv_dez_weapons is the master switch";
  Cvar_SetBoolByName("sv_dez_weapons", 1);
  Cvar_SetBoolByName("sv_dezWeaponFF", 0);
}

TEST_F(DezTest, MapZonesLoseTheirWeaponsWithDbNoBspWeapon) {
  Cvar_SetBoolByName("db_nobspweapon", 1);
  // mp_weapons is the map zone that must lose its weapon; common_mp is the control that must keep
  // it while the cvar is on.
  for (const char *zoneName : {"mp_weapons", "common_mp"}) {
    SCOPED_TRACE(zoneName);
    ZoneWriter zone;
    const bool map = !strcmp(zoneName, "mp_weapons");
    const ZoneSampleNames names = ZoneSamples_AddEveryKind(zone, zoneName, map);
    print_capture::Start();
    // Both zones load with the same default flags, so it is not the flags that mark a map zone
    // here.
    ASSERT_TRUE(WriteAndLoad(zoneName, zone));
    EXPECT_EQ(print_capture::Text().find("Skip weapon '" + names.weapon + "' from '" + zoneName + "'\n") != std::string::npos, map);
    // A dropped weapon still answers lookups, but as a default asset.
    EXPECT_EQ(DB_IsXAssetDefault(ASSET_TYPE_WEAPON, names.weapon.c_str()) != 0, map);
    EXPECT_FALSE(DB_IsXAssetDefault(ASSET_TYPE_XMODEL, names.model.c_str())) << "the rest of the zone loads";
  }
  Cvar_SetBoolByName("db_nobspweapon", 0);
}

}  // namespace
}  // namespace assets_test
