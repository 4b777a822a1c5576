// A moving convex brush (a brush geom, or each brush of a brush-model geom) against one fixed world
// brush: separating axes over both brushes' face planes using each one's winding corners against
// the other's planes, then clipping against a reference face; narrow shapes add further faces.
#include <cmath>
#include <cstring>

#include "core/ar_math.h"
#include "physics/phys_coll.h"

namespace {

// Carries the fixed arguments of a brush-model collision through the callback's void pointer. It
// only borrows them, and it lives on the stack of the function that starts the walk.
struct BrushModelTriple {
  const cbrush_t *brushB;
  const PhysGeomQuery *query;
  PhysContactList *list;
};

void Phys_CollideOrientedBrushWithBrush_Wrapper(const cbrush_t *modelBrush, void *userData) {
  auto *t = static_cast<BrushModelTriple *>(userData);
  // The callback has no way to stop the walk, so once the list is full the remaining brushes are
  // skipped one by one here.
  if (t->list->contactCount >= t->list->maxContacts) return;
  Phys_CollideOrientedBrushWithBrush(modelBrush, t->brushB, t->query, t->list);
}

}  // namespace

// A's planes in world space: n' = sum n_k a_k, d' = d + n'.p.
void Phys_OrientedBrushWorldPlanes(const cbrush_t *brushA, const PhysGeomQuery *query, float (*planes)[4]) {
  // planes needs 6 + numSides rows. Rows 0 to 5 are the axial faces and row 6 + s is side s, the
  // face numbering used by the rest of the collision code.
  float axial[6][4];
  Phys_BuildAxialPlanes(brushA, axial);
  const int faces = 6 + static_cast<int>(brushA->numSides);
  for (int f = 0; f < faces; ++f) {
    float local[4];
    Phys_GetBrushFacePlane(brushA, f, axial, local);
    float *out = planes[f];
    for (int k = 0; k < 3; ++k) {
      out[k] = local[0] * query->axis[0][k] + local[1] * query->axis[1][k] + local[2] * query->axis[2][k];
    }
    // Uses the normal just rotated, so it must come after the loop. With unrotated axes and pos =
    // (10,0,0), the local plane x = 2 moves to 2 + 10 = 12.
    out[3] = local[3] + Phys_Dot(out, query->pos);
  }
}

// The winding walk of a brush face over planes already in world space (face-index order).
void Phys_GetWindingForBrushFaceWithPlanes(const cbrush_t *brush, int faceIndex, const float (*planes)[4],
                                           PhysPoly *out, int maxVerts) {
  // The winding builder takes axial planes from its table and side planes from the brush: hand it
  // a brush view whose sides are the transformed planes.
  cplane_t sidePlanes[PHYS_BRUSH_MAX_SIDES];
  cbrushside_t sides[PHYS_BRUSH_MAX_SIDES];
  cbrush_t view = *brush;
  const unsigned n = brush->numSides;
  // Sides are copied and pointed at local planes, so the shared brush stays untouched. numSides
  // must not exceed PHYS_BRUSH_MAX_SIDES; Phys_CollideOrientedBrushWithBrush checks that before it
  // comes here.
  for (unsigned s = 0; s < n; ++s) {
    sides[s] = brush->sides[s];
    memcpy(sidePlanes[s].normal, planes[6 + s], sizeof(float) * 3);
    sidePlanes[s].dist = planes[6 + s][3];
    sides[s].plane = &sidePlanes[s];
  }
  view.sides = n ? sides : nullptr;
  // The first six rows of planes serve as the axial table. The view and its arrays end with this
  // function, so only the points written to out remain.
  Phys_GetWindingForBrushFace2(&view, faceIndex, out, maxVerts, planes);
}

// Makes contacts with a face of the fixed brush B as reference: finds the face of A turned most
// directly against it, clips the two windings, and reports each clipped corner below B's plane.
// The contact normal is B's normal reversed, so it points from A into B.
void Phys_CollideOrientedBrushAgainstFixedBrushFace(const cbrush_t *brushB, int faceIndexB, const float *planeB,
                                                    const PhysPoly *windingsB, const cbrush_t *brushA,
                                                    const PhysPoly *windingsA, const float (*planesA)[4],
                                                    PhysContactList *list) {
  const float normal[3] = {-planeB[0], -planeB[1], -planeB[2]};
  // The dot product of two unit normals is at most 1, so the first face that has a winding is sure
  // to be taken.
  float best = 2.0f;
  int incident = -1;
  const int facesA = 6 + static_cast<int>(brushA->numSides);
  for (int f = 0; f < facesA; ++f) {
    if (!windingsA[f].ptCount) continue;
    const float d = Phys_Dot(planesA[f], planeB);
    if (d < best) {
      best = d;
      incident = f;
    }
  }
  if (incident < 0) return;
  const int surfaceFlags = Phys_GetSurfaceFlagsFromBrush(brushB, faceIndexB);
  float clipped[PHYS_CLIP_VERTS][3];
  const int count = ClipPolys(planeB, windingsB[faceIndexB].pts, static_cast<int>(windingsB[faceIndexB].ptCount),
                              windingsA[incident].pts, static_cast<int>(windingsA[incident].ptCount), clipped,
                              PHYS_CLIP_VERTS);
  for (int v = 0; v < count; ++v) {
    // With B's plane at z = 10, a corner at z = 9.5 is 0.5 deep; a corner on or above the plane
    // gives no contact.
    const float depth = planeB[3] - Phys_Dot(planeB, clipped[v]);
    if (depth > 0.0f && !Phys_AddContactData(list, depth, normal, clipped[v], surfaceFlags)) return;
  }
}

// Tests B's planes against A's corners, then A's planes against B's corners, leaving at the first
// plane that separates them. The face with the separation closest to zero becomes the reference.
// Contacts carry surface flags from B and a normal from A to B in both cases.
void Phys_CollideOrientedBrushWithBrush(const cbrush_t *brushA, const cbrush_t *brushB, const PhysGeomQuery *query,
                                        PhysContactList *list) {
  // The plane and winding tables are fixed arrays on the stack, so larger brushes are turned away
  // before anything is written.
  if (brushA->numSides > PHYS_BRUSH_MAX_SIDES || brushB->numSides > PHYS_BRUSH_MAX_SIDES) return;
  const int facesA = 6 + static_cast<int>(brushA->numSides);
  const int facesB = 6 + static_cast<int>(brushB->numSides);
  float planesA[PHYS_WINDING_TABLE][4];
  Phys_OrientedBrushWorldPlanes(brushA, query, planesA);

  float poolA[PHYS_WINDING_POOL_SMALL][3];
  PhysPoly windingsA[PHYS_WINDING_TABLE];
  int usedA = 0;
  // The windings are packed end to end in one pool, each given the room still left. This lets allA
  // below treat the corners of the whole brush as a single point list.
  for (int f = 0; f < facesA; ++f) {
    windingsA[f].pts = poolA + usedA;
    Phys_GetWindingForBrushFaceWithPlanes(brushA, f, planesA, &windingsA[f], PHYS_WINDING_POOL_SMALL - usedA);
    usedA += static_cast<int>(windingsA[f].ptCount);
  }
  if (!usedA) return;
  if (Phys_CvarOn(phys_drawCollisionObj)) {
    for (int f = 0; f < facesA; ++f) Phys_DrawPoly(&windingsA[f], colorLtGreen);
  }
  const PhysPoly allA = {poolA, static_cast<unsigned>(usedA)};

  float axialB[6][4];
  Phys_BuildAxialPlanes(brushB, axialB);
  int candB = -1;
  float sepB = -PHYS_FLT_MAX;
  for (int f = 0; f < facesB; ++f) {
    float plane[4];
    Phys_GetBrushFacePlane(brushB, f, axialB, plane);
    const float s = Phys_TestVertsAgainstPlane_Wrapper(plane, &allA);
    // A face can separate the brushes even if it has no edges, but only one with edges may become
    // the reference. Among negative values the largest wins: -0.2 is preferred to -3.
    if (s >= 0.0f) return;
    if (Phys_BrushFaceEdgeCount(brushB, f) && s > sepB) {
      sepB = s;
      candB = f;
    }
  }

  float poolB[PHYS_WINDING_POOL_SMALL][3];
  PhysPoly windingsB[PHYS_WINDING_TABLE];
  // Built after the loop over B's planes, so a pair separated there never pays for these windings.
  const int usedB = Phys_BuildBrushWindings(brushB, axialB, windingsB, poolB, PHYS_WINDING_POOL_SMALL);
  if (Phys_CvarOn(phys_drawCollisionWorld)) {
    for (int f = 0; f < facesB; ++f) Phys_DrawPoly(&windingsB[f], colorCyan);
  }
  const PhysPoly allB = {poolB, static_cast<unsigned>(usedB)};

  int candA = -1;
  float sepA = -PHYS_FLT_MAX;
  for (int f = 0; f < facesA; ++f) {
    // The same test the other way round, with A's world planes against B's corners.
    const float s = Phys_TestVertsAgainstPlane_Wrapper(planesA[f], &allB);
    if (s >= 0.0f) return;
    if (Phys_BrushFaceEdgeCount(brushA, f) && s > sepA) {
      sepA = s;
      candA = f;
    }
  }

  const bool usableB = candB >= 0 && windingsB[candB].ptCount;
  const bool usableA = candA >= 0 && windingsA[candA].ptCount;
  int reference = -1;
  // B's face is the reference when its separation is strictly closer to zero, or when A has no
  // usable face. On a tie A's face is used if it can be.
  if (usableB && (sepB > sepA || !usableA)) {
    float plane[4];
    Phys_GetBrushFacePlane(brushB, candB, axialB, plane);
    Phys_CollideOrientedBrushAgainstFixedBrushFace(brushB, candB, plane, windingsB, brushA, windingsA, planesA, list);
    // reference is a face index of B in both branches, so the extra pass below can skip the face
    // that already gave contacts.
    reference = candB;
  } else if (usableA) {
    const float *dir = planesA[candA];
    float plane[4];
    reference = GetClosestBrushFace(dir, brushB, windingsB, plane);
    if (reference >= 0) {
      const int surfaceFlags = Phys_GetSurfaceFlagsFromBrush(brushB, reference);
      float clipped[PHYS_CLIP_VERTS][3];
      const int count = ClipPolys(planesA[candA], windingsA[candA].pts, static_cast<int>(windingsA[candA].ptCount),
                                  windingsB[reference].pts, static_cast<int>(windingsB[reference].ptCount), clipped,
                                  PHYS_CLIP_VERTS);
      for (int v = 0; v < count; ++v) {
        const float depth = planesA[candA][3] - Phys_Dot(planesA[candA], clipped[v]);
        // A refused contact leaves this loop only; the narrow pass below still runs.
        if (depth > 0.0f && !Phys_AddContactData(list, depth, dir, clipped[v], surfaceFlags)) break;
      }
    }
  } else {
    return;
  }

  if (!query->narrow) return;
  const float *p = query->pos;
  // Tries one more face of B. The face is clipped against A's planes merely to learn whether part
  // of it lies inside A; the contacts are then made from the full winding. The work is done on a
  // copy because windingsB is still needed.
  auto TryFace = [&](int f, const float *plane) {
    if (f == reference || !windingsB[f].ptCount) return;
    float buf[PHYS_CLIP_VERTS][3];
    int count = static_cast<int>(windingsB[f].ptCount);
    memcpy(buf, windingsB[f].pts, sizeof(float) * 3 * static_cast<size_t>(count));
    for (int a = 0; a < facesA && count; ++a) count = Phys_ClipPolyAgainstPlane(buf, count, PHYS_CLIP_VERTS, planesA[a]);
    if (!count) return;
    Phys_CollideOrientedBrushAgainstFixedBrushFace(brushB, f, plane, windingsB, brushA, windingsA, planesA, list);
  };
  // Picks the axial faces that have the geom's position in front of them: 2 * axis is the low side
  // and 2 * axis + 1 the high side. With mins[0] = 0 and p[0] = -1, face 0 is tried.
  for (int axis = 0; axis < 3; ++axis) {
    if (windingsB[2 * axis].ptCount && brushB->mins[axis] > p[axis]) {
      TryFace(2 * axis, axialB[2 * axis]);
    } else if (windingsB[2 * axis + 1].ptCount && p[axis] > brushB->maxs[axis]) {
      TryFace(2 * axis + 1, axialB[2 * axis + 1]);
    }
  }
  // The same choice for the remaining sides, whose face numbers start at 6.
  for (unsigned s = 0; s < brushB->numSides; ++s) {
    const cplane_t *pl = brushB->sides[s].plane;
    if (Phys_Dot(pl->normal, p) > pl->dist) {
      const float plane[4] = {pl->normal[0], pl->normal[1], pl->normal[2], pl->dist};
      TryFace(6 + static_cast<int>(s), plane);
    }
  }
}

// Runs the brush test for the brushes of a model geom, all sharing one query and one contact list.
void Phys_CollideOrientedBrushModelWithBrush(const cbrush_t *brushB, const PhysGeomQuery *query,
                                             PhysContactList *list) {
  const cmodel_t *model = query->shape.model;
  if (!model || !cm.leafBrushNodes) return;
  BrushModelTriple triple = {brushB, query, list};
  // The bounds cover the whole float range, so they rule out no brush of the model.
  const float mins[3] = {-PHYS_FLT_MAX, -PHYS_FLT_MAX, -PHYS_FLT_MAX};
  const float maxs[3] = {PHYS_FLT_MAX, PHYS_FLT_MAX, PHYS_FLT_MAX};
  CM_ForEachBrushInLeafBrushNode_r(&cm.leafBrushNodes[model->leaf.leafBrushNode], mins, maxs, 0, 0,
                                   Phys_CollideOrientedBrushWithBrush_Wrapper, &triple);
}
