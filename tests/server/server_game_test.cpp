// The services the game module calls and the game's shutdown records, in process: commands and
// drops by client number, userinfo, the two configstrings the game sets, contact tests, entity
// numbering errors, the shutdown reason and error records and the game type rule.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/arshared.h"
#include "core/common.h"
#include "core/common_private.h"
#include "core/cvar.h"
#include "core/sys_platform.h"
#include "game/game.h"
#include "net/msg.h"
#include "net/netchan.h"
#include "script/script.h"
#include "server/server_local.h"
#include "tests/core/fs_fixture.h"
#include "tests/core/print_capture.h"
#include "tests/server/server_fixture.h"
#include "tests/support/loopback.h"

namespace {

// A second passes between two clock reads, so provoked drop errors never count as an error storm.
long long SteppingClock() {
  // The counter lives as long as the process, so it keeps rising from one test to the next: the
  // first read gives 1000000, the second 2000000.
  static long long now = 0;
  return now += 1000000;
}

// Each test starts with four active clients in slots 0 to 3, so 4 is the first number past the end
// and serves as the bad index in the tests below.
class ServerGameTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, because SetUp already writes to sv_maxclients.
  // Cvar values are not reset between tests, so a test that changes one has to put it back.
  static void SetUpTestSuite() { server_test::RegisterServerCvars(); }

  void SetUp() override {
    // The clock is process-wide state. It is swapped in before anything else here and taken out
    // again in TearDown, so that other suites do not run on stepped time.
    Sys_SetClockSource(SteppingClock);
    server_test::ResetRunningServer();
    Cvar_SetInt(sv_maxclients, 4);
    for (int i = 0; i < 4; ++i) {
      client_s &cl = svs.clients[i];
      net_address_t loopback{};
      loopback.type = NA_LOOPBACK;
      // The channel works in buffers that belong to the client slot itself, so it must not be used
      // after svs is cleared without being set up again.
      Netchan_Setup(NS_SERVER, &cl.netchan, &loopback, i, cl.outgoingBuffer, sizeof(cl.outgoingBuffer),
                    cl.fragmentBuffer, sizeof(cl.fragmentBuffer));
      cl.state = CS_ACTIVE;
    }
    // Capture starts last, which keeps what the setup prints out of the text a test examines.
    print_capture::Start();
  }

  void TearDown() override {
    Sys_SetClockSource(nullptr);
    print_capture::Take();
  }

  // Commands sit in a ring, and the sequence number masked with the size less one gives the entry.
  // This needs a power of two: in a ring of 128, sequence 130 would be entry 130 & 127 = 2.
  // Sequence 0 means that nothing was queued yet.
  static std::string LastCommand(int slot) {
    const client_s &cl = svs.clients[slot];
    if (cl.serverCommandSequence == 0) return "";
    return cl.serverCommands[cl.serverCommandSequence & (MAX_RELIABLE_COMMANDS - 1)].text;
  }

  // The result is cut to 63 characters, which is enough for the short numbers and vectors compared
  // here.
  static std::string Configstring(int index) {
    char buffer[64];
    SV_GetConfigstring(index, buffer, sizeof(buffer));
    return buffer;
  }

  // Runs a call that must end in a drop error and returns the error's text.
  template <class F>
  static std::string DropText(F call) {
    // A drop error arrives as a thrown ComErrorJump that holds only the code compared here; the
    // text is taken from com_errorMessage. A call that returns normally records a failure and
    // yields an empty string, so the caller's comparison with a real message fails as well.
    try {
      call();
    } catch (const ComErrorJump &e) {
      EXPECT_EQ(e.code, ERR_DROP);
      return com_errorMessage;
    }
    ADD_FAILURE() << "no drop error";
    return "";
  }
};

TEST_F(ServerGameTest, CommandsReachAllOrOneClientAndOtherNumbersNobody) {
  // Client number -1 addresses every client. The percent sign is stored as a full stop, which is
  // why "%d" is expected back as ".d".
  SV_GameSendServerCommand(-1, 1, "h \"to all %d\"");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(LastCommand(i), "h \"to all .d\"") << "percent signs stay text";
  SV_GameSendServerCommand(2, 1, "e \"two\"");
  EXPECT_EQ(LastCommand(2), "e \"two\"");
  // Slot 1 still has the broadcast as its newest command, which shows that the command for slot 2
  // went to that slot alone.
  EXPECT_EQ(LastCommand(1), "h \"to all .d\"");
  // 4 is one past the last slot, -2 lies just below the broadcast number and 64 is far outside.
  // Sequence numbers are compared instead of texts, so even a repeated text would be noticed.
  for (int n : {4, -2, 64}) {
    int before[4];
    for (int i = 0; i < 4; ++i) before[i] = svs.clients[i].serverCommandSequence;
    SV_GameSendServerCommand(n, 1, "e \"nobody\"");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(svs.clients[i].serverCommandSequence, before[i]) << n;
  }
  // The bad number must neither raise a drop error, which would end the test as an uncaught
  // exception, nor touch the last valid slot.
  SV_GameDropClient(4, "ignored");
  EXPECT_EQ(svs.clients[3].state, CS_ACTIVE);
}

// An out-of-range number gives each reader's own empty answer: "" for the GUID, 0 for the id and
// the ping, a null pointer for name and clan. Code that prints a name therefore has to test for
// null first.
TEST_F(ServerGameTest, ClientReadersAnswerBadNumbersNeutrally) {
  Ar_strncpyz(svs.clients[1].guidText, "0123456789abcdef", sizeof(svs.clients[1].guidText));
  svs.clients[1].playerId = 77;
  EXPECT_STREQ(SV_GetGuid(1), "0123456789abcdef");
  EXPECT_STREQ(SV_GetGuid(4), "");
  EXPECT_EQ(SV_GetPlayerXuid(1), 77u);
  EXPECT_EQ(SV_GetPlayerXuid(-1), 0u);
  EXPECT_EQ(SV_GetPlayerName(4), nullptr);
  EXPECT_EQ(SV_GetPlayerClan(-1), nullptr);
  svs.clients[1].ping = 48;
  svs.clients[1].lastUserCmd.serverTime = 1234;
  EXPECT_EQ(SV_GetClientPing(1), 48);
  EXPECT_EQ(SV_GetClientPing(64), 0);
  UserCmd cmd;
  SV_GetUsercmd(1, &cmd);
  EXPECT_EQ(cmd.serverTime, 1234);
  // The same variable is used again while it still holds 1234, so reading 0 proves that a bad
  // number clears the output instead of leaving it as it was.
  SV_GetUsercmd(-5, &cmd);
  EXPECT_EQ(cmd.serverTime, 0);
  // The call for slot 4 has to return quietly; the valid call after it shows that the setter still
  // works.
  SV_GameSetUndercoverState(4, 1);
  SV_GameSetUndercoverState(1, 1);
  EXPECT_EQ(svs.clients[1].undercover, 1);
  EXPECT_EQ(SV_GameGetMaxClients(), 4);
}

TEST_F(ServerGameTest, UserinfoCopiesAreBoundedAndBadArgumentsDrop) {
  // Setting the userinfo also refreshes the client's name from the "name" key.
  SV_SetUserinfo(1, "\\name\\A_very_long_player_name_that_goes_on_and_on\\rate\\25000");
  EXPECT_STREQ(svs.clients[1].name, "A_very_long_player_name_that_go");  // 31 characters
  // Eight bytes hold seven characters and the terminator: a backslash, "name", a second backslash
  // and the "A".
  char small[8];
  SV_GetUserinfo(1, small, sizeof(small));
  EXPECT_STREQ(small, "\\name\\A");
  // A null string counts as an empty userinfo, and the name derived from it is emptied too.
  SV_SetUserinfo(1, nullptr);
  EXPECT_STREQ(svs.clients[1].userinfo, "");
  EXPECT_STREQ(svs.clients[1].name, "");

  char buffer[16];
  // Each call has one bad argument, so the message can be tied to a single check. The comparison
  // is exact, including the line break that only the SV_SetUserinfo message ends with.
  EXPECT_EQ(DropText([&] { SV_GetUserinfo(1, buffer, 0); }), "SV_GetUserinfo: bufferSize == 0");
  EXPECT_EQ(DropText([&] { SV_GetUserinfo(4, buffer, sizeof(buffer)); }), "SV_GetUserinfo: bad index 4");
  EXPECT_EQ(DropText([&] { SV_SetUserinfo(-1, ""); }), "SV_SetUserinfo: bad index -1\n");
  EXPECT_EQ(DropText([&] { SV_GetServerinfo(buffer, -3); }), "SV_GetServerinfo: bufferSize == -3");
  EXPECT_EQ(DropText([] { SV_SvEntityForNum(1024); }), "SV_SvEntityForNum: bad number");
  EXPECT_EQ(DropText([] { SV_SvEntityForNum(-1); }), "SV_SvEntityForNum: bad number");
  EXPECT_EQ(DropText([] { SV_SvEntityForGentity(nullptr); }), "SV_SvEntityForGentity: bad gEnt");
}

TEST_F(ServerGameTest, GameEndTimeChangesOnlyBeyondHalfASecond) {
  // The stored value is the reference. 10500 is 500 away from 10000 and leaves it alone; 10501 is
  // 501 away and replaces it.
  SV_SetConfigstring(CS_GAME_ENDTIME, "10000");
  SV_SetGameEndTime(10500);
  EXPECT_EQ(Configstring(CS_GAME_ENDTIME), "10000");
  SV_SetGameEndTime(10501);
  EXPECT_EQ(Configstring(CS_GAME_ENDTIME), "10501");
  SV_SetConfigstring(CS_GAME_ENDTIME, "soon");  // not a number: counts as 0
  // Measured from 0, a time of 400 is within the limit, so the unreadable text stays in place; 501
  // is beyond it and overwrites the text.
  SV_SetGameEndTime(400);
  EXPECT_EQ(Configstring(CS_GAME_ENDTIME), "soon");
  SV_SetGameEndTime(501);
  EXPECT_EQ(Configstring(CS_GAME_ENDTIME), "501");

  const vec3_t centre = {1.5f, -2.0f, 300.0f};
  // The centre is kept in two forms, as text in the configstring without trailing zeros and as
  // floats in svs, and both have to be updated.
  SV_SetMapCenter(centre);
  EXPECT_EQ(Configstring(CS_MAP_CENTER), "1.5 -2 300");
  EXPECT_EQ(svs.mapCenter[2], 300.0f);
}

TEST_F(ServerGameTest, RoundContactShapes) {
  // Value initialisation leaves the entity's origin at zero, so the boxes below are placed
  // relative to the entity. maxs[0] acts as its radius and maxs[2] bounds its height.
  gentity_s ent{};
  ent.r.maxs[0] = 10.0f;
  ent.r.maxs[2] = 50.0f;
  const vec3_t centredMins = {-5.0f, -5.0f, 0.0f};
  const vec3_t centredMaxs = {5.0f, 5.0f, 10.0f};
  const vec3_t farMins = {995.0f, -5.0f, 0.0f};
  const vec3_t farMaxs = {1005.0f, 5.0f, 10.0f};
  const vec3_t highMins = {-5.0f, -5.0f, 60.0f};
  const vec3_t highMaxs = {5.0f, 5.0f, 70.0f};

  // Ring: contact outside the inner radius, none in the middle (half 5 + 10 - 64 < 0 squared 49
  // > 0 at the centre: no contact).
  ent.r.svFlags = SVF_DISK;
  // The far box is centred 1000 units out, well past the 49 that remains after squaring and
  // comparing, so it touches.
  EXPECT_TRUE(SV_EntityContact(farMins, farMaxs, &ent));
  ent.r.maxs[0] = 100.0f;  // inner radius 5 + 100 - 64 = 41
  // This box is centred at distance 0, inside the inner radius of 41. The far box at 1000 is
  // outside it and still touches, so the ring has no outer limit at that distance.
  EXPECT_FALSE(SV_EntityContact(centredMins, centredMaxs, &ent));
  EXPECT_TRUE(SV_EntityContact(farMins, farMaxs, &ent));

  // Upright cylinder: within the radius and overlapping in height.
  ent.r.maxs[0] = 10.0f;
  ent.r.svFlags = SVF_CYLINDER;
  EXPECT_TRUE(SV_EntityContact(centredMins, centredMaxs, &ent));
  EXPECT_FALSE(SV_EntityContact(farMins, farMaxs, &ent));
  // Sideways this box is centred on the entity, so only height can rule it out: it starts at 60,
  // above the 50 in maxs[2].
  EXPECT_FALSE(SV_EntityContact(highMins, highMaxs, &ent));
}

// The diagnostics file needs a filesystem: a scratch base and home.
class ShutdownDiagTest : public fs_test::FsTest {
 protected:
  // The order matters: the base fixture prepares the scratch folders, the cvars are registered
  // before Start, and sv and svs are cleared after it so that nothing from startup shows in the
  // records. The cleared sv is what prints as SS_DEAD.
  void SetUp() override {
    fs_test::FsTest::SetUp();
    server_test::RegisterServerCvars();
    MinimalMain();
    Start();
    memset(&sv, 0, sizeof(sv));
    memset(&svs, 0, sizeof(svs));
    Cvar_SetInt(sv_maxclients, 4);
  }

  // Searching by file name spares the test from knowing the game folder. An empty string means
  // that no record file exists.
  std::string DiagFile() const {
    for (const auto &e : std::filesystem::recursive_directory_iterator(root_)) {
      if (e.path().filename() == "shutdown_diag.log") return fs_test::ReadOSFile(e.path().string());
    }
    return "";
  }
};

TEST_F(ShutdownDiagTest, RecordsNameTheReasonAndTheErrorOnce) {
  // One active player, one bot that is only connected and one zombie: the zombie is not counted,
  // which gives the "1+1b" expected below.
  svs.clients[0].state = CS_ACTIVE;
  svs.clients[0].netchan.remoteAddress.type = NA_IP;
  svs.clients[1].state = CS_CONNECTED;
  svs.clients[1].netchan.remoteAddress.type = NA_BOT;
  svs.clients[2].state = CS_ZOMBIE;
  svs.time = 4321;
  // Shutdown does nothing while this is 0, as the end of the test shows, so it is raised by hand
  // before each shutdown.
  gameInitialized = 1;
  // Error and reason are stored first and picked up by the next shutdown. Code 7 has no name and
  // prints as ERR_?, and the null caller prints as 0x00000000.
  SV_SetGameShutdownError(7, "something broke", nullptr);
  SV_SetGameShutdownReason("test reason", "src/test", 12);
  SV_ShutdownGameProgs();
  std::string out = print_capture::Take();
  EXPECT_NE(out.find("ShutdownGame: reason='test reason' (src/test:12) clearScripts=1 state=SS_DEAD map= gt=war "
                     "clients=1+1b -> " + home_ + "/" + fs_gamedir + "/shutdown_diag.log \n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("ShutdownGame: ^1real cause^7 = Com_Error 7 (ERR_?): something broke\n"), std::string::npos)
      << out;
  EXPECT_EQ(gameInitialized, 0);
  std::string log = DiagFile();
  // The match stops after "0x" because the caller's address differs between builds.
  EXPECT_NE(log.find("  svs.time     : 4321\n  clients      : 1 players + 1 bots\n  caller       : 0x"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("  --- triggered by Com_Error (THE REAL WHY) ---\n  errorCode    : 7 (ERR_?)\n"
                     "  errorMessage : something broke\n  Com_Error at : 0x00000000\n\n"),
            std::string::npos)
      << log;

  // The records were consumed: a second shutdown knows neither.
  gameInitialized = 1;
  // Calling this directly with 0 keeps the scripts, while SV_ShutdownGameProgs above reported
  // clearScripts=1.
  SV_ShutdownGameVM(0);
  out = print_capture::Take();
  EXPECT_NE(out.find("ShutdownGame: reason='(unspecified)' (?:0) clearScripts=0"), std::string::npos) << out;
  EXPECT_EQ(out.find("real cause"), std::string::npos) << out;
  log = DiagFile();
  // Records are appended, so the newest is last. Its heading has a run of equals signs on both
  // sides of the title, and rfind lands on the right-hand run, so the text from there on belongs
  // to the second record alone.
  std::string second = log.substr(log.rfind("===================="));
  EXPECT_NE(second.find("  reason       : (unspecified)\n  source       : ?:0\n"
                        "  clearScripts : 0 (map_restart / keep scripts)\n"),
            std::string::npos)
      << second;
  EXPECT_EQ(second.find("THE REAL WHY"), std::string::npos);
  gameInitialized = 0;

  // Not initialised: nothing to shut down.
  SV_ShutdownGameProgs();
  EXPECT_EQ(print_capture::Take().find("ShutdownGame"), std::string::npos);
}

TEST_F(ShutdownDiagTest, FileIsOwnerOnlyAndKeptToABoundedSizeWithOnePreviousPart) {
  std::string path;
  // Runs one complete shutdown and notes where the record file is. The name must match exactly, so
  // the ".old" part is not picked up.
  auto shutDown = [&path, this] {
    gameInitialized = 1;
    SV_ShutdownGameProgs();
    for (const auto &e : std::filesystem::recursive_directory_iterator(root_)) {
      if (e.path().filename() == "shutdown_diag.log") path = e.path().string();
    }
  };
  shutDown();
  ASSERT_FALSE(path.empty());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "created owner-only";

  // A file from an older version, readable by all and already large: it is made private, and the
  // next record starts a new file after it is kept once as the previous part.
  chmod(path.c_str(), 0644);
  fs_test::WriteFile(path, std::string(300 * 1024, 'x'));
  shutDown();
  const std::string old = path + ".old";
  ASSERT_TRUE(fs_test::Exists(old));
  // The size is still exactly 307200 bytes, so the new record was not added before the file was
  // moved aside.
  EXPECT_EQ(fs_test::ReadOSFile(old).size(), 300u * 1024);
  const std::string fresh = fs_test::ReadOSFile(path);
  // rfind with position 0 can match only at the very start, which makes it a prefix test.
  EXPECT_EQ(fresh.rfind("==================== ShutdownGame", 0), 0u) << "the new file holds the new record alone";
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Many map changes: the two parts together stay bounded.
  for (int i = 0; i < 1200; ++i) shutDown();
  const size_t total = fs_test::ReadOSFile(path).size() + fs_test::ReadOSFile(old).size();
  EXPECT_LE(total, 2u * 260 * 1024);
  EXPECT_EQ(fs_test::ReadOSFile(old).find("xxxx"), std::string::npos) << "the oldest part was dropped";
  gameInitialized = 0;
}

// Numbers without a name give a printable placeholder instead of a null pointer, so the result can
// go straight into a message.
TEST(ServerGameNames, ErrorCodesAndStates) {
  EXPECT_STREQ(SV_ErrorCodeName(ERR_SERVERDISCONNECT), "ERR_SERVERDISCONNECT");
  EXPECT_STREQ(SV_ErrorCodeName(ERR_SCRIPT), "ERR_SCRIPT");
  EXPECT_STREQ(SV_ErrorCodeName(7), "ERR_?");
  EXPECT_STREQ(SV_ErrorCodeName(-1), "ERR_?");
  EXPECT_STREQ(SV_StateName(SS_LOADING), "SS_LOADING");
  EXPECT_STREQ(SV_StateName(3), "SS_?");
}

TEST_F(ServerGameTest, GameTypeIsLowerCasedAndCut) {
  Cvar_Set("g_gametype", "DM");
  SV_SetGametype();
  EXPECT_STREQ(sv_g_gametype->current.string, "dm");
  // Eighty letters go in and 63 come out, already in lower case.
  std::string longName(80, 'X');
  Cvar_Set("g_gametype", longName.c_str());
  SV_SetGametype();
  EXPECT_EQ(std::string(sv_g_gametype->current.string), std::string(63, 'x'));
  // Puts the default back, because the cvar outlives this test and the shutdown records expect
  // "gt=war".
  Cvar_SetString(sv_g_gametype, "war");
}

TEST_F(ServerGameTest, MapNamesThatAreNotPlainWordsAreRefused) {
  for (const char *good : {"mp_yards", "MP_Backlot2", "mp-test_1"}) EXPECT_TRUE(SV_IsValidMapName(good)) << good;
  std::string tooLong(64, 'a');
  // Each entry breaks the rule in its own way: empty, parent folder, slash, backslash, dot, colon,
  // space, semicolon, and a length of 64.
  for (const char *bad : {"", "../x", "mp/x", "a\\b", "mp.x", "c:x", "a b", "x;quit", tooLong.c_str()}) {
    EXPECT_FALSE(SV_IsValidMapName(bad)) << bad;
  }
  // The existence check has to refuse such a name by itself, without relying on its caller to test
  // the name first.
  EXPECT_FALSE(SV_MapExists("../../etc/passwd"));
}

}  // namespace

namespace {

TEST(ServerHunkUsage, TheValueAfterTheMapsPathIsTaken) {
  struct Case {
    const char *text;
    int found;
    int usage;
  } cases[] = {
      {"maps/mp/mp_a.d3dbsp 100 maps/mp/mp_b.d3dbsp 200", 1, 200},
      {"MAPS/MP/MP_B.D3DBSP 300", 1, 300},  // any letter case
      {"maps/mp/mp_b.d3dbsp", 0, -1},       // no value after it: unchanged
      {"maps/mp/mp_a.d3dbsp 100", 0, -1},
      {"", 0, -1},
  };
  for (const Case &c : cases) {
    // Starting from -1 makes an untouched output visible, so a failed search must leave the
    // caller's value alone. In the first case the 100 belongs to another map and is skipped in
    // favour of 200.
    int usage = -1;
    EXPECT_EQ(SV_ParseExpectedHunkUsage(c.text, "maps/mp/mp_b.d3dbsp", &usage), c.found) << c.text;
    EXPECT_EQ(usage, c.usage) << c.text;
  }
}

}  // namespace

namespace {

// Out-of-band packets the server sent to loopback peers since the last call.
std::vector<std::string> DrainLoopback() { return zarvo_test::DrainLoopPackets({NS_CLIENT, NS_SERVER}); }

// Lists the commands queued after the last one sent, oldest first. With 3 sent and a sequence of 5
// it returns numbers 4 and 5.
std::vector<std::string> Pending(const client_s &cl) {
  std::vector<std::string> out;
  for (int s = cl.serverCommandSent + 1; s <= cl.serverCommandSequence; ++s) {
    out.push_back(cl.serverCommands[s & (MAX_RELIABLE_COMMANDS - 1)].text);
  }
  return out;
}

TEST_F(ServerGameTest, FinalMessageReachesEveryClientTwiceInItsForm) {
  // Throws away packets left from earlier tests, which would otherwise upset the counts below.
  DrainLoopback();
  client_s *remote = &svs.clients[0];
  // Only the address type changes. It makes this active client count as remote, and so it receives
  // the final command that the loopback client does not.
  remote->netchan.remoteAddress.type = NA_IP;
  Ar_strncpyz(remote->name, "Ann", sizeof(remote->name));
  client_s *local = &svs.clients[1];  // loopback, active
  client_s *connected = &svs.clients[2];
  connected->state = CS_CONNECTED;
  svs.clients[3].state = CS_ZOMBIE;

  SV_FinalMessage("EXE_SERVERQUIT", qtrue);
  // Queued and sent once a pass: the message sent at once carries it.
  EXPECT_EQ(LastCommand(0), "w \"EXE_SERVERQUIT\"");
  EXPECT_EQ(remote->serverCommandSent, remote->serverCommandSequence);
  EXPECT_TRUE(Pending(*local).empty()) << "a loopback client gets no final command";
  EXPECT_EQ(local->nextSnapshotTime, -1) << "but is sent a snapshot at once";
  EXPECT_TRUE(Pending(*connected).empty());
  // The connected and the zombie slot get the out-of-band text; the active loopback client its
  // message on the channel.
  std::vector<std::string> packets = DrainLoopback();
  std::vector<std::string> outOfBand;
  for (const std::string &p : packets) {
    // Four 0xff bytes at the front mark a packet sent outside any channel.
    if (p.compare(0, 4, "\xff\xff\xff\xff") == 0) outOfBand.push_back(p);
  }
  ASSERT_EQ(outOfBand.size(), 2u);
  EXPECT_GT(packets.size(), outOfBand.size());
  // The literal is split because a hex escape takes in every hex digit that follows, and the "d"
  // of "disconnect" would become part of the last one.
  for (const std::string &p : outOfBand) EXPECT_EQ(p, "\xff\xff\xff\xff" "disconnect EXE_SERVERQUIT");

  // Marks everything as sent and acknowledged, so the second call begins with no commands
  // outstanding.
  remote->serverCommandSent = remote->serverCommandSequence;
  remote->serverCommandAcknowledge = remote->serverCommandSequence;
  SV_FinalMessage("", qfalse);
  // With an empty message and qfalse the command carries the client's own name and a PB suffix
  // instead of the reason text.
  EXPECT_EQ(LastCommand(0), "w \"Ann^7 \" PB");
  DrainLoopback();
}

}  // namespace
