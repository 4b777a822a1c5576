// The command buffer's cutting into commands (quotes, comments, semicolons, wait, the line limit),
// the tokenizer's words and limits, renamed commands, the table's rules, the built-in commands'
// texts and the invoker record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "isolated.h"
#include "print_capture.h"

namespace {

std::vector<std::string> g_runs;  // one entry per run of the test command: its words joined by '|'

// Joining the words with '|' keeps word boundaries visible: `t "a;b" c` is recorded as `t|a;b|c`,
// so a quoted word that was split by mistake would show up as an extra bar.
void RecordCommand() {
  std::string words;
  for (int i = 0; i < Cmd_Argc(); ++i) {
    if (i) words += '|';
    words += Cmd_Argv(i);
  }
  g_runs.push_back(words);
}

// Leaves a command handler by exception, so the code that opened a tokenization for the command
// has to close it while the stack unwinds.
void DropCommand() { throw ComErrorJump(ERR_DROP); }

// The buffer and the built-in commands are set up once for the whole suite, and the command table
// then lives on from test to test. Tests therefore count on "t" being registered, and those that
// add commands of their own remove them again, because a second registration of the same name is
// refused.
class CmdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Cbuf_Init();
    Cmd_Init();
    Cmd_AddCommand("t", RecordCommand);
    Cmd_AddCommand("cvarprobe", RecordCommand);
    Cmd_AddCommand("kick", RecordCommand);
    Cmd_AddCommand("zz_drop", DropCommand);
  }
  // Runs and captured prints start afresh for each test, but the command table, the open
  // tokenization levels, the cvars and the invoker record carry over within a process. A test that
  // leaves one of these changed can alter what a later test sees.
  void SetUp() override {
    print_capture::Start();
    g_runs.clear();
  }
  // Ten calls let short waits run out: "wait 3" releases its followers on the fourth call, so
  // anything up to "wait 9" finishes here. After "wait 50" the wait is still pending when this
  // returns, which the wait test uses.
  static void Run(const char *text) {
    Cbuf_AddText(text);
    for (int i = 0; i < 10; ++i) Cbuf_Execute();
  }
};

TEST_F(CmdTest, BufferCutsCommandsAsTyped) {
  struct Case {
    const char *text;
    std::vector<std::string> runs;
  } cases[] = {
      {"t a;t b\n", {"t|a", "t|b"}},
      {"t \"a;b\" c\n", {"t|a;b|c"}},
      {"t a // t b\n", {"t|a"}},
      {"t a // ; t b\nt c\n", {"t|a", "t|c"}},
      {"t a /* t b\n t c */ t d\n", {"t|a", "t|d"}},
      {"t a\r\nt b\n", {"t|a", "t|b"}},
      {"t \"open quote ; still\nt next\n", {"t|open quote ; still", "t|next"}},
      {"t x/*/ t y\n", {"t|x", "t|y"}},
      {"t a\xC3\xA9z\n", {"t|a\xC3\xA9z"}},
      // A quote inside a line comment ends with the line: the next line's ';' still separates.
      {"t a // it\"s\nt b;t c\n", {"t|a", "t|b", "t|c"}},
  };
  for (const Case &c : cases) {
    // SetUp clears the record once per test, not per case, so each case has to empty it before its
    // own run.
    g_runs.clear();
    Run(c.text);
    EXPECT_EQ(g_runs, c.runs) << c.text;
  }
}

TEST_F(CmdTest, CommandOverTheLineLimitIsCutAndItsRestRunsNext) {
  // 8191 characters make one command; the next character leaves with them and the rest is a
  // command of its own.
  std::string text = "t " + std::string(9000, 'x') + "\n";
  // With 9000 x's the first command takes "t " and 8189 of them, 8191 characters in all. One more
  // x is dropped at the cut, and the remaining 810 form the next command.
  Run(text.c_str());
  ASSERT_EQ(g_runs.size(), 1u);
  EXPECT_EQ(g_runs[0], "t|" + std::string(MAX_CMD_LINE - 1 - 2, 'x'));
  std::string rest(9000 - (MAX_CMD_LINE - 2), 'x');
  // The rest is a single unknown word, so the printed report is what proves its exact length; it
  // never reaches RecordCommand.
  EXPECT_EQ(print_capture::Take(), "Bad command or cvar: " + rest + "\n");
}

// A wait of n releases the text behind it on call n + 1, as the call that executes the wait counts
// as the first. A bare "wait" and a negative count both act as 1, 0 holds nothing back, and words
// after the count are ignored.
TEST_F(CmdTest, WaitHoldsTheRestForLaterCalls) {
  struct Case {
    const char *wait;
    int callsUntilRun;
  } cases[] = {{"wait", 2}, {"wait 3", 4}, {"wait -5", 2}, {"wait 0", 1}, {"wait 2 extra", 3}};
  for (const Case &c : cases) {
    g_runs.clear();
    Cbuf_AddText((std::string(c.wait) + ";t after\n").c_str());
    int calls = 0;
    // The cap of ten calls ends the loop even if the command never runs; the count comparison then
    // fails instead of the test hanging.
    while (g_runs.empty() && calls < 10) {
      Cbuf_Execute();
      ++calls;
    }
    EXPECT_EQ(calls, c.callsUntilRun) << c.wait;
  }
  // A wait outlives an empty buffer; starting the buffer anew forgets it and what it held.
  Run("wait 50\n");
  // Ten of the calls that "wait 50" needs have passed, so this text is still held when the buffer
  // is initialised again. The single Cbuf_Execute further down would run nothing if the old wait
  // had survived.
  Cbuf_AddText("t held\n");
  Cbuf_Init();
  g_runs.clear();
  Cbuf_AddText("t fresh\n");
  Cbuf_Execute();
  EXPECT_EQ(g_runs, std::vector<std::string>{"t|fresh"});
}

TEST_F(CmdTest, InsertRunsBeforeWhatWasQueuedAndExecuteNowRunsAtOnce) {
  Cbuf_AddText("t second\n");
  // The inserted text has no newline of its own, yet it must not run together with the queued "t
  // second"; the expected runs show two separate commands.
  Cbuf_InsertText("t first");
  // Immediate execution bypasses the queue: only "t now" is recorded here, and both queued
  // commands still wait for Cbuf_Execute.
  Cbuf_ExecuteText(EXEC_NOW, "t now");
  EXPECT_EQ(g_runs, std::vector<std::string>{"t|now"});
  Cbuf_Execute();
  EXPECT_EQ(g_runs, (std::vector<std::string>{"t|now", "t|first", "t|second"}));

  Cbuf_ExecuteText(EXEC_APPEND, "t appended\n");
  Cbuf_ExecuteText(EXEC_INSERT, "t inserted");
  Cbuf_ExecuteText(EXEC_NOW, nullptr);  // runs the buffer
  // The three earlier runs are still in the record, so only its last two entries are compared; the
  // inserted command comes before the appended one although it was queued later.
  EXPECT_EQ(g_runs.back(), "t|appended");
  EXPECT_EQ(g_runs[g_runs.size() - 2], "t|inserted");
}

TEST_F(CmdTest, LongBufferGrowsAndKeepsEveryCommand) {
  std::string text;
  // The commands add up to 2890 characters: 10 of 4, 90 of 5 and 400 of 6, newlines included.
  for (int i = 0; i < 500; ++i) text += "t " + std::to_string(i) + "\n";
  Run(text.c_str());
  ASSERT_EQ(g_runs.size(), 500u);
  EXPECT_EQ(g_runs.back(), "t|499");
  // Back on the small buffer, it still takes text.
  Run("t again\n");
  EXPECT_EQ(g_runs.back(), "t|again");
}

TEST_F(CmdTest, RenamedCommandsRunTheNewNameWithTypedWords) {
  // The fixture registers cvarprobe and kick, not the names typed here, so a recorded run proves
  // that the rename found the handler. Word 0 stays as typed, including its letter case, which
  // matters to handlers that read Cmd_Argv(0).
  Run("dvarprobe x\nDVARprobe y\nkickid 5\n");
  EXPECT_EQ(g_runs, (std::vector<std::string>{"dvarprobe|x", "DVARprobe|y", "kickid|5"}));
  EXPECT_EQ(print_capture::Take(), "");  // kickid has no warning

  struct Case {
    const char *typed;
    const char *warned;  // the name the warning gives, whatever the letter case typed
    const char *runs;
  } cases[] = {
      {"authChangePassword", "authchangePassword", "changePassword"},
      {"authSetAdmin", "authSetAdmin", "AdminAddAdminWithPassword"},
      {"authUnsetAdmin", "authUnsetAdmin", "AdminRemoveAdmin"},
      {"AUTHLISTADMINS", "authListAdmins", "adminListAdmins"},
      {"cmdpowerlist", "cmdpowerlist", "AdminListCommands"},
      {"setCmdMinPower", "setCmdMinPower", "AdminChangeCommandPower"},
  };
  for (const Case &c : cases) {
    Cmd_ExecuteString((std::string(c.typed) + " zz_unlikely_filter").c_str());
    std::string printed = print_capture::Take();
    std::string warning = std::string("^3Warning: \"") + c.warned +
                          "\" is deprecated and will be removed soon. Use \"" + c.runs + "\" instead\n";
    // Searching backwards from position 0 can match only at the start, so this is a "begins with"
    // test. Whatever the new command prints after the warning is left open.
    EXPECT_EQ(printed.rfind(warning, 0), 0u) << printed;
    // What runs is the new name: an unknown one would be reported by that name, never the typed one.
    EXPECT_EQ(printed.find("Bad command or cvar: " + std::string(c.typed)), std::string::npos) << printed;
  }
}

// Binding commands are passed over silently in any letter case. The longer name con_showchannelz
// is expected to stay silent as well, so only the first line leaves a report.
TEST_F(CmdTest, UnknownCommandsAreReportedExceptBindings) {
  Run("nosuchthing 1\nbind x y\nbindlist\nUNBINDALL\ncon_showchannel *\ncon_showchannelz\n");
  EXPECT_EQ(print_capture::Take(), "Bad command or cvar: nosuchthing\n");
}

TEST_F(CmdTest, EchoVstrAndExecTexts) {
  Run("echo hello   \"big world\"\n");
  EXPECT_EQ(print_capture::Take(), "hello big world\n");

  // The cvar's value goes through command cutting like typed text, so its ';' yields two runs from
  // one vstr.
  Cvar_SetStringByName("zz_vstr_probe", "t from_vstr;t second");
  Run("vstr zz_vstr_probe\n");
  EXPECT_EQ(g_runs, (std::vector<std::string>{"t|from_vstr", "t|second"}));

  for (const char *usage : {"vstr\n", "vstr a b\n"}) {
    Run(usage);
    EXPECT_EQ(print_capture::Take(), "vstr <variablename> : execute a variable command\n") << usage;
  }
  for (const char *usage : {"exec\n", "exec a b\n"}) {
    Run(usage);
    EXPECT_EQ(print_capture::Take(), "exec <filename> : execute a script file\n") << usage;
  }
}

// Quotes and comments also separate words without any blank around them, and control characters
// count as blanks. With quotes ignored, the quote character is an ordinary part of a word, so `a"b
// c"d` gives two words instead of three.
TEST_F(CmdTest, TokenizerWordsAndComments) {
  struct Case {
    const char *text;
    bool ignoreQuotes;
    std::vector<std::string> words;
  } cases[] = {
      {"  a  b\tc ", false, {"a", "b", "c"}},
      {"a\"b c\"d", false, {"a", "b c", "d"}},
      {"a\"b c\"d", true, {"a\"b", "c\"d"}},
      {"a // b", false, {"a"}},
      {"a//b", false, {"a"}},
      {"a/*x*/b", false, {"a", "b"}},
      {"a/*/b", false, {"a", "b"}},  // the opening '*' closes it too
      {"a /*/ b", false, {"a", "b"}},
      {"a /* never closed", false, {"a"}},
      {"\"unterminated word", false, {"unterminated word"}},
      {"\x01x\x1fy z", false, {"x", "y", "z"}},
      {"", false, {}},
  };
  for (const Case &c : cases) {
    if (c.ignoreQuotes) Cmd_TokenizeStringIgnoreQuotes(c.text);
    else Cmd_TokenizeString(c.text);
    std::vector<std::string> words;
    for (int i = 0; i < Cmd_Argc(); ++i) words.emplace_back(Cmd_Argv(i));
    EXPECT_EQ(words, c.words) << c.text;
    // Indexes just past the last word and below zero give an empty string, not a null pointer, so
    // callers can read a missing argument without checking the count.
    EXPECT_STREQ(Cmd_Argv(Cmd_Argc()), "");
    EXPECT_STREQ(Cmd_Argv(-1), "");
    // Each tokenization opens a level that stays current until it is ended; without this call the
    // cases would pile up and the check below for no open level would fail.
    Cmd_EndTokenizedString();
  }
  EXPECT_STREQ(Cmd_Argv(0), "");  // no level open

  Cmd_TokenizeString("cmd one  two \"three four\"");
  char buf[64];
  // Cmd_Args joins the words after the command with single spaces, so the double blank and the
  // quotes of the source are gone. Cmd_Argsv does the same from a given word on.
  Cmd_Args(buf, sizeof(buf));
  EXPECT_STREQ(buf, "one two three four");
  Cmd_Argsv(2, buf, sizeof(buf));
  EXPECT_STREQ(buf, "two three four");
  // The size includes the terminator: 4 bytes hold "thr" of "three four".
  Cmd_ArgvBuffer(3, buf, 4);
  EXPECT_STREQ(buf, "thr");
  Cmd_EndTokenizedString();
}

TEST_F(CmdTest, NestedTokenizationsAndTheirLimit) {
  // Levels are numbered from 0, so the last one that fits carries "31", which puts the limit at
  // 32.
  for (int i = 0; i < MAX_TOKENIZE_STRINGS; ++i) Cmd_TokenizeString(("level " + std::to_string(i)).c_str());
  EXPECT_STREQ(Cmd_Argv(1), "31");
  print_capture::Take();
  // The refused call opens no level and leaves the words of level 31 current. It must not be
  // paired with an end call: the loop below ends exactly 32 levels.
  Cmd_TokenizeString("level 32");
  EXPECT_EQ(print_capture::Take(), "^1Error: Cmd_TokenizeString(): MAX_TOKENIZE_STRINGS exceeded\n");
  EXPECT_STREQ(Cmd_Argv(1), "31");
  for (int i = 0; i < MAX_TOKENIZE_STRINGS; ++i) {
    // Ending a level brings back the words of the one beneath it, so the numbers count down from
    // 31 to 0.
    EXPECT_STREQ(Cmd_Argv(1), std::to_string(MAX_TOKENIZE_STRINGS - 1 - i).c_str());
    Cmd_EndTokenizedString();
  }
  EXPECT_EQ(Cmd_Argc(), 0);
}

// Two separate limits are hit: the number of words, with 2000 one-letter words, and the room for
// their text, with a single word of 20000 characters. Unlike exceeding the nesting limit, both
// leave a level open with the words that fitted, so each still needs its end call.
TEST_F(CmdTest, TokenizerStopsAtItsPools) {
  std::string many;
  for (int i = 0; i < 2000; ++i) many += "w ";
  Cmd_TokenizeString(many.c_str());
  EXPECT_EQ(Cmd_Argc(), MAX_STRING_TOKENS - 1);  // the last entry marks where the words end
  EXPECT_EQ(print_capture::Take(), "^1Error: Cmd_TokenizeString(): MAX_STRING_TOKENS exceeded\n");
  Cmd_EndTokenizedString();

  std::string longWord(20000, 'x');
  Cmd_TokenizeString(("a " + longWord).c_str());
  EXPECT_EQ(Cmd_Argc(), 1);  // the word that filled the pool is not counted
  EXPECT_STREQ(Cmd_Argv(0), "a");
  EXPECT_EQ(print_capture::Take(), "^1Error: Cmd_TokenizeString(): length of tokenize buffer exceeded\n");
  Cmd_EndTokenizedString();
}

TEST_F(CmdTest, ADroppedCommandLeavesNoTokenizationOpen) {
  Cmd_TokenizeString("outer words");
  // The 34 rounds exceed the 32 levels, so even one level leaked per drop would exhaust them and
  // print the nesting error. The empty print at the end and the intact outer words rule that out.
  for (int i = 0; i < MAX_TOKENIZE_STRINGS + 2; ++i) {
    EXPECT_THROW(Cmd_ExecuteString("zz_drop a b c"), ComErrorJump);
  }
  EXPECT_EQ(Cmd_Argc(), 2);
  EXPECT_STREQ(Cmd_Argv(1), "words");
  Cmd_EndTokenizedString();
  EXPECT_EQ(Cmd_Argc(), 0);
  EXPECT_EQ(print_capture::Take(), "");
}

// The server tokenizer keeps its own words and levels: opening and ending one there leaves the
// console words readable, and each side must end its own.
TEST_F(CmdTest, ServerTokenizerIsIndependent) {
  Cmd_TokenizeString("console words");
  SV_Cmd_TokenizeString("server \"quoted words\" x");
  EXPECT_EQ(SV_Cmd_Argc(), 3);
  EXPECT_STREQ(SV_Cmd_Argv(1), "quoted words");
  char buf[64];
  SV_Cmd_Argsv(1, buf, sizeof(buf));
  EXPECT_STREQ(buf, "quoted words x");
  EXPECT_STREQ(Cmd_Argv(1), "words");
  SV_Cmd_EndTokenizedString();
  EXPECT_EQ(SV_Cmd_Argc(), 0);
  EXPECT_EQ(Cmd_Argc(), 2);
  Cmd_EndTokenizedString();
}

TEST_F(CmdTest, TableRulesAndPowers) {
  EXPECT_FALSE(Cmd_AddCommand("t", RecordCommand));
  EXPECT_EQ(print_capture::Take(), "^3Warning: Cmd_AddCommand: t already defined\n");
  // The refused registration must not leave its power of 5 behind; the entry keeps 100, the power
  // a command gets when none is given.
  EXPECT_FALSE(Cmd_AddCommandGeneric("t", nullptr, RecordCommand, 5, qfalse));
  EXPECT_EQ(print_capture::Take(), "");  // the script registration adds no warning
  EXPECT_EQ(Cmd_GetPower("t"), 100);     // the first one is kept
  EXPECT_TRUE(Cmd_AddCommand("T", RecordCommand));  // names are exact when added
  EXPECT_TRUE(Cmd_RemoveCommand("T"));

  EXPECT_TRUE(Cmd_AddPCommand("powered", RecordCommand, 40));
  // Power lookups ignore letter case, whereas adding a name compares it exactly, which is why "T"
  // can stand beside "t".
  EXPECT_EQ(Cmd_GetPower("POWERED"), 40);
  EXPECT_TRUE(Cmd_SetPower("powered", 0));
  EXPECT_EQ(Cmd_GetPower("powered"), 100);  // 0 reads as the default
  EXPECT_EQ(Cmd_GetPower("nosuch"), -1);
  EXPECT_FALSE(Cmd_SetPower("nosuch", 5));
  EXPECT_TRUE(Cmd_RemoveCommand("powered"));
  EXPECT_FALSE(Cmd_RemoveCommand("powered"));

  // ministatus stays open to everybody: raising it is accepted and ignored.
  Cmd_AddPCommand("ministatus", RecordCommand, 1);
  EXPECT_TRUE(Cmd_SetPower("ministatus", 50));
  EXPECT_EQ(Cmd_GetPower("ministatus"), 1);
  EXPECT_TRUE(Cmd_SetPower("ministatus", 0));
  EXPECT_EQ(Cmd_GetPower("ministatus"), 100);
  Cmd_RemoveCommand("ministatus");

  // A table command without a handler falls through to the cvars.
  Cmd_AddCommand("zz_nohandler", nullptr);
  Run("zz_nohandler\n");
  EXPECT_EQ(print_capture::Take(), "Bad command or cvar: zz_nohandler\n");
  Cmd_RemoveCommand("zz_nohandler");
}

TEST_F(CmdTest, PowerSettingsReadAndWrite) {
  Cmd_AddPCommand("zz_pw", RecordCommand, 100);
  EXPECT_TRUE(Cmd_InfoSetPower("\\type\\cmdMinPower\\cmd\\zz_pw\\power\\40"));
  EXPECT_EQ(Cmd_GetPower("zz_pw"), 40);
  EXPECT_FALSE(Cmd_InfoSetPower("\\cmd\\zz_nosuch\\power\\40"));
  EXPECT_EQ(print_capture::Take(), "");  // the unknown name is only a developer message

  // At 65536 bytes the buffer is static to stay off the stack.
  static char config[1 << 16];
  config[0] = '\0';
  Cmd_WritePowerConfig(config, sizeof(config));
  std::string text = config;
  EXPECT_EQ(text.rfind("\n//Minimum power settings\n", 0), 0u);
  // The info string keeps its newest key first; readers look keys up by name.
  EXPECT_NE(text.find("\n\\power\\40\\cmd\\zz_pw\\type\\cmdMinPower\\\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\\power\\1\\cmd\\cmdlist\\type\\cmdMinPower\\\n"), std::string::npos);
  // Written lines read back.
  Cmd_SetPower("zz_pw", 100);
  EXPECT_TRUE(Cmd_InfoSetPower("\\power\\40\\cmd\\zz_pw\\type\\cmdMinPower"));
  EXPECT_EQ(Cmd_GetPower("zz_pw"), 40);
  Cmd_RemoveCommand("zz_pw");
}

TEST_F(CmdTest, SecretValuesAreMaskedInShownCommandText) {
  struct Case {
    const char *text;
    const char *shown;
  } cases[] = {
      {"set rcon_password hunter2", "set rcon_password <set>"},
      {"seta g_password \"two words\"", "seta g_password <set>"},
      {"rcon_password hunter2", "rcon_password <set>"},
      {"echo hi;set sv_privatePassword x", "echo hi;set sv_privatePassword <set>"},
      {"set sv_hostname \"my server\"", "set sv_hostname \"my server\""},
      // Commands that carry passwords, wherever they stand in the line; their names end like a
      // secret cvar's but only their own secret arguments are masked.
      {"AdminChangePassword bob newpass1", "AdminChangePassword bob <set>"},
      {"changepassword old1 new1", "changepassword <set> <set>"},
      {"say hi;ChangePassword old1 new1", "say hi;ChangePassword <set> <set>"},
      {"ChangePassword old1 new1;say hi", "ChangePassword <set> <set>;say hi"},
      {"ChangePassword old1 new1; say hi", "ChangePassword <set> <set>; say hi"},
      {"AdminChangePassword", "AdminChangePassword"},
  };
  // The number is the first argument to hide, and everything from there on is masked: with 2 the
  // user name in argument 1 stays readable, with 1 both arguments of ChangePassword are hidden.
  // The names match in any letter case.
  Cmd_SetSecretArguments("AdminChangePassword", 2);
  Cmd_SetSecretArguments("ChangePassword", 1);
  for (const Case &c : cases) {
    char buffer[256];
    EXPECT_STREQ(Cmd_SecretFreeText(c.text, buffer, sizeof(buffer)), c.shown) << c.text;
  }
  // A smaller buffer holds the start of the masked text.
  for (const int size : {1, 9, 24, 25}) {
    char buffer[32];
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(std::string(Cmd_SecretFreeText("say hi;ChangePassword old1 new1", buffer, size)),
              std::string("say hi;ChangePassword <set> <set>").substr(0, static_cast<size_t>(size - 1)))
        << size;
    // The byte just past the given size must keep its fill value. The largest size, 25, still lies
    // within the 32-byte array, so the check itself reads valid memory.
    EXPECT_EQ(buffer[size], 'x') << size;
  }
}

TEST_F(CmdTest, InvokerRecord) {
  // A null name is accepted and reads back as "NoName".
  Cmd_SetCurrentInvokerInfo(40, 3, 0x1100001deadbeefULL, nullptr);
  char name[64];
  Cmd_GetInvokerName(name, sizeof(name));
  EXPECT_STREQ(name, "NoName");
  EXPECT_EQ(Cmd_GetInvokerPower(), 40);
  EXPECT_EQ(Cmd_GetInvokerClnum(), 3);
  EXPECT_EQ(Cmd_GetInvokerSteamID(), 0x1100001deadbeefULL);
  // A name of 50 characters is kept only up to 32, although the buffer it is read into has room
  // for more.
  Cmd_SetCurrentInvokerInfo(40, 3, 1, std::string(50, 'n').c_str());
  Cmd_GetInvokerName(name, sizeof(name));
  EXPECT_EQ(std::string(name).size(), 32u);
  // The reset state stands for the console itself: full power 100, client number -1 and id 0.
  Cmd_ResetInvokerInfo();
  Cmd_GetInvokerName(name, sizeof(name));
  EXPECT_STREQ(name, "System/Rcon");
  EXPECT_EQ(Cmd_GetInvokerPower(), 100);
  EXPECT_EQ(Cmd_GetInvokerClnum(), -1);
  EXPECT_EQ(Cmd_GetInvokerSteamID(), 0u);
}

// A command is listed when the invoker's power is at least the command's, so 90 still shows
// zz_cl_high. A stored 0 reads as 100, hence zz_cl_zero appears only for full power. Newer
// commands come first, and the filter ignores letter case.
TEST_F(CmdTest, CmdlistHonoursFilterAndInvokerPower) {
  Cmd_AddPCommand("zz_cl_low", RecordCommand, 10);
  Cmd_AddPCommand("zz_cl_high", RecordCommand, 90);
  Cmd_AddPCommand("zz_cl_zero", RecordCommand, 0);
  Cmd_AddCommand("zz_cl_default", RecordCommand);
  Cmd_AddCommand("zz_other", RecordCommand);
  struct Case {
    int power;
    const char *listed;
  } cases[] = {
      {100, "zz_cl_default\nzz_cl_zero\nzz_cl_high\nzz_cl_low\n4 commands\n"},
      {90, "zz_cl_high\nzz_cl_low\n2 commands\n"},
      {50, "zz_cl_low\n1 commands\n"},
      {1, "0 commands\n"},
  };
  for (const Case &c : cases) {
    Cmd_SetCurrentInvokerInfo(c.power, -1, 0, "tester");
    Run("cmdlist ZZ_CL_*\n");
    EXPECT_EQ(print_capture::Take(), c.listed) << c.power;
  }
  // Without the reset, later tests would run with the last case's power of 1.
  Cmd_ResetInvokerInfo();
  for (const char *name : {"zz_cl_low", "zz_cl_high", "zz_cl_zero", "zz_cl_default", "zz_other"}) {
    Cmd_RemoveCommand(name);
  }
}

// Commands at the default power or at 0 are only counted as hidden, and the filter applies to that
// count too. A name longer than the column pushes its number out and is still followed by one
// space.
TEST_F(CmdTest, AdminListCommandsShowsOnlySetPowers) {
  Cmd_AddPCommand("zz_adm_a", RecordCommand, 40);
  Cmd_AddCommand("zz_adm_b", RecordCommand);
  Cmd_AddPCommand("zz_adm_zero", RecordCommand, 0);
  Cmd_AddPCommand("zz_adm_long_name_past_column", RecordCommand, 7);
  Run("AdminListCommands zz_adm*\n");
  EXPECT_EQ(print_capture::Take(),
            "zz_adm_long_name_past_column 7\n"
            "zz_adm_a                40\n"
            "\n2 commands with specified power settings are shown\n"
            "2 commands are hidden because the required power level for those commands is set to 100 or 0\n"
            "Type cmdlist to get a complete list of all commands\n");
  for (const char *name : {"zz_adm_a", "zz_adm_b", "zz_adm_zero", "zz_adm_long_name_past_column"}) {
    Cmd_RemoveCommand(name);
  }
}

std::vector<std::pair<std::string, int>> g_completionCalls;

// Offers every name without looking at what was typed; Field_CompleteCandidate keeps the matching
// ones, so "b" leads to beta alone.
void CompleteFruit(const char *args, int argNum) {
  g_completionCalls.emplace_back(args, argNum);
  for (const char *name : {"alpha", "alpine", "beta"}) Field_CompleteCandidate(name);
}

// A single match is completed with a space after it and prints nothing. Several matches extend the
// field to their common start, as alps and alpha give "alp", and are listed under the typed text.
// Only the command after the last ';' is completed, with leading blanks and a quote kept. Cvars
// are listed with their values, secret ones masked.
TEST_F(CmdTest, FieldCompletion) {
  Cmd_AddCommand("zz_cmpunique", RecordCommand);
  Cmd_AddCommand("zz_cmp_alpha", RecordCommand);
  Cmd_AddCommand("zz_cmp_alps", RecordCommand);
  Cmd_AddCommand("zz_cmp_fruit", RecordCommand);
  Cmd_SetCommandCompletionFunc("zz_cmp_fruit", CompleteFruit);
  Cvar_SetStringByName("zz_cmp_avar", "v1");
  Cvar_SetStringByName("zz_cmp_apassword", "hunter2");
  struct Case {
    const char *typed;
    const char *completed;
    const char *printed;
  } cases[] = {
      {"zz_cmpu", "zz_cmpunique ", ""},
      {"ZZ_CMPU", "zz_cmpunique ", ""},
      {"  \"zz_cmpu", "  \"zz_cmpunique ", ""},
      {"echo x; zz_cmpu", "echo x; zz_cmpunique ", ""},
      {"zz_cmp_al", "zz_cmp_alp", "]zz_cmp_al\n    zz_cmp_alps\n    zz_cmp_alpha\n"},
      {"zz_cmp_a", "zz_cmp_a",
       "]zz_cmp_a\n    zz_cmp_alps\n    zz_cmp_alpha\n    zz_cmp_apassword = \"<set>\"\n    zz_cmp_avar = \"v1\"\n"},
      {"zz_nothing_like_it", "zz_nothing_like_it", ""},
      {"zz_cmpunique x", "zz_cmpunique x", ""},  // no completion function
      {"zz_cmp_fruit b", "zz_cmp_fruit beta ", ""},
      {"zz_cmp_fruit AL", "zz_cmp_fruit alp", "]zz_cmp_fruit AL\n    alpha\n    alpine\n"},
      {"zz_cmp_fruit x", "zz_cmp_fruit x", ""},
  };
  for (const Case &c : cases) {
    char field[64];
    // Completion rewrites the field in place, so each case works on a writable copy of its
    // literal.
    Ar_strncpyz(field, c.typed, sizeof(field));
    Field_CompleteCommand(field, sizeof(field));
    EXPECT_STREQ(field, c.completed) << c.typed;
    std::string printed = print_capture::Take();
    EXPECT_EQ(printed, c.printed) << c.typed;
  }
  // The completion function sees the text from the command word and the word's number.
  g_completionCalls.clear();
  // The trailing blank starts a new, empty word, so the function is told word 2, the command word
  // being 1. Its text starts at zz_cmp_fruit, without the "echo a;" before it.
  char field[64] = "echo a;zz_cmp_fruit ";
  Field_CompleteCommand(field, sizeof(field));
  ASSERT_FALSE(g_completionCalls.empty());
  EXPECT_EQ(g_completionCalls[0], std::make_pair(std::string("zz_cmp_fruit "), 2));
  EXPECT_STREQ(field, "echo a;zz_cmp_fruit ");  // alpha, alpine and beta share nothing
  EXPECT_EQ(print_capture::Take(), "]echo a;zz_cmp_fruit \n    alpha\n    alpine\n    beta\n");
  // Completion tokenizes the field for its own use and has to end that level again before it
  // returns.
  EXPECT_EQ(Cmd_Argc(), 0);
  for (const char *name : {"zz_cmpunique", "zz_cmp_alpha", "zz_cmp_alps", "zz_cmp_fruit"}) Cmd_RemoveCommand(name);
}

// Each statement runs in a child process, so its exit with code 1 does not end the test run. The
// last argument is a pattern matched against the child's error output, which is why the
// parentheses in the second one are escaped.
TEST_F(CmdTest, FatalMisuseEndsTheProcess) {
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        Cbuf_ExecuteText(7, "t x");
      },
      ::testing::ExitedWithCode(1), "Cbuf_ExecuteText: bad exec_when");
  // This relies on no tokenization being open: a level left over from an earlier test in the same
  // process could be ended normally, and the child would not exit.
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        Cmd_EndTokenizedString();
      },
      ::testing::ExitedWithCode(1), "Cmd_EndTokenizedString\\( \\): Attempt to free more tokenized strings than tokenized");
}

}  // namespace
