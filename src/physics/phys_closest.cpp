// Closest-point routines (sphere pairs, segment and box, two segments) and the upright entity
// capsule against a box that the world collider builds on.
#include <cmath>
#include <cstring>

#include "physics/phys_coll.h"

namespace {

}  // namespace

int dCollideSpheres(const float *c1, float r1, const float *c2, float r2, PhysContact *contact) {
  float d[3] = {c1[0] - c2[0], c1[1] - c2[1], c1[2] - c2[2]};
  const float dist = sqrtf(Phys_Dot(d, d));
  if (dist > r1 + r2) return 0;
  if (dist <= 0.0f) {
    memcpy(contact->pos, c1, sizeof(float) * 3);
    contact->normal[0] = 1.0f;
    contact->normal[1] = contact->normal[2] = 0.0f;
    contact->depth = r1 + r2;
  } else {
    const float inv = 1.0f / dist;
    const float k = 0.5f * (r2 - r1 - dist);
    for (int i = 0; i < 3; ++i) {
      contact->normal[i] = d[i] * inv;
      contact->pos[i] = c1[i] + contact->normal[i] * k;
    }
    contact->depth = r1 + r2 - dist;
  }
  contact->pos[3] = contact->normal[3] = 0.0f;
  return 1;
}

// Walks t from 0 to 1 along the segment until the squared distance to the box stops falling. Its
// slope in t is linear between face crossings, so the zero can be solved for directly. R is 3 x 4
// by rows, and sides holds full lengths.
void dClosestLineBoxPoints(const float *p1, const float *p2, const float *c, const float *R, const float *sides,
                           float *lret, float *bret) {
  float s[3], v[3], sign[3], h[3], v2[3], tanchor[3];
  int region[3];
  const float rel[3] = {p1[0] - c[0], p1[1] - c[1], p1[2] - c[2]};
  const float seg[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  for (int i = 0; i < 3; ++i) {
    // Box frame: column i of R.
    s[i] = R[i] * rel[0] + R[4 + i] * rel[1] + R[8 + i] * rel[2];
    v[i] = R[i] * seg[0] + R[4 + i] * seg[1] + R[8 + i] * seg[2];
    // Mirroring the axis keeps v from being negative, so faces are crossed in one order, -h and
    // then +h; sign undoes the mirror at the end.
    if (v[i] < 0.0f) {
      s[i] = -s[i];
      v[i] = -v[i];
      sign[i] = -1.0f;
    } else {
      sign[i] = 1.0f;
    }
    v2[i] = v[i] * v[i];
    h[i] = 0.5f * sides[i];
    if (v[i] > 0.0f) {
      // Below or within the slab, tanchor is the t of the next face; above it, the negative t of
      // the face already left. With h = 1, s = -3 and v = 4 it is (-1 + 3) / 4 = 0.5.
      if (s[i] < -h[i]) {
        region[i] = -1;
        tanchor[i] = (-h[i] - s[i]) / v[i];
      } else {
        region[i] = s[i] > h[i] ? 1 : 0;
        tanchor[i] = (h[i] - s[i]) / v[i];
      }
    } else {
      region[i] = 0;
      tanchor[i] = 2.0f;  // never reached
    }
  }
  float t = 0.0f;
  float dd = 0.0f;
  // dd is half the slope of the squared distance at t, and axes inside their slab add nothing. If
  // it is not negative at the start, p1 is already nearest and t stays 0.
  for (int i = 0; i < 3; ++i) dd -= (region[i] ? v2[i] : 0.0f) * tanchor[i];
  if (dd < 0.0f) {
    while (t < 1.0f) {
      float next = 1.0f;
      for (int i = 0; i < 3; ++i) {
        if (tanchor[i] > t && tanchor[i] < 1.0f && tanchor[i] < next) next = tanchor[i];
      }
      float nd = 0.0f;
      for (int i = 0; i < 3; ++i) nd += (region[i] ? v2[i] : 0.0f) * (next - tanchor[i]);
      if (nd >= 0.0f) {
        // Interpolates to the zero of the slope: dd = -8 at t = 0 and nd = 0 at 0.5 give t = 8 *
        // 0.5 / 8 = 0.5.
        t = t - dd * (next - t) / (nd - dd);
        break;
      }
      for (int i = 0; i < 3; ++i) {
        // next is copied from an anchor, so exact equality also catches ties. An axis without
        // motion has anchor 2 and cannot match, so v is not zero in the division.
        if (tanchor[i] == next) {
          tanchor[i] = (h[i] - s[i]) / v[i];
          ++region[i];
        }
      }
      t = next;
      dd = nd;
    }
    if (t > 1.0f) t = 1.0f;
  }
  for (int i = 0; i < 3; ++i) lret[i] = p1[i] + t * seg[i];
  float local[3];
  for (int i = 0; i < 3; ++i) {
    float x = s[i] + t * v[i];
    if (x < -h[i]) {
      x = -h[i];
    } else if (x > h[i]) {
      x = h[i];
    }
    local[i] = sign[i] * x;
  }
  for (int r = 0; r < 3; ++r) bret[r] = R[r * 4] * local[0] + R[r * 4 + 1] * local[1] + R[r * 4 + 2] * local[2] + c[r];
}

void dClosestLineSegmentPoints(const float *a1, const float *a2, const float *b1, const float *b2, float *cp1,
                               float *cp2) {
  float A[3], B[3], d1[3], d2[3], d3[3], d4[3];
  for (int k = 0; k < 3; ++k) {
    A[k] = a2[k] - a1[k];
    B[k] = b2[k] - b1[k];
    d1[k] = b1[k] - a1[k];
    d2[k] = b2[k] - a1[k];
    d3[k] = b1[k] - a2[k];
    d4[k] = b2[k] - a2[k];
  }
  auto Out = [&](const float *p, const float *q) {
    memcpy(cp1, p, sizeof(float) * 3);
    memcpy(cp2, q, sizeof(float) * 3);
  };
  const float da1 = Phys_Dot(A, d1), db1 = Phys_Dot(B, d1), da2 = Phys_Dot(A, d2), db2 = Phys_Dot(B, d2);
  const float da3 = Phys_Dot(A, d3), db3 = Phys_Dot(B, d3), da4 = Phys_Dot(A, d4), db4 = Phys_Dot(B, d4);
  // An end pair is nearest when moving inward from either end does not shorten the distance. This
  // first test also settles two zero-length segments.
  if (da1 <= 0.0f && db1 >= 0.0f) return Out(a1, b1);
  if (da2 <= 0.0f && db2 <= 0.0f) return Out(a1, b2);
  if (da3 >= 0.0f && db3 >= 0.0f) return Out(a2, b1);
  if (da4 >= 0.0f && db4 <= 0.0f) return Out(a2, b2);
  const float la = Phys_Dot(A, A), lb = Phys_Dot(B, B);
  float p[3], q[3];
  if (da1 >= 0.0f && da3 <= 0.0f) {
    // b1 projects inside A at fraction k, and q runs from that projection to b1; if B does not
    // point back against q, leaving b1 gains nothing. A zero-length A makes k a NaN, which fails
    // the test and leaves the case to the projections onto B.
    const float k = da1 / la;
    for (int i = 0; i < 3; ++i) q[i] = d1[i] - k * A[i];
    if (Phys_Dot(B, q) >= 0.0f) {
      for (int i = 0; i < 3; ++i) p[i] = a1[i] + k * A[i];
      return Out(p, b1);
    }
  }
  if (da2 >= 0.0f && da4 <= 0.0f) {
    const float k = da2 / la;
    for (int i = 0; i < 3; ++i) q[i] = d2[i] - k * A[i];
    if (Phys_Dot(B, q) <= 0.0f) {
      for (int i = 0; i < 3; ++i) p[i] = a1[i] + k * A[i];
      return Out(p, b2);
    }
  }
  if (db1 <= 0.0f && db2 >= 0.0f) {
    const float k = -db1 / lb;
    for (int i = 0; i < 3; ++i) q[i] = -d1[i] - k * B[i];
    if (Phys_Dot(A, q) >= 0.0f) {
      for (int i = 0; i < 3; ++i) p[i] = b1[i] + k * B[i];
      return Out(a1, p);
    }
  }
  if (db3 <= 0.0f && db4 >= 0.0f) {
    const float k = -db3 / lb;
    for (int i = 0; i < 3; ++i) q[i] = -d3[i] - k * B[i];
    if (Phys_Dot(A, q) <= 0.0f) {
      for (int i = 0; i < 3; ++i) p[i] = b1[i] + k * B[i];
      return Out(a2, p);
    }
  }
  const float k = Phys_Dot(A, B);
  const float det = la * lb - k * k;
  // det is the squared length of A x B, so parallel segments reaching this point must not be
  // divided by it.
  if (det <= 0.0f) return Out(a1, b1);
  const float alpha = (lb * da1 - k * db1) / det;
  const float beta = (k * da1 - la * db1) / det;
  for (int i = 0; i < 3; ++i) {
    p[i] = a1[i] + alpha * A[i];
    q[i] = b1[i] + beta * B[i];
  }
  Out(p, q);
}

int ODE_CollideCapsuleBox(const float *boxPos, const float *boxR, const float *sides, const float *centre,
                          const float *capsuleR, float radius, float halfLength, int unused, PhysContact *contact) {
  (void)unused;
  float p1[3], p2[3];
  for (int k = 0; k < 3; ++k) {
    // Column 2, the local z axis, is the capsule's long axis. halfLength reaches only to the cap
    // centres; the sphere test adds the radius.
    const float axis = capsuleR[k * 4 + 2];
    p1[k] = centre[k] + halfLength * axis;
    p2[k] = centre[k] - halfLength * axis;
  }
  float onSegment[3], onBox[3];
  dClosestLineBoxPoints(p1, p2, boxPos, boxR, sides, onSegment, onBox);
  return dCollideSpheres(onSegment, radius, onBox, 0.0f, contact);
}
