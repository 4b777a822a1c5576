// The solver and the world step: sweeps and their reordering, clamps, finite rotation, friction
// bounded by the normal impulse, auto-disable, waking, and the cut of islands too large.
#include <cmath>

#include "tests/physics/phys_fixture.h"

namespace {
using phys_test::kGravity;
using phys_test::kStep;
using PhysStep = phys_test::PhysWorldTest;

uint32_t Advance(uint32_t seed, int draws) {
  for (int i = 0; i < draws; ++i)
    seed = seed * 214013u + 2531011u;
  return seed;
}

dxBody *Hanging(PhysStep *t, dxWorld *w) {
  dxBody *b = dBodyCreate(w);
  dxJoint *j = dJointCreateBall(w, t->NewJointMemoryPublic());
  dJointAttach(j, b, nullptr);
  dJointSetBallAnchor(j, 0, 0, 1);
  return b;
}

TEST_F(PhysStep, RowOrderIsShuffledAfterEveryEighthSweepThatIsNotTheLast) {
  // One ball joint: 3 rows, so each shuffle draws 2 x 3 numbers from the world's seed.
  struct Case {
    int iterations, shuffles;
  } cases[] = {{0, 0}, {7, 0}, {8, 1}, {15, 1}, {16, 2}, {20, 2}, {24, 3}};
  for (const Case &c : cases) {
    SetUp();
    Hanging(this, world);
    dWorldSetQuickStepNumIterations(world, c.iterations);
    const uint32_t before = world->random_seed;
    Step(1);
    EXPECT_EQ(world->random_seed, Advance(before, 6 * c.shuffles)) << c.iterations;
  }
  // Two worlds stepping in turn each advance their own seed.
  SetUp();
  dxWorld *other = dWorldCreate(1);
  Hanging(this, world);
  dxBody *b = dBodyCreate(other);
  dxJoint *j = dJointCreateHinge(other, NewJointMemory());
  dJointAttach(j, b, nullptr);
  dWorldSetQuickStepNumIterations(world, 15);
  dWorldSetQuickStepNumIterations(other, 20);
  for (int i = 0; i < 3; ++i) {
    dWorldQuickStep(world, kStep);
    dWorldQuickStep(other, kStep);
  }
  EXPECT_EQ(world->random_seed, Advance(0x89abcdefu, 3 * 6));
  EXPECT_EQ(other->random_seed, Advance(0x89abcdefu, 3 * 2 * 10));
}

TEST_F(PhysStep, WithoutSweepsOrRowsBodiesMoveUnderForcesAlone) {
  dWorldSetGravity(world, 0, 0, -kGravity);
  dWorldSetQuickStepNumIterations(world, 0);
  dxBody *held = Hanging(this, world);
  dxBody *free = dBodyCreate(world);
  dxJoint *null = dJointCreateNull(world, NewJointMemory());
  dJointAttach(null, free, held);
  Step(3);
  for (dxBody *b : {held, free}) {
    EXPECT_FLOAT_EQ(b->lvel[2], -3 * kGravity * kStep);
    EXPECT_FLOAT_EQ(b->pos[2], -kGravity * kStep * kStep * 6);
  }
}

TEST_F(PhysStep, VelocitiesAreClampedToTheirLimits) {
  dxBody *spin = dBodyCreate(world);
  dBodySetAngularVel(spin, 30, 40, 0);  // 50 rad/s
  dxBody *fast = dBodyCreate(world);
  dBodySetLinearVel(fast, 0, 2e6f, 0);
  dxBody *slow = dBodyCreate(world);
  dBodySetAngularVel(slow, 0, 0, 39.9f);
  Step(1);
  EXPECT_NEAR(spin->avel[0], 39 * 0.6f, 1e-4f);
  EXPECT_NEAR(spin->avel[1], 39 * 0.8f, 1e-4f);
  EXPECT_FLOAT_EQ(fast->lvel[1], 999900.0f);
  EXPECT_FLOAT_EQ(fast->pos[1], 999900.0f * kStep);
  EXPECT_FLOAT_EQ(slow->avel[2], 39.9f);
}

TEST_F(PhysStep, FiniteRotationTurnsByExactlyTheAngleOfOneStep) {
  struct Case {
    float w;
    bool finite;
  } cases[] = {{3.0f, true}, {3.0f, false}, {0.005f, true}};
  for (const Case &c : cases) {
    SetUp();
    dxBody *b = dBodyCreate(world);
    dBodySetFiniteRotationMode(b, c.finite);
    dBodySetAngularVel(b, 0, 0, c.w);
    Step(1);
    const float half = atan2f(b->q[3], b->q[0]);
    const double exact = c.w * kStep / 2;
    if (c.finite) {
      EXPECT_NEAR(half, exact, 2e-7 * exact + 1e-9) << c.w;
    } else {
      // q + h dq then normalised turns by 2 atan(w h / 2): short of the exact angle.
      EXPECT_NEAR(half, std::atan(exact), 1e-7);
      EXPECT_GT(exact - half, 5e-6);
    }
    EXPECT_EQ(b->q[1], 0.0f);
    EXPECT_NEAR(b->R[4], std::sin(2 * half), 1e-6f);
  }
}

TEST_F(PhysStep, FrictionFollowsTheNormalImpulse) {
  // A body leaving its contact (the normal row carries no impulse) slides on untouched when its
  // friction is bounded by the normal impulse, and is braked when the bound is the fixed mu.
  for (int mode : {dContactApprox1_1 | dContactApprox1_2, 0}) {
    SetUp();
    dxBody *b = dBodyCreate(world);
    dBodySetLinearVel(b, 5, 0, 3);
    PhysContactSurface s = {};
    s.mode = mode;
    s.mu = 10;
    PhysContact contact = {};
    contact.normal[2] = 1;
    contact.pos[2] = -1;
    dJointAttach(dJointCreateContact(world, group, &s, &contact), b, nullptr);
    Step(1);
    if (mode) {
      EXPECT_FLOAT_EQ(b->lvel[0], 5.0f);
    } else {
      EXPECT_NEAR(b->lvel[0], 5.0f - 10 * kStep, 1e-3f);  // mu = 10 units of force on mass 1
    }
    EXPECT_FLOAT_EQ(b->lvel[2], 3.0f);
  }
}

TEST_F(PhysStep, IdleBodiesFallAsleepAndWakeThroughJoints) {
  dWorldSetAutoDisableFlag(world, 1);
  dWorldSetAutoDisableSteps(world, 0);
  dWorldSetAutoDisableTime(world, 0.9f);
  dWorldSetAutoDisableLinearThreshold(world, 20);
  dWorldSetAutoDisableAngularThreshold(world, 1);
  dxBody *b = dBodyCreate(world);
  dBodySetLinearVel(b, 19, 0, 0);  // below the threshold: idle
  int disabledAt = 0;
  for (int step = 1; step <= 60 && !disabledAt; ++step) {
    Step(1);
    if (!dBodyIsEnabled(b))
      disabledAt = step;
  }
  EXPECT_EQ(disabledAt, 53);
  // Asleep, it stays where it is.
  const float x = b->pos[0];
  Step(5);
  EXPECT_EQ(b->pos[0], x);
  // One step of motion restarts both counters.
  dBodyEnable(b);
  Step(30);
  dBodySetLinearVel(b, 25, 0, 0);
  Step(1);
  EXPECT_FLOAT_EQ(b->adis_timeleft, 0.9f);
  EXPECT_EQ(b->adis_stepsleft, 0);
  dBodySetLinearVel(b, 0, 0, 0);
  Step(52);
  EXPECT_TRUE(dBodyIsEnabled(b));

  // A sleeping body joined to an awake one is woken and solved in its island.
  dxBody *sleeper = dBodyCreate(world);
  dxBody *awake = dBodyCreate(world);
  dBodyDisable(sleeper);
  dBodySetLinearVel(awake, 100, 0, 0);
  dxJoint *j = dJointCreateBall(world, NewJointMemory());
  dJointAttach(j, awake, sleeper);
  Step(1);
  EXPECT_TRUE(dBodyIsEnabled(sleeper));
  EXPECT_GT(sleeper->lvel[0], 10.0f);

  // A world whose bodies all sleep does nothing.
  SetUp();
  dWorldSetGravity(world, 0, 0, -kGravity);
  dxBody *s = dBodyCreate(world);
  dBodyDisable(s);
  Step(3);
  EXPECT_EQ(s->pos[2], 0.0f);
  EXPECT_EQ(s->lvel[2], 0.0f);
}

// Bodies and joints for the cut, made directly.
struct IslandParts {
  dxBody bodies[24] = {};
  dxBody *list[24];
  std::vector<dxJointBall> joints;
  std::vector<dxJoint *> jlist;
  IslandParts() {
    for (int i = 0; i < 24; ++i) {
      list[i] = &bodies[i];
      bodies[i].tag = 1;  // as the walk leaves an island's bodies
    }
    joints.reserve(128);
  }
  void Join(int a, int b) {
    joints.emplace_back();
    dxJointBall &j = joints.back();
    j.node[0].body = a >= 0 ? &bodies[a] : nullptr;
    j.node[1].body = b >= 0 ? &bodies[b] : nullptr;
    j.tag = 1;
  }
  void Finish() {
    jlist.clear();
    for (dxJointBall &j : joints)
      jlist.push_back(&j);
  }
};

TEST_F(PhysStep, IslandCutKeepsTheFirstFourteenBodiesAndDropsJointsWhollyAmongTheRest) {
  IslandParts p;
  for (int i = 0; i + 1 < 20; ++i)
    p.Join(i, i + 1);  // a chain of 20
  p.Join(16, -1);      // single-body joint of a removed body
  p.Join(3, -1);
  p.Finish();
  int nb = 20, nj = static_cast<int>(p.jlist.size());
  ODE_BreakupIslandIfTooBig(p.list, &nb, p.jlist.data(), &nj);
  EXPECT_EQ(nb, 14);
  for (int i = 0; i < 14; ++i)
    EXPECT_EQ(p.list[i], &p.bodies[i]);
  for (int i = 14; i < 20; ++i)
    EXPECT_EQ(p.bodies[i].tag, 0) << i;
  // Kept: the 13 joints inside, the link 13-14 and the single-body joint of body 3.
  EXPECT_EQ(nj, 15);
  for (int i = 0; i < nj; ++i) {
    const dxJoint *j = p.jlist[i];
    const bool inside = j->node[0].body < &p.bodies[14] || (j->node[1].body && j->node[1].body < &p.bodies[14]);
    EXPECT_TRUE(inside);
    EXPECT_EQ(j->tag, 1);
  }
  int cleared = 0;
  for (const dxJointBall &j : p.joints)
    cleared += j.tag == 0;
  EXPECT_EQ(cleared, 6);  // 14-15 ... 18-19 and the one on body 16

  // 14 bodies and 74 joints: the last body goes, and with it its single-body joints.
  IslandParts q;
  for (int i = 0; i < 70; ++i)
    q.Join(i % 13, (i + 1) % 13);
  for (int i = 0; i < 4; ++i)
    q.Join(13, -1);
  q.Finish();
  nb = 14;
  nj = 74;
  ODE_BreakupIslandIfTooBig(q.list, &nb, q.jlist.data(), &nj);
  EXPECT_EQ(nb, 13);
  EXPECT_EQ(nj, 70);

  // Joints between two bodies survive the later passes: the cut stops at one body.
  IslandParts r;
  for (int i = 0; i < 80; ++i)
    r.Join(0, 1);
  r.Finish();
  nb = 2;
  nj = 80;
  ODE_BreakupIslandIfTooBig(r.list, &nb, r.jlist.data(), &nj);
  EXPECT_EQ(nb, 1);
  EXPECT_EQ(nj, 80);
}

TEST_F(PhysStep, AJointNamingABodyCutFromItsIslandNeverActsOnAnotherBody) {
  dWorldSetGravity(world, 0, 0, -kGravity);
  // Links 0..14 hang in a chain from the world; the island walk starts at link 14 (the newest
  // body) and reaches link 0 last, so the cut removes link 0.
  std::vector<dxBody *> links;
  std::vector<dxJoint *> joints;
  for (int i = 0; i < 15; ++i) {
    links.push_back(Body(0, 0, -10.0f * i - 5));
    joints.push_back(dJointCreateBall(world, NewJointMemory()));
    dJointAttach(joints.back(), links[i], i ? links[i - 1] : nullptr);
    dJointSetBallAnchor(joints.back(), 0, 0, -10.0f * i);
  }
  Step(1);
  // The joint between link 1 (kept) and link 0 (cut) saw link 0 as a fixed body: index -1, not
  // 0, which is link 14's index in that island.
  EXPECT_EQ(joints[1]->node[0].body, links[1]);
  EXPECT_EQ(joints[1]->node[1].islandIndex, -1);
  EXPECT_EQ(joints[1]->node[0].islandIndex, 13);
  // Link 0 came later in the world list and was solved in the same step, on its world joint.
  EXPECT_EQ(joints[0]->node[0].islandIndex, 0);
  // Across the cut the chain still hangs (with sweeps enough to carry 15 links' weight).
  dWorldSetQuickStepNumIterations(world, 100);
  Step(100);
  for (int i = 0; i < 15; ++i)
    EXPECT_NEAR(links[i]->pos[2], -10.0f * i - 5, 1.0f) << i;
}

}  // namespace
