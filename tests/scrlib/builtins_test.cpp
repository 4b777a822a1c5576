// The language builtins as scripts see them: each case compiles a one-line script that calls a
// builtin of the stock tables and compares the value it hands back (or the error it raises).
#include <string>
#include <vector>

#include "scrlib_fixture.h"

namespace {

// One row of a test table, holding script text and the text it must yield. ExpectAll passes the
// rows to Eval as expressions that produce a value, while the print and assert test passes them to
// Exec as statements.
struct EvalCase {
  // Script source inside a C++ literal, so script escapes are doubled: "a\\tb" here reaches the
  // script compiler as a\tb and becomes a tab there.
  const char *expr;
  // The result as text, either the printed value or "error: " with the message. Text hides the
  // type, since the float 5 and the integer 5 both read "5"; a case that cares about the type
  // wraps the call in isfloat or isint.
  const char *expected;
};

class BuiltinsTest : public ScrLibTest {
 protected:
  void ExpectAll(const std::vector<EvalCase> &cases) {
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the appended expression tells
    // which row failed.
    for (const EvalCase &c : cases) EXPECT_EQ(Eval(c.expr), c.expected) << c.expr;
  }
};

// Colour stripping removes a caret followed by a digit and keeps other carets, so "^1red^ ^x end^"
// loses just its first two characters. Placeholders are chosen by number, not by position, so "&&2
// then &&1" swaps the arguments.
TEST_F(BuiltinsTest, StringNumberAndEncodingBuiltins) {
  // In timetostring the seconds count from the start of 2012, not 1970, so 10 gives 00:00:10 on
  // 2012-01-01. The isarray test also accepts a struct. The float conversion of a string gives 0
  // for ".5", although "-3.5" converts in full.
  ExpectAll({
      {"strpixlen(\"mm\")", "27"},
      {"strpixlen(\"^1a\")", "15.5"},
      {"strcolorstrip(\"^1red^ ^x end^\")", "red^ ^x end^"},
      {"strctrlstrip(\"a\\tb c\\nd\")", "ab cd"},
      {"toupper(\"abc-Xyz\")", "ABC-XYZ"},
      {"strrepl(\"aaa\", \"a\", \"bb\")", "bbbbbb"},
      {"strrepl(\"abc\", \"\", \"x\")", "abc"},
      {"test_placeholders(\"&&1 and &&2, \\\\&&1\", \"x\", \"y\")", "x and y, &&1"},
      {"test_placeholders(\"&&2 then &&1\", \"x\", \"y\")", "y then x"},
      {"pow(2, 10)", "1024"},
      {"sha256(\"abc\")", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha256(\"\")", ""},
      {"base64encode(\"hello world\")", "aGVsbG8gd29ybGQ="},
      {"base64decode(\"aGVsbG8gd29ybGQ=\")", "hello world"},
      {"base64decode(\"!!not base64\")", ""},
      {"float(\"-3.5\")", "-3.5"},
      {"float(\".5\")", "0"},
      {"float(\"x1\")", "0"},
      {"float(7)", "7"},
      {"float((1, 2, 3))", "error: cannot cast vector to float"},
      {"isarray(spawnstruct())", "1"},
      {"isarray([])", "1"},
      {"isarray(3)", "0"},
      {"isstring(\"a\")", "1"},
      {"isstring(&\"KEY\")", "0"},
      {"isvector((1, 2, 3))", "1"},
      {"isfloat(1.5)", "1"},
      {"isint(1.5)", "0"},
      {"isentity(spawnstruct())", "0"},
      {"vectoradd((1, 2, 3), 1, 1, 1)", "(2, 3, 4)"},
      {"timetostring(10, 1, \"%Y-%m-%d %H:%M:%S\")", "2012-01-01 00:00:10"},
      {"toupper()", "error: Usage: string = ToUpper ( <string> )"},
      {"pow(1)", "error: Usage: pow(<float> ,<float>)"},
  });
  // The placeholder errors name what is wrong after "&&".
  EXPECT_EQ(Eval("test_placeholders(\"&&x\")"),
            "error: strreplace expects an integer after && or expects escaping by useing \\& instead.");
  // Zero is refused because placeholders count from 1, the first argument after the format text.
  EXPECT_EQ(Eval("test_placeholders(\"&&0\")"), "error: strreplace expects an integer after && which is in range between 1 and 9.");
  // "&&2" needs two arguments after the format text, and the call passes just "a".
  EXPECT_EQ(Eval("test_placeholders(\"&&2\", \"a\")"),
            "error: strreplace expects as many additional arguments as your integer after && says so.");
}

// Both splitters prefer to break at a space and drop that space. The character splitter also
// starts its pieces with the colour in force: "ab^2cdefg" at 3 gives "^7ab^2c", then "^2def" and
// "^2g". The colour code does not count towards the 3 characters.
TEST_F(BuiltinsTest, WrappingByCharactersAndPixels) {
  // The join helper puts "|" between pieces, so a single string shows both where the text was cut
  // and how many pieces came back.
  ExpectAll({
      {"join(strtokbypixlen(\"short\", 200))", "short"},
      {"join(strtokbypixlen(\"\", 200))", ""},
      {"join(strtokbypixlen(\"ab\", 3000000000.0))", "ab"},  // a width beyond the int range
      {"join(strtokbypixlen(\"aaaa bbbb cccc\", 50))", "aaaa bbbb|cccc"},
      {"join(strtokbylen(\"abcdefgh\", 3))", "^7abc|^7def|^7gh"},
      {"join(strtokbylen(\"ab^2cdefg\", 3))", "^7ab^2c|^2def|^2g"},
      {"join(strtokbylen(\"aaa bbbbb\", 5))", "^7aaa|^7bbbbb"},
  });
  // Every character crosses a tiny width: 32 one-character pieces, then the rest as the 33rd.
  std::string text(40, 'w');
  const std::string expected = [] {
    std::string s;
    for (int i = 0; i < 32; ++i) s += "w|";
    // 40 characters less the 32 split off leave 8, which stay together although they are wider
    // than the limit.
    return s + std::string(8, 'w');
  }();
  EXPECT_EQ(Eval("join(strtokbypixlen(\"" + text + "\", 1))"), expected);
  // Two characters a piece would need 100 pieces for 200 characters, but the splitter stops at 33
  // here as well.
  EXPECT_EQ(Eval("strtokbylen(\"" + std::string(200, 'x') + "\", 2).size"), "33");
}

// The third argument of SubStr is a length, so (2, 3) on "abcdef" gives "cde", whereas getsubstr
// takes an end index. Likewise strSplit keeps empty fields, whereas strtok drops them.
TEST_F(BuiltinsTest, StringExtensions) {
  // Character codes wrap at 256, so chr(321) is 321 - 256 = 65, "A". Repetition stops before a
  // copy that would not fit: 2730 copies of "abc" make 8190 characters, and 2047 copies of "abcd"
  // make 8188, as one more would reach 8192.
  ExpectAll({
      {"StrLen(\"abcd\")", "4"},
      {"SubStr(\"abcdef\", 2, 3)", "cde"},
      {"SubStr(\"abc\", 5)", ""},
      {"SubStr(\"abc\", -4, -1)", ""},
      {"GetChar(\"A\", 0)", "65"},
      {"GetChar(\"abc\", -1)", "error: GetChar: index out of range"},
      {"StrICmp(\"ABC\", \"abd\")", "-1"},
      {"IsStartStr(\"abc\", \"\")", "1"},
      {"endsWith(\"abc\", \"bc\")", "1"},
      {"endsWith(\"c\", \"bc\")", "0"},
      {"StrReplace(\"aXbXc\", \"X\", \"--\")", "a--b--c"},
      {"strreplace(\"aXb\", \"X\", \"-\")", "a-b"},
      {"StrReplace(\"abX\", \"X\", \"\")", "ab"},
      {"StrReplace(\"a;b\", \";;\", \":\")", "a;b"},
      {"StrReplace(12, \"3\", \":\")", "12"},
      {"StrTrim(\"  a b \\t\")", "a b"},
      {"join(strSplit(\"a,,b,\", \",\"))", "a||b|"},
      {"strSplit(\"\", \",\").size", "1"},
      {"strSplit(\"\", \"\").size", "0"},
      {"join(strSplit(\"abc\", \"\"))", "a|b|c"},
      {"strFormat(\"%d%%\", 2.7)", "2%"},
      {"strFormat(\"%s|%s|%v|%c|%\", \"t\", 3, (1, 2, 3), 65)", "t|3|(1 2 3)|A|%"},
      {"strFormat(\"%g %f\", 0.5, 1)", "0.5 1.000000"},
      {"strFormat(\"%d\")", "error: parameter 1 does not exist"},
      {"ord(\"a\")", "97"},
      {"ord()", "0"},
      {"chr(321)", "A"},
      {"strRepeat(\"ab\", 3)", "ababab"},
      {"strRepeat(\"ab\", -1)", ""},
      {"strRepeat(\"ab\", 5)", "ababababab"},
      {"strRepeat(\"\", 5)", ""},
      {"StrLen(strRepeat(\"abc\", 9000))", "8190"},  // whole copies up to the limit
      {"StrLen(strRepeat(\"abcd\", 9000))", "8188"},
      {"indexOf(\"abcabc\", \"c\", 3)", "5"},
      {"strFind(\"abc\", \"x\")", "-1"},
      {"strContains(\"abc\", \"bc\")", "1"},
      {"strPadLeft(\"7\", 3, \"0\")", "007"},
      {"strPadRight(\"7\", 3)", "7  "},
      {"stripColorCodes(\"^1a^^2b\")", "a^b"},
      {"StrLen()", "error: StrLen: needs one string parameter"},
  });
}

// 64-bit operands may come as strings because they can exceed a script integer. Addition wraps at
// the top of the range, division truncates towards zero (7 / -2 is -3), and a shift count is taken
// modulo 64: 68 acts as 4, so 0x10 becomes 256.
TEST_F(BuiltinsTest, MathsAndIntegerExtensions) {
  // Halves round upwards, so -2.5 gives -2 and 2.5 gives 3. The reflection normal need not have
  // unit length: (0, 2, 0) acts as (0, 1, 0). A range excludes its end, and a step of 0 is
  // replaced by one that leads towards the end, while leaving the step out counts upwards and
  // makes range(5, 0) empty.
  ExpectAll({
      {"clamp(5, 0, 3)", "3"},
      {"lerp(0, 10, 0.25)", "2.5"},
      {"round(-2.5)", "-2"},
      {"round(2.5)", "3"},
      {"round(3000000000.0)", "2147483647"},  // saturates instead of an undefined conversion
      {"log(0)", "0"},
      {"log10(1000)", "3"},
      {"hypot(3, 4)", "5"},
      {"sign(-0.5)", "-1"},
      {"mod(-1, 360)", "359"},
      {"mod(5, 0)", "0"},
      {"angledelta(350, 10)", "20"},
      {"dot((1, 2, 3), (4, 5, 6))", "32"},
      {"vectorcross((1, 0, 0), (0, 1, 0))", "(0, 0, 1)"},
      {"vectorreflect((1, -1, 0), (0, 2, 0))", "(1, 1, 0)"},
      {"vectorproject((3, 4, 0), (2, 0, 0))", "(3, 0, 0)"},
      {"vectorproject((3, 4, 0), (0, 0, 0))", "(0, 0, 0)"},
      {"vectorclamp((5, -5, 1), (0, 0, 0), (2, 2, 2))", "(2, 0, 1)"},
      {"Int64OP(\"9223372036854775807\", \"+\", 1)", "-9223372036854775808"},
      {"Int64OP(7, \"/\", -2)", "-3"},
      {"Int64OP(-7, \"%\", 2)", "-1"},
      {"Int64OP(\"-9223372036854775808\", \"/\", -1)", "-9223372036854775808"},
      {"Int64OP(1, \"/\", 0)", "error: Int64OP: divide by zero"},
      {"Int64OP(\"0x10\", \"<<\", 68)", "256"},
      {"Int64OP(\"-16\", \">>\", 2)", "-4"},
      {"Int64OP(3, \"<\", 4)", "1"},
      {"Int64OP(3, \"**\", 4)", "error: Int64OP: unknown operator"},
      {"Int64OP(3, \"\")", "error: Int64OP: empty operator string"},
      {"Int64OP(1.5, \"+\", 1)", "error: Int64: cannot cast parameter to int64"},
      {"Int64IsInt(\"2147483648\")", "0"},
      {"Int64IsInt(\"-2147483648\")", "1"},
      {"Int64ToInt(\"4294967297\")", "1"},
      {"join(range(5))", "0|1|2|3|4"},
      {"range(5, 0).size", "0"},
      {"join(range(5, 0, 0))", "5|4|3|2|1"},
      {"join(range(5, 0, -2))", "5|3|1"},
      {"join(range(0, 10, 3))", "0|3|6|9"},
      {"range()", "error: range: needs (end) or (start, end [, step])"},
  });
}

// Random builtins are tested where the outcome is fixed: randomint excludes its bound, so
// randomint(1) must be 0, and an empty range is an error. Angles are in degrees. The tangent of 90
// is huge but finite, and taking abs makes the check independent of its sign.
TEST_F(BuiltinsTest, LanguageMathsVectorsAndValueTests) {
  // The asin argument is just above 1, yet its message prints it rounded as "1". The closer test
  // is strict, so equal distances give 0. Points beyond a segment are clamped to its end: x = 20
  // becomes 10.
  ExpectAll({
      {"randomint(1)", "0"},
      {"randomintrange(5, 5)", "error: RandomIntRange range must be positive integer."},
      {"randomint(0)", "error: RandomInt parm must be positive integer."},
      {"randomfloatrange(2, 1)", "error: Scr_RandomFloatRange range must be positive float."},
      {"sin(90)", "1"},
      {"cos(0)", "1"},
      {"abs(tan(90)) > 1000000", "1"},
      {"asin(1.0000001)", "error: 1 out of range"},
      {"acos(1)", "0"},
      {"atan(1)", "45"},
      {"int(\"12abc\")", "12"},
      {"int(\"abc\")", "0"},
      {"int(-2.7)", "-2"},
      {"int((1, 2, 3))", "error: cannot cast vector to int"},
      {"min(3, 3)", "3"},
      {"abs(-5)", "5"},
      {"isfloat(abs(-5))", "1"},
      {"isfloat(floor(2))", "1"},
      {"ceil(1.2)", "2"},
      {"sqrt(16)", "4"},
      {"distance((0, 0, 0), (3, 4, 0))", "5"},
      {"distance2d((0, 0, 7), (3, 4, 0))", "5"},
      {"distancesquared((0, 0, 0), (3, 4, 0))", "25"},
      {"length((0, 3, 4))", "5"},
      {"closer((0, 0, 0), (1, 0, 0), (2, 0, 0))", "1"},
      {"closer((0, 0, 0), (1, 0, 0), (1, 0, 0))", "0"},
      {"vectornormalize((0, 0, 5))", "(0, 0, 1)"},
      {"vectornormalize((0, 0, 0))", "(0, 0, 0)"},
      {"vectorlerp((0, 0, 0), (10, 10, 10), 0.5)", "(5, 5, 5)"},
      {"vectorfromlinetopoint((0, 0, 0), (10, 0, 0), (5, 5, 0))", "(0, 5, 0)"},
      {"vectorfromlinetopoint((1, 1, 1), (1, 1, 1), (5, 5, 0))",
       "error: The two points on the line must be different from each other"},
      {"pointonsegmentnearesttopoint((0, 0, 0), (10, 0, 0), (20, 5, 0))", "(10, 0, 0)"},
      {"pointonsegmentnearesttopoint((0, 0, 0), (10, 0, 0), (4, 5, 0))", "(4, 0, 0)"},
      {"anglestoforward((0, 90, 0))[1]", "1"},
      {"combineangles((0, 90, 0), (0, 90, 0))[1]", "180"},
      {"issubstr(\"abcdef\", \"cd\")", "1"},
      {"getsubstr(\"abcdef\", 2)", "cdef"},
      {"getsubstr(\"abcdef\", 2, 4)", "cd"},
      {"getsubstr(\"abc\", 5)", ""},
      {"tolower(\"AbC\")", "abc"},
      {"join(strtok(\"a,,b\", \",\"))", "a|b"},
      {"strtok(\"\", \",\").size", "0"},
      {"isdefined(undefined)", "0"},
      {"isdefined(spawnstruct())", "1"},
      {"isplayernumber(63)", "1"},
      {"isplayernumber(64)", "0"},
      {"worldentnumber()", "1022"},
      {"isalive(spawnstruct())", "0"},
      {"isplayer(3)", "0"},
      {"isdefined(getentbynum(1024))", "0"},
      {"getarraykeys(3)", "error: Parameter (int) must be an array"},
      {"spawnturret()", "error: parameter 1 does not exist"},
  });
  // Filling the array takes several statements, so this runs a whole script, and the expected text
  // keeps the newline written by out. String and integer keys count together; their order is left
  // unchecked.
  EXPECT_EQ(RunScript("main()\n{\n  a = [];\n  a[\"k\"] = 1;\n  a[0] = 2;\n  out(getarraykeys(a).size);\n}\n"), "2\n");
}

// Percent signs in script text must come out unchanged. If the text were used as a format, "%s"
// and "%d" would read arguments that were never passed.
TEST_F(BuiltinsTest, PrintsAndAssertsNeverTakeScriptTextAsAFormat) {
  // The empty result means no error was raised and out was not called; the printed text is
  // captured separately.
  EXPECT_EQ(RunScript("main()\n{\n  print(\"100%s %d\", 5, \" \", (1, 2, 3));\n  println();\n  println(\"x\");\n}\n"), "");
  const std::string printed = print_capture::Take();
  // Arguments are joined without separators, so 5 directly follows "%d" and the space before the
  // vector is an argument of its own.
  EXPECT_NE(printed.find("100%s %d5 (1, 2, 3)\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("\nx\n"), std::string::npos) << printed;
  // An empty expectation means the statement ran without an error. A print channel must exist
  // before it can be selected, so the successful row creates "testchan" first.
  const std::vector<EvalCase> statements = {
      {"assert(0)", "error: assert fail"},
      {"assert(1)", ""},
      {"assertex(0, \"why\")", "error: assert fail: why"},
      {"assertmsg(\"%s\")", "error: assert fail: %s"},
      {"setprintchannel(\"no such channel\")", "error: Invalid Print Channel"},
      {"setprintchannel(1.5)", "error: Invalid Print Channel"},
      {"createprintchannel(\"testchan\"); setprintchannel(\"testchan\")", ""},
      {"createprintchannel()", "error: illegal call to createprintchannel()"},
  };
  // ExpectAll does not fit here because it evaluates expressions, while these rows are statements,
  // one of them two in a row.
  for (const EvalCase &c : statements) EXPECT_EQ(Exec(c.expr), c.expected) << c.expr;
}

}  // namespace
