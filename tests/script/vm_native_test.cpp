// The native call interface as natives and game code use it: argument reads and their errors,
// results, arrays built by natives, thread starts from natives and from outside, notifies to
// entities without a script object, and fields filled from outside.
#include <gtest/gtest.h>

#include "vm_fixture.h"

namespace {

using vm_test::Log;

// Each native below is called with the arguments the script pushes and logs what it read.
void NativeReadMissing() { Scr_GetInt(Scr_GetNumParam()); }
// std::to_string writes a float with six decimals, so the script's int 3 is logged as 3.000000.
void NativeFloatOfInt() { Log().push_back(std::to_string(Scr_GetFloat(0))); }
void NativePushNothing() {}
void NativePushTwice() {
  Scr_AddInt(1);
  Scr_AddString("second");
}
// Scr_AddArray moves the value pushed just before it into the array below, under the next index
// from 0: 10, 20 and 30 land at 0, 1 and 2.
void NativeMakeArray() {
  Scr_MakeArray();
  for (int i : {10, 20, 30}) {
    Scr_AddInt(i);
    Scr_AddArray();
  }
}
void NativeKeyedArray() {
  Scr_MakeArray();
  Scr_AddInt(1);
  Scr_AddArrayStringIndexed(static_cast<unsigned int>(SL_GetString("k", 0)));
  // Gives back the reference that SL_GetString took for the key, once the element is in the array.
  SL_RemoveRefToString(SL_FindString("k"));
}
// The order of the two reads matters: the lowercase read comes first, so the second read sees its
// result. For an array argument the first read raises an error and leaves the native, and nothing
// is logged.
void NativeLower() {
  Log().push_back(SL_ConvertToString(static_cast<int>(Scr_GetConstLowercaseString(0))));
  Log().push_back(Scr_GetString(0));  // the argument itself was replaced
}
void NativeEntityRef() { Scr_GetEntityRef(0); }
void NativeFuncHandle() { Scr_AddInt(Scr_GetFunc(0)); }
void NativeKeys() {
  const unsigned int object = Scr_GetObject(0);
  Scr_AddArrayKeys(object);
}

// Handle of the function that NativeStartThread and NativeRecurse start. A test must set it before
// its script runs, as the natives read it when they are called.
int g_childHandle;
void NativeStartThread() {
  Scr_AddInt(6);
  Scr_AddExecThread(g_childHandle, 1);  // its value stays as one more argument, dropped at the end
  // The difference is computed before Scr_AddInt pushes it, so it counts the thread's value but
  // not this result.
  Scr_AddInt(static_cast<int>(gScrVmPub.nativeTop - gFs.threadBase));
}
// Starts the function that calls this native again: frames pile up until the limit.
void NativeRecurse() { Scr_FreeThread(Scr_ExecThread(g_childHandle, 0)); }

// The table starts from the fixture's own builtins, so scripts here can also call log and depth.
// It is built once, at the first call.
const scr_asm::BuiltinTable &Natives() {
  static const scr_asm::BuiltinTable table = [] {
    scr_asm::BuiltinTable t = vm_test::Builtins();
    t["readmissing"] = {NativeReadMissing};
    t["floatofint"] = {NativeFloatOfInt};
    t["nothing"] = {NativePushNothing};
    t["twice"] = {NativePushTwice};
    t["makearray"] = {NativeMakeArray};
    t["keyedarray"] = {NativeKeyedArray};
    t["lower"] = {NativeLower};
    t["entityref"] = {NativeEntityRef};
    t["funchandle"] = {NativeFuncHandle};
    t["keys"] = {NativeKeys};
    t["startthread"] = {NativeStartThread};
    t["recurse"] = {NativeRecurse};
    return t;
  }();
  return table;
}

class ScriptNativeTest : public ScriptVmTest {
 protected:
  // Wraps the body in a function t with one local v, which the body reaches as local 0. The
  // program is handed back so that a test can look up handles in it.
  scr_asm::Program Run(const std::string &body) {
    scr_asm::Program p = scr_asm::Assemble("t:\nOPC_CREATE_LOCAL v\nOPC_CHECK_PARAMS_END\n" + body + "\nOPC_END\n", Natives());
    Exec(p, "t");
    return p;
  }
};

// readmissing is called with one argument, so it asks for index 1, which the message counts from
// one as parameter 2. The OPC_POP after each call relies on a failed call leaving one value as
// well.
TEST_F(ScriptNativeTest, ArgumentReadsAndTheirErrors) {
  Run("OPC_PUSH_BYTE 1\nOPC_CALL_BUILTIN_1 readmissing\nOPC_POP\n"
      "OPC_PUSH_BYTE 3\nOPC_CALL_BUILTIN_1 floatofint\nOPC_POP\n"
      "OPC_PUSH_STRING \"MiXeD\"\nOPC_CALL_BUILTIN_1 lower\nOPC_POP\n"
      "OPC_PUSH_LEVEL\nOPC_CALL_BUILTIN_1 entityref\nOPC_POP\n"
      "OPC_PUSH_EMPTY_ARRAY\nOPC_CALL_BUILTIN_1 lower\nOPC_POP\n");
  EXPECT_EQ(Log(), (std::vector<std::string>{"3.000000", "mixed", "mixed"}));
  const std::string printed = Printed();
  EXPECT_NE(printed.find("parameter 2 does not exist"), std::string::npos) << printed;
  EXPECT_NE(printed.find("type struct is not an entity"), std::string::npos) << printed;
  EXPECT_NE(printed.find("cannot cast object to string"), std::string::npos) << printed;
}

TEST_F(ScriptNativeTest, ResultsAreTheLastValuePushedOrUndefined) {
  Run("OPC_CALL_BUILTIN_0 depth\nOPC_CALL_BUILTIN_1 log\nOPC_POP\n"
      "OPC_CALL_BUILTIN_0 nothing\nOPC_CALL_BUILTIN_1 log\nOPC_POP\n"
      "OPC_CALL_BUILTIN_0 twice\nOPC_CALL_BUILTIN_1 log\nOPC_POP\n"
      "OPC_CALL_BUILTIN_0 depth\nOPC_CALL_BUILTIN_1 log\nOPC_POP\n");
  ASSERT_EQ(Log().size(), 4u);
  EXPECT_EQ(Log()[1], "undefined");
  EXPECT_EQ(Log()[2], "second");
  EXPECT_EQ(Log()[0], Log()[3]) << "a native that pushed twice leaves one value";
}

TEST_F(ScriptNativeTest, NativesBuildArraysInPushOrderAndGameCodeFillsStructFields) {
  Scr_AddInt(42);
  Scr_SetStructField(gScrVarPub.levelObject, SL_GetCanonicalString("answer"));
  // Scr_SetStructField took the 42 off the native stack, so nothing is left over for a later call
  // to count as its argument.
  EXPECT_EQ(gScrVmPub.resultCount, 0u);
  // Values are pushed last first: element 2 goes on before element 0, so log writes "10 30". An
  // array index is likewise pushed before its array. The last line asks the keyed array for its
  // keys and reads the first of them, "k".
  Run("OPC_CALL_BUILTIN_0 makearray\nOPC_SET_LOCAL0\n"
      "OPC_EVAL_LOCAL_0\nOPC_SIZE\nOPC_CALL_BUILTIN_1 log\nOPC_POP\n"
      "OPC_PUSH_BYTE 2\nOPC_EVAL_LOCAL_ARRAY 0\nOPC_PUSH_ZERO\nOPC_EVAL_LOCAL_ARRAY 0\nOPC_CALL_BUILTIN_2 log\nOPC_POP\n"
      "OPC_PUSH_STRING \"k\"\nOPC_CALL_BUILTIN_0 keyedarray\nOPC_EVAL_ARRAY\nOPC_CALL_BUILTIN_1 log\nOPC_POP\n"
      "OPC_EVAL_LEVEL_FIELD answer\nOPC_CALL_BUILTIN_1 log\nOPC_POP\n"
      "OPC_PUSH_ZERO\nOPC_CALL_BUILTIN_0 keyedarray\nOPC_CALL_BUILTIN_1 keys\nOPC_EVAL_ARRAY\nOPC_CALL_BUILTIN_1 log\nOPC_POP\n");
  EXPECT_EQ(Log(), (std::vector<std::string>{"3", "10 30", "1", "42", "k"}));
}

TEST_F(ScriptNativeTest, FunctionValuesAreHandlesFromTheProgramStart) {
  scr_asm::Program p = Run("OPC_PUSH_FUNCTION @t\nOPC_CALL_BUILTIN_1 funchandle\nOPC_CALL_BUILTIN_1 log\nOPC_POP\n");
  EXPECT_EQ(Log(), (std::vector<std::string>{std::to_string(p.Handle("t"))}));
}

TEST_F(ScriptNativeTest, ANativeStartsAThreadWhoseValueItOwns) {
  scr_asm::Program child = scr_asm::Assemble(R"(
  child:
    OPC_CREATE_LOCAL_PARAM a
    OPC_CHECK_PARAMS_END
    OPC_EVAL_LOCAL_0
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_EVAL_LOCAL_0
    OPC_RETURN
  )", Natives());
  g_childHandle = child.Handle("child");
  Run("OPC_CALL_BUILTIN_0 depth\nOPC_CALL_BUILTIN_1 log\nOPC_POP\n"
      "OPC_CALL_BUILTIN_0 startthread\nOPC_CALL_BUILTIN_1 log\nOPC_POP\n"
      "OPC_CALL_BUILTIN_0 depth\nOPC_CALL_BUILTIN_1 log\nOPC_POP\n");
  ASSERT_EQ(Log().size(), 4u);
  EXPECT_EQ(Log()[1], "6");
  EXPECT_EQ(std::stoi(Log()[2]), std::stoi(Log()[0]) + 1) << "the thread's value sits above the native's base";
  EXPECT_EQ(Log()[3], Log()[0]);
}

TEST_F(ScriptNativeTest, ThreadsStartedByNativesStopAtTheDepthLimit) {
  scr_asm::Program again = scr_asm::Assemble("again:\nOPC_CHECK_PARAMS_END\nOPC_CALL_BUILTIN_0 recurse\nOPC_POP\nOPC_END\n",
                                             Natives());
  // The function's native starts this same handle, so nothing but the depth limit ends the
  // recursion.
  g_childHandle = again.Handle("again");
  Exec(again, "again");
  const std::string printed = Printed();
  EXPECT_NE(printed.find("script stack overflow (too many embedded function calls)"), std::string::npos) << printed;
}

TEST_F(ScriptNativeTest, ExecThreadDropsTheValueAndTheIdLivesUntilFreed) {
  scr_asm::Program p = Assemble("r:\nOPC_CHECK_PARAMS_END\nOPC_PUSH_STRING \"dropped\"\nOPC_RETURN\n");
  const unsigned short id = Scr_ExecThread(p.Handle("r"), 0);
  EXPECT_FALSE(IsObjectFree(id));
  EXPECT_EQ(gScrVmPub.nativeTop, &gScrVmPub.values[0]) << "no value is left on the stack";
  EXPECT_EQ(gScrVmPub.resultCount, 0u);
  // The id keeps the thread object alive after its function has ended, so whoever started the
  // thread has to free it.
  Scr_FreeThread(id);
  EXPECT_TRUE(IsObjectFree(id));
}

TEST_F(ScriptNativeTest, ANotifyToAnEntityWithoutAScriptObjectStillRemovesItsValues) {
  Scr_SetClassMap(0);
  Scr_AddInt(1);
  Scr_AddString("two");
  // The count 2 tells the notify how many pushed values are its own. Entity 9 has no object to
  // notify, yet both must come off the stack or they would stay for the next call.
  Scr_NotifyNum(9, 0, static_cast<unsigned int>(SL_GetString("x", 0)), 2);
  SL_RemoveRefToString(SL_FindString("x"));
  EXPECT_EQ(gScrVmPub.nativeTop, &gScrVmPub.values[0]);
  EXPECT_EQ(gScrVmPub.resultCount, 0u);
}

TEST_F(ScriptNativeTest, FieldsFilledFromOutsideAreScriptFields) {
  Scr_SetClassMap(0);
  Scr_AddInt(12);
  Scr_SetDynamicEntityField(3, 0, SL_GetCanonicalString("score"));
  const unsigned int ent = FindEntityId(3, 0);
  ASSERT_NE(ent, 0u);
  VariableValue v = Scr_FindVariableField(ent, SL_GetCanonicalString("score"));
  EXPECT_EQ(v.type, VAR_INTEGER);
  EXPECT_EQ(v.u.intValue, 12);
  EXPECT_EQ(gScrVmPub.resultCount, 0u);
}

}  // namespace
