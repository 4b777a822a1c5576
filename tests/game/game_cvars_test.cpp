// The game's cvars: defaults, domains, flags and types of a sample from every registering group,
// the globals the game reads, the cheat reset at registration and the domains in force.
#include <cfloat>

#include "bg/bg.h"
#include "game_cvars_fixture.h"
#include "gameworld/gameworld.h"

namespace {

// One expected registration. The global is held by address, so the test can compare the pointer
// the game reads with the record found by name. Limits are floats for the int cvars too, which the
// comparison has to allow for at the top of the int range.
struct CvarCase {
  cvar_record_t **global;
  const char *name;
  cvarType_t type;
  int flags;
  const char *reset;  // the default's text (colours keep bytes: 0.25 is stored as 63 of 255)
  float min;          // float, int and vector domains; unused for the rest
  float max;
};

}  // namespace

TEST_F(GameCvarTest, CvarsCarryTheirDefaultsDomainsAndFlags) {
  // A limit pair of 0, 0 on a bool, string, enum or colour row is filler that is not compared. The
  // flags must be complete, since a flag missing from a row fails the test just as a wrong one
  // does.
  const CvarCase cases[] = {
      {&g_speed, "g_speed", CVAR_TYPE_INT, 0, "190", 1, 6000},
      {&g_gametype, "g_gametype", CVAR_TYPE_STRING, CVAR_SERVERINFO | CVAR_LATCHED, "war", 0, 0},
      {&g_log, "g_log", CVAR_TYPE_STRING, CVAR_ARCHIVE, "games_mp.log", 0, 0},
      {&g_synchronousClients, "g_synchronousClients", CVAR_TYPE_BOOL, CVAR_SYSTEMINFO, "0", 0, 0},
      {&g_gravity, "g_gravity", CVAR_TYPE_FLOAT, 0, "800", 1, FLT_MAX},
      {&g_knockback, "g_knockback", CVAR_TYPE_FLOAT, 0, "1000", -FLT_MAX, FLT_MAX},
      {&g_maxDroppedWeapons, "g_maxDroppedWeapons", CVAR_TYPE_INT, 0, "16", 2, 32},
      {&g_dumpAnims, "g_dumpAnims", CVAR_TYPE_INT, CVAR_CHEAT, "-1", -1, 1023},
      {&g_inactivity, "g_inactivity", CVAR_TYPE_INT, 0, "0", 0, 2147483647.0f},
      {&g_entinfo, "g_entinfo", CVAR_TYPE_ENUM, CVAR_CHEAT, "off", 0, 0},
      {&g_compassShowEnemies, "g_compassShowEnemies", CVAR_TYPE_BOOL, CVAR_SERVERINFO | CVAR_CHEAT, "0", 0, 0},
      {&g_useholdspawndelay, "g_useholdspawndelay", CVAR_TYPE_INT, CVAR_ARCHIVE | CVAR_CHEAT, "500", 0, 1000},
      {&g_redCrosshairs, "g_redCrosshairs", CVAR_TYPE_BOOL, CVAR_ARCHIVE | CVAR_LATCHED, "1", 0, 0},
      {&g_TeamIcon_Allies, "g_TeamIcon_Allies", CVAR_TYPE_STRING, CVAR_CONFIGSTRING, "faction_128_usmc", 0, 0},
      {&g_ScoresColor_MyTeam, "g_ScoresColor_MyTeam", CVAR_TYPE_COLOR, CVAR_CONFIGSTRING, "0.247 0.718 0.247 1", 0, 0},
      {&g_voteAbstainWeight, "g_voteAbstainWeight", CVAR_TYPE_FLOAT, CVAR_ARCHIVE, "0.5", 0, 1},
      {&vehHelicopterRightStickDeadzone, "vehHelicopterRightStickDeadzone", CVAR_TYPE_FLOAT, CVAR_CHEAT, "0.3", 0.01f,
       1},
      {&vehHelicopterJitterJerkyness, "vehHelicopterJitterJerkyness", CVAR_TYPE_FLOAT, 0, "0.3", 0.0001f, FLT_MAX},
      {&vehTestWeight, "vehTestWeight", CVAR_TYPE_FLOAT, CVAR_CHEAT, "5200", 0, FLT_MAX},
      {&missileJavTurnDecel, "missileJavTurnDecel", CVAR_TYPE_FLOAT, CVAR_CHEAT, "0.05", 0, 1},
      {&missileDebugAttractors, "missileDebugAttractors", CVAR_TYPE_BOOL, 0, "0", 0, 0},
      {&bg_fallDamageMinHeight, "bg_fallDamageMinHeight", CVAR_TYPE_FLOAT,
       CVAR_SYSTEMINFO | CVAR_CHEAT | CVAR_CONFIGSTRING, "128", 1, FLT_MAX},
      {&bg_bobAmplitudeStanding, "bg_bobAmplitudeStanding", CVAR_TYPE_VEC2,
       CVAR_CHEAT | CVAR_CONFIGSTRING | CVAR_GAME_1000, "0.007 0.007", 0, 1},
      {&player_moveThreshhold, "player_moveThreshhold", CVAR_TYPE_FLOAT, CVAR_READONLY | CVAR_CHEAT | CVAR_CONFIGSTRING,
       "10", 1e-08f, 20},
      {&player_sprintForwardMinimum, "player_sprintForwardMinimum", CVAR_TYPE_INT, CVAR_CONFIGSTRING, "105", 0, 255},
      {&bg_shock_soundLoopEndDelay, "bg_shock_soundLoopEndDelay", CVAR_TYPE_FLOAT, CVAR_CHEAT, "-3", -10, 1000},
      {&bg_shock_soundRoomType, "bg_shock_soundRoomType", CVAR_TYPE_ENUM, CVAR_CHEAT, "generic", 0, 0},
      {&jump_height, "jump_height", CVAR_TYPE_FLOAT, CVAR_CHEAT | CVAR_CONFIGSTRING, "39", 0, 1000},
      {&mantle_check_radius, "mantle_check_radius", CVAR_TYPE_FLOAT, CVAR_CHEAT | CVAR_CONFIGSTRING, "0.1", 0, 15},
      {&perk_grenadeDeath, "perk_grenadeDeath", CVAR_TYPE_STRING, CVAR_CHEAT, "frag_grenade_short_mp", 0, 0},
      {&perk_parabolicAngle, "perk_parabolicAngle", CVAR_TYPE_FLOAT, CVAR_CHEAT, "180", 0, 180},
      {&g_fogColorReadOnly, "g_fogColorReadOnly", CVAR_TYPE_COLOR, CVAR_READONLY | CVAR_CHEAT | CVAR_GAME_1000,
       "1 0 0 1", 0, 0},
      {&g_fogHalfDistReadOnly, "g_fogHalfDistReadOnly", CVAR_TYPE_FLOAT, CVAR_READONLY | CVAR_CHEAT | CVAR_GAME_1000,
       "0.1", 0, FLT_MAX},
  };
  for (const CvarCase &c : cases) {
    SCOPED_TRACE(c.name);
    cvar_record_t *var = Cvar_FindVar(c.name);
    ASSERT_NE(var, nullptr);
    // Finding the record by name is not enough: the game reads through the global, so both must
    // lead to the same record.
    EXPECT_EQ(*c.global, var);
    EXPECT_EQ(var->type, c.type);
    // CVAR_USERCREATED is masked out, so a record that carries it still matches its row; a
    // difference in any other flag fails.
    EXPECT_EQ(var->flags & ~CVAR_USERCREATED, c.flags);
    char current[64], reset[64], latched[64];
    Cvar_ValueToStr(var, current, sizeof(current), reset, sizeof(reset), latched, sizeof(latched));
    EXPECT_STREQ(reset, c.reset);
    // Current must equal the default as well, so a value left changed by a configuration or
    // another test shows up here. A colour default of 0.25 becomes 63 / 255 and therefore reads
    // 0.247 in its row.
    EXPECT_STREQ(current, c.reset);
    if (c.type == CVAR_TYPE_INT) {
      EXPECT_EQ(var->min.integer, static_cast<int>(c.min));
      // A float cannot hold 2147483647: the row's value rounds to 2147483648, which does not fit
      // an int, and casting it would be undefined. Values above the threshold therefore stand for
      // the largest int.
      EXPECT_EQ(var->max.integer, c.max > 2147483000.0f ? 2147483647 : static_cast<int>(c.max));
    } else if (c.type == CVAR_TYPE_FLOAT || c.type == CVAR_TYPE_VEC2) {
      // A vector has one pair of limits for all its components, so bg_bobAmplitudeStanding is
      // checked like a float, here with 0 and 1.
      EXPECT_EQ(var->min.value, c.min);
      EXPECT_EQ(var->max.value, c.max);
    }
  }
  // The enumerations' value lists, in order.
  EXPECT_STREQ(g_entinfo->max.enumStrings[1], "all_ents");
  // A null pointer ends the list, so this proves that "off" and "all_ents" are the whole domain.
  EXPECT_EQ(g_entinfo->max.enumStrings[2], nullptr);
  EXPECT_STREQ(bg_shock_soundRoomType->max.enumStrings[25], "psychotic");
  // Index 25 is the last name, so the list holds 26 room types; adding or removing one moves this
  // end.
  EXPECT_EQ(bg_shock_soundRoomType->max.enumStrings[26], nullptr);
  // Texts with line breaks and quotes reach the help text as they are.
  EXPECT_STREQ(g_clonePlayerMaxVelocity->description,
               "Maximum velocity in each axis of a cloned player\n(for death animations)");
  EXPECT_STREQ(g_fogColorReadOnly->description, "Fog color that was set in the most recent call to \"setexpfog\"");
}

TEST_F(GameCvarTest, MaxClientsFollowsTheServerAndIsReadOnly) {
  EXPECT_EQ(g_maxclients->reset.integer, SV_GameGetMaxClients());
  EXPECT_EQ(g_maxclients->min.integer, 1);
  EXPECT_EQ(g_maxclients->max.integer, 64);
  EXPECT_TRUE(g_maxclients->flags & CVAR_READONLY);
  const int before = g_maxclients->current.integer;
  // 3 lies inside the domain of 1 to 64, so it is the read-only flag that must refuse it, not the
  // range check.
  Cvar_Set2("g_maxclients", "3", qfalse);
  EXPECT_EQ(g_maxclients->current.integer, before);
}

TEST_F(GameCvarTest, RegistrationPutsCheatCvarsBackWhateverSvCheatsSays) {
  // 120 and, below, 7 lie inside their domains, so registration has to undo them because of the
  // cheat flag and not because of their range.
  Cvar_SetFloat(jump_height, 120.0f);
  Cvar_SetInt(g_dumpAnims, 7);
  Cvar_SetInt(g_speed, 250);  // not cheat-protected: kept
  // Cheats are switched on before registering, so a reset that was skipped while cheats are
  // allowed would leave 120 and 7 in place and fail the checks.
  Cvar_SetBool(sv_cheats, 1);
  G_RegisterCvars();
  EXPECT_EQ(jump_height->current.value, 39.0f);
  EXPECT_EQ(g_dumpAnims->current.integer, -1);
  EXPECT_EQ(g_speed->current.integer, 250);
  EXPECT_EQ(sv_cheats->current.enabled, 1);
  // Registration keeps g_speed at 250, as just checked, so both cvars are put back by hand for
  // tests that expect the defaults.
  Cvar_SetBool(sv_cheats, 0);
  Cvar_SetInt(g_speed, 190);
}

TEST_F(GameCvarTest, ValuesOutsideTheDomainNeverTakeEffect) {
  // The address of the global is stored, and the loop reads the record through it at each step.
  struct Set {
    cvar_record_t **var;
    const char *text;
  };
  // Not cheat-protected, so an operator's set reaches the domain check.
  for (const Set &s : {Set{&g_maxDroppedWeapons, "40"}, Set{&g_maxDroppedWeapons, "1"}, Set{&g_speed, "7000"},
                       Set{&g_voteAbstainWeight, "1.5"}, Set{&g_voiceChatTalkingDuration, "-1"}}) {
    // g_maxDroppedWeapons appears twice, once above its maximum of 32 and once below its minimum
    // of 2, so the trace names the text rather than the cvar.
    SCOPED_TRACE(s.text);
    const cvar_record_t *var = *s.var;
    Cvar_Set2(var->name, s.text, qfalse);
    // The type decides which member of the value is meaningful. Only the range is asserted, so for
    // "40" both a refusal that keeps 16 and a clamp to 32 would pass.
    if (var->type == CVAR_TYPE_INT) {
      EXPECT_GE(var->current.integer, var->min.integer);
      EXPECT_LE(var->current.integer, var->max.integer);
    } else {
      EXPECT_GE(var->current.value, var->min.value);
      EXPECT_LE(var->current.value, var->max.value);
    }
    // Back to the default, so the second g_maxDroppedWeapons row does not start from what the
    // first one left.
    Cvar_ResetVar(*s.var);
  }
  // Cheat-protected ones refuse an operator's set altogether while cheats are off.
  Cvar_Set2("jump_height", "2000", qfalse);
  // The maximum is 1000, so a set that was merely clamped would read 1000; 39 shows that the value
  // did not move at all.
  EXPECT_EQ(jump_height->current.value, 39.0f);
}
