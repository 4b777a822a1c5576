// The anti-cheat module's data, module lists and single-player maps seen from outside. A test
// client sends a message of the anti-cheat type, large enough to travel in several fragments of its
// reliable stream; the real server puts it back together and hands it to the module's hook (which,
// with no module, does nothing), keeps the client, and still warns about a type it does not know.
// The server spawns a map whose name lacks "mp_" with the prepared entity text beside it and says
// so, spawns one without a prepared text with its own entities, and answers getmodules.
#include <gtest/gtest.h>

#include <memory>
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

const char kEnts[] =
    "{\n\"classname\" \"worldspawn\"\n}\n"
    "{\n\"classname\" \"script_model\"\n\"origin\" \"0 0 32\"\n\"script_dez_solid\" \"1\"\n"
    "\"script_dez_boxmins\" \"-16 -16 0\"\n\"script_dez_boxmaxs\" \"16 16 64\"\n}\n";

class ModulesAndMapsProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_test::RegisterServerCvars();
    test_client::InitCrypto();
  }

  // The server on the fixture map with developer lines, and one test client in the game.
  void StartWithClient(int qport) {
    server_ = std::make_unique<QueryServer>(
        dir_, std::vector<std::string>{"+set", "sv_pure", "0", "+set", "developer", "1"});
    ASSERT_TRUE(server_->ready()) << server_->process().output();
    client_ = std::make_unique<Client>(server_->port(), qport);
    ASSERT_EQ(test_client::Join(*client_, id_, server_->process()), "") << server_->process().output();
    server_->process().discardOutput();
  }

  TempDir dir_;
  Identity id_;
  std::unique_ptr<QueryServer> server_;
  std::unique_ptr<Client> client_;
};

TEST_F(ModulesAndMapsProcess, AFragmentedModuleMessageReachesTheHookAndTheClientStays) {
  StartWithClient(4747);

  // About five fragments of 1,200 bytes: a screenshot or module list as the module would carry it.
  std::string body(5800, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 13 + 1);
  client_->QueueReliable(RELIABLE_MSG_ANTICHEAT, body);
  const auto before = client_->snapshots.size();
  for (int i = 0; i < 40 && server_->process().output().find("cmd: 12\n") == std::string::npos; ++i) {
    client_->Play(50);
    server_->process().waitFor("cmd: 12\n", 10);
  }
  EXPECT_NE(server_->process().output().find("SV_ExecuteReliableMessage() cmd: 12\n"), std::string::npos)
      << server_->process().output();
  client_->QueueReliable(99, "x");
  client_->Play(300);
  EXPECT_TRUE(server_->process().waitFor("Unknown clientcommand: 99\n", 3000)) << server_->process().output();
  EXPECT_EQ(server_->process().output().find("Unknown clientcommand: 12"), std::string::npos);
  client_->Play(500);
  EXPECT_GT(client_->snapshots.size(), before + 5) << "the client is still in the game";
  EXPECT_EQ(server_->process().output().find("dropped"), std::string::npos) << server_->process().output();
}

TEST_F(ModulesAndMapsProcess, SinglePlayerMapsSpawnWithTheirPreparedEntitiesAndGetmodulesAnswers) {
  StartWithClient(4646);

  server_->process().send("getmodules Nobody\n");
  EXPECT_TRUE(server_->process().waitFor("Error: This player is not online\n", 3000));
  server_->process().send("getmodules all\n");
  EXPECT_TRUE(server_->process().waitFor("Modules for all requested\n", 3000));

  dir_.write("base/main/maps/mp/spfix.d3dbsp", server_test::FixtureBsp());
  dir_.write("base/main/maps/mp/sprough.d3dbsp", server_test::FixtureBsp());
  dir_.write("base/main/mapents/spfix.ents", kEnts);
  server_->process().send("map spfix\n");
  EXPECT_TRUE(server_->process().waitFor("[spmaps] synth objective boxes: found 1, made 1 (base *1)\n", 20000))
      << server_->process().output();
  EXPECT_TRUE(server_->process().waitFor("[spmaps] SP map 'spfix': swapped entityString (" +
                                           std::to_string(sizeof(kEnts) - 1) + " bytes), base submodels *1\n",
                                       5000));
  server_->process().discardOutput();
  // The map runs under its name.
  server_->process().send("serverinfo\n");
  EXPECT_TRUE(server_->process().waitFor("\nmapname              spfix\n", 5000)) << server_->process().output();

  server_->process().send("map sprough\n");
  EXPECT_TRUE(server_->process().waitFor("[spmaps] SP map 'sprough': no mapents/sprough.ents found -- SP entities "
                                       "will load (run spawngen on a listen server, then copy "
                                       "userraw/mapents/sprough.ents to the dedi)\n",
                                       20000))
      << server_->process().output();
  EXPECT_TRUE(server_->process().waitFor("-----------------------------------\n", 20000));
}

}  // namespace
