// The shared string library: bounded copies and appends, ASCII case-folding comparisons,
// colour-code aware lengths, Com_sprintf and the per-thread va buffers, byte order, character
// classes, number-shape tests and file-name extension helpers. Any thread, except va (main and
// database threads only: it uses their per-thread buffers) and the functions marked "main thread"
// (they keep static state). Nothing here allocates.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "core/q_shared.h"

// The program's own formatter (never the C library's): vsnprintf's contract, no locale.
int Ar_vsnprintf(char *buf, size_t size, const char *format, va_list args);

// The va buffers of one thread (value slot 1): two rotating buffers, so a result survives exactly
// one further va call on the same thread.
enum { VA_BUFFER_SIZE = 1024 };
struct va_info_t {
  char va_string[2][VA_BUFFER_SIZE];
  int index;  // buffer used by the next call
};
static_assert(sizeof(va_info_t) == 2052, "two buffers and their index");

// Copy, append and compare. Sizes are byte sizes of the destination including the terminator.
void Ar_strncpyz(char *dest, const char *src, int destsize);
void Ar_strncat(char *dest, int destsize, const char *src);
void Ar_strfrontcat(char *buf, int size, const char *s);
void Ar_strlcat(char *dest, int size, const char *src, int n);  // n < 0: all of src; cuts silently
void Ar_strnrepl(char *dest, int size, const char *src, const char *find, const char *replace);
char *Ar_bstrcpy(char *dest, const char *src);  // returns the terminator written
int Ar_stricmp(const char *s1, const char *s2);
int Ar_stricmpn(const char *s1, const char *s2, int n);
int Ar_strncmp(const char *s1, const char *s2, int n);
int Ar_stricmpwild(const char *pattern, const char *s);  // 0 on a match
const char *Ar_stristr(const char *s, const char *find);
inline char *Ar_stristr(char *s, const char *find) {
  return const_cast<char *>(Ar_stristr(static_cast<const char *>(s), find));
}
int Ar_strichr(const char *s, char c);  // index or -1
char *Ar_strlwr(char *s);
char *Ar_strupr(char *s);
void Ar_strchrrepl(char *s, char from, char to);
int Ar_CountChar(const char *s, char c);
int Ar_strLF2CRLF(const char *src, char *dest, int size);
void Com_Memset(void *dest, int c, size_t count);
void Com_Memcpy(void *dest, const void *src, size_t count);

// Colour codes ('^' and any byte but '^' or NUL) and cleaning.
int Ar_PrintStrlen(const char *s);
char *Ar_CleanStr(char *s);
char Ar_CleanChar(int c);
char I_CleanChar(char c);

// Formatted output.
int Com_sprintf(char *dest, int size, const char *fmt, ...) ZARVO_PRINTF(3, 4);
char *va_replacement(char *dest, int size, const char *fmt, ...) ZARVO_PRINTF(3, 4);
int Com_sprintfPos(char *buf, int size, int *pos, const char *fmt, ...) ZARVO_PRINTF(4, 5);
char *va(const char *fmt, ...) ZARVO_PRINTF(1, 2);
enum { TRUNCATED_STRING_SIZE = 64 };
void Com_TruncateLongString(char *dest, const char *src);  // dest holds 64 bytes
const char *SV_ExpandNewlines(const char *s);             // main thread: one static buffer
const char *Ar_BitConv(int value);                        // main thread: one static buffer

// Byte order; the host is little-endian.
short ShortSwap(short l);
short ShortNoSwap(short l);
int LongSwap(int l);
int LongNoSwap(int l);
int64_t Long64Swap(int64_t l);
int64_t Long64NoSwap(int64_t l);
float FloatSwap(float f);
float FloatNoSwap(float f);
void Swap_Init();

// Character classes (ASCII only).
arboolean Ar_isprint(int c);
arboolean Ar_islower(int c);
arboolean Ar_isupper(int c);
arboolean Ar_isalpha(int c);
arboolean Ar_isalphanum(int c);
arboolean I_iscsym(int c);
arboolean Com_CharIsOneOfCharset(char c, const char *set);
arboolean Ar_isprintstring(const char *s);
arboolean Ar_isanumber(const char *s);
arboolean Ar_isintegral(float f);

// Shapes of numbers in text; n is a character limit (0 means 65536 for the last three).
arboolean isNumeric(const char *s, int n);
arboolean isInteger(const char *s, int n);
arboolean isFloat(const char *s, int n);
arboolean isVector(const char *s, int n, int count);
arboolean strToVect(const char *s, float *out, int count);

// Scanner of rotation strings (tokens between spaces and ';'). Main thread: static state.
void Com_ParseReset();
const char *Com_ParseGetToken(const char *p);
int Com_ParseTokenLength(const char *p);

// Skipping, extensions and small helpers.
const char *Com_SkipCharset(const char *s, const char *set);
const char *Com_SkipTokens(const char *s, int n, const char *set);
arboolean I_IsEqualUnitWSpace(const char *a, const char *b);
void COM_DefaultExtension(char *path, int size, const char *ext);
const char *Com_GetExtensionSubString(const char *name);
void Com_StripExtension(const char *src, char *dest);
arboolean Com_IsLegacyXModelName(const char *name);
int COM_Compress(char *text);
float GetLeanFraction(float f);
float UnGetLeanFraction(float f);
