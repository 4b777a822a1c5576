// Player handles: account IDs, slot numbers, whole names before parts of names, names with
// colour codes, handles too short to be names, several players matching, and the ID a handle
// names when no such player is on the server.
#include <gtest/gtest.h>

#include <string>

#include "core/common.h"
#include "core/cvar.h"
#include "server/server_fixture.h"
#include "server/sv_clients_fixture.h"
#include "server/sv_handles.h"

namespace {

constexpr uint64_t kBobId = 0x0110000100000064ull;  // [U:1:100]

class PlayerHandlesTest : public sv_clients_test::ServerClientsTest {
 protected:
  static void SetUpTestSuite() {
    ServerClientsTest::SetUpTestSuite();
    server_test::RegisterServerCvars();
  }
  void SetUp() override {
    ServerClientsTest::SetUp();
    Cvar_SetBool(com_sv_running, qtrue);
    Client(1, CS_ACTIVE, "Bob")->steamId = kBobId;
    Client(2, CS_ACTIVE, "Bobby");
    Client(3, CS_CONNECTED, "Bobbie");
    Client(5, CS_ACTIVE, "^1Ali");
    Client(6, CS_ZOMBIE, "ab")->playerId = 0x2010000100000007ull;
    print_capture::Take();
  }
  void TearDown() override {
    Cvar_SetBool(com_sv_running, qfalse);
    ServerClientsTest::TearDown();
  }
  // The slot a handle names (-1 for none) and what the resolver printed.
  static std::string Resolve(const char *handle) {
    const client_s *cl = SV_GetPlayerClByHandle(handle);
    const std::string slot = cl ? std::to_string(cl - svs.clients) : "-1";
    return slot + "|" + print_capture::Take();
  }
};

TEST_F(PlayerHandlesTest, HandlesNameSlotsIdsAndNames) {
  struct {
    const char *handle;
    std::string result;
  } cases[] = {
      {"3", "3|"},
      {"4", "-1|Player 4 is not on the server\n"},
      {"300", "-1|Player 300 is not on the server\n"},
      {"0000000003", "3|"},  // leading zeros still name the slot, however long the handle
      {"000000000000000000000000000005", "5|"},
      {"42949672963", "-1|Player 42949672963 is not on the server\n"},  // 2^32 + 3 must not wrap to slot 3
      {"bob", "1|"},
      {"bobb", "-1|Dup player matches!\n"},
      {"bbi", "3|"},
      {"bo", "-1|Player bo is not on the server\n"},
      {"ab", "-1|Player ab is not on the server\n"},  // two characters never match a name
      {"ali", "5|"},
      {"[U:1:100]", "1|"},
      {"[U:1:101]", "-1|"},
      {"[U:32:7]", "6|"},  // a player ID names the slot that has it
  };
  for (const auto &c : cases) EXPECT_EQ(Resolve(c.handle), c.result) << c.handle;
}

TEST_F(PlayerHandlesTest, TheIdOfAHandle) {
  EXPECT_EQ(SV_GetPlayerSteamIDByHandle("bob"), kBobId);
  print_capture::Take();
  EXPECT_EQ(SV_GetPlayerSteamIDByHandle("[U:1:555]"), 0x011000010000022Bull) << "not on the server: the ID itself";
  EXPECT_EQ(SV_GetPlayerSteamIDByHandle("[G:1:5]"), 0u) << "not an individual account";
  EXPECT_STREQ(SV_GetPlayerNameByHandle("ali"), "^1Ali");
  Cvar_SetBool(com_sv_running, qfalse);
  EXPECT_EQ(SV_GetPlayerClByHandle("bob"), nullptr) << "no server, no players";
}

}  // namespace
