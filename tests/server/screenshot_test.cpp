// Screenshots and module lists on a scratch home: screenshot file names made from player names and
// numbered past the files that exist, the getmodules texts, and what an arriving screenshot or
// module report does (the program it starts, the names it refuses, the slots it ignores); the
// anti-cheat module's identity and game-record services.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "admin/admin.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/g_local.h"
#include "server/server_fixture.h"
#include "server/server_local.h"
#include "server/sv_client.h"
#include "server/sv_cmds.h"
#include "server/sv_screenshot.h"
#include "tests/core/fs_fixture.h"
#include "tests/core/print_capture.h"

namespace {

// Each test gets a home apart from the base path, a zeroed server with eight slots and an empty
// arrival setting. Tests that need the recorder program install it themselves.
class ScreenshotTest : public fs_test::FsTest {
 protected:
  static void SetUpTestSuite() {
    FsTest::SetUpTestSuite();
    server_test::RegisterServerCvars();
    // A negative power means that the command is not registered; the check keeps the operator
    // commands from being added twice in one process.
    if (Cmd_GetPower("getmodules") < 0) SV_AddOperatorCommands();
  }

  void SetUp() override {
    FsTest::SetUp();
    UseSeparateHome();
    MinimalMain();
    Start();
    // Zeroes the client records, so Client() has to fill in just a few fields. The limit of 8 set
    // next makes slot 7 the last valid one.
    server_test::ResetRunningServer();
    Cvar_SetInt(sv_maxclients, 8);
    Cvar_SetString(sv_screenshotArrivedCmd, "");
    print_capture::Take();
  }

  void TearDown() override {
    // Cvars outlive the test, so a later one could otherwise still start a program.
    Cvar_SetString(sv_screenshotArrivedCmd, "");
    Cvar_SetBool(com_sv_running, qfalse);
    FsTest::TearDown();
  }

  static client_s *Client(int slot, int state, const char *name) {
    client_s *cl = &svs.clients[slot];
    cl->state = state;
    cl->netchan.remoteAddress.type = NA_LOOPBACK;
    Ar_strncpyz(cl->name, name, sizeof(cl->name));
    return cl;
  }

  static std::string Console(const std::string &line) {
    // Drops earlier output, so the returned text comes from this command alone.
    print_capture::Take();
    Cmd_ExecuteString(line.c_str());
    return print_capture::Take();
  }

  // A program below home/apps that writes its argument count and arguments, one a line, to
  // home/args.txt (through a temporary, so a reader never sees half of it).
  void InstallRecorder() {
    std::filesystem::create_directories(home_ + "/apps");
    const std::string script = home_ + "/apps/record.sh";
    // The count is written first, so a path split at a space shows. The stream is a temporary,
    // closed at the end of the statement, so the script is complete before it can be run.
    std::ofstream(script) << "#!/bin/sh\nout=\"$(dirname \"$0\")/../args.txt\"\n"
                             "printf '%s\\n' \"$#\" \"$@\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";
    // The new file has no execute permission until this call.
    chmod(script.c_str(), 0700);
    Cvar_SetString(sv_screenshotArrivedCmd, "record.sh");
  }

  // What the recorder wrote, waiting up to five seconds for it; "<none>" when it never ran.
  std::string RecordedArgs(int waitMsec = 5000) const {
    const std::string path = home_ + "/args.txt";
    // Tries at 0, 20 and so on up to and including waitMsec: 300 gives 16 tries. A test that
    // expects no start has to sit out the whole wait, hence the shorter values there.
    for (int waited = 0; waited <= waitMsec; waited += 20) {
      std::ifstream in(path);
      if (in) return std::string(std::istreambuf_iterator<char>(in), {});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "<none>";
  }
};

TEST_F(ScreenshotTest, FilenameCharactersOutsideTheSafeSetBecomeUnderscores) {
  for (unsigned c = 0; c < 256; ++c) {
    const char in = static_cast<char>(c);
    // The range checks use the unsigned value, because char may be signed and bytes from 0x80 up
    // would then be negative. Byte 127 is outside the set and stays as it is.
    const bool replaced = c <= ' ' || c >= 0x80 || strchr(".\"*/:<>?\\|", in) != nullptr;
    EXPECT_EQ(FilenameCharValidate(in), replaced ? '_' : in) << "byte " << c;
  }
  char text[] = "a.b c/d:e!";
  ValidateFilename(text);
  EXPECT_STREQ(text, "a_b_c_d_e!");
}

TEST_F(ScreenshotTest, NamesComeFromThePlayerAndSkipFilesBelowEitherRoot) {
  client_s *cl = Client(1, CS_ACTIVE, "Bad/Name:1");
  char name[SCREENSHOT_NAME_CHARS] = "";
  char path[SCREENSHOT_NAME_CHARS];
  // An empty name is filled from the player's, cleaned: "Bad/Name:1" becomes "Bad_Name_1". The
  // number 0000 follows directly, so the 1 in "Bad_Name_10000" belongs to the name.
  EXPECT_FALSE(SV_ScreenshotBuildName(cl, name, path));
  EXPECT_STREQ(name, "Bad_Name_1");
  EXPECT_STREQ(path, "screenshots/Bad_Name_10000.jpg");

  // Taken numbers are skipped, whether the file lies below the home or the base path.
  fs_test::WriteFile(home_ + "/screenshots/Bad_Name_10000.jpg", "x");
  fs_test::WriteFile(base_ + "/screenshots/Bad_Name_10001.jpg", "x");
  // The first call left the cleaned name in the buffer; emptying it makes the second call take the
  // player's name again.
  name[0] = 0;
  EXPECT_FALSE(SV_ScreenshotBuildName(cl, name, path));
  EXPECT_STREQ(path, "screenshots/Bad_Name_10002.jpg");

  // A given name is cleaned too and numbered like the player's own.
  char given[SCREENSHOT_NAME_CHARS] = "my shot";
  SV_ScreenshotBuildName(cl, given, path);
  EXPECT_STREQ(path, "screenshots/my_shot0000.jpg");

  char out[SCREENSHOT_NAME_CHARS];
  SV_SSFilename(42, "x", out, sizeof(out));
  EXPECT_STREQ(out, "x0042");
  // The number has four digits, so 10000 does not fit and a fixed name is used in place of the
  // given one.
  SV_SSFilename(10000, "x", out, sizeof(out));
  EXPECT_STREQ(out, "screenshot9999.jpg");
}

TEST_F(ScreenshotTest, GetmodulesChecksItsTargetAndRequestsNothing) {
  Client(2, CS_ACTIVE, "Alice");
  EXPECT_EQ(Console("getmodules"),
            "Usage: getmodules <user> <filename>\nUsage: getmodules <user>\nUsage: getmodules all\n"
            "Where user is one of the following: online-playername | online-playerslot\n"
            "online-playername can be a fraction of the playername.\n");
  // The player-handle resolver says its own line before the command's error.
  EXPECT_EQ(Console("getmodules Nobody"), "Player Nobody is not on the server\nError: This player is not online\n");
  EXPECT_EQ(Console("getmodules 2"), "");
  // The usage text writes "all"; the upper-case word shows that case does not matter.
  EXPECT_EQ(Console("getmodules ALL"), "Modules for all requested\n");
  EXPECT_EQ(Cmd_GetPower("getmodules"), 45);
  EXPECT_LT(Cmd_GetPower("getss"), 0) << "the screenshot handler is not a command";
  EXPECT_EQ(svs.clients[2].serverCommandSequence, 0) << "nothing is sent to the client";
}

TEST_F(ScreenshotTest, ScreenshotHandlerNeedsAClientInTheLevel) {
  client_s *cl = Client(3, CS_CONNECTED, "Carol");
  print_capture::Take();
  SV_ScreenshotClient(cl, "shot");
  EXPECT_EQ(print_capture::Take(), "Client must be in a level to take a screenshot.\n");
  cl->state = CS_ACTIVE;
  SV_ScreenshotClient(cl, "shot");
  SV_ScreenshotClient(nullptr, nullptr);
  EXPECT_EQ(print_capture::Take(), "");
  EXPECT_EQ(cl->serverCommandSequence, 0);
}

TEST_F(ScreenshotTest, AnArrivalStartsTheProgramWithTheQuotedFullPath) {
  Client(4, CS_ACTIVE, "Dave");
  InstallRecorder();
  YMCHLP_ScreenshotArrived(4, "screenshots/Dave 0000.jpg");
  // The leading 1 shows that the name with a space arrived as one argument; the relative name has
  // been joined to the home path.
  EXPECT_EQ(RecordedArgs(), "1\n" + home_ + "/screenshots/Dave 0000.jpg\n");
}

TEST_F(ScreenshotTest, UnsafeArrivalsAndProgramsAreRefused) {
  Client(4, CS_ACTIVE, "Dave");
  InstallRecorder();
  struct Case {
    const char *name;
    bool safe;
  };
  // Refused are the empty name, absolute paths, "..", backslashes, drive letters, quotes and line
  // breaks. A quote would end the quoted argument early: a" "b.jpg would reach the program as two
  // arguments.
  const Case cases[] = {
      {"screenshots/a.jpg", true},  {"a.jpg", true},
      {"", false},                  {"/etc/passwd", false},
      {"../outside.jpg", false},    {"screenshots/../../x.jpg", false},
      {"screenshots\\a.jpg", false}, {"c:/a.jpg", false},
      {"a\" \"b.jpg", false},       {"a\nb.jpg", false},
  };
  for (const Case &c : cases) EXPECT_EQ(SV_IsSafeArrivalName(c.name), c.safe ? qtrue : qfalse) << c.name;

  print_capture::Take();
  YMCHLP_ScreenshotArrived(4, "../outside.jpg");
  YMCHLP_ScreenshotArrived(4, "a\" \"--evil.jpg");
  EXPECT_NE(print_capture::Take().find("outside the home path: ignored"), std::string::npos);
  // Slots of sv_maxclients and beyond are nobody: nothing arrives for them.
  YMCHLP_ScreenshotArrived(8, "screenshots/a.jpg");
  YMCHLP_ScreenshotArrived(-1, "screenshots/a.jpg");
  // One wait covers the four calls above, since a start by any of them would leave the same file.
  EXPECT_EQ(RecordedArgs(300), "<none>");

  // Now the arrival name is acceptable and the program setting is what gets refused: from
  // home/apps this path leads out of the directory.
  Cvar_SetString(sv_screenshotArrivedCmd, "../record.sh");
  YMCHLP_ScreenshotArrived(4, "screenshots/a.jpg");
  EXPECT_NE(print_capture::Take().find("Commandlines containing \"..\" are not allowed\n"), std::string::npos);
  EXPECT_EQ(RecordedArgs(300), "<none>");

  // With the setting empty an arrival starts nothing and says nothing.
  Cvar_SetString(sv_screenshotArrivedCmd, "");
  YMCHLP_ScreenshotArrived(4, "screenshots/a.jpg");
  YMCHLP_ModuleArrived(4, 1, 2);
  EXPECT_EQ(print_capture::Take(), "");
  EXPECT_EQ(RecordedArgs(300), "<none>");
}

TEST_F(ScreenshotTest, IdentityRecordRoundTripsAndGameValuesNeedAGame) {
  client_s *cl = Client(5, CS_ACTIVE, "Eve");
  cl->steamId = 11;
  cl->altId = 22;
  cl->playerId = 33;
  cl->authState = -1;
  Ar_strncpyz(cl->guidText, "0123456789abcdef", sizeof(cl->guidText));
  ymcEmuClientData_t data{};
  YMCHLP_GetEmuClientData(5, &data);
  EXPECT_EQ(data.steamId, 11u);
  EXPECT_EQ(data.altId, 22u);
  EXPECT_EQ(data.playerId, 33u);
  EXPECT_EQ(data.authState, -1);
  EXPECT_STREQ(data.guidText, "0123456789abcdef");
  data.steamId = 44;
  data.playerId = 55;
  Ar_strncpyz(data.guidText, "fedcba9876543210", sizeof(data.guidText));
  YMCHLP_SetEmuClientData(5, &data);
  EXPECT_EQ(cl->steamId, 44u);
  EXPECT_EQ(cl->playerId, 55u);
  EXPECT_STREQ(cl->guidText, "fedcba9876543210");
  // Outside the slots nothing is read or written.
  ymcEmuClientData_t untouched{};
  YMCHLP_GetEmuClientData(8, &untouched);
  EXPECT_EQ(untouched.steamId, 0u);
  YMCHLP_SetEmuClientData(8, &data);
  // The array has a record 8, but sv_maxclients is 8, so the setting and not the array's size is
  // the limit; 44 here would reveal a write.
  EXPECT_EQ(svs.clients[8].steamId, 0u);

  // None of the game values below is -7, so an untouched array can be told from one filled with
  // zeros.
  int values[YMC_GAME_CLIENT_VALUES] = {-7, -7, -7, -7, -7, -7, -7};
  YMCHLP_GetGameClientData(5, values);
  EXPECT_EQ(values[0], -7) << "no game runs: nothing is read";
  std::vector<gclient_s> clients(8);
  gclient_s &gc = clients[5];
  gc.session.connected = CON_CONNECTED;
  gc.session.sessionState = SESS_STATE_DEAD;
  gc.session.netClientState.team = TEAM_ALLIES;
  gc.session.score = 300;
  gc.session.kills = 4;
  gc.session.deaths = 2;
  gc.session.assists = 1;
  sv.gameClients = clients.data();
  sv.gameClientSize = sizeof(gclient_s);
  YMCHLP_GetGameClientData(5, values);
  const int expected[YMC_GAME_CLIENT_VALUES] = {CON_CONNECTED, SESS_STATE_DEAD, TEAM_ALLIES, 300, 4, 2, 1};
  for (int i = 0; i < YMC_GAME_CLIENT_VALUES; ++i) EXPECT_EQ(values[i], expected[i]) << "value " << i;
  // The vector is destroyed when the test ends; without this the server record would keep a
  // pointer to freed memory.
  sv.gameClients = nullptr;
}

}  // namespace
