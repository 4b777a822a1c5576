// CRC-32 against zlib's, and the packed unit-vector and texture-coordinate forms.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/ar_math.h"
#include "core/crc32.h"

namespace {

std::vector<unsigned char> Bytes(size_t n, uint32_t seed) {
  std::vector<unsigned char> out(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    out[i] = (unsigned char)(seed >> 24);
  }
  return out;
}

uint32_t ZlibCrc(const unsigned char *p, size_t n, uint32_t prev = 0) {
  return (uint32_t)crc32(prev, p, (uInt)n);
}

TEST(Crc32, CheckValue) {
  EXPECT_EQ(0xCBF43926u, crc32_16bytes("123456789", 9, 0));
  EXPECT_EQ(0u, crc32_16bytes("", 0, 0));
  EXPECT_EQ(0x12345678u, crc32_16bytes(nullptr, 0, 0x12345678u));
}

TEST(Crc32, MatchesZlibOnEveryLengthAndAlignment) {
  // Lengths around the 64-byte block cover the byte-wise path, the block path and both.
  const std::vector<unsigned char> data = Bytes(600, 7);
  for (size_t offset = 0; offset < 4; ++offset) {
    for (size_t n = 0; n <= 300; ++n) {
      ASSERT_EQ(ZlibCrc(data.data() + offset, n), crc32_16bytes(data.data() + offset, n, 0))
          << "offset " << offset << " length " << n;
    }
  }
  for (size_t n : {63u, 64u, 65u, 127u, 128u, 129u}) {
    EXPECT_EQ(ZlibCrc(data.data(), n), crc32_16bytes(data.data(), n, 0)) << n;
  }
  const std::vector<unsigned char> big = Bytes(1 << 20, 99);
  EXPECT_EQ(ZlibCrc(big.data(), big.size()), crc32_16bytes(big.data(), big.size(), 0));
  const std::vector<unsigned char> ones(1000, 0xFF), zeros(1000, 0);
  EXPECT_EQ(ZlibCrc(ones.data(), ones.size()), crc32_16bytes(ones.data(), ones.size(), 0));
  EXPECT_EQ(ZlibCrc(zeros.data(), zeros.size()), crc32_16bytes(zeros.data(), zeros.size(), 0));
}

TEST(Crc32, ContinuesAcrossCalls) {
  const std::vector<unsigned char> data = Bytes(200, 3);
  const uint32_t whole = crc32_16bytes(data.data(), data.size(), 0);
  for (size_t split = 0; split <= data.size(); ++split) {
    const uint32_t first = crc32_16bytes(data.data(), split, 0);
    ASSERT_EQ(whole, crc32_16bytes(data.data() + split, data.size() - split, first)) << split;
  }
  // A previous value from zlib continues the same way.
  const uint32_t head = ZlibCrc(data.data(), 70);
  EXPECT_EQ(ZlibCrc(data.data() + 70, 130, head), crc32_16bytes(data.data() + 70, 130, head));
}

// ---- texture coordinates ----

float FromBits(uint32_t b) {
  float f;
  memcpy(&f, &b, 4);
  return f;
}

TEST(PackedTexCoords, PackTable) {
  struct Case {
    float f;
    uint16_t want;
  };
  const Case cases[] = {
      {1.0f, 0x3C00},
      {0.5f, 0x3800},
      {0.0f, 0x0000},
      {-1.0f, 0xBC00},
      {1.0f + 0x1p-10f, 0x3C01},       // lowest kept mantissa bit
      {1.0f + 0x1p-11f, 0x3C00},       // dropped, not rounded up
      {FromBits(0x3FFFFFFF), 0x3FFF},  // just below 2: every kept bit set, nothing rounds
      {0x1p-15f, 0x0000},              // exponent 112: the smallest normal value
      {0x1p-16f, 0x0000},              // exponent 111: only sign and top bit survive
      {-0x1p-16f, 0x8000},
      {65536.0f, 0x7C00},              // exponent 143: the largest kept
      {131072.0f, 0x7FFF},             // exponent 144: saturates
      {-1e30f, 0xFFFF},
      {INFINITY, 0x7FFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.f);
    const vec2_t pair = {c.f, 0.0f};
    EXPECT_EQ((uint32_t)c.want << 16, Vec2PackTexCoords(pair));
    const vec2_t swapped = {0.0f, c.f};
    EXPECT_EQ((uint32_t)c.want, Vec2PackTexCoords(swapped));
  }
  const vec2_t both = {1.0f, 0.5f};
  EXPECT_EQ(0x3C003800u, Vec2PackTexCoords(both));
}

TEST(PackedTexCoords, UnpackTable) {
  struct Case {
    uint16_t half;
    float want;
  };
  const Case cases[] = {
      {0x0000, 0.0f},      {0x3C00, 1.0f},       {0x3800, 0.5f},     {0xBC00, -1.0f},
      {0x8000, -0x1p-15f}, {0x0001, 0x1p-15f + 0x1p-25f},  // field 0 is a normal exponent
      {0x7C00, 65536.0f},  {0x7FFF, 131008.0f},            // field 31 too: no infinity
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.half);
    vec2_t out = {9, 9};
    Vec2UnpackTexCoords((uint32_t)c.half << 16 | 0x3C00, out);
    EXPECT_EQ(c.want, out[0]);
    EXPECT_EQ(1.0f, out[1]);
  }
}

TEST(PackedTexCoords, EveryValueRoundTrips) {
  for (uint32_t h = 0; h <= 0xFFFF; ++h) {
    vec2_t out;
    Vec2UnpackTexCoords(h << 16 | h, out);
    ASSERT_EQ(out[0], out[1]) << h;
    ASSERT_EQ(h << 16 | h, Vec2PackTexCoords(out)) << h;
  }
}

// ---- unit vectors ----

TEST(PackedUnitVec, ByteOrderAndScale) {
  // x in the lowest byte, then y, z and the scale index.
  vec3_t out;
  Vec3UnpackUnitVec(0x40FE7F00u, out);
  const float scale = (64 + 192) / 32385.0f;
  EXPECT_FLOAT_EQ(-127 * scale, out[0]);
  EXPECT_EQ(0.0f, out[1]);
  EXPECT_FLOAT_EQ(127 * scale, out[2]);
}

TEST(PackedUnitVec, PackedDirectionsComeBackClose) {
  const float s = 0.57735027f;
  const vec3_t fixed[] = {
      {0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0, -1, 0}, {s, s, s}, {-s, s, -s}, {0, 0, 5},
      {0.6f, -0.8f, 0}, {0.01f, 0.02f, -0.9997f},
  };
  for (const vec3_t &v : fixed) {
    vec3_t unit = {v[0], v[1], v[2]};
    Vec3Normalize(unit);
    const uint32_t packed = Vec3PackUnitVec(v);
    vec3_t back;
    Vec3UnpackUnitVec(packed, back);
    SCOPED_TRACE(testing::Message() << v[0] << " " << v[1] << " " << v[2]);
    EXPECT_NEAR(unit[0], back[0], 0.001f);
    EXPECT_NEAR(unit[1], back[1], 0.001f);
    EXPECT_NEAR(unit[2], back[2], 0.001f);
  }
  // A spread of directions: decoded length within the tolerance, direction within a few
  // tenths of a degree.
  ms_srand(4242);
  for (int n = 0; n < 500; ++n) {
    vec3_t v = {crandom(), crandom(), crandom()};
    if (Vec3Normalize(v) < 0.01f) continue;
    vec3_t back;
    Vec3UnpackUnitVec(Vec3PackUnitVec(v), back);
    ASSERT_NEAR(1.0f, VectorLength(back), 0.001f) << n;
    Vec3Normalize(back);
    ASSERT_GT(back[0] * v[0] + back[1] * v[1] + back[2] * v[2], 0.99998f) << n;  // 0.36 degrees
  }
}

TEST(PackedUnitVec, DegenerateInputPacksToZero) {
  const vec3_t zero = {0, 0, 0};
  EXPECT_EQ(0u, Vec3PackUnitVec(zero));
  const vec3_t nan = {NAN, 0, 1};
  EXPECT_EQ(0u, Vec3PackUnitVec(nan));
  const vec3_t inf = {INFINITY, 0, 0};
  EXPECT_EQ(0u, Vec3PackUnitVec(inf));
}

}  // namespace
