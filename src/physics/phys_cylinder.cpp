// Cylinders against convex faces: a separating-axis test of the solid cylinder against the face's
// polygon (face normal, cylinder axis, edge, vertex and circle-edge axes) and contacts by the axis
// of least penetration; brushes hand over their least separated face, triangle lists each triangle.
#include <cmath>
#include <cstring>

#include "core/ar_math.h"
#include "physics/phys_coll.h"

namespace {

// Lengths below this, and edge-to-axis cosines below it, count as zero: the axis or edge is
// skipped before anything is normalised or divided by it.
constexpr float CYL_MIN_AXIS = 0.00001f;
// Compared with |n·A|, the sine of the cylinder axis's tilt out of the face plane; 0.02 is about
// 1.1 degrees.
constexpr float CYL_EDGE_AXES_MIN_TILT = 0.02f;
// Cosine between face normal and cylinder axis, so a cap counts as facing the face up to about
// 25.8 degrees of tilt.
constexpr float CYL_ENDCAP_MIN_ALIGN = 0.9f;
// Depth in world units by which a circle-edge axis must beat the best axis so far, which keeps the
// simpler contact types when the depths are close.
constexpr float CYL_CIRCLE_EDGE_BIAS = 1.0f;
// Compared with the squared length of A x d, so it depends on the segment's length as well as its
// angle to the axis.
constexpr float CYL_MIN_PARALLEL = 0.001f;
// Squared length, so directions shorter than 0.00001 are treated as having no direction.
constexpr float CYL_MIN_DIR_SQ = 1e-10f;

// Unit circle in 45 degree steps. Entry 2 is (0, 1), which the endcap code maps to the rim point
// that reaches furthest towards the face.
const float circleCoords[8][2] = {{1.0f, 0.0f},          {0.70710677f, 0.70710677f},   {0.0f, 1.0f},
                                  {-0.70710677f, 0.70710677f}, {-1.0f, 0.0f},           {-0.70710677f, -0.70710677f},
                                  {0.0f, -1.0f},         {0.70710677f, -0.70710677f}};

// O is the centre, A the unit axis, R the radius and H half the height: the caps lie at O + H*A
// and O - H*A. B is the body position, a second reference point for deciding which side of a plane
// the cylinder is on. The pointers come from the query, so it must outlive this record.
struct PhysCylinder {
  const float *O;
  const float *A;
  const float *nextAxis;  // the geom's next local axis after the cylinder's
  float R;
  float H;
  const float *B;
};

// The least penetration found so far. The id encodes the axis kind and, for a face of k points,
// the feature: 1 face normal, 2 cylinder axis, 3 to k+2 edges, k+3 to 2k+2 vertices, then two per
// edge for the top and bottom circles. A triangle uses 3-5, 6-8 and 9-14.
struct CylBestAxis {
  float depth;
  int id;
  float normal[3];
};

PhysCylinder Phys_CylinderFromQuery(const PhysGeomQuery *q) {
  // axisNum counts from 1 and anything out of range falls back to 3. For 3 the row is 2 and the
  // next axis wraps round to row 0.
  const int row = (q->axisNum >= 1 && q->axisNum <= 3 ? q->axisNum : 3) - 1;
  return PhysCylinder{q->pos, q->axis[row], q->axis[(row + 1) % 3], q->shape.cyl[0], q->shape.cyl[2], q->bodyPos};
}

// Signed gap between the plane and the cylinder's nearest point, negative when it reaches through.
// With the axis along the normal, H 5 and the centre 4 in front, the result is 4 - 5 = -1. When
// centre and body position are both behind, it returns the lowest value, so the brush code neither
// stops at this face nor picks it.
float Phys_DistanceOfCylinderFromPlane(const float *plane, const PhysCylinder &cyl) {
  const float dc = Phys_Dot(plane, cyl.O) - plane[3];
  const float db = Phys_Dot(plane, cyl.B) - plane[3];
  if (dc < 0.0f && db < 0.0f) return -PHYS_FLT_MAX;
  // The clamp keeps rounding from pushing the cosine past 1, which would make the square root
  // below NaN.
  const float c = fminf(fabsf(Phys_Dot(plane, cyl.A)), 1.0f);
  return dc - c * cyl.H - sqrtf(1.0f - c * c) * cyl.R;
}

// Projects cylinder and polygon on one unit axis and returns 0 if they are apart, 1 if they
// overlap. An overlap shallower than the best by more than the bias replaces it, unless testOnly
// is set. On equal depth the earlier axis stays, so the order of the tests matters.
int Phys_CylinderFaceTestAxis(const float *refNormal, const PhysPoly *face, const PhysCylinder &cyl, float bias,
                              const float *axis, CylBestAxis *best, int id, int testOnly) {
  float w[3] = {axis[0], axis[1], axis[2]};
  // The axis is turned against the face normal, so the stored normal points from the cylinder into
  // the face and the depth is measured from the front.
  if (Phys_Dot(w, refNormal) > 0.0f) {
    for (float &x : w) x = -x;
  }
  const float c = fminf(fabsf(Phys_Dot(w, cyl.A)), 1.0f);
  // Half the cylinder's extent along w: the disc contributes R times the sine and the height H
  // times the cosine of the angle to A.
  const float r = sqrtf(1.0f - c * c) * cyl.R + c * cyl.H;
  float mn = PHYS_FLT_MAX, mx = -PHYS_FLT_MAX;
  const float wo = Phys_Dot(w, cyl.O);
  for (unsigned i = 0; i < face->ptCount; ++i) {
    const float s = Phys_Dot(w, face->pts[i]) - wo;
    mn = fminf(mn, s);
    mx = fmaxf(mx, s);
  }
  if (face->ptCount == 0 || mn > r || mx < -r) return 0;
  if (testOnly) return 1;
  // r - mn is how far the cylinder must back out along -w. With r 5 and mn 3 the depth is 2, and a
  // bias of 1 lets it replace only a best deeper than 3.
  if (best->depth > bias + (r - mn)) {
    best->depth = r - mn;
    best->id = id;
    memcpy(best->normal, w, sizeof(w));
  }
  return 1;
}

// Tests the axis between a cap's rim and a face edge. S is the edge start, E the edge vector (not
// its end point) and P the cap centre. Returning 1 for a degenerate case only means that no
// separation was shown, so the caller goes on.
int Phys_TestCircleToEdgeAxis(const float *refNormal, const PhysPoly *face, const float *S, const float *E,
                              const PhysCylinder &cyl, const float *P, CylBestAxis *best, int id) {
  float e[3];
  if (Vec3NormalizeTo(E, e) < CYL_MIN_AXIS) return 1;
  const float eA = Phys_Dot(e, cyl.A);
  // An edge parallel to the cap plane never crosses it, and eA is the divisor below.
  if (fabsf(eA) < CYL_MIN_AXIS) return 1;
  float c[3];
  Phys_Cross(e, refNormal, c);
  if (Phys_Dot(c, cyl.O) > Phys_Dot(c, S) && Phys_Dot(c, cyl.A) > 0.0f) return 1;
  float ps[3];
  Phys_Sub(P, S, ps);
  // Distance along the edge line to the point where it crosses the cap's plane.
  const float t = Phys_Dot(ps, cyl.A) / eA;
  float D[3];
  for (int k = 0; k < 3; ++k) D[k] = P[k] - (S[k] + e[k] * t);
  float da[3], axis[3], unit[3];
  // D runs in the cap plane from that crossing to the cap centre, so D x A is the rim's tangent on
  // that line. The axis is perpendicular to both this tangent and the edge.
  Phys_Cross(D, cyl.A, da);
  Phys_Cross(da, e, axis);
  if (Vec3NormalizeTo(axis, unit) == 0.0f) memcpy(unit, axis, sizeof(axis));
  return Phys_CylinderFaceTestAxis(refNormal, face, cyl, CYL_CIRCLE_EDGE_BIAS, unit, best, id, 0);
}

// Cuts a segment against the infinitely long cylinder and writes the entry and exit points,
// clamped to the segment's ends. Returns 2 on a hit and 0 on a miss or when the segment runs
// nearly parallel to the axis, even inside it.
int Phys_ClipLineSegmentAgainstCylinderRadius(const float *p0, const float *p1, const PhysCylinder &cyl,
                                              float (*out)[3]) {
  float d[3], ad[3], rel[3], c2[3];
  Phys_Sub(p1, p0, d);
  Phys_Cross(cyl.A, d, ad);
  const float L = Phys_Dot(ad, ad);
  if (L < CYL_MIN_PARALLEL) return 0;
  Phys_Sub(p0, cyl.O, rel);
  Phys_Cross(cyl.A, rel, c2);
  // Crossing with A drops the part along the axis, leaving a quadratic in t for distance R. With R
  // 1 and a segment from -2 to 2 straight through the axis, L is 16, b -16 and cc 3, giving t 0.25
  // and 0.75, the points -1 and 1.
  const float b = 2.0f * Phys_Dot(ad, c2);
  const float cc = Phys_Dot(c2, c2) - cyl.R * cyl.R;
  const float disc = b * b - 4.0f * L * cc;
  if (disc < 0.0f) return 0;
  const float root = sqrtf(disc);
  const float t0 = (-b - root) / (2.0f * L), t1 = (root - b) / (2.0f * L);
  if (t0 > 1.0f || t1 < 0.0f) return 0;
  for (int k = 0; k < 3; ++k) {
    out[0][k] = t0 > 0.0f ? p0[k] + t0 * d[k] : p0[k];
    out[1][k] = t1 < 1.0f ? p0[k] + t1 * d[k] : p1[k];
  }
  return 2;
}

// Replaces the cap nearest the face by an octagon inscribed in its rim and lets the polygon
// clipper make the contacts, so a cylinder standing on a face gets several points of support.
void Phys_ClipCylinderEndcapToPoly(const float *plane, const PhysPoly *face, const PhysCylinder &cyl, int surfaceFlags,
                                   PhysContactList *list) {
  float a[3] = {cyl.A[0], cyl.A[1], cyl.A[2]};
  if (Phys_Dot(a, plane) > 0.0f) {
    for (float &x : a) x = -x;
  }
  float u[3];
  const float na = Phys_Dot(plane, a);
  // The part of the reversed face normal that lies in the cap plane: the direction in which the
  // tilted cap dips deepest. An octagon corner is put exactly there, so the deepest rim point is
  // kept.
  for (int k = 0; k < 3; ++k) u[k] = na * a[k] - plane[k];
  if (Phys_Dot(u, u) >= CYL_MIN_DIR_SQ) {
    float tmp[3] = {u[0], u[1], u[2]};
    Vec3NormalizeTo(tmp, u);
  } else {
    // A cap flush with the face has no deepest direction. The geom's next axis is perpendicular to
    // the cylinder's and turns with the body, so the corners stay put on it.
    memcpy(u, cyl.nextAxis, sizeof(u));
  }
  float v[3];
  Phys_Cross(u, a, v);
  float octagon[8][3];
  for (int i = 0; i < 8; ++i) {
    for (int k = 0; k < 3; ++k) {
      octagon[i][k] =
          cyl.O[k] + cyl.H * a[k] + cyl.R * circleCoords[i][0] * v[k] + cyl.R * circleCoords[i][1] * u[k];
    }
  }
  const PhysPoly octa = {octagon, 8};
  const float normal[3] = {-plane[0], -plane[1], -plane[2]};
  Phys_ProjectFaceOntoFaceAndClip(plane, face, &octa, surfaceFlags, list, normal);
}

// Runs the axis tests in order, leaving at the first that separates, then builds contacts for the
// axis of least depth. Face, edge, vertex and circle tests all share one best record, and its id
// tells the second half which feature to rebuild.
void Phys_CollideCylinderWithFaceImpl(const float *plane, const PhysPoly *face, const PhysCylinder &cyl,
                                      int surfaceFlags, PhysContactList *list) {
  const float *n = plane;
  // Faces are one-sided: with both centre and body position on or behind the plane there is no
  // contact. One of them in front is enough to go on.
  if (Phys_Dot(n, cyl.O) - plane[3] <= 0.0f && Phys_Dot(n, cyl.B) - plane[3] <= 0.0f) return;
  const int k = static_cast<int>(face->ptCount);
  if (k <= 0) return;
  CylBestAxis best = {PHYS_FLT_MAX, 0, {0, 0, 0}};
  const float negN[3] = {-n[0], -n[1], -n[2]};
  if (!Phys_CylinderFaceTestAxis(n, face, cyl, 0.0f, negN, &best, 1, 0)) return;
  if (!Phys_CylinderFaceTestAxis(n, face, cyl, 0.0f, cyl.A, &best, 2, 0)) return;
  const float (*P)[3] = face->pts;
  // With the cylinder lying flat along the face, A x E is nearly the face normal for every edge,
  // which axis 1 already covers.
  if (fabsf(Phys_Dot(n, cyl.A)) > CYL_EDGE_AXES_MIN_TILT) {
    for (int j = 0; j < k; ++j) {
      float E[3], w[3];
      Phys_Sub(P[(j + 1) % k], P[j], E);
      Phys_Cross(cyl.A, E, w);
      if (Phys_Dot(w, n) > 0.0f) {
        for (float &x : w) x = -x;
      }
      float unit[3];
      if (Vec3NormalizeTo(w, unit) <= CYL_MIN_AXIS) continue;
      float en[3];
      Phys_Cross(E, n, en);
      // An axis leaning against E x n may still prove separation but may not become the contact
      // axis.
      const int testOnly = Phys_Dot(unit, en) < 0.0f;
      if (!Phys_CylinderFaceTestAxis(n, face, cyl, 0.0f, unit, &best, 3 + j, testOnly)) return;
    }
  }
  for (int j = 0; j < k; ++j) {
    float rel[3], w[3], unit[3];
    Phys_Sub(P[j], cyl.O, rel);
    const float along = Phys_Dot(rel, cyl.A);
    // Removing the part along A leaves the radial direction from the cylinder's axis to the
    // vertex; a vertex on the axis has none and is skipped.
    for (int c = 0; c < 3; ++c) w[c] = rel[c] - cyl.A[c] * along;
    if (Vec3NormalizeTo(w, unit) <= CYL_MIN_AXIS) continue;
    if (!Phys_CylinderFaceTestAxis(n, face, cyl, 0.0f, unit, &best, k + 3 + j, 0)) return;
  }
  float top[3], bottom[3];
  for (int c = 0; c < 3; ++c) {
    top[c] = cyl.O[c] + cyl.H * cyl.A[c];
    bottom[c] = cyl.O[c] - cyl.H * cyl.A[c];
  }
  for (int j = 0; j < k; ++j) {
    float E[3];
    Phys_Sub(P[(j + 1) % k], P[j], E);
    if (!Phys_TestCircleToEdgeAxis(n, face, P[j], E, cyl, top, &best, 2 * k + 3 + 2 * j)) return;
    if (!Phys_TestCircleToEdgeAxis(n, face, P[j], E, cyl, bottom, &best, 2 * k + 4 + 2 * j)) return;
  }

  const float *N = best.normal;
  if (best.id == 1) {
    if (fabsf(Phys_Dot(N, cyl.A)) >= CYL_ENDCAP_MIN_ALIGN) {
      Phys_ClipCylinderEndcapToPoly(plane, face, cyl, surfaceFlags, list);
      return;
    }
    float v[3];
    const float an = Phys_Dot(cyl.A, N);
    // The side faces the face: N without its part along A is the radial direction to the line on
    // the surface nearest the face. That line, cut to the polygon, gives up to two contacts.
    for (int c = 0; c < 3; ++c) v[c] = N[c] - cyl.A[c] * an;
    float unit[3];
    if (Vec3NormalizeTo(v, unit) < CYL_MIN_AXIS) return;
    float s0[3], s1[3];
    for (int c = 0; c < 3; ++c) {
      s0[c] = cyl.O[c] + cyl.R * unit[c] + cyl.H * cyl.A[c];
      s1[c] = cyl.O[c] + cyl.R * unit[c] - cyl.H * cyl.A[c];
    }
    if (!Phys_ClipLineSegmentAgainstPoly(n, P, k, s0, s1)) return;
    const float *ends[2] = {s0, s1};
    for (const float *s : ends) {
      const float depth = plane[3] - Phys_Dot(n, s);
      if (depth >= 0.0f) Phys_AddContactData(list, depth, N, s, surfaceFlags);
    }
  } else if (best.id == 2) {
    // The cylinder's own axis won, so the polygon is clipped to the cylinder's radius and each
    // remaining point becomes a contact against the cap.
    float pts[PHYS_CLIP_VERTS][3];
    int count = 0;
    auto Inside = [&cyl](const float *p) {
      float rel[3];
      Phys_Sub(p, cyl.O, rel);
      const float along = Phys_Dot(rel, cyl.A);
      return cyl.R * cyl.R >= Phys_Dot(rel, rel) - along * along;
    };
    auto Add = [&](const float *p) {
      // One edge can add two points, so the loop's own limit is not enough and the room is checked
      // here too.
      if (count < PHYS_CLIP_VERTS) memcpy(pts[count++], p, sizeof(float) * 3);
    };
    // Starting from the last vertex makes the first pass handle the closing edge.
    const float *prev = P[k - 1];
    bool prevIn = Inside(prev);
    for (int j = 0; j < k && count <= PHYS_CLIP_VERTS - 1; ++j) {
      const float *cur = P[j];
      const bool curIn = Inside(cur);
      float hit[2][3];
      if (prevIn && curIn) {
        Add(cur);
      } else if (prevIn) {
        if (Phys_ClipLineSegmentAgainstCylinderRadius(prev, cur, cyl, hit)) Add(hit[1]);
      } else if (curIn) {
        if (Phys_ClipLineSegmentAgainstCylinderRadius(prev, cur, cyl, hit)) Add(hit[0]);
        Add(cur);
      } else if (Phys_ClipLineSegmentAgainstCylinderRadius(prev, cur, cyl, hit)) {
        Add(hit[0]);
        Add(hit[1]);
      }
      prev = cur;
      prevIn = curIn;
    }
    const float ao = Phys_Dot(cyl.A, cyl.O);
    // If A points along the face normal, the cap at -H is the one touching; otherwise the cap at
    // +H is. With H 5, a point at h -3 lies 2 deep in the lower cap.
    const bool facing = Phys_Dot(cyl.A, n) >= 0.0f;
    const float negA[3] = {-cyl.A[0], -cyl.A[1], -cyl.A[2]};
    for (int i = 0; i < count; ++i) {
      const float h = Phys_Dot(cyl.A, pts[i]) - ao;
      if (facing && h >= -cyl.H) {
        Phys_AddContactData(list, h + cyl.H, negA, pts[i], surfaceFlags);
      } else if (!facing && h <= cyl.H) {
        Phys_AddContactData(list, cyl.H - h, cyl.A, pts[i], surfaceFlags);
      }
    }
  } else if (best.id >= 3 && best.id < k + 3) {
    const int j = best.id - 3;
    float E[3];
    Phys_Sub(P[(j + 1) % k], P[j], E);
    float s, t;
    ClosestApproachOfTwoLines(cyl.O, cyl.A, P[j], E, &s, &t);
    float pos[3];
    // E is not normalised here, so t is a fraction of the edge, and the contact lies on the edge's
    // line rather than on the cylinder's.
    for (int c = 0; c < 3; ++c) pos[c] = P[j][c] + t * E[c];
    Phys_AddContactData(list, best.depth, N, pos, surfaceFlags);
  } else if (best.id >= k + 3 && best.id < 2 * k + 3) {
    Phys_AddContactData(list, best.depth, N, P[best.id - k - 3], surfaceFlags);
  } else if (best.id >= 2 * k + 3) {
    // Two ids per edge, so halving gives the edge for either cap: in a triangle 9 and 10 both give
    // edge 0. The cap is chosen again below by which end lies further along N.
    const int j = (best.id - 3 - 2 * k) / 2;
    float E[3], e[3], w[3], wn[3];
    Phys_Sub(P[(j + 1) % k], P[j], E);
    if (Vec3NormalizeTo(E, e) < CYL_MIN_AXIS) return;
    // wn is the normal of the plane holding the edge and the contact normal. Where this plane cuts
    // the cap's circle, the two chord ends become the contact candidates.
    Phys_Cross(e, N, w);
    Vec3NormalizeTo(w, wn);
    const float wp = Phys_Dot(wn, P[j]);
    float Oc[3], Ac[3];
    const float capSign = Phys_Dot(cyl.A, N) >= 0.0f ? 1.0f : -1.0f;
    for (int c = 0; c < 3; ++c) {
      Oc[c] = cyl.O[c] + capSign * cyl.H * cyl.A[c];
      Ac[c] = cyl.A[c];
    }
    if (Phys_Dot(wn, Ac) > 0.0f) {
      for (float &x : Ac) x = -x;
    }
    float q[3], qn[3];
    const float wa = Phys_Dot(wn, Ac);
    for (int c = 0; c < 3; ++c) q[c] = wa * Ac[c] - wn[c];
    if (Phys_Dot(q, q) < CYL_MIN_DIR_SQ) return;
    Vec3NormalizeTo(q, qn);
    float rim[3];
    for (int c = 0; c < 3; ++c) rim[c] = Oc[c] + cyl.R * qn[c];
    const float d0 = Phys_Dot(wn, Oc) - wp, d1 = Phys_Dot(wn, rim) - wp;
    if (d0 <= d1) return;
    // Distance from cap centre to chord, found by interpolating between the centre's and the rim
    // point's distances to the plane. With R 2, d0 1 and d1 -1, s is 1 and the half chord is
    // sqrt(4 - 1), about 1.73.
    const float s = cyl.R * d0 / (d0 - d1);
    const float h2 = cyl.R * cyl.R - s * s;
    // The plane misses the circle or only touches it, so there is no chord.
    if (h2 <= 0.0f) return;
    float r[3];
    Phys_Cross(qn, Ac, r);
    const float hr = sqrtf(h2);
    float x0[3], x1[3];
    for (int c = 0; c < 3; ++c) {
      x0[c] = Oc[c] + s * qn[c] + hr * r[c];
      x1[c] = Oc[c] + s * qn[c] - hr * r[c];
    }
    const float *pNext = P[(j + 1) % k];
    // These two planes stand across the edge's ends and trim the chord to the edge's own length.
    const float far[4] = {e[0], e[1], e[2], Phys_Dot(e, pNext)};
    if (!Phys_ClipLineSegmentAgainstPlane(x0, x1, far)) return;
    const float near[4] = {-e[0], -e[1], -e[2], -Phys_Dot(e, P[j])};
    if (!Phys_ClipLineSegmentAgainstPlane(x0, x1, near)) return;
    const float *xs[2] = {x0, x1};
    for (const float *x : xs) {
      const float depth = Phys_Dot(x, N) - Phys_Dot(P[j], N);
      if (depth >= 0.0f) Phys_AddContactData(list, depth, N, x, surfaceFlags);
    }
  }
}

}  // namespace

void Phys_CollideCylinderWithFace(const float *plane, const PhysPoly *face, const PhysGeomQuery *query,
                                  int surfaceFlags, PhysContactList *list) {
  Phys_CollideCylinderWithFaceImpl(plane, face, Phys_CylinderFromQuery(query), surfaceFlags, list);
}

// Any face with the whole cylinder in front of it ends the test. Otherwise the face with the
// smallest penetration makes the contacts, and a narrow query also tries the other faces its
// centre is in front of.
void Phys_CollideCylinderWithBrush(const cbrush_t *brush, const PhysGeomQuery *query, PhysContactList *list) {
  const PhysCylinder cyl = Phys_CylinderFromQuery(query);
  float axial[6][4];
  Phys_BuildAxialPlanes(brush, axial);
  const int faces = 6 + static_cast<int>(brush->numSides);
  int bestFace = -1;
  float bestDist = -PHYS_FLT_MAX;
  float bestPlane[4] = {0, 0, 0, 0};
  for (int f = 0; f < faces; ++f) {
    float plane[4];
    Phys_GetBrushFacePlane(brush, f, axial, plane);
    const float d = Phys_DistanceOfCylinderFromPlane(plane, cyl);
    if (d >= 0.0f) return;
    // Distances are negative here, so the largest is the shallowest: -0.5 beats -3. Faces without
    // edges can still separate but have no polygon to collide with.
    if (Phys_BrushFaceEdgeCount(brush, f) && d > bestDist) {
      bestDist = d;
      bestFace = f;
      memcpy(bestPlane, plane, sizeof(plane));
    }
  }
  // Reached with no face when centre and body position are both behind every face that has edges.
  if (bestFace < 0) return;
  float pts[PHYS_CLIP_VERTS][3];
  PhysPoly winding = {pts, 0};
  // All calls share one point buffer, so each winding is used up before the next face overwrites
  // it.
  auto Collide = [&](int f, const float *plane) {
    Phys_GetWindingForBrushFace2(brush, f, &winding, PHYS_CLIP_VERTS, axial);
    if (!winding.ptCount) return;
    if (Phys_CvarOn(phys_drawCollisionWorld)) Phys_DrawPoly(&winding, colorCyan);
    Phys_CollideCylinderWithFaceImpl(plane, &winding, cyl, Phys_GetSurfaceFlagsFromBrush(brush, f), list);
  };
  Collide(bestFace, bestPlane);
  if (!query->narrow) return;
  const float *O = cyl.O;
  for (int axis = 0; axis < 3; ++axis) {
    int f = -1;
    if (O[axis] < brush->mins[axis]) {
      // Faces 0 to 5 are the box sides, minimum before maximum on each axis, and the brush's own
      // sides follow from 6. The same number indexes axial.
      f = 2 * axis;
    } else if (O[axis] > brush->maxs[axis]) {
      f = 2 * axis + 1;
    }
    if (f >= 0 && f != bestFace) Collide(f, axial[f]);
  }
  for (unsigned s = 0; s < brush->numSides; ++s) {
    const cplane_t *p = brush->sides[s].plane;
    const int f = 6 + static_cast<int>(s);
    // The best face has already made its contacts; a second pass would add them twice.
    if (f == bestFace || !(Phys_Dot(p->normal, O) > p->dist)) continue;
    const float plane[4] = {p->normal[0], p->normal[1], p->normal[2], p->dist};
    Collide(f, plane);
  }
}

void Phys_CollideCylinderWithTriangleList(const uint16_t *indices, const float (*verts)[3], int triCount,
                                          const PhysGeomQuery *query, int surfaceFlags, PhysContactList *list) {
  const PhysCylinder cyl = Phys_CylinderFromQuery(query);
  for (int t = 0; t < triCount; ++t) {
    float tri[3][3];
    // The three points are gathered into one array because a polygon needs them side by side,
    // while the indices may point anywhere in the vertex list.
    for (int v = 0; v < 3; ++v) memcpy(tri[v], verts[indices[3 * t + v]], sizeof(tri[v]));
    float plane[4];
    // A triangle for which no plane is returned is skipped, and the rest of the list still runs.
    if (!Phys_GetPlaneForTriangle2(tri, cyl.O, query->radius, plane)) continue;
    const PhysPoly face = {tri, 3};
    Phys_CollideCylinderWithFaceImpl(plane, &face, cyl, surfaceFlags, list);
  }
}
