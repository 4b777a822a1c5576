// Script threads between runs: waits in frames, the order threads of one frame resume in,
// waittill, waittillmatch and notify, endon in the first and in called functions, entities that
// go away under waiting threads, waittillframeend, and the thread dump.
#include <gtest/gtest.h>

#include "script/scr_vm_local.h"
#include "vm_fixture.h"

namespace {

using vm_test::Log;

// A thread that logs its name, waits the time it is given, and logs its name again.
const char kWaiter[] = R"(
  waiter:
    OPC_CREATE_LOCAL_PARAM name
    OPC_CREATE_LOCAL_PARAM time
    OPC_CHECK_PARAMS_END
    OPC_EVAL_LOCAL_1
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_EVAL_LOCAL_0
    OPC_WAIT
    OPC_EVAL_LOCAL_1
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_END
)";

TEST_F(ScriptVmTest, AThreadRunsUntilItsFirstWaitAndWaitsInFrames) {
  scr_asm::Program p = Assemble(kWaiter);
  struct {
    void (*push)();
    int frames;  // frames until it resumes; 0: in the next pass over the current time
  } cases[] = {
      {[] { Scr_AddFloat(0.05f); }, 1}, {[] { Scr_AddFloat(0.01f); }, 1}, {[] { Scr_AddFloat(0.1f); }, 2},
      {[] { Scr_AddFloat(0.075f); }, 2},  // 1.5 frames round to the even 2
      {[] { Scr_AddFloat(0.125f); }, 2},  // 2.5 frames round to the even 2
      {[] { Scr_AddInt(1); }, 20},        {[] { Scr_AddInt(0); }, 0},
  };
  // The cases share one VM, so each thread has to finish before the next case clears the log.
  // Arguments are pushed last parameter first: the time goes in before the name, although waiter
  // declares the name first.
  for (auto &c : cases) {
    Log().clear();
    c.push();
    Scr_AddString("t");
    Exec(p, "waiter", 2);
    ASSERT_EQ(Log().size(), 1u) << "ran until the wait";
    if (c.frames == 0) {
      // The zero case is settled here without Frame(), which shows that the thread was due at the
      // time it started in.
      Scr_RunCurrentThreads();  // the current time, before it advances
      EXPECT_EQ(Log().size(), 2u) << "a wait of 0";
      continue;
    }
    // Any wait above 0, however short, lets the current time end first.
    Scr_RunCurrentThreads();
    // The check stands before Frame(), so it covers the start time and every frame before the last
    // advance. For 0.1 s it sees one entry at f = 0 and f = 1, and the second entry is looked for
    // only after the loop.
    for (int f = 0; f < c.frames; ++f) {
      EXPECT_EQ(Log().size(), 1u) << "frame " << f << " of " << c.frames;
      Frame();
    }
    Scr_RunCurrentThreads();
    EXPECT_EQ(Log().size(), 2u) << c.frames << " frames";
  }
}

// The loop guard starts anew for every resumed thread parked at another time byte, and at the
// resume itself for a first thread parked at the same byte (256 frames earlier): in both, the guard
// the thread runs under starts at a reading made while it is resumed, never an older one.
TEST_F(ScriptVmTest, EveryResumedThreadRunsUnderAGuardStartedAtItsResume) {
  scr_asm::Program p = Assemble(kWaiter);
  const struct {
    float wait;
    int frames;
  } cases[] = {{0.05f, 1}, {0.1f, 2}, {12.8f, 256}, {12.85f, 257}};
  for (const auto &c : cases) {
    Log().clear();
    Scr_AddFloat(c.wait);
    Scr_AddString("t");
    Exec(p, "waiter", 2);
    Scr_RunCurrentThreads();
    for (int f = 0; f < c.frames; ++f) Frame();
    ASSERT_EQ(Log().size(), 1u) << c.frames;
    // A guard start far in the past: a resume that leaves it would let the thread run under it.
    const unsigned int before = Sys_Milliseconds();
    gScrVmGlob.loopStartTime = before - 100000;
    vm_test::ClockStepMsec() = 1;
    Frame();
    vm_test::ClockStepMsec() = 0;
    const unsigned int after = Sys_Milliseconds();
    EXPECT_EQ(Log().size(), 2u) << c.frames;
    EXPECT_GT(gScrVmGlob.loopStartTime - before - 1, 0u) << c.frames;
    EXPECT_LE(gScrVmGlob.loopStartTime - before, after - before) << c.frames;
  }
}

// The same 0.05 s that takes one frame at 20 frames per second takes 0.05 * 40 = 2 here. The rate
// is set before the thread starts, because the wait is turned into frames when OPC_WAIT runs.
TEST_F(ScriptVmTest, WaitsConvertAtTheGamesFrameRate) {
  scr_asm::Program p = Assemble(kWaiter);
  Scr_SetFramesPerSecond(40);
  Scr_AddFloat(0.05f);
  Scr_AddString("t");
  Exec(p, "waiter", 2);
  Frame();
  Scr_RunCurrentThreads();
  EXPECT_EQ(Log().size(), 1u) << "0.05 s is two frames at 40 frames per second";
  Frame();
  Scr_RunCurrentThreads();
  EXPECT_EQ(Log().size(), 2u);
}

TEST_F(ScriptVmTest, AtTheLastScriptTimeAWaitOfOneFrameIsForTimeZero) {
  scr_asm::Program p = Assemble(kWaiter);
  // Script time wraps within SCR_TIME_MASK. One frame after the largest time is (SCR_TIME_MASK +
  // 1) & SCR_TIME_MASK = 0, and the due time has to wrap in the same way as the clock, or the
  // thread would be filed under a time that never comes.
  gScrVarPub.scriptTime = SCR_TIME_MASK;
  Scr_AddFloat(0.05f);
  Scr_AddString("t");
  Exec(p, "waiter", 2);
  Frame();
  EXPECT_EQ(gScrVarPub.scriptTime, 0);
  Scr_RunCurrentThreads();
  EXPECT_EQ(Log(), (std::vector<std::string>{"t", "t"}));
}

TEST_F(ScriptVmTest, AmongThreadsDueInOneFrameTheOneScheduledLastRunsFirst) {
  scr_asm::Program p = Assemble(kWaiter);
  // Each Exec runs its thread up to the wait, so the names are first logged as a, b, c. Clearing
  // the log afterwards leaves the order of resumption alone to be compared.
  for (const char *name : {"a", "b", "c"}) {
    Scr_AddFloat(0.05f);
    Scr_AddString(name);
    Exec(p, "waiter", 2);
  }
  Log().clear();
  Frame();
  Scr_RunCurrentThreads();
  EXPECT_EQ(Log(), (std::vector<std::string>{"c", "b", "a"}));
}

TEST_F(ScriptVmTest, WaittillframeendRunsAfterEveryOtherThreadOfTheFrame) {
  scr_asm::Program p = Assemble(std::string(kWaiter) + R"(
  late:
    OPC_CHECK_PARAMS_END
    OPC_WAITTILLFRAMEEND
    OPC_PUSH_STRING "late"
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_END
  )");
  // Both threads resume in a single pass over the current time, with no Frame() between: "late"
  // through waittillframeend, "zero" through a wait of 0. The log is cleared to drop the "zero"
  // written before that wait.
  Exec(p, "late");
  Scr_AddInt(0);
  Scr_AddString("zero");
  Exec(p, "waiter", 2);
  Log().clear();
  Scr_RunCurrentThreads();
  EXPECT_EQ(Log(), (std::vector<std::string>{"zero", "late"}));
}

// waittill on level for "go" with two values, then logs them with the thread's name.
const char kNotify[] = R"(
  listen:
    OPC_CREATE_LOCAL_PARAM name
    OPC_CREATE_LOCAL a
    OPC_CREATE_LOCAL b
    OPC_CHECK_PARAMS_END
    OPC_PUSH_STRING "go"
    OPC_PUSH_LEVEL
    OPC_WAITTILL
    OPC_LOCAL_FROM_NOTIFY 1
    OPC_LOCAL_FROM_NOTIFY 0
    OPC_CLEAR_NOTIFY_VALUES
    OPC_EVAL_LOCAL_0
    OPC_EVAL_LOCAL_1
    OPC_EVAL_LOCAL_2
    OPC_CALL_BUILTIN_3 log
    OPC_POP
    OPC_END
  match:                        // level waittillmatch("go", "yes"); log("matched")
    OPC_CHECK_PARAMS_END
    OPC_PUSH_STRING "yes"
    OPC_PUSH_STRING "go"
    OPC_PUSH_LEVEL
    OPC_WAITTILLMATCH 1
    OPC_CLEAR_NOTIFY_VALUES
    OPC_PUSH_STRING "matched"
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_END
  send:                         // level notify("go", v)
    OPC_CREATE_LOCAL_PARAM v
    OPC_CHECK_PARAMS_END
    OPC_NOTIFY_MARKER
    OPC_EVAL_LOCAL_0
    OPC_PUSH_STRING "go"
    OPC_PUSH_LEVEL
    OPC_NOTIFY
    OPC_PUSH_STRING "sent"
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_END
)";

TEST_F(ScriptVmTest, NotifyWakesItsWaitersTheNewestRunningFirst) {
  scr_asm::Program p = Assemble(kNotify);
  Scr_AddString("older");
  Exec(p, "listen", 1);
  Scr_AddString("newer");
  Exec(p, "listen", 1);
  EXPECT_TRUE(Log().empty());
  // Values are pushed last first, so 1 is the first value and 2 the second. In listen, locals are
  // counted back from the newest: local 1 is a and takes 1, local 0 is b and takes 2. The log
  // arguments are pushed in reverse too, which gives "newer 1 2".
  Scr_AddInt(2);
  Scr_AddInt(1);
  Scr_NotifyLevel(static_cast<unsigned int>(SL_GetString("go", 0)), 2);
  // SL_GetString took a reference for this test, and the notify does not use it up, so it is given
  // back here. Without this the string would stay referenced after the test.
  SL_RemoveRefToString(SL_FindString("go"));
  EXPECT_TRUE(Log().empty()) << "woken threads run at the next pass over the current time";
  // Waking a thread only makes it due at the current time, so one pass resumes both listeners, and
  // the newest-first order of the waits carries over to it.
  Scr_RunCurrentThreads();
  EXPECT_EQ(Log(), (std::vector<std::string>{"newer 1 2", "older 1 2"}));
  // A notify nobody waits for any more delivers nothing and still removes its values.
  Log().clear();
  Scr_AddInt(3);
  Scr_NotifyLevel(static_cast<unsigned int>(SL_GetString("go", 0)), 1);
  SL_RemoveRefToString(SL_FindString("go"));
  Scr_RunCurrentThreads();
  EXPECT_TRUE(Log().empty());
}

TEST_F(ScriptVmTest, AScriptNotifyWakesWaitersWithFewerValuesUndefined) {
  scr_asm::Program p = Assemble(kNotify);
  Scr_AddString("l");
  Exec(p, "listen", 1);
  // The notify carries one value for a listener that reads two: a becomes 5 and b, having nothing
  // to read, is undefined. "sent" comes first because the sender runs on to its end inside Exec,
  // while the woken listener needs the next pass.
  Scr_AddInt(5);
  Exec(p, "send", 1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"sent"}));
  Scr_RunCurrentThreads();
  EXPECT_EQ(Log(), (std::vector<std::string>{"sent", "l 5 undefined"}));
}

TEST_F(ScriptVmTest, WaittillmatchWakesOnlyOnItsValue) {
  scr_asm::Program p = Assemble(kNotify);
  Exec(p, "match");
  // The pass after each send would let a wrongly woken thread log at once, between the two "sent"
  // entries. With "no" the thread stays registered, so the same wait can still be met by "yes".
  for (const char *value : {"no", "yes"}) {
    Scr_AddString(value);
    Exec(p, "send", 1);
    Scr_RunCurrentThreads();
  }
  EXPECT_EQ(Log(), (std::vector<std::string>{"sent", "sent", "matched"}));
}

// The operand of OPC_WAITTILLMATCH is the number of values to compare. With 0 there is nothing
// that can differ, so the value 1 sent here wakes the thread. It must still resume past the
// operand, or the count would be read as an opcode and "woken" would not be logged.
TEST_F(ScriptVmTest, AWaittillmatchWithoutValuesWakesOnAnyNotifyAndResumesAfterItsCount) {
  scr_asm::Program p = Assemble(std::string(kNotify) + R"(
  any:
    OPC_CHECK_PARAMS_END
    OPC_PUSH_STRING "go"
    OPC_PUSH_LEVEL
    OPC_WAITTILLMATCH 0
    OPC_CLEAR_NOTIFY_VALUES
    OPC_PUSH_STRING "woken"
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_END
  )");
  Exec(p, "any");
  Scr_AddInt(1);
  Exec(p, "send", 1);
  Scr_RunCurrentThreads();
  EXPECT_EQ(Log(), (std::vector<std::string>{"sent", "woken"}));
}

TEST_F(ScriptVmTest, AWaittillmatchCompareThatFailsIsReportedAndTheThreadKeepsWaiting) {
  scr_asm::Program p = Assemble(kNotify);
  Exec(p, "match");
  Scr_MakeArray();  // an array cannot be compared with a string
  // The compare takes place while the sender's notify runs, yet the error stays with the compare:
  // the sender still logs its "sent", and the waiter keeps its registration, so the later "yes"
  // finds it.
  Exec(p, "send", 1);
  Scr_RunCurrentThreads();
  EXPECT_NE(Printed().find("script runtime error"), std::string::npos);
  Scr_AddString("yes");
  Exec(p, "send", 1);
  Scr_RunCurrentThreads();
  EXPECT_EQ(Log(), (std::vector<std::string>{"sent", "sent", "matched"}));
}

// endon in the first function and in a called one, and a notify a thread sends itself.
const char kEndon[] = R"(
  base:                          // level endon("die"); wait 1; log("base after")
    OPC_CHECK_PARAMS_END
    OPC_PUSH_STRING "die"
    OPC_PUSH_LEVEL
    OPC_ENDON
    OPC_PUSH_BYTE 1
    OPC_WAIT
    OPC_PUSH_STRING "base after"
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_END
  caller:                        // x = callee(); log(x, "caller goes on")
    OPC_CHECK_PARAMS_END
    OPC_PUSH_STRING "caller goes on"
    OPC_CALL_SCRIPT_NOARGS @callee
    OPC_CALL_BUILTIN_2 log
    OPC_POP
    OPC_END
  callee:
    OPC_CHECK_PARAMS_END
    OPC_PUSH_STRING "die"
    OPC_PUSH_LEVEL
    OPC_ENDON
    OPC_CALL_SCRIPT_NOARGS @deeper
    OPC_POP
    OPC_PUSH_STRING "callee after"
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_PUSH_BYTE 5
    OPC_RETURN
  deeper:
    OPC_CHECK_PARAMS_END
    OPC_PUSH_STRING "wait"
    OPC_PUSH_LEVEL
    OPC_WAITTILL
    OPC_CLEAR_NOTIFY_VALUES
    OPC_PUSH_STRING "deeper after"
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_END
  self:                          // level endon("die"); level notify("die"); log("not reached")
    OPC_CHECK_PARAMS_END
    OPC_PUSH_STRING "self start"
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_CALL_SCRIPT_NOARGS @selfcallee
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_END
  selfcallee:
    OPC_CHECK_PARAMS_END
    OPC_PUSH_STRING "die"
    OPC_PUSH_LEVEL
    OPC_ENDON
    OPC_NOTIFY_MARKER
    OPC_PUSH_STRING "die"
    OPC_PUSH_LEVEL
    OPC_NOTIFY
    OPC_PUSH_STRING "not reached"
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_PUSH_BYTE 9
    OPC_RETURN
)";

// Sends level a notify without values. The reference from SL_GetString keeps the id valid during
// the call and is dropped afterwards, so callers have nothing to release.
void NotifyLevel(const char *name) {
  const unsigned int id = static_cast<unsigned int>(SL_GetString(name, 0));
  Scr_NotifyLevel(id, 0);
  SL_RemoveRefToString(static_cast<int>(id));
}

TEST_F(ScriptVmTest, EndonInTheFirstFunctionEndsTheWholeThread) {
  scr_asm::Program p = Assemble(kEndon);
  Exec(p, "base");
  NotifyLevel("die");
  // The wait of 1 s in base is 20 frames, so 25 frames go well past it: a thread that had survived
  // the endon would have logged "base after" by now.
  for (int f = 0; f < 25; ++f) Frame();
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(gScrVarPub.numScriptThreads, 0);
}

// When "die" arrives, the stack is caller, callee, deeper, and the thread waits in deeper for
// "wait". The endon belongs to callee, so callee and deeper are cut off and the call yields
// undefined instead of 5. Neither "callee after" nor "deeper after" is logged.
TEST_F(ScriptVmTest, EndonInACalledFunctionEndsItAndItsCalleesAndTheCallerGoesOnThisFrame) {
  scr_asm::Program p = Assemble(kEndon);
  Exec(p, "caller");
  NotifyLevel("die");
  EXPECT_TRUE(Log().empty());
  // The notify unwinds the stack but runs no script code, so caller goes on in this pass, without
  // any frame having to go by.
  Scr_RunCurrentThreads();
  EXPECT_EQ(Log(), (std::vector<std::string>{"undefined caller goes on"}));
  NotifyLevel("wait");  // the function that waited for it is gone
  Scr_RunCurrentThreads();
  EXPECT_EQ(Log().size(), 1u);
}

// The notify is sent from inside selfcallee, the function that holds the endon, so it stops in the
// middle of its own code. Its caller then receives undefined instead of 9 and logs it. All of this
// happens within Exec, with no pass over the current time.
TEST_F(ScriptVmTest, ANotifyAThreadSendsItselfEndsTheFunctionThatHoldsTheEndon) {
  scr_asm::Program p = Assemble(kEndon);
  Exec(p, "self");
  EXPECT_EQ(Log(), (std::vector<std::string>{"self start", "undefined"}));
}

TEST_F(ScriptVmTest, AnEndonRegistrationEndsWithItsFunction) {
  scr_asm::Program p = Assemble(std::string(kEndon) + R"(
  brief:                         // a function that registers an endon and returns
    OPC_CHECK_PARAMS_END
    OPC_PUSH_STRING "die"
    OPC_PUSH_LEVEL
    OPC_ENDON
    OPC_END
  )");
  Exec(p, "brief");
  // An index of 0 means that no such variable exists. Both sides of the registration must be gone:
  // the waiter list on level, and the thread's entry in pauseLists. Otherwise the "die" sent below
  // would act on a function that has already returned.
  EXPECT_EQ(FindVariable(gScrVarPub.levelObject, SCR_NOTIFY_LIST_NAME), 0u) << "no waiter list is left on level";
  EXPECT_EQ(FindFirstSibling(gScrVarPub.pauseLists), 0u);
  NotifyLevel("die");
}

// An entity that goes away ends the threads that wait on it, unless one of their functions
// holds an endon registration: then the thread stays parked until that endon fires.
TEST_F(ScriptVmTest, AnEntityGoingAwayEndsItsWaitersOrParksThemOnTheirEndon) {
  scr_asm::Program p = Assemble(R"(
  onent:                         // self waittill("x"); log("woken")
    OPC_CHECK_PARAMS_END
    OPC_PUSH_STRING "x"
    OPC_PUSH_SELF
    OPC_WAITTILL
    OPC_CLEAR_NOTIFY_VALUES
    OPC_PUSH_STRING "woken"
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_END
  parked:                        // level endon("stop"); self waittill("x")
    OPC_CHECK_PARAMS_END
    OPC_PUSH_STRING "stop"
    OPC_PUSH_LEVEL
    OPC_ENDON
    OPC_PUSH_STRING "x"
    OPC_PUSH_SELF
    OPC_WAITTILL
    OPC_CLEAR_NOTIFY_VALUES
    OPC_PUSH_STRING "parked woken"
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_END
  )");
  Scr_SetClassMap(0);
  // The handle returned by the start belongs to the test and is freed at once. That does not end
  // the thread, as the count of 2 shows.
  Scr_FreeThread(Scr_ExecEntThreadNum(5, 0, p.Handle("onent"), 0));
  Scr_FreeThread(Scr_ExecEntThreadNum(5, 0, p.Handle("parked"), 0));
  EXPECT_EQ(gScrVarPub.numScriptThreads, 2);
  // After the entity is freed and a frame has passed, onent is gone, since nothing can wake it any
  // more. The other thread has an endon on level, which outlives the entity, so it remains until
  // "stop".
  Scr_FreeEntityNum(5, 0);
  Frame();
  EXPECT_EQ(gScrVarPub.numScriptThreads, 1) << "the parked thread is still there";
  // The endon sits in the thread's first function, so no caller is left to go on and the whole
  // thread ends. "parked woken" is therefore not logged: the endon ends the wait without
  // satisfying it.
  NotifyLevel("stop");
  Scr_RunCurrentThreads();
  EXPECT_EQ(gScrVarPub.numScriptThreads, 0);
  EXPECT_TRUE(Log().empty());
}

TEST_F(ScriptVmTest, AThreadStartedInlineGivesItsReturnValueToTheStartExpression) {
  scr_asm::Program p = Assemble(R"(
  main:
    OPC_CHECK_PARAMS_END
    OPC_PUSH_BYTE 4
    OPC_THREAD @returns 1          // returns before it waits: its value
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_THREAD @waits 0            // waits first: undefined
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_END
  returns:
    OPC_CREATE_LOCAL_PARAM v
    OPC_CHECK_PARAMS_END
    OPC_EVAL_LOCAL_0
    OPC_RETURN
  waits:
    OPC_CHECK_PARAMS_END
    OPC_PUSH_STRING "thread starts"
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_PUSH_FLOAT 0.05
    OPC_WAIT
    OPC_PUSH_STRING "thread resumes"
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_PUSH_BYTE 7
    OPC_RETURN
  )");
  Exec(p, "main");
  // The started thread runs inline up to its wait, so "thread starts" comes before main logs the
  // value of the start expression. That value is settled as undefined at the wait; the 7 returned
  // a frame later no longer reaches main.
  EXPECT_EQ(Log(), (std::vector<std::string>{"4", "thread starts", "undefined"}));
  Frame();
  Scr_RunCurrentThreads();
  EXPECT_EQ(Log().back(), "thread resumes");
}

TEST_F(ScriptVmTest, ThreadDumpGroupsThreadsWaitingAtTheSamePlace) {
  scr_asm::Program p = Assemble(std::string(kWaiter) + R"(
  chain:                         // waiter("c", 1) called from a function
    OPC_CHECK_PARAMS_END
    OPC_PRE_CALL
    OPC_PUSH_BYTE 1
    OPC_PUSH_STRING "c"
    OPC_CALL_SCRIPT @waiter
    OPC_POP
    OPC_END
  )");
  EXPECT_EQ(print_capture::Take(), "");
  Scr_DumpScriptThreads();
  EXPECT_EQ(Printed(), "") << "no waiting thread: nothing at all";
  // Each round starts one waiter directly and one through chain. All four stop at the same
  // OPC_WAIT, but with two different call stacks, so the dump has to form two groups of 2 rather
  // than one of 4.
  for (int i = 0; i < 2; ++i) {
    Scr_AddInt(1);
    Scr_AddString("t");
    Exec(p, "waiter", 2);
    Exec(p, "chain");
  }
  // Empties the captured output, so that the text taken next is the dump alone.
  Printed();
  Scr_DumpScriptThreads();
  const std::string dump = Printed();
  // One block for the two waiting in their first function, one for the two called from chain.
  size_t first = dump.find("count: 2, var usage: ");
  ASSERT_NE(first, std::string::npos) << dump;
  EXPECT_NE(dump.find("count: 2, var usage: ", first + 1), std::string::npos) << dump;
  EXPECT_NE(dump.find("called from:\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("num threads: 4\n"), std::string::npos) << dump;
  // A block with a count of 1 would mean that two threads with equal stacks had not been merged.
  EXPECT_EQ(dump.find("count: 1"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("ent type"), std::string::npos) << "no class has an entity map";

  // With an entity map, its class gets a line with its entities and their usage.
  Scr_SetClassMap(0);
  Scr_GetEntityId(4, 0);
  // The usage of 2 expected below is the entity's object plus its single field, score, with an
  // integer adding nothing beyond its own variable.
  Scr_AddInt(12);
  Scr_SetDynamicEntityField(4, 0, SL_GetCanonicalString("score"));
  Scr_DumpScriptThreads();
  const std::string withEntities = Printed();
  EXPECT_NE(withEntities.find("ent type 'entity'... count: 1, var usage: 2\n"), std::string::npos) << withEntities;
}

TEST_F(ScriptVmTest, AnArrayHeldByTwoVariablesCountsHalfForEach) {
  const unsigned int holder = AllocObject();
  const unsigned int array = Scr_AllocArray();
  for (int i = 0; i < 3; ++i) {
    VariableValue v = var_test::Int(i);
    SetVariableValue(GetNewArrayVariable(array, i), &v);
  }
  // Storing the value hands the test's own reference to holder's first entry. The second entry
  // needs one of its own, hence AddRefToObject. The array then has exactly two references, the
  // number its usage is divided by.
  VariableValue a = var_test::Obj(array);
  SetVariableValue(GetVariable(holder, 1), &a);
  AddRefToObject(array);
  VariableValue b = var_test::Obj(array);
  SetVariableValue(GetVariable(holder, 2), &b);
  // The array: itself and three elements = 4; each holder entry: 1 + 4 / 2; the holder: 1.
  EXPECT_FLOAT_EQ(Scr_GetObjectUsage(array), 4.0f);
  // In numbers, each entry is 1 + 4 / 2 = 3 and the total is 1 + 3 + 3 = 7. The two halves add up
  // to the array's 4, so sharing does not count it twice.
  EXPECT_FLOAT_EQ(Scr_GetObjectUsage(holder), 1.0f + 2 * (1.0f + 2.0f));
  RemoveRefToObject(holder);
}

TEST_F(ScriptVmTest, TheLeakReportPrintsEveryVariableStillInUse) {
  // The system is shut down first so that its own variables do not appear in the report. What
  // remains is the object made below, its one field and the fixture's scratch value.
  Scr_ShutdownSystem();
  const unsigned int object = AllocObject();
  VariableValue v = var_test::Int(1);
  SetVariableValue(GetVariable(object, 3), &v);
  Printed();
  Scr_ShutdownVariables();
  const std::string report = Printed();
  EXPECT_NE(report.find("ext: "), std::string::npos) << report;
  EXPECT_NE(report.find("head: "), std::string::npos) << report;
  EXPECT_NE(report.find(" -> "), std::string::npos) << report;
  EXPECT_NE(report.find(" <- "), std::string::npos) << report;
  // The report leaves the variables allocated, so the test still has to release them itself before
  // the second shutdown can find the pool empty.
  RemoveRefToObject(object);
  FreeValue(gScrVarPub.scratchVariable);  // the fixture's own parentless value
  Scr_ShutdownVariables();
  EXPECT_EQ(Printed(), "") << "nothing after a clean shutdown";
  // Puts back a scratch value in place of the one freed above, so the fixture again has one of its
  // own.
  gScrVarPub.scratchVariable = AllocValue();
}

}  // namespace

namespace {

// The end of the game ends every thread, whatever it waits for; the fixture then checks that the
// pool and the memory tree are empty.
TEST_F(ScriptVmTest, TheGameShutdownEndsThreadsInEveryState) {
  // All the scripts are assembled into one program, so their labels must stay distinct across the
  // constants.
  scr_asm::Program p = Assemble(std::string(kWaiter) + kNotify + kEndon + R"(
  parkedonent:                   // level endon("stop"); self waittill("x")
    OPC_CHECK_PARAMS_END
    OPC_PUSH_STRING "stop"
    OPC_PUSH_LEVEL
    OPC_ENDON
    OPC_PUSH_STRING "x"
    OPC_PUSH_SELF
    OPC_WAITTILL
    OPC_END
  )");
  Scr_AddInt(1);
  Scr_AddString("t");
  Exec(p, "waiter", 2);                 // waits for a time
  Scr_AddString("l");
  Exec(p, "listen", 1);                 // waits for a notify
  Exec(p, "match");
  Exec(p, "base");                      // an endon, then a wait
  Exec(p, "caller");                    // an endon in a called function waiting for a notify
  Scr_SetClassMap(0);
  Scr_FreeThread(Scr_ExecEntThreadNum(2, 0, p.Handle("parkedonent"), 0));
  Scr_FreeEntityNum(2, 0);
  // One frame is far less than the 20 that waiter and base wait for, so both are still waiting.
  // With listen, match, caller and the parked thread that makes six.
  Frame();                              // parked on its endon
  EXPECT_EQ(gScrVarPub.numScriptThreads, 6);
  Scr_ShutdownSystem();
  EXPECT_EQ(gScrVarPub.numScriptThreads, 0);
  // The single "t" was logged before waiter's wait. Shutdown ends the threads without resuming
  // them, so none of the log calls after their waits run.
  EXPECT_EQ(Log(), (std::vector<std::string>{"t"}));
}

}  // namespace
