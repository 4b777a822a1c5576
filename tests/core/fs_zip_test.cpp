// .kxd archives: which ones are accepted and in which order, replacement by base name, the entry
// hash and its size, the checksums against zlib's crc32, damaged archives, the archive password,
// and the name hash and comparisons.
#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "core/fs_local.h"
#include "tests/core/fs_fixture.h"

namespace {

using fs_test::Files;
using fs_test::FsTest;
using fs_test::MakeZip;
using fs_test::ReadOSFile;
using fs_test::WriteFile;
using Strings = std::vector<std::string>;

using FsZipTest = FsTest;

// Walks the search path from the front and returns the first archive with this base name, without
// extension and with its exact case. Nodes without a pack are directories and are skipped. The
// pointer belongs to the search path, so look it up again after FS_Restart rather than keeping it.
pack_t *FindPack(const char *baseName) {
  for (searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
    if (sp->pack && !strcmp(sp->pack->baseName, baseName)) return sp->pack;
  }
  return nullptr;
}

// Each file holds its own number as text, so a read shows whether the right entry was found:
// Numbered(1500, "b/") ends with b/1499.txt, which holds "1499".
Files Numbered(int count, const std::string &prefix) {
  Files files;
  for (int i = 0; i < count; i++) files.push_back({prefix + std::to_string(i) + ".txt", std::to_string(i)});
  return files;
}

// The same archive name is refused in main but accepted in mods/x, so the check depends on the
// directory. vcommon_zz sorts after kx_00 and is therefore searched before it.
TEST_F(FsZipTest, LaterNamesAreSearchedFirstAndMainAcceptsOnlyItsOwnNames) {
  MakeZip(base_ + "/main/kx_00.kxd", {{"same.cfg", "kx_00"}});
  MakeZip(base_ + "/main/vcommon_zz.kxd", {{"same.cfg", "vcommon_zz"}});
  MakeZip(base_ + "/main/mymod.kxd", {{"same.cfg", "mymod"}, {"mine.cfg", "m"}});
  MakeZip(base_ + "/mods/x/mymod.kxd", {{"mine.cfg", "accepted in a mod"}});
  Cvar_Set("fs_game", "mods/x");
  Start();
  std::string out = Printed();
  EXPECT_NE(out.find("^3Warning: WARNING: Invalid KXD mymod.kxd in \\main.\n"), std::string::npos) << out;
  EXPECT_EQ(Read("same.cfg"), "vcommon_zz");
  EXPECT_EQ(Read("mine.cfg"), "accepted in a mod");
  EXPECT_EQ(Order(), (Strings{"mods/x/mymod.kxd", "mods/x/", "userraw/", "main/vcommon_zz.kxd", "main/kx_00.kxd",
                              "main/", "main_shared/", "players/"}));
}

// The two names differ only in case and count as one archive. The replacement is total, not a
// merge: only_main.cfg disappears together with the main archive, although no other file has its
// name.
TEST_F(FsZipTest, AnArchiveOfTheSameNameInALaterDirectoryReplacesTheFirst) {
  MakeZip(base_ + "/main/kx_00.kxd", {{"a.cfg", "main"}, {"only_main.cfg", "gone"}});
  MakeZip(base_ + "/userraw/KX_00.kxd", {{"a.cfg", "userraw"}});
  Start();
  EXPECT_EQ(Read("a.cfg"), "userraw");
  EXPECT_EQ(Read("only_main.cfg"), "<missing>");
  int count = 0;
  for (searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) count += sp->pack && !Ar_stricmp(sp->pack->baseName, "kx_00");
  EXPECT_EQ(count, 1);
}

TEST_F(FsZipTest, HashTableSizeAndEntries) {
  MakeZip(base_ + "/main/kx_00.kxd", Numbered(1000, "a/"));
  MakeZip(base_ + "/main/kx_01.kxd", Numbered(1500, "b/"));
  MakeZip(base_ + "/main/kx_02.kxd", {{"Dir/Upper.TXT", "u"}});
  Start();
  // In all three archives the size is the smallest power of two above the number of files: 1000
  // gives 1024, 1500 gives 2048, and 1 gives 2. A power of two lets the hash be cut down with a
  // mask.
  EXPECT_EQ(FindPack("kx_00")->hashSize, 1024);
  EXPECT_EQ(FindPack("kx_01")->hashSize, 2048);
  EXPECT_EQ(FindPack("kx_02")->hashSize, 2);
  EXPECT_EQ(FindPack("kx_01")->numFiles, 1500);
  // The total over all archives: 1000 + 1500 + 1.
  EXPECT_EQ(fs_packFiles, 2501);
  EXPECT_STREQ(FindPack("kx_02")->entries[0].name, "dir/upper.txt");
  EXPECT_EQ(Read("b/1499.txt"), "1499");
  EXPECT_EQ(Read("a/0.txt"), "0");
  // Every entry sits in the bucket of its name.
  pack_t *pack = FindPack("kx_01");
  for (int i = 0; i < pack->numFiles; i++) {
    bool found = false;
    // Compares addresses, not names, so another entry of the same name could not hide one missing
    // from its chain.
    for (fileInPack_t *e = pack->hashTable[FS_HashFileName(pack->entries[i].name, pack->hashSize)]; e; e = e->next) {
      found |= e == &pack->entries[i];
    }
    ASSERT_TRUE(found) << pack->entries[i].name;
  }
}

// The lookup finds what a walk of the name's bucket finds, for every spelling of every entry
// (case, '\' for '/', ':' for '/'), for names listed twice (the later one) and for absent names.
TEST_F(FsZipTest, LookupFindsWhatTheBucketWalkFinds) {
  const std::string path = base_ + "/main/kx_00.kxd";
  std::filesystem::create_directories(base_ + "/main");
  // Python's zipfile writes names as given, twice over and with backslashes.
  const std::string script =
      "import zipfile,sys\n"
      "z=zipfile.ZipFile(sys.argv[1],'w')\n"
      "[z.writestr('n/%d.txt'%i, str(i)) for i in range(1500)]\n"
      "z.writestr('Maps/A.txt','first')\n"
      "z.writestr('dir\\\\back.txt','back')\n"
      "z.writestr('odd:name.txt','odd')\n"
      "z.writestr('maps/a.txt','second')\n"
      "z.close()\n";
  // After the C++ and the Python escapes, the second special entry is stored as dir\back.txt, with
  // one real backslash.
  WriteFile(root_ + "/make.py", script);
  ASSERT_EQ(system(("python3 -W ignore '" + root_ + "/make.py' '" + path + "'").c_str()), 0);
  Start();
  pack_t *pack = FindPack("kx_00");
  ASSERT_NE(pack, nullptr);
  // 1500 numbered entries plus the 4 special ones; names that differ only in case are both kept as
  // entries.
  ASSERT_EQ(pack->numFiles, 1504);
  // The reference for FS_FindInPack: hash the name, then return the first entry in that bucket
  // that compares equal. For a name listed twice this yields the entry nearest the front of the
  // chain, which the read of "second" below shows to be the later one.
  auto bucketWalk = [pack](const std::string &name) -> fileInPack_t * {
    for (fileInPack_t *e = pack->hashTable[FS_HashFileName(name.c_str(), pack->hashSize)]; e; e = e->next) {
      if (!FS_FilenameCompare(e->name, name.c_str())) return e;
    }
    return nullptr;
  };
  auto spell = [](std::string name, char from, char to) {
    std::replace(name.begin(), name.end(), from, to);
    return name;
  };
  // Near misses around real entries: one number past the last, one letter short, one dot too many,
  // and the empty name. The final two are real entries spelled with other case or another
  // separator.
  std::vector<std::string> names = {"n/1500.txt", "maps/a.tx", "maps/a.txt.", "", "N/14.TXT", "odd/name.txt"};
  for (int i = 0; i < pack->numFiles; i++) {
    const std::string name = pack->entries[i].name;
    std::string upper = name;
    for (char &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // Five spellings for each entry, 5 * 1504 = 7520 names in all. The last one changes only names
    // stored with a backslash.
    for (const std::string &n : {name, upper, spell(name, '/', '\\'), spell(name, '/', ':'), spell(name, '\\', '/')}) {
      names.push_back(n);
    }
  }
  // Entries are compared by address, and null from both sides counts as agreement, so absent names
  // need no case of their own. ASSERT stops at the first mismatch instead of reporting thousands.
  for (const std::string &name : names) ASSERT_EQ(FS_FindInPack(pack, name.c_str()), bucketWalk(name)) << name;
  EXPECT_EQ(Read("MAPS\\a.txt"), "second");
  EXPECT_EQ(Read("dir/back.txt"), "back");
  EXPECT_EQ(Read("n/1499.txt"), "1499");
}

TEST_F(FsZipTest, ChecksumsAreTheCrcOfTheNonEmptyEntriesCrcs) {
  Files files = {{"one.txt", "first file"}, {"empty.txt", ""}, {"two.txt", "second"}};
  MakeZip(base_ + "/main/kx_00.kxd", files);
  // Must be set before Start, which computes the checksums. With feed 0 the pure checksum has the
  // same starting value as the plain one, hence the equality checked below.
  fs_checksumFeed = 0;
  Start();
  // The reference: zlib's crc32 of the entries' CRCs, in the archive's own order.
  std::vector<uint32_t> crcs;
  unzFile uf = unzOpen((base_ + "/main/kx_00.kxd").c_str());
  ASSERT_NE(uf, nullptr);
  for (int err = unzGoToFirstFile(uf); err == UNZ_OK; err = unzGoToNextFile(uf)) {
    unz_file_info info;
    unzGetCurrentFileInfo(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    // empty.txt is left out, as the archive loader does; two CRCs remain, and the 8 passed to
    // crc32 is their size in bytes.
    if (info.uncompressed_size) crcs.push_back(static_cast<uint32_t>(info.crc));
  }
  unzClose(uf);
  ASSERT_EQ(crcs.size(), 2u);
  uint32_t expected = crc32(0, reinterpret_cast<const Bytef *>(crcs.data()), 8);
  pack_t *pack = FindPack("kx_00");
  EXPECT_EQ(static_cast<uint32_t>(pack->checksum), expected);
  EXPECT_EQ(pack->pureChecksum, pack->checksum);

  // Another feed must change the pure checksum and leave the plain one as it was. The restart
  // loads the archives anew, so the pack is looked up again.
  FS_Restart(0x1234567);
  pack = FindPack("kx_00");
  EXPECT_EQ(static_cast<uint32_t>(pack->checksum), expected);
  EXPECT_EQ(static_cast<uint32_t>(pack->pureChecksum),
            crc32(0x1234567, reinterpret_cast<const Bytef *>(crcs.data()), 8));
}

// The directory is read in one piece where it can be, and entry by entry through minizip where it
// cannot (zip64): either way the entries, their positions and the checksum are minizip's own.
TEST_F(FsZipTest, TheDirectoryReadAtOnceAgreesWithMinizipsWalk) {
  // Ten parts of 8 bytes, thirty of 9 and the last of 8 make 10 * 8 + 30 * 9 + 8 = 358, well past
  // the 255 that are kept.
  std::string longName;
  for (int i = 0; i < 40; i++) longName += "Folder" + std::to_string(i) + "/";
  longName += "Last.TXT";  // 300 bytes: kept to 255
  struct Case {
    const char *name;
    std::string options;
    std::string prefix;  // bytes put before the archive, as a self-extracting stub is
  };
  const Case cases[] = {{"plain", "", ""}, {"behind a stub", "", std::string(777, 'S')}, {"zip64", "-fz", ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = base_ + "/main/kx_00.kxd";
    // All rounds use the same path, so the archive of the previous one has to go first.
    std::filesystem::remove(path);
    Files files = Numbered(300, "Mixed/Case/");
    files.push_back({"empty.txt", ""});
    files.push_back({longName, "long"});
    MakeZip(path, files, c.options);
    // The offsets stored in the archive know nothing of the 777 bytes put in front, so the reader
    // has to work out the shift itself. The body is read completely before the file is opened for
    // truncation, and the temporary stream closes at the end of its statement, before Start.
    if (!c.prefix.empty()) {
      std::ifstream in(path, std::ios::binary);
      const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      in.close();
      std::ofstream(path, std::ios::binary | std::ios::trunc) << c.prefix << body;
    }
    fs_checksumFeed = 0;
    Start();
    pack_t *pack = FindPack("kx_00");
    ASSERT_NE(pack, nullptr);
    unzFile uf = unzOpen(path.c_str());
    ASSERT_NE(uf, nullptr);
    std::vector<uint32_t> crcs;
    int i = 0;
    for (int err = unzGoToFirstFile(uf); err == UNZ_OK; err = unzGoToNextFile(uf), i++) {
      unz_file_info info;
      // minizip writes no terminator when a name fills the buffer. The array is therefore zeroed
      // and one byte larger than the size passed, and strnlen sets the limit.
      char name[256] = {};
      unzGetCurrentFileInfo(uf, &info, name, 255, nullptr, 0, nullptr, 0);
      std::string lowered(name, strnlen(name, 255));
      for (char &ch : lowered) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
      if (info.uncompressed_size) crcs.push_back(static_cast<uint32_t>(info.crc));
      // Guards the index: if minizip finds more entries than the pack holds, the test stops here
      // instead of reading past the array. The count check after the loop covers the opposite
      // case.
      ASSERT_LT(i, pack->numFiles);
      EXPECT_EQ(pack->entries[i].name, lowered);
      EXPECT_EQ(pack->entries[i].pos, static_cast<int>(unzGetOffset(uf))) << lowered;
    }
    unzClose(uf);
    EXPECT_EQ(i, pack->numFiles);
    // 300 numbered files and the long name have content, empty.txt has none: 301 CRCs, or 1204
    // bytes.
    EXPECT_EQ(static_cast<uint32_t>(pack->checksum),
              crc32(0, reinterpret_cast<const Bytef *>(crcs.data()), static_cast<uInt>(4 * crcs.size())));
    EXPECT_EQ(Read("mixed/case/299.txt"), "299");
    // Releases the archive, so the next round can replace the file and start afresh.
    FS_Shutdown();
  }
}

// 0xCBF43926 is the published check value of CRC-32 for these nine digits; the length 9 leaves out
// the terminator. A key takes the place of crc32's first argument, so a checksum can be continued
// or seeded.
TEST_F(FsZipTest, BlockChecksumIsTheStandardCrcStartedFromTheKey) {
  const char text[] = "123456789";
  EXPECT_EQ(static_cast<uint32_t>(Com_BlockChecksumKey32(text, 9, 0)), 0xCBF43926u);
  EXPECT_EQ(static_cast<uint32_t>(Com_BlockChecksumKey32(text, 9, 77)),
            crc32(77, reinterpret_cast<const Bytef *>(text), 9));
  EXPECT_EQ(Com_BlockChecksumKey32(text, 0, 0), 0);
}

TEST_F(FsZipTest, DamagedArchivesAreRefusedAndTheRestStillWorks) {
  MakeZip(base_ + "/main/kx_00.kxd", {{"good.cfg", "good"}});
  MakeZip(base_ + "/main/kx_whole.kxd", Numbered(50, "w/"));
  std::string whole = ReadOSFile(base_ + "/main/kx_whole.kxd");
  // The end record stands at the tail of a zip file, so the first half lacks it.
  WriteFile(base_ + "/main/kx_01_truncated.kxd", whole.substr(0, whole.size() / 2));
  // The end record says 50 entries, the directory behind it is garbage.
  std::string badDir = whole;
  // The signatures of the first directory header and of the end record. Everything between them is
  // overwritten while the end record stays intact, so its promise of 50 entries can be disproved
  // only by looking at the headers.
  size_t first = badDir.find(std::string("PK\x01\x02", 4));
  size_t eocd = badDir.rfind(std::string("PK\x05\x06", 4));
  ASSERT_LT(first, eocd);
  for (size_t i = first; i < eocd; i++) badDir[i] = 'x';
  WriteFile(base_ + "/main/kx_02_baddir.kxd", badDir);
  WriteFile(base_ + "/main/kx_03_noise.kxd", std::string(4096, '\x5a'));
  WriteFile(base_ + "/main/kx_04_empty.kxd", "");
  // Without the intact archive, w/1.txt could come only from a damaged one, so "<missing>" below
  // proves that none was used in part.
  std::filesystem::remove(base_ + "/main/kx_whole.kxd");
  Start();
  std::string out = Printed();
  for (const char *name : {"kx_01_truncated", "kx_02_baddir", "kx_03_noise", "kx_04_empty"}) {
    EXPECT_NE(out.find(base_ + "/main/" + name + ".kxd is not a readable kxd archive; it is not used\n"),
              std::string::npos)
        << name << "\n"
        << out;
    EXPECT_EQ(FindPack(name), nullptr) << name;
  }
  EXPECT_EQ(Read("good.cfg"), "good");
  EXPECT_EQ(Read("w/1.txt"), "<missing>");
}

// Sets the password on the open reader of the pack, without reloading it, and follows its effect
// through reads: unset, right, refused, wrong, emptied and lost at restart.
TEST_F(FsZipTest, PasswordKeptBesideTheReader) {
  MinimalMain();
  std::string secret(4000, 's');
  MakeZip(base_ + "/userraw/kx_locked.kxd", {{"locked.txt", secret}}, "-P hunter2");
  Start();
  pack_t *pack = FindPack("kx_locked");
  ASSERT_NE(pack, nullptr);
  EXPECT_FALSE(Read("locked.txt") == secret);  // no password: the entry does not decrypt

  EXPECT_EQ(unzSetPassword(pack->reader, "hunter2"), 0);
  EXPECT_TRUE(Read("locked.txt") == secret);
  // Seeking back to the start reopens the entry with the password too.
  FileHandle h;
  ASSERT_EQ(FS_FOpenFileRead("locked.txt", &h), 4000);
  char buf[8];
  FS_Read(buf, 8, h);
  // The seek returns the new position. Ten bytes are left after 3990, so the read of 8 is a full
  // one.
  EXPECT_EQ(FS_Seek(h, 3990, FS_SEEK_SET), 3990);
  EXPECT_EQ(FS_Read(buf, 8, h), 8);
  EXPECT_EQ(std::string(buf, 8), secret.substr(3990, 8));
  FS_FCloseFile(h);

  // 64 characters are refused with minizip's UNZ_PARAMERROR, while 63 are accepted below, so 63 is
  // the longest password. Acceptance says nothing about correctness: a wrong password of legal
  // length also returns 0 and shows only when the entry is read.
  EXPECT_EQ(unzSetPassword(pack->reader, std::string(64, 'p').c_str()), -102);
  EXPECT_EQ(unzSetPassword(nullptr, "x"), -102);
  EXPECT_TRUE(Read("locked.txt") == secret);  // the refused password changed nothing
  EXPECT_EQ(unzSetPassword(pack->reader, std::string(63, 'p').c_str()), 0);
  EXPECT_FALSE(Read("locked.txt") == secret);
  EXPECT_EQ(unzSetPassword(pack->reader, ""), 0);
  EXPECT_FALSE(Read("locked.txt") == secret);

  // A restart opens a new reader: it starts without a password.
  EXPECT_EQ(unzSetPassword(FindPack("kx_locked")->reader, "hunter2"), 0);
  FS_Restart(0);
  EXPECT_FALSE(Read("locked.txt") == secret);
}

TEST_F(FsZipTest, NameHashAndComparisons) {
  // The hash stops at the extension, so both names share a bucket. Case and the kind of slash do
  // not count either; otherwise a lookup in another spelling would search the wrong chain.
  EXPECT_EQ(FS_HashFileName("maps/mp/a.d3dbsp", 1024), FS_HashFileName("maps/mp/a", 1024));
  EXPECT_EQ(FS_HashFileName("MAPS\\MP\\A", 1024), FS_HashFileName("maps/mp/a", 1024));
  // h = 'a' * 119 + 'b' * 120 = 11543 + 11760; then h ^ h >> 10 ^ h >> 20.
  int h = 97 * 119 + 98 * 120;
  // The weight starts at 119 and grows by one per character. Here h is 23303, h >> 10 is 22 and h
  // >> 20 is 0, so the hash is 23303 ^ 22 = 23313; the mask of this large table leaves it whole.
  EXPECT_EQ(FS_HashFileName("ab", 1 << 30), (h ^ (h >> 10) ^ (h >> 20)) & ((1 << 30) - 1));
  // Bytes above 0x7f count negative.
  int n = -64 * 119;
  EXPECT_EQ(FS_HashFileName("\xc0", 1 << 20), (n ^ (n >> 10) ^ (n >> 20)) & ((1 << 20) - 1));

  // FS_FilenameCompare treats backslash, colon and slash as one character and ignores case.
  // FS_PathCmp is a three-way comparison that gives archives their sort order.
  EXPECT_EQ(FS_FilenameCompare("Maps\\MP:a", "maps/mp/A"), 0);
  EXPECT_EQ(FS_FilenameCompare("maps/a", "maps/ab"), -1);
  EXPECT_EQ(FS_PathCmp("abc", "ABC"), 0);
  EXPECT_EQ(FS_PathCmp("abc", "abd"), -1);
  EXPECT_EQ(FS_PathCmp("b", "a"), 1);
  EXPECT_EQ(FS_PathCmp("          x", "kx_00"), -1);  // spaces: localized archives sort first
}

TEST_F(FsZipTest, WithoutAddHeaderFilesPureIsOff) {
  MinimalMain();
  // sv_pure is switched on before Start, so the "0" found afterwards shows that start-up turned it
  // off for want of files in addkxdheaders.
  Cvar_Set2("sv_pure", "1", qfalse);
  Start();
  EXPECT_STREQ(Cvar_VariableString("sv_pure"), "0");
  EXPECT_EQ(fs_additionalPureChecksumCount, 0);
}

TEST_F(FsZipTest, AddHeaderFilesGiveKeyedChecksumsOfWholeWordsOnly) {
  const std::string words("12345678", 8);
  // Only the first two lie in addkxdheaders, whose case does not matter. The first holds 8 bytes,
  // two whole words; the second holds 6, which is not a multiple of 4.
  MinimalMain({{"addkxdheaders/a.dat", words}, {"AddKxdHeaders/six.dat", "123456"}, {"other/a.dat", words}});
  MakeZip(base_ + "/userraw/kx_more.kxd", {{"addkxdheaders/a.dat", words}});  // the same name counts once
  fs_checksumFeed = 99;
  Start();
  ASSERT_EQ(fs_additionalPureChecksumCount, 2);
  std::vector<int> sums(fs_additionalPureChecksums, fs_additionalPureChecksums + 2);
  std::sort(sums.begin(), sums.end());
  int keyed = static_cast<int>(crc32(99, reinterpret_cast<const Bytef *>(words.data()), 8));
  // The 6-byte file contributes 0 and the 8-byte file its CRC started from the feed 99. The CRC
  // may be negative as an int, so min and max put the expected pair in the same order as the
  // sorted sums.
  EXPECT_EQ(sums, (std::vector<int>{std::min(0, keyed), std::max(0, keyed)}));
}

// The .cfg is read first because the mark stays once it is set: after the .gsc, the bit could no
// longer show that a .cfg leaves it alone. It remains until FS_ClearPakReferences removes it.
TEST_F(FsZipTest, OnlyFilesThatAreNotLoadedGloballyMarkTheirArchiveReferenced) {
  MinimalMain({{"maps/mp/x.gsc", "script"}, {"x.cfg", "config"}});
  Start();
  pack_t *pack = FindPack("kx_00");
  Read("x.cfg");
  EXPECT_EQ(pack->referenced & 1, 0);
  Read("maps/mp/x.gsc");
  EXPECT_EQ(pack->referenced & 1, 1);
  FS_ClearPakReferences(0);
  EXPECT_EQ(pack->referenced, 0);
}

}  // namespace
