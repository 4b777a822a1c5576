// A bounded little-endian cursor over a file read whole: every read is checked against the end,
// and the first one that does not fit clears `ok` and yields zeros from then on, so a loader
// tests `ok` once per record. Plain data on the caller's buffer: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

struct XFileReader {
  const uint8_t *p;
  const uint8_t *end;
  bool ok = true;

  bool Need(size_t bytes) {
    if (!ok || static_cast<size_t>(end - p) < bytes) ok = false;
    return ok;
  }
  size_t Left() const { return ok ? static_cast<size_t>(end - p) : 0; }
  void Skip(size_t bytes) {
    if (Need(bytes)) p += bytes;
  }
  uint8_t U8() {
    if (!Need(1)) return 0;
    return *p++;
  }
  uint16_t U16() {
    if (!Need(2)) return 0;
    const uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
    p += 2;
    return v;
  }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  int32_t I32() {
    if (!Need(4)) return 0;
    uint32_t v;
    memcpy(&v, p, 4);
    p += 4;
    return static_cast<int32_t>(v);
  }
  float F32() {
    if (!Need(4)) return 0.0f;
    float v;
    memcpy(&v, p, 4);
    p += 4;
    return v;
  }
  // A run that fits is copied at once; one that does not reads as F32 would, float by float.
  void Floats(float *out, int count) {
    const size_t bytes = 4 * static_cast<size_t>(count);
    if (ok && count > 0 && static_cast<size_t>(end - p) >= bytes) {
      memcpy(out, p, bytes);
      p += bytes;
      return;
    }
    for (int i = 0; i < count; ++i) out[i] = F32();
  }
  // A NUL-terminated name inside the file, or null.
  const char *Name() {
    if (!ok) return nullptr;
    const void *nul = memchr(p, 0, static_cast<size_t>(end - p));
    if (!nul) {
      ok = false;
      return nullptr;
    }
    const char *name = reinterpret_cast<const char *>(p);
    p = static_cast<const uint8_t *>(nul) + 1;
    return name;
  }
};

// A file path made from a pattern with one "%s" into a buffer of `size`: false when it did not fit
// (the buffer then holds the cut path, for the loaders' "too long" messages).
inline bool XFilePath(char *out, int size, const char *pattern, const char *name) {
  const int len = snprintf(out, static_cast<size_t>(size), pattern, name);
  return len >= 0 && len < size;
}
