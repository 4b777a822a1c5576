// The game module as its level runs, without a server process (support/game_engine.h), with the
// console's output captured. Drops never count as an error storm (the clock steps a second per
// reading).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "collision/cm_clipmap.h"
#include "core/common.h"
#include "script/scr_stringlist.h"
#include "support/game_engine.h"
#include "tests/core/print_capture.h"

namespace game_test {

// Loads the room once per process, and again after another fixture of the program loaded a map
// of its own in its place.
inline void InitGameEngine() {
  static bool done = false;
  static uint32_t roomChecksum = 0;
  if (done && cm.isInUse && cm.checksum == roomChecksum) return;
  // Another fixture's map may still be marked in use over a hunk it has since cleared: its name
  // must not be read again.
  if (cm.isInUse) CM_Shutdown();
  done = true;
  game_engine::InitGameRoom();
  roomChecksum = cm.checksum;
  cm_fuzz::QuietStdout(false);
}

// A fresh string table, empty configstrings, cleared records and a level about to spawn.
inline void ResetLevel() {
  server_test::ResetRunningServer();
  Cvar_SetBool(com_sv_running, qfalse);
  memset(g_entities, 0, sizeof(gentity_s) * MAX_GENTITIES_GAME);
  memset(g_clients, 0, sizeof(gclient_s) * GAME_MAX_CLIENTS);
  game_engine::StartLevel();
}

// The message of the drop error the call raises, "<no error>" when it returns.
template <typename F>
std::string DropMessage(F call) {
  try {
    call();
  } catch (const ComErrorJump &e) {
    EXPECT_EQ(e.code, ERR_DROP);
    return com_errorMessage;
  }
  return "<no error>";
}

class GameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitGameEngine();
    // Other fixtures of the program may have set a real clock since.
    Sys_SetClockSource(cm_fuzz::SteppingClock);
    ResetLevel();
    print_capture::Start();
  }
  void TearDown() override { print_capture::Take(); }

  static std::string ClassOf(const gentity_s *ent) {
    return ent->classname ? SL_ConvertToString(ent->classname) : "";
  }
};

}  // namespace game_test
