// The hunk: one reserved range committed page by page, permanent and temporary memory from both
// ends in stack order, clearing with release of the data recorded in the released range, the
// per-file data records, and the `meminfo` report. Main thread only.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/physicalmemory.h"
#include "models/models.h"
#include "server/server.h"


// Hands out memory from one reserved address range that is used from both ends: the low end grows
// up from s_hunkData, the high end grows down from s_hunkData + s_hunkTotal, and the gap between
// them is free. The allocators check that the two ends do not meet, move a counter, then commit
// the pages newly covered; the clearing functions move counters back and decommit. Data records
// live in memory supplied by the caller's allocator, and Hunk_ClearData drops those whose address
// has fallen into the gap. Com_InitHunkMemory has to run before hunk allocations; only the low
// temporary pair falls back to the C heap without it.
byte *s_hunkData;
byte *s_origHunkData;
int s_hunkTotal;
// Both counters are byte counts from their own end, not addresses, and temp includes the permanent
// bytes below it.
hunkUsed_t hunk_low;
hunkUsed_t hunk_high;
fileData_s *com_hunkData;
fileData_s *com_fileDataHashTable[FILEDATA_HASH_SIZE];

namespace {

constexpr int BYTES_PER_MEG = 1048576;
constexpr int HUNK_TEMP_ALIGN = 16;
constexpr int HUNK_DEFAULT_ALIGN = 32;

bool s_meminfoAdded;
// Records linked into com_fileDataHashTable.
int s_fileDataRecords;
// The buckets of com_fileDataHashTable that hold a record, a bit each: a clear walks those alone,
// not all 1024 of them for the few records a level keeps.
constexpr int FILEDATA_BUCKET_WORD_BITS = 32;
uint32_t s_fileDataBuckets[FILEDATA_HASH_SIZE / FILEDATA_BUCKET_WORD_BITS];

// The mask works only while HUNK_PAGE_SIZE is a power of two. With 4096 byte pages, 5000 goes up
// to 8192 here and down to 4096 in Hunk_PageDown.
int Hunk_PageUp(int64_t offset) { return static_cast<int>((offset + HUNK_PAGE_SIZE - 1) & ~int64_t{HUNK_PAGE_SIZE - 1}); }
int Hunk_PageDown(int64_t offset) { return static_cast<int>(offset & ~int64_t{HUNK_PAGE_SIZE - 1}); }
int Hunk_Megs(int64_t bytes) { return static_cast<int>(bytes / BYTES_PER_MEG); }

void Hunk_CommitRange(int from, int to) {
  if (to > from) Z_VirtualCommitInternal(s_hunkData + from, to - from);
}

void Hunk_DecommitRange(int from, int to) {
  if (to > from) Z_VirtualDecommitInternal(s_hunkData + from, to - from);
}

// The two ends may share a page when the hunk is nearly full: each end decommits only the pages
// that the other end does not touch.
int Hunk_FirstHighPage() { return Hunk_PageDown(int64_t{s_hunkTotal} - hunk_high.temp); }
int Hunk_LowPagesEnd() { return Hunk_PageUp(hunk_low.temp); }

// The page holding oldEnd is already committed, so the range starts at the next page boundary;
// growth inside one page commits nothing.
void Hunk_CommitLow(int oldEnd, int newEnd) { Hunk_CommitRange(Hunk_PageUp(oldEnd), Hunk_PageUp(newEnd)); }

// Call after hunk_low.temp has been lowered: the new end is read from the counter, and only the
// old one is passed in.
void Hunk_DecommitLow(int oldEnd) {
  if (!s_hunkData) return;
  int to = Hunk_PageUp(oldEnd);
  int limit = Hunk_FirstHighPage();
  Hunk_DecommitRange(Hunk_LowPagesEnd(), to < limit ? to : limit);
}

void Hunk_CommitHigh(int oldSize, int newSize) {
  Hunk_CommitRange(Hunk_PageDown(int64_t{s_hunkTotal} - newSize), Hunk_PageDown(int64_t{s_hunkTotal} - oldSize));
}

void Hunk_DecommitHigh(int oldSize) {
  if (!s_hunkData) return;
  int from = Hunk_PageDown(int64_t{s_hunkTotal} - oldSize);
  int limit = Hunk_LowPagesEnd();
  Hunk_DecommitRange(from > limit ? from : limit, Hunk_FirstHighPage());
}

// Divides instead of masking, so the alignment need not be a power of two: 33 with alignment 32
// gives 64.
int64_t Hunk_RoundUp(int64_t value, int alignment) { return (value + alignment - 1) / alignment * alignment; }

void Hunk_FreeData(fileData_s *record) {
  switch (record->type) {
    case FILEDATA_XANIMLIST:
      XAnimFreeList(static_cast<XAnimList *>(record->data));
      break;
    case FILEDATA_XMODELPARTS:
      XModelPartsFree(static_cast<XModelParts *>(record->data));
      break;
    case FILEDATA_XANIM:
      XAnimFree(static_cast<XAnimParts *>(record->data));
      break;
    default:
      break;
  }
}

// Unlinks and releases the records whose own memory lies in [low, high).
// Returns how many records it took out of the list.
int Hunk_ClearDataList(fileData_s **head, const byte *low, const byte *high) {
  int removed = 0;
  fileData_s **link = head;
  while (*link) {
    fileData_s *record = *link;
    const byte *address = reinterpret_cast<const byte *>(record);
    if (address >= low && address < high) {
      *link = record->next;
      Hunk_FreeData(record);
      ++removed;
    } else {
      link = &record->next;
    }
  }
  return removed;
}

// Records are added at the head of a bucket, so with duplicates of one type and name the newest is
// found.
fileData_s *Hunk_FindRecordForFile(int type, const char *name) {
  for (fileData_s *record = com_fileDataHashTable[FS_HashFileName(name, FILEDATA_HASH_SIZE)]; record;
       record = record->next) {
    if (record->type == type && !Ar_stricmp(record->name, name)) return record;
  }
  return nullptr;
}

// A variable that is not registered counts as off.
arboolean Hunk_CvarEnabled(const char *name) {
  const cvar_record_t *var = Cvar_FindVar(name);
  return var && var->current.enabled;
}

}  // namespace

void Com_InitHunkMemory() {
  if (FS_LoadStack() != 0) Com_Error(ERR_FATAL, "\x15" "Hunk initialization failed. File system load stack not zero");

  R_ReflectionProbeRegisterDvars();
  int size = HUNK_SIZE_LOOSEFILES;
  if (Hunk_CvarEnabled("useFastFiles")) size = HUNK_SIZE_FASTFILES;
  // Tested last, so it overrides the fast file size when both are on.
  if (Hunk_CvarEnabled("r_reflectionProbeGenerate")) size = HUNK_SIZE_REFLECTIONPROBES;

  // The server reserves once; a second call (a test harness) releases the old range first, so
  // that a stale pointer into it faults instead of reading the new hunk.
  if (s_origHunkData) {
    // Must run while s_hunkData is still set and the pages are committed, because it releases the
    // recorded data and empties the lists of records on the old range.
    Hunk_Clear();
    Z_VirtualFreeInternal(s_origHunkData);
    s_origHunkData = s_hunkData = nullptr;
    s_hunkTotal = 0;
  }

  byte *data = static_cast<byte *>(Z_VirtualReserve(size));
  if (!data) Sys_OutOfMemError(__FILE__, __LINE__);
  s_hunkData = s_origHunkData = data;
  s_hunkTotal = size;
  hunk_low = {0, 0};
  hunk_high = {0, 0};
  Hunk_ClearData();
  // No page stays committed at the start, which matches the zeroed counters; allocations commit
  // what they need.
  Z_VirtualDecommitInternal(s_hunkData, s_hunkTotal);
  if (!s_meminfoAdded) {
    Cmd_AddCommand("meminfo", Com_Meminfo_f);
    s_meminfoAdded = true;
  }
}

// Starts from the permanent counter, so temporary memory at the high end is given up and may be
// overwritten. With permanent at 100, size 50 and alignment 32, the sum 181 is cut to 160: the
// block begins 160 bytes before the end of the hunk and the 10 spare bytes lie after it. 64-bit
// sums keep a huge size from wrapping past the check.
void *Hunk_AllocAlignInternal(int size, int alignment) {
  int64_t newHigh = int64_t{hunk_high.permanent} + size + alignment - 1;
  newHigh -= newHigh % alignment;
  // Checked before the counters move: a failed request leaves the hunk as it was.
  if (size < 0 || s_hunkTotal < newHigh + hunk_low.temp) {
    Com_Error(ERR_DROP, "\x15" "Hunk_AllocAlign failed on %i bytes (total %i MB, low %i MB, high %i MB)", size,
              Hunk_Megs(s_hunkTotal), Hunk_Megs(hunk_low.temp), Hunk_Megs(newHigh));
  }
  int oldHigh = hunk_high.temp;
  hunk_high.permanent = hunk_high.temp = static_cast<int>(newHigh);
  Hunk_CommitHigh(oldHigh, hunk_high.temp);
  byte *buf = s_hunkData + s_hunkTotal - hunk_high.temp;
  // The bytes may have been used before, by temporary memory or in a page that stayed committed,
  // so zeroes cannot be assumed.
  memset(buf, 0, static_cast<size_t>(size));
  return buf;
}

void *Hunk_AllocInternal(int size) { return Hunk_AllocAlignInternal(size, HUNK_DEFAULT_ALIGN); }
void *Hunk_Alloc(int size) { return Hunk_AllocAlignInternal(size, HUNK_DEFAULT_ALIGN); }

void *Hunk_AllocLowAlignInternal(int size, int alignment) {
  // Here the padding goes before the block: permanent at 40 with alignment 32 starts it at 64. Low
  // temporary memory is given up, as the start ignores hunk_low.temp.
  int64_t start = Hunk_RoundUp(hunk_low.permanent, alignment);
  int64_t newLow = start + size;
  if (size < 0 || s_hunkTotal < newLow + hunk_high.temp) {
    Com_Error(ERR_DROP, "\x15" "Hunk_AllocLowAlign failed on %i bytes (total %i MB, low %i MB, high %i MB)", size,
              Hunk_Megs(s_hunkTotal), Hunk_Megs(newLow), Hunk_Megs(hunk_high.temp));
  }
  int oldLow = hunk_low.temp;
  hunk_low.permanent = hunk_low.temp = static_cast<int>(newLow);
  Hunk_CommitLow(oldLow, hunk_low.temp);
  byte *buf = s_hunkData + start;
  memset(buf, 0, static_cast<size_t>(size));
  return buf;
}

void *Hunk_AllocLowInternal(int size) { return Hunk_AllocLowAlignInternal(size, HUNK_DEFAULT_ALIGN); }

void *Hunk_AllocateTempMemory(int size) {
  if (!s_hunkData) {
    // The extra byte makes a request for zero bytes still get a real block. This path returns
    // zeroed memory, while the hunk path below does not clear it.
    void *buf = size >= 0 ? calloc(static_cast<size_t>(size) + 1, 1) : nullptr;
    if (!buf) {
      Com_PrintError(CON_CHANNEL_SYSTEM, "Failed to Z_Malloc %i bytes\n", size);
      Sys_OutOfMemError(__FILE__, __LINE__);
    }
    return buf;
  }

  int64_t start = Hunk_RoundUp(hunk_low.temp, HUNK_TEMP_ALIGN);
  int64_t newLow = start + static_cast<int64_t>(sizeof(hunkHeader_t)) + size;
  if (size < 0 || s_hunkTotal < newLow + hunk_high.temp) {
    Com_Error(ERR_DROP,
              "\x15" "Hunk_AllocateTempMemory: failed on %i bytes (total %i MB, low %i MB, high %i MB), needs %i more "
              "hunk bytes",
              size + static_cast<int>(sizeof(hunkHeader_t)), Hunk_Megs(s_hunkTotal), Hunk_Megs(newLow),
              Hunk_Megs(hunk_high.temp), static_cast<int>(newLow + hunk_high.temp - s_hunkTotal));
  }
  int oldLow = hunk_low.temp;
  hunk_low.temp = static_cast<int>(newLow);
  Hunk_CommitLow(oldLow, hunk_low.temp);
  auto *hdr = reinterpret_cast<hunkHeader_t *>(s_hunkData + start);
  hdr->magic = HUNK_TEMP_MAGIC;
  // The size covers the padding and the header too. With temp at 100 the header starts at 112, and
  // the 12 skipped bytes are counted, so freeing returns temp to exactly 100.
  hdr->size = hunk_low.temp - oldLow;
  return hdr + 1;
}

// Blocks must be freed in reverse order of allocation: the counter drops by the size in this
// header, whichever block was passed.
void Hunk_FreeTempMemory(void *buf) {
  if (!s_hunkData) {
    free(buf);
    return;
  }
  hunkHeader_t *hdr = static_cast<hunkHeader_t *>(buf) - 1;
  if (hdr->magic != HUNK_TEMP_MAGIC) Com_Error(ERR_FATAL, "\x15" "Hunk_FreeTempMemory: bad magic");
  // Written before the decommit, since the header itself may lie in a released page.
  hdr->magic = HUNK_FREE_MAGIC;
  int oldLow = hunk_low.temp;
  hunk_low.temp -= hdr->size;
  Hunk_DecommitLow(oldLow);
}

// Has no header, so single blocks cannot be freed; Hunk_ClearTempMemoryHigh drops them all
// together. The memory is not cleared.
void *Hunk_AllocateTempMemoryHigh(int size) {
  int64_t newHigh = (int64_t{hunk_high.temp} + size + HUNK_TEMP_ALIGN - 1) & ~int64_t{HUNK_TEMP_ALIGN - 1};
  if (size < 0 || s_hunkTotal < newHigh + hunk_low.temp) {
    Com_Error(ERR_DROP, "\x15" "Hunk_AllocateTempMemoryHigh: failed on %i bytes (total %i MB, low %i MB, high %i MB)",
              size, Hunk_Megs(s_hunkTotal), Hunk_Megs(hunk_low.temp), Hunk_Megs(newHigh));
  }
  int oldHigh = hunk_high.temp;
  hunk_high.temp = static_cast<int>(newHigh);
  Hunk_CommitHigh(oldHigh, hunk_high.temp);
  return s_hunkData + s_hunkTotal - hunk_high.temp;
}

void Hunk_ClearTempMemory() {
  int oldLow = hunk_low.temp;
  hunk_low.temp = hunk_low.permanent;
  Hunk_DecommitLow(oldLow);
}

void Hunk_ClearTempMemoryHigh() {
  int oldHigh = hunk_high.temp;
  hunk_high.temp = hunk_high.permanent;
  Hunk_DecommitHigh(oldHigh);
}

void Hunk_ClearToMarkLow(int mark) {
  int oldLow = hunk_low.temp;
  // The counters move first because Hunk_ClearData takes its range from them. The high end is left
  // alone.
  hunk_low.permanent = hunk_low.temp = mark;
  // The records and their data lie in the range being released: release them while it is
  // still committed.
  Hunk_ClearData();
  Hunk_DecommitLow(oldLow);
}

void Hunk_Clear() {
  // With both ends at zero the gap is the whole hunk, so each record stored in it gets released.
  hunk_low = {0, 0};
  hunk_high = {0, 0};
  Hunk_ClearData();
  if (s_hunkData) Z_VirtualDecommitInternal(s_hunkData, s_hunkTotal);
}

// Counts current temporary memory as permanent, so Hunk_ClearTempMemory and low permanent
// allocations leave it intact. With permanent 100 and temp 300, permanent becomes 300 and 100 is
// returned, to be passed to Hunk_ShowTempMemory.
int Hunk_HideTempMemory() {
  int mark = hunk_low.permanent;
  hunk_low.permanent = hunk_low.temp;
  return mark;
}

void Hunk_ShowTempMemory(int mark) { hunk_low.permanent = mark; }

int Hunk_Used() { return hunk_low.permanent + hunk_high.permanent; }

// Tests the whole reserved range, so a pointer into the free gap also gives true.
arboolean Hunk_DataOnHunk(const void *data) {
  const byte *p = static_cast<const byte *>(data);
  return s_hunkData && p >= s_hunkData && p < s_hunkData + s_hunkTotal;
}

void Hunk_ClearData() {
  const byte *low = s_hunkData + hunk_low.permanent;
  const byte *high = s_hunkData + s_hunkTotal - hunk_high.permanent;
  // Without a hunk the range is empty, so no record matches and the lists stay as they are.
  if (!s_hunkData) low = high = nullptr;
  // Most clears find the table empty: the walk is then skipped.
  for (uint32_t &word : s_fileDataBuckets) {
    if (s_fileDataRecords <= 0) break;
    const int first = static_cast<int>(&word - s_fileDataBuckets) * FILEDATA_BUCKET_WORD_BITS;
    // Walks a copy of the word, as the word itself changes below; each step drops the lowest set
    // bit. Bit 5 of word 3 stands for bucket 101.
    for (uint32_t bits = word; bits; bits &= bits - 1) {
      const int bit = __builtin_ctz(bits);
      fileData_s **bucket = &com_fileDataHashTable[first + bit];
      s_fileDataRecords -= Hunk_ClearDataList(bucket, low, high);
      // The bit stays while a surviving record remains in the bucket, or later clears would skip
      // it.
      if (!*bucket) word &= ~(1u << bit);
    }
  }
  // The result is not subtracted, because s_fileDataRecords counts only the records in the hash
  // table.
  Hunk_ClearDataList(&com_hunkData, low, high);
}

// Allocates only up to the name field, so name must not be read on these records. The record's
// address, not that of data, decides when the data is released, so both should come from the same
// end.
void Hunk_AddData(int type, void *data, HunkAllocFunc alloc) {
  auto *record = static_cast<fileData_s *>(alloc(offsetof(fileData_s, name)));
  record->data = data;
  record->type = static_cast<byte>(type);
  record->next = com_hunkData;
  com_hunkData = record;
}

// Does not look for an existing entry. The returned string is the copy inside the record and lasts
// only as long as it does.
const char *Hunk_SetDataForFile(int type, const char *name, void *data, HunkAllocFunc alloc) {
  size_t len = strlen(name);
  auto *record = static_cast<fileData_s *>(alloc(static_cast<int>(offsetof(fileData_s, name) + len + 1)));
  int hash = FS_HashFileName(name, FILEDATA_HASH_SIZE);
  record->data = data;
  record->type = static_cast<byte>(type);
  memcpy(record->name, name, len + 1);
  record->next = com_fileDataHashTable[hash];
  com_fileDataHashTable[hash] = record;
  // Without this bit Hunk_ClearData would pass over the bucket and leave a record in released
  // memory. Hash 70 sets bit 6 of word 2.
  s_fileDataBuckets[hash / FILEDATA_BUCKET_WORD_BITS] |= 1u << (hash % FILEDATA_BUCKET_WORD_BITS);
  ++s_fileDataRecords;
  return record->name;
}

void *Hunk_FindDataForFile(int type, const char *name) {
  fileData_s *record = Hunk_FindRecordForFile(type, name);
  return record ? record->data : nullptr;
}

// Does nothing when no record matches. The old data is not released here.
void Hunk_OverrideDataForFile(int type, const char *name, void *data) {
  fileData_s *record = Hunk_FindRecordForFile(type, name);
  if (record) record->data = data;
}

// The list is an int count followed directly by the pointers; the caller must have left room for
// one more.
void Hunk_AddAsset(void *asset, void *list) {
  int *count = static_cast<int *>(list);
  void **items = reinterpret_cast<void **>(count + 1);
  items[(*count)++] = asset;
}

void Com_Meminfo_f() {
  Com_Printf(CON_CHANNEL_DONT_FILTER, "%8i bytes total hunk\n", s_hunkTotal);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "\n");
  Com_Printf(CON_CHANNEL_DONT_FILTER, "%8i low permanent\n", hunk_low.permanent);
  // The temp figure includes the permanent part: permanent 100 with 200 temporary bytes prints
  // 300.
  if (hunk_low.temp != hunk_low.permanent) Com_Printf(CON_CHANNEL_DONT_FILTER, "%8i low temp\n", hunk_low.temp);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "\n");
  Com_Printf(CON_CHANNEL_DONT_FILTER, "%8i high permanent\n", hunk_high.permanent);
  if (hunk_high.temp != hunk_high.permanent) Com_Printf(CON_CHANNEL_DONT_FILTER, "%8i high temp\n", hunk_high.temp);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "\n");
  Com_Printf(CON_CHANNEL_DONT_FILTER, "%8i total hunk in use\n", hunk_low.permanent + hunk_high.permanent);
  if (Hunk_CvarEnabled("useFastFiles")) PMem_DumpMemStats();
  Com_Printf(CON_CHANNEL_DONT_FILTER, "\n");
}
