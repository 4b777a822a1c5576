// Net channels between two real UDP sockets on 127.0.0.1: packet bytes of whole packets and
// fragments, sequence and drop accounting, reassembly, hostile datagrams, out-of-band packets,
// the loopback queue and the datagram exit's address types.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/isolated.h"
#include "core/print_capture.h"
#include "net/netchan.h"

namespace {

using Bytes = std::vector<byte>;

// Upper limit for a datagram that should come. A passing test goes on as soon as it arrives, so a
// generous value costs nothing but time on failure.
constexpr int kWaitMsec = 2000;
// Silence of this length counts as "nothing more was sent". It is spent in full at the end of
// every ReceiveAll that got something, so raising it slows the whole suite.
constexpr int kQuietMsec = 50;
// Larger than any UDP datagram can be, so recv does not cut one short.
constexpr int kReceiveBytes = 131072;

// One UDP socket bound to an ephemeral port of 127.0.0.1.
class UdpSocket {
 public:
  // Binds to port 0 so the system picks a free port, then reads it back. Parallel runs therefore
  // do not collide. On failure the port stays 0 and the test is marked failed, as a constructor
  // cannot use fatal assertions.
  UdpSocket() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
      ADD_FAILURE() << "cannot bind a UDP socket on 127.0.0.1";
      return;
    }
    socklen_t len = sizeof(sa);
    getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
  ~UdpSocket() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time, perhaps after it had been given to
  // another socket.
  UdpSocket(const UdpSocket &) = delete;
  UdpSocket &operator=(const UdpSocket &) = delete;

  int fd() const { return fd_; }
  int port() const { return port_; }

  // The next datagram, or nothing after waitMsec.
  bool Receive(Bytes *out, int waitMsec = kWaitMsec) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout and a poll error both end as "no datagram".
    if (poll(&p, 1, waitMsec) <= 0) return false;
    out->resize(kReceiveBytes);
    const ssize_t n = recv(fd_, out->data(), out->size(), 0);
    if (n < 0) return false;
    // Shrinks the vector to the received length. An empty datagram is still a success, with an
    // empty vector.
    out->resize(static_cast<size_t>(n));
    return true;
  }

  // Waits long for the first datagram and briefly for those after it. When none comes it returns
  // an empty list after the full two seconds, so checks that nothing was sent use Receive with
  // kQuietMsec instead.
  std::vector<Bytes> ReceiveAll() {
    std::vector<Bytes> all;
    Bytes d;
    while (Receive(&d, all.empty() ? kWaitMsec : kQuietMsec)) all.push_back(d);
    return all;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The address of `to` as the channel of the socket `from` sends to it.
net_address_t PeerAddress(const UdpSocket &to, const UdpSocket &from) {
  net_address_t a{};
  a.type = NA_IP;
  a.port = htons(static_cast<uint16_t>(to.port()));
  // The channel sends through this descriptor, so replies and traces show the port of `from` as
  // the source.
  a.sock = from.fd();
  const uint32_t ip = htonl(INADDR_LOOPBACK);
  std::memcpy(a.ip, &ip, 4);
  return a;
}

// The start of the trace lines that a channel with this socket as its peer prints.
std::string PeerText(const UdpSocket &s) {
  return "127.0.0.1:" + std::to_string(s.port());
}

// Copies the bytes because a field at any offset may be misaligned for a direct read. The caller
// must make sure that at + 4 bytes exist.
int32_t LongAt(const Bytes &d, size_t at) {
  int32_t v;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}

int16_t ShortAt(const Bytes &d, size_t at) {
  int16_t v;
  std::memcpy(&v, d.data() + at, 2);
  return v;
}

// The i / 251 term keeps the pattern from repeating every 256 bytes, so misplaced data shows. Byte
// 0 equals salt and byte 1300 equals salt + 145 (modulo 256), so a fragment copied to the wrong
// offset does not compare equal. Different salts tell messages apart.
Bytes Pattern(int length, int salt) {
  Bytes b(static_cast<size_t>(length));
  for (int i = 0; i < length; i++) b[static_cast<size_t>(i)] = static_cast<byte>(i * 7 + salt + i / 251);
  return b;
}

// The little-endian header fields of one datagram.
Bytes Header(std::initializer_list<std::pair<int, int>> fields) {
  Bytes b;
  for (auto [value, width] : fields) {
    // Shifting the unsigned value writes negative numbers in two's complement: {1300, 2} becomes
    // 14 05 and {-1, 2} becomes FF FF.
    for (int i = 0; i < width; i++) b.push_back(static_cast<byte>(static_cast<uint32_t>(value) >> (8 * i)));
  }
  return b;
}

Bytes Concat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A receiving side: a channel and a writable receive buffer, as the socket layer has one.
struct Receiver {
  netChannel_t chan{};
  // This size is the reassembly limit the tests work against: a fragmented message of 2048 bytes
  // fits, a longer one is refused.
  byte fragments[2048];
  // Too small to send fragmented messages from; a test that sends from this channel sets it up
  // again with a larger buffer.
  byte unsent[16];
  Bytes buffer = Bytes(kReceiveBytes);
  msg_t msg{};

  void Setup(int source, const net_address_t &from) {
    Netchan_Setup(source, &chan, &from, 0, unsent, sizeof(unsent), fragments, sizeof(fragments));
  }
  // Copies the datagram into the large buffer and passes it on as if just received. The message's
  // capacity is that of the buffer, not of the datagram, because Netchan_Process rebuilds a
  // fragmented message in it, which can be far longer than the last fragment. Returns 1 when a
  // message is ready, and 0 for a refused packet or an unfinished message.
  int Process(const Bytes &datagram) {
    // An empty vector may have a null data pointer, which memcpy does not allow even for zero
    // bytes.
    if (!datagram.empty()) std::memcpy(buffer.data(), datagram.data(), datagram.size());
    MSG_Init(&msg, buffer.data(), static_cast<int>(buffer.size()));
    msg.curSize = static_cast<int>(datagram.size());
    return Netchan_Process(&chan, &msg);
  }
  // The payload past the header that Netchan_Process has read; meaningful after Process returned
  // 1.
  Bytes Rest() const {
    return Bytes(msg.data + msg.readCount, msg.data + msg.curSize);
  }
};

// Gives a test two sockets and the channels between them. Messages go out through serverChan_,
// travel as real datagrams, are collected by SendWhole and are then fed to client_ one at a time.
// Since delivery is a separate step, a test can leave out, repeat or reorder datagrams at will.
// The sockets and channels are new for each test; the cvars, the captured text and the loopback
// queues are global.
class NetchanTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The static flag keeps Netchan_Init to a single call when the suite is repeated in one
    // process. The low 16 bits of its argument, 0x1234, become the qport that the tests look for.
    static bool initialized = false;
    if (!initialized) {
      Netchan_Init(0x5A5A1234);
      initialized = true;
    }
  }
  void SetUp() override {
    // Tests switch these on and leave them on, so they are cleared here.
    Cvar_SetBool(showpackets, 0);
    Cvar_SetBool(showdrop, 0);
    print_capture::Start();
    // The sending channel: the "server" socket's channel towards the "client" socket.
    server_.Setup(NS_SERVER, PeerAddress(client_sock_, server_sock_));
    // Kept apart from server_.chan so that the sending state and the receiving state of the server
    // side do not mix. Both point at the client socket.
    Netchan_Setup(NS_SERVER, &serverChan_, &server_.chan.remoteAddress, 0, outgoing_.data(),
                  static_cast<int>(outgoing_.size()), serverFragments_, sizeof(serverFragments_));
    client_.Setup(NS_CLIENT, PeerAddress(server_sock_, client_sock_));
  }

  // Sends one message and every fragment after it; returns the datagrams that arrived.
  std::vector<Bytes> SendWhole(netChannel_t *chan, const Bytes &message, UdpSocket &to) {
    // A long message leaves in pieces, and unsentFragments stays set until the last one is out.
    // The datagrams wait in the socket's queue meanwhile, so they can be read after sending is
    // done.
    Netchan_Transmit(chan, static_cast<int>(message.size()), message.data());
    while (chan->unsentFragments) Netchan_TransmitNextFragment(chan);
    return to.ReceiveAll();
  }

  UdpSocket server_sock_;
  UdpSocket client_sock_;
  // Holds the longest message the tests treat as allowed; one byte more is the drop error checked
  // in TooLongAMessageIsADropError.
  Bytes outgoing_ = Bytes(131072);
  byte serverFragments_[2048];
  netChannel_t serverChan_{};
  Receiver server_;  // only its buffers: receives what the client sends
  Receiver client_;
};

TEST_F(NetchanTest, SetupClearsTheRecordAndStartsAtSequenceOne) {
  netChannel_t chan;
  // Starts from a dirty record, so the zeros checked below must have been written by
  // Netchan_Setup.
  std::memset(&chan, 0xAB, sizeof(chan));
  net_address_t to = PeerAddress(client_sock_, server_sock_);
  // Different sizes, so a mix-up of the unsent and the fragment buffer would be noticed.
  byte a[8], b[4];
  Netchan_Setup(NS_SERVER, &chan, &to, 4242, a, sizeof(a), b, sizeof(b));
  EXPECT_EQ(chan.outgoingSequence, 1);
  EXPECT_EQ(chan.source, NS_SERVER);
  EXPECT_EQ(chan.incomingSequence, 0);
  EXPECT_EQ(chan.dropped, 0);
  EXPECT_EQ(chan.qport, 4242);
  EXPECT_EQ(std::memcmp(&chan.remoteAddress, &to, sizeof(to)), 0);
  EXPECT_EQ(chan.unsentBuffer, a);
  EXPECT_EQ(chan.unsentBufferSize, 8);
  EXPECT_EQ(chan.fragmentBuffer, b);
  EXPECT_EQ(chan.fragmentBufferSize, 4);
  EXPECT_EQ(chan.fragmentSequence, 0);
  EXPECT_EQ(chan.fragmentLength, 0);
  EXPECT_EQ(chan.unsentFragments, 0);
  EXPECT_EQ(chan.unsentLength, 0);
}

TEST_F(NetchanTest, CvarsAsRegistered) {
  EXPECT_STREQ(showpackets->description, "Show all sent and received packets");
  EXPECT_STREQ(showdrop->description, "Show dropped packets");
  EXPECT_STREQ(net_qport->description, "The net_chan qport");
  EXPECT_EQ(net_qport->current.integer, 0x1234);
  EXPECT_EQ(net_qport->min.integer, 1);
  EXPECT_EQ(net_qport->max.integer, 65535);
  EXPECT_EQ(net_qport->flags & CVAR_WRITEPROTECTED, CVAR_WRITEPROTECTED);
  ASSERT_NE(Cvar_FindVar("msg_printEntityNums"), nullptr);
}

// 0 is outside net_qport's range: the start that draws it must not end in a fatal error.
TEST(NetchanInit, ARandomValueWithoutLowBitsStillGivesAQport) {
  zarvo_test::RunIsolated([] {
    zarvo_test::EnterScratchFolder();
    // The low 16 bits are 0, below the cvar's minimum of 1, so the qport ends up as 1.
    Netchan_Init(0x7FFF0000);
    ASSERT_NE(net_qport, nullptr);
    EXPECT_EQ(net_qport->current.integer, 1);
  });
}

// Message lengths and the fragments they leave as, in both directions: a server-side channel
// never writes a qport, a client-side one always does.
TEST_F(NetchanTest, MessagesLeaveWholeOrInFragmentsOfTheExactSizes) {
  struct Case {
    int length;
    std::vector<int> fragments;  // empty: one whole packet
  };
  // A message shorter than 1300 bytes goes whole. From 1300 on it is cut into pieces of 1300, and
  // a shorter piece marks the end. An exact multiple therefore needs an empty last fragment: 2600
  // leaves as 1300, 1300 and 0, while 5000 ends with 1100.
  const Case cases[] = {
      {0, {}},           {1, {}},           {1299, {}},           {1300, {1300, 0}},
      {1301, {1300, 1}}, {2599, {1300, 1299}}, {2600, {1300, 1300, 0}}, {5000, {1300, 1300, 1300, 1100}},
  };
  for (const bool fromClient : {false, true}) {
    netChannel_t *sender = fromClient ? &client_.chan : &serverChan_;
    UdpSocket &to = fromClient ? server_sock_ : client_sock_;
    Receiver &receiver = fromClient ? server_ : client_;
    byte clientOutgoing[8192];
    if (fromClient) {
      // The address lives inside the channel that Netchan_Setup is about to clear, so a copy is
      // passed instead of a pointer into the record.
      const net_address_t toServer = client_.chan.remoteAddress;
      Netchan_Setup(NS_CLIENT, sender, &toServer, 0, clientOutgoing, sizeof(clientOutgoing),
                    client_.fragments, sizeof(client_.fragments));
    }
    // Four bytes of sequence, plus two bytes of qport from a client.
    const int header = fromClient ? 6 : 4;
    int sequence = 1;
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(fromClient ? "client" : "server") + " sends " + std::to_string(c.length));
      if (c.length > static_cast<int>(sizeof(receiver.fragments))) {
        // Past the receiver's fragment buffer: only the sending side is checked here.
        receiver.chan.fragmentBuffer = nullptr;
      }
      const Bytes message = Pattern(c.length, sequence);
      const std::vector<Bytes> got = SendWhole(sender, message, to);
      if (c.fragments.empty()) {
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].size(), static_cast<size_t>(header + c.length));
        EXPECT_EQ(LongAt(got[0], 0), sequence);
        if (fromClient) {
          EXPECT_EQ(ShortAt(got[0], 4), 0x1234) << "the qport of net_qport";
        }
        // A whole packet is the header followed by the message, with no length field.
        EXPECT_EQ(Bytes(got[0].begin() + header, got[0].end()), message);
      } else {
        ASSERT_EQ(got.size(), c.fragments.size());
        int start = 0;
        for (size_t i = 0; i < got.size(); i++) {
          const Bytes &d = got[i];
          // The extra six bytes are the fragment's start (4) and its length (2), so a full
          // fragment from the server makes a datagram of 4 + 6 + 1300 = 1310 bytes.
          ASSERT_EQ(d.size(), static_cast<size_t>(header + 6 + c.fragments[i]));
          // The top bit marks a fragment. The pieces of one message share its sequence number:
          // message 4 shows as 0x80000004 in each.
          EXPECT_EQ(LongAt(d, 0), static_cast<int32_t>(static_cast<uint32_t>(sequence) | 0x80000000u));
          if (fromClient) {
            EXPECT_EQ(ShortAt(d, 4), 0x1234);
          }
          // The start is the offset in the message, counted in bytes.
          EXPECT_EQ(LongAt(d, header), start);
          EXPECT_EQ(ShortAt(d, header + 4), c.fragments[i]);
          EXPECT_EQ(Bytes(d.begin() + header + 6, d.end()),
                    Bytes(message.begin() + start, message.begin() + start + c.fragments[i]));
          start += c.fragments[i];
        }
      }
      // A message uses up one sequence number however many fragments it takes.
      EXPECT_EQ(sender->outgoingSequence, sequence + 1);
      EXPECT_FALSE(sender->unsentFragments);

      if (receiver.chan.fragmentBuffer != nullptr) {
        for (size_t i = 0; i < got.size(); i++) {
          const int result = receiver.Process(got[i]);
          if (i + 1 < got.size()) {
            EXPECT_EQ(result, 0) << "fragment " << i << " is not the last";
            continue;
          }
          ASSERT_EQ(result, 1);
          EXPECT_EQ(receiver.chan.incomingSequence, sequence);
          EXPECT_EQ(receiver.chan.dropped, 0);
          if (c.fragments.empty()) {
            EXPECT_EQ(receiver.msg.readCount, header);
          } else {
            // Rebuilt: the sequence, then the message; no qport.
            EXPECT_EQ(receiver.msg.readCount, 4);
            // The bit position has to agree with the byte position: 4 bytes are 32 bits.
            EXPECT_EQ(receiver.msg.bitPos, 32);
            EXPECT_EQ(receiver.msg.curSize, c.length + 4);
            EXPECT_EQ(LongAt(Bytes(receiver.msg.data, receiver.msg.data + 4), 0), sequence);
            // Back to zero, so the next fragmented message begins at offset 0.
            EXPECT_EQ(receiver.chan.fragmentLength, 0);
          }
          EXPECT_EQ(receiver.Rest(), message);
        }
      } else {
        // Undoes the null pointer used as the "skip delivery" mark and moves the receiver past
        // this sequence, so a later message would not be counted as following a gap.
        receiver.chan.fragmentBuffer = receiver.fragments;
        receiver.chan.incomingSequence = sequence;
      }
      sequence++;
    }
  }
  EXPECT_EQ(print_capture::Take(), "") << "nothing is traced with showpackets and showdrop off";
}

TEST_F(NetchanTest, LateDuplicateAndMissingPacketsAreCounted) {
  Cvar_SetBool(showdrop, 1);
  std::vector<Bytes> sent;
  for (int i = 1; i <= 5; i++) {
    const std::vector<Bytes> got = SendWhole(&serverChan_, Pattern(10, i), client_sock_);
    ASSERT_EQ(got.size(), 1u);
    sent.push_back(got[0]);
  }
  EXPECT_EQ(client_.Process(sent[0]), 1);
  EXPECT_EQ(client_.Process(sent[1]), 1);
  EXPECT_EQ(print_capture::Take(), "");

  // 3 and 4 lost.
  EXPECT_EQ(client_.Process(sent[4]), 1);
  // Packet 5 arrives after 2, and 5 - (2 + 1) = 2 are counted as lost.
  EXPECT_EQ(client_.chan.dropped, 2);
  EXPECT_EQ(client_.chan.incomingSequence, 5);
  EXPECT_EQ(client_.Rest(), Pattern(10, 5));
  EXPECT_EQ(print_capture::Take(), PeerText(server_sock_) + ":Dropped 2 packets at 5\n");

  // 5 again, and the late 3.
  EXPECT_EQ(client_.Process(sent[4]), 0);
  EXPECT_EQ(print_capture::Take(), PeerText(server_sock_) + ":Out of order packet 5 at 5\n");
  EXPECT_EQ(client_.Process(sent[2]), 0);
  EXPECT_EQ(print_capture::Take(), PeerText(server_sock_) + ":Out of order packet 3 at 5\n");
  EXPECT_EQ(client_.chan.incomingSequence, 5);

  // The same without the drop trace.
  Cvar_SetBool(showdrop, 0);
  EXPECT_EQ(client_.Process(sent[4]), 0);
  EXPECT_EQ(print_capture::Take(), "");
}

TEST_F(NetchanTest, ALostFragmentLosesTheMessage) {
  Cvar_SetBool(showdrop, 1);
  const std::vector<Bytes> first = SendWhole(&serverChan_, Pattern(2600, 1), client_sock_);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(client_.Process(first[0]), 0);
  // This one starts at 2600 while 1300 bytes are held. Fragments must follow on exactly, so it is
  // refused rather than kept for later.
  EXPECT_EQ(client_.Process(first[2]), 0) << "the fragment at 1300 is missing";
  EXPECT_EQ(print_capture::Take(), PeerText(server_sock_) +
                                       ":Dropped a message fragment seq: 1, fragmentStart: 2600, "
                                       "chan->fragmentLength: 1300\n");
  // The sequence moves on when a message is complete, not when one of its fragments arrives.
  EXPECT_EQ(client_.chan.incomingSequence, 0);

  // The next message starts over and arrives whole.
  const std::vector<Bytes> second = SendWhole(&serverChan_, Pattern(1400, 2), client_sock_);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(client_.Process(second[0]), 0);
  EXPECT_EQ(client_.Process(second[1]), 1);
  EXPECT_EQ(client_.Rest(), Pattern(1400, 2));
  EXPECT_EQ(client_.chan.incomingSequence, 2);
  // Message 1 never completed, so accepting message 2 counts one drop.
  EXPECT_EQ(client_.chan.dropped, 1);
  // The half message of sequence 1 was abandoned: its last fragment is now late.
  EXPECT_EQ(client_.Process(first[1]), 0);
}

// Datagrams a hostile or broken peer may send: each is refused without touching memory outside the
// caller's buffers, and leaves the channel able to take the next good packet.
TEST_F(NetchanTest, HostileDatagramsAreRefused) {
  Cvar_SetBool(showdrop, 1);
  const std::string peer = PeerText(server_sock_);
  // The sign bit as an int, because Header takes its values as ints.
  const int fragmentBit = static_cast<int>(0x80000000u);
  struct Case {
    const char *name;
    Bytes datagram;
    // Datagrams too short to hold their header are refused without a word; the others name the
    // peer and the offending numbers.
    std::string printed;
  };
  const Case cases[] = {
      {"empty", {}, ""},
      {"three bytes", {1, 0, 0}, ""},
      {"fragment header cut short", Header({{1 | fragmentBit, 4}, {0, 4}, {5, 1}}), ""},
      {"negative length", Concat(Header({{1 | fragmentBit, 4}, {0, 4}, {-1, 2}}), Bytes(10)),
       peer + ":illegal fragment length: Current 0 Fragment length -1 Max 2048\n"},
      {"length beyond the datagram", Concat(Header({{1 | fragmentBit, 4}, {0, 4}, {100, 2}}), Bytes(99)),
       peer + ":illegal fragment length: Current 0 Fragment length 100 Max 2048\n"},
      {"length 32767", Concat(Header({{1 | fragmentBit, 4}, {0, 4}, {32767, 2}}), Bytes(32767)),
       peer + ":illegal fragment length: Current 0 Fragment length 32767 Max 2048\n"},
      {"start not where the message is", Concat(Header({{1 | fragmentBit, 4}, {1300, 4}, {10, 2}}), Bytes(10)),
       peer + ":Dropped a message fragment seq: 1, fragmentStart: 1300, chan->fragmentLength: 0\n"},
      {"negative start", Concat(Header({{1 | fragmentBit, 4}, {-5, 4}, {10, 2}}), Bytes(10)),
       peer + ":Dropped a message fragment seq: 1, fragmentStart: -5, chan->fragmentLength: 0\n"},
  };
  // Sequence 1 throughout, so no packet counts as dropped before the one under test.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(client_.Process(c.datagram), 0);
    // Taking the text also empties the capture, so a line cannot be credited to the next case.
    EXPECT_EQ(print_capture::Take(), c.printed);
    EXPECT_EQ(client_.chan.incomingSequence, 0);
  }

  // Fragments may not fill more than the fragment buffer (2048 bytes here).
  EXPECT_EQ(client_.Process(Concat(Header({{2 | fragmentBit, 4}, {0, 4}, {1300, 2}}), Bytes(1300))), 0);
  // 1300 + 1300 = 2600 bytes would overrun the 2048-byte buffer.
  EXPECT_EQ(client_.Process(Concat(Header({{2 | fragmentBit, 4}, {1300, 4}, {1300, 2}}), Bytes(1300))), 0);
  // Sequence 1 never came, so the drop line is printed for both fragments of sequence 2, before
  // the second one is refused.
  EXPECT_EQ(print_capture::Take(), peer + ":Dropped 1 packets at 2\n" + peer + ":Dropped 1 packets at 2\n" + peer +
                                       ":illegal fragment length: Current 1300 Fragment length 1300 Max 2048\n");
  // The refusal keeps the part already held, so a fitting fragment at the same offset can still
  // finish the message.
  EXPECT_EQ(client_.chan.fragmentLength, 1300);
  // 1300 + 748 = 2048, and a fragment shorter than 1300 also ends the message. The rebuilt message
  // is four bytes longer for its sequence number.
  EXPECT_EQ(client_.Process(Concat(Header({{2 | fragmentBit, 4}, {1300, 4}, {748, 2}}), Pattern(748, 0))), 1)
      << "exactly filling the buffer is fine";
  EXPECT_EQ(client_.msg.curSize, 2052);

  // Good traffic still flows.
  serverChan_.outgoingSequence = 3;
  const std::vector<Bytes> got = SendWhole(&serverChan_, Pattern(20, 3), client_sock_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(client_.Process(got[0]), 1);
  EXPECT_EQ(client_.Rest(), Pattern(20, 3));
}

TEST_F(NetchanTest, AReassembledMessageMustFitTheReceivingMessage) {
  const std::vector<Bytes> got = SendWhole(&serverChan_, Pattern(1500, 4), client_sock_);
  // 1500 bytes leave as 1300 and 200.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(client_.Process(got[0]), 0);
  // A read-only message over just the datagram, as the socket layer hands one over: 1504 bytes do
  // not fit its 206. Printed whatever the trace cvars say.
  Bytes last = got[1];
  msg_t msg;
  MSG_InitReadOnly(&msg, last.data(), static_cast<int>(last.size()));
  EXPECT_EQ(Netchan_Process(&client_.chan, &msg), 0);
  EXPECT_EQ(print_capture::Take(), PeerText(server_sock_) + ":fragmentLength 1500 > msg->maxsize\n");
  EXPECT_EQ(last, got[1]) << "the datagram is left alone";
}

TEST_F(NetchanTest, ShowpacketsTracesEveryPacket) {
  Cvar_SetBool(showpackets, 1);
  client_.chan.incomingSequence = 0;
  // Sending prints this value as "ack", which the expected text below relies on. The size of 104
  // is the 4-byte header and 100 bytes of payload.
  serverChan_.incomingSequence = 3;
  std::vector<Bytes> got = SendWhole(&serverChan_, Pattern(100, 1), client_sock_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(client_.Process(got[0]), 1);
  EXPECT_EQ(print_capture::Take(), "server send  104 : s=1 ack=3\nclient recv  104 : s=1\n");

  got = SendWhole(&serverChan_, Pattern(1300, 1), client_sock_);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(print_capture::Take(), "server send 1310 : s=2 fragment=0,1300\nserver send   10 : s=2 fragment=1300,0\n");
  // The first fragment is left out on purpose. The drop line appears although showdrop is off:
  // showpackets alone is enough to print it.
  EXPECT_EQ(client_.Process(got[1]), 0);
  EXPECT_EQ(print_capture::Take(), "client recv   10 : s=2 fragment=1300,0\n" + PeerText(server_sock_) +
                                       ":Dropped a message fragment seq: 2, fragmentStart: 1300, "
                                       "chan->fragmentLength: 0\n");

  const net_address_t to = PeerAddress(client_sock_, server_sock_);
  NET_OutOfBandPrint(NS_SERVER, &to, "info");
  // 8 bytes: the four-byte marker and "info".
  EXPECT_EQ(print_capture::Take(), "NET_SendPacket    8 destination " + PeerText(client_sock_) + "\n");
  client_sock_.ReceiveAll();
}

TEST_F(NetchanTest, TooLongAMessageIsADropError) {
  // One byte above the size of outgoing_, and a negative length.
  for (const int length : {131073, -1}) {
    try {
      Netchan_Transmit(&serverChan_, length, outgoing_.data());
      ADD_FAILURE() << "no error for " << length;
    } catch (const ComErrorJump &e) {
      // The error arrives as a thrown ComErrorJump, so control does not come back from
      // Netchan_Transmit. The checks after the loop show that it came before a sequence number was
      // used or a datagram sent.
      EXPECT_EQ(e.code, ERR_DROP);
      EXPECT_EQ(std::string(com_errorMessage), "Netchan_Transmit: length = " + std::to_string(length));
    }
  }
  EXPECT_EQ(serverChan_.outgoingSequence, 1);
  Bytes d;
  EXPECT_FALSE(client_sock_.Receive(&d, kQuietMsec));
  print_capture::Take();
}

TEST_F(NetchanTest, OutOfBandPacketsAreMinusOneAndTheBytes) {
  const net_address_t to = PeerAddress(client_sock_, server_sock_);
  Bytes d;

  NET_OutOfBandPrint(NS_SERVER, &to, "%s %d", "getinfo", 123);  // 11 characters
  ASSERT_TRUE(client_sock_.Receive(&d));
  EXPECT_EQ(d, Concat({0xFF, 0xFF, 0xFF, 0xFF}, Bytes{'g', 'e', 't', 'i', 'n', 'f', 'o', ' ', '1', '2', '3'}));

  // Long replies leave in one datagram, without a terminator.
  const std::string text(20000, 'x');
  NET_OutOfBandPrint(NS_SERVER, &to, "%s", text.c_str());
  ASSERT_TRUE(client_sock_.Receive(&d));
  ASSERT_EQ(d.size(), 20004u);
  EXPECT_EQ(std::string(d.begin() + 4, d.end()), text);

  // Zero bytes inside and at the end show that the length decides, not a terminator.
  const Bytes data = {'A', 0, 1, 2, 0xFF, 0};
  NET_OutOfBandData(NS_SERVER, &to, data.data(), static_cast<int>(data.size()));
  ASSERT_TRUE(client_sock_.Receive(&d));
  EXPECT_EQ(d, Concat({0xFF, 0xFF, 0xFF, 0xFF}, data));

  // A length callers must keep to: nothing goes out.
  NET_OutOfBandData(NS_SERVER, &to, data.data(), 131069);
  EXPECT_FALSE(client_sock_.Receive(&d, kQuietMsec));
  print_capture::Take();
}

TEST_F(NetchanTest, LoopbackQueueKeepsTheNewestSixteen) {
  // The queues are global and may hold packets from an earlier test.
  std::memset(loopbacks, 0, sizeof(loopbacks));
  net_address_t loop{};
  loop.type = NA_LOOPBACK;
  // 20 packets into 16 slots overwrite the first four, so packets 4 to 19 remain and come out in
  // the order they were sent.
  for (int i = 0; i < 20; i++) {
    const Bytes b = Pattern(10 + i, i);
    EXPECT_EQ(NET_SendPacket(NS_SERVER, static_cast<int>(b.size()), b.data(), &loop), 1);
  }
  const Bytes tooLong(1401, 1);
  // One byte over the slot size. The call still returns 1, so its result does not tell whether the
  // packet was queued.
  EXPECT_EQ(NET_SendPacket(NS_SERVER, static_cast<int>(tooLong.size()), tooLong.data(), &loop), 1);
  // The counter runs on past 16 and is not wrapped to a slot number.
  EXPECT_EQ(loopbacks[NS_CLIENT].send, 20) << "the long packet is not queued";
  EXPECT_EQ(loopbacks[NS_SERVER].send, 0) << "a server's packets are for the client side";

  byte buffer[1400];
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  net_address_t from;
  // Filled with a nonzero pattern, so the zero port and socket below must come from
  // NET_GetLoopPacket.
  std::memset(&from, 0xCD, sizeof(from));
  EXPECT_EQ(NET_GetLoopPacket(NS_SERVER, &from, &msg), 0);
  for (int i = 4; i < 20; i++) {
    SCOPED_TRACE(i);
    ASSERT_EQ(NET_GetLoopPacket(NS_CLIENT, &from, &msg), 1);
    EXPECT_EQ(Bytes(buffer, buffer + msg.curSize), Pattern(10 + i, i));
    EXPECT_EQ(from.type, NA_LOOPBACK);
    EXPECT_EQ(from.port, 0);
    EXPECT_EQ(from.sock, 0);
  }
  EXPECT_EQ(NET_GetLoopPacket(NS_CLIENT, &from, &msg), 0);

  // A full 1400-byte packet fits; a message too small for a packet skips it.
  const Bytes full = Pattern(1400, 9);
  NET_SendPacket(NS_CLIENT, 1400, full.data(), &loop);
  msg_t small;
  byte smallBuffer[100];
  MSG_Init(&small, smallBuffer, sizeof(smallBuffer));
  EXPECT_EQ(NET_GetLoopPacket(NS_SERVER, &from, &small), 0);
  // The attempt with the small message used up the first packet, so another has to be queued.
  NET_SendPacket(NS_CLIENT, 1400, full.data(), &loop);
  EXPECT_EQ(NET_GetLoopPacket(NS_SERVER, &from, &msg), 1);
  EXPECT_EQ(Bytes(buffer, buffer + msg.curSize), full);
}

TEST_F(NetchanTest, ChannelsOverTheLoopbackAddress) {
  std::memset(loopbacks, 0, sizeof(loopbacks));
  net_address_t loop{};
  loop.type = NA_LOOPBACK;
  netChannel_t sender;
  Netchan_Setup(NS_SERVER, &sender, &loop, 0, outgoing_.data(), static_cast<int>(outgoing_.size()),
                serverFragments_, sizeof(serverFragments_));
  const Bytes message = Pattern(2000, 5);
  EXPECT_EQ(Netchan_Transmit(&sender, static_cast<int>(message.size()), message.data()), 1);
  while (sender.unsentFragments) Netchan_TransmitNextFragment(&sender);

  client_.Setup(NS_CLIENT, loop);
  net_address_t from;
  int delivered = 0;
  int packets = 0;
  msg_t msg;
  // The message is set up anew before each packet, since Netchan_Process moves its read position
  // and changes its size.
  while (MSG_Init(&msg, client_.buffer.data(), static_cast<int>(client_.buffer.size())),
         NET_GetLoopPacket(NS_CLIENT, &from, &msg)) {
    packets++;
    if (Netchan_Process(&client_.chan, &msg)) {
      delivered++;
      EXPECT_EQ(Bytes(msg.data + msg.readCount, msg.data + msg.curSize), message);
    }
  }
  // 2000 bytes make fragments of 1300 and 700; the second completes the message.
  EXPECT_EQ(packets, 2);
  EXPECT_EQ(delivered, 1);
}

TEST_F(NetchanTest, BotAddressesSendNothing) {
  std::memset(loopbacks, 0, sizeof(loopbacks));
  net_address_t bot{};
  bot.type = NA_BOT;
  const Bytes b = Pattern(10, 0);
  EXPECT_EQ(NET_SendPacket(NS_SERVER, static_cast<int>(b.size()), b.data(), &bot), 0);
  EXPECT_EQ(loopbacks[0].send + loopbacks[1].send, 0);

  netChannel_t chan;
  Netchan_Setup(NS_SERVER, &chan, &bot, 0, outgoing_.data(), static_cast<int>(outgoing_.size()), nullptr, 0);
  EXPECT_EQ(Netchan_Transmit(&chan, static_cast<int>(b.size()), b.data()), 0);
  // The sequence number is used up even though nothing left the machine.
  EXPECT_EQ(chan.outgoingSequence, 2);
  Bytes d;
  EXPECT_FALSE(client_sock_.Receive(&d, kQuietMsec));
}

}  // namespace

namespace {

// Connects a TCP pair inside one thread. This works because connect finishes as soon as the
// connection is in the listener's queue, before accept is called.
TEST(NetSendData, SendsTheMessageBytesOnATcpSocket) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof(sa);
  getsockname(listener, reinterpret_cast<sockaddr *>(&sa), &len);
  const int sender = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(sender, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
  const int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);

  byte buffer[64];
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  MSG_WriteLong(&msg, -1);
  MSG_WriteString(&msg, "print\nhello");
  // The result is the number of bytes sent, here the whole message.
  EXPECT_EQ(NET_SendData(sender, &msg), msg.curSize);
  Bytes got(static_cast<size_t>(msg.curSize));
  size_t have = 0;
  // TCP keeps no message borders, so the bytes may come in several pieces.
  while (have < got.size()) {
    const ssize_t n = recv(peer, got.data() + have, got.size() - have, 0);
    // 0 means the peer closed and a negative value an error; without stopping here the loop would
    // not end.
    ASSERT_GT(n, 0);
    have += static_cast<size_t>(n);
  }
  EXPECT_EQ(got, Bytes(buffer, buffer + msg.curSize));
  close(peer);
  close(sender);
  close(listener);
}

}  // namespace
