// Scripts reading and writing cvars and running console commands: values and flags as the cvar
// system keeps them, the archive-list filter, commands queued or run at once with their output,
// and console commands handled by the script callback.
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/common_private.h"
#include "core/cvar.h"
#include "scrlib_fixture.h"
#include "../server/server_fixture.h"

namespace {

std::vector<std::string> &Ran() {
  static std::vector<std::string> ran;
  return ran;
}

void RecordCommand() {
  std::string line = Cmd_Argv(0);
  for (int i = 1; i < Cmd_Argc(); ++i) line += std::string(" ") + Cmd_Argv(i);
  Ran().push_back(line);
}

void PrintingCommand() { Com_Printf(CON_CHANNEL_SYSTEM, "first piece of output\n"); }

class CvarBuiltinsTest : public ScrLibTest {
 protected:
  static void SetUpTestSuite() {
    ScrLibTest::SetUpTestSuite();
    // The server's own cvars (sv_pure among them), as other fixtures of the program register them.
    server_test::RegisterServerCvars();
  }
  void SetUp() override {
    ScrLibTest::SetUp();
    Cmd_AddCommand("zz_record", RecordCommand);
    Cmd_AddCommand("map_restart", RecordCommand);
    Cmd_AddCommand("zz_print", PrintingCommand);
    Ran().clear();
  }
  void TearDown() override {
    for (const char *name : {"zz_record", "map_restart", "zz_print", "zz_script"}) Cmd_RemoveCommand(name);
    Cvar_Reset("sv_pure");
    script_CallBacks_new = 0;
    ScrLibTest::TearDown();
  }
};

TEST_F(CvarBuiltinsTest, ValuesFlagsAndNames) {
  Cvar_RegisterString("zz_text", "12.5xyz", 0, "test");
  Cvar_SetBool(Cvar_FindVar("sv_pure"), 0);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"getdvar(\"zz_missing\")", ""},
      {"getdvar(\"zz_text\")", "12.5xyz"},
      {"getdvarint(\"zz_text\")", "12"},
      {"getdvarfloat(\"zz_text\")", "12.5"},
      {"getdvarint(\"SV_PURE\")", "1"},
      {"iscvardefined(\"zz_text\") + iscvardefined(\"zz_missing\")", "1"},
      {"getdvar()", "error: Usage: getcvar(<cvarname>)"},
      {"getdvarfloat(1, 2)", "error: Usage: getcvarfloat( <cvarname> )"},
  };
  for (const auto &c : cases) EXPECT_EQ(Eval(c.first), c.second) << c.first;

  EXPECT_EQ(Exec("setdvar(\"zz_bad;name\", 1)"), "error: Cvar zz_bad;name has an invalid cvar name");
  EXPECT_EQ(Cvar_FindVar("zz_bad;name"), nullptr);
  EXPECT_EQ(Exec("setdvar(\"zz_made\", \"on\"); setdvar(\"zz_marked\", 7, 1)"), "");
  ASSERT_NE(Cvar_FindVar("zz_made"), nullptr);
  EXPECT_STREQ(Cvar_VariableString("zz_made"), "on");
  EXPECT_EQ(Cvar_FindVar("zz_made")->flags & 0x400, 0);
  EXPECT_STREQ(Cvar_VariableString("zz_marked"), "7");
  EXPECT_NE(Cvar_FindVar("zz_marked")->flags & 0x400, 0);

  // A localized value is the message a client would show: the reference, then the plain text.
  EXPECT_EQ(Exec("setdvar(\"zz_message\", &\"GAME_HELLO\", \"there\")"), "");
  EXPECT_EQ(std::string(Cvar_VariableString("zz_message")), "GAME_HELLO\x15there");
  EXPECT_EQ(Exec("makedvarserverinfo(\"zz_text\", \"ignored\"); makedvarserverinfo(\"zz_info\", \"shown\")"), "");
  EXPECT_STREQ(Cvar_VariableString("zz_text"), "12.5xyz");
  EXPECT_NE(Cvar_FindVar("zz_text")->flags & 0x100, 0);
  EXPECT_STREQ(Cvar_VariableString("zz_info"), "shown");
  EXPECT_EQ(Cvar_FindVar("zz_info")->flags & 0x4100, 0x4100);
}

TEST_F(CvarBuiltinsTest, ArchiveListsHideTheBaseArchivesUnlessOneEndsTheList) {
  Cvar_Set("sv_kxdNames", "a vbase_1 b");
  Cvar_Set("sv_kxds", "1 2 3");
  EXPECT_EQ(Eval("getdvar(\"sv_kxdNames\")"), "a  b");
  EXPECT_EQ(Eval("getdvar(\"SV_KXDS\")"), "1  3");
  Cvar_Set("sv_kxdNames", "a b DIVEZI_x");
  EXPECT_EQ(Eval("getdvar(\"sv_kxdnames\")"), "a b DIVEZI_x");
  // The first archive is never tested.
  Cvar_Set("sv_kxdNames", "vbase_0 c");
  Cvar_Set("sv_kxds", "5 6");
  EXPECT_EQ(Eval("getdvar(\"sv_kxdNames\")"), "vbase_0 c");
}

TEST_F(CvarBuiltinsTest, CommandsAreQueuedOrRunAtOnceWithTheirOutput) {
  EXPECT_EQ(Exec("exec(\"zz_record one two\")"), "");
  EXPECT_TRUE(Ran().empty());
  Cbuf_Execute();
  EXPECT_EQ(Ran(), std::vector<std::string>{"zz_record one two"});
  // A quoted argument, as a script quotes a player's text, stays one argument of one command.
  Ran().clear();
  EXPECT_EQ(Exec("exec(\"zz_record \\\"a; zz_record b /*/zz_record d\\\" c\")"), "");
  Cbuf_Execute();
  EXPECT_EQ(Ran(), std::vector<std::string>{"zz_record a; zz_record b /*/zz_record d c"});

  EXPECT_EQ(Eval("execex(\"zz_print\")"), "first piece of output\n");
  // A level change waits for the command buffer.
  Ran().clear();
  EXPECT_EQ(Eval("execex(\"map_restart\")"), "");
  EXPECT_TRUE(Ran().empty());
  Cbuf_Execute();
  EXPECT_EQ(Ran(), std::vector<std::string>{"map_restart"});
  RunScript("main()\n{\n  execex();\n}\n");
  EXPECT_NE(print_capture::Take().find("Usage: execex(<string>)\n"), std::string::npos);
}

TEST_F(CvarBuiltinsTest, ScriptCommandsReachTheCallbackWithCleanArguments) {
  EXPECT_EQ(Exec("addscriptcommand(\"\", 1)"), "error: addScriptCommand: empty command");
  scrlib_test::Out().clear();
  Scr_ShutdownSystem();
  Scr_FreeScripts();
  Scr_InitSystem();
  ASSERT_EQ(Compile("main()\n{\n  addscriptcommand(\"zz_script\", 1);\n}\n"
                    "cb(name, args)\n{\n  out(name + \"|\" + args + \"|\" + (self == level));\n}\n" +
                    std::string(scrlib_test::kHelpers)),
            "");
  const int mainHandle = Scr_GetFunctionHandle("test", "main");
  const int callback = Scr_GetFunctionHandle("test", "cb");
  Scr_EndLoadScripts();
  Scr_FreeThread(Scr_ExecThread(mainHandle, 0));
  script_CallBacks_new = callback;
  Cvar_SetBool(com_sv_running, qtrue);
  Cmd_ResetInvokerInfo();  // the console: no player, so the level is self
  // The tokenizer splits at control bytes; bytes above 127 are dropped from the arguments.
  Cmd_ExecuteString("zz_script a\x01^\xff" "b   c");
  Cvar_SetBool(com_sv_running, qfalse);
  // No map running: nothing is called.
  Cmd_ExecuteString("zz_script ignored");
  EXPECT_EQ(scrlib_test::Out(), "zz_script|a ^b c|1\n");
}

}  // namespace
