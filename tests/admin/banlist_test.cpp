// Bans: the 32 temporary address bans with their cap, refresh, replacement and texts, and the ban
// records that the server keeps itself in nvconfig_v3.dat (added, asked for, removed, read back,
// refused when full) so that bans hold with no plugin loaded.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "admin/admin.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/cvar.h"
#include "core/info.h"
#include "core/nvconfig.h"
#include "core/sys_platform.h"
#include "tests/core/fs_fixture.h"

namespace {

// Time stands still for a test unless it adds to this value, so the order of two bans never
// depends on how fast the test runs.
std::atomic<long long> g_clockUsec{5000000000};
long long TestClock() { return g_clockUsec.load(); }

net_address_t Host(int n, int type = NA_IP) {
  net_address_t a{};
  a.type = type;
  a.ip[0] = 10;
  a.ip[2] = static_cast<byte>(n >> 8);
  a.ip[3] = static_cast<byte>(n);
  a.port = static_cast<uint16_t>(1000 + n);
  return a;
}

std::string Banned(const net_address_t &a) {
  char out[BAN_TEXT_CHARS];
  return SV_PlayerBannedByip(&a, out, sizeof(out)) ? out : "<none>";
}

// Expiry times are absolute, so the tests build them as Now() plus seconds.
int Now() { return static_cast<int>(Com_GetRealtime()); }

void Ban(const net_address_t &a, const char *message, int expire) { SV_PlayerAddBanByip(&a, message, expire); }

// The ban lists, the admin list and the cvars are global and outlive a test, so SetUp puts each of
// them back to a known state.
class BanlistTest : public fs_test::FsTest {
 protected:
  // A static method here hides the one of FsTest, so the base setup has to be called by name.
  static void SetUpTestSuite() {
    FsTest::SetUpTestSuite();
    SV_InitBanlist();
  }
  void SetUp() override {
    FsTest::SetUp();
    MinimalMain();
    Start();
    Sys_SetClockSource(TestClock);
    Com_UpdateRealtime();
    // Set anew for each test because some tests change them: the cap is in minutes (240 is 4
    // hours), the appeal limit in hours.
    Cvar_Set("banlist_maxipbantime", "240");
    Cvar_Set("banlist_appealurl", "");
    Cvar_Set("banlist_appealminhours", "4");
    SV_ClearBans();
    Auth_ClearAdminList();
    Cmd_ResetInvokerInfo();
    // Drops what the setup printed; later Take() calls are compared with exact texts.
    print_capture::Take();
  }
  void TearDown() override {
    // Later suites in the same process must not be left on TestClock, which stands still.
    Sys_SetClockSource(nullptr);
    FsTest::TearDown();
  }
  // Reads the file itself rather than the records in memory, so a test sees what was really
  // written.
  std::string File() const { return fs_test::ReadOSFile(home_ + "/nvconfig_v3.dat"); }
};

TEST_F(BanlistTest, TimeLimitTexts) {
  char out[BAN_TEXT_CHARS];
  // The text names one minute more than the whole minutes left, so 0 seconds reads as 1 minute.
  EXPECT_STREQ(SV_WriteBanTimelimit(0, out, sizeof(out)),
               "This is a temporary ban and will expire in\n 0 days 0 hours 1 minutes\n");
  // 86340 seconds are 1439 minutes; the added one makes 1440, which carries through the hours into
  // exactly 1 day.
  EXPECT_STREQ(SV_WriteBanTimelimit(86340, out, sizeof(out)),
               "This is a temporary ban and will expire in\n 1 days 0 hours 0 minutes\n");
  EXPECT_STREQ(SV_WriteBanTimelimit(-1, out, sizeof(out)), "This is a permanent ban.\n");
}

TEST_F(BanlistTest, AddressBansAreCappedRefreshedAndExpire) {
  const std::string msg = "go away";
  SV_PlayerAddBanByip(nullptr, "x", 0);
  EXPECT_EQ(print_capture::Take(), "^1Error: SV_PlayerAddBanByip: IP address is NULL\n");

  // Ten hours exceed the cap of 240 minutes, so 14400 seconds are left: 240 + 1 = 241 minutes,
  // shown as 4 hours 1 minute.
  Ban(Host(1), msg.c_str(), Now() + 36000);  // 10 hours
  EXPECT_EQ(Banned(Host(1)), msg + "\nThis is a temporary ban and will expire in\n 0 days 4 hours 1 minutes\n\n");
  Ban(Host(2), "forever", -1);
  EXPECT_NE(Banned(Host(2)).find(" 0 days 4 hours 1 minutes"), std::string::npos) << "-1 lasts the cap";
  net_address_t otherPort = Host(1);
  otherPort.port = 7;
  EXPECT_NE(Banned(otherPort), "<none>") << "the port is not compared";
  EXPECT_NE(Banned(Host(1, NA_TCP)), "<none>") << "a TCP peer of the host is the same host";

  // A second ban of the same address replaces both text and end, even when it ends sooner: 120
  // seconds show as 2 + 1 = 3 minutes.
  Ban(Host(1), "refreshed", Now() + 120);
  EXPECT_EQ(Banned(Host(1)), "refreshed\nThis is a temporary ban and will expire in\n 0 days 0 hours 3 minutes\n\n");
  Ban(Host(3), "almost over", Now() + 1);
  EXPECT_EQ(Banned(Host(3)), "<none>") << "one second left no longer refuses";
  Ban(Host(4), "two seconds", Now() + 2);
  EXPECT_NE(Banned(Host(4)), "<none>");
  Ban(Host(5), "past", Now() - 50);
  EXPECT_EQ(Banned(Host(5)), "<none>");
  {
    const net_address_t a = Host(1);
    SV_RemoveBanByip(&a);
  }
  EXPECT_EQ(Banned(Host(1)), "<none>");

  Cvar_Set("banlist_maxipbantime", "0");
  Ban(Host(9), "off", Now() + 600);
  EXPECT_EQ(Banned(Host(9)), "<none>") << "0 turns address bans off";
}

TEST_F(BanlistTest, The33rdAddressReplacesTheOldest) {
  for (int i = 0; i < MAX_IPBANS; ++i) {
    // Gives every ban a clock reading of its own, so that exactly one entry, Host(100), is the
    // oldest.
    g_clockUsec += 1000;
    Ban(Host(100 + i), "full", Now() + 600);
  }
  g_clockUsec += 1000;
  Ban(Host(200), "newest", Now() + 600);
  EXPECT_EQ(Banned(Host(100)), "<none>");
  // Only one entry may make way for the newcomer; the other 31 still refuse.
  for (int i = 1; i < MAX_IPBANS; ++i) EXPECT_NE(Banned(Host(100 + i)), "<none>") << i;
  EXPECT_NE(Banned(Host(200)), "<none>");
}

TEST_F(BanlistTest, ShortBansFromManyAddressesNeverPushOutLongerOnes) {
  // An operator's bans of an hour fill all but one entry; failed logins (20 s) from 40 addresses
  // take turns in the one left, the newest kept.
  for (int i = 0; i < MAX_IPBANS - 1; ++i) {
    g_clockUsec += 1000;
    Ban(Host(100 + i), "operator", Now() + 3600);
  }
  // With 31 entries held by hour-long bans, each of these overwrites the one before it, which
  // leaves only Host(339) at the end.
  for (int i = 0; i < 40; ++i) {
    g_clockUsec += 1000;
    Ban(Host(300 + i), "bad rcon", Now() + 20);
  }
  for (int i = 0; i < MAX_IPBANS - 1; ++i) EXPECT_NE(Banned(Host(100 + i)), "<none>") << i;
  EXPECT_NE(Banned(Host(339)), "<none>");
  EXPECT_EQ(Banned(Host(338)), "<none>");
  // A full list of longer bans keeps them all; a longer ban takes the place of the one ending first.
  Ban(Host(101 + MAX_IPBANS), "operator", Now() + 3600);
  // Its 20 seconds ended first, so the hour-long ban of Host(133) took its place. The list now
  // holds nothing but hour-long bans.
  EXPECT_EQ(Banned(Host(339)), "<none>");
  // This ban would end before every entry in the full list, so it is the one that is dropped.
  Ban(Host(400), "bad rcon", Now() + 20);
  EXPECT_EQ(Banned(Host(400)), "<none>");
  // The cap cuts the day to 4 hours, which still outlasts the hour-long bans; Host(100), the first
  // of them to end, gives way.
  Ban(Host(401), "a day", Now() + 86400);
  EXPECT_EQ(Banned(Host(100)), "<none>");
  EXPECT_NE(Banned(Host(401)), "<none>");
  // A lapsed entry is free again.
  Ban(Host(101), "lifted", Now() - 1);
  Ban(Host(402), "bad rcon", Now() + 20);
  EXPECT_NE(Banned(Host(402)), "<none>");
  // Starts at 2 because Host(100) was replaced and Host(101) lapsed above.
  for (int i = 2; i < MAX_IPBANS - 1; ++i) EXPECT_NE(Banned(Host(100 + i)), "<none>") << i;
}

TEST_F(BanlistTest, BanMessagesShowTheAppealAddressWhereAnAppealIsWorthIt) {
  char out[1024];
  EXPECT_STREQ(SV_FormatBanMessage(-1, out, sizeof(out), "cheating %d", 3),
               "You have been banned from this server with the following reason: cheating 3\n");
  // With an address set, a permanent ban (-1) shows it whatever the hour limit says.
  Cvar_Set("banlist_appealurl", "https://example.org/appeal");
  EXPECT_STREQ(SV_FormatBanMessage(-1, out, sizeof(out), "x"),
               "You have been banned from this server with the following reason: x\nhttps://example.org/appeal\n");
  EXPECT_STREQ(SV_FormatBanMessage(4 * 3600, out, sizeof(out), "x"),
               "You have been banned from this server with the following reason: x\nhttps://example.org/appeal\n");
  // The limit is inclusive: 4 hours are 14400 seconds, which still show the address, while 14399
  // do not.
  EXPECT_STREQ(SV_FormatBanMessage(4 * 3600 - 1, out, sizeof(out), "x"),
               "You have been banned from this server with the following reason: x\n");
}

TEST_F(BanlistTest, RecordsAreKeptAskedForAndRemoved) {
  char out[1024];
  EXPECT_EQ(SV_PlayerIsBanned(77, 88, nullptr, "nobody", out, sizeof(out)), nullptr) << "nothing stored, no plugin";
  // The invoker set here is recorded as the admin of the next ban; after the reset below, a ban is
  // recorded under "System/Rcon".
  Cmd_SetCurrentInvokerInfo(90, -1, 0x0110000100000064ull, "alice");
  SV_AddBanForPlayer(0x0110000100000999ull, 0, nullptr, 60, "wallhack");
  Cmd_ResetInvokerInfo();
  SV_AddBanForPlayer(0, 0x2010000100000005ull, "perm", -1, "aimbot");
  ASSERT_EQ(SV_StoredBanCount(), 2);
  const BanRecord *b = SV_StoredBan(0);
  EXPECT_STREQ(b->playerName, "N/A");
  EXPECT_STREQ(b->adminName, "alice");
  EXPECT_EQ(b->adminSteamId, 0x0110000100000064ull);
  EXPECT_EQ(b->duration, 60);
  // The length is given in minutes and the end kept in seconds: 60 * 60 = 3600 after now.
  EXPECT_EQ(b->expire, Now() + 3600);
  EXPECT_EQ(b->created, Now());
  EXPECT_STREQ(SV_StoredBan(1)->adminName, "System/Rcon");

  // The ID was banned as the first argument and is asked for as the second; the check after it
  // does the reverse. A ban must be found whichever place the ID stands in.
  const char *text = SV_PlayerIsBanned(0, 0x0110000100000999ull, nullptr, "x", out, sizeof(out));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "You have been banned from this server with the following reason: wallhack\n");
  EXPECT_NE(SV_PlayerIsBanned(0x2010000100000005ull, 12345, nullptr, "x", out, sizeof(out)), nullptr);

  // Kept in the file: a fresh load has both.
  SV_ClearBans();
  // Nothing in this test writes the file explicitly, so the two records can only come back if
  // adding a ban saved it.
  NV_LoadConfig();
  EXPECT_EQ(SV_StoredBanCount(), 2);
  // The ID alone is enough to find the ban to remove; the other fields stay zero.
  BanRecord unban{};
  unban.steamId = 0x0110000100000999ull;
  SV_RemoveBan(&unban);
  EXPECT_EQ(SV_PlayerIsBanned(0, 0x0110000100000999ull, nullptr, "x", out, sizeof(out)), nullptr);
  NV_LoadConfig();
  EXPECT_EQ(SV_StoredBanCount(), 1);
  EXPECT_EQ(File().find("wallhack"), std::string::npos);

  // A ban no longer refuses in the second it expires, and still does in the second before.
  for (const int left : {0, 1}) {
    BanRecord r{};
    // Each round uses its own ID, so the ban of one round cannot answer for the other.
    r.steamId = 0x0110000100000777ull + static_cast<uint64_t>(left);
    r.expire = Now() + left;
    r.duration = 1;
    SV_AddBan(&r);
    EXPECT_EQ(SV_PlayerIsBanned(0, r.steamId, nullptr, "x", out, sizeof(out)) != nullptr, left == 1) << left;
  }
}

TEST_F(BanlistTest, StoredLinesReadBackUnchangedAndRefuseWhatIsNotABan) {
  BanRecord r{};
  // Backslash, semicolon, quote and control characters could break the stored key and value line,
  // so they have to be dealt with before the record is kept.
  Ar_strncpyz(r.playerName, "Evil\\Name;\"%x\x01", sizeof(r.playerName));
  r.steamId = 0x0110000100000042ull;
  r.address = Host(7);
  r.address.sock = 33;
  Ar_strncpyz(r.adminName, "admin\nwith break", sizeof(r.adminName));
  // Longer than a stored reason may be; what is kept is cut to BAN_STORED_REASON_CHARS - 1
  // characters plus the terminator.
  std::string reason(300, 'r');
  Ar_strncpyz(r.reason, reason.c_str(), sizeof(r.reason));
  r.duration = -1;
  r.expire = -1;
  SV_AddBan(&r);
  ASSERT_EQ(SV_StoredBanCount(), 1);
  // A copy, not a pointer: SV_ClearBans below empties the list that the record lives in.
  const BanRecord stored = *SV_StoredBan(0);
  EXPECT_EQ(std::string(stored.reason), reason.substr(0, BAN_STORED_REASON_CHARS - 1));
  EXPECT_EQ(stored.address.sock, 0);
  const std::string file = File();
  SV_ClearBans();
  NV_LoadConfig();
  ASSERT_EQ(SV_StoredBanCount(), 1);
  // Compares raw bytes, including padding and whatever follows the text terminators, so a loaded
  // record must have the same filler bytes as an added one.
  EXPECT_EQ(memcmp(SV_StoredBan(0), &stored, sizeof(stored)), 0);
  // Writing the loaded records again must give the same file byte for byte, or the records would
  // drift with each load and save.
  NV_WriteConfig();
  EXPECT_EQ(File(), file);

  for (const char *line : {
           "\\type\\banRecord\\name\\x\\created\\5\\expire\\-1\\",                  // names nobody
           "\\type\\banRecord\\steamid\\5\\expire\\-1\\",                           // never made
           "\\type\\banRecord\\steamid\\5\\created\\5\\expire\\soon\\",             // not a time
           "\\type\\banRecord\\steamid\\-5\\created\\5\\expire\\-1\\",              // not an id
           "\\type\\banRecord\\steamid\\5\\created\\5\\expire\\-1\\address\\0a\\",  // not an address
       }) {
    EXPECT_EQ(SV_InfoAddBanRecord(line), 0) << line;
  }
  // A ban past its end counts as a valid line and returns 1, yet adds no record: the count stays
  // at the one stored above.
  EXPECT_EQ(SV_InfoAddBanRecord("\\type\\banRecord\\steamid\\5\\created\\5\\expire\\6\\"), 1) << "run out: dropped";
  EXPECT_EQ(SV_StoredBanCount(), 1);
}

TEST_F(BanlistTest, ClearingTheStoreEmptiesEveryRecord) {
  // Builds a short line that is still accepted: an ID, a creation time and an end.
  const auto line = [](int id) {
    return "\\type\\banRecord\\steamid\\" + std::to_string(id) + "\\created\\5\\expire\\-1\\";
  };
  for (int i = 0; i < MAX_STORED_BANS; ++i) ASSERT_EQ(SV_InfoAddBanRecord(line(1000 + i).c_str()), 1) << i;
  SV_ClearStoredBans();
  EXPECT_EQ(SV_StoredBanCount(), 0);
  EXPECT_EQ(SV_StoredBan(0), nullptr);
  char out[256];
  // Asks for the last ID of the old fill, since a clear that only reset the count or the first
  // record could leave it behind.
  EXPECT_EQ(SV_PlayerIsBanned(0, 1000 + MAX_STORED_BANS - 1, nullptr, "", out, sizeof(out)), nullptr);
  for (int i = 0; i < MAX_STORED_BANS; ++i) ASSERT_EQ(SV_InfoAddBanRecord(line(5000 + i).c_str()), 1) << i;
  EXPECT_EQ(SV_InfoAddBanRecord(line(9999).c_str()), 0) << "full again";
  std::string written(NV_WRITE_BUFFER_SIZE, '\0');
  SV_WriteBanConfig(written.data(), NV_WRITE_BUFFER_SIZE);
  // Cuts the string at the written text, so the searches below do not run over the unused zeros.
  written.resize(strlen(written.c_str()));
  // The first fill began at ID 1000 and the second at 5000, so an ID beginning with 1 would be a
  // leftover.
  EXPECT_EQ(written.find("steamid\\1"), std::string::npos);
  EXPECT_NE(written.find("steamid\\" + std::to_string(5000 + MAX_STORED_BANS - 1) + "\\"), std::string::npos);
}

TEST_F(BanlistTest, ABanWithoutAPlayerIdIsNotKeptAndSaysSo) {
  SV_AddBanForPlayer(0, 0, "anonymous", -1, "x");
  EXPECT_EQ(print_capture::Take(),
            "^3Warning: The ban of anonymous is not kept by the server: it names no player ID.\n");
  EXPECT_EQ(SV_StoredBanCount(), 0);
}

TEST_F(BanlistTest, AFullStoreSaysTheBanIsNotKept) {
  for (int i = 0; i < MAX_STORED_BANS; ++i) SV_AddBanForPlayer(1000 + i, 0, "p", -1, "");
  EXPECT_EQ(SV_StoredBanCount(), MAX_STORED_BANS);
  // Drops earlier output, so the warning found below belongs to the ban that did not fit.
  print_capture::Take();
  SV_AddBanForPlayer(5000, 0, "one too many", -1, "");
  EXPECT_NE(print_capture::Take().find("The ban of one too many is not kept by the server"), std::string::npos);
  // A ban that has run out makes room.
  Cvar_Set("banlist_maxipbantime", "240");
  // Removing the ban of ID 1000 frees one record, and ID 5000, refused just before, then gets in.
  BanRecord unban{};
  unban.steamId = 1000;
  SV_RemoveBan(&unban);
  SV_AddBanForPlayer(5000, 0, "now kept", -1, "");
  char out[256];
  EXPECT_NE(SV_PlayerIsBanned(0, 5000, nullptr, "", out, sizeof(out)), nullptr);
}

}  // namespace
