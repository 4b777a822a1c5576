// The admin list: which configuration lines it takes or refuses, how a known Steam ID is updated,
// the 512-record limit, the written lines and the power lookup.
#include <gtest/gtest.h>

#include <string>

#include "admin/admin.h"
#include "core/common.h"
#include "tests/core/print_capture.h"

namespace {

constexpr uint64_t kAlice = 76561197960287930ull;
constexpr uint64_t kUidBase = 0x01100001ull << 32;

class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    print_capture::Start();
    Auth_ClearAdminList();
  }
  static std::string Written(int size = 65536) {
    std::string buffer(size, '\0');
    Auth_WriteAdminConfig(buffer.data(), size);
    return buffer.c_str();
  }
};

TEST_F(AuthTest, ConfigurationLinesTakenOrRefused) {
  struct {
    const char *line;
    int accepted;
    uint64_t steamid;  // looked up afterwards
    int power;         // expected power of that id
  } cases[] = {
      {"\\type\\authAdmin\\power\\80\\username\\alice\\steamid\\76561197960287930\\", 1, kAlice, 80},
      {"\\power\\40\\username\\numbered\\uid\\1234\\", 1, kUidBase | 1234, 40},
      {"\\power\\40\\username\\zero\\uid\\0\\", 0, kUidBase, 1},
      {"\\power\\40\\username\\negative\\uid\\-5\\", 0, kUidBase | 0xFFFFFFFBu, 1},
      {"\\power\\40\\username\\signed\\steamid\\-1\\", 0, 0xFFFFFFFFFFFFFFFFull, 1},
      {"\\power\\101\\username\\mighty\\steamid\\77\\", 0, 77, 1},
      {"\\power\\100\\username\\top\\steamid\\78\\", 1, 78, 100},
      {"\\power\\50\\steamid\\79\\", 0, 79, 1},                    // no user name
      {"\\power\\50\\username\\ALICE\\steamid\\80\\", 0, 80, 1},   // taken, in any letter case
      {"\\power\\50\\username\\semi;colon\\steamid\\81\\", 0, 81, 1},  // would not survive the file
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    print_capture::Take();
    EXPECT_EQ(Auth_InfoAddAdmin(c.line), c.accepted);
    // A line that names no account (no usable steamid or uid) is refused without a message.
    const std::string line = c.line;
    const bool namesAccount = line.find("uid\\0") == std::string::npos && line.find("uid\\-") == std::string::npos &&
                              line.find("steamid\\-") == std::string::npos;
    EXPECT_EQ(print_capture::Take(),
              c.accepted || !namesAccount ? "" : "Error: duplicated username or bad power or too many admins\n");
    EXPECT_EQ(Auth_GetClPowerBySteamID(c.steamid), c.power);
  }
  EXPECT_EQ(Auth_GetClPowerBySteamID(0), 1);
}

TEST_F(AuthTest, AKnownSteamIdIsUpdated) {
  ASSERT_EQ(Auth_AddAdminToList("alice", "hash1", "salt1", 60, kAlice, 0), 1);
  ASSERT_EQ(Auth_AddAdminToList("alice2", "hash2", "", 40, kAlice, 1), 1);
  EXPECT_EQ(Auth_GetClPowerBySteamID(kAlice), 60) << "a lower power does not replace a higher one";
  EXPECT_EQ(Written(),
            "\n//Admins authorization data\n"
            "\\type\\authAdmin\\power\\60\\password\\hash1\\salt\\salt1\\username\\alice2\\undercover\\1\\steamid\\"
            "76561197960287930\\\n")
      << "the password changes only together with a salt";
  ASSERT_EQ(Auth_AddAdminToList("alice3", "hash3", "salt3", 90, kAlice, 0), 1);
  EXPECT_EQ(Auth_GetClPowerBySteamID(kAlice), 90);
  EXPECT_NE(Written().find("\\password\\hash3\\salt\\salt3\\username\\alice3\\undercover\\0\\"), std::string::npos);
}

TEST_F(AuthTest, AnUpdateNeverTakesTheNameOfAnotherAccount) {
  ASSERT_EQ(Auth_AddAdminToList("first", "", "", 10, 100, 0), 1);
  ASSERT_EQ(Auth_AddAdminToList("second", "", "", 10, 200, 0), 1);
  // The account of ID 100 stands before the one named "second": renamed, it would make two
  // accounts of one name, and the file would lose one of them at its next load.
  EXPECT_EQ(Auth_AddAdminToList("SECOND", "", "", 50, 100, 0), 0);
  Auth_UpdateName(100, "second");
  EXPECT_STREQ(Auth_GetNameBySteamID(100), "first");
  EXPECT_EQ(Auth_GetClPowerBySteamID(100), 10);
  EXPECT_EQ(Auth_AddAdminToList("First", "", "", 50, 100, 0), 1) << "its own name in another case";
  EXPECT_STREQ(Auth_GetNameBySteamID(100), "First");
}

TEST_F(AuthTest, FieldsThatWouldForgeRecordsAreRefused) {
  const char *bad[] = {"a\\power\\100", "line\nbreak", "quo\"te", "semi;colon", "tab\there"};
  for (const char *field : bad) {
    SCOPED_TRACE(field);
    EXPECT_EQ(Auth_AddAdminToList(field, "", "", 10, 500, 0), 0);
    EXPECT_EQ(Auth_AddAdminToList("ok", field, "salt", 10, 501, 0), 0);
    EXPECT_EQ(Auth_AddAdminToList("ok", "hash", field, 10, 502, 0), 0);
  }
  EXPECT_EQ(Written(), "\n//Admins authorization data\n");
}

TEST_F(AuthTest, TheListHolds512AdminsAndClearingEmptiesIt) {
  for (int i = 0; i < MAX_AUTH_ADMINS; ++i) {
    ASSERT_EQ(Auth_AddAdminToList(("admin" + std::to_string(i)).c_str(), "", "", 5, 1000 + i, 0), 1) << i;
  }
  EXPECT_EQ(Auth_AddAdminToList("one_too_many", "", "", 5, 5000, 0), 0);
  EXPECT_EQ(Auth_AddAdminToList("admin7", "", "", 9, 1007, 0), 1) << "updates still work on a full list";
  EXPECT_EQ(Auth_GetClPowerBySteamID(1000 + 511), 5);
  Auth_ClearAdminList();
  EXPECT_EQ(Auth_GetClPowerBySteamID(1000 + 511), 1);
  EXPECT_EQ(Auth_AddAdminToList("one_too_many", "", "", 5, 5000, 0), 1);
  EXPECT_EQ(Written(), "\n//Admins authorization data\n"
                       "\\type\\authAdmin\\power\\5\\password\\\\salt\\\\username\\one_too_many\\undercover\\0\\"
                       "steamid\\5000\\\n");
  // Every record of the full list was emptied: the list fills up to its limit again.
  for (int i = 1; i < MAX_AUTH_ADMINS; ++i) {
    ASSERT_EQ(Auth_AddAdminToList(("again" + std::to_string(i)).c_str(), "", "", 5, 9000 + i, 0), 1) << i;
  }
  EXPECT_EQ(Auth_AddAdminToList("admin7", "", "", 5, 1007, 0), 0);
  EXPECT_EQ(Auth_GetAdminFromIndex(MAX_AUTH_ADMINS - 1)->steamId, 9000u + MAX_AUTH_ADMINS - 1);
}

TEST_F(AuthTest, WritingIsBoundedByTheBuffer) {
  ASSERT_EQ(Auth_AddAdminToList("alice", "h", "s", 1, kAlice, 0), 1);
  std::string full = Written();
  for (int size : {1, 10, 40, static_cast<int>(full.size())}) {
    std::string cut = Written(size);
    EXPECT_EQ(cut, full.substr(0, size - 1)) << size;
  }
}

}  // namespace
