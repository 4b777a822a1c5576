// The map's entity text: which blocks the clip map keeps, the text kept as written, a lump without
// its terminator, and the key/value parser with its limits and errors.
#include <gtest/gtest.h>

#include <string>

#include "game/game.h"
#include "tests/collision/cm_fixture.h"

namespace {

using namespace cm_test;

class CmMapEntsTest : public CmTest {
 protected:
  std::string Kept(const std::string &entities, bool terminated = true) {
    bspwriter::Map map = RoomMap();
    map.entities = entities;
    if (!terminated) map.lumpOverrides[39] = entities;
    CM_Shutdown();  // a map of the same name in use would be kept
    Hunk_Clear();
    LoadMap(map, "mp_ents");
    EXPECT_EQ(cm.mapEnts->numEntityChars, static_cast<int>(strlen(cm.mapEnts->entityString)) + 1);
    EXPECT_STREQ(cm.mapEnts->name, cm.name);
    return CM_EntityString();
  }

  // Parses the text block by block; the number of blocks, or the drop message.
  static std::string Parse(const std::string &text, spawnVarList_s *last = nullptr) {
    static spawnVarList_s list;
    int blocks = 0;
    std::string message = DropMessage([&] {
      G_SetEntityParsePoint(text.c_str());
      while (G_ParseSpawnVars(&list)) ++blocks;
    });
    if (last) *last = list;
    return message == "<no error>" ? std::to_string(blocks) : message;
  }
};

const char kWorld[] = "{\n\"classname\" \"worldspawn\"\n}";  // tokens are apart by white space

TEST_F(CmMapEntsTest, PurgedClassesAndLightsWithoutAPrimaryLightGo) {
  EXPECT_EQ(Kept(std::string(kWorld) + "\n{\n\"classname\" \"misc_model\"\n\"model\" \"xmodel/crate\"\n}\n" +
                 "{\n\"classname\" \"light\"\n}\n"),
            std::string(kWorld));
  // Kept blocks keep the white space before them (tokens are apart by white space); a light with
  // "pl#" stays; classes match in any case.
  EXPECT_EQ(Kept(std::string(kWorld) + "\n{ \"classname\" \"MISC_MODEL\" \"model\" \"crate\" }\n  { \"pl#\" \"3\" \"classname\" \"Light\" }" +
                 " { \"classname\" \"func_group\" } { \"classname\" \"info_null\" } { \"classname\" \"reflection_probe\" }" +
                 " { \"classname\" \"dyn_model\" } { \"classname\" \"dyn_brushmodel\" } { \"classname\" \"misc_prefab\" }" +
                 "\n{ \"classname\" \"script_origin\" }\n"),
            std::string(kWorld) + "\n  { \"pl#\" \"3\" \"classname\" \"Light\" }" +
                "\n{ \"classname\" \"script_origin\" }");
}

TEST_F(CmMapEntsTest, EmptyTextAndALumpWithoutItsTerminator) {
  EXPECT_EQ(Kept(""), "");
  EXPECT_EQ(cm.mapEnts->numEntityChars, 1);
  // The last block is kept whole though the lump ends right after its brace.
  EXPECT_EQ(Kept(std::string(kWorld) + " { \"classname\" \"script_origin\" }", false),
            std::string(kWorld) + " { \"classname\" \"script_origin\" }");
}

TEST_F(CmMapEntsTest, BlocksParseIntoKeysAndValues) {
  spawnVarList_s list;
  EXPECT_EQ(Parse("{ \"classname\" \"light\" \"origin\" \"1 2 3\" } { }", &list), "2");
  std::string blocks64 = "{";
  for (int i = 0; i < MAX_SPAWN_VARS; ++i) blocks64 += " k" + std::to_string(i) + " v";
  blocks64 += " }";
  G_SetEntityParsePoint(blocks64.c_str());
  ASSERT_EQ(G_ParseSpawnVars(&list), 1);
  EXPECT_EQ(list.pairCount, MAX_SPAWN_VARS);
  EXPECT_EQ(list.complete, 1);
  const char *value;
  EXPECT_EQ(G_SpawnString(&list, "K63", "none", &value), 1);
  EXPECT_STREQ(value, "v");
  EXPECT_EQ(G_SpawnString(&list, "k64", "none", &value), 0);
  EXPECT_STREQ(value, "none");
  EXPECT_EQ(G_ParseSpawnVars(&list), 0);
  // 2048 bytes of keys and values with their zeros fit: four texts of 511 characters.
  const std::string t(510, 't');
  EXPECT_EQ(Parse("{ a" + t + " v" + t + " b" + t + " w" + t + " }"), "1");
}

TEST_F(CmMapEntsTest, MalformedBlocksDrop) {
  std::string blocks65 = "{";
  for (int i = 0; i <= MAX_SPAWN_VARS; ++i) blocks65 += " k" + std::to_string(i) + " v";
  const std::string t(510, 't');
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"classname light }", "\x15G_ParseSpawnVars: found classname when expecting {"},
      {"{ \"classname\" \"light\"", "\x15G_ParseSpawnVars: EOF without closing brace"},
      {"{ \"classname\" ", "\x15G_ParseSpawnVars: EOF without closing brace"},
      {"{ \"classname\" }", "\x15G_ParseSpawnVars: closing brace without data"},
      {blocks65 + " }", "\x15G_ParseSpawnVars: MAX_SPAWN_VARS"},
      {"{ a" + t + " v" + t + " b" + t + " wx" + t + " }", "\x15G_AddSpawnVarToken: MAX_SPAWN_VARS"},
  };
  for (const Case &c : cases) EXPECT_EQ(Parse(c.text), c.message) << c.text.substr(0, 40);
  // A map whose text is malformed does not load.
  bspwriter::Map map = RoomMap();
  map.entities = "{ \"classname\" }";
  EXPECT_EQ(DropMessage([&] { LoadMap(map, "mp_badents"); }), "\x15G_ParseSpawnVars: closing brace without data");
}

}  // namespace
