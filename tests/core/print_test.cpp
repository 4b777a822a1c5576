// The routing of printed text: the front ends' prefixes and developer gating, the log-only
// channel, the capture buffer of a remote command (flushing, logrcon, re-entrance), the
// permanent redirect table and the script channel table.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/common.h"
#include "core/common_private.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/logfile.h"
#include "isolated.h"
#include "print_capture.h"
#include "tests/core/fs_fixture.h"

namespace {

// Follows a printed message to its possible destinations: standard output, the permanent
// redirects, the capture buffer of a remote command and the log file. Most checks print through a
// front end, then compare what print_capture collected, what reached standard output and which
// flushes were recorded here. Flush callbacks are plain functions without a context argument, so
// they share this list, and the tests clear it before they count. The redirect and channel tables
// only fill up, so their tests run in processes of their own or isolated.
std::vector<std::pair<std::string, bool>> g_flushes;  // each flush: the buffer's text, last call

void RecordFlush(const char *buffer, arboolean lastcall) { g_flushes.emplace_back(buffer, lastcall != 0); }

// Prints from inside a flush, to show that such text does not enter the buffer being flushed,
// which could otherwise flush again without end.
void PrintingFlush(const char *buffer, arboolean lastcall) {
  RecordFlush(buffer, lastcall);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "said by the flush\n");
}

class PrintTest : public ::testing::Test {
 protected:
  // The cvars may already have been registered by another suite in this program. They must exist
  // before SetUp, which writes to them.
  static void SetUpTestSuite() {
    if (!com_logrcon) Com_RegisterCoreCvars();
  }
  void SetUp() override {
    print_capture::Start();
    g_flushes.clear();
    Cvar_SetInt(com_developer, 0);
    Cvar_SetBool(com_logrcon, qfalse);
  }
  void TearDown() override {
    Cvar_SetInt(com_developer, 0);
    Cvar_SetBool(com_logrcon, qfalse);
  }
  // What reached the console (standard output without a console front end) while `body` ran.
  template <class F>
  static std::string Console(F body) {
    ::testing::internal::CaptureStdout();
    body();
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(PrintTest, FrontEndsAddTheirPrefixes) {
  // The developer front ends print nothing at 0, so their rows need this.
  Cvar_SetInt(com_developer, 1);
  struct Case {
    void (*print)();
    const char *redirected;  // what a permanent redirect sees
  } cases[] = {
      {[] { Com_Printf(CON_CHANNEL_SYSTEM, "x%d\n", 1); }, "x1\n"},
      {[] { Com_PrintWarning(CON_CHANNEL_SYSTEM, "x%d\n", 2); }, "^3Warning: x2\n"},
      {[] { Com_PrintError(CON_CHANNEL_SYSTEM, "x%d\n", 3); }, "^1Error: x3\n"},
      {[] { Com_DPrintf(CON_CHANNEL_SYSTEM, "x%d\n", 4); }, "^2x4\n"},
      {[] { Com_DPrintWarning(CON_CHANNEL_SYSTEM, "x%d\n", 5); }, "^3Warning: x5\n"},
      {[] { Com_PrintScriptRuntimeWarning("x%d", 6); }, "^6Script Runtime Warning: x6\n"},
      // Kind 4 is never redirected: the console and the log only.
      {[] { Com_PrintNoRedirect(CON_CHANNEL_SYSTEM, "x7\n"); }, ""},
      {[] { Com_PrintWarningNoRedirect(CON_CHANNEL_SYSTEM, "x8\n"); }, ""},
      {[] { Com_DPrintNoRedirect(CON_CHANNEL_SYSTEM, "x9\n"); }, ""},
  };
  // An empty expected text alone could also mean a lost message, so each row must reach the
  // console as well.
  for (const Case &c : cases) {
    std::string console = Console(c.print);
    EXPECT_EQ(print_capture::Take(), c.redirected);
    EXPECT_FALSE(console.empty());
  }
}

TEST_F(PrintTest, DeveloperMessagesNeedDeveloperAndAreNotEvenFormatted) {
  EXPECT_EQ(Com_IsDeveloper(), 0);
  // %n stores the number of characters formatted so far, so a formatted message would leave 3 here
  // even if its text were then thrown away.
  int written = -1;
  std::string console = Console([&] {
    Com_DPrintf(CON_CHANNEL_SYSTEM, "abc%n\n", &written);
    Com_DPrintWarning(CON_CHANNEL_SYSTEM, "abc%n\n", &written);
    Com_DPrintNoRedirect(CON_CHANNEL_SYSTEM, "abc%n\n", &written);
  });
  EXPECT_EQ(written, -1);  // the format never ran
  EXPECT_EQ(console, "");
  EXPECT_EQ(print_capture::Take(), "");

  Cvar_SetInt(com_developer, 2);
  // The value itself comes back, not just 0 or 1.
  EXPECT_EQ(Com_IsDeveloper(), 2);
  Com_DPrintf(CON_CHANNEL_SYSTEM, "abc%n\n", &written);
  // The count is 3 and not 5, so the ^2 prefix is not part of the formatted text that %n counts.
  EXPECT_EQ(written, 3);
}

TEST_F(PrintTest, LongMessagesAreCutToTheBuffer) {
  std::string big(6000, 'y');
  Com_PrintWarning(CON_CHANNEL_SYSTEM, "%s", big.c_str());
  std::string seen = print_capture::Take();
  // The limit covers prefix and text together: the 11 characters of the warning prefix leave that
  // much less room for the 6000.
  EXPECT_EQ(seen.size(), static_cast<size_t>(MAXPRINTMSG - 1));
  EXPECT_EQ(seen.rfind("^3Warning: yyy", 0), 0u);

  Com_PrintScriptRuntimeWarning("%s", big.c_str());
  seen = print_capture::Take();
  EXPECT_EQ(seen.size(), static_cast<size_t>(MAXPRINTMSG - 1));
  // Same total length as above, so the text gives up one more character for the line end.
  EXPECT_EQ(seen.back(), '\n');  // the warning keeps its line end
}

TEST_F(PrintTest, LogOnlyChannelReachesNothingElse) {
  char buffer[100];
  Com_BeginRedirect(buffer, sizeof(buffer), RecordFlush);
  std::string console = Console([] { Com_Printf(CON_CHANNEL_LOGFILEONLY, "only for the log\n"); });
  // The buffer was never initialised here, so an empty string also shows that beginning a capture
  // writes the ending zero.
  EXPECT_STREQ(buffer, "");
  Com_EndRedirect();
  EXPECT_EQ(console, "");
  EXPECT_EQ(print_capture::Take(), "");
  ASSERT_EQ(g_flushes.size(), 1u);
  // Ending a capture flushes once even when nothing was collected.
  EXPECT_EQ(g_flushes[0], std::make_pair(std::string(), true));
}

TEST_F(PrintTest, CaptureFlushesWhenFullAndOnEnd) {
  char buffer[100];
  Com_BeginRedirect(buffer, sizeof(buffer), RecordFlush);
  std::string sent;
  for (int i = 0; i < 15; ++i) {  // 150 bytes in 10-byte messages
    // Counting from 10 keeps the number at two digits and each line at 10 bytes.
    std::string line = "line " + std::to_string(10 + i) + "..\n";
    ASSERT_EQ(line.size(), 10u);
    Com_Printf(CON_CHANNEL_DONT_FILTER, "%s", line.c_str());
    sent += line;
  }
  Com_EndRedirect();
  // Nine lines go out in the first flush and the remaining six, 60 bytes, in the last one.
  ASSERT_EQ(g_flushes.size(), 2u);
  EXPECT_EQ(g_flushes[0], std::make_pair(sent.substr(0, 90), false));  // a 10th would not leave the zero room
  EXPECT_EQ(g_flushes[1], std::make_pair(sent.substr(90), true));
  EXPECT_EQ(print_capture::Take(), sent);  // permanent redirects see everything as well

  // After the end nothing is captured any more.
  Com_Printf(CON_CHANNEL_DONT_FILTER, "later\n");
  EXPECT_EQ(g_flushes.size(), 2u);
}

TEST_F(PrintTest, MessageLargerThanTheCaptureIsCutAfterAFlush) {
  char buffer[16];
  Com_BeginRedirect(buffer, sizeof(buffer), RecordFlush);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "abc");
  // 3 + 40 characters do not fit, so "abc" is flushed first. The message is then cut to 15
  // characters plus the ending zero, not split over several flushes.
  Com_Printf(CON_CHANNEL_DONT_FILTER, "0123456789012345678901234567890123456789");
  Com_EndRedirect();
  ASSERT_EQ(g_flushes.size(), 2u);
  EXPECT_EQ(g_flushes[0], std::make_pair(std::string("abc"), false));
  EXPECT_EQ(g_flushes[1], std::make_pair(std::string("012345678901234"), true));
}

TEST_F(PrintTest, LogrconDecidesWhetherTheConsoleSeesAReply) {
  for (bool logrcon : {false, true}) {
    Cvar_SetBool(com_logrcon, logrcon);
    g_flushes.clear();
    char buffer[64];
    std::string console = Console([&] {
      Com_BeginRedirect(buffer, sizeof(buffer), RecordFlush);
      Com_Printf(CON_CHANNEL_DONT_FILTER, "reply text\n");
      Com_EndRedirect();
    });
    // The console should contain the reply exactly when logrcon is on; the capture gets it in both
    // cases.
    EXPECT_EQ(console.find("reply text\n") != std::string::npos, logrcon) << console;
    ASSERT_EQ(g_flushes.size(), 1u);
    EXPECT_EQ(g_flushes[0].first, "reply text\n");
  }
}

TEST_F(PrintTest, WhatAFlushPrintsGoesToTheConsoleOnly) {
  char buffer[16];
  std::string console = Console([&] {
    Com_BeginRedirect(buffer, sizeof(buffer), PrintingFlush);
    Com_Printf(CON_CHANNEL_DONT_FILTER, "0123456789");
    // 10 + 10 characters exceed the 15 that fit, which forces a flush in the middle of printing.
    // The message that caused it must still be stored afterwards.
    Com_Printf(CON_CHANNEL_DONT_FILTER, "abcdefghij");  // flushes the first
    Com_EndRedirect();
  });
  ASSERT_EQ(g_flushes.size(), 2u);
  EXPECT_EQ(g_flushes[0], std::make_pair(std::string("0123456789"), false));
  EXPECT_EQ(g_flushes[1], std::make_pair(std::string("abcdefghij"), true));
  // The permanent redirects see the two messages but not the text printed by the flush.
  EXPECT_EQ(print_capture::Take(), "0123456789abcdefghij");
  size_t first = console.find("said by the flush\n");
  ASSERT_NE(first, std::string::npos) << console;
  // Searching on from the first hit finds the second text, printed by the flush at the end.
  EXPECT_NE(console.find("said by the flush\n", first + 1), std::string::npos) << console;
  EXPECT_EQ(console.find("0123456789"), std::string::npos) << console;
}

TEST_F(PrintTest, CaptureNeedsBufferSizeAndFlush) {
  char buffer[32] = "untouched";
  // Each of these three calls lacks one of the needed arguments and must start nothing; an
  // accepted capture would overwrite the buffer.
  Com_BeginRedirect(buffer, 0, RecordFlush);
  Com_BeginRedirect(nullptr, sizeof(buffer), RecordFlush);
  Com_BeginRedirect(buffer, sizeof(buffer), nullptr);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "text\n");
  Com_EndRedirect();
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_TRUE(g_flushes.empty());

  // Stopping forgets the flush function: nothing more is captured and the end flushes nothing.
  Com_BeginRedirect(buffer, sizeof(buffer), RecordFlush);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "kept\n");
  Com_StopRedirect();
  // With logrcon off a running capture would keep this from the console, so its appearance shows
  // that the capture has ended.
  std::string console = Console([] { Com_Printf(CON_CHANNEL_DONT_FILTER, "after stop\n"); });
  Com_EndRedirect();
  EXPECT_STREQ(buffer, "kept\n");
  EXPECT_NE(console.find("after stop\n"), std::string::npos);
  EXPECT_TRUE(g_flushes.empty());
}

// The same routing seen in a real console log on a scratch home.
class PrintLogTest : public fs_test::FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    // This suite can run without PrintTest, so it cannot count on the cvars being registered.
    if (!com_logrcon) Com_RegisterCoreCvars();
    Cvar_SetBool(com_logrcon, qfalse);
    MinimalMain();
    Start();
    Cvar_SetEnum(com_logfile, 2);
  }
  void TearDown() override {
    // The log lies in the scratch home, so it is closed before the base class tears down.
    Com_CloseLogFiles();
    Cvar_SetBool(com_logrcon, qfalse);
    FsTest::TearDown();
  }
  // Call this after Com_CloseLogFiles, so that the text printed so far is in the file.
  static std::string ConsoleLog() {
    char ospath[MAX_OSPATH];
    FS_BuildOSPathForThread(Cvar_VariableString("fs_homepath"), "", "arconsole.log", ospath, 0);
    return fs_test::ReadOSFile(ospath);
  }
};

TEST_F(PrintLogTest, LogOnlyChannelAndRemoteRepliesInTheLog) {
  char buffer[64];
  Com_Printf(CON_CHANNEL_LOGFILEONLY, "for the log only\n");
  for (bool logrcon : {false, true}) {
    Cvar_SetBool(com_logrcon, logrcon);
    g_flushes.clear();
    Com_BeginRedirect(buffer, sizeof(buffer), RecordFlush);
    Com_Printf(CON_CHANNEL_DONT_FILTER, logrcon ? "reply logged\n" : "reply kept out\n");
    Com_EndRedirect();
    ASSERT_EQ(g_flushes.size(), 1u);
  }
  Com_CloseLogFiles();
  std::string log = ConsoleLog();
  // A printed "\n" is stored as "\r\n" in the log, so the searches use that form.
  EXPECT_NE(log.find("for the log only\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("reply logged\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("reply kept out"), std::string::npos) << log;
}

// Five separate functions, because adding one twice is an error of its own: four fill the table
// and the fifth finds it full.
void RedirectA(const char *, int) {}
void RedirectB(const char *, int) {}
void RedirectC(const char *, int) {}
void RedirectD(const char *, int) {}
void RedirectE(const char *, int) {}

// The slots fill in order; a wrong slot number ends the child with a code the test does not expect.
void FillRedirectTable() {
  const rd_destination_t four[] = {RedirectA, RedirectB, RedirectC, RedirectD};
  for (int i = 0; i < 4; ++i) {
    if (Com_AddRedirect(four[i]) != i) _exit(3);
  }
}

// The DeathTest ending makes googletest run this suite ahead of those without it. That matters
// because print_capture::Start takes a slot for good, while the first function added here must get
// slot 0.
TEST(PrintRedirectTableDeathTest, TableErrorsAreFatal) {
  // A fresh process each: the table only fills and is never emptied.
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        if (Com_AddRedirect(RedirectA) != 0) _exit(3);
        Com_AddRedirect(RedirectA);
      },
      ::testing::ExitedWithCode(1),
      "Com_AddRedirect: Attempt to add an already defined redirect function twice\\.");
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        FillRedirectTable();
        Com_AddRedirect(RedirectE);
      },
      ::testing::ExitedWithCode(1),
      "Com_AddRedirect: Out of redirect handles\\. Increase MAX_REDIRECTDESTINATIONS to add more redirect "
      "destinations");
}

TEST(PrintChannelTest, ScriptChannelsFillTheTableOnce) {
  zarvo_test::RunIsolated([] {
    EXPECT_FALSE(Con_IsChannelOpen(0));
    int channel = -1;
    EXPECT_FALSE(Con_GetChannel("chan0", &channel));
    for (int i = 0; i < 256; ++i) {
      // Channels are numbered in the order they are opened, so "chan7" gets 7. Odd ones are opened
      // with script permission and even ones without.
      ASSERT_EQ(Con_OpenChannel(("chan" + std::to_string(i)).c_str(), i % 2 ? qtrue : qfalse), 1) << i;
    }
    EXPECT_EQ(Con_OpenChannel("chan256", qtrue), 0);  // the 257th
    // Succeeds although the table is full, so a known name is looked up before room is needed.
    EXPECT_EQ(Con_OpenChannel("CHAN255", qtrue), 1);  // an existing name, any case
    EXPECT_EQ(Con_OpenChannel("Chan7", qfalse), 1);
    ASSERT_TRUE(Con_GetChannel("CHAN7", &channel));
    EXPECT_EQ(channel, 7);
    EXPECT_TRUE(Con_ScriptHasPermission(7));  // the second open did not change it
    EXPECT_FALSE(Con_ScriptHasPermission(8));
    EXPECT_TRUE(Con_IsChannelOpen(255));
    // Numbers outside 0 to 255 count as closed and without permission.
    EXPECT_FALSE(Con_IsChannelOpen(256));
    EXPECT_FALSE(Con_IsChannelOpen(-1));
    EXPECT_FALSE(Con_ScriptHasPermission(256));
  });
}

TEST(PrintChannelTest, ExistingNameIsNotAddedTwiceAndLongNamesAreCut) {
  zarvo_test::RunIsolated([] {
    EXPECT_EQ(Con_OpenChannel("mychannel", qtrue), 1);
    EXPECT_EQ(Con_OpenChannel("MyChannel", qfalse), 1);
    EXPECT_FALSE(Con_IsChannelOpen(1));  // no second entry
    std::string longName(40, 'n');
    EXPECT_EQ(Con_OpenChannel(longName.c_str(), qfalse), 1);
    int channel = -1;
    // The 40 characters are stored as 31, so the name is found by its cut form. It gets number 1
    // because the repeated open above used no entry.
    EXPECT_TRUE(Con_GetChannel(std::string(31, 'n').c_str(), &channel));
    EXPECT_EQ(channel, 1);
  });
}

}  // namespace
