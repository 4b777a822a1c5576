// What an authoritative master's controls may do once a worker brought them to the main thread:
// broadcast text cleaned of what could break out of the quoted chat command, and restart requests
// taken at most once per five minutes of server time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/arshared.h"
#include "core/print_capture.h"
#include "server/server_fixture.h"
#include "server/server_local.h"
#include "server/sv_master.h"

namespace {

TEST(MasterBroadcast, QuotesControlBytesAndDelAreRemovedAndTheTextIsCut) {
  struct Case {
    const char *in;
    int size;
    const char *out;
  };
  const Case cases[] = {
      {"plain text", 64, "plain text"},
      {"say \"hi\"; quit", 64, "say hi; quit"},
      {"line\nbreak\rand\ttab", 64, "linebreakandtab"},
      {"\x01\x1f\x7f", 64, ""},
      {"^1colour \xe9t\xe9", 64, "^1colour \xe9t\xe9"},  // colour codes and high bytes stay
      {"abcdef", 4, "abc"},
      {"\"\"ab", 2, "a"},
      {"", 64, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    char out[64];
    std::memset(out, 'x', sizeof(out));
    SV_MasterCleanBroadcast(c.in, out, c.size);
    EXPECT_STREQ(out, c.out);
  }
}

class MasterRestart : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_test::RegisterServerCvars(); }
  void SetUp() override {
    server_test::ResetRunningServer();
    // An active player keeps the restart for the next map change, so nothing is queued here.
    svs.clients[0].state = CS_ACTIVE;
    svs.clients[0].netchan.remoteAddress.type = NA_LOOPBACK;
    print_capture::Start();
  }
  void TearDown() override {
    print_capture::Take();
    server_test::ResetRunningServer();
  }

  static std::string Request(const char *text, bool authoritative = true) {
    MasterResult r;
    SV_MasterResult_Init(&r, "", "", 0);
    Ar_strncpyz(r.restart, text, sizeof(r.restart));
    SV_ApplyMasterResult(&r, nullptr, nullptr, nullptr, 0, nullptr, authoritative);
    return print_capture::Take();
  }
};

TEST_F(MasterRestart, AtMostOneRequestIsTakenPerFiveMinutesOfServerTime) {
  // Far past any request an earlier test may have made in this process.
  constexpr int kStart = 1000000000;
  constexpr int kFiveMinutes = 5 * 60 * 1000;
  svs.time = kStart;
  EXPECT_NE(Request("first").find("Received restart message: first\n"), std::string::npos);
  EXPECT_STREQ(svs.restartMessage, "first");

  svs.time = kStart + kFiveMinutes - 1;
  EXPECT_NE(Request("second").find("Received restart message again within five minutes. Ignoring\n"),
            std::string::npos);
  EXPECT_STREQ(svs.restartMessage, "first");

  EXPECT_NE(Request("stranger", false).find("which is not authoritative. Ignoring\n"), std::string::npos);
  EXPECT_STREQ(svs.restartMessage, "first");

  svs.time = kStart + kFiveMinutes;
  EXPECT_NE(Request("third").find("Received restart message: third\n"), std::string::npos);
  EXPECT_STREQ(svs.restartMessage, "third");
  svs.time = kStart + kFiveMinutes + 1000;
  EXPECT_NE(Request("fourth").find("again within five minutes"), std::string::npos);
  EXPECT_STREQ(svs.restartMessage, "third");
}

}  // namespace
