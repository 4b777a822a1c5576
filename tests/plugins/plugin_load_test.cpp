// Loading and unloading plugins: the refusals in their order and texts, the version check, the
// entry points, secure mode's digest of the loaded bytes, and the operator's plugins and
// pluginInfo listings.
#include <gtest/gtest.h>

#include <string>

#include "plugins/plugins_fixture.h"

namespace {

using plugins_test::Load;
using plugins_test::PluginHostTest;
using plugins_test::Console;

// Runs the host through console commands and compares the exact text. Install puts a built plugin
// in the home's plugins directory, InstallBytes writes arbitrary bytes there, and Load and Console
// return what the host printed. The state behind the text is then read from pluginFunctions: the
// loaded count, the slots and the current plugin id. Cvars that steer a load are set before Load
// and put back straight after it.
TEST_F(PluginHostTest, LoadsListsDescribesAndUnloadsAPlugin) {
  Install("probe");
  Cvar_RegisterString("probe_command", "", 0, "");
  Cvar_Set("probe_command", "one");
  EXPECT_EQ(Load("probe"), "Plugin probe loaded successfully. Server is currently running 1 plugins.\n");
  // The cvar is emptied once the load is over, yet pluginInfo below still lists probecmd_one: the
  // command was registered during the load.
  Cvar_Set("probe_command", "");
  EXPECT_EQ(Console("plugins"),
            "\nLoaded plugins:\n\n"
            "*----------------------------------------------------------------------------------*\n"
            "| ID |         name         | enabled? | memory allocations | total all. mem. in B |\n"
            "| 0  | probe                | yes      | 0                  | 0                    |\n"
            "*----------------------------------------------------------------------------------*\n"
            "\nTotal of 1 loaded plugins.\n\nPlugin handler version: 4.0.\n");
  const std::string info = Console("pluginInfo probe");
  // The minor 12345 is shown divided by ten until it has three digits.
  EXPECT_NE(info.find("^2Plugin version:^7\n2.123\n\n"), std::string::npos) << info;
  EXPECT_NE(info.find("^2Full plugin name:^7\nProbe\n\n"), std::string::npos) << info;
  EXPECT_NE(info.find("^2Commands:^7\n\n -probecmd_one\n^2Total of 1 commands.^7\n\n"), std::string::npos) << info;
  // This lookup is case-sensitive, as is unloadPlugin, while loading "PROBE" beside a loaded
  // "probe" is refused as already loaded.
  EXPECT_EQ(Console("pluginInfo PROBE"), "Plugin \"PROBE\" is not loaded!\n");
  // -1 means that no plugin is current. An id left behind by pluginInfo would charge later host
  // calls to that plugin.
  EXPECT_EQ(pluginFunctions.currentPluginId, -1);

  EXPECT_EQ(Console("unloadPlugin PROBE"), "Cannot unload plugin: plugin PROBE is not loaded!\n");
  EXPECT_EQ(Console("unloadPlugin probe"), "Unloading plugin probe, plugin id: 0.\nprobe unloaded as #0\n");
  EXPECT_EQ(Cmd_GetPower("probecmd_one"), -1) << "the plugin's command goes with it";
  EXPECT_EQ(Console("plugins"), "No plugins are loaded.\n\nPlugin handler version: 4.0.\n");
}

// One good plugin stays in slot 0 throughout, so a load that gets as far as a slot takes slot 1.
// That is why the texts say "unloaded as #1" and why slot 1 is inspected after each case.
TEST_F(PluginHostTest, RefusesEachBadLoadWithItsTextAndLeavesNoTrace) {
  Install("probe");
  Install("probe_noinit");
  Install("probe_noinfo");
  Install("probe_initfail");
  Install("probe_v3");
  Install("probe_v5");
  Install("probe_v4100");
  // A file of 99 bytes gets the same text as a missing one, while the 4096 bytes of junk get as
  // far as the format check.
  InstallBytes("short", std::string(99, 'x'));
  InstallBytes("junk", std::string(4096, 'x'));
  // The ELF variants are copies of a plugin that loads, each with one header byte changed or the
  // tail cut off, so a refusal can only come from that change: byte 4 is the class, byte 16 the
  // file type and byte 18 the machine.
  std::string elf = BuiltBytes("probe");
  std::string amd64 = elf, executable = elf, class64 = elf, cut = elf.substr(0, 2000);
  amd64[18] = 62;
  executable[16] = 2;
  class64[4] = 2;
  InstallBytes("amd64", amd64);
  InstallBytes("executable", executable);
  InstallBytes("class64", class64);
  InstallBytes("cut", cut);
  // The leading "MZ" sends these bytes to the PE check, whose own message precedes the general
  // refusal.
  InstallBytes("windows", "MZ" + std::string(200, '\0'));
  ASSERT_EQ(Load("probe"), "Plugin probe loaded successfully. Server is currently running 1 plugins.\n");

  const std::string notAPlugin = " is not a plugin file or is corrupt or contains disallowed functions.\n";
  // The first two rows mark the length limit: 46 characters are refused for length, while 45 pass
  // that check and fail because no such file exists. The rows with a slash are refused by name,
  // before a path is reported.
  const struct {
    std::string name;
    std::string said;
  } cases[] = {
      {std::string(46, 'a'), "Pluginname is too long."},
      {std::string(45, 'a'), "^1Error: No such file found: plugins/" + std::string(45, 'a') + ".so. Can not load this plugin.\n"},
      {"", "This plugin is already loaded!\n"},
      {"PROBE", "This plugin is already loaded!\n"},
      {"../probe", "^1Error: Plugin name \"../probe\" refused: a plugin name holds only letters, digits, '_' and '-'.\n"},
      {"sub/probe", "^1Error: Plugin name \"sub/probe\" refused: a plugin name holds only letters, digits, '_' and '-'.\n"},
      {"missing", "^1Error: No such file found: plugins/missing.so. Can not load this plugin.\n"},
      {"short", "^1Error: No such file found: plugins/short.so. Can not load this plugin.\n"},
      {"junk", "^1Error: plugins/junk.so" + notAPlugin},
      {"amd64", "^1Error: plugins/amd64.so" + notAPlugin},
      {"executable", "^1Error: plugins/executable.so" + notAPlugin},
      {"class64", "^1Error: plugins/class64.so" + notAPlugin},
      {"cut", "^1Error: plugins/cut.so" + notAPlugin},
      {"probe_noinit", "^1Error: Error loading plugin's OnInit function.\nPlugin load failed.\n"},
      {"probe_noinfo", "^1Error: function OnInfoRequest not found in the plugin file. Unloading...\nprobe unloaded as #1\n"},
      {"probe_initfail", "^1Error: Error in plugin's OnInit function!\nPlugin load failed.\n"},
      {"probe_v3", "^1Error: This plugin might not be compatible with this server version! Requested plugin handler version: "
                   "3.0, server's plugin handler version: 4.0. Unloading the plugin...\nprobe unloaded as #1\n"},
      {"probe_v5", "^1Error: This plugin might not be compatible with this server version! Requested plugin handler version: "
                   "5.0, server's plugin handler version: 4.0. Unloading the plugin...\nprobe unloaded as #1\n"},
      {"probe_v4100", "^1Error: This plugin might not be compatible with this server version! Requested plugin handler "
                      "version: 4.100, server's plugin handler version: 4.0. Unloading the plugin...\n"
                      "probe unloaded as #1\n"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Load(c.name), c.said) << c.name;
    // A refused load must leave the count at 1 and slot 1 empty, or the next row would land in
    // another slot and report another id.
    EXPECT_EQ(pluginFunctions.loadedCount, 1) << c.name;
    EXPECT_FALSE(pluginFunctions.slots[1].loaded) << c.name;
    EXPECT_EQ(pluginFunctions.slots[1].name[0], 0) << c.name;
  }
  const std::string windows = Load("windows");
  EXPECT_NE(windows.find("Not a valid PE file\n"), std::string::npos) << windows;
  EXPECT_NE(windows.find("^1Error: plugins/windows.so" + notAPlugin), std::string::npos) << windows;
}

// Together with the refused 4.100 above, this fixes the bound on the minor number: against the
// host's 4.0 a difference of 99 still loads and 100 does not.
TEST_F(PluginHostTest, AcceptsHandlerMinorsUpTo99EitherWay) {
  Install("probe_v499");
  Install("probe_vneg");
  EXPECT_EQ(Load("probe_v499"), "Plugin probe_v499 loaded successfully. Server is currently running 1 plugins.\n");
  EXPECT_EQ(Load("probe_vneg"), "Plugin probe_vneg loaded successfully. Server is currently running 2 plugins.\n");
}

TEST_F(PluginHostTest, FifteenLoadAtMostAndTheLowestFreeSlotIsTaken) {
  // The same plugin is installed under sixteen file names, because a name that is already loaded
  // is refused.
  for (int i = 0; i < 16; ++i) Install("probe", "p" + std::to_string(i));
  for (int i = 0; i < 15; ++i) ASSERT_NE(Load("p" + std::to_string(i)).find("loaded successfully"), std::string::npos);
  EXPECT_EQ(Load("p15"), "Too many plugins loaded.");
  // p0 to p14 filled slots 0 to 14 in order, so unloading p3 leaves slot 3 as the only free one
  // and p15 must appear there.
  Console("unloadPlugin p3");
  EXPECT_EQ(Load("p15"), "Plugin p15 loaded successfully. Server is currently running 15 plugins.\n");
  EXPECT_STREQ(pluginFunctions.slots[3].name, "p15");
}

TEST_F(PluginHostTest, SecureModeDigestsTheLoadedBytesAndRefusesUnlisted) {
  Install("probe");
  cvar_record_t *saved = com_securemode;
  // The global pointer is aimed at a cvar of the test's own and restored right after Load, ahead
  // of the ASSERT below, which could otherwise leave the test with secure mode still on for the
  // tests that follow.
  com_securemode = Cvar_RegisterBool("plugins_test_securemode", 1, 0, "");
  const std::string said = Load("probe");
  com_securemode = saved;
  char digest[64];
  // Goes in holding the buffer's size; it is passed by address along with the buffer.
  long length = sizeof(digest);
  const std::string path = home_ + "/plugins/probe.so";
  // The digest is computed here from the installed file and must equal the one the host printed
  // for the bytes it loaded.
  ASSERT_TRUE(Sec_HashFile(SEC_HASH_TIGER, path.c_str(), digest, &length, 0));
  EXPECT_EQ(said, "Tiger = " + std::string(digest) +
                      "\n^1Error: plugins/probe.so checksum missmatch! This plugin will not be loaded in securemode.\n");
  EXPECT_EQ(pluginFunctions.loadedCount, 0);
}

TEST_F(PluginHostTest, DeveloperModeKeepsTheTemporaryCopy) {
  Install("probe");
  const int developer = com_developer->current.integer;
  Cvar_SetInt(com_developer, 1);
  const std::string said = Load("probe");
  // Restored before the checks, so a failure does not leave developer mode on.
  Cvar_SetInt(com_developer, developer);
  EXPECT_NE(said.find("Executing plugin's OnInit...\n"), std::string::npos) << said;
  // The copy stays in the home directory, named after the plugin, and must match the built file
  // byte for byte.
  EXPECT_EQ(BuiltBytes("probe"), ReadHome("plugin.probe.tmp"));
}

TEST_F(PluginHostTest, ErrorReportsWarnDisableOrStayUnknown) {
  Install("probe");
  Load("probe");
  plugins_test::Printed printed;
  // The arguments are plugin id, error code and text, so no current plugin is needed. Code 0
  // warns, 1 disables and 7 is reported as unknown without disabling. The last call repeats code 0
  // after the disabling and gets the text for a disabled plugin instead.
  PHandler_Error(0, 0, "careful");
  PHandler_Error(0, 7, "odd");
  PHandler_Error(0, 1, "broken");
  PHandler_Error(0, 0, "again");
  EXPECT_EQ(printed.str(),
            "Plugin #0 ('probe') issued a warning: \"careful\"\n"
            "Plugin #0 ('probe') reported an unknown error! Error string: \"odd\", error code: 7.\n"
            "Plugin #0 ('probe') returned an error and will be disabled! Error string: \"broken\".\n"
            "^3Warning: An error of ID 0 and string \"again\" occured in a disabled plugin with ID 0!\n");
  EXPECT_NE(Console("plugins").find("| 0  | probe                | no       |"), std::string::npos);
  // Disabled plugins stay loaded and still receive events.
  PHandler_Event(PLUGINS_ONFRAME);
  // PluginData reads a variable inside the loaded plugin by its symbol name; here it is a counter
  // array indexed by event.
  EXPECT_EQ(plugins_test::PluginData<int>(0, "probe_event_count")[PLUGINS_ONFRAME], 1);
}

}  // namespace
