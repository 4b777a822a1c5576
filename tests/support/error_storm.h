// Drop errors closer together than the error window count as one storm, and a long enough storm
// is fatal. A test that provokes drops waits the window out first, so the drops earlier tests of
// its program provoked never make one of its own the fatal one. The wait is read on the server's
// clock, whichever source a fixture gave it (a stepping test clock moves on with every reading).
#pragma once

#include <chrono>
#include <thread>

#include "core/sys_platform.h"

namespace zarvo_test {

inline void WaitOutErrorStorm() {
  constexpr unsigned int kWindowMsec = 400;
  const unsigned int start = Sys_Milliseconds();
  while (Sys_Milliseconds() - start <= kWindowMsec) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace zarvo_test
