// The voice relay as the packet entry sees it: "v" packets of clients not yet in the game are
// queued for the listeners that may hear them, queues hold at most 40 packets, bad sizes end the
// reading, and each active listener gets its queue in one out-of-band "v" packet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/sv_packet.h"
#include "server/sv_voice.h"
#include "tests/server/sv_clients_fixture.h"

namespace {

using sv_clients_test::ServerClientsTest;

// The "v" packet a client sends: qport, count, then per packet its size (one or two bytes) and data.
std::string VoicePacketFrom(int qport, const std::vector<std::string> &packets, bool wideSizes,
                            int count = -1) {
  // The default count of -1 writes the real number of packets; an explicit count lets a test
  // announce more than it appends. Sizes go low byte first, so 200 becomes 0xC8 0x00 when wide and
  // 0xC8 alone otherwise.
  std::string p = std::string(4, '\xff') + "v" + std::string(1, '\0');
  p += static_cast<char>(qport & 0xFF);
  p += static_cast<char>(qport >> 8 & 0xFF);
  p += static_cast<char>(count < 0 ? packets.size() : static_cast<size_t>(count));
  for (const std::string &data : packets) {
    p += static_cast<char>(data.size() & 0xFF);
    if (wideSizes) p += static_cast<char>(data.size() >> 8 & 0xFF);
    p += data;
  }
  return p;
}

// Switches sv_voice on around each test. Peer sets up the slots, Deliver hands bytes straight to
// the packet entry, and Queued shows what the relay left for a listener.
class VoiceRelayTest : public ServerClientsTest {
 protected:
  void SetUp() override {
    ServerClientsTest::SetUp();
    Cvar_SetBool(sv_voice, qtrue);
  }
  void TearDown() override {
    Cvar_SetBool(sv_voice, qfalse);
    ServerClientsTest::TearDown();
  }

  static client_s *Peer(int slot, int state, const char *name = "Player") {
    client_s *cl = Client(slot, state, name);
    // The qport follows from the slot, so a packet built with 100 comes from slot 0 and one with
    // 103 from slot 3; 999 belongs to no peer.
    cl->netchan.qport = 100 + slot;
    cl->voiceEnabled = 1;
    return cl;
  }

  static void Deliver(const client_s *from, const std::string &bytes) {
    // The message takes a non-const pointer to the bytes, so it reads from a local copy that must
    // outlive the call below.
    std::string copy = bytes;
    msg_t msg;
    MSG_InitReadOnly(&msg, reinterpret_cast<byte *>(copy.data()), static_cast<int>(copy.size()));
    net_address_t address = from->netchan.remoteAddress;
    SV_ConnectionlessPacket(&address, &msg);
  }

  static std::vector<std::string> Queued(const client_s *cl) {
    std::vector<std::string> out;
    for (int i = 0; i < cl->voicePacketCount; ++i) {
      const VoicePacket_t &p = cl->voicePackets[i];
      // Built from pointer and size, so null bytes in voice data survive the comparison.
      out.emplace_back(reinterpret_cast<const char *>(p.data), static_cast<size_t>(p.size));
    }
    return out;
  }
};

TEST_F(VoiceRelayTest, PreGameVoiceReachesEveryOtherListenerThatHasNotMutedTheTalker) {
  client_s *talker = Peer(0, CS_CONNECTED, "Talker");
  client_s *hears = Peer(1, CS_PRIMED);
  client_s *muted = Peer(2, CS_ACTIVE);
  // The mute array is indexed by the talker's slot, here 0.
  muted->muted[0] = 1;
  client_s *noVoice = Peer(3, CS_ACTIVE);
  noVoice->voiceEnabled = 0;
  client_s *zombie = Peer(4, CS_ZOMBIE);
  client_s *active = Peer(5, CS_ACTIVE);
  // A talker not yet active sends two-byte sizes, hence the wide form.
  Deliver(talker, VoicePacketFrom(100, {"hello", std::string(200, 'x')}, true));

  const std::vector<std::string> expected = {"hello", std::string(200, 'x')};
  EXPECT_EQ(Queued(hears), expected);
  EXPECT_EQ(Queued(active), expected);
  EXPECT_TRUE(Queued(talker).empty());
  EXPECT_TRUE(Queued(muted).empty());
  EXPECT_TRUE(Queued(noVoice).empty());
  EXPECT_TRUE(Queued(zombie).empty());
  EXPECT_EQ(active->voicePackets[0].talker, 0);
  EXPECT_EQ(talker->lastPacketTime, svs.time);
}

TEST_F(VoiceRelayTest, ActiveListenerGetsItsQueueInOneOutOfBandPacketAndAnInactiveOneKeepsIt) {
  client_s *talker = Peer(3, CS_PRIMED);
  client_s *waiting = Peer(1, CS_PRIMED);
  client_s *active = Peer(2, CS_ACTIVE);
  Deliver(talker, VoicePacketFrom(103, {"ab", "cde"}, true));
  // Empties the loopback first, so that what is drained later was sent by the two calls below.
  DrainLoopback();

  SV_SendClientVoiceData(waiting);
  SV_SendClientVoiceData(active);
  const std::vector<std::string> sent = DrainLoopback();
  ASSERT_EQ(sent.size(), 1u);
  // Count 2, then talker 3, size and data for each packet. The literals are split because a hex
  // escape takes every hex digit after it: "\x02ab" would be read as one character.
  const std::string expected = std::string(4, '\xff') + "v" + std::string(1, '\0') + "\x02" + "\x03\x02" + "ab" +
                               "\x03\x03" + "cde";
  EXPECT_EQ(sent[0], expected);
  EXPECT_EQ(active->voicePacketCount, 0);
  // A primed listener is sent nothing and its queue stays as it was, while the active one's is
  // emptied by the send.
  EXPECT_EQ(waiting->voicePacketCount, 2);
}

TEST_F(VoiceRelayTest, AListenerQueueHoldsFortyPacketsAndDropsTheRest) {
  client_s *talker = Peer(0, CS_CONNECTED);
  client_s *listener = Peer(1, CS_ACTIVE);
  std::vector<std::string> packets;
  for (int i = 0; i < 41; ++i) packets.push_back(std::string(1, static_cast<char>('A' + i % 26)));
  // The limit is crossed inside the second delivery: 30 packets are queued, 10 of the next 11
  // still fit, and the last one is dropped without a message.
  Deliver(talker, VoicePacketFrom(100, {packets.begin(), packets.begin() + 30}, true));
  Deliver(talker, VoicePacketFrom(100, {packets.begin() + 30, packets.end()}, true));
  const std::vector<std::string> kept(packets.begin(), packets.begin() + 40);
  EXPECT_EQ(Queued(listener), kept);
  EXPECT_EQ(Printed().find("voice"), std::string::npos);
}

TEST_F(VoiceRelayTest, AnInvalidSizeEndsTheReadingWithItsMessageAndKeepsWhatCameBefore) {
  struct Case {
    const char *what;
    int talkerState;
    std::string packet;
    const char *printed;
    int kept;
  };
  // The helper cannot write the 257 case whole, so it announces two packets and the second is
  // appended by hand: size bytes 1 and 1 give 1 + 256. In the cut case the header takes 9 bytes,
  // "ok" 4 and the next size 2, so 16 bytes leave one of the three data bytes of "abc"; that ends
  // the reading with no message.
  const std::vector<Case> cases = {
      {"pre-game size 0", CS_CONNECTED, VoicePacketFrom(100, {"ok", ""}, true),
       "Received invalid voice packet of size 0 from Talker\n", 1},
      {"pre-game size 257", CS_CONNECTED,
       VoicePacketFrom(100, {"ok"}, true, 2) + std::string("\x01\x01", 2) + std::string(257, 'z'),
       "Received invalid voice packet of size 257 from Talker\n", 1},
      {"active size 0", CS_ACTIVE, VoicePacketFrom(100, {""}, false),
       "Received invalid voice packet of size 0 from Talker\n", 0},
      {"cut short", CS_CONNECTED, VoicePacketFrom(100, {"ok", "abc"}, true).substr(0, 16), "", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    client_s *talker = Peer(0, c.talkerState, "Talker");
    client_s *listener = Peer(1, CS_ACTIVE);
    // The cases share slots 0 and 1, so the listener's count starts again from zero for each.
    listener->voicePacketCount = 0;
    Printed();
    Deliver(talker, c.packet);
    EXPECT_EQ(listener->voicePacketCount, c.kept);
    const std::string printed = Printed();
    // An empty expected text means that no complaint about the size may appear.
    if (*c.printed) {
      EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    } else {
      EXPECT_EQ(printed.find("invalid voice"), std::string::npos) << printed;
    }
  }
}

TEST_F(VoiceRelayTest, IgnoredSendersAndVoiceSwitchedOff) {
  client_s *talker = Peer(0, CS_CONNECTED);
  client_s *listener = Peer(1, CS_ACTIVE);
  const std::string packet = VoicePacketFrom(100, {"hi"}, true);

  // A qport of no client: nothing queued, nothing said.
  Deliver(talker, VoicePacketFrom(999, {"hi"}, true));
  EXPECT_EQ(listener->voicePacketCount, 0);
  EXPECT_EQ(Printed().find("voice"), std::string::npos);

  // A talker with a mute value is ignored but still counts as heard from.
  talker->muteValue = 1;
  // Zeroed first, so that a match with svs.time below can only come from this delivery.
  talker->lastPacketTime = 0;
  Deliver(talker, packet);
  EXPECT_EQ(listener->voicePacketCount, 0);
  EXPECT_EQ(talker->lastPacketTime, svs.time);
  // Lifted again, so that the next step depends on sv_voice alone.
  talker->muteValue = 0;

  // With sv_voice off voice is dropped, and still keeps the talker from timing out.
  Cvar_SetBool(sv_voice, qfalse);
  talker->lastPacketTime = 0;
  Deliver(talker, packet);
  EXPECT_EQ(listener->voicePacketCount, 0);
  EXPECT_EQ(talker->lastPacketTime, svs.time);

  // A zombie is not heard from at all.
  Cvar_SetBool(sv_voice, qtrue);
  // Voice is on again and the mute value is gone, which leaves the zombie state as the reason for
  // the drop.
  talker->state = CS_ZOMBIE;
  talker->lastPacketTime = 0;
  Deliver(talker, packet);
  EXPECT_EQ(listener->voicePacketCount, 0);
  EXPECT_EQ(talker->lastPacketTime, 0);
}

TEST_F(VoiceRelayTest, AFullSizePreGamePacketIsNotForwardedWithAWrongSize) {
  client_s *talker = Peer(0, CS_CONNECTED);
  client_s *listener = Peer(1, CS_ACTIVE);
  // The outgoing size has one byte, in which 256 would wrap to 0, while 255 still fits. The larger
  // packet is left out on its own, and the reading goes on to the one after it.
  Deliver(talker, VoicePacketFrom(100, {std::string(256, 'q'), std::string(255, 'r')}, true));
  EXPECT_EQ(Queued(listener), std::vector<std::string>{std::string(255, 'r')});
}

}  // namespace
