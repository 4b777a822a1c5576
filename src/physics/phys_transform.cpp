// Geom transforms: one inner geom carried at a fixed offset and rotation relative to the body that
// owns the transform; bounding boxes and collisions are the inner geom's at the final pose.
#include <cstring>
#include <new>

#include "physics/phys_geom.h"

namespace {

// out = a b, both 3 x 4 by rows.
void Phys_MultiplyRotations(float *out, const float *a, const float *b) {
  // The product is built in a local array, so out may be the same array as a or b.
  float r[12];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r[i * 4 + j] = a[i * 4] * b[j] + a[i * 4 + 1] * b[4 + j] + a[i * 4 + 2] * b[8 + j];
    r[i * 4 + 3] = 0.0f;
  }
  memcpy(out, r, sizeof(r));
}

// The matrix is 3 x 4 by rows, so the diagonal sits at 0, 5 and 10 and the unused fourth column
// stays zero.
void Phys_SetIdentity(float *R) {
  memset(R, 0, sizeof(float) * 12);
  R[0] = R[5] = R[10] = 1.0f;
}

}  // namespace

// The offset starts as the identity, and cleanup starts set, so an inner geom given later is owned
// and destroyed with the transform.
dxGeomTransform::dxGeomTransform(dxSpace *space, dxBody *b) : dxGeom(space, 1, b) {
  type = dGeomTransformClass;
  obj = nullptr;
  cleanup = 1;
  infomode = 0;
  Phys_SetIdentity(localR);
  memset(localPos, 0, sizeof(localPos));
  Phys_SetIdentity(finalR);
  memset(finalPos, 0, sizeof(finalPos));
}

dxGeomTransform::~dxGeomTransform() { Destruct(); }

// obj is cleared before the inner geom is destroyed, so a second call, such as the destructor's
// after an explicit one, finds nothing to do. With cleanup zero the inner geom is left alone.
void dxGeomTransform::Destruct() {
  if (obj && cleanup) {
    dxGeom *inner = obj;
    obj = nullptr;
    ODE_GeomDestruct(inner);
  }
}

// The offset is turned by the transform's own rotation before pos is added. With R a quarter turn
// about z, localPos (2, 0, 0) and pos (10, 0, 0), finalPos is (10, 2, 0).
void dxGeomTransform::computeFinalTx() {
  Phys_MultiplyRotations(finalR, R, localR);
  for (int r = 0; r < 3; ++r) {
    finalPos[r] = R[r * 4] * localPos[0] + R[r * 4 + 1] * localPos[1] + R[r * 4 + 2] * localPos[2] + pos[r];
  }
}

void dxGeomTransform::computeAABB() {
  if (!obj) {
    memset(aabb, 0, sizeof(aabb));
    return;
  }
  // The inner geom borrows the final pose through its pointers while its own box is computed, then
  // gets its old pointers back. computeFinalTx has to run before that box is taken.
  float *savedPos = obj->pos, *savedR = obj->R;
  computeFinalTx();
  obj->pos = finalPos;
  obj->R = finalR;
  obj->computeAABB();
  memcpy(aabb, obj->aabb, sizeof(aabb));
  obj->pos = savedPos;
  obj->R = savedR;
}

dxGeomTransform *dCreateGeomTransform(dxSpace *space, dxBody *body) {
  void *record = ODE_AllocateGeom();
  if (!record) return nullptr;
  return new (record) dxGeomTransform(space, body);
}

// geom must not be null. It is taken out of its space and off its body, so that it takes part only
// through the transform.
void dGeomTransformSetGeom(dxGeomTransform *transform, dxGeom *geom) {
  if (transform->obj && transform->cleanup) ODE_GeomDestruct(transform->obj);
  if (geom->parent_space) dSpaceRemove(geom->parent_space, geom);
  Phys_GeomUnlinkFromBody(geom);
  transform->obj = geom;
}

void ODE_GeomTransformSetRotation(dxGeomTransform *transform, const float *position, const float (*axes)[3]) {
  for (int r = 0; r < 3; ++r) {
    // The caller's axes are vectors, and axis c becomes column c of localR.
    for (int c = 0; c < 3; ++c) transform->localR[r * 4 + c] = axes[c][r];
    transform->localR[r * 4 + 3] = 0.0f;
  }
  ODE_GeomTransformSetOffset(transform, position);
}

void ODE_GeomTransformSetOffset(dxGeomTransform *transform, const float *position) {
  transform->localPos[0] = position[0];
  transform->localPos[1] = position[1];
  transform->localPos[2] = position[2];
  transform->localPos[3] = 0.0f;
}

void ODE_GeomTransformGetOffset(const dxGeomTransform *transform, float *position) {
  memcpy(position, transform->localPos, sizeof(float) * 3);
}

void ODE_GeomTransformGetAAContainedBox(dxGeomTransform *transform, float *mins, float *maxs) {
  if (!transform->obj) return;
  // The final pose is recomputed only while the box is marked stale; otherwise the last
  // computeAABB has already left it in place.
  if (transform->gflags & GEOM_AABB_BAD) transform->computeFinalTx();
  transform->obj->pos = transform->finalPos;
  transform->obj->R = transform->finalR;
  ODE_GeomGetAAContainedBox(transform->obj, mins, maxs);
}

int dCollideTransform(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride) {
  auto *tr = static_cast<dxGeomTransform *>(o1);
  dxGeom *inner = tr->obj;
  if (!inner) return 0;
  float *savedPos = inner->pos, *savedR = inner->R;
  dxBody *savedBody = inner->body;
  if (tr->gflags & GEOM_AABB_BAD) tr->computeFinalTx();
  inner->pos = tr->finalPos;
  inner->R = tr->finalR;
  // The inner geom was unlinked from its body when it was set, so it borrows the transform's body
  // as well as its pose for this one call.
  inner->body = tr->body;
  const int n = dCollide(inner, o2, flags, contacts, stride);
  // With infomode set, the contacts name the transform as their first geom.
  if (tr->infomode) {
    for (int i = 0; i < n; ++i) {
      Phys_ContactAt(contacts, i, stride)->g1 = o1;
    }
  }
  inner->pos = savedPos;
  inner->R = savedR;
  inner->body = savedBody;
  return n;
}
