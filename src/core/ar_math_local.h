// Helpers and constants shared by the maths library's own files; not part of its interface.
#pragma once

#include <cmath>

namespace ar_math_local {

// The single-precision degree factor the movement code was tuned with.
constexpr float kDegToRadF = 0.017453292f;
// Nudge added before truncating, so values a hair under an integer by rounding still reach it.
constexpr float kTruncNudge = 0x1p-30f;

inline float Dot3(const float *a, const float *b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The sine and cosine of an angle in radians. A zero of either sign (a player's roll, most
// entities' pitch) has them without the library's call: its sine is the zero itself and its cosine
// 1, the library's own answers.
[[gnu::always_inline]] inline void SinCosOf(float radians, float *s, float *c) {
  if (radians == 0.0f) {
    *s = radians;
    *c = 1.0f;
    return;
  }
  *s = sinf(radians);
  *c = cosf(radians);
}

}  // namespace ar_math_local
