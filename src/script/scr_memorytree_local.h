// The memory tree's state and its steps of allocation and free, inline for the string table and
// the script vectors: they make and free a block for every string and vector, and these steps
// inline cost them less than a call. Only scr_memorytree.cpp, scr_stringlist.cpp and
// scr_variable.cpp include this.
#pragma once

#include <cstdint>

#include "script/scr_memorytree.h"

constexpr int MT_LARGEST_CLASS = MT_NUM_CLASSES - 1;  // 16: only reached by merging
constexpr int MT_BYTE_TABLE = 256;

// A free node carries nothing: the free blocks of each class are bits of that class's rank set.
struct MemoryNode {
  unsigned int bytes[4];
};
static_assert(sizeof(MemoryNode) == MT_NODE_SIZE, "a node is 16 bytes");

// A node's rank: 65,535 - MT_GetScore. The scores of nodes 1..65,535 are the numbers 1..65,535,
// each once, so the ranks order every node by score, highest first, with no two alike.
constexpr int MT_RANK_WORDS = MT_NUM_NODES / 32;     // 2,048 words of 32 ranks
constexpr int MT_RANK_GROUPS = MT_RANK_WORDS / 32;   // 64 words saying which of those are not 0
constexpr int MT_NO_RANK = MT_NUM_NODES - 1;         // node 0's, which never enters a class

// Free blocks of one class by rank. The block the tree of the class would hold at its root (the
// highest score) is the lowest rank: two summary levels find it in three bit scans, where a walk
// down the tree compares scores at every level. A class's tree has one shape for a given set of
// blocks, so which block is handed out depends on the set alone, and the set is what is kept.
struct MtRankSet {
  uint32_t words[MT_RANK_WORDS];
  uint32_t groups[MT_RANK_GROUPS];  // bit g of groups[j]: words[32 * j + g] is not 0
  uint32_t top[2];                  // bit j of the 64: groups[j] is not 0
};

class MemoryTree {
 public:
  void Init();
  // The size class of a request; an oversized one is an error.
  int MT_GetSize(int numBytes);
  // The caller holds the lock. AllocIndex returns 0 when no block of the class is left.
  int AllocIndex(int size, int numBytes, int type);
  // A block that could not have been handed out is an error.
  void CheckFreeIndex(int nodeNum, int size);
  void FreeIndex(int nodeNum, int size);
  // A free whose buddy is free: merges class after class, then inserts the merged block.
  void FreeMerging(int nodeNum, int size);
  bool Realloc(int oldNumBytes, int newNumBytes);
  byte *GetRefByIndex(int nodeNum);
  int GetIndexByRef(const void *p);
  void DumpTree();

 private:
  int MT_GetScore(int num) const;
  void MT_InitRanks();
  void MT_AddMemoryNode(int newNode, int size);
  void MT_RemoveMemoryNode(int oldNode, int size);
  // Takes the best block of a class that holds one out of it and returns it.
  int MT_RemoveHeadMemoryNode(int size);
  void MT_InitBits();
  // The free blocks of a class.
  int MT_GetSubTreeSize(int size) const;
  // The rank bits of a class: set, cleared, and the lowest set (MT_NO_RANK for none).
  void MT_SetRank(int node, int size);
  void MT_ClearRank(int node, int size);
  int MT_LowestRank(int size) const;
  void MT_NodeInfoString(int nodeNum, char *out, int outSize);

 public:
  [[noreturn]] void Error(const char *message, int numBytes);
  alignas(16) MemoryNode nodes[MT_NUM_NODES];
  byte leftBits[MT_BYTE_TABLE];
  byte numBits[MT_BYTE_TABLE];
  byte logBits[MT_BYTE_TABLE];
  // Per class: a free block that belongs above every block of the class's rank bits and is not
  // among them (0 = none). Script code frees a string or a vector and makes the next of the same
  // size at a high rate; the allocation that follows takes the block straight back, and the bit
  // steps of the free and of the allocation, which undo each other, are both saved. freeClass
  // counts it as free in its class.
  unsigned short pending[MT_NUM_CLASSES];
  // Per class: the lowest rank among its rank bits, MT_NO_RANK for none. A free compares with it
  // and an allocation takes it without a scan.
  unsigned short bestRank[MT_NUM_CLASSES];
  int totalAlloc;
  int totalAllocBuckets;
  unsigned int numMemoryAllocs;   // never reset
  unsigned int totalMemoryBytes;  // never reset
  byte memType[MT_NUM_NODES];
  byte memClass[MT_NUM_NODES];
  // Per node: its rank, and per rank: its node (rank 65,535 is node 0, which never enters a class).
  unsigned short rankOf[MT_NUM_NODES];
  unsigned short nodeOfRank[MT_NUM_NODES];
  // Per node: 1 + the class whose free blocks include the block starting there; 0 for none. A
  // free asks it whether a buddy is free.
  byte freeClass[MT_NUM_NODES];
  MtRankSet freeRanks[MT_NUM_CLASSES];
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

[[gnu::always_inline]] inline void MemoryTree::MT_SetRank(int node, int size) {
  MtRankSet &set = freeRanks[size];
  const unsigned int rank = rankOf[node];
  if (rank < bestRank[size]) bestRank[size] = static_cast<unsigned short>(rank);
  const unsigned int word = rank >> 5;
  const uint32_t before = set.words[word];
  set.words[word] = before | (1u << (rank & 31));
  if (before) return;
  const unsigned int group = word >> 5;
  const uint32_t groupBefore = set.groups[group];
  set.groups[group] = groupBefore | (1u << (word & 31));
  if (!groupBefore) set.top[group >> 5] |= 1u << (group & 31);
}

[[gnu::always_inline]] inline int MemoryTree::MT_LowestRank(int size) const {
  const MtRankSet &set = freeRanks[size];
  unsigned int group;
  if (set.top[0])
    group = static_cast<unsigned int>(__builtin_ctz(set.top[0]));
  else if (set.top[1])
    group = 32u + static_cast<unsigned int>(__builtin_ctz(set.top[1]));
  else
    return MT_NO_RANK;
  const unsigned int word = (group << 5) | static_cast<unsigned int>(__builtin_ctz(set.groups[group]));
  return static_cast<int>((word << 5) | static_cast<unsigned int>(__builtin_ctz(set.words[word])));
}

[[gnu::always_inline]] inline void MemoryTree::MT_ClearRank(int node, int size) {
  MtRankSet &set = freeRanks[size];
  const unsigned int rank = rankOf[node];
  const unsigned int word = rank >> 5;
  if (!(set.words[word] &= ~(1u << (rank & 31)))) {
    const unsigned int group = word >> 5;
    if (!(set.groups[group] &= ~(1u << (word & 31)))) set.top[group >> 5] &= ~(1u << (group & 31));
  }
  if (rank != bestRank[size]) return;
  bestRank[size] = static_cast<unsigned short>(MT_LowestRank(size));
}

// Inserts a free block into a class, put off when it is the class's new best.
[[gnu::always_inline]] inline void MemoryTree::MT_AddMemoryNode(int newNode, int size) {
  freeClass[newNode] = static_cast<byte>(size + 1);
  const int held = pending[size];
  const unsigned int rank = rankOf[newNode];
  if (held) {
    if (rank > rankOf[held]) {
      MT_SetRank(newNode, size);
      return;
    }
    MT_SetRank(held, size);
  } else if (rank > bestRank[size]) {
    MT_SetRank(newNode, size);
    return;
  }
  pending[size] = static_cast<unsigned short>(newNode);
}

[[gnu::always_inline]] inline void MemoryTree::MT_RemoveMemoryNode(int oldNode, int size) {
  freeClass[oldNode] = 0;
  if (pending[size] == oldNode) {
    pending[size] = 0;
    return;
  }
  MT_ClearRank(oldNode, size);
}

[[gnu::always_inline]] inline int MemoryTree::MT_RemoveHeadMemoryNode(int size) {
  const int nodeNum = pending[size] ? pending[size] : nodeOfRank[bestRank[size]];
  MT_RemoveMemoryNode(nodeNum, size);
  return nodeNum;
}

[[gnu::always_inline]] inline int MemoryTree::AllocIndex(int size, int numBytes, int type) {
  int nodeNum = pending[size];
  if (nodeNum) {
    // The put-off block is the best of the class asked for.
    pending[size] = 0;
    freeClass[nodeNum] = 0;
  } else {
    int i = size;
    while (!pending[i] && bestRank[i] == MT_NO_RANK)
      if (++i == MT_NUM_CLASSES) [[unlikely]] return 0;
    nodeNum = MT_RemoveHeadMemoryNode(i);
    // Keep the lowest part; the upper halves go back one class at a time.
    while (i > size) {
      --i;
      MT_AddMemoryNode(nodeNum + (1 << i), i);
    }
  }
  ++totalAlloc;
  ++numMemoryAllocs;
  totalMemoryBytes += static_cast<unsigned int>(numBytes);
  totalAllocBuckets += 1 << size;
  memType[nodeNum] = static_cast<byte>(type);
  memClass[nodeNum] = static_cast<byte>(size);
  return nodeNum;
}

inline int MemoryTree::GetIndexByRef(const void *p) {
  const int offset = static_cast<int>(static_cast<const byte *>(p) - reinterpret_cast<const byte *>(nodes));
  const int nodeNum = offset / MT_NODE_SIZE;
  if (offset < 0 || offset > (MT_NUM_NODES - 1) * MT_NODE_SIZE) [[unlikely]]
    Error("MT_GetIndexByRef: out of bounds ref", nodeNum);
  return nodeNum;
}

inline void MemoryTree::CheckFreeIndex(int nodeNum, int size) {
  // Node 0 is never handed out and a block starts on a multiple of its size: anything else would
  // corrupt the free blocks' bits.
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
  MT_AddMemoryNode(nodeNum, size);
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

// A block of one node, for a caller that knows its size is a node's (a script vector): the steps
// of MT_AllocIndex and MT_FreeIndex with the size class folded in, and the same errors.
[[gnu::always_inline]] inline int MT_AllocNode(int type) {
  int nodeNum;
  {
    ScriptMemoryLock lock;
    nodeNum = mt.AllocIndex(0, MT_NODE_SIZE, type);
  }
  if (!nodeNum) [[unlikely]] mt.Error("MT_AllocIndex", MT_NODE_SIZE);
  return nodeNum;
}

[[gnu::always_inline]] inline void MT_FreeNode(const void *p) {
  const int nodeNum = mt.GetIndexByRef(p);
  mt.CheckFreeIndex(nodeNum, 0);
  ScriptMemoryLock lock;
  mt.FreeIndex(nodeNum, 0);
}
