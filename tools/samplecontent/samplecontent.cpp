// The sample-content generator: writes a complete game folder for the server to start on without
// the game's own files. Everything in it is the project's own: the text files of content/ (the
// default configuration, the game scripts and game type descriptions), the English texts of the
// engine's messages and the sample map, built here. Each folder of content/ becomes one archive of
// the base game folder, main/<folder>.kxd; the map goes into the base archive, the texts into the
// English one; zone/ receives the zone files.
//
//   samplecontent <content folder> <output base folder>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "sample_anims.h"
#include "sample_archive.h"
#include "sample_map.h"
#include "sample_movement.h"
#include "sample_strings.h"
#include "sample_zones.h"
#include "sample_models.h"
#include "xanimwriter.h"

namespace {

namespace fs = std::filesystem;

// The archive that carries the map. Its name begins with one of the base archive prefixes, without
// which the server refuses to start on the folder; localized_<language>_... archives hold what is
// read in one language only.
constexpr char kBaseArchive[] = "kx_sample";
constexpr char kEnglishArchive[] = "localized_english_sample";
constexpr char kGameFolder[] = "main";
constexpr char kArchiveExtension[] = ".kxd";

bool ReadFile(const fs::path &path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  *out = text.str();
  return in.good() || in.eof();
}

// Every file below the folder, under its path relative to it.
bool CollectFiles(const fs::path &root, std::vector<SampleArchiveEntry> *entries) {
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (ec) {
    fprintf(stderr, "samplecontent: cannot list %s: %s\n", root.c_str(), ec.message().c_str());
    return false;
  }
  // Name order: a directory walk's order differs between file systems, the archives' must not.
  std::sort(files.begin(), files.end());
  for (const fs::path &file : files) {
    SampleArchiveEntry entry;
    entry.name = file.lexically_relative(root).generic_string();
    if (!ReadFile(file, &entry.data)) {
      fprintf(stderr, "samplecontent: cannot read %s\n", file.c_str());
      return false;
    }
    entries->push_back(std::move(entry));
  }
  return true;
}

// What the generator adds to an archive besides its content folder: the map and the default clips
// to the base archive, the English string package to the English one.
bool AddGenerated(const std::string &name, std::vector<SampleArchiveEntry> *entries) {
  if (name == kBaseArchive) {
    std::string error;
    std::string map = SampleMap_Build(&error);
    if (map.empty()) {
      fprintf(stderr, "samplecontent: cannot build %s: %s\n", SAMPLE_MAP_PATH, error.c_str());
      return false;
    }
    entries->push_back({SAMPLE_MAP_PATH, std::move(map)});
    // The default clips every animation falls back to, for the loose-file road.
    entries->push_back({"xanim/void", xanimwriter::Write(xanimwriter::VoidClip(false))});
    entries->push_back({"xanim/void_loop", xanimwriter::Write(xanimwriter::VoidClip(true))});
    SampleModels_AddFiles(entries);
    SampleMovement_AddRawFiles(entries);
    SampleAnims_AddFiles(entries);
  } else if (name == kEnglishArchive) {
    entries->push_back({SAMPLE_STRINGS_PATH, SampleStrings_Package()});
  }
  return true;
}

// Archives of earlier runs whose folder is gone: the server would still load them.
void RemoveStaleArchives(const fs::path &gameFolder, const std::set<std::string> &written) {
  std::error_code ec;
  for (fs::directory_iterator it(gameFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path &path = it->path();
    if (path.extension() == kArchiveExtension && !written.count(path.filename().string())) fs::remove(path, ec);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: samplecontent <content folder> <output base folder>\n");
    return 2;
  }
  const fs::path content = argv[1];
  const fs::path gameFolder = fs::path(argv[2]) / kGameFolder;
  std::error_code ec;
  fs::create_directories(gameFolder, ec);
  if (ec) {
    fprintf(stderr, "samplecontent: cannot create %s: %s\n", gameFolder.c_str(), ec.message().c_str());
    return 1;
  }

  // The archives: one per folder of the content, and those the generator fills itself.
  std::set<std::string> names = {kBaseArchive, kEnglishArchive};
  for (fs::directory_iterator it(content, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory()) names.insert(it->path().filename().string());
  }
  if (ec) {
    fprintf(stderr, "samplecontent: cannot list %s: %s\n", content.c_str(), ec.message().c_str());
    return 1;
  }
  std::set<std::string> written;
  std::vector<SampleArchiveEntry> base;
  for (const std::string &name : names) {
    std::vector<SampleArchiveEntry> entries;
    if (fs::is_directory(content / name) && !CollectFiles(content / name, &entries)) return 1;
    if (!AddGenerated(name, &entries)) return 1;
    const std::string archive = name + kArchiveExtension;
    if (!SampleArchive_Write((gameFolder / archive).string(), entries)) return 1;
    written.insert(archive);
    if (name == kBaseArchive) base = std::move(entries);
  }
  RemoveStaleArchives(gameFolder, written);
  return SampleZones_Write(argv[2], base) ? 0 : 1;
}
