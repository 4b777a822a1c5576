// Info strings: pair order after sets, case rules of lookup and removal, refusals with their exact
// messages, the size limits of both classes, printing and the escaped form of raw bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/common.h"
#include "core/cvar.h"
#include "core/info.h"
#include "print_capture.h"

namespace {

class InfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    print_capture::Start();
    savedDeveloper_ = com_developer;
  }
  void TearDown() override { com_developer = savedDeveloper_; }
  // Developer-only lines print only while `developer` is non-zero.
  void SetDeveloper(int value) {
    developer_ = cvar_record_t{};
    developer_.current.integer = value;
    com_developer = &developer_;
  }

 private:
  cvar_record_t *savedDeveloper_ = nullptr;
  cvar_record_t developer_{};
};

TEST_F(InfoTest, NewPairsGoInFrontAndAnEmptyValueRemoves) {
  char info[MAX_INFO_STRING] = "\\a\\1";
  Info_SetValueForKey(info, "b", "2");
  EXPECT_STREQ(info, "\\b\\2\\a\\1");
  Info_SetValueForKey(info, "a", "3");  // an existing key moves to the front with its new value
  EXPECT_STREQ(info, "\\a\\3\\b\\2");
  Info_SetValueForKey(info, "b", "");
  EXPECT_STREQ(info, "\\a\\3");
  Info_SetValueForKey(info, "a", "");
  EXPECT_STREQ(info, "");
  EXPECT_EQ(print_capture::Take(), "");
}

TEST_F(InfoTest, LookupIgnoresCaseButRemovalDoesNot) {
  char info[MAX_INFO_STRING] = "\\name\\lower";
  EXPECT_STREQ(Info_ValueForKey(info, "NAME"), "lower");
  Info_RemoveKey(info, "NAME");
  EXPECT_STREQ(info, "\\name\\lower");
  Info_SetValueForKey(info, "NAME", "upper");
  EXPECT_STREQ(info, "\\NAME\\upper\\name\\lower");
  EXPECT_STREQ(Info_ValueForKey(info, "name"), "upper");  // the first pair wins
}

TEST_F(InfoTest, LookupWalksPairs) {
  struct Case {
    const char *info, *key, *want;
  } cases[] = {
      {"\\a\\1\\b\\2", "b", "2"},
      {"a\\1\\b\\2", "a", "1"},  // the leading backslash is optional
      {"\\a\\1\\b\\2", "c", ""},
      {"\\a\\\\b\\2", "a", ""},  // empty value
      {"\\a\\\\b\\2", "b", "2"},
      {"\\a\\1\\b", "b", ""},  // a key without its backslash
      {"\\a\\1\\b\\", "b", ""},
      {"", "a", ""},
      {"\\\\x", "", "x"},
      {"\\a\\1", "a\\1", ""},
  };
  for (const Case &c : cases) EXPECT_STREQ(Info_ValueForKey(c.info, c.key), c.want) << c.info << " [" << c.key << "]";
  EXPECT_STREQ(Info_ValueForKey(nullptr, "a"), "");
  EXPECT_STREQ(Info_ValueForKey("\\a\\1", nullptr), "");
}

TEST_F(InfoTest, ResultsSurviveExactlyOneFurtherLookup) {
  const char *info = "\\a\\first\\b\\second\\c\\third";
  const char *a = Info_ValueForKey(info, "a");
  const char *b = Info_ValueForKey(info, "b");
  EXPECT_STREQ(a, "first");
  EXPECT_STREQ(b, "second");
  const char *c = Info_ValueForKey(info, "c");
  EXPECT_EQ(c, a);
  EXPECT_STREQ(b, "second");
  Info_ValueForKey(info, "missing");  // a failed lookup still takes the next buffer
  EXPECT_STREQ(c, "third");
  EXPECT_STREQ(b, "");
}

TEST_F(InfoTest, OversizeValuesAndKeysAreRefusedByLookup) {
  const std::string atLimit = "\\k\\" + std::string(1022, 'v');
  EXPECT_EQ(std::string(Info_ValueForKey(atLimit.c_str(), "k")), std::string(1022, 'v'));
  EXPECT_EQ(print_capture::Take(), "");

  const std::string overLimit = "\\k\\" + std::string(1023, 'v');
  EXPECT_STREQ(Info_ValueForKey(overLimit.c_str(), "k"), "");
  EXPECT_EQ(print_capture::Take(), "Error: Info_ValueForKey: oversize key in infostring\n");

  // Met during the walk: an oversize value before the key looked for also ends the lookup.
  const std::string before = "\\x\\" + std::string(1100, 'v') + "\\k\\1";
  EXPECT_STREQ(Info_ValueForKey(before.c_str(), "k"), "");
  EXPECT_EQ(print_capture::Take(), "Error: Info_ValueForKey: oversize key in infostring\n");

  const std::string longKey = "\\" + std::string(8191, 'k') + "\\1";
  EXPECT_STREQ(Info_ValueForKey(longKey.c_str(), "k"), "");
  EXPECT_EQ(print_capture::Take(), "Error: Info_ValueForKey: oversize key in infostring\n");
  const std::string keyBelow = "\\" + std::string(8190, 'k') + "\\1";
  EXPECT_STREQ(Info_ValueForKey(keyBelow.c_str(), std::string(8190, 'k').c_str()), "1");
}

TEST_F(InfoTest, RefusedKeysAndValuesLeaveTheStringAndSayWhy) {
  struct Case {
    const char *key, *value;
    const char *warning;
    const char *developerLine;
  } cases[] = {
      {"a\\b", "v", "Can't use keys with a \\\n", "Bad key: a\\b value: v\n"},
      {"k", "v\\w", "Can't use values with a \\\n", "Bad value: v\\w key: k\n"},
      {"a;b", "v", "Can't use keys with a semicolon\n", "Bad key: a;b value: v\n"},
      {"k", "v;w", "Can't use values with a semicolon\n", "Bad value: v;w key: k\n"},
      {"a\"b", "v", "Can't use keys with a \"\n", "Bad key: a\"b value: v\n"},
      {"k", "v\"w", "Can't use values with a \"\n", "Bad value: v\"w key: k\n"},
      // The order of the checks: a backslash in the value is named before a semicolon in the key.
      {"a;b", "v\\w", "Can't use values with a \\\n", "Bad value: v\\w key: a;b\n"},
  };
  for (int developer : {0, 1}) {
    SetDeveloper(developer);
    for (const Case &c : cases) {
      char info[MAX_INFO_STRING] = "\\k\\old";
      Info_SetValueForKey(info, c.key, c.value);
      EXPECT_STREQ(info, "\\k\\old") << c.key << " = " << c.value;
      std::string want = std::string("^3Warning: ") + c.warning + (developer ? std::string("^2") + c.developerLine : "");
      EXPECT_EQ(print_capture::Take(), want) << c.key << " = " << c.value;

      char big[BIG_INFO_STRING] = "\\k\\old";
      BigInfo_SetValueForKey(big, c.key, c.value);
      EXPECT_STREQ(big, "\\k\\old");
      EXPECT_EQ(print_capture::Take(), want);
    }
  }
}

TEST_F(InfoTest, NormalStringLimitIs1023Characters) {
  // 1000 characters besides the pair of the key; its new pair of 30 does not fit, and the old pair
  // of that key is gone.
  const std::string rest = "\\filler\\" + std::string(1000 - 8, 'f');
  const std::string start = "\\key\\old" + rest;
  char info[MAX_INFO_STRING];
  strcpy(info, start.c_str());
  Info_SetValueForKey(info, "key", std::string(25, 'n').c_str());
  EXPECT_EQ(print_capture::Take(), "^3Warning: Info string length exceeded\n");
  EXPECT_EQ(std::string(info), rest);
  EXPECT_STREQ(Info_ValueForKey(info, "key"), "");

  // The largest string that is accepted: 1023 characters.
  char exact[MAX_INFO_STRING] = "";
  std::string value(1023 - 3, 'x');
  Info_SetValueForKey(exact, "k", value.c_str());
  EXPECT_EQ(strlen(exact), 1023u);
  EXPECT_EQ(print_capture::Take(), "");
  // A pair longer than its 1024-byte buffer is reported and cut; into an empty string it still fits.
  char over[MAX_INFO_STRING] = "";
  value += "yz";
  Info_SetValueForKey(over, "k", value.c_str());
  EXPECT_EQ(std::string(over), "\\k\\" + value.substr(0, 1020));
  EXPECT_EQ(print_capture::Take(), "Com_sprintf: Output length 1024 too short, require 1026 bytes.\n");
}

TEST_F(InfoTest, APairPutInFrontOfAFirstPairWithoutBackslashStaysItsOwn) {
  char info[MAX_INFO_STRING] = "name\\Ann\\rate\\9";
  Info_SetValueForKey(info, "ip", "1.2.3.4");
  EXPECT_STREQ(info, "\\ip\\1.2.3.4\\name\\Ann\\rate\\9");
  // One byte more than the string and the pair: a string of 1023 characters is the largest.
  std::string rest = "k\\" + std::string(1023 - 12 - 2, 'v');
  strcpy(info, rest.c_str());
  Info_SetValueForKey(info, "ip", "1.2.3.4");
  EXPECT_EQ(std::string(info), "\\ip\\1.2.3.4\\" + rest);
  strcpy(info, ("k" + rest).c_str());
  Info_SetValueForKey(info, "ip", "1.2.3.4");
  EXPECT_EQ(std::string(info), "k" + rest);
  EXPECT_EQ(print_capture::Take(), "^3Warning: Info string length exceeded\n");
}

TEST_F(InfoTest, AStringOfExactlyTheBufferSizeIsRefused) {
  struct Case {
    bool big;
    int limit;
  };
  for (const Case c : {Case{false, MAX_INFO_STRING}, Case{true, BIG_INFO_STRING}}) {
    for (int extra : {0, 1}) {
      SCOPED_TRACE(std::to_string(c.limit) + (extra ? " one over" : " the largest"));
      // "\a\1" and the new pair "\b\..." together 1023 (8191) characters, or one more.
      std::vector<char> info(static_cast<size_t>(c.limit) + 16, '#');
      strcpy(info.data(), "\\a\\1");
      const std::string value(static_cast<size_t>(c.limit - 1 - 4 - 3 + extra), 'x');
      (c.big ? BigInfo_SetValueForKey : Info_SetValueForKey)(info.data(), "b", value.c_str());
      const std::string printed = print_capture::Take();
      if (extra) {
        EXPECT_STREQ(info.data(), "\\a\\1");
        EXPECT_EQ(printed, "^3Warning: Info string length exceeded\n");
      } else {
        EXPECT_EQ(strlen(info.data()), static_cast<size_t>(c.limit - 1));
        EXPECT_EQ(printed, "");
      }
      EXPECT_EQ(info[static_cast<size_t>(c.limit)], '#') << "nothing written past the buffer";
    }
  }
}

TEST_F(InfoTest, BigStringLimitIs8191Characters) {
  char big[BIG_INFO_STRING] = "\\a\\1";
  std::string value(8191 - 4 - 3, 'x');
  BigInfo_SetValueForKey(big, "b", value.c_str());
  EXPECT_EQ(strlen(big), 8191u);
  EXPECT_EQ(print_capture::Take(), "");
  EXPECT_EQ(std::string(big).substr(0, 3), "\\b\\");

  BigInfo_SetValueForKey(big, "c", "1");
  EXPECT_EQ(print_capture::Take(), "^3Warning: Info string length exceeded\n");
  EXPECT_EQ(strlen(big), 8191u);

  // A normal string refuses what the big one takes.
  char normal[MAX_INFO_STRING] = "\\a\\1";
  Info_SetValueForKey(normal, "b", std::string(1100, 'x').c_str());
  EXPECT_STREQ(normal, "\\a\\1");
}

TEST_F(InfoTest, OversizeStringsWarnAndAreStillProcessed) {
  std::string huge = "\\a\\1" + std::string("\\b\\") + std::string(1100, 'x');
  std::vector<char> info(huge.begin(), huge.end());
  info.resize(BIG_INFO_STRING, '\0');
  Info_SetValueForKey(info.data(), "a", "2");
  EXPECT_EQ(print_capture::Take(),
            "^3Warning: Unexpected error - Info_SetValueForKey: oversize infostring\n"
            "^3Warning: Info string length exceeded\n");
  EXPECT_EQ(std::string(info.data()), huge.substr(4));  // the old pair of the key was removed

  std::string bigger = "\\a\\1\\b\\" + std::string(8200, 'x');
  std::vector<char> big(bigger.begin(), bigger.end());
  big.push_back('\0');
  Info_RemoveKey(big.data(), "a");
  EXPECT_EQ(print_capture::Take(), "Error: Info_RemoveKey: oversize infostring\n");
  EXPECT_EQ(std::string(big.data()), bigger.substr(4));
}

TEST_F(InfoTest, RemoveKeyTakesTheFirstExactMatch) {
  struct Case {
    const char *info, *key, *want;
  } cases[] = {
      {"\\a\\1\\b\\2\\c\\3", "b", "\\a\\1\\c\\3"},
      {"\\a\\1\\b\\2", "a", "\\b\\2"},
      {"a\\1\\b\\2", "a", "\\b\\2"},
      {"\\a\\1\\b\\2", "b", "\\a\\1"},
      {"\\a\\1\\a\\2", "a", "\\a\\2"},
      {"\\a\\1\\b\\2", "A", "\\a\\1\\b\\2"},
      {"\\a\\1\\b\\2", "1", "\\a\\1\\b\\2"},  // values are not keys
      {"\\a\\1\\b\\2", "a\\1", "\\a\\1\\b\\2"},
      {"\\a\\1\\b", "b", "\\a\\1\\b"},
  };
  for (const Case &c : cases) {
    char info[64];
    strcpy(info, c.info);
    Info_RemoveKey(info, c.key);
    EXPECT_STREQ(info, c.want) << c.info << " - " << c.key;
  }
}

TEST_F(InfoTest, ValidateRefusesQuotesAndSemicolons) {
  EXPECT_TRUE(Info_Validate("\\a\\1\\b\\2"));
  EXPECT_FALSE(Info_Validate("\\a\\1;quit"));
  EXPECT_FALSE(Info_Validate("\\a\\\"1\""));
}

TEST_F(InfoTest, PrintListsPairsInAColumn) {
  Info_Print("\\name\\x\\rate");
  EXPECT_EQ(print_capture::Take(),
            "name                 x\n"
            "rate                MISSING VALUE\n");
  Info_Print("\\averyveryverylongkeyname\\v\\k\\");
  EXPECT_EQ(print_capture::Take(),
            "averyveryverylongkeyname v\n"
            "k                    \n");
}

TEST_F(InfoTest, EncodedValuesRoundTripEveryByte) {
  char info[BIG_INFO_STRING] = "";
  const char tab[] = {'A', '\t', 'B'};
  Info_SetEncodedValueForKey(info, "v", tab, 3);
  EXPECT_STREQ(info, "\\v\\A%09B");

  char all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
  info[0] = 0;
  Info_SetEncodedValueForKey(info, "raw", all + 1, 255);  // a value cannot begin a lookup with NUL
  EXPECT_TRUE(Info_Validate(info));
  EXPECT_EQ(print_capture::Take(), "");
  // Lookups stop at 1022 characters: read the encoded text directly.
  const char *encoded = strstr(info, "\\raw\\") + 5;
  char decoded[300];
  int n = Info_Decode(encoded, decoded, sizeof(decoded));
  ASSERT_EQ(n, 255);
  EXPECT_EQ(memcmp(decoded, all + 1, 255), 0);

  // A literal '%' in the raw bytes survives the round trip.
  const char percent[] = {'5', '0', '%', '4', '1'};
  info[0] = 0;
  Info_SetEncodedValueForKey(info, "p", percent, 5);
  char out[16];
  EXPECT_EQ(Info_DecodedValueForKey(info, "p", out, sizeof(out)), 5);
  EXPECT_EQ(std::string(out, 5), "50%41");
}

TEST_F(InfoTest, EncodingIsCutPastItsLimit) {
  std::string raw(5000, '\x01');  // 15000 encoded characters wanted
  char info[BIG_INFO_STRING] = "";
  Info_SetEncodedValueForKey(info, "k", raw.data(), static_cast<int>(raw.size()));
  // Encoding stops once past 8187 characters (8190 here); the pair is then cut to the big limit.
  EXPECT_EQ(print_capture::Take(), "Com_sprintf: Output length 8192 too short, require 8194 bytes.\n");
  EXPECT_EQ(strlen(info), 8191u);
  EXPECT_EQ(std::string(info, 6), "\\k\\%01");
}

TEST_F(InfoTest, DecodeStopsAtTheSizeAndAtACutEscape) {
  struct Case {
    const char *text;
    int size;
    std::string want;
  } cases[] = {
      {"a%41b", 16, "aAb"}, {"%7e%7E", 16, "~~"},   {"abc", 2, "ab"},     {"%4", 16, "\x04"},
      {"x%", 16, std::string("x\0", 2)}, {"%41%42", 1, "A"}, {"", 16, ""}, {"%zz", 16, std::string("\0", 1)},
  };
  for (const Case &c : cases) {
    char out[16];
    int n = Info_Decode(c.text, out, c.size);
    EXPECT_EQ(std::string(out, n), c.want) << c.text;
  }
  EXPECT_EQ(Info_DecodeChar("%3A"), ':');
  EXPECT_EQ(Info_DecodeChar("x3A"), ' ');
}

}  // namespace
