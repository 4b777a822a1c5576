// Mass properties by sampling: the centre of mass and inertia of a unit mass, from the cells of a
// 32 x 32 x 32 grid over the shape's bounds that the caller's test counts as inside. Single
// precision sums, as the physics code expects them. Main thread only.
#include "models/physics.h"

namespace {

constexpr int PHYS_MASS_CELLS = 32;

// The cross-product matrix of v (m * w = v x w).
void PhysCrossMatrix(const float *v, float m[3][3]) {
  m[0][0] = 0.0f;
  m[0][1] = -v[2];
  m[0][2] = v[1];
  m[1][0] = v[2];
  m[1][1] = 0.0f;
  m[1][2] = -v[0];
  m[2][0] = -v[1];
  m[2][1] = v[0];
  m[2][2] = 0.0f;
}

void PhysMatrixSquare(const float a[3][3], float out[3][3]) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[r][c] = a[r][0] * a[0][c] + a[r][1] * a[1][c] + a[r][2] * a[2][c];
  }
}

}  // namespace

void dSetZero(float *a, int n) {
  for (int i = 0; i < n; ++i) a[i] = 0.0f;
}

void dMassTranslate(dMass *m, float x, float y, float z) {
  float chat[3][3], ahat[3][3], c2[3][3], a2[3][3];
  const float moved[3] = {m->c[0] + x, m->c[1] + y, m->c[2] + z};
  PhysCrossMatrix(m->c, chat);
  PhysCrossMatrix(moved, ahat);
  PhysMatrixSquare(chat, c2);
  PhysMatrixSquare(ahat, a2);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m->I[r][c] += m->mass * (c2[r][c] - a2[r][c]);
  }
  m->I[1][0] = m->I[0][1];
  m->I[2][0] = m->I[0][2];
  m->I[2][1] = m->I[1][2];
  m->c[0] = moved[0];
  m->c[1] = moved[1];
  m->c[2] = moved[2];
}

namespace {

// The sampling itself: `row(x, y, z, half)` answers for the 32 cells of one grid row (bit k for the
// cell at z[k]); the inside cells are summed in the grid's order.
template <typename RowTest>
void PhysSampleMass(const float *mins, const float *maxs, RowTest row, float *centre, float *moments,
                    float *products) {
  float d[3], half[3];
  for (int a = 0; a < 3; ++a) {
    d[a] = (maxs[a] - mins[a]) / PHYS_MASS_CELLS;
    half[a] = d[a] * 0.5f;
  }
  // Every row steps through the same heights.
  float z[PHYS_MASS_CELLS];
  z[0] = mins[2] + half[2];
  for (int k = 1; k < PHYS_MASS_CELLS; ++k) z[k] = z[k - 1] + d[2];
  int count = 0;
  float sx = 0, sy = 0, sz = 0, sxy2 = 0, sxz2 = 0, syz2 = 0, sxy = 0, sxz = 0, syz = 0;
  float x = mins[0] + half[0];
  for (int i = 0; i < PHYS_MASS_CELLS; ++i, x += d[0]) {
    float y = mins[1] + half[1];
    for (int j = 0; j < PHYS_MASS_CELLS; ++j, y += d[1]) {
      for (uint32_t inside = row(x, y, z, half); inside; inside &= inside - 1) {
        ++count;
        const float zk = z[__builtin_ctz(inside)];
        sx += x;
        sy += y;
        sz += zk;
        sxy2 += x * x + y * y;
        sxz2 += x * x + zk * zk;
        syz2 += y * y + zk * zk;
        sxy += x * y;
        sxz += x * zk;
        syz += y * zk;
      }
    }
  }
  if (!count) return;
  const float f = 1.0f / static_cast<float>(count);
  centre[0] = sx * f;
  centre[1] = sy * f;
  centre[2] = sz * f;
  dMass mass;
  mass.mass = 1.0f;
  for (int a = 0; a < 3; ++a) mass.c[a] = centre[a];
  dSetZero(&mass.I[0][0], 9);
  mass.I[0][0] = syz2 * f;
  mass.I[1][1] = sxz2 * f;
  mass.I[2][2] = sxy2 * f;
  mass.I[0][1] = mass.I[1][0] = -sxy * f;
  mass.I[0][2] = mass.I[2][0] = -sxz * f;
  mass.I[1][2] = mass.I[2][1] = -syz * f;
  dMassTranslate(&mass, -centre[0], -centre[1], -centre[2]);
  moments[0] = mass.I[0][0];
  moments[1] = mass.I[1][1];
  moments[2] = mass.I[2][2];
  products[0] = mass.I[0][1];
  products[1] = mass.I[0][2];
  products[2] = mass.I[1][2];
}

}  // namespace

void Phys_ComputeMassProperties(const float *mins, const float *maxs, PhysInsideTest inside, const void *userData,
                                float *centre, float *moments, float *products) {
  const auto row = [&](float x, float y, const float *z, const float *half) {
    uint32_t bits = 0;
    for (int k = 0; k < PHYS_MASS_CELLS; ++k) {
      const float p[3] = {x, y, z[k]};
      if (inside(p, half, userData)) bits |= 1u << k;
    }
    return bits;
  };
  PhysSampleMass(mins, maxs, row, centre, moments, products);
}

void Phys_ComputeMassPropertiesByRows(const float *mins, const float *maxs, PhysInsideRowTest inside,
                                      const void *userData, float *centre, float *moments, float *products) {
  const auto row = [&](float x, float y, const float *z, const float *half) {
    return inside(x, y, z, PHYS_MASS_CELLS, half, userData);
  };
  PhysSampleMass(mins, maxs, row, centre, moments, products);
}
