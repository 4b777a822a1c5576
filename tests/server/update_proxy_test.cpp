// An outdated client's slot while its hand-over to the update backend runs, on the server's own
// clock: it waits as a zombie that gets no snapshots and no script array, keeps its start time
// across attempts that come close together, and is refused once the hand-over took 18 s.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/print_capture.h"
#include "game/game.h"
#include "net/net_cookie.h"
#include "script/script.h"
#include "server/server_fixture.h"
#include "server/server_local.h"
#include "server/sv_packet.h"
#include "tests/support/loopback.h"

namespace {

class UpdateProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_test::RegisterServerCvars(); }

  void SetUp() override {
    static gentity_s entities[MAX_GENTITIES_GAME];
    server_test::ResetRunningServer();
    Scr_InitVariables();
    SV_LocateGameData(entities, GAME_INITIAL_ENTITIES, sizeof(gentity_s),
                      static_cast<gclient_s *>(G_GetPlayerState(0)), G_GetClientSize());
    SV_ResetUpdateProxy();
    Cvar_SetInt(sv_maxclients, 4);
    Cvar_Set("sv_updatebackendname", "");
    svs.time = 50000;
    from_.type = NA_LOOPBACK;
    zarvo_test::DrainLoopPackets({NS_CLIENT});
    print_capture::Start();
  }
  void TearDown() override { print_capture::Take(); }

  // One connect attempt of a protocol 7 client; the out-of-band replies it got.
  std::vector<std::string> Attempt() {
    const std::string line = "connect \"\\name\\Oldie\\protocol\\7\\qport\\77\\challenge\\" +
                             std::to_string(static_cast<int>(NET_CookieHash(&from_))) + "\\pbguid\\00000000deadbeef\"";
    SV_Cmd_TokenizeString(line.c_str());
    SV_DirectConnect(&from_);
    SV_Cmd_EndTokenizedString();
    return zarvo_test::DrainLoopPackets({NS_CLIENT});
  }

  net_address_t from_{};
};

TEST_F(UpdateProxyTest, TheClientWaitsAsAZombieAndIsRefusedOnceTheHandOverTookEighteenSeconds) {
  EXPECT_TRUE(Attempt().empty());
  const client_s *cl = &svs.clients[0];
  ASSERT_EQ(cl->state, CS_ZOMBIE) << print_capture::Take();
  EXPECT_EQ(cl->needsUpdateProxy, 1);
  EXPECT_EQ(cl->updateProxyReady, 0);
  EXPECT_EQ(cl->updateProxyStartTime, 50000);
  EXPECT_EQ(cl->nextSnapshotTime, 0x7fffffff);
  EXPECT_EQ(cl->scriptId, 0);
  EXPECT_EQ(cl->reliableTransport, nullptr);
  EXPECT_EQ(cl->netchan.qport, 77);
  const std::string printed = print_capture::Take();
  EXPECT_NE(printed.find("Have to fix up old client which reports version 7\n"), std::string::npos);
  EXPECT_NE(printed.find("Cvar sv_updatebackendname is empty. Can not update tarq client.\n"), std::string::npos);

  // Attempts within 10 s of the last keep the start time, so the limit counts from the first.
  svs.time += 9000;
  EXPECT_TRUE(Attempt().empty());
  svs.time += 8999;
  EXPECT_TRUE(Attempt().empty());
  EXPECT_EQ(cl->state, CS_ZOMBIE);
  EXPECT_EQ(cl->updateProxyStartTime, 50000);
  svs.time += 1;
  const std::vector<std::string> replies = Attempt();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].rfind("\xff\xff\xff\xff" "error\nThe update backend is unavailable.", 0), 0u) << replies[0];
  EXPECT_EQ(cl->state, CS_FREE);
  EXPECT_NE(print_capture::Take().find("Rejected client loopback because updatebackend is unavailable\n"),
            std::string::npos);
}

TEST_F(UpdateProxyTest, AClientSilentForTenSecondsStartsItsHandOverAgain) {
  Attempt();
  svs.time += 10000;
  EXPECT_TRUE(Attempt().empty());
  EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);
  EXPECT_EQ(svs.clients[0].updateProxyStartTime, 60000);
}

TEST_F(UpdateProxyTest, OnlyTheSameClientTakingItsOwnSlotAgainKeepsWhatTheBackendGranted) {
  // A free slot whose last occupant was made ready grants nothing to a newcomer.
  client_s *cl = &svs.clients[0];
  cl->challenge = static_cast<int>(NET_CookieHash(&from_));
  cl->updateProxyReady = 1;
  EXPECT_TRUE(Attempt().empty());
  EXPECT_EQ(cl->updateProxyReady, 0);
  // The waiting client itself, once the backend took it, is answered on its next attempt.
  cl->updateProxyReady = 1;
  svs.time += 1000;
  EXPECT_EQ(Attempt(), std::vector<std::string>{"\xff\xff\xff\xff" "connectResponse"});
  EXPECT_EQ(cl->state, CS_ZOMBIE);
  EXPECT_EQ(cl->updateProxyReady, 1);
}

}  // namespace
