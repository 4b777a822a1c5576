// Matches on the sample content, seen from outside: the real binary with the sample free-for-all,
// headless clients on loopback and the server's console. One player aims at another from what its
// snapshots show and fires the sample rifle until the other dies; the kill scores, is logged and
// the victim comes back. Bots play a short free-for-all and a short team match to their score
// limits, and the map rotation starts the next level. Each plays from the zone files and from
// the loose files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bg/bg_pmove.h"
#include "support/process.h"
#include "support/test_client.h"
#include "tests/samplecontent/sample_fixture.h"

namespace {

using test_client::Client;
using test_client::Identity;
using test_client::Snapshot;
using zarvo_test::ServerProcess;
using zarvo_test::TempDir;

using Clock = std::chrono::steady_clock;

constexpr float kEyeHeight = 60.0f;   // a standing player's eye above its origin, before a snapshot tells
constexpr int kAttack = 1;
constexpr int kForward = 127;
constexpr float kRange = 200.0f;  // how close the shooter comes before it fires
constexpr int kAimDownSight = 1 << 11;
constexpr float kChestHeight = 40.0f;  // where the shooter aims on the other player

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The game log below the home folder, "" while there is none.
std::string GameLog(const std::string &home) {
  std::error_code ec;
  for (const auto &e : std::filesystem::recursive_directory_iterator(home, ec)) {
    if (e.path().filename() == "games_mp.log") return ReadFile(e.path().string());
  }
  return "";
}

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The server on the sample map with the game type and the extra settings.
std::vector<std::string> ServerArgs(const TempDir &dir, int port, const std::string &gametype,
                                    const std::vector<std::string> &extra) {
  std::vector<std::string> args = {"-nogui",          "+set", "net_port",   std::to_string(port), "+set",
                                   "fs_basepath",     sample_test::SampleBase(), "+set", "fs_homepath", dir.file("home"),
                                   "+set",            "sv_pure", "0", "+set", "g_logSync", "1", "+set",
                                   "g_gametype",      gametype};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"+map", "mp_sample"});
  return args;
}

// The setting that plays the loose files (no zone files) when asked for, none otherwise.
std::vector<std::string> LooseFiles(bool looseFiles) {
  if (!looseFiles) return {};
  return {"+set", "useFastFiles", "0"};
}

const Snapshot *Newest(const Client &client) {
  for (auto it = client.snapshots.rbegin(); it != client.snapshots.rend(); ++it)
    if (it->valid) return &*it;
  return nullptr;
}

bool Playing(const Client &client) {
  const Snapshot *s = Newest(client);
  return s && s->ps.pm_type == PM_NORMAL && s->ps.weapon != 0;
}

bool Dead(const Client &client) {
  const Snapshot *s = Newest(client);
  return s && s->ps.pm_type >= PM_DEAD;
}

// All the server has written so far.
std::string Output(ServerProcess &server) {
  server.waitFor("\x01 never printed", 200);
  return server.output();
}

// Rounds in all the clips the player holds.
int ClipRounds(const playerState_s &ps) {
  int rounds = 0;
  for (int n : ps.clipAmmoCount) rounds += n;
  return rounds;
}

// What the newest decoded snapshot shows of the client's own player.
std::string State(const Client &client) {
  const Snapshot *s = Newest(client);
  if (!s) return client.name + ": no snapshot decoded\n";
  return client.name + ": pm_type " + std::to_string(s->ps.pm_type) + " weapon " + std::to_string(s->ps.weapon) +
         " (wanted " + std::to_string(client.weapon) + ") state " + std::to_string(s->ps.weaponstate) + " health " +
         std::to_string(s->ps.playerStats[0]) + " rounds " + std::to_string(ClipRounds(s->ps)) + " at " +
         std::to_string(s->ps.origin[0]) + " " + std::to_string(s->ps.origin[1]) + " " +
         std::to_string(s->ps.origin[2]) + " weapon time " + std::to_string(s->ps.weaponTime) + " delay " +
         std::to_string(s->ps.weaponDelay) + " command time " + std::to_string(s->ps.commandTime) + " server time " +
         std::to_string(s->serverTime) + " move time " + std::to_string(client.moveTime()) + "\n";
}

// One round of commands from both clients (each at the time of its newest snapshot), then what
// arrives for about 25 ms.
// aForward, aRight: how far a presses forward and to the right.
void Step(Client &a, Client &b, int aForward = 0, int aRight = 0) {
  for (Client *c : {&a, &b}) {
    const Snapshot *s = Newest(*c);
    if (s && s->serverTime > c->moveTime()) c->setMoveTime(s->serverTime);
    c->setMoveTime(c->moveTime() + 25);
    c->SendMessage(c->Move(1, c->moveTime(), c == &a ? aForward : 0, c == &a ? aRight : 0));
  }
  a.Pump(12);
  b.Pump(13);
}

// Steps until the condition holds or timeoutMs passed; true when it held.
// aForward, aRight: as for Step, read before each step.
template <typename Condition>
bool StepUntil(Client &a, Client &b, int timeoutMs, Condition done, const int *aForward = nullptr,
               const int *aRight = nullptr) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (Clock::now() >= end) return false;
    Step(a, b, aForward ? *aForward : 0, aRight ? *aRight : 0);
  }
  return true;
}

// Connects and takes the gamestate; "" then, else what went wrong.
std::string Join(Client &client, const Identity &id) {
  const std::string reply = client.Connect(id);
  if (reply != "connectResponse") return "connect answered '" + reply + "'";
  if (!client.AwaitGamestate()) return "no gamestate: " + client.Describe();
  return "";
}

// Turns the shooter's view to the other player's chest, as the shooter's snapshot shows both, and
// notes the distance between them. False while the shooter does not see the other.
bool Aim(Client &shooter, int targetNum, float *distance) {
  const Snapshot *s = Newest(shooter);
  if (!s || !s->entities.count(targetNum)) return false;
  const float *target = s->entities.at(targetNum).lerp.pos.trBase;
  const float d[3] = {target[0] - s->ps.origin[0], target[1] - s->ps.origin[1],
                      target[2] + kChestHeight -
                          (s->ps.origin[2] + (s->ps.viewHeightCurrent > 0 ? s->ps.viewHeightCurrent : kEyeHeight))};
  const float yaw = std::atan2(d[1], d[0]) * 180.0f / static_cast<float>(M_PI);
  const float pitch = -std::atan2(d[2], std::hypot(d[0], d[1])) * 180.0f / static_cast<float>(M_PI);
  shooter.AimAt(pitch, yaw);
  *distance = std::hypot(d[0], d[1]);
  return true;
}

// The score column of the player's line in the console's status listing, -1 without the line.
int StatusScore(ServerProcess &server, const std::string &name) {
  server.discardOutput();
  server.send("status\necho status-listed\n");
  if (!server.waitFor("\nstatus-listed", 10000)) return -1;
  std::istringstream lines(server.output());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    int num = -1, score = -1;
    std::string ping, encoding, playerId, steamId, shown;
    if (!(fields >> num >> score >> ping >> encoding >> playerId >> steamId >> shown)) continue;
    if (shown == name || shown == name + "^7") return score;
  }
  return -1;
}

// A player's corpse entity, and its position trajectory's kind once it has landed.
constexpr int kCorpseType = 2;
constexpr int kAtRest = 1;

class MatchProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_client::InitCrypto(); }

  // Two players in the sample free-for-all shoot each other: the victim fires first until a shot
  // hurts the shooter, then the shooter aims at the victim and fires until the victim dies; the
  // victim's corpse comes to rest on the floor, the kill is the shooter's point and the log's line,
  // and the victim respawns. looseFiles: with useFastFiles 0, so that no zone
  // is loaded.
  void ShootToKill(bool looseFiles) {
    TempDir dir;
    const int port = zarvo_test::FreeGamePort();
    ServerProcess server(ServerArgs(dir, port, "dm", LooseFiles(looseFiles)), dir.path());
    ASSERT_TRUE(server.waitFor("Calculate referenced files", 30000)) << Output(server);
    EXPECT_EQ(server.output().find("Loading fastfile 'mp_sample'") == std::string::npos, looseFiles) << Output(server);
    Identity idA, idB;
    Client shooter(port, 1111), victim(port, 2222);
    shooter.name = "Shooter";
    victim.name = "Victim";
    ASSERT_EQ(Join(shooter, idA), "") << Output(server);
    ASSERT_EQ(Join(victim, idB), "") << Output(server);
    ASSERT_TRUE(StepUntil(shooter, victim, 15000, [&] { return Playing(shooter) && Playing(victim); }))
        << State(shooter) << State(victim) << Output(server);
    const int victimNum = Newest(victim)->ps.clientNum;
    const int shooterNum = Newest(shooter)->ps.clientNum;
    EXPECT_EQ(StatusScore(server, "Shooter"), 0) << Output(server);

    ASSERT_GT(ClipRounds(Newest(shooter)->ps), 0) << State(shooter);
    // The shooter closes in to a short range. The victim aims at it and fires a shot every quarter
    // of a second until the shooter's health shows a hit (so that at most two hits, 84 damage,
    // land); then the shooter aims down the sight and fires (pressing and releasing attack) until
    // the victim is down: 30 damage a hit at most. A shooter that stops moving on its way (a crate,
    // a barrel or a wall between the spawns), or whose duel goes on without a hit (a wall between
    // the two in range), steps sideways for a while, to the other side and farther each time, so
    // that it gets round a wall whichever end is nearer.
    bool shooterHurt = false;
    int victimSteps = 0;
    float victimDistance = 0.0f;
    bool seen = false;
    int steps = 0;
    float distance = 0.0f;
    int forward = 0;
    int right = 0;
    int sidestep = 0;
    int sidesteps = 0;
    int side = 1;
    float lastPlace[2] = {0, 0};
    int stillSteps = 0;
    int shotsWithoutHit = 0;  // presses of attack since the target's health last fell
    int targetHealth = 100;
    // 90 s: the sample's arena now also holds a turret, a lift, a door and a car that a shooter may
    // have to step around, and a loaded machine slows every step.
    const bool killed = StepUntil(
        shooter, victim, 90000,
        [&] {
          seen = Aim(shooter, victimNum, &distance) || seen;
          forward = seen && distance > kRange ? kForward : 0;
          const float *place = Newest(shooter)->ps.origin;
          stillSteps = forward && std::hypot(place[0] - lastPlace[0], place[1] - lastPlace[1]) < 0.5f ? stillSteps + 1 : 0;
          lastPlace[0] = place[0];
          lastPlace[1] = place[1];
          const bool wasHurt = shooterHurt;
          shooterHurt = shooterHurt || Newest(shooter)->ps.playerStats[0] < 100;
          const int health = (shooterHurt ? Newest(victim) : Newest(shooter))->ps.playerStats[0];
          if (shooterHurt != wasHurt || health < targetHealth) shotsWithoutHit = 0;
          targetHealth = health;
          // The victim presses attack every tenth step, the shooter every second one.
          const bool duelStalls = shotsWithoutHit >= (shooterHurt ? 40 : 12);
          if ((stillSteps >= 20 || duelStalls) && sidestep <= 0) {
            side = sidesteps % 2 ? -1 : 1;
            sidestep = 40 + 40 * sidesteps++;
            shotsWithoutHit = 0;
          }
          right = sidestep-- > 0 ? side * kForward : 0;
          const bool victimAims =
              !shooterHurt && Aim(victim, shooterNum, &victimDistance) && victimDistance <= kRange * 1.5f;
          victim.buttons = victimAims ? kAimDownSight | (++victimSteps % 10 == 0 ? kAttack : 0) : 0;
          const bool shooterAims = shooterHurt && seen && distance <= kRange * 1.5f;
          shooter.buttons = shooterAims ? kAimDownSight | (++steps % 2 ? kAttack : 0) : 0;
          if ((victim.buttons | shooter.buttons) & kAttack) ++shotsWithoutHit;
          return Dead(victim);
        },
        &forward, &right);
    shooter.buttons = 0;
    victim.buttons = 0;
    ASSERT_TRUE(seen) << "the victim never showed in the shooter's snapshots\n" << shooter.Describe();
    ASSERT_TRUE(shooterHurt) << "the victim's shots never hurt the shooter\n" << State(shooter) << State(victim);
    ASSERT_TRUE(killed) << State(shooter) << State(victim) << Output(server);
    EXPECT_TRUE(Playing(shooter)) << State(shooter);

    // The game type leaves the victim's body where it fell: a corpse of the victim, at rest on the
    // floor (height 0) in the shooter's snapshots.
    entityState_s corpse{};
    const bool rests = StepUntil(shooter, victim, 5000, [&] {
      const Snapshot *s = Newest(shooter);
      if (!s) return false;
      for (const auto &[num, es] : s->entities) {
        if (es.eType == kCorpseType && es.clientNum == victimNum) corpse = es;
      }
      return corpse.eType == kCorpseType && corpse.lerp.pos.trType == kAtRest;
    });
    EXPECT_TRUE(rests) << "corpse type " << corpse.eType << " trajectory " << corpse.lerp.pos.trType;
    EXPECT_NEAR(corpse.lerp.pos.trBase[2], 0.0f, 1.0f);

    // The victim respawns after the game type's delay and plays again.
    EXPECT_TRUE(StepUntil(shooter, victim, 15000, [&] { return Playing(victim); })) << Output(server);
    EXPECT_EQ(StatusScore(server, "Shooter"), 1) << Output(server);
    EXPECT_EQ(StatusScore(server, "Victim"), 0) << Output(server);
    const std::string log = GameLog(dir.file("home"));
    EXPECT_NE(log.find("K;Shooter;Victim;sample_rifle_mp;MOD_"), std::string::npos) << log;
    EXPECT_EQ(Count(log, "K;"), 1u) << log;
    for (const char *trouble : {"Server crashed", "script runtime error"})
      EXPECT_EQ(server.output().find(trouble), std::string::npos) << trouble << "\n" << Output(server);
  }
};

// Waits until the game log holds the text after position from; its position then, npos else.
size_t AwaitLog(ServerProcess &server, const std::string &home, const std::string &text, size_t from, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const size_t at = GameLog(home).find(text, from);
    if (at != std::string::npos || Clock::now() >= end) return at;
    server.discardOutput();  // a long run must not fill the output pipe
    server.waitFor("\x01 never printed", 100);
  }
}

// Four bots play a sample game type to its score limit of 3 (the time limit of two minutes is only
// a backstop): the match's end is logged with its reason and winner, the winner's three kills (a
// player's, or its team's with both teams' scores) are in the log, a winning player's score is in the
// console's status during the intermission, and the map rotation then starts its one entry, the
// other game type. looseFiles: with useFastFiles 0, so that no zone is loaded.
void PlayBotMatch(const std::string &gametype, const std::string &next, bool looseFiles) {
  TempDir dir;
  const std::string home = dir.file("home");
  const std::string limit = "scr_" + gametype + "_scorelimit", time = "scr_" + gametype + "_timelimit";
  std::vector<std::string> settings = {"+set", "scr_bots", "4", "+set", limit, "3", "+set", time, "2", "+set",
                                       "sv_mapRotation", "gametype " + next + " map mp_sample"};
  for (const std::string &setting : LooseFiles(looseFiles)) settings.push_back(setting);
  ServerProcess server(ServerArgs(dir, zarvo_test::FreeGamePort(), gametype, settings), dir.path());
  ASSERT_TRUE(server.waitFor("Calculate referenced files", 30000)) << Output(server);
  EXPECT_EQ(server.output().find("Loading fastfile 'mp_sample'") == std::string::npos, looseFiles) << Output(server);
  ASSERT_NE(AwaitLog(server, home, "Rules: " + gametype + " scorelimit 3 timelimit 2", 0, 30000), std::string::npos)
      << GameLog(home);
  const size_t ended = AwaitLog(server, home, "MatchEnd;", 0, 125000);
  ASSERT_NE(ended, std::string::npos) << GameLog(home);
  const std::string log = GameLog(home);
  // The log's lines end in a carriage return and a line feed.
  const std::string endLine = log.substr(ended, log.find_first_of("\r\n", ended) - ended);
  EXPECT_EQ(Count(log.substr(0, ended), "J;"), 4u) << log;
  ASSERT_EQ(endLine.rfind("MatchEnd;score limit;", 0), 0u)
      << endLine << " after " << Count(log.substr(0, ended), "K;") << " kills\n" << log;
  const std::string winner = endLine.substr(std::string("MatchEnd;score limit;").size());
  if (gametype == "war") {
    // The winning team, then the allies' and the axis' scores: the winner's is the limit.
    std::istringstream fields(winner);
    std::string team, allies, axis;
    std::getline(fields, team, ';');
    std::getline(fields, allies, ';');
    std::getline(fields, axis, ';');
    ASSERT_TRUE(team == "allies" || team == "axis") << endLine;
    EXPECT_EQ(team == "allies" ? allies : axis, "3") << endLine;
    EXPECT_LT(std::stoi(team == "allies" ? axis : allies), 3) << endLine;
  } else {
    EXPECT_EQ(Count(log.substr(0, ended), "K;" + winner + ";"), 3u) << log;
    EXPECT_EQ(StatusScore(server, winner), 3) << Output(server);
  }
  // After the intermission the rotation's next entry starts: the other game type on the sample map.
  const size_t nextLevel = AwaitLog(server, home, "InitGame:", ended, 20000);
  ASSERT_NE(nextLevel, std::string::npos) << GameLog(home);
  EXPECT_NE(GameLog(home).find("g_gametype\\" + next, nextLevel), std::string::npos) << GameLog(home).substr(nextLevel);
  EXPECT_NE(AwaitLog(server, home, "Rules: " + next, nextLevel, 10000), std::string::npos)
      << GameLog(home).substr(nextLevel);
  for (const char *trouble : {"Server crashed", "script runtime error"})
    EXPECT_EQ(server.output().find(trouble), std::string::npos) << trouble << "\n" << Output(server);
}

TEST_F(MatchProcess, BotsPlayAMatchToItsScoreLimitAndTheMapRotates) { PlayBotMatch("dm", "war", false); }

// The bots a fast restart keeps are the ones scr_bots asked for: no more are added, and they go on
// playing (a kill after the restart).
TEST_F(MatchProcess, AFastRestartKeepsItsFourBotsAndTheyStillScore) {
  TempDir dir;
  const std::string home = dir.file("home");
  ServerProcess server(ServerArgs(dir, zarvo_test::FreeGamePort(), "dm",
                                  {"+set", "scr_bots", "4", "+set", "scr_dm_scorelimit", "100"}),
                       dir.path());
  ASSERT_TRUE(server.waitFor("Calculate referenced files", 30000)) << Output(server);
  // The bots are in the match (one has scored) before the restarts.
  ASSERT_NE(AwaitLog(server, home, "K;bot", 0, 60000), std::string::npos) << GameLog(home);
  const auto botsListed = [&] {
    server.discardOutput();
    server.send("status\necho status-listed\n");
    if (!server.waitFor("\nstatus-listed", 10000)) return -1;
    return static_cast<int>(Count(server.output(), "BOT-Client"));
  };
  EXPECT_EQ(botsListed(), 4);
  for (int restart = 0; restart < 2; ++restart) {
    const size_t before = GameLog(home).size();
    server.send("fast_restart\n");
    ASSERT_NE(AwaitLog(server, home, "InitGame:", before, 20000), std::string::npos) << GameLog(home);
    server.waitFor("\x01 never printed", 3000);  // the added bots would come after a second
    EXPECT_EQ(botsListed(), 4) << "restart " << restart;
  }
  const size_t restarted = GameLog(home).rfind("InitGame:");
  EXPECT_NE(AwaitLog(server, home, "K;bot", restarted, 90000), std::string::npos)
      << "the kept bots still fight\n" << GameLog(home).substr(restarted);
  for (const char *trouble : {"Server crashed", "script runtime error"})
    EXPECT_EQ(server.output().find(trouble), std::string::npos) << trouble;
}

TEST_F(MatchProcess, BotsPlayATeamMatchToItsScoreLimitFromTheLooseFiles) {
  PlayBotMatch("war", "dm", true);
}

TEST_F(MatchProcess, APlayerShootsAnotherDeadWhoRespawnsAndTheKillScoresAndIsLogged) { ShootToKill(false); }

TEST_F(MatchProcess, TheSameKillWithLooseFiles) { ShootToKill(true); }

}  // namespace
