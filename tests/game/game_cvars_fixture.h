// Set-up shared by the game module tests: a scratch base and home folder with the filesystem
// started, the server's cvars registered (the game reads sv_maxclients and the serverinfo), and
// one game-log redirect per test program that records every line it is handed.
#pragma once

#include <string>

#include "game/g_local.h"
#include "game/game.h"
#include "server/server_local.h"
#include "tests/core/fs_fixture.h"

namespace game_test {

inline std::string &RedirectedLines() {
  static std::string lines;
  return lines;
}

// Each line with its length checked against the text: "<length>:<text>".
inline void RecordLine(const char *text, int length) {
  RedirectedLines() += std::to_string(length) + ":" + std::string(text, static_cast<size_t>(length));
}

}  // namespace game_test

class GameCvarTest : public fs_test::FsTest {
 protected:
  static void SetUpTestSuite() {
    fs_test::FsTest::SetUpTestSuite();
    if (!sv_maxclients) SV_InitCvarsOnce();
    static bool redirected = false;
    if (!redirected) {
      G_PrintAddRedirect(game_test::RecordLine);
      redirected = true;
    }
  }

  void SetUp() override {
    fs_test::FsTest::SetUp();
    UseSeparateHome();
    MinimalMain();
    Start();
    G_RegisterCvars();
    game_test::RedirectedLines().clear();
    print_capture::Take();
  }

  void TearDown() override {
    G_CloseLogFile();
    fs_test::FsTest::TearDown();
  }
};
