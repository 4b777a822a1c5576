// The main of every test program: the small and main zones exist before any test runs, as they do
// in the server from its first instant, because errors and cvars allocate from them.
#include <gtest/gtest.h>

#include "core/arcommon_mem.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  Com_InitSmallZoneMemory();
  Com_InitZoneMemory();
  return RUN_ALL_TESTS();
}
