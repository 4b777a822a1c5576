// The physdrop program on the sample game folder: boxes dropped onto the floor, a crate and a
// stair step, and ten sample barrels made from their model's preset and collision map, all come to
// rest on the surfaces, upright and asleep; a missing map and bad arguments end with exit code 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct DropRun {
  int exitCode = -1;
  std::string out;
};

std::string SampleBase() { return std::filesystem::path(ZARVO_BINARY).parent_path().string() + "/sample-base"; }

DropRun Physdrop(const std::string &args) {
  DropRun r;
  const std::string command = std::string(PHYSDROP_BINARY) + " " + args + " 2>&1";
  FILE *p = popen(command.c_str(), "r");
  if (!p) return r;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof(buffer), p)) r.out.append(buffer, n);
  const int status = pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

struct Obj {
  int n;
  float pos[3];
  float up[3];
  int asleep;
};

std::vector<Obj> Objects(const std::string &out) {
  std::vector<Obj> objs;
  std::istringstream in(out);
  std::string word;
  while (in >> word) {
    if (word != "obj") continue;
    Obj o;
    in >> o.n >> o.pos[0] >> o.pos[1] >> o.pos[2] >> o.up[0] >> o.up[1] >> o.up[2] >> o.asleep;
    objs.push_back(o);
  }
  return objs;
}

struct Drop {
  float at[3];
  float restZ;  // where the object's origin comes to rest
};

std::string AtArgs(const std::vector<Drop> &drops) {
  std::string s;
  for (const Drop &d : drops) {
    s += " --at " + std::to_string(d.at[0]) + " " + std::to_string(d.at[1]) + " " + std::to_string(d.at[2]);
  }
  return s;
}

void ExpectAtRest(const std::vector<Drop> &drops, const DropRun &r) {
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const std::vector<Obj> objs = Objects(r.out);
  ASSERT_EQ(objs.size(), drops.size()) << r.out;
  for (size_t i = 0; i < objs.size(); ++i) {
    const Obj &o = objs[i];
    EXPECT_EQ(o.n, int(i));
    EXPECT_NEAR(o.pos[0], drops[i].at[0], 1.0f) << i;
    EXPECT_NEAR(o.pos[1], drops[i].at[1], 1.0f) << i;
    // Contacts let a resting body sink by at most the contact surface layer (1 unit).
    EXPECT_GE(o.pos[2], drops[i].restZ - 1.5f) << i << ": inside the surface below";
    EXPECT_LE(o.pos[2], drops[i].restZ + 0.5f) << i << ": not resting on the surface below";
    EXPECT_GT(o.up[2], 0.999f) << i << ": upright";
    EXPECT_EQ(o.asleep, 1) << i;
  }
}

TEST(PhysDrop, BoxesComeToRestOnTheFloorACrateAndAStepAndSleep) {
  const std::vector<Drop> drops = {
      {{100, 100, 40}, 8},     // the floor
      {{0, 256, 120}, 72},     // the crate north of the centre, 64 high
      {{180, 720, 60}, 24},    // the first stair step, 16 high
      {{-672, -672, 200}, 136} // the two-crate stack in the corner
  };
  ExpectAtRest(drops, Physdrop("--base " + SampleBase() + " --map mp_sample --box 8 8 8" + AtArgs(drops)));
}

TEST(PhysDrop, TenSampleBarrelsFromTheirModelComeToRest) {
  // The barrel stands on its origin: it rests with the origin on the surface.
  std::vector<Drop> drops;
  for (int i = 0; i < 6; ++i) drops.push_back({{-200.0f + 60.0f * float(i), -100, 30.0f + 10.0f * float(i)}, 0});
  drops.push_back({{0, 256, 100}, 64});     // on a crate
  drops.push_back({{256, 0, 90}, 64});      // on another
  drops.push_back({{440, 728, 150}, 96});   // on the stairs' landing
  drops.push_back({{180, 728, 50}, 16});    // on the first step
  ExpectAtRest(drops, Physdrop("--base " + SampleBase() + " --map mp_sample --model prop_sample_barrel --seconds 12" +
                               AtArgs(drops)));
}

TEST(PhysDrop, AMissingMapAndBadArgumentsEndWithExitCodeOne) {
  const std::string base = "--base " + SampleBase();
  const std::pair<std::string, const char *> cases[] = {
      {base + " --map mp_nowhere --box 8 8 8 --at 0 0 0", "no such map mp_nowhere"},
      {base + " --map mp_sample --box 8 8 --at 0 0 0", "--box needs three numbers"},
      {base + " --map mp_sample --box 8 8 8", "required"},
      {base + " --map ../mp_sample --box 8 8 8 --at 0 0 0", "bad map or model name"},
      {base + " --map mp_sample --box 8 8 nan --at 0 0 0", "--box needs three numbers"},
      {base + " --map mp_sample --box 8 8 8 --at 0 0 0 --seconds -1", "--seconds"},
  };
  for (const auto &[args, message] : cases) {
    const DropRun r = Physdrop(args);
    EXPECT_EQ(r.exitCode, 1) << args;
    EXPECT_THAT(r.out, ::testing::HasSubstr(message)) << args;
    EXPECT_EQ(Objects(r.out).size(), 0u) << args;
  }
}

}  // namespace
