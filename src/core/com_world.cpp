// The world record of the loaded map and its primary lights: from the asset database with zone
// files, else built on the hunk from the primary-light lump of the loaded BSP container.
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "assets/assets.h"
#include "collision/cm_bsp.h"
#include "core/arcommon_mem.h"
#include "core/com_dataloaders.h"
#include "core/common.h"
#include "core/cvar.h"

ComWorld comWorld;

namespace {

// Versions up to 14 carry no primary lights: the world gets two built-in ones.
constexpr uint32_t BSP_VERSION_LAST_WITHOUT_LIGHTS = 14;
constexpr uint32_t BSP_VERSION_LAST_SHORT_LIGHTS = 16;
constexpr int BUILTIN_LIGHT_COUNT = 2;
// A light list starts with two reserved records (types 0 and 1): fewer means no lights at all.
constexpr uint32_t MIN_PRIMARY_LIGHTS = 2;
constexpr byte PRIMARY_LIGHT_FIRST_WITH_DEF = 2;  // types 0 and 1 have no light definition

// Byte offsets inside the light records of the file.
constexpr uint32_t SHORT_LIGHT_SIZE = 96;  // versions 15 and 16
constexpr uint32_t SHORT_LIGHT_TYPE = 3;
constexpr uint32_t SHORT_LIGHT_DEFNAME = 56;
constexpr uint32_t LONG_LIGHT_SIZE = 128;  // versions 17 and above
constexpr uint32_t LONG_LIGHT_TYPE = 0;
constexpr uint32_t LONG_LIGHT_SHADOWMAP = 1;
constexpr uint32_t LONG_LIGHT_ROTATION = 56;
constexpr uint32_t LONG_LIGHT_TRANSLATION = 60;
constexpr uint32_t LONG_LIGHT_DEFNAME = 64;
// Shared by both: colour, direction, origin, radius and the two cone cosines, then the exponent.
constexpr uint32_t LIGHT_FLOATS = 4;
constexpr uint32_t LIGHT_FLOAT_COUNT = 12;
constexpr uint32_t LIGHT_EXPONENT = 52;

float Com_LightFloat(const byte *record, uint32_t offset) {
  float v;
  memcpy(&v, record + offset, sizeof(v));
  return v;
}

void Com_CopyLightFloats(ComPrimaryLight *light, const byte *record) {
  memcpy(light->color, record + LIGHT_FLOATS, LIGHT_FLOAT_COUNT * sizeof(float));
  static_assert(offsetof(ComPrimaryLight, cosHalfFovInner) - offsetof(ComPrimaryLight, color) ==
                    (LIGHT_FLOAT_COUNT - 1) * sizeof(float),
                "colour to inner cone cosine are contiguous, as in the file");
}

// The outer cone widened by the rotation limit: cos(outer + rotation).
float Com_WidenedConeCosine(float outer, float rotationLimit) {
  return rotationLimit * outer - sqrtf((1.0f - outer * outer) * (1.0f - rotationLimit * rotationLimit));
}

// Names already copied for this world, so that lights of one definition share one copy. A map may
// hold many lights: a lookup table keeps the sharing linear.
using LightNameTable = std::unordered_map<std::string_view, const char *>;

// A hunk copy of a light's definition name, shared with an earlier light of the same name. The
// text is bounded by its record: a name without terminator stops at the record's end.
const char *Com_LightDefName(LightNameTable &names, const byte *text, uint32_t room) {
  std::string_view name(reinterpret_cast<const char *>(text), strnlen(reinterpret_cast<const char *>(text), room));
  auto found = names.find(name);
  if (found != names.end()) return found->second;
  char *copy = static_cast<char *>(Hunk_AllocAlignInternal(static_cast<int>(name.size()) + 1, 1));
  memcpy(copy, name.data(), name.size());
  copy[name.size()] = '\0';
  names.emplace(std::string_view(copy, name.size()), copy);
  return copy;
}

struct LightRecordLayout {
  uint32_t size;
  uint32_t typeOffset;
  uint32_t defNameOffset;
  bool hasLimits;  // shadow-map flag, rotation and translation limits, widened cone
};
constexpr LightRecordLayout SHORT_LIGHTS = {SHORT_LIGHT_SIZE, SHORT_LIGHT_TYPE, SHORT_LIGHT_DEFNAME, false};
constexpr LightRecordLayout LONG_LIGHTS = {LONG_LIGHT_SIZE, LONG_LIGHT_TYPE, LONG_LIGHT_DEFNAME, true};

void Com_ReadLightLimits(ComPrimaryLight *light, const byte *rec) {
  light->canUseShadowMap = rec[LONG_LIGHT_SHADOWMAP];
  light->rotationLimit = Com_LightFloat(rec, LONG_LIGHT_ROTATION);
  light->translationLimit = Com_LightFloat(rec, LONG_LIGHT_TRANSLATION);
  float outer = light->cosHalfFovOuter;
  if (light->type < PRIMARY_LIGHT_FIRST_WITH_DEF) {
    light->cosHalfFovExpanded = outer;
    return;
  }
  // An inner cone no narrower than the outer one would leave no falloff band.
  if (outer >= light->cosHalfFovInner) light->cosHalfFovInner = outer * 0.75f + 0.25f;
  if (light->rotationLimit == 1.0f) {
    light->cosHalfFovExpanded = outer;
  } else if (light->rotationLimit <= -outer) {
    light->cosHalfFovExpanded = -1.0f;  // may turn far enough to face every direction
  } else {
    light->cosHalfFovExpanded = Com_WidenedConeCosine(outer, light->rotationLimit);
  }
}

ComPrimaryLight *Com_AllocLights(uint32_t count) {
  return static_cast<ComPrimaryLight *>(Hunk_Alloc(static_cast<int>(count * sizeof(ComPrimaryLight))));
}

void Com_LoadPrimaryLights(const LightRecordLayout &layout) {
  uint32_t count;
  const byte *records = static_cast<const byte *>(Com_GetBspLump(LUMP_PRIMARY_LIGHTS, layout.size, &count));
  if (count < MIN_PRIMARY_LIGHTS) Com_Error(ERR_DROP, "no primary lights in bsp\n");
  ComPrimaryLight *lights = Com_AllocLights(count);
  LightNameTable names;
  for (uint32_t i = 0; i < count; ++i) {
    const byte *rec = records + i * layout.size;
    ComPrimaryLight *light = &lights[i];
    light->type = rec[layout.typeOffset];
    light->exponent = rec[LIGHT_EXPONENT];
    Com_CopyLightFloats(light, rec);
    if (layout.hasLimits) {
      Com_ReadLightLimits(light, rec);
    } else {
      light->cosHalfFovExpanded = light->cosHalfFovOuter;
      light->rotationLimit = 1.0f;
    }
    if (light->type >= PRIMARY_LIGHT_FIRST_WITH_DEF) {
      light->defName = Com_LightDefName(names, rec + layout.defNameOffset, layout.size - layout.defNameOffset);
    }
  }
  comWorld.primaryLightCount = count;
  comWorld.primaryLights = lights;
}

}  // namespace

ComWorld *Com_LoadWorld_LoadObj(const char *name) {
  if (!Com_IsBspLoaded()) Com_Error(ERR_DROP, "\x15" "Com_LoadWorld: no map file loaded for %s", name);
  uint32_t version = Com_GetBspVersion();
  if (version <= BSP_VERSION_LAST_WITHOUT_LIGHTS) {
    ComPrimaryLight *lights = Com_AllocLights(BUILTIN_LIGHT_COUNT);
    lights[1].type = 1;
    comWorld.primaryLightCount = BUILTIN_LIGHT_COUNT;
    comWorld.primaryLights = lights;
  } else if (version <= BSP_VERSION_LAST_SHORT_LIGHTS) {
    Com_LoadPrimaryLights(SHORT_LIGHTS);
  } else {
    Com_LoadPrimaryLights(LONG_LIGHTS);
  }
  size_t len = strlen(name);
  char *copy = static_cast<char *>(Hunk_AllocAlignInternal(static_cast<int>(len) + 1, 1));
  memcpy(copy, name, len + 1);
  comWorld.name = copy;
  comWorld.isInUse = 1;
  return &comWorld;
}

ComWorld *Com_LoadWorld(const char *name) {
  if (!com_useFastFiles->current.enabled) return Com_LoadWorld_LoadObj(name);
  ComWorld *world = DB_FindXAssetHeaderReal(ASSET_TYPE_COMWORLD, name).comWorld;
  if (!world) Com_Error(ERR_DROP, "\x15" "Com_LoadWorld: no world asset %s in the loaded zones", name);
  return world;
}

void Com_ShutdownWorld() { comWorld.isInUse = 0; }

void Com_UnloadWorld() {
  if (comWorld.isInUse) Sys_Error("Cannot unload world while it is in use");
}

arboolean Com_CanPrimaryLightAffectPoint(const ComPrimaryLight *light, const float *point) {
  float d[3] = {light->origin[0] - point[0], light->origin[1] - point[1], light->origin[2] - point[2]};
  float distSq = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  if (distSq >= light->radius * light->radius) return qfalse;
  if (light->type == PRIMARY_LIGHT_OMNI) return qtrue;
  float outer = light->cosHalfFovOuter;
  if (light->rotationLimit <= -outer) return qtrue;
  float dot = d[0] * light->dir[0] + d[1] * light->dir[1] + d[2] * light->dir[2];
  float cone = outer;
  if (light->rotationLimit != 1.0f) {
    cone = Com_WidenedConeCosine(outer, light->rotationLimit);
    // A cone wider than a half space: within the radius, every point the cone can reach lies no
    // further than radius * cone behind the light's plane (cone <= 0).
    if (cone <= 0.0f) return dot >= light->radius * cone;
  }
  if (dot <= 0.0f || distSq * cone * cone > dot * dot) return qfalse;
  return qtrue;
}
