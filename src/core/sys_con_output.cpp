// The console's standard output: a writer thread of its own owns the descriptor and the printing
// threads only queue the text in a ring, so a slow reader (a pipe a service manager or a shell
// pipeline drains late, a terminal over a slow link) never holds up the frame. A text that finds
// the ring full is dropped whole and counted, and a warning with the count goes out ahead of the
// next text that fits: nothing comes out of its order. Regular files and /dev/null, which never
// wait for a reader, are written at once (after whatever is still queued), so text a caller sends
// to a file is there when the call returns. CON_FlushOutput waits for the writer: every way out
// of the process (exit, a fatal error, a crash signal, the shutdown watchdog) and every hand-over
// of the terminal calls it first.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/console.h"
#include "core/sys_con_local.h"
#include "core/writer_wake.h"

namespace {

// Room for a burst far beyond a normal frame's output while the reader is slow (1 MiB); the
// positions count bytes since the start and wrap, the ring index is their low bits.
constexpr uint32_t OUTPUT_RING_SIZE = 1u << 20;
constexpr uint32_t OUTPUT_WRITE_CHUNK = 1u << 16;  // the writer's largest single write
constexpr int OUTPUT_WARNING_SIZE = 160;
// A flush gives up once the writer has written nothing for this long: the reader has stopped
// reading, and an exit must not hang on it.
constexpr long long FLUSH_IDLE_LIMIT_NSEC = 2000LL * 1000 * 1000;
constexpr long FLUSH_POLL_NSEC = 200 * 1000;
constexpr int WRITE_RETRY_POLL_MSEC = 100;
constexpr long OUTPUT_GATHER_NSEC = 1000 * 1000;

enum writerState_t { WRITER_NONE = 0, WRITER_RUNNING = 1, WRITER_FAILED = -1 };

char s_ring[OUTPUT_RING_SIZE];
std::atomic<uint32_t> s_writePos{0};  // bytes queued so far; stored by a producer under s_putLock
std::atomic<uint32_t> s_readPos{0};   // bytes written (or given up) so far; stored by the writer
std::mutex s_putLock;                 // one producer at a time
int s_droppedMessages;                // since the last warning (under s_putLock)
int s_droppedBytes;
std::atomic<int> s_writerState{WRITER_NONE};
std::atomic<pid_t> s_writerTid{0};
WriterWake s_wake;

// The thread's open batches: the kind of standard output found at its first text (-1: not yet),
// and whether a text was queued without waking the writer.
thread_local int t_batchDepth;
thread_local int t_batchKind = -1;
thread_local bool t_wakeOwed;

static_assert(std::atomic<uint32_t>::is_always_lock_free, "the flush reads the positions from a signal handler");

pid_t CON_ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

long long CON_MonotonicNsec() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Writes all of it, or as much as the descriptor takes before it fails for good (the reader went
// away: the rest is lost as it would be for any writer). Async-signal-safe.
void CON_WriteAll(const char *data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(STDOUT_FILENO, data, length);
    if (n > 0) {
      data += n;
      length -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // Standard output was made non-blocking by someone sharing it: wait for room.
      pollfd pfd = {STDOUT_FILENO, POLLOUT, 0};
      poll(&pfd, 1, WRITE_RETRY_POLL_MSEC);
      continue;
    }
    return;
  }
}

// Writes the queued bytes from read position r up to w (at most one chunk, never across the
// ring's end) and hands them back to the producers. Only the writer, or a flush on the writer's
// own thread, calls it.
void CON_WriteRingPiece(uint32_t r, uint32_t w) {
  const uint32_t index = r & (OUTPUT_RING_SIZE - 1);
  uint32_t n = w - r;
  if (n > OUTPUT_RING_SIZE - index) n = OUTPUT_RING_SIZE - index;
  if (n > OUTPUT_WRITE_CHUNK) n = OUTPUT_WRITE_CHUNK;
  CON_WriteAll(s_ring + index, n);
  s_readPos.store(r + n, std::memory_order_release);
}

enum outputKind_t { OUTPUT_AT_ONCE, OUTPUT_READER, OUTPUT_TERMINAL };

// What standard output is: a pipe, a socket or a terminal may keep a writer waiting for its
// reader; a regular file or a device such as /dev/null takes every write at once.
outputKind_t CON_OutputKind() {
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) != 0 || S_ISREG(st.st_mode)) return OUTPUT_AT_ONCE;
  if (S_ISCHR(st.st_mode)) return isatty(STDOUT_FILENO) ? OUTPUT_TERMINAL : OUTPUT_AT_ONCE;
  return OUTPUT_READER;  // a pipe, a socket
}

void *CON_OutputThread(void *) {
  s_writerTid.store(CON_ThreadId());
  for (;;) {
    const uint32_t seen = s_wake.Prepare();
    const uint32_t r = s_readPos.load(std::memory_order_relaxed);
    const uint32_t w = s_writePos.load(std::memory_order_acquire);
    if (r != w) {
      CON_WriteRingPiece(r, w);
    } else {
      s_wake.Sleep(seen, -1);
      // Woken by the first text after a pause: what follows it in the next moment goes in the same
      // write, and the printing threads wake this thread (a system call, and a thread that may
      // take their core) at most once per moment instead of once per line. A terminal's operator
      // sees echoed keys and the prompt without that moment.
      if (CON_OutputKind() != OUTPUT_TERMINAL) {
        timespec gather = {0, OUTPUT_GATHER_NSEC};
        nanosleep(&gather, nullptr);
      }
    }
  }
  return nullptr;
}

// A forked child has no writer: what the parent queued is the parent's to write, and the child
// starts a writer of its own when it prints.
void CON_OutputForkPrepare() { s_putLock.lock(); }
void CON_OutputForkParent() { s_putLock.unlock(); }
void CON_OutputForkChild() {
  s_putLock.unlock();
  s_readPos.store(s_writePos.load());
  s_writerTid.store(0);
  s_writerState.store(WRITER_NONE);
}

// Starts the writer once (the caller holds s_putLock); false when there is none to queue for.
bool CON_StartOutputWriter() {
  const int state = s_writerState.load();
  if (state != WRITER_NONE) return state == WRITER_RUNNING;
  static bool forkHandlersInstalled = false;
  if (!forkHandlersInstalled) {
    pthread_atfork(CON_OutputForkPrepare, CON_OutputForkParent, CON_OutputForkChild);
    forkHandlersInstalled = true;
  }
  // The writer takes no signals: a termination signal must reach the thread that waits for it,
  // whichever thread printed first.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attr, CON_OutputThread, nullptr) == 0;
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (!started) {
    s_writerState.store(WRITER_FAILED);  // written at once from now on, as without a writer
    return false;
  }
  pthread_setname_np(thread, "ConsoleWriter");
  s_writerState.store(WRITER_RUNNING);
  // Queued text must reach the reader even when the process crashes.
  CON_InstallFatalSignalHandlers();
  return true;
}

void CON_PutRing(uint32_t w, const char *data, uint32_t length) {
  const uint32_t index = w & (OUTPUT_RING_SIZE - 1);
  const uint32_t first = length < OUTPUT_RING_SIZE - index ? length : OUTPUT_RING_SIZE - index;
  memcpy(s_ring + index, data, first);
  memcpy(s_ring, data + first, length - first);
}

// Queues the whole text or drops it (the caller holds s_putLock).
void CON_QueueText(const char *text, uint32_t length) {
  uint32_t w = s_writePos.load(std::memory_order_relaxed);
  uint32_t space = OUTPUT_RING_SIZE - (w - s_readPos.load(std::memory_order_acquire));
  if (s_droppedMessages) {
    char warning[OUTPUT_WARNING_SIZE];
    const int n = snprintf(warning, sizeof(warning),
                           "Warning: %d console messages (%d bytes) dropped: standard output fell behind\n",
                           s_droppedMessages, s_droppedBytes);
    if (n > 0 && static_cast<uint32_t>(n) + length <= space) {
      CON_PutRing(w, warning, static_cast<uint32_t>(n));
      w += static_cast<uint32_t>(n);
      space -= static_cast<uint32_t>(n);
      s_droppedMessages = s_droppedBytes = 0;
    }
  }
  if (length > space || s_droppedMessages) {
    // While a warning is owed, later texts wait behind it: nothing arrives out of its order.
    ++s_droppedMessages;
    s_droppedBytes += static_cast<int>(length);
    return;
  }
  CON_PutRing(w, text, length);
  s_writePos.store(w + length);
  if (t_batchDepth > 0) {
    t_wakeOwed = true;
  } else {
    s_wake.Wake();
  }
}

void CON_PayOwedWake() {
  if (!t_wakeOwed) return;
  t_wakeOwed = false;
  s_wake.Wake();
}

}  // namespace

ConsoleOutputBatch::ConsoleOutputBatch() { ++t_batchDepth; }

bool CON_TakeOwedWake() {
  const bool owed = t_wakeOwed;
  t_wakeOwed = false;
  return owed;
}

void CON_WakeOutputWriter() { s_wake.Wake(); }

ConsoleOutputBatch::~ConsoleOutputBatch() {
  if (--t_batchDepth > 0) return;
  t_batchKind = -1;
  CON_PayOwedWake();
}

void CON_OutputWrite(const char *text, size_t length) {
  if (length == 0) return;
  outputKind_t kind;
  if (t_batchDepth > 0) {
    if (t_batchKind < 0) t_batchKind = CON_OutputKind();
    kind = static_cast<outputKind_t>(t_batchKind);
  } else {
    kind = CON_OutputKind();
  }
  if (kind != OUTPUT_AT_ONCE) {
    std::lock_guard<std::mutex> lock(s_putLock);
    if (length <= OUTPUT_RING_SIZE && CON_StartOutputWriter()) {
      CON_QueueText(text, static_cast<uint32_t>(length));
      return;
    }
  }
  CON_FlushOutput();  // what a pipe was still to get comes first
  fwrite(text, 1, length, stdout);
  fflush(stdout);
}

bool CON_OutputQueued() { return s_readPos.load() != s_writePos.load(); }

void CON_FlushOutput() {
  if (s_writerState.load() != WRITER_RUNNING) return;
  // The writer would otherwise sleep through the wait, also when a wake this thread owed went to
  // another thread that has not given it yet.
  t_wakeOwed = false;
  const uint32_t target = s_writePos.load();
  if (s_readPos.load() != target) s_wake.Wake();
  if (s_writerTid.load() == CON_ThreadId()) {
    // The writer itself (a crash on its thread): nobody else will write the rest.
    for (uint32_t r = s_readPos.load(); r != target; r = s_readPos.load()) CON_WriteRingPiece(r, target);
    return;
  }
  uint32_t last = s_readPos.load();
  long long lastProgress = CON_MonotonicNsec();
  for (uint32_t r = last; static_cast<int32_t>(target - r) > 0; r = s_readPos.load()) {
    const long long now = CON_MonotonicNsec();
    if (r != last) {
      last = r;
      lastProgress = now;
    } else if (now - lastProgress >= FLUSH_IDLE_LIMIT_NSEC) {
      return;
    }
    timespec pause = {0, FLUSH_POLL_NSEC};
    nanosleep(&pause, nullptr);
  }
}
