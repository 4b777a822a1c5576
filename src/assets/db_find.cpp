// Asset lookup by type and name: waiting while zones load (the main thread finishes their post-load
// work itself), default stubs for missing assets, the missing-asset log, and the read-only
// services over the registry (default test, enumeration, model replacement). Any thread.
#include <cstring>

#include "assets/db_local.h"
#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"

namespace {

// Answers lookups from the registry's hash table, which is read under CRITSECT_DBHASH.
// DB_FindXAssetHeader first settles the name, then looks it up again and again while a zone load
// is pending, and last reports the miss and hands out a default stub for types that have one.
// Entries with zoneIndex 0 are such stubs, which is what DB_IsXAssetDefault tests. The enumeration
// walks the same table bucket by bucket, and DB_GetAllXAssetOfType is built on it.
constexpr int SPECOP_NAME_CHARS = 64;
constexpr int MISSING_LINE_CHARS = 1024;
// False until this run has opened the log once: the first miss starts a new file and later ones
// append. Read and set under CRITSECT_MISSINGASSET.
bool g_missingAssetFile;

// Matches the extension anywhere in the name, not only at its end.
bool IsConfigFile(const char *name) { return strstr(name, ".cfg") || strstr(name, ".gsx"); }

// Special-ops level names stand for the level they are built on: maps/so_<x>_mp_<y>.d3dbsp is
// maps/mp/mp_<y>.d3dbsp, maps/so_<x>_<y>.d3dbsp is maps/<y>.d3dbsp.
const char *DB_SpecOpName(const char *name, char *out, int size) {
  const size_t len = strlen(name);
  // The length test comes first so that name + len - 7 cannot point before the name.
  if (len <= 7 || Ar_stricmpn(name, "maps/so_", 8) || Ar_stricmp(name + len - 7, ".d3dbsp")) return name;
  // The first underscore ends <x>, so <x> itself cannot hold one: maps/so_a_b_c.d3dbsp becomes
  // maps/b_c.d3dbsp.
  const char *sep = strchr(name + 8, '_');
  if (!sep) {
    Com_PrintError(CON_CHANNEL_ERROR, "Bad specop level name\n");
    return name;
  }
  if (!strncmp(sep, "_mp_", 4)) {
    Com_sprintf(out, size, "maps/mp/%s", sep + 1);
  } else {
    Com_sprintf(out, size, "maps/%s", sep + 1);
  }
  return out;
}

// Adds one "type,name" line in the form of a zone source list. Weapons get an mp/ prefix, and the
// four types tested first are never logged.
void DB_LogMissingAsset(int type, const char *name) {
  if (type == ASSET_TYPE_SOUND || type == ASSET_TYPE_MENU || type == ASSET_TYPE_LOCALIZE_ENTRY ||
      type == ASSET_TYPE_SNDDRIVER_GLOBALS) {
    return;
  }
  char line[MISSING_LINE_CHARS];
  if (type == ASSET_TYPE_WEAPON) {
    Com_sprintf(line, sizeof(line), "%s,mp/%s\n", "weapon", name);
  } else {
    Com_sprintf(line, sizeof(line), "%s,%s\n", g_assetNames[type], name);
  }
  CriticalSectionLock lock(CRITSECT_MISSINGASSET);
  FileHandle f = g_missingAssetFile ? FS_FOpenFileAppend("missingasset.csv") : FS_FOpenFileWrite("missingasset.csv");
  if (!f) return;
  g_missingAssetFile = true;
  FS_Write(line, static_cast<int>(strlen(line)), f);
  FS_FCloseFile(f);
}

// A wait above 100 ms gets a line of its own before the usual message, so a model missed after 250
// ms prints two. Sounds print only the wait, and config files skip the second message.
void PrintWaitedError(int type, const char *name, int waitedMsec) {
  if (waitedMsec > 100) {
    if (type == ASSET_TYPE_SOUND) {
      Com_Printf(CON_CHANNEL_FILES, "Waited %i msec for missing asset \"%s\".\n", waitedMsec, name);
      return;
    }
    Com_PrintError(CON_CHANNEL_ERROR, "Waited %i msec for missing asset \"%s\".\n", waitedMsec, name);
  }
  switch (type) {
    case ASSET_TYPE_XANIMPARTS:
      Com_PrintWarning(CON_CHANNEL_FILES, "Could not load %s \"%s\".\n", "xanim", name);
      return;
    case ASSET_TYPE_LOCALIZE_ENTRY:
      if (!DB_CvarOn("loc_warnings")) return;
      if (DB_CvarOn("loc_warningsAsErrors")) {
        Com_PrintError(CON_CHANNEL_ERROR, "Could not load %s \"%s\".\n", "localize", name);
      } else {
        Com_PrintWarning(CON_CHANNEL_FILES, "Could not load %s \"%s\".\n", "localize", name);
      }
      return;
    case ASSET_TYPE_SOUND:
      return;
    case ASSET_TYPE_RAWFILE:
      if (IsConfigFile(name)) return;
      break;
    default:
      break;
  }
  Com_PrintError(CON_CHANNEL_ERROR, "Could not load %s \"%s\".\n", g_assetNames[type], name);
}

// Both callers hold CRITSECT_DBHASH, which covers the inUse mark and the read of the header.
XAssetHeader DB_Found(XAssetEntry *entry, int type, const char *name, bool waited, unsigned int start) {
  entry->inUse = 1;
  if (waited) {
    Com_Printf(CON_CHANNEL_FILES, "Waited %i msec for asset '%s' of type '%s'.\n",
               static_cast<int>(Sys_Milliseconds() - start), name, g_assetNames[type]);
  }
  return entry->asset.header;
}

}  // namespace

// An unset cvar counts as off.
bool DB_CvarOn(const char *name) {
  const cvar_record_t *var = Cvar_FindVar(name);
  return var && var->current.enabled;
}

XAssetHeader DB_FindXAssetHeader(XAssetType type, const char *name, int errorIfMissing, int waitMsec) {
  XAssetHeader none;
  none.data = nullptr;
  // Nothing is registered before the first zone request (or ever, with fast files off).
  if (!g_zoneInited || !name || static_cast<unsigned int>(type) >= ASSET_TYPE_COUNT) return none;
  // Declared at function scope because name may point into it for the rest of the lookup.
  char specOp[SPECOP_NAME_CHARS];
  name = DB_SpecOpName(name, specOp, sizeof(specOp));

  unsigned int start = 0;
  bool waited = false;
  for (;;) {
    {
      // The lock ends with this block, before any sleep or post-load work, so that the loading
      // thread can register assets meanwhile.
      CriticalSectionLock lock(CRITSECT_DBHASH);
      XAssetEntry *entry = DB_FindXAssetEntry(type, name);
      // While a load is pending a stub is not good enough, since the zone may bring the real
      // asset. Once nothing is pending, or on the database thread itself, the stub is the answer.
      if (entry && (entry->zoneIndex || Sys_IsDatabaseReady2() || Sys_IsDatabaseThread())) {
        return DB_Found(entry, type, name, waited, start);
      }
    }
    // The database thread never waits for itself.
    if (Sys_IsDatabaseThread()) break;
    // Zero means that the wait has not begun, so a clock that reads 0 is stored as 1.
    if (!start) {
      start = Sys_Milliseconds();
      if (!start) start = 1;
      // The load may have ended between the lookup and this test, so the table is searched once
      // more before giving up.
      if (Sys_IsDatabaseReady2()) continue;
    }
    // A load is pending until its post-load work is done; the zone being loaded may bring it.
    if (Sys_IsDatabaseReady2()) break;
    waited = true;
    // The load stays pending until its post-load work is done, and that is this thread's job: if
    // it only slept here, the wait would never end.
    if (Sys_IsDatabaseReady() && Sys_IsMainThread()) {
      DB_PostLoadXZone();
    } else {
      Sys_SleepUSec(0);
    }
    (void)waitMsec;  // past waitMsec a lookup goes on waiting only while a load is pending, as here
  }

  const int waitedMsec = start ? static_cast<int>(Sys_Milliseconds() - start) : 0;
  // Held from the last lookup to the creation of the stub, so two threads missing the same name
  // cannot both create one.
  CriticalSectionLock lock(CRITSECT_DBHASH);
  if (XAssetEntry *entry = DB_FindXAssetEntry(type, name)) return DB_Found(entry, type, name, waited, start);
  if (type != ASSET_TYPE_XANIMPARTS && errorIfMissing && com_developer && com_developer->current.integer) {
    DB_LogMissingAsset(type, name);
  }
  // A miss without any wait is silent here; only the developer log records it.
  if (waited && errorIfMissing) PrintWaitedError(type, name, waitedMsec);
  // These two types have no default, so their callers must handle a null header.
  if (type == ASSET_TYPE_LOCALIZE_ENTRY || type == ASSET_TYPE_RAWFILE) return none;
  if (DB_DebugAsset(type, name)) {
    Com_Printf(CON_CHANNEL_SYSTEM, "***db_xassetdebug:***\nDB_FindXAssetHeader: missing asset: '%s','%s'\n",
               g_assetNames[type], name);
  }
  return DB_CreateDefaultEntry(type, name)->asset.header;
}

XAssetHeader DB_FindXAssetHeaderReal(XAssetType type, const char *name) {
  return DB_FindXAssetHeader(type, name, 1, 100);
}

// True for a missing asset as well as for a stub. It neither waits nor creates an entry, unlike a
// lookup.
arboolean DB_IsXAssetDefault(XAssetType type, const char *name) {
  if (!g_zoneInited) return qtrue;
  CriticalSectionLock lock(CRITSECT_DBHASH);
  const XAssetEntry *entry = DB_FindXAssetEntry(type, name);
  return !entry || !entry->zoneIndex;
}

void DB_EnumXAssets(XAssetType type, void (*callback)(XAssetHeader header, void *data), void *data,
                    arboolean includeOverride) {
  // Without fast files there is no registry, and only models can be listed, from the table of
  // loaded files.
  if (!com_useFastFiles || !com_useFastFiles->current.enabled) {
    if (type != ASSET_TYPE_XMODEL) return;
    for (fileData_s *bucket : com_fileDataHashTable) {
      for (fileData_s *record = bucket; record; record = record->next) {
        if (record->type != FILEDATA_XMODEL) continue;
        XAssetHeader header;
        header.data = record->data;
        callback(header, data);
      }
    }
    return;
  }
  if (!g_zoneInited) return;
  CriticalSectionLock lock(CRITSECT_DBHASH);
  for (int bucket = DB_NextUsedBucket(0); bucket < ASSET_HASH_SIZE; bucket = DB_NextUsedBucket(bucket + 1)) {
    // Index 0 ends a chain, so pool entry 0 never holds a listed asset.
    for (uint16_t i = db_hashTable[bucket]; i; i = g_assetEntryPool[i].nextHash) {
      if (g_assetEntryPool[i].asset.type != type) continue;
      // The callback runs with the registry lock held, so other threads cannot change the chain
      // being walked.
      callback(g_assetEntryPool[i].asset.header, data);
      // Overridden entries hang off the entry in force and are reported right after it, and only
      // on request.
      if (!includeOverride) continue;
      for (uint16_t j = g_assetEntryPool[i].nextOverride; j; j = g_assetEntryPool[j].nextOverride) {
        callback(g_assetEntryPool[j].asset.header, data);
      }
    }
  }
}

// Returns the full count even when it exceeds maxCount: with room for 10 and 25 assets it stores
// 10 and returns 25. With null headers it only counts.
int DB_GetAllXAssetOfType(XAssetType type, XAssetHeader *headers, int maxCount) {
  struct Collect {
    XAssetHeader *headers;
    int max;
    int count;
  } collect = {headers, maxCount, 0};
  DB_EnumXAssets(
      type,
      [](XAssetHeader header, void *data) {
        auto *c = static_cast<Collect *>(data);
        if (c->headers && c->count < c->max) c->headers[c->count] = header;
        ++c->count;
      },
      &collect, qfalse);
  return collect.count;
}

// Both names go through the normal lookup, so a missing model takes part as its default stub. If
// both lead to the same record there is nothing to do.
void DB_ReplaceModel(const char *target, const char *replacement) {
  XAssetHeader to = DB_FindXAssetHeaderReal(ASSET_TYPE_XMODEL, target);
  XAssetHeader from = DB_FindXAssetHeaderReal(ASSET_TYPE_XMODEL, replacement);
  if (!to.data || !from.data || to.data == from.data) return;
  XAsset toAsset = {ASSET_TYPE_XMODEL, to};
  XAsset fromAsset = {ASSET_TYPE_XMODEL, from};
  // Taken before the clone and set again after it, so the target record keeps its own name.
  const char *name = DB_GetXAssetName(&toAsset);
  DB_DynamicCloneXAsset(from, to, ASSET_TYPE_XMODEL, 0);
  DB_CloneXAssetInternal(&fromAsset, &toAsset);
  DB_SetXAssetName(&toAsset, name);
}
