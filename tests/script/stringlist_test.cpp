// The script string table: interning and reference counts, owners, long and raw strings, lower
// case, number texts, canonical file names, hash chains, exhaustion, two threads at once, and the
// game's constant strings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/common.h"
#include "core/isolated.h"
#include "core/sys_thread.h"
#include "script/scr_memorytree.h"
#include "script/scr_compile_pub.h"
#include "script/scr_compiler.h"
#include "script/scr_variable.h"
#include "script/scr_variable_local.h"
#include "script/scr_conststrings.h"
#include "script/script.h"
#include "script_strings_fixture.h"

namespace {

using StringListTest = ScriptStringTest;

// The table's hash of a text with its terminator: 31-fold over signed bytes, folded into 1..32767.
int TextHash(const char *bytes, int len) {
  if (len >= 256) return (len / 4) % 32767 + 1;
  unsigned int h = 0;
  for (int i = 0; i < len; ++i) h = h * 31 + static_cast<unsigned int>(static_cast<signed char>(bytes[i]));
  return static_cast<int>(h % 32767 + 1);
}
int TextHash(const std::string &text) { return TextHash(text.c_str(), static_cast<int>(text.size()) + 1); }

std::vector<int> ChainIds(int hash) {
  int entries[64], ids[64];
  const int n = SL_DebugHashChain(hash, entries, ids, 64);
  return std::vector<int>(ids, ids + std::min(n, 64));
}
std::vector<int> ChainEntries(int hash) {
  int entries[64], ids[64];
  const int n = SL_DebugHashChain(hash, entries, ids, 64);
  return std::vector<int>(entries, entries + std::min(n, 64));
}

// A text of the form prefix + number whose hash is the given one.
std::string TextWithHash(int hash, const char *prefix) {
  for (int i = 0;; ++i) {
    std::string text = prefix + std::to_string(i);
    if (TextHash(text) == hash) return text;
  }
}

TEST_F(StringListTest, EqualTextsShareOneIdAndTheLastReleaseFreesIt) {
  const int id = SL_GetString("notify_name", 0);
  ASSERT_NE(id, 0);
  EXPECT_EQ(SL_GetString("notify_name", 0), id);
  EXPECT_EQ(SL_GetRefCount(id), 2);
  EXPECT_STREQ(SL_ConvertToString(id), "notify_name");
  EXPECT_EQ(SL_GetStringLen(id), 11);
  EXPECT_EQ(SL_ConvertFromString(SL_ConvertToString(id)), id);
  EXPECT_EQ(SL_FindString("notify_name"), id);
  EXPECT_EQ(SL_GetRefCount(id), 2) << "lookup adds no reference";
  EXPECT_EQ(SL_FindString("notify_namE"), 0);
  EXPECT_EQ(SL_ConvertToString(0), nullptr);
  SL_RemoveRefToString(id);
  EXPECT_EQ(SL_FindString("notify_name"), id);
  SL_RemoveRefToString(id);
  EXPECT_EQ(SL_FindString("notify_name"), 0);
  EXPECT_EQ(ChainIds(TextHash("notify_name")).size(), 0u) << "its entry went back to the free list";
}

TEST_F(StringListTest, EachOwnerHoldsOneReference) {
  const int id = SL_GetString("game_text", SL_USER_GAME);
  EXPECT_EQ(SL_GetString("game_text", SL_USER_GAME), id);
  EXPECT_EQ(SL_GetRefCount(id), 1);
  EXPECT_EQ(SL_GetUser(id), SL_USER_GAME);
  EXPECT_EQ(Scr_AllocString("game_text"), id);
  EXPECT_EQ(SL_GetRefCount(id), 1);

  // The caller's own reference survives the owner's release.
  EXPECT_EQ(SL_GetString("game_text", 0), id);
  SL_GetString("game_text", SL_USER_XASSET);
  EXPECT_EQ(SL_GetRefCount(id), 3);
  EXPECT_EQ(SL_GetUser(id), SL_USER_GAME | SL_USER_XASSET);
  SL_ShutdownSystem(SL_USER_GAME);
  EXPECT_EQ(SL_GetRefCount(id), 2);
  EXPECT_EQ(SL_GetUser(id), SL_USER_XASSET);
  SL_ShutdownSystem(SL_USER_XASSET);
  EXPECT_EQ(SL_GetRefCount(id), 1);
  EXPECT_EQ(SL_FindString("game_text"), id);
  SL_RemoveRefToString(id);
  EXPECT_EQ(SL_FindString("game_text"), 0);

  // Without a caller reference the owner's release frees it.
  const int owned = SL_GetString("owned_only", SL_USER_GAME);
  SL_ShutdownSystem(SL_USER_GAME);
  EXPECT_EQ(SL_FindString("owned_only"), 0);
  (void)owned;
}

TEST_F(StringListTest, UsersReferencesAndSlots) {
  const int id = SL_GetString("shared", 0);
  SL_AddUser(id, SL_USER_LOAD);
  SL_AddUser(id, SL_USER_LOAD);
  EXPECT_EQ(SL_GetRefCount(id), 2);
  SL_AddRefToString(id);
  SL_TransferRefToUser(id, SL_USER_LOAD);  // already an owner: the caller's reference is dropped
  EXPECT_EQ(SL_GetRefCount(id), 2);
  SL_TransferRefToUser(id, SL_USER_GAME);  // a new owner takes the caller's reference as its own
  EXPECT_EQ(SL_GetRefCount(id), 2);
  EXPECT_EQ(SL_GetUser(id), SL_USER_LOAD | SL_USER_GAME);
  SL_TransferSystem(SL_USER_LOAD, SL_USER_XASSET);
  EXPECT_EQ(SL_GetUser(id), SL_USER_GAME | SL_USER_XASSET);
  EXPECT_EQ(SL_GetRefCount(id), 2);
  SL_TransferSystem(SL_USER_GAME | SL_USER_XASSET, SL_USER_XASSET);  // both bits fold into one owner
  EXPECT_EQ(SL_GetUser(id), SL_USER_XASSET);
  EXPECT_EQ(SL_GetRefCount(id), 2);

  unsigned short slot = 0;
  const int other = SL_GetString("other", 0);
  Scr_SetString(&slot, id);
  EXPECT_EQ(slot, id);
  EXPECT_EQ(SL_GetRefCount(id), 3);
  Scr_SetString(&slot, other);
  EXPECT_EQ(SL_GetRefCount(id), 2);
  EXPECT_EQ(SL_GetRefCount(other), 2);
  Scr_SetString(&slot, other);  // same id: added before released, so it survives
  EXPECT_EQ(SL_GetRefCount(other), 2);
  Scr_SetString(&slot, 0);
  EXPECT_EQ(slot, 0);
  SL_RemoveRefToString(other);
  EXPECT_EQ(SL_FindString("other"), 0);

  SL_RemoveRefToString(id);  // the XASSET owner keeps the last one
  SL_ShutdownSystem(SL_USER_XASSET);
  EXPECT_EQ(SL_FindString("shared"), 0);
}

TEST_F(StringListTest, LongStringsNeverMatchAndRawBlocksKeepTheirSize) {
  const std::string text(299, 'L');  // 300 bytes with the terminator
  const int first = SL_GetString(text.c_str(), 0);
  const int second = SL_GetString(text.c_str(), 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(SL_FindString(text.c_str()), 0);
  EXPECT_EQ(SL_GetStringLen(first), 299);
  EXPECT_EQ(ChainIds(TextHash(text)).size(), 2u) << "both share the length-based hash";
  SL_RemoveRefToString(first);
  SL_RemoveRefToString(second);

  // Raw blocks with embedded zeros: compared over their full length, freed with their size.
  const char rawA[] = {'a', 0, 'b', 0};
  const char rawB[] = {'a', 0, 'c', 0};
  const int a = SL_GetStringOfSize(rawA, 0, 4, MT_TYPE_MODEL_PART);
  const int b = SL_GetStringOfSize(rawB, 0, 4, MT_TYPE_MODEL_PART);
  EXPECT_NE(a, b);
  EXPECT_EQ(SL_GetStringOfSize(rawA, 0, 4, MT_TYPE_MODEL_PART), a);
  EXPECT_EQ(SL_FindStringOfSize(rawB, 4), b);
  EXPECT_EQ(SL_GetStringLen(a), 3);
  EXPECT_EQ(memcmp(SL_ConvertToString(a), rawA, 4), 0);
  SL_RemoveRefToString(a);
  SL_RemoveRefToStringOfSize(a, 4);
  SL_RemoveRefToString(b);

  // The largest string fits the largest block; one byte more is the memory tree's drop error.
  const std::string largest(65530, 'x');  // 65,531 bytes + 4 of header
  const int big = SL_GetString(largest.c_str(), 0);
  EXPECT_EQ(SL_GetStringLen(big), 65530);
  SL_RemoveRefToString(big);
  const std::string tooLong(65531, 'x');
  try {
    SL_GetString(tooLong.c_str(), 0);
    FAIL() << "no error";
  } catch (const ComErrorJump &e) {
    EXPECT_EQ(e.code, ERR_DROP);
    EXPECT_STREQ(com_errorMessage, "MT_GetSize: max allocation exceeded: failed allocation of 65536 bytes for script usage");
  }
  EXPECT_EQ(ChainIds(TextHash(tooLong)).size(), 0u) << "the failed intern left no entry behind";

  // A long raw block whose length byte (300 mod 256) finds a zero at 43 reads as 44 bytes; a
  // release by that length must not return 48 bytes of its 304-byte block to the memory tree.
  std::string raw(300, 'r');
  raw[43] = '\0';
  const int block = SL_GetStringOfSize(raw.c_str(), 0, 300, MT_TYPE_MODEL_PART);
  const script_test::PoolUse before = script_test::ReadPoolUse();
  SL_RemoveRefToString(block);
  const script_test::PoolUse after = script_test::ReadPoolUse();
  EXPECT_EQ(after.nodes, before.nodes) << "the block stays whole";
  EXPECT_EQ(after.blocks, before.blocks);
  SL_Init();  // the block is lost to the table: start afresh
}

TEST_F(StringListTest, LowerCaseInterningLookupAndConversion) {
  const int lower = SL_GetLowercaseString("Tag_ORIGIN", 0);
  EXPECT_STREQ(SL_ConvertToString(lower), "tag_origin");
  EXPECT_EQ(SL_GetString("tag_origin", 0), lower);
  EXPECT_EQ(SL_FindLowercaseString("TAG_Origin"), lower);
  EXPECT_EQ(SL_FindString("Tag_ORIGIN"), 0);

  const int mixed = SL_GetString("MiXeD", 0);
  const int converted = SL_ConvertToLowercase(mixed, 0, MT_TYPE_SCRIPT_STRING);
  EXPECT_STREQ(SL_ConvertToString(converted), "mixed");
  EXPECT_EQ(SL_FindString("MiXeD"), 0) << "the converted string's reference was released";

  const std::string huge(9000, 'A');
  const int hugeId = SL_GetString(huge.c_str(), 0);
  EXPECT_EQ(SL_ConvertToLowercase(hugeId, 0, MT_TYPE_SCRIPT_STRING), hugeId);
  EXPECT_EQ(SL_GetRefCount(hugeId), 1);
  EXPECT_EQ(SL_FindLowercaseString(huge.c_str()), 0);
  SL_RemoveRefToString(hugeId);

  const std::string longest(8190, 'B');  // 8,191 bytes with the terminator: still allowed
  const int longestId = SL_GetLowercaseString(longest.c_str(), 0);
  EXPECT_EQ(SL_GetStringLen(longestId), 8190);
  EXPECT_STREQ(SL_ConvertToString(longestId), std::string(8190, 'b').c_str());
  const int upper = SL_GetString((longest + "C").c_str(), 0);  // 8,192 bytes: converted
  const int upperLower = SL_ConvertToLowercase(upper, 0, MT_TYPE_SCRIPT_STRING);
  EXPECT_NE(upperLower, upper);
  EXPECT_EQ(SL_ConvertToString(upperLower)[8190], 'c');
  SL_RemoveRefToString(upperLower);
  SL_RemoveRefToString(longestId);
  SL_RemoveRefToString(converted);
  SL_RemoveRefToString(lower);
  SL_RemoveRefToString(lower);
}

TEST(StringListFatal, LowerCaseInterningOfMoreThan8191BytesEndsTheProcess) {
  EXPECT_EXIT(
      {
        zarvo_test::IsolateOutput();
        zarvo_test::EnterScratchFolder();
        SL_Init();
        const std::string text(8191, 'Q');
        SL_GetLowercaseString(text.c_str(), 0);
      },
      ::testing::ExitedWithCode(1), "SL_GetLowercaseStringOfSize\\(\\): max string length exceeded: \"QQQQ");
}

TEST_F(StringListTest, NumberAndVectorTexts) {
  struct Case {
    int (*make)();
    const char *text;
  };
  const Case cases[] = {
      {[] { const float v[3] = {1.0f, 2.5f, -3.0f}; return SL_GetStringForVector(v); }, "(1, 2.5, -3)"},
      {[] { const float v[3] = {0.0f, -0.5f, 100000.0f}; return SL_GetStringForVector(v); }, "(0, -0.5, 100000)"},
      {[] { const float v[3] = {1e6f, 0.25f, 1e-5f}; return SL_GetStringForVector(v); }, "(1e+06, 0.25, 1e-05)"},
      {[] { return SL_GetStringForFloat(0.1f); }, "0.1"},
      {[] { return SL_GetStringForFloat(-2.0f); }, "-2"},
      {[] { return SL_GetStringForFloat(1234567.0f); }, "1.23457e+06"},
      {[] { return SL_GetStringForFloat(3.14159265f); }, "3.14159"},
      {[] { return SL_GetStringForInt(-42); }, "-42"},
      {[] { return SL_GetStringForInt(2147483647); }, "2147483647"},
  };
  for (const Case &c : cases) {
    const int id = c.make();
    EXPECT_STREQ(SL_ConvertToString(id), c.text);
    EXPECT_EQ(SL_GetRefCount(id), 1) << c.text << ": the caller holds the reference";
    EXPECT_EQ(SL_GetUser(id), 0);
    SL_RemoveRefToString(id);
  }
}

TEST_F(StringListTest, CanonicalFileNames) {
  struct Case {
    const char *name;
    const char *canonical;
  };
  const Case cases[] = {
      {"\\Maps\\\\MP//Foo.GSC", "maps/mp/foo.gsc"},
      {"maps/mp/gametypes/_globallogic", "maps/mp/gametypes/_globallogic"},
      {"///\\\\\x01\x02Name", "name"},
      {"a/\\/\\b", "a/b"},
      {"dir\t/file", "dirfile"},  // a control character inside the name vanishes with the separators after it
      {"trailing/", "trailing/"},
      {"", ""},
  };
  for (const Case &c : cases) {
    const int id = Scr_CreateCanonicalFilename(c.name);
    EXPECT_STREQ(SL_ConvertToString(id), c.canonical) << c.name;
    SL_RemoveRefToString(id);
  }

  char out[8];
  CreateCanonicalFilename(out, "ABCDEFG", sizeof(out));  // 7 characters fit in 8 bytes
  EXPECT_STREQ(out, "abcdefg");
  try {
    CreateCanonicalFilename(out, "Folder/NameTooLong", sizeof(out));
    FAIL() << "no error";
  } catch (const ComErrorJump &e) {
    EXPECT_EQ(e.code, ERR_DROP);
    EXPECT_STREQ(com_errorMessage, "Filename 'NameTooLong' exceeds maximum length");
  }
  const std::string longName(1024, 'n');
  EXPECT_THROW(Scr_CreateCanonicalFilename(longName.c_str()), ComErrorJump);
  const int fits = Scr_CreateCanonicalFilename(longName.substr(1).c_str());
  EXPECT_EQ(SL_GetStringLen(fits), 1023);
  SL_RemoveRefToString(fits);
}

TEST_F(StringListTest, HashChainsMoveFoundStringsToTheHead) {
  // "Aa" and "BB" have the same 31-fold hash, and so do all pairs built from them.
  ASSERT_EQ(TextHash("Aa"), TextHash("BB"));
  const int hash = TextHash("Aa");
  const int aa = SL_GetString("Aa", 0);
  EXPECT_EQ(ChainIds(hash), std::vector<int>({aa}));
  const int bb = SL_GetString("BB", 0);
  EXPECT_EQ(ChainIds(hash), std::vector<int>({bb, aa})) << "the newest string enters at the head";
  EXPECT_EQ(SL_FindString("Aa"), aa);
  EXPECT_EQ(ChainIds(hash), std::vector<int>({aa, bb})) << "a found string moves to the head";
  EXPECT_EQ(SL_GetString("BB", 0), bb);
  EXPECT_EQ(ChainIds(hash), std::vector<int>({bb, aa}));
  const int third = SL_GetString("AaAa", 0);
  (void)third;
  EXPECT_EQ(ChainIds(hash).size(), 2u) << "a longer text hashes elsewhere";

  // Freeing the head moves the next string into the head entry.
  SL_RemoveRefToString(bb);
  SL_RemoveRefToString(bb);
  EXPECT_EQ(ChainIds(hash), std::vector<int>({aa}));
  EXPECT_EQ(ChainEntries(hash), std::vector<int>({hash}));
  SL_RemoveRefToString(aa);
  SL_RemoveRefToString(third);
  EXPECT_TRUE(ChainIds(hash).empty());
}

// Every length below the long-string limit, with bytes above 127 read as negative: the text
// lands in its hash's home entry, and the same text joined from two halves at every split point
// is the same string.
TEST_F(StringListTest, EveryShortLengthHashesHomeAndJoinedHalvesFindTheSameString) {
  for (int len = 1; len <= 255; ++len) {
    std::string text;
    for (int i = 0; i + 1 < len; ++i) text.push_back(static_cast<char>(0x21 + (i * 37 + len) % 0xde));
    const int hash = TextHash(text);
    const int id = SL_GetString(text.c_str(), 0);
    const std::vector<int> chain = ChainIds(hash);
    ASSERT_FALSE(chain.empty()) << "length " << len;
    EXPECT_EQ(chain.front(), id) << "length " << len;
    for (size_t split = 0; split <= text.size(); ++split) {
      const int joined = SL_GetConcatStringOfSize(text.c_str(), static_cast<int>(split), text.c_str() + split,
                                                  static_cast<int>(text.size() - split) + 1, MT_TYPE_SCRIPT_STRING);
      ASSERT_EQ(joined, id) << "length " << len << " split " << split;
      SL_RemoveRefToString(joined);
    }
    EXPECT_EQ(SL_GetRefCount(id), 1);
    SL_RemoveRefToString(id);
    EXPECT_EQ(SL_FindString(text.c_str()), 0);
  }
  // A joined text that is new is built from both halves, terminator included.
  const int fresh = SL_GetConcatStringOfSize("head-", 5, "tail", 5, MT_TYPE_SCRIPT_STRING);
  EXPECT_STREQ(SL_ConvertToString(fresh), "head-tail");
  EXPECT_EQ(SL_GetStringLen(fresh), 9);
  EXPECT_EQ(SL_FindString("head-tail"), fresh);
  SL_RemoveRefToString(fresh);
}

// A concatenation continues the first text's stored hash over the second text. Its result must
// be the string that interning the joined text gives, whatever made the first operand: an earlier
// concatenation, lower-casing, or a raw block whose length is not the one its zero byte shows.
TEST_F(StringListTest, ConcatenationsAreTheJoinedTextsStringAndReleaseTheirOperands) {
  const auto textOf = [](int id) { return std::string(SL_ConvertToString(id), SL_GetStringLen(id)); };
  // Joins first and second (both keep the caller's own reference) and checks the result.
  const auto check = [&](int first, int second, const std::string &row) {
    const std::string joined = textOf(first) + textOf(second);
    SL_AddRefToString(first);
    SL_AddRefToString(second);
    const int firstCount = SL_GetRefCount(first);
    const int secondCount = SL_GetRefCount(second);
    const int id = SL_ConcatStrings(first, second, SCR_MAX_STRING_LEN);
    EXPECT_EQ(textOf(id), joined) << row;
    if (joined.size() + 1 < 256) {
      EXPECT_EQ(SL_FindStringOfSize(joined.data(), static_cast<int>(joined.size()) + 1), id)
          << row << ": the joined text's home holds it";
    }
    // Each operand loses the reference it was given; the result may be one of them.
    const int released = first == second ? 2 : 1;
    EXPECT_EQ(SL_GetRefCount(first), firstCount - released + (id == first)) << row;
    EXPECT_EQ(SL_GetRefCount(second), secondCount - released + (id == second)) << row;
    return id;
  };

  // Step by step to past the long-string limit, with bytes above 127 among the pieces.
  int s = SL_GetString("", 0);
  const char *const pieces[] = {"ab", "\xe9t\xe9", "x", "0123456789abcdef", "\x80\xff"};
  for (int step = 0; step < 60; ++step) {
    const int piece = SL_GetString(pieces[step % 5], 0);
    const int next = check(s, piece, "step " + std::to_string(step));
    SL_RemoveRefToString(s);
    SL_RemoveRefToString(piece);
    s = next;
  }
  EXPECT_GT(SL_GetStringLen(s), 256);
  SL_RemoveRefToString(s);

  struct Row {
    const char *name;
    int first;
    int second;
    int firstSize;  // a raw block is released by its size
  };
  const char raw[] = {'a', 'b', 0, 'c', 'd', 0};  // a zero byte inside
  std::string longRaw(300, 'r');
  longRaw[43] = '\0';  // a long block whose length byte (300 mod 256) finds this zero
  const Row rows[] = {
      {"lower-cased first", SL_GetLowercaseString("MiXeD", 0), SL_GetString("Tail", 0), 0},
      {"raw block first", SL_GetStringOfSize(raw, 0, sizeof(raw), MT_TYPE_MODEL_PART), SL_GetString("zz", 0), 0},
      {"long raw block first", SL_GetStringOfSize(longRaw.c_str(), 0, 300, MT_TYPE_MODEL_PART), SL_GetString("q", 0),
       300},
      {"same operand twice", SL_GetString("twice", 0), 0, 0},
      {"empty second", SL_GetString("alone", 0), SL_GetString("", 0), 0},
  };
  for (const Row &row : rows) {
    const int second = row.second ? row.second : row.first;
    const int id = check(row.first, second, row.name);
    SL_RemoveRefToString(id);
    if (row.firstSize)
      SL_RemoveRefToStringOfSize(row.first, row.firstSize);
    else
      SL_RemoveRefToString(row.first);
    if (row.second) SL_RemoveRefToString(row.second);
  }

  // One byte too long: nothing is made or released.
  const int half = SL_GetString(std::string(4095, 'h').c_str(), 0);
  const int rest = SL_GetString(std::string(4096, 'i').c_str(), 0);
  EXPECT_EQ(SL_ConcatStrings(half, rest, SCR_MAX_STRING_LEN), 0);
  EXPECT_EQ(SL_GetRefCount(half), 1);
  EXPECT_EQ(SL_GetRefCount(rest), 1);
  SL_AddRefToString(rest);
  const int longest = SL_ConcatStrings(half, rest, SCR_MAX_STRING_LEN + 1);
  EXPECT_EQ(SL_GetStringLen(longest), 8191);
  SL_RemoveRefToString(longest);
  SL_RemoveRefToString(rest);
}

TEST_F(StringListTest, AHomeEntryBorrowedByAnotherChainIsVacated) {
  const int hash = TextHash("Aa");
  ASSERT_GT(hash, 3);
  const int aa = SL_GetString("Aa", 0);
  const int bb = SL_GetString("BB", 0);  // "Aa" moves to the first free entry, 1
  EXPECT_EQ(ChainEntries(hash), std::vector<int>({hash, 1}));
  EXPECT_EQ(ChainIds(hash), std::vector<int>({bb, aa}));

  const std::string home1 = TextWithHash(1, "v");
  const int first = SL_GetString(home1.c_str(), 0);
  EXPECT_EQ(ChainIds(1), std::vector<int>({first})) << "entry 1 now heads the chain of hash 1";
  EXPECT_EQ(ChainEntries(1), std::vector<int>({1}));
  EXPECT_EQ(ChainEntries(hash), std::vector<int>({hash, 2})) << "the borrowed member moved to entry 2";
  EXPECT_EQ(ChainIds(hash), std::vector<int>({bb, aa}));
  EXPECT_EQ(SL_FindString("Aa"), aa);
  EXPECT_EQ(SL_FindString("BB"), bb);
  EXPECT_EQ(SL_FindString(home1.c_str()), first);

  // A chain of three where the middle member goes: the others stay reachable.
  const int hash2 = TextHash("AaAa");
  const int x = SL_GetString("AaAa", 0), y = SL_GetString("BBBB", 0), z = SL_GetString("AaBB", 0);
  EXPECT_EQ(ChainIds(hash2), std::vector<int>({z, y, x}));
  SL_RemoveRefToString(y);
  EXPECT_EQ(ChainIds(hash2), std::vector<int>({z, x}));
  EXPECT_EQ(SL_FindString("AaAa"), x);
  for (int id : {x, z, first, aa, bb}) SL_RemoveRefToString(id);
}

TEST_F(StringListTest, OwnerReleaseFreesWholeChainsIncludingRefilledHeads) {
  // Three strings of one chain and some others, all owned by the game.
  const char *const texts[] = {"AaAa", "BBBB", "AaBB", "BBAa", "solo", "Aa", "BB"};
  for (const char *text : texts) SL_GetString(text, SL_USER_GAME);
  const int kept = SL_GetString("kept", SL_USER_LOAD);
  SL_ShutdownSystem(SL_USER_GAME);
  for (const char *text : texts) EXPECT_EQ(SL_FindString(text), 0) << text;
  EXPECT_EQ(SL_FindString("kept"), kept);
  SL_ShutdownSystem(SL_USER_LOAD);
}

TEST_F(StringListTest, OwnerReleaseReachesStringsAcrossEmptyStretchesOfTheTable) {
  // Home entries at both ends of the table, at word edges and far apart, with a stretch between
  // them that held a string and is empty again.
  std::vector<std::string> texts;
  for (int hash : {1, 31, 32, 1023, 1024, 1025, 5000, 31744, 32767}) {
    texts.push_back(TextWithHash(hash, "t"));
    SL_GetString(texts.back().c_str(), SL_USER_GAME);
  }
  SL_RemoveRefToString(SL_GetString(TextWithHash(2048, "t").c_str(), 0));
  SL_ShutdownSystem(SL_USER_GAME);
  for (const std::string &text : texts) EXPECT_EQ(SL_FindString(text.c_str()), 0) << text;
}

// A freed entry's second word links the free list and names no string. Here it names a node in
// the middle of a long string's text, whose bytes read as a header would carry the owner bit 2:
// owner passes that came upon the entry must leave that text alone.
TEST_F(StringListTest, OwnerPassesSkipFreedEntries) {
  const std::string longText(4000, 'c');  // 'c' = 0x63: owner bits 1, 2, 32 and 64, read as a header
  const int big = SL_GetString(longText.c_str(), 0);
  ASSERT_EQ(big, 256) << "the first block of 256 nodes";
  std::string second;  // its home entry's index names a node inside the long text
  for (int i = 0; second.empty(); ++i) {
    const std::string text = "x" + std::to_string(i);
    if (TextHash(text) > big + 1 && TextHash(text) < big + 250) second = text;
  }
  const std::string first = TextHash("y0") != TextHash(second) ? "y0" : "y1";
  SL_RemoveRefToString(SL_GetString(first.c_str(), 0));
  // The entry freed first now links back to the one freed after it.
  SL_RemoveRefToString(SL_GetString(second.c_str(), 0));
  const int owned = SL_GetString("owned", SL_USER_LOAD);
  SL_TransferSystem(SL_USER_LOAD, SL_USER_XASSET);
  EXPECT_EQ(SL_GetUser(owned), SL_USER_XASSET);
  SL_ShutdownSystem(SL_USER_LOAD);
  EXPECT_TRUE(SL_ConvertToString(big) == longText) << "the long text was changed";
  EXPECT_EQ(SL_FindString("owned"), owned);
  SL_ShutdownSystem(SL_USER_XASSET);
  SL_RemoveRefToString(big);
}

// Interns texts that crowd a few chains and many homes, frees some, and records what the table
// handed out: each text's id and the entries of its chain (which the free list decides).
std::vector<int> HeavyUseRecord() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> list;
    for (int hash : {7, 7, 7, 8, 8})
      list.push_back(TextWithHash(hash, ("c" + std::to_string(list.size())).c_str()));
    for (int i = 0; i < 3000; ++i) list.push_back("heavy" + std::to_string(i));
    return list;
  }();
  std::vector<int> record;
  for (size_t i = 0; i < texts.size(); ++i) {
    const int id = SL_GetString(texts[i].c_str(), SL_USER_GAME);
    record.push_back(id);
    for (int entry : ChainEntries(TextHash(texts[i]))) record.push_back(entry);
    if (i % 3 == 0) SL_ShutdownSystem(SL_USER_GAME);  // chains and the free list churn
  }
  return record;
}

TEST_F(StringListTest, ARestartAfterHeavyUseHandsOutWhatAFreshStartDoes) {
  const std::vector<int> fresh = HeavyUseRecord();
  // Started again with the strings still held, twice: the first restart may link the table, the
  // later ones start from what it kept.
  for (int restart = 0; restart < 3; ++restart) {
    SL_Init();
    EXPECT_EQ(HeavyUseRecord(), fresh) << "restart " << restart;
  }
  SL_ShutdownSystem(SL_USER_GAME);
}

TEST_F(StringListTest, ACanonicalResetAfterHeavyUseLeavesWhatAFreshStartLeaves) {
  // Names of both kinds: by text, and strings the compiler hands over.
  SL_ResetCanonicalStrings();
  std::vector<unsigned int> first;
  for (int i = 0; i < 5000; ++i) {
    const std::string text = "name" + std::to_string(i);
    first.push_back(i % 2 ? SL_GetCanonicalString(text.c_str())
                          : SL_TransferToCanonicalString(static_cast<unsigned int>(SL_GetString(text.c_str(), 0))));
    ASSERT_EQ(first.back(), static_cast<unsigned int>(i + 1));
  }
  EXPECT_EQ(SL_GetCanonicalString("name7"), 8u);  // a name is handed out once a cycle
  SL_ResetCanonicalStrings();
  EXPECT_EQ(gScrVarPub.canonicalStrCount, 0);
  int named = 0;
  for (uint16_t canonical : gScrCompilePub.canonicalStrings) named += canonical != 0;
  EXPECT_EQ(named, 0);
  // The next cycle numbers from 1 again, in its own order.
  EXPECT_EQ(SL_GetCanonicalString("name4999"), 1u);
  EXPECT_EQ(SL_GetCanonicalString("name0"), 2u);
  SL_ResetCanonicalStrings();
  SL_ShutdownSystem(SL_USER_LOAD);
}

TEST_F(StringListTest, AFullTableIsADropErrorAndRecovers) {
  std::vector<int> ids;
  ids.reserve(32767);
  for (int i = 0; i < 32767; ++i) ids.push_back(SL_GetString(("s" + std::to_string(i)).c_str(), 0));
  EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).size(), 32767u);
  EXPECT_EQ(SL_GetString("s100", 0), ids[100]) << "an existing text needs no entry";
  SL_RemoveRefToString(ids[100]);
  try {
    SL_GetString("one too many", 0);
    FAIL() << "no error";
  } catch (const ComErrorJump &e) {
    EXPECT_EQ(e.code, ERR_DROP);
    EXPECT_STREQ(com_errorMessage, "exceeded maximum number of script strings");
  }
  EXPECT_EQ(script_test::ReadPoolUse().blocks, 32767) << "the failed intern allocated nothing";
  SL_RemoveRefToString(ids[5]);
  const int again = SL_GetString("one too many", 0);
  EXPECT_STREQ(SL_ConvertToString(again), "one too many");
  SL_RemoveRefToString(again);
  for (int i = 0; i < 32767; ++i) {
    if (i != 5) SL_RemoveRefToString(ids[i]);
  }
  for (int i = 0; i < 32767; i += 1000) EXPECT_EQ(SL_FindString(("s" + std::to_string(i)).c_str()), 0);
}

#ifdef NDEBUG
TEST_F(StringListTest, OutOfRangeIdIsADropErrorInReleaseBuilds) {
  EXPECT_THROW(SL_ConvertToString(65536), ComErrorJump);
  EXPECT_THROW(SL_AddRefToString(-3), ComErrorJump);
}
#else
TEST(StringListDebug, OutOfRangeIdIsCaughtByAnAssertion) {
  EXPECT_EXIT(
      {
        zarvo_test::IsolateOutput();
        SL_Init();
        SL_ConvertToString(65536);
      },
      ::testing::ExitedWithCode(1), "Assert failed.*bad script string id 65536");
}
#endif

// The database thread interns and releases the same names as the main thread.
TEST_F(StringListTest, TwoThreadsInternAndReleaseTheSameStrings) {
  // Few names and short holds, so that a count often reaches 0 on one thread while the other
  // interns the same text again.
  constexpr int kNames = 6;
  constexpr int kRounds = 20000;
  std::vector<std::string> names;
  for (int i = 0; i < kNames; ++i) names.push_back("shared_" + std::to_string(i));
  names.push_back("Aa");  // a colliding pair keeps the chain code busy
  names.push_back("BB");
  std::atomic<int> mismatches{0};
  std::atomic<int> ready{0};
  auto worker = [&](unsigned seed, int user) {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    std::vector<int> held;
    for (int round = 0; round < kRounds; ++round) {
      const std::string &name = names[(seed + round * 7) % names.size()];
      const int id = SL_GetString(name.c_str(), 0);
      if (strcmp(SL_ConvertToString(id), name.c_str()) != 0) ++mismatches;
      held.push_back(id);
      if (user && round % 5 == 0) SL_GetString(name.c_str(), user);
      if (SL_FindString(name.c_str()) == 0) ++mismatches;  // we hold a reference: it must exist
      if (held.size() > 2 || round % 3 == 0) {
        SL_RemoveRefToString(held.front());
        held.erase(held.begin());
      }
    }
    for (int id : held) SL_RemoveRefToString(id);
  };
  script_test::RunOnTwoThreads([&] { worker(3u, SL_USER_XASSET); }, [&] { worker(11u, 0); });
  EXPECT_EQ(mismatches.load(), 0);
  SL_ShutdownSystem(SL_USER_XASSET);
  for (const std::string &name : names) EXPECT_EQ(SL_FindString(name.c_str()), 0) << name;
}

// Another thread takes the script memory once, which ends the main thread's alone hold.
void TakeFromAnotherThread() {
  script_test::RunOnTwoThreads([] { SL_RemoveRefToString(SL_GetString("elsewhere", 0)); }, [] {});
}

// The main thread takes the lock until it holds the memory alone again (or gives up).
bool TakeUntilAlone() {
  for (int i = 0; i < 4 * MT_QUIET_TAKES && !MT_HomeIsAlone(); ++i) SL_RemoveRefToString(SL_GetString("here", 0));
  return MT_HomeIsAlone();
}

TEST_F(StringListTest, TheMainThreadHoldsTheMemoryAloneOnceOtherThreadsLeaveIt) {
  if (!MT_CanHoldAlone()) GTEST_SKIP() << "the kernel offers no process-wide barrier (membarrier)";
  ASSERT_TRUE(TakeUntilAlone());
  TakeFromAnotherThread();
  EXPECT_FALSE(MT_HomeIsAlone());
  SL_RemoveRefToString(SL_GetString("here", 0));
  EXPECT_FALSE(MT_HomeIsAlone()) << "one quiet take is not a quiet while";
  EXPECT_TRUE(TakeUntilAlone());
}

// Every count and owner change gives the same counts and owners whether the main thread holds
// the memory alone (plain adds) or shares it (atomic changes).
TEST_F(StringListTest, CountsAndOwnersChangeAlikeAloneAndShared) {
  const auto scenario = [] {
    std::vector<int> log;
    const auto note = [&log](int id) {
      log.push_back(SL_GetRefCount(id));
      log.push_back(SL_GetUser(id));
    };
    const int a = SL_GetString("scenario_a", 0);
    const int b = SL_GetString("scenario_b", SL_USER_GAME);
    SL_AddRefToString(a);
    note(a);
    SL_AddUser(a, SL_USER_LOAD);
    SL_AddUser(a, SL_USER_LOAD);
    note(a);
    SL_TransferRefToUser(a, SL_USER_LOAD);
    note(a);
    SL_AddRefToString(a);
    SL_TransferRefToUser(a, SL_USER_XASSET);
    note(a);
    SL_TransferSystem(SL_USER_LOAD, SL_USER_GAME);
    note(a);
    note(b);
    SL_AddRefToString(b);
    SL_AddRefToString(a);
    const int ab = SL_ConcatStrings(a, b, SCR_MAX_STRING_LEN);
    note(a);
    note(b);
    note(ab);
    SL_ShutdownSystem(SL_USER_GAME);
    note(a);
    note(b);
    log.push_back(SL_FindString("scenario_b"));
    SL_RemoveRefToString(ab);
    SL_RemoveRefToString(a);
    note(a);
    SL_ShutdownSystem(SL_USER_XASSET);
    log.push_back(SL_FindString("scenario_a"));
    log.push_back(SL_FindString("scenario_ascenario_b"));
    return log;
  };
  const bool canBeAlone = MT_CanHoldAlone() && TakeUntilAlone();
  const std::vector<int> alone = scenario();
  TakeFromAnotherThread();
  ASSERT_FALSE(MT_HomeIsAlone());
  const std::vector<int> shared = scenario();
  EXPECT_FALSE(MT_HomeIsAlone()) << "the scenario ran shared to its end";
  EXPECT_EQ(alone, shared);
  EXPECT_EQ(alone.back(), 0);
  if (!canBeAlone) GTEST_SKIP() << "no alone hold here: only the shared run was checked";
}

// Random interning, owners given and handed over and owner releases over a few dozen strings,
// against a model of each string's references and owners: every release must reach every string
// of its owners however few of them are left, also beside a string whose count has reached 65,535.
// shared: another thread takes the memory every few steps, so that the main thread never holds it
// alone.
void OwnerReleaseScenario(bool shared) {
  constexpr int kStrings = 40;
  struct Model {
    int id = 0;
    int count = 0;  // every reference: callers' and owners'
    int callers = 0;
    int owners = 0;
  };
  std::vector<Model> model(kStrings);
  const auto name = [](int i) { return "owned" + std::to_string(i); };
  const int kOwners[] = {SL_USER_GAME, SL_USER_LOAD, SL_USER_XASSET, SL_USER_XASSET_FREE};
  std::mt19937 random(99);
  const auto check = [&](int step) {
    for (int i = 0; i < kStrings; ++i) {
      const Model &m = model[i];
      ASSERT_EQ(SL_FindString(name(i).c_str()), m.count ? m.id : 0) << "string " << i << " step " << step;
      if (!m.count) continue;
      ASSERT_EQ(SL_GetRefCount(m.id), m.count) << "string " << i << " step " << step;
      ASSERT_EQ(SL_GetUser(m.id), m.owners) << "string " << i << " step " << step;
    }
  };
  const auto giveOwner = [&](Model &m, int owner) {
    if (m.owners & owner) return;
    m.owners |= owner;
    ++m.count;
  };
  const int crowded = SL_GetString("crowded", 0);
  for (int step = 0; step < 4000; ++step) {
    if (shared && step % 50 == 0) TakeFromAnotherThread();
    // Halfway, 65,536 references: the count stops at 65,535, and nothing carries into the owner
    // bits.
    if (step == 2000) {
      for (int i = 0; i < 65535; ++i) SL_AddRefToString(crowded);
    }
    Model &m = model[random() % kStrings];
    const int owner = kOwners[random() % 4];
    const unsigned int pick = random() % 100;
    if (pick < 30) {
      const bool byCaller = random() % 2;
      m.id = SL_GetString(name(&m - model.data()).c_str(), byCaller ? 0 : owner);
      if (byCaller) {
        ++m.callers;
        ++m.count;
      } else {
        giveOwner(m, owner);
      }
    } else if (pick < 45 && m.callers) {
      SL_RemoveRefToString(m.id);
      --m.callers;
      --m.count;
    } else if (pick < 55 && m.count) {
      SL_AddUser(m.id, owner);
      giveOwner(m, owner);
    } else if (pick < 65 && m.callers) {
      SL_TransferRefToUser(m.id, owner);
      --m.callers;
      if (m.owners & owner)
        --m.count;
      else
        m.owners |= owner;
    } else if (pick < 70) {
      // Only to an owner no string shares with the one it replaces: the model's counts stay
      // those of its owners and callers.
      const int to = kOwners[random() % 4];
      bool clash = false;
      for (const Model &other : model) clash |= (other.owners & owner) && (other.owners & to) && owner != to;
      if (clash) continue;
      SL_TransferSystem(owner, to);
      for (Model &other : model) {
        if (other.count && (other.owners & owner)) other.owners = (other.owners & ~owner) | to;
      }
    } else if (pick < 80) {
      SL_ShutdownSystem(owner);
      for (Model &other : model) {
        if (!other.count || !(other.owners & owner)) continue;
        other.owners &= ~owner;
        --other.count;
      }
      ASSERT_NO_FATAL_FAILURE(check(step));
    }
  }
  ASSERT_NO_FATAL_FAILURE(check(-1));
  // A saturated count no longer counts: the string stays, ownerless, whatever is released.
  EXPECT_EQ(SL_GetRefCount(crowded), 65535);
  EXPECT_EQ(SL_GetUser(crowded), 0);
  for (int i = 0; i < 70000; ++i) SL_RemoveRefToString(crowded);
  EXPECT_EQ(SL_FindString("crowded"), crowded);
  EXPECT_STREQ(SL_ConvertToString(crowded), "crowded");
  for (Model &m : model) {
    for (; m.callers; --m.callers) SL_RemoveRefToString(m.id);
  }
  for (int owner : kOwners) SL_ShutdownSystem(owner);
  for (int i = 0; i < kStrings; ++i) EXPECT_EQ(SL_FindString(name(i).c_str()), 0) << i;
}

// Alone and shared: the owners' counts change plainly in the one, atomically in the other.
// A count stops at 65,535, alone and shared: no reference more carries into the owner bits, and
// no release, owner hand-over or owner release can then bring the string to 0 and free it while
// some of its 70,000 holders still name it. The other strings keep exact counts.
TEST_F(StringListTest, ACountStopsAt65535AndTheStringIsNeverFreed) {
  const auto scenario = [](const char *text) {
    std::vector<int> log;
    const int id = SL_GetString(text, 0);
    const int neighbour = SL_GetString((std::string(text) + "_next").c_str(), 0);
    for (int i = 1; i < 70000; ++i) SL_AddRefToString(id);
    log.push_back(SL_GetRefCount(id));
    log.push_back(SL_GetUser(id));
    SL_AddUser(id, SL_USER_GAME);        // owners join without a count
    SL_TransferRefToUser(id, SL_USER_GAME);  // and absorb nothing
    log.push_back(SL_GetRefCount(id));
    log.push_back(SL_GetUser(id));
    for (int i = 0; i < 70000; ++i) SL_RemoveRefToString(id);
    SL_ShutdownSystem(SL_USER_GAME);
    log.push_back(SL_GetRefCount(id));
    log.push_back(SL_GetUser(id));
    log.push_back(SL_FindString(text) == id);
    log.push_back(std::string(SL_ConvertToString(id)) == text);
    log.push_back(SL_GetRefCount(neighbour));
    SL_RemoveRefToString(neighbour);
    return log;
  };
  const bool canBeAlone = MT_CanHoldAlone() && TakeUntilAlone();
  const std::vector<int> alone = scenario("saturated_alone");
  TakeFromAnotherThread();
  ASSERT_FALSE(MT_HomeIsAlone());
  const std::vector<int> shared = scenario("saturated_shared");
  EXPECT_EQ(alone, (std::vector<int>{65535, 0, 65535, SL_USER_GAME, 65535, 0, 1, 1, 1}));
  EXPECT_EQ(shared, alone);
  SL_Init();  // the two saturated strings are never freed
  if (!canBeAlone) GTEST_SKIP() << "no alone hold here: only the shared run was checked";
}

TEST_F(StringListTest, OwnerReleasesReachEveryStringOfTheirOwners) {
  const bool canBeAlone = MT_CanHoldAlone() && TakeUntilAlone();
  ASSERT_NO_FATAL_FAILURE(OwnerReleaseScenario(false));
  SL_Init();  // the saturated string is never freed
  ASSERT_NO_FATAL_FAILURE(OwnerReleaseScenario(true));
  EXPECT_FALSE(MT_HomeIsAlone()) << "the scenario ran shared to its end";
  SL_Init();
  if (!canBeAlone) GTEST_SKIP() << "no alone hold here: only the shared run was checked";
}

// The other thread takes the memory from the main thread while the main thread changes the counts
// of the same string with plain adds, then leaves it until the main thread holds it alone again,
// a hundred times. A change of either thread lost at a hand-over leaves a wrong count.
TEST_F(StringListTest, CountsStayExactWhileTheMemoryChangesHands) {
  if (!MT_CanHoldAlone()) GTEST_SKIP() << "the kernel offers no process-wide barrier (membarrier)";
  constexpr int kHandOvers = 100;
  const int contested = SL_GetString("contested", 0);
  std::atomic<bool> done{false};
  std::atomic<int> handOvers{0};
  const auto other = [&] {
    for (int round = 0; round < kHandOvers; ++round) {
      // A busy machine may leave the main thread unscheduled for a while: wait up to 200 ms.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      while (!MT_HomeIsAlone() && std::chrono::steady_clock::now() < until) __builtin_ia32_pause();
      if (MT_HomeIsAlone()) ++handOvers;
      for (int i = 0; i < 200; ++i) {
        SL_AddRefToString(contested);
        SL_RemoveRefToString(SL_GetString("contested", 0));
        SL_RemoveRefToString(contested);
        SL_AddRefToString(contested);
      }
      for (int i = 0; i < 200; ++i) SL_RemoveRefToString(contested);
    }
    done.store(true);
  };
  const auto here = [&] {
    while (!done.load()) {
      for (int i = 0; i < 8; ++i) {
        SL_AddRefToString(contested);
        SL_AddRefToString(contested);
        SL_RemoveRefToString(contested);
      }
      for (int i = 0; i < 8; ++i) SL_RemoveRefToString(contested);
      // Takes the lock while shared, so that the quiet while can pass.
      SL_RemoveRefToString(SL_GetString("here", 0));
    }
  };
  script_test::RunOnTwoThreads(other, here);
  EXPECT_GE(handOvers.load(), kHandOvers / 2) << "the memory seldom changed hands: the test proved little";
  EXPECT_EQ(SL_GetRefCount(contested), 1);
  SL_RemoveRefToString(contested);
  EXPECT_EQ(SL_FindString("contested"), 0);
}

// The other thread takes the memory while the main thread is inside an alone hold: it must wait
// until the hold ends, whether it changes a count or interns.
TEST_F(StringListTest, AnotherThreadWaitsUntilTheMainThreadsAloneHoldEnds) {
  if (!MT_CanHoldAlone()) GTEST_SKIP() << "the kernel offers no process-wide barrier (membarrier)";
  const int id = SL_GetString("waited_for", 0);
  for (const bool intern : {false, true}) {
    ASSERT_TRUE(TakeUntilAlone());
    std::atomic<bool> started{false};
    std::atomic<bool> inside{false};
    std::atomic<bool> overlapped{false};
    bool alone = false;
    const auto other = [&] {
      started.store(true);
      while (!inside.load()) {
      }
      if (intern)
        SL_RemoveRefToString(SL_GetString("waited_for", 0));
      else
        SL_AddRefToString(id);
      overlapped.store(inside.load());
    };
    const auto here = [&] {
      // The hold begins once the other thread runs, however late the system starts it.
      while (!started.load()) {
      }
      ScriptMemoryLock lock;
      alone = lock.Alone();
      inside.store(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      inside.store(false);
    };
    script_test::RunOnTwoThreads(other, here);
    EXPECT_TRUE(alone);
    EXPECT_FALSE(overlapped.load()) << (intern ? "interning" : "a count change") << " ran inside the hold";
  }
  EXPECT_EQ(SL_GetRefCount(id), 2);
  SL_RemoveRefToString(id);
  SL_RemoveRefToString(id);
}

TEST_F(StringListTest, ConstantStringsAreInternedForTheGameAndReloadToTheSameIds) {
  GScr_LoadConsts();
  EXPECT_NE(scr_const.emptystring, 0);
  EXPECT_STREQ(SL_ConvertToString(scr_const.emptystring), "");
  EXPECT_EQ(SL_FindString("missile_fire"), scr_const.missile_fire);
  EXPECT_EQ(scr_const.j_head, scr_const.j_head_2);
  EXPECT_STREQ(SL_ConvertToString(scr_const.grenade_danger), "grenade danger");
  EXPECT_STREQ(SL_ConvertToString(scr_const.tempEntity), "tempEntity");
  EXPECT_STREQ(SL_ConvertToString(scr_const.MOD_HEAD_SHOT), "MOD_HEAD_SHOT");
  EXPECT_STREQ(SL_ConvertToString(scr_const.fraction), "fraction");
  EXPECT_STREQ(SL_ConvertToString(scr_const.script_vehicle_corpse), "script_vehicle_corpse");

  const unsigned short *members = reinterpret_cast<const unsigned short *>(&scr_const);
  const int count = sizeof(scr_const) / sizeof(unsigned short);
  std::set<int> distinct;
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(SL_GetUser(members[i]), SL_USER_GAME);
    EXPECT_EQ(SL_GetRefCount(members[i]), 1) << "the game holds one reference however often it interns";
    distinct.insert(members[i]);
  }
  EXPECT_EQ(distinct.size(), 186u) << "187 members, two of them \"j_head\"";
  EXPECT_EQ(script_test::ReadPoolUse().blocks, 186);

  const scr_const_t first = scr_const;
  SL_ShutdownSystem(SL_USER_GAME);
  EXPECT_EQ(script_test::ReadPoolUse().blocks, 0) << "the game's release frees every constant";
  GScr_LoadConsts();
  EXPECT_EQ(memcmp(&first, &scr_const, sizeof(first)), 0) << "a reload hands out the same ids";
  SL_ShutdownSystem(SL_USER_GAME);
}

}  // namespace
