// The run command on the sample content, as a new user starts it: scripts/run.sh (on the finished
// build) reaches a running sample map from its zones (or from its map file with zone files off)
// with no error and no warning about missing content, answers
// getinfo, getstatus and A2S queries with the sample's host name and map (also as Debian's qstat
// reads them), ends cleanly on quit and on Ctrl-C, and brings an operator's saved settings back at
// the next start; an operator's own base path takes the sample's place.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "server/sv_packet_fixture.h"
#include "support/process.h"
#include "tests/samplecontent/sample_fixture.h"

namespace {

using sv_packet_test::Oob;
using sv_packet_test::Shell;
using sv_packet_test::UdpPeer;
using zarvo_test::ProcessResult;
using zarvo_test::ServerProcess;
using zarvo_test::TempDir;

const char *const kHostName = "Zarvo-Morrow sample arena";
const char *const kSpawnEnd = "-----------------------------------\n";
const char *const kNever = "\x01\x02 never printed";

// Lines that would tell a user something is wrong or missing (compared without letter case).
const char *const kTroubleWords[] = {"error", "warning", "couldn't", "can't", "cannot", "missing",
                                     "not found", "bad command", "unknown"};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// A frame that came more than half a second late: it says the machine was busy (a loaded test
// machine stalls the server that long now and then), not that the content is wrong.
const char *const kHitchWarning = "Hitch warning: ";

// Lines of the output that hold one of the trouble words.
std::vector<std::string> TroubleLines(const std::string &out) {
  std::vector<std::string> found;
  for (const std::string &line : sample_test::Lines(out)) {
    const std::string text = line.size() >= 2 && line[0] == '^' ? line.substr(2) : line;  // its colour code
    if (text.rfind(kHitchWarning, 0) == 0) continue;
    for (const char *word : kTroubleWords) {
      if (Lower(line).find(word) != std::string::npos) {
        found.push_back(line);
        break;
      }
    }
  }
  return found;
}

class RunCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The run command starts the build in the source tree's build folder.
    const std::string expected = std::filesystem::weakly_canonical(std::string(ZARVO_SOURCE_DIR) + "/build/Zarvo-Morrow");
    if (std::filesystem::weakly_canonical(ZARVO_BINARY) != expected) {
      GTEST_SKIP() << "the run command starts " << expected << ", not this build's " << ZARVO_BINARY;
    }
    port_ = zarvo_test::FreeGamePort();
  }

  // Starts scripts/run.sh from the source tree with a free port and a private home as the only
  // arguments (and any extra ones after them); without the home, from the test's own folder.
  void Launch(const std::vector<std::string> &extra = {}, bool privateHome = true) {
    std::vector<std::string> args = {"+set", "net_port", std::to_string(port_)};
    if (privateHome) args.insert(args.end(), {"+set", "fs_homepath", dir_.file("home")});
    args.insert(args.end(), extra.begin(), extra.end());
    proc_ = std::make_unique<ServerProcess>(std::string(ZARVO_SOURCE_DIR) + "/scripts/run.sh", args,
                                            privateHome ? std::string(ZARVO_SOURCE_DIR) : dir_.path(),
                                            std::vector<std::string>{"ZARVO_RUN_NOBUILD=1"});
  }

  // The words the server was started with (the script ends in the server's own process).
  std::vector<std::string> ServerWords() {
    std::ifstream in("/proc/" + std::to_string(proc_->pid()) + "/cmdline", std::ios::binary);
    std::vector<std::string> words;
    for (std::string word; std::getline(in, word, '\0');) words.push_back(word);
    return words;
  }

  // Launches on the sample and waits until its map runs.
  void Start() {
    Launch();
    ASSERT_TRUE(proc_->waitFor("Server: mp_sample\n", 30000)) << proc_->output();
    ASSERT_TRUE(proc_->waitFor(kSpawnEnd, 30000)) << proc_->output();
    Command("echo map-running", "\nmap-running\n");
  }

  // Sends one console line and waits for a text it prints.
  void Command(const std::string &line, const std::string &until) {
    const size_t before = proc_->output().size();
    proc_->send(line + "\n");
    for (int waited = 0; proc_->output().find(until, before) == std::string::npos; waited += 50) {
      ASSERT_LT(waited, 10000) << "no \"" << until << "\" after " << line << "\n" << proc_->output().substr(before);
      proc_->waitFor(kNever, 50);
    }
  }

  ProcessResult Quit() {
    proc_->send("quit\n");
    ProcessResult r = proc_->wait(20000);
    EXPECT_FALSE(r.timedOut) << r.out;
    return r;
  }

  std::string Ask(const std::string &query) {
    peer_.send("127.0.0.1", port_, Oob(query));
    return peer_.first(3000);
  }

  TempDir dir_;
  int port_ = 0;
  UdpPeer peer_;
  std::unique_ptr<ServerProcess> proc_;
};

TEST_F(RunCommand, StartsTheSampleMapCleanlyAndAnswersServerBrowsers) {
  Start();
  EXPECT_EQ(TroubleLines(proc_->output()), std::vector<std::string>{}) << proc_->output();
  EXPECT_NE(proc_->output().find("kx_sample.kxd"), std::string::npos);
  // Zone files are on: the start-up zones and the map's zone, whose clip map the map uses.
  for (const char *zone : {"code_post_gfx_mp", "localized_code_post_gfx_mp", "common_mp", "zarvo_patchv2", "mp_sample"}) {
    EXPECT_NE(proc_->output().find(std::string("Loaded fastfile '") + zone + "'"), std::string::npos) << zone;
  }
  EXPECT_EQ(proc_->output().find("loaded empty"), std::string::npos) << proc_->output();
  // The map's own script ran: its haze is the game's fog.
  Command("g_fogHalfDistReadOnly", "\"g_fogHalfDistReadOnly\" is: \"2400\"");

  const std::string info = Ask("getinfo sample");
  EXPECT_EQ(info.rfind(Oob("infoResponse\n"), 0), 0u) << info;
  EXPECT_NE(info.find(std::string("\\hostname\\") + kHostName + "\\"), std::string::npos) << info;
  EXPECT_NE(info.find("\\mapname\\mp_sample"), std::string::npos) << info;
  EXPECT_NE(info.find("\\gametype\\war"), std::string::npos) << info;

  const std::string status = Ask("getstatus");
  EXPECT_EQ(status.rfind(Oob("statusResponse\n"), 0), 0u) << status;
  EXPECT_NE(status.find(std::string("\\sv_hostname\\") + kHostName + "\\"), std::string::npos) << status;
  EXPECT_NE(status.find("\\mapname\\mp_sample"), std::string::npos) << status;

  const std::string a2s = Ask(std::string("TSource Engine Query") + '\0');
  EXPECT_EQ(a2s.rfind(Oob("I"), 0), 0u) << a2s;
  EXPECT_NE(a2s.find(std::string(kHostName) + '\0' + "mp_sample" + '\0'), std::string::npos) << a2s;

  if (Shell("command -v quakestat")) {
    for (const char *kind : {"q3s", "a2s"}) {
      const std::string out = dir_.file(std::string("qstat-") + kind + ".txt");
      const std::string command = std::string("quakestat -") + kind + " 127.0.0.1:" + std::to_string(port_) +
                                  " -raw , -timeout 3 > " + out + " 2>&1";
      ASSERT_EQ(system(command.c_str()), 0) << command;
      const std::string line = dir_.read(std::string("qstat-") + kind + ".txt");
      EXPECT_NE(line.find(std::string(",127.0.0.1:") + std::to_string(port_) + "," + kHostName + ",mp_sample,16,0,"),
                std::string::npos)
          << kind << ": " << line;
    }
  } else {
    ADD_FAILURE() << "quakestat (Debian package qstat, installed by scripts/setup.sh) is missing";
  }

  const ProcessResult r = Quit();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("----- Server Shutdown -----"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("---- Network shutdown ----"), std::string::npos) << r.out;
  EXPECT_EQ(TroubleLines(r.out), std::vector<std::string>{});
}

TEST_F(RunCommand, WithZoneFilesOffTheMapFileIsPlayedAsCleanly) {
  Launch({"+set", "useFastFiles", "0"});
  ASSERT_TRUE(proc_->waitFor(kSpawnEnd, 30000)) << proc_->output();
  Command("echo map-running", "\nmap-running\n");
  Command("g_fogHalfDistReadOnly", "\"g_fogHalfDistReadOnly\" is: \"2400\"");
  const ProcessResult r = Quit();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.find("Loading fastfile"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Server: mp_sample\n"), std::string::npos) << r.out;
  EXPECT_EQ(TroubleLines(r.out), std::vector<std::string>{}) << r.out;
}

TEST_F(RunCommand, CtrlCShutsTheServerDownAndFreesItsPort) {
  Start();
  ASSERT_EQ(kill(proc_->pid(), SIGINT), 0);
  const ProcessResult r = proc_->wait(20000);
  ASSERT_FALSE(r.timedOut) << r.out;
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("Received signal: SIGINT"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("DOUBLE SIGNAL FAULT"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("----- Server Shutdown -----"), std::string::npos) << r.out;
  // A second server takes the same exact port at once.
  Start();
  Quit();
}

TEST_F(RunCommand, SavedSettingsComeBackAtTheNextStart) {
  Start();
  // A setting the operator makes up and one the server registers as archived.
  Command("seta x 5", "]seta x 5");
  Command("seta sv_a2sAppId 4000", "]seta sv_a2sAppId 4000");
  // The configuration is written at the end of the frame in which an archived setting changed.
  for (int waited = 0; dir_.read("home/userraw/ar3config_server.cfg").find("sv_a2sAppId \"4000\"") == std::string::npos;
       waited += 50) {
    ASSERT_LT(waited, 10000) << dir_.read("home/userraw/ar3config_server.cfg");
    proc_->waitFor(kNever, 50);
  }
  EXPECT_EQ(Quit().exitCode, 0);

  Start();
  Command("x", "\"x\" is:");
  Command("sv_a2sAppId", "\"sv_a2sAppId\" is:");
  EXPECT_NE(proc_->output().find("\"x\" is: \"5\""), std::string::npos) << proc_->output();
  EXPECT_NE(proc_->output().find("\"sv_a2sAppId\" is: \"4000\""), std::string::npos) << proc_->output();
  EXPECT_NE(proc_->output().find("execing ar3config_server.cfg"), std::string::npos);
  Quit();
}

TEST_F(RunCommand, AnOperatorsOwnBasePathReplacesTheSample) {
  zarvo_test::MakeMinimalBase(dir_);
  Launch({"+set", "fs_basepath", dir_.file("base")});
  ASSERT_TRUE(proc_->waitFor("--- Common Initialization Complete ---", 30000)) << proc_->output();
  Command("echo started", "\nstarted\n");
  const ProcessResult r = Quit();
  EXPECT_NE(r.out.find("Current fs_basepath: " + dir_.file("base") + "\n"), std::string::npos) << r.out;
  // Nothing of the sample's (the source tree's own path may hold the word).
  for (const std::string &sample : {sample_test::SampleBase(), std::string("kx_sample"), std::string(kHostName)})
    EXPECT_EQ(r.out.find(sample), std::string::npos) << sample << "\n" << r.out;
  EXPECT_EQ(r.out.find("------ Server Initialization ------"), std::string::npos) << "no map of the sample's";
  EXPECT_EQ(r.exitCode, 0);
}

TEST_F(RunCommand, NamesNoPortOfItsOwnAndAForeignBaseIsItsOwnHome) {
  // The operator's port is the only one: the server's fallback to the next free port stays in force
  // otherwise, and no second setting of the port is latched at every start.
  Start();
  const std::vector<std::string> words = ServerWords();
  EXPECT_EQ(std::count(words.begin(), words.end(), "net_port"), 1) << proc_->output();
  Quit();

  // A game folder named relative to where the operator stands, with no home of its own: the
  // server runs there, and what it writes goes into that game folder, never into the checkout.
  zarvo_test::MakeMinimalBase(dir_);
  Launch({"+set", "fs_basepath", "base"}, false);
  ASSERT_TRUE(proc_->waitFor("--- Common Initialization Complete ---", 30000)) << proc_->output();
  Command("writeconfig zarvo_probe_home", "Writing zarvo_probe_home.cfg");
  const ProcessResult r = Quit();
  EXPECT_NE(r.out.find("Current fs_homepath: base\n"), std::string::npos) << r.out;
  EXPECT_TRUE(dir_.exists("base/userraw/zarvo_probe_home.cfg")) << r.out;
  EXPECT_FALSE(std::filesystem::exists(std::string(ZARVO_SOURCE_DIR) + "/userraw/zarvo_probe_home.cfg"));
}

TEST_F(RunCommand, AnOperatorsServerCfgRunsBeforeTheSampleMapAndTheirOwnMapIsTheOnlyOne) {
  const char *const kSpawn = "------ Server Initialization ------";
  // The operator's own file in the home path's game folder, run from the command line: the sample
  // map starts after it, under the game type it sets.
  dir_.write("home/userraw/server.cfg", "set g_gametype dm\nset sv_hostname \"Operator arena\"\n");
  Launch({"+exec", "server.cfg"});
  ASSERT_TRUE(proc_->waitFor("Server ready: map mp_sample, game type dm, ", 30000)) << proc_->output();
  Command("sv_hostname", "\"sv_hostname\" is: \"Operator arena");
  ProcessResult r = Quit();
  EXPECT_NE(r.out.find("execing server.cfg"), std::string::npos) << r.out;

  // A map the operator starts is the only one: the sample's is not loaded first.
  Launch({"+map", "mp_sample"});
  ASSERT_TRUE(proc_->waitFor("Server ready: map mp_sample", 30000)) << proc_->output();
  r = Quit();
  size_t spawns = 0;
  for (size_t at = r.out.find(kSpawn); at != std::string::npos; at = r.out.find(kSpawn, at + 1)) ++spawns;
  EXPECT_EQ(spawns, 1u) << r.out;
}

}  // namespace
