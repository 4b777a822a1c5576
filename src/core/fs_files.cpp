// The handle table and its pools, OS path building, opening game files through the search path
// (loose files and archive entries), files of the current game directory, and the operations on
// an open handle. Files below the roots without a game directory and by OS path: fs_ospath.cpp.
#include <unzip.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/fs_local.h"
#include "core/sys_privatefile.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"

// Maps small integer handles to open streams and archive readers, and runs reads, writes and
// closes through that table. An open takes CRITSECT_FILESYSTEM, picks a free slot from the
// caller's pool and stores the stream in it; FS_FCloseFile closes the stream and zeroes the slot,
// which frees it. Reads walk fs_searchpaths and take the first node that has the name, while
// writes go below fs_homepath in the current game directory. Functions call each other with the
// lock held, so it has to be re-entrant. Handle 0 means no file, and the extra element makes index
// MAX_FILE_HANDLES valid.
fileHandleData_t fsh[MAX_FILE_HANDLES + 1];

namespace {

// Count of buffers handed out by FS_ReadOpenedFile and not yet given back through FS_FreeFile or
// FS_FreeFileKeepBuf. It is read and changed under the filesystem lock.
int fs_loadStack;

// Archive entries can only be read forward: a seek reads and drops the bytes in steps this big.
constexpr int kZipSeekStep = 65536;
constexpr int kPrintfBufferSize = 4096;

struct PoolRange {
  int first;
  int last;
};

// The ranges do not overlap, so one pool cannot use up the slots of another. FS_POOL_THREAD2 gets
// the default range, a single slot, and can therefore hold one open file at a time; the same goes
// for FS_POOL_APPEND.
PoolRange FS_PoolSlots(int pool) {
  switch (pool) {
    case FS_POOL_MAIN: return {1, 48};
    case FS_POOL_THREAD1: return {49, 61};
    case FS_POOL_APPEND: return {63, 63};
    default: return {62, 62};
  }
}

bool FS_ValidOpenHandle(FileHandle f) { return f > 0 && f <= MAX_FILE_HANDLES && fsh[f].file; }

void FS_StripOneTrailingSeparator(char *path) {
  size_t len = strlen(path);
  if (len && (path[len - 1] == '/' || path[len - 1] == '\\')) path[len - 1] = '\0';
}

// Takes a slot of the pool and writes the name into it; the caller holds the lock until it has
// stored the file in the slot (a slot is free while its file is null).
FileHandle FS_TakeHandle(int pool, const char *name) {
  // The slot is not marked as taken here. If the open fails later, file is still null and the slot
  // stays free, with no cleanup beyond a leftover name.
  FileHandle h = FS_HandleForFileForThread(pool);
  if (h) {
    Ar_strncpyz(fsh[h].name, name, sizeof(fsh[h].name));
    fsh[h].unique = 0;
    fsh[h].handleSync = 0;
    fsh[h].zipFile = 0;
    fsh[h].streamed = 0;
  }
  return h;
}

// Returns 1 for an empty entry, since callers that only probe for a file read 0 as "not here". An
// entry too large for an int gives -1, which the callers turn into 1 because the entry does exist.
int FS_EntrySize(const unz_file_info &info) {
  // Sizes come from the archive's directory: one that does not fit in an int cannot be loaded.
  if (info.uncompressed_size > 0x7FFFFFFEu) return -1;
  return info.uncompressed_size ? static_cast<int>(info.uncompressed_size) : 1;
}

// Looks a name up in one node. With file null only tells whether it is there (a length, 0 for a
// node of another language, -1 when absent); otherwise opens it with a slot of the pool.
int FS_FOpenFileReadDir(const char *filename, searchpath_t *search, FileHandle *file, int uniqueFILE, int pool) {
  if (!filename) Com_Error(ERR_FATAL, "FS_FOpenFileRead: NULL 'filename' parameter passed");
  if (filename[0] == '/' || filename[0] == '\\') filename++;
  // Two dots are refused anywhere in the name, so "a..b" fails here although FS_IsSafeGamePath
  // accepts it. *file is not written on this path: the caller has to zero it beforehand.
  if (strstr(filename, "..") || strstr(filename, "::")) return file ? -1 : 0;

  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  if (!file) {
    if (search->localized && !FS_CvarInt(fs_ignoreLocalized) && search->language != SEH_GetCurrentLanguage()) {
      return 0;
    }
    if (search->pack) {
      pack_t *pack = search->pack;
      fileInPack_t *entry = FS_FindInPack(pack, filename);
      if (!entry) return -1;
      // The entry's place is known: no scan of the directory as unzLocateFile would do.
      unz_file_info info;
      if (unzSetOffset(pack->reader, entry->pos) != UNZ_OK ||
          unzGetCurrentFileInfo(pack->reader, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        Com_PrintWarning(CON_CHANNEL_FILES, "Read error in Zip-file: %s\n", pack->fileName);
        // The directory lists the entry, so it counts as present even though its size could not be
        // read.
        return 1;
      }
      int size = FS_EntrySize(info);
      return size < 0 ? 1 : size;
    }
    char netpath[MAX_OSPATH];
    // Quiet, so an overlong path is a miss in this node and the search goes on instead of ending
    // in a fatal error.
    FS_BuildOSPathForThread(search->dir->path, search->dir->gamedir, filename, netpath, qtrue);
    if (!netpath[0]) return -1;
    FILE *f = FS_OpenOSFile(netpath, FS_RootPrefixLength(search->dir->path), "rb");
    if (!f) return -1;
    int len = FS_OpenedStreamLength(f);
    fclose(f);
    // An empty loose file reports 1, which lets a caller testing for a length above 0 see it as
    // found.
    return len ? len : 1;
  }

  *file = 0;
  // The slot is taken before the name is looked up. The early returns below leave its file null,
  // so nothing has to be given back.
  FileHandle h = FS_TakeHandle(pool, filename);
  if (!h) return -1;
  fsh[h].unique = uniqueFILE;

  if (search->pack) {
    pack_t *pack = search->pack;
    fileInPack_t *entry = FS_FindInPack(pack, filename);
    if (!entry) return -1;
    // The first file opened from a pack marks it as referenced, and the bit keeps the reference
    // from being added twice. Files with an extension from FS_FilesAreLoadedGlobally do not count.
    if (!(pack->referenced & 1) && !FS_FilesAreLoadedGlobally(filename)) {
      pack->referenced |= 1;
      FS_AddKxdPureCheckReference(search);
    }
    void *reader = pack->reader;
    // A unique handle gets a reader of its own, which FS_FCloseFile closes with it. Other handles
    // borrow the pack's reader, which must stay open after they are closed.
    if (uniqueFILE) {
      reader = FS_OpenZipReader(pack->fileName);
      if (!reader) Com_Error(ERR_FATAL, "Couldn't open %s", pack->fileName);
    }
    fsh[h].file = reader;
    fsh[h].zipFile = 1;
    // The entry's information is read while the reader still holds its directory record: read
    // after the open (which reads the entry's local header far from the directory) it would cost
    // another read of the archive, and the data a third.
    const bool positioned = unzSetOffset(reader, entry->pos) == UNZ_OK;
    unz_file_info info;
    int size = -1;
    if (unzGetCurrentFileInfo(reader, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK) size = FS_EntrySize(info);
    if (!positioned || FS_OpenZipEntryForHandle(h) != UNZ_OK) {
      Com_PrintError(CON_CHANNEL_FILES, "FS_FOpenFileReadDir: Failed to open Zip-File\n");
    }
    // FS_Seek goes back to this position to start the entry again from its first byte.
    fsh[h].zipFilePos = static_cast<int>(entry->pos);
    *file = h;
    if (FS_DebugLevel()) FS_DebugPrint("^4FS_FOpenFileRead: %s (found in '%s')\n", filename, pack->fileName);
    if (size < 0) {
      Com_PrintWarning(CON_CHANNEL_FILES, "Read error in Zip-file: %s\n", pack->fileName);
      size = 1;
    }
    fsh[h].fileSize = size;
    return size;
  }

  char netpath[MAX_OSPATH];
  // Only the main pool may raise the fatal error for an overlong path; for the other pools the
  // file simply counts as not found.
  FS_BuildOSPathForThread(search->dir->path, search->dir->gamedir, filename, netpath, pool != FS_POOL_MAIN);
  if (!netpath[0]) return -1;
  FILE *f = FS_OpenOSFile(netpath, FS_RootPrefixLength(search->dir->path), "rb");
  if (!f) return -1;
  fsh[h].file = f;
  fsh[h].zipFile = 0;
  *file = h;
  if (FS_DebugLevel()) {
    FS_DebugPrint("^4FS_FOpenFileRead: %s (found in '%s/%s')\n", filename, search->dir->path, search->dir->gamedir);
  }
  // An empty loose file gives 0 here, not 1 as in the probe above, so success has to be read from
  // *file and not from the length.
  return FS_OpenedStreamLength(f);
}

int FS_FOpenFileReadForThread(const char *filename, FileHandle *file, int pool) {
  FS_CheckFilesystemStarted(false);
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  if (file) *file = 0;
  for (searchpath_t *search = fs_searchpaths; search; search = search->next) {
    int len = FS_FOpenFileReadDir(filename, search, file, 0, pool);
    // With a handle wanted, the handle decides and the length may be 0 or negative. Without one,
    // only a length above 0 ends the search, which also passes over nodes of another language.
    if (file) {
      if (*file) return len;
    } else if (len > 0) {
      return len;
    }
  }
  return -1;
}

// Opens fs_homepath/fs_gamedir/filename for writing or appending.
FileHandle FS_OpenGameDirFile(const char *filename, const char *mode, int pool, const char *debugFmt,
                              bool ownerOnly = false) {
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  const char *home = FS_CvarString(fs_homepath);
  char ospath[MAX_OSPATH];
  FS_BuildOSPathForThread(home, fs_gamedir, filename, ospath, qtrue);
  if (!ospath[0]) return 0;
  if (FS_DebugLevel()) FS_DebugPrint(debugFmt, ospath);
  // The slot comes before the file: mode "wb" empties an existing file, and that must not happen
  // when there is no handle to write through.
  FileHandle h = FS_TakeHandle(pool, filename);
  if (!h) return 0;
  FILE *f = FS_OpenOSFile(ospath, FS_RootPrefixLength(home), mode, ownerOnly);
  if (!f) return 0;
  fsh[h].file = f;
  return h;
}

FileHandle FS_OpenAppend(const char *filename, bool ownerOnly) {
  FS_CheckFilesystemStarted(true);
  // Other threads share the single append slot. While it is in use, a second append there gets a
  // warning and 0, whereas a full main pool raises ERR_DROP.
  return FS_OpenGameDirFile(filename, "ab", Sys_IsMainThread() ? FS_POOL_MAIN : FS_POOL_APPEND,
                            "FS_FOpenFileAppend: %s\n", ownerOnly);
}

}  // namespace

void FS_CheckFilesystemStarted(bool newline) {
  if (!fs_searchpaths) {
    Com_Error(ERR_FATAL, "%s", newline ? "Filesystem call made without initialization\n"
                                       : "Filesystem call made without initialization");
  }
}

int FS_DebugLevel() { return FS_CvarInt(fs_debug); }

// Writes straight to Sys_Print instead of going through Com_Printf.
void FS_DebugPrint(const char *fmt, ...) {
  char msg[kPrintfBufferSize];
  va_list args;
  va_start(args, fmt);
  Ar_vsnprintf(msg, sizeof(msg), fmt, args);
  va_end(args);
  Sys_Print(msg);
}

// Finds the lowest free slot but does not reserve it: until a file is stored there, a second call
// returns the same number. The caller must therefore hold the lock from before this call until the
// store.
FileHandle FS_HandleForFileForThread(int pool) {
  PoolRange range = FS_PoolSlots(pool);
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  for (int i = range.first; i <= range.last; i++) {
    if (!fsh[i].file) {
      if (FS_DebugLevel() > 1) FS_DebugPrint("^4Open filehandle: %d\n", i);
      return i;
    }
  }
  // A full main pool lists the handles to show what is held open, then raises ERR_DROP. The other
  // pools only warn and return 0, so their callers must check for it.
  if (pool == FS_POOL_MAIN) {
    for (int i = 1; i < MAX_FILE_HANDLES; i++) {
      Com_Printf(CON_CHANNEL_FILES, "FILE %2i: '%s' 0x%x\n", i, fsh[i].name,
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(fsh[i].file)));
    }
    Com_Error(ERR_DROP, "FS_HandleForFile: none free");
  }
  Com_PrintWarning(CON_CHANNEL_FILES, "FILE %2i: '%s' 0x%x\n", range.first, fsh[range.first].name,
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(fsh[range.first].file)));
  Com_PrintWarning(CON_CHANNEL_FILES, "FS_HandleForFile: none free (%d)\n", pool);
  return 0;
}

// Takes over the stream: when no slot is free it is closed here, and the caller must not use it
// after a return of 0.
FileHandle FS_HandleForOSFile(FILE *f, const char *name, int pool) {
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  FileHandle h = FS_TakeHandle(pool, name);
  if (!h) {
    fclose(f);
    return 0;
  }
  fsh[h].file = f;
  return h;
}

// Measures by seeking to the end and then restores the position, so it can be called in the middle
// of reading or writing.
int FS_StreamLength(FILE *f) {
  long pos = ftell(f);
  fseek(f, 0, SEEK_END);
  long end = ftell(f);
  fseek(f, pos, SEEK_SET);
  return static_cast<int>(end);
}

// Asks the system for the size first and seeks only when the stream is not reported as a regular
// file.
int FS_OpenedStreamLength(FILE *f) {
  long long size;
  if (!Sys_RegularFileSize(f, &size)) return FS_StreamLength(f);
  // ftell gives -1 for an end past what a long holds.
  return size > LONG_MAX ? -1 : static_cast<int>(size);
}

// Only frees the slot. The stream has to be closed before this, because its pointer is lost here.
void FS_ClearHandle(FileHandle h) { memset(&fsh[h], 0, sizeof(fsh[h])); }

int FS_LoadStack() {
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  return fs_loadStack;
}

void FS_LoadStackInc() {
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  fs_loadStack++;
}

void FS_LoadStackDec() {
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  fs_loadStack--;
}

// Refuses ".." only as a whole component. In "a/../b" the component starts at index 2 and ends at
// index 4, a length of 2 with two dots, so it fails; "a..b/c" passes. A null path passes as well.
arboolean FS_IsSafeGamePath(const char *path) {
  if (!path) return qtrue;
  // A drive prefix means nothing here, but the game's own platform would leave the root with it.
  if (((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) && path[1] == ':') return qfalse;
  if (strstr(path, "::")) return qfalse;
  const char *comp = path;
  for (const char *p = path;; p++) {
    // The terminator ends a component too, so a path that finishes in ".." is checked before the
    // loop stops.
    if (*p == '/' || *p == '\\' || *p == '\0') {
      if (p - comp == 2 && comp[0] == '.' && comp[1] == '.') return qfalse;
      if (!*p) break;
      comp = p + 1;
    }
  }
  return qtrue;
}

// Joins root, game directory and path, so "/data/", "main" and "x.cfg" give "/data/main/x.cfg". An
// empty game directory means the current one. On refusal ospath is an empty string, which callers
// must test before using it; quiet matters only for an overlong result, which is otherwise fatal.
void FS_BuildOSPathForThread(const char *base, const char *game, const char *qpath, char *ospath, int quiet) {
  char root[256];
  char gamedir[256];
  if (!game || !game[0]) game = fs_gamedir;
  if (!qpath) qpath = "";
  // No root means the top of the OS filesystem, which no caller ever means.
  if (!base || !base[0]) {
    ospath[0] = '\0';
    return;
  }
  Ar_strncpyz(root, base, sizeof(root));
  FS_StripOneTrailingSeparator(root);
  Ar_strncpyz(gamedir, game, sizeof(gamedir));
  FS_StripOneTrailingSeparator(gamedir);
  if (!FS_IsSafeGamePath(gamedir) || !FS_IsSafeGamePath(qpath)) {
    ospath[0] = '\0';
    return;
  }
  // Room for the whole join, so that an overlong result is seen rather than cut.
  char temp[sizeof(root) + sizeof(gamedir) + MAX_OSPATH * 4];
  Com_sprintf(temp, sizeof(temp), "%s/%s/%s", root, gamedir, qpath);
  if (strlen(temp) >= MAX_OSPATH) {
    ospath[0] = '\0';
    if (quiet) return;
    Com_Error(ERR_FATAL, "FS_BuildOSPath: os path length exceeded");
  }
  memcpy(ospath, temp, strlen(temp) + 1);
  FS_ReplaceSeparators(ospath);
}

void FS_BuildRootPath(const char *root, const char *name, char *ospath, int quiet) {
  // An empty name has to stop here, because FS_BuildOSPathForThread would put the current game
  // directory in its place.
  if (!name || !name[0]) {
    ospath[0] = '\0';
    return;
  }
  // The name goes in as the game directory with an empty path behind it, which yields
  // "root/name/"; the last slash is then cut off.
  FS_BuildOSPathForThread(root, name, "", ospath, quiet);
  size_t len = strlen(ospath);
  if (len) ospath[len - 1] = '\0';
}

// Index of the first character below the root, the same with or without a trailing separator:
// "/data/" gives 5 + 1 = 6, and so does "/data".
int FS_RootPrefixLength(const char *root) {
  size_t len = strlen(root);
  if (len && (root[len - 1] == '/' || root[len - 1] == '\\')) len--;
  return static_cast<int>(len + 1);
}

FILE *FS_OpenOSFile(const char *ospath, int rootLen, const char *mode, bool ownerOnly) {
  // Works on a copy, since Sys_ResolvePathCase and FS_CreatePath both write into the path they are
  // given.
  char path[MAX_OSPATH];
  Ar_strncpyz(path, ospath, sizeof(path));
  if (mode[0] == 'r') {
    FILE *f = fopen(path, mode);
    // The path is tried as written first, and its case is resolved only when the name was not
    // found. Other errors, such as missing permission, would not be cured by another spelling.
    if (!f && (errno == ENOENT || errno == ENOTDIR) && Sys_ResolvePathCase(path, rootLen)) f = fopen(path, mode);
    // A directory opens as a stream here but is no file: its "length" would be nonsense.
    if (f && Sys_StreamIsDirectory(f)) {
      fclose(f);
      return nullptr;
    }
    return f;
  }
  // Resolved before anything is created, so an existing file or folder that differs only in case
  // is used instead of a second one being made. The result is ignored, as a new file has nothing
  // to match.
  Sys_ResolvePathCase(path, rootLen);
  if (FS_CreatePath(path)) return nullptr;
  if (ownerOnly) return mode[0] == 'a' ? Sys_OpenPrivateAppendFile(path) : Sys_OpenPrivateWriteFile(path);
  return fopen(path, mode);
}

int FS_FOpenFileRead(const char *filename, FileHandle *file) {
  return FS_FOpenFileReadForThread(filename, file, FS_POOL_MAIN);
}

int FS_FOpenFileReadThread1(const char *filename, FileHandle *file) {
  return FS_FOpenFileReadForThread(filename, file, FS_POOL_THREAD1);
}

int FS_FOpenFileReadThread2(const char *filename, FileHandle *file) {
  return FS_FOpenFileReadForThread(filename, file, FS_POOL_THREAD2);
}

int FS_ReadFile(const char *qpath, void **buffer) {
  if (!qpath || !qpath[0]) Com_Error(ERR_FATAL, "FS_ReadFile with empty name\n");
  FileHandle h;
  int len = FS_FOpenFileRead(qpath, &h);
  return FS_ReadOpenedFile(h, len, buffer);
}

// Takes over the handle and closes it on both paths below. With a null buffer only the length is
// returned; otherwise the caller gets memory with a zero byte after the data, so text can be used
// as a string.
int FS_ReadOpenedFile(FileHandle h, int len, void **buffer) {
  if (!h) {
    if (buffer) *buffer = nullptr;
    return -1;
  }
  if (!buffer) {
    FS_FCloseFile(h);
    return len;
  }
  FS_LoadStackInc();
  char *buf = static_cast<char *>(malloc(static_cast<size_t>(len) + 1));
  if (!buf) Sys_OutOfMemError(__FILE__, __LINE__);
  int got = FS_Read(buf, len, h);
  if (got < 0) got = 0;
  // A short read (a damaged archive entry) must not hand out stale heap bytes.
  memset(buf + got, 0, static_cast<size_t>(len - got) + 1);
  FS_FCloseFile(h);
  *buffer = buf;
  return len;
}

// Accepts only memory that came from malloc, as FS_ReadOpenedFile hands out, and lowers the count
// raised there.
void FS_FreeFile(void *buffer) {
  if (!buffer) Com_Error(ERR_FATAL, "FS_FreeFile( NULL )");
  FS_LoadStackDec();
  free(buffer);
}

// Balances the count but leaves the buffer allocated, so releasing it remains the caller's task.
void FS_FreeFileKeepBuf() { FS_LoadStackDec(); }

arboolean FS_Which(const char *filename, searchpath_t *search) {
  if (FS_FOpenFileReadDir(filename, search, nullptr, 0, FS_POOL_MAIN) <= 0) return qfalse;
  if (search->pack) {
    Com_Printf(CON_CHANNEL_FILES, "File \"%s\" found in \"%s\"\n", filename, search->pack->fileName);
  } else {
    char netpath[MAX_OSPATH];
    FS_BuildOSPathForThread(search->dir->path, search->dir->gamedir, filename, netpath, qtrue);
    Com_Printf(CON_CHANNEL_FILES, "File \"%s\" found at \"%s\"\n", filename, netpath);
  }
  return qtrue;
}

FileHandle FS_FOpenFileWrite(const char *filename) {
  FS_CheckFilesystemStarted(true);
  return FS_OpenGameDirFile(filename, "wb", FS_POOL_MAIN, "FS_FOpenFileWrite: %s\n");
}

FileHandle FS_FOpenFileAppend(const char *filename) { return FS_OpenAppend(filename, false); }

FileHandle FS_FOpenFileAppendPrivate(const char *filename) { return FS_OpenAppend(filename, true); }

FileHandle FS_FOpenFileWritePrivate(const char *filename) {
  FS_CheckFilesystemStarted(true);
  return FS_OpenGameDirFile(filename, "wb", FS_POOL_MAIN, "FS_FOpenFileWrite: %s\n", true);
}


// Returns -1 when the file cannot be opened and 0 when the write fails. With a size of 0 the file
// is still created or emptied.
int FS_WriteFile(const char *qpath, const void *buffer, int size) {
  if (!qpath || !buffer) Com_Error(ERR_FATAL, "FS_WriteFile: NULL parameter");
  FileHandle f = FS_FOpenFileWrite(qpath);
  if (!f) {
    Com_Printf(CON_CHANNEL_FILES, "Failed to open %s\n", qpath);
    return -1;
  }
  int written = FS_Write(buffer, size, f);
  FS_FCloseFile(f);
  return written;
}

// FS_READ returns the file's length; the write and append modes return 0, or -1 on failure. Only
// FS_READ accepts a null f, to ask whether the file exists.
int FS_FOpenFileByMode(const char *qpath, FileHandle *f, int mode) {
  int result;
  arboolean sync = qfalse;
  switch (mode) {
    case FS_READ:
      result = FS_FOpenFileRead(qpath, f);
      break;
    case FS_WRITE:
      *f = FS_FOpenFileWrite(qpath);
      result = *f ? 0 : -1;
      break;
    case FS_APPEND_SYNC:
      sync = qtrue;
      [[fallthrough]];
    case FS_APPEND:
      *f = FS_FOpenFileAppend(qpath);
      result = *f ? 0 : -1;
      break;
    default:
      Com_Error(ERR_FATAL, "FSH_FOpenFile: bad mode");
  }
  if (f && *f) {
    fsh[*f].fileSize = result;
    fsh[*f].streamed = 0;
    fsh[*f].handleSync = sync;
  }
  return result;
}

// May return less than len. With 60 bytes left and len 100, the first fread gives 60, the next two
// give 0, and 60 is returned. One empty read is tolerated in the whole call, not one after each
// success. For an archive entry the result can be negative.
int FS_Read(void *buffer, int len, FileHandle f) {
  if (!FS_ValidOpenHandle(f) || len <= 0) return 0;
  if (fsh[f].zipFile) return FS_ReadZipEntry(f, buffer, len);
  FILE *stream = static_cast<FILE *>(fsh[f].file);
  char *buf = static_cast<char *>(buffer);
  int remaining = len;
  bool triedOnce = false;
  while (remaining) {
    size_t got = fread(buf, 1, static_cast<size_t>(remaining), stream);
    if (got == 0) {
      if (triedOnce) return len - remaining;
      triedOnce = true;
      continue;
    }
    remaining -= static_cast<int>(got);
    buf += got;
  }
  return len;
}

int FS_Read2(void *buffer, int len, FileHandle f) { return FS_Read(buffer, len, f); }

// Returns len or 0, never a partial count. After a 0, part of the data may already have been
// written, because a second empty fwrite gives up whatever went before.
int FS_Write(const void *buffer, int len, FileHandle h) {
  if (!FS_ValidOpenHandle(h) || fsh[h].zipFile || len <= 0) return 0;
  FILE *f = static_cast<FILE *>(fsh[h].file);
  const char *buf = static_cast<const char *>(buffer);
  int remaining = len;
  bool triedOnce = false;
  while (remaining) {
    size_t written = fwrite(buf, 1, static_cast<size_t>(remaining), f);
    if (written == 0) {
      if (triedOnce) {
        Com_Printf(CON_CHANNEL_FILES, "FS_Write: 0 bytes written\n");
        return 0;
      }
      triedOnce = true;
      continue;
    }
    remaining -= static_cast<int>(written);
    buf += written;
  }
  // Hands the data to the system after the write, so it does not wait in the stream's buffer if
  // the program dies.
  if (fsh[h].handleSync) fflush(f);
  return len;
}

void FS_Printf(FileHandle h, const char *fmt, ...) {
  char msg[kPrintfBufferSize];
  va_list args;
  va_start(args, fmt);
  Ar_vsnprintf(msg, sizeof(msg), fmt, args);
  va_end(args);
  FS_Write(msg, static_cast<int>(strlen(msg)), h);
}

// Returns 1 for a line, 0 at the end of the file and -1 on a read error, with an empty buffer in
// the last two cases. The newline is kept, and a line longer than size - 1 characters arrives in
// pieces over several calls.
int FS_ReadLine(char *buffer, int size, FileHandle f) {
  if (!FS_ValidOpenHandle(f) || size <= 0) return 0;
  if (fsh[f].zipFile) Com_Error(ERR_FATAL, "FS_ReadLine: Can not read ZIP-Files\n");
  FILE *stream = static_cast<FILE *>(fsh[f].file);
  if (fgets(buffer, size, stream)) return 1;
  buffer[0] = '\0';
  if (feof(stream)) return 0;
  Com_PrintError(CON_CHANNEL_FILES, "FS_ReadLine: couldn't read");
  return -1;
}

int FS_Seek(FileHandle f, long offset, int origin) {
  if (origin < FS_SEEK_CUR || origin > FS_SEEK_SET) Com_Error(ERR_FATAL, "Bad origin in FS_Seek");
  if (!FS_ValidOpenHandle(f)) return -1;
  if (!fsh[f].zipFile) {
    // Indexed by the origin, so FS_SEEK_CUR, FS_SEEK_END and FS_SEEK_SET have to stay 0, 1 and 2
    // in that order. The range check above keeps the index inside the table.
    static const int kStdioOrigin[] = {SEEK_CUR, SEEK_END, SEEK_SET};
    return fseek(static_cast<FILE *>(fsh[f].file), offset, kStdioOrigin[origin]);
  }
  if (offset < 0 || origin == FS_SEEK_END) {
    Com_Error(ERR_FATAL, "Negative offsets and FS_SEEK_END not implemented for FS_Seek on vz3 file contents");
  }
  void *reader = fsh[f].file;
  // An absolute seek opens the entry again from its start; a relative one just reads on from the
  // current place.
  if (origin == FS_SEEK_SET) {
    if (unzSetOffset(reader, static_cast<uLong>(fsh[f].zipFilePos)) != UNZ_OK || FS_OpenZipEntryForHandle(f) != UNZ_OK) {
      Com_PrintError(CON_CHANNEL_FILES, "FS_Seek: Failed to open zipfile\n");
      return -1;
    }
  }
  // One buffer per thread, so seeks on different threads do not write into the same memory and 64
  // KB stay off the stack.
  static thread_local char discard[kZipSeekStep];
  for (long remaining = offset; remaining > 0;) {
    // An offset of 150000 is skipped in steps of 65536, 65536 and 18928 bytes. Success returns the
    // offset, unlike the 0 that fseek gives for a loose file.
    unsigned step = remaining > kZipSeekStep ? kZipSeekStep : static_cast<unsigned>(remaining);
    if (FS_ReadZipEntry(f, discard, static_cast<int>(step)) <= 0) break;
    remaining -= step;
  }
  return offset;
}

// Closing handle 0 or an already closed one is harmless and returns qfalse; an index outside the
// table raises ERR_DROP.
arboolean FS_FCloseFile(FileHandle f) {
  if (f < 0 || f > MAX_FILE_HANDLES) Com_Error(ERR_DROP, "FS_FCloseFile: out of range %i\n", f);
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  if (!fsh[f].file) return qfalse;
  if (FS_DebugLevel() > 1) FS_DebugPrint("^4Close filehandle: %d File: %s\n", f, fsh[f].name);
  if (fsh[f].zipFile) {
    // The entry is closed before its reader, and the slot is cleared last because both steps still
    // need what it holds.
    FS_CloseZipEntry(f);
    if (fsh[f].unique) FS_CloseZipReader(fsh[f].file);
  } else {
    fclose(static_cast<FILE *>(fsh[f].file));
  }
  FS_ClearHandle(f);
  return qtrue;
}

// Meant for loose files only: for an archive entry the slot holds an unzip reader, which is not a
// FILE.
FILE *FS_FileForHandle(FileHandle f) {
  if (f < 0 || f > MAX_FILE_HANDLES) Com_Error(ERR_DROP, "FS_FileForHandle: out of range %i\n", f);
  if (!fsh[f].file) Com_Error(ERR_DROP, "FS_FileForHandle: NULL");
  if (FS_DebugLevel() > 1) FS_DebugPrint("^4Using filehandle: %d Name: %s\n", f, fsh[f].name);
  return static_cast<FILE *>(fsh[f].file);
}

void FS_SetFilenameForHandle(FileHandle f, const char *name) {
  if (f < 0 || f > MAX_FILE_HANDLES) Com_Error(ERR_DROP, "FS_SetFilenameForHandle: out of range %i\n", f);
  Ar_strncpyz(fsh[f].name, name, sizeof(fsh[f].name));
}

int FS_filelength(FileHandle f) {
  if (!FS_ValidOpenHandle(f)) return 0;
  // An archive entry's stream is the archive: its length is the one reported at open.
  if (fsh[f].zipFile) return fsh[f].fileSize;
  // Measured at the time of the call, so data written since the open is included.
  return FS_StreamLength(static_cast<FILE *>(fsh[f].file));
}

int FS_FTell(FileHandle f) {
  if (!FS_ValidOpenHandle(f) || fsh[f].zipFile) return 0;
  return static_cast<int>(ftell(static_cast<FILE *>(fsh[f].file)));
}

void FS_Flush(FileHandle f) {
  if (FS_ValidOpenHandle(f) && !fsh[f].zipFile) fflush(static_cast<FILE *>(fsh[f].file));
}

// Turns buffering off for the stream. The C library allows this only before any other operation on
// it, so call it right after the open.
void FS_ForceFlush(FileHandle f) {
  if (FS_ValidOpenHandle(f) && !fsh[f].zipFile) setvbuf(static_cast<FILE *>(fsh[f].file), nullptr, _IONBF, 0);
}

// Creates the folders above the last component, so "/a/b/c.cfg" makes "/a" and "/a/b". The path is
// cut at one slash at a time and restored, so it must be writable and use forward slashes. Returns
// 0 on success and 1 when refused.
int FS_CreatePath(char *OSPath) {
  if (strstr(OSPath, "..") || strstr(OSPath, "::")) {
    Com_PrintWarning(CON_CHANNEL_FILES, "WARNING: refusing to create relative path \"%s\"\n", OSPath);
    return 1;
  }
  for (char *ofs = OSPath + 1; *ofs; ofs++) {
    if (*ofs == '/') {
      *ofs = '\0';
      // The result is ignored because the folder often exists already; a real failure shows when
      // the file is opened.
      Sys_Mkdir(OSPath);
      *ofs = '/';
    }
  }
  return 0;
}

void FS_ReplaceSeparators(char *path) {
  for (char *s = path; *s; s++) {
    if (*s == '\\') *s = '/';
  }
}

void FS_ConvertPath(char *s) {
  for (; *s; s++) {
    if (*s == '\\' || *s == ':') *s = '/';
  }
}

void FS_StripTrailingSeperator(char *path) { FS_StripOneTrailingSeparator(path); }

// Reduces a run of separators to its last one and then drops one at the end: "a//b/" becomes
// "a/b". It works in place, as the write position never passes the read position.
void FS_StripSeperators(char *path) {
  // Only the first 4096 characters are looked at: the longest text any caller passes.
  constexpr int kMaxStrip = 4096;
  char *dst = path;
  const char *src = path;
  for (int i = 0; *src && i < kMaxStrip; i++, src++) {
    bool sep = *src == '/' || *src == '\\';
    bool nextSep = src[1] == '/' || src[1] == '\\';
    if (sep && nextSep) continue;
    *dst++ = *src;
  }
  while (*src) *dst++ = *src++;
  *dst = '\0';
  FS_StripOneTrailingSeparator(path);
}

const char *FS_GetBasepath() { return FS_CvarString(fs_basepath); }

// Compares the end of the name without regard to case, so "SERVER.CFG" matches ".cfg". The length
// test keeps the comparison from starting before the name.
arboolean FS_FilesAreLoadedGlobally(const char *filename) {
  static const char *const kGlobalExtensions[] = {".hlsl", ".txt", ".cfg", ".levelshots", ".menu",
                                                  ".arena", ".str", ".so", ".sum"};
  size_t len = strlen(filename);
  for (const char *ext : kGlobalExtensions) {
    size_t extLen = strlen(ext);
    if (len >= extLen && !Ar_stricmp(filename + len - extLen, ext)) return qtrue;
  }
  return qfalse;
}
