// What a real server spends on its players: the program on the sample content (the sample map and
// its game type, where every joining player spawns, with the sample's own bots asked for by
// scr_bots) with headless clients on loopback (the test client of the process tests, on the
// project's own codec, a thread for each 16), each walking with a move every 33 ms and decoding every
// snapshot. The rows: 16 and 64 clients at sv_fps 20 (4 and 8 in the short mode), then 63 bots and one
// client and 48 bots and 16 clients, each at sv_fps 20 and 250 (the 64 players' goal: 1 ms of processor
// time a frame), then 15 and 31 bots and one client at sv_fps 20 (the growth with the players), and
// one client alone (the fixed cost of a frame). The match has no score limit: 63 bots reach the game
// type's 50 kills within ten seconds, and a window with the match's end and the intermission in it
// would measure far less play.
// Prints the server's processor time (all its threads) per server frame and per player, the kernel's
// share of it, its wake-ups per second and how many of the snapshots came as deltas.
//   bench_server_clients [--rows=N,...] [program...]
// measures other builds of the server (an earlier one beside this one, for a comparison), each on the
// sample content beside it (its sample-base folder) or else on this build's: for two or more, every row runs each program in turn, twice, and prints each
// one's figure against the first program's.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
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
  // Every thread's run time (the frame's, and the log writer's and any other helper's): the
  // process's own file holds only its first thread's.
  unsigned long long runNs = 0;
  std::error_code error;
  for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    unsigned long long taskNs = 0;
    if (schedstat >> taskNs) runNs += taskNs;
  }
  // A kernel that keeps no scheduler statistics (a sandbox's) shows 0: the ticks then.
  t.total = runNs > 0 ? static_cast<double>(runNs) / 1e9 : t.user + t.system;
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

// Asks for the server's status until it lists the given number of bots (the sample's game type adds
// one every 0.1 s); false when it does not get there.
bool AwaitBots(zarvo_test::ServerProcess &server, int bots) {
  for (const auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end;) {
    server.discardOutput();
    server.send("status\n");
    server.waitFor("\n\n", 500);
    const std::string &out = server.output();
    int listed = 0;
    for (size_t at = out.find(" bot"); at != std::string::npos; at = out.find(" bot", at + 4)) {
      listed += at + 4 < out.size() && isdigit(static_cast<unsigned char>(out[at + 4]));
    }
    if (listed >= bots) return true;
    usleep(200000);
  }
  return false;
}

Figures Measure(const std::string &program, const std::string &base, int bots, int count, int fps,
                double seconds) {
  const int port = zarvo_test::FreeGamePort();
  zarvo_test::TempDir home;
  zarvo_test::ServerProcess server(program,
                                   {"-nogui", "+set", "fs_basepath", base, "+set", "fs_homepath", home.path(), "+set",
                                    "net_port", std::to_string(port), "+set", "sv_pure", "0", "+set", "sv_maxclients",
                                    "64", "+set", "sv_fps", std::to_string(fps), "+set", "scr_bots",
                                    std::to_string(bots), "+set", "scr_war_scorelimit", "0", "+map", "mp_sample"},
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
    std::unique_ptr<test_client::Client> c;
    // While the bots join, a connect can go unanswered: a few more tries, each a new client.
    for (int attempt = 0; attempt < 4; ++attempt) {
      c = std::make_unique<test_client::Client>(port, 2000 + i);
      c->name = "Bench" + std::to_string(i);
      if (c->Connect(*ids.back()) == "connectResponse") break;
      Drive(server, clients, 300);
    }
    if (!c->AwaitGamestate()) {
      fprintf(stderr, "client %d did not join: %s\n", i, c->Describe().c_str());
      continue;
    }
    clients.push_back(std::move(c));
    Drive(server, clients, 20);  // the others keep their moves coming while the next one joins
  }
  f.joined = static_cast<int>(clients.size());
  if (bots && !AwaitBots(server, bots)) {
    fprintf(stderr, "the server did not add its %d bots:\n%s\n", bots, server.output().c_str());
    f.joined = -1;
  }
  Drive(server, clients, 1000);  // every client active and receiving deltas, every bot playing
  const ProcessTimes t0 = ReadTimes(server.pid());
  const auto w0 = Clock::now();
  const Decoded decoded = Drive(server, clients, static_cast<int>(seconds * 1000));
  f.snapshots = decoded.snapshots;
  f.deltas = decoded.deltas;
  const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
  const ProcessTimes t1 = ReadTimes(server.pid());
  const double tickSeconds = (t1.user - t0.user) + (t1.system - t0.system);
  const double frames = wall * fps;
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

// The sample content beside a program when it has its own (an earlier build's, with its scripts),
// else this build's.
std::string ContentFor(const std::string &program, const std::string &base) {
  const std::string own = program.substr(0, program.rfind('/') + 1) + "sample-base";
  return std::filesystem::is_directory(own) ? own : base;
}

struct Row {
  int bots;
  int clients;
  int fps;
};

void Print(const char *label, const Row &row, const Figures &f, double against) {
  char share[64];
  if (f.kernelShare < 0) {
    snprintf(share, sizeof(share), "too few clock ticks for the kernel's share");
  } else {
    snprintf(share, sizeof(share), "%.0f %% in the kernel", f.kernelShare * 100);
  }
  char ratio[48] = "";
  if (against > 0) snprintf(ratio, sizeof(ratio), ", %.2f x the first program", f.usecPerFrame / against);
  const int players = row.bots + row.clients;
  printf("  %s%2d bots + %2d clients (%d joined) at sv_fps %3d: %5.0f us per server frame, %5.1f us per player "
         "(%s), %.0f wake-ups/s, %lld snapshots decoded (%.0f %% deltas)%s\n",
         label, row.bots, row.clients, f.joined, row.fps, f.usecPerFrame, f.usecPerFrame / players, share,
         f.wakeupsPerSecond, f.snapshots,
         f.snapshots ? 100.0 * static_cast<double>(f.deltas) / static_cast<double>(f.snapshots) : 0.0, ratio);
}

}  // namespace

int main(int argc, char **argv) {
  Com_InitSmallZoneMemory();
  Com_InitZoneMemory();
  server_test::RegisterServerCvars();
  test_client::InitCrypto();
  const std::string binary = ZARVO_BINARY;
  setvbuf(stdout, nullptr, _IOLBF, 0);  // each row as it is measured (a long run)
  // --rows=2,3 measures only those rows (counted from 0).
  std::vector<std::string> programs;
  std::vector<int> only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--rows=", 0) == 0) {
      std::stringstream list(arg.substr(7));
      for (std::string n; std::getline(list, n, ',');) only.push_back(atoi(n.c_str()));
    } else {
      programs.push_back(arg);
    }
  }
  if (programs.empty()) programs.push_back(binary);
  const std::string base = binary.substr(0, binary.rfind('/')) + "/sample-base";
  const double seconds = bench_short::Pick(8.0, 1.0);
  const bool compare = programs.size() > 1;
  printf("The real server on the sample map with headless clients on loopback, each walking with a move every "
         "33 ms, and the sample's bots, over %.0f s a run; the goal for 64 players: 1,000 us per frame:\n",
         seconds);
  const std::vector<Row> rows = {
      {0, bench_short::Pick(16, 4), 20},  {0, bench_short::Pick(64, 8), 20},
      {bench_short::Pick(63, 7), 1, 20},  {bench_short::Pick(63, 7), 1, 250},
      {bench_short::Pick(48, 4), bench_short::Pick(16, 4), 20}, {bench_short::Pick(48, 4), bench_short::Pick(16, 4), 250},
      // How the cost grows with the players: 16 and 32 of them at sv_fps 20, beside the 64 of row 2.
      {bench_short::Pick(15, 3), 1, 20},  {bench_short::Pick(31, 5), 1, 20},
      // The fixed cost of a frame: one client and no bots.
      {0, 1, 20},
  };
  int failed = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (!only.empty() && std::find(only.begin(), only.end(), static_cast<int>(r)) == only.end()) continue;
    const Row &row = rows[r];
    std::vector<double> sums(programs.size(), 0.0);
    const int runs = compare ? 2 : 1;
    for (int run = 0; run < runs; ++run) {
      double first = 0;
      for (size_t p = 0; p < programs.size(); ++p) {
        const Figures f = Measure(programs[p], ContentFor(programs[p], base), row.bots, row.clients, row.fps, seconds);
        if (f.joined != row.clients || f.snapshots == 0) ++failed;
        sums[p] += f.usecPerFrame;
        char label[16] = "";
        if (compare) snprintf(label, sizeof(label), "[%zu] ", p);
        if (p == 0) first = f.usecPerFrame;
        Print(label, row, f, p > 0 ? first : 0.0);
      }
    }
    if (compare) {
      for (size_t p = 1; p < programs.size(); ++p) {
        printf("  => program %zu: %.0f us per frame on average against %.0f (%.2f x)\n", p, sums[p] / runs,
               sums[0] / runs, sums[0] > 0 ? sums[p] / sums[0] : 0.0);
      }
    }
  }
  return failed ? 1 : 0;
}
