// One world step: auto-disable of idle bodies, the island walk over bodies connected by joints,
// the cut of islands too large for the solver's scratch, and one solver call per island.
#include <cstring>

#include "physics/phys_core.h"

namespace {
// Body tags during a step: 0 not yet reached (or cut from an island), 1 visited or solved, and from
// 2 on the body's index in the island being solved, plus 2.
constexpr int ISLAND_TAG_VISITED = 1;
constexpr int ISLAND_TAG_FIRST_INDEX = 2;

// Drops the island's joints that lie wholly among the removed bodies (both ends, or the one end of
// a single-body joint); their tags are cleared so a later island can take them. `removed` tells a
// removed body: an island's joints name only bodies of that island, so in the first pass a tag of
// 0 marks every removed one, and afterwards the one body removed last is compared.
template <typename Removed>
void FilterJoints(dxJoint **joints, int *jointCount, Removed removed) {
  int nj = *jointCount;
  auto dropped = [&](const dxJoint *j) {
    const dxBody *a = j->node[0].body;
    const dxBody *b = j->node[1].body;
    const bool ina = a && removed(a);
    const bool inb = b && removed(b);
    return (ina && inb) || (ina && !b) || (inb && !a);
  };
  int front = 0;
  int back = nj - 1;
  while (front <= back) {
    if (!dropped(joints[front])) {
      ++front;
      continue;
    }
    while (back > front && dropped(joints[back])) {
      joints[back]->tag = 0;
      --back;
    }
    joints[front]->tag = 0;
    if (back > front) {
      joints[front] = joints[back];
      --back;
      ++front;
    } else {
      --back;
    }
  }
  *jointCount = front;
}
}  // namespace

void ODE_BreakupIslandIfTooBig(dxBody **bodies, int *bodyCount, dxJoint **joints, int *jointCount) {
  int nb = *bodyCount;
  int nj = *jointCount;
  if (nb < PHYS_ISLAND_MAX_BODIES && nj <= PHYS_ISLAND_MAX_JOINTS)
    return;
  if (nb >= PHYS_ISLAND_MAX_BODIES) {
    const int first = PHYS_ISLAND_MAX_BODIES;
    for (int i = first; i < nb; ++i)
      bodies[i]->tag = 0;
    FilterJoints(joints, &nj, [](const dxBody *b) { return b->tag == 0; });
    nb = first;
  }
  // Removing bodies one at a time, each pass looking only at the body removed last. Joints between
  // two bodies survive these passes, so the count may stay high while bodies go: the cut stops at
  // one body, which is solved with the first joints that fit.
  while (nj > PHYS_ISLAND_MAX_JOINTS && nb > 1) {
    --nb;
    const dxBody *last = bodies[nb];
    bodies[nb]->tag = 0;
    FilterJoints(joints, &nj, [last](const dxBody *b) { return b == last; });
  }
  *bodyCount = nb;
  *jointCount = nj;
}

void dWorldQuickStep(dxWorld *w, float stepSeconds) {
  if (!w || !w->firstbody)
    return;
  if (!(stepSeconds > 0.0f) || stepSeconds != stepSeconds)
    return;

  for (dxBody *b = w->firstbody; b; b = b->next) {
    if (!(b->flags & BODY_FLAG_AUTO_DISABLE) || (b->flags & BODY_FLAG_DISABLED))
      continue;
    const bool moving = dDOT(b->lvel, b->lvel) > b->adis_linear_threshold ||
                        dDOT(b->avel, b->avel) > b->adis_angular_threshold;
    if (moving) {
      b->adis_stepsleft = b->adis_idle_steps;
      b->adis_timeleft = b->adis_idle_time;
    } else {
      --b->adis_stepsleft;
      b->adis_timeleft -= stepSeconds;
      if (b->adis_stepsleft < 0 && b->adis_timeleft < 0.0f)
        b->flags |= BODY_FLAG_DISABLED;
    }
  }

  for (dxBody *b = w->firstbody; b; b = b->next)
    b->tag = 0;
  for (dxJoint *j = w->firstjoint; j; j = j->next)
    j->tag = 0;

  dxBody *island[PHYS_BODY_POOL_SIZE];
  dxBody *stack[PHYS_BODY_POOL_SIZE];
  dxJoint *ijoints[PHYS_MAX_JOINTS];

  for (dxBody *start = w->firstbody; start; start = start->next) {
    if (start->tag || (start->flags & BODY_FLAG_DISABLED))
      continue;
    int nb = 0;
    int nj = 0;
    int sp = 0;
    start->tag = 1;
    dxBody *current = start;
    island[nb++] = start;
    for (;;) {
      for (dxJointNode *n = current->firstjoint; n; n = n->next) {
        dxJoint *j = n->joint;
        if (j->tag)
          continue;
        j->tag = 1;
        if (nj < PHYS_MAX_JOINTS)
          ijoints[nj++] = j;
        dxBody *other = n->body;
        if (other && !other->tag && sp < PHYS_BODY_POOL_SIZE) {
          other->tag = 1;
          other->flags &= ~BODY_FLAG_DISABLED;
          stack[sp++] = other;
        }
      }
      if (sp == 0)
        break;
      current = stack[--sp];
      if (nb < PHYS_BODY_POOL_SIZE)
        island[nb++] = current;
    }

    ODE_BreakupIslandIfTooBig(island, &nb, ijoints, &nj);
    if (nb == 0) {
      for (int i = 0; i < nj; ++i)
        ijoints[i]->tag = 0;
      continue;
    }

    for (int i = 0; i < nb; ++i)
      island[i]->tag = ISLAND_TAG_FIRST_INDEX + i;
    // A joint kept by the cut may still name a body the cut removed, and a joint can reach a body
    // an earlier island already moved this step. Such a body is held fixed where it is for this
    // island (island index -1): the joint acts only on this island's bodies, never on whichever
    // body would sit at a stale index.
    int kept = 0;
    for (int i = 0; i < nj; ++i) {
      dxJoint *j = ijoints[i];
      bool acts = false;
      for (dxJointNode &node : j->node) {
        if (node.body && node.body->tag >= ISLAND_TAG_FIRST_INDEX) {
          node.islandIndex = node.body->tag - ISLAND_TAG_FIRST_INDEX;
          acts = true;
        } else {
          node.islandIndex = -1;
        }
      }
      if (acts && j->node[0].body && kept < PHYS_ISLAND_MAX_JOINTS)
        ijoints[kept++] = j;
      else
        j->tag = 0;
    }
    for (int i = 0; i < nb; ++i)
      island[i]->tag = ISLAND_TAG_VISITED;
    dxQuickStepper(w, island, nb, ijoints, kept, stepSeconds);
  }
}

void dxProcessIslands(dxWorld *w, float stepSeconds) { dWorldQuickStep(w, stepSeconds); }
