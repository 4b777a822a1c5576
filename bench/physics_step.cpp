// Speed of the rigid-body step on three scenes at the game's settings (17 ms, gravity 800, ERP
// 0.8, CFM 1e-4, 15 sweeps):
//   stack: 10 stacks of 10 boxes resting on the ground and on each other through four corner
//     contact joints per box (made once, before timing, as a collider would);
//   chain: 50 links hanging from the world through ball joints (cut into islands of 14);
//   bodies: 200 free bodies, no joints.
// Each scene's world step (dWorldQuickStep) is timed against its floor in the same program: for
// jointed scenes, the same number of constraint-row updates (sweeps x rows) done by a plain loop
// over a packed row array; for free bodies, the same per-body work of the step (world inertia and
// its inverse, gyroscopic torque, gravity, velocity, position, quaternion, normalisation, rotation
// matrix) over a packed body array. Printed: microseconds per step, the floor, the ratio. Aim: a
// step costs at most 2 times its floor. Each figure is the fastest of five rounds, so that other
// work on the machine weighs on neither side.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench_short.h"
#include "phys_rows.h"
#include "physics/phys_core.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr float kStep = 0.017f;
constexpr int kIterations = 15;

struct JointBlock {
  alignas(8) byte bytes[512];
};
std::vector<JointBlock> g_joints(256);

void GameWorld(dxWorld *w) {
  dWorldSetGravity(w, 0, 0, -800);
  dWorldSetERP(w, 0.8f);
  dWorldSetCFM(w, 1e-4f);
  dWorldSetQuickStepNumIterations(w, kIterations);
  dWorldSetContactMaxCorrectingVel(w, 20);
  dWorldSetContactSurfaceLayer(w, 1);
}

dxBody *Box(dxWorld *w, float x, float y, float z, float side) {
  dxBody *b = dBodyCreate(w);
  dxBodyMass m;
  dMassSetBoxTotal(&m, 1, side, side, side);
  dBodySetMass(b, &m);
  dBodySetPosition(b, x, y, z);
  return b;
}

void BuildStack(dxWorld *w, dxJointGroup *group) {
  PhysContactSurface s = {};
  s.mode = dContactBounce | dContactSoftERP | dContactSoftCFM | dContactApprox1_1 | dContactApprox1_2;
  s.mu = 1;
  s.bounce_vel = 0.1f;
  s.soft_erp = 0.8f;
  s.soft_cfm = 1e-5f;
  for (int stack = 0; stack < 10; ++stack) {
    dxBody *below = nullptr;
    for (int level = 0; level < 10; ++level) {
      dxBody *b = Box(w, 40.0f * stack, 0, 5 + 10.0f * level - 0.2f * level, 10);
      for (int c = 0; c < 4; ++c) {
        PhysContact contact = {};
        contact.pos[0] = 40.0f * stack + ((c & 1) ? 5 : -5);
        contact.pos[1] = (c & 2) ? 5 : -5;
        contact.pos[2] = b->pos[2] - 5;
        contact.normal[2] = 1;
        contact.depth = 0.2f;
        dJointAttach(dJointCreateContact(w, group, &s, &contact), b, below);
      }
      below = b;
    }
  }
}

void BuildChain(dxWorld *w) {
  dxBody *above = nullptr;
  for (int i = 0; i < 50; ++i) {
    dxBody *b = dBodyCreate(w);
    dxBodyMass m;
    dMassSetBoxTotal(&m, 1, 1, 1, 10);
    dBodySetMass(b, &m);
    dBodySetPosition(b, 0, 0, -10.0f * i - 5);
    dxJoint *j = dJointCreateBall(w, &g_joints[i]);
    dJointAttach(j, b, above);
    dJointSetBallAnchor(j, 0, 0, -10.0f * i);
    above = b;
  }
}

void BuildBodies(dxWorld *w) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-50, 50);
  for (int i = 0; i < 200; ++i) {
    dxBody *b = Box(w, u(rng), u(rng), u(rng), 4);
    dBodySetLinearVel(b, u(rng), u(rng), u(rng));
    dBodySetAngularVel(b, u(rng) * 0.1f, u(rng) * 0.1f, u(rng) * 0.1f);
  }
}

// Rows the world's joints give this step: the sweeps update each of them once per sweep.
long long RowsOfWorld(dxWorld *w) {
  long long rows = 0;
  for (dxJoint *j = w->firstjoint; j; j = j->next) {
    dxJointInfo1 info;
    jointGetInfo1(j, &info);
    rows += info.m;
  }
  return rows;
}

double TimeSteps(dxWorld *w, int steps) {
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < steps; ++i) {
    dWorldQuickStep(w, kStep);
    for (dxBody *b = w->firstbody; b; b = b->next) {
      for (int k = 0; k < 3; ++k)
        b->facc[k] = b->tacc[k] = 0;
    }
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / steps;
}

// The floor of the jointed scenes: `updates` projected Gauss-Seidel row updates over a packed row
// array, 14 bodies' accelerations, as the sweep does them.
double RowFloorMicros(long long rowsPerSweep, int steps) {
  const int rows = static_cast<int>(rowsPerSweep > 0 ? rowsPerSweep : 1);
  std::vector<PackedRow> packed(rows);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int r = 0; r < rows; ++r) {
    PackedRow &p = packed[r];
    for (float *f : {p.J1l, p.J1a, p.J2l, p.J2a, p.iMJ1l, p.iMJ1a, p.iMJ2l, p.iMJ2a})
      for (int k = 0; k < 3; ++k)
        f[k] = u(rng) * 0.1f;
    p.rhs = u(rng);
    p.Adcfm = 1e-4f;
    p.lo = r % 3 ? -1.0f : 0.0f;
    p.hi = 1;
    p.lambda = 0;
    p.b1 = r % PHYS_ISLAND_MAX_BODIES;
    p.b2 = r % 4 ? (r + 1) % PHYS_ISLAND_MAX_BODIES : -1;
  }
  float fc[PHYS_ISLAND_MAX_BODIES][6] = {};
  const Clock::time_point start = Clock::now();
  for (int s = 0; s < steps * kIterations; ++s) {
    for (int r = 0; r < rows; ++r)
      PackedRowUpdate(packed[r], fc);
  }
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / steps;
  float sink = 0;
  for (const PackedRow &p : packed)
    sink += p.lambda;
  if (!std::isfinite(sink))
    printf("(floor diverged)\n");
  return us;
}

// out = R A R^T
void Rotate(float *out, const float *R, const float *A) {
  float t[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      t[i * 3 + j] = R[i * 4] * A[j] + R[i * 4 + 1] * A[4 + j] + R[i * 4 + 2] * A[8 + j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      out[i * 4 + j] = t[i * 3] * R[j * 4] + t[i * 3 + 1] * R[j * 4 + 1] + t[i * 3 + 2] * R[j * 4 + 2];
}

// The floor of free bodies: the same per-body work over a packed body array.
double BodyFloorMicros(int count, int steps) {
  struct PackedBody {
    float pos[3], v[3], w[3], q[4], R[12], I[12], invI[12], invMass, mass, facc[3], tacc[3];
  };
  std::vector<PackedBody> bodies(count);
  for (int i = 0; i < count; ++i) {
    PackedBody &b = bodies[i];
    memset(&b, 0, sizeof(b));
    b.q[0] = 1;
    b.invMass = 1;
    b.mass = 1;
    dRSetIdentity(b.R);
    dRSetIdentity(b.I);
    dRSetIdentity(b.invI);
    b.w[0] = 0.1f * i;
    b.v[2] = static_cast<float>(i);
  }
  const Clock::time_point start = Clock::now();
  for (int s = 0; s < steps; ++s) {
    for (PackedBody &b : bodies) {
      float Iw[12], invIw[12], L[3], gyro[3], dw[3];
      Rotate(Iw, b.R, b.I);
      Rotate(invIw, b.R, b.invI);
      dMULTIPLY0_331(L, Iw, b.w);
      dCROSS(gyro, b.w, L);
      b.facc[2] = -800 * b.mass;
      for (int k = 0; k < 3; ++k) {
        b.tacc[k] = -gyro[k] * kStep;
        b.v[k] += kStep * b.invMass * b.facc[k];
        b.pos[k] += kStep * b.v[k];
      }
      dMULTIPLY0_331(dw, invIw, b.tacc);
      for (int k = 0; k < 3; ++k)
        b.w[k] += dw[k];
      float dq[4];
      dDQfromW(dq, b.w, b.q);
      for (int k = 0; k < 4; ++k)
        b.q[k] += kStep * dq[k];
      dNormalize4(b.q);
      dRfromQ(b.R, b.q);
    }
  }
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / steps;
  float sink = 0;
  for (const PackedBody &b : bodies)
    sink += b.R[0];
  if (!std::isfinite(sink))
    printf("(floor diverged)\n");
  return us;
}

constexpr int kRounds = 5;

template <typename F>
double Fastest(F &&round) {
  double best = 1e30;
  for (int i = 0; i < kRounds; ++i)
    best = std::min(best, round());
  return best;
}

void Report(const char *scene, double stepUs, double floorUs, const char *floorKind) {
  printf("%-7s %9.2f us/step   floor (%s) %9.2f us   ratio %.2f\n", scene, stepUs, floorKind, floorUs,
         stepUs / floorUs);
}

}  // namespace

int main() {
  const int steps = bench_short::Pick(2000, 20);
  ODE_Init();

  dxWorld *w = dWorldCreate(0);
  GameWorld(w);
  dxJointGroup *group = dGetContactJointGroup(0);
  BuildStack(w, group);
  TimeSteps(w, steps / 10 + 1);  // warm the caches
  long long rows = RowsOfWorld(w);
  double step = Fastest([&] { return TimeSteps(w, steps / kRounds); });
  Report("stack", step, Fastest([&] { return RowFloorMicros(rows, steps / kRounds); }), "row updates");
  dJointGroupEmpty(group);
  dWorldDestroy(w);

  w = dWorldCreate(0);
  GameWorld(w);
  BuildChain(w);
  TimeSteps(w, steps / 10 + 1);
  rows = RowsOfWorld(w);
  step = Fastest([&] { return TimeSteps(w, steps / kRounds); });
  Report("chain", step, Fastest([&] { return RowFloorMicros(rows, steps / kRounds); }), "row updates");
  dWorldDestroy(w);

  w = dWorldCreate(0);
  GameWorld(w);
  BuildBodies(w);
  TimeSteps(w, steps / 10 + 1);
  step = Fastest([&] { return TimeSteps(w, steps / kRounds); });
  Report("bodies", step, Fastest([&] { return BodyFloorMicros(200, steps / kRounds); }), "integrations");
  dWorldDestroy(w);
  printf("%d steps per scene in %d rounds, %d sweeps%s\n", steps, kRounds, kIterations,
         bench_short::Short() ? " (short run)" : "");
  return 0;
}
