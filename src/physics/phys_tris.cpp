// Boxes, brushes and brush models against the terrain triangles of one partition: the box hands the
// list to the box-triangle collider; a brush runs a separating-axis test per triangle in its own
// frame and clips against the brush face or the triangle as reference.
#include <cmath>
#include <cstring>

#include "core/ar_math.h"
#include "physics/phys_coll.h"

namespace {

// The arguments of one brush model query, passed through the visitor's untyped pointer. They live
// on the caller's stack and hold only for the length of the walk.
struct BrushTriangleArgs {
  const uint16_t *indices;
  const float (*verts)[3];
  int triCount;
  const PhysGeomQuery *query;
  int surfaceFlags;
  PhysContactList *list;
};

void Phys_CollideOrientedBrushWithTriangleList_Wrapper(const cbrush_t *brush, void *userData) {
  auto *a = static_cast<BrushTriangleArgs *>(userData);
  Phys_CollideOrientedBrushWithTriangleList(brush, a->indices, a->verts, a->triCount, a->query, a->surfaceFlags,
                                            a->list);
}

}  // namespace

void Phys_CollideBoxWithTriangleList(const uint16_t *indices, const float (*verts)[3], int triCount,
                                     const PhysGeomQuery *query, int surfaceFlags, PhysContactList *list) {
  float rotation[12];
  // The query holds the box axes as vectors; the collider takes a 3 x 4 matrix by rows, so axis i
  // goes into column i.
  for (int r = 0; r < 3; ++r) {
    rotation[r * 4 + 0] = query->axis[0][r];
    rotation[r * 4 + 1] = query->axis[1][r];
    rotation[r * 4 + 2] = query->axis[2][r];
    rotation[r * 4 + 3] = 0.0f;
  }
  const float position[4] = {query->pos[0], query->pos[1], query->pos[2], 0.0f};
  // Contacts already in the list are kept. The collider writes behind them and is told only the
  // room that is left, so its count can be added as it is.
  const int n0 = list->contactCount;
  const int room = list->maxContacts - n0;
  if (room <= 0) return;
  auto *first = Phys_ContactAt(list->contacts, n0, list->stride);
  const int added = dCollideBoxTriangleList(indices, verts, triCount, rotation, position, query->shape.halfSize,
                                            query->bodyPos, room, first, list->stride);
  list->contactCount += added;
  // The collider is not given the surface flags, so they are stamped afterwards, on the new
  // contacts only.
  for (int i = 0; i < added; ++i) {
    Phys_ContactAt(first, i, list->stride)
        ->surfFlags = surfaceFlags;
  }
}

// Each triangle is first tested against the query's sphere, then moved into the brush's frame. The
// axes tried are the brush's face normals and the triangle's own normal; edge pairs are not tried.
// The axis of least penetration picks the reference polygon, the other polygon is clipped to it,
// and the points behind the reference plane become contacts.
void Phys_CollideOrientedBrushWithTriangleList(const cbrush_t *brush, const uint16_t *indices, const float (*verts)[3],
                                               int triCount, const PhysGeomQuery *query, int surfaceFlags,
                                               PhysContactList *list) {
  // The winding table below is indexed by face number, so the side count has to be bounded before
  // it is filled.
  if (brush->numSides > PHYS_BRUSH_MAX_SIDES) return;
  const float *p = query->pos;
  const int faces = 6 + static_cast<int>(brush->numSides);
  float axial[6][4];
  Phys_BuildAxialPlanes(brush, axial);
  for (int t = 0; t < triCount && list->contactCount < list->maxContacts; ++t) {
    const float tri[3][3] = {{verts[indices[3 * t]][0], verts[indices[3 * t]][1], verts[indices[3 * t]][2]},
                             {verts[indices[3 * t + 1]][0], verts[indices[3 * t + 1]][1], verts[indices[3 * t + 1]][2]},
                             {verts[indices[3 * t + 2]][0], verts[indices[3 * t + 2]][1], verts[indices[3 * t + 2]][2]}};
    float triPlane[4];
    if (!Phys_GetPlaneForTriangle2(tri, p, query->radius, triPlane)) continue;
    float local[3][3];
    for (int v = 0; v < 3; ++v) {
      float rel[3];
      for (int k = 0; k < 3; ++k) rel[k] = tri[v][k] - p[k];
      // Dotting with the three axes undoes the brush's rotation. With axis[0] = (0, 1, 0) and rel
      // = (3, 5, 0), the local x is 5.
      for (int i = 0; i < 3; ++i) local[v][i] = Phys_Dot(query->axis[i], rel);
    }
    int candidate = -1;
    float candScore = -PHYS_FLT_MAX;
    bool separated = false;
    for (int f = 0; f < faces; ++f) {
      float plane[4];
      Phys_GetBrushFacePlane(brush, f, axial, plane);
      // The score is the triangle's least signed distance to the face plane. At zero or above the
      // whole triangle lies outside that face and mere touching counts as apart; below zero it is
      // the depth, and the score nearest zero wins. Of -3 and -0.5 the face scoring -0.5 is kept.
      const float score = Phys_TestTriangleAgainstBrushPlane(plane, local);
      if (score >= 0.0f) {
        separated = true;
        break;
      }
      // A face without edges can still separate the pair, but it has no polygon to clip against
      // and so cannot be the reference.
      if (Phys_BrushFaceEdgeCount(brush, f) && score > candScore) {
        candScore = score;
        candidate = f;
      }
    }
    if (separated) continue;

    float pool[PHYS_WINDING_POOL_LARGE][3];
    PhysPoly windings[PHYS_WINDING_TABLE];
    // Windings are built only once no brush face has separated the pair, which spares the work for
    // triangles already rejected.
    const int used = Phys_BuildBrushWindings(brush, axial, windings, pool, PHYS_WINDING_POOL_LARGE);
    if (!used) continue;
    if (Phys_CvarOn(phys_drawCollisionObj)) {
      for (int f = 0; f < faces; ++f) {
        float world[PHYS_CLIP_VERTS][3];
        // The world copy holds PHYS_CLIP_VERTS points, so a longer winding is drawn cut short.
        const unsigned n = windings[f].ptCount < unsigned{PHYS_CLIP_VERTS} ? windings[f].ptCount : unsigned{PHYS_CLIP_VERTS};
        for (unsigned v = 0; v < n; ++v) {
          for (int k = 0; k < 3; ++k) {
            world[v][k] = p[k] + windings[f].pts[v][0] * query->axis[0][k] + windings[f].pts[v][1] * query->axis[1][k] +
                          windings[f].pts[v][2] * query->axis[2][k];
          }
        }
        const PhysPoly poly = {world, n};
        Phys_DrawPoly(&poly, colorLtGreen);
      }
    }

    float e1[3], e2[3], n[3], cross[3];
    for (int k = 0; k < 3; ++k) {
      e1[k] = local[1][k] - local[0][k];
      e2[k] = local[2][k] - local[0][k];
    }
    // This is e2 x e1, the same order Phys_GetPlaneForTriangle2 uses, so both agree on which side
    // is the front.
    cross[0] = e2[1] * e1[2] - e2[2] * e1[1];
    cross[1] = e2[2] * e1[0] - e2[0] * e1[2];
    cross[2] = e2[0] * e1[1] - e2[1] * e1[0];
    Vec3NormalizeTo(cross, n);
    const float d = Phys_Dot(n, local[0]);
    const float plane[4] = {n[0], n[1], n[2], d};
    // The windings lie packed one after another in the pool, so its used part can be tested as one
    // cloud of all the brush's corners.
    const PhysPoly all = {pool, static_cast<unsigned>(used)};
    const float triScore = Phys_TestVertsAgainstPlane_Wrapper(plane, &all);
    // The whole brush is in front of the triangle or just touching it.
    if (triScore >= 0.0f) continue;

    const int before = list->contactCount;
    float clipped[PHYS_CLIP_VERTS][3];
    // The shallower axis becomes the reference. With triScore -4 and candScore -1 the brush face
    // is used; on a tie the triangle is.
    if (triScore < candScore && candidate >= 0 && windings[candidate].ptCount) {
      float cplane[4];
      Phys_GetBrushFacePlane(brush, candidate, axial, cplane);
      const int count = ClipPolys(cplane, windings[candidate].pts, static_cast<int>(windings[candidate].ptCount), local,
                                  3, clipped, PHYS_CLIP_VERTS);
      for (int v = 0; v < count; ++v) {
        // Depth is measured down from the reference plane. With a plane distance of 8 and a vertex
        // at 7.5 along the normal it is 0.5; vertices on or above the plane give no contact.
        const float depth = cplane[3] - Phys_Dot(cplane, clipped[v]);
        if (depth > 0.0f && !Phys_AddContactData(list, depth, cplane, clipped[v], surfaceFlags)) break;
      }
    } else {
      float fplane[4];
      // No brush face may oppose the triangle's normal clearly enough, and then this triangle
      // gives no contact.
      const int face = GetClosestBrushFace(n, brush, windings, fplane);
      if (face < 0) continue;
      const int count = ClipPolys(plane, local, 3, windings[face].pts, static_cast<int>(windings[face].ptCount), clipped,
                                  PHYS_CLIP_VERTS);
      // n points from the triangle towards the brush. It is negated so that contacts from both
      // branches carry a normal pointing out of the brush.
      const float negN[3] = {-n[0], -n[1], -n[2]};
      for (int v = 0; v < count; ++v) {
        const float depth = d - Phys_Dot(n, clipped[v]);
        if (depth > 0.0f && !Phys_AddContactData(list, depth, negN, clipped[v], surfaceFlags)) break;
      }
    }
    // The new contacts back to world space.
    for (int i = before; i < list->contactCount; ++i) {
      // Only contacts from before onwards are still in the brush's frame; turning the earlier ones
      // again would spoil them. Depth is a length and needs no change.
      auto *c = Phys_ContactAt(list->contacts, i, list->stride);
      float wn[3], wp[3];
      // Each world component reads all three local ones, so the results are gathered in wn and wp
      // before the contact is overwritten.
      for (int k = 0; k < 3; ++k) {
        wn[k] = c->normal[0] * query->axis[0][k] + c->normal[1] * query->axis[1][k] + c->normal[2] * query->axis[2][k];
        wp[k] = p[k] + c->pos[0] * query->axis[0][k] + c->pos[1] * query->axis[1][k] + c->pos[2] * query->axis[2][k];
      }
      memcpy(c->normal, wn, sizeof(wn));
      memcpy(c->pos, wp, sizeof(wp));
    }
  }
}

// Hands every brush the walk visits to the oriented brush test, all appending to the same list.
// Once the list is full, the remaining brushes add nothing, since their triangle loop ends at
// once.
void Phys_CollideOrientedBrushModelWithTriangleList(const uint16_t *indices, const float (*verts)[3], int triCount,
                                                    const PhysGeomQuery *query, int surfaceFlags,
                                                    PhysContactList *list) {
  if (list->contactCount >= list->maxContacts) return;
  const cmodel_t *model = query->shape.model;
  if (!model || !cm.leafBrushNodes) return;
  BrushTriangleArgs args = {indices, verts, triCount, query, surfaceFlags, list};
  // The bounds span the whole float range, so position does not narrow the walk; the sphere test
  // on each triangle does that later.
  const float mins[3] = {-PHYS_FLT_MAX, -PHYS_FLT_MAX, -PHYS_FLT_MAX};
  const float maxs[3] = {PHYS_FLT_MAX, PHYS_FLT_MAX, PHYS_FLT_MAX};
  CM_ForEachBrushInLeafBrushNode_r(&cm.leafBrushNodes[model->leaf.leafBrushNode], mins, maxs, 0, 0,
                                   Phys_CollideOrientedBrushWithTriangleList_Wrapper, &args);
}
