// The launcher as a game client uses it: launcher.so loaded beside a host library that carries the
// host flag, over a data folder laid out by each test with client libraries built for the tests.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

// The host and launcher libraries are opened once for the whole suite and kept open, while SetUp
// gives a test its own data folder and a cleared host flag. A test lays out version folders with
// Install, calls StartLauncher through Start, which also collects stderr, and then asks the
// dynamic loader through IsLoaded which client is mapped. Data folder and flag are the two inputs
// the tests reset; a client loaded earlier can stay in the process, so checks go by its full path.
class LauncherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The host's flag must be in the global scope before the launcher looks it up.
    host_ = dlopen(LAUNCHER_HOST, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(host_, nullptr) << dlerror();
    // RTLD_LOCAL keeps the launcher's symbols out of the global scope, so StartLauncher has to be
    // looked up through this handle.
    launcher_ = dlopen(LAUNCHER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(launcher_, nullptr) << dlerror();
    start_ = reinterpret_cast<int (*)()>(dlsym(launcher_, "StartLauncher"));
    flag_ = static_cast<int *>(dlsym(host_, "ZarvoLauncherHostFlag"));
    ASSERT_NE(start_, nullptr);
    ASSERT_NE(flag_, nullptr);
  }

  // Also called by hand from a test that walks several cases, so it must leave nothing behind from
  // the previous folder or flag value.
  void SetUp() override {
    home_ = zarvo_test::MakeScratchFolder("launcher-XXXXXX");
    ASSERT_FALSE(home_.empty());
    // The launcher runs in this process and sees the new value at once; the 1 overwrites what the
    // previous test set.
    setenv("XDG_DATA_HOME", home_.c_str(), 1);
    bin_ = home_ + "/TarqoniaGame/bin";
    *flag_ = 0;
  }

  // A version folder with a copy of one of the test's client libraries, owner-only as an
  // installer leaves it.
  std::string Install(const std::string &folder, const char *library, const std::string &file = "") {
    const std::string dir = bin_ + "/" + folder;
    fs::create_directories(dir);
    // create_directories applies the umask: with 002 the folder would be writable by the group,
    // which the launcher refuses. Setting the mode here makes the result independent of the
    // machine.
    chmod(dir.c_str(), 0755);
    const std::string path = dir + "/" + (file.empty() ? folder + ".so" : file);
    if (library) {
      // copy_file brings the source's permissions along, hence the chmod after it.
      fs::copy_file(library, path, fs::copy_options::overwrite_existing);
      chmod(path.c_str(), 0755);
    }
    // With file left empty, Install("zarvo_009", ...) gives BIN/zarvo_009/zarvo_009.so. A null
    // library creates the folder alone, and the path returned then names no file.
    return path;
  }

  // StartLauncher's result and what it printed.
  int Start(std::string *printed) {
    ::testing::internal::CaptureStderr();
    const int result = start_();
    *printed = ::testing::internal::GetCapturedStderr();
    return result;
  }

  static bool IsLoaded(const std::string &path) {
    // RTLD_NOLOAD gives a handle only if the library is already mapped, so asking does not load
    // it. A handle that is given counts as one more reference, which dlclose takes back.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    dlclose(handle);
    return true;
  }

  static void *host_;
  static void *launcher_;
  static int (*start_)();
  static int *flag_;
  std::string home_;
  std::string bin_;
};

void *LauncherTest::host_ = nullptr;
void *LauncherTest::launcher_ = nullptr;
int (*LauncherTest::start_)() = nullptr;
int *LauncherTest::flag_ = nullptr;

TEST_F(LauncherTest, LoadsTheNewestVersionAndSetsTheHostFlag) {
  const std::string older = Install("zarvo_009", LAUNCHER_CLIENT_OK);
  // "zarvo_9" and "zarvo_10" read as 9 and 10; 10 is looked for under its padded name.
  fs::create_directories(bin_ + "/zarvo_9");
  fs::create_directories(bin_ + "/zarvo_10");
  const std::string newest = Install("zarvo_010", LAUNCHER_CLIENT_OK);
  // Neither a plain file nor a name without a number counts.
  fs::create_directories(bin_ + "/zarvo_abc");
  // An empty regular file whose name would beat 10 if names alone decided.
  FILE *file = fopen((bin_ + "/zarvo_99").c_str(), "w");
  ASSERT_NE(file, nullptr);
  fclose(file);

  std::string printed;
  EXPECT_EQ(Start(&printed), 1);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(*flag_, 1);
  EXPECT_TRUE(IsLoaded(newest));
  // The older version is complete and loadable, so this shows that the launcher stops at one
  // client.
  EXPECT_FALSE(IsLoaded(older));
}

// Folder 050 holds no library and the other number does not fit in 32 bits; neither may win over
// the complete version 11.
TEST_F(LauncherTest, AStrayFolderAboveDoesNotHideAnInstalledVersion) {
  const std::string installed = Install("zarvo_011", LAUNCHER_CLIENT_OK);
  fs::create_directories(bin_ + "/zarvo_050");
  fs::create_directories(bin_ + "/zarvo_99999999999999");
  std::string printed;
  EXPECT_EQ(Start(&printed), 1) << printed;
  EXPECT_TRUE(IsLoaded(installed));
}

TEST_F(LauncherTest, EachFailureShowsItsMessageAndGivesZero) {
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, const char *>> installs;  // folder, library (null: folder only)
    std::string expected;                                        // with BIN for the bin folder
  };
  const std::vector<Case> cases = {
      {"no bin folder", {}, "Zarvo: Zarvo launcher: no zarvo_NNN/zarvo_NNN.so found under\nBIN\n"},
      {"only a negative number", {{"zarvo_-3", nullptr}},
       "Zarvo: Zarvo launcher: no zarvo_NNN/zarvo_NNN.so found under\nBIN\n"},
      {"a short name means the padded folder", {{"zarvo_7", nullptr}},
       "Zarvo: Zarvo launcher: LoadLibrary failed (No such file or directory)\nBIN/zarvo_007/zarvo_007.so\n"},
      {"a number with text after it", {{"zarvo_12x", nullptr}},
       "Zarvo: Zarvo launcher: LoadLibrary failed (No such file or directory)\nBIN/zarvo_012/zarvo_012.so\n"},
      {"the version export is missing", {{"zarvo_020", LAUNCHER_CLIENT_NOEXPORT}},
       "Zarvo: Zarvo launcher: loaded DLL is missing GetZarvoVersion export.\n"},
      {"the version export answers null", {{"zarvo_021", LAUNCHER_CLIENT_NULL}},
       "Zarvo: Zarvo launcher: GetZarvoVersion returned NULL.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Starts the case with an empty data folder; otherwise a version installed by an earlier case
    // could be picked instead of this one's.
    SetUp();
    for (const auto &[folder, library] : c.installs) {
      if (library) {
        Install(folder, library);
      } else {
        fs::create_directories(bin_ + "/" + folder);
      }
    }
    std::string expected = c.expected;
    for (size_t at; (at = expected.find("BIN")) != std::string::npos;) expected.replace(at, 3, bin_);
    std::string printed;
    EXPECT_EQ(Start(&printed), 0);
    EXPECT_EQ(printed, expected);
  }
}

// The host flag is raised before the client is loaded, so a folder without its library gives 0 and
// still leaves the flag at 1. The test below shows the other side: an unusable data folder is
// refused before the flag is touched.
TEST_F(LauncherTest, TheFlagStaysSetWhenTheLoadFails) {
  fs::create_directories(bin_ + "/zarvo_030");
  std::string printed;
  EXPECT_EQ(Start(&printed), 0);
  EXPECT_EQ(*flag_, 1);
}

TEST_F(LauncherTest, ADataFolderTooLongIsRefused) {
  // 250 characters still fit one path component, which on Linux may have 255; it is the path as a
  // whole that gets too long.
  const std::string deep = home_ + "/" + std::string(250, 'd');
  setenv("XDG_DATA_HOME", deep.c_str(), 1);
  std::string printed;
  EXPECT_EQ(Start(&printed), 0);
  EXPECT_EQ(printed, "Zarvo: Zarvo launcher: cannot resolve %LOCALAPPDATA%.\n");
  EXPECT_EQ(*flag_, 0);
}

TEST_F(LauncherTest, ALibraryOthersMayChangeIsNeverLoaded) {
  struct Case {
    const char *what;
    mode_t folderMode;
    mode_t fileMode;
  };
  const Case cases[] = {
      {"file writable by others", 0755, 0757},
      {"file writable by the group", 0755, 0775},
      {"folder writable by the group", 0775, 0755},
      {"folder writable by others", 0757, 0755},
  };
  // Numbers rise from 040 to 043 while the earlier folders stay in place, so the library under
  // test is the highest version in its round.
  int n = 40;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    char folder[16];
    snprintf(folder, sizeof(folder), "zarvo_%03d", n++);
    const std::string path = Install(folder, LAUNCHER_CLIENT_OK);
    // Must follow Install, which sets both modes to 0755.
    chmod(fs::path(path).parent_path().c_str(), c.folderMode);
    chmod(path.c_str(), c.fileMode);
    std::string printed;
    EXPECT_EQ(Start(&printed), 0);
    EXPECT_EQ(printed, "Zarvo: Zarvo launcher: refusing a library that is not the user's own or that others may "
                       "change\n" + path + "\n");
    EXPECT_FALSE(IsLoaded(path));
  }
  // A version folder that is a link to somewhere else is not a version folder at all.
  const std::string real = home_ + "/elsewhere";
  fs::create_directories(real);
  fs::copy_file(LAUNCHER_CLIENT_OK, real + "/zarvo_090.so");
  fs::create_directory_symlink(real, bin_ + "/zarvo_090");
  std::string printed;
  // The four refused versions are still installed, so 0 alone proves little; it is the missing
  // name in the message that shows the link was passed over.
  EXPECT_EQ(Start(&printed), 0);
  EXPECT_EQ(printed.find("zarvo_090"), std::string::npos) << printed;
  EXPECT_FALSE(IsLoaded(real + "/zarvo_090.so"));
}

TEST_F(LauncherTest, ExportsStartLauncherAlone) {
  const std::string command = std::string("nm -D --defined-only ") + LAUNCHER_LIBRARY;
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (fgets(line, sizeof(line), pipe)) {
    char type = 0;
    char name[400];
    // An nm line is address, type, name. The address is skipped with %*s and not counted, so a
    // full match gives 2; 399 characters and the terminator fill name exactly.
    if (sscanf(line, "%*s %c %399s", &type, name) == 2) exported.insert(name);
  }
  // A failing nm would otherwise look like a library with no exports.
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(exported, std::set<std::string>{"StartLauncher"});
}

}  // namespace
