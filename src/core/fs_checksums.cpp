// Per-file checksum records sent with downloads (block CRCs of 2 MB blocks), kept in a cache of
// 512 records with a name hash, and the OS and game paths of zone files. Main thread.
#include <cstring>
#include <memory>

#include "core/arshared.h"
#include "core/common.h"
#include "core/crc32.h"
#include "core/filesystem.h"
#include "core/fs_local.h"

namespace {

// Computes CRCs of whole files and their blocks, caches them, and turns zone names into file
// paths. FS_CalculateChecksumForFile fills a record and points a hash slot at it;
// FS_WriteChecksumInfo later copies the record out, so the calculation has to come first. A record
// with length 0 is free. Names with the same hash share one slot, so a lookup also compares the
// name.
constexpr int kChecksumRecords = 512;
constexpr int kChecksumHashSize = 2048;
// A full cache recycles its upper half and keeps the first 255 records, which are the oldest and
// usually the map's own archives.
constexpr int kRecycleFirst = 255;
constexpr int kRecycleLast = 510;

fileChecksumInfo_t fscrcsums[kChecksumRecords];
fileChecksumInfo_t *fscrcsumsHash[kChecksumHashSize];

}  // namespace

// The record returned may be empty: the caller compares its length with the wanted one to tell a
// hit from a record to fill. A known name with a new length gets its old record back wiped, so it
// does not take up a second one.
fileChecksumInfo_t *FS_FindChecksumForFile(const char *name, int length) {
  for (fileChecksumInfo_t &rec : fscrcsums) {
    if (!rec.length || strcmp(rec.filename, name)) continue;
    if (rec.length != length) memset(&rec, 0, sizeof(rec));
    return &rec;
  }
  for (fileChecksumInfo_t &rec : fscrcsums) {
    if (!rec.length) return &rec;
  }
  Com_PrintError(CON_CHANNEL_FILES, "Exceeded number of maximum files for checksumming\n");
  fileChecksumInfo_t *first = &fscrcsums[kRecycleFirst];
  fileChecksumInfo_t *last = &fscrcsums[kRecycleLast];
  memset(first, 0, (last - first + 1) * sizeof(*first));
  // Slots into the freed range must go too, or they would lead to records soon reused for other
  // names.
  for (fileChecksumInfo_t *&slot : fscrcsumsHash) {
    if (slot >= first && slot <= last) slot = nullptr;
  }
  return first;
}

// Returns the file's length, or 0 when it is missing or empty. The same name and length make a
// hit, and the contents are then not read again.
int FS_CalculateChecksumForFile(const char *name, int *crc) {
  *crc = 0;
  FileHandle f;
  int length = FS_SV_FOpenFileRead(name, &f);
  if (!f) return 0;
  if (length <= 0) {
    FS_FCloseFile(f);
    return length < 0 ? 0 : length;
  }
  fileChecksumInfo_t *rec = FS_FindChecksumForFile(name, length);
  if (rec->length == length) {
    *crc = static_cast<int>(rec->crc32);
    FS_FCloseFile(f);
    return length;
  }
  memset(rec, 0, sizeof(*rec));
  std::unique_ptr<char[]> block(new char[FS_CHECKSUM_BLOCK_SIZE]);
  uint32_t whole = 0;
  int remaining = length;
  for (int i = 0; i < FS_CHECKSUM_BLOCKS && remaining > 0; i++) {
    int want = remaining < FS_CHECKSUM_BLOCK_SIZE ? remaining : FS_CHECKSUM_BLOCK_SIZE;
    int got = FS_Read(block.get(), want, f);
    if (got <= 0) break;
    // A block's CRC starts from 0 and can be checked alone, while the whole-file CRC continues
    // from the previous block. A 5 MB file gives blocks of 2, 2 and 1 MB.
    rec->blockCrc[i] = crc32_16bytes(block.get(), got, 0);
    whole = crc32_16bytes(block.get(), got, whole);
    remaining -= got;
  }
  rec->length = length;
  rec->crc32 = whole;
  Ar_strncpyz(rec->filename, name, sizeof(rec->filename));
  fscrcsumsHash[FS_HashFileName(name, kChecksumHashSize)] = rec;
  *crc = static_cast<int>(whole);
  FS_FCloseFile(f);
  return length;
}

int FS_WriteChecksumInfo(const char *name, void *out, int size) {
  const fileChecksumInfo_t *rec = fscrcsumsHash[FS_HashFileName(name, kChecksumHashSize)];
  if (!rec || !rec->length) return 0;
  if (size < static_cast<int>(sizeof(fileChecksumInfo_t))) {
    Com_PrintError(CON_CHANNEL_FILES, "FS_WriteChecksumInfo(): Insufficient buffer size. Expected %d but got %d\n",
                   static_cast<int>(sizeof(fileChecksumInfo_t)), size);
    return 0;
  }
  // Another name with the same hash holds the slot, so the records are searched for this one.
  if (strcmp(rec->filename, name)) {
    rec = nullptr;
    for (const fileChecksumInfo_t &r : fscrcsums) {
      if (r.length && !strcmp(r.filename, name)) {
        rec = &r;
        break;
      }
    }
    if (!rec) return 0;
  } else {
    Com_Printf(CON_CHANNEL_FILES, "Writing %s len %d\n", name, rec->length);
  }
  memcpy(out, rec, sizeof(*rec));
  return sizeof(*rec);
}

void FS_ClearChecksumCache() {
  memset(fscrcsums, 0, sizeof(fscrcsums));
  memset(fscrcsumsHash, 0, sizeof(fscrcsumsHash));
}

// ---- Zone-file paths ----

namespace {

// The user-map folder of a zone: the name before its first "_load" ("mp_x_load" lives in mp_x).
void DB_UserMapName(const char *name, char *map, int size) {
  Ar_strncpyz(map, name, size);
  char *load = strstr(map, "_load");
  if (load) *load = 0;
}

}  // namespace

// A common zone is looked for in zone/ first, then in the current language's folder. The user map
// "mp_x_load" gives usermaps/mp_x/mp_x_load.ff. For an unlisted kind the name itself comes back
// and out is not written.
const char *DB_BuildOSPath(const char *name, int kind, int size, char *out) {
  char qpath[MAX_OSPATH];
  char map[64];
  switch (kind) {
    case DB_ZONE_COMMON:
      Com_sprintf(qpath, sizeof(qpath), "zone/%s.ff", name);
      if (FS_SV_GetFilepath(qpath, out, size)) return out;
      Com_sprintf(qpath, sizeof(qpath), "zone/%s/%s.ff", SEH_GetLanguageName(SEH_GetCurrentLanguage()), name);
      break;
    case DB_ZONE_MOD:
      Com_sprintf(qpath, sizeof(qpath), "%s/%s.ff", FS_CvarString(fs_gameDirVar), name);
      break;
    case DB_ZONE_USERMAP:
      DB_UserMapName(name, map, sizeof(map));
      Com_sprintf(qpath, sizeof(qpath), "%s/%s/%s.ff", "usermaps", map, name);
      break;
    default:
      return name;
  }
  return FS_SV_GetFilepath(qpath, out, size);
}

// Gives the path relative to the roots; found only serves to test whether the common zone exists
// outside the language folder.
int DB_BuildArPath(const char *name, int kind, int size, char *out) {
  char test[MAX_OSPATH];
  char found[MAX_OSPATH];
  char map[64];
  switch (kind) {
    case DB_ZONE_COMMON:
      Com_sprintf(test, sizeof(test), "zone/%s.ff", name);
      if (FS_SV_GetFilepath(test, found, sizeof(found))) return Com_sprintf(out, size, "zone/%s.ff", name);
      return Com_sprintf(out, size, "zone/%s/%s.ff", SEH_GetLanguageName(SEH_GetCurrentLanguage()), name);
    case DB_ZONE_MOD:
      return Com_sprintf(out, size, "%s/%s.ff", FS_CvarString(fs_gameDirVar), name);
    case DB_ZONE_USERMAP:
      DB_UserMapName(name, map, sizeof(map));
      return Com_sprintf(out, size, "%s/%s/%s.ff", "usermaps", map, name);
    case DB_ZONE_BARE:
      return Com_sprintf(out, size, "%s.ff", name);
    default:
      return kind;
  }
}
