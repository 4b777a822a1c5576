// AI accuracy graphs of weapons: "accuracy/<kind>/<name>" files of "WEAPONACCUFILE" and a knot
// list, read into the weapon definition when a weapon loads from its weapon file.
#include <cstdlib>
#include <cstring>

#include "bg/bg_weapons.h"
#include "core/ar_parse.h"
#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/filesystem.h"
#include "gameworld/gameworld.h"

namespace {

const char *const accuracyDirName[WEAPON_ACCURACY_GRAPHS] = {"aivsai", "aivsplayer"};
constexpr char ACCURACY_FILE_IDENT[] = "WEAPONACCUFILE";
constexpr int ACCURACY_FILE_IDENT_LENGTH = 14;
constexpr int ACCURACY_FILE_MAX_TEXT = 8191;
constexpr int MAX_ACCURACY_GRAPH_KNOTS = 15;
// 64: the longest game path the weapon files use; a longer one could exceed the system's path
// length under a long base path, which the filesystem treats as fatal.
constexpr int ACCURACY_PATH_SIZE = 64;

// The knots of one file into knots; the count read, or -1 after a warning.
int G_ReadAccuracyGraphKnots(const char *path, const char *text, int *count, float (*knots)[2]) {
  ParseSessionScope session(path);
  const char *cursor = text;
  *count = atoi(Com_Parse(&cursor));
  int knotCount = 0;
  for (;;) {
    const char *token = Com_Parse(&cursor);
    if (!token[0] || token[0] == '}') break;
    if (knotCount == MAX_ACCURACY_GRAPH_KNOTS) {
      Com_PrintWarning(CON_CHANNEL_SERVER, "WARNING: \"%s\" has too many graph knots\n", path);
      return -1;
    }
    knots[knotCount][0] = static_cast<float>(atof(token));
    token = Com_Parse(&cursor);
    if (!token[0] || token[0] == '}') break;
    knots[knotCount][1] = static_cast<float>(atof(token));
    ++knotCount;
  }
  return knotCount;
}

// One graph kind of a weapon; false after a warning or an error.
bool G_ParseWeaponAccuracyGraph(WeaponDef *weapDef, int kind, const char *graphName) {
  char path[ACCURACY_PATH_SIZE];
  FileHandle f = 0;
  // A name that would leave the accuracy folders, or one cut to fit, is not opened.
  const bool named = BG_IsSafeWeaponAssetName(graphName) &&
                     Com_sprintf(path, sizeof(path), "accuracy/%s/%s", accuracyDirName[kind], graphName) >= 0;
  if (!named) Com_sprintf(path, sizeof(path), "accuracy/%s/%s", accuracyDirName[kind], graphName);
  const int fileLength = named ? FS_FOpenFileByMode(path, &f, FS_READ) : -1;
  if (fileLength < 0) {
    Com_PrintWarning(CON_CHANNEL_SERVER, "WARNING: Could not load ai weapon accuracy file '%s'\n", path);
    return false;
  }
  FileHandleScope file(f);
  char ident[ACCURACY_FILE_IDENT_LENGTH] = {};
  if (FS_Read(ident, ACCURACY_FILE_IDENT_LENGTH, f) != ACCURACY_FILE_IDENT_LENGTH ||
      memcmp(ident, ACCURACY_FILE_IDENT, ACCURACY_FILE_IDENT_LENGTH)) {
    Com_PrintWarning(CON_CHANNEL_SERVER, "WARNING: \"%s\" does not appear to be an ai weapon accuracy file\n", path);
    return false;
  }
  const int textLength = fileLength - ACCURACY_FILE_IDENT_LENGTH;
  if (textLength > ACCURACY_FILE_MAX_TEXT) {
    Com_PrintWarning(CON_CHANNEL_SERVER, "WARNING: \"%s\" Is too long of an ai weapon accuracy file to parse\n", path);
    return false;
  }
  char text[ACCURACY_FILE_MAX_TEXT + 1] = {};
  const int read = textLength > 0 ? FS_Read(text, textLength, f) : 0;
  text[read > 0 ? read : 0] = 0;
  file.Close();
  int count = 0;
  float knots[MAX_ACCURACY_GRAPH_KNOTS][2];
  const int knotCount = G_ReadAccuracyGraphKnots(path, text, &count, knots);
  if (knotCount < 0) return false;
  if (knotCount != count) {
    Com_PrintError(CON_CHANNEL_SERVER, "ERROR: \"%s\" Error in parsing an ai weapon accuracy file\n", path);
    return false;
  }
  // A graph without knots has no last knot to end at 1.0: it is refused like a range error.
  if (knotCount == 0 || knots[knotCount - 1][0] != 1.0f) {
    Com_PrintError(CON_CHANNEL_SERVER, "ERROR: \"%s\" Range must be 0.0 to 1.0\n", path);
    return false;
  }
  const int size = knotCount * static_cast<int>(sizeof(knots[0]));
  auto *stored = static_cast<float(*)[2]>(Hunk_AllocLowAlignInternal(size, 4));
  memcpy(stored, knots, static_cast<size_t>(size));
  weapDef->accuracyGraphKnots[kind] = stored;
  weapDef->baseAccuracyGraphKnots[kind] = stored;
  weapDef->accuracyGraphKnotCount[kind] = knotCount;
  weapDef->baseAccuracyGraphKnotCount[kind] = knotCount;
  return true;
}

}  // namespace

int G_ParseWeaponAccurayGraphs(WeaponDef *weapDef) {
  if (weapDef->weaponType != WEAPTYPE_BULLET && weapDef->weaponType != WEAPTYPE_PROJECTILE) return 1;
  const char *const names[WEAPON_ACCURACY_GRAPHS] = {weapDef->aiVsAiAccuracyGraph, weapDef->aiVsPlayerAccuracyGraph};
  for (int kind = 0; kind < WEAPON_ACCURACY_GRAPHS; ++kind) {
    if (!names[kind] || !names[kind][0]) continue;
    if (!G_ParseWeaponAccuracyGraph(weapDef, kind, names[kind])) return 0;
  }
  return 1;
}
