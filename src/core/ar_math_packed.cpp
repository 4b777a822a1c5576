// The 32-bit packed forms of model surface data: unit vectors (three signed bytes and a shared
// scale) and texture coordinate pairs (two half-float-like 16-bit values).
#include <cmath>
#include <cstring>

#include "core/ar_math.h"

namespace {

// A unit vector component is (byte - 127) * (scale index + 192) / 32385. The scale index spreads
// the byte grid so that some index lands each direction close to length 1.
constexpr int kUnitVecBias = 127;
constexpr int kUnitVecScaleBase = 192;
constexpr float kUnitVecScaleDivisor = 32385.0f;
constexpr float kUnitVecRound = 127.5f;  // bias plus one half: floor() then rounds to nearest
// Candidates decoding further than this from length 1 are not used.
constexpr float kUnitVecLengthTolerance = 0.001f;

// Float exponents whose texture coordinate survives the 16-bit form: the 5-bit field holds
// exponent - 112, every value of it (0 and 31 included) read as a normal exponent.
constexpr uint32_t kTexExpLowest = 112;
constexpr uint32_t kTexExpHighest = 143;
constexpr uint32_t kTexExpRebias = kTexExpLowest << 23;  // 0x38000000

uint32_t FloatBits(float f) {
  uint32_t bits;
  memcpy(&bits, &f, sizeof(bits));
  return bits;
}

float BitsFloat(uint32_t bits) {
  float f;
  memcpy(&f, &bits, sizeof(f));
  return f;
}

void DecodeUnitVec(int x, int y, int z, int scaleIndex, float *out) {
  const float scale = (float)(scaleIndex + kUnitVecScaleBase) / kUnitVecScaleDivisor;
  out[0] = (float)(x - kUnitVecBias) * scale;
  out[1] = (float)(y - kUnitVecBias) * scale;
  out[2] = (float)(z - kUnitVecBias) * scale;
}

// floor() of a value well inside the int range, as an int: the truncation, one lower for a
// negative value with a fraction (the library's floorf is a call that costs more than the rest of
// a candidate's test on 32-bit x86).
int FloorToInt(float f) {
  const int truncated = (int)f;
  return f < (float)truncated ? truncated - 1 : truncated;
}

uint16_t PackTexCoord(float f) {
  const uint32_t bits = FloatBits(f);
  const uint32_t exponent = (bits >> 23) & 0xFF;
  const uint32_t signAndTopExp = (bits >> 16) & 0xC000;  // sign, exponent top bit
  if (exponent < kTexExpLowest) {
    return (uint16_t)signAndTopExp;
  }
  if (exponent > kTexExpHighest) {
    return (uint16_t)(signAndTopExp | 0x3FFF);
  }
  // Exponent low 4 bits and the top 10 mantissa bits; the lower 13 are dropped, not rounded.
  return (uint16_t)(signAndTopExp | ((bits >> 13) & 0x3FFF));
}

float UnpackTexCoord(uint32_t half) {
  if (half == 0) {
    return 0.0f;
  }
  const uint32_t bits = (((half & 0x7FFF) << 13) + kTexExpRebias) | ((half & 0x8000) << 16);
  return BitsFloat(bits);
}

}  // namespace

void Vec3UnpackUnitVec(uint32_t packed, float *out) {
  DecodeUnitVec(packed & 0xFF, (packed >> 8) & 0xFF, (packed >> 16) & 0xFF, packed >> 24, out);
}

uint32_t Vec3PackUnitVec(const float *vector) {
  vec3_t v = {vector[0], vector[1], vector[2]};
  Vec3Normalize(v);
  if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
    return 0;  // no candidate could decode near it
  }
  bool found = false;
  uint32_t best = 0;
  float bestDirError = 0.0f;
  float bestLengthError = 0.0f;
  for (int i = 0; i < 256; ++i) {
    const float d = kUnitVecScaleDivisor / (float)(i + kUnitVecScaleBase);
    // The components are within [-1, 1], so these stay within [-41, 296]; low 8 bits are kept.
    const int x = FloorToInt(d * v[0] + kUnitVecRound) & 0xFF;
    const int y = FloorToInt(d * v[1] + kUnitVecRound) & 0xFF;
    const int z = FloorToInt(d * v[2] + kUnitVecRound) & 0xFF;
    vec3_t q;
    DecodeUnitVec(x, y, z, i, q);
    const float lengthError = fabsf(VectorLength(q) - 1.0f);
    if (!(lengthError < kUnitVecLengthTolerance)) {
      continue;
    }
    Vec3Normalize(q);
    const float dirError = fabsf(q[0] * v[0] + q[1] * v[1] + q[2] * v[2] - 1.0f);
    if (!found || dirError < bestDirError ||
        (dirError == bestDirError && lengthError < bestLengthError)) {
      found = true;
      best = (uint32_t)x | (uint32_t)y << 8 | (uint32_t)z << 16 | (uint32_t)i << 24;
      bestDirError = dirError;
      bestLengthError = lengthError;
      if (lengthError + dirError == 0.0f) {
        break;
      }
    }
  }
  return best;
}

void Vec2UnpackTexCoords(uint32_t packed, float *out) {
  out[0] = UnpackTexCoord(packed >> 16);
  out[1] = UnpackTexCoord(packed & 0xFFFF);
}

uint32_t Vec2PackTexCoords(const float *coords) {
  return (uint32_t)PackTexCoord(coords[0]) << 16 | PackTexCoord(coords[1]);
}
