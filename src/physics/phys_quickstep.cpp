// The iterative solver of one island: projected Gauss-Seidel with over-relaxation over the rows the
// joints give, the row order shuffled every eight sweeps, then the velocity update, the clamps and
// the integration of positions and orientations. Scratch: the stack and the world's row records.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "physics/phys_core.h"

namespace {
// Speeds are compared squared, so the root is taken only when a clamp is needed. The speeds set by
// the clamps lie a little below the limits. A spin of 50 rad/s is scaled by 39 / 50.
constexpr float MAX_ANGULAR_SPEED_SQUARED = 1600.0f;  // 40 rad/s
constexpr float CLAMPED_ANGULAR_SPEED = 39.0f;
constexpr float MAX_LINEAR_SPEED_SQUARED = 1e12f;     // 1,000,000 units/s
constexpr float CLAMPED_LINEAR_SPEED = 999900.0f;
constexpr float FINITE_ROTATION_SERIES_LIMIT = 0.0001f;
constexpr uint32_t REORDER_MULTIPLIER = 214013u;
constexpr uint32_t REORDER_INCREMENT = 2531011u;

// out = M a for a 3 x 4 matrix by rows.
inline void MulMat(float *out, const float *M, const float *a) { dMULTIPLY0_331(out, M, a); }

// out = R A R^T
void RotateTensor(float *out, const float *R, const float *A) {
  // Forms R A first and then multiplies by the transpose of R, which carries a body-frame tensor
  // to world axes. The scratch matrix is needed because each result element reads a whole row of
  // the first product.
  float tmp[12];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      tmp[i * 4 + j] = R[i * 4 + 0] * A[0 * 4 + j] + R[i * 4 + 1] * A[1 * 4 + j] + R[i * 4 + 2] * A[2 * 4 + j];
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      out[i * 4 + j] = tmp[i * 4 + 0] * R[j * 4 + 0] + tmp[i * 4 + 1] * R[j * 4 + 1] + tmp[i * 4 + 2] * R[j * 4 + 2];
    out[i * 4 + 3] = 0.0f;
  }
}

// Steps the generator and scales its top 15 bits to 0..m-1 without a division. With m = 10 and top
// bits of 16384, the index is 163840 >> 15 = 5.
int ReorderIndex(uint32_t *seed, int m) {
  *seed = *seed * REORDER_MULTIPLIER + REORDER_INCREMENT;
  return static_cast<int>((static_cast<uint64_t>(*seed >> 17) * static_cast<uint64_t>(m)) >> 15);
}

// The solver reads body1 without a test but checks body2 for -1, so a row with one moving body
// must have it in the first place. The old first half lands in the second, where body2 = -1 keeps
// it out of the sums.
void SwapRowBodies(dxQuickStepRow *row) {
  for (int k = 0; k < 3; ++k) {
    float t = row->J1l[k];
    row->J1l[k] = row->J2l[k];
    row->J2l[k] = t;
    t = row->J1a[k];
    row->J1a[k] = row->J2a[k];
    row->J2a[k] = t;
  }
  row->body1 = row->body2;
  row->body2 = -1;
}

// One NaN or infinity among the values makes the whole sum non-finite, so a single test covers
// them all. The rotation matrix is not looked at, as it is rebuilt from the quaternion.
bool BodyStateFinite(const dxBody *b) {
  float sum = 0.0f;
  for (int i = 0; i < 3; ++i)
    sum += b->pos[i] + b->lvel[i] + b->avel[i];
  sum += b->q[0] + b->q[1] + b->q[2] + b->q[3];
  return std::isfinite(sum);
}

// Clamps the velocities first and then moves the pose with them, so no step uses a speed above the
// limits. It expects velocities that already include this step's impulses and forces.
void IntegrateBody(dxBody *b, float h) {
  float w2 = dDOT(b->avel, b->avel);
  if (w2 > MAX_ANGULAR_SPEED_SQUARED) {
    const float k = CLAMPED_ANGULAR_SPEED / sqrtf(w2);
    for (int i = 0; i < 3; ++i)
      b->avel[i] *= k;
  }
  const float v2 = dDOT(b->lvel, b->lvel);
  if (v2 > MAX_LINEAR_SPEED_SQUARED) {
    const float k = CLAMPED_LINEAR_SPEED / sqrtf(v2);
    for (int i = 0; i < 3; ++i)
      b->lvel[i] *= k;
  }
  for (int i = 0; i < 3; ++i)
    b->pos[i] += h * b->lvel[i];
  // Builds the exact quaternion for turning by |avel| * h, with theta as half that angle. This
  // stays accurate for fast spins, where the linear step in the other branch does not.
  if (b->flags & BODY_FLAG_FINITE_ROTATION) {
    const float wlen = sqrtf(dDOT(b->avel, b->avel));
    const float theta = wlen * h * 0.5f;
    // sin(theta) / theta would be 0 / 0 for a body that does not spin, so small angles use the
    // start of its series.
    const float s = fabsf(theta) < FINITE_ROTATION_SERIES_LIMIT ? 1.0f - theta * theta / 6.0f
                                                                 : sinf(theta) / theta;
    const float half = s * h * 0.5f;
    const float dq[4] = {cosf(theta), half * b->avel[0], half * b->avel[1], half * b->avel[2]};
    float q[4];
    dQMultiply0(q, dq, b->q);
    memcpy(b->q, q, sizeof(q));
  } else {
    float dq[4];
    dDQfromW(dq, b->avel, b->q);
    for (int i = 0; i < 4; ++i)
      b->q[i] += h * dq[i];
  }
  // The linear step changes the quaternion's length, so it is normalized before the matrix is
  // built from it. The matrix must follow each change of q or the two disagree.
  dNormalize4(b->q);
  dRfromQ(b->R, b->q);
  b->flags &= ~BODY_FLAG_DISABLED;
}
}  // namespace

// Solves for the joint impulses that meet the rows, then applies them and the outside forces to
// the velocities and integrates. Each joint node's islandIndex must match the body's place in
// bodies, and stepSeconds must not be 0. Forces and torques are changed here but not cleared, so
// on entry they should hold only what acts in this step.
void dxQuickStepper(dxWorld *world, dxBody *const *bodies, int nb, dxJoint *const *joints, int nj,
                    float stepSeconds) {
  const float h = stepSeconds;
  const float stepsPerSecond = 1.0f / h;
  float invI[PHYS_ISLAND_MAX_BODIES][12];
  float fc[PHYS_ISLAND_MAX_BODIES][6];
  float rhsTerm[PHYS_ISLAND_MAX_BODIES][6];
  // The pose before the step, for the bodies whose state would otherwise turn non-finite.
  float savedPose[PHYS_ISLAND_MAX_BODIES][7];
  if (nb > PHYS_ISLAND_MAX_BODIES)
    nb = PHYS_ISLAND_MAX_BODIES;

  for (int i = 0; i < nb; ++i) {
    dxBody *b = bodies[i];
    memcpy(savedPose[i], b->pos, sizeof(float) * 3);
    memcpy(savedPose[i] + 3, b->q, sizeof(float) * 4);
    float I[12];
    // The mass data is in body axes while velocities and torques are in world axes, so both
    // tensors are turned by the current rotation on every step.
    RotateTensor(I, b->R, b->mass.I);
    RotateTensor(invI[i], b->R, b->invI);
    float angularMomentum[3];
    float precession[3];
    MulMat(angularMomentum, I, b->avel);
    dCROSS(precession, b->avel, angularMomentum);
    for (int k = 0; k < 3; ++k) {
      b->tacc[k] -= precession[k];
      b->facc[k] += b->mass.mass * world->gravity[k];
    }
  }

  int offsets[PHYS_ISLAND_MAX_JOINTS * 2 + 1];
  int rowCounts[PHYS_ISLAND_MAX_JOINTS * 2 + 1];
  if (nj > PHYS_ISLAND_MAX_JOINTS * 2)
    nj = PHYS_ISLAND_MAX_JOINTS * 2;
  int m = 0;
  // Row counts are gathered before any row is filled, so each joint knows where its slice of the
  // shared arrays begins.
  for (int i = 0; i < nj; ++i) {
    dxJointInfo1 info1;
    jointGetInfo1(joints[i], &info1);
    // Never more rows than the world's scratch holds: the rest of the island's joints wait.
    if (m + info1.m > PHYS_MAX_ROWS)
      info1.m = 0;
    offsets[i] = m;
    rowCounts[i] = info1.m;
    m += info1.m;
  }

  // The cast relies on the world being the first member of its slot.
  dxWorldSlot *slot = reinterpret_cast<dxWorldSlot *>(world);
  dxQuickStepRow *rows = slot->rows;
  int *order = slot->order;

  if (m > 0) {
    float c[PHYS_MAX_ROWS], cfm[PHYS_MAX_ROWS], lo[PHYS_MAX_ROWS], hi[PHYS_MAX_ROWS];
    int findex[PHYS_MAX_ROWS];
    for (int r = 0; r < m; ++r) {
      // Only the Jacobians need clearing: every other field is written before it is read.
      memset(&rows[r], 0, offsetof(dxQuickStepRow, iMJ1l));
      // Defaults for what a joint does not set: an equality row with no target speed, the world's
      // softness, no limits and no link to another row.
      c[r] = 0.0f;
      cfm[r] = world->global_cfm;
      lo[r] = -dInfinity;
      hi[r] = dInfinity;
      findex[r] = -1;
    }
    for (int i = 0; i < nj; ++i) {
      if (!rowCounts[i])
        continue;
      const int o = offsets[i];
      dxJointInfo2 info;
      info.fps = stepsPerSecond;
      info.erp = world->global_erp;
      // The joint writes its Jacobians straight into its own rows, and rowskip takes it from one
      // row to the next.
      info.J1l = rows[o].J1l;
      info.J1a = rows[o].J1a;
      info.J2l = rows[o].J2l;
      info.J2a = rows[o].J2a;
      info.rowskip = PHYS_ROW_SKIP;
      info.c = c + o;
      info.cfm = cfm + o;
      info.lo = lo + o;
      info.hi = hi + o;
      info.findex = findex + o;
      jointGetInfo2(joints[i], world, &info);
      const dxJoint *j = joints[i];
      const int b1 = j->node[0].body ? j->node[0].islandIndex : -1;
      const int b2 = j->node[1].body ? j->node[1].islandIndex : -1;
      for (int r = o; r < o + rowCounts[i]; ++r) {
        // Joints number linked rows from their own first row. For a joint starting at row 6, a
        // link to 0 becomes 6.
        if (findex[r] >= 0)
          findex[r] += o;
        rows[r].bound = findex[r];
        rows[r].body1 = b1;
        rows[r].body2 = b2;
        // Body 1 held fixed for this step (another island moved it): the row acts on body 2 alone,
        // which takes the solver's body-1 place.
        if (b1 < 0)
          SwapRowBodies(&rows[r]);
        // Every step starts from zero impulse, with nothing carried over from the last one.
        rows[r].lambda = 0.0f;
        rows[r].lo = lo[r];
        rows[r].hi = hi[r];
      }
    }

    for (int i = 0; i < nb; ++i) {
      const dxBody *b = bodies[i];
      float ta[3];
      MulMat(ta, invI[i], b->tacc);
      for (int k = 0; k < 3; ++k) {
        // The acceleration the body would have without joints, plus its present velocity over h.
        // Multiplied by h, it is the velocity the rows would see if they did nothing.
        rhsTerm[i][k] = b->invMass * b->facc[k] + b->lvel[k] * stepsPerSecond;
        rhsTerm[i][3 + k] = ta[k] + b->avel[k] * stepsPerSecond;
      }
    }

    const float sor = world->qs_w;
    for (int r = 0; r < m; ++r) {
      dxQuickStepRow &row = rows[r];
      const int b1 = row.body1;
      const int b2 = row.body2;
      float rhs = dDOT(row.J1l, rhsTerm[b1]) + dDOT(row.J1a, rhsTerm[b1] + 3);
      if (b2 >= 0)
        rhs += dDOT(row.J2l, rhsTerm[b2]) + dDOT(row.J2a, rhsTerm[b2] + 3);
      // What the row still has to supply: its target speed over h, less what the bodies bring by
      // themselves.
      rhs = c[r] * stepsPerSecond - rhs;
      const float rowCfm = cfm[r] * stepsPerSecond;
      const dxBody *body1 = bodies[b1];
      // Inverse mass times the Jacobian, which turns a change of lambda into accelerations. It
      // must be computed before the Jacobian is scaled below.
      for (int k = 0; k < 3; ++k)
        row.iMJ1l[k] = body1->invMass * row.J1l[k];
      MulMat(row.iMJ1a, invI[b1], row.J1a);
      float sum = dDOT(row.J1l, row.iMJ1l) + dDOT(row.J1a, row.iMJ1a);
      if (b2 >= 0) {
        const dxBody *body2 = bodies[b2];
        for (int k = 0; k < 3; ++k)
          row.iMJ2l[k] = body2->invMass * row.J2l[k];
        MulMat(row.iMJ2a, invI[b2], row.J2a);
        sum += dDOT(row.J2l, row.iMJ2l) + dDOT(row.J2a, row.iMJ2a);
      }
      // Over-relaxation divided by the row's diagonal term. Scaling the row by it once spares a
      // division in every sweep: with a factor of 1.3 and a sum of 2 without softness it is 0.65.
      const float Ad = sor / (sum + rowCfm);
      for (int k = 0; k < 3; ++k) {
        row.J1l[k] *= Ad;
        row.J1a[k] *= Ad;
        row.J2l[k] *= Ad;
        row.J2a[k] *= Ad;
      }
      row.rhs = rhs * Ad;
      // From here on, Ad holds the scaled softness that the sweeps multiply by lambda, not the
      // scale itself.
      row.Ad = Ad * rowCfm;
    }

    // Rows bounded by another row's impulse come last, so their normal rows are solved first.
    int front = 0;
    int back = m - 1;
    for (int r = 0; r < m; ++r) {
      if (findex[r] < 0)
        order[front++] = r;
      else
        order[back--] = r;
    }

    // fc holds the accelerations from all the impulses so far and matches the lambdas, which start
    // at 0.
    memset(fc, 0, sizeof(fc));
    const int iterations = world->qs_num_iterations;
    for (int sweep = 1; sweep <= iterations; ++sweep) {
      for (int k = 0; k < m; ++k) {
        const int r = order[k];
        dxQuickStepRow &row = rows[r];
        float rlo = row.lo;
        float rhi = row.hi;
        const int bound = row.bound;
        if (bound >= 0) {
          // For a linked row, hi is a factor on the other row's current impulse, as in friction.
          // With hi 0.5 and an impulse of 20, the limits are -10 and 10, and they move as that
          // impulse changes.
          rhi = fabsf(row.hi * rows[bound].lambda);
          rlo = -rhi;
        }
        // The restrict qualifiers promise that f1 and f2 do not overlap, so a row must never name
        // the same body twice.
        float *__restrict f1 = fc[row.body1];
        float delta = row.rhs - row.lambda * row.Ad - dDOT(row.J1l, f1) - dDOT(row.J1a, f1 + 3);
        const int b2 = row.body2;
        if (b2 >= 0) {
          const float *f2 = fc[b2];
          delta -= dDOT(row.J2l, f2) + dDOT(row.J2a, f2 + 3);
        }
        float next = row.lambda + delta;
        if (next <= rlo)
          next = rlo;
        else if (next >= rhi)
          next = rhi;
        // Only the part left after clamping is passed on; adding the raw delta would make fc
        // disagree with lambda.
        const float change = next - row.lambda;
        row.lambda = next;
        f1[0] += change * row.iMJ1l[0];
        f1[1] += change * row.iMJ1l[1];
        f1[2] += change * row.iMJ1l[2];
        f1[3] += change * row.iMJ1a[0];
        f1[4] += change * row.iMJ1a[1];
        f1[5] += change * row.iMJ1a[2];
        if (b2 >= 0) {
          float *__restrict f2 = fc[b2];
          f2[0] += change * row.iMJ2l[0];
          f2[1] += change * row.iMJ2l[1];
          f2[2] += change * row.iMJ2l[2];
          f2[3] += change * row.iMJ2a[0];
          f2[4] += change * row.iMJ2a[1];
          f2[5] += change * row.iMJ2a[2];
        }
      }
      // Shuffles after sweeps 7, 15, 23 and so on, but not after the last, where it would have no
      // use. The swaps ignore the links, so linked rows are sure to come last only until the first
      // shuffle.
      if (sweep < iterations && (sweep & 7) == 7) {
        for (int k = 0; k < m; ++k) {
          // The seed lives in the world and advances with each draw, so equal starting states give
          // the same row orders.
          const int a = ReorderIndex(&world->random_seed, m);
          const int b = ReorderIndex(&world->random_seed, m);
          const int t = order[a];
          order[a] = order[b];
          order[b] = t;
        }
      }
    }

    for (int i = 0; i < nb; ++i) {
      dxBody *b = bodies[i];
      for (int k = 0; k < 3; ++k) {
        // fc is an acceleration, so the step length turns it into a change of velocity.
        b->lvel[k] += h * fc[i][k];
        b->avel[k] += h * fc[i][3 + k];
      }
    }
  }

  for (int i = 0; i < nb; ++i) {
    dxBody *b = bodies[i];
    for (int k = 0; k < 3; ++k) {
      // The outside forces were only part of the right-hand side so far; they reach the velocities
      // here, also for islands without rows.
      b->lvel[k] += h * b->invMass * b->facc[k];
      b->tacc[k] *= h;
    }
    float dw[3];
    MulMat(dw, invI[i], b->tacc);
    for (int k = 0; k < 3; ++k)
      b->avel[k] += dw[k];
    IntegrateBody(b, h);
    // A body whose state overflowed keeps its pose from before the step and stops, so the
    // non-finite numbers never reach the joints and contacts of the next step.
    if (!BodyStateFinite(b)) {
      memcpy(b->pos, savedPose[i], sizeof(float) * 3);
      memcpy(b->q, savedPose[i] + 3, sizeof(float) * 4);
      // The saved pose may itself have been non-finite, so the position falls back to the origin
      // and the rotation to identity.
      if (!std::isfinite(b->pos[0] + b->pos[1] + b->pos[2]))
        b->pos[0] = b->pos[1] = b->pos[2] = 0.0f;
      dNormalize4(b->q);
      if (!std::isfinite(b->q[0] + b->q[1] + b->q[2] + b->q[3])) {
        b->q[0] = 1.0f;
        b->q[1] = b->q[2] = b->q[3] = 0.0f;
      }
      // The matrix was built from the bad quaternion during integration and has to be rebuilt from
      // the restored one.
      dRfromQ(b->R, b->q);
      b->lvel[0] = b->lvel[1] = b->lvel[2] = 0.0f;
      b->avel[0] = b->avel[1] = b->avel[2] = 0.0f;
    }
  }
  for (int i = 0; i < nj; ++i)
    joints[i]->tag = 1;
}
