// The block writer of server downloads on a scratch game folder: a client's reliable transport is
// real, so the size of each frame's block follows sv_maxDownloadRate, sv_fps and the transport's
// window, and a transport with more than twice its window waiting gets no block until the peer's
// acknowledgements drain it.
#include <gtest/gtest.h>

#include <string>

#include "core/cvar.h"
#include "net/msg.h"
#include "net/net_reliabletransport.h"
#include "server/server_fixture.h"
#include "server/server_local.h"
#include "server/sv_client.h"
#include "server/sv_download.h"
#include "tests/core/fs_fixture.h"
#include "tests/core/print_capture.h"

namespace {

constexpr char kMap[] = "usermaps/mp_dl/mp_dl.kxd";
constexpr int kFileBytes = 200000;

class DownloadBlocksTest : public fs_test::FsTest {
 protected:
  static void SetUpTestSuite() {
    FsTest::SetUpTestSuite();
    server_test::RegisterServerCvars();
  }

  void SetUp() override {
    FsTest::SetUp();
    MinimalMain();
    std::string file(kFileBytes, '\0');
    for (int i = 0; i < kFileBytes; ++i) file[static_cast<size_t>(i)] = static_cast<char>(i * 31);
    fs_test::WriteFile(base_ + "/" + kMap, file);
    Start();
    server_test::ResetRunningServer();
    Cvar_SetInt(sv_maxclients, 8);
    Cvar_SetString(sv_referencedKxdNames, "usermaps/mp_dl/mp_dl");
    cl_ = &svs.clients[0];
    cl_->state = CS_ACTIVE;
    cl_->netchan.remoteAddress.type = NA_LOOPBACK;
    cl_->reliableTransport = ReliableMessageSetup(7, NS_SERVER, &cl_->netchan.remoteAddress);
    ASSERT_NE(cl_->reliableTransport, nullptr);
  }

  void TearDown() override {
    SV_CloseDownload(cl_);
    ReliableMessageDisconnect(cl_->reliableTransport);
    cl_->reliableTransport = nullptr;
    Cvar_SetInt(sv_fps, 20);
    Cvar_SetInt(sv_maxDownloadRate, 1024);
    FsTest::TearDown();
  }

  void Request(const std::string &body) {
    msg_t msg;
    MSG_InitReadOnly(&msg, reinterpret_cast<const byte *>(body.data()), static_cast<int>(body.size()));
    MSG_BeginReading(&msg);
    SV_ExecuteDownloadCmd(cl_, &msg);
  }

  // Begins the download of the map's archive and selects the range [start, start + length).
  void Select(int start, int length) {
    Request(std::string("\x00", 1) + kMap + std::string(1, '\0'));
    SV_WriteDownloadToClient(cl_);
    ASSERT_NE(cl_->downloadFile, 0) << print_capture::Take();
    std::string select("\x03", 1);
    select.append(reinterpret_cast<const char *>(&start), 4);
    select.append(reinterpret_cast<const char *>(&length), 4);
    Request(select);
  }

  // The bytes the next frame's block carries.
  int NextBlock() {
    const int before = cl_->downloadPosition;
    SV_WriteDownloadToClient(cl_);
    return cl_->downloadPosition - before;
  }

  // The peer acknowledges every fragment below ack.
  void Acknowledge(int ack) {
    byte buffer[32];
    msg_t msg;
    MSG_Init(&msg, buffer, sizeof(buffer));
    MSG_WriteLong(&msg, -1);
    MSG_WriteLong(&msg, ack);
    MSG_WriteByte(&msg, 0);
    MSG_WriteByte(&msg, 0);
    MSG_WriteShort(&msg, 20);
    MSG_WriteShort(&msg, 0);
    MSG_BeginReading(&msg);
    ReliableMessagesReceiveNextFragment(cl_->reliableTransport, &msg);
  }

  client_s *cl_ = nullptr;
};

TEST_F(DownloadBlocksTest, BlockSizeFollowsTheRateTheFrameRateAndTheTransportWindow) {
  struct Case {
    int rateKb, fps, bytes;
  };
  // A block is 2 x 24,000 / sv_fps bytes (the rate allows more at any setting), at least 1200;
  // below 300 nothing is sent.
  const Case cases[] = {
      {1024, 20, 2400}, {128, 20, 2400}, {8192, 1, 48000}, {1024, 50, 1200}, {1024, 160, 1200}, {1024, 161, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rateKb << " KB/s at " << c.fps << " frames a second");
    Cvar_SetInt(sv_maxDownloadRate, c.rateKb);
    Cvar_SetInt(sv_fps, c.fps);
    Select(1000, 100000);
    EXPECT_EQ(NextBlock(), c.bytes);
    SV_CloseDownload(cl_);
    ReliableMessageDisconnect(cl_->reliableTransport);
    cl_->reliableTransport = ReliableMessageSetup(7, NS_SERVER, &cl_->netchan.remoteAddress);
  }
}

TEST_F(DownloadBlocksTest, AFullTransportGetsNoBlockUntilItsPeerAcknowledges) {
  Select(0, kFileBytes);
  int sent = 0;
  int frames = 0;
  for (int block; (block = NextBlock()) > 0; ++frames) sent += block;
  // Each block of 2400 bytes and its header takes three fragments: blocks stop once more than
  // 48,000 bytes wait.
  EXPECT_GT(ReliableMessageGetSendBufferSize(cl_->reliableTransport), 48000);
  EXPECT_EQ(frames, 14);
  EXPECT_EQ(NextBlock(), 0) << "still full";

  for (int ack = 20; ReliableMessageGetSendBufferSize(cl_->reliableTransport) > 48000; ack += 20) Acknowledge(ack);
  EXPECT_EQ(NextBlock(), 2400);
  EXPECT_EQ(cl_->downloadPosition, sent + 2400);
  EXPECT_EQ(cl_->downloadRangeDone, 0);
}

TEST_F(DownloadBlocksTest, ARangeEndsWithOneEmptyBlockAndAStartBeyondTheEndGivesOnlyThat) {
  Select(kFileBytes - 3000, 1 << 30);
  EXPECT_EQ(NextBlock(), 2400);
  EXPECT_EQ(NextBlock(), 600) << "the rest of the file";
  EXPECT_EQ(NextBlock(), 0);
  EXPECT_EQ(cl_->downloadRangeDone, 1);
  const int queued = ReliableMessageGetUsedSendBufferSize(cl_->reliableTransport);
  EXPECT_EQ(NextBlock(), 0);
  EXPECT_EQ(ReliableMessageGetUsedSendBufferSize(cl_->reliableTransport), queued) << "one empty block only";

  Select(kFileBytes + 5000, 10);
  EXPECT_EQ(cl_->downloadPosition, kFileBytes);
  EXPECT_EQ(NextBlock(), 0);
  EXPECT_EQ(cl_->downloadRangeDone, 1);
  EXPECT_EQ(ReliableMessageGetUsedSendBufferSize(cl_->reliableTransport), queued + 2)
      << "the file-begins message and one empty block";
}

}  // namespace
