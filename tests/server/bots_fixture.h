// A level of the game room with the server's settings registered and a few client slots, for the
// tests that add bots.
#pragma once

#include <gtest/gtest.h>

#include "core/cvar.h"
#include "script/scr_variable.h"
#include "server/server_local.h"
#include "tests/game/game_fixture.h"
#include "tests/server/server_fixture.h"

namespace server_test {

class BotSlotsTest : public game_test::GameTest {
 protected:
  // The server registers its settings before the game registers its own, as a running server does
  // (both name sv_cheats, and the first registration keeps its description).
  static void SetUpTestSuite() { RegisterServerCvars(); }

  void SetUp() override {
    GameTest::SetUp();
    Scr_InitVariables();
    Scr_InitClassMap();
    Cvar_SetInt(sv_maxclients, 4);
    Cvar_SetInt(sv_privateClients, 0);
    Cvar_SetInt(sv_fps, 20);
    svs.time = 10000;
  }
};

}  // namespace server_test
