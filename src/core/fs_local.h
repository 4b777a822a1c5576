// State and helpers shared by the filesystem's files (search path, handles, archives, OS paths);
// not for other subsystems, which use core/filesystem.h.
#pragma once

#include <cstdio>

#include "core/filesystem.h"

struct cvar_record_t;

extern cvar_record_t *fs_debug;
extern cvar_record_t *fs_homepath;
extern cvar_record_t *fs_basepath;
extern cvar_record_t *fs_cdpath;
extern cvar_record_t *fs_basegame;
extern cvar_record_t *fs_gameDirVar;
extern cvar_record_t *fs_copyfiles;
extern cvar_record_t *fs_ignoreLocalized;
extern cvar_record_t *fs_restrict;
extern cvar_record_t *fs_usedevdir;
extern cvar_record_t *loc_language;
extern cvar_record_t *loc_forceEnglish;
extern cvar_record_t *loc_translate;
extern cvar_record_t *loc_warnings;
extern cvar_record_t *loc_warningsAsErrors;

// Additional pure checksums: one per "addkxdheaders" file of the archives.
extern int *fs_additionalPureChecksums;
extern int fs_additionalPureChecksumCount;

// FS_HashFileName over the whole positive int range (a table of 2^31 slots).
int FS_HashFileNameFull(const char *fname);
// The entry of an archive loaded by FS_LoadZipFile under a name (compared as FS_FilenameCompare
// does), the later one of a name listed twice; null when the archive has none.
fileInPack_t *FS_FindInPack(const pack_t *pack, const char *filename);

// Slot 0 is "no file"; 1..64 are handles (64 is accepted by the range checks but never issued).
extern fileHandleData_t fsh[MAX_FILE_HANDLES + 1];

// Handle pools: which slots FS_HandleForFileForThread searches.
enum {
  FS_POOL_MAIN = 0,     // slots 1..48
  FS_POOL_THREAD1 = 1,  // slots 49..61
  FS_POOL_THREAD2 = 2,  // slot 62
  FS_POOL_APPEND = 3,   // slot 63: appends from threads other than the main thread
};

// Value of a string cvar of the filesystem, "" before it is registered.
const char *FS_CvarString(const cvar_record_t *var);
int FS_CvarInt(const cvar_record_t *var);

// Fatal "Filesystem call made without initialization" (with a trailing newline when asked) while
// the search path is empty.
void FS_CheckFilesystemStarted(bool newline);

// fs_debug lines go straight to the console.
int FS_DebugLevel();
void FS_DebugPrint(const char *fmt, ...) ZARVO_PRINTF(1, 2);

// root/name below a root without the game directory; an empty path when the name would leave it
// or the result does not fit.
void FS_BuildRootPath(const char *root, const char *name, char *ospath, int quiet);

// Opens an OS file whose part after rootLen characters may differ in letter case on disk (the
// game's names are case-insensitive). Write and append modes create the missing directories.
// ownerOnly (write and append modes): the file is made, or narrowed to, mode 0600.
FILE *FS_OpenOSFile(const char *ospath, int rootLen, const char *mode, bool ownerOnly = false);
// Length of rootLen for a path built from root: the root and its separator.
int FS_RootPrefixLength(const char *root);

// Non-localized nodes go to the head of the search path; localized ones just before the first
// localized node, or at the end.
void FS_InsertSearchpath(searchpath_t *search);

// Length of an OS stream (seek to the end and back).
int FS_StreamLength(FILE *f);
// Length of a stream just opened for reading: what FS_StreamLength gives, for a regular file from
// one status call instead of three seeks.
int FS_OpenedStreamLength(FILE *f);
// The rest of FS_ReadFile once the file is open (h 0: not found, -1): the whole file of length
// len into a new heap buffer with a terminating NUL (unread bytes zeroed), the load stack raised,
// the handle closed. Without a buffer pointer only closes and gives the length.
int FS_ReadOpenedFile(FileHandle h, int len, void **buffer);

// Takes a handle of the pool for an OS stream that is already open (under the lock).
FileHandle FS_HandleForOSFile(FILE *f, const char *name, int pool);
// Opens ospath for binary writing (truncating) and takes a handle of the pool for it, named
// filename; 0 when the file cannot be opened. The caller holds lock 22.
FileHandle FS_GetHandleAndOpenFile(const char *filename, const char *ospath, int pool);
void FS_ClearHandle(FileHandle h);

// Fixes, in place, the letter case of the components of path after its first `start` characters
// to what exists on disk (the exact name wins; among case-insensitive matches the smallest).
// Stops at the first component that has no match. 1 when the whole path exists.
arboolean Sys_ResolvePathCase(char *path, int start);
// Whether an open stream is a directory (which opens as a stream but holds no file data).
arboolean Sys_StreamIsDirectory(FILE *f);
// A regular file's size from the status of its open stream; false for any other kind of stream.
arboolean Sys_RegularFileSize(FILE *f, long long *size);
// Gives the owner write permission (the "read-only attribute" of the game's platform).
void Sys_ClearReadOnly(const char *path);
