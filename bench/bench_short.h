// The short mode of the benchmarks, run once in CI: a few iterations, to show that each one starts,
// finishes and binds no fixed port. Set by ZARVO_BENCH_SHORT=1 in the environment.
#pragma once

#include <cstdlib>

namespace bench_short {

inline bool Short() {
  const char *v = getenv("ZARVO_BENCH_SHORT");
  return v && v[0] == '1';
}

// n in a full run, small in a short one.
template <typename T>
T Pick(T full, T brief) {
  return Short() ? brief : full;
}

}  // namespace bench_short
