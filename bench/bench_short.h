// The short mode of the benchmarks, run once in CI: a few iterations, to show that each one starts,
// finishes and binds no fixed port. Set by ZARVO_BENCH_SHORT=1 in the environment. And the thread's
// processor time the benchmarks measure by.
#pragma once

#include <cstdlib>
#include <ctime>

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

// The processor time of this thread in microseconds: the machine's other work does not count.
inline double ThreadMicros() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

}  // namespace bench_short
