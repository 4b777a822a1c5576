// The memory tree's state and the steps of allocation and free that need no tree walk, for the
// string table: it makes and frees a block for every string and holds the lock already, and
// these steps inline cost it less than a call. Only scr_memorytree.cpp and scr_stringlist.cpp
// include this.
#pragma once

#include "script/scr_memorytree.h"

constexpr int MT_LARGEST_CLASS = MT_NUM_CLASSES - 1;  // 16: only reached by merging
constexpr int MT_BYTE_TABLE = 256;

// A free block links into its class's tree through its first node; the other 12 bytes are unused.
struct MemoryNode {
  unsigned short prev;  // lower child
  unsigned short next;  // upper child
  unsigned int unused[3];
};
static_assert(sizeof(MemoryNode) == MT_NODE_SIZE, "a node is 16 bytes");

class MemoryTree {
 public:
  void Init();
  // The size class of a request; an oversized one is an error.
  int MT_GetSize(int numBytes);
  // The caller holds the lock. AllocIndex returns 0 when no block of the class is left.
  int AllocIndex(int size, int numBytes, int type);
  int AllocFromTrees(int size);
  // A block that could not have been handed out is an error.
  void CheckFreeIndex(int nodeNum, int size);
  void FreeIndex(int nodeNum, int size);
  void FreeMerging(int nodeNum, int size);
  bool Realloc(int oldNumBytes, int newNumBytes);
  byte *GetRefByIndex(int nodeNum);
  int GetIndexByRef(const void *p);
  void DumpTree();

 private:
  void MT_InsertFreeBlock(int node, int size);
  void MT_PutPendingInTree(int size);
  int MT_GetScore(int num) const;
  // The score of a node of a free tree, looked up: the walks compare several per step.
  int ScoreOf(int num) const { return scores[num]; }
  void MT_InitScores();
  void MT_AddMemoryNode(int newNode, int size);
  bool MT_RemoveMemoryNode(int oldNode, int size);
  void MT_RemoveHeadMemoryNode(int size);
  void MT_PromoteInto(unsigned short *slot);
  unsigned short *MT_ChildSlot(int node, int key, int &centre, int &width);
  void MT_PlaceLeaf(unsigned short *slot, int node);
  void MT_InitBits();
  int MT_GetSubTreeSize(int nodeNum) const;
  void MT_NodeInfoString(int nodeNum, char *out, int outSize);

 public:
  [[noreturn]] void Error(const char *message, int numBytes);
  alignas(16) MemoryNode nodes[MT_NUM_NODES];
  byte leftBits[MT_BYTE_TABLE];
  byte numBits[MT_BYTE_TABLE];
  byte logBits[MT_BYTE_TABLE];
  unsigned short head[MT_NUM_CLASSES];
  int totalAlloc;
  int totalAllocBuckets;
  unsigned int numMemoryAllocs;   // never reset
  unsigned int totalMemoryBytes;  // never reset
  byte memType[MT_NUM_NODES];
  byte memClass[MT_NUM_NODES];
  // MT_GetScore of every node but 0 (which never enters a tree); at most 65,535, so 16 bits hold it.
  unsigned short scores[MT_NUM_NODES];
  // Per node: 1 + the class of the free tree that holds the block starting there; 0 for none. A
  // free asks it whether a buddy is free before it walks a tree to take the buddy out.
  byte freeClass[MT_NUM_NODES];
  // Per class: a free block that belongs at the root of the class's tree, above every block in
  // it, and is not yet put there (0 = none). Script code frees one string and makes the next of
  // about the same size at a high rate; the allocation that follows takes the block straight
  // back, and the insert with its push-down and the removal with its promotion, which undo each
  // other, are both saved. freeClass counts it as free in its class. Whatever else must walk
  // the class's tree puts the block in first. A tree's shape depends only on the blocks it holds
  // (the scores within a class all differ, and every block lies on its index's path below a
  // block of higher score), so nothing can tell a put-off insert from one already done.
  unsigned short pending[MT_NUM_CLASSES];
};

extern MemoryTree mt;

[[gnu::always_inline]] inline int MemoryTree::MT_GetSize(int numBytes) {
  // Negative sizes read as huge unsigned requests, so they fail here instead of indexing the tables.
  if (static_cast<unsigned int>(numBytes) > MT_MAX_ALLOC) Error("MT_GetSize: max allocation exceeded", numBytes);
  const unsigned int nodeCount = (static_cast<unsigned int>(numBytes) + MT_NODE_SIZE - 1) / MT_NODE_SIZE;
  const unsigned int a = nodeCount ? nodeCount - 1 : 0;  // a zero-byte request still takes one node
  if (a < MT_BYTE_TABLE) return logBits[a];
  return logBits[a >> 8] + 8;
}

// Inserts a free block into a class, as the new root put off when it would be one.
[[gnu::always_inline]] inline void MemoryTree::MT_InsertFreeBlock(int node, int size) {
  const int top = pending[size] ? pending[size] : head[size];
  if (top && ScoreOf(node) < ScoreOf(top)) {
    MT_AddMemoryNode(node, size);
    return;
  }
  if (pending[size]) MT_PutPendingInTree(size);
  pending[size] = static_cast<unsigned short>(node);
  freeClass[node] = static_cast<byte>(size + 1);
}

[[gnu::always_inline]] inline int MemoryTree::AllocIndex(int size, int numBytes, int type) {
  int nodeNum = pending[size];
  if (nodeNum) {
    // The put-off block is the root of the class asked for.
    pending[size] = 0;
    freeClass[nodeNum] = 0;
  } else {
    nodeNum = AllocFromTrees(size);
    if (!nodeNum) return 0;
  }
  ++totalAlloc;
  ++numMemoryAllocs;
  totalMemoryBytes += static_cast<unsigned int>(numBytes);
  totalAllocBuckets += 1 << size;
  memType[nodeNum] = static_cast<byte>(type);
  memClass[nodeNum] = static_cast<byte>(size);
  return nodeNum;
}

inline void MemoryTree::CheckFreeIndex(int nodeNum, int size) {
  // Node 0 is every tree's empty link and a block starts on a multiple of its size: anything else
  // would corrupt the trees.
  if (nodeNum <= 0 || nodeNum >= MT_NUM_NODES || (nodeNum & ((1 << size) - 1)))
    Error("MT_FreeIndex: invalid index", nodeNum);
}

[[gnu::always_inline]] inline void MemoryTree::FreeIndex(int nodeNum, int size) {
  --totalAlloc;
  totalAllocBuckets -= 1 << size;
  memType[nodeNum] = 0;
  memClass[nodeNum] = 0;
  if (size < MT_LARGEST_CLASS && freeClass[nodeNum ^ (1 << size)] == size + 1) {
    FreeMerging(nodeNum, size);
    return;
  }
  MT_InsertFreeBlock(nodeNum, size);
}

// The caller holds the script memory lock.
[[gnu::always_inline]] inline int MT_AllocIndexHeld(int numBytes, int type) {
  const int nodeNum = mt.AllocIndex(mt.MT_GetSize(numBytes), numBytes, type);
  if (!nodeNum) [[unlikely]] mt.Error("MT_AllocIndex", numBytes);
  return nodeNum;
}

[[gnu::always_inline]] inline void MT_FreeIndexHeld(int nodeNum, int numBytes) {
  const int size = mt.MT_GetSize(numBytes);
  mt.CheckFreeIndex(nodeNum, size);
  mt.FreeIndex(nodeNum, size);
}

// Frees a block that is allocated, by the class recorded at its allocation; the caller knows the
// block is live (a string it found in its table).
[[gnu::always_inline]] inline void MT_FreeLiveBlockHeld(int nodeNum) { mt.FreeIndex(nodeNum, mt.memClass[nodeNum]); }
