// Threads, the 27 indexed re-entrant locks, per-thread values (main and database threads only),
// callback threads whose completion runs on the main thread, database-thread events and counters.
// Locks and counters: any thread. Thread creation: any thread. Callbacks run on the main thread.
#pragma once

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

typedef unsigned int threadid_t;

// Per-thread values: 1 va buffers, 2 error recovery record, 3 trace scratch.
enum { THREAD_VALUE_VA = 1, THREAD_VALUE_ERROR = 2, THREAD_VALUE_TRACE = 3 };
void *Sys_GetValue(int key);
void Sys_SetValue(int key, void *value);
void Sys_InitThreadContext();
void Sys_InitMainThread();
void Com_InitThreadData(int threadContext);
threadid_t Sys_GetCurrentThreadId();
arboolean Sys_IsMainThread();
arboolean Sys_IsDatabaseThread();
