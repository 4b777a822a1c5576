// Reliable-transport throughput under loss, against its paced rate: two transports exchange a
// 256 KB stream over real UDP sockets on 127.0.0.1 through a relay that drops a share of the
// datagrams in both directions and, in the first table, holds some back to reorder them. Frames
// come every 50 ms of transport time (the server's 20 Hz), run as fast as the machine allows.
// A last table sends the stream as messages of three fragments, each after the one before has
// arrived, and prints how long each took to deliver. Printed per loss rate:
// the goodput in payload bytes per transport second beside the paced ceiling of 24,000 (20
// fragments of 1200 bytes a second), the share of that ceiling, datagrams sent per payload
// fragment, and the host CPU time per megabyte of stream.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "core/arcommon_mem.h"
#include "core/cvar.h"
#include "net/msg.h"
#include "net/net_reliabletransport.h"
#include "net/netchan.h"

namespace {

constexpr int kStreamBytes = 256 * 1024;
constexpr int kFrameMsec = 50;
constexpr int kMessageBytes = 3 * RELIABLE_FRAGMENT_SIZE;
constexpr double kPacedCeiling = RELIABLE_SEND_WINDOW * RELIABLE_FRAGMENT_SIZE;  // bytes per second

struct Udp {
  int fd;
  uint16_t port;  // network order
  Udp() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
      std::perror("bench_reliable_transport: UDP socket on 127.0.0.1");
      std::exit(1);
    }
    socklen_t len = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    port = sa.sin_port;
    fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  ~Udp() { close(fd); }
  net_address_t To(const Udp &peer) const {
    net_address_t a{};
    a.type = NA_IP;
    a.port = peer.port;
    a.sock = fd;
    a.ip[0] = 127;
    a.ip[3] = 1;
    return a;
  }
  void SendTo(const Udp &peer, const std::vector<byte> &d) const {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = peer.port;
    sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
  }
  template <class F>
  void Drain(F each) const {
    std::vector<byte> buffer(2048);
    for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), 0)) >= 0;) {
      each(std::vector<byte>(buffer.begin(), buffer.begin() + n));
    }
  }
};

void Feed(reliableTransport_t *t, const std::vector<byte> &d) {
  msg_t msg;
  MSG_InitReadOnly(&msg, d.data(), static_cast<int>(d.size()));
  MSG_ReadLong(&msg);   // marker
  MSG_ReadShort(&msg);  // qport: read by the server's packet entry
  ReliableMessagesReceiveNextFragment(t, &msg);
}

// Where the sender's transmissions went, counted as the receiver takes each datagram: lost on
// the way, a fragment the receiver could take, one it already held or had delivered (a resend
// that came too soon, or a first send overtaken by its resend: the reordering held it back), or
// one beyond its receive window (dropped unread); and the pacing turns that sent nothing although
// data was unacknowledged.
struct PaceUse {
  int lost = 0;
  int taken = 0;
  int alreadyHeld = 0;
  int lateFirstSends = 0;  // of alreadyHeld
  int beyondWindow = 0;
  int idleTurns = 0;
};

struct Result {
  double transportSeconds;
  int datagrams;
  double cpuMsecPerMegabyte;
  bool intact;
  PaceUse use;
  double meanMessageMsec;  // in message mode: from queueing a message to its last byte's delivery
  int worstMessageMsec;
};

// The fragment number of a datagram to the receiver, and what the receiver makes of it.
void Classify(const reliableTransport_t *rx, const std::vector<byte> &d, bool firstSend, PaceUse *use) {
  int sequence;
  std::memcpy(&sequence, d.data() + 6, sizeof(sequence));
  if (sequence == RELIABLE_KEEPALIVE_SEQUENCE) return;
  const reliableWindow_t &w = rx->rxwindow;
  if (sequence < w.sequence ||
      w.fragments[static_cast<unsigned>(sequence) & static_cast<unsigned>(w.slotCapacity - 1)].number == sequence) {
    use->alreadyHeld++;
    use->lateFirstSends += firstSend;
  } else if (sequence >= w.sequence + w.windowSize) {
    use->beyondWindow++;
  } else {
    use->taken++;
  }
}

// reorder: a quarter of the datagrams that get through are held back until three more are held
// (some twelve datagrams, 600 ms at the pace), so each comes after those sent after it.
// messageBytes: the stream is queued all at once (0), or in messages of that size, each queued
// once the one before has been delivered whole.
Result Run(int lossPercent, bool reorder, int messageBytes = 0) {
  Udp a, b, relayA, relayB;
  std::mt19937 rng(1234 + lossPercent);
  struct Held {
    int dir;
    std::vector<byte> d;
    bool firstSend;
  };
  std::deque<Held> held;
  std::deque<bool> firstSendsToB;  // in the order the receiver's socket gets them
  std::vector<bool> sentBefore;
  auto deliver = [&](int dir, const std::vector<byte> &d, bool firstSend) {
    if (dir == 0) {
      firstSendsToB.push_back(firstSend);
      relayB.SendTo(b, d);
    } else {
      relayA.SendTo(a, d);
    }
  };
  PaceUse use;
  auto forward = [&](int dir, const std::vector<byte> &d) {
    bool firstSend = false;
    if (dir == 0 && d.size() > 10) {
      int sequence;
      std::memcpy(&sequence, d.data() + 6, sizeof(sequence));
      if (sequence >= 0) {
        if (sentBefore.size() <= static_cast<size_t>(sequence)) sentBefore.resize(sequence + 1);
        firstSend = !sentBefore[sequence];
        sentBefore[sequence] = true;
      }
    }
    if (static_cast<int>(rng() % 100) < lossPercent) {
      if (dir == 0 && d.size() > 10) {
        int sequence;
        std::memcpy(&sequence, d.data() + 6, sizeof(sequence));
        use.lost += sequence != RELIABLE_KEEPALIVE_SEQUENCE;
      }
      return;
    }
    if (reorder && lossPercent > 0 && rng() % 100 < 25) {
      held.push_back({dir, d, firstSend});
      if (held.size() < 4) return;
      const Held late = held.front();
      held.pop_front();
      deliver(late.dir, late.d, late.firstSend);
      return;
    }
    deliver(dir, d, firstSend);
  };

  const net_address_t toB = a.To(relayA);
  const net_address_t toA = b.To(relayB);
  reliableTransport_t *ta = ReliableMessageSetup(1, NS_SERVER, &toB);
  reliableTransport_t *tb = ReliableMessageSetup(2, NS_CLIENT, &toA);
  std::string stream(kStreamBytes, '\0');
  for (char &c : stream) c = static_cast<char>(rng());
  std::string got;
  std::vector<char> buffer(8192);
  int queued = 0;
  int now = 1000;
  const int start = now;
  const std::clock_t cpuStart = std::clock();  // processor time of this process, not wall time
  int messageStart = now;
  long long messageMsecTotal = 0;
  int messages = 0, worstMessageMsec = 0;
  while (got.size() < stream.size() && now - start < 3600 * 1000) {
    if (messageBytes == 0) {
      queued += ReliableMessageSend(ta, stream.data() + queued, kStreamBytes - queued);
    } else if (got.size() == static_cast<size_t>(queued)) {
      queued += ReliableMessageSend(ta, stream.data() + queued, std::min(messageBytes, kStreamBytes - queued));
      messageStart = now;
    }
    const int sentBefore = ta->txwindow.packets;
    const bool unacknowledged = ta->txwindow.acknowledge != ta->txwindow.sequence;
    ReliableMessagesFrame(ta, now);
    if (unacknowledged && now > start && ta->txwindow.packets == sentBefore) use.idleTurns++;
    ReliableMessagesFrame(tb, now);
    relayA.Drain([&](const std::vector<byte> &d) { forward(0, d); });
    relayB.Drain([&](const std::vector<byte> &d) { forward(1, d); });
    b.Drain([&](const std::vector<byte> &d) {
      const bool firstSend = !firstSendsToB.empty() && firstSendsToB.front();
      if (!firstSendsToB.empty()) firstSendsToB.pop_front();
      if (d.size() > 10) Classify(tb, d, firstSend, &use);
      Feed(tb, d);
    });
    a.Drain([&](const std::vector<byte> &d) { Feed(ta, d); });
    for (int n; (n = ReliableMessageReceive(tb, buffer.data(), static_cast<int>(buffer.size()))) > 0;) {
      got.append(buffer.data(), n);
      if (messageBytes != 0 && got.size() == static_cast<size_t>(queued)) {
        messageMsecTotal += now - messageStart;
        worstMessageMsec = std::max(worstMessageMsec, now - messageStart);
        messages++;
      }
    }
    now += kFrameMsec;
  }
  const double cpu = 1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  Result r{(now - start) / 1000.0, ta->txwindow.packets, cpu * (1 << 20) / kStreamBytes, got == stream, use,
             messages ? static_cast<double>(messageMsecTotal) / messages : 0.0, worstMessageMsec};
  ReliableMessageDisconnect(ta);
  ReliableMessageDisconnect(tb);
  return r;
}

}  // namespace

int main() {
  Com_InitSmallZoneMemory();
  Com_InitZoneMemory();
  Cvar_Init();
  Netchan_Init(0x4242);
  std::printf("reliable transport: %d KB stream, frames every %d ms, paced ceiling %.0f B/s\n", kStreamBytes / 1024,
              kFrameMsec, kPacedCeiling);
  const int fragments = (kStreamBytes + RELIABLE_FRAGMENT_SIZE - 1) / RELIABLE_FRAGMENT_SIZE;
  bool ok = true;
  for (const bool reorder : {true, false}) {
    std::printf("%s\n", reorder ? "datagrams lost, and a quarter of the rest reordered (held back ~12 datagrams):"
                                 : "datagrams lost only:");
    std::printf("%6s %12s %14s %10s %18s %14s %7s   %s\n", "loss", "seconds", "goodput B/s", "of pace",
                "datagrams/fragment", "host ms/MB", "intact",
                "pacing turns: taken / lost / already held (of them late first sends) / beyond window / idle");
    for (const int loss : {0, 5, 10, 20, 30}) {
      if (!reorder && loss == 0) continue;  // the same run as above
      const Result r = Run(loss, reorder);
      const double goodput = kStreamBytes / r.transportSeconds;
      std::printf("%5d%% %12.1f %14.0f %9.1f%% %18.2f %14.2f %7s   %d / %d / %d (%d) / %d / %d\n", loss,
                  r.transportSeconds, goodput, 100.0 * goodput / kPacedCeiling,
                  static_cast<double>(r.datagrams) / fragments, r.cpuMsecPerMegabyte, r.intact ? "yes" : "NO",
                  r.use.taken, r.use.lost, r.use.alreadyHeld, r.use.lateFirstSends, r.use.beyondWindow,
                  r.use.idleTurns);
      ok = ok && r.intact;
    }
  }
  std::printf("messages of %d bytes (three fragments, as a gamestate), each queued once the one before is "
              "delivered:\n", kMessageBytes);
  std::printf("%6s %10s %16s %16s %7s\n", "loss", "reordered", "mean ms each", "worst ms", "intact");
  for (const bool reorder : {false, true}) {
    for (const int loss : {5, 20}) {
      const Result r = Run(loss, reorder, kMessageBytes);
      std::printf("%5d%% %10s %16.0f %16d %7s\n", loss, reorder ? "yes" : "no", r.meanMessageMsec,
                  r.worstMessageMsec, r.intact ? "yes" : "NO");
      ok = ok && r.intact;
    }
  }
  return ok ? 0 : 1;
}
