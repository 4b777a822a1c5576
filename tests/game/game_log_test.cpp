// The game log: its time stamps, the file in the home path's game folder (owner-only, appended,
// CR LF), its first lines, the redirects that see every line with or without a file, and the
// 1024-byte line.
#include <sys/stat.h>

#include <climits>
#include <cstdarg>
#include <ctime>
#include <random>
#include <vector>

#include "core/common_helpers.h"
#include "game_cvars_fixture.h"

namespace {

std::string Stamp(int levelTime, int inSeconds) {
  char out[64];
  const int length = G_LogTimeStamp(out, sizeof(out), levelTime, inSeconds);
  EXPECT_EQ(length, static_cast<int>(strlen(out)));
  return out;
}

// What the formatter writes, with no note of a short buffer.
int Format(char *out, size_t size, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int length = Ar_vsnprintf(out, size, fmt, args);
  va_end(args);
  return length;
}

// The folder of the home path that the filesystem writes to.
std::string GameFolder(const std::string &home) { return home + "/" + fs_gamedir; }

unsigned Mode(const std::string &path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST_F(GameCvarTest, LevelTimeStampsAreMinutesTensAndSeconds) {
  const std::pair<int, const char *> cases[] = {
      {0, "  0:00 "},      {59999, "  0:59 "},   {60000, "  1:00 "},
      {725000, " 12:05 "}, {6000000, "100:00 "}, {59999999, "999:59 "},
  };
  for (const auto &[time, expected] : cases) EXPECT_EQ(Stamp(time, 0), expected) << time;
}

TEST_F(GameCvarTest, LevelTimeStampsOfEveryKindOfTimeAreTheFormattersOwn) {
  // Every level time the digit-by-digit stamp writes, its edges and beyond, and small buffers.
  std::vector<int> times = {0, 1, 999, 1000, 9999, 10000, 59999, 60000, 599999, 600000, 5999999, 6000000,
                            59999999, 60000000, 60000001, INT_MAX, -1, -999, -1000, -60000, INT_MIN};
  const size_t edges = times.size();
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) times.push_back(static_cast<int>(rng() % 70000000u) - 1000000);
  for (size_t t = 0; t < times.size(); ++t) {
    const int time = times[t];
    for (const int size : {64, 9, 8, 7, 4}) {
      if (size < 8 && t >= edges) continue;  // a short buffer is noted on the console each time
      const int minutes = time / 60000;
      const int seconds = time / 1000 - minutes * 60;
      char expected[64], stamp[64];
      memset(expected, 'x', sizeof(expected));
      memset(stamp, 'x', sizeof(stamp));
      const int expectedLength = Format(expected, static_cast<size_t>(size), "%3i:%i%i ", minutes, seconds / 10,
                                             seconds % 10);
      const int length = G_LogTimeStamp(stamp, size, time, 0);
      ASSERT_EQ(length, expectedLength) << time << " in " << size;
      ASSERT_EQ(memcmp(stamp, expected, sizeof(stamp)), 0) << time << " in " << size << ": " << stamp;
    }
  }
}

TEST_F(GameCvarTest, RealTimeStampsAreSecondsSince1970) {
  const long before = static_cast<long>(Com_GetRealtime());
  const std::string stamp = Stamp(725000, 1);
  ASSERT_EQ(stamp.back(), ' ');
  const long seconds = std::stol(stamp);
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, static_cast<long>(Com_GetRealtime()));
  EXPECT_EQ(stamp, std::to_string(seconds) + " ");
}

TEST_F(GameCvarTest, LogFileIsOwnerOnlyAppendedAndEndsLinesWithCrLf) {
  const std::string path = GameFolder(home_) + "/games_mp.log";
  // An earlier run's log, readable by everybody: kept, and narrowed before the new lines.
  fs_test::WriteFile(path, "old\r\n");
  chmod(path.c_str(), 0644);
  G_OpenLogFile();
  G_LogPrintf("Kill;a;b\nsecond line\n");
  G_CloseLogFile();
  EXPECT_EQ(Mode(path), 0600u);
  const std::string stamp = Stamp(G_GetLevelTime(), 0);
  char info[1024];
  SV_GetServerinfo(info, sizeof(info));
  const std::string expected = "old\r\n" + stamp + "------------------------------------------------------------\r\n" +
                               stamp + "InitGame: " + info + "\\g_logTimeStampInSeconds\\0\r\n" + stamp +
                               "Kill;a;b\r\nsecond line\r\n";
  EXPECT_EQ(fs_test::ReadOSFile(path), expected);
  // The redirects saw the same lines with their own line feeds.
  std::string lines;
  for (const std::string &line :
       {stamp + std::string(60, '-') + "\n", stamp + "InitGame: " + info + "\\g_logTimeStampInSeconds\\0\n",
        stamp + "Kill;a;b\nsecond line\n"}) {
    lines += std::to_string(line.size()) + ":" + line;
  }
  EXPECT_EQ(game_test::RedirectedLines(), lines);
}

TEST_F(GameCvarTest, NewLogFileIsOwnerOnlyAndNamedByTheCvar) {
  Cvar_Set("g_log", "logs/match.log");
  Cvar_Set("g_logTimeStampInSeconds", "1");
  G_OpenLogFile();
  G_CloseLogFile();
  const std::string path = GameFolder(home_) + "/logs/match.log";
  EXPECT_EQ(Mode(path), 0600u);
  const std::string text = fs_test::ReadOSFile(path);
  EXPECT_NE(text.find("\\g_logTimeStampInSeconds\\1\r\n"), std::string::npos) << text;
  EXPECT_FALSE(fs_test::Exists(GameFolder(home_) + "/games_mp.log"));
  Cvar_ResetVar(g_log);
  Cvar_ResetVar(g_logTimeStampInSeconds);
}

TEST_F(GameCvarTest, WithoutALogFileTheRedirectsStillReceiveEveryLine) {
  Cvar_Set("g_log", "");
  G_OpenLogFile();
  EXPECT_EQ(print_capture::Take(), "Not logging to disk.\n");
  G_LogPrintf("say;%s;%d\n", "x", 3);
  const std::string stamp = Stamp(G_GetLevelTime(), 0);
  EXPECT_EQ(game_test::RedirectedLines(), std::to_string(stamp.size() + 8) + ":" + stamp + "say;x;3\n");
  for (const auto &entry : std::filesystem::recursive_directory_iterator(home_)) {
    EXPECT_EQ(entry.path().extension(), ".cfg") << entry.path();
  }
  Cvar_ResetVar(g_log);
}

TEST_F(GameCvarTest, AnUnopenableLogOnlyWarns) {
  // A folder where the file would be: the open fails, logging goes to the redirects alone.
  std::filesystem::create_directories(GameFolder(home_) + "/games_mp.log");
  G_OpenLogFile();
  EXPECT_NE(print_capture::Take().find("WARNING: Couldn't open logfile: games_mp.log\n"), std::string::npos);
  G_LogPrintf("x\n");
  EXPECT_NE(game_test::RedirectedLines().find("x\n"), std::string::npos);
}

TEST_F(GameCvarTest, ALongMessageIsCutToTheLine) {
  Cvar_Set("g_log", "");
  G_OpenLogFile();
  const std::string text(2000, 'm');
  G_LogPrintf("%s\n", text.c_str());
  const std::string stamp = Stamp(G_GetLevelTime(), 0);
  EXPECT_EQ(game_test::RedirectedLines(), "1023:" + stamp + text.substr(0, 1023 - stamp.size()));
  Cvar_ResetVar(g_log);
}
