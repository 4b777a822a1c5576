// The damage half of the player methods: "finishplayerdamage" (amount, knockback, god modes,
// blood events, flinch, the damage notify, last stand and death), "suicide" and "cloneplayer".
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bg/bg.h"
#include "bg/bg_animation.h"
#include "bg/bg_pmove.h"
#include "core/cvar.h"
#include "core/ar_math.h"
#include "player_script_fixture.h"
#include "support/hit_body.h"

namespace {

// Drives player damage, suicide, body clones and corpse slots through short scripts, then reads
// the results from the entity, client and corpse records. SetUp makes entity 0 the victim and
// entity 1 the attacker, and the scripts find both by those numbers. A later Player(0) renews the
// victim in place, so victim_ stays usable and a case doesn't inherit the health or flags of the
// one before. What the scripts print comes back as one string, so an empty result also proves that
// no printing callback ran and no error was raised. A second fixture further down adds the
// animated body that dying players need.
class PlayerDamageTest : public PlayerScriptTest {
 protected:
  void SetUp() override {
    PlayerScriptTest::SetUp();
    victim_ = Player(0);
    attacker_ = Player(1, 100, 0, 0);
  }

  // p finishplayerdamage(attacker, attacker, <damage>, 0, <mod>, <weapon>, point, <dir>, <loc>, 0)
  std::string Damage(const std::string &damage, const std::string &dir = "undefined",
                     const std::string &mod = "\"MOD_RIFLE_BULLET\"", const std::string &weapon = "\"sample_rifle_mp\"",
                     const std::string &hitLoc = "\"torso_upper\"", const std::string &flags = "0") {
    // The arguments are pasted in as script source: a string must bring its own quotes, and
    // "undefined" without quotes is the script's keyword. The attacker also serves as the
    // inflictor. The added laststand callback prints its arguments, so a test sees from the result
    // whether last stand was entered, and it leaves health alone unless level.revive is defined.
    return Run("main()\n{\n  p = getentbynum(0);\n  a = getentbynum(1);\n  p finishplayerdamage(a, a, " + damage +
               ", " + flags + ", " + mod + ", " + weapon + ", (0, 0, 40), " + dir + ", " + hitLoc + ", 0);\n}\n" +
               "laststand(inflictor, attacker, damage, mod, weapon, dir, hitloc, toff, length)\n{\n"
               "  out(\"laststand\", attacker getentitynumber(), damage, mod, hitloc);\n"
               "  if (isdefined(level.revive))\n    self.health = level.revive;\n}\n");
  }

  gentity_s *victim_ = nullptr;
  gentity_s *attacker_ = nullptr;
};

// Health is 100 at the start, so -5 costs its magnitude and leaves 95. An exact 100 would leave 0,
// which is stored as -999, and larger amounts end at the same value. The last row is the lowest
// int, whose magnitude doesn't fit in an int, and it must still count as lethal.
TEST_F(PlayerDamageTest, AmountIsTheMagnitudeCappedAt65535AndLethalDamageLeavesMinus999) {
  const struct {
    const char *damage;
    int health;
  } cases[] = {{"-5", 95}, {"30", 70}, {"0", 100}, {"100", -999}, {"100000", -999}, {"-2147483648", -999}};
  for (const auto &c : cases) {
    Player(0);
    EXPECT_EQ(Damage(c.damage), "") << c.damage;
    EXPECT_EQ(victim_->health, c.health) << c.damage;
    // playerStats[0] is the copy of health in the player state and has to change together with the
    // entity's own value.
    EXPECT_EQ(victim_->client->ps.playerStats[0], c.health) << c.damage;
  }
  Player(0);
  // 10 - 11 gives -1, which lies between 0 and -999 and so is stored as it is.
  victim_->health = 10;
  EXPECT_EQ(Damage("11"), "");
  EXPECT_EQ(victim_->health, -1);  // below 0 but not 0: kept
}

TEST_F(PlayerDamageTest, KnockbackDependsOnStanceAndIsCapped) {
  const struct {
    int pmFlags;
    const char *damage;
    float push;  // k x g_knockback (1000) / 250
    int pmTime;
  } cases[] = {
      {PMF_PRONE, "1000", 80.0f, 50},  // k 20
      {PMF_DUCKED, "100", 60.0f, 50},  // k 15
      {0, "100", 120.0f, 60},          // k 30
      {0, "1000", 240.0f, 120},        // k 60, the cap
      {0, "3", 0.0f, 0},               // k 0: no push
  };
  for (const auto &c : cases) {
    Player(0);
    // Enough health to outlive 1000 damage, so that the push is measured on a living player.
    victim_->health = 100000;
    victim_->client->ps.pm_flags = c.pmFlags;
    // The direction is 2 long on purpose. A push of 80 and not 160 in the first row shows that it
    // is normalised before it is scaled.
    EXPECT_EQ(Damage(c.damage, "(2, 0, 0)"), "") << c.damage;
    EXPECT_FLOAT_EQ(victim_->client->ps.velocity[0], c.push) << c.damage;
    EXPECT_EQ(victim_->client->ps.pm_time, c.pmTime) << c.damage;
    // The knockback flag and the time go together: a row without a push must leave both clear.
    EXPECT_EQ((victim_->client->ps.pm_flags & PMF_TIME_KNOCKBACK) != 0, c.pmTime != 0) << c.damage;
  }
  Player(0);
  victim_->client->ps.eFlags = 0x100;  // on a turret
  EXPECT_EQ(Damage("50", "(1, 0, 0)"), "");
  EXPECT_EQ(victim_->client->ps.velocity[0], 0.0f);
  Player(0);
  EXPECT_EQ(Damage("50", "(1, 0, 0)", "\"MOD_RIFLE_BULLET\"", "\"sample_rifle_mp\"", "\"none\"", "4"), "");
  EXPECT_EQ(victim_->client->ps.velocity[0], 0.0f);  // the no-knockback damage flag
}

// Flag 0x1 keeps all health and gathers no frame damage, while 0x2 lets damage through but stops
// at 1 health, as 500 against 100 shows. A player in PM_DEAD is refused with a script error before
// his health is touched.
TEST_F(PlayerDamageTest, GodModesAndDeadPlayers) {
  victim_->flags = 0x1;
  EXPECT_EQ(Damage("50", "(1, 0, 0)"), "");
  EXPECT_EQ(victim_->health, 100);
  EXPECT_GT(victim_->client->ps.velocity[0], 0.0f);  // knocked back all the same
  EXPECT_EQ(victim_->client->frameDamage, 0);
  Player(0);
  victim_->flags = 0x2;
  EXPECT_EQ(Damage("500"), "");
  EXPECT_EQ(victim_->health, 1);
  Player(0);
  victim_->client->ps.pm_type = PM_DEAD;
  EXPECT_EQ(Damage("10"), "error: Trying to do damage to a client that is already dead\n");
  EXPECT_EQ(victim_->health, 100);
  // The victim is still PM_DEAD here, yet the error is about the means of death: that name is
  // checked before the dead player is.
  EXPECT_EQ(Damage("10", "undefined", "\"MOD_BAD\""), "error: Unknown means of death \"MOD_BAD\"\n");
}

TEST_F(PlayerDamageTest, BulletHitsMakeBloodEventsForOthersAndForTheVictim) {
  EXPECT_EQ(Damage("10", "(0, 1, 0)", "\"MOD_HEAD_SHOT\"", "\"sample_rifle_mp\"", "\"head\""), "");
  // With only the players spawned before it, the hit puts its two events in the first free slots
  // after the reserved entities, the one for the others first.
  const gentity_s *shown = &g_entities[GAME_INITIAL_ENTITIES];
  const gentity_s *own = &g_entities[GAME_INITIAL_ENTITIES + 1];
  EXPECT_EQ(shown->s.eType, ET_EVENTS + 41);
  EXPECT_EQ(shown->s.weapon, player_test::WEAPON_RIFLE);
  EXPECT_EQ(shown->s.un1, 1);  // a head hit
  EXPECT_EQ(shown->s.surfType, 7);
  EXPECT_EQ(shown->s.otherEntityNum, 1);
  EXPECT_EQ(shown->s.lerp.pos.trBase[2], 40.0f);
  const float up[3] = {0, 1, 0};
  EXPECT_EQ(shown->s.eventParm, DirToByte(up));
  // A set bit in clientMask hides the entity from that client, 32 clients to a word. The value 1
  // hides it from client 0, the victim; the second event has the reverse, ~1 and -1, and so
  // reaches client 0 alone.
  EXPECT_EQ(shown->r.clientMask[0], 1);     // hidden from the victim alone
  EXPECT_EQ(own->s.eType, ET_EVENTS + 43);  // a rifle bullet
  EXPECT_EQ(own->s.clientNum, 0);
  EXPECT_EQ(own->r.clientMask[0], ~1);
  EXPECT_EQ(own->r.clientMask[1], -1);
  // A lethal hit marks the first event; pistol rounds make the small one; other means none.
  Player(0);
  // Clears the events of the first hit, so that the count below covers the second hit only.
  for (int i = GAME_INITIAL_ENTITIES; i < level.entityCount; ++i) G_FreeEntity(&g_entities[i]);
  EXPECT_EQ(Damage("200", "(0, 1, 0)", "\"MOD_PISTOL_BULLET\"", "\"sample_pistol_mp\""), "");
  int events = 0;
  for (int i = GAME_INITIAL_ENTITIES; i < level.entityCount; ++i) {
    const gentity_s *e = &g_entities[i];
    if (!e->r.slotInUse) continue;
    ++events;
    if (e->s.eType == ET_EVENTS + 41) {
      // The whole field is compared, so a lethal torso hit has to set 0x2 without the head bit 0x1
      // seen above.
      EXPECT_EQ(e->s.un1, 0x2);
    } else {
      EXPECT_EQ(e->s.eType, ET_EVENTS + 42);
    }
  }
  EXPECT_EQ(events, 2);
  Player(0);
  const int before = level.entityCount;
  EXPECT_EQ(Damage("10", "(0, 1, 0)", "\"MOD_MELEE\""), "");
  for (int i = before; i < level.entityCount; ++i) EXPECT_FALSE(g_entities[i].r.slotInUse);
}

// The result depends on the yaw of the direction less the yaw of the view: 0 gives 0, 90 gives 2,
// 180 gives 1 and 270 gives 3. A hit along yaw 0 seen at yaw 90 is -90, the same as 270, so 3. A
// hit along yaw 90 seen at -270 makes a full 360, so 0. Without a direction the result is 0.
TEST_F(PlayerDamageTest, FlinchFollowsTheDirectionAgainstTheView) {
  const struct {
    const char *dir;
    float viewYaw;
    int flinch;
  } cases[] = {{"(1, 0, 0)", 0, 0},  {"(0, 1, 0)", 0, 2},    {"(-1, 0, 0)", 0, 1}, {"(0, -1, 0)", 0, 3},
               {"(1, 0, 0)", 90, 3}, {"(0, 1, 0)", -270, 0}, {"undefined", 0, 0}};
  for (const auto &c : cases) {
    Player(0);
    victim_->health = 1000;
    victim_->client->ps.viewangles[1] = c.viewYaw;
    // 7 is none of the expected results, so a flinch that was never written can't pass for a right
    // one, not even where 0 is expected.
    victim_->client->ps.flinchYawAnim = 7;
    EXPECT_EQ(Damage("10", c.dir), "") << c.dir;
    EXPECT_EQ(victim_->client->ps.flinchYawAnim, c.flinch) << c.dir << " " << c.viewYaw;
    EXPECT_GT(victim_->client->ps.damageTimer, 0);
    // Right after the hit the whole duration is still to run, so the timer equals it.
    EXPECT_EQ(victim_->client->ps.damageDuration, victim_->client->ps.damageTimer);
  }
}

// The watching thread is started before the damage, since a notify reaches only threads that
// already wait for it. Its output isn't there when the first script returns, and shows up after
// one more frame.
TEST_F(PlayerDamageTest, FrameDamageAndTheDamageNotify) {
  EXPECT_EQ(Run("main()\n{\n  p = getentbynum(0);\n  p thread watch();\n"
                "  p finishplayerdamage(undefined, getentbynum(1), 25, 0, \"MOD_FALLING\", \"none\", undefined, "
                "undefined, \"none\", 0);\n}\n"
                "watch()\n{\n  self waittill(\"damage\", amount, attacker);\n"
                "  out(amount, attacker getentitynumber());\n}\n"),
            "");
  EXPECT_EQ(victim_->client->frameDamage, 25);
  EXPECT_EQ(victim_->client->frameDamageNoDir, 1);
  // The end of the frame turns the gathered damage into the player's feedback and starts again.
  Frames(1);
  EXPECT_EQ(Collect(), "25 1\n");
  EXPECT_EQ(victim_->client->frameDamage, 0);
  // Two hits in one frame add up to 25 + 5 = 30. The first has no direction; the second has one,
  // so it clears the no-direction mark and leaves its normalised direction, -1 on z.
  EXPECT_EQ(Damage("25"), "");
  EXPECT_EQ(Damage("5", "(0, 0, -3)"), "");
  EXPECT_EQ(victim_->client->frameDamage, 30);
  EXPECT_EQ(victim_->client->frameDamageNoDir, 0);
  EXPECT_FLOAT_EQ(victim_->client->frameDamageDir[2], -1.0f);
}

// 150 damage against 100 health would kill, but perk bit 7 calls the laststand callback first and
// sets the end of the grace time 500 ms ahead. What the callback leaves in self.health then
// decides between death and last stand.
TEST_F(PlayerDamageTest, PistolDeathPerkEntersLastStandOnce) {
  victim_->client->ps.perks = 1 << 7;
  EXPECT_EQ(Damage("150"), "laststand 1 150 MOD_RIFLE_BULLET torso_upper\n");
  EXPECT_EQ(victim_->client->lastStand, 1);
  EXPECT_EQ(victim_->client->lastStandTime, level.time + 500);
  // The callback left health at or below 0: the player dies at once.
  EXPECT_EQ(victim_->health, 0);
  EXPECT_EQ(victim_->client->ps.playerStats[0], 0);
  // A callback that revives keeps the player in last stand; damage in the first 500 ms is dropped.
  Player(0);
  victim_->client->ps.perks = 1 << 7;
  // This script brings its own silent laststand callback, so the expected result is empty although
  // last stand is entered.
  EXPECT_EQ(Run("main()\n{\n  level.revive = 30;\n  p = getentbynum(0);\n"
                "  p finishplayerdamage(p, getentbynum(1), 150, 0, \"MOD_MELEE\", \"none\", undefined, undefined, "
                "\"head\", 0);\n}\n"
                "laststand(inflictor, attacker, damage, mod, weapon, dir, hitloc, toff, length)\n{\n"
                "  self.health = level.revive;\n}\n"),
            "");
  EXPECT_EQ(victim_->health, 30);
  EXPECT_EQ(victim_->client->lastStand, 1);
  EXPECT_EQ(Damage("50"), "");
  EXPECT_EQ(victim_->health, 30);  // within the grace time
  // Adding the whole 500 ms ends the grace time. The next 50 damage then counts in full, 30 - 50 =
  // -20, and the empty result shows that the callback isn't called a second time.
  level.time += 500;
  EXPECT_EQ(Damage("50"), "");
  EXPECT_EQ(victim_->health, -20);  // the second lethal damage kills (only 0 and below -999 become -999)
}

// Both god mode bits are set first, to show that suicide clears them and isn't held back by them.
// Health ends at exactly 0 here, not at the -999 that lethal damage leaves.
TEST_F(PlayerDamageTest, SuicideEndsGodModesAndHealth) {
  victim_->flags = 0x3;
  EXPECT_EQ(Run("main()\n{\n  getentbynum(0) suicide();\n}\n"), "");
  EXPECT_EQ(victim_->flags & 0x3, 0);
  EXPECT_EQ(victim_->health, 0);
  EXPECT_EQ(victim_->client->ps.playerStats[0], 0);
}

// Each clone takes the next corpse entity, from 64 on, copies the player's motion and gets a
// corpse record. The velocity limit works on x from above only in this case: 900 comes down to the
// cvar's value, while -900 on y and 900 on z pass unchanged.
TEST_F(PlayerDamageTest, ClonesTakeTheCorpseSlotsInTurnAndEndAsBodies) {
  victim_->client->ps.velocity[0] = 900;
  victim_->client->ps.velocity[1] = -900;
  victim_->client->ps.velocity[2] = 900;
  victim_->client->ps.origin[0] = 12;
  const std::string out =
      Run("main()\n{\n  p = getentbynum(0);\n  a = p cloneplayer(2000);\n  b = p cloneplayer(2000);\n"
          "  out(a getentitynumber(), b getentitynumber());\n}\n");
  EXPECT_EQ(out, "64 65\n");
  const gentity_s *body = &g_entities[64];
  EXPECT_EQ(body->s.eType, ET_PLAYER_CORPSE);
  EXPECT_EQ(body->s.lerp.pos.trType, 5);
  EXPECT_EQ(body->s.lerp.pos.trDelta[0], g_clonePlayerMaxVelocity->current.value);
  EXPECT_EQ(body->s.lerp.pos.trDelta[1], -900.0f);  // only lowered from above
  EXPECT_EQ(body->s.lerp.pos.trDelta[2], 900.0f);
  EXPECT_EQ(body->s.lerp.pos.trBase[0], 12.0f);
  EXPECT_EQ(body->s.lerp.eFlags & 0xA0000, 0xA0000);
  EXPECT_EQ(body->r.contents, 0x4004000);
  EXPECT_EQ(body->hitMask, 0x10001);
  EXPECT_EQ(body->handler, 13);
  EXPECT_EQ(body->thinkTime, level.time + 2000);
  EXPECT_EQ(body->s.groundEntityNum, ENTITYNUM_NONE_GAME);
  EXPECT_TRUE(body->r.isLinked);
  int records = 0;
  // Searches the whole list, because the entity number and not the position in the list ties a
  // record to its body.
  for (const playerCorpseInfo_t &c : g_scr_data.playerCorpseInfo) {
    if (c.corpseEntNum == 64 || c.corpseEntNum == 65) {
      ++records;
      EXPECT_EQ(c.inFreeFall, 1);
      EXPECT_EQ(c.creationTime, level.time);
    }
  }
  EXPECT_EQ(records, 2);
  // The frames after its duration end its time as a body.
  Frames(39);
  // The duration of 2000 ms is 40 frames of 50 ms. After 39 the body still has its contents; the
  // 40th takes away the 0x4000 bit, the 0x80000 flag and the server flags.
  EXPECT_EQ(g_entities[64].r.contents, 0x4004000);
  Frames(1);
  EXPECT_EQ(g_entities[64].r.contents, 0x4000000);
  EXPECT_EQ(g_entities[64].s.lerp.eFlags & 0x80000, 0);
  EXPECT_EQ(g_entities[64].r.svFlags, 0);
}

// Every record is emptied and then filled by hand with a body at x = 10 * i, except number 3 at
// 500. With no record left, asking for an index has to free the far body's entity, set its record
// to -1 and return 3.
TEST_F(PlayerDamageTest, AFullCorpseListGivesUpTheFarthestCorpse) {
  for (playerCorpseInfo_t &c : g_scr_data.playerCorpseInfo) c.corpseEntNum = -1;
  for (int i = 0; i < MAX_PLAYER_CORPSES; ++i) {
    gentity_s *body = G_SpawnPlayerClone();
    const float at[3] = {static_cast<float>(i == 3 ? 500 : 10 * i), 0, 0};
    G_SetOrigin(body, at);
    body->s.eType = ET_PLAYER_CORPSE;
    g_scr_data.playerCorpseInfo[i].corpseEntNum = body->s.number;
  }
  EXPECT_EQ(G_GetFreePlayerCorpseIndex(), 3);
  EXPECT_FALSE(g_entities[64 + 3].r.slotInUse);
  EXPECT_EQ(g_scr_data.playerCorpseInfo[3].corpseEntNum, -1);
}

}  // namespace

namespace {

// The grenades a dying player lets go of: the one he was cooking (with the time it had left), and
// with the pull-death perk one more with its own fuse unless he killed himself.
class DeathGrenadeTest : public PlayerDamageTest {
 protected:
  // The base fixture comes first and the DObj systems before any DObj. TearDown goes the other way
  // round.
  void SetUp() override {
    PlayerDamageTest::SetUp();
    DObjInit();
    Com_InitDObj();
    body_ = std::make_unique<hit_body::Body>();
  }
  void TearDown() override {
    // Frees entity 0's DObj before body_ goes, because it was built from a model that body_ owns.
    Com_SafeServerDObjFree(0);
    body_.reset();
    DObjShutdown();
    Com_ShutdownDObj();
    PlayerDamageTest::TearDown();
  }
  // The victim anew, with the animated body a dying player needs.
  void Victim() {
    // Renewing the player doesn't replace his DObj, so the one a former case may have left under
    // number 0 is freed before the new one is made from the model.
    victim_ = Player(0);
    Com_SafeServerDObjFree(0);
    DObjModelEntry entry{&body_->model, 0, 0};
    Com_ServerDObjCreate(&entry, 1, nullptr, 0);
  }
  std::unique_ptr<hit_body::Body> body_;

  // Refills the list on each call and returns its size. Only slots in use count, and of those only
  // entities of the frag weapon with type 4.
  static int Grenades(std::vector<gentity_s *> *found) {
    found->clear();
    for (int i = GAME_INITIAL_ENTITIES; i < MAX_GENTITIES_GAME; ++i) {
      if (g_entities[i].r.slotInUse && g_entities[i].s.eType == 4 && g_entities[i].s.weapon == player_test::WEAPON_FRAG)
        found->push_back(&g_entities[i]);
    }
    return static_cast<int>(found->size());
  }
};

// A damage without a direction hands the callbacks the zero vector, as it does with the damage's
// own normalised direction.
TEST_F(DeathGrenadeTest, TheDeathAndLastStandCallbacksGetTheDirectionOrTheZeroVector) {
  // Both callbacks print isdefined(dir) beside the vector, so the expected 1 proves that a missing
  // direction arrives as a real (0, 0, 0). The laststand callback sets health to 5, which keeps
  // the player alive, and so "killed" mustn't follow in that row.
  const std::string callbacks =
      "killed(inflictor, attacker, damage, mod, weapon, dir, hitloc, toff, length)\n{\n"
      "  out(\"killed\", isdefined(dir), dir);\n}\n"
      "laststand(inflictor, attacker, damage, mod, weapon, dir, hitloc, toff, length)\n{\n"
      "  out(\"laststand\", isdefined(dir), dir);\n  self.health = 5;\n}\n";
  struct Case {
    int perks;
    const char *dir;
    std::string result;
  } cases[] = {
      {0, "undefined", "killed 1 (0, 0, 0)\n"},
      {0, "(0, 0, -3)", "killed 1 (0, 0, -1)\n"},
      {1 << 7, "undefined", "laststand 1 (0, 0, 0)\n"},
  };
  for (const Case &c : cases) {
    Victim();
    victim_->client->ps.perks = c.perks;
    EXPECT_EQ(Run("main()\n{\n  p = getentbynum(0);\n  p finishplayerdamage(p, getentbynum(1), 500, 0, "
                  "\"MOD_RIFLE_BULLET\", \"sample_rifle_mp\", undefined, " +
                  std::string(c.dir) + ", \"torso_upper\", 0);\n}\n" + callbacks),
              c.result)
        << c.dir << " " << c.perks;
  }
}

TEST_F(DeathGrenadeTest, TheCookedGrenadeFallsAndThePullDeathPerkAddsOneUnlessSuicide) {
  bg_weaponDefs[player_test::WEAPON_FRAG]->timedDetonation = 1;
  bg_weaponDefs[player_test::WEAPON_FRAG]->fuseTime = 3000;
  const char *savedPerk = perk_grenadeDeath->current.string;
  // Copies the text, since the cvar's own string may not outlast the Cvar_Set below. The copy puts
  // the setting back at the end of the test, with a null string kept as an empty one.
  const std::string keptPerk = savedPerk ? savedPerk : "";
  Cvar_Set("perk_grenadeDeath", "sample_frag_mp");
  struct Case {
    bool cooking, perk, suicide;
    int grenades;
    int firstFuse;  // ms after the death
  } cases[] = {
      {false, true, false, 1, 3000},  // the perk's grenade, with its own fuse
      {true, false, true, 1, 1200},   // the cooked grenade, with its time left
      {false, true, true, 0, 0},      // no perk grenade for a suicide
      {false, false, false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.cooking << c.perk << c.suicide);
    std::vector<gentity_s *> found;
    // The comma expression fills found first and then hands it to the loop. Grenades of the former
    // case are freed here, so each count belongs to its own case.
    for (gentity_s *g : (Grenades(&found), found)) G_FreeEntity(g);
    Victim();
    playerState_s &ps = victim_->client->ps;
    ps.offHandIndex = player_test::WEAPON_FRAG;
    // Cooking takes both the off-hand flag and a time left; 1200 differs from the 3000 ms fuse, so
    // the think time tells which of the two grenades fell.
    ps.weapFlags = c.cooking ? WEAPFLAG_OFFHAND : 0;
    ps.grenadeTimeLeft = c.cooking ? 1200 : 0;
    ps.perks = c.perk ? 0x40 : 0;
    if (c.suicide) {
      EXPECT_EQ(Run("main()\n{\n  getentbynum(0) suicide();\n}\n"), "");
    } else {
      Damage("500");
    }
    EXPECT_EQ(victim_->client->ps.pm_type, PM_DEAD);
    ASSERT_EQ(Grenades(&found), c.grenades);
    // Without a grenade, found is empty and found[0] below mustn't be read.
    if (!c.grenades) continue;
    const gentity_s *g = found[0];
    EXPECT_EQ(g->thinkTime - level.time, c.firstFuse);
    EXPECT_FLOAT_EQ(g->s.lerp.pos.trBase[2], victim_->r.worldOrigin[2] + 40.0f);
    EXPECT_EQ(g->parent.entnum(), 0);
    for (float v : g->s.lerp.pos.trDelta) EXPECT_LE(std::fabs(v), 160.0f);
    // Reached with the perk only in the row that died by damage, as the suicide with the perk
    // drops nothing and has left the loop above.
    if (c.perk) {
      EXPECT_EQ(bgs->clientinfo[0].clientConditions[9][0], 2u);
    }
  }
  Cvar_Set("perk_grenadeDeath", keptPerk.c_str());
}

}  // namespace
