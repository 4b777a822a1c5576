// Set-up shared by the compiler tests: a scratch game folder the filesystem searches, script
// files written there by the test, one load cycle per compile with compile errors caught as text,
// the code of a function read back through the disassembler, and the check that a test leaves
// no variable and no script string behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/arcommon_mem.h"
#include "core/common.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "script/scr_compiler.h"
#include "scr_assembler.h"
#include "tests/core/print_capture.h"
#include "variable_fixture.h"
#include "../support/scratch.h"

namespace compiler_test {

using Files = std::map<std::string, std::string>;  // script name (no extension) -> text

inline void WriteFile(const std::string &path, const std::string &text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace compiler_test

class ScriptCompilerTest : public ScriptVariableTest {
 protected:
  static void SetUpTestSuite() {
    static bool registered = false;
    if (!registered) {
      Com_InitLoaderServices({.useFastFiles = COM_FASTFILES_OFF, .hunk = true, .debugHunk = true});
      registered = true;
    }
  }

  void SetUp() override {
    ScriptVariableTest::SetUp();
    root_ = zarvo_test::MakeScratchFolder("zarvo-scr-XXXXXX");
    ASSERT_FALSE(root_.empty());
    // The base game folder needs one archive: an empty zip is its end record alone.
    const char emptyZip[22] = {'P', 'K', 5, 6};
    compiler_test::WriteFile(root_ + "/main/kx_00.kxd", std::string(emptyZip, sizeof(emptyZip)));
    Cvar_Set("fs_basepath", root_.c_str());
    Cvar_Set("fs_homepath", root_.c_str());
    for (const char *name : {"fs_game", "fs_cdpath", "fs_basegame"}) Cvar_Set(name, "");
    FS_Startup("main");
    Scr_SetCompileErrorCatchable(true);
    SetDeveloper(true, true);
  }

  void TearDown() override {
    Scr_FreeScripts();
    if (failed_) {
      // A compile error ends the process: what the abandoned compile held is not given back, so
      // the tables start again instead of being checked.
      SL_Init();
      Scr_InitVariables();
      Scr_InitClassMap();
      SL_ResetCanonicalStrings();
    }
    Scr_SetCompileErrorCatchable(false);
    FS_Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    gScrVarPub.scriptDeveloper = 0;
    gScrVarPub.scriptDeveloperScript = 0;
    ScriptVariableTest::TearDown();
  }

  static void SetDeveloper(bool developer, bool developerScript) {
    gScrVarPub.scriptDeveloper = developer;
    gScrVarPub.scriptDeveloperScript = developerScript;
  }

  void Write(const compiler_test::Files &files) {
    for (const auto &f : files) compiler_test::WriteFile(root_ + "/main/" + f.first + ".gsc", f.second);
  }

  // Opens a load cycle and loads the script; "" when it compiled, else the compile error's message.
  // A compile error frees the scripts, as the process's end would.
  std::string Load(const std::string &name) {
    Scr_FreeScripts();
    Hunk_ClearTempMemoryHigh();
    starts_.clear();
    Scr_BeginLoadScripts();
    try {
      if (!Scr_LoadScript(name.c_str())) return "<not found>";
    } catch (const ScrCompileErrorJump &) {
      failed_ = true;
      return Scr_GetCompileErrorMessage();
    }
    return "";
  }

  std::string Compile(const std::string &text, const compiler_test::Files &more = {}) {
    compiler_test::Files files = more;
    files["test"] = text;
    Write(files);
    return Load("test");
  }

  // The code of one function of the load, up to the next function or the end of the program,
  // in the disassembler's text; positions are offsets from the function's start.
  std::string Code(const std::string &file, const std::string &function) {
    const int handle = Scr_GetFunctionHandle(file.c_str(), function.c_str());
    if (!handle) return "<no function>";
    const char *start = gScrVarPub.programStart + handle;
    const char *end = gScrVarPub.programStart + gScrCompilePub.programLen;
    // Functions are separated by nothing: the next one starts at the next handle above.
    for (const char *p = start + 1; p < end; ++p) {
      if (IsFunctionStart(p)) {
        end = p;
        break;
      }
    }
    return scr_asm::Disassemble(start, end, start);
  }

  // Lines of the disassembly without the prologue's closing OPC_CHECK_PARAMS_END and the final
  // OPC_END, for the tests that look at a body.
  std::string Body(const std::string &file, const std::string &function) {
    std::string code = Code(file, function);
    const std::string prologue = "OPC_CHECK_PARAMS_END\n";
    const size_t at = code.find(prologue);
    if (at != std::string::npos) code = code.substr(at + prologue.size());
    // NOPs align in-place vector constants; where they fall depends on the code's address.
    for (size_t nop; (nop = code.find("OPC_NOP\n")) != std::string::npos;) code.erase(nop, 8);
    const std::string end = "OPC_END\n";
    if (code.size() >= end.size() && code.compare(code.size() - end.size(), end.size(), end) == 0) {
      code.resize(code.size() - end.size());
    }
    return code;
  }

  std::string root_;
  bool failed_ = false;
  std::map<const char *, bool> starts_;

 private:
  bool IsFunctionStart(const char *p) {
    if (starts_.empty()) CollectStarts();
    return starts_.count(p) != 0;
  }
  void CollectStarts() {
    // Every definition of every file object holds its function's first instruction.
    for (unsigned int file = FindFirstSibling(gScrCompilePub.scripts); file; file = FindNextSibling(file)) {
      if (GetValueType(file) != VAR_POINTER) continue;
      for (unsigned int fn = FindFirstSibling(FindObject(file)); fn; fn = FindNextSibling(fn)) {
        if (GetValueType(fn) != VAR_POINTER) continue;
        const unsigned int def = FindVariable(FindObject(fn), 1);
        if (!def) continue;
        const VariableValue v = Scr_EvalVariable(def);
        if (v.u.codePosValue) starts_[v.u.codePosValue] = true;
      }
    }
    starts_[gScrVarPub.programStart + gScrCompilePub.programLen] = true;
  }
};
