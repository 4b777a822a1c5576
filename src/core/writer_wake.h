// Waking a writer thread (the console's standard output, the log files) without a lock, so that
// the threads queueing work for it never wait for it: a wake is an atomic increment, and a system
// call only while the writer sleeps. The writer takes the count before it looks for work and
// sleeps on it afterwards; a wake in between makes the sleep return at once. One writer per
// object; any number of wakers. Engine core only.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>

class WriterWake {
 public:
  // Writer: the count to sleep on, taken before looking for work.
  uint32_t Prepare() const { return count_.load(); }

  // Writer: sleeps unless woken since Prepare, at most timeoutMsec (negative: without limit).
  void Sleep(uint32_t seen, int timeoutMsec) {
    sleeping_.store(1);
    timespec limit = {timeoutMsec / 1000, (timeoutMsec % 1000) * 1000000L};
    syscall(SYS_futex, Word(), FUTEX_WAIT_PRIVATE, seen, timeoutMsec >= 0 ? &limit : nullptr, nullptr, 0);
    sleeping_.store(0);
  }

  // Any thread: never blocks.
  void Wake() {
    count_.fetch_add(1);
    if (sleeping_.load()) syscall(SYS_futex, Word(), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }

 private:
  uint32_t *Word() { return reinterpret_cast<uint32_t *>(&count_); }

  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the futex word is the counter itself");
  std::atomic<uint32_t> count_{0};
  std::atomic<int> sleeping_{0};
};
