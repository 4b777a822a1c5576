// Server-side demos seen from outside: an operator records a playing client and stops the
// recording; the file below the home path reads back as header, gamestate, message and archive
// records and the end record, holds the gamestate, snapshots and server commands the client
// received, and is readable by its owner only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/common_helpers.h"
#include "server/server_fixture.h"
#include "server/sv_packet_fixture.h"
#include "support/test_client.h"

namespace {

using sv_packet_test::QueryServer;
using sv_packet_test::TempDir;
using test_client::Client;
using test_client::Identity;

int Long(const std::string &s, size_t at) {
  int v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

int Count(const std::string &text, const std::string &needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Waits until the server's output holds the needle n times.
bool AwaitCount(zarvo_test::ServerProcess &server, const std::string &needle, int n, int timeoutMs) {
  for (int waited = 0; Count(server.output(), needle) < n && waited < timeoutMs; waited += 100) {
    server.waitFor(std::string(1, '\x01'), 100);
  }
  return Count(server.output(), needle) >= n;
}

struct DemoSnapshot {
  int sequence;
  int serverTime;
  int deltaNum;
};

struct DemoContents {
  bool ended = false;  // the end record closed the file, nothing after it
  int messages = 0;
  int archives = 0;
  bool archiveIndexesInOrder = true;
  std::string error;
  // The gamestate record, read as a client reads its gamestate.
  test_client::Gamestate gamestate;
  // The message records: their server commands and the snapshot each one carries.
  std::vector<std::string> commands;
  std::vector<DemoSnapshot> snapshots;
};

// A record's message: its first 4 bytes plain, the rest Huffman-coded.
std::vector<byte> Decode(const std::string &data) {
  std::vector<byte> plain(1 << 17);
  const int n = MSG_ReadBitsCompress(reinterpret_cast<const byte *>(data.data()) + 4, static_cast<int>(data.size()) - 4,
                                     plain.data(), static_cast<int>(plain.size()));
  plain.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return plain;
}

void ReadMessage(int sequence, const std::string &data, DemoContents *d) {
  const std::vector<byte> plain = Decode(data);
  msg_t m;
  MSG_InitReadOnly(&m, plain.data(), static_cast<int>(plain.size()));
  MSG_BeginReading(&m);
  char text[MAX_RELIABLE_COMMAND_CHARS];
  for (int op; !m.overflowed;) {
    op = MSG_ReadByte(&m);
    if (op == SVC_SERVERCOMMAND) {
      MSG_ReadLong(&m);
      MSG_ReadString(&m, text, sizeof(text));
      d->commands.emplace_back(text);
    } else if (op == SVC_CONFIGCLIENT) {
      MSG_ReadLong(&m);
      MSG_ReadByte(&m);
      MSG_ReadString(&m, text, sizeof(text));
      MSG_ReadString(&m, text, sizeof(text));
    } else if (op == SVC_SNAPSHOT) {
      const int serverTime = MSG_ReadLong(&m);
      d->snapshots.push_back({sequence, serverTime, MSG_ReadByte(&m)});
      return;
    } else {
      return;
    }
  }
}

DemoContents ReadDemo(const std::string &file) {
  DemoContents d;
  if (file.size() < 17) {
    d.error = "no header";
    return d;
  }
  size_t at = 17;
  while (at < file.size()) {
    const unsigned char type = static_cast<unsigned char>(file[at]);
    if (type == 0) {
      if (at + 9 > file.size()) break;
      const int length = Long(file, at + 5);
      if (Long(file, at + 1) == -1 && length == -1) {
        d.ended = at + 9 == file.size();
        return d;
      }
      if (length < 0 || at + 9 + static_cast<size_t>(length) > file.size()) break;
      const std::string data = file.substr(at + 9, static_cast<size_t>(length));
      if (d.messages == 0) {
        // After the client's command number: the gamestate message and its trailer.
        const std::vector<byte> plain = Decode(data);
        static entityState_s baselines[MAX_GENTITIES];
        test_client::ReadGamestate(std::string(plain.begin(), plain.end()), &d.gamestate, baselines);
      } else {
        ReadMessage(Long(file, at + 1), data, &d);
      }
      ++d.messages;
      at += 9 + static_cast<size_t>(length);
    } else if (type == 1) {
      if (at + 53 > file.size()) break;
      if (Long(file, at + 1) != d.archives % 256) d.archiveIndexesInOrder = false;
      ++d.archives;
      at += 53;
    } else {
      d.error = "unknown record " + std::to_string(type) + " at " + std::to_string(at);
      return d;
    }
  }
  if (d.error.empty()) d.error = "cut short at " + std::to_string(at);
  return d;
}

class DemoProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_test::RegisterServerCvars();
    test_client::InitCrypto();
  }
};

TEST_F(DemoProcess, RecordAndStopWriteAWholeDemoReadableByItsOwnerOnly) {
  TempDir dir;
  QueryServer server(dir, {"+set", "sv_pure", "0", "+set", "developer", "1"});
  ASSERT_TRUE(server.ready());
  Identity id;
  Client client(server.port(), 4545);
  ASSERT_EQ(test_client::Join(client, id, server.process()), "") << server.process().output();

  // Names that would leave the demos folder are refused.
  server.process().send("record 0 ../escape\n");
  EXPECT_TRUE(server.process().waitFor("a demo name may not hold", 3000));

  // The operator's program below home/apps gets the finished demo's full path.
  std::filesystem::create_directories(dir.file("home/apps"));
  dir.write("home/apps/done.sh",
            "#!/bin/sh\nout=\"$(dirname \"$0\")/../args.txt\"\n"
            "{ printf '%s\\n' \"$#\" \"$@\"; [ -f \"$1\" ] && echo present; } > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n");
  chmod(dir.file("home/apps/done.sh").c_str(), 0700);
  server.process().send("set sv_demoCompletedCmd done.sh\n");
  server.process().send("set fs_debug 1\nrecord 0 match\nset fs_debug 0\n");
  ASSERT_TRUE(server.process().waitFor("recording to demos/match0000.dm_1.", 3000)) << server.process().output();
  EXPECT_TRUE(server.process().waitFor("FS_SV_FOpenDemoFileWrite: " + dir.file("home/demos/match0000.dm_1") + "\n", 3000));
  client.Play(700);
  server.process().send("say demo check\n");
  client.Play(800);
  server.process().send("stoprecord 0\n");
  ASSERT_TRUE(server.process().waitFor("Stopped demo for: Tester", 3000));
  client.Play(300);
  server.process().send("stoprecord 0\n");
  EXPECT_TRUE(server.process().waitFor("Not recording a demo.", 3000));
  for (int waited = 0; !dir.exists("home/args.txt") && waited < 5000; waited += 50) client.Play(50);
  ASSERT_TRUE(dir.exists("home/args.txt"));
  EXPECT_EQ(dir.read("home/args.txt"), "1\n" + dir.file("home/demos/match0000.dm_1") + "\npresent\n");
  // A program climbing out of home/apps is refused; the demo stays.
  server.process().send("set sv_demoCompletedCmd ../done.sh\n");

  const std::string name = "home/demos/match0000.dm_1";
  ASSERT_TRUE(dir.exists(name));
  const std::string file = dir.read(name);
  ASSERT_GE(file.size(), 17u);
  EXPECT_EQ(file[0], '\x02');
  EXPECT_EQ(Long(file, 1), static_cast<int>(Sys_GetCommonVersion() + 0.00001f));
  EXPECT_EQ(Long(file, 5), -1);
  EXPECT_EQ(Long(file, 9), 0);
  EXPECT_EQ(Long(file, 13), 0);
  EXPECT_EQ(file.substr(file.size() - 9), std::string("\x00\xff\xff\xff\xff\xff\xff\xff\xff", 9));
  const DemoContents d = ReadDemo(file);
  EXPECT_TRUE(d.ended) << d.error;
  EXPECT_GE(d.messages, 5) << "the gamestate and the messages sent while recording";
  EXPECT_GE(d.archives, 5) << "one per user command";
  EXPECT_TRUE(d.archiveIndexesInOrder);

  // The gamestate and the messages are what the client itself received.
  EXPECT_TRUE(d.gamestate.received);
  EXPECT_EQ(d.gamestate.configstrings, client.gamestate.configstrings);
  EXPECT_EQ(d.gamestate.baselines, client.gamestate.baselines);
  EXPECT_EQ(d.gamestate.clientNum, client.gamestate.clientNum);
  EXPECT_EQ(d.gamestate.checksumFeed, client.gamestate.checksumFeed);
  ASSERT_GE(d.snapshots.size(), 5u);
  EXPECT_EQ(d.snapshots.front().deltaNum, 0) << "recording starts with a full snapshot";
  for (const DemoSnapshot &snap : d.snapshots) {
    bool seen = false;
    for (const test_client::Snapshot &c : client.snapshots) {
      seen = seen || (c.sequence == snap.sequence && c.serverTime == snap.serverTime);
    }
    EXPECT_TRUE(seen) << "snapshot " << snap.sequence << " at " << snap.serverTime << " never reached the client";
  }
  bool said = false;
  for (const std::string &command : d.commands) {
    said = said || command.find("demo check") != std::string::npos;
    EXPECT_NE(std::find(client.commands.begin(), client.commands.end(), command), client.commands.end()) << command;
  }
  EXPECT_TRUE(said) << "the chat line sent while recording";
  struct stat st {};
  ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The next recording under the same name takes the next number.
  server.process().send("record 0 match\n");
  EXPECT_TRUE(server.process().waitFor("recording to demos/match0001.dm_1.", 3000));

  // "all" passes over a client that records already, and names the others' demos by player ID.
  server.process().send("record all\nstoprecord all\nrecord all\n");
  ASSERT_TRUE(AwaitCount(server.process(), "recording to ", 3, 3000));
  ASSERT_TRUE(AwaitCount(server.process(), "Stopped demo for: Tester", 2, 3000));
  const std::string output = server.process().output();
  EXPECT_EQ(Count(output, "Already recording."), 0);
  EXPECT_TRUE(AwaitCount(server.process(), "Commandlines containing \"..\" are not allowed", 1, 3000));
  EXPECT_NE(output.find("recording to demos/demo_"), std::string::npos);

  // A map change ends the demo; the client stays marked until its next stop, which ends nothing more.
  const std::string spawned = "-----------------------------------\n";
  const int spawns = Count(server.process().output(), spawned);
  server.process().send("map mp_fixture\n");
  EXPECT_TRUE(AwaitCount(server.process(), "Stopped demo for: Tester", 3, 20000));
  ASSERT_TRUE(AwaitCount(server.process(), spawned, spawns + 1, 20000));
  server.process().send("record 0\n");
  EXPECT_TRUE(server.process().waitFor("Already recording.", 3000));
  server.process().send("stoprecord 0\n");
  EXPECT_TRUE(AwaitCount(server.process(), "Stopped demo for: Tester", 4, 3000));
  int demos = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir.file("home/demos"))) {
    const std::string file = dir.read("home/demos/" + entry.path().filename().string());
    EXPECT_EQ(entry.path().extension(), ".dm_1") << entry.path();
    EXPECT_TRUE(ReadDemo(file).ended) << entry.path();
    ++demos;
  }
  EXPECT_EQ(demos, 3) << "match0000, match0001 and the player's demo, each whole";
}

}  // namespace
