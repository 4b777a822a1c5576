// Runs a test body in a fresh process of its own, for tests that change state the whole process
// shares and other tests must not see: the noted main thread, processor affinity, the permanent
// print redirects, the console and the terminal, fatal errors.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../support/scratch.h"

namespace zarvo_test {

// Standard output joins standard error in the child, so that printed text and failed
// expectations both reach the death-test report.
inline void IsolateOutput() {
  fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
}

// A death-test child reports nothing itself: its results are collected here and the failures
// written to standard error, which the parent shows.
template <class F>
[[noreturn]] void RunIsolatedChild(F &body) {
  IsolateOutput();
  int failures = 0;
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    body();
  }
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult &r = results.GetTestPartResult(i);
    if (!r.failed()) continue;
    ++failures;
    fprintf(stderr, "%s:%d: Failure\n%s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
  }
  fflush(stdout);
  fflush(stderr);
  _exit(failures ? 1 : 0);
}

// The child re-runs only this test ("threadsafe" style), so threads of earlier tests are not
// copied into it.
template <class F>
void RunIsolated(F body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunIsolatedChild(body), ::testing::ExitedWithCode(0), "");
}

// A fatal error writes sys_error.txt into the current folder: the child works in a scratch one.
inline void EnterScratchFolder() {
  const std::string dir = MakeScratchFolder("zarvo-fatal-XXXXXX");
  if (!dir.empty() && chdir(dir.c_str()) != 0) perror("chdir");
}

}  // namespace zarvo_test
