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

class CmTest : public fs_test::FsTest {
 protected:
  static void SetUpTestSuite() {
    FsTest::SetUpTestSuite();
    static bool hunk = false;
    if (!hunk) {
      com_useFastFiles = Cvar_RegisterBool("useFastFiles", 0, CVAR_WRITEPROTECTED, "Enables loading data from fast files");
      Cvar_SetBool(com_useFastFiles, 0);
      Com_InitHunkMemory();
      hunk = true;
    }
  }

  void SetUp() override {
    FsTest::SetUp();
    MinimalMain();
    Start();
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
};

}  // namespace cm_test
