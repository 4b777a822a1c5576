// The archive writer of the sample-content generator, on minizip (the library the server reads
// its archives with).
#include "sample_archive.h"

#include <zip.h>

#include <cstdio>
#include <cstring>

namespace {

// One date for every entry (2026-01-01 00:00), so that a rebuild gives the same archive and the
// same checksum, which the server advertises to clients.
constexpr int kEntryYear = 2026;

// Best compression: the archive is written once per build and read at every start.
constexpr int kCompressionLevel = 9;

bool SampleArchive_AddEntry(zipFile zip, const SampleArchiveEntry &entry) {
  zip_fileinfo info;
  memset(&info, 0, sizeof(info));
  info.tmz_date.tm_year = kEntryYear;
  info.tmz_date.tm_mday = 1;
  if (zipOpenNewFileInZip(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                          kCompressionLevel) != ZIP_OK) {
    return false;
  }
  bool ok = entry.data.empty() ||
            zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size())) == ZIP_OK;
  return zipCloseFileInZip(zip) == ZIP_OK && ok;
}

}  // namespace

bool SampleArchive_Write(const std::string &path, const std::vector<SampleArchiveEntry> &entries) {
  const std::string temporary = path + ".tmp";
  zipFile zip = zipOpen64(temporary.c_str(), APPEND_STATUS_CREATE);
  if (!zip) {
    fprintf(stderr, "samplecontent: cannot create %s\n", temporary.c_str());
    return false;
  }
  bool ok = true;
  for (const SampleArchiveEntry &entry : entries) {
    if (!SampleArchive_AddEntry(zip, entry)) {
      fprintf(stderr, "samplecontent: cannot add %s to %s\n", entry.name.c_str(), temporary.c_str());
      ok = false;
      break;
    }
  }
  if (zipClose(zip, nullptr) != ZIP_OK) ok = false;
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
    fprintf(stderr, "samplecontent: cannot rename %s to %s\n", temporary.c_str(), path.c_str());
    ok = false;
  }
  if (!ok) remove(temporary.c_str());
  return ok;
}
