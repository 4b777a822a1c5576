// Trigger entities in the fixture's room: their set-up from map keys, the drop and script errors
// of their set-up, touches by players through the game frame, hurt and damage rules, and the
// pending trigger list with its overflow.
#include <string>
#include <vector>

#include "tests/game/game_fixture.h"
#include "world_script_fixture.h"

namespace {

// testfree(entity): frees the entity (the test's delete script removes its entity with it).
void GScr_TestFree() { G_FreeEntity(Scr_GetEntity(0)); }

// testspawnradius(classname, origin, spawnflags, radius, height): a trigger_radius spawned by a
// script, with the arguments a script spawn of the class hands over.
void GScr_TestSpawnRadius() {
  // The spawn function gets only the entity. The radius and height therefore have to come from the
  // arguments of the script call that is still running, not from map keys.
  gentity_s *ent = G_Spawn();
  SP_trigger_radius(ent);
  Scr_AddEntity(ent);
}

// Waits for the end of the frame, then removes the entity.
constexpr const char *kDeleteScript =
    "main()\n{\n  out(\"delete\", self getentitynumber());\n  waittillframeend;\n  testfree(self);\n}\n";

// Prints every "trigger" notify of entity 72 with its activator's number.
constexpr const char *kWatchTrigger =
    "main()\n{\n  getentbynum(72) thread watch();\n}\n"
    "watch()\n{\n  for (;;)\n  {\n    self waittill(\"trigger\", who);\n    out(\"trigger\", who getentitynumber());\n  }\n}\n";

// Fixture for the trigger tests. The watch script and several checks name entity 72, the number
// the first entity spawned in a test gets. In those tests the trigger must be spawned before
// anything else that takes an entity slot.
class TriggerTest : public WorldScriptTest {
 protected:
  // GoogleTest calls the fixture's own static function, which hides the base's, so the base set-up
  // has to be called by hand. The two test functions are then known to the scripts of the whole
  // suite.
  static void SetUpTestSuite() {
    WorldScriptTest::SetUpTestSuite();
    Scr_AddFunction("testfree", GScr_TestFree, 0);
    Scr_AddFunction("testspawnradius", GScr_TestSpawnRadius, 0);
  }
  void SetUp() override {
    WorldScriptTest::SetUp();
    LoadWorld(world_test::Room());
  }

  // Counts whole lines equal to the given one. The newline added to the search rejects longer
  // lines ("trigger 0" does not match "trigger 01"), and the check of the character before the
  // match rejects lines that merely end in the text.
  static int CountLines(const std::string &text, const std::string &line) {
    int n = 0;
    for (size_t at = text.find(line + "\n"); at != std::string::npos; at = text.find(line + "\n", at + 1)) {
      if (at == 0 || text[at - 1] == '\n') ++n;
    }
    return n;
  }
};

// One spawn and the state it must leave. The spawnflags field is the value after the spawn, which
// can hold bits the map keys did not give.
struct SetUpCase {
  const char *keys;
  void (*spawn)(gentity_s *);
  int contents;
  int svFlags;
  int handler;
  int spawnflags;
};

TEST_F(TriggerTest, MapKeysAndSpawnflagsSetContentsFlagsAndHandlers) {
  // With spawnflags 1, 2 and 4, trigger_multiple adds 0x40000, 0x80000 and 0x100000 to its
  // contents, so 7 gives 0x401C0000. Flag 8 takes 0x40000000 away, so 9 (8 + 1) leaves 0x40000. A
  // wait of -1 or 0 becomes spawnflag 0x10, which trigger_once has without any key; trigger_damage
  // marks a wait of -1 with 0x200 instead. For trigger_hurt, flag 1 picks handler 2 instead of 3
  // and leaves the contents alone.
  const SetUpCase cases[] = {
      {"\"model\" \"*1\"", SP_trigger_multiple, 0x40000000, 0x01, 1, 0},
      {"\"model\" \"*1\" \"spawnflags\" \"7\"", SP_trigger_multiple, 0x401C0000, 0x01, 1, 7},
      {"\"model\" \"*1\" \"spawnflags\" \"9\"", SP_trigger_multiple, 0x40000, 0x01, 1, 9},
      {"\"model\" \"*1\" \"wait\" \"-1\"", SP_trigger_multiple, 0x40000000, 0x01, 1, 0x10},
      {"\"model\" \"*1\" \"wait\" \"0\"", SP_trigger_multiple, 0x40000000, 0x01, 1, 0x10},
      {"\"model\" \"*1\" \"wait\" \"2\"", SP_trigger_multiple, 0x40000000, 0x01, 1, 0},
      {"\"model\" \"*1\"", SP_trigger_once, 0x40000000, 0x01, 1, 0x10},
      {"\"model\" \"*1\"", SP_trigger_hurt, 0x405C0008, 0x01, 3, 0},
      {"\"model\" \"*1\" \"spawnflags\" \"1\"", SP_trigger_hurt, 0x405C0008, 0x01, 2, 1},
      {"\"model\" \"*1\"", SP_trigger_damage, 0x405C0008, 0x01, 4, 0},
      {"\"model\" \"*1\" \"wait\" \"-1\"", SP_trigger_damage, 0x405C0008, 0x01, 4, 0x200},
      {"\"model\" \"*1\"", SP_trigger_lookat, 0x20000000, 0x01, 0, 0},
      {"\"origin\" \"10 20 0\" \"radius\" \"40\" \"height\" \"80\"", SP_trigger_radius, 0x40000000, 0x21, 1, 0},
      {"\"origin\" \"10 20 0\" \"radius\" \"40\" \"height\" \"80\" \"wait\" \"-1\"", SP_trigger_radius, 0x40000000,
       0x21, 1, 0x10},
      {"\"radius\" \"100\" \"spawnflags\" \"2\"", SP_trigger_disk, 0x40080000, 0x41, 1, 2},
  };
  for (const SetUpCase &c : cases) {
    SCOPED_TRACE(c.keys);
    gentity_s *ent = SpawnMapEntity(c.keys, c.spawn);
    ASSERT_NE(ent, nullptr);
    EXPECT_EQ(ent->r.contents, c.contents);
    EXPECT_EQ(ent->r.svFlags, c.svFlags);
    EXPECT_EQ(ent->handler, c.handler);
    EXPECT_EQ(ent->spawnflags, c.spawnflags);
    EXPECT_EQ(ent->s.lerp.eFlags, 0x21) << "a trigger without a model is not drawn";
    EXPECT_EQ(ent->r.isLinked, 1);
    G_FreeEntity(ent);
  }
  gentity_s *hurt = SpawnMapEntity("\"model\" \"*1\"", SP_trigger_hurt);
  EXPECT_EQ(hurt->dmg, 5) << "the default damage";
  gentity_s *strong = SpawnMapEntity("\"model\" \"*1\" \"dmg\" \"20\"", SP_trigger_hurt);
  EXPECT_EQ(strong->dmg, 20);
  // Health starts at 32000 and serves as the counter for accumulated damage: hits below the
  // accumulate value lower it, and firing sets it back.
  gentity_s *damage = SpawnMapEntity("\"model\" \"*2\" \"threshold\" \"50\" \"accumulate\" \"7\"", SP_trigger_damage);
  EXPECT_EQ(damage->health, 32000);
  EXPECT_EQ(damage->damageable, 1);
  EXPECT_EQ(damage->u.trigger.threshold, 50);
  EXPECT_EQ(damage->u.trigger.accumulate, 7);
  // The box stands on its origin: 40 to each side, from 0 up to the height of 80.
  gentity_s *radius = SpawnMapEntity("\"origin\" \"10 20 0\" \"radius\" \"40\" \"height\" \"80\"", SP_trigger_radius);
  EXPECT_EQ(radius->r.mins[0], -40.0f);
  EXPECT_EQ(radius->r.maxs[1], 40.0f);
  EXPECT_EQ(radius->r.maxs[2], 80.0f);
  EXPECT_EQ(radius->r.mins[2], 0.0f);
  // The disk's box reaches 64 further out than its radius (100 + 64 = 164) and has a fixed
  // vertical extent, so no height key is needed.
  gentity_s *disk = SpawnMapEntity("\"radius\" \"100\"", SP_trigger_disk);
  EXPECT_EQ(disk->r.mins[0], -164.0f);
  EXPECT_EQ(disk->r.maxs[1], 164.0f);
  EXPECT_EQ(disk->r.mins[2], -100000.0f);
  EXPECT_EQ(disk->r.maxs[2], 100000.0f);
}

// Two kinds of failure: a bad brush model prints a message, frees the entity and lets the map go
// on, while a missing size raises a drop, whose text DropMessage returns.
TEST_F(TriggerTest, BadSetUpFreesTheTriggerOrEndsTheMap) {
  // Taking the captured text also empties it, so the searches below see only what their own spawn
  // printed.
  print_capture::Take();
  EXPECT_EQ(SpawnMapEntity("\"model\" \"*9\" \"origin\" \"1 2 3\"", SP_trigger_multiple), nullptr);
  EXPECT_NE(print_capture::Take().find("Killing trigger at (1.000000 2.000000 3.000000) because the brush model is "
                                       "invalid.\n"),
            std::string::npos);
  EXPECT_EQ(SpawnMapEntity("\"model\" \"*3\" \"origin\" \"4 5 6\"", SP_trigger_lookat), nullptr);
  EXPECT_NE(print_capture::Take().find("Killing trigger_lookat at (4.000000 5.000000 6.000000) because the brush "
                                       "model is invalid.\n"),
            std::string::npos);
  const std::pair<std::string, std::string> drops[] = {
      {"\"origin\" \"10 20 0\" \"height\" \"80\"", "radius not specified for trigger_radius at (10 20 0)"},
      {"\"origin\" \"10 20 0\" \"radius\" \"40\"", "height not specified for trigger_radius at (10 20 0)"},
  };
  for (const auto &d : drops) {
    EXPECT_EQ(game_test::DropMessage([&] { SpawnMapEntity(d.first, SP_trigger_radius); }), d.second);
  }
  EXPECT_EQ(game_test::DropMessage([] { SpawnMapEntity("\"origin\" \"1 2 3\"", SP_trigger_disk); }),
            "radius not specified for trigger_disk at (1 2 3)");
}

TEST_F(TriggerTest, AScriptSpawnedRadiusTakesItsSizeFromTheArguments) {
  // The second call leaves out the height and must end in the usage error. The first call's line
  // comes before it in the output, and its entity, 72, keeps the size checked below.
  ASSERT_TRUE(Start("main()\n{\n  t = testspawnradius(\"trigger_radius\", (0, 0, 0), 0, 24, 48);\n"
                    "  out(t.origin, isdefined(t));\n  testspawnradius(\"trigger_radius\", (0, 0, 0), 0, 24);\n}\n"));
  EXPECT_EQ(Output(), "(0, 0, 0) 1\nerror: USAGE: spawn( \"trigger_radius\", <origin>, <spawnflags>, <radius>, "
                      "<height> )\n");
  EXPECT_EQ(g_entities[72].r.maxs[0], 24.0f);
  EXPECT_EQ(g_entities[72].r.maxs[2], 48.0f);
  EXPECT_EQ(g_entities[72].r.svFlags, 0x21);
}

TEST_F(TriggerTest, APlayerTouchingAWaitingTriggerNotifiesEveryFrameOfContact) {
  // The wait of 2 does not space out the notifies: three frames of contact give three lines.
  SpawnMapEntity("\"model\" \"*1\" \"wait\" \"2\"", SP_trigger_multiple);  // 72
  PlacePlayer(0, 200, -200, 0);
  ASSERT_TRUE(Start(kWatchTrigger));
  Frames(2);
  EXPECT_EQ(Output(), "") << "away from the trigger";
  // Moves the player into the trigger only after the quiet frames, so the lines that follow can
  // come from the contact alone.
  PlaceBody(&g_entities[0], 0, 0, 0);
  Frames(3);
  EXPECT_EQ(Output(), "trigger 0\ntrigger 0\ntrigger 0\n");
  // The player stays inside the trigger while noclip and then pm_type 2 are tried for a frame
  // each. Noclip is cleared in between so that each condition has to block the touch by itself.
  g_clients[0].noclip = 1;
  Frames(1);
  g_clients[0].noclip = 0;
  g_clients[0].ps.pm_type = 2;
  Frames(1);
  EXPECT_EQ(Output(), "") << "players in noclip or not moving normally touch nothing";
}

TEST_F(TriggerTest, AWaitOfMinusOneDeletesTheTriggerAfterItsFirstTouch) {
  SpawnMapEntity("\"model\" \"*1\" \"wait\" \"-1\"", SP_trigger_multiple);  // 72
  PlacePlayer(0, 0, 0, 0);
  // The delete script prints at once but frees the entity only at the end of the frame. The
  // trigger therefore still exists when its pending notify is delivered, which is why "delete 72"
  // comes before "trigger 0". The player never leaves, yet the later frames add no second line.
  ASSERT_TRUE(Start(kWatchTrigger, kDeleteScript));
  Frames(4);
  EXPECT_EQ(Output(), "delete 72\ntrigger 0\n");
  EXPECT_EQ(g_entities[72].r.slotInUse, 0);
}

TEST_F(TriggerTest, HurtTriggersHurtAtTheirPaceAndSwitchByUse) {
  // An empty script is enough, but one must be started: touches are queued only while the script
  // system runs.
  ASSERT_TRUE(Start("main()\n{\n}\n"));
  gentity_s *player = PlacePlayer(0, 0, 0, 0);
  gentity_s *prop = G_Spawn();  // takes no damage
  gentity_s *fast = SpawnMapEntity("\"model\" \"*1\"", SP_trigger_hurt);
  gentity_s *slow = SpawnMapEntity("\"model\" \"*1\" \"spawnflags\" \"16\"", SP_trigger_hurt);
  // 33 is 1 + 32: flag 1 starts the trigger switched off, flag 32 makes it hurt once.
  gentity_s *once = SpawnMapEntity("\"model\" \"*1\" \"spawnflags\" \"33\"", SP_trigger_hurt);
  // Looks the handler up at the time of the call, because a use or a hurt changes it. A handler
  // may have no touch function, and then nothing happens.
  const auto touch = [&](gentity_s *trigger, gentity_s *other) {
    if (entityHandlers[trigger->handler].touch) entityHandlers[trigger->handler].touch(trigger, other, 1);
  };
  touch(fast, prop);
  EXPECT_EQ(level.pendingTriggerCount, 0) << "only what takes damage is hurt";
  struct Step {
    int time;
    int fastQueued;
    int slowQueued;
  };
  // Without flag 16 the next hurt comes 50 after the last one: 1000 hurts, 1049 is too early, 1050
  // hurts. With flag 16 the pace is 1000, so 1999 is still too early and 2000 hurts again.
  const Step steps[] = {{1000, 1, 1}, {1049, 0, 0}, {1050, 1, 0}, {1999, 1, 0}, {2000, 0, 1}};
  for (const Step &s : steps) {
    level.time = s.time;
    level.pendingTriggerCount = 0;
    touch(fast, player);
    EXPECT_EQ(level.pendingTriggerCount, s.fastQueued) << "fast at " << s.time;
    level.pendingTriggerCount = 0;
    touch(slow, player);
    EXPECT_EQ(level.pendingTriggerCount, s.slowQueued) << "slow at " << s.time;
  }
  EXPECT_EQ(once->handler, 2) << "starts off";
  entityHandlers[once->handler].use(once, player, player);
  EXPECT_EQ(once->handler, 3);
  level.pendingTriggerCount = 0;
  touch(once, player);
  EXPECT_EQ(level.pendingTriggerCount, 1);
  EXPECT_EQ(once->handler, 2) << "a hurt-once trigger switches itself off";
  // Moves past the pace of 50, so that only the switched-off handler can be what stops the next
  // touch.
  level.time += 50;
  touch(once, player);
  EXPECT_EQ(level.pendingTriggerCount, 1);
  entityHandlers[once->handler].use(once, player, player);
  touch(once, player);
  EXPECT_EQ(level.pendingTriggerCount, 2) << "a use switches it on again";
}

// A damage trigger on inline model 2.
constexpr const char *kDamageKeys = "\"classname\" \"trigger_damage\" \"model\" \"*2\" ";

// A trigger's extra keys, the hits sent at it in order, and the totals expected after the last of
// them.
struct DamageCase {
  const char *keys;
  std::vector<std::pair<int, int>> hits;  // damage, means of death
  int fired;                              // "trigger" entries queued
  int health;
};

TEST_F(TriggerTest, DamageTriggersFilterByThresholdKindAndAccumulatedDamage) {
  ASSERT_TRUE(Start("main()\n{\n}\n"));
  gentity_s *shooter = PlacePlayer(0, 0, 0, 0);
  const float start[3] = {100, 125, 32};
  const float end[3] = {250, 125, 32};  // passes through model 2 without hitting a surface
  // With a threshold of 50, a hit of 49 is ignored and leaves the health whole. With accumulate
  // 100, the first 60 leaves 32000 - 60 = 31940 and queues nothing; the second makes 120, which
  // fires and restores 32000. Each spawnflags row expects a single firing from its whole list of
  // hits, so the flag must turn the others away.
  const DamageCase cases[] = {
      {"", {{10, 2}}, 1, 32000},
      {"\"threshold\" \"50\"", {{49, 2}}, 0, 32000},
      {"\"threshold\" \"50\"", {{50, 2}}, 1, 32000},
      {"\"accumulate\" \"100\"", {{60, 2}}, 0, 31940},
      {"\"accumulate\" \"100\"", {{60, 2}, {60, 2}}, 1, 32000},
      {"\"spawnflags\" \"1\"", {{10, 1}, {10, 2}}, 1, 32000},
      {"\"spawnflags\" \"2\"", {{10, 2}, {10, 1}}, 1, 32000},
      {"\"spawnflags\" \"4\"", {{10, 3}, {10, 4}, {10, 5}, {10, 6}, {10, 14}}, 1, 32000},
      {"\"spawnflags\" \"8\"", {{10, 3}, {10, 6}, {10, 14}, {10, 7}}, 1, 32000},
      {"\"spawnflags\" \"16\"", {{10, 4}, {10, 6}, {10, 3}}, 1, 32000},
      {"\"spawnflags\" \"32\"", {{10, 7}, {10, 2}}, 1, 32000},
      {"\"spawnflags\" \"256\"", {{10, 0}, {10, 9}, {10, 10}, {10, 11}, {10, 12}, {10, 13}, {10, 8}}, 1, 32000},
  };
  for (const DamageCase &c : cases) {
    SCOPED_TRACE(c.keys);
    gentity_s *trigger = SpawnMapEntity(std::string(kDamageKeys) + c.keys, SP_trigger_damage);
    level.pendingTriggerCount = 0;
    for (const auto &hit : c.hits) G_CheckHitTriggerDamage(shooter, start, end, hit.first, hit.second);
    EXPECT_EQ(level.pendingTriggerCount, c.fired);
    EXPECT_EQ(trigger->health, c.health);
    // A trigger left in place would lie on the same line and add its own firings to the next
    // case's count.
    G_FreeEntity(trigger);
  }
  gentity_s *trigger = SpawnMapEntity(kDamageKeys, SP_trigger_damage);
  level.pendingTriggerCount = 0;
  // Ends at x 140, before the brush model that the full line to 250 crosses.
  const float shortEnd[3] = {140, 125, 32};
  G_CheckHitTriggerDamage(shooter, start, shortEnd, 10, 2);
  G_GrenadeTouchTriggerDamage(shooter, start, end, 10, 3);
  EXPECT_EQ(level.pendingTriggerCount, 0) << "a path that stops short, a grenade without grenade touch damage";
  // With this flag set, the grenade call that queued nothing above now fires the trigger on the
  // same path.
  trigger->flags |= 0x4000;
  G_GrenadeTouchTriggerDamage(shooter, start, end, 10, 3);
  EXPECT_EQ(level.pendingTriggerCount, 1);
}

TEST_F(TriggerTest, AUseFiresADamageTriggerWithoutATriggerNotify) {
  ASSERT_TRUE(Start("main()\n{\n}\n"));
  gentity_s *player = PlacePlayer(0, 0, 0, 0);
  gentity_s *melee = SpawnMapEntity("\"model\" \"*2\" \"spawnflags\" \"32\" \"accumulate\" \"100\"", SP_trigger_damage);
  gentity_s *once = SpawnMapEntity("\"model\" \"*2\" \"wait\" \"-1\"", SP_trigger_damage);
  gentity_s *strict = SpawnMapEntity("\"model\" \"*2\" \"threshold\" \"50\"", SP_trigger_damage);
  level.pendingTriggerCount = 0;
  // A use is no hit: it goes through with the melee flag, the accumulate value and, below, the
  // threshold set, and leaves no damage counted.
  entityHandlers[melee->handler].use(melee, player, player);
  EXPECT_EQ(melee->health, 32000) << "fired: its damage is reset";
  entityHandlers[strict->handler].use(strict, player, player);
  EXPECT_EQ(strict->health, 32000);
  entityHandlers[once->handler].use(once, player, player);
  // No frame runs between the use and this check, so the slot is given back within the use itself.
  EXPECT_EQ(once->r.slotInUse, 0) << "deleted after firing";
  EXPECT_EQ(level.pendingTriggerCount, 0);
}

TEST_F(TriggerTest, DamageNotifiesCarryTheHitAndTheTriggerFollowsInTheFrame) {
  SpawnMapEntity(kDamageKeys, SP_trigger_damage);  // 72
  gentity_s *shooter = PlacePlayer(0, 0, 0, 0);
  ASSERT_TRUE(Start("main()\n{\n  t = getentbynum(72);\n  t thread damaged();\n  t waittill(\"trigger\", who);\n"
                    "  out(\"trigger\", who getentitynumber());\n}\n"
                    "damaged()\n{\n  self waittill(\"damage\", amount, attacker, dir, point, mod);\n"
                    "  out(amount, attacker getentitynumber(), dir, point, mod);\n}\n"));
  const float start[3] = {100, 125, 32};
  const float end[3] = {250, 125, 32};
  // The "damage" notify needs only the waiting threads to be run, while "trigger" stays in the
  // pending list until the next frame. The direction is the unit vector from start to end, here
  // (1, 0, 0).
  G_CheckHitTriggerDamage(shooter, start, end, 30, 2);
  Scr_RunCurrentThreads();
  EXPECT_EQ(Output(), "30 0 (1, 0, 0) (0, 0, 0) MOD_RIFLE_BULLET\n");
  Frames(1);
  EXPECT_EQ(Output(), "trigger 0\n");
}

TEST_F(TriggerTest, AFullQueueNotifiesAtOnceAndTheFrameDeliversTheRest) {
  gentity_s *trigger = SpawnMapEntity("\"model\" \"*1\"", SP_trigger_multiple);  // 72
  // Placed away from the trigger, so that the frame run below adds no touch of its own to the
  // count.
  gentity_s *player = PlacePlayer(0, 200, -200, 0);
  ASSERT_TRUE(Start(kWatchTrigger));
  // One touch more than the list holds. The entries are the same trigger and player, and repeats
  // are kept, not merged.
  for (int i = 0; i < GAME_MAX_PENDING_TRIGGERS + 1; ++i) Touch_Multi(trigger, player, 1);
  EXPECT_EQ(level.pendingTriggerCount, GAME_MAX_PENDING_TRIGGERS);
  Scr_RunCurrentThreads();
  EXPECT_EQ(Output(), "trigger 0\n") << "the 257th at once";
  Frames(1);
  EXPECT_EQ(CountLines(Output(), "trigger 0"), GAME_MAX_PENDING_TRIGGERS);
  // The list was emptied by the frame, so a count of 0 after this touch shows that it was not
  // queued.
  Scr_ShutdownSystem();
  Touch_Multi(trigger, player, 1);
  EXPECT_EQ(level.pendingTriggerCount, 0) << "nothing is queued without running scripts";
}

}  // namespace
