// The colliders the dispatch table keeps for spheres, capped cylinders, planes and rays. No geom of
// those classes is made by this system, so none of these runs in the server; they follow the same
// conventions (normal from geom 2 toward geom 1, geoms set to the collider's own arguments).
#include <cfloat>
#include <cmath>
#include <cstring>

#include "physics/phys_coll.h"
#include "physics/phys_geom.h"

namespace {

// R is stored by rows with four floats to a row, so column k sits at k, 4 + k and 8 + k. That
// column is the geom's local axis k in world space.
inline void Column(const float *R, int k, float *out) {
  out[0] = R[k];
  out[1] = R[4 + k];
  out[2] = R[8 + k];
}
// Gives the first n contacts their geoms and clears the unused fourth floats, then hands n back so
// a collider can end with it. With n of 0 nothing is written.
int Finish(PhysContact *c, int n, dxGeom *o1, dxGeom *o2, int stride) {
  for (int i = 0; i < n; ++i) {
    PhysContact *k = Phys_ContactAt(c, i, stride);
    k->g1 = o1;
    k->g2 = o2;
    k->pos[3] = k->normal[3] = 0.0f;
  }
  return n;
}
void SetContact(PhysContact *c, const float *pos, const float *normal, float depth) {
  memcpy(c->pos, pos, sizeof(float) * 3);
  memcpy(c->normal, normal, sizeof(float) * 3);
  c->depth = depth;
}

// Solves |q + t * dir| = radius, which gives t = -b ± sqrt(b * b - e); dir must be unit length.
// From 5 units before the centre of a sphere of radius 1, b = -5, e = 24 and k = 1, so the hits
// lie at 4 and 6. Mode 0 returns 4. A nonzero mode returns 6, which the capsule collider needs
// when its ray starts inside the capsule but outside the cap's sphere.
int ray_sphere_helper(dxRay *ray, const float *centre, float radius, PhysContact *contact, int mode) {
  float dir[3], q[3];
  Column(ray->R, 2, dir);
  for (int k = 0; k < 3; ++k) q[k] = ray->pos[k] - centre[k];
  const float b = Phys_Dot(q, dir);
  const float e = Phys_Dot(q, q) - radius * radius;
  const float k = b * b - e;
  // A negative discriminant means the ray's whole line passes the sphere by.
  if (k < 0.0f) return 0;
  const float root = sqrtf(k);
  float alpha;
  if (mode && e >= 0.0f) {
    alpha = -b + root;
  } else {
    alpha = -b - root;
    // The near hit lies behind the start when the ray begins inside the sphere, so the exit point
    // is used.
    if (alpha < 0.0f) alpha = -b + root;
  }
  if (alpha < 0.0f || alpha > ray->length) return 0;
  float pos[3], n[3];
  for (int i = 0; i < 3; ++i) {
    pos[i] = ray->pos[i] + alpha * dir[i];
    n[i] = pos[i] - centre[i];
  }
  dNormalize3(n);
  // For a hit from the inside the normal is turned to point inward, back to the side the ray came
  // from.
  if (e < 0.0f || mode) {
    for (float &x : n) x = -x;
  }
  // For rays the depth field holds the distance along the ray, not a penetration.
  SetContact(contact, pos, n, alpha);
  return 1;
}

// Ends of the capsule's core segment, half of lz either way along local z. The radius is not
// included, so the rounded caps reach further by that much.
void CapsuleEnds(dxCCylinder *c, float *a, float *b) {
  for (int k = 0; k < 3; ++k) {
    a[k] = c->pos[k] + c->R[k * 4 + 2] * c->lz * 0.5f;
    b[k] = c->pos[k] - c->R[k * 4 + 2] * c->lz * 0.5f;
  }
}

}  // namespace

void dxSphere::computeAABB() {
  for (int k = 0; k < 3; ++k) {
    aabb[2 * k] = pos[k] - radius;
    aabb[2 * k + 1] = pos[k] + radius;
  }
}
// Each half extent is the core segment's reach on that world axis plus the radius. With lz 4 and
// radius 1, a capsule standing along z gets 3 on z and 1 on x and y.
void dxCCylinder::computeAABB() {
  for (int k = 0; k < 3; ++k) {
    const float e = 0.5f * fabsf(R[k * 4 + 2] * lz) + radius;
    aabb[2 * k] = pos[k] - e;
    aabb[2 * k + 1] = pos[k] + e;
  }
}
void dxPlane::computeAABB() { dInfiniteAABB(this, aabb); }
// The ray may run toward negative coordinates, so start and end are sorted on each axis to keep
// min before max.
void dxRay::computeAABB() {
  for (int k = 0; k < 3; ++k) {
    const float end = pos[k] + R[k * 4 + 2] * length;
    aabb[2 * k] = fminf(pos[k], end);
    aabb[2 * k + 1] = fmaxf(pos[k], end);
  }
}

int dCollideSphereSphere(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride) {
  (void)flags;
  const int n = dCollideSpheres(o1->pos, static_cast<dxSphere *>(o1)->radius, o2->pos,
                                static_cast<dxSphere *>(o2)->radius, contacts);
  return Finish(contacts, n, o1, o2, stride);
}

// Clamps the sphere's centre to the box in the box's own frame to find the nearest box point. A
// centre that needed no clamping is inside the box and is pushed out through the nearest face
// instead, because the nearest point would then be the centre itself and give no direction.
int dCollideSphereBox(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride) {
  (void)flags;
  const float radius = static_cast<dxSphere *>(o1)->radius;
  const float *side = static_cast<dxBox *>(o2)->side;
  const float *R = o2->R;
  float rel[3], t[3], h[3];
  for (int k = 0; k < 3; ++k) rel[k] = o1->pos[k] - o2->pos[k];
  bool clamped = false;
  for (int i = 0; i < 3; ++i) {
    // A dot product with column i of R, which takes the world offset into the box's frame.
    t[i] = R[i] * rel[0] + R[4 + i] * rel[1] + R[8 + i] * rel[2];
    h[i] = side[i] * 0.5f;
    if (t[i] < -h[i]) {
      t[i] = -h[i];
      clamped = true;
    } else if (t[i] > h[i]) {
      t[i] = h[i];
      clamped = true;
    }
  }
  if (!clamped) {
    int best = 0;
    // Finds the face with the least distance left to it. With half size 2 and local x of 1.5 that
    // distance is 0.5, and a radius of 1 makes the depth 1.5.
    float least = h[0] - fabsf(t[0]);
    for (int i = 1; i < 3; ++i) {
      const float d = h[i] - fabsf(t[i]);
      if (d < least) {
        least = d;
        best = i;
      }
    }
    float n[3];
    Column(R, best, n);
    // The box axis points to the positive face, so it is turned for a centre on the negative half.
    // A centre exactly in the middle also takes the negative face.
    if (!(t[best] > 0.0f)) {
      for (float &x : n) x = -x;
    }
    SetContact(contacts, o1->pos, n, least + radius);
    return Finish(contacts, 1, o1, o2, stride);
  }
  float q[3];
  // Takes the clamped point back to world space; from here q is the contact position.
  for (int r = 0; r < 3; ++r) q[r] = R[r * 4] * t[0] + R[r * 4 + 1] * t[1] + R[r * 4 + 2] * t[2] + o2->pos[r];
  float n[3] = {o1->pos[0] - q[0], o1->pos[1] - q[1], o1->pos[2] - q[2]};
  const float depth = radius - sqrtf(Phys_Dot(n, n));
  // Exact touching, with depth 0, still counts as a contact.
  if (depth < 0.0f) return 0;
  dNormalize3(n);
  SetContact(contacts, q, n, depth);
  return Finish(contacts, 1, o1, o2, stride);
}

// The plane is the set of points x with p · x = p[3], and its normal must be unit length. For p[3]
// = 0, a centre 0.75 above the plane and radius 1, the depth is 0.25. The contact lies at the
// sphere's deepest point, not on the plane.
int dCollideSpherePlane(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride) {
  (void)flags;
  const float radius = static_cast<dxSphere *>(o1)->radius;
  const float *p = static_cast<dxPlane *>(o2)->p;
  const float depth = p[3] - Phys_Dot(p, o1->pos) + radius;
  if (depth < 0.0f) return 0;
  float pos[3];
  for (int k = 0; k < 3; ++k) pos[k] = o1->pos[k] - p[k] * radius;
  SetContact(contacts, pos, p, depth);
  return Finish(contacts, 1, o1, o2, stride);
}

// Finds the box corner deepest behind the plane, then adds up to two neighbouring corners so that
// a resting box has more than one support point.
int dCollideBoxPlane(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride) {
  const float *side = static_cast<dxBox *>(o1)->side;
  const float *n = static_cast<dxPlane *>(o2)->p;
  const float *R = o1->R;
  float Av[3], Bv[3], axis[3][3];
  for (int k = 0; k < 3; ++k) {
    Column(R, k, axis[k]);
    Av[k] = side[k] * Phys_Dot(n, axis[k]);
    Bv[k] = fabsf(Av[k]);
  }
  // Half the sum of the projected sides is how far the box reaches from its centre toward the
  // plane. If even that does not get there, no corner touches.
  float depth = n[3] + 0.5f * (Bv[0] + Bv[1] + Bv[2]) - Phys_Dot(n, o1->pos);
  if (depth < 0.0f) return 0;
  // The low 16 bits of flags hold the contact limit. A limit of 0 is treated as 1, and more than
  // three contacts are never made.
  int maxc = flags & 0xffff;
  if (maxc == 0) maxc = 1;
  if (maxc > 3) maxc = 3;
  float corner[3] = {o1->pos[0], o1->pos[1], o1->pos[2]};
  for (int k = 0; k < 3; ++k) {
    // Going against the normal along every box axis ends at the deepest corner.
    const float s = Av[k] > 0.0f ? -0.5f : 0.5f;
    for (int c = 0; c < 3; ++c) corner[c] += s * side[k] * axis[k][c];
  }
  SetContact(contacts, corner, n, depth);
  int ret = 1;
  if (maxc >= 2) {
    // Picks the two sides with the smallest projection on the normal. Their edges lie flattest to
    // the plane, so the corners at their far ends are the likeliest to touch as well.
    int first;
    if (Bv[0] < Bv[1]) {
      first = Bv[2] < Bv[0] ? 2 : 0;
    } else {
      first = Bv[2] < Bv[1] ? 2 : 1;
    }
    const int o1i = first == 0 ? 1 : 0, o2i = first == 2 ? 1 : 2;
    const int second = Bv[o1i] < Bv[o2i] ? o1i : o2i;
    const int order[2] = {first, second};
    for (int s = 0; s < 2 && ret < maxc; ++s) {
      const int k = order[s];
      depth -= Bv[k];
      if (depth < 0.0f) break;
      float pos[3];
      // The opposite sign to the one that found the deepest corner, and a full side rather than
      // half, so this moves to the other end of that edge.
      const float sign = Av[k] > 0.0f ? 1.0f : -1.0f;
      for (int c = 0; c < 3; ++c) pos[c] = corner[c] + sign * side[k] * axis[k][c];
      SetContact(Phys_ContactAt(contacts, ret, stride), pos, n, depth);
      ++ret;
    }
  }
  return Finish(contacts, ret, o1, o2, stride);
}

// Projects the sphere's centre on the capsule's axis and clamps it to the core segment. The
// capsule then acts as a single sphere at that point.
int dCollideCCylinderSphere(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride) {
  (void)flags;
  auto *cyl = static_cast<dxCCylinder *>(o1);
  float axis[3], rel[3], pt[3];
  Column(o1->R, 2, axis);
  for (int k = 0; k < 3; ++k) rel[k] = o2->pos[k] - o1->pos[k];
  float alpha = Phys_Dot(axis, rel);
  const float half = cyl->lz * 0.5f;
  alpha = alpha < -half ? -half : (alpha > half ? half : alpha);
  for (int k = 0; k < 3; ++k) pt[k] = o1->pos[k] + alpha * axis[k];
  const int n = dCollideSpheres(pt, cyl->radius, o2->pos, static_cast<dxSphere *>(o2)->radius, contacts);
  return Finish(contacts, n, o1, o2, stride);
}

int dCollideCCylinderBox(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride) {
  (void)flags;
  auto *cyl = static_cast<dxCCylinder *>(o1);
  float a[3], b[3], onSeg[3], onBox[3];
  CapsuleEnds(cyl, a, b);
  dClosestLineBoxPoints(a, b, o2->pos, o2->R, static_cast<dxBox *>(o2)->side, onSeg, onBox);
  // The nearest box point is handed over as a sphere of radius 0, which leaves a plain sphere test
  // at the nearest pair of points.
  const int n = dCollideSpheres(onSeg, cyl->radius, onBox, 0.0f, contacts);
  return Finish(contacts, n, o1, o2, stride);
}

// Capsules lying side by side have no single nearest pair of points, so nearly parallel ones are
// handled by the overlap of their segments, with up to two contacts. Others use the nearest points
// of the two segments.
int dCollideCCylinderCCylinder(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride) {
  auto *c1 = static_cast<dxCCylinder *>(o1);
  auto *c2 = static_cast<dxCCylinder *>(o2);
  float a1[3], a2[3];
  Column(o1->R, 2, a1);
  Column(o2->R, 2, a2);
  const float L1 = c1->lz * 0.5f, L2 = c2->lz * 0.5f;
  const int maxc = flags & 0xffff;
  float d = Phys_Dot(a1, a2);
  if (1.0f - d * d < 0.00001f) {
    // Makes both axes run the same way, so that one parameter t can walk along both capsules.
    if (d < 0.0f) {
      for (float &x : a2) x = -x;
    }
    float rel[3];
    for (int k = 0; k < 3; ++k) rel[k] = o1->pos[k] - o2->pos[k];
    const float k0 = Phys_Dot(a1, rel);
    // Overlap of the segments, measured from the first capsule's centre; point t there faces t +
    // k0 on the second. With both half lengths 2 and k0 = 1 it runs from -2 to 1. When lo exceeds
    // hi the capsules lie end to end and the general case below takes over.
    const float lo = fmaxf(-L1, -L2 - k0), hi = fminf(L1, L2 - k0);
    if (lo <= hi) {
      auto Sphere = [&](float t, PhysContact *c) {
        float p1[3], p2[3];
        for (int k = 0; k < 3; ++k) {
          p1[k] = o1->pos[k] + t * a1[k];
          p2[k] = o2->pos[k] + (t + k0) * a2[k];
        }
        return dCollideSpheres(p1, c1->radius, p2, c2->radius, c);
      };
      // A contact at each end of the overlap keeps the pair from rocking. Both ends must touch;
      // otherwise the single contact at the middle overwrites the first slot.
      if (maxc >= 2 && lo < hi) {
        const int n1 = Sphere(lo, contacts);
        const int n2 = Sphere(hi, Phys_ContactAt(contacts, 1, stride));
        if (n1 && n2) return Finish(contacts, 2, o1, o2, stride);
      }
      const int n = Sphere((lo + hi) * 0.5f, contacts);
      return Finish(contacts, n, o1, o2, stride);
    }
  }
  float s1a[3], s1b[3], s2a[3], s2b[3], p1[3], p2[3];
  CapsuleEnds(c1, s1a, s1b);
  CapsuleEnds(c2, s2a, s2b);
  dClosestLineSegmentPoints(s1a, s1b, s2a, s2b, p1, p2);
  const int n = dCollideSpheres(p1, c1->radius, p2, c2->radius, contacts);
  return Finish(contacts, n, o1, o2, stride);
}

int dCollideCCylinderPlane(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride) {
  auto *cyl = static_cast<dxCCylinder *>(o1);
  const float *n = static_cast<dxPlane *>(o2)->p;
  float axis[3];
  Column(o1->R, 2, axis);
  // Picks the end that lies further against the plane's normal, to be tested first.
  const float sign = Phys_Dot(n, axis) > 0.0f ? -1.0f : 1.0f;
  int ret = 0;
  for (int end = 0; end < 2; ++end) {
    const float s = end == 0 ? sign : -sign;
    float p[3];
    for (int k = 0; k < 3; ++k) p[k] = o1->pos[k] + s * cyl->lz * 0.5f * axis[k];
    const float depth = n[3] - Phys_Dot(n, p) + cyl->radius;
    if (depth < 0.0f) {
      // If the deeper end is clear of the plane, the other one is too.
      if (end == 0) return 0;
      break;
    }
    float pos[3];
    for (int k = 0; k < 3; ++k) pos[k] = p[k] - n[k] * cyl->radius;
    SetContact(Phys_ContactAt(contacts, ret, stride), pos, n, depth);
    ++ret;
    if ((flags & 0xffff) < 2) break;
  }
  return Finish(contacts, ret, o1, o2, stride);
}

int dCollideRaySphere(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride) {
  (void)flags;
  const int n = ray_sphere_helper(static_cast<dxRay *>(o1), o2->pos, static_cast<dxSphere *>(o2)->radius, contacts, 0);
  return Finish(contacts, n, o1, o2, stride);
}

// Slab test in the box's frame: lo becomes the last entry and hi the first exit over the three
// axes. For half size 1 and a ray from x = -5 along +x, lo is 4 and hi is 6, so the hit is at 4
// with the normal toward -x.
int dCollideRayBox(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride) {
  (void)flags;
  auto *ray = static_cast<dxRay *>(o1);
  const float *side = static_cast<dxBox *>(o2)->side;
  const float *R = o2->R;
  float dir[3], rel[3], s[3], v[3], sign[3], h[3];
  Column(o1->R, 2, dir);
  for (int k = 0; k < 3; ++k) rel[k] = o1->pos[k] - o2->pos[k];
  for (int i = 0; i < 3; ++i) {
    s[i] = R[i] * rel[0] + R[4 + i] * rel[1] + R[8 + i] * rel[2];
    v[i] = R[i] * dir[0] + R[4 + i] * dir[1] + R[8 + i] * dir[2];
    // Mirrors the axis so that the ray never runs backward on it, which leaves one entry side to
    // handle. The sign remembers which way the real normal points, against the ray.
    if (v[i] < 0.0f) {
      s[i] = -s[i];
      v[i] = -v[i];
      sign[i] = 1.0f;
    } else {
      sign[i] = -1.0f;
    }
    h[i] = side[i] * 0.5f;
    // The start is already past the far side, or it is outside the near side with no movement
    // toward it.
    if ((s[i] < -h[i] && v[i] <= 0.0f) || s[i] > h[i]) return 0;
  }
  if (v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f) return 0;
  float lo = -FLT_MAX, hi = FLT_MAX;
  int nlo = 0, nhi = 0;
  for (int i = 0; i < 3; ++i) {
    // An axis without movement was checked against its slab above and would divide by zero here.
    if (v[i] == 0.0f) continue;
    const float k = (-h[i] - s[i]) / v[i];
    if (k > lo) {
      lo = k;
      nlo = i;
    }
    const float k2 = (h[i] - s[i]) / v[i];
    if (k2 < hi) {
      hi = k2;
      nhi = i;
    }
  }
  if (lo > hi) return 0;
  float alpha;
  int n;
  // A negative entry distance means the start is inside the box, or the box is behind it. The exit
  // is tried, and for a box behind the ray it is negative and rejected below.
  if (lo >= 0.0f) {
    alpha = lo;
    n = nlo;
  } else {
    alpha = hi;
    n = nhi;
  }
  if (alpha < 0.0f || alpha > ray->length) return 0;
  float pos[3], normal[3];
  for (int k = 0; k < 3; ++k) {
    pos[k] = o1->pos[k] + alpha * dir[k];
    normal[k] = sign[n] * R[k * 4 + n];
  }
  SetContact(contacts, pos, normal, alpha);
  return Finish(contacts, 1, o1, o2, stride);
}

int dCollideRayPlane(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride) {
  (void)flags;
  auto *ray = static_cast<dxRay *>(o1);
  const float *p = static_cast<dxPlane *>(o2)->p;
  float dir[3];
  Column(o1->R, 2, dir);
  float alpha = p[3] - Phys_Dot(p, o1->pos);
  // Here alpha is still the start's distance behind the plane. The normal is turned when the ray
  // starts behind it, so it faces the start.
  const float sign = alpha > 0.0f ? -1.0f : 1.0f;
  const float k = Phys_Dot(p, dir);
  // A ray parallel to the plane never hits, even when it lies in the plane.
  if (k == 0.0f) return 0;
  alpha /= k;
  if (alpha < 0.0f || alpha > ray->length) return 0;
  float pos[3], normal[3];
  for (int i = 0; i < 3; ++i) {
    pos[i] = o1->pos[i] + alpha * dir[i];
    normal[i] = sign * p[i];
  }
  SetContact(contacts, pos, normal, alpha);
  return Finish(contacts, 1, o1, o2, stride);
}

// Tests the infinite cylinder around the capsule's axis first, then uses the hit's place along the
// axis to choose between the wall and one of the two cap spheres.
int dCollideRayCCylinder(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride) {
  (void)flags;
  auto *ray = static_cast<dxRay *>(o1);
  auto *cyl = static_cast<dxCCylinder *>(o2);
  const float half = cyl->lz * 0.5f;
  float cs[3], q[3], r[3];
  Column(o2->R, 2, cs);
  Column(o1->R, 2, r);
  for (int k = 0; k < 3; ++k) q[k] = o1->pos[k] - o2->pos[k];
  float k0 = Phys_Dot(cs, q);
  // Clamping gives the point of the core segment nearest the ray's start. The start is inside the
  // capsule when it is closer to that point than the radius.
  if (k0 < -half) k0 = -half;
  if (k0 > half) k0 = half;
  float r2[3];
  for (int i = 0; i < 3; ++i) r2[i] = o2->pos[i] + k0 * cs[i] - o1->pos[i];
  const float C = Phys_Dot(r2, r2) - cyl->radius * cyl->radius;
  const int inside = C < 0.0f;
  float uv = Phys_Dot(cs, r);
  float qq[3], rr[3];
  const float kq = Phys_Dot(cs, q);
  for (int i = 0; i < 3; ++i) {
    // Removes the part along the axis from the start and the direction, which reduces the wall
    // test to a ray against a circle. It needs the unclamped kq, not k0.
    qq[i] = q[i] - kq * cs[i];
    rr[i] = r[i] - uv * cs[i];
  }
  // Passes inside as the mode, so a ray starting within the capsule gets the point where it leaves
  // the cap's sphere.
  auto Cap = [&](float endSign) {
    float centre[3];
    for (int i = 0; i < 3; ++i) centre[i] = o2->pos[i] + endSign * half * cs[i];
    const int n = ray_sphere_helper(ray, centre, cyl->radius, contacts, inside);
    return Finish(contacts, n, o1, o2, stride);
  };
  const float infC = Phys_Dot(qq, qq) - cyl->radius * cyl->radius;
  // Within the infinite cylinder but outside the capsule, the start must lie beyond one end, so
  // only that end's cap can be hit.
  if (infC < 0.0f && !inside) return Cap(kq < 0.0f ? -1.0f : 1.0f);
  const float a = Phys_Dot(rr, rr);
  const float b = 2.0f * Phys_Dot(qq, rr);
  const float disc = b * b - 4.0f * a * infC;
  // a is 0 when the ray runs along the axis. From outside it misses; from inside it leaves through
  // the cap it is heading for.
  if (disc < 0.0f || a == 0.0f) {
    if (!inside) return 0;
    return Cap(uv < 0.0f ? -1.0f : 1.0f);
  }
  const float root = sqrtf(disc);
  float alpha = (-b - root) / (2.0f * a);
  if (alpha < 0.0f) alpha = (-b + root) / (2.0f * a);
  if (alpha < 0.0f || alpha > ray->length) return 0;
  float pos[3];
  for (int i = 0; i < 3; ++i) pos[i] = o1->pos[i] + alpha * r[i];
  float rel[3];
  for (int i = 0; i < 3; ++i) rel[i] = pos[i] - o2->pos[i];
  const float along = Phys_Dot(rel, cs);
  // The hit is on the real wall only between the segment's ends; past them the nearer cap decides.
  if (along >= -half && along <= half) {
    float n[3];
    for (int i = 0; i < 3; ++i) n[i] = pos[i] - (o2->pos[i] + along * cs[i]);
    dNormalize3(n);
    if (inside) {
      for (float &x : n) x = -x;
    }
    SetContact(contacts, pos, n, alpha);
    return Finish(contacts, 1, o1, o2, stride);
  }
  return Cap(along < 0.0f ? -1.0f : 1.0f);
}
