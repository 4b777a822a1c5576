// The AABB tree builder against a plain build written from the split rule itself (each split sorts
// its node's positions afresh and counts each candidate plane with binary searches): on a few
// thousand random items, with ties, coplanar items and hand-outs of straddling items, both must
// give the same nodes and the same item order; also with signed zeros and inverted boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "models/aabbtree.h"

namespace {

using Vec = std::array<float, 3>;

// Run starts from the identity order and a root node, then Build_r splits nodes recursively. Split
// reorders a stretch of the index array into left, straddling and right items, and SubTrees splits
// each of these groups once more, so a node gets up to nine children. The bounds are held by
// reference and stay in their original order; what moves is the index array, so the caller's
// vectors must outlive the build and remain unchanged during it.
struct PlainBuild {
  const std::vector<Vec> &mins;
  const std::vector<Vec> &maxs;
  // When some items straddle the plane and one of the three groups has fewer than this, the
  // straddling items are handed out to the two sides.
  int minGroup;
  // Nodes with up to this many items are not split.
  int maxLeaf;
  std::vector<AabbTreeNode> nodes;

  // Starts inside out, so the first Add sets both corners.
  struct Box {
    Vec lo{FLT_MAX, FLT_MAX, FLT_MAX};
    Vec hi{-FLT_MAX, -FLT_MAX, -FLT_MAX};
    void Add(const Vec &a, const Vec &b) {
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], a[k]);
        hi[k] = std::max(hi[k], b[k]);
      }
    }
    static float Volume(const Vec &a, const Vec &b) {
      float v = 1.0f;
      for (int k = 0; k < 3; ++k) {
        const float e = b[k] - a[k];
        // Written as a negation so that NaN is caught too. An empty Box also ends here: its extent
        // overflows to minus infinity and its volume counts as 0.
        if (!(e >= 0.0f)) return 0.0f;
        v *= e;
      }
      return v;
    }
    // For an empty box this is the item's own volume. Items that leave the volume unchanged give
    // 0, so ties are common and the order of the comparisons in Split matters.
    float Growth(const Vec &a, const Vec &b) const {
      Box grown = *this;
      grown.Add(a, b);
      return Volume(grown.lo, grown.hi) - Volume(lo, hi);
    }
  };

  static size_t Below(const std::vector<float> &v, float x) {
    return static_cast<size_t>(std::lower_bound(v.begin(), v.end(), x) - v.begin());
  }
  static size_t AtOrBelow(const std::vector<float> &v, float x) {
    return static_cast<size_t>(std::upper_bound(v.begin(), v.end(), x) - v.begin());
  }

  // On success idx holds the left items in [0, *leftEnd), the straddling ones up to *rightStart
  // and the right ones after that. On false the two outputs are not written, but idx may already
  // be reordered, and that order stays in the final result.
  bool Split(int *idx, int n, int *leftEnd, int *rightStart) {
    Box all;
    for (int k = 0; k < n; ++k) all.Add(mins[static_cast<size_t>(idx[k])], maxs[static_cast<size_t>(idx[k])]);
    double extent[3], eMin = 0;
    for (int a = 0; a < 3; ++a) {
      extent[a] = static_cast<double>(all.hi[a]) - all.lo[a];
      if (a == 0 || extent[a] < eMin) eMin = extent[a];
    }
    double best = -DBL_MAX;
    int bestAxis = -1;
    float bestPlane = 0;
    for (int a = 0; a < 3; ++a) {
      // Longer axes are favoured relative to the shortest one. With extents 99 and 9 and a
      // smallest extent of 9, the weights are 100 * 10 / 10 = 100 and 10 * 10 / 10 = 10.
      const double weight = std::ceil((extent[a] + 1.0) * 10.0 / (eMin + 1.0));
      std::vector<float> lo, hi, cop;
      for (int k = 0; k < n; ++k) {
        const float l = mins[static_cast<size_t>(idx[k])][a], h = maxs[static_cast<size_t>(idx[k])][a];
        // Flat items are counted apart, since one lying exactly on the plane belongs to neither
        // side. -0 and +0 compare equal here.
        if (l == h) {
          cop.push_back(l);
        } else {
          lo.push_back(l);
          hi.push_back(h);
        }
      }
      for (auto *v : {&lo, &hi, &cop}) std::sort(v->begin(), v->end());
      // An item goes into lo or cop, so at least one of them has an entry. With proper boxes no
      // position is lower than this; a max of an inverted box can be, and is then no candidate.
      const float first = !lo.empty() && !cop.empty() ? std::min(lo[0], cop[0]) : !lo.empty() ? lo[0] : cop[0];
      std::vector<float> candidates;
      for (auto *v : {&lo, &hi, &cop}) {
        for (float x : *v) {
          if (x >= first) candidates.push_back(x);
        }
      }
      std::sort(candidates.begin(), candidates.end());
      // unique needs the sorted order, and it merges -0 with +0.
      candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
      const int nm = static_cast<int>(lo.size()), nc = static_cast<int>(cop.size());
      for (size_t c = 0; c < candidates.size(); ++c) {
        const float x = candidates[c];
        const int maxAtOrBelow = static_cast<int>(AtOrBelow(hi, x));
        const int minBelow = static_cast<int>(Below(lo, x));
        const int copBelow = static_cast<int>(Below(cop, x)), copAtOrBelow = static_cast<int>(AtOrBelow(cop, x));
        // Take boxes 0 to 2, 1 to 3 and 2 to 4 and a flat item at 2, with x = 2: one max is at or
        // below x and two mins are below it, so L = 1, R = 1, S = 1 and X = 1 (the box from 1 to
        // 3).
        const int L = maxAtOrBelow + copBelow;
        const int R = (nm - minBelow) + (nc - copAtOrBelow);
        const int S = copAtOrBelow - copBelow;
        // Reduces to minBelow - maxAtOrBelow, which can be negative when boxes are inverted.
        const int X = nm - maxAtOrBelow - (nm - minBelow);
        // Boxes that begin exactly at x; with one of these there is no gap after x.
        const int k = static_cast<int>(AtOrBelow(lo, x)) - minBelow;
        // A plane must leave at least two items on both sides.
        if (L <= 1 || R <= 1) continue;
        double score = n - std::abs(L - R) - S - 4 * X + weight;
        float plane = x;
        // Nothing touches the space from x to the next position, so the plane moves to its middle
        // and the rounded width is added to the score. For x = 5 and a next position of 100 that
        // is 95 more and a plane at 52.5.
        if (S == 0 && X == 0 && k == 0 && c + 1 < candidates.size()) {
          score += std::floor(static_cast<double>(candidates[c + 1]) - x + 0.5);
          plane = (x + candidates[c + 1]) * 0.5f;
        }
        // Strictly greater, so on equal scores the earlier axis and the lower position win. The
        // tested builder has to break ties the same way.
        if (score > best) {
          best = score;
          bestAxis = a;
          bestPlane = plane;
        }
      }
    }
    if (bestAxis < 0) return false;
    auto lo = [&](int item) { return mins[static_cast<size_t>(item)][static_cast<size_t>(bestAxis)]; };
    auto hi = [&](int item) { return maxs[static_cast<size_t>(item)][static_cast<size_t>(bestAxis)]; };
    int i = 0, m = 0, j = n - 1;
    // Three-way partition: [0, i) is left, [i, m) straddling, [m, j] not looked at yet, and the
    // rest right. A swap to the left may advance m, because what comes back has been looked at; a
    // swap to the right may not, because the item from j is new. A flat item on the plane meets
    // neither condition and stays in the middle.
    while (m <= j) {
      const int item = idx[m];
      if (hi(item) <= bestPlane && lo(item) < bestPlane) {
        std::swap(idx[m++], idx[i++]);
      } else if (lo(item) >= bestPlane && hi(item) > bestPlane) {
        std::swap(idx[m], idx[j--]);
      } else {
        ++m;
      }
    }
    if (j >= i && (i < minGroup || j - i + 1 < minGroup || n - 1 - j < minGroup)) {
      Box left, right;
      for (int q = 0; q < i; ++q) left.Add(mins[static_cast<size_t>(idx[q])], maxs[static_cast<size_t>(idx[q])]);
      for (int q = j + 1; q < n; ++q) right.Add(mins[static_cast<size_t>(idx[q])], maxs[static_cast<size_t>(idx[q])]);
      auto at = [&](int q) -> std::pair<const Vec &, const Vec &> {
        return {mins[static_cast<size_t>(idx[q])], maxs[static_cast<size_t>(idx[q])]};
      };
      // The front pass gives items to the left until one would enlarge the right box less; the
      // back pass gives items to the right until one would enlarge the left box less. Two such
      // misplaced items then change places, and both passes start over. Equal growth keeps an item
      // on the side of the pass that looks at it.
      while (i <= j) {
        bool again = false;
        while (i <= j) {  // front pass
          auto [a, b] = at(i);
          if (right.Growth(a, b) < left.Growth(a, b)) break;
          left.Add(a, b);
          ++i;
        }
        while (i <= j) {  // back pass
          auto [a, b] = at(j);
          if (left.Growth(a, b) < right.Growth(a, b)) {
            if (i == j) break;
            // The swapped pair is placed without growing either box, so later items are still
            // measured against the boxes from before the swap. Adding them would change the
            // resulting order.
            std::swap(idx[i], idx[j]);
            ++i;
            --j;
            again = true;
            break;
          }
          right.Add(a, b);
          --j;
        }
        if (again) continue;
        // A single item that both passes declined goes to the side with fewer items: with n = 20
        // and i = 9 there are 9 on the left and 10 on the right, and 18 < 20 sends it left.
        if (i == j) {
          if (2 * i < n) {
            ++i;
          } else {
            --j;
          }
        }
      }
    }
    // One side would be empty or hold the whole node.
    if (i == 0 || i == n) return false;
    *leftEnd = i;
    *rightStart = j + 1;
    return true;
  }

  int Add(int first, int count) {
    nodes.push_back({first, count, 0, 0});
    return static_cast<int>(nodes.size()) - 1;
  }

  // parentFirst counts from the start of the whole item array, start from the node's first item. A
  // group with start 20 that splits at a = 12 and b = 18 gives nodes beginning 20, 32 and 38 items
  // after parentFirst.
  void SubTrees(int parentFirst, int *idx, int start, int count) {
    if (count <= 0) return;
    int a, b;
    if (count > maxLeaf && Split(idx + start, count, &a, &b)) {
      Add(parentFirst + start, a);
      if (a < b) Add(parentFirst + start + a, b - a);
      if (b < count) Add(parentFirst + start + b, count - b);
    } else {
      Add(parentFirst + start, count);
    }
  }

  void Build_r(int node, int *idx) {
    // Set for leaves as well, to the index the next node will get; the test compares this field in
    // leaves too. Nodes are reached by index throughout, because Add may move the vector.
    nodes[static_cast<size_t>(node)].firstChild = static_cast<int>(nodes.size());
    const int first = nodes[static_cast<size_t>(node)].firstItem, count = nodes[static_cast<size_t>(node)].itemCount;
    int a, b;
    if (count <= maxLeaf || !Split(idx, count, &a, &b)) return;
    SubTrees(first, idx, 0, a);
    if (a < b) SubTrees(first, idx, a, b - a);
    SubTrees(first, idx, b, count - b);
    const int firstChild = nodes[static_cast<size_t>(node)].firstChild;
    const int children = static_cast<int>(nodes.size()) - firstChild;
    nodes[static_cast<size_t>(node)].childCount = children;
    // The recursion begins once the whole set of children is in place, which keeps siblings
    // consecutive.
    for (int c = 0; c < children; ++c) {
      // A copy, since the recursive call appends nodes and could leave a reference dangling.
      const AabbTreeNode child = nodes[static_cast<size_t>(firstChild + c)];
      Build_r(firstChild + c, idx + (child.firstItem - first));
    }
  }

  std::vector<int> Run() {
    std::vector<int> idx(mins.size());
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<int>(i);
    Add(0, static_cast<int>(idx.size()));
    Build_r(0, idx.data());
    return idx;
  }
};

enum class ItemMix {
  kCoarse,             // a coarse grid (many equal positions), some flat on one axis, some wide
  kZerosAndInverted,  // a fine grid, with coplanar items at +0 and -0, boxes from -0 to +0, and
                      // inverted boxes (max below min)
  kGrid,              // few positions on each axis: on x so few that one radix digit spans them all
  kTouchingCells,     // cells of a grid, in no order, that touch their neighbours on two axes as
                      // a terrain's triangles do, so that most planes lie where boxes meet
};

void RandomItems(int count, uint32_t seed, ItemMix mix, std::vector<Vec> &mins, std::vector<Vec> &maxs) {
  auto next = [&seed](int range) {
    // The low bits of such a generator repeat quickly, so the lowest eight are dropped. seed is
    // the function's own copy: the same arguments give the same items.
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>((seed >> 8) % static_cast<uint32_t>(range));
  };
  for (int i = 0; i < count; ++i) {
    Vec lo{}, hi{};
    for (int a = 0; a < 3; ++a) {
      if (mix == ItemMix::kTouchingCells) {
        lo[a] = static_cast<float>(a == 2 ? next(30) : 16 * next(30));
        hi[a] = lo[a] + static_cast<float>(a == 2 ? 1 + next(20) : 16);
        continue;
      }
      if (mix == ItemMix::kCoarse) {
        lo[a] = static_cast<float>(next(a == 2 ? 40 : 400)) * 0.5f;
        const int kind = next(10);
        // One item in ten is flat on the axis and one in ten is up to 199 wide; the others measure
        // 0.75 to 6.
        const float size = kind == 0 ? 0.0f : kind == 1 ? static_cast<float>(next(200)) : static_cast<float>(1 + next(8)) * 0.75f;
        hi[a] = lo[a] + size;
        continue;
      }
      if (mix == ItemMix::kGrid) {
        // On x there are 60 starting positions, 8 to 480, and widths of 0, 8 or 16.
        lo[a] = a == 0 ? 8.0f * static_cast<float>(1 + next(60)) : static_cast<float>(next(1 << 12)) * 0.25f;
        hi[a] = lo[a] + (a == 0 ? 8.0f * static_cast<float>(next(3)) : static_cast<float>(next(8)));
        continue;
      }
      lo[a] = static_cast<float>(next(1 << 20)) * 0.001f - 300.0f;
      const int kind = next(20);
      hi[a] = kind == 0 ? lo[a] : kind == 1 ? lo[a] - 1.0f : lo[a] + static_cast<float>(next(1000)) * 0.01f;
      // Equal to ==, so the plain build treats it as flat, though the two bit patterns differ.
      if (kind == 2) lo[a] = -0.0f, hi[a] = 0.0f;
      if (kind == 3) lo[a] = hi[a] = 0.0f;
      if (kind == 4) lo[a] = hi[a] = -0.0f;
    }
    mins.push_back(lo);
    maxs.push_back(hi);
  }
}

TEST(AabbTree, BuildsTheSameTreeAsAPlainBuildOfTheSplitRule) {
  const struct {
    ItemMix mix;
    uint32_t seed;
  } inputs[] = {{ItemMix::kCoarse, 7u}, {ItemMix::kCoarse, 99u}, {ItemMix::kZerosAndInverted, 5u}, {ItemMix::kZerosAndInverted, 31u},
                {ItemMix::kGrid, 3u}, {ItemMix::kTouchingCells, 3u}, {ItemMix::kTouchingCells, 41u}};
  // With 1, straddling items are handed out when a side is empty; with 4, also when one of the
  // three groups has fewer than four items.
  for (const int minGroup : {1, 4}) {
    for (const auto &input : inputs) {
      const uint32_t seed = input.seed;
      std::vector<Vec> mins, maxs;
      RandomItems(3000, seed, input.mix, mins, maxs);
      PlainBuild plain{mins, maxs, minGroup, 16, {}};
      const std::vector<int> order = plain.Run();

      std::vector<int> items(mins.size());
      for (size_t i = 0; i < items.size(); ++i) items[i] = static_cast<int>(i);
      // reorderBounds makes the builder move the bounds along with the items, so it works on
      // copies.
      std::vector<Vec> bmins = mins, bmaxs = maxs;
      std::vector<AabbTreeNode> nodes(8192);
      AabbTreeOptions o{};
      o.items = items.data();
      o.itemCount = static_cast<int>(items.size());
      o.itemSize = sizeof(int);
      o.reorderBounds = 1;
      o.mins = reinterpret_cast<float(*)[3]>(bmins.data());
      o.maxs = reinterpret_cast<float(*)[3]>(bmaxs.data());
      o.nodes = nodes.data();
      o.maxNodes = static_cast<int>(nodes.size());
      o.minItemsPerGroup = minGroup;
      o.maxItemsPerLeaf = 16;
      const int count = BuildAabbTree(&o);

      ASSERT_EQ(count, static_cast<int>(plain.nodes.size())) << "seed " << seed << " min group " << minGroup;
      // Keeps two trees that both failed to split from passing as equal.
      ASSERT_GT(count, 100);
      for (int n = 0; n < count; ++n) {
        const AabbTreeNode &a = nodes[static_cast<size_t>(n)], &b = plain.nodes[static_cast<size_t>(n)];
        ASSERT_EQ(a.firstItem, b.firstItem) << n;
        ASSERT_EQ(a.itemCount, b.itemCount) << n;
        ASSERT_EQ(a.firstChild, b.firstChild) << n;
        ASSERT_EQ(a.childCount, b.childCount) << n;
      }
      EXPECT_EQ(items, order) << "seed " << seed << " min group " << minGroup;
    }
  }
}

// Items whose box is inverted on an axis are passed by their max before their min, so a sweep
// counts fewer items across a position than lie there: a later position can then score above
// what the count of items passed alone allows, and no position may be skipped for it.
TEST(AabbTree, InvertedBoxesKeepEveryLaterPositionOfTheSweep) {
  const struct {
    uint32_t seed;
    int count;
    int invertedPercent;
  } inputs[] = {{25u, 40, 20}, {171u, 50, 40}, {179u, 80, 40}, {199u, 80, 40}, {203u, 70, 40}};
  for (const auto &input : inputs) {
    uint32_t seed = input.seed;
    auto next = [&seed](int range) {
      seed = seed * 1664525u + 1013904223u;
      return static_cast<int>((seed >> 8) % static_cast<uint32_t>(range));
    };
    std::vector<Vec> mins, maxs;
    for (int i = 0; i < input.count; ++i) {
      Vec lo{}, hi{};
      for (int a = 0; a < 3; ++a) {
        lo[a] = static_cast<float>(next(50));
        hi[a] = lo[a] + static_cast<float>(next(6));
        // Subtracting 1 after the swap makes the max lower than the min even for a zero width: 10
        // to 13 becomes min 13 and max 9, and 10 to 10 becomes min 10 and max 9.
        if (next(100) < input.invertedPercent) std::swap(lo[a], hi[a]), hi[a] -= 1.0f;
      }
      mins.push_back(lo);
      maxs.push_back(hi);
    }
    PlainBuild plain{mins, maxs, 1, 16, {}};
    const std::vector<int> order = plain.Run();
    std::vector<int> items(mins.size());
    for (size_t i = 0; i < items.size(); ++i) items[i] = static_cast<int>(i);
    std::vector<AabbTreeNode> nodes(8192);
    // reorderBounds stays 0 here, so the builder gets the original bounds without a copy.
    AabbTreeOptions o{};
    o.items = items.data();
    o.itemCount = static_cast<int>(items.size());
    o.itemSize = sizeof(int);
    o.mins = reinterpret_cast<float(*)[3]>(mins.data());
    o.maxs = reinterpret_cast<float(*)[3]>(maxs.data());
    o.nodes = nodes.data();
    o.maxNodes = static_cast<int>(nodes.size());
    o.minItemsPerGroup = 1;
    o.maxItemsPerLeaf = 16;
    const int count = BuildAabbTree(&o);
    ASSERT_EQ(count, static_cast<int>(plain.nodes.size())) << "seed " << input.seed;
    for (int n = 0; n < count; ++n) {
      EXPECT_EQ(nodes[static_cast<size_t>(n)].itemCount, plain.nodes[static_cast<size_t>(n)].itemCount) << input.seed << " node " << n;
    }
    EXPECT_EQ(items, order) << "seed " << input.seed;
  }
}

}  // namespace
