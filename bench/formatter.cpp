// Ar_vsnprintf against the C library's vsnprintf on the same formats and arguments: integers,
// strings, floats and a typical mixed log line, 512 lines of each. Only lines whose two outputs
// are equal are timed (ours rounds exact ties of floats up, the C library to even: such lines
// are counted, not timed). Within each iteration both sides format the same lines in turn, the
// first side alternating, so a loaded machine slows both alike. The counters give our time / the
// C library's (near 1 or below is the aim, since every message and reply goes through the
// formatter), the lines compared and the lines whose outputs differ; they are printed for every
// repetition and aggregate as well.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/arshared.h"

namespace {

constexpr int kLines = 512;

int ArFormat(char *buf, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int r = Ar_vsnprintf(buf, size, format, args);
  va_end(args);
  return r;
}

int LibcFormat(char *buf, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int r = vsnprintf(buf, size, format, args);
  va_end(args);
  return r;
}

using FormatFn = int (*)(char *, size_t, const char *, ...);

// One line of each kind, from its number.
int Integers(FormatFn f, char *buf, size_t size, int n) {
  const int i = n * 7919;
  return f(buf, size, "%d %5i %-8u %08x %X", i, -i, i * 7u, i * 13u, i);
}

int Strings(FormatFn f, char *buf, size_t size, int n) {
  static const char *const kNames[] = {"^1Player^7Name", "x", "a much longer player name", ""};
  const char *name = kNames[n & 3];
  return f(buf, size, "\\name\\%s\\rate\\%s\\%-20s|%.5s", name, "25000", "key", name);
}

int Floats(FormatFn f, char *buf, size_t size, int n) {
  const double v = 1.0 + n * 0.37;
  return f(buf, size, "%f %.2f %g %e", v, -v * 3.5, v * 1e-3, v * 12345.678);
}

int LogLine(FormatFn f, char *buf, size_t size, int n) {
  return f(buf, size, "%i:%02i %s: %s (%d.%d.%d.%d:%d) said \"%s\" after %.1f s\n", n % 60, n % 59, "Say",
           "SomePlayer", 192, 168, 1, n & 255, 28960, "hello there everyone", n * 0.05);
}

using LineFn = int (*)(FormatFn, char *, size_t, int);

void BM_Format(benchmark::State &state, LineFn line) {
  char ours[1024], theirs[1024];
  std::vector<int> equal;
  int differ = 0;
  for (int n = 0; n < kLines; ++n) {
    line(ArFormat, ours, sizeof(ours), n);
    line(LibcFormat, theirs, sizeof(theirs), n);
    if (strcmp(ours, theirs) == 0) {
      equal.push_back(n);
    } else {
      ++differ;
    }
  }
  double oursSeconds = 0, libcSeconds = 0;
  bool oursFirst = true;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      const bool oursNow = (side == 0) == oursFirst;
      const FormatFn f = oursNow ? ArFormat : LibcFormat;
      const auto t0 = std::chrono::steady_clock::now();
      for (int n : equal) benchmark::DoNotOptimize(line(f, ours, sizeof(ours), n));
      const auto t1 = std::chrono::steady_clock::now();
      (oursNow ? oursSeconds : libcSeconds) += std::chrono::duration<double>(t1 - t0).count();
    }
    oursFirst = !oursFirst;
  }
  state.counters["ours/libc"] = libcSeconds > 0 ? oursSeconds / libcSeconds : 0;
  state.counters["lines"] = static_cast<double>(equal.size());
  state.counters["differ"] = differ;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(equal.size()));
}

}  // namespace

BENCHMARK_CAPTURE(BM_Format, Integers, Integers);
BENCHMARK_CAPTURE(BM_Format, Strings, Strings);
BENCHMARK_CAPTURE(BM_Format, Floats, Floats);
BENCHMARK_CAPTURE(BM_Format, LogLine, LogLine);
BENCHMARK_MAIN();
