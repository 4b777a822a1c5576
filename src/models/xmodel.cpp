// Models: the precache that takes a model from the asset database or the raw files (kept in the
// hunk's file-data cache) and builds the "DEFAULT" placeholder for a name that cannot be loaded,
// LOD choice, bone lookup, bounds and the field accessors. The raw files are read in xmodel_load.
// Main thread only.
#include <cfloat>
#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "core/ar_math.h"
#include "core/arcommon_mem.h"
#include "core/common.h"
#include "core/xml.h"
#include "models/xanim_local.h"
#include "script/scr_stringlist.h"

namespace {

// XModelPrecache is the way in: with fast files it asks the asset database, otherwise it returns
// the record cached on the hunk, loads one, or stores a placeholder under the name that failed.
// The lookups and accessors then read the finished record without changing it. Both bounds
// functions start from an inverted box and widen it point by point after rotation, one from the
// corners of the collision surfaces, the other from the vertices of LOD 0.
constexpr float DEFAULT_HIT_BOX = 16.0f;

// The shared data of every placeholder: one root bone named by the empty string id 0.
uint16_t s_defaultBoneName;
uint8_t s_defaultPartClass;
XBoneInfo s_defaultBoneInfo = {{{-DEFAULT_HIT_BOX, -DEFAULT_HIT_BOX, -DEFAULT_HIT_BOX},
                                {DEFAULT_HIT_BOX, DEFAULT_HIT_BOX, DEFAULT_HIT_BOX}},
                               {0.0f, 0.0f, 0.0f},
                               0.0f};
void *s_defaultMaterials[1];

// Rotates v by the rows of axis, with no translation, and grows the box to hold it. With axis[0] =
// (0, 1, 0), the point (5, 0, 0) becomes (0, 5, 0).
void XModelWiden(const float *v, const float (*axis)[3], float *mins, float *maxs) {
  for (int i = 0; i < 3; ++i) {
    const float c = v[0] * axis[0][i] + v[1] * axis[1][i] + v[2] * axis[2][i];
    if (c < mins[i]) mins[i] = c;
    if (c > maxs[i]) maxs[i] = c;
  }
}

// The inverted box makes the first point set both sides; with no point it stays inverted.
void XModelStartBounds(float *mins, float *maxs) {
  for (int i = 0; i < 3; ++i) {
    mins[i] = FLT_MAX;
    maxs[i] = -FLT_MAX;
  }
}

// The zeroed record leaves surfaces, base pose and collision surfaces null, so XModelGetSurfaces
// reports none and XModelGetBasePose returns null for a placeholder.
XModel *XModelCreateDefault(void *(*allocData)(int)) {
  auto *model = static_cast<XModel *>(allocData(sizeof(XModel)));
  memset(model, 0, sizeof(XModel));
  model->isDefault = 1;
  model->boneCount = 1;
  model->rootBoneCount = 1;
  model->boneNames = &s_defaultBoneName;
  model->partClasses = &s_defaultPartClass;
  model->lodCount = 1;
  model->collisionLod = 0;
  model->name = "DEFAULT";
  s_defaultMaterials[0] = Material_RegisterHandle("mc/$default");
  model->skins = s_defaultMaterials;
  model->boneInfo = &s_defaultBoneInfo;
  return model;
}

}  // namespace

XModel *XModelPrecache(const char *name, void *(*allocData)(int size), void *(*allocColl)(int size)) {
  if (XAnimUseFastFile()) return static_cast<XModel *>(DB_FindXAssetHeaderReal(ASSET_TYPE_XMODEL, name).data);
  // This also finds placeholders stored by an earlier failure, so a bad name is tried and reported
  // once while its entry stays cached.
  if (auto *cached = static_cast<XModel *>(Hunk_FindDataForFile(FILEDATA_XMODEL, name))) return cached;
  if (XModel *model = XModelLoad(name, allocData, allocColl)) {
    model->name = Hunk_SetDataForFile(FILEDATA_XMODEL, name, model, allocData);
    return model;
  }
  Com_PrintError(CON_CHANNEL_ANIM, "ERROR: Cannot find xmodel '%s'.\n", name);
  XModel *model = XModelCreateDefault(allocData);
  // Cached under the requested name, but model->name stays "DEFAULT".
  Hunk_SetDataForFile(FILEDATA_XMODEL, name, model, allocData);
  return model;
}

arboolean XModelBad(const XModel *model) {
  if (XAnimUseFastFile()) return DB_IsXAssetDefault(ASSET_TYPE_XMODEL, model->name);
  return model->isDefault ? qtrue : qfalse;
}

// The result is the bone's place plus offset, cut to a byte: bone 3 with offset 40 gives 43. On
// qfalse *index is left untouched.
arboolean XModelGetBoneIndex(const XModel *model, unsigned int name, unsigned int offset, unsigned char *index) {
  for (int i = 0; i < model->boneCount; ++i) {
    if (model->boneNames[i] == name) {
      *index = static_cast<unsigned char>(offset + static_cast<unsigned int>(i));
      return qtrue;
    }
  }
  return qfalse;
}

arboolean XModelGetStaticBounds(const XModel *model, const float (*axis)[3], float *mins, float *maxs) {
  if (model->collisionSurfaceCount <= 0) return qfalse;
  XModelStartBounds(mins, maxs);
  for (int s = 0; s < model->collisionSurfaceCount; ++s) {
    const XModelCollisionSurface &surf = model->collisionSurfaces[s];
    // Bits 0, 1 and 2 of corner pick maxs over mins for x, y and z, so corner 5 is (max, min,
    // max). All eight are needed because rotation can make any of them the extreme one.
    for (int corner = 0; corner < 8; ++corner) {
      const float v[3] = {(corner & 1) ? surf.maxs[0] : surf.mins[0], (corner & 2) ? surf.maxs[1] : surf.mins[1],
                          (corner & 4) ? surf.maxs[2] : surf.mins[2]};
      XModelWiden(v, axis, mins, maxs);
    }
  }
  return qtrue;
}

int XModelGetLodForDist(const XModel *model, float dist) {
  for (int i = 0; i < model->lodCount && i < XMODEL_LOD_COUNT; ++i) {
    // The distance is an exclusive limit: with LODs at 500 and 1000, 499 gives 0, 500 gives 1 and
    // 1000 gives -1.
    if (model->lods[i].distance > dist) return i;
  }
  return -1;
}

// A model without surfaces in LOD 0 leaves the box inverted, which XModelLoadSurfaces replaces
// with zeros.
void R_GetXModelBounds(const XModel *model, const float (*axis)[3], float *mins, float *maxs) {
  XModelStartBounds(mins, maxs);
  XSurface *surfaces;
  const int count = XModelGetSurfaces(model, &surfaces, 0);
  std::vector<float> positions;
  for (int s = 0; s < count; ++s) {
    // A surface of any vertex count is measured in full: the position buffer grows to fit it.
    const int verts = XSurfaceGetNumVerts(&surfaces[s]);
    positions.resize(static_cast<size_t>(verts) * 3);
    XSurfaceGetVerts(&surfaces[s], positions.data(), nullptr, nullptr);
    for (int v = 0; v < verts; ++v) XModelWiden(&positions[static_cast<size_t>(v) * 3], axis, mins, maxs);
  }
}

void XModelPartsFree(XModelParts *modelParts) {
  // Gives back the reference XModelPartsLoadFile took for each bone name; no memory is freed here.
  for (int i = 0; i < modelParts->boneCount; ++i) SL_RemoveRefToString(modelParts->boneNames[i]);
}

const char *XModelGetName(const XModel *model) { return model->name; }
int XModelNumBones(const XModel *model) { return model->boneCount; }
const uint16_t *XModelBoneNames(const XModel *model) { return model->boneNames; }
const DObjAnimMat *XModelGetBasePose(const XModel *model) { return model->basePose; }
uint32_t XModelGetContents(const XModel *model) { return model->contents; }
float XModelGetRadius(const XModel *model) { return model->radius; }
void XModelGetBounds(const XModel *model, float *mins, float *maxs) {
  for (int i = 0; i < 3; ++i) {
    mins[i] = model->mins[i];
    maxs[i] = model->maxs[i];
  }
}
int XModelGetLodRampType(const XModel *model) { return model->lodRampType; }
int XModelGetSurfaces(const XModel *model, XSurface **surfaces, int lod) {
  // lod is not range checked: it must be 0 to 3, so a caller handles the -1 of XModelGetLodForDist
  // first.
  const XModelLod &l = model->lods[lod];
  *surfaces = model->surfaces ? &model->surfaces[l.firstSurface] : nullptr;
  return model->surfaces ? l.surfaceCount : 0;
}
int XSurfaceGetNumVerts(const XSurface *surface) { return surface->vertexCount; }
// pVert takes 3 floats per vertex and must not be null; pTexCoord (2 per vertex) and pNormal (3
// per vertex) may be.
void XSurfaceGetVerts(const XSurface *surface, float *pVert, float *pTexCoord, float *pNormal) {
  for (int v = 0; v < surface->vertexCount; ++v) {
    const XSurfaceVertex &vert = surface->vertices[v];
    for (int i = 0; i < 3; ++i) pVert[3 * v + i] = vert.xyz[i];
    if (pTexCoord) Vec2UnpackTexCoords(vert.texCoord, &pTexCoord[2 * v]);
    if (pNormal) Vec3UnpackUnitVec(vert.normal, &pNormal[3 * v]);
  }
}
