// The code the compiler writes, read back through the disassembler: the shortest constant pushes,
// constant folding, the fused opcodes, calls of natives and script functions, jumps, loops,
// switch tables, locals, developer code and the operand-stack limit.
#include <string>
#include <vector>

#include "compiler_fixture.h"
#include "scrlib/scrlib.h"

namespace {

void NativeA() {}
void NativeDev() {}
void MethodA(scr_entref_t) {}

struct CodeCase {
  std::string source;  // the body of main(a)
  std::string code;    // its disassembly between the prologue and the final OPC_END
};

std::string Ones(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += i ? ", 1" : "1";
  return s;
}

class CompilerCodeTest : public ScriptCompilerTest {
 protected:
  static void SetUpTestSuite() {
    ScriptCompilerTest::SetUpTestSuite();
    Scr_AddFunction("nativea", NativeA, 0);
    Scr_AddFunction("nativedev", NativeDev, 1);
    Scr_AddMethod("methoda", MethodA, 0);
  }

  void ExpectBodies(const std::vector<CodeCase> &cases) {
    for (const CodeCase &c : cases) {
      ASSERT_EQ(Compile("main(a) {\n" + c.source + "\n}\nf(p, q) {}\n"), "") << c.source;
      EXPECT_EQ(Body("test", "main"), c.code) << c.source;
    }
  }
};

TEST_F(CompilerCodeTest, ConstantsTakeTheShortestPushAndFold) {
  ExpectBodies({
      {"return 0;", "OPC_PUSH_ZERO\nOPC_RETURN\n"},
      {"return 255;", "OPC_PUSH_BYTE 255\nOPC_RETURN\n"},
      {"return 256;", "OPC_PUSH_USHORT 256\nOPC_RETURN\n"},
      {"return 65535;", "OPC_PUSH_USHORT 65535\nOPC_RETURN\n"},
      {"return 65536;", "OPC_PUSH_INT 65536\nOPC_RETURN\n"},
      {"return -255;", "OPC_PUSH_NEG_BYTE 255\nOPC_RETURN\n"},
      {"return -256;", "OPC_PUSH_NEG_USHORT 256\nOPC_RETURN\n"},
      {"return -65535;", "OPC_PUSH_NEG_USHORT 65535\nOPC_RETURN\n"},
      {"return -65536;", "OPC_PUSH_INT -65536\nOPC_RETURN\n"},
      {"return 2 + 3 * 4;", "OPC_PUSH_BYTE 14\nOPC_RETURN\n"},
      {"return 1 - -5;", "OPC_PUSH_BYTE 6\nOPC_RETURN\n"},
      {"return 5 / 2;", "OPC_PUSH_FLOAT 2.5\nOPC_RETURN\n"},
      {"return \"a\" + \"b\";", "OPC_PUSH_STRING \"ab\"\nOPC_RETURN\n"},
      {"return (1, 2, 3);", "OPC_PUSH_VECTOR 1 2 3\nOPC_RETURN\n"},
      {"return (1, 2, a);", "OPC_EVAL_LOCAL_0\nOPC_PUSH_BYTE 2\nOPC_PUSH_BYTE 1\nOPC_VECTOR\nOPC_RETURN\n"},
      {"return a + 1;", "OPC_EVAL_LOCAL_0\nOPC_PUSH_BYTE 1\nOPC_ADD\nOPC_RETURN\n"},
      {"return 1 + a;", "OPC_PUSH_BYTE 1\nOPC_EVAL_LOCAL_0\nOPC_ADD\nOPC_RETURN\n"},
      {"return !true;", "OPC_PUSH_BYTE 1\nOPC_BOOL_NOT\nOPC_RETURN\n"},
      {"return undefined;", "OPC_PUSH_UNDEFINED\nOPC_RETURN\n"},
      {"return 1.5;", "OPC_PUSH_FLOAT 1.5\nOPC_RETURN\n"},
      {"return &\"KEY\";", "OPC_PUSH_ISTRING \"KEY\"\nOPC_RETURN\n"},
  });
}

TEST_F(CompilerCodeTest, FieldsLocalsAndArraysUseTheFusedOpcodes) {
  ExpectBodies({
      {"self.f = 1;", "OPC_PUSH_BYTE 1\nOPC_SET_SELF_FIELD f\n"},
      {"level.f = a;", "OPC_EVAL_LOCAL_0\nOPC_SET_LEVEL_FIELD f\n"},
      {"x = level.f;", "OPC_EVAL_LEVEL_FIELD f\nOPC_CREATE_LOCAL x\nOPC_SET_LOCAL0\n"},
      {"x = anim.f;", "OPC_EVAL_ANIM_FIELD f\nOPC_CREATE_LOCAL x\nOPC_SET_LOCAL0\n"},
      {"self.x = undefined;", "OPC_SELF_OBJECT\nOPC_CLEAR_FIELD x\n"},
      {"a.g = 2;", "OPC_PUSH_BYTE 2\nOPC_LOCAL_OBJECT 0\nOPC_FIELD_REF g\nOPC_SET_VARIABLE\n"},
      {"return a.g;", "OPC_LOCAL_OBJECT 0\nOPC_EVAL_FIELD g\nOPC_RETURN\n"},
      {"return a[1];", "OPC_PUSH_BYTE 1\nOPC_EVAL_LOCAL_ARRAY 0\nOPC_RETURN\n"},
      {"a[1] = 2;", "OPC_PUSH_BYTE 2\nOPC_PUSH_BYTE 1\nOPC_LOCAL0_ARRAY_REF\nOPC_SET_VARIABLE\n"},
      {"a[1] = undefined;", "OPC_PUSH_BYTE 1\nOPC_LOCAL0_REF\nOPC_CLEAR_ARRAY_ELEMENT\n"},
      {"level.x[3] = 1;", "OPC_PUSH_BYTE 1\nOPC_PUSH_BYTE 3\nOPC_LEVEL_FIELD_REF x\nOPC_ARRAY_REF\nOPC_SET_VARIABLE\n"},
      {"game[\"k\"] = 1;", "OPC_PUSH_BYTE 1\nOPC_PUSH_STRING \"k\"\nOPC_GAME_REF\nOPC_ARRAY_REF\nOPC_SET_VARIABLE\n"},
      {"a++;", "OPC_LOCAL0_REF\nOPC_INC\nOPC_SET_VARIABLE\n"},
      {"a += 2;", "OPC_EVAL_LOCAL_0\nOPC_PUSH_BYTE 2\nOPC_ADD\nOPC_SET_LOCAL0\n"},
      {"return a.size;", "OPC_EVAL_LOCAL_0\nOPC_SIZE\nOPC_RETURN\n"},
      {"x = []; x[0] = a;",
       "OPC_PUSH_EMPTY_ARRAY\nOPC_CREATE_LOCAL x\nOPC_SET_LOCAL0\nOPC_EVAL_LOCAL_1\nOPC_PUSH_ZERO\nOPC_LOCAL0_ARRAY_REF\n"
       "OPC_SET_VARIABLE\n"},
      {"x = 1; y = 2; return a;",
       "OPC_PUSH_BYTE 1\nOPC_CREATE_LOCAL x\nOPC_SET_LOCAL0\nOPC_PUSH_BYTE 2\nOPC_CREATE_LOCAL y\nOPC_SET_LOCAL0\n"
       "OPC_EVAL_LOCAL_2\nOPC_RETURN\n"},
  });
}

TEST_F(CompilerCodeTest, CallsOfNativesAndScriptFunctions) {
  ExpectBodies({
      {"f();", "OPC_CALL_SCRIPT_NOARGS @+11\nOPC_POP\n"},
      {"self f();", "OPC_CALL_SCRIPT_NOARGS @+11\nOPC_POP\n"},
      {"self f(1);", "OPC_PRE_CALL\nOPC_PUSH_BYTE 1\nOPC_CALL_SCRIPT @+14\nOPC_POP\n"},
      {"self thread f();", "OPC_THREAD @+15 0\nOPC_POP\n"},
      {"a thread f(1, 2);", "OPC_PUSH_BYTE 2\nOPC_PUSH_BYTE 1\nOPC_EVAL_LOCAL_0\nOPC_THREAD_METHOD @+20 2\nOPC_POP\n"},
      {"a f();", "OPC_PRE_CALL\nOPC_EVAL_LOCAL_0\nOPC_CALL_SCRIPT_METHOD @+13\nOPC_POP\n"},
      {"x = ::f; [[x]](1);",
       "OPC_PUSH_FUNCTION @+20\nOPC_CREATE_LOCAL x\nOPC_SET_LOCAL0\nOPC_PRE_CALL\nOPC_PUSH_BYTE 1\nOPC_EVAL_LOCAL_0\n"
       "OPC_CALL_SCRIPT_POINTER\nOPC_POP\n"},
      {"thread [[::f]]();", "OPC_PUSH_FUNCTION @+16\nOPC_THREAD_POINTER 0\nOPC_POP\n"},
      {"nativea(1, 2);", "OPC_PUSH_BYTE 2\nOPC_PUSH_BYTE 1\nOPC_CALL_BUILTIN_2 builtin#0\nOPC_POP\n"},
      {"nativea(" + Ones(6) + ");", std::string() + [] {
         std::string s;
         for (int i = 0; i < 6; ++i) s += "OPC_PUSH_BYTE 1\n";
         return s;
       }() + "OPC_CALL_BUILTIN 6 builtin#0\nOPC_POP\n"},
      {"return a methoda();", "OPC_EVAL_LOCAL_0\nOPC_CALL_BUILTIN_METHOD_0 builtin#0\nOPC_RETURN\n"},
      {"nativedev();", "OPC_CALL_BUILTIN_0 builtin#0\nOPC_POP\n"},  // developer_script is on
  });
  // A file that defines a function named like a native calls its own.
  ASSERT_EQ(Compile("main() { nativea(); }\nnativea() {}\n"), "");
  EXPECT_EQ(Body("test", "main"), "OPC_CALL_SCRIPT_NOARGS @+8\nOPC_POP\n");
  // Another file that neither defines nor refers to one calls the native.
  Write({{"other", "g() { nativea(); }"}});
  ASSERT_EQ(Compile("#include other;\nmain() { nativea(); }\nnativea() {}\n"), "");
  EXPECT_EQ(Body("other", "g"), "OPC_CALL_BUILTIN_0 builtin#0\nOPC_POP\n");
  // 255 arguments compile.
  EXPECT_EQ(Compile("main() { nativea(" + Ones(255) + "); }"), "");
}

TEST_F(CompilerCodeTest, DeveloperCodeStaysOnlyWithDeveloperScript) {
  ASSERT_EQ(Compile("main() { /# x = nativedev(); nativedev(); #/ }\n/#\nd() { nativea(); }\n#/"), "");
  EXPECT_EQ(Body("test", "main"),
            "OPC_CALL_BUILTIN_0 builtin#0\nOPC_CREATE_LOCAL x\nOPC_SET_LOCAL0\nOPC_CALL_BUILTIN_0 builtin#0\nOPC_POP\n"
            "OPC_REMOVE_LOCALS 1\nOPC_END\n")
      << "the first developer function is preceded by an OPC_END of its own";
  EXPECT_NE(Scr_GetFunctionHandle("test", "d"), 0);
  // Developer code may call a developer function; normal code may not.
  EXPECT_EQ(Compile("main() { /# d(); #/ }\n/#\nd() {}\n#/"), "");
  EXPECT_EQ(Compile("main() { d(); }\n/#\nd() {}\n#/"), "normal script cannot reference a function in a /# ... #/ comment");
  SetDeveloper(true, false);
  ASSERT_EQ(Compile("main() { /# x = nativedev(); #/ nativedev(); }\n/#\nd() { nativea(); }\n#/"), "");
  EXPECT_EQ(Body("test", "main"), "");
  EXPECT_EQ(Scr_GetFunctionHandle("test", "d"), 0) << "no definition is left";
  EXPECT_EQ(Compile("main() { d(); }\n/#\nd() {}\n#/"), "unknown function");
  // Its code is still compiled, for its errors.
  EXPECT_EQ(Compile("main() {}\n/#\nd() { x = y; }\n#/"), "uninitialised variable 'y'");
}

TEST_F(CompilerCodeTest, JumpsOfConditionsAndLoops) {
  ExpectBodies({
      // A last-statement if ends its branch with OPC_END; the else form puts one with 4 zero
      // bytes where the jump over the else branch would stand.
      {"if (!a) wait 1;", "OPC_EVAL_LOCAL_0\nOPC_JUMP_IF_TRUE @+12\nOPC_PUSH_BYTE 1\nOPC_WAIT\nOPC_END\n"},
      {"if (a) wait 1; else wait 2;",
       "OPC_EVAL_LOCAL_0\nOPC_JUMP_IF_FALSE @+16\nOPC_PUSH_BYTE 1\nOPC_WAIT\nOPC_END\nOPC_END\nOPC_END\nOPC_END\nOPC_END\n"
       "OPC_PUSH_BYTE 2\nOPC_WAIT\nOPC_END\n"},
      {"if (a) wait 1; else wait 2; wait 3;",
       "OPC_EVAL_LOCAL_0\nOPC_JUMP_IF_FALSE @+16\nOPC_PUSH_BYTE 1\nOPC_WAIT\nOPC_JUMP @+19\nOPC_PUSH_BYTE 2\nOPC_WAIT\n"
       "OPC_PUSH_BYTE 3\nOPC_WAIT\n"},
      {"if (a || a) wait 1; wait 2;",
       "OPC_EVAL_LOCAL_0\nOPC_JUMP_IF_TRUE_KEEP @+10\nOPC_EVAL_LOCAL_0\nOPC_CAST_BOOL\nOPC_JUMP_IF_FALSE @+16\n"
       "OPC_PUSH_BYTE 1\nOPC_WAIT\nOPC_PUSH_BYTE 2\nOPC_WAIT\n"},
      // Endless loops have no test; any other constant is tested.
      {"while (1) { wait 1; }", "OPC_PUSH_BYTE 1\nOPC_WAIT\nOPC_JUMP_BACK @+4\n"},
      {"for (;;) { wait 1; }", "OPC_PUSH_BYTE 1\nOPC_WAIT\nOPC_JUMP_BACK @+4\n"},
      {"while (\"a\") wait 1;", "OPC_PUSH_STRING \"a\"\nOPC_JUMP_IF_FALSE @+16\nOPC_PUSH_BYTE 1\nOPC_WAIT\nOPC_JUMP_BACK @+4\n"},
      // The loop's locals exist before it starts.
      {"while (a) { x = 1; }", "OPC_CREATE_LOCAL x\nOPC_EVAL_LOCAL_1\nOPC_JUMP_IF_FALSE @+17\nOPC_PUSH_BYTE 1\nOPC_SET_LOCAL0\n"
                                "OPC_JUMP_BACK @+7\n"},
      // continue goes to the step, break past the loop.
      {"for (i = 0; i < 3; i++) { if (i) continue; wait 1; }",
       "OPC_PUSH_ZERO\nOPC_CREATE_LOCAL i\nOPC_SET_LOCAL0\nOPC_EVAL_LOCAL_0\nOPC_PUSH_BYTE 3\nOPC_LESS\nOPC_JUMP_IF_FALSE @+34\n"
       "OPC_EVAL_LOCAL_0\nOPC_JUMP_IF_FALSE @+25\nOPC_JUMP @+28\nOPC_PUSH_BYTE 1\nOPC_WAIT\nOPC_LOCAL0_REF\nOPC_INC\n"
       "OPC_SET_VARIABLE\nOPC_JUMP_BACK @+9\n"},
      {"while (1) { if (a) break; wait 1; }",
       "OPC_EVAL_LOCAL_0\nOPC_JUMP_IF_FALSE @+13\nOPC_JUMP @+19\nOPC_PUSH_BYTE 1\nOPC_WAIT\nOPC_JUMP_BACK @+4\n"},
      // A block's own locals are removed when it ends.
      {"if (a) { x = 1; wait x; } wait 2;",
       "OPC_EVAL_LOCAL_0\nOPC_JUMP_IF_FALSE @+18\nOPC_PUSH_BYTE 1\nOPC_CREATE_LOCAL x\nOPC_SET_LOCAL0\nOPC_EVAL_LOCAL_0\n"
       "OPC_WAIT\nOPC_REMOVE_LOCALS 1\nOPC_PUSH_BYTE 2\nOPC_WAIT\n"},
  });
}

TEST_F(CompilerCodeTest, SwitchTablesSortKeysDescendingWithTheDefaultLast) {
  ExpectBodies({
      {"switch (a) { case 3: wait 1; break; case \"a\": wait 2; default: wait 3; }",
       "OPC_EVAL_LOCAL_0\nOPC_SWITCH @+24\nOPC_PUSH_BYTE 1\nOPC_WAIT\nOPC_JUMP @+51\nOPC_PUSH_BYTE 2\nOPC_WAIT\n"
       "OPC_PUSH_BYTE 3\nOPC_WAIT\nOPC_END_SWITCH\ncase 3 @+10\ncase \"a\" @+18\ncase default @+21\n"},
      // With a default and a break in every case, what every case assigns is visible after.
      {"switch (a) { case 1: x = 1; break; case 2: x = 2; break; default: x = 3; break; } return x;",
       "OPC_EVAL_LOCAL_0\nOPC_SWITCH @+43\nOPC_PUSH_BYTE 1\nOPC_CREATE_LOCAL x\nOPC_SET_LOCAL0\nOPC_JUMP @+70\n"
       "OPC_PUSH_BYTE 2\nOPC_CREATE_LOCAL x\nOPC_SET_LOCAL0\nOPC_JUMP @+70\nOPC_PUSH_BYTE 3\nOPC_CREATE_LOCAL x\n"
       "OPC_SET_LOCAL0\nOPC_JUMP @+70\nOPC_END_SWITCH\ncase 2 @+21\ncase 1 @+10\ncase default @+32\nOPC_EVAL_LOCAL_0\n"
       "OPC_RETURN\n"},
  });
  // Without the default it is not.
  EXPECT_EQ(Compile("main(a) { switch (a) { case 1: x = 1; break; case 2: x = 2; break; } return x; }"),
            "uninitialised variable 'x'");
  // A case that returns leaves the rest of the block reachable.
  EXPECT_EQ(Compile("main(a) { switch (a) { case 1: return; default: y = 1; } z = 2; }"), "");
}

TEST_F(CompilerCodeTest, LocalsAreAssignedOnEveryPathBeforeTheyAreRead) {
  EXPECT_EQ(Compile("main(c) { if (c) x = 1; else x = 2; return x; }"), "");
  EXPECT_EQ(Compile("main(c) { if (c) { x = 1; return; } else x = 2; return x; }"), "");
  EXPECT_EQ(Compile("main(c) { x = 1; x = 2; return x; }"), "");
  EXPECT_EQ(Body("test", "main"), "OPC_PUSH_BYTE 1\nOPC_CREATE_LOCAL x\nOPC_SET_LOCAL0\nOPC_PUSH_BYTE 2\nOPC_SET_LOCAL0\n"
                                  "OPC_EVAL_LOCAL_0\nOPC_RETURN\n");
  // Loop conditions are folded once for the analysis and once for the code: neither keeps a
  // string or a vector (the fixture checks the memory tree is empty after the test).
  EXPECT_EQ(Compile("main() { while ((\"a\" + \"b\") == \"ab\") break; for (; (1, 2, 3) == (1, 2, 3);) break; }"), "");
  // A continue inside an if of a for body: its names exist before the loop.
  EXPECT_EQ(Compile("main(c) { for (i = 0; i < c; i++) { if (i) { y = i; continue; } } }"), "");
  EXPECT_NE(Body("test", "main").find("OPC_CREATE_LOCAL i\nOPC_SET_LOCAL0\nOPC_CREATE_LOCAL y\nOPC_EVAL_LOCAL_1\nOPC_EVAL_LOCAL_2\nOPC_LESS"), std::string::npos)
      << Body("test", "main");
}

TEST_F(CompilerCodeTest, OperandStackLimit) {
  const std::string call = "nativea(1, 1, nativea(), " + Ones(61) + ");";
  EXPECT_EQ(Compile("main() { " + call + " }"), "function exceeds operand stack size");
  const std::string fits = "nativea(1, nativea(), " + Ones(61) + ");";
  EXPECT_EQ(Compile("main() { " + fits + " }"), "");
}

}  // namespace
