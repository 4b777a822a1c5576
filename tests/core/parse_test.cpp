// The shared tokenizer: token kinds under each option, line counting, CSV fields, look-ahead,
// sessions and the error reports that name file and line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/ar_parse.h"
#include "core/arcommon_mem.h"
#include "core/common.h"
#include "core/sys_thread.h"

namespace {

// Collects what the print routing hands to a command's capture buffer.
class PrintCapture {
 public:
  // Flush finds its object through the static active_, so active_ is set before the redirect
  // starts, and only one capture may be live at a time.
  PrintCapture() {
    buffer_[0] = '\0';
    active_ = this;
    Com_BeginRedirect(buffer_, sizeof(buffer_), &PrintCapture::Flush);
  }
  ~PrintCapture() { Stop(); }
  // The text arrives only through Flush, so the redirect is ended first. Prints after the first
  // call are no longer captured, and a second call returns the same string, which lets a check
  // repeat it in its failure message.
  const std::string &Text() {
    Stop();
    return text_;
  }

 private:
  // Static because the redirect takes a plain function pointer. It appends, so output handed over
  // in several pieces stays together.
  static void Flush(const char *buffer, arboolean) { active_->text_ += buffer; }
  void Stop() {
    // Text() and the destructor both come here; the check makes sure the redirect is ended once.
    if (active_ == this) {
      Com_EndRedirect();
      active_ = nullptr;
    }
  }
  static PrintCapture *active_;
  char buffer_[8192];
  std::string text_;
};
PrintCapture *PrintCapture::active_;

class ParseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A drop error registers its code and message as cvars.
    Com_InitLoaderServices({.upTo = COM_LOADER_MEMORY});
  }
  void SetUp() override {
    Com_ResetParseSessions();
    Com_BeginParseSession("test.txt");
  }
  // Clears whatever a test left open, such as the fixture's own session or one cut short by a drop
  // error.
  void TearDown() override { Com_ResetParseSessions(); }
};

// In the expected tables below, type 0 is a space-delimited word, 1 a number, 2 a quoted string, 3
// a name and 5 punctuation.
struct Tok {
  std::string text;
  int type;
};

// Reads to the end of the text with the options of the current session. Each token is copied into
// a string with its type before the next read, so the list does not depend on how long the
// returned pointer stays valid.
std::vector<Tok> AllTokens(const char *text) {
  std::vector<Tok> out;
  const char *p = text;
  for (;;) {
    const char *t = Com_Parse(&p);
    // Only an empty token together with a null cursor means the end. An empty token with a live
    // cursor is kept, and so is a last token that comes back with a null cursor.
    if (!p && !t[0]) break;
    out.push_back({t, Com_GetTokenType()});
    if (!p) break;
  }
  return out;
}

// Bits that can be combined: CLIKE | NEG is 3. DEFAULT has none set, which means space-delimited
// tokens, no negative numbers and quotes stripped.
enum Opt { DEFAULT = 0, CLIKE = 1, NEG = 2, QUOTES = 4 };

struct TokenCase {
  int options;
  const char *text;
  std::vector<Tok> tokens;
};

TEST_F(ParseTest, TokenKindsUnderEachOption) {
  // The minus sign shows how options interact: with CLIKE alone "-5" is "-" and "5", while with
  // NEG "-5 - 5" gives "-5", "-", "5", since the sign joins only a digit right behind it.
  const TokenCase cases[] = {
      {DEFAULT, "x=1+2", {{"x=1+2", 0}}},
      {DEFAULT, "  a\tb\n c ", {{"a", 0}, {"b", 0}, {"c", 0}}},
      {CLIKE, "x=1+2", {{"x", 3}, {"=", 5}, {"1", 1}, {"+", 5}, {"2", 1}}},
      {CLIKE, "a+=1", {{"a", 3}, {"+=", 5}, {"1", 1}}},
      {CLIKE, "-5", {{"-", 5}, {"5", 1}}},
      {CLIKE | NEG, "-5 - 5", {{"-5", 1}, {"-", 5}, {"5", 1}}},
      {CLIKE, ".5 1.5e-3 2E+7 3e", {{".5", 1}, {"1.5e-3", 1}, {"2E+7", 1}, {"3e", 1}}},
      {CLIKE, "a<=b!=c||d++", {{"a", 3}, {"<=", 5}, {"b", 3}, {"!=", 5}, {"c", 3}, {"||", 5}, {"d", 3}, {"++", 5}}},
      {CLIKE, "_x9 \\y /z", {{"_x9", 3}, {"\\y", 3}, {"/z", 3}}},
      {CLIKE, "{};", {{"{", 5}, {"}", 5}, {";", 5}}},
      {DEFAULT, "\"hello world\" x", {{"hello world", 2}, {"x", 0}}},
      {CLIKE, "\"a b\"c", {{"a b", 2}, {"c", 3}}},
      {QUOTES, "\"a b\"", {{"\"a b\"", 2}}},
      {DEFAULT, "\"a\\\"b\"", {{"a\\b", 2}}},
      {DEFAULT, "\"unterminated", {{"unterminated", 2}}},
      {DEFAULT, "a // comment\nb /* c\nd */ e", {{"a", 0}, {"b", 0}, {"e", 0}}},
      {DEFAULT, "a\xC3\xA9z", {{"a", 0}, {"z", 0}}},  // bytes 0x80-0xFF are white space
      {DEFAULT, "/* never closed", {}},
  };
  for (const TokenCase &c : cases) {
    SCOPED_TRACE(c.text);
    // Options reset with every session, so they must be set after this call, and no case inherits
    // those of the one before.
    Com_BeginParseSession("case");
    // CLIKE is the opposite of space-delimited, hence the negation.
    Com_SetSpaceDelimited(!(c.options & CLIKE));
    Com_SetParseNegativeNumbers(c.options & NEG);
    Com_SetKeepStringQuotes(c.options & QUOTES);
    std::vector<Tok> got = AllTokens(c.text);
    Com_EndParseSession();
    // Fatal on purpose: the loop below indexes both lists by the size of one.
    ASSERT_EQ(got.size(), c.tokens.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.tokens[i].text) << "token " << i;
      EXPECT_EQ(got[i].type, c.tokens[i].type) << "token " << i;
    }
  }
}

TEST_F(ParseTest, OnLineStopsAtLineEndAndParseCrossesIt) {
  const char *text = "a b // tail\nc\n\n  d";
  const char *p = text;
  EXPECT_STREQ(Com_ParseOnLine(&p), "a");
  EXPECT_STREQ(Com_ParseOnLine(&p), "b");
  const char *atEnd = p;
  EXPECT_STREQ(Com_ParseOnLine(&p), "");
  EXPECT_EQ(p, atEnd) << "the cursor stays before the line feed";
  EXPECT_STREQ(Com_ParseOnLine(&p), "") << "every further read on the line is empty";
  // The line feed has not been crossed yet, so the count is still 1; the next Com_Parse crosses it
  // and makes it 2.
  EXPECT_EQ(Com_GetCurrentParseLine(), 1);
  EXPECT_STREQ(Com_Parse(&p), "c");
  EXPECT_EQ(Com_GetCurrentParseLine(), 2);
  EXPECT_STREQ(Com_Parse(&p), "d");
  EXPECT_EQ(Com_GetCurrentParseLine(), 4);
  EXPECT_STREQ(Com_Parse(&p), "");
  EXPECT_EQ(p, nullptr);
  EXPECT_STREQ(Com_Parse(&p), "") << "a finished cursor keeps giving the empty token";
}

TEST_F(ParseTest, LineFeedsInsideStringsAndBlockComments) {
  struct {
    const char *text;
    // A line number rather than a number of feeds: counting starts at 1, so one counted feed gives
    // 2.
    int linesAfterFirstToken;
  } cases[] = {
      {"\"a\nb\" x", 2},       // after a string character: counted
      {"\"\nb\" x", 1},        // right after the opening quote: not counted
      {"\"a\\\"\nb\" x", 1},   // right after an escaped quote: not counted
      {"\"a\n\nb\" x", 3},     // a line feed after a line feed counts
      {"/* a\nb\n */ x", 3},   // block comments count their lines
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Com_BeginParseSession("lines");
    const char *p = c.text;
    Com_Parse(&p);
    EXPECT_EQ(Com_GetCurrentParseLine(), c.linesAfterFirstToken);
    Com_EndParseSession();
  }
}

TEST_F(ParseTest, OnLineAfterMultiLineBlockCommentKeepsLineCountWithCursor) {
  // The block comment is crossed, then the line feed after it stops the read: the cursor stays
  // where it was, so the comment's lines must not be counted twice by the next reads.
  const char *p = "/* a\nb */\nx";
  EXPECT_STREQ(Com_ParseOnLine(&p), "");
  EXPECT_STREQ(Com_ParseOnLine(&p), "");
  EXPECT_EQ(Com_GetCurrentParseLine(), 1);
  EXPECT_STREQ(Com_Parse(&p), "x");
  // One line feed inside the comment and one behind it, each counted once: 1 + 2 = 3.
  EXPECT_EQ(Com_GetCurrentParseLine(), 3);
}

struct CsvCase {
  const char *text;
  std::vector<std::string> fields;
};

TEST_F(ParseTest, CsvFields) {
  const CsvCase cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"a,,c", {"a", "", "c"}},
      {"\"x,y\",z", {"x,y", "z"}},
      {"\"say \"\"hi\"\"\",2", {"say \"hi\"", "2"}},
      {"a\r\nb", {"a", "b"}},
      {"\"multi\nline\",q", {"multi\nline", "q"}},
      {"\"open,end", {"open,end"}},
      {" spaced , kept ", {" spaced ", " kept "}},
  };
  for (const CsvCase &c : cases) {
    SCOPED_TRACE(c.text);
    Com_BeginParseSession("csv");
    Com_SetCSV(1);
    const char *p = c.text;
    std::vector<std::string> got;
    // An empty field between two commas leaves the cursor set and is collected; an empty token
    // with a null cursor is the end, not a field.
    while (p) {
      const char *f = Com_Parse(&p);
      if (!p && !f[0]) break;
      got.push_back(f);
    }
    EXPECT_EQ(got, c.fields);
    Com_EndParseSession();
  }
}

TEST_F(ParseTest, CsvOnLineStopsAtLineEnd) {
  Com_SetCSV(1);
  const char *p = "a,b\nc";
  EXPECT_STREQ(Com_ParseOnLine(&p), "a");
  EXPECT_STREQ(Com_ParseOnLine(&p), "b");
  // The text alone does not tell a line end from an empty field, as "a,,c" also yields an empty
  // token.
  EXPECT_STREQ(Com_ParseOnLine(&p), "");
  EXPECT_STREQ(Com_ParseOnLine(&p), "");
  EXPECT_STREQ(Com_Parse(&p), "c");
  EXPECT_EQ(Com_GetCurrentParseLine(), 2);
}

TEST_F(ParseTest, UngetRepeatsTheTokenAndItsLine) {
  const char *p = "a\nb c";
  Com_Parse(&p);
  EXPECT_STREQ(Com_Parse(&p), "b");
  // Kept to show that reading the token again restores its start position as well as its text and
  // line.
  const char *bPos = Com_GetLastTokenPos();
  EXPECT_EQ(Com_GetCurrentParseLine(), 2);
  Com_UngetToken();
  EXPECT_STREQ(Com_Parse(&p), "b");
  EXPECT_EQ(Com_GetCurrentParseLine(), 2);
  EXPECT_EQ(Com_GetLastTokenPos(), bPos);
  EXPECT_STREQ(Com_Parse(&p), "c");

  // C-like tokens: the on-line read hands back the current token without reading again.
  Com_SetSpaceDelimited(0);
  const char *q = "x y";
  Com_ParseOnLine(&q);
  Com_UngetToken();
  EXPECT_STREQ(Com_ParseOnLine(&q), "x");
  EXPECT_STREQ(Com_ParseOnLine(&q), "y");
}

TEST_F(ParseTest, DoubleUngetIsReported) {
  const char *p = "a b";
  Com_Parse(&p);
  PrintCapture capture;
  Com_UngetToken();
  // One token can be pending. The second call is reported but not fatal, and "a" is still handed
  // out afterwards.
  Com_UngetToken();
  EXPECT_NE(capture.Text().find("File test.txt, line 1: UngetToken called twice"), std::string::npos)
      << capture.Text();
  EXPECT_STREQ(Com_Parse(&p), "a");
}

TEST_F(ParseTest, OverlongTokensAreCutAndTheRestSkipped) {
  for (bool quoted : {false, true}) {
    SCOPED_TRACE(quoted ? "quoted" : "plain");
    std::string body(3000, 'k');
    std::string text = (quoted ? "\"" + body + "\"" : body) + " next";
    const char *p = text.c_str();
    const char *t = Com_Parse(&p);
    // One character of the limit goes to the terminating zero. The 3000 characters of the body
    // must stay above that limit for the test to mean anything.
    EXPECT_EQ(strlen(t), static_cast<size_t>(MAX_PARSE_TOKEN_CHARS - 1));
    // If the cut-off rest were not skipped, this read would return more of the k's.
    EXPECT_STREQ(Com_Parse(&p), "next");
  }
}

TEST_F(ParseTest, RestOfLineArgCountAndMarks) {
  const char *p = "cmd  one \"two words\"   three\nnext";
  EXPECT_STREQ(Com_Parse(&p), "cmd");
  const char *before = p;
  // Counts from the cursor, so "cmd" is not included, and "two words" is a single argument because
  // of its quotes.
  EXPECT_EQ(Com_GetArgCountOnLine(&p), 3);
  EXPECT_EQ(p, before) << "counting leaves the cursor where it was";
  // The line is rebuilt from its tokens: quotes are gone and each run of spaces has become one
  // space.
  EXPECT_STREQ(Com_ParseRestOfLine(&p), "one two words three");
  EXPECT_STREQ(Com_Parse(&p), "next");

  Com_BeginParseSession("marks.txt");
  const char *q = "a\nb\nc";
  Com_Parse(&q);
  com_parse_mark_t mark;
  Com_ParseSetMark(&q, &mark);
  Com_Parse(&q);
  Com_Parse(&q);
  EXPECT_EQ(Com_GetCurrentParseLine(), 3);
  Com_ParseReturnToMark(&q, &mark);
  EXPECT_EQ(Com_GetCurrentParseLine(), 1);
  EXPECT_STREQ(Com_Parse(&q), "b");
  Com_EndParseSession();
}

TEST_F(ParseTest, RestOfLineStaysWithinItsBuffer) {
  std::string line;
  // 300 times 5 characters is 1500, which has to exceed MAX_PARSE_LINE for the cut to happen.
  for (int i = 0; i < 300; ++i) line += "word ";
  const char *p = line.c_str();
  EXPECT_EQ(strlen(Com_ParseRestOfLine(&p)), static_cast<size_t>(MAX_PARSE_LINE - 1));
}

TEST_F(ParseTest, SkipBracedSectionAndRestOfLine) {
  const char *p = "{ a { b } c } after";
  // The section starts at depth 0, so the call reads the opening brace itself. A return of 0 means
  // that all braces were closed.
  EXPECT_EQ(Com_SkipBracedSection(&p, 0, 5), 0);
  EXPECT_STREQ(Com_Parse(&p), "after");

  const char *q = "{ { deep } } after";
  EXPECT_EQ(Com_SkipBracedSection(&q, 0, 1), 1) << "a brace met at the maximum depth is reported";

  const char *r = "{ never closed";
  Com_SkipBracedSection(&r, 0, 5);
  // When the text ends before the closing brace, the null cursor tells the caller so.
  EXPECT_EQ(r, nullptr);

  const char *s = "skip this line\nkeep";
  Com_SkipRestOfLine(&s);
  EXPECT_EQ(Com_GetCurrentParseLine(), 2);
  EXPECT_STREQ(Com_Parse(&s), "keep");
  const char *t = "no line feed";
  Com_SkipRestOfLine(&t);
  // Without a line feed the cursor stops at the terminating zero and is not set to null, unlike
  // after Com_Parse.
  EXPECT_STREQ(t, "");
}

TEST_F(ParseTest, NumbersAndMatrices) {
  const char *p = "12 -3.5 7\n( ( 1 2 3 ) ( 4 5 6 ) )";
  EXPECT_EQ(Com_ParseInt(&p), 12);
  EXPECT_FLOAT_EQ(Com_ParseFloat(&p), -3.5f);
  EXPECT_FLOAT_EQ(Com_ParseFloatOnLine(&p), 7.0f);
  // The on-line read does not cross the line feed, so the matrix on the next line is still there
  // for the reads that follow.
  EXPECT_FLOAT_EQ(Com_ParseFloatOnLine(&p), 0.0f) << "nothing left on the line";
  float m[6] = {};
  Com_Parse2DMatrix(&p, 2, 3, m);
  const float want[6] = {1, 2, 3, 4, 5, 6};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(m[i], want[i]) << i;

  float cube[8] = {};
  const char *c = "( ( ( 1 2 ) ( 3 4 ) ) ( ( 5 6 ) ( 7 8 ) ) )";
  // The values are stored flat with the innermost index running fastest, so element i holds i + 1.
  Com_Parse3DMatrix(&c, 2, 2, 2, cube);
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(cube[i], static_cast<float>(i + 1)) << i;
}

TEST_F(ParseTest, MatchTokenWarnsOrDrops) {
  const char *p = "x y";
  {
    PrintCapture capture;
    // With a last argument of 1 a mismatch only warns and returns 0. The wrong token is consumed
    // all the same: the next match below finds "y".
    EXPECT_EQ(Com_MatchToken(&p, "(", 1), 0);
    EXPECT_NE(capture.Text().find("File test.txt, line 1: MatchToken: x != (want)("), std::string::npos)
        << capture.Text();
  }
  EXPECT_EQ(Com_MatchToken(&p, "y", 0), 1);

  const char *m = "( 1 2 3";
  // Room for two values only; the 3 is read where the closing bracket is wanted and so does not
  // land here.
  float v[2];
  try {
    Com_Parse1DMatrix(&m, 2, v);
    // Reached only if nothing was thrown; without it a missing drop would pass unnoticed.
    ADD_FAILURE() << "a bracket mismatch must drop";
  } catch (const ComErrorJump &e) {
    EXPECT_EQ(e.code, ERR_DROP);
    EXPECT_STREQ(com_errorMessage, "File test.txt, line 1: MatchToken: 3 != (want))");
  }
}

TEST_F(ParseTest, ReportsNameFileLineAndPrefix) {
  const char *p = "a\nb";
  Com_Parse(&p);
  Com_Parse(&p);
  Com_SetScriptErrorPrefix("[weapons] ");
  Com_SetScriptWarningPrefix("[w] ");
  EXPECT_STREQ(Com_GetScriptErrorPrefix(), "[weapons] ");
  std::string errors, warnings, outside;
  {
    PrintCapture capture;
    Com_ScriptError("bad value %d\n", 7);
    errors = capture.Text();
  }
  {
    PrintCapture capture;
    Com_ScriptWarning("odd\n");
    warnings = capture.Text();
  }
  // With no session open there is no file or line to name, and the prefixes set above are gone
  // too, so the third message is bare.
  Com_ResetParseSessions();
  {
    PrintCapture capture;
    Com_ScriptError("plain\n");
    outside = capture.Text();
  }
  EXPECT_EQ(errors, "^1Error: [weapons] File test.txt, line 2: bad value 7\n");
  EXPECT_EQ(warnings, "^3Warning: [w] File test.txt, line 2: odd\n");
  EXPECT_EQ(outside, "^1Error: plain\n");

  try {
    Com_ScriptErrorDrop("gone");
    ADD_FAILURE() << "must drop";
  } catch (const ComErrorJump &e) {
    EXPECT_STREQ(com_errorMessage, "Script error: gone");
  }
}

TEST_F(ParseTest, NestedSessionsKeepTheirOwnStateAndOptionsReset) {
  Com_SetSpaceDelimited(0);
  const char *outer = "a\nb\nc";
  Com_Parse(&outer);
  Com_Parse(&outer);
  Com_BeginParseSession("inner.txt");
  EXPECT_EQ(Com_GetCurrentParseLine(), 1) << "a new session starts at line 1";
  const char *inner = "x=y";
  EXPECT_STREQ(Com_Parse(&inner), "x=y") << "options reset with every session";
  Com_EndParseSession();
  EXPECT_EQ(Com_GetCurrentParseLine(), 2);
  const char *more = "p=q";
  // Split at "=" although the inner session read "x=y" as one token, so ending that session
  // brought back the C-like option.
  EXPECT_STREQ(Com_Parse(&more), "p") << "the outer session keeps its options";
}

TEST_F(ParseTest, EachThreadHasItsOwnSessions) {
  const char *p = "a\nb\nc";
  Com_Parse(&p);
  Com_Parse(&p);
  int otherLine = 0;
  std::string otherToken;
  std::thread other([&] {
    Com_BeginParseSession("other.txt");
    Com_SetSpaceDelimited(0);
    const char *q = "k=v";
    // Copied into a string owned by the test, so that the check after the join does not read the
    // other thread's token storage.
    otherToken = Com_Parse(&q);
    otherLine = Com_GetCurrentParseLine();
    Com_EndParseSession();
  });
  other.join();
  EXPECT_EQ(otherToken, "k");
  EXPECT_EQ(otherLine, 1);
  EXPECT_EQ(Com_GetCurrentParseLine(), 2);
  EXPECT_STREQ(Com_Parse(&p), "c");
}

TEST_F(ParseTest, CompressRemovesCommentsOnly) {
  // An array, because the text is compressed in place and a string literal must not be written to.
  char text[] = "a // c1\nb /* c2\n */c \"s\"";
  int len = Com_Compress(text);
  // The feed after a line comment stays, but the one inside the block comment goes with it, so
  // three lines become two and later line numbers shift.
  EXPECT_STREQ(text, "a \nb c \"s\"");
  EXPECT_EQ(len, static_cast<int>(strlen(text)));
  EXPECT_EQ(Com_Compress(nullptr), 0);
}

using ParseDeathTest = ParseTest;

TEST_F(ParseDeathTest, SessionOverflowUnderflowAndNullCursorAreFatal) {
  // The threadsafe style runs the test binary anew for each death check, so the sessions opened or
  // closed in these statements do not touch this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        for (int i = 0; i < 20; ++i) Com_BeginParseSession("deep.txt");
      },
      ::testing::ExitedWithCode(1), "Com_BeginParseSession: session overflow @deep.txt");
  // The reset removes the session opened by SetUp; otherwise the first end would simply close that
  // one.
  EXPECT_EXIT(
      {
        Com_ResetParseSessions();
        Com_EndParseSession();
      },
      ::testing::ExitedWithCode(1), "Com_EndParseSession: session underflow");
  EXPECT_EXIT(Com_ParseExt(nullptr, 1), ::testing::ExitedWithCode(1), "Com_ParseExt: NULL data_p");
}

}  // namespace
