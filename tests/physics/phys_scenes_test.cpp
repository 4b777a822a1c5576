// Whole scenes stepped over seconds at the game's 17 ms step, each held against an answer worked
// out by hand: a falling body, a hinge pendulum's period, a hanging chain, a stack of boxes on
// contact joints the test makes, a body sliding to a slider's stop and a free spinning body.
#include <cmath>

#include "tests/physics/phys_fixture.h"

namespace {
using phys_test::kGravity;
using phys_test::kStep;
using phys_test::PhysWorldTest;

class PhysScenes : public PhysWorldTest {
 protected:
  void SetUp() override {
    PhysWorldTest::SetUp();
    UseGameSettings();
  }
};

TEST_F(PhysScenes, FreeFallFollowsTheStepsClosedForm) {
  // Semi-implicit Euler: v_n = -g n h, z_n = z0 - g h^2 n (n + 1) / 2; the continuous answer
  // z0 - g t^2 / 2 differs from it by g h t / 2.
  for (int steps : {59, 294}) {  // 1.003 s and 4.998 s
    SetUp();
    dxBody *b = Body(0, 0, 100000.0f);
    dBodySetLinearVel(b, 3.0f, 0, 0);
    Step(steps);
    const double n = steps;
    const double t = n * kStep;
    const double zDiscrete = 100000.0 - kGravity * kStep * kStep * n * (n + 1) / 2;
    const double zExact = 100000.0 - kGravity * t * t / 2;
    EXPECT_NEAR(dBodyGetPosition(b)[2], zDiscrete, 1e-4 * (100000.0 - zDiscrete)) << steps;
    EXPECT_NEAR(dBodyGetPosition(b)[2], zExact, kGravity * kStep * t / 2 * 1.01) << steps;
    EXPECT_NEAR(dBodyGetLinearVel(b)[2], -kGravity * t, 1e-3 * kGravity * t) << steps;
    EXPECT_NEAR(dBodyGetPosition(b)[0], 3.0 * t, 1e-3) << steps;
  }
}

// A uniform rod of mass 1 and length 100 (a 1 x 1 x 100 box) hanging from a hinge at its top end.
dxBody *Rod(dxWorld *world, float length, float theta0, const float *top) {
  dxBody *rod = dBodyCreate(world);
  dxBodyMass m;
  dMassSetBoxTotal(&m, 1.0f, 1.0f, 1.0f, length);
  dBodySetMass(rod, &m);
  // Turned by theta0 about y: the rod's axis points from its centre up to the top end.
  const float q[4] = {cosf(theta0 / 2), 0, sinf(theta0 / 2), 0};
  dBodySetQuaternion(rod, q);
  dBodySetPosition(rod, top[0] - length / 2 * sinf(theta0), top[1], top[2] - length / 2 * cosf(theta0));
  return rod;
}

TEST_F(PhysScenes, HingePendulumKeepsThePhysicalPendulumsPeriod) {
  const float L = 100.0f;
  const float theta0 = 0.1f;
  const float top[3] = {0, 0, 0};
  dxBody *rod = Rod(world, L, theta0, top);
  dxJoint *hinge = dJointCreateHinge(world, NewJointMemory());
  dJointAttach(hinge, rod, nullptr);
  dJointSetHingeAnchor(hinge, 0, 0, 0);
  dJointSetHingeAxis(hinge, 0, 1, 0);
  // Physical pendulum: T = 2 pi sqrt((I_c + m d^2) / (m g d)) with d = L / 2 and
  // I_c = m (1 + L^2) / 12, lengthened by 1 + theta0^2 / 16 for the finite amplitude.
  const double d = L / 2;
  const double Ic = (1.0 + L * L) / 12.0;
  const double expected = 2 * M_PI * std::sqrt((Ic + d * d) / (kGravity * d)) * (1 + theta0 * theta0 / 16);
  // Period from the times the centre crosses x = 0 (twice a period) over 5 s.
  std::vector<double> crossings;
  double lastX = dBodyGetPosition(rod)[0];
  double maxX = 0;
  for (int i = 1; i <= 294; ++i) {
    Step(1);
    const double x = dBodyGetPosition(rod)[0];
    if ((lastX < 0) != (x < 0))
      crossings.push_back((i - 1 + lastX / (lastX - x)) * kStep);
    if (i > 150)
      maxX = std::max(maxX, std::fabs(x));
    lastX = x;
  }
  ASSERT_GE(crossings.size(), 4u);
  const double period = 2 * (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
  EXPECT_NEAR(period, expected, 0.01 * expected);
  // The amplitude stays (no energy gained or lost beyond a few percent), and the top end stays on
  // the hinge.
  EXPECT_NEAR(maxX, d * sin(theta0), 0.05 * d * sin(theta0));
  float end[3];
  const float up[3] = {0, 0, L / 2};
  dMULTIPLY0_331(end, dBodyGetRotation(rod), up);
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(end[k] + dBodyGetPosition(rod)[k], 0.0f, 0.05f) << k;
}

TEST_F(PhysScenes, ChainOfTwentyBallJointsHangsStill) {
  // Rods 10 units long (1 x 1 x 10 boxes) hang end to end from a world anchor at the origin; in
  // equilibrium every link stays where it started but for the stretch CFM allows: joint k carries
  // the weight below it, T = n m g, and rests open by CFM T h / ERP (0.0017 units per link's
  // weight here), under 0.36 units at the bottom of 20. 20 links make an island larger than the
  // solver takes at once, so the cut and the links held fixed across it are part of the scene.
  // 15 sweeps cannot carry the weight of 20 links from zero impulses each step; 100 can.
  dWorldSetQuickStepNumIterations(world, 100);
  constexpr int kLinks = 20;
  dxBody *links[kLinks];
  for (int i = 0; i < kLinks; ++i) {
    links[i] = dBodyCreate(world);
    dxBodyMass m;
    dMassSetBoxTotal(&m, 1.0f, 1.0f, 1.0f, 10.0f);
    dBodySetMass(links[i], &m);
    dBodySetPosition(links[i], 0, 0, -10.0f * i - 5.0f);
    dxJoint *j = dJointCreateBall(world, NewJointMemory());
    dJointAttach(j, links[i], i ? links[i - 1] : nullptr);
    dJointSetBallAnchor(j, 0, 0, -10.0f * i);
  }
  Step(294);
  for (int i = 0; i < kLinks; ++i) {
    const float *p = dBodyGetPosition(links[i]);
    const float *v = dBodyGetLinearVel(links[i]);
    EXPECT_NEAR(p[0], 0.0f, 0.01f) << i;
    EXPECT_NEAR(p[1], 0.0f, 0.01f) << i;
    EXPECT_LE(p[2], -10.0f * i - 5.0f + 0.01f) << i;
    EXPECT_GE(p[2], -10.0f * i - 5.0f - 0.36f) << i;
    EXPECT_LT(std::sqrt(dDOT(v, v)), 0.5f) << i;
  }
}

TEST_F(PhysScenes, StackOfBoxesRestsOnContactJoints) {
  // Five 10-unit boxes stacked on the ground plane z = 0, just touching. Each step the test makes
  // the contacts a collider would: the four lower corners of each box against the ground or the
  // box below. The sweeps start from zero impulses every step, so a tall stack needs many of them
  // before its weight reaches the ground: with the game's 15 the stack shivers and walks sideways
  // (several units in 5 s); with 1,000 it must stand still.
  dWorldSetQuickStepNumIterations(world, 1000);
  constexpr int kBoxes = 5;
  constexpr float kHalf = 5.0f;
  dxBody *boxes[kBoxes];
  for (int i = 0; i < kBoxes; ++i) {
    boxes[i] = dBodyCreate(world);
    dBodySetPosition(boxes[i], 0, 0, kHalf + 2 * kHalf * i);
    dxBodyMass m;
    dMassSetBoxTotal(&m, 1.0f, 2 * kHalf, 2 * kHalf, 2 * kHalf);
    dBodySetMass(boxes[i], &m);
  }
  PhysContactSurface surface = {};
  surface.mode = dContactBounce | dContactSoftERP | dContactSoftCFM | dContactApprox1_1 | dContactApprox1_2;
  surface.mu = 1.0f;
  surface.bounce_vel = 0.1f;
  surface.soft_erp = 0.8f;
  surface.soft_cfm = 1e-5f;
  for (int step = 0; step < 294; ++step) {
    for (int i = 0; i < kBoxes; ++i) {
      const float groundZ = i ? dBodyGetPosition(boxes[i - 1])[2] + kHalf : 0.0f;
      for (int c = 0; c < 4; ++c) {
        const float local[3] = {(c & 1) ? kHalf : -kHalf, (c & 2) ? kHalf : -kHalf, -kHalf};
        float corner[3];
        dMULTIPLY0_331(corner, dBodyGetRotation(boxes[i]), local);
        for (int k = 0; k < 3; ++k)
          corner[k] += dBodyGetPosition(boxes[i])[k];
        if (corner[2] > groundZ)
          continue;
        PhysContact contact = {};
        contact.pos[0] = corner[0];
        contact.pos[1] = corner[1];
        contact.pos[2] = corner[2];
        contact.normal[2] = 1.0f;  // from the body below (geom 2) toward this box (geom 1)
        contact.depth = groundZ - corner[2];
        dxJoint *j = dJointCreateContact(world, group, &surface, &contact);
        ASSERT_NE(j, nullptr);
        dJointAttach(j, boxes[i], i ? boxes[i - 1] : nullptr);
      }
    }
    Step(1);
    dJointGroupEmpty(group);
  }
  // Contacts inside the 1-unit surface layer are not pushed apart, so box i may rest up to i + 1
  // layers (plus one step's fall, g h^2) below its nominal height, and never above it.
  for (int i = 0; i < kBoxes; ++i) {
    const float *p = dBodyGetPosition(boxes[i]);
    const float *v = dBodyGetLinearVel(boxes[i]);
    const float nominal = kHalf + 2 * kHalf * i;
    EXPECT_LE(p[2], nominal + 0.01f) << i;
    EXPECT_GE(p[2], nominal - (i + 1) * (phys_test::kSurfaceLayer + kGravity * kStep * kStep)) << i;
    EXPECT_NEAR(p[0], 0.0f, 0.05f) << i;
    EXPECT_NEAR(p[1], 0.0f, 0.05f) << i;
    EXPECT_LT(std::sqrt(dDOT(v, v)), 0.05f) << i;
    EXPECT_NEAR(dBodyGetRotation(boxes[i])[10], 1.0f, 1e-5f) << i;  // still upright
  }
}

TEST_F(PhysScenes, BodySlidesDownToTheSlidersStopAndRests) {
  // A vertical slider on the world with its low stop 20 units down: the body falls freely for
  // sqrt(2 * 20 / g) = 0.224 s, then rests on the stop.
  dxBody *b = Body(3, 4, 100);
  dBodySetLinearVel(b, 0, 0, 0);
  dxJoint *slider = dJointCreateSlider(world, NewJointMemory());
  dJointAttach(slider, b, nullptr);
  dJointSetSliderAxis(slider, 0, 0, 1);
  dJointSetSliderParam(slider, dParamLoStop, -20.0f);
  dJointSetSliderParam(slider, dParamHiStop, 20.0f);
  dJointSetSliderParam(slider, dParamStopERP, 0.8f);
  dJointSetSliderParam(slider, dParamStopCFM, 1e-4f);
  Step(10);  // 0.17 s: still falling freely, 0.5 g t^2 = 11.6 units down
  EXPECT_NEAR(dBodyGetPosition(b)[2], 100.0f - kGravity * kStep * kStep * 55, 0.01f);  // n (n + 1) / 2 = 55
  Step(284);
  const float *p = dBodyGetPosition(b);
  EXPECT_NEAR(p[2], 80.0f, 0.05f);
  EXPECT_NEAR(p[0], 3.0f, 1e-3f);
  EXPECT_NEAR(p[1], 4.0f, 1e-3f);
  EXPECT_NEAR(dJointGetSliderPosition(slider), -20.0f, 0.05f);
  EXPECT_LT(std::fabs(dBodyGetLinearVel(b)[2]), 0.5f);
}

TEST_F(PhysScenes, FreeSpinningBodyKeepsItsMomentumAndEnergy) {
  dWorldSetGravity(world, 0, 0, 0);
  dxBody *b = dBodyCreate(world);
  dxBodyMass m;
  dMassSetBoxTotal(&m, 12.0f, 1, 2, 3);  // I = diag(13, 10, 5)
  dBodySetMass(b, &m);
  dBodySetLinearVel(b, 1.0f, -2.0f, 0.5f);
  dBodySetAngularVel(b, 3.0f, 0.2f, 1.0f);  // about the stable (largest) axis, with a wobble
  auto momentum = [&](float *L) {
    float Iw[12], tmp[3], local[3];
    (void)Iw;
    dMULTIPLY1_331(local, b->R, b->avel);
    tmp[0] = 13 * local[0];
    tmp[1] = 10 * local[1];
    tmp[2] = 5 * local[2];
    dMULTIPLY0_331(L, b->R, tmp);
  };
  auto energy = [&]() {
    float local[3];
    dMULTIPLY1_331(local, b->R, b->avel);
    return 0.5f * (13 * local[0] * local[0] + 10 * local[1] * local[1] + 5 * local[2] * local[2]);
  };
  float L0[3];
  momentum(L0);
  const float E0 = energy();
  Step(294);
  float L1[3];
  momentum(L1);
  const float len0 = std::sqrt(dDOT(L0, L0));
  // Without torques the world-frame angular momentum is constant; the explicit gyroscopic term
  // lets it and the rotational energy drift by a few percent over 5 s at 17 ms.
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(L1[k], L0[k], 0.03f * len0) << k;
  EXPECT_NEAR(energy(), E0, 0.05f * E0);
  // Linear momentum is untouched by the spin: the centre moves at its start velocity.
  const float *p = dBodyGetPosition(b);
  EXPECT_NEAR(p[0], 1.0f * 294 * kStep, 1e-3f);
  EXPECT_NEAR(p[1], -2.0f * 294 * kStep, 1e-3f);
  EXPECT_NEAR(p[2], 0.5f * 294 * kStep, 1e-3f);
  EXPECT_NEAR(dBodyGetLinearVel(b)[1], -2.0f, 1e-6f);
}

}  // namespace
