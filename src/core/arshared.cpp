// The shared string library: bounded copies, case-folding comparisons, colour-code lengths,
// Com_sprintf, the per-thread va buffers and the small text helpers built on them.
#include "core/arshared.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/ar_parse.h"
#include "core/common.h"
#include "core/sys_thread.h"

namespace {

// Folding covers only the 26 ASCII letters and ignores the locale; other values, negative ones
// included, pass through unchanged.
inline int ArFoldUpper(int c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }
inline int ArFoldLower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
inline bool ArIsDigit(char c) { return c >= '0' && c <= '9'; }
// tolower is undefined for negative values other than EOF, so the character is widened as unsigned
// first.
inline int ArStdLower(char c) { return tolower(static_cast<unsigned char>(c)); }

}  // namespace

// ---- copy, append, compare -------------------------------------------------------------------

void Ar_strncpyz(char *dest, const char *src, int destsize) {
  if (!dest) Com_Error(ERR_FATAL, "Ar_strncpyz: NULL dest");
  if (!src) Com_Error(ERR_FATAL, "Ar_strncpyz: NULL src");
  if (destsize < 1) Com_Error(ERR_FATAL, "Ar_strncpyz: destsize < 1");
  // strncpy fills the rest of the buffer with zeros, so destsize must be the real size of dest
  // even when src is short. It adds no terminator when src is cut, hence the explicit one below.
  strncpy(dest, src, static_cast<size_t>(destsize - 1));
  dest[destsize - 1] = 0;
}

void Ar_strncat(char *dest, int destsize, const char *src) {
  int len = static_cast<int>(strlen(dest));
  // A full string is still accepted: with destsize 8 and 7 characters present, the copy gets size
  // 1 and writes just the terminator.
  if (len >= destsize) Com_Error(ERR_FATAL, "Ar_strncat: already overflowed");
  Ar_strncpyz(dest + len, src, destsize - len);
}

void Ar_strfrontcat(char *buf, int size, const char *s) {
  size_t bufLen = strlen(buf);
  size_t sLen = strlen(s);
  // The sum must stay below size to leave a byte for the terminator: "abc" and "de" need size 6.
  if (static_cast<long long>(bufLen + sLen) >= size) Com_Error(ERR_FATAL, "Ar_strpushfront: overflowed");
  // The old text moves first, terminator included, because the prefix is then written over its
  // former place. The ranges overlap, so memcpy would not do here.
  memmove(buf + sLen, buf, bufLen + 1);
  memcpy(buf, s, sLen);
}

// Appends at most n characters, or as many as fit when n is negative. Overflow cuts the text
// silently, unlike Ar_strncat, where it is fatal only if dest was already full.
void Ar_strlcat(char *dest, int size, const char *src, int n) {
  size_t len = strlen(dest);
  if (static_cast<long long>(len) >= static_cast<long long>(size) - 1) return;
  // The early return keeps this subtraction from wrapping. With size 8 and "abc" in dest, room is
  // 4 and the terminator takes the last byte.
  size_t room = static_cast<size_t>(size) - len - 1;
  size_t limit = (n >= 0 && static_cast<size_t>(n) < room) ? static_cast<size_t>(n) : room;
  size_t add = strnlen(src, limit);  // never reads past src's terminator
  memcpy(dest + len, src, add);
  dest[len + add] = 0;
}

void Ar_strnrepl(char *dest, int size, const char *src, const char *find, const char *replace) {
  if (size < 1) return;
  dest[0] = 0;
  size_t findLen = strlen(find);
  // strstr finds an empty string at every position without advancing, so the loop below would
  // never end; the text is copied as it is.
  if (findLen == 0) {
    Ar_strlcat(dest, size, src, -1);
    return;
  }
  const char *p = src;
  // Each pass appends the text before the hit, then the replacement, and resumes after the hit in
  // src. Replacement text is therefore never searched again. dest was emptied above, so it must
  // not overlap src.
  for (const char *hit; (hit = strstr(p, find)) != nullptr; p = hit + findLen) {
    Ar_strlcat(dest, size, p, static_cast<int>(hit - p));
    Ar_strlcat(dest, size, replace, -1);
  }
  Ar_strlcat(dest, size, p, -1);
}

// Returns the address of the terminator, so a following call can append there without a strlen.
// There is no bound: dest must have room for all of src.
char *Ar_bstrcpy(char *dest, const char *src) {
  while ((*dest = *src++) != 0) ++dest;
  return dest;
}

// A null string sorts before any other and equals another null. Letters compare as upper case, so
// '_' (95) sorts after 'a' (folded to 65), and bytes from 128 up are negative and sort before
// ASCII.
int Ar_stricmpn(const char *s1, const char *s2, int n) {
  if (!s1) return s2 ? -1 : 0;
  if (!s2) return 1;
  for (; n > 0; --n) {
    int c1 = static_cast<signed char>(*s1++);
    int c2 = static_cast<signed char>(*s2++);
    if (c1 != c2) {
      c1 = ArFoldUpper(c1);
      c2 = ArFoldUpper(c2);
      if (c1 != c2) return c1 < c2 ? -1 : 1;
    }
    if (!c1) return 0;
  }
  return 0;
}

// 99999: longer than any string the engine compares.
int Ar_stricmp(const char *s1, const char *s2) {
  // A null on either side gives -1, even when both are null, which differs from Ar_stricmpn.
  if (!s1 || !s2) return -1;
  return Ar_stricmpn(s1, s2, 99999);
}

int Ar_strncmp(const char *s1, const char *s2, int n) {
  for (; n > 0; --n) {
    int c1 = static_cast<signed char>(*s1++);
    int c2 = static_cast<signed char>(*s2++);
    if (c1 != c2) return c1 < c2 ? -1 : 1;
    if (!c1) return 0;
  }
  return 0;
}

// Iterative with one backtrack point (the last '*'), so hostile patterns stay linear per star.
int Ar_stricmpwild(const char *pattern, const char *s) {
  const char *starPattern = nullptr;
  const char *starText = nullptr;
  while (*s) {
    // The star is tested before the literal match, so a '*' in the text cannot consume a pattern
    // star as an ordinary character. The star first matches nothing, and its place is remembered.
    if (*pattern == '*') {
      starPattern = ++pattern;
      starText = s;
      continue;
    }
    if (*pattern && (*pattern == '?' || ArStdLower(*pattern) == ArStdLower(*s))) {
      ++pattern;
      ++s;
      continue;
    }
    if (!starPattern) return 1;
    // On a mismatch the last star takes one more character and matching restarts behind it. For
    // "*ab" against "aab", the star first matches nothing, fails at the second 'a', then takes one
    // 'a' and matches. The result is 0 for a match.
    pattern = starPattern;
    s = ++starText;
  }
  while (*pattern == '*') ++pattern;
  return *pattern ? 1 : 0;
}

const char *Ar_stristr(const char *s, const char *find) {
  if (!*find) return s;
  const int first = ArFoldLower(static_cast<unsigned char>(*find));
  for (; *s; ++s) {
    if (ArFoldLower(static_cast<unsigned char>(*s)) != first) continue;
    const char *a = s + 1;
    const char *b = find + 1;
    // The text pointer cannot run past its end: its terminator differs from any nonzero *b and
    // stops the loop.
    while (*b && ArFoldLower(static_cast<unsigned char>(*a)) == ArFoldLower(static_cast<unsigned char>(*b))) {
      ++a;
      ++b;
    }
    if (!*b) return s;
  }
  return nullptr;
}

// Returns the index of the first match regardless of ASCII case, or -1. Searching for the
// terminator also gives -1, since the loop ends before testing it.
int Ar_strichr(const char *s, char c) {
  const int folded = ArFoldLower(static_cast<unsigned char>(c));
  for (int i = 0; s[i]; ++i)
    if (ArFoldLower(static_cast<unsigned char>(s[i])) == folded) return i;
  return -1;
}

char *Ar_strlwr(char *s) {
  for (char *p = s; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  return s;
}

char *Ar_strupr(char *s) {
  for (char *p = s; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return s;
}

void Ar_strchrrepl(char *s, char from, char to) {
  for (; *s; ++s)
    if (*s == from) *s = to;
}

int Ar_CountChar(const char *s, char c) {
  int count = 0;
  for (; *s; ++s)
    if (*s == c) ++count;
  return count;
}

// A CR LF pair that does not fit whole is left out, so the output never ends in a lone CR.
int Ar_strLF2CRLF(const char *src, char *dest, int size) {
  if (size < 1) return 0;
  int written = 0;
  for (; *src; ++src) {
    if (*src == '\n') {
      if (written + 2 > size - 1) break;
      dest[written++] = '\r';
      dest[written++] = '\n';
    } else {
      if (written + 1 > size - 1) break;
      dest[written++] = *src;
    }
  }
  dest[written] = 0;
  return written;
}

void Com_Memset(void *dest, int c, size_t count) { memset(dest, c, count); }
void Com_Memcpy(void *dest, const void *src, size_t count) { memcpy(dest, src, count); }

// ---- colour codes ------------------------------------------------------------------------------

namespace {
// A caret needs a following character other than a caret. That keeps the two-byte skips in the
// callers from jumping over the terminator; in "^^1" the first caret is visible and "^1" is the
// code, so the printed length is 1.
inline bool ArIsColorCode(const char *p) { return p[0] == '^' && p[1] && p[1] != '^'; }
}  // namespace

int Ar_PrintStrlen(const char *s) {
  if (!s) return 0;
  int len = 0;
  while (*s) {
    if (ArIsColorCode(s)) {
      s += 2;
      continue;
    }
    ++len;
    ++s;
  }
  return len;
}

char *Ar_CleanStr(char *s) {
  char *out = s;
  const char *in = s;
  while (*in) {
    if (ArIsColorCode(in)) {
      in += 2;
      continue;
    }
    // Filtering in place works because out never gets ahead of in. The unsigned cast keeps bytes
    // from 128 up, which would otherwise be negative and be dropped with the control characters.
    if (static_cast<unsigned char>(*in) >= 32) *out++ = *in;
    ++in;
  }
  *out = 0;
  return s;
}

char Ar_CleanChar(int c) { return static_cast<char>(c & 0xFF); }

// 146: the typographic apostrophe of the Windows code page, typed by some clients.
char I_CleanChar(char c) { return static_cast<unsigned char>(c) == 146 ? '\'' : c; }

// ---- formatted output --------------------------------------------------------------------------

namespace {
int Com_vsprintf(char *dest, int size, const char *fmt, va_list args) {
  int len = Ar_vsnprintf(dest, static_cast<size_t>(size), fmt, args);
  if (len >= size)
    Com_Printf(CON_CHANNEL_SYSTEM, "Com_sprintf: Output length %d too short, require %d bytes.\n", size, len + 1);
  return len;
}
}  // namespace

int Com_sprintf(char *dest, int size, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int len = Com_vsprintf(dest, size, fmt, args);
  va_end(args);
  return len;
}

char *va_replacement(char *dest, int size, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  Com_vsprintf(dest, size, fmt, args);
  va_end(args);
  return dest;
}

int Com_sprintfPos(char *buf, int size, int *pos, const char *fmt, ...) {
  // At size - 1 only the terminator fits, so the call refuses with -1 and leaves both buf and pos
  // untouched.
  if (*pos >= size - 1) return -1;
  int room = size - *pos;
  va_list args;
  va_start(args, fmt);
  int len = Ar_vsnprintf(buf + *pos, static_cast<size_t>(room), fmt, args);
  va_end(args);
  buf[size - 1] = 0;
  // A cut append moves pos past size - 1, so every later append refuses.
  if (len == -1 || len == room)
    *pos = size - 1;
  else
    *pos += len;
  return len;
}

namespace {
// Used only when the calling thread's value store holds no va buffers (a thread that never
// installed a context): it keeps va usable and per-thread instead of failing.
thread_local va_info_t va_fallback;
}  // namespace

// The text lives in one of two alternating buffers of the calling thread. Two results can be used
// together, but a third call overwrites the first, so copy anything that must last longer.
char *va(const char *fmt, ...) {
  va_info_t *info = static_cast<va_info_t *>(Sys_GetValue(THREAD_VALUE_VA));
  if (!info) info = &va_fallback;
  char *buf = info->va_string[info->index];
  info->index = !info->index;

  va_list args;
  va_start(args, fmt);
  int len = Ar_vsnprintf(buf, VA_BUFFER_SIZE, fmt, args);
  va_end(args);
  buf[VA_BUFFER_SIZE - 1] = 0;
  // Compared as unsigned: a formatter failure (-1) counts as an overrun.
  if (static_cast<unsigned>(len) >= VA_BUFFER_SIZE)
    Com_Error(ERR_DROP, "Attempted to overrun string in call to va(): '%s'", buf);
  return buf;
}

// 28 + " ... " + 29 = 62 characters: the head and tail of a name that fits one 64-byte field.
void Com_TruncateLongString(char *dest, const char *src) {
  constexpr size_t kHead = 28;
  constexpr size_t kTail = 29;
  size_t len = strlen(src);
  if (len <= TRUNCATED_STRING_SIZE) {
    Ar_strncpyz(dest, src, TRUNCATED_STRING_SIZE);
    return;
  }
  memcpy(dest, src, kHead);
  memcpy(dest + kHead, " ... ", 5);
  // For a 100-character name the tail starts at index 71 and lands at dest[33], which puts the
  // terminator at dest[62].
  memcpy(dest + kHead + 5, src + len - kTail, kTail);
  dest[kHead + 5 + kTail] = 0;
}

const char *SV_ExpandNewlines(const char *s) {
  // 1021: the last character copied may still be a newline that becomes two bytes (1022 + NUL).
  constexpr int kExpandLimit = 1021;
  // The result is shared by all callers and lasts until the next call. Longer text is cut without
  // notice.
  static char expanded[1024];
  int len = 0;
  for (; *s && len < kExpandLimit; ++s) {
    if (*s == '\n') {
      expanded[len++] = '\\';
      expanded[len++] = 'n';
    } else {
      expanded[len++] = *s;
    }
  }
  expanded[len] = 0;
  return expanded;
}

const char *Ar_BitConv(int value) {
  static char bits[40];  // 32 digits, 7 spaces, NUL
  // Shifting an unsigned value brings in zeros, so negative numbers show their plain two's
  // complement bits. The value 5 ends in "0000 0101".
  const unsigned v = static_cast<unsigned>(value);
  int out = 0;
  for (int bit = 31; bit >= 0; --bit) {
    bits[out++] = (v >> bit) & 1 ? '1' : '0';
    if (bit % 4 == 0 && bit > 0) bits[out++] = ' ';
  }
  bits[out] = 0;
  return bits;
}

// ---- byte order --------------------------------------------------------------------------------

short ShortSwap(short l) { return static_cast<short>(__builtin_bswap16(static_cast<uint16_t>(l))); }
short ShortNoSwap(short l) { return l; }
int LongSwap(int l) { return static_cast<int>(__builtin_bswap32(static_cast<uint32_t>(l))); }
int LongNoSwap(int l) { return l; }
int64_t Long64Swap(int64_t l) { return static_cast<int64_t>(__builtin_bswap64(static_cast<uint64_t>(l))); }
int64_t Long64NoSwap(int64_t l) { return l; }
float FloatSwap(float f) {
  uint32_t bits;
  // The bytes are swapped as an integer and moved with memcpy, since reading a float through an
  // integer pointer would break the aliasing rules.
  memcpy(&bits, &f, sizeof(bits));
  bits = __builtin_bswap32(bits);
  memcpy(&f, &bits, sizeof(f));
  return f;
}
float FloatNoSwap(float f) { return f; }
void Swap_Init() {}

// ---- character classes -------------------------------------------------------------------------

arboolean Ar_isprint(int c) { return c >= 32 && c <= 126; }
arboolean Ar_islower(int c) { return c >= 'a' && c <= 'z'; }
arboolean Ar_isupper(int c) { return c >= 'A' && c <= 'Z'; }
arboolean Ar_isalpha(int c) { return Ar_islower(c) || Ar_isupper(c); }
arboolean Ar_isalphanum(int c) { return Ar_isalpha(c) || (c >= '0' && c <= '9'); }
arboolean I_iscsym(int c) { return Ar_isalphanum(c) || c == '_'; }

// The terminator never counts as a member, and the skipping loops in Com_SkipCharset and
// Com_SkipTokens depend on this to stop at the end of the text.
arboolean Com_CharIsOneOfCharset(char c, const char *set) {
  for (; *set; ++set)
    if (*set == c) return qtrue;
  return qfalse;
}

arboolean Ar_isprintstring(const char *s) {
  for (; *s; ++s)
    if (!Ar_isprint(static_cast<unsigned char>(*s))) return qfalse;
  return qtrue;
}

arboolean Ar_isanumber(const char *s) {
  // For an empty string strtod would leave end on the terminator and the test below would pass, so
  // it is refused here. Otherwise strtod must consume everything: "1e3" passes and "1.5x" fails.
  if (!*s) return qfalse;
  char *end;
  strtod(s, &end);
  return *end == 0;
}

arboolean Ar_isintegral(float f) {
  // Outside the int range the truncation has no value; no such float is integral as an int.
  if (!(f >= -2147483648.0f && f < 2147483648.0f)) return qfalse;
  // The range test above is written negated so that NaN fails it too, which keeps this cast
  // defined.
  return f == static_cast<float>(static_cast<int>(f));
}

// ---- shapes of numbers -------------------------------------------------------------------------

namespace {
// 65536: the scan limit when the caller gives none.
constexpr int kDefaultShapeLimit = 65536;

// Checks which characters occur rather than parsing a value: one minus and, if allowed, one point
// may stand anywhere, and text ending before any digit still passes. A space after accepted
// characters ends the scan, so "12 abc" passes.
arboolean ArIsNumberShape(const char *s, int n, bool allowPoint, bool crEnds) {
  int limit = n == 0 ? kDefaultShapeLimit : n;
  bool minus = false;
  bool point = false;
  int accepted = 0;
  for (int i = 0; i < limit; ++i) {
    char c = s[i];
    if (c == 0 || c == '\n' || (crEnds && c == '\r')) return qtrue;
    if (c == ' ') {
      if (accepted) return qtrue;
      continue;  // leading spaces
    }
    if (c == '-' && !minus) {
      minus = true;
    } else if (allowPoint && c == '.' && !point) {
      point = true;
    } else if (!ArIsDigit(c)) {
      return qfalse;
    }
    ++accepted;
  }
  return qtrue;
}
}  // namespace

arboolean isNumeric(const char *s, int n) {
  // With a length, all n characters must be digits, apart from a leading minus, and an early
  // terminator fails. Without one, the scan ends at the first space or at the end, where empty
  // text and a lone minus are refused.
  if (n > 0) {
    for (int i = 0; i < n; ++i)
      if (!ArIsDigit(s[i]) && !(i == 0 && s[i] == '-')) return qfalse;
    return qtrue;
  }
  int i = 0;
  for (; s[i] && s[i] != ' '; ++i)
    if (!ArIsDigit(s[i]) && !(i == 0 && s[i] == '-')) return qfalse;
  if (s[i] == ' ') return qtrue;
  return i > 0 && s[i - 1] != '-';
}

arboolean isInteger(const char *s, int n) { return ArIsNumberShape(s, n, false, true); }
arboolean isFloat(const char *s, int n) { return ArIsNumberShape(s, n, true, false); }

arboolean isVector(const char *s, int n, int count) {
  if (n < 0) return count == 0;
  const int limit = n == 0 ? kDefaultShapeLimit : n;
  int pos = 0;
  while (pos < limit && s[pos] == ' ') ++pos;
  for (int k = 0; k < count; ++k) {
    if (k > 0) {
      if (pos >= limit || s[pos] != ' ') return qfalse;
      while (pos < limit && s[pos] == ' ') ++pos;
    }
    if (pos >= limit || s[pos] == 0 || s[pos] == '\n') return qfalse;
    // pos is below limit here, so the length passed is at least 1; a 0 would select the default
    // scan limit and read past the caller's range.
    if (!isFloat(s + pos, limit - pos)) return qfalse;
    while (pos < limit && s[pos] && s[pos] != ' ' && s[pos] != '\n') ++pos;
  }
  return qtrue;
}

arboolean strToVect(const char *s, float *out, int count) {
  int read = 0;
  const char *p = s;
  while (read < count) {
    while (*p == ' ') ++p;
    if (!*p || *p == '\n') break;
    // atof gives 0 for text that is no number, so only the count of words is checked. When there
    // are too few, the values already read stay in out.
    out[read++] = static_cast<float>(atof(p));
    while (*p && *p != ' ' && *p != '\n') ++p;
  }
  return read == count;
}

// ---- rotation-string scanner -------------------------------------------------------------------

namespace {
const char *parse_lastpos;
int parse_inquotes;
}  // namespace

void Com_ParseReset() {
  parse_lastpos = nullptr;
  parse_inquotes = 0;
}

// Passing back the pointer returned last steps to the next token, while any other pointer starts
// there. For "gametype dm" the first call returns the start and the second the 'd'. The quote flag
// survives a switch to other text, so call Com_ParseReset before scanning a new string.
const char *Com_ParseGetToken(const char *p) {
  if (!p) {
    Com_ParseReset();
    return nullptr;
  }
  if (p == parse_lastpos) {
    if (parse_inquotes) {
      while (*p && *p != '"' && *p != ';' && *p != '\n') ++p;
      parse_inquotes = 0;
    }
    if (*p == ' ') {
      ++p;
    } else {
      while (*p != ' ') {
        if (!*p || *p == '\n') {
          Com_ParseReset();
          return nullptr;
        }
        ++p;
      }
    }
  }
  while (*p == ' ' || *p == ';') ++p;
  if (*p == '"') {
    parse_inquotes = 1;
    ++p;
  }
  if (!*p || *p == '\n') {
    Com_ParseReset();
    return nullptr;
  }
  parse_lastpos = p;
  return p;
}

// Measures the token Com_ParseGetToken returned last, because the shared quote flag decides
// whether a space ends it. A quoted "my map" gives 6.
int Com_ParseTokenLength(const char *p) {
  if (!p) return 0;
  const char *end = p;
  if (parse_inquotes) {
    while (*end && *end != '"' && *end != ';' && *end != '\n') ++end;
  } else {
    while (*end && *end != ' ' && *end != ';' && *end != '\n') ++end;
  }
  return static_cast<int>(end - p);
}

// ---- skipping, extensions, small helpers -------------------------------------------------------

const char *Com_SkipCharset(const char *s, const char *set) {
  if (!s) return nullptr;
  while (Com_CharIsOneOfCharset(*s, set)) ++s;
  return s;
}

const char *Com_SkipTokens(const char *s, int n, const char *set) {
  const char *p = s;
  for (int runs = 0; runs < n; ++runs) {
    while (*p && !Com_CharIsOneOfCharset(*p, set)) ++p;
    // With too few separators the original pointer comes back, not the end: skipping 2 tokens of
    // "a b c" gives "c", skipping 3 gives the whole text.
    if (!*p) return s;
    while (Com_CharIsOneOfCharset(*p, set)) ++p;
  }
  return p;
}

// Compares only up to the first space and with case, so "dm" equals "dm foo" but not "dmx".
arboolean I_IsEqualUnitWSpace(const char *a, const char *b) {
  for (;; ++a, ++b) {
    bool endA = !*a || *a == ' ';
    bool endB = !*b || *b == ' ';
    if (endA || endB) return endA && endB;
    if (*a != *b) return qfalse;
  }
}

void COM_DefaultExtension(char *path, int size, const char *ext) {
  size_t len = strlen(path);
  if (len > 0) {
    // The search stops at the last slash, so a dot in a directory name does not count: "a.b/c"
    // still receives the extension.
    for (const char *p = path + len - 1; p != path && *p != '/'; --p)
      if (*p == '.') return;  // has an extension already
  }
  char oldPath[64];  // 64: the longest game path the callers build
  // path is both source and destination of the formatting below, so its text is taken from a copy.
  Ar_strncpyz(oldPath, path, sizeof(oldPath));
  Com_sprintf(path, size, "%s%s", oldPath, ext);
}

const char *Com_GetExtensionSubString(const char *name) {
  const char *dot = nullptr;
  const char *p = name;
  for (; *p; ++p) {
    if (*p == '/' || *p == '\\')
      dot = nullptr;
    else if (*p == '.')
      dot = p;
  }
  // Without an extension the result is the terminator rather than null, which lets
  // Com_StripExtension subtract the pointers in either case. The dot is part of the result.
  return dot ? dot : p;
}

void Com_StripExtension(const char *src, char *dest) {
  size_t len = static_cast<size_t>(Com_GetExtensionSubString(src) - src);
  // memmove allows dest and src to be the same buffer.
  memmove(dest, src, len);
  dest[len] = 0;
}

arboolean Com_IsLegacyXModelName(const char *name) {
  // Reading name[6] is valid because the first six characters have matched; for plain "xmodel" it
  // is the terminator and the test fails.
  return Ar_stricmpn(name, "xmodel", 6) == 0 && (name[6] == '/' || name[6] == '\\');
}

// The tokenizer's comment remover under the name older callers use.
int COM_Compress(char *text) { return Com_Compress(text); }

// Rises steeply near zero and flattens towards 1, keeping the sign: 0.5 gives 0.75 and -0.5 gives
// -0.75.
float GetLeanFraction(float f) { return static_cast<float>((2.0 - fabs(static_cast<double>(f))) * f); }

// Inverts GetLeanFraction for values from 0 to 1: 0.75 gives 1 - sqrt(0.25) = 0.5. Above 1 the
// square root has no real value and the result is NaN.
float UnGetLeanFraction(float f) { return static_cast<float>(1.0 - sqrt(1.0 - static_cast<double>(f))); }
