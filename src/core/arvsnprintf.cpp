// Ar_vsnprintf: the program's own bounded formatter (vsnprintf's contract, no locale: '.' is the
// decimal point and ',' the group separator). Reentrant; every state lives in locals.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "core/arshared.h"

namespace {

// One bit per property of a conversion. The first six come from flag characters in the format;
// FMT_UP and FMT_UNSIGNED are set from the conversion letter instead.
enum : unsigned {
  FMT_MINUS = 1u << 0,   // left-justify
  FMT_PLUS = 1u << 1,    // always a sign
  FMT_SPACE = 1u << 2,   // a space for a missing sign
  FMT_NUM = 1u << 3,     // alternate form
  FMT_ZERO = 1u << 4,    // zero padding
  FMT_QUOTE = 1u << 5,   // ',' between groups of three integer digits
  FMT_UP = 1u << 6,      // upper-case digits, exponent and INF/NAN
  FMT_UNSIGNED = 1u << 7,
};

enum FmtLength { LEN_NONE, LEN_CHAR, LEN_SHORT, LEN_LLONG, LEN_LDOUBLE, LEN_INTMAX, LEN_PTRDIFF, LEN_SIZE };

// 43: the most digits a 64-bit value needs in any base used (22 octal), with room to spare for
// the group separators the caller adds separately.
constexpr int kDigitBufferSize = 43;
// Digits after the point never exceed 19: 10^19 is the largest power of ten in an unsigned 64 bits.
constexpr int kMaxFractionDigits = 19;
// The decimal exponent of the exponent style is kept to two digits.
constexpr int kMaxExponent = 99;

// The output state the helpers share. len keeps counting after the buffer is full, because the
// caller is told the length of the uncut text. A size of 0 stores nothing and still counts.
struct FmtOut {
  char *buf;
  size_t size;
  size_t len;  // the length the full output would have; characters are stored while len + 1 < size
};

// Written as len + 1 < size because size may be 0, where size - 1 would wrap to a huge number.
inline void FmtPutc(FmtOut &o, char c) {
  if (o.len + 1 < o.size) o.buf[o.len] = c;
  ++o.len;
}

// The outer test guarantees at least one free byte before the terminator, so the room subtraction
// cannot wrap. With size 8, len 5 and n 10, two bytes are copied and len becomes 15.
void FmtPutn(FmtOut &o, const char *s, size_t n) {
  if (o.len + 1 < o.size) {
    size_t room = o.size - 1 - o.len;
    memcpy(o.buf + o.len, s, n < room ? n : room);
  }
  o.len += n;
}

void FmtPad(FmtOut &o, char c, size_t n) {
  if (o.len + 1 < o.size) {
    size_t room = o.size - 1 - o.len;
    memset(o.buf + o.len, c, n < room ? n : room);
  }
  o.len += n;
}

// A text longer than its width gives a negative count, which would become an enormous size_t if it
// were cast directly.
inline size_t FmtPadCount(long long n) { return n > 0 ? static_cast<size_t>(n) : 0; }

void fmtstr(FmtOut &o, const char *value, int width, int precision, unsigned flags) {
  // With a precision the scan stops after that many bytes, so a character array without a
  // terminator may be printed that way.
  size_t len = precision >= 0 ? strnlen(value, static_cast<size_t>(precision)) : strlen(value);
  size_t pad = FmtPadCount(static_cast<long long>(width) - static_cast<long long>(len));
  // Padding here is spaces whatever FMT_ZERO says, which is why inf and nan are also printed
  // through this function.
  if (!(flags & FMT_MINUS)) FmtPad(o, ' ', pad);
  FmtPutn(o, value, len);
  if (flags & FMT_MINUS) FmtPad(o, ' ', pad);
}

// The digits of value, at least one, written backwards from the end of the 43-byte buffer so
// they read most significant first; returns their count. Hexadecimal and octal use shifts, and
// decimal values that fit 32 bits use 32-bit division: 64-bit division is a library call here.
int convert(uint64_t value, char (&buffer)[kDigitBufferSize], unsigned base, bool upper) {
  const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char *const end = buffer + kDigitBufferSize;
  char *p = end;
  if (base == 16 || base == 8) {
    const unsigned shift = base == 16 ? 4 : 3;
    const unsigned mask = base - 1;
    // The do loop gives the value zero its single digit "0".
    do {
      *--p = set[static_cast<unsigned>(value) & mask];
      value >>= shift;
    } while (value != 0 && p > buffer);
    return static_cast<int>(end - p);
  }
  // Digits are peeled off with 64-bit division until the rest fits 32 bits: 10000000000 gives up
  // one 0 here and leaves 1000000000 for the faster loop below. The rest cannot be zero after a
  // division, so no stray leading zero appears.
  while (value > 0xFFFFFFFFu && p > buffer) {
    *--p = set[value % base];
    value /= base;
  }
  uint32_t v = static_cast<uint32_t>(value);
  if (base == 10) {
    do {
      *--p = set[v % 10];
      v /= 10;
    } while (v != 0 && p > buffer);
  } else {
    do {
      *--p = set[v % base];
      v /= base;
    } while (v != 0 && p > buffer);
  }
  return static_cast<int>(end - p);
}

// convert fills the buffer from its end, so the text starts count bytes before the end. A count of
// 0 yields the end pointer, which fmtflt relies on when it prints no fraction.
inline const char *DigitsOf(const char (&buffer)[kDigitBufferSize], int count) {
  return buffer + kDigitBufferSize - count;
}

// Expects at least one digit: 3 digits need no separator, 4 need one, 6 still one and 7 two.
int FmtSeparatorCount(int digits) { return (digits % 3 == 0) ? (digits - 1) / 3 : digits / 3; }

// Writes count digits, most significant first, with ',' before every group of three when grouping.
void FmtPutDigits(FmtOut &o, const char *digits, int count, bool group) {
  if (!group) {
    FmtPutn(o, digits, static_cast<size_t>(count));
    return;
  }
  for (int i = 0; i < count; ++i) {
    FmtPutc(o, digits[i]);
    // Counts the digits still to come. In 1234 three remain after the 1, so the comma goes there
    // and gives 1,234.
    int after = count - 1 - i;
    if (after > 0 && after % 3 == 0) FmtPutc(o, ',');
  }
}

// Prints an integer as left spaces, sign, prefix, zeros, digits and right spaces. The magnitude
// comes without its sign, so the most negative 64-bit value needs no special case.
void fmtint(FmtOut &o, uint64_t magnitude, bool negative, unsigned base, int width, int precision,
            unsigned flags) {
  char sign = 0;
  if (!(flags & FMT_UNSIGNED)) {
    if (negative)
      sign = '-';
    else if (flags & FMT_PLUS)
      sign = '+';
    else if (flags & FMT_SPACE)
      sign = ' ';
  }
  char digitBuffer[kDigitBufferSize];
  int count = convert(magnitude, digitBuffer, base, (flags & FMT_UP) != 0);
  const char *digits = DigitsOf(digitBuffer, count);

  const bool noPrecision = precision < 0;  // as given: the octal '#' raise below does not count
  const char *prefix = nullptr;
  // Zero gets neither a prefix nor an extra octal digit: "%#x" of 0 prints plain 0.
  if ((flags & FMT_NUM) && magnitude != 0) {
    // Octal marks its alternate form with a leading zero, obtained by raising the precision. For 8
    // the digits are 10, the precision becomes 3 and the result is 010. A larger precision already
    // supplies the zero.
    if (base == 8 && precision <= count)
      precision = count + 1;
    else if (base == 16)
      prefix = (flags & FMT_UP) ? "0X" : "0x";
  }
  int separators = (flags & FMT_QUOTE) ? FmtSeparatorCount(count) : 0;
  long long zeroPad = static_cast<long long>(precision) - count - separators;
  // Computed in 64 bits because width and precision may each be as large as INT_MAX.
  long long spacePad = static_cast<long long>(width) - separators - (precision > count ? precision : count) -
                       (sign ? 1 : 0) - (prefix ? 2 : 0);
  // Without a precision, or with one shorter than the digits, the difference is negative and means
  // no padding.
  if (zeroPad < 0) zeroPad = 0;
  if (spacePad < 0) spacePad = 0;
  if (flags & FMT_MINUS) {
    spacePad = -spacePad;  // goes to the right
  } else if ((flags & FMT_ZERO) && noPrecision) {
    // Zero padding goes between the sign and the digits, so the spaces are converted into zeros:
    // "%05d" of -42 has two spare columns and prints -0042. An explicit precision or '-' turns
    // this off.
    zeroPad += spacePad;
    spacePad = 0;
  }
  if (spacePad > 0) FmtPad(o, ' ', static_cast<size_t>(spacePad));
  if (sign) FmtPutc(o, sign);
  if (prefix) FmtPutn(o, prefix, 2);
  if (zeroPad > 0) FmtPad(o, '0', static_cast<size_t>(zeroPad));
  FmtPutDigits(o, digits, count, (flags & FMT_QUOTE) != 0);
  if (spacePad < 0) FmtPad(o, ' ', static_cast<size_t>(-spacePad));
}

// Power by repeated squaring: for 13, binary 1101, the factors 10, 10^4 and 10^8 are multiplied
// together. An exponent of 0 returns 1.
long double FmtPow10(int exponent) {
  long double result = 1.0L;
  long double factor = 10.0L;
  while (exponent > 0) {
    if (exponent & 1) result *= factor;
    factor *= factor;
    exponent >>= 1;
  }
  return result;
}

// Indexed by the number of fraction digits, so an index above kMaxFractionDigits would read past
// the table; fmtflt clamps its precision first.
const uint64_t kPow10[kMaxFractionDigits + 1] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
    1000000000000000000ull,
    10000000000000000000ull,
};

// FLT_GENERAL begins as exponent style in fmtflt and may turn into fixed style once the rounded
// exponent is known.
enum FltStyle { FLT_FIXED, FLT_EXPONENT, FLT_GENERAL };

// Returns false when the (scaled) magnitude does not fit an unsigned 64-bit integer.
bool fmtflt(FmtOut &o, long double value, int width, int precision, unsigned flags, FltStyle style) {
  if (precision < 0) precision = 6;
  char sign = 0;
  // The comparison is false for NaN and for negative zero, so neither gets a minus sign.
  if (value < 0)
    sign = '-';
  else if (flags & FMT_PLUS)
    sign = '+';
  else if (flags & FMT_SPACE)
    sign = ' ';

  const bool upper = (flags & FMT_UP) != 0;
  // NaN is the one value that differs from itself, and an infinity equals its own double. Zero
  // does too, hence its exclusion.
  if (value != value || (value != 0 && value + value == value)) {
    char text[5];
    int n = 0;
    if (sign) text[n++] = sign;
    memcpy(text + n, value != value ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf"), 3);
    text[n + 3] = 0;
    fmtstr(o, text, width, -1, flags);
    return true;
  }

  const long double unscaled = value < 0 ? -value : value;
  long double magnitude = unscaled;
  bool exponentStyle = false;
  bool dropZeros = false;
  int exponent = 0;
  if (style != FLT_FIXED) {
    exponentStyle = true;
    if (style == FLT_GENERAL) {
      // In general style the precision counts significant digits, at least one. One of them stands
      // before the point, so the fraction gets one less: the default 6 becomes 5.
      if (precision == 0) precision = 1;
      --precision;
      dropZeros = !(flags & FMT_NUM);
    }
    if (magnitude != 0) {
      long double probe = magnitude;
      // The search for the exponent stops at kMaxExponent. A value such as 1e120 therefore keeps a
      // magnitude of 1e21, which the kIntLimit test below rejects.
      while (probe >= 10.0L && exponent < kMaxExponent) {
        probe /= 10.0L;
        ++exponent;
      }
      while (probe < 1.0L && exponent > -kMaxExponent) {
        probe *= 10.0L;
        --exponent;
      }
      // probe collects a rounding error with each step, so it serves to find the exponent and the
      // magnitude is scaled afresh from the original value.
      magnitude = exponent >= 0 ? magnitude / FmtPow10(exponent) : magnitude * FmtPow10(-exponent);
      // One exact scaling can land on the other side of a power of ten than the probe did.
      if (magnitude >= 10.0L && exponent < kMaxExponent) {
        magnitude /= 10.0L;
        ++exponent;
      } else if (magnitude < 1.0L && exponent > -kMaxExponent) {
        magnitude *= 10.0L;
        --exponent;
      }
    }
  }

  // 2^64 - 1 is exact in the 64-bit mantissa of the extended format.
  const long double kIntLimit = 18446744073709551615.0L;
  uint64_t intPart;
  uint64_t fraction;
  int fracDigits;
  // Runs once, or twice when general style switches to fixed and has to round again with a new
  // precision.
  for (;;) {
    // Repeated on the second pass because subtracting a negative exponent makes the precision
    // grow.
    if (precision > kMaxFractionDigits) precision = kMaxFractionDigits;
    // Must come before the cast: converting a floating value that does not fit the integer type is
    // undefined.
    if (magnitude >= kIntLimit) return false;
    intPart = static_cast<uint64_t>(magnitude);
    long double scaledFraction = (magnitude - static_cast<long double>(intPart)) * kPow10[precision];
    // Adding a half and truncating rounds halves up, so "%.0f" of 2.5 prints 3.
    fraction = static_cast<uint64_t>(scaledFraction + 0.5L);
    if (fraction >= kPow10[precision]) {
      ++intPart;
      fraction = 0;
      // Rounding may carry into a second integer digit, which exponent style cannot show: 9.9996
      // with "%.3e" becomes 10, then 1.000e+01.
      if (exponentStyle && intPart == 10) {
        intPart = 1;
        ++exponent;
      }
    }
    // Decided after rounding, as the carry may change the exponent. 1234.5 with "%g" has exponent
    // 3 and precision 5, so it is redone as fixed with 2 decimals; 999999.5 rounds to exponent 6
    // and stays 1e+06.
    if (style == FLT_GENERAL && exponentStyle && precision >= exponent && exponent >= -4) {
      exponentStyle = false;
      precision -= exponent;
      magnitude = unscaled;
      continue;
    }
    break;
  }

  fracDigits = precision;
  if (dropZeros) {
    // The fracDigits test ends the loop for a zero fraction, whose last digit would be 0 forever.
    while (fracDigits > 0 && fraction % 10 == 0) {
      fraction /= 10;
      --fracDigits;
    }
  }

  char intBuffer[kDigitBufferSize];
  int intCount = convert(intPart, intBuffer, 10, false);
  const char *intDigits = DigitsOf(intBuffer, intCount);
  char fracBuffer[kDigitBufferSize];
  // The fraction is an integer that has lost its leading zeros: 1.05 with two decimals gives 5,
  // one digit, and the missing zero is padded in when printing.
  int fracCount = fracDigits > 0 ? convert(fraction, fracBuffer, 10, false) : 0;
  const char *fracDigitsText = DigitsOf(fracBuffer, fracCount);
  char expBuf[8];
  int expCount = 0;
  if (exponentStyle) {
    int e = exponent < 0 ? -exponent : exponent;
    char expBuffer[kDigitBufferSize];
    int n = convert(static_cast<uint64_t>(e), expBuffer, 10, false);
    const char *expDigits = DigitsOf(expBuffer, n);
    expBuf[expCount++] = upper ? 'E' : 'e';
    expBuf[expCount++] = exponent < 0 ? '-' : '+';
    // The exponent has at least two digits, so 5 is shown as e+05.
    if (n < 2) expBuf[expCount++] = '0';
    for (int i = 0; i < n; ++i) expBuf[expCount++] = expDigits[i];
  }
  const bool group = (flags & FMT_QUOTE) != 0;
  const int separators = group ? FmtSeparatorCount(intCount) : 0;
  const bool point = fracDigits > 0 || (flags & FMT_NUM);

  long long pad = static_cast<long long>(width) - intCount - expCount - fracDigits - separators -
                  (point ? 1 : 0) - (sign ? 1 : 0);
  if (pad < 0) pad = 0;
  if (!(flags & FMT_MINUS)) {
    // Zeros go after the sign and spaces before it: "%07.2f" of -1.5 prints -001.50.
    if (flags & FMT_ZERO) {
      if (sign) FmtPutc(o, sign);
      FmtPad(o, '0', static_cast<size_t>(pad));
    } else {
      FmtPad(o, ' ', static_cast<size_t>(pad));
      if (sign) FmtPutc(o, sign);
    }
  } else if (sign) {
    FmtPutc(o, sign);
  }
  FmtPutDigits(o, intDigits, intCount, group);
  if (point) FmtPutc(o, '.');
  if (fracDigits > 0) {
    FmtPad(o, '0', static_cast<size_t>(fracDigits - fracCount));  // the fraction's leading zeros
    FmtPutDigits(o, fracDigitsText, fracCount, false);
  }
  FmtPutn(o, expBuf, static_cast<size_t>(expCount));
  if (flags & FMT_MINUS) FmtPad(o, ' ', static_cast<size_t>(pad));
  return true;
}

// Adds one decimal digit to a width or precision; false when the result would pass INT_MAX.
inline bool FmtAddDigit(int &value, int digit) {
  // Tested before multiplying because signed overflow is undefined. After 214748364 a 7 is still
  // accepted, giving INT_MAX, and an 8 is refused.
  if (value > (INT_MAX - digit) / 10) return false;
  value = value * 10 + digit;
  return true;
}

void FmtTerminate(FmtOut &o) {
  if (o.size == 0) return;
  // A text that was cut gets its terminator in the last byte of the buffer; a shorter one gets it
  // right behind the text.
  o.buf[o.len < o.size ? o.len : o.size - 1] = 0;
}

int FmtFail(FmtOut &o, int error) {
  // The caller still finds a terminated string holding whatever was produced before the failure.
  FmtTerminate(o);
  errno = error;
  return -1;
}

}  // namespace

int Ar_vsnprintf(char *buf, size_t size, const char *format, va_list args) {
  // A null buffer is treated as size 0, so the call merely measures the output.
  FmtOut o{buf, buf ? size : 0, 0};
  const char *p = format;

  for (;;) {
    // Ordinary text up to the next conversion in one copy.
    const char *start = p;
    while (*p && *p != '%') ++p;
    if (p != start) {
      FmtPutn(o, start, static_cast<size_t>(p - start));
      // The result is an int, so a length that reaches INT_MAX is reported as an error.
      if (o.len >= static_cast<size_t>(INT_MAX)) return FmtFail(o, ERANGE);
    }
    if (!*p) break;
    ++p;  // '%'

    unsigned flags = 0;
    int width = 0;
    int precision = -1;
    FmtLength length = LEN_NONE;

    // Inside the switch, continue advances this loop to the next flag; the default case falls out
    // to the break that ends it. Flags may thus come in any order and repeat.
    for (;; ++p) {
      switch (*p) {
        case '-': flags |= FMT_MINUS; continue;
        case '+': flags |= FMT_PLUS; continue;
        case ' ': flags |= FMT_SPACE; continue;
        case '#': flags |= FMT_NUM; continue;
        case '0': flags |= FMT_ZERO; continue;
        case '\'': flags |= FMT_QUOTE; continue;
        default: break;
      }
      break;
    }

    if (*p == '*') {
      int w = va_arg(args, int);
      ++p;
      // A negative '*' width means left-justified: -8 acts like "%-8".
      if (w < 0) {
        if (w == INT_MIN) return FmtFail(o, EOVERFLOW);  // its magnitude is no int
        flags |= FMT_MINUS;
        w = -w;
      }
      width = w;
    } else {
      while (*p >= '0' && *p <= '9') {
        if (!FmtAddDigit(width, *p - '0')) return FmtFail(o, EOVERFLOW);
        ++p;
      }
    }

    if (*p == '.') {
      ++p;
      if (*p == '*') {
        int pr = va_arg(args, int);
        ++p;
        // A negative '*' precision counts as not given, whereas a bare '.' means 0.
        precision = pr < 0 ? -1 : pr;
      } else {
        precision = 0;
        while (*p >= '0' && *p <= '9') {
          if (!FmtAddDigit(precision, *p - '0')) return FmtFail(o, EOVERFLOW);
          ++p;
        }
      }
    }

    switch (*p) {
      case 'h':
        ++p;
        if (*p == 'h') {
          ++p;
          length = LEN_CHAR;
        } else {
          length = LEN_SHORT;
        }
        break;
      case 'l':
        ++p;
        if (*p == 'l') {
          ++p;
          length = LEN_LLONG;
        }
        break;  // a single 'l' reads 32 bits, the same as none
      case 'L': ++p; length = LEN_LDOUBLE; break;
      case 'j': ++p; length = LEN_INTMAX; break;
      case 't': ++p; length = LEN_PTRDIFF; break;
      case 'z': ++p; length = LEN_SIZE; break;
      default: break;
    }

    const char conv = *p;
    if (!conv) break;  // a conversion cut short by the end of the format prints nothing
    ++p;

    switch (conv) {
      case 'd':
      case 'i': {
        int64_t v;
        switch (length) {
          // Narrow arguments arrive promoted to int, so an int is read and then cut down: "%hhd"
          // of 300 prints 44.
          case LEN_CHAR: v = static_cast<signed char>(va_arg(args, int)); break;
          case LEN_SHORT: v = static_cast<short>(va_arg(args, int)); break;
          case LEN_LLONG:
          case LEN_INTMAX: v = va_arg(args, long long); break;
          case LEN_SIZE: v = static_cast<unsigned int>(va_arg(args, int)); break;
          default: v = va_arg(args, int); break;
        }
        // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose positive
        // counterpart does not fit the signed type.
        uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        fmtint(o, magnitude, v < 0, 10, width, precision, flags);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        uint64_t v;
        switch (length) {
          case LEN_CHAR: v = static_cast<unsigned char>(va_arg(args, int)); break;
          case LEN_SHORT: v = static_cast<unsigned short>(va_arg(args, int)); break;
          case LEN_LLONG:
          case LEN_INTMAX: v = va_arg(args, unsigned long long); break;
          case LEN_PTRDIFF: v = static_cast<uint64_t>(static_cast<int64_t>(va_arg(args, int))); break;
          default: v = va_arg(args, unsigned int); break;
        }
        flags |= FMT_UNSIGNED;
        if (conv == 'X') flags |= FMT_UP;
        fmtint(o, v, false, conv == 'u' ? 10 : conv == 'o' ? 8 : 16, width, precision, flags);
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        long double v = length == LEN_LDOUBLE ? va_arg(args, long double) : va_arg(args, double);
        if (conv == 'F' || conv == 'E' || conv == 'G' || conv == 'A') flags |= FMT_UP;
        FltStyle style = (conv == 'e' || conv == 'E') ? FLT_EXPONENT : (conv == 'g' || conv == 'G') ? FLT_GENERAL
                                                                                                 : FLT_FIXED;
        if (!fmtflt(o, v, width, precision, flags, style)) return FmtFail(o, EOVERFLOW);
        break;
      }
      case 'c': FmtPutc(o, static_cast<char>(va_arg(args, int))); break;
      case 's': {
        const char *s = va_arg(args, const char *);
        fmtstr(o, s ? s : "(null)", width, precision, flags & FMT_MINUS);
        break;
      }
      case 'p': {
        void *ptr = va_arg(args, void *);
        // Handled apart because fmtint gives a zero magnitude no 0x prefix.
        if (!ptr) {
          fmtstr(o, "(nil)", width, -1, flags & FMT_MINUS);
        } else {
          fmtint(o, reinterpret_cast<uintptr_t>(ptr), false, 16, width, precision,
                 (flags & ~FMT_UP) | FMT_UNSIGNED | FMT_NUM);
        }
        break;
      }
      case 'n': {
        // Counts the full output so far, including characters that did not fit the buffer.
        int count = static_cast<int>(o.len);
        switch (length) {
          case LEN_CHAR: *va_arg(args, signed char *) = static_cast<signed char>(count); break;
          case LEN_SHORT: *va_arg(args, short *) = static_cast<short>(count); break;
          case LEN_LLONG:
          case LEN_INTMAX: *va_arg(args, long long *) = count; break;
          default: *va_arg(args, int *) = count; break;
        }
        break;
      }
      case '%': FmtPutc(o, '%'); break;
      default: break;  // unknown conversion: nothing printed, no argument taken
    }
    if (o.len >= static_cast<size_t>(INT_MAX)) return FmtFail(o, ERANGE);
  }

  FmtTerminate(o);
  // The length without the terminator; a result of size or more tells the caller that the text was
  // cut.
  return static_cast<int>(o.len);
}
