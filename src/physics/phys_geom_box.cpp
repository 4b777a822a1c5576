// Box geoms: creation from the geom pool, their bounding boxes, and the box-box collider of the
// dispatch table.
#include <cmath>
#include <new>

#include "physics/phys_coll.h"
#include "physics/phys_geom.h"

// Builds boxes in geom pool records, bounds them and collides them with each other. A box needs a
// body before its bounds or contacts are computed, since both read the position and rotation
// borrowed from it.
dxBox::dxBox(dxSpace *space, dxBody *b, float lx, float ly, float lz) : dxGeom(space, 1, b) {
  type = dBoxClass;
  side[0] = lx;
  side[1] = ly;
  side[2] = lz;
  side[3] = 0.0f;
}

void dxBox::computeAABB() {
  for (int i = 0; i < 3; ++i) {
    // Projects the rotated sides onto a world axis, using rows of four floats. With sides 2, 4, 6
    // and a quarter turn about z, the x half extent is 2.
    const float half =
        0.5f * (fabsf(R[i * 4] * side[0]) + fabsf(R[i * 4 + 1] * side[1]) + fabsf(R[i * 4 + 2] * side[2]));
    aabb[2 * i] = pos[i] - half;
    aabb[2 * i + 1] = pos[i] + half;
  }
}

dxBox *dCreateBox(dxSpace *space, dxBody *body, float lx, float ly, float lz) {
  void *record = ODE_AllocateGeom();
  if (!record) return nullptr;
  return new (record) dxBox(space, body, lx, ly, lz);
}

void dGeomBoxGetLengths(const dxGeom *box, float *out) {
  const float *s = static_cast<const dxBox *>(box)->side;
  out[0] = s[0];
  out[1] = s[1];
  out[2] = s[2];
}

int dCollideBoxBox(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride) {
  auto *b1 = static_cast<dxBox *>(o1);
  auto *b2 = static_cast<dxBox *>(o2);
  float normal[3], depth;
  int code = 0;
  const int n = dBoxBox(o1->pos, o1->R, b1->side, o2->pos, o2->R, b2->side, normal, &depth, &code, flags & 0xffff,
                        contacts, stride);
  // All contacts share dBoxBox's one normal, negated here to the direction dCollide's callers
  // receive.
  for (int i = 0; i < n; ++i) {
    auto *c = Phys_ContactAt(contacts, i, stride);
    c->normal[0] = -normal[0];
    c->normal[1] = -normal[1];
    c->normal[2] = -normal[2];
    c->normal[3] = 0.0f;
    c->g1 = o1;
    c->g2 = o2;
  }
  return n;
}
