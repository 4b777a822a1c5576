// An oriented box against a list of triangles: per triangle a separating-axis test over the
// triangle normal, the box axes and the nine edge cross products, contacts from the axis of least
// penetration, then the contacts of the box face most aligned with the triangle.
#include <cmath>
#include <cstring>

#include "physics/phys_coll.h"

namespace {

// Compared with squared lengths, so triangles with an edge shorter than 0.1 are skipped.
constexpr float BOXTRI_MIN_EDGE_SQ = 0.01f;
// Compared with the length of the edge cross product, which is twice the triangle's area. It also
// keeps the division that normalizes the normal away from zero.
constexpr float BOXTRI_MIN_NORMAL = 0.01f;
// An edge axis must beat the best axis so far by this factor before it wins.
constexpr float BOXTRI_EDGE_BIAS = 1.5f;
// Triangle (3) clipped by five planes, or a quad (4) by four: at most 8 points.
constexpr int BOXTRI_CLIP_POINTS = 9;

// The least penetration found so far. id 1 is the triangle normal, 2 to 4 are the box axes, and 5
// + 3 * i + j is box axis i crossed with edge j. The id later selects how contacts are built.
struct BestAxis {
  float depth;
  int id;
  float normal[3];
};

// Points survive where n.x + offset >= 0.
int _cldClipPolyToPlaneImpl(const float (*in)[4], int inCount, float (*out)[4], const float *n, float offset) {
  // Walks the edges from prev to cur, starting with the closing edge, so the output keeps its
  // cyclic order. in and out must be different arrays, since prev and cur point into in while out
  // is written.
  int count = 0;
  if (inCount <= 0) return 0;
  const float *prev = in[inCount - 1];
  float dp = Phys_Dot(n, prev) + offset;
  for (int i = 0; i < inCount; ++i) {
    const float *cur = in[i];
    const float dc = Phys_Dot(n, cur) + offset;
    if (dp >= 0.0f && count < BOXTRI_CLIP_POINTS) memcpy(out[count++], prev, sizeof(float) * 4);
    // Strict signs on both ends mean a point lying on the plane is emitted once, as a kept point,
    // and not again as a crossing. Distances 1 and -3 give t = 0.25, a quarter of the way to cur.
    if (((dp > 0.0f && dc < 0.0f) || (dp < 0.0f && dc > 0.0f)) && count < BOXTRI_CLIP_POINTS) {
      const float t = dp / (dp - dc);
      for (int k = 0; k < 3; ++k) out[count][k] = prev[k] - (prev[k] - cur[k]) * t;
      out[count][3] = 0.0f;
      ++count;
    }
    prev = cur;
    dp = dc;
  }
  return count;
}

// Appends contacts to the caller's strided array. Once max is reached, Add drops further contacts
// silently, so loops check Full to stop early.
struct ContactWriter {
  PhysContact *base;
  int stride;
  int max;
  int count;
  bool Full() const { return count >= max; }
  void Add(const float *pos, const float *normal, float depth) {
    if (Full()) return;
    auto *c = Phys_ContactAt(base, count, stride);
    for (int k = 0; k < 3; ++k) {
      c->pos[k] = pos[k];
      c->normal[k] = normal[k];
    }
    c->pos[3] = c->normal[3] = 0.0f;
    c->depth = depth;
    ++count;
  }
};

}  // namespace

// plane[3] is added to the dot product, the opposite sign to the distance in the brush planes. out
// needs room for BOXTRI_CLIP_POINTS points.
int _cldClipPolyToPlane(const float (*in)[4], int inCount, float (*out)[4], int *outCount, const float *plane) {
  *outCount = _cldClipPolyToPlaneImpl(in, inCount, out, plane, plane[3]);
  return *outCount;
}

int dCollideBoxTriangleList(const uint16_t *indices, const float (*verts)[3], int triCount, const float *rotation,
                            const float *position, const float *halfSize, const float *bodyPos, int flags,
                            PhysContact *contacts, int stride) {
  // The low 16 bits of flags are the contact limit.
  ContactWriter out = {contacts, stride, flags & 0xffff, 0};
  if (triCount <= 0 || out.max == 0) return 0;
  float A[3][3];
  for (int i = 0; i < 3; ++i) {
    // The rotation has rows of four floats and box axis i is its column i, so A[i] is a
    // world-space axis.
    for (int r = 0; r < 3; ++r) A[i][r] = rotation[r * 4 + i];
  }
  const float *p = position;
  const float *h = halfSize;
  for (int t = 0; t < triCount && !out.Full(); ++t) {
    const float *V0 = verts[indices[3 * t]], *V1 = verts[indices[3 * t + 1]], *V2 = verts[indices[3 * t + 2]];
    float E[3][3];  // edge j: E1 = V1 - V2, E0 = V0 - V2, E2 = V0 - V1
    Phys_Sub(V1, V2, E[0]);
    Phys_Sub(V0, V2, E[1]);
    Phys_Sub(V0, V1, E[2]);
    if (Phys_Dot(E[0], E[0]) < BOXTRI_MIN_EDGE_SQ || Phys_Dot(E[1], E[1]) < BOXTRI_MIN_EDGE_SQ ||
        Phys_Dot(E[2], E[2]) < BOXTRI_MIN_EDGE_SQ) {
      continue;
    }
    float Nr[3];
    Phys_Cross(E[0], E[1], Nr);
    const float nrLen = sqrtf(Phys_Dot(Nr, Nr));
    if (nrLen < BOXTRI_MIN_NORMAL) continue;
    const float N[3] = {Nr[0] / nrLen, Nr[1] / nrLen, Nr[2] / nrLen};
    float D[3];
    Phys_Sub(V2, p, D);
    // Distance of the triangle plane from the box centre along N: negative with the centre in
    // front, positive with it behind.
    const float s = Phys_Dot(D, N);
    float toBody[3];
    Phys_Sub(bodyPos, V2, toBody);
    // Triangles are one-sided, but a box centre behind the plane is not enough to skip one. The
    // body position must be behind too, so a box that has sunk through is still pushed back to the
    // front.
    if (s >= 0.0f && Phys_Dot(N, toBody) < 0.0f) continue;

    BestAxis best;
    // The box's extent along N plus s: an extent of 2 with the centre 1.5 in front gives 0.5.
    // Normals here point from the box towards the triangle, hence -N.
    best.depth = fabsf(Phys_Dot(A[0], N)) * h[0] + fabsf(Phys_Dot(A[1], N)) * h[1] + fabsf(Phys_Dot(A[2], N)) * h[2] + s;
    if (best.depth < 0.0f) continue;
    best.id = 1;
    for (int k = 0; k < 3; ++k) best.normal[k] = -N[k];

    bool separated = false;
    for (int i = 0; i < 3 && !separated; ++i) {
      const float o = Phys_Dot(A[i], D);
      const float v1 = o + Phys_Dot(A[i], E[0]), v0 = o + Phys_Dot(A[i], E[1]);
      const float mn = fminf(o, fminf(v1, v0)), mx = fmaxf(o, fmaxf(v1, v0));
      const float dmin = h[i] - mn, dmax = mx + h[i];
      if (dmin < 0.0f || dmax < 0.0f) {
        separated = true;
        break;
      }
      // The side is chosen by the triangle normal and not by the smaller depth, so the contact
      // normal never points along N and the box is not pushed out through the back.
      const bool flip = Phys_Dot(A[i], N) > 0.0f;
      const float depth = flip ? dmax : dmin;
      if (depth < best.depth) {
        best.depth = depth;
        best.id = 2 + i;
        for (int k = 0; k < 3; ++k) best.normal[k] = flip ? -A[i][k] : A[i][k];
      }
    }
    for (int i = 0; i < 3 && !separated; ++i) {
      const int k1 = (i + 1) % 3, k2 = (i + 2) % 3;
      for (int j = 0; j < 3; ++j) {
        float L[3];
        Phys_Cross(A[i], E[j], L);
        const float q = Phys_Dot(L, D);
        const float off = Phys_Dot(A[i], Nr);
        // Two triangle corners share edge j and project to the same value, so two values cover all
        // three. For edge 0 the odd corner is V0, at q + off. For edges 1 and 2 it differs by
        // -off.
        const float q2 = j == 0 ? q + off : q - off;
        const float mn = fminf(q, q2), mx = fmaxf(q, q2);
        const float R = h[k1] * fabsf(Phys_Dot(A[k2], E[j])) + h[k2] * fabsf(Phys_Dot(A[k1], E[j]));
        const float dmin = R - mn, dmax = mx + R;
        if (dmin < 0.0f || dmax < 0.0f) {
          separated = true;
          break;
        }
        float depth = dmin;
        if (dmax < dmin) {
          for (float &x : L) x = -x;
          depth = dmax;
        }
        const float len = sqrtf(Phys_Dot(L, L));
        // A box edge along the triangle edge gives no axis (and no normal).
        if (!(len > 0.0f)) continue;
        // L is not unit length, so the depth becomes a distance only after this division. The
        // separation test above needs just the sign.
        depth /= len;
        // With a best depth of 0.3, an edge depth of 0.25 loses (0.375) and 0.19 wins (0.285).
        if (BOXTRI_EDGE_BIAS * depth < best.depth) {
          best.depth = depth;
          best.id = 5 + 3 * i + j;
          for (int k = 0; k < 3; ++k) best.normal[k] = L[k] / len;
        }
      }
    }
    if (separated) continue;

    // id 1 adds nothing in this block; its contacts come from the box face pass at the end of the
    // loop.
    if (best.id >= 2 && best.id <= 4) {
      const int i = best.id - 2;
      const int a = i == 0 ? 1 : 0, b = i == 2 ? 1 : 2;
      const float *n = best.normal;
      float bufA[BOXTRI_CLIP_POINTS][4], bufB[BOXTRI_CLIP_POINTS][4];
      const float *tv[3] = {V0, V1, V2};
      for (int v = 0; v < 3; ++v) {
        Phys_Sub(tv[v], p, bufA[v]);
        bufA[v][3] = 0.0f;
      }
      int count = 3;
      const float negN[3] = {-n[0], -n[1], -n[2]};
      const float negA[3] = {-A[a][0], -A[a][1], -A[a][2]};
      const float negB[3] = {-A[b][0], -A[b][1], -A[b][2]};
      // Keeps the triangle's part behind the chosen box face and between the four side faces,
      // relative to the box centre. Five clips alternate the buffers, so the result ends in bufB.
      count = _cldClipPolyToPlaneImpl(bufA, count, bufB, negN, h[i]);
      count = _cldClipPolyToPlaneImpl(bufB, count, bufA, A[a], h[a]);
      count = _cldClipPolyToPlaneImpl(bufA, count, bufB, negA, h[a]);
      count = _cldClipPolyToPlaneImpl(bufB, count, bufA, A[b], h[b]);
      count = _cldClipPolyToPlaneImpl(bufA, count, bufB, negB, h[b]);
      for (int v = 0; v < count && !out.Full(); ++v) {
        float pos[3];
        for (int k = 0; k < 3; ++k) pos[k] = bufB[v][k] + p[k];
        out.Add(pos, n, fmaxf(h[i] - Phys_Dot(n, bufB[v]), 0.0f));
      }
    } else if (best.id >= 5) {
      const float *n = best.normal;
      float P[3] = {p[0], p[1], p[2]};
      for (int i = 0; i < 3; ++i) {
        // Moves P to the box corner furthest along n. Axis i of the crossed pair is perpendicular
        // to n, so its sign does not matter: either end lies on the same edge line.
        const float sgn = Phys_Dot(A[i], n) > 0.0f ? 1.0f : -1.0f;
        for (int k = 0; k < 3; ++k) P[k] += sgn * h[i] * A[i][k];
      }
      const int j = (best.id - 5) % 3;
      const float *point = j == 0 ? V2 : (j == 1 ? V0 : V1);
      float dir[3] = {E[j][0], E[j][1], E[j][2]};
      dNormalize3(dir);
      const float *Ab = A[(best.id - 5) / 3];
      float rel[3];
      Phys_Sub(point, P, rel);
      // Solves for the closest points of two infinite lines, the box edge through P and the
      // triangle edge through point. The contact is placed midway between them.
      const float c = Phys_Dot(Ab, dir), g = Phys_Dot(Ab, rel), f = -Phys_Dot(rel, dir);
      float alpha = 0.0f, beta = 0.0f;
      const float det = 1.0f - c * c;
      if (det > 0.0f) {
        alpha = (c * f + g) / det;
        beta = (g * c + f) / det;
      }
      float pos[3];
      for (int k = 0; k < 3; ++k) pos[k] = 0.5f * ((P[k] + alpha * Ab[k]) + (point[k] + beta * dir[k]));
      out.Add(pos, n, best.depth);
    }
    if (out.Full()) break;

    // The face of the box most aligned with the triangle, clipped below it and to its prism.
    const float d0 = fabsf(Phys_Dot(A[0], N)), d1 = fabsf(Phys_Dot(A[1], N)), d2 = fabsf(Phys_Dot(A[2], N));
    const int i = (d2 >= d0 && d2 >= d1) ? 2 : (d0 >= d1 ? 0 : 1);
    const int a = i == 0 ? 1 : 0, b = i == 2 ? 1 : 2;
    // Picks the face whose outward direction opposes N, the one turned towards the triangle's
    // front.
    const float side = Phys_Dot(A[i], N) <= 0.0f ? h[i] : -h[i];
    float centre[3], va[3], vb[3];
    for (int k = 0; k < 3; ++k) {
      // Coordinates are relative to V2, so planes through V2 have offset 0 in the clips below.
      centre[k] = p[k] + side * A[i][k] - V2[k];
      va[k] = h[a] * A[a][k];
      vb[k] = h[b] * A[b][k];
    }
    float bufA[BOXTRI_CLIP_POINTS][4], bufB[BOXTRI_CLIP_POINTS][4];
    // The signs go around the face's outline; the clipper needs neighbouring corners in sequence.
    const float sa[4] = {1, -1, -1, 1}, sb[4] = {-1, -1, 1, 1};
    for (int v = 0; v < 4; ++v) {
      for (int k = 0; k < 3; ++k) bufA[v][k] = centre[k] + sa[v] * va[k] + sb[v] * vb[k];
      bufA[v][3] = 0.0f;
    }
    const float negN[3] = {-N[0], -N[1], -N[2]};
    float n1[3], n2[3], n3[3], v20[3];
    // n1, n2 and n3 point into the triangle from its edges. The edge from V1 to V0 misses V2, so
    // its plane alone needs an offset.
    Phys_Cross(N, E[0], n1);
    dNormalize3(n1);
    Phys_Cross(N, E[2], n2);
    dNormalize3(n2);
    Phys_Sub(V2, V0, v20);
    Phys_Cross(N, v20, n3);
    dNormalize3(n3);
    // Keeps the part of the box face on or below the triangle plane. Four clips end in bufA.
    int count = _cldClipPolyToPlaneImpl(bufA, 4, bufB, negN, 0.0f);
    count = _cldClipPolyToPlaneImpl(bufB, count, bufA, n1, 0.0f);
    count = _cldClipPolyToPlaneImpl(bufA, count, bufB, n2, Phys_Dot(v20, n2));
    count = _cldClipPolyToPlaneImpl(bufB, count, bufA, n3, 0.0f);
    for (int v = 0; v < count && !out.Full(); ++v) {
      float pos[3];
      for (int k = 0; k < 3; ++k) pos[k] = bufA[v][k] + V2[k];
      out.Add(pos, negN, fmaxf(-Phys_Dot(N, bufA[v]), 0.0f));
    }
  }
  return out.count;
}
