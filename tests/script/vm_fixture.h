// Set-up shared by the interpreter tests: a code area, the VM and the game-time objects, a few
// natives that log what scripts hand them, a controllable clock, and the checks that every test
// ends with no waiting thread, an empty pool and an empty memory tree.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/arcommon_mem.h"
#include "core/print_capture.h"
#include "core/sys_platform.h"
#include "scr_assembler.h"
#include "variable_fixture.h"

namespace vm_test {

// Milliseconds the clock moves at each read (0: it stands still).
inline long long &ClockStepMsec() {
  static long long step = 0;
  return step;
}
inline long long ManualClock() {
  static long long now = 1000000;
  now += ClockStepMsec() * 1000;
  return now;
}

inline std::vector<std::string> &Log() {
  static std::vector<std::string> log;
  return log;
}

inline std::string ValueText(unsigned int index) {
  char text[128];
  switch (Scr_GetType(index)) {
    case VAR_UNDEFINED: return "undefined";
    case VAR_INTEGER: return std::to_string(Scr_GetInt(index));
    case VAR_FLOAT:
      snprintf(text, sizeof(text), "%g", static_cast<double>(Scr_GetFloat(index)));
      return text;
    case VAR_STRING: return Scr_GetString(index);
    case VAR_ISTRING: return std::string("&") + Scr_GetIString(index);
    case VAR_VECTOR: {
      float v[3];
      Scr_GetVector(index, v);
      snprintf(text, sizeof(text), "(%g, %g, %g)", static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2]));
      return text;
    }
    case VAR_POINTER: return std::string("object ") + var_typename[Scr_GetPointerType(index)];
    default: return Scr_GetTypeName(index);
  }
}

// log(a, b, ...): one line with the arguments' texts joined by spaces.
inline void GScr_Log() {
  std::string line;
  for (unsigned int i = 0; i < Scr_GetNumParam(); ++i) line += (i ? " " : "") + ValueText(i);
  Log().push_back(line);
}

// depth(): how many values the running thread has on the stack, as natives see it.
inline void GScr_Depth() { Scr_AddInt(static_cast<int>(gScrVmPub.nativeTop - gFs.threadBase)); }

// raw(v): the type name and the payload's 32 bits in hex, for results that must match bit for bit.
inline void GScr_Raw() {
  unsigned int bits = 0;
  if (Scr_GetType(0) == VAR_INTEGER) {
    bits = static_cast<unsigned int>(Scr_GetInt(0));
  } else if (Scr_GetType(0) == VAR_FLOAT) {
    const float f = Scr_GetFloat(0);
    std::memcpy(&bits, &f, sizeof(bits));
  }
  char text[64];
  snprintf(text, sizeof(text), "%s %08x", Scr_GetTypeName(0), bits);
  Log().push_back(text);
}

inline void GScr_SpawnStruct() { Scr_AddStruct(); }

// fail(): a parameter error on the second argument; failafterpush(): pushes a result first.
inline void GScr_Fail() { Scr_ParamError(1, "failing native"); }
inline void GScr_FailAfterPush() {
  Scr_AddInt(99);
  Scr_Error("failing after a push");
}

inline const scr_asm::BuiltinTable &Builtins() {
  static const scr_asm::BuiltinTable table = {
      {"log", {GScr_Log}},       {"depth", {GScr_Depth}},           {"spawnstruct", {GScr_SpawnStruct}},
      {"fail", {GScr_Fail}},     {"failafterpush", {GScr_FailAfterPush}}, {"raw", {GScr_Raw}},
  };
  return table;
}

}  // namespace vm_test

class ScriptVmTest : public ScriptVariableTest {
 protected:
  void SetUp() override {
    ScriptVariableTest::SetUp();
    Sys_SetClockSource(vm_test::ManualClock);
    vm_test::ClockStepMsec() = 0;
    vm_test::Log().clear();
    hunk = Hunk_UserCreate(SCR_PROGRAM_SIZE, "Scr_BeginLoadScripts", true, 0, 0);
    TempMemoryReset(hunk);
    gScrVarPub.programStart = static_cast<char *>(TempMalloc(1));
    gScrCompilePub.builtinCount = 0;
    gScrCompilePub.programLen = 0;
    Scr_VM_Init();
    Scr_SetFramesPerSecond(20);
    Scr_Settings(1, 0, 0);  // developer: run-time errors are reported
    Scr_InitSystem();
    print_capture::Start();
  }
  void TearDown() override {
    Scr_ShutdownSystem();
    EXPECT_EQ(gScrVarPub.numScriptThreads, 0) << "saved stacks left behind";
    EXPECT_EQ(gScrVmPub.callDepth, 0u);
    FreeValue(gScrVarPub.scratchVariable);
    gScrVarPub.scratchVariable = 0;
    for (unsigned int classnum = 0; classnum < SCR_NUM_CLASSES; ++classnum) {
      if (gScrClassMap[classnum].id) Scr_RemoveClassMap(classnum);
    }
    SL_ShutdownSystem(SL_USER_GAME);
    Hunk_UserDestroy(hunk);
    TempMemoryReset(nullptr);
    gScrVarPub.programStart = nullptr;
    Scr_Settings(0, 0, 0);
    gScrVmGlob.mapLoading = 0;
    ScriptVariableTest::TearDown();
  }

  scr_asm::Program Assemble(const std::string &text) { return scr_asm::Assemble(text, vm_test::Builtins()); }

  // Runs the function at the label as a new thread on the level object and frees its id.
  void Exec(const scr_asm::Program &p, const std::string &label, unsigned int paramcount = 0) {
    Scr_FreeThread(Scr_ExecThread(p.Handle(label), paramcount));
  }

  // The text printed since the last call.
  static std::string Printed() { return print_capture::Take(); }

  static void Frame() { Scr_IncTime(); }

  HunkUser *hunk = nullptr;
};
