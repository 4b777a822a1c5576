// The sample vehicles from outside: the real binary with the sample content and one headless
// client on loopback. A script of the home folder spawns the sample helicopter for the client and
// flies it to a goal with a stop there, printing where "goal" found it; then it stands the client
// by the sample car's driver door, the client takes the seat with the use key (its snapshots show
// it riding) and leaves it with the use key again.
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

constexpr const char *kDriverScript =
    "init()\n{\n  level thread drive();\n}\n"
    "drive()\n{\n"
    "  for (;;)\n  {\n    p = getentbynum(0);\n"
    "    if (isdefined(p) && isplayer(p) && p.sessionstate == \"playing\")\n      break;\n    wait 0.05;\n  }\n"
    "  wait 0.5;\n"
    "  h = spawnhelicopter(p, (-300, -300, 200), (0, 0, 0), \"sample_heli_mp\", \"vehicle_sample_heli\");\n"
    "  h setspeed(20, 10);\n  h sethoverparams(0);\n  h setvehgoalpos((100, -300, 250), 1);\n"
    "  h waittill(\"goal\");\n"
    "  print(\"probe goal \" + h.origin + \" \" + h getspeed() + \"\\n\");\n"
    "  car = getent(\"sample_car\", \"targetname\");\n  car thread used();\n"
    "  p setorigin((500, -552, 0));\n  p setplayerangles((0, 0, 0));\n"
    "  print(\"probe at car\\n\");\n}\n"
    "used()\n{\n  for (;;)\n  {\n    self waittill(\"trigger\", who);\n"
    "    print(\"probe car used by \" + who getentitynumber() + \"\\n\");\n  }\n}\n";

using process_play::Latest;
using process_play::PlayUntil;

int LatestPmFlags(const Client &client) {
  const playerState_s *ps = Latest(client);
  return ps ? ps->pm_flags : 0;
}

// Zone files on (the vehicles' models and definitions as assets) or off (as loose files).
class VehicleProcess : public ::testing::TestWithParam<const char *> {
 protected:
  static void SetUpTestSuite() { test_client::InitCrypto(); }
};

TEST_P(VehicleProcess, AScriptFliesTheHelicopterToItsGoalAndAClientEntersAndLeavesTheCar) {
  TempDir dir;
  dir.write("home/userraw/scripts/driver.gsc", kDriverScript);
  const int port = zarvo_test::FreeGamePort();
  zarvo_test::ServerProcess server(process_play::SampleServerArgs(dir, port, GetParam()), dir.path());
  ASSERT_TRUE(server.waitFor("Calculate referenced files", 30000)) << server.output();
  Identity id;
  Client client(port, 1213);
  ASSERT_EQ(test_client::Join(client, id, server), "") << server.output();

  // At 20 mph with 10 mph/s the 400 units take about 4 s; with a stop at the goal and no hover
  // radius the goal motion brakes to a standstill on the goal itself.
  ASSERT_TRUE(PlayUntil(server, client, "probe goal (", 0, 15000)) << server.output();
  const std::string out = server.output();
  float x = 0, y = 0, z = 0, speed = -1;
  ASSERT_EQ(sscanf(out.c_str() + out.find("probe goal (") + 12, "%f, %f, %f) %f", &x, &y, &z, &speed), 4) << out;
  EXPECT_NEAR(x, 100.0f, 2.0f);
  EXPECT_NEAR(y, -300.0f, 2.0f);
  EXPECT_NEAR(z, 250.0f, 2.0f);
  EXPECT_EQ(speed, 0.0f);

  // The use key, held, puts the client in the car's nearest seat: the driver's.
  ASSERT_TRUE(PlayUntil(server, client, "probe at car\n", 0, 4000)) << server.output();
  client.Play(500);
  client.AimAt(0, 0);
  size_t from = server.output().size();
  client.buttons = 0x8;
  EXPECT_TRUE(PlayUntil(server, client, "probe car used by 0\n", from)) << server.output();
  client.buttons = 0;
  client.Play(300);
  EXPECT_NE(LatestPmFlags(client) & 0x100000, 0) << "the snapshots show the client riding";

  // The use key again, from the seat: the press reaches the car, which puts the client out.
  from = server.output().size();
  client.buttons = 0x8;
  EXPECT_TRUE(PlayUntil(server, client, "probe car used by 0\n", from)) << server.output();
  client.buttons = 0;
  client.Play(300);
  EXPECT_EQ(LatestPmFlags(client) & 0x100000, 0) << "out of the car";
  EXPECT_EQ(server.output().find("Server crashed"), std::string::npos);
  EXPECT_EQ(server.output().find("ERROR"), std::string::npos) << server.output();
  EXPECT_EQ(server.output().find("WARNING"), std::string::npos) << server.output();
}

INSTANTIATE_TEST_SUITE_P(ZoneFiles, VehicleProcess, ::testing::Values("1", "0"));

}  // namespace
