// Memory of the engine: the two zones (small strings, long-lived records), the hunk (per-map data
// in stack order, committed page by page), user hunks, the large-local buffer and thin wrappers
// over the process heap and the system's virtual memory.
// Threads: the zone functions, the heap and virtual-memory wrappers and Sys_OutOfMemError may be
// called from any thread (each zone has its own lock, held only inside the zone code). The hunk,
// user hunks, the debug memory, the data records and LargeLocal are main thread only.
#pragma once

#include <cstddef>

#include "core/q_shared.h"

// ---------------------------------------------------------------------------------------------
// Zone
// ---------------------------------------------------------------------------------------------

// Check word in every block header and in the last 4 bytes of every allocated block.
enum { ZONEID = 0x1D4A11DB };

enum memtag_t {
  TAG_FREE = 0,       // free block; allocating with it is fatal
  TAG_GENERAL = 1,    // Z_Malloc
  TAG_BOTLIB = 2,     // the bot library, freed as a whole
  TAG_SMALL = 4,      // S_Malloc, CopyString: the only tag of the small zone
  TAG_STATIC = 5,     // the static strings of CopyString; Z_Free ignores them
  TAG_ASSETS = 6,     // asset pools
  TAG_ZLIB = 7,       // zlib's allocations
  TAG_SCRIPTSTRING = 9,
  TAG_SCRIPTDEBUG = 10,
};

struct memblock_t {
  int size;          // header, memory and end guard; a multiple of 4
  int tag;           // 0 free
  memblock_t *next;  // address order, circular through the zone's sentinel
  memblock_t *prev;
  int id;            // ZONEID
};
static_assert(sizeof(memblock_t) == 20, "zone block header is 20 bytes");

struct memzone_t {
  int size;               // whole zone, this header included
  int used;               // allocated blocks with their headers and guards
  memblock_t blocklist;   // sentinel: size 0, tag 1 so it is never merged, id 0
  memblock_t *rover;      // where the next first-fit search starts
};
static_assert(sizeof(memzone_t) == 32, "zone header is 32 bytes");

enum {
  SMALL_ZONE_SIZE = 1048576,     // short strings only: 1 MB is what the original engine gave them
  ZONE_GARBAGE_HEADER = 164,     // caller header space in front of a Z_MallocGarbage block
};

extern memzone_t *smallzone;
extern memzone_t *mainzone;
struct cvar_record_t;
extern cvar_record_t *com_zoneMegs;

// A second call keeps the zone that exists: live blocks must never change zone.
void Com_InitSmallZoneMemory();
void Com_InitZoneMemory();
void Z_ClearZone(memzone_t *zone, int size);

// Zeroed memory; running out is fatal and names the zone.
void *Z_TagMalloc(int size, int tag);
void *Z_Malloc(int size);
void *S_Malloc(int size);
void Z_Free(void *ptr);
void Z_FreeTags(int tag);
// The returned text may be a shared static string: never write to it; release with FreeString.
const char *CopyString(const char *in);
// 1 when texts of these lengths (each with its terminator) can be copied into the small zone and
// still leave `reserve` bytes free. Any thread, takes the small zone's lock.
int S_HasRoomForStrings(const int *lengths, int count, int reserve);
void FreeString(const char *str);

void Z_CheckHeap();
// The statistics of one zone: a banner with the name, then the bytes and count of the allocated
// blocks and the bytes beyond their headers. Fits in ZONE_HEAP_TEXT_SIZE with a name of 64.
enum { ZONE_HEAP_TEXT_SIZE = 512 };
void Z_FormatZoneHeap(const memzone_t *zone, const char *name, char *buf, int size);
void Z_PrintZoneHeap(const memzone_t *zone, const char *name);
void Z_PrintHeap_f();
void Z_LogHeap();  // appends to "zonedebug.log" once the filesystem is up

// Main-zone block of size + ZONE_GARBAGE_HEADER bytes, not cleared; the address returned lies
// ZONE_GARBAGE_HEADER bytes into it and Z_Free takes the block start. The Try form returns NULL
// when the zone cannot hold it.
void *Z_MallocGarbage(int size);
void *Z_TryMallocGarbage(int size);
ZARVO_NORETURN void Z_MallocFailed(int size);

ZARVO_NORETURN void Sys_OutOfMemError(const char *filename, int line);
ZARVO_NORETURN void Sys_OutOfMemErrorInternal(const char *filename, int line);

void *Mem_AlignedAlloc(int alignment, int size);

// zlib's allocation hooks: main zone, tag 7.
void *zcalloc(void *opaque, unsigned items, unsigned size);
void zcfree(void *opaque, void *ptr);

// ---------------------------------------------------------------------------------------------
// Process heap and virtual memory
// ---------------------------------------------------------------------------------------------

void *Z_MallocInternal(int size);         // zeroed; failure is fatal
void *Z_MallocGarbageInternal(int size);  // not cleared; failure is fatal
void Z_FreeInternal(void *ptr);

// Reservations: address space first, pages committed read/write on demand. Pages committed again
// after a decommit read as zero. Sizes need not be page multiples; ranges are widened to pages.
void *Z_VirtualReserve(int size);                      // NULL on failure
void *Z_TryVirtualAllocInternal(int size);             // reserve and commit; NULL on failure
void *Z_VirtualAllocInternal(int size);                // reserve and commit; failure is fatal
void Z_VirtualCommitInternal(void *ptr, int size);     // failure is fatal
void Z_VirtualDecommitInternal(void *ptr, int size);
void Z_VirtualFreeInternal(void *ptr);                 // the whole reservation

// Script-string interning of engine texts.
const char *CopyStringInternal(const char *string);
void FreeStringInternal(const char *string);
void ReplaceStringInternal(const char **slot, const char *string);
void Com_TouchMemory();

// ---------------------------------------------------------------------------------------------
// Hunk
// ---------------------------------------------------------------------------------------------

enum {
  HUNK_PAGE_SIZE = 4096,  // commit granularity: the x86 page
  HUNK_SIZE_FASTFILES = 10485760,
  HUNK_SIZE_LOOSEFILES = 167772160,
  HUNK_SIZE_REFLECTIONPROBES = 536870912,
  FILEDATA_HASH_SIZE = 1024,
};
// Magic of a temporary block header while allocated, and once freed.
constexpr unsigned int HUNK_TEMP_MAGIC = 0x89537892;
constexpr unsigned int HUNK_FREE_MAGIC = 0x89537893;

struct hunkUsed_t {
  int permanent;
  int temp;  // permanent plus temporary: temp >= permanent
};

struct hunkHeader_t {
  unsigned int magic;
  int size;  // bytes this allocation added to low temp, header and padding included
  int pad[2];
};
static_assert(sizeof(hunkHeader_t) == 16, "temporary block header is 16 bytes");

// Asset and per-file data records; the file name of a per-file record follows the kind byte.
#pragma pack(push, 1)
struct fileData_s {
  void *data;
  fileData_s *next;
  byte type;
  char name[1];
};
#pragma pack(pop)
static_assert(offsetof(fileData_s, name) == 9, "data record: data, next, kind, then the name");

// Kinds whose data has a release action when the range holding the record is released.
enum {
  FILEDATA_XANIMLIST = 2,
  FILEDATA_XMODELSURFS = 3,
  FILEDATA_XMODELPARTS = 4,
  FILEDATA_XMODEL = 5,
  FILEDATA_XANIM = 6,
  FILEDATA_PHYSPRESET = 7,
  FILEDATA_XMODELPIECES = 8,
};

typedef void *(*HunkAllocFunc)(int size);

extern byte *s_hunkData;
extern byte *s_origHunkData;
extern int s_hunkTotal;
extern hunkUsed_t hunk_low;
extern hunkUsed_t hunk_high;
extern fileData_s *com_hunkData;
extern fileData_s *com_fileDataHashTable[FILEDATA_HASH_SIZE];

// Reserves the hunk (size by useFastFiles and r_reflectionProbeGenerate) and adds `meminfo`.
// A second call releases the old reservation and reserves anew.
void Com_InitHunkMemory();
void Com_Meminfo_f();

// Exhausting the hunk is ERR_DROP. Permanent memory is zeroed, temporary memory is not.
void *Hunk_Alloc(int size);
void *Hunk_AllocInternal(int size);
void *Hunk_AllocAlignInternal(int size, int alignment);
void *Hunk_AllocLowInternal(int size);
void *Hunk_AllocLowAlignInternal(int size, int alignment);
void *Hunk_AllocateTempMemory(int size);
void Hunk_FreeTempMemory(void *buf);  // reverse order of allocation
void *Hunk_AllocateTempMemoryHigh(int size);
void Hunk_ClearTempMemory();
void Hunk_ClearTempMemoryHigh();
void Hunk_ClearToMarkLow(int mark);
void Hunk_Clear();
int Hunk_HideTempMemory();
void Hunk_ShowTempMemory(int mark);
int Hunk_Used();
arboolean Hunk_DataOnHunk(const void *data);

void Hunk_ClearData();
void Hunk_AddData(int type, void *data, HunkAllocFunc alloc);
const char *Hunk_SetDataForFile(int type, const char *name, void *data, HunkAllocFunc alloc);
void *Hunk_FindDataForFile(int type, const char *name);
void Hunk_OverrideDataForFile(int type, const char *name, void *data);
// list: an int count followed by the item pointers; the caller sizes it.
void Hunk_AddAsset(void *asset, void *list);

// ---------------------------------------------------------------------------------------------
// User hunks
// ---------------------------------------------------------------------------------------------

struct HunkUser {
  HunkUser *current;  // block where allocation continues (first block only)
  HunkUser *next;     // next chained block
  int maxSize;        // bytes reserved per block
  byte *end;          // end of this block's reservation
  byte *pos;          // next free byte
  const char *name;
  byte fixed;         // 1: may not grow
  byte type;
  int memTrack;       // tracking category
};
static_assert(sizeof(HunkUser) == 32, "user hunk header is 32 bytes");

HunkUser *Hunk_UserCreate(int maxSize, const char *name, bool fixed, int type, int memTrack);
// A growable user hunk chains a new block when full; one allocation must fit in one block, and
// one that cannot is fatal, as is a full fixed user hunk.
void *Hunk_UserAlloc(HunkUser *user, int size, int alignment);
void *Hunk_UserAllocAlign(HunkUser *user, int size);
void *Hunk_UserAllocAlignStrict(HunkUser *user, int size);
char *Hunk_CopyString(HunkUser *user, const char *in);
void Hunk_UserSetPos(HunkUser *user, byte *pos);
void Hunk_UserReset(HunkUser *user);
void Hunk_UserDestroy(HunkUser *user);

extern HunkUser *g_debugUser;
enum { DEBUG_MEMORY_SIZE = 16777216 };
void Hunk_InitDebugMemory();
void *Hunk_AllocDebugMem(int size);
void Hunk_FreeDebugMem(void *ptr);
void Hunk_ResetDebugMem();
void Hunk_ShutdownDebugMemory();

// ---------------------------------------------------------------------------------------------
// Large locals: big scratch arrays taken from one shared buffer in stack order instead of the
// stack. Main thread only.
// ---------------------------------------------------------------------------------------------

enum { LARGE_LOCAL_BUF_SIZE = 524288 };
extern byte g_largeLocalBuf[LARGE_LOCAL_BUF_SIZE];
extern int g_largeLocalPos;

class LargeLocal {
 public:
  // Slices alive at once must fit in LARGE_LOCAL_BUF_SIZE; past that is fatal.
  explicit LargeLocal(int sizeParam);
  ~LargeLocal();
  LargeLocal(const LargeLocal &) = delete;
  LargeLocal &operator=(const LargeLocal &) = delete;
  void *GetBuf() const;

 private:
  int start;
  int size;
};
void LargeLocalReset();
