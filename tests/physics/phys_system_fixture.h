// The physics system on the collision tests' room: Phys_Init before each test and Phys_Shutdown
// after, the cvars a test changed put back, and small object makers.
#pragma once

#include <cstring>

#include "core/cmd.h"
#include "core/cvar.h"
#include "phys_coll_fixture.h"
#include "physics/phys_system.h"
#include "tests/core/print_capture.h"

namespace phys_test {

// A preset of the type number `type` (phys_test_presets.cpp); it lives as long as the program.
const PhysPreset *TestPreset(float mass, float friction, float bounce, int type = 0);

class PhysSystemTest : public PhysMapTest {
 protected:
  void SetUp() override {
    PhysMapTest::SetUp();
    Phys_Init();
    print_capture::Start();
  }

  void TearDown() override {
    Phys_Shutdown();
    for (const char *name : {"phys_gravity", "phys_interBodyCollision", "phys_visibleTris", "phys_dragLinear",
                             "phys_dragAngular", "phys_minImpactMomentum"}) {
      if (cvar_record_t *c = Cvar_FindVar(name)) Cvar_ResetVar(c);
    }
    // The collision suites read these as unset.
    phys_drawCollisionWorld = phys_drawCollisionObj = phys_narrowObjMaxLength = phys_collUseEntities = nullptr;
    phys_drawcontacts = phys_noIslands = phys_jitterMaxMass = phys_contact_cfm = phys_contact_erp = nullptr;
    PhysMapTest::TearDown();
  }

  // An object with no shape at pos, unrotated and still.
  static dxBody *Obj(int world, float x, float y, float z, float mass = 10.0f) {
    const float pos[3] = {x, y, z}, quat[4] = {0, 0, 0, 1}, v[3] = {0, 0, 0};
    return Phys_ObjCreate(world, pos, quat, v, TestPreset(mass, 0.5f, 0.0f));
  }

  // An object with a box of the half size h centred on pos.
  static dxBody *BoxObj(int world, float x, float y, float z, float h) {
    dxBody *b = Obj(world, x, y, z);
    const float mins[3] = {-h, -h, -h}, maxs[3] = {h, h, h};
    Phys_ObjAddGeomBox(world, b, mins, maxs);
    return b;
  }
};

}  // namespace phys_test
