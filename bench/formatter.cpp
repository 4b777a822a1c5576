// Ar_vsnprintf against the C library's vsnprintf on the same formats and arguments: integers,
// strings, floats and a typical mixed log line. Prints the time ratio (ours / C library) per
// format; near 1 or below is the aim, since every message and reply goes through the formatter.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>

#include "core/arshared.h"

namespace {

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

template <int (*Format)(char *, size_t, const char *, ...)>
void BM_Integers(benchmark::State &state) {
  char buf[256];
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Format(buf, sizeof(buf), "%d %5i %-8u %08x %X", i, -i, i * 7u, i * 13u, i));
    ++i;
  }
}

template <int (*Format)(char *, size_t, const char *, ...)>
void BM_Strings(benchmark::State &state) {
  char buf[256];
  const char *name = "^1Player^7Name";
  for (auto _ : state) {
    benchmark::DoNotOptimize(Format(buf, sizeof(buf), "\\name\\%s\\rate\\%s\\%-20s|%.5s", name, "25000", "key", name));
  }
}

template <int (*Format)(char *, size_t, const char *, ...)>
void BM_Floats(benchmark::State &state) {
  char buf[256];
  double v = 1.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Format(buf, sizeof(buf), "%f %.2f %g %e", v, -v * 3.5, v * 1e-3, v * 12345.678));
    v += 0.37;
    if (v > 1e6) v = 1.0;
  }
}

template <int (*Format)(char *, size_t, const char *, ...)>
void BM_LogLine(benchmark::State &state) {
  char buf[1024];
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Format(buf, sizeof(buf), "%i:%02i %s: %s (%d.%d.%d.%d:%d) said \"%s\" after %.1f s\n",
                                    n % 60, n % 59, "Say", "SomePlayer", 192, 168, 1, n & 255, 28960,
                                    "hello there everyone", n * 0.05));
    ++n;
  }
}

BENCHMARK_TEMPLATE(BM_Integers, ArFormat)->Name("Integers/Ar");
BENCHMARK_TEMPLATE(BM_Integers, LibcFormat)->Name("Integers/libc");
BENCHMARK_TEMPLATE(BM_Strings, ArFormat)->Name("Strings/Ar");
BENCHMARK_TEMPLATE(BM_Strings, LibcFormat)->Name("Strings/libc");
BENCHMARK_TEMPLATE(BM_Floats, ArFormat)->Name("Floats/Ar");
BENCHMARK_TEMPLATE(BM_Floats, LibcFormat)->Name("Floats/libc");
BENCHMARK_TEMPLATE(BM_LogLine, ArFormat)->Name("LogLine/Ar");
BENCHMARK_TEMPLATE(BM_LogLine, LibcFormat)->Name("LogLine/libc");

// Console output plus a record of the time per iteration of every run, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      nsPerIteration[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> nsPerIteration;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\nAr_vsnprintf time / C library vsnprintf time (below 1: ours is faster)\n");
  for (const char *name : {"Integers", "Strings", "Floats", "LogLine"}) {
    auto ours = reporter.nsPerIteration.find(std::string(name) + "/Ar");
    auto libc = reporter.nsPerIteration.find(std::string(name) + "/libc");
    if (ours == reporter.nsPerIteration.end() || libc == reporter.nsPerIteration.end() || libc->second <= 0) continue;
    printf("  %-10s %.2f  (%.0f ns vs %.0f ns)\n", name, ours->second / libc->second, ours->second, libc->second);
  }
  benchmark::Shutdown();
  return 0;
}
