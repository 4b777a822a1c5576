// The bot-library layer driven directly, as a bot library would: its slots and names, its prints
// and their channel, the world queries over the game room, its memory, the debug polygon table
// and the set-up calls with and without an attached library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "collision/collision.h"
#include "core/arcommon_mem.h"
#include "core/cvar.h"
#include "script/scr_variable.h"
#include "server/server_local.h"
#include "server/sv_bots.h"
#include "tests/server/bots_fixture.h"

namespace {

// Calls the bot import functions one by one and checks what they return, print or leave in the
// server's state. Every test starts with four client slots, two of them private, and reads prints
// through a helper that also empties the capture, so a check sees only what came since the last
// read. The debug polygon table and the botlib_export pointer outlive a test, so tear-down resets
// both. Polygons are read back through a drawing callback that fills a global vector, and a
// library is imitated by three small functions placed in an export table.
constexpr int CONTENTS_SOLID = 0x1;

class BotLibTest : public server_test::BotSlotsTest {
 protected:
  void SetUp() override {
    BotSlotsTest::SetUp();
    // The base set-up writes 0 to this setting, so the line must follow it. With slots 0 and 1
    // private, a bot that gets slot 1 shows that this allocation ignores the private range.
    Cvar_SetInt(sv_privateClients, 2);
  }
  void TearDown() override {
    for (int id = 0; id < MAX_DEBUGPOLYGONS; ++id) BotImport_DebugPolygonDelete(id);
    // The set-up test points this at a local variable, which is gone once the test returns. Left
    // in place, the pointer would dangle into the next test.
    botlib_export = nullptr;
    BotSlotsTest::TearDown();
  }

  // The messages printed since the last call, each with its channel.
  static std::vector<std::pair<int, std::string>> Printed() {
    // The copy has to be made before Take(), which empties the capture.
    auto messages = print_capture::Messages();
    print_capture::Take();
    return messages;
  }
};

TEST_F(BotLibTest, AllocatedBotsTakeSlotsFromOneWhateverIsPrivateAndAreFreedByNumber) {
  EXPECT_EQ(SV_BotAllocateClient(), 1) << "slot 0 is never taken, private slots are";
  EXPECT_EQ(SV_BotAllocateClient(), 2);
  EXPECT_EQ(SV_BotAllocateClient(), 3);
  EXPECT_EQ(SV_BotAllocateClient(), -1) << "sv_maxclients is 4";
  EXPECT_EQ(svs.clients[0].state, CS_FREE);
  EXPECT_STREQ(svs.clients[1].name, "bot1");
  EXPECT_EQ(svs.clients[1].state, CS_ACTIVE);
  EXPECT_TRUE(SV_IsBotClient(&svs.clients[1]));
  EXPECT_NE(std::string(svs.clients[1].userinfo).find("\\snaps\\20\\rate\\99999\\name\\bot1\\protocol\\"),
            std::string::npos)
      << svs.clients[1].userinfo;
  // The flag makes the test fail when the line never appears. Without it the loop would skip every
  // message and pass without checking a channel.
  bool connectLine = false;
  for (const auto &[channel, text] : Printed()) {
    if (text != "Going from CS_FREE to CS_CONNECTED for bot3 num 3\n") continue;
    connectLine = true;
    EXPECT_EQ(channel, CON_CHANNEL_BOTLIB);
  }
  EXPECT_TRUE(connectLine);

  SV_BotFreeClient(3);
  EXPECT_EQ(svs.clients[3].state, CS_FREE) << "the last slot is a good number";
  EXPECT_EQ(SV_BotAllocateClient(), 3) << "and is free again";
  BotClientCommand(2, "disconnect");
  EXPECT_EQ(svs.clients[2].state, CS_FREE) << "the command ran as the bot's own";
  // With four slots the good numbers end at 3, so -1 and 4 are the nearest bad ones on each side.
  // Freeing a bad number drops with an error, while a command for one is silently ignored.
  for (const int bad : {-1, 4, 64}) {
    EXPECT_EQ(game_test::DropMessage([&] { SV_BotFreeClient(bad); }),
              "SV_BotFreeClient: bad clientNum: " + std::to_string(bad));
    BotClientCommand(bad, "disconnect");  // outside the slots: nothing to run it for
  }
  EXPECT_EQ(svs.clients[1].state, CS_ACTIVE);
  SV_RemoveAllBots();
}

TEST_F(BotLibTest, EachPrintTypeHasItsTextOnTheBotLibraryChannelAndExitDrops) {
  // 0 and 6 match no print type. Their fixed text replaces the caller's, so "area 7" does not
  // appear in it.
  const struct {
    int type;
    const char *text;
  } cases[] = {
      {PRT_MESSAGE, "area 7\n"},          {PRT_WARNING, "^3Warning: area 7\n"},
      {PRT_ERROR, "^1Error: area 7\n"},   {PRT_FATAL, "^1Fatal: area 7\n"},
      {0, "unknown print type\n"},        {6, "unknown print type\n"},
  };
  for (const auto &c : cases) {
    // Discards whatever is already captured, so that the size check below counts this call's
    // output alone.
    Printed();
    BotImport_Print(c.type, "area %d\n", 7);
    const auto printed = Printed();
    ASSERT_EQ(printed.size(), 1u) << c.type;
    EXPECT_EQ(printed[0].second, c.text) << c.type;
    EXPECT_EQ(printed[0].first, CON_CHANNEL_BOTLIB) << c.type;
  }
  // The exit type does not return to its caller: the prefixed and formatted text becomes the
  // message of the drop.
  EXPECT_EQ(game_test::DropMessage([] { BotImport_Print(PRT_EXIT, "no route %s", "home"); }),
            "^1Exit: no route home");
}

TEST_F(BotLibTest, WorldQueriesAnswerFromTheRoomAndModelBoundsWidenWhenTurned) {
  // The room: floor below z 0, walls from |x| or |y| 256 to 272, ceiling from z 256.
  const vec3_t inWall = {-264, 0, 100};
  const vec3_t open = {0, 0, 100};
  EXPECT_NE(BotImport_PointContents(inWall) & CONTENTS_SOLID, 0);
  EXPECT_EQ(BotImport_PointContents(open), 0);
  const vec3_t mins = {-4, -4, -4};
  const vec3_t maxs = {4, 4, 4};
  const vec3_t toWall = {400, 0, 100};
  trace_t t;
  BotImport_Trace(&t, open, mins, maxs, toWall, ENTITYNUM_NONE, CONTENTS_SOLID);
  // The moving box reaches 4 units ahead of its centre, so it meets the wall at x 256 when the
  // centre is at 252, which is 252 of the 400 units asked for.
  EXPECT_NEAR(t.fraction, 252.0f / 400.0f, 0.01f);

  // One box entity, traced alone: the world's wall behind it does not count.
  gentity_s *box = &g_entities[80];
  // The entity is filled in by hand, with no call to link it into the world. The trace below is
  // given its number, 80.
  box->s.number = 80;
  box->r.contents = CONTENTS_SOLID;
  box->r.mins[0] = box->r.mins[1] = box->r.mins[2] = -8;
  box->r.maxs[0] = box->r.maxs[1] = box->r.maxs[2] = 8;
  box->r.worldOrigin[0] = 100;
  box->r.worldOrigin[2] = 100;
  const vec3_t past = {200, 0, 100};
  BotImport_EntityTrace(&t, open, mins, maxs, past, 80, CONTENTS_SOLID);
  // The entity's near face is at 100 - 8 = 92 and the moving box touches it 4 units earlier, at 88
  // of 200.
  EXPECT_NEAR(t.fraction, 88.0f / 200.0f, 0.01f);
  EXPECT_EQ(t.hitId, 80);
  const vec3_t beside = {0, 50, 100};
  const vec3_t besidePast = {200, 50, 100};
  BotImport_EntityTrace(&t, beside, mins, maxs, besidePast, 80, CONTENTS_SOLID);
  // At y 50 the moving box covers y 46 to 54 and the entity ends at y 8, so nothing is hit and the
  // fraction stays exactly 1.
  EXPECT_EQ(t.fraction, 1.0f);

  EXPECT_NE(std::string(BotImport_BSPEntityData()).find("\"worldspawn\""), std::string::npos);

  vec3_t worldMins;
  vec3_t worldMaxs;
  CM_ModelBounds(CM_InlineModel(0), worldMins, worldMaxs);
  // The world's model: the room's brushes with a unit of room on every side.
  ASSERT_EQ(worldMaxs[0], 273.0f);
  ASSERT_EQ(worldMins[2], -17.0f);
  const float radius = std::sqrt(3.0f * 273.0f * 273.0f);  // the farthest corner, (273, 273, 273)
  const vec3_t none = {0, 0, 0};
  const vec3_t yaw = {0, 30, 0};
  const vec3_t roll = {0, 0, 5};
  // Null and zero angles give the plain bounds. Any turn gives a cube of about 472.9 units each
  // way, large enough for every rotation, so a roll of 5 degrees widens the box as much as a yaw
  // of 30.
  const struct {
    const float *angles;
    float minX, minZ, maxZ;
  } cases[] = {
      {nullptr, -273, -17, 273},
      {none, -273, -17, 273},
      {yaw, -radius, -radius, radius},
      {roll, -radius, -radius, radius},
  };
  for (const auto &c : cases) {
    vec3_t outMins;
    vec3_t outMaxs;
    // Starts away from zero, so the sum of 0 below shows that the call wrote the origin.
    vec3_t origin = {5, 5, 5};
    BotImport_BSPModelMinsMaxsOrigin(0, c.angles, outMins, outMaxs, origin);
    EXPECT_NEAR(outMins[0], c.minX, 0.01f);
    EXPECT_NEAR(outMins[2], c.minZ, 0.01f);
    EXPECT_NEAR(outMaxs[2], c.maxZ, 0.01f);
    EXPECT_NEAR(outMaxs[0], -c.minX, 0.01f);
    EXPECT_EQ(origin[0] + origin[1] + origin[2], 0.0f);
  }
  EXPECT_EQ(BotImport_AICast_VisibleFromPos(open, 1, toWall, 2, 1), 0);
  EXPECT_EQ(BotImport_AICast_CheckAttackAtPos(1, 2, open, 0, 1), 0);
}

TEST_F(BotLibTest, MemoryOfTheBotTagIsGivenBackAsAWhole) {
  const int before = mainzone->used;
  void *first = BotImport_GetMemory(4000);
  void *second = BotImport_GetMemory(8000);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const int both = mainzone->used;
  // A lower bound, 4000 + 8000, because the zone may count more than the bytes asked for.
  EXPECT_GE(both - before, 12000);
  BotImport_FreeMemory(first);
  EXPECT_LT(mainzone->used, both);
  EXPECT_GT(mainzone->used, before);
  void *kept = Z_Malloc(100);  // another tag: stays
  const int withKept = mainzone->used;
  BotImport_FreeZoneMemory();
  EXPECT_LT(mainzone->used, withKept);
  Z_Free(kept);
  // An exact return to the start shows that the tag's release took all of the second block and
  // left the other tag's block for Z_Free.
  EXPECT_EQ(mainzone->used, before);
  void *heap = BotImport_HunkAlloc(64);
  EXPECT_NE(heap, nullptr);
  // This block is released with free(), so it belongs to the C heap and not to the zone measured
  // above.
  free(heap);
}

struct DrawnPolygon {
  int color;
  std::vector<float> points;
};
// Global because the drawing callback is a plain function with no argument for context.
std::vector<DrawnPolygon> drawn;

void CollectPolygon(int color, int numPoints, const float *points) {
  // Each point is three floats. They are copied, so a result stays valid after the table changes.
  drawn.push_back({color, std::vector<float>(points, points + 3 * numPoints)});
}

// Clears first, so the result is the table as it stands now, and returns a copy that a later call
// does not alter.
std::vector<DrawnPolygon> Draw() {
  drawn.clear();
  BotDrawDebugPolygons(CollectPolygon);
  return drawn;
}

TEST_F(BotLibTest, TheDebugTableHolds127PolygonsFromSlotOneAndLinesAreThinQuads) {
  const vec3_t triangle[3] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
  for (int expected = 1; expected < MAX_DEBUGPOLYGONS; ++expected) {
    // The colour equals the expected slot, which lets the checks below see that polygons are drawn
    // in slot order.
    ASSERT_EQ(BotImport_DebugPolygonCreate(expected, 3, triangle), expected);
  }
  EXPECT_EQ(BotImport_DebugPolygonCreate(1, 3, triangle), 0) << "full: slot 0 is never handed out";
  auto all = Draw();
  ASSERT_EQ(all.size(), 127u);
  EXPECT_EQ(all.front().color, 1);
  EXPECT_EQ(all.back().color, 127);
  EXPECT_EQ(all.front().points, std::vector<float>({0, 0, 0, 10, 0, 0, 0, 10, 0}));
  for (const int bad : {0, -1, static_cast<int>(MAX_DEBUGPOLYGONS)}) {
    BotImport_DebugPolygonShow(bad, 99, 3, triangle);
    BotImport_DebugPolygonDelete(bad);
  }
  EXPECT_EQ(Draw().size(), 127u) << "numbers outside 1..127 touch nothing";
  BotImport_DebugPolygonDelete(40);
  EXPECT_EQ(Draw().size(), 126u);
  EXPECT_EQ(BotImport_DebugPolygonCreate(7, 3, triangle), 40) << "the freed slot is the first free one";
  for (int id = 1; id < MAX_DEBUGPOLYGONS; ++id) BotImport_DebugPolygonDelete(id);
  EXPECT_TRUE(Draw().empty());

  // Lines share the polygon table: with every slot just freed, the line gets number 1.
  const int line = BotImport_DebugLineCreate();
  EXPECT_EQ(line, 1);
  EXPECT_TRUE(Draw().empty()) << "a line has no points until it is shown";
  // The corners run around the quad, two at the start and then two at the end. For the first line
  // they are y -2 and 2 at x 0, then y 2 and -2 at x 10.
  const struct {
    vec3_t start, end;
    std::vector<float> points;
  } lines[] = {
      // Along x: its side is along y, two units each way.
      {{0, 0, 0}, {10, 0, 0}, {0, -2, 0, 0, 2, 0, 10, 2, 0, 10, -2, 0}},
      // Straight up: no horizontal side of its own, x serves.
      {{0, 0, 0}, {0, 0, 10}, {2, 0, 0, -2, 0, 0, -2, 0, 10, 2, 0, 10}},
  };
  for (const auto &l : lines) {
    BotImport_DebugLineShow(line, l.start, l.end, 3);
    const auto shown = Draw();
    // Both lines are shown under the same number, so the second replaces the first and the count
    // stays at one.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].color, 3);
    ASSERT_EQ(shown[0].points.size(), 12u);
    for (size_t i = 0; i < 12; ++i) EXPECT_NEAR(shown[0].points[i], l.points[i], 1e-5f) << i;
  }
  BotImport_DebugLineDelete(line);
  EXPECT_TRUE(Draw().empty());
}

// The fake answers, 5 here and 3 for shutdown, differ from the 0 and -1 the layer gives by itself,
// so seeing them proves that the call was forwarded.
int fakeSetupAnswer;
std::string fakeLoadedMap;
int FakeSetup() { return fakeSetupAnswer; }
int FakeShutdown() { return 3; }
void FakeLoadMap(const char *mapname) { fakeLoadedMap = mapname; }

TEST_F(BotLibTest, SetupIsOffUntilEnabledAndWithoutALibraryAnErrorForwardingOtherwise) {
  ASSERT_EQ(Cvar_FindVar("bot_enable"), nullptr) << "the running server has none of the bot settings";
  EXPECT_EQ(SV_BotLibSetup(), 0);
  SV_BotInitCvars();
  for (const char *name : {"bot_enable", "bot_debug", "bot_reachability", "bot_groundonly", "bot_highlightarea",
                           "bot_testhidepos", "bot_thinktime", "bot_reloadcharacters", "bot_testichat",
                           "bot_testrchat", "bot_fastchat", "bot_nochat", "bot_grapple", "bot_rocketjump",
                           "bot_miniplayers"}) {
    EXPECT_NE(Cvar_FindVar(name), nullptr) << name;
  }
  // Empties the capture after the settings are registered, so the next check can require that a
  // disabled set-up prints nothing.
  Printed();
  EXPECT_EQ(SV_BotLibSetup(), 0) << "bot_enable starts off";
  EXPECT_TRUE(Printed().empty());
  Cvar_Set("bot_enable", "1");
  SV_BotInitBotLib();  // attaches nothing: there is no library
  EXPECT_EQ(SV_BotLibSetup(), -1);
  const auto printed = Printed();
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].second, "^1Error: SV_BotLibSetup without SV_BotInitBotLib\n");
  EXPECT_EQ(printed[0].first, CON_CHANNEL_BOTLIB);
  EXPECT_EQ(SV_BotLibShutdown(), -1);
  SV_BotLoadMap("mp_yards");  // nothing to forward to

  botlib_export_t library = {FakeSetup, FakeShutdown, FakeLoadMap};
  botlib_export = &library;
  fakeSetupAnswer = 5;
  EXPECT_EQ(SV_BotLibSetup(), 5);
  SV_BotLoadMap("mp_yards");
  EXPECT_EQ(fakeLoadedMap, "mp_yards");
  EXPECT_EQ(SV_BotLibShutdown(), 3);
  Cvar_Set("bot_enable", "0");
  // The fake would still answer 5, so 0 can only come from the switched-off setting.
  EXPECT_EQ(SV_BotLibSetup(), 0) << "off again, the library is not asked";
}

}  // namespace
