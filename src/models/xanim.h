// Animation clips, animation lists and the per-entity animation trees over them: the records the
// zone loader and the raw clip loader fill, the state pool, goal weights, time and notetracks,
// evaluation into bone transforms and root motion. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/q_shared.h"

struct DObj;
struct DObjAnimMat;

// ---- Clip records (zone format: layouts fixed) ----

struct XAnimNotifyInfo {
  uint16_t name;  // script string id, one reference held
  uint16_t pad;
  float time;     // 0 to 1 of the clip
};
static_assert(sizeof(XAnimNotifyInfo) == 8, "zone notetracks are 8 bytes");

// Root translation track; the frame numbers (u8, or u16 for clips of 256 frames or more) follow
// the record at offset 32 when size > 0.
struct XAnimDeltaTransFrames {
  float mins[3];
  float size[3];  // per-axis scale of the keys
  void *keys;     // size + 1 keys of three u8 (smallTrans) or three u16
};
struct XAnimPartTrans {
  uint16_t size;  // key count - 1; 0 for a constant translation
  uint8_t smallTrans;
  uint8_t pad;
  union {
    float frame0[3];
    XAnimDeltaTransFrames frames;
  } u;
};
static_assert(offsetof(XAnimPartTrans, u) == 4 && sizeof(XAnimPartTrans) == 32, "zone root translation head");
constexpr int XANIM_TRANS_FRAMES_AT = 32;

// Root rotation track (z, w in units of 1/32767); frame numbers follow at offset 8 when size > 0.
struct XAnimDeltaPartQuat {
  uint16_t size;
  uint16_t pad;
  union {
    int16_t frame0[2];
    int16_t (*frames)[2];
  } u;
};
static_assert(sizeof(XAnimDeltaPartQuat) == 8, "zone root rotation head");
constexpr int XANIM_QUAT_FRAMES_AT = 8;

struct XAnimDeltaPart {
  XAnimPartTrans *trans;
  XAnimDeltaPartQuat *quat;
};
static_assert(sizeof(XAnimDeltaPart) == 8, "zone delta part");

// Bone part kinds, the index into partCounts.
enum {
  PART_TYPE_NO_QUAT = 0,
  PART_TYPE_HALF_QUAT = 1,
  PART_TYPE_FULL_QUAT = 2,
  PART_TYPE_HALF_QUAT_NO_SIZE = 3,
  PART_TYPE_FULL_QUAT_NO_SIZE = 4,
  PART_TYPE_SMALL_TRANS = 5,
  PART_TYPE_TRANS = 6,
  PART_TYPE_TRANS_NO_SIZE = 7,
  PART_TYPE_NO_TRANS = 8,
  PART_TYPE_ALL = 9,
  PART_TYPE_COUNT = 10,
};

struct XAnimParts {
  const char *name;
  uint16_t byteStreamSize;
  uint16_t shortStreamSize;
  uint16_t floatStreamSize;
  uint16_t keyBytesSize;
  uint16_t keyIntsSize;
  uint16_t frameCount;  // frame intervals
  uint8_t looping;
  uint8_t hasRootDelta;
  uint8_t partCounts[PART_TYPE_COUNT];
  uint8_t noteCount;
  uint8_t assetKind;
  uint8_t isDefault;
  uint8_t pad;
  uint32_t keyShortsSize;
  uint32_t frameIndexTableSize;
  float frameRate;
  float frequency;  // frameRate / frameCount
  uint16_t *boneNames;
  uint8_t *byteStream;
  int16_t *shortStream;
  float *floatStream;
  int16_t *keyShorts;
  uint8_t *keyBytes;
  int32_t *keyInts;
  void *frameIndexTable;  // u16 entries for clips of 256 frames or more
  XAnimNotifyInfo *notes;
  XAnimDeltaPart *rootDelta;
};
static_assert(sizeof(XAnimParts) == 88, "zone clips are 88 bytes");
static_assert(offsetof(XAnimParts, frameCount) == 14 && offsetof(XAnimParts, partCounts) == 18 &&
                  offsetof(XAnimParts, noteCount) == 28 && offsetof(XAnimParts, keyShortsSize) == 32 &&
                  offsetof(XAnimParts, frameRate) == 40 && offsetof(XAnimParts, boneNames) == 48 &&
                  offsetof(XAnimParts, frameIndexTable) == 76 && offsetof(XAnimParts, rootDelta) == 84,
              "zone clip layout");

// ---- Lists ----

enum {
  XANIM_FLAG_SYNC_LOOPING = 0x01,
  XANIM_FLAG_SYNC_NONLOOPING = 0x02,
  XANIM_FLAG_SYNC_ROOT = 0x04,
  XANIM_FLAG_ADDITIVE = 0x10,
};

// A leaf's clip, or a blend node's flags and first child.
union XAnimEntryData {
  XAnimParts *parts;
  struct {
    uint16_t flags;
    uint16_t firstChild;
  } blend;
};
static_assert(sizeof(XAnimEntryData) == 4, "entry data is 32 bits");

struct XAnimListEntry {
  uint16_t childCount;  // 0 for a leaf
  uint16_t parent;
  XAnimEntryData u;
};
static_assert(sizeof(XAnimListEntry) == 8, "list entries are 8 bytes");

struct XAnimList {
  const char *debugName;
  unsigned int size;
  const char **debugEntryNames;
  XAnimListEntry entries[1];  // size entries
};

// ---- Trees and state records ----

struct XAnimTree_s {
  XAnimList *animList;
  uint16_t rootInfo;
};
using XAnimTree = XAnimTree_s;

struct XAnimState {
  float time;
  float oldTime;
  int16_t cycleCount;
  int16_t oldCycleCount;
  float blendTimeLeft;
  float goalWeight;
  float weight;
  float rate;
  uint8_t weightJustSet;
};

struct XAnimInfo {
  uint16_t noteChildAnim;
  int16_t nextNoteIndex;
  uint16_t notifyName;
  uint16_t clientNoteType;
  uint16_t prevSibling;
  uint16_t nextSibling;
  uint16_t firstChild;
  uint16_t parent;
  uint16_t animIndex;
  uint16_t boneMap;
  XAnimEntryData animData;
  XAnimState state;
};

enum { XANIM_INFO_COUNT = 4096, XANIM_CLIENT_NOTES = 128, XANIM_CALC_BUFFER = 768 };
constexpr int XANIM_MISSING_BONE = 127;

extern XAnimInfo g_xAnimInfo[XANIM_INFO_COUNT];
extern uint8_t g_anim_developer;
extern uint16_t g_endNotetrackName;

struct XAnimClientNote {
  const char *name;
  int type;
  float frac;
};
extern XAnimClientNote g_notifyList[XANIM_CLIENT_NOTES];
extern int g_notifyListSize;

// Pool and start-up.
void XAnimInit();
void XAnimShutdown();

// Lists.
XAnimList *XAnimCreateAnims(const char *name, unsigned int size, void *(*alloc)(int));
void XAnimBlend(XAnimList *anims, unsigned int index, const char *name, unsigned int firstChild, unsigned int childCount,
                unsigned int flags);
void XAnimCreate(XAnimList *anims, unsigned int index, const char *name);
void XAnimSetupSyncNodes(XAnimList *anims);
void XAnimFreeList(XAnimList *anims);

// Clips.
XAnimParts *XAnimFindData_FastFile(const char *name);
XAnimParts *XAnimFindData_LoadObj(const char *name);
XAnimParts *XAnimPrecache(const char *name, void *(*alloc)(int));
void *Hunk_AllocXAnimPrecache(int size);
void XAnimFree(XAnimParts *parts);
// The raw clip file "xanim/<name>"; null (with a printed reason) when it cannot be used.
XAnimParts *XAnimLoadFile(const char *name, void *(*alloc)(int));

// Trees.
XAnimTree *XAnimCreateTree(XAnimList *anims, void *(*alloc)(int));
void XAnimFreeTree(XAnimTree *tree, void (*freer)(void *, int));
void XAnimClearTree(XAnimTree *tree);
void XAnimCloneAnimTree(const XAnimTree *from, XAnimTree *to);
void XAnimResetAnimMap(const DObj *obj, unsigned int infoIndex);
void XAnimFreeInfo(XAnimTree *tree, unsigned int infoIndex);
unsigned int XAnimGetInfoIndex(const XAnimTree *tree, unsigned int animIndex);
// The same answer by a depth-first search of the whole tree (tests hold the quick walk to it).
unsigned int XAnimGetInfoIndexSearched(const XAnimTree *tree, unsigned int animIndex);
XAnimInfo *GetAnimInfo(int infoIndex);

// Accessors.
XAnimList *XAnimGetAnims(const XAnimTree *tree);
unsigned int XAnimGetAnimTreeSize(const XAnimList *anims);
unsigned int XAnimGetNumChildren(const XAnimList *anims, unsigned int index);
unsigned int XAnimGetChildAt(const XAnimList *anims, unsigned int index, unsigned int n);
arboolean XAnimIsPrimitive(const XAnimList *anims, unsigned int index);
arboolean XAnimIsLooped(const XAnimList *anims, unsigned int index);
float XAnimGetLength(const XAnimList *anims, unsigned int index);
int XAnimGetLengthMsec(const XAnimList *anims, unsigned int index);
const char *XAnimGetAnimName(const XAnimList *anims, unsigned int index);
const char *XAnimGetAnimDebugName(const XAnimList *anims, unsigned int index);
const char *XAnimGetAnimTreeDebugName(const XAnimList *anims);

// Goal weights, blend times, rates and restarts.
int XAnimSetGoalWeight(DObj *obj, unsigned int index, float goalWeight, float goalTime, float rate,
                       unsigned int notifyName, unsigned int clientNoteType, int restart);
int XAnimSetCompleteGoalWeight(DObj *obj, unsigned int index, float goalWeight, float goalTime, float rate,
                               unsigned int notifyName, unsigned int clientNoteType, int restart);
int XAnimSetGoalWeightKnob(DObj *obj, unsigned int index, float goalWeight, float goalTime, float rate,
                           unsigned int notifyName, int restart);
int XAnimSetGoalWeightKnobAll(DObj *obj, unsigned int index, unsigned int rootIndex, float goalWeight, float goalTime,
                              float rate, unsigned int notifyName, int restart);
void XAnimClearTreeGoalWeights(XAnimTree *tree, unsigned int index, float blendTime);
void XAnimClearTreeGoalWeightsStrict(XAnimTree *tree, unsigned int index, float blendTime);
void XAnimSetAnimRate(XAnimTree *tree, unsigned int index, float rate);
float XAnimGetWeight(const XAnimTree *tree, unsigned int index);
void XAnimCheckFreeInfo(XAnimTree *tree, unsigned int infoIndex, int parentHasWeight);

// Time and notetracks.
void DObjInitServerTime(DObj *obj, float dtime);
int DObjUpdateServerInfo(DObj *obj, float dtime, int notify);
void XAnimUpdateTimeAndNotetrack(const DObj *obj, unsigned int infoIndex, float dtime, bool notify);
// Test switch (on by default): a notify step first looks whether any record of the tree has a
// notify name or a client note type, and leaves out what none asks for; off, it always searches.
void XAnimSetNotifyKindsLooked(bool looked);
float XAnimGetTime(const XAnimTree *tree, unsigned int index);
void XAnimSetTime(XAnimTree *tree, unsigned int index, float time);
void XAnimResetTime(unsigned int infoIndex);
int XAnimNotetrackExists(const XAnimList *anims, unsigned int index, unsigned int name);
void XAnimAddNotetrackTimesToScriptArray(const XAnimList *anims, unsigned int index, unsigned int name);

// Evaluation.
void DObjCalcAnim(DObj *obj, const int *partBits);
// Test switch (on by default): the pass normalises blends four components at a time, to the bit;
// off, it takes the plain steps.
void XAnimSetCalcFourWide(bool fourWide);

// Root motion and the debug display.
void XAnim_CalcDeltaForTime(const XAnimParts *parts, float time, float *rotDelta, float *posDelta);
void XAnimGetAbsDelta(const XAnimList *anims, unsigned int index, float *rot, float *trans, float time);
void XAnimGetRelDelta(const XAnimList *anims, unsigned int index, float *rot, float *trans, float time1, float time2);
void XAnimCalcDelta(DObj *obj, unsigned int index, float *rot, float *trans, bool useGoalWeights);
void XAnimCalcAbsDelta(DObj *obj, unsigned int index, float *rot, float *trans);
void DObjDisplayAnim(const DObj *obj, const char *header);
