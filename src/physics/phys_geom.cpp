// The geom base, the geom pool, user-class registration and the collider dispatch table: which
// collider produces the contacts of a pair of geom classes, and in which order it takes them.
#include <cstring>
#include <new>

#include "core/sys_thread.h"
#include "physics/phys_geom.h"

namespace {

// Picks the collider for a pair of geom classes from a 16 by 16 table and hands out geoms from a
// fixed pool. A cell holds a function and whether it takes the geoms swapped; dCollide does the
// swap and turns the contacts back to the caller's order. The base constructor and class
// registration both trigger the one-time fill by initColliders, and cells still empty for a user
// class get a resolver that replaces itself at the first collision. ODE_GeomDestruct unlinks a
// geom from its space and body before its record returns to the pool.
struct dColliderEntry {
  dColliderFn fn;
  int reverse;
};

dColliderEntry colliders[dGeomNumClasses][dGeomNumClasses];
bool colliders_initialized;
UserGeomClass user_classes[dMaxUserClasses];
int num_user_classes;

// The pool's records are the size of the largest geom.
struct alignas(alignof(dxGeomTransform)) GeomRecord {
  uint8_t bytes[sizeof(dxGeomTransform)];
};
static_assert(sizeof(dxGeomTransform) >= sizeof(dxUserGeom) && sizeof(dxGeomTransform) >= sizeof(dxBox),
              "the transform is the largest pooled geom");
GeomRecord geomPoolItems[PHYS_MAX_GEOMS];
pooldata_t geomPool;
bool geomPoolReady;
// Lies outside the pool and holds no geom until one is constructed in it, as dInitUserGeom can do.
alignas(dxUserGeom) uint8_t worldGeomStorage[sizeof(dxUserGeom)];

// The first collider set for a cell stays, so the order of calls decides which one wins. When i
// equals j the second test finds the cell taken, which keeps the diagonal unreversed.
void setCollider(int i, int j, dColliderFn fn) {
  if (!colliders[i][j].fn) {
    colliders[i][j].fn = fn;
    colliders[i][j].reverse = 0;
  }
  if (!colliders[j][i].fn) {
    colliders[j][i].fn = fn;
    colliders[j][i].reverse = 1;
  }
}

void setAllColliders(int i, dColliderFn fn) {
  for (int j = 0; j < dGeomNumClasses; ++j) setCollider(i, j, fn);
}

// Asks o1's class for a collider, then o2's, and overwrites both cells before calling dCollide
// again. If class 15 supplies one for a box, cell [15][1] gets it unreversed and [1][15] gets it
// reversed. A null answer is stored too, so later pairs of these classes return 0 without asking
// again.
int dCollideUserGeomWithGeom(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride) {
  const int t1 = o1->type, t2 = o2->type;
  dColliderFn fn = nullptr;
  int reverse = 0;
  if (t1 >= dFirstUserClass && t1 - dFirstUserClass < num_user_classes) {
    fn = user_classes[t1 - dFirstUserClass].collider(t2);
  }
  if (!fn && t2 >= dFirstUserClass && t2 - dFirstUserClass < num_user_classes) {
    fn = user_classes[t2 - dFirstUserClass].collider(t1);
    reverse = 1;
  }
  colliders[t1][t2].fn = fn;
  colliders[t1][t2].reverse = reverse;
  colliders[t2][t1].fn = fn;
  colliders[t2][t1].reverse = !reverse;
  return dCollide(o1, o2, flags, contacts, stride);
}


// ODE_AllocateGeom calls this with the critical section held and Phys_InitGeomPool enters it
// again, so the lock has to be re-entrant.
void Phys_EnsureGeomPool() {
  if (!geomPoolReady) Phys_InitGeomPool();
}

void Phys_FreeGeomRecord(dxGeom *g) {
  CriticalSectionLock lock(CRITSECT_PHYSICS);
  Pool_Free(g, &geomPool);
}

}  // namespace

// ---- The base geom ----

dxGeom::dxGeom(dxSpace *space, int placeable, dxBody *b) {
  initColliders();
  // The derived constructor sets the real class afterwards; until then dCollide turns the geom
  // away for its negative type.
  type = -1;
  gflags = GEOM_DIRTY | GEOM_AABB_BAD | GEOM_ENABLED;
  if (placeable) gflags |= GEOM_PLACEABLE;
  data = nullptr;
  body = nullptr;
  body_next = nullptr;
  pos = nullptr;
  R = nullptr;
  next = nullptr;
  tome = nullptr;
  parent_space = nullptr;
  memset(aabb, 0, sizeof(aabb));
  category_bits = ~0ul;
  collide_bits = ~0ul;
  // The type is still -1 and computeAABB still pure virtual at this point, so adding to a space
  // must not depend on either.
  if (space) dSpaceAdd(space, this);
  if (placeable && b) {
    // pos and R point at the body's own values, so the geom follows it without copying. Both stay
    // null without a body, or when the geom is not placeable and the body passed in is ignored.
    body = b;
    pos = b->pos;
    R = b->R;
    dGeomMoved(this);
    body_next = b->geom;
    b->geom = this;
  }
}

dxGeom::~dxGeom() = default;

int dxGeom::AABBTest(dxGeom *o, float box[6]) {
  (void)o;
  (void)box;
  return 1;
}

// ---- User geoms ----

dxUserGeom::dxUserGeom(int classNum, dxSpace *space, dxBody *b)
    : dxGeom(space, user_classes[classNum - dFirstUserClass].placeable, b) {
  type = classNum;
  memset(classData, 0, sizeof(classData));
}

// The class must supply its aabb callback, which is called unchecked; aabb_test may be null.
void dxUserGeom::computeAABB() { user_classes[type - dFirstUserClass].aabb(this, aabb); }

int dxUserGeom::AABBTest(dxGeom *o, float box[6]) {
  const UserGeomClass &c = user_classes[type - dFirstUserClass];
  return c.aabb_test ? c.aabb_test(this, o, box) : 1;
}

// ---- Dispatch ----

void initColliders() {
  if (colliders_initialized) return;
  colliders_initialized = true;
  memset(colliders, 0, sizeof(colliders));
  // Spaces come first so that they claim their cells against every class, including transforms and
  // user classes.
  for (int i = dFirstSpaceClass; i <= dLastSpaceClass; ++i) setAllColliders(i, dCollideSpaceGeom);
  setCollider(dSphereClass, dSphereClass, dCollideSphereSphere);
  setCollider(dSphereClass, dBoxClass, dCollideSphereBox);
  setCollider(dSphereClass, dPlaneClass, dCollideSpherePlane);
  setCollider(dBoxClass, dBoxClass, dCollideBoxBox);
  setCollider(dBoxClass, dPlaneClass, dCollideBoxPlane);
  setCollider(dCCylinderClass, dSphereClass, dCollideCCylinderSphere);
  setCollider(dCCylinderClass, dBoxClass, dCollideCCylinderBox);
  setCollider(dCCylinderClass, dCCylinderClass, dCollideCCylinderCCylinder);
  setCollider(dCCylinderClass, dPlaneClass, dCollideCCylinderPlane);
  setCollider(dRayClass, dSphereClass, dCollideRaySphere);
  setCollider(dRayClass, dBoxClass, dCollideRayBox);
  setCollider(dRayClass, dCCylinderClass, dCollideRayCCylinder);
  setCollider(dRayClass, dPlaneClass, dCollideRayPlane);
  // Coming last, this takes only the cells still empty: a transform against a space stays with
  // dCollideSpaceGeom.
  setAllColliders(dGeomTransformClass, dCollideTransform);
}

int dCreateGeomClass(const UserGeomClass *classptr) {
  // The dispatch table has a row and a column for classes 11 to 15 only.
  if (num_user_classes >= dMaxUserClasses) return -1;
  user_classes[num_user_classes] = *classptr;
  const int classNum = dFirstUserClass + num_user_classes;
  ++num_user_classes;
  // Must precede the loop, because the first fill clears the table and would wipe the new cells.
  initColliders();
  for (int j = 0; j < dGeomNumClasses; ++j) {
    if (!colliders[classNum][j].fn) colliders[classNum][j] = {dCollideUserGeomWithGeom, 0};
    if (!colliders[j][classNum].fn) colliders[j][classNum] = {dCollideUserGeomWithGeom, 1};
  }
  return classNum;
}

void dCloseODE() {
  // The old cells stay in place until the next initColliders clears them; class numbers start
  // again at 11.
  colliders_initialized = false;
  num_user_classes = 0;
}

int Phys_NumUserGeomClasses() { return num_user_classes; }

dColliderFn Phys_GetCollider(int a, int b, int *reverse) {
  if (a < 0 || b < 0 || a >= dGeomNumClasses || b >= dGeomNumClasses) return nullptr;
  if (reverse) *reverse = colliders[a][b].reverse;
  return colliders[a][b].fn;
}

int dCollide(dxGeom *o1, dxGeom *o2, int flags, PhysContact *contacts, int stride) {
  if (o1 == o2) return 0;
  // Geoms of one body never collide with each other, but two geoms without a body do go on.
  if (o1->body && o1->body == o2->body) return 0;
  if (o1->type < 0 || o2->type < 0 || o1->type >= dGeomNumClasses || o2->type >= dGeomNumClasses) return 0;
  const dColliderEntry &ce = colliders[o1->type][o2->type];
  if (!ce.fn) return 0;
  if (!ce.reverse) return ce.fn(o1, o2, flags, contacts, stride);
  // The collider saw the geoms swapped, so each contact's normal is negated and its geoms
  // exchanged. A box against a sphere runs dCollideSphereBox with the sphere first.
  const int n = ce.fn(o2, o1, flags, contacts, stride);
  for (int i = 0; i < n; ++i) {
    auto *c = Phys_ContactAt(contacts, i, stride);
    c->normal[0] = -c->normal[0];
    c->normal[1] = -c->normal[1];
    c->normal[2] = -c->normal[2];
    dxGeom *tmp = c->g1;
    c->g1 = c->g2;
    c->g2 = tmp;
  }
  return n;
}

// ---- Pool, creation and destruction ----

void Phys_InitGeomPool() {
  CriticalSectionLock lock(CRITSECT_PHYSICS);
  Pool_Init(geomPoolItems, &geomPool, sizeof(GeomRecord), PHYS_MAX_GEOMS);
  geomPoolReady = true;
}

// Returns raw storage typed as a geom, or null; the caller must construct a geom in it before use.
dxGeom *ODE_AllocateGeom() {
  CriticalSectionLock lock(CRITSECT_PHYSICS);
  Phys_EnsureGeomPool();
  return static_cast<dxGeom *>(Pool_Alloc(&geomPool));
}

int ODE_GeomPoolActiveCount() { return geomPoolReady ? geomPool.activeCount : 0; }

dxGeom *ODE_CreateGeom(int classnum, dxSpace *space, dxBody *body) {
  if (classnum < dFirstUserClass || classnum - dFirstUserClass >= num_user_classes) return nullptr;
  void *record = ODE_AllocateGeom();
  if (!record) return nullptr;
  return new (record) dxUserGeom(classnum, space, body);
}

// Unlike ODE_CreateGeom this does not check the class number, which must be registered because the
// constructor indexes user_classes with it.
void dInitUserGeom(dxUserGeom *geom, int classnum, dxSpace *space, dxBody *body) {
  new (geom) dxUserGeom(classnum, space, body);
}

dxUserGeom *Phys_GetWorldGeom() { return reinterpret_cast<dxUserGeom *>(worldGeomStorage); }

// Walks the addresses of the links, so removing the head needs no special case.
void Phys_GeomUnlinkFromBody(dxGeom *g) {
  if (g->body) {
    for (dxGeom **link = &g->body->geom; *link; link = &(*link)->body_next) {
      if (*link == g) {
        *link = g->body_next;
        break;
      }
    }
  }
  g->body = nullptr;
  g->body_next = nullptr;
}

// Frees the record last, since the unlinking and Destruct still use its fields. No C++ destructor
// runs here.
void ODE_GeomDestruct(dxGeom *g) {
  if (!g) return;
  if (g->parent_space) dSpaceRemove(g->parent_space, g);
  Phys_GeomUnlinkFromBody(g);
  switch (g->type) {
    case dBoxClass:
      Phys_FreeGeomRecord(g);
      break;
    case dGeomTransformClass:
      static_cast<dxGeomTransform *>(g)->Destruct();
      Phys_FreeGeomRecord(g);
      break;
    case dSimpleSpaceClass:
      static_cast<dxSpace *>(g)->clear();
      break;
    default:
      // Class 15 is left out even if placeable, so a geom in the static world storage is never
      // handed to the pool.
      if (g->type >= dFirstUserClass && g->type < PHYS_GEOM_WORLD && g->type - dFirstUserClass < num_user_classes &&
          user_classes[g->type - dFirstUserClass].placeable) {
        Phys_FreeGeomRecord(g);
      }
      break;
  }
}

// For a box the result is a centred cube of the shortest side: sides 4, 2 and 6 give -1 to 1 on
// each axis. Classes not handled here leave mins and maxs untouched.
void ODE_GeomGetAAContainedBox(dxGeom *geom, float *mins, float *maxs) {
  if (geom->type == dBoxClass) {
    const float *s = static_cast<dxBox *>(geom)->side;
    float m = s[0] < s[1] ? s[0] : s[1];
    if (s[2] < m) m = s[2];
    for (int k = 0; k < 3; ++k) {
      mins[k] = -m * 0.5f;
      maxs[k] = m * 0.5f;
    }
  } else if (geom->type == dGeomTransformClass) {
    ODE_GeomTransformGetAAContainedBox(static_cast<dxGeomTransform *>(geom), mins, maxs);
  } else if (geom->type >= dFirstUserClass && geom->type <= dLastUserClass) {
    Phys_GeomUserGetAAContainedBox(geom, mins, maxs);
  }
}

// ---- Accessors ----

int dGeomGetClass(const dxGeom *g) { return g->type; }
// Valid only for user classes, as the cast is unchecked.
void *dGeomGetClassData(dxGeom *g) { return static_cast<dxUserGeom *>(g)->classData; }
dxBody *dGeomGetBody(const dxGeom *g) { return g->body; }
dxGeom *dGeomGetBodyNext(dxGeom *g) { return g->body_next; }
const float *dGeomGetPosition(const dxGeom *g) { return g->pos; }
const float *dGeomGetRotation(const dxGeom *g) { return g->R; }
void dGeomEnable(dxGeom *g) { g->gflags |= GEOM_ENABLED; }
// dCollide itself does not look at this flag or at the category and collide bits.
void dGeomDisable(dxGeom *g) { g->gflags &= ~GEOM_ENABLED; }
void dGeomSetCategoryBits(dxGeom *g, unsigned long bits) { g->category_bits = bits; }
void dGeomSetCollideBits(dxGeom *g, unsigned long bits) { g->collide_bits = bits; }
dxGeom *ODE_BodyGetFirstGeom(dxBody *b) { return b->geom; }
