// Single-player maps and the module-list command seen from outside: the real server spawns a map
// whose name lacks "mp_" with the prepared entity text beside it and says so, spawns one without a
// prepared text with its own entities, and answers getmodules for a joined test client.
#include <gtest/gtest.h>

#include <string>

#include "server/server_fixture.h"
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

class SpMapsProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_test::RegisterServerCvars();
    test_client::InitCrypto();
  }
};

TEST_F(SpMapsProcess, SinglePlayerMapsSpawnWithTheirPreparedEntitiesAndGetmodulesAnswers) {
  TempDir dir;
  QueryServer server(dir, {"+set", "sv_pure", "0", "+set", "developer", "1"});
  ASSERT_TRUE(server.ready()) << server.process().output();
  Identity id;
  Client client(server.port(), 4646);
  ASSERT_EQ(test_client::Join(client, id, server.process()), "") << server.process().output();

  server.process().send("getmodules Nobody\n");
  EXPECT_TRUE(server.process().waitFor("Error: This player is not online\n", 3000));
  server.process().send("getmodules all\n");
  EXPECT_TRUE(server.process().waitFor("Modules for all requested\n", 3000));

  dir.write("base/main/maps/mp/spfix.d3dbsp", server_test::FixtureBsp());
  dir.write("base/main/maps/mp/sprough.d3dbsp", server_test::FixtureBsp());
  dir.write("base/main/mapents/spfix.ents", kEnts);
  server.process().send("map spfix\n");
  EXPECT_TRUE(server.process().waitFor("[spmaps] synth objective boxes: found 1, made 1 (base *1)\n", 20000))
      << server.process().output();
  EXPECT_TRUE(server.process().waitFor("[spmaps] SP map 'spfix': swapped entityString (" +
                                           std::to_string(sizeof(kEnts) - 1) + " bytes), base submodels *1\n",
                                       5000));
  server.process().discardOutput();
  // The map runs under its name.
  server.process().send("serverinfo\n");
  EXPECT_TRUE(server.process().waitFor("\nmapname              spfix\n", 5000)) << server.process().output();

  server.process().send("map sprough\n");
  EXPECT_TRUE(server.process().waitFor("[spmaps] SP map 'sprough': no mapents/sprough.ents found -- SP entities "
                                       "will load (run spawngen on a listen server, then copy "
                                       "userraw/mapents/sprough.ents to the dedi)\n",
                                       20000))
      << server.process().output();
  EXPECT_TRUE(server.process().waitFor("-----------------------------------\n", 20000));
}

}  // namespace
