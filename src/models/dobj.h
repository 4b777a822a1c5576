// Animated model instances: the melding of several models into one bone list of at most 128
// bones, the fixed instance pool with its entity map, bone lookup, archiving around an asset reload,
// and the per-frame skeleton (local transforms, bone controllers, model-space composition).
// Main thread only.
#pragma once

#include <cstdint>

#include "core/q_shared.h"
#include "models/xanim.h"
#include "models/xmodel.h"

// Bone sets: 128 bits in four words, bone b at 0x80000000 >> (b & 31) of word b >> 5.
enum { DOBJ_MAX_BONES = 128, DOBJ_MAX_MODELS = 32, DOBJ_BONE_WORDS = 4 };
constexpr uint8_t DOBJ_NO_PARENT = 255;
constexpr int DOBJ_POOL_SIZE = 2048;
constexpr int DOBJ_CLIENT_MAP_SIZE = 1152;
constexpr int DOBJ_SERVER_MAP_SIZE = 1024;
constexpr int DOBJ_EMPTY_DUP_SIZE = 17;

inline bool DObjBitIsSet(const int *bits, int bone) {
  return (static_cast<uint32_t>(bits[bone >> 5]) & (0x80000000u >> (bone & 31))) != 0;
}
inline void DObjSetBit(int *bits, int bone) {
  bits[bone >> 5] = static_cast<int>(static_cast<uint32_t>(bits[bone >> 5]) | (0x80000000u >> (bone & 31)));
}

struct DObjModelEntry {
  XModel *model;
  uint16_t boneName;  // bone of an earlier model this one hangs from; 0: melded by bone names
  uint8_t ignoreCollision;
};

struct DObjSkeleton {
  int localSetBits[DOBJ_BONE_WORDS];
  int controlBits[DOBJ_BONE_WORDS];
  int computedBits[DOBJ_BONE_WORDS];
  int timeStamp;
  DObjAnimMat *boneMatrices;
};

struct DObj {
  XAnimTree *animTree;
  uint16_t dupPartsString;
  uint16_t entityNumber;  // server entity number + 1
  uint8_t dupPartsSize;
  uint8_t modelCount;
  uint8_t boneCount;
  uint32_t ignoreCollisionBits;
  DObjSkeleton skeleton;
  float radius;
  int hiddenPartBits[DOBJ_BONE_WORDS];
  uint8_t *modelBlock;  // modelCount model pointers, then modelCount parent bone bytes
};

extern DObj objBuf[DOBJ_POOL_SIZE];
extern uint8_t objAlloced[DOBJ_POOL_SIZE];
extern int objFreeCount;
extern int com_lastDObjIndex;
extern uint16_t serverObjMap[DOBJ_SERVER_MAP_SIZE];
extern uint16_t clientObjMap[DOBJ_CLIENT_MAP_SIZE];
extern uint8_t g_bDObjInited;
extern uint16_t g_empty;

void DObjInit();
void DObjShutdown();
void Com_InitDObj();
void Com_ShutdownDObj();
DObj *Com_ServerDObjCreate(DObjModelEntry *dobjModels, uint16_t numModels, XAnimTree *tree, int entnum);
DObj *Com_GetServerDObj(int entnum);
void Com_SafeServerDObjFree(int entnum);
// Makes an instance again where it stands when the models, tree and collision flags would give it
// the same model block (each attachment on a named bone, found where it was): it starts as a new
// one would, with no skeleton, no hidden parts and no kept traceline bits, and the bone maps of its
// tree, made for the same bones, stay. The tree's bone maps must have been made for this instance.
// False, with nothing changed, when it must be freed and made anew.
bool DObjRemakeInPlace(const DObjModelEntry *dobjModels, unsigned int numModels, XAnimTree *tree, DObj *obj);
bool Com_ServerDObjRemake(const DObjModelEntry *dobjModels, uint16_t numModels, XAnimTree *tree, int entnum);
void DObjCreate(DObjModelEntry *dobjModels, unsigned int numModels, XAnimTree *tree, DObj *obj, uint16_t entnum);
void DObjFree(DObj *obj);
void DB_SaveDObjs();
void DB_LoadDObjs();
void DObjArchive(DObj *obj);
void DObjUnarchive(DObj *obj);

XAnimTree *DObjGetTree(const DObj *obj);
void DObjGetBounds(const DObj *obj, float *mins, float *maxs);
float DObjGetRadius(const DObj *obj);
void DObjPhysicsGetBounds(const DObj *obj, float *mins, float *maxs);
int DObjHasContents(const DObj *obj, int contentmask);
XModel *DObjGetModel(const DObj *obj, int modelIndex);
int DObjGetNumModels(const DObj *obj);
int DObjGetNumBones(const DObj *obj);
arboolean DObjIgnoreCollision(const DObj *obj, int modelIndex);
uint8_t DObjGetModelParentBone(const DObj *obj, int modelIndex);
void DObjSetHidePartBits(DObj *obj, const unsigned int *partBits);
void DObjGetHidePartBits(const DObj *obj, unsigned int *partBits);
void DObjGetBoneInfo(const DObj *obj, XBoneInfo **boneInfo);
arboolean DObjGetBoneIndex(const DObj *obj, unsigned int name, unsigned char *index);
arboolean DObjGetModelBoneIndex(const DObj *obj, const char *modelName, unsigned int name, unsigned char *index);
void DObjDumpInfo(const DObj *obj);
// The duplicate mask (first 16 bytes) and pairs of the instance's duplicate-part string.
const uint8_t *DObjGetDuplicateParts(const DObj *obj);

// Skeleton.
int DObjGetAllocSkelSize(const DObj *obj);
void DObjCreateSkel(DObj *obj, void *memory, int timeStamp);
arboolean DObjSkelExists(DObj *obj, int timeStamp);
void DObjSkelClear(DObj *obj);
DObjAnimMat *DObjGetRotTransArray(const DObj *obj);
arboolean DObjSkelIsBoneUpToDate(const DObj *obj, int boneIndex);
arboolean DObjSkelAreBonesUpToDate(const DObj *obj, const int *partBits);
void DObjSetLocalTag(DObj *obj, int *partBits, unsigned int boneIndex, const float *trans, const float *angles);
void DObjSetControlTagAngles(DObj *obj, int *partBits, unsigned int boneIndex, const float *angles);
int DObjSetRotTransIndex(DObj *obj, const int *partBits, int boneIndex);
int DObjSetLocalBoneIndex(DObj *obj, const int *partBits, int boneIndex, const float *trans, const float *angles);
void DObjSetAngles(DObjAnimMat *mat, const float *angles);
void DObjCalcSkel(DObj *obj, const int *partBits);
// Test switch (on by default): bones without a controller are composed four components at a time,
// to the bit; off, every bone takes the one-component-at-a-time path they are held to.
void DObjSetBonesComposedFourWide(bool fourWide);
void DObjGetHierarchyBits(const DObj *obj, int boneIndex, int *partBits);
void DObjCompleteHierarchyBits(const DObj *obj, int *partBits);
// Inline: posing and the hit-box traces turn every bone's quaternion into axes, several times a bone.
inline void ConvertQuatToMat(const DObjAnimMat *mat, float (*axis)[3]) {
  const float *q = mat->quat;
  const float s = mat->transWeight;
  const float xx = s * q[0] * q[0], yy = s * q[1] * q[1], zz = s * q[2] * q[2];
  const float xy = s * q[0] * q[1], xz = s * q[0] * q[2], yz = s * q[1] * q[2];
  const float xw = s * q[0] * q[3], yw = s * q[1] * q[3], zw = s * q[2] * q[3];
  axis[0][0] = 1.0f - (yy + zz);
  axis[0][1] = xy + zw;
  axis[0][2] = xz - yw;
  axis[1][0] = xy - zw;
  axis[1][1] = 1.0f - (xx + zz);
  axis[1][2] = yz + xw;
  axis[2][0] = xz + yw;
  axis[2][1] = yz - xw;
  axis[2][2] = 1.0f - (xx + yy);
}
void LocalInvMatrixTransformVectorQuatTrans(const float *in, const DObjAnimMat *mat, float *out);

// Hit traces (dobj_trace.cpp). Segments are in the instance's model space; the caller computes the
// bones of the matching part-bit call first. On entry `fraction` is the nearer limit; on a hit it,
// the normal (model space), the model, the bone's name and (hit boxes) its hit-location class are
// set. priorityMap is indexed by hit-location class: 0 never hit, 1 the parent's class, 2 and
// more priorities (the higher wins over the nearer).
struct DObjTraceResult {
  float fraction;
  int surfaceFlags;
  float normal[3];
  uint16_t modelIndex;
  uint16_t partName;
  uint16_t partGroup;
};
void DObjTracelinePartBits(const DObj *obj, int *partBits);
// True only when the segment from start by d certainly misses the sphere (a negative or NaN radius:
// false): the hit-box trace's test of the sphere around all of a posed instance's hit spheres.
bool DObjSegmentMissesSphere(const float *start, const float *d, const float *centre, float radius);
// The same for the part of the segment up to fraction (all of it from 1 on): true only when no
// point of that part comes near the sphere, so that a box inside it is entered, if at all, past
// fraction.
bool DObjSegmentPartMissesSphere(const float *start, const float *d, const float *centre, float radius, float fraction);
// True only when a segment in the world certainly misses every hit box of a pooled instance placed
// at origin with angles before fraction (a trace's hit so far), known from the spheres its hit-box
// traces keep for its skeleton of timeStamp (posed for them already); false otherwise, and then the
// trace poses and tests as ever. *posed (when asked for) tells whether that skeleton already holds
// every bone the hit-box trace would pose, its bones as they were last worked out for the instance
// (then DObjTracelinePartBits and the pose would change nothing), whatever the answer.
bool DObjPosedHitBoxesMiss(const DObj *obj, int timeStamp, const float *origin, const float *angles,
                           const float *start, const float *end, float fraction = 1.0f, bool *posed = nullptr);
// A pooled instance being made again: the bones its hit-box traces need are worked out anew,
// unless it comes with a model list whose lists are kept.
void DObjForgetTracelinePartBits(const DObj *obj);
// The assets being loaded again (models may change in place): nothing kept for any list holds.
void DObjForgetAllTracelineBits();
void DObjGeomTracelinePartBits(const DObj *obj, int contentmask, int *partBits);
// bodyMet: the caller has just found that the segment does not pass the body's sphere by
// (DObjPosedHitBoxesMiss answered false with *posed), so the trace's own test of that sphere, a
// shortcut to the answer of the bones, is left out.
void DObjTraceline(DObj *obj, const float *start, const float *end, const unsigned char *priorityMap,
                   DObjTraceResult *result, bool bodyMet = false);
void DObjGeomTraceline(DObj *obj, const float *start, const float *end, int contentmask, DObjTraceResult *result);
