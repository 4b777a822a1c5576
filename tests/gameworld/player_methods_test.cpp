// The methods on players, use and damage triggers, rockets, weapon items and turrets, called from
// scripts in the fixture's room: the state each call leaves and the errors of bad calls.
#include <cstring>
#include <string>

#include "bg/bg_pmove.h"
#include "bg/bg_weapons.h"
#include "script/scr_stringlist.h"
#include "world_script_fixture.h"

namespace {

// First of the 32 configstrings that hold hint texts. A trigger's s.un1 is the offset from here,
// with 255 for no hint.
constexpr int CS_HINTSTRINGS = 277;
// First of the 15 configstrings cleared for shellshock names. The player state holds the offset
// plus one, so 0 is left to mean no shellshock.
constexpr int CS_SHELLSHOCK_FIRST = 1955;
// The claimedBy value of a trigger that no client holds.
constexpr int NONE = 1023;

// Holds bare pointers, so a text built at run time must be kept in a string that outlives the
// case.
struct Case {
  const char *call;
  const char *output;
};

// Gives each test two living players, one rifle at weapon index 1 and clean hint and shellshock
// configstrings. Tests spawn an entity with SpawnClassed, run script lines on p, q and e with Run,
// then read the game's globals for the result. The weapon table and configstrings are global, so
// SetUp and TearDown both clear the strings, and TearDown puts the weapon entries back.
class PlayerMethodsTest : public WorldScriptTest {
 protected:
  void SetUp() override {
    WorldScriptTest::SetUp();
    LoadWorld(world_test::Room());
    // The players become entities 0 and 1, the numbers that Run looks up for p and q. Health 100
    // of 100 makes fractions and percentages easy to read off.
    for (int num = 0; num < 2; ++num) {
      gentity_s *ent = PlacePlayer(num, 10.0f * num, 0, 0);
      ent->health = 100;
      ent->client->session.maxHealth = 100;
    }
    // Kept so that TearDown can restore the shared weapon table for tests that run later in the
    // same process.
    savedDef_ = bg_weaponDefs[1];
    savedLast_ = bg_lastParsedWeaponIndex;
    rifle_ = WeaponDef{};
    rifle_.internalName = "test_rifle_mp";
    rifle_.clipSize = 30;
    rifle_.ammoIndex = 1;
    rifle_.clipIndex = 1;
    rifle_.sharedAmmoCapIndex = -1;
    // The table points at a member of the fixture, so the entry must be replaced before the
    // fixture is destroyed. TearDown does that.
    bg_weaponDefs[1] = &rifle_;
    // Set to the rifle's own index, which makes it the last weapon in the table for the length of
    // the test.
    bg_lastParsedWeaponIndex = 1;
    ClearConfigstrings();
  }

  void TearDown() override {
    // Done before the base class tears down, while the string references can still be given back.
    ClearConfigstrings();
    bg_weaponDefs[1] = savedDef_;
    bg_lastParsedWeaponIndex = savedLast_;
    WorldScriptTest::TearDown();
  }

  static void ClearConfigstrings() {
    // Covers 277 to 308 for hints, and the loop below covers 1955 to 1969 for shellshocks. Strings
    // a test sets outside these ranges would not be cleared here.
    for (int index = CS_HINTSTRINGS; index < CS_HINTSTRINGS + 32; ++index) Release(index);
    for (int index = CS_SHELLSHOCK_FIRST; index < CS_SHELLSHOCK_FIRST + 15; ++index) Release(index);
  }
  static void Release(int index) {
    // Gives back the reference the slot holds. Zeroing the slot afterwards keeps a second call
    // from releasing the same reference twice.
    if (sv.configstrings[index]) SL_RemoveRefToString(sv.configstrings[index]);
    sv.configstrings[index] = 0;
  }
  static std::string Configstring(int index) {
    char text[1024];
    SV_GetConfigstring(index, text, sizeof(text));
    return text;
  }

  // Runs the body with p (player 0), q (player 1) and e (the entity spawned last) defined: what
  // out() printed, then "error: " and the whole message of a script error (one line end kept).
  std::string Run(const std::string &body) {
    // The closing brace is added straight after the body, so the body has to end its own last
    // line. Start must succeed even for cases that expect an error, since those errors arise while
    // the script runs. Until something is spawned, e is looked up with 1023.
    EXPECT_TRUE(Start("main()\n{\n  p = getentbynum(0);\n  q = getentbynum(1);\n  e = getentbynum(" +
                      std::to_string(entity_) + ");\n" + body + "}\n"));
    return Outcome();
  }
  static std::string Outcome() {
    // Takes the captured print and below empties Out, so a second call reports only what came
    // after the first. Only a reported script error is kept from the print; other printed lines
    // are dropped.
    const std::string error = scrlib_test::ReportedMessage(print_capture::Take());
    std::string out = scrlib_test::Out() + error;
    scrlib_test::Out().clear();
    return out;
  }

  // An entity of the class; a use trigger as its spawn leaves it: unclaimed, no hint string.
  gentity_s *SpawnClassed(const char *classname) {
    gentity_s *ent = G_Spawn();
    // Remembered for Run, so e always means the latest spawn. A test that spawns a second entity
    // can no longer reach the first through e.
    entity_ = ent->s.number;
    // Only the class name is set and no spawn function is called, so the fields such a function
    // would fill are written by hand below.
    G_SetConstString(&ent->classname, classname);
    ent->u.useTrigger.claimedBy = NONE;
    ent->s.un1 = 255;
    return ent;
  }

  static playerState_s &Ps(int num) { return g_clients[num].ps; }

  // 1023 until SpawnClassed or the test itself stores the number of a real entity.
  int entity_ = 1023;
  WeaponDef rifle_{};
  WeaponDef *savedDef_ = nullptr;
  int savedLast_ = 0;
};

TEST_F(PlayerMethodsTest, ShellshockNeedsAPrecachedNameAndADurationUpToSixtySeconds) {
  // Stored with capitals while the scripts ask in lower case, so the lookup has to ignore case.
  // Offset 1 rather than 0 makes the plus-one in the stored index visible.
  SV_SetConfigstring(CS_SHELLSHOCK_FIRST + 1, "Frag_Grenade_MP");
  level.time = 5000;
  SpawnClassed("trigger_use");
  // Built here because the entity number varies. It is a named string so that the c_str() in the
  // case list stays valid throughout the loop.
  const std::string notPlayer = "error: only valid on players; called on entity " + std::to_string(entity_) +
                                " at 0 0 0 classname trigger_use targetname <undefined>\n";
  // 60 is the last duration allowed and 60.001 is just past it. A duration of 1e18 seconds does
  // not fit an int of milliseconds, so the range must be checked on the float, before any
  // conversion.
  for (const Case &c : {Case{"p shellshock(\"frag_grenade_mp\", 60);", ""},
                        Case{"p shellshock(\"frag_grenade_mp\", 60.001);",
                             "error: duration 60.001 should be >= 0 and <= 60\n"},
                        Case{"p shellshock(\"frag_grenade_mp\", -1);", "error: duration -1 should be >= 0 and <= 60\n"},
                        Case{"p shellshock(\"frag_grenade_mp\", 1000000.0 * 1000000.0 * 1000000.0);",
                             "error: duration 1e+18 should be >= 0 and <= 60\n"},
                        Case{"p shellshock(\"flash\", 1);", "error: shellshock 'flash' was not precached\n"},
                        Case{"p shellshock(\"frag_grenade_mp\");",
                             "error: USAGE: <player> shellshock(<shellshockname>, <duration>)\n"},
                        Case{"e shellshock(\"frag_grenade_mp\", 1);", notPlayer.c_str()}}) {
    // Wipes what the case before left, so no case starts from an earlier shellshock.
    memset(&Ps(0), 0, sizeof(playerState_s));
    EXPECT_EQ(Run(std::string("  ") + c.call + "\n"), c.output) << c.call;
  }
  // The first case's state, once more.
  memset(&Ps(0), 0, sizeof(playerState_s));
  EXPECT_EQ(Run("  p shellshock(\"frag_grenade_mp\", 2.5);\n"), "");
  // The name sits at offset 1 and is stored as 2.
  EXPECT_EQ(Ps(0).shellshockIndex, 2);
  EXPECT_EQ(Ps(0).shellshockTime, 5000);
  // Seconds become milliseconds: 2.5 * 1000 = 2500. The start time above is simply level.time.
  EXPECT_EQ(Ps(0).shellshockDuration, 2500);
  EXPECT_TRUE(Ps(0).pm_flags & PMF_SHELLSHOCKED);

  EXPECT_EQ(Run("  p stopshellshock(1);\n"), "error: USAGE: <player> stopshellshock()\n");
  EXPECT_EQ(Run("  p stopshellshock();\n"), "");
  EXPECT_EQ(Ps(0).shellshockIndex, 0);
  EXPECT_EQ(Ps(0).shellshockDuration, 0);
  EXPECT_FALSE(Ps(0).pm_flags & PMF_SHELLSHOCKED);

  // A dead player gets the fields but not the flag.
  g_entities[0].health = 0;
  EXPECT_EQ(Run("  p shellshock(\"frag_grenade_mp\", 1);\n"), "");
  EXPECT_EQ(Ps(0).shellshockDuration, 1000);
  // The stopshellshock above has already cleared the flag, so if it were set here it could only
  // come from this call.
  EXPECT_FALSE(Ps(0).pm_flags & PMF_SHELLSHOCKED);
}

TEST_F(PlayerMethodsTest, DepthOfFieldChecksItsRangesAndTurnsEmptyRangesOff) {
  // The arguments are near start, near end, far start, far end, near blur and far blur, and stored
  // lists them in the same order.
  struct DofCase {
    const char *args;
    const char *output;
    float stored[6];
  };
  // A range whose start is not below its end is stored as 0, 0, and a far blur of 0 turns the far
  // range off as well. Far start 20 is an error because it lies before near end 50 while the far
  // range is on. The blur cases go just past a limit: 3.9 is under 4, and 7 is over the near blur
  // of 6.
  const DofCase cases[] = {
      {"0, 0, 0, 0, 4, 0", "", {0, 0, 0, 0, 4, 0}},
      {"10, 50, 100, 400, 6, 2", "", {10, 50, 100, 400, 6, 2}},
      {"50, 10, 100, 400, 6, 2", "", {0, 0, 100, 400, 6, 2}},     // near range off
      {"10, 50, 400, 100, 6, 2", "", {10, 50, 0, 0, 6, 2}},       // far range off
      {"10, 50, 100, 400, 6, 0", "", {10, 50, 0, 0, 6, 0}},       // far blur 0
      {"10, 50, 20, 400, 6, 2", "error: far start must be >= near end, or far depth of field should be disabled "
                                "with far start >= far end or far blur == 0\n", {}},
      {"0, 0, 0, 0, 3.9, 0", "error: near blur should be between 4 and 10\n", {}},
      {"0, 0, 0, 0, 6, 7", "error: far blur should be >= 0 and <= near blur\n", {}},
      {"-1, 0, 0, 0, 4, 0", "error: near start must be >= 0\n", {}},
      {"0, 0, 0, -1, 4, 0", "error: far end must be >= 0\n", {}},
      {"0, 0, 0, 0, 4", "error: Incorrect number of parameters\n", {}},
  };
  for (const DofCase &c : cases) {
    playerState_s &ps = Ps(0);
    // -7 is a value no case stores, so it shows both a field that was never written and an error
    // that came too late.
    ps.dofNearStart = ps.dofNearEnd = ps.dofFarStart = ps.dofFarEnd = ps.dofNearBlur = ps.dofFarBlur = -7;
    EXPECT_EQ(Run(std::string("  p setdepthoffield(") + c.args + ");\n"), c.output) << c.args;
    const float got[6] = {ps.dofNearStart, ps.dofNearEnd, ps.dofFarStart, ps.dofFarEnd, ps.dofNearBlur, ps.dofFarBlur};
    // A case with an error text expects all six fields to be still -7. Exact comparison is fine,
    // as the values stored are small whole numbers.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], c.output[0] ? -7.0f : c.stored[i]) << c.args << " value " << i;
  }
}

TEST_F(PlayerMethodsTest, NormalHealthIsAFractionOfTheMaximumForPlayersAndTheHealthOtherwise) {
  gentity_s *model = SpawnClassed("script_model");
  model->health = 250;
  // The model has 250 health and reports it as it is, while the player's 100 of 100 comes back as
  // the fraction 1.
  EXPECT_EQ(Run("  out(e getnormalhealth(), p getnormalhealth());\n"), "250 1\n");
  EXPECT_EQ(Run("  p setnormalhealth(0.5);\n  out(p getnormalhealth());\n"), "0.5\n");
  // 0.5 of the session's maximum of 100.
  EXPECT_EQ(g_entities[0].health, 50);
  print_capture::Take();
  // 0.001 * 100 = 0.1, which becomes 0 as a whole number and is refused. The refusal is only
  // printed and is no script error, so Run returns "". The next test reads the printed line.
  EXPECT_EQ(Run("  p setnormalhealth(0.001);\n"), "");
  EXPECT_EQ(g_entities[0].health, 50);
  EXPECT_EQ(Run("  p setnormalhealth(-1000000.0 * 1000000.0 * 1000000.0);\n"), "");  // far below 0: refused, not wrapped
  EXPECT_EQ(g_entities[0].health, 50);
  EXPECT_EQ(Run("  p setnormalhealth(3);\n"), "");
  EXPECT_EQ(g_entities[0].health, 100);  // capped at the whole
  // For an entity that is no player the maximum is its own maxHealth: 0.25 * 400 = 100.
  model->maxHealth = 400;
  EXPECT_EQ(Run("  e setnormalhealth(0.25);\n"), "");
  EXPECT_EQ(model->health, 100);
  model->maxHealth = 0;
  EXPECT_EQ(Run("  e setnormalhealth(0.9);\n"), "");  // truncates to 0: refused
  EXPECT_EQ(model->health, 100);
  g_entities[0].health = 0;
  EXPECT_EQ(Run("  out(p getnormalhealth());\n"), "0\n");
}

TEST_F(PlayerMethodsTest, SetNormalHealthToZeroPrintsItsErrorAndKeepsTheHealth) {
  // Throws away earlier output, so the text taken after the script is this script's alone.
  print_capture::Take();
  // Uses Start and the raw print instead of Run, because Outcome would drop a line that is not a
  // script error.
  EXPECT_TRUE(Start("main()\n{\n  getentbynum(0) setnormalhealth(0.001);\n}\n"));
  const std::string printed = print_capture::Take();
  EXPECT_NE(printed.find("ERROR: Cannot setnormalhealth to 0 or below.\n"), std::string::npos) << printed;
  EXPECT_EQ(g_entities[0].health, 100);
}

TEST_F(PlayerMethodsTest, StanceLadderAndMantleComeFromThePlayerStateFlags) {
  SpawnClassed("script_model");
  struct FlagCase {
    int flags;
    const char *output;
  };
  // Prone wins when the duck flag is set too. The ladder and mantle flags leave the stance at
  // "stand" and each show only in their own call.
  for (const FlagCase &c : {FlagCase{0, "stand 0 0\n"}, FlagCase{PMF_DUCKED, "crouch 0 0\n"},
                            FlagCase{PMF_PRONE | PMF_DUCKED, "prone 0 0\n"}, FlagCase{PMF_LADDER, "stand 1 0\n"},
                            FlagCase{PMF_MANTLE, "stand 0 1\n"}}) {
    Ps(0).pm_flags = c.flags;
    EXPECT_EQ(Run("  out(p getstance(), p isonladder(), p ismantling());\n"), c.output) << c.flags;
  }
  EXPECT_EQ(Run("  e getstance();\n"), "error: GetStance is only defined for players.\n");
  EXPECT_EQ(Run("  e isonladder();\n"),
            "error: isonladder: entity " + std::to_string(entity_) + " is not a player entity\n");
}

TEST_F(PlayerMethodsTest, ViewKickQueuesDamageFeedbackFromTheSource) {
  // The damage is a percentage of the maximum health, rounded: (50 * 100 + 50) / 100 = 50.
  EXPECT_EQ(Run("  p viewkick(50, (0, 100, 0));\n"), "");
  EXPECT_EQ(g_clients[0].frameDamage, 50);
  // The direction runs from the source to the player: 0 - 100 = -100.
  EXPECT_EQ(g_clients[0].frameDamageDir[1], -100.0f);
  EXPECT_EQ(g_clients[0].frameDamageNoDir, 0);
  g_clients[0].session.maxHealth = 30;
  EXPECT_EQ(Run("  p viewkick(1, (0, 0, 0));\n"), "");
  EXPECT_EQ(g_clients[0].frameDamage, 0);  // (30 + 50) / 100
  // (127 * 2147483647 + 50) / 100 is 2727304232, which is more than an int can hold. The product
  // needs more than 32 bits even before the division.
  g_clients[0].session.maxHealth = 2147483647;
  EXPECT_EQ(Run("  p viewkick(127, (0, 0, 0));\n"), "");
  EXPECT_EQ(g_clients[0].frameDamage, 0x40000000);  // held where later damage cannot overflow it
  EXPECT_EQ(Run("  p viewkick(-10, (0, 0, 0));\n"), "error: viewkick: damage -10 < 0\n");
  EXPECT_EQ(Run("  p viewkick(1);\n"), "error: USAGE: <player> viewkick <force 0-127> <source position>\n");
}

TEST_F(PlayerMethodsTest, SmallPlayerMethods) {
  // getammocount adds the reserve and the clip: 70 + 20 = 90. An unknown weapon name gives 0 and
  // no error.
  g_clients[0].ps.ammoCount[1] = 70;
  g_clients[0].ps.clipAmmoCount[1] = 20;
  // Weapons held are bits by weapon index, so bit 1 gives the player the rifle.
  g_clients[0].ps.weapons[0] |= 1u << 1;
  EXPECT_EQ(Run("  out(p getammocount(\"test_rifle_mp\"), p getammocount(\"no_such_mp\"));\n"
                "  out(p getclanid(), \"[\" + p getclanname() + \"]\");\n"
                "  p setmovespeedscale(0.75);\n  p setstablemissile(1);\n"),
            "90 0\n0 []\n");
  EXPECT_EQ(g_clients[0].session.moveSpeedScaleMultiplier, 0.75f);
  // The setting is kept as bit 0x20000 of the entity's flags, not in the client.
  EXPECT_TRUE(g_entities[0].flags & 0x20000);
  EXPECT_EQ(Run("  p setstablemissile(0);\n"), "");
  EXPECT_FALSE(g_entities[0].flags & 0x20000);
  SpawnClassed("script_model");
  EXPECT_EQ(Run("  e setstablemissile(1);\n"), "error: Type should be a player\n");
}

TEST_F(PlayerMethodsTest, UseByNotifiesTriggerWithThePlayer) {
  SpawnClassed("trigger_use");
  // watch() is started first, so that it is already waiting for "trigger" when useby sends it. A
  // notify with nobody waiting would be lost.
  EXPECT_TRUE(Start("main()\n{\n  e = getentbynum(" + std::to_string(entity_) +
                    ");\n  e thread watch();\n  e useby(getentbynum(1));\n}\n"
                    "watch()\n{\n  self waittill(\"trigger\", who);\n  out(\"used by\", who getentitynumber());\n}\n"));
  // Gives the woken thread a frame to print before the output is read.
  Frames(1);
  EXPECT_EQ(Outcome(), "used by 1\n");
}

TEST_F(PlayerMethodsTest, CursorHintsByNameAndTheirList) {
  gentity_s *use = SpawnClassed("trigger_use");
  // Names match in either case. HINT_INHERIT is the one that maps to a negative number, -1, and a
  // use trigger accepts it.
  for (const Case &c : {Case{"HINT_INHERIT", "-1"}, Case{"hint_noicon", "1"}, Case{"HINT_ACTIVATE", "2"},
                        Case{"HINT_HEALTH", "3"}, Case{"Hint_Friendly", "4"}}) {
    // Cleared for each case, so a call that did nothing cannot pass on the number left by the one
    // before.
    use->s.un2 = 0;
    EXPECT_EQ(Run(std::string("  e setcursorhint(\"") + c.call + "\");\n"), "") << c.call;
    EXPECT_EQ(std::to_string(use->s.un2), c.output) << c.call;
  }
  G_FreeEntity(use);
  // A damage trigger refuses HINT_INHERIT, which the use trigger above took.
  gentity_s *damage = SpawnClassed("trigger_damage");
  damage->s.un2 = 0;
  print_capture::Take();
  EXPECT_TRUE(Start("main()\n{\n  getentbynum(" + std::to_string(entity_) + ") setcursorhint(\"HINT_INHERIT\");\n}\n"));
  const std::string printed = print_capture::Take();
  // The list of valid names is printed apart from the error, so the raw print is searched instead
  // of using Run.
  EXPECT_NE(printed.find("HINT_INHERIT is not a valid hint type. See above for list of valid hint types\n"),
            std::string::npos);
  EXPECT_NE(printed.find("List of valid hint type strings\nHINT_NOICON\nHINT_ACTIVATE\nHINT_HEALTH\nHINT_FRIENDLY\n"),
            std::string::npos)
      << printed;
  // The list for this entity must leave out the HINT_INHERIT entry, since the name would be
  // refused.
  EXPECT_EQ(printed.find("HINT_INHERIT (for"), std::string::npos);
  EXPECT_EQ(damage->s.un2, 0);
}

TEST_F(PlayerMethodsTest, HintStringsShareThirtyTwoConfigstrings) {
  gentity_s *use = SpawnClassed("trigger_use");
  EXPECT_EQ(Run("  e sethintstring(\"Press use\");\n"), "");
  EXPECT_EQ(use->s.un1, 0);
  // A text set from a script is stored with the character 0x15 in front. The C++ escape ends
  // before the P, as P is not a hex digit.
  EXPECT_EQ(Configstring(CS_HINTSTRINGS), "\x15Press use");
  // Takes slot 1 with a foreign text, so the next new hint has to step over it and land in slot 2.
  SV_SetConfigstring(CS_HINTSTRINGS + 1, "other");
  EXPECT_EQ(Run("  e sethintstring(\"Open\");\n"), "");
  EXPECT_EQ(use->s.un1, 2);  // the first empty slot
  EXPECT_EQ(Run("  e sethintstring(\"Press use\");\n"), "");
  EXPECT_EQ(use->s.un1, 0);  // the same text reuses its slot
  EXPECT_EQ(Run("  e sethintstring(\"\");\n"), "");
  // 255 marks the trigger as having no hint. Its old text stays in slot 0, which the failure below
  // depends on.
  EXPECT_EQ(use->s.un1, 255);
  // Slots 0 to 2 hold "Press use", "other" and "Open", and this fills 3 to 31. All 32 are then
  // taken, so "New" finds neither an equal text nor a free slot.
  for (int i = 3; i < 32; ++i) SV_SetConfigstring(CS_HINTSTRINGS + i, ("text" + std::to_string(i)).c_str());
  EXPECT_EQ(Run("  e sethintstring(\"New\");\n"),
            "error: Too many different hintstring values. Max allowed is 32 different strings\n");
  EXPECT_EQ(use->s.un1, 255);
  G_FreeEntity(use);
  SpawnClassed("trigger_damage");
  EXPECT_EQ(Run("  e sethintstring(\"x\");\n"),
            "error: The setHintString command only works on trigger_use or trigger_use_touch entities.\n");
}

TEST_F(PlayerMethodsTest, ClaimsBelongToOneClientAtATime) {
  gentity_s *use = SpawnClassed("trigger_use_touch");
  EXPECT_EQ(Run("  p clientclaimtrigger(e);\n"), "");
  EXPECT_EQ(use->u.useTrigger.claimedBy, 0);
  // Both calls by q are ignored without an error. Scripts cannot tell from the call itself whether
  // a claim was won.
  EXPECT_EQ(Run("  q clientclaimtrigger(e);\n  q clientreleasetrigger(e);\n"), "");
  EXPECT_EQ(use->u.useTrigger.claimedBy, 0);  // neither the second claim nor its release counts
  EXPECT_EQ(Run("  p clientreleasetrigger(e);\n  q clientclaimtrigger(e);\n"), "");
  EXPECT_EQ(use->u.useTrigger.claimedBy, 1);
  // Called on the trigger and not on a client, it drops the claim whoever holds it, here q's.
  EXPECT_EQ(Run("  e releaseclaimedtrigger();\n"), "");
  EXPECT_EQ(use->u.useTrigger.claimedBy, NONE);
  // e is a trigger but no client, and p is a client but no trigger, so each call fails on exactly
  // one of its checks.
  for (const Case &c :
       {Case{"e clientclaimtrigger(e);", "error: clientclaimtrigger: claimer must be a client.\n"},
        Case{"p clientclaimtrigger(p);",
             "error: clientclaimtrigger: trigger entity must be of type trigger_use or trigger_use_touch\n"},
        Case{"e clientreleasetrigger(e);", "error: clientreleasetrigger: releaser must be a client.\n"},
        Case{"p clientreleasetrigger(p);",
             "error: clientreleasetrigger: trigger entity must be of type trigger_use or trigger_use_touch\n"},
        Case{"p releaseclaimedtrigger();",
             "error: releaseclaimedtrigger: trigger entity must be of type trigger_use or trigger_use_touch\n"}}) {
    EXPECT_EQ(Run(std::string("  ") + c.call + "\n"), c.output) << c.call;
  }
}

TEST_F(PlayerMethodsTest, TriggerTeamLookAtAndGrenadeTouchDamage) {
  gentity_s *use = SpawnClassed("trigger_use");
  EXPECT_EQ(Run("  e setteamfortrigger(\"axis\");\n"), "");
  // Axis is 1, allies 2 and none 0.
  EXPECT_EQ(use->team, 1);
  EXPECT_EQ(Run("  e setteamfortrigger(\"allies\");\n"), "");
  EXPECT_EQ(use->team, 2);
  EXPECT_EQ(Run("  e setteamfortrigger(\"none\");\n"), "");
  EXPECT_EQ(use->team, 0);
  EXPECT_EQ(Run("  e setteamfortrigger(\"spectator\");\n"),
            "error: setteamfortrigger: invalid team used must be allies, axis or none\n");
  EXPECT_EQ(Run("  e usetriggerrequirelookat();\n"), "");
  EXPECT_EQ(use->u.useTrigger.requireLookAt, 1);
  // The use trigger is still e here, so the call is refused. After it is freed, the same call on a
  // damage trigger sets bit 0x4000.
  EXPECT_EQ(Run("  e enablegrenadetouchdamage();\n"), "error: Currently on supported on damage triggers\n");
  G_FreeEntity(use);
  gentity_s *damage = SpawnClassed("trigger_damage");
  EXPECT_EQ(Run("  e enablegrenadetouchdamage();\n"), "");
  EXPECT_TRUE(damage->flags & 0x4000);
  EXPECT_EQ(Run("  e disablegrenadetouchdamage();\n"), "");
  EXPECT_FALSE(damage->flags & 0x4000);
  EXPECT_EQ(Run("  e usetriggerrequirelookat();\n"),
            "error: The UseTriggerRequireLookAt command only works on trigger_use entities.\n");
  EXPECT_EQ(Run("  e setteamfortrigger(\"axis\");\n"),
            "error: setteamfortrigger: trigger entity must be of type trigger_use or trigger_use_touch\n");
}

TEST_F(PlayerMethodsTest, RocketTargetsAndTheirOffset) {
  gentity_s *rocket = SpawnClassed("rocket");
  EXPECT_EQ(Run("  e missile_settarget(q, (1, 2, 3));\n"), "");
  // Stops the test if no target was stored, since the entity number read next needs one.
  ASSERT_TRUE(rocket->missileTarget.isDefined());
  EXPECT_EQ(rocket->missileTarget.entnum(), 1);
  EXPECT_EQ(rocket->u.missile.targetOffset[2], 3.0f);
  // An undefined target clears the offset along with the target, so a later target does not start
  // with the old offset.
  EXPECT_EQ(Run("  e missile_settarget(undefined);\n"), "");
  EXPECT_FALSE(rocket->missileTarget.isDefined());
  EXPECT_EQ(rocket->u.missile.targetOffset[2], 0.0f);
  EXPECT_EQ(Run("  p missile_settarget(q);\n"), "error: Entity 0 is not a rocket\n");
}

TEST_F(PlayerMethodsTest, WeaponItemAmmoIsCappedAtTheClipAndSlotChecked) {
  gentity_s *item = SpawnClassed("weapon_test_rifle_mp");
  item->s.eType = ET_ITEM;
  item->u.item[0].index = 1 + 128;  // the rifle, model variant 1
  EXPECT_EQ(Run("  e itemweaponsetammo(500, 60);\n"), "");
  // 500 is cut to the rifle's clipSize of 30, while the 60 in reserve is stored as given.
  EXPECT_EQ(item->u.item[0].clipAmmoCount, 30);
  EXPECT_EQ(item->u.item[0].ammoCount, 60);
  // The optional third argument picks the slot, 0 for the weapon itself and 1 for its alternate.
  // Anything else is an error, as are negative counts.
  for (const Case &c : {Case{"e itemweaponsetammo(1, 1, 2);", "error: Value out of range.  Allowed values: 0 to 1\n"},
                        Case{"e itemweaponsetammo(1, 1, -1);", "error: Value out of range.  Allowed values: 0 to 1\n"},
                        Case{"e itemweaponsetammo(-1, 1);", "error: Ammo count must not be negative\n"},
                        Case{"e itemweaponsetammo(1, -1);", "error: Ammo count must not be negative\n"},
                        Case{"e itemweaponsetammo(5, 5, 1);", ""},  // the rifle has no alternate: unchanged
                        Case{"p itemweaponsetammo(1, 1);", "error: Entity is not an item.\n"}}) {
    EXPECT_EQ(Run(std::string("  ") + c.call + "\n"), c.output) << c.call;
  }
  // Slot 1 was asked for with 5 rounds above, but with no alternate weapon nothing may be written
  // there.
  EXPECT_EQ(item->u.item[1].clipAmmoCount, 0);
  // The index is the weapon plus 128 times the model variant, so 128 is variant 1 of weapon 0,
  // which counts as no weapon.
  item->u.item[0].index = 128;
  EXPECT_EQ(Run("  e itemweaponsetammo(1, 1);\n"), "error: Item entity is not a weapon.\n");
}

TEST_F(PlayerMethodsTest, TurretArcsKeepTheirSide) {
  gentity_s *gun = SpawnClassed("misc_turret");
  // Lives on the stack, so the entity's pointer to it is taken away again before the test ends.
  turretInfo_s turret{};
  gun->turretRecord = &turret;
  // Top and right go into arcMin with their sign turned, bottom and left into arcMax as they are.
  // So right 45 is stored as -45 and left 30 as 30. A negative arc is held at 0 and cannot cross
  // to the other side.
  for (const Case &c : {Case{"e setrightarc(45); e setleftarc(30); e settoparc(20); e setbottomarc(10);", "-20 -45 10 30"},
                        Case{"e setrightarc(-20); e setleftarc(-5); e settoparc(-1); e setbottomarc(-2);", "0 0 0 0"}}) {
    EXPECT_EQ(Run(std::string("  ") + c.call + "\n"), "") << c.call;
    char got[64];
    // %g prints a negative zero as -0, so the expected "0 0 0 0" also rules out a zero that was
    // merely negated.
    snprintf(got, sizeof(got), "%g %g %g %g", turret.arcMin[0], turret.arcMin[1], turret.arcMax[0], turret.arcMax[1]);
    EXPECT_STREQ(got, c.output) << c.call;
  }
  gun->turretRecord = nullptr;
  EXPECT_EQ(Run("  e setleftarc(10);\n"), "error: entity is not a turret\n");
}

}  // namespace

namespace {

TEST_F(PlayerMethodsTest, MapUseTriggersStartUnclaimedWithTheirHintKeys) {
  // Unlike SpawnClassed, this runs the real spawn function on map keys, so the starting values
  // that SpawnClassed writes by hand are checked here at their source.
  gentity_s *use = SpawnMapEntity(
      "\"classname\" \"trigger_use\"\n\"model\" \"*1\"\n\"cursorhint\" \"hint_activate\"\n\"hintstring\" \"Open\"",
      trigger_use);
  ASSERT_NE(use, nullptr);
  EXPECT_EQ(use->u.useTrigger.claimedBy, NONE);
  EXPECT_EQ(use->s.un2, 2);
  EXPECT_EQ(use->s.un1, 0);
  // A hint from a map key is stored as written, without the leading 0x15 that sethintstring puts
  // before a script's text.
  EXPECT_EQ(Configstring(CS_HINTSTRINGS), "Open");
  EXPECT_EQ(use->r.contents, 0x200000);
  EXPECT_EQ(use->handler, 19);
  EXPECT_TRUE(use->r.isLinked);
  gentity_s *touch = SpawnMapEntity("\"classname\" \"trigger_use_touch\"\n\"model\" \"*2\"\n\"hintstring\" \"Open\"\n"
                                    "\"cursorhint\" \"HINT_BOGUS\"",
                                    trigger_use_touch);
  ASSERT_NE(touch, nullptr);
  EXPECT_EQ(touch->s.un1, 0);  // the same text shares the slot
  EXPECT_EQ(touch->s.un2, 1);  // an unknown hint name leaves HINT_NOICON
  // Set by hand, because SpawnMapEntity does not update the number that Run uses for e.
  entity_ = touch->s.number;
  EXPECT_EQ(Run("  q clientclaimtrigger(e);\n"), "");
  EXPECT_EQ(touch->u.useTrigger.claimedBy, 1);
  // No such brush model: the trigger is freed.
  EXPECT_EQ(SpawnMapEntity("\"classname\" \"trigger_use\"\n\"model\" \"*9\"", trigger_use), nullptr);
}

}  // namespace
