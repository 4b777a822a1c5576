// Models, animations and animated model instances (skeletons). Main thread.
#pragma once

#include <cstdint>

#include "core/q_shared.h"

void XAnimInit();
void XAnimShutdown();
void DObjInit();
void DObjShutdown();
void Com_InitDObj();
void Com_ShutdownDObj();

// Release actions for model and animation records kept on the hunk.
struct XAnimList;
struct XModelParts;
struct XAnimParts;
void XAnimFreeList(XAnimList *list);
void XModelPartsFree(XModelParts *modelParts);
void XAnimFree(XAnimParts *parts);

// Finds or loads a model, taking its data and its collision data from the two allocators.
struct XModel;
XModel *XModelPrecache(const char *name, void *(*allocData)(int size), void *(*allocColl)(int size));

// The collision side of a model: the content flags of its collision surfaces, their bounds under
// a rotation (0 and nothing written when it has none), and a segment traced in model space against
// them (the bone index of the surface hit, or -1; only nearer hits change the result).
struct trace_t;
uint32_t XModelGetContents(const XModel *model);
arboolean XModelGetStaticBounds(const XModel *model, const float (*axis)[3], float *mins, float *maxs);
int XModelTraceLine(const XModel *model, trace_t *results, const float *start, const float *end, int contentmask);

// ---- Animated model instances (DObj) of server entities, and their skeletons ----

struct DObj;
struct XAnimTree_s;
// One bone of a skeleton: rotation quaternion, translation, and the weight 2 / |quat|^2 that turns
// the quaternion into a matrix without a division.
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
  float radiusSquared;
};

// The instance of a server entity, or null.
DObj *Com_GetServerDObj(int entnum);
arboolean DObjSkelExists(const DObj *obj, int timeStamp);
arboolean DObjSkelIsBoneUpToDate(const DObj *obj, int boneIndex);
// partBits: one bit per bone, bone n at bit 0x80000000 >> (n & 31) of word n >> 5.
arboolean DObjSkelAreBonesUpToDate(const DObj *obj, const int *partBits);
int DObjGetAllocSkelSize(const DObj *obj);
void DObjCreateSkel(DObj *obj, void *memory, int timeStamp);
arboolean DObjGetBoneIndex(const DObj *obj, unsigned int name, unsigned char *index);
DObjAnimMat *DObjGetRotTransArray(const DObj *obj);
int DObjUpdateServerInfo(DObj *obj, float dtime, int notify);
void DObjInitServerTime(DObj *obj, float dtime);
XAnimTree_s *DObjGetTree(const DObj *obj);
void DObjDisplayAnim(const DObj *obj, const char *header);
void DObjGetBounds(const DObj *obj, float *mins, float *maxs);
void DObjDumpInfo(const DObj *obj);
// One hit box per bone of the instance, models in order.
void DObjGetBoneInfo(const DObj *obj, XBoneInfo **boneInfo);
int DObjGetNumModels(const DObj *obj);
XModel *DObjGetModel(const DObj *obj, int modelIndex);
int XModelNumBones(const XModel *model);
arboolean DObjIgnoreCollision(const DObj *obj, int modelIndex);

// On the map-file road: the clip map's dynamic-entity definitions and lists from the entity text.
void DynEnt_LoadEntities();
