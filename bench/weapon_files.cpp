// Weapon-file parsing against reading the same bytes with the info-string reader alone, side by
// side in one run: 128 weapon files of full size (10,249 bytes: as many keys of the table as fit,
// with values of their kinds) are loaded by the weapon loader (opened through the search path,
// checked, every key stored, the defaults and checks applied), and read by the filesystem and
// walked pair by pair by the info-string reader, copying each value out as a lookup does. Both
// figures are files per second; their ratio is the loader's cost over reading (goal: 2 or less).
// For comparison, the common parser's lookup of each of the 502 keys in turn on the same texts.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bg/bg.h"
#include "core/arcommon_mem.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/info.h"

namespace {

constexpr int kFiles = 128;
constexpr size_t kFileBytes = WEAPON_FILE_IDENT_LENGTH + WEAPON_FILE_MAX_TEXT;
constexpr int kRuns = 9;     // best of each: a busy machine slows single runs, rarely all of them
constexpr int kRounds = 20;  // passes over the 128 files in one run

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A value of the key's kind that the loader accepts.
std::string ValueFor(const configStringField_t &field, int file, int row) {
  switch (field.type) {
    case F_STRING: return "text_" + std::to_string(file) + "_" + std::to_string(row);
    case F_INT: return std::to_string(row);
    case F_BOOL: return std::to_string(row & 1);
    case F_FLOAT: return std::to_string(row) + ".25";
    case F_MILLISECONDS: return "0." + std::to_string(100 + row);
    case F_FX: case F_MATERIAL: case F_SOUNDALIAS: return "asset_" + std::to_string(row);
    case WFT_BOUNCE_SOUND: return "bounce_" + std::to_string(file % 8);
    case WFT_HIDETAGS: return "tag_a tag_b tag_c";
    case WFT_NOTETRACKSOUNDMAP: return "reload_start snd_reload_start clip_out snd_clip_out";
    case WFT_ANIMTYPE: return "default";
    case WFT_FIRETYPE: return "Full Auto";
    default: break;
  }
  // The first name of every other name table.
  static const char *const first[] = {"bullet", "rifle", "none", "none", "none", "stand", "grenade", "None", "",
                                      "None", "None", "", "Don't stick", "None", "primary", "", "None", "1:1",
                                      "1:1", "1:1", "1:1"};
  return first[field.type - WFT_WEAPONTYPE];
}

// As many keys as fit, then padding keys the table does not know, to the largest size.
std::string FullSizeWeaponFile(int file) {
  std::string text = "WEAPONFILE";
  for (int row = 0; row < WEAPON_FIELD_COUNT; ++row) {
    const configStringField_t &field = weaponDefFields[row];
    // Models would need model assets; graphs, accuracy files; the alternate, a second weapon.
    if (field.type == F_MODEL || !strcmp(field.key, "aiVsAiAccuracyGraph") ||
        !strcmp(field.key, "aiVsPlayerAccuracyGraph") || !strcmp(field.key, "altWeapon"))
      continue;
    const std::string pair = std::string("\\") + field.key + "\\" + ValueFor(field, file, row);
    if (text.size() + pair.size() > kFileBytes - 16) break;
    text += pair;
  }
  for (int pad = 0; text.size() < kFileBytes; ++pad) text += "\\pad" + std::to_string(pad) + "\\x";
  text.resize(kFileBytes);
  if (text.back() == '\\') text.back() = 'x';
  return text;
}

std::string g_root;

void Init() {
  Com_InitLoaderServices({.upTo = COM_LOADER_STRINGS, .useFastFiles = COM_FASTFILES_OFF, .hunk = true});
  char tmpl[] = "/tmp/zarvo-bench-weapons-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  g_root = tmpl;
  auto write = [](const std::string &name, const std::string &contents) {
    const std::filesystem::path path = std::filesystem::path(g_root) / "main" / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
  };
  static const char emptyZip[22] = {'P', 'K', 5, 6};
  write("kx_00.kxd", std::string(emptyZip, sizeof(emptyZip)));
  write("mp/playeranimtypes.txt", "none default");
  for (int i = 0; i < kFiles; ++i) write("weapons/mp/w" + std::to_string(i), FullSizeWeaponFile(i));
  Cvar_Set("fs_basepath", g_root.c_str());
  Cvar_Set("fs_homepath", g_root.c_str());
  FS_Startup("main");
  BG_LoadPlayerAnimTypes();
}

// The loader: every file through BG_LoadWeaponDefInternal.
double LoadFiles() {
  double best = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    const int mark = hunk_low.permanent;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kFiles; ++i) {
        if (!BG_LoadWeaponDefInternal("mp", ("w" + std::to_string(i)).c_str())) {
          fprintf(stderr, "weapon_files: w%d was refused\n", i);
          exit(1);
        }
      }
      BG_ClearSurfaceTypeSounds();
      Hunk_ClearToMarkLow(mark);
    }
    best = std::min(best, Seconds(start));
  }
  return best;
}

// The same bytes read by the filesystem and walked by the info-string reader alone.
double ReadFiles(long long *pairs) {
  double best = 1e30;
  char value[MAX_INFO_VALUE];
  for (int run = 0; run < kRuns; ++run) {
    *pairs = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kFiles; ++i) {
        void *buffer = nullptr;
        const int length = FS_ReadFile(("weapons/mp/w" + std::to_string(i)).c_str(), &buffer);
        if (length < WEAPON_FILE_IDENT_LENGTH) exit(1);
        InfoPair pair;
        for (const char *p = static_cast<const char *>(buffer) + WEAPON_FILE_IDENT_LENGTH; Info_NextPair(p, pair);) {
          memcpy(value, pair.value, std::min(pair.valueLen, sizeof(value) - 1));
          value[std::min(pair.valueLen, sizeof(value) - 1)] = 0;
          ++*pairs;
          if (!*pair.next) break;
          p = pair.next;
        }
        FS_FreeFile(buffer);
      }
    }
    best = std::min(best, Seconds(start));
  }
  return best;
}

// The lookup of each of the table's keys in turn (the common parser's way), on the texts alone.
double LookUpEveryKey(const std::vector<std::string> &texts) {
  double best = 1e30;
  size_t found = 0;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string &text : texts) {
      for (const configStringField_t &field : weaponDefFields) found += Info_ValueForKey(text.c_str() + 10, field.key)[0] != 0;
    }
    best = std::min(best, Seconds(start));
  }
  if (!found) exit(1);
  return best;
}

// The loader's walk over the pairs that finds every key's value, on the texts alone.
double WalkWithTheKeyTable(const std::vector<std::string> &texts) {
  static WeaponFieldValue values[WEAPON_FIELD_COUNT];
  double best = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round) {
      for (const std::string &text : texts) BG_FindWeaponFieldValues(text.c_str() + WEAPON_FILE_IDENT_LENGTH, values);
    }
    best = std::min(best, Seconds(start));
  }
  return best;
}

}  // namespace

int main() {
  Init();
  std::vector<std::string> texts;
  for (int i = 0; i < kFiles; ++i) texts.push_back(FullSizeWeaponFile(i));
  const double files = static_cast<double>(kFiles) * kRounds;
  long long pairs = 0;
  const double read = ReadFiles(&pairs);
  const double load = LoadFiles();
  const double lookups = LookUpEveryKey(texts);
  const double walk = WalkWithTheKeyTable(texts);
  printf("weapon files of %zu bytes, %lld pairs each\n", kFileBytes, pairs / (kFiles * kRounds));
  printf("weapon loader:                      %10.0f files/s\n", files / load);
  printf("read and walked by the info reader: %10.0f files/s\n", files / read);
  printf("ratio (loader / reader):            %10.2f x  (goal: 2 or less)\n", load / read);
  printf("the loader's walk alone:            %10.0f files/s (texts alone, no file reads)\n", files / walk);
  printf("the lookup of each key in turn:     %10.0f files/s (texts alone, no file reads)\n", kFiles / lookups);
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
  return 0;
}
