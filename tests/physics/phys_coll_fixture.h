// The physics collision tests' map: the collision room of the collision tests (floor, crate, wedge
// slope, terrain square) written by the map writer and loaded as a spawn does, and queries that
// describe a box, capsule or cylinder for the world collider.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "physics/phys_coll.h"
#include "tests/collision/cm_fixture.h"

namespace phys_test {

// Rows of a rotation about z then y then x by the angles (degrees): the query's axis rows.
inline void AxisRows(float yaw, float pitch, float roll, float rows[3][3]) {
  const vec3_t angles = {pitch, yaw, roll};
  vec3_t axis[3];
  AnglesToAxis(angles, axis);
  memcpy(rows, axis, sizeof(axis));
}

inline PhysGeomQuery BaseQuery(const float *pos, const float rows[3][3]) {
  PhysGeomQuery q;
  memset(&q, 0, sizeof(q));
  memcpy(q.pos, pos, sizeof(q.pos));
  memcpy(q.bodyPos, pos, sizeof(q.bodyPos));
  memcpy(q.axis, rows, sizeof(q.axis));
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) q.axisT[j][i] = rows[i][j];
  }
  return q;
}

inline PhysGeomQuery BoxQuery(const float *pos, const float rows[3][3], const float *half) {
  PhysGeomQuery q = BaseQuery(pos, rows);
  q.kind = PHYS_QUERY_BOX;
  memcpy(q.shape.halfSize, half, sizeof(q.shape.halfSize));
  float ext[3];
  for (int j = 0; j < 3; ++j) {
    ext[j] = 0.0f;
    for (int k = 0; k < 3; ++k) ext[j] += half[k] * fabsf(rows[k][j]);
  }
  Phys_SetupWorldQuery(&q, ext);
  return q;
}

// axisNum 1..3; for a capsule halfHeight is the half length of the inner segment.
inline PhysGeomQuery RoundQuery(int kind, const float *pos, const float rows[3][3], int axisNum, float radius,
                                float halfHeight) {
  PhysGeomQuery q = BaseQuery(pos, rows);
  q.kind = kind;
  q.axisNum = axisNum;
  q.shape.cyl[0] = q.shape.cyl[1] = radius;
  q.shape.cyl[2] = halfHeight;
  const float e = kind == PHYS_QUERY_CAPSULE ? fmaxf(radius, 2.0f * radius + halfHeight)
                                             : 1.414214f * fmaxf(radius, halfHeight);
  const float ext[3] = {e, e, e};
  Phys_SetupWorldQuery(&q, ext);
  return q;
}

struct Contacts {
  PhysContact c[128];
  PhysContactList list;
  explicit Contacts(int capacity = 128) {
    memset(c, 0, sizeof(c));
    list = {c, 0, capacity, PHYS_CONTACT_STRIDE};
  }
  int Count() const { return list.contactCount; }
};

class PhysMapTest : public cm_test::CmTest {
 protected:
  void SetUp() override {
    CmTest::SetUp();
    LoadMap(cm_test::RoomMap());
  }

  int Collide(PhysGeomQuery *q, Contacts *out) { return Phys_CollideQueryWithWorld(q, nullptr, &out->list); }
};

}  // namespace phys_test
