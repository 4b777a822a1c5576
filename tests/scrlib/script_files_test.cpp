// Files that scripts keep: the script data folder's file builtins and the key/value store, and
// the line-by-line file handles below the home game folder. Every refused name leaves the disk
// outside the folder untouched, links out of the folder included.
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/cvar.h"
#include "core/filesystem.h"
#include "scrlib_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ScriptFilesTest : public ScrLibTest {
 protected:
  void SetUp() override {
    ScrLibTest::SetUp();
    outside_ = fs::path(root_) / "outside";
    fs::create_directories(outside_);
    Exec("StorageClear()");
  }
  void TearDown() override {
    Exec("fs_fcloseall()");
    ScrLibTest::TearDown();
  }

  fs::path Data(const std::string &name) const { return fs::path(root_) / "userraw" / "scriptdata" / name; }
  // Where the file handles put a name: below the home folder's game folder.
  static fs::path Home(const std::string &name) {
    char ospath[MAX_OSPATH];
    FS_BuildOSPathForThread(Cvar_VariableString("fs_homepath"), "", name.c_str(), ospath, 1);
    return ospath;
  }

  // Whether the statement raised the error with this whole message.
  bool RaisesError(const std::string &statement, const std::string &message) {
    RunScript("main()\n{\n  " + statement + ";\n}\n");
    return print_capture::Take().find("******* script runtime error *******\n" + message) != std::string::npos;
  }

  // The text out() printed and whether a warning holding `warning` was printed.
  std::string RunWithWarning(const std::string &statement, const std::string &warning, bool *warned) {
    const std::string out = RunScript("main()\n{\n  " + statement + ";\n}\n");
    *warned = print_capture::Take().find(warning) != std::string::npos;
    return out;
  }

  fs::path outside_;
};

TEST_F(ScriptFilesTest, DataFilesAreWrittenReadAndReplacedInsideTheirFolder) {
  EXPECT_EQ(Eval("FileWrite(\"notes/a.txt\", \"hello\")"), "5");
  EXPECT_EQ(ReadAll(Data("notes/a.txt")), "hello");
  // The folder's own prefix names the same file.
  EXPECT_EQ(Eval("FileWrite(\"scriptdata/notes/a.txt\", \" world\", \"append\")"), "6");
  EXPECT_EQ(Eval("FileRead(\"notes/a.txt\")"), "hello world");
  EXPECT_EQ(Eval("FileWrite(\"notes/a.txt\", \"new\")"), "3");
  EXPECT_EQ(ReadAll(Data("notes/a.txt")), "new");
  EXPECT_FALSE(fs::exists(Data("notes/a.txt.tmp"))) << "the replace leaves no temporary";
  // Every missing folder on the way is made.
  EXPECT_EQ(Eval("FileWrite(\"deep/er/and/deeper.txt\", \"x\", \"append\") + FileWrite(\"deep/er/b/c.txt\", \"y\")"),
            "2");
  EXPECT_EQ(ReadAll(Data("deep/er/and/deeper.txt")) + ReadAll(Data("deep/er/b/c.txt")), "xy");
  EXPECT_EQ(Eval("FileCopy(\"notes/a.txt\", \"copy/b.txt\") + FileExists(\"copy/b.txt\")"), "2");
  EXPECT_EQ(Eval("FileRename(\"copy/b.txt\", \"c.txt\")"), "1");
  EXPECT_EQ(Eval("FileExists(\"copy/b.txt\") + \" \" + FileRead(\"c.txt\")"), "0 new");
  EXPECT_EQ(Eval("FileRemove(\"c.txt\") + FileRemove(\"c.txt\")"), "1");
  EXPECT_EQ(Eval("\"[\" + FileRead(\"missing.txt\") + \"]\""), "[]");

  std::ofstream(Data("big.txt"), std::ios::binary) << std::string(70000, 'x');
  EXPECT_EQ(Eval("StrLen(FileRead(\"big.txt\"))"), "65000");
  EXPECT_EQ(Exec("FileWrite(\"x\")"), "error: FileWrite: needs (path, text [, mode])");
}

TEST_F(ScriptFilesTest, NamesThatLeaveTheFolderAreRefused) {
  fs::create_directories(Data(""));
  fs::create_symlink(outside_, Data("link"));
  // A file link out of the folder, to a file that is not in the folder that must stay empty.
  fs::create_directories(fs::path(root_) / "elsewhere");
  std::ofstream(fs::path(root_) / "elsewhere" / "secret.txt") << "secret";
  fs::create_symlink(fs::path(root_) / "elsewhere" / "secret.txt", Data("leak.txt"));
  struct Case {
    std::string statement;
    std::string out;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"out(FileWrite(\"../escape.txt\", \"x\"))", "-1\n",
       "FileWrite: directory traversal is not allowed (../escape.txt)"},
      {"out(FileRead(\"a/../../x\"))", "\n", "FileRead: directory traversal is not allowed"},
      {"out(FileWrite(\"/tmp/escape.txt\", \"x\"))", "-1\n",
       "FileWrite: only paths inside the script data folder are allowed (/tmp/escape.txt)"},
      {"out(FileWrite(\"c:escape.txt\", \"x\"))", "-1\n", "only paths inside the script data folder"},
      {"out(FileWrite(\"link/escape.txt\", \"x\"))", "-1\n",
       "FileWrite: the path leads out of the script data folder (link/escape.txt)"},
      {"out(FileCopy(\"link/../x\", \"y\"))", "-1\n", "FileCopy: directory traversal"},
      {"out(FileRename(\"y\", \"link/moved\"))", "-1\n", "the path leads out of the script data folder"},
      {"out(FileRead(\"leak.txt\"))", "\n", "FileRead: the path leads out of the script data folder (leak.txt)"},
      {"out(FileCopy(\"leak.txt\", \"copy.txt\"))", "-1\n", "FileCopy: the path leads out"},
  };
  for (const Case &c : cases) {
    bool warned = false;
    EXPECT_EQ(RunWithWarning(c.statement, c.warning, &warned), c.out) << c.statement;
    EXPECT_TRUE(warned) << c.statement;
  }
  EXPECT_TRUE(fs::is_empty(outside_));
  EXPECT_FALSE(fs::exists(fs::path(root_) / "userraw" / "escape.txt"));

  // A link that stays inside the folder is followed.
  fs::create_directories(Data("real"));
  std::ofstream(Data("real/in.txt")) << "inside";
  fs::create_symlink(Data("real"), Data("alias"));
  fs::create_symlink(Data("real/in.txt"), Data("same.txt"));
  EXPECT_EQ(Eval("FileRead(\"alias/in.txt\") + FileRead(\"same.txt\")"), "insideinside");

  // A storage file that links out of the folder is not loaded, and a dump replaces the link.
  std::ofstream(outside_ / "secret.kv", std::ios::binary) << "k\tv\n";
  fs::create_symlink(outside_ / "secret.kv", Data("scriptstorage.kv"));
  bool warned = false;
  EXPECT_EQ(RunWithWarning("out(StorageLoad(), StorageHas(\"k\"))",
                           "StorageLoad: the path leads out of the script data folder (scriptstorage.kv)", &warned),
            "0 0\n");
  EXPECT_TRUE(warned);
  EXPECT_EQ(Exec("StorageSet(\"a\", \"b\"); out(StorageDump())"), "4");
  EXPECT_EQ(ReadAll(outside_ / "secret.kv"), "k\tv\n");
  EXPECT_FALSE(fs::is_symlink(Data("scriptstorage.kv")));
  EXPECT_EQ(ReadAll(Data("scriptstorage.kv")), "a\tb\n");
}

// The relative path holds 63 characters with its folder prefix; one more would cut the name to
// another file's.
TEST_F(ScriptFilesTest, APathTooLongForTheFolderIsAScriptError) {
  const std::string fits(63 - strlen("scriptdata/"), 'a');
  EXPECT_EQ(Eval("FileWrite(\"" + fits + "\", \"x\")"), "1");
  EXPECT_EQ(ReadAll(Data(fits)), "x");
  const std::string longer = fits + "b";
  EXPECT_EQ(Exec("FileWrite(\"" + longer + "\", \"y\")"),
            "error: FileWrite: the path is longer than 63 characters (" + longer + ")");
  EXPECT_EQ(Exec("FileWrite(\"scriptdata/" + longer + "\", \"y\")"),
            "error: FileWrite: the path is longer than 63 characters (scriptdata/" + longer + ")");
  EXPECT_EQ(ReadAll(Data(fits)), "x") << "the cut name's file is untouched";
  EXPECT_EQ(Exec("FileRead(\"" + longer + "\")"),
            "error: FileRead: the path is longer than 63 characters (" + longer + ")");
}

TEST_F(ScriptFilesTest, TheStoreKeepsItsEntriesAndRoundTripsThroughItsFile) {
  EXPECT_EQ(Exec("StorageSet(\"k1\", \"v1\"); StorageSet(\"k2\", \"\"); StorageSet(\"k1\", \"v1b\")"), "");
  EXPECT_EQ(Eval("StorageGet(\"k1\") + \"|\" + StorageGet(\"k2\") + \"|\" + StorageHas(\"K1\")"), "v1b||0");
  EXPECT_EQ(Exec("StorageSet(\"k3\", \"a\\nb\")"), "error: StorageSet: key/value cannot contain tab or newline");
  EXPECT_EQ(Eval("StorageHas(\"k3\")"), "0");
  EXPECT_EQ(Exec("StorageSet(\"\", \"v\")"), "error: StorageSet: empty key");
  EXPECT_EQ(Exec("StorageGet(\"nothing\")"), "error: StorageGet: key not found");

  EXPECT_EQ(Eval("StorageDump()"), "11");  // "k1\tv1b\n" and "k2\t\n"
  EXPECT_EQ(ReadAll(Data("scriptstorage.kv")), "k1\tv1b\nk2\t\n");
  EXPECT_EQ(Eval("StorageRemove(\"k1\") + StorageRemove(\"k1\")"), "1");
  EXPECT_EQ(Exec("StorageClear()"), "");
  // Lines without a tab or with an empty key are not counted.
  std::ofstream(Data("scriptstorage.kv"), std::ios::binary | std::ios::app) << "no tab\n\tempty key\nk4\tv4\r\n";
  EXPECT_EQ(Eval("StorageLoad()"), "3");
  EXPECT_EQ(Eval("StorageGet(\"k1\") + StorageGet(\"k4\") + StorageHas(\"k2\")"), "v1bv41");
}

TEST_F(ScriptFilesTest, TheStoresTemporaryAKilledDumpLeftIsRemovedAtStart) {
  fs::create_directories(Data(""));
  std::ofstream(Data("scriptstorage.kv.tmp")) << "k\thalf";
  std::ofstream(Data("notes.tmp")) << "a script's own file";
  std::ofstream(Data("scriptstorage.kv")) << "k\tv\n";
  Scr_RemoveStaleStorageTemporary();
  EXPECT_FALSE(fs::exists(Data("scriptstorage.kv.tmp")));
  EXPECT_EQ(ReadAll(Data("notes.tmp")), "a script's own file");
  EXPECT_EQ(ReadAll(Data("scriptstorage.kv")), "k\tv\n");
}

TEST_F(ScriptFilesTest, AFullStoreDropsTheNewKeyWithAWarning) {
  EXPECT_EQ(Exec("for (i = 0; i < 512; i++) StorageSet(\"key\" + i, \"v\")"), "");
  bool warned = false;
  EXPECT_EQ(RunWithWarning("StorageSet(\"one more\", \"v\"); out(StorageHas(\"one more\"), StorageHas(\"key511\"))",
                           "[storage] full (512 entries) -- set('one more') dropped", &warned),
            "0 1\n");
  EXPECT_TRUE(warned);
}

TEST_F(ScriptFilesTest, HandlesReadAndWriteLinesWithTheirLimits) {
  // A file being written appears when it is closed.
  EXPECT_EQ(Exec("f = fs_fopen(\"logs/new/list.txt\", \"write\"); fs_writeline(f, \"first\");"
                 " fprintln(f, \"second\"); out(fs_testfile(\"logs/new/list.txt\")); fs_fclose(f);"
                 " out(fs_testfile(\"logs/new/list.txt\"))"),
            "0\n1");
  EXPECT_EQ(ReadAll(Home("logs/new/list.txt")), "first\nsecond\n");
  std::ofstream(Home("last.txt"), std::ios::binary) << "one\ntwo";
  EXPECT_EQ(RunScript("main()\n{\n  f = openfile(\"last.txt\", \"READ\");\n"
                      "  for (i = 0; i < 3; i++)\n    out(freadln(f));\n  closefile(f);\n}\n"),
            "one\ntwo\nundefined\n");

  bool warned = false;
  EXPECT_EQ(RunWithWarning("a = fs_fopen(\"a/b.txt\", \"write\"); out(fs_fopen(\"A\\\\B.TXT\", \"append\"));"
                           " fs_fclose(a)",
                           "Tried to open a file with the same name two times: A/B.TXT", &warned),
            "0\n");
  EXPECT_TRUE(warned);
  EXPECT_EQ(RunWithWarning("for (i = 0; i < 11; i++) out(fs_fopen(\"f\" + i, \"write\")); fs_fcloseall()",
                           "Scr_OpenScriptFile: Exceeded limit of 10 opened files", &warned),
            "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n0\n");
  EXPECT_TRUE(warned);
  EXPECT_EQ(RunWithWarning("out(fs_fopen(\"\", \"read\"))", "same name two times", &warned), "0\n");
  EXPECT_TRUE(warned);
}

TEST_F(ScriptFilesTest, HandleNamesOutsideTheHomeFolderAreRefused) {
  fs::create_directories(Home(""));
  fs::create_symlink(outside_, Home("link"));
  for (const char *mode : {"read", "write", "append"}) {
    EXPECT_EQ(Eval(std::string("fs_fopen(\"../x.txt\", \"") + mode + "\")"), "0") << mode;
    EXPECT_EQ(Eval(std::string("fs_fopen(\"link/x.txt\", \"") + mode + "\")"), "0") << mode;
    EXPECT_EQ(Eval(std::string("fs_fopen(\"/tmp/x.txt\", \"") + mode + "\")"), "0") << mode;
  }
  EXPECT_TRUE(fs::is_empty(outside_));
  std::ofstream(outside_ / "keep.txt") << "keep";
  EXPECT_EQ(Eval("fs_remove(\"../outside/keep.txt\") + fs_remove(\"link/keep.txt\")"), "0");
  EXPECT_TRUE(fs::exists(outside_ / "keep.txt"));
  EXPECT_EQ(Eval("fs_remove(\"missing.txt\")"), "0");
  std::ofstream(Home("gone.txt")) << "x";
  EXPECT_EQ(Eval("fs_remove(\"gone.txt\")"), "1");
  EXPECT_FALSE(fs::exists(Home("gone.txt")));
  EXPECT_TRUE(RaisesError("f = fs_fopen(\"open.txt\", \"append\"); fs_remove(\"OPEN.txt\")",
                          "FS_Remove: Tried to delete an opened file!\n"));
  EXPECT_TRUE(RaisesError("fs_fclose(7); fs_fclose(0)", "Scr_CloseScriptFile: Out of range filehandle\n"));
  EXPECT_TRUE(RaisesError("fs_fopen(\"x\", \"rw\")", "FS_FOpen(): invalid mode. Valid modes are: read, write, append\n"));
}

// With a home folder of its own, a handle writes there and reads the base folder only as a
// fallback: the install folder never receives a script's file.
TEST_F(ScriptFilesTest, HandlesWriteBelowTheHomeFolderWhenItIsNotTheBase) {
  const std::string base = Cvar_VariableString("fs_basepath");
  const std::string home = (fs::path(root_) / "home").string();
  Cvar_Set("fs_homepath", home.c_str());
  const fs::path inHome = Home("written.txt");
  const fs::path baseCopy = Home("only_base.txt").string().replace(0, home.size(), base);
  fs::create_directories(baseCopy.parent_path());
  std::ofstream(baseCopy) << "from base";
  const std::string out = Exec("f = fs_fopen(\"written.txt\", \"write\"); fs_writeline(f, \"x\"); fs_fclose(f);"
                               " g = fs_fopen(\"only_base.txt\", \"read\"); out(freadln(g)); fs_fclose(g)");
  Cvar_Set("fs_homepath", base.c_str());
  EXPECT_EQ(out, "from base");
  EXPECT_EQ(ReadAll(inHome), "x\n");
  EXPECT_FALSE(fs::exists(baseCopy.parent_path() / "written.txt"));
}

// The raw reads and seeks that other code runs on a script handle: reads repeat until the length
// or the end, the three origins, and the errors of a bad handle or origin (caught as returning).
TEST_F(ScriptFilesTest, RawReadsAndSeeksFollowTheHandle) {
  fs::create_directories(Home(""));
  std::ofstream(Home("raw.bin"), std::ios::binary) << "0123456789";
  const int h = Scr_OpenScriptFile("raw.bin", 0, 0);
  ASSERT_GE(h, 1);
  char buffer[32] = {};
  EXPECT_EQ(Scr_FS_Read(buffer, 4, h), 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  struct Case {
    int offset;
    int origin;
    const char *next;  // the rest of the file from where the seek leaves the position
  };
  for (const Case &c : {Case{2, 0, "6789"}, Case{-3, 1, "789"}, Case{1, 2, "123456789"}, Case{0, 2, "0123456789"}}) {
    EXPECT_EQ(Scr_FS_Seek(h, 4, 2), 0);
    EXPECT_EQ(Scr_FS_Seek(h, c.offset, c.origin), 0) << c.offset << " from " << c.origin;
    memset(buffer, 0, sizeof(buffer));
    // More than the file holds: the read stops at the end.
    EXPECT_EQ(Scr_FS_Read(buffer, sizeof(buffer), h), static_cast<int>(strlen(c.next))) << c.origin;
    EXPECT_STREQ(buffer, c.next) << c.offset << " from " << c.origin;
  }
  struct ErrorCase {
    std::function<int()> call;
    int result;
    const char *error;
  };
  const std::vector<ErrorCase> errors = {
      {[&] { return Scr_FS_Read(buffer, 4, 0); }, 0, "Scr_FS_Read: Out of range filehandle\n"},
      {[&] { return Scr_FS_Seek(11, 0, 0); }, -1, "Scr_FS_Seek: Out of range filehandle\n"},
      {[&] { return Scr_FS_Seek(h, 0, 3); }, 0, "Bad origin in Scr_FS_Seek"},
  };
  for (const ErrorCase &c : errors) {
    gScrVarPub.returnOnError = 1;
    EXPECT_EQ(c.call(), c.result) << c.error;
    gScrVarPub.returnOnError = 0;
    EXPECT_STREQ(gScrVarPub.pendingError ? gScrVarPub.pendingError : "", c.error);
    Scr_ClearErrorMessage();
  }
  EXPECT_TRUE(Scr_CloseScriptFile(h));
  // A free slot reads and seeks nothing.
  EXPECT_EQ(Scr_FS_Read(buffer, 4, h), 0);
  EXPECT_EQ(Scr_FS_Seek(h, 0, 2), -1);
}

}  // namespace
