// Opening files through the search path (archives against loose files, case on disk, the query
// mode), the handle pools, reading, seeking and lines, writing in the game directory, and paths
// that try to leave their root.
#include <string>
#include <vector>

#include "tests/core/fs_fixture.h"

namespace {

using fs_test::Exists;
using fs_test::FsTest;
using fs_test::MakeZip;
using fs_test::ReadOSFile;
using fs_test::WriteFile;

using FsFilesTest = FsTest;
using FsFilesDeathTest = FsTest;

// The bytes repeat every 251, a prime, so data shifted by a power of two never looks the same:
// byte 65536 is 25, not 0.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; i++) s[i] = static_cast<char>(i % 251);
  return s;
}

TEST_F(FsFilesTest, WhoWinsBetweenArchivesAndLooseFiles) {
  // Each text names its source, so a read tells who won. both.cfg lies in main's archive, main's
  // folder and the mod's archive; mainonly.cfg in main's archive and the mod's folder;
  // dirvsown.cfg in main's archive and folder.
  MinimalMain({{"both.cfg", "main archive"}, {"mainonly.cfg", "main archive"}, {"dirvsown.cfg", "main archive"}});
  WriteFile(base_ + "/main/both.cfg", "main loose");
  WriteFile(base_ + "/main/dirvsown.cfg", "main loose");
  MakeZip(base_ + "/mods/x/mod.kxd", {{"both.cfg", "mod archive"}});
  WriteFile(base_ + "/mods/x/mainonly.cfg", "mod loose");
  // Must come before Start, which builds the search path with the mod's folder in it.
  Cvar_Set("fs_game", "mods/x");
  Start();
  EXPECT_EQ(Read("both.cfg"), "mod archive");      // the mod's archive before main's loose file
  EXPECT_EQ(Read("mainonly.cfg"), "mod loose");    // a later directory's loose file before main's archive
  EXPECT_EQ(Read("dirvsown.cfg"), "main archive");  // a directory's archives before its own files
  EXPECT_EQ(Read("/both.cfg"), "mod archive");     // one leading separator is dropped
}

TEST_F(FsFilesTest, NamesMatchWhateverTheirCase) {
  MinimalMain({{"Maps/MP/Arena.TXT", "in archive"}});
  WriteFile(base_ + "/userraw/Scripts/MixedCase/Loose.GSC", "loose");
  Start();
  EXPECT_EQ(Read("maps/mp/arena.txt"), "in archive");
  // Backslashes count as separators, and they match an entry stored with forward slashes.
  EXPECT_EQ(Read("MAPS\\MP\\ARENA.txt"), "in archive");
  EXPECT_EQ(Read("scripts/mixedcase/loose.gsc"), "loose");
  EXPECT_EQ(Read("SCRIPTS/MIXEDCASE/LOOSE.GSC"), "loose");
  EXPECT_EQ(Read("scripts/mixedcase/other.gsc"), "<missing>");
  // A directory is no file, even when asked for by name.
  EXPECT_EQ(Read("scripts/mixedcase"), "<missing>");
}

TEST_F(FsFilesTest, QueryModeReportsLengthsWithEmptyFilesAsOne) {
  MinimalMain({{"empty.dat", ""}, {"four.dat", "abcd"}});
  WriteFile(base_ + "/userraw/emptyloose.dat", "");
  Start();
  struct Case {
    const char *name;
    int length;
  } cases[] = {{"four.dat", 4}, {"empty.dat", 1}, {"emptyloose.dat", 1}, {"absent.dat", -1}, {"../four.dat", -1}};
  // A null handle asks only for the length and opens nothing. An empty file answers 1, so that a
  // caller testing for a positive length still finds it; absent files and names with a parent step
  // both give -1.
  for (const Case &c : cases) EXPECT_EQ(FS_FOpenFileRead(c.name, nullptr), c.length) << c.name;
  FileHandle h;
  EXPECT_EQ(FS_FOpenFileRead("emptyloose.dat", &h), 0);  // opened, the real length
  EXPECT_NE(h, 0);
  FS_FCloseFile(h);
  // h still holds the number of the handle closed above, so the check for 0 shows that a failed
  // open overwrites it.
  EXPECT_EQ(FS_FOpenFileRead("absent.dat", &h), -1);
  EXPECT_EQ(h, 0);
}

TEST_F(FsFilesTest, TheMainPoolHolds48HandlesThenDrops) {
  MinimalMain();
  Start();
  std::vector<FileHandle> handles;
  for (int i = 0; i < 48; i++) {
    FileHandle h = FS_FOpenFileWrite(("pool/f" + std::to_string(i)).c_str());
    // Handles count up from 1, since 0 means failure. The exact numbers need an empty pool, which
    // TearDown leaves by closing every handle.
    ASSERT_EQ(h, i + 1);
    handles.push_back(h);
  }
  print_capture::Take();
  // The 49th open raises a drop error, and before that the whole handle table is printed. Slot 63
  // shows as empty there: the table goes on past the 48 slots of this pool.
  EXPECT_EQ(DropMessage([] { FS_FOpenFileWrite("pool/one-too-many"); }), "FS_HandleForFile: none free");
  std::string out = Printed();
  EXPECT_NE(out.find("FILE  1: 'pool/f0' 0x"), std::string::npos) << out;
  EXPECT_NE(out.find("FILE 48: 'pool/f47' 0x"), std::string::npos);
  EXPECT_NE(out.find("FILE 63: '' 0x0\n"), std::string::npos);
  for (FileHandle h : handles) EXPECT_TRUE(FS_FCloseFile(h));
  // A second close of the same handle is harmless and reports false, while a number outside the
  // table, as in the next check, is a drop error.
  EXPECT_FALSE(FS_FCloseFile(handles[0]));
  EXPECT_EQ(DropMessage([] { FS_FCloseFile(65); }), "FS_FCloseFile: out of range 65\n");
}

TEST_F(FsFilesTest, ReadingAndSeekingAnArchiveEntry) {
  std::string data = Pattern(200000);
  MinimalMain({{"big.bin", data}});
  Start();
  FileHandle h;
  ASSERT_EQ(FS_FOpenFileRead("big.bin", &h), 200000);
  char buf[16];
  // Moves the position off the start, so that the absolute seek below has to begin again instead
  // of just reading on.
  ASSERT_EQ(FS_Read(buf, 10, h), 10);
  EXPECT_EQ(std::string(buf, 10), data.substr(0, 10));
  // From the start: 65536 and then 34464 bytes are read past.
  EXPECT_EQ(FS_Seek(h, 100000, FS_SEEK_SET), 100000);
  ASSERT_EQ(FS_Read(buf, 16, h), 16);
  EXPECT_EQ(std::string(buf, 16), data.substr(100000, 16));
  // From the current position.
  EXPECT_EQ(FS_Seek(h, 84, FS_SEEK_CUR), 84);
  ASSERT_EQ(FS_Read(buf, 4, h), 4);
  EXPECT_EQ(std::string(buf, 4), data.substr(100100, 4));
  EXPECT_EQ(FS_filelength(h), 200000);
  FS_FCloseFile(h);
  EXPECT_EQ(Read("big.bin"), data);
}

TEST_F(FsFilesDeathTest, ArchiveEntriesCannotSeekFromTheEndNorReadLines) {
  // In this style the child process starts the test program afresh and runs this test up to the
  // checked statement, instead of going on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MinimalMain({{"a.txt", "line\n"}});
  Start();
  FileHandle h;
  ASSERT_GT(FS_FOpenFileRead("a.txt", &h), 0);
  // The exit happens in the child, so h stays open in the parent and serves the next two checks as
  // well.
  EXPECT_EXIT(FS_Seek(h, 0, FS_SEEK_END), ::testing::ExitedWithCode(1),
              "Negative offsets and FS_SEEK_END not implemented for FS_Seek on vz3 file contents");
  EXPECT_EXIT(FS_Seek(h, 0, 3), ::testing::ExitedWithCode(1), "Bad origin in FS_Seek");
  char line[16];
  EXPECT_EXIT(FS_ReadLine(line, sizeof(line), h), ::testing::ExitedWithCode(1), "FS_ReadLine: Can not read ZIP-Files");
}

TEST_F(FsFilesTest, WriteAppendAndLinesInTheGameDirectory) {
  MinimalMain();
  Cvar_Set("fs_game", "mods/x");
  Start();
  // Creates the missing folders sub/dir on the way and returns the number of bytes written.
  ASSERT_EQ(FS_WriteFile("sub/dir/out.txt", "first\n", 6), 6);
  EXPECT_EQ(ReadOSFile(base_ + "/mods/x/sub/dir/out.txt"), "first\n");
  FileHandle h = FS_FOpenFileAppend("sub/dir/out.txt");
  ASSERT_NE(h, 0);
  FS_Printf(h, "second %d\n", 2);
  FS_FCloseFile(h);
  EXPECT_EQ(Read("sub/dir/out.txt"), "first\nsecond 2\n");

  FileHandle r;
  // 6 bytes of "first\n" and 9 of "second 2\n" make 15.
  ASSERT_EQ(FS_FOpenFileByMode("sub/dir/out.txt", &r, FS_READ), 15);
  char line[8];
  EXPECT_EQ(FS_ReadLine(line, sizeof(line), r), 1);
  EXPECT_STREQ(line, "first\n");
  EXPECT_EQ(FS_ReadLine(line, sizeof(line), r), 1);
  EXPECT_STREQ(line, "second ");  // fgets: at most size - 1 characters
  // Delivers the rest of the cut line, "2\n". The next call finds the end of the file and returns
  // 0.
  EXPECT_EQ(FS_ReadLine(line, sizeof(line), r), 1);
  EXPECT_EQ(FS_ReadLine(line, sizeof(line), r), 0);
  // Offset 6 is the start of the second line, and the seek works even after the end was reached.
  // On a loose file success is 0, whereas an archive entry returns the distance.
  EXPECT_EQ(FS_Seek(r, 6, FS_SEEK_SET), 0);
  EXPECT_EQ(FS_Read(line, 6, r), 6);
  EXPECT_EQ(std::string(line, 6), "second");
  FS_FCloseFile(r);

  // Mode 3 flushes after every write: the text is on disk before the close.
  FileHandle s;
  EXPECT_EQ(FS_FOpenFileByMode("sync.txt", &s, FS_APPEND_SYNC), 0);
  FS_Write("now", 3, s);
  EXPECT_EQ(ReadOSFile(base_ + "/mods/x/sync.txt"), "now");
  // A restart closes synchronous handles only.
  FileHandle kept = FS_FOpenFileWrite("kept.txt");
  FS_Restart(0);
  // The number in s is stale after the restart; writing to it gives 0 and raises no error. kept
  // still takes its byte and has to be closed by hand.
  EXPECT_EQ(FS_Write("x", 1, s), 0);
  EXPECT_EQ(FS_Write("x", 1, kept), 1);
  FS_FCloseFile(kept);
}

TEST_F(FsFilesTest, CreatePathRefusesRelativeParts) {
  MinimalMain();
  Start();
  char path[256];
  Ar_strncpyz(path, (root_ + "/made/../escaped/file.txt").c_str(), sizeof(path));
  print_capture::Take();
  // The whole path is checked before any folder is made, so even the harmless first part, made,
  // does not appear.
  EXPECT_EQ(FS_CreatePath(path), 1);
  EXPECT_EQ(Printed(), "^3Warning: WARNING: refusing to create relative path \"" + root_ +
                           "/made/../escaped/file.txt\"\n");
  EXPECT_FALSE(Exists(root_ + "/made"));
  Ar_strncpyz(path, (root_ + "/made/deep/file.txt").c_str(), sizeof(path));
  // The last part is taken as a file name: only the folders above it are created.
  EXPECT_EQ(FS_CreatePath(path), 0);
  EXPECT_TRUE(Exists(root_ + "/made/deep"));
  EXPECT_FALSE(Exists(root_ + "/made/deep/file.txt"));
}

TEST_F(FsFilesTest, BuildOSPath) {
  MinimalMain();
  Start();
  char out[MAX_OSPATH];
  // Separators at the end of the root and game parts are not doubled, and backslashes become
  // slashes.
  FS_BuildOSPathForThread("/r/", "game\\", "a\\b.txt", out, 0);
  EXPECT_STREQ(out, "/r/game/a/b.txt");
  // An empty game name falls back to userraw.
  FS_BuildOSPathForThread("/r", "", "x", out, 0);
  EXPECT_STREQ(out, "/r/userraw/x");
  std::string longName(300, 'n');
  // With 1 as the last argument an overlong path gives an empty string. The main pool exits
  // instead, as AnOverlongPathIsFatalOnTheMainPool shows.
  FS_BuildOSPathForThread("/r", "g", longName.c_str(), out, 1);
  EXPECT_STREQ(out, "");
  // A part that is exactly two dots, or a colon anywhere, empties the result, whether it comes in
  // the game name or in the file name.
  for (const char *bad : {"../x", "a/../../x", "a\\..\\x", "C:/x", "a::b", ".."}) {
    FS_BuildOSPathForThread("/r", "g", bad, out, 0);
    EXPECT_STREQ(out, "") << bad;
    FS_BuildOSPathForThread("/r", bad, "x", out, 0);
    EXPECT_STREQ(out, "") << bad;
  }
  // Two dots inside a name and a leading dot are ordinary characters; only a whole part of two
  // dots is refused.
  FS_BuildOSPathForThread("/r", "g", "a..b/.x", out, 0);
  EXPECT_STREQ(out, "/r/g/a..b/.x");
}

TEST_F(FsFilesDeathTest, AnOverlongPathIsFatalOnTheMainPool) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MinimalMain();
  Start();
  std::string longName(300, 'n');
  FileHandle h;
  EXPECT_EXIT(FS_FOpenFileRead(longName.c_str(), &h), ::testing::ExitedWithCode(1),
              "FS_BuildOSPath: os path length exceeded");
  // The same name opened through the thread pool is an ordinary failure, and the process goes on.
  EXPECT_EQ(FS_FOpenFileReadThread1(longName.c_str(), &h), -1);
}

// Every caller, with every trick, stays inside its root: nothing outside is read, written or
// deleted.
TEST_F(FsFilesTest, NamesThatTryToLeaveTheirRoot) {
  MinimalMain();
  UseSeparateHome();
  Start();
  // Lies beside Base and Home, so one step up from either root would reach it.
  const std::string outside = root_ + "/outside.txt";
  WriteFile(outside, "secret");
  // These mix both separators, a leading slash, colons, and steps hidden behind a real folder:
  // from Base, main/../../outside.txt goes down one and up two, which lands on the file.
  const char *tricks[] = {"../outside.txt",    "..\\outside.txt",  "../../outside.txt", "main/../../outside.txt",
                          "main\\..\\..\\outside.txt", "/../outside.txt", "C:../outside.txt", "a::/../outside.txt"};
  for (const char *name : tricks) {
    SCOPED_TRACE(name);
    FileHandle h = 0;
    EXPECT_EQ(Read(name), "<missing>");
    EXPECT_EQ(FS_FOpenFileWrite(name), 0);
    EXPECT_EQ(FS_FOpenFileAppend(name), 0);
    // The value for refusal differs by call: 0 from the opens, -1 from the whole-file writes,
    // false or null from the others. A caller has to test for the right one.
    EXPECT_EQ(FS_SV_FOpenFileRead(name, &h), 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(FS_SV_FOpenFileWrite(name), 0);
    EXPECT_EQ(FS_SV_FOpenFileAppend(name), 0);
    EXPECT_EQ(FS_SV_HomeWriteFile(name, "x", 1), -1);
    EXPECT_EQ(FS_SV_BaseWriteFile(name, "x", 1), -1);
    EXPECT_FALSE(FS_SV_FileExists(name));
    char path[MAX_OSPATH];
    EXPECT_EQ(FS_SV_GetFilepath(name, path, sizeof(path)), nullptr);
    EXPECT_FALSE(FS_SV_HomeRemove(name));
    EXPECT_FALSE(FS_SV_BaseRemove(name));
    EXPECT_FALSE(FS_HomeRemove(name));
    EXPECT_FALSE(FS_FileExists(name));
    // No result is looked at for these three calls; the checks after the loops show that the file
    // kept its place and text and that no copy appeared in the home folder.
    FS_SV_HomeCopyFile(name, "copied.txt");
    FS_SV_HomeRename(name, "renamed.txt");
    FS_Rename(name, "renamed.txt");
    EXPECT_EQ(FS_GetFileOsPath(name, path), -1);
  }
  // By OS path: a ".." after a root, or anywhere in a path outside the roots.
  for (const std::string &path : {home_ + "/../outside.txt", base_ + "/main/../../outside.txt",
                                   root_ + "/x/../outside.txt"}) {
    SCOPED_TRACE(path);
    void *buffer = nullptr;
    EXPECT_EQ(FS_ReadFileOSPath(path.c_str(), &buffer), -1);
    EXPECT_EQ(FS_WriteFileOSPath(path.c_str(), "x", 1), 0);
    EXPECT_FALSE(FS_FileExistsOSPath(path.c_str()));
    EXPECT_EQ(FS_filelengthForOSPath(path.c_str()), 0);
    // Unlike the boolean removes above, this one reports refusal with a nonzero value.
    EXPECT_NE(FS_RemoveOSPath(path.c_str()), 0);
    EXPECT_EQ(FileWrapper_Open(path.c_str(), "rb"), nullptr);
    FS_CopyFile(path.c_str(), (home_ + "/copied.txt").c_str());
    FS_RenameOSPath(path.c_str(), (home_ + "/renamed.txt").c_str());
  }
  EXPECT_EQ(ReadOSFile(outside), "secret");
  EXPECT_FALSE(Exists(home_ + "/copied.txt"));
  EXPECT_FALSE(Exists(home_ + "/renamed.txt"));
  // The folder x never existed, so finding it would mean that the refused write had already
  // created its parent folders.
  EXPECT_FALSE(Exists(root_ + "/x"));
}

TEST_F(FsFilesTest, ShutdownClosesHandlesThatBorrowAnArchive) {
  MinimalMain({{"a.txt", "abc"}});
  Start();
  FileHandle h;
  ASSERT_EQ(FS_FOpenFileRead("a.txt", &h), 3);
  // An open archive entry reads through its pack, which goes away here, so the handle must be
  // closed first. The read then gives 0 and the close reports false. TearDown shuts down once
  // more, so a second shutdown has to work too.
  FS_Shutdown();
  char buf[4];
  EXPECT_EQ(FS_Read(buf, 3, h), 0);
  EXPECT_FALSE(FS_FCloseFile(h));
}

}  // namespace
