// The real server on the sample map with bots, the sample game type giving every spawned player
// the sample body by "setmodel" (an operator's loose copy of the game type with that line): each
// spawned player has the body's animated model, whose head tag the script reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/process.h"
#include "tests/samplecontent/sample_fixture.h"

namespace {

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The text with `after` followed by `insert`; the test fails when `after` is missing.
std::string InsertAfter(std::string text, const std::string &after, const std::string &insert) {
  const size_t at = text.find(after);
  EXPECT_NE(at, std::string::npos) << after;
  if (at != std::string::npos) text.insert(at + after.size(), insert);
  return text;
}

TEST(BodyProcess, EveryPlayerSpawnedWithTheSampleBodyHasItsHeadTag) {
  zarvo_test::TempDir dir;
  std::string arena = ReadFile(std::string(ZARVO_SOURCE_DIR) +
                               "/tools/samplecontent/content/kx_sample/maps/mp/gametypes/_arena.gsc");
  ASSERT_FALSE(arena.empty());
  arena = InsertAfter(arena, "\tprecacheitem(level.sidearmWeapon);\n", "\tprecachemodel(\"body_sample\");\n");
  arena = InsertAfter(arena, "\tself giveLoadout();\n", "\tself setmodel(\"body_sample\");\n\tself thread reportHead();\n");
  arena += "\nreportHead()\n{\n\tself endon(\"disconnect\");\n\twait 0.1;\n"
           "\tprint(\"head tag \" + self gettagorigin(\"head\") + \" over \" + self.origin + \"\\n\");\n}\n";
  dir.write("home/userraw/maps/mp/gametypes/_arena.gsc", arena);
  zarvo_test::ServerProcess server({"-nogui", "+set", "net_port", std::to_string(zarvo_test::FreeGamePort()), "+set",
                                    "useFastFiles", "0", "+set", "fs_basepath", sample_test::SampleBase(), "+set",
                                    "fs_homepath", dir.file("home"), "+set", "scr_bots", "4",
                                    "+set", "g_gametype", "dm", "+map", "mp_sample"},
                                   dir.path());
  ASSERT_TRUE(server.waitFor("head tag (", 30000)) << server.output();
  // Every bot spawns with the body.
  auto spawned = [&server] {
    int n = 0;
    for (size_t at = server.output().find("head tag ("); at != std::string::npos;
         at = server.output().find("head tag (", at + 1))
      ++n;
    return n;
  };
  for (int i = 0; i < 40 && spawned() < 4; ++i) server.waitFor("\x01", 500);  // reads on meanwhile
  EXPECT_GE(spawned(), 4) << server.output();
  server.send("quit\n");
  server.closeInput();
  const zarvo_test::ProcessResult r = server.wait(30000);
  ASSERT_FALSE(r.timedOut) << r.out;
  EXPECT_EQ(r.out.find("script runtime error"), std::string::npos) << r.out;
  // The head tag stands above the player's origin, near the top of its 70-unit body.
  const size_t head = r.out.find("head tag (");
  ASSERT_NE(head, std::string::npos);
  float hx, hy, hz, ox, oy, oz;
  ASSERT_EQ(sscanf(r.out.c_str() + head, "head tag (%f, %f, %f) over (%f, %f, %f)", &hx, &hy, &hz, &ox, &oy, &oz), 6)
      << r.out.substr(head, 80);
  EXPECT_GT(hz - oz, 50.0f);
  EXPECT_LT(hz - oz, 75.0f);
  EXPECT_NEAR(hx, ox, 10.0f);
  EXPECT_NEAR(hy, oy, 10.0f);
}

}  // namespace
