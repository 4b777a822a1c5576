// Common helpers: name and path filters, the string hash, display and map file names, random bytes,
// the cached wall-clock time and the physics hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include "core/common_helpers.h"
#include "print_capture.h"

namespace {

// A '*' takes the text up to the next '*' or '?' and searches for it further along the name. In
// "*fps*max" fps is found first and max after it; "*max*fps" fails because no fps follows max.
// Since a finished filter leaves the rest of the name free, "a*b" accepts aXXbY.
TEST(ComHelpers, FilterMatchesNamesByItsRules) {
  struct Case {
    const char *filter, *name;
    int caseSensitive;
    int want;
  } cases[] = {
      {"*", "anything", 0, 1},
      {"*", "", 0, 1},
      {"sv_*", "SV_FPS", 0, 1},
      {"sv_*", "sv_fps", 1, 1},
      {"sv_*", "SV_FPS", 1, 0},
      {"sv_*", "fs_game", 0, 0},
      {"ad", "admin", 0, 1},  // the rest of the name is free once the filter ends
      {"admin", "ad", 0, 0},
      {"map[0-9]", "map7_night", 0, 1},
      {"map[0-9]", "mapx", 0, 0},
      {"map[0-9]", "map", 0, 0},
      {"[abc]x", "bx", 0, 1},
      {"[abc]x", "dx", 0, 0},
      {"[a-c]", "B", 0, 1},
      {"[a-c]", "B", 1, 0},
      {"[]]]x", "]x", 0, 1},  // "]]" is a literal ']' inside a set
      {"[x]]]", "]", 0, 1},
      {"[[a]", "a", 0, 1},  // "[[" reads as one '['
      {"a?c", "abc", 0, 1},
      {"a?c", "ac", 0, 0},
      {"ab?", "ab", 0, 1},  // the name ended, and the filter ends right after the '?'
      {"ab??", "ab", 0, 0},
      {"*fps", "sv_fps_max", 0, 1},
      {"*fps*max", "sv_fps_max", 0, 1},
      {"*max*fps", "sv_fps_max", 0, 0},
      {"*?x", "ax", 0, 1},  // an empty run after '*' matches nothing and goes on
      {"a*b", "aXXbY", 0, 1},
      {"g_*[0-9]", "g_team7", 0, 0},  // the run after a '*' is literal text, a set included
      {"g_*[0-9]", "g_x[0-9]", 0, 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Com_Filter(c.filter, c.name, c.caseSensitive), c.want)
        << c.filter << " ~ " << c.name << (c.caseSensitive ? " (case)" : "");
}

// Backslash and colon both count as '/', while a dot stays a dot.
TEST(ComHelpers, FilterPathReadsEverySeparatorAsSlash) {
  EXPECT_EQ(Com_FilterPath("maps/mp/*.d3dbsp", "maps\\mp\\mp_a.d3dbsp", 0), 1);
  EXPECT_EQ(Com_FilterPath("c:/dir/*", "c:\\dir\\x", 0), 1);
  EXPECT_EQ(Com_FilterPath("a/b", "a:b", 0), 1);
  EXPECT_EQ(Com_FilterPath("a/b", "a.b", 0), 0);
  // Only the first 63 characters of each take part.
  std::string longPath = std::string(63, 'p') + "different";
  // The two paths first differ at character 64, x against d, which is past the compared part.
  EXPECT_EQ(Com_FilterPath((std::string(63, 'p') + "x").c_str(), longPath.c_str(), 1), 1);
}

// Returns a pointer into the searched text, not a copy, so the offset of the match can be read
// from it; no match gives null.
TEST(ComHelpers, StringContains) {
  const char *text = "Hello World";
  EXPECT_EQ(Com_StringContains(text, "WORLD", 0), text + 6);
  EXPECT_EQ(Com_StringContains(text, "WORLD", 1), nullptr);
  EXPECT_EQ(Com_StringContains(text, "lo W", 1), text + 3);
  EXPECT_EQ(Com_StringContains(text, "Worlds", 0), nullptr);
}

TEST(ComHelpers, HashKeyWeightsPositionsAndSignedCharacters) {
  // "a": (0 + 119) * 97 = 11543; 11543 ^ (11543 >> 10) ^ (11543 >> 20) = 11543 ^ 11.
  EXPECT_EQ(Com_HashKey("a", 64), 11543 ^ 11);
  // A high byte counts negative, and the shifts keep the sign: -119 ^ -1 ^ -1.
  EXPECT_EQ(Com_HashKey("\xFF", 64), -119);
  // The second argument limits how many characters are read, so "ab" with 1 hashes as "a".
  EXPECT_EQ(Com_HashKey("ab", 1), Com_HashKey("a", 64));
  // The weight grows by one per position, so order counts: 97 * 119 + 98 * 120 = 23303, but 98 *
  // 119 + 97 * 120 = 23302.
  EXPECT_NE(Com_HashKey("ab", 64), Com_HashKey("ba", 64));
  EXPECT_EQ(Com_HashKey("", 64), 0);
}

// Kind 1 gives the name, 2 the bracketed clan and 3 both. It is not read as a bit mask, since 7
// gives an empty string. An empty clan leaves out the brackets as well.
TEST(ComHelpers, DisplayNameByKind) {
  struct Case {
    const char *clan;
    int kind;
    const char *want;
  } cases[] = {
      {"TAG", 0, ""}, {"TAG", 1, "Player"}, {"TAG", 2, "[TAG]"}, {"TAG", 3, "[TAG]Player"}, {"TAG", 7, ""},
      {"", 0, ""},    {"", 1, "Player"},    {"", 2, ""},         {"", 3, "Player"},
  };
  for (const Case &c : cases) EXPECT_STREQ(Com_DisplayName("Player", c.clan, c.kind), c.want) << c.clan << " " << c.kind;
}

// "mp_" selects the maps/mp folder wherever it stands in the name, as zz_mp_x shows, not only at
// the start.
TEST(ComHelpers, BspFileNameDependsOnMpPrefix) {
  char buf[64];
  Com_GetBspFilename(buf, sizeof(buf), "mp_tinfields");
  EXPECT_STREQ(buf, "maps/mp/mp_tinfields.d3dbsp");
  Com_GetBspFilename(buf, sizeof(buf), "training");
  EXPECT_STREQ(buf, "maps/training.d3dbsp");
  Com_GetBspFilename(buf, sizeof(buf), "zz_mp_x");
  EXPECT_STREQ(buf, "maps/mp/zz_mp_x.d3dbsp");
}

TEST(ComHelpers, RandomBytesComeFromTheSystem) {
  // A set keeps equal draws once, so its size of 8 means that no two were the same. The length is
  // passed to std::string because a draw may contain zero bytes.
  std::set<std::string> draws;
  for (int i = 0; i < 8; ++i) {
    byte buf[32] = {};
    Com_RandomBytes(buf, sizeof(buf));
    draws.insert(std::string(reinterpret_cast<char *>(buf), sizeof(buf)));
  }
  EXPECT_EQ(draws.size(), 8u);
  // The buffer starts as zeros, so finding an all-zero draw would mean that it had not been
  // filled.
  EXPECT_EQ(draws.count(std::string(32, '\0')), 0u);
  std::set<unsigned int> ints;
  for (int i = 0; i < 8; ++i) ints.insert(Com_RandomInt());
  // Eight 32-bit numbers can collide by chance, so one repeat is allowed.
  EXPECT_GT(ints.size(), 6u);
}

TEST(ComHelpers, RealtimeIsRefreshedOnRequest) {
  Com_UpdateRealtime();
  // Read after the refresh, so the clock may have moved on by a second in between, but the cached
  // time must not lie ahead of it.
  time_t now = time(nullptr);
  EXPECT_LE(now - Com_GetRealtime(), 1);
  EXPECT_GE(now, Com_GetRealtime());
}

TEST(ComHelpers, VersionNumbersOfTheBuild) {
  // The f suffix matters: 21.2 as a double is a different value and would not compare equal.
  EXPECT_EQ(Sys_GetCommonVersion(), 21.2f);
  EXPECT_STREQ(Sys_GetCommonVersionString(), "21.2");
  const char *revision = Sys_GetRevision();
  ASSERT_EQ(strlen(revision), 40u);
  // strspn counts the leading hexadecimal digits; 40 of 40 means that the string holds nothing
  // else.
  EXPECT_EQ(strspn(revision, "0123456789abcdefABCDEF"), 40u);
}

// A message number of 0 is left out of the text, and so is the space before it.
TEST(ComHelpers, PhysicsMessagesPrintAsErrors) {
  print_capture::Start();
  dMessage(3, "joint %s", "broken");
  dMessage(0, "plain");
  EXPECT_EQ(print_capture::Take(), "^1Error: \nODE Message 3: joint broken\n^1Error: \nODE Message: plain\n");
}

// GoogleTest runs suites whose names end in DeathTest before the others, which suits tests that
// start child processes. Each call here must format its arguments and then end the child with code
// 1; returning would fail the test.
TEST(ComHelpersDeathTest, PhysicsErrorsAreFatal) {
  EXPECT_EXIT(dError(7, "bad %s", "mass"), testing::ExitedWithCode(1), "ODE Error 7: bad mass");
  EXPECT_EXIT(dError(0, "bad"), testing::ExitedWithCode(1), "ODE Error: bad");
  EXPECT_EXIT(Com_StdErrorStub(0, "stub %d", 5), testing::ExitedWithCode(1), "stub 5");
}

}  // namespace
