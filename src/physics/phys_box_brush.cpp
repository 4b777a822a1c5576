// An oriented box against one convex world brush: separating axes over the brush's face planes and
// the box's faces (no edge axes), then clipping against the chosen reference face, and for narrow
// boxes further faces so thin objects do not sink into creases.
#include <cmath>
#include <cstring>

#include "core/ar_math.h"
#include "physics/phys_coll.h"

namespace {

// The four corners of box face i (sign -1: the -a_i face), in the order the clippers walk them.
void Phys_BoxFaceCorners(const PhysGeomQuery *q, int i, float sign, float corners[4][3]) {
  // Only h carries the sign, so corner 0 starts on the wanted face while the steps use the
  // unsigned halves. In (j, k) signs the walk is (+,+), (-,+), (-,-), (+,-), a loop around the
  // face. Opposite faces use the same walk, so they wind differently seen from outside, and
  // clipping by these edges needs the orientation first.
  float h[3] = {q->shape.halfSize[0], q->shape.halfSize[1], q->shape.halfSize[2]};
  h[i] *= sign;
  const int j = (i + 1) % 3, k = (i + 2) % 3;
  for (int c = 0; c < 3; ++c) {
    corners[0][c] = q->pos[c] + h[0] * q->axis[0][c] + h[1] * q->axis[1][c] + h[2] * q->axis[2][c];
    corners[1][c] = corners[0][c] - 2.0f * q->shape.halfSize[j] * q->axis[j][c];
    corners[2][c] = corners[1][c] - 2.0f * q->shape.halfSize[k] * q->axis[k][c];
    corners[3][c] = corners[2][c] + 2.0f * q->shape.halfSize[j] * q->axis[j][c];
  }
}

}  // namespace

// Makes contacts with one brush face as the reference. facePlane holds the outward normal, then
// the distance, so a point x on it has dot(normal, x) equal to facePlane[3]. normalOut gets the
// reversed normal, pointing from the box into the brush, even when no contact results.
void Phys_CollideBoxWithBrushFace(const cbrush_t *brush, int faceIndex, const float *facePlane,
                                  const PhysPoly *faceWinding, const PhysGeomQuery *query, PhysContactList *list,
                                  float *normalOut) {
  const float normal[3] = {-facePlane[0], -facePlane[1], -facePlane[2]};
  memcpy(normalOut, normal, sizeof(normal));
  // The box face most opposed to the brush face has the smallest dot product. With axis dots 0.1,
  // -0.2 and 0.97 the choice moves from -a0 (-0.1) to +a1 (-0.2) and ends at -a2 (-0.97).
  float best = 1.0f;
  int bestAxis = 0;
  float bestSign = 1.0f;
  for (int i = 0; i < 3; ++i) {
    const float d = Phys_Dot(query->axis[i], facePlane);
    if (d < best) {
      best = d;
      bestAxis = i;
      bestSign = 1.0f;
    }
    if (-d < best) {
      best = -d;
      bestAxis = i;
      bestSign = -1.0f;
    }
  }
  float corners[4][3];
  Phys_BoxFaceCorners(query, bestAxis, bestSign, corners);
  const int surfaceFlags = Phys_GetSurfaceFlagsFromBrush(brush, faceIndex);
  float clipped[PHYS_CLIP_VERTS][3];
  const int count = ClipPolys(facePlane, faceWinding->pts, static_cast<int>(faceWinding->ptCount), corners, 4, clipped,
                              PHYS_CLIP_VERTS);
  for (int v = 0; v < count; ++v) {
    // With the plane at distance 10, a point at 9.5 has depth 0.5. Points on or above the plane
    // are dropped, and a refused contact ends the face.
    const float depth = facePlane[3] - Phys_Dot(facePlane, clipped[v]);
    if (depth > 0.0f && !Phys_AddContactData(list, depth, normal, clipped[v], surfaceFlags)) return;
  }
}

void Phys_CollideBoxWithBrush(const cbrush_t *brush, const PhysGeomQuery *query, PhysContactList *list) {
  // A brush with more faces than the winding table holds is refused whole: a partial test could
  // miss the separating face and push the box the wrong way.
  if (brush->numSides > PHYS_BRUSH_MAX_SIDES) return;
  const float *c = query->pos;
  const float *h = query->shape.halfSize;
  // Half extents of the box along the world axes, so the axial faces need no further dot products.
  // Half sizes (2, 1, 1) turned 45 degrees about z give about 2.12 in x.
  float ext[3];
  for (int j = 0; j < 3; ++j) {
    ext[j] = h[0] * fabsf(query->axis[0][j]) + h[1] * fabsf(query->axis[1][j]) + h[2] * fabsf(query->axis[2][j]);
  }
  float axial[6][4];
  Phys_BuildAxialPlanes(brush, axial);

  // Brush faces as separating axes.
  int candidate = -1;
  float candidateSep = -PHYS_FLT_MAX;
  for (int axis = 0; axis < 3; ++axis) {
    for (int maxSide = 1; maxSide >= 0; --maxSide) {
      const float diff = maxSide ? c[axis] - brush->maxs[axis] : brush->mins[axis] - c[axis];
      // A face with the box centre on or behind it is no candidate. With maxs at 10, the centre at
      // 12 and an extent of 3, diff is 2 and sep is -1, an overlap of 1.
      if (!(diff > 0.0f)) continue;
      const float sep = diff - ext[axis];
      if (sep >= 0.0f) return;
      // A face without edges can still prove separation above, but it has no polygon to clip
      // against and so cannot become the reference.
      if (brush->edgeCount[maxSide][axis] && sep > candidateSep) {
        candidateSep = sep;
        // Even numbers are mins faces, odd ones maxs faces, and 6 + s is brush side s. windings
        // and axial are indexed by the same numbering.
        candidate = 2 * axis + maxSide;
      }
    }
  }
  for (unsigned s = 0; s < brush->numSides; ++s) {
    const cplane_t *plane = brush->sides[s].plane;
    const float w = Phys_Dot(plane->normal, c) - plane->dist;
    if (!(w > 0.0f)) continue;
    const double extent = double(h[0]) * fabsf(Phys_Dot(plane->normal, query->axis[0])) +
                          double(h[1]) * fabsf(Phys_Dot(plane->normal, query->axis[1])) +
                          double(h[2]) * fabsf(Phys_Dot(plane->normal, query->axis[2]));
    const float sep = w - static_cast<float>(extent);
    if (sep >= 0.0f) return;
    if (brush->sides[s].edgeCount && sep > candidateSep) {
      candidateSep = sep;
      candidate = 6 + static_cast<int>(s);
    }
  }

  // Windings of every face into the shared pool, and the box-face distances of their corners.
  float pool[PHYS_WINDING_POOL_LARGE][3];
  PhysPoly windings[PHYS_WINDING_TABLE];
  const int faces = 6 + static_cast<int>(brush->numSides);
  const int used = Phys_BuildBrushWindings(brush, axial, windings, pool, PHYS_WINDING_POOL_LARGE);
  // Slots 0 to 2 belong to the +a faces, 3 to 5 to the -a faces. Starting from 0 means a box face
  // with no brush corner behind it stays at 0 and is reported as separating below. With a half
  // size of 4, a deepest corner at 3 gives -1.
  float minima[6] = {0, 0, 0, 0, 0, 0};
  for (int v = 0; v < used; ++v) {
    float rel[3];
    Phys_Sub(pool[v], c, rel);
    for (int i = 0; i < 3; ++i) {
      const float l = Phys_Dot(query->axis[i], rel);
      minima[i] = fminf(minima[i], l - h[i]);
      minima[3 + i] = fminf(minima[3 + i], -l - h[i]);
    }
  }
  if (!used) return;
  if (Phys_CvarOn(phys_drawCollisionWorld)) {
    for (int f = 0; f < faces; ++f) Phys_DrawPoly(&windings[f], colorCyan);
  }

  // Box faces as separating axes, in the order +a0, -a0, +a1, -a1, +a2, -a2.
  int boxFace = 0;  // axis * 2 + (1 for the -a face)
  float boxBest = minima[0];
  for (int i = 0; i < 3; ++i) {
    for (int neg = 0; neg < 2; ++neg) {
      const float m = minima[neg ? 3 + i : i];
      if (m >= 0.0f) return;
      if (m > boxBest) {
        boxBest = m;
        boxFace = 2 * i + neg;
      }
    }
  }

  int reference = -1;
  float normal[3];
  // Both values are negative and the larger is the shallower overlap, so -0.5 for a box face beats
  // -1 for a brush face, and a tie goes to the brush. With the centre inside all the faces there
  // is no candidate and the box face is used.
  if (boxBest > candidateSep || candidate < 0 || !windings[candidate].ptCount) {
    const int i = boxFace >> 1;
    const float sign = (boxFace & 1) ? -1.0f : 1.0f;
    float dir[3];
    for (int k = 0; k < 3; ++k) dir[k] = sign * query->axis[i][k];
    float plane[4];
    reference = GetClosestBrushFace(dir, brush, windings, plane);
    if (reference >= 0) {
      float corners[4][3];
      Phys_BoxFaceCorners(query, i, sign, corners);
      // The box corners are dropped onto the brush face's plane, so that the box outline and the
      // brush winding can be clipped in one plane.
      for (auto &p : corners) {
        const float d = Phys_Dot(plane, p) - plane[3];
        for (int k = 0; k < 3; ++k) p[k] -= d * plane[k];
      }
      const int orientation = GetPolyOrientation(plane, corners, 4);
      if (orientation != 2) {
        float buf[PHYS_CLIP_VERTS][3];
        int count = static_cast<int>(windings[reference].ptCount);
        // Clipping works on a copy because the narrow pass below still tests the original
        // windings.
        memcpy(buf, windings[reference].pts, sizeof(float) * 3 * static_cast<size_t>(count));
        for (int e = 0; e < 4 && count >= 3; ++e) {
          float chop[4];
          if (!Phys_GetChoppingPlaneForPolyEdge(plane, corners[e], corners[(e + 1) & 3], orientation == 1, chop)) {
            continue;
          }
          count = Phys_ClipPolyAgainstPlane(buf, count, PHYS_CLIP_VERTS, chop);
        }
        if (count >= 3) {
          const int surfaceFlags = Phys_GetSurfaceFlagsFromBrush(brush, reference);
          // Depth is measured from the box face, not from the brush plane: top is that face's
          // position along dir. The contact normal dir also points out of the box towards the
          // brush, the same convention as in Phys_CollideBoxWithBrushFace.
          const float top = Phys_Dot(dir, c) + h[i];
          for (int v = 0; v < count; ++v) {
            const float depth = top - Phys_Dot(dir, buf[v]);
            if (depth > 0.0f && !Phys_AddContactData(list, depth, dir, buf[v], surfaceFlags)) break;
          }
        }
      }
    }
  } else {
    reference = candidate;
    float plane[4];
    Phys_GetBrushFacePlane(brush, candidate, axial, plane);
    Phys_CollideBoxWithBrushFace(brush, candidate, plane, &windings[candidate], query, list, normal);
  }

  if (!query->narrow) return;
  // The reference face is skipped because its contacts were already made, and a second pass would
  // add them again. The shared normal only receives output here and is not read.
  auto TryFace = [&](int f, const float *plane) {
    if (f == reference || !windings[f].ptCount) return;
    if (!Phys_DoesPolyIntersectBox(&windings[f], query)) return;
    Phys_CollideBoxWithBrushFace(brush, f, plane, &windings[f], query, list, normal);
  };
  for (int axis = 0; axis < 3; ++axis) {
    // Only faces with the box centre in front are tried, so an axis gives at most one of its two
    // faces.
    if (windings[2 * axis].ptCount && brush->mins[axis] > c[axis]) {
      TryFace(2 * axis, axial[2 * axis]);
    } else if (windings[2 * axis + 1].ptCount && c[axis] > brush->maxs[axis]) {
      TryFace(2 * axis + 1, axial[2 * axis + 1]);
    }
  }
  for (unsigned s = 0; s < brush->numSides; ++s) {
    const cplane_t *p = brush->sides[s].plane;
    if (Phys_Dot(p->normal, c) > p->dist) {
      const float plane[4] = {p->normal[0], p->normal[1], p->normal[2], p->dist};
      TryFace(6 + static_cast<int>(s), plane);
    }
  }
}
