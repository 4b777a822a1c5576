// What a real server spends on its clients: the program on the sample content (the sample map and
// its game type, where every joining player spawns) at sv_fps 20, with 16 and then 64 headless
// clients (4 and 8 in the short mode) on loopback (the test client of the process tests, on the
// project's own codec, a thread for each 16), each walking with a move every 33 ms and decoding every
// snapshot. Prints the server's processor time per server frame, the kernel's share of it, its
// wake-ups per second and how many of the snapshots came as deltas.
//   bench_server_clients [program]
// measures another build of the server (an earlier one, for a comparison) on this build's sample
// content.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_short.h"
#include "core/arcommon_mem.h"
#include "../tests/server/server_fixture.h"
#include "../tests/support/process.h"
#include "../tests/support/test_client.h"

namespace {

using Clock = std::chrono::steady_clock;

// The processor time of a process: user and system in clock ticks (their ratio is the kernel's
// share), the total to the nanosecond from the scheduler where it keeps it (ticks are coarse for a
// few seconds).
struct ProcessTimes {
  double user = 0;
  double system = 0;
  double total = 0;
  long long wakeups = 0;
};

ProcessTimes ReadTimes(pid_t pid) {
  ProcessTimes t;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return t;
  const char *p = text.c_str() + close + 2;
  for (int field = 3; *p && field < 14;) {
    if (*p++ == ' ') ++field;
  }
  unsigned long long utime = 0, stime = 0;
  if (sscanf(p, "%llu %llu", &utime, &stime) != 2) return t;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  t.user = static_cast<double>(utime) / tick;
  t.system = static_cast<double>(stime) / tick;
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long runNs = 0;
  // A kernel that keeps no scheduler statistics (a sandbox's) shows 0: the ticks then.
  t.total = schedstat >> runNs && runNs > 0 ? static_cast<double>(runNs) / 1e9 : t.user + t.system;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.wakeups = atoll(line.c_str() + 24);
  }
  return t;
}

struct Figures {
  int joined = 0;
  double usecPerFrame = 0;
  double kernelShare = 0;
  double wakeupsPerSecond = 0;
  long long snapshots = 0;
  long long deltas = 0;
};

// The snapshots a drive decoded: all of them, and those written against a base (the others came
// whole, as to a client whose acknowledgement fell too far behind).
struct Decoded {
  long long snapshots = 0;
  long long deltas = 0;
};

// Sends each client's move when due and handles what came, for ms.
Decoded DriveGroup(test_client::Client *const *clients, size_t count, int ms) {
  Decoded d;
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  constexpr int kMoveEveryMs = 33;
  auto nextMove = Clock::now();
  constexpr int kWalk = 127;
  int walkRight = 0;
  while (Clock::now() < end) {
    const bool move = Clock::now() >= nextMove;
    if (move) {
      nextMove += std::chrono::milliseconds(kMoveEveryMs);
      walkRight = walkRight >= 127 ? -127 : walkRight + 1;  // a slow sweep from left to right and back
    }
    for (size_t i = 0; i < count; ++i) {
      test_client::Client *c = clients[i];
      if (move) {
        c->setMoveTime(c->moveTime() + kMoveEveryMs);
        c->SendMessage(c->Move(1, c->moveTime(), kWalk, walkRight));
      }
      const int last = c->snapshots.empty() ? 0 : c->snapshots.back().sequence;
      c->Pump(0);
      for (auto s = c->snapshots.rbegin(); s != c->snapshots.rend() && s->sequence > last; ++s) {
        d.snapshots += s->valid;
        d.deltas += s->valid && s->deltaNum != 0;
      }
    }
    usleep(2000);
  }
  return d;
}

// Drives every client for ms, a thread for each 16 of them, so that the clients' own decoding keeps
// up and they acknowledge what came (a client that falls behind gets whole snapshots, which cost
// the server more); the server's output is read and dropped meanwhile (a full pipe would stop it).
constexpr size_t kClientsPerThread = 16;
Decoded Drive(zarvo_test::ServerProcess &server, std::vector<std::unique_ptr<test_client::Client>> &clients,
              int ms) {
  std::vector<test_client::Client *> all;
  for (auto &c : clients) all.push_back(c.get());
  std::vector<Decoded> parts((all.size() + kClientsPerThread - 1) / kClientsPerThread);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < parts.size(); ++t) {
    const size_t first = t * kClientsPerThread;
    const size_t count = std::min(kClientsPerThread, all.size() - first);
    threads.emplace_back([&parts, &all, t, first, count, ms] { parts[t] = DriveGroup(&all[first], count, ms); });
  }
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    server.discardOutput();
    usleep(2000);
  }
  Decoded d;
  for (size_t t = 0; t < threads.size(); ++t) {
    threads[t].join();
    d.snapshots += parts[t].snapshots;
    d.deltas += parts[t].deltas;
  }
  server.discardOutput();
  return d;
}

Figures Measure(const std::string &program, const std::string &base, int count, double seconds) {
  const int port = zarvo_test::FreeGamePort();
  zarvo_test::TempDir home;
  zarvo_test::ServerProcess server(program,
                                   {"-nogui", "+set", "fs_basepath", base, "+set", "fs_homepath", home.path(), "+set",
                                    "net_port", std::to_string(port), "+set", "sv_pure", "0", "+set", "sv_maxclients",
                                    "64", "+set", "sv_fps", "20", "+map", "mp_sample"},
                                   home.path(), {});
  Figures f;
  if (!server.waitFor("-----------------------------------\n", 20000)) {
    fprintf(stderr, "the server did not start its map:\n%s\n", server.output().c_str());
    return f;
  }
  std::vector<std::unique_ptr<test_client::Identity>> ids;
  std::vector<std::unique_ptr<test_client::Client>> clients;
  for (int i = 0; i < count; ++i) {
    ids.push_back(std::make_unique<test_client::Identity>());
    auto c = std::make_unique<test_client::Client>(port, 2000 + i);
    c->name = "Bench" + std::to_string(i);
    if (c->Connect(*ids.back()) != "connectResponse" || !c->AwaitGamestate()) {
      fprintf(stderr, "client %d did not join: %s\n", i, c->Describe().c_str());
      continue;
    }
    clients.push_back(std::move(c));
    Drive(server, clients, 20);  // the others keep their moves coming while the next one joins
  }
  f.joined = static_cast<int>(clients.size());
  Drive(server, clients, 1000);  // every client active and receiving deltas
  const ProcessTimes t0 = ReadTimes(server.pid());
  const auto w0 = Clock::now();
  const Decoded decoded = Drive(server, clients, static_cast<int>(seconds * 1000));
  f.snapshots = decoded.snapshots;
  f.deltas = decoded.deltas;
  const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
  const ProcessTimes t1 = ReadTimes(server.pid());
  const double tickSeconds = (t1.user - t0.user) + (t1.system - t0.system);
  const double frames = wall * 20;
  f.usecPerFrame = (t1.total - t0.total) / frames * 1e6;
  // Below 20 clock ticks the split says little (the short mode's second): -1 then.
  constexpr double kFewestTicks = 20;
  const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  f.kernelShare = tickSeconds >= kFewestTicks * tick ? (t1.system - t0.system) / tickSeconds : -1;
  f.wakeupsPerSecond = static_cast<double>(t1.wakeups - t0.wakeups) / wall;
  server.send("quit\n");
  server.wait(5000);
  return f;
}

}  // namespace

int main(int argc, char **argv) {
  Com_InitSmallZoneMemory();
  Com_InitZoneMemory();
  server_test::RegisterServerCvars();
  test_client::InitCrypto();
  const std::string binary = ZARVO_BINARY;
  const std::string program = argc > 1 ? argv[1] : binary;
  const std::string base = binary.substr(0, binary.rfind('/')) + "/sample-base";
  const double seconds = bench_short::Pick(8.0, 1.0);
  printf("The real server on the sample map at sv_fps 20 with headless clients on loopback, each walking with a "
         "move every 33 ms, over %.0f s:\n",
         seconds);
  int failed = 0;
  for (int count : {bench_short::Pick(16, 4), bench_short::Pick(64, 8)}) {
    const Figures f = Measure(program, base, count, seconds);
    char share[64];
    if (f.kernelShare < 0) {
      snprintf(share, sizeof(share), "too few clock ticks for the kernel's share");
    } else {
      snprintf(share, sizeof(share), "%.0f %% of it in the kernel", f.kernelShare * 100);
    }
    printf("  %2d clients (%d joined): %.0f us of processor time per server frame, %s, %.0f wake-ups/s, %lld "
           "snapshots decoded (%.0f %% of them deltas)\n",
           count, f.joined, f.usecPerFrame, share, f.wakeupsPerSecond, f.snapshots,
           f.snapshots ? 100.0 * static_cast<double>(f.deltas) / static_cast<double>(f.snapshots) : 0.0);
    if (f.joined != count || f.snapshots == 0) ++failed;
  }
  return failed ? 1 : 0;
}
