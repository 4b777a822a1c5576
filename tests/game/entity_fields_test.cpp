// Field reads and writes of scripts over the kinds of entity objects (a player, a script model,
// a HUD element): native fields, script fields, script fields named as a native field (a write
// the game refuses, a player field on an entity without a client, an array made in a field that
// reads undefined), clearing, and the errors of each path. After each case every read of every
// field on every entity object is held to what the objects' variables and the field maps give.
#include <string>
#include <vector>

#include "player_script_fixture.h"
#include "tests/support/entity_field_reads.h"

namespace {

class EntityFieldsTest : public PlayerScriptTest {
 protected:
  void SetUp() override {
    PlayerScriptTest::SetUp();
    Player(0);
    SetConfigstring(2267, "headicon_axis");
  }

  // The names the cases give as script fields, while the load that compiled them is open.
  void FindEntryPoints() override {
    PlayerScriptTest::FindEntryPoints();
    scriptNames_.clear();
    for (const char *text : {"myfield", "list"}) {
      if (const unsigned int canonical = entity_field_reads::CanonicalName(text)) scriptNames_.push_back({text, canonical});
    }
  }

  // Runs the statements with p = player 0, m = a new script model and h = a new HUD element,
  // which the level holds afterwards (so that their objects stay for the reads' check).
  std::string On(const std::string &statements) {
    return Run("main()\n{\n  p = getentbynum(0);\n  m = spawn(\"script_model\", (1, 2, 3));\n  h = newhudelem();\n"
               "  level.p = p;\n  level.m = m;\n  level.h = h;\n  " +
               statements + "\n}\n");
  }

  std::vector<entity_field_reads::Name> scriptNames_;
};

struct FieldCase {
  const char *statements;
  const char *out;
};

TEST_F(EntityFieldsTest, ReadsAndWritesOverEachKindWithShadowingScriptFieldsAndEveryError) {
  const FieldCase cases[] = {
      // Native fields of each kind, read and written.
      {"out(p.health, p.origin, p.classname, p.sessionteam);", "100 (0, 0, 0) player none\n"},
      {"p.health = 40; p.sessionteam = \"axis\"; p.score = 3; out(p.health, p.sessionteam, p.score);",
       "40 axis 3\n"},
      {"out(m.classname, m.origin, m.health); m.health = 7; m.origin = (4, 5, 6); out(m.health, m.origin);",
       "script_model (1, 2, 3) 0\n7 (4, 5, 6)\n"},
      {"h.x = 5; h.alpha = 0.5; h.label = &\"LABEL\"; out(h.x, h.alpha, h.archived);", "5 0.501961 1\n"},
      // Script fields beside them, and names that are no field of that kind.
      {"p.myfield = 1; m.myfield = \"two\"; h.myfield = 3; out(p.myfield, m.myfield, h.myfield);", "1 two 3\n"},
      {"out(isdefined(p.myfield), isdefined(m.x), isdefined(h.health), isdefined(h.sessionteam));", "0 0 0 0\n"},
      {"h.health = 9; h.origin = (1, 1, 1); out(h.health, h.origin, p.x);", "9 (1, 1, 1) undefined\n"},
      // A player field on an entity without a client: refused, kept as a script field of that name.
      {"m.sessionteam = \"axis\"; m.score = 5; m.score += 1; out(m.sessionteam, m.score, isdefined(m.pers));",
       "axis 6 0\n"},
      {"m.sessionteam = \"axis\"; m.sessionteam = undefined; out(isdefined(m.sessionteam));", "0\n"},
      {"m.sessionteam = \"bogus\"; out(m.sessionteam);", "bogus\n"},
      // An array made in a native field that reads undefined becomes a script field of its name.
      {"p.groundentity[0] = 4; out(p.groundentity[0], p.groundentity.size);", "4 1\n"},
      {"p.groundentity[0] = 4; p.groundentity = undefined; out(isdefined(p.groundentity));", "0\n"},
      {"m.pers[\"team\"] = \"axis\"; out(m.pers[\"team\"]);", "axis\n"},
      // Arrays in script fields, shared and written.
      {"m.list = []; m.list[0] = 1; a = m.list; a[1] = 2; out(m.list.size, a.size);", "1 2\n"},
      // Clearing a native field writes undefined through its writer.
      {"p.headicon = \"headicon_axis\"; p.headicon = undefined; out(p.headicon == \"headicon_axis\");",
       "1\nerror: type undefined is not a string\n"},
      {"m.target = \"t\"; out(m.target); m.target = undefined; out(isdefined(m.target));", "t\n0\n"},
      // The errors.
      {"p.classname = \"x\";", "error: Tried to set a read only entity field\n"},
      {"m.count = \"x\";", "error: type string is not an int\n"},
      {"p.pers = 1;", "error: player field pers is read-only\n"},
      {"p.sessionteam = \"red\";",
       "error: 'red' is an illegal sessionteam string. Must be allies, axis, none, or spectator.\n"},
      {"h.fontscale = 0;", "error: font scale was 0; should be > 0\n"},
      {"p.score[0] = 1;", "error: int is not an array\n"},
      {"p.sessionteam[0] = 1;", "error: string characters cannot be individually changed\n"},
      {"p.origin[0] = 1;", "error: vector components cannot be individually changed\n"},
      {"m delete(); m.myfield = 1;", "error: cannot set field of removed entity\n"},
      {"m delete(); out(m.health, isdefined(m.myfield));", "undefined 0\n"},
      {"a = []; a.myfield = 1;", "error: array is not a field object\n"},
      {"a = []; out(a.myfield);", "undefined\nerror: array is not a field object\n"},
      {"n = 5; n.myfield = 1;", "error: int is not a field object\n"},
      {"n = 5; out(n.myfield);", "undefined\nerror: int is not a field object\n"},
      {"u = undefined; out(u.health);", "undefined\nerror: undefined is not a field object\n"},
  };
  for (const FieldCase &c : cases) {
    Player(0);
    EXPECT_EQ(On(c.statements), c.out) << c.statements;
    // Each name of the three kinds' fields and the script's own on the player, the model (unless
    // deleted) and the element.
    EXPECT_GE(entity_field_reads::ExpectReadsAgree(scriptNames_, c.statements), 2 * 40) << c.statements;
  }
}

}  // namespace
