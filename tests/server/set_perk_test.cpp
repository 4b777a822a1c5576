// setPerk on a level of the game room: a known perk sets its bit in both perk sets of the
// player's game record, an unknown one or a missing name changes nothing.
#include <gtest/gtest.h>

#include "bg/bg_pmove.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "server/server_local.h"
#include "server/sv_cmds.h"
#include "tests/game/game_fixture.h"

namespace {

class SetPerkTest : public game_test::GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    if (Cmd_GetPower("ministatus") < 0) SV_AddOperatorCommands();
    Cvar_SetInt(sv_maxclients, 4);
    Cvar_SetBool(com_sv_running, qtrue);
    svs.clients[3].state = CS_ACTIVE;
    Ar_strncpyz(svs.clients[3].name, "Ali", sizeof(svs.clients[3].name));
  }
  void TearDown() override {
    Cvar_SetBool(com_sv_running, qfalse);
    GameTest::TearDown();
  }
};

TEST_F(SetPerkTest, AKnownPerkSetsBothPerkSets) {
  const int bit = 1 << BG_GetPerkIndexForName("specialty_bulletdamage");
  Cmd_ExecuteString("setPerk 3 specialty_bulletdamage");
  EXPECT_EQ(g_clients[3].ps.perks, bit);
  EXPECT_EQ(g_clients[3].session.netClientState.perks, bit);
  Cmd_ExecuteString("setPerk ali specialty_nosuchthing");
  Cmd_ExecuteString("setPerk 3");
  EXPECT_EQ(g_clients[3].ps.perks, bit) << "nothing else changed";
  EXPECT_EQ(g_clients[3].session.netClientState.perks, bit);
  EXPECT_EQ(g_clients[2].ps.perks, 0);
}

}  // namespace
