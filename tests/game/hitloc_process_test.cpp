// The real server starting the sample map with zone files off and on: the hit-location damage
// table is read at every level start from the sample's loose file or its raw-file asset, and the
// level runs without a warning about it.
#include <gtest/gtest.h>

#include <string>

#include "support/process.h"
#include "tests/samplecontent/sample_fixture.h"

namespace {

TEST(HitLocProcess, TheSampleHitLocationTableLoadsWithZoneFilesOffAndOn) {
  for (const char *fastFiles : {"0", "1"}) {
    zarvo_test::TempDir dir;
    zarvo_test::ServerProcess server({"-nogui", "+set", "net_port", std::to_string(zarvo_test::FreeGamePort()), "+set",
                                      "fs_basepath", sample_test::SampleBase(), "+set", "fs_homepath", dir.path(),
                                      "+set", "useFastFiles", fastFiles, "+map", "mp_sample"},
                                     dir.path());
    ASSERT_TRUE(server.waitFor("------- Game Initialization -------", 20000)) << server.output();
    server.send("echo level_is_up\nquit\n");
    server.closeInput();
    const zarvo_test::ProcessResult r = server.wait(30000);
    ASSERT_FALSE(r.timedOut) << r.out;
    const std::string &out = r.out;
    EXPECT_NE(out.find("level_is_up"), std::string::npos) << out;
    for (const char *trouble : {"hitloc damage table", "mp_lochit_dmgtable", "Server crashed", "Warning"}) {
      EXPECT_EQ(out.find(trouble), std::string::npos) << "useFastFiles " << fastFiles << ": " << trouble << "\n" << out;
    }
  }
}

}  // namespace
