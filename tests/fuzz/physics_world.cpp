// Fuzz target of the rigid-body core: arbitrary bytes build a world (its settings raw floats,
// non-finite ones included), bodies with arbitrary masses and state, joints of every kind with
// arbitrary anchors, axes, parameters and attachments, contacts, destructions, and steps. After
// every input the body pool, the world lists and their counts must agree, and every body's state
// must be finite: non-finite input is refused by the setters or contained by the step.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_engine.h"
#include "physics/phys_core.h"

namespace {

// A cursor over the fuzz input. Reads past the end give zeros rather than failing, so an operation
// begun on the last byte still runs to completion with zero arguments.
struct Bytes {
  const uint8_t *data;
  size_t size;
  size_t at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  // Assembles four bytes, lowest first, into a float's bit pattern, so any float can come out.
  // When the input runs short, the missing upper bytes are zero.
  float Raw() {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
      bits |= static_cast<uint32_t>(Byte()) << (8 * i);
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f;
  }
  // Mostly sensible values, sometimes raw bits (NaN, infinities, huge and tiny numbers).
  float Value() {
    // Kinds 0 to 31, one in eight, take raw bits. Otherwise an odd kind gives -16 to 15.875 in
    // steps of 0.125 and an even one -512 to 508 in steps of 4: kind 33 with byte 136 is (136 -
    // 128) * 0.125 = 1. Exhausted input reads kind 0 and then zero bits, giving 0.0f.
    const uint8_t kind = Byte();
    if (kind < 32)
      return Raw();
    return (static_cast<float>(Byte()) - 128.0f) * (kind & 1 ? 0.125f : 4.0f);
  }
  bool Done() const { return at >= size; }
};

// Caller-owned storage for one joint. The create calls receive only its address and no size, so a
// block must be large and aligned enough for the biggest joint kind.
struct JointBlock {
  alignas(8) byte bytes[512];
};

constexpr int kMaxBodies = 24;
constexpr int kMaxJoints = 32;
constexpr int kMaxSteps = 8;
constexpr int kMaxIterations = 24;

JointBlock g_jointMemory[kMaxJoints];

__attribute__((no_sanitize("coverage"))) void Check(dxWorld *w, const std::vector<dxBody *> &bodies) {
  int listed = 0;
  for (dxBody *b = w->firstbody; b; b = b->next) {
    // The count limit also ends the walk when the list has been linked into a ring, which would
    // otherwise loop forever.
    if (++listed > PHYS_BODY_POOL_SIZE || b->world != w)
      __builtin_trap();
    for (int k = 0; k < 3; ++k) {
      if (!std::isfinite(b->pos[k]) || !std::isfinite(b->lvel[k]) || !std::isfinite(b->avel[k]))
        __builtin_trap();
    }
    for (int k = 0; k < 4; ++k) {
      if (!std::isfinite(b->q[k]))
        __builtin_trap();
    }
  }
  // The pool is shared by the worlds, yet its count can be compared with this one list because
  // each input uses a single world and must leave the pool empty.
  if (listed != w->nb || listed != static_cast<int>(bodies.size()) || odeGlob.bodyPool.activeCount != listed)
    __builtin_trap();
  // Contact joints are in this list too but not in the caller's joint vector, so the total is
  // compared with the world's own count only.
  int joints = 0;
  for (dxJoint *j = w->firstjoint; j; j = j->next) {
    if (++joints > PHYS_MAX_JOINTS || j->world != w)
      __builtin_trap();
  }
  if (joints != w->nj)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = FuzzEngine_InitCore();
  (void)ready;
  Bytes in{data, size};
  ODE_Init();
  const int worldIndex = in.Byte() % PHYS_WORLD_COUNT;
  dxWorld *w = dWorldCreate(worldIndex);
  dxJointGroup *group = dGetContactJointGroup(worldIndex);
  dWorldSetGravity(w, in.Value(), in.Value(), in.Value());
  dWorldSetERP(w, in.Value());
  dWorldSetCFM(w, in.Value());
  // The added one makes the cap reachable and keeps zero in range: 0 to 24 iterations.
  dWorldSetQuickStepNumIterations(w, in.Byte() % (kMaxIterations + 1));
  dWorldSetContactMaxCorrectingVel(w, in.Value());
  dWorldSetContactSurfaceLayer(w, in.Value());
  dWorldSetAutoDisableFlag(w, in.Byte() & 1);
  dWorldSetAutoDisableTime(w, in.Value());
  dWorldSetAutoDisableSteps(w, in.Byte() % 20);
  dWorldSetAutoDisableLinearThreshold(w, in.Value());
  dWorldSetAutoDisableAngularThreshold(w, in.Value());

  std::vector<dxBody *> bodies;
  std::vector<dxJoint *> joints;
  int blocksUsed = 0;  // a destroyed joint's memory is never handed out again in one input
  int steps = 0;
  // Bytes of 200 and up mean no body, as does an empty list. With three bodies, byte 7 picks index
  // 1. The byte is consumed in every case.
  auto pickBody = [&]() -> dxBody * {
    const uint8_t b = in.Byte();
    if (bodies.empty() || b >= 200)
      return nullptr;
    return bodies[b % bodies.size()];
  };
  // Each pass consumes at least the operation byte, so the loop ends however short the operations
  // are.
  while (!in.Done()) {
    switch (in.Byte() % 12) {
      case 0: {
        if (bodies.size() >= kMaxBodies)
          break;
        dxBody *b = dBodyCreate(w);
        if (!b)
          __builtin_trap();
        bodies.push_back(b);
        dBodySetPosition(b, in.Value(), in.Value(), in.Value());
        dBodySetLinearVel(b, in.Value(), in.Value(), in.Value());
        dBodySetAngularVel(b, in.Value(), in.Value(), in.Value());
        dBodySetFiniteRotationMode(b, in.Byte() & 1);
        break;
      }
      case 1: {
        dxBody *b = pickBody();
        if (!b)
          break;
        dxBodyMass m;
        switch (in.Byte() % 5) {
          case 0: dMassSetBoxTotal(&m, in.Value(), in.Value(), in.Value(), in.Value()); break;
          case 1: dMassSetSphereTotal(&m, in.Value(), in.Value()); break;
          // The direction runs from 0 to 4, so values on both sides of ODE's axis numbers 1 to 3
          // are tried.
          case 2: dMassSetCylinderTotal(&m, in.Value(), in.Byte() % 5, in.Value(), in.Value()); break;
          case 3: dMassSetCappedCylinderTotal(&m, in.Value(), in.Byte() % 5, in.Value(), in.Value()); break;
          default:
            dMassSetParameters(&m, in.Value(), 0, 0, 0, in.Value(), in.Value(), in.Value(), in.Value(), in.Value(),
                               in.Value());
            break;
        }
        dBodySetMass(b, &m);
        break;
      }
      case 2: {
        dxBody *b = pickBody();
        if (!b)
          break;
        float R[12];
        // Gives R defined contents even if the next call returns without writing it, as it may for
        // degenerate axes.
        dRSetIdentity(R);
        dRFrom2Axes(R, in.Value(), in.Value(), in.Value(), in.Value(), in.Value(), in.Value());
        dBodySetRotation(b, R);
        dBodyAddForceAtPos(b, in.Value(), in.Value(), in.Value(), in.Value(), in.Value(), in.Value());
        break;
      }
      case 3: {
        // The cap counts joints ever created, not live ones, so destroying a joint makes no room
        // for another.
        if (blocksUsed >= kMaxJoints)
          break;
        void *memory = &g_jointMemory[blocksUsed++];
        dxJoint *j = nullptr;
        switch (in.Byte() % 7) {
          case 0: j = dJointCreateBall(w, memory); break;
          case 1: j = dJointCreateHinge(w, memory); break;
          case 2: j = dJointCreateSlider(w, memory); break;
          case 3: j = dJointCreateUniversal(w, memory); break;
          case 4: j = dJointCreateFixed(w, memory); break;
          case 5: j = dJointCreateNull(w, memory); break;
          default: j = dJointCreateAMotor(w, memory); break;
        }
        if (!j)
          __builtin_trap();
        joints.push_back(j);
        // Picked in its own statement because C++ leaves the evaluation order of arguments open;
        // this fixes which byte selects which body. Both picks may be null or the same body.
        dxBody *b1 = pickBody();
        dJointAttach(j, b1, pickBody());
        break;
      }
      case 4: {
        if (joints.empty())
          break;
        dxJoint *j = joints[in.Byte() % joints.size()];
        const float x = in.Value(), y = in.Value(), z = in.Value();
        // The setter is chosen without looking at the joint's kind, so a hinge setter can meet a
        // ball joint.
        switch (in.Byte() % 12) {
          case 0: dJointSetBallAnchor(j, x, y, z); break;
          case 1: dJointSetHingeAnchor(j, x, y, z); break;
          case 2: dJointSetHingeAxis(j, x, y, z); break;
          case 3: dJointSetSliderAxis(j, x, y, z); break;
          case 4: dJointSetUniversalAnchor(j, x, y, z); break;
          case 5: dJointSetUniversalAxis1(j, x, y, z); break;
          case 6: dJointSetUniversalAxis2(j, x, y, z); break;
          case 7: dJointSetFixed(j); break;
          case 8: dJointSetAMotorMode(j, in.Byte() % 3); break;
          case 9: dJointSetAMotorNumAxes(j, static_cast<int8_t>(in.Byte())); break;
          case 10: dJointSetAMotorAxis(j, static_cast<int8_t>(in.Byte()), in.Byte() % 4 - 1, x, y, z); break;
          default: {
            // Covers -64 to 956 in steps of 4; byte 16 gives 0. Negative and oversized parameter
            // numbers therefore reach all four setters.
            const int parameter = static_cast<int>(in.Byte()) * 4 - 64;
            dJointSetHingeParam(j, parameter, x);
            dJointSetSliderParam(j, parameter, y);
            dJointSetUniversalParam(j, parameter, z);
            dJointSetAMotorParam(j, parameter, x);
            break;
          }
        }
        break;
      }
      case 5: {
        if (joints.empty())
          break;
        dxJoint *j = joints[in.Byte() % joints.size()];
        dxBody *b1 = pickBody();
        dJointAttach(j, b1, pickBody());
        break;
      }
      case 6: {
        if (joints.empty())
          break;
        const size_t k = in.Byte() % joints.size();
        dJointDestroy(joints[k]);
        // The last entry fills the gap, so no destroyed pointer stays selectable. Order is not
        // kept.
        joints[k] = joints.back();
        joints.pop_back();
        break;
      }
      case 7: {
        PhysContactSurface s;
        s.mode = in.Byte() | (in.Byte() << 8);
        s.mu = in.Value();
        s.mu2 = in.Value();
        s.bounce = in.Value();
        s.bounce_vel = in.Value();
        s.soft_erp = in.Value();
        s.soft_cfm = in.Value();
        s.motion1 = in.Value();
        s.motion2 = in.Value();
        s.slip1 = in.Value();
        s.slip2 = in.Value();
        PhysContact c = {};
        for (int k = 0; k < 3; ++k) {
          c.pos[k] = in.Value();
          c.normal[k] = in.Value();
        }
        c.depth = in.Value();
        dxJoint *j = dJointCreateContact(w, group, &s, &c);
        // Null is accepted here, unlike in case 3. The contact is deliberately not added to
        // joints, since emptying the group in case 10 would leave a dangling pointer there.
        if (j) {
          static_cast<dxJointContact *>(j)->fdir1[0] = in.Value();
          dxBody *b1 = pickBody();
          dJointAttach(j, b1, pickBody());
        }
        break;
      }
      case 8: {
        if (bodies.empty())
          break;
        const size_t k = in.Byte() % bodies.size();
        // Joints that were attached to this body stay in joints and can still be edited,
        // reattached or destroyed later.
        dBodyDestroy(bodies[k]);
        bodies[k] = bodies.back();
        bodies.pop_back();
        break;
      }
      case 9: {
        dxBody *b = pickBody();
        if (b)
          (in.Byte() & 1) ? dBodyDisable(b) : dBodyEnable(b);
        break;
      }
      case 10:
        dJointGroupEmpty(group);
        break;
      default: {
        // Limits the stepping work of one input; past eight steps only the operation byte is
        // consumed.
        if (steps >= kMaxSteps)
          break;
        ++steps;
        float h = in.Value();
        if (in.Byte() & 1)
          h = 0.017f;
        dWorldQuickStep(w, h);
        // Clears the force and torque accumulators so that the next step sees only what is added
        // after this one.
        for (dxBody *b : bodies) {
          for (int k = 0; k < 3; ++k)
            b->facc[k] = b->tacc[k] = 0;
        }
        break;
      }
    }
  }
  // Must come before the teardown below, while the bodies, joints and contacts are still linked
  // into the world.
  Check(w, bodies);
  dJointGroupEmpty(group);
  dWorldDestroy(w);
  // The pool outlives the input, so a body left here would upset the counts of the next one.
  if (odeGlob.bodyPool.activeCount != 0)
    __builtin_trap();
  return 0;
}
