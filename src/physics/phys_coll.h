// The physics narrow phase against the collision map: the contact record and list, the query that
// describes a moving shape, brush face windings and polygon clipping, and the colliders of boxes,
// brushes, capsules and cylinders against world brushes and terrain triangles. Private to
// src/physics/. Runs on the one thread that steps the physics worlds (the capsule colliders share a
// global contact buffer); nothing here allocates.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "collision/cm_clipmap.h"
#include "core/q_shared.h"
#include "physics/physics.h"

struct cvar_record_t;

enum { PHYS_CONTACT_STRIDE = 48 };

// The output of the narrow phase: contacts written so far, the room, the stride in bytes.
struct PhysContactList {
  PhysContact *contacts;
  int contactCount;
  int maxContacts;
  int stride;
};

// A polygon of consecutive vertices, closed implicitly.
struct PhysPoly {
  float (*pts)[3];
  unsigned int ptCount;
};

enum PhysQueryKind {
  PHYS_QUERY_BOX = 1,
  PHYS_QUERY_BRUSHMODEL = 2,
  PHYS_QUERY_BRUSH = 3,
  PHYS_QUERY_CYLINDER = 4,
  PHYS_QUERY_CAPSULE = 5,
};

// The moving shape as the narrow phase reads it (built by the world collider).
struct PhysGeomQuery {
  int contents;
  int axisNum;       // cylinder and capsule: the local axis, 1..3
  int checkcount;    // the thread's trace counter after increment; marks visited partitions
  int *partitions;   // the thread's partition marks
  void *traceState[2];
  float mins[3];
  float maxs[3];
  float radius;
  int kind;          // PhysQueryKind
  float pos[3];
  float axis[3][3];  // rows: the shape's local axes in world space
  float axisT[3][3];
  union {
    float halfSize[3];         // box
    const cmodel_t *model;     // brush model
    const cbrush_t *brush;     // brush
    float cyl[3];              // cylinder and capsule: radius, radius, half height
  } shape;
  float bodyPos[3];
  uint8_t narrow;
};

// Sizes of the fixed buffers; callers' clipping buffers hold PHYS_CLIP_VERTS vertices.
enum {
  PHYS_CLIP_VERTS = 256,
  PHYS_WINDING_TABLE = 256,  // faces: 6 axial + 250 sides
  PHYS_BRUSH_MAX_SIDES = PHYS_WINDING_TABLE - 6,
  PHYS_WINDING_POOL_LARGE = 1024,
  PHYS_WINDING_POOL_SMALL = 256,
  PHYS_MAX_LOCAL_CONTACTS = 32,
};

constexpr float PHYS_FLT_MAX = 3.4028235e38f;

// Small vector helpers of the narrow phase (single precision, as the colliders accumulate).
inline float Phys_Dot(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void Phys_Cross(const float *a, const float *b, float *out) {
  const float x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}
inline void Phys_Sub(const float *a, const float *b, float *out) {
  out[0] = a[0] - b[0];
  out[1] = a[1] - b[1];
  out[2] = a[2] - b[2];
}
// The contact at index i of an array with the given stride in bytes.
inline PhysContact *Phys_ContactAt(PhysContact *base, int i, int stride) {
  return reinterpret_cast<PhysContact *>(reinterpret_cast<char *>(base) + static_cast<ptrdiff_t>(i) * stride);
}

// Debug and shape cvars of the physics system; null until the physics system registers them, and
// read as off (or 0) while null.
extern cvar_record_t *phys_drawCollisionWorld;
extern cvar_record_t *phys_drawCollisionObj;
extern cvar_record_t *phys_narrowObjMaxLength;
extern cvar_record_t *phys_collUseEntities;
bool Phys_CvarOn(const cvar_record_t *cvar);
float Phys_CvarFloat(const cvar_record_t *cvar);

// ---- Windings and clipping ----
void Phys_BuildAxialPlanes(const cbrush_t *brush, float planes[6][4]);
// The plane of a face (0..5 from axialPlanes, 6 + n side n); false for a side past the brush's.
bool Phys_GetBrushFacePlane(const cbrush_t *brush, int faceIndex, const float axialPlanes[6][4], float out[4]);
int Phys_BrushFaceEdgeCount(const cbrush_t *brush, int faceIndex);
void Phys_GetWindingForBrushFace2(const cbrush_t *brush, int faceIndex, PhysPoly *out, int maxVerts,
                                  const float axialPlanes[6][4]);
// In place; the array must hold capacity vertices. A clip whose result would not fit is refused
// (0), as is a polygon larger than the capacity.
// Every face's winding, in face-index order, into the pool (each face gets the room still free);
// returns the vertices used.
int Phys_BuildBrushWindings(const cbrush_t *brush, const float axialPlanes[6][4], PhysPoly *windings,
                            float (*pool)[3], int poolSize);
int Phys_ClipPolyAgainstPlane(float (*verts)[3], int count, int capacity, const float *plane);
int GetPolyOrientation(const float *normal, const float (*verts)[3], int count);
int Phys_GetChoppingPlaneForPolyEdge(const float *normal, const float *a, const float *b, int flip, float *plane);
int ClipPolys(const float *plane, const float (*clipVerts)[3], int clipCount, const float (*srcVerts)[3], int srcCount,
              float (*dst)[3], int capacity);
void Phys_ProjectFaceOntoFaceAndClip(const float *plane, const PhysPoly *faceA, const PhysPoly *faceB, int surfaceFlags,
                                     PhysContactList *list, const float *normal);
int Phys_ClipLineSegmentAgainstPlane(float *a, float *b, const float *plane);
int Phys_ClipLineSegmentAgainstPoly(const float *normal, const float (*verts)[3], int count, float *a, float *b);
int Phys_DoesPolyIntersectBox(const PhysPoly *poly, const PhysGeomQuery *query);
float Phys_TestVertsAgainstPlane_Wrapper(const float *plane, const PhysPoly *poly);
float Phys_TestTriangleAgainstBrushPlane(const float *plane, const float (*tri)[3]);
int GetClosestBrushFace(const float *direction, const cbrush_t *brush, const PhysPoly *windings, float *outPlane);
int Phys_GetPlaneForTriangle2(const float (*tri)[3], const float *centre, float radius, float *outPlane);
int Phys_AddContactData(PhysContactList *list, float depth, const float *normal, const float *position,
                        int surfaceFlags);
void Phys_DrawPoly(const PhysPoly *poly, const float *colour);
int Phys_GetSurfaceFlagsFromBrush(const cbrush_t *brush, int faceIndex);

// ---- Colliders against one brush ----
void Phys_CollideBoxWithBrush(const cbrush_t *brush, const PhysGeomQuery *query, PhysContactList *list);
void Phys_CollideBoxWithBrushFace(const cbrush_t *brush, int faceIndex, const float *facePlane,
                                  const PhysPoly *faceWinding, const PhysGeomQuery *query, PhysContactList *list,
                                  float *normalOut);
void Phys_CollideOrientedBrushWithBrush(const cbrush_t *brushA, const cbrush_t *brushB, const PhysGeomQuery *query,
                                        PhysContactList *list);
void Phys_CollideOrientedBrushModelWithBrush(const cbrush_t *brushB, const PhysGeomQuery *query,
                                             PhysContactList *list);
void Phys_CollideCapsuleWithBrush(const cbrush_t *brush, const PhysGeomQuery *query, PhysContactList *list);
void Phys_CollideCylinderWithBrush(const cbrush_t *brush, const PhysGeomQuery *query, PhysContactList *list);

// ---- Colliders against triangle lists (3 vertex indices a triangle) ----
void Phys_CollideBoxWithTriangleList(const uint16_t *indices, const float (*verts)[3], int triCount,
                                     const PhysGeomQuery *query, int surfaceFlags, PhysContactList *list);
void Phys_CollideOrientedBrushWithTriangleList(const cbrush_t *brush, const uint16_t *indices, const float (*verts)[3],
                                               int triCount, const PhysGeomQuery *query, int surfaceFlags,
                                               PhysContactList *list);
void Phys_CollideOrientedBrushModelWithTriangleList(const uint16_t *indices, const float (*verts)[3], int triCount,
                                                    const PhysGeomQuery *query, int surfaceFlags,
                                                    PhysContactList *list);
void Phys_CollideCapsuleWithTriangleList(const uint16_t *indices, const float (*verts)[3], int triCount,
                                         const PhysGeomQuery *query, int surfaceFlags, PhysContactList *list);
void Phys_CollideCylinderWithTriangleList(const uint16_t *indices, const float (*verts)[3], int triCount,
                                          const PhysGeomQuery *query, int surfaceFlags, PhysContactList *list);
void Phys_CollideCylinderWithFace(const float *plane, const PhysPoly *face, const PhysGeomQuery *query,
                                  int surfaceFlags, PhysContactList *list);

// ---- The box against a triangle list (contact array and stride, low 16 bits of flags the room) ----
int dCollideBoxTriangleList(const uint16_t *indices, const float (*verts)[3], int triCount, const float *rotation,
                            const float *position, const float *halfSize, const float *bodyPos, int flags,
                            PhysContact *contacts, int stride);

// ---- Capsule machinery ----
struct PhysCapsule {
  float km[3];
  float kp[3];
  float centre[3];
  float dir[3];
  float radius;
  float halfLength;
};
struct PhysLocalContact {
  float pos[3];
  float normal[3];
  float depth;
  int surfFlags;
  int keep;
};
extern PhysLocalContact localContacts[PHYS_MAX_LOCAL_CONTACTS];
extern int numLocalContacts;
void Phys_BuildCapsule(const PhysGeomQuery *query, PhysCapsule *capsule);
void Phys_CapsuleBuildContactsForTri(const float *normal, const PhysCapsule *capsule, const float *v0, const float *v1,
                                     const float *v2, int surfaceFlags);
void Phys_CapsuleBuildContactsForTriEndEdges(const float *normal, const PhysCapsule *capsule, const float *v0,
                                             const float *v1, const float *v2, int surfaceFlags);
void Phys_CapsuleBuildContactsForTriMiddle(const float *normal, const PhysCapsule *capsule, const float *v0,
                                           const float *v1, const float *v2, int surfaceFlags);
int Phys_TestCapsulePlane(const float *plane, const PhysCapsule *capsule);
float Phys_DistanceOfCapsuleFromPlane(const float *plane, const PhysCapsule *capsule);
void Phys_FlushLocalContacts(PhysContactList *list);

// ---- Closest points and the entity capsule (the primitive colliders) ----
int dCollideSpheres(const float *c1, float r1, const float *c2, float r2, PhysContact *contact);
void dClosestLineBoxPoints(const float *p1, const float *p2, const float *c, const float *R, const float *sides,
                           float *lret, float *bret);
void dClosestLineSegmentPoints(const float *a1, const float *a2, const float *b1, const float *b2, float *cp1,
                               float *cp2);
int ODE_CollideCapsuleBox(const float *boxPos, const float *boxR, const float *sides, const float *centre,
                          const float *capsuleR, float radius, float halfLength, int unused, PhysContact *contact);

// ---- The box-box test (rotations 3 x 4 by rows, local axis k = column k) ----
int dBoxBox(const float *p1, const float *R1, const float *side1, const float *p2, const float *R2, const float *side2,
            float *normal, float *depth, int *returnCode, int maxc, PhysContact *contacts, int stride);
void cullPoints(int n, const float *p, int m, int i0, int *iret);
void dLineClosestApproach(const float *pa, const float *ua, const float *pb, const float *ub, float *alpha,
                          float *beta);

// ---- The map walks of the world collider ----
using PhysBrushCallback = void (*)(const cbrush_t *brush, void *userData);
void CM_ForEachBrushInLeafBrushNode_r(const cLeafBrushNode_t *node, const float *mins, const float *maxs,
                                      int testContents, int contentsMask, PhysBrushCallback callback, void *userData);
void CM_PositionGeomTestInAabbTree_r(const CollisionAabbTree *tree, PhysGeomQuery *query, PhysContactList *list);
// What the per-brush callback reads: the query and the output list.
struct PhysBrushTestContext {
  PhysGeomQuery *query;
  PhysContactList *list;
};
// context: a PhysBrushTestContext.
void Phys_TestGeomInBrush(const cbrush_t *brush, void *context);
// Query bounds: the position +- (half extent + 1) per axis.
void Phys_SetupWorldQuery(PhysGeomQuery *query, const float *halfExtent);
// Steps 4 to 7 of the world collider on a query whose position, axes, kind, shape, bounds, body
// position and narrow flag are set: contacts appended to the list, its count returned. Entities
// (when phys_collUseEntities is on) meet the box of half sides entityBoxHalf; null tests none.
int Phys_CollideQueryWithWorld(PhysGeomQuery *query, const float *entityBoxHalf, PhysContactList *list);
