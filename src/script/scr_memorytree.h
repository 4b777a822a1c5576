// The script memory tree: one 1 MB arena of 65,536 nodes of 16 bytes, handed out as buddy blocks
// of 2^k nodes. A block is named by its address or by the index of its first node (16 bits), which
// is what a script string id is.
// Threads: the main thread and the asset database thread. Allocation, free and init take the
// script memory lock below; index/address conversion and the dump take no lock.
#pragma once

#include "core/q_shared.h"

enum {
  MT_NODE_SIZE = 16,                 // bytes per node
  MT_NODE_BITS = 16,                 // node indexes fit in 16 bits
  MT_NUM_NODES = 1 << MT_NODE_BITS,  // node 0 is never handed out
  MT_NUM_CLASSES = MT_NODE_BITS + 1, // size class k = 2^k nodes, 0..16
  MT_MAX_ALLOC = 65535,              // largest request in bytes
};

// Usage types passed with each allocation; they feed only the statistics and MT_DumpTree.
enum memtrackType_t {
  MT_TYPE_EMPTY = 0,
  MT_TYPE_THREAD = 1,           // saved stacks of waiting script threads
  MT_TYPE_VECTOR = 2,           // script vectors
  MT_TYPE_NOTETRACK = 3,
  MT_TYPE_ANIM_TREE = 4,
  MT_TYPE_SMALL_ANIM_TREE = 5,
  MT_TYPE_EXTERNAL = 6,         // SL_GetString / SL_GetLowercaseString
  MT_TYPE_TEMP = 7,             // canonical file names
  MT_TYPE_SURFACE = 8,
  MT_TYPE_ANIM_PART = 9,
  MT_TYPE_MODEL_PART = 10,
  MT_TYPE_MODEL_PART_MAP = 11,
  MT_TYPE_DUPLICATE_PARTS = 12,
  MT_TYPE_MODEL_LIST = 13,
  MT_TYPE_SCRIPT_PARSE = 14,    // identifiers and literals of the script parser
  MT_TYPE_SCRIPT_STRING = 15,   // strings made at run time (numbers, vectors, concatenations)
  MT_TYPE_CLASS = 16,           // entity class field names, canonical names
  MT_TYPE_TAG_INFO = 17,
  MT_TYPE_ANIMSCRIPTED = 18,
  MT_TYPE_CONFIG_STRING = 19,
  MT_TYPE_DEBUGGER_STRING = 20,
  MT_TYPE_VEHICLE = 21,         // text copies made by the engine's string-copy helpers
  MT_TYPE_GENERIC = 22,
  MT_TYPE_COUNT = 23
};

// The lock that the memory tree shares with the script string table, which takes it around its
// hash table and allocates inside it: one lock where two nested ones would cost twice as much on
// every string made or freed. It is re-entrant for its holder. Uncontended, taking it is one
// locked instruction and giving it back another; a thread that finds it held sleeps in the
// kernel until the holder wakes it.
void MT_EnterLock();
void MT_LeaveLock();
class ScriptMemoryLock {
 public:
  ScriptMemoryLock() { MT_EnterLock(); }
  ~ScriptMemoryLock() { MT_LeaveLock(); }
  ScriptMemoryLock(const ScriptMemoryLock &) = delete;
  ScriptMemoryLock &operator=(const ScriptMemoryLock &) = delete;
};

void MT_Init();
// Returns the index of the first node of a block holding numBytes (1..65535) bytes. An oversized
// request or an exhausted arena ends in Com_Error(ERR_DROP) after a dump.
int MT_AllocIndex(int numBytes, int type);
// numBytes must be the size given at allocation.
void MT_FreeIndex(int nodeNum, int numBytes);
// The same for a caller that holds the script memory lock already (the string table).
int MT_AllocIndexHeld(int numBytes, int type);
void MT_FreeIndexHeld(int nodeNum, int numBytes);
void *MT_Alloc(int numBytes, int type);
void MT_Free(void *p, int numBytes);
// True when a block allocated for oldNumBytes already holds newNumBytes; moves nothing.
bool MT_Realloc(int oldNumBytes, int newNumBytes);
byte *MT_GetRefByIndex(int nodeNum);
int MT_GetIndexByRef(const void *p);
// Prints every live block, the free count per size class and per-type totals on channel 24.
void MT_DumpTree();
