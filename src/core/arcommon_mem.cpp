// The zone allocator: the small zone (short strings) and the main zone (long-lived records), each
// one heap block carved first fit from a roving start, with checked headers, end guards and
// immediate merging of free neighbours; CopyString and its static strings; the heap statistics.
// Each zone has a lock held only inside this file, so the database and worker threads may use it.
#include "core/arcommon_mem.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"

// Both stay NULL until their init function has laid the zone out; an allocation before that ends
// in the "not initialized" error.
memzone_t *smallzone;
memzone_t *mainzone;
cvar_record_t *com_zoneMegs;

namespace {

constexpr int ZONE_MINFRAGMENT = 64;  // a remainder this small stays with the block: not worth a header
constexpr int ZONE_GUARD_SIZE = 4;
// Written over the payload of a freed block, so a stale pointer reads this pattern instead of
// plausible old data.
constexpr byte ZONE_FREE_FILL = 0xAA;
constexpr int BYTES_PER_MEG = 1048576;

constexpr int ZONEMEGS_DEFAULT = 16;
constexpr int ZONEMEGS_MIN = 8;
constexpr int ZONEMEGS_MAX = 67108864;

// The zones are shared by the main, database and worker threads. A lock is held only while
// block lists change; errors are raised after it is released, since raising one allocates.
std::mutex s_smallZoneLock;
std::mutex s_mainZoneLock;

// Must choose by the same test as Z_ZoneForTag, or a zone's lists would be changed under the other
// zone's lock.
std::mutex &Z_LockForTag(int tag) { return tag == TAG_SMALL ? s_smallZoneLock : s_mainZoneLock; }

// A block header followed by 4 bytes of text, laid out so that Z_Free accepts and ignores it.
struct zonestatic_t {
  memblock_t b;
  // Has to follow the header directly: Z_Free finds a header by stepping back one memblock_t from
  // the text it is given.
  char mem[4];
};

// The list pointers are NULL since these blocks are never linked into a zone. The tag alone makes
// Z_Free return before it uses a lock, a list or an end guard.
#define ZONE_STATIC(text) {{sizeof(zonestatic_t), TAG_STATIC, nullptr, nullptr, ZONEID}, text}
zonestatic_t emptystring = ZONE_STATIC("");
zonestatic_t numberstring[10] = {ZONE_STATIC("0"), ZONE_STATIC("1"), ZONE_STATIC("2"), ZONE_STATIC("3"),
                                 ZONE_STATIC("4"), ZONE_STATIC("5"), ZONE_STATIC("6"), ZONE_STATIC("7"),
                                 ZONE_STATIC("8"), ZONE_STATIC("9")};
#undef ZONE_STATIC

// The guard is the last 4 bytes of the whole block, not the bytes right behind the requested size,
// so a write into the padding between them goes unnoticed.
int *Z_EndGuard(memblock_t *block) {
  return reinterpret_cast<int *>(reinterpret_cast<byte *>(block) + block->size - ZONE_GUARD_SIZE);
}

// Caller holds the zone's lock. Returns NULL when no free block is large enough.
void *Z_TagMallocLocked(memzone_t *zone, int blockSize, int size, int tag, bool clear) {
  // Makes at most one full circle, which also passes the list head; that is never chosen because
  // its tag is not TAG_FREE.
  memblock_t *start = zone->rover;
  memblock_t *rover = start;
  memblock_t *base = nullptr;
  do {
    if (rover->tag == TAG_FREE && rover->size >= blockSize) {
      base = rover;
      break;
    }
    rover = rover->next;
  } while (rover != start);
  if (!base) return nullptr;

  // A free block of 168 bytes serves a 100-byte block and leaves 68 as a new free one; of 164
  // bytes the remaining 64 are not split off, and the caller's block is 164 bytes long.
  int extra = base->size - blockSize;
  if (extra > ZONE_MINFRAGMENT) {
    auto *split = reinterpret_cast<memblock_t *>(reinterpret_cast<byte *>(base) + blockSize);
    split->size = extra;
    split->tag = TAG_FREE;
    split->prev = base;
    split->id = ZONEID;
    // The old successor must be linked to the new block before base->next is overwritten, as that
    // is the only pointer to it here.
    split->next = base->next;
    split->next->prev = split;
    base->next = split;
    base->size = blockSize;
  }

  base->tag = tag;
  // The next search starts behind this block, so it does not walk over the blocks just handed out
  // first.
  zone->rover = base->next;
  // Counts the whole block with header, padding, guard and any unsplit remainder; Z_FreeLocked
  // takes off the same size.
  zone->used += base->size;
  base->id = ZONEID;
  *Z_EndGuard(base) = ZONEID;
  // Clears only the requested bytes, which leaves the guard written above intact.
  if (clear) memset(base + 1, 0, static_cast<size_t>(size));
  return base + 1;
}

// Block size for a request, or -1 when no zone could hold it.
int Z_BlockSize(int size) {
  if (size < 0) return -1;
  // Adds header and guard and rounds up to 4: a request of 10 takes the header plus 16 bytes, that
  // is 10 of data, 2 of padding and 4 of guard. The sum is 64-bit so that sizes near INT_MAX do
  // not wrap.
  int64_t blockSize = (static_cast<int64_t>(size) + static_cast<int64_t>(sizeof(memblock_t)) + ZONE_GUARD_SIZE + 3) &
                      ~static_cast<int64_t>(3);
  if (blockSize > INT_MAX) return -1;
  return static_cast<int>(blockSize);
}

memzone_t *Z_ZoneForTag(int tag) { return tag == TAG_SMALL ? smallzone : mainzone; }
const char *Z_ZoneNameForTag(int tag) { return tag == TAG_SMALL ? "small" : "main"; }

// Failures travel back as values so that the caller can raise them after the lock is gone, or,
// like Z_TryMallocGarbage, not raise them at all.
enum zoneAllocResult_t { ZALLOC_OK, ZALLOC_NOZONE, ZALLOC_FULL };

zoneAllocResult_t Z_TryTagMalloc(int size, int tag, bool clear, void **out, int *blockSizeOut) {
  int blockSize = Z_BlockSize(size);
  *blockSizeOut = blockSize;
  std::lock_guard<std::mutex> lock(Z_LockForTag(tag));
  memzone_t *zone = Z_ZoneForTag(tag);
  if (!zone) return ZALLOC_NOZONE;
  *out = blockSize < 0 ? nullptr : Z_TagMallocLocked(zone, blockSize, size, tag, clear);
  return *out ? ZALLOC_OK : ZALLOC_FULL;
}

void *Z_TagMallocChecked(int size, int tag, bool clear) {
  // A block carrying TAG_FREE would count as free space and be handed out a second time.
  if (tag == TAG_FREE) Com_Error(ERR_FATAL, "Z_TagMalloc: tried to use a 0 tag");
  void *ptr = nullptr;
  int blockSize = 0;
  switch (Z_TryTagMalloc(size, tag, clear, &ptr, &blockSize)) {
    case ZALLOC_OK:
      return ptr;
    case ZALLOC_NOZONE:
      // Com_Error does not return, so this case does not run into the next one.
      Com_Error(ERR_FATAL, "Z_TagMalloc: Zone memory system not initialized");
    case ZALLOC_FULL:
      break;
  }
  Com_Error(ERR_FATAL, "Z_Malloc: failed on allocation of %i bytes from the %s zone", blockSize,
            Z_ZoneNameForTag(tag));
}

// Caller holds the zone's lock; the block is allocated and its guard intact.
void Z_FreeLocked(memzone_t *zone, memblock_t *block) {
  zone->used -= block->size;
  // Covers the end guard too, which is why a freed block must be recognized by its tag before its
  // guard is looked at.
  memset(block + 1, ZONE_FREE_FILL, static_cast<size_t>(block->size) - sizeof(memblock_t));
  block->tag = TAG_FREE;

  // No two free blocks are ever neighbours, so one merge on each side is enough. The list head is
  // not tagged free and therefore never merges.
  memblock_t *other = block->prev;
  if (other->tag == TAG_FREE) {
    other->size += block->size;
    other->next = block->next;
    other->next->prev = other;
    block = other;
  }
  // The rover may have pointed at the block just absorbed, whose header is no longer on the list.
  // Z_FreeTags also relies on finding it here.
  zone->rover = block;

  other = block->next;
  if (other->tag == TAG_FREE) {
    block->size += other->size;
    block->next = other->next;
    block->next->prev = block;
    if (other == zone->rover) zone->rover = block;
  }
}

enum zoneFreeResult_t { ZFREE_OK, ZFREE_STATIC, ZFREE_NOID, ZFREE_FREED, ZFREE_OVERRUN };

// The order matters: without the id the other fields mean nothing, and neither a free nor a static
// block has a valid guard, so both must be sorted out before the guard is read.
zoneFreeResult_t Z_CheckBlockForFree(memblock_t *block) {
  if (block->id != ZONEID) return ZFREE_NOID;
  if (block->tag == TAG_FREE) return ZFREE_FREED;
  if (block->tag == TAG_STATIC) return ZFREE_STATIC;
  if (*Z_EndGuard(block) != ZONEID) return ZFREE_OVERRUN;
  return ZFREE_OK;
}

ZARVO_NORETURN void Z_FreeError(zoneFreeResult_t result) {
  switch (result) {
    case ZFREE_NOID:
      Com_Error(ERR_FATAL, "Z_Free: freed a pointer without ZONEID");
    case ZFREE_FREED:
      Com_Error(ERR_FATAL, "Z_Free: freed a freed pointer");
    default:
      Com_Error(ERR_FATAL, "Z_Free: memory block wrote past end");
  }
}

struct zoneStats_t {
  int size;
  int blocks;
};

// Sizes are whole blocks, headers included. A zone that does not exist yet gives zeros.
zoneStats_t Z_GatherStats(const memzone_t *zone, std::mutex &lock) {
  zoneStats_t stats{0, 0};
  if (!zone) return stats;
  std::lock_guard<std::mutex> guard(lock);
  for (const memblock_t *block = zone->blocklist.next; block != &zone->blocklist; block = block->next) {
    if (block->tag == TAG_FREE) continue;
    stats.size += block->size;
    stats.blocks++;
  }
  return stats;
}

std::mutex &Z_LockForZone(const memzone_t *zone) {
  return zone == smallzone ? s_smallZoneLock : s_mainZoneLock;
}

}  // namespace

// Lays the zone out as one free block behind the zone header and forgets whatever was in it. Call
// it under the zone's lock or before the zone's pointer is set.
void Z_ClearZone(memzone_t *zone, int size) {
  auto *block = reinterpret_cast<memblock_t *>(reinterpret_cast<byte *>(zone) + sizeof(memzone_t));
  zone->size = size;
  zone->used = 0;
  zone->blocklist.next = block;
  zone->blocklist.prev = block;
  // The list head closes the ring. Being tagged as in use with size 0, it is never allocated or
  // merged, so the code needs no special case for the first or last block.
  zone->blocklist.tag = 1;
  zone->blocklist.id = 0;
  zone->blocklist.size = 0;
  zone->rover = block;
  block->prev = &zone->blocklist;
  block->next = &zone->blocklist;
  block->tag = TAG_FREE;
  block->id = ZONEID;
  block->size = size - static_cast<int>(sizeof(memzone_t));
}

void Com_InitSmallZoneMemory() {
  {
    std::lock_guard<std::mutex> lock(s_smallZoneLock);
    if (smallzone) return;
    auto *zone = static_cast<memzone_t *>(calloc(SMALL_ZONE_SIZE, 1));
    if (zone) {
      Z_ClearZone(zone, SMALL_ZONE_SIZE);
      // Set only after the layout is complete, and under the lock, so a thread that finds the
      // pointer also finds a usable zone.
      smallzone = zone;
      return;
    }
  }
  // Nothing of the engine exists yet (no cvars for Com_Error to record into): end at once.
  Sys_Error("Small zone data failed to allocate %1.1f megs", static_cast<double>(SMALL_ZONE_SIZE) / BYTES_PER_MEG);
}

void Com_InitZoneMemory() {
  {
    std::lock_guard<std::mutex> lock(s_mainZoneLock);
    if (mainzone) return;
  }
  // Done without the lock: std::mutex is not recursive, so an allocation from the main zone on
  // this path would wait for its own thread.
  com_zoneMegs = Cvar_RegisterInt("com_zoneMegs", ZONEMEGS_DEFAULT, ZONEMEGS_MIN, ZONEMEGS_MAX,
                                  CVAR_ARCHIVE | CVAR_LATCHED,
                                  "Amount of main zone memory allocated - needs to be increased when Z_Malloc fails");
  int megs = com_zoneMegs->current.integer;
  // The zone records its size in an int: more than 2 GB cannot be laid out (nor had in 32 bits).
  int64_t bytes = static_cast<int64_t>(megs) * BYTES_PER_MEG;
  memzone_t *zone = nullptr;
  // 2047 megs is the largest size that passes; 2048 megs are 2147483648 bytes, one more than
  // INT_MAX, and end in the error below.
  if (bytes > 0 && bytes <= INT_MAX) zone = static_cast<memzone_t *>(calloc(static_cast<size_t>(bytes), 1));
  if (!zone) Com_Error(ERR_FATAL, "Zone data failed to allocate %i megs", megs);
  {
    std::lock_guard<std::mutex> lock(s_mainZoneLock);
    Z_ClearZone(zone, static_cast<int>(bytes));
    mainzone = zone;
  }
  Cmd_AddCommand("zonememinfo", Z_PrintHeap_f);
}

// These three return zeroed memory and do not return on failure. The tag decides the zone:
// TAG_SMALL takes the small one, any other tag the main one.
void *Z_TagMalloc(int size, int tag) { return Z_TagMallocChecked(size, tag, true); }
void *Z_Malloc(int size) { return Z_TagMallocChecked(size, TAG_GENERAL, true); }
void *S_Malloc(int size) { return Z_TagMallocChecked(size, TAG_SMALL, true); }

void Z_Free(void *ptr) {
  // NULL is an error here; FreeString is the variant that accepts it.
  if (!ptr) Com_Error(ERR_DROP, "Z_Free: NULL pointer");
  memblock_t *block = static_cast<memblock_t *>(ptr) - 1;
  // The tag of a live block never changes, so it picks the lock; every check is made again
  // under it in case another thread frees the same block at the same moment.
  zoneFreeResult_t result = Z_CheckBlockForFree(block);
  if (result == ZFREE_STATIC) return;
  if (result == ZFREE_OK) {
    int tag = block->tag;
    std::lock_guard<std::mutex> lock(Z_LockForTag(tag));
    result = Z_CheckBlockForFree(block);
    if (result == ZFREE_OK) {
      Z_FreeLocked(Z_ZoneForTag(tag), block);
      return;
    }
  }
  // Reached with the lock already released, whether the first or the second check failed.
  Z_FreeError(result);
}

// Frees every block of its zone that carries the tag, so all pointers to them are dead afterwards.
// The rover serves as the walking position, since Z_FreeLocked keeps it on a block that is still
// on the list.
void Z_FreeTags(int tag) {
  std::lock_guard<std::mutex> lock(Z_LockForTag(tag));
  memzone_t *zone = Z_ZoneForTag(tag);
  if (!zone) return;
  zone->rover = zone->blocklist.next;
  while (zone->rover != &zone->blocklist) {
    if (zone->rover->tag == tag) {
      // Leaves the rover on the merged free block, from which the walk goes on.
      Z_FreeLocked(zone, zone->rover);
      continue;
    }
    zone->rover = zone->rover->next;
  }
}

// Empty strings and single digits cost no zone memory: "7" returns the shared numberstring[7],
// "42" gets its own block. Callers must therefore not write to the result, and two copies may be
// the same pointer. FreeString accepts both kinds.
const char *CopyString(const char *in) {
  if (!in[0]) return emptystring.mem;
  if (!in[1] && in[0] >= '0' && in[0] <= '9') return numberstring[in[0] - '0'].mem;
  size_t len = strlen(in) + 1;
  auto *out = static_cast<char *>(S_Malloc(static_cast<int>(len)));
  memcpy(out, in, len);
  return out;
}

// Compares with the total free space, not with the largest free block, and other threads may
// allocate after the return; reserve is the margin for that. Strings that CopyString would not
// allocate are counted as full blocks too.
int S_HasRoomForStrings(const int *lengths, int count, int reserve) {
  int64_t needed = reserve;
  for (int i = 0; i < count; ++i) {
    // The lengths do not include the terminator, hence the + 1.
    const int blockSize = Z_BlockSize(lengths[i] + 1);
    if (blockSize < 0) return 0;
    needed += blockSize;
  }
  std::lock_guard<std::mutex> lock(s_smallZoneLock);
  const memzone_t *zone = smallzone;
  if (!zone) return 0;
  return static_cast<int64_t>(zone->size) - static_cast<int64_t>(sizeof(memzone_t)) - zone->used >= needed;
}

void FreeString(const char *str) {
  if (str) Z_Free(const_cast<char *>(str));
}

// Walks the main zone only. The message is kept until the lock is released, because raising an
// error allocates.
void Z_CheckHeap() {
  const char *error = nullptr;
  {
    std::lock_guard<std::mutex> lock(s_mainZoneLock);
    memzone_t *zone = mainzone;
    if (!zone) return;
    const byte *zoneEnd = reinterpret_cast<const byte *>(zone) + zone->size;
    for (memblock_t *block = zone->blocklist.next; block != &zone->blocklist; block = block->next) {
      // The last block is followed in the list by the head, which lies in the zone header, so it
      // is compared with the end of the zone instead.
      const byte *touch = block->next == &zone->blocklist ? zoneEnd : reinterpret_cast<const byte *>(block->next);
      if (reinterpret_cast<const byte *>(block) + block->size != touch) {
        error = "Z_CheckHeap: block size does not touch the next block\n";
        break;
      }
      if (block->next->prev != block) {
        error = "Z_CheckHeap: next block doesn't have proper back link\n";
        break;
      }
      if (block->tag == TAG_FREE && block->next->tag == TAG_FREE) {
        error = "Z_CheckHeap: two consecutive free blocks\n";
        break;
      }
    }
  }
  if (error) Com_Error(ERR_FATAL, "%s", error);
}

void Z_FormatZoneHeap(const memzone_t *zone, const char *name, char *buf, int size) {
  zoneStats_t stats = Z_GatherStats(zone, Z_LockForZone(zone));
  Com_sprintf(buf, size,
              "\r\n================\r\n%s log\r\n================\r\n"
              "%d %s memory in %d blocks\r\n"
              "%d %s memory overhead\r\n",
              name, stats.size, name, stats.blocks, stats.size - stats.blocks * static_cast<int>(sizeof(memblock_t)),
              name);
}

void Z_PrintZoneHeap(const memzone_t *zone, const char *name) {
  char text[ZONE_HEAP_TEXT_SIZE];
  Z_FormatZoneHeap(zone, name, text, sizeof(text));
  Com_Printf(CON_CHANNEL_SYSTEM, "%s", text);
}

void Z_PrintHeap_f() {
  Z_PrintZoneHeap(mainzone, "MAIN");
  Z_PrintZoneHeap(smallzone, "SMALL");
}

// Returns uncleared memory, and NULL instead of an error. The pointer lies ZONE_GARBAGE_HEADER
// bytes into the block's payload, so that distance must be taken off before Z_Free, which expects
// the block header directly in front.
void *Z_TryMallocGarbage(int size) {
  // Checked before the header size is added, as the sum would otherwise overflow an int.
  if (size < 0 || size > INT_MAX - ZONE_GARBAGE_HEADER) return nullptr;
  void *ptr = nullptr;
  int blockSize = 0;
  if (Z_TryTagMalloc(size + ZONE_GARBAGE_HEADER, TAG_GENERAL, false, &ptr, &blockSize) != ZALLOC_OK) return nullptr;
  return static_cast<byte *>(ptr) + ZONE_GARBAGE_HEADER;
}

void *Z_MallocGarbage(int size) {
  void *ptr = Z_TryMallocGarbage(size);
  // Does not return, so callers never see NULL.
  if (!ptr) Z_MallocFailed(size);
  return ptr;
}

void Z_MallocFailed(int size) {
  Com_PrintError(CON_CHANNEL_DONT_FILTER, "Failed to Z_Malloc %i bytes\n", size);
  Sys_OutOfMemError(__FILE__, __LINE__);
}

void Sys_OutOfMemError(const char *filename, int line) {
  Com_Error(ERR_FATAL, "System is out of memory! Filename: %s, Line: %d\n", filename, line);
}

void Sys_OutOfMemErrorInternal(const char *filename, int line) { Sys_OutOfMemError(filename, line); }

// Comes from the C heap, not from a zone. The result may lie inside the allocated block, so
// neither free nor Z_Free can take it.
void *Mem_AlignedAlloc(int alignment, int size) {
  if (alignment <= 0 || size < 0) return nullptr;
  auto *block = static_cast<byte *>(calloc(static_cast<size_t>(alignment) + static_cast<size_t>(size), 1));
  if (!block) return nullptr;
  // The extra alignment bytes make room for the shift: an address 8 past a multiple of 32 moves up
  // by 24. The modulo also works for alignments that are not powers of two.
  uintptr_t misalign = reinterpret_cast<uintptr_t>(block) % static_cast<uintptr_t>(alignment);
  return misalign ? block + (static_cast<uintptr_t>(alignment) - misalign) : block;
}

// Allocation callback in zlib's form. Only an oversized request returns NULL; a full zone raises a
// fatal error inside Z_TagMalloc.
void *zcalloc(void *opaque, unsigned items, unsigned size) {
  uint64_t bytes = static_cast<uint64_t>(items) * size;
  if (bytes > static_cast<uint64_t>(INT_MAX)) return nullptr;  // zlib reports Z_MEM_ERROR
  return Z_TagMalloc(static_cast<int>(bytes), TAG_ZLIB);
}

void zcfree(void *opaque, void *ptr) { Z_Free(ptr); }
