// The leaf-brush partition trees built at load, on inline models (whose brushes all lie in one
// leaf of their own): a single brush, the split of two pairs with a straddling brush between them,
// lists that never split, splits that would not divide a bad list, ties between axes, and leafs
// without brushes.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/collision/cm_fixture.h"

namespace {

using namespace cm_test;

class CmLeafBrushTest : public CmTest {
 protected:
  // Loads a map whose inline model 1 holds the boxes; returns its leaf.
  const cLeaf_t &ModelLeaf(const std::vector<bspwriter::Brush> &boxes) {
    bspwriter::Map map;
    map.brushes.push_back(Box({-1000, -1000, -20}, {1000, 1000, -10}, kFloor));
    map.models.push_back({boxes});
    LoadMap(map);
    return cm.cmodels[1].leaf;
  }

  static const cLeafBrushNode_t &Node(int index) { return cm.leafBrushNodes[index]; }
};

bspwriter::Brush AlongX(float x0, float x1, const bspwriter::Material &m = kCrate) {
  return Box({x0, 0, 0}, {x1, 10, 10}, m);
}

TEST_F(CmLeafBrushTest, OneBrushIsOneLeafNodeInWidenedBounds) {
  const cLeaf_t &leaf = ModelLeaf({AlongX(0, 10)});
  ASSERT_NE(leaf.leafBrushNode, 0);
  EXPECT_EQ(Node(leaf.leafBrushNode).leafBrushCount, 1);
  EXPECT_EQ(Node(leaf.leafBrushNode).contents, CONTENTS_SOLID);
  EXPECT_FLOAT_EQ(leaf.mins[0], -0.125f);
  EXPECT_FLOAT_EQ(leaf.maxs[1], 10.125f);
}

TEST_F(CmLeafBrushTest, TwoPairsSplitAtTheGapAndAStraddlerTakesTheNextRecord) {
  // Pairs at x 0..30 and 100..130; the brush across the gap (25..105) straddles the split.
  const bspwriter::Material clip = kClip;
  const cLeaf_t &leaf = ModelLeaf({AlongX(0, 10), AlongX(20, 30), AlongX(100, 110), AlongX(120, 130),
                                   AlongX(25, 105, clip)});
  const int root = leaf.leafBrushNode;
  const cLeafBrushNode_t &node = Node(root);
  EXPECT_EQ(node.leafBrushCount, -1);
  EXPECT_EQ(node.axis, 0);
  // The best split is tried at 30 (or 100): the value moves to the middle of the gap.
  EXPECT_FLOAT_EQ(node.data.children.dist, 65.0f);
  // The nearest faces on either side are 35 away.
  EXPECT_FLOAT_EQ(node.data.children.range, 35.0f);
  EXPECT_EQ(node.contents, CONTENTS_SOLID | CONTENTS_PLAYERCLIP);
  const cLeafBrushNode_t &straddle = Node(root + 1);
  ASSERT_EQ(straddle.leafBrushCount, 1);
  EXPECT_EQ(straddle.contents, CONTENTS_PLAYERCLIP);
  const cLeafBrushNode_t &above = Node(root + node.data.children.childOffset[0]);
  const cLeafBrushNode_t &below = Node(root + node.data.children.childOffset[1]);
  ASSERT_EQ(above.leafBrushCount, 2);
  ASSERT_EQ(below.leafBrushCount, 2);
  EXPECT_EQ(cm.brushes[above.data.leaf.brushes[0]].mins[0], 100.0f);
  EXPECT_EQ(cm.brushes[below.data.leaf.brushes[1]].mins[0], 20.0f);
  // Point contents walk the tree: the straddler is found through the next record.
  const vec3_t inGap = {60, 5, 5}, inPair = {125, 5, 5}, inBoth = {27, 5, 5}, nowhere = {50, 5, 20};
  EXPECT_EQ(CM_PointContents(inGap, 1), CONTENTS_PLAYERCLIP);
  EXPECT_EQ(CM_PointContents(inPair, 1), CONTENTS_SOLID);
  EXPECT_EQ(CM_PointContents(inBoth, 1), CONTENTS_SOLID | CONTENTS_PLAYERCLIP);
  EXPECT_EQ(CM_PointContents(nowhere, 1), 0);
}

TEST_F(CmLeafBrushTest, ListsThatCannotSplitStayOneLeaf) {
  // Three brushes: one side would always hold fewer than two.
  const cLeaf_t &three = ModelLeaf({AlongX(0, 10), AlongX(20, 30), AlongX(100, 110)});
  EXPECT_EQ(Node(three.leafBrushNode).leafBrushCount, 3);
}

TEST_F(CmLeafBrushTest, EqualScoresOnXAndYSplitOnX) {
  // Two pairs along x and the same layout along y score alike.
  const cLeaf_t &leaf = ModelLeaf({Box({0, 0, 0}, {10, 10, 10}, kCrate), Box({20, 20, 0}, {30, 30, 10}, kCrate),
                                   Box({100, 100, 0}, {110, 110, 10}, kCrate), Box({120, 120, 0}, {130, 130, 10}, kCrate)});
  EXPECT_EQ(Node(leaf.leafBrushNode).leafBrushCount, 0);
  EXPECT_EQ(Node(leaf.leafBrushNode).axis, 0);
}

// The brushes of the tree below a node, each as often as the walk meets it.
void CollectBrushes(const cLeafBrushNode_t *node, std::vector<int> *out) {
  if (node->leafBrushCount > 0) {
    for (int i = 0; i < node->leafBrushCount; ++i) out->push_back(node->data.leaf.brushes[i]);
    return;
  }
  if (node->leafBrushCount < 0) CollectBrushes(node + 1, out);
  CollectBrushes(node + node->data.children.childOffset[0], out);
  CollectBrushes(node + node->data.children.childOffset[1], out);
}

TEST_F(CmLeafBrushTest, SplitsThatWouldNotDivideTheListLeaveOneLeafNode) {
  // Each layout has only one scoring split, and it sends all four brushes to one side with the
  // same bounds again: the build used to recurse until the stack ran out.
  struct Case {
    const char *what;
    std::vector<bspwriter::Brush> boxes;
    vec3_t inside;  // a point in a sound brush of the model
  };
  const Case cases[] = {
      // Tried at x = 10 the pair at 9..0 counts as below, split at 5 it lies at or above.
      {"brushes turned inside out on x",
       {AlongX(10, 20), AlongX(10, 20), AlongX(9, 0), AlongX(9, 0)},
       {15, 5, 5}},
      // The middle of the gap overflows to infinity: everything lies at or below it.
      {"bounds whose sum overflows",
       {AlongX(1e38f, 2e38f), AlongX(1e38f, 2e38f), AlongX(2.5e38f, 3e38f), AlongX(2.5e38f, 3e38f)},
       {2.7e38f, 5, 5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const cLeaf_t &leaf = ModelLeaf(c.boxes);
    const cLeafBrushNode_t &root = Node(leaf.leafBrushNode);
    EXPECT_EQ(root.leafBrushCount, 4);
    std::vector<int> brushes;
    CollectBrushes(&root, &brushes);
    std::sort(brushes.begin(), brushes.end());
    EXPECT_EQ(brushes, (std::vector<int>{1, 2, 3, 4}));  // brush 0 is the world's floor
    EXPECT_EQ(CM_PointContents(c.inside, 1), CONTENTS_SOLID);
    CM_Shutdown();
    Hunk_Clear();
  }
}

TEST_F(CmLeafBrushTest, LeafsWithoutBrushesUseTheZeroRecord) {
  // One more leaf record without brushes (bounds and all zero).
  bspwriter::Map map = RoomMap();
  std::string leafs = LumpOf(map, LUMP_LEAFS);
  const dleaf_t empty = {};
  leafs.append(reinterpret_cast<const char *>(&empty), sizeof(empty));
  map.lumpOverrides[LUMP_LEAFS] = leafs;
  LoadMap(map);
  const cLeafBrushNode_t zero = {};
  EXPECT_EQ(memcmp(&cm.leafBrushNodes[0], &zero, sizeof(zero)), 0);
  const cLeaf_t &leaf = cm.leafs[cm.numLeafs - 1];
  EXPECT_EQ(leaf.leafBrushNode, 0);
  EXPECT_EQ(leaf.brushContents, 0);
  EXPECT_EQ(leaf.mins[0], 0.0f);
  EXPECT_EQ(cm.cmodels[0].leaf.leafBrushNode, 0);  // the world model gets no tree
}

}  // namespace
