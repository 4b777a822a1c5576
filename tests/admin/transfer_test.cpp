// Outgoing transfers: the URL and form text helpers on their telling cases; the reply parser on
// hand-made replies (status lines, chunks, redirect headers); and whole transfers against real
// servers (Python's HTTP server, HTTPS with a test CA, pyftpdlib) for every way a reply can end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "admin/httpftp.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/print_capture.h"
#include "net/net_address_local.h"
#include "support/transfer_peers.h"

namespace {

using zarvo_test::TransferPeers;

// Drives the outgoing transfer code at three levels. Text helpers are called directly on small
// inputs. Replies are then placed in a request's receive buffer and parsed without a network,
// where 0 means go on, 1 finished and -1 failed. Last, complete transfers run against local peer
// servers through Run, which steps a request until it ends, copies its outcome and frees it. These
// tests share the peers, the transfer settings, the cached certificate chain and the print
// capture, so SetUp and the ends of some tests put values back.
std::string Encode(const char *text, bool form, int size = 1024) {
  // The vector is zero-filled and holds at least one byte, so the return below reads a valid empty
  // string even if nothing was written.
  std::vector<char> out(size > 0 ? size : 1);
  HTTP_EncodeURL(text, out.data(), size, form);
  return out.data();
}

TEST(TransferText, EncodesPathsAndForms) {
  // The form flag decides about '=' and '&': a path keeps them as separators, while a form value
  // must encode them or they would split the pair. '/' and '?' pass through in both modes.
  struct Case {
    const char *text;
    bool form;
    const char *expected;
  } cases[] = {
      {"a b/c?d=1&e", false, "a%20b/c?d=1&e"},
      {"a b/c?d=1&e", true, "a%20b/c?d%3D1%26e"},
      {"\n\xE9", false, "%0A%E9"},
      {"~+", false, "%7E+"},
      {"~+", true, "%7E+"},
      {"\"#<>[\\]^`{|}", false, "%22%23%3C%3E%5B%5C%5D%5E%60%7B%7C%7D"},
      // A path already percent-encoded goes out as it is; a lone '%' is still encoded.
      {"/x%41y/a%2Fb", false, "/x%41y/a%2Fb"},
      {"/100%", false, "/100%25"},
      {"%41", true, "%2541"},
  };
  for (const Case &c : cases) EXPECT_EQ(Encode(c.text, c.form), c.expected) << c.text;
  // Writing stops once the output reaches its size minus 4; 4 or less gives nothing.
  EXPECT_EQ(Encode("abcdefgh", false, 8), "abcd");
  EXPECT_EQ(Encode("abc", false, 4), "");
}

TEST(TransferText, DecodesAndBuildsForms) {
  // An escape cut short by the end of the text is dropped: "a%4" gives "a". A literal '+' stays as
  // it is here; turning it into a space is left to the form variant below.
  struct Case {
    const char *text;
    const char *expected;
  } cases[] = {{"100%", "100"}, {"%41%42", "AB"}, {"a%4", "a"}, {"x+y%2B", "x+y+"}};
  for (const Case &c : cases) {
    // Decoding writes over its argument, so it works on a copy and not on the literal in the
    // table.
    std::string text = c.text;
    HTTP_DecodeURL(text.data());
    EXPECT_STREQ(text.c_str(), c.expected) << c.text;
  }
  char form[] = "a+b%20c";
  HTTP_DecodeURLFormData(form);
  EXPECT_STREQ(form, "a b c");

  // Must start as an empty string, because the helper appends to what is there and puts '&' before
  // a second pair.
  char out[32] = "";
  HTTP_CreateString_x_www_form_urlencoded(out, sizeof(out), "na me", "v&=1");
  HTTP_CreateString_x_www_form_urlencoded(out, sizeof(out), "k", "~");
  EXPECT_STREQ(out, "na%20me=v%26%3D1&k=%7E");
  // The 22 characters already present leave room for 9 of the 16 in "&long=0123456789", which
  // makes 31 and the terminator.
  HTTP_CreateString_x_www_form_urlencoded(out, sizeof(out), "long", "0123456789");
  EXPECT_EQ(strlen(out), sizeof(out) - 1);  // appended as far as the buffer allows
}

TEST(TransferText, ParsesFormBodies) {
  static httpFormItem_t items[HTTP_FORM_ITEMS];
  // The body ends at the CR LF, so the pair after it must not become an item. The entry after the
  // last pair has an empty name.
  char body[] = "user=a%2Bb&pass=x+y\r\nignored=1";
  HTTP_ParseFormDataBody(body, items);
  EXPECT_STREQ(items[0].name, "user");
  EXPECT_STREQ(items[1].name, "pass");
  EXPECT_STREQ(items[2].name, "");
  // Each value is decoded once: a '+' that came as %2B stays a '+', however often it is read.
  for (int read = 0; read < 2; ++read) {
    // Names are found without regard to case, and an item that does not exist reads as an empty
    // string instead of null.
    EXPECT_STREQ(HTTP_GetFormDataItem(items, "USER"), "a+b");
    EXPECT_STREQ(HTTP_GetFormDataItem(items, "PASS"), "x y");
  }
  EXPECT_STREQ(HTTP_GetFormDataItem(items, "ignored"), "");

  // Reuses the filled table on purpose: a body without '=' must clear the first name, or the
  // earlier user and password would still be found.
  char noEquals[] = "nothing here";
  HTTP_ParseFormDataBody(noEquals, items);
  EXPECT_STREQ(items[0].name, "");

  std::string many;
  // Sends 40 pairs, k0 to k39. Entries 0 to 31 take k0 to k31, and the pairs after them are
  // dropped without harm to those stored.
  for (int i = 0; i < 40; ++i) many += (i ? "&k" : "k") + std::to_string(i) + "=" + std::to_string(i);
  HTTP_ParseFormDataBody(many.data(), items);
  EXPECT_STREQ(items[31].name, "k31");
  EXPECT_STREQ(HTTP_GetFormDataItem(items, "k32"), "");
}

TEST(TransferText, SplitsUrls) {
  // The address always carries a port in these cases: 80 or 443 is added by scheme when the URL
  // names none. The colons inside an IPv6 address in brackets must not be taken for the start of a
  // port. Without a scheme the URL counts as http, and an absent path becomes "/".
  struct Case {
    const char *url;
    int https;
    const char *address;
    const char *path;
  } cases[] = {
      {"  http://host", 0, "host:80", "/"},
      {"HTTPS://host/a?b=/c", 1, "host:443", "/a?b=/c"},
      {"https://host:8443/x", 1, "host:8443", "/x"},
      {"host/p", 0, "host:80", "/p"},
      {"http://[::1]/v6", 0, "[::1]:80", "/v6"},
      {"http://[::1]:81/v6", 0, "[::1]:81", "/v6"},
  };
  for (const Case &c : cases) {
    char address[256], path[256];
    EXPECT_EQ(HTTPSplitURL(c.url, address, sizeof(address), path, sizeof(path)), c.https) << c.url;
    EXPECT_STREQ(address, c.address) << c.url;
    EXPECT_STREQ(path, c.path) << c.url;
  }
}

// A request whose reply is handed in by hand, as the socket would have delivered it.
struct FedReply {
  FileTransferRequest *request;
  // The request is built but never stepped through FileDownloadSendReceive, so the test needs no
  // server behind the address.
  explicit FedReply(const char *url = "http://example.test/") {
    request = HTTPRequest(url, "GET", nullptr, nullptr);
  }
  ~FedReply() { FileDownloadFreeRequest(request); }
  int feed(const std::string &bytes, bool ended = false) {
    msg_t *msg = &request->recvMsg;
    // Asks for one byte more than the data, which the terminating zero below takes.
    EXPECT_TRUE(FT_GrowReceiveBuffer(request, msg, static_cast<int>(bytes.size()) + 1, -1));
    memcpy(msg->data + msg->curSize, bytes.data(), bytes.size());
    msg->curSize += static_cast<int>(bytes.size());
    // The zero lies beyond curSize, so it ends the text without counting as received data.
    msg->data[msg->curSize] = 0;
    // The request keeps its own count of received bytes beside the buffer's size, so a hand-fed
    // reply has to advance both.
    request->receivedBytes += static_cast<int>(bytes.size());
    // The result is 0 while more input is needed or a redirect has begun a new request, 1 when the
    // reply is complete and -1 when it failed. Setting ended stands for the peer closing the
    // connection.
    return HTTP_ParseReceived(request, ended);
  }
  // Call it after feed has returned 1. The content is found by offset and length within
  // contentMsg, not at the start of its data.
  std::string content() const {
    return std::string(reinterpret_cast<const char *>(request->contentMsg->data) + request->contentStart,
                       request->contentLength);
  }
};

TEST(TransferReplies, StatusLines) {
  FT_RegisterCvars();
  // The version must be "HTTP/1." and a digit, in either case of letters. The text is kept raw
  // from behind the code, so it has a leading space and the CR; with nothing there it becomes
  // "N/A". Rows with result -1 leave code and text unchecked.
  struct Case {
    const char *line;
    int result;
    int code;
    const char *text;
  } cases[] = {
      {"HTTP/1.1 200\r\n", 1, 200, "N/A"},
      {"HTTP/1.0 404 Not Found\r\n", 1, 404, " Not Found\r"},
      {"http/1.1 204 No Content\r\n", 1, 204, " No Content\r"},
      {"HTTP/2 200 OK\r\n", -1, 0, ""},
      {"HTTP/1.x 200 OK\r\n", -1, 0, ""},
      {"HTTP/1.1 2x0 OK\r\n", -1, 0, ""},
  };
  for (const Case &c : cases) {
    FedReply reply;
    // The zero length lets a valid reply finish with its header; without it the parser would wait
    // for the connection to end.
    const int result = reply.feed(std::string(c.line) + "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(result, c.result) << c.line;
    if (result == 1) {
      EXPECT_EQ(reply.request->statusCode, c.code) << c.line;
      EXPECT_STREQ(reply.request->statusText, c.text) << c.line;
    }
  }
}

TEST(TransferReplies, ChunksLengthsAndRedirectHeaders) {
  FT_RegisterCvars();
  {
    // One 5-byte chunk is complete as soon as the 0 line is there, without the final CR LF.
    FedReply reply;
    // The chunk promises 5 bytes and 3 have come, so the parser must wait and later resume in the
    // middle of the chunk.
    EXPECT_EQ(reply.feed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel"), 0);
    EXPECT_EQ(reply.feed("lo\r\n0\r\n"), 1);
    EXPECT_EQ(reply.content(), "hello");
    // The byte behind the content is zero, so a caller can read the content as a C string.
    EXPECT_EQ(reply.request->contentMsg->data[reply.request->contentStart + 5], 0);
  }
  {
    FedReply reply;
    // After the 3 bytes "abc" a CR LF must follow. "XY" stands in its place, so the chunk size and
    // the data disagree and the reply fails.
    EXPECT_EQ(reply.feed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXY0\r\n"), -1);
  }
  {
    // Transfer coding wins over a Content-Length.
    FedReply reply;
    EXPECT_EQ(reply.feed("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n"), 1);
    EXPECT_EQ(reply.content(), "abcd");
  }
  {
    // A Content-Length not yet received is waited for, and a cut reply fails.
    FedReply reply;
    EXPECT_EQ(reply.feed("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345"), 0);
    // Feeds no bytes, just the end of the connection: 5 of the 10 announced bytes are there, so
    // waiting longer cannot complete the reply.
    EXPECT_EQ(reply.feed("", true), -1);
  }
  {
    FedReply reply;
    EXPECT_EQ(reply.feed("HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n"), -1);
  }
  {
    // A Location of 8 characters or fewer is no redirect; neither is one on a 2xx reply.
    FedReply shortLocation;
    EXPECT_EQ(shortLocation.feed("HTTP/1.1 302 Found\r\nLocation: /a/b/c\r\nContent-Length: 0\r\n\r\n"), 1);
    FedReply created;
    EXPECT_EQ(created.feed("HTTP/1.1 201 Created\r\nLocation: http://other.test/made\r\nContent-Length: 0\r\n\r\n"), 1);
    // The address still names the first host, which shows that the request was not turned towards
    // the Location.
    EXPECT_STREQ(created.request->address, "example.test:80");
  }
  {
    // Every redirect status follows its Location; another 3xx reply ends as a reply of its own.
    const struct {
      // Result 0 means the record was reset for the next request, and 1 that this reply was itself
      // the final answer.
      const char *code;
      int result;
    } cases[] = {{"301", 0}, {"302", 0}, {"303", 0}, {"307", 0}, {"308", 0}, {"300", 1}, {"305", 1}};
    for (const auto &c : cases) {
      FedReply reply;
      EXPECT_EQ(reply.feed(std::string("HTTP/1.1 ") + c.code + " X\r\nLocation: http://other.test/next\r\n"
                           "Content-Length: 0\r\n\r\n"),
                c.result)
          << c.code;
    }
    // Without a length a reply runs to the end of the connection, except those that never carry a
    // body (1xx, 204, 304): they end with their header.
    for (const auto &[code, result] : {std::pair{"204", 1}, std::pair{"304", 1}, std::pair{"200", 0}}) {
      // This header names neither a length nor chunks, so the status code alone decides whether a
      // body is awaited.
      FedReply reply;
      EXPECT_EQ(reply.feed(std::string("HTTP/1.1 ") + code + " X\r\nServer: t\r\n\r\n"), result) << code;
    }
    // Their header ends them even when it names a length or chunks: no body follows to wait for.
    for (const char *header : {"Content-Length: 120\r\n", "Transfer-Encoding: chunked\r\n"}) {
      for (const char *code : {"204", "304"}) {
        FedReply reply;
        EXPECT_EQ(reply.feed(std::string("HTTP/1.1 ") + code + " X\r\n" + header + "\r\n"), 1) << code << header;
        EXPECT_EQ(reply.request->contentLength, 0) << code << header;
      }
    }
  }
  {
    // A redirect takes the target as sent, '%' and all, and resets the record to a new GET.
    FedReply reply;
    // Returns 0, not 1, although the header is complete: the transfer goes on with the new
    // request, which the checks below read from the record.
    EXPECT_EQ(reply.feed("HTTP/1.1 301 Moved\r\nLocation: http://other.test:81/a%20b?q=%25\r\n\r\n"), 0);
    EXPECT_STREQ(reply.request->address, "other.test:81");
    EXPECT_STREQ(reply.request->url, "/a%20b?q=%25");
    EXPECT_EQ(reply.request->redirectCount, 1);
    const std::string sent(reinterpret_cast<const char *>(reply.request->sendMsg.data), reply.request->sendMsg.curSize);
    // Searching backwards from position 0 can match just at the start, so this is a prefix test.
    EXPECT_EQ(sent.rfind("GET /a%20b?q=%25 HTTP/1.1\r\n", 0), 0u) << sent;
    EXPECT_NE(sent.find("Host: other.test:81\r\n"), std::string::npos);
  }
  {
    // A redirect whose request would not fit the request text fails; nothing is cut and sent.
    FedReply reply;
    print_capture::Start();
    // The request line alone takes 4 + 1001 + 11 = 1016 characters, and the 20 of the Host line
    // already carry the text past the limit of 1023.
    EXPECT_EQ(reply.feed("HTTP/1.1 302 Found\r\nLocation: /" + std::string(1000, 'p') + "\r\n\r\n"), -1);
    EXPECT_NE(print_capture::Take().find("is longer than 1023 characters"), std::string::npos);
  }
  {
    // https never hands over to http.
    FedReply reply("https://example.test/");
    print_capture::Start();
    EXPECT_EQ(reply.feed("HTTP/1.1 302 Found\r\nLocation: http://example.test/plain\r\n\r\n"), -1);
    EXPECT_NE(print_capture::Take().find("refused a redirect from https to http"), std::string::npos);
  }
}

// FTP replies handed in by hand: stray positive replies after the transfer's end must not finish
// a dialogue that never delivered a file.
TEST(TransferReplies, FtpRepliesAfterTheEnd) {
  FT_RegisterCvars();
  // Fills in what the URL leaves out: port 21 and the user "anonymous". The path is stored without
  // its leading slash, unlike an HTTP path.
  FileTransferRequest *request = FTP_DLRequest("ftp://fuzz.test/file");
  ASSERT_NE(request, nullptr);
  EXPECT_STREQ(request->address, "fuzz.test:21");
  EXPECT_STREQ(request->url, "file");
  EXPECT_STREQ(request->username, "anonymous");
  const char replies[] = "226 done\r\n238 ok\r\n200 more\r\n";
  msg_t *msg = &request->recvMsg;
  memcpy(msg->data, replies, sizeof(replies) - 1);
  // Leaves out the terminator of the literal, which is no part of the replies.
  msg->curSize = sizeof(replies) - 1;
  int result = 0;
  // A call may return 0 with replies still in the buffer, so it is repeated until a result comes.
  // The bound of 5 keeps a dialogue that never ends from hanging the test.
  for (int step = 0; step < 5 && result == 0; ++step) result = FTP_ProcessReplies(request);
  EXPECT_EQ(result, -1);
  FileDownloadFreeRequest(request);
  // With no scheme, the user name ends at the ':' and the host begins after the '@'. An empty
  // password stays empty.
  request = FTP_DLRequest("user:@h.test:2121/a/b");
  EXPECT_STREQ(request->username, "user");
  EXPECT_STREQ(request->password, "");
  EXPECT_STREQ(request->address, "h.test:2121");
  EXPECT_STREQ(request->url, "a/b");
  FileDownloadFreeRequest(request);
}

TEST(TransferReplies, RequestText) {
  const char body[] = "k=v";
  msg_t msg;
  MSG_InitReadOnly(&msg, reinterpret_cast<const byte *>(body), 3);
  // The extra header text brings its own CR LF, as it is put in front of the blank line as given.
  // The space in the path is encoded, and the body's 3 bytes give the Content-Length.
  FileTransferRequest *request = HTTPRequest("http://h.test:8080/p q", "POST", &msg, "X-A: 1\r\n");
  ASSERT_NE(request, nullptr);
  const std::string sent(reinterpret_cast<const char *>(request->sendMsg.data), request->sendMsg.curSize);
  EXPECT_EQ(sent,
            "POST /p%20q HTTP/1.1\r\nAccept: */*\r\nHost: h.test:8080\r\nUser-Agent: Velto HTTP-Agent\r\n"
            "Connection: Keep-Alive\r\nContent-Length: 3\r\nX-A: 1\r\n\r\nk=v");
  FileDownloadFreeRequest(request);
  request = HTTPRequest("http://h.test:80", "GET", nullptr, nullptr);
  const std::string plain(reinterpret_cast<const char *>(request->sendMsg.data), request->sendMsg.curSize);
  EXPECT_NE(plain.find("GET / HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(plain.find("Host: h.test\r\n"), std::string::npos);  // a default port is left out
  FileDownloadFreeRequest(request);
  // Freeing a null request is allowed, so callers need no check of their own.
  FileDownloadFreeRequest(nullptr);
  print_capture::Start();
  EXPECT_EQ(FileDownloadRequest("gopher://h.test/x"), nullptr);
  EXPECT_NE(print_capture::Take().find("Unsupported File Transfer Protocol in url: gopher://h.test/x!"),
            std::string::npos);
  // A scheme is required here, because it selects the protocol. HTTPSplitURL and FTP_DLRequest,
  // which already know theirs, accept a URL without one.
  EXPECT_EQ(FileDownloadRequest("h.test/x"), nullptr);
}

// ---- Against real servers ----------------------------------------------------------------------

class TransferPeersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FT_RegisterCvars();
    // One set of peers serves the whole suite. If they fail to start, the fixture is still kept
    // and SetUp reports it for each test.
    peers_ = new TransferPeers();
    if (peers_->ready()) {
      setenv("SSL_CERT_FILE", peers_->caFile().c_str(), 1);
      // The chain of accepted roots is cached once loaded. Dropping it after the variable changes
      // makes the next https transfer load the test CA.
      HTTPS_ReleaseTrustedChain();
    }
  }
  static void TearDownTestSuite() {
    delete peers_;
    peers_ = nullptr;
    unsetenv("SSL_CERT_FILE");
    // Drops the chain again, so that a later https transfer in this process does not go on
    // accepting the test CA.
    HTTPS_ReleaseTrustedChain();
  }
  void SetUp() override {
    ASSERT_TRUE(peers_->ready()) << "the Python peers did not start (scripts/setup.sh installs them)";
    // Tests below lower these two limits and rely on this reset. The connect limit is not reset
    // here, so a test that changes it must restore it itself.
    Cvar_SetInt(http_stallTimeout, HTTP_STALL_TIMEOUT_DEFAULT);
    Cvar_SetInt(http_maxResponseBytes, HTTP_MAX_RESPONSE_DEFAULT);
    print_capture::Start();
  }

  // The result is 1 for finished, -1 for failed, -2 when no request could be made and 0 when Run's
  // own time limit passed first.
  struct Outcome {
    int result = 0;
    int status = 0;
    std::string statusText;
    std::string content;
    std::string printed;
    double seconds = 0;
  };

  // Takes over the request and frees it, so callers pass a new one each time. A null request is
  // allowed and gives -2 with the message printed while making it.
  static Outcome Run(FileTransferRequest *request, int limitMs = 20000) {
    Outcome o;
    const auto start = std::chrono::steady_clock::now();
    if (!request) {
      o.result = -2;
      o.printed = print_capture::Take();
      return o;
    }
    for (;;) {
      o.result = FileDownloadSendReceive(request);
      if (o.result != 0) break;
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs)) break;
      // Pauses for socket activity between steps instead of spinning. The short wait lets the
      // stall and connect limits be noticed soon after they pass.
      FT_WaitForEvent(request, 20);
    }
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.status = request->statusCode;
    o.statusText = request->statusText;
    // The content is copied for a finished transfer alone; after a failure the content fields may
    // describe an incomplete reply.
    if (o.result == 1) {
      o.content.assign(reinterpret_cast<const char *>(request->contentMsg->data) + request->contentStart,
                       request->contentLength);
    }
    // Status, text and content had to be copied before this point, since the request's buffers go
    // with it.
    FileDownloadFreeRequest(request);
    // Taking the text does not end the capture: tests run several transfers after the single Start
    // in SetUp.
    o.printed = print_capture::Take();
    return o;
  }
  static std::string Http(const std::string &path) { return "http://localhost:" + std::to_string(peers_->port("http")) + path; }
  static std::string Https(const std::string &path) { return "https://localhost:" + std::to_string(peers_->port("https")) + path; }
  // The credentials include their '@', as in "tester:secret@", and are empty for an anonymous
  // login. The path comes without a leading slash, because one is added here.
  static std::string Ftp(const std::string &credentials, const std::string &path, const char *server = "ftp") {
    return "ftp://" + credentials + "127.0.0.1:" + std::to_string(peers_->port(server)) + "/" + path;
  }

  static TransferPeers *peers_;
};
TransferPeers *TransferPeersTest::peers_ = nullptr;

TEST_F(TransferPeersTest, DownloadsEndAsTheyShould) {
  const std::string small = peers_->file("small.txt");
  struct Case {
    std::string url;
    int result;  // 1 finished, -1 failed, -2 no request
    std::string content;
    int status;
    const char *printed;  // a message the outcome must carry ("" none asked)
  } cases[] = {
      {Http("/files/small.txt"), 1, small, 200, ""},
      {Http("/files/empty.bin"), 1, "", 200, ""},
      {Http("/files/dir/nested%20name.txt"), 1, "nested", 200, ""},
      {Http("/files/dir/nested name.txt"), 1, "nested", 200, ""},
      {Http("/chunked/5"), 1, "AAAAA", 200, ""},
      {Http("/chunked/3000,1,70000"), 1, std::string(3000, 'A') + "B" + std::string(70000, 'C'), 200, ""},
      {Http("/nolength"), 1, "", 200, ""},
      {Http("/redirect/4"), 1, small, 200, "Received redirect request to http://localhost:"},  // 5 redirects
      {Http("/redirect/5"), -1, "", 302, "more than 5 redirects"},
      {Http("/redirect-absolute"), 1, small, 200, ""},
      {Http("/redirect-escaped"), 1, "/echo/a%20b%2Fc", 200, ""},
      {Http("/created"), 1, "made", 201, ""},
      {Http("/notfound-reason"), 1, "gone", 404, ""},
      {Http("/short-body"), -1, "", 200, "ended after 11 of 100 content bytes"},
      {Http("/huge-announce"), -1, "", 200, "announces 2000000000 bytes"},
      {"http://localhost:1/refused", -1, "", 0, "Couldn't connect to localhost:1"},
      {Https("/files/small.txt"), 1, small, 200, ""},
      {Https("/chunked/17,40000"), 1, std::string(17, 'A') + std::string(40000, 'B'), 200, ""},
      {Https("/redirect/2"), 1, small, 200, "Received redirect request to https://localhost:"},
      {Https("/nolength"), 1, "", 200, ""},
      {Https("/redirect-to-http"), -1, "", 302, "refused a redirect from https to http"},
      {"https://localhost:" + std::to_string(peers_->port("rogue")) + "/files/small.txt", -1, "", 0,
       "The TLS host verification has failed"},
      {"https://127.0.0.1:" + std::to_string(peers_->port("https")) + "/files/small.txt", -1, "", 0,
       "The TLS host verification has failed"},
      {Ftp("", "small.txt"), 1, small, 200, "FTP File transfer completed"},
      {Ftp("tester:secret@", "dir/nested name.txt"), 1, "nested", 200, ""},
      {Ftp("", "empty.bin"), 1, "", 200, ""},
      {Ftp("", "small.txt", "ftppasv"), 1, small, 200, ""},
      {Ftp("tester:wrong@", "small.txt"), -1, "", 530, "The FTP server connection got ended with the message: 530"},
      {Ftp("", "missing.bin"), -1, "", 550, "The FTP server connection got ended with the message: 550"},
  };
  for (const Case &c : cases) {
    const Outcome o = Run(FileDownloadRequest(c.url.c_str()));
    EXPECT_EQ(o.result, c.result) << c.url << "\n" << o.printed;
    EXPECT_EQ(o.status, c.status) << c.url;
    if (c.url.find("nolength") != std::string::npos) {
      // This body is too long for the table, so its shape is checked: 40 lines of 40 bytes make
      // 1600, and the last line, 0039, begins at 1560. The empty content in its rows is not
      // compared.
      EXPECT_EQ(o.content.size(), 40u * 40u) << c.url;
      EXPECT_EQ(o.content.rfind("0039-line", std::string::npos), 39u * 40u);
    } else {
      EXPECT_EQ(o.content, c.content) << c.url;
    }
    if (c.printed[0]) {
      EXPECT_NE(o.printed.find(c.printed), std::string::npos) << c.url << "\n" << o.printed;
    }
  }
}

TEST_F(TransferPeersTest, BigFilesArriveWhole) {
  const std::string big = peers_->file("big.bin");
  // Makes sure the peer's file has its full size, since a short one would let the comparisons
  // below pass without testing a big transfer.
  ASSERT_EQ(big.size(), static_cast<size_t>(TransferPeers::kBigFileBytes));
  for (const std::string &url : {Http("/files/big.bin"), Https("/files/big.bin"), Ftp("", "big.bin")}) {
    const Outcome o = Run(FileDownloadRequest(url.c_str()), 60000);
    ASSERT_EQ(o.result, 1) << url << "\n" << o.printed;
    // Compares inside EXPECT_TRUE so that a mismatch prints the received size and not the contents
    // of both files.
    EXPECT_TRUE(o.content == big) << url << ": " << o.content.size() << " bytes";
  }
  // Beyond the buffer cap, each scheme fails with a message rather than growing on.
  Cvar_SetInt(http_maxResponseBytes, 1 << 20);
  // The cap is now 1048576 bytes. Two chunks of 600000 each stay below it but total 1200000, so
  // the sum has to be checked and not just the single chunk. SetUp restores the cap for the next
  // test.
  for (const std::string &url : {Http("/files/big.bin"), Http("/chunked/600000,600000"), Ftp("", "big.bin")}) {
    const Outcome o = Run(FileDownloadRequest(url.c_str()), 60000);
    EXPECT_EQ(o.result, -1) << url;
    EXPECT_NE(o.printed.find("(http_maxResponseBytes)"), std::string::npos) << url << "\n" << o.printed;
  }
}

TEST_F(TransferPeersTest, PostsCarryTheirBodyAndHeaders) {
  char form[256] = "";
  // Encodes the space and the '&' of the value, giving "name=a%20b%26c"; with "&v=1" added the
  // body is 14 + 4 = 18 bytes, the length the server echoes below.
  HTTP_CreateString_x_www_form_urlencoded(form, sizeof(form), "name", "a b&c");
  HTTP_CreateString_x_www_form_urlencoded(form, sizeof(form), "v", "1");
  msg_t body;
  MSG_InitReadOnly(&body, reinterpret_cast<const byte *>(form), static_cast<int>(strlen(form)));
  const Outcome o = Run(HTTPRequest(Https("/post").c_str(), "POST", &body,
                                    "Content-Type: application/x-www-form-urlencoded\r\n"));
  ASSERT_EQ(o.result, 1) << o.printed;
  EXPECT_EQ(o.content, "type=application/x-www-form-urlencoded;length=18;body=name=a%20b%26c&v=1");
  // A redirect goes on as a plain GET.
  const Outcome redirected = Run(HTTPRequest(Http("/redirect/1").c_str(), "GET", nullptr, nullptr));
  EXPECT_EQ(redirected.result, 1);
}

TEST_F(TransferPeersTest, StalledServersEndWithAMessage) {
  Cvar_SetInt(http_stallTimeout, 400);
  // The servers fall silent at two points, within the header and within the body, and the stall
  // limit must cover both.
  for (const char *path : {"/stall-header", "/stall-body"}) {
    const Outcome o = Run(FileDownloadRequest(Http(path).c_str()), 10000);
    EXPECT_EQ(o.result, -1) << path;
    // The limit is 400 ms and Run would give up after 10 s with result 0, so an end within 3 s
    // with -1 comes from the stall check.
    EXPECT_LT(o.seconds, 3.0) << path;
    EXPECT_NE(o.printed.find("made no progress for"), std::string::npos) << path << "\n" << o.printed;
  }
}

// A listener that never accepts, its queue full: the kernel drops further connection attempts, so
// a connect stays pending until the connect limit ends it.
TEST_F(TransferPeersTest, APendingConnectEndsAtItsLimit) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(addr);
  // The port is still 0 here, which lets the kernel choose a free one; getsockname reads it back
  // for the URL.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &length), 0);
  std::vector<int> fillers;
  // These sockets take the places in the queue. They are non-blocking because a connect that finds
  // the queue full would otherwise hang the test, and for that reason its return value is not
  // checked.
  for (int i = 0; i < 4; ++i) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    // Kept open until the transfer has ended, since closing them early could free a place in the
    // queue.
    fillers.push_back(s);
  }
  Cvar_SetInt(http_connectTimeout, 500);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
  const Outcome o = Run(FileDownloadRequest(url.c_str()), 10000);
  // Restored before the checks, so a failed expectation cannot leave the short limit to later
  // tests.
  Cvar_SetInt(http_connectTimeout, HTTP_CONNECT_TIMEOUT_DEFAULT);
  for (int s : fillers) close(s);
  close(listener);
  EXPECT_EQ(o.result, -1);
  // The lower bound shows that the connect really was pending and not refused at once. It lies a
  // little below 500 ms to allow for timer differences.
  EXPECT_GE(o.seconds, 0.45);
  EXPECT_LT(o.seconds, 3.0);
  EXPECT_NE(o.printed.find("timed out after 500 ms (http_connectTimeout)"), std::string::npos) << o.printed;
}

// A resolver that takes its time over one name (and never asks the network for it).
int SlowResolver(const char *node, const char *service, const addrinfo *hints, addrinfo **res) {
  // The node may be null in a getaddrinfo call, so it is tested before the comparison. Other names
  // go to the real resolver.
  if (node && !strcmp(node, "slow.test")) {
    // Sleeps for 2 s, longer than the 1.5 s the test allows, so a transfer that waited for the
    // lookup to return would fail it.
    usleep(2000000);
    return EAI_NONAME;
  }
  return getaddrinfo(node, service, hints, res);
}

TEST_F(TransferPeersTest, ASlowNameLookupEndsAtTheConnectLimit) {
  // The resolver is a global hook, so the old one is saved here and put back before the checks.
  const netResolver_t saved = net_resolver;
  net_resolver = SlowResolver;
  Cvar_SetInt(http_connectTimeout, 300);
  const Outcome o = Run(FileDownloadRequest("http://slow.test/x"), 10000);
  Cvar_SetInt(http_connectTimeout, HTTP_CONNECT_TIMEOUT_DEFAULT);
  net_resolver = saved;
  EXPECT_EQ(o.result, -1);
  // The transfer must end by its 300 ms limit while the lookup is still sleeping, which means the
  // lookup cannot block the caller.
  EXPECT_LT(o.seconds, 1.5);
  EXPECT_NE(o.printed.find("Looking up slow.test:80 timed out after 300 ms"), std::string::npos) << o.printed;
}

TEST_F(TransferPeersTest, ConfiguredRootsAreTrustedOnlyFromASafeFile) {
  // Without the system's bundle the configured file alone carries the test CA.
  setenv("SSL_CERT_FILE", "/nonexistent/bundle.pem", 1);
  Cvar_SetString(http_caFile, peers_->caFile().c_str());
  // Needed after each change of the variable or the setting; otherwise the chain loaded earlier
  // would be used and the new source would go untested.
  HTTPS_ReleaseTrustedChain();
  EXPECT_EQ(Run(FileDownloadRequest(Https("/files/small.txt").c_str())).result, 1);
  // A roots file that others may write is not used.
  const std::string writable = peers_->caFile() + ".open";
  // Mode 666 gives group and others write permission while the contents stay the same, so the
  // refusal below can come from the permissions alone.
  ASSERT_EQ(system(("cp '" + peers_->caFile() + "' '" + writable + "' && chmod 666 '" + writable + "'").c_str()), 0);
  Cvar_SetString(http_caFile, writable.c_str());
  HTTPS_ReleaseTrustedChain();
  const Outcome o = Run(FileDownloadRequest(Https("/files/small.txt").c_str()));
  // The result is -2 and not -1: with this roots file no request is made at all, so nothing
  // reaches the server.
  EXPECT_EQ(o.result, -2);
  EXPECT_NE(o.printed.find("writable by group or others"), std::string::npos) << o.printed;
  // Puts back the empty setting and the suite's CA variable first and then drops the chain, so the
  // next https test loads the test CA again.
  Cvar_SetString(http_caFile, "");
  setenv("SSL_CERT_FILE", peers_->caFile().c_str(), 1);
  HTTPS_ReleaseTrustedChain();
}

}  // namespace
