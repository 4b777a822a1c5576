// Physical memory: one large committed block, never returned to the system, used from both ends as
// two stacks of named segments (zone-file contents on the low stack, start-up zones and the script
// variables on the high stack). Segments are freed whole, last in, first out per stack.
// Threads: every function takes lock 24 (CRITSECT_PMEM); the main and database threads allocate.
#pragma once

#include "core/q_shared.h"

enum {
  PHYSICAL_MEMORY_SIZE = 0x14800000,  // what the zone files and the script variables of a full map need
  PMEM_MAX_SEGMENTS = 32,             // per stack: one per loaded zone with room to spare
  PMEM_STACK_LOW = 0,
  PMEM_STACK_HIGH = 1,
};

enum EMemTrack {
  TRACK_SCRIPT_VARIABLES = 7,
  TRACK_INIT = 11,       // the start-up segment "$init"
  TRACK_FASTFILE = 12,   // zone-file memory
};

struct PhysicalMemoryAllocation {
  const char *name;  // matched by pointer: begin, end and free pass the same pointer
  unsigned int pos;  // the stack position when the segment began
};

struct PhysicalMemoryPrim {
  const char *allocName;  // segment open for allocation, NULL when none
  int allocListCount;
  unsigned int pos;       // low stack: first free byte; high stack: lowest used byte
  PhysicalMemoryAllocation allocList[PMEM_MAX_SEGMENTS];
  EMemTrack memTrack;
};

struct PhysicalMemory {
  const char *name;
  byte *buf;
  PhysicalMemoryPrim prim[2];
  unsigned int size;
};

extern PhysicalMemory g_mem;
extern byte g_physicalMemoryInit;
extern int g_overAllocatedSize;  // bytes by which the last allocation missed; <= 0 when it fitted
extern unsigned int freeTot;

void PMem_Init();
void PMem_InitPhysicalMemory(PhysicalMemory *pmem, const char *name, void *memory, unsigned int size);
// More than PMEM_MAX_SEGMENTS segments on one stack is fatal.
void PMem_BeginAlloc(const char *name, int stack, EMemTrack memTrack);
void PMem_EndAlloc(const char *name, int stack);
// Running out of the block is fatal after a message with the missing byte count. Not cleared.
void *_PMem_AllocNamed(unsigned int size, unsigned int alignment, unsigned int type, int stack, const char *name,
                       EMemTrack memTrack);
void *_PMem_Alloc(unsigned int size, unsigned int alignment, unsigned int type, int stack, EMemTrack memTrack,
                  const char *file, int line);
// Frees the segment of this name pointer on the low stack, then on the high stack; freeing one
// that is not the last of its stack is fatal.
void PMem_Free(const char *name);
int PMem_GetOverAllocatedSize();
void PMem_DumpMemStats();
