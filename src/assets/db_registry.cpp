// The asset registry: the name hash over the entry pool, linking zone copies by zone priority
// (postponed overrides applied after the loading pass), default stubs for missing assets, and
// unloading a zone's copies back to the next copy or a stub. Records handed out never move:
// overrides and reverts copy contents. Everything here runs under lock 10.
#include <cctype>
#include <cstring>

#include "assets/db_local.h"
#include "bg/bg_weapons.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/sys_thread.h"
#include "script/scr_stringlist.h"

// Keeps one visible entry per asset type and name in a hash table, with further copies from other
// zones hanging behind it in an override list. DB_AddXAsset copies a loaded record into a pooled
// one and links it; a copy that would replace visible contents waits in g_copyInfo until
// DB_PostLoadXZone applies it. Unloading runs the other way, pulling the next copy or a default
// back into the visible record. Marking, through DB_MarkAssetEntry and Mark_XAsset, sets the inUse
// flags that decide which stubs stay. Links are 16-bit indices into this pool, and index 0 means
// none.
XAssetEntry g_assetEntryPool[ASSET_ENTRY_POOL_SIZE];
// Index of the first entry in each chain, 0 when empty. Chains run through nextHash and hold
// visible entries; overridden copies hang off them through nextOverride.
uint16_t db_hashTable[ASSET_HASH_SIZE];
// Counts the stubs, meaning the linked entries with zone index 0. Each path that creates, replaces
// or drops a stub has to adjust it.
int g_defaultAssetCount;
int XAssetEntryHighCount;
// The peak of XAssetEntryHighCount. DB_InitEntryPool resets the count but leaves this value.
int XAssetEntryHighWaterMark;
int g_copyInfoCount;
// When set, overrides are applied at once instead of being queued for DB_PostLoadXZone.
bool g_sync;

namespace {

// Free entries are chained by a 16-bit index stored in their first two bytes; 0 means the pool is
// used up.
uint16_t g_freeAssetEntryHead;
// Postponed entries own a pooled record but are in neither a hash chain nor an override list, so
// they must be linked or freed from here.
XAssetEntry *g_copyInfo[MAX_COPY_INFO];

// Buckets that may hold entries, one bit each, and above them one bit for each word of those bits
// that may be non-zero. An entry joining a chain sets its bucket's bits; the walk that next finds
// the bucket empty clears them, so removing an entry needs no bookkeeping of its own.
constexpr int BUCKETS_PER_WORD = 32;
constexpr int BUCKET_WORDS = ASSET_HASH_SIZE / BUCKETS_PER_WORD;
constexpr int BUCKETS_PER_GROUP = BUCKETS_PER_WORD * BUCKETS_PER_WORD;
// Bucket 70 is bit 6 of word 2 here, and word 2 is bit 2 of word 0 in g_usedBucketWords. A set bit
// may be stale, but a filled bucket must have both bits set or the walks would miss it.
uint32_t g_usedBuckets[BUCKET_WORDS];
uint32_t g_usedBucketWords[BUCKET_WORDS / BUCKETS_PER_WORD];
static_assert(ASSET_HASH_SIZE % BUCKETS_PER_GROUP == 0, "bucket bits come in whole groups");

void DB_NoteUsedBucket(unsigned int bucket) {
  const unsigned int word = bucket / BUCKETS_PER_WORD;
  g_usedBuckets[word] |= 1u << (bucket % BUCKETS_PER_WORD);
  g_usedBucketWords[word / BUCKETS_PER_WORD] |= 1u << (word % BUCKETS_PER_WORD);
}

void DB_ClearBucketBit(int bucket) {
  const int word = bucket / BUCKETS_PER_WORD;
  g_usedBuckets[word] &= ~(1u << (bucket % BUCKETS_PER_WORD));
  // The upper bit stands for 32 buckets, so it may go only when the whole word below it is zero.
  if (!g_usedBuckets[word]) g_usedBucketWords[word / BUCKETS_PER_WORD] &= ~(1u << (word % BUCKETS_PER_WORD));
}

cvar_record_t *DB_DebugCvar(const char *name) { return Cvar_FindVar(name); }

// The entry must lie in g_assetEntryPool; the temporary entry built on the stack by
// DB_AddXAssetInternal has no index.
uint16_t DB_EntryIndex(const XAssetEntry *entry) { return static_cast<uint16_t>(entry - g_assetEntryPool); }

// Masking equals a modulo only because the table size is a power of two.
unsigned int DB_Bucket(const char *name, int type) { return DB_HashForName(name, type) & (ASSET_HASH_SIZE - 1); }

// The second text is the one checked against the name filter, so callers pass the asset name as b
// even when the format starts with something else.
void DB_DebugPrint(const XAssetEntry *entry, const char *fmt, const char *a, const char *b, const char *c = "") {
  if (!DB_DebugAsset(entry->asset.type, b)) return;
  Com_Printf(CON_CHANNEL_SYSTEM, fmt, a, b, c);
}

XAssetEntry *DB_AllocXAssetEntry(int type, int zoneIndex) {
  if (!g_freeAssetEntryHead) DB_RefuseZone("Could not allocate asset - increase XASSET_ENTRY_POOL_SIZE");
  // The record is obtained before the entry leaves the free list, so a refusal for a full pool
  // leaves the entry list and the counters unchanged.
  XAssetHeader header = DB_AllocXAssetHeader(type);
  const uint16_t index = g_freeAssetEntryHead;
  XAssetEntry *entry = &g_assetEntryPool[index];
  // The next free index lies in the entry's own bytes and has to be read before the memset wipes
  // it.
  memcpy(&g_freeAssetEntryHead, entry, sizeof(g_freeAssetEntryHead));
  if (++XAssetEntryHighCount > XAssetEntryHighWaterMark) XAssetEntryHighWaterMark = XAssetEntryHighCount;
  memset(entry, 0, sizeof(*entry));
  entry->asset.type = static_cast<XAssetType>(type);
  entry->asset.header = header;
  entry->zoneIndex = static_cast<uint8_t>(zoneIndex);
  return entry;
}

// Returns the record and the entry but unlinks nothing: the caller must already have taken the
// entry out of its chain, override list or g_copyInfo. All fields are zeroed, so anything needed
// later has to be saved first.
void DB_FreeXAssetEntry(XAssetEntry *entry) {
  DB_FreeXAssetHeader(entry->asset.type, entry->asset.header);
  --XAssetEntryHighCount;
  memset(entry, 0, sizeof(*entry));
  memcpy(entry, &g_freeAssetEntryHead, sizeof(g_freeAssetEntryHead));
  g_freeAssetEntryHead = DB_EntryIndex(entry);
}

// The target keeps its record address, its links and its inUse flag; the contents and the owning
// zone change.
void DB_CloneXAssetEntry(const XAssetEntry *from, XAssetEntry *to, int mode) {
  DB_CloneXAsset(&from->asset, &to->asset, mode);
  to->zoneIndex = from->zoneIndex;
}

// hash: the full DB_HashForName of the entry's name.
void DB_LinkAtBucket(XAssetEntry *entry, unsigned int hash) {
  const unsigned int bucket = hash & (ASSET_HASH_SIZE - 1);
  // The tag comes from the full hash, of which the bucket uses just the low bits, and lets lookups
  // skip most name compares.
  entry->hashTag = DB_HashTag(hash);
  entry->nextHash = db_hashTable[bucket];
  db_hashTable[bucket] = DB_EntryIndex(entry);
  DB_NoteUsedBucket(bucket);
}

void DB_LinkAtBucketHead(XAssetEntry *entry, const char *name) {
  DB_LinkAtBucket(entry, DB_HashForName(name, entry->asset.type));
}

// Equal flags count as a win, so among zones of the same priority the copy linked later comes out
// on top.
bool DB_ZoneWins(int newZone, int oldZone) { return g_zones[newZone].flags >= g_zones[oldZone].flags; }

// Types that two zones may both supply: those with a default asset, entity texts and raw files.
bool DB_TypeMayOverride(int type) {
  return g_defaultAssetName[type][0] || type == ASSET_TYPE_MAP_ENTS || type == ASSET_TYPE_RAWFILE;
}

XAssetEntry *DB_LinkXAssetEntry(XAssetEntry *newEntry, bool overrideNow);

void DB_DelayedCloneXAsset(XAssetEntry *entry) {
  const char *name = DB_GetXAssetName(&entry->asset);
  // The second call passes overrideNow as true, and no path taken with that value leads back here,
  // so the recursion is one level deep.
  if (g_sync) {
    DB_DebugPrint(entry, "DB_DelayedCloneXAsset: g_sync forced load asset: '%s','%s'\n",
                  g_assetNames[entry->asset.type], name);
    DB_LinkXAssetEntry(entry, true);
    return;
  }
  if (g_copyInfoCount == MAX_COPY_INFO) {
    Com_Printf(CON_CHANNEL_DONT_FILTER,
               "g_copyInfo exceeded: too many asset overrides in one call to DB_LoadXAssets.\n");
    for (int i = 0; i < g_copyInfoCount; ++i) {
      Com_Printf(CON_CHANNEL_DONT_FILTER, "'%s','%s'\n", g_assetNames[g_copyInfo[i]->asset.type],
                 DB_GetXAssetName(&g_copyInfo[i]->asset));
    }
    // The entry is not in the full queue nor in any chain, so it is freed here before the zone is
    // refused; nothing else would find it.
    DB_FreeXAssetEntry(entry);
    DB_RefuseZone("g_copyInfo exceeded");
  }
  DB_DebugPrint(entry, "DB_DelayedCloneXAsset: postponed load asset: '%s','%s' from fastfile %s\n",
                g_assetNames[entry->asset.type], name, DB_ZoneNameForDebug(entry->zoneIndex));
  g_copyInfo[g_copyInfoCount++] = entry;
}

// Runs in two modes. In the loading pass, overrideNow is false and the given entry is a temporary
// around a freshly loaded record, so anything kept is copied into a new entry. In the override
// pass, the given entry comes from the pool and is itself linked or freed. The result is the
// visible entry, whose record may still show the old contents until a postponed copy is applied.
XAssetEntry *DB_LinkXAssetEntry(XAssetEntry *given, bool overrideNow) {
  const int type = given->asset.type;
  const char *name = DB_GetXAssetName(&given->asset);
  bool referenceOnly = false;
  // A leading comma marks a reference to an asset and not a definition: ",foo" resolves to the
  // entry "foo", or to a new stub of that name. References return before anything is queued, so
  // the override pass has no comma to strip.
  if (!overrideNow && name && name[0] == ',') {
    ++name;
    referenceOnly = true;
  }
  if (!name) DB_RefuseZone("asset of type '%s' without a name", g_assetNames[type]);
  DB_DebugPrint(given, "***db_xassetdebug:***\nDB_LinkXAssetEntry: link asset: '%s','%s'\n", g_assetNames[type],
                name);

  const unsigned int hash = DB_HashForName(name, type);
  XAssetEntry *existing = DB_FindXAssetEntryInBucket(type, name, hash);
  XAssetEntry *entry = given;
  if (!existing) {
    // No entry of that name is left when the postponed copy is applied, so it becomes the visible
    // one itself.
    if (overrideNow) {
      DB_LinkAtBucket(given, hash);
      return given;
    }
    if (referenceOnly) return DB_CreateDefaultEntry(type, name);
    entry = DB_AllocXAssetEntry(type, g_zoneIndex);
    // The copy gives the asset a record in the pool, and that address is what the caller receives
    // instead of the loaded one.
    memcpy(entry->asset.header.data, given->asset.header.data, DB_GetXAssetTypeSize(type));
    DB_LinkAtBucket(entry, hash);
    DB_DebugPrint(entry, "DB_LinkXAssetEntry: created new asset: '%s','%s'\n", g_assetNames[type], name);
    return entry;
  }
  DB_DebugPrint(existing, "DB_LinkXAssetEntry: existing asset: '%s','%s' loaded from fastfile: '%s'\n",
                g_assetNames[type], name, DB_ZoneNameForDebug(existing->zoneIndex));
  if (!overrideNow) {
    if (referenceOnly) return existing;
    // Refused before the copy is made: for the map-level types the new copy's record is the
    // existing copy's own global record, which the copy would overwrite.
    if (existing->zoneIndex && !DB_TypeMayOverride(type)) {
      DB_RefuseZone("Attempting to override asset '%s' from zone '%s' with zone '%s'", name,
                    g_zones[existing->zoneIndex].name, g_zones[g_zoneIndex].name);
    }
    entry = DB_AllocXAssetEntry(type, g_zoneIndex);
    memcpy(entry->asset.header.data, given->asset.header.data, DB_GetXAssetTypeSize(type));
  }

  // Zone index 0 identifies a stub. In the loading pass its record is returned unchanged, and the
  // real contents arrive in it later.
  if (!existing->zoneIndex) {
    if (!overrideNow) {
      DB_DebugPrint(existing, "DB_LinkXAssetEntry: stub asset: '%s','%s' already exists. Using existingEntry\n",
                    g_assetNames[type], name);
      DB_DelayedCloneXAsset(entry);
      return existing;
    }
    DB_DebugPrint(existing, "DB_LinkXAssetEntry: replacing default asset in asset: '%s','%s'\n", g_assetNames[type],
                  name);
    --g_defaultAssetCount;
    // The walk reads the outgoing contents, so it has to run before they are overwritten.
    if (existing->inUse) Mark_XAsset(&existing->asset);
    // The contents move into the stub's record, so pointers to the stub now see the real asset.
    // The entry that brought them is then spare and goes back with its record.
    DB_CloneXAssetEntry(entry, existing, 1);
    DB_FreeXAssetEntry(entry);
    return existing;
  }

  if (!DB_TypeMayOverride(type)) {
    // Saved first, because freeing the entry zeroes its zone index and the message needs it.
    const int newZone = entry->zoneIndex;
    DB_FreeXAssetEntry(entry);
    DB_RefuseZone("Attempting to override asset '%s' from zone '%s' with zone '%s'", name,
                  g_zones[existing->zoneIndex].name, g_zones[newZone].name);
  }

  if (DB_ZoneWins(entry->zoneIndex, existing->zoneIndex)) {
    if (!overrideNow) {
      DB_DelayedCloneXAsset(entry);
      return existing;
    }
    DB_DebugPrint(existing, "DB_LinkXAssetEntry: swapping existing asset: '%s','%s' with new asset loaded from fastfile: '%s'\n",
                  g_assetNames[type], name, DB_ZoneNameForDebug(entry->zoneIndex));
    if (existing->inUse) Mark_XAsset(&existing->asset);
    // The new entry is placed right behind the visible one and then trades contents and zone with
    // it. If zone 3 was visible and zone 5 wins, the visible entry ends up as zone 5 and the entry
    // behind it holds zone 3's copy.
    entry->nextOverride = existing->nextOverride;
    existing->nextOverride = DB_EntryIndex(entry);
    DB_SwapXAsset(&entry->asset, &existing->asset);
    const uint8_t zone = entry->zoneIndex;
    entry->zoneIndex = existing->zoneIndex;
    existing->zoneIndex = zone;
    return existing;
  }

  DB_DebugPrint(existing, "DB_LinkXAssetEntry: keep existing asset, and put new in its override position\n", "",
                name);
  // A losing copy is linked even in the loading pass, since this changes nothing that has been
  // handed out. The list stays sorted by falling zone flags: behind flags 8, 4, 1, a new copy with
  // 4 goes in before the old 4, the same rule for ties as DB_ZoneWins.
  uint16_t *link = &existing->nextOverride;
  while (*link && !DB_ZoneWins(entry->zoneIndex, g_assetEntryPool[*link].zoneIndex)) {
    link = &g_assetEntryPool[*link].nextOverride;
  }
  entry->nextOverride = *link;
  *link = DB_EntryIndex(entry);
  return existing;
}

}  // namespace

// Starts from the type, so one name used by two types normally gets two hashes. Type 2 with "A" or
// "a" gives 2 * 31 + 97 = 159. Overflow simply wraps, and the name must not be null.
unsigned int DB_HashForName(const char *name, int type) {
  unsigned int hash = static_cast<unsigned int>(type);
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) {
    unsigned int c = *p;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';  // ASCII case folding, as names compare
    // Both slash styles hash alike; whether such names count as equal is left to the compare in
    // the lookup.
    if (c == '\\') c = '/';
    hash = hash * 31 + c;
  }
  return hash;
}

XAssetEntry *DB_FindXAssetEntryInBucket(int type, const char *name, unsigned int hash) {
  const uint16_t tag = DB_HashTag(hash);
  // Searches visible entries only. An overridden copy is not found by this walk, though its name
  // is the same.
  for (uint16_t i = db_hashTable[hash & (ASSET_HASH_SIZE - 1)]; i; i = g_assetEntryPool[i].nextHash) {
    XAssetEntry *entry = &g_assetEntryPool[i];
    // Names equal but for case hash alike, so an entry with another tag cannot match.
    if (entry->asset.type == type && entry->hashTag == tag && !Ar_stricmp(DB_GetXAssetName(&entry->asset), name)) {
      return entry;
    }
  }
  return nullptr;
}

void DB_InitEntryPool() {
  memset(g_assetEntryPool, 0, sizeof(g_assetEntryPool));
  memset(db_hashTable, 0, sizeof(db_hashTable));
  memset(g_usedBuckets, 0, sizeof(g_usedBuckets));
  memset(g_usedBucketWords, 0, sizeof(g_usedBucketWords));
  // Starts at 1 because index 0 is the end mark of every list. The last entry stores 0 and so ends
  // the free list.
  for (int i = 1; i < ASSET_ENTRY_POOL_SIZE; ++i) {
    const uint16_t next = i + 1 < ASSET_ENTRY_POOL_SIZE ? static_cast<uint16_t>(i + 1) : 0;
    memcpy(&g_assetEntryPool[i], &next, sizeof(next));
  }
  g_freeAssetEntryHead = 1;
  XAssetEntryHighCount = 0;
  g_defaultAssetCount = 0;
  g_copyInfoCount = 0;
}

// Returns the first non-empty bucket at or after the given one, or ASSET_HASH_SIZE when there is
// none. With just bucket 70 filled, a call with 0 goes by the upper bits to word 2 and returns 70;
// a call with 71 finds no bits left and runs to the end. It clears stale bits on the way, so even
// a reading walk changes shared state and needs the lock.
int DB_NextUsedBucket(int bucket) {
  while (bucket < ASSET_HASH_SIZE) {
    const int word = bucket / BUCKETS_PER_WORD;
    const int group = word / BUCKETS_PER_WORD;
    // Drops the words before the starting one; bits for later words in the group stay.
    const uint32_t words = g_usedBucketWords[group] & (~0u << (word % BUCKETS_PER_WORD));
    if (!words) {
      bucket = (group + 1) * BUCKETS_PER_GROUP;
      continue;
    }
    const int next = group * BUCKETS_PER_WORD + __builtin_ctz(words);
    uint32_t bits = g_usedBuckets[next];
    // The starting word alone needs its lower buckets masked off. A later word is taken whole, or
    // filled buckets would be skipped.
    if (next == word) bits &= ~0u << (bucket % BUCKETS_PER_WORD);
    if (!bits) {
      bucket = (next + 1) * BUCKETS_PER_WORD;
      continue;
    }
    const int found = next * BUCKETS_PER_WORD + __builtin_ctz(bits);
    // The bit can outlive the chain, because removing an entry leaves it set; an empty bucket is
    // cleared here and the search goes on.
    if (db_hashTable[found]) return found;
    DB_ClearBucketBit(found);
    bucket = found + 1;
  }
  return ASSET_HASH_SIZE;
}

XAssetEntry *DB_FindXAssetEntry(int type, const char *name) {
  return DB_FindXAssetEntryInBucket(type, name, DB_HashForName(name, type));
}

bool DB_DebugAsset(int type, const char *name) {
  if (!db_xassetdebug || !db_xassetdebug->current.enabled) return false;
  // A type value of -1 selects all types. If the type does not match, an asset can still qualify
  // by name, which is compared exactly, including case.
  if (db_xassetdebugtype &&
      (db_xassetdebugtype->current.integer == -1 || db_xassetdebugtype->current.integer == type)) {
    return true;
  }
  cvar_record_t *debugName = DB_DebugCvar("db_xassetdebugname");
  return debugName && name && debugName->current.string && !strcmp(debugName->current.string, name);
}

const char *DB_ZoneNameForDebug(int zoneIndex) {
  const char *name = g_zones[zoneIndex].name;
  return name[0] ? name : "default asset pool";
}

// Gives null when the type has no default or the default is not loaded. Otherwise it follows the
// override list to its end, which is the copy with the lowest zone priority.
XAssetHeader DB_FindXAssetDefaultHeaderInternal(int type) {
  XAssetHeader header;
  header.data = nullptr;
  if (!g_defaultAssetName[type][0]) return header;
  XAssetEntry *entry = DB_FindXAssetEntry(type, g_defaultAssetName[type]);
  if (!entry) return header;
  while (entry->nextOverride) entry = &g_assetEntryPool[entry->nextOverride];
  return entry->asset.header;
}

// Makes a stub: a copy of the type's default record under the requested name, owned by zone 0. A
// later zone that supplies the asset fills this same record through DB_LinkXAssetEntry. Without a
// default the zone is refused.
XAssetEntry *DB_CreateDefaultEntry(int type, const char *name) {
  XAssetHeader def = DB_FindXAssetDefaultHeaderInternal(type);
  if (!def.data) {
    if (type == ASSET_TYPE_CLIPMAP || type == ASSET_TYPE_CLIPMAP_PVS) {
      DB_RefuseZone("Couldn't find the bsp for this map.  Please build the fast file associated with %s and try again.",
                    name);
    }
    DB_RefuseZone("Could not load default asset '%s' for asset type '%s'.\nTried to load asset '%s'.",
                  g_defaultAssetName[type], g_assetNames[type], name);
  }
  ++g_defaultAssetCount;
  g_zoneInternedStrings = true;
  XAssetEntry *entry = DB_AllocXAssetEntry(type, 0);
  memcpy(entry->asset.header.data, def.data, DB_GetXAssetTypeSize(type));
  // The name may point into zone memory, so the stub keeps an interned string. Setting it also
  // replaces the default's own name, which came along with the copied bytes.
  const int id = SL_GetString(name, SL_USER_XASSET);
  DB_SetXAssetName(&entry->asset, SL_ConvertToString(id));
  DB_LinkAtBucketHead(entry, name);
  // Whoever asked for the name now holds this record, and without the flag DB_FreeUnusedResources
  // would drop the stub.
  entry->inUse = 1;
  DB_DebugPrint(entry, "DB_CreateDefaultEntry: used default asset: '%s','%s' for asset name: '%s'\n",
                g_assetNames[type], g_defaultAssetName[type], name);
  return entry;
}

XAssetHeader DB_AddXAssetInternal(XAssetType type, XAssetHeader header) {
  CriticalSectionLock lock(CRITSECT_DBHASH);
  g_zoneTouchedRegistry = true;
  // Just a carrier for the type, header and zone. With overrideNow false it is not linked itself,
  // so it may live on the stack. Callers must go on with the returned header, which can differ
  // from the one passed in.
  XAssetEntry transient = {};
  transient.asset.type = type;
  transient.asset.header = header;
  transient.zoneIndex = static_cast<uint8_t>(g_zoneIndex);
  return DB_LinkXAssetEntry(&transient, false)->asset.header;
}

XAssetHeader DB_AddXAsset(XAssetType type, XAssetHeader header) { return DB_AddXAssetInternal(type, header); }

void DB_PostLoadXZone() {
  if (Sys_IsDatabaseReady2()) return;
  if (g_copyInfoCount) {
    CriticalSectionLock lock(CRITSECT_DBHASH);
    // Applied in the order of queueing, so with equal zone flags the last copy queued ends up
    // visible. The queue is reset after the loop, as its entries are by then linked or freed.
    for (int i = 0; i < g_copyInfoCount; ++i) {
      XAssetEntry *entry = g_copyInfo[i];
      DB_DebugPrint(entry, "Redundant asset: '%s','%s'\n", g_assetNames[entry->asset.type],
                    DB_GetXAssetName(&entry->asset));
      DB_LinkXAssetEntry(entry, true);
    }
    g_copyInfoCount = 0;
  }
  // The weapons registered so far find their ammunition, clip and cap groups among the zone's.
  BG_FillInAllWeaponItems();
  Sys_DatabaseCompleted2();
}

// Frees the zone's waiting copies and closes the gaps in place. The remaining ones keep their
// order, which decides ties between equal zones.
void DB_DropDelayedCopies(int zoneIndex) {
  CriticalSectionLock lock(CRITSECT_DBHASH);
  int kept = 0;
  for (int i = 0; i < g_copyInfoCount; ++i) {
    if (g_copyInfo[i]->zoneIndex == zoneIndex) {
      DB_FreeXAssetEntry(g_copyInfo[i]);
    } else {
      g_copyInfo[kept++] = g_copyInfo[i];
    }
  }
  g_copyInfoCount = kept;
}

void DB_UnloadXZoneInternal(int zone, bool createDefaults) {
  Com_Printf(CON_CHANNEL_SYSTEM, "Unloading assets from fastfile '%s' %s", g_zones[zone].name,
             createDefaults ? "and creating default assets stubs\n" : "and deleting all assets\n");
  for (int bucket = DB_NextUsedBucket(0); bucket < ASSET_HASH_SIZE; bucket = DB_NextUsedBucket(bucket + 1)) {
    // Points at the index that leads to the current entry, whether in the table or in the previous
    // entry, so unlinking is one assignment with no special case for the head.
    uint16_t *link = &db_hashTable[bucket];
    while (*link) {
      XAssetEntry *e = &g_assetEntryPool[*link];
      if (e->zoneIndex == zone) {
        const char *name = DB_GetXAssetName(&e->asset);
        // Has to read the contents while they are still the zone's, before they are released and
        // overwritten below.
        if (e->inUse && createDefaults) Mark_XAsset(&e->asset);
        DB_DebugPrint(e, "DB_UnloadXZoneInternal: removing asset: '%s','%s'\n", g_assetNames[e->asset.type], name);
        DB_RemoveXAsset(&e->asset);
        if (e->nextOverride) {
          XAssetEntry *o = &g_assetEntryPool[e->nextOverride];
          // The next copy moves into the visible record, so pointers to the asset stay valid. Its
          // link is taken over before the emptied entry is freed.
          DB_CloneXAssetEntry(o, e, 0);
          e->nextOverride = o->nextOverride;
          DB_FreeXAssetEntry(o);
          DB_DebugPrint(e, "DB_UnloadXZoneInternal: reverted to asset: '%s','%s' from %s\n",
                        g_assetNames[e->asset.type], DB_GetXAssetName(&e->asset), DB_ZoneNameForDebug(e->zoneIndex));
        } else {
          XAssetHeader def;
          def.data = nullptr;
          if (createDefaults) def = DB_FindXAssetDefaultHeaderInternal(e->asset.type);
          // An asset nobody holds needs no stub: the stub would be dropped as unused right after.
          if (!def.data || def.data == e->asset.header.data || !e->inUse) {
            // Type and flag are read before the entry is freed, because freeing zeroes it.
            const int type = e->asset.type;
            const bool held = e->inUse;
            *link = e->nextHash;
            DB_FreeXAssetEntry(e);
            // Missing defaults are fatal only if the asset was held, its type names a default, and
            // no zone is being loaded.
            if (createDefaults && held && g_defaultAssetName[type][0] && !def.data && !DB_IsLoadingZone()) {
              Sys_Error("Could not load default asset for asset type '%s'", g_assetNames[type]);
            }
            // The link already leads to the following entry, so moving on here would skip one.
            continue;
          }
          ++g_defaultAssetCount;
          e->zoneIndex = 0;
          // The default's bytes overwrite the name field, so the old pointer is put back. Its text
          // may still lie in the zone's memory until DB_FreeUnusedResources interns it.
          const char *keptName = name;
          memcpy(e->asset.header.data, def.data, DB_GetXAssetTypeSize(e->asset.type));
          DB_SetXAssetName(&e->asset, keptName);
          DB_DebugPrint(e, "DB_UnloadXZoneInternal: using default for asset: '%s','%s'\n",
                        g_assetNames[e->asset.type], keptName);
        }
      }
      // Copies of the same zone further down the override list go with it.
      uint16_t *olink = &e->nextOverride;
      // Also done when the visible entry belongs to another zone, since the leaving zone may have
      // copies hidden beneath it.
      while (*olink) {
        XAssetEntry *o = &g_assetEntryPool[*olink];
        if (o->zoneIndex == zone) {
          DB_RemoveXAsset(&o->asset);
          *olink = o->nextOverride;
          DB_FreeXAssetEntry(o);
        } else {
          olink = &o->nextOverride;
        }
      }
      link = &e->nextHash;
    }
  }
}

// Works as mark and sweep. The database's script strings are first moved to a second owner, then
// the walk over zone assets claims back those still used, and shutting down the second owner drops
// the rest.
void DB_FreeUnusedResources() {
  SL_TransferSystem(SL_USER_XASSET, SL_USER_XASSET_FREE);
  for (int bucket = DB_NextUsedBucket(0); bucket < ASSET_HASH_SIZE; bucket = DB_NextUsedBucket(bucket + 1)) {
    for (uint16_t i = db_hashTable[bucket]; i; i = g_assetEntryPool[i].nextHash) {
      // Stubs are not walked, but the walk can set inUse on a stub that a zone asset names. The
      // whole pass must therefore finish before the next loop drops unused stubs.
      if (g_assetEntryPool[i].zoneIndex) Mark_XAsset(&g_assetEntryPool[i].asset);
    }
  }
  for (int bucket = DB_NextUsedBucket(0); bucket < ASSET_HASH_SIZE; bucket = DB_NextUsedBucket(bucket + 1)) {
    uint16_t *link = &db_hashTable[bucket];
    while (*link) {
      XAssetEntry *e = &g_assetEntryPool[*link];
      if (e->zoneIndex) {
        link = &e->nextHash;
        continue;
      }
      if (!e->inUse) {
        *link = e->nextHash;
        --g_defaultAssetCount;
        DB_FreeXAssetEntry(e);
        continue;
      }
      // The stub's name text may lie in a zone whose memory is about to go.
      const int id = SL_GetString(DB_GetXAssetName(&e->asset), SL_USER_XASSET);
      // Interning the name again also gives it back the database's owner, so it outlives the
      // shutdown below.
      DB_SetXAssetName(&e->asset, SL_ConvertToString(id));
      link = &e->nextHash;
    }
  }
  SL_ShutdownSystem(SL_USER_XASSET_FREE);
}

// Empties every chain, overrides included, and not just the stubs. Records return to their pools
// without DB_RemoveXAsset, so whatever they hold outside must be released beforehand.
void DB_FreeDefaultEntries() {
  for (int bucket = DB_NextUsedBucket(0); bucket < ASSET_HASH_SIZE; bucket = DB_NextUsedBucket(bucket + 1)) {
    while (db_hashTable[bucket]) {
      XAssetEntry *e = &g_assetEntryPool[db_hashTable[bucket]];
      db_hashTable[bucket] = e->nextHash;
      while (e->nextOverride) {
        XAssetEntry *o = &g_assetEntryPool[e->nextOverride];
        e->nextOverride = o->nextOverride;
        DB_FreeXAssetEntry(o);
      }
      // Entries from real zones were not counted as defaults, so the counter moves for stubs
      // alone.
      if (!e->zoneIndex) --g_defaultAssetCount;
      DB_FreeXAssetEntry(e);
    }
  }
}

// Adds to the counts already in the array, so the caller has to zero it. The returned total also
// includes entries whose type lies beyond countsSize.
int DB_CountXAssets(int *counts, int countsSize, bool withOverrides) {
  CriticalSectionLock lock(CRITSECT_DBHASH);
  int total = 0;
  for (int bucket = DB_NextUsedBucket(0); bucket < ASSET_HASH_SIZE; bucket = DB_NextUsedBucket(bucket + 1)) {
    for (uint16_t i = db_hashTable[bucket]; i; i = g_assetEntryPool[i].nextHash) {
      for (uint16_t j = i; j; j = withOverrides ? g_assetEntryPool[j].nextOverride : 0) {
        const int type = g_assetEntryPool[j].asset.type;
        if (type >= 0 && type < countsSize) ++counts[type];
        ++total;
      }
    }
  }
  return total;
}

void DB_MarkAssetEntry(int type, void *header) {
  XAsset asset;
  asset.type = static_cast<XAssetType>(type);
  asset.header.data = header;
  const char *name = DB_GetXAssetName(&asset);
  if (!header || !name) return;
  for (uint16_t i = db_hashTable[DB_Bucket(name, type)]; i; i = g_assetEntryPool[i].nextHash) {
    XAssetEntry *entry = &g_assetEntryPool[i];
    // Compared by record address and not by name, so a pointer to some other record of the same
    // name marks nothing.
    if (entry->asset.type == type && entry->asset.header.data == header) {
      if (entry->inUse) return;
      // Set before the walk, so assets that refer to each other in a ring end at the check above
      // instead of recursing forever.
      entry->inUse = 1;
      Mark_XAsset(&entry->asset);
      return;
    }
  }
}

void DB_ReleaseXAssets() {
  if (!g_zoneInited) return;
  Sys_SyncDatabase();
  CriticalSectionLock lock(CRITSECT_DBHASH);
  for (int bucket = DB_NextUsedBucket(0); bucket < ASSET_HASH_SIZE; bucket = DB_NextUsedBucket(bucket + 1)) {
    // Clears the flag on visible entries, the ones DB_MarkAssetEntry sets; overridden copies are
    // left as they are.
    for (uint16_t i = db_hashTable[bucket]; i; i = g_assetEntryPool[i].nextHash) g_assetEntryPool[i].inUse = 0;
  }
}
