// Printing 100,000 console lines while standard output is a pipe (drained by another thread, as a
// service manager or a shell pipeline would) and the console log goes to a file. Reports lines per
// second, counting the final drain of the log at close, and the longest time one print kept its
// caller. Compare: logfile 0 is the console alone; logfile 1 should stay close to it (the caller
// only copies into the ring) with stalls far below a server frame (50 ms); logfile 2 writes every
// flush to the OS at once and shows what an unbuffered log costs. The first print of a run, which
// opens the log file, is reported apart (first_print_us); stalls_over_100us counts the others
// that kept their caller longer than 100 us.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/arcommon_mem.h"
#include "core/common.h"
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

// Points standard output at a pipe that a thread empties, for the lifetime of the object.
class PipedStdout {
 public:
  PipedStdout() {
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    reader_ = std::thread([fd = fds[0]] {
      char buf[65536];
      while (read(fd, buf, sizeof(buf)) > 0) {
      }
      close(fd);
    });
  }
  ~PipedStdout() {
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);  // the pipe's last writer goes: the reader sees its end
    close(saved_);
    reader_.join();
  }

 private:
  int saved_;
  std::thread reader_;
};

void BM_PrintLines(benchmark::State &state) {
  StartEngine();
  const int mode = static_cast<int>(state.range(0));
  double longestStallUs = 0;
  double openUs = 0;
  int over100 = 0;
  double seconds = 0;
  for (auto _ : state) {
    PipedStdout piped;
    Cvar_SetEnum(com_logfile, mode);
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < kLines; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      Com_Printf(CON_CHANNEL_DONT_FILTER, "bench line %d: a server message of typical length here\n", i);
      auto t1 = std::chrono::steady_clock::now();
      const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
      // The first print opens (and rotates) the log file; the rest only queue.
      if (i == 0) {
        openUs = std::max(openUs, us);
        continue;
      }
      longestStallUs = std::max(longestStallUs, us);
      over100 += us > 100;
    }
    Com_CloseLogFiles();  // the log is on disk when this returns
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
  state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(kLines) * state.iterations() / seconds);
  state.counters["longest_stall_us"] = longestStallUs;
  state.counters["stalls_over_100us"] = over100;
  state.counters["first_print_us"] = openUs;
}
BENCHMARK(BM_PrintLines)->ArgName("logfile")->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
