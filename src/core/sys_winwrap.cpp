// The Windows-named wrappers on Linux: virtual memory as mmap reservations, the zone reader's
// asynchronous reads as positioned reads whose completions run in the reader's next alertable
// sleep, file attributes from the mode bits, and a per-thread last-error code in Windows numbers.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/sys_platform.h"

namespace {

// One code for each thread, so a failure elsewhere cannot overwrite it before the caller reads it.
// Of the wrappers here only _ReadFileEx and _GetFileSize reset it on success; after the others it
// may still hold an older failure.
thread_local unsigned int lastError;

// An errno without a case of its own, such as EIO, becomes SYS_ERROR_GEN_FAILURE, so a failure is
// never reported as success.
unsigned int Sys_ErrnoToWindows(int err) {
  switch (err) {
    case 0: return SYS_ERROR_SUCCESS;
    case ENOENT: return SYS_ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return SYS_ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return SYS_ERROR_ACCESS_DENIED;
    case EBADF: return SYS_ERROR_INVALID_HANDLE;
    case ENOMEM: return SYS_ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return SYS_ERROR_ALREADY_EXISTS;
    case EINVAL: return SYS_ERROR_INVALID_PARAMETER;
    default: return SYS_ERROR_GEN_FAILURE;
  }
}

// Call it straight after the failing call: another library call in between may change errno.
void Sys_SetLastErrno() { lastError = Sys_ErrnoToWindows(errno); }

// ---- Reservations ------------------------------------------------------------------------------

// munmap needs the size a release does not give: every reservation is remembered here.
constexpr int MAX_RESERVATIONS = 4096;
// A slot is free while size is 0. The table is static and starts zeroed, so it needs no set-up.
struct reservation_t {
  uintptr_t base;
  size_t size;
};
std::mutex reservationsLock;
reservation_t reservations[MAX_RESERVATIONS];

// The callers build masks from page - 1, which relies on the page size being a power of two.
size_t Sys_PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// PROT_NONE is returned both for SYS_PAGE_NOACCESS and for an unknown value, so callers must check
// *valid. The match is exact: a constant combined with other bits is refused.
int Sys_ProtectionFlags(unsigned int protect, bool *valid) {
  *valid = true;
  switch (protect) {
    case SYS_PAGE_NOACCESS: return PROT_NONE;
    case SYS_PAGE_READONLY: return PROT_READ;
    case SYS_PAGE_READWRITE: return PROT_READ | PROT_WRITE;
    case SYS_PAGE_EXECUTE: return PROT_EXEC;
    case SYS_PAGE_EXECUTE_READ: return PROT_READ | PROT_EXEC;
    case SYS_PAGE_EXECUTE_READWRITE: return PROT_READ | PROT_WRITE | PROT_EXEC;
    default: *valid = false; return PROT_NONE;
  }
}

// The reservation holding [start, end), or null; the caller holds the lock.
reservation_t *Sys_FindReservation(uintptr_t start, uintptr_t end) {
  for (auto &r : reservations) {
    // The end is exclusive and the range must fit in one entry. With base 0x10000 and size 0x4000,
    // 0x12000 to 0x14000 is found, but 0x13000 to 0x15000 is not, even if another reservation
    // begins at 0x14000.
    if (r.size && start >= r.base && end <= r.base + r.size) return &r;
  }
  return nullptr;
}

void *Sys_Reserve(void *address, size_t size, int prot) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  // Insists on the exact address but fails with EEXIST when something is mapped there; plain
  // MAP_FIXED would silently replace that mapping.
  if (address) flags |= MAP_FIXED_NOREPLACE;
  void *base = mmap(address, size, prot, flags, -1, 0);
  if (base == MAP_FAILED) {
    Sys_SetLastErrno();
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(reservationsLock);
  for (auto &r : reservations) {
    if (!r.size) {
      r.base = reinterpret_cast<uintptr_t>(base);
      r.size = size;
      return base;
    }
  }
  // The table is full. A mapping that is not recorded could be neither committed nor released
  // later, so it is given back.
  munmap(base, size);
  lastError = SYS_ERROR_NOT_ENOUGH_MEMORY;
  return nullptr;
}

// ---- Asynchronous reads ------------------------------------------------------------------------

// Completions wait here until their thread sleeps alertably, as the original platform delivers them.
constexpr int MAX_PENDING_COMPLETIONS = 64;
struct pendingCompletion_t {
  sysReadCompletion_t routine;
  unsigned int error;
  unsigned int bytes;
  sysOverlapped_t *overlapped;
};
// Kept per thread because a completion must run on the thread that issued the read; that also
// makes a lock unnecessary.
thread_local pendingCompletion_t pendingCompletions[MAX_PENDING_COMPLETIONS];
thread_local int pendingCount;

}  // namespace

// ---- Virtual memory ----------------------------------------------------------------------------

void *_VirtualAlloc(void *address, size_t size, unsigned int allocationType, unsigned int protect) {
  bool valid;
  int prot = Sys_ProtectionFlags(protect, &valid);
  if (!valid || size == 0 || !(allocationType & (SYS_MEM_COMMIT | SYS_MEM_RESERVE))) {
    lastError = SYS_ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  size_t page = Sys_PageSize();
  // Start rounds down and end rounds up, so every page touched is covered. With 4096-byte pages,
  // address 0x10010 and size 0x1000 give 0x10000 to 0x12000: two pages.
  uintptr_t start = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(address) + size + page - 1) & ~(page - 1);

  // A null address reserves even when only commit was asked for. This branch must return before
  // the guard below: Sys_Reserve takes the same lock, which is not recursive.
  if (!address || (allocationType & SYS_MEM_RESERVE)) {
    bool commit = (allocationType & SYS_MEM_COMMIT) != 0;
    return Sys_Reserve(reinterpret_cast<void *>(start), end - start, commit ? prot : PROT_NONE);
  }

  // Commit inside a reservation. Pages that were never committed, or were decommitted, read as zero.
  std::lock_guard<std::mutex> guard(reservationsLock);
  // The lock stays held through mprotect, so another thread cannot release the range between the
  // check and the change.
  if (!Sys_FindReservation(start, end)) {
    lastError = SYS_ERROR_INVALID_ADDRESS;
    return nullptr;
  }
  if (mprotect(reinterpret_cast<void *>(start), end - start, prot) != 0) {
    Sys_SetLastErrno();
    return nullptr;
  }
  return reinterpret_cast<void *>(start);
}

int _VirtualFree(void *address, size_t size, unsigned int freeType) {
  size_t page = Sys_PageSize();
  uintptr_t start = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
  std::lock_guard<std::mutex> guard(reservationsLock);

  if (freeType == SYS_MEM_RELEASE) {
    // Only a whole reservation, named by its base with size 0.
    for (auto &r : reservations) {
      // Compares the address as passed, not the rounded start, so a pointer into the middle of the
      // first page is refused.
      if (r.size && r.base == reinterpret_cast<uintptr_t>(address) && size == 0) {
        munmap(reinterpret_cast<void *>(r.base), r.size);
        r.base = 0;
        r.size = 0;
        return 1;
      }
    }
    lastError = SYS_ERROR_INVALID_PARAMETER;
    return 0;
  }
  if (freeType == SYS_MEM_DECOMMIT) {
    uintptr_t end;
    reservation_t *r;
    if (size == 0) {
      // Size 0 means the whole reservation; a one-byte range finds it, and the address must lie in
      // its first page.
      r = Sys_FindReservation(start, start + 1);
      if (!r || r->base != start) {
        lastError = SYS_ERROR_INVALID_PARAMETER;
        return 0;
      }
      end = r->base + r->size;
    } else {
      end = (reinterpret_cast<uintptr_t>(address) + size + page - 1) & ~(page - 1);
      r = Sys_FindReservation(start, end);
    }
    if (!r) {
      lastError = SYS_ERROR_INVALID_ADDRESS;
      return 0;
    }
    void *p = reinterpret_cast<void *>(start);
    // MADV_DONTNEED drops the contents, so the pages read as zero when committed again; PROT_NONE
    // makes any access fault until then. The table entry stays, as the address range is still
    // reserved.
    if (madvise(p, end - start, MADV_DONTNEED) != 0 || mprotect(p, end - start, PROT_NONE) != 0) {
      Sys_SetLastErrno();
      return 0;
    }
    return 1;
  }
  lastError = SYS_ERROR_INVALID_PARAMETER;
  return 0;
}

// ---- Last error ----------------------------------------------------------------------------------

unsigned int _GetLastError() { return lastError; }
void _SetLastError(unsigned int code) { lastError = code; }

// ---- Files -----------------------------------------------------------------------------------------

sysFile_t _CreateFileA(const void *record) {
  // Only the first pointer of the record is read, as the file name.
  const char *name = record ? *static_cast<const char *const *>(record) : nullptr;
  if (!name) {
    lastError = SYS_ERROR_INVALID_PARAMETER;
    return SYS_INVALID_FILE;
  }
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Sys_SetLastErrno();
    return SYS_INVALID_FILE;
  }
  struct stat st;
  // Opening a directory read-only succeeds on Linux, so it has to be turned away here.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    lastError = SYS_ERROR_ACCESS_DENIED;
    return SYS_INVALID_FILE;
  }
  return fd;
}

// The data is read before this returns; only the completion call is put off. A return of 0 means
// no completion was queued.
int _ReadFileEx(sysFile_t file, void *buffer, unsigned int bytes, sysOverlapped_t *overlapped,
                sysReadCompletion_t completion) {
  if (!overlapped || !completion) {
    lastError = SYS_ERROR_INVALID_PARAMETER;
    return 0;
  }
  // Checked before reading, so a finished read always has a slot for its completion.
  if (pendingCount == MAX_PENDING_COMPLETIONS) {
    lastError = SYS_ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. OffsetHigh 1 and
  // Offset 0x10 give 0x100000010.
  off_t offset = static_cast<off_t>((static_cast<unsigned long long>(overlapped->OffsetHigh) << 32) |
                                    overlapped->Offset);
  unsigned int done = 0;
  while (done < bytes) {
    // pread takes its own offset and leaves the file position alone. It may return fewer bytes
    // than asked, hence the loop.
    ssize_t got = pread(file, static_cast<char *>(buffer) + done, bytes - done, offset + done);
    if (got < 0) {
      if (errno == EINTR) continue;
      Sys_SetLastErrno();
      return 0;
    }
    if (got == 0) break;
    done += static_cast<unsigned int>(got);
  }
  // End of file is an error only when nothing was read: asking for 100 bytes with 40 left
  // completes with 40 and no error. The call still returns 1, and the completion carries the
  // error.
  unsigned int error = (done == 0 && bytes > 0) ? static_cast<unsigned int>(SYS_ERROR_HANDLE_EOF) : 0u;
  overlapped->Internal = error;
  overlapped->InternalHigh = done;
  pendingCompletions[pendingCount++] = {completion, error, done, overlapped};
  lastError = SYS_ERROR_SUCCESS;
  return 1;
}

unsigned int _SleepEx(unsigned int msec, int alertable) {
  if (alertable && pendingCount > 0) {
    // A completion routine may queue the next read: take the queue as it stands first.
    pendingCompletion_t ready[MAX_PENDING_COMPLETIONS];
    int count = pendingCount;
    memcpy(ready, pendingCompletions, sizeof(ready[0]) * static_cast<size_t>(count));
    // Emptied before the routines run, so reads they issue queue from slot 0 and wait for the next
    // alertable sleep. The call then returns without sleeping.
    pendingCount = 0;
    for (int i = 0; i < count; ++i) ready[i].routine(ready[i].error, ready[i].bytes, ready[i].overlapped);
    return SYS_WAIT_IO_COMPLETION;
  }
  if (msec == SYS_INFINITE) {
    // Nothing can complete on this thread while it sleeps: reads complete when issued.
    for (;;) pause();
  }
  Sys_SleepMSec(static_cast<int>(msec));
  return 0;
}

// Queued completions do not need the descriptor, so the file may be closed before they run.
int _CloseHandle(sysFile_t file) {
  if (close(file) != 0) {
    Sys_SetLastErrno();
    return 0;
  }
  return 1;
}

unsigned int _GetFileSize(sysFile_t file, unsigned int *sizeHigh) {
  struct stat st;
  if (fstat(file, &st) != 0) {
    Sys_SetLastErrno();
    return SYS_INVALID_FILE_SIZE;
  }
  unsigned long long size = static_cast<unsigned long long>(st.st_size);
  if (sizeHigh) *sizeHigh = static_cast<unsigned int>(size >> 32);
  // The low half of a large size may equal SYS_INVALID_FILE_SIZE; a cleared last error lets the
  // caller tell the two apart. A 5 GB file gives high 1 and low 0x40000000.
  lastError = SYS_ERROR_SUCCESS;
  return static_cast<unsigned int>(size & 0xFFFFFFFFu);
}

// Returns a single attribute, not a combination: a directory without the owner's write bit is
// reported only as a directory.
unsigned int _GetFileAttributesA(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) {
    Sys_SetLastErrno();
    return SYS_INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(st.st_mode)) return SYS_FILE_ATTRIBUTE_DIRECTORY;
  // Read-only is the owner's write bit: root may write anything, so access() would never say so.
  if (!(st.st_mode & S_IWUSR)) return SYS_FILE_ATTRIBUTE_READONLY;
  return SYS_FILE_ATTRIBUTE_NORMAL;
}

int _SetFileAttributesA(const char *path, unsigned int attributes) {
  struct stat st;
  if (stat(path, &st) != 0) {
    Sys_SetLastErrno();
    return 0;
  }
  // Keeps the permission bits and drops the file type. Read-only turns 0664 into 0444; clearing it
  // gives 0644, as only the owner's write bit comes back. Other attributes are ignored.
  mode_t mode = st.st_mode & 07777;
  if (attributes & SYS_FILE_ATTRIBUTE_READONLY)
    mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
  else
    mode |= S_IWUSR;
  if (chmod(path, mode) != 0) {
    Sys_SetLastErrno();
    return 0;
  }
  return 1;
}
