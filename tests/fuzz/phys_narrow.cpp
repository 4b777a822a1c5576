// The physics narrow phase on arbitrary shapes: a brush decoded from the input (bounds, side planes,
// edge counts and adjacency bytes naming any face), a triangle list, and a box, capsule, cylinder or
// oriented brush at any pose, collided with the brush and the triangles. Every contact must be
// finite and the list must never pass its room; the clipping buffers must never overflow (ASan).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/ar_math.h"
#include "physics/phys_coll.h"

namespace {

struct Reader {
  const uint8_t *data;
  size_t size;
  size_t pos = 0;
  uint8_t Byte() { return pos < size ? data[pos++] : 0; }
  int16_t Short() {
    const int lo = Byte(), hi = Byte();
    return static_cast<int16_t>(lo | hi << 8);
  }
  // World coordinates within +-4096 in steps of 1/8.
  float Coord() { return Short() / 8.0f; }
};

constexpr int kMaxSides = 24;
constexpr int kMaxAdjacency = 1024;
constexpr int kMaxTris = 48;
constexpr int kMaxVerts = 32;
constexpr int kMaxContacts = 128;

struct FuzzBrush {
  cbrush_t brush;
  cplane_t planes[kMaxSides];
  cbrushside_t sides[kMaxSides];
  uint8_t adjacency[kMaxAdjacency];
};

// The adjacency bytes name any face; the offsets and edge counts stay inside the adjacency array,
// as the map loaders make them.
void DecodeBrush(Reader &r, FuzzBrush *out) {
  memset(out, 0, sizeof(*out));
  cbrush_t &b = out->brush;
  for (int k = 0; k < 3; ++k) {
    const float a = r.Coord(), c = r.Coord();
    b.mins[k] = fminf(a, c);
    b.maxs[k] = fmaxf(a, c);
  }
  b.numSides = r.Byte() % (kMaxSides + 1);
  for (unsigned s = 0; s < b.numSides; ++s) {
    float n[3] = {static_cast<int8_t>(r.Byte()) / 127.0f, static_cast<int8_t>(r.Byte()) / 127.0f,
                  static_cast<int8_t>(r.Byte()) / 127.0f};
    const float len = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len < 1e-3f) {
      n[0] = n[1] = 0.0f;
      n[2] = 1.0f;
    } else {
      for (float &x : n) x /= len;
    }
    memcpy(out->planes[s].normal, n, sizeof(n));
    out->planes[s].dist = r.Coord();
    out->sides[s].plane = &out->planes[s];
  }
  b.sides = b.numSides ? out->sides : nullptr;
  b.baseAdjacentSide = out->adjacency;
  int offset = 0;
  const int faces = 6 + static_cast<int>(b.numSides);
  for (int f = 0; f < faces; ++f) {
    int count = r.Byte() % 12;
    if (offset + count > kMaxAdjacency) count = 0;
    for (int e = 0; e < count; ++e) {
      const uint8_t v = r.Byte();
      // Mostly faces the brush has, sometimes any byte.
      out->adjacency[offset + e] = (v & 0x80) ? v : static_cast<uint8_t>(v % faces);
    }
    if (f < 6) {
      b.firstAdjacentSideOffsets[f & 1][f >> 1] = static_cast<int16_t>(offset);
      b.edgeCount[f & 1][f >> 1] = static_cast<uint8_t>(count);
    } else {
      out->sides[f - 6].firstAdjacentSideOffset = static_cast<int16_t>(offset);
      out->sides[f - 6].edgeCount = static_cast<uint8_t>(count);
    }
    offset += count;
  }
}

void Check(bool ok) {
  if (!ok) abort();
}

void CheckList(const PhysContactList &list, int capacity) {
  Check(list.contactCount >= 0 && list.contactCount <= capacity);
  for (int i = 0; i < list.contactCount; ++i) {
    const PhysContact &c = list.contacts[i];
    for (int k = 0; k < 3; ++k) Check(std::isfinite(c.pos[k]) && std::isfinite(c.normal[k]));
    Check(std::isfinite(c.depth));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader r{data, size};
  static FuzzBrush world, moving;
  const int kind = 1 + r.Byte() % 4;  // box, (brush model skipped: it needs a map), brush, cylinder, capsule
  const int shape = kind == 1 ? PHYS_QUERY_BOX : kind == 2 ? PHYS_QUERY_BRUSH : kind == 3 ? PHYS_QUERY_CYLINDER
                                                                                          : PHYS_QUERY_CAPSULE;
  PhysGeomQuery q;
  memset(&q, 0, sizeof(q));
  q.kind = shape;
  for (float &p : q.pos) p = r.Coord();
  memcpy(q.bodyPos, q.pos, sizeof(q.pos));
  if (r.Byte() & 1) {
    for (float &p : q.bodyPos) p = r.Coord();
  }
  vec3_t angles = {r.Short() / 64.0f, r.Short() / 64.0f, r.Short() / 64.0f};
  vec3_t axis[3];
  AnglesToAxis(angles, axis);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      q.axis[i][j] = axis[i][j];
      q.axisT[j][i] = axis[i][j];
    }
  }
  q.axisNum = 1 + r.Byte() % 3;
  q.narrow = r.Byte() & 1;
  const float a = 0.5f + r.Byte() / 4.0f, b = 0.5f + r.Byte() / 4.0f, c = 0.5f + r.Byte() / 4.0f;
  if (shape == PHYS_QUERY_BOX) {
    q.shape.halfSize[0] = a;
    q.shape.halfSize[1] = b;
    q.shape.halfSize[2] = c;
  } else if (shape == PHYS_QUERY_BRUSH) {
    DecodeBrush(r, &moving);
    q.shape.brush = &moving.brush;
  } else {
    q.shape.cyl[0] = q.shape.cyl[1] = a;
    q.shape.cyl[2] = b;
  }
  const float e = 4.0f * (a + b + c);
  const float half[3] = {e, e, e};
  Phys_SetupWorldQuery(&q, half);
  q.radius = RadiusFromBounds(half, half) * 1.8f;
  DecodeBrush(r, &world);

  // The triangle list.
  float verts[kMaxVerts][3];
  const int vertCount = 3 + r.Byte() % (kMaxVerts - 2);
  for (int v = 0; v < vertCount; ++v) {
    for (int k = 0; k < 3; ++k) verts[v][k] = q.pos[k] + r.Short() / 256.0f;
  }
  uint16_t indices[3 * kMaxTris];
  const int triCount = r.Byte() % (kMaxTris + 1);
  for (int t = 0; t < 3 * triCount; ++t) indices[t] = static_cast<uint16_t>(r.Byte() % vertCount);

  static PhysContact contacts[kMaxContacts];
  const int capacity = 1 + r.Byte() % kMaxContacts;
  memset(contacts, 0, sizeof(contacts));
  PhysContactList list = {contacts, 0, capacity, PHYS_CONTACT_STRIDE};
  switch (shape) {
    case PHYS_QUERY_BOX:
      Phys_CollideBoxWithBrush(&world.brush, &q, &list);
      CheckList(list, capacity);
      Phys_CollideBoxWithTriangleList(indices, verts, triCount, &q, 0, &list);
      break;
    case PHYS_QUERY_BRUSH:
      Phys_CollideOrientedBrushWithBrush(&moving.brush, &world.brush, &q, &list);
      CheckList(list, capacity);
      Phys_CollideOrientedBrushWithTriangleList(&moving.brush, indices, verts, triCount, &q, 0, &list);
      break;
    case PHYS_QUERY_CYLINDER:
      Phys_CollideCylinderWithBrush(&world.brush, &q, &list);
      CheckList(list, capacity);
      Phys_CollideCylinderWithTriangleList(indices, verts, triCount, &q, 0, &list);
      break;
    default:
      Phys_CollideCapsuleWithBrush(&world.brush, &q, &list);
      CheckList(list, capacity);
      Phys_CollideCapsuleWithTriangleList(indices, verts, triCount, &q, 0, &list);
      break;
  }
  CheckList(list, capacity);
  Check(numLocalContacts >= 0 && numLocalContacts <= PHYS_MAX_LOCAL_CONTACTS);
  // The windings of every face fit their pool.
  float pool[PHYS_WINDING_POOL_SMALL][3];
  PhysPoly windings[PHYS_WINDING_TABLE];
  float axial[6][4];
  Phys_BuildAxialPlanes(&world.brush, axial);
  Check(Phys_BuildBrushWindings(&world.brush, axial, windings, pool, PHYS_WINDING_POOL_SMALL) <= PHYS_WINDING_POOL_SMALL);
  return 0;
}
