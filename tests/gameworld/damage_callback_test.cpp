// A player's damage and death as the game type's scripts hear them: the damage callback's ten
// arguments with the damage scaled by hit location (melee unscaled), who reaches it (a god-mode or
// dead-but-linked player does, a dead one does not), and the death of a player: the "death"
// notify (its waiters run with the frame's threads), the killed callback's nine arguments and the
// body's new state.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "bg/bg_weapons.h"
#include "core/ar_math.h"
#include "game/bullet.h"
#include "support/hit_body.h"
#include "world_script_fixture.h"

namespace {

const char kCallbacks[] =
    "main()\n{\n  p = getentbynum(1);\n  p thread watchDeath();\n}\n"
    "watchDeath()\n{\n  self waittill(\"death\", who);\n  out(\"death\", who getentitynumber());\n}\n"
    "CodeCallback_PlayerDamage(inflictor, attacker, damage, damageFlags, meansOfDeath, weapon, point, direction, "
    "hitLocation, timeOffset)\n{\n"
    "  out(\"damage\", self getentitynumber(), inflictor getentitynumber(), attacker getentitynumber(), damage, "
    "damageFlags, meansOfDeath, weapon, point, direction, hitLocation, timeOffset);\n}\n"
    "CodeCallback_PlayerKilled(inflictor, attacker, damage, meansOfDeath, weapon, direction, hitLocation, timeOffset, "
    "deathAnimDuration)\n{\n"
    "  out(\"killed\", self getentitynumber(), isdefined(inflictor), attacker getentitynumber(), damage, "
    "meansOfDeath, weapon, direction, hitLocation, timeOffset, deathAnimDuration);\n}\n";

class DamageCallbackTest : public WorldScriptTest {
 protected:
  void SetUp() override {
    WorldScriptTest::SetUp();
    Sys_SetClockSource(cm_fuzz::SteppingClock);  // the table's drops are no error storm
    LoadWorld(world_test::Room());
    DObjInit();
    Com_InitDObj();
    savedDefs_[0] = bg_weaponDefs[1];
    savedLast_ = bg_lastParsedWeaponIndex;
    rifle_ = WeaponDef{};
    rifle_.internalName = "test_rifle_mp";
    rifle_.weaponType = WEAPTYPE_BULLET;
    for (float &m : rifle_.locationDamageMultipliers) m = 1.0f;
    rifle_.locationDamageMultipliers[2] = 2.0f;  // head
    bg_weaponDefs[1] = &rifle_;
    bg_lastParsedWeaponIndex = 1;
    memset(g_HitLocConstNames, 0, sizeof(g_HitLocConstNames));  // interned on first use
    for (float &m : g_fHitLocDamageMult) m = 1.0f;
    g_fHitLocDamageMult[2] = 1.5f;
  }
  void TearDown() override {
    bg_weaponDefs[1] = savedDefs_[0];
    bg_lastParsedWeaponIndex = savedLast_;
    memset(g_HitLocConstNames, 0, sizeof(g_HitLocConstNames));  // the game's strings go with the scripts
    for (int e = 0; e < DOBJ_SERVER_MAP_SIZE; ++e) Com_SafeServerDObjFree(e);
    body_.reset();
    DObjShutdown();
    WorldScriptTest::TearDown();
  }

  // Player 1 the victim (with the body as its model), player 3 the attacker north of it.
  void Players(const char *callbacks = kCallbacks) {
    body_ = std::make_unique<hit_body::Body>();
    const float here[3] = {0, 0, 0};
    victim_ = hit_body::SpawnPlayer(1, here, 45.0f, &body_->model);
    attacker_ = PlacePlayer(3, 0, 100, 0);
    attacker_->client->session.connected = CON_CONNECTED;
    ASSERT_TRUE(Start(callbacks, "", [this] {
      g_scr_data.playerdamage = Scr_GetFunctionHandle("test", "CodeCallback_PlayerDamage");
      g_scr_data.playerkilled = Scr_GetFunctionHandle("test", "CodeCallback_PlayerKilled");
      rules_ = Scr_GetFunctionHandle("test", "rules");
    }));
    ASSERT_NE(g_scr_data.playerdamage, 0);
    Output();
  }

  std::unique_ptr<hit_body::Body> body_;
  gentity_s *victim_ = nullptr;
  gentity_s *attacker_ = nullptr;
  WeaponDef rifle_{};
  int rules_ = 0;
  WeaponDef *savedDefs_[1] = {};
  int savedLast_ = 0;
};

TEST_F(DamageCallbackTest, TheDamageCallbackGetsItsTenArgumentsWithTheHitLocationScaling) {
  Players();
  const float point[3] = {1, 2, 3};
  const float dir[3] = {0, -1, 0};
  struct Case {
    int damage, mod, weapon, hitLoc;
    const char *expected;
  } cases[] = {
      {50, 2, 1, 2, "damage 1 3 3 100 8 MOD_RIFLE_BULLET test_rifle_mp (1, 2, 3) (0, -1, 0) head 25\n"},
      {50, 7, 1, 2, "damage 1 3 3 50 8 MOD_MELEE test_rifle_mp (1, 2, 3) (0, -1, 0) head 25\n"},
      {50, 3, 0, 2, "damage 1 3 3 75 8 MOD_GRENADE  (1, 2, 3) (0, -1, 0) head 25\n"},  // the table's factor
      {1, 16, 1, 4, "damage 1 3 3 1 8 badMOD test_rifle_mp (1, 2, 3) (0, -1, 0) torso_upper 25\n"},
      {50, 2, 200, 30, "damage 1 3 3 50 8 MOD_RIFLE_BULLET  (1, 2, 3) (0, -1, 0) none 25\n"},  // out of range
  };
  for (const Case &c : cases) {
    G_Damage(victim_, attacker_, attacker_, dir, point, c.damage, 8, c.mod, c.weapon, c.hitLoc, 0, 0, 25);
    EXPECT_EQ(Output(), c.expected);
  }
  // A location that scales a hit below one point still does one.
  rifle_.locationDamageMultipliers[4] = 0.1f;
  G_Damage(victim_, attacker_, attacker_, dir, point, 5, 8, 2, 1, 4, 0, 0, 25);
  EXPECT_EQ(Output(), "damage 1 3 3 1 8 MOD_RIFLE_BULLET test_rifle_mp (1, 2, 3) (0, -1, 0) torso_upper 25\n");
  rifle_.locationDamageMultipliers[4] = 1.0f;
  // A landing's event parameter is the share of the maximum health it takes, in hundredths; a
  // hard landing (above 99) takes 1.1 of it.
  victim_->client->ps.playerStats[2] = 120;
  for (const auto &[parm, damage] : {std::pair{25, 30}, std::pair{99, 118}, std::pair{100, 132}}) {
    HandleClientEvent(victim_->client, victim_, EV_LANDING_PAIN_FIRST, parm);
    const std::string fell = Output();
    EXPECT_NE(fell.find(" " + std::to_string(damage) + " 0 MOD_FALLING"), std::string::npos) << parm << ": " << fell;
  }
  // Who reaches the callback: a god-mode player does (the script decides), a dead one does not.
  victim_->flags = 1;
  G_Damage(victim_, attacker_, attacker_, dir, point, 10, 0, 2, 1, 5, 0, 0, 0);
  EXPECT_NE(Output().find("damage 1"), std::string::npos);
  victim_->flags = 0;
  victim_->client->ps.pm_type = PM_DEAD_LINKED;
  G_Damage(victim_, attacker_, attacker_, dir, point, 10, 0, 2, 1, 5, 0, 0, 0);
  EXPECT_NE(Output().find("damage 1"), std::string::npos);
  victim_->client->ps.pm_type = PM_DEAD;  // dead again, as a dead session would keep it
  G_Damage(victim_, attacker_, attacker_, dir, point, 10, 0, 2, 1, 5, 0, 0, 0);
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(victim_->health, 100) << "the game never lowers a player's health itself";
}

TEST_F(DamageCallbackTest, NamesHandedToTheCallbacksAreTheNextGamesOwnAfterTheGameStartsAgain) {
  // The weapon and means-of-death names are kept between hits; a new game has a new string table,
  // in which the last game's ids name nothing or other texts.
  const float dir[3] = {0, -1, 0};
  // The first game interns many texts before the names, the second none (the names' old blocks lie
  // free with their old texts), the third some (other texts take the old ids).
  const int others[3] = {200, 0, 120};
  for (int game = 0; game < 3; ++game) {
    if (game) {
      TearDown();
      SetUp();
    }
    for (int i = 0; i < others[game]; ++i) SL_GetString(("other" + std::to_string(i)).c_str(), SL_USER_GAME);
    Players();
    G_Damage(victim_, attacker_, attacker_, dir, nullptr, 10, 0, 2, 1, 5, 0, 0, 0);
    player_die(victim_, attacker_, attacker_, 120, 3, 1, dir, 2, 25);
    EXPECT_EQ(Output(),
              "damage 1 3 3 10 0 MOD_RIFLE_BULLET test_rifle_mp undefined (0, -1, 0) torso_lower 0\n"
              "killed 1 1 3 120 MOD_GRENADE test_rifle_mp (0, -1, 0) head 25 -1\n")
        << "game " << game;
  }
}

TEST_F(DamageCallbackTest, AConstantsIdIsTheNextGamesOwnOnlyWhenItNamesTheSameTextThere) {
  // Entities take their class names from the game's constants, each pair of id and text compared
  // once a game: the last game's id of "tempEntity" names another text in the next one.
  static const char *const text = "tempEntity";
  unsigned int old = 0;
  for (int game = 0; game < 2; ++game) {
    if (game) {
      TearDown();
      SetUp();
    }
    for (int i = 0; i < 150 * game; ++i) SL_GetString(("other" + std::to_string(i)).c_str(), SL_USER_GAME);
    Players();
    if (game) {
      ASSERT_NE(old, scr_const.tempEntity);
      EXPECT_FALSE(G_IsCurrentConst(old, text));
    }
    EXPECT_TRUE(G_IsCurrentConst(scr_const.tempEntity, text)) << "game " << game;
    EXPECT_FALSE(G_IsCurrentConst(scr_const.tempEntity, "noclass")) << "game " << game;
    if (!game) {
      old = scr_const.tempEntity;
      EXPECT_TRUE(G_IsCurrentConst(old, text));
      continue;
    }
    gentity_s *event = G_TempEntity(victim_->r.worldOrigin, 41);
    EXPECT_STREQ(SL_ConvertToString(event->classname), text);
    G_FreeEntity(event);
  }
}

TEST_F(DamageCallbackTest, EveryMeansOfDeathADamageCallbackPassesOnReachesTheKilledCallback) {
  // The rules of a game type: the damage as it came, then the death's means of death and weapon.
  Players("main()\n{\n}\n"
          "CodeCallback_PlayerDamage(inflictor, attacker, damage, damageFlags, meansOfDeath, weapon, point, "
          "direction, hitLocation, timeOffset)\n{\n"
          "  self finishplayerdamage(inflictor, attacker, damage, damageFlags, meansOfDeath, weapon, point, direction, "
          "hitLocation, timeOffset);\n}\n"
          "CodeCallback_PlayerKilled(inflictor, attacker, damage, meansOfDeath, weapon, direction, hitLocation, "
          "timeOffset, deathAnimDuration)\n{\n  out(meansOfDeath, weapon, hitLocation);\n}\n");
  const float dir[3] = {0, -1, 0};
  for (int round = 0; round < 2; ++round) {  // the second round with every name kept
    for (int mod = 0; mod < MOD_COUNT; ++mod) {
      victim_->client->ps.pm_type = PM_NORMAL;
      victim_->handler = 10;
      victim_->health = 5;
      G_Damage(victim_, attacker_, attacker_, dir, nullptr, 50, 0, mod, 1, 2, 0, 0, 0);
      EXPECT_EQ(Output(), std::string(modNames[mod]) + " test_rifle_mp head\n") << "round " << round << ", mod " << mod;
    }
  }
}

// One of the sample's own callbacks, as its _callbacksetup file has it.
std::string SampleCallback(const char *name) {
  std::ifstream in(std::string(ZARVO_SOURCE_DIR) +
                   "/tools/samplecontent/content/kx_sample/maps/mp/gametypes/_callbacksetup.gsc");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t from = text.find(std::string("\n") + name + "(");
  const size_t to = text.find("\n}\n", from);
  return from == std::string::npos || to == std::string::npos ? "" : text.substr(from + 1, to + 3 - from - 1);
}

std::string SampleDamageCallback() { return SampleCallback("CodeCallback_PlayerDamage"); }

TEST_F(DamageCallbackTest, TheSampleDamageRulesSpareTeamMatesTheDeadAndAnEndedMatchUntilAGameTypeReplacesThem) {
  const std::string callback = SampleDamageCallback();
  ASSERT_NE(callback.find("finishplayerdamage"), std::string::npos);
  Players((callback +
           "main()\n{\n}\n"
           "rules(teamBased, matchEnded, replaced)\n{\n  level.teamBased = teamBased;\n  level.matchEnded = matchEnded;\n"
           "  level.callbackPlayerDamage = undefined;\n  if (replaced)\n    level.callbackPlayerDamage = ::gameTypeDamage;\n}\n"
           "gameTypeDamage(inflictor, attacker, damage, damageFlags, meansOfDeath, weapon, point, direction, hitLocation, "
           "timeOffset)\n{\n  out(\"own\", self getentitynumber(), inflictor getentitynumber(), attacker getentitynumber(), "
           "damage, damageFlags, meansOfDeath, weapon, point, direction, hitLocation, timeOffset);\n}\n"
           "CodeCallback_PlayerKilled(inflictor, attacker, damage, meansOfDeath, weapon, direction, hitLocation, timeOffset, "
           "deathAnimDuration)\n{\n}\n")
              .c_str());
  ASSERT_NE(rules_, 0);
  enum Attacker { Enemy, Mate, Self, World };
  struct Case {
    const char *what;
    bool teamBased, matchEnded, replaced;
    Attacker attacker;
    int victimState;
    bool hurt;
    const char *heard;
  } cases[] = {
      {"an enemy", true, false, false, Enemy, SESS_STATE_PLAYING, true, ""},
      {"a team mate", true, false, false, Mate, SESS_STATE_PLAYING, false, ""},
      {"a team mate in a free-for-all", false, false, false, Mate, SESS_STATE_PLAYING, true, ""},
      {"oneself", true, false, false, Self, SESS_STATE_PLAYING, true, ""},
      {"the world", true, false, false, World, SESS_STATE_PLAYING, true, ""},
      {"an enemy of the dead", true, false, false, Enemy, SESS_STATE_DEAD, false, ""},
      {"an enemy of a spectator", true, false, false, Enemy, SESS_STATE_SPECTATOR, false, ""},
      {"an enemy after the match", true, true, false, Enemy, SESS_STATE_PLAYING, false, ""},
      {"the game type's own rules", true, false, true, Enemy, SESS_STATE_PLAYING, false,
       "own 1 3 3 30 8 MOD_RIFLE_BULLET test_rifle_mp (1, 2, 3) (0, -1, 0) torso_upper 25\n"},
      {"the game type's own rules for a team mate", true, true, true, Mate, SESS_STATE_DEAD, false,
       "own 1 3 3 30 8 MOD_RIFLE_BULLET test_rifle_mp (1, 2, 3) (0, -1, 0) torso_upper 25\n"},
  };
  const float point[3] = {1, 2, 3};
  const float dir[3] = {0, -1, 0};
  for (const Case &c : cases) {
    Scr_AddBool(c.replaced);
    Scr_AddBool(c.matchEnded);
    Scr_AddBool(c.teamBased);
    Scr_FreeThread(Scr_ExecThread(rules_, 3));
    victim_->client->session.netClientState.team = TEAM_AXIS;
    victim_->client->session.sessionState = c.victimState;
    attacker_->client->session.netClientState.team = c.attacker == Mate ? TEAM_AXIS : TEAM_ALLIES;
    victim_->client->ps.pm_type = PM_NORMAL;
    victim_->handler = 10;
    victim_->health = 100;
    gentity_s *by = c.attacker == World ? nullptr : c.attacker == Self ? victim_ : attacker_;
    G_Damage(victim_, by, by, dir, point, 30, 8, 2, 1, 4, 0, 0, 25);
    EXPECT_EQ(Output(), c.heard) << c.what;
    EXPECT_EQ(victim_->health, c.hurt ? 70 : 100) << c.what;
    for (int i = GAME_INITIAL_ENTITIES; i < level.entityCount; ++i) {
      if (g_entities[i].r.slotInUse && g_entities[i].freeWhenEventDone) G_FreeEntity(&g_entities[i]);
    }
  }
}

TEST_F(DamageCallbackTest, ADyingPlayerIsNotifiedThenHeardByTheKilledCallbackThenLiesDead) {
  Players();
  const float dir[3] = {0, -1, 0};
  player_die(victim_, attacker_, attacker_, 120, 2, 1, dir, 2, 25);
  EXPECT_EQ(Output(), "killed 1 1 3 120 MOD_RIFLE_BULLET test_rifle_mp (0, -1, 0) head 25 -1\n");
  // The body as the death leaves it (the game type's callback, which would make the session dead,
  // only prints here, so the next end of frame makes the player a living one again).
  const playerState_s &ps = victim_->client->ps;
  EXPECT_EQ(ps.pm_type, PM_DEAD);
  EXPECT_EQ(ps.playerStats[0], 0);
  EXPECT_EQ(ps.playerStats[1], 90) << "the yaw to the attacker";
  EXPECT_EQ(victim_->health, 0);
  EXPECT_EQ(victim_->r.contents, 0x4000000);
  EXPECT_FLOAT_EQ(victim_->r.maxs[2], 30.0f);
  EXPECT_EQ(victim_->handler, 12);
  EXPECT_TRUE(victim_->r.isLinked);
  Frames(1);
  EXPECT_EQ(Output(), "death 3\n") << "the notify's waiter runs with the frame's threads";
  victim_->client->ps.pm_type = PM_DEAD;  // dead again, as a dead session would keep it
  // A dead player dies no more; a player without a body model never dies here.
  player_die(victim_, attacker_, attacker_, 120, 2, 1, dir, 2, 25);
  EXPECT_EQ(Output(), "");
  attacker_->client->ps.pm_type = PM_NORMAL;
  player_die(attacker_, victim_, victim_, 120, 2, 1, dir, 2, 25);
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(attacker_->client->ps.pm_type, PM_NORMAL);
}

TEST_F(DamageCallbackTest, ConeTracesGiveTheShareOfAPlayerThatAPointReaches) {
  // The room's pillar stands at x 96..128, y -32..32: player 6 is wholly behind it from the point,
  // player 7 shows two of its five sample points past the pillar's edge, player 5 stands clear.
  const float spots[3][2] = {{200, 100}, {200, 0}, {200, 30}};
  for (int i = 0; i < 3; ++i) {
    gentity_s *p = PlacePlayer(5 + i, spots[i][0], spots[i][1], 10);
    p->client->ps.viewHeightCurrent = 60.0f;
  }
  ASSERT_TRUE(Start("main()\n{\n  a = getentbynum(5); b = getentbynum(6); c = getentbynum(7);\n"
                    "  out(a damageconetrace((0, 100, 40)), b damageconetrace((0, 0, 40)), "
                    "c damageconetrace((0, 30, 40)), a sightconetrace((0, 100, 40), b));\n}\n"));
  EXPECT_EQ(Output(), "1 0 0.666667 1\n");
}

TEST_F(DamageCallbackTest, WithoutPenetrationRifleBulletsPassEnemyPlayersAtHalfStrength) {
  Players();
  // The shooter west of the victim (turned 45 degrees: its torso box meets the line 8 * sqrt 2 out),
  // a third player behind the victim (a plain box, hit 0.125 short of its face: no body model).
  SV_UnlinkEntity(attacker_);
  PlaceBody(attacker_, -150, 0, 0);
  gentity_s *behind = PlacePlayer(4, 60, 0, 0);
  behind->client->session.connected = CON_CONNECTED;
  Cvar_SetBool(bullet_penetrationEnabled, 0);
  rifle_.damage = rifle_.minDamage = 40;
  rifle_.rifleBullet = 1;
  weaponParms wp{};
  wp.forward[0] = 1.0f;
  wp.right[1] = -1.0f;
  wp.up[2] = 1.0f;
  wp.muzzlePoint[0] = -150.0f;
  wp.muzzlePoint[2] = 52.0f;
  wp.weaponDef = &rifle_;
  attacker_->client->ps.weapon = 1;  // the weapon a player's damage names
  Bullet_Fire(attacker_, 0.0f, &wp, attacker_, level.time);
  EXPECT_EQ(Output(),
            "damage 1 3 3 40 0 MOD_RIFLE_BULLET test_rifle_mp (-11.3137, 0, 52) (1, 0, 0) torso_upper 0\n"
            "damage 4 3 3 20 0 MOD_RIFLE_BULLET test_rifle_mp (44.875, 0, 52) (1, 0, 0) none 0\n");
  rifle_.rifleBullet = 0;
  Bullet_Fire(attacker_, 0.0f, &wp, attacker_, level.time);
  EXPECT_EQ(Output(), "damage 1 3 3 40 0 MOD_PISTOL_BULLET test_rifle_mp (-11.3137, 0, 52) (1, 0, 0) torso_upper 0\n")
      << "a pistol bullet stops in the first player";
  Cvar_SetBool(bullet_penetrationEnabled, 1);
}

TEST_F(DamageCallbackTest, PenetrationThroughTheWorldLosesStrengthByThicknessAndStopsAtNoPenetrate) {
  // The room's metal pillar (x 96..128) between the shooter and a player; a second map marks the
  // pillar "nopenetrate".
  const float shooterAt[3] = {-150, 0, 0};
  for (const bool nopenetrate : {false, true}) {
    bspwriter::Map map = world_test::Room();
    if (nopenetrate) map.brushes.back().material.surfaceFlags |= 0x100;
    LoadWorld(map);
    Players();
    SV_UnlinkEntity(attacker_);
    PlaceBody(attacker_, shooterAt[0], shooterAt[1], shooterAt[2]);
    gentity_s *target = PlacePlayer(4, 200, 0, 0);
    target->client->session.connected = CON_CONNECTED;
    Cvar_SetBool(sv_clientSideBullets, 0);
    memset(penetrationDepthTable, 0, sizeof(penetrationDepthTable));
    penetrationDepthTable[3][13] = 64.0f;  // large bullets through 64 units of metal
    rifle_.damage = rifle_.minDamage = 40;
    rifle_.penetrateType = 3;
    attacker_->client->ps.weapon = 1;
    weaponParms wp{};
    wp.forward[0] = 1.0f;
    wp.right[1] = -1.0f;
    wp.up[2] = 1.0f;
    wp.muzzlePoint[0] = -150.0f;
    wp.muzzlePoint[1] = 40.0f;  // beside the victim, at the pillar
    wp.muzzlePoint[2] = 20.0f;
    wp.weaponDef = &rifle_;
    wp.forward[1] = -40.0f / 350.0f;
    Vec3Normalize(wp.forward);
    Bullet_Fire(attacker_, 0.0f, &wp, attacker_, level.time);
    const std::string out = Output();
    int events = 0, exits = 0;
    for (int i = GAME_INITIAL_ENTITIES; i < level.entityCount; ++i) {
      const gentity_s *ent = &g_entities[i];
      if (!ent->r.slotInUse || ent->s.eType != ET_EVENTS + 41) continue;  // bullet hits
      ++events;
      if (ent->s.un1 & 4) ++exits;
      EXPECT_EQ(ent->s.surfType, 13);
      G_FreeEntity(&g_entities[i]);
    }
    if (nopenetrate) {
      EXPECT_EQ(out, "") << "the pillar stops the bullet";
      EXPECT_EQ(events, 1);
      EXPECT_EQ(exits, 0);
    } else {
      EXPECT_NE(out.find("damage 4 3 3 "), std::string::npos) << out;
      const int damage = atoi(out.substr(out.find("damage 4 3 3 ") + 13).c_str());
      EXPECT_EQ(damage, 19) << "32 units of metal (slanted) out of 64 take about half: " << out;
      EXPECT_NE(out.find(" 8 MOD_PISTOL_BULLET"), std::string::npos) << "flagged as through a surface";
      EXPECT_EQ(events, 2) << "the entry and the exit point";
      EXPECT_EQ(exits, 1);
    }
    Cvar_SetBool(sv_clientSideBullets, 1);
    for (int e = 0; e < DOBJ_SERVER_MAP_SIZE; ++e) Com_SafeServerDObjFree(e);
    body_.reset();
  }
}

TEST_F(DamageCallbackTest, TheHitLocationTableSetsTheNamedLocationsAndRefusesBadNumbers) {
  const auto load = [this](const std::string &text) -> std::string {
    compiler_test::WriteFile(root_ + "/main/info/mp_lochit_dmgtable", text);
    try {
      G_ParseHitLocDmgTable();
    } catch (const ComErrorJump &e) {
      EXPECT_EQ(e.code, ERR_DROP);
      return com_errorMessage;
    }
    return "";
  };
  EXPECT_EQ(load("LOCDMGTABLE\\head\\2.5\\gun\\0.5\\left_foot\\0.25"), "");
  EXPECT_FLOAT_EQ(g_fHitLocDamageMult[2], 2.5f);
  EXPECT_FLOAT_EQ(g_fHitLocDamageMult[17], 0.25f);
  EXPECT_FLOAT_EQ(g_fHitLocDamageMult[18], 0.5f);
  EXPECT_FLOAT_EQ(g_fHitLocDamageMult[4], 1.0f) << "an absent key keeps 1";
  EXPECT_STREQ(SL_ConvertToString(G_GetHitLocationString(16)), "right_foot");
  EXPECT_EQ(G_GetHitLocationIndexFromString(G_GetHitLocationString(16)), 16);
  EXPECT_EQ(load("LOCDMGTABLE\\neck\\1.2"), "");
  EXPECT_FLOAT_EQ(g_fHitLocDamageMult[18], 0.0f) << "without a gun key the gun takes nothing";
  EXPECT_FLOAT_EQ(g_fHitLocDamageMult[2], 1.0f) << "every load starts from the defaults";
  EXPECT_EQ(load("LOCDMGTABLE\\head\\lots"), "\x15" "Error parsing hitloc damage table info/mp_lochit_dmgtable\n");
  EXPECT_NE(load("WEAPONFILE\\head\\2"), "") << "the header is checked";
}

TEST_F(DamageCallbackTest, AFlashbangTellsExposedPlayersHowStrongAndHowHeadOnTheBlastWas) {
  // Player 5 faces west past the pillar; player 6 stands behind it from the blast.
  gentity_s *facing = PlacePlayer(5, 200, 100, 10);
  facing->client->ps.viewHeightCurrent = 60.0f;
  facing->client->ps.viewangles[1] = 180.0f;
  gentity_s *hidden = PlacePlayer(6, 200, 0, 10);
  hidden->client->ps.viewHeightCurrent = 60.0f;
  gentity_s *thrower = PlacePlayer(3, -100, 100, 0);
  ASSERT_TRUE(Start("main()\n{\n  getentbynum(5) thread w();\n  getentbynum(6) thread w();\n}\n"
                    "w()\n{\n  for (;;)\n  {\n    self waittill(\"flashbang\", amount, look, attacker, team);\n"
                    "    out(self getentitynumber(), int(amount * 100), int(look * 100), attacker getentitynumber(), "
                    "isdefined(team), team);\n  }\n}\n"));
  // Player 5 stands 226 units out of 100..400 (58 %) and looks 28 degrees off the blast.
  const float blast[3] = {0, 0, 40};
  G_FlashbangBlast(blast, 400, 100, thrower, 1);
  Frames(1);
  EXPECT_EQ(Output(), "5 58 94 3 1 axis\n");
  G_FlashbangBlast(blast, 400, 100, thrower, 7);
  const std::string printed = print_capture::Take();
  Frames(1);
  EXPECT_EQ(Output(), "5 58 94 3 0 undefined\n");
  EXPECT_NE(printed.find("AddScrTeamName(): Unhandled team name 7.\n"), std::string::npos) << printed;
}


TEST_F(DamageCallbackTest, TheSampleKillRulesCountTheKillScoreForTheTeamEndAtTheLimitAndRespawnUntilAGameTypeReplacesThem) {
  // The sample's damage and killed callbacks, with the shared rules' helpers they call standing in
  // here as reports of what they were asked (the match's end ends the match at once, as it does).
  std::string killed = SampleCallback("CodeCallback_PlayerKilled");
  ASSERT_NE(killed.find("cloneplayer"), std::string::npos);
  for (size_t at; (at = killed.find("maps\\mp\\gametypes\\_arena::")) != std::string::npos;)
    killed.erase(at, strlen("maps\\mp\\gametypes\\_arena::"));
  Players((SampleDamageCallback() + killed +
           "main()\n{\n}\n"
           "rules(teamBased, matchEnded, scoreLimit, replaced)\n{\n  level.teamBased = teamBased;\n"
           "  level.matchEnded = matchEnded;\n  level.scoreLimit = scoreLimit;\n  level.callbackPlayerDamage = undefined;\n"
           "  level.callbackPlayerKilled = undefined;\n  if (replaced)\n    level.callbackPlayerKilled = ::gameTypeKilled;\n}\n"
           "gameTypeKilled(inflictor, attacker, damage, meansOfDeath, weapon, direction, hitLocation, timeOffset, "
           "deathAnimDuration)\n{\n  out(\"own\", self getentitynumber(), inflictor getentitynumber(), "
           "attacker getentitynumber(), damage, meansOfDeath, weapon, direction, hitLocation, timeOffset);\n}\n"
           "logName(name)\n{\n  return name;\n}\n"
           "endMatch(team, player, reason)\n{\n  if (!isdefined(team))\n    team = \"-\";\n  who = -1;\n"
           "  if (isdefined(player))\n    who = player getentitynumber();\n  out(\"end\", team, who, reason);\n  level.matchEnded = true;\n}\n"
           "respawnLater()\n{\n  out(\"respawn\", self getentitynumber());\n}\n")
              .c_str());
  ASSERT_NE(rules_, 0);
  enum Attacker { Enemy, Self, World };
  struct Case {
    const char *what;
    bool teamBased, matchEnded, replaced;
    int killsToLimit;  // from the team's or the player's score; 0: no limit
    Attacker attacker;
    bool counted;  // the attacker's kill, score and team score
    const char *heard;
  } cases[] = {
      {"an enemy", true, false, false, 0, Enemy, true, "respawn 1\n"},
      {"an enemy at the team's score limit", true, false, false, 1, Enemy, true, "end allies -1 score limit\n"},
      {"an enemy short of the team's score limit", true, false, false, 2, Enemy, true, "respawn 1\n"},
      {"an enemy at the score limit of a free-for-all", false, false, false, 1, Enemy, true, "end - 3 score limit\n"},
      {"an enemy short of the score limit of a free-for-all", false, false, false, 2, Enemy, true, "respawn 1\n"},
      {"oneself", true, false, false, 1, Self, false, "respawn 1\n"},
      {"the world", true, false, false, 1, World, false, "respawn 1\n"},
      {"the game type's own rules", true, false, true, 1, Enemy, false,
       "own 1 3 3 30 MOD_RIFLE_BULLET test_rifle_mp (0, -1, 0) torso_upper 25\n"},
  };
  const float point[3] = {1, 2, 3};
  const float dir[3] = {0, -1, 0};
  attacker_->client->session.score = 4;
  level.teamScore[TEAM_ALLIES] = 2;
  for (const Case &c : cases) {
    const int toward = c.teamBased ? level.teamScore[TEAM_ALLIES] : attacker_->client->session.score;
    Scr_AddBool(c.replaced);
    Scr_AddInt(c.killsToLimit ? toward + c.killsToLimit : 0);
    Scr_AddBool(c.matchEnded);
    Scr_AddBool(c.teamBased);
    Scr_FreeThread(Scr_ExecThread(rules_, 4));
    victim_->client->session.netClientState.team = TEAM_AXIS;
    victim_->client->session.sessionState = SESS_STATE_PLAYING;
    attacker_->client->session.netClientState.team = TEAM_ALLIES;
    victim_->client->ps.pm_type = PM_NORMAL;
    victim_->handler = 10;
    victim_->health = 20;
    const int deaths = victim_->client->session.deaths, kills = attacker_->client->session.kills;
    const int score = attacker_->client->session.score, teamScore = level.teamScore[TEAM_ALLIES];
    gentity_s *by = c.attacker == World ? nullptr : c.attacker == Self ? victim_ : attacker_;
    G_Damage(victim_, by, by, dir, point, 30, 8, 2, 1, 4, 0, 0, 25);
    EXPECT_EQ(Output(), c.heard) << c.what;
    EXPECT_EQ(victim_->client->session.deaths, deaths + (c.replaced ? 0 : 1)) << c.what;
    EXPECT_EQ(victim_->client->session.sessionState, c.replaced ? SESS_STATE_PLAYING : SESS_STATE_DEAD) << c.what;
    EXPECT_EQ(attacker_->client->session.kills, kills + c.counted) << c.what;
    EXPECT_EQ(attacker_->client->session.score, score + c.counted) << c.what;
    EXPECT_EQ(level.teamScore[TEAM_ALLIES], teamScore + (c.counted && c.teamBased)) << c.what;
    for (int i = GAME_INITIAL_ENTITIES; i < level.entityCount; ++i) {
      if (g_entities[i].r.slotInUse && g_entities[i].freeWhenEventDone) G_FreeEntity(&g_entities[i]);
    }
  }
}

}  // namespace
