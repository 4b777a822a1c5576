// Rows of a contact joint: one normal row that only pushes, and up to two friction rows bounded by
// the surface's friction (or by the normal impulse), with the surface's softness, bounce, motion
// and slip options. The contact record itself is filled by the collision code.
#include "physics/phys_core.h"

void contactGetInfo1(dxJointContact *j, dxJointInfo1 *info) {
  PhysContactSurface &s = j->surface;
  if (s.mu < 0.0f)
    s.mu = 0.0f;
  if (s.mu2 < 0.0f)
    s.mu2 = 0.0f;
  int m = 1;
  int nub = 0;
  if (s.mode & dContactMu2) {
    if (s.mu > 0.0f)
      ++m;
    if (s.mu2 > 0.0f)
      ++m;
    if (s.mu == dInfinity)
      ++nub;
    if (s.mu2 == dInfinity)
      ++nub;
  } else {
    if (s.mu > 0.0f)
      m += 2;
    if (s.mu == dInfinity)
      nub += 2;
  }
  j->the_m = m;
  info->m = m;
  info->nub = nub;
}

// Writes J1 = (d, c1 x d) and J2 = (-d, -(c2 x d)) into one row.
static void ContactRow(dxJointInfo2 *info, int row, const float *d, const float *c1, const float *c2,
                       bool hasBody2) {
  float *j1l = info->J1l + row * info->rowskip;
  float *j1a = info->J1a + row * info->rowskip;
  j1l[0] = d[0];
  j1l[1] = d[1];
  j1l[2] = d[2];
  dCROSS(j1a, c1, d);
  if (hasBody2) {
    float *j2l = info->J2l + row * info->rowskip;
    float *j2a = info->J2a + row * info->rowskip;
    j2l[0] = -d[0];
    j2l[1] = -d[1];
    j2l[2] = -d[2];
    dCROSS(j2a, c2, d);
    j2a[0] = -j2a[0];
    j2a[1] = -j2a[1];
    j2a[2] = -j2a[2];
  }
}

void contactGetInfo2(dxJointContact *j, const dxWorld *world, dxJointInfo2 *info) {
  const dxBody *b1 = j->node[0].body;
  const dxBody *b2 = j->node[1].body;
  const PhysContactSurface &s = j->surface;
  const PhysContact &ct = j->contact;
  float n[3] = {ct.normal[0], ct.normal[1], ct.normal[2]};
  // A reversed joint holds geom 2's body in node 0: the normal must point the other way.
  if (j->flags & JOINT_FLAG_REVERSE) {
    n[0] = -n[0];
    n[1] = -n[1];
    n[2] = -n[2];
  }
  const float c1[3] = {ct.pos[0] - b1->pos[0], ct.pos[1] - b1->pos[1], ct.pos[2] - b1->pos[2]};
  float c2[3] = {0, 0, 0};
  if (b2) {
    c2[0] = ct.pos[0] - b2->pos[0];
    c2[1] = ct.pos[1] - b2->pos[1];
    c2[2] = ct.pos[2] - b2->pos[2];
  }
  ContactRow(info, 0, n, c1, c2, b2 != nullptr);

  const float erp = (s.mode & dContactSoftERP) ? s.soft_erp : world->global_erp;
  float depth = ct.depth - world->min_depth;
  if (depth < 0.0f)
    depth = 0.0f;
  float c = info->fps * erp * depth;
  if (c > world->max_vel)
    c = world->max_vel;
  if (s.mode & dContactSoftCFM)
    info->cfm[0] = s.soft_cfm;
  if (s.mode & dContactBounce) {
    const float *j1a = info->J1a;
    float u = dDOT(n, b1->lvel) + dDOT(j1a, b1->avel);
    if (b2)
      u += dDOT(info->J2a, b2->avel) - dDOT(n, b2->lvel);
    if (s.bounce_vel >= 0.0f && -u > s.bounce_vel) {
      const float bounced = -s.bounce * u;
      if (bounced > c)
        c = bounced;
    }
  }
  info->c[0] = c;
  info->lo[0] = 0.0f;
  info->hi[0] = dInfinity;
  if (j->the_m < 2)
    return;

  float t1[3], t2[3];
  if (s.mode & dContactFDir1) {
    t1[0] = j->fdir1[0];
    t1[1] = j->fdir1[1];
    t1[2] = j->fdir1[2];
    dCROSS(t2, n, t1);
  } else {
    dPlaneSpace(n, t1, t2);
  }
  ContactRow(info, 1, t1, c1, c2, b2 != nullptr);
  if (s.mode & dContactMotion1)
    info->c[1] = s.motion1;
  info->lo[1] = -s.mu;
  info->hi[1] = s.mu;
  if (s.mode & dContactApprox1_1)
    info->findex[1] = 0;
  if (s.mode & dContactSlip1)
    info->cfm[1] = s.slip1;
  if (j->the_m < 3)
    return;

  ContactRow(info, 2, t2, c1, c2, b2 != nullptr);
  if (s.mode & dContactMotion2)
    info->c[2] = s.motion2;
  const float mu2 = (s.mode & dContactMu2) ? s.mu2 : s.mu;
  info->lo[2] = -mu2;
  info->hi[2] = mu2;
  if (s.mode & dContactApprox1_2)
    info->findex[2] = 0;
  if (s.mode & dContactSlip2)
    info->cfm[2] = s.slip2;
}
