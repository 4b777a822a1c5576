// Models: the shared, read-only record of a skinned mesh (bones, hit boxes, LODs, render and
// collision surfaces) as zone files carry it and the raw loader builds it, the precache with its
// "DEFAULT" placeholder, LOD choice and bounds. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/q_shared.h"

struct PhysPreset;
struct PhysGeomList;

// One bone matrix: quaternion, translation, and 2 / |quat|^2 in place of the factor 2 of a
// rotation matrix, so quaternions need not be unit length.
struct DObjAnimMat {
  float quat[4];
  float trans[3];
  float transWeight;
};
static_assert(sizeof(DObjAnimMat) == 32, "bone matrices are 32 bytes");

// A bone's hit box, in the bone's own frame.
struct XBoneInfo {
  float bounds[2][3];  // mins, maxs
  float offset[3];
  float radiusSquared;  // 0: no hit box
};
static_assert(sizeof(XBoneInfo) == 40, "zone hit boxes are 40 bytes");

struct XSurfaceVertex {
  float xyz[3];
  float binormalSign;
  uint8_t color[4];
  uint32_t texCoord;
  uint32_t normal;
  uint32_t tangent;
};
static_assert(sizeof(XSurfaceVertex) == 32, "zone vertices are 32 bytes");

struct XSurfaceCollisionNode {
  uint16_t mins[3];
  uint16_t maxs[3];
  uint16_t childBeginIndex;
  uint16_t childCount;  // leaf count with bit 0x8000
};
static_assert(sizeof(XSurfaceCollisionNode) == 16, "zone collision nodes are 16 bytes");

struct XSurfaceCollisionTree {
  float trans[3];
  float scale[3];
  int nodeCount;
  XSurfaceCollisionNode *nodes;
  int leafCount;
  uint16_t *leafs;
};
static_assert(sizeof(XSurfaceCollisionTree) == 40, "zone collision trees are 40 bytes");

struct XRigidVertList {
  uint16_t boneOffset;  // bone index * 64
  uint16_t vertCount;
  uint16_t triOffset;
  uint16_t triCount;
  XSurfaceCollisionTree *collisionTree;
};
static_assert(sizeof(XRigidVertList) == 12, "zone rigid lists are 12 bytes");

struct XSurface {
  uint8_t tileMode;
  uint8_t deformed;
  uint16_t vertexCount;
  uint16_t triangleCount;
  uint16_t reserved;  // the zone loader writes its zone index into the first byte
  uint16_t baseTriangleIndex;
  uint16_t baseVertexIndex;
  uint16_t *triangleIndices;
  int16_t weightCounts[4];  // vertices with 0 to 3 extra weights
  int16_t *weightData;
  XSurfaceVertex *vertices;
  int rigidListCount;
  XRigidVertList *rigidLists;
  uint32_t partBits[4];
};
static_assert(sizeof(XSurface) == 56 && offsetof(XSurface, triangleIndices) == 12 &&
                  offsetof(XSurface, vertices) == 28 && offsetof(XSurface, rigidLists) == 36,
              "zone surface layout");

struct XModelCollisionTriangle {
  float plane[4];
  float sEdge[4];
  float tEdge[4];
};
static_assert(sizeof(XModelCollisionTriangle) == 48, "zone collision triangles are 48 bytes");

struct XModelCollisionSurface {
  XModelCollisionTriangle *triangles;
  int triangleCount;
  float mins[3];
  float maxs[3];
  int boneIndex;
  uint32_t contents;
  uint32_t surfaceFlags;
};
static_assert(sizeof(XModelCollisionSurface) == 44, "zone collision surfaces are 44 bytes");

struct XModelLod {
  float distance;
  uint16_t surfaceCount;
  uint16_t firstSurface;
  uint32_t partBits[4];
  uint8_t lodIndex;
  uint8_t staticCacheIndexPlusOne;
  uint8_t staticCacheSizeBits;
  uint8_t reserved;
};
static_assert(sizeof(XModelLod) == 28, "zone LOD slots are 28 bytes");

enum { XMODEL_LOD_COUNT = 4, XMODEL_MAX_BONES = 128 };
constexpr float XMODEL_NO_LOD_DISTANCE = 1000000.0f;

struct XModel {
  const char *name;
  uint8_t boneCount;
  uint8_t rootBoneCount;
  uint8_t surfaceCount;
  uint8_t lodRampType;
  uint16_t *boneNames;
  uint8_t *parentOffsets;   // per non-root bone: (bone - parent)
  int16_t (*rotations)[4];  // per non-root bone: local rotation, x y z w * 32767
  float (*translations)[4]; // per non-root bone: local translation
  uint8_t *partClasses;
  DObjAnimMat *basePose;
  XSurface *surfaces;
  void **skins;
  XModelLod lods[XMODEL_LOD_COUNT];
  XModelCollisionSurface *collisionSurfaces;
  int collisionSurfaceCount;
  uint32_t contents;
  XBoneInfo *boneInfo;
  float radius;
  float mins[3];
  float maxs[3];
  int16_t lodCount;
  int16_t collisionLod;
  uint32_t reserved;
  int memoryUsage;
  uint8_t flags;
  uint8_t isDefault;
  uint16_t pad;
  PhysPreset *physPreset;
  PhysGeomList *physCollmap;
};
static_assert(sizeof(XModel) == 220 && offsetof(XModel, lods) == 40 && offsetof(XModel, collisionSurfaces) == 152 &&
                  offsetof(XModel, boneInfo) == 164 && offsetof(XModel, lodCount) == 196 &&
                  offsetof(XModel, flags) == 208 && offsetof(XModel, physPreset) == 212,
              "zone model layout");

// The bone data of a raw model, cached on the hunk as its own file data.
struct XModelParts {
  uint8_t boneCount;
  uint8_t rootBoneCount;
  uint16_t *boneNames;
  uint8_t *parentOffsets;
  int16_t (*rotations)[4];
  float (*translations)[4];
  uint8_t *partClasses;
  DObjAnimMat *basePose;
};

XModel *XModelPrecache(const char *name, void *(*allocData)(int size), void *(*allocColl)(int size));
// The raw model files; null when the model cannot be read (the reason printed).
XModel *XModelLoad(const char *name, void *(*allocData)(int size), void *(*allocColl)(int size));
arboolean XModelBad(const XModel *model);
arboolean XModelGetBoneIndex(const XModel *model, unsigned int name, unsigned int offset, unsigned char *index);
arboolean XModelGetStaticBounds(const XModel *model, const float (*axis)[3], float *mins, float *maxs);
int XModelGetLodForDist(const XModel *model, float dist);
void R_GetXModelBounds(const XModel *model, const float (*axis)[3], float *mins, float *maxs);
void XModelPartsFree(XModelParts *modelParts);
// A segment traced in model space against the collision surfaces: the bone index of the surface
// hit, or -1; only nearer hits change the result.
struct trace_t;
int XModelTraceLine(const XModel *model, trace_t *results, const float *start, const float *end, int contentmask);
// The same against the models of an animated instance: boneMatrices are the model's own bones
// (entry b for its bone b), start and end in the instance's model space; each surface is traced in
// its bone's base pose. The part-bit form marks the instance bones whose surfaces such a trace could
// hit (bone b at 0x80000000 >> (b & 31) of word b >> 5).
struct DObj;
int XModelTraceLineAnimated(const DObj *obj, int modelIndex, int firstBone, trace_t *results,
                            const DObjAnimMat *boneMatrices, const float *start, const float *end, int contentmask);
void XModelTraceLineAnimatedPartBits(const DObj *obj, int modelIndex, int firstBone, int contentmask, int *partBits);

const char *XModelGetName(const XModel *model);
int XModelNumBones(const XModel *model);
const uint16_t *XModelBoneNames(const XModel *model);
const DObjAnimMat *XModelGetBasePose(const XModel *model);
uint32_t XModelGetContents(const XModel *model);
float XModelGetRadius(const XModel *model);
void XModelGetBounds(const XModel *model, float *mins, float *maxs);
int XModelGetLodRampType(const XModel *model);
int XModelGetSurfaces(const XModel *model, XSurface **surfaces, int lod);
int XSurfaceGetNumVerts(const XSurface *surface);
void XSurfaceGetVerts(const XSurface *surface, float *pVert, float *pTexCoord, float *pNormal);

// ---- Raw model files (xmodel_load.cpp) ----

// The surfaces of one LOD file of a raw model, cached on the hunk under the file's name; the
// surface records follow the header in the same block.
struct XModelSurfs {
  XSurface *surfs;
  uint32_t partBits[4];
};

struct XModelPiece {
  XModel *model;
  float offset[3];
};

// The pieces a destructible dynamic entity breaks into ("xmodelpieces/%s").
struct XModelPieces {
  const char *name;
  int numpieces;
  XModelPiece *pieces;
};
static_assert(sizeof(XModelPiece) == 16 && sizeof(XModelPieces) == 12, "zone piece layout");

// One surface record at the cursor, for `model` (whose bones are known): false when the record
// does not fit the file or names what the model does not have (the reason in *error).
struct XFileReader;
bool XModelReadSurface(const XModel *model, XFileReader *cursor, void *(*alloc)(int size), XSurface *surface,
                       const char **error);
// Always from files, whatever useFastFiles says; null (the reason printed) when it cannot load.
XModelPieces *XModelPiecesPrecache(const char *name, void *(*alloc)(int size));
