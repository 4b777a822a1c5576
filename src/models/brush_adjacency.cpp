// Brush side windings and edge adjacency: the ring of neighbouring sides around one side of a
// convex brush, from the brush's corner points (each naming the three sides that meet there).
// Spurious and clustered points are filtered, edges carrying too many points are resolved by
// comparing candidate polygons, and the best closed ring wins. Fixed arrays only. Main thread only.
#include <cmath>
#include <cstring>

#include "core/ar_math.h"
#include "core/common.h"
#include "models/physics.h"

namespace {

// Per-axis tolerance: two corners count as one position only when x, y and z each differ by no
// more than this.
constexpr float WINDING_SAME_POSITION = 0.01f;
constexpr float WINDING_NEAR_POINT = 1.0f;
// Compared with the length of an unnormalised cross product, so it scales with both edge lengths:
// for two edges 10 long it means a sine of the turn angle below 0.0001.
constexpr float WINDING_STRAIGHT = 0.01f;
// A cosine between unit turn normals: 0.5 lets a corner's normal lean up to 60 degrees from the
// reference.
constexpr float WINDING_MIN_TURN_AGREEMENT = 0.5f;
constexpr float WINDING_PERIMETER_SLACK = 1.0f;
// Compared with a cross product along the side's normal, which is twice the triangle's projected
// area.
constexpr float WINDING_MIN_AREA = 0.001f;

using PointRef = const SidePoint *;

// Holds pointers into the caller's point array, never copies, so a point's identity is its address
// and a list is only good while that array lives.
struct PointList {
  PointRef points[BRUSH_MAX_POINTS];
  int count = 0;

  void RemoveAt(int i) {
    // Closes the gap without changing the order of the rest, which decides how chains are grouped
    // and where rings start. For the last index the move is zero bytes. The index must be valid.
    memmove(&points[i], &points[i + 1], sizeof(PointRef) * static_cast<size_t>(count - i - 1));
    --count;
  }
  int Find(PointRef p) const {
    for (int i = 0; i < count; ++i) {
      if (points[i] == p) return i;
    }
    return -1;
  }
  void Remove(PointRef p) {
    const int i = Find(p);
    if (i >= 0) RemoveAt(i);
  }
};

bool PointHasSide(PointRef p, int side) { return p->sides[0] == side || p->sides[1] == side || p->sides[2] == side; }

// The point's first side, in stored order, that is neither a nor b; -1 when none.
int PointOtherSide(PointRef p, int a, int b) {
  for (int s : p->sides) {
    if (s != a && s != b) return s;
  }
  return -1;
}

float PointDistance(const float *a, const float *b) {
  const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Drops points until every side named by a remaining point is also named by another one, and
// returns how many are left, possibly 0. An edge of a closed ring needs two ends, so a point with
// an unshared side cannot be part of one.
int RemovePtsWithPlanesThatOccurLessThanTwice(PointList &list) {
  for (;;) {
    int removeAt = -1;
    for (int i = 0; i < list.count && removeAt < 0; ++i) {
      for (int s : list.points[i]->sides) {
        bool shared = false;
        for (int j = 0; j < list.count && !shared; ++j) shared = j != i && PointHasSide(list.points[j], s);
        if (!shared) {
          removeAt = i;
          break;
        }
      }
    }
    if (removeAt < 0) return list.count;
    // One removal can take away the partner of a point already passed, so the scan starts over.
    // Each round shortens the list, which bounds the loop.
    list.RemoveAt(removeAt);
  }
}

// A breadth-first search over sides from P to Q on the list's points, never along side S; the
// path is the polygon Q, P, h1, ..., hn whose edge on S joins Q and P.
int FindCycleBFS(int sideIndex, const PointList &list, PointRef start, PointRef end, int excluded, PointList &path) {
  // Start and end must both lie on the excluded side. Each search node is a side reached through a
  // point, and its parent index leads back to the start. Returns 1 with the path filled in, or 0
  // with an empty path, which callers may still hand to WindingIsBetter, where it loses to any
  // convex polygon.
  struct Node {
    PointRef point;
    int side;
    int parent;
  };
  static Node nodes[BRUSH_MAX_POINTS];
  path.count = 0;
  const int target = PointOtherSide(end, sideIndex, excluded);
  int queued = 0;
  nodes[queued++] = {start, PointOtherSide(start, sideIndex, excluded), -1};
  for (int at = 0; at < queued; ++at) {
    const int g = nodes[at].side;
    for (int i = 0; i < list.count; ++i) {
      PointRef h = list.points[i];
      if (!PointHasSide(h, g)) continue;
      const int d = PointOtherSide(h, sideIndex, g);
      // Besides barring the excluded edge, this keeps the start point from being used again:
      // leaving it from its own other side leads straight back to the excluded side.
      if (d == excluded) continue;
      bool seen = false;
      // A side is queued once, by the first point to reach it, so the path found crosses the
      // fewest sides and the search cannot loop.
      for (int n = 0; n < queued && !seen; ++n) seen = nodes[n].side == d;
      if (seen) continue;
      if (queued == BRUSH_MAX_POINTS) return 0;
      nodes[queued++] = {h, d, at};
      if (d != target) continue;
      int depth = 0;
      // Node 0 is the start and is not counted. With the start on side A, h1 crossing A to B and
      // h2 crossing B to the target, depth is 2 and the path has 4 points: end, start, h1, h2. The
      // parents run backwards, so the slots are filled from index 3 down to 2.
      for (int n = queued - 1; n > 0; n = nodes[n].parent) ++depth;
      path.count = 2 + depth;
      path.points[0] = end;
      path.points[1] = start;
      int write = path.count - 1;
      for (int n = queued - 1; n > 0; n = nodes[n].parent) path.points[write--] = nodes[n].point;
      return 1;
    }
  }
  return 0;
}

float WindingPerimeter(const PointList &ring) {
  float sum = 0.0f;
  for (int i = 0; i < ring.count; ++i) sum += PointDistance(ring.points[i]->xyz, ring.points[(i + 1) % ring.count]->xyz);
  return sum;
}

// True when `first` wins over `second`.
bool WindingIsBetter(const PointList &first, const PointList &second) {
  // Convexity decides first, then a perimeter longer by more than the slack, then the smaller
  // point count. Perimeters 40 and 40.5 are within the slack, so 4 points beat 5. A full tie goes
  // to the first argument, so argument order matters.
  const int convexFirst = TestConvexWithoutNearPoints(first.points, first.count);
  const int convexSecond = TestConvexWithoutNearPoints(second.points, second.count);
  if (convexFirst != convexSecond) return convexFirst != 0;
  const float pFirst = WindingPerimeter(first), pSecond = WindingPerimeter(second);
  if (pFirst > pSecond + WINDING_PERIMETER_SLACK) return true;
  if (pSecond > pFirst + WINDING_PERIMETER_SLACK) return false;
  return first.count <= second.count;
}

// After a removal: false when too few points are left.
bool WindingAfterRemoval(PointList &list) {
  if (list.count < 3) return false;
  return RemovePtsWithPlanesThatOccurLessThanTwice(list) >= 3;
}

// One round of the edge clean-up for side S: false when the winding has failed.
bool WindingResolveEdge(int sideIndex, PointList &list, int excluded) {
  // Each chain keeps its first three points (all the choice rules read) and its last one.
  struct Chain {
    PointRef first[3];
    PointRef last;
    int count;
  };
  static Chain chains[BRUSH_MAX_POINTS];
  static PointList candidates[3];
  int chainCount = 0;
  for (int i = 0; i < list.count; ++i) {
    PointRef q = list.points[i];
    if (!PointHasSide(q, excluded)) continue;
    bool joined = false;
    for (int c = 0; c < chainCount && !joined; ++c) {
      // Only the yes or no answer matters here; candidates[0] is scratch space and is overwritten
      // later.
      if (FindCycleBFS(sideIndex, list, chains[c].last, q, excluded, candidates[0])) {
        if (chains[c].count < 3) chains[c].first[chains[c].count] = q;
        chains[c].last = q;
        ++chains[c].count;
        joined = true;
      }
    }
    if (!joined) chains[chainCount++] = {{q, nullptr, nullptr}, q, 1};
  }
  // Picks which of a chain's first three points to drop: each pair gives a polygon without the
  // third point, and the point missing from the best polygon is returned.
  auto triple = [&](const Chain &chain) -> PointRef {
    PointRef x0 = chain.first[0], x1 = chain.first[1], x2 = chain.first[2];
    FindCycleBFS(sideIndex, list, x0, x1, excluded, candidates[0]);  // leaves x2 out
    FindCycleBFS(sideIndex, list, x0, x2, excluded, candidates[1]);  // leaves x1 out
    FindCycleBFS(sideIndex, list, x1, x2, excluded, candidates[2]);  // leaves x0 out
    const bool firstWins = WindingIsBetter(candidates[0], candidates[1]);
    const PointList &winner = firstWins ? candidates[0] : candidates[1];
    if (!WindingIsBetter(winner, candidates[2])) return x0;
    return firstWins ? x2 : x1;
  };
  const Chain &c0 = chains[0];
  // A chain of one point has no partner to close a polygon with, so that point goes first.
  if (c0.count == 1) {
    list.Remove(c0.first[0]);
    return WindingAfterRemoval(list);
  }
  if (c0.count >= 3) {
    list.Remove(triple(c0));
    return WindingAfterRemoval(list);
  }
  // With at least three points on the edge and only two of them in the first chain, a second chain
  // must exist.
  const Chain &c1 = chains[1];
  if (c1.count == 1) {
    list.Remove(c1.first[0]);
    return WindingAfterRemoval(list);
  }
  if (c1.count >= 3) {
    list.Remove(triple(c1));
    return WindingAfterRemoval(list);
  }
  // Both chains hold exactly two points, so each forms one whole polygon, and the losing pair is
  // removed.
  FindCycleBFS(sideIndex, list, c0.first[0], c0.first[1], excluded, candidates[0]);
  FindCycleBFS(sideIndex, list, c1.first[0], c1.first[1], excluded, candidates[1]);
  const Chain &loser = WindingIsBetter(candidates[0], candidates[1]) ? c1 : c0;
  PointRef second = loser.first[1];
  list.Remove(loser.first[0]);
  if (!WindingAfterRemoval(list)) return false;
  // The filter after the first removal may already have dropped the second point.
  if (list.Find(second) < 0) return true;
  list.Remove(second);
  return WindingAfterRemoval(list);
}

int WindingCountOnSide(const PointList &list, int side) {
  int n = 0;
  for (int i = 0; i < list.count; ++i) n += PointHasSide(list.points[i], side) ? 1 : 0;
  return n;
}

}  // namespace

int TestConvexWithoutNearPoints(const SidePoint *const *points, int count) {
  float kept[BRUSH_MAX_POINTS][3];
  int n = 0;
  for (int i = 0; i < count; ++i) {
    // Measured against the last kept point, not the previous input point, so a run of closely
    // spaced points cannot creep along unnoticed.
    if (n && PointDistance(points[i]->xyz, kept[n - 1]) < WINDING_NEAR_POINT) continue;
    memcpy(kept[n++], points[i]->xyz, sizeof(kept[0]));
  }
  // The ring is closed, so the last kept point may also sit on top of the first.
  if (n > 1 && PointDistance(kept[n - 1], kept[0]) < WINDING_NEAR_POINT) --n;
  if (n < 3) return 0;
  bool haveReference = false;
  float reference[3] = {0, 0, 0};
  for (int c = 0; c < n; ++c) {
    // (last but one, last, first), then around the ring.
    const float *prev = kept[(c + n - 2) % n];
    const float *corner = kept[(c + n - 1) % n];
    const float *next = kept[c];
    const float e1[3] = {corner[0] - prev[0], corner[1] - prev[1], corner[2] - prev[2]};
    const float e2[3] = {next[0] - corner[0], next[1] - corner[1], next[2] - corner[2]};
    float cross[3];
    Vec3Cross(e1, e2, cross);
    const float len = std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
    if (len < WINDING_STRAIGHT) {
      // Nearly parallel edges give no usable normal. Going straight on is accepted, while a
      // negative dot product means the outline folds back on itself.
      if (e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2] < 0.0f) return 0;
      continue;
    }
    const float unit[3] = {cross[0] / len, cross[1] / len, cross[2] / len};
    // The first real turn sets the reference direction, so the test works for either winding
    // order.
    if (!haveReference) {
      memcpy(reference, unit, sizeof(reference));
      haveReference = true;
    } else if (unit[0] * reference[0] + unit[1] * reference[1] + unit[2] * reference[2] < WINDING_MIN_TURN_AGREEMENT) {
      return 0;
    }
  }
  return 1;
}

// Returns out on success and nullptr when no usable ring is found. The side list may already be
// partly written when a late check fails, so only the return value tells whether it is valid.
SideAdjacency *BuildBrushdAdjacencyWindingForSide(const float *plane, int sideIndex, const SidePoint *points,
                                                 int pointCount, SideAdjacency *out, int maxEdges) {
  static PointList list;
  list.count = 0;
  for (int i = 0; i < pointCount; ++i) {
    if (!PointHasSide(&points[i], sideIndex)) continue;
    if (list.count == BRUSH_MAX_POINTS) return nullptr;
    list.points[list.count++] = &points[i];
  }
  if (list.count < 3) return nullptr;
  // Three different positions are the least that can span a face, so counting stops there and the
  // array needs no more room.
  const float *counted[3];
  int distinct = 0;
  for (int i = 0; i < list.count && distinct < 3; ++i) {
    const float *a = list.points[i]->xyz;
    bool same = false;
    for (int j = 0; j < distinct && !same; ++j) {
      const float *b = counted[j];
      same = std::fabs(a[0] - b[0]) <= WINDING_SAME_POSITION && std::fabs(a[1] - b[1]) <= WINDING_SAME_POSITION &&
             std::fabs(a[2] - b[2]) <= WINDING_SAME_POSITION;
    }
    if (!same) counted[distinct++] = a;
  }
  if (distinct < 3) return nullptr;
  if (RemovePtsWithPlanesThatOccurLessThanTwice(list) < 3) return nullptr;

  // Collected once, before the clean-up. Later steps only remove points, so no new side can appear
  // and an edge already reduced to two points stays that way.
  int neighbours[BRUSH_MAX_POINTS * 3];
  int neighbourCount = 0;
  for (int i = 0; i < list.count; ++i) {
    for (int s : list.points[i]->sides) {
      if (s == sideIndex) continue;
      bool listed = false;
      for (int n = 0; n < neighbourCount && !listed; ++n) listed = neighbours[n] == s;
      if (!listed) neighbours[neighbourCount++] = s;
    }
  }
  for (int n = 0; n < neighbourCount; ++n) {
    while (WindingCountOnSide(list, neighbours[n]) >= 3) {
      if (!WindingResolveEdge(sideIndex, list, neighbours[n])) return nullptr;
    }
  }
  if (list.count < 3) return nullptr;

  static PointList best, ring;
  best.count = 0;
  bool haveBest = false;
  // Each pass takes one ring out of the list by walking from point to point over shared sides,
  // until every point is used. Several separate loops may come out, and the best is kept.
  while (list.count) {
    ring.count = 0;
    PointRef first = list.points[list.count - 1];
    list.RemoveAt(list.count - 1);
    ring.points[ring.count++] = first;
    // Passing the same side twice simply yields the first side that is not this one, which sets
    // the walking direction.
    int current = PointOtherSide(first, sideIndex, sideIndex);
    for (;;) {
      int found = -1;
      for (int i = 0; i < list.count && found < 0; ++i) found = PointHasSide(list.points[i], current) ? i : -1;
      if (found < 0) break;
      PointRef p = list.points[found];
      list.RemoveAt(found);
      ring.points[ring.count++] = p;
      current = PointOtherSide(p, sideIndex, current);
    }
    // On a tie the ring found earlier stays.
    if (!haveBest || !WindingIsBetter(best, ring)) {
      best = ring;
      haveBest = true;
    }
  }
  // Checked before anything is written, since the output holds one side per ring point.
  if (best.count > maxEdges) {
    Com_PrintError(CON_CHANNEL_ERROR, "Brush face has too many edges");
    return nullptr;
  }
  if (best.count < 3) return nullptr;

  const int n = best.count;
  out->edgeCount = n;
  out->sides[0] = -1;
  // sides[k] is the neighbour across the edge from point k-1 to point k, so sides[0] belongs to
  // the closing edge from the last point to the first. For ring points on sides (A,B), (C,A),
  // (B,C) the result is B, A, C.
  for (int s : best.points[0]->sides) {
    if (s != sideIndex && PointHasSide(best.points[n - 1], s)) {
      out->sides[0] = s;
      break;
    }
  }
  for (int k = 1; k < n; ++k) out->sides[k] = PointOtherSide(best.points[k - 1], sideIndex, out->sides[k - 1]);

  float largest = 0.0f;
  int bi = 0, bj = 1, bk = 2;
  // Tries every triple and keeps the one with the largest area seen along the side's normal, so
  // the facing test below does not rest on a sliver. With i < j < k the triangle keeps the ring's
  // winding.
  for (int k = 2; k < n; ++k) {
    for (int j = 1; j < k; ++j) {
      for (int i = 0; i < j; ++i) {
        const float *pi = best.points[i]->xyz, *pj = best.points[j]->xyz, *pk = best.points[k]->xyz;
        const float a[3] = {pk[0] - pj[0], pk[1] - pj[1], pk[2] - pj[2]};
        const float b[3] = {pi[0] - pj[0], pi[1] - pj[1], pi[2] - pj[2]};
        float cross[3];
        Vec3Cross(a, b, cross);
        const float v = std::fabs(cross[0] * plane[0] + cross[1] * plane[1] + cross[2] * plane[2]);
        if (v > largest) {
          largest = v;
          bi = i;
          bj = j;
          bk = k;
        }
      }
    }
  }
  if (largest < WINDING_MIN_AREA) return nullptr;
  float ringPlane[4] = {0, 0, 0, 0};
  PlaneFromPoints(ringPlane, best.points[bi]->xyz, best.points[bj]->xyz, best.points[bk]->xyz);
  // A ring plane facing against the side's normal means the walk went round the other way, so the
  // sides are reversed to give every result the same winding.
  if (ringPlane[0] * plane[0] + ringPlane[1] * plane[1] + ringPlane[2] * plane[2] < 0.0f) {
    for (int a = 0, b = n - 1; a < b; ++a, --b) {
      const int t = out->sides[a];
      out->sides[a] = out->sides[b];
      out->sides[b] = t;
    }
  }
  return out;
}
