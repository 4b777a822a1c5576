// Set-up shared by the variable pool, object and operator tests: a fresh string table and pool
// for every test, values built and read back, and the check that a test leaves the pool and the
// script memory empty.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "script/scr_variable_local.h"
#include "script/scr_vm.h"
#include "script/script.h"
#include "script_strings_fixture.h"

namespace var_test {

inline VariableValue Int(int n) {
  VariableValue v;
  v.type = VAR_INTEGER;
  v.u.intValue = n;
  return v;
}
inline VariableValue Float(float f) {
  VariableValue v;
  v.type = VAR_FLOAT;
  v.u.floatValue = f;
  return v;
}
inline VariableValue Str(const char *text) {
  VariableValue v;
  v.type = VAR_STRING;
  v.u.stringValue = static_cast<unsigned int>(SL_GetString(text, 0));
  return v;
}
inline VariableValue IStr(const char *text) {
  VariableValue v = Str(text);
  v.type = VAR_ISTRING;
  return v;
}
inline VariableValue Vec(float x, float y, float z) {
  const float f[3] = {x, y, z};
  VariableValue v;
  v.type = VAR_VECTOR;
  v.u.vectorValue = Scr_AllocVector(f);
  return v;
}
inline VariableValue Undef() {
  VariableValue v;
  v.type = VAR_UNDEFINED;
  v.u.intValue = 0;
  return v;
}
inline VariableValue Obj(unsigned int id) {  // takes over the caller's reference
  VariableValue v;
  v.type = VAR_POINTER;
  v.u.pointerValue = id;
  return v;
}
inline VariableValue Typed(int type, int payload) {
  VariableValue v;
  v.type = type;
  v.u.intValue = payload;
  return v;
}

// A digest of the whole variable pool, slot for slot: equal digests mean the same entries at the
// same positions and ids, free lists included, so the same ids handed out next.
inline uint64_t PoolDigest() {
  const auto *bytes = reinterpret_cast<const unsigned char *>(scrVarObjects - SCR_OBJECT_RANGE_START);
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < sizeof(VariableValueInternal) * SCR_NUM_VARIABLE_SLOTS; ++i) {
    hash = (hash ^ bytes[i]) * 1099511628211ull;
  }
  return hash;
}

inline void Release(VariableValue *v) {
  RemoveRefToValue(v->type, v->u);
  *v = Undef();
}

inline std::string Text(const VariableValue &v) {
  return v.type == VAR_STRING ? SL_ConvertToString(static_cast<int>(v.u.stringValue)) : "<not a string>";
}

// Runs a call expected to raise a script error, as if from inside a running script (with none
// running an error ends the process); returns its message ("<no error>" otherwise) and leaves no
// message pending.
template <typename F>
std::string ScriptError(F call, bool *terminal = nullptr) {
  std::string message = "<no error>";
  const unsigned int savedDepth = gScrVmPub.callDepth;
  gScrVmPub.callDepth = savedDepth ? savedDepth : 1;
  try {
    call();
    gScrVmPub.callDepth = savedDepth;
  } catch (const ScrErrorJump &e) {
    gScrVmPub.callDepth = savedDepth;
    message = gScrVarPub.pendingError ? gScrVarPub.pendingError : "<no message>";
    if (terminal) *terminal = e.terminal;
  }
  Scr_ClearErrorMessage();
  return message;
}

}  // namespace var_test

class ScriptVariableTest : public testing::Test {
 protected:
  void SetUp() override {
    Sys_SetClockSource(script_test::SteppingClock);
    SL_Init();
    SL_ResetCanonicalStrings();
    Scr_InitVariables();
    Scr_InitClassMap();
    Scr_ClearErrorMessage();
    gScrVarPub.returnOnError = 0;
    gScrVarPub.initialised = 1;
    gScrVarPub.freeEntityList = 0;
    gScrVarPub.gameVariable = 0;
    gScrVarPub.pauseLists = 0;
    gScrVarPub.levelObject = 0;
    gScrVarPub.pendingFieldObject = 0;
  }
  void TearDown() override {
    EXPECT_EQ(Scr_GetNumScriptVars(), 0) << "the test left variables in the pool";
    SL_ShutdownSystem(SL_USER_LOAD);  // canonical names
    const script_test::PoolUse use = script_test::ReadPoolUse();
    EXPECT_EQ(use.blocks, 0) << "the test left script strings or vectors allocated";
    Sys_SetClockSource(nullptr);
    gScrVarPub.initialised = 0;
  }
};
