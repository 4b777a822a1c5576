// Maths extensions of the script language (single-precision helpers and vector operations),
// 64-bit integer arithmetic carried in decimal strings, and the integer range generator.
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/arshared.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib_local.h"

namespace {

constexpr float DEG2RAD = 0.017453292f;
constexpr float RAD2DEG = 57.29578f;
constexpr int MAX_RANGE_ELEMENTS = 65536;

// The lower bound is tested first, so with swapped bounds the result depends on x: clamping 5 to
// 10..0 gives 10, clamping 20 gives 0.
float ClampFloat(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }
float Dot(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The 64-bit value of argument i: ints are sign-extended, strings read in base 0 (saturating).
bool Int64Arg(unsigned int index, int64_t *out) {
  if (index >= Scr_GetNumParam()) {
    Scr_Error("Int64: parameter index out of range");
    return false;
  }
  switch (Scr_GetType(index)) {
    case VAR_INTEGER:
      *out = Scr_GetInt(index);
      return true;
    // Base 0 takes the base from the prefix: "0x10" is 16, "010" is octal 8 and "10" is 10. Text
    // without a leading number gives 0, not an error.
    case VAR_STRING:
      *out = strtoimax(Scr_GetString(index), nullptr, 0);
      return true;
    default:
      Scr_Error("Int64: cannot cast parameter to int64");
      return false;
  }
}

// Sums and products are computed unsigned and brought back here, because signed overflow is
// undefined in C++. INT64_MAX + 1 becomes INT64_MIN this way.
int64_t Wrap(uint64_t v) { return static_cast<int64_t>(v); }

}  // namespace

void GScrExt_Clamp() { Scr_AddFloat(ClampFloat(Scr_GetFloat(0), Scr_GetFloat(1), Scr_GetFloat(2))); }

// The fraction is not clamped: from 0 to 10, a fraction of 1.5 gives 15.
void GScrExt_Lerp() {
  const float a = Scr_GetFloat(0);
  const float b = Scr_GetFloat(1);
  const float t = Scr_GetFloat(2);
  Scr_AddFloat((b - a) * t + a);
}

// Halves go up, not away from zero: 2.5 becomes 3 and -2.5 becomes -2.
void GScrExt_Round() { Scr_AddInt(Scr_TruncateFloat(floorf(Scr_GetFloat(0) + 0.5f))); }

// Zero and negative input gives 0 instead of minus infinity or NaN.
void GScrExt_Log() {
  const float x = Scr_GetFloat(0);
  Scr_AddFloat(x <= 0.0f ? 0.0f : logf(x));
}

void GScrExt_Log10() {
  const float x = Scr_GetFloat(0);
  Scr_AddFloat(x <= 0.0f ? 0.0f : log10f(x));
}

void GScrExt_Hypot() {
  const float a = Scr_GetFloat(0);
  const float b = Scr_GetFloat(1);
  Scr_AddFloat(sqrtf(a * a + b * b));
}

void GScrExt_Sign() {
  const float x = Scr_GetFloat(0);
  Scr_AddInt(x > 0.0f ? 1 : (x < 0.0f ? -1 : 0));
}

void GScrExt_Mod() {
  const float a = Scr_GetFloat(0);
  const float b = Scr_GetFloat(1);
  // The result takes the sign of the divisor, unlike plain fmodf. For -1 and 3 the inner fmodf
  // gives -1, adding 3 gives 2, and 2 stays. For 1 and 3 the sum is 4, which the outer fmodf
  // brings back to 1.
  Scr_AddFloat(b == 0.0f ? 0.0f : fmodf(fmodf(a, b) + b, b));
}

void GScrExt_Dot() {
  float a[3], b[3];
  Scr_GetVector(0, a);
  Scr_GetVector(1, b);
  Scr_AddFloat(Dot(a, b));
}

// The shortest signed turn from the first angle to the second, within -180..180. From 350 to 10
// the difference is -340, and adding 360 gives 20.
void GScrExt_AngleDelta() {
  float d = fmodf(Scr_GetFloat(1) - Scr_GetFloat(0), 360.0f);
  if (d < -180.0f) d += 360.0f;
  if (d > 180.0f) d -= 360.0f;
  Scr_AddFloat(d);
}

void GScrExt_Deg2Rad() { Scr_AddFloat(Scr_GetFloat(0) * DEG2RAD); }
void GScrExt_Rad2Deg() { Scr_AddFloat(Scr_GetFloat(0) * RAD2DEG); }

void GScrExt_VectorCross() {
  float a[3], b[3];
  Scr_GetVector(0, a);
  Scr_GetVector(1, b);
  const float c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  Scr_AddVector(c);
}

void GScrExt_VectorReflect() {
  float v[3], n[3];
  Scr_GetVector(0, v);
  Scr_GetVector(1, n);
  const float len = sqrtf(Dot(n, n));
  // The normal may have any length. One close to zero is left undivided, which returns the vector
  // practically unchanged. Example: (1, -1, 0) on (0, 2, 0) uses the normal (0, 1, 0), d is -2 and
  // the result is (1, 1, 0).
  if (len > 0.000001f) {
    for (float &c : n) c /= len;
  }
  const float d = 2.0f * Dot(v, n);
  const float r[3] = {v[0] - d * n[0], v[1] - d * n[1], v[2] - d * n[2]};
  Scr_AddVector(r);
}

void GScrExt_VectorProject() {
  float v[3], onto[3];
  Scr_GetVector(0, v);
  Scr_GetVector(1, onto);
  const float lenSq = Dot(onto, onto);
  float r[3] = {0.0f, 0.0f, 0.0f};
  // Compares a squared length, so the limit matches the 0.000001 used in the reflection. A shorter
  // target gives the zero vector. Example: (3, 4, 0) onto (2, 0, 0) has s = 6 / 4 = 1.5 and gives
  // (3, 0, 0).
  if (lenSq > 1e-12f) {
    const float s = Dot(onto, v) / lenSq;
    for (int k = 0; k < 3; ++k) r[k] = onto[k] * s;
  }
  Scr_AddVector(r);
}

void GScrExt_VectorClamp() {
  float v[3], lo[3], hi[3];
  Scr_GetVector(0, v);
  Scr_GetVector(1, lo);
  Scr_GetVector(2, hi);
  for (int k = 0; k < 3; ++k) v[k] = ClampFloat(v[k], lo[k], hi[k]);
  Scr_AddVector(v);
}

void GScrExt_Int64IsInt() {
  int64_t a;
  if (!Int64Arg(0, &a)) return;
  Scr_AddBool(a >= INT32_MIN && a <= INT32_MAX);
}

void GScrExt_Int64ToInt() {
  int64_t a;
  if (!Int64Arg(0, &a)) return;
  // Keeps the low 32 bits without clamping: 4294967297 becomes 1. Scripts can ask Int64IsInt
  // first.
  Scr_AddInt(static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(a))));
}

// Arithmetic and bit results go back as decimal strings, since a script int could not hold them;
// comparisons go back as booleans and return early.
void GScrExt_Int64OP() {
  if (Scr_GetNumParam() < 2) {
    Scr_Error("Int64OP: needs (a, op [, b])");
    return;
  }
  int64_t a;
  if (!Int64Arg(0, &a)) return;
  const char *op = Scr_GetString(1);
  if (!op[0]) {
    Scr_Error("Int64OP: empty operator string");
    return;
  }
  // The unary operators ignore b. A binary operator called without it works with 0, so "/" then
  // reports a division by zero.
  int64_t b = 0;
  if (Scr_GetNumParam() > 2 && !Int64Arg(2, &b)) return;
  const uint64_t ua = static_cast<uint64_t>(a);
  const uint64_t ub = static_cast<uint64_t>(b);
  int64_t r;
  if (!strcmp(op, "+")) {
    r = Wrap(ua + ub);
  } else if (!strcmp(op, "-")) {
    r = Wrap(ua - ub);
  } else if (!strcmp(op, "*")) {
    r = Wrap(ua * ub);
  } else if (!strcmp(op, "/") || !strcmp(op, "%")) {
    if (!b) {
      Scr_Error(op[0] == '/' ? "Int64OP: divide by zero" : "Int64OP: modulo by zero");
      return;
    }
    // The one quotient that does not fit wraps, as two's complement does.
    if (a == INT64_MIN && b == -1) {
      r = op[0] == '/' ? INT64_MIN : 0;
    } else {
      r = op[0] == '/' ? a / b : a % b;
    }
  } else if (!strcmp(op, "&")) {
    r = a & b;
  } else if (!strcmp(op, "^")) {
    r = a ^ b;
  } else if (!strcmp(op, "|")) {
    r = a | b;
  } else if (!strcmp(op, "~")) {
    r = ~a;
  } else if (!strcmp(op, "<<")) {
    // Shifting a 64-bit value by 64 or more is undefined, so only the low six bits of the count
    // are used: 65 shifts by 1.
    r = Wrap(ua << (ub & 63));
  } else if (!strcmp(op, ">>")) {
    // Shifts the signed value, so the sign is kept: -8 shifted by 1 is -4.
    r = a >> (ub & 63);
  } else if (!strcmp(op, "++")) {
    r = Wrap(ua + 1);
  } else if (!strcmp(op, "--")) {
    r = Wrap(ua - 1);
  } else if (!strcmp(op, ">")) {
    Scr_AddBool(a > b);
    return;
  } else if (!strcmp(op, ">=")) {
    Scr_AddBool(a >= b);
    return;
  } else if (!strcmp(op, "==")) {
    Scr_AddBool(a == b);
    return;
  } else if (!strcmp(op, "<=")) {
    Scr_AddBool(a <= b);
    return;
  } else if (!strcmp(op, "<")) {
    Scr_AddBool(a < b);
    return;
  } else {
    Scr_Error("Int64OP: unknown operator");
    return;
  }
  Scr_AddString(va("%lld", static_cast<long long>(r)));
}

void GScrExt_Range() {
  const unsigned int argc = Scr_GetNumParam();
  if (!argc) {
    Scr_Error("range: needs (end) or (start, end [, step])");
    return;
  }
  int start = 0;
  int end;
  int step = 1;
  if (argc == 1) {
    end = Scr_GetInt(0);
  } else {
    start = Scr_GetInt(0);
    end = Scr_GetInt(1);
    if (argc > 2) {
      step = Scr_GetInt(2);
      // Only an explicit step of 0 picks the direction: range(5, 0, 0) gives 5, 4, 3, 2, 1. With
      // two arguments the step stays 1, so range(5, 0) is empty.
      if (!step) step = end < start ? -1 : 1;
    }
  }
  // Made before the loop, so that an empty range still returns an array.
  Scr_MakeArray();
  int count = 0;
  // The end is exclusive: range(0, 10, 3) gives 0, 3, 6, 9. The counter has 64 bits because adding
  // the step near the limits of int would overflow. Longer ranges stop at MAX_RANGE_ELEMENTS.
  for (int64_t v = start; count < MAX_RANGE_ELEMENTS && (step > 0 ? v < end : v > end); v += step, ++count) {
    Scr_AddInt(static_cast<int>(v));
    Scr_AddArray();
  }
}
