// Summaries of a benchmark's timed samples.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench_stats {

inline double Mean(const std::vector<double> &v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? 0 : s / static_cast<double>(v.size());
}

// The machine is shared: a sample that another process preempted costs ten times its work, which
// moves a mean of a few hundred samples by a tenth; the median does not.
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

}  // namespace bench_stats
