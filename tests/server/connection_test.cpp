// The connection road in process: message scrambling with its worked example, userinfo settings,
// password removal, client stats and their obfuscation, the client-command sequence and flood
// rule, the pure check, the empty gamestate and the config-data limits.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/fs_local.h"
#include "core/info.h"
#include "core/print_capture.h"
#include "game/g_local.h"
#include "net/net_reliabletransport.h"
#include "net/netchan.h"
#include "server/server_fixture.h"
#include "server/server_local.h"
#include "server/sv_connect.h"
#include "server/sv_gamestate.h"
#include "server/sv_netchan.h"
#include "net/msg_delta.h"
#include "net/net_cookie.h"
#include "script/script.h"
#include "server/sv_packet.h"
#include "server/sv_userinfo.h"
#include "support/test_client.h"

namespace {

class ConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_test::RegisterServerCvars(); }

  void SetUp() override {
    server_test::ResetRunningServer();
    // The settings the cases read, at their defaults whatever other suites of the program left.
    for (const char *name : {"sv_fps", "sv_maxRate", "sv_floodProtect"}) Cvar_Reset(name);
    Cvar_SetInt(sv_maxclients, 4);
    Cvar_SetInt(com_developer, 1);
    svs.time = 50000;
    cl_ = &svs.clients[1];
    cl_->state = CS_ACTIVE;
    cl_->netchan.remoteAddress = Remote("198.51.100.7");
    Ar_strncpyz(cl_->name, "Ann", sizeof(cl_->name));
    print_capture::Start();
  }
  void TearDown() override {
    Cvar_SetInt(com_developer, 0);
    Cvar_SetInt(sv_floodProtect, 4);
    print_capture::Take();
  }

  static net_address_t Remote(const char *ip) {
    net_address_t a{};
    a.type = NA_IP;
    inet_pton(AF_INET, ip, a.ip);
    a.port = htons(28961);
    return a;
  }

  // One client command as it stands in a decoded client message.
  int Command(int sequence, const char *text) {
    byte buffer[2048];
    msg_t w;
    MSG_Init(&w, buffer, sizeof(buffer));
    MSG_WriteLong(&w, sequence);
    MSG_WriteString(&w, text);
    msg_t r;
    MSG_InitReadOnly(&r, buffer, w.curSize);
    MSG_BeginReading(&r);
    return SV_ClientCommand(cl_, &r);
  }

  static int Count(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  client_s *cl_ = nullptr;
};

TEST_F(ConnectionTest, ScramblingKeysOfTheWorkedExample) {
  byte zeros[6] = {};
  SV_NetchanXorBytes(zeros, 6, 0, "ab");
  EXPECT_EQ(zeros[0], 0x61);
  EXPECT_EQ(zeros[1], 0xA5);
  EXPECT_EQ(zeros[2], 0xC4);
  // An empty text keeps one key for every byte.
  byte same[5] = {1, 2, 3, 4, 5};
  SV_NetchanXorBytes(same, 5, 0x1F7, "");
  EXPECT_EQ(std::vector<byte>(same, same + 5), (std::vector<byte>{0xF6, 0xF5, 0xF4, 0xF3, 0xF2}));
  // Scrambling twice with the same key and text restores the bytes.
  byte text[32];
  for (int i = 0; i < 32; ++i) text[i] = static_cast<byte>(i * 37);
  byte copy[32];
  std::memcpy(copy, text, sizeof(copy));
  SV_NetchanXorBytes(copy, 32, 0x5A, "cs 12 \"mp_yards\"");
  EXPECT_NE(std::memcmp(copy, text, 32), 0);
  SV_NetchanXorBytes(copy, 32, 0x5A, "cs 12 \"mp_yards\"");
  EXPECT_EQ(std::memcmp(copy, text, 32), 0);
  // The first four bytes of a server message stay clear.
  byte message[4] = {9, 8, 7, 6};
  SV_Netchan_Encode(cl_, message, 4);
  EXPECT_EQ(std::vector<byte>(message, message + 4), (std::vector<byte>{9, 8, 7, 6}));

  // A client message's key: the challenge, the server id and the message acknowledge the client
  // sent, and the last server command it says it has.
  cl_->challenge = 0x12345601;
  cl_->ackedServerId = 0x4437;
  cl_->messageAcknowledge = 0x90;
  cl_->serverCommandAcknowledge = 5;
  Ar_strncpyz(cl_->serverCommands[5].text, "cs 1 x", sizeof(cl_->serverCommands[5].text));
  std::memcpy(copy, text, sizeof(copy));
  SV_NetchanXorBytes(copy, 32, 0x01 ^ 0x37 ^ 0x90, "cs 1 x");  // as the client scrambles it
  SV_Netchan_Decode(cl_, copy, 32);
  EXPECT_EQ(std::memcmp(copy, text, 32), 0);
}

// The scrambling one byte at a time, as the key is defined.
void ReferenceXorBytes(byte *data, int length, int key, const char *text) {
  const byte *t = reinterpret_cast<const byte *>(text);
  unsigned k = static_cast<unsigned>(key) & 0xFF;
  int j = 0;
  for (int i = 0; i < length; ++i) {
    if (t[j] == 0) j = 0;
    k = (k ^ (static_cast<unsigned>(t[j]) << (i & 1))) & 0xFF;
    data[i] = static_cast<byte>(data[i] ^ k);
    if (t[j] != 0) ++j;
  }
}

TEST(Scrambling, WordsGiveTheBytesOfTheByteByByteKey) {
  std::mt19937 random(14);
  // Texts of every length around a word, long ones of odd and even length (messages of more than
  // twice their key period take the keys from one period made once, read across its end) and one
  // longer than the word path takes, with bytes above 0x7F whose shifted top bit must not reach the
  // next byte.
  static byte buffer[9000];
  static byte expected[9000];
  for (const int textLength : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 299, 300, 1023, 2100}) {
    std::string text(static_cast<size_t>(textLength), ' ');
    for (char &c : text) c = static_cast<char>(1 + random() % 255);
    for (int round = 0; round < 40; ++round) {
      const int offset = static_cast<int>(random() % 8);
      const int length = static_cast<int>(random() % (round % 2 ? 200 : sizeof(buffer) - 8));
      const int key = static_cast<int>(random());
      for (byte &b : buffer) b = static_cast<byte>(random());
      std::memcpy(expected, buffer, sizeof(buffer));
      SV_NetchanXorBytes(buffer + offset, length, key, text.c_str());
      ReferenceXorBytes(expected + offset, length, key, text.c_str());
      ASSERT_EQ(std::memcmp(buffer, expected, sizeof(buffer)), 0)
          << "text length " << text.size() << ", offset " << offset << ", length " << length;
    }
  }
}

TEST(Scrambling, TheCopyingFormLeavesItsInputAndWritesTheSameBytes) {
  std::mt19937 random(41);
  byte in[700];
  byte out[700];
  byte expected[700];
  for (const char *text : {"", "x", "cs 12 \"mp_yards\"", "abcd"}) {
    for (const int length : {0, 3, 4, 5, 64, 699}) {
      for (byte &b : in) b = static_cast<byte>(random());
      std::memcpy(expected, in, sizeof(in));
      const std::vector<byte> before(in, in + sizeof(in));
      std::memset(out, 0xEE, sizeof(out));
      SV_NetchanXorBytesTo(out, in, length, 0x3C1, text);
      ReferenceXorBytes(expected, length, 0x3C1, text);
      EXPECT_EQ(std::vector<byte>(in, in + sizeof(in)), before);
      EXPECT_EQ(std::memcmp(out, expected, static_cast<size_t>(length)), 0) << text << ", length " << length;
      EXPECT_EQ(out[length], 0xEE) << "nothing past the length is written";
    }
  }
}

// A message sent whole and one sent in fragments reach the client as the same scrambled bytes:
// the clear sequence, then the rest keyed by the challenge and the packet's sequence.
TEST_F(ConnectionTest, WholeAndFragmentedMessagesArriveScrambledAlike) {
  net_address_t loopback{};
  loopback.type = NA_LOOPBACK;
  Netchan_Setup(NS_SERVER, &cl_->netchan, &loopback, 1, cl_->outgoingBuffer, sizeof(cl_->outgoingBuffer),
                cl_->fragmentBuffer, sizeof(cl_->fragmentBuffer));
  cl_->challenge = 0x51A7;
  Ar_strncpyz(cl_->clientCommandText, "say \"hello there\"", sizeof(cl_->clientCommandText));
  net_address_t from{};
  byte packet[MAX_PACKETLEN];
  msg_t received;
  MSG_Init(&received, packet, sizeof(packet));
  while (NET_GetLoopPacket(NS_CLIENT, &from, &received)) {
  }
  auto readInt = [](const byte *p, int n) {
    int v = 0;
    for (int b = n - 1; b >= 0; --b) v = v << 8 | p[b];
    return v;
  };
  std::mt19937 random(7);
  for (const int length : {900, static_cast<int>(FRAGMENT_SIZE), 3 * FRAGMENT_SIZE + 17}) {
    std::vector<byte> message(static_cast<size_t>(length));
    for (byte &b : message) b = static_cast<byte>(random());
    std::vector<byte> expected = message;
    const int sequence = cl_->netchan.outgoingSequence;
    ReferenceXorBytes(expected.data() + 4, length - 4, cl_->challenge ^ sequence, cl_->clientCommandText);
    std::vector<byte> sent = message;
    SV_Netchan_Transmit(cl_, sent.data(), length);
    while (cl_->netchan.unsentFragments) SV_Netchan_TransmitNextFragment(cl_);
    std::vector<byte> arrived;
    while (NET_GetLoopPacket(NS_CLIENT, &from, &received)) {
      const int header = readInt(packet, 4);
      ASSERT_EQ(header & ~FRAGMENT_BIT, sequence);
      if (header & FRAGMENT_BIT) {
        ASSERT_EQ(readInt(packet + 4, 4), static_cast<int>(arrived.size()));
        const int n = readInt(packet + 8, 2);
        arrived.insert(arrived.end(), packet + 10, packet + 10 + n);
      } else {
        arrived.insert(arrived.end(), packet + 4, packet + received.curSize);
      }
    }
    EXPECT_EQ(arrived, expected) << "length " << length;
    EXPECT_EQ(cl_->netchan.outgoingSequence, sequence + 1);
  }
}

// A message coded and scrambled in one pass reaches a client's channel as the same bytes as one
// coded and then scrambled: texts of every period kind (none, shorter than a word, odd, the
// longest), bodies sent whole and in fragments, and one too large to be coded into the server
// channel's own buffer.
TEST_F(ConnectionTest, MessagesScrambledAsTheyAreCodedArriveAsCodedThenScrambled) {
  net_address_t loopback{};
  loopback.type = NA_LOOPBACK;
  Netchan_Setup(NS_SERVER, &cl_->netchan, &loopback, 1, cl_->outgoingBuffer, sizeof(cl_->outgoingBuffer),
                cl_->fragmentBuffer, sizeof(cl_->fragmentBuffer));
  static byte clientUnsent[16], clientFragments[131072], arrival[131072 + 16];
  netChannel_t client{};
  Netchan_Setup(NS_CLIENT, &client, &loopback, 1, clientUnsent, sizeof(clientUnsent), clientFragments,
                sizeof(clientFragments));
  client.incomingSequence = cl_->netchan.outgoingSequence - 1;
  cl_->challenge = 0x3C15;
  std::mt19937 random(11);
  static byte body[131072];
  static byte coded[4 + (11 * sizeof(body) + 7) / 8];
  const std::string longest(MAX_CLIENT_COMMAND_CHARS - 1, 'q');
  for (const std::string &text : {std::string(), std::string("ab"), std::string("say \"hi\"!"), longest}) {
    Ar_strncpyz(cl_->clientCommandText, text.c_str(), sizeof(cl_->clientCommandText));
    for (const int length : {5, 700, 6000, 40000, 100000}) {
      for (int i = 0; i < length; ++i) body[i] = static_cast<byte>(random() % 3 ? random() % 8 : random());
      msg_t msg;
      MSG_Init(&msg, body, sizeof(body));
      msg.curSize = length;
      std::memcpy(coded, body, 4);
      const int codedLength = 4 + MSG_WriteCompressed(&msg, 4, coded + 4);
      std::vector<byte> expected(coded, coded + codedLength);
      ReferenceXorBytes(expected.data() + 4, codedLength - 4, cl_->challenge ^ cl_->netchan.outgoingSequence,
                        cl_->clientCommandText);

      const svCodedMessage_t out = SV_CodeMessageForClient(&msg, cl_);
      EXPECT_TRUE(out.scrambled) << "a client without a demo or a drop due is scrambled as it is coded";
      ASSERT_EQ(out.length, codedLength);
      SV_TransmitCodedMessage(cl_, out);
      // The loopback queue is short: each fragment is taken as it is sent.
      std::vector<byte> arrived;
      net_address_t from{};
      msg_t in;
      MSG_Init(&in, arrival, sizeof(arrival));
      const auto take = [&] {
        while (arrived.empty() && NET_GetLoopPacket(NS_CLIENT, &from, &in)) {
          if (Netchan_Process(&client, &in)) arrived.assign(in.data + in.readCount, in.data + in.curSize);
        }
      };
      take();
      while (cl_->netchan.unsentFragments) {
        SV_Netchan_TransmitNextFragment(cl_);
        take();
      }
      ASSERT_EQ(arrived.size(), expected.size()) << "text length " << text.size() << ", body " << length;
      EXPECT_TRUE(std::equal(arrived.begin(), arrived.end(), expected.begin()))
          << "text length " << text.size() << ", body " << length;
    }
  }
}

TEST_F(ConnectionTest, UserinfoSettings) {
  struct Case {
    const char *userinfo;
    const char *ip;
    int rate;
    int snapshotMsec;
  } cases[] = {
      {"\\snaps\\5", "198.51.100.7", 5000, 100},
      {"\\rate\\30000", "198.51.100.7", 100000, 50},
      {"\\rate\\24999\\snaps\\40", "198.51.100.7", 24999, 50},
      {"\\rate\\100\\snaps\\15", "198.51.100.7", 2500, 66},
      {"\\rate\\100", "192.168.0.9", 1048576, 50},
  };
  for (const Case &c : cases) {
    cl_->state = CS_ACTIVE;
    cl_->netchan.remoteAddress = Remote(c.ip);
    Ar_strncpyz(cl_->userinfo, c.userinfo, sizeof(cl_->userinfo));
    SV_UserinfoChanged(cl_);
    EXPECT_EQ(cl_->rate, c.rate) << c.userinfo;
    EXPECT_EQ(cl_->snapshotMsec, c.snapshotMsec) << c.userinfo;
    EXPECT_EQ(std::string(Info_ValueForKey(cl_->userinfo, "ip")).rfind(std::string(c.ip) + ":28961", 0), 0u);
  }
  // 1020 characters without "ip": the address cannot be added.
  std::string full = "\\k\\" + std::string(1017, 'v');
  Ar_strncpyz(cl_->userinfo, full.c_str(), sizeof(cl_->userinfo));
  SV_UserinfoChanged(cl_);
  EXPECT_EQ(cl_->state, CS_ZOMBIE);
  EXPECT_NE(print_capture::Take().find("dropped: userinfo string length exceeded"), std::string::npos);
}

TEST_F(ConnectionTest, PasswordsOfAnyCaseLeaveTheStoredUserinfo) {
  char info[MAX_INFO_STRING_CHARS] = "\\name\\a\\password\\x\\PassWord\\y\\rate\\1\\passwords\\keep";
  SV_RemoveUserinfoPasswords(info);
  EXPECT_STREQ(info, "\\name\\a\\rate\\1\\passwords\\keep");

  // Userinfos whose first pair has no backslash: once the address is put in front, by the connect
  // road and by the "userinfo" command, every pair is still its own and no password is stored.
  const std::string pad(945, 'p');
  const struct {
    std::string userinfo;
    const char *name;  // the value of "name" that must survive
  } cases[] = {
      {"x\\password\\protocol\\21\\pad\\" + pad + "\\password\\" + std::string(40, 's'), ""},
      {"password\\secret\\name\\Ann", "Ann"},
      {"name\\Ann\\PASSWORD\\secret", "Ann"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.userinfo.substr(0, 40));
    for (bool command : {false, true}) {
      cl_->state = CS_CONNECTED;
      if (command) {
        SV_Cmd_TokenizeString(("userinfo \"" + c.userinfo + "\"").c_str());
        SV_UpdateUserinfo_f(cl_);
        SV_Cmd_EndTokenizedString();
      } else {
        Ar_strncpyz(cl_->userinfo, c.userinfo.c_str(), sizeof(cl_->userinfo));
        SV_RemoveUserinfoPasswords(cl_->userinfo);
        SV_UserinfoChanged(cl_);
      }
      ASSERT_EQ(cl_->state, CS_CONNECTED) << print_capture::Take();
      const std::string stored = cl_->userinfo;
      EXPECT_EQ(Info_ValueForKey(stored.c_str(), "password"), std::string()) << stored;
      EXPECT_EQ(std::string(Info_ValueForKey(stored.c_str(), "ip")).rfind("198.51.100.7:28961", 0), 0u) << stored;
      EXPECT_EQ(std::string(Info_ValueForKey(stored.c_str(), "name")), c.name) << stored;
      // Every key, read as the info walk reads them: none is a password of any case.
      ASSERT_EQ(stored[0], '\\');
      std::vector<std::string> words;
      for (size_t at = 1, end; at <= stored.size(); at = end + 1) {
        end = std::min(stored.find('\\', at), stored.size());
        words.push_back(stored.substr(at, end - at));
      }
      for (size_t k = 0; k < words.size(); k += 2) EXPECT_NE(Ar_stricmp(words[k].c_str(), "password"), 0) << stored;
    }
  }
}

TEST_F(ConnectionTest, StatsGetSetAndObfuscation) {
  SV_SetClientStat(1, 0, 300);
  EXPECT_EQ(SV_GetClientStat(1, 0), 44);
  EXPECT_STREQ(cl_->serverCommands[cl_->serverCommandSequence & 127].text, "N 0 300");
  const int sequence = cl_->serverCommandSequence;
  cl_->serverCommandSent = cl_->serverCommandAcknowledge = sequence;  // the client has it
  SV_SetClientStat(1, 0, 300);  // the stored byte (44) differs again
  EXPECT_EQ(cl_->serverCommandSequence, sequence + 1);
  SV_SetClientStat(1, 2500, -7);
  EXPECT_EQ(SV_GetClientStat(1, 2500), -7);
  cl_->serverCommandSent = cl_->serverCommandAcknowledge = cl_->serverCommandSequence;
  SV_SetClientStat(1, 3498, 5);
  EXPECT_EQ(SV_GetClientStat(1, 3498), 0);
  EXPECT_EQ(cl_->serverCommandSequence, sequence + 2);

  std::vector<byte> block(CLIENT_STATS_BYTES);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<byte>(i);
  std::vector<byte> sent = block;
  ASSERT_TRUE(SV_EncryptStats(0x1234, sent.data(), static_cast<int>(sent.size())));
  EXPECT_NE(sent, block);
  std::vector<byte> other = sent;
  ASSERT_TRUE(SV_DecryptStats(0x1235, other.data(), static_cast<int>(other.size())));
  EXPECT_NE(other, block) << "the challenge is the key";
  ASSERT_TRUE(SV_DecryptStats(0x1234, sent.data(), static_cast<int>(sent.size())));
  EXPECT_EQ(sent, block);
}

TEST_F(ConnectionTest, ClientCommandSequenceAndFloodRule) {
  Cvar_SetInt(sv_floodProtect, 3);
  EXPECT_EQ(Command(0, "say old"), 1);  // already done
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(Command(i, "say fast"), 1);
  std::string printed = print_capture::Take();
  EXPECT_EQ(Count(printed, "client text ignored for Ann: say\n"), 2) << printed;
  EXPECT_EQ(cl_->clientCommandSequence, 5);
  EXPECT_STREQ(cl_->clientCommandText, "say fast");
  EXPECT_EQ(cl_->floodTime - svs.time, 800) << "each command holds the next back for 800 ms";
  // Team and score commands are never held back.
  EXPECT_EQ(Command(6, "team axis"), 1);
  EXPECT_EQ(Command(7, "score"), 1);
  // At the flood time itself a command passes again.
  svs.time = cl_->floodTime;
  EXPECT_EQ(Command(8, "say later"), 1);
  EXPECT_EQ(Count(print_capture::Take(), "client text ignored"), 0);
  // Two ahead: lost commands drop the client.
  EXPECT_EQ(Command(10, "say lost"), 0);
  EXPECT_EQ(cl_->state, CS_ZOMBIE);
  EXPECT_NE(print_capture::Take().find("Client Ann lost 3 clientCommands\n"), std::string::npos);
}

TEST_F(ConnectionTest, PureCheck) {
  sv.serverId = 0x4400;
  sv.checksumFeed = 0x77;
  const auto cp = [&](const char *text) {
    cl_->pureState = CLIENT_PURE_UNKNOWN;
    SV_Cmd_TokenizeString(text);
    SV_VerifyPaks_f(cl_);
    SV_Cmd_EndTokenizedString();
    return cl_->pureState;
  };
  EXPECT_EQ(cp("cp 3.1 e"), CLIENT_IMPURE);
  EXPECT_EQ(cp("cp 2.9 e 17408 119"), CLIENT_IMPURE);
  EXPECT_EQ(cp("cp 3.1 e 17408"), CLIENT_IMPURE) << "no proof";
  EXPECT_EQ(cp("cp 3.1 e 0 119"), CLIENT_PURE_UNKNOWN) << "a reply for another map changes nothing";
  EXPECT_EQ(cp("cp 3.1 e 17535 119 #"), CLIENT_PURE) << "no archives: the proof is the feed";
  EXPECT_EQ(cp("cp 3.1 e 17408 118"), CLIENT_IMPURE);
  EXPECT_EQ(cp("cp 3.1 e 17408 5 5 119"), CLIENT_IMPURE) << "the same archive twice";

  // Archives the server has loaded: each named one must be among them, and the proof covers them.
  int loaded[] = {1111, 2222};
  int *const savedList = fs_additionalPureChecksums;
  const int savedCount = fs_additionalPureChecksumCount;
  fs_additionalPureChecksums = loaded;
  fs_additionalPureChecksumCount = 2;
  const std::string proof = std::to_string(0x77 ^ 1111 ^ 2222 ^ 2);
  EXPECT_EQ(cp(("cp 3.1 e 17408 2222 1111 " + proof).c_str()), CLIENT_PURE);
  EXPECT_EQ(cp(("cp 3.1 e 17408 1111 " + std::to_string(0x77 ^ 1111 ^ 1)).c_str()), CLIENT_PURE);
  EXPECT_EQ(cp(("cp 3.1 e 17408 2222 1111 " + std::to_string(0x77 ^ 1111 ^ 2222)).c_str()), CLIENT_IMPURE)
      << "the count of archives is in the proof";
  EXPECT_EQ(cp(("cp 3.1 e 17408 2222 3333 " + std::to_string(0x77 ^ 3333 ^ 2222 ^ 2)).c_str()), CLIENT_IMPURE)
      << "an archive the server does not have";
  fs_additionalPureChecksums = savedList;
  fs_additionalPureChecksumCount = savedCount;
}

TEST_F(ConnectionTest, GamestateWithoutConfigstringsOrBaselines) {
  std::vector<byte> buffer(4096);
  msg_t msg;
  MSG_Init(&msg, buffer.data(), static_cast<int>(buffer.size()));
  cl_->serverCommandSequence = 9;
  SV_WriteGameState(&msg, cl_);
  std::vector<byte> expected = {SVC_GAMESTATE, 9, 0, 0, 0, SVC_CONFIGSTRING, 0, 0, 0, 0, SVC_CONFIGCLIENT, 1};
  expected.insert(expected.end(), {'A', 'n', 'n', 0, 0, SVC_EOF});
  EXPECT_EQ(std::vector<byte>(buffer.begin(), buffer.begin() + msg.curSize), expected);
}

// Set configstrings are found wherever they lie among the slots (either end of a run of empty
// ones, the slots after the last whole run, the very last slot); slots never given a string are
// left out like empty ones; every baseline the map start made is sent, up to the last entity slot.
TEST_F(ConnectionTest, GamestateHoldsEverySetConfigstringAndBaseline) {
  std::map<int, std::string> set;
  for (int index : {0, 1, 31, 32, 33, 63, 64, 1000, 4863, 4864, 4870, MAX_CONFIGSTRINGS - 1}) {
    set[index] = "cs" + std::to_string(index);
    sv.configstrings[index] = static_cast<uint16_t>(SL_GetString(set[index].c_str(), 0));
  }
  for (int index : {7, 4860, 4880}) sv.configstrings[index] = 0;

  std::vector<gentity_s> entities(MAX_GENTITIES);
  const std::vector<int> linked = {1, 5, MAX_GENTITIES - 1};
  for (int n : linked) {
    entities[n].r.isLinked = 1;
    entities[n].s.eType = 3;
  }
  entities[9].s.eType = 3;  // not linked: no baseline
  sv.gentities = entities.data();
  sv.gentitySize = sizeof(gentity_s);
  sv.num_entities = MAX_GENTITIES;
  SV_CreateBaseline();

  std::vector<byte> buffer(16384);
  msg_t msg;
  MSG_Init(&msg, buffer.data(), static_cast<int>(buffer.size()));
  SV_WriteGameState(&msg, cl_);
  test_client::Gamestate gamestate;
  static entityState_s baselines[MAX_GENTITIES];
  std::memset(baselines, 0, sizeof(baselines));
  const std::string body(reinterpret_cast<const char *>(buffer.data()), static_cast<size_t>(msg.curSize));
  ASSERT_TRUE(test_client::ReadGamestate(body + std::string(12, '\0'), &gamestate, baselines));
  EXPECT_EQ(gamestate.configstrings, set);
  EXPECT_EQ(gamestate.baselines, static_cast<int>(linked.size()));
  for (int n : linked) {
    EXPECT_EQ(baselines[n].number, n);
    EXPECT_EQ(baselines[n].eType, 3);
  }
  EXPECT_EQ(baselines[9].eType, 0);
}

TEST_F(ConnectionTest, ConfigDataFarBehindOrAheadDropsAtTheNextMessage) {
  byte buffer[256];
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  cl_->gamestateState = 2;
  svs.configDataSequence = 5000;
  cl_->configDataAcknowledge = 5000 - 4096;
  SV_UpdateConfigData(cl_, &msg);
  EXPECT_STREQ(cl_->pendingDropReason, "svs.configDataSequence - MAX_CONFIGDATACACHE >= cl->configDataAcknowledge");
  cl_->pendingDropReason = nullptr;
  cl_->configDataAcknowledge = 5001;
  SV_UpdateConfigData(cl_, &msg);
  EXPECT_STREQ(cl_->pendingDropReason, "svs.configDataSequence < cl->configDataAcknowledge");
  cl_->pendingDropReason = nullptr;
  // Within the ring: the entries the client lacks, each with its sequence.
  cl_->configDataAcknowledge = 4998;
  svs.configDataCache[4999 % MAX_CONFIGDATACACHE] = 1;
  svs.configDataCache[5000 % MAX_CONFIGDATACACHE] = 70;  // not a slot: skipped
  SV_UpdateConfigData(cl_, &msg);
  EXPECT_EQ(cl_->pendingDropReason, nullptr);
  EXPECT_EQ(msg.curSize, 1 + 4 + 1 + 4 + 1);
  EXPECT_EQ(buffer[0], SVC_CONFIGCLIENT);
}

}  // namespace

namespace {

TEST_F(ConnectionTest, PlayersWithoutATeamWalkThroughEachOtherUnlessFFABlockingIsOn) {
  deltaInfo_s info{};
  info.clientNum = 1;
  byte buffer[256];
  msg_t msg;
  const auto write = [&](entityState_s *to) {
    static const entityState_s base{};
    MSG_Init(&msg, buffer, sizeof(buffer));
    MSG_WriteDeltaEntity(&info, &msg, 0, &base, to, qfalse);
  };
  entityState_s player{};
  player.number = 5;
  player.eType = 1;
  player.solid = (1 << 21) | (1 << 22) | 3;
  Cvar_SetBool(g_FFAPlayerCanBlock, 0);
  write(&player);
  EXPECT_EQ(player.solid, 3) << "cleared in the caller's record";
  player.solid = (1 << 21) | 3;
  Cvar_SetBool(g_FFAPlayerCanBlock, 1);
  write(&player);
  EXPECT_EQ(player.solid, (1 << 21) | 3);
  // Entities from 64 on are no players: untouched.
  entityState_s other = player;
  other.number = 64;
  Cvar_SetBool(g_FFAPlayerCanBlock, 0);
  write(&other);
  EXPECT_EQ(other.solid, (1 << 21) | 3);
  Cvar_SetBool(g_FFAPlayerCanBlock, 1);

  // In a team game a viewer walks through its team mates unless friendly blocking is on; enemies
  // always block.
  g_clients[1].session.netClientState.team = TEAM_AXIS;
  g_clients[5].session.netClientState.team = TEAM_AXIS;
  g_clients[6].session.netClientState.team = TEAM_ALLIES;
  entityState_s enemy = player;
  enemy.number = 6;
  for (const bool friendly : {false, true}) {
    Cvar_SetBool(g_friendlyPlayerCanBlock, friendly ? 1 : 0);
    player.solid = enemy.solid = (1 << 21) | 3;
    write(&player);
    write(&enemy);
    EXPECT_EQ(player.solid, friendly ? (1 << 21) | 3 : 3) << "team mate, friendly blocking " << friendly;
    EXPECT_EQ(enemy.solid, (1 << 21) | 3) << "enemy, friendly blocking " << friendly;
  }
  Cvar_Reset("g_friendlyPlayerCanBlock");
  for (const int n : {1, 5, 6}) g_clients[n].session.netClientState.team = TEAM_FREE;
}

}  // namespace

namespace {

TEST_F(ConnectionTest, AClaimedGuidNamesNoAccount) {
  static gentity_s entities[MAX_GENTITIES_GAME];
  Scr_InitVariables();
  SV_LocateGameData(entities, GAME_INITIAL_ENTITIES, sizeof(gentity_s),
                    static_cast<gclient_s *>(G_GetPlayerState(0)), G_GetClientSize());
  Cvar_SetBool(Cvar_FindVar("sv_allowLegacyClients") ? Cvar_FindVar("sv_allowLegacyClients")
                                                     : Cvar_RegisterBool("sv_allowLegacyClients", 1, 0, ""),
               1);
  Cvar_SetBool(sv_pure, 0);
  Cvar_Set("g_password", "letmein");
  cl_->state = CS_FREE;
  const uint64_t admin = 0x0110000100001234ull;  // the claim names an admin's account
  ASSERT_TRUE(Auth_AddAdminToList("boss", "", "", 90, admin, 0));

  net_address_t from = Remote("198.51.100.20");
  const std::string line = "connect \"\\name\\Mallory\\protocol\\21\\qport\\9\\password\\letmein\\challenge\\" +
                           std::to_string(static_cast<int>(NET_CookieHash(&from))) + "\\pbguid\\0110000100001234\"";
  SV_Cmd_TokenizeString(line.c_str());
  SV_DirectConnect(&from);
  SV_Cmd_EndTokenizedString();
  client_s *cl = &svs.clients[0];
  ASSERT_EQ(cl->state, CS_CONNECTED) << print_capture::Take();
  EXPECT_EQ(cl->steamId, 0u);
  EXPECT_EQ(cl->playerId, 0u);
  EXPECT_EQ(cl->altId, admin);
  EXPECT_STREQ(cl->guidText, "0110000100001234");
  EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "password"), "");
  cl->state = CS_PRIMED;
  SV_ClientEnterWorld(cl, nullptr);
  EXPECT_EQ(cl->state, CS_ACTIVE);
  EXPECT_LT(cl->power, 90);

  Cvar_Set("g_password", "");
  Auth_ClearAdminList();
  SV_DisconnectReliableMessageProtocol(cl);
  SV_FreeClientScriptId(cl);
}

}  // namespace

namespace {

// Feeds the slot's reliable transport one fragment (bytes [first, first + 1200) of a client
// stream, fragment number first / 1200 + base) as the packet reader hands it on.
void DeliverFragment(client_s *cl, const std::string &stream, int index, int base) {
  const std::string piece = stream.substr(static_cast<size_t>(index) * RELIABLE_FRAGMENT_SIZE, RELIABLE_FRAGMENT_SIZE);
  byte buffer[RELIABLE_DATAGRAM_SIZE];
  msg_t m;
  MSG_Init(&m, buffer, sizeof(buffer));
  MSG_WriteLong(&m, base + index);
  MSG_WriteLong(&m, 0);
  MSG_WriteByte(&m, 0);
  MSG_WriteByte(&m, 0);
  MSG_WriteShort(&m, RELIABLE_SEND_WINDOW);
  MSG_WriteShort(&m, static_cast<int>(piece.size()));
  MSG_WriteData(&m, piece.data(), static_cast<int>(piece.size()));
  msg_t r;
  MSG_InitReadOnly(&r, buffer, m.curSize);
  MSG_BeginReading(&r);
  ReliableMessagesReceiveNextFragment(cl->reliableTransport, &r);
}

// The whole stream, reading after every third fragment as frames would (the receive window holds
// four); returns the next fragment number.
int DeliverStream(client_s *cl, const std::string &stream, int base) {
  const int count = static_cast<int>((stream.size() + RELIABLE_FRAGMENT_SIZE - 1) / RELIABLE_FRAGMENT_SIZE);
  for (int i = 0; i < count; ++i) {
    DeliverFragment(cl, stream, i, base);
    if (i % 3 == 2 && cl->reliableTransport) SV_ReceiveReliableMessages(cl);
  }
  return base + count;
}

std::string Framed(const std::string &body) {
  const int length = static_cast<int>(body.size());
  return std::string(reinterpret_cast<const char *>(&length), 4) + body;
}

std::string Int(int v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

TEST_F(ConnectionTest, SideChannelMessagesRunWhenWholeAndLongOnesDrop) {
  net_address_t loop{};
  loop.type = NA_LOOPBACK;
  Netchan_Setup(NS_SERVER, &cl_->netchan, &loop, 5, cl_->outgoingBuffer, sizeof(cl_->outgoingBuffer),
                cl_->fragmentBuffer, sizeof(cl_->fragmentBuffer));
  ASSERT_TRUE(SV_SetupReliableMessageProtocol(cl_));
  cl_->statsState = CLIENT_STATS_REQUESTED;

  // A plain stats block is not taken: the client still owes its stats. It runs only once its
  // last fragment is there.
  std::vector<byte> block(CLIENT_STATS_BYTES, 7);
  const std::string plain = Framed(Int(RELIABLE_MSG_STATS) + std::string(1, '\1') + Int(CLIENT_STATS_BYTES) +
                                   std::string(block.begin(), block.end()));
  for (int i = 0; i < 6; ++i) {
    DeliverFragment(cl_, plain, i, 0);
    SV_ReceiveReliableMessages(cl_);
  }
  EXPECT_EQ(print_capture::Take().find("Processed"), std::string::npos);
  DeliverFragment(cl_, plain, 6, 0);
  SV_ReceiveReliableMessages(cl_);
  EXPECT_NE(print_capture::Take().find("Processed 8201 bytes for client Ann"), std::string::npos);
  EXPECT_EQ(cl_->statsState, CLIENT_STATS_REQUESTED);

  // The encrypted form is taken; the stats land in the slot.
  SV_EncryptStats(cl_->challenge, block.data(), static_cast<int>(block.size()));
  const std::string encrypted = Framed(Int(RELIABLE_MSG_STATS) + std::string(1, '\2') + Int(CLIENT_STATS_BYTES) +
                                       std::string(block.begin(), block.end()));
  int next = DeliverStream(cl_, encrypted, 7);
  SV_ReceiveReliableMessages(cl_);
  EXPECT_EQ(cl_->statsState, CLIENT_STATS_RECEIVED);
  EXPECT_EQ(SV_GetClientStat(1, 10), 7);

  // A length beyond what a client ever sends is not buffered.
  DeliverStream(cl_, Int(1 << 20) + "xxxx", next);
  SV_ReceiveReliableMessages(cl_);
  EXPECT_EQ(cl_->state, CS_ZOMBIE);
  EXPECT_NE(print_capture::Take().find("dropped: Insufficient memory on server"), std::string::npos);
}

TEST_F(ConnectionTest, EnteringTheWorldWaitsForThePureCheckAndLogsOnce) {
  static gentity_s entities[MAX_GENTITIES_GAME];
  SV_LocateGameData(entities, GAME_INITIAL_ENTITIES, sizeof(gentity_s),
                    static_cast<gclient_s *>(G_GetPlayerState(0)), G_GetClientSize());
  cl_->state = CS_PRIMED;
  Cvar_SetBool(sv_pure, 1);
  SV_ClientEnterWorld(cl_, nullptr);
  EXPECT_EQ(cl_->state, CS_PRIMED) << "no cp yet";
  cl_->pureState = CLIENT_PURE;
  SV_ClientEnterWorld(cl_, nullptr);
  EXPECT_EQ(cl_->state, CS_ACTIVE);
  EXPECT_EQ(cl_->firstEnterTime, svs.time);
  EXPECT_EQ(entities[1].s.number, 1);
  EXPECT_EQ(static_cast<playerState_s *>(G_GetPlayerState(1))->pm_type, 4)
      << "the game's begin: a spectator until the game type spawns it";
  // After a map restart the same connection enters again without a new first-entry time.
  cl_->state = CS_PRIMED;
  svs.time += 5000;
  SV_ClientEnterWorld(cl_, nullptr);
  EXPECT_EQ(cl_->firstEnterTime, svs.time - 5000);
  cl_->pureState = CLIENT_IMPURE;
  cl_->state = CS_PRIMED;
  SV_ClientEnterWorld(cl_, nullptr);
  EXPECT_EQ(cl_->state, CS_ZOMBIE) << "an impure client is dropped";
  Cvar_SetBool(sv_pure, 0);
}

}  // namespace
