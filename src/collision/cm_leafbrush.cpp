// The leaf-brush partition trees of the map-file road: every leaf's and inline model's brush list
// arranged into a small tree of axial splits, and the box hull's node. Nodes are built one after
// another in a fixed temporary block and copied once into the hunk. Main thread, at load.
#include <cstring>

#include "collision/cm_bsp.h"
#include "collision/cm_local.h"
#include "core/arcommon_mem.h"
#include "core/common.h"
#include "script/scr_vm.h"

namespace {

// All nodes of a map's trees: 20 bytes each, so about 200,000 of them.
constexpr int CM_LEAFBRUSH_NODE_SPACE = 0x400000;

HunkUser *cm_nodeUser;
cLeafBrushNode_t *cm_nodeBase;  // one record before the first node: the first node has index 1
int cm_nodeCount;

// The temporary node block is the current temporary allocator while the trees are built, and is
// released however the build ends (a drop leaves mid-tree); no allocator is current afterwards.
struct NodeSpace {
  NodeSpace() {
    cm_nodeUser = Hunk_UserCreate(CM_LEAFBRUSH_NODE_SPACE, "CMod_LoadBrushRelated", true, 0, 0);
    TempMemoryReset(cm_nodeUser);
    cm_nodeBase = nullptr;
    cm_nodeCount = 0;
  }
  ~NodeSpace() {
    TempMemoryReset(nullptr);
    Hunk_UserDestroy(cm_nodeUser);
    cm_nodeUser = nullptr;
  }
};

// Nodes follow one another in the block: record i of the tree array is the node built i-th.
cLeafBrushNode_t *CMod_AllocLeafBrushNode() {
  auto *node = static_cast<cLeafBrushNode_t *>(TempMalloc(sizeof(cLeafBrushNode_t)));
  memset(node, 0, sizeof(*node));
  node->data.children.dist = -CM_FLOAT_MAX;
  if (!cm_nodeBase) cm_nodeBase = node - 1;
  ++cm_nodeCount;
  return node;
}

int CMod_NodeIndex(const cLeafBrushNode_t *node) { return static_cast<int>(node - cm_nodeBase); }

int CMod_BrushContents(const LeafBrush *list, int count) {
  int contents = 0;
  for (int i = 0; i < count; ++i) contents |= cm.brushes[list[i]].contents;
  return contents;
}

int CMod_GetLeafTerrainContents(const cLeaf_t *leaf) {
  int contents = 0;
  for (int i = 0; i < leaf->collAabbCount; ++i) {
    contents |= cm.materials[cm.aabbTrees[leaf->firstCollAabbIndex + i].materialIndex].contentFlags;
  }
  return contents;
}

float CMod_GetPartitionScore(const LeafBrush *list, int count, int axis, const float *mins, const float *maxs,
                             float *split) {
  if (count <= 0) {
    *split = 0.0f;
    return 0.0f;
  }
  const float s = *split;
  int below = -1;
  int above = -1;
  float belowTop = -CM_FLOAT_MAX;
  float aboveBottom = CM_FLOAT_MAX;
  for (int i = 0; i < count; ++i) {
    const cbrush_t &b = cm.brushes[list[i]];
    if (s > b.mins[axis]) {
      if (s >= b.maxs[axis]) {
        ++below;
        if (b.maxs[axis] > belowTop) belowTop = b.maxs[axis];
      }
    } else {
      ++above;
      if (b.mins[axis] < aboveBottom) aboveBottom = b.mins[axis];
    }
  }
  *split = (aboveBottom + belowTop) * 0.5f;
  const int n = below < above ? below : above;
  if (n <= 0) return 0.0f;
  const float gapBelow = maxs[axis] - belowTop;
  const float gapAbove = aboveBottom - mins[axis];
  return static_cast<float>(n) * (gapBelow < gapAbove ? gapBelow : gapAbove);
}

cLeafBrushNode_t *CMod_PartionLeafBrushes_r(LeafBrush *list, int count, const float *mins, const float *maxs);

// Appends to out the brushes of the copy on one side of d; returns how many, and lowers *gap.
int CMod_TakeSide(const LeafBrush *copy, int count, int axis, float d, int side, LeafBrush *out, float *gap) {
  int taken = 0;
  for (int i = 0; i < count; ++i) {
    const cbrush_t &b = cm.brushes[copy[i]];
    // A brush flat on the split value passes both tests: side 0 takes it.
    const bool onSide0 = b.mins[axis] >= d;
    if (side == 0 ? onSide0 : !onSide0 && b.maxs[axis] <= d) {
      const float g = side == 0 ? b.mins[axis] - d : d - b.maxs[axis];
      if (g < *gap) *gap = g;
      out[taken++] = copy[i];
    }
  }
  return taken;
}

void CMod_SetChild(cLeafBrushNode_t *node, int side, const cLeafBrushNode_t *child) {
  const long distance = child - node;
  if (distance > 0xffff) Com_Error(ERR_DROP, "CMod_PartionLeafBrushes_r: child exceeded");
  node->data.children.childOffset[side] = static_cast<uint16_t>(distance);
  node->contents |= child->contents;
}

// Whether splitting at d on the axis places each brush in one part (straddling, side 0, side 1)
// and leaves every part smaller than the whole list. A split that scores always does so while every
// brush's minimum is at most its maximum and the split value stays finite; a brush turned inside
// out, or two bounds whose sum overflows, can send every brush to one part with the same bounds
// again, and the recursion would never end.
bool CMod_SplitDividesList(const LeafBrush *list, int count, int axis, float d) {
  int straddling = 0;
  int front = 0;
  int back = 0;
  for (int i = 0; i < count; ++i) {
    const cbrush_t &b = cm.brushes[list[i]];
    if (b.mins[axis] < d && d < b.maxs[axis]) {
      ++straddling;
    } else if (b.mins[axis] >= d) {
      ++front;
    } else if (b.maxs[axis] <= d) {
      ++back;
    }
  }
  return straddling + front + back == count && straddling < count && front < count && back < count;
}

void CMod_MakeLeafNode(cLeafBrushNode_t *node, LeafBrush *list, int count) {
  if (count > 0x7fff) Com_Error(ERR_DROP, "CMod_PartionLeafBrushes_r: leafBrushCount exceeded");
  node->leafBrushCount = static_cast<int16_t>(count);
  node->contents = CMod_BrushContents(list, count);
  node->data.leaf.brushes = list;
}

// Every child holds fewer brushes than its node, so the depth is at most the list's length.
cLeafBrushNode_t *CMod_PartionLeafBrushes_r(LeafBrush *list, int count, const float *mins, const float *maxs) {
  cLeafBrushNode_t *node = CMod_AllocLeafBrushNode();
  float bestScore = 0.0f;
  int bestAxis = -1;
  float bestValue = 0.0f;
  for (int axis = 0; axis < 3; ++axis) {
    for (int i = 0; i < count; ++i) {
      const cbrush_t &b = cm.brushes[list[i]];
      for (float s : {b.mins[axis], b.maxs[axis]}) {
        float split = s;
        const float score = CMod_GetPartitionScore(list, count, axis, mins, maxs, &split);
        if (score > bestScore) {
          bestScore = score;
          bestAxis = axis;
          bestValue = split;
        }
      }
    }
  }
  // No split, or one that would not divide the list: the node holds all the brushes, which every
  // walk then tests one by one.
  if (bestAxis < 0 || !CMod_SplitDividesList(list, count, bestAxis, bestValue)) {
    CMod_MakeLeafNode(node, list, count);
    return node;
  }

  LeafBrush *copy = static_cast<LeafBrush *>(CM_Hunk_AllocateTempMemoryHigh(count * static_cast<int>(sizeof(LeafBrush))));
  memcpy(copy, list, static_cast<size_t>(count) * sizeof(LeafBrush));
  const float d = bestValue;
  const int axis = bestAxis;

  int straddling = 0;
  for (int i = 0; i < count; ++i) {
    const cbrush_t &b = cm.brushes[copy[i]];
    if (b.mins[axis] < d && d < b.maxs[axis]) list[straddling++] = copy[i];
  }
  if (straddling) {
    const cLeafBrushNode_t *subtree = CMod_PartionLeafBrushes_r(list, straddling, mins, maxs);
    node->leafBrushCount = -1;
    node->contents = subtree->contents;
    list += straddling;
  }

  node->axis = static_cast<uint8_t>(axis);
  node->data.children.dist = d;
  float gap = CM_FLOAT_MAX;  // one gap for both sides: the range is the nearest face either way

  const int front = CMod_TakeSide(copy, count, axis, d, 0, list, &gap);
  vec3_t childMins = {mins[0], mins[1], mins[2]};
  childMins[axis] = d + gap;
  CMod_SetChild(node, 0, CMod_PartionLeafBrushes_r(list, front, childMins, maxs));
  list += front;

  const int back = CMod_TakeSide(copy, count, axis, d, 1, list, &gap);
  vec3_t childMaxs = {maxs[0], maxs[1], maxs[2]};
  childMaxs[axis] = d - gap;
  CMod_SetChild(node, 1, CMod_PartionLeafBrushes_r(list, back, mins, childMaxs));

  node->data.children.range = gap;
  return node;
}

void CMod_PartionLeafBrushes(LeafBrush *list, int count, cLeaf_t *leaf) {
  if (!count) return;
  vec3_t mins = {CM_FLOAT_MAX, CM_FLOAT_MAX, CM_FLOAT_MAX};
  vec3_t maxs = {-CM_FLOAT_MAX, -CM_FLOAT_MAX, -CM_FLOAT_MAX};
  for (int i = 0; i < count; ++i) {
    const cbrush_t &b = cm.brushes[list[i]];
    for (int j = 0; j < 3; ++j) {
      if (b.mins[j] < mins[j]) mins[j] = b.mins[j];
      if (b.maxs[j] > maxs[j]) maxs[j] = b.maxs[j];
    }
  }
  for (int j = 0; j < 3; ++j) {
    leaf->mins[j] = mins[j] - LEAF_BOUNDS_EPSILON;
    leaf->maxs[j] = maxs[j] + LEAF_BOUNDS_EPSILON;
  }
  leaf->leafBrushNode = CMod_NodeIndex(CMod_PartionLeafBrushes_r(list, count, mins, maxs));
  CM_Hunk_ClearTempMemoryHigh();
}

void CMod_LoadLeafBrushNodesOfLeafs(uint32_t version) {
  for (int i = 0; i < cm.numLeafs; ++i) {
    cLeaf_t *leaf = &cm.leafs[i];
    uint32_t first;
    const uint32_t count = CMod_LeafBrushRun(static_cast<uint32_t>(i), version, &first);
    leaf->brushContents = CMod_BrushContents(cm.leafBrushes + first, static_cast<int>(count));
    leaf->terrainContents = CMod_GetLeafTerrainContents(leaf);
    CMod_PartionLeafBrushes(cm.leafBrushes + first, static_cast<int>(count), leaf);
  }
}

void CMod_LoadSubmodelBrushNodes() {
  uint32_t count;
  const LumpView<dmodel_t> models = {static_cast<const byte *>(Com_GetBspLump(LUMP_MODELS, sizeof(dmodel_t), &count))};
  for (uint32_t i = 1; i < cm.numSubModels; ++i) {
    cmodel_t *model = &cm.cmodels[i];
    const dmodel_t in = models[i];
    const uint32_t brushes = in.numBrushes;
    // A list no leaf can hold is refused before it is allocated.
    if (brushes > 0xffff) Com_Error(ERR_DROP, "CMod_LoadSubmodelBrushNodes: leafBrushes exceeded");
    LeafBrush *list = nullptr;
    if (brushes) {
      list = static_cast<LeafBrush *>(CM_Hunk_AllocArray(brushes, sizeof(LeafBrush), "CMod_LoadSubmodelBrushNodes"));
    }
    for (uint32_t j = 0; j < brushes; ++j) {
      const uint64_t brush = uint64_t{in.firstBrush} + j;
      if (brush > 0xffff || brush >= cm.numBrushes) Com_Error(ERR_DROP, "CMod_LoadSubmodelBrushNodes: leafBrushes exceeded");
      list[j] = static_cast<LeafBrush>(brush);
    }
    model->leaf.brushContents = CMod_BrushContents(list, static_cast<int>(brushes));
    model->leaf.terrainContents = CMod_GetLeafTerrainContents(&model->leaf);
    CMod_PartionLeafBrushes(list, static_cast<int>(brushes), &model->leaf);
  }
}

}  // namespace

void CM_InitBoxHull() {
  cm.boxBrush = &cm.brushes[cm.numBrushes];
  cbrush_t *box = cm.boxBrush;
  box->numSides = 0;
  box->sides = nullptr;
  box->contents = -1;
  for (int s = 0; s < 2; ++s) {
    for (int axis = 0; axis < 3; ++axis) box->axialMaterialNum[s][axis] = -1;  // the zero record before material 0
  }
  cLeaf_t *leaf = &cm.boxModel.leaf;
  leaf->brushContents = -1;
  leaf->terrainContents = 0;
  for (int j = 0; j < 3; ++j) {
    leaf->mins[j] = CM_FLOAT_MAX;
    leaf->maxs[j] = -CM_FLOAT_MAX;
  }
  cm.leafBrushes[cm.numLeafBrushes] = cm.numBrushes;
  cLeafBrushNode_t *node = CMod_AllocLeafBrushNode();
  node->leafBrushCount = 1;
  node->contents = -1;  // the box brush's contents: a walk that asks for any bit reaches it
  node->data.leaf.brushes = &cm.leafBrushes[cm.numLeafBrushes];
  leaf->leafBrushNode = CMod_NodeIndex(node);
}

void CMod_LoadLeafBrushNodes(uint32_t version) {
  NodeSpace space;
  CMod_LoadLeafBrushNodesOfLeafs(version);
  CMod_LoadSubmodelBrushNodes();
  CM_InitBoxHull();
  cm.numLeafBrushNodes = cm_nodeCount + 1;
  cm.leafBrushNodes = static_cast<cLeafBrushNode_t *>(
      CM_Hunk_AllocArray(static_cast<uint32_t>(cm.numLeafBrushNodes), sizeof(cLeafBrushNode_t), "CMod_LoadBrushRelated"));
  memcpy(cm.leafBrushNodes + 1, cm_nodeBase + 1, static_cast<size_t>(cm_nodeCount) * sizeof(cLeafBrushNode_t));
}
