// The player script fields: every row read and written through a script, with the range rules,
// the word tables, the precached icons, the read-only rows and what a write changes beside the
// field itself.
#include <string>

#include "player_script_fixture.h"

namespace {

// Checks the script fields of a player from both sides: what a script reads back after a write,
// and which server record the write or read really uses. Each test goes through a script in which
// p is player 0, and compares everything printed, with any error as the last line. Some fields are
// written to one record and read from another, so a few tests set the client and server records
// directly before the script runs. The last tests turn to entities without a client, where the
// same names behave as ordinary script fields.
class PlayerFieldsTest : public PlayerScriptTest {
 protected:
  void SetUp() override {
    PlayerScriptTest::SetUp();
    Player(0);
  }

  // Runs the statements with p = player 0 and returns out() and any error.
  std::string On(const std::string &statements) {
    return Run("main()\n{\n  p = getentbynum(0);\n  " + statements + "\n}\n");
  }
};

// One row of the table: the script statements and the exact text they must give. Each out() call
// makes one line with its values parted by spaces, and a refused write gives an "error: " line.
struct FieldCase {
  const char *statements;
  const char *out;
};

TEST_F(PlayerFieldsTest, EachRowReadsBackWhatItKeepsAndRefusesWhatItMayNotHold) {
  // An icon field takes only names found among these configstrings, so they have to be set before
  // the scripts run. The field reads back in the spelling stored here: a write in capitals returns
  // the small letters.
  SetConfigstring(2259, "hud_status_dead");
  SetConfigstring(2260, "hud_status_connecting");
  SetConfigstring(2267, "headicon_axis");
  // The name reads with the clan tag before it in brackets, while a write changes only the part
  // after the tag. An empty name is ignored.
  Ar_strncpyz(svs.clients[0].clanTag, "CL", sizeof(svs.clients[0].clanTag));
  svs.clients[0].localization = 3;
  // Limits worth knowing: a score stops at 900000000 either way; maxhealth is at least 1 and pulls
  // health down to it but never up, so 50 gives 50 and 50 while 500 leaves health at 100. An
  // entity number goes up to 1023 and a client number up to 63, each with -1 for none. Writing 5
  // to spectatorclient still reads -1, because the write sets the forced target and the read takes
  // the client being watched.
  const FieldCase cases[] = {
      {"p.sessionteam = \"axis\"; out(p.sessionteam);", "axis\n"},
      {"p.sessionteam = \"red\";",
       "error: 'red' is an illegal sessionteam string. Must be allies, axis, none, or spectator.\n"},
      {"out(p.name);", "[CL]Player0\n"},
      {"p.name = \"Renamed\"; out(p.name); p.name = \"\"; out(p.name);", "[CL]Renamed\n[CL]Renamed\n"},
      {"p.maxhealth = 50; out(p.maxhealth, p.health);", "50 50\n"},
      {"p.maxhealth = 0; out(p.maxhealth, p.health);", "1 1\n"},
      {"p.maxhealth = 500; out(p.maxhealth, p.health);", "500 100\n"},
      {"p.headiconteam = \"allies\"; out(p.headiconteam);", "allies\n"},
      {"p.headiconteam = \"blue\";",
       "error: 'blue' is an illegal head icon team string. Must be none, allies, axis, or spectator.\n"},
      {"p.kills = 3; p.deaths = 4; p.assists = 5; out(p.kills, p.deaths, p.assists);", "3 4 5\n"},
      {"p.kills = \"x\";", "error: type string is not an int\n"},
      {"p.killcamentity = -1; out(p.killcamentity); p.killcamentity = 1023; out(p.killcamentity);", "-1\n1023\n"},
      {"p.killcamentity = 1024;", "error: killcamentity can only be set to -1, or a valid entity number\n"},
      {"p.score = 2000000000; out(p.score); p.score = -2000000000; out(p.score);", "900000000\n-900000000\n"},
      {"p.sessionstate = \"dead\"; out(p.sessionstate);", "dead\n"},
      {"p.sessionstate = \"alive\";",
       "error: 'alive' is an illegal sessionstate string. Must be playing, dead, spectator, or intermission.\n"},
      {"out(p.statusicon); p.statusicon = \"HUD_STATUS_CONNECTING\"; out(p.statusicon);", "\nhud_status_connecting\n"},
      {"p.statusicon = \"hud_status_dead\"; p.statusicon = \"\"; out(p.statusicon == \"\");", "1\n"},
      {"p.statusicon = \"nope\";", "error: Status icon 'nope' was not precached\n"},
      {"p.spectatorclient = 5; out(p.spectatorclient);", "-1\n"},
      {"p.spectatorclient = 64;", "error: spectatorclient can only be set to -1, or a valid client number\n"},
      {"p.archivetime = 1.5; out(p.archivetime);", "1.5\n"},
      {"p.psoffsettime = 100; out(p.psoffsettime);", "100\n"},
      {"out(isdefined(p.pers));", "0\n"},
      {"p.pers = 1;", "error: player field pers is read-only\n"},
      {"p.headicon = \"headicon_axis\"; out(p.headicon); p.headicon = \"\"; out(p.headicon == \"\");",
       "headicon_axis\n1\n"},
      {"p.headicon = \"nope\";", "error: Head icon 'nope' was not precached\n"},
      {"out(isdefined(p.groundentity));", "0\n"},
      {"p.groundentity = p;", "error: player field groundentity is read-only\n"},
      {"p.hasradar = 1; out(p.hasradar);", "1\n"},
      {"out(p.isbot, p.localization);", "0 3\n"},
      {"p.isbot = 1;", "error: player field isbot is read-only\n"},
      // Every word of the team and state tables reads back as itself (they come from the game's
      // constant strings), equal to the same text made in the script.
      {"t = []; t[0] = \"none\"; t[1] = \"axis\"; t[2] = \"allies\"; t[3] = \"spectator\";"
       "for (i = 0; i < 4; i++) { p.sessionteam = t[i]; p.headiconteam = t[i];"
       "out(p.sessionteam, p.headiconteam, p.sessionteam == t[i]); }",
       "none none 1\naxis axis 1\nallies allies 1\nspectator spectator 1\n"},
      {"s = []; s[0] = \"playing\"; s[1] = \"dead\"; s[2] = \"spectator\"; s[3] = \"intermission\";"
       "for (i = 0; i < 4; i++) { p.sessionstate = s[i]; out(p.sessionstate, p.sessionstate == s[i]); }",
       "playing 1\ndead 1\nspectator 1\nintermission 1\n"},
      {"p.statusicon = \"\"; out(p.statusicon == \"\", p.statusicon + \"x\");", "1 x\n"},
  };
  for (const FieldCase &c : cases) {
    // Renews the player for each row, as many rows count on health 100, empty icons or other
    // starting values.
    Player(0);
    EXPECT_EQ(On(c.statements), c.out) << c.statements;
  }
}

// Looks behind the script at the records themselves. The session state is stored as its place in
// the word list, counted from 0, so "intermission" is 3. Archive time is given in seconds and kept
// in milliseconds, so 0.25 becomes 250.
TEST_F(PlayerFieldsTest, WritesChangeTheRecordsTheClientAndScoreboardRead) {
  gclient_s *client = g_entities[0].client;
  EXPECT_EQ(On("p.sessionteam = \"allies\"; p.score = 12; p.sessionstate = \"intermission\";"
               "p.spectatorclient = 3; p.archivetime = 0.25; p.statusicon = \"\";"),
            "");
  EXPECT_EQ(client->session.netClientState.team, TEAM_ALLIES);
  EXPECT_EQ(client->session.score, 12);
  EXPECT_EQ(client->session.sessionState, 3);
  EXPECT_EQ(client->ps.eFlags & EF_TELEPORT_BIT, EF_TELEPORT_BIT);  // intermission toggles the bit
  EXPECT_EQ(client->session.forcedSpectatorTarget, 3);
  EXPECT_EQ(client->session.archiveTime, 250);
  EXPECT_EQ(On("p.maxhealth = 40;"), "");
  // One write of maxhealth reaches three values: the current health and the maximum in the player
  // state, and the entity's health, which drops from 100 to 40.
  EXPECT_EQ(client->ps.playerStats[0], 40);
  EXPECT_EQ(client->ps.playerStats[2], 40);
  EXPECT_EQ(g_entities[0].health, 40);
  // A refused write keeps the value.
  EXPECT_EQ(On("p.score = 7; p.killcamentity = 9; p.killcamentity = -2;"),
            "error: killcamentity can only be set to -1, or a valid entity number\n");
  EXPECT_EQ(client->session.killCamEntity, 9);
}

// These three fields are looked up on each read, so setting the records by hand is enough for the
// script to see them: 72 is the spawned box, 2 the watched client, and 1 follows from the bot
// address type.
TEST_F(PlayerFieldsTest, GroundEntityBotFlagAndWatchedClientComeFromTheirRecords) {
  gclient_s *client = g_entities[0].client;
  gentity_s *box = G_Spawn();
  client->ps.groundEntityNum = box->s.number;
  client->spectatorClient = 2;
  svs.clients[0].netchan.remoteAddress.type = NA_BOT;
  EXPECT_EQ(On("out(p.groundentity getentitynumber(), p.spectatorclient, p.isbot);"), "72 2 1\n");
  // Standing on the world reads as undefined and not as an entity, so a script has to test
  // groundentity before using it.
  client->ps.groundEntityNum = ENTITYNUM_WORLD_GAME;
  EXPECT_EQ(On("out(isdefined(p.groundentity));"), "0\n");
}

// Entity 72 has no client, so score is stored as a plain script variable without the player rules,
// and a field nobody wrote reads as undefined instead of raising an error.
TEST_F(PlayerFieldsTest, EntitiesWithoutAClientKeepSuchFieldsAsScriptFields) {
  G_Spawn();
  EXPECT_EQ(Run("main()\n{\n  e = getentbynum(72);\n  e.score = 5;\n  out(e.score, isdefined(e.sessionteam));\n}\n"),
            "5 0\n");
}

// The fixture checks at its end that no script string is left: a refused write lets go of its value.
TEST_F(PlayerFieldsTest, RefusedEntityFieldWritesReleaseTheirValues) {
  G_Spawn();
  // Two ways to refuse a string: classname can't be written at all, and count takes only an int.
  // Both have to release the string they were handed, or the check at the end of the fixture
  // fails.
  EXPECT_EQ(Run("main()\n{\n  e = getentbynum(72);\n  e.classname = \"some text\";\n}\n"),
            "error: Tried to set a read only entity field\n");
  EXPECT_EQ(Run("main()\n{\n  e = getentbynum(72);\n  e.count = \"more text\";\n}\n"),
            "error: type string is not an int\n");
}

}  // namespace
