// The zone allocator on private zones: block sizes and splitting, first fit from the roving start,
// merging, tags, CopyString's static strings, corruption and exhaustion (fatal), the NULL free
// (drop), the statistics text, zlib through the zone hooks, and many threads at once.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/arcommon_mem.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "isolated.h"
#include "print_capture.h"

namespace {

constexpr int kMainSize = 1024 * 1024;
constexpr int kSmallSize = 64 * 1024;

memblock_t *Header(void *p) { return static_cast<memblock_t *>(p) - 1; }
memblock_t *FirstBlock(memzone_t *zone) { return zone->blocklist.next; }

// Swaps in private zones for the test, so the process's own zones (and the blocks other test
// files hold in them) are left alone. The buffers are never freed: a block that some other code
// took while a test ran stays valid.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedMain_ = mainzone;
    savedSmall_ = smallzone;
    ResetZones();
  }
  void TearDown() override {
    mainzone = savedMain_;
    smallzone = savedSmall_;
  }
  static void ResetZones() {
    static auto *mainBuf = static_cast<memzone_t *>(aligned_alloc(16, kMainSize));
    static auto *smallBuf = static_cast<memzone_t *>(aligned_alloc(16, kSmallSize));
    Z_ClearZone(mainBuf, kMainSize);
    Z_ClearZone(smallBuf, kSmallSize);
    mainzone = mainBuf;
    smallzone = smallBuf;
  }

 private:
  memzone_t *savedMain_ = nullptr;
  memzone_t *savedSmall_ = nullptr;
};

using ZoneDeathTest = ZoneTest;

TEST_F(ZoneTest, NewZoneIsOneFreeBlockAfterTheHeader) {
  memblock_t *block = FirstBlock(mainzone);
  EXPECT_EQ(reinterpret_cast<byte *>(block), reinterpret_cast<byte *>(mainzone) + 32);
  EXPECT_EQ(block->size, kMainSize - 32);
  EXPECT_EQ(block->tag, TAG_FREE);
  EXPECT_EQ(block->next, &mainzone->blocklist);
  EXPECT_EQ(mainzone->blocklist.tag, 1);
  EXPECT_EQ(mainzone->used, 0);
}

TEST_F(ZoneTest, BlockSizeCoversHeaderGuardAndRounding) {
  struct Case {
    int size;
    int block;
  } cases[] = {{0, 24}, {1, 28}, {3, 28}, {4, 28}, {5, 32}, {100, 124}, {1000, 1024}};
  for (const Case &c : cases) {
    int before = mainzone->used;
    void *p = Z_Malloc(c.size);
    EXPECT_EQ(Header(p)->size, c.block) << c.size;
    EXPECT_EQ(Header(p)->tag, TAG_GENERAL);
    EXPECT_EQ(mainzone->used - before, c.block) << c.size;
    int guard;
    memcpy(&guard, reinterpret_cast<byte *>(Header(p)) + c.block - 4, 4);
    EXPECT_EQ(guard, ZONEID);
  }
}

TEST_F(ZoneTest, ReusedMemoryIsZeroedAgain) {
  auto *p = static_cast<byte *>(Z_Malloc(100));
  memset(p, 0xFF, 100);
  Z_Free(p);
  EXPECT_EQ(p[0], 0xAA);  // freed memory is filled
  auto *q = static_cast<byte *>(Z_Malloc(100));
  ASSERT_EQ(q, p);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(q[i], 0) << i;
}

// A hole of block + 64 bytes is used whole; block + 68 (the next multiple of 4) is split.
TEST_F(ZoneTest, SplitsOnlyWhenTheRemainderExceeds64Bytes) {
  struct Case {
    int holeUserSize;
    int expectBlock;
  } cases[] = {{65, 92}, {69, 28}};
  for (const Case &c : cases) {
    ResetZones();
    void *hole = Z_Malloc(c.holeUserSize);
    Z_Malloc(8);  // fence: keeps the hole from merging with the free tail
    Z_Free(hole);  // the rover is left on the hole
    void *p = Z_Malloc(1);
    ASSERT_EQ(p, hole);
    EXPECT_EQ(Header(p)->size, c.expectBlock) << c.holeUserSize;
    if (c.expectBlock == 28) {
      EXPECT_EQ(Header(p)->next->tag, TAG_FREE);
      EXPECT_EQ(Header(p)->next->size, 96 - 28);
    }
    Z_CheckHeap();
  }
}

TEST_F(ZoneTest, SearchContinuesFromWhereTheLastAllocationEnded) {
  void *a = Z_Malloc(40);
  void *b = Z_Malloc(40);
  Z_Free(a);                   // hole at the front; the rover sits on it
  void *big = Z_Malloc(400);   // too big for the hole: taken from the tail, the rover moves past it
  EXPECT_GT(big, b);
  void *small = Z_Malloc(10);  // would fit the hole, but the search goes on from the rover
  EXPECT_GT(small, big);
  memblock_t *tail = Header(small)->next;
  ASSERT_EQ(tail->tag, TAG_FREE);
  Z_Malloc(tail->size - 24);   // takes the tail whole: the rover reaches the sentinel
  EXPECT_EQ(Z_Malloc(10), a);  // the search wraps round to the hole
  Z_CheckHeap();
}

TEST_F(ZoneTest, FreeMergesBothNeighbours) {
  void *a = Z_Malloc(50);
  void *b = Z_Malloc(60);
  void *c = Z_Malloc(70);
  Z_Free(a);
  Z_Free(c);  // merges with the free tail
  Z_CheckHeap();
  Z_Free(b);  // merges with a on the left and with the tail on the right
  Z_CheckHeap();
  EXPECT_EQ(mainzone->used, 0);
  EXPECT_EQ(FirstBlock(mainzone)->size, kMainSize - 32);
  EXPECT_EQ(FirstBlock(mainzone)->next, &mainzone->blocklist);
  EXPECT_EQ(mainzone->rover, FirstBlock(mainzone));
}

TEST_F(ZoneTest, FreeTagsReleasesOneTagAndKeepsTheRest) {
  std::vector<char *> kept;
  for (int i = 0; i < 20; ++i) {
    Z_TagMalloc(30 + i, TAG_BOTLIB);
    auto *p = static_cast<char *>(Z_TagMalloc(40, TAG_GENERAL));
    snprintf(p, 40, "kept %d", i);
    kept.push_back(p);
  }
  Z_FreeTags(TAG_BOTLIB);
  Z_CheckHeap();
  EXPECT_EQ(mainzone->used, 20 * 64);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(std::string(kept[i]), "kept " + std::to_string(i));
  for (char *p : kept) Z_Free(p);
  EXPECT_EQ(mainzone->used, 0);
}

TEST_F(ZoneTest, SmallTagGoesToTheSmallZone) {
  void *s = S_Malloc(10);
  EXPECT_EQ(smallzone->used, 36);
  EXPECT_EQ(mainzone->used, 0);
  Z_Free(s);
  EXPECT_EQ(smallzone->used, 0);
}

TEST_F(ZoneTest, CopyStringSharesTheCommonestStrings) {
  struct Case {
    const char *text;
    bool shared;
  } cases[] = {{"", true}, {"7", true}, {"0", true}, {"9", true}, {"12", false}, {"a", false}, {"hello", false}};
  for (const Case &c : cases) {
    const char *first = CopyString(c.text);
    const char *second = CopyString(c.text);
    EXPECT_STREQ(first, c.text);
    EXPECT_EQ(first == second, c.shared) << c.text;
    EXPECT_EQ(smallzone->used, c.shared ? 0 : 2 * Header(const_cast<char *>(first))->size) << c.text;
    FreeString(first);
    FreeString(second);
    EXPECT_EQ(smallzone->used, 0) << c.text;
    if (c.shared) {
      EXPECT_STREQ(CopyString(c.text), c.text);  // static strings survive FreeString
    }
  }
  FreeString(nullptr);
}

TEST_F(ZoneTest, NullFreeIsADropError) {
  usleep(410 * 1000);  // drop errors closer than 400 ms apart add up to a fatal one
  EXPECT_THROW(Z_Free(nullptr), ComErrorJump);
  EXPECT_STREQ(com_errorMessage, "Z_Free: NULL pointer");
}

TEST_F(ZoneTest, GarbageBlocksLeaveRoomForTheCallersHeader) {
  auto *p = static_cast<byte *>(Z_MallocGarbage(1000));
  byte *start = p - ZONE_GARBAGE_HEADER;
  EXPECT_EQ(Header(start)->size, (1000 + ZONE_GARBAGE_HEADER + 27) & ~3);
  memset(start, 1, ZONE_GARBAGE_HEADER + 1000);
  Z_Free(start);
  EXPECT_EQ(mainzone->used, 0);
  EXPECT_EQ(Z_TryMallocGarbage(kMainSize), nullptr);
  EXPECT_EQ(mainzone->used, 0);
}

TEST_F(ZoneTest, ZlibStreamsAllocateFromTheZone) {
  std::string input;
  for (int i = 0; i < 2000; ++i) input += "zone memory " + std::to_string(i * 7919) + "\n";

  z_stream out{};
  out.zalloc = zcalloc;
  out.zfree = zcfree;
  // Small windows keep zlib's state inside the private zone.
  ASSERT_EQ(deflateInit2(&out, 6, Z_DEFLATED, 9, 1, Z_DEFAULT_STRATEGY), Z_OK);
  EXPECT_GT(mainzone->used, 0);
  std::vector<byte> packed(compressBound(input.size()));
  out.next_in = reinterpret_cast<Bytef *>(input.data());
  out.avail_in = static_cast<uInt>(input.size());
  out.next_out = packed.data();
  out.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&out, Z_FINISH), Z_STREAM_END);
  packed.resize(out.total_out);
  deflateEnd(&out);
  EXPECT_EQ(mainzone->used, 0);

  z_stream in{};
  in.zalloc = zcalloc;
  in.zfree = zcfree;
  ASSERT_EQ(inflateInit2(&in, 9), Z_OK);
  std::string unpacked(input.size(), '\0');
  in.next_in = packed.data();
  in.avail_in = static_cast<uInt>(packed.size());
  in.next_out = reinterpret_cast<Bytef *>(unpacked.data());
  in.avail_out = static_cast<uInt>(unpacked.size());
  ASSERT_EQ(inflate(&in, Z_FINISH), Z_STREAM_END);
  inflateEnd(&in);
  EXPECT_EQ(unpacked, input);
  EXPECT_EQ(mainzone->used, 0);
  Z_CheckHeap();
}

TEST_F(ZoneTest, HeapStatisticsText) {
  void *a = Z_Malloc(1);    // 28
  void *b = Z_Malloc(100);  // 124
  void *s = S_Malloc(5);    // 32
  print_capture::Start();
  Z_PrintHeap_f();
  EXPECT_EQ(print_capture::Take(),
            "\r\n================\r\nMAIN log\r\n================\r\n"
            "152 MAIN memory in 2 blocks\r\n"
            "112 MAIN memory overhead\r\n"
            "\r\n================\r\nSMALL log\r\n================\r\n"
            "32 SMALL memory in 1 blocks\r\n"
            "12 SMALL memory overhead\r\n");
  Z_Free(a);
  Z_Free(b);
  Z_Free(s);
}

// Several threads at once on both zones: without the zone locks the block lists tear and blocks
// overlap, which the per-thread fill patterns and the final heap walk catch.
TEST_F(ZoneTest, ManyThreadsAllocateAndFreeAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 4000;
  constexpr int kLive = 16;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      unsigned seed = 1234u + static_cast<unsigned>(t);
      byte *live[kLive] = {};
      int sizes[kLive] = {};
      for (int round = 0; round < kRounds; ++round) {
        int slot = static_cast<int>(rand_r(&seed) % kLive);
        if (live[slot]) {
          for (int i = 0; i < sizes[slot]; ++i) {
            if (live[slot][i] != static_cast<byte>(t + slot)) {
              failures[t]++;
              break;
            }
          }
          Z_Free(live[slot]);
          live[slot] = nullptr;
          continue;
        }
        bool small = (rand_r(&seed) & 1) != 0;
        sizes[slot] = 1 + static_cast<int>(rand_r(&seed) % (small ? 48 : 900));
        live[slot] = static_cast<byte *>(small ? S_Malloc(sizes[slot]) : Z_Malloc(sizes[slot]));
        memset(live[slot], t + slot, static_cast<size_t>(sizes[slot]));
      }
      for (byte *p : live)
        if (p) Z_Free(p);
    });
  }
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  Z_CheckHeap();
  EXPECT_EQ(mainzone->used, 0);
  EXPECT_EQ(smallzone->used, 0);
  // Everything merged back: the whole small zone is one free block again.
  EXPECT_EQ(FirstBlock(smallzone)->size, kSmallSize - 32);
}

TEST_F(ZoneDeathTest, CorruptionAndMisuseAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        auto *p = static_cast<byte *>(Z_Malloc(4));
        p[4] = 1;  // the fifth byte is the end guard
        Z_Free(p);
      },
      ::testing::ExitedWithCode(1), "Z_Free: memory block wrote past end");
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        void *p = Z_Malloc(16);
        Z_Free(p);
        Z_Free(p);
      },
      ::testing::ExitedWithCode(1), "Z_Free: freed a freed pointer");
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        static int fake[16] = {};
        Z_Free(&fake[8]);
      },
      ::testing::ExitedWithCode(1), "Z_Free: freed a pointer without ZONEID");
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        Z_TagMalloc(10, TAG_FREE);
      },
      ::testing::ExitedWithCode(1), "Z_TagMalloc: tried to use a 0 tag");
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        void *a = Z_Malloc(10);
        Z_Malloc(10);
        Header(a)->size += 4;
        Z_CheckHeap();
      },
      ::testing::ExitedWithCode(1), "Z_CheckHeap: block size does not touch the next block");
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        void *a = Z_Malloc(10);
        Header(a)->next->prev = nullptr;
        Z_CheckHeap();
      },
      ::testing::ExitedWithCode(1), "Z_CheckHeap: next block doesn't have proper back link");
}

TEST_F(ZoneTest, PaddingAfterAOneByteBlockIsHarmless) {
  auto *p = static_cast<byte *>(Z_Malloc(1));
  p[1] = p[2] = p[3] = 0x55;
  Z_Free(p);
  EXPECT_EQ(mainzone->used, 0);
}

TEST_F(ZoneDeathTest, ExhaustionIsFatalAndNamesTheZone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        for (;;) S_Malloc(1000);
      },
      ::testing::ExitedWithCode(1), "Z_Malloc: failed on allocation of 1024 bytes from the small zone");
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        Z_Malloc(kMainSize);
      },
      ::testing::ExitedWithCode(1), "Z_Malloc: failed on allocation of 1048600 bytes from the main zone");
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        Z_Malloc(-1);
      },
      ::testing::ExitedWithCode(1), "Z_Malloc: failed on allocation of -1 bytes from the main zone");
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        mainzone = nullptr;
        Z_Malloc(10);
      },
      ::testing::ExitedWithCode(1), "Z_TagMalloc: Zone memory system not initialized");
}

// The process's real main zone: com_zoneMegs sizes it and `zonememinfo` reports it.
TEST(ZoneInitTest, MainZoneFollowsComZoneMegs) {
  Com_InitSmallZoneMemory();
  Cbuf_Init();
  Cmd_Init();
  Com_InitZoneMemory();
  ASSERT_NE(mainzone, nullptr);
  ASSERT_NE(com_zoneMegs, nullptr);
  EXPECT_EQ(com_zoneMegs->current.integer, 16);
  EXPECT_EQ(com_zoneMegs->flags & (CVAR_ARCHIVE | CVAR_LATCHED), CVAR_ARCHIVE | CVAR_LATCHED);
  EXPECT_EQ(com_zoneMegs->min.integer, 8);
  EXPECT_EQ(com_zoneMegs->max.integer, 67108864);
  EXPECT_EQ(mainzone->size, 16 * 1048576);
  EXPECT_EQ(smallzone->size, 1048576);

  memzone_t *zone = mainzone;
  Com_InitZoneMemory();  // a second call keeps the zone its blocks live in
  EXPECT_EQ(mainzone, zone);

  print_capture::Start();
  Cmd_ExecuteString("zonememinfo");
  std::string text = print_capture::Take();
  EXPECT_NE(text.find("MAIN log"), std::string::npos) << text;
  EXPECT_LT(text.find("MAIN log"), text.find("SMALL log")) << text;
}

}  // namespace
