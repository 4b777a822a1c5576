// The interpreter on hand-assembled bytecode: calls and their arguments, locals, the operators,
// switch tables, function pointers and methods, the call-depth limit, the endless-loop guard,
// and the error recovery that repairs each failing instruction and goes on with the next.
#include <gtest/gtest.h>

#include "core/isolated.h"
#include "scrlib/scrlib.h"
#include "scrlib/scrlib_local.h"
#include "vm_fixture.h"

namespace {

using vm_test::Log;

// The latest local is local 0, so in sub, where a is created before b, b is local 0 and a is local
// 1. Arguments are pushed last first, and log writes the top value first: sub pushes b, then a,
// and logs "10 3". For the subtraction it pushes a before b, which gives 10 - 3 = 7.
TEST_F(ScriptVmTest, CallsBindArgumentsToParametersAndReturnTheirValue) {
  scr_asm::Program p = Assemble(R"(
  main:
    OPC_CREATE_LOCAL t
    OPC_CHECK_PARAMS_END
    OPC_PRE_CALL
    OPC_PUSH_BYTE 3
    OPC_PUSH_BYTE 10
    OPC_CALL_SCRIPT @sub          // sub(10, 3)
    OPC_SET_LOCAL0
    OPC_EVAL_LOCAL_0
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_PRE_CALL
    OPC_PUSH_STRING "only"
    OPC_CALL_SCRIPT @show         // show("only"): b is undefined
    OPC_POP
    OPC_CALL_SCRIPT_NOARGS @nothing
    OPC_CALL_BUILTIN_1 log        // a function that ends without return gives undefined
    OPC_POP
    OPC_CALL_SCRIPT_NOARGS @leftover
    OPC_CALL_BUILTIN_0 depth      // log(depth, 9): the values the callee left under its result are gone
    OPC_CALL_BUILTIN_2 log
    OPC_POP
    OPC_END
  leftover:
    OPC_CHECK_PARAMS_END
    OPC_PUSH_STRING "left"
    OPC_PUSH_EMPTY_ARRAY
    OPC_PUSH_BYTE 9
    OPC_RETURN
  sub:
    OPC_CREATE_LOCAL_PARAM a
    OPC_CREATE_LOCAL_PARAM b
    OPC_CHECK_PARAMS_END
    OPC_EVAL_LOCAL_0              // b
    OPC_EVAL_LOCAL_1              // a
    OPC_CALL_BUILTIN_2 log        // log(a, b)
    OPC_POP
    OPC_EVAL_LOCAL_1
    OPC_EVAL_LOCAL_0
    OPC_SUB
    OPC_RETURN
  show:
    OPC_CREATE_LOCAL_PARAM a
    OPC_CREATE_LOCAL_PARAM b
    OPC_CHECK_PARAMS_END
    OPC_CREATE_LOCAL inner        // a block's local, removed again when the block ends
    OPC_PUSH_BYTE 7
    OPC_SET_LOCAL0
    OPC_REMOVE_LOCALS 1
    OPC_EVAL_LOCAL_0
    OPC_EVAL_LOCAL_1
    OPC_CALL_BUILTIN_2 log
    OPC_POP
    OPC_END
  nothing:
    OPC_CHECK_PARAMS_END
    OPC_END
  )");
  Exec(p, "main");
  // In the last entry the 1 is the depth read with just the callee's 9 on the stack. Had "left"
  // and the empty array stayed below it, the reading would be 3.
  EXPECT_EQ(Log(), (std::vector<std::string>{"10 3", "7", "only undefined", "undefined", "1 9"}));

  // A thread started from outside gets its arguments the same way: pushed last first.
  Log().clear();
  Scr_AddString("y");
  Scr_AddString("x");
  Exec(p, "show", 2);
  EXPECT_EQ(Log(), (std::vector<std::string>{"x y"}));
  EXPECT_EQ(Printed().find("script runtime error"), std::string::npos);
}

struct OperatorCase {
  const char *code;  // pushes and the operator; the result is logged
  const char *expected;
};

TEST_F(ScriptVmTest, EveryOperatorWorksOnTheStack) {
  // The left operand is pushed first: 2 and then 9 give 2 - 9 = -7, and 16 shifted right by 2
  // gives 4. The bit operators take 12 (1100) and 10 (1010) to 14 (1110), 6 (0110) and 8 (1000).
  // OPC_VECTOR is the other way round, with x pushed last. The row that begins with 7 has that
  // value lying below both vectors while they are added.
  const OperatorCase cases[] = {
      {"OPC_PUSH_BYTE 12\nOPC_PUSH_BYTE 10\nOPC_BIT_OR", "14"},
      {"OPC_PUSH_BYTE 12\nOPC_PUSH_BYTE 10\nOPC_BIT_XOR", "6"},
      {"OPC_PUSH_BYTE 12\nOPC_PUSH_BYTE 10\nOPC_BIT_AND", "8"},
      {"OPC_PUSH_STRING \"a\"\nOPC_PUSH_STRING \"a\"\nOPC_EQUAL", "1"},
      {"OPC_PUSH_BYTE 1\nOPC_PUSH_FLOAT 1\nOPC_NOT_EQUAL", "0"},
      {"OPC_PUSH_BYTE 2\nOPC_PUSH_BYTE 3\nOPC_LESS", "1"},
      {"OPC_PUSH_BYTE 2\nOPC_PUSH_BYTE 3\nOPC_GREATER", "0"},
      {"OPC_PUSH_BYTE 3\nOPC_PUSH_BYTE 3\nOPC_LESS_EQUAL", "1"},
      {"OPC_PUSH_BYTE 2\nOPC_PUSH_BYTE 3\nOPC_GREATER_EQUAL", "0"},
      {"OPC_PUSH_BYTE 1\nOPC_PUSH_BYTE 4\nOPC_SHIFT_LEFT", "16"},
      {"OPC_PUSH_BYTE 16\nOPC_PUSH_BYTE 2\nOPC_SHIFT_RIGHT", "4"},
      {"OPC_PUSH_BYTE 2\nOPC_PUSH_BYTE 3\nOPC_ADD", "5"},
      {"OPC_PUSH_STRING \"a\"\nOPC_PUSH_BYTE 1\nOPC_ADD", "a1"},
      {"OPC_PUSH_BYTE 2\nOPC_PUSH_BYTE 9\nOPC_SUB", "-7"},
      {"OPC_PUSH_FLOAT 1.5\nOPC_PUSH_BYTE 4\nOPC_MUL", "6"},
      {"OPC_PUSH_BYTE 8\nOPC_PUSH_BYTE 2\nOPC_DIV", "4"},
      {"OPC_PUSH_BYTE 7\nOPC_PUSH_BYTE 3\nOPC_MOD", "1"},
      {"OPC_PUSH_ZERO\nOPC_BOOL_NOT", "1"},
      {"OPC_PUSH_BYTE 5\nOPC_BOOL_COMPLEMENT", "-6"},
      {"OPC_PUSH_NEG_USHORT 300\nOPC_CAST_BOOL", "1"},
      {"OPC_PUSH_STRING \"abc\"\nOPC_SIZE", "3"},
      {"OPC_PUSH_BYTE 3\nOPC_PUSH_FLOAT 2.5\nOPC_PUSH_BYTE 1\nOPC_VECTOR", "(1, 2.5, 3)"},
      {"OPC_PUSH_VECTOR 1 2 3", "(1, 2, 3)"},
      {"OPC_PUSH_BYTE 7\nOPC_PUSH_VECTOR 1 2 3\nOPC_PUSH_VECTOR 1 1 1\nOPC_ADD\nOPC_PUSH_STRING \"\"\nOPC_ADD", "(2, 3, 4)"},
      {"OPC_PUSH_INT -70000", "-70000"},
      {"OPC_PUSH_ISTRING \"KEY\"", "&KEY"},
      {"OPC_PUSH_EMPTY_ARRAY\nOPC_SIZE", "0"},
  };
  for (const OperatorCase &c : cases) {
    Log().clear();
    scr_asm::Program p = Assemble(std::string("t:\nOPC_CHECK_PARAMS_END\n") + c.code +
                                  "\nOPC_CALL_BUILTIN_1 log\nOPC_POP\nOPC_END\n");
    Exec(p, "t");
    ASSERT_EQ(Log().size(), 1u) << c.code;
    EXPECT_EQ(Log()[0], c.expected) << c.code;
  }
  EXPECT_EQ(Printed().find("script runtime error"), std::string::npos);
}

// The interpreter computes operators on two ints or two floats itself: every such pair must give
// what the operator functions give, bit for bit, at the edges of both types.
std::string RawValueText(const VariableValue &v) {
  char text[64];
  // Prints the bits and not the number, so that 0.0 (00000000) and -0.0 (80000000) differ and two
  // NaNs with the same bits match. The raw builtin has to log in this same format, as the test
  // compares the two texts.
  snprintf(text, sizeof(text), "%s %08x", var_typename[v.type], static_cast<unsigned int>(v.u.intValue));
  return text;
}

VariableValue Number(const char *text) {
  VariableValue v;
  // A float written as 1e30 has none of these three characters and would be read as an int, so an
  // ordinary float in the test's list needs its point.
  if (strpbrk(text, ".ni")) {  // a float: it has a point, or is nan or inf
    v.type = VAR_FLOAT;
    v.u.floatValue = std::strtof(text, nullptr);
  } else {
    v.type = VAR_INTEGER;
    v.u.intValue = static_cast<int>(std::strtoll(text, nullptr, 10));
  }
  return v;
}

TEST_F(ScriptVmTest, OperatorsOnNumbersOfOneTypeGiveWhatTheOperatorFunctionsGive) {
  // Edges for the operators: the two int limits overflow in sums and products, and the shift
  // counts 31 and 33 lie on both sides of the 32 bits of an int. With 10 ints and 11 floats there
  // are 100 + 121 = 221 pairs, and none mixes the types.
  const char *ints[] = {"0", "1", "-1", "7", "-7", "31", "33", "2147483647", "-2147483648", "65536"};
  // 3.0e38 added to itself passes the largest float and gives inf; 1.0e-45 is read as the smallest
  // denormal; 0.1 and 0.2 have no exact binary form, so their sum and product are rounded.
  const char *floats[] = {"0.0", "-0.0", "0.1", "0.2", "1.5", "-2.5", "3.0e38", "1.0e-45", "nan", "inf", "-inf"};
  struct Pair {
    const char *a;
    const char *b;
  };
  std::vector<Pair> pairs;
  for (const char *a : ints)
    for (const char *b : ints) pairs.push_back({a, b});
  for (const char *a : floats)
    for (const char *b : floats) pairs.push_back({a, b});
  // Walks the opcodes by number, so the binary operators must stay consecutive from OPC_BIT_OR to
  // OPC_MOD. The range tests below, for the bit operators and for the comparisons, rest on the
  // same order.
  for (unsigned int op = OPC_BIT_OR; op <= OPC_MOD; ++op) {
    for (const Pair &pair : pairs) {
      VariableValue a = Number(pair.a), b = Number(pair.b);
      // Has to be read before the evaluation: afterwards a holds the result, and a comparison of
      // two floats leaves an int there.
      const bool isFloat = a.type == VAR_FLOAT;
      // Only pairs the operator functions take without an error.
      if (isFloat && (op <= OPC_BIT_AND || op == OPC_SHIFT_LEFT || op == OPC_SHIFT_RIGHT || op == OPC_MOD)) continue;
      // A zero divisor is an error and is left out; -0.0 equals 0.0f and goes with it, while a NaN
      // divisor compares unequal and stays. The int pair -2147483648 and -1 stays too, though its
      // quotient 2147483648 fits no int, so both ways of computing must agree on it.
      if ((op == OPC_DIV || op == OPC_MOD) && (isFloat ? b.u.floatValue == 0.0f : b.u.intValue == 0)) continue;
      const std::string push = std::string(isFloat ? "OPC_PUSH_FLOAT " : "OPC_PUSH_INT ");
      Scr_EvalBinaryOperator(static_cast<int>(op), &a, &b);
      const bool compare = op >= OPC_EQUAL && op <= OPC_GREATER_EQUAL;
      // The right operand as a constant in the code and as a local's value; the result as a
      // value, stored into a local (empty, or holding a string), and for a comparison as the
      // decision of a condition's jump that follows it, leaving nothing on the stack.
      const std::string operands[] = {push + pair.a + "\n" + push + pair.b,
                                       push + pair.b + "\nOPC_SET_LOCAL0\n" + push + pair.a + "\nOPC_EVAL_LOCAL_0"};
      const std::string log = "\nOPC_CALL_BUILTIN_1 raw\nOPC_POP\nOPC_END\n";
      for (const std::string &operand : operands) {
        const std::string what = operand + " " + Scr_OpcodeName(op);
        // v is created last and so is local 0, which holds the right operand in the second form; w
        // is local 1, which takes the stored result.
        const std::string start = "t:\nOPC_CREATE_LOCAL w\nOPC_CREATE_LOCAL v\nOPC_CHECK_PARAMS_END\n";
        const std::string run = operand + "\n" + Scr_OpcodeName(op);
        const std::string stored = run + "\nOPC_SET_LOCAL 1\nOPC_EVAL_LOCAL_1";
        for (const std::string &code : {start + run + log, start + stored + log,
                                        start + "OPC_PUSH_STRING \"old\"\nOPC_SET_LOCAL 1\n" + stored + log}) {
          Log().clear();
          Exec(Assemble(code), "t");
          ASSERT_EQ(Log().size(), 1u) << code;
          EXPECT_EQ(Log()[0], RawValueText(a)) << code;
        }
        if (!compare) continue;
        Log().clear();
        // The label false comes after the string is logged, so a false comparison skips to the
        // depth reading. That reading is 0 when the jump has consumed the condition, and would be
        // 1 if a value were left.
        Exec(Assemble(start + run + "\nOPC_JUMP_IF_FALSE @false\nOPC_PUSH_STRING \"true\"\nOPC_CALL_BUILTIN_1 log\n"
                      "OPC_POP\nfalse:\nOPC_CALL_BUILTIN_0 depth\nOPC_CALL_BUILTIN_1 log\nOPC_POP\nOPC_END\n"),
             "t");
        const std::vector<std::string> expected =
            a.u.intValue ? std::vector<std::string>{"true", "0"} : std::vector<std::string>{"0"};
        EXPECT_EQ(Log(), expected) << what << " and a jump";
      }
    }
  }
  EXPECT_EQ(Printed().find("script runtime error"), std::string::npos);
}

TEST_F(ScriptVmTest, SwitchJumpsToItsCaseTheDefaultOrPastTheTable) {
  // The table stands behind the case bodies. A body that does not jump away runs into
  // OPC_END_SWITCH, which must step over the case entries: other goes on to done that way, and one
  // goes on to the second "after".
  scr_asm::Program p = Assemble(R"(
  sw:
    OPC_CREATE_LOCAL_PARAM v
    OPC_CHECK_PARAMS_END
    OPC_EVAL_LOCAL_0
    OPC_SWITCH @table
  three:
    OPC_PUSH_STRING "three"
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_JUMP @done
  a:
    OPC_PUSH_STRING "a"
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_JUMP @done
  other:
    OPC_PUSH_STRING "default"
    OPC_CALL_BUILTIN_1 log
    OPC_POP
  table:
    OPC_END_SWITCH
    case 3 @three
    case "a" @a
    default @other
  done:
    OPC_PUSH_STRING "after"
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_END
  nodefault:
    OPC_CREATE_LOCAL_PARAM v
    OPC_CHECK_PARAMS_END
    OPC_EVAL_LOCAL_0
    OPC_SWITCH @table2
  one:
    OPC_PUSH_STRING "one"
    OPC_CALL_BUILTIN_1 log
    OPC_POP
  table2:
    OPC_END_SWITCH
    case 1 @one
    OPC_PUSH_STRING "after"
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_END
  )");
  struct {
    const char *label;
    void (*push)();
    std::vector<std::string> expected;
  } cases[] = {
      {"sw", [] { Scr_AddInt(3); }, {"three", "after"}},
      {"sw", [] { Scr_AddString("a"); }, {"a", "after"}},
      {"sw", [] { Scr_AddInt(7); }, {"default", "after"}},
      {"sw", [] { Scr_AddString("b"); }, {"default", "after"}},
      // A float cannot be switched on: reported, then the default case runs.
      {"sw", [] { Scr_AddFloat(3.0f); }, {"default", "after"}},
      {"nodefault", [] { Scr_AddInt(1); }, {"one", "after"}},
      {"nodefault", [] { Scr_AddInt(9); }, {"after"}},
      {"nodefault", [] { Scr_AddFloat(1.0f); }, {"after"}},
  };
  for (auto &c : cases) {
    Log().clear();
    c.push();
    Exec(p, c.label, 1);
    EXPECT_EQ(Log(), c.expected) << c.label;
  }
  const std::string printed = Printed();
  EXPECT_NE(printed.find("cannot switch on float"), std::string::npos) << printed;
}

TEST_F(ScriptVmTest, FunctionPointersMethodsAndSelf) {
  // On the stack the arguments lie lowest, then the object, then the function value if there is
  // one. The field y is read before x, so that log, which writes the top value first, gives x and
  // then y.
  scr_asm::Program p = Assemble(R"(
  main:
    OPC_CREATE_LOCAL s
    OPC_CHECK_PARAMS_END
    OPC_CALL_BUILTIN_0 spawnstruct
    OPC_SET_LOCAL0
    OPC_PRE_CALL
    OPC_PUSH_BYTE 5
    OPC_EVAL_LOCAL_0
    OPC_CALL_SCRIPT_METHOD @setx        // s setx(5)
    OPC_POP
    OPC_PRE_CALL
    OPC_PUSH_BYTE 6
    OPC_EVAL_LOCAL_0
    OPC_PUSH_FUNCTION @sety
    OPC_CALL_SCRIPT_METHOD_POINTER      // s [[::sety]](6)
    OPC_POP
    OPC_LOCAL_OBJECT 0
    OPC_EVAL_FIELD y
    OPC_LOCAL_OBJECT 0
    OPC_EVAL_FIELD x
    OPC_CALL_BUILTIN_2 log              // log(s.x, s.y)
    OPC_POP
    OPC_PRE_CALL
    OPC_PUSH_FUNCTION @whoami
    OPC_CALL_SCRIPT_POINTER             // [[::whoami]](): self is the thread's self, the level
    OPC_POP
    OPC_EVAL_LOCAL_0
    OPC_CALL_BUILTIN_METHOD_0 log       // s log(): a struct is not an entity
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_END
  setx:
    OPC_CREATE_LOCAL_PARAM v
    OPC_CHECK_PARAMS_END
    OPC_EVAL_LOCAL_0
    OPC_SET_SELF_FIELD x
    OPC_CALL_SCRIPT_NOARGS @whoami      // a call from a method keeps its self
    OPC_POP
    OPC_END
  sety:
    OPC_CREATE_LOCAL_PARAM v
    OPC_CHECK_PARAMS_END
    OPC_EVAL_LOCAL_0
    OPC_SELF_OBJECT
    OPC_FIELD_REF y
    OPC_SET_VARIABLE
    OPC_END
  whoami:
    OPC_CHECK_PARAMS_END
    OPC_PUSH_SELF
    OPC_PUSH_LEVEL
    OPC_EQUAL
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_END
  )");
  Exec(p, "main");
  // The 0 comes from whoami called inside setx, where self is the struct and not the level; the 1
  // comes from whoami called by main. The failed method call logs nothing itself and leaves the
  // undefined that the next log writes.
  EXPECT_EQ(Log(), (std::vector<std::string>{"0", "5 6", "1", "undefined"}));
  const std::string printed = Printed();
  EXPECT_NE(printed.find("struct is not an entity"), std::string::npos) << printed;
}

TEST_F(ScriptVmTest, ACallBeyondTheDepthLimitFailsAndItsCallerGoesOn) {
  // level.n counts the bodies entered, since deep increments it before calling itself. The failed
  // call still has to leave a value for the OPC_POP behind it; with that, each of the 30 frames
  // unwinds normally and main can read the count.
  scr_asm::Program p = Assemble(R"(
  main:
    OPC_CHECK_PARAMS_END
    OPC_PUSH_ZERO
    OPC_SET_LEVEL_FIELD n
    OPC_CALL_SCRIPT_NOARGS @deep
    OPC_POP
    OPC_EVAL_LEVEL_FIELD n
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_END
  deep:                              // level.n++; deep();
    OPC_CHECK_PARAMS_END
    OPC_LEVEL_FIELD_REF n
    OPC_INC
    OPC_SET_VARIABLE
    OPC_CALL_SCRIPT_NOARGS @deep
    OPC_POP
    OPC_END
  )");
  Exec(p, "main");
  // The thread's first function is frame 1; frames 2..31 run deep; the call at depth 31 fails.
  EXPECT_EQ(Log(), (std::vector<std::string>{"30"}));
  const std::string printed = Printed();
  const std::string message = "script stack overflow (too many embedded function calls)";
  const size_t first = printed.find(message);
  EXPECT_NE(first, std::string::npos) << printed;
  EXPECT_EQ(printed.find(message, first + 1), std::string::npos) << "reported once";
}

TEST_F(ScriptVmTest, AThreadStartBeyondTheDepthLimitFailsWithUndefined) {
  scr_asm::Program p = Assemble(R"(
  main:
    OPC_CHECK_PARAMS_END
    OPC_PUSH_ZERO
    OPC_SET_LEVEL_FIELD n
    OPC_THREAD @deep 0
    OPC_POP
    OPC_EVAL_LEVEL_FIELD n
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_END
  deep:                              // level.n++; log(depth()); x = thread deep(v); log(x)
    OPC_CHECK_PARAMS_END
    OPC_LEVEL_FIELD_REF n
    OPC_INC
    OPC_SET_VARIABLE
    OPC_CALL_BUILTIN_0 depth
    OPC_PUSH_BYTE 1
    OPC_THREAD @deep 1
    OPC_CALL_BUILTIN_0 depth
    OPC_CALL_BUILTIN_3 log
    OPC_POP
    OPC_END
  )");
  Exec(p, "main");
  ASSERT_FALSE(Log().empty());
  EXPECT_EQ(Log().back(), "30");
  // Innermost first: the failed start left undefined and the depth the call's value needs.
  const std::string innermost = Log().front();
  // deep pushes the depth, starts the thread, reads the depth again and logs the three values top
  // first, so an entry reads: later depth, x, earlier depth. From the first space on, that leaves
  // x and the earlier depth to compare.
  EXPECT_EQ(innermost.substr(innermost.find(' ')), " undefined 0") << innermost;
  EXPECT_NE(Printed().find("script stack overflow (too many embedded function calls)"), std::string::npos);
}

TEST_F(ScriptVmTest, AnEntityThatDoesNotExistIsAnUnknownObject) {
  Scr_SetClassMap(0);
  // The depth goes on the stack first, then the entity, so the second reading counts two values:
  // the 0 and the undefined that takes the entity's place. log writes the top value first, hence
  // "2 undefined 0".
  scr_asm::Program p = Assemble(R"(
  main:
    OPC_CHECK_PARAMS_END
    OPC_CALL_BUILTIN_0 depth
    OPC_PUSH_ENTITY 0 77
    OPC_CALL_BUILTIN_0 depth
    OPC_CALL_BUILTIN_3 log
    OPC_POP
    OPC_END
  )");
  Exec(p, "main");
  EXPECT_EQ(Log(), (std::vector<std::string>{"2 undefined 0"}));
  EXPECT_NE(Printed().find("unknown object"), std::string::npos);
}

// A replaced function is left for its replacement wherever its first instruction is fetched, also
// at a jump back to it from its own body (which would loop forever otherwise). The replacement
// goes on in the same frame, past the prologue, so it has none of its own.
TEST_F(ScriptVmTest, AJumpBackToAReplacedFunctionsStartGoesToTheReplacement) {
  scr_asm::BuiltinTable builtins = vm_test::Builtins();
  builtins["replacefunc"] = {GScrExt_ReplaceFunc};
  // The warm loop raises i to 1, 2 and 3 and jumps back twice, as 3 is not less than 3. In looping
  // the function to replace is pushed last, so it is replacefunc's first argument and the
  // replacement its second. The running body goes on after the call, logs once, and meets the
  // replacement when it jumps back to its own start.
  scr_asm::Program p = scr_asm::Assemble(R"(
  main:
    OPC_CREATE_LOCAL i
    OPC_CHECK_PARAMS_END
    OPC_PUSH_ZERO
    OPC_SET_LOCAL0
  warm:                           // the loop guard's first back jump is behind us
    OPC_LOCAL0_REF
    OPC_INC
    OPC_SET_VARIABLE
    OPC_EVAL_LOCAL_0
    OPC_PUSH_BYTE 3
    OPC_LESS
    OPC_JUMP_IF_FALSE @warmed
    OPC_JUMP_BACK @warm
  warmed:
    OPC_CALL_SCRIPT_NOARGS @looping
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_END
  looping:
    OPC_CHECK_PARAMS_END
    OPC_PUSH_FUNCTION @replacement
    OPC_PUSH_FUNCTION @looping
    OPC_CALL_BUILTIN_2 replacefunc
    OPC_POP
    OPC_PUSH_STRING "looping ran"
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_JUMP_BACK @looping
  replacement:
    OPC_PUSH_BYTE 7
    OPC_RETURN
  )",
                                         builtins);
  vm_test::ClockStepMsec() = 1000;  // should the hook be missed, the loop guard soon ends the loop
  Exec(p, "main");
  vm_test::ClockStepMsec() = 0;
  ScrExt_ReplaceFunc_Reset();
  // The 7 is returned from the replacement in looping's frame, so main receives it as the value of
  // its call to looping.
  EXPECT_EQ(Log(), (std::vector<std::string>{"looping ran", "7"}));
  EXPECT_EQ(Printed().find("script runtime error"), std::string::npos);
}

TEST_F(ScriptVmTest, AnEndlessLoopKillsItsWholeThread) {
  scr_asm::Program p = Assemble(R"(
  main:
    OPC_CHECK_PARAMS_END
    OPC_CALL_SCRIPT_NOARGS @spin
    OPC_POP
    OPC_PUSH_STRING "main goes on"
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_END
  spin:
    OPC_CREATE_LOCAL i
    OPC_CHECK_PARAMS_END
    OPC_PUSH_STRING "before"
    OPC_CALL_BUILTIN_1 log
    OPC_POP
  loop:
    OPC_JUMP_BACK @loop
    OPC_PUSH_STRING "after"
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_END
  )");
  vm_test::ClockStepMsec() = 1;  // each guard check sees a millisecond pass
  Exec(p, "main");
  vm_test::ClockStepMsec() = 0;
  // Neither "after" nor "main goes on" may appear: spin does not get past its loop, and as it was
  // called and not started as a thread, main's frame is killed with it.
  EXPECT_EQ(Log(), (std::vector<std::string>{"before"}));
  const std::string printed = Printed();
  // The same loop is reported twice in nearly the same words, so each search includes the end of
  // its message up to the line break; a text cut off after "thread" would match both.
  EXPECT_NE(printed.find("script runtime error: potential infinite loop in script - killing thread (no map_rotate).\n"),
            std::string::npos);
  EXPECT_NE(printed.find("script runtime error: potential infinite loop in script - killing thread.\n"),
            std::string::npos);
}

// The first endless loop has the guard's six seconds; loops that follow it within ten seconds have
// a quarter second each, so that a script starting runaways again and again cannot hold frame
// after frame; ten quiet seconds give the whole six seconds back.
TEST_F(ScriptVmTest, RunawaysThatFollowAKilledOneAreKilledSooner) {
  scr_asm::Program p = Assemble(R"(
  main:
    OPC_CHECK_PARAMS_END
  loop:
    OPC_JUMP_BACK @loop
    OPC_END
  )");
  // The clock time one runaway thread took before the guard killed it.
  const auto runawayMsec = [&] {
    // The clock is read while its step is 0, so the read itself adds nothing. It counts
    // microseconds, which is why the difference is divided by 1000.
    const long long start = vm_test::ManualClock();
    vm_test::ClockStepMsec() = 1;
    Exec(p, "main");
    vm_test::ClockStepMsec() = 0;
    return (vm_test::ManualClock() - start) / 1000;
  };
  const long long first = runawayMsec();
  EXPECT_GT(first, SCR_VM_LOOP_TIMEOUT_MSEC);
  EXPECT_LT(first, SCR_VM_LOOP_TIMEOUT_MSEC + 50);
  // Each of these starts right after the previous kill on the manual clock, so all three fall
  // within the ten seconds and get the short limit.
  for (int i = 0; i < 3; ++i) {
    const long long next = runawayMsec();
    EXPECT_GT(next, SCR_VM_RUNAWAY_REPEAT_MSEC) << i;
    EXPECT_LT(next, SCR_VM_RUNAWAY_REPEAT_MSEC + 50) << i;
  }
  // With the step this large, the single clock read below lets the whole quiet time pass at once.
  vm_test::ClockStepMsec() = SCR_VM_RUNAWAY_MEMORY_MSEC;
  vm_test::ManualClock();
  vm_test::ClockStepMsec() = 0;
  EXPECT_GT(runawayMsec(), SCR_VM_LOOP_TIMEOUT_MSEC);
  EXPECT_NE(Printed().find("potential infinite loop in script - killing thread.\n"), std::string::npos);
}

// fan(d) calls itself twice while d > 0: no loop and no overflow, only 2^d calls, which the loop
// guard must cut short at calls and thread starts as it does at back jumps. A killed call takes
// its whole thread with it; a killed inline thread takes the threads that started it, up to main's,
// which goes on.
TEST_F(ScriptVmTest, ARecursionThatFansOutIsKilledByTheLoopGuard) {
  struct Case {
    const char *form;
    const char *call;  // with ARGS where its arguments are pushed
    // False for the three forms that are calls, since main's frame belongs to the killed thread;
    // true for the three that start threads, where main's own thread survives and logs its line.
    bool mainGoesOn;
  };
  const Case cases[] = {
      {"call", "OPC_PRE_CALL\nARGS\nOPC_CALL_SCRIPT @fan", false},
      {"call through a function value", "OPC_PRE_CALL\nARGS\nOPC_PUSH_FUNCTION @fan\nOPC_CALL_SCRIPT_POINTER", false},
      {"method call", "OPC_PRE_CALL\nARGS\nOPC_PUSH_LEVEL\nOPC_CALL_SCRIPT_METHOD @fan", false},
      {"thread", "ARGS\nOPC_THREAD @fan 1", true},
      {"thread through a function value", "ARGS\nOPC_PUSH_FUNCTION @fan\nOPC_THREAD_POINTER 1", true},
      {"method thread", "ARGS\nOPC_PUSH_LEVEL\nOPC_THREAD_METHOD @fan 1", true},
  };
  // Static, so that the counting native can be a lambda without captures; the unary plus there
  // turns it into a plain function pointer for the table.
  static int calls;
  scr_asm::BuiltinTable builtins = vm_test::Builtins();
  builtins["counted"] = {+[] { ++calls; }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.form);
    const auto withArgs = [&](const char *args) {
      std::string text = c.call;
      // Each form has ARGS once. Without it find would give npos and replace would throw
      // std::out_of_range.
      text.replace(text.find("ARGS"), 4, args);
      return text;
    };
    // main is frame 1 and fan(28) down to fan(0) take frames 2 to 30, within the 31 frames that
    // the depth limit test sees running, so an overflow does not end the recursion. Uncut, it
    // would make 2^29 - 1 = 536870911 calls.
    scr_asm::Program p = scr_asm::Assemble(
        "main:\nOPC_CHECK_PARAMS_END\n" + withArgs("OPC_PUSH_BYTE 28") +
            "\nOPC_POP\nOPC_PUSH_STRING \"main goes on\"\nOPC_CALL_BUILTIN_1 log\nOPC_POP\nOPC_END\n"
            "fan:\nOPC_CREATE_LOCAL_PARAM d\nOPC_CHECK_PARAMS_END\nOPC_CALL_BUILTIN_0 counted\nOPC_POP\n"
            "OPC_EVAL_LOCAL_0\nOPC_JUMP_IF_FALSE @done\n" +
            withArgs("OPC_EVAL_LOCAL_0\nOPC_PUSH_BYTE 1\nOPC_SUB") + "\nOPC_POP\n" +
            withArgs("OPC_EVAL_LOCAL_0\nOPC_PUSH_BYTE 1\nOPC_SUB") + "\nOPC_POP\ndone:\nOPC_END\n",
        builtins);
    calls = 0;
    vm_test::Log().clear();
    print_capture::Start();
    vm_test::ClockStepMsec() = 100;  // the guard trips at its 61st clock read
    Exec(p, "main");
    vm_test::ClockStepMsec() = 0;
    EXPECT_GT(calls, 1024);
    EXPECT_LT(calls, 100000);
    EXPECT_EQ(Log(), c.mainGoesOn ? std::vector<std::string>{"main goes on"} : std::vector<std::string>{});
    EXPECT_NE(Printed().find("script runtime error: potential infinite loop in script - killing thread.\n"),
              std::string::npos);
  }
}

TEST_F(ScriptVmTest, WhileTheMapLoadsTheLoopGuardWarnsOnceThenKillsTheThread) {
  // while (level.n) level.n--; with a clock that moves 7 s at every look: each back jump trips.
  struct Case {
    int turns;
    bool finishes;
  };
  // With 1 turn the loop jumps back once, gets the warning, finds n at 0 and leaves. With 3 turns
  // the first back jump warns and the second kills the thread, so "done" is not reached.
  for (const Case c : {Case{1, true}, Case{3, false}}) {
    SCOPED_TRACE(c.turns);
    scr_asm::Program p = Assemble(R"(
  main:
    OPC_CHECK_PARAMS_END
    OPC_PUSH_BYTE )" + std::to_string(c.turns) + R"(
    OPC_SET_LEVEL_FIELD n
  loop:
    OPC_EVAL_LEVEL_FIELD n
    OPC_JUMP_IF_FALSE @done
    OPC_LEVEL_FIELD_REF n
    OPC_DEC
    OPC_SET_VARIABLE
    OPC_JUMP_BACK @loop
  done:
    OPC_PUSH_STRING "done"
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_END
  )");
    Scr_Settings(0, 0, 1);  // errors end the map: not while it loads, which would end the server
    Scr_SetLoading(1);
    vm_test::ClockStepMsec() = 7000;
    Exec(p, "main");
    vm_test::ClockStepMsec() = 0;
    Scr_SetLoading(0);
    EXPECT_EQ(Log(), c.finishes ? std::vector<std::string>{"done"} : std::vector<std::string>{});
    Log().clear();
    const std::string printed = Printed();
    EXPECT_NE(printed.find("script runtime warning: potential infinite loop in script.\n"), std::string::npos);
    EXPECT_EQ(printed.find("killing thread.\n") != std::string::npos, !c.finishes) << printed;
  }
}

// Each failing instruction, with what it leaves on the stack: the depth after it is the depth
// before its pushes plus its own change.
struct RepairCase {
  const char *setup;   // run before the first depth reading
  const char *code;    // pushes and the failing instruction
  int change;          // net values it leaves
  const char *message;
};

TEST_F(ScriptVmTest, EveryRepairLeavesTheStackConsistent) {
  // A failing instruction that would have given a value leaves one in its place, so a read or a
  // call has change 1, while a store, a reference or a wait has 0. OPC_WAITTILLMATCH 1 has three
  // values pushed and one left. The jump rows aim at the very next instruction, so the second
  // depth reading is reached whichever way they go. The helper named one takes a single parameter,
  // so two pushed arguments are one too many.
  const RepairCase cases[] = {
      {"", "OPC_PUSH_BYTE 1\nOPC_PUSH_BYTE 5\nOPC_EVAL_ARRAY", 1, "is not an array"},
      {"", "OPC_PUSH_BYTE 1\nOPC_EVAL_LOCAL_ARRAY 0", 1, "is not an array"},
      {"", "OPC_PUSH_FLOAT 1.5\nOPC_LOCAL_ARRAY_REF 0", 0, "float is not an array index"},
      {"", "OPC_PUSH_NEG_BYTE 1\nOPC_LOCAL0_ARRAY_REF", 0, "array index -1 out of range"},
      {"", "OPC_LOCAL0_REF\nOPC_PUSH_EMPTY_ARRAY\nOPC_ARRAY_REF", 0, "array is not an array index"},
      // An element by a valid index of a variable that holds no array.
      {"OPC_PUSH_BYTE 3\nOPC_SET_LOCAL0", "OPC_PUSH_BYTE 1\nOPC_LOCAL_ARRAY_REF 0", 0, "int is not an array"},
      {"OPC_PUSH_LEVEL\nOPC_SET_LOCAL0", "OPC_PUSH_BYTE 1\nOPC_LOCAL0_ARRAY_REF\nOPC_PUSH_BYTE 2\nOPC_SET_VARIABLE", 0,
       "struct is not an array"},
      {"OPC_PUSH_FLOAT 1.5\nOPC_SET_LOCAL0", "OPC_LOCAL0_REF\nOPC_PUSH_BYTE 1\nOPC_ARRAY_REF", 0,
       "float is not an array"},
      {"", "OPC_LOCAL0_REF\nOPC_PUSH_FLOAT 1.5\nOPC_CLEAR_ARRAY_ELEMENT", 0, "undefined is not an array"},
      {"OPC_PUSH_EMPTY_ARRAY\nOPC_SET_LOCAL0", "OPC_LOCAL0_REF\nOPC_PUSH_FLOAT 1.5\nOPC_CLEAR_ARRAY_ELEMENT", 0,
       "float is not an array index"},
      {"", "OPC_PUSH_NEG_BYTE 1\nOPC_WAIT", 0, "negative wait is not allowed"},
      {"", "OPC_PUSH_FLOAT -0.5\nOPC_WAIT", 0, "negative wait is not allowed"},
      {"", "OPC_PUSH_INT 838861\nOPC_WAIT", 0, "wait is too long"},
      // Floats whose frames no integer holds, and a NaN, which is not at least 0.
      {"", "OPC_PUSH_FLOAT 1e30\nOPC_WAIT", 0, "wait is too long"},
      {"", "OPC_PUSH_FLOAT inf\nOPC_WAIT", 0, "wait is too long"},
      {"", "OPC_PUSH_FLOAT nan\nOPC_WAIT", 0, "negative wait is not allowed"},
      {"", "OPC_PUSH_STRING \"x\"\nOPC_WAIT", 0, "type string is not a float"},
      {"", "OPC_PRE_CALL\nOPC_PUSH_BYTE 2\nOPC_PUSH_BYTE 1\nOPC_CALL_SCRIPT @one", 1,
       "function called with too many parameters"},
      {"", "OPC_PUSH_BYTE 1\nOPC_CAST_FIELD_OBJECT\nOPC_PUSH_BYTE 4\nOPC_SET_SELF_FIELD f", 0, "is not a field object"},
      {"OPC_PUSH_BYTE 1\nOPC_SET_LOCAL0", "OPC_LOCAL_OBJECT 0\nOPC_EVAL_FIELD x", 1, "is not a field object"},
      {"", "OPC_PUSH_BYTE 1\nOPC_PUSH_BYTE 2\nOPC_CALL_BUILTIN_2 fail", 1, "failing native"},
      {"", "OPC_PUSH_BYTE 1\nOPC_CALL_BUILTIN_1 failafterpush", 1, "failing after a push"},
      {"", "OPC_PUSH_BYTE 1\nOPC_PUSH_LEVEL\nOPC_CALL_BUILTIN_METHOD_1 log", 1, "struct is not an entity"},
      {"", "OPC_PRE_CALL\nOPC_PUSH_BYTE 1\nOPC_PUSH_BYTE 9\nOPC_CALL_SCRIPT_POINTER", 1, "int is not a function pointer"},
      {"", "OPC_PRE_CALL\nOPC_PUSH_BYTE 1\nOPC_PUSH_BYTE 7\nOPC_CALL_SCRIPT_METHOD @one", 1, "int is not an object"},
      {"", "OPC_PRE_CALL\nOPC_PUSH_LEVEL\nOPC_PUSH_STRING \"s\"\nOPC_CALL_SCRIPT_METHOD_POINTER", 1,
       "string is not a function pointer"},
      {"", "OPC_PUSH_BYTE 1\nOPC_PUSH_BYTE 2\nOPC_PUSH_BYTE 9\nOPC_THREAD_POINTER 2", 1, "int is not a function pointer"},
      {"", "OPC_PUSH_BYTE 1\nOPC_PUSH_BYTE 7\nOPC_THREAD_METHOD @one 1", 1, "int is not an object"},
      {"", "OPC_PUSH_BYTE 1\nOPC_PUSH_BYTE 7\nOPC_PUSH_FUNCTION @one\nOPC_THREAD_METHOD_POINTER 1", 1,
       "int is not an object"},
      {"", "OPC_PUSH_EMPTY_ARRAY\nOPC_JUMP_IF_FALSE @next\nnext:", 0, "cannot cast object to bool"},
      {"", "OPC_PUSH_EMPTY_ARRAY\nOPC_JUMP_IF_TRUE_KEEP @next\nnext:", 0, "cannot cast object to bool"},
      {"", "OPC_PUSH_STRING \"a\"\nOPC_PUSH_EMPTY_ARRAY\nOPC_SUB", 1, "script runtime error"},
      {"", "OPC_PUSH_STRING \"a\"\nOPC_PUSH_BYTE 2\nOPC_PUSH_BYTE 1\nOPC_VECTOR", 1, "type string is not a float"},
      {"OPC_PUSH_FLOAT 1.5\nOPC_SET_LOCAL0", "OPC_LOCAL0_REF\nOPC_INC\nOPC_SET_VARIABLE", 0,
       "++ must be applied to an int (applied to float)"},
      {"", "OPC_LOCAL0_REF\nOPC_DEC\nOPC_SET_VARIABLE", 0, "-- must be applied to an int (applied to undefined)"},
      {"", "OPC_PUSH_STRING \"n\"\nOPC_PUSH_BYTE 1\nOPC_WAITTILL", 0, "int is not an object"},
      {"", "OPC_PUSH_BYTE 1\nOPC_PUSH_LEVEL\nOPC_WAITTILL", 0, "first parameter of waittill must evaluate to a string"},
      {"", "OPC_PUSH_BYTE 5\nOPC_PUSH_STRING \"n\"\nOPC_PUSH_BYTE 1\nOPC_WAITTILLMATCH 1", 1, "int is not an object"},
      {"", "OPC_PUSH_BYTE 3\nOPC_PUSH_LEVEL\nOPC_ENDON", 0, "first parameter of endon must evaluate to a string"},
      {"", "OPC_PUSH_STRING \"n\"\nOPC_PUSH_EMPTY_ARRAY\nOPC_ENDON", 0, "array is not an object"},
      {"", "OPC_NOTIFY_MARKER\nOPC_PUSH_BYTE 1\nOPC_PUSH_BYTE 3\nOPC_PUSH_LEVEL\nOPC_NOTIFY", 0,
       "first parameter of notify must evaluate to a string"},
      {"", "OPC_PUSH_FLOAT 2.5\nOPC_SWITCH @table\ntable:\nOPC_END_SWITCH", 0, "cannot switch on float"},
      {"", "OPC_PUSH_INT -5\nOPC_SWITCH @table\ntable:\nOPC_END_SWITCH", 0, "switch index -5 out of range"},
      {"", "OPC_LOCAL_REF_BY_NAME nosuch", 0, "cannot create a new local variable in the debugger"},
  };
  for (const RepairCase &c : cases) {
    Log().clear();
    // Drops what earlier rows printed, so that the message found at the end belongs to this row.
    Printed();
    // Each row runs as one thread: setup, depth, failing code, depth. That the second reading is
    // logged at all shows that the thread went on after the repair.
    scr_asm::Program p = Assemble(std::string("t:\nOPC_CREATE_LOCAL v\nOPC_CHECK_PARAMS_END\n") + c.setup +
                                  "\nOPC_CALL_BUILTIN_0 depth\nOPC_CALL_BUILTIN_1 log\nOPC_POP\n" + c.code +
                                  "\nOPC_CALL_BUILTIN_0 depth\nOPC_CALL_BUILTIN_1 log\nOPC_POP\nOPC_END\n"
                                  "one:\nOPC_CREATE_LOCAL_PARAM a\nOPC_CHECK_PARAMS_END\nOPC_END\n");
    Exec(p, "t");
    ASSERT_EQ(Log().size(), 2u) << c.code;
    // Both readings are taken in the same way, so just their difference counts. For the first row
    // it is 1: the two pushed values are gone and one stands in their place.
    EXPECT_EQ(std::stoi(Log()[1]) - std::stoi(Log()[0]), c.change) << c.code;
    const std::string printed = Printed();
    EXPECT_NE(printed.find(c.message), std::string::npos) << c.code << "\n" << printed;
  }
}

TEST_F(ScriptVmTest, FieldsOfASelfThatIsNoObjectAreRepairedInPlace) {
  // Unlike the int 7 in the repair table, an array is let through as a method's object, so the
  // body runs and the accesses to self are what has to be repaired.
  scr_asm::Program p = Assemble(R"(
  main:
    OPC_CHECK_PARAMS_END
    OPC_PRE_CALL
    OPC_PUSH_EMPTY_ARRAY
    OPC_CALL_SCRIPT_METHOD @onarray
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_END
  onarray:
    OPC_CHECK_PARAMS_END
    OPC_CALL_BUILTIN_0 depth
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_EVAL_SELF_FIELD x            // undefined
    OPC_PUSH_BYTE 4
    OPC_SET_SELF_FIELD y             // the value is dropped
    OPC_SELF_OBJECT                  // a throw-away object stands in
    OPC_EVAL_FIELD z
    OPC_PUSH_BYTE 2
    OPC_SELF_FIELD_REF w
    OPC_SET_VARIABLE
    OPC_CALL_BUILTIN_2 log
    OPC_POP
    OPC_CALL_BUILTIN_0 depth
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_PUSH_BYTE 8
    OPC_RETURN
  )");
  Exec(p, "main");
  ASSERT_EQ(Log().size(), 4u);
  EXPECT_EQ(Log()[1], "undefined undefined");
  EXPECT_EQ(Log()[0], Log()[2]);
  EXPECT_EQ(Log()[3], "8");
  EXPECT_NE(Printed().find("array is not an object"), std::string::npos);
}

// ++ and -- on a local and on a field (logged as "local field"): ints step and wrap at their
// edges, a float stays as it is.
TEST_F(ScriptVmTest, IncrementsStepIntsWithWrapAndLeaveAFloatUnchanged) {
  // The row that sets level.n stands last: the level outlives a single run, so a row after it
  // would log 2147483647 where undefined is expected. The int limits wrap to each other:
  // 2147483647 + 1 becomes -2147483648, and -2147483648 - 1 becomes 2147483647.
  const OperatorCase cases[] = {
      {"OPC_PUSH_FLOAT 1.5\nOPC_SET_LOCAL0\nOPC_LOCAL0_REF\nOPC_INC", "1.5 undefined"},
      {"OPC_PUSH_BYTE 4\nOPC_SET_LOCAL0\nOPC_LOCAL0_REF\nOPC_DEC", "3 undefined"},
      {"OPC_PUSH_INT 2147483647\nOPC_SET_LOCAL0\nOPC_LOCAL0_REF\nOPC_INC", "-2147483648 undefined"},
      {"OPC_PUSH_INT -2147483648\nOPC_SET_LEVEL_FIELD n\nOPC_LEVEL_FIELD_REF n\nOPC_DEC", "undefined 2147483647"},
  };
  for (const OperatorCase &c : cases) {
    Log().clear();
    // Each row's code stops after its ++ or --, and the OPC_SET_VARIABLE added here stores the
    // result. The local is read after the field and so is logged first.
    scr_asm::Program p = Assemble(std::string("t:\nOPC_CREATE_LOCAL x\nOPC_CHECK_PARAMS_END\n") + c.code +
                                  "\nOPC_SET_VARIABLE\nOPC_EVAL_LEVEL_FIELD n\nOPC_EVAL_LOCAL_0\nOPC_CALL_BUILTIN_2 log\n"
                                  "OPC_POP\nOPC_END\n");
    Exec(p, "t");
    EXPECT_EQ(Log(), (std::vector<std::string>{c.expected})) << c.code;
  }
}

TEST_F(ScriptVmTest, OutsideDeveloperModeAnErrorIsSilentAndTheThreadGoesOn) {
  // With these settings the error is still repaired but not printed: the failed element read
  // leaves undefined for log, and the thread runs on to "next".
  Scr_Settings(0, 0, 0);
  scr_asm::Program p = Assemble(R"(
  main:
    OPC_CREATE_LOCAL a
    OPC_CHECK_PARAMS_END
    OPC_PUSH_BYTE 1
    OPC_PUSH_BYTE 5
    OPC_EVAL_ARRAY
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    OPC_PUSH_STRING "next"
    OPC_CALL_BUILTIN_1 log
    OPC_POP
    BYTE 200                          // bytes above the opcode set do nothing
    OPC_NOP
    OPC_PROF_BEGIN 0
    OPC_PROF_END 0
    OPC_END
  )");
  Exec(p, "main");
  EXPECT_EQ(Log(), (std::vector<std::string>{"undefined", "next"}));
  EXPECT_EQ(Printed().find("script runtime error"), std::string::npos);
}

// With returnOnError set, Scr_Error comes back to the native, which makes a second error possible
// within one call. The flag is cleared before the second, so that this one leaves the native in
// the usual way and the interpreter reports.
void TwoErrors() {
  gScrVarPub.returnOnError = 1;
  Scr_Error("the first error");
  gScrVarPub.returnOnError = 0;
  Scr_Error("the second error");
}

TEST_F(ScriptVmTest, OfTwoErrorsBeforeTheReportTheFirstIsReported) {
  scr_asm::Program p = scr_asm::Assemble("t:\nOPC_CHECK_PARAMS_END\nOPC_CALL_BUILTIN_0 two\nOPC_POP\nOPC_END\n",
                                         {{"two", {TwoErrors}}});
  Exec(p, "t");
  const std::string printed = Printed();
  EXPECT_NE(printed.find("the first error"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("the second error"), std::string::npos) << printed;
}

using ScriptVmDeathTest = ScriptVmTest;

TEST_F(ScriptVmDeathTest, AnErrorWithNoScriptRunningEndsTheProcess) {
  // EXPECT_EXIT runs its statement in a child process, so the folder, the settings and the clock
  // step changed in these death tests do not reach the other tests. The last argument is matched
  // against what the child writes to stderr.
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();  // the fatal error writes sys_error.txt
        Scr_Error("raised from a console command");
      },
      testing::ExitedWithCode(1), "raised from a console command");
}

TEST_F(ScriptVmDeathTest, WithErrorsEndingTheMapAnEndlessLoopIsTerminal) {
  // The clock step of 7000 set in the child passes the guard's limit at a single look, so the loop
  // is soon stopped. With errors set to end the map, this ends the process and not just the
  // thread.
  scr_asm::Program p = Assemble("t:\nOPC_CHECK_PARAMS_END\nloop:\nOPC_JUMP_BACK @loop\nOPC_END\n");
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        Scr_Settings(1, 0, 1);
        vm_test::ClockStepMsec() = 7000;
        Exec(p, "t");
      },
      testing::ExitedWithCode(1), "potential infinite loop in script");
}

TEST_F(ScriptVmDeathTest, AnErrorWhileTheMapLoadsInDeveloperModeIsTerminal) {
  // No OPC_POP follows the failing call, as the process ends inside it. The settings stay as the
  // fixture made them, while the loading test above sets them to 0, 0, 1 first and sees just the
  // thread killed.
  scr_asm::Program p = Assemble("t:\nOPC_CHECK_PARAMS_END\nOPC_PUSH_BYTE 1\nOPC_CALL_BUILTIN_1 fail\nOPC_END\n");
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        Scr_SetLoading(1);
        Exec(p, "t");
      },
      testing::ExitedWithCode(1), "script runtime error");
}

}  // namespace
