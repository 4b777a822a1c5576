// Asset types, their pools of fixed capacity and the per-type handler tables: sizes, names, the
// free lists, the global records of the map-level types, cloning and swapping of records, the
// r_xassetnum pool raises and the usage reports. Pools change only under lock 10.
#include <cstdlib>
#include <cstring>

#include "assets/db_local.h"
#include "collision/cm_clipmap.h"
#include "collision/collision.h"
#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/com_dataloaders.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/sys_thread.h"
#include "server/server.h"

// Gives the asset types their record storage and picks, by type number, the handler that
// allocates, frees, releases or clones a record. DB_InitXAssetPools settles the capacities before
// it obtains memory, and DB_InitPoolHeader must then thread a pool's free list before
// DB_AllocXAssetHeader can take records from it. A free record keeps the link to the next one in
// its own first four bytes, so a pool needs no side table. The name, default, size and pool arrays
// are all indexed by the same type number, so a new type needs a row at the same position in each.
const char *const g_assetNames[ASSET_TYPE_COUNT] = {
    "xmodelpieces", "physpreset", "xanim",      "xmodel",     "material",    "techset",
    "image",        "sound",      "sndcurve",   "loaded_sound", "col_map_sp", "col_map_mp",
    "com_map",      "game_map_sp", "game_map_mp", "map_ents",  "gfx_map",     "lightdef",
    "ui_map",       "font",       "menufile",   "menu",       "localize",    "weapon",
    "snddriverglobals", "fx",     "impactfx",   "aitype",     "mptype",      "character",
    "xmodelalias",  "rawfile",    "stringtable",
};

// The registry tests the first character of a row: a zero there means the type has no default, so
// no stub can be made for it.
const char *const g_defaultAssetName[ASSET_TYPE_COUNT] = {
    "",        "default", "void", "void", "$default", "default", "$white", "null", "default", "null.wav",
    "",        "",        "",     "",     "",         "",        "",       "light_dynamic", "",
    "fonts/consolefont", "ui/default.menu", "default_menu", "CGAME_UNKNOWN", "defaultweapon_mp", "",
    "misc/missing_fx", "default", "", "", "", "", "", "mp/defaultStringTable.csv",
};

// Capacity in records. It has to be final before the pools are allocated, because
// DB_InitPoolHeader threads this many records through the block.
int g_poolSize[ASSET_TYPE_COUNT];
// Set to 1 when r_xassetnum raised the type; DB_BuildOverallocatedXAssetList reports just these
// types.
byte g_poolSizeModified[ASSET_TYPE_COUNT];
// For pooled types this points at a four-byte free-list head with the records right behind it. For
// global types it is the record itself, with no head, and for types without storage it is null.
void *DB_XAssetPool[ASSET_TYPE_COUNT];

GameWorldMp gameWorldMp;

namespace {

// STORE_POOL is a heap block that can be raised and is freed at shutdown. STORE_FIXED uses the
// same free list inside a static array. STORE_GLOBAL hands out one existing record on every
// allocation, and STORE_NONE has no memory, so allocating such a type ends in the limit error.
enum XAssetStorage : uint8_t { STORE_NONE, STORE_POOL, STORE_FIXED, STORE_GLOBAL };

struct XAssetTypeInfo {
  // Also the stride inside a pool. Zero means the type has no record and makes DB_HasRecord fail;
  // a pooled type needs at least 4 bytes to hold the free-list link.
  uint16_t size;
  // Where the name pointer lies in the record: 0 for most types, 32 for images and 4 for localize
  // entries.
  uint8_t nameOffset;
  XAssetStorage storage;
  // The starting capacity, and for STORE_FIXED also the upper limit, since the array cannot grow.
  int defaultCount;
};

// Record bytes, name field, storage and stock capacity of each type.
const XAssetTypeInfo assetTypeInfo[ASSET_TYPE_COUNT] = {
    {12, 0, STORE_POOL, 64},       {44, 0, STORE_POOL, 128},      {88, 0, STORE_FIXED, XANIM_POOL_CAPACITY},
    {220, 0, STORE_POOL, 10250},   {80, 0, STORE_POOL, 16384},    {148, 0, STORE_POOL, 2048},
    {36, 32, STORE_POOL, 7168},    {12, 0, STORE_POOL, 16000},    {72, 0, STORE_POOL, 64},
    {44, 0, STORE_POOL, 5400},     {284, 0, STORE_GLOBAL, 1},     {284, 0, STORE_GLOBAL, 1},
    {16, 0, STORE_GLOBAL, 1},      {44, 0, STORE_NONE, 1},        {4, 0, STORE_GLOBAL, 1},
    {12, 0, STORE_POOL, 2},        {732, 0, STORE_GLOBAL, 1},     {16, 0, STORE_POOL, 32},
    {0, 0, STORE_NONE, 0},         {24, 0, STORE_POOL, 32},       {12, 0, STORE_POOL, 256},
    {284, 0, STORE_POOL, 4096},    {8, 4, STORE_POOL, 14000},     {2168, 0, STORE_POOL, 256},
    {0, 0, STORE_NONE, 1},         {32, 0, STORE_POOL, 2400},     {8, 0, STORE_POOL, 8},
    {0, 0, STORE_NONE, 0},         {0, 0, STORE_NONE, 0},         {0, 0, STORE_NONE, 0},
    {0, 0, STORE_NONE, 0},         {12, 0, STORE_POOL, 2048},     {16, 0, STORE_POOL, 800},
};

// The counts a game client without raised pools holds; only the xassetcap report uses them.
struct GrownRow {
  int type;
  int count;
};
const GrownRow grown[] = {
    {ASSET_TYPE_PHYSPRESET, 64}, {ASSET_TYPE_XANIMPARTS, 4096}, {ASSET_TYPE_XMODEL, 1000},
    {ASSET_TYPE_MATERIAL, 2048}, {ASSET_TYPE_TECHNIQUE_SET, 1024}, {ASSET_TYPE_IMAGE, 2400},
    {ASSET_TYPE_LOADED_SOUND, 1200}, {ASSET_TYPE_FONT, 16}, {ASSET_TYPE_LOCALIZE_ENTRY, 6144},
    {ASSET_TYPE_WEAPON, 128}, {ASSET_TYPE_FX, 400}, {ASSET_TYPE_IMPACT_FX, 4},
    {ASSET_TYPE_RAWFILE, 1024}, {ASSET_TYPE_STRINGTABLE, 50},
};
static_assert(sizeof(grown) / sizeof(grown[0]) == 14, "the stock-cap table has 14 rows");

// Menu records: the window's dynamic flags, the item count and the item array.
constexpr int MENU_DYNAMIC_FLAGS_AT = 80;
constexpr int MENU_ITEM_COUNT_AT = 164;
// With 4-byte pointers this is the last field of the 284-byte menu record.
constexpr int MENU_ITEMS_AT = 280;
constexpr int ITEM_DYNAMIC_FLAGS_AT = 80;
constexpr uint32_t ITEM_FLAG_CLEARED_ON_CLONE = 2;
constexpr int LOADED_SOUND_DATA_AT = 40;

// Four bytes of list head plus the records. The 88 must equal the xanim size in assetTypeInfo,
// which is the stride used to thread this array.
alignas(16) byte g_XAnimPartsPool[4 + XANIM_POOL_CAPACITY * 88];
// The renderer's world record: no renderer on this server, so the database keeps its storage.
alignas(16) byte s_world[732];

cvar_record_t *r_xassetnum;

// Copies through memcpy, so the offset need not be aligned for T and no aliasing rule is broken.
// The record must not be null and must reach at least offset + sizeof(T) bytes.
template <typename T>
T ReadAt(const void *record, int offset) {
  T value;
  memcpy(&value, static_cast<const byte *>(record) + offset, sizeof(T));
  return value;
}

template <typename T>
void WriteAt(void *record, int offset, T value) {
  memcpy(static_cast<byte *>(record) + offset, &value, sizeof(T));
}

// Must have a case for every STORE_GLOBAL type, or that type gets a null pool and cannot be
// allocated. Both clip map types share one record, so filling either replaces the other.
void *DB_GlobalRecord(int type) {
  switch (type) {
    case ASSET_TYPE_CLIPMAP:
    case ASSET_TYPE_CLIPMAP_PVS:
      return &cm;
    case ASSET_TYPE_COMWORLD:
      return &comWorld;
    case ASSET_TYPE_GAMEWORLD_MP:
      return &gameWorldMp;
    case ASSET_TYPE_GFXWORLD:
      return s_world;
    default:
      return nullptr;
  }
}

// ---- Handlers ----

void DB_InitPool_Generic(void *pool, int size, int count) {
  // With size 12 and count 3 the head at byte 0 points to byte 4, the record at 4 points to 16,
  // the one at 16 to 28, and the one at 28 holds null. A count of zero or less leaves a null head,
  // which is an empty pool.
  byte *base = static_cast<byte *>(pool);
  byte *first = count > 0 ? base + 4 : nullptr;
  memcpy(base, &first, 4);
  for (int i = 0; i < count; ++i) {
    byte *record = base + 4 + i * size;
    byte *next = i + 1 < count ? record + size : nullptr;
    memcpy(record, &next, 4);
  }
}

// The pool pointer of a global type is the live record, so writing a list head here would
// overwrite its first bytes.
void DB_InitSingleton(void *, int, int) {}

// Pops the head of the list and returns null when the pool is used up. The record still holds its
// old bytes, with the list link in the first four, so the caller has to fill all of it.
void *DB_AllocXAsset_Generic(void *pool) {
  byte *head = nullptr;
  memcpy(&head, pool, 4);
  if (!head) return nullptr;
  byte *next = nullptr;
  memcpy(&next, head, 4);
  memcpy(pool, &next, 4);
  return head;
}

// There is no in-use state: a second allocation returns the same record while the first holder
// still points at it.
void *DB_AllocXAssetSingleton(void *pool) { return pool; }

// Pushes the record at the head, so it is the next one handed out. The link overwrites the first
// four bytes, which is the name pointer for most types, so read the name before freeing. Freeing
// one record twice would tie the list into a loop.
void DB_FreeXAssetHeader_Generic(void *pool, void *record) {
  byte *head = nullptr;
  memcpy(&head, pool, 4);
  memcpy(record, &head, 4);
  memcpy(pool, &record, 4);
}

void DB_FreeXAssetSingleton(void *, void *) {}

// The sort is marked dirty on both allocation and release, before the list changes, and also when
// the pool then turns out to be empty.
void *DB_AllocMaterial(void *pool) {
  Material_DirtySort();
  return DB_AllocXAsset_Generic(pool);
}

void DB_FreeMaterial(void *pool, void *record) {
  Material_DirtySort();
  DB_FreeXAssetHeader_Generic(pool, record);
}

// The pointer is cleared after the free, so a second removal of the same record does nothing.
void DB_RemoveLoadedSound(void *record) {
  void *data = ReadAt<void *>(record, LOADED_SOUND_DATA_AT);
  if (data) {
    Z_Free(data);
    WriteAt<void *>(record, LOADED_SOUND_DATA_AT, nullptr);
  }
}

void DB_RemoveClipMap(void *) { CM_Unload(); }
void DB_RemoveComWorld(void *) { Com_UnloadWorld(); }
void DB_RemoveGfxWorld(void *) { R_UnloadWorld(); }
void DB_RemoveTechniqueSet(void *record) { Material_ReleaseTechniqueSetResources(record); }
void DB_RemoveImage(void *record) { Image_Release(record); }

// Carries the window flags over, then pairs the items of both menus by exact name and takes the
// flags of the first match. Item order and item count may differ between the two menus. The mode
// argument plays no part.
void DB_DynamicCloneMenu(void *from, void *to, int) {
  WriteAt<uint32_t>(to, MENU_DYNAMIC_FLAGS_AT, ReadAt<uint32_t>(from, MENU_DYNAMIC_FLAGS_AT));
  const int toCount = ReadAt<int>(to, MENU_ITEM_COUNT_AT);
  const int fromCount = ReadAt<int>(from, MENU_ITEM_COUNT_AT);
  byte **toItems = ReadAt<byte **>(to, MENU_ITEMS_AT);
  byte **fromItems = ReadAt<byte **>(from, MENU_ITEMS_AT);
  for (int i = 0; toItems && i < toCount; ++i) {
    byte *item = toItems[i];
    // Empty item slots are skipped. An item without a name matches nothing, yet it still goes
    // through the masking below.
    if (!item) continue;
    const char *name = ReadAt<const char *>(item, 0);
    for (int j = 0; name && fromItems && j < fromCount; ++j) {
      const char *other = fromItems[j] ? ReadAt<const char *>(fromItems[j], 0) : nullptr;
      if (other && !strcmp(name, other)) {
        WriteAt<uint32_t>(item, ITEM_DYNAMIC_FLAGS_AT, ReadAt<uint32_t>(fromItems[j], ITEM_DYNAMIC_FLAGS_AT));
        break;
      }
    }
    // Runs for matched and unmatched items alike: copied flags of 7 end as 5, and an unmatched
    // item with 3 ends as 1.
    WriteAt<uint32_t>(item, ITEM_DYNAMIC_FLAGS_AT,
                      ReadAt<uint32_t>(item, ITEM_DYNAMIC_FLAGS_AT) & ~ITEM_FLAG_CLEARED_ON_CLONE);
  }
}

// Copies nothing, but because it exists DB_DynamicCloneXAsset returns 1 for weapons instead of 0.
void DB_DynamicCloneWeaponDef(void *, void *, int) {}

typedef void (*InitPoolHandler)(void *pool, int size, int count);
typedef void *(*AllocHandler)(void *pool);
typedef void (*FreeHandler)(void *pool, void *record);
typedef void (*RemoveHandler)(void *record);
typedef void (*CloneHandler)(void *from, void *to, int mode);

InitPoolHandler DB_InitPoolHeaderHandler(int type) {
  switch (assetTypeInfo[type].storage) {
    case STORE_POOL:
    case STORE_FIXED:
      return DB_InitPool_Generic;
    case STORE_GLOBAL:
      return DB_InitSingleton;
    default:
      return nullptr;
  }
}

// Materials are tested before the storage kind because they need their own wrapper, although they
// live in an ordinary pool. A null result means the type cannot be allocated.
AllocHandler DB_AllocXAssetHeaderHandler(int type) {
  if (type == ASSET_TYPE_MATERIAL) return DB_AllocMaterial;
  switch (assetTypeInfo[type].storage) {
    case STORE_POOL:
    case STORE_FIXED:
      return DB_AllocXAsset_Generic;
    case STORE_GLOBAL:
      return DB_AllocXAssetSingleton;
    default:
      return nullptr;
  }
}

// Has to mirror DB_AllocXAssetHeaderHandler: a record must go back through the same kind of
// handler that gave it out.
FreeHandler DB_FreeXAssetHeaderHandler(int type) {
  if (type == ASSET_TYPE_MATERIAL) return DB_FreeMaterial;
  switch (assetTypeInfo[type].storage) {
    case STORE_POOL:
    case STORE_FIXED:
      return DB_FreeXAssetHeader_Generic;
    case STORE_GLOBAL:
      return DB_FreeXAssetSingleton;
    default:
      return nullptr;
  }
}

// These handlers let go of what a record refers to outside itself, such as sound data. They read
// the record, so they have to run before it is overwritten or returned to its pool.
RemoveHandler DB_RemoveXAssetHandler(int type) {
  switch (type) {
    case ASSET_TYPE_LOADED_SOUND:
      return DB_RemoveLoadedSound;
    case ASSET_TYPE_CLIPMAP:
    case ASSET_TYPE_CLIPMAP_PVS:
      return DB_RemoveClipMap;
    case ASSET_TYPE_COMWORLD:
      return DB_RemoveComWorld;
    case ASSET_TYPE_GFXWORLD:
      return DB_RemoveGfxWorld;
    case ASSET_TYPE_TECHNIQUE_SET:
      return DB_RemoveTechniqueSet;
    case ASSET_TYPE_IMAGE:
      return DB_RemoveImage;
    default:
      return nullptr;
  }
}

CloneHandler DB_DynamicCloneXAssetHandler(int type) {
  if (type == ASSET_TYPE_MENU) return DB_DynamicCloneMenu;
  if (type == ASSET_TYPE_WEAPON) return DB_DynamicCloneWeaponDef;
  return nullptr;
}

// Guards the table lookups: it rejects numbers outside the range as well as types whose size is 0.
bool DB_HasRecord(int type) { return type >= 0 && type < ASSET_TYPE_COUNT && assetTypeInfo[type].size != 0; }

// The extra 4 bytes hold the free-list head: 128 physpresets of 44 bytes take 5636 bytes. The
// block stays unthreaded until DB_InitPoolHeader runs.
void XAssetAllocPool(int type, int size) {
  if (g_poolSize[type] <= 0) return;
  DB_XAssetPool[type] = Z_TagMalloc(g_poolSize[type] * size + 4, TAG_ASSETS);
}

// The fixed array and the global records are static storage and must never reach Z_Free.
bool DB_CanFreeXAssetPool(int type) {
  return assetTypeInfo[type].storage == STORE_POOL && DB_XAssetPool[type] != nullptr;
}

void DB_PrintAssetsOfType(int type) {
  // DB_AddXAssetInternal can get here through a failed allocation while it already holds this
  // lock, so the same thread must be able to enter it twice.
  CriticalSectionLock lock(CRITSECT_DBHASH);
  for (int bucket = DB_NextUsedBucket(0); bucket < ASSET_HASH_SIZE; bucket = DB_NextUsedBucket(bucket + 1)) {
    for (uint16_t i = db_hashTable[bucket]; i; i = g_assetEntryPool[i].nextHash) {
      for (uint16_t j = i; j; j = g_assetEntryPool[j].nextOverride) {
        const XAssetEntry &e = g_assetEntryPool[j];
        // All copies on an override list share type and name, so a mismatch on the first one rules
        // out the whole list.
        if (e.asset.type != type) break;
        Com_Printf(CON_CHANNEL_ERROR, "'%s','%s'\n", DB_GetXAssetName(&e.asset), DB_ZoneNameForDebug(e.zoneIndex));
      }
    }
  }
}

}  // namespace

// Gives 0 for a type without a record, which turns a memcpy of that size into a no-op.
int DB_GetXAssetTypeSize(int type) { return DB_HasRecord(type) ? assetTypeInfo[type].size : 0; }

// An unusable type or header yields a fixed text, not null. Null is still possible when the
// record's own name field is null, so callers that need a name must check.
const char *DB_GetXAssetHeaderName(int type, XAssetHeader header) {
  if (!DB_HasRecord(type) || !header.data) return "Name not found for asset";
  return ReadAt<const char *>(header.data, assetTypeInfo[type].nameOffset);
}

const char *DB_GetXAssetName(const XAsset *asset) { return DB_GetXAssetHeaderName(asset->type, asset->header); }

// Stores the pointer and not the text, so the string has to live as long as the record keeps it.
void DB_SetXAssetName(XAsset *asset, const char *name) {
  if (!DB_HasRecord(asset->type) || !asset->header.data) return;
  WriteAt<const char *>(asset->header.data, assetTypeInfo[asset->type].nameOffset, name);
}

// Types that r_xassetnum may not resize. The tests are ranges over the type numbers, so reordering
// or inserting types changes which ones are covered. Some pooled types fall inside, for example
// weapons and raw files.
bool DB_XAssetNoAlloc(int type) {
  return (type >= ASSET_TYPE_CLIPMAP && type <= ASSET_TYPE_GFXWORLD) || type == ASSET_TYPE_UI_MAP ||
         (type >= ASSET_TYPE_MENU && type <= ASSET_TYPE_SNDDRIVER_GLOBALS) || type >= ASSET_TYPE_AITYPE;
}

// Must come before the parsing, which compares each request with the size set here.
void DB_InitPoolSize() {
  for (int type = 0; type < ASSET_TYPE_COUNT; ++type) {
    g_poolSize[type] = assetTypeInfo[type].defaultCount;
    g_poolSizeModified[type] = 0;
  }
}

void DB_ParseRequestedXAssetNum(const char *value) {
  char list[1024];
  // The leading space lets a key match at the start of the list and keeps it from matching the
  // tail of a longer name: " fx=" is not found in " impactfx=8".
  Com_sprintf(list, sizeof(list), " %s", value ? value : "");
  for (int type = 0; type < ASSET_TYPE_COUNT; ++type) {
    if (DB_XAssetNoAlloc(type)) continue;
    char key[64];
    Com_sprintf(key, sizeof(key), " %s=", g_assetNames[type]);
    const char *found = strstr(list, key);
    if (!found) continue;
    // atoi stops at the space before the next pair. If a key is repeated, strstr finds the first
    // one and the rest are ignored.
    const int count = atoi(found + strlen(key));
    // Requests can raise a pool but not shrink it: xmodel=12000 lifts the default of 10250, while
    // material=1000 is below 16384 and is ignored. Values outside 1 to 65535 are dropped.
    if (count < 1 || count > 65535 || count <= g_poolSize[type]) continue;
    // The animation pool is a fixed array: it cannot take more than it was built for.
    if (assetTypeInfo[type].storage == STORE_FIXED && count > assetTypeInfo[type].defaultCount) continue;
    g_poolSize[type] = count;
    g_poolSizeModified[type] = 1;
  }
}

void DB_InitXAssetPools() {
  DB_InitPoolSize();
  r_xassetnum = Cvar_RegisterString("r_xassetnum", "", CVAR_WRITEPROTECTED,
                                    "The list of xassets with their count in the key=value key=value... format");
  // Comes after the defaults and before any allocation, since XAssetAllocPool multiplies
  // g_poolSize to get its byte count.
  DB_ParseRequestedXAssetNum(r_xassetnum->current.string);
  for (int type = 0; type < ASSET_TYPE_COUNT; ++type) {
    switch (assetTypeInfo[type].storage) {
      case STORE_POOL:
        XAssetAllocPool(type, assetTypeInfo[type].size);
        break;
      case STORE_FIXED:
        DB_XAssetPool[type] = g_XAnimPartsPool;
        break;
      case STORE_GLOBAL:
        DB_XAssetPool[type] = DB_GlobalRecord(type);
        break;
      case STORE_NONE:
        DB_XAssetPool[type] = nullptr;
        break;
    }
  }
}

// Running this again puts every record of the pool back on the free list, so no entry may still
// own one.
void DB_InitPoolHeader(int type) {
  InitPoolHandler handler = DB_InitPoolHeaderHandler(type);
  if (handler && DB_XAssetPool[type]) handler(DB_XAssetPool[type], assetTypeInfo[type].size, g_poolSize[type]);
}

XAssetHeader DB_AllocXAssetHeader(int type) {
  XAssetHeader header;
  header.data = nullptr;
  AllocHandler handler = DB_AllocXAssetHeaderHandler(type);
  if (handler && DB_XAssetPool[type]) header.data = handler(DB_XAssetPool[type]);
  if (header.data) return header;
  // Reached for a full pool and for a type without storage. The entries are listed before the zone
  // is refused, and since nothing is returned after that call, this path relies on DB_RefuseZone
  // not coming back.
  Com_PrintError(CON_CHANNEL_ERROR, "Exceeded limit of %d '%s' assets.\n", g_poolSize[type], g_assetNames[type]);
  DB_PrintAssetsOfType(type);
  DB_RefuseZone("Exceeded limit of %d '%s' assets.", g_poolSize[type], g_assetNames[type]);
}

void DB_FreeXAssetHeader(int type, XAssetHeader header) {
  FreeHandler handler = DB_FreeXAssetHeaderHandler(type);
  if (handler && DB_XAssetPool[type] && header.data) handler(DB_XAssetPool[type], header.data);
}

// Does not free the record or touch the registry entry; the caller does that afterwards.
void DB_RemoveXAsset(XAsset *asset) {
  if (!asset->header.data) return;
  RemoveHandler handler = DB_RemoveXAssetHandler(asset->type);
  if (handler) handler(asset->header.data);
}

int DB_DynamicCloneXAsset(XAssetHeader from, XAssetHeader to, int type, int mode) {
  CloneHandler handler = DB_DynamicCloneXAssetHandler(type);
  if (!handler) return 0;
  handler(from.data, to.data, mode);
  return 1;
}

void DB_CloneXAssetInternal(const XAsset *from, XAsset *to) {
  // Two entries of a global type point at the same record, and memcpy must not be given
  // overlapping ranges.
  if (from->header.data == to->header.data) return;
  memcpy(to->header.data, from->header.data, DB_GetXAssetTypeSize(from->type));
}

void DB_CloneXAsset(const XAsset *from, XAsset *to, int mode) {
  DB_DynamicCloneXAsset(from->header, to->header, to->type, mode);
  DB_CloneXAssetInternal(from, to);
}

// Exchanges contents while both header pointers stay put, so whoever holds either address sees the
// other copy's data afterwards.
void DB_SwapXAsset(XAsset *a, XAsset *b) {
  DB_DynamicCloneXAsset(a->header, b->header, b->type, 2);
  const int size = DB_GetXAssetTypeSize(b->type);
  // The 4 spare bytes keep the request above zero for a type of size 0, where malloc might return
  // null and look like a failure.
  byte *copy = static_cast<byte *>(malloc(static_cast<size_t>(size) + 4));
  if (!copy) Com_Error(ERR_DROP, "DB_SwapXAsset: No memory");
  memcpy(copy, a->header.data, size);
  memcpy(a->header.data, b->header.data, size);
  memcpy(b->header.data, copy, size);
  free(copy);
}

void DB_ShutdownXAssetPools() {
  for (int type = 0; type < ASSET_TYPE_COUNT; ++type) {
    if (DB_CanFreeXAssetPool(type)) Z_Free(DB_XAssetPool[type]);
    // Cleared for every kind of storage, so later allocations and frees find no pool and leave the
    // old memory alone.
    DB_XAssetPool[type] = nullptr;
  }
  // DB_ReleaseXAssets returns early while this is false.
  g_zoneInited = false;
}

// Writes the raised types in the same key=value form that r_xassetnum takes, each followed by a
// space.
void DB_BuildOverallocatedXAssetList(char *text, int size) {
  if (size <= 0) return;
  text[0] = '\0';
  for (int type = 0; type < ASSET_TYPE_COUNT; ++type) {
    if (!g_poolSizeModified[type]) continue;
    char entry[64];
    Com_sprintf(entry, sizeof(entry), "%s=%d ", g_assetNames[type], g_poolSize[type]);
    // Stops before an entry that would not fit whole with its terminator, so no number is cut
    // short. With size 20, "xmodel=12000 " takes 13 characters and "fx=3000 " needs 8 more; 21 is
    // not below 20, so the list ends after the first.
    if (strlen(text) + strlen(entry) >= static_cast<size_t>(size)) break;
    Ar_strncat(text, size, entry);
  }
}

void DB_XAssetUsage_f() {
  int counts[ASSET_TYPE_COUNT] = {};
  // Overridden copies are counted too, because each one holds a record of its pool; without them
  // the Free column would be too high.
  DB_CountXAssets(counts, ASSET_TYPE_COUNT, true);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "XAsset usage:\n");
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Name                 Used  Free \n");
  Com_Printf(CON_CHANNEL_DONT_FILTER, "-------------------- ----- -----\n");
  for (int type = 0; type < ASSET_TYPE_COUNT; ++type) {
    char name[32];
    const int len = static_cast<int>(strlen(g_assetNames[type]));
    // Fills the name up to 20 columns, so "fx" gets 18 spaces; a name of 20 characters or more
    // still gets one.
    const int pad = len < 20 ? 20 - len : 1;
    Com_sprintf(name, sizeof(name), "%s%*s", g_assetNames[type], pad, "");
    Com_Printf(CON_CHANNEL_DONT_FILTER, "%s %5d %5d\n", name, counts[type], g_poolSize[type] - counts[type]);
  }
  Com_Printf(CON_CHANNEL_DONT_FILTER, "\n");
}

void DB_XAssetCap_f() {
  int counts[ASSET_TYPE_COUNT] = {};
  const int total = DB_CountXAssets(counts, ASSET_TYPE_COUNT, true);
  const char *label = Cmd_Argc() > 0 ? "command" : "load";
  Com_Printf(CON_CHANNEL_SYSTEM, "\n[asset-pool] usage after %s  (%d entries used)\n", label, total);
  Com_Printf(CON_CHANNEL_SYSTEM, "  %-14s %6s / %-6s  %-8s\n", "type", "used", "cap", "(stock)");
  for (const GrownRow &row : grown) {
    // The mark appears above the stock count and not at it: 1000 models pass unmarked, 1001 do
    // not.
    Com_Printf(CON_CHANNEL_SYSTEM, "  %-14s %6d / %-6d  (%5d)%s\n", g_assetNames[row.type], counts[row.type],
               g_poolSize[row.type], row.count, counts[row.type] > row.count ? "  *** OVER STOCK CAP ***" : "");
  }
  Com_Printf(CON_CHANNEL_SYSTEM, "\n");
}
