// The objective builtins on the level's 16 slots: what each call leaves in a slot, the objective
// flag of the entity a slot follows, the current marks, the errors that leave a slot alone, and
// the team filter of the frame's copy into the players' states.
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "server/server_local.h"
#include "server/sv_snapshot.h"
#include "world_builtin_fixture.h"

namespace {

// The bit these tests look for in r.svFlags of the entity a slot follows.
constexpr int kObjectiveFlag = 0x10;

// Each test runs a script through Run and then reads level.objectives directly. Run returns ""
// when the script printed nothing and raised no error, so a plain "" is also the check that a call
// was accepted.
class ObjectivesTest : public WorldBuiltinTest {
 protected:
  void SetUp() override {
    WorldBuiltinTest::SetUp();
    // Comes after the base set-up. Tests count on slots they never touched being empty, such as
    // slot 2 in the test of the current marks.
    G_InitObjectives();
  }
  // Returns a reference into level, so a slot bound once shows what later Run calls do to it. The
  // index is not checked here and must be 0 to 15.
  static const objectiveSlot_s &Slot(int i) { return level.objectives[i]; }
};

TEST_F(ObjectivesTest, AddStoresTheStateAWholePositionAndTheIconAndClearsTheTeam) {
  level.startingUp = 1;  // the icon's material is made while the level initializes
  // The team is set before the add, so that the 0 read below can only come from objective_add
  // clearing it.
  EXPECT_EQ(Run("  objective_team(3, \"axis\");\n  objective_add(3, \"active\", (10.7, -2.5, 99.9), \"Compass_Flag\");\n"),
            "");
  const objectiveSlot_s &slot = Slot(3);
  EXPECT_EQ(slot.state, 1);
  // Fractions are cut toward zero: 10.7 gives 10, 99.9 gives 99, and -2.5 gives -2, where rounding
  // down would give -3.
  EXPECT_FLOAT_EQ(slot.origin[0], 10.0f);
  EXPECT_FLOAT_EQ(slot.origin[1], -2.0f);
  EXPECT_FLOAT_EQ(slot.origin[2], 99.0f);
  // 1023 is the number a slot holds when it follows no entity.
  EXPECT_EQ(slot.entNum, 1023);
  EXPECT_EQ(slot.teamNum, 0);
  ASSERT_GT(slot.icon, 0);
  // slot.icon counts from configstring 2002, and the name is stored in lower case although the
  // script wrote "Compass_Flag".
  EXPECT_EQ(Configstring(2002 + slot.icon), "compass_flag");
  // Two arguments keep the position and icon; the state names map to their numbers.
  const int icon = slot.icon;
  // "empty" comes last and still leaves the origin and icon in place, so a slot of state 0 is not
  // necessarily a blank one.
  for (const auto &[name, state] : {std::pair{"invisible", 2}, std::pair{"current", 4}, std::pair{"empty", 0}}) {
    EXPECT_EQ(Run("  objective_add(3, \"" + std::string(name) + "\");\n"), "");
    EXPECT_EQ(slot.state, state) << name;
    EXPECT_FLOAT_EQ(slot.origin[0], 10.0f);
    EXPECT_EQ(slot.icon, icon);
  }
  // The empty icon name is no icon.
  EXPECT_EQ(Run("  objective_icon(3, \"\");\n"), "");
  EXPECT_EQ(slot.icon, 0);
}

TEST_F(ObjectivesTest, AnEntityCarriesTheObjectiveFlagUntilItsSlotLetsGo) {
  gentity_s *ent = SpawnBrushEntity(1);
  const std::string onEntity = "  objective_onentity(2, getentbynum(" + std::to_string(ent->s.number) + "));\n";
  EXPECT_EQ(Run("  objective_add(2, \"active\", (5, 6, 7));\n" + onEntity), "");
  EXPECT_EQ(Slot(2).entNum, ent->s.number);
  EXPECT_NE(ent->r.svFlags & kObjectiveFlag, 0);
  EXPECT_FLOAT_EQ(Slot(2).origin[0], 5.0f) << "the position stays as it was";
  // Each way of letting go clears the flag.
  for (const char *release : {"  objective_position(2, (1, 1, 1));\n", "  objective_state(2, \"invisible\");\n",
                              "  objective_state(2, \"empty\");\n", "  objective_delete(2);\n",
                              "  objective_add(2, \"active\");\n"}) {
    // The round before has let the entity go, so it is attached anew. This works even on a slot
    // that was just deleted.
    EXPECT_EQ(Run(onEntity), "");
    // Without this stop, a failed attach would let the check for a cleared flag pass for nothing.
    ASSERT_NE(ent->r.svFlags & kObjectiveFlag, 0);
    EXPECT_EQ(Run(release), "") << release;
    EXPECT_EQ(ent->r.svFlags & kObjectiveFlag, 0) << release;
    EXPECT_EQ(Slot(2).entNum, 1023) << release;
  }
  // Active and current states keep the entity.
  EXPECT_EQ(Run(onEntity + "  objective_state(2, \"current\");\n  objective_team(2, \"allies\");\n"), "");
  EXPECT_EQ(Slot(2).entNum, ent->s.number);
  EXPECT_EQ(Slot(2).teamNum, 2);
  EXPECT_EQ(Slot(2).state, 4) << "the team does not touch the state";
}

TEST_F(ObjectivesTest, CurrentMarksTheNamedSlotsAndMakesOtherCurrentOnesActive) {
  // Slots 0 and 5 start as current, 4 as invisible and 1 as empty. Naming 1 twice must do no more
  // than naming it once.
  EXPECT_EQ(Run("  objective_add(0, \"current\");\n  objective_add(4, \"invisible\");\n"
                "  objective_add(5, \"current\");\n  objective_current(1, 1, 4);\n"),
            "");
  EXPECT_EQ(Slot(0).state, 1);
  EXPECT_EQ(Slot(1).state, 4) << "an empty slot that is named becomes current";
  EXPECT_EQ(Slot(4).state, 4);
  EXPECT_EQ(Slot(5).state, 1);
  EXPECT_EQ(Slot(2).state, 0);
  // With no index named, the marking step has nothing to do and only the demotion of 1 and 4 from
  // current to active is left.
  EXPECT_EQ(Run("  objective_current();\n"), "");
  EXPECT_EQ(Slot(1).state, 1);
  EXPECT_EQ(Slot(4).state, 1);
  // A bad index among them changes nothing.
  EXPECT_EQ(Run("  objective_current(2, 16);\n"),
            "error: index 16 is an illegal objective index. Valid indexes are 0 to 15\n");
  // Index 2 is valid and stands before the bad 16, so the whole list has to be checked before the
  // first slot is changed.
  EXPECT_EQ(Slot(2).state, 0);
}

TEST_F(ObjectivesTest, BadArgumentsAreScriptErrorsThatLeaveTheSlotAlone) {
  level.startingUp = 1;
  // 63 characters is the longest icon name accepted. The last case below adds one "x" to reach 64
  // and fail.
  const std::string long63(63, 'i');
  EXPECT_EQ(Run("  objective_add(7, \"active\", (1, 2, 3), \"" + long63 + "\");\n"), "");
  const int icon = Slot(7).icon;
  ASSERT_GT(icon, 0);
  struct Case {
    std::string statement;
    std::string error;
  } cases[] = {
      {"objective_add(7);", "error: objective_add needs at least the first two parameters out of its parameter list "
                            "of: index state [string] [position]"},
      {"objective_add(16, \"active\");", "error: index 16 is an illegal objective index. Valid indexes are 0 to 15"},
      {"objective_state(-1, \"active\");", "error: index -1 is an illegal objective index. Valid indexes are 0 to 15"},
      {"objective_state(7, \"done\");", "error: Illegal objective state \"done\". Valid states are \"empty\", "
                                        "\"invisible\", \"current\", \"active\""},
      {"objective_team(7, \"spectator\");", "error: Illegal team string 'spectator'. Must be allies, axis, or none."},
      {"objective_icon(7, \"" + long63 + "x\");",
       "error: Objective icon name is too long (> 63): " + std::string(long63) + "x"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Run("  " + c.statement + "\n"), c.error + "\n") << c.statement;
    // State 1, the icon and team 0 are what the accepted objective_add above left, so a call that
    // wrote before checking its arguments would show here.
    EXPECT_EQ(Slot(7).state, 1) << c.statement;
    EXPECT_EQ(Slot(7).icon, icon) << c.statement;
    EXPECT_EQ(Slot(7).teamNum, 0) << c.statement;
  }
  // After the level's start an icon that was never precached is an error.
  level.startingUp = 0;
  EXPECT_EQ(Run("  objective_icon(7, \"unknown_icon\");\n"), "error: material \"unknown_icon\" not precached\n");
  EXPECT_EQ(Slot(7).icon, icon);
}

TEST_F(ObjectivesTest, EachTeamSeesItsOwnAndEveryoneSeesTheUnfilteredSlots) {
  gentity_s *player = PlacePlayer(0, -100, 0, 0);
  player->client->session.connected = CON_CONNECTED;
  EXPECT_EQ(Run("  objective_add(0, \"active\", (1, 2, 3));\n  objective_add(1, \"active\", (4, 5, 6));\n"
                "  objective_team(1, \"allies\");\n"),
            "");
  // Points into the player's own state, so it shows each new frame's copy without being fetched
  // again.
  const objectiveSlot_s *seen = player->client->ps.objectives;
  player->client->session.netClientState.team = 1;
  Frames(1);
  EXPECT_EQ(seen[0].state, 1);
  EXPECT_FLOAT_EQ(seen[0].origin[2], 3.0f);
  // A slot filtered out for this team reaches the player as state 0, the same as an empty one.
  EXPECT_EQ(seen[1].state, 0);
  player->client->session.netClientState.team = 2;
  // The copy is made again by the frame, so a change of team shows after one frame with no
  // objective call in between.
  Frames(1);
  EXPECT_EQ(seen[0].state, 1);
  EXPECT_EQ(seen[1].state, 1);
  EXPECT_FLOAT_EQ(seen[1].origin[0], 4.0f);
  EXPECT_EQ(seen[1].teamNum, 2);
}

// The frame's copy passes by a client whose objectives nothing changed; over random frames of level
// objectives set and cleared, teams switched and players' objectives written (and reported) by
// others, every player holds exactly what the plain copy gives a twin state, and his objective
// writes are counted once for each copy that changed something.
TEST_F(ObjectivesTest, TheFramesCopyThatPassesByUnchangedClientsGivesThePlainCopysObjectives) {
  constexpr int kPlayers = 6;
  gclient_s *const savedClients = sv.gameClients;
  const int savedSize = sv.gameClientSize;
  sv.gameClients = g_clients;  // the players' states are live ones: their writes are counted
  sv.gameClientSize = sizeof(gclient_s);
  auto twins = std::make_unique<gclient_s[]>(kPlayers);  // never live: the plain copy alone
  for (int p = 0; p < kPlayers; ++p) {
    memset(g_clients[p].ps.objectives, 0, sizeof(g_clients[p].ps.objectives));
    SV_PlayerStateTailWritten(&g_clients[p].ps, PS_TAIL_OBJECTIVES);
    memcpy(twins[p].ps.objectives, g_clients[p].ps.objectives, sizeof(twins[p].ps.objectives));
  }
  std::mt19937 rng(64);
  const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  int passedBy = 0;
  for (int frame = 0; frame < 3000; ++frame) {
    if (pick(3) == 0) {  // a script sets or clears a slot of the level's
      objectiveSlot_s &slot = level.objectives[pick(4)];
      slot.state = pick(3) ? pick(5) : 0;
      slot.teamNum = pick(3);
      slot.origin[pick(3)] = static_cast<float>(pick(8));
      slot.icon = pick(3);
    }
    for (int p = 0; p < kPlayers; ++p) {
      gclient_s &client = g_clients[p];
      if (pick(12) == 0) client.session.netClientState.team = pick(4);
      if (pick(16) == 0) {  // another writer (a spawn, a spectator's copy) reports what it wrote
        objectiveSlot_s &seen = client.ps.objectives[pick(5)];
        seen.state = pick(5);
        seen.entNum = pick(4);
        twins[p].ps.objectives[&seen - client.ps.objectives] = seen;
        SV_PlayerStateTailWritten(&client.ps, pick(2) ? PS_TAIL_OBJECTIVES : PS_TAIL_ALL);
      }
      if (pick(16) == 0) SV_PlayerStateTailWritten(&client.ps, PS_TAIL_HUD_ELEMS);  // another part alone
      twins[p].session.netClientState.team = client.session.netClientState.team;
    }
    G_NoteLevelObjectives();
    for (int p = 0; p < kPlayers; ++p) {
      gclient_s &client = g_clients[p];
      const uint64_t writes = SV_PlayerStateTailPartWrites(p, PS_TAIL_OBJECTIVES);
      objectiveSlot_s before[GAME_MAX_OBJECTIVES];
      memcpy(before, twins[p].ps.objectives, sizeof(before));
      G_CopyObjectivesOnChange(&client, p);
      G_CopyObjectives(&twins[p]);
      const bool changed = memcmp(before, twins[p].ps.objectives, sizeof(before)) != 0;
      ASSERT_EQ(memcmp(client.ps.objectives, twins[p].ps.objectives, sizeof(before)), 0)
          << "frame " << frame << " player " << p;
      ASSERT_EQ(SV_PlayerStateTailPartWrites(p, PS_TAIL_OBJECTIVES), writes + (changed ? 1 : 0))
          << "frame " << frame << " player " << p;
      passedBy += !changed;
    }
  }
  EXPECT_GT(passedBy, 3000 * kPlayers / 2) << "most frames change nothing for most players";
  sv.gameClients = savedClients;
  sv.gameClientSize = savedSize;
}

}  // namespace
