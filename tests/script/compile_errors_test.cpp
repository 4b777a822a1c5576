// Compile errors: every message of the scanner, the parser and the compiler with the line and the
// column its report points at, one table of (source, message, position); the framing of the
// report on the console and in the error text; and the errors that end the map instead.
#include <string>
#include <vector>

#include "compiler_fixture.h"
#include "core/isolated.h"
#include "core/common.h"
#include "scrlib/scrlib.h"

namespace {

// The compiler only needs natives to be registered, so both bodies stay empty. What sets the two
// apart is the last argument they are registered with below.
void DeveloperNative() {}
void PlainNative() {}

// One source that must fail, with the report it must produce. The first table treats message as a
// prefix, the linking table as the whole text.
struct ErrorCase {
  std::string source;
  const char *message;
  const char *where;  // "line:column" of the report's star, 1-based line, 0-based column
};

// The report's "(file 'x', line N)" line and the star under the column.
std::string ReportedPosition(const std::string &printed) {
  const std::string key = ", line ";
  const size_t at = printed.find(key);
  if (at == std::string::npos) return "<no position>";
  // atoi stops at the closing parenthesis after the number.
  const int line = atoi(printed.c_str() + at + key.size());
  const size_t lineEnd = printed.find('\n', at);
  const size_t textEnd = printed.find('\n', lineEnd + 1);
  const size_t starEnd = printed.find('\n', textEnd + 1);
  const std::string star = printed.substr(textEnd + 1, starEnd - textEnd - 1);
  return std::to_string(line) + ":" + std::to_string(star.find('*'));
}

// Gives an empty string when n is 0 or less.
std::string Repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// ManyArguments(3) gives "main() { plainnative(1,1,1); }". The name must be a registered native,
// so that the argument count is the only thing wrong with the call.
std::string ManyArguments(int n) {
  std::string args;
  for (int i = 0; i < n; ++i) args += i ? ",1" : "1";
  return "main() { plainnative(" + args + "); }";
}

class CompileErrorTest : public ScriptCompilerTest {
 protected:
  // A static function hides the base version instead of overriding it, so the base setup has to be
  // called by name. gtest runs this once per suite, hence again for the death test alias below.
  static void SetUpTestSuite() {
    ScriptCompilerTest::SetUpTestSuite();
    // The final 1 registers a developer command, whose return value normal script may not read; 0
    // registers an ordinary native. The devnative case in the table depends on this difference.
    Scr_AddFunction("devnative", DeveloperNative, 1);
    Scr_AddFunction("plainnative", PlainNative, 0);
  }
};

TEST_F(CompileErrorTest, EveryMessageAtItsPosition) {
  const std::string longString(8192, 'a');
  // Columns count from 0 in the source line: in "main() { x = ; }" the stray semicolon is
  // character 13, hence "1:13". In the nested sum the first "1 + (" starts at column 20 and each
  // is 5 characters long, so 1:180 is the 33rd one, 20 + 32 * 5.
  const std::vector<ErrorCase> cases = {
      // Scanner and grammar: the position is the offending token's.
      {"main() { x = ; }", "bad syntax", "1:13"},
      {"main() { x = a ? 1 : 2; }", "bad syntax", "1:15"},
      {"main() {}\n#include a;\n", "bad syntax", "2:0"},
      {"main() { x = self.sizex; }", "bad syntax", "1:23"},
      {"main() { y = 1; x = -y; }", "bad syntax", "1:21"},
      {"main() { x = 1\n return; }", "bad syntax", "2:1"},
      {"main() { if (1) ; }", "bad syntax", "1:16"},
      {"main() { x = a.size(); }", "bad syntax", "1:19"},
      {"main() { x = 1;", "unexpected end of file found", "1:15"},
      {"+main() {}", "bad syntax", "1:0"},  // "+" and the mode marker before it scan as "++"
      {"main() { @ }", "bad token '@'", "1:9"},
      {"#foo", "bad token '#'", "1:0"},
      {"main() { x = 'a'; }", "bad token '''", "1:13"},
      {"main() { x = \"" + longString + "\"; }", "max string length exceeded: \"", "1:13"},
      // The file's definitions.
      {"/#\n/#\n#/\n#/", "cannot recurse /#", "2:0"},
      {"#/", "#/ has no matching /#", "1:0"},
      {"main() {}\n/#\nf() {}", "/# has no matching #/", "2:0"},
      {"/#\n#using_animtree(\"t\");\n#/", "cannot put #using_animtree inside /# ... #/ comment", "2:0"},
      {"f() {}\nF() {}", "function 'f' already defined", "2:0"},
      {"#include nosuch;\nmain() {}", "Could not find script 'nosuch'", "1:0"},
      {"main() { nosuch::f(); }", "Could not find script 'nosuch'", "1:9"},
      {"#using_animtree(\"bad-name\");", "bad anim tree name", "1:16"},
      // Locals.
      {"main() { y = x; }", "uninitialised variable 'x'", "1:13"},
      {"main() { x++; }", "uninitialised variable 'x'", "1:9"},
      {"main(c) { if (c) x = 1; y = x; }", "uninitialised variable 'x'", "1:28"},
      {"main() { return; x = 1; }", "unreachable code", "1:17"},
      {"main(a) { switch (a) { case 1: return; x = 1; case 2: break; } }", "missing case statement", "1:63"},
      // Expressions.
      {"main() { x = (1, 2, \"a\"); }", "type string is not a float", "1:20"},
      {"main() { x = 1 / 0; }", "divide by 0", "1:15"},
      {"main() { x = 1; y = " + Repeat("1 + (", 33) + "x" + Repeat(")", 33) + "; }",
       "VALUE_STACK_SIZE exceeded", "1:180"},
      {"main() { x = (1, 2); }", "expression list must have 1 or 3 parameters", "1:13"},
      {"main() { x = #animtree; }", "#using_animtree was not specified", "1:13"},
      {"main() { x = %idle; }", "#using_animtree was not specified", "1:14"},
      {"main() { x = self breakon(1); }", "illegal function name", "1:18"},
      {"main() { game.k = 1; }", "not an object", "1:9"},
      {"main() { x = (1).k; }", "not an object", "1:13"},
      {"main() { [][0] = 1; }", "not an lvalue", "1:9"},
      {"main() { x = self.self; }", "self field can only be used in the script debugger", "1:13"},
      {"main() { x = $y; }", "$ can only be used in the script debugger", "1:13"},
      {"main() { $y = 1; }", "$ and self field can only be used in the script debugger", "1:9"},
      // Calls.
      {"main() { x = devnative(); }", "return value of developer command can not be accessed if not in a /# ... #/ comment",
       "1:13"},
      {ManyArguments(256), "parameter count exceeds 256", "1:9"},
      // Statements.
      {"main() { case 1: }", "illegal case statement", "1:9"},
      {"main() { default: }", "illegal default statement", "1:9"},
      {"main() { while (0) {} }", "conditional expression cannot be always false", "1:16"},
      {"main() { for (;0;) {} }", "conditional expression cannot be always false", "1:15"},
      {"main() { break; }", "illegal break statement", "1:9"},
      {"main() { while (1) { break; break; } }", "illegal break statement", "1:28"},
      {"main() { continue; }", "illegal continue statement", "1:9"},
      {"main(a) { switch (a) { x = 1; } }", "missing case statement", "1:32"},
      {"main(a) { switch (a) { case -1: break; } }", "case expression must be an int or string", "1:23"},
      {"main(a) { switch (a) { case 1.5: break; } }", "case expression must be an int or string", "1:23"},
      {"main(a) { switch (a) { case 8388608: break; } }", "case index 8388608 out of range", "1:23"},
      {"main(a) { switch (a) { case 1: break; case 1: break; } }", "duplicate case expression", "1:38"},
      {"main() { /# /# x = 1; #/ #/ }", "cannot recurse /#", "1:12"},
      {"main() { x = 1; x = undefined; (x)[0] = undefined; }", "not an lvalue", "1:31"},
  };
  for (const ErrorCase &c : cases) {
    // Capture has to start before Compile, which prints the report, and is taken before the checks
    // so that each case sees its own output.
    print_capture::Start();
    const std::string message = Compile(c.source);
    const std::string printed = print_capture::Take();
    // Comparing only a prefix lets the expected text stop early, as the one for the overlong
    // string does at its opening quote. A compile that succeeds returns an empty message and still
    // fails here.
    EXPECT_EQ(message.substr(0, strlen(c.message)), c.message) << c.source;
    EXPECT_EQ(ReportedPosition(printed), c.where) << c.source << "\n" << printed;
  }
}

TEST_F(CompileErrorTest, ErrorsFoundWhileLinkingNameTheReference) {
  const std::vector<ErrorCase> cases = {
      {"main() { nosuch(); }", "unknown function", "1:9"},
      {"main() { f(); }\n/#\nf() {}\n#/", "normal script cannot reference a function in a /# ... #/ comment", "1:9"},
      {"main() { other::g(); }", "unknown function", "1:9"},
  };
  // The script "other" must exist but lack g. Otherwise the last case would stop at "Could not
  // find script" and never reach the unknown function.
  Write({{"other", "f() {}"}});
  for (const ErrorCase &c : cases) {
    print_capture::Start();
    EXPECT_EQ(Compile(c.source), c.message) << c.source;
    EXPECT_EQ(ReportedPosition(print_capture::Take()), c.where) << c.source;
  }
}

TEST_F(CompileErrorTest, IncludedDefinitionsClashWithTheFileAndWithRepeatedIncludes) {
  Write({{"lib", "f() {}\ng() {}"}});
  print_capture::Start();
  EXPECT_EQ(Compile("#include lib;\nf() {}"), "function 'f' already defined in 'test.gsc'");
  EXPECT_EQ(ReportedPosition(print_capture::Take()), "1:0");
  // The two names differ only in case and still count as the same script.
  EXPECT_EQ(Compile("#include lib;\n#include LIB;\nmain() {}"), "Duplicate #include");
  // The includes of an included file stay its own.
  Write({{"top", "#include mid;\nmain() { g(); }"}, {"mid", "#include lib;\nh() { g(); }"}});
  EXPECT_EQ(Load("top"), "unknown function");
}

TEST_F(CompileErrorTest, ReportFramingAndTheErrorText) {
  print_capture::Start();
  EXPECT_EQ(Compile("main()\n{\n\tx = y;\r\n}\n"), "uninitialised variable 'y'");
  const std::string printed = print_capture::Take();
  EXPECT_NE(printed.find("Error: ******* script compile error *******\n"), std::string::npos) << printed;
  // The tab takes one column and prints as one space, so the star under y stands at column 5 in
  // both the source and the printed line.
  EXPECT_NE(printed.find("uninitialised variable 'y': (file 'test.gsc', line 3)\n x = y;\n     *\n"), std::string::npos)
      << "tabs print as spaces, the carriage return is dropped\n" << printed;
  EXPECT_NE(printed.find("************************************\n"), std::string::npos);
  // The error text has the message and the source line but neither the file position nor the star,
  // which appear only on the console.
  EXPECT_EQ(std::string(Scr_GetCompileErrorText()),
            "script compile error\nuninitialised variable 'y'\n x = y;\n(see console for details)\n");

  // Without developer mode the report has no position and the text an empty line.
  SetDeveloper(false, false);
  print_capture::Start();
  EXPECT_EQ(Compile("main() { x = y; }"), "uninitialised variable 'y'");
  EXPECT_EQ(print_capture::Take().find("(file "), std::string::npos);
  EXPECT_EQ(std::string(Scr_GetCompileErrorText()),
            "script compile error\nuninitialised variable 'y'\n\n(see console for details)\n");

  // A long line is cut to 1023 bytes in the text.
  SetDeveloper(true, true);
  // The source line is 17 + 2000 = 2017 bytes long, well past the cut.
  Compile("main() { x = y; }" + std::string(2000, ' ') + "\n");
  const std::string text = Scr_GetCompileErrorText();
  // Skips two newlines, after the heading and after the message, to reach the start of the quoted
  // source line.
  const size_t lineStart = text.find('\n', text.find('\n') + 1) + 1;
  EXPECT_EQ(text.find('\n', lineStart) - lineStart, 1023u);
}

TEST_F(CompileErrorTest, LimitsOfTheCompilerTablesEndTheMap) {
  // Builds v0 to v64, 65 different names, because assigning one name again would not add a local.
  std::string locals = "main() {";
  for (int i = 0; i < 65; ++i) locals += " v" + std::to_string(i) + " = 1;";
  locals += " }";
  Write({{"test", locals}});
  Scr_FreeScripts();
  Scr_BeginLoadScripts();
  // This limit raises ComErrorJump instead of returning a message, so the test drives the load
  // itself and reads the text from com_errorMessage.
  EXPECT_THROW(Scr_LoadScript("test"), ComErrorJump);
  EXPECT_STREQ(com_errorMessage, "LOCAL_VAR_STACK_SIZE exceeded");
  // The jump left the load partway through, so the fixture's flag is set by hand.
  failed_ = true;
}

using CompileErrorDeathTest = CompileErrorTest;

// gtest runs suites whose names end in DeathTest before the others, which is what the alias
// provides.
TEST_F(CompileErrorDeathTest, AtLoadACompileErrorEndsTheProcess) {
  Write({{"test", "main() { x = y; }"}});
  // The block runs in a child process, so the changed folder and the catchable setting do not
  // reach later tests. Catching must be off before the load starts, or the error would not end the
  // process. The child has to exit with code 1, and the pattern is searched for in its stderr.
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();  // the fatal error writes sys_error.txt
        Scr_SetCompileErrorCatchable(false);
        Scr_BeginLoadScripts();
        Scr_LoadScript("test");
      },
      testing::ExitedWithCode(1), "script compile error\nuninitialised variable 'y'");
}

}  // namespace
