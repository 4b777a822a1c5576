// Direct downloads from the real server on loopback: a 16 MB mod archive of incompressible bytes,
// streamed to one test client and then to 16 at once, each asking for the whole file as one range.
// For each phase it prints the bytes per second each client and all clients together received,
// beside the limits the settings allow (sv_maxDownloadRate, the block cap of the reliable
// transport's window: 2 x 24,000 bytes a second at sv_fps 20, the transport's own pace of 20
// fragments of 1,200 bytes a second, and the file data that pace carries when each block message
// is cut into whole fragments), and the server's processor time per server frame while the
// downloads ran, beside the same with the clients in but idle.
//
//   bench_downloads [--seconds N] [--whole]
//
// The transport paces each client, so a whole 16 MB file takes minutes: each phase runs N seconds
// (default 30) and the time the whole file would take is projected; --whole runs each phase until
// every client has the file. ZARVO_BENCH_SHORT=1 (the test run) uses a 2 MB archive and 3 seconds.
// The exit code is 1 when the server did not start, a client could not join or begin its download,
// or a client received no byte or a byte out of place.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../tests/server/server_fixture.h"
#include "../tests/support/process.h"
#include "../tests/support/test_client.h"
#include "bench_short.h"
#include "server/sv_connect.h"
#include "server/sv_download.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kArchive[] = "mods/dlbench/zz_dlbench.kxd";
constexpr int kManyClients = 16;
constexpr int kServerFps = 20;
constexpr int kTransportWindow = 24000;  // the reliable transport's data send window, bytes
constexpr int kMovesPerSecond = 30;
constexpr int kTransportFragmentsPerSecond = 20;  // the transport's pace per client, as built
constexpr int kFragmentBytes = 1200;
constexpr int kBlockHeaderBytes = 4 + 4 + 1 + 4 + 2;  // length, type, sub-command, offset, size

struct Settings {
  double seconds = 30;
  bool whole = false;
  int megabytes = 16;
};

Settings ParseArguments(int argc, char **argv) {
  Settings s;
  if (bench_short::Short()) {
    s.seconds = 3;
    s.megabytes = 2;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      s.seconds = atof(argv[++i]);
    } else if (a == "--whole") {
      s.whole = true;
    } else {
      fprintf(stderr, "usage: %s [--seconds N] [--whole]\n", argv[0]);
      exit(2);
    }
  }
  if (s.seconds <= 0) {
    fprintf(stderr, "the seconds must be above 0\n");
    exit(2);
  }
  return s;
}

int Long(const std::string &s, size_t at) {
  int v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

std::string PutLong(int v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

// Processor time of the process so far (user and system), in milliseconds; -1 when unreadable.
double CpuMsec(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
  const char *p = stat.c_str() + close + 2;
  unsigned long long utime = 0, stime = 0;
  if (sscanf(p, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return -1;
  return 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Downloader {
  std::unique_ptr<test_client::Identity> id;
  std::unique_ptr<test_client::Client> client;
  long long received = 0;
  int nextOffset = 0;
  bool done = false;
  bool misplaced = false;
};

// Takes the blocks that came; a block must start where the last one ended and hold the file's bytes.
void Collect(Downloader &d, const std::string &file) {
  for (const std::string &m : d.client->downloadMessages) {
    if (m.size() < 7 || m[0] != DL_SERVER_BLOCK) continue;
    const int offset = Long(m, 1);
    const int size = static_cast<unsigned char>(m[5]) | static_cast<unsigned char>(m[6]) << 8;
    if (size == 0) {
      d.done = true;
      continue;
    }
    if (offset != d.nextOffset || static_cast<size_t>(offset + size) > file.size() || m.size() != 7u + size ||
        file.compare(static_cast<size_t>(offset), static_cast<size_t>(size), m, 7, static_cast<size_t>(size)) != 0) {
      d.misplaced = true;
    }
    d.received += size;
    d.nextOffset = offset + size;
  }
  d.client->downloadMessages.clear();
  d.client->snapshots.clear();
  d.client->commands.clear();
}

// Pumps every client for the duration (or until all are done with --whole); the seconds it ran.
// The server's output is read and dropped as it goes: a full pipe would stop the server.
double Pump(zarvo_test::ServerProcess &server, std::vector<Downloader> &all, const std::string &file, double seconds,
            bool whole) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  // Every client sends about kMovesPerSecond packets, as a player's game would.
  const int slice = 1000 / kMovesPerSecond / static_cast<int>(all.size()) > 2
                        ? 1000 / kMovesPerSecond / static_cast<int>(all.size())
                        : 2;
  for (;;) {
    bool allDone = true;
    server.discardOutput();
    for (Downloader &d : all) {
      if (d.done) continue;
      d.client->Play(slice, slice);
      Collect(d, file);
      allDone = allDone && d.done;
    }
    if (allDone || (!whole && Clock::now() >= end)) break;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Phase {
  double seconds = 0;
  double cpuMsec = 0;
  long long bytes = 0;
  double slowest = 0;  // bytes per second of the slowest client
  bool ok = true;
};

Phase RunPhase(zarvo_test::ServerProcess &server, int port, int clients, int firstQport, const std::string &file,
               const Settings &settings, double *idleCpuPerFrame) {
  Phase phase;
  std::vector<Downloader> all(static_cast<size_t>(clients));
  // The line that tells a client is active is a developer line; the download lines that follow
  // are developer lines too, and are not wanted.
  server.send("set developer 1\n");
  for (int i = 0; i < clients; ++i) {
    Downloader &d = all[static_cast<size_t>(i)];
    d.id = std::make_unique<test_client::Identity>();
    // The server turns away a connection from an address with one not yet completed: try again.
    std::string failed;
    for (int attempt = 0; attempt < 10; ++attempt) {
      d.client = std::make_unique<test_client::Client>(port, firstQport + i);
      d.client->name = "Dl" + std::to_string(firstQport + i);
      failed = test_client::Join(*d.client, *d.id, server);
      if (failed.find("uncompleted connection") == std::string::npos) break;
      server.discardOutput();
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (!failed.empty()) {
      fprintf(stderr, "client %d could not join: %s\n", i, failed.c_str());
      phase.ok = false;
      return phase;
    }
  }
  server.send("set developer 0\n");
  server.discardOutput();
  // The clients in and idle: the server's cost per frame without downloads.
  const double idleStart = CpuMsec(server.pid());
  const double idleSeconds = Pump(server, all, file, settings.seconds < 3 ? settings.seconds : 3, false);
  *idleCpuPerFrame = (CpuMsec(server.pid()) - idleStart) / (idleSeconds * kServerFps);

  for (Downloader &d : all) {
    d.client->QueueReliable(RELIABLE_MSG_DOWNLOAD, std::string("\x00", 1) + kArchive + std::string(1, '\0'));
  }
  // Every client waits for the file-begins message before it selects the whole file.
  const Clock::time_point beginBy = Clock::now() + std::chrono::seconds(10);
  for (Downloader &d : all) {
    bool begun = false;
    while (!begun && Clock::now() < beginBy) {
      server.discardOutput();
      d.client->Play(20);
      for (const std::string &m : d.client->downloadMessages) begun = begun || (m.size() >= 9 && m[0] == DL_SERVER_BEGIN);
      d.client->downloadMessages.clear();
    }
    if (!begun) {
      fprintf(stderr, "a client got no file-begins message\n");
      phase.ok = false;
      return phase;
    }
  }
  for (Downloader &d : all) {
    d.client->QueueReliable(RELIABLE_MSG_DOWNLOAD, std::string("\x03", 1) + PutLong(0) + PutLong(1 << 30));
  }
  const double cpuStart = CpuMsec(server.pid());
  phase.seconds = Pump(server, all, file, settings.seconds, settings.whole);
  phase.cpuMsec = CpuMsec(server.pid()) - cpuStart;
  phase.slowest = -1;
  for (const Downloader &d : all) {
    phase.bytes += d.received;
    const double rate = static_cast<double>(d.received) / phase.seconds;
    if (phase.slowest < 0 || rate < phase.slowest) phase.slowest = rate;
    if (d.received == 0 || d.misplaced) phase.ok = false;
  }
  for (Downloader &d : all) d.client->SendMessage(d.client->ClientCommand("disconnect"));
  return phase;
}

}  // namespace

int main(int argc, char **argv) {
  const Settings settings = ParseArguments(argc, argv);
  Com_InitSmallZoneMemory();
  Com_InitZoneMemory();
  server_test::RegisterServerCvars();
  test_client::InitCrypto();

  zarvo_test::TempDir dir;
  std::mt19937 random(43);
  std::string blob(static_cast<size_t>(settings.megabytes) << 20, '\0');
  for (char &c : blob) c = static_cast<char>(random());
  std::filesystem::create_directories(dir.path() + "/stage/data");
  std::ofstream(dir.path() + "/stage/data/blob.bin", std::ios::binary).write(blob.data(), static_cast<long>(blob.size()));
  std::filesystem::create_directories(dir.path() + "/base/mods/dlbench");
  const std::string zip = "cd '" + dir.path() + "/stage' && zip -q -X -0 '" + dir.path() + "/base/" + kArchive +
                          "' data/blob.bin";
  if (std::system(zip.c_str()) != 0) {
    fprintf(stderr, "could not write the archive\n");
    return 1;
  }
  std::ifstream in(dir.path() + "/base/" + kArchive, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), {});

  zarvo_test::MakeMinimalBase(dir);
  dir.write("base/main/maps/mp/mp_fixture.d3dbsp", server_test::FixtureBsp());
  const int port = zarvo_test::FreeGamePort();
  zarvo_test::ServerProcess server({"-nogui", "+set", "fs_basepath", dir.file("base"), "+set", "fs_homepath",
                                    dir.file("home"), "+set", "useFastFiles", "0", "+set", "net_port",
                                    std::to_string(port), "+set", "sv_pure", "0", "+set", "fs_game", "mods/dlbench",
                                    "+set", "sv_maxclients", "18", "+map", "mp_fixture"},
                                   dir.path());
  if (!server.waitFor("-----------------------------------\n", 20000)) {
    fprintf(stderr, "the server did not start a map:\n%s\n", server.output().c_str());
    return 1;
  }
  const int maxRateKb = 1024;  // sv_maxDownloadRate's default
  const double settingLimit = maxRateKb * 1024.0;
  const double windowLimit = 2.0 * kTransportWindow;
  printf("downloads: a %.1f MB archive on port %d, %s\n", file.size() / 1048576.0, port,
         settings.whole ? "each phase until every client has it" : "each phase time-limited");
  const double paceLimit = static_cast<double>(kTransportFragmentsPerSecond) * kFragmentBytes;
  printf("limits per client: sv_maxDownloadRate %d KB/s = %.0f B/s; block cap of the transport window %.0f B/s "
         "(2 x %d per second); the transport's pace %.0f B/s (%d fragments of %d bytes a second)\n",
         maxRateKb, settingLimit, windowLimit, kTransportWindow, paceLimit, kTransportFragmentsPerSecond,
         kFragmentBytes);

  // Each block is a message of its own, cut into whole fragments: its header makes a 2,400-byte
  // block take three, the last nearly empty, so the pace carries less file data than it could.
  const int block = 2 * kTransportWindow / kServerFps;
  const int blockFragments = (block + kBlockHeaderBytes + kFragmentBytes - 1) / kFragmentBytes;
  const double blockLimit = paceLimit * block / (static_cast<double>(blockFragments) * kFragmentBytes);
  printf("                   a block of %d bytes and its %d-byte header take %d fragments: at the pace %.0f B/s of "
         "file data\n",
         block, kBlockHeaderBytes, blockFragments, blockLimit);

  int exitCode = 0;
  int qport = 3000;
  for (int clients : {1, kManyClients}) {
    double idlePerFrame = 0;
    const Phase p = RunPhase(server, port, clients, qport, file, settings, &idlePerFrame);
    qport += clients;
    if (!p.ok || p.seconds <= 0) {
      fprintf(stderr, "%d client(s): the download failed\n%s\n", clients, server.output().c_str());
      exitCode = 1;
      break;
    }
    const double perClient = static_cast<double>(p.bytes) / clients / p.seconds;
    double limit = settingLimit < windowLimit ? settingLimit : windowLimit;
    if (paceLimit < limit) limit = paceLimit;
    if (blockLimit < limit) limit = blockLimit;
    printf("%2d client(s): %.1f s, %.2f MB in all; per client %.0f B/s (slowest %.0f), %.2f of the lowest limit; "
           "together %.0f B/s\n",
           clients, p.seconds, p.bytes / 1048576.0, perClient, p.slowest, perClient / limit,
           static_cast<double>(p.bytes) / p.seconds);
    printf("              server processor time per frame: %.3f ms while downloading, %.3f ms idle with the "
           "clients in\n",
           p.cpuMsec / (p.seconds * kServerFps), idlePerFrame);
    if (!settings.whole) {
      printf("              the whole file would take %.0f s per client at this rate\n",
             static_cast<double>(file.size()) / perClient);
    }
    fflush(stdout);
  }
  server.send("quit\n");
  server.wait(10000);
  return exitCode;
}
