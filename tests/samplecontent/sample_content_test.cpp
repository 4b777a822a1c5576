// The sample game folder as the server finds it: a base archive and an English one, the same bytes
// on every run of the generator; every script a map start loads with each label the loader binds,
// every script function another script names, a description for each game type and a game type
// list that names them all, a default configuration whose rotation plays what the folder holds and
// whose saved settings come last, and a whole English string package.
#include <gtest/gtest.h>
#include <unzip.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/ar_parse.h"
#include "core/arshared.h"
#include "core/filesystem.h"
#include "tests/samplecontent/sample_fixture.h"

namespace {

using sample_test::Lines;
using sample_test::Tokens;
using sample_test::SampleFiles;

// The names of the archive's entries, read with the library the server reads archives with.
std::vector<std::string> ArchiveNames() {
  std::vector<std::string> names;
  unzFile zip = unzOpen((sample_test::SampleBase() + "/main/kx_sample.kxd").c_str());
  if (!zip) return names;
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    char name[256];
    unz_file_info info;
    if (unzGetCurrentFileInfo(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) == UNZ_OK) names.push_back(name);
  }
  unzClose(zip);
  return names;
}

// Whether the script text defines the function: names are case-insensitive, a definition is a
// name and its parameter list at the start of a line.
bool DefinesFunction(const std::string &text, const std::string &name) {
  return std::regex_search(text, std::regex("(^|\n)" + name + "[ \t]*\\(", std::regex::icase));
}

class SampleContent : public SampleFiles {};

std::string ReadOSFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SampleGenerator, WritesTheSameFilesOnEveryRunAsTheBuildHolds) {
  // The server advertises the archives' and zones' checksums to clients: a rebuild must not change them.
  const std::string generator =
      std::filesystem::path(ZARVO_BINARY).parent_path().string() + "/tools/samplecontent/samplecontent";
  const std::string content = std::string(ZARVO_SOURCE_DIR) + "/tools/samplecontent/content";
  const std::string root = zarvo_test::MakeScratchFolder("zarvo-generator-XXXXXX");
  ASSERT_FALSE(root.empty());
  for (const char *run : {"a", "b"}) {
    const std::string command = "'" + generator + "' '" + content + "' '" + root + "/" + run + "'";
    ASSERT_EQ(system(command.c_str()), 0) << command;
  }
  for (const char *archive : {"/main/kx_sample.kxd", "/main/localized_english_sample.kxd", "/zone/mp_sample.ff",
                              "/zone/common_mp.ff", "/zone/localized_code_post_gfx_mp.ff",
                              "/zone/code_post_gfx_mp.ff"}) {
    const std::string first = ReadOSFile(root + "/a" + archive);
    EXPECT_FALSE(first.empty()) << archive;
    EXPECT_TRUE(first == ReadOSFile(root + "/b" + archive)) << archive;
    EXPECT_TRUE(first == ReadOSFile(sample_test::SampleBase() + archive)) << archive;
    EXPECT_FALSE(std::filesystem::exists(root + "/a" + archive + ".tmp"));
  }
  // An archive whose folder is gone from the content goes from the game folder too.
  sample_test::WriteText(root + "/a/main/kx_old.kxd", "");
  ASSERT_EQ(system(("'" + generator + "' '" + content + "' '" + root + "/a'").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(root + "/a/main/kx_old.kxd"));
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

TEST_F(SampleContent, TheBaseFolderHoldsTheBaseArchiveAndAnEnglishOne) {
  std::set<std::string> archives;
  for (const auto &e : std::filesystem::directory_iterator(sample_test::SampleBase() + "/main")) {
    archives.insert(e.path().filename().string());
  }
  EXPECT_EQ(archives, (std::set<std::string>{"kx_sample.kxd", "localized_english_sample.kxd"}));
  EXPECT_FALSE(ArchiveNames().empty());
  // Without a localized archive the server finds no language at all.
  int english = -1;
  ASSERT_TRUE(SEH_GetLanguageIndexForName("english", &english));
  EXPECT_TRUE(FS_LanguageHasAssets(english));
}

TEST_F(SampleContent, TheEnglishStringPackageIsAWholePackage) {
  bool found = false;
  const std::string package = Read("localizedstrings/exe.str", &found);
  ASSERT_TRUE(found);
  std::vector<std::string> keywords;
  for (std::string line : Lines(package)) {
    line = line.substr(0, line.find("//"));
    const std::vector<std::string> tokens = Tokens(line);
    if (!tokens.empty()) keywords.push_back(tokens[0] + (tokens.size() > 1 ? " " + tokens[1] : ""));
  }
  ASSERT_GE(keywords.size(), 3u);
  EXPECT_EQ(keywords.front(), "VERSION 1");
  EXPECT_EQ(keywords.back(), "ENDMARKER");
  // Every reference has its English text.
  for (size_t i = 0; i < keywords.size(); ++i) {
    if (keywords[i].rfind("REFERENCE ", 0) != 0) continue;
    ASSERT_LT(i + 1, keywords.size());
    EXPECT_EQ(keywords[i + 1].rfind("LANG_ENGLISH ", 0), 0u) << keywords[i];
  }
}

TEST_F(SampleContent, EveryScriptOfAMapStartIsThereWithTheLabelsBound) {
  for (const sample_test::ScriptLabels &c : sample_test::MapStartScripts()) {
    bool found = false;
    const std::string text = Read(std::string(c.script) + ".gsc", &found);
    ASSERT_TRUE(found) << c.script;
    for (const char *label : c.labels) EXPECT_TRUE(DefinesFunction(text, label)) << c.script << "::" << label;
  }
}

TEST_F(SampleContent, EveryFunctionAScriptNamesInAnotherScriptIsDefinedThere) {
  const std::regex farCall("([A-Za-z_][A-Za-z0-9_]*(\\\\[A-Za-z_][A-Za-z0-9_]*)+)[ \t]*::[ \t]*([A-Za-z_][A-Za-z0-9_]*)");
  int references = 0;
  for (const std::string &name : ArchiveNames()) {
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".gsc") != 0) continue;
    const std::string text = Read(name);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), farCall); it != std::sregex_iterator(); ++it) {
      std::string path = (*it)[1];
      for (char &c : path) c = c == '\\' ? '/' : c;
      bool found = false;
      const std::string target = Read(path + ".gsc", &found);
      EXPECT_TRUE(found) << name << " refers to " << path;
      EXPECT_TRUE(DefinesFunction(target, (*it)[3])) << name << " calls " << path << "::" << (*it)[3];
      ++references;
    }
  }
  EXPECT_GT(references, 0);
}

TEST_F(SampleContent, GameTypesHaveDescriptionsAndTheGameTypeListNamesThemAll) {
  // Game types are the scripts of the game type folder whose names do not begin with '_'.
  std::set<std::string> gameTypes;
  const std::string folder = "maps/mp/gametypes/";
  for (const std::string &name : ArchiveNames()) {
    if (name.rfind(folder, 0) != 0 || name.size() < folder.size() + 5) continue;
    const std::string file = name.substr(folder.size());
    if (file[0] == '_' || file.find('/') != std::string::npos || file.compare(file.size() - 4, 4, ".gsc") != 0) continue;
    gameTypes.insert(file.substr(0, file.size() - 4));
  }
  EXPECT_EQ(gameTypes, (std::set<std::string>{"dm", "war"}));
  struct Expect {
    const char *description;
    bool team;
  };
  const std::map<std::string, Expect> expected = {{"dm", {"Free-for-all", false}}, {"war", {"Team Deathmatch", true}}};
  for (const std::string &type : gameTypes) {
    // A description of 1 to 1023 bytes: anything else costs a warning at every map start.
    const std::string text = Read(folder + type + ".txt");
    ASSERT_GE(text.size(), 1u) << type;
    ASSERT_LE(text.size(), 1023u) << type;
    const std::vector<std::string> tokens = Tokens(text);
    ASSERT_FALSE(tokens.empty()) << type;
    EXPECT_EQ(tokens[0], expected.at(type).description);
    EXPECT_EQ(tokens.size() > 1 && !Ar_stricmp(tokens[1].c_str(), "team"), expected.at(type).team) << type;
  }
  // The list that zone-file servers read instead of the folder.
  const std::vector<std::string> listed = Tokens(Read(folder + "_gametypes.txt"));
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), gameTypes);
  EXPECT_EQ(listed.size(), gameTypes.size());
}

TEST_F(SampleContent, DefaultConfigurationRotatesWhatTheFolderHoldsAndRunsTheSavedSettingsLast) {
  const std::string config = Read("default_mp.cfg");
  std::vector<std::string> commands;
  for (const std::string &line : Lines(config)) {
    const std::vector<std::string> tokens = Tokens(line);
    if (!tokens.empty()) commands.push_back(line);
  }
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "exec ar3config_server.cfg");
  // An empty stand-in, so that a first start finds a file to run.
  bool found = false;
  Read("ar3config_server.cfg", &found);
  EXPECT_TRUE(found);

  std::string rotation;
  for (const std::string &command : commands) {
    const std::vector<std::string> tokens = Tokens(command);
    if (tokens.size() == 3 && tokens[0] == "set" && tokens[1] == "sv_mapRotation") rotation = tokens[2];
  }
  const std::vector<std::string> words = Tokens(rotation);
  ASSERT_FALSE(words.empty()) << config;
  int maps = 0;
  for (size_t i = 0; i + 1 < words.size(); i += 2) {
    if (words[i] == "gametype") {
      Read("maps/mp/gametypes/" + words[i + 1] + ".gsc", &found);
      EXPECT_TRUE(found) << words[i + 1];
    } else {
      ASSERT_EQ(words[i], "map") << rotation;
      Read("maps/mp/" + words[i + 1] + ".d3dbsp", &found);
      EXPECT_TRUE(found) << words[i + 1];
      ++maps;
    }
  }
  EXPECT_GT(maps, 0);
}

}  // namespace
