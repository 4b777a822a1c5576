// Geoms, the collision shapes of the rigid-body physics: the base record, boxes, geom transforms,
// simple spaces and user classes (brush model, brush, cylinder, capsule, world), their registration,
// the 16 x 16 collider dispatch table and the pair tests of spaces. Used inside src/physics/ and by
// the physics system. Only the geom pool is locked (critical section 11); everything else runs on
// the thread that steps the physics worlds.
#pragma once

#include <cstdint>

#include "collision/cm_clipmap.h"
#include "physics/phys_coll.h"
#include "physics/phys_core.h"

enum {
  dSphereClass = 0,
  dBoxClass = 1,
  dCCylinderClass = 2,
  dPlaneClass = 4,
  dRayClass = 5,
  dGeomTransformClass = 6,
  dSimpleSpaceClass = 8,
  dFirstSpaceClass = 8,
  dLastSpaceClass = 10,
  dFirstUserClass = 11,
  dLastUserClass = 15,
  dGeomNumClasses = 16,
  dMaxUserClasses = dLastUserClass - dFirstUserClass + 1,
};

// Geom flags.
enum {
  GEOM_DIRTY = 1,        // moved since its space last sorted it
  GEOM_AABB_BAD = 2,     // bounding box out of date
  GEOM_PLACEABLE = 4,
  GEOM_ENABLED = 8,
};

// Class numbers of the physics layer's user classes, in their order of registration.
enum {
  PHYS_GEOM_BRUSHMODEL = 11,
  PHYS_GEOM_BRUSH = 12,
  PHYS_GEOM_CYLINDER = 13,
  PHYS_GEOM_CAPSULE = 14,
  PHYS_GEOM_WORLD = 15,
};

enum { PHYS_MAX_GEOMS = PHYS_GEOM_POOL_SIZE };

using dColliderFn = int (*)(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride);
using dGetColliderFnFn = dColliderFn (*)(int num);
using dGetAABBFn = void (*)(dxGeom *g, float aabb[6]);
using dAABBTestFn = int (*)(dxGeom *o1, dxGeom *o2, float aabb[6]);
using dNearCallback = void (*)(void *data, dxGeom *o1, dxGeom *o2);

struct UserGeomClass {
  int bytes;
  dGetColliderFnFn collider;
  dGetAABBFn aabb;
  dAABBTestFn aabb_test;
  uint8_t placeable;  // also whether destroyed geoms go back to the pool
};

struct dxGeom {
  dxGeom(dxSpace *space, int placeable, dxBody *body);
  virtual ~dxGeom();
  virtual void computeAABB() = 0;
  virtual int AABBTest(dxGeom *o, float aabb[6]);

  int type;
  int gflags;
  void *data;
  dxBody *body;
  dxGeom *body_next;
  float *pos;
  float *R;
  dxGeom *next;
  dxGeom **tome;
  dxSpace *parent_space;
  float aabb[6];  // min x, max x, min y, max y, min z, max z
  unsigned long category_bits;
  unsigned long collide_bits;
};

struct dxBox : dxGeom {
  dxBox(dxSpace *space, dxBody *body, float lx, float ly, float lz);
  void computeAABB() override;
  dVector4 side;
};

// Class data of the user classes: the largest record (brush model, brush) is 16 bytes.
enum { PHYS_USER_GEOM_DATA = 16 };
struct dxUserGeom : dxGeom {
  dxUserGeom(int classNum, dxSpace *space, dxBody *body);
  void computeAABB() override;
  int AABBTest(dxGeom *o, float aabb[6]) override;
  alignas(4) uint8_t classData[PHYS_USER_GEOM_DATA];
};

struct dxGeomTransform : dxGeom {
  dxGeomTransform(dxSpace *space, dxBody *body);
  ~dxGeomTransform() override;
  void computeAABB() override;
  void computeFinalTx();
  void Destruct();
  dxGeom *obj;
  int cleanup;
  int infomode;
  dMatrix3 localR;
  dVector4 localPos;
  dMatrix3 finalR;
  float finalPos[3];
};

// The classes of the primitive colliders that no constructor of this system makes; the records
// let the dispatch table's colliders read their class data (and tests build them).
struct dxSphere : dxGeom {
  dxSphere(dxSpace *space, dxBody *body, float r) : dxGeom(space, 1, body), radius(r) { type = dSphereClass; }
  void computeAABB() override;
  float radius;
};
struct dxCCylinder : dxGeom {
  dxCCylinder(dxSpace *space, dxBody *body, float r, float length)
      : dxGeom(space, 1, body), radius(r), lz(length) {
    type = dCCylinderClass;
  }
  void computeAABB() override;
  float radius;
  float lz;  // the inner segment's length along local z
};
struct dxPlane : dxGeom {
  dxPlane(dxSpace *space, float a, float b, float c, float d) : dxGeom(space, 0, nullptr), p{a, b, c, d} {
    type = dPlaneClass;
  }
  void computeAABB() override;
  float p[4];
};
struct dxRay : dxGeom {
  dxRay(dxSpace *space, dxBody *body, float length) : dxGeom(space, 1, body), length(length) { type = dRayClass; }
  void computeAABB() override;
  float length;
};

struct dxSpace : dxGeom {
  dxSpace(dxSpace *space);
  ~dxSpace() override;
  void computeAABB() override;
  virtual dxGeom *getGeom(int i);
  virtual void add(dxGeom *g);
  virtual void remove(dxGeom *g);
  virtual void dirty(dxGeom *g);
  virtual void cleanGeoms() = 0;
  virtual void collide(void *data, dNearCallback callback) = 0;
  virtual void collide2(void *data, dxGeom *geom, dNearCallback callback) = 0;
  void clear();

  int count;
  dxGeom *first;
  int cleanup;
  int current_index;
  dxGeom *current_geom;
  int lock_count;
};

struct dxSimpleSpace : dxSpace {
  explicit dxSimpleSpace(dxSpace *space);
  ~dxSimpleSpace() override;
  void cleanGeoms() override;
  void collide(void *data, dNearCallback callback) override;
  void collide2(void *data, dxGeom *geom, dNearCallback callback) override;
};

// Budget of dCollideSpaceGeom's pair callback.
struct SpaceCollideBudget {
  int flags;
  PhysContact *contacts;
  int stride;
};

// ---- Dispatch and classes ----
int dCollide(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride);
void initColliders();
// The new class number (11 + classes before), or -1 when the dispatch table has no room left (a
// sixth class would index past its 16 columns).
int dCreateGeomClass(const UserGeomClass *classptr);
void dCloseODE();
int Phys_NumUserGeomClasses();
// The dispatch cell [a][b]: its collider and whether it is called with the geoms swapped.
dColliderFn Phys_GetCollider(int a, int b, int *reverse);

// Empties the geom pool (every pooled geom is forgotten); the physics start-up calls it beside
// ODE_Init. The pool also sets itself up on first use.
void Phys_InitGeomPool();
dxGeom *ODE_AllocateGeom();
dxGeom *ODE_CreateGeom(int classnum, dxSpace *space, dxBody *body);
void dInitUserGeom(dxUserGeom *geom, int classnum, dxSpace *space, dxBody *body);
void ODE_GeomGetAAContainedBox(dxGeom *geom, float *mins, float *maxs);
dxUserGeom *Phys_GetWorldGeom();
int ODE_GeomPoolActiveCount();

// Takes the geom off its body's geom list and clears its body and next-geom fields.
void Phys_GeomUnlinkFromBody(dxGeom *g);
int dGeomGetClass(const dxGeom *g);
void *dGeomGetClassData(dxGeom *g);
dxBody *dGeomGetBody(const dxGeom *g);
const float *dGeomGetPosition(const dxGeom *g);
const float *dGeomGetRotation(const dxGeom *g);
void dGeomEnable(dxGeom *g);
void dGeomDisable(dxGeom *g);
void dGeomSetCategoryBits(dxGeom *g, unsigned long bits);
void dGeomSetCollideBits(dxGeom *g, unsigned long bits);

// ---- Boxes ----
dxBox *dCreateBox(dxSpace *space, dxBody *body, float lx, float ly, float lz);
void dGeomBoxGetLengths(const dxGeom *box, float *out);
int dCollideBoxBox(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride);

// ---- Spaces ----
dxSpace *dGetSimpleSpace(int worldIndex);
void dSpaceAdd(dxSpace *space, dxGeom *g);
void dSpaceRemove(dxSpace *space, dxGeom *g);
void dSpaceCollide(dxSpace *space, void *data, dNearCallback callback);
void dSpaceCollide2(dxGeom *o1, dxGeom *o2, void *data, dNearCallback callback);
void dSpaceDestroy(dxSpace *space);
void ODE_CollideSimpleSpaceWithGeomNoAABBTest(dxSpace *space, dxGeom *geom, void *data, dNearCallback callback);
int dCollideSpaceGeom(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride);
void dInfiniteAABB(dxGeom *geom, float aabb[6]);
bool Phys_IsSpace(const dxGeom *g);

// ---- Transforms ----
dxGeomTransform *dCreateGeomTransform(dxSpace *space, dxBody *body);
void dGeomTransformSetGeom(dxGeomTransform *transform, dxGeom *geom);
void ODE_GeomTransformSetRotation(dxGeomTransform *transform, const float *position, const float (*axes)[3]);
void ODE_GeomTransformSetOffset(dxGeomTransform *transform, const float *position);
void ODE_GeomTransformGetOffset(const dxGeomTransform *transform, float *position);
void ODE_GeomTransformGetAAContainedBox(dxGeomTransform *transform, float *mins, float *maxs);
int dCollideTransform(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride);

// ---- Primitive colliders (no geom of these classes can be created; the table keeps them) ----
int dCollideSphereSphere(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride);
int dCollideSphereBox(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride);
int dCollideSpherePlane(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride);
int dCollideBoxPlane(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride);
int dCollideCCylinderSphere(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride);
int dCollideCCylinderBox(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride);
int dCollideCCylinderCCylinder(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride);
int dCollideCCylinderPlane(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride);
int dCollideRaySphere(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride);
int dCollideRayBox(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride);
int dCollideRayCCylinder(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride);
int dCollideRayPlane(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride);

// ---- World geoms and the world collider ----
struct PhysCylinderParams {
  int axis;  // 1..3
  float radius;
  float halfHeight;
};
int Phys_InitBrushmodelGeomClass();
int Phys_InitBrushGeomClass();
int Phys_InitCylinderGeomClass();
int Phys_InitCapsuleGeomClass();
void Phys_InitWorldCollision();
dxGeom *Phys_CreateBrushmodelGeom(dxSpace *space, dxBody *body, uint16_t modelIndex, const float *centre);
dxGeom *Phys_CreateBrushGeom(dxSpace *space, dxBody *body, const cbrush_t *brush, const float *centre);
dxGeom *Phys_CreateCylinderGeom(dxSpace *space, dxBody *body, const PhysCylinderParams *params);
dxGeom *Phys_CreateCapsuleGeom(dxSpace *space, dxBody *body, const PhysCylinderParams *params);
void Phys_GeomUserGetAAContainedBox(dxGeom *geom, float *mins, float *maxs);
dColliderFn dGetColliderWorld(int otherClass);
// The query the world collider makes of a geom (box, brush model, brush, cylinder, capsule) and
// the half sides of the box entities meet; false for any other class.
bool Phys_BuildGeomQuery(dxGeom *geom, PhysGeomQuery *query, float *entityHalf);
int dCollideWorldGeom(dxGeom *worldGeom, dxGeom *geom, int flags, PhysContact *contacts, int stride);
