// The zone writer: collects assets and writes them as one zone file (".ff") in the form the
// server's zone loader reads ("KXff" "u100", version 5, one zlib stream). It walks the server's
// own layout tables, so every record kind the loader knows can be written.
//
// Use:
//   ZoneWriter zone;
//   zone.AddRawFile("maps/mp/mp_x.gsc", "main() {}");
//   zone.AddStringTable("mp/ranks.csv", 2, 1, {"a", "b"});
//   zone.AddLocalize("MENU_TITLE", "Title");
//   zone.AddMapEnts("maps/mp/mp_x.d3dbsp", "{\n\"classname\" \"worldspawn\"\n}\n");
//   zone.AddAsset(ASSET_TYPE_CLIPMAP_PVS, &clipMapRecord);   // any record kind, by its layout
//   std::string error;
//   if (!zone.Write("zone/english/mp_x.ff", &error)) ...
//
// Records given to AddAsset are read when the file is built (Write, BuildFile): they and every
// pointer inside them must stay valid until then. Pointers are this (32-bit) process's own; the
// writer turns them into the stream's markers: data that follows, references to data written
// before (a pointer met a second time), and aliases of assets written before. A record's markers
// are set before anything it points to is written, so two fields of one record that point to the
// same data write it twice rather than refer. Script-string fields
// hold indexes that AddScriptString returned. Not thread-safe; one writer per thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "assets/db_layout.h"

class ZoneWriter {
 public:
  // Adds an asset of any kind with a layout; the record must carry its name.
  void AddAsset(XAssetType type, const void *record);
  // Records the writer keeps itself (texts are copied).
  void AddRawFile(const std::string &name, const std::string &contents);
  // cells: rows × columns texts, row after row.
  void AddStringTable(const std::string &name, int columns, int rows, const std::vector<std::string> &cells);
  void AddLocalize(const std::string &name, const std::string &value);
  void AddMapEnts(const std::string &name, const std::string &entityText);
  void AddGameWorldMp(const std::string &name);
  // A zone-local script string; the index (1 and up: 0 names no string) goes into script-string
  // fields of records.
  uint16_t AddScriptString(const std::string &text);
  // A text kept alive by the writer, for records built by the caller.
  const char *KeepString(const std::string &text);
  // A block of bytes kept alive by the writer (zero-filled).
  void *KeepBytes(size_t size);

  // The decompressed stream (the 44-byte header and everything after it).
  bool BuildStream(std::vector<uint8_t> *stream, std::string *error);
  // The whole file.
  bool BuildFile(std::vector<uint8_t> *file, std::string *error);
  bool Write(const std::string &path, std::string *error);

  // Wraps a decompressed stream into a file with the given form and version (for tests of the
  // loader's refusals: "u100" is the loadable form).
  static std::vector<uint8_t> WrapStream(const std::vector<uint8_t> &stream, const char *form = "u100",
                                         uint32_t version = 5);
  // Inflates a file's compressed part (after its 12 bytes) with zlib alone, as far as it goes, into
  // size bytes at out: the loader's floor in benchmarks and its reference in tests. Returns zlib's
  // result (Z_STREAM_END for a whole stream); *made is the bytes written.
  static int InflateFile(const std::vector<uint8_t> &file, uint8_t *out, size_t size, size_t *made);

 private:
  struct Asset {
    XAssetType type;
    const void *record;
  };
  std::vector<Asset> assets_;
  std::vector<std::string> scriptStrings_;
  std::deque<std::string> strings_;
  std::deque<std::vector<uint8_t>> bytes_;
};
