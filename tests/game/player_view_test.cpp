// The view, menu, sound, message, cvar, perk, score and button half of the player methods: a
// table of script calls with the game commands they send and the player-state changes they make,
// and the spawn point drop.
#include <cmath>
#include <string>
#include <vector>

#include "bg/bg_pmove.h"
#include "player_script_fixture.h"

namespace {

class PlayerViewTest : public PlayerScriptTest {
 protected:
  void SetUp() override {
    PlayerScriptTest::SetUp();
    player_ = Player(0);
    ps_ = &player_->client->ps;
    // Scripts pass the name of a menu, selector, shock or sound, and the methods turn it into a
    // number by its configstring slot. With the menu name in slot 1970 + 2, openmenu sends "t 2";
    // the sound in 1342 + 5 is sent as "s 5".
    SetConfigstring(1970 + 2, "team_marinesopfor");  // script menu 2
    SetConfigstring(827, "map_artillery_selector");  // location selector 1
    SetConfigstring(1954 + 1, "pain_shock");         // shell shock 1
    SetConfigstring(1342 + 5, "ui_ping");            // sound alias 5
    Commands(0);
  }

  // The statements bring their own semicolons and reach player 0 as p. The result is the text of
  // out() followed by the first error, if there is one.
  std::string On(const std::string &statements) {
    return Run("main()\n{\n  p = getentbynum(0);\n  " + statements + "\n}\n");
  }

  gentity_s *player_ = nullptr;
  playerState_s *ps_ = nullptr;
};

TEST_F(PlayerViewTest, CommandsSentToThePlayersClient) {
  // Some rows pin down lenient handling: a menu name matches in any letter case, omitted reverb
  // values become 1 0.5 0, and an unknown shock name is sent as index 0 instead of raising an
  // error. Double quotes inside a dvar value become single ones, since the value itself travels
  // between double quotes. Rows that end in an error expect no command.
  const struct {
    const char *statements;
    const char *out;
    std::vector<std::string> commands;
  } cases[] = {
      {"out(p openmenu(\"TEAM_MARINESOPFOR\"));", "1\n", {"t 2"}},
      {"out(p openmenunomouse(\"team_marinesopfor\"));", "1\n", {"t 2 1"}},
      {"p openmenu(\"nothing\");", "error: Menu 'nothing' was not precached\n", {}},
      {"p closemenu(); p closeingamemenu();", "", {"u", "L"}},
      {"p setreverb(\"snd_enveffectsprio_level\", \"hall\");", "", {"r 1 \"hall\" 1 0.5 0"}},
      {"p setreverb(\"snd_enveffectsprio_shellshock\", \"cave\", 0.25, 0.75, 2);", "", {"r 2 \"cave\" 0.25 0.75 2"}},
      {"p setreverb(\"loud\", \"hall\");",
       "error: priority must be 'snd_enveffectsprio_level' or 'snd_enveffectsprio_shellshock'\n",
       {}},
      {"p deactivatereverb(\"snd_enveffectsprio_shellshock\", 1.5);", "", {"D 2 1.5"}},
      {"p setchannelvolumes(\"snd_channelvolprio_pain\", \"pain_shock\");", "", {"E 2 1 0"}},
      {"p setchannelvolumes(\"snd_channelvolprio_shellshock\", \"unknown\", 3);", "", {"E 3 0 3"}},
      {"p deactivatechannelvolumes(\"snd_channelvolprio_holdbreath\");", "", {"F 1 0"}},
      {"p deactivatechannelvolumes(\"x\");",
       "error: priority must be 'snd_channelvolprio_holdbreath', 'snd_channelvolprio_pain', or "
       "'snd_channelvolprio_shellshock'\n",
       {}},
      {"p iprintln(&\"MP_HELLO\", 3); p iprintlnbold(\"4\");",
       "",
       {"f \"MP_HELLO\x15"
        "3\"",
        "g \"\x15"
        "4\""}},
      {"p setclientdvar(\"ui_x\", \"say \\\"hi\\\"\");", "", {"v ui_x \"say 'hi'\""}},
      {"p setclientdvar(\"ui_x\", 5);", "", {"v ui_x \"5\""}},
      {"p setclientdvar(\"ui_x\", &\"MP_A\", \"1\");",
       "",
       {"v ui_x \"MP_A\x15"
        "1\""}},
      {"p setclientdvar(\"bad name\", 1);", "error: Dvar bad name has an invalid dvar name\n", {}},
      {"p setclientdvars(\"a\", 1, \"b\", \"x\\\"y\");", "", {"v a \"1\" b \"x'y\""}},
      {"p setclientdvars(\"a\");",
       "error: Not enough parameters to setclientdvar() - must be an even number of "
       "parameters (dvar, value, dvar, value, etc.)\n",
       {}},
      {"p playlocalsound(\"ui_ping\"); p stoplocalsound(\"ui_ping\");", "", {"s 5", "k 5"}},
      {"p updatescores();", "", {"H 5", "G 7"}},
  };
  // Read by the updatescores row, which sends the allies' score as "H 5" and then that of the axis
  // as "G 7".
  level.teamScore[TEAM_ALLIES] = 5;
  level.teamScore[TEAM_AXIS] = 7;
  for (const auto &c : cases) {
    EXPECT_EQ(On(c.statements), c.out) << c.statements;
    EXPECT_EQ(Commands(0), c.commands) << c.statements;
  }
  // The usage texts are long; the report shows them whole.
  for (const char *call : {"p setreverb(\"snd_enveffectsprio_level\");", "p deactivatereverb();",
                           "p setchannelvolumes(\"snd_channelvolprio_pain\");", "p deactivatechannelvolumes();"}) {
    // The returned text is ignored and the full printed report searched instead. The empty command
    // list shows that the argument check comes before anything is sent.
    On(call);
    EXPECT_NE(printed_.find("USAGE: player "), std::string::npos) << call;
    EXPECT_TRUE(Commands(0).empty()) << call;
  }
}

TEST_F(PlayerViewTest, ScriptChatIsSaidInThePlayersNameAndTheScoreboardShownToHim) {
  Player(1);
  // Opposite teams let the test tell sayall from sayteam by whether client 1 hears the line.
  g_clients[0].session.netClientState.team = TEAM_AXIS;
  g_clients[1].session.netClientState.team = TEAM_ALLIES;
  Commands(1);
  EXPECT_EQ(On("p sayall(&\"MP_HELLO\", \"3\");"), "");
  const std::vector<std::string> all = {"h \"\x15\x15^9Player0^7: ^7\x14MP_HELLO\x15" "3\""};
  EXPECT_EQ(Commands(1), all);
  EXPECT_EQ(On("p sayteam(\"4\");"), "");
  EXPECT_TRUE(Commands(1).empty()) << "the other team does not hear team chat";
  // Client 0 was not drained after sayall, so both lines are expected here in order. His copy of
  // the first has ^8 where client 1, on the other team, got ^9. The literals are split before "3"
  // and "4" because those digits would otherwise become part of the escape \x15.
  EXPECT_EQ(Commands(0), (std::vector<std::string>{"h \"\x15\x15^8Player0^7: ^7\x14MP_HELLO\x15" "3\"",
                                                   "i \"\x15\x15^8(\x14GAME_AXIS\x15)Player0^7: ^5\x14\x15" "4\""}));
  G_Spawn();
  EXPECT_EQ(On("p sayall(getentbynum(72));"), "error: Entity is not a player\n");
  EXPECT_TRUE(Commands(1).empty());

  // The ranking is filled by hand with client 0 alone. The rfind call with position 0 below tests
  // that the message begins with "b 1 ".
  level.connectedCount = 1;
  level.rankedClients[0] = 0;
  EXPECT_EQ(On("p showscoreboard();"), "");
  const std::vector<std::string> board = Commands(0);
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0].rfind("b 1 ", 0), 0u) << board[0];
  EXPECT_TRUE(Commands(1).empty());

  EXPECT_EQ(On("p setactionslot(4, \"altmode\");"), "");
  // Script slots count from 1 and this array from 0, so slot 4 is index 3.
  EXPECT_EQ(ps_->actionSlotType[3], 2);
}

TEST_F(PlayerViewTest, AClientStillConnectingGetsNoMenu) {
  // The menu name is a precached one, so the 0 comes from the connection state, and the call
  // raises no script error.
  player_->client->session.connected = CON_CONNECTING;
  EXPECT_EQ(On("out(p openmenu(\"team_marinesopfor\"));"), "0\n");
  EXPECT_TRUE(Commands(0).empty());
}

TEST_F(PlayerViewTest, DeathmatchScoresNameThePlayerAndTheBestOther) {
  Player(1);
  Player(2);
  // Scores are set after the Player() calls because those zero the client record. Client 1 thus
  // stays at 0 and ranks behind client 2, which leaves client 2 as the best other.
  g_clients[0].session.score = 3;
  g_clients[2].session.score = 9;
  level.connectedCount = 3;
  level.rankedClients[0] = 0;
  level.rankedClients[1] = 2;
  level.rankedClients[2] = 1;
  EXPECT_EQ(On("p updatedmscores();"), "");
  EXPECT_EQ(Commands(0), (std::vector<std::string>{"I 0 3", "I 2 9"}));
}

TEST_F(PlayerViewTest, StateChangesOfThePlayer) {
  // setorigin puts the player one unit above the given point, and the new place has to show in
  // both the player state and the entity.
  EXPECT_EQ(On("p setorigin((0, 0, 0)); out(p.origin);"), "(0, 0, 1)\n");
  EXPECT_EQ(ps_->origin[2], 1.0f);
  EXPECT_EQ(ps_->eFlags & EF_TELEPORT_BIT, EF_TELEPORT_BIT);
  EXPECT_TRUE(player_->r.isLinked);
  EXPECT_EQ(player_->s.lerp.pos.trBase[2], 1.0f);
  // The view keeps its pitch of 30 while the entity takes the yaw alone, so p.angles is (0, 90,
  // 0).
  EXPECT_EQ(On("p setplayerangles((30, 90, 0)); out(p getplayerangles(), p.angles);"), "(30, 90, 0) (0, 90, 0)\n");
  ps_->velocity[0] = 12;
  // The rows act on one player in turn, and the checks after the loop read what has piled up, so
  // moving a row can change them. The failing setrank(1, 300), for example, still replaces rank 12
  // with 1 but leaves the prestige at 3.
  const struct {
    const char *statements;
    const char *out;
  } cases[] = {
      {"out(p getvelocity());", "(12, 0, 0)\n"},
      {"p freezecontrols(true); p disableweapons(); p allowads(false); p allowjump(false); p allowsprint(false);", ""},
      {"p setviewmodel(\"\");", "error: usage: setviewmodel(<model name>)\n"},
      {"p setentertime(4000); p setrank(12, 3);", ""},
      {"p setrank(256);", "error: '256' is an illegal rank value.  Must be less than 256.\n"},
      {"p setrank(1, 300);", "error: '300' is an illegal prestige value.  Must be less than 256.\n"},
      {"p setactionslot(5, \"\");", "error: Invalid slot (5) given, expecting 1 - 4\n"},
      {"p setactionslot(1, \"weapon\", \"sample_rifle_mp\"); p setactionslot(2, \"nightvision\");", ""},
      {"p setactionslot(3, \"weapon\", \"nothing\");", "error: Unknown weapon name \"nothing\".\n"},
      {"p setactionslot(3, \"grenade\");", "error: Invalid option\n"},  // the report shows the text up to its ": "
      {"p allowspectateteam(\"axis\", false); p allowspectateteam(\"freelook\", false); "
       "p allowspectateteam(\"axis\", true);",
       ""},
      {"p allowspectateteam(\"red\", true);", "error: team must be \"axis\", \"allies\", \"none\", or \"freelook\"\n"},
      {"p setperk(\"specialty_pistoldeath\"); out(p hasperk(\"specialty_pistoldeath\"), p hasperk(\"specialty_rof\"));",
       "1 0\n"},
      {"p setperk(\"specialty_flying\");", "error: Unknown perk\n"},
      {"p pingplayer(); out(p isonground(), p playerads(), p istalking());", "0 0 0\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(On(c.statements), c.out) << c.statements;
  const gclient_s *client = player_->client;
  EXPECT_EQ(client->controlsFrozen, 1);
  EXPECT_EQ(ps_->weapFlags & 0xA0, 0xA0);
  EXPECT_EQ(ps_->pm_flags & (PMF_NO_JUMP | PMF_NO_SPRINT), PMF_NO_JUMP | PMF_NO_SPRINT);
  EXPECT_EQ(client->session.enterTime, 4000);
  EXPECT_EQ(client->session.netClientState.rank, 1);  // the failed prestige came after the rank
  EXPECT_EQ(client->session.netClientState.prestige, 3);
  EXPECT_EQ(ps_->actionSlotType[0], 1);
  EXPECT_EQ(ps_->actionSlotParam[0], player_test::WEAPON_RIFLE);
  EXPECT_EQ(ps_->actionSlotType[1], 3);
  // The axis were blocked and then allowed again, so the freelook bit is the one that remains.
  EXPECT_EQ(client->session.spectateBlocked, 0x10);
  EXPECT_EQ(ps_->perks, 1 << 7);
  EXPECT_EQ(client->session.netClientState.perks, 1 << 7);
  EXPECT_NE(ps_->eFlags & 0x400000, 0);
  EXPECT_EQ(client->pingTime, level.time + 3000);
  EXPECT_EQ(
      On("p enableweapons(); p allowjump(true); p setactionslot(1, \"\"); p unsetperk(\"specialty_pistoldeath\");"),
      "");
  EXPECT_EQ(ps_->weapFlags & 0x80, 0);
  EXPECT_EQ(ps_->pm_flags & PMF_NO_JUMP, 0);
  EXPECT_EQ(ps_->actionSlotType[0], 0);
  EXPECT_EQ(ps_->perks, 0);
  // Written directly so that clearperks has several bits to clear, not just one that a script had
  // set.
  ps_->perks = 0xff;
  EXPECT_EQ(On("p clearperks();"), "");
  EXPECT_EQ(ps_->perks, 0);
}

TEST_F(PlayerViewTest, ButtonsGroundTalkingAndLocationSelection) {
  gclient_s *client = player_->client;
  // Two bits are set in each field and four of the seven button answers are 1: a button counts
  // when it is held and also when it was merely pressed since the last frame.
  client->newButtons = 0x1 | 0x4000;  // pressed and released between two frames
  client->buttons = 0x20 | 0x800;
  ps_->groundEntityNum = ENTITYNUM_WORLD_GAME;
  client->lastVoicePacketTime = level.time - 100;
  EXPECT_EQ(On("out(p attackbuttonpressed(), p usebuttonpressed(), p meleebuttonpressed(), p fragbuttonpressed(), "
               "p adsbuttonpressed(), p secondaryoffhandbuttonpressed(), p buttonpressed(\"x\"), p isonground(), "
               "p istalking());"),
            "1 1 0 1 1 0 0 1 1\n");
  level.compassMapWorldSize[1] = 2000;
  EXPECT_EQ(On("p beginlocationselection(\"map_artillery_selector\", 500);"), "");
  // The low two bits hold the selector number and the radius starts at bit 2, as a share of the
  // map size in steps of 1/63. Here 500 / 2000 * 63 = 15.75 rounds to 16, so the value is 1 | 64 =
  // 65.
  EXPECT_EQ(ps_->locationSelectionInfo, 1 | (16 << 2));
  EXPECT_EQ(On("p beginlocationselection(\"map_artillery_selector\");"), "");
  // Without a radius the share is 9.45 / 63: 9.45 + 0.5 is floored to 9, which gives 1 | 36 = 37.
  EXPECT_EQ(ps_->locationSelectionInfo, 1 | (static_cast<int>(floorf(63.0f * (9.45f / 63.0f) + 0.5f)) << 2));
  EXPECT_EQ(On("p beginlocationselection(\"map_artillery_selector\", 0);"),
            "error: Radius of location selector must be greater than zero\n");
  EXPECT_EQ(On("p beginlocationselection(\"nothing\");"), "error: Location selector 'nothing' was not precached\n");
  EXPECT_EQ(On("p endlocationselection();"), "");
  EXPECT_EQ(ps_->locationSelectionInfo, 0);
}

TEST_F(PlayerViewTest, SpawnPointsDropOntoTheFloorBelow) {
  // This is entity 72, the number used in the scripts below. It serves for each drop in turn, so
  // G_SetOrigin has to give it a new starting point before every run.
  gentity_s *spot = G_Spawn();
  const float high[3] = {-100, -100, 120};
  G_SetOrigin(spot, high);
  EXPECT_EQ(Run("main()\n{\n  getentbynum(72) placespawnpoint();\n}\n"), "");
  EXPECT_NEAR(spot->r.worldOrigin[2], 0.0f, 0.2f);
  EXPECT_EQ(spot->r.worldOrigin[0], -100.0f);
  EXPECT_EQ(spot->s.groundEntityNum, ENTITYNUM_WORLD_GAME);
  EXPECT_NE(g_entities[ENTITYNUM_WORLD_GAME].flags & FL_GROUND_ENT, 0);
  // Under a shelf the spot rises only until the capsule meets the shelf, so it drops back to the
  // floor instead of onto the shelf.
  bspwriter::Map shelf = world_test::Room();
  // The shelf fills heights 100 to 116 for x and y from -200 to -100. At (-150, -150) the starting
  // height therefore decides the result: from 10 the spot ends on the floor at 0, from 120 on the
  // shelf at 116.
  shelf.brushes.push_back(bspwriter::Box({-200, -200, 100}, {-100, -100, 116}, bspwriter::Material{"room_wall", 0, 1}));
  LoadWorld(shelf);
  const float under[3] = {-150, -150, 10};
  G_SetOrigin(spot, under);
  EXPECT_EQ(Run("main()\n{\n  getentbynum(72) placespawnpoint();\n}\n"), "");
  EXPECT_NEAR(spot->r.worldOrigin[2], 0.0f, 0.2f);
  const float onTop[3] = {-150, -150, 120};
  G_SetOrigin(spot, onTop);
  EXPECT_EQ(Run("main()\n{\n  getentbynum(72) placespawnpoint();\n}\n"), "");
  EXPECT_NEAR(spot->r.worldOrigin[2], 116.0f, 0.2f) << "above the shelf it lands on the shelf";
  // Back to the plain room for the last case; the spot entity stays in use across these world
  // changes.
  LoadWorld(world_test::Room());
  // Inside the pillar: the warning names the starting point, and the spot is placed all the same.
  const float buried[3] = {112, 0, 10};
  G_SetOrigin(spot, buried);
  EXPECT_EQ(Run("main()\n{\n  getentbynum(72) placespawnpoint();\n}\n"), "");
  EXPECT_NE(printed_.find("WARNING: Spawn point entity 72 is in solid at (112, 0, 10)\n"), std::string::npos)
      << spot->r.worldOrigin[2];
}

}  // namespace
