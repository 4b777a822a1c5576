// Brush face windings from the brush's adjacency data, polygon and segment clipping against planes
// and prisms, the separation and selection tests the narrow-phase colliders share, and the contact
// append. Pure functions over caller-owned arrays.
#include <cmath>
#include <cstring>

#include "core/ar_math.h"
#include "core/cvar.h"
#include "physics/phys_coll.h"
#include "server/server.h"

namespace {

// The distance stays squared, so the thresholds it is compared with must be squared too.
inline float DistSq(const float *a, const float *b) {
  float d[3];
  Phys_Sub(a, b, d);
  return Phys_Dot(d, d);
}

// Determinants below this give no corner: the three planes meet at no single point.
constexpr float WINDING_MIN_DETERMINANT = 0.001f;
// Corners closer than 1 unit are one corner.
constexpr float WINDING_MERGE_DIST_SQ = 1.0f;
// Squared: an edge shorter than about 0.32 units gives no chopping plane.
constexpr float CHOP_MIN_LENGTH_SQ = 0.1f;
// Squared as well: a cross product shorter than 0.1 is too small to tell a direction from.
constexpr float ORIENTATION_MIN_CROSS_SQ = 0.01f;
// For unit normals this asks for an angle of more than about 96 degrees between the direction and
// the face normal.
constexpr float CLOSEST_FACE_MAX_DOT = -0.1f;
constexpr int PHYS_DEBUG_DURATION = 8;

// Solves the three plane equations by Cramer's rule. For the planes x = 2, y = 3 and z = 4 the
// determinant is 1 and the result is (2, 3, 4). On failure out is not written.
bool Phys_IntersectThreePlanes(const float *p1, const float *p2, const float *p3, float *out) {
  float c23[3], c31[3], c12[3];
  Phys_Cross(p2, p3, c23);
  Phys_Cross(p3, p1, c31);
  Phys_Cross(p1, p2, c12);
  const float det = Phys_Dot(p1, c23);
  if (fabsf(det) < WINDING_MIN_DETERMINANT) return false;
  for (int i = 0; i < 3; ++i) out[i] = (p1[3] * c23[i] + p2[3] * c31[i] + p3[3] * c12[i]) / det;
  return true;
}

}  // namespace

cvar_record_t *phys_drawCollisionWorld;
cvar_record_t *phys_drawCollisionObj;
cvar_record_t *phys_narrowObjMaxLength;
cvar_record_t *phys_collUseEntities;

// A cvar not yet registered is null and reads as off here, and as zero in Phys_CvarFloat, so
// callers need no check of their own.
bool Phys_CvarOn(const cvar_record_t *cvar) { return cvar && cvar->current.enabled; }
float Phys_CvarFloat(const cvar_record_t *cvar) { return cvar ? cvar->current.value : 0.0f; }

// Face 2 * axis is the low side and 2 * axis + 1 the high side, with normals pointing outwards, so
// a point is inside when its dot product is at most the distance. For mins[0] = -16 the low plane
// is (-1, 0, 0) at 16, and x = -20 gives 20, which is outside.
void Phys_BuildAxialPlanes(const cbrush_t *brush, float planes[6][4]) {
  for (int axis = 0; axis < 3; ++axis) {
    float *lo = planes[2 * axis], *hi = planes[2 * axis + 1];
    lo[0] = lo[1] = lo[2] = 0.0f;
    hi[0] = hi[1] = hi[2] = 0.0f;
    lo[axis] = -1.0f;
    hi[axis] = 1.0f;
    lo[3] = -brush->mins[axis];
    hi[3] = brush->maxs[axis];
  }
}

// Faces 0 to 5 are the axial planes, and face 6 + n is sides[n]. When the result is false, out is
// not written.
bool Phys_GetBrushFacePlane(const cbrush_t *brush, int faceIndex, const float axialPlanes[6][4], float out[4]) {
  if (faceIndex < 6) {
    memcpy(out, axialPlanes[faceIndex], sizeof(float) * 4);
    return true;
  }
  const unsigned side = static_cast<unsigned>(faceIndex - 6);
  // An adjacency entry naming a side the brush lacks would read past its side array.
  if (side >= brush->numSides) return false;
  const cplane_t *plane = brush->sides[side].plane;
  out[0] = plane->normal[0];
  out[1] = plane->normal[1];
  out[2] = plane->normal[2];
  out[3] = plane->dist;
  return true;
}

int Phys_BrushFaceEdgeCount(const cbrush_t *brush, int faceIndex) {
  // The low bit picks low or high and the rest the axis: face 3 reads edgeCount[1][1], the high y
  // face.
  if (faceIndex < 6) return brush->edgeCount[faceIndex & 1][faceIndex >> 1];
  const unsigned side = static_cast<unsigned>(faceIndex - 6);
  return side < brush->numSides ? brush->sides[side].edgeCount : 0;
}

// Walks the faces adjacent to this one in their stored order. Each neighbouring pair meets the
// face's own plane in one corner, so the corners come out in outline order. The result has either
// no points or at least three; bad adjacency, too few edges or too little room all give none.
void Phys_GetWindingForBrushFace2(const cbrush_t *brush, int faceIndex, PhysPoly *out, int maxVerts,
                                  const float axialPlanes[6][4]) {
  out->ptCount = 0;
  float facePlane[4];
  if (!Phys_GetBrushFacePlane(brush, faceIndex, axialPlanes, facePlane)) return;
  int offset, edgeCount;
  if (faceIndex < 6) {
    offset = brush->firstAdjacentSideOffsets[faceIndex & 1][faceIndex >> 1];
    edgeCount = brush->edgeCount[faceIndex & 1][faceIndex >> 1];
  } else {
    // The side index is in range here, because the plane lookup above has already turned away a
    // side the brush lacks.
    offset = brush->sides[faceIndex - 6].firstAdjacentSideOffset;
    edgeCount = brush->sides[faceIndex - 6].edgeCount;
  }
  if (edgeCount <= 2 || edgeCount > maxVerts) return;
  const uint8_t *adjacent = brush->baseAdjacentSide + offset;
  float prev[4];
  // The walk starts from the last adjacent face, so the first corner is where the last and first
  // edges meet.
  if (!Phys_GetBrushFacePlane(brush, adjacent[edgeCount - 1], axialPlanes, prev)) return;
  unsigned count = 0;
  for (int i = 0; i < edgeCount; ++i) {
    float next[4];
    if (!Phys_GetBrushFacePlane(brush, adjacent[i], axialPlanes, next)) {
      out->ptCount = 0;
      return;
    }
    // The corner is written before it is judged. If it is rejected, count stays put and the next
    // corner overwrites it.
    float *slot = out->pts[count];
    if (Phys_IntersectThreePlanes(facePlane, prev, next, slot)) {
      if (count == 0 || DistSq(slot, out->pts[count - 1]) >= WINDING_MERGE_DIST_SQ) ++count;
    }
    memcpy(prev, next, sizeof(prev));
  }
  // The loop compares only neighbours in the list, so the last corner is checked against the first
  // here. With corners (0, 0), (10, 0), (10, 10) and (0.5, 0) the last is dropped and three
  // remain.
  if (count > 1 && DistSq(out->pts[0], out->pts[count - 1]) < WINDING_MERGE_DIST_SQ) --count;
  out->ptCount = count > 2 ? count : 0;
}

// windings needs an entry for each of the 6 + numSides faces. Their points lie packed in pool,
// which must outlive them. A face that no longer fits gets no points, and the sum of all points is
// returned.
int Phys_BuildBrushWindings(const cbrush_t *brush, const float axialPlanes[6][4], PhysPoly *windings,
                            float (*pool)[3], int poolSize) {
  const int faces = 6 + static_cast<int>(brush->numSides);
  int used = 0;
  for (int f = 0; f < faces; ++f) {
    windings[f].pts = pool + used;
    Phys_GetWindingForBrushFace2(brush, f, &windings[f], poolSize - used, axialPlanes);
    used += static_cast<int>(windings[f].ptCount);
  }
  return used;
}

// Clips a convex polygon in place, keeping the side where the dot product is at most plane[3];
// vertices on the plane stay. Zero means that nothing is left or that the clip was refused.
int Phys_ClipPolyAgainstPlane(float (*verts)[3], int count, int capacity, const float *plane) {
  if (count <= 0 || count > capacity || count > PHYS_CLIP_VERTS) return 0;
  int firstDropped = -1, lastDropped = -1, dropped = 0;
  // The dropped vertices of a convex polygon form one cyclic run: find where it starts and ends.
  for (int i = 0; i < count; ++i) {
    if (!(Phys_Dot(plane, verts[i]) > plane[3])) continue;
    ++dropped;
    if (Phys_Dot(plane, verts[(i + count - 1) % count]) <= plane[3]) firstDropped = i;
    if (Phys_Dot(plane, verts[(i + 1) % count]) <= plane[3]) lastDropped = i;
  }
  if (dropped == count) return 0;
  if (dropped == 0) return count;
  // The dropped run is replaced by the two points where the outline crosses the plane. A square
  // losing one corner has 4 - 1 + 2 = 5 vertices.
  const int newCount = count - dropped + 2;
  // Refused rather than written past the caller's buffer (a polygon at the capacity that grows).
  if (newCount > capacity) return 0;
  // Interpolates from the kept vertex to the dropped one: at 2 and 6 along the normal with the
  // plane at 3, t is 0.25. If the two do not differ along the normal, the dropped vertex itself is
  // used, which avoids a division by zero.
  auto Crossing = [plane](const float *kept, const float *gone, float *out) {
    memcpy(out, gone, sizeof(float) * 3);
    float d[3];
    Phys_Sub(gone, kept, d);
    const float denom = Phys_Dot(plane, d);
    if (denom == 0.0f) return;
    const float t = (plane[3] - Phys_Dot(plane, kept)) / denom;
    for (int k = 0; k < 3; ++k) out[k] = kept[k] + d[k] * t;
  };
  float leave[3], enter[3];
  Crossing(verts[(firstDropped + count - 1) % count], verts[firstDropped], leave);
  Crossing(verts[(lastDropped + 1) % count], verts[lastDropped], enter);
  // At least one vertex is dropped and two are added, so the outline grows by one at most; hence
  // the extra slot.
  float out[PHYS_CLIP_VERTS + 1][3];
  int n = 0;
  // The run lies inside the array. With five vertices and 2 and 3 dropped, the output is 0, 1,
  // leave, enter, 4.
  if (firstDropped <= lastDropped) {
    for (int i = 0; i < firstDropped; ++i) memcpy(out[n++], verts[i], sizeof(float) * 3);
    memcpy(out[n++], leave, sizeof(leave));
    memcpy(out[n++], enter, sizeof(enter));
    for (int i = lastDropped + 1; i < count; ++i) memcpy(out[n++], verts[i], sizeof(float) * 3);
  } else {
    // The run wraps past the end: the re-entry stays first, the departure last.
    memcpy(out[n++], enter, sizeof(enter));
    // With four vertices and 3 and 0 dropped, the output is enter, 1, 2, leave, which keeps the
    // winding order.
    for (int i = lastDropped + 1; i < firstDropped; ++i) memcpy(out[n++], verts[i], sizeof(float) * 3);
    memcpy(out[n++], leave, sizeof(leave));
  }
  if (n != newCount) return 0;  // not one run: the polygon was not convex
  memcpy(verts, out, sizeof(float) * 3 * static_cast<size_t>(n));
  return n;
}

// Returns 0 when the winding agrees with the normal by the right-hand rule, 1 when it runs the
// other way and 2 when the polygon is too thin to tell.
int GetPolyOrientation(const float *normal, const float (*verts)[3], int count) {
  if (count < 3) return 2;
  float e0[3];
  Phys_Sub(verts[1], verts[0], e0);
  // The first edge is crossed with each later edge until one is clearly not in line with it, so
  // extra vertices along a straight side do no harm.
  for (int k = 1; k <= count - 2; ++k) {
    float e[3], c[3];
    Phys_Sub(verts[k + 1], verts[k], e);
    Phys_Cross(e0, e, c);
    if (Phys_Dot(c, c) > ORIENTATION_MIN_CROSS_SQ) return Phys_Dot(c, normal) < 0.0f ? 1 : 0;
  }
  return 2;
}

// Builds the plane through edge a to b that stands along the normal, facing out of the polygon;
// flip must be set when the winding runs against the normal. It is not of unit length, which suits
// the clippers, as they use only signs and ratios. Zero is returned for an edge that is too short
// or nearly parallel to the normal.
int Phys_GetChoppingPlaneForPolyEdge(const float *normal, const float *a, const float *b, int flip, float *plane) {
  float e[3];
  Phys_Sub(b, a, e);
  if (Phys_Dot(e, e) < CHOP_MIN_LENGTH_SQ) return 0;
  if (flip) {
    Phys_Cross(normal, e, plane);
  } else {
    Phys_Cross(e, normal, plane);
  }
  if (Phys_Dot(plane, plane) < CHOP_MIN_LENGTH_SQ) return 0;
  plane[3] = Phys_Dot(plane, a);
  return 1;
}

// Cuts the source polygon to the prism raised from the clip polygon along the plane's normal. The
// source's points are not flattened onto the plane, so callers can still measure depth from them.
// An empty clip polygon leaves the source whole, while a degenerate one gives nothing.
int ClipPolys(const float *plane, const float (*clipVerts)[3], int clipCount, const float (*srcVerts)[3], int srcCount,
              float (*dst)[3], int capacity) {
  // Clipping happens in place in dst, so the source has to fit before the first cut.
  if (srcCount > capacity || srcCount < 0) return 0;
  memcpy(dst, srcVerts, sizeof(float) * 3 * static_cast<size_t>(srcCount));
  if (clipCount <= 0) return srcCount;
  const int orientation = GetPolyOrientation(plane, clipVerts, clipCount);
  if (orientation == 2) return 0;
  const int flip = orientation == 1;
  int count = srcCount;
  for (int i = 0; i < clipCount; ++i) {
    const float *a = clipVerts[i == 0 ? clipCount - 1 : i - 1];
    const float *b = clipVerts[i];
    float chop[4];
    // An edge too short to give a plane is skipped, and the others still bound the prism.
    if (!Phys_GetChoppingPlaneForPolyEdge(plane, a, b, flip, chop)) continue;
    count = Phys_ClipPolyAgainstPlane(dst, count, capacity, chop);
    if (count <= 2) return 0;
  }
  return count;
}

// Face B is cut to face A's prism, and its points behind the plane become contacts. Depth is
// measured along plane, while the stored normal is passed separately, so a caller can give it the
// other sign.
void Phys_ProjectFaceOntoFaceAndClip(const float *plane, const PhysPoly *faceA, const PhysPoly *faceB, int surfaceFlags,
                                     PhysContactList *list, const float *normal) {
  float clipped[PHYS_CLIP_VERTS][3];
  const int count = ClipPolys(plane, faceA->pts, static_cast<int>(faceA->ptCount), faceB->pts,
                              static_cast<int>(faceB->ptCount), clipped, PHYS_CLIP_VERTS);
  for (int i = 0; i < count; ++i) {
    const float depth = plane[3] - Phys_Dot(plane, clipped[i]);
    if (depth > 0.0f && !Phys_AddContactData(list, depth, normal, clipped[i], surfaceFlags)) return;
  }
}

// Shortens the segment in place to the part on or behind the plane, returning 0 if both ends are
// in front and 2 otherwise. With a at -1 and b at 3, t is 0.25 and b moves to a quarter of the way
// from a.
int Phys_ClipLineSegmentAgainstPlane(float *a, float *b, const float *plane) {
  const float da = Phys_Dot(plane, a) - plane[3];
  const float db = Phys_Dot(plane, b) - plane[3];
  if (da <= 0.0f) {
    if (db > 0.0f) {
      const float t = da / (da - db);
      for (int k = 0; k < 3; ++k) b[k] = a[k] + (b[k] - a[k]) * t;
    }
    return 2;
  }
  if (db > 0.0f) return 0;
  // Here da is above zero and db is not, so the divisor cannot be zero.
  const float t = db / (db - da);
  for (int k = 0; k < 3; ++k) a[k] = b[k] + (a[k] - b[k]) * t;
  return 2;
}

// Cuts the segment by the prism over a convex polygon. On a zero result a and b may already have
// been shortened by earlier edges.
int Phys_ClipLineSegmentAgainstPoly(const float *normal, const float (*verts)[3], int count, float *a, float *b) {
  const int orientation = GetPolyOrientation(normal, verts, count);
  if (orientation == 2) return 0;
  for (int i = 0; i < count; ++i) {
    float chop[4];
    if (!Phys_GetChoppingPlaneForPolyEdge(normal, verts[i], verts[(i + 1) % count], orientation == 1, chop)) continue;
    if (!Phys_ClipLineSegmentAgainstPlane(a, b, chop)) return 0;
  }
  return 2;
}

// Cuts a copy of the polygon by the box's six planes in turn; if something is left after the last,
// they meet. The caller's polygon is not changed.
int Phys_DoesPolyIntersectBox(const PhysPoly *poly, const PhysGeomQuery *query) {
  float buf[PHYS_CLIP_VERTS][3];
  int count = static_cast<int>(poly->ptCount);
  if (count > PHYS_CLIP_VERTS || count <= 0) return 0;
  memcpy(buf, poly->pts, sizeof(float) * 3 * static_cast<size_t>(count));
  for (int i = 0; i < 3; ++i) {
    const float *axis = query->axis[i];
    const float c = Phys_Dot(axis, query->pos);
    const float h = query->shape.halfSize[i];
    const float hi[4] = {axis[0], axis[1], axis[2], c + h};
    count = Phys_ClipPolyAgainstPlane(buf, count, PHYS_CLIP_VERTS, hi);
    if (!count) return 0;
    // The low side is the same slab with the axis reversed. For c = 10 and h = 2 the first plane
    // keeps values up to 12, and this one, at -8, keeps those from 8 up.
    const float lo[4] = {-axis[0], -axis[1], -axis[2], h - c};
    count = Phys_ClipPolyAgainstPlane(buf, count, PHYS_CLIP_VERTS, lo);
    if (!count) return 0;
  }
  return 1;
}

// Gives the least signed distance of the points to the plane. An empty polygon gives PHYS_FLT_MAX,
// which callers read as separated.
float Phys_TestVertsAgainstPlane_Wrapper(const float *plane, const PhysPoly *poly) {
  float best = PHYS_FLT_MAX;
  for (unsigned i = 0; i < poly->ptCount; ++i) {
    const float d = Phys_Dot(plane, poly->pts[i]) - plane[3];
    if (d < best) best = d;
  }
  return best;
}

float Phys_TestTriangleAgainstBrushPlane(const float *plane, const float (*tri)[3]) {
  float e1[3], e2[3];
  Phys_Sub(tri[1], tri[0], e1);
  Phys_Sub(tri[2], tri[0], e2);
  if (Phys_Dot(e1, e1) > ORIENTATION_MIN_CROSS_SQ && Phys_Dot(e2, e2) > ORIENTATION_MIN_CROSS_SQ) {
    float c[3];
    Phys_Cross(e2, e1, c);
    // A triangle facing the same way as the brush plane gets the lowest score there is, so this
    // face neither separates the pair nor becomes the reference. Triangles too small for a
    // reliable normal skip this and are only measured.
    if (Phys_Dot(c, c) > ORIENTATION_MIN_CROSS_SQ && Phys_Dot(c, plane) > 0.0f) return -PHYS_FLT_MAX;
  }
  float best = Phys_Dot(plane, tri[0]) - plane[3];
  for (int i = 1; i < 3; ++i) {
    const float d = Phys_Dot(plane, tri[i]) - plane[3];
    if (d < best) best = d;
  }
  return best;
}

int GetClosestBrushFace(const float *direction, const cbrush_t *brush, const PhysPoly *windings, float *outPlane) {
  float axial[6][4];
  Phys_BuildAxialPlanes(brush, axial);
  // Two is above any dot product of unit normals, so the first face with a winding is always
  // taken.
  float best = 2.0f;
  int bestFace = -1;
  const int faces = 6 + static_cast<int>(brush->numSides);
  for (int f = 0; f < faces; ++f) {
    if (!windings[f].ptCount) continue;
    float plane[4];
    if (!Phys_GetBrushFacePlane(brush, f, axial, plane)) continue;
    const float d = Phys_Dot(direction, plane);
    if (d < best) {
      best = d;
      bestFace = f;
      memcpy(outPlane, plane, sizeof(plane));
    }
  }
  // outPlane may have been written even when the result is -1, so it counts only with a valid
  // face.
  return best < CLOSEST_FACE_MAX_DOT ? bestFace : -1;
}

// Tests a sphere against a triangle, cheapest check first: bounding box, then plane, then the
// three edges. It may accept a sphere that just misses a corner, so it serves as an early reject
// and not as proof of contact. outPlane is written only on success.
int Phys_GetPlaneForTriangle2(const float (*tri)[3], const float *centre, float radius, float *outPlane) {
  float sep = -PHYS_FLT_MAX;
  for (int a = 0; a < 3; ++a) {
    const float lo = fminf(fminf(tri[0][a], tri[1][a]), tri[2][a]);
    const float hi = fmaxf(fmaxf(tri[0][a], tri[1][a]), tri[2][a]);
    // The gap on an axis is negative when the centre lies within the triangle's extent. With the
    // centre at 0, the triangle from 5 to 9 and a radius of 4, the gap of 5 rejects it.
    sep = fmaxf(sep, fmaxf(lo - centre[a], centre[a] - hi));
  }
  if (radius <= sep) return 0;
  float e1[3], e2[3], n[3];
  Phys_Sub(tri[1], tri[0], e1);
  Phys_Sub(tri[2], tri[0], e2);
  Phys_Cross(e2, e1, n);
  float tmp[3];
  memcpy(tmp, n, sizeof(n));
  Vec3NormalizeTo(tmp, n);
  float rel[3];
  Phys_Sub(centre, tri[0], rel);
  if (fabsf(Phys_Dot(n, rel)) >= radius) return 0;
  // Inward edge normals of unit length, each with a point on its edge.
  float m[3][3];
  const float *q[3] = {tri[0], tri[0], tri[1]};
  float e21[3];
  Phys_Sub(tri[1], tri[2], e21);
  Phys_Cross(e1, n, tmp);
  Vec3NormalizeTo(tmp, m[0]);
  Phys_Cross(n, e2, tmp);
  Vec3NormalizeTo(tmp, m[1]);
  Phys_Cross(n, e21, tmp);
  Vec3NormalizeTo(tmp, m[2]);
  for (int k = 0; k < 3; ++k) {
    Phys_Sub(centre, q[k], rel);
    // The normals point inwards, so a value of -radius or less puts the whole sphere beyond that
    // edge.
    if (Phys_Dot(m[k], rel) <= -radius) return 0;
  }
  memcpy(outPlane, n, sizeof(n));
  outPlane[3] = Phys_Dot(n, tri[0]);
  return 1;
}

// The result tells whether room remains, not whether this contact was stored. With maxContacts 4
// the fourth contact is stored and 0 is returned, which lets callers stop at once. The contact's
// other fields are left as they were.
int Phys_AddContactData(PhysContactList *list, float depth, const float *normal, const float *position,
                        int surfaceFlags) {
  if (list->contactCount >= list->maxContacts) return 0;
  auto *c = Phys_ContactAt(list->contacts, list->contactCount, list->stride);
  c->pos[0] = position[0];
  c->pos[1] = position[1];
  c->pos[2] = position[2];
  c->pos[3] = 0.0f;
  c->normal[0] = normal[0];
  c->normal[1] = normal[1];
  c->normal[2] = normal[2];
  c->normal[3] = 0.0f;
  c->depth = depth;
  c->surfFlags = surfaceFlags;
  ++list->contactCount;
  return list->contactCount < list->maxContacts;
}

void Phys_DrawPoly(const PhysPoly *poly, const float *colour) {
  for (unsigned i = 0; i < poly->ptCount; ++i) {
    // The first point is joined to the last, which closes the outline.
    const float *prev = poly->pts[i == 0 ? poly->ptCount - 1 : i - 1];
    CG_DebugLine(prev, poly->pts[i], colour, 0, PHYS_DEBUG_DURATION);
  }
}

int Phys_GetSurfaceFlagsFromBrush(const cbrush_t *brush, int faceIndex) {
  int materialNum;
  if (faceIndex < 6) {
    materialNum = brush->axialMaterialNum[faceIndex & 1][faceIndex >> 1];
  } else {
    const unsigned side = static_cast<unsigned>(faceIndex - 6);
    if (side >= brush->numSides) return 0;
    materialNum = brush->sides[side].materialNum;
  }
  // A material number outside the table, or a missing table, yields no flags instead of a read out
  // of bounds.
  if (materialNum < 0 || materialNum >= cm.numMaterials || !cm.materials) return 0;
  return cm.materials[materialNum].surfaceFlags;
}
