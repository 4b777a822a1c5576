// The AABB tree builder of the load-time collision data: orders items so that every node covers a
// contiguous run of them and writes the nodes into the caller's array. Main thread only (the sort
// arrays are shared, so one tree is built at a time).
#pragma once

struct AabbTreeNode {
  int firstItem;
  int itemCount;
  int firstChild;
  int childCount;  // 0 for a leaf
};

struct AabbTreeOptions {
  void *items;          // reordered in place
  int itemCount;
  int itemSize;         // bytes per item
  int reorderBounds;    // non-zero: mins and maxs are reordered with the items
  float (*mins)[3];
  float (*maxs)[3];
  AabbTreeNode *nodes;  // node 0 is the root
  int maxNodes;
  int minItemsPerGroup;
  int maxItemsPerLeaf;
};

// The number of nodes written; more than maxNodes is the drop error "More than %i AABB nodes
// needed\n".
int BuildAabbTree(const AabbTreeOptions *options);
int compare_floats(const void *a, const void *b);
