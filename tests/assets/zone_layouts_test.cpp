// Zones holding every asset kind, written by the zone writer's samples and read by the server's
// loader: each asset is found by name with its pointers inside the zone, references and aliases
// resolve to what was loaded before, data the server has no use for is dropped, sound and effect
// names become assets, and reference marking keeps exactly what the walks reach.
#include <cstring>

#include "tests/assets/assets_fixture.h"
#include "zone_samples.h"

namespace assets_test {
namespace {

// Reads a field by its byte offset, so that the checks do not lean on the struct declarations. The
// copy through memcpy works for any alignment. The caller must keep offset plus the size of T
// inside the record.
template <typename T>
T At(const void *record, int offset) {
  T v;
  memcpy(&v, static_cast<const uint8_t *>(record) + offset, sizeof(T));
  return v;
}

// The offsets in these tests count a pointer as 4 bytes, so neighbouring pointer fields are 4
// apart and the tests hold for a 32-bit build only.
const uint8_t *Ptr(const void *record, int offset) { return At<const uint8_t *>(record, offset); }

// Returns 0 when no zone has the name. The search starts at slot 1, so 0 cannot be mistaken for a
// match.
int ZoneSlot(const char *name) {
  for (int slot = 1; slot < MAX_ZONE_SLOTS; ++slot) {
    if (!strcmp(g_zones[slot].name, name)) return slot;
  }
  return 0;
}

// Tells whether an address lies in one of the zone's memory blocks. Blocks without data are
// skipped, and the end is exclusive: an address just past a block does not count as inside.
bool InZone(int slot, const void *p) {
  for (const XBlock &block : g_zones[slot].mem.blocks) {
    if (block.data && p >= block.data && p < block.data + block.size) return true;
  }
  return false;
}

// This is the full lookup, which can answer a missing name with a stub or an error. A record
// coming back is therefore no proof that the zone brought it, and the tests ask DB_IsXAssetDefault
// as well.
const uint8_t *Find(XAssetType type, const std::string &name) {
  return static_cast<const uint8_t *>(DB_FindXAssetHeaderReal(type, name.c_str()).data);
}

// Unlike Find, this only looks into the registry, under its lock, and makes no stub. The marking
// test uses it to read the flags of entries as they stand.
XAssetEntry *Entry(XAssetType type, const std::string &name) {
  CriticalSectionLock lock(CRITSECT_DBHASH);
  return DB_FindXAssetEntry(type, name.c_str());
}

// LoadEveryKind fills both fields: names_ with the names the samples gave their assets, slot_ with
// the zone's place in g_zones. Until then slot_ is 0, which stands for no zone, so a test calls it
// first.
class ZoneLayoutsTest : public AssetsTest {
 protected:
  void LoadEveryKind() {
    ZoneWriter zone;
    names_ = ZoneSamples_AddEveryKind(zone, "", true);
    zone.AddRawFile("maps/mp/mp_world.gsc", "main() {}");
    zone.AddStringTable("mp/ranks.csv", 1, 1, {"x"});
    ASSERT_TRUE(WriteAndLoad("every_kind", zone));
    slot_ = ZoneSlot("every_kind");
    ASSERT_NE(slot_, 0);
  }

  ZoneSampleNames names_;
  int slot_ = 0;
};

TEST_F(ZoneLayoutsTest, EveryKindLoadsInOnePassAndIsFoundByName) {
  LoadEveryKind();
  const struct {
    XAssetType type;
    std::string name;
  } kinds[] = {
      {ASSET_TYPE_IMAGE, names_.image},         {ASSET_TYPE_TECHNIQUE_SET, names_.techset},
      {ASSET_TYPE_MATERIAL, names_.material},   {ASSET_TYPE_FONT, names_.font},
      {ASSET_TYPE_LIGHT_DEF, names_.lightdef},  {ASSET_TYPE_PHYSPRESET, names_.physpreset},
      {ASSET_TYPE_XMODEL, names_.model},        {ASSET_TYPE_XANIMPARTS, names_.anim},
      {ASSET_TYPE_SOUND_CURVE, names_.soundCurve}, {ASSET_TYPE_LOADED_SOUND, names_.loadedSound},
      {ASSET_TYPE_SOUND, names_.sound},         {ASSET_TYPE_FX, names_.effect},
      {ASSET_TYPE_IMPACT_FX, names_.impact},    {ASSET_TYPE_WEAPON, names_.weapon},
      {ASSET_TYPE_MENU, names_.menu},           {ASSET_TYPE_MENULIST, names_.menuList},
      {ASSET_TYPE_GFXWORLD, names_.world},      {ASSET_TYPE_RAWFILE, "maps/mp/mp_world.gsc"},
  };
  for (const auto &kind : kinds) {
    SCOPED_TRACE(kind.name);
    // Asked before Find, because the lookup itself could put a stub under a missing name.
    EXPECT_FALSE(DB_IsXAssetDefault(kind.type, kind.name.c_str()));
    const uint8_t *record = Find(kind.type, kind.name);
    ASSERT_TRUE(record);
    XAsset asset = {kind.type, {const_cast<uint8_t *>(record)}};
    EXPECT_STREQ(DB_GetXAssetName(&asset), kind.name.c_str());
    EXPECT_TRUE(InZone(slot_, DB_GetXAssetName(&asset))) << "the name lies in the zone's memory";
  }

  const uint8_t *image = Find(ASSET_TYPE_IMAGE, names_.image);
  const uint8_t *material = Find(ASSET_TYPE_MATERIAL, names_.material);
  const uint8_t *model = Find(ASSET_TYPE_XMODEL, names_.model);
  EXPECT_EQ(Ptr(image, 4), nullptr) << "pixels go with the temp block";
  EXPECT_EQ(Ptr(material, 64), Find(ASSET_TYPE_TECHNIQUE_SET, names_.techset));
  const uint8_t *textures = Ptr(material, 68);
  ASSERT_TRUE(InZone(slot_, textures));
  EXPECT_EQ(Ptr(textures, 8), image);
  // Texture entries are 12 bytes long, so 12 + 8 is the pointer of the second entry. There it
  // leads to a water record instead of an image, and the water has its own image pointer at 64.
  const uint8_t *water = Ptr(textures, 12 + 8);
  ASSERT_TRUE(InZone(slot_, water));
  EXPECT_EQ(Ptr(water, 64), image);

  const uint8_t *techset = Find(ASSET_TYPE_TECHNIQUE_SET, names_.techset);
  // The technique pointers start at offset 12, 4 bytes each. The sample fills the first, and the
  // second must stay null.
  const uint8_t *technique = Ptr(techset, 12);
  ASSERT_TRUE(InZone(slot_, technique));
  EXPECT_EQ(Ptr(techset, 16), nullptr);
  EXPECT_STREQ(At<const char *>(technique, 0), ("technique" + names_.techset).c_str());
  // The passes follow the technique's 8-byte header directly, without a pointer between them.
  const uint8_t *pass = technique + 8;
  EXPECT_STREQ(At<const char *>(Ptr(pass, 4), 0), ("shader" + names_.techset).c_str());
  EXPECT_TRUE(InZone(slot_, Ptr(Ptr(pass, 8), 8))) << "the program words";
  // Arguments are 8 bytes each with the value at offset 4, so 4 belongs to the first argument and
  // 12 to the second. The kind of argument decides whether the value is a pointer to be resolved
  // or plain data to be left alone.
  const uint8_t *args = Ptr(pass, 16);
  EXPECT_TRUE(InZone(slot_, Ptr(args, 4))) << "a literal argument points to its vector";
  EXPECT_EQ(At<uint32_t>(args, 12), 0x1234u) << "other arguments keep their value";

  EXPECT_EQ(Ptr(Ptr(model, 36), 0), material);
  EXPECT_EQ(Ptr(model, 212), Find(ASSET_TYPE_PHYSPRESET, names_.physpreset));
  const uint8_t *surface = Ptr(model, 32);
  EXPECT_EQ(surface[6], slot_) << "surfaces carry their zone's index";
  EXPECT_TRUE(InZone(slot_, Ptr(surface, 28)));
  const uint8_t *brush = Ptr(Ptr(Ptr(model, 216), 4), 0);
  EXPECT_TRUE(InZone(slot_, Ptr(brush, 76)));
  EXPECT_TRUE(InZone(slot_, Ptr(Ptr(brush, 32), 0)));
  // Names of this sort are 16-bit string ids in memory. They are compared by text, through
  // SL_ConvertToString, since the id itself depends on the string table. Offset 2 is the second id
  // of the array.
  EXPECT_STREQ(SL_ConvertToString(At<uint16_t>(Ptr(model, 8), 2)), "tag_weapon");

  const uint8_t *anim = Find(ASSET_TYPE_XANIMPARTS, names_.anim);
  EXPECT_STREQ(SL_ConvertToString(At<uint16_t>(Ptr(anim, 80), 0)), "fire");
  const uint8_t *trans = Ptr(Ptr(anim, 84), 0);
  ASSERT_TRUE(InZone(slot_, trans));
  EXPECT_EQ(At<uint16_t>(trans, 0), 2);
  EXPECT_TRUE(InZone(slot_, Ptr(trans, 28))) << "the frame data follows the wide indices";

  const uint8_t *loaded = Find(ASSET_TYPE_LOADED_SOUND, names_.loadedSound);
  EXPECT_EQ(Ptr(loaded, 40), nullptr) << "audio bytes are dropped";
  const uint8_t *sound = Find(ASSET_TYPE_SOUND, names_.sound);
  const uint8_t *alias = Ptr(sound, 4);
  EXPECT_STREQ(At<const char *>(Ptr(alias, 16), 8), (names_.sound + ".wav").c_str());
  EXPECT_EQ(Ptr(alias, 72), Find(ASSET_TYPE_SOUND_CURVE, names_.soundCurve));
  const uint8_t *nullSound = Find(ASSET_TYPE_SOUND, "null");
  EXPECT_EQ(Ptr(Ptr(Ptr(nullSound, 4), 16), 4), loaded) << "a sound file of type 1 is a loaded sound";

  const uint8_t *effect = Find(ASSET_TYPE_FX, names_.effect);
  // Elements are 252 bytes apart, so + 252 and + 504 are the second and third. The first has a
  // single visual and keeps it in the field at 188 itself, while the other two have there a
  // pointer to an array of visuals.
  const uint8_t *elems = Ptr(effect, 28);
  EXPECT_EQ(Ptr(elems, 188), model) << "one visual in place";
  EXPECT_EQ(Ptr(elems, 216), Find(ASSET_TYPE_FX, names_.namedEffect)) << "a named effect becomes that effect";
  EXPECT_EQ(Ptr(Ptr(elems + 252, 188), 8), material);
  EXPECT_EQ(Ptr(Ptr(elems + 504, 188), 4), material);
  EXPECT_EQ(Ptr(Ptr(Find(ASSET_TYPE_IMPACT_FX, names_.impact), 4), 0), effect);

  const uint8_t *weapon = Find(ASSET_TYPE_WEAPON, names_.weapon);
  EXPECT_EQ(Ptr(weapon, 12), model);
  EXPECT_EQ(Ptr(weapon, 332), effect);
  EXPECT_EQ(Ptr(weapon, 368), sound) << "fireSound is the sound of its name";
  EXPECT_EQ(Ptr(Ptr(weapon, 520), 0), sound);
  EXPECT_EQ(Ptr(weapon, 344), nullptr);
  EXPECT_TRUE(DB_IsXAssetDefault(ASSET_TYPE_SOUND, "missing_snd")) << "an unknown sound is a stub";
  // Comparing the pointers shows that the weapon refers to the very stub the registry holds under
  // this name.
  EXPECT_EQ(Ptr(weapon, 340), Find(ASSET_TYPE_SOUND, "missing_snd"));
  EXPECT_STREQ(SL_ConvertToString(At<uint16_t>(weapon, 216)), "tag_clip");
  EXPECT_EQ(At<uint16_t>(weapon, 218), 0) << "index 0 names no string";
  EXPECT_TRUE(InZone(slot_, Ptr(weapon, 1916)));
  EXPECT_TRUE(InZone(slot_, Ptr(weapon, 1912))) << "knots of count 0 read nothing but are set";

  const uint8_t *menu = Find(ASSET_TYPE_MENU, names_.menu);
  EXPECT_EQ(Ptr(Ptr(Find(ASSET_TYPE_MENULIST, names_.menuList), 8), 0), menu);
  // The item array has a null in the middle: entries 0 and 2 are filled, entry 1 at offset 4 is
  // not. The loader must carry on past the null to reach the third.
  const uint8_t *items = Ptr(menu, 280);
  EXPECT_EQ(Ptr(items, 4), nullptr);
  EXPECT_EQ(Ptr(Ptr(Ptr(items, 0), 300), 336), material) << "the list box's material";
  EXPECT_STREQ(At<const char *>(Ptr(Ptr(items, 8), 300), 128), "1");
  EXPECT_STREQ(At<const char *>(Ptr(Ptr(menu, 208), 8), 4), "close");
  EXPECT_STREQ(At<const char *>(Ptr(Ptr(menu, 216), 4), 8), "dvar");

  const uint8_t *world = Find(ASSET_TYPE_GFXWORLD, names_.world);
  EXPECT_EQ(At<uint32_t>(world, 56), 0u) << "vertex buffers are cleared";
  EXPECT_EQ(At<uint32_t>(world, 68), 0u);
  EXPECT_EQ(Ptr(Ptr(world, 200), 60), Find(ASSET_TYPE_LIGHT_DEF, names_.lightdef));
  const uint8_t *cell = Ptr(world, 260);
  // The portal points back to the cell that owns it. The reference must end at the cell's address
  // in memory, which the loader knows only once it has placed the cell.
  EXPECT_EQ(Ptr(Ptr(cell, 36), 32), cell) << "the portal's cell refers to the loaded cell";
  EXPECT_TRUE(InZone(slot_, Ptr(world, 300))) << "the light grid's rows";
  EXPECT_EQ(Ptr(Ptr(world, 660), 16), material);
  EXPECT_EQ(Ptr(Ptr(world, 668), 56), model);
  EXPECT_TRUE(InZone(slot_, Ptr(world, 236))) << "run-time arrays get zeroed memory";
}

TEST_F(ZoneLayoutsTest, MarkingKeepsWhatTheWalksReach) {
  LoadEveryKind();
  // The weapon is looked up before the flags are cleared, so that between the clearing and the end
  // of the lock only Mark_XAsset touches them.
  XAsset weapon = {ASSET_TYPE_WEAPON, {const_cast<uint8_t *>(Find(ASSET_TYPE_WEAPON, names_.weapon))}};
  {
    CriticalSectionLock lock(CRITSECT_DBHASH);
    // Clears the flag on every entry reachable from the hash table. Index 0 ends a chain, so it
    // cannot be a real entry. Without this step, flags left from loading would pass for marks.
    for (uint16_t bucket : db_hashTable) {
      for (uint16_t i = bucket; i; i = g_assetEntryPool[i].nextHash) g_assetEntryPool[i].inUse = 0;
    }
    Mark_XAsset(&weapon);
  }
  const struct {
    XAssetType type;
    std::string name;
    bool kept;
  } cases[] = {
      {ASSET_TYPE_XMODEL, names_.model, true},            // gunModel
      {ASSET_TYPE_MATERIAL, names_.material, true},       // through the model
      {ASSET_TYPE_TECHNIQUE_SET, names_.techset, true},   // through the material
      {ASSET_TYPE_IMAGE, names_.image, true},             // texture and water
      {ASSET_TYPE_PHYSPRESET, names_.physpreset, true},   // through the model
      {ASSET_TYPE_FX, names_.effect, true},               // viewFlashEffect
      {ASSET_TYPE_FX, names_.namedEffect, false},         // only named inside the effect
      {ASSET_TYPE_SOUND, names_.sound, true},             // fireSound
      {ASSET_TYPE_SOUND_CURVE, names_.soundCurve, true},  // through the sound's alias
      {ASSET_TYPE_LOADED_SOUND, names_.loadedSound, true},  // the missing sound's stub holds "null"
      {ASSET_TYPE_MENU, names_.menu, false},
      {ASSET_TYPE_GFXWORLD, names_.world, false},
  };
  // The cases that expect false matter as much as the others: the menu and the world are loaded
  // too, but nothing leads to them from the weapon.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    XAssetEntry *entry = Entry(c.type, c.name);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->inUse != 0, c.kept);
  }
}

// A world record whose light-grid axis or layer counts make no array size is refused, though the
// arrays' markers say they follow.
TEST_F(ZoneLayoutsTest, CountsOfTheWorldAreCheckedBeforeUse) {
  // The world is the only asset, so its record starts right after the 44-byte header, the 16-byte
  // asset list and one 8-byte entry, at byte 68 of the stream.
  constexpr size_t kWorldRecord = 44 + 16 + 8;
  const struct {
    const char *what;
    int offset;
    int32_t value;
  } cases[] = {
      {"a light grid row axis out of range", 272 + 20, 7},
      {"a negative row axis", 272 + 20, -1},
      {"fewer layers than none", 216, 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ZoneWriter zone;
    auto *world = static_cast<uint8_t *>(zone.KeepBytes(732));
    const char *name = zone.KeepString("maps/mp/mp_bad.d3dbsp");
    memcpy(world, &name, 4);
    // The record is first built with values that fit together, so the writer accepts it. The rest
    // of it stays zero.
    const int32_t axis = 1, layers = 1;
    memcpy(world + 272 + 20, &axis, 4);
    memcpy(world + 220, &layers, 4);
    // Both array fields get a pointer, so the stream says that data follows and the loader has to
    // work out a size for it from the counts.
    void *rows = zone.KeepBytes(2);
    memcpy(world + 300, &rows, 4);
    memcpy(world + 556, &rows, 4);
    zone.AddAsset(ASSET_TYPE_GFXWORLD, world);
    std::vector<uint8_t> stream;
    std::string error;
    ASSERT_TRUE(zone.BuildStream(&stream, &error)) << error;
    // The bad value goes into the finished stream, because the writer would otherwise meet it
    // first. In the third case offset 216 becomes 5 while offset 220 holds only 1.
    memcpy(stream.data() + kWorldRecord + c.offset, &c.value, 4);
    WriteBytes("bad_world", ZoneWriter::WrapStream(stream));
    print_capture::Start();
    EXPECT_FALSE(Load("bad_world"));
    EXPECT_NE(print_capture::Text().find("negative count"), std::string::npos) << print_capture::Text();
    EXPECT_TRUE(DB_IsXAssetDefault(ASSET_TYPE_GFXWORLD, "maps/mp/mp_bad.d3dbsp"));
  }
}

}  // namespace
}  // namespace assets_test

namespace assets_test {
namespace {

// The counterpart of At. The number of bytes written follows from T, which is taken from the
// argument: a pointer writes 4, and a bare number would write an int. Narrower fields therefore
// name their type, as in Put<uint16_t>, or the two bytes behind them would be overwritten.
template <typename T>
void Put(void *record, int offset, T v) {
  memcpy(static_cast<uint8_t *>(record) + offset, &v, sizeof(T));
}

// What one asset adds to the stream, counted by hand from the record layouts: the writer and the
// loader share the tables, so these figures are what catches a wrong size or a field visited that
// should not be. Each zone must also load.
TEST_F(ZoneLayoutsTest, RecordsTakeTheBytesTheirLayoutsSay) {
  constexpr size_t kListBytes = 44 + 16 + 8;  // header, asset list, one entry
  // The expected bytes are the record's own size, 2 for the name "n" with its terminator, and
  // whatever build hangs on the record. The size field is what gets allocated for the record and
  // must match the layout of its type.
  struct Case {
    const char *what;
    XAssetType type;
    size_t bytes;  // after the list
    void (*build)(ZoneWriter &zone, uint8_t *record);
    size_t size;
  };
  const Case cases[] = {
      {"a technique set of 34 null techniques", ASSET_TYPE_TECHNIQUE_SET, 148 + 2, [](ZoneWriter &, uint8_t *) {}, 148},
      {"a weapon without bounce sounds", ASSET_TYPE_WEAPON, 2168 + 2, [](ZoneWriter &, uint8_t *) {}, 2168},
      {"a weapon with 29 empty bounce sounds", ASSET_TYPE_WEAPON, 2168 + 2 + 116,
       [](ZoneWriter &zone, uint8_t *r) { Put(r, 520, zone.KeepBytes(116)); }, 2168},
      {"knots of count 0 take no bytes", ASSET_TYPE_WEAPON, 2168 + 2,
       [](ZoneWriter &zone, uint8_t *r) { Put(r, 1908, zone.KeepBytes(1)); }, 2168},
      {"effect elements 2, 1 and 0 of types without visuals", ASSET_TYPE_FX, 32 + 2 + 3 * 252,
       [](ZoneWriter &zone, uint8_t *r) {
         // The counts at 16 and 20 and the untouched one after them add up to 2 + 1 + 0 = 3
         // elements, all in the one array at 28. That makes 32 + 2 + 756 bytes.
         Put<int32_t>(r, 16, 2);
         Put<int32_t>(r, 20, 1);
         auto *elems = static_cast<uint8_t *>(zone.KeepBytes(3 * 252));
         for (int i = 0; i < 3; ++i) {
           // Gives the types 6, 7 and 6. Each element also claims one visual and points to data
           // for it, so a loader or writer that ignored the type would add bytes.
           elems[i * 252 + 176] = static_cast<uint8_t>(6 + i % 2);
           elems[i * 252 + 177] = 1;
           Put(elems + i * 252, 188, zone.KeepBytes(4));  // no visual data for these types
         }
         Put(r, 28, elems);
       },
       32},
      {"a translation of size 0 and a rotation of size 0", ASSET_TYPE_XANIMPARTS, 88 + 2 + 8 + (4 + 12) + (4 + 4),
       [](ZoneWriter &zone, uint8_t *r) {
         // The part holds two pointers, to the translation at 0 and the rotation at 4. With their
         // sizes left at 0 they still take a fixed part, 16 and 8 bytes.
         auto *part = static_cast<uint8_t *>(zone.KeepBytes(8));
         Put(part, 0, zone.KeepBytes(16));
         Put(part, 4, zone.KeepBytes(8));
         Put(r, 84, part);
       },
       88},
      {"255 frames: byte indices", ASSET_TYPE_XANIMPARTS, 88 + 2 + 3,
       [](ZoneWriter &zone, uint8_t *r) {
         // 255 is the last frame number that fits into a byte, so the three indices take 3 bytes.
         // Six are supplied, as in the next case, so that only the frame count makes the
         // difference.
         Put<uint16_t>(r, 14, 255);
         Put<int32_t>(r, 36, 3);
         Put(r, 76, zone.KeepBytes(6));
       },
       88},
      {"256 frames: u16 indices", ASSET_TYPE_XANIMPARTS, 88 + 2 + 6,
       [](ZoneWriter &zone, uint8_t *r) {
         // One frame more and the same three indices take two bytes each, 6 in all.
         Put<uint16_t>(r, 14, 256);
         Put<int32_t>(r, 36, 3);
         Put(r, 76, zone.KeepBytes(6));
       },
       88},
      {"a model whose bones are all roots", ASSET_TYPE_XMODEL, 220 + 2 + 1 + 32,
       [](ZoneWriter &zone, uint8_t *r) {
         // One bone, and that one a root. All five arrays are given, but those sized by the bones
         // that are not roots come to nothing, which leaves 1 + 32 bytes.
         r[4] = 1;
         r[5] = 1;
         for (int at : {12, 16, 20, 24, 28}) Put(r, at, zone.KeepBytes(32));
       },
       220},
      {"a statement of an empty entry and a string operand", ASSET_TYPE_MENU, 284 + 2 + 2 * 4 + 12 + 12 + 2,
       [](ZoneWriter &zone, uint8_t *r) {
         // Two pointers take 8 bytes and lead to two entries of 12. The first is all zero and adds
         // nothing more, while the second is an operand whose string "x" adds 2.
         auto *entries = static_cast<uint8_t *>(zone.KeepBytes(8));
         Put(entries, 0, zone.KeepBytes(12));
         auto *operand = static_cast<uint8_t *>(zone.KeepBytes(12));
         Put<int32_t>(operand, 0, 1);
         Put<int32_t>(operand, 4, 2);
         Put(operand, 8, zone.KeepString("x"));
         Put(entries, 4, operand);
         Put<int32_t>(r, 212, 2);
         Put(r, 216, entries);
       },
       284},
      {"three item pointers, the second null; a type 7 item has no data", ASSET_TYPE_MENU,
       284 + 2 + 12 + 2 * 372,
       [](ZoneWriter &zone, uint8_t *r) {
         auto *items = static_cast<uint8_t *>(zone.KeepBytes(12));
         // Only the first and third pointers are set. The null one costs its 4 bytes in the array
         // and no item, which gives 12 + 2 * 372.
         for (int i : {0, 2}) {
           auto *item = static_cast<uint8_t *>(zone.KeepBytes(372));
           Put<int32_t>(item, 180, 7);
           // The pointer is set on purpose although type 7 has no data. If it were followed, the
           // stream would grow beyond the expected size.
           Put(item, 300, zone.KeepBytes(4));
           Put(items, 4 * i, item);
         }
         Put<int32_t>(r, 164, 3);
         Put(r, 280, items);
       },
       284},
      {"shader arguments of kinds 3 and 5 hold their value", ASSET_TYPE_TECHNIQUE_SET,
       148 + 2 + 8 + 20 + 2 + 2 * 8,
       [](ZoneWriter &zone, uint8_t *r) {
         // The 28 bytes are the 8-byte technique header and one pass of 20. The pass count at
         // offset 6 has to be 1 for the pass to be written.
         auto *technique = static_cast<uint8_t *>(zone.KeepBytes(28));
         Put<uint16_t>(technique, 6, 1);
         Put(technique, 0, zone.KeepString("t"));
         auto *args = static_cast<uint8_t *>(zone.KeepBytes(16));
         Put<uint16_t>(args, 0, 3);
         Put<uint16_t>(args, 8, 5);
         // For kind 3 the field is a plain value, even when it happens to look like a pointer. The
         // 16 bytes behind it must not show up in the stream.
         Put(args, 4, zone.KeepBytes(16));
         // The pass starts at 8, and its byte 12 is the number of arguments: two of 8 bytes each.
         technique[8 + 12] = 2;
         Put(technique + 8, 16, args);
         Put(r, 12, technique);
       },
       148},
      {"one technique named by two slots is written once", ASSET_TYPE_TECHNIQUE_SET, 148 + 2 + 8 + 2,
       [](ZoneWriter &zone, uint8_t *r) {
         // The pass count stays 0, so the technique is just its 8-byte header and its name, 10
         // bytes. A second copy would make it 20.
         auto *technique = static_cast<uint8_t *>(zone.KeepBytes(8));
         Put(technique, 0, zone.KeepString("t"));
         Put(r, 12, technique);
         Put(r, 16, technique);
       },
       148},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ZoneWriter zone;
    auto *record = static_cast<uint8_t *>(zone.KeepBytes(c.size));
    const char *name = zone.KeepString("n");
    XAsset asset = {c.type, {record}};
    // Where the name sits depends on the type, so DB_SetXAssetName places it. The build functions
    // that follow leave that field alone.
    DB_SetXAssetName(&asset, name);
    c.build(zone, record);
    zone.AddAsset(c.type, record);
    std::vector<uint8_t> stream;
    std::string error;
    ASSERT_TRUE(zone.BuildStream(&stream, &error)) << error;
    // The size is checked before the zone is loaded, since a mistake in the shared tables would
    // let writer and loader agree and the load succeed.
    EXPECT_EQ(stream.size(), kListBytes + c.bytes);
    WriteZone("sized", zone);
    EXPECT_TRUE(Load("sized"));
    EXPECT_FALSE(DB_IsXAssetDefault(c.type, "n"));
    // All cases use the zone name "sized" and the asset name "n", so each must be gone before the
    // next loads.
    Unload("sized");
  }
}

// Data that two fields of one record name is written once, the second field referring to it, and
// the loader gives both fields the one object it read.
TEST_F(ZoneLayoutsTest, DataTwoFieldsNameIsOneObject) {
  ZoneWriter zone;
  auto *set = static_cast<uint8_t *>(zone.KeepBytes(148));
  Put(set, 0, zone.KeepString("shared_set"));
  auto *technique = static_cast<uint8_t *>(zone.KeepBytes(8));
  const char *name = zone.KeepString("shared_technique");
  Put(technique, 0, name);
  // The first, second and last of the 34 slots: 12 + 33 * 4 = 144. The last one shows that a
  // reference also works across a long run of nulls.
  for (int at : {12, 16, 144}) Put(set, at, technique);
  zone.AddAsset(ASSET_TYPE_TECHNIQUE_SET, set);
  ASSERT_TRUE(WriteAndLoad("shared", zone));
  const int slot = ZoneSlot("shared");
  const uint8_t *loaded = Find(ASSET_TYPE_TECHNIQUE_SET, "shared_set");
  ASSERT_NE(loaded, nullptr);
  const uint8_t *first = Ptr(loaded, 12);
  EXPECT_TRUE(InZone(slot, first));
  EXPECT_EQ(Ptr(loaded, 16), first);
  EXPECT_EQ(Ptr(loaded, 144), first);
  EXPECT_STREQ(reinterpret_cast<const char *>(Ptr(first, 0)), "shared_technique");
  // The 31 slots in between were left null and must stay so, which shows that resolving the shared
  // pointers did not spill into their neighbours.
  for (int at = 20; at < 144; at += 4) EXPECT_EQ(Ptr(loaded, at), nullptr) << at;
}

}  // namespace
}  // namespace assets_test
