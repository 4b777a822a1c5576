// getinfo and getstatus as server browsers see them: the real binary with a map running, asked
// over UDP on loopback (byte-exact replies, the challenge rules, the global limits, the start-up
// line of the limiter), a sender outside every LAN range through a network namespace (the
// per-address limit), and, in process, the player lines and counts of occupied client slots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/info.h"
#include "core/print_capture.h"
#include "game/g_local.h"
#include "net/netchan.h"
#include "server/server_local.h"
#include "server/sv_packet.h"
#include "server/sv_packet_fixture.h"

namespace {

using sv_packet_test::NetnsPeer;
using sv_packet_test::Oob;
using sv_packet_test::QueryServer;
using sv_packet_test::TempDir;
using sv_packet_test::UdpPeer;

// The getinfo reply of a default server on the fixture map: keys in the order the info-string
// setter leaves them (each new key goes in front), the bridge keys last added, so first. The
// fixture base has no localized pack folder, so the filesystem turns sv_pure off.
std::string DefaultInfo(const std::string &challenge) {
  return "\\legacy\\0\\zarvo\\1\\voice\\0\\mod\\0\\hw\\1\\ff\\0\\pswrd\\0\\shortversion\\x21\\build\\10"
         "\\pure\\0\\gametype\\war\\sv_maxclients\\16\\g_humanplayers\\0\\clients\\0\\mapname\\mp_fixture"
         "\\hostname\\^5Zarvo Server\\protocol\\6" +
         (challenge.empty() ? std::string() : "\\challenge\\" + challenge);
}

TEST(QueryProcess, GetinfoReplyIsByteExact) {
  TempDir dir;
  QueryServer server(dir);
  ASSERT_TRUE(server.ready()) << server.process().output();
  EXPECT_EQ(server.ask(Oob("getinfo abc"), 300, sv_packet_test::kAnswerMs), std::vector<std::string>{Oob("infoResponse\n" + DefaultInfo("abc"))});
  // Without a challenge the key is absent, so its value reads as empty.
  EXPECT_EQ(server.ask(Oob("getinfo"), 300, sv_packet_test::kAnswerMs), std::vector<std::string>{Oob("infoResponse\n" + DefaultInfo(""))});
  // 128 characters are echoed; 129 get nothing at all.
  const std::string longest(128, 'c');
  EXPECT_EQ(server.ask(Oob("getinfo " + longest), 300, sv_packet_test::kAnswerMs),
            std::vector<std::string>{Oob("infoResponse\n" + DefaultInfo(longest))});
  EXPECT_TRUE(server.ask(Oob("getinfo " + longest + "c")).empty());
  EXPECT_NE(server.process().output().find("QUERY LIMIT: Querylimiting is enabled\n"), std::string::npos);
}

TEST(QueryProcess, GetinfoFollowsTheSettings) {
  TempDir dir;
  QueryServer server(dir, {"+set", "sv_maxclients", "18", "+set", "sv_privateClients", "2", "+set", "g_password",
                           "secret", "+set", "sv_maxPing", "150", "+set", "scr_hardcore", "1", "+set",
                           "scr_team_fftype", "2", "+set", "sv_hostname", "^1Red ^7Base"});
  ASSERT_TRUE(server.ready()) << server.process().output();
  const std::vector<std::string> replies = server.ask(Oob("getinfo 7"), 300, sv_packet_test::kAnswerMs);
  ASSERT_EQ(replies.size(), 1u);
  const std::string info = replies[0].substr(4 + 13);
  EXPECT_EQ(info,
            "\\legacy\\0\\zarvo\\1\\sv_maxPing\\150\\voice\\0\\mod\\0\\hw\\1\\hc\\1\\ff\\2\\pswrd\\1\\shortversion\\x21"
            "\\build\\10\\pure\\0\\gametype\\war\\sv_maxclients\\16\\g_humanplayers\\0\\clients\\0\\mapname"
            "\\mp_fixture\\hostname\\^1Red ^7Base\\protocol\\6\\challenge\\7");
  EXPECT_EQ(std::string(Info_ValueForKey(info.c_str(), "ki")), "");
}

TEST(QueryProcess, GetstatusCarriesServerinfoChallengeAndNoPlayerLines) {
  TempDir dir;
  QueryServer server(dir, {"+set", "g_password", "pw"});
  ASSERT_TRUE(server.ready()) << server.process().output();
  const std::vector<std::string> replies = server.ask(Oob("getstatus xyz"), 300, sv_packet_test::kAnswerMs);
  ASSERT_EQ(replies.size(), 1u);
  const std::string &r = replies[0];
  const std::string head = Oob("statusResponse\n\\legacy\\0\\zarvo\\1\\pswrd\\1\\challenge\\xyz\\");
  ASSERT_EQ(r.compare(0, head.size(), head), 0) << r;
  ASSERT_EQ(r.back(), '\n');  // the info string's line end; no players follow
  const std::string info = r.substr(4 + 15, r.size() - 4 - 15 - 1);
  EXPECT_EQ(info.find('\n'), std::string::npos);
  EXPECT_EQ(std::string(Info_ValueForKey(info.c_str(), "sv_hostname")), "^5Zarvo Server");
  EXPECT_EQ(std::string(Info_ValueForKey(info.c_str(), "mapname")), "mp_fixture");
  EXPECT_EQ(std::string(Info_ValueForKey(info.c_str(), "protocol")), "21");
  EXPECT_EQ(std::string(Info_ValueForKey(info.c_str(), "g_password")), "") << "the password is no serverinfo";
  EXPECT_EQ(info.find("pw\\"), std::string::npos);
}

TEST(QueryProcess, NoMapNoReplyThenAnswersOnceAMapRuns) {
  TempDir dir;
  QueryServer server(dir, {}, false);
  ASSERT_TRUE(server.ready()) << server.process().output();
  EXPECT_TRUE(server.ask(Oob("getinfo a"), 500).empty());
  EXPECT_TRUE(server.ask(Oob("getstatus a"), 300).empty());
  server.process().send("map mp_fixture\n");
  ASSERT_TRUE(server.process().waitFor("-----------------------------------\n", 20000));
  EXPECT_EQ(server.ask(Oob("getinfo a"), 300, sv_packet_test::kAnswerMs).size(), 1u);
}

TEST(QueryProcess, StartupLineWhenLimitingIsOff) {
  TempDir dir;
  QueryServer server(dir, {"+set", "sv_queryIgnoreMegs", "0"}, false);
  ASSERT_TRUE(server.ready()) << server.process().output();
  EXPECT_NE(server.process().output().find("QUERY LIMIT: Querylimiting is disabled\n"), std::string::npos);
}

TEST(QueryProcess, GlobalBucketsCapBurstsEvenFromLan) {
  TempDir dir;
  QueryServer server(dir);
  ASSERT_TRUE(server.ready()) << server.process().output();
  // Loopback is LAN: no per-address limit, but getstatus replies for all senders are capped at 20
  // at once (one more per 20 ms), getinfo at 100 (one more per 100 ms).
  UdpPeer peer;
  for (int i = 0; i < 40; ++i) peer.send("127.0.0.1", server.port(), Oob("getstatus " + std::to_string(i)));
  const size_t status = peer.receive(500).size();
  EXPECT_GE(status, 20u);
  EXPECT_LE(status, 22u);
  for (int i = 0; i < 160; ++i) peer.send("127.0.0.1", server.port(), Oob("getinfo " + std::to_string(i)));
  const size_t info = peer.receive(500).size();
  EXPECT_GE(info, 100u);
  EXPECT_LT(info, 160u);
}

TEST(QueryProcess, DisconnectAnswersToStrayDatagramsAreCappedForAllSenders) {
  TempDir dir;
  QueryServer server(dir);
  ASSERT_TRUE(server.ready()) << server.process().output();
  // Datagrams of no client from LAN: only the cap for all senders applies (20 at once, one more
  // per 20 ms). The per-address limit is shown in process (packet_test.cpp).
  UdpPeer peer;
  const std::string stray("\x01\x00\x00\x00\x34\x12", 6);
  for (int i = 0; i < 60; ++i) peer.send("127.0.0.1", server.port(), stray);
  const size_t answered = peer.receive(500).size();
  EXPECT_GE(answered, 20u);
  EXPECT_LE(answered, 22u);
}

TEST(QueryProcess, PerAddressLimitForASenderOutsideTheLan) {
  NetnsPeer ns;
  if (!ns.created()) GTEST_SKIP() << "no network namespace for a non-LAN sender (" << ns.why() << ")";
  TempDir dir;
  QueryServer server(dir, {"+set", "sv_queryIgnoreTime", "1500"});
  ASSERT_TRUE(server.ready()) << server.process().output();
  std::unique_ptr<UdpPeer> peer = ns.socket();
  ASSERT_TRUE(peer->ok());
  const std::string host = NetnsPeer::kHostAddress;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) peer->send(host, server.port(), Oob("getstatus " + std::to_string(i)));
  std::vector<std::string> got = peer->receive(300);
  ASSERT_EQ(got.size(), 2u) << "the third getstatus within the period is refused\n" << server.process().output();
  EXPECT_NE(got[0].find("\\challenge\\0"), std::string::npos);
  // The bucket belongs to the address, not to the socket's port.
  std::unique_ptr<UdpPeer> second = ns.socket();
  second->send(host, server.port(), Oob("getstatus again"));
  EXPECT_TRUE(second->receive(200).empty());
  // One period after the first request, one more is let through. Asked halfway between one and
  // two periods, so a server slowed down by a busy machine still sees exactly one period passed.
  std::this_thread::sleep_until(start + std::chrono::milliseconds(2250));
  peer->send(host, server.port(), Oob("getstatus later"));
  peer->send(host, server.port(), Oob("getstatus later2"));
  EXPECT_EQ(peer->receive(300).size(), 1u);
}

TEST(QueryProcess, UnknownQportShortDatagramsAndForgedErrorText) {
  TempDir dir;
  QueryServer server(dir);
  ASSERT_TRUE(server.ready()) << server.process().output();
  EXPECT_EQ(server.ask(std::string("\x01\x00\x00\x00\x34\x12", 6), 300, sv_packet_test::kAnswerMs), std::vector<std::string>{Oob("disconnect")});
  EXPECT_TRUE(server.ask(std::string("\xff\xff\xff", 3)).empty());
  // Update-backend packets from anyone: dropped (no backend is configured by default).
  EXPECT_TRUE(server.ask(std::string("\xfe\xff\xff\xff", 4) + std::string(12, '\0')).empty());

  UdpPeer peer;
  const std::string forged = Oob("error\n") + std::string("oops\nServer: forged line\r\0", 27);
  for (int i = 0; i < 12; ++i) peer.send("127.0.0.1", server.port(), forged);
  // A stalled frame can read the console before the datagrams, so the first line is waited for
  // before the console marker that closes the burst.
  const std::string shown = "Error: oops\\x0aServer: forged line\\x0d\n";
  EXPECT_TRUE(server.process().waitFor(shown, 5000)) << server.process().output();
  server.process().send("echo error-burst-done\n");
  ASSERT_TRUE(server.process().waitFor("\nerror-burst-done\n"));
  const std::string &out = server.process().output();
  EXPECT_EQ(out.find("\nServer: forged"), std::string::npos) << out;
  size_t lines = 0;
  for (size_t at = 0; (at = out.find(shown, at)) != std::string::npos; ++at) ++lines;
  EXPECT_GE(lines, 1u) << out;
  EXPECT_LE(lines, 5u) << "one sender's burst is cut to a few lines";
}

// ---- in process: occupied slots -------------------------------------------------------------

class QuerySlotsTest : public sv_packet_test::InProcessQueries {
 protected:
  void SetUp() override {
    InProcessQueries::SetUp();
    Cvar_Set("mapname", "mp_slots");
    Slot(0, CS_ACTIVE, "Al^1pha", 50);
    Slot(1, CS_CONNECTED, "Bravo", 999)->undercover = 1;
    Slot(2, CS_ZOMBIE, "Gone", 0);
    Slot(4, CS_ACTIVE, "Bot1", 0)->netchan.remoteAddress.type = NA_BOT;
    Slot(5, CS_ACTIVE, "Lagged", 2147483647);
    Slot(6, CS_ACTIVE, "", -2147483647 - 1);
  }

  static client_s *Slot(int i, int state, const char *name, int ping) {
    client_s *cl = &svs.clients[i];
    cl->state = state;
    cl->netchan.remoteAddress.type = NA_LOOPBACK;
    Ar_strncpyz(cl->name, name, sizeof(cl->name));
    cl->ping = ping;
    return cl;
  }

  static std::string AskOne(const std::string &line) {
    std::vector<std::string> replies = Ask(Oob(line));
    return replies.size() == 1 ? replies[0] : std::string();
  }
};

TEST_F(QuerySlotsTest, StatusListsConnectedPlayersButNotUndercoverOnes) {
  const std::string r = AskOne("getstatus s");
  const size_t lines = r.find('\n', 4 + 15);
  ASSERT_NE(lines, std::string::npos) << r;
  EXPECT_EQ(r.substr(lines + 1),
            "0 50 \"Al^1pha\"\n0 0 \"Bot1\"\n0 2147483647 \"Lagged\"\n0 -2147483648 \"\"\n");
}

// Replies between two changes reuse the player lines: each change below, made on its own to what
// the last reply listed, shows in the next reply.
TEST_F(QuerySlotsTest, StatusLinesFollowEachChangeOfTheListedPlayers) {
  auto lines = [] {
    const std::string r = AskOne("getstatus s");
    const size_t at = r.find('\n', 4 + 15);
    return at == std::string::npos ? "<" + r + ">" : r.substr(at + 1);
  };
  memset(g_clients, 0, sizeof(g_clients));
  const std::string before = "0 50 \"Al^1pha\"\n0 0 \"Bot1\"\n0 2147483647 \"Lagged\"\n0 -2147483648 \"\"\n";
  ASSERT_EQ(lines(), before);
  ASSERT_EQ(lines(), before) << "from the kept lines";
  struct Case {
    const char *what;
    void (*change)();
    const char *expected;
  } const cases[] = {
      {"a ping", [] { svs.clients[0].ping = 51; },
       "0 51 \"Al^1pha\"\n0 0 \"Bot1\"\n0 2147483647 \"Lagged\"\n0 -2147483648 \"\"\n"},
      {"a score", [] { g_clients[4].session.score = -7; },
       "0 51 \"Al^1pha\"\n-7 0 \"Bot1\"\n0 2147483647 \"Lagged\"\n0 -2147483648 \"\"\n"},
      {"a name of the same length", [] { svs.clients[5].name[5] = 'r'; },
       "0 51 \"Al^1pha\"\n-7 0 \"Bot1\"\n0 2147483647 \"Lagger\"\n0 -2147483648 \"\"\n"},
      {"an undercover player shown", [] { svs.clients[1].undercover = 0; },
       "0 51 \"Al^1pha\"\n0 999 \"Bravo\"\n-7 0 \"Bot1\"\n0 2147483647 \"Lagger\"\n0 -2147483648 \"\"\n"},
      {"the last player gone", [] { svs.clients[6].state = CS_ZOMBIE; },
       "0 51 \"Al^1pha\"\n0 999 \"Bravo\"\n-7 0 \"Bot1\"\n0 2147483647 \"Lagger\"\n"},
      {"a player moved to another slot", [] {
         svs.clients[7] = svs.clients[5];
         svs.clients[5].state = CS_FREE;
         svs.clients[7].ping = 3;
       },
       "0 51 \"Al^1pha\"\n0 999 \"Bravo\"\n-7 0 \"Bot1\"\n0 3 \"Lagger\"\n"},
      {"fewer slots", [] { Cvar_SetInt(sv_maxclients, 5); }, "0 51 \"Al^1pha\"\n0 999 \"Bravo\"\n-7 0 \"Bot1\"\n"},
  };
  for (const Case &c : cases) {
    c.change();
    EXPECT_EQ(lines(), c.expected) << c.what;
  }
  memset(g_clients, 0, sizeof(g_clients));
}

// The kept lines hold while every name field is the same: a change at any place of the longest
// name shows in the next reply.
TEST_F(QuerySlotsTest, StatusLinesFollowAChangeAtEveryPlaceOfAName) {
  std::string name(MAX_CLIENT_NAME_CHARS - 1, 'n');
  Ar_strncpyz(svs.clients[0].name, name.c_str(), sizeof(svs.clients[0].name));
  auto firstLine = [] {
    com_uFrameTime += QUERY_STATUS_GLOBAL_PERIOD;  // past the limit for all senders
    const std::string r = AskOne("getstatus s");
    const size_t at = r.find('\n', 4 + 15);
    return at == std::string::npos ? "<" + r + ">" : r.substr(at + 1, r.find('\n', at + 1) - at);
  };
  ASSERT_EQ(firstLine(), "0 50 \"" + name + "\"\n");
  for (size_t i = 0; i < name.size(); ++i) {
    name[i] = 'c';
    svs.clients[0].name[i] = 'c';
    EXPECT_EQ(firstLine(), "0 50 \"" + name + "\"\n") << "changed at " << i;
  }
}

TEST_F(QuerySlotsTest, InfoCountsEverySlotAboveZombieAndTheHumansAmongThem) {
  const std::string r = AskOne("getinfo i");
  ASSERT_EQ(r.rfind(Oob("infoResponse\n"), 0), 0u) << r;
  const std::string info = r.substr(4 + 13);
  EXPECT_EQ(std::string(Info_ValueForKey(info.c_str(), "clients")), "5");
  EXPECT_EQ(std::string(Info_ValueForKey(info.c_str(), "g_humanplayers")), "4");
  EXPECT_EQ(std::string(Info_ValueForKey(info.c_str(), "mapname")), "mp_slots");
}

// ---- in process: texts kept between replies -------------------------------------------------

// The info and status replies reuse the text of an earlier reply until a cvar changes. A reply
// made so must be the one a fresh build gives, for every challenge and every setting.
class QueryKeptTextTest : public sv_packet_test::InProcessQueries {
 protected:
  void SetUp() override {
    InProcessQueries::SetUp();
    Cvar_Set("mapname", "mp_kept");
    for (const char *name : {"sv_hostname", "g_password", "fs_game", "sv_bridgeMode", "sv_zarvoContent"}) {
      saved_.emplace_back(name, Cvar_VariableString(name));
    }
  }
  void TearDown() override {
    for (const auto &[name, value] : saved_) Cvar_Set2(name.c_str(), value.c_str(), qtrue);
    if (cvar_record_t *fsGame = Cvar_FindVar("fs_game"); fsGame && !fsGameWasServerinfo_) {
      Cvar_ClearFlags(fsGame, CVAR_SERVERINFO);
    }
    InProcessQueries::TearDown();
  }

  // As the filesystem registers it: the mod's folder is serverinfo, so the status reply's own
  // fs_game pair replaces the one of the serverinfo string.
  void SetModFolder(const char *folder) {
    Cvar_Set2("fs_game", folder, qtrue);
    cvar_record_t *fsGame = Cvar_FindVar("fs_game");
    fsGameWasServerinfo_ = (fsGame->flags & CVAR_SERVERINFO) != 0;
    Cvar_AddFlags(fsGame, CVAR_SERVERINFO);
  }

  // One reply; the global buckets are emptied first so every request is answered.
  static std::string AskOne(const std::string &line) {
    memset(&querylimit.infoLeakyBucket, 0, sizeof(querylimit.infoLeakyBucket));
    memset(&querylimit.outboundLeakyBucket, 0, sizeof(querylimit.outboundLeakyBucket));
    std::vector<std::string> replies = Ask(Oob(line));
    return replies.size() == 1 ? replies[0] : "<" + std::to_string(replies.size()) + " replies>";
  }
  // A reply built afresh: a cvar change makes every kept text stale.
  static std::string AskFresh(const std::string &line) {
    static int changes;
    Cvar_Set("querytest_change", std::to_string(++changes).c_str());
    return AskOne(line);
  }

  // After a reply to "abc", each challenge is answered from what that reply kept, then afresh.
  static void ExpectKeptRepliesAreFresh(const char *query) {
    const std::vector<std::string> challenges = {"abc", "", "x", std::string(128, 'c'), "\"a;b\"", "\"a b\""};
    for (const std::string &challenge : challenges) {
      const std::string line = std::string(query) + " " + challenge;
      AskFresh(std::string(query) + " abc");
      const std::string kept = AskOne(line);
      EXPECT_EQ(kept, AskFresh(line)) << query << " with challenge [" << challenge << "]";
    }
  }

  // Pads sv_hostname so that the query's reply to an empty challenge holds `room` characters
  // less than an info string can: a short challenge fits beside the rest, a long one does not.
  static void FillInfoStringTo(const char *query, size_t room) {
    Cvar_Set2("sv_hostname", "h", qtrue);
    const std::string reply = AskFresh(query);
    const size_t head = 4 + strlen(query) + 10;  // the marker and "...Response\n"
    const size_t end = reply.find('\n', head);
    const size_t infoLength = (end == std::string::npos ? reply.size() : end) - head;
    ASSERT_LT(infoLength + room, static_cast<size_t>(MAX_INFO_STRING));
    Cvar_Set2("sv_hostname", std::string(MAX_INFO_STRING - 1 - room - infoLength + 1, 'h').c_str(), qtrue);
  }

  std::vector<std::pair<std::string, std::string>> saved_;
  bool fsGameWasServerinfo_ = true;
};

TEST_F(QueryKeptTextTest, RepliesFromKeptTextsAreThoseOfAFreshBuild) {
  struct Case {
    const char *what;
    std::vector<std::pair<const char *, const char *>> cvars;
    const char *mod;
  };
  const Case cases[] = {
      {"defaults", {}, nullptr},
      {"a password", {{"g_password", "secret"}}, nullptr},
      {"bridge mode and a content advert", {{"sv_bridgeMode", "1"}, {"sv_zarvoContent", "size:12|md5:ab"}}, nullptr},
      {"a mod", {}, "mods/kept"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto &[name, value] : c.cvars) Cvar_Set2(name, value, qtrue);
    if (c.mod) {
      SetModFolder(c.mod);
      ASSERT_NE(AskFresh("getstatus a").find("\\fs_game\\mods/kept\\"), std::string::npos) << "moved in front";
    }
    ExpectKeptRepliesAreFresh("getinfo");
    ExpectKeptRepliesAreFresh("getstatus");
  }
}

TEST_F(QueryKeptTextTest, AChallengeThatNoLongerFitsIsAnsweredAsAFreshBuildWould) {
  for (const char *query : {"getinfo", "getstatus"}) {
    SCOPED_TRACE(query);
    FillInfoStringTo(query, 20);
    ExpectKeptRepliesAreFresh(query);
    // With the long challenge not every pair fits: the case is one the kept text must not answer.
    const std::string longChallenge(128, 'c');
    const std::string longReply = AskFresh(std::string(query) + " " + longChallenge);
    EXPECT_TRUE(longReply.find("\\zarvo\\1") == std::string::npos ||
                longReply.find("\\challenge\\" + longChallenge) == std::string::npos)
        << longReply;
  }
}

TEST_F(QueryKeptTextTest, ChangesShowInTheNextReply) {
  AskOne("getinfo a");
  AskOne("getstatus a");
  Cvar_Set2("sv_hostname", "Renamed", qtrue);
  EXPECT_NE(AskOne("getinfo a").find("\\hostname\\Renamed\\"), std::string::npos);
  EXPECT_NE(AskOne("getstatus a").find("\\sv_hostname\\Renamed"), std::string::npos);
  svs.clients[3].state = CS_ACTIVE;
  svs.clients[3].netchan.remoteAddress.type = NA_LOOPBACK;
  EXPECT_NE(AskOne("getinfo a").find("\\g_humanplayers\\1\\clients\\1\\"), std::string::npos);
  // A bot leaves and a human joins: as many clients, one more human.
  svs.clients[4].state = CS_ACTIVE;
  svs.clients[4].netchan.remoteAddress.type = NA_BOT;
  EXPECT_NE(AskOne("getinfo a").find("\\g_humanplayers\\1\\clients\\2\\"), std::string::npos);
  svs.clients[4].state = CS_FREE;
  svs.clients[5].state = CS_ACTIVE;
  svs.clients[5].netchan.remoteAddress.type = NA_LOOPBACK;
  EXPECT_NE(AskOne("getinfo a").find("\\g_humanplayers\\2\\clients\\2\\"), std::string::npos);
}

}  // namespace
