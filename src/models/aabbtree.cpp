// The AABB tree builder: a node's items are split along the axis and plane that score best (balanced
// groups along long axes, few items straddling the plane, empty gaps rewarded), recursively, until
// a node holds few enough items. The items are sorted once per axis, and every split hands its
// groups' sorted runs down, so no node sorts again. Main thread only: the sort arrays are shared
// through globals.
#include "models/aabbtree.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/common.h"

namespace {

float *sortedMins;
float *sortedMaxs;
float *sortedCoplanar;
int aabbTreeCount;

// The items ordered once per axis by their min and by their max; every node's range of the
// permutation holds, in the same range of these lists, its own items in that order, so a split
// reads its sorted positions instead of sorting them again. The group tags carry a split's result
// to the lists.
// An entry of the sorted lists: the value, and the item with bit 31 set when the item is
// coplanar on the list's axis (its min equals its max), so a split reads them in order.
struct AabbSortEntry {
  float value;
  int item;
};
constexpr int AABB_COPLANAR = static_cast<int>(0x80000000u);

int *s_indexBase;
AabbSortEntry *s_byMin[3];
AabbSortEntry *s_byMax[3];
uint8_t *s_group;
AabbSortEntry *s_scratch;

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

// The best candidate of one axis; its score rises above *bestScore only when strictly higher.
void SplitAabbTree_Sweep(int n, const AabbTreeOptions *options, const int *indexes, int axis, double weight,
                         double *bestScore, int *bestAxis, float *bestPlane) {
  int nm = 0, nc = 0, nx = 0;
  const ptrdiff_t at = indexes - s_indexBase;
  const AabbSortEntry *byMin = s_byMin[axis] + at;
  const AabbSortEntry *byMax = s_byMax[axis] + at;
  for (int k = 0; k < n; ++k) {
    if (byMin[k].item & AABB_COPLANAR) {
      sortedCoplanar[nc++] = byMin[k].value;
    } else {
      sortedMins[nm++] = byMin[k].value;
    }
  }
  for (int k = 0; k < n; ++k) {
    if (!(byMax[k].item & AABB_COPLANAR)) sortedMaxs[nx++] = byMax[k].value;
  }

  float x;
  if (nm && nc) {
    x = sortedMins[0] < sortedCoplanar[0] ? sortedMins[0] : sortedCoplanar[0];
  } else if (nm) {
    x = sortedMins[0];
  } else {
    x = sortedCoplanar[0];
  }
  // Cursors: mins at or below x, maxs at or below x, coplanar positions below / at or below x.
  // Every value the cursors passed at the last position lies below the next one, so the "below"
  // cursors start where the "at or below" ones stopped.
  int minsAtOrBelow = 0, minsBelow = 0, maxsAtOrBelow = 0, copBelow = 0, copAtOrBelow = 0;
  for (;;) {
    minsBelow = minsAtOrBelow;
    copBelow = copAtOrBelow;
    while (minsAtOrBelow < nm && sortedMins[minsAtOrBelow] <= x) ++minsAtOrBelow;
    while (maxsAtOrBelow < nm && sortedMaxs[maxsAtOrBelow] <= x) ++maxsAtOrBelow;
    while (copAtOrBelow < nc && sortedCoplanar[copAtOrBelow] <= x) ++copAtOrBelow;
    // The next candidate: the smallest min, max or coplanar position above x.
    bool haveNext = false;
    float next = 0.0f;
    auto offer = [&](float v) {
      if (!haveNext || v < next) {
        next = v;
        haveNext = true;
      }
    };
    if (minsAtOrBelow < nm) offer(sortedMins[minsAtOrBelow]);
    if (maxsAtOrBelow < nm) offer(sortedMaxs[maxsAtOrBelow]);
    if (copAtOrBelow < nc) offer(sortedCoplanar[copAtOrBelow]);

    const int L = maxsAtOrBelow + copBelow;
    const int rightNonCoplanar = nm - minsBelow;
    const int R = rightNonCoplanar + (nc - copAtOrBelow);
    const int S = copAtOrBelow - copBelow;
    const int X = nm - maxsAtOrBelow - rightNonCoplanar;
    const int k = minsAtOrBelow - minsBelow;
    if (L > 1 && R > 1) {
      double score = n - std::abs(L - R) - S - 4 * X + weight;
      float plane = x;
      if (S == 0 && X == 0 && k == 0 && haveNext) {
        score += std::floor(static_cast<double>(next) - x + 0.5);
        plane = (x + next) * 0.5f;
      }
      if (score > *bestScore) {
        *bestScore = score;
        *bestAxis = axis;
        *bestPlane = plane;
      }
    }
    if (!haveNext) break;
    x = next;
  }
}

// Each sorted list of the range keeps its order within the three groups [0, a), [a, b), [b, n).
void AabbTreeSplitLists(const int *indexes, int n, int a, int b) {
  for (int k = 0; k < n; ++k) s_group[indexes[k]] = static_cast<uint8_t>(k < a ? 0 : k < b ? 1 : 2);
  const ptrdiff_t at = indexes - s_indexBase;
  for (int axis = 0; axis < 3; ++axis) {
    for (AabbSortEntry *list : {s_byMin[axis] + at, s_byMax[axis] + at}) {
      AabbSortEntry *o0 = s_scratch, *o1 = s_scratch + a, *o2 = s_scratch + b;
      for (int k = 0; k < n; ++k) {
        const AabbSortEntry e = list[k];
        const uint8_t g = s_group[e.item & ~AABB_COPLANAR];
        // Without branches: the groups interleave unpredictably.
        *(g == 0 ? o0 : g == 1 ? o1 : o2) = e;
        o0 += g == 0;
        o1 += g == 1;
        o2 += g == 2;
      }
      memcpy(list, s_scratch, sizeof(AabbSortEntry) * static_cast<size_t>(n));
    }
  }
}

int SplitAabbTree(int n, const AabbTreeOptions *options, int *indexes, int *leftEnd, int *rightStart) {
  const float(*mins)[3] = options->mins;
  const float(*maxs)[3] = options->maxs;
  // The bounds of all items from the ends of the sorted lists (NaNs sort to the ends and never
  // widen bounds).
  AabbBox all;
  AabbClear(all);
  const ptrdiff_t at = indexes - s_indexBase;
  for (int a = 0; a < 3; ++a) {
    const AabbSortEntry *byMin = s_byMin[a] + at, *byMax = s_byMax[a] + at;
    for (int k = 0; k < n; ++k) {
      if (std::isnan(byMin[k].value)) continue;
      if (byMin[k].value < all.mins[a]) all.mins[a] = byMin[k].value;
      break;
    }
    for (int k = n - 1; k >= 0; --k) {
      if (std::isnan(byMax[k].value)) continue;
      if (byMax[k].value > all.maxs[a]) all.maxs[a] = byMax[k].value;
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
    SplitAabbTree_Sweep(n, options, indexes, a, weight, &bestScore, &bestAxis, &bestPlane);
  }
  if (bestAxis < 0) return 0;

  // Left items to the front, right items to the back, the rest in between.
  int i = 0, m = 0, j = n - 1;
  while (m <= j) {
    const int item = indexes[m];
    const float lo = mins[item][bestAxis];
    const float hi = maxs[item][bestAxis];
    if (hi <= bestPlane && lo < bestPlane) {
      indexes[m] = indexes[i];
      indexes[i] = item;
      ++i;
      ++m;
    } else if (lo >= bestPlane && hi > bestPlane) {
      indexes[m] = indexes[j];
      indexes[j] = item;
      --j;
    } else {
      ++m;
    }
  }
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
  }
  if (i == 0 || i == n) return 0;
  *leftEnd = i;
  *rightStart = j + 1;
  AabbTreeSplitLists(indexes, n, i, j + 1);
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

template <typename T>
void AabbReorder(T *data, const int *permutation, int count, size_t size) {
  std::vector<uint8_t> copy(static_cast<size_t>(count) * size);
  memcpy(copy.data(), data, copy.size());
  auto *bytes = reinterpret_cast<uint8_t *>(data);
  for (int i = 0; i < count; ++i) memcpy(bytes + static_cast<size_t>(i) * size, &copy[static_cast<size_t>(permutation[i]) * size], size);
}

// A float's bits turned into a key whose unsigned order is the number order.
uint32_t AabbSortKey(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof(u));
  return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

// The items' values on one axis in ascending order (equal values keep the item order): a radix
// sort of the order-preserving keys.
void AabbSortList(const float (*values)[3], const float (*mins)[3], const float (*maxs)[3], int axis, int n,
                  AabbSortEntry *out, std::vector<uint64_t> &work) {
  work.resize(2 * static_cast<size_t>(n));
  uint64_t *src = work.data(), *dst = work.data() + n;
  for (int i = 0; i < n; ++i) src[i] = (uint64_t{AabbSortKey(values[i][axis])} << 32) | static_cast<uint32_t>(i);
  for (int shift = 32; shift < 64; shift += 8) {
    size_t count[257] = {};
    for (int i = 0; i < n; ++i) ++count[((src[i] >> shift) & 0xFF) + 1];
    for (int d = 0; d < 256; ++d) count[d + 1] += count[d];
    for (int i = 0; i < n; ++i) dst[count[(src[i] >> shift) & 0xFF]++] = src[i];
    std::swap(src, dst);
  }
  for (int i = 0; i < n; ++i) {
    const int item = static_cast<int>(src[i] & 0x7FFFFFFFu);
    const bool coplanar = mins[item][axis] == maxs[item][axis];
    out[i] = {values[item][axis], coplanar ? (item | AABB_COPLANAR) : item};
  }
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
  std::vector<int> indexes(count);
  std::vector<AabbSortEntry> lists(7 * count);
  std::vector<float> sorted(3 * count);
  std::vector<uint8_t> groups(count);
  std::vector<uint64_t> work;
  s_indexBase = indexes.data();
  for (int a = 0; a < 3; ++a) {
    s_byMin[a] = lists.data() + (2 * a) * count;
    s_byMax[a] = lists.data() + (2 * a + 1) * count;
    AabbSortList(options->mins, options->mins, options->maxs, a, n, s_byMin[a], work);
    AabbSortList(options->maxs, options->mins, options->maxs, a, n, s_byMax[a], work);
  }
  s_scratch = lists.data() + 6 * count;
  s_group = groups.data();
  sortedMins = sorted.data();
  sortedMaxs = sortedMins + n;
  sortedCoplanar = sortedMaxs + n;
  for (int i = 0; i < n; ++i) indexes[static_cast<size_t>(i)] = i;
  aabbTreeCount = 0;
  AabbTreeNode *root = AabbTreeAddNode(options, 0, n);
  BuildAabbTree_r(root, options, indexes.data());
  if (n > 0) {
    AabbReorder(static_cast<uint8_t *>(options->items), indexes.data(), n, static_cast<size_t>(options->itemSize));
    if (options->reorderBounds) {
      AabbReorder(options->mins, indexes.data(), n, sizeof(float[3]));
      AabbReorder(options->maxs, indexes.data(), n, sizeof(float[3]));
    }
  }
  sortedMins = sortedMaxs = sortedCoplanar = nullptr;
  s_indexBase = nullptr;
  s_scratch = nullptr;
  s_group = nullptr;
  return aabbTreeCount;
}
