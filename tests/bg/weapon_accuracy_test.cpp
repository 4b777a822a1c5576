// AI accuracy graph files read for weapons loaded from weapon files: the knots kept in the
// definition, the refusals with their texts, and the weapon kinds that read no graphs.
#include <gtest/gtest.h>

#include <string>

#include "gameworld/gameworld.h"
#include "tests/bg/weapon_fixture.h"

namespace {

using weapon_test::WeaponTest;

// Builds count lines of "i/count 0.5". The first number rises to exactly 1 on the last line, as
// the reader demands, so Knots(16) can be refused only for its count.
std::string Knots(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += std::to_string(static_cast<float>(i) / static_cast<float>(count)) + " 0.5\n";
  return text;
}

class AccuracyGraphTest : public WeaponTest {
 protected:
  // Loads a bullet weapon whose AI-against-AI graph is the given file.
  const WeaponDef *LoadWithGraph(const std::string &contents, const char *type = "bullet") {
    Write("accuracy/aivsai/g.accu", contents);
    WriteWeapon("w", {{"weaponType", type}, {"aiVsAiAccuracyGraph", "g.accu"}});
    // Empties the capture, so the caller's next Take() holds just what this load printed.
    print_capture::Take();
    return BG_LoadWeaponDefInternal("mp", "w");
  }
};

// Index 0 holds the AI-against-AI graph and index 1 the AI-against-player graph. Within a knot,
// [0] is the position along the graph and [1] the accuracy there. The two files also show that
// spaces and line breaks separate numbers alike and that a closing brace after the last knot does
// no harm.
TEST_F(AccuracyGraphTest, KnotsAreKeptForBothKinds) {
  Write("accuracy/aivsplayer/p.accu", "WEAPONACCUFILE 2 0 1 1 0");
  WriteWeapon("w", {{"aiVsAiAccuracyGraph", "g.accu"}, {"aiVsPlayerAccuracyGraph", "p.accu"}});
  Write("accuracy/aivsai/g.accu", "WEAPONACCUFILE\n3\n0 0\n0.5 0.5\n1 1\n}");
  const WeaponDef *weapDef = BG_LoadWeaponDefInternal("mp", "w");
  ASSERT_NE(weapDef, nullptr);
  ASSERT_EQ(weapDef->accuracyGraphKnotCount[0], 3);
  EXPECT_EQ(weapDef->baseAccuracyGraphKnotCount[0], 3);
  // The pointers are compared, not the values: both fields share one array of knots.
  EXPECT_EQ(weapDef->accuracyGraphKnots[0], weapDef->baseAccuracyGraphKnots[0]);
  EXPECT_EQ(weapDef->accuracyGraphKnots[0][1][0], 0.5f);
  EXPECT_EQ(weapDef->accuracyGraphKnots[0][2][1], 1.0f);
  ASSERT_EQ(weapDef->accuracyGraphKnotCount[1], 2);
  EXPECT_EQ(weapDef->accuracyGraphKnots[1][1][0], 1.0f);
  EXPECT_EQ(weapDef->accuracyGraphKnots[1][0][1], 1.0f);
}

TEST_F(AccuracyGraphTest, GrenadesReadNoGraphs) {
  // The named graph doesn't exist, which would fail the load of a bullet weapon, so a successful
  // load shows that it was never looked for.
  WriteWeapon("w", {{"weaponType", "grenade"}, {"aiVsAiAccuracyGraph", "missing.accu"}});
  const WeaponDef *weapDef = BG_LoadWeaponDefInternal("mp", "w");
  ASSERT_NE(weapDef, nullptr);
  EXPECT_EQ(weapDef->accuracyGraphKnots[0], nullptr);
  // The type argument carries a second key, projectileSpeed with value 1, behind its backslashes.
  // Fifteen knots is the largest count accepted.
  EXPECT_EQ(LoadWithGraph("WEAPONACCUFILE 15 " + Knots(15), "projectile\\projectileSpeed\\1")->accuracyGraphKnotCount[0],
            15);
}

struct GraphCase {
  std::string contents;
  const char *message;  // after the warning or error prefix
};

TEST_F(AccuracyGraphTest, BadGraphsMakeTheWeaponFailToLoad) {
  // The second and third texts run out before the promised pairs are complete. In the fourth the
  // last position is 0.99 instead of 1, and a count of 0 gets the same range message. The length
  // limit counts what follows the 14-character heading: 8192 characters are refused, while 8191,
  // made below from the 6 of " 1 1 1" and 8185 spaces, are read.
  const GraphCase cases[] = {
      {"WEAPONACCUFILE 16 " + Knots(16), "^3Warning: WARNING: \"accuracy/aivsai/g.accu\" has too many graph knots\n"},
      {"WEAPONACCUFILE 3 0 0 1 1", "^1Error: ERROR: \"accuracy/aivsai/g.accu\" Error in parsing an ai weapon accuracy file\n"},
      {"WEAPONACCUFILE 2 0 0 1", "^1Error: ERROR: \"accuracy/aivsai/g.accu\" Error in parsing an ai weapon accuracy file\n"},
      {"WEAPONACCUFILE 2 0 0 0.99 1", "^1Error: ERROR: \"accuracy/aivsai/g.accu\" Range must be 0.0 to 1.0\n"},
      {"WEAPONACCUFILE 0", "^1Error: ERROR: \"accuracy/aivsai/g.accu\" Range must be 0.0 to 1.0\n"},
      {"WEAPONACCUFIL", "^3Warning: WARNING: \"accuracy/aivsai/g.accu\" does not appear to be an ai weapon accuracy file\n"},
      {"WEAPONACCUFILE" + std::string(8192, ' '),
       "^3Warning: WARNING: \"accuracy/aivsai/g.accu\" Is too long of an ai weapon accuracy file to parse\n"},
  };
  for (const GraphCase &c : cases) {
    EXPECT_EQ(LoadWithGraph(c.contents), nullptr) << c.contents.substr(0, 40);
    // The whole output is compared, so a second message would fail the case as well.
    EXPECT_EQ(print_capture::Take(), c.message) << c.contents.substr(0, 40);
  }
  // The longest text is read.
  EXPECT_NE(LoadWithGraph("WEAPONACCUFILE 1 1 1" + std::string(8191 - 6, ' ')), nullptr);
  std::filesystem::remove(std::filesystem::path(root_) / "main/accuracy/aivsai/g.accu");
  WriteWeapon("w", {{"aiVsAiAccuracyGraph", "g.accu"}});
  EXPECT_EQ(BG_LoadWeaponDefInternal("mp", "w"), nullptr);
  // The capture was last emptied before the longest text was loaded, so this exact match also
  // requires that load to have printed nothing.
  EXPECT_EQ(print_capture::Take(), "^3Warning: WARNING: Could not load ai weapon accuracy file 'accuracy/aivsai/g.accu'\n");
}

}  // namespace
