// The AABB tree builder: a node's items are split along the axis and plane that score best (balanced
// groups along long axes, few items straddling the plane, empty gaps rewarded), recursively, until
// a node holds few enough items. The items are sorted once per axis, and every split hands its
// groups' sorted runs down, so no node sorts again. Main thread only: the sorted runs are shared
// through globals.
#include "models/aabbtree.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <utility>
#include <vector>

#include "core/common.h"

namespace {

int aabbTreeCount;

// The split rule's three sorted arrays of an axis (mins, maxs and coplanar positions) kept as one
// run of entries in ascending order: every item has exactly two entries per axis (its min and its
// max, or its coplanar position and a twin that counts for nothing), so the items of the
// permutation's range [s, s + n) own the entries [2s, 2s + 2n) of every run, in order. A split
// hands each group its part of the runs, still in order, so no node sorts again. A position is
// kept as its sort key (AabbSortKey), which compares as the float does.
constexpr uint32_t AABB_MIN_BIT = 0x80000000u;       // the entry is a non-coplanar item's min
constexpr uint32_t AABB_COPLANAR_BIT = 0x40000000u;  // the entry is a coplanar item's position
constexpr uint32_t AABB_ITEM_MASK = 0x3FFFFFFFu;     // the item; a max or a coplanar twin has no bit
constexpr uint32_t AABB_NAN_KEY = UINT32_MAX;

struct AabbSortEntry {
  uint32_t key;
  uint32_t tagged;  // item | kind bit
};

int *s_indexBase;
int s_itemTotal;
// By axis: some item's box is inverted there or has a NaN (min not at or below max). Such an item
// can be counted among the items passed before its min is, which makes X negative; the sweep's
// early end assumes it never is.
bool s_axisInverted[3];
// Two sets of the three runs: a split reads a range's runs from one set and writes its groups'
// runs to the other, except the split axis's run of a split whose groups are the plane's own, which
// stays where it is. s_runSet tells, by the permutation position a range starts at, which set holds
// each axis's run (bit a for axis a; a range that starts where its parent did takes over the
// parent's entry).
AabbSortEntry *s_runs[2];
uint8_t *s_runSet;
uint8_t *s_group;  // by item: the group the last split put it in
// By axis: every item's min and max there side by side, in item order, so that the partition
// reads both through one base (on a 32-bit machine a base register is dear in that loop).
const float (*s_axisBounds[3])[2];

// The run of an axis of the range at start; sets is the range's s_runSet entry.
AabbSortEntry *AabbRun(int sets, int axis, int start) {
  return s_runs[(sets >> axis) & 1] + 2 * (static_cast<ptrdiff_t>(axis) * s_itemTotal + start);
}

// A float's bits turned into a key whose unsigned order is the number order: -0 takes the key of
// +0 (they are one position) and every NaN the largest key, so NaNs sort last.
uint32_t AabbSortKey(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof(u));
  if ((u & 0x7FFFFFFFu) > 0x7F800000u) return AABB_NAN_KEY;
  if (u == 0x80000000u) u = 0;
  return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

float AabbKeyValue(uint32_t key) {
  const uint32_t u = (key & 0x80000000u) ? (key & 0x7FFFFFFFu) : ~key;
  float f;
  memcpy(&f, &u, sizeof(f));
  return f;
}

struct AabbBox {
  float mins[3];
  float maxs[3];
};

void AabbClear(AabbBox &box) {
  for (int a = 0; a < 3; ++a) {
    box.mins[a] = FLT_MAX;
    box.maxs[a] = -FLT_MAX;
  }
}

void AabbExtend(AabbBox &box, const float *mins, const float *maxs) {
  for (int a = 0; a < 3; ++a) {
    if (mins[a] < box.mins[a]) box.mins[a] = mins[a];
    if (maxs[a] > box.maxs[a]) box.maxs[a] = maxs[a];
  }
}

// An empty box (no item yet) has no volume.
float AabbVolume(const float *mins, const float *maxs) {
  float v = 1.0f;
  for (int a = 0; a < 3; ++a) {
    const float e = maxs[a] - mins[a];
    if (!(e >= 0.0f)) return 0.0f;
    v *= e;
  }
  return v;
}

float AabbGrowth(const AabbBox &box, const float *mins, const float *maxs) {
  AabbBox grown = box;
  AabbExtend(grown, mins, maxs);
  return AabbVolume(grown.mins, grown.maxs) - AabbVolume(box.mins, box.maxs);
}

// Hands the middle items [i, j] out to the left [0, i) and right (j, n) groups.
void SplitAabbTree_Rebalance(int n, const AabbTreeOptions *options, int *indexes, AabbBox &left, AabbBox &right,
                             int &i, int &j) {
  const float(*mins)[3] = options->mins;
  const float(*maxs)[3] = options->maxs;
  while (i <= j) {
    while (i <= j) {
      const int item = indexes[i];
      if (AabbGrowth(right, mins[item], maxs[item]) < AabbGrowth(left, mins[item], maxs[item])) break;
      AabbExtend(left, mins[item], maxs[item]);
      ++i;
    }
    bool restart = false;
    while (i <= j) {
      const int item = indexes[j];
      if (AabbGrowth(left, mins[item], maxs[item]) < AabbGrowth(right, mins[item], maxs[item])) {
        if (i == j) break;
        // The last item goes left and the first one right, neither box being extended.
        indexes[j] = indexes[i];
        indexes[i] = item;
        ++i;
        --j;
        restart = true;
        break;
      }
      AabbExtend(right, mins[item], maxs[item]);
      --j;
    }
    if (restart) continue;
    if (i == j) {
      if (2 * i < n) {
        ++i;
      } else {
        --j;
      }
    }
  }
}

// The kinds of the entries [p, p + 4): their keys and their tagged words, each in four lanes.
struct AabbEntryQuad {
  __m128 keys, tagged;
};

AabbEntryQuad AabbLoadQuad(const AabbSortEntry *e) {
  const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(e)));
  const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(e + 2)));
  return {_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))};
}

// The mins (bit 31 of the tagged word) and coplanar positions (bit 30) among the entries of a quad
// that the four-bit mask picks.
constexpr uint8_t kAabbBitCount[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

void AabbCountKinds(const AabbEntryQuad &q, int mask, int &mins, int &cops) {
  mins += kAabbBitCount[_mm_movemask_ps(q.tagged) & mask];
  cops += kAabbBitCount[_mm_movemask_ps(_mm_castsi128_ps(_mm_slli_epi32(_mm_castps_si128(q.tagged), 1))) & mask];
}

// Counts the entries [p, end) of a run into mins and cops, four at a time.
int AabbCountRange(const AabbSortEntry *run, int p, int end, int &mins, int &cops) {
  for (; p + 4 <= end; p += 4) AabbCountKinds(AabbLoadQuad(run + p), 15, mins, cops);
  for (; p < end; ++p) {
    const uint32_t t = run[p].tagged;
    mins += static_cast<int>(t >> 31);
    cops += static_cast<int>((t >> 30) & 1);
  }
  return p;
}

// Counts the entries from p on whose key is x, which an entry of another key follows before
// count (the run's length); returns the index past them. The run ascends, so the entries of a quad
// that equal x come first in it.
int AabbCountPosition(const AabbSortEntry *run, int p, int count, uint32_t x, int &mins, int &cops) {
  const __m128i key = _mm_set1_epi32(static_cast<int>(x));
  for (; p + 4 <= count; p += 4) {
    const AabbEntryQuad q = AabbLoadQuad(run + p);
    const int mask = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(q.keys), key)));
    AabbCountKinds(q, mask, mins, cops);
    if (mask != 15) return p + kAabbBitCount[mask];
  }
  for (; run[p].key == x; ++p) {
    const uint32_t t = run[p].tagged;
    mins += static_cast<int>(t >> 31);
    cops += static_cast<int>((t >> 30) & 1);
  }
  return p;
}

// The best candidate of one axis from its run of 2n entries; its score rises above *bestScore only
// when strictly higher. At each distinct position x of the run the counts of the split rule are
// those of the entries before x and at x: L = maxs at or below x plus coplanar positions below x,
// R = the items whose min or coplanar position is not below x, S = coplanar positions at x,
// X = items that started below x and do not end at or below it, k = mins at x. Of the entries
// passed only the mins and coplanar positions are counted: the rest are maxs and twins, and a
// twin lies at its coplanar position.
void SplitAabbTree_Sweep(int n, const AabbSortEntry *run, int axis, double weight, double *bestScore, int *bestAxis,
                         float *bestPlane) {
  // NaNs sort last; they are no positions (a NaN position would never be passed).
  int end = 2 * n;
  while (end > 0 && run[end - 1].key == AABB_NAN_KEY) --end;
  // The sweep starts at the first min or coplanar position; the maxs of inverted boxes below it
  // count as passed.
  int p = 0;
  while (p < end && !(run[p].tagged & (AABB_MIN_BIT | AABB_COPLANAR_BIT))) ++p;
  if (p == end) return;
  const uint32_t first = run[p].key;
  p = 0;
  while (run[p].key < first) ++p;
  // The last position's entries, which have no next position (the loop before them needs no end
  // test: the entry after each earlier position's entries is another position's).
  int lastStart = end - 1;
  while (lastStart > p && run[lastStart - 1].key == run[end - 1].key) --lastStart;
  const float lastValue = AabbKeyValue(run[end - 1].key);
  const bool inverted = s_axisInverted[axis];
  int mins = 0, cops = 0;
  if (!inverted && *bestScore > -DBL_MAX) {
    // At a position with p entries at or below it, R - L is at least n - p (each item counted in
    // L has both entries passed, every item not in R at least one), so its score is at most p, the
    // weight and the widest gap, summed as the scores are (so every step of the sum keeps order).
    // The positions whose bound the best reaches are only counted.
    const double gap = static_cast<double>(lastValue) - AabbKeyValue(first) + 0.5;
    const double best = *bestScore;
    auto reached = [&](int c) { return static_cast<double>(c) + weight + gap <= best; };
    const double reach = std::floor(best - weight - gap);
    int q = !(reach > p) ? p : reach > lastStart ? lastStart : static_cast<int>(reach);  // NaN: p
    while (q > p && !reached(q)) --q;
    while (q < lastStart && reached(q + 1)) ++q;
    if (q > p) {
      // The entries of positions wholly below entry q.
      int s = q;
      while (s > p && run[s - 1].key == run[q].key) --s;
      p = AabbCountRange(run, p, s, mins, cops);
    }
  }
  for (;;) {
    const uint32_t x = run[p].key;
    const int minsBelow = mins, copBelow = cops;
    const bool haveNext = p < lastStart;
    p = haveNext ? AabbCountPosition(run, p, 2 * n, x, mins, cops) : AabbCountRange(run, p, end, mins, cops);
    const int maxs = p - mins - 2 * cops;
    const int L = maxs + copBelow;
    const int R = n - minsBelow - cops;
    if (L > 1 && R > 1) {
      const int S = cops - copBelow;
      const int X = minsBelow - maxs;
      const int k = mins - minsBelow;
      double score = n - std::abs(L - R) - S - 4 * X + weight;
      const float at = AabbKeyValue(x);
      float plane = at;
      if (S == 0 && X == 0 && k == 0 && haveNext) {
        const float next = AabbKeyValue(run[p].key);
        score += std::floor(static_cast<double>(next) - at + 0.5);
        plane = (at + next) * 0.5f;
      }
      if (score > *bestScore) {
        *bestScore = score;
        *bestAxis = axis;
        *bestPlane = plane;
      }
    }
    if (!haveNext) break;
    // Past the middle L - R only grows and a gap can be no wider than what is left of the run, so
    // once even that bound is no higher than the best score, no later position can win (the bound
    // is summed as the scores are, every step of that sum keeps order, and a gap's floor is left
    // out: it can only lower a score).
    if (L - R > 0 && !inverted) {
      const double bound = static_cast<double>(n - (L - R)) + weight +
                           (static_cast<double>(lastValue) - AabbKeyValue(x) + 0.5);
      if (bound <= *bestScore) break;
    }
  }
}

// Entries [begin, end) of a run to the left, middle and right write positions by their items'
// groups, keeping their order. Only the right position is kept: the left one is the read position
// less the right and middle entries passed, and an entry picks its own without a branch (which side
// comes next is unpredictable). The middle group, which is small, takes a branch; without one
// (kMiddle false) every group is 0 or 2.
template <bool kMiddle>
void AabbScatterEntries(const AabbSortEntry *begin, const AabbSortEntry *end, AabbSortEntry *leftOut,
                        AabbSortEntry *middleOut, AabbSortEntry *rightOut) {
  const uint8_t *group = s_group;
  // left = e + (leftOut - begin) - (right - rightOut) - (middle - middleOut), summed as one value.
  uintptr_t leftFromRead = reinterpret_cast<uintptr_t>(leftOut) - reinterpret_cast<uintptr_t>(begin) +
                           reinterpret_cast<uintptr_t>(rightOut);
  uintptr_t right = reinterpret_cast<uintptr_t>(rightOut);
  AabbSortEntry *middle = middleOut;
  for (const AabbSortEntry *e = begin; e != end; ++e) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(e));
    const uintptr_t g = group[e->tagged & AABB_ITEM_MASK];
    if (kMiddle && __builtin_expect(g == 1, 0)) {
      _mm_storel_epi64(reinterpret_cast<__m128i *>(middle++), v);
      leftFromRead -= sizeof(AabbSortEntry);
      continue;
    }
    uintptr_t to = reinterpret_cast<uintptr_t>(e) + leftFromRead - right;
    if (__builtin_expect_with_probability(g != 0, 1, 0.5)) to = right;
    _mm_storel_epi64(reinterpret_cast<__m128i *>(to), v);
    right += g * (sizeof(AabbSortEntry) / 2);  // g is 2 for a right entry
  }
}

// The split axis's run of a split whose groups are the plane's own (no item straddles it or lies in
// it, and none was handed out) already holds the left group's entries before the right group's,
// but at the plane: every entry below it is a left item's and every entry above it a right item's,
// while at it a left item's max and a right item's min may alternate. As the left group has
// leftCount entries, they are in order unless the entries on both sides of that count lie at the
// plane; then the entries at the plane are put in order in place, the left ones first, each side
// keeping its order (scratch holds the right ones meanwhile).
void AabbKeepSplitRun(AabbSortEntry *begin, AabbSortEntry *end, int leftCount, AabbSortEntry *scratch, float plane) {
  const uint32_t key = AabbSortKey(plane);
  AabbSortEntry *below = begin + leftCount;
  const AabbSortEntry *at = below;
  if (leftCount == 0 || at == end || below[-1].key != key || at->key != key) return;
  while (below != begin && below[-1].key == key) --below;
  while (at != end && at->key == key) ++at;
  // The left ones are written over entries already read; the right ones follow them.
  AabbScatterEntries<false>(below, at, below, nullptr, scratch);
  memcpy(begin + leftCount, scratch, sizeof(AabbSortEntry) * static_cast<size_t>(at - (begin + leftCount)));
}

// Each run of the range [start, start + n) is handed to the three groups [0, a), [a, b), [b, n)
// (s_group holds each item's group), keeping its order within each: it goes to the other set, but
// for the split axis's run when the groups are the plane's own, which stays. splitAxis is -1 when
// they are not.
void AabbTreeSplitRuns(int start, int n, int a, int b, int splitAxis, float plane) {
  const int sets = s_runSet[start];
  int childSets = sets;
  for (int axis = 0; axis < 3; ++axis) {
    AabbSortEntry *in = AabbRun(sets, axis, start), *end = in + 2 * n;
    AabbSortEntry *out = AabbRun(sets ^ (1 << axis), axis, start);
    if (axis == splitAxis) {
      AabbKeepSplitRun(in, end, 2 * a, out, plane);
      continue;
    }
    childSets ^= 1 << axis;
    if (splitAxis >= 0) {
      AabbScatterEntries<false>(in, end, out, nullptr, out + 2 * a);
    } else {
      AabbScatterEntries<true>(in, end, out, out + 2 * a, out + 2 * b);
    }
  }
  s_runSet[start] = static_cast<uint8_t>(childSets);
  if (a < n) s_runSet[start + a] = static_cast<uint8_t>(childSets);
  if (b < n) s_runSet[start + b] = static_cast<uint8_t>(childSets);
}

// Left items (max at or below the plane, min below it) to the front of indexes, right items (min at
// or above it, max above it) to the back, the rest in between, in the order of the split rule's
// in-place pass; each item's group is noted for the runs meanwhile. The left group ends at *leftEnd
// and the right one starts after *last. A function of its own, walking pointers, so that on a
// 32-bit machine its few live values stay in registers; the item at the front is held in a
// register and its slot written only once it is placed, so an item taken from the back is not
// stored and read back before it can be tested.
void AabbPartition(int n, int *indexes, const float (*bounds)[2], float plane, int *leftEnd, int *last) {
  uint8_t *const group = s_group;
  int *left = indexes, *m = indexes, *back = indexes + n - 1;
  int item = *m;
  for (;;) {
    const float lo = bounds[item][0];
    const float hi = bounds[item][1];
    if (hi <= plane && lo < plane) {
      *m = *left;  // the first middle item, or this slot itself when there is none
      *left++ = item;
      group[item] = 0;
      if (++m > back) break;
      item = *m;
    } else if (lo >= plane && hi > plane) {
      const int next = *back;
      *back = item;
      group[item] = 2;
      if (m > --back) break;
      item = next;
    } else {
      *m = item;
      group[item] = 1;
      if (++m > back) break;
      item = *m;
    }
  }
  *leftEnd = static_cast<int>(left - indexes);
  *last = static_cast<int>(back - indexes);
}

int SplitAabbTree(int n, const AabbTreeOptions *options, int *indexes, int *leftEnd, int *rightStart) {
  const float(*mins)[3] = options->mins;
  const float(*maxs)[3] = options->maxs;
  const int start = static_cast<int>(indexes - s_indexBase);
  const int set = s_runSet[start];
  // The bounds of all items from the ends of the runs: the first min or coplanar position and the
  // last max or coplanar position (NaNs never widen bounds).
  AabbBox all;
  AabbClear(all);
  for (int a = 0; a < 3; ++a) {
    const AabbSortEntry *run = AabbRun(set, a, start);
    for (int k = 0; k < 2 * n; ++k) {
      if (!(run[k].tagged & (AABB_MIN_BIT | AABB_COPLANAR_BIT)) || run[k].key == AABB_NAN_KEY) continue;
      const float v = AabbKeyValue(run[k].key);
      if (v < all.mins[a]) all.mins[a] = v;
      break;
    }
    for (int k = 2 * n - 1; k >= 0; --k) {
      if ((run[k].tagged & AABB_MIN_BIT) || run[k].key == AABB_NAN_KEY) continue;
      const float v = AabbKeyValue(run[k].key);
      if (v > all.maxs[a]) all.maxs[a] = v;
      break;
    }
  }
  double extent[3];
  double eMin = 0.0;
  for (int a = 0; a < 3; ++a) {
    extent[a] = static_cast<double>(all.maxs[a]) - all.mins[a];
    if (a == 0 || extent[a] < eMin) eMin = extent[a];
  }
  double bestScore = -DBL_MAX;
  int bestAxis = -1;
  float bestPlane = 0.0f;
  for (int a = 0; a < 3; ++a) {
    const double weight = std::ceil((extent[a] + 1.0) * 10.0 / (eMin + 1.0));
    // No position of an axis scores above n, its weight and its extent (the widest gap there can
    // be), summed as a score is; an axis whose bound the best so far reaches cannot win. Where a
    // box is inverted or has a NaN, X can be negative and nothing is skipped.
    if (bestAxis >= 0 && !s_axisInverted[a] &&
        static_cast<double>(n) + weight + std::floor(extent[a] + 0.5) <= bestScore) {
      continue;
    }
    SplitAabbTree_Sweep(n, AabbRun(set, a, start), a, weight, &bestScore, &bestAxis, &bestPlane);
  }
  if (bestAxis < 0) return 0;

  int i, j;
  AabbPartition(n, indexes, s_axisBounds[bestAxis], bestPlane, &i, &j);
  const int middle = j - i + 1;
  const int minGroup = options->minItemsPerGroup;
  if (middle > 0 && (i < minGroup || middle < minGroup || n - 1 - j < minGroup)) {
    // The boxes of the left and right groups, which only the hand-out reads.
    AabbBox left, right;
    AabbClear(left);
    AabbClear(right);
    for (int k = 0; k < i; ++k) AabbExtend(left, mins[indexes[k]], maxs[indexes[k]]);
    for (int k = j + 1; k < n; ++k) AabbExtend(right, mins[indexes[k]], maxs[indexes[k]]);
    SplitAabbTree_Rebalance(n, options, indexes, left, right, i, j);
    for (int k = 0; k < n; ++k) s_group[indexes[k]] = static_cast<uint8_t>(k < i ? 0 : k <= j ? 1 : 2);
  }
  if (i == 0 || i == n) return 0;
  *leftEnd = i;
  *rightStart = j + 1;
  // Groups of leaf size are never split, so they need no runs.
  const int maxLeaf = options->maxItemsPerLeaf;
  if (i > maxLeaf || j + 1 - i > maxLeaf || n - 1 - j > maxLeaf) {
    AabbTreeSplitRuns(start, n, i, j + 1, middle == 0 ? bestAxis : -1, bestPlane);
  }
  return 1;
}

AabbTreeNode *AabbTreeAddNode(const AabbTreeOptions *options, int firstItem, int itemCount) {
  if (aabbTreeCount == options->maxNodes) Com_Error(ERR_DROP, "More than %i AABB nodes needed\n", options->maxNodes);
  AabbTreeNode *node = &options->nodes[aabbTreeCount++];
  node->firstItem = firstItem;
  node->itemCount = itemCount;
  node->firstChild = 0;
  node->childCount = 0;
  return node;
}

void CreateAabbSubTrees(const AabbTreeNode *parent, const AabbTreeOptions *options, int *indexes, int start,
                        int count) {
  if (count <= 0) return;
  int a, b;
  if (count > options->maxItemsPerLeaf && SplitAabbTree(count, options, indexes + start, &a, &b)) {
    AabbTreeAddNode(options, parent->firstItem + start, a);
    if (a < b) AabbTreeAddNode(options, parent->firstItem + start + a, b - a);
    if (b < count) AabbTreeAddNode(options, parent->firstItem + start + b, count - b);
  } else {
    AabbTreeAddNode(options, parent->firstItem + start, count);
  }
}

void BuildAabbTree_r(AabbTreeNode *node, const AabbTreeOptions *options, int *indexes) {
  node->firstChild = aabbTreeCount;
  node->childCount = 0;
  int a, b;
  if (node->itemCount <= options->maxItemsPerLeaf || !SplitAabbTree(node->itemCount, options, indexes, &a, &b)) {
    return;
  }
  CreateAabbSubTrees(node, options, indexes, 0, a);
  if (a < b) CreateAabbSubTrees(node, options, indexes, a, b - a);
  CreateAabbSubTrees(node, options, indexes, b, node->itemCount - b);
  node->childCount = aabbTreeCount - node->firstChild;
  for (int c = 0; c < node->childCount; ++c) {
    AabbTreeNode *child = &options->nodes[node->firstChild + c];
    BuildAabbTree_r(child, options, indexes + (child->firstItem - node->firstItem));
  }
}

// The working storage, kept from one tree to the next so that a load of many models does not
// allocate, fault in and free it for each tree; it only grows.
struct AabbWorkStorage {
  std::vector<AabbSortEntry> runs;
  std::vector<uint8_t> bytes;
  std::vector<float> axisBounds;
  std::vector<int> indexes;
  std::vector<uint8_t> copy;
};
AabbWorkStorage s_work;

template <typename T>
T *AabbWorkArray(std::vector<T> &v, size_t count) {
  if (v.size() < count) v.resize(count);
  return v.data();
}

// dst[i] = src[permutation[i]] for elements of kSize bytes (0: size bytes), the copy inlined.
template <size_t kSize>
void AabbGather(uint8_t *dst, const uint8_t *src, const int *permutation, int count, size_t size) {
  const size_t step = kSize ? kSize : size;
  for (int i = 0; i < count; ++i) {
    memcpy(dst + static_cast<size_t>(i) * step, src + static_cast<size_t>(permutation[i]) * step, kSize ? kSize : size);
  }
}

template <typename T>
void AabbReorder(T *data, const int *permutation, int count, size_t size) {
  const size_t total = static_cast<size_t>(count) * size;
  uint8_t *copy = AabbWorkArray(s_work.copy, total);
  memcpy(copy, data, total);
  auto *bytes = reinterpret_cast<uint8_t *>(data);
  switch (size) {
    case 2: AabbGather<2>(bytes, copy, permutation, count, size); break;
    case 4: AabbGather<4>(bytes, copy, permutation, count, size); break;
    case 12: AabbGather<12>(bytes, copy, permutation, count, size); break;
    default: AabbGather<0>(bytes, copy, permutation, count, size); break;
  }
}

// The histograms of AabbSortRun, kept from one tree to the next; they only grow.
std::vector<uintptr_t> s_sortHistogram;

// Entries [0, count) of src to dst in the order of their keys' digit (key >> shift) & (digits - 1),
// keeping the order of equal digits; h holds the digits' counts and is turned into the addresses
// their entries go to. Four entries a step, their digits worked out together in one register and
// the entries moved through vector registers, which leaves the few general registers to the
// addresses.
void AabbRadixPass(const AabbSortEntry *src, AabbSortEntry *dst, int count, int shift, uintptr_t *h, uint32_t digits) {
  uintptr_t at = reinterpret_cast<uintptr_t>(dst);
  for (uint32_t v = 0; v < digits; ++v) {
    const uintptr_t c = h[v];
    h[v] = at;
    at += c * sizeof(AabbSortEntry);
  }
  const uint32_t mask = digits - 1;
  auto put = [h](uint32_t digit, __m128i entry) {
    const uintptr_t to = h[digit];
    h[digit] = to + sizeof(AabbSortEntry);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(to), entry);
  };
  const __m128i shiftBy = _mm_cvtsi32_si128(shift);
  const __m128i maskBy = _mm_set1_epi32(static_cast<int>(mask));
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + 2));
    // The four keys (the even words), then their digits.
    const __m128i keys = _mm_unpacklo_epi64(_mm_shuffle_epi32(a, 0x88), _mm_shuffle_epi32(b, 0x88));
    const __m128i d = _mm_and_si128(_mm_srl_epi32(keys, shiftBy), maskBy);
    put(static_cast<uint32_t>(_mm_cvtsi128_si32(d)), a);
    put(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(d, 1))), _mm_unpackhi_epi64(a, a));
    put(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(d, 2))), b);
    put(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(d, 3))), _mm_unpackhi_epi64(b, b));
  }
  for (; i < count; ++i) {
    put((src[i].key >> shift) & mask, _mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + i)));
  }
}

// The counts of the kPasses digits of digitBits bits from bit lo of every entry's key, digit d's
// counts at histogram[d << digitBits]; four keys a step, their digits worked out together as in
// AabbRadixPass.
template <int kPasses>
void AabbCountDigits(const AabbSortEntry *entries, int count, int lo, int digitBits, uintptr_t *histogram) {
  const uint32_t mask = (1u << digitBits) - 1;
  uintptr_t *h1 = histogram + (1u << digitBits), *h2 = histogram + (2u << digitBits);
  const __m128i loBy = _mm_cvtsi32_si128(lo), stepBy = _mm_cvtsi32_si128(digitBits);
  const __m128i maskBy = _mm_set1_epi32(static_cast<int>(mask));
  auto count4 = [](uintptr_t *h, __m128i d) {
    ++h[_mm_cvtsi128_si32(d)];
    ++h[_mm_cvtsi128_si32(_mm_shuffle_epi32(d, 1))];
    ++h[_mm_cvtsi128_si32(_mm_shuffle_epi32(d, 2))];
    ++h[_mm_cvtsi128_si32(_mm_shuffle_epi32(d, 3))];
  };
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(entries + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(entries + i + 2));
    __m128i keys = _mm_srl_epi32(_mm_unpacklo_epi64(_mm_shuffle_epi32(a, 0x88), _mm_shuffle_epi32(b, 0x88)), loBy);
    count4(histogram, _mm_and_si128(keys, maskBy));
    if (kPasses > 1) {
      keys = _mm_srl_epi32(keys, stepBy);
      count4(h1, _mm_and_si128(keys, maskBy));
    }
    if (kPasses > 2) {
      keys = _mm_srl_epi32(keys, stepBy);
      count4(h2, _mm_and_si128(keys, maskBy));
    }
  }
  for (; i < count; ++i) {
    const uint32_t key = entries[i].key >> lo;
    ++histogram[key & mask];
    if (kPasses > 1) ++h1[(key >> digitBits) & mask];
    if (kPasses > 2) ++h2[(key >> (2 * digitBits)) & mask];
  }
}

// One axis's run of all n items in ascending order: a radix sort of the keys over only the bits
// that vary among them, in as few passes as digits of up to 16 bits allow (a model's keys share
// their top bits but for a few signs and exponents, and a wide digit of few distinct values is
// written in few streams), skipping a pass whose digit every key shares. work holds 2n entries.
void AabbSortRun(const AabbTreeOptions *options, int axis, int n, AabbSortEntry *run, AabbSortEntry *work) {
  const int count = 2 * n;
  const float(*mins)[3] = options->mins;
  const float(*maxs)[3] = options->maxs;
  bool inverted = false;
  uint32_t any = 0, all = UINT32_MAX;
  int i = 0;
  if (n >= 4) {
    // Four items a step, in vector registers (the general ones are too few for the loop): their
    // keys as AabbSortKey makes them, their entries interleaved into place.
    const __m128i signBit = _mm_set1_epi32(static_cast<int>(0x80000000u));
    const __m128i absMask = _mm_set1_epi32(0x7FFFFFFF), infinity = _mm_set1_epi32(0x7F800000);
    const __m128i minBit = _mm_set1_epi32(static_cast<int>(AABB_MIN_BIT));
    const __m128i coplanarBit = _mm_set1_epi32(static_cast<int>(AABB_COPLANAR_BIT));
    auto keys = [&](__m128 f) {
      __m128i u = _mm_castps_si128(f);
      const __m128i nan = _mm_cmpgt_epi32(_mm_and_si128(u, absMask), infinity);
      u = _mm_andnot_si128(_mm_cmpeq_epi32(u, signBit), u);  // -0 is +0
      u = _mm_xor_si128(u, _mm_or_si128(_mm_srai_epi32(u, 31), signBit));
      return _mm_or_si128(u, nan);
    };
    __m128i anyBits = _mm_setzero_si128(), allBits = _mm_set1_epi32(-1), ordered = allBits;
    __m128i index = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i four = _mm_set1_epi32(4);
    for (; i + 4 <= n; i += 4) {
      const __m128 lo = _mm_setr_ps(mins[i][axis], mins[i + 1][axis], mins[i + 2][axis], mins[i + 3][axis]);
      const __m128 hi = _mm_setr_ps(maxs[i][axis], maxs[i + 1][axis], maxs[i + 2][axis], maxs[i + 3][axis]);
      ordered = _mm_and_si128(ordered, _mm_castps_si128(_mm_cmple_ps(lo, hi)));
      const __m128i coplanar = _mm_castps_si128(_mm_cmpeq_ps(lo, hi));
      const __m128i keyLo = keys(lo), keyHi = keys(hi);
      anyBits = _mm_or_si128(anyBits, _mm_or_si128(keyLo, keyHi));
      allBits = _mm_and_si128(allBits, _mm_and_si128(keyLo, keyHi));
      const __m128i tagLo = _mm_or_si128(
          index, _mm_or_si128(_mm_and_si128(coplanar, coplanarBit), _mm_andnot_si128(coplanar, minBit)));
      const __m128i lo01 = _mm_unpacklo_epi32(keyLo, tagLo), hi01 = _mm_unpacklo_epi32(keyHi, index);
      const __m128i lo23 = _mm_unpackhi_epi32(keyLo, tagLo), hi23 = _mm_unpackhi_epi32(keyHi, index);
      auto *out = reinterpret_cast<__m128i *>(work + 2 * i);
      _mm_storeu_si128(out, _mm_unpacklo_epi64(lo01, hi01));
      _mm_storeu_si128(out + 1, _mm_unpackhi_epi64(lo01, hi01));
      _mm_storeu_si128(out + 2, _mm_unpacklo_epi64(lo23, hi23));
      _mm_storeu_si128(out + 3, _mm_unpackhi_epi64(lo23, hi23));
      index = _mm_add_epi32(index, four);
    }
    inverted = _mm_movemask_epi8(ordered) != 0xFFFF;
    alignas(16) uint32_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), anyBits);
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes + 4), allBits);
    for (int l = 0; l < 4; ++l) {
      any |= lanes[l];
      all &= lanes[4 + l];
    }
  }
  for (; i < n; ++i) {
    const float lo = mins[i][axis], hi = maxs[i][axis];
    const bool coplanar = lo == hi;
    inverted |= !(lo <= hi);
    const uint32_t keyLo = AabbSortKey(lo), keyHi = AabbSortKey(hi);
    any |= keyLo | keyHi;
    all &= keyLo & keyHi;
    work[2 * i] = {keyLo, static_cast<uint32_t>(i) | (coplanar ? AABB_COPLANAR_BIT : AABB_MIN_BIT)};
    work[2 * i + 1] = {keyHi, static_cast<uint32_t>(i)};
  }
  s_axisInverted[axis] = inverted;
  const uint32_t varying = any ^ all;
  AabbSortEntry *src = work, *dst = run;
  if (varying != 0) {
    // Up to 16 bits that vary take one pass when the entries number at least half the digits
    // (the histogram is cleared and summed whole); more take passes of up to 11 bits.
    const int lo = __builtin_ctz(varying);
    const int bits = 32 - __builtin_clz(varying) - lo;
    const bool onePass = bits <= 16 && (1 << bits) <= 2 * count;
    const int passes = onePass ? 1 : (bits + 10) / 11;
    const int digitBits = (bits + passes - 1) / passes;
    const uint32_t digits = 1u << digitBits;
    if (s_sortHistogram.size() < passes * digits) s_sortHistogram.resize(passes * digits);
    uintptr_t *histogram = s_sortHistogram.data();
    std::fill_n(histogram, passes * digits, 0u);
    switch (passes) {
      case 1: AabbCountDigits<1>(work, count, lo, digitBits, histogram); break;
      case 2: AabbCountDigits<2>(work, count, lo, digitBits, histogram); break;
      default: AabbCountDigits<3>(work, count, lo, digitBits, histogram); break;
    }
    for (int d = 0; d < passes; ++d) {
      uintptr_t *h = histogram + d * digits;
      bool single = false;
      for (uint32_t v = 0; v < digits; ++v) single |= h[v] == static_cast<uintptr_t>(count);
      if (single) continue;
      AabbRadixPass(src, dst, count, lo + d * digitBits, h, digits);
      std::swap(src, dst);
    }
  }
  if (src != run) memcpy(run, src, sizeof(AabbSortEntry) * static_cast<size_t>(count));
}

}  // namespace

int compare_floats(const void *a, const void *b) {
  const float d = *static_cast<const float *>(a) - *static_cast<const float *>(b);
  if (d < 0.0f) return -1;
  if (d > 0.0f) return 1;
  return 0;
}

int BuildAabbTree(const AabbTreeOptions *options) {
  const int n = options->itemCount > 0 ? options->itemCount : 0;
  const size_t count = static_cast<size_t>(n);
  int *indexes = AabbWorkArray(s_work.indexes, count);
  for (int i = 0; i < n; ++i) indexes[i] = i;
  aabbTreeCount = 0;
  AabbTreeNode *root = AabbTreeAddNode(options, 0, n);
  if (n <= options->maxItemsPerLeaf) {
    root->firstChild = aabbTreeCount;
  } else {
    AabbSortEntry *runs = AabbWorkArray(s_work.runs, 12 * count);
    uint8_t *bytes = AabbWorkArray(s_work.bytes, 2 * count);
    s_indexBase = indexes;
    s_itemTotal = n;
    s_runs[0] = runs;
    s_runs[1] = runs + 6 * count;
    s_runSet = bytes;
    s_group = bytes + count;
    s_runSet[0] = 0;  // every other range start is written by the split that makes the range
    float *axisBounds = AabbWorkArray(s_work.axisBounds, 6 * count);
    for (int a = 0; a < 3; ++a) {
      float *pairs = axisBounds + 2 * static_cast<size_t>(a) * count;
      for (int k = 0; k < n; ++k) {
        pairs[2 * k] = options->mins[k][a];
        pairs[2 * k + 1] = options->maxs[k][a];
      }
      s_axisBounds[a] = reinterpret_cast<const float(*)[2]>(pairs);
    }
    for (int a = 0; a < 3; ++a) {
      AabbSortRun(options, a, n, AabbRun(0, a, 0), s_runs[1]);
    }
    BuildAabbTree_r(root, options, indexes);
    s_indexBase = nullptr;
    s_runs[0] = s_runs[1] = nullptr;
    s_runSet = s_group = nullptr;
    s_axisBounds[0] = s_axisBounds[1] = s_axisBounds[2] = nullptr;
  }
  if (n > 0) {
    AabbReorder(static_cast<uint8_t *>(options->items), indexes, n, static_cast<size_t>(options->itemSize));
    if (options->reorderBounds) {
      AabbReorder(options->mins, indexes, n, sizeof(float[3]));
      AabbReorder(options->maxs, indexes, n, sizeof(float[3]));
    }
  }
  return aabbTreeCount;
}
