// Downloads seen from outside: a client asks for an archive of the running mod over its reliable
// transport, selects byte ranges and gets them in blocks that rebuild the file; disabled downloads
// and missing files are refused with their keys.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <cstdlib>
#include <random>
#include <string>

#include "server/server_fixture.h"
#include "server/sv_download.h"
#include "server/sv_packet_fixture.h"
#include "support/test_client.h"

namespace {

using sv_packet_test::QueryServer;
using sv_packet_test::TempDir;
using test_client::Client;
using test_client::Identity;

// The same string names the file written under the base folder, the file asked for in requests and
// the name expected in refusals, so these stay in step.
constexpr char kArchive[] = "mods/dltest/zz_dl.kxd";

// One parsed DL_SERVER_BLOCK message: where its bytes belong in the file, and the bytes. Empty
// data marks the end of a range.
struct Block {
  int offset;
  std::string data;
};

// Reads four bytes in the host's byte order. memcpy is used because fields sit at odd offsets such
// as 1 and 5. There is no bounds check, so callers test the message size first.
int Long(const std::string &s, size_t at) {
  int v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

// The inverse of Long. The explicit length of 4 matters, since a small value such as 10 contains
// zero bytes that would otherwise end the string early.
std::string PutLong(int v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

class DownloadProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_test::RegisterServerCvars();
    test_client::InitCrypto();
  }

  // A mod archive of about 1 MB of incompressible bytes, in the base folder before the server starts.
  static std::string WriteArchive(const TempDir &dir) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(43);
    std::string data(1 << 20, '\0');
    for (char &c : data) c = static_cast<char>(random());
    dir.write("stage/data/blob.bin", data);
    std::filesystem::create_directories(dir.file("base/mods/dltest"));
    // Option -0 stores without compressing, which keeps the archive above the 1,048,576 bytes of
    // its content. Changing into the stage folder first makes the entry's name data/blob.bin,
    // without the temporary path.
    const std::string zip = "cd '" + dir.file("stage") + "' && zip -q -X -0 '" + dir.file(std::string("base/") + kArchive) +
                            "' data/blob.bin";
    EXPECT_EQ(std::system(zip.c_str()), 0);
    return dir.read(std::string("base/") + kArchive);
  }

  // The first byte of the body is the sub-command. These tests send 0 with a name to begin, 3 with
  // start and length to select a range, 1 when done, 4 for a failed web download and 5 for a
  // finished one.
  static void Request(Client &client, const std::string &body) { client.QueueReliable(RELIABLE_MSG_DOWNLOAD, body); }

  // Pumps until a download message of the sub-command arrives; "" on time-out.
  static std::string Await(Client &client, int sub, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      for (size_t i = 0; i < client.downloadMessages.size(); ++i) {
        // A copy and not a reference, because the erase below destroys the element before it is
        // returned.
        const std::string m = client.downloadMessages[i];
        if (!m.empty() && m[0] == sub) {
          // Messages queued ahead of the match are thrown away with it. Replies must therefore be
          // awaited in the order they arrive: waiting for the redirect first would lose the begin
          // message before it.
          client.downloadMessages.erase(client.downloadMessages.begin(), client.downloadMessages.begin() + i + 1);
          return m;
        }
      }
      // The deadline is tested between pumps, so a wait may run past timeoutMs by the length of
      // one Play.
      client.Play(50);
    }
    return "";
  }

  // Blocks until the empty one that ends the range.
  static std::vector<Block> AwaitRange(Client &client, int timeoutMs) {
    std::vector<Block> blocks;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      const std::string m = Await(client, DL_SERVER_BLOCK, 2000);
      // The header takes 7 bytes: sub-command, 4-byte offset, 2-byte size. The test also catches
      // the "" of a timed-out Await, after which the outer deadline decides whether to go on.
      if (m.size() < 7) continue;
      // The size is little-endian and unsigned; the casts stop bytes above 127 from turning
      // negative. A block of 2400 bytes arrives as 0x60 0x09, that is 96 + 9 * 256.
      const int size = static_cast<unsigned char>(m[5]) | static_cast<unsigned char>(m[6]) << 8;
      blocks.push_back({Long(m, 1), m.substr(7)});
      EXPECT_EQ(static_cast<int>(blocks.back().data.size()), size);
      // The empty block has already been stored, so a finished range has it as the last element.
      // After a time-out the vector is empty or ends with a data block, which callers must check.
      if (size == 0) break;
    }
    return blocks;
  }
};

TEST_F(DownloadProcess, AClientDownloadsAMegabyteArchiveInRangesAndItsBytesMatch) {
  TempDir dir;
  const std::string file = WriteArchive(dir);
  ASSERT_GT(file.size(), 1000000u);
  QueryServer server(dir, {"+set", "sv_pure", "0", "+set", "developer", "1", "+set", "fs_game", "mods/dltest"});
  ASSERT_TRUE(server.ready()) << server.process().output();
  Identity id;
  Client client(server.port(), 4343);
  const std::string failed = test_client::Join(client, id, server.process());
  ASSERT_EQ(failed, "") << server.process().output();
  const size_t gamestates = client.reliableTypes.size();

  // The length argument is needed: built from the literal alone, the string would stop at its zero
  // byte and the sub-command would be missing.
  Request(client, std::string("\x00", 1) + kArchive + std::string(1, '\0'));
  const std::string begin = Await(client, DL_SERVER_BEGIN, 5000);
  ASSERT_GE(begin.size(), 9u) << server.process().output();
  // After the sub-command byte come the file's size at 1, a zero long at 5 and the checksum record
  // at 9. In the record the name starts at 0 and the length is at 64, hence the 68 bytes required
  // below.
  EXPECT_EQ(Long(begin, 1), static_cast<int>(file.size()));
  EXPECT_EQ(Long(begin, 5), 0);
  // The checksum record names the file and its length.
  ASSERT_GE(begin.size(), 9u + 68u);
  EXPECT_EQ(std::string(begin.c_str() + 9), kArchive);
  EXPECT_EQ(Long(begin, 9 + 64), static_cast<int>(file.size()));

  // Two ranges, the second first: each streams once and ends with an empty block.
  const int half = static_cast<int>(file.size()) / 2;
  std::string rebuilt(file.size(), '\0');
  // Fetching the second half first shows that blocks are placed by their offset and not by
  // arrival. The length 1 << 30 reaches far past the end, so the range has to be cut at the file's
  // size.
  for (const auto &[start, length] : std::vector<std::pair<int, int>>{{half, 1 << 30}, {0, half}}) {
    Request(client, std::string("\x03", 1) + PutLong(start) + PutLong(length));
    const std::vector<Block> blocks = AwaitRange(client, 90000);
    ASSERT_FALSE(blocks.empty());
    // The loop below leaves out the last element as the end marker, so it must not run on a range
    // that timed out.
    ASSERT_TRUE(blocks.back().data.empty()) << "range from " << start << " never ended";
    int expectOffset = start;
    for (size_t i = 0; i + 1 < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].offset, expectOffset);
      const int size = static_cast<int>(blocks[i].data.size());
      // sv_fps 20 and a 24000-byte window: at most 2400 bytes, at least 1200 but for the last.
      EXPECT_LE(size, 2400);
      // The last data block holds the remainder and may be small. With four blocks, index 3 is the
      // end marker and index 2 the remainder, so the lower bound is tested on 0 and 1.
      if (i + 2 < blocks.size()) {
        EXPECT_GE(size, 1200);
      }
      rebuilt.replace(static_cast<size_t>(blocks[i].offset), blocks[i].data.size(), blocks[i].data);
      expectOffset += size;
    }
    EXPECT_EQ(expectOffset, start == 0 ? half : static_cast<int>(file.size()));
  }
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print a megabyte of binary data twice.
  EXPECT_TRUE(rebuilt == file) << "downloaded bytes differ";

  // A start beyond the end gives one empty block at the file's size.
  Request(client, std::string("\x03", 1) + PutLong(static_cast<int>(file.size()) + 5000) + PutLong(10));
  const std::vector<Block> beyond = AwaitRange(client, 5000);
  ASSERT_EQ(beyond.size(), 1u);
  EXPECT_EQ(beyond[0].offset, static_cast<int>(file.size()));

  // Done: the gamestate comes again.
  Request(client, std::string("\x01", 1));
  client.Play(1500);
  EXPECT_GT(client.reliableTypes.size(), gamestates);
  EXPECT_EQ(client.reliableTypes.back(), "1");
}

// One server is taken through several settings, so the order counts: each refusal depends on the
// cvars and files left by the steps before it, and the last request ends the connection.
TEST_F(DownloadProcess, DisabledDownloadsMissingFilesAndStrayRequestsAreRefused) {
  TempDir dir;
  WriteArchive(dir);
  QueryServer server(dir, {"+set", "sv_pure", "0", "+set", "developer", "1", "+set", "fs_game", "mods/dltest", "+set",
                           "sv_allowDownload", "0"});
  ASSERT_TRUE(server.ready()) << server.process().output();
  Identity id;
  Client client(server.port(), 4344);
  ASSERT_EQ(test_client::Join(client, id, server.process()), "") << server.process().output();
  const std::string begin = std::string("\x00", 1) + kArchive + std::string(1, '\0');

  Request(client, begin);
  // The refusal is the sub-command 3, the key, a 0x15 separator, then the file name with its zero.
  // "\x03" stands in a literal of its own because the E of the key is a hex digit and would be
  // read as part of the escape.
  EXPECT_EQ(Await(client, DL_SERVER_REFUSAL, 5000),
            std::string("\x03") + "EXE_AUTODL_SERVERDISABLED\x15" + kArchive + std::string(1, '\0'));
  EXPECT_TRUE(server.process().waitFor(std::string("\"") + kArchive + "\" download disabled", 2000)) << server.process().output();
  // A pure server names itself in the refusal.
  server.process().send("set sv_pure 1\n");
  // Console input and client messages reach the server by different ways, so this gives it time to
  // apply the cvar before the request arrives.
  client.Play(200);
  Request(client, begin);
  EXPECT_EQ(Await(client, DL_SERVER_REFUSAL, 5000),
            std::string("\x03") + "EXE_AUTODL_SERVERDISABLED_PURE\x15" + kArchive + std::string(1, '\0'));

  server.process().send("set sv_allowDownload 1\n");
  // The archive was there when the server started and vanishes afterwards. The refusal is thus
  // about a missing file, unlike the unneeded name below, which gets no refusal at all.
  std::filesystem::remove(dir.file(std::string("base/") + kArchive));
  client.Play(200);
  Request(client, begin);
  EXPECT_EQ(Await(client, DL_SERVER_REFUSAL, 5000),
            std::string("\x03") + "EXE_AUTODL_FILENOTONSERVER\x15" + kArchive + std::string(1, '\0'));
  EXPECT_TRUE(server.process().waitFor(std::string("\"") + kArchive + "\" file not found on server", 2000));

  // A name the map does not need gets no download, only the gamestate again.
  const size_t gamestates = client.reliableTypes.size();
  Request(client, std::string("\x00", 1) + "main/../../etc/passwd" + std::string(1, '\0'));
  client.Play(1500);
  // This holds because the earlier Await calls removed the refusals they returned; a leftover
  // message would fail it.
  EXPECT_TRUE(client.downloadMessages.empty());
  EXPECT_GT(client.reliableTypes.size(), gamestates);

  // A web-download report without a redirect drops the client.
  Request(client, std::string("\x05", 1));
  client.Play(500);
  EXPECT_TRUE(server.process().waitFor("SV_WWWDownload: unexpected wwwdl for client 'Tester'", 5000));
  EXPECT_TRUE(server.process().waitFor("Unexpected www download message.", 5000));
}

TEST_F(DownloadProcess, AWebRedirectIsOfferedUntilOneFailsAndThenBlocksFollow) {
  TempDir dir;
  const std::string file = WriteArchive(dir);
  QueryServer server(dir, {"+set", "sv_pure", "0", "+set", "developer", "1", "+set", "fs_game", "mods/dltest", "+set",
                           "sv_wwwDownload", "1", "+set", "sv_wwwBaseURL", "\"http://dl.example/files\"", "+set",
                           "sv_wwwDlDisconnected", "1"});
  ASSERT_TRUE(server.ready()) << server.process().output();
  Identity id;
  Client client(server.port(), 4345);
  // Connects step by step instead of through Join, to put cl_wwwDownload into the userinfo. rfind
  // with position 0 gives 0 just when the reply starts with the prefix.
  ASSERT_EQ(client.Connect(id, "\\cl_wwwDownload\\1").rfind("connectResponse", 0), 0u) << server.process().output();
  ASSERT_TRUE(client.AwaitGamestate());
  client.SendMessage(client.Move(1, 100));
  // Requests wait until the move message has made the client active.
  ASSERT_TRUE(server.process().waitFor("Going from CS_PRIMED to CS_ACTIVE for Tester", 5000));
  const std::string begin = std::string("\x00", 1) + kArchive + std::string(1, '\0');
  const std::string url = std::string("http://dl.example/files/") + kArchive;
  // The redirect holds the sub-command 2, the zero-terminated address, the file's size and a long
  // of 1.
  const std::string redirect = std::string("\x02") + url + std::string(1, '\0') +
                               PutLong(static_cast<int>(file.size())) + PutLong(1);

  // The file's size and checksum record, then the redirect; a finished web download is accepted.
  Request(client, begin);
  ASSERT_GE(Await(client, DL_SERVER_BEGIN, 5000).size(), 9u) << server.process().output();
  EXPECT_EQ(Await(client, DL_SERVER_REDIRECT, 5000), redirect);
  EXPECT_TRUE(server.process().waitFor("Redirecting client 'Tester' to " + url + "\n", 2000));
  Request(client, std::string("\x05", 1));
  client.Play(500);
  // Success here is the time-out, so the check costs its full 300 ms. Without a redirect the same
  // report drops the client, as the test before shows.
  EXPECT_FALSE(server.process().waitFor("unexpected wwwdl", 300));

  // A failed one names the file, sends the gamestate again and ends the redirects of the connection.
  Request(client, begin);
  EXPECT_EQ(Await(client, DL_SERVER_REDIRECT, 5000), redirect);
  const size_t gamestates = client.reliableTypes.size();
  Request(client, std::string("\x04", 1));
  client.Play(1000);
  EXPECT_TRUE(server.process().waitFor(std::string("Client 'Tester' reported that the http download of '") + kArchive +
                                           "' failed, falling back to a server download",
                                       3000));
  EXPECT_GT(client.reliableTypes.size(), gamestates);
  // Two rounds show that the fallback lasts beyond the first request after the failure.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    client.downloadMessages.clear();
    Request(client, begin);
    ASSERT_GE(Await(client, DL_SERVER_BEGIN, 5000).size(), 9u);
    // Leaves time for a late redirect to arrive. Await has removed the begin message, so what
    // remains came after it.
    client.Play(300);
    for (const std::string &m : client.downloadMessages) EXPECT_NE(m[0], DL_SERVER_REDIRECT);
    Request(client, std::string("\x03", 1) + PutLong(1000) + PutLong(3000));
    const std::vector<Block> blocks = AwaitRange(client, 10000);
    // With blocks of 2400 bytes the 3000 bytes come as 2400, 600 and an empty block; two is the
    // least that includes data and the end marker.
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].offset, 1000);
    EXPECT_EQ(blocks[0].data, file.substr(1000, blocks[0].data.size()));
  }
}

}  // namespace
