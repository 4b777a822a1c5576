// Set-up shared by the script library tests: the compiler's scratch game folder with the stock
// natives registered, a test native out() that records its argument's text, and a runner that
// compiles a small script, runs its main() and the frames after it, and returns what out()
// recorded (one line per call) followed by any run-time error report.
#pragma once

#include <string>

#include "../script/compiler_fixture.h"
#include "../script/vm_fixture.h"
#include "admin/sec_crypto.h"
#include "core/sys_platform.h"
#include "script/scr_animtree.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"
#include "scrlib/scrlib_local.h"

namespace scrlib_test {

inline std::string &Out() {
  static std::string out;
  return out;
}

inline void GScr_TestOut() {
  std::string line;
  for (unsigned int i = 0; i < Scr_GetNumParam(); ++i) line += (i ? " " : "") + vm_test::ValueText(i);
  Out() += line + "\n";
}

inline long long &SteadyNow() {
  static long long now = 1000000;
  return now;
}

inline long long SteadyClock() { return SteadyNow() += 1000; }

// "error: <message>" of the first run-time error report in the printed text, "" when none.
inline std::string ReportedError(const std::string &printed) {
  const std::string head = "******* script runtime error *******\n";
  const size_t at = printed.find(head);
  if (at == std::string::npos) return "";
  // The report's first line: the message, ": ", the source position.
  const size_t start = at + head.size();
  const std::string line = printed.substr(start, printed.find('\n', start) - start);
  return "error: " + line.substr(0, line.rfind(": "));
}

// Joins an array's elements with '|' (the runner's helper for array results).
constexpr const char *kHelpers =
    "join(a)\n{\n  s = \"\";\n  for (i = 0; i < a.size; i++)\n  {\n    if (i)\n      s += \"|\";\n"
    "    s += a[i];\n  }\n  return s;\n}\n";

// "error: <message>\n" with the whole message of the first run-time error report (also when it
// holds ": " itself; one line end of its own kept), "" when none.
inline std::string ReportedMessage(const std::string &printed) {
  const std::string head = "******* script runtime error *******\n";
  const size_t at = printed.find(head);
  if (at == std::string::npos) return "";
  const size_t start = at + head.size();
  std::string message = printed.substr(start, printed.find(": (file", start) - start);
  if (!message.empty() && message.back() == '\n') message.pop_back();
  return "error: " + message + "\n";
}

}  // namespace scrlib_test

class ScrLibTest : public ScriptCompilerTest {
 protected:
  static void SetUpTestSuite() {
    ScriptCompilerTest::SetUpTestSuite();
    if (!Sec_Initialized()) Sec_Init();
    Scr_InitFunctions();
    Scr_AddFunction("out", scrlib_test::GScr_TestOut, 0);
    // The placeholder form of strreplace is shadowed by the extension's StrReplace: reached here
    // under a name of its own.
    Scr_AddFunction("test_placeholders", GScr_StrReplace, 0);
  }
  void SetUp() override {
    ScriptCompilerTest::SetUp();
    // A second passes between two tests: the drops one test provokes never make a drop of the
    // next one the fatal end of an error storm.
    scrlib_test::SteadyNow() += 1000000;
    Sys_SetClockSource(scrlib_test::SteadyClock);
    Scr_VM_Init();
    Scr_SetFramesPerSecond(20);
    Scr_InitSystem();
    scrlib_test::Out().clear();
    print_capture::Start();
  }
  void TearDown() override {
    Scr_ShutdownSystem();
    ScrExt_ReplaceFunc_Reset();
    ScrExt_Say_Reset();
    FreeValue(gScrVarPub.scratchVariable);
    gScrVarPub.scratchVariable = 0;
    ScriptCompilerTest::TearDown();
  }

  // Compiles test.gsc of the text, loads the animation trees it names (as the game does after the
  // script load) and runs main() once: "" then, else "compile error: <message>" or "drop: <what
  // was printed>".
  std::string RunOnAnimTrees(const std::string &text) {
    const std::string error = Compile(text);
    if (!error.empty()) return "compile error: " + error;
    try {
      Scr_PrecacheAnimTrees(Hunk_AllocXAnimTreePrecache, SCR_GAME_ANIM_LIST);
    } catch (const ScrCompileErrorJump &) {
      failed_ = true;
      return std::string("compile error: ") + Scr_GetCompileErrorMessage();
    } catch (const ComErrorJump &) {
      failed_ = true;
      return "drop: " + print_capture::Take();
    }
    const int handle = Scr_GetFunctionHandle("test", "main");
    Scr_EndLoadScripts();
    Scr_EndLoadAnimTrees();
    Scr_FreeThread(Scr_ExecThread(handle, 0));
    return "";
  }

  // Compiles test.gsc of the text (with the helpers), runs main() and the frames after it.
  std::string RunScript(const std::string &text, const compiler_test::Files &more = {}) {
    scrlib_test::Out().clear();
    print_capture::Take();
    Scr_ShutdownSystem();
    Scr_FreeScripts();
    Scr_InitSystem();
    const std::string error = Compile(text + scrlib_test::kHelpers, more);
    if (!error.empty()) return "compile error: " + error + "\n";
    const int handle = Scr_GetFunctionHandle("test", "main");
    if (!handle) return "no main()\n";
    Scr_EndLoadScripts();
    Scr_FreeThread(Scr_ExecThread(handle, 0));
    for (int frame = 0; frame < 100 && gScrVarPub.numScriptThreads; ++frame) Scr_IncTime();
    return scrlib_test::Out();
  }

  // out() of one expression, or the message of the run-time error it raised (the interpreter
  // goes on after it, so out() then records undefined).
  std::string Eval(const std::string &expr) { return Exec("out(" + expr + ")"); }

  // The same for one statement.
  std::string Exec(const std::string &statement) {
    const std::string out = RunScript("main()\n{\n  " + statement + ";\n}\n");
    const std::string error = scrlib_test::ReportedError(print_capture::Take());
    if (!error.empty()) return error;
    return out.empty() ? "" : out.substr(0, out.size() - 1);
  }
};
