// The main of every test program: the small and main zones exist before any test runs, as they do
// in the server from its first instant, because errors and cvars allocate from them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/arcommon_mem.h"
#include "tests/support/scratch.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A death test re-runs the program instead of forking it: a forked child is a different thread
  // than the one the engine noted as its main thread, and errors would take the worker road.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first copy of the program makes the scratch root; its death-test children inherit it.
  std::string scratch;
  if (!getenv(zarvo_test::kScratchRootVariable)) {
    scratch = zarvo_test::MakeScratchFolder("zarvo-run-XXXXXX");
    if (!scratch.empty()) setenv(zarvo_test::kScratchRootVariable, scratch.c_str(), 1);
  }
  Com_InitSmallZoneMemory();
  Com_InitZoneMemory();
  const int result = RUN_ALL_TESTS();
  if (!scratch.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
  }
  return result;
}
