// The frame loop's pieces that stand alone: time scaling (Com_ModifyUsec), the event queue with
// its overflow and the console-line events, and the command line's '+' lines with the start-up
// pass, the queued start-up commands and the safe-start test.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/arcommon_mem.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/common_private.h"
#include "core/cvar.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"
#include "isolated.h"
#include "print_capture.h"

namespace {

std::vector<std::string> g_runs;

void RecordCommand() {
  std::string words;
  for (int i = 0; i < Cmd_Argc(); ++i) {
    if (i) words += '|';
    words += Cmd_Argv(i);
  }
  g_runs.push_back(words);
}

class FrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!com_fixedtime || !com_logrcon) Com_RegisterCoreCvars();
    Cmd_AddCommand("zz_ev", RecordCommand);
  }
  void SetUp() override {
    print_capture::Start();
    g_runs.clear();
  }
  void TearDown() override {
    Cvar_SetInt(com_fixedtime, 0);
    Cvar_SetFloat(com_timescale, 1.0f);
    Cvar_SetInt(com_dedicated, 2);
    Cvar_SetBool(com_sv_running, qfalse);
    // The lines point into the test's text; leave one empty line for later users (the filesystem
    // restart asks Com_SafeMode).
    static char none[] = "";
    Com_ParseCommandLine(none);
    DrainBuffer();
  }
  static void DrainBuffer() {
    for (int i = 0; i < 5; ++i) Cbuf_Execute();
  }
};

TEST_F(FrameTest, TimeScalingAndClamps) {
  struct Case {
    int fixedtime;
    float timescale;
    int dedicated;
    bool running;
    unsigned int elapsed;
    unsigned int scaled;
    const char *printed;
  } cases[] = {
      {50, 1.0f, 2, false, 1234, 50000, ""},
      {50, 1.0f, 2, false, 9000000, 50000, ""},
      {0, 0.0f, 2, false, 1234, 1234, ""},  // timescale 0 leaves the time unscaled
      {0, 0.0f, 2, false, 0, 0, ""},
      {0, 0.5f, 2, false, 0, 1, ""},  // never less than a microsecond while time runs
      {0, 0.5f, 2, false, 1001, 500, ""},
      {0, 2.0f, 2, false, 100000, 200000, ""},
      {0, 1.0f, 2, false, 500000, 500000, ""},
      {0, 1.0f, 2, false, 700000, 700000, "^5Hitch warning: 700 msec frame time\n"},
      {0, 1.0f, 2, false, 9000000, 5000000, "^5Hitch warning: 9000 msec frame time\n"},
      {0, 1.0f, 1, false, 4294967295u, 5000000, "^5Hitch warning: 4294967 msec frame time\n"},
      // Past 2^32 after scaling: saturates, then the clamp.
      {0, 1000.0f, 2, false, 9000000, 5000000, "^5Hitch warning: 4294967 msec frame time\n"},
      {1000, 1.0f, 2, false, 1, 1000000, "^5Hitch warning: 1000 msec frame time\n"},
      // A listen server: no warning; 200 ms while a map runs, 5 s otherwise.
      {0, 1.0f, 0, true, 300000, 200000, ""},
      {0, 1.0f, 0, false, 300000, 300000, ""},
      {0, 1.0f, 0, false, 9000000, 5000000, ""},
      {0, 0.0f, 0, true, 0, 0, ""},
      {0, 0.5f, 0, true, 0, 1, ""},
  };
  for (const Case &c : cases) {
    Cvar_SetInt(com_fixedtime, c.fixedtime);
    Cvar_SetFloat(com_timescale, c.timescale);
    Cvar_SetInt(com_dedicated, c.dedicated);
    Cvar_SetBool(com_sv_running, c.running ? qtrue : qfalse);
    print_capture::Take();
    EXPECT_EQ(Com_ModifyUsec(c.elapsed), c.scaled)
        << "fixedtime " << c.fixedtime << " timescale " << c.timescale << " dedicated " << c.dedicated
        << " elapsed " << c.elapsed;
    EXPECT_EQ(print_capture::Take(), c.printed) << c.elapsed;
  }
}

TEST_F(FrameTest, QueueOverflowDropsTheOldestAndFreesIt) {
  Com_InitEventQueue();
  const int before = smallzone->used;
  for (int i = 0; i < 256; ++i) Com_QueueEvent(1000 + i, SE_CONSOLE, i, -i, 16, S_Malloc(16));
  const int full = smallzone->used;
  EXPECT_EQ(print_capture::Take(), "");

  Com_QueueEvent(0, SE_CONSOLE, 256, 0, 16, S_Malloc(16));
  EXPECT_EQ(print_capture::Take(), "^3Warning: Com_QueueEvent: overflow\n");
  EXPECT_EQ(smallzone->used, full);  // the oldest's data went back to the zone

  for (int i = 1; i <= 256; ++i) {
    queuedEvent_t ev = Com_GetSystemEvent();
    ASSERT_EQ(ev.evType, SE_CONSOLE);
    EXPECT_EQ(ev.evValue, i);
    if (i < 256) {
      EXPECT_EQ(ev.evTime, 1000 + i);
      EXPECT_EQ(ev.evValue2, -i);
    }
    EXPECT_EQ(ev.evPtrLength, 16);
    Z_Free(ev.evPtr);
  }
  EXPECT_EQ(Com_GetSystemEvent().evType, 0);
  EXPECT_EQ(smallzone->used, before);
}

TEST_F(FrameTest, ConsoleLineEventsBecomeCommands) {
  Com_InitEventQueue();
  const int before = smallzone->used;
  for (const char *line : {"zz_ev typed one", "zz_ev two;zz_ev three"}) {
    int len = static_cast<int>(strlen(line)) + 1;
    char *copy = static_cast<char *>(S_Malloc(len));
    memcpy(copy, line, len);
    Com_QueueEvent(0, SE_CONSOLE, 0, 0, len, copy);
  }
  ::testing::internal::CaptureStdout();
  Com_EventLoop();
  std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("]zz_ev typed one\n"), std::string::npos) << console;
  EXPECT_NE(console.find("]zz_ev two;zz_ev three\n"), std::string::npos) << console;
  EXPECT_EQ(smallzone->used, before);  // every handled event's data is freed
  EXPECT_TRUE(g_runs.empty());         // queued, not run
  Cbuf_Execute();
  EXPECT_EQ(g_runs, (std::vector<std::string>{"zz_ev|typed|one", "zz_ev|two", "zz_ev|three"}));
}

TEST_F(FrameTest, UnknownEventTypeIsFatal) {
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        Com_InitEventQueue();
        Com_QueueEvent(0, 7, 0, 0, 0, nullptr);
        Com_EventLoop();
      },
      ::testing::ExitedWithCode(1), "Com_EventLoop: bad event type 7");
}

void DropNow() { Com_Error(ERR_DROP, "dropped by %s", Cmd_Argv(0)); }

void *WorkerThatFails(void *) {
  Com_Error(ERR_DROP, "worker failed %d", 7);
}

TEST_F(FrameTest, DropErrorRecoversIntoTheSamePass) {
  zarvo_test::RunIsolated([] {
    Sys_InitThreadContext();
    Cmd_AddCommand("zz_dropnow", DropNow);
    Cbuf_AddText("zz_ev before;zz_dropnow;zz_ev after\n");
    Com_Frame();
    // The pass that caught the error ran on and executed the rest of the buffer.
    EXPECT_EQ(g_runs, (std::vector<std::string>{"zz_ev|before", "zz_ev|after"}));
    std::string printed = print_capture::Take();
    EXPECT_NE(printed.find("********************\nERROR: dropped by zz_dropnow\n********************\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(Com_InError(), 0);
    EXPECT_STREQ(Cvar_VariableString("com_errorCode"), "2");
    EXPECT_STREQ(Cvar_VariableString("com_errorMessage"), "dropped by zz_dropnow");
    EXPECT_EQ(Cmd_Argc(), 0);
  });
}

TEST_F(FrameTest, WorkerErrorEndsTheWorkerAndDropsAtTheFrameEnd) {
  zarvo_test::RunIsolated([] {
    Sys_InitThreadContext();
    pthread_t worker;
    ASSERT_EQ(pthread_create(&worker, nullptr, WorkerThatFails, nullptr), 0);
    void *code = nullptr;
    pthread_join(worker, &code);
    EXPECT_EQ(reinterpret_cast<intptr_t>(code), -1);
    EXPECT_EQ(Com_InError(), 1);  // recorded, not handled
    EXPECT_EQ(print_capture::Take(), "worker failed 7\n");

    Com_Frame();
    EXPECT_EQ(Com_InError(), 0);
    std::string printed = print_capture::Take();
    EXPECT_NE(printed.find("ERROR: worker failed 7\n"), std::string::npos) << printed;
    EXPECT_STREQ(Cvar_VariableString("com_errorCode"), "2");
  });
}

long long SecondsApart() {
  static long long usec;
  return usec += 1000000;  // no two errors are quick ones
}

// Each error leaves the error cvars as registering them for it does: the code's default and range
// are the code, the message's default is the message as written, and the value follows the set
// rules (a message differing only in letter case from the value is no change).
TEST_F(FrameTest, ErrorCvarsTakeTheDefaultAndDomainOfEveryError) {
  zarvo_test::RunIsolated([] {
    Sys_InitThreadContext();
    Sys_SetClockSource(SecondsApart);
    Cmd_ExecuteString("set com_errorCode 9");  // typed before the first error: the owner decides
    struct Case {
      int code;
      const char *message;
      const char *value;  // com_errorMessage's value afterwards
      const char *reset;  // and its default
    } cases[] = {
        {ERR_DROP, "first failure", "first failure", "first failure"},
        {ERR_SERVERDISCONNECT, "second failure", "second failure", "second failure"},
        {ERR_DROP, "SECOND failure", "second failure", "SECOND failure"},
        {ERR_DISCONNECT, "not recorded", "second failure", "SECOND failure"},
        {ERR_DROP, "SECOND failure", "second failure", "SECOND failure"},
        {ERR_DROP, "third failure", "third failure", "third failure"},
        {ERR_DROP, "third failure", "third failure", "third failure"},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.message);
      try {
        Com_Error(c.code, "%s", c.message);
      } catch (const ComErrorJump &jump) {
        EXPECT_EQ(jump.code, c.code);
      }
      const cvar_record_t *code = Cvar_FindVar("com_errorCode");
      ASSERT_NE(code, nullptr);
      EXPECT_EQ(code->type, CVAR_TYPE_INT);
      EXPECT_EQ(code->current.integer, c.code);
      EXPECT_EQ(code->reset.integer, c.code);
      EXPECT_EQ(code->min.integer, c.code);
      EXPECT_EQ(code->max.integer, c.code);
      EXPECT_EQ(code->flags, CVAR_READONLY);
      const cvar_record_t *message = Cvar_FindVar("com_errorMessage");
      ASSERT_NE(message, nullptr);
      EXPECT_STREQ(message->current.string, c.value);
      EXPECT_STREQ(message->latched.string, c.value);
      EXPECT_STREQ(message->reset.string, c.reset);
      EXPECT_STREQ(message->description, "The last calling error message");
      EXPECT_EQ(Com_InError(), 0);
    }
  });
}

TEST_F(FrameTest, CommandLineLinesAndTheirQuotes) {
  static char text[] =
      "-nogui +set zz_cl_net 28961 +zz_ev \"a b\" +zz_ev x\"y z\" +zz_ev \"y z\"w +zz_ev \"open"
      "+ \"zz_ev q\"+SET zz_cl_upper 1+setu zz_cl_u 1+zz_ev crlf\r\nzz_ev after\r\n";
  Com_ParseCommandLine(text);
  Com_StartupVariable("zz_cl_other");
  EXPECT_EQ(Cvar_FindVar("zz_cl_net"), nullptr);  // only lines naming the cvar
  Com_StartupVariable("zz_cl_net");
  EXPECT_STREQ(Cvar_VariableString("zz_cl_net"), "28961");
  Com_StartupVariable(nullptr);
  EXPECT_EQ(Cvar_FindVar("zz_cl_upper"), nullptr);  // only "set" and "seta" exactly
  EXPECT_EQ(Cvar_FindVar("zz_cl_u"), nullptr);

  EXPECT_TRUE(Com_AddStartupCommands());
  DrainBuffer();
  EXPECT_EQ(g_runs, (std::vector<std::string>{
                        "zz_ev|a b",      // balanced quotes are kept
                        "zz_ev|x|y|z",    // an opening quote after a letter: every quote a blank
                        "zz_ev|y|z|w",    // a closing quote before a letter
                        "zz_ev|open",     // an odd count
                        "zz_ev|q",        // leading blanks and quotes dropped, then odd
                        "zz_ev|crlf",     // "\r\n" ends one line
                        "zz_ev|after",
                    }));
  // The text before the first '+' is a command too; lines beginning "set" in any case are not.
  EXPECT_EQ(print_capture::Take(), "Bad command or cvar: -nogui\n");
}

TEST_F(FrameTest, ThirtyThirdSeparatorStaysInTheLastLine) {
  static char text[512];
  std::string line = "zz_ev 0";
  for (int i = 1; i <= 32; ++i) line += "+zz_ev " + std::to_string(i) + (i == 32 ? " x\"a b\"" : "");
  ASSERT_LT(line.size(), sizeof(text));
  memcpy(text, line.c_str(), line.size() + 1);
  Com_ParseCommandLine(text);
  Com_AddStartupCommands();
  DrainBuffer();
  ASSERT_EQ(g_runs.size(), 32u);
  EXPECT_EQ(g_runs[30], "zz_ev|30");
  // The rest, '+' included, is line 31 as it stands: the quote check is skipped too.
  EXPECT_EQ(g_runs[31], "zz_ev|31+zz_ev|32|x|a b");
}

TEST_F(FrameTest, OnlySetLinesQueueNothing) {
  static char text[] = "+set zz_cl_only 1+seta zz_cl_only2 2";
  Com_ParseCommandLine(text);
  EXPECT_FALSE(Com_AddStartupCommands());
}

TEST_F(FrameTest, SafeModeTakesOneSafeLineAtATime) {
  static char text[] = "zz_ev a+SAFE+zz_ev b+Cvar_Restart now";
  Com_ParseCommandLine(text);
  EXPECT_TRUE(Com_SafeMode());
  EXPECT_TRUE(Com_SafeMode());
  EXPECT_FALSE(Com_SafeMode());
  Com_AddStartupCommands();
  DrainBuffer();
  EXPECT_EQ(g_runs, (std::vector<std::string>{"zz_ev|a", "zz_ev|b"}));
  EXPECT_EQ(print_capture::Take(), "");
}

}  // namespace
