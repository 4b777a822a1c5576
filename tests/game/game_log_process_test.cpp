// The game log of a running server on the sample game: a map start appends the separator and the
// InitGame line with the server's info string, an operator script's logprint reaches the file
// (on the disk at once with g_logSync), the file is its owner's alone, and an empty g_log leaves
// it untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

using zarvo_test::ServerProcess;
using zarvo_test::TempDir;

const char *const kSpawnEnd = "-----------------------------------\n";
// The operator's script and the line it logs at the first frame of each map ("%" kept as text).
const char *const kLogScript = "main()\n{\n  logprint(\"ScriptLine;\", \"100%s\", \"\\n\");\n}\n";
const char *const kLogPrint = " ScriptLine;100%s\r\n";

std::string SampleBase() { return std::filesystem::path(ZARVO_BINARY).parent_path().string() + "/sample-base"; }

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every game log below the home folder.
std::vector<std::string> GameLogs(const std::string &home) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto &e : std::filesystem::recursive_directory_iterator(home, ec)) {
    if (e.path().filename() == "games_mp.log") found.push_back(e.path().string());
  }
  return found;
}

// The text begins with a level-time stamp ("%3i:%i%i ") and goes on with rest.
bool Stamped(const std::string &text, const std::string &rest) {
  const auto digit = [&](size_t i) { return isdigit(static_cast<unsigned char>(text[i])) != 0; };
  return text.size() >= 7 && text[3] == ':' && digit(2) && digit(4) && digit(5) && text[6] == ' ' &&
         text.compare(7, rest.size(), rest) == 0;
}

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Starts the sample map, waits until it runs and the operator's script has run, quits; returns
// the output.
// expectedLines: how many of the script's lines the file must show while the map runs.
std::string RunSampleMap(const TempDir &dir, const std::vector<std::string> &extra, size_t expectedLines) {
  dir.write("home/userraw/scripts/logline.gsc", kLogScript);
  std::vector<std::string> args = {
      "-nogui",      "+set",           "fs_basepath", SampleBase(), "+set",
      "fs_homepath", dir.file("home"), "+set",        "net_port",   std::to_string(zarvo_test::FreeGamePort())};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"+map", "mp_sample"});
  ServerProcess server(args, dir.path());
  EXPECT_TRUE(server.waitFor(kSpawnEnd, 30000)) << server.output();
  // The custom script runs on the first frame. With g_logSync its line is on the disk at once;
  // otherwise the file gets it by the time the map ends.
  bool logged = expectedLines == 0;
  for (int waited = 0; waited < 10000 && !logged; waited += 50) {
    const std::vector<std::string> logs = GameLogs(dir.file("home"));
    logged = logs.size() == 1 && Count(ReadFile(logs[0]), kLogPrint) >= expectedLines;
    if (!logged) server.waitFor("\x01 never printed", 50);
  }
  EXPECT_TRUE(logged) << "the script's line is not in the game log while the map runs";
  server.send("echo map-running\n");
  EXPECT_TRUE(server.waitFor("map-running", 10000)) << server.output();
  server.send("quit\n");
  const zarvo_test::ProcessResult r = server.wait(20000);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  return r.out;
}

}  // namespace

TEST(GameLogProcess, MapStartsAppendTheirLinesAndAnEmptyNameWritesNothing) {
  TempDir dir;
  // The sample's own settings write synchronously (default_mp.cfg sets g_logSync), so that log
  // readers see each line as it happens.
  RunSampleMap(dir, {}, 1);
  const std::vector<std::string> logs = GameLogs(dir.file("home"));
  ASSERT_EQ(logs.size(), 1u);
  struct stat st{};
  ASSERT_EQ(stat(logs[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string first = dir.read(logs[0].substr(dir.path().size() + 1));
  // The separator and the InitGame line, each after a level-time stamp.
  const size_t lineEnd = first.find("\r\n");
  ASSERT_NE(lineEnd, std::string::npos) << first;
  EXPECT_TRUE(Stamped(first.substr(0, lineEnd), std::string(60, '-'))) << first;
  EXPECT_EQ(lineEnd, 67u);
  EXPECT_TRUE(Stamped(first.substr(lineEnd + 2), "InitGame: \\")) << first;
  EXPECT_NE(first.find("\\mapname\\mp_sample\\"), std::string::npos) << first;
  EXPECT_NE(first.find("\\g_gametype\\war\\"), std::string::npos) << first;
  EXPECT_NE(first.find("\\g_logTimeStampInSeconds\\0\r\n"), std::string::npos) << first;
  EXPECT_EQ(Count(first, kLogPrint), 1u) << first;
  // Every line feed of the file comes with its carriage return.
  EXPECT_EQ(Count(first, "\n"), Count(first, "\r\n"));

  // A second start appends; one without a log name leaves the file as it was.
  RunSampleMap(dir, {"+set", "g_logSync", "0", "+set", "g_logTimeStampInSeconds", "1"}, 0);
  const std::string second = dir.read(logs[0].substr(dir.path().size() + 1));
  ASSERT_EQ(second.rfind(first, 0), 0u);
  EXPECT_NE(second.find("\\g_logTimeStampInSeconds\\1\r\n", first.size()), std::string::npos) << second;
  EXPECT_EQ(Count(second, "InitGame: "), 2u);
  EXPECT_EQ(Count(second, kLogPrint), 2u);
  const std::string out = RunSampleMap(dir, {"+set", "g_log", "\"\""}, 0);
  EXPECT_NE(out.find("Not logging to disk.\n"), std::string::npos) << out;
  EXPECT_EQ(dir.read(logs[0].substr(dir.path().size() + 1)), second);
}
