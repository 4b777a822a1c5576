// Platform services: clocks and sleeping, directory listing and creation, processes, memory
// protection, shared libraries, random bytes, trusted roots, the user name and the program's paths,
// plus the Windows-named wrappers the zone reader and the memory code were written against.
// Any thread: clocks, sleeping, processes, random bytes, protection and the wrappers. Start-up only:
// the path and command-line setters. Main thread: user name, Sys_Cwd, the current library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/q_shared.h"

// ---- Clocks and sleeping -------------------------------------------------------------------
// Every engine clock counts from the whole second noted by Sys_TimerInit on a monotonic clock,
// so a wall-clock step (NTP, an operator) never makes frames run backwards or race ahead.
void Sys_TimerInit();
unsigned int Sys_Milliseconds();  // wraps after about 49.7 days
long long Sys_MillisecondsLong();
long long Sys_MicrosecondsLong();
int Sys_Seconds();
unsigned int Sys_MillisecondsRaw();  // monotonic milliseconds, not rebased
// The milliseconds of a monotonic reading (whole seconds, nanoseconds below 10^9) since a whole
// second: its microseconds divided by 1000, as the clocks above count them.
long long Sys_MillisecondsOfReading(long long seconds, long nanoseconds, long long baseSeconds);

// Tests replace the clock with their own: the function returns monotonic microseconds.
// A null function restores CLOCK_MONOTONIC.
typedef long long (*sysClockFunc_t)();
void Sys_SetClockSource(sysClockFunc_t clock);

void Sys_SleepMSec(int msec);
void Sys_Sleep(int msec);
void Sys_SleepSec(int seconds);
void Sys_SleepUSec(int usec);  // whole milliseconds, rounded up; 0 only yields

// ---- Files and directories -----------------------------------------------------------------
enum { MAX_FOUND_FILES = 4095 };  // the listing keeps at most this many names

// Names allocated in the zone, the array ending with a null; null when nothing matched.
// extension "/" lists directories; a filter walks the tree and matches paths with Com_FilterPath.
char **Sys_ListFiles(const char *directory, const char *extension, const char *filter, int *numfiles,
                     arboolean wantsubs);
void Sys_FreeFileList(char **list);
int Sys_DirectoryHasContent(const char *dir);
int Sys_Mkdir(const char *path);  // with parents; 1 when it exists afterwards
const char *Sys_Cwd();
const char *Sys_Dirname(const char *path);  // in a va buffer
int Sys_Chmod(const char *path, int mode);
int Sys_SetPermissionsExec(const char *path);

// ---- Processes ------------------------------------------------------------------------------
// The command line is split into words as the original platform splits one (blanks separate,
// double quotes group, backslashes escape only before a quote) and run directly, never through a
// shell, so nothing in an argument can start a second command.
int Sys_DoStartProcess(const char *cmdline);
// Replaces this process (same pid, so a service manager keeps tracking it); raises a drop error
// "Could not start process: '%s' " when that fails.
void Sys_ReplaceProcess(const char *cmdline);
// Marks every descriptor above standard error close-on-exec, so none reaches a replacement image.
void Sys_MarkDescriptorsCloseOnExec();
ZARVO_NORETURN void Sys_ExitForOS(int code);
void Sys_TermProcess();
// Splits a command line into at most maxArgs words held in storage (NUL-separated);
// returns the count, -1 when the storage or the word count is exceeded.
int Sys_SplitCommandLine(const char *cmdline, char *storage, int storageSize, char **argv, int maxArgs);

// ---- Memory -----------------------------------------------------------------------------------
int Sys_MemoryProtectWrite(void *address, int size);
int Sys_MemoryProtectExec(void *address, int size);
int Sys_MemoryProtectReadonly(void *address, int size);
int Sys_GetPageSize();

// ---- Shared libraries -------------------------------------------------------------------------
void *Sys_LoadLibrary(const char *path);
void *Sys_GetProcedure(const char *name);
void Sys_CloseLibrary(void *handle);
char *Sys_LoadLibraryError(char *buffer, int size);

// ---- Other services ---------------------------------------------------------------------------
// Never a weak fallback: when the kernel cannot give random bytes the process ends.
int Sys_RandomBytes(unsigned char *buffer, int length);

// Called with the DER bytes of each trusted root; returns 0 when it accepted the certificate
// (mbedtls_x509_crt_parse_der fits as it is, with the chain as context).
typedef int (*sysCertificateFunc_t)(void *context, const unsigned char *der, size_t length);
// The roots come from the PEM bundle named by SSL_CERT_FILE, else the system bundle. Returns how
// many calls accepted; 0 when the bundle cannot be read.
int Sys_ReadCertificate(void *context, sysCertificateFunc_t func);
// The bundle reader itself, for any PEM text (need not end in a NUL).
int Sys_ParseCertificateBundle(const char *pem, size_t length, void *context, sysCertificateFunc_t func);

const char *Sys_GetUsername();
void Sys_ShowErrorDialog(const char *functionName);

void Sys_SetExeFile(const char *path);
void Sys_SetExeFileShort(const char *name);
void Sys_SetBinaryPath(const char *path);
void Sys_SetDefaultInstallPath(const char *path);
const char *Sys_ExeFile();
const char *Sys_ExeFileShort();
const char *Sys_BinaryPath();
const char *Sys_DefaultAppPath();
const char *Sys_DefaultInstallPath();
const char *Sys_DefaultHomePath();
const char *Sys_DefaultCDPath();
// The full path of the running executable (from /proc/self/exe); its length, or -1 when it
// cannot be read or does not fit.
int Sys_ReadExecutablePath(char *buffer, int size);
// The command line kept at start by Sys_Main; the restart reuses it.
const char *Sys_GetCommandline();

// ---- Windows-named wrappers -----------------------------------------------------------------
// _VirtualAlloc/_VirtualFree map reserve/commit/decommit/release onto mmap/mprotect/madvise/munmap;
// recommitted pages read as zero.
enum {
  SYS_MEM_COMMIT = 0x1000,
  SYS_MEM_RESERVE = 0x2000,
  SYS_MEM_DECOMMIT = 0x4000,
  SYS_MEM_RELEASE = 0x8000,
};
enum {
  SYS_PAGE_NOACCESS = 0x01,
  SYS_PAGE_READONLY = 0x02,
  SYS_PAGE_READWRITE = 0x04,
  SYS_PAGE_EXECUTE = 0x10,
  SYS_PAGE_EXECUTE_READ = 0x20,
  SYS_PAGE_EXECUTE_READWRITE = 0x40,
};
void *_VirtualAlloc(void *address, size_t size, unsigned int allocationType, unsigned int protect);
int _VirtualFree(void *address, size_t size, unsigned int freeType);

// The error codes the wrappers leave for _GetLastError (the original platform's numbers).
enum {
  SYS_ERROR_SUCCESS = 0,
  SYS_ERROR_FILE_NOT_FOUND = 2,
  SYS_ERROR_PATH_NOT_FOUND = 3,
  SYS_ERROR_ACCESS_DENIED = 5,
  SYS_ERROR_INVALID_HANDLE = 6,
  SYS_ERROR_NOT_ENOUGH_MEMORY = 8,
  SYS_ERROR_HANDLE_EOF = 38,
  SYS_ERROR_FILE_EXISTS = 80,
  SYS_ERROR_INVALID_PARAMETER = 87,
  SYS_ERROR_ALREADY_EXISTS = 183,
  SYS_ERROR_IO_PENDING = 997,
  SYS_ERROR_GEN_FAILURE = 31,
  SYS_ERROR_INVALID_ADDRESS = 487,
};
unsigned int _GetLastError();
void _SetLastError(unsigned int code);

// A file handle is a descriptor; SYS_INVALID_FILE marks a failed open.
typedef int sysFile_t;
enum { SYS_INVALID_FILE = -1 };
enum : unsigned int { SYS_INFINITE = 0xFFFFFFFFu, SYS_WAIT_IO_COMPLETION = 0xC0u };
enum : unsigned int { SYS_INVALID_FILE_SIZE = 0xFFFFFFFFu, SYS_INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu };
enum { SYS_FILE_ATTRIBUTE_READONLY = 0x01, SYS_FILE_ATTRIBUTE_DIRECTORY = 0x10, SYS_FILE_ATTRIBUTE_NORMAL = 0x80 };

// The position of an asynchronous read, as the zone reader keeps it.
struct sysOverlapped_t {
  uintptr_t Internal;      // error code of the finished read
  uintptr_t InternalHigh;  // bytes transferred
  unsigned int Offset;
  unsigned int OffsetHigh;
  void *hEvent;  // free for the caller
};
static_assert(sizeof(sysOverlapped_t) == 20, "five 32-bit words");
typedef void (*sysReadCompletion_t)(unsigned int errorCode, unsigned int bytesTransferred,
                                    sysOverlapped_t *overlapped);

// Opens for reading an existing file whose name is the first field (a const char *) of the
// caller's record.
sysFile_t _CreateFileA(const void *record);
// Reads at the overlapped offset now; the completion routine runs on this thread in its next
// alertable _SleepEx, as the original platform delivers it.
int _ReadFileEx(sysFile_t file, void *buffer, unsigned int bytes, sysOverlapped_t *overlapped,
                sysReadCompletion_t completion);
// Alertable: runs the completions queued on this thread and returns SYS_WAIT_IO_COMPLETION;
// otherwise sleeps and returns 0.
unsigned int _SleepEx(unsigned int msec, int alertable);
int _CloseHandle(sysFile_t file);
unsigned int _GetFileSize(sysFile_t file, unsigned int *sizeHigh);
unsigned int _GetFileAttributesA(const char *path);
int _SetFileAttributesA(const char *path, unsigned int attributes);
