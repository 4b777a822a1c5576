// Writing a .kxd archive (a zip file) of named entries, byte for byte the same on every run: the
// entries keep the order they were added in and carry one fixed date. Used by the generator only.
#pragma once

#include <string>
#include <vector>

struct SampleArchiveEntry {
  std::string name;  // path inside the archive, with '/'
  std::string data;
};

// Writes the archive to `path` through a temporary file renamed into place, so that a server
// reading the folder never sees half an archive. False (with a message on stderr) on failure.
bool SampleArchive_Write(const std::string &path, const std::vector<SampleArchiveEntry> &entries);
