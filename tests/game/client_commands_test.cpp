// Client commands as the server core hands them to the game: chat with its prefixes, listeners,
// mute levels and log line, votes called and cast, the cheat commands, menu responses, the
// scoreboard, fog and the game's console words.
#include <cfloat>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/cvar.h"
#include "game/g_local.h"
#include "player_script_fixture.h"

namespace {

using player_test::Visible;

// The log callback is a plain function without access to the fixture, so the lines are kept in a
// function's static, which is built on first use.
std::vector<std::string> &LogLines() {
  static std::vector<std::string> lines;
  return lines;
}

// The text is copied by its length and kept as a string of its own, so nothing here depends on a
// terminating zero or on how long the caller's buffer lives.
void CaptureLog(const char *text, int length) { LogLines().emplace_back(text, static_cast<size_t>(length)); }

// Tests send a line with Command as a given slot and read with Got what the clients were sent in
// return. Both Got and ClearAll use up the queued commands, so a second read returns only what
// came in between.
class ClientCommandsTest : public PlayerScriptTest {
 protected:
  // The log callback is hooked up once for the whole suite. In SetUp it would be added again for
  // each test, and the checks for exactly one log line could no longer hold.
  static void SetUpTestSuite() {
    PlayerScriptTest::SetUpTestSuite();
    G_PrintAddRedirect(CaptureLog);
  }
  // Players can be made only after the base set-up. There are four client slots but three players,
  // which leaves slot 3 for the test of a slot without a client. The log is cleared last, so that
  // lines from joining do not count.
  void SetUp() override {
    PlayerScriptTest::SetUp();
    Init_CallVote();
    level.maxclients = 4;
    for (int i = 0; i < 3; ++i) Player(i);
    Cvar_Set("sv_cheats", "0");
    LogLines().clear();
  }
  void TearDown() override {
    // Cvars and the vote times outlast a test, so they are put back here, before the base class
    // takes the level down. A test that changes other cvars has to reset them itself.
    for (const char *name : {"sv_cheats", "g_disabledefcmdprefix", "g_deadChat", "sv_disablechat", "g_oldVoting",
                             "g_voteKickMinPlayers", "g_allowConsoleSay"})
      Cvar_Reset(name);
    level.voteTime = 0;
    level.voteRunTime = 0;
    PlayerScriptTest::TearDown();
  }

  // ClientCommand takes its words from the server's tokenizer and not from a parameter. Each
  // tokenized line has to be ended again, or the next command would be nested inside it.
  static void Command(int clientNum, const std::string &text) {
    SV_Cmd_TokenizeString(text.c_str());
    ClientCommand(clientNum);
    SV_Cmd_EndTokenizedString();
  }

  // Commands the player got since the last call but the configstring updates ("d"), control
  // bytes shown as <xx>.
  static std::vector<std::string> Got(int num) {
    // Configstring updates are left out because a vote or a material change sends them alongside
    // the reply, and the tests compare whole lists.
    std::vector<std::string> out;
    for (const std::string &c : Commands(num)) {
      if (c.rfind("d ", 0) != 0) out.push_back(Visible(c));
    }
    return out;
  }
  static void ClearAll() {
    for (int i = 0; i < 3; ++i) Commands(i);
  }
  // This writes the session's team directly, without the kill, respawn or script notify that a
  // real change of team could bring with it.
  static void Team(int num, int team) { g_clients[num].session.netClientState.team = team; }
  static std::string Configstring(int index) {
    char text[1024];
    SV_GetConfigstring(index, text, sizeof(text));
    return text;
  }
};

TEST_F(ClientCommandsTest, ChatReachesEveryoneWithTheNamePrefixAndIsLogged) {
  Command(0, "say hello there");
  // A leading "h" is open chat and "i", in the next test, is team chat; "e" and "g" carry
  // messages. In a game without teams the name has no colour code of its own, so the three
  // listeners get the same line.
  const std::vector<std::string> line = {"h \"<15><15>Player0^7: ^7hello there\""};
  EXPECT_EQ(Got(0), line);
  EXPECT_EQ(Got(1), line);
  EXPECT_EQ(Got(2), line);
  ASSERT_EQ(LogLines().size(), 1u);
  // The log line holds the kind of chat, the speaker's GUID, slot number, name and the text,
  // separated by semicolons and without the colour codes of the chat line.
  EXPECT_NE(LogLines()[0].find("say;" + std::string(SV_GetGuid(0)) + ";0;Player0;hello there"), std::string::npos)
      << LogLines()[0];

  // Without text nothing is said.
  Command(0, "say");
  EXPECT_TRUE(Got(1).empty());
}

TEST_F(ClientCommandsTest, TeamChatReachesTheTeamAndASpectatorsTeamChatIsNormalChat) {
  Team(0, TEAM_AXIS);
  Team(1, TEAM_AXIS);
  Team(2, TEAM_ALLIES);
  Command(0, "say_team push left");
  const std::vector<std::string> team = {"i \"<15><15>^8(<14>GAME_AXIS<15>)Player0^7: ^5push left\""};
  EXPECT_EQ(Got(0), team);
  EXPECT_EQ(Got(1), team);
  EXPECT_TRUE(Got(2).empty());
  ASSERT_EQ(LogLines().size(), 1u);
  EXPECT_NE(LogLines()[0].find("sayteam;"), std::string::npos);

  // Open chat: the colour says whether the listener is on the speaker's team.
  Command(2, "say hi");
  // One spoken line is sent in two versions: Player0, on the other team, sees the name after ^9,
  // while the speaker sees his own after ^8.
  EXPECT_EQ(Got(0), std::vector<std::string>{"h \"<15><15>^9Player2^7: ^7hi\""});
  EXPECT_EQ(Got(2), std::vector<std::string>{"h \"<15><15>^8Player2^7: ^7hi\""});

  Team(1, TEAM_SPECTATOR);
  // Player 1 has not read his copy of the open line yet, so the queues are emptied before the next
  // one is said.
  ClearAll();
  Command(1, "say_team anyone");
  const std::vector<std::string> open = {"h \"<15><15>(<14>GAME_SPECTATOR<15>)Player1^7: ^7anyone\""};
  EXPECT_EQ(Got(0), open);
  EXPECT_EQ(Got(2), open);
}

TEST_F(ClientCommandsTest, CommandPrefixesRunTheLineAsTheAdminCommandInsteadOfChat) {
  struct Case {
    const char *said;
    const char *prefixOff;  // g_disabledefcmdprefix
    bool chat;
  };
  // Only the "!" prefix depends on the cvar. "/" and "$" lead to the admin command even while the
  // cvar is 1, also behind the \x15 that marks text from the chat field, and ChangePassword is
  // caught without any prefix.
  const Case cases[] = {
      {"say !nosuchcommand", "1", true},  {"say !nosuchcommand", "0", false},
      {"say /nosuchcommand", "1", false}, {"say $nosuchcommand", "1", false},
      {"say \x15/nosuchcommand", "1", false}, {"say ChangePassword x y", "1", false},
  };
  for (const Case &c : cases) {
    Cvar_Set("g_disabledefcmdprefix", c.prefixOff);
    ClearAll();
    LogLines().clear();
    Command(0, c.said);
    // Player 1 serves as the listener: a line that was run as a command must reach neither him nor
    // the log, so one c.chat decides both counts.
    EXPECT_EQ(Got(1).size(), c.chat ? 1u : 0u) << c.said << " prefix off " << c.prefixOff;
    EXPECT_EQ(LogLines().size(), c.chat ? 1u : 0u) << c.said;
    if (!c.chat) {
      // The admin command's answer goes back to the speaker alone.
      const std::vector<std::string> answer = Got(0);
      ASSERT_FALSE(answer.empty()) << c.said;
      EXPECT_NE(answer[0].find("Command"), std::string::npos) << answer[0];
    }
  }
}

TEST_F(ClientCommandsTest, MutedDisabledAndDeadChatIsHeldBack) {
  // Level 2 blocks the chat and tells the speaker so; level 1, set further down, still lets him
  // talk.
  svs.clients[0].muteValue = 2;
  Command(0, "say quiet");
  EXPECT_EQ(Got(0), std::vector<std::string>{"h \"^1Error^7: You are no longer allowed to use the chat\""});
  EXPECT_TRUE(Got(1).empty());
  svs.clients[0].muteValue = 1;
  Command(0, "say allowed");
  EXPECT_EQ(Got(1).size(), 1u);
  ClearAll();

  Cvar_Set("sv_disablechat", "1");
  Command(0, "say nobody");
  EXPECT_EQ(Got(0), std::vector<std::string>{"g \"Chat messages disabled on this server\""});
  EXPECT_TRUE(Got(1).empty());
  Cvar_Set("sv_disablechat", "0");

  // A dead speaker reaches the living only with g_deadChat; the dead hear him either way.
  g_clients[0].session.sessionState = SESS_STATE_DEAD;
  // With player 0 speaking while dead, player 1 is the living listener and player 2 the dead one.
  g_clients[2].session.sessionState = SESS_STATE_DEAD;
  Command(0, "say boo");
  EXPECT_TRUE(Got(1).empty());
  EXPECT_EQ(Got(2), std::vector<std::string>{"h \"<15><15>(<14>GAME_DEAD<15>)Player0^7: ^7boo\""});
  Cvar_Set("g_deadChat", "1");
  ClearAll();
  Command(0, "say boo");
  EXPECT_EQ(Got(1).size(), 1u);

  // Console chat (no chat-field mark) is dropped when not allowed; the field's text still goes.
  Cvar_Set("g_allowConsoleSay", "0");
  ClearAll();
  Command(0, "say typed");
  EXPECT_TRUE(Got(1).empty());
  // The \x15 at the start of the text is what tells the chat field from the console. It stands
  // inside the quotes, so it arrives as the first character of the said text.
  Command(0, "say \"\x15" "field\"");
  EXPECT_EQ(Got(1).size(), 1u);
}

// A line said to one listener reaches him alone, is still logged, and a muted speaker's goes
// nowhere without a word to him.
TEST_F(ClientCommandsTest, ChatToOneListenerReachesHimAloneUnlessTheSpeakerIsMuted) {
  // The second argument picks a single listener, where a null pointer, as in the next test, means
  // everyone. The speaker gets no copy of his own line.
  G_Say(&g_entities[0], &g_entities[2], 0, "psst");
  EXPECT_EQ(Got(2), std::vector<std::string>{"h \"<15><15>Player0^7: ^7psst\""});
  EXPECT_TRUE(Got(0).empty());
  EXPECT_TRUE(Got(1).empty());
  EXPECT_EQ(LogLines().size(), 1u);
  svs.clients[0].muteValue = 2;
  G_Say(&g_entities[0], &g_entities[2], 0, "psst");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Got(i).empty()) << i;
  svs.clients[0].muteValue = 0;
}

TEST_F(ClientCommandsTest, SaidTextCannotBreakTheQuotedCommandOrTheLog) {
  SV_Cmd_TokenizeString("say x");
  // G_Say is called directly because the tokenizer would take the quotes apart before the text
  // reached it. Double quotes come out as single ones, and the newline and the \x01 are dropped,
  // so "quoted" and "line" run together.
  G_Say(&g_entities[0], nullptr, 0, "a \"quoted\"\nline\x01 %s %n");
  SV_Cmd_EndTokenizedString();
  // (The server core's command queue itself turns '%' into '.'.)
  EXPECT_EQ(Got(1), std::vector<std::string>{"h \"<15><15>Player0^7: ^7a 'quoted'line .s .n\""});
  ASSERT_EQ(LogLines().size(), 1u);
  // The percent signs are intact in the log, which shows that the text was written as data and not
  // used as a format there.
  EXPECT_NE(LogLines()[0].find(";Player0;a 'quoted'line %s %n"), std::string::npos) << LogLines()[0];

  // A long text is cut at 149 characters.
  ClearAll();
  Command(0, "say " + std::string(300, 'x'));
  const std::vector<std::string> got = Got(1);
  ASSERT_EQ(got.size(), 1u);
  // The search includes the closing quote, so the text has to end right after 149 characters. The
  // next check makes sure that no longer run occurs elsewhere in the line.
  EXPECT_NE(got[0].find("^7" + std::string(149, 'x') + "\""), std::string::npos);
  EXPECT_EQ(got[0].find(std::string(150, 'x')), std::string::npos);
}

TEST_F(ClientCommandsTest, CheatCommandsNeedCheatsAndToggleWithTheirReplies) {
  const struct {
    const char *command;
    const char *on;
    const char *off;
  } cases[] = {
      {"god", "GAME_GODMODE_ON", "GAME_GODMODE_OFF"},
      {"demigod", "GAME_DEMI_GODMODE_ON", "GAME_DEMI_GODMODE_OFF"},
      {"notarget", "GAME_NOTARGETON", "GAME_NOTARGETOFF"},
      {"noclip", "GAME_NOCLIPON", "GAME_NOCLIPOFF"},
      {"UFO", "GAME_UFOON", "GAME_UFOOFF"},
  };
  // Each command is refused once and then sent twice, so the on and off replies are read together
  // and the mode ends as it began. That is why the flag bits and noclip are 0 after the loop.
  for (const auto &c : cases) {
    Cvar_Set("sv_cheats", "0");
    Command(0, c.command);
    EXPECT_EQ(Got(0), std::vector<std::string>{"e \"GAME_CHEATSNOTENABLED\""}) << c.command;
    Cvar_Set("sv_cheats", "1");
    Command(0, c.command);
    Command(0, c.command);
    EXPECT_EQ(Got(0), (std::vector<std::string>{std::string("e \"") + c.on + "\"", std::string("e \"") + c.off + "\""}))
        << c.command;
  }
  EXPECT_EQ(g_entities[0].flags & 7, 0);
  EXPECT_EQ(g_clients[0].noclip, 0);

  g_entities[0].health = 0;
  Command(0, "god");
  EXPECT_EQ(Got(0), std::vector<std::string>{"e \"GAME_MUSTBEALIVECOMMAND\""});

  // Cheats are still on here, so the reply is about the word itself; only the first word is
  // echoed.
  Command(0, "dance now");
  EXPECT_EQ(Got(0), std::vector<std::string>{"e \"GAME_UNKNOWNCLIENTCOMMAND<15>dance\""});
  // A word longer than any command is echoed cut, not overrun.
  Command(0, std::string(1500, 'w'));
  EXPECT_EQ(Got(0), std::vector<std::string>{"e \"GAME_UNKNOWNCLIENTCOMMAND<15>" + std::string(255, 'w') + "\""});
  // These two words draw no reply at all, not even the one for unknown commands.
  Command(0, "tell 1 hi");
  Command(0, "printentities");
  EXPECT_TRUE(Got(0).empty());

  // A slot without a client record does nothing.
  g_entities[3].client = nullptr;
  // The slot's client pointer is null here, so the command must be dropped before anything is read
  // through it.
  Command(3, "god");
  EXPECT_TRUE(Commands(3).empty());
}

TEST_F(ClientCommandsTest, GiveAndTakeChangeHealthWeaponsAndAmmo) {
  ReleaseHudElems();
  ASSERT_TRUE(Start("main()\n{\n}\n"));  // the pickup notifies the scripts
  Cvar_Set("sv_cheats", "1");
  gentity_s *ent = &g_entities[0];
  playerState_s *ps = &ent->client->ps;
  const WeaponDef *rifle = BG_GetWeaponDef(player_test::WEAPON_RIFLE);

  // From 100, taking 500 would give -400, which is held at 1: the command never kills.
  Command(0, "take health 500");
  EXPECT_EQ(ent->health, 1) << "never below 1";
  Command(0, "give health");
  EXPECT_EQ(ent->health, 100) << "to the maximum";
  // With an amount, health is added to without the cap at the maximum, so 100 + 5 gives 105.
  // Without one, as in the command before, it is set to the maximum.
  Command(0, "give all 5");
  EXPECT_EQ(ent->health, 105);
  EXPECT_TRUE(BG_WeaponBitIsSet(ps->weapons, player_test::WEAPON_RIFLE));
  EXPECT_TRUE(BG_WeaponBitIsSet(ps->weapons, player_test::WEAPON_PISTOL));
  EXPECT_GT(ps->ammoCount[rifle->ammoIndex], 0) << "998 rounds, up to what the player may carry";
  EXPECT_EQ(ps->clipAmmoCount[rifle->clipIndex], rifle->clipSize);

  // Taking more than the reserve comes out of the clip, neither below 0.
  ps->weapon = player_test::WEAPON_RIFLE;
  // Known amounts for a traced example: of the 25 rounds taken, 10 come from the reserve and empty
  // it, and the other 15 come from the clip, 30 - 15 = 15. The 100 taken next leave the clip at 0
  // and not below.
  ps->ammoCount[rifle->ammoIndex] = 10;
  ps->clipAmmoCount[rifle->clipIndex] = 30;
  Command(0, "take ammo 25");
  EXPECT_EQ(ps->ammoCount[rifle->ammoIndex], 0);
  EXPECT_EQ(ps->clipAmmoCount[rifle->clipIndex], 15);
  Command(0, "take ammo 100");
  EXPECT_EQ(ps->clipAmmoCount[rifle->clipIndex], 0);

  // Taking the weapons also clears the one in hand. The client has to be told as well, as it would
  // otherwise go on selecting a weapon it no longer has.
  Command(0, "take weapons");
  EXPECT_FALSE(BG_WeaponBitIsSet(ps->weapons, player_test::WEAPON_RIFLE));
  EXPECT_EQ(ps->weapon, 0);
  const std::vector<std::string> got = Got(0);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "a 0") << "the client is told to select weapon 0";

  // An item by its name: the player picks it up at once, and the item entity is gone.
  const int entities = level.entityCount;
  Command(0, "give sample_pistol_mp");
  Frames(1);  // the pickup's notifies
  EXPECT_TRUE(BG_WeaponBitIsSet(ps->weapons, player_test::WEAPON_PISTOL));
  // The item given by name is a real entity for a moment. No slot from 72 on may still be in use
  // after the pickup, while the entity count may have grown by the one slot it needed.
  for (int i = 72; i < level.entityCount; ++i) EXPECT_FALSE(g_entities[i].r.slotInUse) << i;
  EXPECT_LE(level.entityCount, entities + 1);

  Cvar_Set("sv_cheats", "0");
  // Health stays at the 105 from "give all 5", since the command is refused once cheats are off.
  Command(0, "give health 50");
  EXPECT_EQ(ent->health, 105);
}

TEST_F(ClientCommandsTest, AllAmmoCommandsFillAndEmptyEveryWeaponAndEntityCountNeedsCheats) {
  Cvar_Set("sv_cheats", "1");
  playerState_s *ps = &g_clients[0].ps;
  const WeaponDef *rifle = BG_GetWeaponDef(player_test::WEAPON_RIFLE);
  const WeaponDef *pistol = BG_GetWeaponDef(player_test::WEAPON_PISTOL);
  // The weapons are given first and then the counts set by hand, so that the sums start from known
  // values: 0 + 7 = 7 in each reserve, and 7 - 5 = 2 after the take.
  Command(0, "give weapons");
  ps->ammoCount[rifle->ammoIndex] = 0;
  ps->ammoCount[pistol->ammoIndex] = 0;
  ps->clipAmmoCount[rifle->clipIndex] = rifle->clipSize;  // full clips: all of it goes to the reserve
  ps->clipAmmoCount[pistol->clipIndex] = pistol->clipSize;
  Command(0, "give allammo 7");
  EXPECT_EQ(ps->ammoCount[rifle->ammoIndex], 7);
  EXPECT_EQ(ps->ammoCount[pistol->ammoIndex], 7);
  Command(0, "take allammo 5");
  EXPECT_EQ(ps->ammoCount[rifle->ammoIndex], 2);
  EXPECT_EQ(ps->ammoCount[pistol->ammoIndex], 2);

  // The captured print is emptied first, since the count is expected on the server console and not
  // among the player's commands.
  print_capture::Take();
  ClearAll();
  Command(0, "entitycount");
  EXPECT_NE(print_capture::Take().find("entity count = " + std::to_string(level.entityCount) + "\n"),
            std::string::npos);
  Cvar_Set("sv_cheats", "0");
  Command(0, "entitycount");
  EXPECT_EQ(print_capture::Take().find("entity count"), std::string::npos);
  EXPECT_TRUE(Got(0).empty()) << "silent without cheats";
}

TEST_F(ClientCommandsTest, SpectatorsFollowAllowedPlayersAndStopFollowingBehindTheirView) {
  gclient_s *spectator = &g_clients[0];
  spectator->session.sessionState = SESS_STATE_SPECTATOR;
  // -1 stands for no forced target. Any other value would make the follow calls below refuse, as
  // the later part of this test shows.
  spectator->session.forcedSpectatorTarget = -1;
  Team(0, TEAM_SPECTATOR);
  Team(1, TEAM_AXIS);
  Team(2, TEAM_ALLIES);
  for (int i = 1; i < 3; ++i) g_clients[i].ps.otherFlags |= 4;  // as a playing player's end of frame marks it
  // With three slots, number 3 is the first bad one, which the next call uses.
  level.maxclients = 3;

  print_capture::Take();
  EXPECT_FALSE(Cmd_FollowClient_f(&g_entities[0], 3));
  EXPECT_NE(print_capture::Take().find("Cmd_FollowClient_f: Bad clientnum 3\n"), std::string::npos);
  // The field is a bit mask with one bit for each team number, so this bars the axis player in
  // slot 1 and leaves the allied one in slot 2.
  spectator->session.spectateBlocked = 1 << TEAM_AXIS;
  EXPECT_FALSE(Cmd_FollowClient_f(&g_entities[0], 1)) << "axis may not be watched";
  EXPECT_TRUE(Cmd_FollowClient_f(&g_entities[0], 2));
  EXPECT_EQ(spectator->spectatorClient, 2);

  // Cycling passes over the barred team and wraps around the slots.
  spectator->lastFollowedClient = 1;
  EXPECT_TRUE(Cmd_FollowCycle_f(&g_entities[0], 1));
  EXPECT_EQ(spectator->spectatorClient, 2) << "back round to the only allowed player";
  // The remembered client is used up by a cycle and set back to -1.
  EXPECT_EQ(spectator->lastFollowedClient, -1);
  spectator->session.spectateBlocked = 0;
  // With nobody barred, a step of -1 goes from slot 2 to slot 1 and a step of 1 back to 2. The
  // spectator's own slot 0 is not a target.
  EXPECT_TRUE(Cmd_FollowCycle_f(&g_entities[0], -1));
  EXPECT_EQ(spectator->spectatorClient, 1);
  EXPECT_TRUE(Cmd_FollowCycle_f(&g_entities[0], 1));
  EXPECT_EQ(spectator->spectatorClient, 2);
  spectator->session.forcedSpectatorTarget = 1;
  EXPECT_FALSE(Cmd_FollowCycle_f(&g_entities[0], 1)) << "a forced target is not left";
  // A forced target also refuses a direct follow, even of that very client.
  EXPECT_FALSE(Cmd_FollowClient_f(&g_entities[0], 1));
  spectator->session.sessionState = SESS_STATE_PLAYING;
  EXPECT_FALSE(Cmd_FollowCycle_f(&g_entities[0], 1)) << "only spectators follow";

  // Stopping while the view is a copy of the watched player's: the spectator keeps that view,
  // pulled back a little and looking 15 degrees further down.
  spectator->session.sessionState = SESS_STATE_SPECTATOR;
  playerState_s *ps = &spectator->ps;
  // This flag marks the player state as a copy of another player's. clientNum, set to 2 below,
  // then names the watched player and not the spectator himself.
  ps->otherFlags |= 0x2;
  ps->clientNum = 2;
  ps->origin[0] = 0;
  ps->origin[1] = 0;
  ps->origin[2] = 0;
  ps->viewangles[0] = 0;
  ps->viewangles[1] = 0;
  ps->viewlocked = 1;
  ps->shellshockIndex = 2;
  ps->fWeaponPosFrac = 1.0f;
  spectator->session.killCamEntity = 5;
  float eye[3];
  // The eye point is worked out before the call, because StopFollowing changes the state it comes
  // from. With both angles at 0 the view runs along +x, so "back" shows as a smaller x and "up" as
  // a larger z.
  G_GetPlayerViewOrigin(ps, eye);
  StopFollowing(&g_entities[0]);
  EXPECT_EQ(spectator->session.forcedSpectatorTarget, -1);
  EXPECT_EQ(spectator->session.killCamEntity, -1);
  EXPECT_EQ(spectator->spectatorClient, -1);
  // The fields that came with the copy have to go back to the spectator's own: his number, no
  // locked view, no shellshock and no aiming down the sight. Leaving one would carry the watched
  // player's state into the free view.
  EXPECT_EQ(ps->clientNum, 0);
  EXPECT_EQ(ps->otherFlags & 0x2, 0);
  EXPECT_EQ(ps->viewlocked, 0);
  EXPECT_EQ(ps->viewlocked_entNum, ENTITYNUM_NONE_GAME);
  EXPECT_EQ(ps->shellshockIndex, 0);
  EXPECT_EQ(ps->fWeaponPosFrac, 0.0f);
  EXPECT_LT(ps->origin[0], eye[0]) << "moved back along the view";
  EXPECT_GT(ps->origin[2], eye[2]) << "and up";
  EXPECT_NEAR(ps->viewangles[0], 15.0f, 0.1f);
}

TEST_F(ClientCommandsTest, KillNeedsCheatsAndAPlayingPlayer) {
  Command(0, "kill");
  EXPECT_EQ(Got(0), std::vector<std::string>{"e \"GAME_CHEATSNOTENABLED\""});
  EXPECT_EQ(g_entities[0].health, 100);
  Cvar_Set("sv_cheats", "1");
  g_clients[0].session.sessionState = SESS_STATE_SPECTATOR;
  Command(0, "kill");
  EXPECT_EQ(g_entities[0].health, 100) << "only while playing";
  g_clients[0].session.sessionState = SESS_STATE_PLAYING;
  // Both protection bits are set so that the kill has something to overcome: if they stayed, the
  // player would survive his own command.
  g_entities[0].flags |= 3;
  Command(0, "kill");
  EXPECT_EQ(g_entities[0].flags & 3, 0) << "god and demi-god mode end";
  EXPECT_EQ(g_entities[0].health, 0);
  // The health shown to the client is a copy in the player state and has to reach 0 together with
  // the entity's.
  EXPECT_EQ(g_clients[0].ps.playerStats[0], 0);
}

TEST_F(ClientCommandsTest, SetviewposAndWhere) {
  Command(0, "setviewpos 1 2 3");
  EXPECT_EQ(Got(0), std::vector<std::string>{"e \"GAME_CHEATSNOTENABLED\""});
  Cvar_Set("sv_cheats", "1");
  // Three to five values are taken: x, y, z, then yaw and pitch. Two and six lie just outside that
  // range.
  for (const char *bad : {"setviewpos 1 2", "setviewpos 1 2 3 4 5 6"}) {
    Command(0, bad);
    EXPECT_EQ(Got(0), std::vector<std::string>{"e \"GAME_USAGE<15>: setviewpos x y z yaw\""}) << bad;
  }
  // The fifth value is the pitch, which the usage text does not name. It ends up in viewangles[0],
  // the yaw in viewangles[1].
  Command(0, "setviewpos 10 20 30 90 5");
  const playerState_s &ps = g_clients[0].ps;
  EXPECT_FLOAT_EQ(ps.origin[0], 10);
  EXPECT_FLOAT_EQ(ps.origin[1], 20);
  EXPECT_FLOAT_EQ(ps.origin[2], 31) << "raised by a unit";
  EXPECT_NEAR(ps.viewangles[1], 90, 0.1);
  EXPECT_NEAR(ps.viewangles[0], 5, 0.1);
  Command(0, "where");
  // The position printed is the raised one, 31 and not the 30 asked for.
  EXPECT_EQ(Got(0), std::vector<std::string>{"e \"<15>(10 20 31)<0a>\""});
}

TEST_F(ClientCommandsTest, MenuResponsesNotifyThePlayerOnlyForTheCurrentServer) {
  ReleaseHudElems();
  ASSERT_TRUE(Start("main()\n{\n  level.p = getentbynum(0);\n  level.p thread watch();\n}\n"
                    "watch()\n{\n  for (;;)\n  {\n    self waittill(\"menuresponse\", menu, response);\n"
                    "    out(menu + \"|\" + response);\n  }\n}\n"));
  // Menu names are looked up in configstrings starting at 1970, so a response for menu 3 is
  // reported under this name.
  SetConfigstring(1970 + 3, "team_select");
  const std::string id = std::to_string(Cvar_VariableIntegerValue("sv_serverId"));
  // The first line carries a wrong server id and is ignored. Menu 3 comes out by its name, 32 as
  // the bare number, and a line without menu and response as an empty name with the response
  // "bad".
  for (const std::string &mr : {"mr " + std::to_string(Cvar_VariableIntegerValue("sv_serverId") + 1) + " 3 allies",
                                "mr " + id + " 3 allies", "mr " + id + " 32 axis", "mr " + id + " class"}) {
    Command(0, mr);
    // A frame after each command lets the script take the notify and get back to its waittill
    // before the next one arrives.
    Frames(1);
  }
  EXPECT_EQ(Collect(), "team_select|allies\n32|axis\n|bad\n");
}

TEST_F(ClientCommandsTest, ScoreboardCarriesTheLinesThatFitAndCountsThem) {
  level.connectedCount = 2;
  // Rows follow the ranking and not the slot order, so client 1 comes first.
  level.rankedClients[0] = 1;
  level.rankedClients[1] = 0;
  g_clients[1].session.score = 7;
  g_clients[1].session.kills = 3;
  g_clients[0].session.connected = CON_CONNECTING;
  level.teamScore[TEAM_AXIS] = 4;
  level.teamScore[TEAM_ALLIES] = 9;
  Command(0, "score");
  const std::vector<std::string> got = Got(0);
  ASSERT_EQ(got.size(), 1u);
  // The header is the number of rows, the axis score, the allied score and the score limit.
  EXPECT_EQ(got[0].substr(0, 10), "b 2 4 9 0 ");
  EXPECT_NE(got[0].find(" 1 7 "), std::string::npos);
  EXPECT_NE(got[0].find(" 0 0 -1 "), std::string::npos) << "a connecting client's ping is -1: " << got[0];

  // 64 players of a long match: scores in the hundreds, pings of three digits. Their 1,300-odd
  // characters are past what a command of 1,024 would hold, within the 1,400 of the lines: every
  // row goes, in one command that nothing cuts.
  level.maxclients = 64;
  // The real value is kept because the cvar is raised to 64 only for the long scoreboards, and it
  // is set back at the end of the test.
  const int slots = sv_maxclients->current.integer;
  Cvar_SetInt(sv_maxclients, 64);  // the server answers pings for its slots only
  // The numbers vary by slot so that a row can be checked. For slot 63 the score is 990 - 945 =
  // 45, the ping 100 + 819 = 919, deaths 73, icon 63 % 3 = 0, kills 36 and assists 63 % 20 = 3.
  // This is the order of the last row tested below.
  for (int i = 0; i < 64; ++i) {
    g_clients[i].session.connected = CON_CONNECTED;
    g_clients[i].session.score = 990 - 15 * i;
    g_clients[i].session.deaths = 10 + i;
    g_clients[i].session.kills = 99 - i;
    g_clients[i].session.assists = i % 20;
    g_clients[i].session.statusIcon = i % 3;
    svs.clients[i].ping = 100 + 13 * i;
    level.rankedClients[i] = i;
  }
  level.connectedCount = 64;
  print_capture::Take();
  Command(0, "score");
  const std::vector<std::string> all = Got(0);
  ASSERT_EQ(all.size(), 1u);
  int count = 0;
  ASSERT_EQ(sscanf(all[0].c_str(), "b %d", &count), 1);
  EXPECT_EQ(count, 64);
  EXPECT_GT(all[0].size(), 1300u);
  EXPECT_EQ(all[0].substr(all[0].size() - 20), " 63 45 919 73 0 36 3");
  std::string printed = print_capture::Take();
  EXPECT_EQ(printed.find("too large"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Reliable command is too long"), std::string::npos) << printed;

  // The longest numbers: a line is 5 numbers of 11 characters, a ping of 0 and the slot, each
  // after a blank: 64 characters for slots 0..9, 65 from 10 on. 10 * 64 + 11 * 65 = 1,355 fit
  // the 1,400; the 22nd line would make 1,420, and only whole lines before it are counted.
  for (int i = 0; i < 64; ++i) {
    g_clients[i].session.score = -2000000000;
    g_clients[i].session.deaths = -2000000000;
    g_clients[i].session.kills = -2000000000;
    g_clients[i].session.assists = -2000000000;
    g_clients[i].session.statusIcon = -2000000000;
    svs.clients[i].ping = 0;
  }
  Command(0, "score");
  const std::vector<std::string> big = Got(0);
  ASSERT_EQ(big.size(), 1u);
  ASSERT_EQ(sscanf(big[0].c_str(), "b %d", &count), 1);
  EXPECT_EQ(count, 21);
  printed = print_capture::Take();
  EXPECT_NE(printed.find("Scoreboard message too large: 1420\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Reliable command is too long"), std::string::npos) << "no line is cut";
  // Every line that went is whole: 7 numbers each.
  std::istringstream words(big[0].substr(2));
  int numbers = 0;
  for (std::string word; words >> word;) ++numbers;
  EXPECT_EQ(numbers, 4 + 7 * count);

  // Lines of exactly 1,400 characters still fit (21 of 65 and one of 35), but with the longest
  // header the message would pass its 1,432: nothing is sent.
  level.connectedCount = 22;
  // Slots 10 to 31 have two digits, so a row of the longest numbers takes 65 characters for each
  // of them.
  for (int i = 0; i < 22; ++i) level.rankedClients[i] = 10 + i;
  gclient_s &shortLine = g_clients[31];
  // Slot 31's row is now 3 for the slot, 12 each for score and kills, and 2 each for ping, deaths,
  // icon and assists, which makes 35. With the other rows that is 21 * 65 + 35 = 1,400.
  shortLine.session.deaths = shortLine.session.statusIcon = shortLine.session.assists = 0;
  // The header becomes "b 22" and three numbers of 12 characters with their blanks, 4 + 36 = 40.
  // Together with the rows this is 1,440, past the 1,432 allowed.
  level.teamScore[TEAM_AXIS] = level.teamScore[TEAM_ALLIES] = -2000000000;
  const std::string limitName = std::string("scr_") + g_gametype->current.string + "_scorelimit";
  Cvar_Set(limitName.c_str(), "-2000000000");
  Command(0, "score");
  EXPECT_TRUE(Got(0).empty());
  printed = print_capture::Take();
  // Two limits are told apart here: the one for the rows is not exceeded and must not print, while
  // the one for the whole message does.
  EXPECT_EQ(printed.find("Scoreboard message too large: "), std::string::npos) << printed;
  EXPECT_NE(printed.find("Scoreboard message too large > 1432.  Message not sent.\n"), std::string::npos) << printed;
  Cvar_Set(limitName.c_str(), "0");
  Cvar_SetInt(sv_maxclients, slots);
}

TEST_F(ClientCommandsTest, ACalledVoteStartsCountsAndRefusesASecondVote) {
  Command(0, "callvote map_restart");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Got(i), std::vector<std::string>{"e \"GAME_CALLEDAVOTE<15>Player0\""});
  EXPECT_EQ(level.voteString, std::string("map_restart\n"));
  // Configstring 14 holds the text shown for the vote, 15 the yes count and 16 the no count. The
  // caller's own yes is counted at once, so the vote starts at 1 to 0.
  EXPECT_EQ(Configstring(14), "Restart current game");
  EXPECT_EQ(Configstring(15), "1");
  EXPECT_EQ(Configstring(16), "0");
  // Configstring 13 starts with the time at which the vote ends, 30,000 milliseconds after the
  // call; what follows the blank is not looked at.
  EXPECT_EQ(Configstring(13).substr(0, Configstring(13).find(' ')), std::to_string(level.time + 30000));
  Command(1, "callvote map_restart");
  EXPECT_EQ(Got(1), std::vector<std::string>{"e \"GAME_VOTEALLREADYINPROGRESS\""});

  // Calling the vote already used up the caller's ballot.
  Command(0, "vote yes");
  EXPECT_EQ(Got(0), std::vector<std::string>{"e \"GAME_VOTEALREADYCAST\""});
  Command(1, "vote Yes");
  Command(2, "vote");
  EXPECT_EQ(Got(1), std::vector<std::string>{"e \"GAME_VOTECAST\""});
  EXPECT_EQ(Configstring(15), "2");
  EXPECT_EQ(Configstring(16), "1") << "no argument is a no";
  EXPECT_EQ(level.voteYesCount, 2);
  EXPECT_EQ(level.voteNoCount, 1);
}

TEST_F(ClientCommandsTest, VoteWordsAreReadAsYesOrNo) {
  const struct {
    const char *word;
    bool yes;
  } cases[] = {{"Yes", true}, {"yes", true}, {"1", true}, {"y", true}, {"no", false}, {"0", false}, {"", false}};
  for (const auto &c : cases) {
    // Clearing the time ends the running vote, and clearing the caller's count keeps him under the
    // limit on calls. Player 1 can vote in each round because a new vote gives everyone a fresh
    // ballot.
    level.voteTime = 0;
    g_clients[0].session.voteCount = 0;
    Command(0, "callvote map_restart");
    Command(1, std::string("vote ") + c.word);
    // The caller's yes is always in the count, so a yes from player 1 makes 2 and a no leaves 1.
    EXPECT_EQ(level.voteYesCount, c.yes ? 2 : 1) << c.word;
    EXPECT_EQ(level.voteNoCount, c.yes ? 0 : 1) << c.word;
  }
}

TEST_F(ClientCommandsTest, CallvoteRefusals) {
  const struct {
    const char *command;
    // A list, because an unknown kind of vote is answered with two messages: the refusal and the
    // kinds there are. The first two cases hold a semicolon and a newline, either of which would
    // end the command in the vote string and start another.
    std::vector<std::string> reply;
  } cases[] = {
      {"callvote map mp_x;quit", {"e \"GAME_INVALIDVOTESTRING\""}},
      {"callvote map \"mp_x\nquit\"", {"e \"GAME_INVALIDVOTESTRING\""}},
      {"callvote dance",
       {"e \"GAME_INVALIDVOTESTRING\"",
        "e \"GAME_VOTECOMMANDSARE<15> map_restart, map_rotate, map <mapname>, g_gametype <gametype>, kick <player or "
        "clientnum>, typemap <gametype> <map>\""}},
      {"callvote map mp_elsewhere", {"e \"This server does not allow voting for maps which aren't part of map-rotation\""}},
      {"callvote kick Player1", {"e \"GAME_VOTINGNOTENOUGHPLAYERS\""}},
  };
  for (const auto &c : cases) {
    Command(0, c.command);
    EXPECT_EQ(Got(0), c.reply) << c.command;
    // A refused call must not leave a vote running, for which a time of 0 is the sign.
    EXPECT_EQ(level.voteTime, 0) << c.command;
  }
  Team(0, TEAM_SPECTATOR);
  Command(0, "callvote map_restart");
  EXPECT_EQ(Got(0), std::vector<std::string>{"e \"GAME_NOSPECTATORCALLVOTE\""});
  Team(0, TEAM_FREE);
  // Two votes already called are the limit, so the third is refused. The team was set back first,
  // as the spectator check would otherwise answer instead.
  g_clients[0].session.voteCount = 2;
  Command(0, "callvote map_restart");
  EXPECT_EQ(Got(0), std::vector<std::string>{"e \"You have called too many votes\""});
}

TEST_F(ClientCommandsTest, AKickVoteTargetsTheHighestSlotOfANameAndSparesProtectedPlayers) {
  Cvar_Set("g_voteKickMinPlayers", "2");
  // The names differ in case and in a colour code, and the call uses a third spelling, so the
  // match has to ignore both. Slots 1 and 2 then fit, and the higher one is taken.
  snprintf(svs.clients[1].name, sizeof(svs.clients[1].name), "^1Twin");
  snprintf(svs.clients[2].name, sizeof(svs.clients[2].name), "twin");
  Command(0, "callvote kick TWIN");
  // The vote string names the player by slot number and not by name, so a change of name during
  // the vote cannot move it to someone else.
  EXPECT_EQ(level.voteString, std::string("tempban \"2\" 15m Vote kick; kick \"2\" Vote kick\n"));
  EXPECT_EQ(Configstring(14), "Player0 wants to kick and tempban: twin");

  level.voteTime = 0;
  g_clients[0].session.voteCount = 0;
  Commands(0);
  // A power of 6 is enough to protect the player from the vote, although the name matches as
  // before.
  svs.clients[2].power = 6;
  Command(0, "callvote tempbanuser twin");
  EXPECT_EQ(Got(0), std::vector<std::string>{"e \"Can not call a vote against a protected player\""});
  EXPECT_EQ(level.voteTime, 0);
  Command(0, "callvote kick nobody");
  EXPECT_EQ(Got(0), std::vector<std::string>{"e \"GAME_CLIENTNOTONSERVER\""});
}

// Each kind of vote with the command it queues and the text shown, and the server's switches for
// the kinds, the game types and the maps that may be voted.
TEST_F(ClientCommandsTest, VoteKindsQueueTheirCommandsWithinTheServersRules) {
  // The rotation mixes keywords with names. A vote for a map called "map" has to fail, although
  // that word stands in the string.
  Cvar_Set("sv_mapRotation", "gametype dm map mp_sample map mp_other");
  // A map of the game folder's that no rotation names.
  char bsp[MAX_OSPATH];
  FS_BuildOSPathForThread(Cvar_VariableString("fs_basepath"), "", "maps/mp/mp_votable.d3dbsp", bsp, 0);
  std::filesystem::create_directories(std::filesystem::path(bsp).parent_path());
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before any vote looks for it.
  std::ofstream(bsp) << "map";
  // The game types whose scripts the level found.
  const gameTypeList_t savedTypes = g_scr_data.gametype;
  g_scr_data.gametype = {};
  for (const char *type : {"dm", "war", "sd"}) {
    Ar_strncpyz(g_scr_data.gametype.list[g_scr_data.gametype.iNumGameTypes++].gameType, type,
                sizeof(g_scr_data.gametype.list[0].gameType));
  }
  // The cases run in order, and a cvar set by one stays set for those after it. The game type vote
  // with "map mp_other" relies on the map name set one case earlier, and g_voteAllowMap 0 also
  // turns off the typemap vote that follows it. Moving a case can change its result.
  const struct {
    const char *set;  // cvars set (and the vote kinds worked out again) before the call
    const char *command;
    const char *voteString;  // empty: refused with the reply
    const char *shown;
  } cases[] = {
      {"", "callvote typemap war mp_other", "set g_votedGametype war; set g_votedMapName mp_other\n",
       "Set next map to: mp_other and gametype to: <14>war"},
      {"", "callvote typemap war mp_elsewhere", "", "e \"Voting for map mp_elsewhere is disabled on this server\""},
      {"", "callvote g_gametype dm", "set g_gametype dm; map_restart\n", "Set gametype to: <15>dm and restart"},
      {"", "callvote map mp_other", "set g_votedMapName mp_other\n", "Set next map to: mp_other"},
      // Only whole names: a part of a map or game type name, or a game type without its script.
      {"", "callvote map mp_oth", "", "e \"This server does not allow voting for maps which aren't part of map-rotation\""},
      {"", "callvote map map", "", "e \"This server does not allow voting for maps which aren't part of map-rotation\""},
      {"", "callvote typemap war mp_", "", "e \"Voting for map mp_ is disabled on this server\""},
      {"", "callvote g_gametype ctf", "", "e \"Voting for gametype ctf is disabled on this server\""},
      {"", "callvote g_gametype d", "", "e \"Voting for gametype d is disabled on this server\""},
      {"", "callvote map_rotate", "map_rotate\n", "Switch to next map now"},
      {"g_votedMapName mp_other", "callvote map_rotate", "map mp_other; set g_votedMapName \"\"\n",
       "Switch to next map now"},
      {"g_votedGametype war", "callvote map_rotate",
       "set g_gametype war; map mp_other; set g_votedGametype \"\"; set g_votedMapName \"\"\n",
       "Switch to next map now"},
      {"g_voteVoteGametypes dm sd", "callvote g_gametype war", "",
       "e \"Voting for gametype war is disabled on this server\""},
      {"", "callvote typemap war mp_other", "", "e \"Voting for gametype war is disabled on this server\""},
      {"", "callvote g_gametype sd", "set g_gametype sd; map_restart\n", "Set gametype to: <15>sd and restart"},
      {"", "callvote g_gametype s", "", "e \"Voting for gametype s is disabled on this server\""},
      {"g_voteAllowMap 2", "callvote map mp_votable", "set g_votedMapName mp_votable\n", "Set next map to: mp_votable"},
      {"", "callvote map mp_elsewhere", "", "e \"This server does not allow voting for maps which aren't part of map-rotation\""},
      {"g_voteAllowMap 0", "callvote map mp_other", "", "e \"Voting for map is disabled on this server\""},
      {"", "callvote typemap dm mp_other", "", "e \"Voting for typemap is disabled on this server\""},
      {"g_voteAllowRestart 0", "callvote MAP_RESTART", "", "e \"Voting for MAP_RESTART is disabled on this server\""},
      {"g_voteAllowKick 0", "callvote kick Player1", "", "e \"Voting for kick is disabled on this server\""},
  };
  for (const auto &c : cases) {
    if (c.set[0]) {
      const std::string set = c.set;
      // The first blank divides the cvar's name from its value, so a value may have blanks itself:
      // "g_voteVoteGametypes dm sd" sets the cvar to "dm sd".
      Cvar_Set(set.substr(0, set.find(' ')).c_str(), set.substr(set.find(' ') + 1).c_str());
      Init_CallVote();
    }
    level.voteTime = 0;
    level.voteString[0] = '\0';
    g_clients[0].session.voteCount = 0;
    ClearAll();
    Command(0, c.command);
    if (c.voteString[0]) {
      EXPECT_EQ(level.voteString, std::string(c.voteString)) << c.command;
      EXPECT_EQ(Visible(Configstring(14)), c.shown) << c.command;
      EXPECT_NE(level.voteTime, 0) << c.command;
    } else {
      // For a refused vote, shown holds the reply to the caller instead of the text of the vote.
      EXPECT_EQ(Got(0), std::vector<std::string>{c.shown}) << c.command;
      EXPECT_EQ(level.voteTime, 0) << c.command;
    }
  }
  for (const char *name : {"sv_mapRotation", "g_votedMapName", "g_votedGametype", "g_voteVoteGametypes",
                           "g_voteAllowMap", "g_voteAllowRestart", "g_voteAllowKick"})
    Cvar_Reset(name);
  // The permitted kinds are worked out by this call and not at each vote, so it has to run again
  // after the cvars are back.
  Init_CallVote();
  g_scr_data.gametype = savedTypes;
  std::filesystem::remove(bsp);
}

TEST_F(ClientCommandsTest, AVoteNeedsVotingOnAndARunningVoteAndAPassedOneRunsWhenTheNextIsCalled) {
  Command(1, "vote yes");
  EXPECT_EQ(Got(1), std::vector<std::string>{"e \"GAME_NOVOTEINPROGRESS\""});
  EXPECT_EQ(level.voteYesCount + level.voteNoCount, 0);

  // A passed vote waiting for its three seconds is run at once when another one is called.
  Cvar_Set("zv_passed", "0");
  // The command sets a cvar that serves as a probe, so the test can see whether the passed vote
  // was really run.
  Ar_strncpyz(level.voteString, "set zv_passed 1\n", sizeof(level.voteString));
  level.voteRunTime = level.time + 3000;
  Command(0, "callvote map_restart");
  // The passed command is only queued by the call, so the command buffer has to be executed before
  // the cvar is read.
  Cbuf_Execute();
  EXPECT_EQ(Cvar_VariableIntegerValue("zv_passed"), 1);
  EXPECT_EQ(level.voteRunTime, 0);
  // The new vote uses the same string, so the old one must have been queued before it was
  // overwritten.
  EXPECT_EQ(level.voteString, std::string("map_restart\n"));

  level.voteTime = 0;
  Cvar_Set("g_allowVote", "0");
  ClearAll();
  Command(0, "callvote map_restart");
  EXPECT_EQ(Got(0), std::vector<std::string>{"e \"GAME_VOTINGNOTENABLED\""});
  EXPECT_EQ(level.voteTime, 0);
  Cvar_Reset("g_allowVote");
}

// The server console's echo of a chat line: dead mark, team label and colour as configured.
TEST_F(ClientCommandsTest, ChatIsEchoedOnTheConsoleWithDeadMarkAndTeamLabel) {
  Team(0, TEAM_ALLIES);
  Team(1, TEAM_AXIS);
  g_clients[1].session.sessionState = SESS_STATE_DEAD;
  // With g_conrichsay at 0 the echo is the plain "Say" form, without marks or colour even when
  // com_ansiColor is 1. The team label appears only for team chat, whereas the dead mark also
  // appears in open chat.
  const struct {
    const char *conrichsay;
    const char *ansi;
    int speaker;
    const char *command;
    const char *echo;
  } cases[] = {
      {"1", "0", 0, "say_team go", "(Attack)Player0: go\n"},
      {"1", "0", 1, "say_team wait", "(Dead)(Defence)Player1: wait\n"},
      {"1", "0", 0, "say hi", "Player0: hi\n"},
      {"1", "1", 0, "say_team go", "\x1b[1;34m(Attack)Player0\x1b[0m: go\n"},
      {"1", "1", 1, "say hi", "\x1b[0;33m(Dead)Player1\x1b[0m: hi\n"},
      {"0", "1", 1, "say_team wait", "Say Player1: wait\n"},
  };
  for (const auto &c : cases) {
    Cvar_Set("g_conrichsay", c.conrichsay);
    Cvar_Set("com_ansiColor", c.ansi);
    print_capture::Take();
    Command(c.speaker, c.command);
    EXPECT_NE(print_capture::Take().find(c.echo), std::string::npos) << Visible(c.echo);
  }
  Cvar_Reset("g_conrichsay");
  Cvar_Reset("com_ansiColor");
}

TEST_F(ClientCommandsTest, WithoutOldVotingTheScriptsCountTheVotes) {
  Cvar_Set("g_oldVoting", "0");
  ReleaseHudElems();
  // The script prints each "vote" notify that player 1 gets, so its output shows the ballots in
  // order.
  ASSERT_TRUE(Start("main()\n{\n  getentbynum(1) thread watch();\n}\n"
                    "watch()\n{\n  for (;;)\n  {\n    self waittill(\"vote\", v);\n    out(v);\n  }\n}\n"));
  Command(0, "callvote map_restart");
  EXPECT_EQ(Configstring(15), "1") << "the caller's yes still counts";
  Command(1, "vote 1");
  Frames(1);
  Command(1, "vote nope");
  Frames(1);
  // The words are turned into plain "yes" and "no" before the script sees them: "1" becomes yes
  // and "nope" becomes no. The game's own count stays at the caller's 1.
  EXPECT_EQ(Collect(), "yes\nno\n");
  EXPECT_EQ(level.voteYesCount, 1);
}

TEST_F(ClientCommandsTest, FogSetsItsConfigstringAndOpaqueDistance) {
  // The second number is the far distance. With the third at 1 the fog is opaque from there on, so
  // 900 is stored together with its square, 810,000.
  G_setfog("100 900 1 0.5 0.5 0.5 0");
  EXPECT_EQ(Configstring(9), "100 900 1 0.5 0.5 0.5 0");
  EXPECT_FLOAT_EQ(level.fogOpaqueDist, 900);
  EXPECT_FLOAT_EQ(level.fogOpaqueDistSqrd, 810000);
  for (const char *off : {"100 900 0.5 0.5 0.5 0.5 0", "", "garbage"}) {
    // A third number of 0.5, an empty string and one without numbers all mean that nothing is
    // hidden by fog, expressed as the largest float so that no distance reaches it.
    G_setfog(off);
    EXPECT_EQ(level.fogOpaqueDist, FLT_MAX) << off;
  }
}

TEST_F(ClientCommandsTest, ConsoleSayReachesEveryoneAndOtherWordsAreNotTheGames) {
  // Console words come through the Cmd tokenizer and not the SV_Cmd one used for clients. The
  // quotes around "restart" are lost when the words are joined again.
  Cmd_TokenizeString("say server \"restart\" soon");
  EXPECT_TRUE(ConsoleCommand());
  Cmd_EndTokenizedString();
  EXPECT_EQ(Got(1), std::vector<std::string>{"e \"GAME_SERVER<15>: server restart soon\""});
  Cmd_TokenizeString("entitylist");
  EXPECT_TRUE(ConsoleCommand());
  Cmd_EndTokenizedString();
  EXPECT_NE(print_capture::Take().find("  1: 'Player', 'player'\n"), std::string::npos);
  Cmd_TokenizeString("nothing");
  // False tells the caller that the word is not one of the game's, while the two words above are
  // reported as handled.
  EXPECT_FALSE(ConsoleCommand());
  Cmd_EndTokenizedString();
}

}  // namespace
