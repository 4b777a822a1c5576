// The shared string library: bounded copies and appends, ASCII case-folding comparisons,
// colour-code aware lengths, Com_sprintf and the per-thread va buffers, byte order, character
// classes, number-shape tests and file-name extension helpers. Any thread, except va (main and
// database threads only: it uses their per-thread buffers). Nothing here allocates.
#pragma once

#include <cstdarg>
#include <cstddef>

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

void Ar_strncpyz(char *dest, const char *src, int destsize);
void Ar_strncat(char *dest, int destsize, const char *src);
int Ar_stricmp(const char *s1, const char *s2);
int Ar_stricmpn(const char *s1, const char *s2, int n);
int Ar_strncmp(const char *s1, const char *s2, int n);
int Com_sprintf(char *dest, int size, const char *fmt, ...) ZARVO_PRINTF(3, 4);
char *va(const char *fmt, ...) ZARVO_PRINTF(1, 2);
