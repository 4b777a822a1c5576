// Zone requests through the real database thread: the start-up zones in order with their
// messages, lookups from the main thread and from another thread that wait for the loading pass,
// a map change that unloads the previous map's zone and leaves stubs for what is in use, user maps
// of a mod, and the zone facts clients are sent.
#include <thread>

#include "core/common.h"
#include "tests/assets/assets_fixture.h"

namespace assets_test {
namespace {

// Adds the real database thread to the asset fixture. Where the base class's Load runs the loader
// on the calling thread, these tests go through DB_LoadXAssets and let the thread do the work.
class DatabaseThreadTest : public AssetsTest {
 protected:
  // The base set-up brings up the loader services before the thread starts. The static flag keeps
  // a second run of the suite in the same process, as with --gtest_repeat, from starting another
  // thread.
  static void SetUpTestSuite() {
    AssetsTest::SetUpTestSuite();
    static bool started = false;
    if (!started) {
      DB_InitThread();
      started = true;
    }
  }

  // Requests a single zone; freeFlags chooses by flag which zones already loaded are unloaded for
  // it. Tests that pass sync 1 check the result straight away, while those that pass 0 leave the
  // load pending so that the next lookup has something to wait for.
  void Request(const char *name, int flags, int freeFlags, int sync) {
    XZoneInfo zone = {name, flags, freeFlags};
    DB_LoadXAssets(&zone, 1, sync);
  }

  // Takes a full path, unlike WriteZone, because language zones and user maps do not lie directly
  // in the zone folder. A failed ASSERT leaves only this helper, not the test that called it.
  void WriteZoneAt(const std::string &path, ZoneWriter &zone) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::string error;
    ASSERT_TRUE(zone.Write(path, &error)) << error;
  }
};

// A missing part gives npos, the largest size_t, so a message absent from the left side of an
// EXPECT_LT fails the test just as a wrong order does.
size_t Find(const std::string &text, const std::string &part) { return text.find(part); }

TEST_F(DatabaseThreadTest, StartUpZonesLoadInOrderAndAMissingOneIsReported) {
  // No file is written for zarvo_patchv2, which makes it the missing zone that must be reported
  // without stopping dez behind it.
  for (const char *name : {"code_post_gfx_mp", "common_mp", "dez"}) {
    ZoneWriter zone;
    zone.AddRawFile(std::string(name) + ".txt", name);
    WriteZoneAt(base_ + "/zone/" + name + ".ff", zone);
  }
  ZoneWriter localized;
  localized.AddLocalize("MENU_OK", "OK");
  WriteZoneAt(base_ + "/zone/english/localized_code_post_gfx_mp.ff", localized);
  // An empty sv_dez still loads the dez zone; the second half of the test sets "0" and expects it
  // to stay out.
  Cvar_Set("sv_dez", "");
  print_capture::Start();
  R_Init();
  DB_SyncXAssets();
  const std::string text = print_capture::Text();
  const size_t code = Find(text, "Loading fastfile 'code_post_gfx_mp'");
  const size_t loc = Find(text, "Loading fastfile 'localized_code_post_gfx_mp'");
  const size_t common = Find(text, "Loading fastfile 'common_mp'");
  const size_t patch = Find(text, "ERROR: Could not find zone 'zone/zarvo_patchv2.ff'");
  const size_t dez = Find(text, "Loading fastfile 'dez'");
  ASSERT_NE(code, std::string::npos) << text;
  EXPECT_LT(code, loc);
  EXPECT_LT(loc, common);
  EXPECT_LT(common, patch);
  EXPECT_LT(patch, dez);
  // The missing zone is queued like the others, and its error appears when its turn comes, between
  // common_mp and dez.
  EXPECT_NE(Find(text, "Adding fastfile 'zarvo_patchv2' to queue"), std::string::npos);
  EXPECT_STREQ(Raw("common_mp.txt")->buffer, "common_mp");
  EXPECT_STREQ(DB_FindXAssetHeaderReal(ASSET_TYPE_LOCALIZE_ENTRY, "MENU_OK").localize->value, "OK");
  // g_zones is indexed by slot, not by load order, so the loaded zones are reached through
  // g_zoneHandles.
  for (int i = 0; i < g_zoneCount; ++i) {
    const XZone &zone = g_zones[g_zoneHandles[i]];
    if (!strcmp(zone.name, "common_mp")) {
      EXPECT_EQ(zone.allocType, 1) << "the common zone goes high";
    }
    if (!strcmp(zone.name, "dez")) {
      EXPECT_EQ(zone.flags, DB_ZONE_FLAGS_MOD);
    }
  }
  char sums[256];
  char names[256];
  DB_ReferencedFastFiles(sums, names, sizeof(names));
  EXPECT_STREQ(names, "code_post_gfx_mp common_mp") << "localized zones and dez are never listed";
  char path[256];
  EXPECT_TRUE(DB_GetArPathForZone("localized_code_post_gfx_mp", sizeof(path), path));
  EXPECT_STREQ(path, "zone/english/localized_code_post_gfx_mp.ff");
  // The buffer still holds the path from the call before, so the empty string checked next shows
  // that a failed lookup clears it.
  EXPECT_FALSE(DB_GetArPathForZone("mp_never", sizeof(path), path));
  EXPECT_STREQ(path, "");

  DB_UnloadAllZones();
  Cvar_Set("sv_dez", "0");
  // The capture starts again because the first run's text already holds the dez message that must
  // now be absent.
  print_capture::Start();
  R_Init();
  DB_SyncXAssets();
  EXPECT_EQ(Find(print_capture::Text(), "Loading fastfile 'dez'"), std::string::npos);
  Cvar_Set("sv_dez", "");
}

TEST_F(DatabaseThreadTest, LookupsWaitForTheLoadingPass) {
  ZoneWriter zone;
  // 8 << 20 is 8,388,608 bytes, enough to keep the load running while both lookups begin.
  const std::string big(8 << 20, 'x');
  zone.AddRawFile("big.txt", big);
  zone.AddRawFile("small.txt", "small");
  WriteZone("mp_big", zone);
  Request("mp_big", DB_ZONE_FLAGS_MAP, DB_ZONE_FLAGS_MAP, 0);
  const RawFile *fromOther = nullptr;
  // fromOther is written on this thread and read only after join(), which orders the two accesses.
  std::thread other([&] { fromOther = Raw("small.txt"); });
  const RawFile *fromMain = Raw("big.txt");
  other.join();
  ASSERT_TRUE(fromMain) << "the lookup returned before the zone was loaded";
  EXPECT_EQ(fromMain->len, static_cast<int>(big.size()));
  ASSERT_TRUE(fromOther);
  EXPECT_STREQ(fromOther->buffer, "small");
  // A stub that exists while a load is pending is not taken: the zone being loaded may bring the
  // asset, so the lookup waits for the pass and its post-load work.
  ZoneWriter common;
  common.AddStringTable("mp/defaultStringTable.csv", 1, 1, {"default"});
  WriteZone("common_mp", common);
  Request("common_mp", DB_ZONE_FLAGS_COMMON, 0, 1);
  // No zone has this table yet, so the lookup makes a stub from mp/defaultStringTable.csv, which
  // is why common_mp had to be loaded first.
  StringTable *stub = DB_FindXAssetHeaderReal(ASSET_TYPE_STRINGTABLE, "mp/later.csv").stringTable;
  ASSERT_TRUE(DB_IsXAssetDefault(ASSET_TYPE_STRINGTABLE, "mp/later.csv"));
  ZoneWriter later;
  later.AddRawFile("filler.txt", big);
  later.AddStringTable("mp/later.csv", 1, 1, {"later"});
  WriteZone("mp_later", later);
  Request("mp_later", DB_ZONE_FLAGS_MAP, DB_ZONE_FLAGS_MAP, 0);
  // The loaded table takes over the stub's address: the same pointer now reads "later", so
  // pointers handed out while it was a stub stay good.
  EXPECT_EQ(DB_FindXAssetHeaderReal(ASSET_TYPE_STRINGTABLE, "mp/later.csv").stringTable, stub);
  EXPECT_STREQ(stub->values[0], "later");
  EXPECT_TRUE(Sys_IsDatabaseReady2()) << "the main thread's lookup ran the post-load work";
}

// A miss after waiting for a pass is reported by type: raw files of configurations stay quiet.
TEST_F(DatabaseThreadTest, MissesAfterAWaitAreReportedByType) {
  ZoneWriter zone;
  zone.AddRawFile("filler.txt", std::string(8 << 20, 'y'));
  WriteZone("mp_wait", zone);
  Request("mp_wait", DB_ZONE_FLAGS_MAP, DB_ZONE_FLAGS_MAP, 0);
  print_capture::Start();
  EXPECT_EQ(Raw("maps/mp/absent.gsc"), nullptr);
  EXPECT_NE(print_capture::Text().find("Could not load rawfile \"maps/mp/absent.gsc\"."), std::string::npos)
      << print_capture::Text();
  // There is no file for mp_wait2, so this pass brings nothing in. The text is searched for
  // absent.cfg rather than compared with "", since the missing zone may print its own error.
  Request("mp_wait2", DB_ZONE_FLAGS_MAP, DB_ZONE_FLAGS_MAP, 0);
  print_capture::Start();
  EXPECT_EQ(Raw("absent.cfg"), nullptr);
  EXPECT_EQ(print_capture::Text().find("absent.cfg"), std::string::npos) << print_capture::Text();
}

TEST_F(DatabaseThreadTest, MoreThanThirtyTwoZonesAreRefused) {
  for (int i = 0; i < 32; ++i) {
    ZoneWriter zone;
    zone.AddRawFile("z" + std::to_string(i) + ".txt", "z");
    WriteZone("z" + std::to_string(i), zone);
  }
  // The free flags are 0, so no request unloads an earlier zone and the count climbs to 32. The
  // temporary name lives to the end of the statement, which covers the whole synchronous request.
  for (int i = 0; i < 32; ++i) Request(("z" + std::to_string(i)).c_str(), DB_ZONE_FLAGS_MOD, 0, 1);
  EXPECT_EQ(g_zoneCount, 32);
  // The file of z0 exists and has loaded before, so the count is the only reason left to refuse
  // this 33rd request. The error is thrown on the requesting thread.
  XZoneInfo one = {"z0", DB_ZONE_FLAGS_MOD, 0};
  print_capture::Start();
  EXPECT_THROW(DB_LoadXAssets(&one, 1, 1), ComErrorJump);
  EXPECT_NE(print_capture::Text().find("Max zone count exceeded"), std::string::npos);
}

TEST_F(DatabaseThreadTest, AMapChangeUnloadsThePreviousMapZone) {
  // common_mp supplies the default table that the stub is made from. Its flag is not among the
  // free flags of the map requests, so it outlives both maps.
  ZoneWriter common;
  common.AddStringTable("mp/defaultStringTable.csv", 1, 1, {"default"});
  WriteZone("common_mp", common);
  Request("common_mp", DB_ZONE_FLAGS_COMMON, 0, 1);
  ZoneWriter a;
  a.AddStringTable("mp/a.csv", 1, 1, {"from a"});
  a.AddRawFile("a.txt", "a");
  WriteZone("mp_a", a);
  ZoneWriter b;
  b.AddRawFile("b.txt", "b");
  WriteZone("mp_b", b);

  Request("mp_a", DB_ZONE_FLAGS_MAP, DB_ZONE_FLAGS_MAP, 1);
  // Looking the table up marks it as in use, which is what earns it a stub when mp_a goes. The raw
  // file a.txt answers null afterwards instead.
  StringTable *held = DB_FindXAssetHeaderReal(ASSET_TYPE_STRINGTABLE, "mp/a.csv").stringTable;
  ASSERT_STREQ(held->values[0], "from a");
  print_capture::Start();
  Request("mp_b", DB_ZONE_FLAGS_MAP, DB_ZONE_FLAGS_MAP, 1);
  const std::string text = print_capture::Text();
  EXPECT_NE(Find(text, "Unloading assets from fastfile 'mp_a' and creating default assets stubs"), std::string::npos);
  EXPECT_LT(Find(text, "Unloaded fastfile 'mp_a'"), Find(text, "Adding fastfile 'mp_b' to queue"))
      << "the old map's memory is released before the new one is queued";
  EXPECT_FALSE(DB_IsZoneLoaded("mp_a"));
  EXPECT_TRUE(DB_IsZoneLoaded("common_mp"));
  EXPECT_EQ(DB_FindXAssetHeaderReal(ASSET_TYPE_STRINGTABLE, "mp/a.csv").stringTable, held);
  EXPECT_STREQ(held->values[0], "default") << "a stub for the table still in use";
  EXPECT_EQ(Raw("a.txt"), nullptr);
  EXPECT_STREQ(Raw("b.txt")->buffer, "b");
}

TEST_F(DatabaseThreadTest, UserMapsOfAModAndWhatClientsAreTold) {
  ZoneWriter map;
  map.AddRawFile("user.txt", "user");
  WriteZoneAt(base_ + "/usermaps/mp_user/mp_user.ff", map);
  ZoneWriter load;
  load.AddRawFile("user_load.txt", "load");
  WriteZoneAt(base_ + "/usermaps/mp_user/mp_user_load.ff", load);
  // The user map is requested with a mod set in fs_game, and the cvar is cleared at the end so
  // that later tests run without one.
  Cvar_Set("fs_game", "mods/test");
  Request("mp_user", DB_ZONE_FLAGS_MAP, DB_ZONE_FLAGS_MAP, 1);
  char sums[256];
  char names[256];
  DB_ReferencedFastFiles(sums, names, sizeof(names));
  const int mapSize = DB_FileSize("mp_user", DB_ZONE_USERMAP);
  const int loadSize = DB_FileSize("mp_user_load", DB_ZONE_USERMAP);
  EXPECT_GT(mapSize, 0);
  // Only mp_user was requested, yet its _load zone is listed as well. The name list begins with a
  // space and the list of sums does not.
  EXPECT_STREQ(names, " usermaps/mp_user usermaps/mp_user_load");
  // For user maps the sums are the file sizes in decimal: sizes of 900 and 700 would give "900
  // 700", in the order of the names.
  EXPECT_EQ(std::string(sums), std::to_string(mapSize) + " " + std::to_string(loadSize));
  EXPECT_STREQ(Raw("user.txt")->buffer, "user");
  // Absent everywhere, a map zone is reported and skipped; the server goes on.
  print_capture::Start();
  Request("mp_gone", DB_ZONE_FLAGS_MAP, DB_ZONE_FLAGS_MAP, 1);
  EXPECT_NE(Find(print_capture::Text(), "ERROR: Could not find zone '"), std::string::npos);
  EXPECT_FALSE(DB_IsZoneLoaded("mp_gone"));
  Cvar_Set("fs_game", "");
}

}  // namespace
}  // namespace assets_test
