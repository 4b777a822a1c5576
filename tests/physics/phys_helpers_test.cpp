// The fixed-size pool and the mass, rotation and small matrix helpers, against hand-worked values.
#include <cmath>

#include "tests/physics/phys_fixture.h"

namespace {
using phys_test::Printed;
using phys_test::StartCapture;

// Neither field is touched by the test, which compares element addresses only; sizeof(Item) gives
// the pool its stride.
struct Item {
  void *next;
  int payload;
};

TEST(PhysPool, HandsOutInArrayOrderReusesTheLastFreedAndRunsDry) {
  Item items[8];
  pooldata_t pool;
  Pool_Init(items, &pool, sizeof(Item), 8);
  EXPECT_EQ(pool.activeCount, 0);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(Pool_Alloc(&pool), &items[i]) << i;
  // The ninth request on eight elements returns null and leaves activeCount at 8, so a failed call
  // must not be counted.
  EXPECT_EQ(Pool_Alloc(&pool), nullptr);
  EXPECT_EQ(pool.activeCount, 8);
  // Elements come back last freed first: 5 then 2 are returned, so 2 then 5 are handed out. The
  // null after them shows that the free list held just those two.
  Pool_Free(&items[5], &pool);
  Pool_Free(&items[2], &pool);
  EXPECT_EQ(pool.activeCount, 6);
  EXPECT_EQ(Pool_Alloc(&pool), &items[2]);
  EXPECT_EQ(Pool_Alloc(&pool), &items[5]);
  EXPECT_EQ(Pool_Alloc(&pool), nullptr);
  Item one[1];
  // Setting up the same pool again drops its old array. With a single element the first entry is
  // also the last, so the list must end right after it.
  Pool_Init(one, &pool, sizeof(Item), 1);
  EXPECT_EQ(Pool_Alloc(&pool), &one[0]);
  EXPECT_EQ(Pool_Alloc(&pool), nullptr);
}

// The tensor is stored as three rows of four floats, so 0, 5 and 10 are the diagonal and 3, 7 and
// 11 are padding, which is left unchecked. The products of inertia are compared exactly because a
// centred, axis-aligned shape has none.
void ExpectDiagonal(const dxBodyMass &m, float a, float b, float c, float tolerance = 1e-5f) {
  EXPECT_NEAR(m.I[0], a, tolerance);
  EXPECT_NEAR(m.I[5], b, tolerance);
  EXPECT_NEAR(m.I[10], c, tolerance);
  for (int i : {1, 2, 4, 6, 8, 9})
    EXPECT_EQ(m.I[i], 0.0f) << i;
}

TEST(PhysMass, ShapesGiveTheirInertiaAndClearTheRecordFirst) {
  dxBodyMass m;
  // Fills the centre and every tensor entry with non-zero values, so anything the box setter fails
  // to clear shows up below.
  dMassSetParameters(&m, 3, 1, 2, 3, 9, 9, 9, 1, 1, 1);
  // A box gives m/12 times the sum of the other two sides squared: 12/12 x (4 + 9) = 13, then 1 +
  // 9 = 10 and 1 + 4 = 5.
  dMassSetBoxTotal(&m, 12, 1, 2, 3);
  EXPECT_EQ(m.mass, 12.0f);
  EXPECT_EQ(m.c[0], 0.0f);  // the centre left by the previous record is cleared
  ExpectDiagonal(m, 13, 10, 5);
  // Direction 3 is z. With m 1, r 2 and l 6, the sides are r²/4 + l²/12 = 1 + 3 = 4 and the axis
  // is r²/2 = 2.
  dMassSetCylinderTotal(&m, 1, 3, 2, 6);
  ExpectDiagonal(m, 4, 4, 2);
  // The same cylinder along x: the axis value 2 moves to the first diagonal entry.
  dMassSetCylinderTotal(&m, 1, 1, 2, 6);
  ExpectDiagonal(m, 2, 4, 4);
  // A solid sphere has 0.4 m r² about each axis: 0.4 x 5 x 4 = 8.
  dMassSetSphereTotal(&m, 5, 2);
  ExpectDiagonal(m, 8, 8, 8);
  // Capsule r 1, l 2 along z: M1 = 2 pi, M2 = 4/3 pi; diagonal M1 (1/4 + 1/3) + M2 (0.4 + 0.75 + 1),
  // axis 0.5 M1 + 0.4 M2, all scaled by m / (M1 + M2).
  const double M1 = 2 * M_PI, M2 = 4.0 / 3.0 * M_PI, scale = 7 / (M1 + M2);
  dMassSetCappedCylinderTotal(&m, 7, 3, 1, 2);
  EXPECT_EQ(m.mass, 7.0f);
  // Works out to about 8.47 for the sides and 3.22 for the axis.
  const double side = (M1 * (0.25 + 4.0 / 12) + M2 * (0.4 + 0.75 + 1.0)) * scale;
  ExpectDiagonal(m, side, side, (0.5 * M1 + 0.4 * M2) * scale, 1e-4f);
  // Length 0 leaves no cylinder part, only the two caps. The mass must still be exactly the one
  // asked for, not a rounded result of scaling.
  for (float r : {0.1f, 3.0f})
    for (float l : {0.0f, 10.0f}) {
      dMassSetCappedCylinderTotal(&m, 2.5f, 2, r, l);
      EXPECT_EQ(m.mass, 2.5f);
    }
  // The last three arguments are the xy, xz and yz products; each must land in both mirrored
  // places, as 1 and 4 do for xy.
  dMassSetParameters(&m, 2, 1, 2, 3, 4, 5, 6, 0.1f, 0.2f, 0.3f);
  EXPECT_EQ(m.c[2], 3.0f);
  EXPECT_EQ(m.I[1], 0.1f);
  EXPECT_EQ(m.I[4], 0.1f);
  EXPECT_EQ(m.I[2], 0.2f);
  EXPECT_EQ(m.I[8], 0.2f);
  EXPECT_EQ(m.I[6], 0.3f);
  EXPECT_EQ(m.I[9], 0.3f);
}

TEST(PhysMass, InvertsPositiveDefiniteTensorsAndRefusesOthers) {
  const float diag[12] = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0};
  float out[12];
  ASSERT_EQ(dInvertPDMatrix3(diag, out), 1);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_FLOAT_EQ(out[5], 0.25f);
  EXPECT_FLOAT_EQ(out[10], 0.125f);
  EXPECT_EQ(out[1], 0.0f);
  const float A[12] = {4, 1, 0.5f, 0, 1, 3, 0.2f, 0, 0.5f, 0.2f, 2, 0};
  ASSERT_EQ(dInvertPDMatrix3(A, out), 1);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // The product of A and its inverse must be the identity. The factor 4 skips the padding at
      // the end of each row.
      float sum = 0;
      for (int k = 0; k < 3; ++k)
        sum += A[i * 4 + k] * out[k * 4 + j];
      EXPECT_NEAR(sum, i == j ? 1.0f : 0.0f, 1e-6f) << i << j;
    }
  float untouched[12];
  for (float &f : untouched)
    f = 7.0f;
  const float zeroEntry[12] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  // Its diagonal is all positive, yet the upper 2 x 2 determinant is 1 - 4 = -3, so looking at the
  // diagonal alone would not refuse it.
  const float indefinite[12] = {1, 2, 0, 0, 2, 1, 0, 0, 0, 0, 1, 0};
  EXPECT_EQ(dInvertPDMatrix3(zeroEntry, untouched), 0);
  EXPECT_EQ(dInvertPDMatrix3(indefinite, untouched), 0);
  EXPECT_EQ(untouched[0], 7.0f);
}

TEST(PhysRotation, NormalisationsAndPlaneSpaceKeepTheirDegenerateCases) {
  struct Case {
    float in[3];
    float out[3];
  } cases[] = {
      {{0, 0, 0}, {1, 0, 0}},
      {{0, -3, 0}, {0, -1, 0}},
      {{3e38f, 3e38f, 0}, {0.70710678f, 0.70710678f, 0}},  // squares would overflow
      {{1, 2, 2}, {1 / 3.0f, 2 / 3.0f, 2 / 3.0f}},
  };
  for (const Case &c : cases) {
    float v[4] = {c.in[0], c.in[1], c.in[2], 0};
    dNormalize3(v);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(v[k], c.out[k], 1e-6f) << c.in[0] << " " << c.in[1] << " " << k;
  }
  StartCapture();
  // A zero quaternion has no direction to keep, so it becomes the identity rotation and a message
  // is printed.
  float q[4] = {0, 0, 0, 0};
  dNormalize4(q);
  EXPECT_EQ(q[0], 1.0f);
  EXPECT_EQ(q[1] + q[2] + q[3], 0.0f);
  EXPECT_NE(Printed().find("vector has zero size in dNormalize4()"), std::string::npos) << Printed();
  float q2[4] = {0, 3, 0, 4};
  dNormalize4(q2);
  EXPECT_FLOAT_EQ(q2[1], 0.6f);
  EXPECT_FLOAT_EQ(q2[3], 0.8f);

  const float z[3] = {0, 0, 1};
  float p[3], r[3];
  // Pins the exact vectors chosen for z, signs included, where the loop below accepts any
  // right-handed unit frame.
  dPlaneSpace(z, p, r);
  EXPECT_EQ(p[0], 0.0f);
  EXPECT_EQ(p[1], -1.0f);
  EXPECT_EQ(p[2], 0.0f);
  EXPECT_EQ(r[0], 1.0f);
  EXPECT_EQ(r[1], 0.0f);
  EXPECT_EQ(r[2], 0.0f);
  for (const float *n : {(const float[3]){0.6f, 0, 0.8f}, (const float[3]){0, 0.8f, 0.6f}, (const float[3]){1, 0, 0}}) {
    dPlaneSpace(n, p, r);
    EXPECT_NEAR(dDOT(p, p), 1.0f, 1e-6f);
    EXPECT_NEAR(dDOT(r, r), 1.0f, 1e-6f);
    EXPECT_NEAR(dDOT(p, n), 0.0f, 1e-6f);
    EXPECT_NEAR(dDOT(r, n), 0.0f, 1e-6f);
    EXPECT_NEAR(dDOT(p, r), 0.0f, 1e-6f);
    float c[3];
    dCROSS(c, n, p);  // right-handed: n x p = q
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(c[k], r[k], 1e-6f);
  }
}

TEST(PhysRotation, QuaternionsAndMatricesConvertBothWays) {
  // Rotations with positive and negative traces, including turns of nearly pi about each axis.
  const float quats[][4] = {{1, 0, 0, 0},        {0.8f, 0.6f, 0, 0}, {0.1f, 0.99f, 0, 0},
                            {0.05f, 0, 0.998f, 0}, {0.1f, 0.1f, 0.1f, 0.98f}, {0.5f, -0.5f, 0.5f, -0.5f}};
  // The trace of a rotation is 4w² - 1: w = 0.8 gives 1.56, while w near 0.1 gives about -0.96.
  // Some entries are only roughly unit length, hence the normalisation first.
  for (const float *q0 : quats) {
    float q[4] = {q0[0], q0[1], q0[2], q0[3]};
    dNormalize4(q);
    float R[12], back[4];
    dRfromQ(R, q);
    // The columns are the rotated axes: x -> R e_x.
    const float ex[3] = {1, 0, 0};
    float viaR[3], viaQ[4], tmp[4];
    dMULTIPLY0_331(viaR, R, ex);
    const float pure[4] = {0, 1, 0, 0};
    // The x axis goes in as a quaternion with zero real part, so the turned vector comes out in
    // elements 1 to 3 and is compared with an offset of one.
    dQMultiply0(tmp, q, pure);
    dQMultiply2(viaQ, tmp, q);  // q v conj(q)
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(viaR[k], viaQ[k + 1], 1e-5f);
    dQfromR(back, R);
    // q and -q are the same rotation, and the conversion may return either. The sign of their dot
    // product lines the two up before comparing.
    const float sign = back[0] * q[0] + back[1] * q[1] + back[2] * q[2] + back[3] * q[3] < 0 ? -1.0f : 1.0f;
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(sign * back[k], q[k], 1e-5f) << q0[0] << " " << k;
  }
  // conj forms: qb* qc, qb qc*, qb* qc* against explicit conjugates.
  const float a[4] = {0.8f, 0.6f, 0, 0}, b[4] = {0.6f, 0, 0.8f, 0};
  // a turns about x and b about y, so the order matters: the last element of a b is 0.48 and of b
  // a is -0.48. Swapped operands would show.
  const float ca[4] = {a[0], -a[1], -a[2], -a[3]}, cb[4] = {b[0], -b[1], -b[2], -b[3]};
  float r1[4], r2[4];
  dQMultiply1(r1, a, b);
  dQMultiply0(r2, ca, b);
  for (int k = 0; k < 4; ++k)
    EXPECT_FLOAT_EQ(r1[k], r2[k]);
  dQMultiply2(r1, a, b);
  dQMultiply0(r2, a, cb);
  for (int k = 0; k < 4; ++k)
    EXPECT_FLOAT_EQ(r1[k], r2[k]);
  dQMultiply3(r1, a, b);
  dQMultiply0(r2, ca, cb);
  for (int k = 0; k < 4; ++k)
    EXPECT_FLOAT_EQ(r1[k], r2[k]);
  // dq = 1/2 (0, w) q: a small step along dq matches the exact turn about w.
  const float w[3] = {0, 0, 2};
  const float q[4] = {1, 0, 0, 0};
  float dq[4];
  // Half of (0, 0, 0, 2) times the identity is (0, 0, 0, 1).
  dDQfromW(dq, w, q);
  EXPECT_FLOAT_EQ(dq[3], 1.0f);
  EXPECT_FLOAT_EQ(dq[0] + dq[1] + dq[2], 0.0f);
}

TEST(PhysRotation, FrameFromTwoAxes) {
  float R[12];
  dRFrom2Axes(R, 0, 2, 0, 1, 1, 0);  // a along y, b made orthogonal: x
  // The columns are the frame: a scaled to (0, 1, 0), b less its part along a, (1, 1, 0) - (0, 1,
  // 0) = (1, 0, 0), and their cross product (0, 0, -1).
  const float expected[12] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, -1, 0};
  for (int i = 0; i < 12; ++i)
    EXPECT_NEAR(R[i], expected[i], 1e-6f) << i;
  StartCapture();
  float kept[12];
  // A refused call must leave the matrix alone, so it starts as a known identity.
  dRSetIdentity(kept);
  dRFrom2Axes(kept, 0, 0, 0, 1, 0, 0);
  // Taking away the part along a leaves (2, 0, 0) - 2 x (1, 0, 0) = 0, so this is refused like the
  // zero vector above.
  dRFrom2Axes(kept, 1, 0, 0, 2, 0, 0);  // parallel
  EXPECT_EQ(kept[0], 1.0f);
  EXPECT_EQ(kept[5], 1.0f);
  EXPECT_EQ(kept[1], 0.0f);
  size_t first = Printed().find("zero length vector in dRFrom2Axes()");
  ASSERT_NE(first, std::string::npos);
  // Searching from just past the first match proves that the message was printed a second time.
  EXPECT_NE(Printed().find("zero length vector in dRFrom2Axes()", first + 1), std::string::npos);
}

}  // namespace
