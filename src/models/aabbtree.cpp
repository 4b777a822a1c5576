// The AABB tree builder: a node's items are split along the axis and plane that score best (balanced
// groups along long axes, few items straddling the plane, empty gaps rewarded), recursively, until
// a node holds few enough items. Main thread only: the sort arrays are shared through globals.
#include "models/aabbtree.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/common.h"

namespace {

// Up to this many items the permutation and the sort arrays live on the stack.
constexpr int AABB_STACK_ITEMS = 64;

float *sortedMins;
float *sortedMaxs;
float *sortedCoplanar;
int aabbTreeCount;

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
  int nm = 0, nc = 0;
  for (int k = 0; k < n; ++k) {
    const int item = indexes[k];
    const float lo = options->mins[item][axis];
    const float hi = options->maxs[item][axis];
    if (lo == hi) {
      sortedCoplanar[nc++] = lo;
    } else {
      sortedMins[nm] = lo;
      sortedMaxs[nm] = hi;
      ++nm;
    }
  }
  qsort(sortedMins, static_cast<size_t>(nm), sizeof(float), compare_floats);
  qsort(sortedMaxs, static_cast<size_t>(nm), sizeof(float), compare_floats);
  qsort(sortedCoplanar, static_cast<size_t>(nc), sizeof(float), compare_floats);

  float x;
  if (nm && nc) {
    x = sortedMins[0] < sortedCoplanar[0] ? sortedMins[0] : sortedCoplanar[0];
  } else if (nm) {
    x = sortedMins[0];
  } else {
    x = sortedCoplanar[0];
  }
  // Cursors: mins at or below x, maxs at or below x, coplanar positions below / at or below x.
  int minsAtOrBelow = 0, minsBelow = 0, maxsAtOrBelow = 0, copBelow = 0, copAtOrBelow = 0;
  for (;;) {
    while (minsBelow < nm && sortedMins[minsBelow] < x) ++minsBelow;
    while (minsAtOrBelow < nm && sortedMins[minsAtOrBelow] <= x) ++minsAtOrBelow;
    while (maxsAtOrBelow < nm && sortedMaxs[maxsAtOrBelow] <= x) ++maxsAtOrBelow;
    while (copBelow < nc && sortedCoplanar[copBelow] < x) ++copBelow;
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

int SplitAabbTree(int n, const AabbTreeOptions *options, int *indexes, int *leftEnd, int *rightStart) {
  const float(*mins)[3] = options->mins;
  const float(*maxs)[3] = options->maxs;
  AabbBox all;
  AabbClear(all);
  for (int k = 0; k < n; ++k) AabbExtend(all, mins[indexes[k]], maxs[indexes[k]]);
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
  AabbBox left, right;
  AabbClear(left);
  AabbClear(right);
  int i = 0, m = 0, j = n - 1;
  while (m <= j) {
    const int item = indexes[m];
    const float lo = mins[item][bestAxis];
    const float hi = maxs[item][bestAxis];
    if (hi <= bestPlane && lo < bestPlane) {
      AabbExtend(left, mins[item], maxs[item]);
      indexes[m] = indexes[i];
      indexes[i] = item;
      ++i;
      ++m;
    } else if (lo >= bestPlane && hi > bestPlane) {
      AabbExtend(right, mins[item], maxs[item]);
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
    SplitAabbTree_Rebalance(n, options, indexes, left, right, i, j);
  }
  if (i == 0 || i == n) return 0;
  *leftEnd = i;
  *rightStart = j + 1;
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

}  // namespace

int compare_floats(const void *a, const void *b) {
  const float d = *static_cast<const float *>(a) - *static_cast<const float *>(b);
  if (d < 0.0f) return -1;
  if (d > 0.0f) return 1;
  return 0;
}

int BuildAabbTree(const AabbTreeOptions *options) {
  const int n = options->itemCount > 0 ? options->itemCount : 0;
  int stackIndexes[AABB_STACK_ITEMS];
  float stackSorted[3][AABB_STACK_ITEMS];
  std::vector<int> heapIndexes;
  std::vector<float> heapSorted;
  int *indexes = stackIndexes;
  if (n > AABB_STACK_ITEMS) {
    heapIndexes.resize(static_cast<size_t>(n));
    heapSorted.resize(static_cast<size_t>(n) * 3);
    indexes = heapIndexes.data();
    sortedMins = heapSorted.data();
    sortedMaxs = sortedMins + n;
    sortedCoplanar = sortedMaxs + n;
  } else {
    sortedMins = stackSorted[0];
    sortedMaxs = stackSorted[1];
    sortedCoplanar = stackSorted[2];
  }
  for (int i = 0; i < n; ++i) indexes[i] = i;
  aabbTreeCount = 0;
  AabbTreeNode *root = AabbTreeAddNode(options, 0, n);
  BuildAabbTree_r(root, options, indexes);
  if (n > 0) {
    AabbReorder(static_cast<uint8_t *>(options->items), indexes, n, static_cast<size_t>(options->itemSize));
    if (options->reorderBounds) {
      AabbReorder(options->mins, indexes, n, sizeof(float[3]));
      AabbReorder(options->maxs, indexes, n, sizeof(float[3]));
    }
  }
  sortedMins = sortedMaxs = sortedCoplanar = nullptr;
  return aabbTreeCount;
}
