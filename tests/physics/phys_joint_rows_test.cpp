// Joint rows: stops, motors and parameters of the limit-and-motor block, contact rows, and the
// behaviour each joint kind's rows give a body.
#include <cmath>
#include <cstring>

#include "tests/physics/phys_fixture.h"

namespace {
using phys_test::kStep;
using PhysRows = phys_test::PhysWorldTest;

// Row storage laid out as the solver's: rows 36 floats apart.
struct Rows {
  dxQuickStepRow rows[6] = {};
  float c[6] = {}, cfm[6] = {}, lo[6], hi[6];
  int findex[6];
  dxJointInfo2 info;
  explicit Rows(const dxWorld *w) {
    for (int i = 0; i < 6; ++i) {
      lo[i] = -dInfinity;
      hi[i] = dInfinity;
      findex[i] = -1;
      cfm[i] = w->global_cfm;
    }
    info = {1.0f / kStep, w->global_erp, rows[0].J1l, rows[0].J1a, rows[0].J2l, rows[0].J2a, PHYS_ROW_SKIP,
            c, cfm, lo, hi, findex};
  }
};

void SetTurn(dxBody *b, float angle, float ax, float ay, float az) {
  const float q[4] = {cosf(angle / 2), ax * sinf(angle / 2), ay * sinf(angle / 2), az * sinf(angle / 2)};
  dBodySetQuaternion(b, q);
}

TEST_F(PhysRows, HingeStopsActOnlyInsideHalfATurnAndInOrder) {
  struct Case {
    float lo, hi, angle;
    int limit;
    float error;
  } cases[] = {
      {-4, 4, -0.6f, 0, 0},          // both stops beyond +-pi: never tested
      {-0.5f, 0.5f, -0.6f, 1, -0.1f},
      {-0.5f, 0.5f, 0.7f, 2, 0.2f},
      {-0.5f, 0.5f, 0.2f, 0, 0},
      {-4, 0.5f, 0.7f, 2, 0.2f},     // one stop inside is enough
  };
  for (const Case &c : cases) {
    SetUp();
    dxBody *b = dBodyCreate(world);
    dxJoint *j = dJointCreateHinge(world, NewJointMemory());
    dJointAttach(j, b, nullptr);
    dJointSetHingeAnchor(j, 0, 0, 0);
    dJointSetHingeAxis(j, 0, 0, 1);
    dJointSetHingeParam(j, dParamLoStop, c.lo);
    dJointSetHingeParam(j, dParamHiStop, c.hi);
    SetTurn(b, c.angle, 0, 0, 1);
    EXPECT_NEAR(dJointGetHingeAngle(j), c.angle, 1e-5f);
    dxJointInfo1 info;
    jointGetInfo1(j, &info);
    const dxJointLimitMotor &l = static_cast<dxJointHinge *>(j)->limot;
    EXPECT_EQ(l.limit, c.limit) << c.lo << " " << c.angle;
    EXPECT_EQ(info.m, c.limit ? 6 : 5);
    EXPECT_EQ(info.nub, 5);
    if (c.limit) {
      EXPECT_NEAR(l.limit_err, c.error, 1e-5f);
    }
  }
  // Low stop above the high stop: the limit state from before stays.
  dxBody *b = dBodyCreate(world);
  dxJoint *j = dJointCreateHinge(world, NewJointMemory());
  dJointAttach(j, b, nullptr);
  dJointSetHingeAxis(j, 0, 0, 1);
  dxJointLimitMotor &l = static_cast<dxJointHinge *>(j)->limot;
  l.limit = 2;
  l.lostop = 1;
  l.histop = -1;
  dxJointInfo1 info;
  jointGetInfo1(j, &info);
  EXPECT_EQ(l.limit, 2);
}

TEST_F(PhysRows, ParametersOutsideTheirRangeChangeNothing) {
  dxJoint *j = dJointCreateHinge(world, NewJointMemory());
  const dxJointLimitMotor before = static_cast<dxJointHinge *>(j)->limot;
  dJointSetHingeParam(j, dParamFMax, -1);
  dJointSetHingeParam(j, dParamFudgeFactor, 1.5f);
  dJointSetHingeParam(j, dParamFudgeFactor, -0.1f);
  dJointSetHingeParam(j, 9, 3);
  dJointSetHingeParam(j, -1, 3);
  EXPECT_EQ(memcmp(&before, &static_cast<dxJointHinge *>(j)->limot, sizeof(before)), 0);
  EXPECT_EQ(before.lostop, -dInfinity);
  EXPECT_EQ(before.fudge_factor, 1.0f);
  EXPECT_EQ(before.stop_erp, world->global_erp);
  EXPECT_EQ(before.normal_cfm, world->global_cfm);
  const float values[9] = {-1, 1, 2, 3, 0.5f, 0.25f, 1e-3f, 0.7f, 2e-3f};
  for (int p = 0; p < 9; ++p) {
    dJointSetHingeParam(j, p, values[p]);
    EXPECT_EQ(dJointGetHingeParam(j, p), values[p]) << p;
  }
  EXPECT_EQ(dJointGetHingeParam(j, 9), 0.0f);
  // Angular motor: axis k adds k x 256; below 0 is axis 0, above 767 axis 2.
  dxJoint *m = dJointCreateAMotor(world, NewJointMemory());
  dJointSetAMotorParam(m, dParamVel + 256, 5);
  dJointSetAMotorParam(m, dParamVel + 512, 6);
  dJointSetAMotorParam(m, 900, 7);  // 900 - 512 = 388: no such parameter
  EXPECT_EQ(static_cast<dxJointAMotor *>(m)->limot[1].vel, 5.0f);
  EXPECT_EQ(static_cast<dxJointAMotor *>(m)->limot[2].vel, 6.0f);
  EXPECT_EQ(dJointGetAMotorParam(m, dParamVel + 256), 5.0f);
  EXPECT_EQ(static_cast<dxJointAMotor *>(m)->limot[0].vel, 0.0f);
}

TEST_F(PhysRows, ContactRowCountFollowsFrictionAndMode) {
  struct Case {
    int mode;
    float mu, mu2;
    int m, nub;
  } cases[] = {
      {0, 0, 0, 1, 0},
      {0, 0.5f, 0, 3, 0},
      {0, -1, 5, 1, 0},
      {0, dInfinity, 0, 3, 2},
      {dContactMu2, 0.5f, 0, 2, 0},
      {dContactMu2, 0.5f, 0.5f, 3, 0},
      {dContactMu2, 0, 0.5f, 2, 0},
      {dContactMu2, dInfinity, -2, 2, 1},
  };
  dxBody *b = dBodyCreate(world);
  for (const Case &c : cases) {
    PhysContactSurface s = {};
    s.mode = c.mode;
    s.mu = c.mu;
    s.mu2 = c.mu2;
    PhysContact contact = {};
    dxJoint *j = dJointCreateContact(world, group, &s, &contact);
    dJointAttach(j, b, nullptr);
    dxJointInfo1 info;
    jointGetInfo1(j, &info);
    EXPECT_EQ(info.m, c.m) << c.mode << " " << c.mu << " " << c.mu2;
    EXPECT_EQ(info.nub, c.nub) << c.mode << " " << c.mu << " " << c.mu2;
  }
}

TEST_F(PhysRows, ContactCorrectionBounceAndFrictionBounds) {
  dWorldSetERP(world, 0.5f);
  dWorldSetContactSurfaceLayer(world, 0.1f);
  dWorldSetContactMaxCorrectingVel(world, 20);
  dxBody *b = dBodyCreate(world);
  dBodySetPosition(b, 0, 0, 1);
  struct Case {
    float depth, approach, bounce, bounceVel;
    int mode;
    float cMin, cMax;
  } cases[] = {
      {0.3f, 0, 0, 0, 0, 0.2f / kStep * 0.5f, 0.2f / kStep * 0.5f},  // fps erp (depth - layer)
      {0.05f, 0, 0, 0, 0, 0, 0},                                      // inside the layer
      {5.0f, 0, 0, 0, 0, 20, 20},                                     // capped at the max velocity
      {0.1f, 0.05f, 0.5f, 0.1f, dContactBounce, 0, 0},                // too slow to bounce
      {0.1f, 2.0f, 0.5f, 0.1f, dContactBounce, 1, 1},                 // bounces out at 0.5 x 2
  };
  for (const Case &c : cases) {
    dBodySetLinearVel(b, 0, 0, -c.approach);
    PhysContactSurface s = {};
    s.mode = c.mode | dContactApprox1_1;
    s.mu = 0.7f;
    s.bounce = c.bounce;
    s.bounce_vel = c.bounceVel;
    PhysContact contact = {};
    contact.pos[2] = 0;
    contact.normal[2] = 1;
    contact.depth = c.depth;
    dxJoint *j = dJointCreateContact(world, group, &s, &contact);
    dJointAttach(j, b, nullptr);
    dxJointInfo1 info1;
    jointGetInfo1(j, &info1);
    Rows r(world);
    jointGetInfo2(j, world, &r.info);
    EXPECT_GE(r.c[0], c.cMin - 1e-4f) << c.depth << " " << c.approach;
    EXPECT_LE(r.c[0], c.cMax + 1e-4f) << c.depth << " " << c.approach;
    EXPECT_EQ(r.lo[0], 0.0f);
    EXPECT_EQ(r.hi[0], dInfinity);
    EXPECT_EQ(r.rows[0].J1l[2], 1.0f);
    EXPECT_EQ(r.rows[0].J1a[0], 0.0f);  // (pos - body) x n = (0,0,-1) x (0,0,1) = 0
    EXPECT_EQ(r.findex[1], 0);          // first friction row follows the normal row
    EXPECT_EQ(r.findex[2], -1);
    EXPECT_EQ(r.hi[1], 0.7f);
    EXPECT_EQ(r.lo[2], -0.7f);
  }
  // A reversed contact (its body in node 0 was geom 2's) pushes the other way.
  PhysContactSurface s = {};
  PhysContact contact = {};
  contact.normal[2] = 1;
  dxJoint *j = dJointCreateContact(world, group, &s, &contact);
  dJointAttach(j, nullptr, b);
  dxJointInfo1 info1;
  jointGetInfo1(j, &info1);
  Rows r(world);
  jointGetInfo2(j, world, &r.info);
  EXPECT_EQ(r.rows[0].J1l[2], -1.0f);
}

TEST_F(PhysRows, AngularMotorAxesAndTheirSelectors) {
  dxBody *b = dBodyCreate(world);
  SetTurn(b, static_cast<float>(M_PI / 2), 0, 0, 1);
  dxJoint *m = dJointCreateAMotor(world, NewJointMemory());
  dJointAttach(m, b, nullptr);
  dJointSetAMotorNumAxes(m, 5);
  EXPECT_EQ(static_cast<dxJointAMotor *>(m)->num, 3);
  dJointSetAMotorNumAxes(m, -2);
  EXPECT_EQ(static_cast<dxJointAMotor *>(m)->num, 0);
  dJointSetAMotorAxis(m, 7, 2, 0, 2, 0);  // no body 2: selector 1, body 1's frame; index 2
  dxJointAMotor *am = static_cast<dxJointAMotor *>(m);
  EXPECT_EQ(am->rel[2], 1);
  EXPECT_NEAR(am->axis[2][0], 1.0f, 1e-6f);  // world y seen from a body turned a quarter about z
  EXPECT_NEAR(am->axis[2][1], 0.0f, 1e-6f);
  dJointSetAMotorMode(m, dAMotorEuler);
  EXPECT_EQ(am->num, 3);
  dJointSetAMotorNumAxes(m, 1);
  EXPECT_EQ(am->num, 3);
}

// A free body (no gravity) driven by each kind's motor reaches the motor's velocity.
TEST_F(PhysRows, MotorsDriveTheirAxisToTheirVelocity) {
  struct Case {
    const char *name;
    dxJoint *(*make)(dxWorld *, void *, dxBody *);
    bool linear;
  } cases[] = {
      {"hinge",
       [](dxWorld *w, void *mem, dxBody *b) {
         dxJoint *j = dJointCreateHinge(w, mem);
         dJointAttach(j, b, nullptr);
         dJointSetHingeAnchor(j, 0, 0, 0);
         dJointSetHingeAxis(j, 0, 0, 1);
         dJointSetHingeParam(j, dParamVel, 2);
         dJointSetHingeParam(j, dParamFMax, 1e4f);
         return j;
       },
       false},
      {"slider",
       [](dxWorld *w, void *mem, dxBody *b) {
         dxJoint *j = dJointCreateSlider(w, mem);
         dJointAttach(j, b, nullptr);
         dJointSetSliderAxis(j, 0, 0, 1);
         dJointSetSliderParam(j, dParamVel, 2);
         dJointSetSliderParam(j, dParamFMax, 1e4f);
         return j;
       },
       true},
      {"angular motor",
       [](dxWorld *w, void *mem, dxBody *b) {
         dxJoint *j = dJointCreateAMotor(w, mem);
         dJointAttach(j, b, nullptr);
         dJointSetAMotorNumAxes(j, 1);
         dJointSetAMotorAxis(j, 0, 0, 0, 0, 1);
         dJointSetAMotorParam(j, dParamVel, 2);
         dJointSetAMotorParam(j, dParamFMax, 1e4f);
         return j;
       },
       false},
  };
  for (const Case &c : cases) {
    SetUp();
    dxBody *b = dBodyCreate(world);
    c.make(world, NewJointMemory(), b);
    Step(5);
    const float *v = c.linear ? dBodyGetLinearVel(b) : dBodyGetAngularVel(b);
    EXPECT_NEAR(v[2], 2.0f, 0.01f) << c.name;
    EXPECT_NEAR(v[0], 0.0f, 0.01f) << c.name;
  }
  // A weak motor only reaches what its force allows: 1 unit of torque on I = 1 for 5 steps.
  dxBody *b = dBodyCreate(world);
  dxJoint *j = dJointCreateHinge(world, NewJointMemory());
  dJointAttach(j, b, nullptr);
  dJointSetHingeAxis(j, 0, 0, 1);
  dJointSetHingeParam(j, dParamVel, 2);
  dJointSetHingeParam(j, dParamFMax, 1);
  Step(5);
  EXPECT_NEAR(dBodyGetAngularVel(b)[2], 5 * kStep, 1e-4f);
}

TEST_F(PhysRows, UniversalAnglesAndFixedJointsHoldTheirPose) {
  dxBody *a = Body(0, 0, 0);
  dxBody *b = Body(0, 0, -10);
  dxJoint *u = dJointCreateUniversal(world, NewJointMemory());
  dJointAttach(u, a, b);
  dJointSetUniversalAnchor(u, 0, 0, -5);
  dJointSetUniversalAxis1(u, 1, 0, 0);
  dJointSetUniversalAxis2(u, 0, 1, 0);
  dJointSetUniversalParam(u, dParamLoStop, -0.2f);
  dJointSetUniversalParam(u, dParamHiStop + dParamGroup, 0.1f);
  EXPECT_EQ(dJointGetUniversalParam(u, dParamHiStop + dParamGroup), 0.1f);
  SetTurn(a, -0.3f, 1, 0, 0);  // body 1 turned about axis 1, beyond its low stop
  dxJointInfo1 info;
  jointGetInfo1(u, &info);
  dxJointUniversal *uj = static_cast<dxJointUniversal *>(u);
  EXPECT_EQ(uj->limot1.limit, 1);
  EXPECT_NEAR(uj->limot1.limit_err, -0.1f, 1e-4f);
  EXPECT_EQ(uj->limot2.limit, 0);
  EXPECT_EQ(info.m, 5);
  SetTurn(a, 0, 1, 0, 0);
  SetTurn(b, -0.15f, 0, 1, 0);  // body 2 turned against axis 2: body 1 turned +0.15 relative
  jointGetInfo1(u, &info);
  EXPECT_EQ(uj->limot2.limit, 2);
  EXPECT_NEAR(uj->limot2.limit_err, 0.05f, 1e-4f);

  // Under gravity, two bodies fixed together fall as one, keeping their offset and turn.
  SetUp();
  UseGameSettings();
  dxBody *c = Body(0, 0, 0);
  dxBody *d = Body(3, 0, 4);
  SetTurn(d, 0.5f, 0, 1, 0);
  dxJoint *f = dJointCreateFixed(world, NewJointMemory());
  dJointAttach(f, c, d);
  dJointSetFixed(f);
  dBodySetAngularVel(c, 0, 0, 1);
  dBodySetAngularVel(d, 0, 0, 1);
  dxJoint *held = dJointCreateFixed(world, NewJointMemory());
  dxBody *e = Body(10, 10, 10);
  dJointAttach(held, e, nullptr);
  dJointSetFixed(held);
  Step(60);
  float rel[4];
  dQMultiply1(rel, c->q, d->q);
  EXPECT_NEAR(std::fabs(rel[0]), cosf(0.25f), 1e-3f);
  const float sep[3] = {d->pos[0] - c->pos[0], d->pos[1] - c->pos[1], d->pos[2] - c->pos[2]};
  EXPECT_NEAR(std::sqrt(dDOT(sep, sep)), 5.0f, 0.01f);
  EXPECT_LT(c->pos[2], -100.0f);  // it did fall
  EXPECT_NEAR(e->pos[2], 10.0f, 0.05f);
  EXPECT_NEAR(e->pos[0], 10.0f, 1e-3f);
}

}  // namespace

namespace {

TEST_F(PhysRows, StopsHoldAgainstMotorsAndBounceBack) {
  // A hinge motor driving toward the high stop at 0.5: the stop holds, the motor's push does not
  // break through it.
  dxBody *b = dBodyCreate(world);
  dxJoint *h = dJointCreateHinge(world, NewJointMemory());
  dJointAttach(h, b, nullptr);
  dJointSetHingeAnchor(h, 0, 0, 0);
  dJointSetHingeAxis(h, 0, 0, 1);
  dJointSetHingeParam(h, dParamLoStop, -0.5f);
  dJointSetHingeParam(h, dParamHiStop, 0.5f);
  dJointSetHingeParam(h, dParamVel, 3);
  dJointSetHingeParam(h, dParamFMax, 5);
  dJointSetHingeParam(h, dParamStopERP, 0.8f);
  Step(120);
  EXPECT_NEAR(dJointGetHingeAngle(h), 0.5f, 0.01f);
  EXPECT_LT(std::fabs(dBodyGetAngularVel(b)[2]), 0.05f);

  // A slider body reaching its low stop at 10 units/s with bounce 0.5 leaves it at 5 units/s.
  SetUp();
  dxBody *s = dBodyCreate(world);
  dxJoint *j = dJointCreateSlider(world, NewJointMemory());
  dJointAttach(j, s, nullptr);
  dJointSetSliderAxis(j, 1, 0, 0);
  dJointSetSliderParam(j, dParamLoStop, -1);
  dJointSetSliderParam(j, dParamBounce, 0.5f);
  dJointSetSliderParam(j, dParamStopERP, 0);
  dBodySetLinearVel(s, -10, 0, 0);
  int steps = 0;
  while (dBodyGetLinearVel(s)[0] < 0 && steps < 20) {
    Step(1);
    ++steps;
  }
  EXPECT_LT(steps, 20);
  EXPECT_NEAR(dBodyGetLinearVel(s)[0], 5.0f, 0.05f);
  EXPECT_NEAR(dBodyGetPosition(s)[1], 0.0f, 1e-5f);
}

}  // namespace

namespace {

TEST_F(PhysRows, EulerMotorLocksATurnAndAUniversalMotorDrivesItsAxis) {
  // Stops at 0 on all three Euler axes hold a spinning body's orientation to the world's.
  dxBody *b = dBodyCreate(world);
  dxBodyMass m;
  dMassSetBoxTotal(&m, 1, 1, 2, 3);
  dBodySetMass(b, &m);
  dxJoint *j = dJointCreateAMotor(world, NewJointMemory());
  dJointAttach(j, b, nullptr);
  dJointSetAMotorMode(j, dAMotorEuler);
  dJointSetAMotorAxis(j, 0, 1, 1, 0, 0);
  dJointSetAMotorAxis(j, 2, 2, 0, 0, 1);  // no body 2: kept as given, world z
  for (int axis = 0; axis < 3; ++axis) {
    dJointSetAMotorParam(j, dParamLoStop + axis * dParamGroup, 0);
    dJointSetAMotorParam(j, dParamHiStop + axis * dParamGroup, 0);
    dJointSetAMotorParam(j, dParamStopERP + axis * dParamGroup, 0.5f);
  }
  dBodySetAngularVel(b, 0.3f, -0.2f, 0.4f);
  Step(60);
  const float *w = dBodyGetAngularVel(b);
  EXPECT_LT(std::sqrt(dDOT(w, w)), 1e-3f);
  EXPECT_NEAR(std::fabs(dBodyGetQuaternion(b)[0]), 1.0f, 1e-4f);

  // A universal motor on axis 1 turns body 1 about that axis relative to the fixed world side.
  SetUp();
  dxBody *u1 = dBodyCreate(world);
  dxJoint *u = dJointCreateUniversal(world, NewJointMemory());
  dJointAttach(u, u1, nullptr);
  dJointSetUniversalAnchor(u, 0, 0, 0);
  dJointSetUniversalAxis1(u, 1, 0, 0);
  dJointSetUniversalAxis2(u, 0, 1, 0);
  dJointSetUniversalParam(u, dParamVel, 1.5f);
  dJointSetUniversalParam(u, dParamFMax, 1e3f);
  Step(10);
  EXPECT_NEAR(dBodyGetAngularVel(u1)[0], 1.5f, 0.01f);
  EXPECT_NEAR(dBodyGetAngularVel(u1)[1], 0.0f, 0.01f);
}

}  // namespace
