// The physics layer's geom classes (brush model, brush, cylinder, capsule, and the static world),
// their bounding and contained boxes, and the world collider: the moving geom described as a query
// and handed to the narrow phase against the collision map.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "collision/cm_clipmap.h"
#include "collision/collision.h"
#include "core/ar_math.h"
#include "physics/phys_coll.h"
#include "physics/phys_geom.h"

namespace {

// Per-geom data of the brush model class. centre is the geom's position expressed in the model's
// own coordinates; Phys_BuildGeomQuery uses it to get back from the geom to the model origin.
struct BrushmodelGeomData {
  uint16_t modelIndex;
  uint16_t pad;
  float centre[3];
};
struct BrushGeomData {
  const cbrush_t *brush;
  float centre[3];
};
// The brush size holds only with 4-byte pointers: 4 + 12 = 16. A build with 8-byte pointers stops
// here.
static_assert(sizeof(BrushmodelGeomData) == 16 && sizeof(BrushGeomData) == 16, "class data sizes");
static_assert(sizeof(PhysCylinderParams) == 12, "class data sizes");

constexpr float SQRT3 = 1.7320508f;
constexpr float SQRT2 = 1.414214f;
constexpr float HALF_SQRT2 = 0.70710677f;
// The contained box of a brush is this share of its bounds.
constexpr float BRUSH_CONTAINED_SCALE = 0.01f;

// These classes offer no pair collider of their own; the test against the map comes from the world
// class through dGetColliderWorld.
dColliderFn Phys_GetColliderNull(int num) {
  (void)num;
  return nullptr;
}

// Unchecked cast: T must be the type whose size was registered for the geom's class.
template <typename T>
T *ClassData(dxGeom *g) {
  return reinterpret_cast<T *>(dGeomGetClassData(g));
}

// Uses the model's radius on every axis, so the box does not depend on the rotation. The layout is
// min and max in pairs: x, x, y, y, z, z.
void Phys_GetBrushmodelAABB(dxGeom *g, float aabb[6]) {
  const cmodel_t *model = CM_ClipHandleToModel(ClassData<BrushmodelGeomData>(g)->modelIndex);
  for (int k = 0; k < 3; ++k) {
    aabb[2 * k] = g->pos[k] - model->radius;
    aabb[2 * k + 1] = g->pos[k] + model->radius;
  }
}

void Phys_GetBrushAABB(dxGeom *g, float aabb[6]) { dInfiniteAABB(g, aabb); }

// Bounds a shape with radius on two local axes and alongAxis on the third by projecting the
// rotated half extents onto each world axis. An axis outside 1 to 3 counts as 3. Radius 10 and
// alongAxis 40 on local z, with z turned onto world y, give halves of 10, 40 and 10.
void Phys_GetShapeAABB(dxGeom *g, float alongAxis, float aabb[6]) {
  const auto *p = ClassData<PhysCylinderParams>(g);
  const int axis = (p->axis >= 1 && p->axis <= 3 ? p->axis : 3) - 1;
  float e[3] = {p->radius, p->radius, p->radius};
  e[axis] = alongAxis;
  for (int j = 0; j < 3; ++j) {
    const float half = e[0] * fabsf(g->R[j * 4]) + e[1] * fabsf(g->R[j * 4 + 1]) + e[2] * fabsf(g->R[j * 4 + 2]);
    aabb[2 * j] = g->pos[j] - half;
    aabb[2 * j + 1] = g->pos[j] + half;
  }
}

void Phys_GetCylinderAABB(dxGeom *g, float aabb[6]) { Phys_GetShapeAABB(g, ClassData<PhysCylinderParams>(g)->halfHeight, aabb); }

// The reach along the axis is 2 * radius + halfHeight, matching the contained box and the world
// query: radius 10 and halfHeight 20 give 40.
void Phys_GetCapsuleAABB(dxGeom *g, float aabb[6]) {
  const auto *p = ClassData<PhysCylinderParams>(g);
  Phys_GetShapeAABB(g, 2.0f * p->radius + p->halfHeight, aabb);
}

int Phys_RegisterClass(int bytes, dGetColliderFnFn collider, dGetAABBFn aabb, uint8_t placeable) {
  // Positional initialiser: its order must follow the fields of UserGeomClass.
  const UserGeomClass c = {bytes, collider, aabb, nullptr, placeable};
  return dCreateGeomClass(&c);
}

dxGeom *Phys_CreateUserGeom(int classNum, dxSpace *space, dxBody *body) { return ODE_CreateGeom(classNum, space, body); }

}  // namespace

// Phys_CreateBrushmodelGeom uses the constant PHYS_GEOM_BRUSHMODEL and not the number returned
// here, so registration has to yield exactly that number. The same holds for the brush, cylinder
// and capsule classes below.
int Phys_InitBrushmodelGeomClass() {
  return Phys_RegisterClass(sizeof(BrushmodelGeomData), Phys_GetColliderNull, Phys_GetBrushmodelAABB, 1);
}
int Phys_InitBrushGeomClass() {
  return Phys_RegisterClass(sizeof(BrushGeomData), Phys_GetColliderNull, Phys_GetBrushAABB, 1);
}
int Phys_InitCylinderGeomClass() {
  return Phys_RegisterClass(sizeof(PhysCylinderParams), Phys_GetColliderNull, Phys_GetCylinderAABB, 1);
}
int Phys_InitCapsuleGeomClass() {
  return Phys_RegisterClass(sizeof(PhysCylinderParams), Phys_GetColliderNull, Phys_GetCapsuleAABB, 1);
}

// Registers the world as a class without data or placement and sets up its one geom in existing
// storage, outside any space or body. If registration fails, that geom is left as it was.
void Phys_InitWorldCollision() {
  const int classNum = Phys_RegisterClass(0, dGetColliderWorld, dInfiniteAABB, 0);
  if (classNum < 0) return;
  dInitUserGeom(Phys_GetWorldGeom(), classNum, nullptr, nullptr);
}

dxGeom *Phys_CreateBrushmodelGeom(dxSpace *space, dxBody *body, uint16_t modelIndex, const float *centre) {
  dxGeom *g = Phys_CreateUserGeom(PHYS_GEOM_BRUSHMODEL, space, body);
  if (!g) return nullptr;
  auto *d = ClassData<BrushmodelGeomData>(g);
  d->modelIndex = modelIndex;
  memcpy(d->centre, centre, sizeof(d->centre));
  return g;
}

// The brush is kept by pointer and must outlive the geom, while centre is copied. Returns null
// when no geom could be created.
dxGeom *Phys_CreateBrushGeom(dxSpace *space, dxBody *body, const cbrush_t *brush, const float *centre) {
  dxGeom *g = Phys_CreateUserGeom(PHYS_GEOM_BRUSH, space, body);
  if (!g) return nullptr;
  auto *d = ClassData<BrushGeomData>(g);
  d->brush = brush;
  memcpy(d->centre, centre, sizeof(d->centre));
  return g;
}

dxGeom *Phys_CreateCylinderGeom(dxSpace *space, dxBody *body, const PhysCylinderParams *params) {
  dxGeom *g = Phys_CreateUserGeom(PHYS_GEOM_CYLINDER, space, body);
  if (g) *ClassData<PhysCylinderParams>(g) = *params;
  return g;
}

dxGeom *Phys_CreateCapsuleGeom(dxSpace *space, dxBody *body, const PhysCylinderParams *params) {
  dxGeom *g = Phys_CreateUserGeom(PHYS_GEOM_CAPSULE, space, body);
  if (g) *ClassData<PhysCylinderParams>(g) = *params;
  return g;
}

// Gives a small box in the geom's own space; position and rotation play no part. For other geom
// types mins and maxs are left untouched, so the caller must not rely on them being written.
void Phys_GeomUserGetAAContainedBox(dxGeom *geom, float *mins, float *maxs) {
  switch (geom->type) {
    case PHYS_GEOM_BRUSHMODEL:
    case PHYS_GEOM_BRUSH: {
      float lo[3], hi[3];
      if (geom->type == PHYS_GEOM_BRUSH) {
        const cbrush_t *b = ClassData<BrushGeomData>(geom)->brush;
        memcpy(lo, b->mins, sizeof(lo));
        memcpy(hi, b->maxs, sizeof(hi));
      } else {
        CM_ModelBounds(ClassData<BrushmodelGeomData>(geom)->modelIndex, lo, hi);
      }
      for (int k = 0; k < 3; ++k) {
        // Bounds of -50 to 50 become -0.5 to 0.5 before the height adjustment.
        mins[k] = BRUSH_CONTAINED_SCALE * lo[k];
        maxs[k] = BRUSH_CONTAINED_SCALE * hi[k];
      }
      ShrinkBoundsToHeight(mins, maxs);
      break;
    }
    case PHYS_GEOM_CYLINDER:
    case PHYS_GEOM_CAPSULE: {
      const auto *p = ClassData<PhysCylinderParams>(geom);
      const float along = geom->type == PHYS_GEOM_CYLINDER ? p->halfHeight : 2.0f * p->radius + p->halfHeight;
      // Half side of a cube that fits inside the round section: radius 10 gives 7.07, whose square
      // corner lies right on the circle. A shorter reach along the axis limits it, so halfHeight 5
      // on a cylinder gives 5. Being a cube, it fits whichever axis the shape uses.
      const float e = fminf(along, HALF_SQRT2 * p->radius);
      for (int k = 0; k < 3; ++k) {
        mins[k] = -e;
        maxs[k] = e;
      }
      break;
    }
    default:
      break;
  }
}

dColliderFn dGetColliderWorld(int otherClass) {
  (void)otherClass;
  return dCollideWorldGeom;
}

// Describes a geom as a world query. It returns false for a geom without pos or R and for an
// unsupported type; entityHalf is then not written, and out may be partly filled.
bool Phys_BuildGeomQuery(dxGeom *geom, PhysGeomQuery *out, float *entityHalf) {
  if (!geom->pos || !geom->R) return false;
  PhysGeomQuery &query = *out;
  memset(&query, 0, sizeof(query));
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 3; ++j) {
      // R is row-major with four floats per row, so axis[k] is column k: the geom's local axis k
      // in world space. axisT holds the transpose.
      query.axis[k][j] = geom->R[j * 4 + k];
      query.axisT[j][k] = query.axis[k][j];
    }
  }
  memcpy(query.pos, geom->pos, sizeof(query.pos));
  const float *bodyPos = geom->body ? geom->body->pos : geom->pos;
  memcpy(query.bodyPos, bodyPos, sizeof(query.bodyPos));
  const float narrowLength = Phys_CvarFloat(phys_narrowObjMaxLength);
  float half[3];
  // Rotates centre into world space and subtracts it, moving pos from the geom's position to the
  // model origin. Unrotated, centre (0, 0, 10) and a geom at z 100 give 90. It reads the axes and
  // pos, so both must be filled first; bodyPos stays as it is.
  auto MoveToModelOrigin = [&query](const float *centre) {
    for (int k = 0; k < 3; ++k) {
      query.pos[k] -= centre[0] * query.axis[0][k] + centre[1] * query.axis[1][k] + centre[2] * query.axis[2][k];
    }
  };
  switch (geom->type) {
    case dBoxClass: {
      query.kind = PHYS_QUERY_BOX;
      const float *side = static_cast<dxBox *>(geom)->side;
      for (int k = 0; k < 3; ++k) query.shape.halfSize[k] = side[k] * 0.5f;
      // World half extents of the rotated box: a cube of side 20 turned 45 degrees about z gives
      // 14.14, 14.14 and 10.
      for (int j = 0; j < 3; ++j) {
        half[j] = 0.0f;
        for (int k = 0; k < 3; ++k) half[j] += query.shape.halfSize[k] * fabsf(query.axis[k][j]);
      }
      query.narrow = narrowLength > side[0] || narrowLength > side[1] || narrowLength > side[2];
      break;
    }
    case PHYS_GEOM_BRUSHMODEL: {
      query.kind = PHYS_QUERY_BRUSHMODEL;
      const auto *d = ClassData<BrushmodelGeomData>(geom);
      query.shape.model = CM_ClipHandleToModel(d->modelIndex);
      MoveToModelOrigin(d->centre);
      half[0] = half[1] = half[2] = query.shape.model->radius;
      query.narrow = query.shape.model->radius < narrowLength;
      break;
    }
    case PHYS_GEOM_BRUSH: {
      query.kind = PHYS_QUERY_BRUSH;
      const auto *d = ClassData<BrushGeomData>(geom);
      query.shape.brush = d->brush;
      MoveToModelOrigin(d->centre);
      float largest = 0.0f;
      // Takes the largest distance from the origin on an axis, not the brush's size, because pos
      // is now the brush origin. With mins of -4 and maxs of 10 it is 10, and SQRT3 extends it to
      // 17.32 to cover a corner in any rotation.
      for (int k = 0; k < 3; ++k) largest = fmaxf(largest, fmaxf(fabsf(d->brush->mins[k]), fabsf(d->brush->maxs[k])));
      half[0] = half[1] = half[2] = SQRT3 * largest;
      query.narrow = narrowLength > d->brush->maxs[2];
      break;
    }
    case PHYS_GEOM_CYLINDER:
    case PHYS_GEOM_CAPSULE: {
      const auto *p = ClassData<PhysCylinderParams>(geom);
      query.axisNum = p->axis;
      query.shape.cyl[0] = p->radius;
      query.shape.cyl[1] = p->radius;
      query.shape.cyl[2] = p->halfHeight;
      if (geom->type == PHYS_GEOM_CYLINDER) {
        query.kind = PHYS_QUERY_CYLINDER;
        // The rim lies at most SQRT2 times the larger value from the centre, so this covers every
        // rotation: radius 10 and halfHeight 20 give 28.28 where the rim is at 22.36.
        half[0] = half[1] = half[2] = SQRT2 * fmaxf(p->radius, p->halfHeight);
        query.narrow = narrowLength > 2.0f * p->radius;
      } else {
        query.kind = PHYS_QUERY_CAPSULE;
        half[0] = half[1] = half[2] = fmaxf(p->radius, 2.0f * p->radius + p->halfHeight);
        query.narrow = 2.0f * p->radius < narrowLength;
      }
      break;
    }
    default:
      return false;
  }
  // Has to follow the switch, since the brush kinds move pos there.
  Phys_SetupWorldQuery(&query, half);
  // What an entity meets: the box of the shape's half sides; brushes and brush models, whose shape
  // data is a pointer, present their query box.
  memcpy(entityHalf, query.kind == PHYS_QUERY_BRUSH || query.kind == PHYS_QUERY_BRUSHMODEL ? half : query.shape.halfSize,
         sizeof(float) * 3);
  return true;
}

// Collider for the world against one geom. The low 16 bits of flags are the room in contacts, so
// 0x10020 allows 32; stride is the spacing the caller uses between records.
int dCollideWorldGeom(dxGeom *worldGeom, dxGeom *geom, int flags, PhysContact *contacts, int stride) {
  PhysGeomQuery query;
  float entityHalf[3];
  if (!Phys_BuildGeomQuery(geom, &query, entityHalf)) return 0;
  PhysContactList list = {contacts, 0, flags & 0xffff, stride};
  const int n = Phys_CollideQueryWithWorld(&query, entityHalf, &list);
  // Contacts with entities sit in the same list, so they too name the world geom as g1.
  for (int i = 0; i < n; ++i) {
    auto *c = Phys_ContactAt(contacts, i, stride);
    c->g1 = worldGeom;
    c->g2 = geom;
  }
  return n;
}
