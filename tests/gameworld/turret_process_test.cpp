// The sample map's mounted gun from outside: the real binary with the sample content, one headless
// client on loopback and a test client as the target. A script of the home folder puts the client
// behind the gun and the target in front of it; the client takes the gun with the use key (its
// snapshots show it on the turret, held where the sample's gunner animation stands it), fires it
// at the target (whose damage is the turret weapon's
// 40, not the rifle's 30) and leaves it again, after which its own rifle fires; then the use pad
// beside the gun sends it across the room.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/process.h"
#include "support/test_client.h"
#include "process_play.h"
#include "tests/samplecontent/sample_fixture.h"

namespace {

using test_client::Client;
using test_client::Identity;
using zarvo_test::TempDir;

// Once the first player is in: it stands behind the gun looking along it, a test client stands
// frozen 300 units in front; every hit on the target is printed with its damage.
constexpr const char *kGunnerScript =
    "init()\n{\n  level thread place();\n}\n"
    "place()\n{\n"
    "  for (;;)\n  {\n    p = getentbynum(0);\n"
    "    if (isdefined(p) && isplayer(p) && p.sessionstate == \"playing\")\n      break;\n    wait 0.05;\n  }\n"
    "  t = addtestclient();\n"
    "  while (t.sessionstate != \"playing\")\n    wait 0.05;\n"
    "  wait 0.5;\n"
    "  t freezecontrols(true);\n"
    "  t setorigin((-300, 440, 0));\n  t.maxhealth = 100000;\n  t.health = 100000;\n"
    "  p setorigin((-660, 440, 0));\n  p setplayerangles((0, 0, 0));\n"
    "  gun = getent(\"sample_turret\", \"targetname\");\n"
    "  gun thread taken();\n  t thread hits();\n"
    "  print(\"probe placed\\n\");\n"
    "  while (!getdvarint(\"probe_pad\"))\n    wait 0.05;\n"
    "  p setorigin((-680, 530, 0));\n  p setplayerangles((0, 90, 0));\n"
    "  print(\"probe at pad\\n\");\n}\n"
    "taken()\n{\n  for (;;)\n  {\n    self waittill(\"trigger\", who);\n"
    "    print(\"probe turret taken by \" + who getentitynumber() + \"\\n\");\n  }\n}\n"
    "hits()\n{\n  for (;;)\n  {\n    self waittill(\"damage\", amount, attacker);\n"
    "    print(\"probe hit \" + amount + \" by \" + attacker getentitynumber() + \"\\n\");\n"
    "    self.health = 100000;\n  }\n}\n";

using process_play::Latest;
using process_play::PlayUntil;

int LatestEFlags(const Client &client) {
  const playerState_s *ps = Latest(client);
  return ps ? ps->eFlags : 0;
}

// Zone files on (the gun's model, weapon and animations as assets) or off (as loose files).
class TurretProcess : public ::testing::TestWithParam<const char *> {
 protected:
  static void SetUpTestSuite() { test_client::InitCrypto(); }
};

TEST_P(TurretProcess, AClientTakesTheSampleGunFiresItAtATestClientAndLeavesIt) {
  TempDir dir;
  dir.write("home/userraw/scripts/gunner.gsc", kGunnerScript);
  const int port = zarvo_test::FreeGamePort();
  zarvo_test::ServerProcess server(process_play::SampleServerArgs(dir, port, GetParam()), dir.path());
  ASSERT_TRUE(server.waitFor("Calculate referenced files", 30000)) << server.output();
  Identity id;
  Client client(port, 1212);
  ASSERT_EQ(test_client::Join(client, id, server), "") << server.output();
  ASSERT_TRUE(PlayUntil(server, client, "probe placed\n", 0, 8000)) << server.output();
  client.Play(500);  // lands behind the gun
  client.AimAt(0, 0);

  // Use, held long enough, takes the gun.
  size_t from = server.output().size();
  client.buttons = 0x8;
  EXPECT_TRUE(PlayUntil(server, client, "probe turret taken by 0\n", from)) << server.output();
  client.buttons = 0;
  client.Play(300);
  EXPECT_NE(LatestEFlags(client) & 0x300, 0) << "the snapshots show the player on the turret";
  // The sample's gunner animation holds the player where its lowest row of poses stands him: 4
  // behind the gun's "tag_weapon" (32 behind the tripod at x -600), 3 to the left (halfway
  // between the centre and left poses), on the floor.
  const playerState_s *ps = Latest(client);
  ASSERT_NE(ps, nullptr);
  EXPECT_NEAR(ps->origin[0], -636.0f, 0.5f);
  EXPECT_NEAR(ps->origin[1], 443.0f, 0.5f);
  EXPECT_NEAR(ps->origin[2], 0.0f, 0.5f);

  // Firing hits the target with the turret weapon's damage.
  from = server.output().size();
  client.buttons = 0x1;
  EXPECT_TRUE(PlayUntil(server, client, "probe hit 40 by 0\n", from)) << server.output();
  client.buttons = 0;
  client.Play(300);

  // Use again leaves the gun; the player's own rifle then does the hitting.
  client.buttons = 0x8;
  client.Play(200);
  client.buttons = 0;
  client.Play(500);
  EXPECT_EQ(LatestEFlags(client) & 0x300, 0) << "off the turret";
  from = server.output().size();
  client.AimAt(0, 0);
  client.buttons = 0x1;
  EXPECT_TRUE(PlayUntil(server, client, "probe hit 30 by 0\n", from)) << server.output();
  client.buttons = 0;

  // The use pad beside the gun: its script sends the user to the marker across the room.
  from = server.output().size();
  server.send("set probe_pad 1\n");
  ASSERT_TRUE(PlayUntil(server, client, "probe at pad\n", from)) << server.output();
  client.Play(300);
  client.AimAt(0, 90);
  client.buttons = 0x8;
  bool across = false;
  for (int waited = 0; waited < 3000 && !across; waited += 100) {
    client.Play(100);
    const playerState_s *at = Latest(client);
    // The marker at (600, 320), not a spawn point.
    across = at && std::fabs(at->origin[0] - 600.0f) < 2.0f && std::fabs(at->origin[1] - 320.0f) < 2.0f;
  }
  client.buttons = 0;
  EXPECT_TRUE(across) << "teleported to the marker at (600, 320)\n" << server.output();
  EXPECT_EQ(server.output().find("Server crashed"), std::string::npos);
  EXPECT_EQ(server.output().find("ERROR"), std::string::npos) << server.output();
}

INSTANTIATE_TEST_SUITE_P(ZoneFiles, TurretProcess, ::testing::Values("1", "0"));

}  // namespace
