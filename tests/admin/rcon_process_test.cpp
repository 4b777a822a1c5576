// The TCP remote console of the real binary (a map running, a free game port) as operators reach
// it: Debian's python3-rcon (its client class and its rconclt module) and npm's rcon-srcds log in
// and run commands; a wrong password, the 20-second lock-out and an admin account's login and
// power; and a raw socket client for this server's own packet types (streams, events, the status
// record, chat), a bad packet type and the ninth connection, each from its own loopback host; and
// a player of the project's test client arriving and leaving as the events and the status show.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "admin/sec_crypto.h"
#include "server/server_fixture.h"
#include "server/sv_packet_fixture.h"
#include "support/test_client.h"

namespace {

using sv_packet_test::QueryServer;
using zarvo_test::TempDir;

const char *const kPassword = "longpassword";
// An account in the older single SHA-256 form: "secret1" with the salt "pepper".
const char *const kAliceLine =
    "\\type\\authAdmin\\power\\50\\password\\e7dbcdde62f02a47c3421f2220f2f82aba674048ea992b592696c9b0ce1f1f55"
    "\\salt\\pepper\\username\\alice\\undercover\\0\\steamid\\76561197960265828\\\n";

const std::string kNodePeers = std::string(ZARVO_SOURCE_DIR) + "/build/node_peers/node_modules/rcon-srcds";

// Runs a peer program to its end (at most 30 seconds) and returns what it printed.
std::string RunPeer(const std::string &command) { return zarvo_test::RunCommand("timeout 30 " + command + " 2>&1"); }

bool HavePythonRcon() { return RunPeer("/usr/bin/python3 -c 'import rcon.source'").empty(); }

// A script of the test's own, run with the server's port and the texts as arguments.
std::string Python(const TempDir &dir, const std::string &script, const std::vector<std::string> &args) {
  dir.write("peer.py", script);
  std::string command = "/usr/bin/python3 " + dir.file("peer.py");
  for (const std::string &a : args) command += " '" + a + "'";
  return RunPeer(command);
}

const char *const kPythonClient = R"(
import sys
from rcon.source import Client
from rcon.exceptions import WrongPassword
port, login = int(sys.argv[1]), sys.argv[2]
try:
    with Client('127.0.0.1', port, passwd=login, timeout=5) as client:
        print('LOGGED IN')
        for command in sys.argv[3:]:
            print('[' + client.run(command) + ']')
except WrongPassword:
    print('WRONG PASSWORD')
except Exception as e:
    print('FAILED ' + type(e).__name__)
)";

// One connection of this test's own, from a chosen loopback host.
class RawRcon {
 public:
  RawRcon(const std::string &host, int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, host.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr *>(&from), sizeof(from)) != 0 ||
        connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof(to)) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawRcon() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  static std::string Bytes(int id, int type, const std::string &body) {
    std::string out(12, '\0');
    const int size = static_cast<int>(body.size()) + 10;
    memcpy(&out[0], &size, 4);
    memcpy(&out[4], &id, 4);
    memcpy(&out[8], &type, 4);
    return out + body + std::string(2, '\0');
  }
  // One write, which may hold several packets.
  void SendBytes(const std::string &out) {
    ssize_t n = send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
    (void)n;
  }
  void Send(int id, int type, const std::string &body) { SendBytes(Bytes(id, type, body)); }

  struct Packet {
    int id = 0;
    int type = -1;
    std::string body;
  };

  // The next packet within the time; type -1 when none came, -2 when the server closed.
  Packet Next(int timeoutMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (buffer_.size() >= 4) {
        int size;
        memcpy(&size, buffer_.data(), 4);
        if (buffer_.size() >= static_cast<size_t>(size) + 4) {
          Packet p;
          memcpy(&p.id, buffer_.data() + 4, 4);
          memcpy(&p.type, buffer_.data() + 8, 4);
          p.body = buffer_.substr(12, static_cast<size_t>(size) - 9);
          buffer_.erase(0, static_cast<size_t>(size) + 4);
          return p;
        }
      }
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return Packet();
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) return Packet();
      char buf[65536];
      const ssize_t n = recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) {
        Packet closed;
        closed.type = -2;
        return closed;
      }
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

  // The first packet of the type, skipping others.
  Packet NextOfType(int type, int timeoutMs = 3000) {
    for (;;) {
      Packet p = Next(timeoutMs);
      if (p.type == type || p.type < 0) return p;
    }
  }

  bool Login(const std::string &login, int id = 5) {
    Send(id, 3, login);
    Packet answer = NextOfType(2);
    return answer.type == 2 && answer.id == id;
  }

 private:
  int fd_ = -1;
  std::string buffer_;
};

std::string Text(const RawRcon::Packet &p) { return p.body.substr(0, p.body.find('\0')); }

// npm's rcon-srcds: logs in and runs each command in turn, printing its answer in brackets.
std::string NodeClient(const TempDir &dir) {
  dir.write("peer.js", "const R = require('" + kNodePeers + "').default;\n" + R"(
const [port, password, ...commands] = process.argv.slice(2);
(async () => {
  const rcon = new R({ host: '127.0.0.1', port: Number(port), timeout: 5000 });
  try {
    await rcon.authenticate(password);
    for (const command of commands) console.log('[' + await rcon.execute(command) + ']');
    rcon.disconnect();
  } catch (e) {
    console.log('FAILED ' + e.message);
  }
})();
)");
  return dir.file("peer.js");
}

class RconProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_test::RegisterServerCvars();
    if (!Sec_Initialized()) Sec_Init();  // the test client's RSA runs on the same math back end
  }
  void Start(const std::string &nvconfig = "", std::vector<std::string> extra = {}) {
    if (!nvconfig.empty()) dir_.write("home/nvconfig_v3.dat", nvconfig);
    // With the web admin on, its serving thread takes the accepts and hands these connections back.
    extra.insert(extra.begin(), {"+set", "rcon_password", kPassword, "+set", "sv_webadmin", "1"});
    server_ = std::make_unique<QueryServer>(dir_, extra);
    ASSERT_TRUE(server_->ready()) << server_->process().output();
  }
  bool Printed(const std::string &text, int timeoutMs = 3000) { return server_->process().waitFor(text, timeoutMs); }

  TempDir dir_;
  std::unique_ptr<QueryServer> server_;
};

TEST_F(RconProcessTest, PythonRconLogsInAndGetsTheStatusText) {
  if (!HavePythonRcon()) GTEST_SKIP() << "Debian's python3-rcon is not installed (scripts/setup.sh installs it)";
  Start();
  const std::string port = std::to_string(server_->port());
  const std::string out = Python(dir_, kPythonClient, {port, kPassword, "status", "sv_hostname"});
  EXPECT_EQ(out.rfind("LOGGED IN\n[hostname: Zarvo Server\nversion : ", 0), 0u) << out;
  EXPECT_NE(out.find("\nos      : linux-x86\ntype    : dedicated server\nmap     : mp_fixture\n"
                     "players : 0 humans, 0 bots ("),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("/0)\n\n# userid name uniqueid connected ping loss state rate adr\n#end\n]\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("[\"sv_hostname\" is: \"^5Zarvo Server^7\""), std::string::npos) << out;
  EXPECT_TRUE(Printed("Rcon login from: 127.0.0.1:")) << server_->process().output();
  EXPECT_TRUE(Printed(" with rcon password\n"));
  EXPECT_TRUE(Printed("Rcon from: 127.0.0.1:"));
  EXPECT_TRUE(Printed(" command: status\n"));

  // Its command-line tool, the module rconclt (the package installs no command), speaks the same.
  const std::string clt = RunPeer("/usr/bin/python3 -c 'import sys; from rcon.rconclt import main; sys.exit(main())' " +
                                  std::string(kPassword) + "@127.0.0.1:" + port + " sv_hostname");
  EXPECT_NE(clt.find("\"sv_hostname\" is: \"^5Zarvo Server^7\""), std::string::npos) << clt;
}

TEST_F(RconProcessTest, AWrongPasswordLocksTheHostOutForTwentySeconds) {
  if (!HavePythonRcon()) GTEST_SKIP() << "Debian's python3-rcon is not installed (scripts/setup.sh installs it)";
  Start();
  const std::string port = std::to_string(server_->port());
  EXPECT_EQ(Python(dir_, kPythonClient, {port, "notthepassword"}), "WRONG PASSWORD\n");
  EXPECT_TRUE(Printed("Bad rcon from 127.0.0.1:")) << server_->process().output();
  EXPECT_EQ(server_->process().output().find("notthepassword"), std::string::npos) << "the text tried is never shown";
  const auto banned = std::chrono::steady_clock::now();
  const std::string refused = Python(dir_, kPythonClient, {port, kPassword, "sv_hostname"});
  EXPECT_EQ(refused.rfind("FAILED ", 0), 0u) << "closed without a reply: " << refused;
  EXPECT_EQ(server_->process().output().find("with rcon password"), std::string::npos);
  std::this_thread::sleep_until(banned + std::chrono::seconds(20));
  EXPECT_EQ(Python(dir_, kPythonClient, {port, kPassword}), "LOGGED IN\n");
}

TEST_F(RconProcessTest, AnAdminLogsInWithNameAndPasswordAndHasOnlyItsPower) {
  if (!HavePythonRcon()) GTEST_SKIP() << "Debian's python3-rcon is not installed (scripts/setup.sh installs it)";
  Start(kAliceLine);
  const std::string port = std::to_string(server_->port());
  const std::string out =
      Python(dir_, kPythonClient, {port, "alice secret1", "AdminListAdmins", "cmdlist Change*;quit", "ChangePassword"});
  EXPECT_EQ(out,
            "LOGGED IN\n"
            "[Insufficient permissions! Power: 50 Needed: 80\n]\n"
            "[ChangePassword\n1 commands\n]\n"
            "[Usage: ChangePassword <oldPassword> <newPassword>\nUse this command to change your current password to a "
            "new one\n]\n");
  EXPECT_TRUE(Printed("Rcon login from: 127.0.0.1:")) << server_->process().output();
  EXPECT_TRUE(Printed(" Name: alice\n"));
  // The older hash form was replaced at this login; the account still logs in.
  const std::string file = dir_.read("home/nvconfig_v3.dat");
  EXPECT_NE(file.find("\\kdf\\pbkdf2-sha256:100000\\"), std::string::npos) << file;
  EXPECT_EQ(file.find("e7dbcdde62f02a47"), std::string::npos) << file;
  EXPECT_EQ(Python(dir_, kPythonClient, {port, "alice secret1"}), "LOGGED IN\n");
  EXPECT_EQ(Python(dir_, kPythonClient, {port, "alice secret2"}), "WRONG PASSWORD\n");
}

TEST_F(RconProcessTest, NodeRconSrcdsLogsInAndRunsACommand) {
  if (!std::filesystem::exists(kNodePeers + "/package.json")) {
    GTEST_SKIP() << "npm's rcon-srcds is not installed in build/node_peers (scripts/setup.sh installs it)";
  }
  Start();
  const std::string port = std::to_string(server_->port());
  const std::string peer = NodeClient(dir_);
  const std::string out = RunPeer("node " + peer + " " + port + " " + kPassword + " sv_hostname");
  EXPECT_NE(out.find("[\"sv_hostname\" is: \"^5Zarvo Server^7\""), std::string::npos) << out;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string wrong = RunPeer("node " + peer + " " + port + " wrongpassword sv_hostname");
  EXPECT_EQ(wrong, "FAILED Unable to authenticate\n");
}

TEST_F(RconProcessTest, TheGameLogStreamCarriesTheLinesOfTheGameLog) {
  Start();
  RawRcon c("127.0.0.3", server_->port());
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.Login(kPassword));
  c.Send(8, 64, std::string("\x02\x00", 2));
  EXPECT_EQ(Text(c.NextOfType(0)), "Streaming turned on for:  gamelog  \n");
  // A map start logs the separator and the InitGame line, each as one packet with its stamp.
  server_->process().send("map mp_fixture\n");
  // The stamp: the level time's minutes (3 places), a colon, two digits of seconds and a blank.
  const auto stamped = [](const std::string &text, const std::string &rest) {
    return text.size() >= 7 && text[3] == ':' && isdigit(static_cast<unsigned char>(text[4])) &&
           isdigit(static_cast<unsigned char>(text[5])) && text[6] == ' ' && text.compare(7, rest.size(), rest) == 0;
  };
  RawRcon::Packet p = c.NextOfType(65, 10000);
  EXPECT_TRUE(stamped(Text(p), std::string(60, '-') + "\n")) << Text(p);
  EXPECT_EQ(Text(p).size(), 68u);
  EXPECT_EQ(p.id, 0);
  p = c.NextOfType(65, 5000);
  EXPECT_TRUE(stamped(Text(p), "InitGame: \\")) << Text(p);
  EXPECT_NE(Text(p).find("\\mapname\\mp_fixture\\"), std::string::npos) << Text(p);
}

// 320 cvars of 45 characters: "cvarlist zzbig" answers with about 21 KB in lines of 65 characters,
// 63 of which fill a 4096-byte output buffer exactly.
constexpr int kLongAnswerCvars = 320;

std::string LongAnswerCvar(int i) {
  char name[16];
  snprintf(name, sizeof(name), "zzbig%03d", i);
  return std::string(name) + " \"" + name + std::string(37, 'x') + "\"";
}

std::string LongAnswerConfig() {
  std::string cfg;
  for (int i = 0; i < kLongAnswerCvars; ++i) cfg += "set " + LongAnswerCvar(i) + "\n";
  return cfg;
}

// What a whole answer to "cvarlist zzbig" holds: its first line, each cvar's line, its last line.
void ExpectWholeLongAnswer(const std::string &answer) {
  const size_t first = answer.find("Displaying all cvars starting with: zzbig\n");
  ASSERT_NE(first, std::string::npos) << answer.substr(0, 200);
  int missing = 0;
  for (int i = 0; i < kLongAnswerCvars; ++i) {
    missing += answer.find(" " + LongAnswerCvar(i) + "\n", first) == std::string::npos;
  }
  EXPECT_EQ(missing, 0);
  EXPECT_NE(answer.find("= End Cvar List =", first), std::string::npos);
}

TEST_F(RconProcessTest, ALongAnswerOpensWithAWhole4096ByteBodyAndClientsPutItTogether) {
  dir_.write("base/main/big.cfg", LongAnswerConfig());
  Start("", {"+exec", "big.cfg"});
  {
    // Packet by packet, ended by the mirror of the empty response value sent after the command.
    RawRcon c("127.0.0.2", server_->port());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.Login(kPassword));
    c.Send(7, 2, "cvarlist zzbig");
    c.Send(8, 0, "");
    std::string answer;
    int packets = 0;
    for (RawRcon::Packet p = c.Next(); p.id == 7; p = c.Next()) {
      EXPECT_EQ(p.type, 0);
      // The body the clients measure is the text: the first is the redirect's whole 4096 bytes.
      if (packets == 0) {
        EXPECT_EQ(Text(p).size(), 4096u);
      } else {
        EXPECT_LE(Text(p).size(), 4096u) << "packet " << packets;
      }
      answer += Text(p);
      ++packets;
    }
    EXPECT_GE(packets, 6);
    ExpectWholeLongAnswer(answer);
    c.Send(9, 2, "sv_hostname");
    const RawRcon::Packet next = c.NextOfType(0);
    EXPECT_EQ(next.id, 9) << "the mirror came before, empty, with its id: " << Text(next);
  }
  if (HavePythonRcon()) {
    // python3-rcon with its defaults asks for the rest of an answer whose first body has 4096
    // bytes.
    const std::string out =
        Python(dir_, kPythonClient, {std::to_string(server_->port()), kPassword, "cvarlist zzbig", "sv_hostname"});
    ExpectWholeLongAnswer(out);
    EXPECT_NE(out.find("[\"sv_hostname\" is: \"^5Zarvo Server^7\""), std::string::npos) << out;
  }
  if (std::filesystem::exists(kNodePeers + "/package.json")) {
    // rcon-srcds with its defaults takes each read as one packet: the opening one, then the rest
    // (the framing between its packets kept in the text, after whole lines), and asks once for
    // the end of the answer.
    const std::string out = RunPeer("node " + NodeClient(dir_) + " " + std::to_string(server_->port()) + " " +
                                    kPassword + " 'cvarlist zzbig' sv_hostname");
    ExpectWholeLongAnswer(out);
    EXPECT_NE(out.find("[\"sv_hostname\" is: \"^5Zarvo Server^7\""), std::string::npos) << out;
  }
}

TEST_F(RconProcessTest, OwnPacketTypesOverARawConnection) {
  Start();
  RawRcon c("127.0.0.2", server_->port());
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.Login(kPassword));
  // Console output and events are streamed from now on.
  c.Send(8, 64, std::string("\x09\x00", 2));
  RawRcon::Packet p = c.NextOfType(0);
  EXPECT_EQ(p.id, 8);
  EXPECT_EQ(Text(p), "Streaming turned on for: logfile   events\n");
  server_->process().send("echo streamed line\n");
  p = c.NextOfType(66);
  while (p.type == 66 && Text(p) != "streamed line\n") p = c.NextOfType(66);
  EXPECT_EQ(Text(p), "streamed line\n");
  EXPECT_EQ(p.id, 0);
  server_->process().send("map mp_fixture\n");
  p = c.NextOfType(71, 10000);
  EXPECT_EQ(p.body, "\x02") << "a level is starting";

  // The status record: the serverinfo, then the players (none), then 255.
  c.Send(9, 68, std::string(1, '\0'));
  p = c.NextOfType(69, 5000);
  EXPECT_EQ(p.id, 9);
  ASSERT_GE(p.body.size(), 3u);
  EXPECT_NE(p.body.find("\\mapname\\mp_fixture"), std::string::npos) << p.body;
  EXPECT_EQ(p.body.substr(p.body.size() - 2), std::string("\0\xff", 2));

  // Chat to all players comes back to the sender's own chat stream, marked as its own.
  c.Send(10, 64, std::string("\x04\x00", 2));
  c.NextOfType(0);
  c.Send(11, 70, std::string("\xff\xff", 2) + "hello players");
  p = c.NextOfType(67);
  EXPECT_EQ(p.body, std::string("\xfe") + "console" + '\0' + "hello players" + '\0');

  c.Send(12, 99, "");
  EXPECT_EQ(c.NextOfType(-3).type, -2) << "an unknown type closes the connection";
  EXPECT_TRUE(Printed("Not a valid source rcon packet from: 127.0.0.2:")) << server_->process().output();
  EXPECT_TRUE(Printed(" received. Type: 99 - Closing connection\n"));
}

TEST_F(RconProcessTest, TwoSessionsFromOneAddressAndALoginWithACommandInOneWrite) {
  Start();
  RawRcon first("127.0.0.4", server_->port());
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first.Login(kPassword));
  RawRcon second("127.0.0.4", server_->port());
  ASSERT_TRUE(second.ok());
  second.SendBytes(RawRcon::Bytes(5, 3, kPassword) + RawRcon::Bytes(6, 2, "sv_hostname"));
  const RawRcon::Packet answer = second.NextOfType(2);
  EXPECT_EQ(answer.id, 5) << "the login's answer";
  const RawRcon::Packet output = second.NextOfType(0);
  EXPECT_EQ(output.id, 6);
  EXPECT_NE(Text(output).find("\"sv_hostname\" is:"), std::string::npos) << Text(output);
  // The first session from that address is still served.
  first.Send(7, 2, "sv_hostname");
  const RawRcon::Packet still = first.NextOfType(0);
  EXPECT_EQ(still.id, 7);
  EXPECT_NE(Text(still).find("\"sv_hostname\" is:"), std::string::npos);
}

TEST_F(RconProcessTest, TheNinthConnectionIsClosedAndTheEightKeepWorking) {
  Start();
  std::vector<std::unique_ptr<RawRcon>> open;
  for (int i = 0; i < 8; ++i) {
    open.push_back(std::make_unique<RawRcon>("127.0.0." + std::to_string(10 + i), server_->port()));
    ASSERT_TRUE(open.back()->ok());
    ASSERT_TRUE(open.back()->Login(kPassword)) << i;
  }
  RawRcon ninth("127.0.0.30", server_->port());
  ninth.Send(1, 3, kPassword);
  EXPECT_EQ(ninth.NextOfType(-3).type, -2) << "closed at its first packet, without a reply";
  for (auto &c : open) {
    c->Send(2, 2, "sv_hostname");
    EXPECT_NE(Text(c->NextOfType(0)).find("\"sv_hostname\" is:"), std::string::npos);
  }
  EXPECT_EQ(server_->process().output().find("Error"), std::string::npos) << server_->process().output();
}

TEST_F(RconProcessTest, APlayersArrivalAndLeaveShowInTheEventsAndTheStatus) {
  test_client::Identity id;
  ASSERT_TRUE(id.ok());
  // The player holds an admin account: it enters the world with that account's power.
  Start("\\type\\authAdmin\\power\\70\\username\\tester\\steamid\\" + std::to_string(id.guidValue()) + "\\\n",
        {"+set", "sv_pure", "0", "+set", "developer", "1"});
  RawRcon c("127.0.0.2", server_->port());
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.Login(kPassword));
  c.Send(3, 64, std::string("\x08\x00", 2));
  EXPECT_EQ(Text(c.NextOfType(0)), "Streaming turned on for:    events\n");

  test_client::Client player(server_->port());
  ASSERT_EQ(player.Connect(id), "connectResponse");
  ASSERT_TRUE(player.AwaitGamestate()) << player.Describe();
  player.SendMessage(player.Move(1, 100));
  ASSERT_TRUE(Printed("Going from CS_PRIMED to CS_ACTIVE for Tester\n", 5000)) << server_->process().output();
  EXPECT_EQ(c.NextOfType(71, 5000).body, std::string("\x00\x00", 2)) << "slot 0 entered the world";

  c.Send(4, 68, std::string(1, '\0'));
  const std::string record = c.NextOfType(69, 5000).body;
  EXPECT_NE(record.find("\\name\\Tester"), std::string::npos) << record;
  EXPECT_NE(record.find("\\power\\70"), std::string::npos) << record;
  c.Send(5, 2, "status");
  const std::string status = Text(c.NextOfType(0, 5000));
  EXPECT_NE(status.find("players : 1 humans, 0 bots ("), std::string::npos) << status;
  EXPECT_NE(status.find("\n# 0 \"Tester\" " + id.guid() + " "), std::string::npos) << status;
  EXPECT_NE(status.find(" active "), std::string::npos) << status;

  player.SendMessage(player.ClientCommand("disconnect"));
  EXPECT_EQ(c.NextOfType(71, 5000).body, std::string("\x01\x00", 2)) << "slot 0 left";
}

}  // namespace
