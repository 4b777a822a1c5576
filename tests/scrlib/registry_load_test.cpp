// The native registry, the pre-compile pass, script file loading with its load records and the
// game's script load with its report, and function replacement and chat callbacks.
#include <cstring>
#include <string>
#include <vector>

#include "core/cvar.h"
#include "game/game.h"
#include "scrlib_fixture.h"

namespace {

// The two natives do nothing; the tests compare their addresses to see which registration a lookup
// returned, so they must stay two distinct functions.
void NativeA() {}
void NativeB() {}

// Names are stored with their case and looked up without it. "zz_foo" and "zz_Foo" can therefore
// both be registered, and a lookup of "ZZ_FOO" finds the one added last: NativeB first, then
// NativeA once "zz_Foo" is removed. Both entries are removed again, so the registry shared with
// the other tests keeps neither.
TEST(ScrRegistry, AddRemoveAndCaseRules) {
  print_capture::Start();
  EXPECT_EQ(Scr_AddFunction("zz_foo", NativeA, 0), 1);
  EXPECT_EQ(Scr_AddFunction("zz_foo", NativeB, 0), 0);
  EXPECT_NE(print_capture::Take().find("Scr_AddFunction: zz_foo already defined\n"), std::string::npos);
  // A null function is refused without a message, unlike the duplicate above. The Take() before it
  // emptied the capture, so the next check sees this call's output alone.
  EXPECT_EQ(Scr_AddFunction("zz_foo", nullptr, 0), 0);
  EXPECT_EQ(print_capture::Take(), "");
  EXPECT_EQ(Scr_AddFunction("zz_Foo", NativeB, 1), 1);
  // The name is passed by address because a hit rewrites it to the registered spelling: "ZZ_FOO"
  // comes back as "zz_Foo".
  const char *name = "ZZ_FOO";
  int developer = -1;
  EXPECT_EQ(Scr_GetFunction(&name, &developer), NativeB);
  EXPECT_STREQ(name, "zz_Foo");
  EXPECT_EQ(developer, 1);
  // Removal compares case exactly, so the spelling that the lookup just accepted removes nothing
  // here.
  EXPECT_EQ(Scr_RemoveFunction("ZZ_FOO"), 0);
  EXPECT_EQ(Scr_RemoveFunction("zz_Foo"), 1);
  name = "ZZ_FOO";
  EXPECT_EQ(Scr_GetFunction(&name, &developer), NativeA);
  EXPECT_EQ(Scr_RemoveFunction("zz_foo"), 1);
  // A miss must leave both outputs alone; 7 is a marker that no registration above used as its
  // developer flag.
  const char *missing = "zz_missing";
  developer = 7;
  EXPECT_EQ(Scr_GetFunction(&missing, &developer), nullptr);
  EXPECT_STREQ(missing, "zz_missing");
  EXPECT_EQ(developer, 7);
}

// Registering the stock tables a second time must add nothing, as a repeated entry would print
// "already defined". The rest checks that lookups by any case reach functions, methods and
// developer-only entries.
TEST(ScrRegistry, StockTablesOnceWithTheirShadowingRules) {
  print_capture::Start();
  Scr_InitFunctions();
  Scr_InitFunctions();
  EXPECT_EQ(print_capture::Take().find("already defined"), std::string::npos);
  EXPECT_EQ(Scr_IsSyscallDefined("GETGUID"), 1);  // a method only
  EXPECT_EQ(Scr_IsSyscallDefined("getDvar"), 1);  // a function only
  EXPECT_EQ(Scr_IsSyscallDefined("no_such_native"), 0);
  // Both spellings must resolve to one function, and the lower-case one is rewritten to
  // "StrReplace". The developer value is only a required output for this pair and is not checked
  // until the next lookup.
  const char *lower = "strreplace";
  const char *upper = "StrReplace";
  int developer;
  EXPECT_EQ(Scr_GetFunction(&lower, &developer), Scr_GetFunction(&upper, &developer));
  EXPECT_STREQ(lower, "StrReplace");
  const char *dev = "println";
  EXPECT_NE(Scr_GetFunction(&dev, &developer), nullptr);
  EXPECT_EQ(developer, 1);
  const char *bot = "botmoveto";
  EXPECT_NE(Scr_GetMethod(&bot, &developer), nullptr);
}

// One input and its expected outcome: the rewritten text in the first test that uses it, the whole
// error text in the second.
struct PreCompileCase {
  const char *text;
  const char *expected;
};

TEST(ScrPreCompile, DirectivesBecomeComments) {
  Scr_InitFunctions();
  const PreCompileCase cases[] = {
      {"#if isSyscallDefined getguid\na();\n#else\nb();\n#endif\n", "//# isSyscallDefined getguid\na();\n/*#el\nb();\n#eif*/\n"},
      {"#if !isSyscallDefined getguid\na();\n#else\nb();\n#endif\n", "/*# !isSyscallDefined getguid\na();\n#el*/\nb();\n//#eif\n"},
      {"#if ISSYSCALLDEFINED GETGUID\na();\n#endif\n", "//# ISSYSCALLDEFINED GETGUID\na();\n//#eif\n"},
      {"#if isSyscallDefined nothing_here\na();\n#endif\n", "/*# isSyscallDefined nothing_here\na();\n#eif*/\n"},
      {"//#if isSyscallDefined x\n", "//#if isSyscallDefined x\n"},
      // The first #if has no #else of its own: the later one belongs to the second block.
      {"#if isSyscallDefined getguid\n#endif\n#if isSyscallDefined none\n#else\n#endif\n",
       "//# isSyscallDefined getguid\n//#eif\n/*# isSyscallDefined none\n#el*/\n//#eif\n"},
  };
  for (const PreCompileCase &c : cases) {
    // The pass writes into the buffer it is given, so it needs a mutable copy; the case's literal
    // must not be modified.
    std::string text = c.text;
    Scr_ScriptPreCompile(text.data(), "t.gsc");
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

TEST(ScrPreCompile, UnknownTestAndMissingEndifAreScriptErrors) {
  Scr_InitFunctions();
  // While this is on, a compile error is thrown as ScrCompileErrorJump and its text can be read
  // afterwards. It is switched off at the end so that later tests do not inherit it.
  Scr_SetCompileErrorCatchable(true);
  const PreCompileCase cases[] = {
      {"#if !isDefined x\n#endif\n", "****** Script Pre-Compile Error ******\nUnknown macro function: isDefined \nt.gsc"},
      {"#if isSyscallDefined getguid\n", "****** Script Pre-Compile Error ******\nExpected #endif, none found\nt.gsc"},
  };
  for (const PreCompileCase &c : cases) {
    std::string text = c.text;
    EXPECT_THROW(Scr_ScriptPreCompile(text.data(), "t.gsc"), ScrCompileErrorJump);
    EXPECT_STREQ(Scr_GetCompileErrorText(), c.expected);
  }
  Scr_SetCompileErrorCatchable(false);
}

class ScrLoadTest : public ScrLibTest {};

TEST_F(ScrLoadTest, GsxWinsFilesCompileOnceAndPathsAreDisplayed) {
  // Both files define the same script name with different output, so the printed word tells which
  // extension was compiled.
  compiler_test::WriteFile(root_ + "/main/a.gsx", "main()\n{\n  out(\"gsx\");\n}\n");
  compiler_test::WriteFile(root_ + "/main/a.gsc", "main()\n{\n  out(\"gsc\");\n}\n");
  EXPECT_EQ(RunScript("main()\n{\n  a::main();\n}\n"), "gsx\n");
  Scr_BeginLoadScripts();
  // Loading a name twice within one load returns the same nonzero value; names that climb out with
  // ".." or start at the root give 0.
  const unsigned int first = Scr_LoadScript("test");
  EXPECT_NE(first, 0u);
  EXPECT_EQ(Scr_LoadScript("test"), first);
  EXPECT_EQ(Scr_LoadScript("../main/test"), 0u);
  EXPECT_EQ(Scr_LoadScript("/etc/passwd"), 0u);
  Scr_EndLoadScripts();
  char path[192];
  Scr_LogGscPath(path, sizeof(path), "maps/mp/gametypes/dm");
  EXPECT_STREQ(path, "maps\\mp\\gametypes\\dm");
  // A set fs_game is put in front of the displayed path. It is emptied straight after the call, so
  // the length check below works on the plain path.
  Cvar_Set("fs_game", "mods/x");
  Scr_LogGscPath(path, sizeof(path), "maps/mp/gametypes/dm");
  Cvar_Set("fs_game", "");
  EXPECT_STREQ(path, "mods\\x\\maps\\mp\\gametypes\\dm");
  // The size counts the terminator: 5 bytes hold the four letters of "maps" and the closing zero.
  Scr_LogGscPath(path, 5, "maps/mp");
  EXPECT_STREQ(path, "maps");
}

TEST_F(ScrLoadTest, GameScriptLoadBindsCallbacksAndPrintsTheReport) {
  // The gametype's entry is spelled "MAIN" on purpose: it must still be found, and the report
  // lists it as "main()".
  const compiler_test::Files files = {
      {"codescripts/delete", "main()\n{\n}\n"},
      {"codescripts/struct", "initstructs()\n{\n}\ncreatestruct()\n{\n}\n"},
      {"common_scripts/utility", "f()\n{\n}\n"},
      {"maps/mp/gametypes/_callbacksetup",
       "CodeCallback_StartGameType()\n{\n}\nCodeCallback_PlayerConnect()\n{\n}\nCodeCallback_PlayerDisconnect()\n{\n}\n"
       "CodeCallback_PlayerDamage()\n{\n}\nCodeCallback_PlayerKilled()\n{\n}\nCodeCallback_PlayerLastStand()\n{\n}\n"},
      {"maps/mp/gametypes/dm", "MAIN()\n{\n  common_scripts\\utility::f();\n}\n"},
  };
  Write(files);
  // No script exists for this gametype, so the load falls back to dm and writes that name back to
  // the cvar. The map has no script either, which leaves levelscript at 0 without an error.
  Cvar_Set("g_gametype", "nosuch");
  Cvar_Set("mapname", "mp_none");
  Scr_FreeScripts();
  GScr_LoadScripts();
  const std::string out = print_capture::Take();
  EXPECT_NE(out.find("The gametype nosuch is not available! Will load gametype dm\n"), std::string::npos) << out;
  EXPECT_STREQ(Cvar_VariableString("g_gametype"), "dm");
  EXPECT_NE(g_scr_data.gametypescript, 0);
  EXPECT_NE(g_scr_data.playerlaststand, 0);
  EXPECT_EQ(g_scr_data.levelscript, 0);
  EXPECT_EQ(script_CallBacks_new, 0);
  // Compared as one string, so the grouping, order and counts are all fixed: 2 + 1 + 2 scripts
  // make 5. The two entries are the main() functions; initstructs() does not count as one.
  const std::string report =
      "^5========== GSC LOAD REPORT ==========\n"
      "^5[gsc]^7 --- ENGINE  (codescripts)  (2) ---\n"
      "  ^5load^7  codescripts\\delete\n"
      "  ^5load^7  codescripts\\struct\n"
      "^5[gsc]^7 --- COMMON  (shared util)  (1) ---\n"
      "  ^5load^7  common_scripts\\utility\n"
      "^5[gsc]^7 --- GAME    (mod / gametype / bots)  (2) ---\n"
      "  ^5load^7  maps\\mp\\gametypes\\dm\n"
      "  ^5load^7  maps\\mp\\gametypes\\_callbacksetup\n"
      "^2[gsc]^7 --- ENTRY POINTS  main() / init()  (2) ---\n"
      "  ^2codescripts\\delete::main()^7\n"
      "  ^2maps\\mp\\gametypes\\dm::main()^7\n"
      "^5========== END GSC REPORT  (5 scripts, 2 entries) ==========\n\n";
  EXPECT_NE(out.find(report), std::string::npos) << out;
  GScr_FreeScripts();
  Scr_FreeScripts();
}

// The script file exists but lacks main(), so the failure comes from the label lookup and not from
// a missing file.
TEST_F(ScrLoadTest, AMissingRequiredLabelIsADropError) {
  Write({{"codescripts/delete", "other()\n{\n}\n"}});
  Scr_FreeScripts();
  try {
    GScr_LoadScripts();
    ADD_FAILURE() << "no error";
  } catch (const std::exception &) {
  }
  // The handler above drops the exception unread, so the message is checked in the captured print.
  EXPECT_NE(print_capture::Take().find("Could not find label 'main' in script 'codescripts/delete'"), std::string::npos);
  failed_ = true;
}

TEST_F(ScrLoadTest, ReplacedFunctionsRunTheReplacementForEveryKindOfCall) {
  // Each function returns its own letter with its argument, so the output shows which body ran and
  // that the argument reached it. The cases cover a direct call, a pointer, a method call and a
  // call made inside a thread; "thread f(5)" prints nothing, as its result is dropped.
  const std::string text =
      "f(x)\n{\n  return \"f\" + x;\n}\n"
      "g(x)\n{\n  return \"g\" + x;\n}\n"
      "h(x)\n{\n  return \"h\" + x;\n}\n"
      "t(x)\n{\n  out(\"thread \" + f(x));\n}\n"
      "main()\n{\n"
      "  ReplaceFunc(::f, ::f);\n"
      "  out(f(1));\n"
      "  ReplaceFunc(::f, ::g);\n"
      "  ReplaceFunc(::f, ::h);\n"
      "  ReplaceFunc(::h, ::g);\n"
      "  out(f(2));\n"
      "  p = ::f;\n"
      "  out([[p]](3));\n"
      "  s = spawnstruct();\n"
      "  out(s f(4));\n"
      "  thread f(5);\n"
      "  thread t(6);\n"
      "}\n";
  // f by f is ignored; the latest replacement of f (h) wins; h's own replacement does not chain.
  EXPECT_EQ(RunScript(text), "f1\nh2\nh3\nh4\nthread h6\n");
  ScrExt_ReplaceFunc_Reset();
  EXPECT_EQ(ReplaceFunc_HasAny, 0);
  EXPECT_EQ(Eval("ReplaceFunc(1, 2)"), "error: type int is not an function");
}

TEST_F(ScrLoadTest, TheReplacementTableHoldsTwoHundredFiftySixFunctions) {
  std::string text;
  for (int i = 0; i < 258; ++i) text += "f" + std::to_string(i) + "()\n{\n}\n";
  text += "main()\n{\n";
  // The loop asks for 257 replacements, f1 to f257, one more than the table holds; f0 is only
  // their target and takes no entry of its own.
  for (int i = 1; i < 258; ++i) text += "  ReplaceFunc(::f" + std::to_string(i) + ", ::f0);\n";
  text += "}\n";
  RunScript(text);
  EXPECT_NE(print_capture::Take().find("ReplaceFunc: map full (256)\n"), std::string::npos);
}

TEST_F(ScrLoadTest, ChatCallbacksRunOnTheSpeakerInOrder) {
  // The same function is registered twice and must run twice, so registrations are not merged.
  const std::string text =
      "said(text, team)\n{\n  out(text, team);\n}\n"
      "main()\n{\n  OnPlayerSay(::said);\n  OnPlayerSay(::said);\n}\n";
  EXPECT_EQ(RunScript(text), "");
  // The speaker is handed to the callback as an entity object, so class 0 needs its map before the
  // dispatch. The entity, the entity list and the map are released in that order below.
  Scr_SetClassMap(0);
  gentity_s speaker{};
  speaker.s.number = 3;
  // The dispatch comes after main() has returned, so the callbacks must outlive the run that
  // registered them. The script receives the 5 as team 1.
  ScrExt_DispatchPlayerSay(&speaker, 5, "hello");
  EXPECT_EQ(scrlib_test::Out(), "hello 1\nhello 1\n");
  ScrExt_Say_Reset();
  scrlib_test::Out().clear();
  ScrExt_DispatchPlayerSay(&speaker, 0, "again");
  EXPECT_EQ(scrlib_test::Out(), "");
  Scr_FreeEntityNum(3, 0);
  Scr_FreeEntityList();
  Scr_RemoveClassMap(0);
  EXPECT_EQ(Eval("OnPlayerSay()"), "error: OnPlayerSay: needs one function parameter");
}

}  // namespace
