// The shared string library: bounded copies, case-folding comparisons, colour-code lengths,
// Com_sprintf, the per-thread va buffers and the small text helpers built on them.
#include "core/arshared.h"

#include <cstring>

#include "core/common.h"
#include "core/sys_thread.h"

namespace {

inline int ArFoldUpper(int c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

}  // namespace

void Ar_strncpyz(char *dest, const char *src, int destsize) {
  if (!dest) Com_Error(ERR_FATAL, "Ar_strncpyz: NULL dest");
  if (!src) Com_Error(ERR_FATAL, "Ar_strncpyz: NULL src");
  if (destsize < 1) Com_Error(ERR_FATAL, "Ar_strncpyz: destsize < 1");
  strncpy(dest, src, static_cast<size_t>(destsize - 1));
  dest[destsize - 1] = 0;
}

void Ar_strncat(char *dest, int destsize, const char *src) {
  int len = static_cast<int>(strlen(dest));
  if (len >= destsize) Com_Error(ERR_FATAL, "Ar_strncat: already overflowed");
  Ar_strncpyz(dest + len, src, destsize - len);
}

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

int Com_sprintf(char *dest, int size, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int len = Ar_vsnprintf(dest, static_cast<size_t>(size), fmt, args);
  va_end(args);
  if (len >= size)
    Com_Printf(CON_CHANNEL_SYSTEM, "Com_sprintf: Output length %d too short, require %d bytes.\n", size, len + 1);
  return len;
}

namespace {
// Used only when the calling thread's value store holds no va buffers (a thread that never
// installed a context): it keeps va usable and per-thread instead of failing.
thread_local va_info_t va_fallback;
}  // namespace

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
  if (static_cast<unsigned>(len) >= VA_BUFFER_SIZE)
    Com_Error(ERR_DROP, "Attempted to overrun string in call to va(): '%s'", buf);
  return buf;
}
