// The indexed locks, the per-thread value stores of the main and database threads, thread creation,
// callback threads, the database-thread events, processor affinity and interlocked counters.
// Locks are recursive pthread mutexes because the callers re-enter them (a command run in
// execute-now mode appends to the buffer it holds).
#include "core/sys_thread.h"

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "core/arshared.h"
#include "core/common.h"

TraceThreadInfo g_traceThreadInfo[THREAD_CONTEXT_COUNT];

namespace {

// ---- Locks ----------------------------------------------------------------------------------

pthread_mutex_t crit_sections[CRITSECT_COUNT];
pthread_once_t crit_sections_once = PTHREAD_ONCE_INIT;

void Sys_CreateCriticalSections() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  for (auto &cs : crit_sections) pthread_mutex_init(&cs, &attr);
  pthread_mutexattr_destroy(&attr);
}

// ---- Thread contexts ------------------------------------------------------------------------

const char *const threadContextNames[THREAD_CONTEXT_COUNT] = {"Mainthread", "Database"};

void *sys_valuestoreage[THREAD_CONTEXT_COUNT][THREAD_VALUE_COUNT];
va_info_t va_info[THREAD_CONTEXT_COUNT];
threadErrorRecord_t g_com_error[THREAD_CONTEXT_COUNT];

// The thread-local-storage slot: the calling thread's value store, or null.
thread_local void **tlsKey;

std::atomic<threadid_t> mainThreadId{0};
std::atomic<threadid_t> threadId[THREAD_CONTEXT_COUNT];
pthread_t threadHandle[THREAD_CONTEXT_COUNT];
databaseThreadFunc_t threadFunc[THREAD_CONTEXT_COUNT];

// ---- Processors -------------------------------------------------------------------------------

constexpr int MAX_CPU_COUNT = 8;        // more processors than this gain the server nothing
constexpr int CPU_MASK_BITS_SEEN = 32;  // the width of the original platform's affinity mask

int s_cpuCount = 1;
bool s_affinityKnown;
cpu_set_t s_processMask;  // every processor the process may use
int s_databaseCpu = -1;

// ---- Thread creation ------------------------------------------------------------------------

// Threads started here, so that an id can be turned back into a handle.
constexpr int MAX_KNOWN_THREADS = 128;
struct knownThread_t {
  threadid_t id;
  pthread_t handle;
};
std::mutex knownThreadsLock;
knownThread_t knownThreads[MAX_KNOWN_THREADS];

void Sys_RememberThread(threadid_t id, pthread_t handle) {
  std::lock_guard<std::mutex> guard(knownThreadsLock);
  for (auto &t : knownThreads) {
    if (t.id == 0) {
      t.id = id;
      t.handle = handle;
      return;
    }
  }
}

void Sys_ForgetThread(threadid_t id) {
  std::lock_guard<std::mutex> guard(knownThreadsLock);
  for (auto &t : knownThreads) {
    if (t.id == id) t.id = 0;
  }
}

// Handed from the creator to the new thread; lives on the creator's stack until `ready` is posted.
struct threadStart_t {
  threadFunc_t function;
  void *arg;
  threadid_t tid;
  sem_t ready;
};

struct knownThreadGuard_t {
  threadid_t id;
  ~knownThreadGuard_t() { Sys_ForgetThread(id); }
};

void *Sys_ThreadStart(void *param) {
  auto *start = static_cast<threadStart_t *>(param);
  threadFunc_t function = start->function;
  void *arg = start->arg;
  knownThreadGuard_t known{Sys_GetCurrentThreadId()};
  Sys_RememberThread(known.id, pthread_self());
  start->tid = known.id;
  sem_post(&start->ready);  // `start` is gone after this
  try {
    return function(arg);
  } catch (const ComErrorJump &) {
    // A thread without a recovery point raised a recoverable error: the error is recorded for
    // the main thread already, this thread just ends.
    return nullptr;
  }
}

enum class threadPlacement_t { ANY, DATABASE };

threadHandle_t Sys_StartThread(threadFunc_t function, threadid_t *tid, void *arg, threadPlacement_t placement) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  size_t stackSize = 0;
  if (pthread_attr_getstacksize(&attr, &stackSize) != 0 || stackSize < SYS_THREAD_MIN_STACK)
    pthread_attr_setstacksize(&attr, SYS_THREAD_MIN_STACK);
  // New threads would inherit the main thread's narrowed affinity; give them the process's own.
  if (s_affinityKnown) {
    if (placement == threadPlacement_t::DATABASE && s_databaseCpu >= 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(s_databaseCpu, &one);
      pthread_attr_setaffinity_np(&attr, sizeof(one), &one);
    } else {
      pthread_attr_setaffinity_np(&attr, sizeof(s_processMask), &s_processMask);
    }
  }

  threadStart_t start;
  start.function = function;
  start.arg = arg;
  start.tid = 0;
  sem_init(&start.ready, 0, 0);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, Sys_ThreadStart, &start);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    sem_destroy(&start.ready);
    if (tid) *tid = 0;
    Com_PrintError(CON_CHANNEL_SYSTEM, "Failed to start thread with error: %s\n", strerror(err));
    return 0;
  }
  while (sem_wait(&start.ready) != 0 && errno == EINTR) {
  }
  sem_destroy(&start.ready);
  if (tid) *tid = start.tid;
  return static_cast<threadHandle_t>(thread);
}

// ---- Callback threads -----------------------------------------------------------------------

// A slot is free while threadFunc is null. The main thread fills it and starts the thread; the
// thread writes its id, may post a callback, and sets `finished` last; only then does the main
// thread read the callback and free the slot.
struct threadCallbackSlot_t {
  callbackThreadFunc_t callback;
  callbackThreadFunc_t threadFunc;
  std::atomic<int> finished;
  int inUse;
  void *callbackArgs[8];
  void *threadArgs[8];
  std::atomic<threadid_t> threadId;
};
static_assert(sizeof(threadCallbackSlot_t) == 84, "21 words per slot");
static_assert(std::atomic<int>::is_always_lock_free, "the flags are plain words");

threadCallbackSlot_t thread_callbacks[MAX_CALLBACK_THREADS];
// Slots with inUse set, kept by the main thread (the only one that sets or clears inUse): the
// frame's look for finished threads reads none of the slots' lines while no slot is taken.
int callbackSlotsInUse;

void Sys_ClearCallbackSlot(threadCallbackSlot_t *slot) {
  slot->callback = nullptr;
  slot->threadFunc = nullptr;
  callbackSlotsInUse -= slot->inUse != 0;
  slot->inUse = 0;
  memset(slot->callbackArgs, 0, sizeof(slot->callbackArgs));
  memset(slot->threadArgs, 0, sizeof(slot->threadArgs));
  slot->threadId.store(0, std::memory_order_relaxed);
  slot->finished.store(0, std::memory_order_relaxed);
}

// Marks the slot finished however the thread function ends (return, Sys_ExitThread, an error),
// so that a thread that leaves early never keeps its slot for good.
struct callbackFinishGuard_t {
  threadCallbackSlot_t *slot;
  ~callbackFinishGuard_t() { slot->finished.store(1, std::memory_order_release); }
};

void *Sys_CallbackThreadMain(void *arg) {
  auto *slot = static_cast<threadCallbackSlot_t *>(arg);
  slot->threadId.store(Sys_GetCurrentThreadId(), std::memory_order_release);
  callbackFinishGuard_t guard{slot};
  void *const *a = slot->threadArgs;
  slot->threadFunc(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
  return nullptr;
}

// ---- Events ----------------------------------------------------------------------------------

}  // namespace

struct sysEvent_t {
  std::mutex lock;
  std::condition_variable cond;
  bool manualReset;
  bool signaled;
  sysEvent_t(bool manual, bool initial) : manualReset(manual), signaled(initial) {}
};

namespace {

// Never destroyed: the database thread still waits on its start event when the process exits,
// and destroying a condition variable that a thread waits on blocks the exit.
sysEvent_t &wakeDatabaseEvent = *new sysEvent_t(false, false);
sysEvent_t &databaseCompletedEvent = *new sysEvent_t(true, true);
sysEvent_t &databaseCompletedEvent2 = *new sysEvent_t(true, true);
sysEvent_t &resumedDatabaseEvent = *new sysEvent_t(true, true);
std::atomic<int> g_databaseThreadOwner{0};

void Sys_InitEvent(sysEvent_t *event, bool initial) {
  std::lock_guard<std::mutex> guard(event->lock);
  event->signaled = initial;
}

void *Sys_ThreadMain(void *arg) {
  int context = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  // The thread notes itself first, so that it knows who it is before its creator returns.
  threadId[context] = Sys_GetCurrentThreadId();
  Sys_SetThreadName(threadId[context], threadContextNames[context]);
  Com_InitThreadData(context);
  threadFunc[context](static_cast<unsigned int>(context));
  return nullptr;
}

}  // namespace

// ---- Locks ------------------------------------------------------------------------------------

void Sys_InitializeCriticalSections() { pthread_once(&crit_sections_once, Sys_CreateCriticalSections); }

void Sys_EnterCriticalSection(int section) {
  Sys_InitializeCriticalSections();
  pthread_mutex_lock(&crit_sections[section]);
}

void Sys_LeaveCriticalSection(int section) { pthread_mutex_unlock(&crit_sections[section]); }

// ---- Per-thread values ----------------------------------------------------------------------

void *Sys_GetValue(int key) {
  if (key < 1 || key > THREAD_VALUE_COUNT) Com_Error(ERR_FATAL, "Sys_GetValue: Invalid value");
  void **store = tlsKey;
  return store ? store[key - 1] : nullptr;
}

void Sys_SetValue(int key, void *value) {
  if (key < 1 || key > THREAD_VALUE_COUNT) Com_Error(ERR_FATAL, "Sys_GetValue: Invalid value");
  void **store = tlsKey;
  if (store) store[key - 1] = value;
}

// A thread_local write cannot fail, so nothing here can end the process.
void Sys_SetThreadLocalStorage(void *value) { tlsKey = static_cast<void **>(value); }

void *Sys_GetThreadLocalStorage() { return tlsKey; }

void Com_InitThreadData(int threadContext) {
  if (threadContext < 0 || threadContext >= THREAD_CONTEXT_COUNT)
    Com_Error(ERR_FATAL, "Com_InitThreadData: Invalid thread context %d", threadContext);
  Sys_SetThreadLocalStorage(sys_valuestoreage[threadContext]);
  Sys_SetValue(THREAD_VALUE_VA, &va_info[threadContext]);
  Sys_SetValue(THREAD_VALUE_ERROR, &g_com_error[threadContext]);
  Sys_SetValue(THREAD_VALUE_TRACE, &g_traceThreadInfo[threadContext]);
}

void Sys_InitThreadContext() { mainThreadId = Sys_GetCurrentThreadId(); }

void Sys_InitMainThread() {
  threadid_t self = Sys_GetCurrentThreadId();
  mainThreadId = self;
  threadId[THREAD_CONTEXT_MAIN] = self;
  threadHandle[THREAD_CONTEXT_MAIN] = pthread_self();
  Sys_InitThreadAffinity();
  if (s_databaseCpu >= 0) {
    // The main thread keeps every processor but the database thread's.
    cpu_set_t mainMask = s_processMask;
    CPU_CLR(s_databaseCpu, &mainMask);
    pthread_setaffinity_np(pthread_self(), sizeof(mainMask), &mainMask);
  }
  Com_InitThreadData(THREAD_CONTEXT_MAIN);
}

// ---- Identity ----------------------------------------------------------------------------------

threadid_t Sys_GetCurrentThreadId() { return static_cast<threadid_t>(syscall(SYS_gettid)); }

// Before the main thread is noted (unit tests that never start the program) the caller counts as
// the main thread, so errors recover instead of ending a thread that does not exist.
arboolean Sys_IsMainThread() {
  threadid_t id = mainThreadId.load();
  return id == 0 || id == Sys_GetCurrentThreadId();
}

arboolean Sys_IsDatabaseThread() {
  threadid_t id = threadId[THREAD_CONTEXT_DATABASE].load();
  return id != 0 && id == Sys_GetCurrentThreadId();
}

arboolean Sys_ThreadisSame(threadid_t id) { return id == Sys_GetCurrentThreadId(); }
arboolean Sys_IsServerThread() { return qfalse; }
arboolean Sys_IsRenderThread() { return qfalse; }
void Sys_SetThreadName(threadid_t, const char *) {}

// ---- Thread creation ---------------------------------------------------------------------------

threadHandle_t Sys_CreateThreadWithHandle(threadFunc_t function, threadid_t *tid, void *arg) {
  return Sys_StartThread(function, tid, arg, threadPlacement_t::ANY);
}

int Sys_CreateNewThread(threadFunc_t function, threadid_t *tid, void *arg) {
  threadHandle_t handle = Sys_CreateThreadWithHandle(function, tid, arg);
  if (!handle) return 0;
  Sys_CloseThreadHandle(handle);
  return 1;
}

void Sys_CloseThreadHandle(threadHandle_t handle) {
  if (handle) pthread_detach(static_cast<pthread_t>(handle));
}

void Sys_WaitForThread(threadHandle_t handle) {
  if (handle) pthread_join(static_cast<pthread_t>(handle), nullptr);
}

threadHandle_t Sys_GetThreadHandleFromID(threadid_t id) {
  std::lock_guard<std::mutex> guard(knownThreadsLock);
  for (const auto &t : knownThreads) {
    if (id != 0 && t.id == id) return static_cast<threadHandle_t>(t.handle);
  }
  return 0;
}

void Sys_ExitThread(int code) { pthread_exit(reinterpret_cast<void *>(static_cast<intptr_t>(code))); }

// ---- Processors ----------------------------------------------------------------------------------

void Sys_InitThreadAffinity() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof(mask), &mask) != 0) {
    s_cpuCount = 1;
    s_databaseCpu = -1;
    s_affinityKnown = false;
    return;
  }
  int allowed[CPU_MASK_BITS_SEEN];
  int bits = 0;
  for (int cpu = 0; cpu < CPU_MASK_BITS_SEEN; ++cpu) {
    if (CPU_ISSET(cpu, &mask)) allowed[bits++] = cpu;
  }
  s_processMask = mask;
  s_affinityKnown = true;
  s_cpuCount = bits <= 1 ? 1 : (bits > MAX_CPU_COUNT ? MAX_CPU_COUNT : bits);
  // The database thread's place: the second usable processor with two, the third with more, so
  // that with three or more the first two stay free for the main thread and the rest of the system.
  if (s_cpuCount == 1)
    s_databaseCpu = -1;
  else
    s_databaseCpu = allowed[s_cpuCount == 2 ? 1 : 2];
}

int Sys_GetCpuCount() { return s_cpuCount; }
int Sys_GetDatabaseProcessor() { return s_databaseCpu; }

// ---- Callback threads ------------------------------------------------------------------------------

int Sys_CreateCallbackThread(callbackThreadFunc_t threadFunc, void *a0, void *a1, void *a2, void *a3, void *a4,
                             void *a5, void *a6, void *a7) {
  if (!Sys_IsMainThread())
    Com_Error(ERR_FATAL, "Sys_CreateCallbackThread: Can only call this function from the main-thread!\n");
  threadCallbackSlot_t *slot = nullptr;
  for (auto &s : thread_callbacks) {
    if (!s.threadFunc) {
      slot = &s;
      break;
    }
  }
  if (!slot) {
    Com_PrintError(CON_CHANNEL_SYSTEM, "Couldn't create a callback-thread. Max handles exceeded\n");
    return 0;
  }
  void *args[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
  memcpy(slot->threadArgs, args, sizeof(args));
  callbackSlotsInUse += slot->inUse == 0;
  slot->inUse = 1;
  slot->finished.store(0, std::memory_order_relaxed);
  slot->threadFunc = threadFunc;
  slot->callback = nullptr;
  slot->threadId.store(0, std::memory_order_relaxed);
  threadid_t tid = 0;
  threadHandle_t handle = Sys_StartThread(Sys_CallbackThreadMain, &tid, slot, threadPlacement_t::ANY);
  if (!handle) {
    slot->finished.store(1, std::memory_order_release);
    return 0;
  }
  Sys_CloseThreadHandle(handle);
  return 1;
}

int Sys_SetupThreadCallback(callbackThreadFunc_t callback, void *a0, void *a1, void *a2, void *a3, void *a4,
                            void *a5, void *a6, void *a7) {
  if (Sys_IsMainThread())
    Com_Error(ERR_FATAL, "Sys_SetupThreadCallback: Can not call this function from the main-thread!\n");
  threadid_t self = Sys_GetCurrentThreadId();
  for (auto &s : thread_callbacks) {
    // Only a running slot: a finished one of an earlier thread may carry a reused id.
    if (s.threadId.load(std::memory_order_acquire) != self || s.finished.load(std::memory_order_acquire)) continue;
    void *args[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
    memcpy(s.callbackArgs, args, sizeof(args));
    s.callback = callback;
    return 1;
  }
  Com_PrintError(CON_CHANNEL_SYSTEM, "Couldn't find this thread\n");
  return 0;
}

void Sys_RunThreadCallbacks() {
  if (callbackSlotsInUse == 0) return;
  for (auto &s : thread_callbacks) {
    if (!s.inUse || !s.finished.load(std::memory_order_acquire)) continue;
    callbackThreadFunc_t callback = s.callback;
    void *a[8];
    memcpy(a, s.callbackArgs, sizeof(a));
    // Freed before the call: a callback that raises an error must not stay queued and run again
    // every frame.
    Sys_ClearCallbackSlot(&s);
    if (callback) callback(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
  }
}

// ---- Events ------------------------------------------------------------------------------------------

sysEvent_t *Sys_CreateEvent(arboolean manualReset, arboolean initialState) {
  return new sysEvent_t(manualReset != 0, initialState != 0);
}

void Sys_SetEvent(sysEvent_t *event) {
  {
    std::lock_guard<std::mutex> guard(event->lock);
    event->signaled = true;
  }
  if (event->manualReset)
    event->cond.notify_all();
  else
    event->cond.notify_one();
}

void Sys_ResetEvent(sysEvent_t *event) {
  std::lock_guard<std::mutex> guard(event->lock);
  event->signaled = false;
}

void Sys_WaitForObject(sysEvent_t *event) {
  std::unique_lock<std::mutex> guard(event->lock);
  event->cond.wait(guard, [event] { return event->signaled; });
  if (!event->manualReset) event->signaled = false;
}

arboolean Sys_WaitForObjectTimeout(sysEvent_t *event, int msec) {
  std::unique_lock<std::mutex> guard(event->lock);
  if (!event->cond.wait_for(guard, std::chrono::milliseconds(msec), [event] { return event->signaled; })) {
    return qfalse;
  }
  if (!event->manualReset) event->signaled = false;
  return qtrue;
}

arboolean Sys_IsObjectSignaled(sysEvent_t *event) {
  std::lock_guard<std::mutex> guard(event->lock);
  if (!event->signaled) return qfalse;
  if (!event->manualReset) event->signaled = false;
  return qtrue;
}

// ---- The database thread -------------------------------------------------------------------------------

int Sys_SpawnDatabaseThread(databaseThreadFunc_t function) {
  Sys_InitEvent(&wakeDatabaseEvent, false);
  Sys_InitEvent(&databaseCompletedEvent, true);
  Sys_InitEvent(&databaseCompletedEvent2, true);
  Sys_InitEvent(&resumedDatabaseEvent, true);
  threadFunc[THREAD_CONTEXT_DATABASE] = function;
  threadid_t tid = 0;
  threadHandle_t handle =
      Sys_StartThread(Sys_ThreadMain, &tid, reinterpret_cast<void *>(static_cast<intptr_t>(THREAD_CONTEXT_DATABASE)),
                      threadPlacement_t::DATABASE);
  if (!handle) return 0;
  threadId[THREAD_CONTEXT_DATABASE] = tid;
  threadHandle[THREAD_CONTEXT_DATABASE] = static_cast<pthread_t>(handle);
  return 1;
}

void Sys_NotifyDatabase() { Sys_SetEvent(&wakeDatabaseEvent); }
void Sys_WaitStartDatabase() { Sys_WaitForObject(&wakeDatabaseEvent); }
void Sys_WakeDatabase() { Sys_ResetEvent(&databaseCompletedEvent); }
void Sys_DatabaseCompleted() { Sys_SetEvent(&databaseCompletedEvent); }
arboolean Sys_IsDatabaseReady() { return Sys_IsObjectSignaled(&databaseCompletedEvent); }
void Sys_SyncDatabase() { Sys_WaitForObject(&databaseCompletedEvent); }
void Sys_WakeDatabase2() { Sys_ResetEvent(&databaseCompletedEvent2); }
void Sys_DatabaseCompleted2() { Sys_SetEvent(&databaseCompletedEvent2); }
arboolean Sys_IsDatabaseReady2() { return Sys_IsObjectSignaled(&databaseCompletedEvent2); }

void Sys_SuspendDatabaseThread(int owner) {
  g_databaseThreadOwner = owner;
  Sys_ResetEvent(&resumedDatabaseEvent);
}

void Sys_ResumeDatabaseThread(int) {
  g_databaseThreadOwner = 0;
  Sys_SetEvent(&resumedDatabaseEvent);
}

void Sys_WaitDatabaseThread() { Sys_WaitForObject(&resumedDatabaseEvent); }
arboolean Sys_HaveSuspendedDatabaseThread(int owner) { return g_databaseThreadOwner == owner; }

// ---- Interlocked counters ------------------------------------------------------------------------------

int Sys_InterlockedIncrement(int *value) { return std::atomic_ref<int>(*value).fetch_add(1) + 1; }
int Sys_InterlockedDecrement(int *value) { return std::atomic_ref<int>(*value).fetch_sub(1) - 1; }
int Sys_InterlockedExchangeAdd(int *value, int amount) { return std::atomic_ref<int>(*value).fetch_add(amount); }

int Sys_InterlockedCompareExchange(int *value, int newValue, int expected) {
  std::atomic_ref<int>(*value).compare_exchange_strong(expected, newValue);
  return expected;  // the old value, whether or not it was replaced
}

int Sys_InterlockedIncrement(std::atomic<int> *value) { return value->fetch_add(1) + 1; }
int Sys_InterlockedDecrement(std::atomic<int> *value) { return value->fetch_sub(1) - 1; }
int Sys_InterlockedExchangeAdd(std::atomic<int> *value, int amount) { return value->fetch_add(amount); }

int Sys_InterlockedCompareExchange(std::atomic<int> *value, int newValue, int expected) {
  value->compare_exchange_strong(expected, newValue);
  return expected;
}
