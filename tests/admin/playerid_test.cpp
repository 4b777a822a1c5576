// Player-ID formats: parsing every accepted text form, refusing the near misses, formatting, and
// the GUID-derived player IDs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "admin/admin.h"
#include "admin/sec_crypto.h"
#include "core/arcommon_mem.h"

namespace {

// Checks the conversions between player-ID texts, 64-bit IDs and GUIDs, and the hash calls of the
// crypto module. An ID holds the universe in its top byte, then four bits of type, the instance,
// and the account number in its low half. The constant is the ID that most cases share:
// STEAM_1:1:1234 has account 2 * 1234 + 1 = 2469.
constexpr uint64_t STEAM_1_1_1234 = (static_cast<uint64_t>(0x01100001u) << 32) | 2469u;

class PlayerIdTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A suite can be set up more than once in one process, for example with gtest's repeat option;
    // the flag keeps the memory zone and the crypto module from being set up again.
    static bool initialized = false;
    if (!initialized) {
      Com_InitSmallZoneMemory();
      Sec_Init();
      initialized = true;
    }
  }
};

TEST_F(PlayerIdTest, TextForms) {
  // An ID of 0 means that the text was refused. The brackets may be left out together, but not
  // just one of them, and blanks around the text are ignored. Universe 33 is accepted (0x21 in the
  // top byte), 5 and 40 are not.
  const struct {
    const char *text;
    uint64_t id;
  } cases[] = {
      {"STEAM_1:1:1234", STEAM_1_1_1234},
      {"  STEAM_1:1:1234  ", STEAM_1_1_1234},
      {"STEAM_0:1:1234", (static_cast<uint64_t>(0x01100000u) << 32) | 2469u},
      {"STEAM_2:1:1234", 0},
      {"STEAM_1:1:1234:5", 0},
      {"[U:1:2469]", STEAM_1_1_1234},
      {"U:1:2469", STEAM_1_1_1234},
      {"[U:1:2469:1]", 0},
      {"[X:1:5]", 0},
      {"[G:1:5]", (static_cast<uint64_t>(0x01300001u) << 32) | 5u},
      {"[M:1:5]", (static_cast<uint64_t>(0x01200000u) << 32) | 5u},
      {"[U:5:5]", 0},
      {"[U:40:5]", 0},
      {"[U:33:5]", (static_cast<uint64_t>(0x21100001u) << 32) | 5u},
      {" 76561197960268197 ", STEAM_1_1_1234},
      {"1234", 0},
      {"12345", 0},  // a number, but universe 0: not an ID
      {"[U:1:2469", 0},
      {"", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(SV_SApiStringToID(c.text), c.id) << c.text;
}

TEST_F(PlayerIdTest, Formatting) {
  char text[64];
  SV_SApiSteamIDToString(STEAM_1_1_1234, text, sizeof(text));
  EXPECT_STREQ(text, "[U:1:2469]");
  // The bare account number has neither universe nor type, so it prints as the invalid ID and the
  // number itself is not shown.
  SV_SApiSteamIDToString(2469, text, sizeof(text));
  EXPECT_STREQ(text, "[I:0:0]");
  // The 17 digits and their NUL would fit into 19 bytes, yet the text comes back empty: the
  // capacity is judged without regard to this number's length, and the result is not cut.
  char small[19];
  SV_SApiSteamIDTo64String(STEAM_1_1_1234, small, sizeof(small));
  EXPECT_STREQ(small, "");
  SV_SApiSteamIDTo64String(STEAM_1_1_1234, text, sizeof(text));
  EXPECT_STREQ(text, "76561197960268197");
  EXPECT_EQ(SV_SApiStringToID(text), STEAM_1_1_1234);
  EXPECT_TRUE(SV_SApiSteamIDIndividual(STEAM_1_1_1234));
  EXPECT_TRUE(SV_SApiSteamIDIndividualSteamOnly(STEAM_1_1_1234));
  EXPECT_FALSE(SV_SApiSteamIDIndividual(SV_SApiStringToID("[M:1:5]")));
}

TEST_F(PlayerIdTest, GuidDerivedIds) {
  const std::string guid(32, 'a');
  const uint64_t id = SV_SApiGUID2PlayerID(guid.c_str());
  // 0x20 is universe 32, which marks a derived ID, and the rest reads as an individual account.
  // That is why the general check below accepts it and the Steam-only one does not.
  EXPECT_EQ(id >> 32, 0x20100001u);
  EXPECT_EQ(SV_SApiGUID2PlayerID(guid.c_str()), id);
  EXPECT_NE(SV_SApiGUID2PlayerID(std::string(32, 'b').c_str()), id);
  // One character short of 32 gives 0 and not an ID from a partial GUID.
  EXPECT_EQ(SV_SApiGUID2PlayerID(std::string(31, 'a').c_str()), 0u);
  EXPECT_TRUE(SV_SApiSteamIDIndividual(id));
  EXPECT_FALSE(SV_SApiSteamIDIndividualSteamOnly(id));
}

TEST_F(PlayerIdTest, HashCapacitiesAndErrorNames) {
  const char data[] = "abc";
  char hex[128];
  // The capacity goes in through a pointer, so it is set again before each call. SHA-256 in hex
  // needs 2 * 32 + 1 = 65 bytes, and 64 fails with error 13.
  long cap = 64;
  EXPECT_FALSE(Sec_HashMemory(SEC_HASH_SHA256, data, 3, hex, &cap, qfalse));
  EXPECT_EQ(SecCryptErr, 13);
  cap = 65;
  ASSERT_TRUE(Sec_HashMemory(SEC_HASH_SHA256, data, 3, hex, &cap, qfalse));
  EXPECT_STREQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  cap = sizeof(hex);
  ASSERT_TRUE(Sec_HashMemory(SEC_HASH_TIGER, data, 3, hex, &cap, qfalse));
  EXPECT_EQ(strlen(hex), 48u);
  byte raw[20];
  cap = 19;
  EXPECT_FALSE(Sec_HashMemory(SEC_HASH_SHA1, data, 3, raw, &cap, qtrue));
  EXPECT_EQ(SecCryptErr, 13);
  // The last argument asks for raw bytes: exactly 20 for SHA-1, with no room needed for a NUL.
  cap = 20;
  ASSERT_TRUE(Sec_HashMemory(SEC_HASH_SHA1, data, 3, raw, &cap, qtrue));
  EXPECT_EQ(cap, 20);
  EXPECT_EQ(raw[0], 0xa9);
  EXPECT_STREQ(Sec_CryptErrStr(25), "Unknown error");
  EXPECT_STREQ(Sec_CryptErrStr(13), "CRYPT_MEM");
  // Pins the numbers of the hash kinds, so that reordering them is noticed.
  EXPECT_EQ(SEC_HASH_SHA1, 0);
  EXPECT_EQ(SEC_HASH_SHA256, 1);
  EXPECT_EQ(SEC_HASH_TIGER, 2);
}

}  // namespace
