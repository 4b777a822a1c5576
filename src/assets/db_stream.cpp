// The zone stream: reading a zone file in 256 KB stages through a 512 KB ring, inflating it through
// a 256 KB window (for a large zone on a helper thread, a few windows ahead of the record walk),
// reserving the zone's nine memory blocks, and the stream positions, pushes, delayed pieces and
// reference conversions of the record walk. A zone file is outside input, so every size, count,
// offset and reference is checked against the zone's own blocks first.
// Database thread (or a test calling the loader directly); one zone at a time.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "assets/db_local.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/physicalmemory.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"
#include "server/server.h"

namespace {

struct StreamPosEntry {
  byte *pos;
  int index;
};

struct DelayEntry {
  void *ptr;
  uint32_t size;
};

XBlock *g_streamBlocks;
int g_streamPosIndex;
byte *g_streamPos;
byte *g_streamPosArray[MAX_XFILE_COUNT];
StreamPosEntry g_streamPosStack[DB_STREAM_STACK];
int g_streamPosStackIndex;
DelayEntry g_streamDelayArray[DB_STREAM_DELAY];
int g_streamDelayIndex;
// The end of what the stream has filled (read, zeroed or reserved) in each block: references may
// only name bytes below it, which are never left uninitialised.
byte *g_streamFilled[MAX_XFILE_COUNT];

struct DBLoadState {
  int fd;
  const char *name;
  z_stream stream;
  bool streamInited;
  byte *ring;
  uint64_t fileOffset;
  bool eof;
  uint32_t windowPos;  // DB_WINDOW_SIZE: the window is empty
  uint64_t expected;   // decompressed bytes not yet produced
  unsigned int startTime;
};
DBLoadState g_load;
// The output window of g_load, kept apart so that clearing the read state per zone does not clear
// the window as well: only bytes inflated into it are ever read back.
byte g_window[DB_WINDOW_SIZE];
// The window the walk copies from now: g_window, or the inflated-ahead window it holds.
const byte *g_windowData = g_window;

// How one stretch of output came out of the stream; the detail is the bytes it still lacked (for
// the end of the stream) or zlib's result (for a corrupt one).
enum DBStreamStatus { DB_STREAM_OK, DB_STREAM_SHORT, DB_STREAM_CORRUPT, DB_STREAM_READ_ERROR };

// Inflating ahead: the stream is inflated on a helper thread into a ring of windows while the walk
// copies out of the one it holds, so that the walk, its copies and the registration run beside
// inflate instead of after it. Each window is what the walk's own refill would have produced (the
// same sizes in the same order), and its status is raised when the walk takes it, as a refill of
// its own would have raised it.
constexpr int DB_AHEAD_WINDOWS = 8;
// Below this a zone is inflated by the walk itself: starting a thread costs more than it hides.
constexpr uint64_t DB_AHEAD_MIN_BYTES = 4 * uint64_t{DB_WINDOW_SIZE};

struct DBAheadWindow {
  uint32_t size;
  DBStreamStatus status;
  uint32_t detail;
};

struct DBInflateAhead {
  std::mutex lock;
  std::condition_variable changed;
  threadHandle_t thread;
  bool active;      // the walk takes its windows from here
  bool holding;     // the walk holds window taken % DB_AHEAD_WINDOWS
  bool stop;        // the walk is done (or refused): the thread ends at its next window
  uint64_t expected;  // the thread's own count of bytes still to inflate
  std::atomic<uint32_t> made;   // windows inflated
  std::atomic<uint32_t> taken;  // windows the walk is done with
  DBAheadWindow windows[DB_AHEAD_WINDOWS];
};
DBInflateAhead g_ahead;
byte g_aheadData[DB_AHEAD_WINDOWS][DB_WINDOW_SIZE];
uint64_t g_aheadMinBytes = DB_AHEAD_MIN_BYTES;
int g_totalWait;
bool g_zoneLoadedImages;  // the zone being loaded registered an image

struct LoadedArray {
  byte *end;
  uint32_t elemSize;
  const XRecordLayout *layout;
};
std::map<const byte *, LoadedArray> g_loadedArrays;
std::map<const byte *, XAssetType> g_aliasSlots;
std::vector<uint16_t> g_zoneStringIds;

thread_local bool t_loadingZone;
char g_refusal[1024];

const char *const g_blockNames[MAX_XFILE_COUNT] = {"temp",    "runtime", "large_runtime", "physical_runtime",
                                                   "virtual", "large",   "physical",      "vertex",
                                                   "index"};
const int g_blockKinds[MAX_XFILE_COUNT] = {0, 1, 1, 2, 1, 1, 2, 2, 2};
constexpr unsigned int XBLOCK_ALIGN = 4096;
constexpr unsigned int XBLOCK_SLACK = 15;  // kinds 0 and 1 reserve 15 bytes more
constexpr int ZLIB_ERROR_BASE = 110;
constexpr double BYTES_PER_MB = 1.0 / 1048576.0;

byte *DB_BlockEnd(int index) { return g_streamBlocks[index].data + g_streamBlocks[index].size; }

void DB_NoteFilled() {
  if (g_streamPos > g_streamFilled[g_streamPosIndex]) g_streamFilled[g_streamPosIndex] = g_streamPos;
}

// False on a read error (the caller refuses the zone, or hands the failure to the walk).
bool DB_ReadXFileStage() {
  byte *dest = g_load.ring + (g_load.fileOffset & (DB_READ_RING - 1));
  g_load.eof = false;
  uint32_t got = 0;
  while (got < DB_READ_STAGE) {
    const ssize_t n = read(g_load.fd, dest + got, DB_READ_STAGE - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      g_load.eof = true;
      break;
    }
    got += static_cast<uint32_t>(n);
  }
  g_load.fileOffset += DB_READ_STAGE;
  // Only the bytes the file really had go to the decompressor: stale ring bytes never count as
  // input, so a cut file ends as a short stream rather than as whatever the ring held before.
  g_load.stream.next_in = dest;
  g_load.stream.avail_in = got;
  return true;
}

// Makes more compressed input available: DB_STREAM_SHORT at the end of the file. The wait counts
// in *wait (g_totalWait on the walk's own thread).
DBStreamStatus DB_WaitXFileStage(int *wait) {
  if (g_load.eof) return DB_STREAM_SHORT;
  const unsigned int start = Sys_Milliseconds();
  const bool read = DB_ReadXFileStage();
  *wait += static_cast<int>(Sys_Milliseconds() - start);
  if (!read) return DB_STREAM_READ_ERROR;
  return g_load.stream.avail_in != 0 ? DB_STREAM_OK : DB_STREAM_SHORT;
}

// Inflates n bytes to dest, reading stages as the input runs out; refuses nothing, so that the
// helper thread can run it too. *detail: the bytes still lacking, or zlib's result.
DBStreamStatus DB_InflateSome(byte *dest, uint32_t n, uint32_t *detail, int *wait) {
  g_load.stream.next_out = dest;
  g_load.stream.avail_out = n;
  while (g_load.stream.avail_out) {
    if (!g_load.stream.avail_in) {
      const DBStreamStatus more = DB_WaitXFileStage(wait);
      if (more != DB_STREAM_OK) {
        *detail = g_load.stream.avail_out;
        return more;
      }
    }
    const int err = inflate(&g_load.stream, Z_SYNC_FLUSH);
    if (err == Z_STREAM_END && g_load.stream.avail_out) {
      *detail = g_load.stream.avail_out;
      return DB_STREAM_SHORT;
    }
    if (err == Z_BUF_ERROR && !g_load.stream.avail_in) continue;
    if (err != Z_OK && err != Z_STREAM_END) {
      *detail = static_cast<uint32_t>(err + ZLIB_ERROR_BASE);
      return DB_STREAM_CORRUPT;
    }
  }
  return DB_STREAM_OK;
}

// A stretch that did not come out whole refuses the zone; the missing count is what the zone
// still expected after the stretch plus what the stretch lacked.
void DB_RefuseStream(DBStreamStatus status, uint32_t detail) {
  switch (status) {
    case DB_STREAM_OK:
      return;
    case DB_STREAM_SHORT:
      DB_RefuseZone("Fastfile for zone '%s' appears corrupt or unreadable. Unexpected end of stream. Missing %d bytes.",
                    g_load.name, static_cast<int>(g_load.expected + detail));
    case DB_STREAM_CORRUPT:
      DB_RefuseZone("Fastfile for zone '%s' appears corrupt or unreadable (code %i.)", g_load.name,
                    static_cast<int>(detail));
    case DB_STREAM_READ_ERROR:
      DB_RefuseZone("Read error of file '%s'", g_load.name);
  }
}

// Inflates exactly n bytes (n <= the bytes still expected) to dest.
void DB_InflateInto(byte *dest, uint32_t n) {
  g_load.expected -= n;
  uint32_t detail = 0;
  const DBStreamStatus status = DB_InflateSome(dest, n, &detail, &g_totalWait);
  DB_RefuseStream(status, detail);
}

// The walk's wait is what counts as waiting here: the thread's own waits for reads overlap it.
void *DB_InflateAheadThread(void *) {
  int readWait = 0;
  for (;;) {
    const uint32_t made = g_ahead.made.load(std::memory_order_relaxed);
    {
      std::unique_lock<std::mutex> guard(g_ahead.lock);
      g_ahead.changed.wait(guard, [made] {
        return g_ahead.stop || made - g_ahead.taken.load(std::memory_order_relaxed) < DB_AHEAD_WINDOWS;
      });
      if (g_ahead.stop) return nullptr;
    }
    DBAheadWindow &window = g_ahead.windows[made % DB_AHEAD_WINDOWS];
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(g_ahead.expected, DB_WINDOW_SIZE));
    window.size = n;
    window.detail = 0;
    window.status = DB_InflateSome(g_aheadData[made % DB_AHEAD_WINDOWS] + DB_WINDOW_SIZE - n, n, &window.detail, &readWait);
    g_ahead.expected -= n;
    {
      std::lock_guard<std::mutex> guard(g_ahead.lock);
      g_ahead.made.store(made + 1, std::memory_order_release);
    }
    g_ahead.changed.notify_all();
    if (window.status != DB_STREAM_OK || !g_ahead.expected) return nullptr;
  }
}

// Hands the rest of the stream (g_load.expected bytes, the window empty) to the helper thread;
// without one the walk goes on inflating by itself.
void DB_StartInflateAhead() {
  if (g_load.expected < g_aheadMinBytes) return;
  g_ahead.stop = false;
  g_ahead.holding = false;
  g_ahead.expected = g_load.expected;
  g_ahead.made.store(0);
  g_ahead.taken.store(0);
  g_ahead.thread = Sys_CreateThreadWithHandle(DB_InflateAheadThread, nullptr, nullptr);
  g_ahead.active = g_ahead.thread != 0;
}

// Ends the helper thread (done, or cut short by a refusal); the stream is the walk's again.
void DB_StopInflateAhead() {
  if (!g_ahead.active) return;
  {
    std::lock_guard<std::mutex> guard(g_ahead.lock);
    g_ahead.stop = true;
  }
  g_ahead.changed.notify_all();
  Sys_WaitForThread(g_ahead.thread);
  g_ahead.thread = 0;
  g_ahead.active = false;
  g_windowData = g_window;
}

// The walk takes the next window inflated ahead, giving back the one it held.
void DB_TakeAheadWindow() {
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(g_load.expected, DB_WINDOW_SIZE));
  uint32_t taken = g_ahead.taken.load(std::memory_order_relaxed);
  if (g_ahead.holding) {
    {
      std::lock_guard<std::mutex> guard(g_ahead.lock);
      g_ahead.taken.store(++taken, std::memory_order_relaxed);
    }
    g_ahead.changed.notify_all();
    g_ahead.holding = false;
  }
  if (g_ahead.made.load(std::memory_order_acquire) == taken) {
    const unsigned int start = Sys_Milliseconds();
    std::unique_lock<std::mutex> guard(g_ahead.lock);
    g_ahead.changed.wait(guard, [taken] { return g_ahead.made.load(std::memory_order_acquire) != taken; });
    g_totalWait += static_cast<int>(Sys_Milliseconds() - start);
  }
  const DBAheadWindow &window = g_ahead.windows[taken % DB_AHEAD_WINDOWS];
  g_ahead.holding = true;
  g_load.expected -= n;
  DB_RefuseStream(window.status, window.detail);
  g_windowData = g_aheadData[taken % DB_AHEAD_WINDOWS];
  g_load.windowPos = DB_WINDOW_SIZE - n;
}

void DB_CancelLoadXFile() {
  DB_StopInflateAhead();
  if (g_load.streamInited) inflateEnd(&g_load.stream);
  g_load.streamInited = false;
}

// The window's used part is always its last n bytes.
void DB_FillWindow() {
  if (g_ahead.active) {
    DB_TakeAheadWindow();
    return;
  }
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(g_load.expected, DB_WINDOW_SIZE));
  g_load.windowPos = DB_WINDOW_SIZE - n;
  DB_InflateInto(g_window + g_load.windowPos, n);
}

uint64_t DB_PhysicalMemoryFree() {
  const uint64_t low = g_mem.prim[PMEM_STACK_LOW].pos;
  const uint64_t high = g_mem.prim[PMEM_STACK_HIGH].pos;
  return high > low ? high - low : 0;
}

void DB_AllocXBlocks(const uint32_t *blockSize, const char *zoneName, XBlock *blocks, int side) {
  uint64_t total = 0;
  for (int i = 0; i < MAX_XFILE_COUNT; ++i) {
    if (!blockSize[i]) continue;
    const uint64_t size = uint64_t{blockSize[i]} + (g_blockKinds[i] < 2 ? XBLOCK_SLACK : 0);
    // Refused before anything is reserved: a zone asking for more than is left never gets a part.
    const uint64_t needed = total + size + XBLOCK_ALIGN;
    if (needed > DB_PhysicalMemoryFree()) {
      DB_RefuseZone("Could not allocate %.2f MB of type '%s' for zone '%s' needed an additional %.2f MB",
                    static_cast<double>(blockSize[i]) * BYTES_PER_MB, g_blockNames[i], zoneName,
                    static_cast<double>(needed - DB_PhysicalMemoryFree()) * BYTES_PER_MB);
    }
    total += size + XBLOCK_ALIGN;
  }
  double megs = 0.0;
  for (int i = 0; i < MAX_XFILE_COUNT; ++i) {
    blocks[i].data = nullptr;
    blocks[i].size = blockSize[i];
    if (!blockSize[i]) continue;
    const uint32_t size = blockSize[i] + (g_blockKinds[i] < 2 ? XBLOCK_SLACK : 0);
    blocks[i].data = static_cast<byte *>(_PMem_AllocNamed(size, XBLOCK_ALIGN, 0, side, zoneName, TRACK_FASTFILE));
    megs += static_cast<double>(blockSize[i]) * BYTES_PER_MB;
  }
  Com_Printf(CON_CHANNEL_SYSTEM, "used %0.2f MB memory in DB alloc\n", megs);
}

void DB_CheckHeader(const byte *header, uint32_t got) {
  if (got < 12 || memcmp(header, "KXff", 4) != 0 ||
      (memcmp(header + 4, "u100", 4) != 0 && memcmp(header + 4, "0100", 4) != 0)) {
    DB_RefuseZone("Fastfile for zone '%s' is corrupt or unreadable.", g_load.name);
  }
  uint32_t version = 0;
  memcpy(&version, header + 8, 4);
  if (version <= XFILE_VERSION - 1) {
    DB_RefuseZone("Fastfile for zone '%s' is out of date (version %d, expecting %d)", g_load.name,
                  static_cast<int>(version), XFILE_VERSION);
  }
  if (version != XFILE_VERSION) {
    DB_RefuseZone("Fastfile for zone '%s' is newer than client executable (version %d, expecting %d)", g_load.name,
                  static_cast<int>(version), XFILE_VERSION);
  }
}

struct XFile {
  uint32_t size;
  uint32_t externalSize;
  uint32_t blockSize[MAX_XFILE_COUNT];
};
static_assert(sizeof(XFile) == 44, "zone header record");

// Checks the file's header, starts zlib and reads the 44-byte header record; afterwards the zone
// expects file->size further bytes.
void DB_OpenXFileStream(XFile *file) {
  g_totalWait = 0;
  if (!DB_ReadXFileStage()) DB_RefuseZone("Read error of file '%s'", g_load.name);
  if (!g_load.stream.avail_in) DB_RefuseZone("Fastfile for zone '%s' is empty.", g_load.name);
  DB_CheckHeader(g_load.stream.next_in, g_load.stream.avail_in);
  const bool authenticated = memcmp(g_load.stream.next_in + 4, "0100", 4) == 0;
  g_load.stream.next_in += 12;
  g_load.stream.avail_in -= 12;

  const int err = inflateInit(&g_load.stream);
  if (err != Z_OK || authenticated) {
    if (err == Z_OK) inflateEnd(&g_load.stream);
    DB_RefuseZone("Fastfile for zone '%s' could not be loaded (%s)", g_load.name,
                  err == Z_OK ? "authenticated file not supported" : "init failed");
  }
  g_load.streamInited = true;

  g_load.expected = sizeof(*file);
  DB_LoadXFileData(file, sizeof(*file));
  g_load.expected = file->size;
}

void DB_LoadXFileInternal(XBlock *blocks, int side) {
  XFile file;
  DB_OpenXFileStream(&file);

  Com_Printf(CON_CHANNEL_SYSTEM, "Loading fastfile '%s'\n", g_load.name);
  DB_AllocXBlocks(file.blockSize, g_load.name, blocks, side);
  DB_InitStreams(blocks);
  DB_StartInflateAhead();
  Load_XAssetListCustom();
  Load_DelayStream();
  DB_StopInflateAhead();  // its waits count in g_totalWait
  DB_LoadDelayedImages();
  Com_Printf(CON_CHANNEL_FILES, "Loaded fastfile '%s' in %ims (%dms waiting)\n", g_load.name,
             static_cast<int>(Sys_Milliseconds() - g_load.startTime), g_totalWait);
}

}  // namespace

// Images whose pixels a renderer would stream in late: every registered image goes to its hook,
// after a zone that brought images (one without any leaves nothing new to hand over, and the walk
// covers the whole registry).
void DB_LoadDelayedImages() {
  if (!g_zoneLoadedImages) return;
  DB_EnumXAssets(ASSET_TYPE_IMAGE, [](XAssetHeader image, void *) { R_DelayLoadImage(image.data); }, nullptr, qfalse);
}

void DB_NoteImageLoaded() { g_zoneLoadedImages = true; }

[[noreturn]] void DB_RefuseZone(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char text[sizeof(g_refusal)];
  Ar_vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  if (!t_loadingZone) Com_Error(ERR_DROP, "%s", text);
  Ar_strncpyz(g_refusal, text, sizeof(g_refusal));
  throw ZoneRefusal();
}

const char *DB_RefusalText() { return g_refusal; }
bool DB_IsLoadingZone() { return t_loadingZone; }
void DB_SetLoadingZone(bool loading) { t_loadingZone = loading; }

uint64_t DB_SetInflateAheadMinimum(uint64_t bytes) {
  const uint64_t previous = g_aheadMinBytes;
  g_aheadMinBytes = bytes;
  return previous;
}

namespace {

void DB_BeginXFile(int fd, const char *zoneName, byte *ring) {
  memset(&g_load, 0, sizeof(g_load));
  g_windowData = g_window;
  g_load.fd = fd;
  g_load.name = zoneName;
  g_load.ring = ring;
  g_load.windowPos = DB_WINDOW_SIZE;
  g_load.startTime = Sys_Milliseconds();
}

}  // namespace

std::string DB_ReadXFileStream(int fd, const char *zoneName, byte *ring, const std::function<void(uint64_t)> &read) {
  DB_BeginXFile(fd, zoneName, ring);
  const bool wasLoading = DB_IsLoadingZone();
  DB_SetLoadingZone(true);
  std::string refusal;
  try {
    XFile file;
    DB_OpenXFileStream(&file);
    DB_StartInflateAhead();
    read(g_load.expected);
  } catch (const ZoneRefusal &) {
    refusal = DB_RefusalText();
  }
  DB_CancelLoadXFile();
  DB_SetLoadingZone(wasLoading);
  return refusal;
}

void DB_LoadXFile(int fd, const char *zoneName, XBlock *blocks, byte *ring, int side) {
  DB_BeginXFile(fd, zoneName, ring);
  g_loadedArrays.clear();
  g_aliasSlots.clear();
  g_zoneStringIds.clear();
  g_zoneLoadedImages = false;
  try {
    DB_LoadXFileInternal(blocks, side);
  } catch (...) {
    DB_ResetStreamState();
    throw;
  }
  DB_ResetStreamState();
}

// The bookkeeping of one zone goes with it (memory included: a load leaves nothing allocated).
void DB_ResetStreamState() {
  DB_CancelLoadXFile();
  g_loadedArrays.clear();
  g_aliasSlots.clear();
  std::vector<uint16_t>().swap(g_zoneStringIds);
}

// Pieces of a whole window or more skip it: they are inflated straight to their place, which
// delivers the same bytes without a second copy. Smaller ones are cheaper copied out of the window
// than inflated a few KB per call.
constexpr uint32_t DB_DIRECT_INFLATE = DB_WINDOW_SIZE;

void DB_LoadXFileData(void *dest, uint32_t size) {
  byte *out = static_cast<byte *>(dest);
  while (size) {
    if (g_load.windowPos == DB_WINDOW_SIZE) {
      if (!g_load.expected) {
        DB_RefuseZone("Fastfile for zone '%s' appears corrupt or unreadable. Unexpected end of stream. Missing %d bytes.",
                      g_load.name, static_cast<int>(size));
      }
      if (size >= DB_DIRECT_INFLATE && size <= g_load.expected && !g_ahead.active) {
        DB_InflateInto(out, size);
        return;
      }
      DB_FillWindow();
    }
    const uint32_t n = std::min(size, DB_WINDOW_SIZE - g_load.windowPos);
    memcpy(out, g_windowData + g_load.windowPos, n);
    g_load.windowPos += n;
    out += n;
    size -= n;
  }
}

// ---- Stream positions ----

void DB_InitStreams(XBlock *blocks) {
  g_streamBlocks = blocks;
  g_streamPos = blocks[0].data;
  g_streamPosIndex = 0;
  g_streamPosStackIndex = 0;
  g_streamDelayIndex = 0;
  for (int i = 0; i < MAX_XFILE_COUNT; ++i) {
    g_streamPosArray[i] = blocks[i].data;
    g_streamFilled[i] = blocks[i].data;
  }
  g_streamPosArray[0] = nullptr;
}

void DB_SetStreamIndex(int index) {
  if (index == g_streamPosIndex) return;
  g_streamPosArray[g_streamPosIndex] = g_streamPos;
  g_streamPosIndex = index;
  g_streamPos = g_streamPosArray[index];
  g_streamPosArray[index] = nullptr;
}

void DB_PushStreamPos(int index) {
  if (g_streamPosStackIndex == DB_STREAM_STACK) {
    DB_RefuseZone("Fastfile for zone '%s' nests its records more than %d deep", g_load.name, DB_STREAM_STACK);
  }
  StreamPosEntry &entry = g_streamPosStack[g_streamPosStackIndex++];
  entry.index = g_streamPosIndex;
  DB_SetStreamIndex(index);
  entry.pos = g_streamPos;
}

void DB_PopStreamPos() {
  const StreamPosEntry &entry = g_streamPosStack[--g_streamPosStackIndex];
  if (g_streamPosIndex == XFILE_BLOCK_TEMP) g_streamPos = entry.pos;
  DB_SetStreamIndex(entry.index);
}

int DB_CurrentStreamBlock() { return g_streamPosIndex; }

byte *DB_AllocStreamPos(uint32_t alignMask, uint64_t size) {
  const XBlock &block = g_streamBlocks[g_streamPosIndex];
  const uint64_t offset = g_streamPos - block.data;
  const uint64_t aligned = (offset + alignMask) & ~uint64_t{alignMask};
  if (aligned + size > block.size) {
    DB_RefuseZone("Fastfile for zone '%s' overruns its '%s' block (%llu bytes needed at %llu of %u)", g_load.name,
                  g_blockNames[g_streamPosIndex], static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(aligned), block.size);
  }
  // The skipped bytes are cleared: a later reference may cover them.
  byte *start = block.data + aligned;
  if (start > g_streamPos) memset(g_streamPos, 0, start - g_streamPos);
  g_streamPos = start;
  DB_NoteFilled();
  return g_streamPos;
}

void DB_IncStreamPos(uint32_t size) {
  memset(g_streamPos, 0, size);
  g_streamPos += size;
  DB_NoteFilled();
}

void Load_Stream(bool atStreamStart, void *address, uint32_t size) {
  if (!atStreamStart || !size) return;
  switch (g_streamPosIndex) {
    case XFILE_BLOCK_RUNTIME:
      memset(address, 0, size);
      break;
    case XFILE_BLOCK_LARGE_RUNTIME:
    case XFILE_BLOCK_PHYSICAL_RUNTIME:
      if (g_streamDelayIndex == DB_STREAM_DELAY) {
        DB_RefuseZone("Fastfile for zone '%s' has more than %d delayed pieces", g_load.name, DB_STREAM_DELAY);
      }
      g_streamDelayArray[g_streamDelayIndex++] = {address, size};
      // Read at the end of the zone; until then a reference to it sees zeros.
      memset(address, 0, size);
      break;
    default:
      DB_LoadXFileData(address, size);
      break;
  }
  g_streamPos = static_cast<byte *>(address) + size;
  DB_NoteFilled();
}

char *Load_XStringCustom() {
  char *start = reinterpret_cast<char *>(g_streamPos);
  const byte *end = DB_BlockEnd(g_streamPosIndex);
  byte *p = g_streamPos;
  for (;;) {
    if (p >= end) DB_RefuseZone("Fastfile for zone '%s' has a string that overruns its block", g_load.name);
    if (g_load.windowPos == DB_WINDOW_SIZE) {
      DB_LoadXFileData(p, 1);
      if (!*p++) break;
      continue;
    }
    // Copy up to the terminator straight out of the window.
    const byte *src = g_windowData + g_load.windowPos;
    const uint32_t avail = std::min<uint64_t>(DB_WINDOW_SIZE - g_load.windowPos, end - p);
    const void *zero = memchr(src, 0, avail);
    const uint32_t n = zero ? static_cast<uint32_t>(static_cast<const byte *>(zero) - src) + 1 : avail;
    memcpy(p, src, n);
    g_load.windowPos += n;
    p += n;
    if (zero) break;
  }
  g_streamPos = p;
  DB_NoteFilled();
  return start;
}

byte *DB_ConvertOffsetToPointer(uint32_t value, uint32_t size) {
  const uint32_t v = value - 1;
  const uint32_t index = v >> XFILE_BLOCK_SHIFT;
  const uint32_t offset = v & XFILE_OFFSET_MASK;
  if (index >= MAX_XFILE_COUNT || !g_streamBlocks[index].data ||
      uint64_t{offset} + size > static_cast<uint64_t>(g_streamFilled[index] - g_streamBlocks[index].data)) {
    DB_RefuseZone("Fastfile for zone '%s' refers outside what its blocks hold (0x%08x)", g_load.name, value);
  }
  return g_streamBlocks[index].data + offset;
}

const char *DB_ConvertOffsetToString(uint32_t value) {
  byte *p = DB_ConvertOffsetToPointer(value, 1);
  const uint32_t index = (value - 1) >> XFILE_BLOCK_SHIFT;
  if (!memchr(p, 0, g_streamFilled[index] - p)) {
    DB_RefuseZone("Fastfile for zone '%s' refers to a string without an end (0x%08x)", g_load.name, value);
  }
  return reinterpret_cast<const char *>(p);
}

void Load_DelayStream() {
  for (int i = 0; i < g_streamDelayIndex; ++i) {
    DB_LoadXFileData(g_streamDelayArray[i].ptr, g_streamDelayArray[i].size);
  }
  g_streamDelayIndex = 0;
}

void DB_RecordLoadedArray(const XRecordLayout *layout, byte *start, uint64_t count) {
  if (!count || g_streamPosIndex == XFILE_BLOCK_TEMP) return;
  g_loadedArrays[start] = {start + count * layout->size, layout->size, layout};
}

bool DB_IsLoadedArray(const XRecordLayout *layout, const byte *start, uint64_t count) {
  auto it = g_loadedArrays.upper_bound(start);
  if (it == g_loadedArrays.begin()) return false;
  --it;
  const LoadedArray &array = it->second;
  if (array.layout != layout || start >= array.end) return false;
  if (static_cast<uint64_t>(start - it->first) % array.elemSize) return false;
  return count * array.elemSize <= static_cast<uint64_t>(array.end - start);
}

void DB_RecordAliasSlot(XAssetType type, byte *slot) { g_aliasSlots[slot] = type; }

bool DB_IsAliasSlot(XAssetType type, const byte *slot) {
  auto it = g_aliasSlots.find(slot);
  return it != g_aliasSlots.end() && it->second == type;
}

void DB_SetZoneStrings(const uint16_t *ids, int count) { g_zoneStringIds.assign(ids, ids + count); }

uint16_t Load_ScriptStringCustom(uint16_t index) {
  // A zone without strings can still hold records with empty script-string fields.
  if (index == 0 && g_zoneStringIds.empty()) return 0;
  if (index >= g_zoneStringIds.size()) {
    DB_RefuseZone("Fastfile for zone '%s' names script string %d of %d", g_load.name, index,
                  static_cast<int>(g_zoneStringIds.size()));
  }
  return g_zoneStringIds[index];
}
