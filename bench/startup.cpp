// Start-up time of the real program: from exec to "--- Common Initialization Complete ---" with no
// map, on a minimal game folder. Prints the median and the worst of several runs (aim: under 100 ms).
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/process.h"
#include "bench_short.h"

namespace {

double TimeOneStart(const std::string &base, const std::string &cwd) {
  int out[2];
  if (pipe(out) != 0) return -1;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    const std::string port = std::to_string(zarvo_test::FreeGamePort());
    execl(ZARVO_BINARY, ZARVO_BINARY, "-nogui", "+set", "net_port", port.c_str(), "+set", "fs_basepath", base.c_str(),
          "+set", "fs_homepath", cwd.c_str(), "+quit", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  double ms = -1;
  char buf[4096];
  for (;;) {
    ssize_t n = read(out[0], buf, sizeof(buf));
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (ms < 0 && text.find("--- Common Initialization Complete ---") != std::string::npos) {
      ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
  }
  close(out[0]);
  int status;
  waitpid(pid, &status, 0);
  return ms;
}

}  // namespace

int main() {
  std::string root = std::filesystem::temp_directory_path() / "zarvo-bench-startup";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/base/main");
  std::ofstream(root + "/base/main/default_mp.cfg") << "// bench\n";
  std::string zip = "cd '" + root + "/base/main' && zip -q -j kx_base.kxd default_mp.cfg && rm default_mp.cfg";
  if (system(zip.c_str()) != 0) {
    fprintf(stderr, "startup bench: zip failed\n");
    return 1;
  }
  std::vector<double> times;
  for (int i = 0, runs = bench_short::Pick(15, 2); i < runs; ++i) {
    double ms = TimeOneStart(root + "/base", root);
    if (ms < 0) {
      fprintf(stderr, "startup bench: the server did not reach the end of its start-up\n");
      return 1;
    }
    times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  printf("start-up to \"--- Common Initialization Complete ---\": median %.1f ms, worst %.1f ms over %zu runs "
         "(target: under 100 ms)\n",
         times[times.size() / 2], times.back(), times.size());
  std::filesystem::remove_all(root);
  return 0;
}
