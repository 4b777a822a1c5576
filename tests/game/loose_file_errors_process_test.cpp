// Bad loose data files of an operator (zone files off, the home folder's copy read first) at a map
// start of the real server on the sample: each ends the map with its message and the server waits
// for the next command, whatever the bad name is and however long it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

using zarvo_test::ProcessResult;
using zarvo_test::TempDir;

std::string SampleBase() { return std::filesystem::path(ZARVO_BINARY).parent_path().string() + "/sample-base"; }

// The sample's own copy of a file of its archive.
std::string SampleFile(const std::string &name) {
  return zarvo_test::RunCommand("unzip -p '" + SampleBase() + "/main/kx_sample.kxd' '" + name + "'");
}

std::string Replaced(std::string text, const std::string &from, const std::string &to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) return "";
  return text.replace(at, from.size(), to);
}

TEST(LooseFileErrorsProcess, ABadWeaponOrAnimationFileDropsTheMapAndTheServerGoesOn) {
  const std::string pistol = SampleFile("weapons/mp/sample_pistol_mp");
  const std::string anims = SampleFile("mp/playeranim.script");
  ASSERT_FALSE(pistol.empty());
  ASSERT_FALSE(anims.empty());
  const std::string longToken(1000, 'X');
  struct Case {
    std::string file;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"weapons/mp/sample_pistol_mp", Replaced(pistol, "\\weaponType\\bullet", "\\weaponType\\bogus"),
       "Unknown weapon type \"bogus\" in \"sample_pistol_mp\""},
      {"weapons/mp/sample_pistol_mp", Replaced(pistol, "\\fireType\\Single Shot", "\\fireType\\Bogus Shot"),
       "Bogus Shot"},
      {"weapons/mp/sample_pistol_mp", Replaced(pistol, "\\playerAnimType\\pistol", "\\playerAnimType\\bogus"),
       "bogus"},
      {"mp/playeranim.script", Replaced(anims, "\t\tCROUCHING\n", "\t\t" + longToken + "\n"),
       "BG_IndexForString: unknown token '" + longToken.substr(0, 400)},
  };
  for (const Case &c : cases) {
    ASSERT_FALSE(c.text.empty()) << c.message;
    TempDir dir;
    dir.write("home/userraw/" + c.file, c.text);
    zarvo_test::ServerProcess server({"-nogui", "+set", "net_port", std::to_string(zarvo_test::FreeGamePort()),
                                      "+set", "useFastFiles", "0", "+set", "fs_basepath", SampleBase(), "+set",
                                      "fs_homepath", dir.file("home"), "+map", "mp_sample"},
                                     dir.path());
    EXPECT_TRUE(server.waitFor("ERROR: ", 30000)) << server.output();
    EXPECT_TRUE(server.waitFor("==== ShutdownGame", 30000)) << server.output();
    server.send("quit\n");
    const ProcessResult r = server.wait(30000);
    EXPECT_FALSE(r.timedOut) << c.message;
    EXPECT_EQ(r.exitCode, 0) << c.message << "\n" << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.message;
    EXPECT_EQ(r.out.find("Sys_Error"), std::string::npos) << c.message;
  }
}

}  // namespace
