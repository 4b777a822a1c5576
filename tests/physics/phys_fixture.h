// A fresh rigid-body core for each test: empty pools, world 0 with the game layer's step settings
// (17 ms steps, gravity 800 units/s^2 down, ERP 0.8, CFM 1e-4, 15 iterations, contacts corrected
// at most 20 units/s past a surface layer of 1 unit), and helpers that
// build bodies and joints in memory the test owns.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "core/common.h"
#include "physics/phys_core.h"

namespace phys_test {

constexpr float kStep = 0.017f;
constexpr float kGravity = 800.0f;
constexpr float kMaxCorrectingVel = 20.0f;
constexpr float kSurfaceLayer = 1.0f;

// Joint memory for the tests: one block per joint, as large as the largest kind.
struct JointMemoryBlock {
  alignas(8) byte bytes[512];
};
static_assert(sizeof(dxJointAMotor) <= sizeof(JointMemoryBlock), "grow the test's joint blocks");

std::string &Printed();
void StartCapture();

class PhysWorldTest : public testing::Test {
 protected:
  void SetUp() override {
    ODE_Init();
    world = dWorldCreate(0);
    group = dGetContactJointGroup(0);
    StartCapture();
  }

  void UseGameSettings() {
    dWorldSetGravity(world, 0, 0, -kGravity);
    dWorldSetERP(world, 0.8f);
    dWorldSetCFM(world, 1e-4f);
    dWorldSetQuickStepNumIterations(world, 15);
    dWorldSetContactMaxCorrectingVel(world, kMaxCorrectingVel);
    dWorldSetContactSurfaceLayer(world, kSurfaceLayer);
  }

  dxBody *Body(float x, float y, float z, float mass = 1.0f) {
    dxBody *b = dBodyCreate(world);
    EXPECT_NE(b, nullptr);
    dBodySetPosition(b, x, y, z);
    dxBodyMass m;
    dMassSetSphereTotal(&m, mass, 1.0f);
    dBodySetMass(b, &m);
    return b;
  }

  void *NewJointMemory() {
    memory.emplace_back();
    return &memory.back();
  }

 public:
  void *NewJointMemoryPublic() { return NewJointMemory(); }

 protected:

  void Step(int steps, float h = kStep) {
    for (int i = 0; i < steps; ++i) {
      dWorldQuickStep(world, h);
      // The game layer clears the accumulators and drops the contacts after every step.
      for (dxBody *b = world->firstbody; b; b = b->next) {
        for (int k = 0; k < 3; ++k)
          b->facc[k] = b->tacc[k] = 0.0f;
      }
    }
  }

  dxWorld *world = nullptr;
  dxJointGroup *group = nullptr;
  std::deque<JointMemoryBlock> memory;
};

}  // namespace phys_test
