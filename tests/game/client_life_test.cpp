// A client's life in the game on the script fixture's room (walls at x, y = +-256, a pillar whose
// face is x = 96 for |y| < 32): connecting as a spectator without a body, "begin", the spawn method,
// commands through movement with their time clamps, the end of frame's flags and entity state, the
// damage kick, spectators following players, disconnecting, and the movement and input methods.
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "game/g_local.h"
#include "script/scr_stringlist.h"
#include "server/server_local.h"
#include "tests/gameworld/world_script_fixture.h"

namespace {

constexpr float kFloorRest = 0.25f;  // a standing player rests this close above the floor

// Fixture for driving clients by hand. Two clocks matter: the level time, moved by G_RunFrame, and
// a client's command time in svs.clients[n].lastUserCmd. Nothing here keeps them together, so a
// test that runs frames without commands sets the command time to the level time before it goes on
// with Step.
class ClientLifeTest : public WorldScriptTest {
 protected:
  void SetUp() override {
    WorldScriptTest::SetUp();
    LoadWorld(world_test::Room());
    Cvar_SetBool(g_smoothClients, qfalse);
    Cvar_SetInt(g_inactivity, 0);
  }
  // Clients leave before the base class tears down, the reverse of the order in SetUp.
  void TearDown() override {
    DisconnectAll();
    WorldScriptTest::TearDown();
  }

  // A joined client the game type put into play at the point, facing along the yaw.
  static gentity_s *Player(int n, float x, float y, float yaw = 0.0f) {
    // Join leaves the client a spectator, so the session state, maximum health and health are
    // written before ClientSpawn, which reads the session (it takes the maximum health statistic
    // from there).
    gentity_s *ent = Join(n);
    ent->client->session.sessionState = SESS_STATE_PLAYING;  // as the script field "sessionstate"
    ent->client->session.maxHealth = 100;
    ent->health = 100;
    const float origin[3] = {x, y, 0.0f};
    const float angles[3] = {0.0f, yaw, 0.0f};
    ClientSpawn(ent, origin, angles);
    return ent;
  }

  // One command of the client, msec after its last, as the server core hands it to the game.
  static void Command(int n, int msec, int forward, int buttons = 0) {
    // The time adds to the client's last command, not to the level time, while movement and
    // buttons replace the old ones. The game is told the acknowledged time before it thinks, with
    // the same value the command carries.
    UserCmd &cmd = svs.clients[n].lastUserCmd;
    cmd.serverTime += msec;
    cmd.forwardmove = static_cast<signed char>(forward);
    cmd.buttons = buttons;
    G_SetLastServerTime(n, cmd.serverTime);
    ClientThink(n);
  }
  // A command 50 ms on, then the game frame of its time.
  static void Step(int n, int forward, int buttons = 0) {
    // Both clocks go on by 50 ms, so a client whose command time equals the level time before the
    // call is level with it again afterwards.
    Command(n, 50, forward, buttons);
    G_RunFrame(level.time + 50);
  }
};

TEST_F(ClientLifeTest, AConnectedClientIsASpectatorWithoutABodyUntilTheSpawnMethodPlacesIt) {
  gentity_s *ent = Join(0);
  // The script starts after Join, so the "begin" of joining has gone by and the thread waits for
  // another one; the empty output below shows that it does.
  ASSERT_TRUE(Start("main()\n{\n  p = getentbynum(0);\n  p waittill(\"begin\");\n  out(\"begun\");\n"
                    "  p spawn((10, 20, 0), (30, 90, 45));\n  out(p.origin + \" \" + p.angles);\n}\n"));
  gclient_s *client = ent->client;
  EXPECT_EQ(client, &g_clients[0]);
  EXPECT_EQ(client->session.sessionState, SESS_STATE_SPECTATOR);
  EXPECT_EQ(client->session.connected, CON_CONNECTED);
  EXPECT_EQ(client->ps.pm_type, PM_SPECTATOR);
  EXPECT_EQ(client->spectatorClient, -1);
  EXPECT_EQ(client->session.forcedSpectatorTarget, -1);
  EXPECT_EQ(client->session.killCamEntity, -1);
  EXPECT_EQ(client->ps.moveSpeedScaleMultiplier, 1.0f);
  EXPECT_FALSE(ent->r.isLinked) << "no body in the world";
  G_RunFrame(level.time + 50);
  EXPECT_EQ(ent->s.eType, ET_INVISIBLE);
  EXPECT_EQ(Output(), "") << "the script still waits";

  // The script's spawn call only gives a place and angles. State and health have to be right
  // before ClientBegin wakes the thread, or the body would be set up for a spectator.
  client->session.sessionState = SESS_STATE_PLAYING;
  ent->health = 100;
  ClientBegin(0);  // "begin" again, now that the game type would have made it a player
  G_RunFrame(level.time + 50);
  // Of the angles (30, 90, 45) the body takes only the yaw 90, the view takes pitch 30 and yaw 90,
  // and the roll 45 is dropped from both.
  EXPECT_EQ(Output(), "begun\n(10, 20, 0) (0, 90, 0)\n") << "the body turns by the view's yaw alone";
  EXPECT_STREQ(SL_ConvertToString(ent->classname), "player");
  EXPECT_TRUE(ent->r.isLinked);
  EXPECT_EQ(ent->s.eType, ET_PLAYER);
  EXPECT_EQ(ent->r.contents, CONTENTS_PLAYER_BODY);
  EXPECT_EQ(ent->handler, ENTITY_HANDLER_PLAYER);
  EXPECT_EQ(client->ps.viewangles[0], 30.0f);
  EXPECT_EQ(client->ps.viewangles[1], 90.0f);
  EXPECT_EQ(client->ps.viewangles[2], 0.0f) << "roll is never kept";
  EXPECT_NEAR(client->ps.origin[2], 0.0f, kFloorRest) << "settled on the floor by its first think";
  EXPECT_EQ(client->ps.otherFlags & OTHERFLAG_LIVE_STATE, OTHERFLAG_LIVE_STATE);
}

TEST_F(ClientLifeTest, ASpawnKeepsTheSessionCountsSpawnsAndClearsTheRest) {
  gentity_s *ent = Player(0, 0, 100);
  gclient_s *client = ent->client;
  // These values are markers: the score, team and acknowledged time must survive the second spawn,
  // and the damage fields must come back as zero.
  client->session.score = 7;
  client->session.netClientState.team = TEAM_ALLIES;
  client->lastServerTime = 4321;
  client->damageKickTime = 99;
  client->frameDamage = 5;
  // Player has already spawned this client, so the spawn count and the teleport bit are compared
  // with their values from before the second spawn.
  const int spawns = client->ps.playerStats[4];
  const int teleport = client->ps.eFlags & EF_TELEPORT_BIT;
  const float origin[3] = {-50, 100, 0};
  const float angles[3] = {0, 180, 0};
  ClientSpawn(ent, origin, angles);
  EXPECT_EQ(client->ps.playerStats[4], spawns + 1);
  EXPECT_EQ(client->ps.playerStats[2], 100) << "maximum health from the session";
  EXPECT_EQ(client->session.score, 7);
  EXPECT_EQ(client->session.netClientState.team, TEAM_ALLIES);
  EXPECT_EQ(client->lastServerTime, 4321);
  // A spawn flips the bit instead of setting it: a bit that was set must now be clear and the
  // other way round, so two spawns in a row can still be told apart from none only by the count
  // above.
  EXPECT_EQ(client->ps.eFlags & EF_TELEPORT_BIT, teleport ^ EF_TELEPORT_BIT);
  EXPECT_EQ(client->damageKickTime, 0);
  EXPECT_EQ(client->frameDamage, 0);
  EXPECT_EQ(client->ps.viewHeightTarget, 60);
  EXPECT_EQ(client->ps.throwBackGrenadeOwner, ENTITYNUM_NONE_GAME);
  EXPECT_EQ(client->ps.commandTime, level.time) << "the first think ran its 100 ms";
}

TEST_F(ClientLifeTest, CommandsRunThroughMovementWithTheirTimeClampedAndStopAtAWall) {
  gentity_s *ent = Player(0, 100, 100);
  playerState_s *ps = &ent->client->ps;
  // A command 5000 ms ahead is run as 200 ms ahead, once.
  const float start = ps->origin[0];
  Command(0, 5000, 127);
  EXPECT_EQ(ps->commandTime, level.time + 200) << "clamped to the level time plus 200";
  EXPECT_EQ(ent->client->lastCommandTime, level.time);
  const float afterFirst = ps->origin[0];
  EXPECT_GT(afterFirst, start);
  // 190 units a second over the 200 ms that the clamp lets through are 38 units, with one more as
  // slack. Unclamped, the same command would have covered up to 5 seconds.
  EXPECT_LE(afterFirst - start, 190.0f * 0.2f + 1.0f);
  // The next one, again beyond the clamp, does not advance time: nothing moves.
  Command(0, 10, 127);
  // This command is cut to the same level time plus 200 that the movement has already reached, so
  // there are 0 ms left to run.
  EXPECT_EQ(ps->origin[0], afterFirst);
  // The acknowledged time never goes back while it is ahead of the level; an old one counts as
  // 1000 ms old.
  const int acknowledged = ent->client->lastServerTime;
  EXPECT_EQ(acknowledged, svs.clients[0].lastUserCmd.serverTime);
  G_SetLastServerTime(0, level.time - 5000);
  EXPECT_EQ(ent->client->lastServerTime, acknowledged);
  // With the stored time 3000 ms behind, the level no longer holds it: the request for 5000 ms ago
  // is raised to 1000 ms ago, which is later than the stored one, and is taken.
  ent->client->lastServerTime = level.time - 3000;
  G_SetLastServerTime(0, level.time - 5000);
  EXPECT_EQ(ent->client->lastServerTime, level.time - 1000);
  // Running on reaches the wall at x = 256 and stays there, in the body others see too.
  for (int i = 0; i < 5; ++i) G_RunFrame(level.time + 50);
  // The five frames took the level 250 ms on, past the 200 ms the movement was ahead. The command
  // time, still far ahead, is pulled back too, or the steps below would keep running into the
  // clamp.
  svs.clients[0].lastUserCmd.serverTime = level.time;
  for (int i = 0; i < 80; ++i) Step(0, 127);
  // The origin stops 15 short of the wall's face, at x = 241. Eighty steps are 4 seconds, ample
  // for the at most 141 units from x = 100.
  EXPECT_NEAR(ps->origin[0], 256.0f - 15.0f, 0.25f);
  EXPECT_NEAR(ps->origin[1], 100.0f, 0.01f);
  EXPECT_EQ(ent->r.worldOrigin[0], ps->origin[0]);
  // The entity state carries whole units cut toward zero, so 240.9 goes out as 240, while the body
  // in the world keeps the exact origin checked above.
  EXPECT_EQ(ent->s.lerp.pos.trBase[0], std::trunc(ps->origin[0]));
  EXPECT_EQ(ent->s.eType, ET_PLAYER);
}

TEST_F(ClientLifeTest, TheEndOfFrameSetsTheMovementTypeAndMarksStalledCommands) {
  gentity_s *ent = Player(0, 0, 100);
  gclient_s *client = ent->client;
  svs.clients[0].lastUserCmd.serverTime = level.time;
  Step(0, 0);
  EXPECT_EQ(client->ps.pm_type, PM_NORMAL);
  EXPECT_EQ(ent->s.lerp.eFlags & 0x80, 0);
  for (int i = 0; i < 22; ++i) G_RunFrame(level.time + 50);  // 1100 ms without a command
  EXPECT_EQ(ent->s.lerp.eFlags & 0x80, 0x80);
  // One command is enough to clear the mark, even though its own time is 1050 ms behind the level
  // when it arrives.
  Step(0, 0);
  EXPECT_EQ(ent->s.lerp.eFlags & 0x80, 0);

  // A row sets four inputs, and the loop writes them all, so nothing a row leaves behind decides
  // the next one.
  struct Case {
    const char *what;
    int sessionState, noclip, lastStand, health;
    int wantType, wantContents, wantHandler;
  };
  // Contents and handler do not go together: noclip loses its contents but keeps the live player's
  // handler, last stand keeps both, and only the dead row changes the handler.
  const Case cases[] = {
      {"noclip", SESS_STATE_PLAYING, 1, 0, 100, PM_NOCLIP, 0, ENTITY_HANDLER_PLAYER},
      {"last stand", SESS_STATE_PLAYING, 0, 1, 100, PM_LASTSTAND, CONTENTS_PLAYER_BODY, ENTITY_HANDLER_PLAYER},
      {"dead", SESS_STATE_DEAD, 0, 0, 0, PM_DEAD, 0, ENTITY_HANDLER_PLAYER_DEAD},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    client->session.sessionState = c.sessionState;
    client->noclip = c.noclip;
    client->lastStand = c.lastStand;
    ent->health = c.health;
    // Called directly, without a command or a frame, so that level time stands still and no
    // movement can alter the state the row has set.
    ClientEndFrame(ent);
    EXPECT_EQ(client->ps.pm_type, c.wantType);
    EXPECT_EQ(ent->r.contents, c.wantContents);
    EXPECT_EQ(ent->handler, c.wantHandler);
    // The expectation derives the bit from the wanted type by comparison, so it relies on the
    // order of the PM_ values: a type numbered at or above PM_DEAD counts as dead.
    EXPECT_EQ(ent->s.lerp.eFlags & 0x20000, c.wantType >= PM_DEAD ? 0x20000 : 0) << "dead bit";
  }
}

TEST_F(ClientLifeTest, DamageSinceTheLastFrameBecomesTheViewKick) {
  gentity_s *ent = Player(0, 0, 100);
  gclient_s *client = ent->client;
  // The spread starts high so that the kick must run it into its limit of 255 instead of adding
  // freely.
  client->ps.aimSpreadScale = 200.0f;
  client->frameDamage = 300;
  client->frameDamageNoDir = 1;
  const int events = client->ps.damageEvent;
  P_DamageFeedback(ent);
  EXPECT_EQ(client->ps.damageCount, 127) << "300 of 100 health, capped";
  EXPECT_EQ(client->ps.aimSpreadScale, 255.0f);
  EXPECT_EQ(client->ps.damageEvent, events + 1);
  // Pitch and yaw both at 255 stand for damage without a direction; the second kick below, which
  // has one, gives a yaw of 0.
  EXPECT_EQ(client->ps.damagePitch, 255);
  EXPECT_EQ(client->ps.damageYaw, 255);
  // The damage is used up by the call, or the same hit would kick again at the next frame. The
  // no-direction mark goes with it: the test sets it only once, and the second kick already has a
  // direction.
  EXPECT_EQ(client->frameDamage, 0);
  EXPECT_EQ(client->damageKickTime, level.time - 20);
  EXPECT_LT(client->damageKickPitch, 0.0f);
  // Damage from straight ahead kicks the view up along its axis, with no roll.
  client->frameDamage = 10;
  // The player faces yaw 0, which is along +x, so this direction is straight ahead. The 10 points
  // are 10 of 100 health and stay under the cap of 127.
  client->frameDamageDir[0] = 1.0f;
  P_DamageFeedback(ent);
  EXPECT_EQ(client->ps.damageCount, 10);
  EXPECT_GT(client->damageKickPitch, 0.0f);
  EXPECT_NEAR(client->damageKickRoll, 0.0f, 1e-4f);
  EXPECT_EQ(client->ps.damageYaw, 0);
}

TEST_F(ClientLifeTest, ASpectatorFollowsAPlayerItMayWatchAndLeavesWhenItLeaves) {
  gentity_s *spectator = Join(0);
  gentity_s *player = Player(1, -100, 100, 45);
  // The third client only joins and follows nobody; it is the control that must not be drawn to
  // the player when that one spawns again.
  gentity_s *second = Join(2);
  // The player needs a frame's end before there is a state of it to watch, which the next line
  // makes sure of.
  G_RunFrame(level.time + 50);
  ASSERT_EQ(player->client->ps.otherFlags & OTHERFLAG_LIVE_STATE, OTHERFLAG_LIVE_STATE);
  // The attack button cycles to the next player the server has a state of.
  svs.clients[0].lastUserCmd.serverTime = level.time;
  // The command alone picks the target; the player's view is copied only at the end of the frame
  // that follows, so the two are checked apart.
  Command(0, 50, 0, BUTTON_ATTACK);
  EXPECT_EQ(spectator->client->spectatorClient, 1);
  G_RunFrame(level.time + 50);
  // A reference, so the checks read what the frame has left in the spectator's own state. It now
  // bears the player's number, and the live bit is off although the player's own state has it on.
  const playerState_s &shown = spectator->client->ps;
  EXPECT_EQ(shown.clientNum, 1);
  EXPECT_EQ(shown.otherFlags & (OTHERFLAG_FOLLOWING | OTHERFLAG_LIVE_STATE), OTHERFLAG_FOLLOWING);
  EXPECT_EQ(shown.otherFlags & (OTHERFLAG_MAY_SWITCH | OTHERFLAG_MAY_FREEFLY),
            OTHERFLAG_MAY_SWITCH | OTHERFLAG_MAY_FREEFLY);
  EXPECT_EQ(shown.origin[0], player->client->ps.origin[0]);
  EXPECT_EQ(spectator->s.eType, ET_INVISIBLE);
  EXPECT_FALSE(spectator->r.isLinked);
  // The player's team barred: the view is left.
  player->client->session.netClientState.team = TEAM_AXIS;
  // The word holds one bit for a team, by its number, so several teams can be barred at once; the
  // bar on free flight is another bit of the same word.
  spectator->client->session.spectateBlocked = 1 << TEAM_AXIS;
  G_RunFrame(level.time + 50);
  EXPECT_EQ(spectator->client->spectatorClient, -1);
  EXPECT_EQ(spectator->client->ps.clientNum, 0);
  EXPECT_EQ(spectator->client->lastFollowedClient, 1) << "remembered for the player's respawn";
  // When the player spawns again, the spectator that lost it follows it again.
  spectator->client->session.spectateBlocked = 0;
  const float again[3] = {-100, 100, 0};
  const float facing[3] = {0, 0, 0};
  ClientSpawn(player, again, facing);
  // No frame runs between the spawn and this check, so ClientSpawn itself puts the spectator back,
  // found through lastFollowedClient.
  EXPECT_EQ(spectator->client->spectatorClient, 1);
  EXPECT_EQ(second->client->spectatorClient, -1) << "only the one that followed it";
  // Two spectators watching the same player both stop before its body goes.
  spectator->client->session.spectateBlocked = 0;
  // Written directly instead of through the attack button, so that both spectators are certain to
  // be watching when the player goes.
  spectator->client->spectatorClient = 1;
  second->client->spectatorClient = 1;
  ClientDisconnect(1);
  EXPECT_EQ(spectator->client->spectatorClient, -1);
  EXPECT_EQ(second->client->spectatorClient, -1);
  EXPECT_FALSE(player->r.slotInUse);
  EXPECT_EQ(player->client, &g_clients[1]) << "the slot keeps its record";
  EXPECT_EQ(g_clients[1].session.connected, CON_DISCONNECTED);
}

TEST_F(ClientLifeTest, ASpectatorBarredFromFreeFlightKeepsLookingForSomeoneAndCannotFly) {
  gentity_s *spectator = Join(0);
  spectator->client->session.spectateBlocked = SPECTATE_BLOCK_FREEFLY;
  // Copied by value, since the state itself is what the steps below might move.
  const float origin[3] = {spectator->client->ps.origin[0], spectator->client->ps.origin[1],
                           spectator->client->ps.origin[2]};
  svs.clients[0].lastUserCmd.serverTime = level.time;
  for (int i = 0; i < 3; ++i) {
    Step(0, 127);
    EXPECT_EQ(spectator->client->spectatorClient, -1);
  }
  EXPECT_EQ(spectator->client->ps.speed, 0);
  EXPECT_EQ(spectator->client->ps.origin[0], origin[0]);
  // Once somebody plays, the next end of frame follows them.
  Player(3, 0, 100);
  // The first frame gives the new player a state to watch. In the second it is there from the
  // start, so the result does not hang on which slot ends its frame first.
  G_RunFrame(level.time + 50);
  G_RunFrame(level.time + 50);
  EXPECT_EQ(spectator->client->spectatorClient, 3);
  EXPECT_EQ(spectator->client->ps.clientNum, 3);
  EXPECT_EQ(spectator->client->ps.otherFlags & OTHERFLAG_MAY_FREEFLY, 0);
}

TEST_F(ClientLifeTest, AKillCamShowsTheForcedClientAndGivesUpStepByStepWhenItCannot) {
  gentity_s *spectator = Join(0);
  Player(1, 0, 100);
  G_RunFrame(level.time + 50);
  spectator->client->session.forcedSpectatorTarget = 1;
  spectator->client->session.archiveTime = 300;  // deeper than the (empty) archive: the live view
  G_RunFrame(level.time + 50);
  EXPECT_EQ(spectator->client->spectatorClient, 1);
  EXPECT_EQ(spectator->client->ps.clientNum, 1);
  EXPECT_EQ(spectator->client->ps.otherFlags & (OTHERFLAG_MAY_SWITCH | OTHERFLAG_MAY_FREEFLY), 0)
      << "a forced view may not be left";
  // A client that is not there: the kill cam gives up.
  spectator->client->session.forcedSpectatorTarget = 5;
  // Client 5 never joined, so no age offers a view of it: the time goes from 100 to 50 to 0 within
  // this one frame, and only then are the target and the kill cam entity reset to -1.
  spectator->client->session.archiveTime = 100;
  G_RunFrame(level.time + 50);
  EXPECT_EQ(spectator->client->session.archiveTime, 0) << "tried 50 ms closer each time, down to now";
  EXPECT_EQ(spectator->client->session.forcedSpectatorTarget, -1);
  EXPECT_EQ(spectator->client->session.killCamEntity, -1);
  EXPECT_EQ(spectator->client->spectatorClient, -1);
}

TEST_F(ClientLifeTest, EventsBecomeNotifiesAndEachTouchedEntityIsTouchedOnce) {
  gentity_s *ent = Player(0, 0, 100);
  // The thread waits for one name after the other, so the output proves the order as well as the
  // names: event 19 is "reload_start", 20 is "reload" and 63 is "detonate".
  ASSERT_TRUE(Start("main()\n{\n  p = getentbynum(0);\n  p waittill(\"reload_start\");\n  out(\"reload_start\");\n"
                    "  p waittill(\"reload\");\n  out(\"reload\");\n  p waittill(\"detonate\");\n  out(\"detonate\");\n}\n"));
  for (int event : {19, 73, 20, 63}) {  // 73: a footstep, nothing for the game
    HandleClientEvent(ent->client, ent, event, 0);
    // A frame after each event lets the thread reach its next waittill; a notify that comes while
    // nobody waits for it is lost.
    G_RunFrame(level.time + 50);
  }
  EXPECT_EQ(Output(), "reload_start\nreload\ndetonate\n");

  gentity_s *first = G_Spawn();
  gentity_s *second = G_Spawn();
  first->handler = second->handler = 1;  // the touch row of map triggers
  pmove_t pm{};
  pm.touchCount = 4;
  // The first entity is listed twice in a row and once more after the second one, so comparing
  // with only the previous entry would leave three touches where two are expected.
  const int listed[] = {first->s.number, first->s.number, second->s.number, first->s.number};
  for (int i = 0; i < 4; ++i) pm.touchEnts[i] = listed[i];
  // The frames above may have queued triggers of their own, and the checks below count from an
  // empty list.
  level.pendingTriggerCount = 0;
  ClientImpacts(ent, &pm);
  ASSERT_EQ(level.pendingTriggerCount, 2);
  EXPECT_EQ(level.pendingTriggers[0].entnum, first->s.number);
  EXPECT_EQ(level.pendingTriggers[1].entnum, second->s.number);
  EXPECT_EQ(level.pendingTriggers[0].otherEntnum, 0);
}

TEST_F(ClientLifeTest, AViewSetByTheGameIsKeptByTheNextCommandWithinTheProneLimits) {
  gentity_s *ent = Player(0, 0, 100);
  playerState_s *ps = &ent->client->ps;
  // A full turn is 65536 units, so 16384 is 90 degrees. The game cannot change this angle, so a
  // view it sets must be reached through delta_angles.
  ent->client->session.cmd.angles[1] = 16384;  // the client's yaw, 90 degrees
  struct Case {
    const char *what;
    bool prone;
    float pitch, yaw;
    float wantPitch, wantYaw;
  };
  Cvar_SetFloat(bg_prone_yawcap, 85.0f);
  // With the body lying along 10 and a cap of 85, the yaw may run from -75 to 95: 110 is cut to
  // 95, and -90 to -75, which is given as 285. The pitch is held within 45 of the torso's 0.
  const Case cases[] = {
      {"standing, anywhere", false, 60, -90, 60, -90},
      {"prone, 100 to the left", true, 0, 110, 0, 95},
      {"prone, 100 to the right", true, 0, -90, 0, 285},
      {"prone, within the cap", true, 0, 50, 0, 50},
      {"prone, pitched too far down", true, 60, 10, 45, 10},
      {"prone, pitched too far up", true, -70, 10, -45, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ps->pm_flags = c.prone ? PMF_PRONE : 0;
    ps->proneDirection = 10.0f;
    ps->proneTorsoPitch = 0.0f;
    const float angles[3] = {c.pitch, c.yaw, 0.0f};
    SetClientViewAngle(ent, angles);
    EXPECT_FLOAT_EQ(ps->viewangles[0], c.wantPitch);
    EXPECT_FLOAT_EQ(ps->viewangles[1], c.wantYaw);
    EXPECT_EQ(ent->r.worldAngles[1], ps->viewangles[1]);
    // The command's own angle plus the delta gives the view again, within a turn.
    const float yaw = 90.0f + ps->delta_angles[1];
    // The sum and the wanted yaw may differ by whole turns: for 285 the delta is -165, the sum is
    // -75, and the remainder of -360 is 0.
    EXPECT_NEAR(std::remainder(yaw - c.wantYaw, 360.0f), 0.0f, 1e-3f);
    // The range is closed only at its lower end. The first row lands on it exactly: a view of -90
    // less the client's 90 is -180.
    EXPECT_GE(ps->delta_angles[1], -180.0f);
    EXPECT_LT(ps->delta_angles[1], 180.0f);
  }
}

TEST_F(ClientLifeTest, AnIdlePlayerIsWarnedTenSecondsBeforeItsDropAndMovingResetsTheTimer) {
  gentity_s *ent = Player(0, 0, 100);
  gclient_s *client = ent->client;
  Cvar_SetInt(g_inactivity, 30);
  // An empty command first, so that the movement given next is the only activity the timer can
  // see.
  client->session.cmd = UserCmd{};
  client->session.cmd.forwardmove = 10;
  EXPECT_EQ(ClientInactivityTimer(client), 1);
  EXPECT_EQ(client->idleDropTime, level.time + 30000);
  client->session.cmd.forwardmove = 0;
  // Time is moved without running frames, so only the direct calls touch the timer. After 19
  // seconds 11 are left and no warning is due; 2 more leave 9, inside the last ten seconds.
  level.time += 19000;
  EXPECT_EQ(ClientInactivityTimer(client), 1);
  EXPECT_EQ(client->idleWarningSent, 0);
  level.time += 2000;
  EXPECT_EQ(ClientInactivityTimer(client), 1);
  EXPECT_EQ(client->idleWarningSent, 1);
  // The reliable commands lie in a ring, and masking the sequence with the size less one gives the
  // newest slot; this works only for a size that is a power of two.
  const client_s &slot = svs.clients[0];
  EXPECT_STREQ(slot.serverCommands[slot.serverCommandSequence & (MAX_RELIABLE_COMMANDS - 1)].text,
               "c \"GAME_INACTIVEDROPWARNING\"");
  // The local client is never dropped; the attack button counts as activity.
  client->session.localClient = 1;
  // Now 41 seconds have passed since the last activity, well beyond the 30 allowed, and the answer
  // is still 1.
  level.time += 20000;
  EXPECT_EQ(ClientInactivityTimer(client), 1);
  client->session.cmd.buttons = BUTTON_ATTACK;
  EXPECT_EQ(ClientInactivityTimer(client), 1);
  EXPECT_EQ(client->idleWarningSent, 0);
  EXPECT_EQ(client->idleDropTime, level.time + 30000);
  Cvar_SetInt(g_inactivity, 0);
}

TEST_F(ClientLifeTest, VoiceReachesTeamMatesFreeForAllAndEnemiesOnlyThroughTheParabolicCone) {
  gentity_s *talker = Player(0, 0, 0);
  gentity_s *listener = Player(1, 100, 0);
  // The narrow cone and short radius let one row fail by angle alone and another by distance
  // alone: yaw 0 looks away from the talker, and 250 is beyond 200.
  Cvar_SetFloat(perk_parabolicAngle, 30.0f);
  Cvar_SetFloat(perk_parabolicRadius, 200.0f);
  struct Case {
    const char *what;
    int talkerTeam, listenerTeam, talkerState, perks;
    float listenerYaw, listenerX;
    int global, deadChat, hears;
  };
  // The listener stands at x = 100 (or farther), the talker at the origin: facing yaw 180 it
  // looks at the talker.
  const Case cases[] = {
      {"free-for-all talker", TEAM_FREE, TEAM_AXIS, SESS_STATE_PLAYING, 0, 0, 100, 0, 0, 1},
      {"team mates", TEAM_ALLIES, TEAM_ALLIES, SESS_STATE_PLAYING, 0, 0, 100, 0, 0, 1},
      {"an enemy", TEAM_AXIS, TEAM_ALLIES, SESS_STATE_PLAYING, 0, 180, 100, 0, 0, 0},
      {"an enemy, global voice", TEAM_AXIS, TEAM_ALLIES, SESS_STATE_PLAYING, 0, 180, 100, 1, 0, 1},
      {"an enemy in the cone", TEAM_AXIS, TEAM_ALLIES, SESS_STATE_PLAYING, 0x200, 180, 100, 0, 0, 1},
      {"an enemy behind", TEAM_AXIS, TEAM_ALLIES, SESS_STATE_PLAYING, 0x200, 0, 100, 0, 0, 0},
      {"an enemy beyond the radius", TEAM_AXIS, TEAM_ALLIES, SESS_STATE_PLAYING, 0x200, 180, 250, 0, 0, 0},
      {"a dead talker", TEAM_FREE, TEAM_FREE, SESS_STATE_DEAD, 0, 0, 100, 0, 0, 0},
      {"a dead talker, dead chat", TEAM_FREE, TEAM_FREE, SESS_STATE_DEAD, 0, 0, 100, 0, 1, 1},
  };
  for (const Case &c : cases) {
    // Two neighbouring enemy rows differ in nothing but the perk bit 0x200 or the global voice
    // setting, so a changed answer can be put down to that one input.
    SCOPED_TRACE(c.what);
    Cvar_SetBool(voice_global, c.global);
    Cvar_SetBool(voice_deadChat, c.deadChat);
    talker->client->session.netClientState.team = c.talkerTeam;
    listener->client->session.netClientState.team = c.listenerTeam;
    talker->client->session.sessionState = c.talkerState;
    listener->client->ps.perks = c.perks;
    // Position and yaw are written where the check reads them, in the body and in the animation
    // record; no frame runs that would carry them over from the player state.
    listener->r.worldOrigin[0] = c.listenerX;
    level_bgs.clientinfo[1].viewAngles[1] = c.listenerYaw;
    EXPECT_EQ(G_VoiceListenerHears(talker, listener), c.hears);
  }
  Cvar_SetBool(voice_global, 0);
  Cvar_SetBool(voice_deadChat, 0);
  talker->client->session.sessionState = SESS_STATE_PLAYING;
  EXPECT_EQ(G_VoiceListenerHears(talker, talker), 0) << "no echo";
  Cvar_SetBool(voice_localEcho, 1);
  EXPECT_EQ(G_VoiceListenerHears(talker, talker), 1);
  Cvar_SetBool(voice_localEcho, 0);
  G_BroadcastVoice(talker, nullptr);
  EXPECT_EQ(talker->client->lastVoicePacketTime, level.time);
  Cvar_SetFloat(perk_parabolicAngle, 180.0f);
  Cvar_SetFloat(perk_parabolicRadius, 400.0f);
}

TEST_F(ClientLifeTest, TheCompassWordMasksTheYawToItsByte) {
  struct Case {
    int client, dx, dy;
    float yaw;
    unsigned int word;
  };
  // The word holds the client in bits 0 to 5, dx in 6 to 14, dy in 15 to 23 and the yaw in the top
  // byte. Offsets count in steps of 4 around 255, so -1020 gives 0 and 1026 gives 511. A yaw of
  // -90 is -64 in 256ths of a turn, masked to 192; 360 is 256, masked to 0.
  const Case cases[] = {
      {5, -1020, 1026, -90.0f, 5u | 0u << 6 | 511u << 15 | 192u << 24},
      {63, 2, 2, 359.0f, 63u | 255u << 6 | 255u << 15 | 255u << 24},
      {0, 0, 0, 360.0f, 0u | 255u << 6 | 255u << 15 | 0u << 24},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.yaw);
    // Compared as unsigned because a yaw byte of 128 or more sets the top bit, which would make
    // the int negative.
    EXPECT_EQ(static_cast<unsigned int>(G_PackCompassPlayerInfo(c.client, c.dx, c.dy, c.yaw)), c.word);
  }
}

TEST(ClientCleanName, BlanksCaretsAndLengthsAsTheServerCoreAsks) {
  // The size counts the terminating zero, so 33 leaves room for 32 characters; with colors at 0
  // the colour codes are taken out instead of kept.
  struct Case {
    const char *in;
    int colors;
    int size;
    const char *out;
  };
  // A colour code is kept whole or not at all: "ab^1cd" in 5 bytes gives "ab^1", but in 4 the code
  // no longer fits and the name ends at "ab". Leading blanks go, runs are cut to three, trailing
  // ones stay, and a name of codes or blanks alone becomes "UnnamedPlayer".
  const Case cases[] = {
      {"  ^1Bob", 0, 33, "Bob"},
      {"  ^1Bob", 1, 33, "^1Bob"},
      {"^0^8", 1, 33, "UnnamedPlayer"},
      {"^3", 1, 33, "UnnamedPlayer"},
      {"a     b", 0, 33, "a   b"},
      {"Bob^", 0, 33, "Bob"},
      {"", 0, 33, "UnnamedPlayer"},
      {"   ", 0, 33, "UnnamedPlayer"},
      {"1234567890123456789012345678901234567890", 0, 33, "12345678901234567890123456789012"},
      {"ab^1cd", 1, 5, "ab^1"},
      {"ab^1cd", 1, 4, "ab"},
      {"Jo  ", 0, 33, "Jo  "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    char out[64];
    ClientCleanName(c.in, out, c.size, c.colors);
    EXPECT_STREQ(out, c.out);
  }
}

TEST_F(ClientLifeTest, MovementAndInputMethodsReadTheLastCommandAndCheckTheirArguments) {
  Player(0, 0, 100);
  gentity_s *other = G_Spawn();
  // The scripts below name entity 72 as a literal, so the test stops here if the spawn gives
  // another number.
  ASSERT_EQ(other->s.number, 72);
  UserCmd &cmd = svs.clients[0].lastUserCmd;
  // Negative values are back and left, which is why the first line of output reads "0 1 1 0". The
  // 0x2 bit is the one that sprintbuttonpressed answers.
  cmd.forwardmove = -20;
  cmd.rightmove = -5;
  cmd.buttons = BUTTON_JUMP | 0x2;
  // The script's setmovespeed(95) is stored as a share of this speed: 95 of 190 is 0.5.
  Cvar_SetInt(g_speed, 190);
  ASSERT_TRUE(Start(
      "main()\n{\n  p = getentbynum(0);\n"
      "  out(p forwardbuttonpressed() + \" \" + p backbuttonpressed() + \" \" + p moveleftbuttonpressed() + \" \" + "
      "p moverightbuttonpressed());\n"
      "  out(p isstanding() + \" \" + p jumpbuttonpressed() + \" \" + p sprintbuttonpressed() + \" \" + "
      "p iscrouching());\n"
      "  p setgravity(800);\n  p setjumpheight(55);\n  p setmovespeed(95);\n  p setvelocity((1, 2, 3));\n"
      "  p setgroundreferenceent(72);\n  out(isdefined(p getspectatorclient()));\n"
      "  p setstance(\"prone\");\n  p setstance(\"sprint\");\n}\n"));
  // The lone 0 is the undefined spectator client of a player who follows nobody. The refused
  // stance "sprint" ends the output with its error, after the valid "prone" has taken effect.
  EXPECT_EQ(Output(), "0 1 1 0\n1 1 1 0\n0\nerror: stance must be one of {stand, crouch, prone}\n");
  const gclient_s *client = &g_clients[0];
  EXPECT_EQ(client->ps.gravity, 800);
  EXPECT_EQ(client->jumpHeight, 55);
  EXPECT_EQ(client->session.moveSpeedScaleMultiplier, 0.5f);
  EXPECT_EQ(client->ps.velocity[2], 3.0f);
  EXPECT_EQ(g_entities[0].s.groundEntityNum, 72);
  // Events lie in a ring of four, and the sequence has already moved past the newest, hence the
  // step back before the mask.
  EXPECT_EQ(client->ps.events[(client->ps.eventSequence - 1) & 3], 8) << "a forced prone";
  const client_s &slot = svs.clients[0];
  std::string sent;
  // Walks the ring from the first command sent, which gives them all only while fewer than
  // MAX_RELIABLE_COMMANDS have been sent; beyond that, old slots hold newer texts.
  for (int s = 1; s <= slot.serverCommandSequence; ++s)
    sent += std::string(slot.serverCommands[s & (MAX_RELIABLE_COMMANDS - 1)].text) + "\n";
  EXPECT_NE(sent.find("v g_gravity \"800\"\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("v jump_height \"55\"\n"), std::string::npos) << sent;

  struct Case {
    const char *call;
    const char *error;
  };
  // The range rows sit just outside the limits, at 0 and 50001 for gravity and at 1024 for the
  // entity number, so a bound shifted by one shows up.
  const Case errors[] = {
      {"getentbynum(72) forwardbuttonpressed()", "not a client"},
      {"getentbynum(0) isstanding(1)", "Usage"},  // "Usage: <client> IsStanding()" as far as the report shows it
      {"getentbynum(0) setgravity(0)", "setgravity range is between 1 and 50000"},
      {"getentbynum(0) setgravity(50001)", "setgravity range is between 1 and 50000"},
      {"getentbynum(0) setjumpheight(0)", "setjumpheight range is between 1 and 50000"},
      {"getentbynum(0) setgroundreferenceent(0)", "player entity 0 can not be a ground reference entity"},
      {"getentbynum(0) setgroundreferenceent(1024)", "SetGroundReferenceEnt must be in range 0-1023"},
      {"getentbynum(72) spawn((0, 0, 0), (0, 0, 0))", "Entity: 72 is not a player"},
  };
  for (const Case &c : errors) {
    SCOPED_TRACE(c.call);
    ASSERT_TRUE(Start(std::string("main()\n{\n  ") + c.call + ";\n}\n"));
    EXPECT_EQ(Output(), std::string("error: ") + c.error + "\n");
  }
  // 800 and 72 come from the first script, so they would have changed if a refused call had stored
  // its value before raising the error.
  EXPECT_EQ(g_clients[0].ps.gravity, 800) << "a refused value changes nothing";
  EXPECT_EQ(g_entities[0].s.groundEntityNum, 72);
}

// A slot emptied since the last frame is named "" again in the animation record (and the
// instance is made anew for it); an empty slot stays empty.
TEST_F(ClientLifeTest, TheAnimationRecordForgetsADetachedModelAndItsTag) {
  gentity_s *ent = Player(0, 0, 0);
  clientInfo_s *ci = &level_bgs.clientinfo[0];
  // Brings the record in line with the entity, which has nothing attached, before names are
  // planted in it.
  ClientEndFrame(ent);
  // Slot 2 gets a model and a tag the entity does not have, as if the model had been detached
  // since the last frame. Slot 4 gets a tag only, so a check that looks just at model names would
  // miss it.
  strcpy(ci->attachedModels[2], "detached_part");
  strcpy(ci->attachedTags[2], "tag_gone");
  strcpy(ci->attachedTags[4], "tag_alone");
  ClientEndFrame(ent);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(std::string(ci->attachedModels[i]), "") << i;
    EXPECT_EQ(std::string(ci->attachedTags[i]), "") << i;
  }
}

// The cursor hints and the compass share a player's view origin through the kept copy: whatever
// input changes between the two asks, the second answer is the one computed afresh.
TEST_F(ClientLifeTest, AKeptViewOriginIsTheComputedOneWhateverInputChangesBetweenTheAsks) {
  // A fixed seed, so a failing case number leads back to the same inputs on the same standard
  // library.
  std::mt19937 rng(64);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  // Compares bit patterns, not values: the kept answer must be the very same floats, and == would
  // let 0 and -0 pass as equal. The text form makes a mismatch readable.
  const auto bits = [](const float *v) {
    uint32_t w[3];
    memcpy(w, v, sizeof(w));
    return std::to_string(w[0]) + " " + std::to_string(w[1]) + " " + std::to_string(w[2]);
  };
  cvar_record_t *amplitudes[4] = {bg_bobAmplitudeStanding, bg_bobAmplitudeDucked, bg_bobAmplitudeProne,
                                  bg_bobAmplitudeSprinting};
  float savedAmplitudes[4][2];
  for (int i = 0; i < 4; ++i) memcpy(savedAmplitudes[i], amplitudes[i]->current.vector, sizeof(savedAmplitudes[i]));
  const float savedBobMax = bg_bobMax->current.value;
  const int savedTime = level.time;
  constexpr int kInputs = 16;
  // One counter for each input that can change and a last one for the cases in which nothing does.
  int changedAnswers[kInputs + 1] = {};
  playerState_s ps;
  for (int n = 0; n < 6000; ++n) {
    memset(&ps, 0, sizeof(ps));
    for (int i = 0; i < 3; ++i) {
      ps.origin[i] = 500.0f * unit(rng);
      ps.velocity[i] = 300.0f * unit(rng);
      ps.viewangles[i] = 180.0f * unit(rng);
    }
    ps.viewHeightCurrent = 30.0f + 30.0f * unit(rng);
    ps.leanf = n % 3 ? unit(rng) : 0.0f;
    ps.bobCycle = static_cast<int>(rng() & 0xff);
    // Ladder and sprint come at different periods, 4 and 5, so the cases have neither, either one,
    // and both together (first at n = 17).
    ps.pm_flags = (n % 4 == 1 ? PMF_LADDER : 0) | (n % 5 == 2 ? PMF_SPRINTING : 0);
    const int stances[3] = {PM_VIEWHEIGHT_PRONE, PM_VIEWHEIGHT_CROUCH, 60};
    ps.viewHeightTarget = stances[rng() % 3];
    level.time = 1000 + static_cast<int>(rng() % 2000);
    ps.jumpTime = level.time - static_cast<int>(rng() % 1000);
    float kept[3];
    // This call stores the copy that G_GetPlayerViewOriginAgain may answer from, so it has to come
    // before the input changes.
    G_GetPlayerViewOriginKept(&ps, kept);
    float before[3];
    BG_GetPlayerViewOrigin(&ps, before, level.time);
    ASSERT_EQ(bits(kept), bits(before)) << "case " << n;
    // One input changed, or none (the last).
    const int which = static_cast<int>(rng() % (kInputs + 1));
    // Set only when the changed input is a cvar value: those outlive the case and have to be put
    // back, while ps and the level time are filled anew by the next one.
    float *setting = nullptr;
    switch (which) {
      case 0: ps.origin[rng() % 3] += 8.0f * unit(rng); break;
      case 1: ps.velocity[rng() % 3] += 50.0f * unit(rng); break;
      case 2: ps.viewangles[rng() % 3] += 20.0f * unit(rng); break;
      case 3: ps.viewHeightCurrent += 4.0f * unit(rng); break;
      case 4: ps.leanf = unit(rng); break;
      // Adds 1 to 254 modulo 256, so the cycle is certain to differ from the one the copy was made
      // with.
      case 5: ps.bobCycle = (ps.bobCycle + 1 + static_cast<int>(rng() % 254)) & 0xff; break;
      case 6: ps.pm_flags ^= PMF_LADDER; break;
      case 7: ps.pm_flags ^= PMF_SPRINTING; break;
      case 8: ps.jumpTime += static_cast<int>(rng() % 600) - 300; break;
      case 9: ps.viewHeightTarget = stances[rng() % 3]; break;
      case 10: level.time += 1 + static_cast<int>(rng() % 600); break;
      case 11: setting = &bg_bobMax->current.value; break;
      case 12: case 13: case 14: case 15: setting = &amplitudes[which - 12]->current.vector[rng() % 2]; break;
      default: break;
    }
    // Scales the setting by a factor from 0.5 to 1.5.
    if (setting) *setting *= 0.5f + 0.5f * (unit(rng) + 1.0f);
    float again[3];
    G_GetPlayerViewOriginAgain(&ps, again);
    float fresh[3];
    BG_GetPlayerViewOrigin(&ps, fresh, level.time);
    ASSERT_EQ(bits(again), bits(fresh)) << "case " << n << ", input " << which;
    // Counts the cases in which the change really moved the computed origin; some do not, such as
    // a jump time shifted by 0.
    changedAnswers[which] += bits(fresh) != bits(before);
    if (setting) {
      bg_bobMax->current.value = savedBobMax;
      for (int i = 0; i < 4; ++i) memcpy(amplitudes[i]->current.vector, savedAmplitudes[i], sizeof(savedAmplitudes[i]));
    }
  }
  level.time = savedTime;
  // Every input moved the answer in some case (else the check above could not fail for it).
  for (int i = 0; i < kInputs; ++i) EXPECT_GT(changedAnswers[i], 0) << "input " << i;
  // With no input changed the fresh computation must repeat itself bit for bit; a count here would
  // mean the answer depends on something the switch does not cover.
  EXPECT_EQ(changedAnswers[kInputs], 0);
}

}  // namespace
