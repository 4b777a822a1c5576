// Animated model instances: the pool of 2048 instances and the server entity map, melding a list
// of models into one bone list of at most 128 bones with attachment parents and duplicate bones,
// freeing, archiving around an asset reload, bone lookup and the accessors. The skeleton lives in
// dobj_skel.cpp. Main thread only.
#include <cstring>

#include "core/arshared.h"
#include "core/common.h"
#include "models/xanim_local.h"
#include "script/scr_memorytree.h"
#include "script/scr_stringlist.h"

// Lays the bones of an instance's models end to end, so a bone's number is the first number of its
// model plus its place there; lookups walk the models subtracting bone counts to go back. DObjInit
// and Com_InitDObj must run before the first create, which borrows the shared empty duplicate
// string and claims a pool slot. Server calls go from an entity number through serverObjMap to
// objBuf, where slot 0 means no instance. DB_SaveDObjs and DB_LoadDObjs rewrite the mapped
// instances in place and must run as a pair.
DObj objBuf[DOBJ_POOL_SIZE];
uint8_t objAlloced[DOBJ_POOL_SIZE];
int objFreeCount;
int com_lastDObjIndex;
uint16_t serverObjMap[DOBJ_SERVER_MAP_SIZE];
uint16_t clientObjMap[DOBJ_CLIENT_MAP_SIZE];
uint8_t g_bDObjInited;
// One reference, taken in DObjInit, is shared by the instances without duplicate bones; they add
// none of their own, so DObjFree and DObjArchive must not release it.
uint16_t g_empty;

namespace {

// Counts four bytes for a pointer, while DObjModels and DObjParents use sizeof, so the two agree
// on a 32-bit build. Three models take 12 bytes of pointers and 3 of parents, 15 in all.
constexpr int DOBJ_MODEL_BLOCK_BYTES = 5;  // a model pointer and its parent bone byte
// 17 + 2 * pairs must fit the 8-bit size of the duplicate-part string.
constexpr int DOBJ_MAX_DUP_PAIRS = (255 - DOBJ_EMPTY_DUP_SIZE) / 2;

// Written over the DObj itself between save and load. Bone count, radius and duplicate parts are
// absent because DObjCreate works them out again from the models.
struct DObjArchivedForm {
  uint16_t parentBoneNames[DOBJ_MAX_MODELS];
  uint8_t *modelBlock;
  uint32_t ignoreCollisionBits;
  uint16_t modelCount;
  uint16_t entityNumber;
  XAnimTree *animTree;
  int hiddenPartBits[DOBJ_BONE_WORDS];
};
static_assert(sizeof(DObjArchivedForm) <= sizeof(DObj), "the archived form fits over the instance");

XModel **DObjModels(const DObj *obj) { return reinterpret_cast<XModel **>(obj->modelBlock); }
// The parent bytes start right after the last pointer, so modelCount must already be set when this
// is called.
uint8_t *DObjParents(const DObj *obj) { return obj->modelBlock + sizeof(XModel *) * obj->modelCount; }

bool DObjIsEmptyName(unsigned int name) {
  if (!name) return true;
  const char *text = SL_ConvertToString(static_cast<int>(name));
  return !text || !text[0];
}

// The instance index of name in models from..0 (searching downward), or -1.
int DObjFindInEarlierModels(XModel *const *models, const int *firstBones, int from, unsigned int name) {
  // The nearest earlier model wins. If models 0, 1 and 2 share a bone name, the bone of model 2 is
  // matched with the copy in model 1, not the one in model 0.
  for (int m = from; m >= 0; --m) {
    unsigned char index;
    if (XModelGetBoneIndex(models[m], name, static_cast<unsigned int>(firstBones[m]), &index)) return index;
  }
  return -1;
}

const char *DObjBoneName(const DObj *obj, int bone) {
  for (int m = 0; m < obj->modelCount; ++m) {
    const XModel *model = DObjModels(obj)[m];
    if (bone < model->boneCount) return SL_ConvertToString(model->boneNames[bone]);
    bone -= model->boneCount;
  }
  return "";
}

// The model holding instance bone `bone`, with the bone's index inside it.
int DObjModelOfBone(const DObj *obj, int bone, int *local) {
  // With models of 10 and 6 bones, bone 12 is not below 10, becomes 2, and is found as local bone
  // 2 of model 1. When the number is past the last bone, local is left unwritten.
  for (int m = 0; m < obj->modelCount; ++m) {
    const int count = DObjModels(obj)[m]->boneCount;
    if (bone < count) {
      *local = bone;
      return m;
    }
    bone -= count;
  }
  return -1;
}

// The index is both input and output: it carries the caller's last answer, so it must be
// initialised before the first call. DOBJ_NO_PARENT is a remembered miss and fails without a
// search, even if the instance has since gained the bone, until the caller resets it.
arboolean DObjGetBoneIndexInternal(const DObj *obj, const char *modelName, unsigned int name, unsigned char *index) {
  if (*index == DOBJ_NO_PARENT) return qfalse;
  // An earlier answer is tried first but accepted only if the name, and the model name when given,
  // still match, so a number kept from another set of models falls through to the full search.
  if (*index < obj->boneCount) {
    int local = 0;
    const int m = DObjModelOfBone(obj, *index, &local);
    const XModel *model = DObjModels(obj)[m];
    if (model->boneNames[local] == name && (!modelName || !Ar_stricmp(model->name, modelName))) return qtrue;
  }
  unsigned int first = 0;
  // Searches from the first model up, the reverse of DObjFindInEarlierModels, so a bone present in
  // several models resolves to its lowest number.
  for (int m = 0; m < obj->modelCount; ++m) {
    const XModel *model = DObjModels(obj)[m];
    if ((!modelName || !Ar_stricmp(model->name, modelName)) && XModelGetBoneIndex(model, name, first, index)) {
      return qtrue;
    }
    first += model->boneCount;
  }
  *index = DOBJ_NO_PARENT;
  return qfalse;
}

DObj *DObjFromMap(uint16_t slot) { return slot ? &objBuf[slot] : nullptr; }

}  // namespace

void DObjInit() {
  const char zeros[DOBJ_EMPTY_DUP_SIZE] = {};
  g_empty = static_cast<uint16_t>(SL_GetStringOfSize(zeros, 0, DOBJ_EMPTY_DUP_SIZE, MT_TYPE_DUPLICATE_PARTS));
}

void DObjShutdown() {
  if (!g_empty) return;
  SL_RemoveRefToStringOfSize(g_empty, DOBJ_EMPTY_DUP_SIZE);
  g_empty = 0;
}

void Com_InitDObj() {
  memset(objAlloced, 0, sizeof(objAlloced));
  memset(serverObjMap, 0, sizeof(serverObjMap));
  memset(clientObjMap, 0, sizeof(clientObjMap));
  // Slot 0 is left out because a zero map entry means no instance.
  objFreeCount = DOBJ_POOL_SIZE - 1;
  // The search begins one past this, so the first instance gets slot 2 and slot 1 comes up after
  // the wrap.
  com_lastDObjIndex = 1;
  g_bDObjInited = 1;
}

void Com_ShutdownDObj() { g_bDObjInited = 0; }

// An earlier instance of the entity must be freed first, because the map entry is overwritten
// without releasing the slot it held.
DObj *Com_ServerDObjCreate(DObjModelEntry *dobjModels, uint16_t numModels, XAnimTree *tree, int entnum) {
  if (entnum < 0 || entnum >= DOBJ_SERVER_MAP_SIZE) Com_Error(ERR_DROP, "Com_ServerDObjCreate: bad entity %i", entnum);
  int slot = 0;
  // Searches from just past the last slot handed out to the end of the pool, then wraps to slot 1,
  // so a freed slot is not reused until the search comes round to it.
  for (int i = com_lastDObjIndex + 1; i < DOBJ_POOL_SIZE && !slot; ++i) {
    if (!objAlloced[i]) slot = i;
  }
  for (int i = 1; i <= com_lastDObjIndex && !slot; ++i) {
    if (!objAlloced[i]) slot = i;
  }
  if (!slot) Com_Error(ERR_DROP, "\x15" "No free DObjs");
  objAlloced[slot] = 1;
  com_lastDObjIndex = slot;
  --objFreeCount;
  serverObjMap[entnum] = static_cast<uint16_t>(slot);
  DObj *obj = &objBuf[slot];
  // The owner is stored as the entity number plus one, so entity 0 is kept as 1.
  DObjCreate(dobjModels, numModels, tree, obj, static_cast<uint16_t>(entnum + 1));
  // Taking the last free slot is an error too, raised after the instance is built and mapped.
  // Counting down from 2047, the create that brings the count to 0 drops.
  if (!objFreeCount) Com_Error(ERR_DROP, "\x15" "No free DObjs");
  return obj;
}

DObj *Com_GetServerDObj(int entnum) {
  if (entnum < 0 || entnum >= DOBJ_SERVER_MAP_SIZE) return nullptr;
  return DObjFromMap(serverObjMap[entnum]);
}

// Harmless for an entity without an instance and when repeated, since the map entry is cleared on
// the first call.
void Com_SafeServerDObjFree(int entnum) {
  if (entnum < 0 || entnum >= DOBJ_SERVER_MAP_SIZE || !serverObjMap[entnum]) return;
  const int slot = serverObjMap[entnum];
  serverObjMap[entnum] = 0;
  objAlloced[slot] = 0;
  ++objFreeCount;
  DObjFree(&objBuf[slot]);
}

// Overwrites modelBlock and the duplicate string without releasing them, so obj must be new or
// already freed. A model naming a parent bone is attached to it; a later model without a name is
// melded, its bones paired by name with those of earlier models.
void DObjCreate(DObjModelEntry *dobjModels, unsigned int numModels, XAnimTree *tree, DObj *obj, uint16_t entnum) {
  DObjForgetTracelinePartBits(obj);
  memset(&obj->skeleton, 0, sizeof(obj->skeleton));
  obj->dupPartsString = 0;
  obj->dupPartsSize = 0;
  obj->ignoreCollisionBits = 0;
  memset(obj->hiddenPartBits, 0, sizeof(obj->hiddenPartBits));
  obj->entityNumber = entnum;
  XModel *models[DOBJ_MAX_BONES];
  uint8_t parents[DOBJ_MAX_BONES];
  int firstBones[DOBJ_MAX_BONES];
  uint8_t dup[DOBJ_EMPTY_DUP_SIZE + 2 * DOBJ_MAX_DUP_PAIRS] = {};
  int *dupBits = reinterpret_cast<int *>(dup);
  int pairs = 0;
  int start = 0;
  unsigned int kept = 0;
  for (; kept < numModels && kept < DOBJ_MAX_BONES; ++kept) {
    const DObjModelEntry &entry = dobjModels[kept];
    XModel *model = entry.model;
    // The first model that would pass the bone limit ends the list; the ones after it are dropped
    // as well, even if they would fit.
    if (start + model->boneCount > DOBJ_MAX_BONES) break;
    models[kept] = model;
    parents[kept] = DOBJ_NO_PARENT;
    firstBones[kept] = start;
    if (entry.ignoreCollision) obj->ignoreCollisionBits |= 1u << (kept & 31);
    if (kept > 0 && !DObjIsEmptyName(entry.boneName)) {
      const int found = DObjFindInEarlierModels(models, firstBones, static_cast<int>(kept) - 1, entry.boneName);
      if (found >= 0) {
        parents[kept] = static_cast<uint8_t>(found);
      } else {
        Com_Printf(CON_CHANNEL_ANIM, "WARNING: Part '%s' not found in model '%s' or any of its descendants\n",
                   SL_ConvertToString(entry.boneName), models[0]->name);
      }
    } else if (kept > 0) {
      bool rootFound = false;
      for (int j = 0; j < model->boneCount; ++j) {
        const int found =
            DObjFindInEarlierModels(models, firstBones, static_cast<int>(kept) - 1, model->boneNames[j]);
        if (found < 0) continue;
        // Set before the pair limit is tested, so a root that was found but could not be recorded
        // does not also raise the root warning below.
        if (j == 0) rootFound = true;
        if (pairs == DOBJ_MAX_DUP_PAIRS) {
          Com_PrintWarning(CON_CHANNEL_ANIM, "WARNING: model '%s' has more than %d duplicate parts; bone '%s' is its own\n",
                           model->name, DOBJ_MAX_DUP_PAIRS, SL_ConvertToString(model->boneNames[j]));
          continue;
        }
        // Both numbers are stored one higher so that a zero byte can end the list. If model 0 has
        // 10 bones and bone 2 of the melded model matches bone 4, start is 10, the bytes are 13
        // and 5, and bit 12 is set in the leading 16 bytes.
        dup[DOBJ_EMPTY_DUP_SIZE - 1 + 2 * pairs] = static_cast<uint8_t>(start + j + 1);
        dup[DOBJ_EMPTY_DUP_SIZE + 2 * pairs] = static_cast<uint8_t>(found + 1);
        ++pairs;
        DObjSetBit(dupBits, start + j);
      }
      if (!rootFound) {
        Com_Printf(CON_CHANNEL_ANIM,
                   "WARNING: Attempting to meld model, but root part '%s' of model '%s' not found in model '%s' or any "
                   "of its descendants\n",
                   model->boneCount ? SL_ConvertToString(model->boneNames[0]) : "", model->name, models[0]->name);
      }
    }
    start += model->boneCount;
  }
  // Must precede the DObjParents call below, which uses the count to find where the parent bytes
  // begin.
  obj->modelCount = static_cast<uint8_t>(kept);
  obj->boneCount = static_cast<uint8_t>(start);
  obj->modelBlock = static_cast<uint8_t *>(MT_Alloc(DOBJ_MODEL_BLOCK_BYTES * static_cast<int>(kept), MT_TYPE_MODEL_LIST));
  memcpy(obj->modelBlock, models, sizeof(XModel *) * kept);
  memcpy(DObjParents(obj), parents, kept);
  if (!pairs) {
    obj->dupPartsString = g_empty;
    obj->dupPartsSize = DOBJ_EMPTY_DUP_SIZE;
  } else {
    const int size = DOBJ_EMPTY_DUP_SIZE + 2 * pairs;
    // The list's closing zero. One pair gives size 19, with the pair in bytes 16 and 17 and the
    // zero in byte 18.
    dup[size - 1] = 0;
    obj->dupPartsString =
        static_cast<uint16_t>(SL_GetStringOfSize(reinterpret_cast<const char *>(dup), 0, size, MT_TYPE_DUPLICATE_PARTS));
    obj->dupPartsSize = static_cast<uint8_t>(size);
  }
  obj->radius = 0.0f;
  for (unsigned int m = 0; m < kept; ++m) obj->radius += models[m]->radius;
  obj->animTree = tree;
  if (tree && tree->rootInfo) XAnimResetAnimMap(obj, tree->rootInfo);
}

void DObjFree(DObj *obj) {
  // The size is recomputed from modelCount, which must not have changed since the block was
  // allocated. The animation tree is only forgotten here, not freed.
  if (obj->modelBlock) MT_Free(obj->modelBlock, DOBJ_MODEL_BLOCK_BYTES * obj->modelCount);
  obj->modelBlock = nullptr;
  obj->animTree = nullptr;
  if (obj->dupPartsString) {
    if (obj->dupPartsString != g_empty) SL_RemoveRefToStringOfSize(obj->dupPartsString, obj->dupPartsSize);
    obj->dupPartsString = 0;
    obj->dupPartsSize = 0;
  }
}

// Reuses an instance when a full create would give the same result. The checks all come before the
// first write, so on false the instance is untouched and the caller can still free and create it.
bool DObjRemakeInPlace(const DObjModelEntry *dobjModels, unsigned int numModels, XAnimTree *tree, DObj *obj) {
  if (!obj->modelBlock || obj->animTree != tree || obj->modelCount != numModels || obj->dupPartsString != g_empty ||
      numModels > DOBJ_MAX_BONES) {
    return false;
  }
  XModel *const *models = DObjModels(obj);
  const uint8_t *parents = DObjParents(obj);
  int firstBones[DOBJ_MAX_BONES];
  uint32_t ignoreCollisionBits = 0;
  int start = 0;
  for (unsigned int i = 0; i < numModels; ++i) {
    const DObjModelEntry &entry = dobjModels[i];
    if (entry.model != models[i]) return false;
    firstBones[i] = start;
    if (entry.ignoreCollision) ignoreCollisionBits |= 1u << (i & 31);
    if (i == 0) {
      if (parents[0] != DOBJ_NO_PARENT) return false;
    } else {
      // A melded model's duplicate parts, and a part not found (with its warning), are left to
      // the full make.
      if (DObjIsEmptyName(entry.boneName)) return false;
      // Repeats the lookup of DObjCreate, since the same bone name must still lead to the parent
      // number already stored.
      const int found = DObjFindInEarlierModels(models, firstBones, static_cast<int>(i) - 1, entry.boneName);
      if (found < 0 || parents[i] != found) return false;
    }
    start += entry.model->boneCount;
  }
  if (start != obj->boneCount || ignoreCollisionBits != obj->ignoreCollisionBits) return false;
  // What a new instance starts without; its model block, duplicate parts, radius and the bone maps
  // of its tree would be made again the same.
  DObjForgetTracelinePartBits(obj);
  memset(&obj->skeleton, 0, sizeof(obj->skeleton));
  memset(obj->hiddenPartBits, 0, sizeof(obj->hiddenPartBits));
  return true;
}

bool Com_ServerDObjRemake(const DObjModelEntry *dobjModels, uint16_t numModels, XAnimTree *tree, int entnum) {
  DObj *obj = Com_GetServerDObj(entnum);
  return obj && DObjRemakeInPlace(dobjModels, numModels, tree, obj);
}

void DObjArchive(DObj *obj) {
  DObjArchivedForm form{};
  XModel **models = DObjModels(obj);
  const uint8_t *parents = DObjParents(obj);
  // Parents are saved as bone names because numbers may shift when models are reloaded. Model 0 is
  // skipped, having no parent.
  for (int i = 1; i < obj->modelCount && i < DOBJ_MAX_MODELS; ++i) {
    if (parents[i] == DOBJ_NO_PARENT) continue;
    int first = 0;
    int holder = 0;
    for (int m = 0, bone = 0; m < i; bone += models[m]->boneCount, ++m) {
      // The last model starting at or below the parent holds it. With models of 10 and 6 bones and
      // parent 12, the starts are 0 and 10, so the holder is model 1 and the local bone is 2.
      if (bone <= parents[i]) {
        holder = m;
        first = bone;
      }
    }
    form.parentBoneNames[i] = models[holder]->boneNames[parents[i] - first];
  }
  form.modelBlock = obj->modelBlock;
  form.ignoreCollisionBits = obj->ignoreCollisionBits;
  form.modelCount = obj->modelCount;
  form.entityNumber = obj->entityNumber;
  form.animTree = obj->animTree;
  memcpy(form.hiddenPartBits, obj->hiddenPartBits, sizeof(form.hiddenPartBits));
  obj->animTree = nullptr;
  // This reference is given up here because DObjCreate takes a new one when the instance is
  // restored.
  if (obj->dupPartsString && obj->dupPartsString != g_empty) {
    SL_RemoveRefToStringOfSize(obj->dupPartsString, obj->dupPartsSize);
  }
  obj->dupPartsString = 0;
  obj->dupPartsSize = 0;
  // From here until DObjUnarchive the memory is no longer a valid DObj, and the accessors must not
  // be used on it.
  memcpy(static_cast<void *>(obj), &form, sizeof(form));
}

void DObjUnarchive(DObj *obj) {
  DObjArchivedForm form;
  // Copied out first, because DObjCreate writes over the memory the form lies in.
  memcpy(&form, static_cast<const void *>(obj), sizeof(form));
  DObjModelEntry entries[DOBJ_MAX_BONES];
  XModel *const *models = reinterpret_cast<XModel *const *>(form.modelBlock);
  for (int i = 0; i < form.modelCount; ++i) {
    entries[i].model = models[i];
    entries[i].boneName = i < DOBJ_MAX_MODELS ? form.parentBoneNames[i] : 0;
    entries[i].ignoreCollision = (form.ignoreCollisionBits >> (i & 31)) & 1;
  }
  // The entries now hold the model pointers, so the old block can go; DObjCreate allocates its
  // own.
  MT_Free(form.modelBlock, DOBJ_MODEL_BLOCK_BYTES * form.modelCount);
  obj->modelBlock = nullptr;
  DObjCreate(entries, form.modelCount, form.animTree, obj, form.entityNumber);
  // Has to follow DObjCreate, which clears the hidden bits.
  memcpy(obj->hiddenPartBits, form.hiddenPartBits, sizeof(obj->hiddenPartBits));
}

void DB_SaveDObjs() {
  DObjForgetAllTracelineBits();
  // A slot must not be in both maps, or it would be archived a second time with its archived form
  // read as an instance.
  for (uint16_t slot : clientObjMap) {
    if (slot) DObjArchive(&objBuf[slot]);
  }
  for (uint16_t slot : serverObjMap) {
    if (slot) DObjArchive(&objBuf[slot]);
  }
}

void DB_LoadDObjs() {
  for (uint16_t slot : clientObjMap) {
    if (slot) DObjUnarchive(&objBuf[slot]);
  }
  for (uint16_t slot : serverObjMap) {
    if (slot) DObjUnarchive(&objBuf[slot]);
  }
}

XAnimTree *DObjGetTree(const DObj *obj) { return obj->animTree; }

// A cube around the origin that holds for any rotation. The radius is the sum of the models'
// radii, so 30 and 12 give -42 to 42 on each axis.
void DObjGetBounds(const DObj *obj, float *mins, float *maxs) {
  for (int i = 0; i < 3; ++i) {
    mins[i] = -obj->radius;
    maxs[i] = obj->radius;
  }
}

float DObjGetRadius(const DObj *obj) { return obj->radius; }

// Takes the bounds of the first model alone, so the instance needs at least one model.
void DObjPhysicsGetBounds(const DObj *obj, float *mins, float *maxs) { XModelGetBounds(DObjModels(obj)[0], mins, maxs); }

int DObjHasContents(const DObj *obj, int contentmask) {
  for (int m = 0; m < obj->modelCount; ++m) {
    if (XModelGetContents(DObjModels(obj)[m]) & static_cast<uint32_t>(contentmask)) return 1;
  }
  return 0;
}

XModel *DObjGetModel(const DObj *obj, int modelIndex) { return DObjModels(obj)[modelIndex]; }
int DObjGetNumModels(const DObj *obj) { return obj->modelCount; }
int DObjGetNumBones(const DObj *obj) { return obj->boneCount; }
arboolean DObjIgnoreCollision(const DObj *obj, int modelIndex) {
  return (obj->ignoreCollisionBits >> (modelIndex & 31)) & 1 ? qtrue : qfalse;
}
uint8_t DObjGetModelParentBone(const DObj *obj, int modelIndex) { return DObjParents(obj)[modelIndex]; }

void DObjSetHidePartBits(DObj *obj, const unsigned int *partBits) {
  memcpy(obj->hiddenPartBits, partBits, sizeof(obj->hiddenPartBits));
}
void DObjGetHidePartBits(const DObj *obj, unsigned int *partBits) {
  memcpy(partBits, obj->hiddenPartBits, sizeof(obj->hiddenPartBits));
}

// The caller's array needs room for boneCount pointers. They point into the models' own data, in
// instance bone order.
void DObjGetBoneInfo(const DObj *obj, XBoneInfo **boneInfo) {
  int bone = 0;
  for (int m = 0; m < obj->modelCount; ++m) {
    XModel *model = DObjModels(obj)[m];
    for (int j = 0; j < model->boneCount; ++j) boneInfo[bone++] = &model->boneInfo[j];
  }
}

arboolean DObjGetBoneIndex(const DObj *obj, unsigned int name, unsigned char *index) {
  return DObjGetBoneIndexInternal(obj, nullptr, name, index);
}

arboolean DObjGetModelBoneIndex(const DObj *obj, const char *modelName, unsigned int name, unsigned char *index) {
  return DObjGetBoneIndexInternal(obj, modelName, name, index);
}

const uint8_t *DObjGetDuplicateParts(const DObj *obj) {
  return reinterpret_cast<const uint8_t *>(SL_ConvertToString(obj->dupPartsString));
}

void DObjDumpInfo(const DObj *obj) {
  if (!obj) {
    Com_Printf(CON_CHANNEL_ANIM, "No Dobj\n");
    return;
  }
  Com_Printf(CON_CHANNEL_ANIM, "\nModels:\n");
  // The step adds the bone count of the model just printed before m moves on, so first is the
  // number of the next model's first bone.
  for (int m = 0, first = 0; m < obj->modelCount; first += DObjModels(obj)[m]->boneCount, ++m) {
    Com_Printf(CON_CHANNEL_ANIM, "%d: '%s'\n", first, DObjModels(obj)[m]->name);
  }
  Com_Printf(CON_CHANNEL_ANIM, "\nBones:\n");
  for (int b = 0; b < obj->boneCount; ++b) Com_Printf(CON_CHANNEL_ANIM, "Bone %d: '%s'\n", b, DObjBoneName(obj, b));
  if (obj->dupPartsString) {
    Com_Printf(CON_CHANNEL_ANIM, "\nPart duplicates:\n");
    const uint8_t *dup = DObjGetDuplicateParts(obj);
    // Pairs begin after the 16 bytes of bits and end at a zero first byte. Bytes 13 and 5 print as
    // 12 -> 4; the shared empty string prints the heading alone.
    for (const uint8_t *p = dup + 16; p[0]; p += 2) {
      Com_Printf(CON_CHANNEL_ANIM, "%d ('%s') -> %d ('%s')\n", p[0] - 1, DObjBoneName(obj, p[0] - 1), p[1] - 1,
                 DObjBoneName(obj, p[1] - 1));
    }
  } else {
    Com_Printf(CON_CHANNEL_ANIM, "\nNo part duplicates.\n");
  }
  Com_Printf(CON_CHANNEL_ANIM, "\n");
}
