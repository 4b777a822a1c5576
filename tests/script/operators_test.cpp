// Operators and casts of script values: one table over every operator and the type pairs it
// defines (result or exact error text), the unary operators, the casts with their messages, the
// string length limit, and errors that return to their raiser.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "variable_fixture.h"

namespace {

using namespace var_test;
using OperatorTest = ScriptVariableTest;

// The value as "<type> <text>", consuming it.
std::string Render(VariableValue *v) {
  // snprintf cuts text past 255 characters, so Render suits the short values of these tables; the
  // concatenation test near the length limit asks for the string's length instead.
  char text[256];
  switch (v->type) {
    case VAR_UNDEFINED:
      snprintf(text, sizeof(text), "undefined");
      break;
    case VAR_INTEGER:
      snprintf(text, sizeof(text), "int %d", v->u.intValue);
      break;
    case VAR_FLOAT:
      snprintf(text, sizeof(text), "float %g", static_cast<double>(v->u.floatValue));
      break;
    case VAR_STRING:
      snprintf(text, sizeof(text), "string %s", SL_ConvertToString(static_cast<int>(v->u.stringValue)));
      break;
    case VAR_VECTOR:
      snprintf(text, sizeof(text), "vector (%g, %g, %g)", static_cast<double>(v->u.vectorValue[0]),
               static_cast<double>(v->u.vectorValue[1]), static_cast<double>(v->u.vectorValue[2]));
      break;
    default:
      // Types without a case above show just their type name, so two values of such a type with
      // different payloads render alike.
      snprintf(text, sizeof(text), "%s", var_typename[v->type]);
      break;
  }
  // The text has been copied into the local buffer by now, so dropping the value's reference
  // cannot pull the string away while it is being read. The caller must not release the value
  // again, but may assign a new one to its slot.
  Release(v);
  return text;
}

// NaN separates ways of computing that agree on ordinary numbers. NaN > 1 is false, so <= as its
// negation gives 1, where a direct <= would give 0. NaN == NaN gives 0, since no difference from
// NaN lies within a tolerance. As a divisor it does not count as zero, so 1 / NaN is nan without
// an error.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// One row of the operator table. The operands are functions that make a value, not values, because
// an evaluation consumes its operands and some values hold references; each is made just before
// its row runs, so building the table holds no strings or objects.
struct BinaryCase {
  int op;
  std::function<VariableValue()> left;
  std::function<VariableValue()> right;
  const char *result;  // Render of the left slot afterwards
  const char *error;   // nullptr: none
};

// Short factories keep the table readable: I(6) makes nothing yet, it returns a function whose
// call makes a new Int(6). The arguments are captured by value, so the functions outlive the call
// that built them.
auto I(int n) { return [n] { return Int(n); }; }
auto F(float f) { return [f] { return Float(f); }; }
// Only the pointer is captured, so the text must live as long as the table; the string literals
// passed here do.
auto S(const char *t) { return [t] { return Str(t); }; }
auto L(const char *t) { return [t] { return IStr(t); }; }
auto V(float x, float y, float z) { return [=] { return Vec(x, y, z); }; }
auto U() { return [] { return Undef(); }; }
// Builds a value of any type from a raw payload, for types that have no factory of their own.
// Equal or different payloads then decide a comparison: animation 8 against animation 9 is 0.
auto T(int type, int payload) { return [=] { return Typed(type, payload); }; }

// Shared by the bit, shift and modulo rows that pair 1.5 with 1: all of them refuse the float with
// the same text, which quotes both values before it names both types.
const char *kUnmatchedFloatInt = "pair '1.5' and '1' has unmatching types 'float' and 'int'";

// The result is expected in the left slot even after an error: undefined for unmatched types, but
// a zero of the result's type for a zero divisor. One zero component is enough to zero the whole
// vector, which is why the divisor's x, y and z each have a row.
TEST_F(OperatorTest, EveryBinaryOperatorAndTypePair) {
  // Worked numbers: a shift by 33 counts as 33 - 32 = 1, so 1 becomes 2, and -8 >> 35 is -8 >> 3 =
  // -1. -7 % 2 truncates the quotient to -3 and leaves -1. 65536 * 65536 is 2^32, whose low 32
  // bits are 0, and the largest int plus 1 wraps to the smallest. 1.0000001f lies about 1.2e-7
  // from 1, inside the tolerance of ==, while 1.00001f lies about 1e-5 away, outside it.
  const std::vector<BinaryCase> cases = {
      // | ^ & take ints only, unconverted.
      {OP_bit_or, I(6), I(3), "int 7", nullptr},
      {OP_bit_ex_or, I(6), I(3), "int 5", nullptr},
      {OP_bit_and, I(6), I(3), "int 2", nullptr},
      {OP_bit_or, F(1.5f), I(1), "undefined", kUnmatchedFloatInt},
      {OP_bit_and, I(1), S("x"), "undefined", "pair '1' and 'x' has unmatching types 'int' and 'string'"},
      // Shifts: count modulo 32, >> keeps the sign.
      {OP_shift_left, I(1), I(33), "int 2", nullptr},
      {OP_shift_left, I(1), I(31), "int -2147483648", nullptr},
      {OP_shift_right, I(-8), I(1), "int -4", nullptr},
      {OP_shift_right, I(-8), I(35), "int -1", nullptr},
      {OP_shift_right, F(1.5f), I(1), "undefined", kUnmatchedFloatInt},
      // %: truncating, sign of the dividend.
      {OP_mod, I(7), I(2), "int 1", nullptr},
      {OP_mod, I(-7), I(2), "int -1", nullptr},
      {OP_mod, I(7), I(-2), "int 1", nullptr},
      {OP_mod, I(7), I(0), "int 0", "divide by 0"},
      {OP_mod, I(std::numeric_limits<int>::min()), I(-1), "int 0", nullptr},
      {OP_mod, F(1.5f), I(1), "undefined", kUnmatchedFloatInt},
      // +: strings take the other operand's text.
      {OP_plus, S("a"), I(1), "string a1", nullptr},
      {OP_plus, I(1), S("a"), "string 1a", nullptr},
      {OP_plus, F(1.5f), S("x"), "string 1.5x", nullptr},
      {OP_plus, V(1, 2, 3), S("x"), "string (1, 2, 3)x", nullptr},
      {OP_plus, S("x"), V(1, 2.5f, -3), "string x(1, 2.5, -3)", nullptr},
      {OP_plus, S("ab"), S("cd"), "string abcd", nullptr},
      {OP_plus, I(1), I(2), "int 3", nullptr},
      {OP_plus, I(std::numeric_limits<int>::max()), I(1), "int -2147483648", nullptr},
      {OP_plus, I(1), F(2.5f), "float 3.5", nullptr},
      {OP_plus, F(0.25f), F(0.5f), "float 0.75", nullptr},
      {OP_plus, V(1, 2, 3), V(1, 1, 1), "vector (2, 3, 4)", nullptr},
      {OP_plus, V(1, 2, 3), F(1), "undefined", "pair '(1, 2, 3)' and '1' has unmatching types 'vector' and 'float'"},
      {OP_plus, L("KEY"), S("x"), "undefined", "pair 'KEY' and 'x' has unmatching types 'localized string' and 'string'"},
      {OP_plus, U(), I(1), "undefined", "pair 'undefined' and '1' has unmatching types 'undefined' and 'int'"},
      {OP_plus, T(VAR_FUNCTION, 4), T(VAR_FUNCTION, 4), "undefined",
       "pair 'function' and 'function' has unmatching types 'function' and 'function'"},
      // - and *: numbers and vectors; a scalar meets a vector as a vector of three.
      {OP_minus, I(5), I(7), "int -2", nullptr},
      {OP_minus, I(std::numeric_limits<int>::min()), I(1), "int 2147483647", nullptr},
      {OP_minus, F(2.5f), I(1), "float 1.5", nullptr},
      {OP_minus, V(1, 2, 3), I(1), "vector (0, 1, 2)", nullptr},
      {OP_minus, V(1, 2, 3), V(1, 2, 3), "vector (0, 0, 0)", nullptr},
      {OP_minus, S("a"), S("b"), "undefined", "pair 'a' and 'b' has unmatching types 'string' and 'string'"},
      {OP_multiply, I(3), I(4), "int 12", nullptr},
      {OP_multiply, I(65536), I(65536), "int 0", nullptr},
      {OP_multiply, V(1, 2, 3), F(2), "vector (2, 4, 6)", nullptr},
      {OP_multiply, I(2), V(1, 2, 3), "vector (2, 4, 6)", nullptr},
      {OP_multiply, V(1, 2, 3), V(2, 2, 0), "vector (2, 4, 0)", nullptr},
      {OP_multiply, S("a"), I(2), "undefined", "pair 'a' and '2' has unmatching types 'string' and 'int'"},
      // /: ints give a float; a zero divisor leaves a zero result.
      {OP_divide, I(7), I(2), "float 3.5", nullptr},
      {OP_divide, I(7), I(0), "float 0", "divide by 0"},
      {OP_divide, F(1), F(0), "float 0", "divide by 0"},
      {OP_divide, F(1), F(kNaN), "float nan", nullptr},
      {OP_divide, F(3), I(2), "float 1.5", nullptr},
      {OP_divide, V(1, 2, 3), I(2), "vector (0.5, 1, 1.5)", nullptr},
      {OP_divide, V(1, 2, 3), V(1, 0, 1), "vector (0, 0, 0)", "divide by 0"},
      {OP_divide, V(1, 2, 3), V(0, 1, 1), "vector (0, 0, 0)", "divide by 0"},
      {OP_divide, V(1, 2, 3), V(1, 1, 0), "vector (0, 0, 0)", "divide by 0"},
      {OP_divide, V(1, 2, 3), V(2, 4, 6), "vector (0.5, 0.5, 0.5)", nullptr},
      {OP_divide, S("a"), S("b"), "undefined", "pair 'a' and 'b' has unmatching types 'string' and 'string'"},
      // Comparisons of numbers; <= and >= negate > and <.
      {OP_less, I(1), I(2), "int 1", nullptr},
      {OP_less, I(2), F(1.5f), "int 0", nullptr},
      {OP_greater, F(2.5f), I(1), "int 1", nullptr},
      {OP_less_equal, I(1), I(1), "int 1", nullptr},
      {OP_greater_equal, I(0), I(1), "int 0", nullptr},
      {OP_less_equal, F(kNaN), I(1), "int 1", nullptr},
      {OP_greater_equal, F(kNaN), I(1), "int 1", nullptr},
      {OP_less, S("a"), S("b"), "undefined", "pair 'a' and 'b' has unmatching types 'string' and 'string'"},
      {OP_greater, V(1, 1, 1), V(0, 0, 0), "undefined",
       "pair '(1, 1, 1)' and '(0, 0, 0)' has unmatching types 'vector' and 'vector'"},
      // ==: after the common type; strings compare by id, floats within 1e-6.
      {OP_equality, U(), U(), "int 1", nullptr},
      {OP_equality, U(), I(0), "undefined", "pair 'undefined' and '0' has unmatching types 'undefined' and 'int'"},
      {OP_equality, I(1), F(1.0000001f), "int 1", nullptr},
      {OP_equality, F(1), F(1.00001f), "int 0", nullptr},
      {OP_equality, F(kNaN), F(kNaN), "int 0", nullptr},
      {OP_equality, S("1"), I(1), "undefined", "pair '1' and '1' has unmatching types 'string' and 'int'"},
      {OP_equality, S("same"), S("same"), "int 1", nullptr},
      {OP_equality, S("a"), S("b"), "int 0", nullptr},
      {OP_equality, L("KEY"), L("KEY"), "int 1", nullptr},
      {OP_equality, V(1, 2, 3), V(1, 2, 3), "int 1", nullptr},
      {OP_equality, V(1, 2, 3), I(1), "int 0", nullptr},
      {OP_equality, I(3), I(3), "int 1", nullptr},
      {OP_equality, T(VAR_FUNCTION, 8), T(VAR_FUNCTION, 8), "int 1", nullptr},
      {OP_equality, T(VAR_ANIMATION, 8), T(VAR_ANIMATION, 9), "int 0", nullptr},
      {OP_equality, T(VAR_CODEPOS, 8), T(VAR_CODEPOS, 8), "undefined",
       "pair 'codepos' and 'codepos' has unmatching types 'codepos' and 'codepos'"},
      {OP_equality, T(VAR_STACK, 8), T(VAR_STACK, 8), "undefined",
       "pair 'stack' and 'stack' has unmatching types 'stack' and 'stack'"},
      {OP_inequality, I(1), I(2), "int 1", nullptr},
      {OP_inequality, S("same"), S("same"), "int 0", nullptr},
      {OP_inequality, U(), I(0), "undefined", "pair 'undefined' and '0' has unmatching types 'undefined' and 'int'"},
      // Not an operator: nothing happens.
      {100, I(1), I(2), "int 1", nullptr},
  };
  for (const BinaryCase &c : cases) {
    VariableValue left = c.left();
    VariableValue right = c.right();
    // The type names are taken before the evaluation, because it overwrites both slots; afterwards
    // the trace could no longer tell which pair the row was about.
    SCOPED_TRACE(std::to_string(c.op) + " " + var_typename[left.type] + "/" + var_typename[right.type]);
    // ScriptError runs the call and hands back the text of the error it raised, or "<no error>",
    // so the rows that succeed and those that fail share one comparison.
    const std::string error = ScriptError([&] { Scr_EvalBinaryOperator(c.op, &left, &right); });
    EXPECT_EQ(error, c.error ? c.error : "<no error>");
    EXPECT_EQ(Render(&left), c.result);
    // An operator consumes its right operand, but the unknown code 100 leaves both slots as they
    // were, so here the test still owns the right value.
    if (c.op == 100) Release(&right);
  }
}

// The test keeps one reference of its own to each object throughout, so that the counts at the end
// show whether the comparisons gave back exactly what they were handed.
TEST_F(OperatorTest, ObjectsCompareByIdentityAndArraysOnlyWhileErrorsReturn) {
  const unsigned int s = AllocObject();
  const unsigned int t = AllocObject();
  const unsigned int array = Scr_AllocArray();
  // Comparing consumes a reference from each operand, so every operand gets an extra one first;
  // without it the first comparison would use up the test's own reference.
  auto ref = [](unsigned int id) {
    AddRefToObject(id);
    return Obj(id);
  };
  VariableValue a = ref(s), b = ref(s);
  Scr_EvalEquality(&a, &b);
  EXPECT_EQ(Render(&a), "int 1");
  a = ref(s), b = ref(t);
  Scr_EvalInequality(&a, &b);
  EXPECT_EQ(Render(&a), "int 1");
  a = ref(array), b = ref(array);
  // Both operands are the same array, and the comparison is still refused, so the error depends on
  // the type and not on identity.
  EXPECT_EQ(ScriptError([&] { Scr_EvalEquality(&a, &b); }),
            "pair 'array' and 'array' has unmatching types 'object' and 'object'");
  EXPECT_EQ(Render(&a), "undefined");
  gScrVarPub.returnOnError = 1;  // matching notify arguments
  a = ref(array), b = ref(array);
  Scr_EvalEquality(&a, &b);
  EXPECT_EQ(gScrVarPub.pendingError, nullptr);
  EXPECT_EQ(Render(&a), "int 1");
  // The flag sits in global state and changes how errors are delivered: while it is set they are
  // left in pendingError, and ScriptError needs them raised.
  gScrVarPub.returnOnError = 0;
  // A count of 1 leaves just the test's own reference; a leaked operand would show as a higher
  // count. The last line then drops that reference.
  for (unsigned int id : {s, t, array}) EXPECT_EQ(Scr_GetRefCount(id), 1);
  for (unsigned int id : {s, t, array}) RemoveRefToObject(id);
}

// These operators work in place: the one slot is both operand and result, and it becomes undefined
// when the operand's type is refused.
TEST_F(OperatorTest, UnaryOperators) {
  const unsigned int array = Scr_AllocArray();
  GetNewArrayVariable(array, 0);
  GetNewArrayVariable(array, 1);
  // The casts and the unary operators share one signature, so Scr_CastBool can sit in the same
  // table as a plain function pointer.
  struct Case {
    void (*op)(VariableValue *);
    std::function<VariableValue()> value;
    const char *result;
    const char *error;
  };
  // ~5 is -6, as ~n equals -n - 1. NaN counts as true because it is not equal to 0, so its
  // negation is 0. The array was given the keys 0 and 1, hence size 2, and its row adds a
  // reference because the operator consumes one; an object that is not an array has size 1.
  const std::vector<Case> cases = {
      {Scr_EvalBoolNot, I(0), "int 1", nullptr},
      {Scr_EvalBoolNot, I(5), "int 0", nullptr},
      {Scr_EvalBoolNot, F(0.5f), "int 0", nullptr},
      {Scr_EvalBoolNot, F(0), "int 1", nullptr},
      {Scr_EvalBoolNot, F(kNaN), "int 0", nullptr},
      {Scr_EvalBoolNot, S("x"), "undefined", "cannot cast string to bool"},
      {Scr_CastBool, I(-3), "int 1", nullptr},
      {Scr_CastBool, U(), "undefined", "cannot cast undefined to bool"},
      {Scr_EvalBoolComplement, I(5), "int -6", nullptr},
      {Scr_EvalBoolComplement, F(1), "undefined", "~ cannot be applied to \"float\""},
      {Scr_EvalSizeValue, S("hello"), "int 5", nullptr},
      {Scr_EvalSizeValue, [] { return Obj(AllocObject()); }, "int 1", nullptr},
      {Scr_EvalSizeValue, [array] { AddRefToObject(array); return Obj(array); }, "int 2", nullptr},
      {Scr_EvalSizeValue, I(1), "undefined", "size cannot be applied to int"},
      {Scr_EvalSizeValue, V(1, 2, 3), "undefined", "size cannot be applied to vector"},
  };
  for (const Case &c : cases) {
    VariableValue v = c.value();
    SCOPED_TRACE(c.result);
    EXPECT_EQ(ScriptError([&] { c.op(&v); }), c.error ? c.error : "<no error>");
    EXPECT_EQ(Render(&v), c.result);
  }
  RemoveRefToObject(array);
}

// A string cast may refuse a value, while the debug cast has a text for every row here, falling
// back to a type word such as "struct" or "array".
TEST_F(OperatorTest, CastsToStringDebugStringAndVector) {
  const struct {
    std::function<VariableValue()> value;
    const char *asString;  // nullptr: refused
    const char *asDebug;
  } cases[] = {
      {I(5), "string 5", "string 5"},
      {F(0.1f), "string 0.1", "string 0.1"},
      {V(1, 2.5f, -3), "string (1, 2.5, -3)", "string (1, 2.5, -3)"},
      {S("s"), "string s", "string s"},
      {L("KEY"), nullptr, "string KEY"},
      {U(), nullptr, "string undefined"},
      {[] { return Obj(AllocObject()); }, nullptr, "string struct"},
      {[] { return Obj(Scr_AllocArray()); }, nullptr, "string array"},
      {T(VAR_CODEPOS, 1), nullptr, "string codepos"},
  };
  for (const auto &c : cases) {
    VariableValue v = c.value();
    // The name is saved before the cast, since a refused value turns undefined and its own type
    // could no longer be put into the expected message.
    const std::string type = var_typename[v.type];
    SCOPED_TRACE(type);
    // A refusal is reported through the return value with the message left in pendingError, not
    // raised, which is why no ScriptError wraps this call.
    const bool converted = Scr_CastString(&v);
    EXPECT_EQ(converted, c.asString != nullptr);
    if (c.asString) {
      EXPECT_EQ(Render(&v), c.asString);
      EXPECT_EQ(gScrVarPub.pendingError, nullptr);
    } else {
      EXPECT_EQ(v.type, VAR_UNDEFINED) << "a refused value is released";
      // The guard matters when no message was set: building a std::string from a null pointer is
      // undefined behaviour, whereas an empty string simply fails the comparison.
      EXPECT_EQ(std::string(gScrVarPub.pendingError ? gScrVarPub.pendingError : ""),
                "cannot cast " + type + " to string");
      // The first pending message is the one kept, so without clearing it the next refused row
      // would still show this row's type.
      Scr_ClearErrorMessage();
    }
    // The first cast has consumed or rewritten its value, so the debug cast starts from a new one
    // made by the same factory.
    VariableValue d = c.value();
    Scr_CastDebugString(&d);
    EXPECT_EQ(Render(&d), c.asDebug);
  }

  // A failed string cast is the message an operator then reports.
  VariableValue left = IStr("KEY");
  VariableValue right = Int(1);
  EXPECT_FALSE(Scr_CastString(&left));
  // The message pending from the cast replaces the usual "pair ... has unmatching types" text; by
  // now the left value is undefined and could no longer name its real type.
  EXPECT_EQ(ScriptError([&] { Scr_UnmatchingTypesError(&left, &right); }), "cannot cast localized string to string");

  // Three slots make a vector; the lowest holds the third component.
  VariableValue slots[3] = {Float(3), Float(2.5f), Int(1)};
  // The slots lie in the order a stack would give them, last component lowest: slots[2] = 1
  // becomes x, slots[1] = 2.5 becomes y and slots[0] = 3 becomes z. The int is converted, and the
  // vector replaces slots[0].
  Scr_CastVector(slots);
  EXPECT_EQ(Render(&slots[0]), "vector (1, 2.5, 3)");
  VariableValue thrown[3] = {Int(3), Str("y"), Int(1)};
  EXPECT_EQ(ScriptError([&] { Scr_CastVector(thrown); }), "type string is not a float");
  // After a failure all three slots are released, also the two that held valid numbers, so a
  // caller has nothing left to clean up.
  for (VariableValue &v : thrown) EXPECT_EQ(v.type, VAR_UNDEFINED);
  gScrVarPub.returnOnError = 1;
  VariableValue bad[3] = {Int(3), Str("y"), Int(1)};
  Scr_CastVector(bad);
  EXPECT_STREQ(gScrVarPub.pendingError, "type string is not a float");
  EXPECT_EQ(gScrVarPub.errorArgument, 2) << "the second component is parameter 2";
  Scr_ClearErrorMessage();
  // The vector sits in slots[2], the x component. Parameters are numbered as index + 1, so it is
  // reported as 3, just as index 1 was reported as 2 above.
  VariableValue first[3] = {Int(3), Int(2), Vec(0, 0, 0)};
  Scr_CastVector(first);
  EXPECT_EQ(gScrVarPub.errorArgument, 3) << "the first component is parameter 3";
  for (VariableValue &v : first) EXPECT_EQ(v.type, VAR_UNDEFINED);
  Scr_ClearErrorMessage();
  gScrVarPub.returnOnError = 0;
}

// Through the operator function and through the dispatch of binary operators alike.
TEST_F(OperatorTest, ConcatenationStopsAtTheLongestString) {
  // 4095 + 4095 = 8190 characters make 8191 bytes with the terminator and are accepted; 4096 +
  // 4096 = 8192 characters need 8193 bytes and are refused.
  const std::string a4095(4095, 'a'), b4095(4095, 'b'), a4096(4096, 'a');
  const std::function<void(VariableValue *, VariableValue *)> evals[] = {
      Scr_EvalPlus, [](VariableValue *l, VariableValue *r) { Scr_EvalBinaryOperator(OP_plus, l, r); }};
  for (const auto &eval : evals) {
    VariableValue left = Str(a4095.c_str());
    VariableValue right = Str(b4095.c_str());
    eval(&left, &right);
    // An ASSERT, because the next check reads the slot as a string id, which has no meaning if the
    // type is different.
    ASSERT_EQ(left.type, VAR_STRING);
    EXPECT_EQ(SL_GetStringLen(static_cast<int>(left.u.stringValue)), 8190) << "8,191 bytes with the terminator fit";
    EXPECT_EQ(right.type, VAR_UNDEFINED);
    Release(&left);
    left = Str(a4096.c_str());
    right = Str(a4096.c_str());
    const std::string error = ScriptError([&] { eval(&left, &right); });
    // rfind with position 0 is a test for a prefix: it yields 0 only if the message starts with
    // this text. The rest of the long message is not compared.
    EXPECT_EQ(error.rfind("cannot concat \"aaaa", 0), 0u) << error;
    EXPECT_EQ(left.type, VAR_UNDEFINED);
    EXPECT_EQ(right.type, VAR_UNDEFINED);
  }
}

// With returnOnError set, an operator comes back to its caller after an error, so the left slot
// must already hold a usable value and the message must wait in pendingError until it is cleared.
TEST_F(OperatorTest, ErrorsThatReturnLeaveTheStatedResultAndTheFirstMessage) {
  gScrVarPub.returnOnError = 1;
  VariableValue left = Int(1), right = Int(0);
  Scr_EvalDivide(&left, &right);
  EXPECT_EQ(Render(&left), "float 0");
  EXPECT_STREQ(gScrVarPub.pendingError, "divide by 0");
  // The message of the division is left pending on purpose. The second error still makes the left
  // slot undefined, but must not replace the earlier text.
  left = Str("a"), right = Int(2);
  Scr_EvalMinus(&left, &right);
  EXPECT_EQ(Render(&left), "undefined");
  EXPECT_STREQ(gScrVarPub.pendingError, "divide by 0") << "the first message is the one kept";
  Scr_ClearErrorMessage();
  // Only x of the divisor is zero, yet y and z of the result are zero as well: the division fails
  // as a whole and leaves no partly computed vector.
  left = Vec(1, 1, 1), right = Vec(0, 1, 1);
  Scr_EvalDivide(&left, &right);
  EXPECT_EQ(Render(&left), "vector (0, 0, 0)");
  EXPECT_EQ(right.type, VAR_UNDEFINED);
  Scr_ClearErrorMessage();
  gScrVarPub.returnOnError = 0;
}

}  // namespace
