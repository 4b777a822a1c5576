// The server's text and value builtins: wrapping into lines by characters or estimated pixel width,
// measuring, stripping colour and control codes, upper-casing, replacing, placeholders, powers,
// the real-time clock and its formatting, SHA-256 and Base64, float conversion, value-type tests
// and a vector offset. Each checks its argument count first and raises its usage text.
#include <tomcrypt.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "admin/sec_crypto.h"
#include "core/arshared.h"
#include "core/common_helpers.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib_local.h"

namespace {

// 1325376000: 2012-01-01 00:00:00 UTC, the epoch of the script clock.
constexpr long long SCRIPT_TIME_EPOCH = 1325376000LL;
// Number of cut pieces before the wrappers stop. One more element follows, so an array holds at
// most 33: the pixel version puts the entire rest in it, the character version only the current
// piece.
constexpr int MAX_WRAP_PIECES = 32;
constexpr int WRAP_BUFFER = 2048;
constexpr int WRAP_BYTES_LIMIT = 2043;  // prefixes, characters and terminators of strtokbylen
constexpr int SHORT_TEXT = 1024;
constexpr int TIME_TEXT = 128;
// A SHA-256 digest is 32 bytes, so 64 hex digits and the terminator.
constexpr int SHA256_HEX = 65;

// Demands an exact count. The false result makes the builtin stop even where Scr_Error returns.
bool ArgCount(unsigned int count, const char *usage) {
  if (Scr_GetNumParam() == count) return true;
  Scr_Error(usage);
  return false;
}

// The second byte is read only after a '^', so at the end of a string the furthest byte touched is
// the terminator.
bool IsColorCode(const char *p) { return p[0] == '^' && p[1] >= '0' && p[1] <= '9'; }

// Half-pixel widths of the HUD font, by byte.
struct PixelWidths {
  unsigned char w[256];
  PixelWidths() {
    // Bytes that no row lists, which includes those above 127, count as 12 half pixels, or 6
    // pixels.
    memset(w, 12, sizeof(w));
    struct Row {
      int width;
      const char *chars;
    };
    const Row rows[] = {{2, "'"},           {4, "%,.:;_ijl"},       {5, "-If|"},
                        {6, "!\"/\\rt"},    {7, "()[]"},            {8, "*T{}"},
                        {9, "FJLYZacgksvxz"}, {10, " ?APSVXdhn"},   {11, "$+0123456789<=>BDGKOQRU^~"},
                        {12, "#CEHN`beopquy"}, {13, "&w"},          {14, "@MW"},
                        {27, "m"}};
    for (const Row &r : rows) {
      for (const char *c = r.chars; *c; ++c) w[static_cast<unsigned char>(*c)] = static_cast<unsigned char>(r.width);
    }
  }
};

int PixelWidth(char c) {
  // Built on the first call and kept. The index is cast to unsigned because a plain char above 127
  // could be negative.
  static const PixelWidths table;
  return table.w[static_cast<unsigned char>(c)];
}

// Appends one string to the array on top of the script stack, so Scr_MakeArray must have been
// called before.
void AddArrayString(const std::string &s) {
  Scr_AddString(s.c_str());
  Scr_AddArray();
}

// The limit counts characters without the terminator, which is why callers pass a buffer size less
// one.
std::string Copy(const char *s, size_t limit) {
  std::string out(s);
  if (out.size() > limit) out.resize(limit);
  return out;
}

// Placeholder text: "&&N" takes script argument N, "\&" is a literal '&'.
void GScr_FetchAndReplaceInternal(const char *text, char *out, int size) {
  // The count includes the template itself as argument 0. "&&2" therefore needs three arguments,
  // and "&&0" is refused because it would name the template.
  const unsigned int argc = Scr_GetNumParam();
  int o = 0;
  for (const char *p = text; *p && o < size - 1; ++p) {
    // Drops only the backslash. The '&' after it is then copied as text, because the next test
    // looks back for that backslash: "\&&1" comes out as "&&1".
    if (p[0] == '\\' && p[1] == '&') continue;
    // The test for the start of the text must precede p[-1], which would otherwise read in front
    // of the string.
    if (p[0] == '&' && p[1] == '&' && (p == text || p[-1] != '\\')) {
      const char digit = p[2];
      if (digit < '0' || digit > '9') {
        Scr_ParamError(0, "strreplace expects an integer after && or expects escaping by useing \\& instead.");
        return;
      }
      if (digit == '0') {
        Scr_ParamError(0, "strreplace expects an integer after && which is in range between 1 and 9.");
        return;
      }
      const unsigned int arg = static_cast<unsigned int>(digit - '0');
      if (arg >= argc) {
        Scr_ParamError(0, "strreplace expects as many additional arguments as your integer after && says so.");
        return;
      }
      // The argument is copied as it is, so placeholders inside it are not expanded. Copying stops
      // when only the terminator's place is left.
      for (const char *a = Scr_GetString(arg); *a && o < size - 1; ++a) out[o++] = *a;
      // Skips two of the placeholder's three characters; the loop's own increment skips the third.
      p += 2;
      continue;
    }
    out[o++] = *p;
  }
  out[o] = 0;
}

}  // namespace

void GScr_StrPixLen() {
  if (!ArgCount(1, "Usage: StrPixLen(<string>)")) return;
  // The sum stays in whole half pixels and is halved once at the end. "Hi" is 12 + 4 = 16, giving
  // 8.0. Colour codes are measured like other characters.
  int width = 0;
  for (const char *p = Scr_GetString(0); *p; ++p) width += PixelWidth(*p);
  Scr_AddFloat(static_cast<float>(width) * 0.5f);
}

// Greedy wrapping by width. A line grows until the next character would reach the limit, then is
// cut at its last space, or within the word when that space comes too early. With a limit of 25.0,
// "aaa bbb" gives "aaa" and "bbb".
void GScr_StrTokByPixLen() {
  if (!ArgCount(2, "Usage: StrTokByPixLen(<string>, <float>)")) return;
  const std::string text = Copy(Scr_GetString(0), WRAP_BUFFER - 1);
  // Doubled to match the half-pixel table: 25.0 pixels become 50.
  const int limit = Scr_TruncateFloat(Scr_GetFloat(1) * 2.0f);
  // A space is used for the cut only if the text before it fills a third of the limit, so that a
  // long word does not leave a very short line above it.
  const int third = limit / 3;
  Scr_MakeArray();
  const size_t len = text.size();
  size_t start = 0;
  size_t i = 0;
  int running = 0;
  long lastSpace = -1;
  int lastSpaceWidth = 0;
  int pieces = 0;
  while (i < len) {
    const char c = text[i];
    if (c == ' ') {
      lastSpace = static_cast<long>(i);
      // Width before the space, since the space itself is left out when the line is cut there.
      lastSpaceWidth = running;
    }
    const int w = PixelWidth(c);
    // Strictly less: a line's width stays below the limit and never equals it. With a limit of 24,
    // two characters of 12 do not fit together.
    if (running + w < limit) {
      running += w;
      ++i;
      continue;
    }
    if (pieces == MAX_WRAP_PIECES) {
      // The rest goes out as one last element, however wide, so no text is lost.
      AddArrayString(text.substr(start));
      return;
    }
    size_t next;
    if (lastSpace >= static_cast<long>(start) && lastSpaceWidth >= third) {
      AddArrayString(text.substr(start, static_cast<size_t>(lastSpace) - start));
      // Continues after the space, which therefore appears in neither line.
      next = static_cast<size_t>(lastSpace) + 1;
    } else if (i == start) {
      // A single character wider than the limit still gets a line of its own. Without this the
      // position would not advance and the loop would never end.
      AddArrayString(text.substr(start, 1));
      next = i + 1;
    } else {
      AddArrayString(text.substr(start, i - start));
      next = i;
    }
    ++pieces;
    // The position moves back to the new line's start, so characters already measured behind the
    // space are measured again.
    start = i = next;
    running = 0;
    lastSpace = -1;
  }
  if (start < len) AddArrayString(text.substr(start));
}

// Wraps by visible characters and carries the colour across cuts. Every piece starts with a colour
// code, "^7" at first. With length 5, "^1hello world" gives "^7^1hello" and "^1world".
void GScr_StrTokByLen() {
  if (!ArgCount(2, "Usage: StrTokByLen(<string>, <int>)")) return;
  const std::string text = Scr_GetString(0);
  const int length = Scr_GetInt(1);
  Scr_MakeArray();
  int used = 0;  // bytes of the work area taken by finished pieces
  char colour = '7';
  std::string piece = std::string("^") + colour;
  int visible = 0;
  long spaceAt = -1;  // the piece's length before its last space
  int spaceVisible = 0;
  size_t spaceSrc = 0;
  char spaceColour = colour;
  int pieces = 0;
  auto startPiece = [&](char c) {
    // Charges the finished piece and its terminator to the work area, so it must run after the
    // piece has been cut to its final size.
    used += static_cast<int>(piece.size()) + 1;
    piece = std::string("^") + c;
    visible = 0;
    spaceAt = -1;
  };
  size_t i = 0;
  while (i < text.size()) {
    // At the last character this looks one further, where the string holds its terminator.
    const bool code = IsColorCode(&text[i]);
    const int bytes = code ? 2 : 1;
    // When the work area is used up, the current piece is still delivered and the remaining text
    // is dropped.
    if (used + static_cast<int>(piece.size()) + bytes > WRAP_BYTES_LIMIT) {
      AddArrayString(piece);
      return;
    }
    if (code) {
      // A code takes bytes but no visible place, so it is appended even to a piece that is already
      // full.
      piece.append(text, i, 2);
      colour = text[i + 1];
      i += 2;
      continue;
    }
    // The state at the space is noted before the space is added, so a later cut can return to
    // exactly this point.
    if (text[i] == ' ') {
      spaceAt = static_cast<long>(piece.size());
      spaceVisible = visible;
      spaceSrc = i;
      spaceColour = colour;
    }
    if (visible < length) {
      piece += text[i++];
      ++visible;
      continue;
    }
    if (pieces == MAX_WRAP_PIECES) {
      AddArrayString(piece);
      return;
    }
    // The last space is used only when at least half the allowed characters stand before it; for
    // length 5 that is 2 in integer division. Otherwise the piece is cut where it is full and the
    // current character opens the next one.
    if (spaceAt >= 0 && spaceVisible >= length / 2) {
      piece.resize(static_cast<size_t>(spaceAt));
      AddArrayString(piece);
      i = spaceSrc + 1;
      // Codes read after the space belong to the next piece and will be read again, so the colour
      // goes back to the one valid at the space.
      colour = spaceColour;
    } else {
      AddArrayString(piece);
    }
    ++pieces;
    startPiece(colour);
    if (length <= 0) {
      // No visible character fits a piece: the rest cannot be placed.
      return;
    }
  }
  // A piece of two bytes holds only its opening colour code and is left out, so empty text gives
  // an empty array.
  if (piece.size() > 2) AddArrayString(piece);
}

// Copies the text without its colour codes. The limit counts the characters kept, not those read,
// and a '^' without a digit after it stays.
std::string Scr_StripColorCodes(const char *text, size_t limit) {
  std::string out;
  for (const char *p = text; *p && out.size() < limit; ++p) {
    if (IsColorCode(p)) {
      ++p;
      continue;
    }
    out += *p;
  }
  return out;
}

void GScr_StrColorStrip() {
  if (!ArgCount(1, "Usage:string = StrColorStrip(<string>)\n")) return;
  Scr_AddString(Scr_StripColorCodes(Scr_GetString(0), WRAP_BUFFER - 1).c_str());
}

void GScr_StrCtrlStrip() {
  if (!ArgCount(1, "Usage: string = StrCtrlStrip ( <string> )")) return;
  std::string out;
  for (const char *p = Scr_GetString(0); *p && out.size() < SHORT_TEXT - 1; ++p) {
    // Removes bytes below 32, tabs and line breaks among them. The unsigned cast keeps bytes above
    // 127, which would be negative as signed characters.
    if (static_cast<unsigned char>(*p) >= ' ') out += *p;
  }
  Scr_AddString(out.c_str());
}

void GScr_ToUpper() {
  if (!ArgCount(1, "Usage: string = ToUpper ( <string> )")) return;
  std::string out = Copy(Scr_GetString(0), SHORT_TEXT - 1);
  for (char &c : out) {
    // Changes only a to z; other bytes, such as accented letters, pass unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  Scr_AddString(out.c_str());
}

void GScr_StrRepl() {
  if (!ArgCount(3, "Usage: StrReplace(<string>, <string>, <string>)\n")) return;
  char out[WRAP_BUFFER];
  Ar_strnrepl(out, sizeof(out), Scr_GetString(0), Scr_GetString(1), Scr_GetString(2));
  Scr_AddString(out);
}

void GScr_StrReplace() {
  if (!Scr_GetNumParam()) {
    Scr_Error("Usage: string =  strreplace( <string>, <string>,...)");
    return;
  }
  char out[SHORT_TEXT];
  out[0] = 0;
  GScr_FetchAndReplaceInternal(Scr_GetString(0), out, sizeof(out));
  Scr_AddString(out);
}

void GScr_Pow() {
  if (!ArgCount(2, "Usage: pow(<float> ,<float>)")) return;
  Scr_AddFloat(powf(Scr_GetFloat(0), Scr_GetFloat(1)));
}

void GScr_GetRealTime() {
  if (!ArgCount(0, "Usage: getRealTime()\n")) return;
  // Seconds since the script epoch, so 1325376060 becomes 60. The subtraction is done in 64 bits
  // and only the smaller result is narrowed to a script integer.
  Scr_AddInt(static_cast<int>(static_cast<long long>(Com_GetRealtime()) - SCRIPT_TIME_EPOCH));
}

void GScr_TimeToString() {
  if (!ArgCount(3, "Usage: TimeToString(<realtime>, <UTC/Local>, <format>)\n")) return;
  // Added as unsigned because signed overflow is undefined. Up to 822107647 the sum fits 32 bits;
  // one more wraps to a negative time, a date in 1901.
  const int32_t seconds = static_cast<int32_t>(static_cast<uint32_t>(Scr_GetInt(0)) + static_cast<uint32_t>(SCRIPT_TIME_EPOCH));
  const int utc = Scr_GetInt(1);
  const char *format = Scr_GetString(2);
  const time_t t = seconds;
  tm broken{};
  char out[TIME_TEXT];
  out[0] = 0;
  // strftime takes no arguments beyond the broken-down time: the script's format reads nothing else.
  if ((utc ? gmtime_r(&t, &broken) : localtime_r(&t, &broken)) && !strftime(out, sizeof(out), format, &broken)) {
    // strftime returns 0 when the text does not fit in 128 bytes and leaves the buffer's content
    // undefined, so it is emptied again.
    out[0] = 0;
  }
  Scr_AddString(out);
}

void GScr_SHA256() {
  if (!ArgCount(1, "Usage: sha256(<input text>)\n")) return;
  const char *text = Scr_GetString(0);
  char out[SHA256_HEX];
  long outLength = sizeof(out);
  const long len = static_cast<long>(strlen(text));
  // Empty input gives an empty string and not the digest of zero bytes; a failed hash gives the
  // same.
  if (!len || !Sec_HashMemory(SEC_HASH_SHA256, text, len, out, &outLength, qfalse)) out[0] = 0;
  Scr_AddString(out);
}

void GScr_Base64Encode() {
  if (!ArgCount(1, "Usage: encoded = base64Encode(\"String to be encoded\");")) return;
  const char *text = Scr_GetString(0);
  // Base64 writes 4 characters for every 3 bytes, plus a terminator. 765 bytes need 1021 and fit;
  // 766 need 1025, so encoding fails and the result is empty.
  unsigned char out[SHORT_TEXT];
  unsigned long outLength = sizeof(out);
  if (base64_encode(reinterpret_cast<const unsigned char *>(text), strlen(text), out, &outLength) != CRYPT_OK) {
    out[0] = 0;
  }
  Scr_AddString(reinterpret_cast<const char *>(out));
}

void GScr_Base64Decode() {
  if (!ArgCount(1, "Usage: decoded = base64Decode(\"bla-bla-bla too lazy to write proper example==\");")) return;
  const char *text = Scr_GetString(0);
  unsigned char out[SHORT_TEXT + 1];
  unsigned long outLength = SHORT_TEXT;
  if (base64_decode(reinterpret_cast<const unsigned char *>(text), strlen(text), out, &outLength) != CRYPT_OK) {
    outLength = 0;
  }
  // Decoded data carries no terminator, so one is added. A full 1024 bytes lose the last one to
  // it, and a zero byte inside the data ends the script string early.
  out[outLength < SHORT_TEXT ? outLength : SHORT_TEXT - 1] = 0;
  Scr_AddString(reinterpret_cast<const char *>(out));
}

void GScr_Float() {
  if (!ArgCount(1, "Usage: floatVal = float(<float, int, bool or string>);")) return;
  const int type = Scr_GetType(0);
  if (type == VAR_FLOAT) {
    Scr_AddFloat(Scr_GetFloat(0));
  } else if (type == VAR_INTEGER) {
    Scr_AddFloat(static_cast<float>(Scr_GetInt(0)));
  } else if (type == VAR_STRING) {
    const char *s = Scr_GetString(0);
    // Only a digit, or a minus and a digit, may open the text: "12abc" gives 12, while ".5", "+3"
    // and " 3" give 0.
    const bool number = (s[0] >= '0' && s[0] <= '9') || (s[0] == '-' && s[1] >= '0' && s[1] <= '9');
    Scr_AddFloat(number ? static_cast<float>(atof(s)) : 0.0f);
  } else {
    Scr_ParamError(0, va("cannot cast %s to float", var_typename[type]));
  }
}

namespace {

// The value tests: whether argument 0 has the type; isstring answers an int, the others a bool.
void GScr_TestType(int type, const char *usage, bool intResult) {
  if (!ArgCount(1, usage)) return;
  const bool is = Scr_GetType(0) == type;
  if (intResult) {
    Scr_AddInt(is);
  } else {
    Scr_AddBool(is);
  }
}

}  // namespace

void Scr_IsArray_f() { GScr_TestType(VAR_POINTER, "usage: isArray(<variable>)", false); }
void GScr_IsString() { GScr_TestType(VAR_STRING, "Usage: if (isString(testVariable)) { ... }", true); }
void GScr_IsVector() { GScr_TestType(VAR_VECTOR, "Usage: if (isVector(testVariable)) { ... }", false); }
void GScr_IsFloat() { GScr_TestType(VAR_FLOAT, "Usage: if (isFloat(testVariable)) { ... }", false); }
void GScr_IsInt() { GScr_TestType(VAR_INTEGER, "Usage: if (isInt(testVariable)) { ... }", false); }

// An entity reaches a native as a reference to its object: true when that object is an entity.
void GScr_IsEntity() {
  if (!ArgCount(1, "Usage: if (isEntity(testVariable)) { ... }")) return;
  // The pointer type is asked for only once the argument is known to be a pointer.
  Scr_AddBool(Scr_GetType(0) == VAR_POINTER && Scr_GetPointerType(0) == VAR_ENTITY);
}

void GScr_VectorAdd() {
  if (!ArgCount(4, "Usage: vectoradd <vector>, <x>, <y>, <z>")) return;
  float v[3];
  Scr_GetVector(0, v);
  // Arguments 1 to 3 go to components 0 to 2: (1, 2, 3) with 10, 0, -3 gives (11, 2, 0).
  for (unsigned int k = 0; k < 3; ++k) v[k] += Scr_GetFloat(k + 1);
  Scr_AddVector(v);
}
