// The web admin of the real binary (sv_webadmin 1, a map running, a free game port), as an operator
// reaches it: curl for the pages, files, bad logins, over-long requests and path escapes, and a real
// browser (headless Chromium through Debian's selenium) that logs in, runs a command and kicks a
// player of the project's test client. The browser's screenshots are kept beside the build.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "admin/sec_crypto.h"
#include "server/server_fixture.h"
#include "server/sv_packet_fixture.h"
#include "support/loopback.h"
#include "support/test_client.h"

namespace {

using sv_packet_test::QueryServer;
using zarvo_test::TempDir;

// "secret1" with the salt "pepper", in the older single SHA-256 form (rehashed at the first login).
const char *const kAliceLine =
    "\\type\\authAdmin\\power\\50\\password\\e7dbcdde62f02a47c3421f2220f2f82aba674048ea992b592696c9b0ce1f1f55"
    "\\salt\\pepper\\username\\alice\\undercover\\0\\steamid\\76561197960265828\\\n";
const char *const kCss = "body { color: #123456; }\n";

std::string Shell(const std::string &command) { return zarvo_test::RunCommand("timeout 30 " + command + " 2>&1"); }

bool HaveCurl() { return Shell("curl --version").rfind("curl ", 0) == 0; }

// A request written in pieces with a pause between them on one loopback connection, and all that
// came back until the server closed it (or 10 s passed).
std::string RequestInPieces(int port, const std::vector<std::string> &pieces, int pauseMs) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "(no socket)";
  std::string got;
  if (zarvo_test::ConnectLoopbackTcp(fd, port, 10)) {
    for (const std::string &piece : pieces) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      if (send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) break;
    }
    char buffer[65536];
    for (ssize_t n; (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;) got.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return got;
}

class WebadminProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_test::RegisterServerCvars();
    if (!Sec_Initialized()) Sec_Init();
  }
  void SetUp() override {
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed (scripts/setup.sh installs it)";
  }
  void Start(const std::string &nvconfig, std::vector<std::string> extra = {}) {
    dir_.write("home/nvconfig_v3.dat", nvconfig);
    dir_.write("base/main/webadmindata/webadmin.css", kCss);
    extra.insert(extra.begin(), {"+set", "sv_webadmin", "1", "+set", "sv_hostname", "^1Web<b>Test</b>"});
    server_ = std::make_unique<QueryServer>(dir_, extra);
    ASSERT_TRUE(server_->ready()) << server_->process().output();
    base_ = "http://127.0.0.1:" + std::to_string(server_->port());
  }
  // curl's output: with -i the status line and headers first; -w adds curl's own last line.
  std::string Curl(const std::string &args) { return Shell("curl -s -i --max-time 10 " + args); }
  std::string Login(const std::string &jar, const std::string &user, const std::string &password) {
    return Curl("-c " + dir_.file(jar) + " -b " + dir_.file(jar) + " --data-urlencode username=" + user +
                " --data-urlencode password=" + password + " " + base_ + "/webadmin");
  }
  static std::string FormToken(const std::string &page) {
    std::smatch m;
    static const std::regex token("name=\"token\" value=\"([0-9a-f]{32})\"");
    return std::regex_search(page, m, token) ? m[1].str() : "";
  }
  bool Printed(const std::string &text, int timeoutMs = 5000) { return server_->process().waitFor(text, timeoutMs); }

  TempDir dir_;
  std::unique_ptr<QueryServer> server_;
  std::string base_;
};

TEST_F(WebadminProcessTest, PagesAndFilesAnswerAndWhatMayNotBeServedIsForbidden) {
  Start("");
  const std::string status = Curl(base_ + "/status");
  EXPECT_EQ(status.rfind("HTTP/1.0 200 OK\r\nConnection: close\r\n", 0), 0u) << status;
  EXPECT_NE(status.find("<title>Zarvo Web Server</title>"), std::string::npos) << status;
  EXPECT_NE(status.find("<span style=\"color: #FF0000\">Web&lt;b&gt;Test&lt;/b&gt;</span> mp_fixture"), std::string::npos)
      << "the host name in colour, its markup shown as text: " << status;
  EXPECT_NE(status.find("<td colspan=\"6\">Spectators</td>"), std::string::npos) << status;
  EXPECT_NE(status.find("0 players are on server"), std::string::npos) << status;
  EXPECT_NE(Curl(base_ + "/elsewhere").find("Where do you want to go?"), std::string::npos);

  const std::string css = Curl(base_ + "/files/webadmin.css");
  EXPECT_EQ(css.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << css;
  EXPECT_EQ(css.substr(css.size() - strlen(kCss)), kCss);
  for (const char *path : {"/files/../nvconfig_v3.dat", "/files/..%2fx", "/files/a::b", "/files", "/files/",
                           "/files/missing.css", "/filesystem"}) {
    const std::string forbidden = Curl("--path-as-is '" + base_ + path + "'");
    EXPECT_EQ(forbidden.rfind("HTTP/1.0 403 FORBIDDEN\r\n", 0), 0u) << path << ": " << forbidden;
    EXPECT_EQ(forbidden.substr(forbidden.size() - 16), "Error: Forbidden") << path;
  }
  // A request larger than a page's form is closed unanswered, and the server goes on.
  dir_.write("big.txt", "consolecommand=" + std::string(300000, 'a'));
  EXPECT_EQ(Curl("--data-binary @" + dir_.file("big.txt") + " " + base_ + "/webadmin"), "");
  EXPECT_EQ(Curl("-X BREW " + base_ + "/status"), "") << "an unknown method is closed unanswered";
  EXPECT_EQ(Curl("--http1.0 -H 'Content-Length: 12x' " + base_ + "/status"), "");
  EXPECT_NE(Curl(base_ + "/status").find("0 players are on server"), std::string::npos);
}

// The pages are served from a thread of their own, which waits for each request to be whole,
// keeps serving across a map change and a reopening of the sockets, and ends with the program.
TEST_F(WebadminProcessTest, RequestsInPiecesAreAnsweredWholeAcrossMapChangesRestartsAndQuit) {
  Start("");
  const auto answered = [](const std::string &reply, const char *text) {
    return reply.rfind("HTTP/1.0 200 OK\r\n", 0) == 0 && reply.find(text) != std::string::npos;
  };
  const std::string slow = RequestInPieces(server_->port(), {"GET /status HTTP/1.0\r\n", "Host: x\r\n", "\r\n"}, 300);
  EXPECT_TRUE(answered(slow, "0 players are on server")) << slow;
  // The body's last byte completes the request; nothing beyond it is waited for.
  const std::string posted = RequestInPieces(
      server_->port(), {"POST /webadmin HTTP/1.0\r\nContent-Length: 20\r\n\r\nconsolecomm", "and=abcde"}, 300);
  EXPECT_TRUE(answered(posted, "<h4>Log In</h4>")) << posted;
  EXPECT_TRUE(Printed("URL: /webadmin\n")) << server_->process().output();

  server_->process().discardOutput();
  server_->process().send("map mp_fixture\n");
  EXPECT_TRUE(Printed("-----------------------------------\n", 20000)) << server_->process().output();
  EXPECT_TRUE(answered(Curl(base_ + "/status"), "0 players are on server"));

  // The sockets reopen on another port: the thread stops before they close and starts again.
  const int moved = zarvo_test::FreeGamePort();
  server_->process().send("net_port " + std::to_string(moved) + "\nnet_restart\n");
  EXPECT_TRUE(Printed("Closing IPv4 TCP socket"));
  const std::string base = "http://127.0.0.1:" + std::to_string(moved);
  std::string reopened;
  for (int tries = 0; tries < 50 && !answered(reopened, "0 players are on server"); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reopened = Curl(base + "/status");
  }
  EXPECT_TRUE(answered(reopened, "0 players are on server")) << reopened << server_->process().output();
  EXPECT_TRUE(std::regex_search(reopened, std::regex("Net: [0-9.]+:" + std::to_string(moved) + "\\s*</p>"))) << reopened;

  // Quitting with a request half sent on one connection and another connection silent: the
  // program ends at once.
  std::thread half([moved] { RequestInPieces(moved, {"GET /status HTTP/1.0\r\n"}, 0); });
  std::thread silent([moved] { RequestInPieces(moved, {}, 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto quitAt = std::chrono::steady_clock::now();
  server_->process().send("quit\n");
  const zarvo_test::ProcessResult ended = server_->process().wait(5000);
  server_->process().closeInput();  // nothing more to say to it: no quit again at the fixture's end
  EXPECT_FALSE(ended.timedOut);
  EXPECT_EQ(ended.exitCode, 0) << ended.out;
  EXPECT_LT(std::chrono::steady_clock::now() - quitAt, std::chrono::seconds(3));
  half.join();
  silent.join();
}

TEST_F(WebadminProcessTest, ABadLoginBarsTheAddressForTheTenSecondsItsTextNames) {
  Start(kAliceLine);
  const std::string refused = Login("jar", "alice", "wrongpassword");
  EXPECT_NE(refused.find("<h4 style=\"color: #FF0000\">Invalid Login</h4>"), std::string::npos) << refused;
  EXPECT_TRUE(Printed("Invalid login\n")) << server_->process().output();
  const auto barred = std::chrono::steady_clock::now();
  // While barred, even the right password is not tried.
  const std::string waiting = Login("jar", "alice", "secret1");
  EXPECT_NE(waiting.find("Error: You can only login once every 10 seconds"), std::string::npos) << waiting;
  EXPECT_EQ(waiting.find("Logged in as:"), std::string::npos);
  // A player arriving from the barred address reads how long the bar really lasts.
  test_client::Identity id;
  ASSERT_TRUE(id.ok());
  test_client::Client player(server_->port());
  EXPECT_NE(player.Connect(id).find("You have to wait 10 seconds"), std::string::npos);
  // Most of the ten seconds on, the bar still holds.
  std::this_thread::sleep_until(barred + std::chrono::seconds(7));
  EXPECT_NE(Login("jar", "alice", "secret1").find("Error: You can only login once every 10 seconds"),
            std::string::npos);
  std::this_thread::sleep_until(barred + std::chrono::seconds(10));
  EXPECT_NE(Login("jar", "alice", "secret1").find("Logged in as: alice"), std::string::npos);
}

TEST_F(WebadminProcessTest, ASessionLivesInAStrictHttpOnlyCookieThatIsNeverPrintedAndEndsWhenIdle) {
  Start(kAliceLine, {"+set", "sv_webadminSessionTimeout", "6"});
  const std::string page = Login("jar", "alice", "secret1");
  ASSERT_NE(page.find("Logged in as: alice"), std::string::npos) << page;
  EXPECT_TRUE(Printed("Successful login with username: alice\n")) << server_->process().output();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page, m, std::regex("Set-Cookie: SessionId=([0-9a-f]{64}); Path=/; HttpOnly; SameSite=Strict\r\n")))
      << page;
  const std::string session = m[1].str();
  // The cookie carries the session, also with another cookie after it.
  const std::string again = Curl("-H 'Cookie: SessionId=" + session + "; theme=dark' " + base_ + "/webadmin");
  EXPECT_NE(again.find("Logged in as: alice"), std::string::npos) << again;
  EXPECT_TRUE(Printed("Already logged in as: alice\n"));
  EXPECT_EQ(server_->process().output().find(session), std::string::npos) << "the session id is never printed";
  EXPECT_EQ(server_->process().output().find("secret1"), std::string::npos);

  std::this_thread::sleep_for(std::chrono::seconds(7));
  const std::string expired = Curl("-b " + dir_.file("jar") + " " + base_ + "/webadmin");
  EXPECT_EQ(expired.find("Logged in as:"), std::string::npos) << expired;
  EXPECT_NE(expired.find("<h4>Log In</h4>"), std::string::npos) << expired;
}

TEST_F(WebadminProcessTest, FormsActOnlyWithTheirSessionsTokenAndWithinTheUsersPower) {
  Start(kAliceLine);
  const std::string page = Login("jar", "alice", "secret1");
  const std::string token = FormToken(page);
  ASSERT_FALSE(token.empty()) << page;
  const std::string post = "-b " + dir_.file("jar") + " --data-urlencode ";
  // Without the token (another site's form) nothing runs.
  const std::string forged = Curl(post + "consolecommand=sv_hostname " + base_ + "/webadmin?action=sendcmd");
  EXPECT_NE(forged.find("Error: the form has expired, send it again"), std::string::npos) << forged;
  EXPECT_EQ(forged.find("<pre>"), std::string::npos) << forged;
  const std::string wrong = Curl(post + "token=" + std::string(32, '0') + " --data-urlencode consolecommand=sv_hostname " +
                                 base_ + "/webadmin?action=sendcmd");
  EXPECT_EQ(wrong.find("<pre>"), std::string::npos) << wrong;

  // With it, a command within alice's power of 50 runs and its output is in the page, escaped.
  const std::string ran = Curl(post + "token=" + token + " --data-urlencode consolecommand=sv_hostname " + base_ +
                               "/webadmin?action=sendcmd");
  EXPECT_NE(ran.find("<div class=\"well\"><pre>&quot;sv_hostname&quot; is: &quot;^1Web&lt;b&gt;Test&lt;/b&gt;^7&quot;"),
            std::string::npos)
      << ran;
  // One above it is refused; so are the admin list and bans (power 80).
  const std::string above = Curl(post + "token=" + token + " --data-urlencode consolecommand=AdminListAdmins " + base_ +
                                 "/webadmin?action=sendcmd");
  EXPECT_NE(above.find("<pre> Insufficient permissions! </pre>"), std::string::npos) << above;
  const std::string list = Curl("-b " + dir_.file("jar") + " " + base_ + "/webadmin/listadmins");
  EXPECT_NE(list.find("Insufficient permissions"), std::string::npos) << list;
  const std::string ban = Curl(post + "token=" + token + " --data-urlencode cid=0 --data-urlencode reason=x " + base_ +
                               "/webadmin?action=banclient");
  EXPECT_NE(ban.find("Insufficient permissions"), std::string::npos) << ban;

  // Logging out needs the token too; then the session is gone.
  EXPECT_NE(Curl("-b " + dir_.file("jar") + " '" + base_ + "/webadmin/?action=logout?token=" + std::string(32, 'f') + "'")
                .find("Logged in as: alice"),
            std::string::npos);
  const std::string out = Curl("-b " + dir_.file("jar") + " '" + base_ + "/webadmin/?action=logout?token=" + token + "'");
  EXPECT_NE(out.find("<h4>Log In</h4>"), std::string::npos) << out;
  EXPECT_EQ(Curl("-b " + dir_.file("jar") + " " + base_ + "/webadmin").find("Logged in as:"), std::string::npos);
}

// Pages that show only the server's state, asked for many at once, each get their own page; their
// lines are printed; a live session's cookie is kept and a dead one's dropped; HEAD gets the
// headers alone.
TEST_F(WebadminProcessTest, PublicPagesAnswerEachRequestWithItsPageItsLinesAndALiveSession) {
  Start(kAliceLine);
  const auto body = [](const std::string &reply) {
    const size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
  };
  std::vector<std::string> replies(12);
  std::vector<std::thread> askers;
  for (size_t i = 0; i < replies.size(); ++i) {
    askers.emplace_back([this, i, &replies] {
      replies[i] = RequestInPieces(server_->port(), {i % 2 ? "GET /elsewhere HTTP/1.0\r\n\r\n" : "GET /status HTTP/1.1\r\n\r\n"}, 0);
    });
  }
  for (std::thread &t : askers) t.join();
  for (size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(replies[i].rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << replies[i];
    EXPECT_NE(replies[i].find("Set-Cookie: SessionId=; Path=/; HttpOnly; SameSite=Strict\r\n"), std::string::npos);
    EXPECT_EQ(replies[i].find("0 players are on server") != std::string::npos, i % 2 == 0) << replies[i];
    EXPECT_EQ(replies[i].find("Where do you want to go?") != std::string::npos, i % 2 == 1) << replies[i];
    EXPECT_NE(replies[i].find("Content-Length: " + std::to_string(body(replies[i]).size()) + "\r\n"), std::string::npos);
  }
  const std::string head = RequestInPieces(server_->port(), {"HEAD /status HTTP/1.0\r\n\r\n"}, 0);
  EXPECT_EQ(head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << head;
  EXPECT_EQ(body(head), "") << head;
  EXPECT_NE(head.find("Content-Length: " + std::to_string(body(replies[0]).size()) + "\r\n"), std::string::npos) << head;

  const std::string page = Login("jar", "alice", "secret1");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page, m, std::regex("Set-Cookie: SessionId=([0-9a-f]{64});"))) << page;
  const std::string session = m[1].str();
  server_->process().discardOutput();
  const std::string live = Curl("-H 'Cookie: SessionId=" + session + "' " + base_ + "/status");
  EXPECT_NE(live.find("Set-Cookie: SessionId=" + session + "; Path=/; HttpOnly; SameSite=Strict\r\n"), std::string::npos)
      << live;
  EXPECT_NE(live.find("0 players are on server"), std::string::npos) << live;
  EXPECT_TRUE(Printed("URL: /status\n")) << server_->process().output();
  const std::string lines = server_->process().output();
  EXPECT_LT(lines.find("SessionID is: (given)\n"), lines.find("URL: /status\n")) << lines;
  const std::string dead = Curl("-H 'Cookie: SessionId=" + std::string(64, '0') + "' " + base_ + "/elsewhere");
  EXPECT_NE(dead.find("Set-Cookie: SessionId=; Path=/;"), std::string::npos) << dead;
  EXPECT_TRUE(Printed("URL: /elsewhere\n")) << server_->process().output();
  EXPECT_EQ(server_->process().output().find(session), std::string::npos) << "the session id is never printed";
}

// The browser's side: a script of the test's own drives headless Chromium and prints what it saw.
const char *const kBrowserScript = R"(
import sys
from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait
base, shots, user, password = sys.argv[1:5]
options = Options()
for a in ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--window-size=1200,900']:
    options.add_argument(a)
options.binary_location = '/usr/bin/chromium'
driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
wait = WebDriverWait(driver, 30)

def submit(button):
    # A form's answer is a new page: wait until the old one is gone (a login's check takes a moment).
    button.click()
    wait.until(expected_conditions.staleness_of(button))

try:
    driver.get(base + '/status')
    driver.save_screenshot(shots + '/status.png')
    print('STATUS', 'Tester' in driver.page_source, '1 players are on server' in driver.page_source)
    driver.get(base + '/webadmin')
    driver.save_screenshot(shots + '/login.png')
    driver.find_element(By.ID, 'username').send_keys(user)
    driver.find_element(By.ID, 'password').send_keys(password)
    submit(driver.find_element(By.CSS_SELECTOR, 'form[action="/webadmin"] button'))
    print('LOGGED', 'Logged in as:' in driver.page_source)
    cookie = driver.get_cookie('SessionId')
    print('COOKIE', cookie['httpOnly'], cookie.get('sameSite'))
    driver.save_screenshot(shots + '/admin.png')
    driver.find_element(By.ID, 'consolecommand').send_keys('sv_hostname')
    submit(driver.find_element(By.CSS_SELECTOR, '#con_form button'))
    print('CONSOLE', '"sv_hostname" is:' in driver.find_element(By.TAG_NAME, 'pre').text)
    driver.save_screenshot(shots + '/console.png')
    driver.find_element(By.ID, 'cid').send_keys('0')
    driver.find_element(By.ID, 'reason').send_keys('kicked from the browser')
    submit(driver.find_element(By.CSS_SELECTOR, '#kick_form button'))
    driver.save_screenshot(shots + '/kick.png')
    driver.get(base + '/status')
    print('AFTER', '0 players are on server' in driver.page_source)
finally:
    driver.quit()
)";

TEST_F(WebadminProcessTest, ARealBrowserLogsInRunsACommandAndKicksAPlayer) {
  if (!std::filesystem::exists("/usr/bin/chromium") || !std::filesystem::exists("/usr/bin/chromedriver") ||
      !Shell("/usr/bin/python3 -c 'import selenium'").empty()) {
    GTEST_SKIP() << "Chromium, its driver or python3-selenium is missing (scripts/setup.sh installs them)";
  }
  test_client::Identity id;
  ASSERT_TRUE(id.ok());
  // The player holds an account of full power too, as its own user.
  Start(std::string(kAliceLine) + "\\type\\authAdmin\\power\\100\\password\\e7dbcdde62f02a47c3421f2220f2f82aba674048ea992b592696c9b0ce1f1f55"
                                  "\\salt\\pepper\\username\\root\\undercover\\0\\steamid\\76561197960265829\\\n",
        {"+set", "sv_pure", "0", "+set", "developer", "1"});
  test_client::Client player(server_->port());
  ASSERT_EQ(test_client::Join(player, id, server_->process()), "");
  const std::string shots = std::filesystem::path(ZARVO_BINARY).parent_path().string() + "/webadmin-screenshots";
  std::filesystem::create_directories(shots);
  dir_.write("browser.py", kBrowserScript);
  // The player keeps sending moves while the browser works, as a real one would.
  std::string out;
  std::thread browser([&] {
    out = zarvo_test::RunCommand("timeout 120 /usr/bin/python3 " + dir_.file("browser.py") + " " + base_ + " " + shots +
                                 " root secret1 2>&1");
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < end && !server_->process().waitFor("kicked from the browser", 20)) player.Pump(100);
  browser.join();
  EXPECT_NE(out.find("STATUS True True\n"), std::string::npos) << out;
  EXPECT_NE(out.find("LOGGED True\n"), std::string::npos) << out;
  EXPECT_NE(out.find("COOKIE True Strict\n"), std::string::npos) << out;
  EXPECT_NE(out.find("CONSOLE True\n"), std::string::npos) << out;
  EXPECT_NE(out.find("AFTER True\n"), std::string::npos) << out;
  EXPECT_TRUE(Printed("kicked from the browser")) << server_->process().output();
  for (const char *shot : {"status.png", "login.png", "admin.png", "console.png", "kick.png"}) {
    EXPECT_GT(std::filesystem::file_size(shots + "/" + shot), 1000u) << shot;
  }
}

}  // namespace
