// Display message texts built from script arguments (markers, player names, the letter and
// escape-byte checks, the buffer limit), the game messages and announcements sent with them, the
// obituary event and the game type's killed and last-stand callbacks.
#include <string>
#include <vector>

#include "core/cvar.h"
#include "game/g_client_script.h"
#include "player_script_fixture.h"

namespace {

// Kept outside the fixture because testmsg is a plain function and its script call hands no value
// back.
std::string &Built() {
  static std::string text;
  return text;
}

// testmsg(size, parts...): the message text of the parts in a buffer of that size, kept for the
// test; the buffer is checked to stay terminated within its size.
void GScr_TestMessage() {
  // The size argument must lie within 1 to 2048, since the terminator search reads that many bytes
  // of this array. The 'x' filling matters: in a zeroed buffer a missing terminator would go
  // unnoticed.
  char buffer[2048];
  memset(buffer, 'x', sizeof(buffer));
  const int size = Scr_GetInt(0);
  Built() = "<unset>";
  // Parameter 0 is the size, so the parts run from index 1 to the last parameter. For
  // testmsg(1024) that is 1 to 0, an empty range that must give an empty text.
  Scr_ConstructMessageString(1, static_cast<int>(Scr_GetNumParam()) - 1, "Test Message", buffer,
                             static_cast<unsigned int>(size));
  Built() = memchr(buffer, 0, static_cast<size_t>(size)) ? buffer : "<unterminated>";
}

class PlayerMessagesTest : public PlayerScriptTest {
 protected:
  static void SetUpTestSuite() {
    PlayerScriptTest::SetUpTestSuite();
    Scr_AddFunction("testmsg", GScr_TestMessage, 0);
  }
  void SetUp() override {
    PlayerScriptTest::SetUp();
    Player(0);
    Cvar_RegisterBool("loc_warnings", false, 0, "Enable localization warnings");
    Cvar_RegisterBool("loc_warningsAsErrors", false, 0, "Throw an error for any unlocalized string");
  }
  // The letter test ends with both cvars switched on; without this reset its warnings and errors
  // could carry over into later tests.
  void TearDown() override {
    Cvar_Set("loc_warnings", "0");
    Cvar_Set("loc_warningsAsErrors", "0");
    PlayerScriptTest::TearDown();
  }

  // The text of testmsg(args), or the error the build raised.
  std::string Message(const std::string &args) {
    Built().clear();
    const std::string out = Run("main()\n{\n  testmsg(" + args + ");\n}\n");
    // testmsg writes nothing to out(), so a non-empty result of Run() is a report, whose closing
    // newline is cut for the comparison.
    if (!out.empty()) return out.substr(0, out.size() - 1);
    return player_test::Visible(Built());
  }
};

TEST_F(PlayerMessagesTest, PiecesGetTheirMarkersAndPlayersTheirDisplayName) {
  Ar_strncpyz(svs.clients[0].clanTag, "CL", sizeof(svs.clients[0].clanTag));
  Player(1);
  // Byte 0x15 precedes plain text, numbers and player names, and 0x14 a localized reference, which
  // goes without when it comes first. An empty plain string adds nothing at all, while an empty
  // reference in second place still adds its marker. chr(20) and chr(21) are these same two bytes,
  // which is why script text may not contain them.
  const struct {
    const char *args;
    const char *text;
  } cases[] = {
      {"1024", ""},
      {"1024, &\"MP_KILLED\"", "MP_KILLED"},
      {"1024, \"3\", &\"MP_KILLED\"", "<15>3<14>MP_KILLED"},
      {"1024, &\"MP_A\", &\"MP_B\"", "MP_A<14>MP_B"},
      {"1024, \"3\", \"4\"", "<15>3<15>4"},
      {"1024, 12, 1.5", "<15>12<15>1.5"},
      {"1024, \"\", \"4\"", "<15>4"},
      {"1024, &\"MP_A\", &\"\"", "MP_A<14>"},
      {"1024, getentbynum(0)", "<15>[CL]Player0^7"},
      {"1024, \"1 \", getentbynum(1)", "<15>1 <15>Player1^7"},
      // One character of any kind is a reference; longer ones are words of letters, digits, _.
      {"1024, &\"?\"", "?"},
      {"1024, &\"AB_CD9\"", "AB_CD9"},
      {"1024, &\"AB CD\"",
       "error: Illegal localized string reference: AB CD must contain only alpha-numeric characters and underscores"},
      {"1024, \"1\" + chr(21)", "error: bad escape character (21) present in string"},
      {"1024, chr(20)", "error: bad escape character (20) present in string"},
      {"1024, getentbynum(72)", "error: Entity is not a player"},
  };
  G_Spawn();  // entity 72, no client
  for (const auto &c : cases) EXPECT_EQ(Message(c.args), c.text) << c.args;
}

// The name literal is split after \x15 because a hex escape takes in the hex digits that follow
// it, and the "e" of "er" is one.
TEST_F(PlayerMessagesTest, ControlBytesOfAPlayersNameAreNotForwarded) {
  // 0x14..0x16 become '.', other control bytes are dropped: a name cannot break the command
  // text the message travels in.
  Ar_strncpyz(svs.clients[0].name,
              "Pl\nay\x15"
              "er\x01",
              sizeof(svs.clients[0].name));
  EXPECT_EQ(Message("1024, getentbynum(0)"), "<15>Play.er^7");
}

// printed_ holds the output of the latest run alone, so each search in it has to follow the
// Message() call it checks. A warning leaves the text intact, whereas the error setting wins even
// while loc_warnings is still on.
TEST_F(PlayerMessagesTest, LettersInPlainTextWarnOrFailOnlyWhenAsked) {
  EXPECT_EQ(Message("1024, \"Hello\""), "<15>Hello");
  EXPECT_EQ(printed_.find("Non-localized"), std::string::npos);
  Cvar_Set("loc_warnings", "1");
  EXPECT_EQ(Message("1024, \"Hello\""), "<15>Hello");
  EXPECT_NE(printed_.find("WARNING: Non-localized Test Message string is not allowed to have letters in "
                          "it. Must be changed over to a localized string: \"Hello\"\n"),
            std::string::npos);
  EXPECT_EQ(Message("1024, \"12:30\""), "<15>12:30");
  Cvar_Set("loc_warningsAsErrors", "1");
  EXPECT_EQ(Message("1024, \"Hello\""),
            "error: non-localized Test Message strings are not allowed to have letters in them: \"Hello\"");
}

TEST_F(PlayerMessagesTest, TextsThatDoNotFitTheirBufferAreRefusedAndStayTerminated) {
  const std::string tooLong = "error: Test Message is too long. Max length is 1023\n";
  const std::string refused = tooLong.substr(0, tooLong.size() - 1);
  // Marker and digits: 1 + 1021 = 1022 bytes fit a buffer of 1023 with the NUL; one more does not.
  EXPECT_EQ(Message("1023, strRepeat(\"1\", 1021)").size(), 1022u + 3u);  // "<15>" is 4 shown for 1 byte
  EXPECT_EQ(Message("1023, strRepeat(\"1\", 1022)"), refused);
  // Each part has its own marker: 1 + 1000 + 1 + 20 = 1022 bytes fit, and one digit more is
  // refused. Visible() turns a marker byte into 4 characters, 3 extra for each, hence the 6.
  EXPECT_EQ(Message("1023, strRepeat(\"1\", 1000), strRepeat(\"2\", 20)").size(), 1022u + 6u);
  EXPECT_EQ(Message("1023, strRepeat(\"1\", 1000), strRepeat(\"2\", 21)"), refused);
  // A first reference has no marker, yet it must leave room for one.
  EXPECT_EQ(Message("1023, &\"" + std::string(1021, 'A') + "\""), std::string(1021, 'A'));
  // 1022 letters and the NUL would fill the 1023 bytes exactly; the byte reserved for a marker is
  // what makes this one fail.
  EXPECT_EQ(Message("1023, &\"" + std::string(1022, 'A') + "\""), refused);
  EXPECT_EQ(Message("1, \"\""), "error: Test Message is too long. Max length is 1");
}

TEST_F(PlayerMessagesTest, GameMessagesAndAnnouncementsReachTheirPlayers) {
  Player(1);
  const struct {
    const char *call;
    std::vector<std::string> to0;
    std::vector<std::string> to1;
  } cases[] = {
      {"iprintln(\"1\", &\"MP_X\")",
       {"f \"\x15"
        "1\x14MP_X\""},
       {"f \"\x15"
        "1\x14MP_X\""}},
      {"iprintlnbold(&\"MP_X\")", {"g \"MP_X\""}, {"g \"MP_X\""}},
      {"getentbynum(1) iprintln(&\"MP_Y\")", {}, {"f \"MP_Y\""}},
      {"getentbynum(0) iprintlnbold(\"5\")",
       {"g \"\x15"
        "5\""},
       {}},
      {"announcement(&\"MP_Z\", \"2\")",
       {"c \"MP_Z\x15"
        "2\" 2"},
       {"c \"MP_Z\x15"
        "2\" 2"}},
      {"clientannouncement(getentbynum(1), &\"MP_Z\")", {}, {"c \"MP_Z\" 2"}},
  };
  for (const auto &c : cases) {
    // Commands() marks what it returns as sent and acknowledged, so draining both clients here
    // keeps leftovers of the setup and of the previous case out of the comparison.
    Commands(0);
    Commands(1);
    EXPECT_EQ(Run(std::string("main()\n{\n  ") + c.call + ";\n}\n"), "") << c.call;
    EXPECT_EQ(Commands(0), c.to0) << c.call;
    EXPECT_EQ(Commands(1), c.to1) << c.call;
  }
}

TEST_F(PlayerMessagesTest, ALongMessageOrNameIsSentCutNotEndingTheMap) {
  Commands(0);
  // A name far beyond any text buffer gives its error, cut, and nothing else.
  const std::string out =
      Run("main()\n{\n  iprintln(strRepeat(\"1\", 1020));\n  announcement(strRepeat(\"2\", 1020));\n"
          "  getentbynum(0) setactionslot(1, \"weapon\", strRepeat(\"w\", 5000));\n}\n");
  EXPECT_EQ(out.substr(0, 32), "error: Unknown weapon name \"wwww");
  // Taken before the obituary run, so the list holds what the first script sent: its two messages
  // and nothing from the failing setactionslot.
  const std::vector<std::string> sent = Commands(0);
  EXPECT_EQ(
      Run("main()\n{\n  obituary(getentbynum(0), undefined, \"none\", strRepeat(\"M\", 2000));\n}\n").substr(0, 36),
      "error: Unknown means of death \"MMMMM");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].substr(0, 5),
            "f \"\x15"
            "1");
  EXPECT_EQ(sent[1].substr(0, 5),
            "c \"\x15"
            "2");
}

TEST_F(PlayerMessagesTest, ObituaryIsABroadcastEventNamingVictimAttackerAndIcon) {
  Player(1);
  EXPECT_EQ(Run("main()\n{\n  obituary(getentbynum(0), undefined, \"sample_rifle_mp\", \"MOD_HEAD_SHOT\");\n"
                "  obituary(getentbynum(0), getentbynum(1), \"sample_rifle_mp\", \"MOD_RIFLE_BULLET\");\n}\n"),
            "");
  const gentity_s *first = &g_entities[GAME_INITIAL_ENTITIES];
  const gentity_s *second = &g_entities[GAME_INITIAL_ENTITIES + 1];
  EXPECT_EQ(first->s.eType, ET_EVENTS + 66);
  EXPECT_EQ(first->s.otherEntityNum, 0);
  EXPECT_EQ(first->s.attackerEntityNum, ENTITYNUM_WORLD_GAME);
  // A head shot puts 8 | 0x80 = 136 in the event parameter where the rifle bullet kill below has
  // the weapon index, 1.
  EXPECT_EQ(first->s.eventParm, 8 | 0x80);
  EXPECT_EQ(first->r.svFlags, SVF_BROADCAST);
  EXPECT_EQ(second->s.attackerEntityNum, 1);
  EXPECT_EQ(second->s.eventParm, player_test::WEAPON_RIFLE);
  EXPECT_EQ(Run("main()\n{\n  obituary(getentbynum(0), undefined, \"none\", \"MOD_NOTHING\");\n}\n"),
            "error: Unknown means of death \"MOD_NOTHING\"\n");
}

TEST_F(PlayerMessagesTest, KilledCallbackSeesItsNineArgumentsInOrder) {
  ReleaseHudElems();
  // Start() stands in for Run() because the callbacks are fired from C++ after the script has
  // started and before its output is collected. Run() would also have released the HUD elements,
  // so that is done by hand above.
  ASSERT_TRUE(
      Start("main()\n{\n}\n"
            "killed(inflictor, attacker, damage, mod, weapon, dir, hitloc, toff, length)\n{\n"
            "  out(inflictor getentitynumber(), isdefined(attacker), damage, mod, weapon, dir, hitloc, toff, "
            "length);\n}\n"));
  const float dir[3] = {1, 0, 0};
  gentity_s *victim = &g_entities[0];
  Scr_PlayerKilled(victim, &g_entities[0], nullptr, 40, 2, player_test::WEAPON_RIFLE, dir, 2, 50, 700);
  // Means of death 16 and -1 have no name and arrive as badMOD. A null direction becomes
  // undefined, and a null attacker makes isdefined() print 0 in the second column.
  Scr_PlayerKilled(victim, &g_entities[0], nullptr, 40, 16, 0, nullptr, 0, 0, 0);
  Scr_PlayerKilled(victim, &g_entities[0], nullptr, 40, -1, 0, nullptr, 18, 0, 0);
  EXPECT_EQ(Collect(),
            "0 0 40 MOD_RIFLE_BULLET sample_rifle_mp (1, 0, 0) head 50 700\n"
            "0 0 40 badMOD defaultweapon_mp undefined none 0 0\n"
            "0 0 40 badMOD defaultweapon_mp undefined gun 0 0\n");
  // The handle was looked up in this test's script, so it is cleared rather than left for a later
  // death to call.
  g_scr_data.playerkilled = 0;
}

}  // namespace
