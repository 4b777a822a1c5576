// Server-side demos seen from outside: an operator records a playing client and stops the
// recording; the file below the home path reads back as header, gamestate, message and archive
// records and the end record, and is readable by its owner only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "core/common_helpers.h"
#include "server/server_fixture.h"
#include "server/sv_packet_fixture.h"
#include "support/test_client.h"

namespace {

using sv_packet_test::QueryServer;
using sv_packet_test::TempDir;
using test_client::Client;
using test_client::Identity;

int Long(const std::string &s, size_t at) {
  int v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

struct DemoContents {
  bool ended = false;  // the end record closed the file, nothing after it
  int messages = 0;
  int archives = 0;
  bool archiveIndexesInOrder = true;
  std::string error;
};

DemoContents ReadDemo(const std::string &file) {
  DemoContents d;
  if (file.size() < 17) {
    d.error = "no header";
    return d;
  }
  size_t at = 17;
  while (at < file.size()) {
    const unsigned char type = static_cast<unsigned char>(file[at]);
    if (type == 0) {
      if (at + 9 > file.size()) break;
      const int length = Long(file, at + 5);
      if (Long(file, at + 1) == -1 && length == -1) {
        d.ended = at + 9 == file.size();
        return d;
      }
      if (length < 0 || at + 9 + static_cast<size_t>(length) > file.size()) break;
      ++d.messages;
      at += 9 + static_cast<size_t>(length);
    } else if (type == 1) {
      if (at + 53 > file.size()) break;
      if (Long(file, at + 1) != d.archives % 256) d.archiveIndexesInOrder = false;
      ++d.archives;
      at += 53;
    } else {
      d.error = "unknown record " + std::to_string(type) + " at " + std::to_string(at);
      return d;
    }
  }
  if (d.error.empty()) d.error = "cut short at " + std::to_string(at);
  return d;
}

class DemoProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_test::RegisterServerCvars();
    test_client::InitCrypto();
  }
};

TEST_F(DemoProcess, RecordAndStopWriteAWholeDemoReadableByItsOwnerOnly) {
  TempDir dir;
  QueryServer server(dir, {"+set", "sv_pure", "0", "+set", "developer", "1"});
  ASSERT_TRUE(server.ready());
  Identity id;
  Client client(server.port(), 4545);
  ASSERT_EQ(test_client::Join(client, id, server.process()), "") << server.process().output();

  // Names that would leave the demos folder are refused.
  server.process().send("record 0 ../escape\n");
  EXPECT_TRUE(server.process().waitFor("a demo name may not hold", 3000));

  server.process().send("record 0 match\n");
  ASSERT_TRUE(server.process().waitFor("recording to demos/match0000.dm_1.", 3000)) << server.process().output();
  client.Play(1500);
  server.process().send("stoprecord 0\n");
  ASSERT_TRUE(server.process().waitFor("Stopped demo for: Tester", 3000));
  server.process().send("stoprecord 0\n");
  EXPECT_TRUE(server.process().waitFor("Not recording a demo.", 3000));

  const std::string name = "home/demos/match0000.dm_1";
  ASSERT_TRUE(dir.exists(name));
  const std::string file = dir.read(name);
  ASSERT_GE(file.size(), 17u);
  EXPECT_EQ(file[0], '\x02');
  EXPECT_EQ(Long(file, 1), static_cast<int>(Sys_GetCommonVersion() + 0.00001f));
  EXPECT_EQ(Long(file, 5), -1);
  EXPECT_EQ(Long(file, 9), 0);
  EXPECT_EQ(Long(file, 13), 0);
  EXPECT_EQ(file.substr(file.size() - 9), std::string("\x00\xff\xff\xff\xff\xff\xff\xff\xff", 9));
  const DemoContents d = ReadDemo(file);
  EXPECT_TRUE(d.ended) << d.error;
  EXPECT_GE(d.messages, 5) << "the gamestate and the messages sent while recording";
  EXPECT_GE(d.archives, 5) << "one per user command";
  EXPECT_TRUE(d.archiveIndexesInOrder);
  struct stat st {};
  ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The next recording under the same name takes the next number.
  server.process().send("record 0 match\n");
  EXPECT_TRUE(server.process().waitFor("recording to demos/match0001.dm_1.", 3000));
}

}  // namespace
