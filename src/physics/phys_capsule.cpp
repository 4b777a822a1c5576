// Capsules against terrain triangles and world brushes: a separating-axis test between the capsule
// and one triangle, a contact segment on the capsule's surface clipped to the triangle, and a small
// global buffer of local contacts de-duplicated before it reaches the output list. A brush is cut
// into triangles from the face that separates least, with test variants that ignore the cuts.
#include <cmath>
#include <cstring>

#include "core/ar_math.h"
#include "physics/phys_coll.h"

// Shared work buffer. A collision sets the count to 0, the triangle tests append to it, and
// Phys_FlushLocalContacts copies the survivors out. It has a single owner at a time, so one
// collision must flush before the next starts.
PhysLocalContact localContacts[PHYS_MAX_LOCAL_CONTACTS];
// The flush does not clear this, so each entry point has to set it to 0 before building contacts.
int numLocalContacts;

namespace {

// Points up to this far outside an edge's side plane survive the clip.
constexpr float CAPSULE_EDGE_SLACK = 1e-6f;
// Largest difference in position and normal at which two contacts count as one.
constexpr float CAPSULE_SAME_CONTACT = 0.001f;

// The best axis so far. depth is zero or negative and nearer zero is better; centre and triHalf
// describe the triangle's interval on the axis, measured from the capsule centre; number 0 means
// no axis has been accepted.
struct PhysAxisTest {
  float depth;
  float centre;
  int number;
  float triHalf;
  float normal[3];
};

// Returns 0 if the axis separates the shapes, otherwise 1, updating best if the overlap is
// smaller. The corners must be relative to the capsule centre, which makes the capsule's interval
// symmetric about zero.
int Phys_TestAxis(PhysAxisTest *best, const PhysCapsule *capsule, const float *V0, const float *V1, const float *V2,
                  const float *axis, int number, int noFlip) {
  const float len = sqrtf(Phys_Dot(axis, axis));
  // An axis of almost no length comes from parallel or touching features. It proves nothing, so it
  // counts as not separating.
  if (double(len) < 1e-6) return 1;
  const float u[3] = {axis[0] / len, axis[1] / len, axis[2] / len};
  const float capHalf = fabsf(Phys_Dot(u, capsule->dir)) * capsule->halfLength + capsule->radius;
  const float p0 = Phys_Dot(u, V0), p1 = Phys_Dot(u, V1), p2 = Phys_Dot(u, V2);
  const float lo = fminf(p0, fminf(p1, p2)), hi = fmaxf(p0, fmaxf(p1, p2));
  const float m = (lo + hi) * 0.5f, t = (hi - lo) * 0.5f;
  // With capHalf = 1 and a triangle spanning 0.5 to 2.5, m = 1.5 and t = 1, so the depth is 1.5 -
  // 2 = -0.5.
  if (fabsf(m) > capHalf + t) return 0;
  const float depth = fabsf(m) - (capHalf + t);
  if (depth > best->depth) {
    best->depth = depth;
    best->centre = m;
    best->number = number;
    best->triHalf = t;
    memcpy(best->normal, u, sizeof(u));
    // Turns the axis to point from the capsule towards the triangle, and mirrors the centre to
    // match. noFlip keeps the direction it was given.
    if (m < 0.0f && !noFlip) {
      for (float &x : best->normal) x = -x;
      best->centre = -m;
    }
  }
  return 1;
}

// Keeps the part of segment ab where plane.x + plane[3] >= 0, moving the outside end onto the
// plane; returns 0 if nothing is left. The offset is added here, unlike the brush planes, where
// the distance is subtracted. With da = -1 and db = 3, a moves a quarter of the way to b.
int Phys_CapsuleClipEdgeToPlane(float *a, float *b, const float *plane) {
  const float da = Phys_Dot(plane, a) + plane[3];
  const float db = Phys_Dot(plane, b) + plane[3];
  if (da < 0.0f && db < 0.0f) return 0;
  if ((da > 0.0f && db < 0.0f) || (da < 0.0f && db > 0.0f)) {
    float x[3];
    for (int k = 0; k < 3; ++k) x[k] = a[k] - (a[k] - b[k]) * da / (da - db);
    memcpy(da < 0.0f ? a : b, x, sizeof(x));
  }
  return 1;
}

// Says which triangle edges are real. FULL uses all three, END ignores the first edge, and MIDDLE
// uses only the second; the ignored ones are cuts across a larger face.
enum CapsuleVariant { CAPSULE_FULL, CAPSULE_END, CAPSULE_MIDDLE };

// Axis numbers as understood by Phys_CapsuleAxis. The order matters on ties, because a later axis
// must be strictly better to replace an earlier one.
const int kFullOrder[] = {11, 2, 3, 4, 5, 6, 7, 10, 9, 8, 12, 13, 14, 15, 16, 17, 18, 19, 1};
// Leaves out the axes of edge 0 and corner 0: 2, 5, 8, 11, 14 and 17.
const int kEndOrder[] = {1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16, 18, 19};
// Keeps the face normal plus the axes of edge 1 and of the corner it starts from.
const int kMiddleOrder[] = {1, 3, 6, 9, 12, 15, 18};

// Builds candidate axis number: 1 the face normal reversed, 2 to 4 capsule direction cross edge, 5
// to 10 capsule end to edge, 11 to 13 capsule line to corner, 14 to 19 capsule end to corner. The
// result has any length and sign, which Phys_TestAxis sorts out.
void Phys_CapsuleAxis(int number, const float *N, const PhysCapsule *cap, const float (*v)[3], const float (*E)[3],
                      const float *kp, const float *km, float *out) {
  float t[3];
  const float *D = cap->dir;
  switch (number) {
    case 1:
      for (int k = 0; k < 3; ++k) out[k] = -N[k];
      return;
    case 2:
    case 3:
    case 4:
      Phys_Cross(D, E[number - 2], out);
      return;
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10: {
      const int e = (number - 5) % 3;
      // Numbers 5 to 7 use the end kp and 8 to 10 the end km. The double cross product leaves the
      // part of t perpendicular to the edge: number 9 is km against edge 1.
      Phys_Sub(number <= 7 ? kp : km, v[e], t);
      float c[3];
      Phys_Cross(t, E[e], c);
      Phys_Cross(c, E[e], out);
      return;
    }
    case 11:
    case 12:
    case 13: {
      Phys_Sub(v[number - 11], kp, t);
      float c[3];
      Phys_Cross(t, D, c);
      Phys_Cross(c, D, out);
      return;
    }
    default:
      if (number <= 16) {
        Phys_Sub(v[number - 14], kp, out);
      } else {
        Phys_Sub(v[number - 17], km, out);
      }
      return;
  }
}

// Finds the axis of least overlap, then clips the capsule's surface line to the triangle and adds
// its two ends as contacts. The edge planes N x E face inwards only if the corners run
// counter-clockwise as seen from the side N points to.
void Phys_CapsuleBuildContacts(CapsuleVariant variant, const float *N, const PhysCapsule *cap, const float *w0,
                               const float *w1, const float *w2, int surfaceFlags) {
  // Everything relative to the capsule centre.
  float v[3][3];
  Phys_Sub(w0, cap->centre, v[0]);
  Phys_Sub(w1, cap->centre, v[1]);
  Phys_Sub(w2, cap->centre, v[2]);
  float E[3][3];
  Phys_Sub(v[1], v[0], E[0]);
  Phys_Sub(v[2], v[1], E[1]);
  Phys_Sub(v[0], v[2], E[2]);
  float kp[3], km[3];
  for (int k = 0; k < 3; ++k) {
    // These ends are relative to the capsule centre, whereas cap->kp and cap->km are world
    // positions; the two must not be mixed.
    kp[k] = cap->halfLength * cap->dir[k];
    km[k] = -kp[k];
  }
  const int *order = kFullOrder;
  int orderCount = static_cast<int>(sizeof(kFullOrder) / sizeof(int));
  if (variant == CAPSULE_END) {
    order = kEndOrder;
    orderCount = static_cast<int>(sizeof(kEndOrder) / sizeof(int));
  } else if (variant == CAPSULE_MIDDLE) {
    order = kMiddleOrder;
    orderCount = static_cast<int>(sizeof(kMiddleOrder) / sizeof(int));
  }
  PhysAxisTest best = {-PHYS_FLT_MAX, 0.0f, 0, 0.0f, {0.0f, 0.0f, 0.0f}};
  for (int i = 0; i < orderCount; ++i) {
    float axis[3];
    Phys_CapsuleAxis(order[i], N, cap, v, E, kp, km, axis);
    // The face axis keeps its direction, so that contact normal is always -N. A single separating
    // axis ends the test without contacts.
    if (!Phys_TestAxis(&best, cap, v[0], v[1], v[2], axis, order[i], order[i] == 1)) return;
  }
  if (best.number == 0) return;
  const float *n = best.normal;
  // The capsule's surface line nearest the triangle, relative to v0.
  float s1[3], s2[3];
  for (int k = 0; k < 3; ++k) {
    const float base = cap->radius * n[k] - v[0][k];
    s1[k] = base + cap->halfLength * cap->dir[k];
    s2[k] = base - cap->halfLength * cap->dir[k];
  }
  const float below[4] = {-N[0], -N[1], -N[2], 0.0f};
  // Keeps the part of the line on or below the triangle's plane. The offset is zero because v0 is
  // the origin here.
  if (!Phys_CapsuleClipEdgeToPlane(s1, s2, below)) return;
  const int first = variant == CAPSULE_FULL ? 0 : 1;
  const int last = variant == CAPSULE_MIDDLE ? 1 : 2;
  for (int e = first; e <= last; ++e) {
    float plane[4];
    Phys_Cross(N, E[e], plane);
    // Edges 0 and 2 touch v0, the origin, so their planes need only the slack. Edge 1 starts at
    // v1, which is E[0] from v0, and needs that offset as well.
    plane[3] = e == 1 ? CAPSULE_EDGE_SLACK - Phys_Dot(E[0], plane) : CAPSULE_EDGE_SLACK;
    if (!Phys_CapsuleClipEdgeToPlane(s1, s2, plane)) return;
  }
  // Where the triangle begins along n. With centre 1.5 and half extent 1 this is 0.5, so a surface
  // point at 1.0 is 0.5 deep.
  const float nearSide = best.centre - best.triHalf;
  const float *ends[2] = {s1, s2};
  for (const float *s : ends) {
    if (numLocalContacts >= PHYS_MAX_LOCAL_CONTACTS) return;
    float rel[3];  // relative to the centre
    for (int k = 0; k < 3; ++k) rel[k] = s[k] + v[0][k];
    float depth = Phys_Dot(rel, n) - nearSide;
    // On a tilted capsule one end may not reach the triangle along n. It is kept as a contact of
    // zero depth instead of being dropped.
    if (depth < 0.0f) depth = 0.0f;
    PhysLocalContact &c = localContacts[numLocalContacts++];
    for (int k = 0; k < 3; ++k) {
      c.pos[k] = rel[k] + cap->centre[k];
      c.normal[k] = n[k];
    }
    c.depth = depth;
    c.surfFlags = surfaceFlags;
    c.keep = 1;
  }
}

}  // namespace

void Phys_BuildCapsule(const PhysGeomQuery *query, PhysCapsule *capsule) {
  // An axisNum outside 1 to 3 falls back to 3: 0 selects row 2, while 1 selects row 0.
  const int row = (query->axisNum >= 1 && query->axisNum <= 3 ? query->axisNum : 3) - 1;
  for (int k = 0; k < 3; ++k) {
    capsule->centre[k] = query->pos[k];
    capsule->dir[k] = -query->axis[row][k];
  }
  capsule->radius = query->shape.cyl[0];
  capsule->halfLength = query->shape.cyl[2];
  for (int k = 0; k < 3; ++k) {
    capsule->km[k] = capsule->centre[k] - capsule->halfLength * capsule->dir[k];
    capsule->kp[k] = capsule->centre[k] + capsule->halfLength * capsule->dir[k];
  }
}

void Phys_CapsuleBuildContactsForTri(const float *normal, const PhysCapsule *capsule, const float *v0, const float *v1,
                                     const float *v2, int surfaceFlags) {
  Phys_CapsuleBuildContacts(CAPSULE_FULL, normal, capsule, v0, v1, v2, surfaceFlags);
}

void Phys_CapsuleBuildContactsForTriEndEdges(const float *normal, const PhysCapsule *capsule, const float *v0,
                                             const float *v1, const float *v2, int surfaceFlags) {
  Phys_CapsuleBuildContacts(CAPSULE_END, normal, capsule, v0, v1, v2, surfaceFlags);
}

void Phys_CapsuleBuildContactsForTriMiddle(const float *normal, const PhysCapsule *capsule, const float *v0,
                                           const float *v1, const float *v2, int surfaceFlags) {
  Phys_CapsuleBuildContacts(CAPSULE_MIDDLE, normal, capsule, v0, v1, v2, surfaceFlags);
}

// True if the ends lie on opposite sides of the plane or the nearer one is closer than the radius.
// Ends at 2 and 5 with radius 1 miss it.
int Phys_TestCapsulePlane(const float *plane, const PhysCapsule *capsule) {
  const float d1 = Phys_Dot(plane, capsule->km) - plane[3];
  const float d2 = Phys_Dot(plane, capsule->kp) - plane[3];
  if (d1 * d2 < 0.0f) return 1;
  return capsule->radius > fminf(fabsf(d1), fabsf(d2)) ? 1 : 0;
}

float Phys_DistanceOfCapsuleFromPlane(const float *plane, const PhysCapsule *capsule) {
  // With the centre behind the plane, that plane can neither separate the capsule nor beat the
  // starting value in the search for a candidate face.
  if (Phys_Dot(plane, capsule->centre) - plane[3] < 0.0f) return -PHYS_FLT_MAX;
  return fminf(Phys_Dot(plane, capsule->km) - plane[3] - capsule->radius, Phys_Dot(plane, capsule->kp) - plane[3] - capsule->radius);
}

// Marks duplicates first and copies out afterwards. A marked contact still takes part in
// comparisons: if A matches B and B matches C, with depths 1, 2 and 3, only C is left.
void Phys_FlushLocalContacts(PhysContactList *list) {
  for (int j = 0; j < numLocalContacts; ++j) {
    for (int k = j + 1; k < numLocalContacts; ++k) {
      PhysLocalContact &a = localContacts[j], &b = localContacts[k];
      if (!VecNCompareCustomEpsilon(a.pos, b.pos, CAPSULE_SAME_CONTACT, 3) ||
          !VecNCompareCustomEpsilon(a.normal, b.normal, CAPSULE_SAME_CONTACT, 3)) {
        continue;
      }
      // The shallower copy goes; of two equally deep ones, the earlier.
      if (b.depth >= a.depth) {
        a.keep = 0;
      } else {
        b.keep = 0;
      }
    }
  }
  for (int j = 0; j < numLocalContacts; ++j) {
    const PhysLocalContact &c = localContacts[j];
    if (c.keep) Phys_AddContactData(list, c.depth, c.normal, c.pos, c.surfFlags);
  }
}

void Phys_CollideCapsuleWithTriangleList(const uint16_t *indices, const float (*verts)[3], int triCount,
                                         const PhysGeomQuery *query, int surfaceFlags, PhysContactList *list) {
  if (list->contactCount >= list->maxContacts) return;
  PhysCapsule capsule;
  Phys_BuildCapsule(query, &capsule);
  numLocalContacts = 0;
  for (int t = 0; t < triCount; ++t) {
    const float *a = verts[indices[3 * t]], *b = verts[indices[3 * t + 1]], *c = verts[indices[3 * t + 2]];
    const float tri[3][3] = {{a[0], a[1], a[2]}, {b[0], b[1], b[2]}, {c[0], c[1], c[2]}};
    float plane[4];
    if (!Phys_GetPlaneForTriangle2(tri, capsule.centre, query->radius, plane)) continue;
    // A cheap test against the plane that spares distant triangles the 19 axes.
    if (!Phys_TestCapsulePlane(plane, &capsule)) continue;
    // The last two corners are swapped, which reverses the winding for the edge planes N x E.
    Phys_CapsuleBuildContactsForTri(plane, &capsule, a, c, b, surfaceFlags);
  }
  Phys_FlushLocalContacts(list);
}

void Phys_CollideCapsuleWithBrush(const cbrush_t *brush, const PhysGeomQuery *query, PhysContactList *list) {
  numLocalContacts = 0;
  PhysCapsule capsule;
  Phys_BuildCapsule(query, &capsule);
  float axial[6][4];
  Phys_BuildAxialPlanes(brush, axial);
  const int faces = 6 + static_cast<int>(brush->numSides);
  int candidate = -1;
  float best = -PHYS_FLT_MAX;
  float candPlane[4] = {0, 0, 0, 0};
  for (int f = 0; f < faces; ++f) {
    float plane[4];
    Phys_GetBrushFacePlane(brush, f, axial, plane);
    const float s = Phys_DistanceOfCapsuleFromPlane(plane, &capsule);
    if (s >= 0.0f) return;
    // Of the faces the capsule centre is in front of, takes the one with separation closest to
    // zero.
    if (Phys_BrushFaceEdgeCount(brush, f) && s > best) {
      best = s;
      candidate = f;
      memcpy(candPlane, plane, sizeof(plane));
    }
  }
  if (candidate < 0 || !Phys_TestCapsulePlane(candPlane, &capsule)) return;
  float pts[PHYS_CLIP_VERTS][3];
  PhysPoly winding = {pts, 0};
  Phys_GetWindingForBrushFace2(brush, candidate, &winding, PHYS_CLIP_VERTS, axial);
  if (!winding.ptCount) return;
  if (Phys_CvarOn(phys_drawCollisionWorld)) Phys_DrawPoly(&winding, colorCyan);
  const int surfaceFlags = Phys_GetSurfaceFlagsFromBrush(brush, candidate);
  const float *N = candPlane;
  const int n = static_cast<int>(winding.ptCount);
  if (n == 3) {
    Phys_CapsuleBuildContactsForTri(N, &capsule, pts[0], pts[2], pts[1], surfaceFlags);
  } else {
    // Fans the face out from w0, with the cut as the ignored first edge. For 6 corners this call
    // covers edges w0 w1 and w1 w2, the loop covers w2 w3 and w3 w4, and the last call covers the
    // other two. With 4 corners the loop does not run.
    Phys_CapsuleBuildContactsForTriEndEdges(N, &capsule, pts[0], pts[2], pts[1], surfaceFlags);
    for (int k = 2; k <= n - 3; ++k) Phys_CapsuleBuildContactsForTriMiddle(N, &capsule, pts[0], pts[k + 1], pts[k], surfaceFlags);
    // The rest of the face: the corners w(n-2), w(n-1) and w0 with the edges w(n-2) w(n-1) and
    // w(n-1) w0; the ignored first edge is the cut from w(n-2) back to w0.
    Phys_CapsuleBuildContactsForTriEndEdges(N, &capsule, pts[n - 2], pts[0], pts[n - 1], surfaceFlags);
  }
  Phys_FlushLocalContacts(list);
}
