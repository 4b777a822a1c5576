// Zone loading against plain decompression, side by side in one run: a generated zone of about
// 50 MB of raw files, string tables and localize entries, with one record of every other asset kind
// (models, materials, images, sounds, effects, menus, a weapon, a graphics world), is loaded by the zone loader (read,
// inflated, checked, every asset registered) and inflated by zlib alone into memory; both figures
// are decompressed megabytes per second, and their ratio is the loader's share of the speed of
// inflate (goal: 0.95 or more). Then asset lookups by name among 20,000 registered assets.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "assets/db_local.h"
#include "core/arcommon_mem.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/physicalmemory.h"
#include "core/sys_thread.h"
#include "script/scr_stringlist.h"
#include "zone_samples.h"
#include "zonewriter.h"

namespace {

constexpr int kRawFiles = 1800;
constexpr int kRawFileBytes = 26 * 1024;
constexpr int kStringTables = 700;
constexpr int kLocalize = 12000;
constexpr int kPhysPresets = 7999;  // and one among the samples of every kind
constexpr int kRuns = 9;  // best of each: a busy machine slows single runs, rarely all of them
constexpr int kLookups = 2000000;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Text that compresses about as well as script and table text does.
std::string Words(std::mt19937 &rng, size_t bytes) {
  static const char *const words[] = {"self", "level", "thread", "wait", "notify", "endon", "player", "origin",
                                      "if", "else", "for", "return", "weapon", "team", "score", "0.25",
                                      "spawn", "trigger", "vehicle", "damage", "(", ")", ";", "\n"};
  std::string out;
  while (out.size() < bytes) {
    out += words[rng() % (sizeof(words) / sizeof(words[0]))];
    out += ' ';
  }
  out.resize(bytes);
  return out;
}

void Init() {
  const char *quiet = getenv("ZONE_BENCH_VERBOSE");
  if (!quiet) {
    FILE *null = freopen("/dev/null", "w", stdout);
    (void)null;
  }
  Com_InitLoaderServices({.upTo = COM_LOADER_FILES, .useFastFiles = COM_FASTFILES_ON});
  Cvar_RegisterString("r_xassetnum", "physpreset=8000", CVAR_WRITEPROTECTED, "");
  Com_InitLoaderServices({.upTo = COM_LOADER_ASSETS});
}

}  // namespace

int main() {
  Init();
  std::mt19937 rng(7);
  ZoneWriter zone;
  for (int i = 0; i < kRawFiles; ++i) zone.AddRawFile("maps/mp/gametypes/file" + std::to_string(i) + ".gsc", Words(rng, kRawFileBytes));
  for (int i = 0; i < kStringTables; ++i) {
    std::vector<std::string> cells;
    for (int c = 0; c < 10 * 20; ++c) cells.push_back(Words(rng, 8 + rng() % 24));
    zone.AddStringTable("mp/table" + std::to_string(i) + ".csv", 10, 20, cells);
  }
  for (int i = 0; i < kLocalize; ++i) zone.AddLocalize("MENU_TEXT_" + std::to_string(i), Words(rng, 40));
  for (int i = 0; i < kPhysPresets; ++i) {
    auto *preset = static_cast<uint8_t *>(zone.KeepBytes(44));
    const char *name = zone.KeepString("physic/preset" + std::to_string(i));
    memcpy(preset, &name, 4);
    zone.AddAsset(ASSET_TYPE_PHYSPRESET, preset);
  }
  ZoneSamples_AddEveryKind(zone, "", true);
  std::vector<uint8_t> stream;
  std::string error;
  if (!zone.BuildStream(&stream, &error)) {
    fprintf(stderr, "zone: %s\n", error.c_str());
    return 1;
  }
  const std::vector<uint8_t> file = ZoneWriter::WrapStream(stream);
  const double megs = static_cast<double>(stream.size()) / (1024.0 * 1024.0);

  const int fd = memfd_create("zone", 0);
  if (fd < 0 || write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) return 1;

  double bestLoad = 1e9;
  double bestInflate = 1e9;
  std::vector<uint8_t> out(stream.size());
  for (int run = 0; run < kRuns; ++run) {
    auto start = std::chrono::steady_clock::now();
    if (!DB_LoadZoneFromFile("bench_mp", DB_ZONE_FLAGS_MAP, fd, "bench_mp.ff", 0)) {
      fprintf(stderr, "the zone was refused: %s\n", DB_RefusalText());
      return 1;
    }
    bestLoad = std::min(bestLoad, Seconds(start));
    if (run + 1 < kRuns) DB_UnloadAllZones();

    start = std::chrono::steady_clock::now();
    size_t made = 0;
    const int err = ZoneWriter::InflateFile(file, out.data(), out.size(), &made);
    bestInflate = std::min(bestInflate, Seconds(start));
    if (err != Z_STREAM_END) return 1;
  }

  // Lookups by name among the registered assets (localize entries and physics presets).
  int counts[ASSET_TYPE_COUNT] = {};
  const int total = DB_CountXAssets(counts, ASSET_TYPE_COUNT, false);
  std::vector<std::string> names;
  for (int i = 0; i < 4096; ++i) names.push_back("MENU_TEXT_" + std::to_string(rng() % kLocalize));
  auto start = std::chrono::steady_clock::now();
  uintptr_t sink = 0;
  for (int i = 0; i < kLookups; ++i) {
    sink += reinterpret_cast<uintptr_t>(
        DB_FindXAssetHeaderReal(ASSET_TYPE_LOCALIZE_ENTRY, names[static_cast<size_t>(i) & 4095].c_str()).data);
  }
  const double lookupNs = Seconds(start) * 1e9 / kLookups;
  DB_UnloadAllZones();

  fprintf(stderr, "zone of %.1f MB (%zu bytes compressed), best of %d runs\n", megs, file.size(), kRuns);
  fprintf(stderr, "zone loader:  %8.1f MB/s\n", megs / bestLoad);
  fprintf(stderr, "zlib inflate: %8.1f MB/s\n", megs / bestInflate);
  fprintf(stderr, "ratio loader / inflate: %.2f (goal: 0.95 or more)\n", bestInflate / bestLoad);
  fprintf(stderr, "lookup by name among %d assets: %.1f ns per lookup%s\n", total, lookupNs, sink ? "" : " (none found)");
  return 0;
}
