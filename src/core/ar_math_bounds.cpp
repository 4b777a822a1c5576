// Axis-aligned bounds and planes of the shared maths library: growing and reshaping boxes, box
// against plane and point, planes from points, three-plane intersection and snapping a point to
// the grid without moving it off its planes.
#include <cmath>

#include "core/ar_math.h"
#include "core/ar_math_local.h"

namespace {

using ar_math_local::Dot3;
using ar_math_local::kTruncNudge;

// Points whose cross product is this small a fraction of the product of the edge lengths are
// taken as collinear.
constexpr float kCollinearFraction = 1.0000001e-6f;
// A first cross product this long or longer is trusted without the collinearity check.
constexpr float kCollinearCheckBelow = 2.0f;
// Three planes whose normals span less than this volume have no usable common point.
constexpr float kIntersectMinDet = 0.001f;

void Sub3(const float *a, const float *b, float *out) {
  out[0] = a[0] - b[0];
  out[1] = a[1] - b[1];
  out[2] = a[2] - b[2];
}

// Largest distance of a point from the three planes.
float PlanesError(const float *const *planes, const float *point) {
  float largest = 0.0f;
  for (int i = 0; i < 3; ++i) {
    const float err = fabsf(Dot3(planes[i], point) - planes[i][3]);
    if (err > largest) {
      largest = err;
    }
  }
  return largest;
}

}  // namespace

void ClearBounds(float *mins, float *maxs) {
  mins[0] = mins[1] = mins[2] = BOUNDS_EMPTY_MIN;
  maxs[0] = maxs[1] = maxs[2] = BOUNDS_EMPTY_MAX;
}

void AddPointToBounds(const float *point, float *mins, float *maxs) {
  for (int i = 0; i < 3; ++i) {
    if (point[i] < mins[i]) {
      mins[i] = point[i];
    }
    if (point[i] > maxs[i]) {
      maxs[i] = point[i];
    }
  }
}

void ExpandBounds(const float *mins, const float *maxs, float *outMins, float *outMaxs) {
  for (int i = 0; i < 3; ++i) {
    if (mins[i] < outMins[i]) {
      outMins[i] = mins[i];
    }
    if (maxs[i] > outMaxs[i]) {
      outMaxs[i] = maxs[i];
    }
  }
}

void ExtendBounds(float *mins, float *maxs, const float *move) {
  for (int i = 0; i < 3; ++i) {
    if (move[i] <= 0.0f) {
      mins[i] += move[i];
    } else {
      maxs[i] += move[i];
    }
  }
}

float RadiusFromBounds(const float *mins, const float *maxs) {
  vec3_t corner;
  for (int i = 0; i < 3; ++i) {
    const float a = fabsf(mins[i]);
    const float b = fabsf(maxs[i]);
    corner[i] = a > b ? a : b;
  }
  return VectorLength(corner);
}

void ShrinkBoundsToHeight(float *mins, float *maxs) {
  const float height = maxs[2] - mins[2];
  for (int i = 0; i < 2; ++i) {
    const float extent = maxs[i] - mins[i];
    if (extent > height) {
      const float half = (extent - height) * 0.5f;
      mins[i] += half;
      maxs[i] -= half;
    }
  }
}

void ExpandBoundsToWidth(float *mins, float *maxs) {
  const float x = maxs[0] - mins[0];
  const float y = maxs[1] - mins[1];
  const float width = x > y ? x : y;
  const float height = maxs[2] - mins[2];
  if (width > height) {
    const float half = (width - height) * 0.5f;
    mins[2] -= half;
    maxs[2] += half;
  }
}

int BoxDistSqrdExceeds(const float *mins, const float *maxs, const float *point, float limit) {
  float distSq = 0.0f;
  for (int i = 0; i < 3; ++i) {
    const float below = mins[i] - point[i];
    const float above = maxs[i] - point[i];
    // Same sign on both sides: the point is outside the box on this axis.
    if (below * above > 0.0f) {
      const float a = below * below;
      const float b = above * above;
      distSq += a < b ? a : b;
    }
  }
  return distSq > limit;
}

int BoxOnPlaneSide(const float *mins, const float *maxs, const cplane_t *plane) {
  if (plane->type < 3) {
    if (plane->dist <= mins[plane->type]) {
      return 1;
    }
    if (plane->dist >= maxs[plane->type]) {
      return 2;
    }
    return 3;
  }
  float dmax = 0.0f;
  float dmin = 0.0f;
  if (plane->signbits < 8) {
    // Sign bits pick, per axis, which side of the box lies farthest along the normal.
    const float *n = plane->normal;
    vec3_t farCorner;
    vec3_t nearCorner;
    for (int i = 0; i < 3; ++i) {
      const bool negative = (plane->signbits >> i) & 1;
      farCorner[i] = negative ? mins[i] : maxs[i];
      nearCorner[i] = negative ? maxs[i] : mins[i];
    }
    dmax = Dot3(n, farCorner);
    dmin = Dot3(n, nearCorner);
  }
  int sides = 0;
  if (dmax >= plane->dist) {
    sides = 1;
  }
  if (dmin < plane->dist) {
    sides |= 2;
  }
  return sides;
}

int PlaneFromPoints(float *plane, const float *a, const float *b, const float *c) {
  vec3_t e1;
  vec3_t e2;
  Sub3(b, a, e1);
  Sub3(c, a, e2);
  Vec3Cross(e2, e1, plane);
  const float lengthSq = VectorLengthSquared(plane);
  if (lengthSq == 0.0f) {
    return 0;
  }
  if (lengthSq < kCollinearCheckBelow &&
      VectorLengthSquared(e2) * VectorLengthSquared(e1) * kCollinearFraction >= lengthSq) {
    // Nearly collinear: the edges from another corner may be better conditioned.
    Sub3(c, b, e1);
    Sub3(a, b, e2);
    Vec3Cross(e2, e1, plane);
    if (VectorLengthSquared(e2) * VectorLengthSquared(e1) * kCollinearFraction >= lengthSq) {
      return 0;
    }
  }
  const float length = sqrtf(lengthSq);
  plane[0] /= length;
  plane[1] /= length;
  plane[2] /= length;
  plane[3] = Dot3(plane, a);
  return 1;
}

int IntersectPlanes(const float *const *planes, float *out) {
  const float *p = planes[0];
  const float *q = planes[1];
  const float *r = planes[2];
  vec3_t qr;
  vec3_t rp;
  vec3_t pq;
  Vec3Cross(q, r, qr);
  Vec3Cross(r, p, rp);
  Vec3Cross(p, q, pq);
  const float det = Dot3(p, qr);
  if (fabsf(det) < kIntersectMinDet) {
    return 0;
  }
  for (int i = 0; i < 3; ++i) {
    out[i] = (p[3] * qr[i] + q[3] * rp[i] + r[3] * pq[i]) / det;
  }
  return 1;
}

void SnapPointToIntersectingPlanes(const float *const *planes, float *point, float snapGrid,
                                   float snapEpsilon) {
  vec3_t snapped;
  for (int i = 0; i < 3; ++i) {
    const float s = truncf(point[i] / snapGrid + kTruncNudge) * snapGrid;
    snapped[i] = fabsf(s - point[i]) < snapEpsilon ? s : point[i];
  }
  if (VectorCompare(snapped, point)) {
    return;
  }
  const float errSnapped = PlanesError(planes, snapped);
  float errOriginal = PlanesError(planes, point);
  if (snapEpsilon > errOriginal) {
    errOriginal = snapEpsilon;
  }
  if (errSnapped < errOriginal) {
    point[0] = snapped[0];
    point[1] = snapped[1];
    point[2] = snapped[2];
  }
}
