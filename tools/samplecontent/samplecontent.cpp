// The sample-content generator: writes a complete game folder for the server to start on without
// the game's own files. Everything in it is the project's own: the text files of content/ (the
// default configuration, the game scripts and game type descriptions) and the sample map, built
// here. They go into one archive, main/kx_sample.kxd, below the output folder.
//
//   samplecontent <content folder> <output base folder>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "sample_archive.h"
#include "sample_map.h"

namespace {

namespace fs = std::filesystem;

// The archive's name must begin with one of the base archive prefixes, or the server refuses to
// start on the folder.
constexpr char kArchiveName[] = "main/kx_sample.kxd";

bool ReadFile(const fs::path &path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  *out = text.str();
  return in.good() || in.eof();
}

// Every file below the content folder, under its path relative to it, in name order (the order
// of a directory walk differs between file systems).
bool CollectContent(const fs::path &root, std::vector<SampleArchiveEntry> *entries) {
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (ec) {
    fprintf(stderr, "samplecontent: cannot list %s: %s\n", root.c_str(), ec.message().c_str());
    return false;
  }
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

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: samplecontent <content folder> <output base folder>\n");
    return 2;
  }
  const fs::path content = argv[1];
  const fs::path base = argv[2];

  std::vector<SampleArchiveEntry> entries;
  if (!CollectContent(content, &entries)) return 1;
  std::string error;
  std::string map = SampleMap_Build(&error);
  if (map.empty()) {
    fprintf(stderr, "samplecontent: cannot build %s: %s\n", SAMPLE_MAP_PATH, error.c_str());
    return 1;
  }
  entries.push_back({SAMPLE_MAP_PATH, std::move(map)});

  const fs::path archive = base / kArchiveName;
  std::error_code ec;
  fs::create_directories(archive.parent_path(), ec);
  if (ec) {
    fprintf(stderr, "samplecontent: cannot create %s: %s\n", archive.parent_path().c_str(), ec.message().c_str());
    return 1;
  }
  return SampleArchive_Write(archive.string(), entries) ? 0 : 1;
}
