// Traces against the collision meshes (terrain and other triangle geometry grouped in AABB trees):
// the capsule swept against triangles, their edges and corners and the partitions' borders, rays
// against triangles, and the position test of a standing capsule. Each partition is tested once
// per trace through the calling thread's marks. Runs on the tracing thread.
#include <cmath>

#include "collision/cm_local.h"

namespace {

// Grazing vertex contacts below this share of the approach are not reported.
constexpr float CM_GRAZING_FRACTION = 0.001f;

// triIndices holds three vertex numbers per triangle, so triangle 5 owns entries 15 to 17. The
// returned pointer leads into cm.verts itself, not to a copy.
const float *CM_Vert(int triangle, int corner) { return cm.verts[cm.triIndices[3 * triangle + corner]]; }

// Each triangle has three bits, packed from the low end of each byte: triangle 5, bit 2 is index
// 17, which is bit 1 of byte 2. CM_TraceCapsuleThroughTriangle decides which bit goes with which
// edge.
int CM_EdgeWalkableBit(int triangle, int bit) {
  const int index = 3 * triangle + bit;
  return (cm.triEdgeWalkable[index >> 3] >> (index & 7)) & 1;
}

// A zero vector comes out as zero rather than dividing by zero.
void CM_NormalizeInto(const float *v, float *out) {
  const float len = sqrtf(cmv::Dot(v, v));
  cmv::Scale(v, len > 0.0f ? 1.0f / len : 0.0f, out);
}

// Sweeps the sphere at sphereStart against the edge that runs from edgeStart to
// edgeStart - edgeVec. 0: a hit was recorded; 1: no contact; 2: test the edge's start vertex;
// 3: test its other end.
int CM_TraceSphereThroughEdge(const TraceWork *tw, const float *sphereStart, const float *edgeStart,
                              const float *edgeVec, trace_t *trace) {
  vec3_t rel, c, relCrossE;
  cmv::Sub(sphereStart, edgeStart, rel);
  cmv::Cross(edgeVec, tw->delta, c);
  // The radius is widened by the clip epsilon, so a recorded hit leaves the sphere that far short
  // of the edge.
  const float r = tw->radius + SURFACE_CLIP_EPSILON;
  const float cc = cmv::Dot(c, c);
  const float relC = cmv::Dot(rel, c);
  // relC * relC / cc is the squared distance between the path's line and the edge's line, so disc
  // is positive just when they pass closer than r. A path parallel to the edge, or of no length,
  // makes c and disc zero and leaves here, before anything is divided by cc.
  const float disc = r * r * cc - relC * relC;
  if (!(disc > 0.0f)) return 1;
  const float ee = cmv::Dot(edgeVec, edgeVec);
  // h is half the time the centre spends inside the cylinder of radius r round the edge's line,
  // and m below is the middle of that time. With m = 0.5 and h = 0.2 the sphere enters at 0.3 and
  // leaves at 0.7.
  const float h = sqrtf(disc * ee) / cc;
  cmv::Cross(rel, edgeVec, relCrossE);
  const float m = cmv::Dot(relCrossE, c) / cc;
  // The cylinder was already left behind before the move began.
  if (m + h < 0.0f) return 1;
  const float t = m - h;
  if (!(t < trace->fraction)) return 1;
  if (t < 0.0f) {
    // The edge runs along -edgeVec, so pr grows from 0 at edgeStart to ee at the other end.
    // Outside that range the cylinder no longer stands for the edge, and the caller has to try the
    // vertex instead.
    const float pr = -cmv::Dot(rel, edgeVec);
    if (pr <= 0.0f) return 2;
    if (pr >= ee) return 3;
    vec3_t x;
    // Taking out the part along the edge leaves the vector from the nearest point of the edge to
    // the centre, which gives the normal.
    cmv::MA(rel, pr / ee, edgeVec, x);
    if (cmv::Dot(x, tw->delta) >= 0.0f) return 1;  // already moving away from the edge
    CM_NormalizeInto(x, trace->normal);
    trace->fraction = 0.0f;
    const float along = cmv::Dot(relCrossE, c);
    // This compares m squared with h squared for the unwidened radius, both multiplied by cc
    // squared. A start that is merely within the clip epsilon gives fraction 0 without being
    // solid.
    trace->startsolid = along * along < ee * (tw->radius * tw->radius * cc - relC * relC);
    return 0;
  }
  vec3_t y;
  cmv::MA(rel, t, tw->delta, y);
  const float pr = -cmv::Dot(edgeVec, y);
  if (pr <= 0.0f) return 2;
  if (pr >= ee) return 3;
  vec3_t n;
  cmv::MA(y, pr / ee, edgeVec, n);
  cmv::Scale(n, 1.0f / r, trace->normal);  // within the clip epsilon of unit length
  trace->fraction = t;
  return 0;
}

// Solves |v + t * delta| = r for the earlier t. It serves edges and borders whose sweep came out
// beyond one of their ends.
void CM_TraceSphereThroughVertex(const TraceWork *tw, const float *sphereStart, const float *vertex, int walkable,
                                 trace_t *trace) {
  vec3_t v;
  cmv::Sub(sphereStart, vertex, v);
  const float vd = cmv::Dot(v, tw->delta);
  // Moving away or not moving. Past this line delta is not zero, which the division by deltaLenSq
  // relies on.
  if (vd >= 0.0f) return;
  const float r = tw->radius + SURFACE_CLIP_EPSILON;
  const float vv = cmv::Dot(v, v);
  const float k = vv - r * r;
  // The start is already within the widened radius, so the move is stopped at 0; startsolid needs
  // the true radius to be crossed as well.
  if (k <= 0.0f) {
    CM_NormalizeInto(v, trace->normal);
    trace->walkable = static_cast<byte>(walkable);
    trace->fraction = 0.0f;
    if (vv < tw->radius * tw->radius) trace->startsolid = 1;
    return;
  }
  const float disc = vd * vd - k * tw->deltaLenSq;
  // With vd = -100 the limit is 10, so a disc of 5 counts as a graze and is dropped. A negative
  // disc, a plain miss, goes the same way and does not reach the square root.
  if (disc < CM_GRAZING_FRACTION * vd * vd) return;
  const float t = (-sqrtf(disc) - vd) / tw->deltaLenSq;
  if (!(t < trace->fraction)) return;
  vec3_t n;
  cmv::MA(v, t, tw->delta, n);
  cmv::Scale(n, 1.0f / r, n);
  cmv::Scale(n, (3.0f - cmv::Dot(n, n)) * 0.5f, trace->normal);  // one step towards unit length
  trace->walkable = static_cast<byte>(walkable);
  trace->fraction = t;
}

// Finds where the capsule's leading end sphere meets the triangle's plane. If that point lies
// inside the triangle the face is hit; otherwise the edges it lies beyond are swept, and last a
// vertex if an edge sweep pointed to one.
void CM_TraceCapsuleThroughTriangle(const TraceWork *tw, int triangle, trace_t *trace) {
  const float *t0 = CM_Vert(triangle, 0);
  const float *t1 = CM_Vert(triangle, 1);
  const float *t2 = CM_Vert(triangle, 2);
  vec3_t e0, e1, n;
  cmv::Sub(t0, t1, e0);
  cmv::Sub(t0, t2, e1);
  // n points to the side from which t0, t1, t2 run clockwise. A triangle without area has n = 0
  // and is dropped by the test of dn.
  cmv::Cross(e1, e0, n);
  const float dn = cmv::Dot(tw->delta, n);
  if (!(dn < 0.0f)) return;  // seen from behind
  vec3_t nn;
  CM_NormalizeInto(n, nn);
  vec3_t p;
  cmv::Copy(tw->extents.start, p);
  p[2] += nn[2] >= 0.0f ? -tw->offsetZ : tw->offsetZ;  // the capsule end nearer the face
  vec3_t q, rel, c;
  // q is the point of the end sphere that reaches the plane first, and d is its height above the
  // plane.
  cmv::MA(p, -tw->radius, nn, q);
  cmv::Sub(q, t0, rel);
  const float d = cmv::Dot(nn, rel);
  float frac;
  bool solid;
  if (d < 0.0f) {
    vec3_t pRel;
    cmv::Sub(p, t0, pRel);
    const float h = cmv::Dot(nn, pRel);
    // q starts behind the plane. If the centre is a full radius behind it too, the sphere has
    // passed the face and there is no contact; otherwise it straddles the plane, and the centre's
    // projection is what gets tested against the edges.
    if (!(h * h < tw->radius * tw->radius)) return;
    cmv::MA(pRel, -h, nn, c);
    frac = 0.0f;
    solid = true;
  } else {
    // With d = 10 and an approach of 40 along the normal this is just under 0.25, short by the
    // clip epsilon. It is negative when q starts within the epsilon, and is clamped where the face
    // hit is recorded.
    frac = (d - SURFACE_CLIP_EPSILON) / -cmv::Dot(tw->delta, nn);
    if (!(frac < trace->fraction)) return;
    cmv::Copy(rel, c);
    solid = false;
  }
  vec3_t w;
  // If the path through c meets the plane at t0 + u * (t1 - t0) + v * (t2 - t0), then s0 = -v * dn
  // and s1 = u * dn. For dn = -4, s0 = 1 and s1 = -2 give v = 0.25 and u = 0.5, a point inside.
  cmv::Cross(tw->delta, c, w);
  const float s0 = cmv::Dot(w, e0);
  const float s1 = cmv::Dot(w, e1);
  vec3_t e2;
  cmv::Sub(t1, t2, e2);
  // One entry per edge: whether the contact point lies beyond it, its start, the vector from its
  // far end to its start, and its bit in triEdgeWalkable. As dn is negative, the three conditions
  // mean v < 0, u < 0 and u + v > 1.
  struct Edge {
    bool outside;
    const float *start;
    const float *vec;
    int bit;
  } edges[3] = {{s0 < 0.0f, t0, e0, 2}, {s1 > 0.0f, t0, e1, 1}, {s1 - s0 < dn, t1, e2, 0}};
  const float *vertex = nullptr;
  // Declared outside the loop because vertex may point to it after the loop ends.
  vec3_t farEnd;
  int vertexWalkable = 1;
  bool outsideAny = false;
  for (const Edge &edge : edges) {
    if (!edge.outside) continue;
    outsideAny = true;
    const int result = CM_TraceSphereThroughEdge(tw, p, edge.start, edge.vec, trace);
    const int walkable = CM_EdgeWalkableBit(triangle, edge.bit);
    if (result == 0) {
      // The first edge that records a hit settles the triangle; later edges and the vertex are not
      // tried.
      trace->walkable = static_cast<byte>(walkable);
      return;
    }
    if (result == 2) {
      vertex = edge.start;
    } else if (result == 3) {
      cmv::Sub(edge.start, edge.vec, farEnd);
      vertex = farEnd;
    }
    // A vertex contact is walkable only if each edge that passed the sweep on to a vertex is
    // walkable.
    if (result != 1) vertexWalkable &= walkable;
  }
  if (!outsideAny) {
    // The plane is met inside all three edges, so the face normal is used as it is and walkable is
    // cleared.
    cmv::Copy(nn, trace->normal);
    trace->walkable = 0;
    trace->fraction = frac < 0.0f ? 0.0f : frac;
    // A solid start found earlier in the same trace stays reported.
    if (solid) trace->startsolid = 1;
    return;
  }
  if (vertex) CM_TraceSphereThroughVertex(tw, p, vertex, vertexWalkable, trace);
}

// The same triangle test for a path without size. It is solved without the clip epsilon, so the
// fraction lies on the plane itself.
void CM_TraceRayThroughTriangle(const TraceWork *tw, int triangle, trace_t *trace) {
  const float *t0 = CM_Vert(triangle, 0);
  const float *t1 = CM_Vert(triangle, 1);
  const float *t2 = CM_Vert(triangle, 2);
  vec3_t e0, e1, n, toT0, w;
  cmv::Sub(t0, t1, e0);
  cmv::Sub(t0, t2, e1);
  cmv::Cross(e1, e0, n);
  const float dn = cmv::Dot(tw->delta, n);
  if (!(dn < 0.0f)) return;
  cmv::Sub(t0, tw->extents.start, toT0);
  const float d0 = cmv::Dot(n, toT0);
  // The hit time is d0 / dn. As dn is negative, d0 <= 0 means the start is on or before the plane,
  // and the second test means d0 / dn < fraction: dn = -8 and d0 = -2 give 0.25, and -8 * 1 < -2
  // holds.
  if (!(d0 <= 0.0f && dn * trace->fraction < d0)) return;
  cmv::Cross(tw->delta, toT0, w);
  const float s0 = cmv::Dot(e0, w);
  const float s1 = cmv::Dot(e1, w);
  // Here s0 = v * dn and s1 = -u * dn, the signs being turned round because toT0 runs from the
  // start to the corner. The bounds are inclusive, so a ray through an edge or corner counts as a
  // hit.
  if (s0 <= 0.0f && dn <= s0 && s1 >= 0.0f && dn <= s0 - s1) {
    trace->walkable = 0;
    CM_NormalizeInto(n, trace->normal);
    trace->fraction = d0 / dn;
  }
}

// Sweeps one end sphere of the capsule, heightOffset above or below its centre, against the
// border's sloping top line as if it were a triangle edge.
void CM_TraceSphereThroughBorder(const TraceWork *tw, trace_t *trace, const CollisionBorder *border,
                                 float heightOffset) {
  const float a = border->distEq[0];
  const float b = border->distEq[1];
  const float c = border->distEq[2];
  // The border lies on the line a * x + b * y = c and runs along (b, -a), with (a, b) of unit
  // length. For a = 1, b = 0, c = 16, start = 4 and length = 32 it goes from (16, -4) to (16,
  // -36).
  const vec3_t first = {c * a + border->start * b, c * b - border->start * a, border->zBase};
  const vec3_t other = {first[0] + border->length * b, first[1] - border->length * a,
                        border->zBase + border->length * border->zSlope};
  vec3_t sphere, edgeVec;
  cmv::Copy(tw->extents.start, sphere);
  sphere[2] += heightOffset;
  cmv::Sub(first, other, edgeVec);
  const int result = CM_TraceSphereThroughEdge(tw, sphere, first, edgeVec, trace);
  if (result == 2) {
    CM_TraceSphereThroughVertex(tw, sphere, first, 0, trace);
  } else if (result == 3) {
    CM_TraceSphereThroughVertex(tw, sphere, other, 0, trace);
  }
}

// Treats the border as a line seen from above and finds when the capsule's circle reaches it. The
// height of the border at that moment then decides whether the straight side or an end sphere
// meets it.
void CM_TraceCapsuleThroughBorder(const TraceWork *tw, const CollisionBorder *border, trace_t *trace) {
  const float a = border->distEq[0];
  const float b = border->distEq[1];
  const float c = border->distEq[2];
  const float *start = tw->extents.start;
  const float dd = tw->delta[0] * a + tw->delta[1] * b;
  // Only a move against the border's normal can hit, so a border blocks from one side. It also
  // keeps the division by dd from zero.
  if (!(dd < 0.0f)) return;
  const float r = tw->radius + SURFACE_CLIP_EPSILON;
  float t = (r - (start[0] * a + start[1] * b - c)) / dd;
  // A negative t means the start is already nearer than r. It is accepted while the contact lies
  // no more than r back along the path.
  if (!(t < trace->fraction && -r <= t * tw->deltaLen)) return;
  const float x = start[0] + t * tw->delta[0];
  const float y = start[1] + t * tw->delta[1];
  // u is the contact's distance along the border, 0 at its first end and length at the other.
  float u = (x * b - y * a) - border->start;
  if (u < 0.0f || u > border->length) {
    // Past an end of the border: its end point as a vertical line.
    const float along = u < 0.0f ? 0.0f : border->length;
    const float endZ = border->zBase + along * border->zSlope;
    const float px = c * a + (border->start + along) * b;
    const float py = c * b - (border->start + along) * a;
    const float rx = start[0] - px;
    const float ry = start[1] - py;
    const float g = rx * tw->delta[0] + ry * tw->delta[1];
    if (!(g < 0.0f)) return;
    const float rr = rx * rx + ry * ry;
    // The circle already covers the end point. This counts when the end's height is within the
    // straight part of the capsule; otherwise the border is left without a contact.
    if (rr < r * r) {
      if (fabsf(endZ - start[2]) <= tw->offsetZ) {
        trace->normal[0] = a;
        trace->normal[1] = b;
        trace->normal[2] = 0.0f;
        trace->walkable = 0;
        trace->fraction = 0.0f;
        if (rr < tw->radius * tw->radius) trace->startsolid = 1;
      }
      return;
    }
    const float disc = g * g - (rr - r * r) * tw->deltaLenSq;
    if (disc < 0.0f) return;
    const float tEnd = (-g - sqrtf(disc)) / tw->deltaLenSq;
    if (!(0.0f < tEnd && tEnd < trace->fraction)) return;
    t = tEnd;
    u = along;
  }
  // hz is the border's height at the contact, relative to the capsule's centre at that moment.
  const float hz = (border->zBase + u * border->zSlope) - (start[2] + t * tw->delta[2]);
  if (-tw->offsetZ <= hz && hz <= tw->offsetZ) {
    trace->fraction = t < 0.0f ? 0.0f : t;
    trace->walkable = 0;
    trace->normal[0] = a;
    trace->normal[1] = b;
    trace->normal[2] = 0.0f;
  } else if (hz < -tw->offsetZ && hz > -tw->offsetZ - tw->radius) {
    CM_TraceSphereThroughBorder(tw, trace, border, -tw->offsetZ);
  } else if (tw->offsetZ < hz && hz < tw->radius + tw->offsetZ) {
    CM_TraceSphereThroughBorder(tw, trace, border, tw->offsetZ);
  }
}

// True when the partition was already tested by this trace; marks it otherwise.
bool CM_PartitionSeen(const TraceWork *tw, uint32_t index) {
  // Marks are not cleared between traces: an old mark counts as unseen because it differs from the
  // current checkcount. Each trace therefore needs a checkcount of its own.
  int *mark = &tw->threadInfo.partitions[index];
  if (*mark == tw->threadInfo.checkcount) return true;
  *mark = tw->threadInfo.checkcount;
  return false;
}

// The union u is read by childCount: with children it holds the index of the first of a
// consecutive run, without them a partition index.
void CM_TraceThroughAabbTree_r(const TraceWork *tw, const CollisionAabbTree *tree, trace_t *trace) {
  if (CM_CullBox(tw, tree->origin, tree->halfSize)) return;
  if (tree->childCount) {
    for (int i = 0; i < tree->childCount; ++i) CM_TraceThroughAabbTree_r(tw, &cm.aabbTrees[tree->u.firstChildIndex + i], trace);
    return;
  }
  if (CM_PartitionSeen(tw, tree->u.partitionIndex)) return;
  const CollisionPartition *partition = &cm.partitions[tree->u.partitionIndex];
  if (tw->isPoint) {
    for (int i = 0; i < partition->triCount; ++i) CM_TraceRayThroughTriangle(tw, partition->firstTri + i, trace);
    return;
  }
  for (int i = 0; i < partition->triCount; ++i) CM_TraceCapsuleThroughTriangle(tw, partition->firstTri + i, trace);
  // Borders are vertical obstacles, so a purely vertical move cannot run into one. A plain sphere,
  // with offsetZ 0, skips them too.
  if ((tw->delta[0] != 0.0f || tw->delta[1] != 0.0f) && tw->offsetZ != 0.0f) {
    for (int i = 0; i < partition->borderCount; ++i) CM_TraceCapsuleThroughBorder(tw, &partition->borders[i], trace);
  }
}

// ---- Position tests ----

// Whether p, relative to the triangle's first corner, projects inside the triangle of edges e0, e1.
bool CM_InsideTriangle(const double *p, const double *e0, const double *e1) {
  // Solves p = u * e0 + v * e1 from dot products. Any part of p at right angles to the triangle
  // drops out, so p need not lie in the plane.
  auto dot = [](const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  const double d00 = dot(e0, e0), d01 = dot(e0, e1), d11 = dot(e1, e1);
  const double d20 = dot(p, e0), d21 = dot(p, e1);
  const double denom = d00 * d11 - d01 * d01;
  // denom is the squared length of the cross product of e0 and e1, zero for a triangle without
  // area, which contains nothing.
  if (denom <= 0.0) return false;
  const double u = (d11 * d20 - d01 * d21) / denom;
  const double v = (d00 * d21 - d01 * d20) / denom;
  return u >= 0.0 && v >= 0.0 && u + v <= 1.0;
}

// The squared distance from p to the closest point of triangle a, b, c.
float CM_PointTriangleDistanceSq(const float *p, const float *a, const float *b, const float *c) {
  vec3_t ab, ac, ap, closest;
  cmv::Sub(b, a, ab);
  cmv::Sub(c, a, ac);
  cmv::Sub(p, a, ap);
  // The signs of d1 to d6 tell which corner, edge or face region p falls in. Corners are tried
  // before edges and edges before the face, and each later branch relies on the earlier ones
  // having failed.
  const float d1 = cmv::Dot(ab, ap), d2 = cmv::Dot(ac, ap);
  if (d1 <= 0.0f && d2 <= 0.0f) {
    cmv::Copy(a, closest);
  } else {
    vec3_t bp, cp;
    cmv::Sub(p, b, bp);
    cmv::Sub(p, c, cp);
    const float d3 = cmv::Dot(ab, bp), d4 = cmv::Dot(ac, bp);
    const float d5 = cmv::Dot(ab, cp), d6 = cmv::Dot(ac, cp);
    const float vc = d1 * d4 - d3 * d2;
    const float vb = d5 * d2 - d1 * d6;
    const float va = d3 * d6 - d5 * d4;
    if (d3 >= 0.0f && d4 <= d3) {
      cmv::Copy(b, closest);
    } else if (d6 >= 0.0f && d5 <= d6) {
      cmv::Copy(c, closest);
    } else if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) {
      // d1 - d3 equals the squared length of ab, so d1 = 3 and d3 = -1 put the closest point three
      // quarters of the way from a to b.
      cmv::MA(a, d1 / (d1 - d3), ab, closest);
    } else if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) {
      cmv::MA(a, d2 / (d2 - d6), ac, closest);
    } else if (va <= 0.0f && d4 - d3 >= 0.0f && d5 - d6 >= 0.0f) {
      vec3_t bc;
      cmv::Sub(c, b, bc);
      cmv::MA(b, (d4 - d3) / ((d4 - d3) + (d5 - d6)), bc, closest);
    } else {
      const float denom = 1.0f / (va + vb + vc);
      const float v = vb * denom, w = vc * denom;
      cmv::MA(a, v, ab, closest);
      cmv::MA(closest, w, ac, closest);
    }
  }
  vec3_t d;
  cmv::Sub(p, closest, d);
  return cmv::Dot(d, d);
}

// Tests the capsule's axis against the triangle: an axis crossing the face, then an end close over
// the face, then the axis close to an edge. Triangles count from both sides, and a distance of
// exactly the radius is no contact.
bool CM_CapsuleTouchesTriangle(const TraceWork *tw, const float *t0, const float *t1, const float *t2) {
  const double r2 = double(tw->radius) * tw->radius;
  double a[3], seg[3], e0[3], e1[3], n[3];
  for (int i = 0; i < 3; ++i) {
    a[i] = tw->extents.start[i];
    seg[i] = 0.0;
    e0[i] = double(t1[i]) - t0[i];
    e1[i] = double(t2[i]) - t0[i];
  }
  a[2] -= tw->offsetZ;
  seg[2] = 2.0 * tw->offsetZ;
  n[0] = e0[1] * e1[2] - e0[2] * e1[1];
  n[1] = e0[2] * e1[0] - e0[0] * e1[2];
  n[2] = e0[0] * e1[1] - e0[1] * e1[0];
  const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  double relA[3], relB[3];
  for (int i = 0; i < 3; ++i) {
    relA[i] = a[i] - t0[i];
    relB[i] = relA[i] + seg[i];
  }
  // h1 and h2 are the heights of the axis ends over the plane, multiplied by the length of n.
  // Comparing squares with nn * r2 saves normalising: a length of 10, radius 4 and h1 = 30 give
  // 900 < 1600, an end 3 from the plane.
  const double h1 = relA[0] * n[0] + relA[1] * n[1] + relA[2] * n[2];
  const double h2 = relB[0] * n[0] + relB[1] * n[1] + relB[2] * n[2];
  if (h1 * h2 < 0.0) {
    double cross[3];
    // The axis goes through the plane at this share of its length: h1 = 2 and h2 = -6 give 0.25.
    const double f = h1 / (h1 - h2);
    for (int i = 0; i < 3; ++i) cross[i] = relA[i] + f * seg[i];
    if (CM_InsideTriangle(cross, e0, e1)) return true;
  }
  const bool nearA = h1 * h1 < nn * r2;
  const bool nearB = h2 * h2 < nn * r2;
  for (int end = 0; end < 2; ++end) {
    if (!(end == 0 ? nearA : nearB) || nn <= 0.0) continue;
    const double *rel = end == 0 ? relA : relB;
    const double h = end == 0 ? h1 : h2;
    double proj[3];
    for (int i = 0; i < 3; ++i) proj[i] = rel[i] - n[i] * h / nn;
    if (CM_InsideTriangle(proj, e0, e1)) return true;
  }
  // Both ends are at least a radius away on the same side, so the whole axis is. A triangle
  // without area also ends here, since its heights and nn are zero.
  if (!nearA && !nearB && h1 * h2 >= 0.0) return false;
  double corner0[3], corner1[3], e2[3];
  for (int i = 0; i < 3; ++i) {
    corner0[i] = t0[i];
    corner1[i] = t1[i];
    e2[i] = double(t2[i]) - t1[i];
  }
  return CM_DistanceSquaredBetweenSegments(a, seg, corner0, e0) < r2 ||
         CM_DistanceSquaredBetweenSegments(a, seg, corner0, e1) < r2 ||
         CM_DistanceSquaredBetweenSegments(a, seg, corner1, e2) < r2;
}

// Stops at the first triangle touched, since a position test needs no nearest hit. startsolid ends
// the loops, so it must be clear on entry.
void CM_PositionTestInAabbTree_r(const TraceWork *tw, const CollisionAabbTree *tree, trace_t *trace) {
  if (CM_CullBox(tw, tree->origin, tree->halfSize)) return;
  if (tree->childCount) {
    for (int i = 0; i < tree->childCount && !trace->startsolid; ++i) {
      CM_PositionTestInAabbTree_r(tw, &cm.aabbTrees[tree->u.firstChildIndex + i], trace);
    }
    return;
  }
  if (CM_PartitionSeen(tw, tree->u.partitionIndex)) return;
  const CollisionPartition *partition = &cm.partitions[tree->u.partitionIndex];
  for (int i = 0; i < partition->triCount && !trace->startsolid; ++i) {
    const int t = partition->firstTri + i;
    const bool solid = tw->offsetZ == 0.0f
                           ? CM_PointTriangleDistanceSq(tw->extents.start, CM_Vert(t, 0), CM_Vert(t, 1), CM_Vert(t, 2)) <
                                 tw->radius * tw->radius
                           : CM_CapsuleTouchesTriangle(tw, CM_Vert(t, 0), CM_Vert(t, 1), CM_Vert(t, 2));
    if (solid) {
      trace->fraction = 0.0f;
      trace->startsolid = 1;
      trace->allsolid = 1;
    }
  }
}

}  // namespace

// True when the swept box misses the given box, by separating axes: first the three coordinate
// axes, then the cross products of the path with them. With midpoint 50, origin 0, half path 10,
// halfSize 20 and size 15, 50 > 45 culls it.
bool CM_CullBox(const TraceWork *tw, const float *origin, const float *halfSize) {
  vec3_t d, e;
  for (int i = 0; i < 3; ++i) {
    d[i] = tw->midpoint[i] - origin[i];
    e[i] = halfSize[i] + tw->size[i];
    if (fabsf(d[i]) > tw->halfDeltaAbs[i] + e[i]) return true;
  }
  if (tw->axialCullOnly) return false;
  const float *hd = tw->halfDelta;
  const float *ha = tw->halfDeltaAbs;
  if (fabsf(hd[1] * d[2] - hd[2] * d[1]) > ha[2] * e[1] + ha[1] * e[2]) return true;
  if (fabsf(d[0] * hd[2] - d[2] * hd[0]) > e[2] * ha[0] + ha[2] * e[0]) return true;
  return fabsf(hd[0] * d[1] - d[0] * hd[1]) > e[0] * ha[1] + e[1] * ha[0];
}

// The closest points are p + s * d1 and q + t * d2, with s and t kept in 0 to 1. Segments shorter
// than about a millionth of a unit are treated as points.
double CM_DistanceSquaredBetweenSegments(const double *p, const double *d1, const double *q, const double *d2) {
  auto dot = [](const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  double r[3];
  for (int i = 0; i < 3; ++i) r[i] = p[i] - q[i];
  const double a = dot(d1, d1), e = dot(d2, d2), f = dot(d2, r);
  double s = 0.0, t = 0.0;
  auto clamp01 = [](double x) { return x < 0.0 ? 0.0 : x > 1.0 ? 1.0 : x; };
  if (a <= 1e-12 && e <= 1e-12) {
    s = t = 0.0;
  } else if (a <= 1e-12) {
    t = clamp01(f / e);
  } else {
    const double c = dot(d1, r);
    if (e <= 1e-12) {
      s = clamp01(-c / a);
    } else {
      const double b = dot(d1, d2);
      const double denom = a * e - b * b;
      // denom is zero for parallel segments, where any s will do to start from. For p = (0, 0, 0),
      // d1 = (2, 0, 0), q = (5, 0, 0), d2 = (0, 1, 0), s is 2.5 clamped to 1, t is 0 and the
      // result is 9.
      s = denom != 0.0 ? clamp01((b * f - c * e) / denom) : 0.0;
      t = (b * s + f) / e;
      // Once t is clamped, the s found for the old t is no longer the closest, so it is worked out
      // again for that end of the second segment.
      if (t < 0.0) {
        t = 0.0;
        s = clamp01(-c / a);
      } else if (t > 1.0) {
        t = 1.0;
        s = clamp01((b - c) / a);
      }
    }
  }
  double d[3];
  for (int i = 0; i < 3; ++i) d[i] = (p[i] + d1[i] * s) - (q[i] + d2[i] * t);
  return dot(d, d);
}

void CM_TraceThroughAabbTree(const TraceWork *tw, const CollisionAabbTree *aabbTree, trace_t *trace) {
  const dmaterial_t *material = &cm.materials[aabbTree->materialIndex];
  if (!(tw->contents & material->contentFlags)) return;
  const float oldFraction = trace->fraction;
  CM_TraceThroughAabbTree_r(tw, aabbTree, trace);
  // The material is taken over only if this tree brought the hit nearer; otherwise the fields
  // still describe the earlier, nearer hit.
  if (trace->fraction < oldFraction) {
    trace->surfaceFlags = material->surfaceFlags;
    trace->contents = material->contentFlags;
    trace->material = material;
  }
}

void CM_MeshTestInLeaf(const TraceWork *tw, const cLeaf_t *leaf, trace_t *trace) {
  for (int i = 0; i < leaf->collAabbCount; ++i) {
    const CollisionAabbTree *tree = &cm.aabbTrees[leaf->firstCollAabbIndex + i];
    const dmaterial_t *material = &cm.materials[tree->materialIndex];
    if (!(tw->contents & material->contentFlags)) continue;
    CM_PositionTestInAabbTree_r(tw, tree, trace);
    // The first solid tree ends the test and supplies the material; with no contact the trace is
    // left as it came.
    if (trace->allsolid) {
      trace->surfaceFlags = material->surfaceFlags;
      trace->contents = material->contentFlags;
      trace->material = material;
      return;
    }
  }
}
