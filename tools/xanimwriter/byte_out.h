// The little-endian byte sink of the raw file writers (animations, models): fields appended in
// file order with no gaps. Plain data: any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

struct ByteOut {
  std::string bytes;
  void U8(unsigned int v) { bytes.push_back(static_cast<char>(v & 0xFF)); }
  void U16(unsigned int v) {
    U8(v);
    U8(v >> 8);
  }
  void I32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    U16(u & 0xFFFF);
    U16(u >> 16);
  }
  void F32(float f) {
    uint32_t v;
    memcpy(&v, &f, 4);
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void Name(const std::string &s) { bytes.append(s.c_str(), s.size() + 1); }
};
