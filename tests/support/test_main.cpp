// The main of every test program: the small and main zones exist before any test runs, as they do
// in the server from its first instant, because errors and cvars allocate from them.
#include <gtest/gtest.h>

#include <system_error>

#include "core/arcommon_mem.h"
#include "tests/core/isolated.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A death test re-runs the program instead of forking it: a forked child is a different thread
  // than the one the engine noted as its main thread, and errors would take the worker road.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Com_InitSmallZoneMemory();
  Com_InitZoneMemory();
  const int result = RUN_ALL_TESTS();
  // Death-test children leave their scratch folders below this program's folder.
  std::error_code ec;
  std::filesystem::remove_all(zarvo_test::ScratchRootOf(getpid()), ec);
  return result;
}
