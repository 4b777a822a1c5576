// The script memory tree: a buddy allocator over one static arena of 16-byte nodes. Each size
// class hands out its free block of the highest score, a score favouring aligned, low-numbered
// blocks: the root a tree of the class, a trie on the index and a heap on the score, would hold.
// String bytes are read back through the string table, which only the dump needs.
#include "script/scr_memorytree.h"
#include "script/scr_memorytree_local.h"

#include <linux/membarrier.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "core/arshared.h"
#include "core/common.h"
#include "script/scr_stringlist.h"

namespace {

constexpr int MT_FREE_NODES_AT_INIT = MT_NUM_NODES - 1;  // node 0 is the empty link
constexpr int MT_DUMP_TEXT_MAX = 919;                    // keeps a dump line inside one print

const char *const mt_type_names[MT_TYPE_COUNT] = {
    "empty",         "thread",          "vector",       "notetrack",    "anim tree",
    "small anim tree", "external",      "temp",         "surface",      "anim part",
    "model part",    "model part map",  "duplicate parts", "model list", "script parse",
    "script string", "class",           "tag info",     "animscripted", "config string",
    "debugger string", "vehicle",       "generic",
};

const char mt_separator[] = "********************************\n";


// The ordinary lock: 0 free, 1 held, 2 held with a thread waiting. The holder notes its thread
// so that it can take the lock again; only the holder writes the depth and the fields below.
std::atomic<int> mt_lockState{0};
std::atomic<const void *> mt_lockOwner{nullptr};
int mt_lockDepth = 0;
// Under the ordinary lock: takes by other threads than the home thread (counted by them), the
// count the home thread saw last, and its takes since then.
unsigned int mt_foreignTakes = 0;
unsigned int mt_foreignTakesSeen = 0;
int mt_quietTakes = 0;
bool mt_barrierReady = false;  // the process is registered for the expedited barrier

// Registers once for the expedited process-wide barrier; false when the kernel offers none.
bool MT_RegisterBarrier() {
  static const bool ready = [] {
    const long commands = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if (commands < 0 || !(commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
    return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
  }();
  return ready;
}

// Every running thread of the process passes a full memory barrier before this returns.
void MT_ProcessBarrier() {
  if (syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0) return;
  // The registration was made at start; a forked copy of the process may have to make it again.
  if (syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0 &&
      syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0)
    return;
  // Going on without the barrier could let two threads change the same counts at once.
  Sys_Error("MT_ProcessBarrier: membarrier failed");
}

// Caller holds the ordinary lock and is not the home thread: ends the home thread's alone hold
// and waits until it has left the memory.
[[gnu::noinline]] void MT_WithdrawAloneHold() {
  std::atomic<int> *homeDepth = mt_lockGlob.homeDepth.load(std::memory_order_relaxed);
  mt_lockGlob.homeAlone.load(std::memory_order_relaxed)->store(0, std::memory_order_seq_cst);
  // After the barrier the home thread either sees the hold withdrawn at its next take, or its
  // depth, written before it looked, is visible here.
  MT_ProcessBarrier();
  // Holds are short, but an owner release walks every string of its owner in one.
  for (int spins = 0; homeDepth->load(std::memory_order_acquire); ++spins) {
    if (spins < 64)
      __builtin_ia32_pause();
    else if (spins < 1024)
      sched_yield();
    else
      usleep(50);
  }
}

[[gnu::noinline]] void MT_WakeWaiter() {
  mt_lockState.store(0, std::memory_order_release);
  mt_lockState.notify_one();
}

// Marks the lock as waited for and sleeps until the holder lets go; state is what the failed
// first attempt saw.
[[gnu::noinline]] void MT_WaitForLock(int state) {
  if (state != 2) state = mt_lockState.exchange(2, std::memory_order_acquire);
  while (state != 0) {
    mt_lockState.wait(2, std::memory_order_relaxed);
    state = mt_lockState.exchange(2, std::memory_order_acquire);
  }
}

}  // namespace

void MemoryTree::MT_InitBits() {
  for (int i = 0; i < MT_BYTE_TABLE; ++i) {
    int lowest = 8;
    for (int bit = 0; bit < 8; ++bit) {
      if (i & (1 << bit)) {
        lowest = bit;
        break;
      }
    }
    int count = 0;
    int length = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (i & (1 << bit)) {
        ++count;
        length = bit + 1;
      }
    }
    leftBits[i] = static_cast<byte>(lowest);
    numBits[i] = static_cast<byte>(count);
    logBits[i] = static_cast<byte>(length);
  }
}

void MemoryTree::MT_InitRanks() {
  for (int num = 1; num < MT_NUM_NODES; ++num) {
    const int rank = MT_NUM_NODES - 1 - MT_GetScore(num);
    rankOf[num] = static_cast<unsigned short>(rank);
    nodeOfRank[rank] = static_cast<unsigned short>(num);
  }
  rankOf[0] = MT_NUM_NODES - 1;
  nodeOfRank[MT_NUM_NODES - 1] = 0;
}

int MemoryTree::MT_GetScore(int num) const {
  const int b = MT_NUM_NODES - num;
  const int lo = b & 0xff;
  const int hi = (b >> 8) & 0xff;
  int zeros = leftBits[lo];
  if (!lo) zeros += leftBits[hi];
  return b - (numBits[hi] + numBits[lo]) + (1 << zeros);
}


int MemoryTree::MT_GetSubTreeSize(int size) const {
  int count = pending[size] != 0;
  for (uint32_t word : freeRanks[size].words) count += __builtin_popcount(word);
  return count;
}

void MemoryTree::Init() {
  // The first thread to start the memory is its home thread; it holds the memory alone from its
  // first take after this one, where the barrier can hand it over.
  std::atomic<int> *none = nullptr;
  if (mt_lockGlob.homeDepth.compare_exchange_strong(none, &mt_holdDepth, std::memory_order_relaxed))
    mt_lockGlob.homeAlone.store(&mt_holdAlone, std::memory_order_relaxed);
  ScriptMemoryLock lock;
  if (!lock.Alone() && MT_IsHomeThread() && MT_RegisterBarrier()) {
    mt_barrierReady = true;
    mt_quietTakes = MT_QUIET_TAKES;
  }
  MT_InitBits();
  // The ranks never change: worked out at the first start only.
  if (!rankOf[0]) MT_InitRanks();
  memset(pending, 0, sizeof(pending));
  for (unsigned short &rank : bestRank) rank = MT_NO_RANK;
  memset(freeClass, 0, sizeof(freeClass));
  memset(freeRanks, 0, sizeof(freeRanks));
  for (int i = 0; i < MT_LARGEST_CLASS; ++i) MT_AddMemoryNode(1 << i, i);
  totalAlloc = 0;
  totalAllocBuckets = 0;
  memset(memType, 0, sizeof(memType));
  memset(memClass, 0, sizeof(memClass));
}

[[gnu::noinline]] void MemoryTree::FreeMerging(int nodeNum, int size) {
  // Up to class 16 at most: block 32768's buddy at class 15 is node 0, never free.
  while (size < MT_LARGEST_CLASS) {
    const int buddy = nodeNum ^ (1 << size);
    if (freeClass[buddy] != size + 1) break;
    MT_RemoveMemoryNode(buddy, size);
    nodeNum &= ~(1 << size);
    ++size;
  }
  MT_AddMemoryNode(nodeNum, size);
}

bool MemoryTree::Realloc(int oldNumBytes, int newNumBytes) {
  return MT_GetSize(oldNumBytes) >= MT_GetSize(newNumBytes);
}

byte *MemoryTree::GetRefByIndex(int nodeNum) {
  if (static_cast<unsigned int>(nodeNum) >= MT_NUM_NODES) Error("MT_GetRefByIndex: out of bounds index", nodeNum);
  return reinterpret_cast<byte *>(&nodes[nodeNum]);
}


void MemoryTree::MT_NodeInfoString(int nodeNum, char *out, int outSize) {
  const int type = memType[nodeNum];
  if (!type) {
    Com_sprintf(out, outSize, "<FREE>");
    return;
  }
  // Not every block holds a string: read at most the block itself so a raw block cannot carry the
  // read past the arena's end.
  const int blockBytes = (MT_NODE_SIZE << memClass[nodeNum]) - 4;
  const int limit = blockBytes < MT_DUMP_TEXT_MAX ? blockBytes : MT_DUMP_TEXT_MAX;
  const char *text = SL_ConvertToString(nodeNum);
  Com_sprintf(out, outSize, "%s: '%.*s' (%d)", type < MT_TYPE_COUNT ? mt_type_names[type] : "?",
              static_cast<int>(strnlen(text, limit)), text, memClass[nodeNum]);
}

void MemoryTree::DumpTree() {
  int typeBuckets[MT_TYPE_COUNT] = {};
  char line[MT_DUMP_TEXT_MAX + 64];
  Com_Printf(CON_CHANNEL_SCRIPT, "%s", mt_separator);
  for (int nodeNum = 0; nodeNum < MT_NUM_NODES; ++nodeNum) {
    const int type = memType[nodeNum];
    if (!type) continue;
    MT_NodeInfoString(nodeNum, line, sizeof(line));
    Com_Printf(CON_CHANNEL_SCRIPT, "%s\n", line);
    if (type < MT_TYPE_COUNT) typeBuckets[type] += 1 << memClass[nodeNum];
  }
  Com_Printf(CON_CHANNEL_SCRIPT, "%s", mt_separator);
  for (int i = 0; i < MT_NUM_CLASSES; ++i) {
    const int count = MT_GetSubTreeSize(i);
    Com_Printf(CON_CHANNEL_SCRIPT, "%d subtree has %d * %d = %d free buckets\n", i, count, 1 << i, count << i);
  }
  Com_Printf(CON_CHANNEL_SCRIPT, "%s", mt_separator);
  for (int type = 1; type < MT_TYPE_COUNT; ++type)
    Com_Printf(CON_CHANNEL_SCRIPT, "'%s' allocated: %d\n", mt_type_names[type], typeBuckets[type]);
  Com_Printf(CON_CHANNEL_SCRIPT, "%s", mt_separator);
  Com_Printf(CON_CHANNEL_SCRIPT, "total memory alloc buckets: %d (%d instances)\n", totalAllocBuckets, totalAlloc);
  Com_Printf(CON_CHANNEL_SCRIPT, "total memory free buckets: %d\n", MT_FREE_NODES_AT_INIT - totalAllocBuckets);
  Com_Printf(CON_CHANNEL_SCRIPT, "%s", mt_separator);
  // Before the first allocation there is no average; print 0 rather than a NaN.
  const float average = numMemoryAllocs ? static_cast<float>(totalMemoryBytes) / static_cast<float>(numMemoryAllocs) : 0.0f;
  Com_Printf(CON_CHANNEL_SCRIPT, "avg alloc: %f\n", average);
}

void MemoryTree::Error(const char *message, int numBytes) {
  DumpTree();
  Com_Printf(CON_CHANNEL_SCRIPT, "%s: failed memory allocation of %d bytes for script usage\n", message, numBytes);
  Com_Error(ERR_DROP, "%s: failed allocation of %d bytes for script usage", message, numBytes);
}

MemoryTree mt;

MtLockGlob mt_lockGlob{};
thread_local constinit std::atomic<int> mt_holdAlone [[gnu::tls_model("local-exec")]]{0};
thread_local constinit std::atomic<int> mt_holdDepth [[gnu::tls_model("local-exec")]]{0};

void MT_EnterSharedLock() {
  const void *self = &mt_holdDepth;
  // Only this thread ever stores its own tag, and it clears it before letting go, so a match
  // means this thread holds the lock already (the string table allocates while it holds it).
  if (mt_lockOwner.load(std::memory_order_relaxed) == self) {
    ++mt_lockDepth;
    return;
  }
  int state = 0;
  if (!mt_lockState.compare_exchange_strong(state, 1, std::memory_order_acquire)) MT_WaitForLock(state);
  mt_lockOwner.store(self, std::memory_order_relaxed);
  if (!MT_IsHomeThread()) {
    ++mt_foreignTakes;
    const std::atomic<int> *homeAlone = mt_lockGlob.homeAlone.load(std::memory_order_relaxed);
    if (homeAlone && homeAlone->load(std::memory_order_relaxed)) MT_WithdrawAloneHold();
  }
}

void MT_LeaveSharedLock() {
  if (mt_lockDepth) {
    --mt_lockDepth;
    return;
  }
  if (mt_barrierReady && MT_IsHomeThread()) {
    // The home thread takes the memory back for itself once other threads have left it alone for
    // a while; their next take withdraws it again.
    if (mt_foreignTakes != mt_foreignTakesSeen) {
      mt_foreignTakesSeen = mt_foreignTakes;
      mt_quietTakes = 0;
    } else if (++mt_quietTakes >= MT_QUIET_TAKES) {
      mt_quietTakes = 0;
      mt_holdAlone.store(1, std::memory_order_relaxed);
    }
  }
  mt_lockOwner.store(nullptr, std::memory_order_relaxed);
  if (mt_lockState.fetch_sub(1, std::memory_order_release) != 1) MT_WakeWaiter();
}

bool MT_HomeIsAlone() {
  const std::atomic<int> *homeAlone = mt_lockGlob.homeAlone.load(std::memory_order_relaxed);
  return homeAlone && homeAlone->load(std::memory_order_relaxed);
}
bool MT_CanHoldAlone() { return MT_RegisterBarrier(); }
void MT_RegisterProcessBarrier() { MT_RegisterBarrier(); }

void MT_Init() { mt.Init(); }

int MT_AllocIndex(int numBytes, int type) {
  // Sizes and indexes are checked before the lock; the dump and the error come after it.
  const int size = mt.MT_GetSize(numBytes);
  int nodeNum;
  {
    ScriptMemoryLock lock;
    nodeNum = mt.AllocIndex(size, numBytes, type);
  }
  if (!nodeNum) mt.Error("MT_AllocIndex", numBytes);
  return nodeNum;
}

void MT_FreeIndex(int nodeNum, int numBytes) {
  const int size = mt.MT_GetSize(numBytes);
  mt.CheckFreeIndex(nodeNum, size);
  ScriptMemoryLock lock;
  mt.FreeIndex(nodeNum, size);
}

void *MT_Alloc(int numBytes, int type) { return mt.GetRefByIndex(MT_AllocIndex(numBytes, type)); }
void MT_Free(void *p, int numBytes) { MT_FreeIndex(mt.GetIndexByRef(p), numBytes); }
bool MT_Realloc(int oldNumBytes, int newNumBytes) { return mt.Realloc(oldNumBytes, newNumBytes); }
byte *MT_GetRefByIndex(int nodeNum) { return mt.GetRefByIndex(nodeNum); }
byte *const mt_nodeBytes = reinterpret_cast<byte *>(mt.nodes);
int MT_GetIndexByRef(const void *p) { return mt.GetIndexByRef(p); }
void MT_DumpTree() { mt.DumpTree(); }
