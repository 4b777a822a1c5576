// What the web admin costs a running match: the real program on the sample map at sv_fps 20 with
// 64 players (bots) and sv_webadmin on. Prints the status page's requests per second over loopback
// (each on its own connection, as a browser without keep-alive makes them; one at a time and 32 at
// once), and the server's processor time per frame while nobody asks and while 50 status pages a
// second are served, with their ratio (aim: at most 1.10).
//   bench_webadmin [program]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "admin/webadmin.h"
#include "bench_short.h"
#include "core/cvar.h"
#include "server/server_local.h"
#include "server/sv_client.h"
#include "core/arcommon_mem.h"
#include "../tests/server/server_fixture.h"
#include "../tests/support/loopback.h"
#include "../tests/support/process.h"

namespace {

using Clock = std::chrono::steady_clock;

double ProcessCpuSeconds(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long runNs = 0;
  if (schedstat >> runNs && runNs > 0) return static_cast<double>(runNs) / 1e9;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  const char *p = text.c_str() + close + 2;
  for (int field = 3; *p && field < 14;) {
    if (*p++ == ' ') ++field;
  }
  unsigned long long utime = 0, stime = 0;
  if (sscanf(p, "%llu %llu", &utime, &stime) != 2) return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The processor time of all of the process's threads (the serving thread among them).
double AllThreadsCpuSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  double sum = 0;
  for (const auto &task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream schedstat(task.path() / "schedstat");
    unsigned long long runNs = 0;
    if (schedstat >> runNs) sum += static_cast<double>(runNs) / 1e9;
  }
  return sum;
}

// One status page over a fresh connection from a loopback host of its own (the game port's TCP
// server lets a new connection from an address replace one of the same address that no service
// has claimed yet); its size, or 0 when it failed.
size_t StatusPage(int port) {
  static std::atomic<unsigned> nextHost{0};
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7f000002u + nextHost++ % 250u);
  bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof(from));
  size_t received = 0;
  if (zarvo_test::ConnectLoopbackTcp(fd, port, 5)) {
    static const char kRequest[] = "GET /status HTTP/1.0\r\nHost: bench\r\n\r\n";
    if (send(fd, kRequest, sizeof(kRequest) - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(kRequest) - 1)) {
      char buffer[65536];
      for (ssize_t n; (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;) received += static_cast<size_t>(n);
    }
  }
  close(fd);
  return received;
}

// Processor time per frame over the seconds, while pages are asked for at the rate (0: none), each
// on a thread of its own so that a page still coming (a frame or two) does not hold the next one
// back; the server's output is read and dropped meanwhile.
// The main thread's time (the frame's), and in *allThreads that of every thread of the process.
double FrameCost(zarvo_test::ServerProcess &server, int port, int perSecond, double seconds, int *served,
                 double *allThreads) {
  std::atomic<int> pages{0};
  std::vector<std::thread> askers;
  const double cpu0 = ProcessCpuSeconds(server.pid());
  const double all0 = AllThreadsCpuSeconds(server.pid());
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto next = start;
  while (Clock::now() < end) {
    if (perSecond > 0 && Clock::now() >= next) {
      next += std::chrono::microseconds(1000000 / perSecond);
      askers.emplace_back([&pages, port] {
        if (StatusPage(port) > 0) ++pages;
      });
    }
    server.discardOutput();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = ProcessCpuSeconds(server.pid()) - cpu0;
  *allThreads = (AllThreadsCpuSeconds(server.pid()) - all0) / (wall * 20) * 1e6;
  for (std::thread &t : askers) t.join();
  *served = pages;
  return cpu / (wall * 20) * 1e6;
}

// Status pages per second with this many connections asking one after another.
double Throughput(zarvo_test::ServerProcess &server, int port, int connections, double seconds) {
  std::atomic<int> pages{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> askers;
  const auto start = Clock::now();
  for (int i = 0; i < connections; ++i) {
    askers.emplace_back([&] {
      while (!stop) {
        if (StatusPage(port) > 0) ++pages;
      }
    });
  }
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    server.discardOutput();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop = true;
  for (std::thread &t : askers) t.join();
  return pages / std::chrono::duration<double>(Clock::now() - start).count();
}

// The status page alone, built in this process over 64 connected players: microseconds a page.
double PageBuildMicroseconds(int pages) {
  server_test::RegisterServerCvars();
  server_test::ResetRunningServer();
  Cvar_SetInt(sv_maxclients, MAX_CLIENTS);
  for (int i = 0; i < MAX_CLIENTS; ++i) {
    svs.clients[i].state = CS_ACTIVE;
    snprintf(svs.clients[i].name, sizeof(svs.clients[i].name), "^%dPlayer<%d>", i % 10, i);
  }
  static char page[HTTP_PAGE_BUFFER_SIZE];
  int length = 0;
  const auto start = Clock::now();
  for (int i = 0; i < pages; ++i) length += Webadmin_BuildMessage(page, sizeof(page), "/status", nullptr, "", 0);
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / pages;
  memset(&svs, 0, sizeof(svs));
  return length > 0 ? us : -1;
}

}  // namespace

int main(int argc, char **argv) {
  Com_InitSmallZoneMemory();
  Com_InitZoneMemory();
  printf("The status page built in this process over 64 connected players: %.1f us a page\n",
         PageBuildMicroseconds(bench_short::Pick(2000, 50)));
  const std::string binary = ZARVO_BINARY;
  const std::string program = argc > 1 ? argv[1] : binary;
  const std::string base = binary.substr(0, binary.rfind('/')) + "/sample-base";
  const int players = bench_short::Pick(64, 8);
  const double seconds = bench_short::Pick(6.0, 0.5);
  const int port = zarvo_test::FreeGamePort();
  zarvo_test::TempDir home;
  zarvo_test::ServerProcess server(
      program,
      {"-nogui", "+set", "fs_basepath", base, "+set", "fs_homepath", home.path(), "+set", "net_port",
       std::to_string(port), "+set", "sv_webadmin", "1", "+set", "sv_maxclients", std::to_string(players), "+set",
       "scr_bots", std::to_string(players), "+set", "sv_fps", "20", "+map", "mp_sample"},
      home.path(), {});
  if (!server.waitFor("-----------------------------------\n", 20000)) {
    fprintf(stderr, "the server did not start its map:\n%s\n", server.output().c_str());
    return 1;
  }
  // The bots join over the first seconds; the match settles before anything is measured.
  const auto settle = Clock::now() + std::chrono::seconds(bench_short::Pick(8, 2));
  while (Clock::now() < settle) {
    server.discardOutput();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const size_t pageBytes = StatusPage(port);
  if (pageBytes == 0) {
    fprintf(stderr, "the status page did not come\n");
    return 1;
  }

  const double oneAtATime = Throughput(server, port, 1, seconds / 2);
  const double manyAtOnce = Throughput(server, port, 32, seconds / 2);

  // The match's own cost drifts by a third within seconds (kills, respawns, who sees whom), so quiet
  // and serving windows of one second take turns and each kind is summed.
  const int pairs = bench_short::Pick(8, 1);
  const double window = bench_short::Pick(1.0, 0.25);
  int loadServed = 0;
  double idleSum = 0;
  double loadedSum = 0;
  double idleAllSum = 0;
  double loadedAllSum = 0;
  for (int i = 0; i < pairs; ++i) {
    int served = 0;
    double all = 0;
    idleSum += FrameCost(server, port, 0, window, &served, &all);
    idleAllSum += all;
    loadedSum += FrameCost(server, port, 50, window, &served, &all);
    loadedAllSum += all;
    loadServed += served;
  }
  const double idle = idleSum / pairs;
  const double loaded = loadedSum / pairs;
  const double idleAll = idleAllSum / pairs;
  const double loadedAll = loadedAllSum / pairs;
  printf("The web admin on the real server, sample map, sv_fps 20, %d bots:\n", players);
  printf("  status page (%zu bytes) over loopback, a connection each: %.0f requests/s one at a time (a request is "
         "answered at the frame after it arrived), %.0f requests/s with 32 asking at once\n",
         pageBytes, oneAtATime, manyAtOnce);
  printf("  processor time per frame, %d quiet and serving windows of %.2f s taking turns: %.0f us quiet, %.0f us "
         "while serving 50 pages a second (%d served): ratio %.2f (aim <= 1.10)\n",
         pairs, window, idle, loaded, loadServed, idle > 0 ? loaded / idle : 0.0);
  printf("  all of the process's threads (the web admin's serving thread and the workers with the frame): %.0f us "
         "a frame quiet, %.0f us serving: ratio %.2f\n",
         idleAll, loadedAll, idleAll > 0 ? loadedAll / idleAll : 0.0);
  server.send("quit\n");
  server.wait(5000);
  return loadServed > 0 ? 0 : 1;
}
