// Archive reference bookkeeping of the search path: the reference bits and the list of archives
// referenced since the level started, the additional pure checksums of "addkxdheaders" files, and
// the server's archive name lists (emptied at shutdown).
#include <cstdlib>
#include <cstring>

#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/fs_local.h"
#include "core/sys_thread.h"

// Tracks which archives and checksums take part in the pure-server exchange and turns them into
// space-separated lists, or reads such lists back. References collect in a linked list as archives
// are used, while the loaded lists are rebuilt on each call by walking the search path. The
// additional checksums must be computed after the search path is filled, because their names come
// from the archives' entries. Walks over the search path and changes to the reference list hold
// CRITSECT_FILESYSTEM, which some methods take again through a nested call, so it has to be
// re-entrant.
int *fs_additionalPureChecksums;
int fs_additionalPureChecksumCount;

namespace {

// One archive a file was opened from (in order of first reference).
struct kxdPureCheck_t {
  kxdPureCheck_t *next;
  int checksum;
  char baseName[256];
  char gameName[256];
};
// 4 + 4 + 256 + 256 bytes: this holds only with 4-byte pointers. With 8-byte ones the entry would
// be padded to 528 and the build stops here.
static_assert(sizeof(kxdPureCheck_t) == 520, "referenced-archive entry layout");

kxdPureCheck_t *fs_kxdPureChecks;

constexpr int kMaxServerKxds = 1024;
// "addkxdheaders" files are small key blocks; larger ones are not checksummed.
constexpr int kMaxAddHeaderFileSize = 16383;
constexpr char kAddHeadersPrefix[] = "addkxdheaders";

// Parallel to fs_serverKxdNames: index i of both describes the same archive, and only the first
// fs_numServerKxds entries count.
int fs_serverKxds[kMaxServerKxds];
const char *fs_serverKxdNames[kMaxServerKxds];
int fs_numServerKxds;
const char *fs_serverReferencedKxdNames[kMaxServerKxds];
int fs_numServerReferencedKxds;
const char *fs_serverReferencedFFNames[kMaxServerKxds];
int fs_numServerReferencedFFs;

// Frees the strings the table owns and leaves it empty, so a second call does nothing. Names
// stored in these tables must therefore be allocated copies, as CopyString makes them.
void FS_ShutdownReferencedFiles(int *count, const char **names) {
  for (int i = 0; i < *count; i++) {
    if (names[i]) FreeString(names[i]);
    names[i] = nullptr;
  }
  *count = 0;
}

// The distinct "addkxdheaders" entry names of every archive, in the order of an open-addressing
// set of 2 * fs_packFiles slots. Null-terminated zone array, or null when there is none.
const char **FS_ListFilesInPackDirectory(int *count) {
  *count = 0;
  if (fs_packFiles <= 0) return nullptr;
  // Twice the total entry count keeps at least half of the slots empty, so probing always ends.
  // The slot count also decides the order of the result: changing it reorders the additional
  // checksums.
  int slots = fs_packFiles * 2;
  // The probing below takes a null slot for a free one, so this relies on Z_Malloc returning
  // zeroed memory.
  auto **set = static_cast<const char **>(Z_Malloc(static_cast<int>(slots * sizeof(char *))));
  for (searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
    if (!sp->pack) continue;
    for (int i = 0; i < sp->pack->numFiles; i++) {
      const char *name = sp->pack->entries[i].name;
      size_t len = strlen(name);
      // Names ending in a slash are directory entries and have no content to checksum.
      if (!len || name[len - 1] == '/') continue;
      if (Ar_stricmpn(name, kAddHeadersPrefix, static_cast<int>(sizeof(kAddHeadersPrefix) - 1))) continue;
      // The hash is masked to 31 bits, so the remainder is never negative. It stops at the first
      // dot: "addkxdheaders.a" and "addkxdheaders.b" start at the same slot, and the second moves
      // on to the next free one.
      int slot = FS_HashFileNameFull(name) % slots;
      while (set[slot] && Ar_stricmp(set[slot], name)) slot = (slot + 1) % slots;
      if (!set[slot] && *count < slots) {
        // The pointer is borrowed from the archive's entry table. The caller frees the array but
        // not the names, and must not use them once the archive is gone.
        set[slot] = name;
        (*count)++;
      }
    }
  }
  if (!*count) {
    Z_Free(set);
    return nullptr;
  }
  auto **list = static_cast<const char **>(Z_Malloc(static_cast<int>((*count + 1) * sizeof(char *))));
  int n = 0;
  for (int i = 0; i < slots; i++) {
    if (set[i]) list[n++] = set[i];
  }
  Z_Free(set);
  return list;
}

}  // namespace

void FS_ClearPakReferences(int flags) {
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  // Zero means every bit: -1 has all bits set, so its complement clears the whole field. With
  // flags 2, a field of 7 becomes 5.
  if (!flags) flags = -1;
  for (searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
    if (sp->pack) sp->pack->referenced &= ~flags;
  }
}

// Appends the archive unless an entry with the same checksum and base name (in any letter case) is
// there already. The game directory is not compared.
void FS_AddKxdPureCheckReference(searchpath_t *search) {
  if (!search->pack || search->localized) return;
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  // Walking the links rather than the entries leaves link at the terminating null pointer, so an
  // empty list and an append at the tail need no separate cases.
  kxdPureCheck_t **link = &fs_kxdPureChecks;
  for (; *link; link = &(*link)->next) {
    if ((*link)->checksum == search->pack->checksum && !Ar_stricmp((*link)->baseName, search->pack->baseName)) return;
  }
  auto *entry = static_cast<kxdPureCheck_t *>(Z_Malloc(sizeof(kxdPureCheck_t)));
  entry->checksum = search->pack->checksum;
  Ar_strncpyz(entry->baseName, search->pack->baseName, sizeof(entry->baseName));
  Ar_strncpyz(entry->gameName, search->pack->gameName, sizeof(entry->gameName));
  *link = entry;
}

void FS_ShutdownKxdPureCheckReferences() {
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  kxdPureCheck_t *next;
  for (kxdPureCheck_t *e = fs_kxdPureChecks; e; e = next) {
    next = e->next;
    Z_Free(e);
  }
  fs_kxdPureChecks = nullptr;
}

void FS_InitLocalizedKxdPureChecksums() {
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  FS_FreeAdditionalPureChecksums();
  int count;
  const char **names = FS_ListFilesInPackDirectory(&count);
  if (!names) {
    // Without any such file there are no additional checksums to offer, and pure mode is switched
    // off.
    Cvar_Set2("sv_pure", "0", qfalse);
    return;
  }
  fs_additionalPureChecksums = static_cast<int *>(Z_Malloc(static_cast<int>(count * sizeof(int))));
  fs_additionalPureChecksumCount = count;
  static char data[kMaxAddHeaderFileSize + 1];
  for (int i = 0; i < count; i++) {
    FileHandle f;
    int len = FS_FOpenFileRead(names[i], &f);
    // A file that cannot be opened keeps its place with the value 0, so the later checksums do not
    // shift.
    if (!f) continue;
    // The limit is one byte less than the buffer. As only multiples of 4 count, the longest file
    // that yields a checksum has 16380 bytes.
    if (len >= 1 && len <= kMaxAddHeaderFileSize) {
      int got = FS_Read(data, len, f);
      // The key is a run of 32-bit words: anything else contributes 0.
      if (got > 0 && got % 4 == 0) fs_additionalPureChecksums[i] = Com_BlockChecksumKey32(data, got, fs_checksumFeed);
    }
    FS_FCloseFile(f);
  }
  Z_Free(names);
}

void FS_FreeAdditionalPureChecksums() {
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  if (fs_additionalPureChecksums) Z_Free(fs_additionalPureChecksums);
  fs_additionalPureChecksums = nullptr;
  fs_additionalPureChecksumCount = 0;
}

void FS_ShutdownServerKxdNames() {
  FS_ShutdownReferencedFiles(&fs_numServerKxds, fs_serverKxdNames);
  memset(fs_serverKxds, 0, sizeof(fs_serverKxds));
}

void FS_ShutdownServerReferencedKxds() {
  FS_ShutdownReferencedFiles(&fs_numServerReferencedKxds, fs_serverReferencedKxdNames);
}

void FS_ShutdownServerReferencedFFs() {
  FS_ShutdownReferencedFiles(&fs_numServerReferencedFFs, fs_serverReferencedFFNames);
}

namespace {

constexpr int kReferencedListSize = 8192;  // FS_ReferencedPaks builds both lists in this much

// Archives the published lists are made of: every archive of the search path but the localized.
bool FS_IsListedPack(const searchpath_t *sp) { return sp->pack && !sp->localized; }

}  // namespace

// Archive checksums come first in search path order, then the additional ones, each followed by a
// space: 5 and 7 with an additional 9 give "5 7 9 ".
void FS_LoadedKxdPureChecksums(char *out, int size) {
  if (size <= 0) return;
  out[0] = 0;
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  for (searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
    if (FS_IsListedPack(sp)) Ar_strncat(out, size, va("%i ", sp->pack->pureChecksum));
  }
  for (int i = 0; i < fs_additionalPureChecksumCount; i++) {
    Ar_strncat(out, size, va("%i ", fs_additionalPureChecksums[i]));
  }
}

// Both strings are filled in the same pass, so the nth checksum belongs to the nth name; size is
// the capacity of each buffer.
void FS_LoadedPaks(char *checksums, char *names, int size) {
  if (size <= 0) return;
  checksums[0] = 0;
  names[0] = 0;
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  for (searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
    if (!FS_IsListedPack(sp)) continue;
    if (checksums[0]) Ar_strncat(checksums, size, " ");
    Ar_strncat(checksums, size, va("%i", sp->pack->checksum));
    if (names[0]) Ar_strncat(names, size, " ");
    Ar_strncat(names, size, sp->pack->baseName);
  }
}

void FS_ReferencedPaks(char *checksums, char *names, int size) {
  static char sums[kReferencedListSize];
  static char list[kReferencedListSize];
  sums[0] = 0;
  list[0] = 0;
  const char *game = FS_CvarString(fs_gameDirVar);
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  for (kxdPureCheck_t *e = fs_kxdPureChecks; e; e = e->next) {
    // The mod's own archives are left to the second loop, which adds them whether or not they were
    // referenced. Without a mod, game is empty and nothing is skipped.
    if (game[0] && !Ar_stricmp(e->gameName, game)) continue;
    Ar_strncat(sums, sizeof(sums), va("%i ", e->checksum));
    if (list[0]) Ar_strncat(list, sizeof(list), " ");
    Ar_strncat(list, sizeof(list), va("%s/%s", e->gameName, e->baseName));
  }
  // The mod's own archives and the user maps go first, so that clients fetch them before the rest.
  if (game[0]) {
    for (searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
      if (!FS_IsListedPack(sp)) continue;
      const pack_t *pack = sp->pack;
      if (strstr(pack->baseName, "_svr_")) continue;
      if (Ar_stricmp(pack->gameName, game) && Ar_stricmpn(pack->gameName, "usermaps", 8)) continue;
      // Both lists are extended at the front in step, so they stay paired, but these archives end
      // up in reverse search path order: a, then b, is listed as b, a.
      Ar_strfrontcat(sums, sizeof(sums), va("%i ", pack->checksum));
      Ar_strfrontcat(list, sizeof(list), va("%s/%s ", pack->gameName, pack->baseName));
    }
  }
  if (size <= 0) return;
  Ar_strncpyz(checksums, sums, size);
  Ar_strncpyz(names, list, size);
}

// Accepts a path in any letter case if it names an archive of the search path (localized ones
// too), one of the fixed zone files of the current mod, or something below "usermaps/".
arboolean FS_VerifyPak(const char *path) {
  char wanted[MAX_OSPATH];
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  for (searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
    if (!sp->pack) continue;
    Com_sprintf(wanted, sizeof(wanted), "%s/%s.kxd", sp->pack->gameName, sp->pack->baseName);
    if (!Ar_stricmp(wanted, path)) return qtrue;
  }
  static const char *const kDownloadableZones[] = {
      "%s/mod.ff", "%s/common_mp.ff", "%s/localized_common_mp.ff", "%s/code_post_gfx_mp.ff",
      "%s/localized_code_post_gfx_mp.ff",
  };
  const char *game = FS_CvarString(fs_gameDirVar);
  for (const char *fmt : kDownloadableZones) {
    Com_sprintf(wanted, sizeof(wanted), fmt, game);
    if (!Ar_stricmp(wanted, path)) return qtrue;
  }
  // The prefix alone would also admit "usermaps/../x", hence the test for "..".
  if (!Ar_stricmpn(path, "usermaps/", 9) && !strstr(path, "..") && !strchr(path, ';')) return qtrue;
  return qfalse;
}

void FS_PureServerSetLoadedKxds(const char *checksums, const char *names) {
  Cmd_TokenizeString(checksums);
  int c = Cmd_Argc();
  if (c > kMaxServerKxds) c = kMaxServerKxds;
  int sums[kMaxServerKxds];
  // The numbers are copied out because the names are tokenized next and take over Cmd_Argv.
  for (int i = 0; i < c; i++) sums[i] = atoi(Cmd_Argv(i));
  Cmd_EndTokenizedString();

  Cmd_TokenizeString(names);
  int d = Cmd_Argc();
  if (d > kMaxServerKxds) d = kMaxServerKxds;
  if (c != d) {
    // The tokenizer is released before the error is raised, since the code below counts on
    // Com_Error not returning.
    Cmd_EndTokenizedString();
    Com_Error(ERR_FATAL, "kxd sum/name mismatch");
  }
  // An unchanged list is kept as it is, which spares freeing and copying every name again. Order
  // matters, and names are compared with letter case.
  bool same = c == fs_numServerKxds;
  for (int i = 0; same && i < c; i++) {
    same = sums[i] == fs_serverKxds[i] && fs_serverKxdNames[i] && !strcmp(fs_serverKxdNames[i], Cmd_Argv(i));
  }
  if (!same) {
    // The old strings must be freed before their slots are overwritten; this also resets the
    // count, which is set again once all entries are in place.
    FS_ShutdownServerKxdNames();
    for (int i = 0; i < c; i++) {
      fs_serverKxds[i] = sums[i];
      fs_serverKxdNames[i] = CopyString(Cmd_Argv(i));
    }
    fs_numServerKxds = c;
  }
  Cmd_EndTokenizedString();
}
