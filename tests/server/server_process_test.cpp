// The server core seen by an operator of the real binary: the server cvars' defaults, the idle
// process without a map, spawning a small map made by the test (map files only, zone files off),
// the server id and map name it sets, restarts, killserver, the game shutdown diagnostics file and
// the refusal of map names that are not plain words.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "tests/server/server_fixture.h"

namespace {

using zarvo_test::ServerProcess;
using zarvo_test::TempDir;

// The same line also closes the game's initialization, so a wait for it can end before the whole
// spawn is done. Checks on the full spawn therefore use the output returned by Quit.
const char *const kSpawnEnd = "-----------------------------------\n";
// Waiting for this text simply runs into the timeout, which turns waitFor into a timed read.
const char *const kNever = "\x01\x02 never printed";

// The console shows values without their colour codes.
std::string Uncoloured(const std::string &text) { return std::regex_replace(text, std::regex("\\^[0-9]"), ""); }

// Two interchangeable good maps allow a change from one to the other, a third lacks the mp_
// prefix, and the last has a header that makes loading fail.
void MakeFixtureBase(const TempDir &dir) {
  zarvo_test::MakeMinimalBase(dir);
  dir.write("base/main/maps/mp/mp_fixture.d3dbsp", server_test::FixtureBsp());
  dir.write("base/main/maps/mp/mp_other.d3dbsp", server_test::FixtureBsp());
  dir.write("base/main/maps/mp/plain.d3dbsp", server_test::FixtureBsp());
  dir.write("base/main/maps/mp/mp_broken.d3dbsp", "IBSP\x63\0\0\0");  // a version no loader knows
}

// Zone files are switched off so that the map files written above are what the server loads. Extra
// arguments go after the fixed ones.
std::vector<std::string> ServerArgs(const TempDir &dir, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"-nogui",      "+set", "fs_basepath", dir.file("base"), "+set",
                                   "fs_homepath", dir.file("home"), "+set", "useFastFiles", "0"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Everything the server printed after `from`.
std::string After(const std::string &text, const std::string &from) {
  // The result starts with `from` itself, at its first occurrence in the text. If it is absent the
  // result is empty, and a later search for expected text then fails.
  size_t at = text.find(from);
  return at == std::string::npos ? std::string() : text.substr(at);
}

// Returns the first file with that name anywhere below the folder. Tests also use the empty result
// to show that a file was not written.
std::string FindFile(const TempDir &dir, const std::string &name) {
  for (const auto &e : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (e.path().filename() == name) return e.path().string();
  }
  return "";
}

// A path that cannot be opened, including the empty one from a failed FindFile, reads as an empty
// string.
std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The output keeps growing, so earlier answers are still in it. The loop overwrites its result
// with each match and ends with the latest one; 0 means that no answer was found.
int ServerIdOf(const std::string &text) {
  std::smatch m;
  std::regex re("\"sv_serverid\" is: \"(-?[0-9]+)\"");
  std::string last;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    last = (*it)[1];
  }
  return last.empty() ? 0 : std::stoi(last);
}

// Every test gets its own folder and its own server process, so no map, log or cvar carries over
// from one test to the next.
class ServerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeFixtureBase(dir_); }

  // Starts the server and waits until it takes commands.
  void Start(std::vector<std::string> extra = {}) {
    // A failed ASSERT in a helper leaves only that helper, so the test body carries on after it.
    // The captured output is attached to the message for that reason.
    proc_ = std::make_unique<ServerProcess>(ServerArgs(dir_, extra), dir_.path());
    ASSERT_TRUE(proc_->waitFor("--- Common Initialization Complete ---")) << proc_->output();
  }

  // Sends one command and waits for a text it prints.
  void Command(const std::string &line, const std::string &until, int timeoutMs = 10000) {
    // The length is taken before sending, so the same text printed by an earlier command cannot
    // satisfy the wait. An empty `until` matches at once, which makes the call a plain send.
    size_t before = proc_->output().size();
    proc_->send(line + "\n");
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (proc_->output().find(until, before) == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "no \"" << until << "\" after " << line << "\n"
                                                       << proc_->output().substr(before);
      proc_->waitFor(kNever, 50);  // reads whatever arrives for 50 ms
    }
  }

  // Ends the process and returns everything it printed since it was started, not just the part
  // after the quit command.
  std::string Quit() {
    proc_->send("quit\n");
    zarvo_test::ProcessResult r = proc_->wait(20000);
    EXPECT_FALSE(r.timedOut);
    return r.out;
  }

  // Members are destroyed in reverse order, so the process object goes before the folder it runs
  // in. Keep this declaration first.
  TempDir dir_;
  std::unique_ptr<ServerProcess> proc_;
};

TEST_F(ServerProcessTest, ServerCvarsHaveTheirDefaultsAndNoOutsideAddress) {
  Start();
  struct Case {
    const char *name;
    const char *value;
    const char *info;
  } cases[] = {
      {"sv_maxclients", "16", "Maximum number of clients that can connect to a server"},
      {"sv_hostname", "^5Zarvo Server", "Host name of the server"},
      {"sv_fps", "20", "Server frames per second"},
      {"g_gametype", "war", "Current game type"},
      {"protocol", "21", "Protocol version"},
      {"sv_timeout", "40", "Seconds to keep a client on server without a new clientmessage"},
      {"sv_statusfilename", "serverstatus.xml", "Filename to write serverstatus to disk"},
      {"sv_consayname", "^2Server: ^7", "If the server broadcast text-messages this name will be used"},
      // Outside addresses are deployment settings: none is built in.
      {"sv_masterservers", "", nullptr},
      {"sv_updatebackendname", "", "Hostname for the used clientupdatebackend"},
      {"sv_master1", "", "A masterserver name"},
      {"sv_master2", "", "A masterserver name"},
      {"sv_wwwBaseURL", "", "The base url to files for downloading from the HTTP-Server"},
      {"mapname", "", "Current map name"},
  };
  for (const Case &c : cases) {
    // "^5Zarvo Server" is shown as "Zarvo Server", so the expected value has to lose its codes
    // too.
    const std::string value = Uncoloured(c.value);
    std::string expect = std::string("\"") + c.name + "\" is: \"" + value + "\" default: \"" + value + "\"";
    Command(c.name, std::string("\"") + c.name + "\" is:");
    std::string shown = After(proc_->output(), std::string("\"") + c.name + "\" is:");
    // The answer must begin with the expected text, so both the current value and the default are
    // checked. Each cvar is asked for once, which makes the first occurrence the right one.
    EXPECT_EQ(shown.rfind(expect, 0), 0u) << shown.substr(0, shown.find('\n'));
    // A null info means the description is not checked for that cvar.
    if (c.info) {
      EXPECT_NE(shown.find(std::string("info: \"") + c.info + "\""), std::string::npos) << c.name;
    }
  }
  Quit();
}

TEST_F(ServerProcessTest, WithoutAMapRestartsAreRefusedAndMissingMapsNamed) {
  Start();
  Command("map_restart", "Server is not running.\n");
  Command("fast_restart", "Server is not running.\n");
  // The message names the path that was tried, which shows how a plain name is turned into a
  // folder, a name and an extension.
  Command("map nosuch", "Can't find map maps/mp/nosuch.d3dbsp\n");
  // Names that would leave the maps folder never reach a path.
  for (const char *bad : {"../../etc/passwd", "mp_fixture/../../x", "a\\\\b", "mp_fixture.d3dbsp"}) {
    // Only the start of the message is awaited, because what follows depends on the name.
    Command(std::string("map ") + bad, "Can't find map ");
  }
  Command("mapname", "\"mapname\" is:");
  std::string out = Quit();
  // Checked against the complete output: none of the refused commands may have got as far as
  // starting a server.
  EXPECT_EQ(out.find("------ Server Initialization ------"), std::string::npos) << out;
  EXPECT_NE(out.find("\"mapname\" is: \"\""), std::string::npos);
}

TEST_F(ServerProcessTest, WithZoneFilesTheMapsZoneMustExist) {
  // The arguments are written out here because ServerArgs would switch zone files off. The map
  // file itself is present, so the refusal comes from the zone alone.
  proc_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{"-nogui", "+set", "fs_basepath", dir_.file("base"), "+set", "fs_homepath",
                               dir_.file("home")},
      dir_.path());
  ASSERT_TRUE(proc_->waitFor("--- Common Initialization Complete ---")) << proc_->output();
  Command("map mp_fixture", "A mod is required to run custom maps\n");
  std::string out = Quit();
  // In this mode the message gives the bare map name, without the folder and extension seen when
  // map files are used.
  EXPECT_NE(out.find("Can't find map mp_fixture\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("------ Server Initialization ------"), std::string::npos);
}

TEST_F(ServerProcessTest, MapSpawnsInOrderAndSetsTheMapNameAndServerId) {
  Start();
  Command("sv_serverid", "\"sv_serverid\" is:");
  // Read before the spawn, so the later id can be compared with it.
  const int idBefore = ServerIdOf(proc_->output());
  // The mixed case is deliberate: the next command expects the map name in lower case.
  Command("map MP_Fixture", kSpawnEnd);
  Command("mapname", "\"mapname\" is: \"mp_fixture\"");
  Command("sv_serverid", "\"sv_serverid\" is:");
  // The output now holds two answers, and ServerIdOf returns the later one.
  const int idAfter = ServerIdOf(proc_->output());
  std::string out = Quit();

  std::string spawn = After(out, "------ Server Initialization ------\n");
  ASSERT_FALSE(spawn.empty()) << out;
  const char *order[] = {
      "------ Server Initialization ------\n",
      "Server: mp_fixture\n",
      "SV_SpawnServer checksum feed: 0x",
      "----- FS_Startup -----",
      "------- Game Initialization -------\n",
      "gamename: Tarqonia\n",
      "gamedate: Feb 12 2009\n",
      "-----------------------------------\n",
      "Using this server means agreeing to its usage conditions",
      kSpawnEnd,
      "Calculate referenced files checksums...\n",
  };
  // Each search starts one character past the previous hit, so the texts must appear in this
  // order. That also makes the two identical dashed lines match at two separate places.
  size_t at = 0;
  for (const char *line : order) {
    size_t found = spawn.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << spawn;
    at = found + 1;
  }
  // Low byte counts spawns; the rest is the frame clock of the spawn.
  EXPECT_EQ(idAfter & 0xff, (idBefore + 1) & 0xff);
  EXPECT_NE(idAfter, idBefore);
}

TEST_F(ServerProcessTest, MapStartTimeAndNamesWithoutTheMpPrefix) {
  Start();
  Command("map plain", kSpawnEnd);
  Command("g_mapStartTime", "\"g_mapStartTime\" is:");
  // The clip map came from the map file without the prefix, as the debug log names it. Both lines
  // are echoed before either runs, so only the echo's own output says the file is written.
  Command("cm_printall\necho cm_printed", "\ncm_printed\n");
  // Position 0 restricts rfind to the start of the log, so the map's name has to be in its first
  // line.
  EXPECT_EQ(ReadAll(FindFile(dir_, "cm_debug.log")).rfind("ClipMap maps/mp/plain.d3dbsp contains:\nPlanes: ", 0), 0u);
  std::string out = Quit();
  // This time format pads a one-digit day with a space, hence the blank among the characters
  // allowed for its first digit.
  std::regex asctime("\"g_mapStartTime\" is: \"(Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                     "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] "
                     "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\"");
  EXPECT_TRUE(std::regex_search(out, asctime)) << After(out, "]g_mapStartTime");
}

TEST_F(ServerProcessTest, AMapThatFailsToLoadLeavesTheServerStopped) {
  Start();
  Command("map mp_broken", "EXE_ERR_WRONG_MAP_VERSION_NUM");
  // The refusal shows that the failed load did not leave a half-started server behind.
  Command("map_restart", "Server is not running.\n");
  // The server still takes a good map afterwards.
  Command("map mp_fixture", kSpawnEnd);
  Command("mapname", "\"mapname\" is: \"mp_fixture\"");
  Quit();
}

TEST_F(ServerProcessTest, SecondMapWritesTheShutdownDiagnostics) {
  Start();
  Command("map mp_fixture", kSpawnEnd);
  // Checked before the second map is loaded, so the file found later must come from replacing the
  // first game or from quitting.
  EXPECT_EQ(FindFile(dir_, "shutdown_diag.log"), "") << "the first spawn shuts no game down";
  Command("map mp_other", kSpawnEnd);
  std::string out = Quit();

  std::string path = FindFile(dir_, "shutdown_diag.log");
  ASSERT_NE(path, "") << out;
  std::string log = ReadAll(path);
  // Cuts out the first record up to and including the blank line that ends it, because quit adds
  // another one. Without a blank line the addition wraps round, leaving a single character that
  // cannot match.
  std::string block = log.substr(0, log.find("\n\n") + 2);
  // The map name is already that of the new map, since the old game is shut down during the spawn
  // of its successor. Only the time, source line, port, server time and caller address are left
  // open.
  std::regex form(
      "==================== ShutdownGame ====================\n"
      "  time         : [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\n"
      "  reason       : new map load \\(SV_SpawnServer -> mp_other\\)\n"
      "  source       : src/server/sv_init\\.cpp:[0-9]+\n"
      "  clearScripts : 1 \\(full teardown / free scripts\\)\n"
      "  sv.state     : SS_DEAD\n"
      "  sv.restarting: 0\n"
      "  mapname      : mp_other\n"
      "  g_gametype   : war\n"
      "  sv.gametype  : war\n"
      "  fs_game      : \n"
      "  net_port     : [0-9]+\n"
      "  svs.time     : [0-9]+\n"
      "  clients      : 0 players \\+ 0 bots\n"
      "  caller       : 0x[0-9a-f]{8}\n"
      "\n");
  // regex_match has to cover the whole block, so an added, missing or reordered field fails here.
  EXPECT_TRUE(std::regex_match(block, form)) << block;
  // The console line names the source that asked for the shutdown and the file where it is.
  std::smatch line;
  ASSERT_TRUE(std::regex_search(out, line,
                                std::regex("ShutdownGame: reason='new map load \\(SV_SpawnServer -> mp_other\\)' "
                                           "\\(src/server/sv_init\\.cpp:[0-9]+\\) clearScripts=1 state=SS_DEAD "
                                           "map=mp_other gt=war clients=0\\+0b -> (.*) \n")))
      << out;
  // Comparing as paths ignores differences such as a doubled separator between folder and file.
  EXPECT_EQ(std::filesystem::path(line[1].str()), std::filesystem::path(path));
  // quit shuts the game down once more, with the server's reason.
  EXPECT_NE(log.find("  reason       : EXE_SERVERQUIT\n"), std::string::npos) << log;
}

TEST_F(ServerProcessTest, RestartsAndKillserver) {
  Start();
  Command("map mp_fixture", kSpawnEnd);
  // A fast restart keeps the map and restarts only the game, keeping its scripts.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The wait stops at the colon, which keeps the test independent of the line number that follows.
  Command("fast_restart", "ShutdownGame: reason='map_restart (fast restart)' (src/server/sv_init.cpp:");
  // A full restart loads the level again.
  Command("map_restart", kSpawnEnd);
  // Stopping the server must leave the process running and taking commands, as the next two lines
  // show.
  Command("killserver", "---------------------------\n");
  Command("mapname", "\"mapname\" is:");
  Command("map_restart", "Server is not running.\n");
  // After killserver the next map starts the server again.
  Command("map mp_fixture", kSpawnEnd);
  std::string out = Quit();

  // Typed commands are echoed after a "]", so this finds the moment killserver was entered and
  // skips everything printed earlier.
  std::string killed = After(out, "]killserver");
  EXPECT_NE(killed.find("----- Server Shutdown -----\n\nWith the reason: killserver\n"), std::string::npos) << killed;
  EXPECT_NE(killed.find("ShutdownGame: reason='killserver'"), std::string::npos);
  // The first echo of map_restart is the full restart, not the refused one after killserver. Its
  // reason shows that a full restart goes through the same spawn as a new map.
  std::string restart = After(out, "]map_restart");
  EXPECT_NE(restart.find("reason='new map load (SV_SpawnServer -> mp_fixture)'"), std::string::npos);
}

TEST_F(ServerProcessTest, FastRestartTwiceInOneFrameRestartsOnce) {
  Start();
  Command("map mp_fixture", kSpawnEnd);
  // At the default 20 frames per second a frame lasts 50 ms, so the restart is not asked for in
  // the frame of the spawn.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Semicolons put all three commands on one line, so they run together. The query comes last, and
  // its answer tells that both restarts have been handled.
  Command("fast_restart;fast_restart;sv_serverid", "\"sv_serverid\" is:");
  std::string out = Quit();
  std::string after = After(out, "]fast_restart;fast_restart");
  size_t first = after.find("reason='map_restart (fast restart)'");
  ASSERT_NE(first, std::string::npos) << after;
  // Searching from just past the first hit must find nothing, so the second request was ignored
  // instead of being carried over to a later frame.
  EXPECT_EQ(after.find("reason='map_restart (fast restart)'", first + 1), std::string::npos) << after;
}

TEST_F(ServerProcessTest, GametypeChangeTurnsAFastRestartIntoAFullOne) {
  Start();
  Command("map mp_fixture", kSpawnEnd);
  // The empty text makes this return at once. The new game type takes effect only with the restart
  // that follows.
  Command("g_gametype DM", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Waiting for the end of a spawn is itself part of the check, since a fast restart is recognised
  // by its reason line instead.
  Command("fast_restart", kSpawnEnd);
  Command("g_gametype", "\"g_gametype\" is:");
  std::string out = Quit();
  EXPECT_EQ(After(out, "]fast_restart").find("(fast restart)"), std::string::npos);
  // The line break in the search text picks the echo of the query and not that of "g_gametype DM".
  // The value comes back in lower case after the restart.
  EXPECT_NE(After(out, "]g_gametype\n").find("\"g_gametype\" is: \"dm\""), std::string::npos) << out;
}

}  // namespace
