// The voice relay seen from outside: a playing client's "v" packet reaches the other players that
// want voice, and no longer once they muted the talker.
#include <gtest/gtest.h>

#include <string>

#include "server/server_fixture.h"
#include "server/sv_packet_fixture.h"
#include "support/test_client.h"

namespace {

using sv_packet_test::QueryServer;
using sv_packet_test::TempDir;
using test_client::Client;
using test_client::Identity;

// The helpers are static and keep nothing between calls: a test joins each client with
// JoinWithVoice, sends the bytes Voice builds through SendRaw and polls the listener with
// NextVoice.
class VoiceProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_test::RegisterServerCvars();
    test_client::InitCrypto();
  }

  static bool JoinWithVoice(Client &client, const Identity &id, QueryServer &server) {
    const std::string reply = client.Connect(id, "\\cl_voice\\1");
    if (reply != "connectResponse") {
      ADD_FAILURE() << "connect answered '" << reply << "'";
      return false;
    }
    if (!client.AwaitGamestate()) {
      ADD_FAILURE() << "no gamestate: " << client.Describe();
      return false;
    }
    client.SendMessage(client.Move(1, 100));
    // The awaited line carries the client's name, so clients on one server need different names
    // for this to tell them apart.
    const bool active = server.process().waitFor("Going from CS_PRIMED to CS_ACTIVE for " + client.name, 5000);
    EXPECT_TRUE(active) << server.process().output();
    return active;
  }

  // An active talker's packet: qport, count, one-byte sizes.
  static std::string Voice(int qport, const std::string &data) {
    // The qport goes low byte first: 1111 is 0x0457, sent as 0x57 0x04. The size has one byte, so
    // data must stay within 255 bytes.
    std::string p = std::string(4, '\xff') + "v" + std::string(1, '\0');
    p += static_cast<char>(qport & 0xFF);
    p += static_cast<char>(qport >> 8 & 0xFF);
    p += '\x01';
    p += static_cast<char>(data.size());
    return p + data;
  }

  // The next out-of-band "v" packet within ms, playing on the way; "" when none came.
  static std::string NextVoice(Client &client, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      const std::string oob = client.NextOob(100);
      // Matches the two-byte prefix "v" plus null; a plain "v\0" literal would lose its null when
      // turned into a string. Other out-of-band packets are dropped.
      if (oob.rfind(std::string("v") + '\0', 0) == 0) return oob;
      client.SendMessage(client.Move(1, client.moveTime()));
    }
    return "";
  }
};

TEST_F(VoiceProcess, APlayersVoiceReachesTheOthersUntilTheyMuteIt) {
  TempDir dir;
  QueryServer server(dir, {"+set", "sv_pure", "0", "+set", "developer", "1", "+set", "sv_voice", "1", "+set",
                           "voice_global", "1"});
  ASSERT_TRUE(server.ready());
  Identity idA;
  Identity idB;
  Client a(server.port(), 1111);
  Client b(server.port(), 2222);
  b.name = "Other";
  // The join order matters: the mute commands and the expected talker byte below both take this
  // client to be in slot 0.
  ASSERT_TRUE(JoinWithVoice(a, idA, server));
  ASSERT_TRUE(JoinWithVoice(b, idB, server));
  a.Play(200);
  b.Play(200);

  const std::string data(120, '\x5a');
  a.SendRaw(Voice(1111, data));
  const std::string heard = NextVoice(b, 2000);
  // The relayed form has no qport: count 1, talker 0, size 120, then the data.
  const std::string expected = std::string("v") + '\0' + '\x01' + '\x00' + static_cast<char>(data.size()) + data;
  EXPECT_EQ(heard, expected) << server.process().output();
  // The talker does not hear itself (no local echo).
  EXPECT_EQ(NextVoice(a, 300), "");

  b.SendMessage(b.ClientCommand("muteplayer 0"));
  // Playing on before the talker sends again gives the server time to handle the mute.
  b.Play(300);
  a.SendRaw(Voice(1111, data));
  EXPECT_EQ(NextVoice(b, 600), "");

  // Hearing the talker again shows that the silence came from the mute and not from a lost
  // connection.
  b.SendMessage(b.ClientCommand("unmuteplayer 0"));
  b.Play(300);
  a.SendRaw(Voice(1111, data));
  EXPECT_EQ(NextVoice(b, 2000), expected);
}

}  // namespace
