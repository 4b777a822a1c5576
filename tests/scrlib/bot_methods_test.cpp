// The six bot steering methods called from a script on players of slots 2 and 3 and on an entity
// without a client: what each stores in the bot's steering record, and the texts of their usage,
// sign, action, duration and self errors.
#include <cstring>
#include <string>

#include "../gameworld/world_script_fixture.h"
#include "gameworld/gameworld.h"
#include "server/sv_bots.h"

namespace {

class BotMethodsTest : public WorldScriptTest {
 protected:
  void SetUp() override {
    WorldScriptTest::SetUp();
    LoadWorld(world_test::Room());
    PlacePlayer(2, 0, 0, 0);
    PlacePlayer(3, 100, 100, 0)->client->ps.viewHeightCurrent = 60.0f;
    body_ = G_Spawn();
    PlaceBody(body_, 50, 0, 0);
    memset(g_botai, 0, sizeof(g_botai));
  }

  // The statements run with p the player of slot 2, q the one of slot 3 and b the body; the
  // message of the first run-time error, or "".
  std::string Run(const std::string &body) {
    EXPECT_TRUE(Start("main()\n{\n  p = getentbynum(2);\n  q = getentbynum(3);\n  b = getentbynum(" +
                      std::to_string(body_->s.number) + ");\n" + body + "}\n"));
    const std::string out = Output();
    return out.empty() ? "" : out.substr(0, out.size() - 1);
  }

  gentity_s *body_ = nullptr;
};

TEST_F(BotMethodsTest, SteeringIsStoredInTheBotsRecord) {
  const botMovementInfo_t &bot = g_botai[2];
  EXPECT_EQ(Run("  p botmoveto((10, 20, 30));\n  p botaction(\"+fire\");\n  p botaction(\"+ADS\");\n"), "");
  EXPECT_EQ(bot.moving, 1);
  EXPECT_EQ(bot.target[0], 10.0f);
  EXPECT_EQ(bot.target[1], 20.0f);
  EXPECT_EQ(bot.buttons, 0x1 | 0x80800);
  EXPECT_EQ(Run("  p botaction(\"-FIRE\");\n"), "");
  EXPECT_EQ(bot.buttons, 0x80800);

  EXPECT_EQ(Run("  p botlookat((100, 100, 60), 1);\n"), "");
  EXPECT_EQ(bot.lookFrames, 20);
  EXPECT_EQ(bot.yawStep, 409);
  EXPECT_EQ(Run("  p botlookatplayer(q);\n"), "");
  EXPECT_EQ(bot.lookFrames, 1) << "within one frame";
  EXPECT_EQ(bot.yawStep, 8191) << "towards the eye of q, 45 degrees to the left";

  EXPECT_EQ(Run("  p botweapon(\"\");\n"), "");
  EXPECT_EQ(bot.weapon, 1);
  // The game's weapon selection for the slot is the weapon its commands carry.
  G_SelectWeaponIndex(2, 7);
  EXPECT_EQ(bot.weapon, 7);
  EXPECT_EQ(Run("  p botstop();\n"), "");
  EXPECT_EQ(bot.buttons, 0);
  EXPECT_EQ(bot.moving, 0);
  EXPECT_EQ(bot.lookFrames, 0);
  EXPECT_EQ(bot.weapon, 1);
}

// Every action is found in either case of its first letter and only by its whole name; a name one
// letter off (first or last) or cut short is refused.
TEST_F(BotMethodsTest, EveryActionIsFoundInEitherCaseAndOnlyByItsWholeName) {
  const struct {
    const char *name;
    int buttons;
  } actions[] = {{"gostand", 0x400}, {"gocrouch", 0x200},   {"goprone", 0x100}, {"fire", 0x1},
                 {"melee", 0x4},     {"frag", 0x4000},      {"smoke", 0x8000},  {"sprint", 0x2},
                 {"leanleft", 0x40}, {"leanright", 0x80},   {"ads", 0x80800},   {"holdbreath", 0x2000},
                 {"activate", 0x8},  {"reload", 0x10}};
  const botMovementInfo_t &bot = g_botai[2];
  for (const auto &a : actions) {
    std::string upper = a.name;
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    std::string last = a.name;
    last.back() = static_cast<char>(last.back() == 'z' ? 'a' : last.back() + 1);
    std::string first = a.name;
    first[0] = static_cast<char>(first[0] == 'z' ? 'a' : first[0] + 1);
    for (const std::string &name : {std::string(a.name), upper}) {
      g_botai[2].buttons = 0;
      EXPECT_EQ(Run("  p botaction(\"+" + name + "\");\n"), "") << name;
      EXPECT_EQ(bot.buttons, a.buttons) << name;
      g_botai[2].buttons = -1;
      EXPECT_EQ(Run("  p botaction(\"-" + name + "\");\n"), "") << name;
      EXPECT_EQ(bot.buttons, ~a.buttons) << name;
    }
    for (const std::string &name : {last, first, std::string(a.name).substr(0, strlen(a.name) - 1), std::string()}) {
      g_botai[2].buttons = 0;
      EXPECT_EQ(Run("  p botaction(\"+" + name + "\");\n").substr(0, 21), "error: Unknown action") << name;
      EXPECT_EQ(bot.buttons, 0) << name;
    }
  }
}

TEST_F(BotMethodsTest, MisusesRaiseTheirErrors) {
  const struct {
    const char *statement;
    const char *error;
  } cases[] = {
      {"p botmoveto();", "error: Usage: bot botMoveTo(<vec3 position>);"},
      {"p botaction(\"fire\");", "error: Sign for action must be '+' or '-'."},
      {"p botaction(\"+dance\");",
       "error: Unknown action. Must be one of: gostand gocrouch goprone fire melee frag smoke sprint leanleft "
       "leanright ads holdbreath activate reload."},
      {"p botaction();", "error: Usage: <bot> botAction(<action>);"},
      {"p botlookat((1, 2, 3), 0.01);", "error: min duration must be 0.0500"},
      {"p botlookat();", "error: Usage: <bot> botLookAt(<origin>, [duration]);"},
      {"p botstop(1);", "error: Usage: <bot> botStop();"},
      {"p botweapon();", "error: Usage: <bot> botWeapon(<weapon>);"},
      {"p botlookatplayer(b);", "error: Not a client."},
      {"p botlookatplayer();", "error: Usage: <bot> botLookAtPlayer(<player>, [tag_name]);"},
      {"b botmoveto((1, 2, 3));", "error: Not a client."},
      {"b botlookat((1, 2, 3));", "error: Not a client"},
      {"b botaction(\"+fire\");", "error: Not a client."},
  };
  for (const auto &c : cases) EXPECT_EQ(Run(std::string("  ") + c.statement + "\n"), c.error) << c.statement;
  EXPECT_EQ(g_botai[2].buttons, 0) << "nothing stored";
  EXPECT_EQ(g_botai[2].moving, 0);
}

}  // namespace
