// Spawning from the entity text: the world block's settings, one entity per further block with
// its fields, the blocks that make nothing, the parser's limits and errors; the game's random
// numbers, perk names and traces.
#include <filesystem>
#include <fstream>
#include <string>

#include "bg/bg_pmove.h"
#include "core/ar_math.h"
#include "script/scr_variable.h"
#include "script/scr_variable_local.h"
#include "support/scratch.h"
#include "support/script_engine.h"
#include "tests/game/game_fixture.h"

namespace {

using game_test::GameTest;

// Copies a config string out of the server through a buffer of 1024 bytes, which bounds the text a
// test can compare.
std::string Configstring(int index) {
  char text[1024];
  SV_GetConfigstring(index, text, sizeof(text));
  return text;
}

// Spawns the level from the text; the drop message, or "<no error>".
std::string SpawnFrom(const std::string &text) {
  // The parser is given a bare pointer into the text, so the copy is static and outlives this
  // call. The next call overwrites it, after which the old parse point must not be read.
  static std::string held;
  held = text;
  G_SetEntityParsePoint(held.c_str());
  // The lambda captures nothing: the spawn code finds its text through the parse point set just
  // before, so these two calls must stay in this order.
  return game_test::DropMessage([] { G_SpawnEntitiesFromString(); });
}

TEST_F(GameTest, TheWorldBlockSetsTheLevelAndTheWorldEntity) {
  ASSERT_EQ(SpawnFrom("{ \"classname\" \"worldspawn\" \"message\" \"Hello\" \"ambienttrack\" \"wind\" "
                      "\"gravity\" \"600\" \"northyaw\" \"90\" \"spawnflags\" \"5\" }"),
            "<no error>");
  EXPECT_EQ(Configstring(2), "trq");
  EXPECT_EQ(Configstring(3), "Hello");
  // The C++ literal stands for n, one backslash and wind: the track's name is stored as the value
  // of a key n.
  EXPECT_EQ(Configstring(821), "n\\wind");
  EXPECT_EQ(Configstring(822), "90");
  // The direction is the cosine and sine of the yaw: 90 degrees gives (0, 1). The cosine of 90
  // degrees isn't exactly 0 in floating point, hence the tolerance; yaw 0 further down gives
  // exactly 1.
  EXPECT_NEAR(level.northDirection[0], 0.0f, 1e-6f);
  EXPECT_NEAR(level.northDirection[1], 1.0f, 1e-6f);
  EXPECT_EQ(Cvar_VariableIntegerValue("g_gravity"), 600);
  // The world has its own fixed slot near the end of the table, apart from the entities that are
  // numbered upwards from 72.
  const gentity_s *world = &g_entities[ENTITYNUM_WORLD_GAME];
  EXPECT_EQ(world->s.number, 1022);
  EXPECT_EQ(ClassOf(world), "worldspawn");
  EXPECT_EQ(world->spawnflags, 5);
  EXPECT_EQ(world->r.slotInUse, 1);
  EXPECT_EQ(world->r.isLinked, 0);
  EXPECT_EQ(level.entityCount, 72) << "the world is not counted";

  // Spawned again without a reset in between, so the keys left out must overwrite the earlier
  // values with their defaults: gravity goes from 600 back to 800, and the ambient track becomes
  // empty.
  ASSERT_EQ(SpawnFrom("{ \"classname\" \"worldspawn\" }"), "<no error>");
  EXPECT_EQ(Configstring(821), "");
  EXPECT_EQ(Configstring(822), "0");
  EXPECT_EQ(level.northDirection[0], 1.0f);
  EXPECT_EQ(Cvar_VariableIntegerValue("g_gravity"), 800);
}

TEST_F(GameTest, EachFurtherBlockBecomesAnEntityWithItsFieldsUnlessItMakesNothing) {
  ASSERT_EQ(SpawnFrom("{ \"classname\" \"worldspawn\" }\n"
                      "{ \"classname\" \"script_origin\" \"origin\" \"1 2 3\" \"angles\" \"0 90\" "
                      "\"targetname\" \"a\\nb\" \"spawnflags\" \"3\" \"count\" \"-4\" \"health\" \"7\" }\n"
                      "{ \"classname\" \"dyn_crate\" }\n"
                      "{ \"classname\" \"script_struct\" \"targetname\" \"s\" }\n"
                      "{ \"classname\" \"unknown_brush\" \"model\" \"*3\" \"TARGET\" \"t\" }\n"
                      "{ \"classname\" \"unknown_thing\" \"dmg\" \"12\" }\n"),
            "<no error>");
  // Five blocks follow the world and two of them make nothing, so 72 + 3 = 75. The skipped blocks
  // leave no gap either: the three entities are 72, 73 and 74.
  ASSERT_EQ(level.entityCount, 75) << "dyn_ and script_struct blocks make no entity";
  const gentity_s *origin = &g_entities[72];
  EXPECT_EQ(ClassOf(origin), "script_origin");
  EXPECT_EQ(origin->r.worldOrigin[2], 3.0f);
  EXPECT_EQ(origin->s.lerp.pos.trBase[1], 2.0f) << "placed by its origin";
  EXPECT_EQ(origin->r.worldAngles[1], 90.0f);
  EXPECT_EQ(origin->r.worldAngles[2], 0.0f) << "a missing component is 0";
  EXPECT_EQ(origin->s.lerp.apos.trBase[1], 90.0f);
  // The entity text holds a backslash and an n as two characters; the field holds a single
  // newline.
  EXPECT_EQ(SL_ConvertToString(origin->targetname), std::string("a\nb"));
  EXPECT_EQ(origin->spawnflags, 3);
  EXPECT_EQ(origin->count, -4);
  EXPECT_EQ(origin->health, 7);
  const gentity_s *brush = &g_entities[73];
  EXPECT_EQ(ClassOf(brush), "unknown_brush");
  // For a model named with a star the number goes into s.index, and the model field stays 0.
  EXPECT_EQ(brush->s.index, 3) << "an inline brush model";
  EXPECT_EQ(brush->model, 0);
  EXPECT_EQ(SL_ConvertToString(brush->target), std::string("t")) << "keys match in any case";
  EXPECT_EQ(ClassOf(&g_entities[74]), "unknown_thing") << "a class without a spawn function stays";
  EXPECT_EQ(g_entities[74].dmg, 12);
}

TEST_F(GameTest, MapTextEscapesBecomeNewlinesOrDropTheCharacterAfterTheBackslash) {
  const struct {
    const char *in;
    const char *out;
  } cases[] = {{"a\\nb", "a\nb"}, {"a\\tb", "a\\b"}, {"a\\\\b", "a\\b"}, {"ab\\", "ab\\"}, {"", ""}};
  // With the C++ escapes undone, the second case is a, backslash, t, b and becomes a, backslash,
  // b: the t is dropped and the backslash stays. A backslash with nothing after it is kept, so the
  // scan must not step past the end of the text.
  for (const auto &c : cases) EXPECT_EQ(SL_ConvertToString(G_NewString(c.in)), std::string(c.out)) << c.in;
}

TEST_F(GameTest, MalformedOrOverlongEntityTextIsADropError) {
  // The class name takes up a pair as well, so these 64 make 65, one more than a block may hold.
  std::string pairs64;
  for (int i = 0; i < 64; ++i) pairs64 += "\"k" + std::to_string(i) + "\" \"v\" ";
  // Keys and values of 2048 bytes with their zeros: "classname" and "worldspawn" (21 bytes), then
  // "k0" (3) with 1000 characters (1001) and "k1" (3) with 1019 (1020).
  const std::string fill = "\"k0\" \"" + std::string(1000, 'x') + "\" \"k1\" \"" + std::string(1019, 'x');
  // With its zero this token takes 1025 bytes. A block holding it as the value of "k" needs only
  // 21 + 2 + 1025 = 1048 of the 2048, so a limit on the single token is what refuses it, as a key
  // or as a value.
  const std::string longToken(1024, 'y');
  // The messages start with the byte \x15, and a hex escape in C++ runs on for as long as hex
  // digits follow. S and G end it; a message beginning with a letter from A to F would need its
  // literal split after the escape.
  const struct {
    std::string text;
    const char *error;
  } cases[] = {
      {"", "\x15SpawnEntities: no entities"},
      {"{ \"classname\" \"info_notnull\" }", "\x15SP_worldspawn: The first entity isn't 'worldspawn'"},
      {"\"classname\" \"worldspawn\" }", "\x15G_ParseSpawnVars: found classname when expecting {"},
      {"{ \"classname\" \"worldspawn\"", "\x15G_ParseSpawnVars: EOF without closing brace"},
      {"{ \"classname\" }", "\x15G_ParseSpawnVars: closing brace without data"},
      {"{ \"classname\" \"worldspawn\" " + pairs64 + "}", "\x15G_ParseSpawnVars: MAX_SPAWN_VARS"},
      {"{ \"classname\" \"worldspawn\" " + fill + "x\" }", "\x15G_AddSpawnVarToken: MAX_SPAWN_VARS"},
      {"{ \"classname\" \"worldspawn\" \"k\" \"" + longToken + "\" }", "\x15G_AddSpawnVarToken: MAX_SPAWN_VARS"},
      {"{ \"classname\" \"worldspawn\" " + longToken + " \"v\" }", "\x15G_AddSpawnVarToken: MAX_SPAWN_VARS"},
  };
  for (const auto &c : cases) {
    // A drop leaves the spawning half done, so the next text starts from a fresh level.
    game_test::ResetLevel();
    EXPECT_EQ(SpawnFrom(c.text), c.error) << c.text.substr(0, 80);
  }
  // The largest block that fits: 63 pairs after the class name, and 2048 bytes of text.
  pairs64.resize(pairs64.rfind("\"k63\""));
  game_test::ResetLevel();
  // Cutting k63 off leaves 63 pairs and the class name, exactly 64. The table above is unaffected,
  // since its rows hold their own copies of the text.
  EXPECT_EQ(SpawnFrom("{ \"classname\" \"worldspawn\" " + pairs64 + "}"), "<no error>");
  game_test::ResetLevel();
  EXPECT_EQ(SpawnFrom("{ \"classname\" \"worldspawn\" " + fill + "\" }"), "<no error>");
}

TEST_F(GameTest, OnlyClassesThatScriptsMaySpawnAreSpawnedDynamically) {
  gentity_s *ent = G_Spawn();
  G_SetConstString(&ent->classname, "trigger_multiple");
  // A refused class is reported by the return value and a printed line, not by a drop error, so
  // the call returns and the test can go on.
  EXPECT_EQ(G_CallSpawnEntity(ent), 0);
  EXPECT_NE(print_capture::Take().find("trigger_multiple cannot be spawned dynamically\n"), std::string::npos);
  G_SetConstString(&ent->classname, "script_origin");
  EXPECT_EQ(G_CallSpawnEntity(ent), 1);
  ent->classname = 0;
  // An entity without a class name is refused in the same way, with a message of its own.
  EXPECT_EQ(G_CallSpawnEntity(ent), 0);
  EXPECT_NE(print_capture::Take().find("G_CallSpawnEntity: NULL classname\n"), std::string::npos);
}

TEST_F(GameTest, ShutdownFreesEveryEntityAndTheWorld) {
  ASSERT_EQ(SpawnFrom("{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"script_model\" }\n"), "<no error>");
  EntHandle held{};
  // The script_model is the first entity after the reserved numbers, hence 72. The handle is set
  // before the shutdown to show that freeing an entity also clears the handles that point to it
  // and returns their list entries.
  held.setEnt(&g_entities[72]);
  G_ShutdownGame(0);
  // Goes over the whole table, so the world's slot near the end is covered along with the counted
  // entities.
  for (const gentity_s &ent : g_entities) ASSERT_EQ(ent.r.slotInUse, 0) << ent.s.number;
  EXPECT_FALSE(held.isDefined());
  EXPECT_EQ(g_usedEntHandle, 0);
  EXPECT_EQ(level.entityCount, 0);
  EXPECT_NE(print_capture::Take().find("==== ShutdownGame (0) ====\n"), std::string::npos);
}

// ---- Random numbers, perks, traces ----

TEST_F(GameTest, RandomNumbersComeFromTheSharedGeneratorInTheirRanges) {
  ms_srand(7);
  const int first = G_rand();
  // The same seed must repeat the first number, which holds only if G_rand draws from the
  // generator that ms_srand seeds.
  ms_srand(7);
  EXPECT_EQ(G_rand(), first) << "seeded, not libc's rand";
  for (int i = 0; i < 2000; ++i) {
    // The upper bound is exclusive, so from 0 to 1 leaves only 0. An empty range such as 5 to 5
    // returns its lower bound.
    EXPECT_EQ(G_irand(0, 1), 0);
    EXPECT_EQ(G_irand(5, 5), 5);
    const int n = G_irand(-3, 4);
    EXPECT_TRUE(n >= -3 && n < 4) << n;
    // Scaling a random number by a range of 1 << 30 in 32 bits would overflow and could give a
    // negative result.
    const int wide = G_irand(0, 1 << 30);
    EXPECT_TRUE(wide >= 0 && wide < (1 << 30)) << "a wide range does not overflow: " << wide;
    const float r = G_random();
    EXPECT_TRUE(r >= 0.0f && r < 1.0f) << r;
    const float c = G_crandom();
    EXPECT_TRUE(c >= -1.0f && c < 1.0f) << c;
    const float f = G_flrand(2.0f, 4.0f);
    EXPECT_TRUE(f >= 2.0f && f < 4.0f) << f;
  }
}

// Index 20 stands for no perk: the name "specialty_none", an empty name and a null pointer all
// give it, so callers may pass null.
TEST_F(GameTest, PerkNamesGiveTheirNumbersInAnyCase) {
  const struct {
    const char *name;
    int index;
  } cases[] = {{"specialty_gpsjammer", 0}, {"SPECIALTY_ROF", 3}, {"specialty_specialgrenade", 19},
               {"specialty_none", 20},     {"", 20},              {nullptr, 20}};
  for (const auto &c : cases) EXPECT_EQ(BG_GetPerkIndexForName(c.name), c.index) << (c.name ? c.name : "null");
}

TEST_F(GameTest, GameTracesStopAtTheRoomsWorldGeometry) {
  const float inside[3] = {0, 0, 64};
  const float below[3] = {0, 0, -64};
  const float across[3] = {100, 100, 64};
  int hit = 0;
  // The sight trace answers through hit: it stays 0 when nothing is in the way and is anything
  // else when the view is blocked.
  G_SightTrace(&hit, inside, below, ENTITYNUM_NONE_GAME, 1);
  EXPECT_NE(hit, 0) << "the floor blocks sight";
  G_SightTrace(&hit, inside, across, ENTITYNUM_NONE_GAME, 1);
  EXPECT_EQ(hit, 0);
  trace_t tr;
  G_LocationalTrace(&tr, inside, below, ENTITYNUM_NONE_GAME, 1, nullptr);
  // The trace runs 128 units down, from z 64 to z -64, and meets the floor at z 0 after 64 of
  // them: 64 / 128 = 0.5.
  EXPECT_NEAR(tr.fraction, 0.5f, 1e-3f);
  EXPECT_EQ(Trace_GetEntityHitId(&tr), ENTITYNUM_WORLD_GAME);
  G_LocationalTraceAllowChildren(&tr, inside, across, ENTITYNUM_NONE_GAME, 1, nullptr);
  EXPECT_EQ(tr.fraction, 1.0f);
  // A trace that reaches its end has fraction 1 and names no entity, which is a different number
  // from the world's.
  EXPECT_EQ(Trace_GetEntityHitId(&tr), ENTITYNUM_NONE_GAME);
  EXPECT_EQ(G_LocationalTracePassed(inside, below, ENTITYNUM_NONE_GAME, ENTITYNUM_NONE_GAME, 1, nullptr), 0);
  const float mins[3] = {-15, -15, 0};
  const float maxs[3] = {15, 15, 70};
  const float up[3] = {0, 0, 150};
  // The box is 70 high, so at z 150 its top is at 220 and still fits under the ceiling. At z 250
  // the top would be at 320, and the move is not complete.
  EXPECT_EQ(G_TraceCapsuleComplete(inside, mins, maxs, up, ENTITYNUM_NONE_GAME, 1), 1);
  const float ceiling[3] = {0, 0, 250};
  EXPECT_EQ(G_TraceCapsuleComplete(inside, mins, maxs, ceiling, ENTITYNUM_NONE_GAME, 1), 0);
}

}  // namespace

namespace {

// Finds a field's row in ent_fields by its exact name, case included, because the field calls
// below take a row number and not a name. A name that isn't there gives -1, which the tests pass
// on unchecked, so a name used here must be in the table.
int FieldRow(const char *name) {
  for (int i = 0; i < ENT_FIELD_COUNT; ++i) {
    if (!strcmp(ent_fields[i].name, name)) return i;
  }
  return -1;
}

TEST_F(GameTest, ScriptsReadAndWriteTheEntityFieldsOfTheTable) {
  zarvo_test::ResetScriptTables();
  ASSERT_EQ(SpawnFrom("{ \"classname\" \"worldspawn\" }\n"
                      "{ \"classname\" \"script_origin\" \"origin\" \"1 2 3\" \"targetname\" \"gate\" }\n"),
            "<no error>");
  // The arguments are the class number, the entity number and the field's row; class 0 is the
  // entities.
  VariableValue name = GetEntityFieldValue(0, 72, FieldRow("targetname"));
  ASSERT_EQ(name.type, VAR_STRING);
  EXPECT_STREQ(SL_ConvertToString(static_cast<int>(name.u.stringValue)), "gate");
  VariableValue origin = GetEntityFieldValue(0, 72, FieldRow("origin"));
  ASSERT_EQ(origin.type, VAR_VECTOR);
  EXPECT_EQ(origin.u.vectorValue[2], 3.0f);
  // The block has no "target" key, so the field is empty, and scripts read that as undefined and
  // not as an empty string.
  EXPECT_EQ(GetEntityFieldValue(0, 72, FieldRow("target")).type, VAR_UNDEFINED) << "an empty string field";
  EXPECT_EQ(GetEntityFieldValue(2, 72, 0).type, VAR_UNDEFINED) << "only entities and hud elements have native fields";

  VariableValue count{};
  count.type = VAR_INTEGER;
  count.u.intValue = 9;
  EXPECT_TRUE(SetEntityFieldValue(0, 72, FieldRow("count"), &count));
  EXPECT_EQ(g_entities[72].count, 9);
  const float moved[3] = {4, 5, 6};
  VariableValue place{};
  place.type = VAR_VECTOR;
  place.u.vectorValue = Scr_AllocVector(moved);
  // Writing the origin must also move the entity: both the world origin and the base of its
  // trajectory are checked, as one without the other would leave the two disagreeing.
  EXPECT_TRUE(SetEntityFieldValue(0, 72, FieldRow("origin"), &place));
  EXPECT_EQ(g_entities[72].r.worldOrigin[1], 5.0f);
  EXPECT_EQ(g_entities[72].s.lerp.pos.trBase[2], 6.0f) << "placed, not only stored";
  VariableValue health{};
  health.type = VAR_INTEGER;
  health.u.intValue = 40;
  EXPECT_TRUE(SetEntityFieldValue(0, 72, FieldRow("health"), &health));
  // Writing health also sets maxHealth, so this write does more than store one number.
  EXPECT_EQ(g_entities[72].maxHealth, 40);
  VariableValue cleared = Var_Undefined();
  EXPECT_TRUE(SetEntityFieldValue(0, 72, FieldRow("targetname"), &cleared));
  // Writing undefined empties a string field: the string number goes back to 0.
  EXPECT_EQ(g_entities[72].targetname, 0);
  Var_Release(&name);
  Var_Release(&origin);
}

// The map editor's declared keys reach scripts as fields of the entity, each of its declared type;
// an undeclared key outside the field table sets nothing.
TEST_F(GameTest, MapKeysTheEditorDeclaresBecomeScriptFieldsOfTheirType) {
  zarvo_test::ResetScriptTables();
  const std::string root = zarvo_test::MakeScratchFolder("radiant-XXXXXX");
  ASSERT_FALSE(root.empty());
  zarvo_test::StartScriptFolder(root, "unused", "");
  std::filesystem::create_directories(root + "/main/radiant");
  // The third name is declared with capitals while the map text below writes it in lower case,
  // which tests that the two still meet.
  std::ofstream(root + "/main/radiant/keys.txt")
      << "float script_delay\nint script_count\nstring Script_Noteworthy\nvector script_offset\n";
  // Read as loose files, listed below the working folder; the zone road reads the same text from a
  // raw file.
  const byte fastFiles = com_useFastFiles->current.enabled;
  // The setting and the working folder belong to the whole process, so both are saved first and
  // put back below.
  Cvar_SetBool(com_useFastFiles, qfalse);
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(root + "/main");
  // A drop is caught and kept as text, so the folder and the setting are restored whatever
  // happens. The assertion on it has to wait until after that, since a failed ASSERT leaves the
  // test at once.
  const std::string drop = game_test::DropMessage([] { GScr_AddFieldsForRadiant(); });
  std::filesystem::current_path(cwd);
  Cvar_SetBool(com_useFastFiles, fastFiles);
  ASSERT_EQ(drop, "<no error>");
  // In the map text the values are all quoted strings; the declared type decides what a script
  // sees, so "1.5" becomes a float and "3" an integer.
  ASSERT_EQ(SpawnFrom("{ \"classname\" \"worldspawn\" }\n"
                      "{ \"classname\" \"script_origin\" \"script_delay\" \"1.5\" \"script_count\" \"3\" "
                      "\"script_noteworthy\" \"north\" \"script_offset\" \"1 2 3\" \"script_other\" \"x\" }\n"),
            "<no error>");
  const unsigned int entId = Scr_GetEntityId(72, 0);
  // Looks the key up among the variables of the entity's script object, by its canonical name. A
  // key that was never set has no variable, and the lambda turns that into undefined.
  auto field = [entId](const char *name) {
    const unsigned int id = FindVariable(entId, SL_GetCanonicalString(name));
    return id ? Scr_EvalVariable(id) : Var_Undefined();
  };
  VariableValue delay = field("script_delay");
  ASSERT_EQ(delay.type, VAR_FLOAT);
  EXPECT_EQ(delay.u.floatValue, 1.5f);
  VariableValue count = field("script_count");
  ASSERT_EQ(count.type, VAR_INTEGER);
  EXPECT_EQ(count.u.intValue, 3);
  VariableValue note = field("script_noteworthy");
  ASSERT_EQ(note.type, VAR_STRING) << "declared names match in any case";
  EXPECT_STREQ(SL_ConvertToString(static_cast<int>(note.u.stringValue)), "north");
  VariableValue offset = field("script_offset");
  ASSERT_EQ(offset.type, VAR_VECTOR);
  EXPECT_EQ(offset.u.vectorValue[1], 2.0f);
  EXPECT_EQ(field("script_other").type, VAR_UNDEFINED);
  // The values read are released only now, because the checks above still use the text and the
  // vector they refer to.
  for (VariableValue *v : {&delay, &count, &note, &offset}) Var_Release(v);
  std::filesystem::remove_all(root);
}

}  // namespace
