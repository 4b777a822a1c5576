// The indexed locks and thread identity. Locks are recursive pthread mutexes because the callers
// re-enter them (a command run in execute-now mode appends to the buffer it holds).
#include "core/sys_thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {

pthread_mutex_t crit_sections[CRITSECT_COUNT];
pthread_once_t crit_sections_once = PTHREAD_ONCE_INIT;

void Sys_CreateCriticalSections() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  for (auto &cs : crit_sections) pthread_mutex_init(&cs, &attr);
  pthread_mutexattr_destroy(&attr);
}

std::atomic<threadid_t> mainThreadId{0};

}  // namespace

void Sys_InitializeCriticalSections() { pthread_once(&crit_sections_once, Sys_CreateCriticalSections); }

void Sys_EnterCriticalSection(int section) {
  Sys_InitializeCriticalSections();
  pthread_mutex_lock(&crit_sections[section]);
}

void Sys_LeaveCriticalSection(int section) { pthread_mutex_unlock(&crit_sections[section]); }

threadid_t Sys_GetCurrentThreadId() { return static_cast<threadid_t>(syscall(SYS_gettid)); }

void Sys_InitThreadContext() { mainThreadId = Sys_GetCurrentThreadId(); }

void Sys_InitMainThread() {
  if (mainThreadId == 0) mainThreadId = Sys_GetCurrentThreadId();
}

// Before the main thread is noted (unit tests that never start the program) the caller counts as
// the main thread, so errors recover instead of ending a thread that does not exist.
arboolean Sys_IsMainThread() {
  threadid_t id = mainThreadId.load();
  return id == 0 || id == Sys_GetCurrentThreadId();
}

arboolean Sys_IsDatabaseThread() { return qfalse; }

namespace {
thread_local void *threadValues[4];
}

void *Sys_GetValue(int key) { return threadValues[key & 3]; }
void Sys_SetValue(int key, void *value) { threadValues[key & 3] = value; }
void Com_InitThreadData(int) {}
