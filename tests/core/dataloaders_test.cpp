// The data loaders on real files below a scratch base path: BSP containers made by a small
// builder (both directory layouts), the world record and its primary lights, lump rewriting, the
// constant configstring table (the shipped file and malformed ones), info-string and raw text
// files, string-table lookups.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "collision/cm_bsp.h"
#include "core/arcommon_mem.h"
#include "core/com_dataloaders.h"
#include "core/info.h"
#include "tests/core/fs_fixture.h"
#include "tests/core/isolated.h"

namespace {

// ---- BSP builder ----

void PutWord(std::string &out, uint32_t v) { out.append(reinterpret_cast<const char *>(&v), 4); }

// Entries keep the order of the vector, and a number may appear twice, so tests can describe
// duplicate lumps and check which one is served.
struct Lump {
  int type;
  std::string data;
};

// Numbered index (version 19 and later): count, {number, length} pairs, data padded to 4.
std::string BuildBsp(uint32_t version, const std::vector<Lump> &lumps) {
  // The header takes 12 bytes (magic, version, count) and each index entry 8, so data begins at 12
  // + 8 * n: with three lumps, at byte 36. No offsets are stored, so a reader has to find a lump
  // by adding up the padded lengths before it.
  std::string out = "IBSP";
  PutWord(out, version);
  PutWord(out, static_cast<uint32_t>(lumps.size()));
  for (const Lump &l : lumps) {
    PutWord(out, static_cast<uint32_t>(l.type));
    PutWord(out, static_cast<uint32_t>(l.data.size()));
  }
  for (const Lump &l : lumps) {
    out += l.data;
    // The index keeps the unpadded length; only the data is padded. The outer % 4 turns a padding
    // of 4 into 0: a 3-byte lump gets 1 zero byte, an 8-byte lump gets none.
    out.append((4 - l.data.size() % 4) % 4, '\0');
  }
  return out;
}

// Old layout (versions 6 to 18): a directory of `count` {length, offset} entries, lump i at i.
std::string BuildOldBsp(uint32_t version, uint32_t count, const std::map<int, std::string> &lumps) {
  std::string out = "IBSP";
  PutWord(out, version);
  std::string data;
  // This layout stores no entry count, so its header is 8 bytes and the caller must pass the count
  // that fits the version. With 44 entries the data begins at 8 + 352 = 360.
  uint32_t dataStart = 8 + 8 * count;
  for (uint32_t i = 0; i < count; ++i) {
    auto it = lumps.find(static_cast<int>(i));
    // A lump missing from the map and one with empty data come out alike: length 0, with the
    // offset where the next data will go. Data is not padded here, since each entry has its own
    // offset.
    uint32_t len = it == lumps.end() ? 0 : static_cast<uint32_t>(it->second.size());
    PutWord(out, len);
    PutWord(out, dataStart + static_cast<uint32_t>(data.size()));
    if (len) data += it->second;
  }
  return out + data;
}

// The defaults describe a light that cannot move: a rotation cosine of 1 is an angle of zero, and
// the translation is 0. In floats, 0-2 are colour, 3-5 direction, 6-8 origin, 9 radius, 10 the
// outer cosine and 11 the inner one.
struct LightSpec {
  byte type = 0;
  byte shadow = 0;
  byte exponent = 0;
  float floats[12] = {};  // colour, direction, origin, radius, outer and inner cone cosines
  float rotation = 1.0f;
  float translation = 0.0f;
  std::string name;
};

// Colour, direction, origin and radius stay zero, so this suits tests that look only at cone,
// rotation and name.
LightSpec Spot(byte type, float outer, float inner, float rotation, const std::string &name) {
  LightSpec l;
  l.type = type;
  l.floats[10] = outer;
  l.floats[11] = inner;
  l.rotation = rotation;
  l.name = name;
  return l;
}

// 128-byte record of version 17 and later.
std::string LongLight(const LightSpec &l) {
  // The twelve floats fill bytes 4 to 51 and the name bytes 64 to 127. Bytes not written stay
  // zero, which also ends a name shorter than 64 characters; one of 64 characters has no
  // terminator.
  std::string r(128, '\0');
  r[0] = static_cast<char>(l.type);
  r[1] = static_cast<char>(l.shadow);
  r[52] = static_cast<char>(l.exponent);
  memcpy(&r[4], l.floats, sizeof(l.floats));
  memcpy(&r[56], &l.rotation, 4);
  memcpy(&r[60], &l.translation, 4);
  memcpy(&r[64], l.name.data(), std::min<size_t>(l.name.size(), 64));
  return r;
}

// 96-byte record of versions 15 and 16.
std::string ShortLight(const LightSpec &l) {
  // The type sits in byte 3 here, not in byte 0, and the name starts at 56, where the long record
  // holds its rotation. Shadow flag, rotation and translation have no place in this record, so
  // values set in the spec are dropped.
  std::string r(96, '\0');
  r[3] = static_cast<char>(l.type);
  r[52] = static_cast<char>(l.exponent);
  memcpy(&r[4], l.floats, sizeof(l.floats));
  memcpy(&r[56], l.name.data(), std::min<size_t>(l.name.size(), 40));
  return r;
}

// The record function fixes the record size, so it must match the version given to the BSP
// builder: ShortLight for 16, LongLight for 22.
std::string Lights(const std::vector<LightSpec> &lights, std::string (*record)(const LightSpec &)) {
  std::string out;
  for (const LightSpec &l : lights) out += record(l);
  return out;
}

// Registering first gives Cvar_SetBool a valid pointer, so this can be called at any point of a
// test to switch between loose files and zone files.
cvar_record_t *UseFastFiles(bool on) {
  com_useFastFiles = Cvar_RegisterBool("useFastFiles", 1, CVAR_WRITEPROTECTED, "Enables loading data from fast files");
  Cvar_SetBool(com_useFastFiles, on);
  return com_useFastFiles;
}

constexpr char kMap[] = "maps/mp/mp_test.d3dbsp";

// Each test starts with loose files, an empty hunk and a zeroed world. Tests that want zone files
// switch them on themselves.
class DataLoadersTest : public fs_test::FsTest {
 protected:
  static void SetUpTestSuite() {
    FsTest::SetUpTestSuite();
    UseFastFiles(true);  // the small hunk is plenty
    // The hunk is set up once for the whole suite; single tests only clear it.
    Com_InitHunkMemory();
  }

  void SetUp() override {
    FsTest::SetUp();
    MinimalMain();
    Start();
    UseFastFiles(false);
    Hunk_Clear();
    // The world is a global whose name lies on the hunk. After the clear its pointers would be
    // stale, and an isInUse left by an earlier test would carry over.
    memset(&comWorld, 0, sizeof(comWorld));
  }

  void TearDown() override {
    // The image is held in zone memory, not on the hunk, so Hunk_Clear alone would leave it
    // allocated for the next test.
    Com_UnloadBsp();
    Hunk_Clear();
    FsTest::TearDown();
  }

  void WriteGameFile(const std::string &name, const std::string &bytes) {
    fs_test::WriteFile(base_ + "/main/" + name, bytes);
  }

  // Each call overwrites the same file, so a test can load several containers in a row; the loader
  // itself releases the image it held before.
  void LoadMap(const std::string &bytes) {
    WriteGameFile(kMap, bytes);
    Com_LoadBsp(kMap);
  }

  // Returns the message of the drop that the call raises. Tests that don't pin the wording only
  // check that the result differs from "<no error>".
  template <typename F>
  static std::string Drop(F call) {
    return DropMessage(call);
  }
};

// ---- BSP container ----

TEST_F(DataLoadersTest, NumberedIndexServesPaddedLumpsFirstEntryWins) {
  // Six entries put the data at 12 + 48 = 60: lump 4 at 60, the first 39 at 76, lump 7 at 84 and
  // lump 8 at 88. Without the padding byte after "odd", lump 8 would be looked for at 87.
  std::string bsp = BuildBsp(22, {{4, "0123456789abcdef"}, {39, "{ ents }"}, {7, "odd"}, {8, "ABCDEFGH"},
                                  {39, "second"}, {9, ""}});
  LoadMap(bsp);
  EXPECT_STREQ(comBspGlob.name, kMap);
  EXPECT_EQ(comBspGlob.fileSize, bsp.size());
  EXPECT_EQ(comBspGlob.checksum, crc32(0, reinterpret_cast<const Bytef *>(bsp.data()), bsp.size()));
  EXPECT_EQ(Com_GetBspVersion(), 22u);

  // 99 is a value no lookup here returns, so it shows that the count is really written. The count
  // is in elements, not bytes: 16 bytes at size 16 give 1, and 8 bytes at size 4 give 2.
  uint32_t count = 99;
  const char *planes = static_cast<const char *>(Com_GetBspLump(4, 16, &count));
  ASSERT_NE(planes, nullptr);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(std::string(planes, 16), "0123456789abcdef");
  // Lump 8 follows a 3-byte lump padded to 4.
  const char *brushes = static_cast<const char *>(Com_GetBspLump(8, 4, &count));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(std::string(brushes, 8), "ABCDEFGH");
  const char *ents = static_cast<const char *>(Com_GetBspLump(39, 1, &count));
  EXPECT_EQ(std::string(ents, count), "{ ents }");

  // A lump that is absent (5) and one that is present but empty (9) look the same to the caller:
  // null and a count of 0.
  count = 99;
  EXPECT_EQ(Com_GetBspLump(5, 1, &count), nullptr);
  EXPECT_EQ(count, 0u);
  count = 99;
  EXPECT_EQ(Com_GetBspLump(9, 4, &count), nullptr);
  EXPECT_EQ(count, 0u);
}

TEST_F(DataLoadersTest, OldLayoutDirectoryByLumpNumber) {
  LoadMap(BuildOldBsp(14, 44, {{39, "old entities"}, {0, "xx"}}));
  uint32_t count;
  const char *ents = static_cast<const char *>(Com_GetBspLump(39, 1, &count));
  ASSERT_NE(ents, nullptr);
  EXPECT_EQ(std::string(ents, count), "old entities");
  // 44 entries for version 14: lump 44 lies beyond the directory.
  EXPECT_EQ(Com_GetBspLump(44, 1, &count), nullptr);
  EXPECT_EQ(Com_GetBspLump(-1, 1, &count), nullptr);
}

TEST_F(DataLoadersTest, BadFilesDropAndLeaveNoImage) {
  std::string shortDir = "IBSP";
  PutWord(shortDir, 22);
  PutWord(shortDir, 3);  // three index entries announced, none present
  std::string bad46 = "IBSP";
  PutWord(bad46, 46);
  PutWord(bad46, 0);
  std::string bad5 = "IBSP";
  PutWord(bad5, 5);
  bad5.append(400, '\0');
  // Version 18 has 47 directory entries, 8 + 376 = 384 bytes. Cutting at 376 removes just the last
  // entry, so the check has to cover the whole directory and not only its start.
  std::string truncatedOld = BuildOldBsp(18, 47, {}).substr(0, 8 + 8 * 46);
  const std::string wrong = std::string("EXE_ERR_WRONG_MAP_VERSION_NUM\x15") + kMap;
  struct Case {
    const char *what;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"too short for a header", "IBSP", wrong},
      {"wrong magic", BuildBsp(22, {}).replace(0, 4, "PSBI"), wrong},
      {"version below 6", bad5, wrong},
      {"version above 45", bad46, wrong},
      {"index past the end", shortDir, wrong},
      {"old directory past the end", truncatedOld, wrong},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WriteGameFile(kMap, c.bytes);
    EXPECT_EQ(Drop([] { Com_LoadBsp(kMap); }), c.message);
    // A refused load must leave neither image nor name behind, or later lump lookups would work on
    // a container that was never accepted.
    EXPECT_EQ(comBspGlob.image, nullptr);
    EXPECT_STREQ(comBspGlob.name, "");
  }
  EXPECT_EQ(Drop([] { Com_LoadBsp("maps/mp/missing.d3dbsp"); }),
            "EXE_ERR_COULDNT_LOAD\x15" "maps/mp/missing.d3dbsp");
  // The name is kept whole for rewriting and reloading: one that does not fit is refused.
  std::string longName = "maps/mp/" + std::string(60, 'n') + ".d3dbsp";
  // The 75-character name belongs to a valid file that exists, so the refusal can only come from
  // the name's length.
  WriteGameFile(longName, BuildBsp(22, {}));
  EXPECT_EQ(Drop([&] { Com_LoadBsp(longName.c_str()); }), "EXE_ERR_COULDNT_LOAD\x15" + longName);
}

TEST_F(DataLoadersTest, LumpPastTheEndOrOfFunnySizeDrops) {
  std::string bsp = BuildBsp(22, {{5, "12345678"}, {6, "abcdef"}});
  // Lump 6 claims 4000 bytes.
  uint32_t huge = 4000;
  // Skips the 12-byte header, the 8-byte entry of lump 5 and the number of lump 6, and so
  // overwrites the length field of lump 6 at byte 24.
  memcpy(&bsp[12 + 8 + 4], &huge, 4);
  LoadMap(bsp);
  uint32_t count;
  // Loading accepts the file; a lump's extent and element size are checked only when that lump is
  // asked for. Lump 5 has 8 bytes: size 3 leaves a remainder and drops, size 8 gives one element.
  EXPECT_EQ(Drop([&] { Com_GetBspLump(6, 1, &count); }), "LoadMap: lump 6 extends past end of file");
  EXPECT_EQ(Drop([&] { Com_GetBspLump(5, 3, &count); }), "\x15LoadMap: lump 5 has funny size");
  EXPECT_NE(Com_GetBspLump(5, 8, &count), nullptr);
  EXPECT_EQ(count, 1u);
}

TEST_F(DataLoadersTest, LoadingAgainReleasesTheHeldImage) {
  std::string big = BuildBsp(22, {{39, std::string(100000, 'e')}});
  int before = mainzone->used;
  LoadMap(big);
  LoadMap(big);
  // One image is 12 + 8 + 100000 = 100020 bytes. The bound leaves room for one image and its
  // bookkeeping, while two held images would pass 200000.
  EXPECT_LT(mainzone->used - before, 110000);
  Com_UnloadBsp();
  EXPECT_EQ(mainzone->used, before);
  EXPECT_EQ(comBspGlob.image, nullptr);
  EXPECT_STREQ(comBspGlob.name, "");
  Com_CleanupBsp();  // nothing loaded: nothing to do
  EXPECT_EQ(mainzone->used, before);
}

// ---- Operations on the loaded container ----

TEST_F(DataLoadersTest, EntityStringAndLumpTest) {
  int len = -1;
  // With nothing loaded this gives null and a length of 0 instead of dropping, so callers must
  // check the pointer.
  EXPECT_EQ(Com_EntityString(&len), nullptr);
  EXPECT_EQ(len, 0);
  LoadMap(BuildBsp(22, {{39, "{\n\"classname\" \"worldspawn\"\n}\n"}, {4, ""}}));
  const char *ents = Com_EntityString(&len);
  ASSERT_NE(ents, nullptr);
  EXPECT_EQ(std::string(ents, len), "{\n\"classname\" \"worldspawn\"\n}\n");
  // The length pointer is optional, and a second call gives the same address, so the text is not
  // copied for each caller.
  EXPECT_EQ(Com_EntityString(nullptr), ents);
  EXPECT_TRUE(Com_BspHasLump(39));
  EXPECT_FALSE(Com_BspHasLump(4));  // present but empty
  EXPECT_FALSE(Com_BspHasLump(5));
}

// Each case compares the whole file byte for byte, which also checks the order of entries and the
// padding. Saved files carry version 22 whatever version was loaded, as the version 19 case shows.
TEST_F(DataLoadersTest, SaveLumpRewritesTheFile) {
  const std::string path = base_ + "/main/" + kMap;
  struct Case {
    const char *what;
    std::string before;
    int lump;
    std::string data;
    std::string after;
  } cases[] = {
      {"replace, padded", BuildBsp(22, {{4, "AAAA"}, {39, "ents"}, {8, "BBBBBBBB"}}), 39, "new entity text",
       BuildBsp(22, {{4, "AAAA"}, {39, "new entity text"}, {8, "BBBBBBBB"}})},
      {"remove, with its unserved duplicate", BuildBsp(22, {{4, "AAAA"}, {39, "ents"}, {4, "dup!"}, {8, "BB"}}), 4, "",
       BuildBsp(22, {{39, "ents"}, {8, "BB"}})},
      {"append a new lump", BuildBsp(19, {{4, "AAAA"}}), 50, "xyz", BuildBsp(22, {{4, "AAAA"}, {50, "xyz"}})},
      {"removing an absent lump keeps the rest", BuildBsp(22, {{4, "AAAA"}}), 7, "", BuildBsp(22, {{4, "AAAA"}})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LoadMap(c.before);
    // Zero length means removal. The last argument asks for the rewritten file to be loaded again;
    // with qfalse the image is released and the caller is left with no container.
    Com_SaveLump(c.lump, c.data.data(), static_cast<int>(c.data.size()), qtrue);
    EXPECT_EQ(fs_test::ReadOSFile(path), c.after);
    ASSERT_NE(comBspGlob.image, nullptr);  // reloaded
    EXPECT_EQ(comBspGlob.fileSize, c.after.size());
  }

  // Old-layout files come out with the numbered index, every directory entry in order.
  LoadMap(BuildOldBsp(9, 43, {{1, "one"}, {39, "ents"}}));
  std::vector<Lump> expected;
  // Empty directory entries are carried over as numbered entries of length 0, so all 43 appear.
  // Only a save with empty data takes an entry out.
  for (int i = 0; i < 43; ++i) expected.push_back({i, i == 1 ? "one" : i == 39 ? "EE" : ""});
  Com_SaveLump(39, "EE", 2, qfalse);
  EXPECT_EQ(fs_test::ReadOSFile(path), BuildBsp(22, expected));
  EXPECT_EQ(comBspGlob.image, nullptr);  // released, not reloaded

  // Data taken from the image itself survives the rewrite.
  LoadMap(BuildBsp(22, {{4, "AAAA"}, {39, "ents"}}));
  uint32_t n;
  // This pointer leads into the loaded image, which the save releases. The bytes have to be
  // written out or copied before that release.
  const void *ents = Com_GetBspLump(39, 1, &n);
  Com_SaveLump(40, ents, static_cast<int>(n), qtrue);
  EXPECT_EQ(fs_test::ReadOSFile(path), BuildBsp(22, {{4, "AAAA"}, {39, "ents"}, {40, "ents"}}));
}

TEST_F(DataLoadersTest, SaveLumpRefusals) {
  // The exact message is left open; what counts is that saving without a loaded container drops.
  EXPECT_NE(Drop([] { Com_SaveLump(39, "x", 1, qfalse); }), "<no error>");  // nothing loaded
  LoadMap(BuildBsp(22, {{4, "AAAA"}}));
  std::filesystem::remove(base_ + "/main/" + kMap);
  // The file is gone: nothing is written and the image stays.
  EXPECT_NE(Drop([] { Com_SaveLump(39, "x", 1, qtrue); }), "<no error>");
  EXPECT_FALSE(fs_test::Exists(base_ + "/main/" + kMap));
  EXPECT_NE(comBspGlob.image, nullptr);

  std::vector<Lump> many;
  // Lumps 0 to 99 fill the index to its limit of 100. Saving number 100 would make 101 entries and
  // is refused, while number 99 is already there and only has its data replaced.
  for (int i = 0; i < 100; ++i) many.push_back({i, "x"});
  LoadMap(BuildBsp(22, many));
  // The literal is split after \x15 because a hex escape takes every hex digit that follows:
  // joined to "Com", the C would become part of the escape.
  EXPECT_EQ(Drop([] { Com_SaveLump(100, "y", 1, qfalse); }),
            std::string("\x15" "Com_SaveLump: ") + kMap + " would have more than 100 lumps");
  Com_SaveLump(99, "y", 1, qfalse);  // replacing keeps 100
}

// ---- World ----

TEST_F(DataLoadersTest, WorldFromOldVersionGetsTwoBuiltInLights) {
  // Every directory entry is empty, so the two lights cannot come from the file. For version 14
  // the loader supplies them itself: one of type 0, then one of type 1 with no radius and no name.
  LoadMap(BuildOldBsp(14, 44, {}));
  ComWorld *world = Com_LoadWorld("mp_test");
  ASSERT_EQ(world, &comWorld);
  EXPECT_STREQ(world->name, "mp_test");
  EXPECT_TRUE(Hunk_DataOnHunk(world->name));
  EXPECT_EQ(world->isInUse, 1);
  ASSERT_EQ(world->primaryLightCount, 2u);
  EXPECT_EQ(world->primaryLights[0].type, 0);
  EXPECT_EQ(world->primaryLights[1].type, 1);
  EXPECT_EQ(world->primaryLights[1].radius, 0.0f);
  EXPECT_EQ(world->primaryLights[1].defName, nullptr);
}

TEST_F(DataLoadersTest, WorldFromShortLightRecords) {
  LightSpec sun;
  sun.type = 1;
  sun.exponent = 7;
  sun.name = "ignored";
  LightSpec spot = Spot(2, 0.5f, 0.9f, 0.3f, "light_spot");
  // Numbers the floats 1 to 10, so each expected value names its source: colour 1-3, direction
  // 4-6, origin 7-9, radius 10. A shift by one field would show at once.
  for (int i = 0; i < 10; ++i) spot.floats[i] = static_cast<float>(i + 1);
  // Version 16 is an old-layout version: 46 directory entries.
  LoadMap(BuildOldBsp(16, 46, {{LUMP_PRIMARY_LIGHTS, Lights({sun, spot}, ShortLight)}}));
  // The name passed here need not match the loaded file; the lights come from whatever container
  // is held at the time.
  ComWorld *world = Com_LoadWorld("mp_short");
  ASSERT_EQ(world->primaryLightCount, 2u);
  const ComPrimaryLight &l0 = world->primaryLights[0];
  const ComPrimaryLight &l1 = world->primaryLights[1];
  EXPECT_EQ(l0.type, 1);
  EXPECT_EQ(l0.exponent, 7);
  // The record does hold a name for this light, but a light of type 1 gets no definition name.
  EXPECT_EQ(l0.defName, nullptr);
  EXPECT_EQ(l1.type, 2);
  EXPECT_EQ(l1.canUseShadowMap, 0);
  EXPECT_EQ(l1.color[0], 1.0f);
  EXPECT_EQ(l1.dir[2], 6.0f);
  EXPECT_EQ(l1.origin[0], 7.0f);
  EXPECT_EQ(l1.radius, 10.0f);
  EXPECT_EQ(l1.cosHalfFovOuter, 0.5f);
  EXPECT_EQ(l1.cosHalfFovInner, 0.9f);
  EXPECT_EQ(l1.cosHalfFovExpanded, 0.5f);  // no widening in this version
  EXPECT_EQ(l1.rotationLimit, 1.0f);       // the file's rotation is not read
  EXPECT_EQ(l1.translationLimit, 0.0f);
  ASSERT_NE(l1.defName, nullptr);
  EXPECT_STREQ(l1.defName, "light_spot");
}

TEST_F(DataLoadersTest, WorldFromLongLightRecords) {
  LightSpec sun = Spot(1, 0.25f, 0.5f, 0.5f, "unused_name");
  sun.shadow = 1;
  sun.translation = 3.0f;
  // Cone limits are cosines, so a larger value is a narrower angle. Rotation is the cosine of how
  // far the light may turn, and the expanded cone is the outer angle plus that turn. With rotation
  // -0.95 the sum is about 26 + 162 = 188 degrees, past a half turn, so the cosine becomes -1.
  std::vector<LightSpec> lights = {
      sun,
      Spot(2, 0.9f, 0.8f, 1.0f, "shared"),    // inner not narrower than outer: recomputed
      Spot(2, 0.9f, 0.95f, 0.5f, "shared"),   // widened by the rotation
      Spot(2, 0.9f, 0.95f, -0.95f, "other"),  // may turn to face everywhere
      Spot(2, 0.9f, 0.95f, 1.0f, std::string(64, 'q')),  // name fills the record: no terminator
  };
  LoadMap(BuildBsp(22, {{LUMP_PRIMARY_LIGHTS, Lights(lights, LongLight)}}));
  ComWorld *world = Com_LoadWorld("mp_long");
  ASSERT_EQ(world->primaryLightCount, 5u);
  const ComPrimaryLight *l = world->primaryLights;
  EXPECT_EQ(l[0].canUseShadowMap, 1);
  // For the light of type 1 the rotation of 0.5 is stored but does not widen the cone: the
  // expanded value stays at the outer 0.25.
  EXPECT_EQ(l[0].cosHalfFovExpanded, 0.25f);
  EXPECT_EQ(l[0].cosHalfFovInner, 0.5f);
  EXPECT_EQ(l[0].rotationLimit, 0.5f);
  EXPECT_EQ(l[0].translationLimit, 3.0f);
  EXPECT_EQ(l[0].defName, nullptr);

  // Inner 0.8 is wider than outer 0.9 and so not usable. The replacement 0.925 lies a quarter of
  // the way from 0.9 to 1, which makes it narrower than the outer cone.
  EXPECT_FLOAT_EQ(l[1].cosHalfFovInner, 0.925f);
  EXPECT_EQ(l[1].cosHalfFovExpanded, 0.9f);
  EXPECT_EQ(l[2].cosHalfFovInner, 0.95f);
  // The squared sines are 1 - 0.81 = 0.19 and 1 - 0.25 = 0.75, so the result is 0.45 - 0.3775,
  // about 0.0725.
  EXPECT_NEAR(l[2].cosHalfFovExpanded, 0.5 * 0.9 - std::sqrt(0.19 * 0.75), 1e-6);  // cos(acos 0.9 + acos 0.5)
  EXPECT_EQ(l[3].cosHalfFovExpanded, -1.0f);
  EXPECT_EQ(l[4].cosHalfFovExpanded, 0.9f);

  EXPECT_STREQ(l[1].defName, "shared");
  // Compares addresses, not text: lights with the same name share one string, so that string must
  // not be changed for one light alone.
  EXPECT_EQ(l[2].defName, l[1].defName);  // one copy per name
  EXPECT_STREQ(l[3].defName, "other");
  // Building the string needs a terminator, which the 64-byte name field lacks. The loader has to
  // add one to its copy, or the read would run on past the name.
  EXPECT_EQ(std::string(l[4].defName), std::string(64, 'q'));
}

TEST_F(DataLoadersTest, WorldWithoutEnoughLightsOrDataDrops) {
  // A single record is still too few: the world needs at least two primary lights, the number the
  // built-in set also has.
  LoadMap(BuildOldBsp(16, 46, {{LUMP_PRIMARY_LIGHTS, ShortLight(LightSpec())}}));
  EXPECT_EQ(Drop([] { Com_LoadWorld("mp_one"); }), "no primary lights in bsp\n");
  LoadMap(BuildBsp(22, {{4, "AAAA"}}));
  EXPECT_EQ(Drop([] { Com_LoadWorld("mp_none"); }), "no primary lights in bsp\n");
  // A lump that is no whole number of records.
  LoadMap(BuildBsp(22, {{LUMP_PRIMARY_LIGHTS, std::string(200, '\0')}}));
  EXPECT_EQ(Drop([] { Com_LoadWorld("mp_odd"); }), "\x15LoadMap: lump 43 has funny size");
  Com_UnloadBsp();
  EXPECT_NE(Drop([] { Com_LoadWorld("mp_nothing"); }), "<no error>");
  // Zone files without the map's zone: no world asset.
  UseFastFiles(true);
  EXPECT_NE(Drop([] { Com_LoadWorld("mp_zone"); }), "<no error>");
  // None of the failed loads may mark the world as in use, since Com_UnloadWorld ends the program
  // on a world in that state.
  EXPECT_EQ(comWorld.isInUse, 0);
}

TEST_F(DataLoadersTest, WorldMayNotBeUnloadedWhileInUse) {
  LoadMap(BuildOldBsp(14, 44, {}));
  Com_LoadWorld("mp_test");
  // The threadsafe style runs the test binary again for the child, and the child repeats this test
  // from its start. The map and world are therefore loaded there too, before the guarded block
  // runs.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        zarvo_test::IsolateOutput();
        zarvo_test::EnterScratchFolder();
        Com_UnloadWorld();
      },
      testing::ExitedWithCode(1), "Cannot unload world while it is in use");
  // The exit happened in the child only; here the world is still in use. Com_ShutdownWorld has to
  // come before Com_UnloadWorld, or this process would end the same way.
  Com_ShutdownWorld();
  EXPECT_EQ(comWorld.isInUse, 0);
  Com_UnloadWorld();  // returns once the world is no longer in use
}

TEST(PrimaryLightTest, CanAffectPoint) {
  auto light = [](byte type, float outer, float rotation) {
    ComPrimaryLight l{};
    l.type = type;
    l.radius = 100.0f;
    l.dir[0] = 1.0f;  // d = origin - point: points with negative x lie in front
    l.cosHalfFovOuter = outer;
    // The cosine of the turn the light may make: 1 is none, 0 is 90 degrees. It widens the cone
    // before the point is tested, and a value at or below minus the outer cosine lets the light
    // face everywhere.
    l.rotationLimit = rotation;
    return l;
  };
  // The origin is at zero, so distance and direction follow from the point alone. The first point
  // lies at exactly 100, which shows that the radius itself is out of reach. For a point at (-50,
  // 10, 0) the cosine is 50 / 51 = 0.98, inside 0.5; for (-10, 50, 0) it is 10 / 51 = 0.2, outside
  // 0.9.
  struct Case {
    const char *what;
    ComPrimaryLight light;
    float point[3];
    bool expected;
  } cases[] = {
      {"beyond the radius", light(3, 0.5f, 1.0f), {-100.0f, 0, 0}, false},
      {"omni light behind", light(3, 0.5f, 1.0f), {50.0f, 0, 0}, true},
      {"inside the cone", light(2, 0.5f, 1.0f), {-50.0f, 10.0f, 0}, true},
      {"outside the cone", light(2, 0.9f, 1.0f), {-10.0f, 50.0f, 0}, false},
      {"behind the spot", light(2, 0.5f, 1.0f), {50.0f, 0, 0}, false},
      {"rotation faces everywhere", light(2, 0.5f, -0.6f), {50.0f, 0, 0}, true},
      // outer 0.5, rotation 0: widened cosine -0.866, radius * c = -86.6.
      {"wide cone, slightly behind", light(2, 0.5f, 0.0f), {50.0f, 0, 0}, true},
      {"wide cone, far behind", light(2, 0.5f, 0.0f), {90.0f, 0, 0}, false},
      // outer 0.9, rotation 0.9: widened cosine 0.62 (about 52 degrees).
      {"narrow cone widened to reach", light(2, 0.9f, 0.9f), {-10.0f, 10.0f, 0}, true},
      {"narrow cone widened, still outside", light(2, 0.9f, 0.9f), {-10.0f, 20.0f, 0}, false},
  };
  // With a negative widened cosine, the projection on the direction is held against radius *
  // cosine: -50 is above -86.6 and counts, -90 does not. With 0.62, the point (-10, 10, 0) has
  // cosine 0.71 and passes, while (-10, 20, 0) has 0.45 and fails.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Com_CanPrimaryLightAffectPoint(&c.light, c.point) != 0, c.expected);
  }
}

// ---- Constant configstrings ----

std::string ShippedTable() { return fs_test::ReadOSFile(std::string(ZARVO_SOURCE_DIR) + "/data/constant_configstrings.txt"); }

// The text goes in with its length and not as a terminated string, so a zero byte inside it
// reaches the loader and can be refused.
int LoadTable(const std::string &text, std::string *error = nullptr) {
  char buf[256];
  int n = CCS_LoadConstantConfigStrings(text.data(), static_cast<int>(text.size()), buf, sizeof(buf));
  if (error) *error = buf;
  return n;
}

// A lookup takes two steps: the name gives a position in the table, and the position gives the
// configstring number. The two must not be mixed up, as numbers have gaps and positions do not.
int NumberFor(const char *name) {
  int position = CCS_GetConstConfigStringIndex(name);
  return position < 0 ? -1 : CCS_GetConfigStringNumForConstIndex(position);
}

TEST(ConstantConfigStringTest, ShippedTableLookups) {
  std::string error;
  ASSERT_EQ(LoadTable(ShippedTable(), &error), 103) << error;
  EXPECT_EQ(NumberFor("bg_aimSpreadMoveSpeedThreshold"), 20);
  EXPECT_EQ(NumberFor("friction"), 37);
  EXPECT_EQ(NumberFor("stopspeed"), 108);
  EXPECT_EQ(NumberFor("STOPSPEED"), -1);  // up to 820: exact case only
  EXPECT_EQ(NumberFor("PLATFORM_HOLD_TO_USE"), 350);
  EXPECT_EQ(NumberFor("platform_hold_to_use"), -1);
  EXPECT_EQ(NumberFor("MP_DRAW"), 741);
  EXPECT_EQ(NumberFor("white"), 2020);
  EXPECT_EQ(NumberFor("WHITE"), 2020);  // above 820: any case
  EXPECT_EQ(NumberFor("Tag_Origin"), 910);
  EXPECT_EQ(NumberFor("hud_status_connecting"), 2273);
  EXPECT_EQ(NumberFor("not_a_constant"), -1);
  EXPECT_EQ(NumberFor(""), -1);

  EXPECT_TRUE(CCS_IsConfigStringIndexConstant(20));
  EXPECT_TRUE(CCS_IsConfigStringIndexConstant(2020));
  EXPECT_TRUE(CCS_IsConfigStringIndexConstant(2273));
  // The values sit next to real entries (109 after 108, 2021 after 2020) or outside the allowed
  // range of 20 to 2273, so a plain range check would not pass.
  for (int n : {0, 19, 109, 2021, 2274, -1, 4882}) EXPECT_FALSE(CCS_IsConfigStringIndexConstant(n)) << n;
  EXPECT_EQ(CCS_GetConfigStringNumForConstIndex(-1), -1);
  // The count is one past the last position, the first index that has to be refused.
  EXPECT_EQ(CCS_GetConfigStringNumForConstIndex(constantConfigStringCount), -1);
}

// The hash is h * 31 + c over the characters in 32 bits, then modulo 2147483646, plus 1, so it is
// never 0: "ab" gives 97 * 31 + 98 + 1 = 3106. From 256 characters on the expected values are
// length / 4 + 1: 256 gives 65, 301 gives 76.
TEST(ConstantConfigStringTest, Hash) {
  struct Case {
    std::string text;
    bool lower;
    int hash;
  } cases[] = {
      {"", false, 1},
      {"a", false, 98},
      {"ab", false, 97 * 31 + 98 + 1},
      {"AB", true, 97 * 31 + 98 + 1},
      {"AB", false, 65 * 31 + 66 + 1},
      {"\xe9", false, 2147483628},  // bytes count as signed: (2^32 - 23) mod 2147483646, plus 1
      {std::string(256, 'x'), false, 65},  // long texts hash by length
      {std::string(301, 'X'), true, 76},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 8));
    EXPECT_EQ(CCS_HashString(c.text.c_str(), c.lower), c.hash);
  }
  // 255 characters still go through the polynomial, wrapping at 32 bits.
  uint32_t h = 0;
  for (int i = 0; i < 255; ++i) h = h * 31 + 'z';
  EXPECT_EQ(CCS_HashString(std::string(255, 'z').c_str(), qfalse), static_cast<int>(h % 2147483646u) + 1);
  // Case-insensitive entries must find long names of any case too.
  std::string table = "2000 " + std::string(300, 'w') + "\n";
  ASSERT_EQ(LoadTable(table), 1);
  EXPECT_EQ(NumberFor(std::string(300, 'W').c_str()), 2000);
}

TEST(ConstantConfigStringTest, TableForm) {
  std::string error;
  // One text covers the whole form: both comment marks, CRLF and empty lines, blanks before the
  // number, a tab after it, trimmed trailing blanks and a last line without a line break. Blanks
  // inside the text are kept, so the double space belongs to the name.
  ASSERT_EQ(LoadTable("# comment\r\n// another\r\n\r\n  20\tname with  spaces \t\r\n900 Last", &error), 2) << error;
  EXPECT_EQ(NumberFor("name with  spaces"), 20);
  EXPECT_EQ(NumberFor("last"), 900);
  EXPECT_EQ(LoadTable(""), 0);
}

TEST(ConstantConfigStringTest, MalformedTablesAreRefusedWhole) {
  std::string tooMany;
  // Runs one step past the limit on purpose: 833 lines numbered 20 to 852, all valid except for
  // their count.
  for (int i = 0; i <= CCS_MAX_ENTRIES; ++i) tooMany += std::to_string(20 + i) + " e" + std::to_string(i) + "\n";
  struct Case {
    // A std::string rather than a char pointer, as one case holds a zero byte and is built with
    // its explicit length of 7; without that it would end at "30 a".
    std::string text;
    std::string error;
  } cases[] = {
      {"20 a\nxx b\n", "line 2: expected a configstring number"},
      {"20a\n", "line 1: expected a blank and the text after the number"},
      {"19 a\n", "line 1: configstring number 19 is outside 20 to 2273"},
      {"2274 a\n", "line 1: configstring number 2274 is outside 20 to 2273"},
      {"99999999999999999999999 a\n", "line 1: configstring number 99999999999999999999999 is outside 20 to 2273"},
      {"30 a\n30 b\n", "line 2: configstring number 30 does not follow 30"},
      {"30 a\n\n25 b\n", "line 3: configstring number 25 does not follow 30"},
      {"30  \n", "line 1: configstring 30 has no text"},
      {"30 a\x01" "b\n", "line 1: control character in the text"},
      {"30 " + std::string(CCS_MAX_TEXT + 1, 't') + "\n", "line 1: text longer than 4095 characters"},
      {tooMany, "line 833: more than 832 entries"},
      {std::string("30 a\0b\n", 7), "holds a zero byte"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error);
    // A good table goes in first, so each refusal also has to clear what was loaded before. Lines
    // read ahead of the bad one are not kept either: "a" is not found, though "20 a" was a good
    // line.
    ASSERT_EQ(LoadTable("2020 white\n"), 1);
    std::string error;
    EXPECT_EQ(LoadTable(c.text, &error), 0);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(constantConfigStringCount, 0);
    EXPECT_EQ(NumberFor("a"), -1);
    EXPECT_EQ(NumberFor("white"), -1);
    EXPECT_FALSE(CCS_IsConfigStringIndexConstant(2020));
  }
  // The longest text and the full count are accepted.
  EXPECT_EQ(LoadTable("30 " + std::string(CCS_MAX_TEXT, 't')), 1);
  // The last line is "852 e832". Cutting the text where its number starts leaves exactly 832
  // entries, the most a table may hold.
  tooMany.resize(tooMany.rfind("852 "));
  EXPECT_EQ(LoadTable(tooMany), CCS_MAX_ENTRIES);
}

TEST_F(DataLoadersTest, ConstantTableFromSearchPathThenCvarPath) {
  WriteGameFile("constant_configstrings.txt", "2020 white\n");
  std::string osTable = root_ + "/ops/table.txt";
  fs_test::WriteFile(osTable, "2021 black\n2022 red\n");
  Cvar_Set("com_constantConfigStrings", osTable.c_str());

  // Both files exist at this point, and the single entry shows that the one on the search path
  // wins. The path in the cvar is tried only once that file is gone.
  EXPECT_EQ(CCS_InitConstantConfigStrings(), 1);
  EXPECT_EQ(NumberFor("white"), 2020);

  std::filesystem::remove(base_ + "/main/constant_configstrings.txt");
  EXPECT_EQ(CCS_InitConstantConfigStrings(), 2);
  EXPECT_EQ(NumberFor("BLACK"), 2021);
  EXPECT_EQ(NumberFor("white"), -1);

  std::filesystem::remove(osTable);
  // Empties the captured output, so that the next call returns only what the load below prints.
  Printed();
  // Without any table the load returns 0 and goes on after printing two messages. The entries of
  // the previous table are dropped all the same.
  EXPECT_EQ(CCS_InitConstantConfigStrings(), 0);
  std::string printed = Printed();
  EXPECT_NE(printed.find("cannot read the constant configstring table " + osTable), std::string::npos) << printed;
  EXPECT_NE(printed.find("no constant configstring table (constant_configstrings.txt)"), std::string::npos);
  EXPECT_EQ(NumberFor("black"), -1);
  Cvar_Set("com_constantConfigStrings", "");
}

TEST_F(DataLoadersTest, MalformedConstantTableStopsTheStart) {
  // 1999 after 2020 breaks the rising order. Unlike a missing table, a malformed one ends the
  // program with exit code 1.
  WriteGameFile("constant_configstrings.txt", "2020 white\n1999 late\n");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        zarvo_test::IsolateOutput();
        zarvo_test::EnterScratchFolder();
        CCS_InitConstantConfigStrings();
      },
      testing::ExitedWithCode(1),
      "Constant configstring table constant_configstrings.txt: line 2: configstring number 1999 does not follow "
      "2020");
}

// ---- Info-string files ----

TEST_F(DataLoadersTest, InfoStringFiles) {
  const char *name = "info/bullet_penetration_mp";
  const char *desc = "bullet penetration table";
  const char *ident = "BULLET_PEN_TABLE";
  // Three characters of key and 8188 of value make 8191, the longest body accepted; the next case
  // adds one character and is refused as too long.
  const std::string body8191 = "\\k\\" + std::string(8191 - 3, 'v');
  // The foreign ident has 16 characters, as many as the expected one, so it is refused for its
  // text and not for its length. An empty body after a correct ident is accepted and gives an
  // empty string.
  struct Case {
    const char *what;
    const char *content;  // nullptr: no file
    std::string body;
    std::string message;  // "" when accepted
  } cases[] = {
      {"missing", nullptr, "", "\x15" "Could not load bullet penetration table [info/bullet_penetration_mp]\n"},
      {"shorter than the ident", "BULLET", "", "\x15" "File [info/bullet_penetration_mp] is not a bullet penetration table\n"},
      {"foreign ident", "LOCDMGTABLE_XXXX", "\\a\\1", "\x15" "File [info/bullet_penetration_mp] is not a bullet penetration table\n"},
      {"8191-byte body", ident, body8191, ""},
      {"8192-byte body", ident, body8191 + "v",
       "\x15" "File [info/bullet_penetration_mp] is too long of a bullet penetration table to parse\n"},
      {"quote in the body", ident, "\\a\\\"1\"", "\x15" "File [info/bullet_penetration_mp] is not a valid bullet penetration table\n"},
      {"empty body", ident, "", ""},
  };
  char buffer[INFO_STRING_FILE_BUFFER];
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The file of the previous case must go, or a case without content would read it. Removing a
    // file that is not there is no error, which the first case relies on.
    std::filesystem::remove(base_ + "/main/" + name);
    if (c.content) WriteGameFile(name, c.content + c.body);
    if (c.message.empty()) {
      // The result is the text after the ident, so it begins with the backslash that the
      // info-string functions expect.
      EXPECT_EQ(std::string(Com_LoadInfoString(name, desc, ident, buffer)), c.body);
    } else {
      EXPECT_EQ(Drop([&] { Com_LoadInfoString(name, desc, ident, buffer); }), c.message);
    }
  }

  WriteGameFile("info/mp_lochit_dmgtable", "LOCDMGTABLE\\head\\1.5\\gun\\0");
  const char *info = Com_LoadInfoString("info/mp_lochit_dmgtable", "hitloc damage table", "LOCDMGTABLE", buffer);
  EXPECT_STREQ(Info_ValueForKey(info, "head"), "1.5");
}

TEST_F(DataLoadersTest, InfoStringRefusalClosesTheFile) {
  WriteGameFile("vehicles/jeep", "NOTAVEHICLE");
  // The content is as long as the ident asked for below but differs from it, so the load is
  // refused after the file has been opened.
  FileHandle probe;
  FS_FOpenFileRead("vehicles/jeep", &probe);
  ASSERT_NE(probe, 0);
  // Open and close once to learn which handle comes next. If the refused load kept its file open,
  // the later open would get another number.
  FS_FCloseFile(probe);
  char buffer[INFO_STRING_FILE_BUFFER];
  EXPECT_NE(Drop([&] { Com_LoadInfoString("vehicles/jeep", "vehicle file", "VEHICLEFILE", buffer); }), "<no error>");
  FileHandle again;
  FS_FOpenFileRead("vehicles/jeep", &again);
  EXPECT_EQ(again, probe);  // the refused load gave its handle back
  FS_FCloseFile(again);
}

TEST_F(DataLoadersTest, InfoStringFromZoneFilesWithoutTheAsset) {
  UseFastFiles(true);
  WriteGameFile("info/mp_lochit_dmgtable", "LOCDMGTABLE\\head\\1");  // loose files are not read
  char buffer[INFO_STRING_FILE_BUFFER];
  EXPECT_EQ(Drop([&] { Com_LoadInfoString("info/mp_lochit_dmgtable", "hitloc damage table", "LOCDMGTABLE", buffer); }),
            "\x15" "Could not load hitloc damage table file [info/mp_lochit_dmgtable]\n");
}

// ---- Raw text files ----

TEST_F(DataLoadersTest, RawTextFiles) {
  WriteGameFile("mp/playeranim.script", "main\n{\n}\n");
  const char *text = Com_LoadRawTextFile("mp/playeranim.script");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "main\n{\n}\n");
  Com_UnloadRawTextFile(text);
  EXPECT_EQ(Com_LoadRawTextFile("mp/playeranimtypes.txt"), nullptr);
  // Unloading null is allowed, so a caller can pass on the result of a failed load without a
  // check.
  Com_UnloadRawTextFile(nullptr);
  UseFastFiles(true);
  EXPECT_EQ(Com_LoadRawTextFile("mp/playeranim.script"), nullptr);  // no zone holds it
}

// ---- String tables ----

TEST_F(DataLoadersTest, StringTableLookups) {
  // Cells are stored row by row, so a cell is at row * 3 + column: row 3, column 2 is index 11,
  // "w". Null cells stand in a key and a value column, as a search has to get past the one and a
  // result turn the other into "".
  const char *cells[] = {"a", "1", "x",  //
                         "b", "2", nullptr,
                         "A", "3", "z",
                         nullptr, "4", "w"};
  StringTable table{"mp/test.csv", 3, 4, cells};
  struct Case {
    int column;
    const char *value;
    int valueColumn;
    const char *expected;
  } cases[] = {
      {0, "a", 1, "3"},  // the last of the duplicate keys, ignoring case
      {0, "B", 1, "2"},
      {0, "b", 2, ""},   // NULL cell
      {0, "b", 3, ""},   // value column past the end
      {0, "b", -1, ""},
      {0, "zz", 1, ""},  // no row
      {2, "W", 1, "4"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_STREQ(StringTable_Lookup(&table, c.column, c.value, c.valueColumn), c.expected);
  }
  // A key column out of range drops, while a value column out of range only gives "". The message
  // counts columns from one, the argument from zero, so 3 is the first bad index.
  EXPECT_EQ(Drop([&] { StringTable_Lookup(&table, 3, "a", 1); }),
            "Unable to compare against column number 3 - there are only 3 columns");
  EXPECT_EQ(Drop([&] { StringTable_Lookup(&table, -1, "a", 1); }),
            "Unable to compare against column number -1 - there are only 3 columns");

  Printed();
  EXPECT_STREQ(StringTable_Lookup(nullptr, 0, "a", 1), "");
  EXPECT_NE(Printed().find("Unable to find the lookup table in the fastfile, aborting lookup\n"), std::string::npos);

  // The row comes before the column here. Null cells, indexes out of range on either side and a
  // null table all give "", so the result can be used without a null check.
  EXPECT_STREQ(StringTable_GetColumnValueForRow(&table, 3, 2), "w");
  EXPECT_STREQ(StringTable_GetColumnValueForRow(&table, 1, 2), "");
  EXPECT_STREQ(StringTable_GetColumnValueForRow(&table, 4, 0), "");
  EXPECT_STREQ(StringTable_GetColumnValueForRow(&table, 0, 3), "");
  EXPECT_STREQ(StringTable_GetColumnValueForRow(&table, -1, 0), "");
  EXPECT_STREQ(StringTable_GetColumnValueForRow(nullptr, 0, 0), "");
}

TEST_F(DataLoadersTest, StringTableAssetNeedsZoneFiles) {
  // Starts as a non-null marker that is never dereferenced, so the check below shows that a failed
  // lookup sets the pointer to null.
  StringTable *out = reinterpret_cast<StringTable *>(1);
  EXPECT_EQ(Drop([&] { StringTable_GetAsset("mp/test.csv", &out); }),
            "Trying to use a string table with fast file loading disabled.");
  UseFastFiles(true);
  EXPECT_EQ(StringTable_GetAsset("mp/test.csv", &out), nullptr);  // no zone holds it
  EXPECT_EQ(out, nullptr);
}

}  // namespace
