// The formatter: its departures from the C library (grouping, fixed rounding, clamped exponents,
// 19 fraction digits, failures), agreement with the C library elsewhere, and the bounded output.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/arshared.h"

namespace {

// Renders formats through Ar_vsnprintf and checks the text, the returned count and, for failures,
// errno. Fmt prints into a roomy buffer and keeps format, text and result together; CheckAll holds
// those records against literal answers, while the grid tests hold the text against Libc instead.
// Vf serves the tests that need their own buffer, size or null pointer, so they can look at
// truncation, untouched bytes and what a failed call leaves behind. Failure tests clear errno
// before the call they judge.
struct Formatted {
  std::string format;
  std::string text;
  int result;
};

// The result comes straight from the formatter, so it counts the full output even if the text were
// cut at 511 characters. Expected texts must stay shorter than that.
Formatted Fmt(const char *format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  int result = Ar_vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  return {format, buf, result};
}

// The C library as a reference, only for conversions whose output must be the standard one.
std::string Libc(const char *format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  return buf;
}

struct Expect {
  Formatted got;
  const char *want;
};

// The result must equal the length of the wanted text, so a case expected to return -1 cannot go
// in these tables. The format is printed with a mismatch because the cases were already rendered
// when the table was built.
void CheckAll(const std::vector<Expect> &cases) {
  for (const Expect &c : cases) {
    EXPECT_EQ(c.got.text, c.want) << "format \"" << c.got.format << "\"";
    EXPECT_EQ(c.got.result, static_cast<int>(strlen(c.want))) << "format \"" << c.got.format << "\"";
  }
}

// Formats are built at run time in the comparison grids; the checker cannot see them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

TEST(Formatter, IntegersMatchTheCLibrary) {
  const char *flagSets[] = {"", "-", "+", " ", "#", "0", "-+", "0 ", "#0", "-#"};
  const char *widths[] = {"", "1", "9", "14"};
  const char *precisions[] = {"", ".0", ".1", ".5", ".12"};
  const char convs[] = {'d', 'i', 'u', 'x', 'X', 'o'};
  // The same ints also feed the unsigned conversions, so -1 is compared as 4294967295 under %u and
  // as ffffffff under %x.
  const int values[] = {0, 1, -1, 7, 8, 42, -42, 255, 1000, 123456789, INT_MIN, INT_MAX};
  int compared = 0;
  for (const char *flags : flagSets)
    for (const char *width : widths)
      for (const char *precision : precisions)
        for (char conv : convs)
          for (int value : values) {
            // Only departure: a zero value with precision 0 still prints its digit.
            if (value == 0 && strcmp(precision, ".0") == 0) continue;
            // Flags "-+", width "9", precision ".5" and 'd' give "[%-+9.5d]". The brackets show
            // where padding begins and ends.
            std::string format = std::string("[%") + flags + width + precision + conv + "]";
            EXPECT_EQ(Fmt(format.c_str(), value).text, Libc(format.c_str(), value)) << format << " of " << value;
            ++compared;
          }
  // The grid has 10 * 4 * 5 * 6 * 12 = 14400 combinations, and the skip for zero removes 10 * 4 *
  // 6 = 240, leaving 14160. The floor catches a skip that grows too broad and leaves little
  // compared.
  EXPECT_GT(compared, 10000);
}

TEST(Formatter, WideIntegersAndStringsMatchTheCLibrary) {
  // 1LL << 40 has its low 32 bits clear, so a conversion that read just an int's worth would print
  // 0. LLONG_MAX has 19 digits, so "%.20lld" must add a leading zero.
  const long long wide[] = {0LL, -1LL, 1LL << 40, -(1LL << 40), LLONG_MIN, LLONG_MAX};
  const char *wideFormats[] = {"%lld", "%llu", "%llx", "%#llo", "%+25lld", "%-22llX|", "%.20lld", "%jd"};
  for (const char *format : wideFormats)
    for (long long v : wide) EXPECT_EQ(Fmt(format, v).text, Libc(format, v)) << format << " of " << v;

  const char *strings[] = {"", "a", "hello", "a longer string of text"};
  const char *stringFormats[] = {"%s", "%10s|", "%-10s|", "%.3s|", "%8.2s|", "%-8.0s|", "%.30s|"};
  for (const char *format : stringFormats)
    for (const char *s : strings) EXPECT_EQ(Fmt(format, s).text, Libc(format, s)) << format << " of " << s;

  // These addresses are made up and must only be printed, never read through.
  void *pointers[] = {reinterpret_cast<void *>(0x1234), reinterpret_cast<void *>(0xdeadbeef)};
  const char *pointerFormats[] = {"%p", "%14p|", "%-14p|"};
  for (const char *format : pointerFormats)
    for (void *p : pointers) EXPECT_EQ(Fmt(format, p).text, Libc(format, p)) << format;
}

TEST(Formatter, FloatsMatchTheCLibraryAwayFromRoundingTies) {
  // None of these lies on a decimal tie at the precisions used, so rounding half up on the
  // extended value and the C library's exact rounding agree.
  const double values[] = {0.0,      1.0,        -1.0,      3.14159265358979, 123456.789, 1e-5,
                           0.1,      2.6e10,     -9.87654,  0.000123456,      1e15,       7.0e-3,
                           99999.4,  1234567.891, 0.3333333, 1e-30,           6.02214e23, -2.71828e-12};
  const char *flagSets[] = {"", "+", "-", " ", "0", "#", "-+"};
  const char *widths[] = {"", "12", "20"};
  const char *precisions[] = {"", ".0", ".3", ".10"};
  const char convs[] = {'f', 'e', 'E', 'g', 'G'};
  for (const char *flags : flagSets)
    for (const char *width : widths)
      for (const char *precision : precisions)
        for (char conv : convs)
          for (double value : values) {
            // Under 'f' this drops 1e15 and 6.02214e23; both are still compared under the e and g
            // conversions.
            if (conv == 'f' && fabs(value) > 1e13) continue;  // beyond what fits 64 bits once scaled
            std::string format = std::string("[%") + flags + width + precision + conv + "]";
            EXPECT_EQ(Fmt(format.c_str(), value).text, Libc(format.c_str(), value)) << format << " of " << value;
          }
}

#pragma GCC diagnostic pop

TEST(Formatter, DeparturesFromTheCLibrary) {
  int zero = 0;
  // Width counts the grouping commas, but padding zeros are not grouped: "1,234" is 5 characters,
  // so "%'08d" puts 000 in front. The z length reads 32 unsigned bits even under d, while t reads
  // 64. The h lengths wrap: 300 - 256 = 44 and 70000 - 65536 = 4464. Ties round up, so 2.5 gives 3
  // and 0.25 gives 0.3. An exponent below -99 stays at -99 and the digits shrink instead, which
  // leaves 1e-150 as zero.
  CheckAll({
      {Fmt("%5c", 'a'), "a"},
      {Fmt("%-5c|", 'a'), "a|"},
      {Fmt("%.0d", zero), "0"},
      {Fmt("%.0x", zero), "0"},
      {Fmt("%#x", zero), "0"},
      {Fmt("%#o", 8), "010"},
      {Fmt("%#o", zero), "0"},
      {Fmt("%'d", 1234567), "1,234,567"},
      {Fmt("%'d", -123456), "-123,456"},
      {Fmt("%'d", 999), "999"},
      {Fmt("%'12d|", 1234567), "   1,234,567|"},
      {Fmt("%'08d", 1234), "0001,234"},
      {Fmt("%'.2f", 1234.5), "1,234.50"},
      {Fmt("%'f", 1234567.0), "1,234,567.000000"},
      {Fmt("%'010.1f", -1234.5), "-001,234.5"},
      {Fmt("%zd", -1), "4294967295"},
      {Fmt("%zu", -1), "4294967295"},
      {Fmt("%tx", -1), "ffffffffffffffff"},
      {Fmt("%tu", -2), "18446744073709551614"},
      {Fmt("%td", -1), "-1"},
      {Fmt("%ld|%lu", -1L, 4000000000UL), "-1|4000000000"},
      {Fmt("%hhd|%hhu|%hd|%hu", 300, 300, 70000, -1), "44|44|4464|65535"},
      {Fmt("%Lf|%Le", 2.5L, 1234.5L), "2.500000|1.234500e+03"},
      {Fmt("%f", -0.0), "0.000000"},
      {Fmt("%e", -0.0), "0.000000e+00"},
      {Fmt("%.25f", 0.5), "0.5000000000000000000"},
      {Fmt("%.0f|%.0f|%.1f", 0.5, 2.5, 0.25), "1|3|0.3"},
      {Fmt("%.2f|%.2e", 9.999, 9.999), "10.00|1.00e+01"},
      {Fmt("%g|%g|%g|%g", 100000.0, 1000000.0, 0.0001, 0.00001), "100000|1e+06|0.0001|1e-05"},
      {Fmt("%g|%G", 999999.7, 1.5e-10), "1e+06|1.5E-10"},
      {Fmt("%.0g|%#g|%#.0f", 3.0, 1.0, 3.0), "3|1.00000|3."},
      {Fmt("%e", 1e-150), "0.000000e-99"},
      {Fmt("%a|%A", 1.5, 2.25), "1.500000|2.250000"},
      {Fmt("%y"), ""},
      {Fmt("%y%d", 5), "5"},
      {Fmt("%5y|"), "|"},
      {Fmt("abc%"), "abc"},
      {Fmt("%s", static_cast<const char *>(nullptr)), "(null)"},
      {Fmt("%.2s", static_cast<const char *>(nullptr)), "(n"},
      {Fmt("%p", static_cast<void *>(nullptr)), "(nil)"},
      {Fmt("%7p|%-7p|", static_cast<void *>(nullptr), static_cast<void *>(nullptr)), "  (nil)|(nil)  |"},
      {Fmt("%#X|%#p", 255, reinterpret_cast<void *>(0xAB)), "0XFF|0xab"},
      {Fmt("%%|%5%|"), "%|%|"},
  });
}

TEST(Formatter, InfinitiesAndNotANumber) {
  const double inf = INFINITY;
  // The case of the conversion letter picks the case of the word. The 0 flag pads with blanks
  // here, since zeros before "inf" would not read as a number.
  CheckAll({
      {Fmt("%f|%F|%e|%G", inf, inf, -inf, -inf), "inf|INF|-inf|-INF"},
      {Fmt("%+f|% f", inf, inf), "+inf| inf"},
      {Fmt("%6f|%-6f|%06f|", inf, -inf, inf), "   inf|-inf  |   inf|"},
      {Fmt("%f|%E|%+g", NAN, NAN, NAN), "nan|NAN|+nan"},
      {Fmt("%Lf", static_cast<long double>(INFINITY)), "inf"},
  });
}

TEST(Formatter, StarsTakeArgumentsAndNegativeValuesMeanLeftOrNone) {
  // Stars take their ints in order before the value: "%*.*f" reads 8, then 2, then 3.14159, and
  // pads the 4 characters of "3.14" to 8.
  CheckAll({
      {Fmt("%*d|", 5, 42), "   42|"},
      {Fmt("%*d|", -5, 42), "42   |"},
      {Fmt("%.*d|", 4, 7), "0007|"},
      {Fmt("%.*d|", -1, 7), "7|"},
      {Fmt("%*.*f|", 8, 2, 3.14159), "    3.14|"},
      {Fmt("%.*s|", 2, "abcdef"), "ab|"},
      {Fmt("%.*s|", -3, "abc"), "abc|"},
  });
}

int Vf(char *buf, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int r = Ar_vsnprintf(buf, size, format, args);
  va_end(args);
  return r;
}

TEST(Formatter, CountStoredByNInTheArgumentsWidth) {
  // Starting at -1 sets every bit, so a store narrower than the variable leaves high bits behind
  // and fails the comparison.
  int i = -1;
  signed char c = -1;
  short h = -1;
  long long ll = -1;
  // %n prints nothing itself, so the counts grow by one for each '|': 6, 7, 8, 9.
  EXPECT_EQ(Fmt("abcdef%n|%hhn|%hn|%lln", &i, &c, &h, &ll).text, "abcdef|||");
  EXPECT_EQ(i, 6);
  EXPECT_EQ(c, 7);
  EXPECT_EQ(h, 8);
  EXPECT_EQ(ll, 9);
  // The count is that of the full output, not of what fitted.
  char small[3];
  int cut = -1;
  EXPECT_EQ(Vf(small, sizeof(small), "%s%n", "hello", &cut), 5);
  EXPECT_EQ(cut, 5);
  EXPECT_STREQ(small, "he");
}

TEST(Formatter, OutputIsCutAtEveryBufferSizeAndNeverWritesPastIt) {
  const std::string full = "v=-0042|  ab|3.50|ff";
  // The full text is 20 characters, so size 21 is the first that holds it with its terminator, and
  // 22 leaves a spare byte that must stay untouched.
  for (size_t size = 0; size <= full.size() + 2; ++size) {
    char buf[64];
    // '#' occurs nowhere in the expected output, so a byte the formatter wrote cannot pass for an
    // untouched one.
    memset(buf, '#', sizeof(buf));
    int r = Vf(buf, size, "v=%05d|%4s|%.2f|%x", -42, "ab", 3.5, 255);
    EXPECT_EQ(r, static_cast<int>(full.size())) << "size " << size;
    if (size == 0) {
      // With size 0 there is no room even for the terminator, so nothing may be written.
      EXPECT_EQ(buf[0], '#');
      continue;
    }
    // One byte is reserved for the terminator: size 5 keeps "v=-0" and puts the zero in buf[4].
    size_t kept = std::min(size - 1, full.size());
    EXPECT_EQ(std::string(buf, kept), full.substr(0, kept)) << "size " << size;
    EXPECT_EQ(buf[kept], '\0') << "size " << size;
    for (size_t i = kept + 1; i < sizeof(buf); ++i) ASSERT_EQ(buf[i], '#') << "size " << size << " byte " << i;
  }
  // A null buffer only counts, even with a nonzero size: "12345-xyz" is 9 characters.
  EXPECT_EQ(Vf(nullptr, 100, "%d-%s", 12345, "xyz"), 9);
}

TEST(Formatter, WidthAndPrecisionOverflowFail) {
  // 2147483648 is INT_MAX + 1, the smallest width or precision that fails. Text before the bad
  // conversion stays in the buffer, terminated.
  struct Case {
    const char *format;
  } cases[] = {
      {"abc%2147483648d"}, {"abc%12345678901d"}, {"abc%.2147483648d"}, {"abc%.99999999999f"},
  };
  for (const Case &c : cases) {
    char buf[32];
    // A successful call need not reset errno, so a value left by the previous case could otherwise
    // satisfy the check.
    errno = 0;
    EXPECT_EQ(Vf(buf, sizeof(buf), c.format, 1), -1) << c.format;
    EXPECT_EQ(errno, EOVERFLOW) << c.format;
    EXPECT_STREQ(buf, "abc") << c.format;
  }
  char buf[32];
  errno = 0;
  EXPECT_EQ(Vf(buf, sizeof(buf), "ab%*d", INT_MIN, 1), -1);  // no int holds its magnitude
  EXPECT_EQ(errno, EOVERFLOW);
  // The largest width that is no overflow is accepted.
  EXPECT_EQ(Vf(buf, sizeof(buf), "%2147483646d", 1), 2147483646);
}

TEST(Formatter, FloatTooLargeForSixtyFourBitsFails) {
  char buf[32];
  struct Case {
    const char *format;
    // 2^64 is about 1.8e19, which 1e20 and -3e19 both pass in magnitude. For %e the exponent is
    // the limit: stopped at 99, it would leave 1e21 to print for 1e120.
    double value;
  } cases[] = {{"abc%f", 1e20}, {"abc%.2f", -3e19}, {"abc%e", 1e120}};
  for (const Case &c : cases) {
    errno = 0;
    EXPECT_EQ(Vf(buf, sizeof(buf), c.format, c.value), -1) << c.format;
    EXPECT_EQ(errno, EOVERFLOW);
    EXPECT_STREQ(buf, "abc");
  }
  // The last value below 2^64 - 1 still prints.
  EXPECT_EQ(Fmt("%.0f", 18446744073709549568.0).text, "18446744073709549568");
}

// Here the width itself fits an int, and it is the total output that fails on reaching INT_MAX,
// hence ERANGE and not EOVERFLOW.
TEST(Formatter, OutputReachingIntMaxFailsWithRange) {
  char buf[8];
  errno = 0;
  EXPECT_EQ(Vf(buf, sizeof(buf), "%2147483647d", 1), -1);
  EXPECT_EQ(errno, ERANGE);
  errno = 0;
  // The first conversion alone is accepted at 2147483646 characters; the single 'x' brings the
  // total to INT_MAX.
  EXPECT_EQ(Vf(buf, sizeof(buf), "%2147483646d%c", 1, 'x'), -1);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_STREQ(buf, "       ");  // what came before stays, terminated
}

}  // namespace
