// The reliable transport over real UDP sockets on loopback: what one side sends is read from a
// test socket, datagrams the test writes are fed to the reader as the server's packet entry
// would, and a relay between two transports drops and reorders datagrams to show that a 1 MB
// stream still arrives whole and in order. Frame times are the test's own (the transport takes
// its clock as an argument), so seconds of pacing run in a moment.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/common.h"
#include "core/isolated.h"
#include "core/print_capture.h"
#include "net/msg.h"
#include "net/net_reliabletransport.h"
#include "net/netchan.h"

namespace {

// ---- UDP endpoints ------------------------------------------------------------------------------

struct Udp {
  int fd = -1;
  uint16_t port = 0;  // host order

  Udp() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
    socklen_t len = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    port = ntohs(sa.sin_port);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    // Room for a whole window burst plus the relay's held datagrams.
    const int size = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  }
  ~Udp() { close(fd); }
  Udp(const Udp &) = delete;
  Udp &operator=(const Udp &) = delete;

  // The address a transport sends to reach `to` from this socket.
  net_address_t AddressOf(const Udp &to) const {
    net_address_t a{};
    a.type = NA_IP;
    a.port = htons(to.port);
    a.sock = fd;
    a.ip[0] = 127;
    a.ip[3] = 1;
    return a;
  }

  void SendTo(const Udp &to, const void *data, size_t length) const {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(to.port);
    sendto(fd, data, length, 0, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
  }

  // Every datagram waiting now.
  std::vector<std::vector<byte>> Drain() const {
    std::vector<std::vector<byte>> out;
    byte buffer[2048];
    for (;;) {
      const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
      if (n < 0) break;
      out.emplace_back(buffer, buffer + n);
    }
    return out;
  }
};

// ---- Datagram reading and writing ---------------------------------------------------------------

struct Range {
  int start;
  int length;
};

struct Datagram {
  int marker, qport, sequence, acknowledge, reserved, window, length;
  std::vector<Range> ranges;
  std::vector<byte> data;
};

Datagram Parse(const std::vector<byte> &bytes) {
  msg_t msg;
  MSG_InitReadOnly(&msg, bytes.data(), static_cast<int>(bytes.size()));
  Datagram d{};
  d.marker = MSG_ReadLong(&msg);
  d.qport = MSG_ReadShort(&msg);
  d.sequence = MSG_ReadLong(&msg);
  d.acknowledge = MSG_ReadLong(&msg);
  d.reserved = MSG_ReadByte(&msg);
  const int count = MSG_ReadByte(&msg);
  for (int i = 0; i < count; i++) {
    const int start = MSG_ReadShort(&msg);
    d.ranges.push_back({start, MSG_ReadShort(&msg)});
  }
  d.window = MSG_ReadShort(&msg);
  d.length = MSG_ReadShort(&msg);
  d.data.resize(d.length > 0 ? d.length : 0);
  MSG_ReadData(&msg, d.data.data(), static_cast<int>(d.data.size()));
  EXPECT_FALSE(msg.overflowed);
  EXPECT_EQ(msg.readCount, msg.curSize);
  return d;
}

// The part of a datagram the transport reads itself: from the sequence on.
std::vector<byte> Body(int sequence, int acknowledge, const std::vector<Range> &ranges, const std::string &data,
                       int lengthField = INT_MIN, int rangeCount = -1) {
  std::vector<byte> buffer(2048);
  msg_t msg;
  MSG_Init(&msg, buffer.data(), static_cast<int>(buffer.size()));
  MSG_WriteLong(&msg, sequence);
  MSG_WriteLong(&msg, acknowledge);
  MSG_WriteByte(&msg, 0);
  MSG_WriteByte(&msg, rangeCount >= 0 ? rangeCount : static_cast<int>(ranges.size()));
  for (const Range &r : ranges) {
    MSG_WriteShort(&msg, r.start);
    MSG_WriteShort(&msg, r.length);
  }
  MSG_WriteShort(&msg, RELIABLE_SEND_WINDOW);
  MSG_WriteShort(&msg, lengthField == INT_MIN ? static_cast<int>(data.size()) : lengthField);
  MSG_WriteData(&msg, data.data(), static_cast<int>(data.size()));
  buffer.resize(msg.curSize);
  return buffer;
}

void Feed(reliableTransport_t *t, const std::vector<byte> &body) {
  msg_t msg;
  MSG_InitReadOnly(&msg, body.data(), static_cast<int>(body.size()));
  ReliableMessagesReceiveNextFragment(t, &msg);
}

// The server's packet entry: marker and qport are read there, the rest by the transport.
void FeedDatagram(reliableTransport_t *t, const std::vector<byte> &bytes) {
  msg_t msg;
  MSG_InitReadOnly(&msg, bytes.data(), static_cast<int>(bytes.size()));
  ASSERT_EQ(MSG_ReadLong(&msg), RELIABLE_MARKER);
  MSG_ReadShort(&msg);
  ReliableMessagesReceiveNextFragment(t, &msg);
}

std::string Pattern(size_t length, unsigned seed) {
  std::string s(length, '\0');
  std::mt19937 rng(seed);
  for (char &c : s) c = static_cast<char>(rng());
  return s;
}

// One transport whose datagrams reach the test's `peer` socket.
class ReliableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    print_capture::Start();
    const net_address_t to = self_.AddressOf(peer_);
    t_ = ReliableMessageSetup(0x1234, NS_SERVER, &to);
    ASSERT_NE(t_, nullptr);
  }
  void TearDown() override { ReliableMessageDisconnect(t_); }

  // One frame at `now`; returns what it sent, every datagram the transport counted waited for, so
  // a busy machine's late loopback delivery cannot move a datagram into the next frame.
  std::vector<Datagram> Frame(int now) {
    const int before = t_->txwindow.packets;
    ReliableMessagesFrame(t_, now);
    std::vector<Datagram> sent;
    while (static_cast<int>(sent.size()) < t_->txwindow.packets - before) {
      pollfd p{peer_.fd, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;  // lost: the caller's checks tell
      for (const auto &bytes : peer_.Drain()) sent.push_back(Parse(bytes));
    }
    return sent;
  }

  // Frames of `step` ms from `from` up to `to`; returns what went out.
  std::vector<Datagram> Run(int from, int to, int step) {
    std::vector<Datagram> sent;
    for (int now = from; now <= to; now += step) {
      for (Datagram &d : Frame(now)) sent.push_back(std::move(d));
    }
    return sent;
  }

  Udp self_;
  Udp peer_;
  reliableTransport_t *t_ = nullptr;
};

// ---- Queueing -----------------------------------------------------------------------------------

TEST_F(ReliableTest, QueueingCutsFragmentsAndGrowsTheSendSlots) {
  struct Case {
    int length;
    int fragments;
    int slots;
  };
  const Case cases[] = {
      {0, 0, 32},
      {1, 1, 32},
      {1200, 1, 32},
      {1201, 2, 32},
      {31 * 1200 + 1, 32, 32},          // exactly fills the 32 free slots
      {85 * 1200 + 600, 86, 129},       // (85 + 1) + (85 + 1) / 2
  };
  const std::string data = Pattern(86 * 1200, 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    reliableTransport_t *t = ReliableMessageSetup(1, NS_SERVER, &t_->remoteAddress);
    EXPECT_EQ(ReliableMessageSend(t, data.data(), c.length), c.length);
    EXPECT_EQ(ReliableMessageGetUsedSendBufferSize(t), c.fragments);
    EXPECT_EQ(ReliableMessageGetSendBufferSize(t), c.fragments * 1200);
    EXPECT_EQ(t->txwindow.bufferSize, c.slots);
    ReliableMessageDisconnect(t);
  }
  EXPECT_EQ(ReliableMessageSend(nullptr, data.data(), 10), 0);
  EXPECT_EQ(ReliableMessageGetDataSendWindowSize(t_), 24000);
}

TEST_F(ReliableTest, SendSlotsShrinkBackOnceFewFragmentsAreUnacknowledged) {
  const std::string data = Pattern(85 * 1200 + 600, 2);
  ASSERT_EQ(ReliableMessageSend(t_, data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
  ASSERT_EQ(t_->txwindow.bufferSize, 129);
  // Acknowledges advance at most a window at a time; 46 left unacknowledged keeps the array.
  for (const int ack : {20, 40}) {
    Feed(t_, Body(-1, ack, {}, ""));
    EXPECT_EQ(t_->txwindow.acknowledge, ack);
    EXPECT_EQ(t_->txwindow.bufferSize, 129);
  }
  Feed(t_, Body(-1, 55, {}, ""));  // 31 left
  EXPECT_EQ(t_->txwindow.bufferSize, 32);
  // The queued fragments moved with the resize: the next one out is fragment 55, intact.
  const std::vector<Datagram> sent = Run(1000, 1300, 50);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].sequence, 55);
  EXPECT_EQ(std::string(sent[0].data.begin(), sent[0].data.end()), data.substr(55 * 1200, 1200));
  EXPECT_EQ(print_capture::Take(), "");
}

// The slots grow one fragment at a time through many sizes (some within the array they have,
// some into a larger one), shrink back once acknowledged, and a freed array serves the next
// transport: every fragment sent is the one queued under its number, with its own length.
TEST_F(ReliableTest, FragmentsKeepTheirDataThroughEveryResize) {
  auto expectSentAsQueued = [](const std::vector<Datagram> &sent, const std::string &data, int from) {
    int checked = 0;
    for (const Datagram &d : sent) {
      if (d.sequence < from) continue;
      const size_t at = static_cast<size_t>(d.sequence) * 1200;
      EXPECT_EQ(std::string(d.data.begin(), d.data.end()), data.substr(at, 1200)) << d.sequence;
      ++checked;
    }
    EXPECT_GT(checked, 0);
  };
  const std::string data = Pattern(300 * 1200 + 7, 4);
  for (int i = 0; i < 300; i++) ASSERT_EQ(ReliableMessageSend(t_, data.data() + i * 1200, 1200), 1200);
  ASSERT_EQ(ReliableMessageSend(t_, data.data() + 300 * 1200, 7), 7);
  EXPECT_GE(t_->txwindow.bufferSize, 301);
  for (int ack = 20; ack <= 260; ack += 20) Feed(t_, Body(-1, ack, {}, ""));
  EXPECT_GE(t_->txwindow.bufferSize, 301) << "41 left unacknowledged";
  expectSentAsQueued(Run(1000, 1300, 50), data, 260);
  Feed(t_, Body(-1, 280, {}, ""));
  EXPECT_EQ(t_->txwindow.bufferSize, 32) << "21 left";
  expectSentAsQueued(Run(1300, 1700, 50), data, 280);

  const net_address_t to = t_->remoteAddress;
  ReliableMessageDisconnect(t_);
  t_ = ReliableMessageSetup(0x1234, NS_SERVER, &to);
  const std::string other = Pattern(200 * 1200, 5);
  ASSERT_EQ(ReliableMessageSend(t_, other.data(), static_cast<int>(other.size())), static_cast<int>(other.size()));
  expectSentAsQueued(Run(2000, 2300, 50), other, 0);
  EXPECT_EQ(print_capture::Take(), "");
}

// A peer that never acknowledges, or a caller with a huge length, cannot make the queue grow
// without bound: the slots stop at their ceiling and sends queue less, then nothing.
TEST_F(ReliableTest, UnacknowledgedQueueIsBounded) {
  const std::string block = Pattern(RELIABLE_MAX_SEND_SLOTS * 1200 + 1200, 3);
  EXPECT_EQ(ReliableMessageSend(t_, block.data(), INT_MAX), RELIABLE_MAX_SEND_SLOTS * 1200);
  EXPECT_EQ(t_->txwindow.bufferSize, RELIABLE_MAX_SEND_SLOTS);
  EXPECT_EQ(ReliableMessageSend(t_, block.data(), 1200), 0);
  Run(1000, 3000, 50);  // paced and resent, never acknowledged
  EXPECT_EQ(ReliableMessageSend(t_, block.data(), 100000), 0);
  EXPECT_EQ(t_->txwindow.bufferSize, RELIABLE_MAX_SEND_SLOTS);
  EXPECT_EQ(ReliableMessageGetAvailableSendBufferSize(t_), 0);

  reliableTransport_t *gradual = ReliableMessageSetup(1, NS_SERVER, &t_->remoteAddress);
  int queued = 0;
  for (int i = 0; i < 5000; i++) queued += ReliableMessageSend(gradual, block.data(), 1000);
  EXPECT_LE(gradual->txwindow.bufferSize, RELIABLE_MAX_SEND_SLOTS);
  EXPECT_LE(queued, RELIABLE_MAX_SEND_SLOTS * 1200);
  ReliableMessageDisconnect(gradual);
}

TEST(ReliableDeathTest, NegativeLengthIsFatal) {
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        net_address_t to{};
        to.type = NA_BOT;
        reliableTransport_t *t = ReliableMessageSetup(1, NS_SERVER, &to);
        ReliableMessageSend(t, "", -1);
      },
      testing::ExitedWithCode(1), "ReliableMessageSend: Invalid length: -1");
}

// ---- Pacing and keepalives ----------------------------------------------------------------------

TEST_F(ReliableTest, PacingSendsTwentyPerSecondAndResendsUntilAcknowledged) {
  const std::string data = Pattern(3 * 1200, 4);
  ReliableMessageSend(t_, data.data(), static_cast<int>(data.size()));
  ReliableMessagesFrame(t_, 10000);  // the first frame only starts the clock
  EXPECT_TRUE(peer_.Drain().empty());
  // 2 s without an acknowledge: after the last queued fragment the walk waits until the first
  // has gone unanswered 400 ms (an idle peer's keepalive period and a frame), then starts again.
  const std::vector<Datagram> sent = Run(10050, 12000, 50);
  std::vector<int> sequences;
  for (const Datagram &d : sent) {
    EXPECT_EQ(d.marker, RELIABLE_MARKER);
    EXPECT_EQ(d.qport, 0x1234);
    EXPECT_EQ(d.window, RELIABLE_SEND_WINDOW);
    sequences.push_back(d.sequence);
  }
  EXPECT_EQ(sequences, (std::vector<int>{0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(sent[0].data, std::vector<byte>(data.begin(), data.begin() + 1200));

  // Data queued while the walk waits goes out at the next transmission.
  ReliableMessageSend(t_, data.data(), 1200);
  sequences.clear();
  for (const Datagram &d : Run(12050, 12050, 50)) sequences.push_back(d.sequence);
  EXPECT_EQ(sequences, (std::vector<int>{3}));

  // A frame gap above 250 ms only restarts the clock.
  ReliableMessagesFrame(t_, 20000);
  EXPECT_TRUE(peer_.Drain().empty());
  ReliableMessagesFrame(t_, 20251);
  EXPECT_TRUE(peer_.Drain().empty());
}

TEST_F(ReliableTest, KeepalivesCarryTheAcknowledgeAtMostEvery350ms) {
  Feed(t_, Body(0, 0, {}, "abc"));  // something to acknowledge once delivered
  char out[8];
  ASSERT_EQ(ReliableMessageReceive(t_, out, sizeof(out)), 3);
  ReliableMessagesFrame(t_, 10000);
  std::vector<int> times;
  for (int now = 10050; now <= 11500; now += 50) {
    for (const Datagram &d : Frame(now)) {
      EXPECT_EQ(d.sequence, -1);
      EXPECT_EQ(d.length, 0);
      EXPECT_EQ(d.acknowledge, 1);
      times.push_back(now);
    }
  }
  ASSERT_GE(times.size(), 4u);
  for (size_t i = 1; i < times.size(); i++) EXPECT_GT(times[i] - times[i - 1], 350);
}

// ---- Reading datagrams --------------------------------------------------------------------------

TEST_F(ReliableTest, FragmentsBeyondTheReceiveWindowAreIgnoredWithTheirAcknowledge) {
  const std::string data = Pattern(30 * 1200, 5);
  ReliableMessageSend(t_, data.data(), static_cast<int>(data.size()));
  Feed(t_, Body(4, 5, {}, "late"));  // delivery point 0, window 4
  EXPECT_EQ(t_->txwindow.acknowledge, 0);
  EXPECT_EQ(t_->rxwindow.packets, 1);
  Feed(t_, Body(3, 5, {}, "ok"));
  EXPECT_EQ(t_->txwindow.acknowledge, 5);
  char out[8];
  EXPECT_EQ(ReliableMessageReceive(t_, out, sizeof(out)), 0);  // fragment 0 still missing
  Feed(t_, Body(0, 5, {}, "a"));
  Feed(t_, Body(2, 5, {}, "c"));
  Feed(t_, Body(1, 5, {}, "b"));
  Feed(t_, Body(1, 5, {}, "B"));  // a repeat overwrites its copy
  EXPECT_EQ(ReliableMessageReceive(t_, out, sizeof(out)), 5);
  EXPECT_EQ(std::string(out, 5), "aBcok");
  EXPECT_EQ(print_capture::Take(), "");
}

TEST_F(ReliableTest, MalformedDatagramsAreDroppedWithTheirMessages) {
  const std::string data = Pattern(45 * 1200, 6);
  ReliableMessageSend(t_, data.data(), static_cast<int>(data.size()));
  Feed(t_, Body(-1, 20, {}, ""));
  ASSERT_EQ(t_->txwindow.acknowledge, 20);
  struct Case {
    const char *name;
    std::vector<byte> body;
    std::string text;
  };
  const Case cases[] = {
      {"acknowledge beyond the window", Body(0, 41, {}, "x"),
       "^1Error: Illegible reliable acknowledge - got: 41 current: 20\n"},
      {"four ranges", Body(0, 20, {{1, 1}, {3, 1}, {5, 1}, {7, 1}}, "x"),
       "^1Error: Bad selective acknowledge count: 4\n"},
      {"range past the window", Body(0, 20, {{15, 6}}, "x"),
       "^1Error: Selective acknowledge 41 is out of windowsize acknowledge 20\n^1Error: startack: 35\n"
       "^1Error: length: 6\n"},
      {"negative range length", Body(0, 20, {{1, -2}}, "x"),
       "^1Error: Selective acknowledge 19 is out of windowsize acknowledge 20\n^1Error: startack: 21\n"
       "^1Error: length: -2\n"},
      {"fragment too long", Body(0, 20, {}, "", 1201), "^1Error: Invalid fragmentsize (1201)\n"},
      {"negative fragment length", Body(0, 20, {}, "", -5), "^1Error: Invalid fragmentsize (-5)\n"},
      {"fragment cut short", Body(0, 20, {}, "abc", 1000), ""},
      {"header cut short", std::vector<byte>{1, 0, 0}, ""},
  };
  char out[16];
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Feed(t_, c.body);
    EXPECT_EQ(print_capture::Take(), c.text);
    EXPECT_EQ(t_->txwindow.acknowledge, 20);
    EXPECT_EQ(ReliableMessageReceive(t_, out, sizeof(out)), 0);  // nothing was stored
  }
  // A datagram overtaken by a later one carries an older acknowledge: it says nothing new, and
  // its fragment still counts.
  Feed(t_, Body(0, 19, {}, "x"));
  EXPECT_EQ(print_capture::Take(), "");
  EXPECT_EQ(t_->txwindow.acknowledge, 20);
  EXPECT_EQ(ReliableMessageReceive(t_, out, sizeof(out)), 1);
  // With 25 unacknowledged, an acknowledge a full window ahead is legal; then one past the last
  // queued fragment is not.
  Feed(t_, Body(-1, 40, {}, ""));
  EXPECT_EQ(t_->txwindow.acknowledge, 40);
  Feed(t_, Body(-1, 46, {}, ""));
  EXPECT_EQ(print_capture::Take(), "^1Error: Invalid reliable acknowledge. acknowledge(46) > sequence(45)\n");
  EXPECT_EQ(t_->txwindow.acknowledge, 40);
}

TEST_F(ReliableTest, SelectiveAcknowledgesStopResends) {
  const std::string data = Pattern(4 * 1200, 7);
  ReliableMessageSend(t_, data.data(), static_cast<int>(data.size()));
  Feed(t_, Body(-1, 0, {{1, 1}, {3, 1}}, ""));  // the peer holds 1 and 3
  ReliableMessagesFrame(t_, 10000);
  std::vector<int> sequences;
  for (const Datagram &d : Run(10050, 12000, 50)) sequences.push_back(d.sequence);
  // A held fragment costs no transmission: the walk passes over it.
  EXPECT_EQ(sequences, (std::vector<int>{0, 2, 0, 2, 0, 2, 0, 2, 0, 2}));
}

TEST_F(ReliableTest, AHoleThePeerReportsIsResentNextOncePerQuarterSecond) {
  const std::string data = Pattern(10 * 1200, 8);
  ReliableMessageSend(t_, data.data(), static_cast<int>(data.size()));
  ReliableMessagesFrame(t_, 10000);
  std::vector<int> sequences;
  for (const Datagram &d : Run(10050, 10300, 50)) sequences.push_back(d.sequence);
  ASSERT_EQ(sequences, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  Feed(t_, Body(-1, 0, {{1, 3}}, ""));  // the peer holds 1 to 3, not 0
  sequences.clear();
  for (const Datagram &d : Run(10350, 10350, 50)) sequences.push_back(d.sequence);
  Feed(t_, Body(-1, 0, {{1, 3}}, ""));  // the same hole again soon after: no second rewind
  for (const Datagram &d : Run(10400, 10450, 50)) sequences.push_back(d.sequence);
  for (const Datagram &d : Run(10500, 10600, 50)) sequences.push_back(d.sequence);
  Feed(t_, Body(-1, 0, {{1, 3}}, ""));  // a quarter second after the first: resent again
  for (const Datagram &d : Run(10650, 10700, 50)) sequences.push_back(d.sequence);
  EXPECT_EQ(sequences, (std::vector<int>{0, 4, 5, 6, 7, 8, 0, 4}));  // the walk starts again at the hole
}

TEST_F(ReliableTest, AFragmentThePeerStillLacksAQuarterSecondAfterItWentIsResentNext) {
  const std::string data = Pattern(3 * 1200, 9);
  ReliableMessageSend(t_, data.data(), static_cast<int>(data.size()));
  ReliableMessagesFrame(t_, 10000);
  std::vector<int> sequences;
  for (const Datagram &d : Run(10050, 10150, 50)) sequences.push_back(d.sequence);  // 0, 1, 2
  Feed(t_, Body(-1, 2, {}, ""));  // 2 went out 0 ms ago: perhaps still on its way
  for (const Datagram &d : Run(10200, 10350, 50)) sequences.push_back(d.sequence);
  Feed(t_, Body(-1, 2, {}, ""));  // 200 ms: not yet
  for (const Datagram &d : Run(10400, 10400, 50)) sequences.push_back(d.sequence);
  Feed(t_, Body(-1, 2, {}, ""));  // 250 ms after it went: lost
  for (const Datagram &d : Run(10450, 10450, 50)) sequences.push_back(d.sequence);
  Feed(t_, Body(-1, 2, {}, ""));  // just after the resend: not yet
  for (const Datagram &d : Run(10500, 10650, 50)) sequences.push_back(d.sequence);
  Feed(t_, Body(-1, 2, {}, ""));  // a quarter second after the resend was asked for
  for (const Datagram &d : Run(10700, 10700, 50)) sequences.push_back(d.sequence);
  // Without such reports the walk resends it once it has gone unanswered 400 ms (the pacing test).
  EXPECT_EQ(sequences, (std::vector<int>{0, 1, 2, 2, 2}));
}

TEST_F(ReliableTest, SelectiveAcknowledgeListDescribesHeldFragments) {
  Feed(t_, Body(1, 0, {}, "b"));
  Feed(t_, Body(3, 0, {}, "d"));
  ReliableMessagesFrame(t_, 10000);
  const std::vector<Datagram> sent = Run(10050, 10050, 50);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].sequence, -1);
  EXPECT_EQ(sent[0].acknowledge, 0);
  ASSERT_EQ(sent[0].ranges.size(), 2u);
  EXPECT_EQ(sent[0].ranges[0].start, 1);
  EXPECT_EQ(sent[0].ranges[0].length, 1);
  EXPECT_EQ(sent[0].ranges[1].start, 3);
  EXPECT_EQ(sent[0].ranges[1].length, 1);
}

// ---- Delivery -----------------------------------------------------------------------------------

TEST_F(ReliableTest, SmallReadsDeliverAPartlyReadFragmentFirst) {
  const std::string first = Pattern(1200, 8);
  Feed(t_, Body(0, 0, {}, first));
  Feed(t_, Body(1, 0, {}, "NEXT"));
  char out[1200];
  ASSERT_EQ(ReliableMessageReceive(t_, out, 4), 4);
  EXPECT_EQ(std::string(out, 4), first.substr(0, 4));
  EXPECT_EQ(t_->fragmentBuffer.curSize - t_->fragmentBuffer.readCount, 1196);
  std::string rest;
  for (int n; (n = ReliableMessageReceive(t_, out, 500)) > 0;) rest.append(out, n);
  EXPECT_EQ(rest, first.substr(4) + "NEXT");
}

// The self-test pair: a counting pattern queued on one side and verified on the other.
TEST(ReliableSelfTest, CountingPatternArrivesVerified) {
  print_capture::Start();
  Udp a, b;
  const net_address_t toB = a.AddressOf(b);
  const net_address_t toA = b.AddressOf(a);
  reliableTransport_t *ta = ReliableMessageSetup(1, NS_SERVER, &toB);
  reliableTransport_t *tb = ReliableMessageSetup(2, NS_CLIENT, &toA);
  ReliableMessageAddTestData(ta, 3000);
  EXPECT_EQ(print_capture::Take(), "Sending 12000 bytes...\n");
  int received = 0;
  for (int now = 1000; now < 5000 && received < 12000; now += 50) {
    ReliableMessagesFrame(ta, now);
    ReliableMessagesFrame(tb, now);
    for (const auto &d : b.Drain()) FeedDatagram(tb, d);
    for (const auto &d : a.Drain()) FeedDatagram(ta, d);
    ReliableMessageGetTestData(tb);
    const std::string text = print_capture::Take();
    EXPECT_EQ(text.find("Verify error!"), std::string::npos) << text;
    int n = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "Received %d bytes\n", &n), 1) << text;
    received += n;
  }
  EXPECT_EQ(received, 12000);
  ReliableMessageDisconnect(ta);
  ReliableMessageDisconnect(tb);
}

// ---- The stream under loss and reordering -------------------------------------------------------

// Two transports talk through a relay that loses 20% of the datagrams each way and holds some
// back to deliver them out of order.
struct LossyLink {
  Udp a, b, relayA, relayB;  // a <-> relayA ... relayB <-> b
  std::mt19937 rng{20261226};
  std::deque<std::pair<int, std::vector<byte>>> held;  // (direction, datagram)

  void Forward(const std::vector<byte> &bytes, int direction) {
    if (rng() % 100 < 20) return;  // lost
    if (rng() % 100 < 25) {        // held back: reordered behind later datagrams
      held.emplace_back(direction, bytes);
      if (held.size() < 4) return;
      const auto late = held.front();
      held.pop_front();
      Deliver(late.second, late.first);
      return;
    }
    Deliver(bytes, direction);
  }
  void Deliver(const std::vector<byte> &bytes, int direction) {
    if (direction == 0) {
      relayB.SendTo(b, bytes.data(), bytes.size());
    } else {
      relayA.SendTo(a, bytes.data(), bytes.size());
    }
  }
  void Pump() {
    for (const auto &d : relayA.Drain()) Forward(d, 0);
    for (const auto &d : relayB.Drain()) Forward(d, 1);
  }
};

TEST(ReliableStream, OneMegabyteArrivesWholeAndInOrderDespiteLossAndReordering) {
  print_capture::Start();
  LossyLink link;
  const net_address_t toB = link.a.AddressOf(link.relayA);
  const net_address_t toA = link.b.AddressOf(link.relayB);
  reliableTransport_t *a = ReliableMessageSetup(11, NS_SERVER, &toB);
  reliableTransport_t *b = ReliableMessageSetup(22, NS_CLIENT, &toA);
  const std::string forward = Pattern(1 << 20, 9);  // a -> b
  const std::string backward = Pattern(64 * 1024, 10);  // b -> a at the same time
  size_t queuedForward = 0, queuedBackward = 0;
  std::string gotForward, gotBackward;
  std::vector<char> buffer(5000);

  int now = 1000;
  for (int frame = 0; frame < 100000 && (gotForward.size() < forward.size() || gotBackward.size() < backward.size());
       frame++, now += 50) {
    queuedForward += ReliableMessageSend(a, forward.data() + queuedForward,
                                         static_cast<int>(forward.size() - queuedForward));
    queuedBackward += ReliableMessageSend(b, backward.data() + queuedBackward,
                                          static_cast<int>(backward.size() - queuedBackward));
    ReliableMessagesFrame(a, now);
    ReliableMessagesFrame(b, now);
    link.Pump();
    for (const auto &d : link.b.Drain()) FeedDatagram(b, d);
    for (const auto &d : link.a.Drain()) FeedDatagram(a, d);
    for (int n; (n = ReliableMessageReceive(b, buffer.data(), static_cast<int>(buffer.size()))) > 0;) {
      gotForward.append(buffer.data(), n);
    }
    for (int n; (n = ReliableMessageReceive(a, buffer.data(), 700)) > 0;) gotBackward.append(buffer.data(), n);
  }
  ASSERT_EQ(gotForward.size(), forward.size());
  EXPECT_TRUE(gotForward == forward);
  ASSERT_EQ(gotBackward.size(), backward.size());
  EXPECT_TRUE(gotBackward == backward);
  EXPECT_EQ(ReliableMessageGetUsedSendBufferSize(b), 0);
  EXPECT_LE(a->txwindow.bufferSize, RELIABLE_MAX_SEND_SLOTS);
  // The pace holds: a rate period (1000 ms, measured at the next 50 ms frame) sees at most 21
  // datagrams, each a header and at most one full fragment.
  EXPECT_GT(a->txwindow.rate.bytesPerSecond, 0);
  EXPECT_LE(a->txwindow.rate.bytesPerSecond, 21 * (RELIABLE_FRAGMENT_SIZE + 28));
  // Late and reordered datagrams are nothing to complain about.
  EXPECT_EQ(print_capture::Take(), "");
  ReliableMessageDisconnect(a);
  ReliableMessageDisconnect(b);
}

}  // namespace
