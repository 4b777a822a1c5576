// A clip-map test with the asset database up, for clip maps that arrive in a map zone.
#pragma once

#include "assets/db_local.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/sys_thread.h"
#include "tests/collision/cm_fixture.h"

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

  void TearDown() override {
    CM_Shutdown();  // the database may remove the clip map only when it is not in use
    DB_SyncXAssets();
    DB_UnloadAllZones();
    Cvar_SetBool(com_useFastFiles, 0);
    CmTest::TearDown();
  }
};

}  // namespace cm_test
