// The level-wide checks of the game frame: votes, ranks, team status; the entity pass; the hunk a
// shutdown gives back; and the small record helpers (jump height, entity type names, the frame
// rate's step times).
#include <climits>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/arcommon_mem.h"
#include "script/scr_vm.h"
#include "support/script_engine.h"
#include "tests/game/game_fixture.h"

namespace {

using game_test::GameTest;

TEST_F(GameTest, AVotePassesOrFailsEarlyByMajorityAndAtTheEndWithAbstentionsWeighted) {
  const struct {
    int yes, no, timeLeft;
    float abstainWeight;
    bool decided, passed;
  } cases[] = {
      {3, 0, 1000, 0.5f, true, true},    // 3 of 5 before the end
      {2, 2, 1000, 0.5f, false, false},  // still open
      {0, 3, 1000, 0.5f, true, false},   // the third no
      {2, 1, 0, 0.5f, true, false},      // 2 > 1 + ceil(2 * 0.5) is false
      {2, 1, 0, 0.0f, true, true},       // abstentions weigh nothing
  };
  for (const auto &c : cases) {
    game_test::ResetLevel();
    Cvar_SetFloat(g_voteAbstainWeight, c.abstainWeight);
    level.votingCount = 5;
    level.voteYesCount = c.yes;
    level.voteNoCount = c.no;
    level.voteTime = level.time + c.timeLeft;
    strcpy(level.voteString, "map_restart");
    CheckVote();
    EXPECT_EQ(level.voteTime == 0, c.decided) << c.yes << " yes, " << c.no << " no, " << c.timeLeft << " ms left";
    EXPECT_EQ(level.voteRunTime, c.passed ? level.time + 3000 : 0) << c.yes << " yes, " << c.no << " no";
  }
  Cvar_SetFloat(g_voteAbstainWeight, 0.5f);
}

TEST_F(GameTest, RanksPutConnectingClientsLastThenSpectatorsThenScoreAndFewerDeaths) {
  const struct {
    int connected, team, score, deaths;
  } clients[] = {
      {CON_CONNECTED, TEAM_SPECTATOR, 50, 0},  // 0
      {CON_CONNECTED, TEAM_AXIS, 10, 5},       // 1
      {CON_CONNECTING, TEAM_AXIS, 99, 0},      // 2
      {CON_CONNECTED, TEAM_ALLIES, 10, 2},     // 3
      {CON_DISCONNECTED, TEAM_AXIS, 0, 0},     // 4: not ranked
      {CON_CONNECTED, TEAM_AXIS, 30, 9},       // 5
  };
  for (int i = 0; i < 6; ++i) {
    g_clients[i].session.connected = clients[i].connected;
    g_clients[i].session.netClientState.team = clients[i].team;
    g_clients[i].session.score = clients[i].score;
    g_clients[i].session.deaths = clients[i].deaths;
  }
  CalculateRanks();
  ASSERT_EQ(level.connectedCount, 5);
  const int expected[] = {5, 3, 1, 0, 2};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(level.rankedClients[i], expected[i]) << "rank " << i;
  EXPECT_EQ(level.votingCount, 3) << "connected players that are not spectators";
  EXPECT_EQ(level.scoreboardDirty, 1);
  EXPECT_EQ(G_GetClientRank(3), 1);
}

// The ranking's rule over the records, as the C library's sort is handed it.
int RankRecords(const void *a, const void *b) {
  const gclient_s &ca = g_clients[*static_cast<const int *>(a)];
  const gclient_s &cb = g_clients[*static_cast<const int *>(b)];
  if (ca.session.connected == CON_CONNECTING) return 1;
  if (cb.session.connected == CON_CONNECTING) return -1;
  const bool specA = ca.session.netClientState.team == TEAM_SPECTATOR;
  const bool specB = cb.session.netClientState.team == TEAM_SPECTATOR;
  if (specA && specB) return *static_cast<const int *>(a) - *static_cast<const int *>(b);
  if (specA) return 1;
  if (specB) return -1;
  if (ca.session.score != cb.session.score) return ca.session.score > cb.session.score ? -1 : 1;
  if (ca.session.deaths != cb.session.deaths) return ca.session.deaths < cb.session.deaths ? -1 : 1;
  return 0;
}

TEST_F(GameTest, RanksOfRandomLevelsComeInTheOrderOfTheLibrarySortOfTheRecords) {
  // Few distinct scores and deaths, so that most players tie with others, now and then the ends of
  // the range; some connecting clients, whom the rule puts after everyone both ways round.
  const int kExtremes[4] = {INT_MIN, -1, INT_MAX, INT_MIN + 1};
  std::mt19937 rng(64);
  for (int round = 0; round < 3000; ++round) {
    level.maxclients = 1 + static_cast<int>(rng() % GAME_MAX_CLIENTS);
    std::vector<int> expected;
    for (int i = 0; i < level.maxclients; ++i) {
      gclient_s &c = g_clients[i];
      const unsigned roll = rng() % 16;
      c.session.connected = roll == 0 ? CON_DISCONNECTED : roll == 1 ? CON_CONNECTING : CON_CONNECTED;
      c.session.netClientState.team = rng() % 8 == 0 ? TEAM_SPECTATOR : (rng() % 2 ? TEAM_AXIS : TEAM_ALLIES);
      c.session.score = rng() % 8 ? static_cast<int>(rng() % 4) : kExtremes[rng() % 4];
      c.session.deaths = rng() % 8 ? static_cast<int>(rng() % 3) : kExtremes[rng() % 4];
      if (c.session.connected != CON_DISCONNECTED) expected.push_back(i);
    }
    qsort(expected.data(), expected.size(), sizeof(int), RankRecords);
    // The last ranking is where the sort starts: now and then one that others wrote.
    if (round % 5 == 0) {
      level.connectedCount = static_cast<int>(rng() % (GAME_MAX_CLIENTS + 1));
      for (int &c : level.rankedClients) c = static_cast<int>(rng() % (GAME_MAX_CLIENTS + 8)) - 4;
    }
    CalculateRanks();
    ASSERT_EQ(level.connectedCount, static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i)
      ASSERT_EQ(level.rankedClients[i], expected[i]) << "round " << round << ", rank " << i;
  }
}

TEST_F(GameTest, RanksOfScoresAndDeathsAtTheEdgesOfEveryWidthComeInTheOrderOfTheLibrarySort) {
  // Scores and deaths just inside and just outside each power of two from 2^8 to 2^31, both signs,
  // beside small ones: a ranking whose values all fit a narrow key and one where a single player's
  // does not (it must still come out in the rule's order, as must everybody else).
  std::vector<int> edges = {0, 1, -1, 2};
  for (int bits = 8; bits <= 31; ++bits) {
    const long long e = 1LL << bits;
    for (long long v : {e - 1, e, -e, -e - 1}) {
      if (v >= INT_MIN && v <= INT_MAX) edges.push_back(static_cast<int>(v));
    }
  }
  std::mt19937 rng(27);
  for (int round = 0; round < 6000; ++round) {
    level.maxclients = 2 + static_cast<int>(rng() % (GAME_MAX_CLIENTS - 1));
    // Most rounds draw from two edge values and the small ones, so that ties and near ties meet.
    const int a = edges[rng() % edges.size()], b = edges[rng() % edges.size()];
    const auto draw = [&] {
      const unsigned roll = rng() % 6;
      return roll < 2 ? a : roll < 4 ? b : static_cast<int>(rng() % 3);
    };
    std::vector<int> expected;
    for (int i = 0; i < level.maxclients; ++i) {
      gclient_s &c = g_clients[i];
      const unsigned roll = rng() % 24;
      c.session.connected = roll == 0 ? CON_DISCONNECTED : roll == 1 ? CON_CONNECTING : CON_CONNECTED;
      c.session.netClientState.team = rng() % 12 == 0 ? TEAM_SPECTATOR : TEAM_AXIS;
      c.session.score = draw();
      c.session.deaths = draw();
      if (c.session.connected != CON_DISCONNECTED) expected.push_back(i);
    }
    qsort(expected.data(), expected.size(), sizeof(int), RankRecords);
    CalculateRanks();
    ASSERT_EQ(level.connectedCount, static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i)
      ASSERT_EQ(level.rankedClients[i], expected[i]) << "round " << round << " (" << a << ", " << b << "), rank " << i;
  }
}

TEST_F(GameTest, TeamStatusClearsTheFourthStatisticOncePerLevelTime) {
  for (int i : {0, 1}) {
    G_InitGentity(&g_entities[i]);
    g_entities[i].client = &g_clients[i];
    g_clients[i].ps.playerStats[3] = 5;
  }
  g_clients[1].ps.otherFlags = 0x2;
  CheckTeamStatus();
  EXPECT_EQ(g_clients[0].ps.playerStats[3], -1);
  EXPECT_EQ(g_clients[1].ps.playerStats[3], 5) << "kept by its flag";
  g_clients[0].ps.playerStats[3] = 5;
  CheckTeamStatus();
  EXPECT_EQ(g_clients[0].ps.playerStats[3], 5) << "the same level time";
}

TEST_F(GameTest, SmallRecordHelpers) {
  g_clients[7].jumpHeight = 55;
  EXPECT_EQ(Dirty_GetJumpHeight(7), 55.0f);
  EXPECT_EQ(Dirty_GetJumpHeight(level.maxclients), 40.0f);
  EXPECT_EQ(Dirty_GetJumpHeight(-1), 40.0f);

  gentity_s ent{};
  const struct {
    int type;
    const char *name;
  } names[] = {{0, "General"}, {4, "Missle"}, {16, "Vehicle corpse"}, {17, "Event EV_NONE (0)"},
               {17 + 76, "Event EV_JUMP (76)"}, {17 + 77, "Event EV_LANDING_DEFAULT (77)"},
               {17 + 134, "Event EV_LANDING_PAIN_PAINTEDMETAL (134)"}};
  for (const auto &n : names) {
    ent.s.eType = n.type;
    EXPECT_EQ(std::string(G_GetEntityTypeName(&ent)), n.name);
  }
  EXPECT_STREQ(entityTypeNames[20], "ET_STREAMER_HINT");

  G_InitSomeVariables(20);
  EXPECT_FLOAT_EQ(missile_frametime, 0.05f);
  EXPECT_EQ(helicopter_thinktime, 50);
  G_InitSomeVariables(30);
  EXPECT_EQ(helicopter_thinktime, 33);
}

}  // namespace

namespace {

TEST_F(GameTest, AFrameEmptiesTheTouchQueueAndFreesExpiredEventEntities) {
  zarvo_test::ResetScriptTables();
  Scr_InitSystem();
  gentity_s *a = G_Spawn();
  gentity_s *b = G_Spawn();
  gentity_s *stale = G_Spawn();
  gentity_s *activator = G_Spawn();
  auto queue = [](const gentity_s *trigger, const gentity_s *other) {
    level.pendingTriggers[level.pendingTriggerCount++] = {static_cast<uint16_t>(trigger->s.number),
                                                          static_cast<uint16_t>(other->s.number), trigger->generation,
                                                          other->generation};
  };
  queue(a, activator);
  queue(b, activator);
  queue(a, b);  // the same trigger again: a second pass
  queue(stale, activator);
  G_FreeEntity(stale);  // its slot's generation moves on
  const float origin[3] = {0, 0, 0};
  gentity_s *temp = G_TempEntity(origin, EV_JUMP);
  G_RunFrame(level.time + 50);
  EXPECT_EQ(level.pendingTriggerCount, 0);
  EXPECT_EQ(level.currentTriggerCount, 0) << "the passes end with the queue";
  EXPECT_EQ(level.frameNumber, 1);
  EXPECT_EQ(level.frametime, 50);
  EXPECT_EQ(level.runningEntity, -1);
  EXPECT_EQ(temp->r.slotInUse, 1);
  for (int i = 0; i < 6; ++i) G_RunFrame(level.time + 50);
  EXPECT_EQ(temp->r.slotInUse, 0) << "freed on the first frame more than 300 ms after its event";
  EXPECT_EQ(a->lastRunFrame, level.frameNumber);
  Scr_ShutdownSystem();
}

TEST_F(GameTest, TheEntityPassUnlinksFreesOrThinksEachWaitingEntityOnlyOnceItsTimeHasCome) {
  zarvo_test::ResetScriptTables();
  Scr_InitSystem();
  const float origin[3] = {0, 0, 0};
  const int start = level.time;
  // An event entity left linked until 300 ms after its event, then unlinked and kept.
  gentity_s *unlinked = G_TempEntity(origin, EV_JUMP);
  unlinked->freeWhenEventDone = 0;
  unlinked->unlinkWhenEventDone = 1;
  // An entity freed once the level time passes its second time.
  gentity_s *expiring = G_Spawn();
  expiring->s.lerp.eFlags = EF_FREE_AT_TIME2;
  expiring->s.time2 = start + 200;
  // A think due at 250 ms (row 21 frees the entity at its think).
  gentity_s *thinker = G_Spawn();
  thinker->handler = 21;
  thinker->thinkTime = start + 250;
  gentity_s *idle = G_Spawn();
  struct Case {
    int atMsec;
    int unlinkedLinked, expiringInUse, thinkerInUse;
  };
  const Case cases[] = {
      {200, 1, 1, 1},  // time2 not yet passed, think not yet due
      {250, 1, 0, 0},
      {300, 1, 0, 0},  // exactly 300 ms after the event: still waiting
      {350, 0, 0, 0},
  };
  for (const Case &c : cases) {
    G_RunFrame(start + c.atMsec);
    EXPECT_EQ(unlinked->r.isLinked, c.unlinkedLinked) << "at " << c.atMsec;
    EXPECT_EQ(unlinked->r.slotInUse, 1) << "at " << c.atMsec;
    EXPECT_EQ(expiring->r.slotInUse, c.expiringInUse) << "at " << c.atMsec;
    EXPECT_EQ(thinker->r.slotInUse, c.thinkerInUse) << "at " << c.atMsec;
    EXPECT_EQ(idle->lastRunFrame, level.frameNumber) << "at " << c.atMsec;
  }
  EXPECT_EQ(unlinked->unlinkWhenEventDone, 0);
  EXPECT_EQ(idle->r.slotInUse, 1);
  Scr_ShutdownSystem();
}

TEST_F(GameTest, AFullShutdownGivesBackTheLowHunkAndKeepsTheHighEndWhileARestartKeepsBoth) {
  Hunk_AllocXAnimServer(64);  // a game-side animation tree's memory
  Hunk_Alloc(64);             // the map's data
  const int low = hunk_low.permanent;
  const int high = hunk_high.permanent;
  ASSERT_GT(low, 0);
  G_ShutdownGame(0);
  EXPECT_EQ(hunk_low.permanent, low) << "a restart keeps the trees and weapons";
  game_engine::StartLevel();
  gentity_s *ent = G_Spawn();
  G_ShutdownGame(1);
  EXPECT_EQ(hunk_low.permanent, 0);
  EXPECT_EQ(hunk_low.temp, 0);
  EXPECT_EQ(hunk_high.permanent, high);
  EXPECT_EQ(ent->r.slotInUse, 0);
}

}  // namespace

namespace {

// The pass's record of each slot: taken slots wait for a look, a look at an entity whose type and
// flags run nothing makes it quiet, a free clears it; a quiet entity's think time, parent link and
// event waits are read from its own frame line, and a type or flag change is seen after a recheck.
TEST_F(GameTest, TheEntityPassRecordsEachSlotAndLooksAgainAfterARecheck) {
  zarvo_test::ResetScriptTables();
  Scr_InitSystem();
  const float origin[3] = {0, 0, 0};
  gentity_s *idle = G_Spawn();
  gentity_s *thinker = G_Spawn();
  thinker->handler = 21;  // freed at its think
  gentity_s *waiting = G_Spawn();
  gentity_s *temp = G_TempEntity(origin, EV_JUMP);
  auto kind = [](const gentity_s *ent) { return level.entityPassKinds[ent->s.number]; };
  EXPECT_EQ(kind(idle), ENTITY_PASS_LOOK) << "a taken slot waits for the pass's look";
  EXPECT_EQ(kind(&g_entities[GAME_INITIAL_ENTITIES - 1]), ENTITY_PASS_FREE);
  G_RunFrame(level.time + 50);
  EXPECT_EQ(kind(idle), ENTITY_PASS_QUIET);
  EXPECT_EQ(kind(thinker), ENTITY_PASS_QUIET);
  EXPECT_EQ(kind(temp), ENTITY_PASS_QUIET) << "its event wait is on its frame line";
  EXPECT_EQ(G_FindEntityPassMismatch(), -1);

  // Frame-line fields need no recheck.
  thinker->thinkTime = level.time + 50;
  G_FreeEntityAfterEvent(waiting);
  G_RunFrame(level.time + 50);
  EXPECT_EQ(thinker->r.slotInUse, 0) << "its think ran";
  EXPECT_EQ(kind(thinker), ENTITY_PASS_FREE);
  EXPECT_EQ(waiting->r.slotInUse, 0) << "more than 300 ms after its last event (none)";
  EXPECT_EQ(idle->lastRunFrame, level.frameNumber);

  // A flag that runs the entity each frame, written without the recheck, is what the check finds;
  // after the recheck the pass sees it.
  idle->s.lerp.eFlags |= EF_FREE_AT_TIME2;
  idle->s.time2 = level.time;
  EXPECT_EQ(G_FindEntityPassMismatch(), idle->s.number);
  G_EntityPassRecheck(idle);
  EXPECT_EQ(kind(idle), ENTITY_PASS_LOOK);
  EXPECT_EQ(G_FindEntityPassMismatch(), -1);
  G_RunFrame(level.time + 50);
  EXPECT_EQ(idle->r.slotInUse, 0) << "freed once the level time passed its second time";
  for (int i = 0; i < 6; ++i) G_RunFrame(level.time + 50);
  EXPECT_EQ(temp->r.slotInUse, 0);
  EXPECT_EQ(G_FindEntityPassMismatch(), -1);
  for (int i = GAME_MAX_CLIENTS; i < level.entityCount; ++i) EXPECT_EQ(level.entityPassKinds[i], ENTITY_PASS_FREE) << i;
  Scr_ShutdownSystem();
}

}  // namespace
