// A scratch game tree with the asset database started on it: zone files written by the zone writer
// and loaded by the server's own loader, directly on the test's thread or through the database
// thread, and every zone unloaded again after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/assets.h"
#include "assets/db_local.h"
#include "core/common.h"
#include "core/physicalmemory.h"
#include "core/sys_thread.h"
#include "script/scr_stringlist.h"
#include "tests/core/fs_fixture.h"
#include "zonewriter.h"

namespace assets_test {

class AssetsTest : public fs_test::FsTest {
 protected:
  static void SetUpTestSuite() {
    fs_test::FsTest::SetUpTestSuite();
    static bool started = false;
    if (!started) {
      Com_InitLoaderServices({.upTo = COM_LOADER_STRINGS, .useFastFiles = COM_FASTFILES_ON});
      started = true;
    }
  }

  void SetUp() override {
    fs_test::FsTest::SetUp();
    Cvar_SetBool(com_useFastFiles, 1);
    MinimalMain();
    Start();
    DB_Init();
    lowPos_ = g_mem.prim[PMEM_STACK_LOW].pos;
  }

  void TearDown() override {
    DB_SyncXAssets();
    DB_UnloadAllZones();
    EXPECT_EQ(g_mem.prim[PMEM_STACK_LOW].pos, lowPos_) << "zone memory left behind";
    fs_test::FsTest::TearDown();
  }

  std::string ZonePath(const std::string &name) const { return base_ + "/zone/" + name + ".ff"; }

  void WriteZone(const std::string &name, ZoneWriter &zone) {
    std::string error;
    std::filesystem::create_directories(base_ + "/zone");
    ASSERT_TRUE(zone.Write(ZonePath(name), &error)) << error;
  }

  void WriteBytes(const std::string &name, const std::vector<uint8_t> &bytes) {
    fs_test::WriteFile(ZonePath(name), std::string(bytes.begin(), bytes.end()));
  }

  // Loads a zone on this thread as the database thread would, then its postponed overrides.
  bool Load(const std::string &name, int flags = DB_ZONE_FLAGS_COMMON) {
    Sys_WakeDatabase2();
    const bool loaded = DB_LoadZoneFile(name.c_str(), flags, ZonePath(name).c_str(), DB_ZONE_COMMON);
    DB_PostLoadXZone();
    return loaded;
  }

  bool WriteAndLoad(const std::string &name, ZoneWriter &zone, int flags = DB_ZONE_FLAGS_COMMON) {
    WriteZone(name, zone);
    return Load(name, flags);
  }

  // Unloads one zone as a later request's free flags would, leaving stubs for assets in use.
  static void Unload(const std::string &name) {
    for (int slot = 1; slot < MAX_ZONE_SLOTS; ++slot) {
      if (name != g_zones[slot].name) continue;
      {
        CriticalSectionLock lock(CRITSECT_DBHASH);
        DB_UnloadXZoneInternal(slot, true);
        DB_FreeUnusedResources();
      }
      DB_UnloadXAssetsMemory(slot);
      return;
    }
    ADD_FAILURE() << "no zone " << name;
  }

  static int EntriesInUse() { return XAssetEntryHighCount; }

  static const RawFile *Raw(const char *name) {
    return DB_FindXAssetHeaderReal(ASSET_TYPE_RAWFILE, name).rawfile;
  }

  unsigned int lowPos_ = 0;
};

}  // namespace assets_test
