// Log files: the console, administrative-actions, enter/leave and game logs. Callers (any thread,
// under lock 17) turn line ends into CR LF and queue the text into the file's ring; one writer
// thread empties the rings into the files, so printing never waits for the disk. The main thread
// never waits for room either: a message that finds its ring full is dropped and counted, and a
// warning with the count goes into the log ahead of the next message that fits, and it leaves the
// opening (and rotation) of the console log to the writer, queueing meanwhile. Other threads wait
// for room. Closing flushes whatever is queued, so nothing queued before Com_CloseLogFiles is lost.
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "core/arshared.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/logfile.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"
#include "core/writer_wake.h"

extern cvar_record_t *com_logfile;

namespace {

enum {
  // Room for a burst of messages while the writer is busy with the disk (a file made unbuffered
  // with logfile 2 reaches the OS at every write); one byte tells full from empty.
  LOG_RING_SIZE = 1 << 18,
  LOG_WRITE_CHUNK = 1 << 16,  // the writer's largest single write
  // The main thread wakes the writer only once its text fills this much of the ring (or for a
  // sync log, below); otherwise the writer comes by itself within LOG_FLUSH_MSEC. A wake per
  // message would cost the main thread a system call per print and the writer a switch per line.
  LOG_WAKE_BYTES = LOG_RING_SIZE / 8,
  LOG_FLUSH_MSEC = 50,
  LOG_WARNING_SIZE = 160,
  LOG_CONVERT_SIZE = 16384,   // a message after LF -> CR LF, done in pieces that fit
  LOG_CONVERT_PIECE = 8191,   // input bytes per piece: at most 16382 bytes come out
  MAX_LOG_RINGS = 8,          // console, admin, enter/leave and game logs, and room to spare
  ENTERLEAVE_MSG_SIZE = 8192,
  ASCTIME_SIZE = 26,          // "Www Mmm dd hh:mm:ss yyyy\n" and its terminator
};

enum logfileMode_t { LOGFILE_DISABLED = 0, LOGFILE_ASYNC = 1, LOGFILE_SYNC = 2 };

#define CONSOLE_LOG_NAME "arconsole.log"
#define CONSOLE_LOG_OLD_NAME "arconsole.log.old"
#define ADMIN_LOG_NAME "adminactions.log"
#define ENTERLEAVE_LOG_NAME "enterleave.log"

// The ring of one open log file. The write position is the producers' (they take turns under
// lock 17), the read position the flusher's (the one party holding the log work): each only
// reads the other's, so neither waits for the other. The handle is published last on open and
// cleared first on close, so the writer thread never flushes a ring being set up.
struct LogRing {
  std::atomic<FileHandle> handle;
  std::atomic<int> writePos;
  std::atomic<int> readPos;
  int droppedMessages;  // dropped since the last warning, by the main thread
  int droppedBytes;
  // The console log's ring while its file is being opened by the writer (handle still 0).
  bool reserved;
  std::atomic<bool> openFailed;
  char data[LOG_RING_SIZE];
};
LogRing logRings[MAX_LOG_RINGS];

FileHandle logfile;
// The console log is rotated once per opening: a retry after a failed open must not delete the
// previous run's log, which the first attempt has just moved to the old name.
bool consoleLogRotated;
// The console log opened by the writer thread for the main thread: its ring, which queues text
// (the header first) until the handle is set, or until the open failed. Set and cleared by the
// main thread under lock 17; opened by whoever holds the log work (the writer, or a closer).
std::atomic<LogRing *> consolePending{nullptr};
bool consolePendingSync;  // logfile was 2 when the open was asked for
FileHandle adminlogfile;
FileHandle enterleavelogfile;
FileHandle gamelogfile;

WriterWake logWriterWake;
// Raised by the writer while it sleeps without a timer for want of text (see Com_WriteLogThread).
std::atomic<bool> logWriterParked{false};
// 1 while exactly one party (the writer or a closer) flushes or closes, without holding a lock
// across the file I/O.
std::atomic<int> logfilewriterworking;
std::atomic<int> logwriterenabled;
threadHandle_t logwriterThread;
std::atomic<threadid_t> logwriterThreadId{static_cast<threadid_t>(-1)};

// Set on the writer thread, and on a thread while it is inside the log code: what the filesystem
// prints from there (a failed write) goes to the console only, never back into a ring that
// this thread would have to wait on.
thread_local bool tls_inLogCode;

struct LogCodeScope {
  bool saved;
  LogCodeScope() : saved(tls_inLogCode) { tls_inLogCode = true; }
  ~LogCodeScope() { tls_inLogCode = saved; }
};

LogRing *Com_LogRingForHandle(FileHandle h) {
  if (h <= 0) return nullptr;
  for (LogRing &r : logRings) {
    if (r.handle.load(std::memory_order_acquire) == h) return &r;
  }
  return nullptr;
}

// Bytes queued in a ring (the caller holds lock 18).
int Com_LogRingUsed(const LogRing *r) { return (r->writePos.load() - r->readPos.load() + LOG_RING_SIZE) % LOG_RING_SIZE; }

// Copies into the ring what fits of the text (a producer, under lock 17); returns the bytes taken.
int Com_LogRingStore(LogRing *r, const char *data, int length) {
  int writePos = r->writePos.load(std::memory_order_relaxed);
  const int n = FS_LogRingPutSized(r->data, LOG_RING_SIZE, &writePos, r->readPos.load(std::memory_order_acquire), data,
                                   length);
  r->writePos.store(writePos, std::memory_order_release);
  return n;
}

int Com_LogRingFree(const LogRing *r) {
  return FS_LogRingSpace(LOG_RING_SIZE, r->writePos.load(std::memory_order_relaxed),
                         r->readPos.load(std::memory_order_acquire));
}

// Copies as much as fits; returns the bytes taken. wasEmpty tells whether the ring held nothing
// before: only then may the writer be asleep without a flush of this ring still to come.
int Com_LogRingPut(LogRing *r, const char *data, int length, bool *wasEmpty) {
  *wasEmpty = Com_LogRingUsed(r) == 0;
  return Com_LogRingStore(r, data, length);
}

// The warning for the texts dropped since the last one; its length.
int Com_LogDropWarning(const LogRing *r, char *out) {
  return Com_sprintf(out, LOG_WARNING_SIZE, "Warning: %d log messages (%d bytes) dropped: the log writer fell behind\r\n",
                     r->droppedMessages, r->droppedBytes);
}

// The main thread's queueing: the whole text or nothing. A text that does not fit is counted as
// dropped; one that fits is preceded by the warning for those dropped before, when it fits too.
// False when the text was dropped. wake tells whether the writer must be woken now.
bool Com_LogRingPutWhole(LogRing *r, const char *data, int length, bool sync, bool *wake) {
  const int before = Com_LogRingUsed(r);
  // The writer is woken as the ring passes the mark (and for a drop, which means it is behind).
  *wake = true;
  int space = Com_LogRingFree(r);
  if (r->droppedMessages) {
    char warning[LOG_WARNING_SIZE];
    const int n = Com_LogDropWarning(r, warning);
    if (n + length <= space) {
      Com_LogRingStore(r, warning, n);
      r->droppedMessages = r->droppedBytes = 0;
      space -= n;
    }
  }
  if (length > space || r->droppedMessages) {
    // While a warning is owed, later texts wait behind it: nothing arrives out of its order.
    ++r->droppedMessages;
    r->droppedBytes += length;
    return false;
  }
  Com_LogRingStore(r, data, length);
  *wake = (sync && before == 0) || (before < LOG_WAKE_BYTES && Com_LogRingUsed(r) >= LOG_WAKE_BYTES);
  return true;
}

// Writes what is queued. The bytes between the read and the write position belong to the one
// flusher (logfilewriterworking): they are written straight from the ring and given back to the
// producers afterwards.
void Com_LogRingFlush(LogRing *r) {
  FileHandle h = r->handle.load(std::memory_order_acquire);
  if (h <= 0) return;
  for (;;) {
    const int readPos = r->readPos.load(std::memory_order_relaxed);
    const int writePos = r->writePos.load(std::memory_order_acquire);
    int n = writePos >= readPos ? writePos - readPos : LOG_RING_SIZE - readPos;
    if (n <= 0) return;
    if (n > LOG_WRITE_CHUNK) n = LOG_WRITE_CHUNK;
    if (FS_Write(r->data + readPos, n, h) <= 0) Sys_Print("FS_WriteLogFlush: 0 bytes written\n");
    r->readPos.store((readPos + n) % LOG_RING_SIZE, std::memory_order_release);
  }
}

void Com_FlushAllLogRings() {
  for (LogRing &r : logRings) Com_LogRingFlush(&r);
}

// Nothing queued in any ring, and no console log waiting to be opened.
bool Com_LogRingsEmpty() {
  const LogRing *pending = consolePending.load();
  if (pending && !pending->handle.load() && !pending->openFailed.load()) return false;
  for (const LogRing &r : logRings) {
    if (r.readPos.load(std::memory_order_relaxed) != r.writePos.load(std::memory_order_relaxed)) return false;
  }
  return true;
}

// Makes the caller the only party flushing or closing.
void Com_AcquireLogWork() {
  while (logfilewriterworking.fetch_add(1) + 1 != 1) {
    logfilewriterworking.fetch_sub(1);
    Sys_SleepUSec(0);
  }
}

void Com_ReleaseLogWork() { logfilewriterworking.fetch_sub(1); }

// The previous run's console log becomes the old one, once per opening of the log.
void Com_RotateConsoleLog() {
  if (consoleLogRotated) return;
  FS_HomeRemove(CONSOLE_LOG_OLD_NAME);
  if (FS_FileExists(CONSOLE_LOG_NAME)) FS_Rename(CONSOLE_LOG_NAME, CONSOLE_LOG_OLD_NAME);
  consoleLogRotated = true;
}

// A ring no log uses, or null.
LogRing *Com_FreeLogRing() {
  for (LogRing &r : logRings) {
    if (r.handle.load() == 0 && !r.reserved) return &r;
  }
  return nullptr;
}

// Every log file is opened here: each may hold players' addresses (the console's connection
// lines, the game's joins, the admin and enter/leave lines), so each is its owner's alone.
FileHandle Com_OpenLogFileForMode(const char *name, char mode) {
  if (mode == 'a') return FS_FOpenFileAppendPrivate(name);
  if (mode == 'w') return FS_FOpenFileWritePrivate(name);
  return 0;
}

// Rotates and opens the console log for the ring that waits for it (the caller holds the log
// work). The handle goes into the ring last: from then on its text is flushed.
void Com_OpenPendingConsoleLog() {
  LogRing *ring = consolePending.load();
  if (!ring || ring->handle.load() || ring->openFailed.load()) return;
  Com_RotateConsoleLog();
  const FileHandle h = Com_OpenLogFileForMode(CONSOLE_LOG_NAME, 'w');
  if (!h) {
    ring->openFailed.store(true);
    return;
  }
  if (consolePendingSync) FS_ForceFlush(h);
  ring->handle.store(h, std::memory_order_release);
}

void *Com_WriteLogThread(void *) {
  tls_inLogCode = true;
  // The count is taken before each flush: a wake during it ends the next sleep at once.
  uint32_t seen = logWriterWake.Prepare();
  do {
    logWriterWake.Sleep(seen, logWriterParked.load(std::memory_order_relaxed) ? -1 : LOG_FLUSH_MSEC);
    logWriterParked.store(false, std::memory_order_relaxed);
    seen = logWriterWake.Prepare();
    if (logfilewriterworking.fetch_add(1) + 1 == 1) {
      Com_OpenPendingConsoleLog();
      Com_FlushAllLogRings();
    }
    logfilewriterworking.fetch_sub(1);
    // With every ring empty the writer sleeps until text comes, instead of waking 20 times a
    // second for nothing. The flag is raised before the rings are looked at, and the main thread
    // puts its text before it looks at the flag: either the writer sees the text and keeps its
    // timer, or the main thread sees the flag and wakes it.
    logWriterParked.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!Com_LogRingsEmpty()) logWriterParked.store(false, std::memory_order_relaxed);
  } while (logwriterenabled.load());
  logwriterThreadId.store(static_cast<threadid_t>(-1));
  return nullptr;
}

void Com_StartLogWriter() {
  if (logwriterenabled.load()) return;
  logwriterenabled.store(1);
  threadid_t tid = 0;
  logwriterThread = Sys_CreateThreadWithHandle(Com_WriteLogThread, &tid, nullptr);
  if (!logwriterThread) {
    // Without a writer every queued text is written by the caller at once.
    logwriterenabled.store(0);
    return;
  }
  Sys_SetThreadName(tid, "LogfileWriter");
  logwriterThreadId.store(tid);
}

// A log file opened with a ring attached: the filesystem's append or create in the game directory
// below the home path, owner-only.
FileHandle Com_LogFileOpen(const char *name, char mode) {
  LogRing *ring = Com_FreeLogRing();
  if (!ring) return 0;
  const FileHandle h = Com_OpenLogFileForMode(name, mode);
  if (!h) return 0;
  // Nobody flushes the ring before its handle is published.
  ring->readPos.store(0);
  ring->writePos.store(0);
  ring->droppedMessages = 0;
  ring->droppedBytes = 0;
  ring->handle.store(h, std::memory_order_release);
  return h;
}

// "Www Mmm dd hh:mm:ss yyyy\n" of the current local time; the line end is kept or dropped.
void Com_LogTimeText(char *out, bool keepNewline) {
  Com_UpdateRealtime();
  time_t now = Com_GetRealtime();
  struct tm local;
  if (!localtime_r(&now, &local) || !asctime_r(&local, out)) {
    Ar_strncpyz(out, "Thu Jan  1 00:00:00 1970\n", ASCTIME_SIZE);
  }
  if (!keepNewline) {
    size_t len = strlen(out);
    if (len && out[len - 1] == '\n') out[len - 1] = '\0';
  }
}

int Com_LogfileMode() { return com_logfile ? com_logfile->current.integer : LOGFILE_DISABLED; }

void Com_WriteRing(LogRing *ring, const char *text, int length);

void Com_WriteLogHeaderTo(LogRing *ring, bool keepAsctimeNewline) {
  char timeText[ASCTIME_SIZE + 6];
  char header[128];
  Com_LogTimeText(timeText, keepAsctimeNewline);
  int len = Com_sprintf(header, sizeof(header), "\r\nLogfile opened on %s\r\n\r\n", timeText);
  Com_WriteRing(ring, header, len);
}

void Com_WriteLogHeader(FileHandle f, bool keepAsctimeNewline) {
  Com_WriteLogHeaderTo(Com_LogRingForHandle(f), keepAsctimeNewline);
}

// Queues text with every LF written as CR LF; long texts go in pieces so nothing is cut.
void Com_WriteLogCRLFTo(const char *text, LogRing *ring) {
  char converted[LOG_CONVERT_SIZE];
  size_t remaining = strlen(text);
  while (remaining > 0) {
    if (remaining <= LOG_CONVERT_PIECE) {
      Com_WriteRing(ring, converted, Ar_strLF2CRLF(text, converted, sizeof(converted)));
      return;
    }
    char piece[LOG_CONVERT_PIECE + 1];
    memcpy(piece, text, LOG_CONVERT_PIECE);
    piece[LOG_CONVERT_PIECE] = '\0';
    Com_WriteRing(ring, converted, Ar_strLF2CRLF(piece, converted, sizeof(converted)));
    text += LOG_CONVERT_PIECE;
    remaining -= LOG_CONVERT_PIECE;
  }
}

void Com_WriteLogCRLF(const char *text, FileHandle f) { Com_WriteLogCRLFTo(text, Com_LogRingForHandle(f)); }

// The main thread's console log: the ring of the open file, or of the one the writer is opening
// (asked for here with the header queued first); null when there is none to write to.
LogRing *Com_ConsoleLogRingOnMainThread() {
  if (LogRing *ring = consolePending.load()) {
    if (ring->openFailed.load()) {
      // Not opened: its text is lost, as with any log that cannot be opened; retried now.
      ring->reserved = false;
      ring->openFailed.store(false);
      consolePending.store(nullptr);
    } else if (const FileHandle h = ring->handle.load(std::memory_order_acquire)) {
      logfile = h;
      ring->reserved = false;
      consolePending.store(nullptr);
      return ring;
    } else {
      return ring;
    }
  }
  LogRing *ring = Com_FreeLogRing();
  if (!ring) return nullptr;
  ring->readPos.store(0);
  ring->writePos.store(0);
  ring->droppedMessages = ring->droppedBytes = 0;
  ring->reserved = true;
  ring->openFailed.store(false);
  consolePendingSync = Com_LogfileMode() == LOGFILE_SYNC;
  Com_WriteLogHeaderTo(ring, true);
  consolePending.store(ring);
  logWriterWake.Wake();
  return ring;
}

// Opens an appended log with its header, unbuffered (the administrative and enter/leave logs).
void Com_OpenAppendedLog(FileHandle *f, const char *name) {
  if (*f || !FS_Initialized()) return;
  *f = Com_OpenLogfile(name, 'a');
  if (!*f) return;
  FS_ForceFlush(*f);
  Com_WriteLogHeader(*f, false);
}

}  // namespace

FileHandle Com_OpenLogfile(const char *name, char mode) {
  CriticalSectionLock lock(CRITSECT_LOGFILE);
  LogCodeScope scope;
  Com_StartLogWriter();
  return Com_LogFileOpen(name, mode);
}

void Com_WriteLog(const char *text, int length, FileHandle handle) {
  Com_WriteRing(Com_LogRingForHandle(handle), text, length);
}

namespace {

void Com_WriteRing(LogRing *ring, const char *text, int length) {
  if (!ring || length <= 0) return;
  if (logwriterenabled.load() && length < LOG_RING_SIZE / 2 && Sys_IsMainThread()) {
    // The frame never waits for the disk: a full ring drops the text (counted, warned later).
    // A sync log is meant to be on disk at once: its writer is woken as text comes to an empty
    // ring, as a ring that already holds text has a flush coming.
    bool wake;
    Com_LogRingPutWhole(ring, text, length, Com_LogfileMode() == LOGFILE_SYNC, &wake);
    std::atomic_thread_fence(std::memory_order_seq_cst);  // the text before the look at the flag
    // Only the first text after the writer parked wakes it: a burst makes one system call.
    if (wake || (logWriterParked.load(std::memory_order_relaxed) && logWriterParked.exchange(false))) {
      logWriterWake.Wake();
    }
    return;
  }
  for (;;) {
    bool wasEmpty;
    int taken = Com_LogRingPut(ring, text, length, &wasEmpty);
    text += taken;
    length -= taken;
    if (!logwriterenabled.load()) {
      // No writer thread: the caller writes (lock 17 keeps closers out meanwhile).
      Com_AcquireLogWork();
      Com_LogRingFlush(ring);
      Com_ReleaseLogWork();
    } else if (wasEmpty || length > 0) {
      // A ring that already held text has a flush coming: the writer takes everything queued
      // when it empties the ring, so waking it again per message would only cost a switch.
      logWriterWake.Wake();
    }
    if (length <= 0) return;
    if (logwriterenabled.load()) Sys_SleepUSec(0);
  }
}

}  // namespace

void Com_CloseLogFile(FileHandle *handle) {
  if (!handle || !*handle) return;
  LogCodeScope scope;
  Com_AcquireLogWork();
  LogRing *ring = Com_LogRingForHandle(*handle);
  if (ring) {
    Com_LogRingFlush(ring);
    if (ring->droppedMessages) {
      // Texts dropped after the last one that fitted: their warning is the file's last line.
      char warning[LOG_WARNING_SIZE];
      FS_Write(warning, Com_LogDropWarning(ring, warning), *handle);
      ring->droppedMessages = ring->droppedBytes = 0;
    }
    ring->handle.store(0, std::memory_order_release);
  }
  FS_FCloseFile(*handle);
  *handle = 0;
  Com_ReleaseLogWork();
  logWriterWake.Wake();
}

void Com_CloseLogFiles() {
  // Before taking lock 17: a thread printing from inside the cvar code holds lock 12 and waits
  // for lock 17, so setting the cvar under lock 17 could deadlock.
  if (com_logfile && com_logfile->current.integer != LOGFILE_DISABLED) Cvar_SetEnum(com_logfile, LOGFILE_DISABLED);
  CriticalSectionLock lock(CRITSECT_LOGFILE);
  LogCodeScope scope;
  Com_CloseLogFile(&adminlogfile);
  if (LogRing *ring = consolePending.load()) {
    // A console log still being opened is opened here, so that what it queued is not lost.
    Com_AcquireLogWork();
    Com_OpenPendingConsoleLog();
    Com_ReleaseLogWork();
    logfile = ring->handle.load();
    ring->reserved = false;
    ring->openFailed.store(false);
    consolePending.store(nullptr);
  }
  Com_CloseLogFile(&logfile);
  consoleLogRotated = false;
  Com_CloseLogFile(&enterleavelogfile);
  Com_CloseLogFile(&gamelogfile);
  // The writer ends at its next wake-up; waiting for it means nothing of ours is still running
  // when the process exits.
  if (logwriterenabled.exchange(0) && logwriterThread) {
    logWriterWake.Wake();
    if (!Sys_ThreadisSame(logwriterThreadId.load())) Sys_WaitForThread(logwriterThread);
    Sys_CloseThreadHandle(logwriterThread);
    logwriterThread = 0;
  }
}

void Com_PrintLogfile(const char *msg) {
  if (tls_inLogCode || !msg) return;
  CriticalSectionLock lock(CRITSECT_LOGFILE);
  if (Com_LogfileMode() == LOGFILE_DISABLED) return;
  LogCodeScope scope;
  if (!logfile && FS_Initialized() && Sys_IsMainThread()) {
    Com_StartLogWriter();
    if (logwriterenabled.load()) {
      // The main thread never opens the file itself: the writer does, and the text waits in the
      // ring meanwhile.
      if (LogRing *ring = Com_ConsoleLogRingOnMainThread()) Com_WriteLogCRLFTo(msg, ring);
      return;
    }
  }
  if (!logfile && FS_Initialized()) {
    if (LogRing *ring = consolePending.load()) {
      // Another thread's message while the writer opens the main thread's console log.
      if (!ring->openFailed.load()) Com_WriteLogCRLFTo(msg, ring);
      return;
    }
    Com_RotateConsoleLog();
    logfile = Com_OpenLogfile(CONSOLE_LOG_NAME, 'w');
    if (logfile) {
      if (Com_LogfileMode() == LOGFILE_SYNC) FS_ForceFlush(logfile);
      Com_WriteLogHeader(logfile, true);
    }
  }
  if (logfile) Com_WriteLogCRLF(msg, logfile);
}

void Com_PrintAdministrativeLog(const char *msg) {
  if (tls_inLogCode || !msg) return;
  CriticalSectionLock lock(CRITSECT_LOGFILE);
  if (Com_LogfileMode() == LOGFILE_DISABLED) return;
  LogCodeScope scope;
  Com_OpenAppendedLog(&adminlogfile, ADMIN_LOG_NAME);
  if (adminlogfile) Com_WriteLogCRLF(msg, adminlogfile);
}

void SV_EnterLeaveLog(const char *fmt, ...) {
  if (tls_inLogCode) return;
  CriticalSectionLock lock(CRITSECT_LOGFILE);
  if (Com_LogfileMode() == LOGFILE_DISABLED) return;
  LogCodeScope scope;
  char msg[ENTERLEAVE_MSG_SIZE];
  va_list ap;
  va_start(ap, fmt);
  Ar_vsnprintf(msg, sizeof(msg), fmt, ap);
  va_end(ap);
  char timeText[ASCTIME_SIZE + 6];
  Com_LogTimeText(timeText, false);
  Com_OpenAppendedLog(&enterleavelogfile, ENTERLEAVE_LOG_NAME);
  if (!enterleavelogfile) return;
  char line[ENTERLEAVE_MSG_SIZE + ASCTIME_SIZE + 4];
  Com_sprintf(line, sizeof(line), "%s: %s\n", timeText, msg);
  Com_WriteLogCRLF(line, enterleavelogfile);
}

FileHandle Com_OpenGameLogfile(const char *name, char mode, arboolean unbuffered) {
  CriticalSectionLock lock(CRITSECT_LOGFILE);
  if (!FS_Initialized()) return 0;
  LogCodeScope scope;
  Com_CloseLogFile(&gamelogfile);
  Com_StartLogWriter();
  gamelogfile = Com_LogFileOpen(name, mode);
  if (gamelogfile && unbuffered) FS_ForceFlush(gamelogfile);
  return gamelogfile;
}

void Com_CloseGameLogfile() {
  CriticalSectionLock lock(CRITSECT_LOGFILE);
  Com_CloseLogFile(&gamelogfile);
}

void Com_WriteGameLogfile(const char *text, int length) {
  CriticalSectionLock lock(CRITSECT_LOGFILE);
  if (gamelogfile) Com_WriteLog(text, length, gamelogfile);
}
