// The real server starting the sample map with zone files off and on: the game's weapon set-up
// runs at the level start and finds its default weapon, with no weapon or accuracy-graph warning.
// (Which index it gets, and what a restart keeps, the in-process set-up tests show.)
#include <gtest/gtest.h>

#include <string>

#include "support/process.h"
#include "tests/samplecontent/sample_fixture.h"

namespace {

using zarvo_test::ProcessResult;
using zarvo_test::ServerProcess;
using zarvo_test::TempDir;

TEST(WeaponProcess, EveryLevelStartRegistersTheDefaultWeaponWithZoneFilesOffAndOn) {
  for (const char *fastFiles : {"0", "1"}) {
    TempDir dir;
    ServerProcess server({"-nogui", "+set", "net_port", std::to_string(zarvo_test::FreeGamePort()), "+set",
                          "fs_basepath", sample_test::SampleBase(), "+set", "fs_homepath", dir.path(), "+set",
                          "useFastFiles", fastFiles, "+set", "developer", "1", "+map", "mp_sample"},
                         dir.path());
    // The set-up's lines are developer messages.
    ASSERT_TRUE(server.waitFor("Game: G_SetupWeaponDef\n----------------------\n", 20000))
        << "useFastFiles " << fastFiles << "\n" << server.output();
    server.send("quit\n");
    server.closeInput();
    const ProcessResult r = server.wait(30000);
    ASSERT_FALSE(r.timedOut) << r.out;
    const std::string &out = r.out;
    for (const char *trouble : {"Couldn't find weapon", "Could not load weapon", "weapon file", "accuracy file",
                                "Server crashed", "G_SetupWeaponDef: "}) {
      EXPECT_EQ(out.find(trouble), std::string::npos) << "useFastFiles " << fastFiles << ": " << trouble << "\n" << out;
    }
  }
}

}  // namespace
