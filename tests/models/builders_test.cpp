// The load-time builders: the AABB tree (leaves, coplanar items, a split in the gap between two
// clusters, contiguous items with their bounds, the node limit), brush side windings and edge
// adjacency (a cube, a pyramid's shared apex, too few positions, too many edges), and mass
// properties by sampling.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/common.h"
#include "models/aabbtree.h"
#include "models/physics.h"
#include "tests/core/print_capture.h"

namespace {

// ---- AABB tree ----

struct Items {
  // An id is the item's position at the time it was added. After Build the order of the ids shows
  // how the builder moved the items.
  std::vector<uint32_t> ids;
  std::vector<std::array<float, 3>> mins, maxs;
  // A cube with its low corner at the given point; size 0 makes an item that is flat on all three
  // axes.
  void Add(float x, float y, float z, float size) {
    ids.push_back(static_cast<uint32_t>(ids.size()));
    mins.push_back({x, y, z});
    maxs.push_back({x + size, y + size, z + size});
  }
  std::vector<AabbTreeNode> nodes = std::vector<AabbTreeNode>(8192);
  // Returns the number of nodes used. ids, mins and maxs are rearranged together in place, so
  // afterwards mins[i] belongs to ids[i] and no longer to item i. A smaller maxNodes lowers the
  // limit the builder is told, while the storage stays at 8192.
  int Build(int maxNodes = 8192) {
    AabbTreeOptions o{};
    o.items = ids.data();
    o.itemCount = static_cast<int>(ids.size());
    o.itemSize = sizeof(uint32_t);
    o.reorderBounds = 1;
    o.mins = reinterpret_cast<float(*)[3]>(mins.data());
    o.maxs = reinterpret_cast<float(*)[3]>(maxs.data());
    o.nodes = nodes.data();
    o.maxNodes = maxNodes;
    o.minItemsPerGroup = 1;
    o.maxItemsPerLeaf = 16;
    return BuildAabbTree(&o);
  }
};

// Every node's children are consecutive and cover its items in order; returns the leaves.
std::vector<AabbTreeNode> CheckTree(const std::vector<AabbTreeNode> &nodes, int count, int items) {
  // Goes through the nodes by index instead of descending, so a node that no parent refers to is
  // checked too.
  std::vector<AabbTreeNode> leaves;
  EXPECT_EQ(nodes[0].firstItem, 0);
  EXPECT_EQ(nodes[0].itemCount, items);
  for (int n = 0; n < count; ++n) {
    const AabbTreeNode &node = nodes[static_cast<size_t>(n)];
    if (!node.childCount) {
      leaves.push_back(node);
      continue;
    }
    // A split gives up to three groups and each of them may be split once more, hence at most nine
    // children. A single child would repeat its parent.
    EXPECT_GE(node.childCount, 2);
    EXPECT_LE(node.childCount, 9);
    // Children come after their parent, which rules out cycles.
    EXPECT_GT(node.firstChild, n);
    // Runs along the item array. For a node with 40 items from 0 and children of 16, 4 and 20, it
    // reads 0, 16, 20 and ends at 40; a gap or an overlap shows up at the child where it begins.
    int at = node.firstItem;
    for (int c = 0; c < node.childCount; ++c) {
      const AabbTreeNode &child = nodes[static_cast<size_t>(node.firstChild + c)];
      EXPECT_EQ(child.firstItem, at);
      EXPECT_GT(child.itemCount, 0);
      at += child.itemCount;
    }
    EXPECT_EQ(at, node.firstItem + node.itemCount);
  }
  return leaves;
}

TEST(AabbTree, SixteenItemsOrAllInOnePlaneStayOneLeaf) {
  Items few;
  // Exactly maxItemsPerLeaf items, the largest count that is left whole.
  for (int i = 0; i < 16; ++i) few.Add(static_cast<float>(i * 10), 0, 0, 1);
  EXPECT_EQ(few.Build(), 1);
  EXPECT_EQ(few.nodes[0].childCount, 0);
  EXPECT_EQ(few.nodes[0].itemCount, 16);
  Items flat;
  // Over the leaf limit, but with 40 items at one point a plane has nothing on either side, so the
  // root stays a leaf with more than 16 items.
  for (int i = 0; i < 40; ++i) flat.Add(5, 5, 5, 0);
  EXPECT_EQ(flat.Build(), 1);
  EXPECT_EQ(flat.nodes[0].itemCount, 40);
  Items none;
  EXPECT_EQ(none.Build(), 1) << "empty input gives a single root leaf";
}

TEST(AabbTree, TwoClustersSplitInTheirGapAndItemsKeepTheirBounds) {
  Items items;
  // Each cluster is five unit cubes wide and four deep, so on x one covers 0 to 5 and the other
  // 100 to 105. Both hold more than 16 items and are split again after the first plane.
  for (int i = 0; i < 20; ++i) items.Add(static_cast<float>(i % 5), static_cast<float>(i / 5), 0, 1);
  for (int i = 0; i < 20; ++i) items.Add(100 + static_cast<float>(i % 5), static_cast<float>(i / 5), 0, 1);
  const int count = items.Build();
  ASSERT_GT(count, 1);
  const std::vector<AabbTreeNode> leaves = CheckTree(items.nodes, count, 40);
  // The left cluster is the first 20 items; no leaf mixes the clusters.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(items.ids[static_cast<size_t>(i)] < 20, i < 20) << i;
  for (const AabbTreeNode &leaf : leaves) {
    EXPECT_LE(leaf.itemCount, 16);
    // A leaf must end by item 20 or begin there or later.
    EXPECT_TRUE(leaf.firstItem + leaf.itemCount <= 20 || leaf.firstItem >= 20);
  }
  for (size_t i = 0; i < 40; ++i) {
    const uint32_t id = items.ids[i];
    // Works out the bounds again from the id: 23 was added at x = 103, y = 0, so its low x must be
    // 100 + 23 % 5 and its high y 0 + 1.
    EXPECT_EQ(items.mins[i][0], (id < 20 ? 0.0f : 100.0f) + static_cast<float>(id % 5)) << "bounds follow their item";
    EXPECT_EQ(items.maxs[i][1], static_cast<float>((id % 20) / 5) + 1.0f);
  }
}

TEST(AabbTree, ManyItemsMakeAValidTreeAndTooFewNodesIsADropError) {
  Items items;
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    // The shift leaves 24 bits and 16777216 is 2 to the 24th, so the value lies in [0, 1) and a
    // float holds it exactly.
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  // C++ does not fix the order in which these four draws are made, so the checks below must hold
  // for whatever positions result.
  for (int i = 0; i < 3000; ++i) items.Add(next() * 500, next() * 500, next() * 50, 1 + next() * 4);
  const int count = items.Build();
  const std::vector<AabbTreeNode> leaves = CheckTree(items.nodes, count, 3000);
  int covered = 0;
  for (const AabbTreeNode &leaf : leaves) covered += leaf.itemCount;
  EXPECT_EQ(covered, 3000);
  // 3000 entries in which each of the 3000 ids turns up leave no room for a duplicate.
  std::vector<bool> seen(3000);
  for (uint32_t id : items.ids) seen[id] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 3000) << "a permutation of the items";

  Items small;
  for (int i = 0; i < 40; ++i) small.Add(static_cast<float>(i * 3), 0, 0, 1);
  print_capture::Start();
  // 40 items exceed the leaf limit, and a root with its two or more children needs at least three
  // nodes. The limit is reported by a throw, not by a return value.
  EXPECT_THROW(small.Build(2), ComErrorJump);
  EXPECT_NE(std::string(com_errorMessage).find("More than 2 AABB nodes needed"), std::string::npos);
  print_capture::Take();
}

TEST(AabbTree, NaNBoundsEndTheSweepInsteadOfHangingIt) {
  // A NaN among the positions was once offered as the next position and never passed.
  const float nan = std::nanf("");
  // Both signs, because a NaN's sign changes where its bit pattern sorts, although every ordered
  // comparison with it is false.
  for (const bool negative : {false, true}) {
    Items items;
    for (int i = 0; i < 40; ++i) items.Add(static_cast<float>(i * 3), 0, 0, 1);
    // One NaN goes into a min on x, the axis along which the items are spread, the other into a
    // max on y, where the items otherwise coincide.
    items.mins[5][0] = negative ? -nan : nan;
    items.maxs[39][1] = nan;
    // Returning at all is part of what is tested here.
    const int count = items.Build();
    const std::vector<AabbTreeNode> leaves = CheckTree(items.nodes, count, 40);
    EXPECT_GT(count, 1) << "the finite positions still split";
    int covered = 0;
    for (const AabbTreeNode &leaf : leaves) covered += leaf.itemCount;
    EXPECT_EQ(covered, 40);
  }
}

// ---- windings ----

using Plane = std::array<float, 4>;

// The corner points of a convex set of planes, as the collision-map loader makes them.
std::vector<SidePoint> Corners(const std::vector<Plane> &planes) {
  // Intersects every three planes and keeps the points that lie inside the solid. A plane is
  // normal and distance, with the inside where the dot product is at most the distance. A corner
  // where more than three planes meet comes out several times, once for each fitting triple.
  std::vector<SidePoint> out;
  const int n = static_cast<int>(planes.size());
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      for (int k = j + 1; k < n; ++k) {
        const Plane &a = planes[static_cast<size_t>(i)], &b = planes[static_cast<size_t>(j)], &c = planes[static_cast<size_t>(k)];
        const double det = a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
        // The normals do not span space, as with two opposite cube faces, so there is no single
        // point. Of the cube's 20 triples 12 drop out here and 8 give its corners.
        if (std::fabs(det) < 1e-9) continue;
        // Cramer's rule: the distances replace the column of the wanted axis, and the determinant
        // of that matrix is divided by det.
        auto solve = [&](int axis) {
          double m[3][3] = {{a[0], a[1], a[2]}, {b[0], b[1], b[2]}, {c[0], c[1], c[2]}};
          m[0][axis] = a[3];
          m[1][axis] = b[3];
          m[2][axis] = c[3];
          return (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                  m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0])) / det;
        };
        SidePoint p{};
        for (int x = 0; x < 3; ++x) p.xyz[x] = static_cast<float>(solve(x));
        bool outside = false;
        for (int s = 0; s < n; ++s) {
          const Plane &q = planes[static_cast<size_t>(s)];
          // Rounding leaves a point slightly off even the three planes that made it; without the
          // margin true corners could be lost.
          outside = outside || p.xyz[0] * q[0] + p.xyz[1] * q[1] + p.xyz[2] * q[2] - q[3] > 0.01f;
        }
        if (outside) continue;
        p.sides[0] = i;
        p.sides[1] = j;
        p.sides[2] = k;
        out.push_back(p);
      }
    }
  }
  return out;
}

std::vector<int> Winding(const std::vector<Plane> &planes, int side, int maxEdges = 12) {
  const std::vector<SidePoint> points = Corners(planes);
  SideAdjacency out{};
  // A null result means no winding, which becomes an empty list. Points of all sides are passed
  // in, so the builder has to pick out those that name the given side.
  if (!BuildBrushdAdjacencyWindingForSide(planes[static_cast<size_t>(side)].data(), side, points.data(),
                                          static_cast<int>(points.size()), &out, maxEdges)) {
    return {};
  }
  return std::vector<int>(out.sides, out.sides + out.edgeCount);
}

// The ring turned so that it starts at its smallest entry.
std::vector<int> Turned(std::vector<int> ring) {
  // Where a ring starts carries no meaning, its direction does; rotating keeps the direction,
  // while sorting would lose it.
  std::rotate(ring.begin(), std::min_element(ring.begin(), ring.end()), ring.end());
  return ring;
}

// The cube from -8 to 8. The index is the side number used in the expected rings: x- is 0, x+ 1,
// y- 2, y+ 3, z- 4 and z+ 5.
const std::vector<Plane> kCube = {{-1, 0, 0, 8}, {1, 0, 0, 8}, {0, -1, 0, 8}, {0, 1, 0, 8}, {0, 0, -1, 8}, {0, 0, 1, 8}};

TEST(BrushWinding, ACubeSideNamesItsFourNeighboursClockwiseFromOutside) {
  // Seen from above (+z): y+ (3), x+ (1), y- (2), x- (0) is clockwise.
  EXPECT_EQ(Turned(Winding(kCube, 5)), (std::vector<int>{0, 3, 1, 2}));
  // Seen from below the same neighbours run the other way round.
  EXPECT_EQ(Turned(Winding(kCube, 4)), (std::vector<int>{0, 2, 1, 3}));
  EXPECT_EQ(Winding(kCube, 0).size(), 4u);
}

TEST(BrushWinding, APyramidsSharedApexStillGivesEachSlopeThreeEdges) {
  // Makes the slope normals unit length. The plane {h, 0, h, 8h} is then x + z = 8, which meets
  // the base at x = 8 and the axis at z = 8.
  const float h = std::sqrt(0.5f);
  // Base z >= 0 and four slopes meeting at (0, 0, 8): four corner points share the apex.
  const std::vector<Plane> pyramid = {{0, 0, -1, 0}, {h, 0, h, 8 * h}, {-h, 0, h, 8 * h}, {0, h, h, 8 * h}, {0, -h, h, 8 * h}};
  const std::vector<SidePoint> points = Corners(pyramid);
  int apex = 0;
  for (const SidePoint &p : points) apex += std::fabs(p.xyz[2] - 8) < 1e-3f ? 1 : 0;
  EXPECT_EQ(apex, 4);
  for (int slope = 1; slope <= 4; ++slope) {
    const std::vector<int> ring = Winding(pyramid, slope);
    // The base and the two slopes beside it. The opposite slope touches this one in the apex alone
    // and must not count as an edge.
    ASSERT_EQ(ring.size(), 3u) << slope;
    EXPECT_NE(std::find(ring.begin(), ring.end(), 0), ring.end()) << "the base is a neighbour of slope " << slope;
  }
  EXPECT_EQ(Winding(pyramid, 0).size(), 4u);
}

TEST(BrushWinding, TooFewPositionsOrTooManyEdgesGiveNoWinding) {
  // Three points on side 0 at only two positions.
  SidePoint points[3] = {{{0, 0, 0}, {0, 1, 2}}, {{0, 0, 0}, {0, 2, 3}}, {{4, 0, 0}, {0, 3, 1}}};
  const float plane[4] = {0, 0, 1, 0};
  SideAdjacency out{};
  // The first two points coincide, so there is a line between two positions and no polygon.
  EXPECT_EQ(BuildBrushdAdjacencyWindingForSide(plane, 0, points, 3, &out, 12), nullptr);

  // A 13-sided prism: its top has 13 edges.
  std::vector<Plane> prism = {{0, 0, 1, 4}, {0, 0, -1, 4}};
  for (int i = 0; i < 13; ++i) {
    const float a = static_cast<float>(2 * M_PI * i / 13);
    prism.push_back({std::cos(a), std::sin(a), 0, 32});
  }
  print_capture::Start();
  // The limit is inclusive: 13 edges pass with a limit of 13 and fail with 12. As the whole
  // captured text is compared below, this also shows that the first call printed nothing.
  EXPECT_EQ(Winding(prism, 0, 13).size(), 13u);
  EXPECT_TRUE(Winding(prism, 0, 12).empty());
  EXPECT_EQ(print_capture::Take(), "^1Error: Brush face has too many edges");
}

TEST(BrushWinding, ConvexityDropsNearPointsAndRefusesATurnBack) {
  auto convex = [](const std::vector<std::array<float, 3>> &ring) {
    std::vector<SidePoint> points;
    for (const auto &p : ring) points.push_back({{p[0], p[1], p[2]}, {0, 0, 0}});
    std::vector<const SidePoint *> refs;
    // Pointers are taken once points is complete; a later push_back could move its elements and
    // leave them dangling.
    for (const SidePoint &p : points) refs.push_back(&p);
    return TestConvexWithoutNearPoints(refs.data(), static_cast<int>(refs.size()));
  };
  EXPECT_EQ(convex({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}), 1);
  // The third point is about 0.54 from the second (0.5 across and 0.2 up).
  EXPECT_EQ(convex({{0, 0, 0}, {4, 0, 0}, {4.5f, 0.2f, 0}, {4, 4, 0}, {0, 4, 0}}), 1) << "a point nearer than 1 is dropped";
  EXPECT_EQ(convex({{0, 0, 0}, {4, 4, 0}, {4, 0, 0}, {0, 4, 0}}), 0) << "a crossed ring";
  EXPECT_EQ(convex({{0, 0, 0}, {2, 0, 0}, {0.5f, 0, 0}}), 0) << "a straight ring turns back";
  // Two points half a unit apart cannot outline an area.
  EXPECT_EQ(convex({{0, 0, 0}, {0.5f, 0, 0}}), 0);
}

// ---- mass ----

bool Everywhere(const float *, const float *, const void *) { return true; }
bool Nowhere(const float *, const float *, const void *) { return false; }
// Notes the height of each sampled cell. The const_cast is sound because the test passes the
// address of a vector that is not const. Returning false counts no cell as inside, so recording
// leaves the outputs alone.
bool RecordZ(const float *centre, const float *, const void *user) {
  static_cast<std::vector<float> *>(const_cast<void *>(user))->push_back(centre[2]);
  return false;
}

TEST(MassProperties, AFullBoxHasItsCentreAndTheBoxMoments) {
  const float mins[3] = {0, 0, 0}, maxs[3] = {2, 4, 6};
  // products starts at 9 so that the zeros expected below must have been written.
  float centre[3] = {}, moments[3] = {}, products[3] = {9, 9, 9};
  Phys_ComputeMassProperties(mins, maxs, Everywhere, nullptr, centre, moments, products);
  EXPECT_NEAR(centre[0], 1.0f, 1e-4f);
  EXPECT_NEAR(centre[1], 2.0f, 1e-4f);
  EXPECT_NEAR(centre[2], 3.0f, 1e-4f);
  const float a = 2, b = 4, c = 6;
  // The moment of a solid box for unit mass: with sides 2, 4 and 6 the three values are 52 / 12,
  // 40 / 12 and 20 / 12. The tolerance is wider than for the centre, since sampling approximates
  // the integral.
  EXPECT_NEAR(moments[0], (b * b + c * c) / 12, 0.02f);
  EXPECT_NEAR(moments[1], (a * a + c * c) / 12, 0.02f);
  EXPECT_NEAR(moments[2], (a * a + b * b) / 12, 0.02f);
  for (float p : products) EXPECT_NEAR(p, 0.0f, 1e-3f);
}

TEST(MassProperties, NoInsideCellLeavesTheOutputsAndAFlatAxisSamplesOneCoordinate) {
  const float mins[3] = {0, 0, 5}, maxs[3] = {1, 1, 5};
  float centre[3] = {7, 7, 7}, moments[3] = {7, 7, 7}, products[3] = {7, 7, 7};
  Phys_ComputeMassProperties(mins, maxs, Nowhere, nullptr, centre, moments, products);
  // The three sevens still add up to 21.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(centre[i] + moments[i] + products[i], 21.0f);
  std::vector<float> z;
  Phys_ComputeMassProperties(mins, maxs, RecordZ, &z, centre, moments, products);
  // 32 cells on each of three axes. The flat z axis is still walked 32 times, with the same
  // coordinate each time.
  ASSERT_EQ(z.size(), 32768u);
  for (float v : z) ASSERT_EQ(v, 5.0f);
}

TEST(MassProperties, TheCollisionMapRowTestSumsTheSameBitsAsTheCellByCellTest) {
  // Slanted brushes, turned boxes and tilted cylinders that overlap one another and the grid's
  // edges, whose faces cross the cells in all directions.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int round = 0; round < 6; ++round) {
    // Six planes for each of four brushes. The vectors have their final size from the start,
    // because the geoms and brushes keep pointers into them.
    std::vector<PhysCollmapPlane> planes(24);
    std::vector<PhysCollmapBrush> brushes(4);
    std::vector<PhysCollmapGeom> geoms(3 + round % 3);
    for (size_t i = 0; i < geoms.size(); ++i) {
      PhysCollmapGeom &g = geoms[i];
      g.type = i % 3 == 0 ? PHYS_GEOM_BRUSH : i % 3 == 1 ? PHYS_GEOM_BOX : PHYS_GEOM_CYLINDER;
      for (float &v : g.offset) v = 8.0f * unit(random);
      for (float &v : g.halfLengths) v = 3.0f + 4.0f * std::fabs(unit(random));
      const float yaw = 3.0f * unit(random), pitch = 1.5f * unit(random);
      // forward and side are perpendicular unit vectors and up is their cross product, so the
      // three rows form a proper rotation.
      const float forward[3] = {std::cos(yaw) * std::cos(pitch), std::sin(yaw) * std::cos(pitch), std::sin(pitch)};
      const float side[3] = {-std::sin(yaw), std::cos(yaw), 0.0f};
      const float up[3] = {forward[1] * side[2] - forward[2] * side[1], forward[2] * side[0] - forward[0] * side[2],
                           forward[0] * side[1] - forward[1] * side[0]};
      std::memcpy(g.orientation[0], forward, sizeof(forward));
      std::memcpy(g.orientation[1], side, sizeof(side));
      std::memcpy(g.orientation[2], up, sizeof(up));
      if (g.type != PHYS_GEOM_BRUSH) continue;
      PhysCollmapBrush &b = brushes[i / 3];
      g.brush = &b;
      b.planes = &planes[6 * (i / 3)];
      b.numsides = 6;
      for (int a = 0; a < 3; ++a) {
        b.mins[a] = g.offset[a] - g.halfLengths[a];
        b.maxs[a] = g.offset[a] + g.halfLengths[a];
      }
      for (uint32_t s = 0; s < b.numsides; ++s) {
        float n[3] = {unit(random), unit(random), unit(random)};
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int a = 0; a < 3; ++a) b.planes[s].normal[a] = n[a] / length;
        // The plane passes 0 to 2 units beyond the geom's offset along its normal, so that point
        // lies within all six planes and they can never shut out everything.
        b.planes[s].dist = 2.0f * std::fabs(unit(random)) + b.planes[s].normal[0] * g.offset[0] +
                           b.planes[s].normal[1] * g.offset[1] + b.planes[s].normal[2] * g.offset[2];
      }
    }
    PhysCollmap map{};
    map.count = static_cast<uint32_t>(geoms.size());
    map.geoms = geoms.data();
    const float mins[3] = {-12.0f, -11.0f, -10.5f}, maxs[3] = {12.5f, 11.0f, 13.0f};
    // Centre, moments and products one after another, so a single memcmp can compare the nine
    // values.
    float cells[9] = {}, rows[9] = {};
    Phys_ComputeMassProperties(mins, maxs, IsBoxInGeom, &map, cells, cells + 3, cells + 6);
    Phys_ComputeMassPropertiesByRows(mins, maxs, IsBoxInGeomRow, &map, rows, rows + 3, rows + 6);
    // Outputs are left untouched when no cell is inside; two arrays of zeros would then match
    // without proving anything.
    ASSERT_NE(cells[0], 0.0f) << "round " << round << " finds cells inside";
    // Compares bits, which is stricter than ==: 0 and -0 would differ. Both routines must
    // therefore add the same terms in the same order.
    EXPECT_EQ(std::memcmp(cells, rows, sizeof(cells)), 0) << "round " << round;
    // A short row answers for its own cells only.
    const float half[3] = {0.4f, 0.4f, 0.4f};
    float z[32];
    for (int k = 0; k < 32; ++k) z[k] = -10.0f + 0.7f * static_cast<float>(k);
    for (float x = -11.0f; x < 12.0f; x += 0.9f) {
      for (int count : {5, 32}) {
        // Bit k answers for z[k], so the 32 bits limit a row to 32 cells.
        const uint32_t bits = IsBoxInGeomRow(x, 0.5f * x, z, count, half, &map);
        // Goes through all 32 bits even for a count of 5, where bits 5 to 31 must be zero.
        for (int k = 0; k < 32; ++k) {
          const float c[3] = {x, 0.5f * x, z[k]};
          ASSERT_EQ((bits >> k) & 1u, k < count && IsBoxInGeom(c, half, &map) ? 1u : 0u) << x << " " << k;
        }
      }
    }
  }
}

}  // namespace
