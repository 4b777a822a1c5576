// The precache builtins in the fixture's room: named ranges filled once each with their limits,
// the builtins that only work while the level initializes, and the lookups of what was precached.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bg/bg.h"
#include "server/sv_client.h"
#include "world_script_fixture.h"

namespace {

constexpr int CS_LOCATION_SELECTORS = 827;
constexpr int CS_SCRIPT_MENUS = 1970;
constexpr int CS_STATUS_ICONS = 2259;
constexpr int CS_HEAD_ICONS = 2267;
constexpr int CS_LAST_HEAD_ICON = 2281;
constexpr int CS_EFFECTS = 1598;
constexpr int CS_SHELLSHOCKS = 1954;

std::string Configstring(int index) {
  char text[1024];
  SV_GetConfigstring(index, text, sizeof(text));
  return text;
}

class PrecacheTest : public WorldScriptTest {
 protected:
  // The ranges the builtins write. Each test's string table is new, so they start as no string at
  // all and let go of what they hold at the end.
  static std::vector<int> Written() {
    std::vector<int> indexes;
    for (int i = CS_LOCATION_SELECTORS; i < CS_LOCATION_SELECTORS + 3; ++i) indexes.push_back(i);
    for (int i = CS_SCRIPT_MENUS; i < CS_SCRIPT_MENUS + 32; ++i) indexes.push_back(i);
    for (int i = CS_STATUS_ICONS; i <= CS_LAST_HEAD_ICON; ++i) indexes.push_back(i);
    for (int i = CS_EFFECTS; i < CS_EFFECTS + 100; ++i) indexes.push_back(i);
    for (int i = CS_SHELLSHOCKS; i < CS_SHELLSHOCKS + 16; ++i) indexes.push_back(i);
    return indexes;
  }
  void SetUp() override {
    WorldScriptTest::SetUp();
    LoadWorld(world_test::Room());
    for (int index : Written()) sv.configstrings[index] = 0;
    level.startingUp = 1;
  }
  void TearDown() override {
    for (int index : Written()) {
      if (sv.configstrings[index]) SL_RemoveRefToString(sv.configstrings[index]);
      sv.configstrings[index] = 0;
    }
    level.startingUp = 0;
    WorldScriptTest::TearDown();
  }

  std::string Run(const std::string &body) {
    EXPECT_TRUE(Start("main()\n{\n" + body + "}\n"));
    return Output();
  }
};

TEST_F(PrecacheTest, NamedRangesTakeANameOnceAndRefuseOneTooMany) {
  EXPECT_EQ(Run("  precachemenu(\"team_select\");\n  precachemenu(\"TEAM_SELECT\");\n  precachemenu(\"class\");\n"), "");
  EXPECT_EQ(Configstring(CS_SCRIPT_MENUS), "team_select");
  EXPECT_EQ(Configstring(CS_SCRIPT_MENUS + 1), "class") << "a name in another case uses no slot";
  struct Case {
    const char *builtin;
    int count;  // the slots left of the range: one more fails
    const char *error;
  } cases[] = {
      {"precachemenu", 30, "error: Too many menus precached. Max allowed menus is 32\n"},  // two taken above
      {"precachestatusicon", 8, "error: Too many player status icons precached. Max allowed is 8\n"},
      {"precacheheadicon", 15, "error: Too many player head icons precached. Max allowed is 15\n"},
      {"precachelocationselector", 3, "error: Too many location selectors precached. Max allowed is 3\n"},
  };
  for (const Case &c : cases) {
    const std::string fill = "  for (i = 0; i < " + std::to_string(c.count) + "; i++)\n    " + c.builtin +
                             "(\"name\" + i);\n";
    EXPECT_EQ(Run(fill), "") << c.builtin;
    EXPECT_EQ(Run("  " + std::string(c.builtin) + "(\"one more\");\n"), c.error) << c.builtin;
  }
  EXPECT_EQ(Configstring(CS_HEAD_ICONS + 14), "name14");
  EXPECT_EQ(Configstring(CS_STATUS_ICONS + 7), "name7");
  // The second precached selector is number 2 of the lookup; the empty name is none.
  EXPECT_EQ(GScr_GetLocSelIndex("name1"), 2);
  EXPECT_EQ(GScr_GetLocSelIndex(""), 0);
  EXPECT_EQ(GScr_GetScriptMenuIndex("NAME29"), 31);
}

TEST_F(PrecacheTest, SomePrecachesOnlyWorkWhileTheLevelInitializes) {
  EXPECT_EQ(Run("  precachemodel(\"\");\n"), "error: Model name string is empty\n");
  EXPECT_EQ(Run("  precacheshader(\"\");\n"), "error: Shader name string is empty\n");
  EXPECT_EQ(Run("  out(loadfx(\"fx/impacts/flesh\"));\n"),
            "undefined\nerror: effect name should start after the 'fx' folder.\n");
  EXPECT_EQ(Run("  x = loadfx(\"impacts/flesh\");\n"), "");
  EXPECT_EQ(Run("  precacheitem(\"none\");\n"), "error: unknown item 'none'\n");
  level.startingUp = 0;
  const std::vector<std::pair<std::string, std::string>> late = {
      {"  precachemodel(\"body\");\n",
       "error: precacheModel must be called before any wait statements in the gametype or level script\n"},
      {"  precacheitem(\"defaultweapon_mp\");\n",
       "error: precacheItem must be called before any wait statements in the gametype or level script\n"},
      {"  precacheshader(\"white\");\n",
       "error: precacheShader must be called before any wait statements in the gametype or level script\n"},
      // An effect loaded while the level started is found again; a new one is not made.
      {"  out(loadfx(\"impacts/flesh\") > 0);\n", "1\n"},
      {"  precacheturret(\"mg_mp\");\n",
       "error: precacheTurret must be called before any wait statements in the level script\n"},
      {"  precacheshellshock(\"default\");\n",
       "error: precacheShellShock must be called before any wait statements in the gametype or level script\n"},
      {"  loadfx(\"impacts/new\");\n", "error: effect \"impacts/new\" not precached\n"},
      {"  precachemenu(\"late_menu\");\n", ""},
  };
  for (const auto &c : late) EXPECT_EQ(Run(c.first), c.second) << c.first;
  EXPECT_EQ(Configstring(CS_SCRIPT_MENUS), "late_menu") << "named ranges work at any time";
}

// A shell shock takes a slot of its range and fills its parameter record from its file (the
// sample's default shock under another name).
TEST_F(PrecacheTest, AShellShockTakesASlotAndItsFilesSettings) {
  std::ifstream in(std::string(ZARVO_SOURCE_DIR) + "/tools/samplecontent/content/kx_sample/shock/default.shock");
  std::stringstream text;
  text << in.rdbuf();
  ASSERT_NE(text.str().find("bg_shock_viewKickFadeTime \"3\""), std::string::npos);
  compiler_test::WriteFile(root_ + "/main/shock/blast.shock", text.str());
  *BG_GetShellshockParms(1) = shellshock_parms_t{};
  EXPECT_EQ(Run("  precacheshellshock(\"blast\");\n  precacheshellshock(\"BLAST\");\n"), "");
  EXPECT_EQ(Configstring(CS_SHELLSHOCKS + 1), "blast");
  EXPECT_EQ(Configstring(CS_SHELLSHOCKS + 2), "") << "a name in another case is the same shock";
  const shellshock_parms_t *parms = BG_GetShellshockParms(1);
  EXPECT_EQ(parms->view.fadeTime, 3000);
  EXPECT_EQ(parms->screenBlend.blurBlendTime, 400);
  EXPECT_STREQ(parms->sound.loop, "shellshock_loop");
}

}  // namespace
