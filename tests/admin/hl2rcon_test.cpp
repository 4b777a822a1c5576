// The TCP remote console's service in process, each connection one end of a socket pair: which
// first reads it claims, logins with the RCON password and with an admin account, packets split
// and joined across reads in any way, the power rules for commands, the stream controls with
// their minimum powers, the say relay, events, the status text, the slot limit and closing.
#include "admin/hl2rcon.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "admin/admin.h"
#include "admin/auth_local.h"
#include "admin/sec_crypto.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/cvar.h"
#include "core/print_capture.h"
#include "game/game.h"
#include "net/net_tcp.h"
#include "server/server_fixture.h"
#include "server/server_local.h"
#include "server/sv_client.h"
#include "server/sv_rcon.h"

namespace {

// Drives the service's entry points in the order a TCP server would call them, without a listener
// or a frame loop. Packet builds the request bytes, a Connection offers them for identification
// and then to the data event, and Replies cuts what arrives at the peer's end into whole packets.
// The context number set during identification ties the later calls to the service's slot. Login
// and Run wrap the usual exchange, while tests that care when an answer comes use Step. Bans,
// accounts and cvars belong to the whole process, so SetUp puts them back before each test; tests
// that fill svs clear it themselves.
constexpr uint64_t kAdmin50 = 0x0110000100000032ull;
constexpr uint64_t kAdmin98 = 0x0110000100000062ull;
const char *const kRconPassword = "longpassword";

// For a text packet the body still holds the NUL that ends the text, and only the packet's last
// byte is dropped. An empty response therefore has a body of one NUL, not of none.
struct Reply {
  int id;
  int type;
  std::string body;  // the bytes between the header and the terminator
};

// The size field counts what follows it: 4 bytes of id, 4 of type, the body and two NULs, hence
// body + 10. "status" gives a size of 16 and a packet of 20 bytes. The numbers are copied in the
// machine's own byte order, which on x86 is the protocol's little-endian.
std::string Packet(int id, int type, const std::string &body) {
  std::string out(12, '\0');
  const int size = static_cast<int>(body.size()) + 10;
  memcpy(&out[0], &size, 4);
  memcpy(&out[4], &id, 4);
  memcpy(&out[8], &type, 4);
  return out + body + std::string(2, '\0');
}

// SetUp zeroes this count, but g_echoInvoker keeps its text from the last run, so check the count
// as well when a command must not have run.
int g_echoRuns;
std::string g_echoInvoker;
// Records who the invoker is while the command runs, as "name/power", because the service puts the
// console's invoker back afterwards. The printed line is what the caller gets as the answer; it
// holds the first argument only.
void EchoCommand_f() {
  ++g_echoRuns;
  char name[64];
  Cmd_GetInvokerName(name, sizeof(name));
  g_echoInvoker = std::string(name) + "/" + std::to_string(Cmd_GetInvokerPower());
  Com_Printf(CON_CHANNEL_DONT_FILTER, "echoed %s\n", Cmd_Argv(1));
}

// One connection of the TCP server: the service's end of a socket pair and the peer's end.
class Connection {
 public:
  // The host number becomes the last byte of 127.0.0.x. Bans and login limits go by host, so a
  // test that provokes them picks a number of its own.
  explicit Connection(int host = 1) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    // The peer's end must not block: Replies reads until recv has nothing more, and on a blocking
    // socket that last call would hang the test.
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    conn_.remote.type = NA_TCP;
    conn_.remote.ip[0] = 127;
    conn_.remote.ip[3] = static_cast<byte>(host);
    conn_.remote.port = htons(40000);
    conn_.remote.sock = fds[0];
    // -1 stands for no slot. It stays that way when a connection is claimed but all the slots are
    // taken.
    conn_.context = -1;
    conn_.serviceId = -1;
    peer_ = fds[1];
  }
  ~Connection() {
    Close();
    close(peer_);
  }
  // The object owns both descriptors, and a copy would close them a second time.
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  // Hands one read to the service as the TCP server does: offered for identification until the
  // service claims it, then to the data event; -1 closes the connection.
  int Read(const std::string &bytes) {
    int result = Step(bytes);
    // 1 asks to hear of the socket's writability: the TCP server's next poll brings an event
    // without data.
    while (result == 1) result = Step("");
    // Here the result is 0, for a connection that goes on, or -1, for one that is closed. A held
    // login answer has gone out by then, since the loop keeps polling without a pause until the
    // service stops asking.
    return result;
  }

  // One event, as one poll of the TCP server brings it.
  int Step(const std::string &bytes) {
    // A closed connection reports -1 again without reaching the service, whose slot may already
    // belong to another connection.
    if (closed_) return -1;
    msg_t msg;
    MSG_InitReadOnly(&msg, reinterpret_cast<const byte *>(bytes.data()), static_cast<int>(bytes.size()));
    if (!claimed_) {
      // Bytes that are not claimed are dropped here; the next step offers only its own.
      if (!HL2Rcon_SourceRconIdentEvent(&conn_, &msg, &conn_.context)) return 0;
      claimed_ = true;
      // The message is set up afresh so that the data event reads the same bytes from their start,
      // however far identification got. Without this a login in the first read could lose its
      // header.
      MSG_InitReadOnly(&msg, reinterpret_cast<const byte *>(bytes.data()), static_cast<int>(bytes.size()));
    }
    const int result = HL2Rcon_SourceRconEvent(&conn_, &msg, conn_.context);
    if (result == -1) Close();
    return result;
  }

  // Tells whether the service has marked the connection to be kept although idle.
  bool kept() const { return conn_.keepIdle != 0; }

  bool claimed() const { return claimed_; }
  bool closed() const { return closed_; }
  int context() const { return conn_.context; }

  // Every whole packet the service has sent so far.
  std::vector<Reply> Replies() {
    char buf[65536];
    ssize_t n;
    while ((n = recv(peer_, buf, sizeof(buf), 0)) > 0) pending_.append(buf, static_cast<size_t>(n));
    std::vector<Reply> out;
    while (pending_.size() >= 4) {
      int size;
      memcpy(&size, pending_.data(), 4);
      // The size does not count its own 4 bytes. A packet with size 10 needs 14 bytes in the
      // buffer before it is cut out.
      if (pending_.size() < static_cast<size_t>(size) + 4) break;
      Reply r;
      memcpy(&r.id, pending_.data() + 4, 4);
      memcpy(&r.type, pending_.data() + 8, 4);
      // Of the size, 8 bytes are id and type and one is the final NUL, so size - 9 bytes remain.
      // Size 10 leaves one byte, the NUL of an empty text.
      r.body = pending_.substr(12, static_cast<size_t>(size) - 9);
      out.push_back(r);
      pending_.erase(0, static_cast<size_t>(size) + 4);
    }
    return out;
  }

  // The flag is set first, so a second call, such as the destructor's after a refused login,
  // neither repeats the notice nor closes the descriptor twice. The service hears of the end only
  // if it claimed the connection, and it hears before the socket is closed.
  void Close() {
    if (closed_) return;
    closed_ = true;
    if (claimed_) HL2Rcon_SourceRconDisconnect(&conn_, conn_.context);
    close(conn_.remote.sock);
  }

 private:
  tcpConnection_t conn_{};
  int peer_ = -1;
  bool claimed_ = false;
  bool closed_ = false;
  std::string pending_;
};

// The text of a response packet (its body without the NUL that ends the text).
std::string Text(const Reply &r) { return r.body.substr(0, r.body.find('\0')); }

// Gives every test the same RCON password and two accounts, of power 50 and 98. Both lie below
// full power, which the tests reach through the RCON password.
class HL2RconTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_test::RegisterServerCvars();
    if (!Sec_Initialized()) Sec_Init();  // as the program does at start
    SV_InitBanlist();
    HL2Rcon_Init();
    Auth_Init();
    // The two commands share one handler and differ in the power they need: the account with power
    // 50 may run the one that needs 40 but not the one that needs 90.
    Cmd_AddPCommand("hl2test_echo", EchoCommand_f, 40);
    Cmd_AddPCommand("hl2test_high", EchoCommand_f, 90);
  }

  void SetUp() override {
    print_capture::Start();
    Com_UpdateRealtime();
    Cvar_SetString(sv_rconPassword, kRconPassword);
    Cvar_Set("banlist_maxipbantime", "240");
    // Failed logins in one test would otherwise shut out the same host numbers in a later one. The
    // address bans and the login limits are separate records, and each needs its own reset.
    SV_ClearBans();
    SV_ClearRconLimits();
    Auth_ClearAdminList();
    AddAdmin("fifty", "fiftypass", 50, kAdmin50);
    AddAdmin("ninetyeight", "ninetyeightpass", 98, kAdmin98);
    Cmd_ResetInvokerInfo();
    g_echoRuns = 0;
  }

  void TearDown() override { Cvar_SetString(sv_rconPassword, ""); }

  // Admin records in the form new passwords are stored in.
  static void AddAdmin(const char *name, const char *password, int power, uint64_t id) {
    const char *salt = "0123456789abcdef0123456789abcdef";
    char hash[AUTH_HEX_DIGEST];
    ASSERT_TRUE(Auth_HashPassword(password, salt, AUTH_KDF_CURRENT, 0, hash));
    ASSERT_EQ(Auth_AddAdminToList(name, hash, salt, power, id, 0, AUTH_KDF_CURRENT), 1);
  }

  // A connection logged in with the given text; the answer packets are consumed.
  static void Login(Connection &c, const std::string &login, int id = 7) {
    ASSERT_EQ(c.Read(Packet(id, SERVERDATA_AUTH, login)), 0);
    std::vector<Reply> r = c.Replies();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].id, id);
  }

  // The texts of the response packets that a command produced.
  static std::vector<std::string> Run(Connection &c, const std::string &command, int id = 9) {
    c.Read(Packet(id, SERVERDATA_EXECCOMMAND, command));
    std::vector<std::string> out;
    for (const Reply &r : c.Replies()) {
      EXPECT_EQ(r.id, id);
      EXPECT_EQ(r.type, SERVERDATA_RESPONSE_VALUE);
      out.push_back(Text(r));
    }
    return out;
  }
};

// The header takes 12 bytes: size, id and type. With 11 the last byte of the type is missing and
// the connection is left alone, although the rest would have been a login.
TEST_F(HL2RconTest, OnlyConnectionsThatBeginWithAnAuthenticationPacketAreClaimed) {
  struct {
    std::string first;
    bool claimed;
  } cases[] = {
      {Packet(1, SERVERDATA_AUTH, kRconPassword), true},
      {Packet(1, SERVERDATA_AUTH, kRconPassword).substr(0, 12), true},  // its beginning: the rest comes later
      {Packet(1, SERVERDATA_AUTH, "a") + Packet(2, SERVERDATA_EXECCOMMAND, "status"), true},  // a login and more
      {Packet(1, SERVERDATA_EXECCOMMAND, "status"), false},
      {"GET / HTTP/1.0\r\n\r\n", false},
      {Packet(1, SERVERDATA_AUTH, "x").substr(0, 11), false},
  };
  for (const auto &c : cases) {
    Connection conn;
    conn.Read(c.first);
    EXPECT_EQ(conn.claimed(), c.claimed) << testing::PrintToString(c.first);
  }
}

TEST_F(HL2RconTest, ALoginAndACommandInTheFirstReadGetBothAnswers) {
  Connection c;
  c.Read(Packet(5, SERVERDATA_AUTH, kRconPassword) + Packet(6, SERVERDATA_EXECCOMMAND, "hl2test_echo both"));
  ASSERT_TRUE(c.claimed());
  const std::vector<Reply> r = c.Replies();
  // The login accounts for two packets and the command for one. The command came in the same read
  // but is answered only after the login's answer.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].type, SERVERDATA_RESPONSE_VALUE);
  EXPECT_EQ(r[1].type, SERVERDATA_AUTH_RESPONSE);
  EXPECT_EQ(r[1].id, 5);
  EXPECT_EQ(r[2].id, 6);
  EXPECT_EQ(Text(r[2]), "echoed both\n");
  EXPECT_FALSE(c.closed());
}

TEST_F(HL2RconTest, RconPasswordLoginAnswersEmptyThenTheRequestId) {
  Connection c;
  // Takes away what was printed before, so that the comparison at the end sees the login line
  // alone.
  print_capture::Take();
  // The answer is held a tenth of a second, so that a client reading one packet per buffered read
  // has the empty response alone first.
  const auto sent = std::chrono::steady_clock::now();
  // Step rather than Read: Read would poll until the held answer was out, and the gap between the
  // two packets could not be seen.
  ASSERT_EQ(c.Step(Packet(1234, SERVERDATA_AUTH, kRconPassword)), 1);
  std::vector<Reply> r = c.Replies();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].id, 0);
  EXPECT_EQ(r[0].type, SERVERDATA_RESPONSE_VALUE);
  EXPECT_EQ(r[0].body, std::string(1, '\0'));
  EXPECT_EQ(c.Step(""), 1);
  EXPECT_TRUE(c.Replies().empty());
  ASSERT_EQ(c.Read(""), 0);
  // The server counts whole milliseconds.
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(99));
  r = c.Replies();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].id, 1234);
  EXPECT_EQ(r[0].type, SERVERDATA_AUTH_RESPONSE);
  EXPECT_EQ(print_capture::Take(), "Rcon login from: 127.0.0.1:40000 with rcon password\n");
}

TEST_F(HL2RconTest, BadLoginsAnswerMinusOneBanTheHostAndNeverShowTheText) {
  Cvar_SetString(sv_rconPassword, "sevench");  // 7 characters: never matches
  // In order: the short RCON password itself, a wrong password, a name without one, a third word
  // after a correct pair, and a wrong password of five characters.
  const char *attempts[] = {"sevench", "fifty wrongpass", "fifty", "fifty fiftypass extra", "fifty short"};
  int host = 10;
  for (const char *login : attempts) {
    SCOPED_TRACE(login);
    // Each attempt comes from a fresh host, 11 to 15, because the one before has just got its host
    // banned.
    Connection c(++host);
    print_capture::Take();
    EXPECT_EQ(c.Read(Packet(5, SERVERDATA_AUTH, login)), -1);
    std::vector<Reply> r = c.Replies();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].id, -1);
    EXPECT_EQ(r[1].type, SERVERDATA_AUTH_RESPONSE);
    const std::string printed = print_capture::Take();
    // Comparing the whole output shows that nothing but the address is printed, and so not the
    // text that was tried.
    EXPECT_EQ(printed, "Bad rcon from 127.0.0." + std::to_string(host) + ":40000\n");
    // The next connection from that host within 20 seconds is closed without a word.
    Connection again(host);
    // The name and password are correct this time, so it is the ban alone that refuses them.
    EXPECT_EQ(again.Read(Packet(6, SERVERDATA_AUTH, "fifty fiftypass")), -1);
    EXPECT_TRUE(again.Replies().empty());
  }
}

TEST_F(HL2RconTest, FailedLoginsAreLimitedEvenWithoutAddressBans) {
  // With a longest ban of 0 the address bans drop out, and the refusal below must come from the
  // count of failed logins.
  Cvar_Set("banlist_maxipbantime", "0");
  for (int i = 0; i < RCON_BAN_FAILURES; ++i) {
    Connection c(50);
    EXPECT_EQ(c.Read(Packet(1, SERVERDATA_AUTH, "fifty nope123")), -1);
  }
  Connection right(50);
  EXPECT_EQ(right.Read(Packet(1, SERVERDATA_AUTH, "fifty fiftypass")), -1) << "the host is refused for a while";
  EXPECT_TRUE(right.Replies().empty());
  // The count is kept per host: 51 logs in while 50 is still refused.
  Connection other(51);
  Login(other, "fifty fiftypass");
}

TEST_F(HL2RconTest, AdminLoginRunsCommandsWithTheAdminsPower) {
  Connection c;
  print_capture::Take();
  Login(c, "fifty fiftypass");
  EXPECT_EQ(print_capture::Take(), "Rcon login from: 127.0.0.1:40000 Name: fifty\n");
  // The semicolon ends the command and the rest of the line is dropped, so a second command cannot
  // ride along behind the first.
  EXPECT_EQ(Run(c, "hl2test_echo one;hl2test_echo two"), std::vector<std::string>{"echoed one\n"});
  EXPECT_EQ(g_echoRuns, 1) << "only the first of two commands runs";
  EXPECT_EQ(g_echoInvoker, "fifty/50");
  EXPECT_EQ(Run(c, "hl2test_high x"), std::vector<std::string>{"Insufficient permissions! Power: 50 Needed: 90\n"});
  // A word that names no command needs no power: it is tried, as the console tries it.
  EXPECT_EQ(Run(c, "no_such_cmd"), std::vector<std::string>{"Bad command or cvar: no_such_cmd\n"});
  const std::string longWord(30, 'a');
  // The four cases are a word of 30 letters, a leading blank, a word of two letters and no text at
  // all. Each still gets its one packet, so a client waiting for an answer does not hang.
  for (const std::string &refused : {longWord, std::string(" status"), std::string("ab"), std::string("")}) {
    EXPECT_EQ(Run(c, refused), std::vector<std::string>{""}) << "one empty response, nothing runs: " << refused;
  }
  EXPECT_EQ(Run(c, "hl2test_echo again"), std::vector<std::string>{"echoed again\n"});
  EXPECT_EQ(g_echoInvoker, "fifty/50");
  // The admin's name and power hold only while the command runs. If they stayed, later console
  // commands would run with the admin's power.
  EXPECT_EQ(Cmd_GetInvokerPower(), CMD_DEFAULT_POWER) << "the console's invoker is back";
}

TEST_F(HL2RconTest, AnAdminPasswordIsDerivedOnAWorkerWhileTheFramesGoOn) {
  struct {
    const char *login;
    int answerId;
    bool kept;
  } cases[] = {{"fifty fiftypass", 7, true}, {"fifty wrongpass", -1, false}};
  int host = 60;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.login);
    Connection conn(++host);
    g_echoRuns = 0;
    // The event returns at once with only the empty response out, and asks to be polled again.
    EXPECT_EQ(conn.Step(Packet(7, SERVERDATA_AUTH, c.login)), 1);
    std::vector<Reply> r = conn.Replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, 0);
    // Bytes arriving meanwhile wait: a command, and the beginning of another.
    EXPECT_EQ(conn.Step(Packet(8, SERVERDATA_EXECCOMMAND, "hl2test_echo a") +
                        Packet(9, SERVERDATA_EXECCOMMAND, "hl2test_echo b").substr(0, 5)),
              1);
    // The command must not run yet, since nobody is logged in until the password has been checked.
    EXPECT_EQ(g_echoRuns, 0);
    int result = 1;
    // At least 1 ms passes between polls, so the cap of 10000 gives a slow machine 10 seconds or
    // more and still ends a login that gets no answer.
    for (int polls = 0; result == 1 && polls < 10000; ++polls) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      result = conn.Step("");
    }
    r = conn.Replies();
    ASSERT_GE(r.size(), 1u);
    EXPECT_EQ(r[0].id, c.answerId);
    EXPECT_EQ(r[0].type, SERVERDATA_AUTH_RESPONSE);
    EXPECT_EQ(conn.kept(), c.kept) << "a logged-in session is never closed as idle";
    if (!c.kept) {
      EXPECT_EQ(result, -1);
      continue;
    }
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].id, 8);
    EXPECT_EQ(Text(r[1]), "echoed a\n");
    // Sends the packet from its sixth byte on. It completes the 5 bytes held since before the
    // login, and the second echo brings the count to 2.
    EXPECT_EQ(conn.Read(Packet(9, SERVERDATA_EXECCOMMAND, "hl2test_echo b").substr(5)), 0);
    EXPECT_EQ(g_echoRuns, 2);
  }
  // Logins whose connection left while the password was derived give their workers back.
  for (int i = 0; i < 20; ++i) {
    Connection gone(70);
    gone.Step(Packet(7, SERVERDATA_AUTH, "fifty fiftypass"));
  }
  bool loggedIn = false;
  // A login may be refused while the abandoned ones still hold workers, so it is tried again every
  // 50 ms, up to 200 times. If the workers were not given back, no attempt would succeed.
  for (int attempt = 0; attempt < 200 && !loggedIn; ++attempt) {
    Connection c(71);
    loggedIn = c.Read(Packet(7, SERVERDATA_AUTH, "fifty fiftypass")) == 0;
    if (!loggedIn) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(loggedIn);
}

TEST_F(HL2RconTest, StatusIsTheConsoleCommandBelowFullPowerAndTheStatusTextAtIt) {
  Connection admin(2);
  Login(admin, "ninetyeight ninetyeightpass");
  // Below full power "status" is the console command (which this program does not have yet).
  EXPECT_EQ(Run(admin, "status"), std::vector<std::string>{"Bad command or cvar: status\n"});

  Cvar_SetString(sv_hostname, "^1Red ^7Server");
  Connection console(3);
  Login(console, kRconPassword);
  // The capitals show that the word is matched without regard to case.
  std::vector<std::string> out = Run(console, "STATUS");
  ASSERT_EQ(out.size(), 1u);
  // Looking backwards from position 0 can match only at the very start, so this tests the prefix.
  // The colour codes of the host name are gone.
  EXPECT_EQ(out[0].rfind("hostname: Red Server\nversion : ", 0), 0u) << out[0];
  EXPECT_NE(out[0].find("\nos      : linux-x86\ntype    : dedicated server\nmap     : "), std::string::npos);
  EXPECT_NE(out[0].find("\n# userid name uniqueid connected ping loss state rate adr\n#end\n"), std::string::npos);

  // Players: the bracketed player ID, the time in the world, the ping cut to 999, the state.
  memset(&svs, 0, sizeof(svs));
  Cvar_SetInt(sv_maxclients, 8);
  // Later than the longest stay in the table, 3725000 ms, so that every entry time comes out
  // positive.
  svs.time = 4000000;
  // The zombie has a row in the list but is not counted: four humans and one bot make the 5 in
  // "(8/5)", and 8 is the slot limit. 65000 ms shows as 01:05 and 3725000 ms as 01:02:05; a ping
  // of -1 shows as 0.
  struct {
    int slot;
    int state;
    const char *name;
    int enteredMsecAgo;
    int ping;
    bool bot;
  } players[] = {
      {0, CS_ACTIVE, "Claimed", 1000, 20, false},
      {1, CS_ACTIVE, "Alpha", 65000, 48, false},
      {3, CS_PRIMED, "Beta", 3725000, 1500, false},
      {4, CS_CONNECTED, "Bot1", 0, -1, true},
      {6, CS_ZOMBIE, "Gone", 0, 10, false},
      {7, CS_ACTIVE, "Signed", 1000, 20, false},
  };
  for (const auto &p : players) {
    client_s *cl = &svs.clients[p.slot];
    cl->state = p.state;
    Ar_strncpyz(cl->name, p.name, sizeof(cl->name));
    // The top byte 0x20 is the 32 in "[U:32:1]", and the low half, here the slot, is the account
    // number.
    cl->playerId = 0x2010000100000000ull | static_cast<uint32_t>(p.slot);
    // A verified player's id is its GUID value, no account ID; an unverified one only claims a GUID.
    if (p.slot == 7) cl->playerId = 0x0123456789abcdefull;
    // With an id of 0 the row shows "[I:0:0]" and not the GUID text, although that is filled in
    // below: a GUID that is only claimed must not look like a verified one.
    if (p.slot == 0) cl->playerId = 0;
    if (p.slot == 0 || p.slot == 7) Ar_strncpyz(cl->guidText, "0123456789abcdef", sizeof(cl->guidText));
    cl->firstEnterTime = p.enteredMsecAgo ? svs.time - p.enteredMsecAgo : 0;
    cl->ping = p.ping;
    cl->rate = 25000;
    cl->netchan.remoteAddress.type = p.bot ? NA_BOT : NA_IP;
    cl->netchan.remoteAddress.ip[0] = 10;
    cl->netchan.remoteAddress.ip[3] = static_cast<byte>(p.slot);
    cl->netchan.remoteAddress.port = htons(28960);
  }
  out = Run(console, "status");
  // Cleared before the checks, because a failed ASSERT leaves the test at once and the made-up
  // clients would stay for the next one.
  memset(&svs, 0, sizeof(svs));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(
      out[0].find("players : 4 humans, 1 bots (8/5)\n\n# userid name uniqueid connected ping loss state rate adr\n"
                  "# 0 \"Claimed\" [I:0:0] 00:01 20 0 active 25000 10.0.0.0:28960\n"
                  "# 1 \"Alpha\" [U:32:1] 01:05 48 0 active 25000 10.0.0.1:28960\n"
                  "# 3 \"Beta\" [U:32:3] 01:02:05 999 0 primed 25000 10.0.0.3:28960\n"
                  "# 4 \"Bot1\" [U:32:4] 00:00 0 0 connected 25000 "),
      std::string::npos)
      << out[0];
  EXPECT_NE(out[0].find("# 6 \"Gone\" [U:32:6] 00:00 10 0 zombie 25000 10.0.0.6:28960\n"
                        "# 7 \"Signed\" 0123456789abcdef 00:01 20 0 active 25000 10.0.0.7:28960\n#end\n"),
            std::string::npos)
      << out[0];
}

TEST_F(HL2RconTest, PacketsSplitAndJoinedAcrossReadsAreAllServed) {
  const std::string login = Packet(1, SERVERDATA_AUTH, kRconPassword);
  const std::string commands =
      Packet(2, SERVERDATA_EXECCOMMAND, "hl2test_echo a") + Packet(3, SERVERDATA_EXECCOMMAND, "hl2test_echo b");
  // The first read is claimed when it holds the login's header; everything after may be cut
  // anywhere, and the commands may share the login's last read.
  for (size_t step : {1u, 3u, 7u, 13u, 1000u}) {
    SCOPED_TRACE(step);
    g_echoRuns = 0;
    Connection c;
    const std::string stream = login + commands;
    // The login is 26 bytes long. A step of 1 starts with 12 bytes and goes on byte by byte; a
    // step of 3 reaches 24, so its next read joins the login's last two bytes to the first of a
    // command; a step of 1000 sends the whole login and then both commands together.
    size_t at = std::min<size_t>(login.size(), std::max<size_t>(step, 12));
    c.Read(stream.substr(0, at));
    while (at < stream.size()) {
      c.Read(stream.substr(at, step));
      at += step;
    }
    EXPECT_FALSE(c.closed());
    std::vector<Reply> r = c.Replies();
    // Two packets for the login and one for each command, whatever the cuts.
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[2].id, 2);
    EXPECT_EQ(Text(r[2]), "echoed a\n");
    EXPECT_EQ(r[3].id, 3);
    EXPECT_EQ(Text(r[3]), "echoed b\n");
    EXPECT_EQ(g_echoRuns, 2);
  }
}

TEST_F(HL2RconTest, UnknownTypesAndImpossibleSizesClose) {
  Connection c;
  Login(c, kRconPassword);
  print_capture::Take();
  EXPECT_EQ(c.Read(Packet(4, 99, "")), -1);
  EXPECT_EQ(print_capture::Take(),
            "Not a valid source rcon packet from: 127.0.0.1:40000 received. Type: 99 - Closing connection\n");
  Connection d(4);
  Login(d, kRconPassword);
  std::string bad(12, '\0');
  // Sets the low byte of the size field. The id, the type and two NULs already take 10 bytes, so 5
  // cannot be a packet.
  bad[0] = 5;  // below the smallest packet
  EXPECT_EQ(d.Read(bad), -1);
}

TEST_F(HL2RconTest, TheNinthConnectionIsClosedWithoutASlot) {
  std::vector<std::unique_ptr<Connection>> open;
  for (int i = 0; i < HL2RCON_MAX_CLIENTS; ++i) {
    open.push_back(std::make_unique<Connection>(100 + i));
    Login(*open.back(), kRconPassword);
    // Slots are handed out from 0 upwards, and the context is the slot's number.
    EXPECT_EQ(open.back()->context(), i);
  }
  Connection ninth(120);
  EXPECT_EQ(ninth.Read(Packet(1, SERVERDATA_AUTH, kRconPassword)), -1);
  // The service does claim it, so the connection is closed as its own and not offered on; the
  // context of -1 shows that it got no slot.
  EXPECT_TRUE(ninth.claimed());
  EXPECT_EQ(ninth.context(), -1);
  EXPECT_TRUE(ninth.Replies().empty());
  ninth.Close();  // its close notice carries no slot and frees none
  for (auto &c : open) EXPECT_EQ(Run(*c, "hl2test_echo still").size(), 1u);
  open[3]->Close();
  Connection late(121);
  Login(late, kRconPassword);
  EXPECT_EQ(late.context(), 3) << "a closed slot is free again";
}

TEST_F(HL2RconTest, StreamsNeedTheirPowers) {
  Connection admin(2);
  Login(admin, "ninetyeight ninetyeightpass");
  // The first byte is a set of bits: 1 for the console log, 2 for the game log, 4 for chat and 8
  // for events. 7 asks for the first three, and a power of 98 gets only the last two of them. The
  // explicit length keeps the NUL byte in the string.
  admin.Read(Packet(11, SERVERDATA_TURNONSTREAM, std::string("\x07\x00", 2)));
  std::vector<Reply> r = admin.Replies();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].id, 11);
  EXPECT_EQ(Text(r[0]), "Insufficient permissions to open console logfile!\nStreaming turned on for:  gamelog chat \n");

  Connection low(3);
  Login(low, "fifty fiftypass");
  // 14 is 2 + 4 + 8. A power of 50 is refused the game log but gets chat and events: a refused
  // stream does not cancel the others.
  low.Read(Packet(12, SERVERDATA_TURNONSTREAM, std::string("\x0e\x00", 2)));
  r = low.Replies();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Text(r[0]), "Insufficient permissions to open gamelog!\nStreaming turned on for:   chat events\n");

  Connection console(4);
  Login(console, kRconPassword);
  console.Read(Packet(13, SERVERDATA_TURNONSTREAM, std::string("\x0f\x00", 2)));
  EXPECT_EQ(Text(console.Replies().at(0)), "Streaming turned on for: logfile gamelog chat events\n");

  // One line of each stream reaches exactly the connections that stream it.
  Com_Printf(CON_CHANNEL_DONT_FILTER, "a console line\n");
  G_PrintRedirect("0:00 a log line\n", 16);
  G_ChatRedirect("hello all", 5, 0);
  // Differs from the line before in its last argument, 2 instead of 0, and must reach none of the
  // three.
  G_ChatRedirect("not logged", 5, 2);
  HL2Rcon_EventLevelStart();
  // Joins the waiting packets as "type:body|", so one comparison covers their number, order and
  // content. The id is 0 because no request asked for them.
  auto types = [](Connection &c) {
    std::string seen;
    for (const Reply &reply : c.Replies()) {
      EXPECT_EQ(reply.id, 0);
      seen += std::to_string(reply.type) + ":" + reply.body + "|";
    }
    return seen;
  };
  EXPECT_EQ(types(console), std::string("66:a console line\n") + '\0' + "|65:0:00 a log line\n" + '\0' +
                                "|67:\x05hello all" + '\0' + "|71:\x02|");
  EXPECT_EQ(types(admin), std::string("65:0:00 a log line\n") + '\0' + "|67:\x05hello all" + '\0' + "|");
  EXPECT_EQ(types(low), std::string("67:\x05hello all") + '\0' + "|71:\x02|");
}

TEST_F(HL2RconTest, LongStreamTextsAreCutNotEmptiedAndSplitIntoPacketsOfAtMost4096Bytes) {
  Connection console;
  Login(console, kRconPassword);
  console.Read(Packet(1, SERVERDATA_TURNONSTREAM, std::string("\x02\x00", 2)));
  console.Replies();
  std::string line(RCON_MAX_TEXT_CHARS + 500, 'x');
  // Every seventh character is a changing letter ('a' at 0, 'h' at 7, 'o' at 14), so a piece that
  // is lost, repeated or out of order shows up in the joined text.
  for (size_t i = 0; i < line.size(); i += 7) line[i] = static_cast<char>('a' + i % 26);
  G_PrintRedirect(line.c_str(), static_cast<int>(line.size()));
  std::vector<Reply> r = console.Replies();
  ASSERT_EQ(r.size(), 3u);
  std::string joined;
  for (const Reply &p : r) {
    EXPECT_EQ(p.type, SERVERDATA_GAMELOG);
    // The 13 bytes are the size field, id and type (12) and the final NUL; the body already holds
    // the other NUL.
    EXPECT_LE(p.body.size() + 13, 4096u) << "size field, header, text and two NUL bytes";
    joined += Text(p);
  }
  EXPECT_EQ(joined, line.substr(0, RCON_MAX_TEXT_CHARS));
}

TEST_F(HL2RconTest, SayReachesChatStreamsWithTheSendersName) {
  Connection sender(2);
  Login(sender, "fifty fiftypass");
  Connection other(3);
  Login(other, kRconPassword);
  for (Connection *c : {&sender, &other}) {
    c->Read(Packet(1, SERVERDATA_TURNONSTREAM, std::string("\x04\x00", 2)));
    c->Replies();
  }
  memset(&svs, 0, sizeof(svs));
  Cvar_SetInt(sv_maxclients, 8);
  for (int slot : {1, 3}) {
    svs.clients[slot].state = CS_ACTIVE;
    svs.clients[slot].netchan.remoteAddress.type = NA_LOOPBACK;  // a player, not a bot
  }
  // Lists the reliable commands queued for a slot but not yet sent. They lie in a ring, and the
  // mask turns the running number into an index, which works because the ring's length is a power
  // of two.
  auto said = [](int slot) {
    std::vector<std::string> out;
    const client_s *cl = &svs.clients[slot];
    for (int n = cl->serverCommandSent + 1; n <= cl->serverCommandSequence; ++n) {
      out.push_back(cl->serverCommands[n & (MAX_RELIABLE_COMMANDS - 1)].text);
    }
    return out;
  };
  // The first byte names the receiver: 0xff is everybody, and 3 in the second message is the
  // player in slot 3.
  sender.Read(Packet(20, SERVERDATA_SAY, std::string("\xff\xff", 2) + "hi there"));
  for (int slot : {1, 3}) EXPECT_EQ(said(slot), std::vector<std::string>{"h \"^2fifty^7(Rcon): hi there\n\""}) << slot;
  // The copies differ in their first byte: 0xfe tells the sender that the line is its own, 0xff
  // marks it as another's. The name and the text follow, each ended by a NUL.
  EXPECT_EQ(sender.Replies().at(0).body, std::string("\xfe") + "fifty" + '\0' + "hi there" + '\0');
  EXPECT_EQ(other.Replies().at(0).body, std::string("\xff") + "fifty" + '\0' + "hi there" + '\0');
  sender.Read(Packet(21, SERVERDATA_SAY, std::string("\x03\xff", 2) + "only you"));
  // Nothing has been sent meanwhile, so the first line is still queued. One entry means that slot
  // 1 did not get the private line; slot 3 has two, the new one last.
  EXPECT_EQ(said(1).size(), 1u);
  EXPECT_EQ(said(3).back(), "h \"^5fifty^7(Rcon): only you\n\"");
  memset(&svs, 0, sizeof(svs));
  EXPECT_EQ(sender.Replies().size(), 1u);
  EXPECT_TRUE(other.Replies().empty()) << "a line to one player is copied only to its sender";
}

TEST_F(HL2RconTest, PasswordsOfCommandsStayOffTheConsoleAndTheStreams) {
  Connection watcher(2);
  Login(watcher, kRconPassword);
  watcher.Read(Packet(1, SERVERDATA_TURNONSTREAM, std::string("\x01\x00", 2)));
  watcher.Replies();
  Connection c(3);
  Login(c, kRconPassword);
  print_capture::Take();
  // The new password does not end the session: the two commands after it are still carried out and
  // logged. The next SetUp restores the old one.
  Run(c, "set rcon_password newlongpassword");
  Run(c, "AdminChangePassword fifty secretpass1");
  Run(c, "ChangePassword oldpass99 secretpass2");
  const std::string printed = print_capture::Take();
  std::string streamed;
  for (const Reply &r : watcher.Replies()) streamed += r.body;
  for (const std::string &text : {printed, streamed}) {
    EXPECT_EQ(text.find("newlongpassword"), std::string::npos) << text;
    EXPECT_EQ(text.find("secretpass"), std::string::npos) << text;
    EXPECT_EQ(text.find("oldpass99"), std::string::npos) << text;
  }
  // These checks show that the commands were logged at all; without them the searches above would
  // also pass on empty output. The account's name stays readable and only the passwords are
  // replaced.
  EXPECT_NE(printed.find("Rcon from: 127.0.0.3:40000 command: set rcon_password <set>\n"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("command: AdminChangePassword fifty <set>\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("command: ChangePassword <set> <set>\n"), std::string::npos) << printed;
}

TEST_F(HL2RconTest, EventsAndTheStatusRecordGoOutAsBinary) {
  Connection c;
  Login(c, kRconPassword);
  c.Read(Packet(1, SERVERDATA_TURNONSTREAM, std::string("\x08\x00", 2)));
  c.Replies();
  HL2Rcon_EventClientEnterWorld(5);
  HL2Rcon_EventClientLeave(6);
  HL2Rcon_EventClientEnterTeam(7, 2);
  std::vector<Reply> r = c.Replies();
  ASSERT_EQ(r.size(), 3u);
  // The first byte is the kind of event and the second the client's slot; a change of team adds
  // the team as a third. Slot and team are raw bytes, so the body is compared with its length and
  // not as text.
  EXPECT_EQ(r[0].body, std::string("\x00\x05", 2));
  EXPECT_EQ(r[1].body, std::string("\x01\x06", 2));
  EXPECT_EQ(r[2].body, std::string("\x03\x07\x02", 3));
  for (const Reply &reply : r) EXPECT_EQ(reply.type, SERVERDATA_EVENT);

  c.Read(Packet(33, SERVERDATA_GETSTATUS, std::string(1, '\0')));
  r = c.Replies();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].id, 33);
  EXPECT_EQ(r[0].type, SERVERDATA_STATUSRESPONSE);
}

}  // namespace
