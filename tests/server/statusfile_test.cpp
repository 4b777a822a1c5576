// The status file "serverstatus.xml": the real binary with a map running writes it into its home
// path at once and every ten seconds (run ten times faster here), owner-only, replacing the old
// file (and a symbolic link in its place) by a rename; an empty sv_statusfilename touches nothing.
// In process, with a scratch home: the player elements for each client state.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/arshared.h"
#include "core/cvar.h"
#include "server/server_local.h"
#include "server/sv_master.h"
#include "server/sv_packet_fixture.h"
#include "tests/core/fs_fixture.h"
#include "tests/server/server_fixture.h"

namespace {

using sv_packet_test::QueryServer;
using sv_packet_test::TempDir;

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The file once it exists and is complete (it only ever appears whole), or "" after the timeout.
std::string WaitForFile(const std::string &path, int timeoutMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (std::filesystem::exists(path)) return fs_test::ReadOSFile(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

// Waits until the file's text holds part; the text, or "" after the timeout.
std::string WaitForText(const std::string &path, const std::string &part, int timeoutMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    const std::string text = fs_test::ReadOSFile(path);
    if (text.find(part) != std::string::npos) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

// The "Data" elements of a document: names in document order and their values.
struct DataList {
  std::vector<std::string> names;
  std::map<std::string, std::string> values;
  size_t position(const std::string &name) const {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    return std::string::npos;
  }
};

const std::string kIndent1(5, ' ');
const std::string kIndent2(11, ' ');

std::string AscTime(time_t t) {
  struct tm local;
  localtime_r(&t, &local);
  char text[64];
  strftime(text, sizeof(text), "%a %b %e %H:%M:%S %Y", &local);
  return text;
}

mode_t Mode(const std::string &path) {
  struct stat st{};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Checks everything around the "Data" elements byte for byte and returns them.
DataList CheckDocument(const std::string &text, const std::string &map, time_t before, time_t after) {
  DataList data;
  const std::vector<std::string> lines = Lines(text);
  EXPECT_GE(lines.size(), 8u) << text;
  if (lines.size() < 8) return data;
  EXPECT_EQ(lines[0], "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
  std::smatch root;
  EXPECT_TRUE(std::regex_match(lines[1], root, std::regex("<B3Status Time=\"([^\"]{24})\" TimeStamp=\"([0-9]+)\">")))
      << lines[1];
  if (root.size() == 3) {
    const time_t stamp = static_cast<time_t>(std::stoll(root[2].str()));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(root[1].str(), AscTime(stamp));
  }
  EXPECT_EQ(lines[2], kIndent1 + "<Game CapatureLimit=\"\" FragLimit=\"\" Map=\"" + map +
                          "\" MapTime=\"\" Name=\"tarq\" RoundTime=\"\" Rounds=\"\" TimeLimit=\"\" Type=\"war\">");
  const std::regex dataLine(kIndent2 + "<Data Name=\"([^\"]*)\" Value=\"([^\"]*)\"></Data>");
  size_t i = 3;
  for (std::smatch m; i < lines.size() && std::regex_match(lines[i], m, dataLine); ++i) {
    data.names.push_back(m[1].str());
    data.values[m[1].str()] = m[2].str();
  }
  EXPECT_GE(data.names.size(), 2u);
  if (data.names.size() >= 2) {
    EXPECT_EQ(data.names[data.names.size() - 2], "pswrd");
    EXPECT_EQ(data.names.back(), "sv_type");
  }
  const std::vector<std::string> tail(lines.begin() + static_cast<long>(i), lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{kIndent1 + "</Game>", kIndent1 + "<Clients Total=\"0\"></Clients>",
                                             "</B3Status>"}))
      << text;
  EXPECT_NE(text.back(), '\n');
  return data;
}

TEST(StatusFileProcess, WrittenAtSpawnInTheHomePathForTheOwnerOnly) {
  TempDir dir;
  // Something else sits where the file goes: a link to a file outside the home path.
  dir.write("outside.txt", "keep");
  std::filesystem::create_directories(dir.file("home"));
  std::filesystem::create_symlink(dir.file("outside.txt"), dir.file("home/serverstatus.xml"));
  const time_t before = time(nullptr);
  QueryServer server(dir, {"+set", "sv_hostname", "a<b>&c'd", "+set", "sv_authorizemode", "0"});
  ASSERT_TRUE(server.ready()) << server.process().output();
  const std::string path = dir.file("home/serverstatus.xml");
  const std::string text = WaitForText(path, "</B3Status>");
  const time_t after = time(nullptr);
  ASSERT_FALSE(text.empty()) << server.process().output();

  const DataList data = CheckDocument(text, "mp_fixture", before, after);
  EXPECT_EQ(data.values.at("sv_hostname"), "a&lt;b&gt;&amp;c&apos;d");
  EXPECT_EQ(data.values.at("mapname"), "mp_fixture");
  EXPECT_EQ(data.values.at("g_gametype"), "war");
  EXPECT_EQ(data.values.at("pswrd"), "0");
  EXPECT_EQ(data.values.at("sv_type"), "0");
  // Newest first (sv_hostname, set on the command line, is older than every registered one).
  EXPECT_LT(data.position("mapname"), data.position("sv_minPing"));
  EXPECT_LT(data.position("sv_minPing"), data.position("protocol"));
  EXPECT_LT(data.position("protocol"), data.position("sv_hostname"));

  struct stat st{};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(dir.read("outside.txt"), "keep");
  // No temporary of the status file stays (the configuration writer may be between its own
  // temporary and the rename at this moment).
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(StatusFileProcess, RewrittenEveryTenSecondsByReplacingTheFile) {
  TempDir dir;
  // Ten times faster: the ten-second task comes every second of real time. Set once the map runs:
  // a map start puts every cheat-protected cvar back to its default.
  QueryServer server(dir, {"+set", "cvar_cheats", "1"});
  ASSERT_TRUE(server.ready()) << server.process().output();
  server.process().send("set timescale 10\n");
  const std::string path = dir.file("home/serverstatus.xml");
  ASSERT_FALSE(WaitForFile(path).empty());
  // A reader holding the first version keeps it whole while the server writes the next. The
  // version is read through the reader's own name: the server may have rewritten the file since
  // it was first seen.
  const std::string kept = dir.file("kept.xml");
  std::filesystem::create_hard_link(path, kept);
  const std::string first = fs_test::ReadOSFile(kept);
  ASSERT_NE(first.find("<Data Name=\"pswrd\" Value=\"0\">"), std::string::npos) << first;

  server.process().send("set g_password joinme\n");
  const std::string second = WaitForText(path, "<Data Name=\"pswrd\" Value=\"1\">");
  ASSERT_FALSE(second.empty()) << server.process().output();
  EXPECT_EQ(fs_test::ReadOSFile(kept), first);
  EXPECT_EQ(std::filesystem::hard_link_count(kept), 1u);  // the name now holds a new file
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(second.find("joinme"), std::string::npos);  // g_password is no serverinfo cvar
}

TEST(StatusFileProcess, EmptyNameTouchesNoFile) {
  TempDir dir;
  dir.write("home/serverstatus.xml", "old");
  const auto oldTime = std::filesystem::last_write_time(dir.file("home/serverstatus.xml"));
  QueryServer server(dir, {"+set", "sv_statusfilename", "\"\"", "+set", "cvar_cheats", "1"});
  ASSERT_TRUE(server.ready()) << server.process().output();
  server.process().send("set timescale 10\n");
  // Several ten-second ticks pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(dir.read("home/serverstatus.xml"), "old");
  EXPECT_EQ(std::filesystem::last_write_time(dir.file("home/serverstatus.xml")), oldTime);
  // No temporary file but the configuration writer's, which may be there for a moment.
  for (const auto &e : std::filesystem::recursive_directory_iterator(dir.file("home"))) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".cfg.tmp")) continue;
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << e.path();
  }
}

// ---- in process ---------------------------------------------------------------------------------

class StatusFileTest : public fs_test::FsTest {
 protected:
  void SetUp() override {
    fs_test::FsTest::SetUp();
    server_test::RegisterServerCvars();
    MinimalMain();
    Start();
    server_test::ResetRunningServer();
    Cvar_SetInt(sv_maxclients, 8);
    Cvar_Set("sv_statusfilename", "serverstatus.xml");
  }

  static client_s *Client(int slot, int state, const char *name) {
    client_s *cl = &svs.clients[slot];
    cl->state = state;
    Ar_strncpyz(cl->name, name, sizeof(cl->name));
    cl->netchan.remoteAddress.type = NA_IP;
    cl->netchan.remoteAddress.ip[0] = 198;
    cl->netchan.remoteAddress.ip[1] = 51;
    cl->netchan.remoteAddress.ip[2] = 100;
    cl->netchan.remoteAddress.ip[3] = static_cast<byte>(slot + 1);
    cl->netchan.remoteAddress.port = htons(28960);
    return cl;
  }
};

TEST_F(StatusFileTest, EachConnectedSlotIsOneClientElement) {
  gentity_s entities[8]{};
  client_s *player = Client(0, CS_ACTIVE, "Al^1<&>\"pha\x01");
  player->steamId = 76561197960287930ull;
  player->power = 80;
  player->gentity = &entities[0];
  for (clientSnapshot_t &frame : player->frames) frame.messageAcked = -1;
  Client(1, CS_CONNECTED, "Beta");
  Client(2, CS_PRIMED, "Gamma");
  Client(3, CS_ZOMBIE, "Gone");
  client_s *bot = Client(5, CS_ACTIVE, "bot0");
  bot->netchan.remoteAddress = {};
  bot->gentity = &entities[5];
  bot->power = 1;
  SV_CalcPings();  // no acknowledged snapshot yet: 999 for the player, 0 for the bot
  serverStatus_Write();

  const std::string text = fs_test::ReadOSFile(home_ + "/serverstatus.xml");
  std::smatch time;
  ASSERT_TRUE(std::regex_search(text, time, std::regex("<B3Status Time=\"([^\"]{24})\"")));
  const std::string updated = "\" Updated=\"" + time[1].str() + "\" ";
  const std::string none = "Score=\"\" Kills=\"\" Deaths=\"\" Assists=\"\" Ping=\"\" Team=\"\" TeamName=\"";
  const std::string expected =
      kIndent1 + "</Game>\n" + kIndent1 + "<Clients Total=\"4\">\n" + kIndent2 +
      "<Client CID=\"0\" ColorName=\"Al^1&lt;&amp;&gt;&quot;pha\" DBID=\"76561197960287930\" IP=\"198.51.100.1\" "
      "ID=\"76561197960287930\" Score=\"0\" Kills=\"0\" Deaths=\"0\" Assists=\"0\" Ping=\"999\" Team=\"0\" "
      "TeamName=\"Free" + updated + "power=\"80\" rank=\"1\"></Client>\n" + kIndent2 +
      "<Client CID=\"1\" ColorName=\"Beta\" DBID=\"0\" IP=\"198.51.100.2\" ID=\"0\" " + none + "Connecting..." +
      updated + "power=\"\" rank=\"\"></Client>\n" + kIndent2 +
      "<Client CID=\"2\" ColorName=\"Gamma\" DBID=\"0\" IP=\"198.51.100.3\" ID=\"0\" " + none + "Loading..." +
      updated + "power=\"\" rank=\"\"></Client>\n" + kIndent2 +
      "<Client CID=\"5\" ColorName=\"bot0\" DBID=\"0\" IP=\"bot\" ID=\"0\" Score=\"0\" Kills=\"0\" Deaths=\"0\" "
      "Assists=\"0\" Ping=\"0\" Team=\"0\" TeamName=\"Free" + updated + "power=\"1\" rank=\"1\"></Client>\n" +
      kIndent1 + "</Clients>\n</B3Status>";
  const size_t at = text.find(kIndent1 + "</Game>");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.substr(at), expected);
  EXPECT_EQ(Mode(home_ + "/serverstatus.xml"), 0600u);
}

TEST_F(StatusFileTest, ServerinfoCvarsAreListedWithTheirShownValue) {
  Cvar_RegisterString("statustest_public", "shown", CVAR_SERVERINFO, "");
  Cvar_RegisterString("statustest_password", "hidden", CVAR_SERVERINFO, "");  // a secret by its name
  Cvar_RegisterString("statustest_private", "not listed", 0, "");
  serverStatus_Write();
  const std::string text = fs_test::ReadOSFile(home_ + "/serverstatus.xml");
  EXPECT_NE(text.find("<Data Name=\"statustest_public\" Value=\"shown\"></Data>"), std::string::npos) << text;
  EXPECT_NE(text.find("<Data Name=\"statustest_password\" Value=\"&lt;set&gt;\"></Data>"), std::string::npos);
  EXPECT_EQ(text.find("statustest_private"), std::string::npos);
  EXPECT_LT(text.find("statustest_password"), text.find("statustest_public"));  // newest first
}

}  // namespace
