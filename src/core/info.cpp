// Info strings: pair walking, lookup into alternating buffers, removal in place, setting with the
// refusals and size limits of both classes, printing, and the escaped form of raw values.
#include "core/info.h"

#include <cstring>

#include "core/arshared.h"
#include "core/common.h"

namespace {

char info_valueBuffers[2][MAX_INFO_VALUE];
int info_valueIndex;

}  // namespace

bool Info_NextPair(const char *p, InfoPair &pair) {
  pair.pairStart = p;
  if (*p == '\\') ++p;
  pair.key = p;
  while (*p && *p != '\\') ++p;
  pair.keyLen = static_cast<size_t>(p - pair.key);
  if (!*p) return false;
  ++p;
  pair.value = p;
  while (*p && *p != '\\') ++p;
  pair.valueLen = static_cast<size_t>(p - pair.value);
  pair.next = p;
  return true;
}

namespace {

// Ar_stricmp(key span, key) == 0 without copying the span.
bool Info_KeyEqualsNoCase(const char *span, size_t len, const char *key) {
  if (Ar_stricmpn(span, key, static_cast<int>(len)) != 0) return false;
  return key[len] == 0;
}

bool Info_KeyEquals(const char *span, size_t len, const char *key) {
  return strncmp(span, key, len) == 0 && key[len] == 0;
}

// The pair of key removed in place from s of length len (the key holds no backslash); returns the
// new length. What Info_RemoveKey does, without measuring the string again.
size_t Info_RemoveKeyOfLength(char *s, size_t len, const char *key) {
  // Most sets add a key the string does not hold: a key that is nowhere in the text is in no pair,
  // and the library's substring search rules that out faster than the walk over the pairs.
  if (!strstr(s, key)) return len;
  InfoPair pair;
  const char *p = s;
  while (Info_NextPair(p, pair)) {
    if (Info_KeyEquals(pair.key, pair.keyLen, key)) {
      const size_t removed = static_cast<size_t>(pair.next - pair.pairStart);
      memmove(s + (pair.pairStart - s), pair.next, len - static_cast<size_t>(pair.next - s) + 1);
      return len - removed;
    }
    if (!*pair.next) break;
    p = pair.next;
  }
  return len;
}

// 1 when a pair put in front of s needs a backslash after it: the first pair of s is written
// without its own, and the walk would read the new value and the old key as one value.
size_t Info_SeparatorBefore(const char *s) { return s[0] && s[0] != '\\' ? 1 : 0; }

// The common case of a set, in one pass over the string: a key and value with none of the
// refused characters, a string below the size limits and a pair that fits whole. The result is
// that of the general path below, byte for byte. False when the general path must decide.
// A key known to be absent (newKey) is not looked for.
bool Info_SetValueForKeyFast(char *s, size_t len, const char *key, const char *value, int maxLen, bool big,
                             bool newKey) {
  if (len >= static_cast<size_t>(maxLen) || len >= BIG_INFO_STRING) return false;
  if (strpbrk(key, "\\;\"") || strpbrk(value, "\\;\"")) return false;
  const size_t keyLen = strlen(key);
  const size_t valueLen = strlen(value);
  const size_t pairLen = 2 + keyLen + valueLen;
  if (pairLen >= static_cast<size_t>(big ? BIG_INFO_STRING : MAX_INFO_STRING)) return false;  // would be cut
  if (!newKey) len = Info_RemoveKeyOfLength(s, len, key);
  if (!*value) return true;
  const size_t separator = Info_SeparatorBefore(s);
  if (pairLen + separator + len >= static_cast<size_t>(maxLen)) {
    Com_PrintWarning(CON_CHANNEL_SYSTEM, "Info string length exceeded\n");
    return true;
  }
  // New pairs go in front, as the general path puts them.
  memmove(s + pairLen + separator, s, len + 1);
  s[0] = '\\';
  memcpy(s + 1, key, keyLen);
  s[1 + keyLen] = '\\';
  memcpy(s + 2 + keyLen, value, valueLen);
  if (separator) s[pairLen] = '\\';
  return true;
}

void Info_SetValueForKeyInternal(char *s, const char *key, const char *value, int maxLen, bool big,
                                 bool newKey = false) {
  if (!value) value = "";
  const size_t len = strlen(s);
  if (Info_SetValueForKeyFast(s, len, key, value, maxLen, big, newKey)) return;
  if (static_cast<int>(len) >= maxLen)
    Com_PrintWarning(CON_CHANNEL_SYSTEM, "Unexpected error - Info_SetValueForKey: oversize infostring\n");

  struct Refusal {
    char c;
    bool inKey;
    const char *warning;
  };
  static const Refusal kRefusals[] = {
      {'\\', true, "Can't use keys with a \\\n"},
      {'\\', false, "Can't use values with a \\\n"},
      {';', true, "Can't use keys with a semicolon\n"},
      {';', false, "Can't use values with a semicolon\n"},
      {'"', true, "Can't use keys with a \"\n"},
      {'"', false, "Can't use values with a \"\n"},
  };
  for (const Refusal &r : kRefusals) {
    if (!strchr(r.inKey ? key : value, r.c)) continue;
    Com_PrintWarning(CON_CHANNEL_SYSTEM, "%s", r.warning);
    if (r.inKey)
      Com_DPrintf(CON_CHANNEL_SYSTEM, "Bad key: %s value: %s\n", key, value);
    else
      Com_DPrintf(CON_CHANNEL_SYSTEM, "Bad value: %s key: %s\n", value, key);
    return;
  }

  Info_RemoveKey(s, key);
  if (!*value) return;

  char newPair[BIG_INFO_STRING + 1];
  Com_sprintf(newPair, big ? BIG_INFO_STRING : MAX_INFO_STRING, "\\%s\\%s", key, value);
  if (Info_SeparatorBefore(s)) {
    const size_t n = strlen(newPair);
    newPair[n] = '\\';
    newPair[n + 1] = 0;
  }
  // The old pair of this key is gone even when the new one does not fit.
  if (strlen(newPair) + strlen(s) >= static_cast<size_t>(maxLen)) {
    Com_PrintWarning(CON_CHANNEL_SYSTEM, "Info string length exceeded\n");
    return;
  }
  Ar_strfrontcat(s, maxLen, newPair);
}

inline int Info_HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;  // not a hex digit: counts as 0
}

inline bool Info_NeedsEscape(unsigned char c) { return c < 32 || c == '"' || c == ';' || c == '\\' || c == '%'; }

}  // namespace

const char *Info_ValueForKey(const char *s, const char *key) {
  info_valueIndex ^= 1;
  char *out = info_valueBuffers[info_valueIndex];
  out[0] = 0;
  if (!s || !key) return out;

  InfoPair pair;
  const char *p = s;
  for (;;) {
    bool complete = Info_NextPair(p, pair);
    // Keys are read into 8192 bytes and values into 1024: longer ones are refused as they are met.
    if (pair.keyLen >= BIG_INFO_KEY - 1 || (complete && pair.valueLen >= MAX_INFO_VALUE - 1)) {
      Com_Printf(CON_CHANNEL_SYSTEM, "Error: Info_ValueForKey: oversize key in infostring\n");
      return out;
    }
    if (!complete) return out;
    if (Info_KeyEqualsNoCase(pair.key, pair.keyLen, key)) {
      memcpy(out, pair.value, pair.valueLen);
      out[pair.valueLen] = 0;
      return out;
    }
    if (!*pair.next) return out;
    p = pair.next;
  }
}

// Works in place, so keys and values of any length (even in an oversize string) are handled.
void Info_RemoveKey(char *s, const char *key) {
  if (!s || !key) return;
  if (strlen(s) >= BIG_INFO_STRING) Com_Printf(CON_CHANNEL_SYSTEM, "Error: Info_RemoveKey: oversize infostring\n");
  if (strchr(key, '\\')) return;

  InfoPair pair;
  const char *p = s;
  while (Info_NextPair(p, pair)) {
    if (Info_KeyEquals(pair.key, pair.keyLen, key)) {
      char *start = s + (pair.pairStart - s);
      memmove(start, pair.next, strlen(pair.next) + 1);
      return;
    }
    if (!*pair.next) return;
    p = pair.next;
  }
}

void Info_SetValueForKey(char *s, const char *key, const char *value) {
  Info_SetValueForKeyInternal(s, key, value, MAX_INFO_STRING, false);
}

void BigInfo_SetValueForKey(char *s, const char *key, const char *value) {
  Info_SetValueForKeyInternal(s, key, value, BIG_INFO_STRING, true);
}

void Info_SetValueForNewKey(char *s, const char *key, const char *value) {
  Info_SetValueForKeyInternal(s, key, value, MAX_INFO_STRING, false, true);
}

void BigInfo_SetValueForNewKey(char *s, const char *key, const char *value) {
  Info_SetValueForKeyInternal(s, key, value, BIG_INFO_STRING, true, true);
}

arboolean Info_Validate(const char *s) { return !strchr(s, '"') && !strchr(s, ';'); }

void Info_Print(const char *s) {
  // 20: the key column of the listing.
  constexpr int kKeyColumn = 20;
  const char *p = s;
  while (*p) {
    if (*p == '\\') ++p;
    const char *key = p;
    while (*p && *p != '\\') ++p;
    int keyLen = static_cast<int>(p - key);
    if (!*p) {
      Com_Printf(CON_CHANNEL_SYSTEM, "%-*.*sMISSING VALUE\n", kKeyColumn, keyLen, key);
      return;
    }
    ++p;
    const char *value = p;
    while (*p && *p != '\\') ++p;
    Com_Printf(CON_CHANNEL_SYSTEM, "%-*.*s %.*s\n", kKeyColumn, keyLen, key, static_cast<int>(p - value), value);
  }
}

void Info_SetEncodedValueForKey(char *s, const char *key, const char *value, int length) {
  // 8187: past it one more escape (3 bytes) still leaves room for the terminator of 8192 bytes.
  constexpr int kEncodedLimit = 8187;
  static const char kHex[] = "0123456789ABCDEF";
  char encoded[BIG_INFO_STRING];
  int len = 0;
  for (int i = 0; i < length && len <= kEncodedLimit; ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (Info_NeedsEscape(c)) {
      encoded[len++] = '%';
      encoded[len++] = kHex[c >> 4];
      encoded[len++] = kHex[c & 15];
    } else {
      encoded[len++] = static_cast<char>(c);
    }
  }
  encoded[len] = 0;
  BigInfo_SetValueForKey(s, key, encoded);
}

char Info_DecodeChar(const char *p) {
  if (*p != '%') return ' ';
  if (!p[1]) return 0;
  int v = Info_HexValue(p[1]);
  if (p[2]) v = v * 16 + Info_HexValue(p[2]);
  return static_cast<char>(v);
}

int Info_Decode(const char *text, char *out, int size) {
  int count = 0;
  const char *p = text;
  while (*p && count < size) {
    if (*p != '%') {
      out[count++] = *p++;
      continue;
    }
    out[count++] = Info_DecodeChar(p);
    if (!p[1] || !p[2]) break;  // escape cut short by the end of the text
    p += 3;
  }
  return count;
}

int Info_DecodedValueForKey(const char *s, const char *key, char *out, int size) {
  return Info_Decode(Info_ValueForKey(s, key), out, size);
}
