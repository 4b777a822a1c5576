// The command buffer's cutting into commands (quotes, comments, semicolons, wait), the tokenizer's
// words and limits, renamed commands, the table's rules and the invoker record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/arcommon_mem.h"
#include "core/cmd.h"
#include "core/common.h"

namespace {

std::vector<std::string> g_runs;   // one entry per run of the test command: its words joined by '|'
std::string g_printed;

void CaptureRedirect(const char *text, int) { g_printed += text; }

void RecordCommand() {
  std::string words;
  for (int i = 0; i < Cmd_Argc(); ++i) {
    if (i) words += '|';
    words += Cmd_Argv(i);
  }
  g_runs.push_back(words);
}

class CmdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Com_InitSmallZoneMemory();
    Cbuf_Init();
    Cmd_Init();
    Com_AddRedirect(CaptureRedirect);
    Cmd_AddCommand("t", RecordCommand);
    Cmd_AddCommand("cvarprobe", RecordCommand);
    Cmd_AddCommand("kick", RecordCommand);
  }
  void SetUp() override {
    g_runs.clear();
    g_printed.clear();
  }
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
  };
  for (const Case &c : cases) {
    g_runs.clear();
    Run(c.text);
    EXPECT_EQ(g_runs, c.runs) << c.text;
  }
}

TEST_F(CmdTest, WaitHoldsTheRestForLaterCalls) {
  Cbuf_AddText("wait 3;t after\n");
  Cbuf_Execute();  // runs wait
  EXPECT_TRUE(g_runs.empty());
  Cbuf_Execute();
  Cbuf_Execute();
  EXPECT_TRUE(g_runs.empty());
  Cbuf_Execute();  // the fourth call runs the echo
  EXPECT_EQ(g_runs, std::vector<std::string>{"t|after"});
}

TEST_F(CmdTest, InsertRunsBeforeWhatWasQueued) {
  Cbuf_AddText("t second\n");
  Cbuf_InsertText("t first");
  Cbuf_Execute();
  EXPECT_EQ(g_runs, (std::vector<std::string>{"t|first", "t|second"}));
}

TEST_F(CmdTest, LongBufferGrowsAndKeepsEveryCommand) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "t " + std::to_string(i) + "\n";
  Run(text.c_str());
  ASSERT_EQ(g_runs.size(), 500u);
  EXPECT_EQ(g_runs.back(), "t|499");
}

TEST_F(CmdTest, RenamedCommandsRunTheNewNameWithTypedWords) {
  Run("dvarprobe x\nkickid 5\n");
  EXPECT_EQ(g_runs, (std::vector<std::string>{"dvarprobe|x", "kickid|5"}));
  Run("cmdpowerlist\n");
  EXPECT_NE(g_printed.find("\"cmdpowerlist\" is deprecated and will be removed soon. Use \"AdminListCommands\" instead\n"),
            std::string::npos);
}

TEST_F(CmdTest, UnknownCommandsAreReportedExceptBindings) {
  Run("nosuchthing 1\nbind x y\nunbindall\ncon_showchannel *\n");
  EXPECT_NE(g_printed.find("Bad command or cvar: nosuchthing\n"), std::string::npos);
  EXPECT_EQ(g_printed.find("bind"), std::string::npos);
  EXPECT_EQ(g_printed.find("con_showchannel"), std::string::npos);
}

TEST_F(CmdTest, EchoJoinsItsWords) {
  Run("echo hello   \"big world\"\n");
  EXPECT_NE(g_printed.find("hello big world\n"), std::string::npos);
}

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
      {"a/*x*/b", false, {"a", "b"}},
      {"a /* never closed", false, {"a"}},
      {"\"unterminated word", false, {"unterminated word"}},
      {"", false, {}},
  };
  for (const Case &c : cases) {
    if (c.ignoreQuotes) Cmd_TokenizeStringIgnoreQuotes(c.text);
    else Cmd_TokenizeString(c.text);
    std::vector<std::string> words;
    for (int i = 0; i < Cmd_Argc(); ++i) words.emplace_back(Cmd_Argv(i));
    EXPECT_EQ(words, c.words) << c.text;
    EXPECT_STREQ(Cmd_Argv(Cmd_Argc()), "");
    EXPECT_STREQ(Cmd_Argv(-1), "");
    Cmd_EndTokenizedString();
  }
}

TEST_F(CmdTest, NestedTokenizationsAndTheirLimit) {
  for (int i = 0; i < MAX_TOKENIZE_STRINGS; ++i) Cmd_TokenizeString(("level " + std::to_string(i)).c_str());
  EXPECT_STREQ(Cmd_Argv(1), "31");
  Cmd_TokenizeString("level 32");
  EXPECT_NE(g_printed.find("Cmd_TokenizeString(): MAX_TOKENIZE_STRINGS exceeded\n"), std::string::npos);
  EXPECT_STREQ(Cmd_Argv(1), "31");
  for (int i = 0; i < MAX_TOKENIZE_STRINGS; ++i) {
    EXPECT_STREQ(Cmd_Argv(1), std::to_string(MAX_TOKENIZE_STRINGS - 1 - i).c_str());
    Cmd_EndTokenizedString();
  }
  EXPECT_EQ(Cmd_Argc(), 0);
}

TEST_F(CmdTest, TokenizerStopsAtItsPools) {
  std::string many;
  for (int i = 0; i < 2000; ++i) many += "w ";
  Cmd_TokenizeString(many.c_str());
  EXPECT_LT(Cmd_Argc(), MAX_STRING_TOKENS);
  EXPECT_NE(g_printed.find("Cmd_TokenizeString(): MAX_STRING_TOKENS exceeded\n"), std::string::npos);
  Cmd_EndTokenizedString();

  g_printed.clear();
  std::string longWord(20000, 'x');
  Cmd_TokenizeString(longWord.c_str());
  EXPECT_LE(Cmd_Argc(), 1);
  EXPECT_NE(g_printed.find("Cmd_TokenizeString(): length of tokenize buffer exceeded\n"), std::string::npos);
  Cmd_EndTokenizedString();
}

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
  Cmd_EndTokenizedString();
}

TEST_F(CmdTest, TableRulesAndPowers) {
  EXPECT_FALSE(Cmd_AddCommand("t", RecordCommand));
  EXPECT_NE(g_printed.find("Cmd_AddCommand: t already defined\n"), std::string::npos);
  EXPECT_TRUE(Cmd_AddPCommand("powered", RecordCommand, 40));
  EXPECT_EQ(Cmd_GetPower("POWERED"), 40);
  EXPECT_TRUE(Cmd_SetPower("powered", 0));
  EXPECT_EQ(Cmd_GetPower("powered"), 100);  // 0 reads as the default
  EXPECT_TRUE(Cmd_SetPower("ministatus", 50));  // accepted and ignored
  EXPECT_EQ(Cmd_GetPower("nosuch"), -1);
  EXPECT_TRUE(Cmd_RemoveCommand("powered"));
  EXPECT_FALSE(Cmd_RemoveCommand("powered"));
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
  };
  for (const Case &c : cases) {
    char buffer[256];
    EXPECT_STREQ(Cmd_SecretFreeText(c.text, buffer, sizeof(buffer)), c.shown) << c.text;
  }
}

TEST_F(CmdTest, InvokerRecord) {
  Cmd_SetCurrentInvokerInfo(40, 3, 0x1100001deadbeefULL, nullptr);
  char name[64];
  Cmd_GetInvokerName(name, sizeof(name));
  EXPECT_STREQ(name, "NoName");
  EXPECT_EQ(Cmd_GetInvokerPower(), 40);
  EXPECT_EQ(Cmd_GetInvokerClnum(), 3);
  EXPECT_EQ(Cmd_GetInvokerSteamID(), 0x1100001deadbeefULL);
  Cmd_SetCurrentInvokerInfo(40, 3, 1, std::string(50, 'n').c_str());
  Cmd_GetInvokerName(name, sizeof(name));
  EXPECT_EQ(std::string(name).size(), 32u);
  Cmd_ResetInvokerInfo();
  Cmd_GetInvokerName(name, sizeof(name));
  EXPECT_STREQ(name, "System/Rcon");
  EXPECT_EQ(Cmd_GetInvokerPower(), 100);
  EXPECT_EQ(Cmd_GetInvokerClnum(), -1);
}

TEST_F(CmdTest, CmdlistHonoursFilterAndInvokerPower) {
  Cmd_AddPCommand("zz_low", RecordCommand, 10);
  Cmd_AddPCommand("zz_high", RecordCommand, 90);
  Cmd_SetCurrentInvokerInfo(50, -1, 0, "tester");
  Run("cmdlist zz_*\n");
  Cmd_ResetInvokerInfo();
  EXPECT_NE(g_printed.find("zz_low\n"), std::string::npos);
  EXPECT_EQ(g_printed.find("zz_high\n"), std::string::npos);
  EXPECT_NE(g_printed.find("1 commands\n"), std::string::npos);
}

}  // namespace
