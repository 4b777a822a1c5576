// The sample plugin in the real server, as an operator uses it: loaded, listed and described, a
// ban handed to it and kept in its file, its command, its TCP probe answered by a loopback server
// on a callback thread, an HTTP request to a loopback server, unloaded; and loaded from the command line so that the game's script
// calls its script function.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "server/server_fixture.h"
#include "server/sv_packet_fixture.h"
#include "support/loopback.h"

namespace {

using sv_packet_test::QueryServer;
using zarvo_test::TempDir;

// The folder is made first because copy_file does not create parent directories. It also throws
// when the target exists, so this runs once per TempDir, before the server is asked to load the
// plugin.
void InstallSample(const TempDir &dir) {
  std::filesystem::create_directories(dir.file("home/plugins"));
  std::filesystem::copy_file(std::string(ZARVO_PLUGIN_DIR) + "/lastingbans.so", dir.file("home/plugins/lastingbans.so"));
}

// Answers one request on one connection with `reply`.
class PongServer {
 public:
  // The socket is bound and listening before the thread starts, so port() is valid once the
  // constructor returns, and a client that connects before accept runs waits in the backlog.
  explicit PongServer(const char *reply = "PONG\n") : reply_(reply) {
    fd_ = zarvo_test::BoundLoopbackSocket(SOCK_STREAM, "127.0.0.1", &port_);
    listen(fd_, 1);
    thread_ = std::thread([this] {
      pollfd p{fd_, POLLIN, 0};
      // The time limit lets the thread end, and so the destructor's join return, even when a
      // failed step means nobody connects.
      if (poll(&p, 1, 15000) <= 0) return;
      const int peer = accept(fd_, nullptr, nullptr);
      char buf[64];
      pollfd q{peer, POLLIN, 0};
      // MSG_NOSIGNAL turns a send to a closed connection into an error return; a SIGPIPE would end
      // the whole test program.
      if (poll(&q, 1, 5000) > 0 && recv(peer, buf, sizeof(buf), 0) > 0) send(peer, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      pollfd r{peer, POLLIN, 0};
      poll(&r, 1, 5000);  // until the plugin closes its end
      close(peer);
    });
  }
  // Join comes before close because the thread still polls and accepts on fd_. The three polls
  // bound the wait to about 15 + 5 + 5 = 25 seconds.
  ~PongServer() {
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  std::string reply_;
  int fd_ = -1, port_ = 0;
  std::thread thread_;
};

// One server process carries its state through all the steps, so each ASSERT stops the test where
// later steps would have nothing to build on.
TEST(PluginsProcessTest, AnOperatorLoadsUsesAndUnloadsTheSamplePlugin) {
  TempDir dir;
  InstallSample(dir);
  QueryServer server(dir);
  ASSERT_TRUE(server.ready()) << server.process().output();
  auto &p = server.process();
  p.send("loadPlugin lastingbans\n");
  ASSERT_TRUE(p.waitFor("Plugin lastingbans loaded successfully. Server is currently running 1 plugins.\n"))
      << p.output();
  p.send("plugins\n");
  ASSERT_TRUE(p.waitFor("| 0  | lastingbans          | yes      | 1                  |")) << p.output();
  p.send("pluginInfo lastingbans\n");
  ASSERT_TRUE(p.waitFor("Commands:\n\n -lastingbans\n -lastingbans_probe\n -lastingbans_fetch\nTotal of 3 commands.\n"))
      << p.output();

  p.send("permban 76561197960265828 wallhack\n");
  p.send("lastingbans\n");
  ASSERT_TRUE(p.waitFor("lastingbans: 1 bans, 1 in force; frame events seen")) << p.output();
  // Read only after the count has appeared, which shows that the server has handled the ban. The
  // tabs make System/Rcon match as a whole field with the reason after it.
  EXPECT_NE(dir.read("home/lastingbans.txt").find("\tSystem/Rcon\twallhack"), std::string::npos) << dir.read("home/lastingbans.txt");

  PongServer pong;
  p.send("lastingbans_probe 127.0.0.1:" + std::to_string(pong.port()) + "\n");
  // Plugin #0 is the slot that the plugins table listed above; the reply's line feed is not part
  // of the quoted text.
  ASSERT_TRUE(p.waitFor("lastingbans: probe answered \"PONG\" in plugin #0\n")) << p.output();

  // Content-Length must match the body: "hello world" is 5 + 1 + 5 = 11 bytes, the number the
  // fetch message repeats.
  PongServer web("HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\nhello world");
  // Quoted: "//" would start a comment on the console.
  p.send("lastingbans_fetch \"http://127.0.0.1:" + std::to_string(web.port()) + "/bans.txt\"\n");
  ASSERT_TRUE(p.waitFor("lastingbans: fetched 200, 11 bytes: hello world\n")) << p.output();

  p.send("unban 76561197960265828\n");
  p.send("lastingbans\n");
  ASSERT_TRUE(p.waitFor("lastingbans: 0 bans, 0 in force;")) << p.output();
  p.send("unloadPlugin lastingbans\n");
  ASSERT_TRUE(p.waitFor("lastingbans: unloaded\n")) << p.output();
  p.send("plugins\n");
  ASSERT_TRUE(p.waitFor("No plugins are loaded.\n")) << p.output();
  p.send("lastingbans\n");
  // The '.' and '/' break the name rule. The answer also shows that the server survived the
  // unloaded plugin's command sent just before.
  p.send("loadPlugin ../home/plugins/lastingbans\n");
  ASSERT_TRUE(p.waitFor("a plugin name holds only letters, digits, '_' and '-'.\n")) << p.output();
}

// In a raw string each \n reaches the script engine as two characters. refused() runs as its own
// thread, so report() can still print its last line after the script error.
const char *const kScript = R"(main()
{
  level thread report();
}

report()
{
  wait 0.1;
  print("lasting bans in force: " + lastingBanCount() + "\n");
  level thread refused();
  wait 0.1;
  print("the level goes on\n");
}

// The plugin's method refuses an entity that is no player with a script error, which leaves
// through the plugin's own frames back into the script engine.
refused()
{
  ent = spawn("script_origin", (0, 0, 0));
  banned = ent isLastingBanned();
}
)";

TEST(PluginsProcessTest, TheGamesScriptCallsThePluginsScriptFunction) {
  TempDir dir;
  InstallSample(dir);
  dir.write("home/userraw/maps/mp/gametypes/war.gsc", kScript);
  QueryServer server(dir, {"+set", "sv_pure", "0", "+set", "lastingbans_script", "1", "+loadPlugin", "lastingbans"});
  ASSERT_TRUE(server.ready()) << server.process().output();
  // Zero, because this test's new folder has had no ban.
  ASSERT_TRUE(server.process().waitFor("lasting bans in force: 0\n")) << server.process().output();
  ASSERT_TRUE(server.process().waitFor("the level goes on\n")) << server.process().output();
  server.process().send("unloadPlugin lastingbans\n");
  // Here the refusal is the expected result, unlike in the first test, which loads the plugin
  // without lastingbans_script and can unload it.
  ASSERT_TRUE(server.process().waitFor("PHandler_Unload: Cannot unload a script-library plugin!\n"))
      << server.process().output();
}

}  // namespace
