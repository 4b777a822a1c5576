// The match-flow builtins in the fixture's room: level exits as the commands they queue, team
// scores and winners, vote configstrings, the minimap against the map's north, name modes and
// tables. The command buffer's words are caught by test commands of the same names.
#include <cstring>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "server/sv_client.h"
#include "world_script_fixture.h"

namespace {

// Command handlers take no arguments, so the recorded lines have to sit where both the handler and
// the fixture can reach them.
std::vector<std::string> &Queued() {
  static std::vector<std::string> queued;
  return queued;
}

// Joins the parsed words with single spaces, so quotes and extra blanks of the original line are
// lost: the command map with the argument mp_next is stored as "map mp_next".
void RecordCommand() {
  std::string line = Cmd_Argv(0);
  for (int i = 1; i < Cmd_Argc(); ++i) line += std::string(" ") + Cmd_Argv(i);
  Queued().push_back(line);
}

constexpr const char *kCaught[] = {"fast_restart", "map", "map_rotate", "vstr"};

// The configstrings the builtins write. Each test's string table is new, so they start as no
// string at all and let go of what they hold at the end.
constexpr int kWritten[] = {11, 12, 13, 14, 15, 16, 19, 822, 823};

std::string Configstring(int index) {
  char text[1024];
  SV_GetConfigstring(index, text, sizeof(text));
  return text;
}

class MatchFlowTest : public WorldScriptTest {
 protected:
  void SetUp() override {
    WorldScriptTest::SetUp();
    LoadWorld(world_test::Room());
    for (const char *name : kCaught) {
      // Any handler already under this name goes first, so that the recorder takes its place and
      // no real map change can start.
      Cmd_RemoveCommand(name);
      Cmd_AddCommand(name, RecordCommand);
    }
    // Runs commands left over in the buffer once the recorders are in place. They are caught
    // harmlessly and dropped by the clear that follows.
    Cbuf_Execute();
    Queued().clear();
    for (int index : kWritten) sv.configstrings[index] = 0;
  }

  void TearDown() override {
    for (const char *name : kCaught) Cmd_RemoveCommand(name);
    for (int index : kWritten) {
      // The slot owns a reference to its string, so it is released while the string table still
      // exists, before the base fixture's TearDown.
      if (sv.configstrings[index]) SL_RemoveRefToString(sv.configstrings[index]);
      sv.configstrings[index] = 0;
    }
    WorldScriptTest::TearDown();
  }

  // The commands the script queued, executed now.
  static std::vector<std::string> Executed() {
    // Runs the buffer first, then copies and empties the record, so a second call in the same test
    // returns only commands queued since this one.
    Cbuf_Execute();
    std::vector<std::string> out = Queued();
    Queued().clear();
    return out;
  }

  // Wraps the body in main, so each line of it needs its own line break. A script error comes back
  // as a line starting with "error: " in the same text, which lets one comparison cover output and
  // failure.
  std::string Run(const std::string &body) {
    EXPECT_TRUE(Start("main()\n{\n" + body + "}\n"));
    return Output();
  }
};

TEST_F(MatchFlowTest, OnlyTheFirstExitOfALevelTakesEffect) {
  EXPECT_EQ(Run("  map_restart(1);\n  out(\"restart\");\n  exitlevel();\n  out(\"not reached\");\n"),
            "restart\nnot reached\nerror: map_restart already called\n");
  EXPECT_EQ(level.levelEndCommand, 1);
  EXPECT_EQ(level.savePersist, 1);
  // One command only: the refused exitlevel queued nothing.
  EXPECT_EQ(Executed(), std::vector<std::string>{"fast_restart"});

  // Frees the exit by hand, as nothing else in this test starts a new level.
  level.levelEndCommand = 0;
  EXPECT_EQ(Run("  exitlevel();\n  map_restart();\n"), "error: exitlevel already called\n");
  // The earlier map_restart(1) had set this to 1; exitlevel without an argument sets it to 0.
  EXPECT_EQ(level.savePersist, 0);
  // No voted map and no next map: the rotation picks the next level.
  EXPECT_EQ(Executed(), std::vector<std::string>{"map_rotate"});
}

TEST_F(MatchFlowTest, MapOfAMissingMapDoesNothingAndLeavesTheExitFree) {
  // The file only has to exist. Its content is not read as a map, because the queued map command
  // ends in the recorder.
  compiler_test::WriteFile(root_ + "/main/maps/mp/mp_next.d3dbsp", "map");
  EXPECT_EQ(Run("  out(mapexists(\"mp_gone\"), mapexists(\"mp_next\"));\n  map(\"mp_gone\");\n"
                "  out(\"still\");\n  map(\"mp_next\", 1);\n  map(\"mp_next\");\n"),
            "0 1\nstill\nerror: map already called\n");
  // The value tells which exit was taken: 2 for map, where map_restart gives 1. The call for the
  // missing map had left it at 0, or the next call would have been refused.
  EXPECT_EQ(level.levelEndCommand, 2);
  EXPECT_EQ(level.savePersist, 1);
  EXPECT_EQ(Executed(), std::vector<std::string>{"map mp_next"});
}

TEST_F(MatchFlowTest, TeamScoresReachEveryActiveClientAndMarkTheScoreboard) {
  client_s *cl = &svs.clients[0];
  cl->state = CS_ACTIVE;
  cl->netchan.remoteAddress.type = NA_IP;
  const int sequence = cl->serverCommandSequence;
  EXPECT_EQ(Run("  setteamscore(\"axis\", 7);\n  setteamscore(\"allies\", 3);\n"
                "  out(getteamscore(\"axis\"), getteamscore(\"allies\"));\n  setteamscore(\"spectator\", 1);\n"),
            "7 3\nerror: Illegal team string 'spectator'. Must be allies, or axis.\n");
  EXPECT_EQ(level.scoreboardDirty, 1);
  // One command for each accepted score. The refused spectator call sends none.
  ASSERT_EQ(cl->serverCommandSequence, sequence + 2);
  // The commands sit in a ring, and the mask wraps the sequence number into it. The first new
  // command is at the old sequence plus one. The letter tells the team: G for axis, H for allies.
  EXPECT_STREQ(cl->serverCommands[(sequence + 1) & (MAX_RELIABLE_COMMANDS - 1)].text, "G 7");
  EXPECT_STREQ(cl->serverCommands[(sequence + 2) & (MAX_RELIABLE_COMMANDS - 1)].text, "H 3");
  memset(cl, 0, sizeof(*cl));
}

TEST_F(MatchFlowTest, WinnersAreWrittenOnlyWhenTheyChange) {
  PlacePlayer(3, 0, 0, 0);
  EXPECT_EQ(Run("  setwinningteam(\"allies\");\n"), "");
  // One number covers every kind of winner: allies is -2, a player is the entity number plus one,
  // so player 3 gives 4 further down, and 0 is left for none.
  EXPECT_EQ(Configstring(19), "\\winner\\-2");
  const unsigned int before = SV_GetConfigstringConst(19);
  EXPECT_EQ(Run("  setwinningteam(\"ALLIES\");\n"), "");
  EXPECT_EQ(SV_GetConfigstringConst(19), before);
  EXPECT_EQ(Run("  setwinningplayer(getentbynum(3));\n"), "");
  EXPECT_EQ(Configstring(19), "\\winner\\4");
  EXPECT_EQ(Run("  setwinningteam(\"none\");\n  out(\"set\");\n  setwinningteam(\"spectator\");\n"),
            "set\nerror: Illegal team string 'spectator'. Must be allies, axis, or none.\n");
  EXPECT_EQ(Configstring(19), "\\winner\\0");
}

TEST_F(MatchFlowTest, PlayersAliveCountNeitherTheDeadNorSpectators) {
  const struct {
    int team;
    int health;
  } players[] = {{TEAM_AXIS, 100}, {TEAM_AXIS, 0}, {TEAM_AXIS, 30}, {TEAM_ALLIES, 100}, {TEAM_SPECTATOR, 100}};
  for (int i = 0; i < 5; ++i) {
    gentity_s *ent = PlacePlayer(i, -200.0f + 60.0f * static_cast<float>(i), 0, 0);
    ent->health = players[i].health;
    g_clients[i].session.netClientState.team = players[i].team;
  }
  EXPECT_EQ(Run("  out(getteamplayersalive(\"axis\"), getteamplayersalive(\"allies\"));\n"), "2 1\n");
}

TEST_F(MatchFlowTest, VoteConfigstringsFollowTheirCallOrder) {
  level.voteTime = 5000;
  level.voteYesCount = 2;
  level.voteNoCount = 1;
  const int serverId = Cvar_VariableIntegerValue("sv_serverid");
  const std::string withId = " " + std::to_string(serverId);
  EXPECT_EQ(Run("  setvotetime(9000);\n"), "");
  // The server id follows the time, separated by a space. The value goes straight to the
  // configstring, and level.voteTime keeps its 5000.
  EXPECT_EQ(Configstring(13), "9000" + withId);
  EXPECT_EQ(level.voteTime, 5000);
  EXPECT_EQ(Run("  setvotestring(\"kick somebody\");\n"), "");
  // setvotestring writes the time and both counts again from the level's fields, so the 9000 set
  // before it is lost. A script that wants its own time has to call setvotetime afterwards.
  EXPECT_EQ(Configstring(13), "5000" + withId);
  EXPECT_EQ(Configstring(14), "kick somebody");
  EXPECT_EQ(Configstring(15), "2");
  EXPECT_EQ(Configstring(16), "1");
  EXPECT_EQ(Run("  setvoteyescount(6);\n  setvotenocount(4);\n  setvotenocount();\n"), "");
  EXPECT_EQ(Configstring(15), "6");
  // The last call has no argument; it raises no error and leaves the 4 in place.
  EXPECT_EQ(Configstring(16), "4");
}

TEST_F(MatchFlowTest, MiniMapCornersMustLieSouthEastOfTheUpperLeftForTheNorthYaw) {
  SV_SetConfigstring(822, "0");
  // North along x: the lower-right corner has smaller x and y than the upper-left one.
  EXPECT_EQ(Run("  setminimap(\"compass_map\", 100, 200, -300, -400);\n"), "");
  // With north along x, the width is the distance in y, 200 + 400 = 600, and the height the
  // distance in x, 100 + 300 = 400.
  EXPECT_FLOAT_EQ(level.compassMapWorldSize[0], 600.0f);
  EXPECT_FLOAT_EQ(level.compassMapWorldSize[1], 400.0f);
  EXPECT_FLOAT_EQ(level.compassMapUpperLeft[1], 200.0f);
  EXPECT_EQ(Configstring(823), "\"compass_map\" 100.000000 200.000000 -300.000000 -400.000000");
  // Here x grows from 100 to 300, which is north of the upper-left corner, so the corners are
  // refused.
  EXPECT_EQ(Run("  setminimap(\"compass_map\", 100, 200, 300, -400);\n"),
            "error: lower-right X and Y coordinates must be both south and east of upper-left X and Y coordinates "
            "in terms of the northyaw\n");
  SV_SetConfigstring(822, "90");
  EXPECT_EQ(Run("  setminimap(\"compass_map\", 0, 0, 300, -400);\n  setminimap(\"compass_map\", 0, 0);\n"),
            "error: Expecting 5 arguments\n");
  // With north along y, width and height follow x and y directly. The tolerance is for the cosine
  // of 90 degrees, which is not exactly zero in floating point. The refused second call leaves
  // these sizes as they were.
  EXPECT_NEAR(level.compassMapWorldSize[0], 300.0f, 1e-3f);
  EXPECT_NEAR(level.compassMapWorldSize[1], 400.0f, 1e-3f);
}

TEST_F(MatchFlowTest, ArgumentRulesOfMapSettingsNamesAndTables) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  setmapcenter();\n", "error: Expected 1 argument to setMapCenter()\n"},
      {"  setgameendtime(1, 2);\n", "error: Expected 1 argument to setGameEndTime()\n"},
      {"  setclientnamemode(\"sometimes\");\n", "error: Unknown mode\n"},
      {"  setclientnamemode(\"auto_change\");\n  updateclientnames();\n",
       "error: Only works in [manual_change] mode\n"},
      {"  setteamradar(\"axis\", 5);\n  out(getteamradar(\"axis\"), getteamradar(\"allies\"), getassignedteam(),"
       " issplitscreen());\n",
       "1 0 0 0\n"},
      {"  matchend(1, 2, 3);\n  sendranks();\n  getentbynum(0) stoprumble(\"x\");\n  out(\"ok\");\n", "ok\n"},
  };
  // The stoprumble case calls its method on entity 0, so that entity has to exist.
  PlacePlayer(0, 0, 0, 0);
  for (const auto &c : cases) EXPECT_EQ(Run(c.first), c.second) << c.first;
  // Without zone files a lookup answers the empty string whatever its arguments.
  ASSERT_TRUE(Start("main()\n{\n  out(\"[\" + tablelookup() + \"]\");\n}\n"));
  EXPECT_NE(print_capture::Take().find("You cannot do table lookups without fastfiles.\n"), std::string::npos);
  EXPECT_EQ(Output(), "[]\n");
}

TEST_F(MatchFlowTest, ManualNamesTakeTheLastUserinfoNameWhenUpdated) {
  for (int i : {1, 2}) {
    PlacePlayer(i, 60.0f * static_cast<float>(i), 0, 0);
    g_clients[i].session.connected = CON_CONNECTED;
    svs.clients[i].netchan.remoteAddress.type = NA_IP;
  }
  strcpy(svs.clients[1].name, "Old");
  strcpy(svs.clients[1].userinfo, "\\name\\^1Brand new name that is long");
  // This client's userinfo agrees with its name, so the update must leave it alone.
  strcpy(svs.clients[2].name, "Same");
  strcpy(svs.clients[2].userinfo, "\\name\\Same");
  EXPECT_EQ(Run("  setclientnamemode(\"manual_change\");\n  updateclientnames();\n"), "");
  EXPECT_EQ(level.clientNameMode, 1);
  // Colours go, and the name keeps its first 15 characters.
  EXPECT_STREQ(svs.clients[1].name, "Brand new name ");
  EXPECT_STREQ(svs.clients[2].name, "Same");
  // The client slots are global and outlive the test, so they are wiped here.
  for (int i : {1, 2}) memset(&svs.clients[i], 0, sizeof(svs.clients[i]));
}

TEST_F(MatchFlowTest, GameEndTimeAndMapCentreReachTheServer) {
  EXPECT_EQ(Run("  setgameendtime(123456);\n  setmapcenter((10, 20, 30));\n"), "");
  EXPECT_EQ(Configstring(11), "123456");
  EXPECT_EQ(Configstring(12), "10 20 30");
  // Times at the ends of the int range lie far apart, not within the slack of each other.
  EXPECT_EQ(Run("  setgameendtime(-2147483647);\n  setgameendtime(2147483647);\n"), "");
  // The two times are 4294967294 apart. In 32 bits that difference wraps to -2 and would look like
  // almost no change, so the second time would not be written.
  EXPECT_EQ(Configstring(11), "2147483647");
}

}  // namespace
