// The string library: bounded copies and appends at every buffer end, case folding and signed
// ordering, wildcards, colour codes, Com_sprintf/va/Com_sprintfPos, number shapes, the rotation
// scanner and the extension helpers. Fatal argument errors end the process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/arshared.h"
#include "core/common.h"
#include "print_capture.h"

namespace {

// ---- copies and appends ------------------------------------------------------------------------

TEST(ArString, StrncpyzCutsAtEveryDestinationSizeAndZeroFills) {
  // The text is 6 characters, so size 7 is the first that holds it whole and sizes 8 and 9 show
  // the padding. At size 4 the copy keeps "abc", byte 3 is zero and bytes 4 to 11 still hold '#'.
  const std::string src = "abcdef";
  for (int size = 1; size <= 9; ++size) {
    char dest[12];
    memset(dest, '#', sizeof(dest));
    Ar_strncpyz(dest, src.c_str(), size);
    // size starts at 1, so size - 1 cannot wrap when it becomes a size_t.
    const size_t kept = std::min<size_t>(size - 1, src.size());
    EXPECT_EQ(std::string(dest), src.substr(0, kept)) << "size " << size;
    for (int i = static_cast<int>(kept); i < size; ++i) EXPECT_EQ(dest[i], '\0') << "size " << size << " byte " << i;
    // An assertion rather than an expectation: the first byte written past the stated size ends
    // the test.
    for (int i = size; i < 12; ++i) ASSERT_EQ(dest[i], '#') << "size " << size << " byte " << i;
  }
}

// EXPECT_EXIT runs its statement in a child process, so buf and front stay as they were for the
// statements that follow. The child must exit with code 1 and print text matching the last
// argument.
TEST(ArStringDeathTest, BadCopyAndAppendArgumentsAreFatal) {
  char buf[8] = "abcdefg";
  EXPECT_EXIT(Ar_strncpyz(nullptr, "x", 4), testing::ExitedWithCode(1), "Ar_strncpyz: NULL dest");
  EXPECT_EXIT(Ar_strncpyz(buf, nullptr, 4), testing::ExitedWithCode(1), "Ar_strncpyz: NULL src");
  EXPECT_EXIT(Ar_strncpyz(buf, "x", 0), testing::ExitedWithCode(1), "Ar_strncpyz: destsize < 1");
  // buf already holds 7 characters, which need 8 bytes with the terminator, so a stated size of 7
  // is too small before anything is appended.
  EXPECT_EXIT(Ar_strncat(buf, 7, "x"), testing::ExitedWithCode(1), "Ar_strncat: already overflowed");
  char front[8] = "abc";
  // 5 + 3 characters and a terminator need 9 bytes, one more than front has. The expected message
  // says Ar_strpushfront although the call is Ar_strfrontcat, so a search for the message must use
  // that name.
  EXPECT_EXIT(Ar_strfrontcat(front, 8, "vwxyz"), testing::ExitedWithCode(1), "Ar_strpushfront: overflowed");
}

TEST(ArString, StrncatAppendsAndCutsToTheDestination) {
  // Size 4 is the smallest legal start, because "abc" and its terminator fill it; there nothing is
  // appended. Size 6 gives "abcde", and from size 8 on all 7 characters fit.
  for (int size = 4; size <= 10; ++size) {
    char buf[16] = "abc";
    Ar_strncat(buf, size, "defg");
    EXPECT_EQ(std::string(buf), std::string("abcdefg").substr(0, std::min(size - 1, 7))) << "size " << size;
  }
}

TEST(ArString, StrfrontcatInsertsInFrontUpToTheLastByte) {
  char buf[8] = "abc";
  Ar_strfrontcat(buf, 8, "wxyz");  // 7 characters: the largest that fits
  EXPECT_STREQ(buf, "wxyzabc");
  char empty[4] = "";
  Ar_strfrontcat(empty, 4, "");
  EXPECT_STREQ(empty, "");
}

TEST(ArString, StrlcatCutsSilentlyAndNeverReadsPastTheSource) {
  // size bounds the whole destination, and n caps the bytes taken from src, with -1 for no cap. A
  // destination already longer than size, as "abcd" with size 3, is left unchanged, where
  // Ar_strncat ends the process.
  struct Case {
    const char *dest;
    int size;
    const char *src;
    int n;
    const char *want;
  } cases[] = {
      {"ab", 10, "cdef", -1, "abcdef"},  {"ab", 10, "cdef", 2, "abcd"},  {"ab", 5, "cdef", -1, "abcd"},
      {"ab", 3, "cdef", -1, "ab"},       {"abcd", 3, "x", -1, "abcd"},  {"", 1, "x", -1, ""},
      {"ab", 10, "cd", 100, "abcd"},     {"ab", 10, "cdef", 0, "ab"},
  };
  for (const Case &c : cases) {
    char buf[32];
    strcpy(buf, c.dest);
    Ar_strlcat(buf, c.size, c.src, c.n);
    EXPECT_STREQ(buf, c.want) << c.dest << " + " << c.src << " size " << c.size << " n " << c.n;
  }
  // A source that is not terminated within n bytes: exactly n bytes are read.
  char unterminated[3] = {'x', 'y', 'z'};
  char buf[16] = "a";
  // n equals the array length here, so reading even one byte more to look for a terminator would
  // leave the array.
  Ar_strlcat(buf, sizeof(buf), unterminated, 3);
  EXPECT_STREQ(buf, "axyz");
}

TEST(ArString, StrnreplReplacesLeftToRightAndCuts) {
  // Replaced text is not searched again, and "aaa" with "aa" gives "Xa" because the scan goes on
  // after the match. With size 6, "x-y-z" would become "x--y--z" but is cut to 5 characters, in
  // the middle of the second replacement.
  struct Case {
    const char *src, *find, *replace;
    int size;
    const char *want;
  } cases[] = {
      {"a-b-c", "-", "+", 32, "a+b+c"},       {"aaa", "aa", "X", 32, "Xa"},
      {"abc", "", "X", 32, "abc"},            {"abcabc", "bc", "", 32, "aa"},
      {"abc", "abc", "longer", 32, "longer"}, {"x-y-z", "-", "--", 6, "x--y-"},
      {"AbC", "B", "x", 32, "AbC"},  // case-sensitive
  };
  for (const Case &c : cases) {
    // The old content must vanish completely, even when the result is shorter, as with "aa".
    char dest[32] = "old";
    Ar_strnrepl(dest, c.size, c.src, c.find, c.replace);
    EXPECT_STREQ(dest, c.want) << c.src << " / " << c.find << " / " << c.replace;
  }
}

TEST(ArString, BstrcpyMovesTextLeftInOneBuffer) {
  char buf[] = "xxhello";
  // Source and destination overlap, which strcpy does not allow. The destination lies before the
  // source, so a front-to-back copy reads each byte before overwriting it. The result points at
  // the new terminator, which lets a caller go on appending.
  char *end = Ar_bstrcpy(buf, buf + 2);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(end, buf + 5);
  EXPECT_EQ(*end, '\0');
}

// ---- comparisons -------------------------------------------------------------------------------

TEST(ArString, ComparisonsFoldAsciiOnlyAndOrderSignedBytes) {
  // Results are exactly -1, 0 or 1, not just a sign. '_' is 95: it sorts after a folded 'A' (65)
  // but before a plain 'a' (97), so the two functions disagree. As signed bytes 0xE9 is -23 and
  // 0xC9 is -55, hence 1.
  struct Case {
    const char *a, *b;
    int n;
    int stricmpn, strncmp;
  } cases[] = {
      {"abc", "ABC", 99, 0, 1},
      {"abc", "ABD", 99, -1, 1},
      {"_", "a", 99, 1, -1},       // letters fold to upper case before ordering
      {"\x80", "a", 99, -1, -1},   // high bytes are negative
      {"abcx", "abcy", 3, 0, 0},
      {"ab", "abc", 99, -1, -1},
      {"abc", "ab", 2, 0, 0},
      {"\xE9", "\xC9", 99, 1, 1},  // no folding outside ASCII
      {"a", "b", 0, 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Ar_stricmpn(c.a, c.b, c.n), c.stricmpn) << c.a << " vs " << c.b;
    EXPECT_EQ(Ar_strncmp(c.a, c.b, c.n), c.strncmp) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(Ar_stricmp("Hello", "hELLO"), 0);
  EXPECT_EQ(Ar_stricmp("abc", "ABD"), -1);
  // The two functions treat null differently. Ar_stricmp gives -1 even for two nulls, so a zero
  // test does not find them equal; Ar_stricmpn calls two nulls equal and sorts a single null
  // first.
  EXPECT_EQ(Ar_stricmp(nullptr, nullptr), -1);
  EXPECT_EQ(Ar_stricmp("a", nullptr), -1);
  EXPECT_EQ(Ar_stricmpn(nullptr, nullptr, 5), 0);
  EXPECT_EQ(Ar_stricmpn(nullptr, "a", 5), -1);
  EXPECT_EQ(Ar_stricmpn("a", nullptr, 5), 1);
}

TEST(ArString, WildcardMatch) {
  // The pattern comes first and 0 means a match, as with strcmp, so the result must not be used as
  // a plain true or false. '*' may match nothing, while '?' needs one character. The last row has
  // no 'b' to find, which makes a matcher that retries every split of the text extremely slow.
  struct Case {
    const char *pattern, *text;
    int want;
  } cases[] = {
      {"*.CFG", "x.cfg", 0}, {"a?", "a", 1},       {"a?", "ab", 0},     {"*", "", 0},
      {"*", "anything", 0},  {"a*b*c", "aXbYc", 0}, {"a*b*c", "aXbY", 1}, {"abc", "ABC", 0},
      {"ab", "abc", 1},      {"a**", "a", 0},       {"?", "", 1},        {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 1},
  };
  for (const Case &c : cases) EXPECT_EQ(Ar_stricmpwild(c.pattern, c.text), c.want) << c.pattern << " ~ " << c.text;
}

TEST(ArString, SearchAndInPlaceHelpers) {
  const char *s = "Hello World";
  EXPECT_EQ(Ar_stristr(s, "WORLD"), s + 6);
  // An empty search text is found at the start, while a failed search gives null.
  EXPECT_EQ(Ar_stristr(s, ""), s);
  EXPECT_EQ(Ar_stristr("", "a"), nullptr);
  EXPECT_EQ(Ar_stristr(s, "worlds"), nullptr);
  const char *aab = "aab";
  // The match begun at index 0 fails on its second letter, so the search must restart at index 1
  // and not after the letters already compared.
  EXPECT_EQ(Ar_stristr(aab, "AB"), aab + 1);
  EXPECT_EQ(Ar_strichr(s, 'w'), 6);
  EXPECT_EQ(Ar_strichr(s, 'z'), -1);
  char text[] = "MiXeD";
  EXPECT_STREQ(Ar_strlwr(text), "mixed");
  // Both case functions change the array itself and return it, so this call starts from "mixed"
  // and not from the first spelling.
  EXPECT_STREQ(Ar_strupr(text), "MIXED");
  char path[] = "a\\b\\c";
  Ar_strchrrepl(path, '\\', '/');
  EXPECT_STREQ(path, "a/b/c");
  EXPECT_EQ(Ar_CountChar("a;b;;c", ';'), 3);
}

TEST(ArString, LfToCrLfCutsWholePairsAtEverySize) {
  const std::string full = "a\r\nb\r\n";
  // A pair needs two bytes plus room for the terminator. Size 3 therefore gives only "a", size 4
  // gives "a\r\n", size 6 still stops at "a\r\nb", and size 7 is the first to hold all 6
  // characters.
  for (int size = 1; size <= 9; ++size) {
    char dest[16];
    memset(dest, '#', sizeof(dest));
    int written = Ar_strLF2CRLF("a\nb\n", dest, size);
    EXPECT_LE(written, size - 1);
    EXPECT_EQ(dest[written], '\0');
    EXPECT_EQ(std::string(dest), full.substr(0, written)) << "size " << size;
    // When nothing was written the index stays at 0, where the terminator stands, instead of
    // becoming -1.
    EXPECT_NE(dest[written > 0 ? written - 1 : 0], '\r') << "a lone CR at size " << size;
  }
  char dest[16];
  EXPECT_EQ(Ar_strLF2CRLF("a\nb\n", dest, sizeof(dest)), 6);
}

// ---- colour codes ------------------------------------------------------------------------------

TEST(ArString, ColourCodesPrintNothing) {
  // A caret starts a code when another character that is not a caret follows it, so "^x" vanishes
  // just like "^1". In "^^^1" the first two carets stay and the third goes with its digit. The two
  // functions differ on control characters: the tab and byte 1 count in the length but are removed
  // by the cleaning.
  struct Case {
    const char *text;
    int printLen;
    const char *clean;
  } cases[] = {
      {"^1red^^x", 4, "red^"},
      {"a^1b\tc", 4, "abc"},
      {"^", 1, "^"},
      {"^^", 2, "^^"},
      {"^^^1", 2, "^^"},
      {"", 0, ""},
      {"\xE9t\xE9\x01", 4, "\xE9t\xE9"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Ar_PrintStrlen(c.text), c.printLen) << c.text;
    char buf[32];
    // Cleaning works in place, so it needs a writable copy.
    strcpy(buf, c.text);
    EXPECT_STREQ(Ar_CleanStr(buf), c.clean) << c.text;
  }
  EXPECT_EQ(Ar_PrintStrlen(nullptr), 0);
  EXPECT_EQ(I_CleanChar(static_cast<char>(146)), '\'');
  EXPECT_EQ(I_CleanChar('x'), 'x');
  // 0x141 lies outside a byte; its low byte is 0x41, which is 'A'.
  EXPECT_EQ(Ar_CleanChar(0x141), 'A');
}

// ---- formatted output --------------------------------------------------------------------------

TEST(ArString, ComSprintfReportsAndCutsWhatDoesNotFit) {
  // Capture must be on before the first report. Take also empties what was collected, so the later
  // checks see only the output since the previous Take.
  print_capture::Start();
  char buf[4];
  // The result is the full length, 5, and not the 3 characters kept, so a caller detects a cut
  // when the result is not below the buffer size. The reported need of 6 includes the terminator.
  EXPECT_EQ(Com_sprintf(buf, sizeof(buf), "%s", "hello"), 5);
  EXPECT_STREQ(buf, "hel");
  EXPECT_EQ(print_capture::Take(), "Com_sprintf: Output length 4 too short, require 6 bytes.\n");

  EXPECT_EQ(Com_sprintf(buf, sizeof(buf), "%s", "abc"), 3);  // exactly fills: no report
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(print_capture::Take(), "");

  char out[8];
  // "12345-678" has 9 characters and needs 10 bytes; 7 are kept. This function returns the buffer,
  // so a cut shows only in the printed report.
  EXPECT_EQ(va_replacement(out, sizeof(out), "%d-%d", 12345, 678), out);
  EXPECT_STREQ(out, "12345-6");
  EXPECT_EQ(print_capture::Take(), "Com_sprintf: Output length 8 too short, require 10 bytes.\n");
}

TEST(ArString, SprintfPosAppendsUntilTheFirstCut) {
  char buf[10];
  memset(buf, '#', sizeof(buf));
  // Position 9 in a 10-byte buffer leaves room for the terminator alone. The call gives -1 and
  // changes neither the position nor the text.
  int pos = 9;
  EXPECT_EQ(Com_sprintfPos(buf, sizeof(buf), &pos, "x"), -1);
  EXPECT_EQ(pos, 9);
  EXPECT_EQ(buf[0], '#');

  pos = 0;
  EXPECT_EQ(Com_sprintfPos(buf, sizeof(buf), &pos, "%s", "ab"), 2);
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(Com_sprintfPos(buf, sizeof(buf), &pos, "%d", 345), 3);
  EXPECT_EQ(pos, 5);
  // From position 5 there is room for 4 characters and the terminator, so "ABCD" is kept. The
  // position still moves by the full 8 to 13, past the end, and that makes the next append fail
  // instead of continuing after a cut.
  EXPECT_EQ(Com_sprintfPos(buf, sizeof(buf), &pos, "%s", "ABCDEFGH"), 8);
  EXPECT_EQ(pos, 13);
  EXPECT_STREQ(buf, "ab345ABCD");
  EXPECT_EQ(Com_sprintfPos(buf, sizeof(buf), &pos, "z"), -1);

  // An append of exactly the room left stops at the last byte.
  char small[6];
  // 5 bytes remain and 5 characters are appended, so the terminator takes the place of the '5'.
  // The position becomes 5, the terminator's index, and not 1 + 5 = 6 as full-length counting
  // would give.
  pos = 1;
  small[0] = 'q';
  EXPECT_EQ(Com_sprintfPos(small, sizeof(small), &pos, "%s", "12345"), 5);
  EXPECT_EQ(pos, 5);
  EXPECT_STREQ(small, "q1234");
}

TEST(ArString, VaRotatesTwoBuffersPerThread) {
  // A result lives only until the second following call on the same thread. Text needed for longer
  // has to be copied.
  char *first = va("%s", "one");
  char *second = va("%d", 2);
  EXPECT_STREQ(first, "one");
  EXPECT_STREQ(second, "2");
  EXPECT_NE(first, second);
  char *third = va("%s", "three");
  EXPECT_EQ(third, first);  // the first result is overwritten by the third call
  EXPECT_STREQ(first, "three");

  // Another thread has buffers of its own: its calls leave this thread's results alone.
  char *mine = va("main");
  const char *other = nullptr;
  // The worker calls twice, enough to overwrite both buffers if they were shared between threads.
  std::thread([&] {
    other = va("worker");
    va("worker again");
  }).join();
  EXPECT_STREQ(mine, "main");
  // The worker has ended and its buffers with it, so only the address is compared and the text is
  // not read.
  EXPECT_NE(other, mine);
}

// Run in a child process: if the drop error wrongly ended the process it would take the whole test
// program with it.
TEST(ArStringDeathTest, VaOverrunIsADropError) {
  // 1023 characters and the terminator fill 1024 bytes, the longest text va accepts.
  const std::string fits(1023, 'a');
  EXPECT_EQ(std::string(va("%s", fits.c_str())), fits);
  // Each way out has its own exit code: 2 for a wrong error, 3 when the formatter failure passes,
  // 4 when no error is thrown. Only 0 means that both refusals happened.
  auto overrun = [] {
    const std::string longer(1024, 'b');
    try {
      va("%s", longer.c_str());
    } catch (const ComErrorJump &e) {
      // The message quotes the text as cut to 1023 characters, one fewer than was passed.
      const std::string want = "Attempted to overrun string in call to va(): '" + std::string(1023, 'b') + "'";
      if (e.code != ERR_DROP || com_errorMessage != want) {
        fprintf(stderr, "wrong drop error %d: %.80s\n", e.code, com_errorMessage);
        exit(2);
      }
      // A formatter failure counts as an overrun.
      const std::string failing = "%2147483648d";
      // The field width is one above the largest int, so the formatter reports failure instead of
      // a length. That result must not be taken for a short text that fits.
      try {
        va(failing.c_str(), 1);
      } catch (const ComErrorJump &) {
        exit(0);
      }
      fprintf(stderr, "formatter failure not refused\n");
      exit(3);
    }
    fprintf(stderr, "no drop error\n");
    exit(4);
  };
  EXPECT_EXIT(overrun(), testing::ExitedWithCode(0), "");
}

TEST(ArString, TruncateLongStringKeepsHeadAndTail) {
  char dest[64];
  Com_TruncateLongString(dest, "short name");
  EXPECT_STREQ(dest, "short name");
  // One character too long for the buffer: this is simply cut to 63, without the " ... " that the
  // 100-character name gets.
  const std::string sixtyFour(64, 'x');
  Com_TruncateLongString(dest, sixtyFour.c_str());
  EXPECT_EQ(std::string(dest), std::string(63, 'x'));
  std::string longName;
  // The repeating alphabet makes positions distinguishable, so a head or tail taken from the wrong
  // offset shows.
  for (int i = 0; i < 100; ++i) longName += static_cast<char>('A' + i % 26);
  Com_TruncateLongString(dest, longName.c_str());
  // 28 + 5 + 29 = 62 characters. The tail starts at index 71, and the result stays one below the
  // 63 that the buffer could hold.
  EXPECT_EQ(std::string(dest), longName.substr(0, 28) + " ... " + longName.substr(100 - 29));
  EXPECT_EQ(strlen(dest), 62u);
}

TEST(ArString, ExpandNewlinesStopsBeforeTheBufferEnd) {
  EXPECT_STREQ(SV_ExpandNewlines("a\nb\n"), "a\\nb\\n");
  const std::string plain(2000, 'p');
  // Input is taken while the output is shorter than 1021 characters. Plain text therefore stops at
  // 1021, but a newline begun at 1020 still writes both of its characters and ends at 1022.
  EXPECT_EQ(strlen(SV_ExpandNewlines(plain.c_str())), 1021u);
  const std::string newlines(2000, '\n');
  EXPECT_EQ(strlen(SV_ExpandNewlines(newlines.c_str())), 1022u);
  // The newline falls on the last position where a pair may start. It must come out whole, and
  // "more" must be dropped.
  std::string tail(1020, 'p');
  tail += "\nmore";
  std::string got = SV_ExpandNewlines(tail.c_str());
  EXPECT_EQ(got.size(), 1022u);
  EXPECT_EQ(got.substr(1020), "\\n");
}

TEST(ArString, BitConvGroupsOfFour) {
  // The highest bit comes first, and there is no space after the last group. The value with only
  // its top and bottom bits set would reveal a reversed order or a lost sign bit.
  EXPECT_STREQ(Ar_BitConv(5), "0000 0000 0000 0000 0000 0000 0000 0101");
  EXPECT_STREQ(Ar_BitConv(-1), "1111 1111 1111 1111 1111 1111 1111 1111");
  EXPECT_STREQ(Ar_BitConv(static_cast<int>(0x80000001u)), "1000 0000 0000 0000 0000 0000 0000 0001");
}

// ---- byte order and character classes ----------------------------------------------------------

TEST(ArString, ByteOrder) {
  EXPECT_EQ(ShortSwap(0x1234), 0x3412);
  // Both halves have their top bit set, so a swap that lets the sign spread into the other byte
  // would give a wrong value.
  EXPECT_EQ(ShortSwap(static_cast<short>(0x80FF)), static_cast<short>(0xFF80));
  EXPECT_EQ(LongSwap(0x12345678), 0x78563412);
  EXPECT_EQ(Long64Swap(0x0102030405060708LL), 0x0807060504030201LL);
  EXPECT_EQ(FloatSwap(FloatSwap(3.25f)), 3.25f);
  float one = 1.0f;  // 0x3F800000
  float swapped = FloatSwap(one);
  // The stored bytes are examined directly, since the swapped pattern is no useful float value. On
  // a little-endian machine 1.0 is stored as 00 00 80 3F, so the swapped form starts with 3F 80.
  unsigned char bytes[4];
  memcpy(bytes, &swapped, 4);
  EXPECT_EQ(bytes[0], 0x3F);
  EXPECT_EQ(bytes[1], 0x80);
  EXPECT_EQ(LongNoSwap(7), 7);
  EXPECT_EQ(Long64NoSwap(-7), -7);
}

TEST(ArString, CharacterClassesAreAsciiOnly) {
  // The rows sit on the edges of the ranges: 31 and 127 lie just outside the printable characters,
  // '@' and '[' just outside the capitals. 0xE9 is passed as a positive int and belongs to no
  // class.
  struct Case {
    int c;
    bool print, lower, upper, alpha, alnum, csym;
  } cases[] = {
      {' ', 1, 0, 0, 0, 0, 0}, {'~', 1, 0, 0, 0, 0, 0}, {127, 0, 0, 0, 0, 0, 0}, {31, 0, 0, 0, 0, 0, 0},
      {'a', 1, 1, 0, 1, 1, 1}, {'Z', 1, 0, 1, 1, 1, 1}, {'5', 1, 0, 0, 0, 1, 1}, {'_', 1, 0, 0, 0, 0, 1},
      {0xE9, 0, 0, 0, 0, 0, 0}, {'@', 1, 0, 0, 0, 0, 0}, {'[', 1, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    // The class functions may return any nonzero value for yes, so !! reduces it to a bool before
    // the comparison.
    EXPECT_EQ(!!Ar_isprint(c.c), c.print) << c.c;
    EXPECT_EQ(!!Ar_islower(c.c), c.lower) << c.c;
    EXPECT_EQ(!!Ar_isupper(c.c), c.upper) << c.c;
    EXPECT_EQ(!!Ar_isalpha(c.c), c.alpha) << c.c;
    EXPECT_EQ(!!Ar_isalphanum(c.c), c.alnum) << c.c;
    EXPECT_EQ(!!I_iscsym(c.c), c.csym) << c.c;
  }
  EXPECT_TRUE(Com_CharIsOneOfCharset(';', " ;"));
  // The terminator of the set is not a member of it. A lookup with strchr would find it and
  // wrongly say yes.
  EXPECT_FALSE(Com_CharIsOneOfCharset('\0', " ;"));
  EXPECT_TRUE(Ar_isprintstring("plain text ~"));
  EXPECT_FALSE(Ar_isprintstring("tab\there"));
  EXPECT_FALSE(Ar_isprintstring("\xE9"));
}

TEST(ArString, NumbersInText) {
  EXPECT_TRUE(Ar_isanumber("1.5e3"));
  EXPECT_TRUE(Ar_isanumber("-7"));
  EXPECT_FALSE(Ar_isanumber(""));
  EXPECT_FALSE(Ar_isanumber("12a"));
  EXPECT_TRUE(Ar_isintegral(3.0f));
  // -2147483648 is the smallest int and exact as a float, so it counts; 1e10 has no fraction
  // either but does not fit an int.
  EXPECT_TRUE(Ar_isintegral(-2147483648.0f));
  EXPECT_FALSE(Ar_isintegral(3.5f));
  EXPECT_FALSE(Ar_isintegral(1e10f));
  EXPECT_FALSE(Ar_isintegral(NAN));
}

TEST(ArString, NumberShapes) {
  // With n 0 the whole text is examined; "12a" fails that way but passes with n 2, before the
  // letter is reached. Only isNumeric insists on a digit: isInteger and isFloat accept "", "-" and
  // "1-2", so their yes does not prove that a number is there. A carriage return passes isInteger
  // but not isFloat.
  struct Case {
    const char *text;
    int n;
    int numeric, integer, floating;
  } cases[] = {
      {"123", 0, 1, 1, 1},    {"-12", 0, 1, 1, 1},     {"-", 0, 0, 1, 1},      {"", 0, 0, 1, 1},
      {"12-", 0, 0, 1, 1},    {"1-2", 0, 0, 1, 1},     {"--1", 0, 0, 0, 0},    {" 12", 0, 1, 1, 1},
      {"- 1", 0, 1, 1, 1},    {"12 x", 0, 1, 1, 1},    {"1.5", 0, 0, 0, 1},    {"1.5.2", 0, 0, 0, 0},
      {"12\r", 0, 0, 1, 0},   {"12\n", 0, 0, 1, 1},    {"12a", 0, 0, 0, 0},    {"12a", 2, 1, 1, 1},
      {"1", 2, 0, 1, 1},      {"-5", 1, 1, 1, 1},      {"x", -1, 0, 1, 1},     {"+1", 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(!!isNumeric(c.text, c.n), !!c.numeric) << "isNumeric \"" << c.text << "\" " << c.n;
    EXPECT_EQ(!!isInteger(c.text, c.n), !!c.integer) << "isInteger \"" << c.text << "\" " << c.n;
    EXPECT_EQ(!!isFloat(c.text, c.n), !!c.floating) << "isFloat \"" << c.text << "\" " << c.n;
  }
}

TEST(ArString, VectorShapesAndReading) {
  // count is the number of values required, and anything after them is ignored once the last one
  // ends properly: "1 2 3 4" passes for 3, "1 2 3x" does not. n limits the bytes examined, so n 3
  // sees "1 2" and n 2 sees only one value. A count of 0 passes whatever the text.
  struct Case {
    const char *text;
    int n, count;
    bool want;
  } cases[] = {
      {"1 2 3", 0, 3, true},      {"  1.5   -2 3", 0, 3, true}, {"1 2", 0, 3, false},  {"1 2 3 4", 0, 3, true},
      {"1 2 x", 0, 3, false},     {"1 2 3\n", 0, 3, true},      {"1 2 3x", 0, 3, false}, {"", 0, 0, true},
      {"1 2 3", 3, 2, true},      {"1 2 3", 2, 2, false},       {"abc", -1, 0, true},  {"1", -1, 1, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(!!isVector(c.text, c.n, c.count), c.want) << "\"" << c.text << "\" n " << c.n << " count " << c.count;

  float v[3] = {};
  EXPECT_TRUE(strToVect("1.5 -2  3", v, 3));
  EXPECT_EQ(v[0], 1.5f);
  EXPECT_EQ(v[1], -2.0f);
  EXPECT_EQ(v[2], 3.0f);
  EXPECT_FALSE(strToVect("1 2", v, 3));
  EXPECT_TRUE(strToVect("", v, 0));
  // Spaces between values are skipped, but a newline in front of the first value makes the reading
  // fail.
  EXPECT_FALSE(strToVect("\n1 2 3", v, 3));
}

// ---- rotation scanner --------------------------------------------------------------------------

std::vector<std::string> ScanAll(const char *text) {
  std::vector<std::string> tokens;
  // The scanner keeps state between calls, so every text must start from a reset or the previous
  // scan would affect it.
  Com_ParseReset();
  for (const char *p = Com_ParseGetToken(text); p; p = Com_ParseGetToken(p)) {
    // A token is a pointer into the text and is not terminated, so its length has to be asked for
    // before the scan moves on.
    tokens.emplace_back(p, Com_ParseTokenLength(p));
    // Stops a scanner that fails to advance from looping forever; the texts used here have far
    // fewer tokens.
    if (tokens.size() > 20) break;
  }
  return tokens;
}

TEST(ArString, RotationScannerSplitsOnSpacesAndSemicolons) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ScanAll("gametype dm map mp_a"), (V{"gametype", "dm", "map", "mp_a"}));
  // After a token the scan goes on at the next space, so a ';' inside a word only ends the token.
  EXPECT_EQ(ScanAll("  map  mp_a;map mp_b"), (V{"map", "mp_a", "mp_b"}));
  EXPECT_EQ(ScanAll("; ;map x"), (V{"map", "x"}));
  // Quotes keep the space inside one token and are not part of it, so the scanner has to remember
  // that it is within quotes when it looks for the next one.
  EXPECT_EQ(ScanAll("map \"my map\" next"), (V{"map", "my map", "next"}));
  // A newline ends the scan for good: "c" and "d" on the second line are not returned.
  EXPECT_EQ(ScanAll("a b\nc d"), (V{"a", "b"}));
  EXPECT_EQ(ScanAll(""), V{});
  EXPECT_EQ(ScanAll("   "), V{});
  EXPECT_EQ(Com_ParseTokenLength(nullptr), 0);
  EXPECT_EQ(Com_ParseGetToken(nullptr), nullptr);
}

// ---- skipping, extensions ----------------------------------------------------------------------

TEST(ArString, SkippingHelpers) {
  const char *s = "  ;x y";
  EXPECT_EQ(Com_SkipCharset(s, " ;"), s + 3);
  EXPECT_EQ(Com_SkipCharset(nullptr, " "), nullptr);
  const char *t = "a b  c d";
  EXPECT_EQ(Com_SkipTokens(t, 1, " "), t + 2);
  // The two spaces after 'b' count as one separator, so skipping two tokens lands on 'c' at index
  // 5.
  EXPECT_EQ(Com_SkipTokens(t, 2, " "), t + 5);
  EXPECT_EQ(Com_SkipTokens(t, 4, " "), t);  // only three runs: the text itself
  EXPECT_EQ(Com_SkipTokens(t, 0, " "), t);
  // The comparison ends at the first space in either text, is case-sensitive, and needs both words
  // to end together. An empty text equals " x" because both first words are empty.
  EXPECT_TRUE(I_IsEqualUnitWSpace("abc def", "abc"));
  EXPECT_TRUE(I_IsEqualUnitWSpace("abc", "abc xyz"));
  EXPECT_FALSE(I_IsEqualUnitWSpace("abc", "abcd"));
  EXPECT_FALSE(I_IsEqualUnitWSpace("abc", "Abc"));
  EXPECT_TRUE(I_IsEqualUnitWSpace("", " x"));
}

TEST(ArString, FileNameExtensions) {
  struct Case {
    const char *path;
    const char *withDefault;
    const char *stripped;
  } cases[] = {
      {"maps/mp_a", "maps/mp_a.cfg", "maps/mp_a"},
      {"maps/mp_a.bsp", "maps/mp_a.bsp", "maps/mp_a"},
      {"dir.d/file", "dir.d/file.cfg", "dir.d/file"},
      {".cfg", ".cfg.cfg", ""},  // the first byte is never taken for an extension
      {"", ".cfg", ""},
      {"a.b\\c", "a.b\\c", "a.b\\c"},  // a backslash ends the extension search only for stripping
  };
  for (const Case &c : cases) {
    char buf[128];
    // The default extension is added in place and needs a writable copy, while stripping reads the
    // untouched path and writes to a second buffer.
    strcpy(buf, c.path);
    COM_DefaultExtension(buf, sizeof(buf), ".cfg");
    EXPECT_STREQ(buf, c.withDefault) << c.path;
    char stripped[128];
    Com_StripExtension(c.path, stripped);
    EXPECT_STREQ(stripped, c.stripped) << c.path;
  }
  // Long paths keep their first 63 characters before the extension.
  std::string longPath(80, 'p');
  char buf[128];
  strcpy(buf, longPath.c_str());
  COM_DefaultExtension(buf, sizeof(buf), ".x");
  EXPECT_EQ(std::string(buf), std::string(63, 'p') + ".x");

  const char *name = "a.b/c.tar.gz";
  // The result points at the last dot, index 9, and includes it. A dot in a directory name does
  // not count, and without an extension the result is an empty string, not null, so it can be read
  // at once.
  EXPECT_EQ(Com_GetExtensionSubString(name), name + 9);
  const char *plain = "a.b/c";
  EXPECT_EQ(*Com_GetExtensionSubString(plain), '\0');
  EXPECT_TRUE(Com_IsLegacyXModelName("XModel/thing"));
  EXPECT_TRUE(Com_IsLegacyXModelName("xmodel\\thing"));
  // The word must be followed directly by a slash or backslash, so a longer directory name that
  // begins the same way is refused.
  EXPECT_FALSE(Com_IsLegacyXModelName("xmodels/thing"));
  EXPECT_FALSE(Com_IsLegacyXModelName("xmode"));
}

TEST(ArString, CompressRemovesComments) {
  char text[] = "a // line\nb /* block\n */c/* open";
  // The text shrinks in place and the new length is returned. A line comment leaves its newline, a
  // block comment takes its own newline with it, and an unclosed block removes everything to the
  // end.
  int len = COM_Compress(text);
  EXPECT_STREQ(text, "a \nb c");
  EXPECT_EQ(len, 6);
}

TEST(ArString, LeanEasingAndItsInverse) {
  // These values fit f * (2 - |f|): 0.5 * 1.5 = 0.75, with the sign kept for leaning the other
  // way.
  EXPECT_FLOAT_EQ(GetLeanFraction(0.5f), 0.75f);
  EXPECT_FLOAT_EQ(GetLeanFraction(-0.5f), -0.75f);
  EXPECT_FLOAT_EQ(GetLeanFraction(1.0f), 1.0f);
  // 0.125 is exact in binary, so the sum reaches exactly 1.0 and the end point is included.
  for (float f = 0.0f; f <= 1.0f; f += 0.125f) EXPECT_NEAR(UnGetLeanFraction(GetLeanFraction(f)), f, 1e-6f) << f;
  // The easing does not exceed 1 for inputs up to 1, so 1.5 has no inverse. NaN compares unequal
  // even to itself, hence isnan.
  EXPECT_TRUE(std::isnan(UnGetLeanFraction(1.5f)));
}

}  // namespace
