// The weapon and ammunition half of the player methods: giving (with alternate modes, offhands
// and start ammunition), taking, switching, listing, the clip and reserve counts, spread override
// and the offhand class, and the check every player method makes of its entity (a HUD element is
// an object of another class; a struct is refused by the interpreter before any method runs).
#include <string>
#include <vector>

#include "player_script_fixture.h"

namespace {

using player_test::WEAPON_ALT;
using player_test::WEAPON_FRAG;
using player_test::WEAPON_PISTOL;
using player_test::WEAPON_RIFLE;

// The player in slot 0 lives for the whole test, while each script run starts afresh. Weapons and
// rounds therefore carry over from one run to the next within a test, and many tests build on
// that.
class PlayerWeaponsTest : public PlayerScriptTest {
 protected:
  void SetUp() override {
    PlayerScriptTest::SetUp();
    player_ = Player(0);
    ps_ = &player_->client->ps;
    // Reading the queue also marks it as sent, so whatever the set-up queued is dropped here and
    // the first Commands(0) of a test shows just what its own scripts caused.
    Commands(0);
  }

  // Wraps the statements in a main() where p is the player entity. Script variables such as p end
  // with the run; what must last has to be in the player's state. The result is what out() wrote
  // plus the first error, so "" means neither happened.
  std::string On(const std::string &statements) {
    return Run("main()\n{\n  p = getentbynum(0);\n  " + statements + "\n}\n");
  }

  // Reads the weapon bit straight from the player state, independent of the script's own
  // hasweapon.
  bool Has(int weapon) const { return BG_WeaponBitIsSet(ps_->weapons, weapon); }

  gentity_s *player_ = nullptr;
  // Points into player_'s client, so a direct write through it is seen by the next script run.
  playerState_s *ps_ = nullptr;
};

TEST_F(PlayerWeaponsTest, GivingARifleGivesItsAlternateModeAndStartAmmunition) {
  EXPECT_EQ(On("p giveweapon(\"sample_rifle_mp\");"), "");
  EXPECT_TRUE(Has(WEAPON_RIFLE));
  EXPECT_TRUE(Has(WEAPON_ALT));
  // Two weapons arrive but one command is sent: the alternate mode comes with the rifle and adds
  // none of its own.
  EXPECT_EQ(Commands(0), std::vector<std::string>{"J \"1\""});
  // 90 start rounds: a full clip of 30 and 60 in reserve; the launcher's 3 likewise.
  EXPECT_EQ(ps_->clipAmmoCount[1], 30);
  EXPECT_EQ(ps_->ammoCount[1], 60);
  // Counts are indexed by the weapon's clipIndex and ammoIndex, not by weapon number; the
  // fixture's table makes the numbers equal. The launcher has clip size 1 and 3 start rounds, so 1
  // goes in the clip and 3 - 1 = 2 stay in reserve.
  EXPECT_EQ(ps_->clipAmmoCount[4], 1);
  EXPECT_EQ(ps_->ammoCount[4], 2);
  // Given again: nothing changes and nothing is sent.
  ps_->ammoCount[1] = 5;
  // The reserve was lowered to 5 by hand, so a second helping of start ammunition would show as
  // another number.
  EXPECT_EQ(On("p giveweapon(\"sample_rifle_mp\");"), "");
  EXPECT_EQ(ps_->ammoCount[1], 5);
  EXPECT_TRUE(Commands(0).empty());
  // An unknown name counts as 0 rounds and is not a script error.
  EXPECT_EQ(On("out(p getweaponammoclip(\"sample_rifle_mp\"), p getweaponammostock(\"sample_rifle_mp\"), "
               "p getweaponammostock(\"nothing\"));"),
            "30 5 0\n");
}

TEST_F(PlayerWeaponsTest, WeaponsWithoutAGunModelOrUnknownAreNotGiven) {
  // The fixture gives the pistol a gun model for variant 0 alone, so variant 9 has none to use.
  EXPECT_EQ(On("p giveweapon(\"sample_nomodel_mp\"); p giveweapon(\"no_such_weapon\");"
               "p giveweapon(\"sample_pistol_mp\", 9);"),
            "");
  EXPECT_FALSE(Has(player_test::WEAPON_NOMODEL));
  EXPECT_TRUE(Has(WEAPON_PISTOL));  // a model variant without a gun model falls back to 0
  EXPECT_EQ(ps_->weaponModels[WEAPON_PISTOL], 0);
  // Three gives, one command: the two refused ones send nothing.
  EXPECT_EQ(Commands(0), std::vector<std::string>{"J \"1\""});
}

TEST_F(PlayerWeaponsTest, AWeaponWithoutAnyViewModelIsGivenPlain) {
  // The sample content's weapons have no view models: the server alone never draws them.
  bg_weaponDefs[WEAPON_PISTOL]->gunModel[0] = nullptr;
  // With its last model cleared the pistol has none for any variant, which is let through as
  // variant 0. That differs from sample_nomodel_mp, refused when given plain because it does have
  // a model, for variant 1. The cleared pointer needs no undoing, as SetUp rebuilds the weapon
  // table for each test.
  EXPECT_EQ(On("p giveweapon(\"sample_pistol_mp\", 3); out(p hasweapon(\"sample_pistol_mp\"));"), "1\n");
  EXPECT_EQ(ps_->weaponModels[WEAPON_PISTOL], 0);
  EXPECT_EQ(On("p giveweapon(\"sample_nomodel_mp\", 1); out(p hasweapon(\"sample_nomodel_mp\"));"), "1\n");
  EXPECT_EQ(ps_->weaponModels[player_test::WEAPON_NOMODEL], 1);
}

TEST_F(PlayerWeaponsTest, PrecachingAnItemRegistersItsWeaponOnlyWhileTheLevelStarts) {
  EXPECT_EQ(On("precacheitem(\"sample_rifle_mp\");"),
            "error: precacheItem must be called before any wait statements in the gametype or level script\n");
  // While the level starts, a registered weapon is found (loading one is the weapon files' part).
  level.startingUp = 1;
  EXPECT_EQ(On("precacheitem(\"sample_rifle_mp\");"), "");
  // level is not part of the fixture, so the flag is put back by hand.
  level.startingUp = 0;
}

TEST_F(PlayerWeaponsTest, AnOffhandGrenadeBecomesTheOffhandWithAFullClip) {
  EXPECT_EQ(On("p giveweapon(\"sample_frag_mp\"); out(p getcurrentoffhand());"), "sample_frag_mp\n");
  EXPECT_EQ(ps_->offHandIndex, WEAPON_FRAG);
  EXPECT_EQ(ps_->clipAmmoCount[3], 2);
  EXPECT_EQ(ps_->ammoCount[3], 0);  // a clip-only weapon keeps no reserve
  // The number after C is the weapon's index, and the offhand change is sent before the give.
  EXPECT_EQ(Commands(0), (std::vector<std::string>{"C 3", "J \"1\""}));
  // The pistol is neither an offhand weapon nor held, so the switch returns 0 and sends no second
  // C.
  EXPECT_EQ(On("out(p switchtooffhand(\"sample_frag_mp\"), p switchtooffhand(\"sample_pistol_mp\"));"), "1 0\n");
  EXPECT_EQ(Commands(0), std::vector<std::string>{"C 3"});
}

TEST_F(PlayerWeaponsTest, SwitchingSpawningListingAndTaking) {
  // The rows run in order on one player, so each depends on those before it and must not be moved.
  // Setting the frag as spawn weapon is ignored because the player lacks it, and the rifle stays
  // current. The full list follows weapon index (1, 2, 4), and the primaries leave out the
  // launcher, whose inventory type is 2. Taking the rifle takes its launcher too and leaves no
  // current weapon.
  const struct {
    const char *statements;
    const char *out;
    std::vector<std::string> commands;
  } cases[] = {
      {"p giveweapon(\"sample_rifle_mp\"); p giveweapon(\"sample_pistol_mp\"); out(p "
       "switchtoweapon(\"sample_pistol_mp\"));",
       "1\n",
       {"J \"1\"", "J \"1\"", "a 2"}},
      {"out(p switchtoweapon(\"sample_frag_mp\"));", "0\n", {}},
      {"p switchtoweapon(\"nothing\");", "error: unknown weapon 'nothing'\n", {}},
      {"out(p hasweapon(\"sample_rifle_mp\"), p hasweapon(\"sample_frag_mp\"), p hasweapon(\"nothing\"));",
       "1 0 0\n",
       {}},
      {"out(join(p getweaponslist()));", "sample_rifle_mp|sample_pistol_mp|sample_launcher_mp\n", {}},
      {"out(join(p getweaponslistprimaries()));", "sample_rifle_mp|sample_pistol_mp\n", {}},
      {"p setspawnweapon(\"sample_rifle_mp\"); out(p getcurrentweapon());", "sample_rifle_mp\n", {"a 1"}},
      {"p setspawnweapon(\"sample_frag_mp\"); out(p getcurrentweapon());", "sample_rifle_mp\n", {}},
      {"p takeweapon(\"sample_rifle_mp\"); out(p hasweapon(\"sample_rifle_mp\"), p hasweapon(\"sample_launcher_mp\"), "
       "p getcurrentweapon());",
       "0 0 none\n",
       {}},
      {"p takeallweapons(); out(join(p getweaponslist()));", "\n", {}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(On(c.statements), c.out) << c.statements;
    // Reading empties the queue, so every row lists its own commands only.
    EXPECT_EQ(Commands(0), c.commands) << c.statements;
  }
}

TEST_F(PlayerWeaponsTest, DroppingAWeaponGivesTheItemThatCarriesItsRounds) {
  EXPECT_EQ(On("p giveweapon(\"sample_rifle_mp\"); d = p dropitem(\"sample_rifle_mp\"); "
               "out(d.classname, p hasweapon(\"sample_rifle_mp\"));"),
            "weapon_sample_rifle_mp 0\n");
  // Nothing to drop: an unknown name, a weapon the player lacks.
  EXPECT_EQ(On("out(isdefined(p dropitem(\"nothing\")), isdefined(p dropitem(\"sample_pistol_mp\")));"), "0 0\n");
}

// The held weapon's name is kept interned between asks: it must still follow every change of weapon
// and be the very string a script writes out.
TEST_F(PlayerWeaponsTest, TheCurrentWeaponsNameFollowsEveryChangeAskedAgainAndAgain) {
  EXPECT_EQ(On("p giveweapon(\"sample_rifle_mp\"); p giveweapon(\"sample_pistol_mp\");"), "");
  Commands(0);
  // Covers a change, the same weapon set twice running, and a return to an earlier name.
  const char *order[] = {"sample_pistol_mp", "sample_rifle_mp", "sample_rifle_mp", "sample_pistol_mp"};
  for (const char *name : order) {
    const std::string set = std::string("p setspawnweapon(\"") + name + "\"); a = p getcurrentweapon(); b = p getcurrentweapon(); ";
    // The comparison with the literal checks the string value itself, beyond the printed text. No
    // offhand was given, hence "none".
    EXPECT_EQ(On(set + "out(a, a == b, a == \"" + name + "\", p getcurrentoffhand());"),
              std::string(name) + " 1 1 none\n")
        << name;
    Commands(0);
  }
}

TEST_F(PlayerWeaponsTest, ADeadPlayersCurrentWeaponIsNone) {
  EXPECT_EQ(On("p giveweapon(\"sample_rifle_mp\"); p setspawnweapon(\"sample_rifle_mp\");"), "");
  // Only the session state changes; the rifle is still held and still the spawn weapon, so "none"
  // comes from this alone.
  player_->client->session.sessionState = 1;
  EXPECT_EQ(On("out(p getcurrentweapon());"), "none\n");
}

TEST_F(PlayerWeaponsTest, ClipAndReserveCountsKeepTheirLimits) {
  EXPECT_EQ(On("p giveweapon(\"sample_rifle_mp\"); p giveweapon(\"sample_frag_mp\");"), "");
  // Rows share one player. Fractions count the reserve without the clip: 60 of 120 is 0.5 and 60
  // of 90 is 0.666667, though 30 more rounds sit in the clip. The pistol was never given, yet its
  // fraction is 1, not 0. givestartammo puts all 90 in reserve, where a first give splits them 30
  // and 60. The anyammoforweaponmodes row needs the rounds left by the row above it.
  const struct {
    const char *statements;
    const char *out;
  } cases[] = {
      {"p setweaponammoclip(\"sample_rifle_mp\", -3); out(p getweaponammoclip(\"sample_rifle_mp\"));", "0\n"},
      {"p setweaponammoclip(\"sample_rifle_mp\", 99); out(p getweaponammoclip(\"sample_rifle_mp\"));", "30\n"},
      {"out(p setweaponammoclip(\"nothing\", 5));", "0\n"},
      {"p setweaponammostock(\"sample_rifle_mp\", 500); out(p getweaponammostock(\"sample_rifle_mp\"));", "120\n"},
      {"p setweaponammostock(\"sample_rifle_mp\", -1); out(p getweaponammostock(\"sample_rifle_mp\"));", "0\n"},
      {"p setweaponammostock(\"sample_frag_mp\", 7); out(p getweaponammostock(\"sample_frag_mp\"));", "2\n"},
      {"p setweaponammostock(\"sample_rifle_mp\", 60); out(p getfractionmaxammo(\"sample_rifle_mp\"), "
       "p getfractionstartammo(\"sample_rifle_mp\"));",
       "0.5 0.666667\n"},
      {"p setweaponammostock(\"sample_rifle_mp\", 0); out(p getfractionmaxammo(\"sample_rifle_mp\"), "
       "p getfractionmaxammo(\"sample_pistol_mp\"));",
       "0 1\n"},
      {"p setweaponammostock(\"sample_rifle_mp\", 10); p givemaxammo(\"sample_rifle_mp\"); "
       "out(p getweaponammostock(\"sample_rifle_mp\"));",
       "120\n"},
      {"p setweaponammostock(\"sample_rifle_mp\", 0); p setweaponammoclip(\"sample_rifle_mp\", 0); "
       "p givestartammo(\"sample_rifle_mp\"); out(p getweaponammostock(\"sample_rifle_mp\"));",
       "90\n"},
      {"out(p anyammoforweaponmodes(\"sample_rifle_mp\"));", "1\n"},
      {"p anyammoforweaponmodes(\"none\");", "error: Weapon name \"none\" is not valid.\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(On(c.statements), c.out) << c.statements;
  // The returned text is ignored; the message is looked for in printed_, which keeps the run's
  // whole output.
  On("p anyammoforweaponmodes(\"nothing\");");
  EXPECT_NE(printed_.find("Unknown weapon name \"nothing\": script may need to call PreCacheItem(\"nothing\") during "
                          "level init.\n"),
            std::string::npos);
}

TEST_F(PlayerWeaponsTest, SpreadOverrideAndOffhandClassCheckTheirArguments) {
  // Both bounds are exclusive, so whole-number spreads from 1 to 63 pass.
  const struct {
    const char *statements;
    const char *out;
  } cases[] = {
      {"p setspreadoverride(10);", ""},
      {"p setspreadoverride(0);", "error: setspreadoverride: spread must be > 0\n"},
      {"p setspreadoverride(64);", "error: setspreadoverride: spread must be < 64\n"},
      {"p setoffhandsecondaryclass(\"flash\"); out(p getoffhandsecondaryclass());", "flash\n"},
      {"p setoffhandsecondaryclass(\"smoke\"); out(p getoffhandsecondaryclass());", "smoke\n"},
      {"p setoffhandsecondaryclass(\"gas\");",
       "error: Must specify either 'smoke' or 'flash' class to set secondary offhand to.\n"},
      {"p setoffhandsecondaryclass();", "error: Incorrect number of parameters.\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(On(c.statements), c.out) << c.statements;
  EXPECT_EQ(On("p setspreadoverride(10);"), "");
  EXPECT_EQ(ps_->spreadOverride, 10);
  // The state is 2 once an override is set and 1 after the reset below, which also puts
  // aimSpreadScale at 255.
  EXPECT_EQ(ps_->spreadOverrideState, 2);
  On("p setspreadoverride();");
  EXPECT_NE(printed_.find("USAGE: <player> setspreadoverride( <spread> )\n"), std::string::npos);
  // The reset happens, then the stray argument is an error.
  On("p resetspreadoverride(1);");
  EXPECT_NE(printed_.find("USAGE: <player> resetspreadoverride()\n"), std::string::npos);
  EXPECT_EQ(ps_->spreadOverrideState, 1);
  EXPECT_EQ(ps_->aimSpreadScale, 255.0f);
}

TEST_F(PlayerWeaponsTest, MethodsRefuseWhatIsNotAPlayer) {
  // A plain entity with no client. The scripts below reach it as number 72, so this must be the
  // first spawn of the test.
  G_Spawn();
  // The methods come from different groups to show they share the check. finishplayerdamage() has
  // no arguments and still reports the entity, so the check precedes any look at the arguments.
  for (const char *method : {"giveweapon(\"sample_rifle_mp\")", "finishplayerdamage()", "setorigin((0, 0, 0))",
                             "iprintln(\"1\")", "setperk(\"specialty_rof\")", "attackbuttonpressed()"}) {
    EXPECT_EQ(Run(std::string("main()\n{\n  getentbynum(72) ") + method + ";\n}\n"),
              "error: entity 72 is not a player\n")
        << method;
    // A HUD element is a script object but no entity, so it fails earlier, with another message
    // and no number. Run destroys the previous round's element before it starts the next script.
    EXPECT_EQ(Run(std::string("main()\n{\n  e = newhudelem();\n  e ") + method + ";\n}\n"), "error: not an entity\n")
        << method;
  }
}

}  // namespace
