// An operator's custom script on the sample map, seen from outside: the real binary with the sample
// content and a custom script in the home folder's userraw/scripts, one headless client on
// loopback. The script prints what it sees of the player: the buttons the client holds (attack,
// use, jump, melee), its movement and stance keys, its GUID and player ID as the client connected
// with them, the country of its address in a GeoIP database of the home folder, and the sample's
// player animations as the animation queries measure them; asked by a cvar, it adds a bot and
// removes it again.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "admin/admin.h"
#include "support/process.h"
#include "support/test_client.h"
#include "tests/samplecontent/sample_fixture.h"

namespace {

using test_client::Client;
using test_client::Identity;
using zarvo_test::TempDir;

// Prints the identity of each player once, then each change of its buttons; at the level start
// it measures the sample's run and reload animations.
constexpr const char *kProbeScript =
    "#using_animtree(\"multiplayer\");\n"
    "init()\n{\n"
    "  print(\"probe run \" + getanimlength(%pb_run) + \" \" + getmovedelta(%pb_run) + \"\\n\");\n"
    "  t = getnotetracktimes(%pt_reload, \"clip_in\");\n"
    "  print(\"probe reload \" + getanimlength(%pt_reload) + \" \" + animhasnotetrack(%pt_reload, \"clip_out\") +"
    " \" \" + animhasnotetrack(%pt_reload, \"fire\") + \" \" + t.size + \" \" + int(t[0] * 74 + 0.5) + \"\\n\");\n"
    "  level thread watch();\n}\n"
    "watch()\n{\n"
    "  seen = [];\n  moves = [];\n"
    "  for (;;)\n  {\n"
    "    if (getdvarint(\"probe_bot\"))\n    {\n"
    "      setdvar(\"probe_bot\", 0);\n"
    "      b = addtestclient(\"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn\");\n"
    "      print(\"probe bot \" + b getuserinfo(\"name\") + \" \" + b getentitynumber() + \"\\n\");\n"
    "      print(\"probe bot removed \" + removetestclient() getentitynumber() + \"\\n\");\n"
    "      c = addtestclient();\n      addtestclient();\n"
    "      print(\"probe bot default \" + c getuserinfo(\"name\") + \"\\n\");\n"
    "      removealltestclients();\n"
    "      print(\"probe bot none left \" + isdefined(removetestclient()) + \"\\n\");\n"
    "    }\n"
    "    for (i = 0; i < 4; i++)\n    {\n"
    "      p = getentbynum(i);\n"
    "      if (!isdefined(p) || !isplayer(p))\n        continue;\n"
    "      if (!isdefined(seen[i]))\n      {\n"
    "        seen[i] = \"\";\n"
    "        print(\"probe identity \" + i + \" guid \" + p getguid() + \" playerid \" + p getplayerid() +"
    " \" playerid64 \" + p getplayerid64() + \"\\n\");\n"
    "        print(\"probe country \" + p getgeolocation(0) + \" \" + p getgeolocation(1) + \" \" + p getgeolocation(2) +"
    " \" \" + p getgeolocation(3) + \" \" + p getgeolocation(4) + \"\\n\");\n"
    "      }\n"
    "      s = \"attack \" + p attackbuttonpressed() + \" use \" + p usebuttonpressed() + \" jump \" +"
    " p jumpbuttonpressed() + \" melee \" + p meleebuttonpressed();\n"
    "      if (s != seen[i])\n      {\n        seen[i] = s;\n        print(\"probe buttons \" + i + \" \" + s + \"\\n\");\n"
    "      }\n"
    "      m = \"\" + p forwardbuttonpressed() + p backbuttonpressed() + p moveleftbuttonpressed() +"
    " p moverightbuttonpressed() + p sprintbuttonpressed() + p reloadbuttonpressed() + p leanleftbuttonpressed() +"
    " p leanrightbuttonpressed() + p isproning() + p iscrouching() + p isstanding() + p jumpbuttonpressed() +"
    " p isinads() + p holdbreathbuttonpressed() + p aimbuttonpressed();\n"
    "      if (!isdefined(moves[i]) || m != moves[i])\n      {\n        moves[i] = m;\n"
    "        print(\"probe input \" + i + \" \" + m + \"\\n\");\n      }\n"
    "    }\n"
    "    wait 0.05;\n"
    "  }\n}\n";

// Plays until the server prints the line after what it had printed so far; false after 3 s.
bool AwaitLine(zarvo_test::ServerProcess &server, Client &client, const std::string &line) {
  const size_t from = server.output().size();
  for (int waited = 0; waited < 3000; waited += 100) {
    client.Play(50);
    server.waitFor(std::string(1, '\0'), 50);  // reads what the server prints meanwhile (never a zero byte)
    if (server.output().find(line, from) != std::string::npos) return true;
  }
  return false;
}

class CustomScriptProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_client::InitCrypto(); }
};

TEST_F(CustomScriptProcess, TheScriptSeesTheClientsButtonsIdentityAndTheSampleAnimations) {
  TempDir dir;
  dir.write("home/userraw/scripts/probe.gsc", kProbeScript);
  // A GeoIP database in the home folder: 0.0.0.0/1 leads to record 1, where 64.0.0.0/2 (with
  // 127.0.0.1, the client's address) is Germany; every other range is the United States.
  constexpr uint32_t kCountryBegin = 16776960;
  std::string geoip;
  for (uint32_t n : {1u, kCountryBegin + 225, kCountryBegin + 225, kCountryBegin + 56}) {
    for (int shift : {0, 8, 16}) geoip += static_cast<char>(n >> shift & 255);
  }
  dir.write("home/GeoIP.dat", geoip);
  const int port = zarvo_test::FreeGamePort();
  zarvo_test::ServerProcess server({"-nogui", "+set", "net_port", std::to_string(port), "+set", "fs_basepath",
                                    sample_test::SampleBase(), "+set", "fs_homepath", dir.file("home"), "+set", "sv_pure", "0",
                                    "+set", "g_gametype", "dm", "+set", "developer", "1", "+map", "mp_sample"},
                                   dir.path());
  // Developer mode: the client's arrival is told, and a script error would end the map.
  ASSERT_TRUE(server.waitFor("Calculate referenced files", 30000)) << server.output();
  // The run: 20 looping frames at 30 a second, 170 units a second forward; the reload: 75 frames,
  // "clip_in" at frame 55 of the 74 intervals.
  EXPECT_TRUE(server.waitFor("probe run 0.666667 (113.333, 0, 0)\n", 5000)) << server.output();
  EXPECT_TRUE(server.waitFor("probe reload 2.46667 1 0 1 55\n", 5000)) << server.output();

  Identity id;
  Client client(port, 1111);
  ASSERT_EQ(test_client::Join(client, id, server), "") << server.output();
  char playerId[64];
  SV_SApiSteamIDToString(id.guidValue(), playerId, sizeof(playerId));
  EXPECT_TRUE(server.waitFor("probe identity 0 guid " + id.guid() + " playerid " + playerId + " playerid64 " +
                                 std::to_string(id.guidValue()) + "\n",
                             5000))
      << server.output();
  EXPECT_TRUE(server.waitFor("probe country DE DEU Germany EU 56\n", 5000)) << server.output();
  EXPECT_TRUE(server.waitFor("probe buttons 0 attack 0 use 0 jump 0 melee 0\n", 5000)) << server.output();

  // Each button alone, held for a moment, then all released; then attack and jump together.
  struct Press {
    int buttons;
    const char *seen;
  };
  for (const Press &press : {Press{0x1, "attack 1 use 0 jump 0 melee 0"}, Press{0x8, "attack 0 use 1 jump 0 melee 0"},
                             Press{0x400, "attack 0 use 0 jump 1 melee 0"}, Press{0x4, "attack 0 use 0 jump 0 melee 1"},
                             Press{0x401, "attack 1 use 0 jump 1 melee 0"}}) {
    client.buttons = press.buttons;
    EXPECT_TRUE(AwaitLine(server, client, std::string("probe buttons 0 ") + press.seen + "\n"))
        << "buttons " << press.buttons << "\n" << server.output();
    client.buttons = 0;
    EXPECT_TRUE(AwaitLine(server, client, "probe buttons 0 attack 0 use 0 jump 0 melee 0\n"))
        << "after buttons " << press.buttons << "\n" << server.output();
  }
  // The movement and stance queries, in the order forward, back, left, right, sprint, reload,
  // lean left, lean right, prone, crouch, stand, jump, ADS, hold breath, aim.
  struct Input {
    int buttons;
    int forward;
    int right;
    const char *seen;
  };
  const char *const still = "000000000010000";
  for (const Input &in : {Input{0, 127, 0, "100000000010000"}, Input{0, -127, 0, "010000000010000"},
                          Input{0, 0, -127, "001000000010000"}, Input{0, 0, 127, "000100000010000"},
                          Input{0x2, 0, 0, "000010000010000"}, Input{0x10, 0, 0, "000001000010000"},
                          Input{0x40, 0, 0, "000000100010000"}, Input{0x80, 0, 0, "000000010010000"},
                          Input{0x100, 0, 0, "000000001000000"}, Input{0x200, 0, 0, "000000000100000"},
                          Input{0x400, 0, 0, "000000000011000"}, Input{0x800, 0, 0, "000000000010100"},
                          Input{0x2000, 0, 0, "000000000010010"}, Input{0x80000, 0, 0, "000000000010001"}}) {
    client.buttons = in.buttons;
    client.forwardMove = in.forward;
    client.rightMove = in.right;
    EXPECT_TRUE(AwaitLine(server, client, std::string("probe input 0 ") + in.seen + "\n"))
        << "buttons " << in.buttons << " forward " << in.forward << " right " << in.right << "\n" << server.output();
    client.buttons = client.forwardMove = client.rightMove = 0;
    EXPECT_TRUE(AwaitLine(server, client, std::string("probe input 0 ") + still + "\n")) << in.seen;
  }
  // A bot added with a 40-character name gets the first 35 and is the one removed; one added
  // without a name is named by its slot; after removealltestclients no bot is left to remove.
  server.send("set probe_bot 1\n");
  EXPECT_TRUE(AwaitLine(server, client, "probe bot none left 0\n")) << server.output();
  for (const char *line : {"probe bot ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghi 1\n", "probe bot removed 1\n",
                           "probe bot default bot1\n"}) {
    EXPECT_NE(server.output().find(line), std::string::npos) << line << server.output();
  }
  server.send("quit\n");
  server.closeInput();
  const zarvo_test::ProcessResult r = server.wait(30000);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out.find("script runtime error"), std::string::npos) << r.out;
}

}  // namespace
