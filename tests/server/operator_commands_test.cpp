// The operator commands run through the command table on a scratch home: custom commands and
// their tokens, kicks (one, all, powers) with the drop texts the clients get, permanent, temporary
// and offline bans stored by the ban service, unban, the listings and their columns, messages to
// all and one, dumpuser's masking, undercover and setPerk, the rotation without a running server,
// the in-game admin commands typed in chat and the administrative log.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "admin/httpftp.h"
#include "admin/sec_crypto.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/logfile.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"
#include "net/netchan.h"
#include "server/server_fixture.h"
#include "server/server_local.h"
#include "server/sv_client.h"
#include "server/sv_cmds.h"
#include "tests/core/fs_fixture.h"
#include "tests/core/print_capture.h"
#include "tests/support/transfer_peers.h"

// Runs operator commands as text through the real command table and checks what the caller sees
// printed, what each client has queued, and what ends up in the ban store, cvars, logs and files.
// The fixture lays out fake clients in svs.clients and runs a line under a chosen power and
// identity; the tests then read the captured print output and the client's reliable command ring.
// Custom commands only put text into the command buffer, so their effect shows after a second step
// that runs the buffer. Server state, bans and the invoker are process-wide, so they are reset
// before each test. The download test is the exception to the fake surroundings: it uses real
// time, local servers and a worker thread.
extern cvar_record_t *com_logfile;

namespace {

// The low 32 bits hold the account number shown in the text form, so 0x64 prints as [U:1:100] and
// 0xC8 as [U:1:200]. Client() builds its player ids on the same high half.
constexpr uint64_t kBobId = 0x0110000100000064ull;    // [U:1:100]
constexpr uint64_t kAdminId = 0x01100001000000C8ull;  // [U:1:200]
// The position in the list is the cvar's value, so setting logfile to 1 selects "async file
// write". The closing nullptr marks the end of the names.
const char *const kLogfileNames[] = {"disabled", "async file write", "sync file write", nullptr};

// Each reading moves time on by 1000000, so the first call gives 1000000 and the second 2000000.
// Code that waits for the clock to advance therefore finishes without real waiting, and because
// the counter is static, time does not jump back between tests.
long long SteppingClock() {
  static long long now = 0;
  return now += 1000000;
}

// Builds on the scratch file system of FsTest and adds a server that counts as running, clients
// without real connections, and helpers that act as an admin and read back the results.
class OperatorCommandsTest : public fs_test::FsTest {
 protected:
  // Registration lasts for the whole process, so the later steps are guarded against being done
  // twice when another suite ran first. Cmd_GetPower gives -1 for an unknown name, which makes
  // "ministatus" a probe for whether the operator commands are already in the table.
  static void SetUpTestSuite() {
    FsTest::SetUpTestSuite();
    server_test::RegisterServerCvars();
    if (!Sec_Initialized()) Sec_Init();
    Auth_Init();
    if (!com_logfile) com_logfile = Cvar_RegisterEnum("logfile", kLogfileNames, 0, 0, "Write to logfile");
    if (Cmd_GetPower("ministatus") < 0) SV_AddOperatorCommands();
  }

  // Brings process-wide state back to a known start. The fixed values matter to the tests: eight
  // client slots make slot 9 invalid, and a server time of 5000 makes a last packet at 4000 show
  // as 1000 in status. Capture starts last, so the output of the setup itself stays out of the
  // results.
  void SetUp() override {
    FsTest::SetUp();
    MinimalMain();
    Start();
    Sys_SetClockSource(SteppingClock);
    Cbuf_Init();
    server_test::ResetRunningServer();
    Cvar_SetInt(sv_maxclients, 8);
    svs.time = 5000;
    // The names must be read before the memset below. Once the array is zeroed nothing tells which
    // commands to take out of the table, and a later addCommand of the same name would find it
    // still defined.
    for (customCommand_t &c : psvs.customCommands) {
      if (c.name[0]) Cmd_RemoveCommand(c.name);
    }
    memset(psvs.customCommands, 0, sizeof(psvs.customCommands));
    Cmd_ResetInvokerInfo();
    Auth_ClearAdminList();
    SV_ClearBans();
    Cvar_SetEnum(com_logfile, 0);
    print_capture::Start();
  }

  // Log files opened under the scratch home are closed before the base class tears down, and the
  // stepping clock is taken out so that code run after this test gets the real one.
  void TearDown() override {
    Com_CloseLogFiles();
    Cmd_ResetInvokerInfo();
    Cvar_SetBool(com_sv_running, qfalse);
    Sys_SetClockSource(nullptr);
    print_capture::Take();
    FsTest::TearDown();
  }

  static client_s *Client(int slot, int state, const char *name, int power = 0) {
    client_s *cl = &svs.clients[slot];
    cl->state = state;
    net_address_t address{};
    address.type = NA_IP;
    address.ip[0] = 10;
    address.ip[3] = static_cast<byte>(slot);
    address.port = htons(static_cast<uint16_t>(28000 + slot));
    Netchan_Setup(NS_SERVER, &cl->netchan, &address, 100 + slot, cl->outgoingBuffer, sizeof(cl->outgoingBuffer),
                  cl->fragmentBuffer, sizeof(cl->fragmentBuffer));
    Ar_strncpyz(cl->name, name, sizeof(cl->name));
    cl->power = power;
    cl->playerId = 0x0110000100000000ull + 1000 + slot;
    return cl;
  }

  // Runs a console line as an invoker; what it printed.
  static std::string As(int power, uint64_t id, int clientNum, const std::string &line) {
    // An id of 0 stands for the console and gets the name "System/Rcon"; any other id becomes
    // "someadmin". The minimum powers of the table are not enforced on this path: a kick with
    // power 1 reaches the command's own rank check. The invoker is put back right after the line,
    // and output captured earlier is thrown away first, so only this line's output is returned.
    Cmd_SetCurrentInvokerInfo(power, clientNum, id, id ? "someadmin" : "System/Rcon");
    print_capture::Take();
    Cmd_ExecuteString(line.c_str());
    Cmd_ResetInvokerInfo();
    return CommandOutput(print_capture::Take());
  }
  // What a command printed itself: without the configuration loads of the ban store and the
  // server's own line about each dropped client.
  static std::string CommandOutput(const std::string &printed) {
    // Goes line by line, keeping each newline with its line. A last line without a newline runs to
    // the end of the text, so partial output is not lost. A line is left out when either marker
    // occurs anywhere in it.
    std::string out;
    for (size_t at = 0; at < printed.size();) {
      size_t end = printed.find('\n', at);
      end = end == std::string::npos ? printed.size() : end + 1;
      const std::string line = printed.substr(at, end - at);
      if (line.find("nvconfig_v3.dat") == std::string::npos && line.find(" dropped: ") == std::string::npos) out += line;
      at = end;
    }
    return out;
  }
  // Removes the stored file as well as the records in memory, so a later load cannot bring back
  // the bans of the case before.
  void ClearStoredBans() const {
    std::remove((home_ + "/nvconfig_v3.dat").c_str());
    SV_ClearBans();
  }
  // The console has full power 100, id 0 and client number -1, which is no slot.
  static std::string Console(const std::string &line) { return As(100, 0, -1, line); }
  // Runs the command buffer; what that printed.
  static std::string RunBuffer() {
    // Drops what was captured before, so the result holds only what the buffered commands print.
    // As() has already reset the invoker by then, so these commands run as the console.
    print_capture::Take();
    Cbuf_Execute();
    return print_capture::Take();
  }

  // Commands queued for a client and not yet sent, oldest first.
  static std::vector<std::string> Pending(const client_s *cl) {
    // The commands lie in a ring indexed by the low bits of their sequence number, which works
    // because MAX_RELIABLE_COMMANDS is a power of two. With 5 sent and the sequence at 7, entries
    // 6 and 7 are returned. More pending commands than the ring holds would show newer texts in
    // place of the overwritten ones.
    std::vector<std::string> out;
    for (int s = cl->serverCommandSent + 1; s <= cl->serverCommandSequence; s++) {
      out.emplace_back(cl->serverCommands[s & (MAX_RELIABLE_COMMANDS - 1)].text);
    }
    return out;
  }
  // Gives an empty string when nothing is pending, so a comparison with an expected text fails
  // instead of reading past the list.
  static std::string LastCommand(const client_s *cl) {
    const std::vector<std::string> p = Pending(cl);
    return p.empty() ? "" : p.back();
  }
  // Marks the whole queue as sent and confirmed without touching the texts. Pending() then returns
  // only what is queued after this call.
  static void Acknowledge(client_s *cl) {
    cl->serverCommandSent = cl->serverCommandSequence;
    cl->serverCommandAcknowledge = cl->serverCommandSequence;
  }
  // Uses the server's own conversion, so expected texts follow the same format as the output under
  // test.
  static std::string IdText(uint64_t id) {
    char text[64];
    SV_SApiSteamIDToString(id, text, sizeof(text));
    return text;
  }
};

// The operator commands carry the minimum powers of their table; the rest the table's default.
TEST_F(OperatorCommandsTest, OperatorCommandsCarryTheirMinimumPowers) {
  const struct {
    const char *name;
    int power;
  } cases[] = {
      {"systeminfo", 1}, {"serverinfo", 1}, {"ministatus", 1}, {"kick", 35},      {"getmodules", 45},
      {"map_restart", 50}, {"tempban", 50}, {"dumpuser", 50},  {"record", 50},    {"map", 60},
      {"undercover", 60}, {"say", 70},     {"screensay", 70},  {"tell", 70},      {"screentell", 70},
      {"stoprecord", 70}, {"gametype", 80}, {"unban", 80},     {"permban", 80},   {"status", 100},
      {"killserver", 100}, {"clientkick", 100},
  };
  // A command missing from the table gives -1 and so fails here too, with its name in the message.
  for (const auto &c : cases) EXPECT_EQ(Cmd_GetPower(c.name), c.power) << c.name;
}

TEST_F(OperatorCommandsTest, CustomCommandsExpandTheirTokens) {
  EXPECT_EQ(Console("addCommand greet \"echo $arg:nobody got $arg\""),
            "Added custom command: greet -> echo $arg:nobody got $arg\n");
  // The name is compared without regard to case, so GREET collides with greet and the first
  // definition stays.
  EXPECT_EQ(Console("addCommand GREET \"echo again\""), "This command is already defined\n");
  EXPECT_EQ(Console("addCommand who \"echo $pow $clnum $uid$steamid$pow\""), "Added custom command: who -> echo $pow $clnum $uid$steamid$pow\n");
  EXPECT_EQ(Console("addCommand cfgpath \"echo configs/$arg/$arg.cfg\""), "Added custom command: cfgpath -> echo configs/$arg/$arg.cfg\n");
  EXPECT_EQ(Console("addCommand lonely"),
            "Usage: addCommand <commandname> <\"string to execute\"> String can contain: $uid $clnum $pow $arg "
            "$arg:default\n");
  struct {
    int power;
    uint64_t id;
    const char *line;
    const char *printed;  // by the command itself
    const char *ran;      // by what it put into the command buffer
  } cases[] = {
      {100, 0, "greet x y", "", "x got y\n"},
      {100, 0, "greet x", "Not enough arguments to this command\n", ""},
      {100, 0, "greet", "Not enough arguments to this command\n", ""},  // the default fills only the first
      {100, 0, "greet \"a;quit\" y", "", ""},                            // an argument may not start a command
      {100, 0, "greet \"a\recho injected\" y", "", ""},                // nor with a carriage return
      {100, 0, "greet \"/*/echo injected\" y", "", ""},                 // nor by closing a comment
      {100, 0, "greet \"a*/echo injected\" y", "", ""},
      {100, 0, "greet \"/*\" y", "", ""},  // an opening alone swallows what the buffer holds next
      // Nor by making a mark of its edge and the template's text beside it.
      {100, 0, "cfgpath * \"echo injected //\"", "", ""},
      {100, 0, "greet /x y", "", ""},
      {100, 0, "greet x/ y", "", ""},
      {100, 0, "greet a/b y", "", "a/b got y\n"},
      // After a replaced token the next character is copied as it is: "$steamid" starts no token.
      {100, 0, "who", "", "100 -1 0$steamid100\n"},
      {60, kAdminId, "who", "", "60 3 0$steamid60\n"},
  };
  // Each row checks both halves: what the command answers at once and what it leaves in the
  // buffer. A refused row must leave the buffer empty. The last row prints 60 and 3 although the
  // buffer runs after the invoker was reset, which shows that tokens are filled in when the custom
  // command is called, not when its text runs.
  for (const auto &c : cases) {
    EXPECT_EQ(As(c.power, c.id, c.id ? 3 : -1, c.line), c.printed) << c.line;
    EXPECT_EQ(RunBuffer(), c.ran) << c.line;
  }
  // addCommand was given no power, so the new command needs the full 100.
  EXPECT_EQ(Cmd_GetPower("greet"), 100);
}

// The loop fills the table with c0 to c31; c32 is the first without a free entry. The refusal must
// come before the name is registered, and the commands already defined must keep working, which
// c31 shows.
TEST_F(OperatorCommandsTest, TheThirtyThirdCustomCommandIsRefused) {
  for (int i = 0; i < MAX_CUSTOM_COMMANDS; ++i) {
    EXPECT_EQ(Console("addCommand c" + std::to_string(i) + " \"echo " + std::to_string(i) + "\""),
              "Added custom command: c" + std::to_string(i) + " -> echo " + std::to_string(i) + "\n");
  }
  EXPECT_EQ(Console("addCommand c32 \"echo 32\""), "Exceeded limit of custom commands\n");
  EXPECT_EQ(Cmd_GetPower("c32"), -1) << "nothing registered";
  Console("c31");
  EXPECT_EQ(RunBuffer(), "31\n");
}

// Free slots give no line, so slot 1 is skipped between 0 and 2. A client without a guid shows
// (none), while a player id of 0 is printed as a number.
TEST_F(OperatorCommandsTest, XuidsListTheUsedSlots) {
  Client(0, CS_ACTIVE, "Bob")->playerId = 77;
  Ar_strncpyz(svs.clients[0].guidText, "0123456789abcdef", sizeof(svs.clients[0].guidText));
  Client(2, CS_PRIMED, "Eve");
  svs.clients[2].playerId = 0;
  EXPECT_EQ(Console("xuids"),
            "num state name                             xuid (decimal)       guid (hex)\n"
            "--- ----- -------------------------------- -------------------- --------------------\n"
            "  0 ACTV  Bob                                                77 0123456789abcdef\n"
            "  2 PRIM  Eve                                                 0 (none)\n");
  Cvar_SetBool(com_sv_running, qfalse);
  EXPECT_EQ(Console("guids"), "Server is not running.\n");
}

// A dropped client stays in its slot as a zombie with the drop command still queued, so the text
// can be read after the kick. The reason is joined from the remaining arguments with a blank after
// each one, hence the trailing blank in "cheating now ".
TEST_F(OperatorCommandsTest, KickDropsWithTheTextThatNamesWhoActedAndWhy) {
  client_s *bob = Client(1, CS_ACTIVE, "Bob");
  Acknowledge(bob);
  EXPECT_EQ(Console("kick bob cheating now"),
            "Player kicked: Bob ^7id: " + IdText(bob->playerId) + "\nReason: cheating now \n");
  EXPECT_EQ(bob->state, CS_ZOMBIE);
  EXPECT_EQ(LastCommand(bob), "w \"Player kicked:\nReason for this kick:\ncheating now \" PB");

  client_s *eve = Client(2, CS_ACTIVE, "Eve");
  Acknowledge(eve);
  // An invoker with an id adds the "Admin ID is" line to the client's text, which a console kick
  // leaves out. The target is named here by slot number instead of by name.
  EXPECT_EQ(As(60, kAdminId, -1, "kick 2"),
            "Player kicked: Eve ^7id: " + IdText(eve->playerId) + "\nReason: The admin has no reason given\n");
  EXPECT_EQ(LastCommand(eve), "w \"Player kicked:\nAdmin ID is: [U:1:200]\nReason for this kick:\nThe admin has no "
                              "reason given\" PB");

  Client(3, CS_ACTIVE, "Boss", 80);
  // The target's power of 80 is above the invoker's 60, so the kick is refused and the client
  // stays active.
  EXPECT_EQ(As(60, kAdminId, -1, "kick boss"), "Error: You cannot kick an admin with higher power!\n");
  EXPECT_EQ(As(1, 0, -1, "kick boss"), "Error: You cannot kick an admin with higher power!\n")
      << "the lowest power is held to the rule too";
  EXPECT_EQ(svs.clients[3].state, CS_ACTIVE);
  EXPECT_EQ(Console("kick ALL"),
            "Player ALL is not on the server\nError: This player is not online and can not be kicked\n")
      << "only lower-case all kicks everybody";
}

// "kick all" takes only clients whose power is below the invoker's. With power 50 it drops Low
// with 10 and spares Equal with 50 and High with 70. Naming a single target is less strict: equal
// power is enough, as the last check shows.
TEST_F(OperatorCommandsTest, KickAllSparesEqualAndHigherPowers) {
  Client(0, CS_ACTIVE, "Low", 10);
  Client(1, CS_CONNECTED, "Equal", 50);
  Client(2, CS_ACTIVE, "High", 70);
  Client(3, CS_ZOMBIE, "Gone", 0);
  As(1, 0, -1, "kick all");
  for (int i = 0; i < 3; ++i) EXPECT_GT(svs.clients[i].state, CS_ZOMBIE) << "power 1 kicks nobody";
  As(50, kAdminId, -1, "kick all");
  EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);
  EXPECT_EQ(svs.clients[1].state, CS_CONNECTED);
  EXPECT_EQ(svs.clients[2].state, CS_ACTIVE);
  // rfind with position 0 can match only at the start, so this tests for a prefix without
  // searching the rest.
  EXPECT_EQ(As(50, kAdminId, -1, "kick equal").rfind("Player kicked: Equal", 0), 0u) << "one target of equal power";
}

TEST_F(OperatorCommandsTest, PermanentBansAreStoredAndHoldTheNextConnect) {
  client_s *bob = Client(1, CS_ACTIVE, "Bob");
  bob->steamId = kBobId;
  Acknowledge(bob);
  const uint64_t bobPlayer = bob->playerId;
  // permban insists on a reason, so a user alone brings the usage text and leaves Bob connected
  // for the next call.
  EXPECT_EQ(Console("permban bob"),
            "Usage: permban <user> <Reason for this ban (max 126 chars)>\n"
            "Where user is one of the following: online-playername | online-playerslot | playerid\n"
            "online-playername can be a fraction of the playername. Playerid is in format [U:V:W]\n");
  EXPECT_EQ(Console("permban bob aimbot"),
            "attempting to add Banrecord for player: Bob id: " + IdText(bobPlayer) + "\n");
  EXPECT_EQ(bob->state, CS_ZOMBIE);
  EXPECT_EQ(LastCommand(bob), "w \"You have been permanently banned on this server\nYour ID is: " + IdText(bobPlayer) +
                                  "    Banning admin id is: System/Rcon\nReason for this ban:\naimbot \" PB");
  ASSERT_EQ(SV_StoredBanCount(), 1);
  // The record keeps both the player id and the Steam id. An expire of -1 marks a ban without an
  // end, and the reason keeps its trailing blank.
  const BanRecord *stored = SV_StoredBan(0);
  EXPECT_STREQ(stored->playerName, "Bob");
  EXPECT_EQ(stored->playerId, bobPlayer);
  EXPECT_EQ(stored->steamId, kBobId);
  EXPECT_EQ(stored->expire, -1);
  EXPECT_STREQ(stored->adminName, "System/Rcon");
  EXPECT_STREQ(stored->reason, "aimbot ");
  char reason[256];
  EXPECT_NE(SV_PlayerIsBanned(bobPlayer, kBobId, nullptr, "Bob", reason, sizeof(reason)), nullptr);

  // banUser needs no reason; an admin of lower power than the target is refused.
  Client(2, CS_ACTIVE, "Eve");
  EXPECT_EQ(Console("banUser eve"), "attempting to add Banrecord for player: Eve id: " +
                                        IdText(svs.clients[2].playerId) + "\n");
  EXPECT_STREQ(SV_StoredBan(1)->reason, "The admin has given no reason");
  Client(3, CS_ACTIVE, "Boss", 90);
  // Power 80 is exactly what permban asks for in the table, so the refusal comes from comparing it
  // with the target's 90. No third record may be stored.
  EXPECT_EQ(As(80, kAdminId, -1, "permban boss because"), "Error: You cannot ban an admin with higher power!\n");
  EXPECT_EQ(SV_StoredBanCount(), 2);
}

// Covers the two forms that name someone who is offline: an id in [U:V:W] form and a 32-digit
// guid. Only the guid is first looked up as a player name, which is why its answer starts with "is
// not on the server". Records without a connected player are stored under the name "Offline Ban".
TEST_F(OperatorCommandsTest, BansOfPlayersWhoAreNotConnectedAndUnban) {
  EXPECT_EQ(Console("permban [U:1:555] spam"), "Banrecord added for id: [U:1:555]\n");
  const char guid[] = "0123456789ABCDEF0123456789abcdef";
  char lower[sizeof(guid)];
  Ar_strncpyz(lower, "0123456789abcdef0123456789abcdef", sizeof(lower));
  // The expected id is computed from the lower-case guid while the command gets a mixed-case one.
  // Equal ids mean that the case of the typed guid makes no difference. The check for 0 keeps two
  // failed conversions from counting as a match.
  const uint64_t guidId = SV_SApiGUID2PlayerID(lower);
  ASSERT_NE(guidId, 0u);
  EXPECT_EQ(Console(std::string("tempban ") + guid + " 2h spam"),
            "Player " + std::string(guid) + " is not on the server\nBanrecord added for id: " + IdText(guidId) + "\n");
  ASSERT_EQ(SV_StoredBanCount(), 2);
  EXPECT_STREQ(SV_StoredBan(0)->playerName, "Offline Ban");
  EXPECT_EQ(SV_StoredBan(0)->playerId, 0x011000010000022Bull);
  EXPECT_EQ(SV_StoredBan(1)->playerId, guidId);
  EXPECT_EQ(SV_StoredBan(1)->duration, 120);
  EXPECT_EQ(Console("permban nobodyhere spam"),
            "Player nobodyhere is not on the server\nError: This player can not be banned, no such player\n");
  EXPECT_EQ(Console("unban"), "Usage: unban <id?>\n");
  EXPECT_EQ(Console("unban [U:1:555]"), "");
  ASSERT_EQ(SV_StoredBanCount(), 1);
  // Removing the first record moves the remaining one to index 0, so an index is not a lasting
  // handle to a ban.
  EXPECT_EQ(SV_StoredBan(0)->playerId, guidId);
}

// A time is a number followed by m, h or d and is stored in minutes: 2h becomes 120 and 30d
// becomes 30 * 24 * 60 = 43200, the longest one allowed. Zero, negative, unitless or unknown forms
// are refused, and so is the eight-digit count, which is reported as invalid rather than as too
// long.
TEST_F(OperatorCommandsTest, TempbanTimesAndReasonLengths) {
  struct {
    const char *time;
    int minutes;  // 0: refused with the message
    const char *message;
  } cases[] = {
      {"90m", 90, nullptr},
      {"2h", 120, nullptr},
      {"30d", 43200, nullptr},
      {"31d", 0, "Error: Can not issue a temporary ban that lasts longer than 30 days\n"},
      {"0m", 0, "Error: Did not got a valid ban time\n"},
      {"-5m", 0, "Error: Did not got a valid ban time\n"},
      {"12x", 0, "Error: Did not got a valid ban time\n"},
      {"m", 0, "Error: Did not got a valid ban time\n"},
      {"12345678m", 0, "Error: Did not got a valid ban time\n"},
  };
  for (const auto &c : cases) {
    ClearStoredBans();
    const std::string printed = Console(std::string("tempban [U:1:700] ") + c.time + " flood");
    if (c.minutes) {
      EXPECT_EQ(printed, "Banrecord added for id: [U:1:700]\n") << c.time;
      ASSERT_EQ(SV_StoredBanCount(), 1) << c.time;
      EXPECT_EQ(SV_StoredBan(0)->duration, c.minutes) << c.time;
      // The expiry is an absolute time in seconds on the wall clock, not on the stepping clock, so
      // it is compared with time(). For 90m about 5400 seconds must be left; the five seconds of
      // tolerance cover the time the test itself takes.
      const int left = SV_StoredBan(0)->expire - static_cast<int>(time(nullptr));
      EXPECT_NEAR(left, c.minutes * 60, 5) << c.time;
    } else {
      EXPECT_EQ(printed, c.message) << c.time;
      EXPECT_EQ(SV_StoredBanCount(), 0) << c.time;
    }
  }
  // 126 characters with the trailing blank are allowed, 127 are not.
  ClearStoredBans();
  EXPECT_EQ(Console("tempban [U:1:700] 1h " + std::string(125, 'r')), "Banrecord added for id: [U:1:700]\n");
  EXPECT_EQ(Console("tempban [U:1:700] 1h " + std::string(126, 'r')),
            "Error: You have exceeded the maximum allowed length of 126 for the reason\n");
  EXPECT_EQ(Console("permban [U:1:700] " + std::string(126, 'r')),
            "Error: You have exceeded the maximum allowed length of 126 characters for the reason\n");
  EXPECT_EQ(SV_StoredBanCount(), 1);

  client_s *eve = Client(2, CS_ACTIVE, "Eve");
  Acknowledge(eve);
  Console("tempban eve 90m flood");
  // The expiry date changes with each run, so the text is checked in two parts, before the date
  // and from " UTC" onwards.
  const std::string drop = LastCommand(eve);
  EXPECT_EQ(drop.rfind("w \"You have been temporarily banned from this server\nYour ban will expire on: ", 0), 0u) << drop;
  EXPECT_NE(drop.find(" UTC\nYour id is: " + IdText(eve->playerId) +
                      "    Banning admin ID: System/Rcon\nReason for this ban:\nflood \" PB"),
            std::string::npos)
      << drop;
}

// SetUp leaves logging disabled, so this test has to switch it on. One action comes from the
// console, which is logged as admin 0, and one from an admin whose id is written in its text form.
TEST_F(OperatorCommandsTest, KicksAndBansWriteTheAdministrativeLog) {
  Cvar_SetEnum(com_logfile, 1);
  Client(1, CS_ACTIVE, "Bob");
  Console("kick bob bye");
  As(60, kAdminId, -1, "permban [U:1:555] spam");
  // The log is written asynchronously in this mode, so it is closed before the file is read back.
  Com_CloseLogFiles();
  char ospath[MAX_OSPATH];
  FS_BuildOSPathForThread(Cvar_VariableString("fs_homepath"), "", "adminactions.log", ospath, 0);
  const std::string log = fs_test::ReadOSFile(ospath);
  EXPECT_NE(log.find(" - Admin 0 : System/Rcon with 100 power kicked player: Bob^7 id: " +
                     IdText(svs.clients[1].playerId) + " with the following reason: bye \r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" - Admin [U:1:200] : someadmin with 60 power banned player id: [U:1:555] with the following "
                     "reason: spam \r\n"),
            std::string::npos)
      << log;
}

// Checks exact column widths, so a changed format in status breaks these texts. Clients that are
// not yet active show CNCT or PRIM in place of a ping.
TEST_F(OperatorCommandsTest, StatusColumns) {
  Cvar_SetString(sv_hostname, "Test Host");
  Cvar_SetString(sv_mapname, "mp_test");
  Client(0, CS_CONNECTED, "Conn");
  Client(2, CS_PRIMED, "^1Red");
  client_s *slow = Client(3, CS_ACTIVE, "Slow");
  slow->ping = 12000;
  slow->lastPacketTime = 4000;
  slow->rate = 25000;
  Ar_strncpyz(slow->guidText, "0123456789abcdef", sizeof(slow->guidText));
  const std::string full = Console("status");
  EXPECT_EQ(full.rfind("hostname: Test Host\nversion : ", 0), 0u) << full;
  EXPECT_NE(full.find("\nos      : linux-x86\ntype    : dedicated server\nmap     : mp_test\n\nnum score ping enc "),
            std::string::npos)
      << full;
  EXPECT_NE(full.find("\n  0     0 CNCT "), std::string::npos) << full;
  EXPECT_NE(full.find("\n  2     0 PRIM "), std::string::npos) << full;
  EXPECT_NE(full.find("\n  3     0 9999 "), std::string::npos) << "a ping is capped at 9999: " << full;
  // The name with its colour codes takes 33 printed columns, then lastmsg, address, qport, rate.
  EXPECT_NE(full.find(" 0123456789abcdef    [I:0:0]           Slow^7" + std::string(29, ' ') + "   1000 10.0.0.3:28003" +
                      std::string(52 - 14, ' ') + "   103 25000\n"),
            std::string::npos)
      << full;
  EXPECT_NE(full.find("^1Red^7" + std::string(30, ' ')), std::string::npos) << full;
  EXPECT_EQ(full.substr(full.size() - 2), "\n\n");

  // The legacy layout drops the header lines before the map and uses a narrower name column of 16.
  // The cvar is set back below because SetUp does not reset it.
  Cvar_SetBool(sv_legacymode, qtrue);
  const std::string legacy = Console("status");
  EXPECT_EQ(legacy.rfind("map: mp_test\nnum score ping guid ", 0), 0u) << legacy;
  EXPECT_EQ(legacy.find("hostname"), std::string::npos);
  EXPECT_NE(legacy.find("  3     0 9999 0123456789abcdef" + std::string(17, ' ') + "Slow^7" + std::string(12, ' ') +
                        "   1000 10.0.0.3:28003"),
            std::string::npos)
      << legacy;
  Cvar_SetBool(sv_legacymode, qfalse);
  Cvar_SetBool(com_sv_running, qfalse);
  EXPECT_EQ(Console("status"), "Server is not running.\n");
}

// The limit lies between 40 and 41: power 40 sees only the masked address, 41 the full one. Only
// the failed state -1 colours its row with ^1; states 1 and 0 both use ^7 and differ in the
// closing sa and sni.
TEST_F(OperatorCommandsTest, MinistatusMasksAddressesForLowPowersAndColoursItsRows) {
  Cvar_SetString(sv_mapname, "mp_test");
  client_s *a = Client(1, CS_ACTIVE, "Ann");
  a->authState = 1;
  Client(4, CS_ACTIVE, "Ben")->authState = -1;
  Client(5, CS_ACTIVE, "Cid");
  const std::string low = As(40, kAdminId, -1, "ministatus");
  const std::string high = As(41, kAdminId, -1, "ministatus");
  EXPECT_NE(low.find("\n^7  1 "), std::string::npos) << low;
  EXPECT_NE(low.find("\n^1  4 "), std::string::npos) << low;
  EXPECT_NE(low.find("\n^7  5 "), std::string::npos) << low;
  EXPECT_NE(low.find(NET_AdrMaskToString(&a->netchan.remoteAddress)), std::string::npos) << low;
  EXPECT_EQ(low.find(NET_AdrToConnectionString(&a->netchan.remoteAddress)), std::string::npos) << low;
  EXPECT_NE(high.find(NET_AdrToConnectionString(&a->netchan.remoteAddress)), std::string::npos) << high;
  EXPECT_NE(high.find(" sa\n"), std::string::npos);
  EXPECT_NE(high.find(" sna\n"), std::string::npos);
  EXPECT_NE(high.find(" sni\n"), std::string::npos) << "an authentication state never set";
}

// The first letter of the queued command tells the client how to show the text: h for chat, e for
// console, c for the screen. Only say and tell use the prefix cvars here; consay adds none, and
// screentell has its fixed "^5PM: ^7".
TEST_F(OperatorCommandsTest, MessagesGoToAllOrOneClientWithTheirPrefixes) {
  Cvar_SetString(sv_consayname, "^2Server: ");
  Cvar_SetString(sv_contellname, "^5Tell: ");
  client_s *connected = Client(0, CS_CONNECTED, "Conn");
  client_s *one = Client(1, CS_ACTIVE, "One");
  client_s *two = Client(2, CS_ACTIVE, "Two");
  for (client_s *cl : {connected, one, two}) Acknowledge(cl);
  Console("say \"hello world\"");
  EXPECT_EQ(LastCommand(one), "h \"^2Server: hello world\"");
  EXPECT_EQ(LastCommand(two), "h \"^2Server: hello world\"");
  EXPECT_TRUE(Pending(connected).empty()) << "only clients past connected";
  Console("consay to console");
  EXPECT_EQ(LastCommand(one), "e \"to console\"");
  Console("screentell 2 go");
  EXPECT_EQ(LastCommand(two), "c \"^5PM: ^7go\"");
  EXPECT_EQ(LastCommand(one), "e \"to console\"");
  // The percent sign is replaced by a dot before the text is sent, so typed format marks reach no
  // formatting step.
  Console("tell one %s text");
  EXPECT_EQ(LastCommand(one), "h \"^5Tell: .s text\"") << "the text is no format";
  EXPECT_EQ(Console("tell one"),
            "1. Usage: tellcommand clientnumber text... \n2. Usage: tellcommand \"client by name\" text...\n");
  EXPECT_EQ(Console("say"), "Usage: command text... \n");
}

// Ordinary userinfo keys are printed with their values, while sv_authtoken and password only show
// that they are set. The two id lines come from the client's own fields, not from the userinfo
// string.
TEST_F(OperatorCommandsTest, DumpuserShowsTheUserinfoWithSecretsMasked) {
  client_s *bob = Client(1, CS_ACTIVE, "Bob");
  Ar_strncpyz(bob->userinfo, "\\name\\Bob\\rate\\25000\\sv_authtoken\\abc123\\password\\letmein",
              sizeof(bob->userinfo));
  bob->steamId = kBobId;
  EXPECT_EQ(Console("dumpuser bob"),
            "\nuserinfo\n----------------------------------------------------\n"
            "name                 Bob\n"
            "rate                 25000\n"
            "sv_authtoken         <set>\n"
            "password             <set>\n"
            "PlayerID             " +
                IdText(bob->playerId) + "\nPlayerSteamID        [U:1:100]\n");
  EXPECT_EQ(Console("dumpuser ghost"), "Player ghost is not on the server\n\nuserinfo\n"
                                       "----------------------------------------------------\nPlayer is not on server.\n");
  EXPECT_EQ(Console("dumpuser"), "Usage: dumpuser <userid>\n");
}

// The rows run in order on the same client. The first turns the mode on and the second off, so
// each refused row after them must leave it at 0. Slot 9 is outside the eight slots, while slot 5
// is valid but empty, and the two get different answers.
TEST_F(OperatorCommandsTest, UndercoverFromTheConsoleAndFromAPlayer) {
  client_s *cl = Client(2, CS_ACTIVE, "Spy");
  struct {
    const char *line;
    const char *printed;
    int undercover;
  } cases[] = {
      {"undercover 2 1", "", 1},
      {"undercover 2 0", "", 0},
      {"undercover 2 x", "Usage: undercover <slot> <0/1>\n", 0},
      {"undercover 2", "Usage: undercover <slot> <0/1>\n", 0},
      {"undercover 2a 1", "Bad slot number: 2a\n", 0},
      {"undercover 9 1", "Bad client slot: 9\n", 0},
      {"undercover 5 1", "Client 5 is not active\n", 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Console(c.line), c.printed) << c.line;
    EXPECT_EQ(cl->undercover, c.undercover) << c.line;
  }
  // A player in a slot switches its own mode, so the command takes no argument and each call
  // reverses the state.
  EXPECT_EQ(As(60, kAdminId, 2, "undercover"), "Undercover mode is now turned on\n");
  EXPECT_EQ(As(60, kAdminId, 2, "undercover"), "Undercover mode is now turned off\n");
  EXPECT_EQ(As(60, kAdminId, 2, "undercover 1"), "Usage: undercover\n");
}

TEST_F(OperatorCommandsTest, RotationAndGametypeWithoutARunningServer) {
  Cvar_SetBool(com_sv_running, qfalse);
  Cvar_SetString(sv_mapRotation, "");
  Cvar_SetString(sv_mapRotationCurrent, "");
  EXPECT_EQ(Console("map_rotate"),
            "map_rotate...\n\"sv_mapRotation\" is: \"\"\n\n\"sv_mapRotationCurrent\" is: \"\"\n\n"
            "^1Error: \"sv_mapRotation\" is empty. Can not start the server\n");
  // The keyword gametype has no value after it, so the entry is reported as broken. Nothing usable
  // remains, and the command then ends with the same error as for an empty rotation.
  Cvar_SetString(sv_mapRotation, "bogus gametype");
  const std::string broken = Console("map_rotate");
  EXPECT_NE(broken.find("^1Error: Broken maprotation at: bogus gametype\n"), std::string::npos) << broken;
  EXPECT_NE(broken.find("\"sv_mapRotation\" is empty. Can not start the server\n"), std::string::npos) << broken;

  Cvar_Set("g_gametype", "war");
  // The value contains a command separator, so it is not taken and the old gametype stays.
  Console("gametype sd;quit");
  EXPECT_STREQ(Cvar_VariableString("g_gametype"), "war");
  EXPECT_EQ(Console("gametype"), "Usage: gametype <gametypename>\n");
  EXPECT_EQ(Console("downloadmap x"), "Usage: downloadmap <\"url\">\n");
}

// A file that cannot be opened reads as an empty string. Comparing with a non-empty text therefore
// also proves that the file exists.
std::string SlurpFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// downloadmap against real web and FTP servers: the map's files land in its usermaps folder, a
// missing archive is reported and tolerated, and the completion program runs on the main thread.
TEST_F(OperatorCommandsTest, DownloadmapFetchesTheMapFiles) {
  Sys_SetClockSource(nullptr);  // the transfer's time limits count real milliseconds
  zarvo_test::TransferPeers peers;
  ASSERT_TRUE(peers.ready());
  FT_RegisterCvars();
  peers.Write("maps/mp_dl/mp_dl.ff", "zone of mp_dl");
  peers.Write("maps/mp_dl/mp_dl_load.ff", "load zone");
  peers.Write("mp_ftp/mp_ftp.ff", "ftp zone");
  peers.Write("mp_ftp/mp_ftp_load.ff", "");
  peers.Write("mp_ftp/mp_ftp.kxd", "archive");
  std::filesystem::create_directories(home_ + "/apps");
  const std::string program = home_ + "/apps/done.sh";
  // The unnamed stream closes at the end of this statement, so the script is complete before it is
  // made executable and run. It leaves a mark beside the path it gets as its first argument, which
  // is how the test learns that it ran.
  std::ofstream(program) << "#!/bin/sh\ntouch \"$1.done\"\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  Cvar_SetString(sv_mapDownloadCompletedCmd, "done.sh");
  // Runs the command, then the frames' thread callbacks until the map's completion mark appears
  // (up to 30 s: a loaded machine slows the peers and the download thread alike).
  auto download = [&](const std::string &url, const std::string &map) {
    Console("downloadmap \"" + url + "\"");
    const std::string mark = home_ + "/usermaps/" + map + ".done";
    for (int i = 0; i < 1500 && !std::filesystem::exists(mark); ++i) {
      // The completion program is started from these callbacks, so without this call the mark
      // would not appear, however long the loop waits.
      Sys_RunThreadCallbacks();
      usleep(20000);
    }
    return std::filesystem::exists(mark);
  };
  const std::string web = "http://localhost:" + std::to_string(peers.port("http")) + "/files/maps/mp_dl/";
  ASSERT_TRUE(download(web, "mp_dl"));
  EXPECT_EQ(SlurpFile(base_ + "/usermaps/mp_dl/mp_dl.ff"), "zone of mp_dl");
  EXPECT_EQ(SlurpFile(base_ + "/usermaps/mp_dl/mp_dl_load.ff"), "load zone");
  EXPECT_FALSE(std::filesystem::exists(base_ + "/usermaps/mp_dl/mp_dl.kxd"));
  const std::string printed = print_capture::Take();
  EXPECT_NE(printed.find("File usermaps/mp_dl/mp_dl.kxd was not downloaded. This map has maybe no .kxd file\n"),
            std::string::npos) << printed;
  EXPECT_NE(printed.find("Download of map \"mp_dl\" has been completed\n"), std::string::npos);

  // This address has no slash at the end, unlike the web one; in both forms the last part of the
  // path names the map.
  ASSERT_TRUE(download("ftp://127.0.0.1:" + std::to_string(peers.port("ftp")) + "/mp_ftp", "mp_ftp"));
  EXPECT_EQ(SlurpFile(base_ + "/usermaps/mp_ftp/mp_ftp.kxd"), "archive");
  // This file was served empty, so SlurpFile() could not tell it from a missing one; its existence
  // is checked instead.
  EXPECT_TRUE(std::filesystem::exists(base_ + "/usermaps/mp_ftp/mp_ftp_load.ff"));

  // A missing zone aborts; a path whose last part is no map name is refused; one download at a
  // time.
  // The command itself may already have printed the line (the thread is quick).
  auto waitPrinted = [](const char *text, const std::string &seen = "") {
    // Console() takes the captured text away when it returns, so a line the thread printed before
    // that is found only in seen. Searching the capture alone would then wait in vain.
    if (seen.find(text) != std::string::npos) {
      usleep(100000);
      return true;
    }
    for (int i = 0; i < 1500; ++i) {
      Sys_RunThreadCallbacks();
      {
        // The download thread prints while this one looks: read under the print lock.
        CriticalSectionLock lock(CRITSECT_RD_BUFFER);
        if (print_capture::Text().find(text) != std::string::npos) {
          usleep(100000);  // the thread clears its busy mark just after its last line
          return true;
        }
      }
      // The pause lies outside the block that holds the print lock, so the download thread can
      // print between two looks.
      usleep(20000);
    }
    return false;
  };
  const std::string files = "http://localhost:" + std::to_string(peers.port("http")) + "/files";
  print_capture::Take();
  EXPECT_TRUE(waitPrinted("Aborted map download\n", Console("downloadmap \"" + files + "/maps/mp_none/\"")));
  EXPECT_TRUE(waitPrinted("Invalid map download path\n", Console("downloadmap \"" + files + "/..\"")));
  // The next transfer hangs on purpose to keep the download busy. The short limit lets it give up
  // soon, after the second request has been refused.
  Cvar_SetInt(http_stallTimeout, 1000);
  print_capture::Take();
  Console("downloadmap \"http://localhost:" + std::to_string(peers.port("http")) + "/stall-header/mp_slow\"");
  EXPECT_TRUE(waitPrinted("There is already a map download running. Won't download this.\n",
                          Console("downloadmap \"" + web + "\"")));
  // Waits for the hanging transfer itself to end, so that no download is still running when the
  // test restores the settings and leaves.
  EXPECT_TRUE(waitPrinted("Aborted map download\n"));
  Cvar_SetInt(http_stallTimeout, HTTP_STALL_TIMEOUT_DEFAULT);
  // A download that was aborted must not start the completion program.
  EXPECT_FALSE(std::filesystem::exists(home_ + "/usermaps/mp_none.done"));
  Cvar_SetString(sv_mapDownloadCompletedCmd, "");
}

// SV_ExecuteRemoteCmd checks the player's power against the table, runs the line as that player
// and sends the output back to its console. The powers are chosen around kick's minimum of 35:
// Weak with 30 fails and Admin with 40 passes.
TEST_F(OperatorCommandsTest, ChatCommandsRunWithThePlayersPowerAndAnswerItsConsole) {
  client_s *admin = Client(0, CS_ACTIVE, "Admin", 40);
  client_s *weak = Client(1, CS_ACTIVE, "Weak", 30);
  client_s *target = Client(3, CS_ACTIVE, "Target");
  for (client_s *cl : {admin, weak, target}) Acknowledge(cl);

  // The result is true although the command was refused: it tells that the line was a known
  // command, not that it ran.
  EXPECT_TRUE(SV_ExecuteRemoteCmd(1, "kick 3"));
  EXPECT_EQ(target->state, CS_ACTIVE);
  EXPECT_EQ(Pending(weak), std::vector<std::string>{"e \"^5Command^2: kick 3\n^3Command execution failed - Insufficient "
                                                    "power to execute this command.\n^3Type ^2$cmdlist ^3to get a list "
                                                    "of all available commands\""});
  print_capture::Take();
  // The line is cut at the semicolon, so only "kick 3" is run, logged and echoed.
  EXPECT_TRUE(SV_ExecuteRemoteCmd(0, "kick 3;quit"));
  EXPECT_NE(print_capture::Take().find("Command execution: kick 3   Invoked by: Admin   InvokerSteamID: [I:0:0] Power: 40\n"),
            std::string::npos);
  EXPECT_EQ(target->state, CS_ZOMBIE);
  // Everybody hears of the drop first; then the player's own answer: the echo, then the output.
  const std::vector<std::string> answer = Pending(admin);
  // Other commands may be queued ahead of the echo, so the answer is searched for instead of being
  // expected at the front. From the echo on there must be exactly two entries.
  const auto echo = std::find(answer.begin(), answer.end(), "e \"^5Command^2: kick 3\"");
  ASSERT_NE(echo, answer.end());
  ASSERT_EQ(answer.end() - echo, 2) << ::testing::PrintToString(answer);
  EXPECT_EQ(echo[1].rfind("e \"Player kicked: Target ^7id: " + IdText(target->playerId) +
                              "\nReason: The admin has no reason given\n",
                          0),
            0u)
      << echo[1];
  // The player's identity must not outlast the call, or later console lines would run with its
  // power.
  EXPECT_EQ(Cmd_GetInvokerClnum(), -1);
  EXPECT_EQ(Cmd_GetInvokerPower(), 100) << "the console is the invoker again";

  Acknowledge(admin);
  for (const char *chat : {"ab", " kick 3", "", "nosuchcommand here"}) {
    EXPECT_FALSE(SV_ExecuteRemoteCmd(0, chat)) << chat;
  }
  // Only the unknown command gets an answer. The two-letter text, the one with a leading blank and
  // the empty one return false without queuing anything.
  EXPECT_EQ(Pending(admin), std::vector<std::string>{"e \"^5Command^2: nosuchcommand here\n^3Command execution failed - "
                                                     "Invalid command invoked - Type ^2$cmdlist ^3to get a list of all "
                                                     "available commands\""});
  Acknowledge(admin);
  EXPECT_TRUE(SV_ExecuteRemoteCmd(0, "ministatus \"x\""));
  ASSERT_FALSE(Pending(admin).empty());
  EXPECT_EQ(Pending(admin).front(), "e \"^5Command^2: ministatus 'x'\"") << "the typed quotes cannot end the echo's quote";
  Acknowledge(admin);
  print_capture::Take();
  EXPECT_TRUE(SV_ExecuteRemoteCmd(0, "ChangePassword oldsecret newsecret"));
  EXPECT_NE(print_capture::Take().find("Command execution: hiddencmd   Invoked by: Admin"), std::string::npos);
  for (const std::string &sent : Pending(admin)) {
    EXPECT_EQ(sent.find("secret"), std::string::npos) << "a password command is never echoed: " << sent;
  }
  Client(1, CS_ACTIVE, "Weak", 30);
  Acknowledge(weak);
  // The name and passwords are hidden even when the power does not suffice, since the refusal
  // echoes the command as well.
  EXPECT_TRUE(SV_ExecuteRemoteCmd(1, "AdminChangePassword oldsecret newsecret"));
  EXPECT_EQ(Pending(weak), std::vector<std::string>{"e \"^5Command^2: hiddencmd\n^3Command execution failed - "
                                                    "Insufficient power to execute this command.\n^3Type ^2$cmdlist "
                                                    "^3to get a list of all available commands\""});
}

// Output longer than one chunk is split at 240 characters, so 500 become 240, 240 and 20, in
// order. Each chunk is wrapped in its own quoted command, which is why double quotes in the text
// turn into single ones.
TEST_F(OperatorCommandsTest, RedirectedOutputIsCutIntoChunksWithoutDoubleQuotes) {
  client_s *admin = Client(0, CS_ACTIVE, "Admin", 40);
  SV_ExecuteRemoteCmd(0, "ab");  // chat, but the output would go to this player now
  Acknowledge(admin);
  SV_ReliableSendRedirect(std::string(500, 'x').c_str(), qtrue);
  EXPECT_EQ(Pending(admin), (std::vector<std::string>{"e \"" + std::string(240, 'x') + "\"",
                                                      "e \"" + std::string(240, 'x') + "\"",
                                                      "e \"" + std::string(20, 'x') + "\""}));
  Acknowledge(admin);
  // The whole text has 134 characters and would fit one chunk, yet it is cut after the newline at
  // 101. A chunk can thus end early at a line break.
  SV_ReliableSendRedirect((std::string(100, 'a') + "\n" + std::string(30, 'b') + "\"q\"").c_str(), qtrue);
  EXPECT_EQ(Pending(admin), (std::vector<std::string>{"e \"" + std::string(100, 'a') + "\n\"",
                                                      "e \"" + std::string(30, 'b') + "'q'\""}));
  Acknowledge(admin);
  // A client that is only connected gets no redirected output, even though it is still the chosen
  // receiver.
  admin->state = CS_CONNECTED;
  SV_ReliableSendRedirect("dropped", qtrue);
  EXPECT_TRUE(Pending(admin).empty());
}

}  // namespace
