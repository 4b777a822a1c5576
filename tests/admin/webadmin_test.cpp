// The web admin's request reading and page pieces on their own: requests arriving whole or in
// pieces and the ones refused, the session cookie, URL values and names in colour, and the console
// command a user below full power may run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "admin/webadmin.h"
#include "core/cmd.h"
#include "core/xml.h"
#include "game/g_local.h"
#include "server/server_fixture.h"

namespace {

// Holds one request record that is fed raw bytes directly, with no socket behind it. The two
// table-like tests run many requests inside one test body, so they call TearDown and SetUp by hand
// to start each from a fresh record.
class WebadminRequestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_test::RegisterServerCvars(); }
  // A record as the server makes it: a small heap buffer the reader grows.
  void SetUp() override {
    request_ = {};
    byte *heap = static_cast<byte *>(malloc(64));
    heap[0] = 0;
    MSG_Init(&request_.recvMsg, heap, 64);
    // The reset above leaves zero here, so -1 has to be set after it. Together with the empty
    // 64-byte buffer this is the state in which reading starts.
    request_.totalLength = -1;
  }
  // Frees whatever pointer the record holds now, which need not be the one SetUp allocated once
  // the reader has grown the buffer. Each call must pair with one SetUp: a second SetUp alone
  // would leak, a second TearDown alone would free twice.
  void TearDown() override { free(request_.recvMsg.data); }
  // Hands over only the new bytes, since the record keeps the earlier ones. The result is 0 while
  // more is needed, 1 once the request is whole and -1 when it is refused.
  int Feed(const std::string &bytes) {
    return HTTPServer_ReadMessage(&request_, nullptr, reinterpret_cast<const byte *>(bytes.data()),
                                  static_cast<int>(bytes.size()));
  }
  // Meaningful only after Feed has returned 1. The body is found by its offset into the buffer, so
  // it is still found if the buffer has moved while growing.
  std::string Content() const {
    return std::string(reinterpret_cast<const char *>(request_.recvMsg.data) + request_.contentStart,
                       static_cast<size_t>(request_.contentLength));
  }

  FileTransferRequest request_;
};

// What the serving thread asks before it hands a request over.
int Arrived(const std::string &bytes) {
  // Keeps nothing between calls, so it must get the request from its first byte each time, unlike
  // Feed. It gives 1 for a refused request as well as a whole one, because in both cases there is
  // nothing left to wait for.
  return HTTPServer_RequestArrived(reinterpret_cast<const byte *>(bytes.data()), static_cast<int>(bytes.size()));
}

TEST_F(WebadminRequestTest, ARequestInPiecesIsCompleteOnceItsBodyArrived) {
  // The header names come in mixed case, and 21 is the exact length of "consolecommand=status". A
  // changed body needs a changed length, or the last piece would no longer complete the request.
  const std::string request =
      "POST /webadmin?action=sendcmd HTTP/1.1\r\nHost: x\r\ncontent-length: 21\r\nContent-Type: "
      "application/x-www-form-urlencoded\r\nCookie: SessionId=abc; other=1\r\n\r\nconsolecommand=status";
  // Cut at every place: across the line ends, the blank line and the body.
  for (size_t cut = 1; cut < request.size(); ++cut) {
    SCOPED_TRACE(cut);
    // The framework has already run SetUp once, so the old buffer goes first and the new one
    // follows.
    TearDown();
    SetUp();
    // The cut stops one byte short of the full size, so the first piece is incomplete even when
    // only the final "s" of the body is outstanding.
    EXPECT_EQ(Feed(request.substr(0, cut)), 0);
    EXPECT_EQ(Arrived(request.substr(0, cut)), 0);
    EXPECT_EQ(Feed(request.substr(cut)), 1);
    EXPECT_EQ(request_.method, HTTP_METHOD_POST);
    EXPECT_STREQ(request_.url, "/webadmin?action=sendcmd");
    EXPECT_STREQ(request_.contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(Content(), "consolecommand=status");
    char session[HTTP_SESSIONID_CHARS + 1];
    // The value must end at the semicolon: "abc", without the second cookie that follows it.
    HTTPServer_ReadSessionId(&request_, session, sizeof(session));
    EXPECT_STREQ(session, "abc");
  }
}

TEST_F(WebadminRequestTest, EachMethodAndTheRefusedRequests) {
  struct Case {
    const char *what;
    std::string bytes;
    int result;
  };
  // Each result is what a single Feed of all the bytes returns. The length 2147483647 is the
  // largest int, so adding the header's size to it would overflow; it has to be refused before
  // such a sum. Where the length is given twice the last counts: with 2 then 5 the body "ab" is
  // three bytes short, with 9 then 2 it is whole.
  const std::vector<Case> cases = {
      {"GET", "GET /status HTTP/1.0\r\n\r\n", 1},
      {"HEAD", "HEAD / HTTP/1.1\r\nHost: a\r\n\r\n", 1},
      {"a method in lower case", "get / HTTP/1.1\r\n\r\n", -1},
      {"another method", "PUT / HTTP/1.1\r\n\r\n", -1},
      {"a version with text after it", "GET / HTTP/1.1x\r\n\r\n", -1},
      {"an unknown minor version", "GET / HTTP/1.2\r\n\r\n", -1},
      {"no version", "GET /\r\n\r\n", -1},
      {"a length that is no number", "POST / HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n", -1},
      {"a negative length", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", -1},
      {"a length beyond what is taken in", "POST / HTTP/1.1\r\nContent-Length: 900000000\r\n\r\n", -1},
      {"a length at the integer's limit", "POST / HTTP/1.1\r\nContent-Length: 2147483647\r\n\r\nab", -1},
      {"a body still to come", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", 0},
      {"a body just whole", "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", 1},
      {"of two lengths the last", "POST / HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 5\r\n\r\nab", 0},
      {"of two lengths the last, whole", "POST / HTTP/1.1\r\nContent-Length: 9\r\nContent-Length: 2\r\n\r\nab", 1},
      {"no blank line yet", "GET / HTTP/1.1\r\nHost: a\r\n", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    EXPECT_EQ(Feed(c.bytes), c.result);
    // The serving thread stops waiting exactly when the reader would: done or refused.
    EXPECT_EQ(Arrived(c.bytes), c.result != 0 ? 1 : 0);
  }
  // The text before the filler is 19 bytes, so this is 19 bytes over the limit. Without this rule
  // a sender that never ends its headers would be waited for indefinitely.
  EXPECT_EQ(Arrived("GET / HTTP/1.1\r\nX: " + std::string(HTTP_SERVER_MAX_REQUEST, 'a')), 1)
      << "more than a request may be ends the wait though no blank line came";
  TearDown();
  SetUp();
  EXPECT_EQ(Feed("HEAD / HTTP/1.0\r\n\r\n"), 1);
  EXPECT_EQ(request_.method, HTTP_METHOD_HEAD);
}

TEST_F(WebadminRequestTest, AHeaderBlockLargerThanARequestMayBeIsRefusedBeforeItIsKept) {
  EXPECT_EQ(Feed("GET / HTTP/1.1\r\n"), 0);
  // Each line is 1012 bytes and well formed, so only the total size can cause the refusal. The cap
  // of 1000 lines ends the loop should the reader never refuse.
  const std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
  int result = 0;
  int lines = 0;
  while (result == 0 && lines < 1000) {
    result = Feed(line);
    ++lines;
  }
  EXPECT_EQ(result, -1);
  // The buffer grows on demand, so its final size shows that the refusal came before the excess
  // was stored, not after.
  EXPECT_LE(request_.recvMsg.maxSize, HTTP_SERVER_MAX_REQUEST + 1);
}

TEST(WebadminText, UrlValuesSessionIdsAndNamesInColour) {
  struct UrlCase {
    const char *url;
    const char *key;
    const char *value;
  };
  // A second question mark separates values just as the first does, so "logout?token=abc" yields
  // "logout" for the action and "abc" for the token. A key that is absent gives an empty string.
  const UrlCase urls[] = {
      {"/webadmin?action=sendcmd", "action", "sendcmd"},
      {"/webadmin/?action=logout?token=abc", "action", "logout"},
      {"/webadmin/?action=logout?token=abc", "token", "abc"},
      {"/webadmin?other=1", "action", ""},
      {"/webadmin", "action", ""},
  };
  for (const UrlCase &u : urls) {
    char out[64];
    Webadmin_GetUrlVal(u.url, u.key, out, sizeof(out));
    EXPECT_STREQ(out, u.value) << u.url << " " << u.key;
  }
  char longValue[64];
  // 100 characters go into 64 bytes: 63 are kept and the last byte holds the terminator.
  Webadmin_GetUrlVal(("/x?action=" + std::string(100, 'v')).c_str(), "action", longValue, sizeof(longValue));
  EXPECT_EQ(std::string(longValue), std::string(63, 'v'));

  struct ColourCase {
    const char *name;
    const char *html;
  };
  // A new colour closes the span before it, and the end of the name closes the last one. A caret
  // with no colour digit after it stays as text, at the end of the name too, and markup characters
  // are escaped so that a name can't add tags to the page.
  const ColourCase colours[] = {
      {"plain", "plain"},
      {"^1red^7grey", "<span style=\"color: #FF0000\">red</span><span style=\"color: #A0A0A0\">grey</span>"},
      {"<b>bold</b> & \"q\"", "&lt;b&gt;bold&lt;/b&gt; &amp; &quot;q&quot;"},
      {"^9a^", "<span style=\"color: #A69169\">a^</span>"},
      {"^x", "^x"},
  };
  for (const ColourCase &c : colours) {
    char out[512];
    Webadmin_ConvertToHTMLColor(c.name, out, sizeof(out));
    EXPECT_STREQ(out, c.html) << c.name;
  }
  // Cut at the buffer's end, a span opened is still closed.
  char small[40];
  // The opening tag takes 29 bytes, the closing one 7 and the terminator 1, which leaves room for
  // 3 of the 26 letters in the 40 bytes. Space for the closing tag must be kept back before
  // letters are written.
  Webadmin_ConvertToHTMLColor("^1abcdefghijklmnopqrstuvwxyz", small, sizeof(small));
  EXPECT_LT(strlen(small), sizeof(small));
  EXPECT_NE(std::string(small).find("</span>"), std::string::npos) << small;
}

// The status page's rows: each connected player's slot, coloured name, id, power, score and ping,
// the numbers written as "%d" writes them, negative ones too.
TEST(WebadminText, StatusRowsCarryEachPlayersNumbers) {
  server_test::RegisterServerCvars();
  server_test::ResetRunningServer();
  // The limit has to lie above slot 12, the higher of the two slots filled below.
  Cvar_SetInt(sv_maxclients, 16);
  svs.clients[3].state = CS_ACTIVE;
  snprintf(svs.clients[3].name, sizeof(svs.clients[3].name), "^1Red<3>");
  svs.clients[3].ping = 999;
  svs.clients[12].state = CS_ACTIVE;
  snprintf(svs.clients[12].name, sizeof(svs.clients[12].name), "plain");
  svs.clients[12].ping = -5;
  static char page[HTTP_PAGE_BUFFER_SIZE];
  ASSERT_GT(Webadmin_BuildMessage(page, sizeof(page), "/status", nullptr, "", 0), 0);
  const std::string text(page);
  // The page is already held in text, so the clients can be cleared before the checks; an ASSERT
  // that returns early then leaves no players behind for later tests.
  memset(&svs, 0, sizeof(svs));
  const size_t first = text.find("<td>3</td>");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find("<span style=\"color: #FF0000\">Red&lt;3&gt;</span>", first), std::string::npos) << text;
  EXPECT_NE(text.find("<td>1</td><td>0</td><td>999</td>", first), std::string::npos) << text;
  // Searching on from the first row also requires slot 12 to come after slot 3.
  const size_t second = text.find("<td>12</td>", first);
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_NE(text.find("<td>1</td><td>0</td><td>-5</td>", second), std::string::npos) << text;
  EXPECT_NE(text.find("2 players are on server"), std::string::npos) << text;
}

// Which requests the serving thread may answer from a copy of the state: whole ones the reader
// takes, for neither the admin pages (in any case, as the router compares) nor files.
TEST(WebadminPublicRequest, OnlyWholeRequestsForPagesThatShowTheStateArePublic) {
  struct Case {
    const char *bytes;
    int arrived;
    bool isPublic;
  };
  // The two prefixes are compared differently: "/WebAdmin" is caught in any case, while "/Files/x"
  // is not taken for a file and stays public. Only the start of the path counts, so "/filesystem"
  // is treated as a file. A refused version has arrived but is not public.
  const Case cases[] = {
      {"GET /status HTTP/1.0\r\n\r\n", 1, true},
      {"GET /elsewhere?x=1 HTTP/1.1\r\n\r\n", 1, true},
      {"GET /Files/x HTTP/1.1\r\n\r\n", 1, true},
      {"POST /status HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", 1, true},
      {"GET /webadmin HTTP/1.1\r\n\r\n", 1, false},
      {"GET /WebAdmin/listadmins HTTP/1.1\r\n\r\n", 1, false},
      {"GET /files/webadmin.css HTTP/1.1\r\n\r\n", 1, false},
      {"GET /filesystem HTTP/1.1\r\n\r\n", 1, false},
      {"GET /status HTTP/1.2\r\n\r\n", 1, false},
      {"POST /status HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bytes);
    httpPublicRequest_t page;
    // Set to true beforehand, so that a false result must have been written by the call, for an
    // incomplete request too.
    page.isPublic = true;
    EXPECT_EQ(HTTPServer_RequestArrived(reinterpret_cast<const byte *>(c.bytes), static_cast<int>(strlen(c.bytes)), &page),
              c.arrived);
    EXPECT_EQ(page.isPublic, c.isPublic);
  }
  const char head[] = "HEAD /status?a HTTP/1.0\r\nCookie: theme=dark; SessionId=abc\r\n\r\n";
  httpPublicRequest_t page{};
  ASSERT_EQ(HTTPServer_RequestArrived(reinterpret_cast<const byte *>(head), static_cast<int>(strlen(head)), &page), 1);
  ASSERT_TRUE(page.isPublic);
  EXPECT_EQ(page.method, HTTP_METHOD_HEAD);
  EXPECT_STREQ(page.url, "/status?a");
  EXPECT_STREQ(page.sessionId, "abc");
}

// A public page written from a copy of the state is the page the main thread writes, for the
// teams' layout too, and shows the state as it was copied, whatever happens to it after.
TEST(WebadminPublicPage, APageFromTheCopyIsTheMainThreadsPageOfThatMoment) {
  server_test::RegisterServerCvars();
  server_test::ResetRunningServer();
  Cvar_SetInt(sv_maxclients, 8);
  // The server state points at this array until the end of the test, and the size set below is the
  // step from one client's record to the next.
  static gclient_s gameClients[8];
  memset(gameClients, 0, sizeof(gameClients));
  sv.gameClients = gameClients;
  sv.gameClientSize = sizeof(gclient_s);
  // Players sit in slots 0, 2, 4 and 6 with teams 1, 2, 3 and 2, scores 100 to 103 and pings 0 to
  // 30, so a row can be told by its numbers. The gaps show that slots are reported, not a running
  // count.
  const int teams[] = {1, 2, 3, 2};
  for (int i = 0; i < 4; ++i) {
    svs.clients[i * 2].state = CS_ACTIVE;
    snprintf(svs.clients[i * 2].name, sizeof(svs.clients[i * 2].name), "^%dP<%d>", i + 1, i);
    svs.clients[i * 2].ping = 10 * i;
    gameClients[i * 2].session.netClientState.team = teams[i];
    gameClients[i * 2].session.score = 100 + i;
  }
  static char live[HTTP_PAGE_BUFFER_SIZE];
  static char copied[HTTP_PAGE_BUFFER_SIZE];
  static webadminState_t state;
  std::string status;
  // "/status" comes last because the checks after the loop read the page that the final round left
  // in status.
  for (const char *url : {"/status?x", "/", "/elsewhere", "/status"}) {
    SCOPED_TRACE(url);
    const int liveLength = Webadmin_BuildMessage(live, sizeof(live), url, nullptr, "", 0);
    // Nothing may change the state between the live page and this copy, or the two could differ
    // rightly.
    Webadmin_TakeState(&state);
    ASSERT_GT(liveLength, 0);
    ASSERT_EQ(Webadmin_BuildPublicPage(copied, sizeof(copied), url, &state), liveLength);
    status.assign(live, static_cast<size_t>(liveLength));
    EXPECT_EQ(std::string(copied, static_cast<size_t>(liveLength)), status);
  }
  // Both teams, then the spectators: each with its rows.
  const size_t second = status.find("<td colspan=\"6\">", status.find("<td colspan=\"6\">") + 1);
  const size_t spectators = status.find("<td colspan=\"6\">Spectators</td>");
  ASSERT_NE(spectators, std::string::npos) << status;
  EXPECT_LT(status.find("<td>0</td>"), second) << status;
  EXPECT_GT(status.find("<td>2</td>"), second) << status;
  EXPECT_GT(status.find("<td>6</td>"), second) << status;
  EXPECT_GT(status.find("<td>4</td>"), spectators) << status;
  EXPECT_NE(status.find("<td>100</td><td>0</td>"), std::string::npos) << status;
  EXPECT_NE(status.find("<td>103</td><td>30</td>"), std::string::npos) << status;
  EXPECT_NE(status.find("4 players are on server"), std::string::npos) << status;

  // One change each to name, connection, score and ping, in both the server's and the game's
  // records: a copy that kept a pointer into either would show it.
  snprintf(svs.clients[2].name, sizeof(svs.clients[2].name), "Renamed");
  svs.clients[4].state = CS_FREE;
  gameClients[0].session.score = 7;
  svs.clients[6].ping = 55;
  Webadmin_BuildPublicPage(copied, sizeof(copied), "/status", &state);
  EXPECT_EQ(std::string(copied), status) << "the copy shows the state as it was";
  // A setting changed since the last copy is in the next.
  Cvar_SetString(sv_hostname, "^2Fresh<i>");
  // The host name is stored in the copy already coloured and escaped. The count falls from 4 to 3
  // because slot 4 was freed above.
  Webadmin_TakeState(&state);
  EXPECT_STREQ(state.hostname, "<span style=\"color: #00FF00\">Fresh&lt;i&gt;</span>");
  EXPECT_EQ(state.playerCount, 3);
  memset(&svs, 0, sizeof(svs));
  sv.gameClients = nullptr;
}

// The command callbacks capture nothing, so they note here which word ran. It is emptied before
// each case.
std::vector<std::string> g_ran;

// Below full power only a command word of 3 to 29 characters runs, and only up to its first
// separator; full power runs the line as it stands.
TEST(WebadminConsoleTest, BelowFullPowerOneCommandWordOfThreeTo29CharactersRuns) {
  // Lengths 2, 3, 29 and 30, one on either side of both limits.
  const std::string words[] = {"wa", "wab", std::string(29, 'w'), std::string(30, 'w')};
  for (const std::string &w : words) {
    Cmd_AddPCommand(w.c_str(), [] { g_ran.emplace_back(Cmd_Argv(0)); }, 1);
  }
  char buffer[1024];
  xml_t page;
  struct Case {
    int power;
    std::string line;
    std::vector<std::string> ran;
  } cases[] = {
      {50, "wa", {}},
      {50, "wab", {"wab"}},
      {50, words[2] + " x", {words[2]}},
      {50, words[3], {}},
      {50, "wab;wa", {"wab"}},
      {AUTH_MAX_POWER, "wa", {"wa"}},
  };
  // The length limit applies to the command word, not the line: 29 letters followed by " x" make
  // 31 characters and still run. With "wab;wa" the part after the semicolon is dropped.
  for (const Case &c : cases) {
    g_ran.clear();
    XML_Init(&page, buffer, sizeof(buffer), "UTF-8");
    {
      // The power holds only while this object lives, so the command must run inside the block,
      // and it must run at once, not be queued, for the check below to see it.
      Cmd_InvokerScope invoker(c.power, 0, "web");
      Webadmin_ConsoleCommand(&page, c.line.c_str());
    }
    EXPECT_EQ(g_ran, c.ran) << c.line << " at " << c.power;
  }
  for (const std::string &w : words) Cmd_RemoveCommand(w.c_str());
}

}  // namespace
