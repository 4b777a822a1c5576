// Two oriented boxes: a separating-axis test over the 15 face and edge axes, then one contact for an
// edge against an edge, or the incident face clipped to the reference face (at most 8 contacts),
// culled to the caller's maximum.
#include <cmath>
#include <cstring>

#include "physics/phys_coll.h"

namespace {

// Column k of a 3 x 4 rotation stored by rows.
inline void Column(const float *R, int k, float *out) {
  out[0] = R[k];
  out[1] = R[4 + k];
  out[2] = R[8 + k];
}
// Dot product of v with column k: the coordinate of v along the box's own axis k.
inline float DotColumn(const float *R, int k, const float *v) { return R[k] * v[0] + R[4 + k] * v[1] + R[8 + k] * v[2]; }

// An edge axis must beat the best so far by 5 % to replace it.
constexpr float BOXBOX_EDGE_PREFERENCE = 1.05f;
// A convex quadrilateral has 4 corners and each of the 4 clip lines can add at most one, so 8
// points are enough. The point arrays in dBoxBox and cullPoints are sized by this.
constexpr int BOXBOX_MAX_FACE_POINTS = 8;

// The quadrilateral q (4 points, 2 floats each) clipped to the rectangle of half sizes h; at most 8
// points into ret.
int Phys_IntersectRectQuad(const float *h, const float *q, float *ret) {
  float buffer[16];
  int nq = 4;
  const float *in = q;
  float *out = ret;
  float first[8];
  // Clipping reads from a private copy, so the first pass can write ret without disturbing its own
  // input even if q and ret overlap.
  memcpy(first, q, sizeof(first));
  in = first;
  // One pass for each side of the rectangle, in the order x > -h[0], x < h[0], y > -h[1], y <
  // h[1]. Each pass clips the polygon left by the one before.
  for (int dir = 0; dir <= 1; ++dir) {
    for (int sign = -1; sign <= 1; sign += 2) {
      int nr = 0;
      for (int i = 0; i < nq; ++i) {
        const float *pq = in + 2 * i;
        const float *next = in + 2 * ((i + 1) % nq);
        // The test is strict, so a point exactly on the border counts as outside. It comes back as
        // a crossing point when a neighbour is inside.
        const bool inside = float(sign) * pq[dir] < h[dir];
        if (inside) {
          out[2 * nr] = pq[0];
          out[2 * nr + 1] = pq[1];
          // Both work arrays hold 8 points, so the clip stops here before a ninth could be
          // written. The result may be in buffer at this moment, hence the copy into ret.
          if (++nr == BOXBOX_MAX_FACE_POINTS) {
            if (out != ret) memcpy(ret, out, sizeof(float) * 2 * BOXBOX_MAX_FACE_POINTS);
            return nr;
          }
        }
        const bool nextInside = float(sign) * next[dir] < h[dir];
        // One end is strictly inside and the other is not, so the two coordinates differ and the
        // division is never by zero. With h[0] = 1, the edge from (0,0) to (4,2) crosses at y = 0
        // + 2 / 4 * 1 = 0.5, giving (1, 0.5).
        if (inside != nextInside) {
          const int other = 1 - dir;
          out[2 * nr + other] =
              pq[other] + (next[other] - pq[other]) / (next[dir] - pq[dir]) * (float(sign) * h[dir] - pq[dir]);
          out[2 * nr + dir] = float(sign) * h[dir];
          if (++nr == BOXBOX_MAX_FACE_POINTS) {
            if (out != ret) memcpy(ret, out, sizeof(float) * 2 * BOXBOX_MAX_FACE_POINTS);
            return nr;
          }
        }
      }
      nq = nr;
      in = out;
      // The two arrays swap roles after each pass, so no pass reads what it is writing.
      out = out == ret ? buffer : ret;
      if (!nq) return 0;
    }
  }
  // Four passes starting in ret end in buffer, so the finished polygon has to be moved to where
  // the caller looks for it.
  if (in != ret) memcpy(ret, in, sizeof(float) * 2 * static_cast<size_t>(nq));
  return nq;
}

}  // namespace

// Finds alpha and beta so that pa + alpha ua and pb + beta ub are the closest points of the two
// lines. Both directions must be unit vectors, since 1 - c * c is the determinant only then. For
// pa = 0, ua = x, pb = (2,3,1), ub = y: c = 0, q1 = 2, q2 = -3, so alpha = 2 and beta = -3, giving
// (2,0,0) and (2,0,1).
void dLineClosestApproach(const float *pa, const float *ua, const float *pb, const float *ub, float *alpha,
                          float *beta) {
  const float p[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
  const float c = Phys_Dot(ua, ub);
  const float q1 = Phys_Dot(ua, p);
  const float q2 = -Phys_Dot(ub, p);
  float d = 1.0f - c * c;
  // Nearly parallel lines (sine of the angle at most 0.01) have no stable solution; zeros leave
  // the caller with the points it passed in.
  if (d <= 0.0001f) {
    *alpha = 0.0f;
    *beta = 0.0f;
    return;
  }
  d = 1.0f / d;
  *alpha = (q1 + c * q2) * d;
  *beta = (c * q1 + q2) * d;
}

// Chooses m of the n points, writing their indices to iret: i0 first, then for each of m - 1
// evenly spaced directions around the centroid the unused point closest in angle. Needs 1 <= m <=
// n <= 8; with m above n the choice would run dry and i0 would be repeated.
void cullPoints(int n, const float *p, int m, int i0, int *iret) {
  float cx, cy;
  if (n == 1) {
    cx = p[0];
    cy = p[1];
  } else if (n == 2) {
    cx = 0.5f * (p[0] + p[2]);
    cy = 0.5f * (p[1] + p[3]);
  } else {
    // Area-weighted centroid from the cross products of neighbouring points, so the points must be
    // in order around the polygon. The unit square from (0,0) sums to a = 2, cx = 3 and cy = 3,
    // and 3 / (3 * 2) gives 0.5 for both.
    float a = 0.0f;
    cx = 0.0f;
    cy = 0.0f;
    for (int i = 0; i < n - 1; ++i) {
      const float q = p[i * 2] * p[i * 2 + 3] - p[i * 2 + 2] * p[i * 2 + 1];
      a += q;
      cx += q * (p[i * 2] + p[i * 2 + 2]);
      cy += q * (p[i * 2 + 1] + p[i * 2 + 3]);
    }
    // The closing edge from the last point back to the first, which the loop above does not reach.
    const float q = p[n * 2 - 2] * p[1] - p[0] * p[n * 2 - 1];
    // Points on one line enclose no area: their mean stands in for the centroid.
    if (a + q == 0.0f) {
      cx = cy = 0.0f;
      for (int i = 0; i < n; ++i) {
        cx += p[2 * i];
        cy += p[2 * i + 1];
      }
      cx /= float(n);
      cy /= float(n);
    } else {
      a = 1.0f / (3.0f * (a + q));
      cx = a * (cx + q * (p[n * 2 - 2] + p[0]));
      cy = a * (cy + q * (p[n * 2 - 1] + p[1]));
    }
  }
  float A[BOXBOX_MAX_FACE_POINTS];
  for (int i = 0; i < n; ++i) A[i] = atan2f(p[i * 2 + 1] - cy, p[i * 2] - cx);
  int avail[BOXBOX_MAX_FACE_POINTS];
  for (int i = 0; i < n; ++i) avail[i] = 1;
  avail[i0] = 0;
  iret[0] = i0;
  ++iret;
  for (int j = 1; j < m; ++j) {
    // The sum can pass pi but stays below 3 pi, so one subtraction brings it back into the range
    // of atan2f. With m = 4 and A[i0] = 2.0, j = 1 gives 3.571, which becomes -2.712.
    double a = double(j) * (2.0 * M_PI / m) + A[i0];
    if (a > M_PI) a -= 2.0 * M_PI;
    float maxdiff = 1e9f;
    int chosen = i0;
    for (int i = 0; i < n; ++i) {
      if (!avail[i]) continue;
      float diff = fabsf(A[i] - float(a));
      // Takes the shorter way round the circle: angles 3 and -3 differ by 6, which becomes 0.283.
      if (diff > float(M_PI)) diff = float(2.0 * M_PI) - diff;
      if (diff < maxdiff) {
        maxdiff = diff;
        chosen = i;
      }
    }
    avail[chosen] = 0;
    *iret++ = chosen;
  }
}

// Returns the number of contacts written, 0 when the boxes are apart. side1 and side2 are full
// edge lengths, and the normal points from box 1 towards box 2. Each contact gets its position and
// depth only; the shared normal goes out through normal. normal and depth can already be written
// when clipping ends in 0, so use them only with a non-zero result.
int dBoxBox(const float *p1, const float *R1, const float *side1, const float *p2, const float *R2, const float *side2,
            float *normal, float *depth, int *returnCode, int maxc, PhysContact *contacts, int stride) {
  const float p[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  float pp[3];
  for (int i = 0; i < 3; ++i) pp[i] = DotColumn(R1, i, p);
  const float A[3] = {side1[0] * 0.5f, side1[1] * 0.5f, side1[2] * 0.5f};
  const float B[3] = {side2[0] * 0.5f, side2[1] * 0.5f, side2[2] * 0.5f};
  float Rm[3][3], Q[3][3];
  for (int i = 0; i < 3; ++i) {
    float ci[3];
    Column(R1, i, ci);
    for (int j = 0; j < 3; ++j) {
      // Rm[i][j] is the cosine between axis i of box 1 and axis j of box 2; its absolute value Q
      // turns half sizes into projected radii.
      Rm[i][j] = DotColumn(R2, j, ci);
      Q[i][j] = fabsf(Rm[i][j]);
    }
  }

  // s holds the largest separation so far. Overlapping boxes give values of zero or less, so the
  // largest is the axis of least penetration.
  float s = -PHYS_FLT_MAX;
  int invert = 0, code = 0;
  float nLocal[3] = {0, 0, 0};  // edge axes: the normal in box 1's frame
  const float *faceR = nullptr;
  int faceCol = 0;
  for (int i = 0; i < 3; ++i) {
    // Centre distance along the axis minus both projected radii. Aligned cubes of half size 1
    // whose centres are 1.5 apart give 1.5 - 2 = -0.5. The strict comparison below keeps the
    // earlier axis on a tie.
    const float s2 = fabsf(pp[i]) - (A[i] + B[0] * Q[i][0] + B[1] * Q[i][1] + B[2] * Q[i][2]);
    if (s2 > 0.0f) return 0;
    if (s2 > s) {
      s = s2;
      faceR = R1;
      faceCol = i;
      invert = pp[i] < 0.0f;
      code = 1 + i;
    }
  }
  for (int j = 0; j < 3; ++j) {
    const float proj = Rm[0][j] * pp[0] + Rm[1][j] * pp[1] + Rm[2][j] * pp[2];
    const float s2 = fabsf(proj) - (A[0] * Q[0][j] + A[1] * Q[1][j] + A[2] * Q[2][j] + B[j]);
    if (s2 > 0.0f) return 0;
    if (s2 > s) {
      s = s2;
      faceR = R2;
      faceCol = j;
      invert = proj < 0.0f;
      code = 4 + j;
    }
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // L = e_i x r_j in box 1's frame, r_j = (R0j, R1j, R2j).
      const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
      float L[3];
      L[i] = 0.0f;
      L[i1] = -Rm[i2][j];
      L[i2] = Rm[i1][j];
      const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      const float proj = Phys_Dot(L, pp);
      // L is not yet unit length, so s2 is scaled by its length. The sign is still right, which is
      // enough to reject before the square root.
      const float s2 = fabsf(proj) - (A[i1] * Q[i2][j] + A[i2] * Q[i1][j] + B[j1] * Q[i][j2] + B[j2] * Q[i][j1]);
      if (s2 > 0.0f) return 0;
      const float l = sqrtf(Phys_Dot(L, L));
      // Parallel edges give a zero cross product and so no axis; dividing by l would spoil the
      // normal.
      if (!(l > 0.0f)) continue;
      const float sn = s2 / l;
      // Both values are zero or negative, so the factor makes an edge axis look deeper. Against s
      // = -1, an edge at -0.95 wins (-0.9975) and one at -0.96 loses (-1.008). The unweighted
      // value is stored.
      if (sn * BOXBOX_EDGE_PREFERENCE > s) {
        s = sn;
        faceR = nullptr;
        for (int k = 0; k < 3; ++k) nLocal[k] = L[k] / l;
        invert = proj < 0.0f;
        code = 7 + 3 * i + j;
      }
    }
  }
  if (!code) return 0;

  float n[3];
  if (faceR) {
    Column(faceR, faceCol, n);
  } else {
    for (int r = 0; r < 3; ++r) n[r] = R1[r * 4] * nLocal[0] + R1[r * 4 + 1] * nLocal[1] + R1[r * 4 + 2] * nLocal[2];
  }
  if (invert) {
    for (float &x : n) x = -x;
  }
  normal[0] = n[0];
  normal[1] = n[1];
  normal[2] = n[2];
  *depth = -s;

  auto ContactAt = [contacts, stride](int index) {
    return Phys_ContactAt(contacts, index, stride);
  };

  if (code > 6) {
    float pa[3] = {p1[0], p1[1], p1[2]};
    for (int j = 0; j < 3; ++j) {
      // Moves pa to the corner of box 1 furthest along n. Along the touching edge itself n has no
      // component, so either sign gives a point on the same line.
      const float sign = DotColumn(R1, j, n) > 0.0f ? 1.0f : -1.0f;
      for (int k = 0; k < 3; ++k) pa[k] += sign * A[j] * R1[k * 4 + j];
    }
    float pb[3] = {p2[0], p2[1], p2[2]};
    for (int j = 0; j < 3; ++j) {
      const float sign = DotColumn(R2, j, n) > 0.0f ? -1.0f : 1.0f;
      for (int k = 0; k < 3; ++k) pb[k] += sign * B[j] * R2[k * 4 + j];
    }
    float ua[3], ub[3];
    // Undoes code = 7 + 3 * i + j: code 12 gives axis 1 of box 1 and axis 2 of box 2.
    Column(R1, (code - 7) / 3, ua);
    Column(R2, (code - 7) % 3, ub);
    float alpha, beta;
    dLineClosestApproach(pa, ua, pb, ub, &alpha, &beta);
    PhysContact *c = ContactAt(0);
    for (int k = 0; k < 3; ++k) c->pos[k] = 0.5f * ((pa[k] + alpha * ua[k]) + (pb[k] + beta * ub[k]));
    c->pos[3] = 0.0f;
    c->depth = *depth;
    *returnCode = code;
    return 1;
  }

  const bool firstIsRef = code <= 3;
  const float *Ra = firstIsRef ? R1 : R2, *Rb = firstIsRef ? R2 : R1;
  const float *pa = firstIsRef ? p1 : p2, *pb = firstIsRef ? p2 : p1;
  const float *Sa = firstIsRef ? A : B, *Sb = firstIsRef ? B : A;
  float normal2[3];
  // n runs from box 1 to box 2, so it is turned round when box 2 holds the reference face; normal2
  // then always points out of the reference box.
  for (int k = 0; k < 3; ++k) normal2[k] = firstIsRef ? n[k] : -n[k];
  float nr[3], anr[3];
  for (int k = 0; k < 3; ++k) {
    nr[k] = DotColumn(Rb, k, normal2);
    anr[k] = fabsf(nr[k]);
  }
  // The axis of the other box most nearly parallel to the normal decides the incident face.
  int lanr;
  if (anr[1] > anr[0]) {
    lanr = anr[1] > anr[2] ? 1 : 2;
  } else {
    lanr = anr[0] > anr[2] ? 0 : 2;
  }
  const int a1 = lanr == 0 ? 1 : 0, a2 = lanr == 2 ? 1 : 2;
  float centre[3];
  for (int k = 0; k < 3; ++k) {
    const float off = Sb[lanr] * Rb[k * 4 + lanr];
    // Of the two faces on that axis, takes the one that looks back at the reference box. From here
    // on positions are relative to pa.
    centre[k] = pb[k] - pa[k] + (nr[lanr] < 0.0f ? off : -off);
  }
  const int fN = firstIsRef ? code - 1 : code - 4;
  const int f1 = fN == 0 ? 1 : 0, f2 = fN == 2 ? 1 : 2;
  float colF1[3], colF2[3], colA1[3], colA2[3];
  Column(Ra, f1, colF1);
  Column(Ra, f2, colF2);
  Column(Rb, a1, colA1);
  Column(Rb, a2, colA2);
  const float c1 = Phys_Dot(centre, colF1), c2 = Phys_Dot(centre, colF2);
  const float m11 = Phys_Dot(colF1, colA1), m12 = Phys_Dot(colF1, colA2), m21 = Phys_Dot(colF2, colA1), m22 = Phys_Dot(colF2, colA2);
  const float k1 = m11 * Sb[a1], k2 = m21 * Sb[a1], k3 = m12 * Sb[a2], k4 = m22 * Sb[a2];
  // The corners go round the face in order (--, -+, ++, +-), because the clipper treats neighbours
  // in the array as edges.
  const float quad[8] = {c1 - k1 - k3, c2 - k2 - k4, c1 - k1 + k3, c2 - k2 + k4,
                         c1 + k1 + k3, c2 + k2 + k4, c1 + k1 - k3, c2 + k2 - k4};
  const float rect[2] = {Sa[f1], Sa[f2]};
  float ret[16];
  const int nClip = Phys_IntersectRectQuad(rect, quad, ret);
  if (nClip < 1) return 0;

  float point[BOXBOX_MAX_FACE_POINTS][3], dep[BOXBOX_MAX_FACE_POINTS], kept2d[2 * BOXBOX_MAX_FACE_POINTS];
  // Inverts the 2 x 2 projection to lift clipped points back onto the incident face. For true
  // rotations the size of det equals |nr[lanr]|, the largest component of a unit vector, so it is
  // at least about 0.577.
  const float det = m11 * m22 - m12 * m21;
  const float d = det != 0.0f ? 1.0f / det : 0.0f;
  int cnum = 0;
  for (int j = 0; j < nClip; ++j) {
    const float x = ret[2 * j] - c1, y = ret[2 * j + 1] - c2;
    const float u = d * (m22 * x - m12 * y);
    const float v = d * (-m21 * x + m11 * y);
    float pt[3];
    for (int k = 0; k < 3; ++k) pt[k] = centre[k] + u * colA1[k] + v * colA2[k];
    // Depth below the reference face: with half size 1, a point 0.8 along the normal is 0.2 deep.
    // Points above the face are dropped.
    const float dd = Sa[fN] - Phys_Dot(normal2, pt);
    if (dd >= 0.0f) {
      memcpy(point[cnum], pt, sizeof(pt));
      dep[cnum] = dd;
      kept2d[2 * cnum] = ret[2 * j];
      kept2d[2 * cnum + 1] = ret[2 * j + 1];
      ++cnum;
    }
  }
  if (cnum < 1) return 0;
  // The caller's array must have room for one contact even when maxc is zero or negative.
  if (maxc < 1) maxc = 1;
  int written;
  if (cnum <= maxc) {
    for (int j = 0; j < cnum; ++j) {
      PhysContact *c = ContactAt(j);
      for (int k = 0; k < 3; ++k) c->pos[k] = point[j][k] + pa[k];
      c->pos[3] = 0.0f;
      c->depth = dep[j];
    }
    written = cnum;
  } else {
    // The deepest point seeds the cull, so it is sure to be kept.
    int i0 = 0;
    for (int j = 1; j < cnum; ++j) {
      if (dep[j] > dep[i0]) i0 = j;
    }
    int iret[BOXBOX_MAX_FACE_POINTS];
    cullPoints(cnum, kept2d, maxc, i0, iret);
    for (int j = 0; j < maxc; ++j) {
      PhysContact *c = ContactAt(j);
      for (int k = 0; k < 3; ++k) c->pos[k] = point[iret[j]][k] + pa[k];
      c->pos[3] = 0.0f;
      c->depth = dep[iret[j]];
    }
    written = maxc;
  }
  *returnCode = code;
  return written;
}
