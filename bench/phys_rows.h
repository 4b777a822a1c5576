// The physics benchmarks' solver floor: one projected Gauss-Seidel update of a constraint row kept
// in a packed record, as the solver's sweep makes it, with each body's accumulated accelerations
// (linear and angular) in fc.
#pragma once

#include "physics/phys_core.h"

struct PackedRow {
  float J1l[3], J1a[3], J2l[3], J2a[3];
  float iMJ1l[3], iMJ1a[3], iMJ2l[3], iMJ2a[3];
  float rhs, Adcfm, lo, hi, lambda;
  int b1, b2;  // b2 -1: a row against the static world
};

inline void PackedRowUpdate(PackedRow &p, float (*fc)[6]) {
  float *f1 = fc[p.b1];
  float delta = p.rhs - p.lambda * p.Adcfm - dDOT(p.J1l, f1) - dDOT(p.J1a, f1 + 3);
  if (p.b2 >= 0) delta -= dDOT(p.J2l, fc[p.b2]) + dDOT(p.J2a, fc[p.b2] + 3);
  float next = p.lambda + delta;
  next = next <= p.lo ? p.lo : (next >= p.hi ? p.hi : next);
  const float change = next - p.lambda;
  p.lambda = next;
  for (int k = 0; k < 3; ++k) {
    f1[k] += change * p.iMJ1l[k];
    f1[3 + k] += change * p.iMJ1a[k];
  }
  if (p.b2 >= 0) {
    float *f2 = fc[p.b2];
    for (int k = 0; k < 3; ++k) {
      f2[k] += change * p.iMJ2l[k];
      f2[3 + k] += change * p.iMJ2a[k];
    }
  }
}
