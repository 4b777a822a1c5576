// String extensions of the script language: lengths, substrings, comparisons, replacing,
// trimming, splitting, a printf-like formatter, character codes, repeating, searching and padding.
// Results are cut at 8191 characters, the work buffer of the extensions.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "core/arshared.h"
#include "script/scr_stringlist.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib_local.h"

namespace {

// Each GScrExt_ function is one script call: it reads its parameters from the VM, works on them as
// C strings or std::string copies, and pushes its result back with a Scr_Add call. NeedArgs comes
// first in nearly all of them, and a call that raises an error returns without pushing anything.
// Many text results leave through AddCut, which applies the length limit. Nothing is kept between
// calls, so the functions can be used in any order. Lengths and positions count bytes.
constexpr size_t EXT_TEXT_LIMIT = 8191;
// Bounds the whole copies made by GScrExt_StrRepeat: a 3-byte text gets at most 8190 / 3 = 2730 of
// them.
constexpr size_t EXT_REPEAT_LIMIT = 8190;
constexpr size_t EXT_DELIM_LIMIT = 255;

// Raises the error itself, so a caller only has to return when this is false.
bool NeedArgs(unsigned int count, const char *error) {
  if (Scr_GetNumParam() >= count) return true;
  Scr_Error(error);
  return false;
}

// Takes the text by value because it may shorten it. The push goes through c_str(), so a zero byte
// inside the text would end the result there.
void AddCut(std::string s) {
  if (s.size() > EXT_TEXT_LIMIT) s.resize(EXT_TEXT_LIMIT);
  Scr_AddString(s.c_str());
}

// The result may equal length, one past the last byte: substr and find accept that position, while
// a larger one would make substr throw. With length 5, -3 becomes 0 and 9 becomes 5.
int ClampIndex(int value, int length) { return value < 0 ? 0 : (value > length ? length : value); }

// Text already as wide as asked is not padded: "ab" at width 5 gets 3 pad characters, "abcdef"
// none.
void Pad(bool left) {
  if (!NeedArgs(2, "strPad: needs (s, width [, padChar])")) return;
  std::string s = Scr_GetString(0);
  const int width = Scr_GetInt(1);
  char pad = ' ';
  if (Scr_GetNumParam() > 2) {
    const char *p = Scr_GetString(2);
    // Only the first byte of the parameter is used, and an empty one keeps the space.
    if (p[0]) pad = p[0];
  }
  const long count = static_cast<long>(width) - static_cast<long>(s.size());
  if (count > 0) {
    // Capped before the string is built, so a huge width from a script can't ask for a huge
    // allocation.
    const size_t n = static_cast<size_t>(count) > EXT_TEXT_LIMIT ? EXT_TEXT_LIMIT : static_cast<size_t>(count);
    s = left ? std::string(n, pad) + s : s + std::string(n, pad);
  }
  AddCut(s);
}

}  // namespace

void GScrExt_StrLen() {
  if (!NeedArgs(1, "StrLen: needs one string parameter")) return;
  Scr_AddInt(static_cast<int>(strlen(Scr_GetString(0))));
}

// A start beyond the end gives an empty string, and a length is cut to what remains: "hello" from
// 1 for 3 is "ell", from 2 for 10 is "llo".
void GScrExt_SubStr() {
  if (!NeedArgs(2, "SubStr: needs (s, start [, length])")) return;
  const std::string s = Scr_GetString(0);
  const int len = static_cast<int>(s.size());
  const int start = ClampIndex(Scr_GetInt(1), len);
  int count = len - start;
  if (Scr_GetNumParam() > 2) {
    const int asked = Scr_GetInt(2);
    count = asked < 0 ? 0 : (asked < count ? asked : count);
  }
  AddCut(s.substr(static_cast<size_t>(start), static_cast<size_t>(count)));
}

void GScrExt_GetChar() {
  if (!NeedArgs(2, "GetChar: needs (s, idx)")) return;
  const char *s = Scr_GetString(0);
  const int index = Scr_GetInt(1);
  // The upper test also refuses every index into an empty string.
  if (index < 0 || index >= static_cast<int>(strlen(s))) {
    Scr_Error("GetChar: index out of range");
    return;
  }
  // The cast keeps bytes above 127 at 128 to 255 where plain char is signed.
  Scr_AddInt(static_cast<unsigned char>(s[index]));
}

void GScrExt_StrICmp() {
  if (!NeedArgs(2, "StrICmp: needs (s1, s2)")) return;
  const int c = Ar_stricmp(Scr_GetString(0), Scr_GetString(1));
  // Reduces the comparison to its sign, so scripts can test for exactly -1, 0 or 1.
  Scr_AddInt(c < 0 ? -1 : (c > 0 ? 1 : 0));
}

void GScrExt_IsStartStr() {
  if (!NeedArgs(2, "IsStartStr: needs (s, prefix)")) return;
  const char *s = Scr_GetString(0);
  const char *prefix = Scr_GetString(1);
  // An empty prefix compares zero bytes and so matches; a text shorter than the prefix differs at
  // its terminator.
  Scr_AddBool(!strncmp(s, prefix, strlen(prefix)));
}

void GScrExt_IsEndStr() {
  if (!NeedArgs(2, "IsEndStr: needs (s, suffix)")) return;
  const std::string s = Scr_GetString(0);
  const std::string suffix = Scr_GetString(1);
  // The size test must come first: the subtraction is unsigned and would wrap for a suffix longer
  // than the text, making compare throw.
  Scr_AddBool(suffix.size() <= s.size() && !s.compare(s.size() - suffix.size(), suffix.size(), suffix));
}

// Replaces from left to right without searching the inserted text again: "aaa" with "aa" replaced
// by "b" gives "ba".
void GScrExt_StrReplace() {
  if (!NeedArgs(3, "StrReplace: needs (s, find, replace)")) return;
  // Fetched as a string handle rather than as text, so that the unchanged case can push the same
  // handle back.
  const unsigned int given = Scr_GetConstString(0);
  const char *text = given ? SL_ConvertToString(static_cast<int>(given)) : nullptr;
  const char *findText = Scr_GetString(1);
  const char *replaceText = Scr_GetString(2);
  if (!text || !findText || !replaceText) return;  // the argument's cast raised its error
  // A text without the one searched for comes back as it is: the same script string, made again
  // by no one (a game type passes every player name it logs through here).
  if (!findText[0] || !strstr(text, findText)) {
    if (strlen(text) <= EXT_TEXT_LIMIT) {
      Scr_AddConstString(given);
    } else {
      AddCut(text);
    }
    return;
  }
  const std::string s = text;
  const std::string find = findText;
  const std::string replace = replaceText;
  std::string out;
  size_t at = 0;
  // The search text can't be empty here, as the early return took that case; otherwise at would
  // stand still after a match. Stopping at the limit bounds the growth from long replacements.
  while (at < s.size() && out.size() < EXT_TEXT_LIMIT) {
    if (!s.compare(at, find.size(), find)) {
      out += replace;
      at += find.size();
    } else {
      out += s[at++];
    }
  }
  AddCut(out);
}

void GScrExt_StrTrim() {
  if (!NeedArgs(1, "StrTrim: needs one string parameter")) return;
  const std::string s = Scr_GetString(0);
  // b and e enclose the kept part, e excluded. Text of nothing but whitespace ends with b equal to
  // e and gives an empty string.
  size_t b = 0;
  size_t e = s.size();
  while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  AddCut(s.substr(b, e - b));
}

// Empty pieces are kept: "a,,b" split at "," gives "a", "" and "b", and a trailing delimiter adds
// a last empty piece. A text without the delimiter gives one element.
void GScrExt_StrSplit() {
  if (!NeedArgs(2, "strSplit: needs (s, delim)")) return;
  std::string s = Scr_GetString(0);
  std::string delim = Scr_GetString(1);
  if (s.size() > EXT_TEXT_LIMIT) s.resize(EXT_TEXT_LIMIT);
  if (delim.size() > EXT_DELIM_LIMIT) delim.resize(EXT_DELIM_LIMIT);
  // The array must exist before the first element: each piece is pushed and then moved into it by
  // Scr_AddArray.
  Scr_MakeArray();
  // No delimiter means one element per byte, so an empty text gives an empty array.
  if (delim.empty()) {
    for (char c : s) {
      Scr_AddString(std::string(1, c).c_str());
      Scr_AddArray();
    }
    return;
  }
  size_t from = 0;
  for (size_t hit; (hit = s.find(delim, from)) != std::string::npos; from = hit + delim.size()) {
    Scr_AddString(s.substr(from, hit - from).c_str());
    Scr_AddArray();
  }
  Scr_AddString(s.substr(from).c_str());
  Scr_AddArray();
}

// A conversion is a single letter after '%', with no flags, width or precision. Letters without a
// case of their own, such as 's', write the parameter according to its type.
void GScrExt_StrFormat() {
  if (!NeedArgs(1, "strFormat: needs (fmt, ...)")) return;
  std::string fmt = Scr_GetString(0);
  if (fmt.size() > EXT_TEXT_LIMIT) fmt.resize(EXT_TEXT_LIMIT);
  std::string out;
  // Parameter 0 is the format itself, so values start at 1.
  unsigned int arg = 1;
  auto needArg = [&]() {
    if (arg < Scr_GetNumParam()) return true;
    Scr_Errorf("parameter %d does not exist", arg);
    return false;
  };
  for (size_t i = 0; i < fmt.size() && out.size() < EXT_TEXT_LIMIT; ++i) {
    if (fmt[i] != '%') {
      out += fmt[i];
      continue;
    }
    if (i + 1 >= fmt.size()) {
      out += '%';
      break;
    }
    const char conv = fmt[++i];
    if (conv == '%') {
      out += '%';
      continue;
    }
    if (!needArg()) return;
    float v[3];
    // Numbers are written by the engine's own formatter; the script's text is never a format.
    switch (conv) {
      case 'c':
        out += static_cast<char>(Scr_TruncateFloat(Scr_GetFloat(arg)));
        break;
      case 'd':
      case 'i':
        out += va("%d", Scr_TruncateFloat(Scr_GetFloat(arg)));
        break;
      case 'f':
        out += va("%f", Scr_GetFloat(arg));
        break;
      case 'g':
        out += va("%g", Scr_GetFloat(arg));
        break;
      case 'v':
        Scr_GetVector(arg, v);
        out += va("(%g %g %g)", v[0], v[1], v[2]);
        break;
      default:
        // A type not listed writes nothing, yet its parameter is still used up by the increment
        // below.
        switch (Scr_GetType(arg)) {
          case VAR_STRING:
            out += Scr_GetString(arg);
            break;
          case VAR_ISTRING:
            out += Scr_GetIString(arg);
            break;
          case VAR_INTEGER:
            out += va("%d", Scr_GetInt(arg));
            break;
          case VAR_FLOAT:
            out += va("%g", Scr_GetFloat(arg));
            break;
          case VAR_VECTOR:
            Scr_GetVector(arg, v);
            out += va("(%g %g %g)", v[0], v[1], v[2]);
            break;
          default:
            break;
        }
        break;
    }
    ++arg;
  }
  AddCut(out);
}

void GScrExt_Ord() {
  const char *s = Scr_GetNumParam() ? Scr_GetString(0) : "";
  Scr_AddInt(static_cast<unsigned char>(s[0]));
}

void GScrExt_Chr() {
  // Only the low byte counts: 321 gives 65, "A". Code 0 gives an empty string.
  const int code = Scr_GetNumParam() ? Scr_GetInt(0) & 0xFF : 0;
  const char s[2] = {static_cast<char>(code), 0};
  Scr_AddString(s);
}

void GScrExt_StrRepeat() {
  if (!NeedArgs(2, "strRepeat: needs (s, count)")) return;
  const std::string s = Scr_GetString(0);
  const int count = Scr_GetInt(1);
  // As many whole copies as fit within the limit, doubled up rather than added one at a time.
  const size_t copies = s.empty() || count <= 0 ? 0 : std::min(static_cast<size_t>(count), EXT_REPEAT_LIMIT / s.size());
  // For "abc" 5 times this is 15, and the loop grows out from 3 to 6, 12 and then 15, the last
  // step taking only the missing 3 bytes. With no copies both sizes are 0 and the loop doesn't
  // run.
  const size_t length = copies * s.size();
  std::string out;
  out.reserve(length);
  if (copies) out = s;
  while (out.size() < length) out.append(out, 0, std::min(out.size(), length - out.size()));
  Scr_AddString(out.c_str());
}

// Positions count from the start of the text even when a start is given: "an" in "banana" from 2
// is found at 3. No match gives -1.
void GScrExt_IndexOf() {
  if (!NeedArgs(2, "indexOf: needs (s, sub [, start])")) return;
  const std::string s = Scr_GetString(0);
  const std::string sub = Scr_GetString(1);
  const int start = Scr_GetNumParam() > 2 ? ClampIndex(Scr_GetInt(2), static_cast<int>(s.size())) : 0;
  const size_t at = s.find(sub, static_cast<size_t>(start));
  Scr_AddInt(at == std::string::npos ? -1 : static_cast<int>(at));
}

void GScrExt_StrContains() {
  if (!NeedArgs(2, "strContains: needs (s, sub)")) return;
  Scr_AddBool(strstr(Scr_GetString(0), Scr_GetString(1)) != nullptr);
}

void GScrExt_StrPadLeft() { Pad(true); }
void GScrExt_StrPadRight() { Pad(false); }

void GScrExt_StripColorCodes() {
  if (!NeedArgs(1, "stripColorCodes: needs (s)")) return;
  Scr_AddString(Scr_StripColorCodes(Scr_GetString(0), EXT_TEXT_LIMIT).c_str());
}
