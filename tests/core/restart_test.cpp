// The relaunch: Sys_Restart prints the command line it will start, shuts down through quit and
// replaces the process by a fresh start of the same executable with the same arguments.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/arcommon_mem.h"
#include "core/common.h"
#include "core/common_private.h"
#include "core/cvar.h"

namespace {

// Arguments for the new image: this test program, told to run no test, which then exits 0. Had
// the relaunch not happened, Sys_Exit would end the child with 1 after "Could not start process".
char g_self[1024];
char g_filter[] = "--gtest_filter=NoTestHasThisName";
char *g_argv[] = {g_self, g_filter, nullptr};

TEST(RestartTest, ReplacesTheProcessWithTheSameProgramAndArguments) {
  ssize_t len = readlink("/proc/self/exe", g_self, sizeof(g_self) - 1);
  ASSERT_GT(len, 0);
  g_self[len] = '\0';
  EXPECT_EXIT(
      {
        Com_RegisterCoreCvars();
        Com_InitHunkMemory();
        Sys_SetArgv(2, g_argv);
        Sys_Restart("restart test");
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
