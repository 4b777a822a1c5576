// A scratch base/home tree for filesystem tests: files written by the test, .kxd archives made by
// the real `zip` command, and the search path read back as text.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "tests/core/print_capture.h"
#include "../support/scratch.h"

namespace fs_test {

using Files = std::vector<std::pair<std::string, std::string>>;

inline void WriteFile(const std::string &path, const std::string &text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadOSFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool Exists(const std::string &path) { return std::filesystem::exists(path); }

// Runs `zip` in a staging folder holding the files; extra options go before the archive name.
inline void MakeZip(const std::string &archive, const Files &files, const std::string &options = "") {
  static int counter = 0;
  std::string stage = archive + ".stage" + std::to_string(counter++);
  for (const auto &f : files) WriteFile(stage + "/" + f.first, f.second);
  std::filesystem::create_directories(std::filesystem::path(archive).parent_path());
  std::string cmd = "cd '" + stage + "' && zip -q -X -D -r " + options + " '" + archive + "' . && cd / && rm -rf '" +
                    stage + "'";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
}

class FsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // set and exec, for configuration files
    Com_InitLoaderServices({.upTo = COM_LOADER_FILES});
  }

  void SetUp() override {
    root_ = zarvo_test::MakeScratchFolder("zarvo-fs-XXXXXX");
    ASSERT_FALSE(root_.empty());
    // Upper-case letters in the roots: they must reach the OS as they are.
    base_ = root_ + "/Base";
    home_ = base_;
    std::filesystem::create_directories(base_);
    Cvar_Set("fs_basepath", base_.c_str());
    Cvar_Set("fs_homepath", home_.c_str());
    for (const char *name : {"fs_game", "fs_cdpath", "fs_basegame"}) Cvar_Set(name, "");
    Cvar_Set2("mapname", "", qfalse);
    for (const char *name : {"fs_usedevdir", "fs_ignoreLocalized", "loc_language", "fs_debug"}) Cvar_Set(name, "0");
    fs_checksumFeed = 0;
    print_capture::Start();
  }

  void TearDown() override {
    for (int i = 1; i <= MAX_FILE_HANDLES; i++) FS_FCloseFile(i);
    FS_Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // A separate home root below the scratch folder.
  void UseSeparateHome() {
    home_ = root_ + "/Home";
    std::filesystem::create_directories(home_);
    Cvar_Set("fs_homepath", home_.c_str());
  }

  // The base main folder with the one archive every start needs.
  void MinimalMain(const Files &files = {{"default_mp.cfg", "// defaults\n"}}) {
    MakeZip(base_ + "/main/kx_00.kxd", files);
  }

  void Start() { FS_Startup("main"); }

  // The search path, one word per node: "<gamedir>/<archive>.kxd" or "<gamedir>/" (with "home:"
  // for directories below a separate home).
  std::vector<std::string> Order() const {
    std::vector<std::string> out;
    for (searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
      if (sp->pack) {
        out.push_back(std::string(sp->pack->gameName) + "/" + sp->pack->baseName + ".kxd");
      } else {
        std::string prefix = home_ != base_ && sp->dir->path == home_ ? "home:" : "";
        out.push_back(prefix + sp->dir->gamedir + "/");
      }
    }
    return out;
  }

  // The whole file through the search path, or "<missing>".
  static std::string Read(const char *name) {
    void *buffer = nullptr;
    int len = FS_ReadFile(name, &buffer);
    if (len < 0) return "<missing>";
    std::string text(static_cast<char *>(buffer), static_cast<size_t>(len));
    FS_FreeFile(buffer);
    return text;
  }

  static std::string Printed() { return print_capture::Take(); }

  // A drop error expected from the call: its message, or "<no error>".
  template <typename F>
  static std::string DropMessage(F call) {
    // Drops closer together than 400 ms count as an error storm, which ends the process.
    std::this_thread::sleep_for(std::chrono::milliseconds(410));
    try {
      call();
    } catch (const ComErrorJump &e) {
      EXPECT_EQ(e.code, ERR_DROP);
      return com_errorMessage;
    }
    return "<no error>";
  }

  std::string root_;
  std::string base_;
  std::string home_;
};

}  // namespace fs_test
