// The content advert and the bridge keys as server browsers see them in getinfo: the real binary
// with a mod's fast file (its size and MD5, checked against the system's md5sum), the stamp file
// that names the hash instead, and bridge mode with its console line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/server_fixture.h"
#include "server/sv_packet_fixture.h"

namespace {

using sv_packet_test::QueryServer;
using sv_packet_test::TempDir;

std::string Md5sum(const std::string &path) {
  FILE *p = popen(("md5sum '" + path + "'").c_str(), "r");
  if (!p) return "";
  char line[256] = "";
  const bool ok = fgets(line, sizeof(line), p) != nullptr;
  pclose(p);
  return ok ? std::string(line).substr(0, 32) : "";
}

// The value of a key in the server's getinfo reply ("<none>" when the key is missing).
std::string InfoKey(QueryServer &server, const std::string &key) {
  const std::vector<std::string> replies = server.ask(std::string("\xff\xff\xff\xffgetinfo x"), 300, sv_packet_test::kAnswerMs);
  if (replies.empty()) return "<no reply>";
  const std::string &r = replies[0];
  const std::string needle = "\\" + key + "\\";
  const size_t at = r.find(needle);
  if (at == std::string::npos) return "<none>";
  const size_t start = at + needle.size();
  return r.substr(start, r.find('\\', start) - start);
}

class ContentProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_test::RegisterServerCvars(); }
};

TEST_F(ContentProcess, TheModsFastFileIsAdvertisedWithItsSizeAndMd5OrTheStampFilesHash) {
  struct Case {
    const char *stamp;  // null: no stamp file
    const char *hash;   // null: the file's own MD5
  };
  for (const Case &c : {Case{nullptr, nullptr}, Case{"# pinned\n\n  md5:ABCDEF0123   \nsize:1\n", "ABCDEF0123"}}) {
    SCOPED_TRACE(c.stamp ? c.stamp : "no stamp file");
    TempDir dir;
    std::string bytes(5000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + 7);
    dir.write("base/mods/testmod/mod.ff", bytes);
    if (c.stamp) dir.write("base/mods/testmod/zarvo_content.txt", c.stamp);
    QueryServer server(dir, {"+set", "fs_game", "mods/testmod", "+set", "sv_zarvoContentDebug", "1"});
    ASSERT_TRUE(server.ready()) << server.process().output();
    const std::string hash = c.hash ? c.hash : Md5sum(dir.file("base/mods/testmod/mod.ff"));
    ASSERT_FALSE(hash.empty());
    EXPECT_EQ(InfoKey(server, "zarvocontent"), "size:5000|md5:" + hash);
    EXPECT_TRUE(server.process().waitFor("[zarvo_content] advertise 'size:5000|md5:" + hash +
                                             "' (source=mod.ff fs_game='mods/testmod')",
                                         3000))
        << server.process().output();
  }
}

TEST_F(ContentProcess, WithoutAFastFileNothingIsAdvertisedAndBridgeModeSetsItsKeys) {
  TempDir dir;
  QueryServer server(dir, {"+set", "sv_bridgeMode", "1"});
  ASSERT_TRUE(server.ready());
  EXPECT_EQ(InfoKey(server, "zarvocontent"), "<none>");
  EXPECT_EQ(InfoKey(server, "zarvo"), "1");
  EXPECT_EQ(InfoKey(server, "bridge"), "1");
  EXPECT_EQ(InfoKey(server, "legacy"), "1") << "bridge mode lets legacy clients in";
  EXPECT_TRUE(server.process().waitFor("[zarvo_bridge] bridge mode on — tokens: sv_zarvoAuthToken + sv_authtoken; "
                                       "masters from sv_masterservers",
                                       3000))
      << server.process().output();
}

}  // namespace
