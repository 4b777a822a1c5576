// Worlds, bodies, joint attachment and destruction, joint groups and their limits.
#include <cmath>
#include <limits>

#include "tests/physics/phys_fixture.h"

namespace {
using phys_test::Printed;
using PhysWorld = phys_test::PhysWorldTest;
using phys_test::JointMemoryBlock;

TEST_F(PhysWorld, FreshWorldsCarryTheirDefaultsAndStoreSettings) {
  // Worlds are fixed slots in odeGlob and a handle is the slot's address. Indices 0 to 2 exist, so
  // 3 yields null.
  EXPECT_EQ(world, &odeGlob.worlds[0].world);
  EXPECT_EQ(dWorldCreate(2), &odeGlob.worlds[2].world);
  EXPECT_EQ(dWorldCreate(3), nullptr);
  EXPECT_FLOAT_EQ(world->global_erp, 0.2f);
  EXPECT_FLOAT_EQ(world->global_cfm, 1e-5f);
  EXPECT_EQ(world->qs_num_iterations, 20);
  EXPECT_FLOAT_EQ(world->qs_w, 1.3f);
  EXPECT_EQ(world->random_seed, 0x89abcdefu);
  // The largest float, so by default no finite speed is over the limit.
  EXPECT_EQ(world->max_vel, std::numeric_limits<float>::max());
  EXPECT_EQ(world->min_depth, 0.0f);
  EXPECT_FLOAT_EQ(world->adis_linear_threshold, 1e-6f);
  EXPECT_FLOAT_EQ(world->adis_angular_threshold, 1e-6f);
  EXPECT_EQ(world->adis_idle_steps, 10);
  EXPECT_EQ(world->adis_flag, 0);
  // The setters take plain speeds but store their squares: 0.01 becomes 1e-4 and 3 becomes 9. Code
  // that reads the fields must compare them with squared speeds.
  dWorldSetAutoDisableLinearThreshold(world, 0.01f);
  dWorldSetAutoDisableAngularThreshold(world, 3.0f);
  EXPECT_FLOAT_EQ(world->adis_linear_threshold, 1e-4f);
  EXPECT_FLOAT_EQ(world->adis_angular_threshold, 9.0f);
  // The flag is stored as 0 or 1, so 5 reads back as 1.
  dWorldSetAutoDisableFlag(world, 5);
  EXPECT_EQ(world->adis_flag, 1);
}

TEST_F(PhysWorld, NewBodiesStartAsUnitMassesAtRestWithTheWorldsIdleSettings) {
  // Created before the world's idle settings change. A body takes them over when it is created, so
  // this one has no auto-disable flag while the later one does.
  dxBody *plain = dBodyCreate(world);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->flags & BODY_FLAG_AUTO_DISABLE, 0);
  dWorldSetAutoDisableFlag(world, 5);
  dWorldSetAutoDisableTime(world, 0.9f);
  dWorldSetAutoDisableSteps(world, 0);
  dxBody *b = dBodyCreate(world);
  EXPECT_NE(b->flags & BODY_FLAG_AUTO_DISABLE, 0);
  EXPECT_FLOAT_EQ(b->adis_timeleft, 0.9f);
  EXPECT_EQ(b->adis_stepsleft, 0);
  EXPECT_EQ(b->mass.mass, 1.0f);
  EXPECT_EQ(b->invMass, 1.0f);
  EXPECT_EQ(b->q[0], 1.0f);
  // Matrix rows are four floats wide, so the diagonal sits at 0, 5 and 10; for an identity it adds
  // up to 3.
  EXPECT_EQ(b->R[0] + b->R[5] + b->R[10], 3.0f);
  EXPECT_EQ(b->invI[0] + b->invI[5] + b->invI[10], 3.0f);
  EXPECT_EQ(world->firstbody, b);  // newest first
  EXPECT_EQ(b->next, plain);
  EXPECT_EQ(ODE_WorldGetBodyCount(world), 2);
  EXPECT_EQ(odeGlob.bodyPool.activeCount, 2);
  // The older body is the tail of the list, so removing it must clear the link in `b` and lower
  // both the world's count and the pool's.
  dBodyDestroy(plain);
  EXPECT_EQ(b->next, nullptr);
  EXPECT_EQ(ODE_WorldGetBodyCount(world), 1);
  EXPECT_EQ(odeGlob.bodyPool.activeCount, 1);
}

TEST_F(PhysWorld, BodyPoolRunsOutAtFiveHundredTwelveAndRefusedWorldsTakeNothing) {
  EXPECT_EQ(dBodyCreate(nullptr), nullptr);
  // An address that is not one of the world slots is refused like null, before a body is taken
  // from the pool.
  EXPECT_EQ(dBodyCreate(reinterpret_cast<dxWorld *>(&odeGlob.bodies[0])), nullptr);
  EXPECT_EQ(odeGlob.bodyPool.activeCount, 0);
  std::vector<dxBody *> bodies;
  for (int i = 0; i < PHYS_BODY_POOL_SIZE; ++i)
    bodies.push_back(dBodyCreate(world));
  // A fresh pool hands its slots out in order, so the last body made sits in the last slot.
  EXPECT_EQ(bodies.back(), &odeGlob.bodies[PHYS_BODY_POOL_SIZE - 1]);
  EXPECT_EQ(dBodyCreate(world), nullptr);
  EXPECT_EQ(odeGlob.bodyPool.activeCount, PHYS_BODY_POOL_SIZE);
  // With the pool full, the slot freed here is the only one left and must be the next one handed
  // out.
  dBodyDestroy(bodies[17]);
  EXPECT_EQ(dBodyCreate(world), bodies[17]);
  dWorldDestroy(world);
  EXPECT_EQ(odeGlob.bodyPool.activeCount, 0);
}

TEST_F(PhysWorld, BodyCountNeverGoesBelowZero) {
  dxBody *b = dBodyCreate(world);
  dWorldCreate(0);  // the slot is reset while the body still names it
  EXPECT_EQ(ODE_WorldGetBodyCount(world), 0);
  // The reset has already put the count at 0, so lowering it again would give -1. The body must
  // still return to the pool.
  dBodyDestroy(b);
  EXPECT_EQ(ODE_WorldGetBodyCount(world), 0);
  EXPECT_EQ(odeGlob.bodyPool.activeCount, 0);
}

TEST_F(PhysWorld, NonFiniteStateIsRefusedAndTheOldValueKept) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  dxBody *b = Body(1, 2, 3);
  dBodySetLinearVel(b, 4, 5, 6);
  dBodySetPosition(b, nan, 0, 0);
  dBodySetLinearVel(b, 0, inf, 0);
  dBodySetAngularVel(b, 0, 0, -inf);
  dBodyAddForce(b, nan, 0, 0);
  // The force is finite and only the point is not. The whole call is dropped, so neither force nor
  // torque builds up.
  dBodyAddForceAtPos(b, 1, 0, 0, 0, inf, 0);
  const float badR[12] = {nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  dBodySetRotation(b, badR);
  dxBodyMass m;
  // A total mass of 0 is refused as well as the NaN below; either way the body keeps its mass of
  // 1.
  dMassSetSphereTotal(&m, 0, 1);
  dBodySetMass(b, &m);
  m.mass = nan;
  dBodySetMass(b, &m);
  EXPECT_EQ(b->pos[0], 1.0f);
  EXPECT_EQ(b->lvel[1], 5.0f);
  EXPECT_EQ(b->avel[2], 0.0f);
  EXPECT_EQ(b->facc[0], 0.0f);
  EXPECT_EQ(b->tacc[2], 0.0f);
  EXPECT_EQ(b->R[0], 1.0f);
  EXPECT_EQ(b->mass.mass, 1.0f);
}

TEST_F(PhysWorld, SetMassInvertsTheTensorOrFallsBackToIdentity) {
  dxBody *b = dBodyCreate(world);
  dxBodyMass m;
  dMassSetBoxTotal(&m, 12, 1, 2, 3);
  dBodySetMass(b, &m);
  // A solid box has m/12 * (y² + z²) about x. With mass 12 and sides 1, 2, 3 that is 4 + 9 = 13,
  // and about z it is 1 + 4 = 5.
  EXPECT_FLOAT_EQ(b->invI[0], 1 / 13.0f);
  EXPECT_FLOAT_EQ(b->invI[10], 1 / 5.0f);
  EXPECT_FLOAT_EQ(b->invMass, 1 / 12.0f);
  // A mass of 4 with an all-zero tensor cannot be inverted. The call prints the message and uses
  // the identity as inverse inertia, but still takes the mass, so invMass is 1/4.
  dMassSetZero(&m);
  m.mass = 4;
  dBodySetMass(b, &m);
  EXPECT_NE(Printed().find("inertia must be positive definite in dBodySetMass()"), std::string::npos);
  EXPECT_EQ(b->invI[0] + b->invI[5] + b->invI[10], 3.0f);
  EXPECT_EQ(b->invI[1], 0.0f);
  EXPECT_FLOAT_EQ(b->invMass, 0.25f);
  dxBodyMass out;
  dBodyGetMass(b, &out);
  EXPECT_EQ(out.mass, 4.0f);
}

TEST_F(PhysWorld, SetRotationKeepsQuaternionAndMatrixInStep) {
  dxBody *b = dBodyCreate(world);
  const float R[12] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};  // a quarter turn about z
  dBodySetRotation(b, R);
  // The body's quaternion keeps its scalar part first. A turn of 90 degrees about z gives cos 45°
  // in q[0] and sin 45° in q[3], both √0.5.
  EXPECT_NEAR(b->q[0], std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(b->q[3], std::sqrt(0.5f), 1e-6f);
  for (int i = 0; i < 12; ++i)
    EXPECT_NEAR(dBodyGetRotation(b)[i], R[i], 1e-6f) << i;
  dBodySetAngularVel(b, 0, 0, 2);
  dBodySetLinearVel(b, 1, 0, 0);
  float v[3];
  dBodyGetPointVel(b, 0, 1, 0, v);  // w x r = (0,0,2) x (0,1,0) = (-2, 0, 0)
  // The body's own 1 along x plus the -2 from its spin.
  EXPECT_FLOAT_EQ(v[0], -1.0f);
  dBodyAddForceAtPos(b, 0, 3, 0, 2, 0, 0);  // r = (2,0,0): torque (0,0,6)
  EXPECT_FLOAT_EQ(b->facc[1], 3.0f);
  EXPECT_FLOAT_EQ(b->tacc[2], 6.0f);
}

TEST_F(PhysWorld, AttachLinksNodesBothWaysAndReversesAJointWithoutBodyOne) {
  dxBody *a = dBodyCreate(world);
  dxBody *b = dBodyCreate(world);
  dxJoint *j = dJointCreateBall(world, NewJointMemory());
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(world->firstjoint, j);
  EXPECT_EQ(world->nj, 1);
  // With no first body, the second one moves into node[0] and the reverse flag records the swap.
  // dJointGetBody undoes it, so the caller still finds `b` at index 1.
  dJointAttach(j, nullptr, b);
  EXPECT_NE(j->flags & JOINT_FLAG_REVERSE, 0);
  EXPECT_EQ(j->node[0].body, b);
  EXPECT_EQ(j->node[1].body, nullptr);
  EXPECT_EQ(b->firstjoint, &j->node[1]);  // the node naming no body sits in b's list
  EXPECT_EQ(a->firstjoint, nullptr);
  EXPECT_EQ(dJointGetBody(j, 1), b);
  // Attaching again first takes the joint out of the lists it was in; otherwise `b` would still
  // hold the old node as well as the new one.
  dJointAttach(j, a, b);
  EXPECT_EQ(j->flags & JOINT_FLAG_REVERSE, 0);
  // The node in a body's list names the body at the other end, so walking a body's list yields its
  // neighbours.
  EXPECT_EQ(a->firstjoint, &j->node[1]);
  EXPECT_EQ(a->firstjoint->body, b);
  EXPECT_EQ(b->firstjoint, &j->node[0]);
  EXPECT_EQ(b->firstjoint->body, a);
  EXPECT_EQ(b->firstjoint->next, nullptr);
  // The only joint between the two is a ball. Leaving out hinges still finds it, leaving out balls
  // finds nothing, and the order of the bodies does not matter.
  EXPECT_EQ(dAreConnectedExcluding(a, b, dJointTypeHinge), 1);
  EXPECT_EQ(dAreConnectedExcluding(a, b, dJointTypeBall), 0);
  EXPECT_EQ(dAreConnectedExcluding(b, a, dJointTypeHinge), 1);
  dBodyDestroy(b);
  EXPECT_EQ(j->node[0].body, nullptr);
  EXPECT_EQ(j->node[1].body, nullptr);
  EXPECT_EQ(a->firstjoint, nullptr);
  EXPECT_EQ(world->firstjoint, j);  // the joint stays in its world, detached
  dJointDestroy(j);
  EXPECT_EQ(world->firstjoint, nullptr);
  EXPECT_EQ(world->nj, 0);
}

TEST_F(PhysWorld, JointLimitsOfTheWorldAndOfTheContactGroup) {
  PhysContactSurface surface = {};
  PhysContact contact = {};
  // Joints live in the caller's memory and the world links to them by address, so the vector gets
  // its full size up front and must not grow while they are in use.
  std::vector<JointMemoryBlock> blocks(PHYS_MAX_JOINTS);
  for (int i = 0; i < PHYS_MAX_JOINTS; ++i)
    ASSERT_NE(dJointCreateBall(world, &blocks[i]), nullptr) << i;
  JointMemoryBlock extra;
  EXPECT_EQ(dJointCreateBall(world, &extra), nullptr);
  EXPECT_EQ(dJointCreateHinge(world, &extra), nullptr);
  EXPECT_EQ(dJointCreateAMotor(world, &extra), nullptr);
  EXPECT_EQ(dJointCreateContact(world, group, &surface, &contact), nullptr);
  // The refusal comes from the world's limit, and the group must not have used up an entry for it.
  EXPECT_EQ(group->count, 0);
  EXPECT_EQ(world->nj, PHYS_MAX_JOINTS);

  // A group full of contacts from two worlds refuses the next even where the world has room.
  dxWorld *w0 = dWorldCreate(0);
  dxWorld *w1 = dWorldCreate(1);
  // Even entries go to w0 and odd ones to w1, so the group fills up while each world holds only
  // half as many joints.
  for (int i = 0; i < PHYS_MAX_CONTACTS; ++i)
    ASSERT_NE(dJointCreateContact(i & 1 ? w1 : w0, group, &surface, &contact), nullptr) << i;
  EXPECT_EQ(w0->nj, PHYS_MAX_CONTACTS / 2);
  EXPECT_EQ(dJointCreateContact(w0, group, &surface, &contact), nullptr);
  EXPECT_EQ(group->count, PHYS_MAX_CONTACTS);
  // Emptying the group must unlink each contact from the world it belongs to, so both counts
  // return to 0.
  dJointGroupEmpty(group);
  EXPECT_EQ(group->count, 0);
  EXPECT_EQ(w0->nj, 0);
  EXPECT_EQ(w1->nj, 0);
  EXPECT_EQ(w0->firstjoint, nullptr);
}

TEST_F(PhysWorld, ContactJointsLiveInTheirGroupUntilItIsEmptied) {
  dxBody *a = dBodyCreate(world);
  PhysContactSurface surface = {};
  surface.mu = 0.5f;
  PhysContact contact = {};
  contact.depth = 0.25f;
  dxJoint *c = dJointCreateContact(world, group, &surface, &contact);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->type, dJointTypeContact);
  EXPECT_NE(c->flags & JOINT_FLAG_IN_GROUP, 0);
  EXPECT_EQ(static_cast<dxJointContact *>(c)->surface.mu, 0.5f);
  EXPECT_EQ(static_cast<dxJointContact *>(c)->contact.depth, 0.25f);
  dJointAttach(c, a, nullptr);
  // This call changes nothing: the joint stays counted in the world and linked to `a` until the
  // group is emptied.
  dJointDestroy(c);  // grouped joints are the group's to drop
  EXPECT_EQ(world->nj, 1);
  EXPECT_EQ(a->firstjoint, &c->node[1]);
  dJointGroupEmpty(group);
  EXPECT_EQ(a->firstjoint, nullptr);
  EXPECT_EQ(world->nj, 0);
}

TEST_F(PhysWorld, DestroyingAWorldReturnsItsBodiesAndOrphansGroupedJoints) {
  dxBody *a = dBodyCreate(world);
  dBodyCreate(world);
  PhysContactSurface surface = {};
  PhysContact contact = {};
  dxJoint *c = dJointCreateContact(world, group, &surface, &contact);
  dJointAttach(c, a, nullptr);
  dxJoint *ball = dJointCreateBall(world, NewJointMemory());
  dJointAttach(ball, a, nullptr);
  dWorldDestroy(world);
  EXPECT_EQ(odeGlob.bodyPool.activeCount, 0);
  // The group still holds the entry after its world is gone. The null world marks it, so that
  // emptying the group does not try to unlink it from there.
  EXPECT_EQ(c->world, nullptr);
  EXPECT_EQ(c->node[0].body, nullptr);
  EXPECT_EQ(ball->node[0].body, a);  // the caller's joint memory is left as it was
  EXPECT_NE(Printed().find("warning: destroying world containing grouped joints"), std::string::npos);
  dJointGroupEmpty(group);  // an orphaned entry is skipped
  EXPECT_EQ(group->count, 0);
}

}  // namespace
