// Source-engine queries (A2S): the real binary with a map running answers info, challenge, player
// and rules requests over UDP on loopback byte for byte, splits long rules replies into numbered
// parts, and is read by Debian's qstat as a real browser would; in process, the split sizes at the
// part boundary and the player and bot lists of occupied slots.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "net/netchan.h"
#include "server/server_local.h"
#include "server/sv_packet.h"
#include "server/sv_packet_fixture.h"

namespace {

using sv_packet_test::Oob;
using sv_packet_test::QueryServer;
using sv_packet_test::Shell;
using sv_packet_test::TempDir;
using sv_packet_test::UdpPeer;

// Little-endian writers for the expected records.
std::string U8(int v) { return std::string(1, static_cast<char>(v & 0xff)); }
// The low byte goes first. U8 masks its argument, so the shifted value needs no mask of its own:
// U16(1248), which is 0x4e0, gives the bytes e0 04.
std::string U16(int v) { return U8(v) + U8(v >> 8); }
std::string U32(uint32_t v) { return U16(static_cast<int>(v & 0xffff)) + U16(static_cast<int>(v >> 16)); }
// The terminator is appended as a counted one-character string, because appending the literal "\0"
// would stop at its NUL and add nothing.
std::string Str(const std::string &s) { return s + std::string(1, '\0'); }

// Keywords travel inside the query string itself, after one more space and before the closing NUL,
// so InfoRequest("kw") differs from the plain request in that one string.
std::string InfoRequest(const std::string &keywords = "") {
  return Oob(Str(keywords.empty() ? "TSource Engine Query" : "TSource Engine Query " + keywords));
}

// The player and bot counts are fixed at zero, so this fits a server with nobody on it. The 0x80
// flag byte announces the port that ends the plain record; tests of the extended record append its
// fields after that.
std::string InfoReply(int port, int appId, const std::string &name, int maxPlayers, int visibility) {
  return Oob("I" + U8(21) + Str(name) + Str("mp_fixture") + Str("main") + Str("Zarvo: Tarqonia Vantor") +
             U16(appId) + U8(0) + U8(maxPlayers) + U8(0) + "dw" + U8(visibility) + U8(0) + Str("1.8") + U8(0x80) +
             U16(port));
}

// Reads from the highest byte down, so the bytes 01 02 00 00 give 0x201. The cast to unsigned char
// keeps a byte of 0x80 or more from being sign-extended over the rest. The caller has to make sure
// that four bytes exist at the offset.
uint32_t Le32(const std::string &s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The pairs of a rules reply ("\xff\xff\xff\xff" 'E' count pairs...); false when malformed.
bool ParseRules(const std::string &r, std::vector<std::pair<std::string, std::string>> *pairs, int *count) {
  // Seven bytes are the shortest valid reply: four of 0xff, the 'E' and a two-byte count. A reply
  // of just that size has no pairs and parses as true.
  if (r.size() < 7 || r.compare(0, 5, Oob("E")) != 0) return false;
  *count = static_cast<unsigned char>(r[5]) | (static_cast<unsigned char>(r[6]) << 8);
  size_t at = 7;
  while (at < r.size()) {
    const size_t nameEnd = r.find('\0', at);
    if (nameEnd == std::string::npos) return false;
    const size_t valueEnd = r.find('\0', nameEnd + 1);
    if (valueEnd == std::string::npos) return false;
    // With the name "protocol" at 7, its NUL is at 15 and the NUL of the value "21" at 18, so the
    // value is the 2 bytes from 16 and the next pair starts at 19.
    pairs->emplace_back(r.substr(at, nameEnd - at), r.substr(nameEnd + 1, valueEnd - nameEnd - 1));
    at = valueEnd + 1;
  }
  // The announced count is handed back without being compared with the pairs found; the tests make
  // that comparison themselves.
  return true;
}

// Puts split parts back together after checking their headers; "" when they do not fit.
std::string Reassemble(const std::vector<std::string> &parts, uint32_t *sequence) {
  // Keyed by part number, so the parts may arrive in any order and a repeated number takes up one
  // entry.
  std::map<int, std::string> byNumber;
  int total = -1;
  for (const std::string &p : parts) {
    // A part's header takes 12 bytes: the 0xfffffffe marker, the sequence number, the total, the
    // part's own number from 0, and a two-byte size.
    if (p.size() < 12 || Le32(p, 0) != 0xfffffffeu) return "";
    // A negative total means that no part has been read yet: the first one sets the sequence
    // number that the others must share.
    if (total < 0) *sequence = Le32(p, 4);
    if (Le32(p, 4) != *sequence) return "";
    total = static_cast<unsigned char>(p[8]);
    const int number = static_cast<unsigned char>(p[9]);
    const int payload = static_cast<unsigned char>(p[10]) | (static_cast<unsigned char>(p[11]) << 8);
    // The size field is the split size and not the length of this part, so it reads 1248 even in a
    // shorter last part. The packet itself may hold less than that but not more.
    if (payload != 1248 || p.size() > 12 + 1248u) return "";
    byNumber[number] = p.substr(12);
  }
  if (total <= 0 || static_cast<int>(byNumber.size()) != total) return "";
  std::string whole;
  for (int n = 0; n < total; ++n) whole += byNumber[n];
  return whole;
}

class A2sProcess : public testing::Test {
 protected:
  // Asks from one socket, so the challenge (a cookie of address and port) stays the same. Every
  // question here is answered.
  std::vector<std::string> Ask(const QueryServer &server, const std::string &bytes) {
    peer_.send("127.0.0.1", server.port(), bytes);
    return peer_.receive(300, 3000, sv_packet_test::kAnswerMs);
  }
  // Sends a player request with 0xffffffff in place of a challenge and expects nine bytes back:
  // the four-byte prefix, 'A' and the challenge. It returns 0 when the reply has another shape, so
  // a caller that needs a real challenge should check for that.
  uint32_t Challenge(const QueryServer &server) {
    const std::vector<std::string> r = Ask(server, Oob("U" + U32(0xffffffffu)));
    if (r.size() != 1 || r[0].size() != 9 || r[0][4] != 'A') return 0;
    return Le32(r[0], 5);
  }
  // GoogleTest builds a new fixture object for each test, so a test keeps one socket, and with it
  // one cookie, for all its questions through Ask.
  UdpPeer peer_;
};

TEST_F(A2sProcess, InfoReplyIsByteExactAndCarriesTheConfiguredAppId) {
  TempDir dir;
  QueryServer server(dir, {"+set", "sv_a2sAppId", "4321"});
  ASSERT_TRUE(server.ready()) << server.process().output();
  // The plain record shows the host name without its ^5 colour code. 4321 is 0x10e1, whose two
  // bytes differ, so a swapped byte order would fail the comparison.
  EXPECT_EQ(Ask(server, InfoRequest()), std::vector<std::string>{InfoReply(server.port(), 4321, "Zarvo Server", 16, 0)});
  // A fourth word asks for the extended record; the name then keeps its colour codes.
  EXPECT_EQ(Ask(server, InfoRequest("kw")),
            std::vector<std::string>{InfoReply(server.port(), 4321, "^5Zarvo Server", 16, 0) + Str("kw") + Str("war") +
                                     U8(0) + U8(0) + U8(0) + U8(0) + U8(0)});
}

TEST_F(A2sProcess, InfoFollowsPasswordSlotsAndGameSettings) {
  TempDir dir;
  QueryServer server(dir, {"+set", "g_password", "pw", "+set", "sv_maxclients", "18", "+set", "sv_privateClients",
                           "2", "+set", "scr_hardcore", "1", "+set", "scr_team_fftype", "3", "+set", "sv_voice", "1"});
  ASSERT_TRUE(server.ready()) << server.process().output();
  // Of the 18 slots 2 are private, so 16 are reported, and the password turns the visibility byte
  // to 1. Among the last five bytes, all zero in the test before, the 3 is scr_team_fftype and the
  // ones come from scr_hardcore and sv_voice.
  EXPECT_EQ(Ask(server, InfoRequest("k")),
            std::vector<std::string>{InfoReply(server.port(), A2S_DEFAULT_APP_ID, "^5Zarvo Server", 16, 1) + Str("k") + Str("war") +
                                     U8(3) + U8(0) + U8(1) + U8(0) + U8(1)});
}

TEST_F(A2sProcess, PlayersAndRulesAskForTheSendersChallengeFirst) {
  TempDir dir;
  QueryServer server(dir);
  ASSERT_TRUE(server.ready()) << server.process().output();
  const uint32_t challenge = Challenge(server);
  ASSERT_NE(challenge, 0u);
  EXPECT_EQ(Ask(server, Oob("W")), std::vector<std::string>{Oob("A" + U32(challenge))});
  // A wrong challenge is not met with silence: the reply is the right one again, and the client
  // can repeat its request with it.
  EXPECT_EQ(Ask(server, Oob("U" + U32(challenge + 1))), std::vector<std::string>{Oob("A" + U32(challenge))});
  EXPECT_EQ(Ask(server, Oob("V")), std::vector<std::string>{Oob("A" + U32(challenge))}) << "no challenge at all";
  EXPECT_EQ(Ask(server, Oob("U" + U32(challenge))), std::vector<std::string>{Oob("D" + U8(0))});

  const std::vector<std::string> rules = Ask(server, Oob("V" + U32(challenge)));
  ASSERT_EQ(rules.size(), 1u);
  std::vector<std::pair<std::string, std::string>> pairs;
  int count = 0;
  ASSERT_TRUE(ParseRules(rules[0], &pairs, &count)) << rules[0];
  EXPECT_EQ(count, static_cast<int>(pairs.size()));
  std::map<std::string, std::string> byName(pairs.begin(), pairs.end());
  EXPECT_EQ(byName["sv_hostname"], "^5Zarvo Server");
  EXPECT_EQ(byName["mapname"], "mp_fixture");
  EXPECT_EQ(byName["protocol"], "21");
  // Looked up with count, since operator[] would insert an empty entry and could not tell a
  // missing rule from an empty one. The password must not show up in a public reply.
  EXPECT_EQ(byName.count("g_password"), 0u);

  // Another port of the same host has another cookie.
  UdpPeer other;
  // Both sockets use the same loopback address, so a different cookie here shows that the port
  // takes part in it.
  other.send("127.0.0.1", server.port(), Oob("U" + U32(0xffffffffu)));
  const std::string reply = other.first(sv_packet_test::kAnswerMs);
  ASSERT_EQ(reply.size(), 9u);
  EXPECT_NE(Le32(reply, 5), challenge);
}

TEST_F(A2sProcess, LongRulesReplyArrivesInNumberedParts) {
  TempDir dir;
  QueryServer server(dir);
  ASSERT_TRUE(server.ready()) << server.process().output();
  // A pair takes 71 bytes (a 9-character name, a 60-character value and two NULs), so these 40 add
  // 2840 bytes, more than two parts of 1248 can hold.
  for (int i = 0; i < 40; ++i) {
    char line[160];
    snprintf(line, sizeof(line), "sets zz_rule%02d %s\n", i, std::string(60, static_cast<char>('a' + i % 26)).c_str());
    server.process().send(line);
  }
  // The echo is sent after the settings, so its output shows that the server has worked through
  // them. The line ends in the awaited text keep it from matching inside a longer line.
  server.process().send("echo rules-set\n");
  ASSERT_TRUE(server.process().waitFor("\nrules-set\n"));
  const uint32_t challenge = Challenge(server);
  const std::vector<std::string> parts = Ask(server, Oob("V" + U32(challenge)));
  ASSERT_GE(parts.size(), 2u);
  uint32_t sequence = 0;
  const std::string whole = Reassemble(parts, &sequence);
  ASSERT_FALSE(whole.empty());
  // Integer division plus one, as the splitter counts: 3000 bytes give 2 + 1 = 3 parts, and an
  // exact multiple such as 2496 gives 3 as well, the last one empty.
  EXPECT_EQ(parts.size(), whole.size() / 1248 + 1);
  std::vector<std::pair<std::string, std::string>> pairs;
  int count = 0;
  ASSERT_TRUE(ParseRules(whole, &pairs, &count));
  EXPECT_EQ(count, static_cast<int>(pairs.size()));
  std::map<std::string, std::string> byName(pairs.begin(), pairs.end());
  EXPECT_EQ(byName["zz_rule07"], std::string(60, 'h'));
  // Every reply through the splitter takes the next sequence number.
  uint32_t next = 0;
  ASSERT_FALSE(Reassemble(Ask(server, Oob("V" + U32(challenge))), &next).empty());
  EXPECT_EQ(next, sequence + 1);
}

TEST(A2sQstat, QstatReadsInfoAndRulesIncludingSplitReplies) {
  if (!Shell("command -v quakestat")) GTEST_SKIP() << "quakestat (Debian package qstat) is not installed";
  TempDir dir;
  // qstat chooses between two split-packet layouts by the app id of the info reply: with the
  // default id it reads the layout the server sends, and puts long rules replies together.
  QueryServer server(dir);
  ASSERT_TRUE(server.ready()) << server.process().output();
  // A pair takes 58 bytes here, so 30 of them make 1740, enough to push the rules reply over the
  // 1248-byte limit.
  for (int i = 0; i < 30; ++i) {
    char line[160];
    snprintf(line, sizeof(line), "sets zz_q%02d %s\n", i, std::string(50, 'q').c_str());
    server.process().send(line);
  }
  server.process().send("echo rules-set\n");
  ASSERT_TRUE(server.process().waitFor("\nrules-set\n"));
  const std::string out = dir.file("qstat.txt");
  // Error output goes into the same file, so a failed check prints whatever quakestat complained
  // about.
  const std::string command =
      "quakestat -a2s 127.0.0.1:" + std::to_string(server.port()) + " -R -P -raw , -timeout 3 > " + out + " 2>&1";
  ASSERT_EQ(system(command.c_str()), 0);
  const std::string text = dir.read("qstat.txt");
  // Comparing rfind from position 0 with 0 tests that the text starts with this line, which ends
  // in the map, the 16 slots and the 0 players.
  EXPECT_EQ(text.rfind("A2S,127.0.0.1:" + std::to_string(server.port()) + ",Zarvo Server,mp_fixture,16,0,", 0), 0u)
      << text;
  EXPECT_NE(text.find("gamename=Zarvo: Tarqonia Vantor"), std::string::npos) << text;
  EXPECT_NE(text.find("sv_hostname=^5Zarvo Server"), std::string::npos) << text;
  EXPECT_NE(text.find("zz_q29=" + std::string(50, 'q')), std::string::npos) << "split rules reassembled: " << text;
}

// ---- in process --------------------------------------------------------------------------------

using A2sInProcess = sv_packet_test::InProcessQueries;

TEST_F(A2sInProcess, SplitterSendsUpTo1248BytesWholeAndCountsPartsByDivision) {
  struct Case {
    int length;
    std::vector<int> payloads;  // empty: sent whole
  } cases[] = {
      {1248, {}},
      {1249, {1248, 1}},
      {2496, {1248, 1248, 0}},  // an exact multiple ends with a part that carries nothing
      {3000, {1248, 1248, 504}},
  };
  static byte data[4096];
  // The pattern repeats every 256 bytes, but 1248 is no multiple of 256, so the parts start at
  // different points in it (with the values 0, 32 and 64) and swapped parts would not compare
  // equal.
  for (int i = 0; i < 4096; ++i) data[i] = static_cast<byte>(i * 7);
  uint32_t lastSequence = 0;
  for (const Case &c : cases) {
    msg_t msg;
    MSG_Init(&msg, data, sizeof(data));
    // The payload already lies in the buffer, so setting the length is enough and nothing is
    // written through the message.
    msg.curSize = c.length;
    net_address_t to = Loopback();
    SVC_SourceEngineQuery_SendSplitMessage(&to, &msg);
    const std::vector<std::string> sent = Drain();
    const std::string original(reinterpret_cast<const char *>(data), static_cast<size_t>(c.length));
    // A message that fits goes out without the 12-byte header, so the packet must equal the input
    // exactly.
    if (c.payloads.empty()) {
      EXPECT_EQ(sent, std::vector<std::string>{original}) << c.length;
      continue;
    }
    ASSERT_EQ(sent.size(), c.payloads.size()) << c.length;
    std::string joined;
    for (size_t n = 0; n < sent.size(); ++n) {
      ASSERT_EQ(sent[n].size(), 12 + static_cast<size_t>(c.payloads[n])) << c.length << " part " << n;
      EXPECT_EQ(static_cast<unsigned char>(sent[n][8]), sent.size());
      EXPECT_EQ(static_cast<unsigned char>(sent[n][9]), n);
      // Joined in the order of sending, while Reassemble goes by the part numbers. Both results
      // must equal the input, so the parts also have to leave in order.
      joined += sent[n].substr(12);
    }
    uint32_t sequence = 0;
    EXPECT_EQ(Reassemble(sent, &sequence), original);
    EXPECT_EQ(joined, original);
    // Zero means that no split message came before, so there is nothing to compare with yet.
    // Messages sent whole skip this and leave the value alone.
    if (lastSequence) {
      EXPECT_GT(sequence, lastSequence);
    }
    lastSequence = sequence;
  }
}

// Info replies between two changes are the record of the last one: each change shows in the next.
TEST_F(A2sInProcess, InfoRepliesFollowPlayersBotsSettingsAndKeywords) {
  Cvar_Set("mapname", "mp_fixture");
  auto ask = [](const std::string &request) {
    const std::vector<std::string> r = Ask(request);
    // Anything but a single reply becomes a readable marker, so a failed comparison shows how many
    // packets came.
    return r.size() == 1 ? r[0] : "<" + std::to_string(r.size()) + " replies>";
  };
  // humans, max players, bots: the three bytes after the game's description and app id.
  auto counts = [&](const std::string &reply) {
    const size_t at = reply.find(Str("Zarvo: Tarqonia Vantor"));
    // The description is 22 characters and a NUL, which makes 23, and the app id takes 2 more. The
    // three bytes after that are the counts.
    return at == std::string::npos ? std::string("<none>") : reply.substr(at + 23 + 2, 3);
  };
  const std::string first = ask(InfoRequest());
  EXPECT_EQ(ask(InfoRequest()), first);
  EXPECT_EQ(counts(first), U8(0) + U8(8) + U8(0));
  svs.clients[2].state = CS_ACTIVE;
  svs.clients[2].netchan.remoteAddress.type = NA_LOOPBACK;
  EXPECT_EQ(counts(ask(InfoRequest())), U8(1) + U8(8) + U8(0));
  svs.clients[3].state = CS_ACTIVE;
  svs.clients[3].netchan.remoteAddress.type = NA_BOT;
  EXPECT_EQ(counts(ask(InfoRequest())), U8(1) + U8(8) + U8(1)) << "a bot joins";
  // A human leaves and a bot joins: as many players, one more bot.
  svs.clients[2].state = CS_FREE;
  svs.clients[4].state = CS_ACTIVE;
  svs.clients[4].netchan.remoteAddress.type = NA_BOT;
  // Two slots are occupied before and after this change, so a reply reused because the total was
  // the same would still show one human and one bot.
  EXPECT_EQ(counts(ask(InfoRequest())), U8(0) + U8(8) + U8(2));
  Cvar_Set("mapname", "mp_other");
  EXPECT_NE(ask(InfoRequest()).find(Str("mp_other")), std::string::npos);
  // Keywords give the extended record, which names them.
  const std::string keyworded = ask(InfoRequest("kw"));
  EXPECT_NE(keyworded.find(Str("kw")), std::string::npos) << keyworded;
  // A plain request right after an extended one must get the plain record, not a reply left over
  // from the keyworded request.
  EXPECT_EQ(ask(InfoRequest()).find(Str("kw")), std::string::npos);
  svs.clients[3].state = CS_FREE;
  svs.clients[4].state = CS_FREE;
}

TEST_F(A2sInProcess, PlayerListHoldsHumansAndBotsWithCleanNamesAndConnectedTime) {
  svs.time = 10000;
  client_s *human = &svs.clients[1];
  human->state = CS_ACTIVE;
  human->netchan.remoteAddress.type = NA_LOOPBACK;
  Ar_strncpyz(human->name, "^1Red^7Fox", sizeof(human->name));
  // Times are in milliseconds and the reply carries seconds as a float: (10000 - 4000) / 1000
  // gives the 6.0 expected below.
  human->firstEnterTime = 4000;
  client_s *bot = &svs.clients[5];
  bot->state = CS_ACTIVE;
  bot->netchan.remoteAddress.type = NA_BOT;
  Ar_strncpyz(bot->name, "bot0", sizeof(bot->name));
  client_s *loading = &svs.clients[6];
  loading->state = CS_CONNECTED;
  loading->netchan.remoteAddress.type = NA_LOOPBACK;
  Ar_strncpyz(loading->name, "Late", sizeof(loading->name));
  // A zombie slot is not free, yet it is left out of the list: four slots are in use here and the
  // reply counts three players.
  svs.clients[7].state = CS_ZOMBIE;

  // Loopback's cookie is 0.
  const std::vector<std::string> r = Ask(Oob("U" + U32(0)));
  float six = 6.0f, zero = 0.0f;
  std::string sixBytes(reinterpret_cast<const char *>(&six), 4), zeroBytes(reinterpret_cast<const char *>(&zero), 4);
  // A player's record is the slot number (1, 5 and 6), the name without colour codes, four zero
  // bytes and the connected time as a raw float. The client that is still connecting is listed
  // too, with a time of zero.
  EXPECT_EQ(r, std::vector<std::string>{Oob("D" + U8(3) + U8(1) + Str("RedFox") + U32(0) + sixBytes + U8(5) +
                                            Str("bot0") + U32(0) + zeroBytes + U8(6) + Str("Late") + U32(0) +
                                            zeroBytes)});

  Cvar_Set("mapname", "mp_fixture");
  Cvar_Set("sv_a2sAppId", "0");
  const std::vector<std::string> info = Ask(InfoRequest());
  ASSERT_EQ(info.size(), 1u);
  // players (humans), max players, bots follow the app id.
  const size_t after = info[0].find(Str("Zarvo: Tarqonia Vantor")) + 23 + 2;
  // The two humans are the active client and the one still connecting. The bot is counted apart
  // from them, and the zombie in neither number.
  EXPECT_EQ(info[0].substr(after, 3), U8(2) + U8(8) + U8(1));
}

}  // namespace
