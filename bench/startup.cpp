// Start-up time of the real program: from exec to "--- Common Initialization Complete ---" with no
// map, on a minimal game folder (aim: under 100 ms); and from exec to the first answer to a
// getinfo request on the sample map, with zone files and with loose files (aim: under 30 ms),
// asked every 200 us on loopback. Prints the median and the worst of several runs. Given builds
// of the server (bench_startup old/Zarvo-Morrow new/Zarvo-Morrow), the map start is timed for
// each in turn, run by run, each with the sample-base beside it, and the ratio of the medians
// printed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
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
#include "bench_stats.h"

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

// Exec to the first getinfo answer on the sample map; -1 when none came within 20 s.
double TimeToFirstAnswer(const std::string &binary, const std::string &base, const std::string &home,
                         bool zones) {
  const int port = zarvo_test::FreeGamePort();
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(static_cast<uint16_t>(port));
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    if (chdir(home.c_str()) != 0) _exit(127);
    setenv("ZARVO_NOGUI", "1", 1);
    const std::string portText = std::to_string(port);
    execl(binary.c_str(), binary.c_str(), "+set", "fs_basepath", base.c_str(), "+set", "fs_homepath", home.c_str(),
          "+set", "net_port", portText.c_str(), "+set", "useFastFiles", zones ? "1" : "0", "+map", "mp_sample",
          static_cast<char *>(nullptr));
    _exit(127);
  }
  const std::string request = std::string(4, '\xff') + "getinfo 1";
  double ms = -1;
  char buf[2048];
  for (;;) {
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (elapsed > 20000) break;
    sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr *>(&server), sizeof(server));
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) {
      usleep(200);
      if (poll(&p, 1, 0) <= 0) continue;
    }
    const ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n > 4 && std::string(buf + 4, static_cast<size_t>(n) - 4).rfind("infoResponse", 0) == 0) {
      ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      break;
    }
  }
  close(fd);
  kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
  return ms;
}

// The map start of each build, in turn run by run; false when one never answered.
bool TimeMapStarts(const std::vector<std::string> &binaries, const std::string &root) {
  const int runs = bench_short::Pick(15, 1);
  for (bool zones : {true, false}) {
    std::vector<std::vector<double>> times(binaries.size());
    for (int r = 0; r < runs; ++r) {
      for (size_t b = 0; b < binaries.size(); ++b) {
        std::string base = std::filesystem::path(binaries[b]).parent_path() / "sample-base";
        if (!std::filesystem::exists(base)) base = std::string(ZARVO_SOURCE_DIR) + "/build/sample-base";
        const std::string home = root + "/home" + std::to_string(b);
        std::filesystem::create_directories(home);
        const double ms = TimeToFirstAnswer(binaries[b], base, home, zones);
        if (ms < 0) {
          fprintf(stderr, "startup bench: %s never answered getinfo on the sample map\n", binaries[b].c_str());
          return false;
        }
        times[b].push_back(ms);
      }
    }
    for (size_t b = 0; b < binaries.size(); ++b) {
      std::vector<double> sorted = times[b];
      std::sort(sorted.begin(), sorted.end());
      printf("start-up to the first getinfo answer on mp_sample, %s: median %.1f ms, worst %.1f ms over %d runs "
             "(target: under 30 ms)%s%s",
             zones ? "zone files" : "loose files", bench_stats::Median(sorted), sorted.back(), runs,
             binaries.size() > 1 ? "  " : "", binaries.size() > 1 ? binaries[b].c_str() : "");
      if (b > 0) printf("  ratio to the first %.2f", bench_stats::Median(times[b]) / bench_stats::Median(times[0]));
      printf("\n");
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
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
  std::vector<std::string> binaries;
  for (int i = 1; i < argc; ++i) binaries.emplace_back(std::filesystem::absolute(argv[i]).string());
  if (binaries.empty()) binaries.emplace_back(ZARVO_BINARY);
  const bool ok = TimeMapStarts(binaries, root);
  std::filesystem::remove_all(root);
  return ok ? 0 : 1;
}
