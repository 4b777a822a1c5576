// The physics system: step lengths of a run (also far ahead), the clock's resets and fractions,
// the adaptive step length, drag, jitter regions, the pair callback's joints and impact sounds,
// saved poses and interpolation, and boxes dropped onto the room coming to rest asleep.
#include <gmock/gmock.h>

#include <cmath>
#include <vector>

#include "phys_system_fixture.h"

namespace phys_test {
namespace {

// The step callback takes no arguments, so StepsOfRun passes it the world through g_stepWorld and
// reads the recorded start times back from this vector. Both are shared by the tests and hold only
// the latest run.
std::vector<int> g_stepStarts;
int g_stepWorld;
// Runs as the world's collision callback, once a step, while the clock still shows the time the
// step starts from.
void RecordStep() { g_stepStarts.push_back(Phys_WorldCurrentTime(g_stepWorld)); }

// The lengths of the steps the run to `target` makes in `world`.
std::vector<int> StepsOfRun(int world, int target) {
  // The vector outlives a call, so without this the starts of an earlier run would be counted
  // again.
  g_stepStarts.clear();
  g_stepWorld = world;
  Phys_SetCollisionCallback(world, RecordStep);
  Phys_RunToTime(0, world, target);
  std::vector<int> lengths;
  for (size_t i = 0; i < g_stepStarts.size(); ++i) {
    // A step ends where the next one starts, and the last ends at the clock's time after the run.
    // For a target of 20 the starts are 0 and 17 and the clock ends at 34, which gives {17, 17}.
    const int end = i + 1 < g_stepStarts.size() ? g_stepStarts[i + 1] : Phys_WorldCurrentTime(world);
    lengths.push_back(end - g_stepStarts[i]);
  }
  // Unhooked so that later runs in this world no longer append to the shared vector.
  Phys_SetCollisionCallback(world, nullptr);
  return lengths;
}

using PhysRunTest = PhysSystemTest;

TEST_F(PhysRunTest, ARunTakesOneOrTwoStepsOfAtLeastTheStepLength) {
  struct Case {
    int target;
    std::vector<int> steps;
    float fraction;
  };
  // The fraction is the target's place between the time before the run, here 0, and the time after
  // it. Target 5 takes one step of 17 and gives 5/17; target 20 takes two and gives 20/34. From 34
  // on, the target is split into two equal steps, such as 60 into 30 and 30.
  const Case cases[] = {{5, {17}, 5.0f / 17.0f}, {100, {50, 50}, 1.0f}, {20, {17, 17}, 20.0f / 34.0f},
                        {34, {17, 17}, 1.0f},    {60, {30, 30}, 1.0f}};
  for (const Case &c : cases) {
    // The restart puts the clock back to 0; the expected lengths and fractions hold only for a run
    // that starts there.
    Phys_Shutdown();
    Phys_Init();
    EXPECT_EQ(StepsOfRun(0, c.target), c.steps) << c.target;
    EXPECT_FLOAT_EQ(Phys_WorldFraction(0), c.fraction) << c.target;
  }
}

TEST_F(PhysRunTest, ARunFarAheadGoesInStepsNoLongerThanTheWorldsLongest) {
  for (const auto &[world, longest] : {std::pair{0, 67}, std::pair{2, 34}}) {
    const std::vector<int> steps = StepsOfRun(world, 1000);
    // At 67 ms a step, 1000 ms needs at least 15 steps, and at 34 ms at least 30, so two steps
    // would mean that the limit was ignored.
    ASSERT_GT(steps.size(), 2u);
    int total = 0;
    for (int s : steps) {
      EXPECT_LE(s, longest);
      EXPECT_GE(s, 17);
      total += s;
    }
    EXPECT_GE(total, 1000);
    EXPECT_LT(total, 1000 + 17) << "the last step, at least the step length, may pass the target";
    // Total and clock can be compared directly because the run started at time 0.
    EXPECT_EQ(Phys_WorldCurrentTime(world), total);
  }
}

TEST_F(PhysRunTest, TheClockStaysResetsAndInterpolates) {
  Phys_RunToTime(0, 0, 34);
  ASSERT_EQ(Phys_WorldCurrentTime(0), 34);
  // A target inside the last run only moves the fraction.
  EXPECT_TRUE(StepsOfRun(0, 17).empty());
  // The last run went from 0 to 34, so 17 lies halfway.
  EXPECT_FLOAT_EQ(Phys_WorldFraction(0), 0.5f);
  // Equal to the current time with nothing run since: fraction 1.
  Phys_RunToTime(0, 0, 34);
  EXPECT_FLOAT_EQ(Phys_WorldFraction(0), 1.0f);
  // Backwards past the saved time: both times become the target, nothing is stepped.
  EXPECT_TRUE(StepsOfRun(0, -5).empty());
  EXPECT_EQ(Phys_WorldPreviousTime(0), -5);
  EXPECT_EQ(Phys_WorldCurrentTime(0), -5);
  EXPECT_FLOAT_EQ(Phys_WorldFraction(0), 1.0f);
  // Each world keeps its own clock.
  EXPECT_EQ(Phys_WorldCurrentTime(1), 0);
}

TEST_F(PhysRunTest, TheStepLengthFollowsTheAwakeBodies) {
  struct Case {
    int world;
    int bodies;
    int stepMs;
  };
  // Up to 32 awake bodies the step stays at 17 ms, and from 50 on it is 67. Between them it grows
  // evenly: 41 is 9/18 of the way, so 17 + 50 * 9/18 = 42. World 2 stops at its own limit of 34.
  for (const Case &c : {Case{0, 32, 17}, Case{0, 41, 42}, Case{0, 50, 67}, Case{0, 100, 67}, Case{2, 100, 34}}) {
    Phys_Shutdown();
    Phys_Init();
    // The bodies stand 8 apart in a row at height 200, so that no two share a position.
    for (int i = 0; i < c.bodies; ++i) Obj(c.world, -400.0f + 8.0f * float(i % 100), 0, 200);
    Phys_RunToTime(0, c.world, 17);
    EXPECT_EQ(Phys_WorldStepMsec(c.world), c.stepMs) << c.bodies << " bodies in world " << c.world;
  }
}

TEST_F(PhysRunTest, DragSlowsWorldsZeroAndOneAndRagdollsOnlyTurnSlower) {
  // Without gravity, drag is the only thing left to change the velocities.
  Cvar_SetFloat(Cvar_FindVar("phys_gravity"), 0.0f);
  const float v[3] = {100, 0, 0}, w[3] = {0, 0, 2};
  dxBody *b0 = Obj(0, 0, 0, 100), *b2 = Obj(2, 0, 0, 100);
  for (dxBody *b : {b0, b2}) {
    Phys_ObjSetVelocity(b, v);
    Phys_ObjSetAngularVelocityRaw(b, w);
  }
  Phys_RunToTime(0, 0, 17);
  Phys_RunToTime(0, 2, 17);
  const float dt = 0.017f;
  // One 17 ms step takes the default phys_dragLinear of 0.03 and phys_dragAngular of 0.5, each
  // times dt, off the speeds: 100 becomes 99.949 and 2 becomes 1.983.
  EXPECT_NEAR(dBodyGetLinearVel(b0)[0], 100.0f * (1.0f - dt * 0.03f), 1e-3f);
  EXPECT_NEAR(dBodyGetAngularVel(b0)[2], 2.0f * (1.0f - dt * 0.5f), 1e-5f);
  EXPECT_NEAR(dBodyGetLinearVel(b2)[0], 100.0f, 1e-3f);
  // World 2 keeps its linear speed, and its spin is multiplied by a flat 0.99 in the step, giving
  // 1.98.
  EXPECT_NEAR(dBodyGetAngularVel(b2)[2], 2.0f * 0.99f, 1e-5f);
}

TEST_F(PhysRunTest, JitterRegionsWakeBodiesInReachAndLastOneStep) {
  dxBody *near = Obj(0, 100, 0, 300), *far = Obj(0, 300, 0, 0);
  // Both bodies are put to sleep first, so an enabled one can only have been woken by the region.
  dBodyDisable(near);
  dBodyDisable(far);
  const float origin[3] = {0, 0, 0};
  Phys_AddJitterRegion(0, origin, 50, 100, 1, 2);
  EXPECT_TRUE(dBodyIsEnabled(near)) << "at the outer radius, however high";
  EXPECT_FALSE(dBodyIsEnabled(far));
  // With the region above, these make six for a list that holds five. Slots 1 to 4 take origins 1
  // to 4, then the last call overwrites slot 4 with origin 5 and the count stays at 5.
  for (int i = 1; i <= 5; ++i) {
    const float o[3] = {float(i), 0, 0};
    Phys_AddJitterRegion(0, o, 1, 2, 0, 0);
  }
  EXPECT_EQ(physContactWorlds[0].jitterRegionCount, 5);
  EXPECT_EQ(physContactWorlds[0].jitterRegions[4].origin[0], 5.0f) << "the sixth region replaces the fifth";
  EXPECT_EQ(physContactWorlds[0].jitterRegions[3].origin[0], 3.0f);
  // The radius is stored squared: 100 * 100.
  EXPECT_EQ(physContactWorlds[0].jitterRegions[0].outerRadiusSq, 10000.0f);
  Phys_RunToTime(0, 0, 17);
  EXPECT_EQ(physContactWorlds[0].jitterRegionCount, 0);
}

TEST_F(PhysRunTest, JointedBodiesNeverCollideWithEachOther) {
  // The boxes reach 8 to each side and their centres are 10 apart, so they overlap by 6 along x.
  dxBody *a = BoxObj(0, 0, 0, 100, 8), *b = BoxObj(0, 10, 0, 100, 8);
  PhysCollideData data = {0, 0};
  // Calling the callback directly leaves its contact joints in the group to be counted; no step is
  // run.
  Phys_NearCallback(&data, ODE_BodyGetFirstGeom(a), ODE_BodyGetFirstGeom(b));
  const int free = dJointGroupCount(physGlob.contactGroup[0]);
  EXPECT_GT(free, 0) << "overlapping boxes touch";
  // Emptied so that the second count shows only what the callback adds once the hinge exists.
  dJointGroupEmpty(physGlob.contactGroup[0]);
  const float anchor[3] = {5, 0, 100}, axis[3] = {0, 0, 1};
  ASSERT_NE(Phys_CreateHinge(0, a, b, anchor, axis, 0, 0, -4, 4), nullptr);
  Phys_NearCallback(&data, ODE_BodyGetFirstGeom(a), ODE_BodyGetFirstGeom(b));
  EXPECT_EQ(dJointGroupCount(physGlob.contactGroup[0]), 0);
}

TEST_F(PhysRunTest, ContactSurfacesSumFrictionAndTakeTheSmallestBounce) {
  Cvar_SetBool(Cvar_FindVar("phys_interBodyCollision"), 1);
  // Different values on each side tell the rules apart: friction is 0.25 + 0.5 = 0.75, and bounce
  // is the smaller of 0.5 and 0.2.
  const PhysPreset *pa = TestPreset(10, 0.25f, 0.5f), *pb = TestPreset(10, 0.5f, 0.2f);
  const float quat[4] = {0, 0, 0, 1}, v[3] = {0, 0, 0}, pa0[3] = {0, 0, 100}, pb0[3] = {10, 0, 100};
  const float mins[3] = {-8, -8, -8}, maxs[3] = {8, 8, 8};
  dxBody *a = Phys_ObjCreate(0, pa0, quat, v, pa), *b = Phys_ObjCreate(0, pb0, quat, v, pb);
  Phys_ObjAddGeomBox(0, a, mins, maxs);
  Phys_ObjAddGeomBox(0, b, mins, maxs);
  PhysCollideData data = {0, 0};
  Phys_NearCallback(&data, ODE_BodyGetFirstGeom(a), ODE_BodyGetFirstGeom(b));
  const dxJointGroup *g = physGlob.contactGroup[0];
  // Stops the test before joints[0] is read from an empty group.
  ASSERT_GT(dJointGroupCount(g), 0);
  EXPECT_FLOAT_EQ(g->joints[0].surface.mu, 0.75f);
  EXPECT_FLOAT_EQ(g->joints[0].surface.bounce, 0.2f);
  EXPECT_EQ(g->joints[0].surface.mode, 0x301C);
  EXPECT_FLOAT_EQ(g->joints[0].surface.soft_erp, 0.8f);
}

TEST_F(PhysRunTest, ImpactSoundsNeedMoreThanTheMinimumMomentum) {
  dxBody *b = Obj(0, 0, 0, 100, 1.0f);
  PhysContactBuffer contacts;
  memset(&contacts, 0, sizeof(contacts));
  contacts.contactCount = 2;
  for (int i = 0; i < 2; ++i) {
    contacts.contacts[i].pos[0] = float(i);
    contacts.contacts[i].pos[2] = 100;
    contacts.contacts[i].normal[2] = 1;
    // The 5 placed from bit 20 upwards is the 5 that comes back in the expected return value, 2 *
    // 29 + 5 = 63.
    contacts.contacts[i].surfFlags = 5 << 20;
  }
  // The contact normals point up, so these falls run straight against them. The first lies exactly
  // on the default phys_minImpactMomentum of 250, the second just past it, which pins the
  // comparison as strict.
  const float exact[3] = {0, 0, -250}, faster[3] = {0, 0, -250.1f};
  Phys_ObjSetVelocity(b, exact);
  EXPECT_EQ(Phys_PlayCollisionSound(b, 2, &contacts), -1) << "-250 is not below -250";
  Phys_ObjSetVelocity(b, faster);
  EXPECT_EQ(Phys_PlayCollisionSound(b, 2, &contacts), 2 * 29 + 5);
}

TEST_F(PhysRunTest, BoxesDroppedOnTheRoomComeToRestUprightAndSleep) {
  // Onto the floor, the crate's top, and the flat terrain (10 above the floor).
  const float drops[][3] = {{0, 0, 40}, {132, 0, 120}, {-350, -350, 60}};
  // Heights of the box centres, 8 above the surface each box lies on: floor 0, crate top 64,
  // terrain 10.
  const float rest[] = {8, 72, 18};
  std::vector<dxBody *> boxes;
  for (const auto &d : drops) boxes.push_back(BoxObj(0, d[0], d[1], d[2], 8));
  // Time advances in short runs, as a caller would do frame by frame. The 8 seconds leave room for
  // the fall and for the 0.9 seconds of idling that sleep needs by default.
  for (int t = 50; t <= 8000; t += 50) Phys_RunToTime(0, 0, t);
  for (size_t i = 0; i < boxes.size(); ++i) {
    float origin[3], axis[3][3];
    Phys_ObjGetPosition(boxes[i], origin, axis);
    EXPECT_NEAR(origin[0], drops[i][0], 0.5f) << i;
    EXPECT_NEAR(origin[2], rest[i], 1.5f) << i << ": resting on the surface, within the contact layer";
    // The z part of the box's third axis is 1 only when the box stands upright.
    EXPECT_GT(axis[2][2], 0.999f) << i;
    EXPECT_EQ(Phys_ObjIsAsleep(boxes[i]), 1) << i;
  }
}

TEST_F(PhysRunTest, SavedPosesAreTakenAtTheStartOfARunAndBlended) {
  dxBody *b = BoxObj(0, 0, 0, 200, 8);
  Phys_RunToTime(0, 0, 34);
  float before[3], axis[3][3];
  Phys_ObjGetPosition(b, before, axis);
  // This run starts at 34 and saves the pose held there, so the blend below goes from `before` to
  // `after`.
  Phys_RunToTime(0, 0, 68);
  float after[3];
  Phys_ObjGetPosition(b, after, axis);
  ASSERT_LT(after[2], before[2]) << "falling";
  // 51 lies inside the last run, 34 to 68, so nothing is stepped and the fraction becomes 17/34 =
  // 0.5.
  Phys_RunToTime(0, 0, 51);
  float mid[3], quat[4];
  Phys_ObjGetInterpolatedState(0, b, mid, quat);
  EXPECT_NEAR(mid[2], before[2] + (after[2] - before[2]) * 0.5f, 1e-3f);
  // In this layout the identity quaternion is {0, 0, 0, 1}, so a box that has not turned has 1 in
  // the last place.
  EXPECT_NEAR(quat[3], 1.0f, 1e-5f);
}

TEST_F(PhysRunTest, BodiesLeavingTheMapAreDisabled) {
  dxBody *b = Obj(0, 0, 0, 200);
  // One 17 ms step at this speed moves the body about 1700 units up.
  const float up[3] = {0, 0, 100000};
  Phys_ObjSetVelocity(b, up);
  Phys_RunToTime(0, 0, 17);
  EXPECT_EQ(Phys_ObjIsAsleep(b), 1);
}

TEST_F(PhysRunTest, AFastBoxIsPulledBackToTheFloorItPassedThrough) {
  // 60000 units a second crosses the floor and the room below within one step.
  dxBody *b = BoxObj(0, 0, 0, 100, 8);
  // That is about 1020 units in a step of 17 ms, many times the box's own height of 16.
  const float down[3] = {0, 0, -60000};
  Phys_ObjSetVelocity(b, down);
  Phys_RunToTime(0, 0, 34);
  float origin[3], axis[3][3];
  Phys_ObjGetPosition(b, origin, axis);
  EXPECT_GT(origin[2], 0.0f) << "never below the floor's top";
}

TEST_F(PhysRunTest, StopAndGoCommandsFreezeWorldZeroAndGiveItsGeomsBack) {
  dxBody *a = BoxObj(0, 0, 0, 100, 8), *c = BoxObj(1, 0, 0, 100, 8);
  Cmd_ExecuteString("phys_stop");
  EXPECT_EQ(Phys_ObjIsAsleep(a), 1);
  EXPECT_EQ(ODE_BodyGetFirstGeom(a)->gflags & GEOM_ENABLED, 0);
  EXPECT_EQ(Phys_ObjIsAsleep(c), 0) << "other worlds are left alone";
  // Only the geoms come back with this command; the body has to be woken separately.
  Cmd_ExecuteString("phys_go");
  EXPECT_NE(ODE_BodyGetFirstGeom(a)->gflags & GEOM_ENABLED, 0);
  EXPECT_EQ(Phys_ObjIsAsleep(a), 1) << "the body sleeps until something wakes it";
}

}  // namespace
}  // namespace phys_test

namespace phys_test {
namespace {

TEST_F(PhysSystemTest, InitRegistersTheCvarsWithTheirDefaultsRangesAndTheCommands) {
  struct Float {
    const char *name;
    float value, min, max;
    int flags;
  };
  // The largest finite float, which as a bound leaves that side open.
  constexpr float M = 3.4028235e38f;
  const Float floats[] = {
      {"phys_cfm", 0.0001f, 0, 1, 0},          {"phys_erp", 0.8f, 0, 1, 0},
      {"phys_mcv", 20, -M, M, 0},              {"phys_mcv_ragdoll", 1000, -M, M, 0},
      {"phys_csl", 1, -M, M, 0},               {"phys_gravity", -800, -M, M, 0},
      {"phys_bulletUpBias", 0.5f, 0, 2, 0},    {"phys_bulletSpinScale", 3, -1, 100, 0x1000},
      {"phys_autoDisableLinear", 20, 0, M, 0}, {"phys_autoDisableAngular", 1, 0, M, 0},
      {"phys_autoDisableTime", 0.9f, 0, M, 0}, {"phys_contact_cfm", 0.00001f, 0, 1, 0},
      {"phys_contact_erp", 0.8f, 0, 1, 0},     {"phys_contact_cfm_ragdoll", 0.001f, 0, 1, 0},
      {"phys_contact_erp_ragdoll", 0.3f, 0, 1, 0}, {"phys_joint_cfm", 0.0001f, 0, 1, 0},
      {"phys_joint_stop_cfm", 0.0001f, 0, 1, 0},   {"phys_joint_stop_erp", 0.8f, 0, 1, 0},
      {"phys_frictionScale", 1, 0, M, 0},      {"phys_dragLinear", 0.03f, 0, M, 0},
      {"phys_dragAngular", 0.5f, 0, M, 0},     {"phys_minImpactMomentum", 250, 0, M, 0},
      {"phys_jitterMaxMass", 200, 0.1f, M, 0}, {"phys_gravityChangeWakeupRadius", 120, 0, M, 0x1000},
      {"phys_narrowObjMaxLength", 4, 0, M, 0},
  };
  for (const Float &f : floats) {
    const cvar_record_t *c = Cvar_FindVar(f.name);
    ASSERT_NE(c, nullptr) << f.name;
    // The reset value is compared, not the current one, which tests may change, as the drag test
    // does with phys_gravity.
    EXPECT_FLOAT_EQ(c->reset.value, f.value) << f.name;
    EXPECT_FLOAT_EQ(c->min.value, f.min) << f.name;
    EXPECT_FLOAT_EQ(c->max.value, f.max) << f.name;
    // Only this one bit is compared; other flags a cvar carries go unchecked.
    EXPECT_EQ(c->flags & 0x1000, f.flags) << f.name;
  }
  const std::pair<const char *, int> bools[] = {
      {"phys_dumpcontacts", 0},  {"phys_drawcontacts", 0},      {"phys_drawCollisionWorld", 0},
      {"phys_drawCollisionObj", 0}, {"phys_drawAwake", 0},      {"phys_drawAwakeTooLong", 0},
      {"phys_drawDebugInfo", 0}, {"phys_visibleTris", 0},       {"phys_reorderConst", 1},
      {"phys_noIslands", 0},     {"phys_interBodyCollision", 0}, {"phys_collUseEntities", 0}};
  for (const auto &[name, value] : bools) {
    const cvar_record_t *c = Cvar_FindVar(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->reset.enabled, value) << name;
  }
  // Checked apart from the tables because its value and minimum are integers.
  const cvar_record_t *qsi = Cvar_FindVar("phys_qsi");
  ASSERT_NE(qsi, nullptr);
  EXPECT_EQ(qsi->reset.integer, 15);
  EXPECT_EQ(qsi->min.integer, 1);
  EXPECT_STREQ(Cvar_FindVar("phys_autoDisableTime")->description,
               "The amount of time a body must be idle for it to go to sleep.");
  EXPECT_STREQ(Cvar_FindVar("phys_contact_cfm_ragdoll")->description,
               "Physics constraint force mixing magic parameter for contacts.");
  // The commands go with Phys_Shutdown (running them is held by the stop-and-go test).
  Phys_Shutdown();
  // Removing a command that does not exist returns false, so this shows that the shutdown had
  // already removed it.
  EXPECT_FALSE(Cmd_RemoveCommand("phys_stop"));
  EXPECT_FALSE(Cmd_RemoveCommand("phys_go"));
  // Started again so that the test leaves the system running, as it found it.
  Phys_Init();
}

}  // namespace
}  // namespace phys_test
