// A clip-map test with the asset database up, for clip maps that arrive in a map zone.
#pragma once

#include <filesystem>
#include <string>

#include "assets/db_local.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/sys_thread.h"
#include "tests/collision/cm_fixture.h"
#include "zonewriter.h"

namespace cm_test {

class CmZoneTest : public CmTest {
 protected:
  static void SetUpTestSuite() {
    CmTest::SetUpTestSuite();
    static bool started = false;
    if (!started) {
      Com_InitLoaderServices({.upTo = COM_LOADER_STRINGS});
      started = true;
    }
  }

  void SetUp() override {
    CmTest::SetUp();
    Cvar_SetBool(com_useFastFiles, 0);
    DB_Init();
  }

  // Writes the record as the map zone mp_test's clip map and returns the zone's path.
  std::string WriteClipMapZone(const clipMap_t &record) {
    ZoneWriter zone;
    zone.AddAsset(ASSET_TYPE_CLIPMAP_PVS, &record);
    std::string error;
    std::filesystem::create_directories(base_ + "/zone");
    const std::string path = base_ + "/zone/mp_test.ff";
    EXPECT_TRUE(zone.Write(path, &error)) << error;
    return path;
  }

  // The map-file clip map gives way to the one the map zone at path brings, with zone files on.
  void LoadMapFromZone(const std::string &path, const char *mapName, int *checksum) {
    CM_Shutdown();
    Hunk_Clear();
    Cvar_SetBool(com_useFastFiles, 1);
    Sys_WakeDatabase2();
    ASSERT_TRUE(DB_LoadZoneFile("mp_test", DB_ZONE_FLAGS_MAP, path.c_str(), DB_ZONE_COMMON));
    DB_PostLoadXZone();
    CM_LoadMap(mapName, checksum);
  }

  void TearDown() override {
    CM_Shutdown();  // the database may remove the clip map only when it is not in use
    DB_SyncXAssets();
    DB_UnloadAllZones();
    Cvar_SetBool(com_useFastFiles, 0);
    CmTest::TearDown();
  }
};

}  // namespace cm_test
