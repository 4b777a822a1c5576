// Admin accounts on a scratch home: the password forms (PBKDF2-HMAC-SHA-256 against known
// answers, the older single SHA-256 form verified and rewritten at its next login), the admin
// commands with their power rules and texts, written to and read back from nvconfig_v3.dat,
// session ids, the lookups by name and ID, and the per-client command whitelists.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "admin/admin.h"
#include "admin/auth_local.h"
#include "admin/sec_crypto.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/info.h"
#include "core/nvconfig.h"
#include "server/server_fixture.h"
#include "server/server_local.h"
#include "server/sv_client.h"
#include "tests/core/fs_fixture.h"

namespace {

// The low 32 bits of an ID are the number in its bracketed form: 0x64 is 100, 0xC8 is 200 and
// 0x12C is 300. The upper half is the same in all three, so a console line can name an account as
// [U:1:200] while the expectation uses the constant.
constexpr uint64_t kAlice = 0x0110000100000064ull;                                                   // [U:1:100]
constexpr uint64_t kBob = 0x01100001000000C8ull;                                                     // [U:1:200]
constexpr uint64_t kCarol = 0x011000010000012Cull;                                                   // [U:1:300]
// Records that hold this digest carry no kdf value; its absence is what makes them old-form
// records in the tests below.
const char *const kLegacyHash = "e7d1c7b2b12cdd7af9e293c83b454ff41058729fe10cbfd70af4179996c6245d";  // "secret1.pepper"

// Gives each test an empty admin list, an empty ban list and a drained print capture on top of the
// scratch home. Tests put records in the config file, load them, run console lines through As or
// Console, and then check both the printed text and, after another load, what reached the file.
class AdminCommandsTest : public fs_test::FsTest {
 protected:
  // Runs once for the suite, so what it initialises is shared by the tests; per-test state belongs
  // in SetUp. The guard allows for another suite in the same process having initialised the crypto
  // already.
  static void SetUpTestSuite() {
    FsTest::SetUpTestSuite();
    if (!Sec_Initialized()) Sec_Init();  // as the program does at start
    Auth_Init();
  }
  // The base class comes first because the scratch home has to exist before the program starts on
  // it. The lists are cleared after Start, and the last Take throws away what was printed so far,
  // so a test captures only its own output.
  void SetUp() override {
    FsTest::SetUp();
    MinimalMain();
    Start();
    Cmd_ResetInvokerInfo();
    Auth_ClearAdminList();
    SV_ClearBans();
    print_capture::Take();
  }
  // The invoker is global to the process. It is reset here as well as in As, because a test body
  // that stops at a failed ASSERT still reaches TearDown.
  void TearDown() override {
    Cmd_ResetInvokerInfo();
    FsTest::TearDown();
  }

  // Reads the disk on each call, so a test sees what the last command wrote, not what is loaded in
  // memory.
  std::string File() const { return fs_test::ReadOSFile(home_ + "/nvconfig_v3.dat"); }
  // Changes only the file. The accounts in it take effect at the next NV_LoadConfig.
  void WriteFile(const std::string &text) const { fs_test::WriteFile(home_ + "/nvconfig_v3.dat", text); }

  // Runs a console line as the given invoker; returns what it printed, without the lines of the
  // configuration loads that the changing commands make.
  static std::string As(int power, uint64_t id, const std::string &line) {
    Cmd_SetCurrentInvokerInfo(power, -1, id, id ? "someadmin" : "console");
    // Drops output left from earlier calls, so that the returned text belongs to this line alone.
    print_capture::Take();
    Cmd_ExecuteString(line.c_str());
    Cmd_ResetInvokerInfo();
    std::string printed = print_capture::Take();
    for (const char *loaded : {"loading nvconfig_v3.dat\n", "Loaded nvconfig_v3.dat 0 errors\n"}) {
      // Searches again from the start after each erase, so repeated loads are all stripped. Only a
      // load with 0 errors matches: one that reports errors stays in the text and fails the exact
      // comparisons.
      for (size_t at; (at = printed.find(loaded)) != std::string::npos;) printed.erase(at, strlen(loaded));
    }
    return printed;
  }
  // Power 100 with ID 0 is an invoker without an account. The ID matters as much as the power:
  // this invoker may create an account of power 100, while Alice's ID at power 100 is refused.
  static std::string Console(const std::string &line) { return As(100, 0, line); }

  // Three accounts in the file, written by the server itself.
  void ThreeAdmins() {
    // The powers are spaced so that Bob (90) outranks Carol (40) and is outranked by Alice (95).
    // No record has a password, so a test that needs a login must set one first.
    WriteFile("\\type\\authAdmin\\power\\95\\username\\alice\\steamid\\" + std::to_string(kAlice) +
              "\\\n\\type\\authAdmin\\power\\90\\username\\bob\\steamid\\" + std::to_string(kBob) +
              "\\\n\\type\\authAdmin\\power\\40\\username\\carol\\steamid\\" + std::to_string(kCarol) + "\\\n");
    NV_LoadConfig();
  }
};

TEST_F(AdminCommandsTest, PasswordFormsGiveTheirKnownAnswers) {
  char hash[AUTH_HEX_DIGEST];
  ASSERT_TRUE(Auth_HashPassword("password", "salt", "pbkdf2-sha256:1", 0, hash));
  EXPECT_STREQ(hash, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
  ASSERT_TRUE(Auth_HashPassword("password", "salt", "pbkdf2-sha256:2", 0, hash));
  EXPECT_STREQ(hash, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43");
  // This answer holds for the current round count only. Changing AUTH_KDF_CURRENT needs a new
  // digest here.
  ASSERT_TRUE(Auth_HashPassword("hunter22", "0123456789abcdef0123456789abcdef", AUTH_KDF_CURRENT, 0, hash));
  EXPECT_STREQ(hash, "3aece93f8b3aab1f42dff76d8278f383bcb063fa3041d924053a4843fb7a3f5e");
  // An empty form selects the older hash, with 256 in the fourth argument; the PBKDF2 calls pass 0
  // there.
  ASSERT_TRUE(Auth_HashPassword("secret1", "pepper", "", 256, hash));
  EXPECT_STREQ(hash, kLegacyHash);
  // In turn: no round count, zero rounds, a count that is too large, another algorithm's name, and
  // a count followed by a stray character. Each must be refused, not read as the nearest valid
  // form.
  for (const char *unknown :
       {"pbkdf2-sha256:", "pbkdf2-sha256:0", "pbkdf2-sha256:99999999", "bcrypt", "pbkdf2-sha256:1x"}) {
    EXPECT_FALSE(Auth_HashPassword("password", "salt", unknown, 0, hash)) << unknown;
  }
  // The round count stands in the form string and in a constant of its own; the two must agree.
  EXPECT_EQ(Auth_KdfRounds(AUTH_KDF_CURRENT), AUTH_PBKDF2_ITERATIONS);
}

TEST_F(AdminCommandsTest, AnOldFormRecordLogsInOnceAndIsRewrittenInTheNewForm) {
  WriteFile("\\type\\authAdmin\\power\\80\\password\\" + std::string(kLegacyHash) +
            "\\salt\\pepper\\username\\Alice\\undercover\\1\\steamid\\" + std::to_string(kAlice) + "\\\n");
  NV_LoadConfig();
  // The refused login comes first, while the record is still in the old form, to show that only a
  // successful login rewrites it.
  EXPECT_EQ(Auth_Authorize("alice", "secret2"), -1);
  EXPECT_EQ(File().find("kdf"), std::string::npos) << "a refused login changes nothing";
  const int index = Auth_Authorize("ALICE", "secret1");
  ASSERT_GE(index, 0);
  const authAdmin_t *a = Auth_GetAdminFromIndex(index);
  EXPECT_STREQ(a->kdf, AUTH_KDF_CURRENT);
  // Two hex digits per byte. The rewrite makes a new salt instead of keeping the old one.
  EXPECT_EQ(strlen(a->salt), 2u * AUTH_PBKDF2_SALT_BYTES);
  EXPECT_EQ(strlen(a->passwordHash), 64u);
  EXPECT_STRNE(a->passwordHash, kLegacyHash);
  const std::string file = File();
  // Also fixes the order of the fields and shows that the name's case, the undercover flag and the
  // ID survive the rewrite, with kdf as the last pair.
  EXPECT_NE(file.find(std::string("\\salt\\") + a->salt + "\\username\\Alice\\undercover\\1\\steamid\\" +
                      std::to_string(kAlice) + "\\kdf\\" AUTH_KDF_CURRENT "\\\n"),
            std::string::npos)
      << file;
  // Read back from the file, the new form verifies and the old hash is gone.
  NV_LoadConfig();
  EXPECT_GE(Auth_Authorize("alice", "secret1"), 0);
  EXPECT_EQ(Auth_Authorize("alice", "secret2"), -1);
  EXPECT_EQ(File().find(kLegacyHash), std::string::npos);
}

TEST_F(AdminCommandsTest, RecordsWithoutAPasswordOrWithAnUnknownFormNeverMatch) {
  // An empty stored hash means that no password was set; an empty attempt must not count as equal
  // to it.
  ASSERT_EQ(Auth_AddAdminToList("nopass", "", "", 50, kAlice, 0), 1);
  EXPECT_EQ(Auth_Authorize("nopass", ""), -1);
  EXPECT_EQ(Auth_Authorize("nopass", "."), -1);
  char hash[AUTH_HEX_DIGEST];
  ASSERT_TRUE(Auth_HashPassword("goodpass", "s", "pbkdf2-sha256:1", 0, hash));
  // The digest is the right one for this password, so the refusal can come only from the form's
  // name, which the server does not know.
  ASSERT_EQ(Auth_AddAdminToList("future", hash, "s", 50, kBob, 0, "argon2id"), 1);
  EXPECT_EQ(Auth_Authorize("future", "goodpass"), -1);
  EXPECT_EQ(Auth_Authorize("nobody", "goodpass"), -1);
}

// What a login's time could tell: whether the name has an account, and in which form. Every check
// derives the current form once (an unknown name, a wrong password, an old-form record).
TEST_F(AdminCommandsTest, ALoginTakesAsLongWhateverTheNameAndTheAccountsForm) {
  ASSERT_EQ(Auth_AddAdminToList("old", kLegacyHash, "pepper", 50, kBob, 0), 1);
  char hash[AUTH_HEX_DIGEST];
  ASSERT_TRUE(Auth_HashPassword("goodpass", "salt", AUTH_KDF_CURRENT, 0, hash));
  ASSERT_EQ(Auth_AddAdminToList("current", hash, "salt", 50, kAlice, 0, AUTH_KDF_CURRENT), 1);
  // Takes the shorter of two runs, which leaves out a run slowed by other load on the machine. The
  // attempts must fail: a successful login would rewrite the old-form record and the next run
  // would time the wrong form.
  auto fastest = [](const char *name) {
    double best = 1e9;
    for (int run = 0; run < 2; ++run) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(Auth_Authorize(name, "wrongpass"), -1);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
  };
  const double known = fastest("current");
  // Only a lower bound, kept loose against noise: if the known name takes 100 ms, the others must
  // take more than 40 ms. A path that skipped the derivation would fall far below that.
  EXPECT_GT(fastest("nobody"), 0.4 * known);
  EXPECT_GT(fastest("old"), 0.4 * known);
}

TEST_F(AdminCommandsTest, AddAdminHonoursThePowersOfTheInvokerAndTheAccount) {
  ThreeAdmins();
  // The rows run in order on the same accounts, so a row sees what earlier ones added or changed.
  // The limit is strict: at power 90 Bob may not create an account of 90 but may create one of 89.
  struct {
    int power;
    uint64_t invoker;
    std::string line;
    std::string printed;
  } cases[] = {
      {90, kBob, "AdminAddAdmin [U:1:400] 90",
       "^1Error: Creating an admin which has more or equal to your own powerpoints is forbidden :)\n"
       "You should be able to use Rcon if you are permitted to do this.\n"},
      {90, kBob, "AdminAddAdmin [U:1:400] 89",
       "Added a new admin with name [U:1:400], SteamId [U:1:400] and power 89\n"},
      {90, kBob, "AdminAddAdmin [U:1:200] 50",
       "^1Error: Modifiying your own powerpoints is forbidden :)\n"
       "You should be able to use Rcon if you are permitted to do this.\n"},
      {90, kBob, "AdminAddAdmin [U:1:100] 50",
       "^1Error: Changing an admin who has more or equal to your own powerpoints is forbidden :)\n"
       "You should be able to use Rcon if you are permitted to do this.\n"},
      {90, kBob, "AdminAddAdmin [U:1:300] 60", "Updated an admin with name carol, SteamId [U:1:300] and power 60\n"},
      {100, kAlice, "AdminAddAdmin [U:1:500] 100",
       "^1Error: Creating an admin which has more or equal to your own powerpoints is forbidden :)\n"
       "You should be able to use Rcon if you are permitted to do this.\n"},
      {100, 0, "AdminAddAdmin [U:1:500] 100",
       "Added a new admin with name [U:1:500], SteamId [U:1:500] and power 100\n"},
      {100, 0, "AdminAddAdmin nobody 50", "No such player with a valid SteamID found.\n"},
      {100, 0, "AdminAddAdmin [U:1:600] 0", ""},  // the usage, checked below
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    const std::string printed = As(c.power, c.invoker, c.line);
    if (c.printed.empty()) {
      // rfind with position 0 can match only at the start, so this is a prefix test and leaves the
      // rest of the usage text open.
      EXPECT_EQ(printed.rfind("Usage: AdminAddAdmin <user> <power>\n", 0), 0u) << printed;
    } else {
      EXPECT_EQ(printed, c.printed);
    }
  }
  // Loads the file again, so the powers below are the saved ones. 0x190 is 400 and 0x1F4 is 500,
  // the accounts that the table added; Alice still has 95 because the row that aimed at her was
  // refused.
  NV_LoadConfig();
  EXPECT_EQ(Auth_GetClPowerBySteamID(0x0110000100000190ull), 89);
  EXPECT_EQ(Auth_GetClPowerBySteamID(kCarol), 60) << "the update also lowers a power";
  EXPECT_EQ(Auth_GetClPowerBySteamID(kAlice), 95);
  EXPECT_EQ(Auth_GetClPowerBySteamID(0x01100001000001F4ull), 100);
  EXPECT_EQ(Auth_Authorize("[U:1:400]", ""), -1) << "a new account has no password";
}

TEST_F(AdminCommandsTest, AddAdminTakesTheIdAndNameOfAConnectedPlayer) {
  ThreeAdmins();
  server_test::RegisterServerCvars();
  memset(&svs, 0, sizeof(svs));
  Cvar_SetInt(sv_maxclients, 8);
  // With the server marked as running, users are also looked up among the players. That is why the
  // unknown name at the end prints one line more than it does in the test above.
  Cvar_SetBool(com_sv_running, qtrue);
  // Players in slots 4 to 7 with the IDs [U:1:1000] to [U:1:1003].
  const char *const names[] = {"NewPlayer", "CAROL", "Dan", "Al"};
  for (int i = 0; i < 4; ++i) {
    client_s &cl = svs.clients[4 + i];
    cl.state = CS_ACTIVE;
    Ar_strncpyz(cl.name, names[i], sizeof(cl.name));
    // 0x3E8 is 1000, so slot 4 holds [U:1:1000] and slot 7 holds [U:1:1003].
    cl.steamId = 0x01100001000003E8ull + static_cast<uint64_t>(i);
  }
  // Part of a name in any case finds the player; the account gets the full name and the player's
  // own ID.
  EXPECT_EQ(Console("AdminAddAdmin newpl 30"),
            "Added a new admin with name NewPlayer, SteamId [U:1:1000] and power 30\n");
  // A name that another account holds is not taken: the account is named by its ID.
  EXPECT_EQ(Console("AdminAddAdmin 5 30"), "Added a new admin with name [U:1:1001], SteamId [U:1:1001] and power 30\n");
  // Three characters make an account name, two do not.
  EXPECT_EQ(Console("AdminAddAdmin 6 30"), "Added a new admin with name Dan, SteamId [U:1:1002] and power 30\n");
  EXPECT_EQ(Console("AdminAddAdmin 7 30"), "Added a new admin with name [U:1:1003], SteamId [U:1:1003] and power 30\n");
  EXPECT_EQ(Console("AdminAddAdmin nobody 30"),
            "Player nobody is not on the server\nNo such player with a valid SteamID found.\n");
  // These are globals that TearDown does not restore. The checks above are EXPECTs, which do not
  // end the test, so this cleanup is reached even when one fails.
  Cvar_SetBool(com_sv_running, qfalse);
  memset(&svs, 0, sizeof(svs));
  NV_LoadConfig();
  EXPECT_STREQ(Auth_GetNameBySteamID(0x01100001000003E8ull), "NewPlayer");
}

TEST_F(AdminCommandsTest, ChangingAndRemovingNeedMorePowerThanTheAccount) {
  ThreeAdmins();
  const std::string outranked =
      "^1Error: Changing an admin who has more or equal to your own powerpoints is forbidden :)\n"
      "You should be able to use Rcon if you are permitted to do this.\n";
  EXPECT_EQ(As(90, kBob, "AdminChangePassword alice newpass1"), outranked);
  EXPECT_EQ(As(90, kBob, "AdminRemoveAdmin alice"), outranked);
  EXPECT_EQ(As(95, kAlice, "AdminChangePassword carol shrt"),
            "Error: the new password must have at least 6 characters\n");
  EXPECT_EQ(As(95, kAlice, "AdminChangePassword carol carolpass"), "Password changed\n");
  EXPECT_EQ(As(95, kAlice, "AdminChangePassword nobody carolpass"), "Admin nobody not found.\n");
  EXPECT_EQ(As(95, kAlice, "AdminChangePassword carol").rfind("Usage: AdminChangePassword <user> <newPassword>\n", 0),
            0u);
  NV_LoadConfig();
  const int carol = Auth_Authorize("carol", "carolpass");
  ASSERT_GE(carol, 0);
  EXPECT_STREQ(Auth_GetAdminFromIndex(carol)->kdf, AUTH_KDF_CURRENT);
  // The password must not appear in the file as plain text.
  EXPECT_EQ(File().find("carolpass"), std::string::npos);

  EXPECT_EQ(Console("AdminRemoveAdmin [U:1:100]"), "Removed alice from the list of admins\n");
  EXPECT_EQ(Console("AdminRemoveAdmin alice"), "Admin alice not found.\n");
  NV_LoadConfig();
  // 1 is the power reported for an ID that has no account.
  EXPECT_EQ(Auth_GetClPowerBySteamID(kAlice), 1);
  EXPECT_EQ(Auth_GetClPowerBySteamID(kBob), 90);
}

TEST_F(AdminCommandsTest, ChangePasswordIsForTheInvokersOwnAccount) {
  ThreeAdmins();
  EXPECT_EQ(Console("AdminChangePassword bob bobsecret"), "Password changed\n");
  // The console has ID 0 and so no account of its own to change.
  EXPECT_EQ(Console("ChangePassword bobsecret newsecret"),
            "This command can not be used from this place\nYou have no account it seems\n");
  EXPECT_EQ(As(50, 0x0110000100000999ull, "ChangePassword bobsecret newsecret"),
            "Error: No such name has been found. It seems like you aren't an admin.\n");
  EXPECT_EQ(As(90, kBob, "ChangePassword wrongsecret newsecret"), "Error: Your old password doesn't match\n");
  // Five characters, one below the minimum. The old password is right here, so the length alone
  // causes the refusal.
  EXPECT_EQ(As(90, kBob, "ChangePassword bobsecret short"),
            "Error: the new password must have at least 6 characters\n");
  EXPECT_EQ(As(90, kBob, "ChangePassword bobsecret"),
            "Usage: ChangePassword <oldPassword> <newPassword>\nUse this command to change your current password to a "
            "new one\n");
  EXPECT_EQ(As(90, kBob, "ChangePassword bobsecret newsecret"), "Password changed\n");
  EXPECT_EQ(Auth_Authorize("bob", "bobsecret"), -1);
  EXPECT_GE(Auth_Authorize("bob", "newsecret"), 0);
  // An account without a password cannot set one this way: no old password matches.
  EXPECT_EQ(As(40, kCarol, "ChangePassword anything newsecret"), "Error: Your old password doesn't match\n");
}

TEST_F(AdminCommandsTest, ListAdminsAndCommandPowers) {
  ThreeAdmins();
  EXPECT_EQ(Console("AdminListAdmins"),
            "------- Admins: -------\n"
            "   1:   Name: alice, Power: 95, SteamId: [U:1:100]\n"
            "   2:   Name: bob, Power: 90, SteamId: [U:1:200]\n"
            "   3:   Name: carol, Power: 40, SteamId: [U:1:300]\n"
            "---------------------------------\n");
  EXPECT_EQ(Console("AdminChangeCommandPower AdminListAdmins 70"),
            "changed required power of cmd: AdminListAdmins to new power: 70\n");
  EXPECT_EQ(Cmd_GetPower("AdminListAdmins"), 70);
  NV_LoadConfig();
  EXPECT_EQ(Cmd_GetPower("AdminListAdmins"), 70) << "written to the file";
  EXPECT_EQ(Console("AdminChangeCommandPower no_such_command 70"),
            "Failed to change power of cmd: no_such_command Maybe this is not a valid command.\n");
  EXPECT_EQ(Console("AdminChangeCommandPower AdminListAdmins 101").rfind("Usage: AdminChangeCommandPower", 0), 0u);
  // SetUp clears admins and bans but not command powers, so the test sets 80 itself and does not
  // leave 70 behind for later tests.
  Cmd_SetPower("AdminListAdmins", 80);
  NV_WriteConfig();
}

TEST_F(AdminCommandsTest, LookupsByNameAndIdAndSessions) {
  ThreeAdmins();
  EXPECT_EQ(Auth_GetSteamID("BOB"), kBob);
  EXPECT_EQ(Auth_GetSteamID("[U:1:200]"), kBob);
  EXPECT_EQ(Auth_GetSteamID("[U:1:201]"), 0u) << "an individual id that no account has";
  EXPECT_EQ(Auth_GetSteamID("stranger"), 0u);
  EXPECT_STREQ(Auth_GetNameBySteamID(kCarol), "carol");
  EXPECT_EQ(Auth_GetNameBySteamID(0), nullptr);
  Auth_UpdateName(kCarol, "caroline");
  EXPECT_STREQ(Auth_GetNameBySteamID(kCarol), "caroline");

  EXPECT_EQ(Console("AdminChangePassword bob bobsecret"), "Password changed\n");
  EXPECT_EQ(Auth_GetSessionId("bob", "wrong"), nullptr);
  const char *session = Auth_GetSessionId("bob", "bobsecret");
  ASSERT_NE(session, nullptr);
  // Copied before the next login, which gives the account a new ID.
  const std::string id = session;
  EXPECT_EQ(id.size(), 64u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(std::string(Auth_GetSessionId("bob", "bobsecret")), id) << "every login gets a fresh id";
  // Two more logins have replaced the first ID, so the current one is read from the account.
  const std::string current = Auth_GetByUsername("bob")->sessionId;
  ASSERT_NE(Auth_FindSessionID(current.c_str()), nullptr);
  EXPECT_EQ(Auth_FindSessionID(current.c_str())->steamId, kBob);
  // The same ID without its first character: 63 of 64 digits must not match.
  EXPECT_EQ(Auth_FindSessionID(current.substr(1).c_str()), nullptr);
  std::string upper = current;
  for (char &ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  EXPECT_NE(Auth_FindSessionID(upper.c_str()), nullptr) << "compared in any case";
  Auth_WipeSessionId("bob");
  EXPECT_EQ(Auth_FindSessionID(current.c_str()), nullptr);
}

TEST_F(AdminCommandsTest, WhitelistsTakeThirtyTwoCommandsPerClientFromOneSharedPool) {
  // SetUp does not clear the whitelists, so both clients start from a known empty state here.
  Auth_ClearWhitelistForClient(3);
  Auth_ClearWhitelistForClient(4);
  // Adds one name more than a client can hold: wl_cmd0 to wl_cmd31 fill the 32 slots and wl_cmd32
  // finds none free.
  for (int i = 0; i < AUTH_WHITELIST_SLOTS + 1; ++i)
    Auth_AddCommandForClientToWhitelist(3, ("wl_cmd" + std::to_string(i)).c_str());
  EXPECT_TRUE(Auth_CanPlayerUseCommand(3, "WL_CMD31"));
  EXPECT_FALSE(Auth_CanPlayerUseCommand(3, "wl_cmd32")) << "a 33rd name is ignored";
  EXPECT_FALSE(Auth_CanPlayerUseCommand(4, "wl_cmd0"));
  // The same name in another case, now held by both clients. Clearing client 3 below must take
  // away its own permission and leave client 4's in place.
  Auth_AddCommandForClientToWhitelist(4, "WL_CMD0");
  EXPECT_TRUE(Auth_CanPlayerUseCommand(4, "wl_cmd0"));
  EXPECT_FALSE(Auth_CanPlayerUseCommand(64, "wl_cmd0"));
  Auth_ClearWhitelistForClient(3);
  EXPECT_FALSE(Auth_CanPlayerUseCommand(3, "wl_cmd0"));
  EXPECT_TRUE(Auth_CanPlayerUseCommand(4, "wl_cmd0"));
}

}  // namespace
