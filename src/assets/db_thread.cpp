// Zone requests and the database thread: the zone table, unloading by free flags, the queue and
// its hand-off events, finding a zone's file, loading it (and refusing a bad one without a trace),
// the start-up zone list, shutdown, and the facts about loaded zones that clients are sent.
// The main thread requests and synchronises; the database thread loads one batch at a time.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "assets/db_local.h"
#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/physicalmemory.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"
#include "server/server.h"

XZone g_zones[MAX_ZONE_SLOTS];
uint8_t g_zoneHandles[MAX_ZONE_COUNT];
int g_zoneCount;
int g_zoneIndex;
bool g_zoneInited;
bool g_zoneTouchedRegistry;
cvar_record_t *db_xassetdebug;
cvar_record_t *db_xassetdebugtype;
cvar_record_t *db_nobspweapon;
bool g_zoneInternedStrings;

namespace {

struct XZoneQueueEntry {
  char name[ZONE_NAME_CHARS];
  int flags;
};

XZoneQueueEntry g_zoneInfo[MAX_ZONE_COUNT];
int g_zoneInfoCount;
std::atomic<bool> g_initializing{false};
bool g_archiveBuf;


constexpr int DB_PATH_CHARS = 256;
// Flag bits by which a request releases loaded zones' memory, in release order; bit 2 (the code
// zone) releases nothing.
const int g_freeFlagOrder[] = {64, 32, 16, 8, 4, 1};

bool DB_ModSet() {
  const char *game = Cvar_VariableString("fs_game");
  return game && game[0];
}

int DB_AllocTypeForFlags(int flags) { return flags == 1 || flags == 4 || flags == 32 || flags == 64 ? 1 : 0; }

void DB_ArchiveAssets() {
  if (g_archiveBuf) return;
  // Animated instances keep pointers into models; they are detached by the model code, which does
  // not keep instances on this server yet.
  g_archiveBuf = true;
  DB_SaveSounds();
}

void DB_UnarchiveAssets() {
  g_archiveBuf = false;
  DB_LoadSounds();
}

// The renderer finishes with everything it holds of the zones before they change.
void DB_SyncExternalAssets() { R_SyncRenderThread(); }

// Chooses the zone's file: the mod folder for the mod zone (and the common zones it replaces),
// else the zone folder, else (with a mod) the usermaps folder of the map the zone belongs to.
int DB_BuildZoneFilePath(const char *name, char *out, int size) {
  if (DB_ModSet()) {
    if (!Ar_stricmp(name, "mod")) {
      DB_BuildOSPath(name, DB_ZONE_MOD, size, out);
      return DB_ZONE_MOD;
    }
    static const char *const replaced[] = {"common_mp", "localized_common_mp", "code_post_gfx_mp",
                                           "localized_code_post_gfx_mp"};
    for (const char *zone : replaced) {
      if (!Ar_stricmp(name, zone) && DB_BuildOSPath(name, DB_ZONE_MOD, size, out)) return DB_ZONE_MOD;
    }
  }
  if (DB_BuildOSPath(name, DB_ZONE_COMMON, size, out)) return DB_ZONE_COMMON;
  if (!DB_ModSet()) {
    Com_sprintf(out, size, "zone/%s.ff", name);
    Com_PrintError(CON_CHANNEL_FILES, "ERROR: Could not find zone '%s'\n", out);
    return -1;
  }
  if (!DB_BuildOSPath(name, DB_ZONE_USERMAP, size, out)) {
    char map[ZONE_NAME_CHARS];
    Ar_strncpyz(map, name, sizeof(map));
    if (char *load = strstr(map, "_load")) *load = '\0';
    Com_sprintf(out, size, "%s/%s/%s.ff", "usermaps", map, name);
  }
  return DB_ZONE_USERMAP;
}

void DB_WaitForInit() {
  Com_Printf(CON_CHANNEL_DONT_FILTER,
             "Waiting for $init to finish.  There may be assets missing from code_post_gfx.\n");
  const unsigned int start = Sys_Milliseconds();
  while (g_initializing) Sys_SleepUSec(1000);
  Com_Printf(CON_CHANNEL_SYSTEM, "Waited %d ms for $init to finish.\n", static_cast<int>(Sys_Milliseconds() - start));
}

int DB_TakeZoneSlot() {
  for (int slot = 1; slot < MAX_ZONE_SLOTS; ++slot) {
    if (!g_zones[slot].name[0]) return slot;
  }
  return 0;
}

// Takes back everything a refused zone brought: its postponed copies, its registered copies (the
// copies they displaced come back), the script strings only it held, and its memory.
void DB_RollBackZone(int slot) {
  if (g_zoneTouchedRegistry) {
    CriticalSectionLock lock(CRITSECT_DBHASH);
    DB_DropDelayedCopies(slot);
    DB_UnloadXZoneInternal(slot, true);
    // Only script strings (and stubs, which hold one) need the release pass over all strings.
    if (g_zoneInternedStrings) DB_FreeUnusedResources();
  }
  DB_UnloadXAssetsMemory(slot);
}

void DB_TryLoadXFile() {
  if (!g_zoneInfoCount) return;
  const int count = g_zoneInfoCount;
  XZoneQueueEntry queue[MAX_ZONE_COUNT];
  memcpy(queue, g_zoneInfo, sizeof(queue));
  g_zoneInfoCount = 0;
  // One read ring serves the whole batch.
  byte *ring = static_cast<byte *>(Z_Malloc(DB_READ_RING));
  for (int i = 0; i < count; ++i) {
    char path[DB_PATH_CHARS];
    const int kind = DB_BuildZoneFilePath(queue[i].name, path, sizeof(path));
    if (kind < 0) continue;
    DB_LoadZoneFile(queue[i].name, queue[i].flags, path, kind, ring);
  }
  Sys_DatabaseCompleted();
  Z_Free(ring);
}

void DB_Thread(unsigned int) {
  try {
    R_ReleaseDXDeviceOwnership();
    for (;;) {
      Sys_WaitStartDatabase();
      DB_TryLoadXFile();
    }
  } catch (const ComErrorJump &) {
    Com_ErrorAbort();
  }
}

void DB_LoadXZone(XZoneInfo *zoneInfo, unsigned int zoneCount) {
  if (g_zoneCount + static_cast<int>(zoneCount) > MAX_ZONE_COUNT) Com_Error(ERR_DROP, "Max zone count exceeded");
  int queued = 0;
  for (unsigned int i = 0; i < zoneCount; ++i) {
    if (!zoneInfo[i].name) continue;
    Ar_strncpyz(g_zoneInfo[queued].name, zoneInfo[i].name, sizeof(g_zoneInfo[queued].name));
    g_zoneInfo[queued].flags = zoneInfo[i].allocFlags;
    Com_Printf(CON_CHANNEL_SYSTEM, "Adding fastfile '%s' to queue\n", g_zoneInfo[queued].name);
    ++queued;
  }
  if (!queued) return;
  g_zoneInfoCount = queued;
  Sys_WakeDatabase2();
  Sys_WakeDatabase();
  Sys_NotifyDatabase();
}

int DB_FindZoneSlot(const char *name) {
  for (int slot = 0; slot < MAX_ZONE_COUNT; ++slot) {
    if (g_zones[slot].name[0] && !Ar_stricmp(g_zones[slot].name, name)) return slot;
  }
  return -1;
}

void DB_AppendBounded(char *text, int size, const char *addition) {
  if (strlen(text) + strlen(addition) < static_cast<size_t>(size)) Ar_strncat(text, size, addition);
}

}  // namespace

void DB_Init() {
  if (g_zoneInited) return;
  db_xassetdebug = Cvar_RegisterBool("db_xassetdebug", 0, 0, "debug assets loading");
  db_xassetdebugtype = Cvar_RegisterInt("db_xassetdebugtype", -2, -2, 43, 0,
                                        "debug assets loading type: -1 all; indexes start at 0");
  db_nobspweapon = Cvar_RegisterBool("db_nobspweapon", 0, 0,
                                     "Do not load weapons from map/usermap fastfiles. Can free up to 2 weapons");
  Cvar_RegisterBool("sv_dezWeaponFF", 0, CVAR_ARCHIVE,
                    "Adopt fastfile-baked weapons (e.g. cheytac_mp from dez.ff) that have no loose weapon text, by "
                    "registering a private hunk copy of the baked def. Default 0 (off).");
  Cvar_RegisterBool("sv_dez_menus", 1, CVAR_ARCHIVE | CVAR_SYSTEMINFO,
                    "Allow ZARVO custom client menus for clients on this server (clients honor it; no dedi effect). "
                    "Default 1.");
  Cvar_RegisterBool("sv_dez_weapons", 1, CVAR_ARCHIVE | CVAR_SYSTEMINFO,
                    "Allow ZARVO added weapons on this server (master gate for FF weapon adoption; clients follow). "
                    "Default 1.");
  Cvar_RegisterBool("sv_dez_tables", 1, CVAR_ARCHIVE | CVAR_SYSTEMINFO,
                    "Use ZARVO rank/string tables on this server (gates the rank-table defer; clients honor it). "
                    "Default 1.");
  Cmd_AddCommand("XAssetUsage", DB_XAssetUsage_f);
  Cmd_AddCommand("xassetcap", DB_XAssetCap_f);
  DB_InitXAssetPools();
  for (int type = 0; type < ASSET_TYPE_COUNT; ++type) DB_InitPoolHeader(type);
  DB_InitEntryPool();
  memset(g_zones, 0, sizeof(g_zones));
  g_zoneCount = 0;
  g_zoneInited = true;
}

bool DB_LoadZoneFile(const char *name, int flags, const char *path, int pathKind, byte *ring) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (strstr(path, "_load")) {
      Com_PrintWarning(CON_CHANNEL_FILES, "WARNING: Could not find zone '%s'\n", path);
    } else {
      // A zone named by a request but absent (a usermap that never arrived) is skipped: the map
      // start then fails on its missing clip map and the server stays up.
      Com_PrintError(CON_CHANNEL_FILES, "ERROR: Could not find zone '%s'\n", path);
    }
    return false;
  }
  const bool loaded = DB_LoadZoneFromFile(name, flags, fd, path, pathKind, ring);
  close(fd);
  return loaded;
}

bool DB_LoadZoneFromFile(const char *name, int flags, int fd, const char *path, int pathKind, byte *ring) {
  const int slot = DB_TakeZoneSlot();
  // Slot 0 is the default asset pool: a zone there would pass for stubs.
  if (!slot || g_zoneCount == MAX_ZONE_COUNT) {
    Com_PrintError(CON_CHANNEL_ERROR, "Zone file %s refused: Max zone count exceeded\n", path);
    return false;
  }
  g_zoneIndex = slot;
  XZone *zone = &g_zones[slot];
  memset(zone, 0, sizeof(*zone));
  g_zoneHandles[g_zoneCount++] = static_cast<uint8_t>(slot);
  Ar_strncpyz(zone->name, name, sizeof(zone->name));
  zone->flags = flags;
  zone->fileSize = static_cast<int>(lseek(fd, 0, SEEK_END));
  lseek(fd, 0, SEEK_SET);
  zone->pathKind = pathKind;
  zone->allocType = DB_AllocTypeForFlags(flags);
  if (zone->allocType == 1 && g_initializing) DB_WaitForInit();

  byte *ownRing = ring ? nullptr : static_cast<byte *>(Z_Malloc(DB_READ_RING));
  PMem_BeginAlloc(zone->name, zone->allocType, TRACK_FASTFILE);
  DB_SetLoadingZone(true);
  g_zoneTouchedRegistry = false;
  g_zoneInternedStrings = false;
  bool loaded = true;
  try {
    DB_LoadXFile(fd, zone->name, zone->mem.blocks, ring ? ring : ownRing, zone->allocType);
  } catch (const ZoneRefusal &) {
    loaded = false;
  }
  PMem_EndAlloc(zone->name, zone->allocType);
  if (ownRing) Z_Free(ownRing);
  if (!loaded) {
    Com_PrintError(CON_CHANNEL_ERROR, "Zone file %s refused: %s\n", path, DB_RefusalText());
    DB_RollBackZone(slot);
  }
  DB_SetLoadingZone(false);
  return loaded;
}

void DB_UnloadXAssetsMemory(int slot) {
  for (int i = 0; i < g_zoneCount; ++i) {
    if (g_zoneHandles[i] != slot) continue;
    memmove(&g_zoneHandles[i], &g_zoneHandles[i + 1], static_cast<size_t>(g_zoneCount - i - 1));
    --g_zoneCount;
    break;
  }
  Sys_WaitDatabaseThread();
  // The renderer's words of a zone stay 0 on this server; their release is a formality.
  XZoneMemory &mem = g_zones[slot].mem;
  R_UnlockVertexBuffer(mem.vertexBuffer);
  R_FreeStaticVertexBuffer(mem.vertexBuffer);
  R_UnlockIndexBuffer(mem.indexBuffer);
  R_FreeStaticIndexBuffer(mem.indexBuffer);
  Com_Printf(CON_CHANNEL_SYSTEM, "Unloaded fastfile '%s'\n", g_zones[slot].name);
  PMem_Free(g_zones[slot].name);
  g_zones[slot].name[0] = '\0';
}

void DB_UnloadAllZones() {
  if (!g_zoneInited || (!g_zoneCount && !XAssetEntryHighCount)) return;
  CriticalSectionLock lock(CRITSECT_DBHASH);
  // Overrides still postponed (a pass whose post-load work never ran) go with their zones.
  for (int i = g_zoneCount - 1; i >= 0; --i) DB_DropDelayedCopies(g_zoneHandles[i]);
  for (int i = g_zoneCount - 1; i >= 0; --i) DB_UnloadXZoneInternal(g_zoneHandles[i], false);
  DB_FreeDefaultEntries();
  DB_FreeUnusedResources();
  while (g_zoneCount) DB_UnloadXAssetsMemory(g_zoneHandles[g_zoneCount - 1]);
}

void DB_SetInitializing(arboolean initializing) { g_initializing = initializing != 0; }

void DB_InitThread() {
  if (!Sys_SpawnDatabaseThread(DB_Thread)) Sys_Error("Failed to create database thread");
}

void DB_SyncXAssets() {
  Sys_SyncDatabase();
  DB_PostLoadXZone();
}

void DB_LoadXAssets(XZoneInfo *zoneInfo, unsigned int zoneCount, int sync) {
  DB_Init();
  Material_ClearShaderUploadList();
  Sys_SyncDatabase();
  DB_PostLoadXZone();

  bool unloaded = false;
  {
    CriticalSectionLock lock(CRITSECT_DBHASH);
    for (unsigned int r = 0; r < zoneCount; ++r) {
      for (int i = g_zoneCount - 1; i >= 0; --i) {
        const int slot = g_zoneHandles[i];
        if (!(zoneInfo[r].freeFlags & g_zones[slot].flags)) continue;
        if (!unloaded) {
          DB_SyncExternalAssets();
          DB_ArchiveAssets();
          unloaded = true;
        }
        DB_UnloadXZoneInternal(slot, true);
      }
    }
    if (unloaded) {
      DB_FreeUnusedResources();
      for (unsigned int r = 0; r < zoneCount; ++r) {
        for (int bit : g_freeFlagOrder) {
          if (!(zoneInfo[r].freeFlags & bit)) continue;
          for (int i = g_zoneCount - 1; i >= 0; --i) {
            if (g_zones[g_zoneHandles[i]].flags & bit) DB_UnloadXAssetsMemory(g_zoneHandles[i]);
          }
        }
      }
    }
  }
  if (unloaded) DB_UnarchiveAssets();

  if (sync) {
    DB_ArchiveAssets();
    g_sync = true;
    DB_LoadXZone(zoneInfo, zoneCount);
    Sys_SyncDatabase();
    DB_UnarchiveAssets();
  } else {
    g_sync = false;
    DB_LoadXZone(zoneInfo, zoneCount);
  }
}

void DB_ShutdownXAssets() {
  if (!g_zoneInited) return;
  DB_SyncXAssets();
  DB_SyncExternalAssets();
  DB_UnloadAllZones();
}

void R_Init() {
  DEZ_RegisterAssetDumpCommands();
  XZoneInfo zones[5];
  unsigned int count = 0;
  zones[count++] = {"code_post_gfx_mp", DB_ZONE_FLAGS_CODE, 0};
  zones[count++] = {"localized_code_post_gfx_mp", DB_ZONE_FLAGS_LOCALIZED_CODE, 0};
  zones[count++] = {"common_mp", DB_ZONE_FLAGS_COMMON, 0};
  char path[DB_PATH_CHARS];
  const bool mod = DB_ModSet() && DB_BuildOSPath("mod", DB_ZONE_MOD, sizeof(path), path);
  zones[count++] = {mod ? "mod" : "zarvo_patchv2", DB_ZONE_FLAGS_MOD, 0};
  // sv_dez is read but never registered: unset counts as on.
  const char *dez = Cvar_VariableString("sv_dez");
  if ((!dez || strcmp(dez, "0") != 0) && DB_FileExists("dez", DB_ZONE_COMMON)) {
    zones[count++] = {"dez", DB_ZONE_FLAGS_MOD, 0};
  }
  DB_LoadXAssets(zones, count, 0);
}

void DB_UpdateDebugZone() {}

int DB_FileExists(const char *zoneName, int location) {
  // Without zone files the map's data is its BSP file, which the caller checks itself.
  if (!com_useFastFiles || !com_useFastFiles->current.enabled) return 1;
  char path[DB_PATH_CHARS];
  return DB_BuildOSPath(zoneName, location, sizeof(path), path) != nullptr;
}

int DB_FileSize(const char *zoneName, int location) {
  char path[DB_PATH_CHARS];
  if (!DB_BuildOSPath(zoneName, location, sizeof(path), path)) return 0;
  return FS_filelengthForOSPath(path);
}

arboolean DB_IsZoneLoaded(const char *zoneName) { return DB_FindZoneSlot(zoneName) >= 0; }

void DB_ReferencedFastFiles(char *checksums, char *names, int size) {
  if (size <= 0) return;
  checksums[0] = '\0';
  names[0] = '\0';
  for (int slot = 0; slot < MAX_ZONE_COUNT; ++slot) {
    const XZone &zone = g_zones[slot];
    if (!zone.name[0] || !Ar_stricmpn(zone.name, "localized_", 10) || !Ar_stricmp(zone.name, "dez")) continue;
    char sum[64];
    char name[ZONE_NAME_CHARS * 3];
    if (zone.pathKind == DB_ZONE_USERMAP) {
      char loadZone[ZONE_NAME_CHARS + 8];
      Com_sprintf(loadZone, sizeof(loadZone), "%s_load", zone.name);
      const int loadSize = DB_FileSize(loadZone, DB_ZONE_USERMAP);
      if (!loadSize) continue;
      Com_sprintf(sum, sizeof(sum), "%s%u %u", checksums[0] ? " " : "", static_cast<unsigned int>(zone.fileSize),
                  static_cast<unsigned int>(loadSize));
      Com_sprintf(name, sizeof(name), " usermaps/%s usermaps/%s_load", zone.name, zone.name);
    } else {
      Com_sprintf(sum, sizeof(sum), "%s%u", checksums[0] ? " " : "", static_cast<unsigned int>(zone.fileSize));
      if (zone.pathKind == DB_ZONE_MOD) {
        Com_sprintf(name, sizeof(name), "%s%s/%s", names[0] ? " " : "", Cvar_VariableString("fs_game"), zone.name);
      } else {
        Com_sprintf(name, sizeof(name), "%s%s", names[0] ? " " : "", zone.name);
      }
    }
    DB_AppendBounded(checksums, size, sum);
    DB_AppendBounded(names, size, name);
  }
}

int DB_GetArPathForZone(const char *zoneName, int size, char *path) {
  if (size <= 0) return 0;
  path[0] = '\0';
  const char *base = strrchr(zoneName, '/');
  base = base ? base + 1 : zoneName;
  char name[ZONE_NAME_CHARS];
  Ar_strncpyz(name, base, sizeof(name));
  const size_t len = strlen(name);
  bool load = false;
  if (len > 5 && !Ar_stricmp(name + len - 5, "_load")) {
    name[len - 5] = '\0';
    load = true;
  }
  const int slot = DB_FindZoneSlot(name);
  if (slot < 0) return 0;
  if (load) Ar_strncat(name, sizeof(name), "_load");
  DB_BuildArPath(name, g_zones[slot].pathKind, size, path);
  return path[0] != '\0';
}

arboolean DB_DiscardBspWeapons() { return db_nobspweapon && db_nobspweapon->current.enabled; }

