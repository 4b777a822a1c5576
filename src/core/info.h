// Info strings: the flat "\key\value\key\value" text of userinfo, serverinfo, systeminfo and query
// replies, in two size classes, with lookup, removal, setting and an escaped form for raw bytes.
// Main thread only: lookups return one of two process-wide buffers that alternate call by call.
#pragma once

#include <cstddef>

#include "core/q_shared.h"

enum {
  MAX_INFO_STRING = 1024,  // normal class: at most 1023 characters
  BIG_INFO_STRING = 8192,  // big class: at most 8191 characters
  MAX_INFO_KEY = 1024,
  BIG_INFO_KEY = 8192,
  MAX_INFO_VALUE = 1024,   // a looked-up value holds at most 1022 characters
  BIG_INFO_VALUE = 8192,
};

// One pair of an info string: the key and value spans, and where the pair begins (its leading
// backslash, or the key itself for a first pair written without one).
struct InfoPair {
  const char *pairStart;
  const char *key;
  size_t keyLen;
  const char *value;
  size_t valueLen;
  const char *next;  // the backslash that ends the value, or the terminator
};
// Reads the pair at p. False when the text ends before a key's closing backslash (keyLen is then
// the length of that unterminated key).
bool Info_NextPair(const char *p, InfoPair &pair);

// The value of the first key equal to key ignoring ASCII case, or "" (never NULL). The result stays
// valid across exactly one further lookup.
const char *Info_ValueForKey(const char *s, const char *key);
// Removes the first pair whose key equals key exactly (case-sensitive).
void Info_RemoveKey(char *s, const char *key);
// Sets key (new pairs go in front) in a 1024-byte or an 8192-byte info string; an empty value
// removes the key. Keys and values holding '\\', ';' or '"' are refused with a warning.
void Info_SetValueForKey(char *s, const char *key, const char *value);
void BigInfo_SetValueForKey(char *s, const char *key, const char *value);
// The same result as the two above for a key the string does not hold (builders from names that
// are unique, such as the cvar registry's), without looking for an old pair of it.
void Info_SetValueForNewKey(char *s, const char *key, const char *value);
void BigInfo_SetValueForNewKey(char *s, const char *key, const char *value);
arboolean Info_Validate(const char *s);
void Info_Print(const char *s);

// Escaped values: control bytes, '"', ';', '\\' and '%' are written as '%' and two hex digits.
void Info_SetEncodedValueForKey(char *s, const char *key, const char *value, int length);
int Info_Decode(const char *text, char *out, int size);  // no terminator; returns the byte count
char Info_DecodeChar(const char *p);
int Info_DecodedValueForKey(const char *s, const char *key, char *out, int size);
