// Constraint rows of every joint kind but contacts: ball, hinge, slider, universal, fixed, null and
// angular motor, their set-up routines and parameters, and the shared limit-and-motor row. The
// solver asks each joint for its row count (jointGetInfo1), then for the rows (jointGetInfo2).
#include <cmath>
#include <cstring>

#include "physics/phys_core.h"

namespace {
constexpr float PHYS_PI = 3.14159265358979323846f;

// Node 0 holds the body that the joint is measured from. jointGetInfo1 and jointGetInfo2 stop
// early when it is null, so the row helpers below read it without a test.
dxBody *Body1(const dxJoint *j) { return j->node[0].body; }
// A null body 2 means that body 1 is tied to the static world. The helpers then leave the J2
// blocks alone and take the anchors and axes stored for body 2 as world values.
dxBody *Body2(const dxJoint *j) { return j->node[1].body; }

// Scalar part first, as in the bodies' own quaternions. It lets the world stand in as a body that
// never turns.
const float kIdentityQ[4] = {1, 0, 0, 0};
const float *BodyQ(const dxBody *b) { return b ? b->q : kIdentityQ; }

void SetRow3(float *base, int row, int rowskip, const float *v) {
  float *r = base + row * rowskip;
  r[0] = v[0];
  r[1] = v[1];
  r[2] = v[2];
}

// Body 2's block is the opposite of body 1's, so the row measures relative velocity and the
// solver's impulse acts on the two bodies in opposite directions.
void SetRow3Neg(float *base, int row, int rowskip, const float *v) {
  float *r = base + row * rowskip;
  r[0] = -v[0];
  r[1] = -v[1];
  r[2] = -v[2];
}

// Rows 0..2 that hold a point of body 1 (anchor1, body frame) on a point of body 2 (anchor2 in body
// 2's frame, or a world point without body 2).
void SetBallRows(const dxJoint *j, dxJointInfo2 *info, const float *anchor1, const float *anchor2) {
  // Rows lie rowskip floats apart in each Jacobian array, so entry (row, column) is at row * s +
  // column. Only the entries that can differ from zero are written, so the arrays must arrive
  // zeroed.
  const int s = info->rowskip;
  const dxBody *b1 = Body1(j);
  const dxBody *b2 = Body2(j);
  // Turns a position error into a correcting speed: at 60 steps a second and an erp of 0.2, k is
  // 12, and an error of 0.01 asks for a speed of 0.12.
  const float k = info->fps * info->erp;
  float a1[3];
  dMULTIPLY0_331(a1, b1->R, anchor1);
  for (int i = 0; i < 3; ++i)
    info->J1l[i * s + i] = 1.0f;
  // J1a = -[a1]x
  info->J1a[0 * s + 1] = a1[2];
  info->J1a[0 * s + 2] = -a1[1];
  info->J1a[1 * s + 0] = -a1[2];
  info->J1a[1 * s + 2] = a1[0];
  info->J1a[2 * s + 0] = a1[1];
  info->J1a[2 * s + 1] = -a1[0];
  if (b2) {
    float a2[3];
    dMULTIPLY0_331(a2, b2->R, anchor2);
    for (int i = 0; i < 3; ++i)
      info->J2l[i * s + i] = -1.0f;
    info->J2a[0 * s + 1] = -a2[2];
    info->J2a[0 * s + 2] = a2[1];
    info->J2a[1 * s + 0] = a2[2];
    info->J2a[1 * s + 2] = -a2[0];
    info->J2a[2 * s + 0] = -a2[1];
    info->J2a[2 * s + 1] = a2[0];
    // The right side is point 2 minus point 1, which is the direction body 1 has to move to close
    // the gap, because the rows measure body 1's point velocity minus body 2's.
    for (int i = 0; i < 3; ++i)
      info->c[i] = k * (a2[i] + b2->pos[i] - a1[i] - b1->pos[i]);
  } else {
    for (int i = 0; i < 3; ++i)
      info->c[i] = k * (anchor2[i] - a1[i] - b1->pos[i]);
  }
}

// Anchors of a ball-like joint from a world point.
void SetAnchors(dxJoint *j, float x, float y, float z, float *anchor1, float *anchor2) {
  // Bodies must be attached and placed before this call, since the anchors are taken from their
  // present poses. Without body 1 both anchors keep their old values.
  const dxBody *b1 = Body1(j);
  if (!b1)
    return;
  const float p[3] = {x, y, z};
  float d[3] = {p[0] - b1->pos[0], p[1] - b1->pos[1], p[2] - b1->pos[2]};
  // The transposed product turns a world vector into the body's frame, undoing the dMULTIPLY0_331
  // with which SetBallRows brings the anchor back to the world each step.
  dMULTIPLY1_331(anchor1, b1->R, d);
  const dxBody *b2 = Body2(j);
  if (b2) {
    d[0] = p[0] - b2->pos[0];
    d[1] = p[1] - b2->pos[1];
    d[2] = p[2] - b2->pos[2];
    dMULTIPLY1_331(anchor2, b2->R, d);
  } else {
    anchor2[0] = p[0];
    anchor2[1] = p[1];
    anchor2[2] = p[2];
  }
  // The fourth component is padding, but it is written, so both arrays need room for four floats.
  anchor1[3] = 0.0f;
  anchor2[3] = 0.0f;
}

// qrel: the relative orientation to hold (conj(q1) q2; conj(q1) with body 1 alone).
void ComputeQrel(const dxJoint *j, float *qrel) {
  const dxBody *b1 = Body1(j);
  if (!b1)
    return;
  const dxBody *b2 = Body2(j);
  if (b2) {
    dQMultiply1(qrel, b1->q, b2->q);
  } else {
    // The world counts as a body with the identity orientation, so conj(q1) q2 shrinks to
    // conj(q1): same scalar part, negated vector part.
    qrel[0] = b1->q[0];
    qrel[1] = -b1->q[1];
    qrel[2] = -b1->q[2];
    qrel[3] = -b1->q[3];
  }
}

// Three rows that hold the relative orientation at qrel: J1a = I, J2a = -I, c = k times the
// rotation vector of the orientation error.
void SetRotationLockRows(const dxJoint *j, dxJointInfo2 *info, int row, const float *qrel) {
  const int s = info->rowskip;
  const dxBody *b1 = Body1(j);
  const dxBody *b2 = Body2(j);
  for (int i = 0; i < 3; ++i) {
    // These rows equate the angular velocities about the world x, y and z axes. The entries off
    // the diagonal are not written and have to be zero already.
    info->J1a[(row + i) * s + i] = 1.0f;
    if (b2)
      info->J2a[(row + i) * s + i] = -1.0f;
  }
  // Desired q2 = q1 qrel; the error E = q2 conj(q1 qrel) is a world-frame rotation.
  float want[4], err[4];
  dQMultiply0(want, b1->q, qrel);
  dQMultiply2(err, BodyQ(b2), want);
  // A quaternion and its negative are the same rotation. Flipping the sign when the scalar part is
  // negative makes the correction take the short way round instead of nearly a full turn.
  const float sign = err[0] < 0.0f ? -1.0f : 1.0f;
  const float k = info->fps * info->erp;
  // For a small angle, twice the vector part is close to the rotation vector: an error of 0.1 rad
  // gives 2 sin(0.05), about 0.09996. The sign turns body 1 towards body 2.
  for (int i = 0; i < 3; ++i)
    info->c[row + i] = 2.0f * k * sign * err[i + 1];
}

// Compares the present relative orientation with the stored qrel, so the pose at set-up reads 0.
// The result stays within -pi to pi and does not count full turns.
float HingeAngle(const dxJointHinge *h) {
  const dxBody *b1 = Body1(h);
  const dxBody *b2 = Body2(h);
  float qq[4], r[4];
  if (b2) {
    dQMultiply1(qq, b1->q, b2->q);
    dQMultiply2(r, qq, h->qrel);
  } else {
    // With body 1 alone qrel is the conjugate of its set-up orientation, so conj(q1) conj(qrel) is
    // again the turn since set-up, seen from body 1.
    dQMultiply3(r, b1->q, h->qrel);
  }
  const float rv[3] = {r[1], r[2], r[3]};
  const float len = sqrtf(dDOT(rv, rv));
  // The half angle comes from the length of the vector part, and the sign from its side of the
  // axis. If body 1 turned by +0.5, r is a turn of -0.5: the dot product is negative, theta
  // becomes 2 pi - 0.5, and the wrap below makes it -0.5.
  float theta = dDOT(rv, h->axis1) >= 0.0f ? 2.0f * atan2f(len, r[0]) : 2.0f * atan2f(len, -r[0]);
  if (theta > PHYS_PI)
    theta -= 2.0f * PHYS_PI;
  // r describes body 2 relative to body 1, while the joint reports body 1 relative to body 2, so
  // the sign is reversed: the -0.5 above is returned as +0.5.
  return -theta;
}

void HingeTestStops(dxJointHinge *h) {
  dxJointLimitMotor &l = h->limot;
  // The default infinite stops fail both tests in the bracket, so a free hinge skips the angle
  // computation. Stops in the wrong order are not tested either.
  if ((l.lostop >= -PHYS_PI || l.histop <= PHYS_PI) && l.lostop <= l.histop)
    dxJointLimitMotorTestRotationalLimit(&l, HingeAngle(h));
}

// Slider position along its axis: 0 where the joint was set up, growing as body 1 moves along the
// axis away from body 2.
float SliderPosition(const dxJointSlider *s) {
  const dxBody *b1 = Body1(s);
  if (!b1)
    return 0.0f;
  const dxBody *b2 = Body2(s);
  float ax[3];
  // The axis is stored in body 1's frame, so it has to follow body 1's present rotation before the
  // separation is projected on it.
  dMULTIPLY0_331(ax, b1->R, s->axis1);
  float d[3];
  if (b2) {
    float off[3];
    dMULTIPLY0_331(off, b1->R, s->offset);
    // offset is body 2's centre seen from body 1 at set-up. Adding it cancels the starting
    // separation, which makes the position 0 there.
    for (int i = 0; i < 3; ++i)
      d[i] = b1->pos[i] - b2->pos[i] + off[i];
  } else {
    for (int i = 0; i < 3; ++i)
      d[i] = b1->pos[i] - s->offset[i];
  }
  return dDOT(ax, d);
}

void SliderTestStops(dxJointSlider *s) {
  dxJointLimitMotor &l = s->limot;
  // The test merely compares a number with two stops, so it serves distances as well as angles.
  // Stops in the wrong order switch it off.
  if (l.lostop <= l.histop)
    dxJointLimitMotorTestRotationalLimit(&l, SliderPosition(s));
}

// Universal angles: body 1's turn about axis 1 and about axis 2 relative to body 2 since set-up,
// measured by the other axis's swing in each body's frame.
void UniversalAxes(const dxJointUniversal *u, float *h1, float *h2) {
  const dxBody *b2 = Body2(u);
  dMULTIPLY0_331(h1, Body1(u)->R, u->axis1);
  if (b2)
    dMULTIPLY0_331(h2, b2->R, u->axis2);
  else
    memcpy(h2, u->axis2, sizeof(float) * 3);
}

// ref1 and ref2 remember where the other axis lay in each body's frame at set-up. Each angle is
// the signed turn between that reference and the axis's present direction, found with atan2 of the
// cross product along the joint axis and the dot product. Body 1 must exist.
void UniversalAngles(const dxJointUniversal *u, float *angle1, float *angle2) {
  const dxBody *b1 = Body1(u);
  const dxBody *b2 = Body2(u);
  float h1[3], h2[3];
  UniversalAxes(u, h1, h2);
  float v[3], w[3], t[3];
  dMULTIPLY1_331(v, b1->R, h2);
  // When body 1 turns by +a about axis 1, axis 2 appears to turn by -a in its frame. Crossing from
  // v to ref1, not the other way, gives +a.
  dCROSS(t, v, u->ref1);
  *angle1 = atan2f(dDOT(t, u->axis1), dDOT(v, u->ref1));
  if (b2)
    dMULTIPLY1_331(w, b2->R, h1);
  else
    memcpy(w, h1, sizeof(w));
  // The order is reversed here because w carries body 1's axis seen from body 2, which swings the
  // same way as body 1 itself.
  dCROSS(t, u->ref2, w);
  *angle2 = atan2f(dDOT(t, u->axis2), dDOT(u->ref2, w));
}

// Makes the present pose the zero of both angles: v then equals ref1 and w equals ref2, so both
// cross products vanish. It depends on both axes, so it has to run again after either one changes.
void UniversalSetReferences(dxJointUniversal *u) {
  const dxBody *b1 = Body1(u);
  if (!b1)
    return;
  const dxBody *b2 = Body2(u);
  float h1[3], h2[3];
  UniversalAxes(u, h1, h2);
  dMULTIPLY1_331(u->ref1, b1->R, h2);
  if (b2)
    dMULTIPLY1_331(u->ref2, b2->R, h1);
  else
    memcpy(u->ref2, h1, sizeof(h1));
}

// Angular motor: the three global axes.
void AMotorGlobalAxes(const dxJointAMotor *m, float ax[3][3]) {
  const dxBody *b1 = Body1(m);
  const dxBody *b2 = Body2(m);
  // In Euler mode rel is not consulted: axis 0 rides on body 1, axis 2 on body 2 or the world, and
  // axis 1 is derived as the direction perpendicular to both. Axes 0 and 2 must not be parallel,
  // or their cross product has no direction.
  if (m->mode == dAMotorEuler) {
    dMULTIPLY0_331(ax[0], b1->R, m->axis[0]);
    if (b2)
      dMULTIPLY0_331(ax[2], b2->R, m->axis[2]);
    else
      memcpy(ax[2], m->axis[2], sizeof(float) * 3);
    dCROSS(ax[1], ax[2], ax[0]);
    dNormalize3(ax[1]);
    return;
  }
  for (int i = 0; i < m->num; ++i) {
    if (m->rel[i] == 1)
      dMULTIPLY0_331(ax[i], b1->R, m->axis[i]);
    else if (m->rel[i] == 2 && b2)
      dMULTIPLY0_331(ax[i], b2->R, m->axis[i]);
    else
      memcpy(ax[i], m->axis[i], sizeof(float) * 3);
  }
}

// Expects ax from AMotorGlobalAxes in Euler mode and the references from
// amotorSetEulerReferenceVectors. With axes 0 and 2 perpendicular at set-up, the three angles read
// 0 in that pose.
void AMotorEulerAngles(const dxJointAMotor *m, const float ax[3][3], float *angles) {
  const dxBody *b1 = Body1(m);
  const dxBody *b2 = Body2(m);
  float r1[3], r2[3], t[3];
  dMULTIPLY0_331(r1, b1->R, m->reference1);
  if (b2)
    dMULTIPLY0_331(r2, b2->R, m->reference2);
  else
    memcpy(r2, m->reference2, sizeof(r2));
  dCROSS(t, ax[0], r1);
  angles[0] = -atan2f(dDOT(t, ax[2]), dDOT(r1, ax[2]));
  dCROSS(t, ax[0], ax[1]);
  // The second argument is the squared sine of the angle between axes 0 and 2 divided by its
  // length, hence not negative, so this middle angle stays within -pi/2 to pi/2. The other two can
  // cover the full circle.
  angles[1] = -atan2f(dDOT(ax[2], ax[0]), dDOT(t, ax[2]));
  dCROSS(t, ax[1], ax[2]);
  angles[2] = -atan2f(dDOT(r2, ax[1]), dDOT(r2, t));
}

// Stores axis 2 in body 1's frame and axis 0 in body 2's frame, each by way of the world frame.
// Their later swing against the live axes gives the first and third angles, so this must follow a
// change of axes or mode.
void amotorSetEulerReferenceVectors(dxJointAMotor *m) {
  const dxBody *b1 = Body1(m);
  if (!b1)
    return;
  const dxBody *b2 = Body2(m);
  float r[3];
  if (b2) {
    dMULTIPLY0_331(r, b2->R, m->axis[2]);
    dMULTIPLY1_331(m->reference1, b1->R, r);
    dMULTIPLY0_331(r, b1->R, m->axis[0]);
    dMULTIPLY1_331(m->reference2, b2->R, r);
  } else {
    dMULTIPLY1_331(m->reference1, b1->R, m->axis[2]);
    dMULTIPLY0_331(m->reference2, b1->R, m->axis[0]);
  }
}

// Parameter numbers: k x 256 selects axis k of a joint with several axes.
dxJointLimitMotor *AMotorLimot(dxJointAMotor *m, int parameter, int *num) {
  // For example, 514 is 2 x 256 + 2, which selects axis 2 and parameter 2. A negative number goes
  // to axis 0 unchanged, and the axis is held at 2 so that the index stays inside limot.
  int axis = parameter < 0 ? 0 : parameter >> 8;
  if (axis > 2)
    axis = 2;
  *num = parameter - axis * dParamGroup;
  return &m->limot[axis];
}

template <typename J>
J *JointAs(dxJoint *j, int type) {
  // The type tag guards the static_cast, which checks nothing itself. A null joint or one of
  // another kind gives null, which the set-up routines take as nothing to do and the getters
  // answer with 0.
  return (j && j->type == type) ? static_cast<J *>(j) : nullptr;
}
template <typename J>
const J *JointAs(const dxJoint *j, int type) {
  return (j && j->type == type) ? static_cast<const J *>(j) : nullptr;
}
}  // namespace

// ---- Limit and motor -----------------------------------------------------------------------
void dxJointLimitMotorInit(dxJointLimitMotor *l, const dxWorld *w) {
  l->vel = 0.0f;
  l->fmax = 0.0f;
  // Infinite stops and a zero fmax leave the limit and motor inactive, so the joint starts without
  // the extra row.
  l->lostop = -dInfinity;
  l->histop = dInfinity;
  l->fudge_factor = 1.0f;
  l->normal_cfm = w->global_cfm;
  l->stop_erp = w->global_erp;
  l->stop_cfm = w->global_cfm;
  l->bounce = 0.0f;
  l->limit = 0;
  l->limit_err = 0.0f;
}

void dxJointLimitMotorSet(dxJointLimitMotor *l, int num, float value) {
  switch (num) {
    case dParamLoStop: l->lostop = value; break;
    case dParamHiStop: l->histop = value; break;
    case dParamVel: l->vel = value; break;
    // A negative force is ignored and the old one kept. Zero is accepted and switches the motor
    // off.
    case dParamFMax:
      if (value >= 0.0f)
        l->fmax = value;
      break;
    // A factor outside 0 to 1 is ignored, so a motor leaving a stop is never made stronger than
    // fmax.
    case dParamFudgeFactor:
      if (value >= 0.0f && value <= 1.0f)
        l->fudge_factor = value;
      break;
    case dParamBounce: l->bounce = value; break;
    case dParamCFM: l->normal_cfm = value; break;
    case dParamStopERP: l->stop_erp = value; break;
    case dParamStopCFM: l->stop_cfm = value; break;
    default: break;
  }
}

float dxJointLimitMotorGet(const dxJointLimitMotor *l, int num) {
  switch (num) {
    case dParamLoStop: return l->lostop;
    case dParamHiStop: return l->histop;
    case dParamVel: return l->vel;
    case dParamFMax: return l->fmax;
    case dParamFudgeFactor: return l->fudge_factor;
    case dParamBounce: return l->bounce;
    case dParamCFM: return l->normal_cfm;
    case dParamStopERP: return l->stop_erp;
    case dParamStopCFM: return l->stop_cfm;
    default: return 0.0f;
  }
}

// Records which stop is reached and by how much. With lostop -0.5, an angle of -0.6 sets limit 1
// and limit_err -0.1. Touching a stop exactly counts as reaching it, and the low stop wins when
// both match.
int dxJointLimitMotorTestRotationalLimit(dxJointLimitMotor *l, float angle) {
  if (angle <= l->lostop) {
    l->limit = 1;
    l->limit_err = angle - l->lostop;
    return 1;
  }
  if (angle >= l->histop) {
    l->limit = 2;
    l->limit_err = angle - l->histop;
    return 1;
  }
  // limit_err keeps its old value here, which does no harm because it is read only while limit is
  // set.
  l->limit = 0;
  return 0;
}

// jointGetInfo1 counts rows with this test and dxJointLimitMotorAddLimot repeats it when filling
// them. limit and fmax must not change between the two, or the rows written no longer match the
// count.
int dxJointLimitMotorActive(const dxJointLimitMotor *l) { return (l->fmax > 0.0f || l->limit) ? 1 : 0; }

// Fills at most one row and returns how many it used, so callers can add the result to their row
// index. At a powered stop it also adds force or torque to the bodies, so it is not a pure query:
// calling it twice in a step pushes twice.
int dxJointLimitMotorAddLimot(dxJointLimitMotor *l, dxJoint *joint, dxJointInfo2 *info, int row,
                              const float *ax1, int rotational) {
  if (!dxJointLimitMotorActive(l))
    return 0;
  dxBody *b1 = Body1(joint);
  dxBody *b2 = Body2(joint);
  float lever[3] = {0, 0, 0};  // half the separation: the point where a linear motor pushes
  if (rotational) {
    SetRow3(info->J1a, row, info->rowskip, ax1);
    if (b2)
      SetRow3Neg(info->J2a, row, info->rowskip, ax1);
  } else {
    SetRow3(info->J1l, row, info->rowskip, ax1);
    if (b2) {
      SetRow3Neg(info->J2l, row, info->rowskip, ax1);
      // Both bodies are pushed at the midpoint between their centres. The opposite forces then
      // share one line and create no net turning moment; body 2's arm and force are both reversed,
      // which is why both angular blocks hold the same c.
      const float d[3] = {0.5f * (b2->pos[0] - b1->pos[0]), 0.5f * (b2->pos[1] - b1->pos[1]),
                          0.5f * (b2->pos[2] - b1->pos[2])};
      float c[3];
      dCROSS(c, d, ax1);
      lever[0] = d[0];
      lever[1] = d[1];
      lever[2] = d[2];
      SetRow3(info->J1a, row, info->rowskip, c);
      SetRow3(info->J2a, row, info->rowskip, c);
    }
  }
  // With equal stops the axis is locked, so a motor would have nothing to move and is left out.
  const bool powered = l->fmax > 0.0f && !(l->limit && l->lostop == l->histop);
  if (powered) {
    info->cfm[row] = l->normal_cfm;
    // Away from the stops the row is a plain motor: it seeks the speed vel with a force held
    // between -fmax and fmax.
    if (!l->limit) {
      info->c[row] = l->vel;
      info->lo[row] = -l->fmax;
      info->hi[row] = l->fmax;
      return 1;
    }
    // At a stop the motor pushes the bodies directly; the stop row below keeps the limit.
    float fm = l->fmax;
    // The pushes below negate fm for body 1, so a negative fm drives it along +axis. With vel 0
    // the push goes towards the stop that has been reached.
    if (l->vel > 0.0f || (l->vel == 0.0f && l->limit == 2))
      fm = -fm;
    // The force is reduced only when the motor drives away from the stop. With fmax 10, vel 2,
    // limit 1 and a factor of 0.5, fm goes 10, -10, -5, and body 1 is pushed by +5 along the axis.
    if ((l->limit == 1 && l->vel > 0.0f) || (l->limit == 2 && l->vel < 0.0f))
      fm *= l->fudge_factor;
    if (rotational) {
      dBodyAddTorque(b1, -fm * ax1[0], -fm * ax1[1], -fm * ax1[2]);
      if (b2)
        dBodyAddTorque(b2, fm * ax1[0], fm * ax1[1], fm * ax1[2]);
    } else {
      dBodyAddForce(b1, -fm * ax1[0], -fm * ax1[1], -fm * ax1[2]);
      if (b2) {
        dBodyAddForce(b2, fm * ax1[0], fm * ax1[1], fm * ax1[2]);
        // The linear push acts at the midpoint, so each body also gets the torque of its arm. Both
        // torques have the same sign, matching the two equal angular blocks of the row.
        float c[3];
        dCROSS(c, lever, ax1);
        dBodyAddTorque(b1, -fm * c[0], -fm * c[1], -fm * c[2]);
        dBodyAddTorque(b2, -fm * c[0], -fm * c[1], -fm * c[2]);
      }
    }
  }
  if (!l->limit)
    return 1;
  // limit_err is negative below the low stop, so the minus sign asks for motion back into range:
  // at 60 steps a second, stop_erp 0.2 and limit_err -0.1, the target is +1.2.
  info->c[row] = -info->fps * l->stop_erp * l->limit_err;
  // Replaces the motor's softness written above, since the row now serves the stop.
  info->cfm[row] = l->stop_cfm;
  // Equal stops hold in both directions. A single stop may only push inwards: upwards at the low
  // stop, downwards at the high one, so it never pulls the joint back onto the stop.
  if (l->lostop == l->histop) {
    info->lo[row] = -dInfinity;
    info->hi[row] = dInfinity;
  } else if (l->limit == 1) {
    info->lo[row] = 0.0f;
    info->hi[row] = dInfinity;
  } else {
    info->lo[row] = -dInfinity;
    info->hi[row] = 0.0f;
  }
  // u is the speed along the axis of body 1 relative to body 2, taken from the velocities as they
  // stand when the rows are built.
  if (l->bounce > 0.0f) {
    float u;
    if (rotational) {
      u = dDOT(ax1, b1->avel);
      if (b2)
        u -= dDOT(ax1, b2->avel);
    } else {
      u = dDOT(ax1, b1->lvel);
      if (b2)
        u -= dDOT(ax1, b2->lvel);
    }
    // Bounce applies only while moving into the stop, and only if it asks for more than the error
    // correction. With bounce 0.5 and u = -4 the rebound speed is 2, which replaces a correction
    // of 1.2.
    if (l->limit == 1 && u < 0.0f) {
      const float bounced = -l->bounce * u;
      if (bounced > info->c[row])
        info->c[row] = bounced;
    } else if (l->limit == 2 && u > 0.0f) {
      const float bounced = -l->bounce * u;
      if (bounced < info->c[row])
        info->c[row] = bounced;
    }
  }
  return 1;
}

// ---- Set-up of each kind --------------------------------------------------------------------
void jointInit(dxJoint *j, dxWorld *w) {
  switch (j->type) {
    case dJointTypeHinge: {
      dxJointHinge *h = static_cast<dxJointHinge *>(j);
      h->axis1[0] = 1.0f;
      h->axis2[0] = 1.0f;
      dxJointLimitMotorInit(&h->limot, w);
      break;
    }
    case dJointTypeSlider: {
      dxJointSlider *s = static_cast<dxJointSlider *>(j);
      s->axis1[0] = 1.0f;
      s->qrel[0] = 1.0f;
      dxJointLimitMotorInit(&s->limot, w);
      break;
    }
    case dJointTypeUniversal: {
      dxJointUniversal *u = static_cast<dxJointUniversal *>(j);
      u->axis1[0] = 1.0f;
      u->axis2[1] = 1.0f;
      // Each reference equals the other axis, as UniversalSetReferences would store it for two
      // bodies with identity orientation.
      u->ref1[1] = 1.0f;
      u->ref2[0] = 1.0f;
      dxJointLimitMotorInit(&u->limot1, w);
      dxJointLimitMotorInit(&u->limot2, w);
      break;
    }
    case dJointTypeFixed:
      static_cast<dxJointFixed *>(j)->qrel[0] = 1.0f;
      break;
    case dJointTypeAMotor: {
      dxJointAMotor *m = static_cast<dxJointAMotor *>(j);
      for (dxJointLimitMotor &l : m->limot)
        dxJointLimitMotorInit(&l, w);
      break;
    }
    default:
      break;
  }
}

// ---- Rows --------------------------------------------------------------------------------------
void jointGetInfo1(dxJoint *j, dxJointInfo1 *info) {
  // Also refreshes the limit state that jointGetInfo2 reads, so it has to run first in each step,
  // with the bodies in the same pose. m is the number of rows; nub is how many of the leading ones
  // have no force bounds.
  info->m = 0;
  info->nub = 0;
  // A joint with no body left (its bodies were destroyed) constrains nothing.
  if (!Body1(j))
    return;
  switch (j->type) {
    case dJointTypeBall:
      info->m = 3;
      info->nub = 3;
      break;
    case dJointTypeHinge: {
      dxJointHinge *h = static_cast<dxJointHinge *>(j);
      info->nub = 5;
      HingeTestStops(h);
      // The stop test must come before this line, because an unpowered hinge gets its sixth row
      // only while a stop is reached.
      info->m = dxJointLimitMotorActive(&h->limot) ? 6 : 5;
      break;
    }
    case dJointTypeSlider: {
      dxJointSlider *s = static_cast<dxJointSlider *>(j);
      info->nub = 5;
      SliderTestStops(s);
      info->m = dxJointLimitMotorActive(&s->limot) ? 6 : 5;
      break;
    }
    case dJointTypeContact:
      contactGetInfo1(static_cast<dxJointContact *>(j), info);
      break;
    case dJointTypeUniversal: {
      dxJointUniversal *u = static_cast<dxJointUniversal *>(j);
      info->nub = 4;
      float a1, a2;
      UniversalAngles(u, &a1, &a2);
      info->m = 4;
      if (u->limot1.lostop <= u->limot1.histop)
        dxJointLimitMotorTestRotationalLimit(&u->limot1, a1);
      if (u->limot2.lostop <= u->limot2.histop)
        dxJointLimitMotorTestRotationalLimit(&u->limot2, a2);
      info->m += dxJointLimitMotorActive(&u->limot1) + dxJointLimitMotorActive(&u->limot2);
      break;
    }
    case dJointTypeFixed:
      info->m = 6;
      info->nub = 6;
      break;
    case dJointTypeAMotor: {
      dxJointAMotor *m = static_cast<dxJointAMotor *>(j);
      float ax[3][3] = {};
      float angles[3] = {0, 0, 0};
      AMotorGlobalAxes(m, ax);
      if (m->mode == dAMotorEuler)
        AMotorEulerAngles(m, ax, angles);
      // nub stays 0, since motor rows can be bounded by fmax or by a one-sided stop.
      for (int i = 0; i < m->num; ++i) {
        dxJointLimitMotorTestRotationalLimit(&m->limot[i], angles[i]);
        info->m += dxJointLimitMotorActive(&m->limot[i]);
      }
      break;
    }
    default:
      break;
  }
}

// Row positions follow the counts of jointGetInfo1: the permanent rows first, the limit-and-motor
// rows last. Entries not written here must have been given their defaults by the caller.
void jointGetInfo2(dxJoint *j, const dxWorld *world, dxJointInfo2 *info) {
  dxBody *b1 = Body1(j);
  dxBody *b2 = Body2(j);
  if (!b1)
    return;
  const int s = info->rowskip;
  switch (j->type) {
    case dJointTypeBall: {
      dxJointBall *b = static_cast<dxJointBall *>(j);
      SetBallRows(j, info, b->anchor1, b->anchor2);
      break;
    }
    case dJointTypeHinge: {
      dxJointHinge *h = static_cast<dxJointHinge *>(j);
      SetBallRows(j, info, h->anchor1, h->anchor2);
      float ax1[3], ax2[3], p[3], q[3], b[3];
      dMULTIPLY0_331(ax1, b1->R, h->axis1);
      if (b2)
        dMULTIPLY0_331(ax2, b2->R, h->axis2);
      else
        memcpy(ax2, h->axis2, sizeof(ax2));
      // p and q span the plane across the hinge axis. Stopping relative turning about these two
      // leaves rotation about ax1 as the one free motion.
      dPlaneSpace(ax1, p, q);
      SetRow3(info->J1a, 3, s, p);
      SetRow3(info->J1a, 4, s, q);
      if (b2) {
        SetRow3Neg(info->J2a, 3, s, p);
        SetRow3Neg(info->J2a, 4, s, q);
      }
      // The cross product of the two world axes is the small turn that would bring body 1's axis
      // onto body 2's. It is zero when they line up, and its parts along p and q drive rows 3 and
      // 4.
      dCROSS(b, ax1, ax2);
      const float k = info->fps * info->erp;
      info->c[3] = k * dDOT(b, p);
      info->c[4] = k * dDOT(b, q);
      dxJointLimitMotorAddLimot(&h->limot, j, info, 5, ax1, 1);
      break;
    }
    case dJointTypeSlider: {
      dxJointSlider *sl = static_cast<dxJointSlider *>(j);
      SetRotationLockRows(j, info, 0, sl->qrel);
      float ax1[3], p[3], q[3];
      dMULTIPLY0_331(ax1, b1->R, sl->axis1);
      dPlaneSpace(ax1, p, q);
      SetRow3(info->J1l, 3, s, p);
      SetRow3(info->J1l, 4, s, q);
      float d[3];  // the separation the perpendicular rows hold at the set-up offset
      if (b2) {
        float off[3];
        dMULTIPLY0_331(off, b1->R, sl->offset);
        for (int i = 0; i < 3; ++i)
          d[i] = b2->pos[i] - b1->pos[i] - off[i];
        SetRow3Neg(info->J2l, 3, s, p);
        SetRow3Neg(info->J2l, 4, s, q);
        // The sideways rows also act at the midpoint between the centres, so that their opposite
        // forces add no net turning moment to the pair.
        const float half[3] = {0.5f * (b2->pos[0] - b1->pos[0]), 0.5f * (b2->pos[1] - b1->pos[1]),
                               0.5f * (b2->pos[2] - b1->pos[2])};
        float cp[3], cq[3];
        dCROSS(cp, half, p);
        dCROSS(cq, half, q);
        SetRow3(info->J1a, 3, s, cp);
        SetRow3(info->J2a, 3, s, cp);
        SetRow3(info->J1a, 4, s, cq);
        SetRow3(info->J2a, 4, s, cq);
      } else {
        // With body 1 alone, offset is its world position at set-up, so the rows hold it on the
        // line through that point.
        for (int i = 0; i < 3; ++i)
          d[i] = sl->offset[i] - b1->pos[i];
      }
      const float k = info->fps * info->erp;
      info->c[3] = k * dDOT(p, d);
      info->c[4] = k * dDOT(q, d);
      dxJointLimitMotorAddLimot(&sl->limot, j, info, 5, ax1, 0);
      break;
    }
    case dJointTypeContact:
      contactGetInfo2(static_cast<dxJointContact *>(j), world, info);
      break;
    case dJointTypeUniversal: {
      dxJointUniversal *u = static_cast<dxJointUniversal *>(j);
      SetBallRows(j, info, u->anchor1, u->anchor2);
      float h1[3], h2[3], c[3];
      UniversalAxes(u, h1, h2);
      // Turning about the common perpendicular is what changes the angle between the two axes, so
      // this single row keeps them at right angles while leaving both axes free.
      dCROSS(c, h1, h2);
      SetRow3(info->J1a, 3, s, c);
      if (b2)
        SetRow3Neg(info->J2a, 3, s, c);
      // The dot product is zero at a right angle and grows as the axes close up. A value of 0.05
      // at 60 steps a second and erp 0.2 gives -0.6, which opens them again.
      info->c[3] = -info->fps * info->erp * dDOT(h1, h2);
      int row = 4;
      // An inactive first motor returns 0, so the second one then takes row 4 and no gap is left
      // among the rows counted earlier.
      row += dxJointLimitMotorAddLimot(&u->limot1, j, info, row, h1, 1);
      dxJointLimitMotorAddLimot(&u->limot2, j, info, row, h2, 1);
      break;
    }
    case dJointTypeFixed: {
      dxJointFixed *f = static_cast<dxJointFixed *>(j);
      const float k = info->fps * info->erp;
      for (int i = 0; i < 3; ++i)
        info->J1l[i * s + i] = 1.0f;
      if (b2) {
        float off[3];
        dMULTIPLY0_331(off, b1->R, f->offset);
        for (int i = 0; i < 3; ++i)
          info->J2l[i * s + i] = -1.0f;
        // J1a = -[off]x: body 1's turn carries the point where body 2's centre belongs.
        info->J1a[0 * s + 1] = off[2];
        info->J1a[0 * s + 2] = -off[1];
        info->J1a[1 * s + 0] = -off[2];
        info->J1a[1 * s + 2] = off[0];
        info->J1a[2 * s + 0] = off[1];
        info->J1a[2 * s + 1] = -off[0];
        for (int i = 0; i < 3; ++i)
          info->c[i] = k * (b2->pos[i] - b1->pos[i] - off[i]);
      } else {
        // Body 1's own centre is held at a world point, so turning does not move it and the
        // angular blocks of these rows stay zero.
        for (int i = 0; i < 3; ++i)
          info->c[i] = k * (f->offset[i] - b1->pos[i]);
      }
      SetRotationLockRows(j, info, 3, f->qrel);
      break;
    }
    case dJointTypeAMotor: {
      dxJointAMotor *m = static_cast<dxJointAMotor *>(j);
      float ax[3][3] = {};
      AMotorGlobalAxes(m, ax);
      float rows[3][3];
      if (m->mode == dAMotorEuler) {
        // Row 0 is perpendicular to axes 1 and 2, and row 2 to axes 0 and 1, so turning about the
        // other axes does not show up in them. The Euler axes themselves would mix the rates,
        // because axes 0 and 2 need not stay perpendicular.
        dCROSS(rows[0], ax[1], ax[2]);
        memcpy(rows[1], ax[1], sizeof(rows[1]));
        dCROSS(rows[2], ax[0], ax[1]);
      } else {
        memcpy(rows, ax, sizeof(rows));
      }
      int row = 0;
      // Inactive axes use no row, so the active ones are packed together in the order in which
      // jointGetInfo1 counted them.
      for (int i = 0; i < m->num; ++i)
        row += dxJointLimitMotorAddLimot(&m->limot[i], j, info, row, rows[i], 1);
      break;
    }
    default:
      break;
  }
}

// ---- Set-up routines ---------------------------------------------------------------------------
void dJointSetBallAnchor(dxJoint *j, float x, float y, float z) {
  if (dxJointBall *b = JointAs<dxJointBall>(j, dJointTypeBall))
    SetAnchors(b, x, y, z, b->anchor1, b->anchor2);
}

void dJointSetHingeAnchor(dxJoint *j, float x, float y, float z) {
  dxJointHinge *h = JointAs<dxJointHinge>(j, dJointTypeHinge);
  if (!h)
    return;
  SetAnchors(h, x, y, z, h->anchor1, h->anchor2);
  // Moving the anchor also makes the present pose the new zero of the hinge angle, from which the
  // stops are measured.
  ComputeQrel(h, h->qrel);
}

void dJointSetHingeAxis(dxJoint *j, float x, float y, float z) {
  dxJointHinge *h = JointAs<dxJointHinge>(j, dJointTypeHinge);
  if (!h)
    return;
  const float a[3] = {x, y, z};
  if (dxBody *b1 = Body1(h)) {
    dMULTIPLY1_331(h->axis1, b1->R, a);
    dNormalize3(h->axis1);
  }
  if (dxBody *b2 = Body2(h))
    dMULTIPLY1_331(h->axis2, b2->R, a);
  else
    memcpy(h->axis2, a, sizeof(a));
  // Both copies of the axis are scaled to unit length, which the angle and error formulas rely on.
  // The present pose then becomes angle 0.
  dNormalize3(h->axis2);
  ComputeQrel(h, h->qrel);
}

void dJointSetHingeParam(dxJoint *j, int parameter, float value) {
  if (dxJointHinge *h = JointAs<dxJointHinge>(j, dJointTypeHinge))
    dxJointLimitMotorSet(&h->limot, parameter, value);
}

float dJointGetHingeParam(const dxJoint *j, int parameter) {
  const dxJointHinge *h = JointAs<dxJointHinge>(j, dJointTypeHinge);
  return h ? dxJointLimitMotorGet(&h->limot, parameter) : 0.0f;
}

float dJointGetHingeAngle(dxJoint *j) {
  dxJointHinge *h = JointAs<dxJointHinge>(j, dJointTypeHinge);
  return (h && Body1(h)) ? HingeAngle(h) : 0.0f;
}

void dJointSetSliderAxis(dxJoint *j, float x, float y, float z) {
  dxJointSlider *s = JointAs<dxJointSlider>(j, dJointTypeSlider);
  if (!s)
    return;
  dxBody *b1 = Body1(s);
  if (!b1)
    return;
  const float a[3] = {x, y, z};
  dMULTIPLY1_331(s->axis1, b1->R, a);
  dNormalize3(s->axis1);
  ComputeQrel(s, s->qrel);
  // The present separation becomes position 0, and ComputeQrel has just stored the orientation to
  // hold. Attach and place the bodies before setting the axis.
  if (dxBody *b2 = Body2(s)) {
    const float d[3] = {b2->pos[0] - b1->pos[0], b2->pos[1] - b1->pos[1], b2->pos[2] - b1->pos[2]};
    dMULTIPLY1_331(s->offset, b1->R, d);
  } else {
    memcpy(s->offset, b1->pos, sizeof(float) * 3);
  }
}

void dJointSetSliderParam(dxJoint *j, int parameter, float value) {
  if (dxJointSlider *s = JointAs<dxJointSlider>(j, dJointTypeSlider))
    dxJointLimitMotorSet(&s->limot, parameter, value);
}

float dJointGetSliderParam(const dxJoint *j, int parameter) {
  const dxJointSlider *s = JointAs<dxJointSlider>(j, dJointTypeSlider);
  return s ? dxJointLimitMotorGet(&s->limot, parameter) : 0.0f;
}

float dJointGetSliderPosition(const dxJoint *j) {
  const dxJointSlider *s = JointAs<dxJointSlider>(j, dJointTypeSlider);
  return s ? SliderPosition(s) : 0.0f;
}

void dJointSetUniversalAnchor(dxJoint *j, float x, float y, float z) {
  if (dxJointUniversal *u = JointAs<dxJointUniversal>(j, dJointTypeUniversal))
    SetAnchors(u, x, y, z, u->anchor1, u->anchor2);
}

void dJointSetUniversalAxis1(dxJoint *j, float x, float y, float z) {
  dxJointUniversal *u = JointAs<dxJointUniversal>(j, dJointTypeUniversal);
  if (!u || !Body1(u))
    return;
  const float a[3] = {x, y, z};
  dMULTIPLY1_331(u->axis1, Body1(u)->R, a);
  dNormalize3(u->axis1);
  // Setting either axis restarts both angles at 0, so stops are measured from the pose at the last
  // axis call.
  UniversalSetReferences(u);
}

void dJointSetUniversalAxis2(dxJoint *j, float x, float y, float z) {
  dxJointUniversal *u = JointAs<dxJointUniversal>(j, dJointTypeUniversal);
  if (!u || !Body1(u))
    return;
  const float a[3] = {x, y, z};
  if (dxBody *b2 = Body2(u))
    dMULTIPLY1_331(u->axis2, b2->R, a);
  else
    memcpy(u->axis2, a, sizeof(a));
  dNormalize3(u->axis2);
  UniversalSetReferences(u);
}

void dJointSetUniversalParam(dxJoint *j, int parameter, float value) {
  dxJointUniversal *u = JointAs<dxJointUniversal>(j, dJointTypeUniversal);
  if (!u)
    return;
  // Numbers from dParamGroup upwards address the motor on axis 2, with the group taken off first;
  // lower ones address axis 1.
  if (parameter >= dParamGroup)
    dxJointLimitMotorSet(&u->limot2, parameter - dParamGroup, value);
  else
    dxJointLimitMotorSet(&u->limot1, parameter, value);
}

float dJointGetUniversalParam(const dxJoint *j, int parameter) {
  const dxJointUniversal *u = JointAs<dxJointUniversal>(j, dJointTypeUniversal);
  if (!u)
    return 0.0f;
  if (parameter >= dParamGroup)
    return dxJointLimitMotorGet(&u->limot2, parameter - dParamGroup);
  return dxJointLimitMotorGet(&u->limot1, parameter);
}

// Freezes the bodies in their present relative pose, so it has to be called after they are
// attached and placed. Moving a body by hand later leaves an error that the rows pull back.
void dJointSetFixed(dxJoint *j) {
  dxJointFixed *f = JointAs<dxJointFixed>(j, dJointTypeFixed);
  if (!f || !Body1(f))
    return;
  dxBody *b1 = Body1(f);
  ComputeQrel(f, f->qrel);
  if (dxBody *b2 = Body2(f)) {
    const float d[3] = {b2->pos[0] - b1->pos[0], b2->pos[1] - b1->pos[1], b2->pos[2] - b1->pos[2]};
    dMULTIPLY1_331(f->offset, b1->R, d);
  } else {
    memcpy(f->offset, b1->pos, sizeof(float) * 3);
  }
}

void dJointSetAMotorMode(dxJoint *j, int mode) {
  dxJointAMotor *m = JointAs<dxJointAMotor>(j, dJointTypeAMotor);
  if (!m)
    return;
  m->mode = mode;
  // Euler mode needs the full set of three axes, and its angles are measured from references taken
  // in the present pose.
  if (mode == dAMotorEuler) {
    m->num = 3;
    amotorSetEulerReferenceVectors(m);
  }
}

void dJointSetAMotorNumAxes(dxJoint *j, int num) {
  dxJointAMotor *m = JointAs<dxJointAMotor>(j, dJointTypeAMotor);
  if (!m)
    return;
  if (m->mode == dAMotorEuler) {
    m->num = 3;
    return;
  }
  // Held within 0 to 3, because the count drives loops over arrays with three entries.
  m->num = num < 0 ? 0 : (num > 3 ? 3 : num);
}

void dJointSetAMotorAxis(dxJoint *j, int index, int rel, float x, float y, float z) {
  dxJointAMotor *m = JointAs<dxJointAMotor>(j, dJointTypeAMotor);
  if (!m)
    return;
  index = index < 0 ? 0 : (index > 2 ? 2 : index);
  // Without body 2 the axis is stored in body 1's frame instead, and rel records that choice.
  if (rel == 2 && !Body2(m))
    rel = 1;
  m->rel[index] = rel;
  const float a[3] = {x, y, z};
  dxBody *b = rel == 1 ? Body1(m) : (rel == 2 ? Body2(m) : nullptr);
  // A body-relative axis is kept in that body's frame so that it turns with the body; with any
  // other rel the world direction is stored as given.
  if (rel >= 1 && b)
    dMULTIPLY1_331(m->axis[index], b->R, a);
  else
    memcpy(m->axis[index], a, sizeof(a));
  dNormalize3(m->axis[index]);
  if (m->mode == dAMotorEuler)
    amotorSetEulerReferenceVectors(m);
}

void dJointSetAMotorParam(dxJoint *j, int parameter, float value) {
  dxJointAMotor *m = JointAs<dxJointAMotor>(j, dJointTypeAMotor);
  if (!m)
    return;
  int num;
  dxJointLimitMotor *l = AMotorLimot(m, parameter, &num);
  dxJointLimitMotorSet(l, num, value);
}

float dJointGetAMotorParam(const dxJoint *j, int parameter) {
  // AMotorLimot takes a non-const joint because the setter shares it. The cast is harmless here,
  // as the result is just read.
  dxJointAMotor *m = const_cast<dxJointAMotor *>(JointAs<dxJointAMotor>(j, dJointTypeAMotor));
  if (!m)
    return 0.0f;
  int num;
  const dxJointLimitMotor *l = AMotorLimot(m, parameter, &num);
  return dxJointLimitMotorGet(l, num);
}
