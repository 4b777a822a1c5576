// The script memory tree: one 1 MB arena of 65,536 nodes of 16 bytes, handed out as buddy blocks
// of 2^k nodes. A block is named by its address or by the index of its first node (16 bits), which
// is what a script string id is.
// Threads: the main thread and the asset database thread. Allocation, free and init take the
// script memory lock below; index/address conversion and the dump take no lock.
#pragma once

#include <atomic>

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
// every string made or freed. It is re-entrant for its holder.
//
// The thread that first starts the memory tree (the main thread) is its home thread. While no
// other thread uses the script memory, the home thread holds it "alone": taking the lock is a
// plain increment of its depth, and string counts change by plain adds, with no locked
// instruction at all. Any other thread takes the ordinary lock (one locked instruction to take,
// one to release; a waiter sleeps in the kernel), withdraws the home thread's sole hold, and
// waits until the home thread has left the memory; a process-wide barrier (membarrier) makes the
// home thread's side of that hand-over safe without a fence of its own. From then on every thread
// takes the ordinary lock around the table and counts change atomically, until the home thread
// has taken the lock MT_QUIET_TAKES times in a row with no other thread in between.
enum { MT_QUIET_TAKES = 1024 };

// Each thread's own hold state; only the home thread's ever changes. mt_holdAlone: set while
// the home thread holds the memory alone; mt_holdDepth: its nesting of alone holds, 0 outside.
// Two variables of their own, each reached at a fixed offset of the thread's block (the
// executables link the engine statically), so that a take costs the home thread no address
// computation; other threads reach the home thread's through mt_lockGlob.
extern thread_local constinit std::atomic<int> mt_holdAlone [[gnu::tls_model("local-exec")]];
extern thread_local constinit std::atomic<int> mt_holdDepth [[gnu::tls_model("local-exec")]];

struct MtLockGlob {
  // The home thread's hold state, once the memory tree started.
  std::atomic<std::atomic<int> *> homeAlone;
  std::atomic<std::atomic<int> *> homeDepth;
};
extern MtLockGlob mt_lockGlob;

// True when the caller now holds the script memory alone (it must call MT_LeaveAlone later);
// false when it must take the ordinary lock instead.
inline bool MT_EnterAlone() {
  const int depth = mt_holdDepth.load(std::memory_order_relaxed);
  if (mt_holdAlone.load(std::memory_order_relaxed)) {
    mt_holdDepth.store(depth + 1, std::memory_order_relaxed);
    // The depth must be written before the hold is read again; the thread that withdraws the
    // hold runs the process-wide barrier, so a compiler barrier is all this side needs.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (depth || mt_holdAlone.load(std::memory_order_relaxed)) return true;
    mt_holdDepth.store(0, std::memory_order_relaxed);
    return false;
  }
  // Inside an alone hold whose withdrawal is waiting for it to end: the hold lasts until then.
  // Only the home thread ever has a depth.
  if (depth) {
    mt_holdDepth.store(depth + 1, std::memory_order_relaxed);
    return true;
  }
  return false;
}

inline void MT_LeaveAlone() {
  // Release: a thread that waits for the depth to reach 0 sees everything done under the hold.
  mt_holdDepth.store(mt_holdDepth.load(std::memory_order_relaxed) - 1, std::memory_order_release);
}

// Leaves an alone hold (for which MT_EnterAlone returned true) at the end of its scope, also when
// an error unwinds it.
class ScriptAloneExit {
 public:
  ScriptAloneExit() = default;
  ~ScriptAloneExit() { MT_LeaveAlone(); }
  ScriptAloneExit(const ScriptAloneExit &) = delete;
  ScriptAloneExit &operator=(const ScriptAloneExit &) = delete;
};

inline bool MT_IsHomeThread() { return mt_lockGlob.homeDepth.load(std::memory_order_relaxed) == &mt_holdDepth; }

// The ordinary lock.
void MT_EnterSharedLock();
void MT_LeaveSharedLock();

class ScriptMemoryLock {
 public:
  ScriptMemoryLock() : alone_(MT_EnterAlone()) {
    if (!alone_) MT_EnterSharedLock();
  }
  ~ScriptMemoryLock() {
    if (alone_)
      MT_LeaveAlone();
    else
      MT_LeaveSharedLock();
  }
  ScriptMemoryLock(const ScriptMemoryLock &) = delete;
  ScriptMemoryLock &operator=(const ScriptMemoryLock &) = delete;
  // True when no other thread can touch the script memory until this lock is left.
  bool Alone() const { return alone_; }

 private:
  bool alone_;
};

// Held around a change of a string's count or owner bits that the string table makes without its
// lock. Alone, the change may be a plain add. Otherwise it must be atomic, and a thread other than
// the home thread also takes the ordinary lock, so that the home thread never starts an alone hold
// while such a change is under way.
class ScriptCountAccess {
 public:
  ScriptCountAccess() : alone_(MT_EnterAlone()), locked_(!alone_ && !MT_IsHomeThread()) {
    if (locked_) MT_EnterSharedLock();
  }
  ~ScriptCountAccess() {
    if (alone_)
      MT_LeaveAlone();
    else if (locked_)
      MT_LeaveSharedLock();
  }
  ScriptCountAccess(const ScriptCountAccess &) = delete;
  ScriptCountAccess &operator=(const ScriptCountAccess &) = delete;
  bool Alone() const { return alone_; }

 private:
  bool alone_;
  bool locked_;
};

// For tests: whether the home thread holds the memory alone (read from any thread), and whether
// this process can hand the memory over between threads at all (without the barrier the home
// thread always takes the ordinary lock).
bool MT_HomeIsAlone();
bool MT_CanHoldAlone();
// Registers the process for the barrier the hand-over between threads needs. The kernel makes it wait
// for a grace period of all processors (tens of milliseconds) once the process has a second
// thread, and does it at once before: the program calls it first thing, while it is one thread.
void MT_RegisterProcessBarrier();

void MT_Init();
// Returns the index of the first node of a block holding numBytes (1..65535) bytes. An oversized
// request or an exhausted arena ends in Com_Error(ERR_DROP) after a dump.
int MT_AllocIndex(int numBytes, int type);
// numBytes must be the size given at allocation.
void MT_FreeIndex(int nodeNum, int numBytes);
void *MT_Alloc(int numBytes, int type);
void MT_Free(void *p, int numBytes);
// True when a block allocated for oldNumBytes already holds newNumBytes; moves nothing.
bool MT_Realloc(int oldNumBytes, int newNumBytes);
byte *MT_GetRefByIndex(int nodeNum);
// The arena's first node, for callers that turn an index known to be in range into its address.
extern byte *const mt_nodeBytes;
int MT_GetIndexByRef(const void *p);
// Prints every live block, the free count per size class and per-type totals on channel 24.
void MT_DumpTree();
