// The game's weapon set-up on the sample content, with zone files off (the loose weapon files of
// the base archive) and on (the weapon assets of the sample's start-up zone): "defaultweapon_mp"
// becomes index 1 and the slot-0 default is "none"; a restart keeps the weapons; each weapon the
// zone carries is the one the loader makes of its loose file; the loose files seed the fuzz target.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "assets/assets.h"
#include "assets/db_local.h"
#include "bg/bg.h"
#include "core/arcommon_mem.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/sys_thread.h"
#include "game/game.h"
#include "script/scr_stringlist.h"
#include "tests/samplecontent/sample_fixture.h"

namespace {

constexpr const char *kSampleWeapons[] = {"defaultweapon_mp", "sample_rifle_mp", "sample_pistol_mp", "sample_frag_mp",
                                          "sample_launcher_mp"};
constexpr int kSampleWeaponCount = static_cast<int>(sizeof(kSampleWeapons) / sizeof(kSampleWeapons[0]));

class WeaponSetupTest : public sample_test::SampleFiles {
 protected:
  static void SetUpTestSuite() {
    SampleFiles::SetUpTestSuite();
    Com_InitLoaderServices({.upTo = COM_LOADER_STRINGS, .useFastFiles = COM_FASTFILES_OFF, .hunk = true});
  }
  void SetUp() override { Cvar_SetBool(com_useFastFiles, 0); }
  void TearDown() override {
    BG_ShutdownWeaponDefFiles();
    if (zonesLoaded_) {
      DB_SyncXAssets();
      DB_UnloadAllZones();
    }
    Cvar_SetBool(com_useFastFiles, 0);
    Hunk_Clear();
  }

  void LoadStartupZones() {
    Cvar_SetBool(com_useFastFiles, 1);
    DB_Init();
    const std::pair<const char *, int> zones[] = {{"code_post_gfx_mp", DB_ZONE_FLAGS_CODE},
                                                  {"localized_code_post_gfx_mp", DB_ZONE_FLAGS_LOCALIZED_CODE},
                                                  {"common_mp", DB_ZONE_FLAGS_COMMON}};
    for (const auto &[name, flags] : zones) {
      const std::string path = sample_test::SampleBase() + "/zone/" + name + ".ff";
      Sys_WakeDatabase2();
      ASSERT_TRUE(DB_LoadZoneFile(name, flags, path.c_str(), DB_ZONE_COMMON)) << name;
      DB_PostLoadXZone();
    }
    zonesLoaded_ = true;
  }

  static void ExpectDefaultWeaponFirst() {
    BG_ShutdownWeaponDefFiles();
    G_SetupWeaponDef();
    ASSERT_EQ(BG_GetNumWeapons(), 2);
    EXPECT_STREQ(BG_WeaponName(0), "none");
    EXPECT_STREQ(BG_WeaponName(1), "defaultweapon_mp");
    EXPECT_STREQ(BG_GetWeaponDef(1)->displayName, "Default Weapon");
    EXPECT_EQ(IsItemRegistered(1), 1);
    EXPECT_EQ(IsItemRegistered(2), 0);
    EXPECT_EQ(bg_itemlist[1 + 128 * 15], 1);
    // A restart with weapons loaded keeps them and their indexes.
    EXPECT_EQ(BG_GetWeaponIndexForName("sample_rifle_mp", G_RegisterWeapon), 2);
    G_SetupWeaponDef();
    EXPECT_EQ(BG_GetNumWeapons(), 3);
    EXPECT_EQ(BG_FindWeaponIndexForName("sample_rifle_mp"), 2);
    EXPECT_EQ(IsItemRegistered(2), 1);
  }

  bool zonesLoaded_ = false;
};

TEST_F(WeaponSetupTest, DefaultWeaponIsIndexOneFromTheWeaponFileWithZoneFilesOff) {
  ExpectDefaultWeaponFirst();
  const WeaponDef *rifle = BG_GetWeaponDef(2);
  EXPECT_EQ(rifle->fireType, 0);  // "Full Auto"
  EXPECT_EQ(rifle->fireTime, 100);
  EXPECT_STREQ(rifle->ammoName, "sample_556");
  EXPECT_EQ(rifle->accuracyGraphKnotCount[0], 4);
  EXPECT_EQ(rifle->accuracyGraphKnotCount[1], 3);
  EXPECT_STREQ(SL_ConvertToString(rifle->hideTags[1]), "tag_scope");
  // Loaded, not registered: its missile model would be made only while a level initializes.
  const int frag = BG_GetWeaponIndexForName("sample_frag_mp", nullptr);
  EXPECT_EQ(BG_GetWeaponDef(frag)->offhandClass, 1);
  EXPECT_EQ(BG_GetWeaponDef(frag)->sharedAmmoCapIndex, 1);
  EXPECT_EQ(BG_GetWeaponDef(frag)->fuseTime, 3500);
}

TEST_F(WeaponSetupTest, DefaultWeaponIsIndexOneFromTheZoneWithZoneFilesOn) {
  LoadStartupZones();
  ExpectDefaultWeaponFirst();
  EXPECT_EQ(BG_GetWeaponDef(1), DB_FindXAssetHeaderReal(ASSET_TYPE_WEAPON, "defaultweapon_mp").data);
  EXPECT_EQ(BG_GetWeaponDef(0), DB_FindXAssetHeaderReal(ASSET_TYPE_WEAPON, "none").data);
  // A weapon no zone holds is not registered.
  EXPECT_EQ(BG_GetWeaponIndexForName("no_such_weapon_mp", G_RegisterWeapon), 0);
  EXPECT_EQ(BG_GetNumWeapons(), 3);
}

// Every field of a zone's weapon as the weapon loader makes it from the loose file: numbers by
// value, texts and script strings by their text, knots by their values.
TEST_F(WeaponSetupTest, ZoneWeaponsAreWhatTheLoaderMakesOfTheirFiles) {
  BG_LoadPlayerAnimTypes();
  const WeaponDef *fromFile[kSampleWeaponCount];
  for (int i = 0; i < kSampleWeaponCount; ++i) {
    fromFile[i] = BG_LoadWeaponDefInternal("mp", kSampleWeapons[i]);
    ASSERT_NE(fromFile[i], nullptr) << kSampleWeapons[i];
  }
  LoadStartupZones();
  for (int i = 0; i < kSampleWeaponCount; ++i) {
    const auto *file = fromFile[i];
    const auto *zone = static_cast<const WeaponDef *>(DB_FindXAssetHeaderReal(ASSET_TYPE_WEAPON, kSampleWeapons[i]).data);
    ASSERT_NE(zone, nullptr);
    EXPECT_STREQ(zone->internalName, kSampleWeapons[i]);
    for (const configStringField_t &field : weaponDefFields) {
      const char *a = reinterpret_cast<const char *>(file) + field.offset;
      const char *b = reinterpret_cast<const char *>(zone) + field.offset;
      if (field.type == F_STRING) {
        EXPECT_STREQ(*reinterpret_cast<const char *const *>(a), *reinterpret_cast<const char *const *>(b)) << field.key;
      } else if (field.type >= F_INT && field.type <= F_MILLISECONDS) {
        EXPECT_EQ(memcmp(a, b, 4), 0) << kSampleWeapons[i] << " " << field.key;
      }
    }
    for (int t = 0; t < WEAPON_HIDE_TAGS; ++t)
      EXPECT_STREQ(SL_ConvertToString(file->hideTags[t]), SL_ConvertToString(zone->hideTags[t]));
    for (int k = 0; k < WEAPON_ACCURACY_GRAPHS; ++k) {
      ASSERT_EQ(file->accuracyGraphKnotCount[k], zone->accuracyGraphKnotCount[k]);
      for (int n = 0; n < file->accuracyGraphKnotCount[k]; ++n) {
        EXPECT_EQ(file->accuracyGraphKnots[k][n][0], zone->accuracyGraphKnots[k][n][0]);
        EXPECT_EQ(file->accuracyGraphKnots[k][n][1], zone->baseAccuracyGraphKnots[k][n][1]);
      }
    }
    EXPECT_EQ(file->adsInRate, zone->adsInRate);
    EXPECT_EQ(file->minDamageRange, zone->minDamageRange);
  }
}

std::string ReadSeed(const std::string &name) {
  std::ifstream in(std::string(ZARVO_SOURCE_DIR) + "/tests/fuzz/corpus/weapon_file/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(WeaponSetupTest, TheSampleWeaponFilesAreSeedsOfTheWeaponFileFuzzTarget) {
  const char *const refresh = "the sample's weapon files changed: copy them into tests/fuzz/corpus/weapon_file/ ";
  for (const char *name : kSampleWeapons) {
    const std::string built = Read(std::string("weapons/mp/") + name);
    EXPECT_FALSE(built.empty()) << name;
    EXPECT_TRUE(ReadSeed(name) == built) << refresh << name;
  }
  EXPECT_TRUE(ReadSeed("sample_rifle.accu") == Read("accuracy/aivsai/sample_rifle.accu")) << refresh;
}

// The sample's bullet penetration table reads the same from the base archive's loose file and
// from the start-up zone's raw file.
TEST_F(WeaponSetupTest, TheSamplePenetrationTableReadsTheSameLooseAndFromTheZone) {
  for (const bool zone : {false, true}) {
    if (zone) LoadStartupZones();
    penetrationDepthTableLoaded = 0;
    memset(penetrationDepthTable, 0, sizeof(penetrationDepthTable));
    BG_LoadPenetrationDepthTable();
    EXPECT_EQ(penetrationDepthTable[2][21], 12.0f) << "medium_wood, zone files " << zone;
    EXPECT_EQ(penetrationDepthTable[1][7], 10.0f) << "small_flesh, zone files " << zone;
    EXPECT_EQ(penetrationDepthTable[3][28], 3.0f) << "large_paintedmetal, zone files " << zone;
    EXPECT_EQ(penetrationDepthTable[0][21], 0.0f);
  }
  penetrationDepthTableLoaded = 0;
}

}  // namespace
