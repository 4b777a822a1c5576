// Spaces: containers of geoms that find the pairs whose bounding boxes overlap (the simple space
// tests every pair), the three static spaces of the physics worlds, and the space collider.
#include <algorithm>
#include <cfloat>
#include <cstring>
#include <new>

#include "physics/phys_geom.h"

namespace {

// Keeps geoms in intrusive lists and reports candidate pairs to a callback. A moved geom goes to
// the front of its parent's list, and the change climbs through the enclosing spaces, so
// refreshing boxes needs to walk only the dirty front part. Colliding a simple space refreshes
// those boxes first, then picks pairs by sweep or by full walk. A space against a geom, or against
// another space, goes through dSpaceCollide2, and dCollideSpaceGeom adds a shared contact budget
// on top of it.
alignas(dxSimpleSpace) uint8_t spaceStorage[PHYS_WORLD_COUNT][sizeof(dxSimpleSpace)];

bool Phys_BodyDisabled(const dxGeom *g) { return g->body && (g->body->flags & BODY_FLAG_DISABLED); }

// Two geoms without a body also count as having the same body, so static pairs stop here. One
// matching category/collide direction is enough, and boxes that merely touch still pass.
void collideAABBs(dxGeom *g1, dxGeom *g2, void *data, dNearCallback callback) {
  if (g1->body == g2->body) return;
  if (!(g1->category_bits & g2->collide_bits) && !(g2->category_bits & g1->collide_bits)) return;
  const float *a = g1->aabb, *b = g2->aabb;
  if (a[0] > b[1] || b[0] > a[1] || a[2] > b[3] || b[2] > a[3] || a[4] > b[5] || b[4] > a[5]) return;
  if (!g1->AABBTest(g2, g2->aabb) || !g2->AABBTest(g1, g1->aabb)) return;
  callback(data, g1, g2);
}

// The low 16 bits of flags hold the contacts still allowed. Each result lowers them and moves the
// write position on, so later pairs append; at zero, remaining pairs are skipped.
void space_geom_collider(void *data, dxGeom *o1, dxGeom *o2) {
  auto *budget = static_cast<SpaceCollideBudget *>(data);
  if (!(budget->flags & 0xffff)) return;
  const int n = dCollide(o1, o2, budget->flags, budget->contacts, budget->stride);
  budget->contacts =
      Phys_ContactAt(budget->contacts, n, budget->stride);
  budget->flags -= n;
}

}  // namespace

bool Phys_IsSpace(const dxGeom *g) { return g->type >= dFirstSpaceClass && g->type <= dLastSpaceClass; }

// ---- dxSpace ----

dxSpace::dxSpace(dxSpace *space) : dxGeom(space, 0, nullptr) {
  count = 0;
  first = nullptr;
  cleanup = 1;
  current_index = 0;
  current_geom = nullptr;
  lock_count = 0;
}

dxSpace::~dxSpace() { clear(); }

// Both loops end only because the call takes the head out of the list. With cleanup set the
// members are destroyed, otherwise they are just detached.
void dxSpace::clear() {
  if (cleanup) {
    while (first) ODE_GeomDestruct(first);
  } else {
    while (first) remove(first);
  }
}

void dxSpace::computeAABB() {
  if (!first) {
    memset(aabb, 0, sizeof(aabb));
    return;
  }
  float box[6] = {FLT_MAX, -FLT_MAX, FLT_MAX, -FLT_MAX, FLT_MAX, -FLT_MAX};
  for (dxGeom *g = first; g; g = g->next) {
    // Only the box flag is cleared. GEOM_DIRTY stays, so cleanGeoms still finds this geom in the
    // dirty front part.
    if (g->gflags & GEOM_AABB_BAD) {
      g->computeAABB();
      g->gflags &= ~GEOM_AABB_BAD;
    }
    for (int k = 0; k < 3; ++k) {
      if (g->aabb[2 * k] < box[2 * k]) box[2 * k] = g->aabb[2 * k];
      if (g->aabb[2 * k + 1] > box[2 * k + 1]) box[2 * k + 1] = g->aabb[2 * k + 1];
    }
  }
  memcpy(aabb, box, sizeof(aabb));
}

dxGeom *dxSpace::getGeom(int i) {
  // Asking for indices in rising order costs one link per call: after index 4, index 5 is simply
  // the next geom. Other requests walk from the head.
  if (current_geom && current_index == i - 1) {
    current_geom = current_geom->next;
    current_index = i;
    return current_geom;
  }
  dxGeom *g = first;
  for (int j = 0; j < i; ++j) {
    if (!g) return nullptr;
    g = g->next;
  }
  if (!g) return nullptr;
  current_geom = g;
  current_index = i;
  return g;
}

void dxSpace::add(dxGeom *g) {
  g->parent_space = this;
  g->next = first;
  // tome is the address of the pointer that leads to this geom, which lets remove and dirty unlink
  // it without a search.
  g->tome = &first;
  if (first) first->tome = &g->next;
  first = g;
  ++count;
  current_geom = nullptr;
  // The new geom is already at the head, so setting its flags keeps dirty geoms in front; only the
  // space itself still has to be reported as moved.
  g->gflags |= GEOM_DIRTY | GEOM_AABB_BAD;
  dGeomMoved(this);
}

void dxSpace::remove(dxGeom *g) {
  *g->tome = g->next;
  if (g->next) g->next->tome = g->tome;
  --count;
  g->next = nullptr;
  g->tome = nullptr;
  g->parent_space = nullptr;
  current_geom = nullptr;
  dGeomMoved(this);
}

void dxSpace::dirty(dxGeom *g) {
  // Moving the geom to the head keeps dirty geoms together in front, which cleanGeoms relies on
  // when it stops at the first clean one.
  if (first == g) return;
  *g->tome = g->next;
  if (g->next) g->next->tome = g->tome;
  g->next = first;
  g->tome = &first;
  first->tome = &g->next;
  first = g;
}

// ---- dxSimpleSpace ----

dxSimpleSpace::dxSimpleSpace(dxSpace *space) : dxSpace(space) { type = dSimpleSpaceClass; }

dxSimpleSpace::~dxSimpleSpace() = default;

void dxSimpleSpace::cleanGeoms() {
  ++lock_count;
  for (dxGeom *g = first; g && (g->gflags & GEOM_DIRTY); g = g->next) {
    // A nested space refreshes its members before its own box is built from theirs.
    if (Phys_IsSpace(g)) static_cast<dxSpace *>(g)->cleanGeoms();
    if (g->gflags & GEOM_AABB_BAD) g->computeAABB();
    g->gflags &= ~(GEOM_DIRTY | GEOM_AABB_BAD);
  }
  --lock_count;
}

namespace {

// The pair walk of a simple space visits every pair in list order. With many geoms it finds the
// pairs whose boxes overlap on x by sorting on the boxes' minimum x and sweeping, then visits
// those pairs in the same list order, so callers see the same calls in the same order.
constexpr int SWEEP_MIN_GEOMS = 16;
constexpr int SWEEP_MAX_GEOMS = PHYS_MAX_GEOMS;
constexpr int SWEEP_MAX_PAIRS = 16384;

struct SweepItem {
  dxGeom *geom;
  int index;  // position in the space's list
};

struct SweepScratch {
  SweepItem items[SWEEP_MAX_GEOMS];
  dxGeom *byIndex[SWEEP_MAX_GEOMS];
  uint32_t pairs[SWEEP_MAX_PAIRS];  // first index << 16 | second index
};
SweepScratch sweepScratch;

void Phys_CollideEveryPair(dxGeom *first, void *data, dNearCallback callback) {
  for (dxGeom *g1 = first; g1; g1 = g1->next) {
    if (!(g1->gflags & GEOM_ENABLED)) continue;
    for (dxGeom *g2 = g1->next; g2; g2 = g2->next) {
      if (!(g2->gflags & GEOM_ENABLED)) continue;
      // A pair is dropped only when both bodies sleep; an awake body still meets a sleeping one.
      if (Phys_BodyDisabled(g1) && Phys_BodyDisabled(g2)) continue;
      collideAABBs(g1, g2, data, callback);
    }
  }
}

// False when the space is too small to gain or too crowded for the scratch: walk every pair.
bool Phys_CollideSweptPairs(dxGeom *first, int count, void *data, dNearCallback callback) {
  if (count < SWEEP_MIN_GEOMS || count > SWEEP_MAX_GEOMS || count > 0xffff) return false;
  SweepScratch &s = sweepScratch;
  int n = 0, index = 0;
  for (dxGeom *g = first; g; g = g->next, ++index) {
    // Disabled geoms are recorded too, so that an index stays equal to the list position.
    s.byIndex[index] = g;
    if (g->gflags & GEOM_ENABLED) s.items[n++] = {g, index};
  }
  std::sort(s.items, s.items + n, [](const SweepItem &a, const SweepItem &b) {
    return a.geom->aabb[0] < b.geom->aabb[0] || (a.geom->aabb[0] == b.geom->aabb[0] && a.index < b.index);
  });
  int pairCount = 0;
  for (int a = 0; a < n; ++a) {
    const dxGeom *ga = s.items[a].geom;
    // Items are sorted by minimum x, so the first one starting beyond this box ends the scan. For
    // a box from 0 to 10, starts at 3 and 10 are examined and 12 stops it.
    for (int b = a + 1; b < n && !(s.items[b].geom->aabb[0] > ga->aabb[1]); ++b) {
      const dxGeom *gb = s.items[b].geom;
      if (Phys_BodyDisabled(ga) && Phys_BodyDisabled(gb)) continue;
      if (ga->aabb[2] > gb->aabb[3] || gb->aabb[2] > ga->aabb[3] || ga->aabb[4] > gb->aabb[5] || gb->aabb[4] > ga->aabb[5]) {
        continue;
      }
      // No callback has run yet, so the caller can fall back to the full walk without reporting a
      // pair twice.
      if (pairCount == SWEEP_MAX_PAIRS) return false;
      // The earlier list position goes in the high half: positions 5 and 2 give 2 << 16 | 5 =
      // 131077, and sorting these numbers restores the order of the nested walk.
      const uint32_t lo = static_cast<uint32_t>(s.items[a].index < s.items[b].index ? a : b);
      const uint32_t hi = static_cast<uint32_t>(lo == static_cast<uint32_t>(a) ? b : a);
      s.pairs[pairCount++] = static_cast<uint32_t>(s.items[lo].index) << 16 | static_cast<uint32_t>(s.items[hi].index);
    }
  }
  std::sort(s.pairs, s.pairs + pairCount);
  for (int p = 0; p < pairCount; ++p) {
    collideAABBs(s.byIndex[s.pairs[p] >> 16], s.byIndex[s.pairs[p] & 0xffff], data, callback);
  }
  return true;
}

}  // namespace

void dxSimpleSpace::collide(void *data, dNearCallback callback) {
  ++lock_count;
  cleanGeoms();
  if (!Phys_CollideSweptPairs(first, count, data, callback)) Phys_CollideEveryPair(first, data, callback);
  --lock_count;
}

void dxSimpleSpace::collide2(void *data, dxGeom *geom, dNearCallback callback) {
  ++lock_count;
  cleanGeoms();
  // The geom may belong to another space, so cleanGeoms above need not have refreshed its box.
  if (geom->gflags & GEOM_AABB_BAD) {
    geom->computeAABB();
    geom->gflags &= ~GEOM_AABB_BAD;
  }
  for (dxGeom *g = first; g; g = g->next) {
    if (!(g->gflags & GEOM_ENABLED) || Phys_BodyDisabled(g)) continue;
    collideAABBs(g, geom, data, callback);
  }
  --lock_count;
}

// ---- Operations ----

void dGeomMoved(dxGeom *g) {
  // Climbs while geoms are clean, moving each to the front of its parent's list. A dirty one is
  // already in the front part.
  while (g && g->parent_space && !(g->gflags & GEOM_DIRTY)) {
    g->gflags |= GEOM_DIRTY | GEOM_AABB_BAD;
    g->parent_space->dirty(g);
    g = g->parent_space;
  }
  // Marks the rest of the chain without reordering. This also restores GEOM_AABB_BAD on a dirty
  // geom whose box was computed early.
  while (g) {
    g->gflags |= GEOM_DIRTY | GEOM_AABB_BAD;
    g = g->parent_space;
  }
}

dxSpace *dGetSimpleSpace(int worldIndex) {
  if (worldIndex < 0 || worldIndex >= PHYS_WORLD_COUNT) return nullptr;
  // Constructs in place on every valid call, so an earlier space of the same world must be
  // destroyed first.
  return new (spaceStorage[worldIndex]) dxSimpleSpace(nullptr);
}

void dSpaceAdd(dxSpace *space, dxGeom *g) { space->add(g); }
void dSpaceRemove(dxSpace *space, dxGeom *g) { space->remove(g); }
void dSpaceCollide(dxSpace *space, void *data, dNearCallback callback) { space->collide(data, callback); }
void dSpaceDestroy(dxSpace *space) { ODE_GeomDestruct(space); }

void dSpaceCollide2(dxGeom *o1, dxGeom *o2, void *data, dNearCallback callback) {
  const bool s1 = Phys_IsSpace(o1), s2 = Phys_IsSpace(o2);
  if (s1 && s2) {
    auto *sp1 = static_cast<dxSpace *>(o1), *sp2 = static_cast<dxSpace *>(o2);
    if (sp1 == sp2) {
      sp1->collide(data, callback);
      return;
    }
    // Looping over the smaller space means fewer refreshes and list walks: 3 members against 40
    // take at most 3 collide2 calls.
    dxSpace *small = sp1->count < sp2->count ? sp1 : sp2;
    dxSpace *large = small == sp1 ? sp2 : sp1;
    for (dxGeom *g = small->first; g; g = g->next) {
      if (!Phys_BodyDisabled(g)) large->collide2(data, g, callback);
    }
  } else if (s1) {
    if (!Phys_BodyDisabled(o2)) static_cast<dxSpace *>(o1)->collide2(data, o2, callback);
  } else if (s2) {
    if (!Phys_BodyDisabled(o1)) static_cast<dxSpace *>(o2)->collide2(data, o1, callback);
  } else {
    callback(data, o1, o2);
  }
}

// Boxes are neither refreshed nor compared, and category bits are not checked; the callback gets
// each enabled member that is not asleep.
void ODE_CollideSimpleSpaceWithGeomNoAABBTest(dxSpace *space, dxGeom *geom, void *data, dNearCallback callback) {
  for (dxGeom *g = space->first; g; g = g->next) {
    if ((g->gflags & GEOM_ENABLED) && !Phys_BodyDisabled(g)) callback(data, g, geom);
  }
}

int dCollideSpaceGeom(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride) {
  SpaceCollideBudget budget = {flags, contacts, stride};
  dSpaceCollide2(o1, o2, &budget, space_geom_collider);
  // With room for 10 contacts, pairs yielding 3 and 4 leave 3, so 7 is returned.
  return (flags & 0xffff) - (budget.flags & 0xffff);
}

void dInfiniteAABB(dxGeom *geom, float box[6]) {
  (void)geom;
  for (int k = 0; k < 3; ++k) {
    box[2 * k] = -FLT_MAX;
    box[2 * k + 1] = FLT_MAX;
  }
}
