// The server frame in process: game steps of 1/sv_fps seconds scaled by timescale, the wait that
// runs no frame, the carried remainders, catching up, the one- and ten-second tasks, the counter
// wraps that restart the map, client time-outs; and the records' small accessors and cvar table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/arshared.h"
#include "core/common.h"
#include "core/common_private.h"
#include "core/cvar.h"
#include "core/sys_platform.h"
#include "net/netchan.h"
#include "script/script.h"
#include "server/server_local.h"
#include "tests/core/print_capture.h"
#include "tests/server/server_fixture.h"

namespace {

// The clock the tests set (microseconds).
long long g_clockUsec;
long long FixedClock() { return g_clockUsec; }

class ServerFrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_test::RegisterServerCvars(); }

  void SetUp() override {
    server_test::ResetRunningServer();
    Cvar_SetFloat(com_timescale, 1.0f);
    Cvar_SetInt(sv_maxclients, 8);
    SetFps(20);
    print_capture::Start();
  }

  void TearDown() override {
    Sys_SetClockSource(nullptr);
    Cvar_SetBool(com_sv_running, qfalse);
    Cvar_SetString(sv_mapname, "");
    print_capture::Take();
  }

  static void SetFps(int fps) {
    Cvar_SetInt(sv_fps, fps);
    sv.frameUsec = 1000000 / fps;
  }

  // Makes Sys_Seconds() answer `seconds` from now on.
  static void SetUptimeSeconds(int seconds) {
    g_clockUsec = 1000000000000LL;
    Sys_SetClockSource(FixedClock);
    long long base = g_clockUsec / 1000000 - Sys_Seconds();
    g_clockUsec = (base + seconds) * 1000000;
  }
};

TEST_F(ServerFrameTest, FramesLastOneOverSvFpsScaledByTimescaleAndAtLeastAMillisecond) {
  struct Case {
    int fps;
    float timescale;
    unsigned int frameUsec;
  } cases[] = {
      {1, 1.0f, 1000000}, {20, 1.0f, 50000}, {30, 1.0f, 33333}, {250, 1.0f, 4000},
      {250, 0.1f, 1000},  // 400 us raised to the minimum
      {20, 2.0f, 100000}, {20, 0.5f, 25000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "sv_fps " << c.fps << " timescale " << c.timescale);
    memset(&svs, 0, sizeof(svs));
    sv.timeResidual = 0;
    SetFps(c.fps);
    Cvar_SetFloat(com_timescale, c.timescale);
    // Short of a frame: only the network wait, no frame.
    EXPECT_EQ(SV_Frame(c.frameUsec - 1), 0);
    EXPECT_EQ(svs.time, 0);
    EXPECT_EQ(sv.timeResidual, c.frameUsec - 1);
    EXPECT_EQ(SV_Frame(1), 1);
    EXPECT_EQ(svs.time, static_cast<int>(c.frameUsec / 1000));
    EXPECT_EQ(svs.timeResidual, static_cast<int>(c.frameUsec % 1000));
    EXPECT_EQ(sv.timeResidual, 0u);
  }
}

TEST_F(ServerFrameTest, SubMillisecondRemaindersCarryOverAndLateFramesCatchUp) {
  SetFps(30);
  const int times[] = {33, 66, 99, 133};
  const int remainders[] = {333, 666, 999, 332};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(SV_Frame(33333), 1);
    EXPECT_EQ(svs.time, times[i]);
    EXPECT_EQ(svs.timeResidual, remainders[i]);
  }
  memset(&svs, 0, sizeof(svs));
  sv.timeResidual = 0;
  SetFps(20);
  EXPECT_EQ(SV_Frame(200000 + 10), 1);  // four steps in one call
  EXPECT_EQ(svs.time, 200);
  EXPECT_EQ(sv.timeResidual, 10u);
}

TEST_F(ServerFrameTest, WithoutAMapTheFrameSleepsAndCountsAsAFrame) {
  Cvar_SetBool(com_sv_running, qfalse);
  long long before = Sys_MicrosecondsLong();
  EXPECT_EQ(SV_Frame(123456), 1);
  EXPECT_GE(Sys_MicrosecondsLong() - before, 19000);
  EXPECT_EQ(svs.time, 0);
  EXPECT_EQ(sv.timeResidual, 0u);
}

TEST_F(ServerFrameTest, UptimeIsToldInMinutesHoursOrDaysEveryTenSeconds) {
  struct Case {
    int seconds;
    const char *text;
  } cases[] = {{0, "0 minutes"},    {14399, "239 minutes"}, {14400, "4 hours"},
               {259199, "71 hours"}, {259200, "3 days"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.seconds);
    memset(&svs, 0, sizeof(svs));
    sv.timeResidual = 0;
    SetUptimeSeconds(c.seconds);
    SV_Frame(50000);  // the first frame of a map runs both tasks
    EXPECT_STREQ(sv_uptime->current.string, c.text);
  }
  // The next update waits for ten seconds of server time.
  memset(&svs, 0, sizeof(svs));
  sv.timeResidual = 0;
  SetUptimeSeconds(60);
  SV_Frame(50000);
  EXPECT_STREQ(sv_uptime->current.string, "1 minutes");
  SetUptimeSeconds(120);
  int changedAt = 0;
  for (int i = 0; i < 300 && !changedAt; ++i) {
    SV_Frame(50000);
    if (strcmp(sv_uptime->current.string, "1 minutes")) changedAt = svs.time;
  }
  EXPECT_STREQ(sv_uptime->current.string, "2 minutes");
  // Ten seconds after the first run, at the next one-second check (they come 1,050 ms apart).
  EXPECT_GT(changedAt, 10050);
  EXPECT_LE(changedAt, 10050 + 1050);
}

TEST_F(ServerFrameTest, KillCheckShutsTheServerDownOnceASecond) {
  SV_Frame(50000);  // runs the one-second task: the next is due a second later
  Cvar_SetBool(sv_killserver, qtrue);
  for (int i = 0; i < 19; ++i) SV_Frame(50000);
  EXPECT_TRUE(com_sv_running->current.enabled) << "checked only once a second";
  SV_Frame(50000);
  SV_Frame(50000);
  EXPECT_FALSE(com_sv_running->current.enabled);
  EXPECT_FALSE(sv_killserver->current.enabled);
  std::string out = print_capture::Take();
  EXPECT_NE(out.find("----- Server Shutdown -----\n\nWith the reason: Server was killed.\n"), std::string::npos) << out;
}

TEST_F(ServerFrameTest, ConnectedClientsTimeOutOnTheSixthLateFrame) {
  client_s *cl = &svs.clients[2];
  cl->state = CS_CONNECTED;
  cl->netchan.remoteAddress.type = NA_LOOPBACK;
  Ar_strncpyz(cl->name, "Late", sizeof(cl->name));
  svs.time = 100000;
  cl->lastPacketTime = svs.time - 16001;
  for (int i = 0; i < 5; ++i) SV_CheckTimeouts();
  EXPECT_EQ(cl->state, CS_CONNECTED);
  EXPECT_EQ(cl->timeoutCount, 5);
  cl->lastPacketTime = svs.time;  // one packet in between resets the count
  SV_CheckTimeouts();
  EXPECT_EQ(cl->timeoutCount, 0);
  cl->lastPacketTime = svs.time - 16001;
  for (int i = 0; i < 6; ++i) SV_CheckTimeouts();
  EXPECT_EQ(cl->state, CS_FREE);
  EXPECT_NE(print_capture::Take().find("EXE_TIMEDOUT"), std::string::npos);

  // A packet time in the future is pulled back to now; a zombie goes free after sv_zombieTime.
  client_s *z = &svs.clients[3];
  z->state = CS_ZOMBIE;
  z->lastPacketTime = svs.time + 5000;
  SV_CheckTimeouts();
  EXPECT_EQ(z->lastPacketTime, svs.time);
  EXPECT_EQ(z->state, CS_ZOMBIE);
  z->lastPacketTime = svs.time - 2001;
  SV_CheckTimeouts();
  EXPECT_EQ(z->state, CS_FREE);
}

TEST_F(ServerFrameTest, PingsAverageAcknowledgedFramesAndBotsNeverTimeOut) {
  client_s *cl = &svs.clients[0];
  cl->state = CS_ACTIVE;
  cl->netchan.remoteAddress.type = NA_LOOPBACK;
  static gentity_s entity;
  cl->gentity = &entity;
  for (clientSnapshot_t &f : cl->frames) f.messageAcked = -1;
  cl->frames[0].messageSent = 1000;
  cl->frames[0].messageAcked = 1040;
  cl->frames[1].messageSent = 2000;
  cl->frames[1].messageAcked = 2060;
  client_s *bot = &svs.clients[1];
  bot->state = CS_ACTIVE;
  bot->netchan.remoteAddress.type = NA_BOT;
  bot->gentity = cl->gentity;
  client_s *idle = &svs.clients[4];
  idle->state = CS_PRIMED;
  svs.time = 7000;
  SV_CalcPings();
  EXPECT_EQ(cl->ping, 50);
  EXPECT_EQ(bot->ping, 0);
  EXPECT_EQ(bot->lastPacketTime, 7000);
  EXPECT_EQ(idle->ping, -1);
  for (clientSnapshot_t &f : cl->frames) f.messageAcked = -1;
  SV_CalcPings();
  EXPECT_EQ(cl->ping, 999);
}

TEST_F(ServerFrameTest, CounterWrapsShutTheServerDownAndLoadTheSameMapAgain) {
  // Each case sets its counter to the last safe value (past = false) or the first that wraps.
  struct Case {
    void (*set)(bool past);
    const char *reason;
  } cases[] = {
      // svs.time is tested after the frame's own 50 ms step.
      {[](bool past) { svs.time = 0x70000000 - 50 + (past ? 1 : 0); }, "EXE_SERVERRESTARTTIMEWRAP"},
      {[](bool past) { svs.nextSnapshotEntities = 2147483646 - svs.numSnapshotEntities - (past ? 0 : 1); },
       "EXE_SERVERRESTARTMISC\x15numSnapshotEntities wrapping"},
      {[](bool past) { svs.nextSnapshotClients = 2147483646 - svs.numSnapshotClients - (past ? 0 : 1); },
       "EXE_SERVERRESTARTMISC\x15numSnapshotClients wrapping"},
      {[](bool past) { svs.nextCachedSnapshotEntities = 0x7fffbffc + (past ? 1 : 0); },
       "EXE_SERVERRESTARTMISC\x15nextCachedSnapshotEntities wrapping"},
      {[](bool past) { svs.nextCachedSnapshotClients = 0x7fffeffc + (past ? 1 : 0); },
       "EXE_SERVERRESTARTMISC\x15nextCachedSnapshotClients wrapping"},
      {[](bool past) { svs.nextArchivedSnapshotFrames = 0x7ffffb4c + (past ? 1 : 0); },
       "EXE_SERVERRESTARTMISC\x15nextArchivedSnapshotFrames wrapping"},
      {[](bool past) { svs.nextArchivedSnapshotBuffer = 0x7dfffffc + (past ? 1 : 0); },
       "EXE_SERVERRESTARTMISC\x15nextArchivedSnapshotBuffer wrapping"},
      {[](bool past) { svs.nextCachedSnapshotFrames = 0x7ffffdfc + (past ? 1 : 0); },
       "EXE_SERVERRESTARTMISC\x15svs.nextCachedSnapshotFrames wrapping"},
  };
  // The reload looks the map up among the zones (a suite before may have left loose files on,
  // whose look-up needs a filesystem this test does not start).
  const bool fastFiles = com_useFastFiles->current.enabled;
  Cvar_SetBool(com_useFastFiles, qtrue);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reason);
    for (bool past : {false, true}) {
      memset(&svs, 0, sizeof(svs));
      svs.numSnapshotEntities = 172032;
      svs.numSnapshotClients = 8 * 8 * 32;
      sv.timeResidual = 0;
      Cvar_SetBool(com_sv_running, qtrue);
      // The map named here has no files, so the reload that follows a wrap reports it.
      Cvar_SetString(sv_mapname, "mp_wrapped");
      c.set(past);
      EXPECT_EQ(SV_Frame(50000), 1);
      std::string out = print_capture::Take();
      if (!past) {
        EXPECT_TRUE(com_sv_running->current.enabled) << out;
        continue;
      }
      EXPECT_NE(out.find(std::string("With the reason: ") + c.reason + "\n"), std::string::npos) << out;
      EXPECT_NE(out.find("Can't find map"), std::string::npos) << out;
      EXPECT_NE(out.find("mp_wrapped"), std::string::npos) << out;
      EXPECT_FALSE(com_sv_running->current.enabled);
    }
  }
  Cvar_SetBool(com_useFastFiles, fastFiles ? qtrue : qfalse);
}

TEST_F(ServerFrameTest, AccessorsOfTheRecords) {
  SetFps(20);
  sv.timeResidual = 49999;
  EXPECT_EQ(SV_FrameUsec(), 1);
  sv.timeResidual = 50001;
  EXPECT_EQ(SV_FrameUsec(), 0) << "never negative";

  // The configuration-change ring: the 4,096th change writes slot 0, the 4,097th slot 1 again.
  for (int i = 0; i < 4095; ++i) SV_UpdateClientConfigInfo(&svs.clients[1]);
  SV_UpdateClientConfigInfo(&svs.clients[5]);
  EXPECT_EQ(svs.configDataCache[0], 5);
  SV_UpdateClientConfigInfo(&svs.clients[6]);
  EXPECT_EQ(svs.configDataCache[1], 6);
  EXPECT_EQ(svs.configDataSequence, 4097);

  const vec3_t centre = {1.5f, -2.0f, 3.0f};
  SV_SetMapCenterInSVSHeader(centre);
  vec3_t out;
  SV_GetMapCenterFromSVSHeader(out);
  EXPECT_EQ(out[0], 1.5f);
  EXPECT_EQ(out[1], -2.0f);
  EXPECT_EQ(out[2], 3.0f);

  Cvar_SetInt(sv_serverid, -2147483647 - 1);
  EXPECT_EQ(sv_serverid->current.integer, -2147483647 - 1);
  Cvar_SetInt(sv_serverid, 2147483647);
  EXPECT_EQ(sv_serverid->current.integer, 2147483647);

  // The low byte counts spawns and fast restarts; the rest comes from the spawn's frame time.
  com_frameTime = 0x12345678;
  Cvar_SetInt(sv_serverid, 0x7f);
  SV_GenerateServerId(1);
  EXPECT_EQ(sv_serverid->current.integer, 0x12345680);
  SV_GenerateServerId(0);
  EXPECT_EQ(sv_serverid->current.integer, 0x12345681);
  Cvar_SetInt(sv_serverid, 0x123456ff);
  SV_GenerateServerId(0);
  EXPECT_EQ(sv_serverid->current.integer, 0x12345600);
}

TEST_F(ServerFrameTest, ServerCvarTable) {
  // The server's own registration: a game of an earlier suite registers the cvars both name (such
  // as sv_cheats) again with its own descriptions, and the last registration's description holds.
  SV_InitCvarsOnce();
  struct Case {
    const char *name;
    int type;
    const char *value;
    int flags;
    const char *description;
  } cases[] = {
      {"sv_paused", CVAR_TYPE_BOOL, "0", 0x40, "True if the server is paused"},
      {"protocol", CVAR_TYPE_INT, "21", 0x44, "Protocol version"},
      {"sv_hostname", CVAR_TYPE_STRING, "^5Zarvo Server", 0x5, "Host name of the server"},
      {"sv_queryIgnoreMegs", CVAR_TYPE_INT, "1", 0x11,
       "Number of megabytes of RAM to allocate for the querylimit IP-blacklist. 0 disables this feature"},
      {"sv_voice", CVAR_TYPE_BOOL, "0", 0xd, "Allow serverside voice communication"},
      {"sv_cheats", CVAR_TYPE_BOOL, "0", 0x18, "Enable cheats on the server"},
      {"clientSideEffects", CVAR_TYPE_BOOL, "1", 0x80, "Enable loading _fx.gsc files on the client"},
      {"mapname", CVAR_TYPE_STRING, "", 0x44, "Current map name"},
      {"sv_maxclients", CVAR_TYPE_INT, "16", 0x14, "Maximum number of clients that can connect to a server"},
      {"sv_kxds", CVAR_TYPE_STRING, "", 0x48, "KXD server checksums"},
      {"sv_serverid", CVAR_TYPE_INT, nullptr, 0x48,
       "The current id of server to let client and server distinguish between gamestates"},
      {"sv_pure", CVAR_TYPE_BOOL, "1", 0xc, "Cannot use modified KXD files"},
      {"sv_fps", CVAR_TYPE_INT, nullptr, 0, "Server frames per second"},
      {"sv_shownet", CVAR_TYPE_INT, "-1", 0, "Enable network debugging for a client"},
      {"sv_masterservers", CVAR_TYPE_STRING, "", 0x1, nullptr},
      {"sv_updatebackendname", CVAR_TYPE_STRING, "", 0x1, "Hostname for the used clientupdatebackend"},
      {"sv_legacyguidmode", CVAR_TYPE_BOOL, "0", 0x1, "outputs pbguid on status command and games_mp.log"},
      {"sv_disablechat", CVAR_TYPE_BOOL, "0", 0x1, "Disable chat messages from clients"},
      {"cg_noclip_scaler", CVAR_TYPE_FLOAT, "3", 0x9, "Movement speed multiplier while in noclip"},
      {"bg_elevators", CVAR_TYPE_INT, "1", 0x9, "Elevators: 1 = stock Tarq (default), 2 = easy"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cvar_record_t *var = Cvar_FindVar(c.name);
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(var->type, c.type);
    EXPECT_EQ(var->flags & 0xff, c.flags);
    // The registered default, whatever an earlier test of this process left as the value.
    if (c.value) {
      char reset[256];
      Cvar_ValueToStr(var, nullptr, 0, reset, sizeof(reset), nullptr, 0);
      EXPECT_STREQ(reset, c.value);
    }
    if (c.description) {
      EXPECT_STREQ(var->description, c.description);
    }
  }
  cvar_record_t *fps = Cvar_FindVar("sv_fps");
  EXPECT_EQ(fps->min.integer, 1);
  EXPECT_EQ(fps->max.integer, 250);
  EXPECT_EQ(fps->reset.integer, 20);
}

}  // namespace
