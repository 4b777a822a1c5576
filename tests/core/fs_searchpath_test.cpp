// The search path: the order of directories and archives for one root and for separate roots,
// localized folders and archives, fs_game rules, restart, the path/which commands, and the fatal
// start without archives.
#include <string>
#include <vector>

#include "core/arshared.h"
#include "core/cmd.h"
#include "tests/core/fs_fixture.h"

namespace {

using fs_test::FsTest;
using fs_test::MakeZip;
using fs_test::WriteFile;
using Strings = std::vector<std::string>;

using FsSearchPathTest = FsTest;
using FsSearchPathDeathTest = FsTest;

// Gives nearly every directory an archive, so the expected list shows both rules at once: a
// directory's archives come before its loose files, and among archives the later name comes first
// (mod_b before mod_a). Nodes nearer the front win when a file exists twice.
TEST_F(FsSearchPathTest, ModAndUserMapOrderWithOneRoot) {
  MinimalMain();
  MakeZip(base_ + "/main_shared/kx_shared.kxd", {{"s.txt", "s"}});
  MakeZip(base_ + "/players/kx_players.kxd", {{"p.txt", "p"}});
  MakeZip(base_ + "/userraw/kx_userraw.kxd", {{"u.txt", "u"}});
  MakeZip(base_ + "/usermaps/mp_m/mp_m.kxd", {{"m.txt", "m"}});
  MakeZip(base_ + "/mods/x/mod_b.kxd", {{"b.txt", "b"}});
  MakeZip(base_ + "/mods/x/mod_a.kxd", {{"a.txt", "a"}});
  WriteFile(base_ + "/main/english/eng.txt", "e");
  Cvar_Set("fs_game", "mods/x");
  // fs_game and mapname must be set before Start, because the search path is built there. The map
  // name is what brings in usermaps/mp_m.
  Cvar_Set2("mapname", "mp_m", qfalse);
  Start();
  EXPECT_EQ(Order(), (Strings{"mods/x/mod_b.kxd", "mods/x/mod_a.kxd", "mods/x/", "usermaps/mp_m/mp_m.kxd",
                              "usermaps/mp_m/", "userraw/kx_userraw.kxd", "userraw/", "main/kx_00.kxd", "main/",
                              "main_shared/kx_shared.kxd", "main_shared/", "players/kx_players.kxd", "players/",
                              "main/english/"}));
  EXPECT_STREQ(fs_gamedir, "mods/x");

  // `path` shows the same order; each directory is root, '/', game directory.
  print_capture::Take();
  // The capture was emptied just above, so the output holds this command alone and the check for
  // position 0 is meaningful.
  Cmd_ExecuteString("path");
  std::string out = Printed();
  std::string expected = base_ + "/main/kx_00.kxd (1 files)\n" + base_ + "/main\n";
  EXPECT_EQ(out.find("Current search path:\n" + base_ + "/mods/x/mod_b.kxd"), 0u) << out;
  EXPECT_NE(out.find(expected), std::string::npos) << out;
  // npos is the largest size_t, so a left-hand line that is absent fails the comparison as well.
  EXPECT_LT(out.find(base_ + "/mods/x/mod_b.kxd (1 files)\n"), out.find(base_ + "/mods/x\n"));
  EXPECT_LT(out.find(base_ + "/players\n"), out.find(base_ + "/main/english\n"));
}

// The userraw folders of both roots come first, home before base. Below them the home folders form
// one block ahead of the base ones, so even home's main_shared outranks base's main. The home
// archive appears in the list without the "home:" mark.
TEST_F(FsSearchPathTest, SeparateHomeIsSearchedBeforeBaseAndNoModMeansUserrawIsTheGameDir) {
  UseSeparateHome();
  MinimalMain();
  MakeZip(home_ + "/main/kx_home.kxd", {{"h.txt", "h"}});
  Start();
  EXPECT_EQ(Order(), (Strings{"home:userraw/", "userraw/", "main/kx_home.kxd", "home:main/", "home:main_shared/",
                              "main/kx_00.kxd", "main/", "main_shared/", "players/"}));
  EXPECT_STREQ(fs_gamedir, "userraw");
}

TEST_F(FsSearchPathTest, LocalizedFoldersOnlyForEverySecondLanguageAndAfterAllOthers) {
  MinimalMain();
  WriteFile(base_ + "/main/english/a.txt", "english");
  WriteFile(base_ + "/main/french/a.txt", "french");   // index 1: never probed
  WriteFile(base_ + "/main/german/a.txt", "german");   // index 2
  std::filesystem::create_directories(base_ + "/main/spanish");  // no content: not added
  Start();
  // Localized folders close the list, so its last two entries are enough to show which were added:
  // neither french nor the empty spanish folder is among them.
  Strings order = Order();
  EXPECT_EQ(Strings(order.end() - 2, order.end()), (Strings{"main/english/", "main/german/"}));
  EXPECT_TRUE(FS_LanguageHasAssets(0));
  EXPECT_TRUE(FS_LanguageHasAssets(2));
  EXPECT_FALSE(FS_LanguageHasAssets(1));
  EXPECT_FALSE(FS_LanguageHasAssets(4));
  // Opening searches localized folders of every language; only the query follows loc_language.
  EXPECT_EQ(Read("a.txt"), "english");
  // Both localized folders are in the list, but FS_UseSearchPath accepts just the one that fits
  // the current language, so the count is 1 and not 2.
  int found = 0;
  for (searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) found += FS_UseSearchPath(sp) && sp->localized;
  EXPECT_EQ(found, 1);
}

// The archives differ only in the language part of their names: two are valid, one has nothing
// between the underscores, and one names an unknown language. The last two each get a warning of
// their own, and the unknown language is answered with the list of supported ones.
TEST_F(FsSearchPathTest, LocalizedArchivesSortEnglishFirstAndSetTheLanguage) {
  MakeZip(base_ + "/main/kx_00.kxd", {{"x.txt", "x"}});
  MakeZip(base_ + "/main/localized_french_kxd0.kxd", {{"l.txt", "french"}});
  MakeZip(base_ + "/main/localized_english_kxd0.kxd", {{"l.txt", "english"}});
  MakeZip(base_ + "/main/localized__kxd1.kxd", {{"n.txt", "n"}});
  MakeZip(base_ + "/main/localized_klingon_kxd0.kxd", {{"k.txt", "k"}});
  Start();
  std::string out = Printed();
  Strings order = Order();
  // English sorts first and therefore stands last in the search order, where later names come
  // earlier. So l.txt is read from the french archive, and loc_language ends at 1, the index of
  // french.
  EXPECT_EQ(Strings(order.end() - 2, order.end()),
            (Strings{"main/localized_french_kxd0.kxd", "main/localized_english_kxd0.kxd"}));
  EXPECT_EQ(Cvar_VariableIntegerValue("loc_language"), 1);
  EXPECT_NE(out.find("WARNING: Localized assets kxd file " + base_ +
                     "/main/localized__kxd1.kxd has invalid name (no language specified). Proper naming convention "
                     "is: localized_[language]_kxd#.kxd\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("/main/localized_klingon_kxd0.kxd has invalid name (bad language name specified)."),
            std::string::npos);
  EXPECT_NE(out.find("Supported languages are:\n    english\n    french\n"), std::string::npos);
  EXPECT_NE(out.find("    czech\n"), std::string::npos);
  EXPECT_EQ(Read("l.txt"), "french");
}

// An fs_game value is either empty or "mods" plus one separator and a name. Case and the kind of
// slash do not matter; "..", "::" and a missing name are refused. Startup then stores the value in
// lower case with forward slashes.
TEST_F(FsSearchPathTest, FsGameRules) {
  struct Case {
    const char *value;
    bool valid;
  } cases[] = {{"", true},       {"mods/x", true}, {"MODS\\x", true}, {"mods\\ab", true}, {"mod/x", false},
               {"mods", false},  {"mods/", false}, {"mods/../x", false}, {"mods/a::b", false}, {"x", false}};
  for (const Case &c : cases) EXPECT_EQ(FS_GameCheckDir(c.value), c.valid) << c.value;

  MinimalMain();
  Cvar_Set("fs_game", "MODS\\X");
  Start();
  EXPECT_STREQ(Cvar_VariableString("fs_game"), "mods/x");
  EXPECT_STREQ(fs_gamedir, "mods/x");
  // The second startup needs a file system that is down. It also gives the last check its meaning:
  // after the refused value, FS_Initialized must still be false.
  FS_Shutdown();

  Cvar_Set("fs_game", "mods/../x");
  // Calls FS_Startup directly, so that the error it raises reaches DropMessage as text.
  EXPECT_EQ(DropMessage([] { FS_Startup("main"); }), "ERROR: Invalid server value 'mods/../x' for 'fs_game'\n\n");
  EXPECT_FALSE(FS_Initialized());
}

// Unlike fs_game, the roots must not be lowered: where the disk tells case apart, a lowered root
// would name another folder. Reading default_mp.cfg at the end shows that the cleaned root still
// works.
TEST_F(FsSearchPathTest, RootsKeepTheirCaseAndOnlyLoseBackslashesAndATrailingSlash) {
  MinimalMain();
  Cvar_Set("fs_basepath", (base_ + "/").c_str());
  Cvar_Set("fs_homepath", (base_ + "/").c_str());
  Start();
  EXPECT_EQ(std::string(Cvar_VariableString("fs_basepath")), base_);
  EXPECT_EQ(std::string(Cvar_VariableString("fs_homepath")), base_);
  EXPECT_EQ(Read("default_mp.cfg"), "// defaults\n");
}

TEST_F(FsSearchPathTest, ADirectoryIsAddedOnce) {
  MinimalMain();
  Start();
  size_t before = Order().size();
  // "MAIN" differs from the directory already present only in case, so it must count as the same
  // one and the list must not grow.
  FS_AddGameDirectory(base_.c_str(), "MAIN");
  EXPECT_EQ(Order().size(), before);
}

// config_mp.cfg comes from the main archive; mods/y has no files of its own. Its single line sets
// a cvar, which serves as the trace that the config was run.
TEST_F(FsSearchPathTest, ARestartThatChangesFsGameExecsTheModConfig) {
  MinimalMain({{"default_mp.cfg", ""}, {"config_mp.cfg", "set fs_probe_restart yes\n"}});
  Start();
  // Empties the remembered game, and the next line runs off whatever start-up had queued. From
  // here on, only something queued by the restart can set the cvar.
  Ar_strncpyz(lastValidGame, "", sizeof(lastValidGame));
  Cbuf_Execute();
  Cvar_Set("fs_game", "mods/y");
  FS_Restart(1234);
  EXPECT_EQ(fs_checksumFeed, 1234);
  EXPECT_STREQ(lastValidGame, "mods/y");
  // The restart only queues the exec, so the cvar changes when the command buffer runs and not
  // before.
  Cbuf_Execute();
  EXPECT_STREQ(Cvar_VariableString("fs_probe_restart"), "yes");

  // The same fs_game again: nothing is queued.
  Cvar_Set("fs_probe_restart", "no");
  // Had the config been run again, it would have set the cvar back to "yes".
  FS_Restart(99);
  Cbuf_Execute();
  EXPECT_STREQ(Cvar_VariableString("fs_probe_restart"), "no");
}

// A file inside an archive is reported as found "in" the archive, a loose one as found "at" its
// own path. The leading slash of the first case is dropped from the name.
TEST_F(FsSearchPathTest, WhichFindsTheFirstNodeThatHasTheFile) {
  MinimalMain({{"maps/mp/mp_x.d3dbsp", "bsp"}});
  WriteFile(base_ + "/userraw/loose.cfg", "loose");
  Start();
  struct Case {
    const char *line;
    std::string expected;
  } cases[] = {
      {"which /maps/mp/mp_x.d3dbsp",
       "File \"maps/mp/mp_x.d3dbsp\" found in \"" + base_ + "/main/kx_00.kxd\"\n"},
      {"which loose.cfg", "File \"loose.cfg\" found at \"" + base_ + "/userraw/loose.cfg\"\n"},
      {"which nothere.cfg", "File not found: \"nothere.cfg\"\n"},
      {"which", "Usage: which <file>\n"},
  };
  for (const Case &c : cases) {
    // Empties the capture in each round, so Printed returns the output of one command and can be
    // compared as a whole.
    print_capture::Take();
    Cmd_ExecuteString(c.line);
    EXPECT_EQ(Printed(), c.expected) << c.line;
  }
}

// The maps/mp/ prefix goes whatever its case, and "%" becomes "_". The result holds at most 63
// characters: 80 letters are cut to 63. The extension stays on the short name but is gone from the
// one with 60 letters, whose full length is 60 + 7 = 67.
TEST_F(FsSearchPathTest, MapBaseName) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"maps/mp/mp_yards", "mp_yards"},
      {"MAPS/MP/mp_yards", "mp_yards"},
      {"mp_a%b", "mp_a_b"},
      {"maps/mp/mp_yards.d3dbsp", "mp_yards.d3dbsp"},
      {std::string(60, 'a') + ".d3dbsp", std::string(60, 'a')},
      {std::string(80, 'b') + ".d3dbsp", std::string(63, 'b')},
  };
  for (const Case &c : cases) EXPECT_EQ(FS_GetMapBaseName(c.in.c_str()), c.out) << c.in;
}

TEST_F(FsSearchPathDeathTest, NoArchiveInBaseMainIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The loose file makes sure that base main exists and is not empty, so the fatal exit is due to
  // the lack of an archive alone.
  WriteFile(base_ + "/main/loose.cfg", "x");
  // The folder named is the one searched (the death test's own run has a scratch folder of its own),
  // with the base's letter case, so the operator can look there.
  EXPECT_EXIT(Start(), ::testing::ExitedWithCode(1), "No KXD files found in /.+/zarvo-fs-[^/]+/Base/main\n");
}

// Start is left out on purpose: both the read and the write open must end the process with the
// same message.
TEST_F(FsSearchPathDeathTest, FileCallsBeforeStartAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FileHandle h;
  EXPECT_EXIT(FS_FOpenFileRead("x.cfg", &h), ::testing::ExitedWithCode(1),
              "Filesystem call made without initialization");
  EXPECT_EXIT(FS_FOpenFileWrite("x.cfg"), ::testing::ExitedWithCode(1), "Filesystem call made without initialization");
}

}  // namespace
