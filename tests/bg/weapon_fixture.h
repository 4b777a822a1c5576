// Weapon files written by the test into a scratch game folder, read through the server's own
// filesystem with zone files off, and the registry reset around each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bg/bg.h"
#include "core/arcommon_mem.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_platform.h"
#include "tests/core/print_capture.h"
#include "tests/support/scratch.h"

namespace weapon_test {

using Keys = std::vector<std::pair<std::string, std::string>>;

// "WEAPONFILE" and the keys as an info string.
inline std::string WeaponFile(const Keys &keys) {
  std::string text = "WEAPONFILE";
  for (const auto &[key, value] : keys) text += "\\" + key + "\\" + value;
  return text;
}

constexpr const char *kDefaultWeaponFile = "WEAPONFILE\\displayName\\Default\\weaponType\\bullet";

// A second passes between two clock reads, so provoked drop errors never count as an error storm.
inline long long SteppingClock() {
  static long long now = 0;
  return now += 1000000;
}

class WeaponTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Sys_SetClockSource(SteppingClock);
    Com_InitLoaderServices({.upTo = COM_LOADER_STRINGS, .useFastFiles = COM_FASTFILES_OFF, .hunk = true});
  }

  void SetUp() override {
    Cvar_SetBool(com_useFastFiles, 0);
    root_ = zarvo_test::MakeScratchFolder("zarvo-weapons-XXXXXX");
    ASSERT_FALSE(root_.empty());
    Cvar_Set("fs_basepath", root_.c_str());
    Cvar_Set("fs_homepath", root_.c_str());
    Cvar_Set("fs_game", "");
    Write("mp/playeranimtypes.txt", "none\ndefault\npistol\n");
    Write("weapons/mp/defaultweapon_mp", kDefaultWeaponFile);
    for (const char *kind : {"aivsai", "aivsplayer"}) Write(std::string("accuracy/") + kind + "/noweapon.accu", "WEAPONACCUFILE 1 1 1");
    // The filesystem starts only on a game folder with a base archive; the files stay loose.
    const std::string cmd = "cd '" + root_ + "/main' && echo x > kx.txt && zip -q kx_base.kxd kx.txt && rm kx.txt";
    ASSERT_EQ(system(cmd.c_str()), 0);
    FS_Startup("main");
    BG_LoadPlayerAnimTypes();
    print_capture::Start();
  }

  void TearDown() override {
    BG_ShutdownWeaponDefFiles();
    BG_ClearSurfaceTypeSounds();
    Hunk_Clear();
    FS_Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // A file of the game folder (main/...), written as the test gives it.
  void Write(const std::string &name, const std::string &contents) {
    const std::filesystem::path path = std::filesystem::path(root_) / "main" / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
  }
  void WriteWeapon(const std::string &name, const Keys &keys) { Write("weapons/mp/" + name, WeaponFile(keys)); }

  // The drop error's text of running f, or "" when it returned.
  template <typename F>
  static std::string DropError(F f) {
    try {
      f();
    } catch (const ComErrorJump &e) {
      EXPECT_EQ(e.code, ERR_DROP);
      return com_errorMessage;
    }
    return "";
  }

  std::string root_;
};

}  // namespace weapon_test
