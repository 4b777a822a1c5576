// Printing 100,000 console lines while standard output is a pipe (drained by another thread, as a
// service manager or a shell pipeline would; at once, or slowly: 4 KB a millisecond, slower than
// the lines come) and the console log goes to a file. Reports lines per
// second, counting the final drain of the log at close, and the longest time one print kept its
// caller. Compare: logfile 0 is the console alone; logfile 1 should stay close to it (the caller
// only copies into the ring) with stalls far below a server frame (50 ms); logfile 2 writes every
// flush to the OS at once and shows what an unbuffered log costs. The first print of a run, which
// opens the log file, is reported apart (first_print_us); stalls_over_100us counts the others
// that kept their caller longer than 100 us. Each such stall is told by the thread's context
// switches during the print: blocked (it waited: a full pipe, a lock, a sleep; the longest is
// longest_blocked_us), preempted (the scheduler gave its core to another thread, as happens on a
// loaded machine; longest_preempted_us), or on its own core throughout (stalls_on_cpu).
// console_lines_out counts the lines the reader got per run (with any warning of dropped lines):
// a reader slower than the printing gets fewer than were printed, and the printing does not wait.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <string>
#include <thread>

#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/logfile.h"
#include "core/sys_thread.h"

extern cvar_record_t *com_logfile;

namespace {

constexpr int kLines = 100000;
const char *const kLogfileNames[] = {"disabled", "async file write", "sync file write", nullptr};

// A scratch base and home path with the one archive the filesystem needs to start.
void StartEngine() {
  static bool started = false;
  if (started) return;
  started = true;
  Com_InitLoaderServices({.upTo = COM_LOADER_MEMORY});
  char tmpl[] = "/tmp/zarvo-bench-log-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  std::string root = tmpl;
  std::string cmd = "mkdir -p '" + root + "/main' && cd '" + root +
                    "/main' && echo '// defaults' > default_mp.cfg && zip -q kx_00.kxd default_mp.cfg";
  if (system(cmd.c_str()) != 0) std::abort();
  SEH_InitLanguage();
  Cvar_Set("fs_basepath", root.c_str());
  Cvar_Set("fs_homepath", root.c_str());
  FS_Startup("main");
  com_logfile = Cvar_RegisterEnum("logfile", kLogfileNames, 0, 0, "Write to logfile");
}

// Voluntary and involuntary context switches of the calling thread so far.
struct Switches {
  long voluntary;
  long involuntary;
  long pageFaults;
};
Switches ThreadSwitches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return {usage.ru_nvcsw, usage.ru_nivcsw, usage.ru_minflt + usage.ru_majflt};
}

enum StdoutKind { STDOUT_NULL = 0, STDOUT_PIPE = 1, STDOUT_SLOW_PIPE = 2 };

// Points standard output at a pipe that a thread empties (at once, or 4 KB a millisecond), or at
// /dev/null, for the lifetime of the object. With /dev/null the console never waits for a reader:
// what still blocks is the log.
class PipedStdout {
 public:
  explicit PipedStdout(StdoutKind kind) {
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    if (kind == STDOUT_NULL) {
      const int null = open("/dev/null", O_WRONLY);
      if (null < 0) std::abort();
      dup2(null, STDOUT_FILENO);
      close(null);
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    const bool slow = kind == STDOUT_SLOW_PIPE;
    reader_ = std::thread([this, fd = fds[0], slow] {
      char buf[65536];
      for (ssize_t n; (n = read(fd, buf, slow ? 4096 : sizeof(buf))) > 0;) {
        lines_ += static_cast<int>(std::count(buf, buf + n, '\n'));
        if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      close(fd);
    });
  }
  ~PipedStdout() { Restore(); }
  // Gives standard output back once everything printed has reached the reader; the lines it read.
  int Restore() {
    if (saved_ >= 0) {
      CON_FlushOutput();  // what the console still queues goes to this pipe, not to the next output
      fflush(stdout);
      dup2(saved_, STDOUT_FILENO);  // the pipe's last writer goes: the reader sees its end
      close(saved_);
      saved_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    return lines_.load();
  }

 private:
  int saved_;
  std::thread reader_;
  std::atomic<int> lines_{0};
};

void BM_PrintLines(benchmark::State &state) {
  StartEngine();
  const int mode = static_cast<int>(state.range(0));
  double longestStallUs = 0;
  double openUs = 0;
  int over100 = 0;
  int blocked = 0, preempted = 0, onCpu = 0, onCpuFaulting = 0;
  double longestBlockedUs = 0, longestPreemptedUs = 0;
  double seconds = 0;
  long long linesOut = 0;
  for (auto _ : state) {
    PipedStdout piped(static_cast<StdoutKind>(state.range(1)));
    Cvar_SetEnum(com_logfile, mode);
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < kLines; ++i) {
      const Switches s0 = ThreadSwitches();
      auto t0 = std::chrono::steady_clock::now();
      Com_Printf(CON_CHANNEL_DONT_FILTER, "bench line %d: a server message of typical length here\n", i);
      auto t1 = std::chrono::steady_clock::now();
      const Switches s1 = ThreadSwitches();
      const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
      // The first print opens (and rotates) the log file; the rest only queue.
      if (i == 0) {
        openUs = std::max(openUs, us);
        continue;
      }
      longestStallUs = std::max(longestStallUs, us);
      if (us <= 100) continue;
      over100++;
      if (s1.voluntary != s0.voluntary) {
        blocked++;
        longestBlockedUs = std::max(longestBlockedUs, us);
      } else if (s1.involuntary != s0.involuntary) {
        preempted++;
        longestPreemptedUs = std::max(longestPreemptedUs, us);
      } else {
        onCpu++;
        onCpuFaulting += s1.pageFaults != s0.pageFaults;
      }
    }
    Com_CloseLogFiles();  // the log is on disk when this returns
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    linesOut += piped.Restore();
  }
  state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(kLines) * state.iterations() / seconds);
  state.counters["longest_stall_us"] = longestStallUs;
  state.counters["stalls_over_100us"] = over100;
  state.counters["first_print_us"] = openUs;
  state.counters["stalls_blocked"] = blocked;
  state.counters["longest_blocked_us"] = longestBlockedUs;
  state.counters["stalls_preempted"] = preempted;
  state.counters["longest_preempted_us"] = longestPreemptedUs;
  state.counters["stalls_on_cpu"] = onCpu;
  state.counters["stalls_on_cpu_faulting"] = onCpuFaulting;
  state.counters["console_lines_out"] = static_cast<double>(linesOut) / static_cast<double>(state.iterations());
}
// The floor: the same timing around work of about a print's length (the line formatted 16 times
// into a buffer), with no console, no log and no system call. A stall here is the machine's
// (another thread or guest on the core, an interrupt), and bounds what the printing figures can
// show: a virtual machine's own core being taken away shows as a stall on the CPU.
void BM_FormatLinesOnly(benchmark::State &state) {
  double longestStallUs = 0;
  int over100 = 0, onCpu = 0;
  char line[128];
  for (auto _ : state) {
    for (int i = 0; i < kLines; ++i) {
      const Switches s0 = ThreadSwitches();
      auto t0 = std::chrono::steady_clock::now();
      for (int k = 0; k < 16; ++k) {
        Com_sprintf(line, sizeof(line), "bench line %d: a server message of typical length here\n", i + k);
        benchmark::DoNotOptimize(line);
      }
      auto t1 = std::chrono::steady_clock::now();
      const Switches s1 = ThreadSwitches();
      const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
      longestStallUs = std::max(longestStallUs, us);
      if (us <= 100) continue;
      over100++;
      onCpu += s1.voluntary == s0.voluntary && s1.involuntary == s0.involuntary;
    }
  }
  state.counters["lines_per_s"] = benchmark::Counter(16.0 * kLines * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["longest_stall_us"] = longestStallUs;
  state.counters["stalls_over_100us"] = over100;
  state.counters["stalls_on_cpu"] = onCpu;
}
BENCHMARK(BM_FormatLinesOnly)->Iterations(3)->Unit(benchmark::kMillisecond);

// console 1: standard output is a pipe; 2: a pipe read slowly; 0: /dev/null.
BENCHMARK(BM_PrintLines)
    ->ArgNames({"logfile", "console"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({0, 2})
    ->Args({1, 2})
    ->Args({2, 2})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
