// Script functions and methods of plugins: registered through their plugin's stubs, called with
// the plugin's id current, listed by pluginInfo, and pinning the plugin in the process.
#include <gtest/gtest.h>

#include <string>

#include "plugins/plugins_fixture.h"
#include "scrlib/scrlib.h"

namespace {

using plugins_test::Load;
using plugins_test::PluginData;
using plugins_test::PluginHostTest;
using plugins_test::Printed;
using plugins_test::Console;

// Checks the route from a script name to plugin code. The host registers one of its stubs under
// the name, and calling the stub makes the plugin's id current, runs the plugin's function and
// restores the previous id. The later part registers names directly with an explicit plugin id
// until the shared pool of 64 stubs is used up, so the counts depend on the order of the steps.
// These empty functions serve only as addresses to register.
void Builtin() {}
void PluginFunction() {}
void PluginMethod(scr_entref_t) {}

TEST_F(PluginHostTest, ScriptFunctionsRunAsTheirPluginAndPinIt) {
  Install("probe", "scripted");
  Cvar_RegisterInt("probe_script", 0, 0, 1, 0, "");
  // Set only around the load, during which the plugin adds its function and method.
  Cvar_Set("probe_script", "1");
  const std::string said = Load("scripted");
  Cvar_Set("probe_script", "0");
  EXPECT_NE(said.find("Adding a plugin script method for plugin 0, command name: probeMethod.\n"), std::string::npos);
  EXPECT_NE(said.find("Adding a plugin script function for plugin 0, command name: probeFunction.\n"), std::string::npos);

  const char *name = "probeFunction";
  int developer = 0;
  scr_native_function_t function = Scr_GetFunction(&name, &developer);
  ASSERT_NE(function, nullptr);
  function();
  // The plugin recorded id 0 while it ran, and the caller is back to none once the stub returns.
  EXPECT_EQ(*PluginData<int>(0, "probe_script_id"), 0);
  EXPECT_EQ(PHandler_CallerID(), -1);
  const char *methodName = "probeMethod";
  scr_native_method_t method = Scr_GetMethod(&methodName, &developer);
  ASSERT_NE(method, nullptr);
  method(scr_entref_t{17, 0});
  // The entity reference passes through the stub unchanged: 17 goes in and the plugin's own
  // variable holds 17.
  EXPECT_EQ(*PluginData<int>(0, "probe_method_entnum"), 17);

  const std::string info = Console("pluginInfo scripted");
  EXPECT_NE(info.find("^2Script Functions:^7\n\n -probeFunction\n^2Total of 1 functions.^7\n\n"), std::string::npos)
      << info;
  EXPECT_NE(info.find("^2Script Methods:^7\n\n -probeMethod\n^2Total of 1 methods.^7\n\n"), std::string::npos) << info;
  EXPECT_NE(Console("unloadPlugin scripted").find("PHandler_Unload: Cannot unload a script-library plugin!\n"),
            std::string::npos);

  // An existing name is refused without replace and uses no stub; with replace the plugin's wins.
  Scr_AddFunction("plugins_test_builtin", Builtin, 0);
  Printed printed;
  PHandler_ScrAddFunction("plugins_test_builtin", PluginFunction, 0, 0);
  EXPECT_NE(printed.str().find("Failed to add this script function: plugins_test_builtin for plugin\n"),
            std::string::npos);
  EXPECT_EQ(pluginFunctions.slots[0].scriptFunctionCount, 1);
  PHandler_ScrAddFunction("plugins_test_builtin", PluginFunction, 1, 0);
  const char *builtinName = "plugins_test_builtin";
  // Compared with Builtin and not with PluginFunction, because the lookup returns the stub in
  // between.
  EXPECT_NE(Scr_GetFunction(&builtinName, &developer), Builtin);
  EXPECT_EQ(pluginFunctions.slots[0].scriptFunctionCount, 2);
  // 64 stubs in all: 2 functions and 1 method used, 61 left.
  for (int i = 0; i < 61; ++i) PHandler_ScrAddMethod(("plugins_test_m" + std::to_string(i)).c_str(), PluginMethod, 0, 0);
  // Discards the text of the 61 registrations, so the next str() holds only the refusal.
  printed.str();
  PHandler_ScrAddFunction("plugins_test_f", PluginFunction, 0, 0);
  EXPECT_NE(printed.str().find("Exceeded maximum number of scrip-functions (64) for plugin\n"), std::string::npos);
  EXPECT_EQ(pluginFunctions.slots[0].scriptFunctionCount, 2);
  // One method from the load and 61 from the loop make 62; with the 2 functions that is all 64
  // stubs.
  EXPECT_EQ(pluginFunctions.slots[0].scriptMethodCount, 62);
}

}  // namespace
