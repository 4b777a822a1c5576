// Static models on the map-file road: the "misc_model" entities of the map's entity text become
// collidable placed models (the zone road brings its list ready made). Main thread, at map load.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "collision/cm_local.h"
#include "core/ar_math.h"
#include "core/ar_parse.h"
#include "core/arshared.h"
#include "core/com_dataloaders.h"
#include "core/common.h"
#include "models/models.h"

namespace {

// Keys and values longer than this are cut: no key a static model reads is longer.
constexpr int CM_STATIC_TOKEN_CHARS = 64;
constexpr int CM_LEGACY_XMODEL_PREFIX = 7;  // "xmodel/" or "xmodel\"

void *CM_Hunk_AllocXModel(int size) { return CM_Hunk_Alloc(size, "CM_Hunk_AllocXModel"); }
void *CM_Hunk_AllocXModelColl(int size) { return CM_Hunk_Alloc(size, "CM_Hunk_AllocXModelColl"); }

struct StaticModelSpawn {
  char model[CM_STATIC_TOKEN_CHARS];
  vec3_t origin;
  vec3_t angles;
  float scale;
  bool isStaticModel;
};

// One entity block from the parse position: false at the end of the text or at a block that does
// not open with "{".
bool CM_ParseStaticModelEntity(const char **text, StaticModelSpawn *out) {
  memset(out, 0, sizeof(*out));
  out->scale = 1.0f;
  const char *token = Com_Parse(text);
  if (!*text || strcmp(token, "{")) return false;
  for (;;) {
    char key[CM_STATIC_TOKEN_CHARS];
    token = Com_Parse(text);
    if (!*text || !strcmp(token, "}")) return true;
    Ar_strncpyz(key, token, sizeof(key));
    char value[CM_STATIC_TOKEN_CHARS];
    token = Com_Parse(text);
    if (!*text) return true;
    Ar_strncpyz(value, token, sizeof(value));
    if (!Ar_stricmp(key, "classname")) {
      if (!Ar_stricmp(value, "misc_model")) out->isStaticModel = true;
    } else if (!Ar_stricmp(key, "model")) {
      Ar_strncpyz(out->model, Com_IsLegacyXModelName(value) ? value + CM_LEGACY_XMODEL_PREFIX : value,
                  sizeof(out->model));
    } else if (!Ar_stricmp(key, "origin")) {
      sscanf(value, "%f %f %f", &out->origin[0], &out->origin[1], &out->origin[2]);
    } else if (!Ar_stricmp(key, "angles")) {
      sscanf(value, "%f %f %f", &out->angles[0], &out->angles[1], &out->angles[2]);
    } else if (!Ar_stricmp(key, "modelscale")) {
      out->scale = static_cast<float>(atof(value));
    }
  }
}

}  // namespace

arboolean CM_InitStaticModel(cStaticModel_t *model, const vec3_t origin, const vec3_t angles, float scale) {
  cmv::Copy(origin, model->origin);
  vec3_t axis[3];
  AnglesToAxis(angles, axis);
  MatrixTranspose(axis, model->invScaledAxis);
  const float invScale = 1.0f / scale;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      model->invScaledAxis[i][j] *= invScale;
      axis[i][j] *= scale;
    }
  }
  if (!XModelGetStaticBounds(model->xmodel, axis, model->absmin, model->absmax)) return qfalse;
  for (int i = 0; i < 3; ++i) {
    model->absmin[i] += origin[i];
    model->absmax[i] += origin[i];
  }
  return qtrue;
}

XModel *CM_XModelPrecache(const char *name) {
  return XModelPrecache(name, CM_Hunk_AllocXModel, CM_Hunk_AllocXModelColl);
}

void CM_LoadStaticModels() {
  cm.numStaticModels = 0;
  cm.staticModelList = nullptr;
  // The map file's whole entity lump: the clip map's own text has the static models purged. The
  // tokenizer stops only at a zero, so it reads a terminated copy.
  int length = 0;
  const char *lump = Com_EntityString(&length);
  if (!lump || length <= 0) return;
  const std::string text(lump, static_cast<size_t>(length));
  const char *entities = text.c_str();
  ParseSessionScope session("CM_LoadStaticModels");

  int count = 0;
  StaticModelSpawn spawn;
  for (const char *at = entities; CM_ParseStaticModelEntity(&at, &spawn);) {
    if (spawn.isStaticModel) ++count;
  }
  if (!count) return;
  cm.staticModelList = static_cast<cStaticModel_t *>(
      CM_Hunk_AllocArray(static_cast<uint32_t>(count), sizeof(cStaticModel_t), "CM_CreateStaticModel"));

  for (const char *at = entities; CM_ParseStaticModelEntity(&at, &spawn);) {
    if (!spawn.isStaticModel) continue;
    if (!spawn.model[0]) {
      Com_Error(ERR_DROP, "\x15Missing model name at %.0f %.0f %.0f", spawn.origin[0], spawn.origin[1],
                spawn.origin[2]);
    }
    if (spawn.scale == 0.0f) Com_Error(ERR_DROP, "\x15Static model [%s] has scale of 0.0", spawn.model);
    XModel *xmodel = CM_XModelPrecache(spawn.model);
    if (!xmodel) continue;
    cStaticModel_t *model = &cm.staticModelList[cm.numStaticModels];
    model->xmodel = xmodel;
    CM_InitStaticModel(model, spawn.origin, spawn.angles, spawn.scale);
    ++cm.numStaticModels;
  }
}
