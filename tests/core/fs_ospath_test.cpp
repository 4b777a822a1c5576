// Files below the roots (home first, then base), by OS path, the sanitised names of loose files
// that are overwritten, and listings.
#include <string>

#include "tests/core/fs_fixture.h"

namespace {

using fs_test::Exists;
using fs_test::FsTest;
using fs_test::MakeZip;
using fs_test::ReadOSFile;
using fs_test::WriteFile;

using FsOsPathTest = FsTest;
using FsOsPathDeathTest = FsTest;

// Folds the result of FS_SV_ReadFile into one string, so a single comparison covers content and
// failure. A negative length normally gives "<missing>", but "<buffer on failure>" when the call
// still left a buffer behind, so each comparison with "<missing>" also proves that the pointer
// stayed null.
std::string SvRead(const char *name) {
  void *buffer = nullptr;
  int len = FS_SV_ReadFile(name, &buffer);
  if (len < 0) return buffer ? "<buffer on failure>" : "<missing>";
  // Copied by length before the buffer is freed: zero bytes in the file survive, and the returned
  // text does not depend on the buffer.
  std::string text(static_cast<char *>(buffer), static_cast<size_t>(len));
  FS_FreeFile(buffer);
  return text;
}

// both.cfg lies in both roots with different text, so the text read tells which root won.
TEST_F(FsOsPathTest, HomeFirstThenBase) {
  UseSeparateHome();
  WriteFile(base_ + "/both.cfg", "base");
  WriteFile(home_ + "/both.cfg", "home");
  WriteFile(base_ + "/Sub/BaseOnly.cfg", "base only");
  EXPECT_EQ(SvRead("both.cfg"), "home");
  // The disk has Sub/BaseOnly.cfg. On a file system that tells case apart, this read works only if
  // the lookup ignores case.
  EXPECT_EQ(SvRead("sub/baseonly.cfg"), "base only");
  EXPECT_EQ(SvRead("missing.cfg"), "<missing>");
  // Starts at a value other than 0, so the check after the failed open proves that the handle was
  // written.
  FileHandle h = 7;
  EXPECT_EQ(FS_SV_FOpenFileRead("missing.cfg", &h), 0);  // 0, not -1
  EXPECT_EQ(h, 0);
  EXPECT_EQ(FS_SV_FOpenFileRead("", &h), 0);
  EXPECT_EQ(FS_SV_FOpenFileRead(nullptr, &h), 0);
  EXPECT_TRUE(FS_SV_FileExists("sub/baseonly.cfg"));
  EXPECT_FALSE(FS_SV_HomeFileExists("sub/baseonly.cfg"));

  // 256 bytes is the smallest buffer FS_SV_GetFilepath takes; the death test below passes 100 and
  // the process ends.
  char path[256];
  ASSERT_NE(FS_SV_GetFilepath("both.cfg", path, sizeof(path)), nullptr);
  EXPECT_EQ(std::string(path), home_ + "/both.cfg");
  // The path comes back in the spelling found on disk, not in the one asked for.
  ASSERT_NE(FS_SV_GetFilepath("SUB/baseonly.CFG", path, sizeof(path)), nullptr);
  EXPECT_EQ(std::string(path), base_ + "/Sub/BaseOnly.cfg");
  EXPECT_EQ(FS_SV_GetFilepath("sub", path, sizeof(path)), nullptr);  // a directory
}

TEST_F(FsOsPathTest, WriteCopyRenameRemoveBelowTheRoots) {
  UseSeparateHome();
  // Nothing here creates deep/dir, so the write has to make the folders on the way. It returns the
  // number of bytes written.
  EXPECT_EQ(FS_SV_HomeWriteFile("deep/dir/a.txt", "alpha", 5), 5);
  EXPECT_EQ(ReadOSFile(home_ + "/deep/dir/a.txt"), "alpha");
  EXPECT_EQ(FS_SV_BaseWriteFile("b.txt", "beta", 4), 4);
  EXPECT_EQ(ReadOSFile(base_ + "/b.txt"), "beta");

  FS_SV_HomeCopyFile("deep/dir/a.txt", "copy/a2.txt");
  EXPECT_EQ(ReadOSFile(home_ + "/copy/a2.txt"), "alpha");
  FS_SV_HomeRename("copy/a2.txt", "copy/a3.txt");
  EXPECT_FALSE(Exists(home_ + "/copy/a2.txt"));
  EXPECT_EQ(ReadOSFile(home_ + "/copy/a3.txt"), "alpha");
  EXPECT_TRUE(FS_SV_HomeRemove("copy/a3.txt"));
  // The second removal finds nothing and must report that, which shows the first one really
  // deleted the file.
  EXPECT_FALSE(FS_SV_HomeRemove("copy/a3.txt"));
  EXPECT_TRUE(FS_SV_BaseRemove("B.TXT"));  // found whatever its case
  EXPECT_FALSE(Exists(base_ + "/b.txt"));

  FileHandle w = FS_SV_FOpenFileWrite("log/x.log");
  ASSERT_NE(w, 0);
  FS_Write("one\n", 4, w);
  FS_FCloseFile(w);
  // Closing the first handle puts its bytes into the file before it is opened again. An append
  // that truncated would leave only "two\n".
  FileHandle a = FS_SV_FOpenFileAppend("log/x.log");
  ASSERT_NE(a, 0);
  FS_Write("two\n", 4, a);
  FS_FCloseFile(a);
  EXPECT_EQ(SvRead("log/x.log"), "one\ntwo\n");
  FS_SV_Rename("log/x.log", "log/y.log");
  EXPECT_EQ(SvRead("log/y.log"), "one\ntwo\n");
  EXPECT_EQ(SvRead("log/x.log"), "<missing>");
}

// EXPECT_EXIT runs its statement in a child process and matches exit code and stderr there, so one
// test can check several fatal calls. The expected text is a regular expression, hence the escaped
// parentheses in the last one. In "threadsafe" style the child runs the test again from its start
// instead of going on from a plain fork.
TEST_F(FsOsPathDeathTest, WholeBufferCallsRefuseMissingArguments) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char small[100];
  EXPECT_EXIT(FS_SV_GetFilepath("x", small, sizeof(small)), ::testing::ExitedWithCode(1),
              "FS_SV_GetFilepath: Given buffer has less than 256 bytes length");
  EXPECT_EXIT(FS_SV_HomeWriteFile(nullptr, "x", 1), ::testing::ExitedWithCode(1), "FS_WriteFile: NULL parameter");
  EXPECT_EXIT(FS_WriteFileOSPath("/tmp/x", nullptr, 1), ::testing::ExitedWithCode(1),
              "FS_WriteFileOSPath: NULL parameter");
  void *buffer;
  EXPECT_EXIT(FS_ReadFileOSPath("", &buffer), ::testing::ExitedWithCode(1), "FS_ReadFileOSPath with empty name");
  EXPECT_EXIT(FS_FreeFileOSPath(nullptr), ::testing::ExitedWithCode(1), "FS_FreeFile\\( NULL \\)");
}

TEST_F(FsOsPathTest, ByOSPath) {
  std::string path = root_ + "/os/nested/file.bin";
  // The length is given because of the zero byte: built from the literal alone, the string would
  // end after "a".
  std::string data("a\0b\nc", 5);
  // Written with backslashes and read back with slashes. Without conversion, a POSIX system would
  // take the backslashes as part of one file name.
  EXPECT_EQ(FS_WriteFileOSPath((root_ + "\\os\\nested\\file.bin").c_str(), data.data(), 5), 5);
  EXPECT_EQ(ReadOSFile(path), data);
  void *buffer = nullptr;
  ASSERT_EQ(FS_ReadFileOSPath(path.c_str(), &buffer), 5);
  // Compares 6 bytes although the length is 5: the buffer carries a terminating zero that the
  // length does not count.
  EXPECT_EQ(std::string(static_cast<char *>(buffer), 6), data + std::string(1, '\0'));
  FS_FreeFileOSPath(buffer);
  // buffer still holds the pointer freed above, so the null check that follows proves a failed
  // read clears it.
  EXPECT_EQ(FS_ReadFileOSPath((root_ + "/os/none").c_str(), &buffer), -1);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(FS_ReadFileOSPath((root_ + "/os").c_str(), &buffer), -1);  // a directory
  EXPECT_EQ(FS_filelengthForOSPath(path.c_str()), 5);
  EXPECT_TRUE(FS_FileExistsOSPath(path.c_str()));

  FS_CopyFile(path.c_str(), (root_ + "/os/copy/f2.bin").c_str());
  EXPECT_EQ(ReadOSFile(root_ + "/os/copy/f2.bin"), data);
  FS_RenameOSPath((root_ + "/os/copy/f2.bin").c_str(), (root_ + "/os/copy/f3.bin").c_str());
  EXPECT_FALSE(Exists(root_ + "/os/copy/f2.bin"));
  EXPECT_EQ(FS_RemoveOSPath((root_ + "/os/copy/f3.bin").c_str()), 0);
  EXPECT_FALSE(Exists(root_ + "/os/copy/f3.bin"));

  FILE *f = nullptr;
  ASSERT_EQ(FS_FOpenFileReadOSPath(path.c_str(), &f), 5);
  char buf[8];
  // Asking for 8 bytes of a 5-byte file returns the short count.
  EXPECT_EQ(FS_ReadOSPath(buf, 8, f), 5);
  EXPECT_TRUE(FS_FCloseFileOSPath(f));
  EXPECT_FALSE(FS_FCloseFileOSPath(nullptr));
}

// Leading separators go, runs of them become one slash, and a trailing one stays. A dot goes
// before a separator or at the end, but stays inside a name such as "a.b". The size counts the
// terminator: "abc" needs 4 bytes and fits, "abcd" needs 5 and is refused.
TEST_F(FsOsPathTest, SanitizedNames) {
  struct Case {
    const char *in;
    int size;
    const char *out;  // null: refused
  } cases[] = {
      {"\\a\\\\b", 64, "a/b"},   {"a/../b", 64, nullptr},     {"a::b", 64, nullptr}, {"//x//y/", 64, "x/y/"},
      {"./a/./b.", 64, "a/b"},   {"dir./f", 64, "dir/f"},     {"abc", 4, "abc"},     {"abcd", 4, nullptr},
      {"a.b/c", 64, "a.b/c"},
  };
  for (const Case &c : cases) {
    char out[64];
    arboolean ok = FS_SanitizeFilename(c.in, out, c.size);
    EXPECT_EQ(ok, c.out != nullptr) << c.in;
    if (ok && c.out) {
      EXPECT_STREQ(out, c.out) << c.in;
    }
  }
}

TEST_F(FsOsPathTest, OverwriteOnlyLooseFiles) {
  MinimalMain({{"inarchive.cfg", "archive"}});
  WriteFile(base_ + "/userraw/Loose.cfg", "old contents");
  Start();
  // The leading backslash and the lower case must still lead to the existing Loose.cfg, not to a
  // second file beside it.
  FileHandle h = FS_OpenFileOverwrite("\\loose.cfg");
  ASSERT_NE(h, 0);
  FS_Write("new", 3, h);
  FS_FCloseFile(h);
  // Three bytes replace twelve, so an exact match also shows that the old contents were cut off.
  EXPECT_EQ(ReadOSFile(base_ + "/userraw/Loose.cfg"), "new");
  char path[MAX_OSPATH];
  EXPECT_EQ(FS_GetFileOsPath("loose.cfg", path), 0);
  EXPECT_EQ(std::string(path), base_ + "/userraw/Loose.cfg");
  // The file can be found, but only inside an archive, which cannot be written. DropMessage
  // returns the text of the error raised.
  EXPECT_EQ(DropMessage([] { FS_OpenFileOverwrite("inarchive.cfg"); }),
            "FS_FOpenFileOverWrite: Failed to open inarchive.cfg for writing.  It either does not exist or is in a kxd "
            "file.");
}

TEST_F(FsOsPathTest, FileLists) {
  MinimalMain();
  Start();
  WriteFile(root_ + "/list/a.cfg", "");
  WriteFile(root_ + "/list/b.cfg", "");
  WriteFile(root_ + "/list/c.txt", "");
  char buf[64];
  EXPECT_EQ(FS_GetFileList("$modlist", "", 0, buf, sizeof(buf)), 0);
  int count = FS_GetFileList((root_ + "/list").c_str(), ".cfg", 0, buf, sizeof(buf));
  ASSERT_EQ(count, 2);
  // Packed with their terminators; the platform lists in descending order.
  EXPECT_EQ(std::string(buf, 12), std::string("b.cfg\0a.cfg\0", 12));
  // A name goes in only while packed + name + 2 stays below the size.
  EXPECT_EQ(FS_GetFileList((root_ + "/list").c_str(), ".cfg", 0, buf, 13), 1);
  // For the first name 0 + 5 + 2 = 7 is not below 7, so nothing goes in. With size 13 above, the
  // first name passes with 7 and the second fails with 6 + 5 + 2 = 13.
  EXPECT_EQ(FS_GetFileList((root_ + "/list").c_str(), ".cfg", 0, buf, 7), 0);
  // The last argument is the length of the name. Case is ignored, and a name shorter than the
  // extension cannot match.
  EXPECT_TRUE(FS_IsExt("file.CFG", ".cfg", 8));
  EXPECT_FALSE(FS_IsExt("cfg", ".cfg", 3));
  // Each letter of the pattern is shifted by the last argument before the search: "abc" shifted by
  // 1 is "bcd". With shift 0 the plain "abc" is sought and not found.
  EXPECT_STREQ(FS_ShiftedStrStr("xxbcdyy", "abc", 1), "bcdyy");
  EXPECT_EQ(FS_ShiftedStrStr("xxbcdyy", "abc", 0), nullptr);
}

}  // namespace
