// The world-trace builtins in the fixture's room, with a player standing at (-100, 0, 0) and a
// body without a client at (-100, 100, 0). Expected values come from that
// geometry: a trace stops 0.125 short of what it hits (fractions are of the shortened path), and
// a linked entity's absolute box is one unit wider than its bounds.
#include <string>
#include <vector>

#include "world_script_fixture.h"

namespace {

class WorldTraceTest : public WorldScriptTest {
 protected:
  void SetUp() override {
    WorldScriptTest::SetUp();
    LoadWorld(world_test::Room());
    player_ = PlacePlayer(0, -100, 0, 0);
    body_ = G_Spawn();  // 72
    PlaceBody(body_, -100, 100, 0);
  }

  // out() of each expression in one script run, one line each.
  std::vector<std::string> EvalAll(const std::vector<std::string> &exprs) {
    std::string body = "main()\n{\n  p = getentbynum(0);\n  b = getentbynum(72);\n  t = getentbynum(73);\n"
                       "  u = getentbynum(74);\n";
    for (const std::string &e : exprs) body += "  out(" + e + ");\n";
    body += "}\n";
    EXPECT_TRUE(Start(body));
    std::vector<std::string> lines;
    std::string out = Output();
    for (size_t at = 0; at < out.size();) {
      const size_t end = out.find('\n', at);
      lines.push_back(out.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }

  // Runs the table: each case's expression and the text out() must print (a call that raised a
  // script error prints undefined), then the error reported, if any.
  void ExpectTable(const std::vector<std::pair<std::string, std::string>> &cases, const std::string &error = "") {
    std::vector<std::string> exprs;
    for (const auto &c : cases) exprs.push_back(c.first);
    std::vector<std::string> lines = EvalAll(exprs);
    if (!error.empty()) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), "error: " + error);
      lines.pop_back();
    }
    ASSERT_EQ(lines.size(), cases.size()) << testing::PrintToString(lines);
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], cases[i].second) << cases[i].first;
  }

  gentity_s *player_ = nullptr;
  gentity_s *body_ = nullptr;
};

// A trace's array as one text: fraction, position, entity number or "world", normal, surface.
constexpr const char *kShowTrace =
    "show(r)\n{\n  e = \"world\";\n  if (isdefined(r[\"entity\"]))\n    e = r[\"entity\"] getentitynumber();\n"
    "  return r[\"fraction\"] + \" \" + r[\"position\"] + \" \" + e + \" \" + r[\"normal\"] + \" \" + "
    "r[\"surfacetype\"];\n}\n";

TEST_F(WorldTraceTest, BulletTraceFillsItsArrayFromTheHit) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"show(bullettrace((0, 0, 32), (0, 0, 32), 0, undefined))", "1 (0, 0, 32) world (0, 0, 0) none"},
      {"show(bullettrace((0, 0, 32), (200, 0, 32), 0, undefined))", "0.479375 (95.875, 0, 32) world (-1, 0, 0) metal"},
      {"show(bullettrace((0, 0, 32), (0, 0, -32), 0, undefined))", "0.498047 (0, 0, 0.125) world (0, 0, 1) default"},
      {"show(bullettrace((-200, 0, 32), (0, 0, 32), 0, undefined))", "1 (0, 0, 32) world (1, 0, 0) none"},
      {"show(bullettrace((-200, 0, 32), (0, 0, 32), 1, undefined))", "0.424375 (-115.125, 0, 32) 0 (-1, 0, 0) default"},
      {"show(bullettrace((-200, 0, 32), (0, 0, 32), 1, p))", "1 (0, 0, 32) world (1, 0, 0) none"},
      {"show(bullettrace((-200, 0, 32), (0, 0, 32), 1, \"p\"))", "0.424375 (-115.125, 0, 32) 0 (-1, 0, 0) default"},
  };
  std::string body = "main()\n{\n  p = getentbynum(0);\n";
  for (const auto &c : cases) body += "  out(" + c.first + ");\n";
  body += "}\n";
  ASSERT_TRUE(Start(body + kShowTrace));
  std::string expected;
  for (const auto &c : cases) expected += c.second + "\n";
  EXPECT_EQ(Output(), expected);
}

TEST_F(WorldTraceTest, PassTestsAndPhysicsTracesFollowTheirMasks) {
  ExpectTable({
      {"bullettracepassed((0, 0, 32), (0, 100, 32), 0, undefined)", "1"},
      {"bullettracepassed((0, 0, 32), (200, 0, 32), 0, undefined)", "0"},
      {"bullettracepassed((-200, 0, 32), (0, 0, 32), 0, undefined)", "1"},
      {"bullettracepassed((-200, 0, 32), (0, 0, 32), 1, undefined)", "0"},
      {"bullettracepassed((-200, 0, 32), (0, 0, 32), 1, p)", "1"},
      {"sighttracepassed((0, 0, 32), (0, 100, 32), 0, undefined)", "1"},
      {"sighttracepassed((0, 0, 32), (200, 0, 32), 0, undefined)", "0"},
      {"sighttracepassed((-200, 0, 32), (0, 0, 32), 0, undefined)", "1"},
      {"sighttracepassed((-200, 0, 32), (0, 0, 32), 1, undefined)", "0"},
      {"sighttracepassed((-200, 0, 32), (0, 0, 32), 1, p)", "1"},
      {"physicstrace((0, 0, 100), (0, 0, -100))", "(0, 0, 0.125)"},
      {"physicstrace((0, 0, 100), (0, 0, 300))", "(0, 0, 255.875)"},
      {"physicstrace((-200, 0, 32), (0, 0, 32))", "(0, 0, 32)"},
      {"physicstrace((0, 0, 32), (200, 0, 32))", "(95.875, 0, 32)"},
      {"playerphysicstrace((0, 0, 100), (0, 0, 300))", "(0, 0, 185.875)"},
      {"playerphysicstrace((0, 0, 100), (0, 0, -100))", "(0, 0, 0.125)"},
      {"playerphysicstrace((0, 0, 32), (200, 0, 32))", "(80.875, 0, 32)"},
      {"playerphysicstrace((0, 0, 32), (0, 0, 32))", "(0, 0, 32)"},
  });
}

TEST_F(WorldTraceTest, TelefragCountsOnlyLivePlayersInThePlayerBox) {
  ExpectTable({
      {"positionwouldtelefrag((-100, 0, 0))", "1"},
      {"positionwouldtelefrag((-100, 29, 60))", "1"},
      {"positionwouldtelefrag((-100, 32, 0))", "0"},
      {"positionwouldtelefrag((-100, 0, 72))", "0"},
      {"positionwouldtelefrag((-100, 100, 0))", "0"},
      {"positionwouldtelefrag((0, 0, 0))", "0"},
  });
  player_->client->ps.pm_type = 7;
  ExpectTable({{"positionwouldtelefrag((-100, 0, 0))", "0"}});
  player_->client->ps.pm_type = 6;
  ExpectTable({{"positionwouldtelefrag((-100, 0, 0))", "1"}});
}

TEST_F(WorldTraceTest, IsTouchingTestsTheBoxAgainstTheOtherShapeInEitherOrder) {
  SpawnBrushEntity(1);  // 73
  SpawnBrushEntity(2);  // 74
  const std::vector<std::pair<std::string, std::string>> apart = {
      {"p istouching(t)", "0"}, {"t istouching(p)", "0"}, {"p istouching(b)", "0"}};
  ExpectTable(apart);
  // The player steps onto the trigger's corner and next to the body.
  PlaceBody(player_, -45, 40, 0);
  PlaceBody(body_, -45, 65, 0);
  ExpectTable({{"p istouching(t)", "1"},
               {"t istouching(p)", "1"},
               {"p istouching(b)", "1"},
               {"b istouching(u)", "0"},
               {"t istouching(u)", "undefined"}},
              "istouching cannot be called on 2 brush/cylinder entities");
}

}  // namespace
