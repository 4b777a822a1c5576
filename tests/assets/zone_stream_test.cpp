// The zone stream reader, inflating ahead of the record walk on a helper thread and inflating for
// it on its own thread: both deliver exactly the stream the zone writer built, in pieces of random
// sizes on both sides of the window, and refuse a stream cut short or damaged with the same text.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "tests/assets/assets_fixture.h"
#include "zone_samples.h"

namespace assets_test {
namespace {

struct StreamRead {
  std::vector<uint8_t> bytes;  // what the reader delivered
  std::string refusal;
};

class ZoneStreamTest : public AssetsTest {
 protected:
  void SetUp() override {
    AssetsTest::SetUp();
    fd_ = memfd_create("zone_stream", 0);
    ASSERT_GE(fd_, 0);
  }

  void TearDown() override {
    close(fd_);
    DB_SetInflateAheadMinimum(defaultMinimum_);
    AssetsTest::TearDown();
  }

  // Reads the whole stream of the file in pieces of sizes drawn from the table (and at random up
  // to a few windows), from the helper thread (ahead) or the reader's own.
  StreamRead ReadWith(const std::vector<uint8_t> &file, bool ahead, unsigned seed) {
    EXPECT_EQ(ftruncate(fd_, 0), 0);
    EXPECT_EQ(pwrite(fd_, file.data(), file.size(), 0), static_cast<ssize_t>(file.size()));
    EXPECT_EQ(lseek(fd_, 0, SEEK_SET), 0);
    DB_SetInflateAheadMinimum(ahead ? 0 : UINT64_MAX);
    static const uint32_t kSizes[] = {1,  2,  3,  4,  7,  44, 100, 4095, 32767, 32768, DB_WINDOW_SIZE - 1, DB_WINDOW_SIZE,
                                      DB_WINDOW_SIZE + 1, 3 * DB_WINDOW_SIZE / 2, 2 * DB_WINDOW_SIZE + 7};
    std::mt19937 rng(seed);
    StreamRead out;
    std::vector<byte> ring(DB_READ_RING);
    out.refusal = DB_ReadXFileStream(fd_, "stream_mp", ring.data(), [&](uint64_t expected) {
      // One byte more than the zone holds at the end: the reader must refuse it, not invent it.
      for (uint64_t left = expected + 1; left;) {
        const uint32_t size = static_cast<uint32_t>(
            std::min<uint64_t>(left, rng() % 4 ? kSizes[rng() % std::size(kSizes)] : 1 + rng() % (3 * DB_WINDOW_SIZE)));
        const size_t at = out.bytes.size();
        out.bytes.resize(at + size, 0xee);
        DB_LoadXFileData(out.bytes.data() + at, size);
        left -= size;
      }
    });
    return out;
  }

  // The zone samples of every kind, then raw files, localize entries and string tables of random
  // sizes, as text that compresses and as bytes that do not (zlib stores those as they are).
  static std::vector<uint8_t> RandomStream(unsigned seed) {
    std::mt19937 rng(seed);
    ZoneWriter zone;
    ZoneSamples_AddEveryKind(zone, "", true);
    for (int i = 0; i < 16; ++i) {
      std::string text(1 + rng() % (3 * DB_WINDOW_SIZE), '\0');
      const bool noise = rng() % 2;
      for (char &c : text) c = static_cast<char>(noise ? 1 + rng() % 255 : "abcdefgh ;\n"[rng() % 11]);
      zone.AddRawFile("stream/file" + std::to_string(i) + ".gsc", text);
      zone.AddLocalize("STREAM_TEXT_" + std::to_string(i), text.substr(0, rng() % 200));
      zone.AddStringTable("stream/table" + std::to_string(i) + ".csv", 1, 2, {text.substr(0, 9), text.substr(0, rng() % 64)});
    }
    std::vector<uint8_t> stream;
    std::string error;
    EXPECT_TRUE(zone.BuildStream(&stream, &error)) << error;
    return stream;
  }

  int fd_ = -1;
  uint64_t defaultMinimum_ = DB_SetInflateAheadMinimum(UINT64_MAX);
};

std::string MissingText(size_t bytes) {
  return "Fastfile for zone 'stream_mp' appears corrupt or unreadable. Unexpected end of stream. Missing " +
         std::to_string(bytes) + " bytes.";
}

// Fails on a window handed over before it is inflated, twice, or out of turn, on a piece split
// wrongly between the window and the destination, and on bytes made up past the stream's end.
TEST_F(ZoneStreamTest, BothReadersDeliverTheStreamAsWrittenInPiecesOfEverySize) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const std::vector<uint8_t> stream = RandomStream(seed);
    const std::vector<uint8_t> file = ZoneWriter::WrapStream(stream);
    const std::vector<uint8_t> body(stream.begin() + 44, stream.end());
    for (bool ahead : {false, true}) {
      SCOPED_TRACE(ahead ? "ahead" : "by the reader");
      const StreamRead got = ReadWith(file, ahead, seed * 10 + ahead);
      EXPECT_EQ(got.refusal, MissingText(1));
      ASSERT_EQ(got.bytes.size(), body.size() + 1);
      EXPECT_TRUE(std::equal(body.begin(), body.end(), got.bytes.begin()));
    }
  }
}

// The bytes zlib alone makes of a file's compressed part.
size_t InflatedBytes(const std::vector<uint8_t> &file, size_t most) {
  std::vector<uint8_t> out(most);
  size_t made = 0;
  ZoneWriter::InflateFile(file, out.data(), out.size(), &made);
  return made;
}

// A cut file: both refuse with the count of bytes the zone still expected (the header record's or
// the rest's), wherever the cut falls, and every byte delivered before is the stream's. Fails on a
// count taken before the failing stretch was inflated, or without the stretch's own shortfall.
TEST_F(ZoneStreamTest, AStreamCutShortIsRefusedAlikeWhereverItEnds) {
  const std::vector<uint8_t> stream = RandomStream(4);
  const std::vector<uint8_t> file = ZoneWriter::WrapStream(stream);
  std::mt19937 rng(4);
  std::vector<size_t> cuts = {13, 40, 200, file.size() / 2, file.size() - 5};
  for (int i = 0; i < 8; ++i) cuts.push_back(12 + rng() % (file.size() - 12));
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    const std::vector<uint8_t> cutFile(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    const StreamRead walk = ReadWith(cutFile, false, static_cast<unsigned>(cut));
    const StreamRead ahead = ReadWith(cutFile, true, static_cast<unsigned>(cut) + 1);
    const size_t made = InflatedBytes(cutFile, stream.size());
    const size_t missing = made < 44 ? 44 - made : made == stream.size() ? 1 : stream.size() - made;
    EXPECT_EQ(walk.refusal, MissingText(missing));
    EXPECT_EQ(walk.refusal, ahead.refusal);
    for (const StreamRead *read : {&walk, &ahead}) {
      const size_t n = std::min(read->bytes.size(), stream.size() - 44);
      // The piece being read when the refusal came holds whatever was inflated of it: compare
      // only what lies before the last piece asked for.
      size_t good = 0;
      while (good < n && read->bytes[good] == stream[44 + good]) ++good;
      EXPECT_GT(good + 3 * DB_WINDOW_SIZE, n);
    }
  }
}

// Damaged compressed bytes: zlib's own result (a bad code, a bad checksum), or an early end, with
// the same text either way.
TEST_F(ZoneStreamTest, ADamagedStreamIsRefusedAlike) {
  const std::vector<uint8_t> stream = RandomStream(5);
  const std::vector<uint8_t> file = ZoneWriter::WrapStream(stream);
  std::mt19937 rng(5);
  std::vector<size_t> spots = {12, 13, file.size() - 2};
  for (int i = 0; i < 12; ++i) spots.push_back(12 + rng() % (file.size() - 12));
  int zlibRefusals = 0;
  for (size_t spot : spots) {
    SCOPED_TRACE(spot);
    std::vector<uint8_t> damaged = file;
    damaged[spot] ^= static_cast<uint8_t>(1 + rng() % 255);
    const StreamRead walk = ReadWith(damaged, false, static_cast<unsigned>(spot));
    const StreamRead ahead = ReadWith(damaged, true, static_cast<unsigned>(spot) + 1);
    EXPECT_FALSE(walk.refusal.empty());
    EXPECT_EQ(walk.refusal, ahead.refusal);
    if (walk.refusal.find("appears corrupt or unreadable (code 107.)") != std::string::npos) ++zlibRefusals;
  }
  EXPECT_GT(zlibRefusals, 3) << "the damage should reach zlib's own checks";
}

}  // namespace
}  // namespace assets_test
