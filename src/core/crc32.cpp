// CRC-32 with the reflected polynomial 0xEDB88320, sixteen bytes per step ("slicing by 16") on
// the bulk of a buffer and one byte per step on the rest.
#include "core/crc32.h"

#include <array>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;
// Bytes taken per table step, and the block size the fast loop insists on before it runs.
constexpr size_t kSliceBytes = 16;
constexpr size_t kBlockBytes = 64;

using CrcTables = std::array<std::array<uint32_t, 256>, kSliceBytes>;

// Table 0 is the byte-wise table; table k advances a byte's contribution past k more zero bytes.
constexpr CrcTables MakeTables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) {
      c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    }
    t[0][i] = c;
  }
  for (size_t k = 1; k < kSliceBytes; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t prev = t[k - 1][i];
      t[k][i] = (prev >> 8) ^ t[0][prev & 0xFF];
    }
  }
  return t;
}

constexpr CrcTables kTables = MakeTables();

// Little-endian load from any alignment (x86 reads bytes in this order).
uint32_t Load32(const unsigned char *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint32_t Slice16(uint32_t crc, const unsigned char *p) {
  const uint32_t w0 = Load32(p) ^ crc;
  const uint32_t w1 = Load32(p + 4);
  const uint32_t w2 = Load32(p + 8);
  const uint32_t w3 = Load32(p + 12);
  // Byte j of the block is followed by 15 - j further bytes, so it goes through table 15 - j.
  return kTables[15][w0 & 0xFF] ^ kTables[14][(w0 >> 8) & 0xFF] ^
         kTables[13][(w0 >> 16) & 0xFF] ^ kTables[12][w0 >> 24] ^
         kTables[11][w1 & 0xFF] ^ kTables[10][(w1 >> 8) & 0xFF] ^
         kTables[9][(w1 >> 16) & 0xFF] ^ kTables[8][w1 >> 24] ^
         kTables[7][w2 & 0xFF] ^ kTables[6][(w2 >> 8) & 0xFF] ^
         kTables[5][(w2 >> 16) & 0xFF] ^ kTables[4][w2 >> 24] ^
         kTables[3][w3 & 0xFF] ^ kTables[2][(w3 >> 8) & 0xFF] ^
         kTables[1][(w3 >> 16) & 0xFF] ^ kTables[0][w3 >> 24];
}

}  // namespace

uint32_t crc32_16bytes(const void *data, size_t length, uint32_t previous) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  uint32_t crc = ~previous;
  while (length >= kBlockBytes) {
    for (size_t i = 0; i < kBlockBytes / kSliceBytes; ++i) {
      crc = Slice16(crc, p);
      p += kSliceBytes;
    }
    length -= kBlockBytes;
  }
  while (length--) {
    crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
  }
  return ~crc;
}
