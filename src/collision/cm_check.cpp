// Checks of every index and offset that the trace, box and point walks follow, on a clip map
// either road brought: the map-file loader runs those of the trees it copies, the asset database
// runs all of them on a zone's clip map before it is registered. A zone carries its trees
// pre-built, so nothing there may be trusted: a child offset of 0 would loop a walk for ever, one
// past its array would read beyond it. Each check returns false with the reason filled in.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "collision/cm_local.h"

namespace {

// The walks recurse once per level on the near side of a split. A compiler's trees are a few
// dozen levels deep; a chain of every node that the child numbers reach takes most of a thread's
// stack, and more under a sanitizer.
constexpr int CM_MAX_NODE_DEPTH = 4096;
constexpr int CM_MAX_AABB_TREE_DEPTH = 4096;

bool CM_Refuse(CM_Reason reason, const char *fmt, int a, int b = 0) {
  snprintf(reason, sizeof(CM_Reason), fmt, a, b);
  return false;
}

bool CM_CheckLeaf(const clipMap_t &map, const cLeaf_t &leaf, const char *what, int index, CM_Reason reason) {
  if (leaf.collAabbCount && int{leaf.firstCollAabbIndex} + leaf.collAabbCount > map.numAabbTrees) {
    snprintf(reason, sizeof(CM_Reason), "%s %i names mesh trees past the end", what, index);
    return false;
  }
  // Node 0 is the record of leafs without brushes, which no walk enters: a leaf with brush
  // contents is walked from its node, so it must name a real one.
  const bool walked = leaf.leafBrushNode || leaf.brushContents;
  if (walked && (leaf.leafBrushNode < 1 || leaf.leafBrushNode >= map.numLeafBrushNodes)) {
    snprintf(reason, sizeof(CM_Reason), "%s %i has a bad leaf-brush node %i", what, index, leaf.leafBrushNode);
    return false;
  }
  return true;
}

}  // namespace

// A child must name a later node (so every walk ends) or an existing leaf.
bool CM_CheckNodeChild(const clipMap_t &map, int node, int child, CM_Reason reason) {
  if (child >= 0 ? child <= node || child >= map.numNodes : -1 - child >= map.numLeafs) {
    return CM_Refuse(reason, "Mod_LoadNodes: node %i has a bad child %i", node, child);
  }
  return true;
}

// Children lie after their parents, so depths are found from the last node back.
bool CM_CheckNodeDepth(const clipMap_t &map, CM_Reason reason) {
  std::vector<int> depth(static_cast<size_t>(std::max(map.numNodes, 0)), 0);
  for (int i = map.numNodes - 1; i >= 0; --i) {
    int below = 0;
    for (int child : map.nodes[i].children) {
      if (child >= 0) below = std::max(below, depth[static_cast<size_t>(child)]);
    }
    depth[static_cast<size_t>(i)] = below + 1;
    if (below + 1 > CM_MAX_NODE_DEPTH) {
      return CM_Refuse(reason, "Mod_LoadNodes: node %i lies deeper than %i levels", i, CM_MAX_NODE_DEPTH);
    }
  }
  return true;
}

// Depths are found children first (each lies after its parent). A tree's children are one run of
// records, and runs may overlap, so the deepest child of a run comes from a tree of maxima over the
// depths found so far (leaves at count + i), one query and one update per tree.
bool CM_CheckAabbTreeDepth(const clipMap_t &map, CM_Reason reason) {
  const int count = map.numAabbTrees;
  if (count <= 0) return true;
  std::vector<int> deepest(2 * static_cast<size_t>(count), 0);
  for (int i = count - 1; i >= 0; --i) {
    const CollisionAabbTree &t = map.aabbTrees[i];
    int below = 0;
    if (t.childCount) {
      int lo = static_cast<int>(t.u.firstChildIndex) + count;
      int hi = lo + t.childCount;
      for (; lo < hi; lo >>= 1, hi >>= 1) {
        if (lo & 1) below = std::max(below, deepest[static_cast<size_t>(lo++)]);
        if (hi & 1) below = std::max(below, deepest[static_cast<size_t>(--hi)]);
      }
    }
    const int depth = below + 1;
    if (depth > CM_MAX_AABB_TREE_DEPTH) {
      return CM_Refuse(reason, "CMod_LoadCollisionAabbTrees: tree %i lies deeper than %i levels", i,
                       CM_MAX_AABB_TREE_DEPTH);
    }
    for (size_t p = static_cast<size_t>(i + count); p >= 1; p >>= 1) deepest[p] = std::max(deepest[p], depth);
  }
  return true;
}

// The tree walks recurse into children: each must lie after its parent, so every walk ends.
bool CM_CheckAabbTrees(const clipMap_t &map, CM_Reason reason) {
  for (int i = 0; i < map.numAabbTrees; ++i) {
    const CollisionAabbTree &t = map.aabbTrees[i];
    const bool bad = t.childCount ? t.u.firstChildIndex <= static_cast<uint32_t>(i) ||
                                        uint64_t{t.u.firstChildIndex} + t.childCount > static_cast<uint32_t>(map.numAabbTrees)
                                  : t.u.partitionIndex >= static_cast<uint32_t>(std::max(map.numPartitions, 0));
    if (bad) return CM_Refuse(reason, "CMod_LoadCollisionAabbTrees: tree %i names a bad child or partition", i);
  }
  return CM_CheckAabbTreeDepth(map, reason);
}

// Inner nodes step forward to their children, and a node whose straddling brushes form a subtree
// has it at the next record; leaf nodes name brushes of the map. Node 0 is never walked (see
// CM_CheckLeaf) and children lie forward, so no walk reaches it.
bool CM_CheckLeafBrushNodes(const clipMap_t &map, CM_Reason reason) {
  const int count = map.numLeafBrushNodes;
  for (int i = 1; i < count; ++i) {
    const cLeafBrushNode_t &node = map.leafBrushNodes[i];
    if (node.leafBrushCount > 0) {
      // The box model's node names its brush one past the map's, where the zone brings one.
      const int brushes = map.numBrushes + (i == map.boxModel.leaf.leafBrushNode && map.boxBrush);
      for (int b = 0; b < node.leafBrushCount; ++b) {
        if (node.data.leaf.brushes[b] >= brushes) {
          return CM_Refuse(reason, "leaf-brush node %i names a bad brush %i", i, node.data.leaf.brushes[b]);
        }
      }
      continue;
    }
    if (node.axis > 2) return CM_Refuse(reason, "leaf-brush node %i splits on a bad axis %i", i, node.axis);
    if (node.leafBrushCount < 0 && (node.leafBrushCount != -1 || i + 1 >= count)) {
      return CM_Refuse(reason, "leaf-brush node %i has a bad straddling subtree", i);
    }
    for (int offset : node.data.children.childOffset) {
      if (offset == 0 || i + offset >= count) {
        return CM_Refuse(reason, "leaf-brush node %i has a bad child offset %i", i, offset);
      }
    }
  }
  return true;
}

bool CM_CheckClipMapTrees(const clipMap_t &map, CM_Reason reason) {
  // A clip map without nodes has nothing to walk: every walk checks for that. A zone may leave out an array it counts; the loader then leaves its pointer null.
  const struct {
    int count;
    const void *data;
    const char *name;
  } arrays[] = {
      {map.numNodes, map.nodes, "nodes"},
      {map.numLeafs, map.leafs, "leafs"},
      {map.numLeafBrushNodes, map.leafBrushNodes, "leaf-brush nodes"},
      {map.numAabbTrees, map.aabbTrees, "mesh trees"},
      {map.numPartitions, map.partitions, "mesh partitions"},
      {map.numTriangles, map.triIndices, "triangles"},
      {map.numVerts, map.verts, "vertices"},
      {map.numBrushes, map.brushes, "brushes"},
      {static_cast<int>(map.numSubModels), map.cmodels, "submodels"},
  };
  for (const auto &a : arrays) {
    if (a.count < 0 || (a.count && !a.data)) {
      snprintf(reason, sizeof(CM_Reason), "clip map counts %i %s it does not hold", a.count, a.name);
      return false;
    }
  }
  for (int i = 0; i < map.numNodes; ++i) {
    for (int child : map.nodes[i].children) {
      if (!CM_CheckNodeChild(map, i, child, reason)) return false;
    }
  }
  if (!CM_CheckNodeDepth(map, reason)) return false;
  for (int i = 0; i < map.numLeafs; ++i) {
    if (!CM_CheckLeaf(map, map.leafs[i], "leaf", i, reason)) return false;
  }
  for (unsigned int i = 0; i < map.numSubModels; ++i) {
    if (!CM_CheckLeaf(map, map.cmodels[i].leaf, "submodel", static_cast<int>(i), reason)) return false;
  }
  if (!CM_CheckLeaf(map, map.boxModel.leaf, "box model", 0, reason)) return false;
  for (int i = 0; i < map.numPartitions; ++i) {
    const CollisionPartition &p = map.partitions[i];
    if (p.firstTri < 0 || int64_t{p.firstTri} + p.triCount > map.numTriangles) {
      return CM_Refuse(reason, "CMod_LoadCollisionPartitions: partition %i runs past the mesh", i);
    }
    // The borders are shared records: the run must lie inside the map's own.
    if (p.borderCount && (!map.borders || p.borders < map.borders || p.borders + p.borderCount > map.borders + map.numBorders)) {
      return CM_Refuse(reason, "CMod_LoadCollisionPartitions: partition %i runs past the mesh", i);
    }
  }
  for (int i = 0; i < map.numTriangles * 3; ++i) {
    if (map.triIndices[i] >= map.numVerts) {
      return CM_Refuse(reason, "CMod_LoadCollisionTriangles: bad vertex %i", map.triIndices[i]);
    }
  }
  return CM_CheckLeafBrushNodes(map, reason) && CM_CheckAabbTrees(map, reason);
}
