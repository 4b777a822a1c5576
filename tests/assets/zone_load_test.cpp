// Zone files written by the zone writer and read by the server's loader: every record kind of the
// small assets, the world records and the clip map comes back with its contents and is found by
// name; references and aliases resolve to the data loaded before; bad files of every kind are
// refused with a message naming the file and the reason, leaving nothing registered or allocated.
#include <cstring>

#include "collision/cm_clipmap.h"
#include "core/com_dataloaders.h"
#include "tests/assets/assets_fixture.h"

namespace assets_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the value out instead of casting the pointer, so any byte offset works whatever its
// alignment or the record's real type. There is no bounds check: offset plus sizeof(T) has to stay
// inside the record.
template <typename T>
T At(const void *record, int offset) {
  T v;
  memcpy(&v, static_cast<const uint8_t *>(record) + offset, sizeof(T));
  return v;
}

// T decides how many bytes are overwritten, and it is deduced from the value unless it is spelled
// out. Put(cm, 8, 4) stores a four-byte int, while 16-bit fields need Put<int16_t> or
// Put<uint16_t>: a plain int at offset 4 would also wipe the field at offset 6. Pointers have to
// be four bytes wide, because neighbouring pointer fields such as those at 248 and 252 lie four
// bytes apart.
template <typename T>
void Put(void *record, int offset, T v) {
  memcpy(static_cast<uint8_t *>(record) + offset, &v, sizeof(T));
}

TEST_F(AssetsTest, SmallRecordKindsComeBackByName) {
  ZoneWriter zone;
  zone.AddRawFile("maps/mp/mp_test.gsc", "main()\n{\n}\n");
  zone.AddStringTable("mp/ranks.csv", 3, 2, {"a", "b", "c", "d", "e", "f"});
  zone.AddLocalize("MENU_TITLE", "Title &&1");
  zone.AddMapEnts("maps/mp/mp_test.d3dbsp", "{\n\"classname\" \"worldspawn\"\n}\n");
  zone.AddGameWorldMp("maps/mp/mp_test.d3dbsp");
  auto *world = static_cast<ComWorld *>(zone.KeepBytes(sizeof(ComWorld)));
  // Light 0 is left as KeepBytes returned it. The test relies on that memory being zero, since it
  // later expects this light's defName to be null.
  auto *lights = static_cast<ComPrimaryLight *>(zone.KeepBytes(2 * sizeof(ComPrimaryLight)));
  lights[1].type = 3;
  lights[1].radius = 250.0f;
  lights[1].defName = zone.KeepString("light_point");
  world->name = zone.KeepString("maps/mp/mp_test.d3dbsp");
  world->isInUse = 0;
  world->primaryLightCount = 2;
  world->primaryLights = lights;
  zone.AddAsset(ASSET_TYPE_COMWORLD, world);
  ASSERT_TRUE(WriteAndLoad("small_mp", zone));

  const RawFile *raw = Raw("maps/mp/mp_test.gsc");
  ASSERT_TRUE(raw);
  EXPECT_STREQ(raw->buffer, "main()\n{\n}\n");
  // The length leaves out the closing zero: "main()" is 6 characters, and the two braces and three
  // line ends bring it to 11.
  EXPECT_EQ(raw->len, 11);
  EXPECT_TRUE(Raw("MAPS\\MP\\MP_TEST.GSC") == nullptr) << "a backslash is no slash when names are compared";
  EXPECT_EQ(Raw("Maps/MP/mp_test.gsc"), raw) << "letter case does not count";

  const StringTable *table = DB_FindXAssetHeaderReal(ASSET_TYPE_STRINGTABLE, "mp/ranks.csv").stringTable;
  ASSERT_TRUE(table);
  ASSERT_EQ(table->columnCount, 3);
  ASSERT_EQ(table->rowCount, 2);
  // Cells are stored row by row, so the index is column + columnCount * row. Column 0 of row 1 is
  // index 3, "d", and column 2 of row 1 is index 5, "f".
  EXPECT_STREQ(table->values[0 + 3 * 1], "d");
  EXPECT_STREQ(table->values[2 + 3 * 1], "f");

  const LocalizeEntry *loc = DB_FindXAssetHeaderReal(ASSET_TYPE_LOCALIZE_ENTRY, "MENU_TITLE").localize;
  ASSERT_TRUE(loc);
  EXPECT_STREQ(loc->value, "Title &&1");

  const MapEnts *ents = DB_FindXAssetHeaderReal(ASSET_TYPE_MAP_ENTS, "maps/mp/mp_test.d3dbsp").mapEnts;
  ASSERT_TRUE(ents);
  // Unlike a raw file's length, this count includes the closing zero: the text has 29 characters,
  // so 30 is expected.
  EXPECT_EQ(ents->numEntityChars, static_cast<int>(strlen(ents->entityString)) + 1);

  const ComWorld *loadedWorld = DB_FindXAssetHeaderReal(ASSET_TYPE_COMWORLD, "maps/mp/mp_test.d3dbsp").comWorld;
  ASSERT_EQ(loadedWorld, &comWorld) << "the world record is the global one";
  ASSERT_EQ(loadedWorld->primaryLightCount, 2u);
  EXPECT_EQ(loadedWorld->primaryLights[0].defName, nullptr);
  EXPECT_STREQ(loadedWorld->primaryLights[1].defName, "light_point");
  EXPECT_EQ(loadedWorld->primaryLights[1].radius, 250.0f);

  EXPECT_TRUE(DB_FindXAssetHeaderReal(ASSET_TYPE_GAMEWORLD_MP, "maps/mp/mp_test.d3dbsp").gameWorldMp);
  EXPECT_TRUE(DB_IsZoneLoaded("small_mp"));
  EXPECT_FALSE(DB_IsXAssetDefault(ASSET_TYPE_RAWFILE, "maps/mp/mp_test.gsc"));
}

// A clip map built by hand: planes shared by brush sides, nodes and the box brush; brushes whose
// sides lie inside the side array; leaf-brush nodes with and without brush lists; the triangle
// edge bits; dynamic entities with their zeroed run-time arrays; and the entity text by handle.
struct ClipMapFixture {
  // The pointers below lead into memory obtained from this writer and are not freed here, so use
  // them only while the fixture lives.
  ZoneWriter zone;
  uint8_t *cm = nullptr;
  float *planes = nullptr;
  uint8_t *sides = nullptr;
  uint8_t *brushes = nullptr;
  uint16_t *leafBrushes = nullptr;
  uint8_t *leafBrushNodes = nullptr;

  // Only the triangle array and its count depend on the argument. Everything else is the same for
  // every fixture, which is what lets stream sizes be compared between two counts. The edge bits
  // get a fixed 64 bytes, enough for 170 triangles at three bits each.
  explicit ClipMapFixture(int triangleCount = 10) {
    // The record is filled by byte offset, mostly as a count followed by the pointer to its array.
    // A count and the size of its array have to be changed together.
    cm = static_cast<uint8_t *>(zone.KeepBytes(284));
    Put(cm, 0, zone.KeepString("maps/mp/mp_test.d3dbsp"));
    planes = static_cast<float *>(zone.KeepBytes(4 * 20));
    // A plane is 20 bytes, or five floats, so index i * 5 + 3 is the float at byte 12 of plane i.
    // The four values are 10, 20, 30 and 40.
    for (int i = 0; i < 4; ++i) planes[i * 5 + 3] = 10.0f * static_cast<float>(i + 1);  // dist
    Put(cm, 8, 4);
    Put(cm, 12, planes);

    sides = static_cast<uint8_t *>(zone.KeepBytes(3 * 12));
    // Side i uses plane i + 1, which leaves plane 0 to node 0. Side 1 therefore points 40 bytes
    // into the planes, to the same plane as node 1 below.
    for (int i = 0; i < 3; ++i) Put(sides + i * 12, 0, reinterpret_cast<uint8_t *>(planes) + 20 * (i + 1));
    Put(cm, 32, 3);
    Put(cm, 36, sides);

    auto *nodes = static_cast<uint8_t *>(zone.KeepBytes(2 * 8));
    Put(nodes, 0, reinterpret_cast<uint8_t *>(planes));
    Put(nodes + 8, 0, reinterpret_cast<uint8_t *>(planes) + 40);
    // The walks follow the children: node 0 leads to node 1 and the leaf, node 1 to the leaf.
    Put<int16_t>(nodes, 4, 1);
    Put<int16_t>(nodes, 6, -1);
    Put<int16_t>(nodes + 8, 4, -1);
    Put<int16_t>(nodes + 8, 6, -1);
    Put(cm, 48, 2);
    Put(cm, 52, nodes);
    Put(cm, 56, 1);
    Put(cm, 60, zone.KeepBytes(44));

    leafBrushes = static_cast<uint16_t *>(zone.KeepBytes(3 * 2));
    leafBrushes[0] = 0;
    leafBrushes[1] = 1;
    leafBrushes[2] = 2;
    Put(cm, 72, 3);
    Put(cm, 76, leafBrushes);
    leafBrushNodes = static_cast<uint8_t *>(zone.KeepBytes(4 * 20));
    Put<int16_t>(leafBrushNodes, 2, 2);                // a leaf with two brushes
    // Starting at entry 1, the two brushes of this node are entries 1 and 2, the last of the
    // three. Pointing past the array's start makes the loader resolve an offset into it, not just
    // its first element.
    Put(leafBrushNodes, 8, leafBrushes + 1);           // inside the leaf-brush array
    Put<int16_t>(leafBrushNodes + 20, 2, -1);          // an inner node: its bytes at 8 are data
    // A recognisable pattern that is no valid reference. If the loader took these bytes for a
    // brush list, it would refuse or change them, and the load test expects them back untouched.
    Put<uint32_t>(leafBrushNodes + 20, 8, 0xDEADBEEF);
    // Child numbers count from the node's own record: this is record 1, so 1 and 2 lead to records
    // 2 and 3, which the loop below fills as leaves with one brush each.
    Put<uint16_t>(leafBrushNodes + 20, 16, 1);         // its children, the next two records
    Put<uint16_t>(leafBrushNodes + 20, 18, 2);
    for (int i = 2; i < 4; ++i) {
      Put<int16_t>(leafBrushNodes + 20 * i, 2, 1);
      Put(leafBrushNodes + 20 * i, 8, leafBrushes);
    }
    Put(cm, 64, 4);
    Put(cm, 68, leafBrushNodes);

    auto *verts = static_cast<float *>(zone.KeepBytes(3 * 12));
    verts[4] = 7.5f;
    Put(cm, 88, 3);
    Put(cm, 92, verts);
    auto *tris = static_cast<uint16_t *>(zone.KeepBytes(static_cast<size_t>(triangleCount) * 6));
    Put(cm, 96, triangleCount);
    Put(cm, 100, tris);
    Put(cm, 104, zone.KeepBytes(64));  // walkable edge bits; the count decides how many are read

    brushes = static_cast<uint8_t *>(zone.KeepBytes(2 * 80));
    for (int i = 0; i < 2; ++i) {
      // Brush 0 starts at side 1 and brush 1 at side 2, the last one. Side 0 is left to the box
      // brush.
      Put(brushes + i * 80, 32, sides + 12 * (i + 1));  // inside the side array
      Put(brushes + i * 80, 48, zone.KeepBytes(1));
    }
    Put<uint16_t>(cm, 140, 2);
    Put(cm, 144, brushes);

    auto *box = static_cast<uint8_t *>(zone.KeepBytes(80));
    Put(box, 32, sides);
    Put(cm, 168, box);

    Put(cm, 148, 2);  // clusters
    Put(cm, 152, 4);  // bytes per cluster
    auto *vis = static_cast<uint8_t *>(zone.KeepBytes(8));
    // Each of the 2 * 4 bytes gets its own value, so a shifted or shortened read shows. The last
    // one is 0xA7, which the load test checks.
    for (int i = 0; i < 8; ++i) vis[i] = static_cast<uint8_t>(0xA0 + i);
    Put(cm, 156, vis);

    auto *ents = static_cast<MapEnts *>(zone.KeepBytes(sizeof(MapEnts)));
    ents->name = zone.KeepString("maps/mp/mp_test.d3dbsp");
    ents->entityString = const_cast<char *>(zone.KeepString("{\n}\n"));
    // Four characters plus the closing zero.
    ents->numEntityChars = 5;
    Put(cm, 164, ents);

    auto *dyn = static_cast<uint8_t *>(zone.KeepBytes(96));
    // One entity in the first list only. The second list's count at 246 and pointer at 252 stay
    // zero, and the load test expects that pointer to come back null.
    Put<uint16_t>(cm, 244, 1);
    Put(cm, 248, dyn);
    Put(cm, 256, zone.KeepBytes(32));
    Put(cm, 264, zone.KeepBytes(12));
    Put(cm, 272, zone.KeepBytes(20));
    zone.AddAsset(ASSET_TYPE_CLIPMAP_PVS, cm);
  }
};

TEST_F(AssetsTest, ClipMapLoadsWithItsSharedAndRuntimeData) {
  ClipMapFixture f;
  ASSERT_TRUE(WriteAndLoad("mp_test", f.zone, DB_ZONE_FLAGS_MAP));
  const uint8_t *cm = static_cast<const uint8_t *>(
      DB_FindXAssetHeaderReal(ASSET_TYPE_CLIPMAP_PVS, "maps/mp/mp_test.d3dbsp").data);
  ASSERT_TRUE(cm);
  const auto *planes = At<const float *>(cm, 12);
  const auto *sides = At<const uint8_t *>(cm, 36);
  // Ten floats are two planes of 20 bytes, so side 1 and, on the next line, node 1 must both point
  // at plane 2 inside the loaded array, not at copies of it.
  EXPECT_EQ(At<const float *>(sides + 12, 0), planes + 10) << "a side's plane is shared with the plane array";
  EXPECT_EQ(At<const float *>(At<const uint8_t *>(cm, 52) + 8, 0), planes + 10);
  const auto *brushes = At<const uint8_t *>(cm, 144);
  // The brush array has to start on a 16-byte boundary, whatever was placed before it.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(brushes) % 16, 0u);
  EXPECT_EQ(At<const uint8_t *>(brushes + 80, 32), sides + 24);
  EXPECT_EQ(At<const uint8_t *>(At<const uint8_t *>(cm, 168), 32), sides);
  const auto *leafBrushes = At<const uint16_t *>(cm, 76);
  const auto *nodes = At<const uint8_t *>(cm, 68);
  EXPECT_EQ(At<const uint16_t *>(nodes, 8), leafBrushes + 1);
  EXPECT_EQ(At<uint32_t>(nodes + 20, 8), 0xDEADBEEFu) << "an inner node's data is not a pointer";
  EXPECT_EQ(At<const float *>(cm, 92)[4], 7.5f);
  EXPECT_EQ(At<const uint8_t *>(cm, 156)[7], 0xA7);
  // The fixture adds the clip map as its only asset. The entity text can be found by name only if
  // loading the clip map registers the text it carries.
  const MapEnts *ents = At<const MapEnts *>(cm, 164);
  ASSERT_TRUE(ents);
  EXPECT_EQ(ents, DB_FindXAssetHeaderReal(ASSET_TYPE_MAP_ENTS, "maps/mp/mp_test.d3dbsp").mapEnts)
      << "the handle holds the registered entity text";
  const auto *pose = At<const uint8_t *>(cm, 256);
  ASSERT_TRUE(pose);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(pose[i], 0) << "run-time data comes zeroed";
  EXPECT_EQ(At<const void *>(cm, 252), nullptr);
}

TEST_F(AssetsTest, WalkableEdgeBitsAreReadInWholeWords) {
  // 10 triangles: 30 edge bits in 4 bytes; 11 triangles: 33 bits in 8 bytes (6 bytes more in all,
  // with the 6-byte triangle).
  struct Case {
    // The size of the fixture to build; it is compared with the one of 10 triangles.
    int triangles;
    // Bytes its stream should have beyond the base: 6 for each added triangle, plus the added
    // words of edge bits.
    size_t extra;
  };
  std::vector<uint8_t> base;
  std::string error;
  ClipMapFixture ten(10);
  ASSERT_TRUE(ten.zone.BuildStream(&base, &error)) << error;
  // The cases sit on both sides of a word boundary. 21 triangles need 63 bits, still two words, so
  // 11 * 6 + 4 bytes are added; 22 need 66 bits, a third word, so 12 * 6 + 8 are. Only the built
  // streams are measured; nothing is loaded.
  for (const Case c : {Case{11, 6 + 4}, Case{12, 12 + 4}, Case{21, 66 + 4}, Case{22, 72 + 8}}) {
    ClipMapFixture more(c.triangles);
    std::vector<uint8_t> stream;
    ASSERT_TRUE(more.zone.BuildStream(&stream, &error)) << error;
    EXPECT_EQ(stream.size() - base.size(), c.extra) << c.triangles << " triangles";
  }
}

TEST_F(AssetsTest, PathDataOfTheSinglePlayerWorldLoadsButHasNoPool) {
  ZoneWriter zone;
  auto *world = static_cast<uint8_t *>(zone.KeepBytes(44));
  Put(world, 0, zone.KeepString("maps/mp/mp_test.d3dbsp"));
  Put(world, 4, 1);  // one node
  auto *node = static_cast<uint8_t *>(zone.KeepBytes(128));
  Put<uint16_t>(node, 6, zone.AddScriptString("targetname"));
  Put(world, 8, node);
  zone.AddAsset(ASSET_TYPE_GAMEWORLD_SP, world);
  // Placed after the world on purpose: its absence at the end shows that the refusal left nothing
  // of the rest of the zone registered.
  zone.AddRawFile("after.txt", "x");
  print_capture::Start();
  EXPECT_FALSE(WriteAndLoad("sp_mp", zone));
  // A refusal over the record's contents would carry another text and fail here, so this also
  // checks that the path node and its script string are accepted.
  EXPECT_NE(print_capture::Text().find("Exceeded limit of 1 'game_map_sp' assets."), std::string::npos);
  EXPECT_EQ(Raw("after.txt"), nullptr);
}

// Texts read up to their zero byte always get one, whatever the file's last byte was; the in-use
// words of the map-level records start clear.
TEST_F(AssetsTest, TextsEndWithTheirZeroAndRunTimeWordsStartClear) {
  ZoneWriter zone;
  auto *raw = static_cast<RawFile *>(zone.KeepBytes(sizeof(RawFile)));
  raw->name = zone.KeepString("unended.txt");
  // A text takes len + 1 bytes in the stream. With a length of 3 the fourth byte is 'd' where the
  // zero belongs, so the loader has to write the zero itself for "abc" to come back.
  raw->len = 3;
  raw->buffer = zone.KeepString("abcd");  // the stream carries "abcd": no zero after the text
  zone.AddAsset(ASSET_TYPE_RAWFILE, raw);
  auto *world = static_cast<ComWorld *>(zone.KeepBytes(sizeof(ComWorld)));
  world->name = zone.KeepString("maps/mp/mp_x.d3dbsp");
  // Written as set, so that the zero expected after loading can only come from the loader clearing
  // it.
  world->isInUse = 1;
  zone.AddAsset(ASSET_TYPE_COMWORLD, world);
  ASSERT_TRUE(WriteAndLoad("texts", zone));
  EXPECT_STREQ(Raw("unended.txt")->buffer, "abc");
  EXPECT_EQ(DB_FindXAssetHeaderReal(ASSET_TYPE_COMWORLD, "maps/mp/mp_x.d3dbsp").comWorld->isInUse, 0);
  DB_UnloadAllZones();

  ZoneWriter empty;
  auto *ents = static_cast<MapEnts *>(empty.KeepBytes(sizeof(MapEnts)));
  ents->name = empty.KeepString("maps/mp/mp_x.d3dbsp");
  ents->entityString = const_cast<char *>(empty.KeepString(""));
  // The count includes the closing zero, so even an empty text needs 1. A count of 0 leaves no
  // byte for the end, and the zone must be refused.
  ents->numEntityChars = 0;
  empty.AddAsset(ASSET_TYPE_MAP_ENTS, ents);
  print_capture::Start();
  EXPECT_FALSE(WriteAndLoad("ents", empty));
  EXPECT_NE(print_capture::Text().find("entity text without its end"), std::string::npos);
}

// ---- Refusals ----

Bytes GoodStream() {
  // Returns the stream before compression, so cases can patch single words of it and wrap it
  // afterwards. Two files are needed because the alias cases rewrite the second asset entry while
  // the first stays valid.
  ZoneWriter zone;
  zone.AddRawFile("good.txt", "fine");
  zone.AddRawFile("second.txt", "also fine");
  std::vector<uint8_t> stream;
  zone.BuildStream(&stream, nullptr);
  return stream;
}

// Works at any byte offset, aligned or not, which the byte-by-byte search for the tag further down
// depends on.
uint32_t Word(const Bytes &b, size_t at) {
  uint32_t v;
  memcpy(&v, b.data() + at, 4);
  return v;
}

// Meant for the stream before WrapStream. Compressing after the change keeps the zlib data valid,
// so the refusal comes from the loader's own checks and not from a checksum.
void SetWord(Bytes &b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }

// Stream offsets of the good zone: the 44-byte header, the 16-byte asset list, then (in block 4)
// the asset array of 2 × 8 bytes, then the first raw file's 12-byte record in the temp block.
constexpr size_t kAssetArray = 44 + 16;
// This comes to 76, after the array at 60. Each array entry is a type word and then a pointer
// word, so the second entry's type is at kAssetArray + 8 and its pointer at + 12. In the raw file
// record, the name is at + 0 and the length at + 4.
constexpr size_t kFirstRecord = kAssetArray + 16;

// One bad file: the label shown when its case fails, the function that builds its bytes, and a
// piece of the expected message. A plain function pointer is used, so the lambdas cannot capture
// anything.
struct Refusal {
  const char *what;
  Bytes (*make)();
  const char *reason;
};

// Each entry breaks one thing and leaves the rest valid, so the expected reason is the first the
// loader can meet. Damage to the file's wrapping is done after WrapStream, damage to the zone's
// contents before it.
const Refusal kRefusals[] = {
    {"empty file", [] { return Bytes{}; }, "is empty."},
    {"short header", [] { return Bytes{'K', 'X', 'f', 'f'}; }, "is corrupt or unreadable."},
    {"wrong magic",
     [] {
       Bytes b = ZoneWriter::WrapStream(GoodStream());
       b[0] = 'Q';
       return b;
     },
     "is corrupt or unreadable."},
    {"authenticated form", [] { return ZoneWriter::WrapStream(GoodStream(), "0100"); },
     "could not be loaded (authenticated file not supported)"},
    {"version 0", [] { return ZoneWriter::WrapStream(GoodStream(), "u100", 0); },
     "is out of date (version 0, expecting 5)"},
    {"version 4", [] { return ZoneWriter::WrapStream(GoodStream(), "u100", 4); },
     "is out of date (version 4, expecting 5)"},
    {"version 6", [] { return ZoneWriter::WrapStream(GoodStream(), "u100", 6); },
     "is newer than client executable (version 6, expecting 5)"},
    {"cut file",
     [] {
       Bytes b = ZoneWriter::WrapStream(GoodStream());
       // A zlib stream ends in a four-byte checksum, so cutting eight bytes also removes the end
       // of the compressed data.
       b.resize(b.size() - 8);
       return b;
     },
     "Unexpected end of stream. Missing"},
    {"stream shorter than its header says",
     [] {
       Bytes s = GoodStream();
       // Word 0 holds the size the zone claims. The compressed data is complete, but 100 bytes
       // fewer arrive than the header promises.
       SetWord(s, 0, Word(s, 0) + 100);
       return ZoneWriter::WrapStream(s);
     },
     "Unexpected end of stream. Missing"},
    {"not a zlib stream",
     [] {
       Bytes b = ZoneWriter::WrapStream(GoodStream());
       // The zlib data starts at byte 12, after eight bytes of magic and form and four of version.
       // Flipping its first byte turns the compression method from 8 (deflate) into 7, which zlib
       // rejects.
       b[12] ^= 0xFF;
       return b;
     },
     "appears corrupt or unreadable (code"},
    {"virtual block too small",
     [] {
       Bytes s = GoodStream();
       // The block sizes start at byte 8 of the header, four bytes per block. Eight bytes cannot
       // hold even the asset array, which takes 16.
       SetWord(s, 8 + 4 * XFILE_BLOCK_VIRTUAL, 8);
       return ZoneWriter::WrapStream(s);
     },
     "overruns its 'virtual' block"},
    {"temp block missing",
     [] {
       Bytes s = GoodStream();
       SetWord(s, 8 + 4 * XFILE_BLOCK_TEMP, 0);
       return ZoneWriter::WrapStream(s);
     },
     "overruns its 'temp' block"},
    {"huge block",
     [] {
       Bytes s = GoodStream();
       // This asks for 3.75 GiB, so the refusal comes from the allocation, before any record is
       // read.
       SetWord(s, 8 + 4 * XFILE_BLOCK_LARGE, 0xF0000000u);
       return ZoneWriter::WrapStream(s);
     },
     "Could not allocate"},
    {"unknown asset type",
     [] {
       Bytes s = GoodStream();
       SetWord(s, kAssetArray, 77);
       return ZoneWriter::WrapStream(s);
     },
     "unknown type 77"},
    {"name refers outside the blocks",
     [] {
       Bytes s = GoodStream();
       // A reference holds the block in its top four bits and the offset plus 1 in the rest, so
       // that zero stays free for null. This one names an existing block but an offset far past
       // its end.
       SetWord(s, kFirstRecord, (XFILE_BLOCK_VIRTUAL << 28) + 0x0FFFFF00u + 1);
       return ZoneWriter::WrapStream(s);
     },
     "refers outside what its blocks hold"},
    {"name refers to a block that does not exist",
     [] {
       Bytes s = GoodStream();
       // The header has room for nine block sizes, (44 - 8) / 4, so the highest block is 8 and 12
       // names none.
       SetWord(s, kFirstRecord, (12u << 28) + 1);
       return ZoneWriter::WrapStream(s);
     },
     "refers outside what its blocks hold"},
    {"alias of nothing loaded",
     [] {
       Bytes s = GoodStream();
       // Offset 0 of the virtual block is the first entry's type word. It lies inside the block,
       // but no loaded asset's pointer is kept there.
       SetWord(s, kAssetArray + 12, (XFILE_BLOCK_VIRTUAL << 28) + 1);
       return ZoneWriter::WrapStream(s);
     },
     "refers to a 'rawfile' asset it did not load before"},
    {"alias of another type",
     [] {
       Bytes s = GoodStream();
       SetWord(s, kAssetArray + 8, ASSET_TYPE_LOCALIZE_ENTRY);
       // Offset 4 is the first entry's pointer, a valid alias target for a raw file. Since the
       // second entry now claims to be a localize entry, the loader has to compare types as well
       // as places.
       SetWord(s, kAssetArray + 12, (XFILE_BLOCK_VIRTUAL << 28) + 4 + 1);
       return ZoneWriter::WrapStream(s);
     },
     "refers to a 'localize' asset it did not load before"},
    {"negative length",
     [] {
       Bytes s = GoodStream();
       // As a signed number this is -16, which stays negative even after 1 is added for the
       // closing zero.
       SetWord(s, kFirstRecord + 4, 0xFFFFFFF0u);
       return ZoneWriter::WrapStream(s);
     },
     "negative count"},
    {"negative asset count",
     [] {
       Bytes s = GoodStream();
       SetWord(s, 44 + 8, 0x80000000u);
       return ZoneWriter::WrapStream(s);
     },
     "negative asset count"},
};

TEST_F(AssetsTest, BadZonesAreRefusedWithoutATrace) {
  ZoneWriter keep;
  // The bad zones carry a file of the same name, so one that is registered and not fully undone
  // would replace or damage this copy.
  keep.AddRawFile("good.txt", "from an earlier zone");
  ASSERT_TRUE(WriteAndLoad("earlier", keep));
  const RawFile *earlier = Raw("good.txt");
  ASSERT_TRUE(earlier);
  // The baseline for every case below: the asset entries in use and both ends of the memory stack
  // must return to exactly these values after each refusal.
  const int entries = EntriesInUse();
  const unsigned int low = g_mem.prim[PMEM_STACK_LOW].pos;
  const unsigned int high = g_mem.prim[PMEM_STACK_HIGH].pos;
  for (const Refusal &r : kRefusals) {
    SCOPED_TRACE(r.what);
    WriteBytes("bad_mp", r.make());
    print_capture::Start();
    EXPECT_FALSE(Load("bad_mp"));
    const std::string text = print_capture::Text();
    EXPECT_NE(text.find("Zone file " + ZonePath("bad_mp") + " refused: "), std::string::npos) << text;
    EXPECT_NE(text.find(r.reason), std::string::npos) << text;
    EXPECT_FALSE(DB_IsZoneLoaded("bad_mp"));
    EXPECT_EQ(EntriesInUse(), entries);
    EXPECT_EQ(Raw("second.txt"), nullptr);
    EXPECT_EQ(Raw("good.txt"), earlier);
    // The pointer alone could stay the same while the memory behind it was reused, so the text is
    // compared too.
    EXPECT_STREQ(earlier->buffer, "from an earlier zone");
    EXPECT_EQ(g_mem.prim[PMEM_STACK_LOW].pos, low);
    EXPECT_EQ(g_mem.prim[PMEM_STACK_HIGH].pos, high);
  }
}

TEST_F(AssetsTest, RefusedZoneGivesBackTheCopiesItDisplaced) {
  ZoneWriter first;
  first.AddRawFile("shared.txt", "first");
  ASSERT_TRUE(WriteAndLoad("first", first));
  const RawFile *held = Raw("shared.txt");
  // A later zone of higher priority overrides the raw file at once (as a synchronous request
  // does) and then turns out bad further on.
  std::string error;
  Bytes stream;
  ZoneWriter writable;
  writable.AddRawFile("shared.txt", "second");
  writable.AddRawFile("other.txt", "x");
  ASSERT_TRUE(writable.BuildStream(&stream, &error));
  // Only the second entry is broken. The first, "shared.txt", is loaded and takes the place of the
  // earlier copy before the loader meets the unknown type.
  SetWord(stream, kAssetArray + 8, 77);
  WriteBytes("second", ZoneWriter::WrapStream(stream));
  // This flag outlives the test, so it has to be cleared again after the load.
  g_sync = true;
  EXPECT_FALSE(Load("second", DB_ZONE_FLAGS_MAP));
  g_sync = false;
  EXPECT_EQ(Raw("shared.txt"), held);
  EXPECT_STREQ(held->buffer, "first");
}

// Two dynamic entities (one of each list) share one model-pieces record: the second list's entity
// refers to the record the first list's brought. Moved off
// the record's start, the reference would make plain bytes pass for a record with pointers.
TEST_F(AssetsTest, SharedRecordsWithPointersMustBeRecordsThatWereLoaded) {
  constexpr uint32_t kSecondTag = 0x22222222u;
  // Used twice, so that the zone patched below is the same as the one that has just been shown to
  // load.
  auto build = [](ZoneWriter &zone) {
    auto *cm = static_cast<uint8_t *>(zone.KeepBytes(284));
    Put(cm, 0, zone.KeepString("maps/mp/mp_share.d3dbsp"));
    auto *pieces = static_cast<uint8_t *>(zone.KeepBytes(12));
    Put(pieces, 0, zone.KeepString("pieces"));
    auto *first = static_cast<uint8_t *>(zone.KeepBytes(96));
    auto *second = static_cast<uint8_t *>(zone.KeepBytes(96));
    Put<uint32_t>(second, 0, kSecondTag);
    Put(first, 44, pieces);
    Put(second, 44, pieces);
    Put<uint16_t>(cm, 244, 1);
    Put<uint16_t>(cm, 246, 1);
    Put(cm, 248, first);
    Put(cm, 252, second);
    zone.AddAsset(ASSET_TYPE_CLIPMAP_PVS, cm);
  };
  ZoneWriter zone;
  build(zone);
  ASSERT_TRUE(WriteAndLoad("mp_share", zone, DB_ZONE_FLAGS_MAP));
  const uint8_t *cm = static_cast<const uint8_t *>(
      DB_FindXAssetHeaderReal(ASSET_TYPE_CLIPMAP_PVS, "maps/mp/mp_share.d3dbsp").data);
  ASSERT_TRUE(cm);
  const uint8_t *pieces = At<const uint8_t *>(At<const uint8_t *>(cm, 248), 44);
  EXPECT_EQ(At<const uint8_t *>(At<const uint8_t *>(cm, 252), 44), pieces);
  EXPECT_STREQ(At<const char *>(pieces, 0), "pieces");
  DB_UnloadAllZones();

  ZoneWriter again;
  build(again);
  Bytes stream;
  std::string error;
  ASSERT_TRUE(again.BuildStream(&stream, &error)) << error;
  size_t second = 0;
  // The tag marks the start of the second entity in the stream. Every byte offset is tried because
  // records need not be aligned there. The search begins after the header, so 0 can mean that the
  // tag was not found.
  for (size_t at = 44; at + 4 <= stream.size(); ++at) {
    if (Word(stream, at) == kSecondTag) second = at;
  }
  ASSERT_NE(second, 0u);
  const uint32_t reference = Word(stream, second + 44);
  ASSERT_EQ((reference - 1) >> 28, static_cast<uint32_t>(XFILE_BLOCK_VIRTUAL)) << "the writer shares the record";
  // Four bytes on is still aligned and inside the 12-byte record, so checks of range and alignment
  // alone would let it pass. Only knowing where records were loaded reveals it.
  SetWord(stream, second + 44, reference + 4);
  WriteBytes("mp_share", ZoneWriter::WrapStream(stream));
  print_capture::Start();
  EXPECT_FALSE(Load("mp_share", DB_ZONE_FLAGS_MAP));
  EXPECT_NE(print_capture::Text().find("refers to 'XModelPieces' records where none were loaded"), std::string::npos);

  // Counted from the original reference, not from the value patched before. One byte on breaks the
  // alignment, which has a message of its own.
  SetWord(stream, second + 44, reference + 1);
  WriteBytes("mp_share", ZoneWriter::WrapStream(stream));
  print_capture::Start();
  EXPECT_FALSE(Load("mp_share", DB_ZONE_FLAGS_MAP));
  EXPECT_NE(print_capture::Text().find("refers to misaligned 'XModelPieces' data"), std::string::npos);
}

}  // namespace
}  // namespace assets_test
