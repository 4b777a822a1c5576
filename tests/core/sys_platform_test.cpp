// Platform services: clocks, sleeping, listing and creating directories, starting and replacing
// processes without a shell, memory protection and the virtual-memory wrappers, shared libraries,
// random bytes, the trusted-root bundle, the user name, paths and the zone reader's file wrappers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <mbedtls/x509_crt.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/arcommon_mem.h"
#include "core/common.h"
#include "core/sys_platform.h"
#include "isolated.h"
#include "print_capture.h"
#include "support/process.h"

using zarvo_test::RunIsolated;
using zarvo_test::TempDir;

namespace {

// ---- Clocks ------------------------------------------------------------------------------------

std::atomic<long long> fakeUsec{0};
long long FakeClock() { return fakeUsec.load(); }

TEST(SysPlatformClock, CountsFromTheWholeSecondNotedOnceAndWraps) {
  RunIsolated([] {
    fakeUsec = 5123456;  // 5.123456 s on the monotonic clock
    Sys_SetClockSource(FakeClock);
    Sys_TimerInit();
    fakeUsec = 99000000;
    Sys_TimerInit();  // a second call keeps the first base
    fakeUsec = 5123456;
    EXPECT_EQ(Sys_Milliseconds(), 123u);
    EXPECT_EQ(Sys_MillisecondsLong(), 123);
    EXPECT_EQ(Sys_MicrosecondsLong(), 123456);
    EXPECT_EQ(Sys_Seconds(), 0);
    EXPECT_EQ(Sys_MillisecondsRaw(), 5123u) << "the raw clock is not rebased";

    // About 49.7 days later the 32-bit count wraps; the 64-bit ones go on.
    const long long wrapMs = 1LL << 32;
    fakeUsec = 5000000 + (wrapMs + 7) * 1000;
    EXPECT_EQ(Sys_Milliseconds(), 7u);
    EXPECT_EQ(Sys_MillisecondsLong(), wrapMs + 7);
    EXPECT_EQ(Sys_Seconds(), static_cast<int>((wrapMs + 7) / 1000));
  });
}

// The real clock's milliseconds come from its seconds and nanoseconds without dividing 64-bit
// microseconds; they must be what the division gives for every reading a clock can make: at every
// millisecond's and microsecond's edge, where the 32-bit count wraps, and before the base.
TEST(SysPlatformClock, ReadingsGiveTheMillisecondsOfDividingTheirMicroseconds) {
  const auto dividing = [](long long seconds, long nanoseconds, long long base) {
    return (seconds * 1000000 + nanoseconds / 1000 - base * 1000000) / 1000;
  };
  const long long seconds[] = {0, 1, 7, 4294966, 4294967, 4294968, 2147483647, 4294967295LL, 4294967296LL,
                               1000000000000LL};
  const long nanos[] = {0, 1, 999, 1000, 999999, 1000000, 1000001, 123456789, 998999999, 999000000, 999999999};
  const long long bases[] = {0, 1, 6, 4294967, 86400};
  for (long long s : seconds) {
    for (long ns : nanos) {
      for (long long base : bases) {
        ASSERT_EQ(Sys_MillisecondsOfReading(s, ns, base), dividing(s, ns, base)) << s << " s " << ns << " ns from " << base;
        ASSERT_EQ(static_cast<unsigned int>(Sys_MillisecondsOfReading(s, ns, base)),
                  static_cast<unsigned int>(dividing(s, ns, base)));
      }
    }
  }
  uint32_t state = 12345;
  const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
  for (int i = 0; i < 200000; ++i) {
    const long long s = next() % 5000000000LL;
    const long ns = static_cast<long>(next() % 1000000000u);
    const long long base = next() % 4 ? s - next() % 100000 : s + 1 + next() % 3;  // mostly after the base
    ASSERT_EQ(Sys_MillisecondsOfReading(s, ns, base), dividing(s, ns, base)) << s << " s " << ns << " ns from " << base;
  }
  // The real clocks count from the same base as the microseconds, and the raw one from none.
  const auto rawMsec = [] {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<unsigned int>((static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000) / 1000);
  };
  for (int i = 0; i < 1000; ++i) {
    const long long usecBefore = Sys_MicrosecondsLong();
    const unsigned int rawBefore = rawMsec();
    const long long msecLong = Sys_MillisecondsLong();
    const unsigned int msec = Sys_Milliseconds();
    const unsigned int raw = Sys_MillisecondsRaw();
    const long long usecAfter = Sys_MicrosecondsLong();
    const unsigned int rawAfter = rawMsec();
    ASSERT_LE(usecBefore / 1000, msecLong);
    ASSERT_LE(msecLong, static_cast<long long>(msec));
    ASSERT_LE(static_cast<long long>(msec), usecAfter / 1000);
    ASSERT_LE(rawBefore, raw);
    ASSERT_LE(raw, rawAfter);
  }
}

TEST(SysPlatformClock, RealClockIsMonotonicAndSleepsRoundUpToMilliseconds) {
  long long last = Sys_MicrosecondsLong();
  for (int i = 0; i < 1000; ++i) {
    long long now = Sys_MicrosecondsLong();
    ASSERT_GE(now, last);
    last = now;
  }
  struct Case {
    int usec;
    long long atLeastUsec;
  };
  for (Case c : {Case{20000, 20000}, Case{1, 1000}, Case{1001, 2000}}) {
    auto start = std::chrono::steady_clock::now();
    Sys_SleepUSec(c.usec);
    auto slept = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(slept.count(), c.atLeastUsec) << c.usec << " us";
  }
  auto start = std::chrono::steady_clock::now();
  Sys_SleepUSec(0);  // only yields
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

// ---- Files and directories ------------------------------------------------------------------------

class SysPlatformFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Com_InitSmallZoneMemory();
    Com_InitZoneMemory();
  }
  void Touch(const std::string &name) { dir.write(name, "x"); }
  std::vector<std::string> List(const std::string &sub, const char *ext, const char *filter, bool wantsubs,
                                int *countOut = nullptr) {
    int count = -1;
    char **list = Sys_ListFiles(dir.file(sub).c_str(), ext, filter, &count, wantsubs);
    std::vector<std::string> names;
    for (char **p = list; p && *p; ++p) names.push_back(*p);
    EXPECT_EQ(count, static_cast<int>(names.size()));
    if (countOut) *countOut = count;
    if (!names.empty()) {
      EXPECT_NE(list, nullptr);
    }
    Sys_FreeFileList(list);
    return names;
  }
  TempDir dir;
};

TEST_F(SysPlatformFiles, ExtensionListingIsCaseBlindAndSortedDescending) {
  for (const char *name : {"a.kxd", "c.kxd", "B.KXD", "notes.txt", "kxd", "ab.kxd"}) Touch(std::string("main/") + name);
  ASSERT_TRUE(Sys_Mkdir(dir.file("main/d.kxd").c_str()));  // a directory is not an archive
  EXPECT_EQ(List("main", ".kxd", nullptr, false), (std::vector<std::string>{"c.kxd", "ab.kxd", "a.kxd", "B.KXD"}));

  // Directories only: "/" (the entries "." and ".." are directories too), or the subdirectory flag.
  std::vector<std::string> dirs = List("main", "/", nullptr, false);
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_EQ(dirs[0], "d.kxd");
  std::sort(dirs.begin() + 1, dirs.end());
  EXPECT_EQ(dirs[1] + " " + dirs[2], ". ..");
  EXPECT_EQ(List("main", ".kxd", nullptr, true), (std::vector<std::string>{"d.kxd"}));

  int count = -1;
  EXPECT_TRUE(List("main", ".pk3", nullptr, false, &count).empty());
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(List("missing", "", nullptr, false, &count).empty());
}

TEST_F(SysPlatformFiles, SortComparesBytesAsSigned) {
  // Bytes compare as signed values: one above 127 sorts below every ASCII letter.
  for (const char *name : {"z.cfg", "\xE9t\xE9.cfg", "m.cfg"}) Touch(std::string("s/") + name);
  EXPECT_EQ(List("s", ".cfg", nullptr, false), (std::vector<std::string>{"z.cfg", "m.cfg", "\xE9t\xE9.cfg"}));
}

TEST_F(SysPlatformFiles, FilterWalksTheTreeWithPathsFromTheTop) {
  Touch("t/server.cfg");
  Touch("t/maps/mp_a.cfg");
  Touch("t/maps/deep/mp_b.CFG");
  Touch("t/maps/readme.txt");
  std::vector<std::string> found = List("t", nullptr, "*.cfg", false);
  std::sort(found.begin(), found.end());
  // Names of the top folder begin with a separator, deeper ones with their sub-path.
  EXPECT_EQ(found, (std::vector<std::string>{"/server.cfg", "maps/deep/mp_b.CFG", "maps/mp_a.cfg"}));
  // Directories match too; "." and ".." are never reported.
  std::vector<std::string> maps = List("t", nullptr, "maps/*", false);
  std::sort(maps.begin(), maps.end());
  EXPECT_EQ(maps, (std::vector<std::string>{"maps/deep", "maps/deep/mp_b.CFG", "maps/mp_a.cfg", "maps/readme.txt"}));
}

TEST_F(SysPlatformFiles, MkdirCreatesParentsAndDirectoryContent) {
  std::string deep = dir.file("x/y/z");
  EXPECT_EQ(Sys_Mkdir(deep.c_str()), 1);
  EXPECT_EQ(Sys_Mkdir(deep.c_str()), 1) << "an existing directory is success";
  EXPECT_EQ(Sys_Mkdir((deep + "/").c_str()), 1);
  Touch("plain");
  EXPECT_EQ(Sys_Mkdir(dir.file("plain/sub").c_str()), 0) << "a parent that is a file";
  EXPECT_EQ(Sys_Mkdir(""), 0);

  EXPECT_EQ(Sys_DirectoryHasContent(deep.c_str()), 0);
  Touch("x/y/z/f");
  EXPECT_EQ(Sys_DirectoryHasContent(deep.c_str()), 1);
  EXPECT_EQ(Sys_DirectoryHasContent(dir.file("missing").c_str()), 0);
  EXPECT_EQ(Sys_DirectoryHasContent(""), 0);
  std::string longPath = dir.path() + "/" + std::string(251, 'l');
  EXPECT_EQ(Sys_DirectoryHasContent(longPath.c_str()), 0) << "paths over 250 characters are refused";
}

TEST(SysPlatformPaths, StoredPathsAndDirname) {
  Sys_SetExeFile(std::string(300, 'p').c_str());
  EXPECT_EQ(strlen(Sys_ExeFile()), 255u) << "cut to 255 characters";
  Sys_SetBinaryPath("/opt/zarvo");
  EXPECT_STREQ(Sys_DefaultAppPath(), "/opt/zarvo");
  Sys_SetDefaultInstallPath("");
  EXPECT_STREQ(Sys_DefaultInstallPath(), Sys_Cwd()) << "no install path: the current directory";
  Sys_SetDefaultInstallPath("/srv/game");
  EXPECT_STREQ(Sys_DefaultInstallPath(), "/srv/game");
  EXPECT_EQ(Sys_DefaultHomePath(), nullptr);
  EXPECT_STREQ(Sys_DefaultCDPath(), "");

  struct Case {
    const char *path, *dirname;
  };
  for (Case c : {Case{"a/b/c", "a/b"}, Case{"a\\b/c\\d", "a\\b/c"}, Case{"name", "name"}, Case{"/x", ""}})
    EXPECT_STREQ(Sys_Dirname(c.path), c.dirname) << c.path;

  char exe[256];
  ASSERT_GT(Sys_ReadExecutablePath(exe, sizeof(exe)), 0);
  EXPECT_EQ(exe[0], '/');
  EXPECT_EQ(Sys_ReadExecutablePath(exe, 2), -1) << "a path that does not fit";
}

TEST(SysPlatformUser, NameOfTheEffectiveUser) {
  const passwd *pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_STREQ(Sys_GetUsername(), pw->pw_name);
}

// ---- Processes -----------------------------------------------------------------------------------

TEST(SysPlatformProcess, CommandLineSplitting) {
  struct Case {
    const char *line;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"a b", {"a", "b"}},
      {"  \"a b\"\tc ", {"a b", "c"}},
      {"\"/x/apps/run me\" \"/x/usermaps/mp a\"", {"/x/apps/run me", "/x/usermaps/mp a"}},
      {"a\\\"b", {"a\"b"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\b", {"a\\b"}},
      {"\"\" x", {"", "x"}},
      {"x;rm -rf /", {"x;rm", "-rf", "/"}},
      {"", {}},
  };
  for (const Case &c : cases) {
    char storage[256];
    char *argv[16];
    int n = Sys_SplitCommandLine(c.line, storage, sizeof(storage), argv, 16);
    std::vector<std::string> got(argv, argv + (n > 0 ? n : 0));
    EXPECT_EQ(got, c.words) << c.line;
  }
  char small[4];
  char *argv[2];
  EXPECT_EQ(Sys_SplitCommandLine("abcdef", small, sizeof(small), argv, 2), -1);
  EXPECT_EQ(Sys_SplitCommandLine("a b c", small, sizeof(small), argv, 2), -1);
}

bool WaitForFile(const std::string &path) {
  for (int i = 0; i < 500; ++i) {
    if (access(path.c_str(), F_OK) == 0) return true;
    usleep(10000);
  }
  return false;
}

TEST(SysPlatformProcess, StartsProgramsWithoutAShellOrInheritedDescriptors) {
  TempDir dir;
  // Quoted words with blanks arrive whole; shell syntax is plain text.
  ASSERT_EQ(Sys_DoStartProcess(("\"/usr/bin/touch\" \"" + dir.file("a b") + "\" " + dir.file("x$(touch") + " " +
                                dir.file("y)"))
                                   .c_str()),
            1);
  ASSERT_TRUE(WaitForFile(dir.file("y)")));
  EXPECT_TRUE(dir.exists("a b"));
  EXPECT_TRUE(dir.exists("x$(touch"));
  EXPECT_FALSE(dir.exists("y")) << "nothing ran the $( ) part";

  // No descriptor of the server reaches the program, and its standard input is /dev/null.
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_GE(dup2(fd, 57), 0);
  std::string script = "ls /proc/self/fd > " + dir.file("fds") + "; readlink /proc/self/fd/0 > " + dir.file("stdin");
  ASSERT_EQ(Sys_DoStartProcess(("/bin/sh -c \"" + script + "\"").c_str()), 1);
  ASSERT_TRUE(WaitForFile(dir.file("stdin")));
  usleep(50000);
  close(57);
  close(fd);
  EXPECT_EQ(dir.read("fds").find("57"), std::string::npos) << dir.read("fds");
  EXPECT_EQ(dir.read("stdin"), "/dev/null\n");
}

TEST(SysPlatformProcess, FailuresAreReported) {
  RunIsolated([] {
    print_capture::Start();
    EXPECT_EQ(Sys_DoStartProcess("/nonexistent/program --flag"), 0);
    EXPECT_NE(print_capture::Take().find("Could not start process: '/nonexistent/program --flag'\n"),
              std::string::npos);
    EXPECT_EQ(Sys_DoStartProcess("   "), 0);
    try {
      Sys_ReplaceProcess("/nonexistent/program");
      ADD_FAILURE() << "returned";
    } catch (const ComErrorJump &e) {
      EXPECT_EQ(e.code, ERR_DROP);
    }
    EXPECT_NE(print_capture::Take().find("Could not start process: '/nonexistent/program' "), std::string::npos);
  });
}

TEST(SysPlatformProcess, ReplaceKeepsThePidAndClosesDescriptors) {
  // The replacement image is the same process: its exit code is this child's. Descriptor 57 is
  // open before the call and must be closed in the new image.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, 57);
        Sys_ReplaceProcess("/bin/sh -c \"test -e /proc/self/fd/57 && exit 3; exit 7\"");
      },
      testing::ExitedWithCode(7), "");
  // A relaunch line starts with the executable's own path, which may hold a blank.
  TempDir dir;
  std::string exe = dir.file("my server");
  ASSERT_EQ(symlink("/bin/sh", exe.c_str()), 0);
  EXPECT_EXIT(
      {
        Sys_SetExeFile(exe.c_str());
        Sys_ReplaceProcess((exe + " -c \"exit 9\"").c_str());
      },
      testing::ExitedWithCode(9), "");
}

// ---- Memory ----------------------------------------------------------------------------------------

TEST(SysPlatformMemory, ReserveCommitDecommitRelease) {
  const size_t page = static_cast<size_t>(Sys_GetPageSize());
  char *base = static_cast<char *>(_VirtualAlloc(nullptr, 16 * page, SYS_MEM_RESERVE, SYS_PAGE_READWRITE));
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(_VirtualAlloc(base + 2 * page + 10, page, SYS_MEM_COMMIT, SYS_PAGE_READWRITE), base + 2 * page)
      << "a commit starts at its page";
  memset(base + 2 * page, 0xAB, 2 * page);  // the range covered two pages
  ASSERT_EQ(_VirtualAlloc(base + 2 * page, page, SYS_MEM_COMMIT, SYS_PAGE_READWRITE), base + 2 * page);
  EXPECT_EQ(static_cast<unsigned char>(base[2 * page]), 0xAB) << "committing again keeps the contents";
  ASSERT_EQ(_VirtualFree(base + 2 * page, page, SYS_MEM_DECOMMIT), 1);
  ASSERT_EQ(_VirtualAlloc(base + 2 * page, page, SYS_MEM_COMMIT, SYS_PAGE_READWRITE), base + 2 * page);
  EXPECT_EQ(base[2 * page], 0) << "recommitted pages read as zero";
  EXPECT_EQ(static_cast<unsigned char>(base[3 * page]), 0xAB) << "the page after was not decommitted";

  int local;
  EXPECT_EQ(_VirtualAlloc(&local, 1, SYS_MEM_COMMIT, SYS_PAGE_READWRITE), nullptr) << "not a reservation";
  EXPECT_EQ(_GetLastError(), static_cast<unsigned>(SYS_ERROR_INVALID_ADDRESS));
  EXPECT_EQ(_VirtualFree(base + page, 0, SYS_MEM_RELEASE), 0) << "release names the base";
  EXPECT_EQ(_VirtualFree(base, page, SYS_MEM_RELEASE), 0) << "release takes size 0";
  EXPECT_EQ(_VirtualFree(base, 0, SYS_MEM_RELEASE), 1);

  void *both = _VirtualAlloc(nullptr, page, SYS_MEM_COMMIT | SYS_MEM_RESERVE, SYS_PAGE_READWRITE);
  ASSERT_NE(both, nullptr);
  static_cast<char *>(both)[page - 1] = 1;
  EXPECT_EQ(_VirtualFree(both, 0, SYS_MEM_RELEASE), 1);
}

TEST(SysPlatformMemory, UncommittedAndReadOnlyPagesFault) {
  const size_t page = static_cast<size_t>(Sys_GetPageSize());
  EXPECT_EXIT(
      {
        char *p = static_cast<char *>(_VirtualAlloc(nullptr, 4 * page, SYS_MEM_RESERVE, SYS_PAGE_READWRITE));
        *reinterpret_cast<volatile char *>(p + page) = 1;
      },
      testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EXIT(
      {
        char *p = static_cast<char *>(
            mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        p[0] = 1;
        if (!Sys_MemoryProtectReadonly(p + 8, 16)) _exit(2);
        if (p[0] != 1) _exit(3);
        *reinterpret_cast<volatile char *>(p) = 2;
      },
      testing::KilledBySignal(SIGSEGV), "");

  char *p = static_cast<char *>(mmap(nullptr, 2 * page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(p, MAP_FAILED);
  EXPECT_EQ(Sys_MemoryProtectWrite(p + page - 1, 2), 1) << "both pages the range touches";
  p[0] = 1;
  p[page] = 1;
  EXPECT_EQ(Sys_MemoryProtectExec(p, static_cast<int>(page)), 1);
  munmap(p, 2 * page);
}

TEST(SysPlatformMemory, FailedProtectionShowsTheSystemError) {
  RunIsolated([] {
    print_capture::Start();
    // A range that is not mapped at all.
    const size_t page = static_cast<size_t>(Sys_GetPageSize());
    char *p = static_cast<char *>(mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    munmap(p, page);
    EXPECT_EQ(Sys_MemoryProtectExec(p, 1), 0);
    EXPECT_NE(print_capture::Take().find("Error in function: Sys_MemoryProtectExec\nThe error is: "),
              std::string::npos);
  });
}

// ---- Shared libraries ----------------------------------------------------------------------------------

TEST(SysPlatformLibrary, LoadLookUpCloseAndTheirErrors) {
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        zarvo_test::IsolateOutput();
        Sys_GetProcedure("cos");
      },
      testing::ExitedWithCode(1), "Attempt to get ProcAddress from invalid or not loaded library");
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        zarvo_test::IsolateOutput();
        Sys_CloseLibrary(nullptr);
      },
      testing::ExitedWithCode(1), "Attempt to close not loaded library");

  char error[256];
  EXPECT_STREQ(Sys_LoadLibraryError(error, sizeof(error)), "an unknown error occurred while loading shared library");
  EXPECT_EQ(Sys_LoadLibrary("/nonexistent/plugin.so"), nullptr);
  EXPECT_NE(std::string(Sys_LoadLibraryError(error, sizeof(error))).find("/nonexistent/plugin.so"),
            std::string::npos);

  void *lib = Sys_LoadLibrary("libm.so.6");
  ASSERT_NE(lib, nullptr);
  auto cosine = reinterpret_cast<double (*)(double)>(Sys_GetProcedure("cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(Sys_GetProcedure("no_such_symbol_here"), nullptr);
  Sys_CloseLibrary(lib);
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        zarvo_test::IsolateOutput();
        Sys_GetProcedure("cos");
      },
      testing::ExitedWithCode(1), "Attempt to get ProcAddress") << "closing forgets the current library";
}

// ---- Random bytes and trusted roots ------------------------------------------------------------------

TEST(SysPlatformRandom, FillsEveryByteAndDiffersEachTime) {
  std::vector<unsigned char> a(4096, 0), b(4096, 0);
  ASSERT_EQ(Sys_RandomBytes(a.data(), static_cast<int>(a.size())), 1);
  ASSERT_EQ(Sys_RandomBytes(b.data(), static_cast<int>(b.size())), 1);
  EXPECT_NE(a, b);
  int zeros = 0;
  for (unsigned char c : a) zeros += c == 0;
  EXPECT_LT(zeros, 64) << "4096 random bytes hold about 16 zeros";
}

struct CertLog {
  std::vector<std::vector<unsigned char>> seen;
  int rejectIndex = -1;
};

int CollectCertificate(void *context, const unsigned char *der, size_t length) {
  auto *log = static_cast<CertLog *>(context);
  log->seen.emplace_back(der, der + length);
  return static_cast<int>(log->seen.size()) - 1 == log->rejectIndex ? -1 : 0;
}

TEST(SysPlatformCertificates, BundleBlocksAreDecodedAndCounted) {
  // "MIIB" decodes to 30 82 01: the start of a DER sequence; a damaged block is skipped.
  std::string bundle =
      "junk before\n"
      "-----BEGIN CERTIFICATE-----\nMIIBAAEC\n-----END CERTIFICATE-----\n"
      "-----BEGIN CERTIFICATE-----\n!!not base64!!\n-----END CERTIFICATE-----\n"
      "-----BEGIN PRIVATE KEY-----\nMIIBAAEC\n-----END PRIVATE KEY-----\n"
      "-----BEGIN CERTIFICATE-----\nMIIBAAEDBA==\n-----END CERTIFICATE-----\n"
      "-----BEGIN CERTIFICATE-----\nMIIB";  // cut off
  CertLog log;
  EXPECT_EQ(Sys_ParseCertificateBundle(bundle.data(), bundle.size(), &log, CollectCertificate), 2);
  ASSERT_EQ(log.seen.size(), 2u);
  EXPECT_EQ(log.seen[0], (std::vector<unsigned char>{0x30, 0x82, 0x01, 0x00, 0x01, 0x02}));
  EXPECT_EQ(log.seen[1], (std::vector<unsigned char>{0x30, 0x82, 0x01, 0x00, 0x01, 0x03, 0x04}));
  CertLog rejecting;
  rejecting.rejectIndex = 0;
  EXPECT_EQ(Sys_ParseCertificateBundle(bundle.data(), bundle.size(), &rejecting, CollectCertificate), 1)
      << "only accepted certificates count";
}

int ParseIntoChain(void *chain, const unsigned char *der, size_t length) {
  return mbedtls_x509_crt_parse_der(static_cast<mbedtls_x509_crt *>(chain), der, length);
}

TEST(SysPlatformCertificates, RootsComeFromSslCertFileIntoARealChain) {
  TempDir dir;
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=zarvo-test "
                    "-days 1 -keyout '" + dir.file("key.pem") + "' -out '" + dir.file("cert.pem") + "' 2>/dev/null";
  if (system(cmd.c_str()) != 0) GTEST_SKIP() << "openssl cannot make a test certificate here";
  RunIsolated([&dir] {
    std::string pem = dir.read("cert.pem");
    dir.write("bundle.pem", pem + "garbage\n" + pem);
    setenv("SSL_CERT_FILE", dir.file("bundle.pem").c_str(), 1);
    mbedtls_x509_crt chain;
    mbedtls_x509_crt_init(&chain);
    EXPECT_EQ(Sys_ReadCertificate(&chain, ParseIntoChain), 2);
    char name[128];
    mbedtls_x509_dn_gets(name, sizeof(name), &chain.subject);
    EXPECT_STREQ(name, "CN=zarvo-test");
    mbedtls_x509_crt_free(&chain);

    setenv("SSL_CERT_FILE", dir.file("missing.pem").c_str(), 1);
    CertLog log;
    EXPECT_EQ(Sys_ReadCertificate(&log, CollectCertificate), 0) << "no bundle, no roots";
  });
}

// ---- File wrappers of the zone reader ------------------------------------------------------------------

struct ReadLog {
  int calls = 0;
  unsigned int error = 0, bytes = 0;
  sysOverlapped_t *overlapped = nullptr;
};
ReadLog readLog;

void OnRead(unsigned int error, unsigned int bytes, sysOverlapped_t *overlapped) {
  ++readLog.calls;
  readLog.error = error;
  readLog.bytes = bytes;
  readLog.overlapped = overlapped;
}

TEST(SysPlatformFileWrappers, ReadsCompleteOnlyInAnAlertableSleep) {
  TempDir dir;
  dir.write("zone.ff", "0123456789");
  struct {
    const char *name;
    int other;
  } record = {nullptr, 0};
  std::string path = dir.file("zone.ff");
  record.name = path.c_str();
  sysFile_t f = _CreateFileA(&record);
  ASSERT_NE(f, SYS_INVALID_FILE);
  unsigned int high = 99;
  EXPECT_EQ(_GetFileSize(f, &high), 10u);
  EXPECT_EQ(high, 0u);

  char buf[8] = {};
  sysOverlapped_t ov = {};
  ov.Offset = 6;
  readLog = ReadLog();
  ASSERT_EQ(_ReadFileEx(f, buf, 8, &ov, OnRead), 1);
  EXPECT_EQ(readLog.calls, 0) << "completions wait for the reader's alertable sleep";
  EXPECT_EQ(_SleepEx(0, 0), 0u);
  EXPECT_EQ(readLog.calls, 0) << "a sleep that is not alertable delivers nothing";
  EXPECT_EQ(_SleepEx(SYS_INFINITE, 1), SYS_WAIT_IO_COMPLETION);
  EXPECT_EQ(readLog.calls, 1);
  EXPECT_EQ(readLog.bytes, 4u);
  EXPECT_EQ(readLog.error, 0u);
  EXPECT_EQ(readLog.overlapped, &ov);
  EXPECT_EQ(std::string(buf, 4), "6789");

  ov.Offset = 10;
  ASSERT_EQ(_ReadFileEx(f, buf, 8, &ov, OnRead), 1);
  EXPECT_EQ(_SleepEx(SYS_INFINITE, 1), SYS_WAIT_IO_COMPLETION);
  EXPECT_EQ(readLog.error, static_cast<unsigned>(SYS_ERROR_HANDLE_EOF));
  EXPECT_EQ(readLog.bytes, 0u);
  EXPECT_EQ(_CloseHandle(f), 1);

  // Sizes past 4 GB come back in two halves.
  int big = open(dir.file("big.ff").c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_EQ(ftruncate(big, (5LL << 30) + 3), 0);
  EXPECT_EQ(_GetFileSize(big, &high), 3u + (1u << 30));
  EXPECT_EQ(high, 1u);
  close(big);

  std::string missing = dir.file("missing.ff");
  record.name = missing.c_str();
  EXPECT_EQ(_CreateFileA(&record), SYS_INVALID_FILE);
  EXPECT_EQ(_GetLastError(), static_cast<unsigned>(SYS_ERROR_FILE_NOT_FOUND));
}

TEST(SysPlatformFileWrappers, AttributesFollowTheModeBits) {
  TempDir dir;
  dir.write("f", "x");
  std::string f = dir.file("f");
  EXPECT_EQ(_GetFileAttributesA(f.c_str()), static_cast<unsigned>(SYS_FILE_ATTRIBUTE_NORMAL));
  ASSERT_EQ(_SetFileAttributesA(f.c_str(), SYS_FILE_ATTRIBUTE_READONLY), 1);
  EXPECT_EQ(_GetFileAttributesA(f.c_str()), static_cast<unsigned>(SYS_FILE_ATTRIBUTE_READONLY));
  ASSERT_EQ(_SetFileAttributesA(f.c_str(), SYS_FILE_ATTRIBUTE_NORMAL), 1);
  EXPECT_EQ(_GetFileAttributesA(f.c_str()), static_cast<unsigned>(SYS_FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(_GetFileAttributesA(dir.path().c_str()), static_cast<unsigned>(SYS_FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(_GetFileAttributesA(dir.file("none").c_str()), SYS_INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(_GetLastError(), static_cast<unsigned>(SYS_ERROR_FILE_NOT_FOUND));
  _SetLastError(1234);
  EXPECT_EQ(_GetLastError(), 1234u);
}

}  // namespace
