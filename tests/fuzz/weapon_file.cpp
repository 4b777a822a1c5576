// Fuzzes the weapon-file loader and the accuracy-graph reader with the same bytes: as the weapon
// file "weapons/mp/fuzz_mp" registered through the weapon registry (a file that names
// "fuzz.accu" as a graph reads the input once more as that graph), and as the graph
// "accuracy/aivsai/fuzz.accu" of a bullet weapon. Any input ends in a definition whose strings
// are set and whose knots obey the limits, in a refusal, or in a drop error with one of the
// loader's own texts; after each input the registry holds the default weapon alone. The loader's
// one walk over the file's pairs is checked against the info-string lookup of every key.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bg/bg.h"
#include "core/arcommon_mem.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/info.h"
#include "core/sys_platform.h"
#include "fuzz_engine.h"
#include "gameworld/gameworld.h"
#include "script/scr_stringlist.h"

namespace {

std::string g_root;
int g_lowMark;  // the low hunk after start-up: the default weapon's knots
// The file each input is written over, kept open, in the first folder of the search path; the
// graph file is a second name of it.
int g_inputFile = -1;
size_t g_inputSize;  // its length: only a shorter input cuts it, a longer one's write extends it

[[noreturn]] void Fail(const char *what) {
  fprintf(stderr, "weapon_file: %s\n", what);
  std::abort();
}

void Check(bool ok, const char *what) {
  if (!ok) Fail(what);
}

long long SteppingClock() {
  static long long usec;
  return usec += 1000000;
}

void WriteFile(const std::string &path, const void *data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) Fail("cannot write a file");
  if (size && write(fd, data, size) != static_cast<ssize_t>(size)) Fail("short write");
  close(fd);
}

void WriteText(const std::string &path, const char *text) { WriteFile(path, text, strlen(text)); }

// The texts a weapon load may end a level with.
bool IsLoaderDropText(const char *text) {
  static const char *const starts[] = {
      "\x15Unknown ", "\x15maximum hide tags (", "\x15Notetrack-to-sound: keyname \"",
      "\x15Max notetrack-to-sound mappings (", "\x15" "Exceeded MAX_SURFACE_TYPE_SOUND_LISTS (", "\x15weapon \"",
      "weapon \"weapons/mp/", "Enemy crosshair ranges should be less than ", "Projectile speed for WeapType ",
      "Destabilization angle for for WeapType ", "Destabilization rate time for for WeapType ",
      "could not find altWeapon '", "\x15Shared ammo cap mismatch for \"", "\x15Too many weapons: cannot register \""};
  for (const char *start : starts) {
    if (!strncmp(text, start, strlen(start))) return true;
  }
  return false;
}

// The checks guide nothing: left out of the coverage instrumentation, whose hooks on every compare
// would cost more than a good part of the load checked.
__attribute__((no_sanitize("coverage"))) void CheckDefinition(const WeaponDef *weapDef) {
  for (const configStringField_t &field : weaponDefFields) {
    if (field.type != F_STRING) continue;
    const char *value;
    memcpy(&value, reinterpret_cast<const char *>(weapDef) + field.offset, sizeof(value));
    Check(value != nullptr, "a string field is null");
  }
  for (int kind = 0; kind < WEAPON_ACCURACY_GRAPHS; ++kind) {
    const int count = weapDef->accuracyGraphKnotCount[kind];
    Check(count >= 0 && count <= 15, "knot count out of range");
    if (count) Check(weapDef->accuracyGraphKnots[kind][count - 1][0] == 1.0f, "a graph does not end at 1");
  }
  for (const char *p = weapDef->ammoName; *p; ++p) Check(*p < 'A' || *p > 'Z', "ammo name not lower-cased");
}

bool Init() {
  FuzzEngine_InitCore();
  Sys_SetClockSource(SteppingClock);
  Com_InitLoaderServices({.upTo = COM_LOADER_STRINGS, .useFastFiles = COM_FASTFILES_OFF, .hunk = true});
  g_root = FuzzEngine_ScratchDir("weapon");
  for (const char *folder : {"/main", "/main/weapons", "/main/weapons/mp", "/main/mp", "/main/accuracy",
                             "/main/accuracy/aivsai", "/main/accuracy/aivsplayer", "/main_shared", "/players", "/userraw",
                             "/userraw/weapons", "/userraw/weapons/mp", "/userraw/accuracy", "/userraw/accuracy/aivsai"}) {
    if (mkdir((g_root + folder).c_str(), 0700) != 0) Fail("no game folder");
  }
  // The base game folder needs one archive: an empty zip is its end record alone.
  static const char emptyZip[22] = {'P', 'K', 5, 6};
  WriteFile(g_root + "/main/kx_00.kxd", emptyZip, sizeof(emptyZip));
  WriteText(g_root + "/main/mp/playeranimtypes.txt", "none default pistol autorifle grenade");
  // Read again at every input: in the first folder of the search path, found at the first look.
  WriteText(g_root + "/userraw/weapons/mp/defaultweapon_mp", "WEAPONFILE\\displayName\\Default");
  WriteText(g_root + "/main/accuracy/aivsai/noweapon.accu", "WEAPONACCUFILE 1 1 1");
  WriteText(g_root + "/main/accuracy/aivsplayer/noweapon.accu", "WEAPONACCUFILE 1 1 1");
  g_inputFile = open((g_root + "/userraw/weapons/mp/fuzz_mp").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (g_inputFile < 0 ||
      link((g_root + "/userraw/weapons/mp/fuzz_mp").c_str(), (g_root + "/userraw/accuracy/aivsai/fuzz.accu").c_str()) != 0)
    Fail("cannot create the input files");
  Cvar_Set("fs_basepath", g_root.c_str());
  Cvar_Set("fs_homepath", g_root.c_str());
  FS_Startup("main");
  FuzzEngine_DropConsoleText();
  BG_ClearWeaponDef();
  g_lowMark = hunk_low.permanent;
  return true;
}

// The registry as a level start leaves it (BG_ClearWeaponDef), without reading the player anim
// types and the default weapon's graphs again for every input.
void ResetRegistry() {
  bg_numAmmoTypes = 1;
  bg_numWeapClips = 1;
  bg_numSharedAmmoCaps = 1;
  BG_ClearSurfaceTypeSounds();
}

void FuzzWeaponFile() {
  ResetRegistry();
  bool loaded = false;
  try {
    const int index = BG_GetWeaponIndexForName("fuzz_mp", nullptr);
    Check(index == 1, "the weapon was not registered first");
    Check(!strcmp(BG_WeaponName(index), "fuzz_mp"), "the weapon lost its name");
    loaded = true;
  } catch (const ComErrorJump &) {
    Check(IsLoaderDropText(com_errorMessage), com_errorMessage);
  }
  // What was registered (also before a drop error of the registry) gives its strings back.
  for (int i = 1; i <= bg_lastParsedWeaponIndex; ++i) {
    if (loaded) CheckDefinition(BG_GetWeaponDef(i));
    BG_FreeWeaponScriptStrings(BG_GetWeaponDef(i));
  }
  BG_ShutdownWeaponDefFiles();
  Check(BG_GetNumWeapons() == 1 && bg_lastParsedWeaponIndex == 0, "the registry is not empty");
}

void FuzzAccuracyGraph() {
  static WeaponDef weapDef;
  memset(&weapDef, 0, sizeof(weapDef));
  weapDef.aiVsAiAccuracyGraph = "fuzz.accu";
  weapDef.aiVsPlayerAccuracyGraph = "";
  if (G_ParseWeaponAccurayGraphs(&weapDef)) {
    const int count = weapDef.accuracyGraphKnotCount[0];
    Check(count >= 1 && count <= 15, "graph knot count out of range");
    Check(weapDef.accuracyGraphKnots[0] == weapDef.baseAccuracyGraphKnots[0], "graph pointers differ");
    Check(weapDef.accuracyGraphKnots[0][count - 1][0] == 1.0f, "the graph does not end at 1");
  } else {
    Check(weapDef.accuracyGraphKnots[0] == nullptr, "a refused graph was kept");
  }
}

// The one walk over the pairs gives each row what the info-string lookup of its key gives: every
// row behind an oversize pair, and from a row chosen by the input's length on, the first 4 rows
// it found a value for and the first 2 it did not, since a lookup walks the whole text.
__attribute__((no_sanitize("coverage"))) void CheckFieldValues(const uint8_t *data, size_t size) {
  constexpr int FOUND_ROWS_CHECKED = 4;
  constexpr int UNFOUND_ROWS_CHECKED = 2;
  static char text[WEAPON_FILE_MAX_TEXT + 1];
  const size_t length = size - WEAPON_FILE_IDENT_LENGTH > WEAPON_FILE_MAX_TEXT ? WEAPON_FILE_MAX_TEXT
                                                                              : size - WEAPON_FILE_IDENT_LENGTH;
  memcpy(text, data + WEAPON_FILE_IDENT_LENGTH, length);
  text[length] = 0;
  static WeaponFieldValue values[WEAPON_FIELD_COUNT];
  BG_FindWeaponFieldValues(text, values);
  const int first = static_cast<int>(size * 7 % WEAPON_FIELD_COUNT);
  int found = 0, unfound = 0;
  for (int i = 0; i < WEAPON_FIELD_COUNT; ++i) {
    const int row = (first + i) % WEAPON_FIELD_COUNT;
    if (!values[row].oversize) {
      int &checked = values[row].length ? found : unfound;
      if (checked >= (values[row].length ? FOUND_ROWS_CHECKED : UNFOUND_ROWS_CHECKED)) continue;
      ++checked;
    }
    const char *expected = Info_ValueForKey(text, weaponDefFields[row].key);
    if (values[row].oversize) {
      Check(!expected[0], "a value behind an oversize pair was found");
      continue;
    }
    Check(strlen(expected) == values[row].length &&
              (!values[row].length || !memcmp(expected, values[row].value, values[row].length)),
          "a value differs from the info-string lookup");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  if ((size < g_inputSize && ftruncate(g_inputFile, static_cast<off_t>(size)) != 0) ||
      (size && pwrite(g_inputFile, data, size, 0) != static_cast<ssize_t>(size)))
    Fail("cannot write the input file");
  g_inputSize = size;
  FuzzWeaponFile();
  FuzzAccuracyGraph();
  if (size >= WEAPON_FILE_IDENT_LENGTH) CheckFieldValues(data, size);
  Hunk_ClearToMarkLow(g_lowMark);
  return 0;
}
