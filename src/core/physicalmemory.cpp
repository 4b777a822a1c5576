// The physical-memory block: committed once, split between a low and a high stack of named
// segments; allocation, segment bookkeeping, freeing and the statistics report. Lock 24.
#include "core/physicalmemory.h"

#include <cstdint>
#include <cstring>

#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/sys_thread.h"

// Serves named segments of memory from one committed block, with a low stack growing up from
// offset 0 and a high stack growing down from the block's end. The free bytes are those between
// the two positions, so an allocation fails once the stacks would cross. A caller opens a segment,
// allocates on that stack, closes the segment, and later frees it by name, which rewinds the stack
// to where the segment began. Positions and segment lists live in g_mem and change under
// CRITSECT_PMEM.
PhysicalMemory g_mem;
byte g_physicalMemoryInit;
int g_overAllocatedSize;
unsigned int freeTot;

namespace {

constexpr double BYTES_PER_MEG = 1048576.0;
constexpr int PMEM_NAME_SIZE = 256;

const char *PMem_StackName(int stack) { return stack == PMEM_STACK_HIGH ? "High" : "Low"; }
const char *PMem_SegmentName(const char *name) { return name ? name : ""; }
double PMem_Megs(int64_t bytes) { return static_cast<double>(bytes) / BYTES_PER_MEG; }

// Caps only the upper end: 3000000000 becomes 2147483647, while a negative excess, meaning room
// left over, passes through.
int PMem_ClampExcess(int64_t excess) { return excess > INT32_MAX ? INT32_MAX : static_cast<int>(excess); }

}  // namespace

void PMem_InitPhysicalMemory(PhysicalMemory *pmem, const char *name, void *memory, unsigned int size) {
  memset(pmem, 0, sizeof(*pmem));
  pmem->name = name;
  pmem->buf = static_cast<byte *>(memory);
  // The low stack's position is already 0 from the memset, so the whole block starts out as the
  // gap between the stacks.
  pmem->prim[PMEM_STACK_HIGH].pos = size;
  pmem->size = size;
}

void PMem_Init() {
  if (g_physicalMemoryInit) return;
  CriticalSectionLock lock(CRITSECT_PMEM);
  // Another thread may have finished the setup while this one waited for the lock; a second run
  // would wipe the segment lists and replace the block.
  if (g_physicalMemoryInit) return;
  void *memory = Z_TryVirtualAllocInternal(PHYSICAL_MEMORY_SIZE);
  if (!memory) Com_Error(ERR_FATAL, "PMem_Init(): not enough virtual memory within a single block available");
  PMem_InitPhysicalMemory(&g_mem, "main", memory, PHYSICAL_MEMORY_SIZE);
  g_physicalMemoryInit = 1;
}

// PMem_Init must have run before this, because its memset would erase a segment opened earlier.
void PMem_BeginAlloc(const char *name, int stack, EMemTrack memTrack) {
  CriticalSectionLock lock(CRITSECT_PMEM);
  PhysicalMemoryPrim *prim = &g_mem.prim[stack];
  // The segment list is fixed: a 33rd segment would overwrite the stack's own fields.
  if (prim->allocListCount >= PMEM_MAX_SEGMENTS) {
    Com_Error(ERR_FATAL, "PMem_BeginAlloc( %s ): more than %i segments on the %s stack", PMem_SegmentName(name),
              PMEM_MAX_SEGMENTS, PMem_StackName(stack));
  }
  PhysicalMemoryAllocation *segment = &prim->allocList[prim->allocListCount++];
  // Only the pointer is kept, and PMem_Free compares pointers, not text: the string must outlive
  // the segment and the same pointer must be passed to free it.
  segment->name = name;
  segment->pos = prim->pos;
  prim->allocName = name;
  prim->memTrack = memTrack;
}

// Clears only the label used for naming allocations. The segment stays listed and keeps its bytes
// until PMem_Free, and later allocations on this stack still extend it.
void PMem_EndAlloc(const char *name, int stack) {
  CriticalSectionLock lock(CRITSECT_PMEM);
  g_mem.prim[stack].allocName = nullptr;
}

void *_PMem_AllocNamed(unsigned int size, unsigned int alignment, unsigned int type, int stack, const char *name,
                       EMemTrack memTrack) {
  PMem_Init();
  // Both roundings below divide by the alignment, so 0 is treated as 1.
  if (!alignment) alignment = 1;
  int64_t excess;
  {
    CriticalSectionLock lock(CRITSECT_PMEM);
    PhysicalMemoryPrim *low = &g_mem.prim[PMEM_STACK_LOW];
    PhysicalMemoryPrim *high = &g_mem.prim[PMEM_STACK_HIGH];
    if (stack == PMEM_STACK_HIGH) {
      int64_t newPos = int64_t{high->pos} - size;
      // Rounds down, also below zero: from 1000, 100 bytes aligned to 64 give 900, then 896; -10
      // gives -64. A plain remainder would round a negative position up.
      newPos -= ((newPos % alignment) + alignment) % alignment;
      excess = int64_t{low->pos} - newPos;
      g_overAllocatedSize = PMem_ClampExcess(excess);
      if (excess <= 0) {
        high->pos = static_cast<unsigned int>(newPos);
        return g_mem.buf + high->pos;
      }
      Com_Printf(CON_CHANNEL_SYSTEM, "requested size:  %d  over allocation:  %d\n", static_cast<int>(size),
                 g_overAllocatedSize);
    } else {
      // Rounds up: position 100 with alignment 64 starts at 128, and 50 bytes then leave the
      // position at 178. The 64-bit sum cannot wrap, so an oversized request shows up as a
      // positive excess.
      int64_t start = (int64_t{low->pos} + alignment - 1) / alignment * alignment;
      excess = start + size - high->pos;
      g_overAllocatedSize = PMem_ClampExcess(excess);
      if (excess <= 0) {
        low->pos = static_cast<unsigned int>(start + size);
        return g_mem.buf + start;
      }
      Com_PrintError(CON_CHANNEL_SYSTEM, "Need %i more bytes of '%s' physical ram for alloc to succeed\n",
                     g_overAllocatedSize, g_mem.name);
    }
  }
  // Reached only when the request did not fit; the scope above has ended, so the lock is released
  // before the error is raised.
  Sys_OutOfMemError(__FILE__, __LINE__);
}

void *_PMem_Alloc(unsigned int size, unsigned int alignment, unsigned int type, int stack, EMemTrack memTrack,
                  const char *file, int line) {
  char name[PMEM_NAME_SIZE];
  const char *segment;
  {
    CriticalSectionLock lock(CRITSECT_PMEM);
    segment = PMem_SegmentName(g_mem.prim[stack].allocName);
  }
  // Gives for example "ui::menu.cpp 12", or "::menu.cpp 12" when no segment is open on the stack.
  Com_sprintf(name, sizeof(name), "%s::%s %d", segment, file, line);
  return _PMem_AllocNamed(size, alignment, type, stack, name, memTrack);
}

// Looks on both stacks, so a name open on each is freed from each; a stack without it is left
// alone.
void PMem_Free(const char *name) {
  for (int stack = PMEM_STACK_LOW; stack <= PMEM_STACK_HIGH; ++stack) {
    Com_Printf(CON_CHANNEL_SYSTEM, "PMem_Free( %s, %s )\n", PMem_SegmentName(name), PMem_StackName(stack));
    CriticalSectionLock lock(CRITSECT_PMEM);
    PhysicalMemoryPrim *prim = &g_mem.prim[stack];
    int index = 0;
    while (index < prim->allocListCount && prim->allocList[index].name != name) ++index;
    if (index == prim->allocListCount) continue;

    PhysicalMemoryAllocation *segment = &prim->allocList[index];
    segment->name = nullptr;
    // A stack can only be rewound from its top, so freeing a segment with others above it is
    // fatal.
    if (index != prim->allocListCount - 1) Com_Error(ERR_FATAL, "free does not match allocation");

    // The low stack grows up and the high stack down: the bytes freed are the distance either way.
    int64_t freed = int64_t{segment->pos} - prim->pos;
    freeTot += static_cast<unsigned int>(freed < 0 ? -freed : freed);
    Com_DPrintf(CON_CHANNEL_SYSTEM, "freed %.2f\n", PMem_Megs(freeTot));

    prim->pos = segment->pos;
    --prim->allocListCount;
    // Segments beneath that have already lost their name are popped too, moving the position back
    // to the start of the lowest one in that run.
    while (prim->allocListCount > 0 && !prim->allocList[prim->allocListCount - 1].name) {
      prim->pos = prim->allocList[prim->allocListCount - 1].pos;
      --prim->allocListCount;
    }
  }
}

int PMem_GetOverAllocatedSize() { return g_overAllocatedSize; }

// Lists the block from its highest address to its lowest: high segments, the free gap, then low
// segments from the top down. Holding the lock throughout keeps the figures consistent with each
// other.
void PMem_DumpMemStats() {
  {
    CriticalSectionLock lock(CRITSECT_PMEM);
    const PhysicalMemoryPrim *low = &g_mem.prim[PMEM_STACK_LOW];
    const PhysicalMemoryPrim *high = &g_mem.prim[PMEM_STACK_HIGH];
    for (int i = 0; i < high->allocListCount; ++i) {
      // A segment ends where the next begins, the last one at the stack's position: starts at 100
      // and 90 with the position at 70 give sizes 10 and 20.
      unsigned int below = i + 1 < high->allocListCount ? high->allocList[i + 1].pos : high->pos;
      Com_Printf(CON_CHANNEL_SYSTEM, "%-18.18s %5.1f\n", PMem_SegmentName(high->allocList[i].name),
                 PMem_Megs(int64_t{high->allocList[i].pos} - below));
    }
    Com_Printf(CON_CHANNEL_SYSTEM, "free physical      %5.1f\n", PMem_Megs(int64_t{high->pos} - low->pos));
    for (int i = low->allocListCount - 1; i >= 0; --i) {
      unsigned int above = i + 1 < low->allocListCount ? low->allocList[i + 1].pos : low->pos;
      Com_Printf(CON_CHANNEL_SYSTEM, "%-18.18s %5.1f\n", PMem_SegmentName(low->allocList[i].name),
                 PMem_Megs(int64_t{above} - low->allocList[i].pos));
    }
  }
  Com_Printf(CON_CHANNEL_SYSTEM, "------------------------\n");
}
