// The script memory tree: size classes, buddy splitting and merging, the dump texts and the
// errors of oversized requests, exhaustion and bad indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "core/common.h"
#include "core/isolated.h"
#include "core/sys_thread.h"
#include "script/script.h"
#include "script_strings_fixture.h"

namespace {

using MemoryTreeTest = ScriptStringTest;

// Marks a block's bytes as the text the dump shows for it (the dump reads blocks as strings).
void SetBlockText(int index, const char *text) {
  // The text starts 4 bytes into the block, where the dump looks for it. A 16-byte block therefore
  // has room for 11 characters and the terminator.
  byte *block = MT_GetRefByIndex(index);
  memcpy(block + 4, text, strlen(text) + 1);
}

// A live allocation as the tests remember it. The size asked for is kept beside the index because
// MT_FreeIndex takes it again and works out the block's class from it.
struct Block {
  int index;
  int bytes;
};

// The allocator as its steps are laid down, one tree operation at a time and nothing put off or
// skipped: the real one must hand out every block this one does.
class StepByStepTree {
 public:
  // Blocks 1, 2, 4 up to 32768, one for each class from 0 to 15, cover nodes 1 to 65535 exactly
  // once. Node 0 belongs to no block, which lets 0 stand for "no block" in the heads and links.
  StepByStepTree() {
    for (int k = 0; k < 16; ++k) Add(1 << k, k);
  }
  // The class is the bit length of the number of 16-byte nodes less one, so a block of class k has
  // 1 << k nodes. 33 bytes need 3 nodes, 2 has two bits, and the request gets class 2 with 4
  // nodes. 65535 bytes need 4096 nodes, 4095 has twelve bits, and the class is 12.
  static int ClassOf(int bytes) {
    const int a = std::max((bytes + 15) / 16 - 1, 0);
    return a < 256 ? BitLength(a) : BitLength(a >> 8) + 8;
  }
  // 0 when no class from the request's up has a block.
  int Alloc(int bytes) {
    // Takes the root of the first class from k up that has a block. A block from a higher class is
    // halved until it fits: the upper half goes free at each step and the lower half is kept. With
    // class 0 empty and block 2 free in class 1, a 10-byte request frees node 3 and returns 2.
    const int k = ClassOf(bytes);
    for (int i = k; i < 17; ++i) {
      const int block = head_[i];
      if (!block) continue;
      Promote(&head_[i]);
      while (i > k) {
        --i;
        Add(block + (1 << i), i);
      }
      return block;
    }
    return 0;
  }
  void Free(int block, int bytes) {
    // The buddy of a block differs from it in the one bit of the block's size. While that buddy is
    // free in the same class the two become one block of the next class, starting at the lower of
    // them. Freeing node 2 while 3 is free gives block 2 of class 1. There the buddy would be 0,
    // which is never found, so merging stops.
    int k = ClassOf(bytes);
    while (k < 16 && Remove(block ^ (1 << k), k)) {
      block &= ~(1 << k);
      ++k;
    }
    Add(block, k);
  }
  int FreeBlocks(int k) const { return Count(head_[k]); }

 private:
  // Zero is handled apart because __builtin_clz has no defined result for it.
  static int BitLength(int a) { return a ? 32 - __builtin_clz(static_cast<unsigned>(a)) : 0; }
  // The rank that decides which block sits nearer the root, and so which one Alloc takes first. It
  // favours low numbers and, through the lowest set bit, numbers with coarse alignment. The order
  // is not simply ascending: 12 scores 65524 - 13 + 4 = 65515 and 10 scores 65526 - 14 + 2 =
  // 65514, so 12 goes out before 10 when both are free in class 1.
  static int Score(int n) {
    const int b = 65536 - n;
    return b - __builtin_popcount(static_cast<unsigned>(b)) + (1 << __builtin_ctz(static_cast<unsigned>(b)));
  }
  // Goes one level down towards key and narrows centre and width to match. The side depends on the
  // key and the depth alone, not on the node that happens to be there, so nodes can trade places
  // along a path without breaking the search. From centre 0 and width 65536 the first step goes to
  // the upper side with centre 32768, and after that each step halves the range.
  unsigned short *Step(int node, int key, int &centre, int &width) {
    width /= 2;
    if (key < centre) {
      centre -= width;
      return &lower_[node];
    }
    centre += width;
    return &upper_[node];
  }
  // Walks down the path of n until it meets an empty slot or a node of lower score. In the second
  // case n takes that slot with both its subtrees, and the node it replaced moves down its own
  // path. A parent thus scores higher than its children throughout the tree.
  void Add(int n, int k) {
    unsigned short *slot = &head_[k];
    int centre = 0;
    int width = 65536;
    while (*slot) {
      int m = *slot;
      if (Score(m) < Score(n)) {
        *slot = static_cast<unsigned short>(n);
        lower_[n] = lower_[m];
        upper_[n] = upper_[m];
        int above = n;
        for (;;) {
          // Each displaced node moves one level down along its own path, takes over the links of
          // the node it finds there and pushes that one on in turn. An empty slot ends the chain,
          // and the last node becomes a leaf.
          unsigned short *down = Step(above, m, centre, width);
          const int displaced = *down;
          *down = static_cast<unsigned short>(m);
          if (!displaced) {
            lower_[m] = upper_[m] = 0;
            return;
          }
          lower_[m] = lower_[displaced];
          upper_[m] = upper_[displaced];
          above = m;
          m = displaced;
        }
      }
      slot = Step(m, n, centre, width);
    }
    *slot = static_cast<unsigned short>(n);
    lower_[n] = upper_[n] = 0;
  }
  // Reports whether n was free in class k, and takes it out if so. Free relies on the false result
  // to stop merging.
  bool Remove(int n, int k) {
    unsigned short *slot = &head_[k];
    int centre = 0;
    int width = 65536;
    while (*slot) {
      if (*slot == n) {
        Promote(slot);
        return true;
      }
      // A number that equals the centre outscores every other number in the range below that slot,
      // so Add never leaves it deeper. If it is not in this slot, it is not in the tree.
      if (n == centre) return false;
      slot = Step(*slot, n, centre, width);
    }
    return false;
  }
  // Fills the hole left by the node in the slot: the child with the higher score moves up and the
  // hole moves down to where that child was, until there is no child left. The links of the
  // removed node stay as they were, and Add sets them again when the node returns.
  void Promote(unsigned short *slot) {
    int lo = lower_[*slot];
    int up = upper_[*slot];
    while (lo || up) {
      // A missing child must be ruled out before the scores are compared, because Score(0) is
      // 131071 and would beat any real node.
      const bool takeLower = lo && (!up || Score(lo) >= Score(up));
      const int chosen = takeLower ? lo : up;
      // The links of the chosen node are read before they are overwritten with those of the hole.
      // The side it came from is corrected in the next round, or cleared after the loop.
      const int nextLo = lower_[chosen];
      const int nextUp = upper_[chosen];
      *slot = static_cast<unsigned short>(chosen);
      lower_[chosen] = static_cast<unsigned short>(lo);
      upper_[chosen] = static_cast<unsigned short>(up);
      slot = takeLower ? &lower_[chosen] : &upper_[chosen];
      lo = nextLo;
      up = nextUp;
    }
    *slot = 0;
  }
  int Count(int n) const { return n ? 1 + Count(lower_[n]) + Count(upper_[n]) : 0; }

  // One root for each class, 0 when the class is empty. The link tables are shared by all classes,
  // which works because a node number starts at most one free block at a time. Class 16 would be
  // the whole arena with node 0, so its root stays empty.
  unsigned short head_[17] = {};
  std::vector<unsigned short> lower_ = std::vector<unsigned short>(65536);
  std::vector<unsigned short> upper_ = std::vector<unsigned short>(65536);
};

TEST_F(MemoryTreeTest, DumpAfterInitShowsOneFreeBlockPerClassUpTo15) {
  // The average is left out here because it goes on counting over the life of the process, so
  // tests that ran earlier would change it.
  EXPECT_EQ(script_test::WithoutAverage(script_test::CaptureDump()), script_test::EmptyDumpBody());
}

TEST_F(MemoryTreeTest, RequestSizesMapToBuddyClasses) {
  struct Case {
    int bytes;
    int sizeClass;
  };
  // Sizes on both sides of a class limit: class k serves up to 16 << k bytes, so 4096 is the last
  // size of class 8 and 4097 the first of class 9. 65535 is the largest request that is accepted.
  const Case cases[] = {{1, 0}, {16, 0}, {17, 1}, {32, 1}, {33, 2}, {64, 2}, {65, 3}, {4096, 8},
                        {4097, 9}, {8192, 9}, {8193, 10}, {65535, 12}};
  for (const Case &c : cases) {
    const int index = MT_AllocIndex(c.bytes, MT_TYPE_EXTERNAL);
    // The dump prints the block's content as text, so the block needs known text before the line
    // can be looked for.
    SetBlockText(index, "x");
    const std::string dump = script_test::CaptureDump();
    EXPECT_NE(dump.find("external: 'x' (" + std::to_string(c.sizeClass) + ")\n"), std::string::npos)
        << c.bytes << " bytes\n" << dump;
    EXPECT_NE(dump.find("'external' allocated: " + std::to_string(1 << c.sizeClass) + "\n"), std::string::npos);
    EXPECT_EQ(index % (1 << c.sizeClass), 0) << "blocks start on a multiple of their size";
    MT_FreeIndex(index, c.bytes);
  }
  // The answer is whether both sizes fall in one class, in which case the block can stay where it
  // is. 17 and 32 both mean two nodes, while 16 to 17 crosses from one node to two.
  EXPECT_TRUE(MT_Realloc(17, 32));
  EXPECT_FALSE(MT_Realloc(16, 17));
  EXPECT_TRUE(MT_Realloc(4097, 8192));
  EXPECT_FALSE(MT_Realloc(8192, 8193));
}

TEST_F(MemoryTreeTest, AllocationsSplitTheLowestBlockAndFreesMergeBuddies) {
  EXPECT_EQ(MT_AllocIndex(16, MT_TYPE_EXTERNAL), 1);      // the only class-0 block
  EXPECT_EQ(MT_AllocIndex(10, MT_TYPE_VECTOR), 2);        // splits block 2, node 3 stays free
  EXPECT_EQ(MT_AllocIndex(1, MT_TYPE_VECTOR), 3);
  EXPECT_EQ(MT_AllocIndex(33, MT_TYPE_SCRIPT_PARSE), 4);  // class 2
  EXPECT_EQ(MT_AllocIndex(17, MT_TYPE_MODEL_LIST), 8);    // splits block 8: 12 and 10 go free
  EXPECT_EQ(MT_AllocIndex(17, MT_TYPE_MODEL_LIST), 10);
  // The buddies of 10 and 3, which are 8 and 2, are still in use, so these two frees merge
  // nothing. The merging happens when the partners are freed below.
  MT_FreeIndex(10, 17);
  MT_FreeIndex(3, 1);
  MT_FreeIndex(2, 10);  // merges with 3 into the class-1 block 2
  MT_FreeIndex(8, 17);  // merges with 10 and 12 back into block 8
  MT_FreeIndex(4, 33);
  MT_FreeIndex(1, 16);
  EXPECT_EQ(script_test::WithoutAverage(script_test::CaptureDump()), script_test::EmptyDumpBody());
}

// The lifetime statistics start at zero only in a fresh process.
TEST(MemoryTreeDump, TextAfterInitAndAfterAMixOfAllocationsAndFrees) {
  zarvo_test::RunIsolated([] {
    // This test has no fixture, so it sets up the tree itself.
    SL_Init();
    std::string dump = script_test::CaptureDump();
    EXPECT_EQ(dump, script_test::EmptyDumpBody() + "avg alloc: 0.000000\n");

    const int a = MT_AllocIndex(16, MT_TYPE_EXTERNAL);
    const int b = MT_AllocIndex(16, MT_TYPE_VECTOR);
    const int c = MT_AllocIndex(33, MT_TYPE_SCRIPT_PARSE);
    const int d = MT_AllocIndex(17, MT_TYPE_MODEL_LIST);
    SetBlockText(a, "a");
    SetBlockText(c, "ccc");
    SetBlockText(d, "dd");
    // Freed before the dump, so it needs no text and is not listed, but its 16 bytes still count
    // in the average.
    MT_FreeIndex(b, 16);
    const std::string sep = "********************************\n";
    std::string expected = sep + "external: 'a' (0)\nscript parse: 'ccc' (2)\nmodel list: 'dd' (1)\n" + sep;
    // Allocation a took node 1, b split block 2, c took block 4, and d split block 8 into 8, 10
    // and 12. Freeing b merged 2 with 3 again. That leaves blocks 2 and 10 in class 1, block 12 in
    // class 2, nothing in classes 0 and 3, and the untouched blocks from 16 up.
    const int freeBlocks[17] = {0, 2, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0};
    for (int i = 0; i < 17; ++i) {
      expected += std::to_string(i) + " subtree has " + std::to_string(freeBlocks[i]) + " * " +
                  std::to_string(1 << i) + " = " + std::to_string(freeBlocks[i] << i) + " free buckets\n";
    }
    expected += sep;
    // The whole dump is compared as one string, so the names must stand in the order it prints
    // them. Types without any block have a line too.
    const char *const names[] = {"thread", "vector", "notetrack", "anim tree", "small anim tree", "external",
                                 "temp", "surface", "anim part", "model part", "model part map",
                                 "duplicate parts", "model list", "script parse", "script string", "class",
                                 "tag info", "animscripted", "config string", "debugger string", "vehicle",
                                 "generic"};
    for (const char *name : names) {
      int nodes = 0;
      if (!strcmp(name, "external")) nodes = 1;
      if (!strcmp(name, "model list")) nodes = 2;
      if (!strcmp(name, "script parse")) nodes = 4;
      expected += std::string("'") + name + "' allocated: " + std::to_string(nodes) + "\n";
    }
    // The blocks hold 1 + 4 + 2 nodes. With the 65528 free ones that makes 65535, every node but
    // node 0.
    expected += sep + "total memory alloc buckets: 7 (3 instances)\ntotal memory free buckets: 65528\n" + sep;
    expected += "avg alloc: 20.500000\n";  // (16 + 16 + 33 + 17) / 4
    EXPECT_EQ(script_test::CaptureDump(), expected);

    MT_FreeIndex(a, 16);
    MT_FreeIndex(c, 33);
    MT_FreeIndex(d, 17);
    // Frees do not change the average, which is over the requests made.
    EXPECT_EQ(script_test::CaptureDump(), script_test::EmptyDumpBody() + "avg alloc: 20.500000\n");
  });
}

TEST_F(MemoryTreeTest, OversizeRequestIsADropErrorAfterTheDump) {
  // One byte more than the largest request, and a negative size: both are refused before a block
  // is looked for.
  for (int bytes : {65536, -1}) {
    print_capture::Start();
    try {
      MT_AllocIndex(bytes, MT_TYPE_EXTERNAL);
      FAIL() << "no error for " << bytes;
    } catch (const ComErrorJump &e) {
      EXPECT_EQ(e.code, ERR_DROP);
      EXPECT_EQ(std::string(com_errorMessage),
                "MT_GetSize: max allocation exceeded: failed allocation of " + std::to_string(bytes) +
                    " bytes for script usage");
    }
    const std::string printed = print_capture::Take();
    // All 65535 nodes are still free, so the refused request took nothing.
    const size_t dumpAt = printed.find("total memory free buckets: 65535\n");
    // The printed line says "failed memory allocation" while the error message says "failed
    // allocation". The two texts are checked separately.
    const size_t failAt = printed.find("MT_GetSize: max allocation exceeded: failed memory allocation of " +
                                       std::to_string(bytes) + " bytes for script usage\n");
    EXPECT_NE(dumpAt, std::string::npos) << printed;
    EXPECT_NE(failAt, std::string::npos) << printed;
    EXPECT_LT(dumpAt, failAt) << "the dump comes first";
  }
}

TEST_F(MemoryTreeTest, ExhaustionIsADropErrorAndEveryNodeButZeroCanBeHad) {
  // Largest blocks: 16 of 4,096 nodes, of which the first holds node 0.
  std::vector<int> large;
  try {
    // Only the error ends this loop.
    for (;;) large.push_back(MT_AllocIndex(65535, MT_TYPE_GENERIC));
  } catch (const ComErrorJump &e) {
    EXPECT_EQ(e.code, ERR_DROP);
    EXPECT_STREQ(com_errorMessage, "MT_AllocIndex: failed allocation of 65535 bytes for script usage");
  }
  EXPECT_EQ(large.size(), 15u);
  for (int index : large) MT_FreeIndex(index, 65535);

  // Single nodes: all 65,535, then nothing; freed in a shuffled order they merge back completely.
  std::vector<int> nodes;
  for (int i = 0; i < 65535; ++i) nodes.push_back(MT_AllocIndex(16, MT_TYPE_GENERIC));
  std::vector<int> sorted = nodes;
  // Sorted so that the check is about which nodes were handed out and not about their order: each
  // of 1 to 65535 exactly once.
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 65535; ++i) ASSERT_EQ(sorted[i], i + 1);
  EXPECT_THROW(MT_AllocIndex(1, MT_TYPE_GENERIC), ComErrorJump);
  std::shuffle(nodes.begin(), nodes.end(), std::mt19937(7));
  for (int index : nodes) MT_FreeIndex(index, 16);
  EXPECT_EQ(script_test::WithoutAverage(script_test::CaptureDump()), script_test::EmptyDumpBody());
}

TEST_F(MemoryTreeTest, RandomAllocationsNeverOverlapAndAFullFreeRestoresTheArena) {
  std::mt19937 random(12345);
  std::vector<Block> live;
  // One mark for each node, set while a live block covers it. An overlap shows up as a node that
  // is already marked.
  std::vector<unsigned char> owner(65536, 0);
  int liveNodes = 0;
  for (int step = 0; step < 40000; ++step) {
    // Allocations are slightly more likely than frees, so the arena fills up over the run until
    // the limit on live nodes holds it back.
    const bool allocate = live.empty() || (random() % 100) < 55;
    if (allocate) {
      const int bytes = 1 + static_cast<int>(random() % ((random() % 8) ? 200 : 20000));
      if (liveNodes > 40000) continue;  // keeps failures (each prints a full dump) rare
      int index;
      try {
        index = MT_AllocIndex(bytes, MT_TYPE_GENERIC);
      } catch (const ComErrorJump &) {
        continue;  // full at the moment; frees will follow
      }
      // The size in nodes is worked out here without asking the allocator. 100 bytes need 7 nodes,
      // 6 has three bits, and the block has 8. Up to 16 bytes the clz argument would be 0, hence
      // the separate case.
      const int nodes = 1 << (bytes <= 16 ? 0 : 32 - __builtin_clz(static_cast<unsigned>((bytes + 15) / 16 - 1)));
      ASSERT_EQ(index % nodes, 0);
      ASSERT_GT(index, 0);
      ASSERT_LE(index + nodes, 65536);
      for (int n = index; n < index + nodes; ++n) {
        ASSERT_EQ(owner[n], 0) << "node " << n << " handed out twice";
        owner[n] = 1;
      }
      liveNodes += nodes;
      live.push_back({index, bytes});
    } else {
      const size_t pick = random() % live.size();
      const Block block = live[pick];
      live[pick] = live.back();
      live.pop_back();
      const int nodes = 1 << (block.bytes <= 16 ? 0 : 32 - __builtin_clz(static_cast<unsigned>((block.bytes + 15) / 16 - 1)));
      for (int n = block.index; n < block.index + nodes; ++n) owner[n] = 0;
      liveNodes -= nodes;
      MT_FreeIndex(block.index, block.bytes);
    }
  }
  int allocated = 0;
  for (unsigned char o : owner) allocated += o;
  // The dump's totals must agree with the marks, counted in whole blocks and not in the bytes
  // asked for.
  const script_test::PoolUse use = script_test::ReadPoolUse();
  EXPECT_EQ(use.nodes, allocated);
  EXPECT_EQ(use.blocks, static_cast<int>(live.size()));
  for (const Block &block : live) MT_FreeIndex(block.index, block.bytes);
  EXPECT_EQ(script_test::WithoutAverage(script_test::CaptureDump()), script_test::EmptyDumpBody());
}

// Strings replaced by strings of about the same size, blocks freed newest first and at random,
// now and then a large one: every index handed out, and the free blocks of every class, are
// those of the step-by-step algorithm.
TEST_F(MemoryTreeTest, HandsOutTheBlocksOfTheStepByStepAlgorithm) {
  StepByStepTree model;
  std::mt19937 random(2024);
  std::vector<Block> live;
  // Makes the request on both sides and reports whether the indexes agree. The result goes back to
  // the caller because ASSERT_TRUE can only be used in a function that returns void.
  auto allocate = [&](int bytes) {
    const int index = MT_AllocIndex(bytes, MT_TYPE_SCRIPT_STRING);
    live.push_back({index, bytes});
    return index == model.Alloc(bytes);
  };
  auto release = [&](size_t at) {
    const Block block = live[at];
    // Erased in place, not swapped with the last one, because the replacing step below counts on
    // live being in order of age.
    live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
    MT_FreeIndex(block.index, block.bytes);
    model.Free(block.index, block.bytes);
  };
  for (int step = 0; step < 60000; ++step) {
    const unsigned int pick = random() % 100;
    const int bytes = pick < 3 ? 1 + static_cast<int>(random() % 3000) : 1 + static_cast<int>(random() % 48);
    // At least 8 live blocks are needed before the other branches run, so that picking among the
    // last few stays in range. From 2000 on only replacements and frees follow, which keeps the
    // arena far from full.
    if (live.size() < 8 || (pick < 45 && live.size() < 2000)) {
      ASSERT_TRUE(allocate(bytes)) << "step " << step;
    } else if (pick < 80) {
      // A new string replaces one of the last few, as a script's s = s + "x" does.
      ASSERT_TRUE(allocate(bytes)) << "step " << step;
      // The last entry is the new string, so the one freed is among the three before it.
      release(live.size() - 2 - random() % 3);
    } else {
      release(random() % live.size());
    }
    if (step % 5000 == 0) {
      const std::string dump = script_test::CaptureDump();
      for (int k = 0; k < 17; ++k) {
        // The " * " after the number closes it, so that a count of 1 is not found in a line that
        // says 12.
        const std::string line = std::to_string(k) + " subtree has " + std::to_string(model.FreeBlocks(k)) + " * ";
        ASSERT_NE(dump.find(line), std::string::npos) << "step " << step << ": " << line << "\n" << dump;
      }
    }
  }
  while (!live.empty()) release(live.size() - 1);
  EXPECT_EQ(script_test::WithoutAverage(script_test::CaptureDump()), script_test::EmptyDumpBody());
}

// Blocks of every class, the arena filled until requests fail and emptied again several times:
// each index handed out, each refusal (the same request refused, with the same error) and the
// free blocks of every class are those of the step-by-step algorithm.
TEST_F(MemoryTreeTest, AFillingArenaHandsOutAndRefusesAsTheStepByStepAlgorithm) {
  StepByStepTree model;
  std::mt19937 random(77);
  std::vector<Block> live;
  int refusals = 0;
  auto checkClasses = [&](int step) {
    const std::string dump = script_test::CaptureDump();
    for (int k = 0; k < 17; ++k) {
      const std::string line = std::to_string(k) + " subtree has " + std::to_string(model.FreeBlocks(k)) + " * ";
      ASSERT_NE(dump.find(line), std::string::npos) << "step " << step << ": " << line;
    }
  };
  for (int round = 0; round < 6; ++round) {
    // Filling: small and vector-sized blocks mostly, some of every class up to the largest.
    for (int step = 0; refusals < 12 * (round + 1); ++step) {
      const unsigned int pick = random() % 100;
      // The last case draws from a range of 256 up to 65536 values, so that every class has its
      // turn. The remainder by 65535 keeps the size at 65535 or less, since a larger one would
      // raise the size error and not the refusal tested here.
      const int bytes = pick < 60   ? 16
                        : pick < 85 ? 1 + static_cast<int>(random() % 64)
                                    : 1 + static_cast<int>(random() % (1u << (8 + random() % 9)) % 65535);
      if (pick % 4 == 0 && !live.empty()) {
        const size_t at = random() % live.size();
        const Block block = live[at];
        live[at] = live.back();
        live.pop_back();
        MT_FreeIndex(block.index, block.bytes);
        model.Free(block.index, block.bytes);
        continue;
      }
      // The model is asked first because its answer decides whether the allocator has to succeed
      // or to throw. A refusal leaves the model unchanged.
      const int expected = model.Alloc(bytes);
      if (!expected) {
        ++refusals;
        print_capture::Start();  // the dump that comes with the error
        try {
          MT_AllocIndex(bytes, MT_TYPE_GENERIC);
          FAIL() << "step " << step << ": " << bytes << " bytes handed out where the algorithm has no block";
        } catch (const ComErrorJump &e) {
          EXPECT_EQ(e.code, ERR_DROP);
          EXPECT_EQ(std::string(com_errorMessage),
                    "MT_AllocIndex: failed allocation of " + std::to_string(bytes) + " bytes for script usage");
        }
        print_capture::Take();
        continue;
      }
      int index = 0;
      try {
        index = MT_AllocIndex(bytes, MT_TYPE_GENERIC);
      } catch (const ComErrorJump &) {
        FAIL() << "round " << round << " step " << step << ": " << bytes << " bytes refused";
      }
      ASSERT_EQ(index, expected) << "round " << round << " step " << step << ", " << bytes << " bytes";
      live.push_back({index, bytes});
    }
    checkClasses(round);
    // Emptying most of it, newest first or at random.
    const size_t keep = live.size() / (2 + round % 3);
    while (live.size() > keep) {
      // Odd rounds free the newest block first, even rounds a random one.
      const size_t at = round % 2 ? live.size() - 1 : random() % live.size();
      const Block block = live[at];
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
      MT_FreeIndex(block.index, block.bytes);
      model.Free(block.index, block.bytes);
    }
    checkClasses(round);
  }
  for (const Block &block : live) MT_FreeIndex(block.index, block.bytes);
  EXPECT_EQ(script_test::WithoutAverage(script_test::CaptureDump()), script_test::EmptyDumpBody());
}

// Script vectors take their node by a path of their own: among strings of every size and frees
// in any order, each vector gets the block the algorithm hands out for 16 bytes and gives it back
// as a 16-byte free does, the vectors count as vector blocks in the dump, and a full arena
// refuses a vector with the allocator's own error.
TEST_F(MemoryTreeTest, VectorsTakeAndGiveBackTheBlocksOfTheStepByStepAlgorithm) {
  StepByStepTree model;
  std::mt19937 random(4242);
  struct Live {
    int index;
    int bytes;
    const float *vector;  // null for a string-sized block
  };
  std::vector<Live> live;
  // A vector goes back by dropping its only reference, anything else by index and size. The model
  // frees 16 bytes for a vector in either case.
  auto release = [&](size_t at) {
    const Live block = live[at];
    live[at] = live.back();
    live.pop_back();
    if (block.vector)
      RemoveRefToVector(block.vector);
    else
      MT_FreeIndex(block.index, block.bytes);
    model.Free(block.index, block.bytes);
  };
  int vectors = 0;
  for (int step = 0; step < 40000; ++step) {
    const unsigned int pick = random() % 100;
    // More than 16 live blocks are needed for the choice among the last four. Above 3000 every
    // step frees, which bounds the memory in use.
    if (live.size() > 16 && (pick < 40 || live.size() > 3000)) {
      release(pick < 25 ? live.size() - 1 - random() % 4 : random() % live.size());
    } else if (pick < 70) {
      // The step number makes the content differ from vector to vector, so a block shared with
      // another one would be noticed.
      const float v[3] = {static_cast<float>(step), 1.0f, -2.5f};
      const float *vector = Scr_AllocVector(v);
      const int index = MT_GetIndexByRef(vector);
      ASSERT_EQ(index, model.Alloc(16)) << "step " << step;
      ASSERT_EQ(vector[0], v[0]);
      ASSERT_EQ(vector[2], v[2]);
      live.push_back({index, 16, vector});
      ++vectors;
    } else {
      const int bytes = 1 + static_cast<int>(random() % (pick < 97 ? 64 : 3000));
      const int index = MT_AllocIndex(bytes, MT_TYPE_SCRIPT_STRING);
      ASSERT_EQ(index, model.Alloc(bytes)) << "step " << step;
      live.push_back({index, bytes, nullptr});
    }
  }
  int liveVectors = 0;
  for (const Live &block : live) liveVectors += block.vector != nullptr;
  const std::string dump = script_test::CaptureDump();
  // Only vectors still alive count, at one node each, so the node total equals their number.
  EXPECT_NE(dump.find("'vector' allocated: " + std::to_string(liveVectors) + "\n"), std::string::npos) << vectors;
  for (int k = 0; k < 17; ++k) {
    const std::string line = std::to_string(k) + " subtree has " + std::to_string(model.FreeBlocks(k)) + " * ";
    EXPECT_NE(dump.find(line), std::string::npos) << line;
  }
  while (!live.empty()) release(live.size() - 1);

  // Full: single nodes until none is left, then a vector is refused.
  std::vector<int> nodes;
  for (int i = 0; i < 65535; ++i) nodes.push_back(MT_AllocIndex(16, MT_TYPE_GENERIC));
  print_capture::Start();
  const float v[3] = {1, 2, 3};
  try {
    Scr_AllocVector(v);
    // A failure that does not leave the test, so the capture is still ended and the nodes are
    // still freed below.
    ADD_FAILURE() << "a vector from a full arena";
  } catch (const ComErrorJump &e) {
    EXPECT_EQ(e.code, ERR_DROP);
    EXPECT_STREQ(com_errorMessage, "MT_AllocIndex: failed allocation of 16 bytes for script usage");
  }
  print_capture::Take();
  for (int index : nodes) MT_FreeIndex(index, 16);
  EXPECT_EQ(script_test::WithoutAverage(script_test::CaptureDump()), script_test::EmptyDumpBody());
}

// The database thread allocates while the main thread allocates and interns strings (which
// takes the lock again inside its own hold): no block is handed to both, none is lost.
TEST_F(MemoryTreeTest, TwoThreadsAllocateAtOnceWithoutSharingABlock) {
  std::atomic<int> ready{0};
  std::atomic<int> overwritten{0};
  auto worker = [&](unsigned char tag, bool strings) {
    ready.fetch_add(1);
    // Each thread waits here until the other has arrived, so that their allocations really overlap
    // in time.
    while (ready.load() < 2) {
    }
    std::mt19937 random(tag);
    std::vector<Block> held;
    for (int round = 0; round < 100000; ++round) {
      const int bytes = 1 + static_cast<int>(random() % 100);
      const int index = MT_AllocIndex(bytes, MT_TYPE_GENERIC);
      // Each thread fills its blocks with its own tag. If a block were handed to both, one of them
      // would find the other's bytes when it checks before freeing.
      memset(MT_GetRefByIndex(index), tag, static_cast<size_t>(bytes));
      held.push_back({index, bytes});
      // Only 50 different names are used, and each reference is dropped at once, so that strings
      // are created and released throughout the run.
      if (strings) SL_RemoveRefToString(SL_GetString(("s" + std::to_string(round % 50)).c_str(), 0));
      if (held.size() > 8 || random() % 2) {
        const Block block = held[random() % held.size()];
        const byte *data = MT_GetRefByIndex(block.index);
        for (int i = 0; i < block.bytes; ++i) {
          if (data[i] != tag) {
            ++overwritten;
            break;
          }
        }
        MT_FreeIndex(block.index, block.bytes);
        // The index finds the entry again, since no two held blocks can share one.
        held.erase(std::find_if(held.begin(), held.end(), [&](const Block &b) { return b.index == block.index; }));
      }
    }
    for (const Block &block : held) MT_FreeIndex(block.index, block.bytes);
  };
  script_test::RunOnTwoThreads([&] { worker(0xa5, false); }, [&] { worker(0x5a, true); });
  EXPECT_EQ(overwritten.load(), 0);
  EXPECT_EQ(script_test::WithoutAverage(script_test::CaptureDump()), script_test::EmptyDumpBody());
}

TEST_F(MemoryTreeTest, AddressesAndIndexesConvertAndBadOnesAreDropErrors) {
  // 40 bytes take a block of 4 nodes, so the index after the first still lies inside it, 16 bytes
  // further on.
  byte *block = static_cast<byte *>(MT_Alloc(40, MT_TYPE_TAG_INFO));
  const int index = MT_GetIndexByRef(block);
  EXPECT_EQ(MT_GetRefByIndex(index), block);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
  EXPECT_EQ(MT_GetRefByIndex(index + 1), block + 16);
  MT_Free(block, 40);

  const byte *base = MT_GetRefByIndex(0);
  struct Case {
    std::function<void()> call;
    const char *message;
  };
  // The number in these messages is the rejected index, even though the text speaks of bytes.
  // Index 0 is refused because node 0 is never handed out, and 6 because a 64-byte block has 4
  // nodes and must start on a multiple of 4.
  const Case cases[] = {
      {[] { MT_GetRefByIndex(65536); }, "MT_GetRefByIndex: out of bounds index: failed allocation of 65536 bytes for script usage"},
      {[] { MT_GetRefByIndex(-1); }, "MT_GetRefByIndex: out of bounds index: failed allocation of -1 bytes for script usage"},
      {[base] { MT_GetIndexByRef(base - 16); }, "MT_GetIndexByRef: out of bounds ref: failed allocation of -1 bytes for script usage"},
      {[base] { MT_GetIndexByRef(base + 65536 * 16); }, "MT_GetIndexByRef: out of bounds ref: failed allocation of 65536 bytes for script usage"},
      {[] { MT_FreeIndex(0, 16); }, "MT_FreeIndex: invalid index: failed allocation of 0 bytes for script usage"},
      {[] { MT_FreeIndex(6, 64); }, "MT_FreeIndex: invalid index: failed allocation of 6 bytes for script usage"},
  };
  for (const Case &c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no error, expected " << c.message;
    } catch (const ComErrorJump &e) {
      EXPECT_EQ(e.code, ERR_DROP);
      EXPECT_STREQ(com_errorMessage, c.message);
    }
  }
  // The rejected calls, the two bad frees among them, left the tree as it was.
  EXPECT_EQ(script_test::WithoutAverage(script_test::CaptureDump()), script_test::EmptyDumpBody());
}

}  // namespace
