// Threads: re-entrant indexed locks, the per-thread value stores, callback threads and their
// slots, events and the database-thread hand-shake, processor placement and interlocked counters.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/common.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"
#include "isolated.h"
#include "print_capture.h"

using zarvo_test::RunIsolated;

namespace {

// Waits (bounded) for a condition another thread makes true.
template <class F>
bool WaitUntil(F condition, int timeoutMs = 5000) {
  // The steady clock keeps a change of the system time from stretching or cutting the wait. The
  // condition is tested before the deadline, so one that already holds succeeds even with a
  // timeout of 0.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition runs again on each pass and may do work of its own: the callback tests pump
  // Sys_RunThreadCallbacks from inside it.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(SysThreadLocks, OwnerReentersAndOthersWait) {
  Sys_EnterCriticalSection(CRITSECT_FILESYSTEM);
  Sys_EnterCriticalSection(CRITSECT_FILESYSTEM);  // a recursive mutex: no deadlock
  std::atomic<int> entered{0};
  std::thread other([&] {
    CriticalSectionLock lock(CRITSECT_FILESYSTEM);
    entered = 1;
  });
  Sys_LeaveCriticalSection(CRITSECT_FILESYSTEM);
  // Gives the other thread time to reach the lock. If it is scheduled late, the check below passes
  // anyway, so a slow machine cannot cause a false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(entered.load(), 0) << "one leave of two entries must still hold the lock";
  // Must come before the join: the other thread cannot finish until the second entry is given
  // back.
  Sys_LeaveCriticalSection(CRITSECT_FILESYSTEM);
  other.join();
  EXPECT_EQ(entered.load(), 1);
}

// The lock is re-entrant, so entering it again from this thread would succeed even if the guard
// had kept its entry. Only a second thread can tell; with a leaked entry the join would hang
// rather than an expectation fail.
TEST(SysThreadLocks, GuardLeavesWhenAnErrorUnwinds) {
  try {
    CriticalSectionLock lock(CRITSECT_CBUF);
    throw ComErrorJump(ERR_DROP);
  } catch (const ComErrorJump &) {
  }
  std::atomic<int> entered{0};
  std::thread other([&] {
    CriticalSectionLock lock(CRITSECT_CBUF);
    entered = 1;
  });
  other.join();
  EXPECT_EQ(entered.load(), 1);
}

TEST(SysThreadValues, MainAndDatabaseHaveTheirOwnStoresOthersNone) {
  RunIsolated([] {
    Sys_InitThreadContext();
    Sys_InitMainThread();
    void *mainValues[3] = {Sys_GetValue(1), Sys_GetValue(2), Sys_GetValue(3)};
    for (void *v : mainValues) EXPECT_NE(v, nullptr);
    EXPECT_EQ(mainValues[2], &g_traceThreadInfo[0]);

    // Static because the thread function has no captures and can reach only variables with static
    // storage.
    static void *dbValues[3];
    static std::atomic<int> dbSawItself{0};
    // The thread blocks in Sys_WaitStartDatabase until Sys_NotifyDatabase, fills dbValues and then
    // reports completion. Sys_SyncDatabase waits for that report, so the values may be read only
    // after it.
    ASSERT_TRUE(Sys_SpawnDatabaseThread([](unsigned int context) {
      Sys_WaitStartDatabase();
      dbSawItself = Sys_IsDatabaseThread() && !Sys_IsMainThread() && context == 1;
      for (int key = 1; key <= 3; ++key) dbValues[key - 1] = Sys_GetValue(key);
      Sys_DatabaseCompleted();
      // The thread function never returns: after its one round of work it goes back to waiting for
      // a start.
      for (;;) Sys_WaitStartDatabase();
    }));
    EXPECT_TRUE(Sys_IsDatabaseReady()) << "completion starts set";
    // Clears the completion that is set from the beginning; otherwise the sync below could return
    // before the thread has done its round. It has to precede the notify, or it could wipe out a
    // completion the thread had already reported.
    Sys_WakeDatabase();
    EXPECT_FALSE(Sys_IsDatabaseReady());
    Sys_NotifyDatabase();
    Sys_SyncDatabase();
    EXPECT_TRUE(Sys_IsDatabaseReady());
    EXPECT_EQ(dbSawItself.load(), 1);
    EXPECT_EQ(dbValues[2], &g_traceThreadInfo[1]);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NE(dbValues[i], nullptr);
      EXPECT_NE(dbValues[i], mainValues[i]) << "key " << i + 1;
    }
    EXPECT_FALSE(Sys_IsDatabaseThread());

    // Any other thread (the log writer, a download) has no store at all.
    static void *otherValue = &otherValue;
    threadid_t tid = 0;
    threadHandle_t h = Sys_CreateThreadWithHandle(
        [](void *) -> void * {
          Sys_SetValue(THREAD_VALUE_ERROR, &otherValue);  // ignored: nowhere to keep it
          otherValue = Sys_GetValue(THREAD_VALUE_ERROR);
          return nullptr;
        },
        &tid, nullptr);
    ASSERT_NE(h, 0u);
    Sys_WaitForThread(h);
    // The variable started as its own address, so null here shows both that the thread ran and
    // that its earlier Sys_SetValue left nothing behind.
    EXPECT_EQ(otherValue, nullptr);

    int local = 0;
    // The same call that was ignored on the other thread is kept here, because the main thread has
    // a store.
    Sys_SetValue(THREAD_VALUE_ERROR, &local);
    EXPECT_EQ(Sys_GetValue(THREAD_VALUE_ERROR), &local);
  });
}

TEST(SysThreadValues, KeyOutsideOneToThreeIsFatal) {
  // 0 and 4 are the nearest keys outside the valid range at either end.
  for (int key : {0, 4}) {
    EXPECT_EXIT(
        {
          zarvo_test::EnterScratchFolder();
          zarvo_test::IsolateOutput();
          Sys_GetValue(key);
        },
        testing::ExitedWithCode(1), "Sys_GetValue: Invalid value");
  }
  // The setter rejects a bad key with the text that names Sys_GetValue, so the expected message is
  // the same for both calls.
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        zarvo_test::IsolateOutput();
        Sys_SetValue(7, nullptr);
      },
      testing::ExitedWithCode(1), "Sys_GetValue: Invalid value");
}

TEST(SysThreadCreate, NewThreadsGetAtLeastOneMegabyteAndTheirRealId) {
  struct Probe {
    size_t stackSize = 0;
    threadid_t ownId = 0;
    // Keeps the thread alive while the test looks it up by its id.
    std::atomic<int> release{0};
  } probe;
  threadid_t tid = 0;
  threadHandle_t h = Sys_CreateThreadWithHandle(
      [](void *arg) -> void * {
        auto *p = static_cast<Probe *>(arg);
        pthread_attr_t attr;
        // Reads the attributes of the running thread, so the size is that of the stack it really
        // got. The call fills attr with resources of its own, hence the destroy afterwards.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &p->stackSize);
        pthread_attr_destroy(&attr);
        // Large locals live on worker stacks.
        volatile char big[768 * 1024];
        // Writing both ends of the 786432-byte array makes a stack too small for it fault here;
        // volatile stops the compiler from dropping the writes.
        big[0] = 1;
        big[sizeof(big) - 1] = big[0];
        p->ownId = Sys_GetCurrentThreadId();
        while (!p->release.load()) sched_yield();
        return nullptr;
      },
      &tid, &probe);
  ASSERT_NE(h, 0u);
  EXPECT_NE(tid, 0u);
  // Valid only while the thread runs, which is why the release comes later; once it has ended, the
  // same lookup gives 0.
  EXPECT_EQ(Sys_GetThreadHandleFromID(tid), h) << "a running thread started here is found by its id";
  EXPECT_FALSE(Sys_ThreadisSame(tid));
  probe.release = 1;
  Sys_WaitForThread(h);
  // stackSize and ownId are plain fields written by the thread, so they are read only after the
  // wait for its end.
  EXPECT_GE(probe.stackSize, static_cast<size_t>(SYS_THREAD_MIN_STACK));
  EXPECT_EQ(probe.ownId, tid);
  EXPECT_EQ(Sys_GetThreadHandleFromID(tid), 0u) << "an ended thread is forgotten";
}

// The flag behind the exit call stays 0 because that call does not return, and the test reaching
// its own end shows that the rest of the process goes on.
TEST(SysThreadCreate, ExitThreadEndsOnlyTheCallingThread) {
  static std::atomic<int> after{0};
  threadid_t tid;
  threadHandle_t h = Sys_CreateThreadWithHandle(
      [](void *) -> void * {
        Sys_ExitThread(-1);
        after = 1;
      },
      &tid, nullptr);
  ASSERT_NE(h, 0u);
  Sys_WaitForThread(h);
  EXPECT_EQ(after.load(), 0);
}

// ---- Callback threads ------------------------------------------------------------------------

struct CallbackLog {
  std::atomic<int> calls{0};
  void *args[8] = {};
  threadid_t callerThread = 0;
};
// No test sets this back to zero, yet the tests that read it count from zero, so they depend on
// RunIsolated keeping one body's changes away from the next.
CallbackLog callbackLog;
std::atomic<int> releaseThreads{0};

void RecordCallback(void *a0, void *a1, void *a2, void *a3, void *a4, void *a5, void *a6, void *a7) {
  void *a[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
  memcpy(callbackLog.args, a, sizeof(a));
  callbackLog.callerThread = Sys_GetCurrentThreadId();
  // Counted last, so a test that sees the new count finds the arguments and the caller's id
  // already stored.
  ++callbackLog.calls;
}

// Makes small, distinct pointer values that are compared but never dereferenced, so a swapped or
// lost argument shows up.
void *Word(intptr_t v) { return reinterpret_cast<void *>(v); }

TEST(SysThreadCallbacks, CallbackRunsOnMainThreadOnlyAfterTheThreadFinished) {
  RunIsolated([] {
    Sys_InitMainThread();
    releaseThreads = 0;
    ASSERT_EQ(Sys_CreateCallbackThread(
                  [](void *a0, void *a1, void *, void *, void *, void *, void *, void *a7) {
                    // Posts a callback built from its own arguments, then keeps running a while.
                    Sys_SetupThreadCallback(RecordCallback, a0, a1, Word(3), Word(4), Word(5), Word(6), Word(7), a7);
                    while (!releaseThreads.load()) sched_yield();
                  },
                  Word(10), Word(11), nullptr, nullptr, nullptr, nullptr, nullptr, Word(17)),
              1);
    // Lets the thread post its callback first; without the pause a count of 0 could merely mean
    // that nothing was posted yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Sys_RunThreadCallbacks();
    EXPECT_EQ(callbackLog.calls.load(), 0) << "the thread still runs: its callback must wait";
    releaseThreads = 1;
    // The release only lets the thread's loop end. The thread finishes some time later, so the
    // callbacks are pumped until the finish is noticed.
    ASSERT_TRUE(WaitUntil([] {
      Sys_RunThreadCallbacks();
      return callbackLog.calls.load() > 0;
    }));
    EXPECT_EQ(callbackLog.calls.load(), 1);
    EXPECT_EQ(callbackLog.callerThread, Sys_GetCurrentThreadId());
    // 10, 11 and 17 travelled through Sys_CreateCallbackThread into the thread function, and 3 to
    // 7 were added there, so a match shows that both calls keep every argument in its place.
    void *expected[8] = {Word(10), Word(11), Word(3), Word(4), Word(5), Word(6), Word(7), Word(17)};
    EXPECT_EQ(memcmp(callbackLog.args, expected, sizeof(expected)), 0);
    Sys_RunThreadCallbacks();
    EXPECT_EQ(callbackLog.calls.load(), 1) << "a slot's callback runs once";
  });
}

TEST(SysThreadCallbacks, TwentySlotsThenRefusalAndSlotsComeBack) {
  RunIsolated([] {
    Sys_InitMainThread();
    print_capture::Start();
    releaseThreads = 0;
    auto blocker = [](void *, void *, void *, void *, void *, void *, void *, void *) {
      while (!releaseThreads.load()) sched_yield();
    };
    for (int i = 0; i < MAX_CALLBACK_THREADS; ++i)
      ASSERT_EQ(Sys_CreateCallbackThread(blocker, 0, 0, 0, 0, 0, 0, 0, 0), 1) << "slot " << i;
    // With every slot held by a blocker, one more request is refused with 0 and a printed line,
    // not raised as an error.
    EXPECT_EQ(Sys_CreateCallbackThread(blocker, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_NE(print_capture::Take().find("Couldn't create a callback-thread. Max handles exceeded\n"),
              std::string::npos);

    // Threads that finish without a callback (one returns, one leaves through Sys_ExitThread) free
    // their slots at the next run, without any call.
    releaseThreads = 1;
    // These threads post no callback, so there is no call to wait for; the pause gives them time
    // to end before the single run that collects their slots.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Sys_RunThreadCallbacks();
    EXPECT_EQ(callbackLog.calls.load(), 0);
    static std::atomic<int> exited{0};
    // Fills the whole table again, so even one slot that was not returned fails, at its own index.
    for (int i = 0; i < MAX_CALLBACK_THREADS; ++i) {
      ASSERT_EQ(Sys_CreateCallbackThread(
                    [](void *, void *, void *, void *, void *, void *, void *, void *) {
                      ++exited;
                      Sys_ExitThread(0);
                    },
                    0, 0, 0, 0, 0, 0, 0, 0),
                1)
          << "slot " << i << " was not given back";
    }
    ASSERT_TRUE(WaitUntil([] { return exited.load() == MAX_CALLBACK_THREADS; }));
    // The counter goes up before Sys_ExitThread, so a full count does not yet mean that the
    // threads have ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Sys_RunThreadCallbacks();
    // releaseThreads is still 1, so this blocker returns at once.
    EXPECT_EQ(Sys_CreateCallbackThread(blocker, 0, 0, 0, 0, 0, 0, 0, 0), 1)
        << "a thread that left through Sys_ExitThread must not keep its slot";
  });
}

TEST(SysThreadCallbacks, ACallbackThatRaisesAnErrorIsNotRunAgain) {
  RunIsolated([] {
    Sys_InitMainThread();
    static std::atomic<int> calls{0};
    ASSERT_EQ(Sys_CreateCallbackThread(
                  [](void *, void *, void *, void *, void *, void *, void *, void *) {
                    Sys_SetupThreadCallback(
                        [](void *, void *, void *, void *, void *, void *, void *, void *) {
                          ++calls;
                          throw ComErrorJump(ERR_DROP);
                        },
                        0, 0, 0, 0, 0, 0, 0, 0);
                  },
                  0, 0, 0, 0, 0, 0, 0, 0),
              1);
    ASSERT_TRUE(WaitUntil([] {
      // The error leaves through Sys_RunThreadCallbacks into its caller. Catching it here lets
      // WaitUntil go on to look at the count.
      try {
        Sys_RunThreadCallbacks();
      } catch (const ComErrorJump &) {
      }
      return calls.load() > 0;
    }));
    // Deliberately outside a try block: a callback still held in its slot would throw out of the
    // body here as well as raise the count to 2.
    Sys_RunThreadCallbacks();
    EXPECT_EQ(calls.load(), 1);
  });
}

TEST(SysThreadCallbacks, WrongThreadRefusals) {
  RunIsolated([] {
    Sys_InitMainThread();
    print_capture::Start();
    // A thread that is not a callback thread cannot post one.
    static int result = -1;
    // A thread started by std::thread owns no callback slot. The result starts at -1, so the 0
    // below must come from the call itself.
    std::thread plain([] { result = Sys_SetupThreadCallback(RecordCallback, 0, 0, 0, 0, 0, 0, 0, 0); });
    plain.join();
    EXPECT_EQ(result, 0);
    EXPECT_NE(print_capture::Take().find("Couldn't find this thread\n"), std::string::npos);

    // Creating one off the main thread is an error of that thread: it ends, and the error waits for
    // the main thread's frame.
    static std::atomic<int> returned{0};
    std::thread worker([] {
      Sys_CreateCallbackThread(RecordCallback, 0, 0, 0, 0, 0, 0, 0, 0);
      returned = 1;
    });
    // The join returning while returned stays 0 shows that the call ended the worker without
    // coming back to it. The error state is read only afterwards, since the worker is what sets
    // it.
    worker.join();
    EXPECT_EQ(returned.load(), 0);
    EXPECT_EQ(Com_InError(), 1);
    EXPECT_STREQ(com_errorMessage, "Sys_CreateCallbackThread: Can only call this function from the main-thread!\n");
  });
  // The opposite misuse is harsher: posting from the main thread ends the process with code 1,
  // while the plain thread above only got 0 and a printed line.
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        zarvo_test::IsolateOutput();
        Sys_InitMainThread();
        Sys_SetupThreadCallback(RecordCallback, 0, 0, 0, 0, 0, 0, 0, 0);
      },
      testing::ExitedWithCode(1), "Sys_SetupThreadCallback: Can not call this function from the main-thread!");
}

// ---- Events --------------------------------------------------------------------------------------

TEST(SysThreadEvents, AutoResetWakesOneManualResetStaysSet) {
  sysEvent_t *autoEvent = Sys_CreateEvent(qfalse, qfalse);
  EXPECT_FALSE(Sys_IsObjectSignaled(autoEvent));
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] {
      Sys_WaitForObject(autoEvent);
      ++woken;
    });
  // Gives both waiters time to block. A set that came too early would not be lost, because the
  // event stays set until a wait consumes it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Sys_SetEvent(autoEvent);
  ASSERT_TRUE(WaitUntil([&] { return woken.load() == 1; }));
  // WaitUntil returns as soon as the first waiter has counted itself, so this pause gives a
  // wrongly woken second one time to appear.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(woken.load(), 1) << "one set wakes one waiter of an auto-reset event";
  // The remaining waiter needs a set of its own; without it the joins would never return.
  Sys_SetEvent(autoEvent);
  for (auto &t : waiters) t.join();
  EXPECT_FALSE(Sys_IsObjectSignaled(autoEvent)) << "the second waiter consumed the signal";
  Sys_SetEvent(autoEvent);
  EXPECT_TRUE(Sys_IsObjectSignaled(autoEvent));
  EXPECT_FALSE(Sys_IsObjectSignaled(autoEvent)) << "a zero-time wait consumes it too";

  // Two true arguments give a manual-reset event that starts set; the two false ones above gave an
  // auto-reset event that starts clear.
  sysEvent_t *manual = Sys_CreateEvent(qtrue, qtrue);
  EXPECT_TRUE(Sys_IsObjectSignaled(manual));
  Sys_WaitForObject(manual);
  EXPECT_TRUE(Sys_IsObjectSignaled(manual));
  Sys_ResetEvent(manual);
  EXPECT_FALSE(Sys_IsObjectSignaled(manual));
}

TEST(SysThreadEvents, DatabaseSuspendHoldsTheDatabaseThreadUntilResumed) {
  // The number identifies who suspended the thread: the query answers true for 42 and false for 7.
  Sys_SuspendDatabaseThread(42);
  EXPECT_TRUE(Sys_HaveSuspendedDatabaseThread(42));
  EXPECT_FALSE(Sys_HaveSuspendedDatabaseThread(7));
  std::atomic<int> passed{0};
  std::thread db([&] {
    Sys_WaitDatabaseThread();
    passed = 1;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(passed.load(), 0);
  Sys_ResumeDatabaseThread(42);
  db.join();
  EXPECT_EQ(passed.load(), 1);
  // After the resume the query answers true for 0, the value that means no suspension is held.
  EXPECT_TRUE(Sys_HaveSuspendedDatabaseThread(0));

  Sys_WakeDatabase2();
  EXPECT_FALSE(Sys_IsDatabaseReady2());
  Sys_DatabaseCompleted2();
  EXPECT_TRUE(Sys_IsDatabaseReady2());
  // Asked twice because the check is a zero-time wait: on an auto-reset event the first one would
  // have consumed the signal.
  EXPECT_TRUE(Sys_IsDatabaseReady2()) << "completion is a manual-reset event";
}

// ---- Processors -------------------------------------------------------------------------------------

// The processors this process may use, lowest first.
std::vector<int> UsableCpus() {
  cpu_set_t mask;
  std::vector<int> cpus;
  // On failure the list is empty, which the affinity test treats as too few processors and skips.
  if (sched_getaffinity(0, sizeof(mask), &mask) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &mask)) cpus.push_back(c);
  return cpus;
}

TEST(SysThreadAffinity, CountAndDatabasePlacementFollowTheProcessMask) {
  std::vector<int> cpus = UsableCpus();
  // The cases index the list up to cpus[3]. They use entries of the usable list, not fixed
  // numbers, so they also work where the process may not use processor 0.
  if (cpus.size() < 4) GTEST_SKIP() << "needs four usable processors, has " << cpus.size();
  struct Case {
    std::vector<int> allowed;
    int count;
    // The processor's own number, not its position among the allowed ones: with 0 and 3 allowed it
    // is 3, not 1. With a single processor none is set aside and the value is -1.
    int databaseCpu;
  };
  // Processors 0 and 3 only: two processors, and the database thread takes the second of them.
  const Case cases[] = {
      {{cpus[0]}, 1, -1},
      {{cpus[0], cpus[3]}, 2, cpus[3]},
      {{cpus[0], cpus[1], cpus[2]}, 3, cpus[2]},
  };
  for (const Case &c : cases) {
    RunIsolated([&c] {
      cpu_set_t mask;
      CPU_ZERO(&mask);
      for (int cpu : c.allowed) CPU_SET(cpu, &mask);
      // Has to come before the Sys_ calls, whose answers are expected to follow this narrowed
      // mask.
      ASSERT_EQ(sched_setaffinity(0, sizeof(mask), &mask), 0);
      Sys_InitMainThread();
      EXPECT_EQ(Sys_GetCpuCount(), c.count);
      EXPECT_EQ(Sys_GetDatabaseProcessor(), c.databaseCpu);
      cpu_set_t mainMask;
      sched_getaffinity(0, sizeof(mainMask), &mainMask);
      // -1 is not a valid index for CPU_ISSET, so the single-processor case must skip the check.
      if (c.databaseCpu >= 0) {
        EXPECT_FALSE(CPU_ISSET(c.databaseCpu, &mainMask)) << "main and database apart";
      }
      // Other threads keep every processor of the process, not the main thread's narrower set.
      static cpu_set_t workerMask;
      threadid_t tid;
      threadHandle_t h = Sys_CreateThreadWithHandle(
          [](void *) -> void * {
            sched_getaffinity(0, sizeof(workerMask), &workerMask);
            return nullptr;
          },
          &tid, nullptr);
      ASSERT_NE(h, 0u);
      Sys_WaitForThread(h);
      // On Linux a new thread inherits its creator's affinity, and the main thread has given up
      // the database processor where there is one. Equality with the full mask shows that thread
      // creation restores it.
      EXPECT_TRUE(CPU_EQUAL(&workerMask, &mask));
    });
  }
  if (cpus.size() >= 10) {
    RunIsolated([] {
      Sys_InitMainThread();
      EXPECT_EQ(Sys_GetCpuCount(), 8) << "the count stops at eight";
    });
  }
}

// ---- Counters -------------------------------------------------------------------------------------------

TEST(SysThreadCounters, InterlockedOperationsAreAtomicAndReturnTheDocumentedValue) {
  int plain = 0;
  std::atomic<int> atomicValue{0};
  constexpr int THREADS = 8;
  constexpr int ROUNDS = 100000;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < ROUNDS; ++i) {
        Sys_InterlockedIncrement(&plain);
        Sys_InterlockedExchangeAdd(&atomicValue, 2);
        // Each round adds 2 and takes 1 away, a net gain of 1, so both counters end at 8 * 100000
        // = 800000. A single lost update in either would change its total.
        Sys_InterlockedDecrement(&atomicValue);
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(plain, THREADS * ROUNDS);
  EXPECT_EQ(atomicValue.load(), THREADS * ROUNDS);

  int v = 5;
  EXPECT_EQ(Sys_InterlockedIncrement(&v), 6) << "the new value";
  EXPECT_EQ(Sys_InterlockedDecrement(&v), 5);
  EXPECT_EQ(Sys_InterlockedExchangeAdd(&v, 10), 5) << "the old value";
  // The second argument is the new value and the third the one to compare with. v is 15 after the
  // add of 10, which differs from 1, so 99 is not stored.
  EXPECT_EQ(Sys_InterlockedCompareExchange(&v, 99, 1), 15) << "no match: old value, unchanged";
  EXPECT_EQ(v, 15);
  // A successful exchange also returns the old value, so a caller recognises success by a result
  // equal to the value it compared with.
  EXPECT_EQ(Sys_InterlockedCompareExchange(&v, 99, 15), 15);
  EXPECT_EQ(v, 99);
}

}  // namespace
