// Packet entry and query limits in process: the leaky buckets with an injected clock and injected
// (non-LAN) sender addresses, the pool's reclaiming of expired buckets, the out-of-band dispatch
// seen through the loopback queue, the update-backend gate, and peer text printed escaped and
// rate limited. The same behaviour over real UDP is covered by the process tests in query_test.cpp.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/print_capture.h"
#include "net/netchan.h"
#include "net/sys_net.h"
#include "server/server_local.h"
#include "server/sv_packet.h"
#include "server/sv_packet_fixture.h"

namespace {

using sv_packet_test::Oob;

net_address_t Ip4(const char *text, int port = 28960) {
  net_address_t a{};
  a.type = NA_IP;
  a.port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, text, a.ip);
  return a;
}

net_address_t Ip6(const char *text) {
  net_address_t a{};
  a.type = NA_IP6;
  a.port = htons(28960);
  inet_pton(AF_INET6, text, a.ip);
  return a;
}

class PacketTest : public sv_packet_test::InProcessQueries {
 protected:
  void SetUp() override {
    InProcessQueries::SetUp();
    Cvar_Set("sv_updatebackendname", "");
    psvs.queryHashSeed = 0x5eed;
    SV_InitQueryLimit();
    print_capture::Start();
  }

  // Moves the clock on.
  static void Advance(long long usec) { com_uFrameTime += usec; }
};

// ---- leaky buckets ---------------------------------------------------------------------------

TEST_F(PacketTest, BucketCountsDrainsOnePerPeriodAndCarriesTheRemainder) {
  leakyBucket_t b{};
  const long long t0 = com_uFrameTime;
  struct Step {
    long long at;  // µs after the start
    int refused;
  } steps[] = {
      {0, 0},    {0, 0},    {0, 1},     // burst 2
      {999, 1},                          // not one period yet
      {1000, 0}, {1500, 1},              // one drained
      {2600, 0},                         // one more; 600 µs carried toward the next
      {3000, 0},                         // so one period after 2000, not after 2600
      {3000, 1},
  };
  for (const Step &s : steps) {
    com_uFrameTime = t0 + s.at;
    EXPECT_EQ(SVC_RateLimit(&b, 2, 1000), s.refused) << "at " << s.at;
  }
  EXPECT_EQ(SVC_RateLimit(nullptr, 2, 1000), 1);
}

// The bucket test as a division: what the limiter gives for every bucket, clock and limit.
int DividingRateLimit(leakyBucket_t *b, int burst, int period, long long now) {
  const int32_t interval = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(b->lastTime));
  const int32_t expired = interval >= 0 ? interval / period : 0;
  if (interval >= 0 && b->burst >= expired) {
    b->burst = static_cast<int8_t>(b->burst - expired);
    b->lastTime = now - interval % period;
  } else {
    b->burst = 0;
    b->lastTime = now;
  }
  if (b->burst < burst) {
    b->burst = static_cast<int8_t>(b->burst + 1);
    return 0;
  }
  return 1;
}

TEST_F(PacketTest, BucketsGiveTheDividingFormsAnswersForRandomClocks) {
  std::mt19937 rng(38);
  const int periods[] = {1, 7, 100, 20000, 100000, 2000000};
  for (int n = 0; n < 200000; ++n) {
    const int period = periods[rng() % std::size(periods)];
    const int burst = static_cast<int>(rng() % 101);
    leakyBucket_t ours{};
    ours.lastTime = static_cast<long long>(rng() % 3) << 32 | rng();
    ours.burst = static_cast<int8_t>(rng() % 4 == 0 ? static_cast<int>(rng() % 256) - 128 : rng() % (burst + 2));
    // Mostly a few periods on, around their edges; sometimes anywhere in the clock's range.
    long long step = static_cast<long long>(rng() % 4) * period + static_cast<int>(rng() % 5) - 2;
    if (rng() % 8 == 0) step = static_cast<long long>(rng()) << (rng() % 3);
    // Whole wraps of the low 32 bits later: the same low difference, another clock.
    if (rng() % 8 == 0) step += static_cast<long long>(rng() % 3 + 1) << 32;
    const long long now = ours.lastTime + step;
    leakyBucket_t reference = ours;
    com_uFrameTime = now;
    ASSERT_EQ(SVC_RateLimit(&ours, burst, period), DividingRateLimit(&reference, burst, period, now)) << n;
    ASSERT_EQ(ours.burst, reference.burst) << n;
    ASSERT_EQ(ours.lastTime, reference.lastTime) << n;
  }
}

TEST_F(PacketTest, BucketNeverDrainedBeforeStaysUsableAfterTheClockPassesHalfItsRange) {
  // A global bucket starts at time 0; once the low 32 bits of the clock pass 2^31 µs (36 minutes)
  // the interval reads negative. It must still allow its burst, then refuse.
  leakyBucket_t b{};
  com_uFrameTime = 0x90000000LL;
  EXPECT_EQ(SVC_RateLimit(&b, 1, 100), 0);
  EXPECT_EQ(SVC_RateLimit(&b, 1, 100), 1);
  com_uFrameTime += 100;
  EXPECT_EQ(SVC_RateLimit(&b, 1, 100), 0);
}

TEST_F(PacketTest, PerAddressLimitRefusesPastTheBurstUntilOnePeriodPassed) {
  const net_address_t a = Ip4("203.0.113.7");
  const net_address_t b = Ip4("203.0.113.8");
  const net_address_t a6 = Ip6("2001:db8::cb00:7107");  // other family, same last bytes
  const int period = SVC_QueryIgnorePeriod();
  ASSERT_EQ(period, 2000000);
  EXPECT_EQ(SVC_RateLimitAddress(&a, 2, period), 0);
  EXPECT_EQ(SVC_RateLimitAddress(&a, 2, period), 0);
  EXPECT_EQ(SVC_RateLimitAddress(&a, 2, period), 1);  // the third getstatus
  EXPECT_EQ(SVC_RateLimitAddress(&b, 2, period), 0);  // another sender has its own bucket
  EXPECT_EQ(SVC_RateLimitAddress(&a6, 2, period), 0);
  Advance(period - 1);
  EXPECT_EQ(SVC_RateLimitAddress(&a, 2, period), 1);
  Advance(1);
  EXPECT_EQ(SVC_RateLimitAddress(&a, 2, period), 0);
  EXPECT_EQ(SVC_RateLimitAddress(&a, 2, period), 1);
}

TEST_F(PacketTest, LanSendersAreNeverLimitedPerAddress) {
  for (const char *lan : {"10.1.2.3", "127.0.0.1", "192.168.7.7", "172.31.255.255"}) {
    const net_address_t a = Ip4(lan);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(SVC_RateLimitAddress(&a, 2, 2000000), 0) << lan;
  }
  const net_address_t ula = Ip6("fd00::1");
  for (int i = 0; i < 50; ++i) ASSERT_EQ(SVC_RateLimitAddress(&ula, 2, 2000000), 0);
  const net_address_t edge = Ip4("172.32.0.1");  // just outside 172.16/12
  EXPECT_EQ(SVC_RateLimitAddress(&edge, 1, 2000000), 0);
  EXPECT_EQ(SVC_RateLimitAddress(&edge, 1, 2000000), 1);
}

TEST_F(PacketTest, StartupLineAndModesFollowQueryIgnoreMegs) {
  print_capture::Take();
  Cvar_Set("sv_queryIgnoreMegs", "0");
  SV_InitQueryLimit();
  EXPECT_EQ(print_capture::Take(), "QUERY LIMIT: Querylimiting is disabled\n");
  const net_address_t a = Ip4("198.51.100.1");
  for (int i = 0; i < 20; ++i) ASSERT_EQ(SVC_RateLimitAddress(&a, 2, 2000000), 0);
  // The global buckets still apply with the per-address limit off.
  int allowed = 0;
  for (int i = 0; i < 30; ++i) allowed += SVC_RateLimit(&querylimit.outboundLeakyBucket, 20, 20000) == 0;
  EXPECT_EQ(allowed, 20);

  Cvar_Set("sv_queryIgnoreMegs", "1");
  SV_InitQueryLimit();
  EXPECT_EQ(print_capture::Take(), "QUERY LIMIT: Querylimiting is enabled\n");
  EXPECT_EQ(querylimit.maxBuckets, 27594);
  EXPECT_EQ(querylimit.mode, QUERY_LIMIT_ON);

  querylimit.mode = QUERY_LIMIT_OUT_OF_MEMORY;  // what a failed allocation leaves
  EXPECT_EQ(SVC_RateLimitAddress(&a, 2, 2000000), 1);
  const net_address_t lan = Ip4("10.0.0.1");
  EXPECT_EQ(SVC_RateLimitAddress(&lan, 2, 2000000), 0);
}

TEST_F(PacketTest, FullPoolRefusesNewSendersUntilOldBucketsExpire) {
  const int period = 1000;
  const int realSize = querylimit.maxBuckets;
  querylimit.maxBuckets = 3;  // look at only the first three buckets of the pool
  const net_address_t senders[] = {Ip4("203.0.113.1"), Ip4("203.0.113.2"), Ip4("203.0.113.3")};
  const net_address_t late = Ip4("203.0.113.4");
  for (const net_address_t &s : senders) EXPECT_EQ(SVC_RateLimitAddress(&s, 2, period), 0);
  EXPECT_EQ(SVC_RateLimitAddress(&late, 2, period), 1) << "no free bucket";
  // Known senders still find their buckets.
  EXPECT_EQ(SVC_RateLimitAddress(&senders[1], 2, period), 0);
  EXPECT_EQ(SVC_RateLimitAddress(&senders[1], 2, period), 1);
  // Older than burst x period: reclaimed by the next newcomer's scan.
  Advance(2 * period + 1);
  EXPECT_EQ(SVC_RateLimitAddress(&late, 2, period), 0);
  EXPECT_EQ(SVC_RateLimitAddress(&late, 2, period), 0);
  EXPECT_EQ(SVC_RateLimitAddress(&late, 2, period), 1) << "the newcomer kept its bucket";
  // The reclaimed senders were unlinked cleanly: the next two take the two expired buckets left,
  // then the pool is full again.
  EXPECT_EQ(SVC_RateLimitAddress(&senders[0], 2, period), 0);
  EXPECT_EQ(SVC_RateLimitAddress(&senders[1], 2, period), 0);
  EXPECT_EQ(SVC_RateLimitAddress(&senders[2], 2, period), 1);
  EXPECT_EQ(SVC_RateLimitAddress(&senders[0], 2, period), 0);
  EXPECT_EQ(SVC_RateLimitAddress(&senders[0], 2, period), 1);
  querylimit.maxBuckets = realSize;
}

TEST_F(PacketTest, ManySendersKeepSeparateCounts) {
  // Thousands of senders share 4,096 chains: every one still has its own count.
  constexpr int kSenders = 6000;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kSenders; ++i) {
      char text[32];
      snprintf(text, sizeof(text), "198.18.%d.%d", i / 250, i % 250 + 1);
      const net_address_t a = Ip4(text);
      ASSERT_EQ(SVC_RateLimitAddress(&a, 2, 2000000), round < 2 ? 0 : 1) << text << " round " << round;
    }
  }
}

TEST_F(PacketTest, BotTypeSendersNeverHoldABucket) {
  // Packets a plugin injects come from a type-0 (bot) address: it has no bytes to own a bucket by,
  // and type 0 is what marks a bucket free. Such senders are inside the process and pass the
  // per-address limit.
  net_address_t bot{};
  bot.type = NA_BOT;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(SVC_RateLimitAddress(&bot, 2, 2000000), 0) << i;
  for (int key = 0; key < querylimit.hashSize; ++key) {
    int steps = 0;
    for (const leakyBucket_t *b = querylimit.bucketHashes[key]; b && steps < 8; b = b->next, ++steps) {
      ASSERT_NE(b->type, 0) << "a free bucket is linked into chain " << key;
    }
  }
  // Two senders whose address hashes fold to the chain of hash 0, the one a type-0 sender would
  // use: a bucket taken from there would be linked to itself and the second lookup would never end.
  const net_address_t first = Ip4("198.18.20.139");
  const net_address_t second = Ip4("198.18.42.218");
  EXPECT_EQ(SVC_RateLimitAddress(&first, 2, 2000000), 0);
  EXPECT_EQ(SVC_RateLimitAddress(&second, 2, 2000000), 0);
  EXPECT_EQ(SVC_RateLimitAddress(&first, 2, 2000000), 0);
  EXPECT_EQ(SVC_RateLimitAddress(&first, 2, 2000000), 1);
  EXPECT_EQ(SVC_RateLimitAddress(&second, 2, 2000000), 0);
  EXPECT_EQ(SVC_RateLimitAddress(&second, 2, 2000000), 1);
}

// ---- peer text -------------------------------------------------------------------------------

TEST(RemoteText, ControlBytesAndBackslashAreEscaped) {
  struct Case {
    const char *in;
    int size;
    const char *out;
  } cases[] = {
      {"plain ^1colour 100%", 64, "plain ^1colour 100%"},
      {"line\nforged line", 64, "line\\x0aforged line"},
      {"\r\x1b[2J\x7f", 64, "\\x0d\\x1b[2J\\x7f"},
      {"back\\x41slash", 64, "back\\x5cx41slash"},
      {"caf\xc3\xa9", 64, "caf\xc3\xa9"},
      {"a\nb", 6, "a\\x0a"},  // an escape is never cut in half
      {"abc", 3, "ab"},
      {"", 4, ""},
  };
  for (const Case &c : cases) {
    char out[64];
    EXPECT_STREQ(SV_EscapeRemoteText(out, c.size, c.in), c.out) << c.in;
  }
}

// ---- dispatch --------------------------------------------------------------------------------

TEST_F(PacketTest, NoRunningMapAndShortDatagramsGetNothing) {
  Cvar_SetBool(com_sv_running, 0);
  Deliver(Loopback(), Oob("getinfo abc"));
  EXPECT_TRUE(Drain().empty());
  Cvar_SetBool(com_sv_running, 1);
  Deliver(Loopback(), std::string(3, '\xff'));
  Deliver(Loopback(), std::string("\x01\x00\x00", 3));
  EXPECT_TRUE(Drain().empty());
  Cvar_SetInt(com_developer, 1);
  print_capture::Take();
  Deliver(Loopback(), Oob(""));  // four bytes: an empty line reaches the dispatcher
  EXPECT_NE(print_capture::Take().find("bad connectionless packet from loopback\n"), std::string::npos);
}

TEST_F(PacketTest, FirstWordDispatchIgnoresCaseExceptForVoice) {
  Deliver(Loopback(), Oob("GETINFO xyz"));
  std::vector<std::string> replies = Drain();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].rfind(Oob("infoResponse\n"), 0), 0u);
  EXPECT_NE(replies[0].find("\\challenge\\xyz"), std::string::npos);

  // A capital V is the Source-engine rules request, here with the "give me a challenge" value.
  Deliver(Loopback(), Oob(std::string("V\xff\xff\xff\xff", 5)));
  replies = Drain();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], Oob(std::string("A\0\0\0\0", 5))) << "loopback's cookie is 0";

  Cvar_SetInt(com_developer, 1);
  print_capture::Take();
  // Lower-case "v" is voice: from an address of no client it is dropped without a word.
  Deliver(Loopback(), Oob("v 1 2"));
  EXPECT_TRUE(Drain().empty());
  EXPECT_EQ(print_capture::Take().find("bad connectionless"), std::string::npos);
  Deliver(Loopback(), Oob("HostMigrationPacket 1"));
  EXPECT_TRUE(Drain().empty());
  EXPECT_EQ(print_capture::Take().find("bad connectionless"), std::string::npos);
}

TEST_F(PacketTest, QuotedChallengeAnInfoStringCannotHoldIsLeftOutSilently) {
  Cvar_SetInt(com_developer, 1);
  print_capture::Take();
  Deliver(Loopback(), Oob("getinfo \"a\\b\rServer: forged\""));
  const std::vector<std::string> replies = Drain();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].find("challenge"), std::string::npos);
  const std::string printed = print_capture::Take();
  EXPECT_EQ(printed.find('\r'), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Bad value"), std::string::npos) << printed;
}

TEST_F(PacketTest, UnknownQportGetsDisconnect) {
  svs.clients[0].state = CS_CONNECTED;
  svs.clients[0].netchan.remoteAddress = Loopback();
  svs.clients[0].netchan.qport = 0x1234;
  Deliver(Loopback(), std::string("\x05\x00\x00\x00\x35\x12", 6));
  EXPECT_EQ(Drain(), std::vector<std::string>{Oob("disconnect")});
  // A reliable-transport datagram is matched by qport the same way.
  Deliver(Loopback(), std::string("\xf0\xff\xff\xff\x36\x12", 6));
  EXPECT_EQ(Drain(), std::vector<std::string>{Oob("disconnect")});
}

TEST_F(PacketTest, DisconnectAnswersToStrayDatagramsAreLimitedPerAddress) {
  // The answers go out through the socket layer; the packet trace shows each one sent.
  if (!showpackets) showpackets = Cvar_RegisterBool("showpackets", 0, 0, "Show all sent and received packets");
  Cvar_SetBool(showpackets, 1);
  auto answers = [](const char *address) {
    const std::string printed = print_capture::Take();
    const std::string line = std::string("NET_SendPacket   14 destination ") + address;
    size_t n = 0;
    for (size_t at = printed.find(line); at != std::string::npos; at = printed.find(line, at + 1)) ++n;
    return n;
  };
  print_capture::Take();
  const std::string stray("\x05\x00\x00\x00\x35\x12", 6);
  for (int i = 0; i < 6; ++i) Deliver(Ip4("203.0.113.5"), stray);
  EXPECT_EQ(answers("203.0.113.5"), 2u) << "two per sv_queryIgnoreTime for one address";
  for (int i = 0; i < 2; ++i) Deliver(Ip4("203.0.113.6"), stray);
  EXPECT_EQ(answers("203.0.113.6"), 2u) << "another address has its own count";
  Advance(static_cast<long long>(SVC_QueryIgnorePeriod()) + 1);
  Deliver(Ip4("203.0.113.5"), stray);
  EXPECT_EQ(answers("203.0.113.5"), 1u) << "one more once a period passed";
  Cvar_SetBool(showpackets, 0);
}

// A client message of three fragments, each handed over as the socket layer does: from its
// receive buffer. The last fragment rebuilds the whole message in that buffer, far longer than
// the datagram it came in.
TEST_F(PacketTest, AClientMessageInFragmentsReachesTheServerWhole) {
  static byte serverFragments[4096], serverUnsent[16], clientFragments[16], clientUnsent[8192];
  client_s *cl = &svs.clients[2];
  cl->state = CS_CONNECTED;
  const net_address_t loopback = Loopback();
  Netchan_Setup(NS_SERVER, &cl->netchan, &loopback, 4321, serverUnsent, sizeof(serverUnsent), serverFragments,
                sizeof(serverFragments));
  netChannel_t clientChan;
  Netchan_Setup(NS_CLIENT, &clientChan, &loopback, 4321, clientUnsent, sizeof(clientUnsent), clientFragments,
                sizeof(clientFragments));

  // ackedServerId, messageAcknowledge, then filler past two whole fragments.
  std::vector<byte> message(2800, 0x5a);
  const int acked = 0x0a0b0c0d, acknowledge = 17;
  memcpy(message.data(), &acked, 4);
  memcpy(message.data() + 4, &acknowledge, 4);
  Netchan_Transmit(&clientChan, static_cast<int>(message.size()), message.data());
  while (clientChan.unsentFragments) Netchan_TransmitNextFragment(&clientChan);

  byte data[MAX_PACKETLEN];
  msg_t sent;
  net_address_t from;
  int datagrams = 0;
  MSG_Init(&sent, data, sizeof(data));
  while (NET_GetLoopPacket(NS_SERVER, &from, &sent)) {
    memcpy(netReceiveBuffer, sent.data, sent.curSize);
    NET_UDPPacketEvent(&from, netReceiveBuffer, sent.curSize);
    datagrams++;
    MSG_Init(&sent, data, sizeof(data));
  }
  EXPECT_EQ(datagrams, 3);
  const std::string printed = print_capture::Take();
  EXPECT_EQ(printed.find("> msg->maxsize"), std::string::npos) << printed;
  EXPECT_EQ(cl->ackedServerId, acked);
  EXPECT_EQ(cl->messageAcknowledge, acknowledge);
}

TEST_F(PacketTest, ReadPacketsMatchesBaseAddressAndQportWithoutMovingThePort) {
  client_s *cl = &svs.clients[3];
  cl->state = CS_ACTIVE;
  cl->netchan.remoteAddress = Ip4("198.51.100.9", 30000);
  cl->netchan.qport = 777;
  const net_address_t moved = Ip4("198.51.100.9", 30001);
  EXPECT_EQ(SV_ReadPackets(&moved, 778), nullptr);
  const net_address_t other = Ip4("198.51.100.10", 30000);
  EXPECT_EQ(SV_ReadPackets(&other, 777), nullptr);
  EXPECT_EQ(SV_ReadPackets(&moved, 777), cl);
  // Only a packet the net channel accepts moves the port (the packet reader does it).
  EXPECT_EQ(cl->netchan.remoteAddress.port, htons(30000));
  Cvar_SetInt(sv_maxclients, 3);  // slots at or above sv_maxclients are not searched
  EXPECT_EQ(SV_ReadPackets(&moved, 777), nullptr);
}

TEST_F(PacketTest, APortMovesOnlyWithAPacketTheChannelAccepts) {
  static byte unsent[64], fragments[64];
  client_s *cl = &svs.clients[3];
  const net_address_t home = Ip4("198.51.100.9", 30000);
  Netchan_Setup(NS_SERVER, &cl->netchan, &home, 777, unsent, sizeof(unsent), fragments, sizeof(fragments));
  cl->state = CS_ACTIVE;
  cl->netchan.incomingSequence = 10;
  net_address_t moved = Ip4("198.51.100.9", 30001);
  const auto send = [&](int sequence) {
    byte datagram[64];
    msg_t m;
    MSG_Init(&m, datagram, sizeof(datagram));
    MSG_WriteLong(&m, sequence);
    MSG_WriteShort(&m, 777);
    for (int i = 0; i < 4; ++i) MSG_WriteLong(&m, 0);
    SV_PacketEvent(&moved, &m);
  };
  send(9);  // older than the last one accepted: a replay or a forgery
  EXPECT_EQ(cl->netchan.remoteAddress.port, htons(30000));
  send(11);
  EXPECT_EQ(cl->netchan.remoteAddress.port, htons(30001));
  cl->state = CS_FREE;
}

TEST_F(PacketTest, UpdateBackendPacketsAreDroppedUntilAnOutdatedClientMadeTheServerResolveTheBackend) {
  // The handshake itself needs the server's UDP socket: it is tested against the real binary.
  const std::string packet = std::string("\xfe\xff\xff\xff", 4) + std::string(10, '\0');
  const std::string reply = Oob("updchallengeResponse 1 0");
  for (const char *name : {"", "127.0.0.1", "127.0.0.2:4000"}) {
    SCOPED_TRACE(name);
    Cvar_Set("sv_updatebackendname", name);
    for (const net_address_t &from : {Ip4("127.0.0.1", 27953), Ip4("127.0.0.2", 4000), Loopback()}) {
      EXPECT_FALSE(SV_IsUpdateBackendAddress(&from));
      Deliver(from, packet);
      Deliver(from, reply);
    }
    EXPECT_TRUE(Drain().empty());
  }
  Cvar_Set("sv_updatebackendname", "");
}

TEST_F(PacketTest, PeerErrorTextIsEscapedAndRateLimitedPerSender) {
  const std::string forged = Oob("error\n") + std::string("bad\nServer: forged line\0", 25);
  for (int i = 0; i < 10; ++i) Deliver(Loopback(), forged);
  std::string printed = print_capture::Take();
  EXPECT_EQ(printed.find("\nServer: forged"), std::string::npos);
  size_t lines = 0;
  for (size_t at = 0; (at = printed.find("Error: bad\\x0aServer: forged line\n", at)) != std::string::npos; ++at) {
    ++lines;
  }
  EXPECT_EQ(lines, 4u) << printed;
  // Another sender is not held back by the first one's flood.
  Deliver(Ip4("198.51.100.20"), forged);
  EXPECT_NE(print_capture::Take().find("Error: bad"), std::string::npos);
  // The first sender may print again once its bucket drained.
  Advance(500000);
  Deliver(Loopback(), forged);
  EXPECT_NE(print_capture::Take().find("Error: bad"), std::string::npos);
}

// ---- plain browser queries -------------------------------------------------------------------

TEST(QuickQueryTest, PlainQueriesAreReadWithTheirChallengeAndEverythingElseIsLeftToTheTokenizer) {
  const std::string a128(128, 'a');
  struct Case {
    std::string raw;
    quickQueryKind_t kind;
    const char *challenge;
  } cases[] = {
      {"getinfo 1234567", QUICK_QUERY_INFO, "1234567"},
      {"GetStatus", QUICK_QUERY_STATUS, ""},
      {"getstatus\n", QUICK_QUERY_STATUS, ""},
      {" \t\x01getSTATUS  x-y_Z.9 \x1f\nanything", QUICK_QUERY_STATUS, "x-y_Z.9"},
      {std::string("getinfo abc\0def", 15), QUICK_QUERY_INFO, "abc"},
      {std::string("TSource Engine Query\0\x01\x02\x03\x04", 25), QUICK_QUERY_SOURCE_INFO, ""},
      {"TSource Engine Query", QUICK_QUERY_SOURCE_INFO, ""},
      {"getinfo " + a128, QUICK_QUERY_INFO, a128.c_str()},
      {"getinfo " + a128 + "a", QUICK_QUERY_NONE, ""},  // too long to answer: the general path refuses it
      {"getinfo a%b", QUICK_QUERY_NONE, ""},             // the line reader turns '%' into '.'
      {"getinfo a//b", QUICK_QUERY_NONE, ""},            // a comment
      {"getinfo \"a b\"", QUICK_QUERY_NONE, ""},
      {"getinfo a;b", QUICK_QUERY_NONE, ""},
      {"getinfo a b", QUICK_QUERY_NONE, ""},
      {"getinfo a\x80", QUICK_QUERY_NONE, ""},
      {"getinfox 1", QUICK_QUERY_NONE, ""},
      {"getinf", QUICK_QUERY_NONE, ""},
      {"\ngetinfo", QUICK_QUERY_NONE, ""},
      {"TSource Engine Query keys", QUICK_QUERY_NONE, ""},
      {"getstatus" + std::string(300, ' '), QUICK_QUERY_NONE, ""},  // past the short line's limit
  };
  for (const Case &c : cases) {
    quickQuery_t q;
    EXPECT_EQ(SV_ReadQuickQuery(reinterpret_cast<const byte *>(c.raw.data()), static_cast<int>(c.raw.size()), &q),
              c.kind)
        << c.raw;
    if (c.kind == QUICK_QUERY_NONE) continue;
    EXPECT_STREQ(q.challenge, c.challenge) << c.raw;
    EXPECT_EQ(q.challengeLength, static_cast<int>(strlen(c.challenge))) << c.raw;
  }
}

// The plain requests skip the line reader and the tokenizer unless the developer setting is on:
// with it on every request takes the general path, so the same requests answered both ways must
// give the same datagrams. Requests are put together from the pieces that tell the two apart.
TEST_F(PacketTest, PlainQueriesGetTheRepliesOfTheGeneralPathForRandomRequests) {
  const std::string heads[] = {"getinfo", "getstatus", "GETINFO", "GetStatus", "getinf", "getinfox",
                               "getstatuses", "TSource Engine Query", "gEtInFo", ""};
  // The plain pieces first: half the pieces are drawn from them alone.
  const std::string pieces[] = {" ", "  ", "\t", "\x01", "\x1f", "\n", std::string(1, '\0'), "123", "abc", "XyZ",
                                "-_.", "9", std::string(127, 'k'), std::string(128, 'k'), "%", "\"", "\"q q\"", "/",
                                "//c", "/*c*/", ";", "\\", "\x7f", "\x80", "\xff", std::string(300, ' ')};
  constexpr unsigned kPlainPieces = 14;
  std::mt19937 rng(64);
  svs.clients[1].state = CS_ACTIVE;  // a player line in the status replies
  svs.clients[1].netchan.remoteAddress.type = NA_BOT;
  strcpy(svs.clients[1].name, "Bot");
  int quick = 0;
  constexpr int kRequests = 20000;
  for (int n = 0; n < kRequests; ++n) {
    std::string raw;
    if (rng() % 4 == 0) raw += pieces[rng() % 5];
    raw += heads[rng() % std::size(heads)];
    for (int k = static_cast<int>(rng() % 5); k > 0; --k) {
      raw += pieces[rng() % (rng() % 2 ? kPlainPieces : std::size(pieces))];
    }
    quickQuery_t q;
    quick += SV_ReadQuickQuery(reinterpret_cast<const byte *>(raw.data()), static_cast<int>(raw.size()), &q) !=
             QUICK_QUERY_NONE;
    std::vector<std::string> replies[3];
    for (int way = 0; way < 3; ++way) {
      // The first reply is built afresh (the setting's change counts as a cvar change), the
      // second comes from the kept texts, the third from the general path.
      if (way != 1) Cvar_SetInt(com_developer, way == 2 ? 1 : 0);
      memset(&querylimit.infoLeakyBucket, 0, sizeof(querylimit.infoLeakyBucket));
      memset(&querylimit.outboundLeakyBucket, 0, sizeof(querylimit.outboundLeakyBucket));
      replies[way] = Ask(Oob(raw));
    }
    print_capture::Take();
    EXPECT_EQ(replies[0], replies[2]) << "request \"" << raw << "\"";
    EXPECT_EQ(replies[1], replies[2]) << "request \"" << raw << "\"";
  }
  Cvar_SetInt(com_developer, 0);
  EXPECT_GT(quick, kRequests / 5) << "the plain forms are common among the requests: " << quick;
}

}  // namespace
