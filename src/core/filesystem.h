// The filesystem: the search path of game directories and .kxd archives below the roots, the
// table of open file handles, file I/O through the search path, below the roots and by OS path.
// Threads: every open, the search path, the handle table and the load stack are guarded by lock 22
// (CRITSECT_FILESYSTEM, recursive), so any thread may open files; reads and writes on an open
// handle take no lock (a handle belongs to the thread that opened it). FS_Startup, FS_Restart,
// FS_Shutdown and the console commands run on the main thread.
// This is the one layer that keeps outside names inside their folders: game paths and names below
// a root are refused when a ".." component, "::" or a drive prefix would lead outside.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/q_shared.h"

typedef int FileHandle;

enum {
  MAX_FILE_HANDLES = 64,    // handles 1..64 index fsh; 0 means no file; slot 64 is never issued
  MAX_OSPATH = 256,         // every OS path the filesystem builds fits in 256 bytes
  MAX_KXD_FILES_PER_DIR = 1024,
  FS_LANGUAGE_COUNT = 15,
  FS_LOG_BUFFER_SIZE = 8192,  // ring of a log-file handle; holds at most 8191 bytes
};

// Origins of FS_Seek.
enum { FS_SEEK_CUR = 0, FS_SEEK_END = 1, FS_SEEK_SET = 2 };
// Modes of FS_FOpenFileByMode.
enum fsMode_t { FS_READ = 0, FS_WRITE = 1, FS_APPEND = 2, FS_APPEND_SYNC = 3 };

// One entry of an archive's directory, chained per hash bucket.
struct fileInPack_t {
  uint32_t pos;          // minizip's offset of the entry in the zip directory (unzSetOffset)
  char *name;            // lower-case copy of the entry's path
  fileInPack_t *next;    // next entry of the same bucket
};
static_assert(sizeof(fileInPack_t) == 12, "archive entry layout is read by plugins");

// One loaded archive. Plugins walk it through the search path, so the layout is fixed.
struct pack_t {
  char fileName[256];    // OS path of the archive
  char baseName[256];    // file name without ".kxd"
  char gameName[256];    // game directory it was found in (main, usermaps/mp_x, ...)
  void *reader;          // the shared minizip reader, open while the archive is in the search path
  int checksum;          // CRC-32 of the entries' CRCs
  int pureChecksum;      // the same keyed with fs_checksumFeed
  int hasOpenFile;
  int numFiles;
  int referenced;        // bit 0: a file of the archive was opened for reading
  int hashSize;          // power of two
  fileInPack_t **hashTable;
  fileInPack_t *entries;
};
static_assert(sizeof(pack_t) == 804, "archive record layout is read by plugins");

struct directory_t {
  char path[256];        // the root (value of fs_basepath, fs_homepath or fs_cdpath)
  char gamedir[256];     // the directory below it: main, main/english, mods/x, ...
};
static_assert(sizeof(directory_t) == 512, "directory record layout is read by plugins");

struct searchpath_t {
  searchpath_t *next;
  pack_t *pack;          // archive node, or null
  directory_t *dir;      // directory node, or null
  int localized;
  int isMain;
  int isPlayers;
  int language;
};
static_assert(sizeof(searchpath_t) == 28, "search path node layout is read by plugins");

// One slot of the handle table.
struct fileHandleData_t {
  void *file;            // FILE* of an OS file, or the minizip reader of an archive entry
  int unique;            // 1: the slot owns its reader and closes it
  int handleSync;        // 1: flush after every write
  int fileSize;
  int zipFilePos;
  int zipFile;
  int streamed;
  char name[256];
  char *logBuffer;
  int logBufferSize;
  int logWritePos;
  int logReadPos;
};
static_assert(sizeof(fileHandleData_t) == 300, "handle slot layout");

extern searchpath_t *fs_searchpaths;
extern char fs_gamedir[256];
extern int fs_packFiles;
extern int fs_checksumFeed;
extern char lastValidBase[256];
extern char lastValidGame[256];
extern const char *const g_languages[FS_LANGUAGE_COUNT];

// ---- Search path and game directories ----
void FS_InitFilesystem();
void FS_Restart(int checksumFeed);
void FS_Startup(const char *gameName);
// Registers and normalises the filesystem cvars (Com_Init calls it before the search path starts).
void FS_InitCvars();
void FS_Shutdown();
arboolean FS_Initialized();
arboolean FS_LanguageHasAssets(int language);
arboolean FS_UseSearchPath(const searchpath_t *search);
void FS_AddUserMapDirKXDs(const char *gamedir);
const char *FS_GetMapBaseName(const char *name);
void FS_DisplayPath();
void FS_AddGameDirectory(const char *root, const char *dir);
arboolean FS_GameCheckDir(const char *value);

void SEH_InitLanguage();
int SEH_GetCurrentLanguage();
const char *SEH_GetLanguageName(int index);
arboolean SEH_GetLanguageIndexForName(const char *name, int *index);

// ---- File handles and file I/O through the search path ----
int FS_FOpenFileRead(const char *filename, FileHandle *file);
int FS_FOpenFileReadThread1(const char *filename, FileHandle *file);
int FS_FOpenFileReadThread2(const char *filename, FileHandle *file);
int FS_ReadFile(const char *qpath, void **buffer);
void FS_FreeFile(void *buffer);
void FS_FreeFileKeepBuf();
arboolean FS_Which(const char *filename, searchpath_t *search);
FileHandle FS_FOpenFileWrite(const char *filename);
FileHandle FS_FOpenFileAppend(const char *filename);
// As FS_FOpenFileAppend, the file made (or narrowed to) readable by its owner only.
FileHandle FS_FOpenFileAppendPrivate(const char *filename);
// As FS_FOpenFileWrite, the file made (or narrowed to) readable by its owner only.
FileHandle FS_FOpenFileWritePrivate(const char *filename);
int FS_WriteFile(const char *qpath, const void *buffer, int size);
int FS_FOpenFileByMode(const char *qpath, FileHandle *f, int mode);

int FS_Read(void *buffer, int len, FileHandle f);
int FS_Read2(void *buffer, int len, FileHandle f);
int FS_Write(const void *buffer, int len, FileHandle f);
void FS_Printf(FileHandle f, const char *fmt, ...) ZARVO_PRINTF(2, 3);
int FS_ReadLine(char *buffer, int size, FileHandle f);
int FS_Seek(FileHandle f, long offset, int origin);
arboolean FS_FCloseFile(FileHandle f);
// An open file closed when its scope is left (drop errors included), or earlier by Close.
class FileHandleScope {
 public:
  explicit FileHandleScope(FileHandle f) : f_(f) {}
  ~FileHandleScope() { Close(); }
  FileHandleScope(const FileHandleScope &) = delete;
  FileHandleScope &operator=(const FileHandleScope &) = delete;
  void Close() {
    if (f_) FS_FCloseFile(f_);
    f_ = 0;
  }

 private:
  FileHandle f_;
};
FILE *FS_FileForHandle(FileHandle f);
void FS_SetFilenameForHandle(FileHandle f, const char *name);
int FS_filelength(FileHandle f);
int FS_FTell(FileHandle f);
void FS_Flush(FileHandle f);
void FS_ForceFlush(FileHandle f);
FileHandle FS_HandleForFileForThread(int pool);
int FS_LoadStack();
void FS_LoadStackInc();
void FS_LoadStackDec();

// root/gamedir/name into out (MAX_OSPATH bytes); an empty gamedir means fs_gamedir. An overlong
// result is fatal, or an empty path when quiet. A gamedir or name that would leave the root gives
// an empty path.
void FS_BuildOSPathForThread(const char *base, const char *game, const char *qpath, char *ospath, int quiet);
int FS_CreatePath(char *OSPath);
void FS_ReplaceSeparators(char *path);
void FS_ConvertPath(char *s);
void FS_StripTrailingSeperator(char *path);
void FS_StripSeperators(char *path);
const char *FS_GetBasepath();
arboolean FS_FilesAreLoadedGlobally(const char *filename);
// Whether a game path (relative to a root or a game directory) stays inside it: no ".."
// component, no "::", no drive prefix.
arboolean FS_IsSafeGamePath(const char *path);

// ---- Zip archives of the search path ----
void FS_AddKxdFilesForGameDirectory(const char *root, const char *gamedir);
int FS_HashFileName(const char *fname, int hashSize);
int FS_FilenameCompare(const char *s1, const char *s2);
int FS_PathCmp(const char *s1, const char *s2);
int Com_BlockChecksumKey32(const void *buffer, int length, int key);
void FS_ShutdownSearchpath(searchpath_t *clear);
// Loads one archive file into a record (no search-path node); null when it cannot be read.
pack_t *FS_LoadZipFile(const char *zipfile, const char *basename);
void FS_FreePack(pack_t *pack);
// The current entry of a handle's reader, with the password kept for the reader (see
// unzSetPassword): open (minizip's result), read (bytes, 0 at the end, negative on an error), close.
int FS_OpenZipEntryForHandle(FileHandle h);
int FS_ReadZipEntry(FileHandle h, void *buffer, int len);
void FS_CloseZipEntry(FileHandle h);
// Closes a reader and forgets its password.
void FS_CloseZipReader(void *reader);
void *FS_OpenZipReader(const char *path);

// ---- Archive lists used by the search path ----
void FS_ClearPakReferences(int flags);
void FS_AddKxdPureCheckReference(searchpath_t *search);
void FS_ShutdownKxdPureCheckReferences();
void FS_InitLocalizedKxdPureChecksums();
void FS_FreeAdditionalPureChecksums();
void FS_ShutdownServerKxdNames();
void FS_ShutdownServerReferencedKxds();
void FS_ShutdownServerReferencedFFs();
// The published archive lists: pure checksums ("%i " each, then the additional ones), plain
// checksums and base names separated by spaces, and the archives referenced since the level
// started (mod and user-map archives first). Overlong lists are cut to size.
void FS_LoadedKxdPureChecksums(char *out, int size);
void FS_LoadedPaks(char *checksums, char *names, int size);
void FS_ReferencedPaks(char *checksums, char *names, int size);
// Whether a client may download path: an archive of the search path as "<game>/<base>.kxd", one
// of the mod's zone files, or a path below "usermaps/" without ".." or ';'.
arboolean FS_VerifyPak(const char *path);
// Replaces the kept server archive list (at most 1024 words each); differing counts are fatal.
void FS_PureServerSetLoadedKxds(const char *checksums, const char *names);
void FS_AddCommands();
void FS_RemoveCommands();
// Lists one OS directory of the game folder: "dir <directory> [extension]".
void FS_Dir_f();
void FS_Path_f();
void FS_Which_f();

// ---- File checksum records (sent to downloading clients: a wire format) ----
enum {
  FS_CHECKSUM_BLOCK_SIZE = 2097152,  // 2 MB blocks, each with its own CRC
  FS_CHECKSUM_BLOCKS = 256,          // files past 512 MB are checksummed over their first 256 blocks
};
struct fileChecksumInfo_t {
  char filename[64];
  int length;                        // 0: record unused
  uint32_t blockCrc[FS_CHECKSUM_BLOCKS];
  uint32_t crc32;                    // CRC-32 of the whole file (of its first 256 blocks)
};
static_assert(sizeof(fileChecksumInfo_t) == 1096, "file checksum record is sent to clients");

// Length of the file below the home path, else the base path (0 when missing or empty), and its
// CRC-32 in *crc; the blocks are read once and kept in the cache.
int FS_CalculateChecksumForFile(const char *name, int *crc);
fileChecksumInfo_t *FS_FindChecksumForFile(const char *name, int length);
// Copies the record of a file checksummed before into out: 1096, or 0 when none or out is small.
int FS_WriteChecksumInfo(const char *name, void *out, int size);
void FS_ClearChecksumCache();

// ---- Zone-file paths ----
enum { DB_ZONE_COMMON = 0, DB_ZONE_MOD = 1, DB_ZONE_USERMAP = 2, DB_ZONE_BARE = 3 };
// OS path of an existing zone file (home path first, then base path) in out, or null; an unknown
// kind gives name back.
const char *DB_BuildOSPath(const char *name, int kind, int size, char *out);
// The zone file's game path in out; returns the formatted length (the kind for an unknown kind).
int DB_BuildArPath(const char *name, int kind, int size, char *out);

// ---- Log files: a handle with an 8192-byte ring that any thread fills and the writer drains ----
FileHandle FS_OpenLogfile(const char *name, const char *mode);
// Takes what fits in the ring (at most 8191 bytes queued); the rest is dropped. Returns the bytes taken.
int FS_WriteLog(const void *data, int length, FileHandle f);
void FS_WriteLogFlush(FileHandle f);
arboolean FS_CloseLogFile(FileHandle f);
// The ring arithmetic shared by every log ring (the caller holds lock 18): put copies what fits
// and returns it; take moves everything queued into out (FS_LOG_BUFFER_SIZE bytes) and returns it.
int FS_LogRingPut(char *ring, int *writePos, int readPos, const void *data, int length);
// The same for a ring of another size: the bytes free, and put.
int FS_LogRingSpace(int size, int writePos, int readPos);
int FS_LogRingPutSized(char *ring, int size, int *writePos, int readPos, const void *data, int length);
int FS_LogRingTake(const char *ring, int writePos, int *readPos, char *out);

// ---- Files below the roots (no game directory) ----
int FS_SV_FOpenFileRead(const char *filename, FileHandle *fp);
int FS_SV_ReadFile(const char *qpath, void **buffer);
FileHandle FS_SV_FOpenFileWrite(const char *filename);
FileHandle FS_SV_FOpenFileAppend(const char *filename);
// For writers below fs_homepath that open their files themselves: the filesystem must be running,
// and with filesystem debugging on the OS path is printed in the writer's own format.
void FS_SV_AnnounceHomeWrite(const char *debugFmt, const char *filename);
int FS_SV_HomeWriteFile(const char *qpath, const void *buffer, int size);
int FS_SV_BaseWriteFile(const char *qpath, const void *buffer, int size);
arboolean FS_SV_FileExists(const char *file);
arboolean FS_SV_HomeFileExists(const char *file);
char *FS_SV_GetFilepath(const char *file, char *buf, int buflen);
void FS_SV_HomeCopyFile(const char *from, const char *to);
void FS_SV_HomeRename(const char *from, const char *to);
arboolean FS_SV_HomeRemove(const char *filename);
arboolean FS_SV_BaseRemove(const char *filename);
void FS_SV_Rename(const char *from, const char *to);

// ---- Files in the current game directory below the home path ----
arboolean FS_FileExists(const char *file);
arboolean FS_HomeRemove(const char *filename);
arboolean FS_BaseRemove(const char *filename);
void FS_Rename(const char *from, const char *to);
FileHandle FS_FOpenTextFileWrite(const char *filename);

// ---- By OS path ----
int FS_ReadFileOSPath(const char *ospath, void **buffer);
void FS_FreeFileOSPath(void *buffer);
int FS_WriteFileOSPath(const char *ospath, const void *buffer, int size);
int FS_FOpenFileReadOSPath(const char *filename, FILE **fp);
arboolean FS_FCloseFileOSPath(FILE *f);
int FS_ReadOSPath(void *buffer, int len, FILE *f);
int FS_filelengthOSPath(FILE *f);
int FS_fplength(FILE *f);
int FS_filelengthForOSPath(const char *ospath);
arboolean FS_FileExistsOSPath(const char *ospath);
int FS_RemoveOSPath(const char *ospath);
void FS_RenameOSPath(const char *from, const char *to);
void FS_CopyFile(const char *fromOSPath, const char *toOSPath);
int FS_SetPermissionsExec(const char *ospath);
// Whether an OS path stays inside: below a root, no ".." after it; elsewhere, no ".." at all.
arboolean FS_IsSafeOSPath(const char *ospath);

FILE *FileWrapper_Open(const char *ospath, const char *mode);
FILE *FS_FileOpenWriteBinary(const char *ospath);
FILE *FS_FileOpenReadBinary(const char *ospath);
FILE *FS_FileOpenWriteText(const char *ospath);
FILE *FS_FileOpenReadText(const char *ospath);
void FS_FileClose(FILE *f);
int FS_FileGetFileSize(FILE *f);
int FS_FileRead(void *buffer, int len, FILE *f);

// ---- Loose files of the search path, listing ----
FileHandle FS_OpenFileOverwrite(const char *filename);
arboolean FS_SanitizeFilename(const char *filename, char *sanitizedName, int size);
int FS_GetFileOsPath(const char *filename, char *ospath);
char **FS_ListFiles(const char *path, const char *extension, int flags, int *numfiles);
void FS_FreeFileList(char **list);
// Calls visit with the name, less its folder and ".<extension>", of every file directly in the game
// folder `folder` (such as "maps/mp") of the search path in use: archive entries and loose files.
// A name found in several places is visited once per place. Main thread.
void FS_ForEachFileInFolder(const char *folder, const char *extension, void (*visit)(const char *name, void *context),
                            void *context);
int FS_GetFileList(const char *path, const char *extension, int flags, char *listbuf, int bufsize);
arboolean FS_IsExt(const char *filename, const char *ext, int namelen);
const char *FS_ShiftedStrStr(const char *string, const char *substring, int shift);

// The archive password, offered to plugins. Debian's minizip keeps none, so it is held beside
// the reader: empty after unzOpen; when set, entries are opened with the traditional zip
// decryption. 0, or -102 for a null reader or a password of 64 characters or more.
extern "C" int unzSetPassword(void *file, const char *password);
