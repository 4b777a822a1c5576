// Physics objects and the game joints: creation and its pools, shapes moving the centre of mass,
// inertia, velocities, forces, bullet impacts, saving and loading; the joint pools' order, their
// warnings, records the world refuses, and the standard joint settings.
#include <gmock/gmock.h>

#include <cmath>
#include <vector>

#include "models/xmodel.h"
#include "phys_system_fixture.h"

namespace phys_test {
namespace {

using PhysObjectTest = PhysSystemTest;
using ::testing::HasSubstr;

// World 2 is the one whose bodies carry the finite rotation flag, world 0 the plain case; both
// objects start at the same place, so only the world index differs.
TEST_F(PhysObjectTest, ObjectsStartUnrotatedAndRagdollsTurnByFiniteRotation) {
  dxBody *b0 = Obj(0, 1, 2, 3), *b2 = Obj(2, 1, 2, 3);
  const float *R = dBodyGetRotation(b0);
  for (int r = 0; r < 3; ++r) {
    // ODE keeps a rotation as three rows of four floats, the fourth being padding, hence the
    // stride of 4 with only three columns compared.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(R[r * 4 + k], r == k ? 1.0f : 0.0f);
  }
  const PhysObject *o = Phys_GetObject(b0);
  EXPECT_EQ(o->body, b0);
  EXPECT_EQ(o->savedAxis[1][1], 1.0f);
  EXPECT_EQ(o->savedAxis[1][0], 0.0f);
  EXPECT_EQ(o->savedPosition[2], 3.0f);
  EXPECT_EQ(b0->flags & BODY_FLAG_FINITE_ROTATION, 0);
  EXPECT_NE(b2->flags & BODY_FLAG_FINITE_ROTATION, 0);
  dxBodyMass m;
  dBodyGetMass(b0, &m);
  // A solid sphere has I = 2/5 m r^2, here 0.4 x 10 x 1 = 4.
  EXPECT_FLOAT_EQ(m.I[0], 4.0f) << "a unit sphere of mass 10";
}

// The body's position is its centre of mass, not the object's origin. Adding a shape off the
// origin therefore moves the body, while the stored translation lets the origin be found again.
TEST_F(PhysObjectTest, ABoxMovesTheCentreOfMassAlongTheBodysAxes) {
  // Turned 90 degrees about z: local x is world y.
  const float pos[3] = {10, 20, 30}, quat[4] = {0, 0, sqrtf(0.5f), sqrtf(0.5f)}, v[3] = {0, 0, 0};
  dxBody *b = Phys_ObjCreate(0, pos, quat, v, TestPreset(10, 0.5f, 0));
  // The box centre is (1, 0, -1) in local axes. With local x lying along world y, that moves the
  // body from (10, 20, 30) to (10, 21, 29).
  const float mins[3] = {-1, -2, -3}, maxs[3] = {3, 2, 1};
  Phys_ObjAddGeomBox(0, b, mins, maxs);
  const float *p = dBodyGetPosition(b);
  EXPECT_NEAR(p[0], 10.0f, 1e-4f);
  EXPECT_NEAR(p[1], 21.0f, 1e-4f);
  EXPECT_NEAR(p[2], 29.0f, 1e-4f);
  const PhysObject *o = Phys_GetObject(b);
  // The translation is the negated box centre, in local axes: it leads from the centre of mass
  // back to the origin.
  EXPECT_FLOAT_EQ(o->translation[0], -1.0f);
  EXPECT_FLOAT_EQ(o->translation[2], 1.0f);
  float origin[3], axis[3][3], sides[3];
  // The way back turns the translation (-1, 0, 1) into world (0, -1, 1) and adds it to (10, 21,
  // 29), which gives the origin the object was created with.
  Phys_ObjGetPosition(b, origin, axis);
  EXPECT_NEAR(origin[0], 10.0f, 1e-4f);
  EXPECT_NEAR(origin[1], 20.0f, 1e-4f);
  EXPECT_NEAR(origin[2], 30.0f, 1e-4f);
  // Each row of the axis matrix is a local axis in world space, so row 0 is local x pointing along
  // world y.
  EXPECT_NEAR(axis[0][1], 1.0f, 1e-5f);
  dGeomBoxGetLengths(ODE_BodyGetFirstGeom(b), sides);
  EXPECT_EQ(sides[0], 4.0f);
  EXPECT_EQ(sides[1], 4.0f);
  EXPECT_EQ(sides[2], 4.0f);
  dxBodyMass m;
  dBodyGetMass(b, &m);
  EXPECT_FLOAT_EQ(m.mass, 10.0f) << "the mass stays the body's";
  // Setting the pose keeps the centre-of-mass offset and overwrites the saved pose.
  const float there[3] = {0, 0, 100}, unturned[4] = {0, 0, 0, 1};
  // The position passed in is the origin's. Unturned, the centre of mass lies (1, 0, -1) from it,
  // so the body itself must land on (1, 0, 99).
  Phys_ObjSetOrientation(0, b, there, unturned);
  EXPECT_NEAR(dBodyGetPosition(b)[0], 1.0f, 1e-5f);
  EXPECT_NEAR(dBodyGetPosition(b)[2], 99.0f, 1e-5f);
  EXPECT_NEAR(o->savedPosition[2], 99.0f, 1e-5f);
}

TEST_F(PhysObjectTest, CylindersTakeTheirSizesFromTheBounds) {
  dxBody *b = Obj(0, 0, 0, 100);
  // All three extents differ, so the numbers below tell which one was used: the radius 5 is half
  // the x extent, not the 3 of y, and the half height 2 comes from z. The bounds are centred on
  // the origin.
  const float mins[3] = {-5, -3, -2}, maxs[3] = {5, 3, 2};
  Phys_ObjAddGeomCylinder(0, b, mins, maxs);
  dxGeom *g = ODE_BodyGetFirstGeom(b);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(dGeomGetClass(g), PHYS_GEOM_CYLINDER);
  const auto *c = static_cast<const PhysCylinderParams *>(dGeomGetClassData(g));
  EXPECT_EQ(c->axis, 3);
  EXPECT_EQ(c->radius, 5.0f);
  EXPECT_EQ(c->halfHeight, 2.0f);
  // A rotated capsule sits in a transform on the body.
  const float centre[3] = {0, 0, 0}, axes[3][3] = {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}};
  // The axes are a quarter turn about y. The check reads the body's first geom and expects this
  // new shape, not the cylinder added before it, so the newest shape heads the body's list.
  Phys_ObjAddGeomCylinderRotated(0, b, 0, 4, 8, centre, axes);
  EXPECT_EQ(dGeomGetClass(ODE_BodyGetFirstGeom(b)), dGeomTransformClass);
}

TEST_F(PhysObjectTest, AModelWithoutCollisionIsItsBoundsOrAHundredUnitCubeWhenFlat) {
  XModel model;
  // Zeroing the model leaves it with no collision data, which is what sends the call to the bounds
  // set below.
  memset(&model, 0, sizeof(model));
  const float mins[3] = {-4, -6, 0}, maxs[3] = {4, 6, 20};
  memcpy(model.mins, mins, sizeof(mins));
  memcpy(model.maxs, maxs, sizeof(maxs));
  dxBody *b = Obj(0, 0, 0, 100);
  Phys_ObjSetCollisionFromXModel(&model, 0, b);
  float sides[3];
  dGeomBoxGetLengths(ODE_BodyGetFirstGeom(b), sides);
  EXPECT_EQ(sides[0], 8.0f);
  EXPECT_EQ(sides[1], 12.0f);
  EXPECT_EQ(sides[2], 20.0f);
  // The bounds run from 0 to 20 in z, so their centre lifts the body by 10.
  EXPECT_NEAR(dBodyGetPosition(b)[2], 110.0f, 1e-4f) << "centred in the bounds";
  model.maxs[1] = model.mins[1];  // flat on y
  dxBody *flat = Obj(0, 0, 0, 100);
  Phys_ObjSetCollisionFromXModel(&model, 0, flat);
  dGeomBoxGetLengths(ODE_BodyGetFirstGeom(flat), sides);
  for (float side : sides) EXPECT_EQ(side, 100.0f);
  // The cube for a flat model sits on the origin: the body stays at 100, although the bounds'
  // centre is still 10 higher.
  EXPECT_NEAR(dBodyGetPosition(flat)[2], 100.0f, 1e-4f);
}

TEST_F(PhysObjectTest, MomentsOfZeroOrLessCountAsOneHundredAUnitOfMass) {
  dxBody *b = Obj(0, 0, 0, 100, 2.0f);
  // In order: centre of mass, moments, products of inertia. The last two are per unit of mass and
  // get multiplied by the body's mass of 2.
  const PhysMassProps props = {{0, 0, 4}, {0, -1, 3}, {0.5f, 0, 0}};
  Phys_ObjSetInertialTensor(b, &props);
  dxBodyMass m;
  dBodyGetMass(b, &m);
  // The diagonal of the 3 x 4 matrix is at 0, 5 and 10. Moments 0 and -1 are both replaced by 100,
  // giving 100 x 2 = 200, while the valid 3 gives 3 x 2 = 6.
  EXPECT_FLOAT_EQ(m.I[0], 200.0f);
  EXPECT_FLOAT_EQ(m.I[5], 200.0f);
  EXPECT_FLOAT_EQ(m.I[10], 6.0f);
  // A product of inertia is only scaled, never replaced: 0.5 x 2 = 1.
  EXPECT_FLOAT_EQ(m.I[1], 1.0f);
  EXPECT_NEAR(dBodyGetPosition(b)[2], 104.0f, 1e-4f) << "the centre of mass moved up to the props' centre";
}

TEST_F(PhysObjectTest, VelocitiesForcesAndBulletImpacts) {
  dxBody *b = Obj(0, 0, 0, 100);
  const float rates[3] = {1, 2, 3};
  Phys_ObjSetAngularVelocity(b, rates);
  // The rates arrive in another axis order than the body's: x takes the third, y the first and z
  // the second. The raw setter further down copies them straight across.
  EXPECT_EQ(dBodyGetAngularVel(b)[0], 3.0f);
  EXPECT_EQ(dBodyGetAngularVel(b)[1], 1.0f);
  EXPECT_EQ(dBodyGetAngularVel(b)[2], 2.0f);
  Phys_ObjSetAngularVelocityRaw(b, rates);
  EXPECT_EQ(dBodyGetAngularVel(b)[0], 1.0f);
  const float zero[3] = {0, 0, 0};
  Phys_ObjSetAngularVelocityRaw(b, zero);

  // Put to sleep first, so that the check after the push shows that adding a force wakes the body.
  dBodyDisable(b);
  const float at[3] = {0, 0, 100}, impulse[3] = {17, 0, 0};
  Phys_ObjAddForce(0, b, at, impulse);
  EXPECT_FLOAT_EQ(b->facc[0], 1000.0f) << "impulse x 1000 / 17 over a 17 ms step";
  EXPECT_EQ(Phys_ObjIsAsleep(b), 0);
  // The accumulator keeps its value until the world steps, so it is emptied by hand before the
  // impacts are measured.
  b->facc[0] = 0;

  // A bullet no faster than the body along its direction pushes nothing.
  const float moving[3] = {0, 0, 500}, up[3] = {0, 0, 1};
  Phys_ObjSetVelocity(b, moving);
  // The bullet's 500 along +z equals the body's own speed, so the relative speed is 0.
  Phys_ObjBulletImpact(0, b, at, up, 500, 1);
  EXPECT_EQ(b->facc[2], 0.0f);
  Phys_ObjBulletImpact(0, b, at, up, 2000, 1);
  EXPECT_GT(b->facc[2], 0.0f);
  // Straight through the centre: J = m s / (m + 0.5), no turn.
  EXPECT_NEAR(b->facc[2], 10.0f * 1500.0f / 10.5f * 1000.0f / 17.0f, 1.0f);
}

TEST_F(PhysObjectTest, SavingAndLoadingKeepsTheStateButNoShapes) {
  const float pos[3] = {5, 6, 7}, quat[4] = {0, sqrtf(0.5f), 0, sqrtf(0.5f)}, v[3] = {1, 2, 3};
  // The preset's values all differ from one another, so a field lost or swapped between saving and
  // loading shows up below.
  dxBody *b = Phys_ObjCreate(0, pos, quat, v, TestPreset(3, 0.25f, 0.75f, 4));
  const float mins[3] = {-1, -1, 0}, maxs[3] = {1, 1, 4};
  // The box centre is 2 up in local z, so the saved body has a translation that is not zero and
  // the loaded one must bring it back.
  Phys_ObjAddGeomBox(0, b, mins, maxs);
  const float w[3] = {0.5f, 0, 0};
  Phys_ObjSetAngularVelocityRaw(b, w);
  Phys_GetObject(b)->contact.traceState = 2;
  dBodyDisable(b);
  static byte buffer[1 << 16];
  MemoryFile mf;
  MemFile_InitForWriting(&mf, sizeof(buffer), buffer, false, false);
  Phys_ObjSave(b, &mf);
  MemFile_StartSegment(&mf, -1);
  MemoryFile in;
  MemFile_InitForReading(&in, mf.bufferSize, buffer, false);
  dxBody *c = Phys_ObjLoad(0, &in);
  ASSERT_NE(c, nullptr);
  // Whoever loads an object has to add its shapes again.
  EXPECT_EQ(ODE_BodyGetFirstGeom(c), nullptr);
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(dBodyGetPosition(c)[k], dBodyGetPosition(b)[k]);
    EXPECT_FLOAT_EQ(dBodyGetLinearVel(c)[k], v[k]);
    EXPECT_FLOAT_EQ(dBodyGetAngularVel(c)[k], w[k]);
    EXPECT_FLOAT_EQ(Phys_GetObject(c)->translation[k], Phys_GetObject(b)->translation[k]);
  }
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(dBodyGetRotation(c)[i], dBodyGetRotation(b)[i], 1e-6f) << i;
  dxBodyMass m;
  dBodyGetMass(c, &m);
  EXPECT_FLOAT_EQ(m.mass, 3.0f);
  const PhysObject *o = Phys_GetObject(c);
  EXPECT_EQ(o->friction, 0.25f);
  EXPECT_EQ(o->bounce, 0.75f);
  EXPECT_EQ(o->soundClass, 4);
  EXPECT_EQ(o->contact.traceState, 2);
  // The sleeping state travels with the save too; a loaded body does not wake up by being created.
  EXPECT_EQ(Phys_ObjIsAsleep(c), 1);
  float oc[3], ob[3], axis[3][3];
  Phys_ObjGetPosition(c, oc, axis);
  Phys_ObjGetPosition(b, ob, axis);
  // The origin is rebuilt from the loaded position, rotation and translation together, so an error
  // in one of them would move it away from the height of 7 given at creation.
  EXPECT_NEAR(oc[2], 7.0f, 1e-4f);
  EXPECT_NEAR(oc[0], ob[0], 1e-4f);
}

TEST_F(PhysObjectTest, TheBodyPoolRunsOutWithAWarningAndObjectsComeBack) {
  std::vector<dxBody *> bodies;
  // The worlds take turns, because the pool and its count are shared by all three.
  for (int i = 0; i < PHYS_BODY_POOL_SIZE; ++i) bodies.push_back(Obj(i % 3, 0, 0, 100));
  EXPECT_EQ(physGlob.objPool.activeCount, PHYS_BODY_POOL_SIZE);
  // Taking the captured text here drops earlier output, so the next check sees the new warning
  // alone.
  print_capture::Take();
  EXPECT_EQ(Obj(0, 0, 0, 100), nullptr);
  EXPECT_THAT(print_capture::Take(), HasSubstr("Maximum number of physics bodies exceeded (more than 512)"));
  // Body 7 was made in world 7 % 3 = 1, and the destroy call is given that same world.
  Phys_ObjDestroy(1, bodies[7]);
  EXPECT_EQ(physGlob.objPool.activeCount, PHYS_BODY_POOL_SIZE - 1);
  // The slot freed from world 1 now serves world 0.
  EXPECT_NE(Obj(0, 0, 0, 100), nullptr);
}

// ---- game joints ----

using PhysJointTest = PhysSystemTest;

TEST_F(PhysJointTest, HingePoolRunsOutAtItsSizeAndReusesTheLastFreed) {
  dxBody *b = Obj(0, 0, 0, 100);
  const float anchor[3] = {0, 0, 100}, axis[3] = {0, 0, 1};
  std::vector<dxJoint *> hinges;
  for (int i = 0; i < PHYS_HINGE_POOL_SIZE; ++i) hinges.push_back(Phys_CreateHinge(0, b, nullptr, anchor, axis, 0, 0, -1, 1));
  // A fresh pool hands out its records in index order.
  EXPECT_EQ(hinges[0], static_cast<dxJoint *>(&physGlob.hinges.records[0]));
  EXPECT_EQ(hinges[5], static_cast<dxJoint *>(&physGlob.hinges.records[5]));
  print_capture::Take();
  EXPECT_EQ(Phys_CreateHinge(0, b, nullptr, anchor, axis, 0, 0, -1, 1), nullptr);
  EXPECT_THAT(print_capture::Take(), HasSubstr("Physics: Out of hinge joints (192 max)"));
  Phys_JointDestroy(0, hinges[40]);
  // With the pool full, record 40 is the only free one, so the new hinge must have its address.
  EXPECT_EQ(Phys_CreateHinge(0, b, nullptr, anchor, axis, 0, 0, -1, 1), hinges[40]);
}

// The free records form a stack: a freed one goes on top, and the rest keep their order beneath
// it.
TEST_F(PhysJointTest, TheLastFreedRecordIsHandedOutFirst) {
  dxBody *a = Obj(0, 0, 0, 100), *c = Obj(0, 0, 0, 120);
  const float anchor[3] = {0, 0, 110};
  dxJoint *j1 = Phys_CreateBallAndSocket(0, a, c, anchor);
  dxJoint *j2 = Phys_CreateBallAndSocket(0, a, c, anchor);
  dxJoint *j3 = Phys_CreateBallAndSocket(0, a, c, anchor);
  ASSERT_TRUE(j1 && j2 && j3);
  Phys_JointDestroy(0, j2);
  EXPECT_EQ(Phys_CreateBallAndSocket(0, a, c, anchor), j2);
  // Once j2's record is in use again, the stack continues where it stood before: records 0 to 2
  // are taken, so 3 is next.
  EXPECT_EQ(Phys_CreateBallAndSocket(0, a, c, anchor), static_cast<dxJoint *>(&physGlob.balls.records[3]));
  // A joint in the caller's own memory is only detached.
  std::vector<char> mine(dJointSizeOf(dJointTypeBall));
  dxJoint *own = dJointCreateBall(physGlob.world[0], mine.data());
  const int head = physGlob.balls.head;
  Phys_JointDestroy(0, own);
  // An unchanged head shows that the foreign joint was not pushed on the free list, where a later
  // create could have handed it out.
  EXPECT_EQ(physGlob.balls.head, head);
}

TEST_F(PhysJointTest, RecordsTheWorldRefusesGoBackToTheirPools) {
  std::vector<std::vector<char>> fill;
  std::vector<dxJoint *> fillers;
  // Fills world 0 with null joints until it refuses one, so that the creates below fail in the
  // world while their own pools still have room.
  while (true) {
    fill.emplace_back(dJointSizeOf(dJointTypeNull));
    // The world keeps pointers into these buffers. When the outer vector grows it moves the inner
    // ones, but their heap blocks stay put, so the pointers remain valid.
    dxJoint *j = dJointCreateNull(physGlob.world[0], fill.back().data());
    if (!j) break;
    fillers.push_back(j);
  }
  dxBody *b = Obj(0, 0, 0, 100);
  const float anchor[3] = {0, 0, 100}, axis[3] = {0, 0, 1}, axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const float z3[3] = {0, 0, 0};
  print_capture::Take();
  EXPECT_EQ(Phys_CreateHinge(0, b, nullptr, anchor, axis, 0, 0, -1, 1), nullptr);
  EXPECT_EQ(Phys_CreateBallAndSocket(0, b, nullptr, anchor), nullptr);
  EXPECT_EQ(Phys_CreateAngularMotor(0, b, nullptr, anchor, axes, z3, z3, z3, z3), nullptr);
  EXPECT_EQ(print_capture::Take().find("Out of"), std::string::npos) << "a refusal is not a full pool";
  // Head 0 means that the record taken for the refused joint was put back on top.
  EXPECT_EQ(physGlob.hinges.head, 0);
  EXPECT_EQ(physGlob.balls.head, 0);
  EXPECT_EQ(physGlob.motors.head, 0);
  // World 1 has room: the same record serves there.
  EXPECT_EQ(Phys_CreateHinge(1, nullptr, nullptr, anchor, axis, 0, 0, -1, 1),
            static_cast<dxJoint *>(&physGlob.hinges.records[0]));
  for (dxJoint *j : fillers) dJointDestroy(j);  // their memory goes with the test
}

TEST_F(PhysJointTest, JointsTakeTheStandardSettings) {
  dxBody *a = Obj(0, 0, 0, 100), *c = Obj(0, 0, 0, 120);
  const float anchor[3] = {0, 0, 110}, axis[3] = {0, 0, 1};
  dxJoint *h = Phys_CreateHinge(0, a, c, anchor, axis, 2, 30, -0.5f, 0.5f);
  EXPECT_FLOAT_EQ(dJointGetHingeParam(h, dParamVel), 2.0f);
  EXPECT_FLOAT_EQ(dJointGetHingeParam(h, dParamFMax), 30.0f);
  // This and the next two values are not among the arguments: they are the fixed settings each
  // hinge is given.
  EXPECT_FLOAT_EQ(dJointGetHingeParam(h, dParamFudgeFactor), 0.9f);
  EXPECT_FLOAT_EQ(dJointGetHingeParam(h, dParamStopERP), 0.8f);
  EXPECT_FLOAT_EQ(dJointGetHingeParam(h, dParamStopCFM), 0.0001f);
  EXPECT_FLOAT_EQ(dJointGetHingeParam(h, dParamLoStop), -0.5f);
  EXPECT_FLOAT_EQ(dJointGetHingeParam(h, dParamHiStop), 0.5f);
  const float axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // Speed and force differ on each axis, so a value stored under the wrong axis is caught.
  const float speed[3] = {1, 2, 3}, force[3] = {4, 5, 6}, lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  dxJoint *m = Phys_CreateAngularMotor(0, nullptr, c, anchor, axes, speed, force, lo, hi);
  ASSERT_NE(m, nullptr);
  const auto *am = static_cast<const dxJointAMotor *>(m);
  EXPECT_EQ(am->mode, dAMotorEuler);
  EXPECT_EQ(am->num, 3);
  EXPECT_EQ(am->rel[0], 0) << "no first body: axis 0 is anchored to the world";
  // The core keeps a joint's only body first, so "body 2" is whichever node holds c.
  const dxBody *axis2Body = am->rel[2] == 1 ? am->node[0].body : (am->rel[2] == 2 ? am->node[1].body : nullptr);
  EXPECT_EQ(axis2Body, c) << "axis 2 turns with the second body";
  // ODE numbers a motor's parameters in groups, one per axis: axis n's are at n x dParamGroup.
  // This reads speed[2], the next line force[1].
  EXPECT_FLOAT_EQ(dJointGetAMotorParam(m, 2 * dParamGroup + dParamVel), 3.0f);
  EXPECT_FLOAT_EQ(dJointGetAMotorParam(m, dParamGroup + dParamFMax), 5.0f);
  EXPECT_FLOAT_EQ(dJointGetAMotorParam(m, 2 * dParamGroup + dParamStopERP), 0.8f);
}

}  // namespace
}  // namespace phys_test
