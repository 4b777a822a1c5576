// Threads, the 27 indexed re-entrant locks, per-thread values (main and database threads only),
// callback threads whose completion runs on the main thread, database-thread events and counters.
// Locks, events and counters: any thread. Thread creation: any thread. Sys_CreateCallbackThread and
// Sys_RunThreadCallbacks: main thread; Sys_SetupThreadCallback: the callback thread itself.
#pragma once

#include <atomic>

#include "core/q_shared.h"

// Indexes of the critical sections and what each guards.
enum CriticalSection {
  CRITSECT_CONSOLE = 0,
  CRITSECT_COM_ERROR = 2,
  CRITSECT_SCRIPT_STRING = 4,
  CRITSECT_MEMORY_TREE = 5,
  CRITSECT_RD_BUFFER = 6,
  CRITSECT_DBHASH = 10,
  CRITSECT_PHYSICS = 11,
  CRITSECT_CVAR = 12,
  CRITSECT_CBUF = 16,
  CRITSECT_LOGFILE = 17,
  CRITSECT_FS_LOGBUFFERS = 18,
  CRITSECT_PLUGINS = 19,
  CRITSECT_HTTP = 20,
  CRITSECT_FILESYSTEM = 22,
  CRITSECT_MAPDOWNLOAD = 23,
  CRITSECT_PMEM = 24,
  CRITSECT_WATCHDOG = 25,
  CRITSECT_MISSINGASSET = 26,
  CRITSECT_COUNT = 27
};

// Safe to call more than once; the first lock entered creates them too.
void Sys_InitializeCriticalSections();
void Sys_EnterCriticalSection(int section);
void Sys_LeaveCriticalSection(int section);

// RAII guard for code that can throw (Com_Error) while holding a section.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(int section) : section_(section) { Sys_EnterCriticalSection(section_); }
  ~CriticalSectionLock() { Sys_LeaveCriticalSection(section_); }
  CriticalSectionLock(const CriticalSectionLock &) = delete;
  CriticalSectionLock &operator=(const CriticalSectionLock &) = delete;

 private:
  int section_;
};

// Kernel thread id (gettid): unique among live threads, printable, never 0.
typedef unsigned int threadid_t;
// A joinable thread; 0 is none. Close it (detach) or wait for it (join) exactly once.
typedef unsigned long threadHandle_t;
typedef void *(*threadFunc_t)(void *arg);

// ---- Per-thread values ---------------------------------------------------------------------
// Only the main thread (context 0) and the database thread (context 1) have a value store.
// 1 va buffers, 2 error recovery record, 3 trace scratch.
enum { THREAD_VALUE_VA = 1, THREAD_VALUE_ERROR = 2, THREAD_VALUE_TRACE = 3 };
enum { THREAD_VALUE_COUNT = 3 };
enum { THREAD_CONTEXT_MAIN = 0, THREAD_CONTEXT_DATABASE = 1, THREAD_CONTEXT_COUNT = 2 };

// The error recovery record of a context (key 2): its presence tells error code that this thread
// can recover; what the record holds is the error code's business.
struct threadErrorRecord_t {
  int words[16];
};
static_assert(sizeof(threadErrorRecord_t) == 64, "the error record is 64 bytes");

// The trace scratch of a context (key 3): the collision code's visit counter, its partition marks
// and the thread's own temporary box brush and model, so both threads may trace at once.
struct TraceThreadInfo {
  int checkcount;
  int *partitions;
  void *boxBrush;
  void *boxModel;
};
static_assert(sizeof(TraceThreadInfo) == 16, "four 32-bit words");
extern TraceThreadInfo g_traceThreadInfo[THREAD_CONTEXT_COUNT];

// Keys other than 1..3 are fatal ("Sys_GetValue: Invalid value"). Threads without a value store
// get null (and must not use va or rely on error recovery); setting a value there does nothing.
void *Sys_GetValue(int key);
void Sys_SetValue(int key, void *value);
void Sys_InitThreadContext();
void Sys_InitMainThread();
void Com_InitThreadData(int threadContext);
void Sys_SetThreadLocalStorage(void *value);
void *Sys_GetThreadLocalStorage();

// ---- Identity ----------------------------------------------------------------------------------
threadid_t Sys_GetCurrentThreadId();
// Before the main thread is noted (unit tests that never start the program) every caller counts as
// the main thread.
arboolean Sys_IsMainThread();
arboolean Sys_IsDatabaseThread();
arboolean Sys_ThreadisSame(threadid_t id);
arboolean Sys_IsServerThread();
arboolean Sys_IsRenderThread();
void Sys_SetThreadName(threadid_t id, const char *name);

// ---- Thread creation ---------------------------------------------------------------------------
// Every thread gets a stack of at least 1 MB (large locals live on worker stacks) and may run on
// every processor the process may use. Failures print "Failed to start thread with error: %s\n".
threadHandle_t Sys_CreateThreadWithHandle(threadFunc_t function, threadid_t *tid, void *arg);
int Sys_CreateNewThread(threadFunc_t function, threadid_t *tid, void *arg);
void Sys_CloseThreadHandle(threadHandle_t handle);
void Sys_WaitForThread(threadHandle_t handle);
// A handle for one of the threads started here that still runs, or 0. Not to be closed or waited.
threadHandle_t Sys_GetThreadHandleFromID(threadid_t id);
ZARVO_NORETURN void Sys_ExitThread(int code);
enum { SYS_THREAD_MIN_STACK = 1024 * 1024 };

// ---- Processors ----------------------------------------------------------------------------------
// The processors the process may use, 1 to 8. The database thread is kept on its own processor,
// apart from the main thread, when there are two or more.
void Sys_InitThreadAffinity();
int Sys_GetCpuCount();
// The processor the database thread runs on, or -1 when it is not pinned (one processor).
int Sys_GetDatabaseProcessor();

// ---- Callback threads ------------------------------------------------------------------------------
// 20 slots. The thread function runs with its eight words on its own thread; it may post a
// main-thread callback with eight words of its own, which Sys_RunThreadCallbacks calls after the
// thread has finished (once per server frame).
typedef void (*callbackThreadFunc_t)(void *a0, void *a1, void *a2, void *a3, void *a4, void *a5, void *a6,
                                     void *a7);
enum { MAX_CALLBACK_THREADS = 20 };
int Sys_CreateCallbackThread(callbackThreadFunc_t threadFunc, void *a0, void *a1, void *a2, void *a3, void *a4,
                             void *a5, void *a6, void *a7);
int Sys_SetupThreadCallback(callbackThreadFunc_t callback, void *a0, void *a1, void *a2, void *a3, void *a4,
                            void *a5, void *a6, void *a7);
void Sys_RunThreadCallbacks();

// ---- Events ------------------------------------------------------------------------------------------
// An auto-reset event wakes one waiter and clears itself; a manual-reset event stays set until reset.
struct sysEvent_t;
sysEvent_t *Sys_CreateEvent(arboolean manualReset, arboolean initialState);
void Sys_SetEvent(sysEvent_t *event);
void Sys_ResetEvent(sysEvent_t *event);
void Sys_WaitForObject(sysEvent_t *event);
// A wait of zero time: consumes the signal of an auto-reset event, as a real wait would.
arboolean Sys_IsObjectSignaled(sysEvent_t *event);
// Waits until the event is set or msec milliseconds have passed; true when it was set.
arboolean Sys_WaitForObjectTimeout(sysEvent_t *event, int msec);

// ---- The database thread -------------------------------------------------------------------------------
typedef void (*databaseThreadFunc_t)(unsigned int threadContext);
int Sys_SpawnDatabaseThread(databaseThreadFunc_t function);
void Sys_NotifyDatabase();
void Sys_WaitStartDatabase();
void Sys_WakeDatabase();
void Sys_DatabaseCompleted();
arboolean Sys_IsDatabaseReady();
void Sys_SyncDatabase();
void Sys_WakeDatabase2();
void Sys_DatabaseCompleted2();
arboolean Sys_IsDatabaseReady2();
void Sys_SuspendDatabaseThread(int owner);
void Sys_ResumeDatabaseThread(int owner);
void Sys_WaitDatabaseThread();
arboolean Sys_HaveSuspendedDatabaseThread(int owner);

// ---- Interlocked counters ------------------------------------------------------------------------------
// For plain ints shared between threads (4-byte aligned) and for std::atomic<int>.
int Sys_InterlockedIncrement(int *value);
int Sys_InterlockedDecrement(int *value);
int Sys_InterlockedExchangeAdd(int *value, int amount);
int Sys_InterlockedCompareExchange(int *value, int newValue, int expected);
int Sys_InterlockedIncrement(std::atomic<int> *value);
int Sys_InterlockedDecrement(std::atomic<int> *value);
int Sys_InterlockedExchangeAdd(std::atomic<int> *value, int amount);
int Sys_InterlockedCompareExchange(std::atomic<int> *value, int newValue, int expected);
