// The weapon, model and map queries on two weapons of the registry (a rifle with an alternate
// grenade launcher), the stand-in model of a missing one, a brush entity and the map's north:
// the results of known names, the quiet answers and the errors for unknown ones.
#include <string>

#include "bg/bg_weapondef.h"
#include "bg/bg_weapons.h"
#include "models/xmodel.h"
#include "world_builtin_fixture.h"

namespace {

// Checks script queries about weapons, models and the map by running tiny scripts and comparing
// all they print, error text included. Setup points registry slots 1 and 2 at two weapon
// definitions owned by the fixture, and teardown puts the earlier pointers back. The tests then
// reach those definitions only through script calls, by weapon name. The base fixture is set up
// first and torn down last, so the registry is changed only while its world exists.
class QueriesTest : public WorldBuiltinTest {
 protected:
  void SetUp() override {
    WorldBuiltinTest::SetUp();
    saved_[0] = bg_weaponDefs[1];
    saved_[1] = bg_weaponDefs[2];
    savedLast_ = bg_lastParsedWeaponIndex;
    worldModel_.name = "w_rifle";
    variantModel_.name = "w_rifle_snow";
    rifle_.internalName = "rifle_q_mp";
    // Milliseconds here, seconds in script: 100 is printed as 0.1, and the launcher's 1250 as
    // 1.25.
    rifle_.fireTime = 100;
    rifle_.clipSize = 30;
    rifle_.fireType = 1;
    rifle_.boltAction = 1;
    rifle_.weaponType = WEAPTYPE_BULLET;
    rifle_.weaponClass = 0;
    rifle_.inventoryType = 0;
    rifle_.startAmmo = 60;
    rifle_.maxAmmo = 120;
    // A registry index, not a pointer: it has to match the slot launcher_ is put in below, or
    // weaponaltweaponname would not answer "gl_q_mp".
    rifle_.altWeaponIndex = 2;
    rifle_.worldModel[0] = &worldModel_;
    // Entries 1 to 4 stay null, so asking for model 3 shows the fallback to entry 0, while 5 has a
    // model of its own.
    rifle_.worldModel[5] = &variantModel_;
    launcher_.internalName = "gl_q_mp";
    launcher_.fireTime = 1250;
    launcher_.weaponType = WEAPTYPE_GRENADE;
    launcher_.weaponClass = 5;
    launcher_.inventoryType = 3;
    launcher_.timedDetonation = 1;
    launcher_.clipOnly = 1;
    bg_weaponDefs[1] = &rifle_;
    bg_weaponDefs[2] = &launcher_;
    bg_lastParsedWeaponIndex = 2;
  }
  // The registry holds pointers to members of this fixture, so they must be taken out before the
  // object dies, or the slots would dangle.
  void TearDown() override {
    bg_weaponDefs[1] = saved_[0];
    bg_weaponDefs[2] = saved_[1];
    bg_lastParsedWeaponIndex = savedLast_;
    WorldBuiltinTest::TearDown();
  }

  XModel worldModel_{}, variantModel_{};
  // Zeroed, so whatever SetUp leaves unset counts as empty: the launcher's alternate index 0 reads
  // as "none" and its null world model as an empty name.
  WeaponDef rifle_{}, launcher_{};
  WeaponDef *saved_[2] = {};
  int savedLast_ = 0;
};

// Four queries give an unknown name a plain answer (0, or "none" for the class); the eight in the
// second loop raise an error instead. "GL_Q_MP" shows that case does not matter in the lookup.
TEST_F(QueriesTest, WeaponQueriesReadTheDefinitionsAndAnswerUnknownNamesByTheirKind) {
  struct Case {
    const char *call;
    const char *result;
  } cases[] = {
      {"weaponfiretime(\"rifle_q_mp\")", "0.1"},
      {"weaponfiretime(\"GL_Q_MP\")", "1.25"},
      {"weaponfiretime(\"nothing\")", "0"},
      {"isweaponcliponly(\"gl_q_mp\")", "1"},
      {"isweaponcliponly(\"rifle_q_mp\")", "0"},
      {"isweaponcliponly(\"nothing\")", "0"},
      {"isweapondetonationtimed(\"gl_q_mp\")", "1"},
      {"isweapondetonationtimed(\"nothing\")", "0"},
      {"weaponclipsize(\"rifle_q_mp\")", "30"},
      {"weaponissemiauto(\"rifle_q_mp\")", "1"},
      {"weaponissemiauto(\"gl_q_mp\")", "0"},
      {"weaponisboltaction(\"rifle_q_mp\")", "1"},
      {"weapontype(\"rifle_q_mp\")", "bullet"},
      {"weapontype(\"gl_q_mp\")", "grenade"},
      {"weaponclass(\"rifle_q_mp\")", "rifle"},
      {"weaponclass(\"gl_q_mp\")", "grenade"},
      {"weaponclass(\"nothing\")", "none"},
      {"weaponinventorytype(\"rifle_q_mp\")", "primary"},
      {"weaponinventorytype(\"gl_q_mp\")", "altmode"},
      {"weaponstartammo(\"rifle_q_mp\")", "60"},
      {"weaponmaxammo(\"rifle_q_mp\")", "120"},
      {"weaponaltweaponname(\"rifle_q_mp\")", "gl_q_mp"},
      {"weaponaltweaponname(\"gl_q_mp\")", "none"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Run("  out(" + std::string(c.call) + ");\n"), std::string(c.result) + "\n") << c.call;
  }
  for (const char *verified : {"weaponclipsize", "weaponissemiauto", "weaponisboltaction", "weapontype",
                               "weaponinventorytype", "weaponstartammo", "weaponmaxammo", "weaponaltweaponname"}) {
    // The failed call still hands undefined to out, so that line is printed ahead of the error.
    EXPECT_EQ(Run("  out(" + std::string(verified) + "(\"nothing\"));\n"),
              "undefined\nerror: Unknown weapon name \"nothing\": script may need to call PreCacheItem(\"nothing\") during "
              "level init.\n")
        << verified;
  }
  // "none" gets an error of its own, unlike a name that is merely unknown. Without out around the
  // call, no "undefined" line comes first.
  EXPECT_EQ(Run("  weapontype(\"none\");\n"), "error: Weapon name \"none\" is not valid.\n");
}

TEST_F(QueriesTest, WeaponModelsFallBackToTheFirstAndUnknownWeaponsAreReportedUnlessNone) {
  struct Case {
    const char *args;
    const char *model;
  } cases[] = {{"\"rifle_q_mp\"", "w_rifle"},      {"\"rifle_q_mp\", 5", "w_rifle_snow"},
               {"\"rifle_q_mp\", 3", "w_rifle"},   {"\"rifle_q_mp\", 300", "w_rifle"},
               {"\"rifle_q_mp\", -1", "w_rifle"},  {"\"gl_q_mp\"", ""}};
  for (const Case &c : cases) {
    EXPECT_EQ(Run("  out(getweaponmodel(" + std::string(c.args) + "));\n"), std::string(c.model) + "\n") << c.args;
  }
  const std::string report = "unknown weapon 'nothing' in getWeaponModel\n";
  for (const char *quiet : {"none", "NONE", ""}) {
    EXPECT_EQ(Run("  out(getweaponmodel(\"" + std::string(quiet) + "\"));\n"), "\n");
    // The report goes to the console text in printed_, not to the script's output, so both are
    // checked.
    EXPECT_EQ(printed_.find("unknown weapon"), std::string::npos) << quiet;
  }
  EXPECT_EQ(Run("  out(getweaponmodel(\"nothing\"));\n  out(getweaponmodel(\"nothing\", 2));\n"), "\n\n");
  const size_t first = printed_.find(report);
  ASSERT_NE(first, std::string::npos);
  // Searching from one past the first match can only find a second report, which proves that the
  // call with a model number reports too.
  EXPECT_NE(printed_.find(report, first + 1), std::string::npos) << "once per call";
}

TEST_F(QueriesTest, ModelAndMapQueries) {
  const gentity_s *brush = SpawnBrushEntity(2);
  SV_SetConfigstring(822, "45.5");
  EXPECT_EQ(Run("  out(getbrushmodelcenter(getentbynum(" + std::to_string(brush->s.number) + ")));\n" +
                "  out(getnorthyaw());\n"),
            "(175, 125, 32)\n45.5\n");
  // A missing model is the stand-in with one unnamed bone.
  EXPECT_EQ(Run("  out(getnumparts(\"no_such_model\"));\n"), "1\n");
  for (const auto &[call, error] :
       {std::pair{"getpartname(\"no_such_model\", 1)", "index out of range (0 - 0)"},
        std::pair{"getpartname(\"no_such_model\", -1)", "index out of range (0 - 0)"},
        std::pair{"getpartname(\"no_such_model\", 0)", "bad model"}}) {
    EXPECT_EQ(Run("  " + std::string(call) + ";\n"), "error: " + std::string(error) + "\n") << call;
  }
}

TEST_F(QueriesTest, AnimationQueriesTakeOnlyAnimationsAndDeltaTimesWithinTheAnimation) {
  for (const char *call : {"getanimlength(3)", "animhasnotetrack(\"a\", \"end\")", "getnotetracktimes(1, \"end\")",
                           "getmovedelta(1)", "getangledelta((1, 2, 3), 0, 1)"}) {
    const std::string out = Run("  " + std::string(call) + ";\n");
    // rfind with position 0 can match only at the very start, so this is a prefix test. The type's
    // name in the middle is left open because the calls pass integers, a string and a vector.
    EXPECT_EQ(out.rfind("error: type ", 0), 0u) << call << ": " << out;
    EXPECT_NE(out.find(" is not an anim"), std::string::npos) << call << ": " << out;
  }
}

}  // namespace
