// Configstrings: the store with its index and buffer checks, lower-casing of the upper range, the
// change broadcast whole or split into pieces, the cvar key/value area with its fixed slots and
// overflow, and the serverinfo, systeminfo and asset-list configstrings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/com_dataloaders.h"
#include "core/isolated.h"
#include "server/sv_clients_fixture.h"

namespace {

using sv_clients_test::ServerClientsTest;

// Sets configstrings on a server living inside the test process and judges the result in two ways:
// by reading the slot back and by the commands queued for client slots. Errors come back as text,
// so a refused call is compared like any value. Where one client sees several changes, its earlier
// commands are acknowledged in between, or they would still be listed in the later check.
class ConfigstringTest : public ServerClientsTest {
 protected:
  static std::string Get(int index) {
    char buffer[8192];
    SV_GetConfigstring(index, buffer, sizeof(buffer));
    return buffer;
  }

  // Takes a plain function pointer, so the lambdas passed in cannot capture and declare their
  // buffers inside. The error arrives as a thrown jump with its text in the global
  // com_errorMessage; a body that returns normally gives "no error", which then fails the
  // comparison.
  static std::string DropText(void (*body)()) {
    try {
      body();
    } catch (const ComErrorJump &e) {
      EXPECT_EQ(e.code, ERR_DROP);
      return com_errorMessage;
    }
    return "no error";
  }
};

TEST_F(ConfigstringTest, IndexAndBufferChecks) {
  SV_SetConfigstring(4882, "last");
  EXPECT_EQ(Get(4882), "last");
  EXPECT_EQ(DropText([] { SV_SetConfigstring(4883, "x"); }), "SV_SetConfigstring: bad index 4883\n");
  EXPECT_EQ(DropText([] { SV_SetConfigstring(-1, "x"); }), "SV_SetConfigstring: bad index -1\n");
  EXPECT_EQ(DropText([] {
              char b[4];
              SV_GetConfigstring(4883, b, sizeof(b));
            }),
            "SV_GetConfigstring: bad index 4883\n");
  // Index 3 is valid, so the buffer size of zero is the one thing left to refuse.
  EXPECT_EQ(DropText([] {
              char b[4];
              SV_GetConfigstring(3, b, 0);
            }),
            "SV_GetConfigstring: bufferSize == 0");
}

TEST_F(ConfigstringTest, StoreReadTruncateAndLowerCase) {
  SV_SetConfigstring(7, "Hello World");
  char small[6];
  // Six bytes hold five characters and the terminator, so the value is cut to "Hello".
  SV_GetConfigstring(7, small, sizeof(small));
  EXPECT_STREQ(small, "Hello");
  SV_SetConfigstring(820, "MixedCase");
  SV_SetConfigstring(821, "MixedCase");
  EXPECT_EQ(Get(820), "MixedCase");
  EXPECT_EQ(Get(821), "mixedcase");
  SV_SetConfigstring(7, nullptr);
  EXPECT_EQ(Get(7), "");
  EXPECT_EQ(sv.configstrings[7], sv.emptyConfigString);
}

TEST_F(ConfigstringTest, ReplacedValueReleasesItsStringAndSameValueSendsNothing) {
  client_s *cl = Client(0, CS_ACTIVE);
  SV_SetConfigstring(9, "first value");
  const int firstId = sv.configstrings[9];
  // The slot must hold the only reference, or the string would outlive its replacement and the
  // lookup below would prove nothing.
  ASSERT_EQ(SL_GetRefCount(firstId), 1);
  // One command is still all that is pending after this second set, so an equal value is not sent
  // again.
  SV_SetConfigstring(9, "first value");
  EXPECT_EQ(PendingTexts(cl), std::vector<std::string>{"d 9 first value"});
  Acknowledge(cl);
  SV_SetConfigstring(9, "second");
  EXPECT_EQ(SL_FindString("first value"), 0) << "the old value is still referenced";
  EXPECT_EQ(PendingTexts(cl), std::vector<std::string>{"d 9 second"});
}

struct SplitCase {
  int index;
  int length;
  std::vector<std::pair<char, int>> pieces;  // type and length of each command's text
};

// A command stays within 1022 characters, prefix included: "d 100 " takes 6 and leaves 1016, "x 5
// " takes 4 and leaves 1018. A value that fits goes as one d; a longer one starts with x, ends
// with z and has y between. So 3000 at index 5 becomes 1018 + 1018 + 964, while 2036 is exactly
// two pieces and needs no y.
TEST_F(ConfigstringTest, LongValuesAreSentInPiecesThatJoinToTheValue) {
  const SplitCase cases[] = {
      {100, 1016, {{'d', 1016}}},
      {100, 1017, {{'x', 1016}, {'z', 1}}},
      {5, 3000, {{'x', 1018}, {'y', 1018}, {'z', 964}}},
      {5, 2036, {{'x', 1018}, {'z', 1018}}},
      {4882, 1015, {{'d', 1015}}},
  };
  for (const SplitCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index << " length " << c.length);
    client_s *cl = Client(1, CS_ACTIVE);
    // Clears what the case before left pending. Neighbouring cases on one index also need
    // different values, since an unchanged one sends nothing.
    Acknowledge(cl);
    std::string value;
    // The alphabet repeats every 26 characters and 1018 is no multiple of that: the second piece
    // starts with e, so pieces joined in the wrong order would not match.
    for (int i = 0; i < c.length; i++) value += static_cast<char>('a' + i % 26);
    SV_SetConfigstring(c.index, value.c_str());
    const std::vector<sv_clients_test::Command> sent = Pending(cl);
    ASSERT_EQ(sent.size(), c.pieces.size());
    std::string joined;
    const std::string prefix = " " + std::to_string(c.index) + " ";
    for (size_t i = 0; i < sent.size(); i++) {
      EXPECT_EQ(sent[i].text[0], c.pieces[i].first);
      EXPECT_EQ(sent[i].noLoss, 1);
      ASSERT_EQ(sent[i].text.compare(1, prefix.size(), prefix), 0) << sent[i].text.substr(0, 12);
      const std::string piece = sent[i].text.substr(1 + prefix.size());
      EXPECT_EQ(static_cast<int>(piece.size()), c.pieces[i].second);
      joined += piece;
    }
    EXPECT_EQ(joined, value);
  }
}

TEST_F(ConfigstringTest, ChangesReachOnlyClientsWithAGamestateWhileAMapRuns) {
  client_s *connected = Client(0, CS_CONNECTED);
  client_s *primed = Client(1, CS_PRIMED);
  client_s *active = Client(2, CS_ACTIVE);
  client_s *zombie = Client(3, CS_ZOMBIE);
  SV_SetConfigstring(30, "now");
  EXPECT_TRUE(Pending(connected).empty());
  EXPECT_TRUE(Pending(zombie).empty());
  EXPECT_EQ(PendingTexts(primed), std::vector<std::string>{"d 30 now"});
  EXPECT_EQ(PendingTexts(active), std::vector<std::string>{"d 30 now"});

  Acknowledge(primed);
  // While the map loads a value is stored but not sent. Setting restarting below lets the
  // broadcast through although the state is still SS_LOADING.
  sv.state = SS_LOADING;
  SV_SetConfigstring(31, "loading");
  EXPECT_TRUE(Pending(primed).empty());
  EXPECT_EQ(Get(31), "loading");
  sv.restarting = 1;
  SV_SetConfigstring(31, "restarting");
  EXPECT_EQ(PendingTexts(primed), std::vector<std::string>{"d 31 restarting"});
}

TEST_F(ConfigstringTest, CvarKeepsItsKeySlotWhenItsValueChanges) {
  cvar_record_t *a = Cvar_RegisterString("cstest_alpha", "one", CVAR_CONFIGSTRING, "test");
  Cvar_RegisterString("cstest_beta", "b", CVAR_CONFIGSTRING, "test");
  SV_SetConfig(CS_CVAR_KEYS, CS_CVAR_COUNT, CVAR_CONFIGSTRING);
  int keySlot = -1;
  // The key's slot is searched for, not assumed; its value lies CS_CVAR_COUNT slots higher.
  for (int i = CS_CVAR_KEYS; i < CS_CVAR_KEYS + CS_CVAR_COUNT; i++) {
    if (Get(i) == "cstest_alpha") keySlot = i;
  }
  ASSERT_NE(keySlot, -1);
  EXPECT_EQ(Get(keySlot + CS_CVAR_COUNT), "one");

  Cvar_SetString(a, "two");
  SV_SetConfig(CS_CVAR_KEYS, CS_CVAR_COUNT, CVAR_CONFIGSTRING);
  int keys = 0;
  // Each match adds one, so a key written again into another slot would give 2.
  for (int i = CS_CVAR_KEYS; i < CS_CVAR_KEYS + CS_CVAR_COUNT; i++) keys += Get(i) == "cstest_alpha";
  EXPECT_EQ(keys, 1);
  EXPECT_EQ(Get(keySlot), "cstest_alpha");
  EXPECT_EQ(Get(keySlot + CS_CVAR_COUNT), "two");
}

TEST_F(ConfigstringTest, SecretCvarValuesNeverReachTheKeyArea) {
  Cvar_RegisterString("cstest_secret", "hunter2", CVAR_CONFIGSTRING | CVAR_SECRET, "test");
  SV_SetConfig(CS_CVAR_KEYS, CS_CVAR_COUNT, CVAR_CONFIGSTRING);
  for (int i = CS_CVAR_KEYS; i < CS_CVAR_KEYS + CS_CVAR_COUNT; i++) {
    // The test returns at the key's slot; running off the loop fails it, so a missing key cannot
    // pass as a hidden value.
    if (Get(i) != "cstest_secret") continue;
    EXPECT_EQ(Get(i + CS_CVAR_COUNT), CVAR_SECRET_SHOWN);
    return;
  }
  ADD_FAILURE() << "the cvar has no key slot";
}

TEST_F(ConfigstringTest, FixedNamesTakeTheirNumberAndOthersNeverTakeAFixedNumber) {
  char error[256] = {};
  const char table[] = "20 cstest_fixed\n21 cstest_other_fixed\n";
  ASSERT_GT(CCS_LoadConstantConfigStrings(table, static_cast<int>(sizeof(table) - 1), error, sizeof(error)), 0)
      << error;
  // The table reserves 20 and 21, so this key goes to 22 although both are still empty. Values lie
  // 128 higher, here at 150.
  SV_SetConfigValueForKey(20, 128, "cstest_free", "v1");
  SV_SetConfigValueForKey(20, 128, "cstest_other_fixed", "v2");
  EXPECT_EQ(Get(21), "cstest_other_fixed");
  EXPECT_EQ(Get(21 + 128), "v2");
  EXPECT_EQ(Get(20), "") << "a fixed number went to another name";
  EXPECT_EQ(Get(22), "cstest_free");
  EXPECT_EQ(Get(22 + 128), "v1");
  CCS_LoadConstantConfigStrings("", 0, error, sizeof(error));
}

TEST_F(ConfigstringTest, FullKeyAreaIsFatalAfterListingTheKeys) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Slots 300 and 301 take k1 and k2; k3 finds no room and ends the process with code 1. This runs
  // in a child process, whose error output is matched against the pattern.
  EXPECT_EXIT(
      {
        zarvo_test::IsolateOutput();
        SV_SetConfigValueForKey(300, 2, "k1", "a");
        SV_SetConfigValueForKey(300, 2, "k2", "b");
        SV_SetConfigValueForKey(300, 2, "k3", "c");
      },
      testing::ExitedWithCode(1),
      "Overflow at config string start value of 300: key values printed below\n300: [0-9]+ \\( k1 \\)\n301: "
      "[0-9]+ \\( k2 \\)\n(.|\n)*SV_SetConfigValueForKey: overflow");
}

TEST_F(ConfigstringTest, SystemInfoNamesAnEmptyModFolder) {
  Cvar_RegisterString("cstest_sys", "on", CVAR_SYSTEMINFO, "test");
  cvar_modifiedFlags |= CVAR_SYSTEMINFO;
  SV_SetSystemInfoConfig();
  const std::string info = Get(CS_SYSTEMINFO);
  EXPECT_NE(info.find("\\cstest_sys\\on"), std::string::npos) << info;
  // The pair is ten characters long, so this pins it to the very end of the string.
  EXPECT_EQ(info.substr(info.size() - 10), "\\fs_game\\\\");
  EXPECT_EQ(cvar_modifiedFlags & CVAR_SYSTEMINFO, 0);

  // A systeminfo near the client's limit gets no empty mod folder added.
  cvar_record_t *big = Cvar_RegisterString("cstest_sys_big", "", CVAR_SYSTEMINFO, "test");
  // The filler is sized from the first result: with an info of 100 characters it would be 919
  // long.
  Cvar_SetString(big, std::string(1024 - static_cast<int>(info.size()) - 5, 'q').c_str());
  // Discards earlier output, so the message found below comes from the next call.
  Printed();
  SV_SetSystemInfoConfig();
  EXPECT_EQ(Get(CS_SYSTEMINFO).find("fs_game"), std::string::npos);
  EXPECT_NE(Printed().find("Info string length exceeded\nkey: fs_game\nInfo string:\n"), std::string::npos);
  Cvar_SetString(big, "");
}

TEST_F(ConfigstringTest, SaveSystemInfoFillsServerinfoAndClearsTheModifiedBits) {
  Cvar_RegisterString("cstest_info", "shown", CVAR_SERVERINFO, "test");
  // All four bits are raised first, so finding them at zero shows that the call cleared them.
  cvar_modifiedFlags |= CVAR_SERVERINFO | CVAR_SCRIPTINFO | CVAR_CONFIGSTRING | CVAR_SYSTEMINFO;
  SV_SaveSystemInfo();
  EXPECT_NE(Get(CS_SERVERINFO).find("\\cstest_info\\shown"), std::string::npos);
  EXPECT_EQ(cvar_modifiedFlags & (CVAR_SERVERINFO | CVAR_SCRIPTINFO | CVAR_CONFIGSTRING | CVAR_SYSTEMINFO), 0);
}

TEST_F(ConfigstringTest, AssetListCarriesTheVersion) {
  SV_BuildXAssetCSString();
  EXPECT_EQ(Get(CS_ASSETLIST), "trq21 ");
}

}  // namespace
