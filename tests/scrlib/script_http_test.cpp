// Script HTTP requests: the host filter on its telling hosts, the refusals a script sees, and real
// requests from scripts to web servers on an address outside the refused ranges, reached inside a
// network namespace of the test's own (skipped with a message where one cannot be made).
#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "admin/httpftp.h"
#include "net/net_address.h"
#include "scrlib_fixture.h"
#include "support/netns.h"
#include "support/transfer_peers.h"

namespace {

constexpr const char *kTestAddress = "198.51.100.7";  // documentation range: no refused prefix

// The host is reported for refused URLs too, lower-cased and cut at the port, path or query. The
// private 172 range is checked at both edges: 172.15 and 172.32 pass, 172.16 and 172.31 do not. An
// allow-list entry matches the whole name or a subdomain after a dot, so "a.example.test" matches
// "example.test" but "badexample.test" does not.
TEST(ScriptHttpFilter, RefusesLoopbackAndPrivateHosts) {
  struct Case {
    const char *url;
    const char *allow;
    int allowed;
    const char *host;
  } cases[] = {
      {"http://LOCALHOST/x", "", 0, "localhost"},
      {"http://127.0.0.2:80/", "", 0, "127.0.0.2"},
      {"https://10.1.2.3/", "", 0, "10.1.2.3"},
      {"http://192.168.0.1/", "", 0, "192.168.0.1"},
      {"http://169.254.169.254/latest", "", 0, "169.254.169.254"},
      {"http://0.0.0.0/", "", 0, "0.0.0.0"},
      {"http://172.15.0.1/", "", 1, "172.15.0.1"},
      {"http://172.16.0.1/", "", 0, "172.16.0.1"},
      {"http://172.31.255.1/", "", 0, "172.31.255.1"},
      {"http://172.32.0.1/", "", 1, "172.32.0.1"},
      {"http://[::1]:80/", "", 0, "["},
      {"http://evil@127.0.0.1/", "", 0, "evil@127.0.0.1"},
      {"http://", "", 0, ""},
      {"http://a.example.test/p", "example.test", 1, "a.example.test"},
      {"http://example.test?q", "other.test, example.test", 1, "example.test"},
      {"http://badexample.test/", "example.test", 0, "badexample.test"},
      {"http://a.other.test/", "example.test;.other.test", 1, "a.other.test"},
      {"http://a.third.test/", "example.test", 0, "a.third.test"},
  };
  // The bracketed address is cut at its first colon, which leaves "[" as the host, and that is
  // refused. The allow lists also show that comma with space and semicolon both separate entries
  // and that a leading dot is accepted.
  for (const Case &c : cases) {
    char host[SCR_HTTP_HOST_SIZE];
    EXPECT_EQ(Scr_HttpHostAllowed(c.url, c.allow, host, sizeof(host)), c.allowed) << c.url << " " << c.allow;
    EXPECT_STREQ(host, c.host) << c.url;
  }
  struct AddressCase {
    const char *address;
    int blocked;
  } addresses[] = {{"127.0.0.1", 1}, {"::1", 1}, {"::ffff:10.0.0.1", 1}, {"fe80::1", 1}, {"fd00::5", 1},
                   {"169.254.1.1", 1}, {kTestAddress, 0}, {"2001:db8::1", 0}, {"172.15.0.1", 0}};
  for (const AddressCase &a : addresses) {
    net_address_t adr{};
    // Stops the test if the text does not parse, so that a zeroed address is never judged in its
    // place.
    ASSERT_TRUE(NET_StringToAdr(a.address, &adr, NA_UNSPEC)) << a.address;
    EXPECT_EQ(Scr_HttpAddressBlocked(&adr), a.blocked) << a.address;
  }
}

class ScriptHttpTest : public ScrLibTest {
 protected:
  // out() of one expression, with what the run printed.
  std::string EvalPrinted(const std::string &expr, std::string *printed) {
    const std::string out = RunScript("main()\n{\n  out(" + expr + ");\n}\n");
    *printed = print_capture::Take();
    // Drops the newline that out() adds, so "0\n" becomes "0"; a run that printed nothing gives an
    // empty string.
    return out.empty() ? "" : out.substr(0, out.size() - 1);
  }
  // Polls from the test thread in real time, as frames would, until the request finished.
  std::string WaitFor(const std::string &handle, int limitMs = 15000) {
    const auto start = std::chrono::steady_clock::now();
    // Every poll is a new script run with the handle pasted in as text, so a request has to
    // outlive the run that started it.
    while (Eval("httpDone(" + handle + ")") != "1") {
      // The text "timeout" equals no status, so a request that never finishes fails the caller's
      // comparison instead of hanging the test.
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs)) return "timeout";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Eval("httpStatus(" + handle + ")");
  }
};

TEST_F(ScriptHttpTest, RefusalsAndArguments) {
  std::string printed;
  EXPECT_EQ(EvalPrinted("httpGet(\"http://LOCALHOST/x\")", &printed), "0");
  EXPECT_NE(printed.find("[http] blocked request to 'http://LOCALHOST/x' (host 'localhost')"), std::string::npos);
  EXPECT_EQ(Eval("httpGet(\"ftp://example.test/x\")"), "0");
  EXPECT_EQ(Eval("httpPost(\"http://x.test/\")"), "error: httpPost: needs (url, body [, contentType])");
  EXPECT_EQ(Eval("httpGet()"), "error: httpGet: needs (url)");
  // Unknown handles and 0 raise no script error: the first two functions give 0 and httpResult
  // gives an empty string.
  for (const char *f : {"httpDone", "httpStatus", "httpResult"}) {
    EXPECT_EQ(Eval(std::string(f) + "(12345)"), f == std::string("httpResult") ? "" : "0") << f;
    EXPECT_EQ(Eval(std::string(f) + "(0)"), f == std::string("httpResult") ? "" : "0") << f;
  }
  // The filter would accept this address, so the 0 comes from the switch alone, and it comes
  // without a message.
  Cvar_Set("sv_httpEnabled", "0");
  EXPECT_EQ(EvalPrinted("httpGet(\"http://" + std::string(kTestAddress) + "/x\")", &printed), "0");
  EXPECT_EQ(printed, "");
  Cvar_Set("sv_httpEnabled", "1");
}

// Makes name resolve to the test address inside this process's own mount namespace.
bool ResolveInPrivate(const std::string &scratch, const std::string &names) {
  // The order matters: the process first leaves the shared mount namespace, then marks all mounts
  // private, so the bind mount below does not spread to the host system.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string hosts = scratch + "/hosts";
  FILE *f = fopen(hosts.c_str(), "w");
  if (!f) return false;
  // The bind mount hides the whole real hosts file, so localhost has to be listed here again.
  fprintf(f, "127.0.0.1 localhost\n%s %s\n", kTestAddress, names.c_str());
  fclose(f);
  return mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
}

TEST_F(ScriptHttpTest, RequestsReachAnAllowedHost) {
  if (!zarvo_test::CanUsePrivateNetwork()) GTEST_SKIP() << "no network namespace can be made here (unshare refused)";
  zarvo_test::InPrivateNetwork([&] {
    // The address is put on the loopback device, so the servers can bind to it and requests to it
    // stay inside the namespace.
    ASSERT_EQ(system((std::string("ip addr add ") + kTestAddress + "/32 dev lo").c_str()), 0);
    // The result is kept and not asserted: the requests up to the allow-list part use the numeric
    // address and need no name lookup.
    const bool names = ResolveInPrivate(zarvo_test::ScratchRoot(), "files.example.test badexample.test");
    zarvo_test::TransferPeers peers(kTestAddress);
    ASSERT_TRUE(peers.ready());
    FT_RegisterCvars();
    const std::string base = "http://" + std::string(kTestAddress) + ":" + std::to_string(peers.port("http"));
    const std::string q = "\"";

    std::string h = Eval("httpGet(" + q + base + "/files/small.txt" + q + ")");
    // A handle of 0 means refused; waiting on it would only run into the time limit.
    ASSERT_NE(h, "0");
    EXPECT_EQ(WaitFor(h), "200");
    EXPECT_EQ(Eval("httpResult(" + h + ")"), peers.file("small.txt"));
    Exec("httpFree(" + h + ")");
    // A freed handle is unknown again, so a request that had finished now reads as not done.
    EXPECT_EQ(Eval("httpDone(" + h + ")"), "0");

    h = Eval("httpPost(" + q + base + "/post" + q + ", \"a=1&b=2\", \"application/x-www-form-urlencoded\")");
    EXPECT_EQ(WaitFor(h), "200");
    // The server echoes what it received; the length 7 is that of "a=1&b=2".
    EXPECT_EQ(Eval("httpResult(" + h + ")"), "type=application/x-www-form-urlencoded;length=7;body=a=1&b=2");
    Exec("httpFree(" + h + ")");

    // A cut reply, and a redirect to a loopback address, both fail with status -1 and no text.
    for (const char *path : {"/short-body", "/redirect-loopback"}) {
      h = Eval("httpGet(" + q + base + path + q + ")");
      EXPECT_EQ(WaitFor(h), "-1") << path;
      EXPECT_EQ(Eval("httpResult(" + h + ")"), "") << path;
      Exec("httpFree(" + h + ")");
    }

    // A long response is kept to 262144 bytes; scripts receive what their strings can hold.
    peers.Write("long.txt", std::string(300000, 'x'));
    h = Eval("httpGet(" + q + base + "/files/long.txt" + q + ")");
    EXPECT_EQ(WaitFor(h), "200");
    // Handles are request ids, not slot numbers, so the slots are searched for the id. The -1
    // stays, and fails the check, if no slot holds it.
    int kept = -1;
    for (int i = 0; i < SCR_HTTP_SLOTS; ++i) {
      if (Scr_HttpSlot(i)->id == atoi(h.c_str())) kept = Scr_HttpSlot(i)->responseLength;
    }
    EXPECT_EQ(kept, SCR_HTTP_MAX_RESPONSE);
    // Two limits apply in turn: the slot keeps SCR_HTTP_MAX_RESPONSE bytes, and the script gets at
    // most SCR_HTTP_SCRIPT_TEXT_MAX of them.
    EXPECT_EQ(Eval("StrLen(httpResult(" + h + "))"), std::to_string(SCR_HTTP_SCRIPT_TEXT_MAX));
    Exec("httpFree(" + h + ")");

    // Sixteen stalled requests fill every slot; the frame is never held up by them.
    Cvar_SetInt(http_stallTimeout, 1500);
    std::vector<std::string> handles;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < SCR_HTTP_SLOTS; ++i) handles.push_back(Eval("httpGet(" + q + base + "/stall-header" + q + ")"));
    std::string printed;
    // One request more than there are slots is refused at once, although its URL is good.
    EXPECT_EQ(EvalPrinted("httpGet(" + q + base + "/files/small.txt" + q + ")", &printed), "0");
    EXPECT_NE(printed.find("[http] all 16 slots busy"), std::string::npos);
    // Covers seventeen calls, each a complete script run, so starting or refusing a request must
    // not wait for the server.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    // Freed while running: not done at once, and its slot stays taken until the worker ends.
    Exec("httpFree(" + handles[0] + ")");
    EXPECT_EQ(Eval("httpDone(" + handles[0] + ")"), "0");
    // This must run while the first request is still stalled: the other fifteen slots are busy and
    // the freed one has not been given back yet.
    EXPECT_EQ(Eval("httpGet(" + q + base + "/files/small.txt" + q + ")"), "0");
    // Starts at 1 because the first handle is already freed; its httpDone stays 0, and waiting for
    // it would end in "timeout".
    for (size_t i = 1; i < handles.size(); ++i) {
      EXPECT_EQ(WaitFor(handles[i]), "-1");
      Exec("httpFree(" + handles[i] + ")");
    }
    h = Eval("httpGet(" + q + base + "/files/small.txt" + q + ")");
    EXPECT_NE(h, "0");
    EXPECT_EQ(WaitFor(h), "200");
    Exec("httpFree(" + h + ")");
    // Back to the default, so the short stall limit does not apply to the requests below.
    Cvar_SetInt(http_stallTimeout, HTTP_STALL_TIMEOUT_DEFAULT);

    // Only the name-based requests are left out; everything above has already been checked by
    // then.
    if (!names) {
      fprintf(stderr, "skipping the allow-list requests: no mount namespace for a hosts file\n");
      return;
    }
    Cvar_Set("sv_httpAllowDomains", "example.test");
    const std::string port = ":" + std::to_string(peers.port("http"));
    h = Eval("httpGet(\"http://files.example.test" + port + "/files/small.txt\")");
    ASSERT_NE(h, "0");
    EXPECT_EQ(WaitFor(h), "200");
    Exec("httpFree(" + h + ")");
    // The hosts file sends this name to the same server, so only the allow list can cause the
    // refusal. It ends in "example.test" without a dot before it, which is not a subdomain.
    EXPECT_EQ(EvalPrinted("httpGet(\"http://badexample.test" + port + "/files/small.txt\")", &printed), "0");
    EXPECT_NE(printed.find("[http] blocked request to 'http://badexample.test"), std::string::npos);
    Cvar_Set("sv_httpAllowDomains", "");
  });
}

}  // namespace
