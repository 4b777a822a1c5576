// HUD elements: the per-player copy of the 31 lowest visible slots of each kind, the script fields
// with their named values and limits, and the methods that set kinds, times, fades and moves.
#include <string>
#include <vector>

#include "player_script_fixture.h"
#include "server/sv_snapshot.h"

namespace {

// Tests the pool of HUD element slots, the lists copied from it into each player's state, and the
// script interface that changes a slot. Slots are made directly or by a script, then
// HudElem_UpdateClient picks those a player may see, in slot order, and puts them into his current
// or archived list. The pool outlives a single script, so tests that depend on slot numbers empty
// it with ReleaseHudElems before filling it. Elements made directly carry a telling x value, by
// which a copied entry can be traced to its slot.
class PlayerHudTest : public PlayerScriptTest {
 protected:
  void SetUp() override {
    PlayerScriptTest::SetUp();
    player_ = Player(0);
    // Gives the name "white" the material index 3, which the shader, clock and waypoint checks
    // expect.
    SetConfigstring(CS_G_MATERIALS + 3, "white");
  }

  // The element e = newhudelem() with the statements run on it.
  std::string OnElem(const std::string &statements) {
    // The tests read the element afterwards as g_hudelems[0], so the element made here has to take
    // the first slot.
    return Run("main()\n{\n  e = newhudelem();\n  " + statements + "\n}\n");
  }

  // A clientNum of 1023 means every client and team 0 every team; otherwise a player has to match
  // both. The pool must have a free slot, as the result is used at once.
  static hudElemSlot_s *Make(int clientNum, int team, int archived, float x) {
    hudElemSlot_s *slot = HudElem_Alloc(clientNum, team);
    slot->archived = archived;
    slot->elem.x = x;
    return slot;
  }

  // A list has no stored length: it ends at the first entry of type 0, or at PS_MAX_HUDELEMS when
  // it is full.
  static int Listed(const hudElemState_s *list) {
    int n = 0;
    while (n < PS_MAX_HUDELEMS && list[n].type) ++n;
    return n;
  }

  // Updates each player (of the given teams) and compares his lists with a plain walk over the
  // pool in slot order.
  static void ExpectListsOfAWalk(int players, const int *teams, const std::string &label) {
    for (int p = 0; p < players; ++p) {
      // The team has to be set before the update, since it decides which slots the player sees.
      // The 3 asks for both lists, current and archived.
      g_clients[p].session.netClientState.team = teams[p];
      HudElem_UpdateClient(&g_clients[p], p, 3);
      std::vector<float> want[2];
      for (const hudElemSlot_s &slot : g_hudelems) {
        // The walk is the plain form of the rule: leave out free slots and those flagged 0x2000,
        // then those of another team or another client, and keep the first 31 of each kind.
        if (!slot.elem.type || (slot.elem.flags & 0x2000)) continue;
        if (slot.team && slot.team != teams[p]) continue;
        if (slot.clientNum != 1023 && slot.clientNum != p) continue;
        std::vector<float> &list = want[slot.archived ? 1 : 0];
        if (list.size() < 31) list.push_back(slot.elem.x);
      }
      const hudElemState_s *got[2] = {g_clients[p].ps.hudElems.current, g_clients[p].ps.hudElems.archived};
      for (int kind = 0; kind < 2; ++kind) {
        std::vector<float> have;
        for (int e = 0; e < Listed(got[kind]); ++e) have.push_back(got[kind][e].x);
        // Comparing whole vectors checks the length, the order and the source of each entry
        // together.
        EXPECT_EQ(have, want[kind]) << label << " player " << p << " list " << kind;
      }
    }
  }

  gentity_s *player_ = nullptr;
};

// The slots from 1 to 40 are for everybody, with x from 0 to 39. Allies also see slot 0, so their
// 31 places hold -1 and then 0 to 29, and slot 41 no longer fits. Axis players skip slot 0 and get
// 0 to 30.
TEST_F(PlayerHudTest, EachPlayerGetsTheLowestVisibleSlotsOfEachKind) {
  ReleaseHudElems();
  Player(1);
  g_clients[0].session.netClientState.team = TEAM_ALLIES;
  g_clients[1].session.netClientState.team = TEAM_AXIS;
  Make(1023, TEAM_ALLIES, 1, -1.0f);  // slot 0, allies only
  for (int i = 0; i < 40; ++i) Make(1023, 0, 1, static_cast<float>(i));
  Make(1023, TEAM_ALLIES, 1, -2.0f);              // slot 41
  Make(0, 0, 0, 100.0f);                          // current, client 0 alone
  Make(3, TEAM_ALLIES, 0, 200.0f);                // another client's
  Make(1023, 0, 0, 300.0f)->elem.flags = 0x2000;  // never sent
  // Reads the write counters of two parts of the player state before the update, so that a growth
  // in one and none in the other can be shown.
  const uint64_t hudWrites = SV_PlayerStateTailPartWrites(0, PS_TAIL_HUD_ELEMS);
  const uint64_t objectiveWrites = SV_PlayerStateTailPartWrites(0, PS_TAIL_OBJECTIVES);
  HudElem_UpdateClient(&g_clients[0], 0, 3);
  HudElem_UpdateClient(&g_clients[1], 1, 3);
  // The snapshots and the archive learn of the write to the hud elements, and to them alone.
  EXPECT_GT(SV_PlayerStateTailPartWrites(0, PS_TAIL_HUD_ELEMS), hudWrites);
  EXPECT_EQ(SV_PlayerStateTailPartWrites(0, PS_TAIL_OBJECTIVES), objectiveWrites);
  const hudElemState_s *allies = g_clients[0].ps.hudElems.archived;
  const hudElemState_s *axis = g_clients[1].ps.hudElems.archived;
  EXPECT_EQ(allies[0].x, -1.0f);
  EXPECT_EQ(allies[30].x, 29.0f);
  EXPECT_EQ(Listed(allies), 31);
  EXPECT_EQ(axis[0].x, 0.0f);
  EXPECT_EQ(axis[30].x, 30.0f);
  EXPECT_EQ(Listed(g_clients[0].ps.hudElems.current), 1);
  EXPECT_EQ(g_clients[0].ps.hudElems.current[0].x, 100.0f);
  EXPECT_EQ(Listed(g_clients[1].ps.hudElems.current), 0);
  // An element for client 3 and team 2 reaches client 3 only while it is in team 2.
  Player(3);
  g_clients[3].session.netClientState.team = TEAM_ALLIES;
  HudElem_UpdateClient(&g_clients[3], 3, 3);
  EXPECT_EQ(g_clients[3].ps.hudElems.current[0].x, 200.0f);
  // Nothing in the pool changes here. The player's team alone does, and the next update has to
  // take the element out of his list.
  g_clients[3].session.netClientState.team = TEAM_AXIS;
  HudElem_UpdateClient(&g_clients[3], 3, 3);
  EXPECT_EQ(Listed(g_clients[3].ps.hudElems.current), 0);
  // Only the current list: the archived one stays as it is.
  g_clients[0].ps.hudElems.archived[0].x = 55.0f;
  HudElem_UpdateClient(&g_clients[0], 0, HUDELEM_UPDATE_CURRENT);
  EXPECT_EQ(g_clients[0].ps.hudElems.archived[0].x, 55.0f);
  // Out of range client numbers change nothing.
  HudElem_UpdateClient(&g_clients[0], level.maxclients, 3);
  EXPECT_EQ(g_clients[0].ps.hudElems.archived[0].x, 55.0f);
}

// Pools of every mix (elements for everyone, a team, another team number, one client, freed and
// never-sent ones, in any slot order) give each player exactly the lists of a plain walk over the
// pool in slot order.
TEST_F(PlayerHudTest, ListsMatchAWalkOverThePoolForAnyMixOfAudiences) {
  constexpr int kPlayers = 6;
  const int teams[kPlayers] = {0, 1, 2, 3, 4, 1};  // 4: a team number outside the usual ones
  for (int i = 1; i < kPlayers; ++i) Player(i);
  unsigned int seed = 12345;
  // A generator with a fixed seed, so a failing round comes up again on each run. It takes its
  // result from the upper bits, as the low bits of such a sequence repeat quickly, and the
  // unsigned arithmetic may wrap.
  const auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % static_cast<unsigned int>(n));
  };
  for (int round = 0; round < 20; ++round) {
    ReleaseHudElems();
    // Between 20 and 219 elements, so some pools have fewer than 31 visible slots and others far
    // more.
    const int used = 20 + next(200);
    for (int i = 0; i < used; ++i) {
      // About two thirds are for everyone. The rest go to one client from 0 to 6, where 6 is a
      // client that isn't among the players compared.
      const int clientNum = next(3) ? 1023 : next(kPlayers + 1);
      hudElemSlot_s *slot = Make(clientNum, next(2) ? 0 : next(5), next(2), static_cast<float>(i));
      if (!next(10)) slot->elem.flags |= 0x2000;
    }
    // Frees about one slot in eight, so the lists have to close up over holes in the pool. The
    // pool was emptied before, so the slots used are 0 to used - 1.
    for (int i = 0; i < used; ++i) {
      if (!next(8)) HudElem_Free(&g_hudelems[i]);
    }
    ExpectListsOfAWalk(kPlayers, teams, "round " + std::to_string(round));
  }
}

// Allocations, frees and changes of "archived" at random, some within one level time and some
// across several, each followed by every player's update: the lists follow each change at once.
TEST_F(PlayerHudTest, ListsFollowEachChangeOfWhoSeesASlotWithinAndAcrossFrames) {
  constexpr int kPlayers = 4;
  const int teams[kPlayers] = {1, 2, 1, 3};
  for (int i = 1; i < kPlayers; ++i) Player(i);
  ReleaseHudElems();
  constexpr int kArchivedRow = 18;  // the last row of the field table
  unsigned int seed = 777;
  const auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % static_cast<unsigned int>(n));
  };
  // The slots now in use, for choosing which to free or change. A freed slot is taken out at once,
  // so its pointer isn't used again.
  std::vector<hudElemSlot_s *> live;
  for (int step = 0; step < 400; ++step) {
    // Of ten values, 0 to 3 allocate, 4 and 5 free, 6 to 8 write "archived" and 9 moves the time
    // on. An empty live list always allocates, as the other actions need a slot.
    const int what = next(10);
    if (what < 4 || live.empty()) {
      const int clientNum = next(2) ? 1023 : next(kPlayers);
      if (hudElemSlot_s *slot = HudElem_Alloc(clientNum, next(2) ? 0 : 1 + next(3))) {
        slot->elem.x = static_cast<float>(step);
        live.push_back(slot);
      }
    } else if (what < 6) {
      const size_t at = static_cast<size_t>(next(static_cast<int>(live.size())));
      HudElem_Free(live[at]);
      live.erase(live.begin() + static_cast<long>(at));
    } else if (what < 9) {
      // Goes through the setter the script fields use instead of writing the slot directly, so
      // whatever the setter does beside storing the value is tested too. The slot's number is its
      // distance from the start of the pool.
      VariableValue value;
      value.type = VAR_INTEGER;
      value.u.intValue = next(2);
      hudElemSlot_s *slot = live[static_cast<size_t>(next(static_cast<int>(live.size())))];
      ASSERT_TRUE(Scr_SetHudElemField(static_cast<int>(slot - g_hudelems), kArchivedRow, &value));
    } else {
      // The only branch that moves the time. Changes between two such steps share one level time,
      // so a list refreshed just once per time would fail the comparison below.
      level.time += 50;
    }
    ExpectListsOfAWalk(kPlayers, teams, "step " + std::to_string(step));
  }
}

// The first update fills entries 0 to 9. After six slots are freed the list is 4 long, and entries
// 4 to 9 have to be cleared.
TEST_F(PlayerHudTest, AShorterListClearsItsTailUpToTheFirstEmptyEntry) {
  ReleaseHudElems();
  hudElemSlot_s *slots[10];
  for (int i = 0; i < 10; ++i) slots[i] = Make(1023, 0, 1, static_cast<float>(i));
  HudElem_UpdateClient(&g_clients[0], 0, 3);
  hudElemState_s *list = g_clients[0].ps.hudElems.archived;
  // Entry 10 is the first empty one and stops the clearing, so the mark goes one place further, at
  // 11.
  list[11].x = 99.0f;  // beyond the first empty entry: never touched
  for (int i = 4; i < 10; ++i) HudElem_Free(slots[i]);
  HudElem_UpdateClient(&g_clients[0], 0, 3);
  EXPECT_EQ(Listed(list), 4);
  for (int i = 4; i < 10; ++i) EXPECT_EQ(list[i].x, 0.0f) << i;
  EXPECT_EQ(list[11].x, 99.0f);
}

// Colours are kept as bytes, so values are cut to the range 0 to 1 and read back in steps of
// 1/255: 0.5 becomes 128 and reads 0.501961, 0.25 becomes 64 and reads 0.25098. Named values read
// back in the table's spelling, and flag fields turn any value but 0 into 1.
TEST_F(PlayerHudTest, FieldsKeepTheirNamedValuesAndLimits) {
  const struct {
    const char *statements;
    const char *out;
  } cases[] = {
      {"e.font = \"BIG\"; out(e.font);", "big\n"},
      {"e.font = \"huge\";", "error: \"huge\" is not a valid value for hudelem field \"font\"\n"},
      {"e.alignx = \"right\"; e.aligny = \"bottom\"; out(e.alignx, e.aligny);", "right bottom\n"},
      {"e.horzalign = \"center_safearea\"; e.vertalign = \"alignto480\"; out(e.horzalign, e.vertalign);",
       "center_safearea alignto480\n"},
      {"e.color = (1.5, 0.5, -1); out(e.color);", "(1, 0.501961, 0)\n"},
      {"e.alpha = 0.25; e.glowalpha = 2; out(e.alpha, e.glowalpha);", "0.25098 1\n"},
      {"e.fontscale = 2; out(e.fontscale);", "2\n"},
      {"e.fontscale = 0;", "error: font scale was 0; should be > 0\n"},
      {"e.fontscale = 1;", "error: font scale 1.000000 is below the expected minimum 1.400000\n"},
      {"e.fontscale = 5;", "error: font scale 5.000000 is above the expected maximum 4.600000\n"},
      {"e.x = 10; e.y = 2.5; e.sort = 3; out(e.x, e.y, e.sort);", "10 2.5 3\n"},
      {"e.foreground = 1; e.hidewhendead = 5; e.hidewheninmenu = 0; out(e.foreground, e.hidewhendead);", "1 1\n"},
      {"out(e.archived); e.archived = 0; out(e.archived);", "1\n0\n"},
      {"e.color = 1;", "error: type int is not a vector\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(OnElem(c.statements), c.out) << c.statements;
  EXPECT_EQ(OnElem("e.color = (1.5, 0.5, -1); e.alignx = \"center\"; e.vertalign = \"bottom\"; e.foreground = 1;"), "");
  const hudElemState_s &elem = g_hudelems[0].elem;
  EXPECT_EQ(elem.color.bytes[0], 255);
  EXPECT_EQ(elem.color.bytes[1], 128);
  EXPECT_EQ(elem.color.bytes[2], 0);
  // Writing the colour changes three bytes only; the alpha stays at the full 255 of a new element.
  EXPECT_EQ(elem.color.bytes[3], 255);
  // The two alignments share one number: "center" for x is 1, stored two bits up, and the
  // untouched y part is 0. For the screen alignment only the vertical part was written, so
  // "bottom" gives a plain 3.
  EXPECT_EQ(elem.alignOrg, 1 << 2);
  EXPECT_EQ(elem.alignScreen, 3);
  EXPECT_EQ(elem.flags, 1);
  // A new element starts at 1.0, below the 1.4 a script may set: the limits hold for writes, not
  // for the starting value.
  EXPECT_EQ(elem.fontScale, 1.0f);
  EXPECT_EQ(elem.targetEntNum, ENTITYNUM_NONE_GAME);
}

// Type 1 is what a new element has, so a row with an error and type 1 shows that a refused call
// leaves the kind unchanged. Not every timer refuses 0: settimerup takes it, while settimer and
// settenthstimerup don't. In the last row the timer goes to the team element in slot 1, so slot 0
// stays at 1.
TEST_F(PlayerHudTest, MethodsSetKindsTimesFadesAndMoves) {
  const struct {
    const char *statements;
    const char *out;
    int type;
  } cases[] = {
      {"e settimer(2.5);", "", 7},
      {"e settimer(0);", "error: time 0 should be > 0\n", 1},
      {"e settimerup(0);", "", 8},
      {"e settenthstimer(1);", "", 9},
      {"e settenthstimerup(0);", "error: time 0 should be > 0\n", 1},
      {"e settimer();", "error: USAGE\n", 1},  // the report shows the text up to its ": "
      {"e setclock(5, 10, \"white\", 8, 9);", "", 11},
      {"e setclockup(0, 10, \"white\");", "", 12},
      {"e setclock(5, 0, \"white\");", "error: duration 0 should be > 0\n", 1},
      {"e setshader(\"white\", 10, 20);", "", 6},
      {"e setshader(\"white\", -1, 20);", "error: width -1 < 0\n", 1},
      {"e setshader(\"white\", 10);",
       "error: USAGE: <hudelem> setShader(\"materialname\"[, optional_width, "
       "optional_height]);\n",
       1},
      {"e setvalue(4.5);", "", 2},
      {"e setwaypoint(3, \"white\");", "", 13},
      {"e fadeovertime(0);", "error: fade time 0 <= 0\n", 1},
      {"e fadeovertime(61);", "error: fade time 61 > 60\n", 1},
      {"e moveovertime(-1);", "error: move time -1 <= 0\n", 1},
      {"e setplayernamestring(getentbynum(0));", "", 3},
      {"e clearalltextafterhudelem();",
       "error: Hud elem doesn't reference any text.  Make sure to call setText before using "
       "clearAllTextAfterHudElem.\n",
       1},
      {"t = newteamhudelem(\"allies\"); t settimer(1);", "", 1},  // slot 1
  };
  for (const auto &c : cases) {
    EXPECT_EQ(OnElem(c.statements), c.out) << c.statements;
    EXPECT_EQ(g_hudelems[0].elem.type, c.type) << c.statements;
  }
  // 0.0004 s is 0.4 ms, which would be no time at all if cut to whole milliseconds. It becomes 1,
  // so an accepted time lies after the present.
  EXPECT_EQ(OnElem("e settimer(0.0004);"), "");
  EXPECT_EQ(g_hudelems[0].elem.time, level.time + 1);
  EXPECT_EQ(OnElem("e setclock(5, 10, \"white\", 8, 9);"), "");
  // A reference to the slot, not a copy. The scripts below each make their element in slot 0
  // again, so it shows the latest one.
  const hudElemState_s &elem = g_hudelems[0].elem;
  // The first number is the time the clock shows and the second its full duration, both given in
  // seconds and kept in milliseconds.
  EXPECT_EQ(elem.time, level.time + 5000);
  EXPECT_EQ(elem.duration, 10000);
  EXPECT_EQ(elem.materialIndex, 3);
  EXPECT_EQ(elem.width, 8);
  EXPECT_EQ(elem.height, 9);
  EXPECT_EQ(OnElem("e setwaypoint(3, \"white\");"), "");
  EXPECT_EQ(elem.value, 3.0f);
  EXPECT_EQ(elem.offscreenMaterialIdx, 3);
  // A fade starts from the colour shown now; a move from the present position.
  EXPECT_EQ(OnElem("e.color = (0, 0, 0); e fadeovertime(2); e.color = (1, 1, 1); e.x = 5; e moveovertime(0.5); "
                   "e.x = 50;"),
            "");
  EXPECT_EQ(elem.fromColor.bytes[0], 0);
  EXPECT_EQ(elem.fromColor.bytes[3], 255);
  EXPECT_EQ(elem.fadeStartTime, level.time);
  EXPECT_EQ(elem.fadeTime, 2000);
  EXPECT_EQ(elem.fromX, 5.0f);
  EXPECT_EQ(elem.x, 50.0f);
  EXPECT_EQ(elem.moveTime, 500);
  EXPECT_EQ(OnElem("e.x = 5; e.alpha = 0; e reset();"), "");
  EXPECT_EQ(elem.x, 0.0f);
  EXPECT_EQ(elem.fontScale, 0.0f);  // a reset element starts at font scale 0
  // -1 sets all 32 bits, so each of the four colour bytes is 255 and the alpha of 0 written before
  // is gone.
  EXPECT_EQ(elem.color.rgba, -1);
  EXPECT_EQ(OnElem("e settargetent(getentbynum(0));"), "");
  EXPECT_EQ(elem.targetEntNum, 0);
}

TEST_F(PlayerHudTest, TeamElementsNameStringsAndTextsAfterAnElement) {
  EXPECT_EQ(Run("main()\n{\n  e = newteamhudelem(\"allies\");\n}\n"), "");
  EXPECT_EQ(g_hudelems[0].team, TEAM_ALLIES);
  EXPECT_EQ(g_hudelems[0].clientNum, ENTITYNUM_NONE_GAME);
  // A team element starts at font scale 0, unlike one from newhudelem, which starts at 1.
  EXPECT_EQ(g_hudelems[0].elem.fontScale, 0.0f);
  EXPECT_EQ(Run("main()\n{\n  e = newteamhudelem(\"red\");\n}\n"),
            "error: team \"red\" should be \"allies\", \"axis\", or \"spectator\"\n");
  G_Spawn();
  EXPECT_EQ(Run("main()\n{\n  e = newclienthudelem(getentbynum(72));\n}\n"),
            "error: GScr_NewClientHudElem: Entity is not a client\n");
  // Entity 72 is an ordinary entity, so a HUD method called on it is a script error.
  EXPECT_EQ(Run("main()\n{\n  getentbynum(72) settimer(1);\n}\n"), "error: not a hud element\n");
  // The name methods print and leave the element as it was.
  EXPECT_EQ(OnElem("e setvalue(2); e setplayernamestring(getentbynum(72)); e setgametypestring(\"nope\"); "
                   "e setmapnamestring(\"\");"),
            "");
  EXPECT_EQ(g_hudelems[0].elem.type, 2);
  EXPECT_NE(printed_.find("Invalid entity passed to hudelem setplayernamestring(), entity is not a client\n"),
            std::string::npos);
  EXPECT_NE(printed_.find("Invalid gametype 'nope'\n"), std::string::npos);
  EXPECT_NE(printed_.find("Invalid mapname passed to hudelem setmapnamestring()\n"), std::string::npos);
  // Texts after the element's own localized string are emptied, its own and those before kept.
  for (int i = 4; i < 8; ++i) SetConfigstring(CS_G_LOCALIZED + i, "MP_TEXT");
  SetConfigstring(CS_G_LOCALIZED + G_LOCALIZED_COUNT - 1, "MP_LAST");
  ReleaseHudElems();
  // Start runs the script up to its wait, which leaves the test time to set the text index by hand
  // before the clearing call runs in a later frame.
  ASSERT_TRUE(Start("main()\n{\n  level.e = newhudelem();\n  wait 0.05;\n  level.e clearalltextafterhudelem();\n}\n"));
  g_hudelems[0].elem.text = 5;
  // One frame would cover the wait of 0.05 s; three leave room to spare. The clearing begins after
  // index 5, so 5 is kept while 6 and the last string of the range are emptied.
  Frames(3);
  EXPECT_EQ(Collect(), "");
  char text[64];
  SV_GetConfigstring(CS_G_LOCALIZED + 5, text, sizeof(text));
  EXPECT_STREQ(text, "MP_TEXT");
  SV_GetConfigstring(CS_G_LOCALIZED + 6, text, sizeof(text));
  EXPECT_STREQ(text, "");
  SV_GetConfigstring(CS_G_LOCALIZED + G_LOCALIZED_COUNT - 1, text, sizeof(text));
  EXPECT_STREQ(text, "");
}

TEST_F(PlayerHudTest, AGameTypeElementNamesItsTypeAndAFullPoolRefusesTeamElements) {
  // The game type list is shared by the whole program, so a copy is kept and put back once the
  // script has run.
  gameTypeList_t &types = g_scr_data.gametype;
  const gameTypeList_t saved = types;
  types.iNumGameTypes = 1;
  Ar_strncpyz(types.list[0].gameType, "war", sizeof(types.list[0].gameType));
  Ar_strncpyz(types.list[0].gameTypeName, "MPUI_WAR", sizeof(types.list[0].gameTypeName));
  // The name matches "war" although the case differs. The element's value becomes the number of a
  // configstring, 18, and that string holds the name as the script wrote it.
  EXPECT_EQ(OnElem("e setvalue(4); e setgametypestring(\"WAR\");"), "");
  EXPECT_EQ(g_hudelems[0].elem.type, 5);
  EXPECT_EQ(g_hudelems[0].elem.value, 18.0f);
  char text[64];
  SV_GetConfigstring(18, text, sizeof(text));
  EXPECT_STREQ(text, "WAR");
  types = saved;

  // The script sees the whole list of names a named field accepts.
  EXPECT_EQ(OnElem("e.horzalign = \"middle\";"),
            "error: \"middle\" is not a valid value for hudelem field \"horzalign\"\n");
  EXPECT_NE(printed_.find("Should be one of: subleft left center right fullscreen noscale alignto640 center_safearea"),
            std::string::npos)
      << printed_;

  ReleaseHudElems();
  // Fills all 1024 slots. One more allocation returns null, and the script function turns that
  // into an error instead of handing out an element.
  for (int i = 0; i < 1024; ++i) ASSERT_NE(HudElem_Alloc(1023, 0), nullptr);
  EXPECT_EQ(HudElem_Alloc(1023, 0), nullptr);
  ASSERT_TRUE(Start("main()\n{\n  e = newteamhudelem(\"axis\");\n}\n"));
  EXPECT_EQ(Collect(), "error: out of hudelems\n");
}

// Only the slot made for client 0 is freed. The one for everybody stays, although client 0 saw it
// too, and so does the one for client 1.
TEST_F(PlayerHudTest, AClientsElementsGoWhenItLeaves) {
  ReleaseHudElems();
  Make(0, 0, 1, 1.0f);
  Make(1023, 0, 1, 2.0f);
  Make(1, TEAM_AXIS, 1, 3.0f);
  HudElem_ClientDisconnect(&g_entities[0]);
  EXPECT_EQ(g_hudelems[0].elem.type, 0);
  EXPECT_EQ(g_hudelems[1].elem.type, 1);
  EXPECT_EQ(g_hudelems[2].elem.type, 1);
}

}  // namespace
