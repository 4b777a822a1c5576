// What an idle server costs and how evenly its frames come.
// 1. The real program on a small map made here (map file only, zone files off), nobody connected:
//    processor time per second of wall time without a map and with the map at sv_fps 20 and 250
//    (aim: near zero; the frame loop sleeps in the network wait between frames).
// 2. The server frame in this process with the game port's sockets open, driven as the frame loop
//    drives it, at sv_fps 250 and 20: the spacing of the frames that ran (aim: the frame length,
//    jitter well under a millisecond) and the processor time it took.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/arcommon_mem.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/common_private.h"
#include "core/cvar.h"
#include "core/sys_platform.h"
#include "net/sys_net.h"
#include "script/script.h"
#include "server/server_local.h"
#include "../tests/server/server_fixture.h"
#include "../tests/support/process.h"
#include "bench_short.h"

namespace {

const double kMeasureSeconds = bench_short::Pick(5.0, 0.5);

double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // Fields after the command name: state is field 3; utime and stime are fields 14 and 15.
  const char *p = text.c_str() + close + 2;
  unsigned long long utime = 0, stime = 0;
  int field = 3;
  while (*p && field < 14) {
    if (*p++ == ' ') ++field;
  }
  if (sscanf(p, "%llu %llu", &utime, &stime) != 2) return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Wake-ups so far: the voluntary context switches of every thread of the process (each is a
// sleep that ended).
long long ProcessWakeups(pid_t pid) {
  long long total = 0;
  std::error_code ec;
  for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += atoll(line.c_str() + 24);
    }
  }
  return total;
}

struct IdleFigures {
  double cpuShare;        // processor seconds per wall second
  double wakeupsPerSecond;
};

// Starts the program, waits for `ready` in its output, then measures its processor time and
// how often it wakes.
IdleFigures IdleCpuShare(const std::string &root, const std::vector<std::string> &extra, const char *ready) {
  int out[2];
  int in[2];
  if (pipe(out) != 0 || pipe(in) != 0) return {-1, -1};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    dup2(in[0], 0);
    close(out[0]);
    close(in[1]);
    if (chdir(root.c_str()) != 0) _exit(127);
    std::vector<std::string> args = {ZARVO_BINARY, "-nogui", "+set", "fs_basepath", root + "/base", "+set",
                                     "fs_homepath", root + "/home", "+set", "useFastFiles", "0",
                                     "+set", "net_port", std::to_string(zarvo_test::FreeGamePort())};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(ZARVO_BINARY, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(in[0]);
  std::string text;
  char buf[4096];
  // A server that never gets ready (a map that fails to start) is a failed run, not a wait for ever.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  while (text.find(ready) == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(out[0], buf, sizeof(buf));
    if (n == 0) break;
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  }
  if (text.find(ready) == std::string::npos) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    close(in[1]);
    fprintf(stderr, "the server did not get ready (\"%s\"):\n%s\n", ready, text.c_str());
    return {-1, -1};
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let start-up work settle
  double cpu0 = ProcessCpuSeconds(pid);
  const long long wake0 = ProcessWakeups(pid);
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureSeconds));
  double cpu1 = ProcessCpuSeconds(pid);
  const long long wake1 = ProcessWakeups(pid);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  while (read(out[0], buf, sizeof(buf)) > 0) {
  }
  ssize_t w = write(in[1], "quit\n", 5);
  (void)w;
  close(in[1]);
  int status;
  waitpid(pid, &status, 0);
  close(out[0]);
  return {(cpu1 - cpu0) / wall, static_cast<double>(wake1 - wake0) / wall};
}

double ThreadCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct FrameFigures {
  double meanUsec;
  double stddevUsec;
  double p99DeviationUsec;
  double maxDeviationUsec;
  double cpuShare;
  int frames;
};

// Drives SV_Frame as the frame loop does (elapsed microseconds of the engine clock) and notes the
// moment of every frame that ran.
FrameFigures MeasureFrames(int fps) {
  server_test::ResetRunningServer();
  Cvar_SetInt(sv_fps, fps);
  sv.frameUsec = 1000000 / fps;

  std::vector<long long> stamps;
  unsigned int last = static_cast<unsigned int>(Sys_MicrosecondsLong());
  double cpu0 = ThreadCpuSeconds();
  long long start = Sys_MicrosecondsLong();
  while (Sys_MicrosecondsLong() - start < static_cast<long long>(kMeasureSeconds * 1e6)) {
    unsigned int now = static_cast<unsigned int>(Sys_MicrosecondsLong());
    unsigned int elapsed = now - last;
    last = now;
    if (SV_Frame(elapsed)) stamps.push_back(Sys_MicrosecondsLong());
  }
  double cpu = ThreadCpuSeconds() - cpu0;
  Cvar_SetBool(com_sv_running, qfalse);

  std::vector<double> gaps;
  for (size_t i = 1; i < stamps.size(); ++i) gaps.push_back(static_cast<double>(stamps[i] - stamps[i - 1]));
  FrameFigures f{};
  f.frames = static_cast<int>(stamps.size());
  if (gaps.empty()) return f;
  double sum = 0;
  for (double g : gaps) sum += g;
  f.meanUsec = sum / static_cast<double>(gaps.size());
  double var = 0;
  std::vector<double> dev;
  for (double g : gaps) {
    var += (g - f.meanUsec) * (g - f.meanUsec);
    dev.push_back(std::fabs(g - 1e6 / fps));
  }
  f.stddevUsec = std::sqrt(var / static_cast<double>(gaps.size()));
  std::sort(dev.begin(), dev.end());
  f.p99DeviationUsec = dev[dev.size() * 99 / 100];
  f.maxDeviationUsec = dev.back();
  f.cpuShare = cpu / kMeasureSeconds;
  return f;
}

}  // namespace

int main() {
  std::string root = std::filesystem::temp_directory_path() / "zarvo-bench-server-idle";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/base/main/maps/mp");
  std::filesystem::create_directories(root + "/home");
  std::ofstream(root + "/base/main/default_mp.cfg") << "// bench\n";
  std::ofstream(root + "/base/main/maps/mp/mp_fixture.d3dbsp", std::ios::binary) << server_test::FixtureBsp();
  zarvo_test::WriteRequiredGameScripts(root + "/base/main");
  std::string zip = "cd '" + root + "/base/main' && zip -q -j kx_base.kxd default_mp.cfg && rm default_mp.cfg";
  if (system(zip.c_str()) != 0) {
    fprintf(stderr, "zip failed\n");
    return 1;
  }

  printf("Idle program over %.0f s: processor time per second of wall time (aim: near 0) and wake-ups per\n"
         "second (voluntary context switches of all threads; aim: no more without a map than with one):\n",
         kMeasureSeconds);
  const IdleFigures noMap = IdleCpuShare(root, {}, "--- Common Initialization Complete ---");
  if (noMap.cpuShare < 0) return 1;
  printf("  no map:                %.4f s/s (%.2f %%), %.1f wake-ups/s\n", noMap.cpuShare, noMap.cpuShare * 100,
         noMap.wakeupsPerSecond);
  const IdleFigures map20 = IdleCpuShare(root, {"+map", "mp_fixture"}, "-----------------------------------\n");
  if (map20.cpuShare < 0) return 1;
  printf("  map at sv_fps 20:      %.4f s/s (%.2f %%), %.1f wake-ups/s\n", map20.cpuShare, map20.cpuShare * 100,
         map20.wakeupsPerSecond);
  const IdleFigures map250 = IdleCpuShare(root, {"+set", "sv_fps", "250", "+map", "mp_fixture"},
                                          "-----------------------------------\n");
  if (map250.cpuShare < 0) return 1;
  printf("  map at sv_fps 250:     %.4f s/s (%.2f %%), %.1f wake-ups/s\n", map250.cpuShare, map250.cpuShare * 100,
         map250.wakeupsPerSecond);
  printf("  wake-ups without a map / with a map at sv_fps 20: %.2f (aim: 1 or less)\n",
         map20.wakeupsPerSecond > 0 ? noMap.wakeupsPerSecond / map20.wakeupsPerSecond : 0.0);

  // In process, with the game port open as in the program.
  server_test::StartEngineWithNetwork(zarvo_test::FreeGamePort());
  server_test::RegisterServerCvars();
  Cvar_SetInt(sv_maxclients, 16);

  printf("Server frames in process over %.0f s (frame length 1/sv_fps; aim: jitter well under 1 ms):\n",
         kMeasureSeconds);
  for (int fps : {250, 20}) {
    FrameFigures f = MeasureFrames(fps);
    printf("  sv_fps %3d: %d frames, mean spacing %.1f us (ideal %.1f), stddev %.1f us, "
           "p99 |deviation| %.1f us, max %.1f us, cpu %.2f %%\n",
           fps, f.frames, f.meanUsec, 1e6 / fps, f.stddevUsec, f.p99DeviationUsec, f.maxDeviationUsec,
           f.cpuShare * 100);
  }
  NET_Shutdown();
  std::filesystem::remove_all(root);
  return 0;
}
