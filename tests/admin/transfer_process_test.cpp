// The real binary as a web client: at start-up it fetches and runs the global configuration from
// the HTTPS address its setting names (none when the setting is empty), and an operator's
// downloadmap fetches a map into the base folder while the server goes on answering its console.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/transfer_peers.h"

namespace {

using zarvo_test::ServerProcess;
using zarvo_test::TempDir;
using zarvo_test::TransferPeers;

std::vector<std::string> Args(const TempDir &dir, std::vector<std::string> extra) {
  std::vector<std::string> args = {"-nogui", "+set", "fs_basepath", dir.file("base"), "+set", "fs_homepath",
                                   dir.file("home"), "+set", "useFastFiles", "0", "+set", "net_port", "0"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(TransferProcess, GlobalConfigurationAndMapDownload) {
  TransferPeers peers;
  ASSERT_TRUE(peers.ready());
  peers.Write("global.cfg", "// Velto Global Config\nset gc_origin from_the_web\n");
  peers.Write("maps/mp_web/mp_web.ff", "zone");
  peers.Write("maps/mp_web/mp_web_load.ff", "load");
  TempDir dir;
  zarvo_test::MakeMinimalBase(dir);
  const std::string https = "https://localhost:" + std::to_string(peers.port("https")) + "/files/";
  ServerProcess server(Args(dir, {"+set", "com_globalConfigUrl", "\"" + https + "global.cfg\""}), dir.path(),
                       {"SSL_CERT_FILE=" + peers.caFile()});
  server.send("gc_origin\n");
  ASSERT_TRUE(server.waitFor("from_the_web", 20000)) << server.output();
  EXPECT_EQ(dir.read("home/globalconfig.cfg"), peers.file("global.cfg"));
  server.send("downloadmap \"" + https + "maps/mp_web\"\n");
  ASSERT_TRUE(server.waitFor("Download of map \"mp_web\" has been completed", 20000)) << server.output();
  EXPECT_EQ(dir.read("base/usermaps/mp_web/mp_web.ff"), "zone");
  EXPECT_EQ(dir.read("base/usermaps/mp_web/mp_web_load.ff"), "load");
  server.send("quit\n");
  server.wait();

  // Without the setting there is no request at all: the saved copy runs instead. (A "//" on the
  // command line begins a comment, hence the quotes above.)
  ServerProcess offline(Args(dir, {}), dir.path(), {"SSL_CERT_FILE=" + peers.caFile()});
  offline.send("gc_origin\nquit\n");
  const zarvo_test::ProcessResult result = offline.wait();
  EXPECT_NE(result.out.find("from_the_web"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("Downloading of global config"), std::string::npos);
  EXPECT_EQ(result.out.find("HTTP"), std::string::npos) << result.out;
}

}  // namespace
