// What a plugin holds through the host: tracked memory, commands, callback and plain threads, TCP
// connections and exported functions, and what unloading does with each.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "plugins/plugins_fixture.h"
#include "support/loopback.h"

namespace {

using plugins_test::Load;
using plugins_test::PluginHostTest;
using plugins_test::Printed;
using plugins_test::Console;

// Follows each resource from its creation under a plugin's id to the unloading of that plugin. A
// block with a PHandlerCurrentId charges the calls inside it to that slot, and leaving the block
// ends the ownership. Memory and connections are released by unloading, whereas running threads
// make it fail. Callback threads only post their callback; it runs when the main thread calls
// Plugin_RunThreadCallbacks. The atomics threadGo and plainGo hold the threads back until the test
// has checked the refused unload.
TEST_F(PluginHostTest, TrackedMemoryHasFiftyEntriesAndUnloadingFreesThem) {
  Install("probe");
  Load("probe");
  enum { kBlock = 64 * 1024 };  // below the heap's mapping threshold: freed blocks show in its count
  void *blocks[50];
  // The heap's count of bytes in use, taken before the blocks exist, is the base for both
  // comparisons below.
  const size_t before = mallinfo2().uordblks;
  {
    PHandlerCurrentId current(0);
    for (void *&b : blocks) ASSERT_NE(b = Plugin_Malloc(kBlock), nullptr);
    Printed printed;
    // All 50 entries are taken, so even one byte is refused.
    EXPECT_EQ(Plugin_Malloc(1), nullptr);
    EXPECT_EQ(printed.str(), "Plugins: Warning! Memory allocations limit reached for plugin #0!\n");
    Plugin_Free(blocks[7]);
    // The first free dropped the pointer from the table, so the second finds no entry and is
    // reported, not passed to the heap again.
    Plugin_Free(blocks[7]);
    EXPECT_EQ(printed.str(), "Plugins: Warning! Plugin 0 tried freeing an unknown pointer!\n");
    blocks[7] = Plugin_Malloc(kBlock);
    EXPECT_EQ(pluginFunctions.slots[0].allocations[7].ptr, blocks[7]) << "the freed entry is taken again";
  }
  // 50 entries of 65536 bytes make 3276800. The refused request is not counted, and the block
  // freed and replaced in entry 7 counts once.
  EXPECT_NE(Console("plugins").find("| 0  | probe                | yes      | 50                 | 3276800              |"),
            std::string::npos);
  EXPECT_GE(mallinfo2().uordblks, before + 50 * kBlock);
  Printed printed;
  // The block above has ended, so no plugin is current and there is no table to charge.
  EXPECT_EQ(Plugin_Malloc(8), nullptr);
  EXPECT_EQ(printed.str(), "Plugins: Error! Tried allocating memory for unknown plugin!\n");
  Console("unloadPlugin probe");
  // Less than one block above the base shows that all 50 were freed, with room for small
  // allocations made meanwhile.
  EXPECT_LT(mallinfo2().uordblks, before + kBlock);
}

void Handler() {}

TEST_F(PluginHostTest, ACommandThatExistsIsRefusedAndKeepsItsPower) {
  Install("probe", "first");
  Install("probe", "second");
  Load("first");
  Load("second");
  // 70 differs from the power 1 the plugin asks for, so a command that was taken over would show.
  // It is set back to 0 further down.
  Cmd_SetPower("plugins", 70);
  Printed printed;
  {
    PHandlerCurrentId current(0);
    Plugin_AddCommand("plugins", Handler, 1);
    Plugin_AddCommand("shared_cmd", Handler, 40);
  }
  {
    PHandlerCurrentId current(1);
    Plugin_AddCommand("shared_cmd", Handler, 1);
  }
  EXPECT_EQ(printed.str(),
            "^1Error: Plugin_AddCommand: the command \"plugins\" exists already; plugin #0 may not take it.\n"
            "^1Error: Plugin_AddCommand: the command \"shared_cmd\" exists already; plugin #1 may not take it.\n");
  EXPECT_EQ(Cmd_GetPower("plugins"), 70);
  EXPECT_EQ(Cmd_GetPower("shared_cmd"), 40);
  EXPECT_EQ(pluginFunctions.slots[0].commandCount, 1);
  EXPECT_EQ(pluginFunctions.slots[1].commandCount, 0);
  Cmd_SetPower("plugins", 0);
  Plugin_AddCommand("orphan", Handler, 1);
  EXPECT_EQ(printed.str(), "^1Error: Plugin_AddCommand called from not within a plugin or from a disabled plugin!\n");
  PHandlerCurrentId current(0);
  // shared_cmd already fills one of the 20 entries, so many1 to many19 fit and many20 to many24
  // are refused.
  for (int i = 1; i < 25; ++i) Plugin_AddCommand(("many" + std::to_string(i)).c_str(), Handler, 1);
  EXPECT_EQ(pluginFunctions.slots[0].commandCount, 20) << "the table holds 20 commands";
  EXPECT_EQ(Cmd_GetPower("many20"), -1);
}

// A callback thread's body and its main-thread callback, as a plugin writes them.
std::atomic<int> threadGo{0};
// Plain variables are enough for the callback's results, because Callback runs on the main thread;
// only threadGo is shared between threads.
int callbackRuns;
void *callbackArg;
// -2 is neither a slot nor the -1 of no plugin, so a callback that never ran cannot look like a
// valid result.
int callbackId = -2;
void Callback(void *a, void *, void *, void *, void *, void *, void *, void *) {
  ++callbackRuns;
  callbackArg = a;
  callbackId = PHandler_CallerID();
}
// Waits for threadGo, which keeps the thread counted as running for as long as the test needs,
// then posts Callback with the token it was given and ends.
void ThreadBody(void *a, void *, void *, void *, void *, void *, void *, void *) {
  while (!threadGo.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Plugin_SetupThreadCallback(Callback, a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Tries the condition up to 500 times, 5 ms apart, so a thread that never finishes makes the test
// fail after about 2.5 seconds and not hang. The condition may have effects of its own: the TCP
// test reads data in it.
bool WaitFor(const std::function<bool()> &done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST_F(PluginHostTest, CallbackThreadsDeliverOnTheMainThreadAndHoldOffUnloading) {
  Install("probe");
  Load("probe");
  threadGo = 0;
  callbackRuns = 0;
  // Eight tokens go to the threads that fill the table; the ninth serves the refused attempt and,
  // later, the one that succeeds.
  int tokens[9];
  {
    PHandlerCurrentId current(0);
    for (int i = 0; i < 8; ++i)
      ASSERT_TRUE(Plugin_CreateCallbackThread(ThreadBody, &tokens[i], nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr));
    Printed printed;
    EXPECT_FALSE(Plugin_CreateCallbackThread(ThreadBody, &tokens[8], nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr));
    EXPECT_EQ(printed.str(), "^1Error: Couldn't create a callback-thread. Max handles exceeded\n");
  }
  EXPECT_EQ(Console("unloadPlugin probe"),
            "Unloading plugin probe, plugin id: 0.\n^1Error: PHandler_Unload: Cannot unload plugin #0 while its threads still run!\n");
  // The threads are still waiting for threadGo, so nothing has been posted and nothing may run.
  Plugin_RunThreadCallbacks();
  EXPECT_EQ(callbackRuns, 0);
  // The threads post their callbacks while the main thread calls no plugin: each finds its own record.
  threadGo = 1;
  // Waiting until all eight have ended means that all have posted, which makes the exact count
  // below reliable.
  ASSERT_TRUE(WaitFor([] { return !PHandler_ThreadsRunning(0); }));
  Plugin_RunThreadCallbacks();
  EXPECT_EQ(callbackRuns, 8);
  EXPECT_EQ(callbackId, 0);
  // The threads finish in no fixed order, so the last argument seen may be any of the eight
  // tokens.
  EXPECT_TRUE(callbackArg >= &tokens[0] && callbackArg <= &tokens[7]);
  Plugin_RunThreadCallbacks();
  EXPECT_EQ(callbackRuns, 8) << "a record's callback runs once";
  {
    PHandlerCurrentId current(0);
    // Possible again because delivering the callbacks freed the records. threadGo is still 1, so
    // this thread posts and ends at once.
    EXPECT_TRUE(Plugin_CreateCallbackThread(ThreadBody, &tokens[8], nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr));
  }
  ASSERT_TRUE(WaitFor([] { return !PHandler_ThreadsRunning(0); }));
  // The ninth callback has been posted but not run; that does not hold off unloading, since only
  // running threads do.
  EXPECT_EQ(Console("unloadPlugin probe"), "Unloading plugin probe, plugin id: 0.\nprobe unloaded as #0\n");
}

std::atomic<int> plainGo{0};
void *PlainThread(void *) {
  while (!plainGo.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return nullptr;
}

TEST_F(PluginHostTest, APlainThreadHoldsOffUnloadingUntilItEnds) {
  Install("probe");
  Load("probe");
  plainGo = 0;
  pluginThreadId_t tid = 0;
  {
    PHandlerCurrentId current(0);
    ASSERT_TRUE(Plugin_CreateNewThread(PlainThread, &tid, nullptr));
  }
  EXPECT_NE(Console("unloadPlugin probe").find("while its threads still run"), std::string::npos);
  plainGo = 1;
  ASSERT_TRUE(WaitFor([] { return !PHandler_ThreadsRunning(0); }));
  EXPECT_NE(Console("unloadPlugin probe").find("probe unloaded as #0"), std::string::npos);
}

// A loopback listener the plugin's connection reaches.
class Listener {
 public:
  // listen lets the kernel complete a connection before accept is called. The test needs this, as
  // it connects and then accepts on one thread.
  Listener() {
    fd_ = zarvo_test::BoundLoopbackSocket(SOCK_STREAM, "127.0.0.1", &port_);
    listen(fd_, 4);
  }
  ~Listener() {
    if (peer_ >= 0) close(peer_);
    close(fd_);
  }
  int port() const { return port_; }
  int accept() { return peer_ = ::accept(fd_, nullptr, nullptr); }
  // Gives "<nothing>" after three seconds without data and "<error>" on a failed read. An empty
  // string means the other side closed the connection, which is what the end of the TCP test looks
  // for.
  std::string receive() {
    pollfd p{peer_, POLLIN, 0};
    if (poll(&p, 1, 3000) <= 0) return "<nothing>";
    char buf[256];
    ssize_t n = recv(peer_, buf, sizeof(buf), 0);
    return n < 0 ? "<error>" : std::string(buf, static_cast<size_t>(n));
  }
  // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end the
  // test program.
  void send(const std::string &s) { ::send(peer_, s.data(), s.size(), MSG_NOSIGNAL); }

 private:
  int fd_ = -1, peer_ = -1, port_ = 0;
};

TEST_F(PluginHostTest, TcpConnectionsTalkToALoopbackServerAndCloseWithThePlugin) {
  Install("probe");
  Load("probe");
  Listener server;
  const std::string where = "127.0.0.1:" + std::to_string(server.port());
  {
    PHandlerCurrentId current(0);
    Printed printed;
    EXPECT_EQ(Plugin_TcpConnect(4, where.c_str()), 0);
    EXPECT_EQ(printed.str(),
              "^1Error: Plugin_TcpConnect: Second argument can only be a value inside the range: 0...4 plugin ID: #0\n");
    ASSERT_EQ(Plugin_TcpConnect(3, where.c_str()), 1);
    ASSERT_GE(server.accept(), 0);
    EXPECT_EQ(Plugin_TcpConnect(3, where.c_str()), 0);
    EXPECT_NE(printed.str().find("^1Error: Plugin_TcpConnect: Connection id 3 is already in use for plugin #0!\n"), std::string::npos);
    EXPECT_EQ(Plugin_TcpSendData(3, "PING\n", 5), 5);
    EXPECT_EQ(server.receive(), "PING\n");
    char buf[32];
    EXPECT_EQ(Plugin_TcpGetData(3, buf, sizeof(buf)), 0) << "nothing waiting";
    server.send("PONG\n");
    int got = 0;
    // Data may take a moment to arrive over loopback, so the read is repeated while it returns 0;
    // got keeps the length for the comparison.
    ASSERT_TRUE(WaitFor([&] { return (got = Plugin_TcpGetData(3, buf, sizeof(buf))) != 0; }));
    EXPECT_EQ(std::string(buf, static_cast<size_t>(got)), "PONG\n");
  }
  Console("unloadPlugin probe");
  EXPECT_EQ(server.receive(), "") << "the unloaded plugin's connection is closed";
}

void *Exported() { return nullptr; }

TEST_F(PluginHostTest, ExportedFunctionsAreFoundByOtherPluginsAndPinTheirExporter) {
  Install("probe", "lib");
  Install("probe", "user");
  Load("lib");
  Load("user");
  {
    PHandlerCurrentId current(0);
    EXPECT_TRUE(Plugin_ExportFunction("f", Exported));
    Printed printed;
    EXPECT_FALSE(Plugin_ExportFunction("f", Exported));
    EXPECT_EQ(printed.str(), "^3WARNING^7: Plugin of ID 0 tried to export function \"f\" twice.\n");
    EXPECT_TRUE(Plugin_ExportFunction("g", Exported));
  }
  {
    PHandlerCurrentId current(1);
    // Imported by the exporter's file name and the function's name. An unknown plugin name gives
    // null.
    EXPECT_EQ(Plugin_ImportFunction("lib", "g"), Exported);
    EXPECT_EQ(Plugin_ImportFunction("nobody", "g"), nullptr);
    EXPECT_EQ(Plugin_IsLoaded("lib"), 1);
    pluginVersion_t *version = Plugin_GetVersion("lib");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->major, 2);
    // The calls above name plugin 0, but the caller must still be plugin 1 afterwards.
    EXPECT_EQ(PHandler_CallerID(), 1);
  }
  EXPECT_EQ(Console("unloadPlugin lib"), "Unloading plugin lib, plugin id: 0.\n^1Error: PHandler_Unload: Cannot unload a library plugin!\n");
}

}  // namespace
