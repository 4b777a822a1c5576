// Mass records of simple shapes and the small numeric helpers of the core: the inertia inversion,
// normalisation, plane bases and quaternion and rotation conversions. Degenerate input reports
// through dMessage and falls back; nothing here stops the simulation.
#include <cmath>
#include <cstring>

#include "core/common_helpers.h"
#include "physics/phys_core.h"

namespace {
// Message number of the core's recoverable complaints.
constexpr int PHYS_MESSAGE_BAD_ARGUMENT = 2;
constexpr float CAPSULE_SPHERE_VOLUME = 4.1887903296f;  // 4/3 pi
constexpr float PLANE_SPACE_SQRT1_2 = 0.7071067811865476f;
}  // namespace

// Clears the centre, the products and the fourth column too, so the setters below may be handed an
// uninitialised record and fill in just their own entries.
void dMassSetZero(dxBodyMass *m) { memset(m, 0, sizeof(*m)); }

void dMassSetSphereTotal(dxBodyMass *m, float total, float radius) {
  dMassSetZero(m);
  m->mass = total;
  const float i = 0.4f * total * radius * radius;
  m->I[0] = i;
  m->I[5] = i;
  m->I[10] = i;
}

// Takes full side lengths. Each moment uses the two sides across its axis: total 12 with sides 1,
// 2, 3 gives 13, 10 and 5.
void dMassSetBoxTotal(dxBodyMass *m, float total, float lx, float ly, float lz) {
  dMassSetZero(m);
  m->mass = total;
  m->I[0] = total / 12.0f * (ly * ly + lz * lz);
  m->I[5] = total / 12.0f * (lx * lx + lz * lz);
  m->I[10] = total / 12.0f * (lx * lx + ly * ly);
}

// Turns a one-based axis number into its diagonal index in the four-wide rows: 1, 2, 3 become 0,
// 5, 10. Other numbers are clamped to the nearer end.
static int dMassAxisEntry(int direction) {
  if (direction < 1)
    direction = 1;
  if (direction > 3)
    direction = 3;
  return (direction - 1) * 5;
}

void dMassSetCylinderTotal(dxBodyMass *m, float total, int direction, float radius, float length) {
  dMassSetZero(m);
  m->mass = total;
  // The moment across the axis goes into all three diagonal entries; the entry of the long axis is
  // overwritten afterwards, so the order of these writes matters.
  const float i = total * (radius * radius / 4.0f + length * length / 12.0f);
  m->I[0] = i;
  m->I[5] = i;
  m->I[10] = i;
  m->I[dMassAxisEntry(direction)] = total * radius * radius / 2.0f;
}

// Builds the inertia at density 1, with M1 the volume of the cylinder and M2 that of both end
// caps, then scales it to the wanted total. length is the straight part without the caps; at
// length 0 the result is the sphere's 0.4 total r^2. The radius must be above zero, since M1 + M2
// is a divisor.
void dMassSetCappedCylinderTotal(dxBodyMass *m, float total, int direction, float radius,
                                 float length) {
  dMassSetZero(m);
  const float r2 = radius * radius;
  const float M1 = static_cast<float>(M_PI) * r2 * length;
  const float M2 = CAPSULE_SPHERE_VOLUME * r2 * radius;
  const float i = M1 * (r2 / 4.0f + length * length / 12.0f) +
                  M2 * (0.4f * r2 + 0.375f * radius * length + 0.25f * length * length);
  m->I[0] = i;
  m->I[5] = i;
  m->I[10] = i;
  m->I[dMassAxisEntry(direction)] = r2 * (0.5f * M1 + 0.4f * M2);
  const float scale = total / (M1 + M2);
  for (float &e : m->I)
    e *= scale;
  m->mass = total;
}

void dMassSetParameters(dxBodyMass *m, float total, float cx, float cy, float cz, float I11,
                        float I22, float I33, float I12, float I13, float I23) {
  dMassSetZero(m);
  m->mass = total;
  m->c[0] = cx;
  m->c[1] = cy;
  m->c[2] = cz;
  m->I[0] = I11;
  m->I[5] = I22;
  m->I[10] = I33;
  m->I[1] = m->I[4] = I12;
  m->I[2] = m->I[8] = I13;
  m->I[6] = m->I[9] = I23;
}

// Returns 1 on success, or 0 with out untouched. Just the lower half of A is read, so A has to be
// symmetric. The result is gathered in a local first, which lets out be the same array as A.
int dInvertPDMatrix3(const float *A, float *out) {
  // A = L L^T; a pivot <= 0 (or not a number) means A is not positive definite.
  float L[3][3] = {};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j <= i; ++j) {
      float sum = A[i * 4 + j];
      for (int k = 0; k < j; ++k)
        sum -= L[i][k] * L[j][k];
      if (i == j) {
        // The negated test also catches NaN; infinity would pass it and needs the second check.
        if (!(sum > 0.0f) || !std::isfinite(sum))
          return 0;
        L[i][i] = sqrtf(sum);
      } else {
        L[i][j] = sum / L[j][j];
      }
    }
  }
  float inv[3][3];
  // Solves A x = e for one unit column at a time: forward through L into y, then backward through
  // its transpose, read as L[k][i]. In a diagonal matrix an entry of 4 gives L = 2, y = 0.5 and an
  // inverse of 0.25.
  for (int col = 0; col < 3; ++col) {
    float y[3];
    for (int i = 0; i < 3; ++i) {
      float sum = (i == col) ? 1.0f : 0.0f;
      for (int k = 0; k < i; ++k)
        sum -= L[i][k] * y[k];
      y[i] = sum / L[i][i];
    }
    for (int i = 2; i >= 0; --i) {
      float sum = y[i];
      for (int k = i + 1; k < 3; ++k)
        sum -= L[k][i] * inv[k][col];
      inv[i][col] = sum / L[i][i];
    }
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      out[i * 4 + j] = inv[i][j];
    out[i * 4 + 3] = 0.0f;
  }
  return 1;
}

void dSetValue(float *a, int n, float value) {
  for (int i = 0; i < n; ++i)
    a[i] = value;
}

// A zero vector becomes (1, 0, 0) without a message. (3, 4, 0) is first divided by 4 to (0.75, 1,
// 0), whose length 1.25 then gives (0.6, 0.8, 0).
void dNormalize3(float *v) {
  int big = 0;
  for (int i = 1; i < 3; ++i) {
    if (fabsf(v[i]) > fabsf(v[big]))
      big = i;
  }
  const float largest = fabsf(v[big]);
  if (!(largest > 0.0f)) {
    v[0] = 1.0f;
    v[1] = 0.0f;
    v[2] = 0.0f;
    return;
  }
  // Dividing by the largest component first keeps huge vectors from overflowing the square.
  for (int i = 0; i < 3; ++i)
    v[i] = (i == big) ? (v[i] > 0.0f ? 1.0f : -1.0f) : v[i] / largest;
  const float scale = 1.0f / sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  v[0] *= scale;
  v[1] *= scale;
  v[2] *= scale;
}

void dNormalize4(float *q) {
  const float l = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  if (l > 0.0f) {
    const float k = 1.0f / sqrtf(l);
    for (int i = 0; i < 4; ++i)
      q[i] *= k;
    return;
  }
  dMessage(PHYS_MESSAGE_BAD_ARGUMENT, "vector has zero size in %s()", "dNormalize4");
  q[0] = 1.0f;
  q[1] = q[2] = q[3] = 0.0f;
}

// Makes p and q unit vectors at right angles to a unit n and to each other, with q = n x p: (0, 0,
// 1) gives p = (0, -1, 0) and q = (1, 0, 0). The branch keeps a at about one half or more, well
// away from a division by zero. n is still read after p and q are partly written, so it must not
// share storage with them.
void dPlaneSpace(const float *n, float *p, float *q) {
  if (fabsf(n[2]) > PLANE_SPACE_SQRT1_2) {
    const float a = n[1] * n[1] + n[2] * n[2];
    const float k = 1.0f / sqrtf(a);
    p[0] = 0.0f;
    p[1] = -n[2] * k;
    p[2] = n[1] * k;
    q[0] = a * k;
    q[1] = -n[0] * p[2];
    q[2] = n[0] * p[1];
  } else {
    const float a = n[0] * n[0] + n[1] * n[1];
    const float k = 1.0f / sqrtf(a);
    p[0] = -n[1] * k;
    p[1] = n[0] * k;
    p[2] = 0.0f;
    q[0] = -n[2] * p[1];
    q[1] = n[2] * p[0];
    q[2] = a * k;
  }
}

void dRSetIdentity(float *R) {
  memset(R, 0, sizeof(float) * 12);
  R[0] = R[5] = R[10] = 1.0f;
}

// Expects a unit q with the scalar first and does not check it. A quarter turn about z, (0.7071,
// 0, 0, 0.7071), gives R[4] = 1 and R[1] = -1, so x turns to y.
void dRfromQ(float *R, const float *q) {
  const float qq1 = 2 * q[1] * q[1];
  const float qq2 = 2 * q[2] * q[2];
  const float qq3 = 2 * q[3] * q[3];
  R[0] = 1 - qq2 - qq3;
  R[1] = 2 * (q[1] * q[2] - q[0] * q[3]);
  R[2] = 2 * (q[1] * q[3] + q[0] * q[2]);
  R[3] = 0;
  R[4] = 2 * (q[1] * q[2] + q[0] * q[3]);
  R[5] = 1 - qq1 - qq3;
  R[6] = 2 * (q[2] * q[3] - q[0] * q[1]);
  R[7] = 0;
  R[8] = 2 * (q[1] * q[3] - q[0] * q[2]);
  R[9] = 2 * (q[2] * q[3] + q[0] * q[1]);
  R[10] = 1 - qq1 - qq2;
  R[11] = 0;
}

void dQfromR(float *q, const float *R) {
  const float tr = R[0] + R[5] + R[10];
  if (tr >= 0) {
    // For a rotation, trace + 1 is 4 q0^2, so s is 2 q0, and the later 0.5 / s is 1 / (4 q0),
    // which turns R[9] - R[6] = 4 q0 q1 into q1. The identity has trace 3, hence s = 2 and q0 = 1.
    float s = sqrtf(tr + 1);
    q[0] = 0.5f * s;
    s = 0.5f / s;
    q[1] = (R[9] - R[6]) * s;
    q[2] = (R[2] - R[8]) * s;
    q[3] = (R[4] - R[1]) * s;
    return;
  }
  // From the largest diagonal element, which keeps the square root well away from zero.
  if (R[5] > R[0] && R[5] >= R[10]) {
    float s = sqrtf((R[5] - (R[10] + R[0])) + 1);
    q[2] = 0.5f * s;
    s = 0.5f / s;
    q[3] = (R[6] + R[9]) * s;
    q[1] = (R[1] + R[4]) * s;
    q[0] = (R[2] - R[8]) * s;
  } else if (R[10] > R[0]) {
    float s = sqrtf((R[10] - (R[0] + R[5])) + 1);
    q[3] = 0.5f * s;
    s = 0.5f / s;
    q[1] = (R[8] + R[2]) * s;
    q[2] = (R[6] + R[9]) * s;
    q[0] = (R[4] - R[1]) * s;
  } else {
    float s = sqrtf((R[0] - (R[5] + R[10])) + 1);
    q[1] = 0.5f * s;
    s = 0.5f / s;
    q[2] = (R[1] + R[4]) * s;
    q[3] = (R[8] + R[2]) * s;
    q[0] = (R[9] - R[6]) * s;
  }
}

// a = (sb b) * (sc c) with the vector parts' signs sb and sc (-1 for a conjugate).
static void dQMultiplySigned(float *qa, const float *qb, float sb, const float *qc, float sc) {
  // Both inputs are copied before qa is written, so qa may be one of them.
  const float bw = qb[0], bx = sb * qb[1], by = sb * qb[2], bz = sb * qb[3];
  const float cw = qc[0], cx = sc * qc[1], cy = sc * qc[2], cz = sc * qc[3];
  qa[0] = bw * cw - bx * cx - by * cy - bz * cz;
  qa[1] = bw * cx + bx * cw + by * cz - bz * cy;
  qa[2] = bw * cy + by * cw + bz * cx - bx * cz;
  qa[3] = bw * cz + bz * cw + bx * cy - by * cx;
}

// The four variants conjugate neither input, b, c, or both. For unit quaternions the conjugate is
// the inverse, so variants 1 and 2 undo a rotation on the left or on the right.
void dQMultiply0(float *qa, const float *qb, const float *qc) { dQMultiplySigned(qa, qb, 1, qc, 1); }
void dQMultiply1(float *qa, const float *qb, const float *qc) { dQMultiplySigned(qa, qb, -1, qc, 1); }
void dQMultiply2(float *qa, const float *qb, const float *qc) { dQMultiplySigned(qa, qb, 1, qc, -1); }
void dQMultiply3(float *qa, const float *qb, const float *qc) { dQMultiplySigned(qa, qb, -1, qc, -1); }

// Half the product of (0, w) and q, with w in the world frame. The rate is at right angles to q,
// so adding a step of it lengthens q, which then needs normalising. dq must not be q itself, which
// is read after dq[0] is written.
void dDQfromW(float *dq, const float *w, const float *q) {
  dq[0] = 0.5f * (-w[0] * q[1] - w[1] * q[2] - w[2] * q[3]);
  dq[1] = 0.5f * (w[0] * q[0] + w[1] * q[3] - w[2] * q[2]);
  dq[2] = 0.5f * (-w[0] * q[3] + w[1] * q[0] + w[2] * q[1]);
  dq[3] = 0.5f * (w[0] * q[2] - w[1] * q[1] + w[2] * q[0]);
}

// Column 0 is a made unit, column 1 is b less its part along a, column 2 is a x b: a = (2, 0, 0)
// with b = (1, 3, 0) gives the identity. On either early return R keeps what the caller had in it.
void dRFrom2Axes(float *R, float ax, float ay, float az, float bx, float by, float bz) {
  float la = ax * ax + ay * ay + az * az;
  if (!(la > 0.0f)) {
    dMessage(PHYS_MESSAGE_BAD_ARGUMENT, "zero length vector in %s()", "dRFrom2Axes");
    return;
  }
  la = 1.0f / sqrtf(la);
  ax *= la;
  ay *= la;
  az *= la;
  const float k = ax * bx + ay * by + az * bz;
  bx -= k * ax;
  by -= k * ay;
  bz -= k * az;
  float lb = bx * bx + by * by + bz * bz;
  if (!(lb > 0.0f)) {
    dMessage(PHYS_MESSAGE_BAD_ARGUMENT, "zero length vector in %s()", "dRFrom2Axes");
    return;
  }
  lb = 1.0f / sqrtf(lb);
  bx *= lb;
  by *= lb;
  bz *= lb;
  R[0] = ax;
  R[4] = ay;
  R[8] = az;
  R[1] = bx;
  R[5] = by;
  R[9] = bz;
  R[2] = ay * bz - by * az;
  R[6] = az * bx - bz * ax;
  R[10] = ax * by - bx * ay;
  R[3] = R[7] = R[11] = 0.0f;
}
