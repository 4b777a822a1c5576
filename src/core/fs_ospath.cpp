// Files the server keeps in fixed places: below the home or base path without a game directory,
// in the current game directory, and at full OS paths; whole-buffer readers and writers, copy,
// rename and delete, overwriting loose files of the search path, and directory listing.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/fs_local.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"

namespace {

// Smallest buffer FS_SV_GetFilepath accepts; anything shorter is a fatal error rather than a cut
// path.
constexpr int kMinFilepathBuffer = 256;

// Whether the text has a ".." component (either separator).
bool HasDotDotComponent(const char *path) {
  // comp marks the start of the current component, and each separator or the final NUL closes it.
  // In "a/../b" the second slash is at index 4 and comp at 2, so the two characters between are
  // compared with "..". A name such as "a..b" passes, because only a whole component counts.
  const char *comp = path;
  for (const char *p = path;; p++) {
    if (*p == '/' || *p == '\\' || *p == '\0') {
      if (p - comp == 2 && comp[0] == '.' && comp[1] == '.') return true;
      if (!*p) return false;
      comp = p + 1;
    }
  }
}

// Length of the root a path begins with (up to its separator), or 0.
size_t RootPrefix(const char *path, const cvar_record_t *var) {
  const char *root = FS_CvarString(var);
  size_t len = strlen(root);
  // The root's own trailing separator is dropped so that the test below can demand one in the
  // path. Root "/srv/game/" gives 9: "/srv/game/x" matches, while "/srv/gameold/x" has 'o' at
  // index 9 and gives 0. A root of just "/" shrinks to nothing and also gives 0.
  if (len && (root[len - 1] == '/' || root[len - 1] == '\\')) len--;
  if (!len || strncmp(path, root, len) != 0) return 0;
  return path[len] == '/' || path[len] == '\\' || path[len] == '\0' ? len : 0;
}

// True means the caller must stop. A null path is refused too, since FS_IsSafeOSPath answers false
// for it.
bool FS_RefuseOSPath(const char *ospath) {
  if (FS_IsSafeOSPath(ospath)) return false;
  Com_DPrintf(CON_CHANNEL_FILES, "refusing the path \"%s\": it leads out of its folder\n", ospath);
  return true;
}

// Opens root/name below one root (no game directory).
FILE *FS_OpenBelowRoot(const char *root, const char *name, const char *mode, char *ospath) {
  // ospath is the caller's buffer of MAX_OSPATH bytes. It keeps the built path even when the open
  // fails, which FS_SV_FOpenFileRead relies on for its debug lines.
  FS_BuildRootPath(root, name, ospath, qtrue);
  if (!ospath[0]) return nullptr;
  return FS_OpenOSFile(ospath, FS_RootPrefixLength(root), mode);
}

// Compared without regard to letter case. When both roots are the same, a second lookup would only
// repeat the one that just failed.
bool FS_BaseDiffersFromHome() { return Ar_stricmp(FS_CvarString(fs_basepath), FS_CvarString(fs_homepath)) != 0; }

// Gives size when everything was written and 0 when the stream stopped taking data. A size of 0
// also gives 0, so callers cannot tell an empty write from a failed one by the result alone.
int FS_WriteWholeStream(FILE *f, const void *buffer, int size, const char *zeroMessage) {
  const char *buf = static_cast<const char *>(buffer);
  int remaining = size;
  bool triedOnce = false;
  while (remaining > 0) {
    size_t written = fwrite(buf, 1, static_cast<size_t>(remaining), f);
    if (written == 0) {
      // One write of zero bytes is forgiven in the whole call, not one per chunk: triedOnce is not
      // reset after progress. The second one gives up, so a full disk cannot keep the loop
      // running.
      if (triedOnce) {
        Com_Printf(CON_CHANNEL_FILES, "%s", zeroMessage);
        return 0;
      }
      triedOnce = true;
      continue;
    }
    // A partial write moves on by what was taken: of 10 bytes with 6 written, 4 remain and buf
    // points at the seventh.
    remaining -= static_cast<int>(written);
    buf += written;
  }
  return size;
}

// Gives -1 when the file cannot be opened, otherwise the result of FS_WriteWholeStream. The file
// is truncated on opening, so a write that fails midway leaves a partial file and not the old
// content.
int FS_SV_WriteFileBelow(const cvar_record_t *root, const char *qpath, const void *buffer, int size) {
  if (!qpath || !buffer) Com_Error(ERR_FATAL, "FS_WriteFile: NULL parameter");
  char ospath[MAX_OSPATH];
  FILE *f;
  {
    // The lock covers only building the path and opening. The stream is local to this call and
    // takes no slot in fsh, so the slower writing runs without holding up other filesystem users.
    CriticalSectionLock lock(CRITSECT_FILESYSTEM);
    f = FS_OpenBelowRoot(FS_CvarString(root), qpath, "wb", ospath);
  }
  if (!f) {
    Com_Printf(CON_CHANNEL_FILES, "Failed to open %s\n", qpath);
    return -1;
  }
  int written = FS_WriteWholeStream(f, buffer, size, "FS_Write: 0 bytes written\n");
  fclose(f);
  return written;
}

// fs_homepath/filename for writing or appending, with a handle of the main pool.
FileHandle FS_SV_OpenBelowHome(const char *filename, const char *mode, const char *debugFmt) {
  // Held until the handle is taken, because FS_HandleForOSFile needs the lock to pick and fill a
  // slot. debugFmt must hold exactly one %s, for the path.
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  const char *home = FS_CvarString(fs_homepath);
  char ospath[MAX_OSPATH];
  FS_BuildRootPath(home, filename, ospath, qtrue);
  if (!ospath[0]) return 0;
  if (FS_DebugLevel()) FS_DebugPrint(debugFmt, ospath);
  FILE *f = FS_OpenOSFile(ospath, FS_RootPrefixLength(home), mode);
  if (!f) return 0;
  return FS_HandleForOSFile(f, filename, FS_POOL_MAIN);
}

// Existence is tested by opening for reading, so a file the process may not read counts as
// missing.
bool FS_ExistsBelowRoot(const char *root, const char *name, char *ospath) {
  FILE *f = FS_OpenBelowRoot(root, name, "rb", ospath);
  if (!f) return false;
  fclose(f);
  return true;
}

// game selects the layout: null removes root/name, otherwise the name is looked up in that game
// directory below root.
bool FS_RemoveBelowRoot(const char *root, const char *game, const char *name) {
  char ospath[MAX_OSPATH];
  if (game) {
    FS_BuildOSPathForThread(root, game, name, ospath, qtrue);
  } else {
    FS_BuildRootPath(root, name, ospath, qtrue);
  }
  if (!ospath[0]) return false;
  // The result is not needed: if some component has no match, remove() fails on the path and the
  // function reports false.
  Sys_ResolvePathCase(ospath, FS_RootPrefixLength(root));
  return remove(ospath) == 0;
}

// The OS paths of from and to below one root (in game when given), letter case resolved to what
// exists on disk. False when either name would leave the root.
bool FS_BuildPathPair(const char *root, const char *game, const char *from, const char *to, char *fromPath,
                      char *toPath) {
  if (game) {
    FS_BuildOSPathForThread(root, game, from, fromPath, qtrue);
    FS_BuildOSPathForThread(root, game, to, toPath, qtrue);
  } else {
    FS_BuildRootPath(root, from, fromPath, qtrue);
    FS_BuildRootPath(root, to, toPath, qtrue);
  }
  if (!fromPath[0] || !toPath[0]) return false;
  Sys_ResolvePathCase(fromPath, FS_RootPrefixLength(root));
  // The target often does not exist yet. Its existing directories still get their case on disk,
  // and the new last component stays as the caller wrote it.
  Sys_ResolvePathCase(toPath, FS_RootPrefixLength(root));
  return true;
}

// The platform rename; when it fails (another device), copy and delete.
void FS_RenameOrCopy(const char *from, const char *to) {
  if (rename(from, to) == 0) return;
  FS_CopyFile(from, to);
  remove(from);
}

}  // namespace

// The configured root in front is skipped before looking for "..", so a root that itself contains
// ".." (say "../server") does not get every path below it refused. The first of the home, base and
// cd paths that matches is used; with no match the whole path is examined.
arboolean FS_IsSafeOSPath(const char *ospath) {
  if (!ospath) return qfalse;
  size_t skip = RootPrefix(ospath, fs_homepath);
  if (!skip) skip = RootPrefix(ospath, fs_basepath);
  if (!skip) skip = RootPrefix(ospath, fs_cdpath);
  return HasDotDotComponent(ospath + skip) ? qfalse : qtrue;
}

// ---- Below the roots without the game directory ----

int FS_SV_FOpenFileRead(const char *filename, FileHandle *fp) {
  *fp = 0;
  // An empty name gives length 0 with handle 0. An existing empty file also has length 0, so the
  // handle, not the length, tells whether the file was found.
  if (!filename || !filename[0]) return 0;
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  // The slot is found before the file is opened, so running out of slots leaves no stream to
  // close. The slot only becomes occupied when file is set below, and the lock keeps another
  // thread from picking it meanwhile.
  FileHandle h = FS_HandleForFileForThread(FS_POOL_MAIN);
  if (!h) return 0;
  char ospath[MAX_OSPATH];
  FILE *f = FS_OpenBelowRoot(FS_CvarString(fs_homepath), filename, "rb", ospath);
  if (FS_DebugLevel()) FS_DebugPrint("FS_SV_FOpenFileRead (fs_homepath): %s\n", ospath);
  if (!f && FS_BaseDiffersFromHome()) {
    f = FS_OpenBelowRoot(FS_CvarString(fs_basepath), filename, "rb", ospath);
    if (FS_DebugLevel()) FS_DebugPrint("FS_SV_FOpenFileRead (fs_basepath): %s\n", ospath);
  }
  if (!f) return 0;
  // Wipes what the slot's previous user left, such as log buffer fields that would make the handle
  // look like a log file.
  memset(&fsh[h], 0, sizeof(fsh[h]));
  Ar_strncpyz(fsh[h].name, filename, sizeof(fsh[h].name));
  fsh[h].file = f;
  *fp = h;
  return FS_StreamLength(f);
}

// h is 0 when nothing was opened, which FS_ReadOpenedFile turns into -1. That is how a missing
// file stays distinct from an empty one, although both have length 0 here.
int FS_SV_ReadFile(const char *qpath, void **buffer) {
  FileHandle h;
  int len = FS_SV_FOpenFileRead(qpath, &h);
  return FS_ReadOpenedFile(h, len, buffer);
}

// Opens and writes nothing: it checks that the filesystem is started and, with fs_debug on, prints
// the path a write to home would use.
void FS_SV_AnnounceHomeWrite(const char *debugFmt, const char *filename) {
  FS_CheckFilesystemStarted(false);
  if (!FS_DebugLevel()) return;
  char ospath[MAX_OSPATH];
  FS_BuildRootPath(FS_CvarString(fs_homepath), filename, ospath, qtrue);
  FS_DebugPrint(debugFmt, ospath);
}

// Mode "wb" empties an existing file as soon as it is opened, before the first write.
FileHandle FS_SV_FOpenFileWrite(const char *filename) {
  return FS_SV_OpenBelowHome(filename, "wb", "^4FS_SV_FOpenFileWrite: %s\n");
}

FileHandle FS_SV_FOpenFileAppend(const char *filename) {
  return FS_SV_OpenBelowHome(filename, "ab", "FS_SV_FOpenFileAppend (fs_homepath): %s\n");
}

int FS_SV_HomeWriteFile(const char *qpath, const void *buffer, int size) {
  return FS_SV_WriteFileBelow(fs_homepath, qpath, buffer, size);
}

int FS_SV_BaseWriteFile(const char *qpath, const void *buffer, int size) {
  return FS_SV_WriteFileBelow(fs_basepath, qpath, buffer, size);
}

// Home is tried before base, the same order in which FS_SV_FOpenFileRead looks.
arboolean FS_SV_FileExists(const char *file) {
  char ospath[MAX_OSPATH];
  if (FS_ExistsBelowRoot(FS_CvarString(fs_homepath), file, ospath)) return qtrue;
  return FS_ExistsBelowRoot(FS_CvarString(fs_basepath), file, ospath) ? qtrue : qfalse;
}

arboolean FS_SV_HomeFileExists(const char *file) {
  char ospath[MAX_OSPATH];
  return FS_ExistsBelowRoot(FS_CvarString(fs_homepath), file, ospath) ? qtrue : qfalse;
}

// Gives buf holding the path as spelled on disk, from home first and then base, or null when
// neither has the file. On null, buf is left untouched.
char *FS_SV_GetFilepath(const char *file, char *buf, int buflen) {
  if (buflen < kMinFilepathBuffer) {
    Com_Error(ERR_FATAL, "FS_SV_GetFilepath: Given buffer has less than %d bytes length\n", kMinFilepathBuffer);
  }
  for (const cvar_record_t *root : {fs_homepath, fs_basepath}) {
    char ospath[MAX_OSPATH];
    FS_BuildRootPath(FS_CvarString(root), file, ospath, qtrue);
    if (!ospath[0]) continue;
    if (Sys_ResolvePathCase(ospath, FS_RootPrefixLength(FS_CvarString(root)))) {
      FILE *f = fopen(ospath, "rb");
      if (!f) continue;
      // A directory can open as a stream for reading, so a successful fopen alone does not prove
      // there is a file. A directory here makes the search move on to the next root.
      bool isDir = Sys_StreamIsDirectory(f);
      fclose(f);
      if (isDir) continue;
      Ar_strncpyz(buf, ospath, buflen);
      return buf;
    }
  }
  return nullptr;
}

void FS_SV_HomeCopyFile(const char *from, const char *to) {
  // FS_CopyFile takes the same lock again, so this critical section has to allow re-entry by the
  // thread that holds it.
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  char fromPath[MAX_OSPATH], toPath[MAX_OSPATH];
  if (!FS_BuildPathPair(FS_CvarString(fs_homepath), nullptr, from, to, fromPath, toPath)) return;
  if (FS_DebugLevel()) FS_DebugPrint("FS_SVHomeCopyFile: %s --> %s\n", fromPath, toPath);
  FS_CopyFile(fromPath, toPath);
}

void FS_SV_HomeRename(const char *from, const char *to) {
  char fromPath[MAX_OSPATH], toPath[MAX_OSPATH];
  if (!FS_BuildPathPair(FS_CvarString(fs_homepath), nullptr, from, to, fromPath, toPath)) return;
  if (FS_DebugLevel()) FS_DebugPrint("^4FS_Rename: %s --> %s\n", fromPath, toPath);
  FS_RenameOrCopy(fromPath, toPath);
}

arboolean FS_SV_HomeRemove(const char *filename) {
  return FS_RemoveBelowRoot(FS_CvarString(fs_homepath), nullptr, filename) ? qtrue : qfalse;
}

arboolean FS_SV_BaseRemove(const char *filename) {
  return FS_RemoveBelowRoot(FS_CvarString(fs_basepath), nullptr, filename) ? qtrue : qfalse;
}

// Works on both roots independently: the file is renamed in home and also in base when both have
// it. A root without the source is skipped, which leaves an existing target there alone.
void FS_SV_Rename(const char *from, const char *to) {
  for (const cvar_record_t *rootVar : {fs_homepath, fs_basepath}) {
    char fromPath[MAX_OSPATH], toPath[MAX_OSPATH];
    if (!FS_BuildPathPair(FS_CvarString(rootVar), nullptr, from, to, fromPath, toPath)) continue;
    if (!FS_FileExistsOSPath(fromPath)) continue;
    if (FS_DebugLevel()) FS_DebugPrint("^4FS_Rename: %s --> %s\n", fromPath, toPath);
    if (rename(fromPath, toPath) == 0) continue;
    // After a failed rename the old target is cleared and the content copied instead. If the
    // target cannot be cleared, the source stays as it is.
    remove(toPath);
    if (FS_FileExistsOSPath(toPath)) continue;
    FS_CopyFile(fromPath, toPath);
    // The source goes only once the copy can be opened. Deleting it earlier would lose the data
    // when the copy could not be created.
    if (FS_FileExistsOSPath(toPath)) remove(fromPath);
  }
}

// ---- The current game directory below the home path ----

arboolean FS_FileExists(const char *file) {
  const char *home = FS_CvarString(fs_homepath);
  char ospath[MAX_OSPATH];
  FS_BuildOSPathForThread(home, fs_gamedir, file, ospath, qtrue);
  if (!ospath[0]) return qfalse;
  FILE *f = FS_OpenOSFile(ospath, FS_RootPrefixLength(home), "rb");
  if (!f) return qfalse;
  fclose(f);
  return qtrue;
}

arboolean FS_HomeRemove(const char *filename) {
  return FS_RemoveBelowRoot(FS_CvarString(fs_homepath), fs_gamedir, filename) ? qtrue : qfalse;
}

arboolean FS_BaseRemove(const char *filename) {
  return FS_RemoveBelowRoot(FS_CvarString(fs_basepath), fs_gamedir, filename) ? qtrue : qfalse;
}

void FS_Rename(const char *from, const char *to) {
  char fromPath[MAX_OSPATH], toPath[MAX_OSPATH];
  if (!FS_BuildPathPair(FS_CvarString(fs_homepath), fs_gamedir, from, to, fromPath, toPath)) return;
  if (FS_DebugLevel()) FS_DebugPrint("^4FS_Rename: %s --> %s\n", fromPath, toPath);
  FS_RenameOrCopy(fromPath, toPath);
}

// Text mode matters only on platforms that translate line ends; on POSIX systems it writes the
// same bytes as "wb". The name is relative to the current game directory below home, and a result
// of 0 means no file was opened.
FileHandle FS_FOpenTextFileWrite(const char *filename) {
  FS_CheckFilesystemStarted(true);
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  const char *home = FS_CvarString(fs_homepath);
  char ospath[MAX_OSPATH];
  FS_BuildOSPathForThread(home, fs_gamedir, filename, ospath, qtrue);
  if (!ospath[0]) return 0;
  if (FS_DebugLevel()) Com_Printf(CON_CHANNEL_FILES, "FS_FOpenTextFileWrite: %s\n", ospath);
  FILE *f = FS_OpenOSFile(ospath, FS_RootPrefixLength(home), "wt");
  if (!f) return 0;
  return FS_HandleForOSFile(f, filename, FS_POOL_MAIN);
}

// ---- By OS path ----

int FS_ReadFileOSPath(const char *ospath, void **buffer) {
  if (!ospath || !ospath[0]) Com_Error(ERR_FATAL, "FS_ReadFileOSPath with empty name\n");
  FILE *f;
  int len = FS_FOpenFileReadOSPath(ospath, &f);
  if (len < 0) {
    if (buffer) *buffer = nullptr;
    return -1;
  }
  if (!buffer) {
    fclose(f);
    return len;
  }
  char *buf = static_cast<char *>(malloc(static_cast<size_t>(len) + 1));
  if (!buf) Com_Error(ERR_FATAL, "FS_ReadFileOSPathUni got no memory\n");
  int got = FS_ReadOSPath(buf, len, f);
  // Clears the bytes that could not be read plus the terminator. With len 10 and got 7 it zeroes 4
  // bytes, at indexes 7 to 10; after a full read it writes just the NUL. The returned length is
  // still len.
  memset(buf + got, 0, static_cast<size_t>(len - got) + 1);
  fclose(f);
  *buffer = buf;
  return len;
}

// Unlike free(), null is a fatal error here, so callers must check that the read succeeded first.
void FS_FreeFileOSPath(void *buffer) {
  if (!buffer) Com_Error(ERR_FATAL, "FS_FreeFile( NULL )");
  free(buffer);
}

// Gives 0 when the path is refused or its directories cannot be made, -1 when the file cannot be
// opened, and otherwise the result of FS_WriteWholeStream.
int FS_WriteFileOSPath(const char *ospath, const void *buffer, int size) {
  if (!ospath || !buffer) Com_Error(ERR_FATAL, "FS_WriteFileOSPath: NULL parameter");
  if (FS_DebugLevel()) FS_DebugPrint("FS_WriteFileOSPath: %s\n", ospath);
  char path[MAX_OSPATH];
  // The separator helpers edit in place, so they work on a copy. They run before the check and
  // before FS_CreatePath, so that both see the same path that is opened.
  Ar_strncpyz(path, ospath, sizeof(path));
  FS_ReplaceSeparators(path);
  FS_StripTrailingSeperator(path);
  if (FS_RefuseOSPath(path)) return 0;
  if (FS_CreatePath(path)) return 0;
  FILE *f = fopen(path, "wb");
  if (!f) {
    Com_Printf(CON_CHANNEL_FILES, "Failed to open %s\n", path);
    return -1;
  }
  int written = FS_WriteWholeStream(f, buffer, size, "FS_WriteFileOSPath: 0 bytes written\n");
  fclose(f);
  return written;
}

// Gives the length, or -1 with *fp null. A length of 0 is an open, empty file that the caller must
// still close, so callers test for a negative result. The path is opened as spelled, with no
// letter case matching.
int FS_FOpenFileReadOSPath(const char *filename, FILE **fp) {
  *fp = nullptr;
  char path[MAX_OSPATH];
  Ar_strncpyz(path, filename, sizeof(path));
  if (FS_RefuseOSPath(path)) return -1;
  FILE *f = fopen(path, "rb");
  if (!f) return -1;
  if (Sys_StreamIsDirectory(f)) {
    fclose(f);
    return -1;
  }
  *fp = f;
  return FS_StreamLength(f);
}

arboolean FS_FCloseFileOSPath(FILE *f) {
  if (!f) return qfalse;
  fclose(f);
  return qtrue;
}

int FS_ReadOSPath(void *buffer, int len, FILE *f) {
  char *buf = static_cast<char *>(buffer);
  int remaining = len;
  while (remaining > 0) {
    size_t got = fread(buf, 1, static_cast<size_t>(remaining), f);
    // Zero means the end of the file or a read error; the two are not told apart, and the caller
    // only sees a count below len.
    if (got == 0) break;
    remaining -= static_cast<int>(got);
    buf += got;
  }
  return len - remaining;
}

int FS_filelengthOSPath(FILE *f) { return FS_StreamLength(f); }

int FS_fplength(FILE *f) { return FS_StreamLength(f); }

// A file that cannot be opened gives 0, the same as an empty one; FS_FileExistsOSPath tells them
// apart.
int FS_filelengthForOSPath(const char *ospath) {
  FILE *f;
  int len = FS_FOpenFileReadOSPath(ospath, &f);
  if (len < 0) return 0;
  fclose(f);
  return len;
}

// A directory, a refused path and an unreadable file all count as not existing.
arboolean FS_FileExistsOSPath(const char *ospath) {
  FILE *f;
  if (FS_FOpenFileReadOSPath(ospath, &f) < 0) return qfalse;
  fclose(f);
  return qtrue;
}

// Gives 0 on success, as remove() does, and -1 when the path is refused.
int FS_RemoveOSPath(const char *ospath) {
  if (FS_RefuseOSPath(ospath)) return -1;
  return remove(ospath);
}

void FS_RenameOSPath(const char *from, const char *to) {
  // Both names are checked up front, because rename() runs before FS_CopyFile and its own checks
  // are reached.
  if (FS_RefuseOSPath(from) || FS_RefuseOSPath(to)) return;
  if (FS_DebugLevel()) FS_DebugPrint("^4FS_RenameOSPath: %s --> %s\n", from, to);
  FS_RenameOrCopy(from, to);
}

// Reads the whole source into memory and closes it before the target is opened, so memory use
// grows with the file. A refused path, an unreadable source or a target that cannot be created
// ends the call silently; a short read or write is fatal.
void FS_CopyFile(const char *fromOSPath, const char *toOSPath) {
  if (FS_RefuseOSPath(fromOSPath) || FS_RefuseOSPath(toOSPath)) return;
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  if (FS_DebugLevel()) FS_DebugPrint("^4copy %s to %s\n", fromOSPath, toOSPath);
  FILE *f;
  int len = FS_FOpenFileReadOSPath(fromOSPath, &f);
  if (len < 0) return;
  // The extra byte keeps the request above zero: malloc(0) may return null, which would make
  // copying an empty file look like running out of memory.
  char *buf = static_cast<char *>(malloc(static_cast<size_t>(len) + 1));
  if (!buf) Sys_OutOfMemError(__FILE__, __LINE__);
  if (FS_ReadOSPath(buf, len, f) != len) {
    fclose(f);
    free(buf);
    Com_Error(ERR_FATAL, "Short read in FS_Copyfiles()\n");
  }
  fclose(f);
  char toPath[MAX_OSPATH];
  Ar_strncpyz(toPath, toOSPath, sizeof(toPath));
  // Missing target directories are made first, since fopen creates only the file itself.
  if (FS_CreatePath(toPath)) {
    free(buf);
    return;
  }
  FILE *out = fopen(toPath, "wb");
  if (!out) {
    free(buf);
    return;
  }
  size_t written = fwrite(buf, 1, static_cast<size_t>(len), out);
  fclose(out);
  free(buf);
  if (written != static_cast<size_t>(len)) Com_Error(ERR_FATAL, "Short write in FS_Copyfiles()\n");
}

// A refused path gives 0 without touching the file; otherwise the result is the platform call's
// own.
int FS_SetPermissionsExec(const char *ospath) {
  if (FS_RefuseOSPath(ospath)) return 0;
  return Sys_SetPermissionsExec(ospath);
}

FILE *FileWrapper_Open(const char *ospath, const char *mode) {
  if (!ospath || FS_RefuseOSPath(ospath)) return nullptr;
  FILE *f = fopen(ospath, mode);
  // Checked for read modes only: opening a directory for writing already fails in fopen.
  if (f && mode[0] == 'r' && Sys_StreamIsDirectory(f)) {
    fclose(f);
    return nullptr;
  }
  return f;
}

FILE *FS_FileOpenWriteBinary(const char *ospath) { return FileWrapper_Open(ospath, "wb"); }
FILE *FS_FileOpenReadBinary(const char *ospath) { return FileWrapper_Open(ospath, "rb"); }
FILE *FS_FileOpenWriteText(const char *ospath) { return FileWrapper_Open(ospath, "wt"); }
FILE *FS_FileOpenReadText(const char *ospath) { return FileWrapper_Open(ospath, "rt"); }

void FS_FileClose(FILE *f) {
  if (f) fclose(f);
}

int FS_FileGetFileSize(FILE *f) { return FS_StreamLength(f); }

// A single fread, which may give fewer bytes than asked for; FS_ReadOSPath is the one that keeps
// reading.
int FS_FileRead(void *buffer, int len, FILE *f) { return static_cast<int>(fread(buffer, 1, static_cast<size_t>(len), f)); }

// ---- Loose files of the search path, listing ----

arboolean FS_SanitizeFilename(const char *filename, char *sanitizedName, int size) {
  // Any ".." is refused, even inside a name such as "a..b", which is stricter than the component
  // test of HasDotDotComponent.
  if (strstr(filename, "..") || strstr(filename, "::")) return qfalse;
  const char *src = filename;
  while (*src == '/' || *src == '\\') src++;
  int out = 0;
  while (*src) {
    if (*src == '/' || *src == '\\') {
      src++;
      // Runs of separators, and those left after a dropped ".", count once.
      if (out == 0 || sanitizedName[out - 1] == '/') continue;
      if (out >= size - 1) return qfalse;
      sanitizedName[out++] = '/';
      continue;
    }
    // "." before a separator or the end names the directory itself.
    if (*src == '.' && (src[1] == '/' || src[1] == '\\' || src[1] == '\0')) {
      src++;
      continue;
    }
    // The last byte is kept for the NUL, so a size of 8 takes 7 characters. A longer name is
    // refused instead of cut, since a cut name could match a different file.
    if (out >= size - 1) return qfalse;
    sanitizedName[out++] = *src++;
  }
  sanitizedName[out] = '\0';
  return qtrue;
}

// Gives 0 with the path of the first loose file found in search path order, or -1. ospath must
// have room for MAX_OSPATH bytes and is written only on success.
int FS_GetFileOsPath(const char *filename, char *ospath) {
  char name[MAX_OSPATH];
  if (!FS_SanitizeFilename(filename, name, sizeof(name))) return -1;
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  for (searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
    // Archive nodes have no dir and are passed over, so a file that exists only in an archive is
    // not found.
    if (!sp->dir || !FS_UseSearchPath(sp)) continue;
    char path[MAX_OSPATH];
    FS_BuildOSPathForThread(sp->dir->path, sp->dir->gamedir, name, path, qtrue);
    if (!path[0]) continue;
    if (!Sys_ResolvePathCase(path, FS_RootPrefixLength(sp->dir->path))) continue;
    FILE *f = fopen(path, "rb");
    if (!f) continue;
    bool isDir = Sys_StreamIsDirectory(f);
    fclose(f);
    if (isDir) continue;
    Ar_strncpyz(ospath, path, MAX_OSPATH);
    return 0;
  }
  return -1;
}

FileHandle FS_OpenFileOverwrite(const char *filename) {
  FS_CheckFilesystemStarted(false);
  // Held from the lookup until the handle is filled. FS_GetFileOsPath enters the same lock again.
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  char ospath[MAX_OSPATH];
  // The existing file is rewritten where it lies, which may be any directory of the search path
  // and not just home. A file that is not there is an error, so this never creates a new one.
  if (FS_GetFileOsPath(filename, ospath) < 0) {
    Com_Error(ERR_DROP,
              "FS_FOpenFileOverWrite: Failed to open %s for writing.  It either does not exist or is in a kxd file.",
              filename);
  }
  if (FS_DebugLevel()) Com_Printf(CON_CHANNEL_FILES, "FS_FOpenFileOverWrite: %s\n", ospath);
  // Has to come before the open, which would fail on a file its owner may not write.
  Sys_ClearReadOnly(ospath);
  return FS_GetHandleAndOpenFile(filename, ospath, FS_POOL_MAIN);
}

FileHandle FS_GetHandleAndOpenFile(const char *filename, const char *ospath, int pool) {
  FileHandle h = FS_HandleForFileForThread(pool);
  // The path is used as given: no directories are made and no letter case is matched, so the
  // caller resolves it beforehand.
  FILE *f = fopen(ospath, "wb");
  if (!f) return 0;
  memset(&fsh[h], 0, sizeof(fsh[h]));
  Ar_strncpyz(fsh[h].name, filename, sizeof(fsh[h].name));
  fsh[h].file = f;
  return h;
}

char **FS_ListFiles(const char *path, const char *extension, int flags, int *numfiles) {
  *numfiles = 0;
  // The count is already 0 here, so a caller that loops over it does nothing with the null list.
  if (!path || FS_RefuseOSPath(path)) return nullptr;
  return Sys_ListFiles(path, extension, nullptr, numfiles, qfalse);
}

void FS_FreeFileList(char **list) { Sys_FreeFileList(list); }

// Visits folder's files of one extension in search path order, from archives and directories
// alike, passing names without folder or extension. A name present in several places is visited
// once for each. visit runs under the filesystem lock and gets a buffer that is reused for the
// next file, so it must copy a name it wants to keep.
void FS_ForEachFileInFolder(const char *folder, const char *extension, void (*visit)(const char *name, void *context),
                            void *context) {
  char prefix[MAX_OSPATH];
  constexpr int kSuffixChars = 64;  // a dot and an extension
  char suffix[kSuffixChars];
  Com_sprintf(prefix, sizeof(prefix), "%s/", folder);
  Com_sprintf(suffix, sizeof(suffix), ".%s", extension);
  const size_t prefixLength = strlen(prefix);
  const size_t suffixLength = strlen(suffix);
  char name[MAX_OSPATH];
  // The name between the folder and the extension, when the path is a file directly in the folder.
  auto bareName = [&](const char *path) -> bool {
    const size_t length = strlen(path);
    // Also drops a file that is nothing but the suffix, such as ".cfg", which would leave an empty
    // name.
    if (length <= suffixLength || Ar_stricmp(path + length - suffixLength, suffix)) return false;
    // The size counts the NUL: for "a.cfg" with suffix ".cfg" it is 5 - 4 + 1 = 2, which copies
    // "a".
    Ar_strncpyz(name, path, static_cast<int>(length - suffixLength + 1));
    // A separator left in the name means a deeper folder: "maps/sub/a.cfg" under "maps" gives
    // "sub/a" and is not visited.
    return name[0] && !strchr(name, '/') && !strchr(name, '\\');
  };
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  for (searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
    if (!FS_UseSearchPath(sp)) continue;
    if (sp->pack) {
      for (int i = 0; i < sp->pack->numFiles; ++i) {
        const char *entry = sp->pack->entries[i].name;
        // Archive entries carry their full path, so the folder prefix is matched first and then
        // stepped over. Directory listings below pass their names to bareName directly.
        if (Ar_stricmpn(entry, prefix, static_cast<int>(prefixLength))) continue;
        if (bareName(entry + prefixLength)) visit(name, context);
      }
      continue;
    }
    char ospath[MAX_OSPATH];
    FS_BuildOSPathForThread(sp->dir->path, sp->dir->gamedir, folder, ospath, qtrue);
    if (!ospath[0]) continue;
    Sys_ResolvePathCase(ospath, FS_RootPrefixLength(sp->dir->path));
    int count = 0;
    char **files = Sys_ListFiles(ospath, extension, nullptr, &count, qfalse);
    for (int i = 0; i < count; ++i) {
      if (bareName(files[i])) visit(name, context);
    }
    Sys_FreeFileList(files);
  }
}

// Packs the names one after another, each with its NUL, and gives their count: "a" and "bc" take 5
// bytes.
int FS_GetFileList(const char *path, const char *extension, int flags, char *listbuf, int bufsize) {
  if (bufsize > 0) listbuf[0] = '\0';
  // The mod list is empty on this server.
  if (!Ar_stricmp(path, "$modlist")) return 0;
  int numfiles;
  char **list = FS_ListFiles(path, extension, flags, &numfiles);
  if (!list) return 0;
  int count = 0;
  int packed = 0;
  for (int i = 0; i < numfiles; i++) {
    int len = static_cast<int>(strlen(list[i]));
    // Stops at the first name that does not fit, even if a later one would. With bufsize 8, "a"
    // and "bc" fill 5 bytes and "def" needs 5 + 3 + 2 = 10, so the count is 2. The 2 covers the
    // name's NUL and one spare byte.
    if (packed + len + 2 >= bufsize) break;
    memcpy(listbuf + packed, list[i], static_cast<size_t>(len) + 1);
    packed += len + 1;
    count++;
  }
  FS_FreeFileList(list);
  return count;
}

// namelen must be the length of filename, as the comparison starts at namelen - extlen: "a.cfg"
// with ".cfg" compares from index 1. The dot counts only if ext includes it.
arboolean FS_IsExt(const char *filename, const char *ext, int namelen) {
  int extlen = static_cast<int>(strlen(ext));
  if (extlen > namelen) return qfalse;
  return Ar_stricmp(filename + namelen - extlen, ext) == 0 ? qtrue : qfalse;
}

// Finds substring with shift added to each of its characters: "ab" with shift 1 matches "bc". An
// empty substring matches at the start of a non-empty string; an empty string gives null.
const char *FS_ShiftedStrStr(const char *string, const char *substring, int shift) {
  for (int i = 0; string[i]; i++) {
    int j;
    for (j = 0; substring[j]; j++) {
      // The string's terminator also mismatches and ends the comparison there, provided the shift
      // turns no character of substring into NUL.
      if (string[i + j] != static_cast<char>(substring[j] + shift)) break;
    }
    if (!substring[j]) return &string[i];
  }
  return nullptr;
}
