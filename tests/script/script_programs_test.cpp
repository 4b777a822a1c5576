// The language by example: every program of tests/script/programs/ is compiled and its main()
// run as a thread on the level object, with game frames until no thread waits; what it prints
// must equal its .expected file. The test natives are println (its arguments' texts joined by
// spaces, then a line end), spawnstruct and isdefined. Every run ends with an empty pool and an
// empty memory tree.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compiler_fixture.h"
#include "core/sys_platform.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"
#include "vm_fixture.h"

namespace {

// 200 frames: ten seconds of game time at 20 frames a second, more than any program waits.
constexpr int MAX_FRAMES = 200;

std::string &Output() {
  static std::string out;
  return out;
}

// While set, every println also takes the digests of the pool and of the string table; with
// g_countsOnly, the pool's live values and objects in place of its digest.
bool g_recordPool = false;
bool g_countsOnly = false;
// With g_countsOnly: the script memory's live blocks of each kind and the strings by text and
// count, whatever their nodes and ids, in place of the string table's digest.
bool g_treeCountsOnly = false;

uint64_t TreeCountsDigest() {
  script_test::Digest mix;
  std::istringstream dump(script_test::QuietDump());
  for (std::string line; std::getline(dump, line);) {
    if (line.find("allocated: ") != std::string::npos || line.find("total memory alloc buckets") == 0)
      mix(line.data(), line.size());
  }
  constexpr int kMaxChain = 64;
  int entries[kMaxChain];
  int ids[kMaxChain];
  for (int home = 1; home <= SL_MAX_STRINGS; ++home) {
    const int length = std::min(SL_DebugHashChain(home, entries, ids, kMaxChain), kMaxChain);
    std::vector<std::string> chain;
    for (int i = 0; i < length; ++i) {
      const char *text = SL_ConvertToString(ids[i]);
      chain.push_back(std::string(text ? text : "") + "/" + std::to_string(SL_GetRefCount(ids[i])) + "/" +
                      std::to_string(SL_GetUser(ids[i])));
    }
    std::sort(chain.begin(), chain.end());
    for (const std::string &record : chain) mix(record.data(), record.size() + 1);
  }
  return mix.hash;
}

uint64_t StringsDigest() { return g_treeCountsOnly ? TreeCountsDigest() : script_test::StringTableDigest(); }
std::vector<uint64_t> &PoolDigests() {
  static std::vector<uint64_t> digests;
  return digests;
}

void GScr_Println() {
  std::string line;
  for (unsigned int i = 0; i < Scr_GetNumParam(); ++i) line += (i ? " " : "") + vm_test::ValueText(i);
  Output() += line + "\n";
  if (g_recordPool) {
    PoolDigests().push_back(g_countsOnly ? (static_cast<uint64_t>(gScrVarPub.numScriptValues) << 32) |
                                               static_cast<uint32_t>(gScrVarPub.numScriptObjects)
                                         : var_test::PoolDigest());
    PoolDigests().push_back(StringsDigest());
  }
}

void GScr_SpawnStruct() { Scr_AddStruct(); }
void GScr_IsDefined() { Scr_AddInt(Scr_GetType(0) != VAR_UNDEFINED); }
void GScr_GetArrayKeys() { Scr_AddArrayKeys(Scr_GetObject(0)); }
// nativelist(...): its arguments as a list built as natives build theirs (getentarray's, say):
// made, then added to element by element. They are read first: the first value a native adds
// drops its arguments.
void GScr_NativeList() {
  struct Arg {
    int type = VAR_UNDEFINED;
    int i = 0;
    float f = 0;
    float v[3] = {};
    std::string s;
    unsigned int object = 0;
  };
  std::vector<Arg> args;
  for (unsigned int i = 0; i < Scr_GetNumParam(); ++i) {
    Arg a;
    a.type = Scr_GetType(i);
    if (a.type == VAR_INTEGER) a.i = Scr_GetInt(i);
    if (a.type == VAR_FLOAT) a.f = Scr_GetFloat(i);
    if (a.type == VAR_VECTOR) Scr_GetVector(i, a.v);
    if (a.type == VAR_STRING) a.s = Scr_GetString(i);
    if (a.type == VAR_POINTER) a.object = Scr_GetObject(i);
    args.push_back(a);
  }
  Scr_MakeArray();
  for (const Arg &a : args) {
    if (a.type == VAR_INTEGER) Scr_AddInt(a.i);
    else if (a.type == VAR_FLOAT) Scr_AddFloat(a.f);
    else if (a.type == VAR_VECTOR) Scr_AddVector(a.v);
    else if (a.type == VAR_STRING) Scr_AddString(a.s.c_str());
    else if (a.type == VAR_POINTER) Scr_AddObject(a.object);
    else Scr_AddUndefined();
    Scr_AddArray();
  }
}

std::string ReadFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

long long SteadyClock() {
  static long long now = 1000000;
  return now += 1000;  // a millisecond a read: the endless-loop guard never trips on a slow machine
}

class ScriptProgramTest : public ScriptCompilerTest {
 protected:
  static void SetUpTestSuite() {
    ScriptCompilerTest::SetUpTestSuite();
    Scr_AddFunction("println", GScr_Println, 0);
    Scr_AddFunction("spawnstruct", GScr_SpawnStruct, 0);
    Scr_AddFunction("isdefined", GScr_IsDefined, 0);
    Scr_AddFunction("getarraykeys", GScr_GetArrayKeys, 0);
    Scr_AddFunction("nativelist", GScr_NativeList, 0);
  }
  void SetUp() override {
    ScriptCompilerTest::SetUp();
    Sys_SetClockSource(SteadyClock);
    Scr_VM_Init();
    Scr_SetFramesPerSecond(20);
    Scr_InitSystem();
    Scr_AllocGameVariable();
    Output().clear();
  }
  void TearDown() override {
    Scr_ShutdownSystem();
    EXPECT_EQ(gScrVarPub.numScriptThreads, 0) << "saved stacks left behind";
    FreeValue(gScrVarPub.scratchVariable);
    gScrVarPub.scratchVariable = 0;
    ScriptCompilerTest::TearDown();
  }

  // Copies every program into the game folder, so that they can include one another.
  void CopyPrograms() {
    for (const auto &entry : std::filesystem::directory_iterator(ProgramsDir())) {
      if (entry.path().extension() != ".gsc") continue;
      compiler_test::WriteFile(root_ + "/main/programs/" + entry.path().filename().string(), ReadFile(entry.path()));
    }
  }

  static std::filesystem::path ProgramsDir() { return std::filesystem::path(ZARVO_SOURCE_DIR) / "tests/script/programs"; }

  // Compiles programs/<name>, runs main() and the frames after it; the printed text.
  std::string Run(const std::string &name) {
    const std::string error = Load("programs/" + name);
    if (!error.empty()) return "compile error: " + error + "\n";
    const int handle = Scr_GetFunctionHandle(("programs/" + name).c_str(), "main");
    if (!handle) return "no main()\n";
    Scr_EndLoadScripts();
    Scr_FreeThread(Scr_ExecThread(handle, 0));
    for (int frame = 0; frame < MAX_FRAMES && gScrVarPub.numScriptThreads; ++frame) Scr_IncTime();
    return Output();
  }

  // Calls test(name, expected-file path) for each program with an expected output.
  template <typename F>
  void ForEachProgram(F test) {
    CopyPrograms();
    int programs = 0;
    for (const auto &entry : std::filesystem::directory_iterator(ProgramsDir())) {
      if (entry.path().extension() != ".expected") continue;
      ++programs;
      const std::string name = entry.path().stem().string();
      SCOPED_TRACE(name);
      test(name, entry.path());
    }
    EXPECT_GE(programs, 8) << "the programs folder was not found";
  }

  // Runs programs/<name> through the fast steps and through the general steps, each from a fresh
  // string table and pool, and expects the same output, and the same pool and string table at the
  // end and (unless told otherwise: it is most of the time of a program that prints often) at
  // every println. With countsOnly the pools are held to the same live values and objects, not
  // to the same ids.
  void ExpectFastStepsAsGeneralSteps(const std::string &name, bool poolAtPrints = true, bool countsOnly = false) {
    std::string output[2];
    std::vector<uint64_t> digests[2];
    uint64_t last[2];
    uint64_t lastStrings[2];
    for (int general = 0; general < 2; ++general) {
      Scr_ShutdownSystem();
      Scr_FreeScripts();
      FreeValue(gScrVarPub.scratchVariable);
      gScrVarPub.scratchVariable = 0;
      SL_Init();
      Scr_InitVariables();
      Scr_InitClassMap();
      SL_ResetCanonicalStrings();
      Scr_VM_Init();
      Scr_InitSystem();
      Scr_AllocGameVariable();
      Output().clear();
      PoolDigests().clear();
      scrVmGeneralSteps = general;
      g_recordPool = poolAtPrints;
      g_countsOnly = countsOnly;
      output[general] = Run(name);
      g_recordPool = false;
      g_countsOnly = false;
      scrVmGeneralSteps = false;
      digests[general] = PoolDigests();
      last[general] = countsOnly ? static_cast<uint64_t>(gScrVarPub.numScriptValues + gScrVarPub.numScriptObjects)
                                 : var_test::PoolDigest();
      lastStrings[general] = StringsDigest();
    }
    EXPECT_EQ(output[0], output[1]);
    EXPECT_NE(output[0], "");
    EXPECT_EQ(digests[0].empty(), !poolAtPrints);
    EXPECT_EQ(digests[0], digests[1]);
    EXPECT_EQ(last[0], last[1]);
    EXPECT_EQ(lastStrings[0], lastStrings[1]);
  }

  // 150 programs of the generator, each as ExpectFastStepsAsGeneralSteps holds it; stops at the
  // first that fails.
  void ExpectRandomProgramsAsGeneralSteps(std::string (*generate)(std::mt19937 &), const std::string &name,
                                          bool poolAtPrints, bool countsOnly, bool treeCountsOnly = false) {
    g_treeCountsOnly = treeCountsOnly;
    std::mt19937 rng(64);
    for (int program = 0; program < 150; ++program) {
      const std::string text = generate(rng);
      compiler_test::WriteFile(root_ + "/main/programs/" + name + ".gsc", text);
      SCOPED_TRACE(text);
      ExpectFastStepsAsGeneralSteps(name, poolAtPrints, countsOnly);
      if (HasFailure()) break;
    }
    g_treeCountsOnly = false;
  }
};

// Every program once through the interpreter's fast steps (calls, parameters, returns, array
// elements and sizes, joined strings, counting loops) and once through its general steps.
TEST_F(ScriptProgramTest, FastStepsLeaveThePoolAsTheGeneralStepsDo) {
  ForEachProgram([this](const std::string &name, const std::filesystem::path &) { ExpectFastStepsAsGeneralSteps(name); });
}

// A program of counting loops nested up to three deep: counters at every local index (past the
// six with a read step of their own too), conditions against constants of each size and against
// what only looks like one, bodies that move their counter (by steps and by stores), break out or
// print (a native between two back jumps).
std::string RandomCountingLoops(std::mt19937 &rng) {
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned int>(n)); };
  std::string text = "main()\n{\n\ts = 0;\n";
  // Locals made after a counter push it to a higher index.
  std::vector<std::string> firsts;
  for (int c = 0; c < 3; ++c) firsts.push_back("c" + std::to_string(c) + " = 0;");
  for (int q = pick(9); q > 0; --q) firsts.push_back("q" + std::to_string(q) + " = " + std::to_string(q) + ";");
  std::shuffle(firsts.begin(), firsts.end(), rng);
  for (const std::string &line : firsts) text += "\t" + line + "\n";
  std::function<void(int, const std::string &)> loop = [&](int depth, const std::string &indent) {
    const std::string c = "c" + std::to_string(depth);  // a loop of its own at each depth: every loop ends
    int limit;
    switch (pick(5)) {
      case 0: limit = 1 + pick(40); break;            // a byte
      case 1: limit = 256 + pick(2000); break;        // an unsigned short
      case 2: limit = 70000 + pick(100000); break;    // an int
      case 3: limit = -1 - pick(300); break;          // a negative constant
      default: limit = pick(20); break;               // 0 included
    }
    const int start = limit - pick(depth ? 8 : 30) + pick(3) - 1;
    const char *condition = pick(4) ? " < " : " <= ";
    text += indent + "for (" + c + " = " + std::to_string(start) + "; " + c + condition + std::to_string(limit) + "; " + c +
            "++)\n" + indent + "{\n";
    const std::string in = indent + "\t";
    for (int n = 1 + pick(4); n > 0; --n) {
      switch (pick(depth < 2 ? 10 : 9)) {
        case 0: text += in + "s += " + c + ";\n"; break;
        case 1: text += in + "s = s * 3 - " + c + ";\n"; break;
        case 2: text += in + c + " += " + std::to_string(1 + pick(3)) + ";\n"; break;
        case 3: text += in + "if ((s & 3) == 1)\n" + in + "\t" + c + "++;\n"; break;
        case 4: text += in + "if (" + c + " == " + std::to_string(limit - 2) + ")\n" + in + "\tprintln(\"at\", " + c + ", s);\n"; break;
        case 5: text += in + "if (" + c + " == " + std::to_string(limit - 3) + ")\n" + in + "\tbreak;\n"; break;
        case 6: text += in + c + " = " + c + " + " + std::to_string(pick(3)) + ";\n"; break;
        case 7: text += in + "q0 = " + c + ";\n"; break;
        case 8: text += in + "s++;\n"; break;
        default: loop(depth + 1, in); break;
      }
    }
    text += indent + "}\n";
    if (!depth || !pick(4)) text += indent + "println(\"after\", " + c + ", s);\n";
  };
  for (int n = 1 + pick(3); n > 0; --n) loop(0, "\t");
  return text + "}\n";
}

// The counting loops' back jumps, which take the loop's condition against a constant themselves
// and keep what they read of the last one, give what the dispatched jump and condition give.
TEST_F(ScriptProgramTest, CountingLoopsRunAsTheirDispatchedStepsOverRandomLoops) {
  ExpectRandomProgramsAsGeneralSteps(RandomCountingLoops, "random_loops", false, false);
}

// Functions f0 .. fN calling later ones only (no recursion): each takes 0 to 7 parameters and is
// called with as many arguments or fewer (rarely more: the error), directly, through a function
// value, on an object and through a value on one; its locals hold numbers, strings, structs and
// arrays or nothing counted; it returns a value, returns none or runs off its end.
std::string RandomCalls(std::mt19937 &rng) {
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned int>(n)); };
  const int functions = 3 + pick(6);
  std::vector<int> params(static_cast<size_t>(functions));
  for (int &n : params) n = pick(8);
  // An argument expression: a number, a string, a struct, an array, self or a parameter in sight.
  auto argument = [&](int inFunction) -> std::string {
    const int have = inFunction < 0 ? 0 : params[static_cast<size_t>(inFunction)];
    switch (pick(have ? 7 : 5)) {
      case 0: return std::to_string(pick(100));
      case 1: return "\"t" + std::to_string(pick(10)) + "\"";
      case 2: return "spawnstruct()";
      case 3: return "[]";
      case 4: return std::to_string(pick(9)) + ".5";
      default: return "p" + std::to_string(pick(have));
    }
  };
  auto call = [&](int from) -> std::string {
    const int to = from + 1 + pick(functions - from - 1);
    const int want = params[static_cast<size_t>(to)];
    const int count = pick(12) ? pick(want + 1) : want + 1;  // now and then one too many
    std::string args;
    for (int i = 0; i < count; ++i) args += (i ? ", " : "") + argument(from);
    const std::string name = "f" + std::to_string(to);
    switch (pick(4)) {
      case 0: return name + "(" + args + ")";
      case 1: return "[[::" + name + "]](" + args + ")";
      case 2: return "spawnstruct() " + name + "(" + args + ")";
      default: return "spawnstruct() [[::" + name + "]](" + args + ")";
    }
  };
  std::string text = "main()\n{\n";
  for (int n = 3 + pick(5); n > 0; --n) {
    text += "\tprintln(\"main\", " + call(-1) + ");\n";
  }
  text += "}\n";
  for (int f = 0; f < functions; ++f) {
    text += "f" + std::to_string(f) + "(";
    for (int i = 0; i < params[static_cast<size_t>(f)]; ++i) text += (i ? ", " : "") + ("p" + std::to_string(i));
    text += ")\n{\n";
    const bool last = f == functions - 1;
    for (int n = pick(4); n > 0; --n) {
      const std::string local = "l" + std::to_string(n);
      switch (pick(last ? 4 : 6)) {
        case 0: text += "\t" + local + " = " + std::to_string(pick(50)) + ";\n"; break;
        case 1: text += "\t" + local + " = \"s\" + " + std::to_string(pick(50)) + ";\n"; break;
        case 2: text += "\t" + local + " = spawnstruct();\n\t" + local + ".v = " + std::to_string(pick(9)) + ";\n"; break;
        case 3: text += "\t" + local + " = " + argument(f) + ";\n"; break;
        case 4: text += "\t" + local + " = " + call(f) + ";\n\tprintln(\"got\", " + local + ");\n"; break;
        default: text += "\t" + call(f) + ";\n"; break;
      }
    }
    if (params[static_cast<size_t>(f)] && pick(2)) text += "\tprintln(\"in\", isdefined(p0), isdefined(self));\n";
    switch (pick(4)) {
      case 0: break;  // off the end
      case 1: text += "\treturn;\n"; break;
      case 2: text += "\treturn " + (last ? argument(f) : call(f)) + ";\n"; break;
      default: text += "\treturn " + argument(f) + ";\n"; break;
    }
    text += "}\n";
  }
  return text;
}

// Calls and returns of every kind give through the threaded call and return steps (their
// parameters bound without a dispatch, a plain call's return without a local object) what the
// general steps give, with as many live values and objects and the same strings at every print.
// (Ids are not compared: a call whose arguments are released from its frame frees in another
// order than one whose local object holds them.)
TEST_F(ScriptProgramTest, CallsRunAsTheirGeneralStepsOverRandomPrograms) {
  ExpectRandomProgramsAsGeneralSteps(RandomCalls, "random_calls", true, true);
}

// Comparisons with == and != of every kind of pair: strings constant and joined (the same text
// by both ways), the same and other structs, arrays (the error), undefined, numbers, vectors,
// function values and pairs of two types (the error), read from locals, parameters, self and
// fields of structs, of self and of the level, as values and as conditions (alone, negated and in || and
// && chains, whose sides are ints, floats and what cannot be cast: the error). Each pair runs in
// a thread of its own, so that an error ends only it.
std::string RandomComparisons(std::mt19937 &rng) {
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned int>(n)); };
  auto value = [&]() -> std::string {
    switch (pick(14)) {
      case 0: case 1: return "\"t" + std::to_string(pick(3)) + "\"";
      case 2: case 3: return "\"t\" + " + std::to_string(pick(3));
      case 4: return "shared";
      case 5: return "spawnstruct()";
      case 6: return pick(8) ? "other" : "list";
      case 7: return pick(3) ? "undefined" : "[]";
      case 8: return std::to_string(pick(3));
      case 9: return std::to_string(pick(3)) + ".0";
      case 10: return "(1, 2, " + std::to_string(pick(2)) + ")";
      case 11: return pick(2) ? "::pair" : "::show";
      case 12: return "shared.name";
      default: return "level";
    }
  };
  std::string text = "main()\n{\n\tshared = spawnstruct();\n\tshared.name = \"t1\";\n\tother = spawnstruct();\n\tlist = [];\n";
  if (pick(4)) text += "\tlevel.flag = " + value() + ";\n";
  const int pairs = 6 + pick(10);
  for (int n = 0; n < pairs; ++n) {
    const std::string a = value();
    const std::string b = value();
    if (pick(3)) {
      text += "\tthread pair(" + std::to_string(n) + ", " + a + ", " + b + ");\n";
    } else {
      // In place, in the caller's thread: one pair that errs ends the rest there.
      text += "\tx = " + a + ";\n\ty = " + b + ";\n\tthread show(" + std::to_string(n) + ", x == y, y != x);\n";
    }
  }
  text += "\tprintln(\"end\");\n}\n";
  text += "show(n, x, y)\n{\n\tprintln(n, x, y);\n}\n";
  text += "pair(n, a, b)\n{\n\ts = spawnstruct();\n\ts.f = b;\n\tprintln(n, a == b, a != b);\n";
  const char *conditions[] = {"a == b", "a != b", "!(a == b)", "s.f == a", "a == s.f && b == a", "!isdefined(a) || a == b",
                              "a != \"t1\"", "\"t2\" == b", "a == b || a != b", "self == a", "level.flag == b",
                              "isdefined(level.flag) && level.flag != a", "a && b", "a || b", "(n & 1) && a == b",
                              "(n * 0.5) || a != b", "(n - 3) && (a == b) || b", "self.flag == b", "s.f == self.flag"};
  if (pick(2)) text += "\tprintln(n, a && b, a || b, (n & 2) && (a == b), a == b || (n & 1));\n";
  for (int c = 1 + pick(4); c > 0; --c) {
    const int which = pick(static_cast<int>(std::size(conditions)));
    text += std::string("\tif (") + conditions[which] + ")\n\t\tprintln(n, \"c" + std::to_string(which) +
            "\");\n\telse\n\t\tprintln(n, \"not\");\n";
  }
  text += "\ts.f = undefined;\n\tprintln(n, \"done\");\n}\n";
  return text;
}

// == and != on strings, objects and undefined values, which the threaded steps compare by id
// themselves, give what the operator function gives, and self, level fields, a local's object,
// the bool cast and the sides of && and || what the general steps give: the same results, errors,
// references and live values at every print.
TEST_F(ScriptProgramTest, ComparisonsSelfLevelFieldsAndConditionsGiveTheGeneralStepsAnswersOverRandomPrograms) {
  ExpectRandomProgramsAsGeneralSteps(RandomComparisons, "random_comparisons", true, true);
}

// Sums, differences and products of vectors from every kind of holder: locals (also twice in one
// expression), parameters, struct fields, array elements, the level, literals, fields read anew,
// the results of calls and of earlier operations, with ints and floats mixed in (cast to vectors)
// and some pairs that cannot be cast (the error). Every holder is printed after the expressions
// that read it, so that a shared vector overwritten in place shows.
std::string RandomVectorSums(std::mt19937 &rng) {
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned int>(n)); };
  auto literal = [&]() {
    return "(" + std::to_string(pick(9) - 4) + ", " + std::to_string(pick(5)) + ".5, " + std::to_string(pick(3)) + ")";
  };
  std::function<std::string(int)> operand = [&](int depth) -> std::string {
    switch (pick(depth > 1 ? 11 : 14)) {
      case 0: case 1: return "a";
      case 2: return "b";
      case 3: return "p";
      case 4: return "s.v";
      case 5: return "list[" + std::to_string(pick(2)) + "]";
      case 6: return "level.v";
      case 7: case 8: return literal();
      case 9: return "vec(" + std::to_string(pick(4)) + ")";
      // Read from locals: constants alone would be folded, and an error raised, as the program compiles.
      case 10: return pick(6) ? (pick(2) ? "i" : "f") : "t";
      default: {
        const char *ops[] = {" + ", " - ", " * "};
        return "(" + operand(depth + 1) + ops[pick(3)] + operand(depth + 1) + ")";
      }
    }
  };
  auto expression = [&]() {
    const char *ops[] = {" + ", " - ", " * "};
    std::string e = operand(0);
    for (int n = pick(3); n >= 0; --n) e += ops[pick(3)] + operand(0);
    return e;
  };
  std::string text = "main()\n{\n\tlevel.v = (1, 2, 3);\n\tfor (n = 0; n < " + std::to_string(2 + pick(6)) +
                     "; n++)\n\t\tthread sums(n, " + literal() + ");\n\tprintln(\"end\", level.v);\n}\n";
  text += "vec(k)\n{\n\treturn (k, k * 2, 0.5);\n}\n";
  text += "sums(n, p)\n{\n\ta = " + literal() + ";\n\tb = a;\n\ts = spawnstruct();\n\ts.v = " + literal() +
          ";\n\tlist = [];\n\tlist[0] = b;\n\tlist[1] = " + literal() + ";\n\ti = " + std::to_string(pick(3)) +
          ";\n\tf = 0.5;\n\tt = \"x\";\n";
  const char *targets[] = {"x", "a", "b", "s.v", "list[1]", "level.v", "p"};
  for (int n = 4 + pick(8); n > 0; --n) {
    if (pick(3)) {
      text += std::string("\t") + targets[pick(7)] + " = " + expression() + ";\n";
    } else {
      text += "\tprintln(n, " + expression() + ");\n";
    }
    text += "\tprintln(n, a, b, p, s.v, list[0], list[1], level.v);\n";
  }
  text += "}\n";
  return text;
}

// Vector operations that reuse an operand no one else holds give the plain form's values, errors,
// references and live counts at every print, and leave every shared vector as it was.
TEST_F(ScriptProgramTest, VectorSumsThatReuseAnOperandGiveThePlainFormsAnswersOverRandomPrograms) {
  // A reused operand leaves a vector in another node than a new one would take, and the strings
  // made after it in other nodes: the memory is held to the same live blocks and strings.
  ExpectRandomProgramsAsGeneralSteps(RandomVectorSums, "random_vector_sums", true, true, true);
}

TEST_F(ScriptProgramTest, EveryProgramPrintsItsExpectedOutput) {
  ForEachProgram([this](const std::string &name, const std::filesystem::path &expected) {
    Output().clear();
    Scr_ShutdownSystem();
    Scr_FreeScripts();
    Scr_InitSystem();
    Scr_AllocGameVariable();
    EXPECT_EQ(Run(name), ReadFile(expected));
  });
}

}  // namespace
