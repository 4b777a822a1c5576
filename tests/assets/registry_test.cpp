// The registry over zones loaded from written files: zone priority and reverting to the next copy
// in the same record, default stubs filled in place when a zone brings the asset, missing raw files
// and localize entries, refused overrides, references to other zones' assets, pool capacities and
// the free lists, r_xassetnum and the usage report.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "tests/assets/assets_fixture.h"

namespace assets_test {
namespace {

// Two zones made here with the same name but different text give two copies of one asset that only
// the buffer's text tells apart.
ZoneWriter OneRawFile(const char *name, const char *text) {
  ZoneWriter zone;
  zone.AddRawFile(name, text);
  return zone;
}

TEST_F(AssetsTest, ZonePriorityDecidesTheCurrentCopyAndUnloadingRevertsInPlace) {
  struct Case {
    const char *what;
    int firstFlags;
    int secondFlags;
    const char *current;
  };
  const Case cases[] = {
      {"equal priority: the later zone wins", DB_ZONE_FLAGS_COMMON, DB_ZONE_FLAGS_COMMON, "second"},
      {"a map zone overrides the common zone", DB_ZONE_FLAGS_COMMON, DB_ZONE_FLAGS_MAP, "second"},
      {"a localized zone after the common zone does not", DB_ZONE_FLAGS_COMMON, DB_ZONE_FLAGS_LOCALIZED_CODE,
       "first"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ZoneWriter first = OneRawFile("shared.txt", "first");
    ZoneWriter second = OneRawFile("shared.txt", "second");
    // The pointer is taken while only the first zone is loaded and is held to the end of the case.
    // The later loads and unloads must change what it points to, not where the asset lives.
    ASSERT_TRUE(WriteAndLoad("first", first, c.firstFlags));
    const RawFile *held = Raw("shared.txt");
    ASSERT_TRUE(WriteAndLoad("second", second, c.secondFlags));
    EXPECT_EQ(Raw("shared.txt"), held) << "the record handed out never moves";
    EXPECT_STREQ(held->buffer, c.current);
    int counts[ASSET_TYPE_COUNT] = {};
    DB_CountXAssets(counts, ASSET_TYPE_COUNT, true);
    EXPECT_EQ(counts[ASSET_TYPE_RAWFILE], 2) << "the other copy waits in the override list";
    // The zone whose copy is current is the one unloaded, so the waiting copy has to take its
    // place. In the localized case that is the first zone, and the text must turn into "second".
    Unload(!strcmp(c.current, "second") ? "second" : "first");
    EXPECT_EQ(Raw("shared.txt"), held);
    EXPECT_STREQ(held->buffer, !strcmp(c.current, "second") ? "first" : "second");
    // Every case uses the same asset and zone names, so the registry is emptied before the next
    // one starts.
    DB_UnloadAllZones();
  }
}

// Walks over the whole registry skip the buckets nobody uses. Names placed at the edges of that
// bookkeeping (the first and last bucket, word and group boundaries, two names in one bucket) must
// all be counted, found and unloaded, also once their buckets emptied and filled again.
TEST_F(AssetsTest, RegistryWalksVisitEveryUsedBucket) {
  // 31, 32 and 33 lie around a boundary of 32 buckets, and 1023 to 1025 around one of 32 times 32.
  // The last bucket is listed twice to get two names into one chain. A value of ASSET_HASH_SIZE or
  // more could not match the masked hash, and the search below would not end.
  const unsigned int buckets[] = {0, 1, 31, 32, 33, 1023, 1024, 1025, 2048, 32736, 32767, 32767};
  std::vector<std::string> names;
  for (unsigned int bucket : buckets) {
    // Names are found by trial: numbers are counted up until a name hashes into the wanted bucket.
    // For the repeated 32767 the search meets the first name again, skips it as taken and goes on
    // to a second one.
    for (int i = 0;; ++i) {
      const std::string name = "edge" + std::to_string(i) + ".txt";
      if ((DB_HashForName(name.c_str(), ASSET_TYPE_RAWFILE) & (ASSET_HASH_SIZE - 1)) != bucket) continue;
      if (std::find(names.begin(), names.end(), name) != names.end()) continue;
      names.push_back(name);
      break;
    }
  }
  // Counts the raw files by two separate walks, DB_CountXAssets and DB_EnumXAssets, and expects
  // them to agree. A bucket skipped by only one of them shows up here, whatever total the caller
  // expects.
  const auto countRawFiles = [] {
    int counts[ASSET_TYPE_COUNT] = {};
    DB_CountXAssets(counts, ASSET_TYPE_COUNT, true);
    int enumerated = 0;
    DB_EnumXAssets(ASSET_TYPE_RAWFILE, [](XAssetHeader, void *n) { ++*static_cast<int *>(n); }, &enumerated, qtrue);
    EXPECT_EQ(enumerated, counts[ASSET_TYPE_RAWFILE]);
    return counts[ASSET_TYPE_RAWFILE];
  };
  // Neighbouring buckets belong to different zones, so that unloading one leaves empty buckets
  // beside used ones.
  ZoneWriter even;
  ZoneWriter odd;
  // The twelve names go to the zones by turns, six to each. Indices 10 and 11 share bucket 32767
  // but belong to different zones, so one unload must shorten that chain without losing the rest
  // of it.
  for (size_t i = 0; i < names.size(); ++i) (i % 2 ? odd : even).AddRawFile(names[i].c_str(), "x");
  const int total = static_cast<int>(names.size());
  const int oddCount = total / 2;
  ASSERT_TRUE(WriteAndLoad("odd", odd));
  ASSERT_TRUE(WriteAndLoad("even", even));
  EXPECT_EQ(countRawFiles(), total);
  // The first walk after the unloading meets the emptied buckets before anything looked at them.
  int evenSlot = 0;
  // Slot 0 is left out of the search, so evenSlot can use 0 for not found.
  for (int slot = 1; slot < MAX_ZONE_SLOTS; ++slot) {
    if (!strcmp(g_zones[slot].name, "even")) evenSlot = slot;
  }
  ASSERT_NE(evenSlot, 0);
  {
    // The zone is taken down step by step instead of through Unload, so that the walks below run
    // after its entries are gone but before its memory is released.
    CriticalSectionLock lock(CRITSECT_DBHASH);
    DB_UnloadXZoneInternal(evenSlot, true);
  }
  // The second pass repeats the checks after one walk has already been over the emptied buckets.
  // Whatever a walk does to the bookkeeping must not change the result of the next.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "walked again" : "right after unloading");
    EXPECT_EQ(countRawFiles(), oddCount);
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(DB_FindXAssetEntry(ASSET_TYPE_RAWFILE, names[i].c_str()) != nullptr, i % 2 == 1) << names[i];
    }
  }
  {
    CriticalSectionLock lock(CRITSECT_DBHASH);
    DB_FreeUnusedResources();
  }
  // The memory goes last, and evenSlot is not used after this. The zone loaded again below may get
  // another slot.
  DB_UnloadXAssetsMemory(evenSlot);
  ASSERT_TRUE(WriteAndLoad("even", even));
  EXPECT_EQ(countRawFiles(), total) << "emptied buckets filled again";
  Unload("even");
  Unload("odd");
  EXPECT_EQ(countRawFiles(), 0);
  EXPECT_EQ(EntriesInUse(), 0) << "every copy went with its zone";
}

TEST_F(AssetsTest, StubsCarryTheDefaultAndAreFilledInPlaceLater) {
  ZoneWriter common;
  common.AddStringTable("mp/defaultStringTable.csv", 1, 1, {"default"});
  ASSERT_TRUE(WriteAndLoad("common_mp", common));

  // The table is in no zone yet. The lookup answers with a new record that has the requested name
  // and the contents of the default table, which is why the common zone must be loaded first.
  StringTable *stub = DB_FindXAssetHeaderReal(ASSET_TYPE_STRINGTABLE, "mp/late.csv").stringTable;
  ASSERT_TRUE(stub);
  EXPECT_STREQ(stub->name, "mp/late.csv");
  EXPECT_STREQ(stub->values[0], "default");
  EXPECT_TRUE(DB_IsXAssetDefault(ASSET_TYPE_STRINGTABLE, "mp/late.csv"));
  // Lookups ignore case, so the other spelling must find the existing stub and not create a second
  // one.
  EXPECT_EQ(DB_FindXAssetHeaderReal(ASSET_TYPE_STRINGTABLE, "MP/LATE.CSV").stringTable, stub);

  ZoneWriter map;
  map.AddStringTable("mp/late.csv", 2, 1, {"x", "y"});
  ASSERT_TRUE(WriteAndLoad("mp_late", map, DB_ZONE_FLAGS_MAP));
  // The stub pointer obtained before the map was loaded stays good: the map's table, two columns
  // instead of one, was put into that same record.
  EXPECT_EQ(DB_FindXAssetHeaderReal(ASSET_TYPE_STRINGTABLE, "mp/late.csv").stringTable, stub);
  EXPECT_EQ(stub->columnCount, 2);
  EXPECT_STREQ(stub->values[1], "y");
  EXPECT_FALSE(DB_IsXAssetDefault(ASSET_TYPE_STRINGTABLE, "mp/late.csv"));

  // Unloading the map leaves a stub behind for the table still in use, in the same record.
  Unload("mp_late");
  EXPECT_EQ(DB_FindXAssetHeaderReal(ASSET_TYPE_STRINGTABLE, "mp/late.csv").stringTable, stub);
  EXPECT_STREQ(stub->values[0], "default");
  EXPECT_STREQ(stub->name, "mp/late.csv");
  EXPECT_TRUE(DB_IsXAssetDefault(ASSET_TYPE_STRINGTABLE, "mp/late.csv"));
}

// No zone is loaded, so not even the defaults exist. Raw files and localize entries then come back
// as null, while a string table, which needs its default for a stub, ends in an error.
TEST_F(AssetsTest, MissingAssetsWithoutStubs) {
  print_capture::Start();
  EXPECT_EQ(Raw("nowhere.cfg"), nullptr);
  EXPECT_EQ(DB_FindXAssetHeaderReal(ASSET_TYPE_LOCALIZE_ENTRY, "MENU_NONE").localize, nullptr);
  EXPECT_THROW(DB_FindXAssetHeaderReal(ASSET_TYPE_STRINGTABLE, "mp/none.csv"), ComErrorJump);
  EXPECT_NE(print_capture::Text().find("Could not load default asset 'mp/defaultStringTable.csv' for asset type "
                                       "'stringtable'.\nTried to load asset 'mp/none.csv'."),
            std::string::npos);
  EXPECT_THROW(DB_FindXAssetHeaderReal(ASSET_TYPE_CLIPMAP_PVS, "maps/mp/mp_none.d3dbsp"), ComErrorJump);
  EXPECT_NE(print_capture::Text().find("Couldn't find the bsp for this map.  Please build the fast file associated "
                                       "with maps/mp/mp_none.d3dbsp and try again."),
            std::string::npos);
}

TEST_F(AssetsTest, TypesWithoutDefaultsCannotBeOverridden) {
  ZoneWriter first;
  first.AddGameWorldMp("maps/mp/mp_x.d3dbsp");
  ASSERT_TRUE(WriteAndLoad("first", first));
  GameWorldMp *world = DB_FindXAssetHeaderReal(ASSET_TYPE_GAMEWORLD_MP, "maps/mp/mp_x.d3dbsp").gameWorldMp;
  ASSERT_TRUE(world);
  // Both copies have the same name text, so the address of the name is kept. Only the address can
  // show whether the second zone's record was copied over the first.
  const char *name = world->name;
  ZoneWriter second;
  second.AddGameWorldMp("maps/mp/mp_x.d3dbsp");
  print_capture::Start();
  // One refused override fails the load of the whole zone.
  EXPECT_FALSE(WriteAndLoad("second", second, DB_ZONE_FLAGS_MAP));
  EXPECT_NE(print_capture::Text().find("Attempting to override asset 'maps/mp/mp_x.d3dbsp' from zone 'first' with "
                                       "zone 'second'"),
            std::string::npos);
  EXPECT_EQ(world->name, name) << "the refused copy never reached the global record";

  // Raw files and entity texts have no default but may be overridden.
  ZoneWriter a = OneRawFile("twice.txt", "a");
  ZoneWriter b = OneRawFile("twice.txt", "b");
  EXPECT_TRUE(WriteAndLoad("a", a));
  EXPECT_TRUE(WriteAndLoad("b", b));
}

TEST_F(AssetsTest, CommaNamesReferToAnotherZonesAsset) {
  ZoneWriter common;
  common.AddStringTable("mp/defaultStringTable.csv", 1, 1, {"default"});
  common.AddStringTable("mp/ranks.csv", 1, 1, {"rank"});
  ASSERT_TRUE(WriteAndLoad("common_mp", common));
  StringTable *ranks = DB_FindXAssetHeaderReal(ASSET_TYPE_STRINGTABLE, "mp/ranks.csv").stringTable;
  // The count is taken after the common zone is loaded and its table looked up, so the difference
  // below comes from the map alone.
  const int entries = EntriesInUse();
  ZoneWriter map;
  // The leading comma makes the entry a reference. Its own contents are not used: the first name
  // resolves to the common zone's table, and the second, which no zone holds, becomes a stub.
  map.AddStringTable(",mp/ranks.csv", 1, 1, {"ignored"});
  map.AddStringTable(",mp/elsewhere.csv", 1, 1, {"ignored"});
  ASSERT_TRUE(WriteAndLoad("mp_ref", map, DB_ZONE_FLAGS_MAP));
  EXPECT_STREQ(ranks->values[0], "rank");
  EXPECT_EQ(EntriesInUse(), entries + 1) << "only the missing one became a stub";
  EXPECT_TRUE(DB_IsXAssetDefault(ASSET_TYPE_STRINGTABLE, "mp/elsewhere.csv"));
}

TEST_F(AssetsTest, PoolsHandOutTheLastFreedRecordFirstAndRunOut) {
  XAssetHeader a = DB_AllocXAssetHeader(ASSET_TYPE_RAWFILE);
  XAssetHeader b = DB_AllocXAssetHeader(ASSET_TYPE_RAWFILE);
  ASSERT_TRUE(a.data && b.data);
  EXPECT_NE(a.data, b.data);
  DB_FreeXAssetHeader(ASSET_TYPE_RAWFILE, a);
  DB_FreeXAssetHeader(ASSET_TYPE_RAWFILE, b);
  // The free list works as a stack: a was freed first and b after it, so b comes out before a.
  EXPECT_EQ(DB_AllocXAssetHeader(ASSET_TYPE_RAWFILE).data, b.data);
  EXPECT_EQ(DB_AllocXAssetHeader(ASSET_TYPE_RAWFILE).data, a.data);
  DB_FreeXAssetHeader(ASSET_TYPE_RAWFILE, a);
  DB_FreeXAssetHeader(ASSET_TYPE_RAWFILE, b);
  EXPECT_EQ(DB_AllocXAssetHeader(ASSET_TYPE_CLIPMAP_PVS).data, DB_AllocXAssetHeader(ASSET_TYPE_CLIPMAP).data)
      << "both clip-map types live in the one global record";
  print_capture::Start();
  EXPECT_THROW(DB_AllocXAssetHeader(ASSET_TYPE_GAMEWORLD_SP), ComErrorJump);
  EXPECT_NE(print_capture::Text().find("Exceeded limit of 1 'game_map_sp' assets."), std::string::npos);
}

TEST(XAssetNumTest, RaisesOnlyTheTypesItMayAndNeverShrinks) {
  struct Case {
    const char *value;
    const char *list;
  };
  // A request below the present size, such as xmodel=5, leaves no trace in the list. The list has
  // its own order, not that of the request: fx before physpreset comes out the other way round.
  // Each entry ends with a space.
  const Case cases[] = {
      {"material=20000 xmodel=5", "material=20000 "},
      {"weapon=512 fx=70000 image=0", ""},
      {"xmodelpieces=100", "xmodelpieces=100 "},
      {"fx=3000 physpreset=200", "physpreset=200 fx=3000 "},
      {"xanim=20000", ""},
  };
  for (const Case &c : cases) {
    // Raised sizes stay in the global table, so each case starts again from the defaults.
    DB_InitPoolSize();
    DB_ParseRequestedXAssetNum(c.value);
    char list[256];
    DB_BuildOverallocatedXAssetList(list, sizeof(list));
    EXPECT_STREQ(list, c.list) << c.value;
  }
  DB_InitPoolSize();
  DB_ParseRequestedXAssetNum("xmodelpieces=100");
  EXPECT_EQ(g_poolSize[ASSET_TYPE_XMODEL], 10250) << "xmodel does not match inside xmodelpieces";
  // The defaults are put back because g_poolSize outlives this test.
  DB_InitPoolSize();
}

TEST_F(AssetsTest, UsageReportCountsEveryCopy) {
  ZoneWriter a = OneRawFile("one.txt", "a");
  ZoneWriter b = OneRawFile("one.txt", "b");
  b.AddRawFile("two.txt", "c");
  ASSERT_TRUE(WriteAndLoad("a", a));
  ASSERT_TRUE(WriteAndLoad("b", b));
  print_capture::Start();
  DB_XAssetUsage_f();
  const std::string text = print_capture::Text();
  EXPECT_NE(text.find("XAsset usage:\nName                 Used  Free \n-------------------- ----- -----\n"),
            std::string::npos);
  // The overridden copy of one.txt takes a record too: two copies of it and one two.txt make 3
  // used, and 3 + 2045 gives the pool's 2048.
  EXPECT_NE(text.find("rawfile                  3  2045\n"), std::string::npos) << text;
  EXPECT_NE(text.find("snddriverglobals     "), std::string::npos);
}

}  // namespace
}  // namespace assets_test
