// Contact reduction and contact joints: a raw contact set boiled down to representative points per
// normal direction, and each remaining contact turned into a contact joint of its world's contact
// group, with pinch detection and the world's jitter regions. The thread that steps the physics
// worlds only.
#pragma once

#include <cstdint>

#include "physics/phys_core.h"

struct cvar_record_t;

enum {
  PHYS_CONTACT_BUFFER_SIZE = 128,
  PHYS_MAX_JITTER_REGIONS = 5,
  PHYS_CONTACT_SURFACE_MODE = 0x301C,  // bounce, soft ERP and CFM, friction pyramid on both rows
};

struct PhysContactBuffer {
  PhysContact contacts[PHYS_CONTACT_BUFFER_SIZE];
  int contactCount;
};

struct PhysJitterRegion {
  float origin[3];
  float innerRadiusSq;
  float outerRadiusSq;
  float innerRadius;
  float outerRadius;
  float minForce;
  float maxForce;
};

// What contact handling reads of a physics world; the physics system fills it per world.
struct PhysContactWorld {
  dxWorld *world;
  dxJointGroup *contactGroup;
  uint8_t useContactCentroids;  // never set by this system: the body position is the reference
  int jitterRegionCount;
  PhysJitterRegion jitterRegions[PHYS_MAX_JITTER_REGIONS];
  int msecStep;  // the world's current step length, 17 at start
};
extern PhysContactWorld physContactWorlds[PHYS_WORLD_COUNT];

// The fields of a physics object contact handling uses, as a body's user data points at them.
// A body without user data has no object: nothing is marked for it.
struct PhysObjectContactState {
  int traceState;  // 1: pinched between opposing contacts
  float contactCentroid[3];
};

// Set for one step by phys_dumpcontacts: the reduction and joint creation print what they do.
extern bool phys_dumpContacts;
extern cvar_record_t *phys_drawcontacts;
extern cvar_record_t *phys_noIslands;
extern cvar_record_t *phys_jitterMaxMass;
extern cvar_record_t *phys_contact_cfm;
extern cvar_record_t *phys_contact_erp;

struct PhysCollisionContact {
  float pos[3];
  float normal[3];
  float depth;
  float friction;
  float bounce;
};

void Phys_ReduceContacts(dxBody *body, const PhysContactBuffer *in, PhysContactBuffer *out);
void Phys_RemoveOpposingNormalContacts(const float *point, PhysContactBuffer *buffer);
void Phys_CreateJointForEachContact(PhysContactBuffer *buffer, dxBody *body1, dxBody *body2,
                                    const PhysContactSurface *surface, int worldIndex);
void Phys_AddCollisionContact(int worldIndex, const PhysCollisionContact *contact, dxBody *body1, dxBody *body2);
