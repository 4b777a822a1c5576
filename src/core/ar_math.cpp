// Vector, angle and direction maths of the shared library: lengths and normalisation, direction
// to angles and back, angle wrapping and tracking, and the 162 byte directions sent with entity
// events. Bounds and planes are in ar_math_bounds.cpp; axes and quaternions in ar_math_matrix.cpp.
#include "core/ar_math.h"

#include <emmintrin.h>

#include <cmath>

#include "core/ar_math_local.h"

namespace {

using ar_math_local::Dot3;
using ar_math_local::kDegToRadF;
using ar_math_local::SinCosOf;
using ar_math_local::kTruncNudge;

// The reverse degree conversion runs in double precision.
constexpr double kDegToRadD = 0.017453292519943295;
constexpr double kPi = 3.141592653589793;
constexpr float kPiF = 3.1415927f;
// 1/360 in single precision, used for wrapping.
constexpr float kInv360 = 0.0027777778f;
// From 2^23 on a float has no fractional bits.
constexpr float kNoFractionBits = 8388608.0f;
// Differences at most this small count as reached by the trackers.
constexpr float kTrackReached = 0.001f;
// Tolerance of the "is normalised" checks on the squared length.
constexpr float kNormalizedEpsilon = 0.0020000001f;
// Below this squared distance to its integer part an angle is snapped to it.
constexpr float kSnapAngleEpsilonSq = 1.0000001e-6f;
// Lines whose squared determinant is at most this fraction of |a*b| are taken as parallel.
constexpr float kParallelFraction = 0.0001f;
// Angle differences past this many degrees are first reduced with fmod, so the whole-turn
// unwrapping of the angle trackers never runs more than a few steps.
constexpr float kTrackUnwrapLimit = 360.0f * 64.0f;

float RadToDeg(double radians) { return (float)(radians * 180.0 / kPi); }

// Yaw of a direction in (-180, 180] (the sign as atan2 gives it).
float SignedYawDegrees(const float *v) { return RadToDeg(atan2((double)v[1], (double)v[0])); }

// Pitch of a direction with x or y not 0, positive looking down, in [-90, 90].
float SignedPitchDegrees(const float *v) {
  const float forward = sqrtf(v[0] * v[0] + v[1] * v[1]);
  return RadToDeg(-atan2((double)v[2], (double)forward));
}

float Wrap360(float a) { return a < 0.0f ? a + 360.0f : a; }

// Brings target to within 180 degrees of current by whole turns.
float UnwrapAngle(float target, float current) {
  if (fabsf(target - current) > kTrackUnwrapLimit) {
    target = current + fmodf(target - current, 360.0f);
  }
  while (target - current > 180.0f) {
    target -= 360.0f;
  }
  while (target - current < -180.0f) {
    target += 360.0f;
  }
  return target;
}

}  // namespace

const vec3_t vec3_origin = {0.0f, 0.0f, 0.0f};

// Fixed: clients decode the index with the same table, so neither values nor order may change.
const vec3_t bytedirs[NUMVERTEXNORMALS] = {
    {-0.525731f, 0.000000f, 0.850651f}, {-0.442863f, 0.238856f, 0.864188f}, {-0.295242f, 0.000000f, 0.955423f},  // 0
    {-0.309017f, 0.500000f, 0.809017f}, {-0.162460f, 0.262866f, 0.951056f}, {0.000000f, 0.000000f, 1.000000f},  // 3
    {0.000000f, 0.850651f, 0.525731f}, {-0.147621f, 0.716567f, 0.681718f}, {0.147621f, 0.716567f, 0.681718f},  // 6
    {0.000000f, 0.525731f, 0.850651f}, {0.309017f, 0.500000f, 0.809017f}, {0.525731f, 0.000000f, 0.850651f},  // 9
    {0.295242f, 0.000000f, 0.955423f}, {0.442863f, 0.238856f, 0.864188f}, {0.162460f, 0.262866f, 0.951056f},  // 12
    {-0.681718f, 0.147621f, 0.716567f}, {-0.809017f, 0.309017f, 0.500000f}, {-0.587785f, 0.425325f, 0.688191f},  // 15
    {-0.850651f, 0.525731f, 0.000000f}, {-0.864188f, 0.442863f, 0.238856f}, {-0.716567f, 0.681718f, 0.147621f},  // 18
    {-0.688191f, 0.587785f, 0.425325f}, {-0.500000f, 0.809017f, 0.309017f}, {-0.238856f, 0.864188f, 0.442863f},  // 21
    {-0.425325f, 0.688191f, 0.587785f}, {-0.716567f, 0.681718f, -0.147621f}, {-0.500000f, 0.809017f, -0.309017f},  // 24
    {-0.525731f, 0.850651f, 0.000000f}, {0.000000f, 0.850651f, -0.525731f}, {-0.238856f, 0.864188f, -0.442863f},  // 27
    {0.000000f, 0.955423f, -0.295242f}, {-0.262866f, 0.951056f, -0.162460f}, {0.000000f, 1.000000f, 0.000000f},  // 30
    {0.000000f, 0.955423f, 0.295242f}, {-0.262866f, 0.951056f, 0.162460f}, {0.238856f, 0.864188f, 0.442863f},  // 33
    {0.262866f, 0.951056f, 0.162460f}, {0.500000f, 0.809017f, 0.309017f}, {0.238856f, 0.864188f, -0.442863f},  // 36
    {0.262866f, 0.951056f, -0.162460f}, {0.500000f, 0.809017f, -0.309017f}, {0.850651f, 0.525731f, 0.000000f},  // 39
    {0.716567f, 0.681718f, 0.147621f}, {0.716567f, 0.681718f, -0.147621f}, {0.525731f, 0.850651f, 0.000000f},  // 42
    {0.425325f, 0.688191f, 0.587785f}, {0.864188f, 0.442863f, 0.238856f}, {0.688191f, 0.587785f, 0.425325f},  // 45
    {0.809017f, 0.309017f, 0.500000f}, {0.681718f, 0.147621f, 0.716567f}, {0.587785f, 0.425325f, 0.688191f},  // 48
    {0.955423f, 0.295242f, 0.000000f}, {1.000000f, 0.000000f, 0.000000f}, {0.951056f, 0.162460f, 0.262866f},  // 51
    {0.850651f, -0.525731f, 0.000000f}, {0.955423f, -0.295242f, 0.000000f}, {0.864188f, -0.442863f, 0.238856f},  // 54
    {0.951056f, -0.162460f, 0.262866f}, {0.809017f, -0.309017f, 0.500000f}, {0.681718f, -0.147621f, 0.716567f},  // 57
    {0.850651f, 0.000000f, 0.525731f}, {0.864188f, 0.442863f, -0.238856f}, {0.809017f, 0.309017f, -0.500000f},  // 60
    {0.951056f, 0.162460f, -0.262866f}, {0.525731f, 0.000000f, -0.850651f}, {0.681718f, 0.147621f, -0.716567f},  // 63
    {0.681718f, -0.147621f, -0.716567f}, {0.850651f, 0.000000f, -0.525731f}, {0.809017f, -0.309017f, -0.500000f},  // 66
    {0.864188f, -0.442863f, -0.238856f}, {0.951056f, -0.162460f, -0.262866f}, {0.147621f, 0.716567f, -0.681718f},  // 69
    {0.309017f, 0.500000f, -0.809017f}, {0.425325f, 0.688191f, -0.587785f}, {0.442863f, 0.238856f, -0.864188f},  // 72
    {0.587785f, 0.425325f, -0.688191f}, {0.688191f, 0.587785f, -0.425325f}, {-0.147621f, 0.716567f, -0.681718f},  // 75
    {-0.309017f, 0.500000f, -0.809017f}, {0.000000f, 0.525731f, -0.850651f}, {-0.525731f, 0.000000f, -0.850651f},  // 78
    {-0.442863f, 0.238856f, -0.864188f}, {-0.295242f, 0.000000f, -0.955423f}, {-0.162460f, 0.262866f, -0.951056f},  // 81
    {0.000000f, 0.000000f, -1.000000f}, {0.295242f, 0.000000f, -0.955423f}, {0.162460f, 0.262866f, -0.951056f},  // 84
    {-0.442863f, -0.238856f, -0.864188f}, {-0.309017f, -0.500000f, -0.809017f}, {-0.162460f, -0.262866f, -0.951056f},  // 87
    {0.000000f, -0.850651f, -0.525731f}, {-0.147621f, -0.716567f, -0.681718f}, {0.147621f, -0.716567f, -0.681718f},  // 90
    {0.000000f, -0.525731f, -0.850651f}, {0.309017f, -0.500000f, -0.809017f}, {0.442863f, -0.238856f, -0.864188f},  // 93
    {0.162460f, -0.262866f, -0.951056f}, {0.238856f, -0.864188f, -0.442863f}, {0.500000f, -0.809017f, -0.309017f},  // 96
    {0.425325f, -0.688191f, -0.587785f}, {0.716567f, -0.681718f, -0.147621f}, {0.688191f, -0.587785f, -0.425325f},  // 99
    {0.587785f, -0.425325f, -0.688191f}, {0.000000f, -0.955423f, -0.295242f}, {0.000000f, -1.000000f, 0.000000f},  // 102
    {0.262866f, -0.951056f, -0.162460f}, {0.000000f, -0.850651f, 0.525731f}, {0.000000f, -0.955423f, 0.295242f},  // 105
    {0.238856f, -0.864188f, 0.442863f}, {0.262866f, -0.951056f, 0.162460f}, {0.500000f, -0.809017f, 0.309017f},  // 108
    {0.716567f, -0.681718f, 0.147621f}, {0.525731f, -0.850651f, 0.000000f}, {-0.238856f, -0.864188f, -0.442863f},  // 111
    {-0.500000f, -0.809017f, -0.309017f}, {-0.262866f, -0.951056f, -0.162460f}, {-0.850651f, -0.525731f, 0.000000f},  // 114
    {-0.716567f, -0.681718f, -0.147621f}, {-0.716567f, -0.681718f, 0.147621f}, {-0.525731f, -0.850651f, 0.000000f},  // 117
    {-0.500000f, -0.809017f, 0.309017f}, {-0.238856f, -0.864188f, 0.442863f}, {-0.262866f, -0.951056f, 0.162460f},  // 120
    {-0.864188f, -0.442863f, 0.238856f}, {-0.809017f, -0.309017f, 0.500000f}, {-0.688191f, -0.587785f, 0.425325f},  // 123
    {-0.681718f, -0.147621f, 0.716567f}, {-0.442863f, -0.238856f, 0.864188f}, {-0.587785f, -0.425325f, 0.688191f},  // 126
    {-0.309017f, -0.500000f, 0.809017f}, {-0.147621f, -0.716567f, 0.681718f}, {-0.425325f, -0.688191f, 0.587785f},  // 129
    {-0.162460f, -0.262866f, 0.951056f}, {0.442863f, -0.238856f, 0.864188f}, {0.162460f, -0.262866f, 0.951056f},  // 132
    {0.309017f, -0.500000f, 0.809017f}, {0.147621f, -0.716567f, 0.681718f}, {0.000000f, -0.525731f, 0.850651f},  // 135
    {0.425325f, -0.688191f, 0.587785f}, {0.587785f, -0.425325f, 0.688191f}, {0.688191f, -0.587785f, 0.425325f},  // 138
    {-0.955423f, 0.295242f, 0.000000f}, {-0.951056f, 0.162460f, 0.262866f}, {-1.000000f, 0.000000f, 0.000000f},  // 141
    {-0.850651f, 0.000000f, 0.525731f}, {-0.955423f, -0.295242f, 0.000000f}, {-0.951056f, -0.162460f, 0.262866f},  // 144
    {-0.864188f, 0.442863f, -0.238856f}, {-0.951056f, 0.162460f, -0.262866f}, {-0.809017f, 0.309017f, -0.500000f},  // 147
    {-0.864188f, -0.442863f, -0.238856f}, {-0.951056f, -0.162460f, -0.262866f}, {-0.809017f, -0.309017f, -0.500000f},  // 150
    {-0.681718f, 0.147621f, -0.716567f}, {-0.681718f, -0.147621f, -0.716567f}, {-0.850651f, 0.000000f, -0.525731f},  // 153
    {-0.688191f, 0.587785f, -0.425325f}, {-0.587785f, 0.425325f, -0.688191f}, {-0.425325f, 0.688191f, -0.587785f},  // 156
    {-0.425325f, -0.688191f, -0.587785f}, {-0.587785f, -0.425325f, -0.688191f}, {-0.688191f, -0.587785f, -0.425325f},  // 159
};

// ---- vectors ----

float VectorLengthSquared(const float *v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

float Vec4LengthSq(const float *v) {
  return v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3];
}

float Abs(const float *v) { return VectorLength(v); }

float Vec2Normalize(float *v) {
  const float length = Vec2Length(v);
  if (length != 0.0f) {
    const float inv = 1.0f / length;
    v[0] *= inv;
    v[1] *= inv;
  }
  return length;
}

float Vec4Normalize(float *v) {
  const float length = sqrtf(Vec4LengthSq(v));
  if (length != 0.0f) {
    const float inv = 1.0f / length;
    v[0] *= inv;
    v[1] *= inv;
    v[2] *= inv;
    v[3] *= inv;
  }
  return length;
}

float Vec2NormalizeTo(const float *v, float *out) {
  const float length = Vec2Length(v);
  const float inv = 1.0f / (length != 0.0f ? length : 1.0f);
  out[0] = v[0] * inv;
  out[1] = v[1] * inv;
  return length;
}

float VectorNormalize2(const float *v, float *out) {
  const float length = VectorLength(v);
  if (length != 0.0f) {
    const float inv = 1.0f / length;
    out[0] = v[0] * inv;
    out[1] = v[1] * inv;
    out[2] = v[2] * inv;
  } else {
    out[0] = out[1] = out[2] = 0.0f;
  }
  return length;
}

void VectorInverse(float *v) {
  v[0] = -v[0];
  v[1] = -v[1];
  v[2] = -v[2];
}

int VectorCompare(const float *a, const float *b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

int VecNCompareCustomEpsilon(const float *a, const float *b, float epsilon, int n) {
  const float limit = epsilon * epsilon;
  for (int i = 0; i < n; ++i) {
    const float d = a[i] - b[i];
    if (d * d > limit) {
      return 0;
    }
  }
  return 1;
}

int Vec3IsNormalized(const float *v) {
  return fabsf(VectorLengthSquared(v) - 1.0f) < kNormalizedEpsilon;
}

int Vec4IsNormalized(const float *v) { return fabsf(Vec4LengthSq(v) - 1.0f) < kNormalizedEpsilon; }

float Vec3DistanceSq(const float *a, const float *b) {
  const vec3_t d = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  return VectorLengthSquared(d);
}

float Distance(const float *a, const float *b) { return sqrtf(Vec3DistanceSq(a, b)); }

float VectorDistance(const float *a, const float *b) { return Distance(a, b); }

float Vec2DistanceSq(const float *a, const float *b) {
  const float dx = b[0] - a[0];
  const float dy = b[1] - a[1];
  return dx * dx + dy * dy;
}

float Vec2Distance(const float *a, const float *b) { return sqrtf(Vec2DistanceSq(a, b)); }

float vec2_maxabs(const float *v) {
  const float x = fabsf(v[0]);
  const float y = fabsf(v[1]);
  return x > y ? x : y;
}

void Vec3Cross(const float *a, const float *b, float *out) {
  const float x = a[1] * b[2] - a[2] * b[1];
  const float y = a[2] * b[0] - a[0] * b[2];
  const float z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

void Vec4Lerp(const float *a, const float *b, float t, float *out) {
  for (int i = 0; i < 4; ++i) {
    out[i] = a[i] + (b[i] - a[i]) * t;
  }
}

void ProjectPointOnPlane(const float *v, const float *normal, float *out) {
  const float d = Dot3(v, normal);
  for (int i = 0; i < 3; ++i) {
    out[i] = v[i] - d * normal[i];
  }
}

void ProjectPointOntoVector(const float *point, const float *start, const float *end, float *out) {
  vec3_t dir = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
  Vec3Normalize(dir);
  const vec3_t rel = {point[0] - start[0], point[1] - start[1], point[2] - start[2]};
  const float along = Dot3(rel, dir);
  for (int i = 0; i < 3; ++i) {
    out[i] = start[i] + dir[i] * along;
  }
}

void PerpendicularVector(const float *v, float *out) {
  // The axis least aligned with v gives the best-conditioned projection.
  int axis = 0;
  float smallest = v[0] * v[0];
  if (v[1] * v[1] < smallest) {
    axis = 1;
    smallest = v[1] * v[1];
  }
  if (v[2] * v[2] < smallest) {
    axis = 2;
  }
  const float along = v[axis];
  vec3_t p;
  for (int i = 0; i < 3; ++i) {
    p[i] = (i == axis ? 1.0f : 0.0f) - along * v[i];
  }
  Vec3Normalize(p);
  out[0] = p[0];
  out[1] = p[1];
  out[2] = p[2];
}

void VectorAngleMultiply(float *v, float angle) {
  const float radians = angle * kDegToRadF;
  const float c = cosf(radians);
  const float s = sinf(radians);
  const float x = v[0];
  const float y = v[1];
  v[0] = x * c - y * s;
  v[1] = y * c + x * s;
}

float ColorNormalize(const float *rgb, float *out) {
  float largest = rgb[0];
  if (rgb[1] > largest) {
    largest = rgb[1];
  }
  if (rgb[2] > largest) {
    largest = rgb[2];
  }
  if (largest == 0.0f) {
    out[0] = out[1] = out[2] = 1.0f;
    return 0.0f;
  }
  out[0] = rgb[0] / largest;
  out[1] = rgb[1] / largest;
  out[2] = rgb[2] / largest;
  return largest;
}

namespace {

// rintf in SSE arithmetic: this 32-bit build has no rounding instruction, and the library's rintf
// goes through the x87 unit. Below 2^23, adding 2^23 with the value's sign leaves no fraction bits,
// so the add rounds to nearest, ties to even, as rintf does in the program's rounding mode, and
// taking it away again is exact; the sign is put back so that -0.3 gives -0 as rintf does. From 2^23 up every float is whole and
// comes back as it is, as does a NaN, signalling or not (the library's rintf returns its bits).
float SnapFloat(float x) {
  constexpr float kNoFraction = 8388608.0f;  // 2^23
  if (!(fabsf(x) < kNoFraction)) return x;
  const float shift = copysignf(kNoFraction, x);
  return copysignf((x + shift) - shift, x);
}

}  // namespace

void Sys_SnapVector(float *v) {
  // To nearest, ties to even (rintf's answer in the program's rounding mode).
  v[0] = SnapFloat(v[0]);
  v[1] = SnapFloat(v[1]);
  v[2] = SnapFloat(v[2]);
}

float Ar_rint(float x) { return (float)floor((double)x + 0.5); }

float Ar_acos(float x) {
  // Dot products of unit vectors stray a rounding step past +-1; acos would give NaN there.
  if (x > 1.0f) {
    x = 1.0f;
  } else if (x < -1.0f) {
    x = -1.0f;
  }
  const float r = acosf(x);
  return r > kPiF ? kPiF : r;
}

void ClosestApproachOfTwoLines(const float *p1, const float *dir1, const float *p2,
                               const float *dir2, float *s, float *t) {
  const vec3_t d = {p1[0] - p2[0], p1[1] - p2[1], p1[2] - p2[2]};
  const float a = Dot3(dir1, dir1);
  const float e = Dot3(dir2, dir2);
  const float b = -Dot3(dir2, dir1);
  const float c = Dot3(dir1, d);
  const float det = a * e - b * b;
  if (det * det > fabsf(a * b) * kParallelFraction) {
    const float f = -Dot3(d, dir2);
    *s = (b * f - e * c) / det;
    *t = (c * b - f * a) / det;
  } else {
    *s = -c / a;
    *t = 0.0f;
  }
}

// ---- angles and directions ----

void vectoangles(const float *v, float *angles) {
  float yaw;
  float pitch;
  if (v[0] != 0.0f || v[1] != 0.0f) {
    yaw = Wrap360(SignedYawDegrees(v));
    pitch = Wrap360(SignedPitchDegrees(v));
  } else {
    yaw = 0.0f;
    pitch = v[2] > 0.0f ? 270.0f : 90.0f;
  }
  angles[0] = pitch;
  angles[1] = yaw;
  angles[2] = 0.0f;
}

void Math_VectorToAngles(const float *v, float *angles) { vectoangles(v, angles); }

float vectoyaw(const float *v) {
  if (v[0] == 0.0f && v[1] == 0.0f) {
    return 0.0f;
  }
  return Wrap360(SignedYawDegrees(v));
}

float vectosignedyaw(const float *v) {
  if (v[0] == 0.0f && v[1] == 0.0f) {
    return 0.0f;
  }
  return SignedYawDegrees(v);
}

float vectopitch(const float *v) {
  if (v[0] == 0.0f && v[1] == 0.0f) {
    return v[2] > 0.0f ? 270.0f : 90.0f;
  }
  return Wrap360(SignedPitchDegrees(v));
}

float vectosignedpitch(const float *v) {
  if (v[0] == 0.0f && v[1] == 0.0f) {
    return v[2] > 0.0f ? -90.0f : 90.0f;
  }
  return SignedPitchDegrees(v);
}

namespace {

// The three vectors from the sines and cosines of pitch, yaw and roll.
void VectorsFromSinCos(float sp, float cp, float sy, float cy, float sr, float cr, float *forward,
                       float *right, float *up) {
  if (forward) {
    forward[0] = cp * cy;
    forward[1] = cp * sy;
    forward[2] = -sp;
  }
  if (right) {
    right[0] = -sr * sp * cy + cr * sy;
    right[1] = -sr * sp * sy - cr * cy;
    right[2] = -sr * cp;
  }
  if (up) {
    up[0] = cr * sp * cy + sr * sy;
    up[1] = cr * sp * sy - sr * cy;
    up[2] = cr * cp;
  }
}

}  // namespace

void AngleVectors(const float *angles, float *forward, float *right, float *up) {
  float sp, cp, sy, cy;
  SinCosOf(angles[0] * kDegToRadF, &sp, &cp);
  SinCosOf(angles[1] * kDegToRadF, &sy, &cy);
  // Only right and up turn with the roll.
  float sr = 0.0f, cr = 1.0f;
  if (right || up) SinCosOf(angles[2] * kDegToRadF, &sr, &cr);
  VectorsFromSinCos(sp, cp, sy, cy, sr, cr, forward, right, up);
}

void Math_AnglesToVectors(const float *angles, float *forward, float *right, float *up) {
  const double pitch = angles[0] * kDegToRadD;
  const double yaw = angles[1] * kDegToRadD;
  const double roll = angles[2] * kDegToRadD;
  VectorsFromSinCos((float)sin(pitch), (float)cos(pitch), (float)sin(yaw), (float)cos(yaw),
                    (float)sin(roll), (float)cos(roll), forward, right, up);
}

void YawVectors2D(float yaw, float *forward, float *right) {
  const float radians = yaw * kDegToRadF;
  const float c = cosf(radians);
  const float s = sinf(radians);
  if (forward) {
    forward[0] = c;
    forward[1] = s;
  }
  if (right) {
    right[0] = s;
    right[1] = -c;
  }
}

void YawVectors(float yaw, float *forward, float *right) {
  YawVectors2D(yaw, forward, right);
  if (forward) {
    forward[2] = 0.0f;
  }
  if (right) {
    right[2] = 0.0f;
  }
}

float PitchForYawOnNormal(float yaw, const float *normal) {
  if (normal[2] == 0.0f) {
    return 270.0f;
  }
  vec2_t forward;
  YawVectors2D(yaw, forward, nullptr);
  const float rise = (normal[0] * forward[0] + normal[1] * forward[1]) / normal[2];
  return RadToDeg(atan((double)rise));
}

void NearestPitchAndYawOnPlane(const float *angles, const float *normal, float *out) {
  vec3_t forward;
  vec3_t onPlane;
  AngleVectors(angles, forward, nullptr, nullptr);
  ProjectPointOnPlane(forward, normal, onPlane);
  vectoangles(onPlane, out);
}

void AddLeanToPosition(float *position, float yaw, float leanFraction, float rollScale,
                       float distance) {
  if (leanFraction == 0.0f) {
    return;
  }
  // Ease out: fast at the start of a lean, slowing towards full lean.
  const float eased = leanFraction * (2.0f - fabsf(leanFraction));
  const vec3_t angles = {0.0f, yaw, eased * rollScale};
  vec3_t right;
  Math_AnglesToVectors(angles, nullptr, right, nullptr);
  const float scale = eased * distance;
  position[0] += right[0] * scale;
  position[1] += right[1] * scale;
  position[2] += right[2] * scale;
}

float AngleNormalize360(float angle) {
  const float turns = angle * kInv360;
  float fraction = 0.0f;
  if (fabsf(turns) < kNoFractionBits) {
    fraction = turns - floorf(turns);
  } else if (turns != turns) {
    fraction = turns;  // NaN stays NaN
  }
  float result = fraction * 360.0f;
  if (result >= 360.0f) {
    result -= 360.0f;
  }
  return result;
}

float AngleNormalize180(float angle) {
  float result = AngleNormalize360(angle);
  if (result > 180.0f) {
    result -= 360.0f;
  }
  return result;
}

float AngleDelta(float a, float b) { return AngleNormalize180(a - b); }

void AnglesSubtract(const float *a, const float *b, float *out) {
  out[0] = AngleNormalize180(a[0] - b[0]);
  out[1] = AngleNormalize180(a[1] - b[1]);
  out[2] = AngleNormalize180(a[2] - b[2]);
}

// truncf without the library call (movement snaps its angles every step): below 2^23 the integer
// conversion truncates as it does, the sign kept for -0; from there on (and for what is no number)
// the value is its own integer part, and a no-number is never snapped to it.
namespace {
float TruncWhole(float x) {
  if (!(fabsf(x) < kNoFractionBits)) return x;
  return copysignf(static_cast<float>(static_cast<int>(x)), x);
}
}  // namespace

void SnapAngles(float *angles) {
  for (int i = 0; i < 3; ++i) {
    const float whole = TruncWhole(angles[i] + kTruncNudge);
    const float d = angles[i] - whole;
    if (d * d < kSnapAngleEpsilonSq) {
      angles[i] = whole;
    }
  }
}

float DiffTrack(float target, float current, float rate, float time) {
  const float d = target - current;
  if (fabsf(d) <= kTrackReached) {
    return target;
  }
  const float step = d * rate * time;
  if (fabsf(step) <= fabsf(d)) {
    return current + step;
  }
  return target;
}

float DiffTrackAngle(float target, float current, float rate, float time) {
  target = UnwrapAngle(target, current);
  return AngleNormalize180(DiffTrack(target, current, rate, time));
}

float LinearTrack(float target, float current, float rate, float time) {
  const float d = target - current;
  float step = rate * time;
  if (d <= 0.0f) {
    step = -step;
  }
  if (fabsf(d) <= kTrackReached || fabsf(d) < fabsf(step)) {
    return target;
  }
  return current + step;
}

float LinearTrackAngle(float target, float current, float rate, float time) {
  target = UnwrapAngle(target, current);
  return AngleNormalize180(LinearTrack(target, current, rate, time));
}

namespace {

// The byte directions by columns, padded to whole groups of four with zero directions (their dot
// of 0 never beats the starting best of 0): an event's direction is encoded four dot products a
// step, each lane with the same single-precision operations, in the same order, as one product.
constexpr int kByteDirGroups = (NUMVERTEXNORMALS + 3) / 4;

struct alignas(16) ByteDirColumns {
  float x[kByteDirGroups * 4];
  float y[kByteDirGroups * 4];
  float z[kByteDirGroups * 4];
};

ByteDirColumns MakeByteDirColumns() {
  ByteDirColumns c{};
  for (int i = 0; i < NUMVERTEXNORMALS; ++i) {
    c.x[i] = bytedirs[i][0];
    c.y[i] = bytedirs[i][1];
    c.z[i] = bytedirs[i][2];
  }
  return c;
}

const ByteDirColumns byteDirColumns = MakeByteDirColumns();

// The directions each part of the sphere can encode to. A direction's largest component names a
// cube face, the other two over it a cell of a kByteDirCellSide-square grid on that face; a cell
// lists every table entry that can be the best for some direction in it: those whose angle to the
// cell's centre is within twice the cell's reach (centre to farthest corner) of the nearest one,
// plus kByteDirCellMargin. An entry outside the list is then at least that margin (in radians)
// farther from any direction of the cell than the best, which no single-precision dot product can
// hide (the margin's dot difference is ~5e-5 of the length, the products' rounding ~1e-7), so the
// list's first best is the table's. Lists keep the table's order, padded with zero directions.
constexpr int kByteDirCellSide = 6;
constexpr int kByteDirCells = 6 * kByteDirCellSide * kByteDirCellSide;
constexpr int kByteDirCellGroups = 4;  // at most 14 are found; a cell with more would take the whole table
constexpr double kByteDirCellMargin = 0.01;

struct alignas(16) ByteDirCell {
  float x[kByteDirCellGroups * 4];
  float y[kByteDirCellGroups * 4];
  float z[kByteDirCellGroups * 4];
  int index[kByteDirCellGroups * 4];
  int groups;  // 0: the whole table
};

// The point on the unit cube of face (axis, negative) at the face's coordinates u, w.
void ByteDirFacePoint(int axis, bool negative, double u, double w, double *out) {
  out[axis] = negative ? -1.0 : 1.0;
  out[(axis + 1) % 3] = u;
  out[(axis + 2) % 3] = w;
  const double length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
  for (int k = 0; k < 3; ++k) out[k] /= length;
}

double ByteDirAngle(const double *a, const double *b) {
  double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  if (d > 1.0) d = 1.0;
  if (d < -1.0) d = -1.0;
  return std::acos(d);
}

struct ByteDirCells {
  ByteDirCell cell[kByteDirCells];
};

ByteDirCells *MakeByteDirCells() {
  static ByteDirCells cells{};
  const double step = 2.0 / kByteDirCellSide;
  for (int face = 0; face < 6; ++face) {
    const int axis = face >> 1;
    const bool negative = face & 1;
    for (int i = 0; i < kByteDirCellSide; ++i) {
      for (int j = 0; j < kByteDirCellSide; ++j) {
        const double u0 = -1.0 + step * i, w0 = -1.0 + step * j;
        double centre[3], corner[3];
        ByteDirFacePoint(axis, negative, u0 + step * 0.5, w0 + step * 0.5, centre);
        // The cell is convex on the face, and so is the cone of directions near its centre: the
        // farthest direction of the cell is a corner.
        double reach = 0.0;
        for (int c = 0; c < 4; ++c) {
          ByteDirFacePoint(axis, negative, u0 + step * (c & 1), w0 + step * (c >> 1), corner);
          reach = std::fmax(reach, ByteDirAngle(centre, corner));
        }
        double angle[NUMVERTEXNORMALS];
        double nearest = 4.0;
        for (int e = 0; e < NUMVERTEXNORMALS; ++e) {
          const double dir[3] = {bytedirs[e][0], bytedirs[e][1], bytedirs[e][2]};
          angle[e] = ByteDirAngle(centre, dir);
          nearest = std::fmin(nearest, angle[e]);
        }
        ByteDirCell &cell = cells.cell[(face * kByteDirCellSide + i) * kByteDirCellSide + j];
        int count = 0;
        for (int e = 0; e < NUMVERTEXNORMALS && count <= kByteDirCellGroups * 4; ++e) {
          if (angle[e] > nearest + 2.0 * reach + kByteDirCellMargin) continue;
          if (count < kByteDirCellGroups * 4) {
            cell.x[count] = bytedirs[e][0];
            cell.y[count] = bytedirs[e][1];
            cell.z[count] = bytedirs[e][2];
            cell.index[count] = e;
          }
          ++count;
        }
        cell.groups = count > kByteDirCellGroups * 4 ? 0 : (count + 3) / 4;
      }
    }
  }
  return &cells;
}

const ByteDirCells *const byteDirCells = MakeByteDirCells();

// The cell of a direction, or null when its length is not a plain number (zero, tiny enough for
// the products to lose their bits, huge, or NaN): the whole table decides then.
const ByteDirCell *ByteDirCellOf(const float *dir) {
  const float a[3] = {std::fabs(dir[0]), std::fabs(dir[1]), std::fabs(dir[2])};
  const int axis = a[0] >= a[1] && a[0] >= a[2] ? 0 : a[1] >= a[2] ? 1 : 2;
  const float m = a[axis];
  if (!(m > 1e-15f && m < 1e15f)) return nullptr;
  const auto place = [m](float c) {
    const int k = static_cast<int>((c / m + 1.0f) * (0.5f * kByteDirCellSide));
    return k < 0 ? 0 : k >= kByteDirCellSide ? kByteDirCellSide - 1 : k;
  };
  const int face = axis * 2 + (dir[axis] < 0.0f ? 1 : 0);
  const int i = place(dir[(axis + 1) % 3]);
  const int j = place(dir[(axis + 2) % 3]);
  const ByteDirCell *cell = &byteDirCells->cell[(face * kByteDirCellSide + i) * kByteDirCellSide + j];
  return cell->groups ? cell : nullptr;
}

}  // namespace

// The first direction with the largest dot product above 0 (0 when none is above it).
int DirToByte(const float *dir) {
  if (!dir) {
    return 0;
  }
  const __m128 dx = _mm_set1_ps(dir[0]);
  const __m128 dy = _mm_set1_ps(dir[1]);
  const __m128 dz = _mm_set1_ps(dir[2]);
  // Each lane keeps the first of its own directions (in table order) with its largest dot.
  __m128 best = _mm_setzero_ps();
  __m128i bestIndex = _mm_setzero_si128();
  const auto step = [&](const float *x, const float *y, const float *z, __m128i index) {
    const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, _mm_load_ps(x)), _mm_mul_ps(dy, _mm_load_ps(y))),
                                _mm_mul_ps(dz, _mm_load_ps(z)));
    const __m128i better = _mm_castps_si128(_mm_cmpgt_ps(d, best));  // false for a NaN, as d > best is
    best = _mm_max_ps(d, best);
    bestIndex = _mm_or_si128(_mm_and_si128(better, index), _mm_andnot_si128(better, bestIndex));
  };
  if (const ByteDirCell *cell = ByteDirCellOf(dir)) {
    for (int g = 0; g < cell->groups; ++g) {
      step(cell->x + 4 * g, cell->y + 4 * g, cell->z + 4 * g,
           _mm_load_si128(reinterpret_cast<const __m128i *>(cell->index + 4 * g)));
    }
  } else {
    __m128i index = _mm_set_epi32(3, 2, 1, 0);
    const __m128i four = _mm_set1_epi32(4);
    for (int g = 0; g < kByteDirGroups; ++g) {
      step(byteDirColumns.x + 4 * g, byteDirColumns.y + 4 * g, byteDirColumns.z + 4 * g, index);
      index = _mm_add_epi32(index, four);
    }
  }
  alignas(16) float laneBest[4];
  alignas(16) int laneIndex[4];
  _mm_store_ps(laneBest, best);
  _mm_store_si128(reinterpret_cast<__m128i *>(laneIndex), bestIndex);
  // The largest of the lanes; of equal ones, the first direction.
  int result = 0;
  float top = 0.0f;
  for (int l = 0; l < 4; ++l) {
    if (laneBest[l] > top || (laneBest[l] == top && top > 0.0f && laneIndex[l] < result)) {
      top = laneBest[l];
      result = laneIndex[l];
    }
  }
  return result;
}

void ByteToDir(int index, float *out) {
  // Unsigned, so a negative index is refused like one past the table.
  if ((unsigned)index >= NUMVERTEXNORMALS) {
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  out[0] = bytedirs[index][0];
  out[1] = bytedirs[index][1];
  out[2] = bytedirs[index][2];
}
