// Common helpers: random bytes, the string hash, name and path filters, the cached wall-clock time,
// display names, map file names, the weapon-definition owner, the profiler, version numbers and
// the physics code's hooks.
#include "core/common_helpers.h"

#include <cstring>

#include "bg/bg.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/sys_platform.h"

namespace {

// Only the ASCII letters a to z are folded, whatever the locale. Going through unsigned char keeps
// bytes above 127 positive, so the range checks in Com_Filter compare them as 128 to 255.
inline int Com_FoldUpper(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') ? u - ('a' - 'A') : u;
}

inline bool Com_CharsEqual(char a, char b, int caseSensitive) {
  return caseSensitive ? a == b : Com_FoldUpper(a) == Com_FoldUpper(b);
}

// First occurrence of the partLen bytes at part inside text.
const char *Com_StringContainsN(const char *text, const char *part, size_t partLen, int caseSensitive) {
  // The inner loop stops at the end of text, so a part longer than what is left fails without
  // reading past the terminator.
  for (; *text; ++text) {
    size_t i = 0;
    while (i < partLen && text[i] && Com_CharsEqual(text[i], part[i], caseSensitive)) ++i;
    if (i == partLen) return text;
  }
  // Reached with an empty part only when text is empty too; the result then points at the
  // terminator instead of being null.
  return partLen == 0 ? text : nullptr;
}

// True when the set closes at p: a ']' that is not the first of a doubled "]]".
inline bool Com_SetEndsAt(const char *p) { return p[0] == ']' && p[1] != ']'; }

time_t realtime;
int weaponInfoOwner;  // 0: no loader owns the weapon definitions
unsigned int profileStartMsec;

// 2048: the physics code's messages are short lines.
constexpr int ODE_MESSAGE_SIZE = 2048;

}  // namespace

void Com_RandomBytes(byte *buffer, int length) {
  if (length <= 0) return;
  if (!Sys_RandomBytes(buffer, length)) Sys_Error("Com_RandomBytes: the system gave no random bytes");
}

unsigned int Com_RandomInt() {
  // Needs no initial value: Com_RandomBytes either fills all of it or does not return.
  unsigned int value;
  Com_RandomBytes(reinterpret_cast<byte *>(&value), sizeof(value));
  return value;
}

int Com_HashKey(const char *text, int maxLength) {
  // Wrapping sum of signed characters, as the hash tables that use it were built with.
  unsigned int sum = 0;
  // The weight i + 119 makes the order of characters count. "ab" gives 97 * 119 + 98 * 120 =
  // 23303; the folding below turns that into 23303 ^ 22 ^ 0 = 23313. The result can be negative,
  // so it is no table index by itself.
  for (int i = 0; i < maxLength && text[i]; ++i)
    sum += static_cast<unsigned int>(i + 119) * static_cast<unsigned int>(static_cast<signed char>(text[i]));
  int h = static_cast<int>(sum);
  return h ^ (h >> 10) ^ (h >> 20);
}

const char *Com_StringContains(const char *text, const char *part, int caseSensitive) {
  return Com_StringContainsN(text, part, strlen(part), caseSensitive);
}

// Walks filter and name together and never backs up: a '*' settles for the first place where the
// literal run after it occurs. With "mp_*_a" and "mp_x_ab" the run "_a" is found after the x, the
// filter is used up and the result is 1, although "b" is left over.
int Com_Filter(const char *filter, const char *name, int caseSensitive) {
  while (*filter) {
    if (*filter == '*') {
      ++filter;
      if (!*filter) return 1;
      const char *run = filter;
      while (*filter && *filter != '*' && *filter != '?') ++filter;
      size_t runLen = static_cast<size_t>(filter - run);
      // An empty run means another '*' or a '?' follows directly; the next turn of the outer loop
      // handles it.
      if (runLen) {
        const char *hit = Com_StringContainsN(name, run, runLen, caseSensitive);
        if (!hit) return 0;
        name = hit + runLen;
      }
    } else if (*filter == '?') {
      ++filter;
      if (!*name) return *filter ? 0 : 1;
      ++name;
    } else if (filter[0] == '[' && filter[1] == '[') {
      ++filter;  // the second '[' is then read by the usual rules
    } else if (*filter == '[') {
      ++filter;
      bool found = false;
      const int c = caseSensitive ? static_cast<unsigned char>(*name) : Com_FoldUpper(*name);
      // The scan goes on after a hit, because filter has to arrive at the closing bracket before
      // matching can continue.
      while (*filter && !Com_SetEndsAt(filter)) {
        if (filter[0] == ']') ++filter;  // "]]": one literal ']'
        const char lo = *filter;
        // A '-' just before the closing ']' is no range but a literal, as in "[a-]". For "[a-c]"
        // without case sensitivity the bounds are 65 and 67, so 'b' (66) is found and filter moves
        // on by 3.
        if (filter[1] == '-' && filter[2] && !Com_SetEndsAt(filter + 2)) {
          const char hi = filter[2] == ']' ? filter[3] : filter[2];  // "]]" as the upper bound
          int l = caseSensitive ? static_cast<unsigned char>(lo) : Com_FoldUpper(lo);
          int h = caseSensitive ? static_cast<unsigned char>(hi) : Com_FoldUpper(hi);
          if (*name && c >= l && c <= h) found = true;
          filter += filter[2] == ']' ? 4 : 3;
        } else {
          if (*name && Com_CharsEqual(lo, *name, caseSensitive)) found = true;
          ++filter;
        }
      }
      // At the end of the name found stays false, so this return also keeps the ++name below from
      // stepping over the terminator.
      if (!found) return 0;
      // A set that was never closed leaves filter on its terminator, which must not be skipped.
      if (*filter) ++filter;  // the closing ']'
      ++name;
    } else {
      if (!*name || !Com_CharsEqual(*filter, *name, caseSensitive)) return 0;
      ++filter;
      ++name;
    }
  }
  return 1;
}

int Com_FilterPath(const char *filter, const char *path, int caseSensitive) {
  // 64: the filters and paths compared are game paths, never longer than 63 characters.
  constexpr int kPathSize = 64;
  char newFilter[kPathSize];
  char newPath[kPathSize];
  auto copySlashed = [](char *dest, const char *src) {
    int i = 0;
    // Stops at index 63 at the latest, which leaves room for the terminator; a longer text is cut,
    // not refused.
    for (; i < kPathSize - 1 && src[i]; ++i) dest[i] = (src[i] == ':' || src[i] == '\\') ? '/' : src[i];
    dest[i] = 0;
  };
  copySlashed(newFilter, filter);
  copySlashed(newPath, path);
  return Com_Filter(newFilter, newPath, caseSensitive);
}

void Com_UpdateRealtime() { realtime = time(nullptr); }
time_t Com_GetRealtime() { return realtime; }

const char *Com_DisplayName(const char *name, const char *clan, int kind) {
  const bool hasClan = clan && *clan;
  // Lowering the kind here also keeps a null clan away from the format strings below.
  if (!hasClan) {
    if (kind == 2) kind = 0;
    if (kind == 3) kind = 1;
  }
  switch (kind) {
    case 1: return name;
    // Kinds 2 and 3 are built in va's buffers, while kind 1 hands back the caller's own pointer;
    // copy the result to keep it.
    case 2: return va("[%s]", clan);
    case 3: return va("[%s]%s", clan, name);
    default: return "";
  }
}

void Com_GetBspFilename(char *buffer, int size, const char *mapname) {
  // "mp_" counts anywhere in the name, not only at its start. "mp_x" becomes
  // "maps/mp/mp_x.d3dbsp", and a null name gives "maps/mp/.d3dbsp".
  if (!mapname || strstr(mapname, "mp_"))
    Com_sprintf(buffer, size, "maps/mp/%s.d3dbsp", mapname ? mapname : "");
  else
    Com_sprintf(buffer, size, "maps/%s.d3dbsp", mapname);
}

void Com_SetWeaponInfoMemory(int owner) { weaponInfoOwner = owner; }

void Com_FreeWeaponInfoMemory(int owner) {
  // A loader that has since been replaced as owner must not free the definitions of its successor.
  // Clearing the owner also makes a second call with the same nonzero owner do nothing.
  if (owner != weaponInfoOwner) return;
  weaponInfoOwner = 0;
  BG_ShutdownWeaponDefFiles();
}

// There is one start time for the whole process, so pairs cannot be nested: an inner begin
// overwrites the outer one's start.
void Profile_BeginInternal() { profileStartMsec = Sys_Milliseconds(); }

void Profile_EndInternal() {
  // The unsigned difference stays right when the clock wraps: from 4294967290 to 10 is 16 msec.
  Com_Printf(CON_CHANNEL_SYSTEM, "Took %d msec\n", static_cast<int>(Sys_Milliseconds() - profileStartMsec));
}

void Profile_Begin() { Profile_BeginInternal(); }
void Profile_End() { Profile_EndInternal(); }

// The number and the string below are separate literals and have to be changed together.
float Sys_GetCommonVersion() { return 21.2f; }
const char *Sys_GetCommonVersionString() { return "21.2"; }
int Sys_GetBuild() { return 10; }
const char *Sys_GetBranch() { return "main"; }
const char *Sys_GetRevision() { return ZARVO_REVISION; }

void dError(int number, const char *format, ...) {
  char text[ODE_MESSAGE_SIZE];
  va_list args;
  va_start(args, format);
  Ar_vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // Number 0 leaves the number out of the text. No else is needed, as Com_Error does not return.
  if (number)
    Com_Error(ERR_FATAL, "\nODE Error %d: %s\n", number, text);
  Com_Error(ERR_FATAL, "\nODE Error: %s\n", text);
}

void dMessage(int number, const char *format, ...) {
  char text[ODE_MESSAGE_SIZE];
  va_list args;
  va_start(args, format);
  Ar_vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // Unlike dError this returns to the physics code, so the two forms need the else.
  if (number)
    Com_PrintError(CON_CHANNEL_PHYSICS, "\nODE Message %d: %s\n", number, text);
  else
    Com_PrintError(CON_CHANNEL_PHYSICS, "\nODE Message: %s\n", text);
}

void Com_StdErrorStub(int ignored, const char *format, ...) {
  char text[ODE_MESSAGE_SIZE];
  va_list args;
  va_start(args, format);
  Ar_vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // The finished text goes through "%s", so a percent sign in it is not read as a format again.
  Com_Error(ERR_FATAL, "%s", text);
}
