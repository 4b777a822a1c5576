// Log files on a real scratch home: the console log's header, CR LF lines and rotation, the
// logfile modes, the appended administrative and enter/leave logs, the game log, and that nothing
// queued is lost under a flood of prints from several threads, at quit or at a fatal error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/logfile.h"
#include "support/process.h"
#include "tests/core/fs_fixture.h"

extern cvar_record_t *com_logfile;

namespace {

const char *const kLogfileNames[] = {"disabled", "async file write", "sync file write", nullptr};

// The asctime form: "Www Mmm dd hh:mm:ss yyyy".
const char kAsctime[] = "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}";

class LogfileTest : public fs_test::FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    if (!com_logfile) com_logfile = Cvar_RegisterEnum("logfile", kLogfileNames, 0, 0, "Write to logfile");
    Cvar_SetEnum(com_logfile, 0);
    MinimalMain();
    Start();
  }
  void TearDown() override {
    Com_CloseLogFiles();
    FsTest::TearDown();
  }
  // OS path of a log below the home path's game directory.
  static std::string LogPath(const char *name) {
    char ospath[MAX_OSPATH];
    FS_BuildOSPathForThread(Cvar_VariableString("fs_homepath"), "", name, ospath, 0);
    return ospath;
  }
  static std::string ReadLog(const char *name) { return fs_test::ReadOSFile(LogPath(name)); }
  // The text after the header "\r\nLogfile opened on <time><lineEnd>\r\n\r\n"; "<no header>"
  // when the file does not begin with one.
  static std::string AfterHeader(const std::string &text, const char *lineEnd) {
    std::smatch m;
    std::regex header(std::string("^\r\nLogfile opened on ") + kAsctime + lineEnd + "\r\n\r\n");
    if (!std::regex_search(text, m, header)) return "<no header>";
    return m.suffix();
  }
};

TEST_F(LogfileTest, ConsoleLogHasHeaderCrLfLinesAndRotatesThePreviousOne) {
  fs_test::WriteFile(LogPath("arconsole.log"), "previous run\r\n");
  fs_test::WriteFile(LogPath("arconsole.log.old"), "older run\r\n");
  Cvar_SetEnum(com_logfile, 1);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "first line\n");
  Com_Printf(CON_CHANNEL_SYSTEM, "second %d\nthird\n", 2);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "no newline");
  Com_PrintMessage(CON_CHANNEL_LOGFILEONLY, " end\n", MSG_DEFAULT);
  Com_CloseLogFiles();

  EXPECT_EQ(AfterHeader(ReadLog("arconsole.log"), "\n"), "first line\r\nsecond 2\r\nthird\r\nno newline end\r\n");
  EXPECT_EQ(ReadLog("arconsole.log.old"), "previous run\r\n");
  EXPECT_EQ(com_logfile->current.integer, 0) << "closing turns logging off";
}

TEST_F(LogfileTest, NothingIsLoggedWhileDisabledAndTheLogOpensAtTheFirstMessageAfter) {
  Com_Printf(CON_CHANNEL_DONT_FILTER, "hidden\n");
  Com_PrintAdministrativeLog("hidden admin\n");
  SV_EnterLeaveLog("hidden %s", "player");
  EXPECT_FALSE(fs_test::Exists(LogPath("arconsole.log")));
  EXPECT_FALSE(fs_test::Exists(LogPath("adminactions.log")));
  EXPECT_FALSE(fs_test::Exists(LogPath("enterleave.log")));

  Cvar_SetEnum(com_logfile, 1);
  Com_PrintMessage(CON_CHANNEL_LOGFILEONLY, "shown\n", MSG_DEFAULT);
  Cvar_SetEnum(com_logfile, 0);
  Com_PrintMessage(CON_CHANNEL_LOGFILEONLY, "hidden again\n", MSG_DEFAULT);
  Com_CloseLogFiles();
  EXPECT_EQ(AfterHeader(ReadLog("arconsole.log"), "\n"), "shown\r\n");
}

TEST_F(LogfileTest, MessagesBeforeTheFilesystemAreNotLogged) {
  FS_Shutdown();
  Cvar_SetEnum(com_logfile, 1);
  Com_PrintMessage(CON_CHANNEL_LOGFILEONLY, "too early\n", MSG_DEFAULT);
  EXPECT_EQ(Com_OpenGameLogfile("games_mp.log", 'a', qtrue), 0);
  Start();
  Com_PrintMessage(CON_CHANNEL_LOGFILEONLY, "in time\n", MSG_DEFAULT);
  Com_CloseLogFiles();
  std::string body = AfterHeader(ReadLog("arconsole.log"), "\n");
  EXPECT_EQ(body.find("too early"), std::string::npos) << body;
  EXPECT_EQ(body.substr(body.size() - 9), "in time\r\n") << body;
}

TEST_F(LogfileTest, AFloodFromSeveralThreadsLosesAndMixesNothing) {
  constexpr int kThreads = 4;
  constexpr int kLines = 5000;
  Cvar_SetEnum(com_logfile, 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      char line[128];
      for (int i = 0; i < kLines; ++i) {
        snprintf(line, sizeof(line), "thread %d line %d padding-padding-padding-padding\n", t, i);
        Com_PrintMessage(CON_CHANNEL_LOGFILEONLY, line, MSG_DEFAULT);
      }
    });
  }
  for (std::thread &th : threads) th.join();
  Com_CloseLogFiles();

  std::string body = AfterHeader(ReadLog("arconsole.log"), "\n");
  std::vector<int> next(kThreads, 0);
  size_t pos = 0;
  int total = 0;
  while (pos < body.size()) {
    size_t end = body.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos) << "a line without its CR LF at " << pos;
    int t = -1, i = -1;
    std::string line = body.substr(pos, end - pos);
    ASSERT_EQ(sscanf(line.c_str(), "thread %d line %d padding-padding-padding-padding", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    ASSERT_EQ(i, next[t]) << "lines of one thread arrive whole and in order";
    ++next[t];
    ++total;
    pos = end + 2;
  }
  EXPECT_EQ(total, kThreads * kLines);
}

// The main thread never waits for the writer: what finds the ring full is dropped whole, and a
// warning with the count stands where it was dropped. Whether any is dropped depends on the disk;
// either way every line arrives whole, in order, and each gap is accounted for by its warning.
TEST_F(LogfileTest, TheMainThreadDropsWholeMessagesWithACountedWarningRatherThanWait) {
  constexpr int kLines = 200000;
  Cvar_SetEnum(com_logfile, 2);
  char line[128];
  for (int i = 0; i < kLines; ++i) {
    snprintf(line, sizeof(line), "main line %d padding-padding-padding-padding-padding\n", i);
    Com_PrintMessage(CON_CHANNEL_LOGFILEONLY, line, MSG_DEFAULT);
  }
  Com_CloseLogFiles();
  const std::string body = AfterHeader(ReadLog("arconsole.log"), "\n");
  int next = 0, written = 0, dropped = 0, owed = 0;
  for (size_t pos = 0; pos < body.size();) {
    const size_t end = body.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos) << "a line without its CR LF at " << pos;
    const std::string text = body.substr(pos, end - pos);
    pos = end + 2;
    int i = -1, count = -1, bytes = -1;
    if (sscanf(text.c_str(), "Warning: %d log messages (%d bytes) dropped: the log writer fell behind", &count,
               &bytes) == 2) {
      EXPECT_GT(count, 0) << text;
      EXPECT_GE(bytes, count * static_cast<int>(strlen("main line 0 padding-padding-padding-padding-padding\r\n")))
          << "whole messages only (" << text << ")";
      owed += count;
      dropped += count;
      continue;
    }
    ASSERT_EQ(sscanf(text.c_str(), "main line %d padding-padding-padding-padding-padding", &i), 1) << text;
    ASSERT_EQ(i, next + owed) << "a gap without its warning";
    next = i + 1;
    owed = 0;
    ++written;
  }
  EXPECT_EQ(written + dropped, kLines) << "lines are written or accounted for as dropped, the last ones at close";
}

TEST_F(LogfileTest, MessagesLargerThanTheRingArriveWhole) {
  std::string big;
  for (int i = 0; i < 3; ++i) big += std::string(9000, static_cast<char>('a' + i)) + "\n";
  Cvar_SetEnum(com_logfile, 1);
  Com_PrintMessage(CON_CHANNEL_LOGFILEONLY, big.c_str(), MSG_DEFAULT);
  Com_PrintMessage(CON_CHANNEL_LOGFILEONLY, "after\n", MSG_DEFAULT);
  Com_CloseLogFiles();
  std::string want;
  for (int i = 0; i < 3; ++i) want += std::string(9000, static_cast<char>('a' + i)) + "\r\n";
  EXPECT_EQ(AfterHeader(ReadLog("arconsole.log"), "\n"), want + "after\r\n");
}

TEST_F(LogfileTest, SyncModeReachesTheFileWithoutClosing) {
  Cvar_SetEnum(com_logfile, 2);
  Com_PrintMessage(CON_CHANNEL_LOGFILEONLY, "written at once\n", MSG_DEFAULT);
  std::string text;
  for (int waited = 0; waited < 5000; waited += 10) {
    text = ReadLog("arconsole.log");
    if (text.find("written at once\r\n") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(AfterHeader(text, "\n"), "written at once\r\n");
}

// The main thread wakes the writer only once a good part of the ring is filled: below that the
// writer comes by itself, and the text moves on to the file (here past the file's own stdio
// buffer) within a fraction of a second, not only at close.
TEST_F(LogfileTest, TextBelowTheWakeMarkStillMovesOnWithoutAClose) {
  Cvar_SetEnum(com_logfile, 1);
  char line[64];
  for (int i = 0; i < 400; ++i) {  // about 20 KB, below the mark
    snprintf(line, sizeof(line), "quiet line %03d padding-padding-padding-padding\n", i);
    Com_PrintMessage(CON_CHANNEL_LOGFILEONLY, line, MSG_DEFAULT);
  }
  size_t size = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    size = ReadLog("arconsole.log").size();
    if (size >= 12000) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(size, 12000u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  Com_CloseLogFiles();
  EXPECT_EQ(AfterHeader(ReadLog("arconsole.log"), "\n").size(), 400 * (strlen(line) + 1)) << "LF became CR LF";
}

// Voluntary switches of every thread of this process but the caller: each is a wake-up.
long long OtherThreadsWakeups() {
  long long total = 0;
  const std::string self = std::to_string(gettid());
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += atoll(line.c_str() + 24);
    }
  }
  return total;
}

TEST_F(LogfileTest, TheWriterSleepsWhileNothingIsQueuedAndTheNextTextStillMovesOnAtOnce) {
  Cvar_SetEnum(com_logfile, 1);
  // About 20 KB a batch, below the wake mark: only the writer's own coming moves it on (the file
  // shows it as its buffer fills).
  const auto printBatch = [] {
    char line[64];
    for (int i = 0; i < 400; ++i) {
      snprintf(line, sizeof(line), "quiet line %03d padding-padding-padding-padding\n", i);
      Com_PrintMessage(CON_CHANNEL_LOGFILEONLY, line, MSG_DEFAULT);
    }
  };
  const auto waitForSize = [](size_t size) {
    const auto start = std::chrono::steady_clock::now();
    while (ReadLog("arconsole.log").size() < size && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::chrono::steady_clock::now() - start;
  };
  printBatch();
  waitForSize(12000);
  const size_t first = ReadLog("arconsole.log").size();
  ASSERT_GE(first, 12000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the writer has found the rings empty
  const long long before = OtherThreadsWakeups();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_LE(OtherThreadsWakeups() - before, 3) << "a writer on its timer wakes some 12 times";
  printBatch();
  EXPECT_LT(waitForSize(first + 12000), std::chrono::milliseconds(500));
  Com_CloseLogFiles();
  EXPECT_EQ(AfterHeader(ReadLog("arconsole.log"), "\n").size(), 2 * 400 * 48u);
}

TEST_F(LogfileTest, AdministrativeLogIsAppendedWithAHeaderPerOpening) {
  Cvar_SetEnum(com_logfile, 1);
  Com_PrintAdministrativeLog("bob kicked alice\n");
  Com_CloseLogFiles();
  Cvar_SetEnum(com_logfile, 1);
  Com_PrintAdministrativeLog("bob banned eve\n");
  Com_CloseLogFiles();

  std::string text = ReadLog("adminactions.log");
  std::string first = AfterHeader(text, "");
  ASSERT_EQ(first.substr(0, 18), "bob kicked alice\r\n");
  EXPECT_EQ(AfterHeader(first.substr(18), ""), "bob banned eve\r\n");
}

TEST_F(LogfileTest, EnterLeaveLinesCarryTheLocalTime) {
  Cvar_SetEnum(com_logfile, 1);
  SV_EnterLeaveLog("Player %s connected", "bob");
  SV_EnterLeaveLog("Player %s entered the game\nwith a second line", "bob");
  Com_CloseLogFiles();
  std::string body = AfterHeader(ReadLog("enterleave.log"), "");
  std::regex lines(std::string("^") + kAsctime + ": Player bob connected\r\n" + kAsctime +
                   ": Player bob entered the game\r\nwith a second line\r\n$");
  EXPECT_TRUE(std::regex_match(body, lines)) << body;
}

TEST_F(LogfileTest, GameLogIsWrittenAsGivenAndOnlyWhileOpen) {
  Com_WriteGameLogfile("not open\n", 9);
  FileHandle f = Com_OpenGameLogfile("games_mp.log", 'a', qfalse);
  ASSERT_NE(f, 0);
  Com_WriteGameLogfile("0:00 InitGame\n0:01 J;1;bob\n", 27);
  Com_WriteGameLogfile("cut here and not here", 8);
  Com_CloseGameLogfile();
  Com_WriteGameLogfile("closed\n", 7);
  EXPECT_EQ(ReadLog("games_mp.log"), "0:00 InitGame\n0:01 J;1;bob\ncut here");
}

// Every log may hold players' addresses: each is written readable by its owner alone, whatever the
// umask, also where an older run left the file readable by all.
TEST_F(LogfileTest, EveryLogIsItsOwnersAloneAlsoOneLeftReadableByAll) {
  struct Writer {
    const char *file;
    void (*write)();
  };
  const Writer writers[] = {
      {"arconsole.log", [] { Com_Printf(CON_CHANNEL_DONT_FILTER, "connect from 192.0.2.7\n"); }},
      {"adminactions.log", [] { Com_PrintAdministrativeLog("kicked 192.0.2.7\n"); }},
      {"enterleave.log", [] { SV_EnterLeaveLog("Player %s entered", "192.0.2.7"); }},
      {"games_mp.log",
       [] {
         Com_OpenGameLogfile("games_mp.log", 'a', qfalse);
         Com_WriteGameLogfile("J;192.0.2.7\n", 12);
       }},
      {"games_new.log",
       [] {
         Com_OpenGameLogfile("games_new.log", 'w', qtrue);
         Com_WriteGameLogfile("J;192.0.2.7\n", 12);
       }},
  };
  const mode_t umaskBefore = umask(022);
  for (bool leftReadable : {false, true}) {
    for (const Writer &w : writers) {
      SCOPED_TRACE(std::string(w.file) + (leftReadable ? " left readable by all" : " made anew"));
      const std::string path = LogPath(w.file);
      std::filesystem::remove(path);
      std::filesystem::remove(path + ".old");
      if (leftReadable) {
        fs_test::WriteFile(path, "older run\r\n");
        chmod(path.c_str(), 0644);
      }
      Cvar_SetEnum(com_logfile, 1);
      w.write();
      Com_CloseLogFiles();
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_NE(fs_test::ReadOSFile(path).find("192.0.2.7"), std::string::npos);
    }
  }
  umask(umaskBefore);
}

// Rotation by copying a log and truncating it in place (the server keeps its logs open): the lines
// after the truncation begin the file, with no hole of zeros before them.
TEST_F(LogfileTest, ALogTruncatedInPlaceGoesOnAtItsStart) {
  const std::string path = LogPath("arconsole.log");
  Cvar_SetEnum(com_logfile, 2);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "before the rotation\n");
  for (int waited = 0; fs_test::ReadOSFile(path).find("before the rotation") == std::string::npos; waited += 10) {
    ASSERT_LT(waited, 5000) << "the synchronous log never reached the disk";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "after the rotation\n");
  Com_CloseLogFiles();
  EXPECT_EQ(fs_test::ReadOSFile(path), "after the rotation\r\n");
}

// The real program: whatever was printed before quit or a fatal error is in the log.
TEST(LogfileProcessTest, QueuedLinesSurviveQuitAndAFatalError) {
  constexpr int kLines = 3000;
  struct {
    const char *last;
    int exitCode;
  } cases[] = {{"quit", 0}, {"error", 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.last);
    zarvo_test::TempDir dir;
    zarvo_test::MakeMinimalBase(dir);
    std::string flood;
    for (int i = 0; i < kLines; ++i) flood += "echo flood line " + std::to_string(i) + "\n";
    dir.write("base/main/flood.cfg", flood);
    auto r = zarvo_test::RunServer(dir, {"+set", "logfile", "1", "+set", "developer", "1", "+exec", "flood", std::string("+") + c.last});
    ASSERT_FALSE(r.timedOut) << r.out;
    EXPECT_EQ(r.exitCode, c.exitCode);

    std::string log;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.file("home"))) {
      if (entry.path().filename() == "arconsole.log") log = fs_test::ReadOSFile(entry.path().string());
    }
    ASSERT_FALSE(log.empty()) << "no arconsole.log below the home path";
    int found = 0;
    for (int i = 0; i < kLines; ++i) {
      if (log.find("flood line " + std::to_string(i) + "\r\n") != std::string::npos) ++found;
    }
    EXPECT_EQ(found, kLines);
  }
}

}  // namespace
