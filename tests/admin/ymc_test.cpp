// The anti-cheat module's hooks with no module attached, and the services a module would call:
// prints on the module's channel, and client services bounded by the server's slots.
#include <gtest/gtest.h>

#include "admin/admin.h"
#include "core/cvar.h"
#include "server/sv_clients_fixture.h"

namespace {

class YmcTest : public sv_clients_test::ServerClientsTest {};

TEST_F(YmcTest, HooksWithoutAModuleDoNothing) {
  client_s *cl = Client(2, CS_ACTIVE);
  SV_TryLoadYMC();
  SV_InitYMC();
  SV_RunFrameYMC();
  SV_ConnectYMC(cl);
  SV_DisconnectYMC(cl);
  EXPECT_EQ(SV_PassNETMessageYMC(cl, nullptr), 0);
  EXPECT_EQ(cl->state, CS_ACTIVE);
  EXPECT_EQ(print_capture::Take(), "");
}

TEST_F(YmcTest, ServicesPrintWithTheirPrefixesAndKeepToTheSlots) {
  YMCHLP_Printf("plain %d\n", 1);
  YMCHLP_PrintWarning("careful\n");
  YMCHLP_PrintError("broken\n");
  Cvar_SetInt(com_developer, 0);
  YMCHLP_DPrintf("hidden\n");
  EXPECT_EQ(print_capture::Take(), "plain 1\n^3Warning: careful\n^1Error: broken\n");

  client_s *cl = Client(2, CS_ACTIVE);
  YMCHLP_EnterWorldLock(2, 1);
  EXPECT_EQ(cl->enterWorldLocked, 1);
  YMCHLP_SendReliableServerCommand(2, "e \"hello\"");
  ASSERT_FALSE(Pending(cl).empty());
  EXPECT_EQ(Pending(cl).back().text, "e \"hello\"");
  YMCHLP_DropClient(2, "cheating");
  EXPECT_STREQ(cl->pendingDropReason, "cheating");
  // Slots of sv_maxclients and more, and negative ones, are nobody.
  client_s *beyond = &svs.clients[kMaxClients];
  beyond->state = CS_ACTIVE;
  for (int slot : {kMaxClients, -1}) {
    YMCHLP_EnterWorldLock(slot, 7);
    YMCHLP_DropClient(slot, "x");
  }
  EXPECT_EQ(beyond->enterWorldLocked, 0);
  EXPECT_EQ(beyond->pendingDropReason, nullptr);
}

}  // namespace
