// Log-file handles: each owns an 8192-byte ring that any thread fills under lock 18 and that one
// flusher empties into the file with the lock released, so printing never waits for the disk.
#include <cstring>

#include "core/arcommon_mem.h"
#include "core/common.h"
#include "core/console.h"
#include "core/filesystem.h"
#include "core/fs_local.h"
#include "core/sys_thread.h"

int FS_LogRingSpace(int size, int writePos, int readPos) {
  // One byte stays free so that a full ring is told apart from an empty one.
  return (readPos - writePos - 1 + size) % size;
}

int FS_LogRingPutSized(char *ring, int size, int *writePos, int readPos, const void *data, int length) {
  int space = FS_LogRingSpace(size, *writePos, readPos);
  int n = length < space ? length : space;
  if (n <= 0) return 0;
  int first = size - *writePos;
  if (first > n) first = n;
  memcpy(ring + *writePos, data, first);
  memcpy(ring, static_cast<const char *>(data) + first, n - first);
  *writePos = (*writePos + n) % size;
  return n;
}

int FS_LogRingPut(char *ring, int *writePos, int readPos, const void *data, int length) {
  return FS_LogRingPutSized(ring, FS_LOG_BUFFER_SIZE, writePos, readPos, data, length);
}

int FS_LogRingTake(const char *ring, int writePos, int *readPos, char *out) {
  int n = (writePos - *readPos + FS_LOG_BUFFER_SIZE) % FS_LOG_BUFFER_SIZE;
  int first = FS_LOG_BUFFER_SIZE - *readPos;
  if (first > n) first = n;
  memcpy(out, ring + *readPos, first);
  memcpy(out + first, ring, n - first);
  *readPos = writePos;
  return n;
}

FileHandle FS_OpenLogfile(const char *name, const char *mode) {
  FileHandle f;
  // A log may hold players' addresses: owner-only, as every log file.
  if (mode[0] == 'a') {
    f = FS_FOpenFileAppendPrivate(name);
  } else if (mode[0] == 'w') {
    f = FS_FOpenFileWritePrivate(name);
  } else {
    return 0;
  }
  if (!f) return 0;
  CriticalSectionLock lock(CRITSECT_FS_LOGBUFFERS);
  fsh[f].logBuffer = static_cast<char *>(Z_Malloc(FS_LOG_BUFFER_SIZE));
  fsh[f].logBufferSize = FS_LOG_BUFFER_SIZE;
  fsh[f].logWritePos = 0;
  fsh[f].logReadPos = 0;
  return f;
}

int FS_WriteLog(const void *data, int length, FileHandle f) {
  if (f < 1 || f > MAX_FILE_HANDLES || !fsh[f].logBuffer) {
    Com_Error(ERR_FATAL, "attempted to use FS_WriteLog on a non logfile handle");
  }
  CriticalSectionLock lock(CRITSECT_FS_LOGBUFFERS);
  return FS_LogRingPut(fsh[f].logBuffer, &fsh[f].logWritePos, fsh[f].logReadPos, data, length);
}

void FS_WriteLogFlush(FileHandle f) {
  if (f < 1) return;
  if (f > MAX_FILE_HANDLES || !fsh[f].logBuffer) {
    Com_Error(ERR_FATAL, "attempted to use FS_WriteLogFlush on a non logfile handle");
  }
  char out[FS_LOG_BUFFER_SIZE];
  int n;
  {
    CriticalSectionLock lock(CRITSECT_FS_LOGBUFFERS);
    n = FS_LogRingTake(fsh[f].logBuffer, fsh[f].logWritePos, &fsh[f].logReadPos, out);
  }
  if (n <= 0) return;
  if (FS_Write(out, n, f) <= 0) Sys_Print("FS_WriteLogFlush: 0 bytes written\n");
  if (fsh[f].handleSync) FS_Flush(f);
}

arboolean FS_CloseLogFile(FileHandle f) {
  if (f < 1) return qfalse;
  if (f <= MAX_FILE_HANDLES && fsh[f].logBuffer) {
    FS_WriteLogFlush(f);
    CriticalSectionLock lock(CRITSECT_FS_LOGBUFFERS);
    Z_Free(fsh[f].logBuffer);
    fsh[f].logBuffer = nullptr;
    fsh[f].logBufferSize = 0;
  }
  return FS_FCloseFile(f);
}
