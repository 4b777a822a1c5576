// Animation lists and trees: the pool of 4096 state records with its circular free list, building
// and freeing lists, finding, loading and substituting clips, creating, copying and freeing trees,
// the lookup and placement of records, bone maps and sync groups. Goal weights, time, evaluation
// and root motion live in the other xanim files. Main thread only.
#include <cstring>

#include "assets/assets.h"
#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "models/xanim_local.h"
#include "script/scr_stringlist.h"

// Record 0 is never handed out: it heads the free ring, and its index doubles as "none" in every
// link, so 4095 records are usable. prevSibling and nextSibling join free records in that ring and
// live records in a sibling list.
XAnimInfo g_xAnimInfo[XANIM_INFO_COUNT];
uint8_t g_anim_developer;
// Holds one string reference from XAnimInit to XAnimShutdown; zero means no reference is held.
uint16_t g_endNotetrackName;

namespace {

// Must stay a power of two, because the probes wrap with a mask of BONE_TABLE_SIZE - 1.
constexpr int BONE_TABLE_SIZE = 256;

struct XAnimBoneSlot {
  uint16_t name;
  uint8_t bone;
  // Needed because a zeroed slot would otherwise look like an entry for bone 0.
  bool used;
};

// Instance bones by name, probed linearly from (name id mod 256); a name present twice is found
// at its first entry.
void XAnimBuildBoneTable(const DObj *obj, XAnimBoneSlot *table) {
  memset(table, 0, sizeof(XAnimBoneSlot) * BONE_TABLE_SIZE);
  // Bone numbers run on across the models: if the first model has 40 bones, bone 2 of the second
  // is 42. Probing stops only at a free slot, so the instance must have fewer than 256 bones.
  int bone = 0;
  for (int m = 0; m < DObjGetNumModels(obj); ++m) {
    const XModel *model = DObjGetModel(obj, m);
    for (int j = 0; j < model->boneCount; ++j, ++bone) {
      const uint16_t name = model->boneNames[j];
      // Name id 300 starts at slot 44 and moves on to 45 when 44 is taken. A repeated name
      // therefore lands further along the same path, behind its first entry.
      int slot = name & (BONE_TABLE_SIZE - 1);
      while (table[slot].used) slot = (slot + 1) & (BONE_TABLE_SIZE - 1);
      table[slot] = {name, static_cast<uint8_t>(bone), true};
    }
  }
}

// Translates clip bones to instance bones. The map starts with a bit set of the instance bones the
// clip drives, keeps the clip's bone count in byte 16, and from XANIM_BONE_MAP_HEADER on has one
// byte per clip bone. It is interned as a string of explicit size, since it can contain zero
// bytes, and the caller owns one reference.
unsigned int XAnimMakeBoneMap(const XAnimBoneSlot *table, const XAnimParts *parts) {
  const int n = parts->partCounts[PART_TYPE_ALL];
  uint8_t map[XANIM_BONE_MAP_HEADER + 255] = {};
  int *bits = reinterpret_cast<int *>(map);
  int setBits[DOBJ_BONE_WORDS] = {};
  for (int i = 0; i < n; ++i) {
    const uint16_t name = parts->boneNames[i];
    int slot = name & (BONE_TABLE_SIZE - 1);
    while (table[slot].used && table[slot].name != name) slot = (slot + 1) & (BONE_TABLE_SIZE - 1);
    if (table[slot].used) {
      map[XANIM_BONE_MAP_HEADER + i] = table[slot].bone;
      DObjSetBit(setBits, table[slot].bone);
    } else {
      // A clip bone the instance lacks keeps its place in the map, so the later bytes still line
      // up with the clip's bone order. It sets no bit.
      map[XANIM_BONE_MAP_HEADER + i] = XANIM_MISSING_BONE;
    }
  }
  memcpy(bits, setBits, sizeof(setBits));
  // XAnimReleaseBoneMap reads this byte to work out the string's length again, so the two must
  // agree on its position.
  map[16] = static_cast<uint8_t>(n);
  return static_cast<unsigned int>(
      SL_GetStringOfSize(reinterpret_cast<const char *>(map), 0, XANIM_BONE_MAP_HEADER + n, MT_TYPE_MODEL_PART_MAP));
}

// Depth-first search below and including infoIndex; 0 means not found. It relies on siblings being
// sorted by animIndex.
unsigned int XAnimSearchInfo(unsigned int infoIndex, unsigned int animIndex) {
  if (g_xAnimInfo[infoIndex].animIndex == animIndex) return infoIndex;
  int previous = -1;
  for (unsigned int child = g_xAnimInfo[infoIndex].firstChild; child; child = g_xAnimInfo[child].nextSibling) {
    const int own = g_xAnimInfo[child].animIndex;
    // Records with equal animIndex stand side by side, so only the first of each run is searched.
    // The starting value -1 matches no 16-bit index.
    if (own == previous) continue;
    previous = own;
    if (const unsigned int found = XAnimSearchInfo(child, animIndex)) return found;
  }
  return 0;
}

void XAnimResetAnimMapLeaf(const XAnimBoneSlot *table, const XAnimList *anims, unsigned int infoIndex) {
  XAnimInfo *info = &g_xAnimInfo[infoIndex];
  if (XAnimInfoIsLeaf(info, anims)) {
    const unsigned int old = info->boneMap;
    info->boneMap = static_cast<uint16_t>(XAnimMakeBoneMap(table, info->animData.parts));
    // The old map goes only after the new one is made: when both are the same string, its
    // reference count cannot drop to zero in between.
    XAnimReleaseBoneMap(old);
    return;
  }
  XAnimForEachChild(infoIndex, [&](unsigned int child) { XAnimResetAnimMapLeaf(table, anims, child); });
}

// Copies one record and, recursively, everything below it. The source stays untouched, and src and
// dst remain valid during the recursion because the pool is a fixed array.
void XAnimCloneInfo(const XAnimTree *from, XAnimTree *to, unsigned int fromIndex, unsigned int toParent) {
  const XAnimInfo *src = &g_xAnimInfo[fromIndex];
  const unsigned int r = XAnimAllocInfo();
  XAnimInfo *dst = &g_xAnimInfo[r];
  dst->boneMap = src->boneMap;
  // Each record owns its own reference to the bone map and the notify name, as XAnimFreeInfo
  // releases both per record.
  if (dst->boneMap) SL_AddRefToString(dst->boneMap);
  dst->animIndex = src->animIndex;
  dst->firstChild = 0;
  // XAnimInsertInfo sorts by animIndex, so that must be set first. Inserting after equal records
  // keeps duplicates in their source order.
  XAnimInsertInfo(to, toParent, r, true);
  // The clip comes from the target's list at the same index, so both trees need lists with
  // matching layouts.
  dst->animData.parts = to->animList->entries[dst->animIndex].u.parts;
  dst->state = src->state;
  dst->noteChildAnim = src->noteChildAnim;
  dst->nextNoteIndex = src->nextNoteIndex;
  dst->notifyName = src->notifyName;
  if (dst->notifyName) SL_AddRefToString(dst->notifyName);
  dst->clientNoteType = src->clientNoteType;
  for (unsigned int child = src->firstChild; child; child = g_xAnimInfo[child].nextSibling) {
    XAnimCloneInfo(from, to, child, r);
  }
}

const char *XAnimEntryDebugName(const XAnimList *anims, unsigned int index) {
  return anims->debugEntryNames ? anims->debugEntryNames[index] : nullptr;
}

void XAnimKeepDebugName(XAnimList *anims, unsigned int index, const char *name) {
  if (!g_anim_developer || !anims->debugEntryNames) return;
  char *copy = static_cast<char *>(Hunk_AllocDebugMem(static_cast<int>(strlen(name)) + 1));
  strcpy(copy, name);
  anims->debugEntryNames[index] = copy;
}

// The levels from a node down to a leaf along first children.
int XAnimLevelsToLeaf(const XAnimList *anims, unsigned int index) {
  int levels = 0;
  while (anims->entries[index].childCount) {
    index = anims->entries[index].u.blend.firstChild;
    ++levels;
  }
  return levels;
}

// Pushes the sync kind of a sync root down to every node below it and checks that each clip's own
// looping flag agrees. A blend node that already carries a sync flag is an error, which also means
// the setup must not run twice over nested groups.
void XAnimFillSyncNode(XAnimList *anims, unsigned int index, bool looping) {
  XAnimListEntry &e = anims->entries[index];
  if (e.childCount) {
    if (e.u.blend.flags & (XANIM_FLAG_SYNC_LOOPING | XANIM_FLAG_SYNC_NONLOOPING)) {
      Com_Error(ERR_DROP, "\x15" "duplicate specification of animation sync in '%s', %d nodes above '%s'",
                XAnimGetAnimTreeDebugName(anims), XAnimLevelsToLeaf(anims, index), XAnimGetAnimDebugName(anims, index));
    }
    e.u.blend.flags |= looping ? XANIM_FLAG_SYNC_LOOPING : XANIM_FLAG_SYNC_NONLOOPING;
    for (unsigned int i = 0; i < e.childCount; ++i) XAnimFillSyncNode(anims, e.u.blend.firstChild + i, looping);
    return;
  }
  const XAnimParts *parts = e.u.parts;
  if (!parts || (parts->looping != 0) == looping) return;
  // A default clip is not reported as a mismatch; this list entry is pointed at "void_loop"
  // instead. Records copy the clip pointer when they are made, so this has to happen before trees
  // on the list get records.
  if (XAnimPartsIsDefault(parts)) {
    const char *loopName = "void_loop";
    XAnimParts *substitute = XAnimUseFastFile() ? XAnimFindData_FastFile(loopName)
                                                : XAnimPrecache(loopName, Hunk_AllocXAnimPrecache);
    if (!substitute) {
      Com_Error(ERR_DROP, "\x15" "Cannot find 'xanim/%s'.\nThis is a default xanim file that you should have.\n",
                loopName);
    }
    e.u.parts = substitute;
    return;
  }
  Com_Error(ERR_DROP,
            looping ? "\x15" "animation '%s' in '%s' cannot be sync looping and nonlooping"
                    : "\x15" "animation '%s' in '%s' cannot be sync nonlooping and looping",
            XAnimGetAnimDebugName(anims, index), XAnimGetAnimTreeDebugName(anims));
}

void XAnimSetupSyncNodes_r(XAnimList *anims, unsigned int index) {
  XAnimListEntry &e = anims->entries[index];
  if (!e.childCount) return;
  // The descent ends at the topmost flagged node on each path; XAnimFillSyncNode handles what lies
  // below it.
  const unsigned int sync = e.u.blend.flags & (XANIM_FLAG_SYNC_LOOPING | XANIM_FLAG_SYNC_NONLOOPING);
  if (!sync) {
    for (unsigned int i = 0; i < e.childCount; ++i) XAnimSetupSyncNodes_r(anims, e.u.blend.firstChild + i);
    return;
  }
  if (sync == (XANIM_FLAG_SYNC_LOOPING | XANIM_FLAG_SYNC_NONLOOPING)) {
    Com_Error(ERR_DROP, "\x15" "animation cannot be sync looping and sync nonlooping");
  }
  e.u.blend.flags |= XANIM_FLAG_SYNC_ROOT;
  for (unsigned int i = 0; i < e.childCount; ++i) {
    XAnimFillSyncNode(anims, e.u.blend.firstChild + i, sync == XANIM_FLAG_SYNC_LOOPING);
  }
}

// A clip registered as this hunk's file data under name, named by the hunk's copy.
XAnimParts *XAnimRegister(const char *name, XAnimParts *parts, void *(*alloc)(int)) {
  parts->name = Hunk_SetDataForFile(FILEDATA_XANIM, name, parts, alloc);
  return parts;
}

XAnimParts *XAnimFind(const char *name) {
  return XAnimUseFastFile() ? XAnimFindData_FastFile(name) : XAnimFindData_LoadObj(name);
}

}  // namespace

// A cvar that is not registered yet counts as fast files being off.
bool XAnimUseFastFile() { return com_useFastFiles && com_useFastFiles->current.enabled; }

XAnimInfo *GetAnimInfo(int infoIndex) { return &g_xAnimInfo[infoIndex]; }

// With fast files the asset database knows which names are defaults; otherwise the answer is the
// isDefault mark that XAnimPrecache puts on its substitutes.
bool XAnimPartsIsDefault(const XAnimParts *parts) {
  if (XAnimUseFastFile()) return DB_IsXAssetDefault(ASSET_TYPE_XANIMPARTS, parts->name) != 0;
  return parts->isDefault != 0;
}

// ---- Pool ----

void XAnimInit() {
  for (int i = 0; i < XANIM_INFO_COUNT; ++i) {
    g_xAnimInfo[i].prevSibling = static_cast<uint16_t>((i + XANIM_INFO_COUNT - 1) % XANIM_INFO_COUNT);
    g_xAnimInfo[i].nextSibling = static_cast<uint16_t>((i + 1) % XANIM_INFO_COUNT);
  }
  memset(&g_xAnimInfo[0].state, 0, sizeof(XAnimState));
  g_endNotetrackName = static_cast<uint16_t>(SL_GetString_("end", 0, MT_TYPE_NOTETRACK));
  // Read once here: a later change of the cvar does not affect whether new lists keep debug names.
  g_anim_developer = com_developer && com_developer->current.integer ? 1 : 0;
}

void XAnimShutdown() {
  // Makes a repeated call, or one without XAnimInit before it, do nothing.
  if (!g_endNotetrackName) return;
  SL_RemoveRefToString(g_endNotetrackName);
  g_endNotetrackName = 0;
}

// Takes the record after the ring's head. It comes back with old links and contents, so the caller
// must fill it in. Taking the last record leaves record 0 linked to itself, and the next call then
// finds head 0 and raises the error.
unsigned int XAnimAllocInfo() {
  const unsigned int head = g_xAnimInfo[0].nextSibling;
  if (!head) Com_Error(ERR_DROP, "\x15" "exceeded maximum number of anim info");
  const unsigned int next = g_xAnimInfo[head].nextSibling;
  g_xAnimInfo[0].nextSibling = static_cast<uint16_t>(next);
  g_xAnimInfo[next].prevSibling = 0;
  return head;
}

// Overwrites notifyName without dropping its reference, so a record that holds one must go through
// XAnimReleaseNotify first.
void XAnimClearState(XAnimInfo *info) {
  memset(&info->state, 0, sizeof(XAnimState));
  info->noteChildAnim = 0;
  // -1 rather than 0 stands for "no note", as 0 is a valid note index.
  info->nextNoteIndex = -1;
  info->notifyName = 0;
  info->clientNoteType = 0;
}

// Links a record into its parent's sorted child list, or at the tree's root when parentInfo is 0.
// Among siblings 3, 5, 5, 8, a new 5 goes between the second 5 and the 8 with `after` set, and
// between 3 and the first 5 without it. Lookups return the first of equal records, so `after`
// decides which one they see.
void XAnimInsertInfo(XAnimTree *tree, unsigned int parentInfo, unsigned int infoIndex, bool after) {
  XAnimInfo *info = &g_xAnimInfo[infoIndex];
  const unsigned int k = info->animIndex;
  info->parent = static_cast<uint16_t>(parentInfo);
  uint16_t *head = parentInfo ? &g_xAnimInfo[parentInfo].firstChild : &tree->rootInfo;
  unsigned int prev = 0;
  unsigned int cur = *head;
  while (cur && (after ? g_xAnimInfo[cur].animIndex <= k : g_xAnimInfo[cur].animIndex < k)) {
    prev = cur;
    cur = g_xAnimInfo[cur].nextSibling;
  }
  info->prevSibling = static_cast<uint16_t>(prev);
  info->nextSibling = static_cast<uint16_t>(cur);
  if (cur) g_xAnimInfo[cur].prevSibling = static_cast<uint16_t>(infoIndex);
  if (prev) {
    g_xAnimInfo[prev].nextSibling = static_cast<uint16_t>(infoIndex);
  } else {
    *head = static_cast<uint16_t>(infoIndex);
  }
}

void XAnimReleaseNotify(XAnimInfo *info) {
  if (info->notifyName) SL_RemoveRefToString(info->notifyName);
  info->notifyName = 0;
  info->nextNoteIndex = -1;
}

// The size must equal the one XAnimMakeBoneMap interned with: for a clip of 20 bones, the header
// plus 20 bytes.
void XAnimReleaseBoneMap(unsigned int boneMap) {
  if (!boneMap) return;
  const uint8_t *map = reinterpret_cast<const uint8_t *>(SL_ConvertToString(static_cast<int>(boneMap)));
  SL_RemoveRefToStringOfSize(static_cast<int>(boneMap), XANIM_BONE_MAP_HEADER + map[16]);
}

// Frees a record with its whole subtree. Each recursive call unlinks the first child and so moves
// firstChild on, which is what ends the loop over the children.
void XAnimFreeInfo(XAnimTree *tree, unsigned int infoIndex) {
  XAnimInfo *info = &g_xAnimInfo[infoIndex];
  if (XAnimInfoIsLeaf(info, tree->animList)) {
    XAnimReleaseBoneMap(info->boneMap);
    info->boneMap = 0;
  } else {
    while (info->firstChild) XAnimFreeInfo(tree, info->firstChild);
  }
  if (info->prevSibling) {
    g_xAnimInfo[info->prevSibling].nextSibling = info->nextSibling;
  } else if (info->parent) {
    g_xAnimInfo[info->parent].firstChild = info->nextSibling;
  } else {
    tree->rootInfo = info->nextSibling;
  }
  // The record must leave its siblings before the code below reuses the same two link fields for
  // the free ring.
  if (info->nextSibling) g_xAnimInfo[info->nextSibling].prevSibling = info->prevSibling;
  XAnimReleaseNotify(info);
  // Goes in at the front of the ring, so the record freed last is the next one handed out. With an
  // empty ring head is 0, and record 0 ends up linked to this record in both directions.
  const unsigned int head = g_xAnimInfo[0].nextSibling;
  info->prevSibling = 0;
  info->nextSibling = static_cast<uint16_t>(head);
  g_xAnimInfo[head].prevSibling = static_cast<uint16_t>(infoIndex);
  g_xAnimInfo[0].nextSibling = static_cast<uint16_t>(infoIndex);
}

// Records hang under the records of their list parents, and siblings stay sorted by list index with
// equal ones together (a restart's copy before the record it replaces), so the record a depth-first
// search meets first is the first child on the list's chain from the root at each depth: the walk
// down that chain visits a handful of records instead of the whole tree.
namespace {

unsigned int XAnimFirstChildOf(unsigned int info, unsigned int animIndex) {
  unsigned int child = g_xAnimInfo[info].firstChild;
  while (child && g_xAnimInfo[child].animIndex != animIndex) child = g_xAnimInfo[child].nextSibling;
  return child;
}

}  // namespace

// Returns the first record for a list entry, or 0 when the tree has none. The result matches
// XAnimGetInfoIndexSearched as long as the sibling order described above holds.
unsigned int XAnimGetInfoIndex(const XAnimTree *tree, unsigned int animIndex) {
  if (!tree || !tree->rootInfo) return 0;
  const unsigned int root = tree->rootInfo;
  if (g_xAnimInfo[root].animIndex == animIndex) return root;
  const XAnimList *anims = tree->animList;
  // The chain of list parents ends at entry 0, so it can be followed only in a tree whose root
  // record stands for entry 0.
  if (!anims || animIndex >= anims->size || g_xAnimInfo[root].animIndex != 0) return XAnimSearchInfo(root, animIndex);
  // Most lookups are of a group under the root or a clip in one: those take no chain.
  const unsigned int parent = anims->entries[animIndex].parent;
  if (!parent) return XAnimFirstChildOf(root, animIndex);
  if (parent < anims->size && !anims->entries[parent].parent) {
    const unsigned int group = XAnimFirstChildOf(root, parent);
    return group ? XAnimFirstChildOf(group, animIndex) : 0;
  }
  constexpr unsigned int kMaxDepth = 32;
  uint16_t chain[kMaxDepth];
  unsigned int depth = 0;
  // Collects the path from the entry upwards, then walks it backwards: entry 9 under 5 under 2
  // gives 9, 5, 2 and is looked up as 2, 5, 9. A path deeper than 32 or an index out of range
  // falls back to the full search.
  for (unsigned int a = animIndex; a; a = anims->entries[a].parent) {
    if (depth == kMaxDepth || a >= anims->size) return XAnimSearchInfo(root, animIndex);
    chain[depth++] = static_cast<uint16_t>(a);
  }
  unsigned int info = root;
  while (depth && info) info = XAnimFirstChildOf(info, chain[--depth]);
  return info;
}

unsigned int XAnimGetInfoIndexSearched(const XAnimTree *tree, unsigned int animIndex) {
  if (!tree || !tree->rootInfo) return 0;
  return XAnimSearchInfo(tree->rootInfo, animIndex);
}

// Returns the record of a list entry, first creating missing ancestors from the root down. The
// recursion follows list parents and ends at entry 0.
unsigned int XAnimEnsureGoalWeightParent(const DObj *obj, unsigned int animIndex) {
  XAnimTree *tree = obj->animTree;
  const XAnimList *anims = tree->animList;
  if (animIndex == 0) {
    if (tree->rootInfo) return tree->rootInfo;
    const unsigned int r = XAnimAllocInfo();
    XAnimInfo *info = &g_xAnimInfo[r];
    info->prevSibling = info->nextSibling = info->firstChild = info->parent = 0;
    info->animIndex = 0;
    info->boneMap = 0;
    info->animData.parts = anims->entries[0].u.parts;
    tree->rootInfo = static_cast<uint16_t>(r);
    XAnimClearState(info);
    // Only the root starts with full weight and rate; records created further down start with a
    // zeroed state.
    info->state.weight = info->state.goalWeight = info->state.rate = 1.0f;
    return r;
  }
  const unsigned int parent = XAnimEnsureGoalWeightParent(obj, anims->entries[animIndex].parent);
  for (unsigned int child = g_xAnimInfo[parent].firstChild; child; child = g_xAnimInfo[child].nextSibling) {
    if (g_xAnimInfo[child].animIndex == animIndex) return child;
  }
  const unsigned int r = XAnimAllocInfo();
  XAnimInfo *info = &g_xAnimInfo[r];
  info->animIndex = static_cast<uint16_t>(animIndex);
  info->firstChild = 0;
  info->boneMap = 0;
  // The list fields above are set first because the insertion reads animIndex; it sets parent and
  // sibling links itself.
  XAnimInsertInfo(tree, parent, r, false);
  info->animData.parts = anims->entries[animIndex].u.parts;
  XAnimClearState(info);
  return r;
}

// Always makes a new record, even if the entry already has one, and places it before or after its
// equals. State and notify fields are not initialised here, so the caller must set or clear them.
unsigned int XAnimAllocInfoIndex(const DObj *obj, unsigned int animIndex, bool after) {
  XAnimTree *tree = obj->animTree;
  const XAnimListEntry &e = tree->animList->entries[animIndex];
  const unsigned int parent = animIndex ? XAnimEnsureGoalWeightParent(obj, e.parent) : 0;
  // The record is taken before the bone map is interned, so that an empty pool leaks no string.
  const unsigned int r = XAnimAllocInfo();
  unsigned int boneMap = 0;
  // Only leaves have a bone map; a blend node keeps 0, which XAnimReleaseBoneMap ignores.
  if (!e.childCount) {
    XAnimBoneSlot table[BONE_TABLE_SIZE];
    XAnimBuildBoneTable(obj, table);
    boneMap = XAnimMakeBoneMap(table, e.u.parts);
  }
  XAnimInfo *info = &g_xAnimInfo[r];
  info->animIndex = static_cast<uint16_t>(animIndex);
  info->firstChild = 0;
  info->boneMap = static_cast<uint16_t>(boneMap);
  XAnimInsertInfo(tree, parent, r, after);
  info->animData.parts = e.u.parts;
  return r;
}

// ---- Lists ----

XAnimList *XAnimCreateAnims(const char *name, unsigned int size, void *(*alloc)(int)) {
  const int bytes = static_cast<int>(offsetof(XAnimList, entries) + size * sizeof(XAnimListEntry));
  auto *anims = static_cast<XAnimList *>(alloc(bytes));
  // Until XAnimBlend or XAnimCreate fills it, an entry is a leaf without a clip whose parent is
  // entry 0.
  memset(anims, 0, static_cast<size_t>(bytes));
  anims->size = size;
  if (g_anim_developer) {
    char *copy = static_cast<char *>(Hunk_AllocDebugMem(static_cast<int>(strlen(name)) + 1));
    strcpy(copy, name);
    anims->debugName = copy;
    anims->debugEntryNames = static_cast<const char **>(Hunk_AllocDebugMem(static_cast<int>(size * sizeof(char *))));
    memset(anims->debugEntryNames, 0, size * sizeof(char *));
  }
  if (Hunk_DataOnHunk(anims)) Hunk_AddData(FILEDATA_XANIMLIST, anims, alloc);
  return anims;
}

void XAnimBlend(XAnimList *anims, unsigned int index, const char *name, unsigned int firstChild, unsigned int childCount,
                unsigned int flags) {
  XAnimListEntry &e = anims->entries[index];
  e.childCount = static_cast<uint16_t>(childCount);
  e.u.blend.flags = static_cast<uint16_t>(flags);
  e.u.blend.firstChild = static_cast<uint16_t>(firstChild);
  // Children occupy consecutive entries: firstChild 5 with childCount 3 sets the parent of 5, 6
  // and 7.
  for (unsigned int i = 0; i < childCount; ++i) anims->entries[firstChild + i].parent = static_cast<uint16_t>(index);
  if (childCount && (flags & XANIM_FLAG_ADDITIVE)) {
    // Steps to the parent before testing, so the node is not compared with itself; entry 0 is
    // tested last. It sees only parents already linked, so groups must be built from the root
    // down.
    for (unsigned int a = index; a;) {
      a = anims->entries[a].parent;
      if (XAnimEntryIsAdditive(anims->entries[a])) Com_Error(ERR_DROP, "\x15" "Do not nest additives");
    }
  }
  XAnimKeepDebugName(anims, index, name);
}

void XAnimCreate(XAnimList *anims, unsigned int index, const char *name) {
  XAnimListEntry &e = anims->entries[index];
  e.childCount = 0;
  e.u.parts = XAnimFind(name);
  // With fast files a missing clip is no error here and the entry keeps a null clip, which
  // XAnimFillSyncNode, XAnimIsLooped and XAnimGetAnimName check for.
  if (!XAnimUseFastFile() && !e.u.parts) Com_Error(ERR_DROP, "\x15" "Cannot find xanim '%s'", name);
  XAnimKeepDebugName(anims, index, name);
}

// Call once, after all entries are filled in and before trees on the list get records.
void XAnimSetupSyncNodes(XAnimList *anims) { XAnimSetupSyncNodes_r(anims, 0); }

// Frees only the debug names; the list's own memory stays with its allocator. Clearing the
// pointers lets later name queries take the path without debug names.
void XAnimFreeList(XAnimList *anims) {
  Hunk_FreeDebugMem(const_cast<char *>(anims->debugName));
  anims->debugName = nullptr;
  if (!anims->debugEntryNames) return;
  for (unsigned int i = 0; i < anims->size; ++i) {
    if (anims->debugEntryNames[i]) Hunk_FreeDebugMem(const_cast<char *>(anims->debugEntryNames[i]));
  }
  Hunk_FreeDebugMem(anims->debugEntryNames);
  anims->debugEntryNames = nullptr;
}

// ---- Clips ----

XAnimParts *XAnimFindData_FastFile(const char *name) {
  return static_cast<XAnimParts *>(DB_FindXAssetHeaderReal(ASSET_TYPE_XANIMPARTS, name).data);
}

XAnimParts *XAnimFindData_LoadObj(const char *name) {
  return static_cast<XAnimParts *>(Hunk_FindDataForFile(FILEDATA_XANIM, name));
}

void *Hunk_AllocXAnimPrecache(int size) { return Hunk_AllocAlignInternal(size, 4); }

// Tries the registered clips, then the file, then a substitute made from "void". The substitute is
// registered under the requested name, so the next request finds it without trying the file again.
XAnimParts *XAnimPrecache(const char *name, void *(*alloc)(int)) {
  if (XAnimParts *found = XAnimFind(name)) return found;
  if (XAnimParts *loaded = XAnimLoadFile(name, alloc)) return XAnimRegister(name, loaded, alloc);
  const char *defaultName = "void";
  Com_Printf(CON_CHANNEL_ANIM, "WARNING: Couldn't find xanim '%s', using default xanim '%s' instead\n", name,
             defaultName);
  XAnimParts *def = XAnimFind(defaultName);
  if (!def) {
    def = XAnimLoadFile(defaultName, alloc);
    if (!def) Com_Error(ERR_DROP, "\x15" "Cannot find xanim '%s'.", defaultName);
    XAnimRegister(defaultName, def, alloc);
  }
  auto *substitute = static_cast<XAnimParts *>(alloc(sizeof(XAnimParts)));
  *substitute = *def;
  // The substitute is a shallow copy sharing the default's bone and note arrays. XAnimFree drops
  // one reference per name for each clip, so the copy needs references of its own.
  for (int i = 0; i < def->partCounts[PART_TYPE_ALL]; ++i) SL_AddRefToString(def->boneNames[i]);
  for (int i = 0; i < def->noteCount; ++i) SL_AddRefToString(def->notes[i].name);
  substitute->isDefault = 1;
  return XAnimRegister(name, substitute, alloc);
}

void XAnimFree(XAnimParts *parts) {
  for (int i = 0; i < parts->partCounts[PART_TYPE_ALL]; ++i) SL_RemoveRefToString(parts->boneNames[i]);
  for (int i = 0; i < parts->noteCount; ++i) SL_RemoveRefToString(parts->notes[i].name);
}

// ---- Trees ----

XAnimTree *XAnimCreateTree(XAnimList *anims, void *(*alloc)(int)) {
  auto *tree = static_cast<XAnimTree *>(alloc(sizeof(XAnimTree)));
  tree->animList = anims;
  tree->rootInfo = 0;
  return tree;
}

void XAnimClearTree(XAnimTree *tree) {
  if (tree->rootInfo) XAnimFreeInfo(tree, tree->rootInfo);
}

// A null freer releases the records but leaves the tree's memory to its owner.
void XAnimFreeTree(XAnimTree *tree, void (*freer)(void *, int)) {
  XAnimClearTree(tree);
  if (freer) freer(tree, sizeof(XAnimTree));
}

// The target is cleared first, so the two trees must be different. Bone maps are copied as they
// are and fit only an instance with the same bone numbering; otherwise XAnimResetAnimMap has to
// follow.
void XAnimCloneAnimTree(const XAnimTree *from, XAnimTree *to) {
  XAnimClearTree(to);
  if (from->rootInfo) XAnimCloneInfo(from, to, from->rootInfo, 0);
}

// Rebuilds the bone maps of all leaves at or below infoIndex, needed once the instance's bone
// numbering has changed. The name table is built once and shared by all of them.
void XAnimResetAnimMap(const DObj *obj, unsigned int infoIndex) {
  XAnimBoneSlot table[BONE_TABLE_SIZE];
  XAnimBuildBoneTable(obj, table);
  XAnimResetAnimMapLeaf(table, obj->animTree->animList, infoIndex);
}

// ---- Accessors ----

XAnimList *XAnimGetAnims(const XAnimTree *tree) { return tree->animList; }
unsigned int XAnimGetAnimTreeSize(const XAnimList *anims) { return anims->size; }
unsigned int XAnimGetNumChildren(const XAnimList *anims, unsigned int index) { return anims->entries[index].childCount; }
// Valid only for a blend node and n below XAnimGetNumChildren; neither is checked.
unsigned int XAnimGetChildAt(const XAnimList *anims, unsigned int index, unsigned int n) {
  return anims->entries[index].u.blend.firstChild + n;
}
arboolean XAnimIsPrimitive(const XAnimList *anims, unsigned int index) {
  return anims->entries[index].childCount == 0 ? qtrue : qfalse;
}
arboolean XAnimIsLooped(const XAnimList *anims, unsigned int index) {
  const XAnimListEntry &e = anims->entries[index];
  // A blend node has no clip to ask, so it reports the flag that was given to it or passed down by
  // the sync setup.
  if (e.childCount) return (e.u.blend.flags & XANIM_FLAG_SYNC_LOOPING) ? qtrue : qfalse;
  return e.u.parts && e.u.parts->looping ? qtrue : qfalse;
}
// Length in seconds, for a leaf with a clip only: 45 frames at a rate of 30 give 1.5.
float XAnimGetLength(const XAnimList *anims, unsigned int index) {
  const XAnimParts *parts = anims->entries[index].u.parts;
  return static_cast<float>(parts->frameCount) / parts->frameRate;
}
int XAnimGetLengthMsec(const XAnimList *anims, unsigned int index) {
  const XAnimParts *parts = anims->entries[index].u.parts;
  // The cast drops the fraction: 10 frames at a rate of 30 give 333.
  return static_cast<int>(static_cast<float>(parts->frameCount) / parts->frameRate * 1000.0f);
}
const char *XAnimGetAnimName(const XAnimList *anims, unsigned int index) {
  const XAnimListEntry &e = anims->entries[index];
  return e.childCount || !e.u.parts ? "" : e.u.parts->name;
}
const char *XAnimGetAnimDebugName(const XAnimList *anims, unsigned int index) {
  const XAnimListEntry &e = anims->entries[index];
  const char *debugName = XAnimEntryDebugName(anims, index);
  // Without debug names a blend node is named by its index, such as "12". Text from va sits in a
  // buffer that later va calls reuse, so it should be used at once.
  if (!anims->debugEntryNames) return e.childCount ? va("%i", index) : XAnimGetAnimName(anims, index);
  if (!debugName) debugName = "";
  if (!e.childCount && e.u.parts && XAnimPartsIsDefault(e.u.parts)) return va("^3%s (missing)", debugName);
  return debugName;
}
// Null for a list created while g_anim_developer was off.
const char *XAnimGetAnimTreeDebugName(const XAnimList *anims) { return anims->debugName; }
