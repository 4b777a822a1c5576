// The published archive lists (loaded, pure, referenced with the mod first), which downloads are
// allowed, the per-file checksum records against zlib's crc32, the zone-file paths, and the log
// rings of log-file handles.
#include <sys/stat.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "core/fs_local.h"
#include "tests/core/fs_fixture.h"

namespace {

using fs_test::FsTest;
using fs_test::MakeZip;
using fs_test::ReadOSFile;
using fs_test::WriteFile;

using FsListsTest = FsTest;

// Walks the nodes from the head of fs_searchpaths, so the first match in search order wins.
// Directory nodes have no pack and are passed over. The name must match exactly, case included,
// and the result is null when no such archive is loaded, which is why the tests assert it before
// reading a checksum.
const pack_t *Pack(const char *baseName) {
  for (searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
    if (sp->pack && !strcmp(sp->pack->baseName, baseName)) return sp->pack;
  }
  return nullptr;
}

// zlib returns an unsigned long, which can be wider than 32 bits; the cast brings it to the width
// of the stored records.
uint32_t ZlibCrc(const std::string &data) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(data.data()), data.size()));
}

TEST_F(FsListsTest, LoadedListsFollowTheSearchPathAndCutAtTheBufferEnd) {
  MinimalMain();
  MakeZip(base_ + "/main/kx_01.kxd", {{"b.txt", "b"}});
  Start();
  const pack_t *a = Pack("kx_00");
  const pack_t *b = Pack("kx_01");
  ASSERT_TRUE(a && b);
  char sums[256], names[256];
  FS_LoadedPaks(sums, names, sizeof(sums));
  EXPECT_EQ(std::string(sums), std::to_string(b->checksum) + " " + std::to_string(a->checksum));
  EXPECT_STREQ(names, "kx_01 kx_00");
  FS_LoadedKxdPureChecksums(sums, sizeof(sums));
  // Here each number is followed by a space, even the last one, while FS_LoadedPaks puts spaces
  // only between numbers.
  EXPECT_EQ(std::string(sums), std::to_string(b->pureChecksum) + " " + std::to_string(a->pureChecksum) + " ");

  char small[6];
  // Six bytes hold five characters and the terminator, so a list starting with 1234567 comes back
  // as 12345. The check needs a first checksum of at least five characters.
  FS_LoadedPaks(small, names, sizeof(small));
  EXPECT_EQ(std::string(small), std::to_string(b->checksum).substr(0, 5));
}

TEST_F(FsListsTest, ReferencedArchivesListTheModFirstAndOnce) {
  MinimalMain({{"maps/mp/x.gsc", "script"}});
  MakeZip(base_ + "/mods/x/mod_a.kxd", {{"maps/mp/m.gsc", "mod"}});
  Cvar_Set("fs_game", "mods/x");
  Start();
  // Reading a file marks its archive as referenced; kx_00 is in the list below only because of
  // this call.
  Read("maps/mp/x.gsc");
  Read("maps/mp/m.gsc");  // the mod's archive: listed in front, not among the referenced
  const pack_t *main = Pack("kx_00");
  const pack_t *mod = Pack("mod_a");
  ASSERT_TRUE(main && mod);
  char sums[512], names[512];
  FS_ReferencedPaks(sums, names, sizeof(sums));
  EXPECT_EQ(std::string(sums), std::to_string(mod->checksum) + " " + std::to_string(main->checksum) + " ");
  EXPECT_STREQ(names, "mods/x/mod_a main/kx_00");
  // Clears the marks left by reading. kx_00 drops out, but the mod's archive stays, since it is
  // listed whether marked or not, and so does the space after it.
  FS_ShutdownKxdPureCheckReferences();
  FS_ReferencedPaks(sums, names, sizeof(sums));
  EXPECT_STREQ(names, "mods/x/mod_a ");
}

TEST_F(FsListsTest, DownloadsAreLimitedToArchivesModZonesAndUserMaps) {
  MinimalMain();
  Cvar_Set("fs_game", "mods/x");
  MakeZip(base_ + "/mods/x/mod_a.kxd", {{"a.txt", "a"}});
  Start();
  // Archives must be loaded, in whatever case they are written: kx_00 passes and kx_99 fails. The
  // .ff files pass by path alone, as none exists on disk here, but a mod's zone must lie in the
  // current fs_game, so mods/y/mod.ff fails.
  struct Case {
    const char *path;
    bool allowed;
  } cases[] = {
      {"main/kx_00.kxd", true},        {"MAIN/KX_00.KXD", true},           {"mods/x/mod_a.kxd", true},
      {"main/kx_99.kxd", false},       {"mods/x/mod.ff", true},            {"mods/x/common_mp.ff", true},
      {"mods/y/mod.ff", false},        {"usermaps/mp_x/mp_x.ff", true},    {"UserMaps/mp_x/mp_x.kxd", true},
      {"usermaps/../x", false},        {"usermaps/a;b", false},            {"maps/mp/x.d3dbsp", false},
  };
  for (const Case &c : cases) EXPECT_EQ(FS_VerifyPak(c.path), c.allowed ? qtrue : qfalse) << c.path;
}

TEST_F(FsListsTest, ChecksumRecordsMatchZlibAndAreCached) {
  MinimalMain();
  Start();
  // Two blocks and a bit: the block CRCs and the chained whole-file CRC.
  std::string data(FS_CHECKSUM_BLOCK_SIZE * 2 + 1000, '\0');
  // Cut to a byte, i * 7 repeats every 256 bytes. Adding i >> 11 shifts the pattern every 2048
  // bytes, so byte 0 is 0 and byte 2048 is 1, and a sum taken at the wrong offset is noticed.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7 + (i >> 11));
  WriteFile(base_ + "/big.bin", data);
  int crc = 0;
  EXPECT_EQ(FS_CalculateChecksumForFile("big.bin", &crc), static_cast<int>(data.size()));
  EXPECT_EQ(static_cast<uint32_t>(crc), ZlibCrc(data));

  fileChecksumInfo_t rec;
  print_capture::Take();
  // Succeeds because the call above left a record for big.bin in the cache. The result is the
  // number of bytes written, 1096.
  ASSERT_EQ(FS_WriteChecksumInfo("big.bin", &rec, sizeof(rec)), 1096);
  EXPECT_NE(Printed().find("Writing big.bin len " + std::to_string(data.size())), std::string::npos);
  EXPECT_STREQ(rec.filename, "big.bin");
  // The data is two blocks plus 1000 bytes: entries 0 and 1 cover full blocks, entry 2 the last
  // 1000 bytes, and entry 3 stays zero.
  EXPECT_EQ(rec.blockCrc[0], ZlibCrc(data.substr(0, FS_CHECKSUM_BLOCK_SIZE)));
  EXPECT_EQ(rec.blockCrc[2], ZlibCrc(data.substr(2 * FS_CHECKSUM_BLOCK_SIZE)));
  EXPECT_EQ(rec.blockCrc[3], 0u);
  EXPECT_EQ(rec.crc32, ZlibCrc(data));

  char smallBuf[1000];
  EXPECT_EQ(FS_WriteChecksumInfo("big.bin", smallBuf, sizeof(smallBuf)), 0);
  EXPECT_NE(Printed().find("FS_WriteChecksumInfo(): Insufficient buffer size. Expected 1096 but got 1000"),
            std::string::npos);
  // No checksum was ever taken for this name, so there is no record to copy and the result is 0.
  EXPECT_EQ(FS_WriteChecksumInfo("never.bin", &rec, sizeof(rec)), 0);

  // A changed length is read again; a missing file gives 0 and crc 0.
  WriteFile(base_ + "/big.bin", "short");
  EXPECT_EQ(FS_CalculateChecksumForFile("big.bin", &crc), 5);
  EXPECT_EQ(static_cast<uint32_t>(crc), ZlibCrc("short"));
  EXPECT_EQ(FS_CalculateChecksumForFile("missing.bin", &crc), 0);
  EXPECT_EQ(crc, 0);
}

TEST_F(FsListsTest, AFullChecksumCacheRecyclesItsUpperHalf) {
  MinimalMain();
  Start();
  // The cache outlives a single test, so records left by earlier ones would take some of the 512
  // places filled below.
  FS_ClearChecksumCache();
  int crc;
  for (int i = 0; i < 512; i++) {
    std::string name = "f" + std::to_string(i) + ".txt";
    WriteFile(base_ + "/" + name, name);
    ASSERT_GT(FS_CalculateChecksumForFile(name.c_str(), &crc), 0);
  }
  print_capture::Take();
  WriteFile(base_ + "/extra.txt", "extra");
  // The 513th file finds the cache full. Room is made by dropping older records, and the new file
  // still gets its checksum.
  EXPECT_EQ(FS_CalculateChecksumForFile("extra.txt", &crc), 5);
  EXPECT_NE(Printed().find("Exceeded number of maximum files for checksumming"), std::string::npos);
  fileChecksumInfo_t rec;
  EXPECT_EQ(FS_WriteChecksumInfo("extra.txt", &rec, sizeof(rec)), 1096);
  EXPECT_EQ(FS_WriteChecksumInfo("f0.txt", &rec, sizeof(rec)), 1096);     // kept
  // The file is still on disk, so 0 shows that FS_WriteChecksumInfo reads only the cache and does
  // not compute a lost record again.
  EXPECT_EQ(FS_WriteChecksumInfo("f300.txt", &rec, sizeof(rec)), 0);      // recycled
  EXPECT_EQ(FS_WriteChecksumInfo("f511.txt", &rec, sizeof(rec)), 1096);   // past the recycled range
  FS_ClearChecksumCache();
}

TEST_F(FsListsTest, ZoneFilePaths) {
  UseSeparateHome();
  MinimalMain();
  Cvar_Set("fs_game", "mods/x");
  WriteFile(home_ + "/zone/common_mp.ff", "z");
  WriteFile(base_ + "/zone/english/localized_common_mp.ff", "z");
  WriteFile(base_ + "/usermaps/mp_x/mp_x_load.ff", "z");
  Start();
  char out[MAX_OSPATH];
  ASSERT_NE(DB_BuildOSPath("common_mp", DB_ZONE_COMMON, sizeof(out), out), nullptr);
  EXPECT_EQ(std::string(out), home_ + "/zone/common_mp.ff");
  ASSERT_NE(DB_BuildOSPath("localized_common_mp", DB_ZONE_COMMON, sizeof(out), out), nullptr);
  EXPECT_EQ(std::string(out), base_ + "/zone/english/localized_common_mp.ff");
  ASSERT_NE(DB_BuildOSPath("mp_x_load", DB_ZONE_USERMAP, sizeof(out), out), nullptr);
  EXPECT_EQ(std::string(out), base_ + "/usermaps/mp_x/mp_x_load.ff");
  // No mod.ff was written, and DB_BuildOSPath gives null for a zone it cannot find. DB_BuildArPath
  // below only composes the name and needs no file.
  EXPECT_EQ(DB_BuildOSPath("mod", DB_ZONE_MOD, sizeof(out), out), nullptr);
  EXPECT_STREQ(DB_BuildOSPath("bare", 7, sizeof(out), out), "bare");

  struct Case {
    const char *name;
    int kind;
    const char *path;
  } cases[] = {
      {"common_mp", DB_ZONE_COMMON, "zone/common_mp.ff"},
      {"ui_mp", DB_ZONE_COMMON, "zone/english/ui_mp.ff"},
      {"mod", DB_ZONE_MOD, "mods/x/mod.ff"},
      {"mp_x_load", DB_ZONE_USERMAP, "usermaps/mp_x/mp_x_load.ff"},
      {"mp_x", DB_ZONE_BARE, "mp_x.ff"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(DB_BuildArPath(c.name, c.kind, sizeof(out), out), static_cast<int>(strlen(c.path))) << c.name;
    EXPECT_STREQ(out, c.path);
  }
  // For a kind outside the table the result is the kind itself, not a length.
  EXPECT_EQ(DB_BuildArPath("x", 9, sizeof(out), out), 9);
}

TEST_F(FsListsTest, LogRingTakes8191BytesAndFlushesThemToTheFile) {
  MinimalMain();
  Start();
  EXPECT_EQ(FS_OpenLogfile("x.log", "r"), 0);
  FileHandle f = FS_OpenLogfile("ring.log", "w");
  ASSERT_GT(f, 0);
  std::string big(9000, 'a');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>('a' + i % 26);
  // Of the 9000 bytes 8191 fit and the last 809 are lost; the caller learns this only from the
  // result.
  EXPECT_EQ(FS_WriteLog(big.data(), static_cast<int>(big.size()), f), 8191);
  EXPECT_EQ(FS_WriteLog("x", 1, f), 0);  // full: dropped
  FS_WriteLogFlush(f);
  EXPECT_EQ(FS_WriteLog("tail", 4, f), 4);  // the ring wraps
  // Closing writes out what is still in the ring, here the 4 bytes of "tail", which makes 8191 + 4
  // = 8195 on disk.
  EXPECT_TRUE(FS_CloseLogFile(f));
  const std::string path = base_ + "/" + fs_gamedir + "/ring.log";
  std::string written = ReadOSFile(path);
  EXPECT_EQ(written.size(), 8195u);
  EXPECT_TRUE(written == big.substr(0, 8191) + "tail");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a log may hold players' addresses";

  f = FS_OpenLogfile("ring.log", "a");
  EXPECT_EQ(FS_WriteLog("more", 4, f), 4);
  EXPECT_TRUE(FS_CloseLogFile(f));
  EXPECT_TRUE(ReadOSFile(path) == big.substr(0, 8191) + "tailmore");
}

TEST_F(FsListsTest, PureServerListMustPairSumsWithNames) {
  FS_PureServerSetLoadedKxds("1 2", "a b");
  FS_PureServerSetLoadedKxds("", "");
  // Three sums against two names end the process, so the call runs in a child. Two empty lists, as
  // above, count as a matching pair.
  EXPECT_DEATH(FS_PureServerSetLoadedKxds("1 2 3", "a b"), "kxd sum/name mismatch");
}

}  // namespace
