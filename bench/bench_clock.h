// The clock the world benchmarks time their work with.
#pragma once

#include <ctime>

namespace bench_clock {

// The processor time of this thread in microseconds: the machine's other work does not count.
inline double ThreadMicros() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

}  // namespace bench_clock
