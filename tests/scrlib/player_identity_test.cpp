// The player identity methods on a player of slot 2 (a connected client with a userinfo, ids and
// power) and on an entity without a client: values from the server's slot, the range rules of
// power and statistics, the country of the address in a small GeoIP database, the ids' text
// forms, the removed and the unanswered methods, usercall with no plugin loaded, and the errors of
// each misuse.
#include <cstring>
#include <string>
#include <vector>

#include "../gameworld/world_script_fixture.h"
#include "admin/admin.h"
#include "server/sv_connect.h"

namespace {

class PlayerIdentityTest : public WorldScriptTest {
 protected:
  void SetUp() override {
    WorldScriptTest::SetUp();
    LoadWorld(world_test::Room());
    PlacePlayer(2, 0, 0, 0);
    g_clients[2].session.connected = CON_CONNECTED;
    g_clients[2].ps.clientNum = 2;
    client_s *cl = &svs.clients[2];
    strcpy(cl->userinfo, "\\name\\Tester\\rate\\25000");
    cl->power = 40;
    cl->ping = 57;
    cl->countedFps = 125;
    cl->steamId = 76561197960287930ull;
    cl->playerId = 0x1100001deadbeefull;
    body_ = G_Spawn();
    PlaceBody(body_, 100, 0, 0);
  }
  void TearDown() override {
    memset(&svs.clients[2], 0, sizeof(svs.clients[2]));
    WorldScriptTest::TearDown();
  }

  // out() of each statement's expression, run on the player p and the body b.
  std::string Run(const std::string &body) {
    EXPECT_TRUE(Start("main()\n{\n  p = getentbynum(2);\n  b = getentbynum(" + std::to_string(body_->s.number) +
                      ");\n" + body + "}\n"));
    return Output();
  }

  // What the statements print (their error reports included), run on the player p and the body b.
  std::string Printed(const std::string &body) {
    EXPECT_TRUE(Start("main()\n{\n  p = getentbynum(2);\n  b = getentbynum(" + std::to_string(body_->s.number) +
                      ");\n" + body + "}\n"));
    const std::string printed = print_capture::Take();
    Output();
    return printed;
  }

  gentity_s *body_ = nullptr;
};

// A GeoIP database of three ranges: 0.0.0.0/1 United States, 128.0.0.0/2 United Kingdom,
// 192.0.0.0/2 Germany.
std::string ThreeCountryDatabase() {
  constexpr uint32_t kCountryBegin = 16776960;
  std::string bytes;
  for (uint32_t n : {kCountryBegin + 225, 1u, kCountryBegin + 77, kCountryBegin + 56}) {
    for (int shift : {0, 8, 16}) bytes += static_cast<char>(n >> shift & 255);
  }
  return bytes;
}

TEST_F(PlayerIdentityTest, ValuesComeFromTheServersSlot) {
  EXPECT_EQ(Run("  out(p getuserinfo(\"name\"), \"[\" + p getuserinfo(\"missing\") + \"]\", p getpower(), p getping(),"
                " p getcountedfps());\n"),
            "Tester [] 40 57 125\n");
  EXPECT_EQ(Run("  out(p getsteamid64(), p getplayerid64());\n"),
            "76561197960287930 " + std::to_string(0x1100001deadbeefull) + "\n");
  EXPECT_EQ(Run("  out(b getxuid(), p getxuid());\n"), "0 1100001deadbeef\n");
  EXPECT_EQ(Run("  out(p iszarvoclient() + p islegacyclient());\n"), "1\n");
}

TEST_F(PlayerIdentityTest, PowerAndStatisticsKeepTheirRanges) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  p setpower(1);\n  out(p getpower());\n  p setpower(100);\n  out(p getpower());\n", "1\n100\n"},
      {"  p setstat(1999, 256);\n", "error: setstat: index 1999 is a byte value, and you're trying to set it to 256\n"},
      {"  p setstat(1999, 255);\n  p setstat(2000, 100000);\n  out(p getstat(1999), p getstat(2000));\n",
       "255 100000\n"},
      {"  p setstat(3500, 1);\n", "error: setstat: invalid index 3500\n"},
      {"  p setstat(-1, 1);\n", "error: setstat: invalid index -1\n"},
      {"  out(p getstat(3500));\n", "undefined\nerror: getstat: invalid index 3500\n"},
      // The last two statistics pass the checks but are never stored.
      {"  p setstat(3499, 9);\n  out(p getstat(3499));\n", "0\n"},
      {"  b setstat(1, 1);\n", "error: setstat: entity must be a player entity\n"},
      {"  out(b getguid());\n", "undefined\nerror: Entity: " + std::to_string(body_->s.number) + " is not a player\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(Run(c.first), c.second) << c.first;
  // Messages that end a line of their own, read from the error report.
  const std::vector<std::pair<std::string, std::string>> printed = {
      {"  p setpower(0);\n", "setPower: has to be in range between 1 and 100\n"},
      {"  p setpower(101);\n", "setPower: has to be in range between 1 and 100\n"},
      {"  p setstat(1);\n", "setstat: takes 2 arguments, got 1.\n"},
      {"  out(p getping(1));\n", "Usage: self getPing()\n"},
  };
  for (const auto &c : printed) {
    ASSERT_TRUE(Start("main()\n{\n  p = getentbynum(2);\n" + c.first + "}\n"));
    EXPECT_NE(print_capture::Take().find(c.second), std::string::npos) << c.first;
    Output();
  }
  EXPECT_EQ(svs.clients[2].power, 100);
  g_clients[2].session.connected = CON_CONNECTING;
  EXPECT_EQ(Run("  out(p getstat(1));\n"), "undefined\nerror: getstat: called on a disconnected player\n");
}

TEST_F(PlayerIdentityTest, GeoLocationNamesTheCountryOfTheClientsAddress) {
  const byte home[4] = {192, 168, 1, 1};
  memcpy(svs.clients[2].netchan.remoteAddress.ip, home, sizeof(home));
  EXPECT_EQ(Run("  out(p getgeolocation(0), p getgeolocation(2), p getgeolocation(4));\n"), "-- N/A 0\n");
  EXPECT_NE(Printed("  p getgeolocation(0);\n").find("GetGeoLocation(): Missing file GeoIP.dat\n"), std::string::npos);
  compiler_test::WriteFile(root_ + "/GeoIP.dat", ThreeCountryDatabase());
  const std::string all = "  out(p getgeolocation(0), p getgeolocation(1), p getgeolocation(2), p getgeolocation(3),"
                          " p getgeolocation(4), p getgeolocation(-1));\n";
  EXPECT_EQ(Run(all), "DE DEU Germany EU 56 56\n");
  const byte google[4] = {8, 8, 8, 8};
  memcpy(svs.clients[2].netchan.remoteAddress.ip, google, sizeof(google));
  EXPECT_EQ(Run(all), "US USA United States NA 225 225\n");
  EXPECT_EQ(Run("  out(b getgeolocation(0));\n"),
            "undefined\nerror: Entity: " + std::to_string(body_->s.number) + " is not a player\n");
  for (const char *call : {"p getgeolocation()", "p getgeolocation(0, 1)"}) {
    EXPECT_NE(Printed("  out(" + std::string(call) + ");\n").find("Usage: self getgeolocation( <integer> )\n"),
              std::string::npos)
        << call;
  }
}

// The ids in the server's text form, the two removed methods, and the group query that no Steam
// service answers.
TEST_F(PlayerIdentityTest, IdTextsRemovedMethodsAndTheGroupQuery) {
  char steam[128];
  char player[128];
  SV_SApiSteamIDToString(svs.clients[2].steamId, steam, sizeof(steam));
  SV_SApiSteamIDToString(svs.clients[2].playerId, player, sizeof(player));
  ASSERT_NE(std::string(steam), std::string(player));
  EXPECT_EQ(Run("  out(p getsteamid(), p getplayerid());\n"), std::string(steam) + " " + player + "\n");
  EXPECT_EQ(Run("  out(p getuid(), b setuid(1, 2));\n"), "0 0\n");
  const std::string removed = Printed("  p getuid();\n  p setuid();\n");
  EXPECT_NE(removed.find("Removed script function getuid called"), std::string::npos) << removed;
  EXPECT_NE(removed.find("Removed script function setuid called"), std::string::npos) << removed;

  const std::string group =
      "main()\n{\n  p = getentbynum(2);\n  out(p steamgroupmembershipquery(\"103582791429521412\", ::cb));\n"
      "  p steamgroupmembershipquery(\"1\");\n}\ncb(sid, gid, member, officer)\n{\n}\n";
  ASSERT_TRUE(Start(group));
  const std::string printed = print_capture::Take();
  EXPECT_EQ(scrlib_test::Out(), "0\n");
  scrlib_test::Out().clear();
  EXPECT_NE(printed.find("Usage: self steamGroupMembershipQuery(<steamgroupid>, <::callbackfunction(<sid>, <gid>, "
                         "<member>, <officer>)>)"),
            std::string::npos)
      << printed;
  EXPECT_EQ(Run("  b steamgroupmembershipquery(\"1\", ::main);\n"),
            "error: Entity: " + std::to_string(body_->s.number) + " is not a player\n");
}

// No plugin is loaded: the call is raised to nobody and the script receives undefined.
TEST_F(PlayerIdentityTest, UsercallChecksItsArgumentsAndNoPluginAnswers) {
  EXPECT_EQ(Run("  out(isdefined(usercall(\"anything\", 1, 2)), isdefined(p usercall(\"x\", p)));\n"), "0 0\n");
  EXPECT_EQ(Run("  b usercall(\"x\");\n"), "error: Entity: " + std::to_string(body_->s.number) + " is not a player\n");
  EXPECT_NE(Printed("  usercall();\n").find("Usage: usercall(<syscall_name>, ...)\n"), std::string::npos);
  EXPECT_NE(Printed("  p usercall();\n").find("Usage: self usercall(<syscall_name>, ...)\n"), std::string::npos);
}

}  // namespace
