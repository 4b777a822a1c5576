// The real program from outside: start-up lines, the command line's '+' lines, commands typed on
// standard input, errors that drop or end the process, quit and termination signals.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/process.h"

using zarvo_test::MakeMinimalBase;
using zarvo_test::RunServer;
using zarvo_test::ServerProcess;
using zarvo_test::TempDir;

namespace {

size_t Count(const std::string &text, const std::string &needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeMinimalBase(dir); }
  TempDir dir;
};

TEST_F(StartupTest, StartsAndQuitsCleanly) {
  auto r = RunServer(dir, {"+set", "dedicated", "1", "+quit"});
  ASSERT_FALSE(r.timedOut) << r.out;
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("Zarvo - linux-x86-custom build 10 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--- Crypto Initialization Complete ---\n"), std::string::npos);
  EXPECT_NE(r.out.find("--- Common Initialization Complete ---\n"), std::string::npos);
  EXPECT_NE(r.out.find("quitting...\n"), std::string::npos);
  EXPECT_LT(r.out.find("--- Common Initialization Complete ---"), r.out.find("quitting..."));
  // The start-up steps in their order, fast files on by default.
  std::vector<size_t> at;
  for (const char *line : {"Zarvo - ", "begin $init\n", "end $init ", "--- Common Initialization Complete ---\n",
                           "Hunk available: ", "quitting...\n", "All plugins have terminated\n"}) {
    at.push_back(r.out.find(line));
    EXPECT_NE(at.back(), std::string::npos) << line << " in " << r.out;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << r.out;
}

TEST_F(StartupTest, SecureModeFileTurnsSecureModeOn) {
  dir.write("base/securemode", "");
  auto r = RunServer(dir, {"+set", "sv_democompletedCmd", "x", "+securemode", "+quit"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("Info: SecureMode is enabled on this server!\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"securemode\" is: \"1"), std::string::npos) << r.out;

  TempDir plain;
  MakeMinimalBase(plain);
  r = RunServer(plain, {"+securemode", "+quit"});
  EXPECT_EQ(r.out.find("SecureMode is enabled"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"securemode\" is: \"0"), std::string::npos) << r.out;
}

TEST_F(StartupTest, CommandLineLinesRunInTheirPass) {
  // The text before the first '+' is queued as a command too; set lines never are.
  auto r = RunServer(dir, {"+set", "zz_probe", "first", "+vstr", "zz_probe", "+quit"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("Bad command or cvar: -nogui\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Bad command or cvar: first\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Bad command or cvar: set"), std::string::npos) << r.out;
}

TEST_F(StartupTest, CommandLineSetWinsOverDefaultConfig) {
  TempDir own;
  MakeMinimalBase(own, "set zz_x fromcfg\nset zz_y fromcfg\n");
  auto r = RunServer(own, {"+set", "zz_x", "fromcmd", "+zz_x", "+zz_y", "+quit"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("\"zz_x\" is: \"fromcmd"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"zz_y\" is: \"fromcfg"), std::string::npos) << r.out;
}

TEST_F(StartupTest, OverlongCommandLineIsCutWithAWarning) {
  // Everything after the first 1023 characters is dropped, the final quit included; standard
  // input then ends the server.
  auto r = RunServer(dir, {"+echo", std::string(5000, 'w'), "+echo", "after_cut"}, "quit\n");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("Warning: the command line is longer than 1023 characters; the rest is ignored\n"),
            std::string::npos);
  EXPECT_EQ(r.out.find("after_cut"), std::string::npos);
}

TEST_F(StartupTest, UnbalancedQuoteInALineBecomesABlank) {
  auto r = RunServer(dir, {"+echo", "\"one", "two", "+quit"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("one two\n"), std::string::npos) << r.out;
}

TEST_F(StartupTest, ThirtyThirdPlusStaysInsideTheLastLine) {
  // RunServer's own arguments fill lines 0 to 3; these fill 4 to 31, the last line.
  std::vector<std::string> args;
  for (int i = 4; i <= 30; ++i) args.push_back("+echo line" + std::to_string(i));
  args.push_back("+quit");       // line 31
  args.push_back("+echo tail");  // a 33rd '+': line 31 becomes "quit +echo tail"
  auto r = RunServer(dir, args);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("line30\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\ntail\n"), std::string::npos) << r.out;
}

TEST_F(StartupTest, CommandsFromStandardInput) {
  auto r = RunServer(dir, {},
                     "echo a;echo b\n"
                     "echo \"c;d\"\n"
                     "echo e // echo hidden\n"
                     "echo f /* echo hidden\n"
                     "echo hidden */ echo g\n"
                     "nosuchcommand\n"
                     "quit\n");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  for (const char *line : {"\na\n", "\nb\n", "\nc;d\n", "\ne\n", "\nf\n", "\ng\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " in " << r.out;
  }
  EXPECT_EQ(r.out.find("\nhidden\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("]echo a;echo b\n"), std::string::npos) << r.out;  // each line is echoed as typed
  EXPECT_NE(r.out.find("Bad command or cvar: nosuchcommand\n"), std::string::npos);
}

TEST_F(StartupTest, SecretsNeverReachTheConsoleOrTheLog) {
  auto r = RunServer(dir, {"+set", "logfile", "2", "+set", "developer", "1"},
                     "set rcon_password hunter2\nrcon_password\ncvarlist rcon_*\nquit\n");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out.find("hunter2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("<set>"), std::string::npos) << r.out;
  std::string log;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.file("home"))) {
    if (entry.path().filename() == "arconsole.log") log = dir.read(entry.path().string().substr(dir.path().size() + 1));
  }
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
}

TEST_F(StartupTest, ExecRunsAConfigurationFile) {
  dir.write("base/main/probe.cfg", "echo from_cfg;echo second_cfg\n");
  auto r = RunServer(dir, {"+exec", "probe", "+exec", "missing", "+quit"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("execing probe.cfg\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("from_cfg\nsecond_cfg\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("couldn't exec missing.cfg\n"), std::string::npos) << r.out;
}

TEST_F(StartupTest, ArchivedSettingsComeBackAtTheNextStart) {
  // A default_mp.cfg that runs the operator's saved settings, as a game's own does: what seta
  // stored (a cvar it created as well as one it changed) is in force after a restart.
  TempDir own;
  MakeMinimalBase(own, "set zz_changed fromdefault\nexec ar3config_server.cfg\n");
  auto r = RunServer(own, {}, "seta zz_created 5\nseta zz_changed fromoperator\nquit\n");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  r = RunServer(own, {"+zz_created", "+zz_changed", "+quit"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("execing ar3config_server.cfg\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"zz_created\" is: \"5"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"zz_changed\" is: \"fromoperator"), std::string::npos) << r.out;
}

TEST_F(StartupTest, FatalErrorEndsWithSysErrorFile) {
  auto r = RunServer(dir, {"+set", "developer", "1", "+error"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("\nSys_Error: Testing fatal error\n"), std::string::npos) << r.out;
  EXPECT_EQ(dir.read("sys_error.txt"), "\nSys_Error: Testing fatal error\n");
  // The crash box stands as text on standard error, with its title.
  EXPECT_NE(r.out.find("Zarvo Dedicated Server - System Crash: \nSys_Error: Testing fatal error\n"), std::string::npos)
      << r.out;
}

TEST_F(StartupTest, DropErrorPrintsBannerAndGoesOn) {
  auto r = RunServer(dir, {"+set", "developer", "1", "+error", "drop", "+wait", "+echo", "alive",
                           "+com_errorCode", "+quit"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("********************\nERROR: Testing drop error\n********************\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"com_errorCode\" is: \"2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("alive"), std::string::npos) << r.out;
  EXPECT_FALSE(dir.exists("sys_error.txt"));
}

TEST_F(StartupTest, FifthQuickErrorIsFatal) {
  auto r = RunServer(dir, {"+set", "developer", "1", "+error x", "+error x", "+error x", "+error x", "+error x",
                           "+echo survived", "+quit"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_EQ(Count(r.out, "ERROR: Testing drop error"), 4u) << r.out;
  EXPECT_EQ(r.out.find("survived"), std::string::npos) << r.out;
  EXPECT_NE(dir.read("sys_error.txt").find("Testing drop error"), std::string::npos);
}

TEST_F(StartupTest, ErrorCommandsNeedDeveloper) {
  auto r = RunServer(dir, {"+error", "+quit"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("Bad command or cvar: error\n"), std::string::npos) << r.out;
}

TEST_F(StartupTest, TerminationSignalShutsDownWithItsTexts) {
  ServerProcess p({"-nogui", "+set", "fs_basepath", dir.file("base"), "+set", "fs_homepath", dir.file("home")},
                  dir.path());
  ASSERT_TRUE(p.waitFor("--- Common Initialization Complete ---")) << p.output();
  kill(p.pid(), SIGTERM);
  auto r = p.wait();
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("Received signal: SIGTERM, exiting...\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Server received signal: SIGTERM\nShutting down server...\n"), std::string::npos) << r.out;
}

TEST_F(StartupTest, SecondSignalWhileTheMainThreadIsBusyIsADoubleFault) {
  ServerProcess p({"-nogui", "+set", "fs_basepath", dir.file("base"), "+set", "fs_homepath", dir.file("home"),
                   "+set", "developer", "1", "+echo", "freezing-now", "+freeze", "60"},
                  dir.path());
  // The first frame runs the echo and then the freeze: once the echo is seen the main thread is
  // busy, so neither signal can be taken by its normal shutdown (a busy machine can delay the
  // first frame well past the end of start-up).
  ASSERT_TRUE(p.waitFor("freezing-now")) << p.output();
  kill(p.pid(), SIGINT);
  usleep(200 * 1000);
  kill(p.pid(), SIGINT);
  auto r = p.wait(10000);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("DOUBLE SIGNAL FAULT: Received signal: SIGINT, exiting...\n"), std::string::npos) << r.out;
}



TEST_F(StartupTest, WatchdogEndsAHungShutdown) {
  // The main thread busy-waits, so it never runs the shutdown the signal asked for; the watchdog
  // started by the signal ends the process after sys_shutdowntimeout seconds.
  ServerProcess p({"-nogui", "+set", "fs_basepath", dir.file("base"), "+set", "fs_homepath", dir.file("home"),
                   "+set", "developer", "1", "+set", "sys_shutdowntimeout", "30", "+echo", "freezing-now",
                   "+freeze", "120"},
                  dir.path());
  // Signalled before the first frame's freeze, the normal shutdown would run and no watchdog be needed.
  ASSERT_TRUE(p.waitFor("freezing-now")) << p.output();
  kill(p.pid(), SIGTERM);
  auto r = p.wait(60000);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 192) << r.out;
}

TEST_F(StartupTest, RefusesAMissingMainArchive) {
  TempDir empty;
  std::filesystem::create_directories(empty.file("base/main"));
  auto r = RunServer(empty, {"+quit"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("Sys_Error: "), std::string::npos) << r.out;
}

}  // namespace
