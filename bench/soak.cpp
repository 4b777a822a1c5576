// A memory soak of the real server: the program on the sample content (sample map, 16 slots) with
// 16 test clients that join, play and leave over and over, its resident memory printed as it goes.
// The big static arrays of the program (the fixed rings and pools) are listed with how much of
// each is resident: their pages are touched for the first time as the rings advance, which is
// warm-up bounded by their size (the cached clients of the snapshot archive alone are 47.7 MB and
// take many minutes to wrap). Everything else must stay flat after the warm-up.
//
//   bench_soak [--minutes N] [--sample-seconds N] [--short]
//
// Defaults: 30 minutes, a sample every 30 seconds, warm-up the first third of the run. --short is
// 3 minutes with a sample every 10 seconds; with ZARVO_BENCH_SHORT set (the test run), 30 seconds
// with a sample every 5 and no verdict on the memory. The exit code is 1 when the resident size
// outside the static arrays grew by more than 1 MB after the warm-up, or when the server did not
// start, went away or had no player in at a sample after the first; else 0.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/server/server_fixture.h"
#include "../tests/support/process.h"
#include "../tests/support/test_client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClients = 16;
constexpr int kKeptSnapshots = 40;      // enough for every delta base the server names
constexpr double kFlatLimitMb = 1.0;    // growth after the warm-up that still counts as flat
constexpr size_t kListedArrayBytes = 1 << 20;  // static arrays of at least this size are listed

struct Settings {
  double minutes = 30;
  int sampleSeconds = 30;
};

Settings ParseArguments(int argc, char **argv) {
  Settings s;
  // The test run's short mode of every benchmark: long enough for a few samples and a verdict.
  if (getenv("ZARVO_BENCH_SHORT")) {
    s.minutes = 0.5;
    s.sampleSeconds = 5;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--short") {
      s.minutes = 3;
      s.sampleSeconds = 10;
    } else if (a == "--minutes" && i + 1 < argc) {
      s.minutes = atof(argv[++i]);
    } else if (a == "--sample-seconds" && i + 1 < argc) {
      s.sampleSeconds = atoi(argv[++i]);
    } else {
      fprintf(stderr, "usage: %s [--minutes N] [--sample-seconds N] [--short]\n", argv[0]);
      exit(2);
    }
  }
  if (s.minutes <= 0 || s.sampleSeconds <= 0) {
    fprintf(stderr, "the minutes and the sample interval must be above 0\n");
    exit(2);
  }
  return s;
}

// The resident size of a process in kB, from /proc; -1 when it cannot be read.
long ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
  }
  return -1;
}

// A static array of the program: its name, its offset from the load address, its size.
struct StaticArray {
  std::string name;
  uint64_t offset;
  uint64_t size;
};

// The program's data and zero-filled arrays of at least kListedArrayBytes, largest first.
std::vector<StaticArray> BigStaticArrays(const std::string &binary) {
  std::vector<StaticArray> out;
  const std::string listing = zarvo_test::RunCommand("nm -S -C --size-sort '" + binary + "' 2>/dev/null");
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string address, size, type;
    if (!(words >> address >> size >> type)) continue;
    if (type != "b" && type != "B" && type != "d" && type != "D") continue;
    const uint64_t bytes = strtoull(size.c_str(), nullptr, 16);
    if (bytes < kListedArrayBytes) continue;
    std::string name;
    std::getline(words, name);
    out.push_back({name.substr(name.find_first_not_of(' ')), strtoull(address.c_str(), nullptr, 16), bytes});
  }
  std::sort(out.begin(), out.end(), [](const StaticArray &a, const StaticArray &b) { return a.size > b.size; });
  return out;
}

// Where the program is loaded: the start of its first mapping (its offset 0).
uint64_t LoadAddress(pid_t pid, const std::string &binary) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  const std::string name = binary.substr(binary.rfind('/') + 1);
  while (std::getline(in, line)) {
    if (line.size() < name.size() || line.compare(line.size() - name.size(), name.size(), name) != 0) continue;
    return strtoull(line.c_str(), nullptr, 16);
  }
  return 0;
}

// How many bytes of [address, address + size) of the process are resident (pagemap bit 63).
uint64_t ResidentBytes(int pagemap, uint64_t address, uint64_t size) {
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  uint64_t resident = 0;
  for (uint64_t p = address / page; p <= (address + size - 1) / page; ++p) {
    uint64_t entry = 0;
    if (pread(pagemap, &entry, sizeof(entry), static_cast<off_t>(p * sizeof(entry))) != sizeof(entry)) break;
    if (entry >> 63) resident += page;
  }
  return resident;
}

// One test client that joins for a while, leaves and comes back.
struct Player {
  std::unique_ptr<test_client::Identity> id;
  std::unique_ptr<test_client::Client> client;
  Clock::time_point nextChange;  // when it leaves, or when it joins again
  int qport = 0;
};

class Soak {
 public:
  Soak(const Settings &settings, int port, zarvo_test::ServerProcess *server)
      : settings_(settings), port_(port), pid_(server->pid()), server_(server) {
    for (int i = 0; i < kClients; ++i) {
      players_[i].id = std::make_unique<test_client::Identity>();
      players_[i].qport = 2000 + i;
      players_[i].nextChange = Clock::now() + std::chrono::milliseconds(300 * i);
    }
  }

  // Keeps the players coming and going until the end; false when the server went away.
  bool Run(Clock::time_point end, Clock::time_point nextSample, int *samples) {
    while (Clock::now() < end) {
      const Clock::time_point now = Clock::now();
      for (int i = 0; i < kClients; ++i) Step(i, now);
      server_->discardOutput();
      if (Clock::now() >= nextSample) {
        if (!Sample(samples)) return false;
        nextSample += std::chrono::seconds(settings_.sampleSeconds);
      }
    }
    return true;
  }

  int joins() const { return joins_; }
  int refusals() const { return refusals_; }
  const std::map<std::string, int> &refusalReasons() const { return refusalReasons_; }
  const std::vector<long> &residentKb() const { return residentKb_; }
  const std::vector<long> &otherKb() const { return otherKb_; }
  double firstEmptySecond() const { return firstEmptySecond_; }

  // Prints the resident part of each static array; the kB they hold together.
  std::function<long()> listArrays;

 private:
  void Step(int i, Clock::time_point now) {
    Player &p = players_[i];
    if (!p.client) {
      if (now < p.nextChange) return;
      p.client = std::make_unique<test_client::Client>(port_, p.qport);
      p.client->name = "Soak" + std::to_string(i);
      const std::string reply = p.client->Connect(*p.id);
      if (reply != "connectResponse" || !p.client->AwaitGamestate()) {
        ++refusals_;
        std::string why = reply == "connectResponse" ? "no gamestate" : reply.empty() ? "no answer" : reply;
        // Grouped by kind: line breaks become spaces, numbers (addresses, ports) become "N".
        std::string kind;
        for (char c : why) {
          if (c >= '0' && c <= '9') {
            if (kind.empty() || kind.back() != 'N') kind += 'N';
          } else {
            kind += c == '\n' ? ' ' : c;
          }
        }
        why = kind;
        ++refusalReasons_[why];
        p.client.reset();
        p.nextChange = now + std::chrono::seconds(2);
        return;
      }
      ++joins_;
      p.nextChange = Clock::now() + std::chrono::seconds(Between(10, 60));
      return;
    }
    if (now >= p.nextChange) {
      p.client->SendMessage(p.client->ClientCommand("disconnect"));
      p.client.reset();
      p.nextChange = now + std::chrono::seconds(Between(1, 5));
      return;
    }
    p.client->Play(3);
    std::vector<test_client::Snapshot> &snaps = p.client->snapshots;
    if (snaps.size() > 2 * kKeptSnapshots) snaps.erase(snaps.begin(), snaps.end() - kKeptSnapshots);
    if (p.client->commands.size() > 256) p.client->commands.clear();
  }

  bool Sample(int *samples) {
    const long kb = ResidentKb(pid_);
    if (kb < 0) return false;
    int in = 0;
    for (const Player &p : players_) in += p.client ? 1 : 0;
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const long arrays = listArrays ? listArrays() : 0;
    residentKb_.push_back(kb);
    otherKb_.push_back(kb - arrays);
    // Memory that stays flat because the server stopped taking players proves nothing.
    if (in == 0 && residentKb_.size() > 1 && firstEmptySecond_ < 0) firstEmptySecond_ = seconds;
    printf("%7.0f s  RSS %7.1f MB (static arrays %6.1f MB, the rest %6.1f MB)  clients %2d  joins %5d  refused %4d\n",
           seconds, kb / 1024.0, arrays / 1024.0, (kb - arrays) / 1024.0, in, joins_, refusals_);
    fflush(stdout);
    ++*samples;
    return true;
  }

  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  Settings settings_;
  int port_;
  pid_t pid_;
  zarvo_test::ServerProcess *server_;
  Player players_[kClients];
  int joins_ = 0;
  int refusals_ = 0;
  std::map<std::string, int> refusalReasons_;
  std::vector<long> residentKb_;
  std::vector<long> otherKb_;
  double firstEmptySecond_ = -1;  // the first sample after the first with no player in, or -1
  std::mt19937 random_{12345};
  Clock::time_point start_ = Clock::now();
};

}  // namespace

int main(int argc, char **argv) {
  const Settings settings = ParseArguments(argc, argv);
  // Errors and cvars allocate from the zones, as in the server from its first instant.
  Com_InitSmallZoneMemory();
  Com_InitZoneMemory();
  server_test::RegisterServerCvars();
  test_client::InitCrypto();

  const std::string binary = ZARVO_BINARY;
  const std::string base = binary.substr(0, binary.rfind('/')) + "/sample-base";
  zarvo_test::TempDir home;
  const int port = zarvo_test::FreeGamePort();
  zarvo_test::ServerProcess server({"+set", "fs_basepath", base, "+set", "fs_homepath", home.path(), "+set",
                                    "net_port", std::to_string(port), "+set", "sv_pure", "0", "+map", "mp_sample"},
                                   home.path(), {"ZARVO_NOGUI=1"});
  if (!server.waitFor("-----------------------------------\n", 30000)) {
    fprintf(stderr, "the server did not start a map:\n%s\n", server.output().c_str());
    return 1;
  }
  printf("soak: %d clients joining and leaving for %.1f minutes on port %d, a sample every %d s\n", kClients,
         settings.minutes, port, settings.sampleSeconds);

  // The program's big static arrays, and how much of each is resident.
  const std::vector<StaticArray> arrays = BigStaticArrays(binary);
  const uint64_t load = LoadAddress(server.pid(), binary);
  const int pagemap = open(("/proc/" + std::to_string(server.pid()) + "/pagemap").c_str(), O_RDONLY);
  Soak soak(settings, port, &server);
  soak.listArrays = [&]() -> long {
    if (pagemap < 0 || load == 0) return 0;
    std::string line = "          resident:";
    uint64_t total = 0;
    for (const StaticArray &a : arrays) {
      const uint64_t bytes = ResidentBytes(pagemap, load + a.offset, a.size);
      total += bytes;
      if (bytes == 0) continue;
      std::string name = a.name;
      if (name.rfind("(anonymous namespace)::", 0) == 0) name = name.substr(23);
      char part[160];
      snprintf(part, sizeof(part), " %s %.1f/%.1f;", name.c_str(), bytes / 1048576.0, a.size / 1048576.0);
      line += part;
    }
    printf("%s MB\n", line.c_str());
    return static_cast<long>(total / 1024);
  };

  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::milliseconds(static_cast<long long>(settings.minutes * 60000));
  int samples = 0;
  const bool alive = soak.Run(end, start, &samples);
  if (pagemap >= 0) close(pagemap);
  server.send("quit\n");
  server.wait(10000);
  if (!alive) {
    fprintf(stderr, "the server went away:\n%s\n", server.output().c_str());
    return 1;
  }

  // Flat after the warm-up: the first third of the samples is the warm-up.
  const std::vector<long> &kb = soak.residentKb();
  const std::vector<long> &other = soak.otherKb();
  if (kb.size() < 3) {
    printf("too short for a verdict (%zu samples)\n", kb.size());
    return 0;
  }
  const size_t warm = kb.size() / 3;
  auto growthAfterWarmUp = [warm](const std::vector<long> &v) {
    return (*std::max_element(v.begin() + static_cast<long>(warm), v.end()) - v[warm]) / 1024.0;
  };
  const double total = growthAfterWarmUp(kb);
  const double rest = growthAfterWarmUp(other);
  printf("RSS: start %.1f MB, after warm-up %.1f MB, end %.1f MB (%.2f MB growth after warm-up); outside the static "
         "arrays: after warm-up %.1f MB, end %.1f MB, growth %.2f MB: %s (limit %.1f); %d joins, %d refused\n",
         kb.front() / 1024.0, kb[warm] / 1024.0, kb.back() / 1024.0, total, other[warm] / 1024.0,
         other.back() / 1024.0, rest, rest <= kFlatLimitMb ? "flat" : "GROWING", kFlatLimitMb, soak.joins(),
         soak.refusals());
  for (const auto &[why, count] : soak.refusalReasons()) printf("refused %d times: %s\n", count, why.c_str());
  if (soak.firstEmptySecond() >= 0) {
    printf("no player was in at %.0f s: the run does not count\n", soak.firstEmptySecond());
    return 1;
  }
  // Half a minute shows that the soak runs, not whether memory stays flat: no verdict then.
  if (getenv("ZARVO_BENCH_SHORT")) return 0;
  return rest <= kFlatLimitMb ? 0 : 1;
}
