// 3x3 axes, 4x3 transforms and quaternions of the shared maths library: conversions between
// angles, axes and quaternions, products and inverses, and quaternion interpolation.
#include <cmath>
#include <cstring>

#include "core/ar_math.h"
#include "core/ar_math_local.h"

namespace {

using ar_math_local::Dot3;
using ar_math_local::kDegToRadF;
using ar_math_local::SinCosOf;

// 180/pi in single precision: the factor the yaw of a rotation is read with.
constexpr float kRadToDegF = 57.2957763671875f;
// Above this cosine the quaternions are so close that a linear blend is as good as a slerp and
// avoids dividing by a vanishing sine.
constexpr float kSlerpLinearAbove = 0.95f;

float Dot4(const float *a, const float *b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

// The size is spelled out because array parameters decay to pointers, so sizeof(out) would give
// the size of a pointer. The copy is a memcpy, so callers that may work in place build a local
// result first.
void Copy33(const vec3_t in[3], vec3_t out[3]) { memcpy(out, in, sizeof(vec3_t) * 3); }

// v x m for a row vector: component i = v.x*m[0][i] + v.y*m[1][i] + v.z*m[2][i].
void RowTimes33(const float *v, const vec3_t m[3], float *out) {
  // All three sums are finished before out is written, so out may be v itself.
  const float x = v[0] * m[0][0] + v[1] * m[1][0] + v[2] * m[2][0];
  const float y = v[0] * m[0][1] + v[1] * m[1][1] + v[2] * m[2][1];
  const float z = v[0] * m[0][2] + v[1] * m[1][2] + v[2] * m[2][2];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

}  // namespace

const float identityMatrix44[4][4] = {
    {1.0f, 0.0f, 0.0f, 0.0f},
    {0.0f, 1.0f, 0.0f, 0.0f},
    {0.0f, 0.0f, 1.0f, 0.0f},
    {0.0f, 0.0f, 0.0f, 1.0f},
};

// ---- axes and transforms ----

void AnglesToAxis(const float *angles, vec3_t axis[3]) {
  // Angles are pitch, yaw and roll in degrees; the rows come out as forward, left and up. A yaw of
  // 90 alone gives forward (0, 1, 0) and left (-1, 0, 0), up to rounding, and a positive pitch
  // tips forward downwards.
  float sp, cp, sy, cy, sr, cr;
  SinCosOf(angles[0] * kDegToRadF, &sp, &cp);
  SinCosOf(angles[1] * kDegToRadF, &sy, &cy);
  SinCosOf(angles[2] * kDegToRadF, &sr, &cr);
  axis[0][0] = cp * cy;
  axis[0][1] = cp * sy;
  axis[0][2] = -sp;
  axis[1][0] = sr * sp * cy - cr * sy;
  axis[1][1] = sr * sp * sy + cr * cy;
  axis[1][2] = sr * cp;
  axis[2][0] = cr * sp * cy + sr * sy;
  axis[2][1] = cr * sp * sy - sr * cy;
  axis[2][2] = cr * cp;
}

void CreateRotationMatrix(const float *angles, vec3_t matrix[3]) {
  AngleVectors(angles, matrix[0], matrix[1], matrix[2]);
  VectorInverse(matrix[1]);  // right to left
}

void YawToAxis(float yaw, vec3_t axis[3]) {
  YawVectors(yaw, axis[0], nullptr);
  // Left is forward turned a quarter circle about z, (x, y) to (-y, x), so no second vector is
  // requested from YawVectors.
  axis[1][0] = -axis[0][1];
  axis[1][1] = axis[0][0];
  axis[1][2] = 0.0f;
  axis[2][0] = 0.0f;
  axis[2][1] = 0.0f;
  axis[2][2] = 1.0f;
}

void AxisClear(vec3_t axis[3]) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      axis[i][j] = i == j ? 1.0f : 0.0f;
    }
  }
}

void MatrixIdentity33(vec3_t m[3]) { AxisClear(m); }

void MatrixIdentity44(float m[4][4]) { memcpy(m, identityMatrix44, sizeof(identityMatrix44)); }

void AxisCopy(const vec3_t in[3], vec3_t out[3]) { Copy33(in, out); }

// With row vectors the product applies a first and b second, so the order of the arguments
// matters. The local result lets out be a or b.
void MatrixMultiply(const vec3_t a[3], const vec3_t b[3], vec3_t out[3]) {
  vec3_t result[3];
  for (int i = 0; i < 3; ++i) {
    RowTimes33(a[i], b, result[i]);
  }
  Copy33(result, out);
}

void MatrixMultiply43(const vec3_t a[4], const vec3_t b[4], vec3_t out[4]) {
  vec3_t result[4];
  for (int i = 0; i < 3; ++i) {
    RowTimes33(a[i], b, result[i]);
  }
  // Row 3 is the translation: a's is turned by b's axes, then b's own is added. If a moves by (1,
  // 0, 0) and b is a yaw of 90 with translation (0, 0, 5), the result moves by (0, 1, 5).
  RowTimes33(a[3], b, result[3]);
  for (int j = 0; j < 3; ++j) {
    result[3][j] += b[3][j];
  }
  memcpy(out, result, sizeof(result));
}

void MatrixTranspose(const vec3_t in[3], vec3_t out[3]) {
  vec3_t result[3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      result[i][j] = in[j][i];
    }
  }
  Copy33(result, out);
}

void MatrixTransformVector(const float *v, const vec3_t m[3], float *out) { RowTimes33(v, m, out); }

void AxisTransformVec3(const vec3_t axis[3], const float *v, float *out) {
  RowTimes33(v, axis, out);
}

void MatrixTransformVector43(const float *v, const vec3_t m[4], float *out) {
  const float x = v[0] * m[0][0] + v[1] * m[1][0] + v[2] * m[2][0] + m[3][0];
  const float y = v[0] * m[0][1] + v[1] * m[1][1] + v[2] * m[2][1] + m[3][1];
  const float z = v[0] * m[0][2] + v[1] * m[1][2] + v[2] * m[2][2] + m[3][2];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// Dotting with the rows multiplies by the transpose. This undoes MatrixTransformVector only while
// the rows are unit length and perpendicular; a scaled matrix is not inverted.
void MatrixTransposeTransformVector(const float *v, const vec3_t m[3], float *out) {
  const float x = Dot3(v, m[0]);
  const float y = Dot3(v, m[1]);
  const float z = Dot3(v, m[2]);
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

void MatrixTransposeTransformVector43(const float *v, const vec3_t m[4], float *out) {
  // The translation comes off before the rotation is undone, the reverse of the order in
  // MatrixTransformVector43.
  const vec3_t local = {v[0] - m[3][0], v[1] - m[3][1], v[2] - m[3][2]};
  MatrixTransposeTransformVector(local, m, out);
}

void RotatePoint(float *v, const vec3_t m[3]) { MatrixTransposeTransformVector(v, m, v); }

void MatrixInverseOrthogonal43(const vec3_t in[4], vec3_t out[4]) {
  vec3_t result[4];
  MatrixTranspose(in, result);
  // From v = p x R + t follows p = v x R' - t x R', with R' the transpose, so the new translation
  // is the negated old one turned by R'. RowTimes33 reads rows 0 to 2 of result, already filled by
  // the transpose, and writes row 3.
  const vec3_t negated = {-in[3][0], -in[3][1], -in[3][2]};
  RowTimes33(negated, result, result[3]);
  memcpy(out, result, sizeof(result));
}

void AxisToAngles(const vec3_t axis[3], float *angles) {
  vec3_t forwardAngles;
  vectoangles(axis[0], forwardAngles);

  // Undo yaw, then pitch, on the left row: what remains of it is the roll alone.
  vec3_t left = {axis[1][0], axis[1][1], axis[1][2]};
  VectorAngleMultiply(left, -forwardAngles[1]);
  const float x1 = left[0];
  const float y1 = left[1];
  const float lz = left[2];
  const float pitch = -forwardAngles[0] * kDegToRadF;
  const float sp = sinf(pitch);
  const float cp = cosf(pitch);
  // With yaw and pitch removed, the left row of a rotation is (0, cos roll, sin roll).
  const vec3_t rolled = {lz * sp + x1 * cp, y1, lz * cp - x1 * sp};

  const float r = vectosignedpitch(rolled);
  float roll;
  // The pitch of that vector gives its elevation only, so the sign of y1 tells the two half
  // circles apart. A roll of 120 has y1 = -0.5 and r = -60, and r + 180 restores 120.
  if (y1 >= 0.0f) {
    roll = -r;
  } else if (r >= 0.0f) {
    roll = r - 180.0f;
  } else {
    roll = r + 180.0f;
  }
  angles[0] = forwardAngles[0];
  angles[1] = forwardAngles[1];
  angles[2] = roll;
}

// ---- quaternions ----

void QuatToAxis(const float *q, vec3_t axis[3]) {
  const float x = q[0];
  const float y = q[1];
  const float z = q[2];
  const float w = q[3];
  // Dividing by the squared length lets q have any length but zero. For (0, 0, 1, 1) s is 1 and
  // the forward row becomes (0, 1, 0), a yaw of 90.
  const float s = 2.0f / (x * x + y * y + z * z + w * w);
  axis[0][0] = 1.0f - s * (y * y + z * z);
  axis[0][1] = s * (x * y + z * w);
  axis[0][2] = s * (x * z - y * w);
  axis[1][0] = s * (x * y - z * w);
  axis[1][1] = 1.0f - s * (x * x + z * z);
  axis[1][2] = s * (y * z + x * w);
  axis[2][0] = s * (x * z + y * w);
  axis[2][1] = s * (y * z - x * w);
  axis[2][2] = 1.0f - s * (x * x + y * y);
}

void AxisToQuat(const vec3_t m[3], float *q) {
  // Each candidate is the quaternion times 4w, 4z, 4x or 4y; the first long enough (that
  // component at least 1/4) is well conditioned to divide by its length.
  const vec4_t candidates[4] = {
      {m[1][2] - m[2][1], m[2][0] - m[0][2], m[0][1] - m[1][0], 1.0f + m[0][0] + m[1][1] + m[2][2]},
      {m[2][0] + m[0][2], m[1][2] + m[2][1], 1.0f + m[2][2] - m[0][0] - m[1][1], m[0][1] - m[1][0]},
      {1.0f + m[0][0] - m[1][1] - m[2][2], m[0][1] + m[1][0], m[2][0] + m[0][2], m[1][2] - m[2][1]},
      {m[0][1] + m[1][0], 1.0f + m[1][1] - m[0][0] - m[2][2], m[1][2] + m[2][1], m[2][0] - m[0][2]},
  };
  // A unit quaternion has some component of at least 1/2 in size, so for a true rotation the loop
  // always finds a candidate. A half turn about z makes the first one all zero, and the second,
  // (0, 0, 4, 0), gives (0, 0, 1, 0).
  int pick = 3;
  float lengthSq = 0.0f;
  for (int i = 0; i < 4; ++i) {
    lengthSq = Vec4LengthSq(candidates[i]);
    if (lengthSq >= 1.0f) {
      pick = i;
      break;
    }
  }
  const double length = sqrt((double)lengthSq);
  for (int i = 0; i < 4; ++i) {
    q[i] = (float)(candidates[pick][i] / length);
  }
}

void AnglesToQuat(const float *angles, float *q) {
  vec3_t axis[3];
  AnglesToAxis(angles, axis);
  AxisToQuat(axis, q);
}

// This is the first row of QuatToAxis with s fixed at 2, so q must already have unit length.
void UnitQuatToForward(const float *q, float *out) {
  out[0] = 1.0f - 2.0f * (q[1] * q[1] + q[2] * q[2]);
  out[1] = 2.0f * (q[0] * q[1] + q[2] * q[3]);
  out[2] = 2.0f * (q[0] * q[2] - q[1] * q[3]);
}

float RotationToYaw(const float *zw) {
  const float z = zw[0];
  const float w = zw[1];
  const float lengthSq = z * z + w * w;
  // The arguments are the sine and cosine of the yaw for a quaternion with x and y zero. The pair
  // need not be normalised but must not be both zero: z = w = 1 gives atan2f(1, 0), which is 90
  // degrees.
  return atan2f(2.0f * z * w / lengthSq, 1.0f - 2.0f * z * z / lengthSq) * kRadToDegF;
}

void QuatLerp(const float *a, const float *b, float t, float *out) {
  // q and -q are the same rotation: blend towards the one on a's side.
  const float sign = Dot4(a, b) < 0.0f ? -1.0f : 1.0f;
  for (int i = 0; i < 4; ++i) {
    // The result is not normalised: halfway between (0, 0, 0, 1) and (0, 0, 1, 0) it is (0, 0,
    // 0.5, 0.5), about 0.71 long. QuatToAxis accepts that, UnitQuatToForward does not.
    out[i] = a[i] + (sign * b[i] - a[i]) * t;
  }
}

void QuatSlerp(const float *a, const float *b, float t, float *out) {
  // Both inputs must be unit length for d to be the cosine of the angle between them. Unlike in
  // QuatLerp, b keeps its sign, so a negative d blends along the longer arc.
  const float d = Dot4(a, b);
  float wa;
  float wb;
  if (d > kSlerpLinearAbove) {
    // These weights leave the result slightly short, at worst about 0.987 long, halfway at the
    // threshold.
    wa = 1.0f - t;
    wb = t;
  } else {
    const float theta = acosf(d);
    const float s = sinf(theta);
    wa = sinf((1.0f - t) * theta) / s;
    wb = sinf(t * theta) / s;
  }
  for (int i = 0; i < 4; ++i) {
    out[i] = wa * a[i] + wb * b[i];
  }
}
