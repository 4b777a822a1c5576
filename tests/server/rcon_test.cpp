// The UDP remote console: against the real binary with a map running, asked over UDP from several
// loopback hosts (127.0.0.x, so each case has its own limits): the replies for no, a short, a
// wrong and the right password, commands and their output in "print" packets, quoted passwords,
// password values kept off the console and the log, the host ban. In process, with an injected
// clock: the bad-password bucket within one frame, the ban (its expiry, IPv6 networks, a flood of
// new senders), the lockout of all senders, and the binary status record of the TCP remote console.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/info.h"
#include "core/print_capture.h"
#include "core/sys_platform.h"
#include "game/game.h"
#include "net/netchan.h"
#include "server/server_local.h"
#include "server/sv_packet.h"
#include "server/sv_packet_fixture.h"
#include "server/sv_rcon.h"

namespace {

using sv_packet_test::Oob;
using sv_packet_test::QueryServer;
using sv_packet_test::TempDir;
using sv_packet_test::UdpPeer;

const std::string kNoPassword = "No rconpassword set on server or password is shorter than 8 characters.\n";
constexpr size_t kPrintHead = 4 + 6;  // the -1 and "print\n"

std::string Print(const std::string &text) { return Oob("print\n" + text); }

// A UDP socket bound to one loopback address: the server sees that host as the sender.
int SocketOn(const std::string &host) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A loaded machine can hold the first reply back well past one frame, so it gets seconds; the
// packets after it follow within the quiet time.
std::vector<std::string> Ask(const QueryServer &server, const std::string &host, const std::string &line,
                             int firstMs = 5000) {
  UdpPeer peer(SocketOn(host));
  EXPECT_TRUE(peer.ok()) << host;
  peer.send("127.0.0.1", server.port(), Oob(line));
  return peer.receive(400, firstMs + 1000, firstMs);
}

// The rest of the line after the first appearance of prefix.
std::string LineAfter(const std::string &text, const std::string &prefix) {
  const size_t at = text.find(prefix);
  if (at == std::string::npos) return "";
  const size_t start = at + prefix.size();
  return text.substr(start, text.find('\n', start) - start);
}

size_t Count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(RconProcess, WithoutAUsablePasswordNothingRuns) {
  TempDir dir;
  QueryServer server(dir);
  ASSERT_TRUE(server.ready()) << server.process().output();
  // The empty default matches an empty password, and still runs nothing.
  EXPECT_EQ(Ask(server, "127.0.0.2", "rcon \"\" set sv_hostname changed"), std::vector<std::string>{Print(kNoPassword)});
  EXPECT_EQ(Ask(server, "127.0.0.3", "rcon guess set sv_hostname changed"), std::vector<std::string>{Print("Bad rcon")});
  const std::vector<std::string> info = server.ask(Oob("getinfo"), 300, sv_packet_test::kAnswerMs);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_NE(info[0].find("\\hostname\\^5Zarvo Server"), std::string::npos) << info[0];
  EXPECT_TRUE(server.process().waitFor("Bad rcon from 127.0.0.3:", 2000)) << server.process().output();
  EXPECT_EQ(server.process().output().find("Rcon from"), std::string::npos);

  // Seven characters are too short even when they match.
  TempDir dir7;
  QueryServer short7(dir7, {"+set", "rcon_password", "seven77"});
  ASSERT_TRUE(short7.ready()) << short7.process().output();
  EXPECT_EQ(Ask(short7, "127.0.0.2", "rcon seven77 sv_hostname"), std::vector<std::string>{Print(kNoPassword)});
}

TEST(RconProcess, TheRightPasswordRunsTheCommandAndSendsItsOutput) {
  TempDir dir;
  QueryServer server(dir, {"+set", "rcon_password", "longpassword", "+set", "logfile", "2"});
  ASSERT_TRUE(server.ready()) << server.process().output();
  const std::string hostname =
      "\"sv_hostname\" is: \"^5Zarvo Server^7\" default: \"^5Zarvo Server^7\" info: \"Host name of the server^7\"\n";
  EXPECT_EQ(Ask(server, "127.0.0.2", "rcon longpassword sv_hostname"), std::vector<std::string>{Print(hostname)});
  EXPECT_EQ(Ask(server, "127.0.0.2", "rcon longpasswor sv_hostname"), std::vector<std::string>{Print("Bad rcon")});
  EXPECT_EQ(Ask(server, "127.0.0.2", "rcon longpassword1 sv_hostname"), std::vector<std::string>{Print("Bad rcon")});
  // Case counts.
  EXPECT_EQ(Ask(server, "127.0.0.2", "rcon LONGPASSWORD sv_hostname"), std::vector<std::string>{Print("Bad rcon")});
  // The password is the second word as the tokenizer sees it: leading blanks and a comment in
  // front of it are no part of the command.
  EXPECT_EQ(Ask(server, "127.0.0.3", "  rcon /* note */ longpassword  sv_hostname"),
            std::vector<std::string>{Print(hostname)});
  EXPECT_TRUE(server.process().waitFor("Rcon from 127.0.0.3:", 2000));
  const std::string shown = LineAfter(server.process().output(), "Rcon from 127.0.0.3:");
  EXPECT_EQ(shown.substr(shown.find(": ")), ": sv_hostname") << shown;

  // A command without output still gets its (empty) print packet.
  EXPECT_EQ(Ask(server, "127.0.0.2", "rcon longpassword set rcon_password \"pass word 12\""),
            std::vector<std::string>{Print("")});
  // A quoted password may hold blanks; the command follows the closing quote.
  EXPECT_EQ(Ask(server, "127.0.0.2", "rcon \"pass word 12\" sv_hostname"), std::vector<std::string>{Print(hostname)});
  EXPECT_EQ(Ask(server, "127.0.0.2", "rcon longpassword sv_hostname"), std::vector<std::string>{Print("Bad rcon")});
  EXPECT_EQ(Ask(server, "127.0.0.2", "rcon \"pass word 12\" set g_password joinsecret"),
            std::vector<std::string>{Print("")});

  // Long output is cut into packets of the capture buffer.
  const std::vector<std::string> list = Ask(server, "127.0.0.2", "rcon \"pass word 12\" cvarlist");
  ASSERT_GE(list.size(), 3u);
  std::string all;
  for (const std::string &p : list) {
    ASSERT_EQ(p.compare(0, kPrintHead, Print("")), 0);
    EXPECT_LE(p.size() - kPrintHead, 1023u);
    all += p.substr(kPrintHead);
  }
  EXPECT_GE(all.size(), 3000u);
  EXPECT_EQ(all.find("====================================== Cvar List"), 0u) << all.substr(0, 200);
  EXPECT_NE(all.find("sv_hostname \"^5Zarvo Server\"\n"), std::string::npos);
  EXPECT_NE(all.find(" total cvars\n"), std::string::npos);

  EXPECT_TRUE(server.process().waitFor(": cvarlist\n", 2000));
  const std::string &console = server.process().output();
  EXPECT_NE(console.find("Rcon from 127.0.0.2:"), std::string::npos);
  EXPECT_NE(console.find(": set rcon_password <set>\n"), std::string::npos) << console;
  EXPECT_NE(console.find(": set g_password <set>\n"), std::string::npos) << console;
  // Neither value ever reached the console or the log (written unbuffered), nor did a password.
  std::string log;
  for (const auto &e : std::filesystem::recursive_directory_iterator(dir.file("home"))) {
    if (e.path().filename() == "arconsole.log") log = dir.read(std::filesystem::relative(e.path(), dir.path()));
  }
  EXPECT_NE(log.find("Rcon from 127.0.0.2:"), std::string::npos) << "no console log found";
  for (const std::string *text : {&console, static_cast<const std::string *>(&log)}) {
    EXPECT_EQ(text->find("pass word 12"), std::string::npos);
    EXPECT_EQ(text->find("joinsecret"), std::string::npos);
    EXPECT_EQ(text->find("longpassword"), std::string::npos);
  }
}

TEST(RconProcess, AHostIsIgnoredAfterFiveRefusedAttempts) {
  TempDir dir;
  QueryServer server(dir, {"+set", "developer", "1", "+set", "rcon_password", "longpassword"});
  ASSERT_TRUE(server.ready()) << server.process().output();
  for (int i = 0; i < RCON_BAN_FAILURES; ++i) {
    EXPECT_EQ(Ask(server, "127.0.0.9", "rcon wrong" + std::to_string(i) + " status"),
              std::vector<std::string>{Print("Bad rcon")});
  }
  EXPECT_TRUE(server.process().waitFor("rcon: 127.0.0.9:", 2000));
  EXPECT_NE(server.process().output().find(" is ignored for 300 seconds after 5 refused attempts\n"),
            std::string::npos);
  // Not even the right password is looked at from that host; other hosts are not affected.
  EXPECT_TRUE(Ask(server, "127.0.0.9", "rcon longpassword sv_hostname", 2000).empty());
  EXPECT_EQ(Ask(server, "127.0.0.10", "rcon longpassword sv_hostname").size(), 1u);

  // A command that ends in a drop error (developer's "error") still reports it.
  const std::vector<std::string> dropped = Ask(server, "127.0.0.10", "rcon longpassword error 1");
  std::string dropText;
  for (const std::string &p : dropped) dropText += p.substr(kPrintHead);
  EXPECT_NE(dropText.find("ERROR: Testing drop error"), std::string::npos) << dropText;
  // With developer output on, the packet trace shows rcon lines without their password.
  EXPECT_TRUE(server.process().waitFor(": rcon <set> error 1\n", 2000)) << server.process().output();
  EXPECT_NE(server.process().output().find(": rcon <set> sv_hostname\n"), std::string::npos);
  EXPECT_EQ(server.process().output().find("longpassword"), std::string::npos);
}

// ---- in process ---------------------------------------------------------------------------------

std::atomic<long long> g_clockUsec{1000000000};
long long TestClock() { return g_clockUsec.load(); }

int g_echoRuns;
// Prints its words separated by '|'.
void RconEcho_f() {
  ++g_echoRuns;
  std::string words;
  for (int i = 1; i < Cmd_Argc(); ++i) words += (i > 1 ? "|" : "") + std::string(Cmd_Argv(i));
  Com_Printf(CON_CHANNEL_DONT_FILTER, "echo:%s\n", words.c_str());
}

class RconTest : public sv_packet_test::InProcessQueries {
 protected:
  static void SetUpTestSuite() {
    InProcessQueries::SetUpTestSuite();
    Cmd_AddCommand("rcontest_echo", RconEcho_f);
  }

  void SetUp() override {
    InProcessQueries::SetUp();
    Sys_SetClockSource(TestClock);
    memset(&querylimit.badRconLeakyBucket, 0, sizeof(querylimit.badRconLeakyBucket));
    SV_ClearRconLimits();
    Cvar_SetString(sv_rconPassword, "longpassword");
    g_echoRuns = 0;
    print_capture::Start();
  }

  void TearDown() override {
    Sys_SetClockSource(nullptr);
    Cvar_SetString(sv_rconPassword, "");
    InProcessQueries::TearDown();
  }

  static void AdvanceMsec(long long msec) {
    g_clockUsec += msec * 1000;
    com_uFrameTime += msec * 1000;
  }

  // One out-of-band line through the packet entry.
  static void Rcon(const std::string &line, net_address_t from) { Deliver(from, Oob(line)); }

  static net_address_t Local() { return Loopback(); }

  // A host outside every LAN range; what is sent to it goes nowhere (no socket).
  static net_address_t Remote(int n) {
    net_address_t a{};
    a.type = NA_IP;
    a.ip[0] = 198;
    a.ip[1] = 51;
    a.ip[2] = 100;
    a.ip[3] = static_cast<byte>(n);
    a.port = htons(28960);
    return a;
  }
};

TEST_F(RconTest, SecondWrongPasswordOfAFrameGetsNoAnswerAndOneNotice) {
  const std::string limited = "SVC_RemoteCommand: rate limit exceeded for bad rcon\n";
  Rcon("rcon nope x", Remote(1));
  Rcon("rcon nope x", Local());
  Rcon("rcon nope x", Remote(2));
  EXPECT_TRUE(Drain().empty());  // the first went to its remote host, the others were refused
  std::string printed = print_capture::Take();
  EXPECT_EQ(Count(printed, "Bad rcon from "), 1u);
  EXPECT_EQ(Count(printed, limited), 1u) << printed;

  AdvanceMsec(1);  // the bucket drains; the notice may show again after the next answered one
  Rcon("rcon nope x", Local());
  EXPECT_EQ(Drain(), std::vector<std::string>{Print("Bad rcon")});
  Rcon("rcon nope x", Remote(3));
  printed = print_capture::Take();
  EXPECT_NE(printed.find("Bad rcon from loopback"), std::string::npos) << printed;
  EXPECT_EQ(Count(printed, limited), 1u);
}

TEST_F(RconTest, CommandRunsOnceWithFullPowerAndTheRawText) {
  Cmd_SetCurrentInvokerInfo(1, 3, 77, "someone");
  Rcon("rcon longpassword rcontest_echo \"a b\"  c%d", Local());
  EXPECT_EQ(g_echoRuns, 1);
  // Quotes survive (the command comes from the raw line); '%' is read as '.' like every line.
  EXPECT_EQ(Drain(), std::vector<std::string>{Print("echo:a b|c.d\n")});
  EXPECT_EQ(Cmd_GetInvokerPower(), CMD_DEFAULT_POWER);
  EXPECT_EQ(Cmd_GetInvokerClnum(), -1);
  // Control bytes of the command are shown escaped, never raw.
  Rcon("rcon longpassword rcontest_echo \x1b[2J", Local());
  EXPECT_NE(print_capture::Take().find("Rcon from loopback: rcontest_echo \\x1b[2J\n"), std::string::npos);
  EXPECT_EQ(Drain(), std::vector<std::string>{Print("echo:[2J\n")});  // the tokenizer's separator
  // A line without a terminator and an unclosed quoted password are taken as they end.
  Rcon("rcon \"longpassword", Local());
  EXPECT_EQ(Drain(), std::vector<std::string>{Print("")});
  EXPECT_EQ(g_echoRuns, 2);
}

TEST_F(RconTest, BanEndsAfterItsTimeAndAnAcceptedPasswordForgetsFailures) {
  for (int i = 0; i < RCON_BAN_FAILURES - 1; ++i) {
    Rcon("rcon nope x", Local());
    AdvanceMsec(1);
  }
  Rcon("rcon longpassword rcontest_echo ok", Local());  // forgives the four
  for (int i = 0; i < RCON_BAN_FAILURES - 1; ++i) {
    Rcon("rcon nope x", Local());
    AdvanceMsec(1);
  }
  const net_address_t local = Local();
  EXPECT_FALSE(SV_RconRefusesSender(&local));
  // One is forgotten per drain period.
  AdvanceMsec(RCON_FAILURE_DRAIN_MSEC);
  Rcon("rcon nope x", Local());
  EXPECT_FALSE(SV_RconRefusesSender(&local));
  AdvanceMsec(1);
  Rcon("rcon nope x", Local());
  EXPECT_TRUE(SV_RconRefusesSender(&local));
  Drain();
  g_echoRuns = 0;
  Rcon("rcon longpassword rcontest_echo ok", Local());
  EXPECT_TRUE(Drain().empty());
  AdvanceMsec(RCON_BAN_MSEC - 2);
  Rcon("rcon longpassword rcontest_echo ok", Local());
  EXPECT_TRUE(Drain().empty());
  AdvanceMsec(2);
  Rcon("rcon longpassword rcontest_echo ok", Local());
  EXPECT_EQ(Drain(), std::vector<std::string>{Print("echo:ok\n")});
  EXPECT_EQ(g_echoRuns, 1);
}

TEST_F(RconTest, ABanOutlastsAFloodOfNewSenders) {
  for (int i = 0; i < RCON_BAN_FAILURES; ++i) {
    Rcon("rcon nope x", Local());
    AdvanceMsec(1);
  }
  const net_address_t local = Local();
  ASSERT_TRUE(SV_RconRefusesSender(&local));
  // More senders than the table has slots, as fast as the limit of all senders lets them in.
  for (int i = 0; i < RCON_ADDRESS_SLOTS + 50; ++i) {
    net_address_t from = Remote(1);
    from.ip[2] = static_cast<byte>(i >> 8);
    from.ip[3] = static_cast<byte>(i);
    Rcon("rcon nope x", from);
    AdvanceMsec(RCON_GLOBAL_DRAIN_MSEC);
  }
  EXPECT_TRUE(SV_RconRefusesSender(&local));
}

TEST_F(RconTest, AnIpv6HostIsItsSlash64Network) {
  auto ip6 = [](const char *text) {
    net_address_t a{};
    a.type = NA_IP6;
    inet_pton(AF_INET6, text, a.ip);
    a.port = htons(28960);
    return a;
  };
  const net_address_t sameNet = ip6("2001:db8:1:2::ffff");
  const net_address_t otherNet = ip6("2001:db8:1:3::1");
  for (int i = 0; i < RCON_BAN_FAILURES; ++i) {
    Rcon("rcon nope x", ip6(i % 2 ? "2001:db8:1:2::1" : "2001:db8:1:2:a:b:c:d"));
    AdvanceMsec(1);
  }
  EXPECT_TRUE(SV_RconRefusesSender(&sameNet));
  EXPECT_FALSE(SV_RconRefusesSender(&otherNet));
}

TEST_F(RconTest, ManyRefusedSendersLockEveryoneOutBriefly) {
  // Each forged sender stays below its own ban; together they pass the burst of all senders.
  for (int i = 0; i < RCON_GLOBAL_FAILURE_BURST; ++i) {
    Rcon("rcon guess" + std::to_string(i) + " x", Remote(10 + i));
    com_uFrameTime += 1000;
  }
  Rcon("rcon longpassword rcontest_echo in", Local());
  Rcon("rcon longpassword rcontest_echo in", Local());
  EXPECT_TRUE(Drain().empty());
  EXPECT_EQ(g_echoRuns, 0);
  EXPECT_EQ(Count(print_capture::Take(), "too many refused attempts from all senders"), 1u);
  AdvanceMsec(RCON_GLOBAL_DRAIN_MSEC);
  Rcon("rcon longpassword rcontest_echo in", Local());
  EXPECT_EQ(Drain(), std::vector<std::string>{Print("echo:in\n")});
}

TEST_F(RconTest, TeamNamesShowTheBuiltInKeysByName) {
  cvar_record_t *axis = Cvar_RegisterString("rcontest_axis", "", 0, "");
  cvar_record_t *allies = Cvar_RegisterString("rcontest_allies", "", 0, "");
  cvar_record_t *keptAxis = g_TeamName_Axis;
  cvar_record_t *keptAllies = g_TeamName_Allies;
  g_TeamName_Axis = axis;
  g_TeamName_Allies = allies;
  struct Case {
    const char *axisText, *axisName, *alliesText, *alliesName;
  };
  const Case cases[] = {
      {"MPUI_SPETSNAZ", "Spetsnaz", "MPUI_MARINES", "Marines"},
      {"MPUI_OPFOR_SHORT", "Opfor", "MPUI_SAS_SHORT", "S.A.S."},
      {"Red Team", "Red Team", "mpui_marines", "mpui_marines"},
      {"", "", "", ""},
  };
  for (const Case &c : cases) {
    Cvar_SetString(axis, c.axisText);
    Cvar_SetString(allies, c.alliesText);
    EXPECT_STREQ(SV_AxisTeamName(), c.axisName) << c.axisText;
    EXPECT_STREQ(SV_AlliesTeamName(), c.alliesName) << c.alliesText;
  }
  g_TeamName_Axis = nullptr;
  EXPECT_STREQ(SV_AxisTeamName(), "");
  g_TeamName_Axis = keptAxis;
  g_TeamName_Allies = keptAllies;
}

TEST_F(RconTest, StatusRecordListsServerinfoThenEachConnectedSlot) {
  byte data[16384];
  msg_t msg;
  MSG_Init(&msg, data, sizeof(data));
  Cvar_SetBool(com_sv_running, qfalse);
  SV_WriteRconStatus(&msg);
  EXPECT_EQ(msg.curSize, 0);  // no map: nothing

  Cvar_SetBool(com_sv_running, qtrue);
  Cvar_SetInt(sv_maxclients, 8);
  Cvar_SetString(sv_password, "join");
  svs.time = 4242;
  client_s *player = &svs.clients[1];
  player->state = CS_ACTIVE;
  Ar_strncpyz(player->name, "Player^1One", sizeof(player->name));
  player->steamId = 76561197960287930ull;
  player->ping = 48;
  player->power = 80;
  player->rate = 25000;
  player->netchan.remoteAddress = Remote(7);
  svs.clients[2].state = CS_ZOMBIE;  // not listed
  client_s *bot = &svs.clients[5];
  bot->state = CS_PRIMED;
  Ar_strncpyz(bot->name, "bot0", sizeof(bot->name));
  bot->netchan.remoteAddress.type = NA_BOT;
  bot->isBot = 1;
  SV_WriteRconStatus(&msg);
  Cvar_SetString(sv_password, "");
  Cvar_SetBool(com_sv_running, qfalse);

  MSG_BeginReading(&msg);
  char text[MAX_INFO_STRING];
  MSG_ReadString(&msg, text, sizeof(text));
  const std::string serverinfo = text;
  EXPECT_EQ(std::string(Info_ValueForKey(text, "pswrd")), "1");
  EXPECT_EQ(std::string(Info_ValueForKey(text, "svtime")), "4242");
  EXPECT_EQ(std::string(Info_ValueForKey(text, "sv_maxclients")), "8");
  EXPECT_EQ(serverinfo.find("\\svtime\\4242"), 0u) << serverinfo;  // set last, so first

  EXPECT_EQ(MSG_ReadByte(&msg), 1);
  MSG_ReadString(&msg, text, sizeof(text));
  EXPECT_STREQ(text,
               "\\rate\\25000\\power\\80\\state\\4\\ipconn\\198.51.100.7:28960<=>(null)\\ping\\48\\assists\\0\\deaths\\0"
               "\\kills\\0\\score\\0\\team\\0\\playerid\\76561197960287930\\steamid\\76561197960287930"
               "\\name\\Player^1One");
  EXPECT_EQ(MSG_ReadByte(&msg), 5);
  MSG_ReadString(&msg, text, sizeof(text));
  EXPECT_EQ(std::string(Info_ValueForKey(text, "ipconn")), "BOT");
  EXPECT_EQ(std::string(Info_ValueForKey(text, "state")), "3");
  EXPECT_EQ(MSG_ReadByte(&msg), 255);
  EXPECT_EQ(msg.readCount, msg.curSize);
}

}  // namespace
