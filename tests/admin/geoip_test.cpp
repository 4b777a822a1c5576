// The GeoIP country lookup: the country tables' telling rows and their "N/A" beyond id 254; the
// walk over hand-made databases (home folder before base folder, a missing file, short and
// self-pointing files); and, on Debian's GeoIP.dat, the same country as the geoiplookup tool for
// fixed addresses and for one address of every country the database holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/print_capture.h"
#include "support/scratch.h"

namespace {

// Equals 2^24 - 256. A branch is a 24-bit number: from this value up it is a leaf holding country
// id 0 to 255, below it the index of the next record.
constexpr uint32_t kCountryBegin = 16776960;
constexpr const char *kDebianDatabase = "/usr/share/GeoIP/GeoIP.dat";

// Puts the first octet in the top bits, the order in which the tree is walked. The casts come
// before the shifts because an int cannot hold 192 << 24.
uint32_t Ip(int a, int b, int c, int d) {
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 |
         static_cast<uint32_t>(d);
}

std::string DottedQuad(uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string(ip >> 16 & 255) + "." + std::to_string(ip >> 8 & 255) + "." +
         std::to_string(ip & 255);
}

// A database of the given records: each {branch for a 0 bit, branch for a 1 bit}.
std::string Database(const std::vector<std::pair<uint32_t, uint32_t>> &records) {
  std::string bytes;
  for (const auto &[zero, one] : records) {
    for (uint32_t n : {zero, one}) {
      // Each branch takes three bytes, lowest first, so a record is 6 bytes long. Leaf(225) is
      // 0xFFFFE1 and is written as E1 FF FF.
      for (int shift : {0, 8, 16}) bytes += static_cast<char>(n >> shift & 255);
    }
  }
  return bytes;
}

uint32_t Leaf(int id) { return kCountryBegin + static_cast<uint32_t>(id); }

// Each test gets a scratch folder of its own with an empty home and base, so it decides which of
// the two holds a GeoIP.dat.
class GeoIPTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Com_InitLoaderServices({}); }
  void SetUp() override {
    root_ = zarvo_test::MakeScratchFolder("zarvo-geoip-XXXXXX");
    // Stops here on failure: with an empty root the next lines would create /home and /base at the
    // top of the file system.
    ASSERT_FALSE(root_.empty());
    std::filesystem::create_directories(root_ + "/home");
    std::filesystem::create_directories(root_ + "/base");
    Cvar_Set("fs_homepath", (root_ + "/home").c_str());
    Cvar_Set("fs_basepath", (root_ + "/base").c_str());
    print_capture::Start();
  }
  void TearDown() override {
    // With an error code the removal reports failure instead of throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // Replaces any earlier file of that folder. The stream is a temporary, so it is flushed and
  // closed before the next lookup opens the file.
  void Write(const std::string &folder, const std::string &bytes) const {
    std::ofstream(root_ + "/" + folder + "/GeoIP.dat", std::ios::binary) << bytes;
  }

  std::string root_;
};

TEST_F(GeoIPTest, TablesFollowTheLegacyListAndIdsBeyondItAreNotAvailable) {
  struct Row {
    int id;
    const char *code, *code3, *name, *continent;
  };
  // Picks the rows that break the pattern: id 0, regions without a three-letter code, the entries
  // 244 to 246 that are no countries, the last valid id 254, and ids outside the table on both
  // sides.
  for (const Row &r : {Row{0, "--", "--", "N/A", "--"}, Row{1, "AP", "AP", "Asia/Pacific Region", "AS"},
                       Row{2, "EU", "EU", "Europe", "EU"}, Row{3, "AD", "AND", "Andorra", "EU"},
                       Row{10, "CW", "CUW", "Curacao", "NA"}, Row{56, "DE", "DEU", "Germany", "EU"},
                       Row{225, "US", "USA", "United States", "NA"}, Row{244, "A1", "A1", "Anonymous Proxy", "--"},
                       Row{245, "A2", "A2", "Satellite Provider", "--"}, Row{246, "O1", "O1", "Other", "--"},
                       Row{247, "AX", "ALA", "Aland Islands", "EU"}, Row{254, "SS", "SSD", "South Sudan", "AF"},
                       Row{255, "N/A", "N/A", "N/A", "N/A"}, Row{1000, "N/A", "N/A", "N/A", "N/A"},
                       Row{-1, "N/A", "N/A", "N/A", "N/A"}}) {
    EXPECT_STREQ(_GeoIP_country_code(r.id), r.code) << r.id;
    EXPECT_STREQ(_GeoIP_country_code3(r.id), r.code3) << r.id;
    EXPECT_STREQ(_GeoIP_country_name(r.id), r.name) << r.id;
    EXPECT_STREQ(_GeoIP_continent_name(r.id), r.continent) << r.id;
  }
  // Every row is filled with texts of their sizes, in plain ASCII.
  for (int id = 0; id <= 254; ++id) {
    EXPECT_EQ(strlen(_GeoIP_country_code(id)), 2u) << id;
    EXPECT_EQ(strlen(_GeoIP_continent_name(id)), 2u) << id;
    // Entries such as "EU" or "A1" repeat their two-letter code here, so both lengths are valid.
    const size_t code3 = strlen(_GeoIP_country_code3(id));
    EXPECT_TRUE(code3 == 2 || code3 == 3) << id;
    // The cast matters where char is signed: a byte above 127 would be negative there and pass the
    // comparison.
    for (const char *c = _GeoIP_country_name(id); *c; ++c) EXPECT_LT(static_cast<unsigned char>(*c), 128) << id;
  }
}

TEST_F(GeoIPTest, WalksTheHomeFileBeforeTheBaseFile) {
  // 0/1 -> US; 128/2 -> GB; 192/3 -> DE; 224/3 -> 255, the one id of 24 bits beyond the tables.
  const std::string home = Database({{Leaf(225), 1}, {Leaf(77), 2}, {Leaf(56), Leaf(255)}});
  Write("base", Database({{Leaf(74), Leaf(74)}}));  // France everywhere
  // The home folder has no file yet, so the lookup falls back to the base folder.
  EXPECT_EQ(_GeoIP_seek_record(Ip(8, 8, 8, 8)), 74);
  // From here on the home file must win, although the lookup above has already used the base file.
  Write("home", home);
  for (const auto &[ip, id] : std::vector<std::pair<uint32_t, int>>{{Ip(0, 0, 0, 0), 225},
                                                                   {Ip(127, 255, 255, 255), 225},
                                                                   {Ip(128, 0, 0, 1), 77},
                                                                   {Ip(191, 1, 2, 3), 77},
                                                                   {Ip(192, 168, 1, 1), 56},
                                                                   {Ip(224, 0, 0, 1), 255},
                                                                   {Ip(255, 255, 255, 255), 255}}) {
    EXPECT_EQ(_GeoIP_seek_record(ip), id) << DottedQuad(ip);
  }
  EXPECT_STREQ(_GeoIP_country_name(_GeoIP_seek_record(Ip(224, 0, 0, 1))), "N/A");
  // Successful walks print nothing, including the one that ends at id 255.
  EXPECT_EQ(print_capture::Take(), "");
}

TEST_F(GeoIPTest, AMissingFileGivesIdZeroAfterItsMessage) {
  // A missing file gives the same id 0 as an address without a country; only the message tells the
  // two apart.
  EXPECT_EQ(_GeoIP_seek_record(Ip(8, 8, 8, 8)), 0);
  EXPECT_EQ(print_capture::Take(), "GetGeoLocation(): Missing file GeoIP.dat\n");
  EXPECT_STREQ(_GeoIP_country_code(0), "--");
  EXPECT_STREQ(_GeoIP_country_name(0), "N/A");
}

TEST_F(GeoIPTest, BrokenFilesGiveIdZeroAfterTheCorruptMessageWithoutReadingPastTheirEnd) {
  const std::string message = "^1Error: Traversing Database for ipnum = 3232235777 - Perhaps database is corrupt?\n";
  const std::string good = Database({{Leaf(225), 1}, {Leaf(77), Leaf(56)}});
  struct Case {
    const char *what;
    std::string bytes;
  };
  // The address starts with two 1 bits, so each case breaks on its path. Nine bytes hold record 0
  // but only half of record 1; branch 7 points to byte 42 of a 12-byte file; branch 2 starts at
  // byte 12 of 13. The last two never reach a leaf, and the walk has to end once the 32 address
  // bits are used up.
  for (const Case &c : {Case{"empty", ""}, Case{"shorter than a record", good.substr(0, 5)},
                        Case{"cut in the second record", good.substr(0, 9)},
                        Case{"a branch beyond the end", Database({{1, 7}, {Leaf(1), 9}})},
                        Case{"a branch into the last byte", Database({{1, 2}, {3, 3}}) + "\x01"},
                        Case{"record 0 points to itself", Database({{0, 0}})},
                        Case{"two records point at each other", Database({{1, 1}, {0, 0}})}}) {
    Write("home", c.bytes);
    print_capture::Take();
    EXPECT_EQ(_GeoIP_seek_record(Ip(192, 168, 1, 1)), 0) << c.what;
    EXPECT_EQ(print_capture::Take(), message) << c.what;
  }
}

// ---- Debian's database and its lookup tool ----

// What geoiplookup prints for the address: "XX, Name", or "" for an address it does not find.
std::string ToolAnswer(uint32_t ip) {
  // Error output is merged in, so a complaint of the tool appears in the failed comparison instead
  // of getting lost.
  const std::string command = std::string("geoiplookup -f ") + kDebianDatabase + " " + DottedQuad(ip) + " 2>&1";
  FILE *p = popen(command.c_str(), "r");
  // Returns a text that no country matches; an empty string would pass for "address not found".
  if (!p) return "popen failed";
  std::string out;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), p)) out += buffer;
  pclose(p);
  const std::string head = "GeoIP Country Edition: ";
  // rfind with position 0 matches only at the start, so this tests for the prefix.
  if (out.rfind(head, 0) != 0) return "unexpected: " + out;
  out = out.substr(head.size());
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out == "IP Address not found" ? "" : out;
}

// One address for each country id in the database (the first address of its first range), found
// by walking every branch of the tree in memory.
std::map<int, uint32_t> FirstAddressOfEachCountry(const std::string &db) {
  std::map<int, uint32_t> first;
  // One flag for each whole record of 6 bytes; a trailing partial record is left out.
  std::vector<bool> seen(db.size() / 6, false);
  struct Step {
    uint32_t record;
    int depth;
    uint32_t prefix;
  };
  // Starts at record 0 with bit 31, the top bit of the address, and no bits chosen yet.
  std::vector<Step> stack = {{0, 31, 0}};
  while (!stack.empty()) {
    const Step s = stack.back();
    stack.pop_back();
    // Ends a branch when all 32 bits are used, when it points outside the file or when its record
    // was already visited, so a damaged file can neither loop nor read out of bounds.
    if (s.depth < 0 || s.record >= seen.size() || seen[s.record]) continue;
    seen[s.record] = true;
    // The stack hands back the last entry first, so pushing the 0 branch second makes the walk
    // visit lower addresses first.
    for (int bit = 1; bit >= 0; --bit) {
      const auto *b = reinterpret_cast<const unsigned char *>(db.data()) + s.record * 6 + bit * 3;
      const uint32_t next = b[0] | b[1] << 8 | b[2] << 16;
      // Sets the chosen bit and leaves the lower ones zero, which gives the first address of the
      // range: a 1 at depth 31 gives 128.0.0.0.
      const uint32_t prefix = s.prefix | static_cast<uint32_t>(bit) << s.depth;
      if (next >= kCountryBegin) {
        const int id = static_cast<int>(next - kCountryBegin);
        // Keeps the lowest address of each id. The count check has to come first, because
        // first[id] would insert a 0 that no prefix is below.
        if (!first.count(id) || prefix < first[id]) first[id] = prefix;
      } else {
        stack.push_back({next, s.depth - 1, prefix});
      }
    }
  }
  return first;
}

TEST_F(GeoIPTest, DebiansDatabaseGivesTheCountriesTheGeoIPToolGives) {
  if (!std::filesystem::exists(kDebianDatabase)) GTEST_SKIP() << kDebianDatabase << " is not installed (scripts/setup.sh)";
  // Only the base folder gets the file, so the server and the tool read the same data.
  std::filesystem::copy_file(kDebianDatabase, root_ + "/base/GeoIP.dat");
  std::ifstream in(kDebianDatabase, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::map<int, uint32_t> countries = FirstAddressOfEachCountry(bytes.str());
  // Guards against a walk that finds little and would leave the comparison below with almost
  // nothing to check.
  EXPECT_GT(countries.size(), 200u);

  // Mixes public addresses with private, loopback and multicast ones, for which both sides must
  // agree even when there is no country.
  std::vector<uint32_t> addresses = {
      Ip(8, 8, 8, 8),       Ip(1, 1, 1, 1),       Ip(9, 9, 9, 9),       Ip(4, 2, 2, 2),        Ip(17, 253, 144, 10),
      Ip(81, 2, 69, 142),   Ip(193, 0, 6, 139),   Ip(194, 109, 20, 90), Ip(195, 8, 215, 68),   Ip(212, 58, 244, 20),
      Ip(80, 67, 28, 161),  Ip(217, 160, 0, 1),   Ip(62, 4, 0, 1),      Ip(151, 101, 1, 69),   Ip(133, 11, 0, 1),
      Ip(202, 12, 27, 33),  Ip(203, 0, 178, 191), Ip(210, 130, 0, 1),   Ip(218, 30, 0, 1),     Ip(114, 114, 114, 114),
      Ip(200, 160, 2, 3),   Ip(201, 0, 0, 1),     Ip(196, 25, 1, 1),    Ip(41, 0, 0, 1),       Ip(102, 130, 0, 1),
      Ip(77, 88, 8, 8),     Ip(5, 255, 255, 5),   Ip(185, 1, 2, 3),     Ip(24, 48, 0, 1),      Ip(99, 1, 2, 3),
      Ip(150, 101, 0, 1),   Ip(163, 1, 2, 3),     Ip(0, 0, 0, 1),       Ip(10, 0, 0, 1),       Ip(127, 0, 0, 1),
      Ip(192, 168, 1, 1),   Ip(224, 0, 0, 1),     Ip(255, 255, 255, 255)};
  // The tool takes 0.0.0.0 for a host name: the range's second address stands for it.
  for (const auto &[id, ip] : countries) addresses.push_back(ip ? ip : 1);
  int compared = 0;
  for (uint32_t ip : addresses) {
    const int id = _GeoIP_seek_record(ip);
    // Id 0 becomes an empty string, the form in which ToolAnswer reports an address that is not
    // found.
    const std::string ours = id ? std::string(_GeoIP_country_code(id)) + ", " + _GeoIP_country_name(id) : "";
    EXPECT_EQ(ours, ToolAnswer(ip)) << DottedQuad(ip) << " (id " << id << ")";
    ++compared;
  }
  // The 38 fixed addresses and more than 200 countries make at least 239 comparisons.
  EXPECT_GT(compared, 230);
  EXPECT_EQ(print_capture::Take(), "");
}

}  // namespace
