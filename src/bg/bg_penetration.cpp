// Surface types: the names of the 29 kinds of surface a trace can hit, shared by weapons (bounce
// sounds and factors), bullets and the map's materials; the bullet penetration depth table read
// once per process from "info/bullet_penetration_mp", its lookup, and the step that moves a
// bullet's path past a surface it went into (the bullets themselves are the game's).
#include <cmath>
#include <cstring>

#include "bg/bg.h"
#include "collision/collision.h"
#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/com_dataloaders.h"
#include "core/common.h"
#include "core/xml.h"
#include "script/scr_conststrings.h"

float penetrationDepthTable[PENETRATE_TYPE_COUNT][SURFACE_TYPE_COUNT];
unsigned char penetrationDepthTableLoaded;

namespace {

const char *const surfaceTypeNames[SURFACE_TYPE_COUNT] = {
    "default", "bark",  "brick", "carpet",  "cloth",  "concrete", "dirt",    "flesh",   "foliage", "glass",
    "grass",   "gravel", "ice",  "metal",   "mud",    "paper",    "plaster", "rock",    "sand",    "snow",
    "water",   "wood",  "asphalt", "ceramic", "plastic", "rubber", "cushion", "fruit", "paintedmetal"};

constexpr char PENETRATION_TABLE_FILE[] = "info/bullet_penetration_mp";
constexpr char PENETRATION_TABLE_DESC[] = "bullet penetration table";
constexpr char PENETRATION_TABLE_IDENT[] = "BULLET_PEN_TABLE";
constexpr int PENETRATION_KEY_SIZE = 256;
// Below this cosine between the bullet and the surface's normal a hit counts as grazing.
constexpr float GRAZING_COSINE = 0.125f;
constexpr float GRAZING_ADVANCE_SCALE = 8.0f;

}  // namespace

const char *Com_SurfaceTypeToName(int surfaceType) {
  if (surfaceType < 1 || surfaceType >= SURFACE_TYPE_COUNT) return surfaceTypeNames[0];
  return surfaceTypeNames[surfaceType];
}

void BG_StringCopy(const char **destination, const char *source) {
  const int size = static_cast<int>(strlen(source)) + 1;
  char *copy = static_cast<char *>(Hunk_AllocLowAlignInternal(size, 1));
  memcpy(copy, source, static_cast<size_t>(size));
  *destination = copy;
}

void BG_ParsePenetrationDepthTable(const char *typeName, float *row, const char *infoString) {
  char keys[SURFACE_TYPE_COUNT][PENETRATION_KEY_SIZE];
  configStringField_t fields[SURFACE_TYPE_COUNT];
  for (int s = 0; s < SURFACE_TYPE_COUNT; ++s) {
    const char *surfaceName = Com_SurfaceTypeToName(s);
    const int length = Com_sprintf(keys[s], PENETRATION_KEY_SIZE, "%s_%s", typeName, surfaceName);
    if (length < 0 || length >= PENETRATION_KEY_SIZE) {
      Com_Error(ERR_DROP, "\x15" "Bullet penetration table param name [%s_%s] is to long.\n", typeName, surfaceName);
    }
    fields[s] = {keys[s], static_cast<int>(s * sizeof(float)), F_FLOAT};
  }
  bool parsed = ParseConfigStringToStruct(reinterpret_cast<unsigned char *>(row), fields, SURFACE_TYPE_COUNT, infoString,
                                          F_FIRST_SPECIAL, nullptr, BG_StringCopy);
  // A depth no number can stand for ("1e99", "nan") would carry bullets to infinity: malformed.
  for (int s = 0; s < SURFACE_TYPE_COUNT; ++s) parsed = parsed && std::isfinite(row[s]);
  if (!parsed) Com_Error(ERR_DROP, "\x15" "Error parsing bullet penetration table [%s].\n", typeName);
}

void BG_LoadPenetrationDepthTable() {
  if (penetrationDepthTableLoaded) return;
  char buffer[INFO_STRING_FILE_BUFFER];
  const char *info = Com_LoadInfoString(PENETRATION_TABLE_FILE, PENETRATION_TABLE_DESC, PENETRATION_TABLE_IDENT, buffer);
  memset(penetrationDepthTable, 0, sizeof(penetrationDepthTable));
  for (int type = 1; type < PENETRATE_TYPE_COUNT; ++type) {
    BG_ParsePenetrationDepthTable(penetrateTypeNames[type], penetrationDepthTable[type], info);
  }
  penetrationDepthTableLoaded = 1;
}

float BG_GetSurfacePenetrationDepth(const WeaponDef *weapDef, int surfaceType) {
  // A trace's five surface-type bits reach 31, past the table's 29 columns: those are no depth.
  if (surfaceType <= 0 || surfaceType >= SURFACE_TYPE_COUNT) return 0.0f;
  if (weapDef->penetrateType < 0 || weapDef->penetrateType >= PENETRATE_TYPE_COUNT) return 0.0f;
  return penetrationDepthTable[weapDef->penetrateType][surfaceType];
}

int BG_AdvanceTracePoint(const float *hitNormal, const float *dir, const float *hitPos, float dist, int hitEntNum,
                         float *start) {
  if (hitEntNum == ENTITYNUM_WORLD && dist > 0.0f) {
    const float c = -(hitNormal[0] * dir[0] + hitNormal[1] * dir[1] + hitNormal[2] * dir[2]);
    if (c >= GRAZING_COSINE) {
      for (int i = 0; i < 3; ++i) start[i] = hitPos[i] + dir[i] * (dist / c);
      return 1;
    }
    for (int i = 0; i < 3; ++i) start[i] = hitPos[i] + dir[i] * (dist * GRAZING_ADVANCE_SCALE);
    return 0;
  }
  for (int i = 0; i < 3; ++i) start[i] = hitPos[i];
  return 1;
}

unsigned short BG_VehiclesGetSlotTagName(int seat) {
  if (seat == 0) return scr_const.tag_driver;
  if (seat == 1) return scr_const.tag_passenger;
  return scr_const.tag_gunner;
}
