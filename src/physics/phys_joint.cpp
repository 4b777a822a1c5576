// The common part of every joint: creation into the caller's memory (contacts into the world's
// contact group), attachment to bodies through the two joint nodes, destruction and group emptying.
// The rows each kind produces are in phys_joint_rows.cpp and phys_joint_contact.cpp.
#include <cstring>

#include "physics/phys_core.h"

namespace {
unsigned int Phys_JointSize(int type) {
  switch (type) {
    case dJointTypeBall: return sizeof(dxJointBall);
    case dJointTypeHinge: return sizeof(dxJointHinge);
    case dJointTypeSlider: return sizeof(dxJointSlider);
    case dJointTypeContact: return sizeof(dxJointContact);
    case dJointTypeUniversal: return sizeof(dxJointUniversal);
    case dJointTypeFixed: return sizeof(dxJointFixed);
    case dJointTypeNull: return sizeof(dxJointNull);
    case dJointTypeAMotor: return sizeof(dxJointAMotor);
    default: return 0;
  }
}

void Phys_JointSetup(dxWorld *w, dxJoint *j, int type) {
  memset(j, 0, Phys_JointSize(type));
  j->world = w;
  j->node[0].joint = j;
  j->node[0].islandIndex = -1;
  j->node[1].joint = j;
  j->node[1].islandIndex = -1;
  j->next = w->firstjoint;
  if (j->next)
    j->next->tome = &j->next;
  j->tome = &w->firstjoint;
  w->firstjoint = j;
  ++w->nj;
  j->type = type;
  jointInit(j, w);
}

// 4,095: a world never holds more than 4,096 joints, the island pass's joint list.
dxJoint *Phys_JointCreate(dxWorld *w, void *memory, int type) {
  if (!w || !memory || w->nj > PHYS_MAX_JOINTS - 1)
    return nullptr;
  dxJoint *j = static_cast<dxJoint *>(memory);
  Phys_JointSetup(w, j, type);
  return j;
}

void Phys_RemoveNode(dxBody *b, dxJointNode *n) {
  if (!b)
    return;
  for (dxJointNode **link = &b->firstjoint; *link; link = &(*link)->next) {
    if (*link == n) {
      *link = n->next;
      break;
    }
  }
  n->next = nullptr;
}

// Takes the joint off both bodies' lists and clears both nodes.
void Phys_JointDetach(dxJoint *j) {
  // Node 1 sits in the list of node 0's body, node 0 in node 1's body's list.
  Phys_RemoveNode(j->node[0].body, &j->node[1]);
  Phys_RemoveNode(j->node[1].body, &j->node[0]);
  j->node[0].body = nullptr;
  j->node[0].next = nullptr;
  j->node[1].body = nullptr;
  j->node[1].next = nullptr;
  j->flags &= ~JOINT_FLAG_REVERSE;
}

void Phys_JointUnlinkFromWorld(dxJoint *j) {
  if (j->tome) {
    *j->tome = j->next;
    if (j->next)
      j->next->tome = j->tome;
  }
  j->tome = nullptr;
  j->next = nullptr;
  if (j->world && j->world->nj > 0)
    --j->world->nj;
}
}  // namespace

unsigned int dJointSizeOf(int type) { return Phys_JointSize(type); }

dxJoint *dJointCreateBall(dxWorld *w, void *memory) { return Phys_JointCreate(w, memory, dJointTypeBall); }
dxJoint *dJointCreateHinge(dxWorld *w, void *memory) { return Phys_JointCreate(w, memory, dJointTypeHinge); }
dxJoint *dJointCreateSlider(dxWorld *w, void *memory) { return Phys_JointCreate(w, memory, dJointTypeSlider); }
dxJoint *dJointCreateUniversal(dxWorld *w, void *memory) {
  return Phys_JointCreate(w, memory, dJointTypeUniversal);
}
dxJoint *dJointCreateFixed(dxWorld *w, void *memory) { return Phys_JointCreate(w, memory, dJointTypeFixed); }
dxJoint *dJointCreateNull(dxWorld *w, void *memory) { return Phys_JointCreate(w, memory, dJointTypeNull); }
dxJoint *dJointCreateAMotor(dxWorld *w, void *memory) { return Phys_JointCreate(w, memory, dJointTypeAMotor); }

dxJoint *dJointCreateContact(dxWorld *w, dxJointGroup *group, const PhysContactSurface *surface,
                             const PhysContact *contact) {
  if (!w || !group || w->nj >= PHYS_MAX_JOINTS || group->count > PHYS_MAX_CONTACTS - 1)
    return nullptr;
  dxJointContact *j = &group->joints[group->count++];
  Phys_JointSetup(w, j, dJointTypeContact);
  j->flags |= JOINT_FLAG_IN_GROUP;
  j->surface = *surface;
  j->contact = *contact;
  return j;
}

void dJointAttach(dxJoint *j, dxBody *b1, dxBody *b2) {
  Phys_JointDetach(j);
  if (b1) {
    j->node[0].body = b1;
    j->node[1].body = b2;
    j->node[1].next = b1->firstjoint;
    b1->firstjoint = &j->node[1];
    if (b2) {
      j->node[0].next = b2->firstjoint;
      b2->firstjoint = &j->node[0];
    }
  } else {
    j->flags |= JOINT_FLAG_REVERSE;
    j->node[0].body = b2;
    j->node[1].body = nullptr;
    if (b2) {
      j->node[1].next = b2->firstjoint;
      b2->firstjoint = &j->node[1];
    }
  }
}

void dJointDestroy(dxJoint *j) {
  if (j->flags & JOINT_FLAG_IN_GROUP)
    return;
  Phys_JointDetach(j);
  Phys_JointUnlinkFromWorld(j);
}

int dJointGetType(const dxJoint *j) { return j->type; }

dxBody *dJointGetBody(const dxJoint *j, int index) {
  if (index < 0 || index > 1)
    return nullptr;
  // A reversed joint keeps its only body in node 0 but it is the caller's body 2.
  if (j->flags & JOINT_FLAG_REVERSE)
    return index == 1 ? j->node[0].body : nullptr;
  return j->node[index].body;
}

void dJointGroupEmpty(dxJointGroup *group) {
  for (int i = group->count - 1; i >= 0; --i) {
    dxJointContact *j = &group->joints[i];
    if (!j->world)
      continue;
    Phys_JointDetach(j);
    Phys_JointUnlinkFromWorld(j);
  }
  group->count = 0;
}

void dJointGroupDestroy(dxJointGroup *group) { dJointGroupEmpty(group); }

int dJointGroupCount(const dxJointGroup *group) { return group->count; }
