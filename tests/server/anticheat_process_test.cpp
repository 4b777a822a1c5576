// The anti-cheat module's data seen from outside: a test client sends a message of the anti-cheat
// type, large enough to travel in several fragments of its reliable stream; the real server puts
// it back together and hands it to the module's hook (which, with no module, does nothing), keeps
// the client, and still warns about a type it does not know.
#include <gtest/gtest.h>

#include <string>

#include "server/server_fixture.h"
#include "server/sv_connect.h"
#include "server/sv_packet_fixture.h"
#include "support/test_client.h"

namespace {

using sv_packet_test::QueryServer;
using sv_packet_test::TempDir;
using test_client::Client;
using test_client::Identity;

class AntiCheatProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_test::RegisterServerCvars();
    test_client::InitCrypto();
  }
};

TEST_F(AntiCheatProcess, AFragmentedModuleMessageReachesTheHookAndTheClientStays) {
  TempDir dir;
  QueryServer server(dir, {"+set", "sv_pure", "0", "+set", "developer", "1"});
  ASSERT_TRUE(server.ready()) << server.process().output();
  Identity id;
  Client client(server.port(), 4747);
  ASSERT_EQ(test_client::Join(client, id, server.process()), "") << server.process().output();
  server.process().discardOutput();

  // About five fragments of 1,200 bytes: a screenshot or module list as the module would carry it.
  std::string body(5800, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 13 + 1);
  client.QueueReliable(RELIABLE_MSG_ANTICHEAT, body);
  const auto before = client.snapshots.size();
  for (int i = 0; i < 40 && server.process().output().find("cmd: 12\n") == std::string::npos; ++i) {
    client.Play(50);
    server.process().waitFor("cmd: 12\n", 10);
  }
  EXPECT_NE(server.process().output().find("SV_ExecuteReliableMessage() cmd: 12\n"), std::string::npos)
      << server.process().output();
  client.QueueReliable(99, "x");
  client.Play(300);
  EXPECT_TRUE(server.process().waitFor("Unknown clientcommand: 99\n", 3000)) << server.process().output();
  EXPECT_EQ(server.process().output().find("Unknown clientcommand: 12"), std::string::npos);
  client.Play(500);
  EXPECT_GT(client.snapshots.size(), before + 5) << "the client is still in the game";
  EXPECT_EQ(server.process().output().find("dropped"), std::string::npos) << server.process().output();
}

}  // namespace
