// The headless test client's own pacing, seen from a bare UDP socket standing in for the server:
// the process tests rely on it sending no more than a game client would.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>

#include "server/server_fixture.h"
#include "server/sv_packet_fixture.h"
#include "support/test_client.h"
#include "tests/support/loopback.h"

namespace {

TEST(TestClient, PlaySendsOneMovePerIntervalUpToItsLastMillisecond) {
  server_test::RegisterServerCvars();
  int port = 0;
  sv_packet_test::UdpPeer server(zarvo_test::BoundLoopbackSocket(SOCK_DGRAM, "127.0.0.1", &port));
  ASSERT_NE(port, 0);
  test_client::Client client(port);
  struct Case {
    int ms;
    int every;
  };
  for (const Case &c : {Case{300, 25}, Case{100, 10}, Case{50, 50}}) {
    SCOPED_TRACE(std::to_string(c.ms) + " ms, a move every " + std::to_string(c.every));
    client.Play(c.ms, c.every);
    // What a burst would leave is read before the next case: the client waits no more.
    const size_t sent = server.receive(0, 1000).size();
    EXPECT_GE(sent, 1u);
    EXPECT_LE(sent, static_cast<size_t>(c.ms / c.every + 1));
  }
}

}  // namespace
