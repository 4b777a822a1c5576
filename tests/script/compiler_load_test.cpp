// The load cycle around the compiler: the scanner's input, canonical name ids, source buffers
// and the printers of code positions, function handles, and the end of loading and of the
// scripts.
#include <string>

#include "compiler_fixture.h"
#include "script/scr_compiler_local.h"

namespace {

using ScriptLoadTest = ScriptCompilerTest;

// The byte after the first wait of main() in the loaded file "test"; null when there is none.
const char *AfterFirstWait() {
  const char *start = gScrVarPub.programStart + Scr_GetFunctionHandle("test", "main");
  const char *end = gScrVarPub.programStart + gScrCompilePub.programLen;
  const char *wait = static_cast<const char *>(memchr(start, OPC_WAIT, static_cast<size_t>(end - start)));
  return wait ? wait + 1 : nullptr;
}

TEST_F(ScriptLoadTest, ScanFileHandsOutALineAtATimeThenTheQueuedText) {
  char buf[8192];
  gScrCompilePub.inputText = "abc\ndef";
  gScrCompilePub.queuedInputText = "xy";
  EXPECT_EQ(Scr_ScanFile(buf, sizeof(buf)), 4);
  EXPECT_EQ(std::string(buf, 4), "abc\n");
  EXPECT_EQ(Scr_ScanFile(buf, sizeof(buf)), 3) << "the end of the text switches to the queued one";
  EXPECT_EQ(Scr_ScanFile(buf, 1), 1);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(Scr_ScanFile(buf, sizeof(buf)), 1);
  EXPECT_EQ(Scr_ScanFile(buf, sizeof(buf)), 0);
  EXPECT_EQ(Scr_ScanFile(buf, sizeof(buf)), 0) << "and stays at the end";
  EXPECT_EQ(Scr_ScanFile(buf, 0), 0);
}

TEST_F(ScriptLoadTest, ScanFileBlockHandsOutTheSameBytesAsManyAsFit) {
  char buf[8192];
  gScrCompilePub.inputText = "+";
  gScrCompilePub.queuedInputText = "ab\ncd\nef";
  EXPECT_EQ(Scr_ScanFileBlock(buf, sizeof(buf)), 1) << "the marker ends where its text does";
  EXPECT_EQ(buf[0], '+');
  EXPECT_EQ(Scr_ScanFileBlock(buf, 4), 4) << "lines are no bound";
  EXPECT_EQ(std::string(buf, 4), "ab\nc");
  EXPECT_EQ(Scr_ScanFileBlock(buf, sizeof(buf)), 4);
  EXPECT_EQ(std::string(buf, 4), "d\nef");
  EXPECT_EQ(Scr_ScanFileBlock(buf, sizeof(buf)), 0);
  EXPECT_EQ(Scr_ScanFileBlock(buf, 0), 0);

  // Whatever the sizes asked for, the bytes are those of the line reader (read on past a 0 that
  // only switched to the queued text).
  const std::string text = "main()\n{\n\tx = 1;\n}\n\n// end";
  auto readAll = [&buf, &text](int (*reader)(char *, int), int size) {
    gScrCompilePub.inputText = "+";
    gScrCompilePub.queuedInputText = text.c_str();
    std::string out;
    for (int n; (n = reader(buf, size)) > 0 || *gScrCompilePub.inputText;) out.append(buf, static_cast<size_t>(n));
    return out;
  };
  for (int size : {1, 2, 3, 7, 8192}) {
    EXPECT_EQ(readAll(Scr_ScanFile, size), "+" + text) << size;
    EXPECT_EQ(readAll(Scr_ScanFileBlock, size), "+" + text) << size;
  }
}

TEST_F(ScriptLoadTest, SourceCopiesSplitIntoLinesAndTheLinesFoundInThem) {
  // A line feed ends a line, and so does a carriage return that no line feed follows.
  Scr_BeginLoadScripts();
  const std::string text = "a\r\nb\rc\n\rd\r";
  Scr_AddSourceBufferInternal("lines.gsc", gScrVarPub.programStart, text.c_str(), static_cast<int>(text.size()), true);
  const char *copy = gScrParserPub.sourceBuf;
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::string(copy, text.size() + 1), std::string("a\r\0b\0c\0\0d\0\0", text.size() + 1));
  Scr_AddSourceBufferInternal("kept.gsc", gScrVarPub.programStart, text.c_str(), static_cast<int>(text.size()), false);
  EXPECT_EQ(std::string(gScrParserPub.sourceBuf), text) << "without the fix-up the text is copied as it is";

  // Every position of the split copy: its line and its column.
  const struct {
    unsigned int pos;
    unsigned int line;
    int col;
  } positions[] = {{0, 0, 0}, {1, 0, 1}, {3, 1, 0}, {4, 1, 1}, {5, 2, 0}, {7, 3, 0}, {8, 4, 0}, {9, 4, 1}, {10, 5, 0}};
  for (const auto &p : positions) {
    const char *start = nullptr;
    int col = -1;
    EXPECT_EQ(Scr_GetLineNumInternal(copy, p.pos, &start, &col), p.line) << p.pos;
    EXPECT_EQ(col, p.col) << p.pos;
    EXPECT_EQ(start, copy + p.pos - p.col) << p.pos;
  }

  // The function around a position: the line before the nearest line that opens with "{".
  const std::string functions = "a()\n{\n\tx;\nb()\n{\n\ty;\n";
  Scr_AddSourceBufferInternal("f.gsc", gScrVarPub.programStart, functions.c_str(), static_cast<int>(functions.size()),
                              true);
  const char *split = gScrParserPub.sourceBuf;
  const struct {
    unsigned int pos;
    unsigned int line;
    unsigned int start;
  } inFunction[] = {{0, 0, 0}, {7, 0, 0}, {11, 0, 0}, {14, 3, 10}, {17, 3, 10}};
  for (const auto &f : inFunction) {
    const char *start = nullptr;
    EXPECT_EQ(Scr_GetFunctionLineNumInternal(split, f.pos, &start), f.line) << f.pos;
    EXPECT_EQ(start, split + f.start) << f.pos;
  }
  char line[SCR_LINE_TEXT_SIZE];
  Scr_CopyFormattedLine(line, "\tx =\t1;\r");
  EXPECT_STREQ(line, " x = 1;") << "tabs become spaces, a carriage return at the end goes";
  Scr_CopyFormattedLine(line, std::string(2000, 'w').c_str());
  EXPECT_EQ(std::string(line), std::string(SCR_LINE_TEXT_SIZE - 1, 'w'));
}

TEST_F(ScriptLoadTest, CanonicalIdsStartAgainWithEveryCycle) {
  Scr_BeginLoadScripts();
  const unsigned int first = SL_GetCanonicalString("alpha");
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(SL_GetCanonicalString("beta"), 2u);
  EXPECT_EQ(SL_GetCanonicalString("alpha"), first);
  Scr_FreeScripts();
  Scr_BeginLoadScripts();
  EXPECT_EQ(SL_GetCanonicalString("beta"), 1u) << "the first name asked for in a new cycle";
}

TEST_F(ScriptLoadTest, FunctionHandlesByCanonicalFileName) {
  Write({{"lib/util", "first() {}\nSecond() { first(); }"}});
  ASSERT_EQ(Load("lib/util"), "");
  const int second = Scr_GetFunctionHandle("lib/util", "second");
  EXPECT_GT(second, 0);
  EXPECT_EQ(Scr_GetFunctionHandle("LIB\\Util", "SECOND"), second) << "file and function names ignore case";
  EXPECT_EQ(static_cast<unsigned char>(gScrVarPub.programStart[second]), OPC_CHECK_PARAMS_END)
      << "a handle is the offset of the function's first instruction";
  EXPECT_GT(Scr_GetFunctionHandle("lib/util", "first"), 0);
  EXPECT_LT(Scr_GetFunctionHandle("lib/util", "first"), second);
  // Names nothing ever used are not interned by the lookup.
  EXPECT_EQ(Scr_GetFunctionHandle("never/loaded", "second"), 0);
  EXPECT_EQ(Scr_GetFunctionHandle("lib/util", "nosuchfunction"), 0);
  EXPECT_EQ(SL_FindString("nosuchfunction"), 0);
  EXPECT_EQ(SL_FindString("never/loaded"), 0);
}

TEST_F(ScriptLoadTest, FreeingTheScriptsDuringALoadEndsItFirst) {
  Write({{"a", "f() {}"}});
  Scr_BeginLoadScripts();
  ASSERT_NE(Scr_LoadScript("a"), 0u);
  EXPECT_EQ(gScrCompilePub.compiling, 1);
  Scr_FreeScripts();
  EXPECT_EQ(gScrCompilePub.compiling, 0);
  EXPECT_EQ(gScrCompilePub.scripts, 0u);
  EXPECT_EQ(gScrCompilePub.loadedScripts, 0u);
  EXPECT_EQ(gScrVarPub.programStart, nullptr);
  EXPECT_FALSE(Scr_IsInOpcodeMemory(reinterpret_cast<const char *>(&gScrCompilePub)));
}

TEST_F(ScriptLoadTest, AFileReachedTwiceCompilesOnce) {
  Write({{"shared", "s() {}"}, {"a", "#include shared;\nf() { s(); }"}, {"b", "#include shared;\ng() { shared::s(); }"}});
  Scr_FreeScripts();
  Scr_BeginLoadScripts();
  const unsigned int shared = Scr_LoadScript("shared");
  ASSERT_NE(shared, 0u);
  ASSERT_NE(Scr_LoadScript("a"), 0u);
  ASSERT_NE(Scr_LoadScript("b"), 0u);
  EXPECT_EQ(Scr_LoadScript("shared"), shared);
  unsigned int files = 0;
  for (unsigned int i = 0; i < gScrParserPub.sourceBufferLookupLen; ++i) {
    files += std::string(gScrParserPub.sourceBufferLookup[i].buf) == "shared.gsc";
  }
  EXPECT_EQ(files, 1u) << "the second time its loaded-scripts entry is found";
}

TEST_F(ScriptLoadTest, MissingFilesLeaveAnEntryWithoutText) {
  Scr_BeginLoadScripts();
  EXPECT_EQ(Scr_LoadScript("absent"), 0u);
  ASSERT_EQ(gScrParserPub.sourceBufferLookupLen, 2u) << ".gsx then .gsc";
  EXPECT_STREQ(gScrParserPub.sourceBufferLookup[0].buf, "absent.gsx");
  EXPECT_EQ(gScrParserPub.sourceBufferLookup[1].len, -1);
  EXPECT_EQ(gScrParserPub.sourceBufferLookup[1].sourceBuf, nullptr);
  // A .gsx wins over a .gsc of the same name.
  Write({{"both", "f() { return 1; }"}});
  compiler_test::WriteFile(root_ + "/main/both.gsx", "g() {}");
  EXPECT_EQ(Load("both"), "");
  EXPECT_NE(Scr_GetFunctionHandle("both", "g"), 0);
  EXPECT_EQ(Scr_GetFunctionHandle("both", "f"), 0);
}

TEST_F(ScriptLoadTest, CodePositionsPrintAsSourceLinesOrOffsets) {
  ASSERT_EQ(Compile("main()\n{\n\tx = 1;\r\n\twait x;\n}\n"), "");
  const char *start = gScrVarPub.programStart + Scr_GetFunctionHandle("test", "main");
  const char *end = gScrVarPub.programStart + gScrCompilePub.programLen;
  const char *wait = static_cast<const char *>(memchr(start, OPC_WAIT, static_cast<size_t>(end - start)));
  ASSERT_NE(wait, nullptr);
  print_capture::Start();
  Scr_PrintPrevCodePos(0, wait + 1, 0);
  EXPECT_EQ(print_capture::Take(), "(file 'test.gsc', line 4)\n wait x;\n *\n")
      << "the line after a CRLF line, without its carriage return";
  Scr_PrintPrevCodePos(0, wait + 1, 1);
  EXPECT_EQ(print_capture::Take(), "(file 'test.gsc', line 4)\n wait x;\n      *\n") << "the record of the value";
  Scr_PrintPrevCodePos(0, wait + 1, 9);
  EXPECT_EQ(print_capture::Take(), "(file 'test.gsc', line 4)\n wait x;\n      *\n") << "an index past the records";
  Scr_PrintPrevCodePos(0, nullptr, 0);
  Scr_PrintPrevCodePos(0, g_EndPos, 0);
  EXPECT_EQ(print_capture::Take(), "<frozen thread>\n<removed thread>\n");
  Scr_PrintPrevCodePosSpreadSheet(0, wait + 1, false, false);
  Scr_PrintPrevCodePosSpreadSheet(0, wait + 1, false, true);
  Scr_PrintPrevCodePosSpreadSheet(0, wait + 1, true, false);
  EXPECT_EQ(print_capture::Take(), "test.gsc\t4\t wait x;\t1\ntest.gsc\t1\tmain()\ntest.gsc\t\n");
  EXPECT_STREQ(Scr_PrevCodePosFileName(wait + 1), "test.gsc");
  EXPECT_TRUE(Scr_PrevCodePosFileNameMatches(wait + 1, "TEST"));
  EXPECT_STREQ(Scr_PrevCodePosFunctionName(wait + 1), "main()");

  // Outside developer mode only the offset in the program is known.
  SetDeveloper(false, false);
  ASSERT_EQ(Compile("main()\n{\n\twait 1;\n}\n"), "");
  const char *afterWait = AfterFirstWait();
  ASSERT_NE(afterWait, nullptr);
  print_capture::Start();
  Scr_PrintPrevCodePos(0, afterWait, 0);
  EXPECT_EQ(print_capture::Take(), "@ " + std::to_string(afterWait - gScrVarPub.programStart) + "\n");
}

TEST_F(ScriptLoadTest, TheMemoryOfFreedScriptsServesTheNextLoads) {
  // More than half the program memory, twice: the first program's memory must be free again. The
  // developer tables of the large loads are then taken by a small one, whose positions print
  // from its own records alone.
  // Each function names its own variable: the compiler holds a reference for every use of a
  // name, and one name used 240,000 times would reach the count's limit, where its string stays.
  std::string large;
  for (int f = 0; f < 120; ++f) {
    const std::string x = "x" + std::to_string(f);
    large += "f" + std::to_string(f) + "(" + x + ")\n{\n";
    for (int i = 0; i < 1000; ++i) large += "\t" + x + " = " + x + " + " + std::to_string(i) + ";\n";
    large += "}\n";
  }
  ASSERT_EQ(Compile(large), "");
  EXPECT_GT(gScrCompilePub.programLen, static_cast<unsigned int>(SCR_PROGRAM_HUNK_SIZE / 2));
  ASSERT_EQ(Compile(large), "");
  EXPECT_NE(Scr_GetFunctionHandle("test", "f119"), 0);

  ASSERT_EQ(Compile("main()\n{\n\tx = 1;\n\twait x;\n}\n"), "");
  ASSERT_NE(AfterFirstWait(), nullptr);
  print_capture::Start();
  Scr_PrintPrevCodePos(0, AfterFirstWait(), 1);
  Scr_PrintPrevCodePos(0, gScrVarPub.programStart + Scr_GetFunctionHandle("test", "main") + 1, 0);
  EXPECT_EQ(print_capture::Take(), "(file 'test.gsc', line 4)\n wait x;\n      *\n(file 'test.gsc', line 1)\nmain()\n*\n");
}

TEST_F(ScriptLoadTest, PushedVectorConstantsAreAligned) {
  for (const char *body : {"return (1, 2, 3);", "x = 1; return (4, 5, 6);", "wait 1; return (7, 8, 9);"}) {
    ASSERT_EQ(Compile(std::string("main() { ") + body + " }"), "");
    const char *start = gScrVarPub.programStart + Scr_GetFunctionHandle("test", "main");
    const char *push = static_cast<const char *>(memchr(start, OPC_PUSH_VECTOR, 32));
    ASSERT_NE(push, nullptr) << body;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(push + 1) % alignof(float), 0u) << body;
  }
}

}  // namespace
