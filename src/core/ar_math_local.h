// Helpers and constants shared by the maths library's own files; not part of its interface.
#pragma once

namespace ar_math_local {

// The single-precision degree factor the movement code was tuned with.
constexpr float kDegToRadF = 0.017453292f;
// Nudge added before truncating, so values a hair under an integer by rounding still reach it.
constexpr float kTruncNudge = 0x1p-30f;

inline float Dot3(const float *a, const float *b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

}  // namespace ar_math_local
