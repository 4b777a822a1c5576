// Set-up shared by the query tests that talk to the real binary: a base folder with a small map,
// a server started on a free game port with that map running, a UDP peer on loopback, and a peer
// inside a network namespace for the cases that need a sender outside every LAN range.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/common.h"
#include "core/common_private.h"
#include "core/cvar.h"
#include "net/netchan.h"
#include "server/server_local.h"
#include "server/server_fixture.h"
#include "server/sv_packet.h"
#include "support/process.h"
#include "tests/support/loopback.h"

namespace sv_packet_test {

using zarvo_test::ServerProcess;
using zarvo_test::TempDir;

inline std::string Oob(const std::string &text) { return std::string(4, '\xff') + text; }

// Runs a shell command line of the test's own making; true when it succeeded.
inline bool Shell(const std::string &command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A game port that is free for UDP and TCP at the moment of asking.
inline void MakeQueryBase(const TempDir &dir) {
  zarvo_test::MakeMinimalBase(dir);
  dir.write("base/main/maps/mp/mp_fixture.d3dbsp", server_test::FixtureBsp());
}

// One UDP socket; made in the current network namespace (see NetnsPeer for another).
// How long a question that must be answered waits for the answer's first datagram.
constexpr int kAnswerMs = 5000;

class UdpPeer {
 public:
  UdpPeer() : UdpPeer(socket(AF_INET, SOCK_DGRAM, 0)) {}
  explicit UdpPeer(int fd) : fd_(fd) {}
  ~UdpPeer() {
    if (fd_ >= 0) close(fd_);
  }
  UdpPeer(const UdpPeer &) = delete;
  UdpPeer &operator=(const UdpPeer &) = delete;

  bool ok() const { return fd_ >= 0; }
  // Hands the socket over to a new owner.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  void send(const std::string &host, int port, const std::string &bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
  }

  // Every datagram that arrives until none came for quietMs (or totalMs passed). The first may
  // take up to firstMs (quietMs when not given): a busy machine can leave the server unscheduled
  // for longer than the quiet time, and an answer that comes after it would be taken for the
  // answer to the next question.
  std::vector<std::string> receive(int quietMs = 300, int totalMs = 3000, int firstMs = -1) const {
    std::vector<std::string> out;
    if (firstMs < 0) firstMs = quietMs;
    if (totalMs < firstMs + quietMs) totalMs = firstMs + quietMs;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(totalMs);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, out.empty() ? firstMs : quietMs) <= 0) break;
      char buf[65536];
      ssize_t n = recv(fd_, buf, sizeof(buf), 0);
      if (n >= 0) out.emplace_back(buf, static_cast<size_t>(n));
    }
    return out;
  }

  // The first datagram within timeoutMs, or "" when none came.
  std::string first(int timeoutMs = 2000) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return "";
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof(buf), 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

 private:
  int fd_;
};

// A server with the fixture map running on its own port.
class QueryServer {
 public:
  explicit QueryServer(const TempDir &dir, std::vector<std::string> extra = {}, bool spawnMap = true)
      : port_(zarvo_test::FreeGamePort()) {
    MakeQueryBase(dir);
    std::vector<std::string> args = {"-nogui",      "+set", "fs_basepath", dir.file("base"), "+set",
                                     "fs_homepath", dir.file("home"), "+set", "useFastFiles", "0",
                                     "+set",        "net_port", std::to_string(port_)};
    args.insert(args.end(), extra.begin(), extra.end());
    if (spawnMap) {
      args.push_back("+map");
      args.push_back("mp_fixture");
    }
    process_ = std::make_unique<ServerProcess>(args, dir.path());
    ready_ = spawnMap ? process_->waitFor("-----------------------------------\n", 20000)
                      : process_->waitFor("QUERY LIMIT: ", 20000);
  }
  ~QueryServer() {
    if (process_) {
      process_->send("quit\n");
      process_->wait(5000);
    }
  }

  bool ready() const { return ready_; }
  int port() const { return port_; }
  ServerProcess &process() { return *process_; }

  // Sends from a fresh loopback peer and returns everything that came back; an answer that must
  // come is waited for up to firstMs.
  std::vector<std::string> ask(const std::string &bytes, int quietMs = 300, int firstMs = -1) const {
    UdpPeer peer;
    peer.send("127.0.0.1", port_, bytes);
    return peer.receive(quietMs, 3000, firstMs);
  }

 private:
  int port_;
  bool ready_ = false;
  std::unique_ptr<ServerProcess> process_;
};

// A network namespace joined to this one by a veth pair, so that datagrams from it reach the
// server from an address outside every LAN range (198.51.100.0/24, a documentation range).
class NetnsPeer {
 public:
  static constexpr const char *kHostAddress = "198.51.100.1";
  static constexpr const char *kPeerAddress = "198.51.100.2";

  NetnsPeer() : lock_(TakeMachineLock()) {
    const std::string id = std::to_string(getpid() % 100000);
    ns_ = "zsvp" + id;
    hostLink_ = "zsvpa" + id;
    const std::string peerLink = "zsvpb" + id;
    Shell("ip netns del " + ns_);
    const std::vector<std::string> steps = {
        "ip netns add " + ns_,
        "ip link add " + hostLink_ + " type veth peer name " + peerLink,
        "ip link set " + peerLink + " netns " + ns_,
        "ip addr add " + std::string(kHostAddress) + "/24 dev " + hostLink_,
        "ip link set " + hostLink_ + " up",
        "ip netns exec " + ns_ + " ip addr add " + kPeerAddress + "/24 dev " + peerLink,
        "ip netns exec " + ns_ + " ip link set " + peerLink + " up",
        "ip netns exec " + ns_ + " ip link set lo up",
    };
    for (const std::string &s : steps) {
      if (!Shell(s)) {
        why_ = "could not run: " + s;
        return;
      }
    }
    created_ = waitForLink();
    if (!created_) why_ = "no datagram crossed the veth pair";
  }
  ~NetnsPeer() {
    if (!ns_.empty()) {
      Shell("ip netns del " + ns_);
      Shell("ip link del " + hostLink_);
    }
    if (lock_ >= 0) close(lock_);
  }
  NetnsPeer(const NetnsPeer &) = delete;
  NetnsPeer &operator=(const NetnsPeer &) = delete;

  // A new veth pair may drop what is sent before its carrier is up: a throwaway exchange between
  // the two ends shows when datagrams cross.
  bool waitForLink() const {
    int host = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, kHostAddress, &a.sin_addr);
    socklen_t len = sizeof(a);
    bool crossed = false;
    if (bind(host, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
        getsockname(host, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
      UdpPeer hostEnd(host);
      host = -1;
      std::unique_ptr<UdpPeer> inside = socket();
      for (int attempt = 0; attempt < 40 && !crossed; ++attempt) {
        inside->send(kHostAddress, ntohs(a.sin_port), "link?");
        crossed = !hostEnd.first(50).empty();
      }
    }
    if (host >= 0) close(host);
    return crossed;
  }

  bool created() const { return created_; }
  const std::string &why() const { return why_; }

  // A UDP socket that lives in the namespace (a socket stays in the namespace it was made in, so
  // it is made on a thread that joined the namespace and then used from here).
  std::unique_ptr<UdpPeer> socket() const {
    int fd = -1;
    std::thread t([&] {
      const int nsfd = open(("/var/run/netns/" + ns_).c_str(), O_RDONLY);
      if (nsfd < 0) return;
      if (setns(nsfd, CLONE_NEWNET) == 0) fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      close(nsfd);
    });
    t.join();
    return std::make_unique<UdpPeer>(fd);
  }

 private:
  // Every peer puts the same host address on a link of the root namespace, so two at once (test
  // programs run side by side) would take each other's replies: one peer at a time on the
  // machine. The lock is an abstract socket name, held while the socket is open, so nothing is
  // left behind when a test program dies.
  static int TakeMachineLock() {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    static const char kName[] = "zarvo-test-netns-peer";
    memcpy(a.sun_path + 1, kName, sizeof(kName) - 1);
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sizeof(kName) - 1);
    for (int attempt = 0; attempt < 6000; ++attempt) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return -1;
      if (bind(fd, reinterpret_cast<sockaddr *>(&a), len) == 0) return fd;
      close(fd);
      usleep(20 * 1000);
    }
    return -1;
  }

  int lock_;
  std::string ns_;
  std::string hostLink_;
  std::string why_;
  bool created_ = false;
};

// In process: the server cvars, a running map's flag, the limiter sized as at start-up, empty client
// slots, and the clock moved far forward for every case so that buckets left by earlier cases
// (the peer-print ones are static) have long expired. Replies to loopback peers are read back
// from the loopback queue.
class InProcessQueries : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_test::RegisterServerCvars(); }

  void SetUp() override {
    memset(&svs, 0, sizeof(svs));
    Cvar_SetInt(sv_maxclients, 8);
    Cvar_Set("sv_queryIgnoreMegs", "1");
    Cvar_Set("sv_queryIgnoreTime", "2000");
    Cvar_SetInt(com_developer, 0);
    SV_InitQueryLimit();
    static long long clock = 10000000;
    clock += 100000000;
    com_uFrameTime = clock;
    Cvar_SetBool(com_sv_running, 1);
    Drain();
  }

  void TearDown() override {
    Cvar_SetBool(com_sv_running, 0);
    SV_InitQueryLimit();
  }

  static net_address_t Loopback() {
    net_address_t a{};
    a.type = NA_LOOPBACK;
    return a;
  }

  // Datagrams the server sent to loopback peers since the last call.
  static std::vector<std::string> Drain() { return zarvo_test::DrainLoopPackets({NS_CLIENT}); }

  static void Deliver(net_address_t from, const std::string &datagram) {
    msg_t msg;
    MSG_InitReadOnly(&msg, reinterpret_cast<const byte *>(datagram.data()), static_cast<int>(datagram.size()));
    SV_PacketEvent(&from, &msg);
  }

  // Delivers from loopback and returns the replies.
  static std::vector<std::string> Ask(const std::string &datagram) {
    Deliver(Loopback(), datagram);
    return Drain();
  }
};

}  // namespace sv_packet_test
