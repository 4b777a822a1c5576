// Private to the asset database: the pools and handler tables, the registry's entries and zone
// table, the stream-position machinery and the zone-load refusal. Lock 10 guards the registry.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "assets/assets.h"
#include "assets/db_layout.h"

// ---- Pools (db_pools.cpp) ----

enum {
  MAX_ZONE_SLOTS = 33,  // slot 0 is the default asset pool
  MAX_ZONE_COUNT = 32,
  ZONE_NAME_CHARS = 64,
  ASSET_ENTRY_POOL_SIZE = 65536,
  ASSET_HASH_SIZE = 32768,
  MAX_COPY_INFO = 2048,
  XANIM_POOL_CAPACITY = 16384,
};

extern int g_poolSize[ASSET_TYPE_COUNT];
extern byte g_poolSizeModified[ASSET_TYPE_COUNT];
extern void *DB_XAssetPool[ASSET_TYPE_COUNT];

void DB_InitPoolSize();
void DB_ParseRequestedXAssetNum(const char *value);
void DB_InitXAssetPools();
void DB_InitPoolHeader(int type);
XAssetHeader DB_AllocXAssetHeader(int type);
void DB_FreeXAssetHeader(int type, XAssetHeader header);
void DB_SetXAssetName(XAsset *asset, const char *name);
void DB_RemoveXAsset(XAsset *asset);
int DB_DynamicCloneXAsset(XAssetHeader from, XAssetHeader to, int type, int mode);
void DB_CloneXAssetInternal(const XAsset *from, XAsset *to);
void DB_CloneXAsset(const XAsset *from, XAsset *to, int mode);
void DB_SwapXAsset(XAsset *a, XAsset *b);
// True for types that r_xassetnum cannot raise.
bool DB_XAssetNoAlloc(int type);
// The usage commands of the pools.
void DB_XAssetUsage_f();
void DB_XAssetCap_f();

// ---- Registry (db_registry.cpp) ----

struct XAssetEntry {
  XAsset asset;
  uint8_t zoneIndex;
  uint8_t inUse;
  uint16_t nextHash;
  uint16_t nextOverride;
  uint16_t hashTag;  // DB_HashTag of the name, set when the entry joins a hash chain
};
static_assert(sizeof(XAssetEntry) == 16, "asset entries are 16 bytes");

extern XAssetEntry g_assetEntryPool[ASSET_ENTRY_POOL_SIZE];
extern uint16_t db_hashTable[ASSET_HASH_SIZE];
extern int g_defaultAssetCount;
extern int XAssetEntryHighCount;
extern int XAssetEntryHighWaterMark;
extern int g_copyInfoCount;
extern bool g_sync;

unsigned int DB_HashForName(const char *name, int type);
XAssetEntry *DB_FindXAssetEntry(int type, const char *name);
// The bits of a name's hash above the bucket's: chain entries whose tag differs have another name,
// so most misses are told apart without reading the record and its name text.
inline uint16_t DB_HashTag(unsigned int hash) { return static_cast<uint16_t>(hash >> 16); }
// The entry of that type and name in the chain of the name's full hash (DB_HashForName).
XAssetEntry *DB_FindXAssetEntryInBucket(int type, const char *name, unsigned int hash);
void DB_InitEntryPool();
// The first bucket at or after `bucket` whose chain holds entries (ASSET_HASH_SIZE when none): walks
// over the whole registry step with it, so that their cost follows the buckets in use rather than
// the size of the table. Under lock 10, like every change to the chains.
int DB_NextUsedBucket(int bucket);
XAssetEntry *DB_CreateDefaultEntry(int type, const char *name);
XAssetHeader DB_AddXAssetInternal(XAssetType type, XAssetHeader header);
void DB_PostLoadXZone();
void DB_UnloadXZoneInternal(int zoneIndex, bool createDefaults);
void DB_FreeUnusedResources();
void DB_FreeDefaultEntries();
// Drops the postponed overrides of one zone (a refused zone): their entries are freed unlinked.
void DB_DropDelayedCopies(int zoneIndex);
XAssetHeader DB_FindXAssetDefaultHeaderInternal(int type);
int DB_CountXAssets(int *counts, int countsSize, bool withOverrides);
// Marks an asset's references (assets it points to and script strings) as used.
void Mark_XAsset(XAsset *asset);
void DB_MarkAssetEntry(int type, void *header);
// Whether db_xassetdebug asks for messages about this asset.
bool DB_DebugAsset(int type, const char *name);
const char *DB_ZoneNameForDebug(int zoneIndex);

// ---- Zones (db_thread.cpp) ----

struct cvar_record_t;
extern cvar_record_t *db_xassetdebug;
extern cvar_record_t *db_xassetdebugtype;
extern cvar_record_t *db_nobspweapon;
// True when the cvar exists and is on.
bool DB_CvarOn(const char *name);

struct XBlock {
  byte *data;
  unsigned int size;
};

struct XZoneMemory {
  XBlock blocks[MAX_XFILE_COUNT];
  void *lockedVertexData;
  void *lockedIndexData;
  void *vertexBuffer;
  void *indexBuffer;
};

struct XZone {
  char name[ZONE_NAME_CHARS];
  int flags;
  int allocType;
  XZoneMemory mem;
  int fileSize;
  int pathKind;
};

extern XZone g_zones[MAX_ZONE_SLOTS];
extern uint8_t g_zoneHandles[MAX_ZONE_COUNT];
extern int g_zoneCount;
extern int g_zoneIndex;
extern bool g_zoneInited;

// Loads one zone file on the calling thread: the slot is taken, the file read, its assets
// registered. A bad file is refused with a printed error naming it and the reason; then nothing
// of it stays registered or allocated. Returns whether the zone was loaded. ring is the read ring
// of DB_READ_RING bytes that a batch of zones shares; without one the zone gets its own.
bool DB_LoadZoneFile(const char *name, int flags, const char *path, int pathKind, byte *ring = nullptr);
// The same for a file already open (read from its start); path names it in messages.
bool DB_LoadZoneFromFile(const char *name, int flags, int fd, const char *path, int pathKind, byte *ring = nullptr);
// Set while a zone loads once it registered an asset or interned a script string: a refused zone
// that did neither has nothing to take back from the registry.
extern bool g_zoneTouchedRegistry;
// Set while a zone loads once it interned a script string (its string list, or a stub's name).
extern bool g_zoneInternedStrings;
// Unloads and forgets every zone (newest first); for tests and process shutdown.
void DB_UnloadAllZones();
void DB_UnloadXAssetsMemory(int zoneIndex);

// ---- Stream loading (db_stream.cpp, db_load.cpp) ----

// Thrown by the zone reader for a file it refuses; the text names the reason.
struct ZoneRefusal : std::exception {
  const char *what() const noexcept override { return "zone refused"; }
};
// Records the reason (formatted) and throws ZoneRefusal. On the main thread outside a zone load it
// is an ERR_DROP instead.
[[noreturn]] void DB_RefuseZone(const char *fmt, ...) ZARVO_PRINTF(1, 2);
// The reason of the last refusal.
const char *DB_RefusalText();
// Whether the calling thread is reading a zone now (refusals are thrown, not raised as errors).
bool DB_IsLoadingZone();
void DB_SetLoadingZone(bool loading);

// Reads and registers the zone's contents from an open file (descriptor). Throws ZoneRefusal.
// The blocks are reserved here under the zone's name on the memory side.
void DB_LoadXFile(int fd, const char *zoneName, XBlock *blocks, byte *ring, int side);
// Zones expecting at least this many decompressed bytes are inflated ahead of the record walk on a
// helper thread (1 MB by default); the bytes delivered are the same either way. For tests: returns
// the minimum it replaces.
uint64_t DB_SetInflateAheadMinimum(uint64_t bytes);
// For tests of the stream reader: opens the file's stream as DB_LoadXFile does (its header, zlib,
// the 44-byte header record) and hands the rest to read(bytes the zone expects), which takes it
// with DB_LoadXFileData in pieces of its choosing. Returns the refusal's text, empty for none.
std::string DB_ReadXFileStream(int fd, const char *zoneName, byte *ring, const std::function<void(uint64_t)> &read);
void DB_LoadDelayedImages();
void DB_NoteImageLoaded();

enum {
  DB_READ_STAGE = 0x40000,
  DB_READ_RING = 0x80000,
  // 256 KB, not the stream's nominal 32 KB: zlib copies each call's output into its own 32 KB
  // history, so output taken a few KB at a time is all copied twice and decodes more slowly at the
  // call boundaries; one call per 256 KB keeps that to an eighth. The bytes delivered are the same.
  DB_WINDOW_SIZE = 0x40000,
  DB_STREAM_STACK = 64,
  DB_STREAM_DELAY = 4096,
  XFILE_VERSION = 5,
};

// Stream primitives of the record walk. Every one checks what it touches against the zone's
// blocks and refuses the zone otherwise.
void DB_InitStreams(XBlock *blocks);
void DB_PushStreamPos(int index);
void DB_PopStreamPos();
int DB_CurrentStreamBlock();
// Aligns the current position and reserves size bytes at it; returns their address.
byte *DB_AllocStreamPos(uint32_t alignMask, uint64_t size);
// Fills size bytes at the address (reserved by DB_AllocStreamPos) from the current block's source.
void Load_Stream(bool atStreamStart, void *address, uint32_t size);
// Advances the current position by size bytes that DB_AllocStreamPos reserved, reading nothing.
void DB_IncStreamPos(uint32_t size);
// Reads an inline string into the current block; returns its address.
char *Load_XStringCustom();
// Reads decompressed bytes.
void DB_LoadXFileData(void *dest, uint32_t size);
// A reference value as an address in the zone's blocks with at least size bytes behind it.
byte *DB_ConvertOffsetToPointer(uint32_t value, uint32_t size);
// A referenced string: its terminating zero must lie inside the block.
const char *DB_ConvertOffsetToString(uint32_t value);
void Load_DelayStream();
// The loaded records of pointer-bearing layouts that shared arrays may refer to.
void DB_RecordLoadedArray(const XRecordLayout *layout, byte *start, uint64_t count);
bool DB_IsLoadedArray(const XRecordLayout *layout, const byte *start, uint64_t count);
// Alias slots: addresses that hold a registered header of the type.
void DB_RecordAliasSlot(XAssetType type, byte *slot);
bool DB_IsAliasSlot(XAssetType type, const byte *slot);
// Zone-local script string ids.
void DB_SetZoneStrings(const uint16_t *ids, int count);
uint16_t Load_ScriptStringCustom(uint16_t index);

// Ends the stream of the zone being read and drops its bookkeeping.
void DB_ResetStreamState();

// The asset list and the records of every asset (db_load.cpp).
void Load_XAssetListCustom();
