// The host's own exports that check what a plugin hands them: cvar getters of the wrong type or
// none disable the caller, entity and client numbers are bounded, deprecated exports only say so,
// and errors from outside any plugin are refused.
#include <gtest/gtest.h>

#include <string>

#include "game/g_local.h"
#include "plugins/plugins_fixture.h"

namespace {

using plugins_test::Load;
using plugins_test::PluginHostTest;
using plugins_test::Printed;

// Calls the exports straight from the test body. A PHandlerCurrentId object in scope makes slot 0
// the calling plugin; without one the caller is unknown, which is how the refusals at the end are
// reached. Results are read from return values, from the slot's enabled flag in pluginFunctions
// and from the text a Printed collects. Each str() returns what was printed since the previous
// str(), so a Printed has to exist before the call whose message is checked.
TEST_F(PluginHostTest, CvarGettersOfTheWrongTypeDisableTheCaller) {
  Install("probe");
  Load("probe");
  cvar_record_t *number = Cvar_RegisterInt("plugins_test_int", 7, 0, 100, 0, "");
  cvar_record_t *ratio = Cvar_RegisterFloat("plugins_test_float", 0.5f, 0, 1, 0, "");
  cvar_record_t *words = Cvar_RegisterString("plugins_test_string", "hello world", 0, "");
  PHandlerCurrentId current(0);
  EXPECT_EQ(Plugin_Cvar_GetInteger(number), 7);
  EXPECT_FLOAT_EQ(Plugin_Cvar_GetValue(ratio), 0.5f);
  char small[6];
  // Six bytes hold "hello" and its terminator, so the eleven-character value is cut to fit.
  EXPECT_STREQ(Plugin_Cvar_GetString(words, small, sizeof(small)), "hello");
  EXPECT_EQ(pluginFunctions.slots[0].enabled, 1);
  Printed printed;
  EXPECT_EQ(Plugin_Cvar_GetInteger(ratio), 0);
  EXPECT_EQ(printed.str(), "Plugin #0 ('probe') returned an error and will be disabled! Error string: \"Plugin tried to "
                           "get Cvar of different type\n\".\n");
  EXPECT_EQ(pluginFunctions.slots[0].enabled, 0);
  // The flag is set back by hand so that the null cvar below is seen to clear it by itself.
  pluginFunctions.slots[0].enabled = 1;
  EXPECT_EQ(Plugin_Cvar_GetString(nullptr, small, sizeof(small)), nullptr);
  EXPECT_EQ(pluginFunctions.slots[0].enabled, 0);
}

TEST_F(PluginHostTest, NumbersFromPluginsAreBounded) {
  // 1023 is the last number accepted; 1024 and -1 give a null pointer and not an address outside
  // g_entities.
  EXPECT_EQ(Plugin_GetGentityForEntityNum(1023), &g_entities[1023]);
  EXPECT_EQ(Plugin_GetGentityForEntityNum(1024), nullptr);
  EXPECT_EQ(Plugin_GetGentityForEntityNum(-1), nullptr);
  EXPECT_STREQ(Plugin_GetPlayerName(64), "");
  EXPECT_STREQ(Plugin_GetPlayerName(-1), "");
  const clientScoreboard_t none = Plugin_GetClientScoreboard(64);
  EXPECT_EQ(none.score + none.deaths + none.kills + none.assists, 0);
}

TEST_F(PluginHostTest, DeprecatedExportsOnlySaySoAndOutsidersAreRefused) {
  Printed printed;
  EXPECT_EQ(Plugin_GetPlayerUID(3), 0);
  EXPECT_STREQ(Plugin_GetPlayerGUID(3), "");
  Plugin_SetServerToUseUids(1);
  EXPECT_EQ(printed.str(),
            "^1Error: Plugin_GetPlayerUID: This command is in Velto18+ deprecated. 0 returned\n"
            "^1Error: Plugin_GetPlayerGUID: This command is in Velto18+ deprecated. No results\n"
            "^1Error: Plugin_SetServerToUseUids: This command is in Velto18+ deprecated.\n");
  // No plugin is current in this test, so each of these three calls must report and return without
  // touching a slot.
  Plugin_Error(1, "from %s", "nowhere");
  Plugin_Free(nullptr);
  EXPECT_EQ(Plugin_ExportFunction("f", nullptr), 0);
  EXPECT_EQ(printed.str(),
            "^1Error: Plugin Error called from unknown plugin!\n"
            "Plugins: Error! Tried freeing memory for unknown plugin!\n"
            "^1Plugin_ExportFunction: Error! Called from an unknown plugin!\n");
}

}  // namespace
