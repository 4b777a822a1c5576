// Contact reduction (at most three normal groups, each down to its extreme points and its deepest)
// and contact joints (pinch detection, opposing-contact removal, the separation filter, jitter
// regions), created in the world's contact group.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/ar_math.h"
#include "core/common.h"
#include "core/cvar.h"
#include "physics/phys_coll.h"
#include "physics/phys_contact.h"
#include "server/server.h"

// Thins a set of contacts and turns contacts into ODE joints. Phys_ReduceContacts only reads one
// buffer and fills another, while Phys_CreateJointForEachContact edits its buffer in place and
// takes the ODE world, joint group, step length and jitter regions from physContactWorlds.
// Phys_AddCollisionContact wraps a single contact in its own buffer and uses the same joint path.
// The traceState in a body's user data links calls: a pinch sets it to 1 and nothing in these
// functions clears it, so later calls treat the body as pinched while it holds 1.
PhysContactWorld physContactWorlds[PHYS_WORLD_COUNT];
bool phys_dumpContacts;
cvar_record_t *phys_drawcontacts;
cvar_record_t *phys_noIslands;
cvar_record_t *phys_jitterMaxMass;
cvar_record_t *phys_contact_cfm;
cvar_record_t *phys_contact_erp;

namespace {

// Any contact index works as the first seed; a large prime spreads it over the set.
constexpr int REDUCE_FIRST_SEED = 104729;
// Six rounds of means but at most five of relabelling, since the last round only refreshes the
// means.
constexpr int REDUCE_PASSES = 6;
// Cosine of about 2.6 degrees: group means closer than this count as one direction.
constexpr float REDUCE_MERGE_DOT = 0.999f;
// Squared distance, so points less than 0.1 apart count as the same.
constexpr float REDUCE_SAME_POINT_SQ = 0.01f;
// Normals within about 8 degrees of exactly opposite count as opposing.
constexpr float OPPOSING_DOT = -0.99f;
constexpr float SEPARATING_DOT = 0.01f;
constexpr float JITTER_MIN_NORMAL_Z = 0.7f;
constexpr int PHYS_CONTACT_DEBUG_DURATION = 3;
constexpr float PHYS_CONTACT_DEBUG_SCALE = 10.0f;
constexpr conChannel_t CON_CHANNEL_PHYSICS_CONTACTS = 21;
constexpr float PHYS_BOUNCE_VELOCITY = 0.1f;

void Phys_DrawContact(const PhysContact *c, const float *colour) {
  float end[3];
  for (int k = 0; k < 3; ++k) end[k] = c->pos[k] + c->normal[k] * PHYS_CONTACT_DEBUG_SCALE * c->depth;
  CG_DebugLine(c->pos, end, colour, 0, PHYS_CONTACT_DEBUG_DURATION);
  // The debug box around the contact draws nothing in this system.
}

// Normalized sum of the group's normals. An empty group gives the zero vector, which scores 0
// against any normal and so can still win contacts facing away from the other means.
void Phys_GroupMean(const PhysContactBuffer *in, const int *labels, int group, float *mean) {
  float sum[3] = {0, 0, 0};
  for (int i = 0; i < in->contactCount; ++i) {
    if (labels[i] != group) continue;
    for (int k = 0; k < 3; ++k) sum[k] += in->contacts[i].normal[k];
  }
  if (Vec3NormalizeTo(sum, mean) == 0.0f) memcpy(mean, sum, sizeof(sum));
}

// Unit length where the vector has any; a zero vector is left as it is.
void Phys_NormalizeOrKeep(float *v) {
  float out[3];
  if (Vec3NormalizeTo(v, out) != 0.0f) memcpy(v, out, sizeof(out));
}

// The cast relies on a body's user data being either null or a PhysObjectContactState; callers
// must handle the null result.
PhysObjectContactState *Phys_BodyObject(dxBody *body) {
  return body ? static_cast<PhysObjectContactState *>(dBodyGetData(body)) : nullptr;
}

bool Phys_BodyPinched(dxBody *body) {
  const PhysObjectContactState *obj = Phys_BodyObject(body);
  return obj && obj->traceState == 1;
}

// The body must not be null. The contact centroid is used only if the world asks for it and the
// body has user data; otherwise the body position stands in.
void Phys_ReferencePoint(int worldIndex, dxBody *body, float *out) {
  const PhysObjectContactState *obj = Phys_BodyObject(body);
  const float *p = physContactWorlds[worldIndex].useContactCentroids && obj ? obj->contactCentroid
                                                                            : dBodyGetPosition(body);
  memcpy(out, p, sizeof(float) * 3);
}

// Compares direction only, since the velocity of the body at the contact point is normalized
// first; a slow drift counts as much as a fast exit.
bool Phys_MovesAway(const dxBody *body, const PhysContact *c) {
  float v[3];
  dBodyGetPointVel(body, c->pos[0], c->pos[1], c->pos[2], v);
  dNormalize3(v);
  return Phys_Dot(v, c->normal) > SEPARATING_DOT;
}

void Phys_ApplyJitter(int worldIndex, dxBody *body, const PhysContact *c) {
  const PhysContactWorld &w = physContactWorlds[worldIndex];
  const float maxMass = Phys_CvarFloat(phys_jitterMaxMass);
  // The negated comparison also rejects a NaN mass limit. The limit and msecStep are both divisors
  // below, so neither may be zero.
  if (!w.jitterRegionCount || !(maxMass > 0.0f) || w.msecStep <= 0) return;
  dxBodyMass mass;
  dBodyGetMass(body, &mass);
  const float m = fminf(mass.mass, maxMass);
  const float ratio = m / maxMass;
  // Rises with mass, then falls to zero at the limit: with maxMass 100, mass 50 gives 50 * (1 -
  // 0.125) = 43.75, and mass 100 or more gives 0.
  const float massFactor = m * (1.0f - ratio * ratio * ratio);
  // Scales by steps per second (50 ms gives 20), so force times step time does not depend on the
  // step length.
  const float rateFactor = 1000.0f / static_cast<float>(w.msecStep);
  for (int r = 0; r < w.jitterRegionCount && r < PHYS_MAX_JITTER_REGIONS; ++r) {
    const PhysJitterRegion &j = w.jitterRegions[r];
    const float dx = c->pos[0] - j.origin[0], dy = c->pos[1] - j.origin[1];
    const float d2 = dx * dx + dy * dy;
    // Distance ignores height, so a region is a vertical column. The cutoff uses outerRadiusSq and
    // the falloff uses outerRadius; the two must agree or the falloff could turn negative.
    if (d2 >= j.outerRadiusSq) continue;
    const float d = sqrtf(d2);
    // Full strength up to the inner radius, then linear to zero: radii 10 and 30 at distance 20
    // give 0.5. Overlapping regions each add their own force.
    const float falloff = d <= j.innerRadius ? 1.0f : (j.outerRadius - d) / (j.outerRadius - j.innerRadius);
    const float f = (randomf() * (j.maxForce - j.minForce) + j.minForce) * falloff * massFactor * rateFactor;
    const float force[3] = {0.0f, 0.0f, f};
    Phys_ObjAddForce(worldIndex, body, c->pos, force);
  }
}

}  // namespace

// Clusters contacts by normal, in the manner of k-means with three groups, then keeps up to five
// contacts a group, so at most 15 and never more than came in. The buffers must be distinct,
// because out's count is cleared before in is read again. An empty or oversized input leaves out
// empty.
void Phys_ReduceContacts(dxBody *body, const PhysContactBuffer *in, PhysContactBuffer *out) {
  (void)body;
  const int n = in->contactCount;
  out->contactCount = 0;
  if (n <= 0 || n > PHYS_CONTACT_BUFFER_SIZE) return;
  const bool draw = Phys_CvarOn(phys_drawcontacts);
  if (draw) {
    for (int i = 0; i < n; ++i) Phys_DrawContact(&in->contacts[i], colorYellow);
  }
  int labels[PHYS_CONTACT_BUFFER_SIZE];
  for (int i = 0; i < n; ++i) labels[i] = -1;
  // The remainder is a valid index for any n of 1 or more; n = 10 gives 9. The second seed is then
  // the contact whose normal is least like this one.
  const int s0 = REDUCE_FIRST_SEED % n;
  const float *N0 = in->contacts[s0].normal;
  int s1 = 0;
  float best = FLT_MAX;
  for (int i = 0; i < n; ++i) {
    const float d = Phys_Dot(N0, in->contacts[i].normal);
    if (d < best) {
      best = d;
      s1 = i;
    }
  }
  labels[s0] = 0;
  labels[s1] = 1;
  const float *N1 = in->contacts[s1].normal;
  int s2 = 0;
  best = FLT_MAX;
  for (int i = 0; i < n; ++i) {
    const float d0 = Phys_Dot(N0, in->contacts[i].normal), d1 = Phys_Dot(N1, in->contacts[i].normal);
    // Scoring by the nearer of the two seeds picks a normal far from both: with seeds facing up
    // and down, a sideways normal scores 0 while copies of either seed score 1.
    const float m = d1 > d0 ? d1 : d0;
    if (m < best) {
      best = m;
      s2 = i;
    }
  }
  // Seeds may share an index in small or uniform sets; the later label then wins and an earlier
  // group starts empty.
  labels[s2] = 2;

  float means[3][3];
  for (int pass = 0; pass < REDUCE_PASSES; ++pass) {
    for (int g = 0; g < 3; ++g) Phys_GroupMean(in, labels, g, means[g]);
    // Stopping after the means and before relabelling keeps them in step with the final labels,
    // which the merge test below relies on.
    if (pass == REDUCE_PASSES - 1) break;
    bool changed = false;
    for (int i = 0; i < n; ++i) {
      const int was = labels[i];
      float bestDot = -FLT_MAX;
      for (int g = 0; g < 3; ++g) {
        const float d = Phys_Dot(means[g], in->contacts[i].normal);
        // The strict comparison gives ties to the lowest group number.
        if (d > bestDot) {
          bestDot = d;
          labels[i] = g;
        }
      }
      changed = changed || labels[i] != was;
    }
    // The same labels give the same means at every later pass: these are the last ones.
    if (!changed) break;
  }
  if (phys_dumpContacts) {
    for (int g = 0; g < 3; ++g) Com_Printf(0, "Group %i: N:%g %g %g\n", g, means[g][0], means[g][1], means[g][2]);
    for (int i = 0; i < n; ++i) {
      const PhysContact &c = in->contacts[i];
      Com_Printf(0, "Contact %i: G:%i, P:(%g %g %g), N:(%g %g %g), D:%g\n", i, labels[i], c.pos[0], c.pos[1], c.pos[2],
                 c.normal[0], c.normal[1], c.normal[2], c.depth);
    }
  }
  const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (const auto &p : pairs) {
    // The means are not refreshed after a merge, so every pair is judged on the directions found
    // above. A zero mean has dot 0 and never merges.
    if (Phys_Dot(means[p[0]], means[p[1]]) <= REDUCE_MERGE_DOT) continue;
    for (int i = 0; i < n; ++i) {
      if (labels[i] == p[1]) labels[i] = p[0];
    }
    if (phys_dumpContacts) Com_Printf(0, "Group %i merged into %i.\n", p[1], p[0]);
  }

  for (int g = 0; g < 3; ++g) {
    float normal[3];
    Phys_GroupMean(in, labels, g, normal);
    // Picks a helper axis that cannot be parallel to the normal, y when the normal is mostly
    // vertical and z otherwise, so the cross product does not vanish. Normal (0,0,1) gives t1 =
    // (-1,0,0) and t2 = (0,-1,0), which span the contact plane.
    const float u[3] = {0.0f, fabsf(normal[2]) >= 0.5f ? 1.0f : 0.0f, fabsf(normal[2]) >= 0.5f ? 0.0f : 1.0f};
    float t1[3], t2[3];
    Phys_Cross(normal, u, t1);
    Phys_NormalizeOrKeep(t1);
    Phys_Cross(normal, t1, t2);
    Phys_NormalizeOrKeep(t2);
    int pick[5] = {-1, -1, -1, -1, -1};  // t1 min, t2 min, t1 max, t2 max, deepest
    float lo1 = FLT_MAX, lo2 = FLT_MAX, hi1 = -FLT_MAX, hi2 = -FLT_MAX, deep = -FLT_MAX;
    for (int i = 0; i < n; ++i) {
      if (labels[i] != g) continue;
      const PhysContact &c = in->contacts[i];
      for (int j = i + 1; j < n; ++j) {
        // Drops later contacts at nearly the same point, so the earliest one stays even if a later
        // one is deeper. Only indices after i are cleared, and the outer loop then skips them.
        if (labels[j] == g && Vec3DistanceSq(c.pos, in->contacts[j].pos) < REDUCE_SAME_POINT_SQ) labels[j] = -1;
      }
      const float a = Phys_Dot(c.pos, t1), b = Phys_Dot(c.pos, t2);
      if (a < lo1) {
        lo1 = a;
        pick[0] = i;
      }
      if (b < lo2) {
        lo2 = b;
        pick[1] = i;
      }
      if (a > hi1) {
        hi1 = a;
        pick[2] = i;
      }
      if (b > hi2) {
        hi2 = b;
        pick[3] = i;
      }
      if (c.depth > deep) {
        deep = c.depth;
        pick[4] = i;
      }
    }
    for (int k = 0; k < 5; ++k) {
      if (pick[k] < 0) continue;
      bool copied = false;
      // One contact can be extreme in several ways; a group with a single contact fills all five
      // picks but is copied once.
      for (int e = 0; e < k; ++e) copied = copied || pick[e] == pick[k];
      if (!copied) out->contacts[out->contactCount++] = in->contacts[pick[k]];
    }
  }
}

// For an opposing pair, keeps the contact whose plane has the point on its front side. With a
// floor at z = 0 and a ceiling at z = 10, a point at z = 4 keeps the floor and one at z = -1 keeps
// the ceiling.
void Phys_RemoveOpposingNormalContacts(const float *point, PhysContactBuffer *buffer) {
  for (int i = 0; i < buffer->contactCount - 1; ++i) {
    for (int j = i + 1; j < buffer->contactCount; ++j) {
      PhysContact &ci = buffer->contacts[i];
      if (Phys_Dot(ci.normal, buffer->contacts[j].normal) >= OPPOSING_DOT) continue;
      if (Phys_Dot(ci.normal, point) - Phys_Dot(ci.normal, ci.pos) < 0.0f) ci = buffer->contacts[j];
      // The last contact fills the freed slot, so the buffer's order is not preserved.
      buffer->contacts[j] = buffer->contacts[buffer->contactCount - 1];
      --buffer->contactCount;
    }
  }
}

// Removes opposing contacts from the caller's buffer before creating joints. An invalid world
// index does nothing, and a failed joint creation ends the call with the joints made so far left
// in place.
void Phys_CreateJointForEachContact(PhysContactBuffer *buffer, dxBody *body1, dxBody *body2,
                                    const PhysContactSurface *surface, int worldIndex) {
  if (worldIndex < 0 || worldIndex >= PHYS_WORLD_COUNT) return;
  const PhysContactWorld &w = physContactWorlds[worldIndex];
  bool pinch = false;
  for (int i = 0; i < buffer->contactCount && !pinch; ++i) {
    for (int j = i + 1; j < buffer->contactCount; ++j) {
      if (Phys_Dot(buffer->contacts[i].normal, buffer->contacts[j].normal) < OPPOSING_DOT) {
        pinch = true;
        break;
      }
    }
  }
  if (pinch) {
    if (PhysObjectContactState *o = Phys_BodyObject(body1)) o->traceState = 1;
    if (PhysObjectContactState *o = Phys_BodyObject(body2)) o->traceState = 1;
  }
  // Read back from the bodies rather than from pinch, so a flag set by an earlier call still
  // counts, and a body without user data is never treated as pinched.
  const bool pinched1 = Phys_BodyPinched(body1), pinched2 = Phys_BodyPinched(body2);
  float ref[3];
  // When both bodies are pinched, only the first one's reference point decides which contacts
  // stay.
  if (pinched1) {
    Phys_ReferencePoint(worldIndex, body1, ref);
    Phys_RemoveOpposingNormalContacts(ref, buffer);
  } else if (pinched2) {
    Phys_ReferencePoint(worldIndex, body2, ref);
    Phys_RemoveOpposingNormalContacts(ref, buffer);
  }
  const bool noIslands = Phys_CvarOn(phys_noIslands);
  for (int i = 0; i < buffer->contactCount; ++i) {
    const PhysContact *c = &buffer->contacts[i];
    if (pinched1 && Phys_MovesAway(body1, c)) continue;
    if (pinched2 && Phys_MovesAway(body2, c)) continue;
    // Jitter needs exactly one body, the other side being the static world, and a normal within
    // about 45 degrees of straight up.
    if ((body1 == nullptr) != (body2 == nullptr) && c->normal[2] >= JITTER_MIN_NORMAL_Z) {
      Phys_ApplyJitter(worldIndex, body1 ? body1 : body2, c);
    }
    if (phys_dumpContacts) {
      Com_Printf(0, "Contact %i: P:(%g %g %g), N:(%g %g %g), D:%g\n", i, c->pos[0], c->pos[1], c->pos[2], c->normal[0],
                 c->normal[1], c->normal[2], c->depth);
    }
    if (noIslands && body1 && body2) {
      dxJoint *j1 = dJointCreateContact(w.world, w.contactGroup, surface, c);
      if (!j1) {
        Com_PrintWarning(CON_CHANNEL_PHYSICS_CONTACTS, "Maximum number of ODE physics contact points exceeded.\n");
        return;
      }
      // ODE groups bodies joined by a joint into one island. Tying each body to the static
      // environment with its own joint keeps this contact from linking the two.
      dJointAttach(j1, body1, nullptr);
      dxJoint *j2 = dJointCreateContact(w.world, w.contactGroup, surface, c);
      if (!j2) {
        Com_PrintWarning(CON_CHANNEL_PHYSICS_CONTACTS, "Maximum number of ODE physics contact points exceeded.\n");
        return;
      }
      dJointAttach(j2, nullptr, body2);
    } else {
      dxJoint *j = dJointCreateContact(w.world, w.contactGroup, surface, c);
      if (!j) {
        Com_PrintWarning(CON_CHANNEL_PHYSICS_CONTACTS, "Maximum number of ODE physics contact points exceeded.\n");
        return;
      }
      dJointAttach(j, body1, body2);
    }
    if (Phys_CvarOn(phys_drawcontacts)) Phys_DrawContact(c, colorRed);
  }
}

void Phys_AddCollisionContact(int worldIndex, const PhysCollisionContact *contact, dxBody *body1, dxBody *body2) {
  PhysContactBuffer buffer;
  buffer.contactCount = 1;
  PhysContact &c = buffer.contacts[0];
  // Clears the fields not set below, such as the fourth vector components. Only this first entry
  // is initialized, which is enough because the count is 1.
  memset(&c, 0, sizeof(c));
  memcpy(c.pos, contact->pos, sizeof(contact->pos));
  memcpy(c.normal, contact->normal, sizeof(contact->normal));
  c.depth = contact->depth;
  c.g1 = body1 ? ODE_BodyGetFirstGeom(body1) : nullptr;
  c.g2 = body2 ? ODE_BodyGetFirstGeom(body2) : nullptr;
  c.surfFlags = 0;
  PhysContactSurface surface;
  memset(&surface, 0, sizeof(surface));
  surface.mode = PHYS_CONTACT_SURFACE_MODE;
  surface.mu = contact->friction;
  surface.mu2 = 0.0f;
  surface.bounce = contact->bounce;
  // In ODE this is the lowest approach speed at which the bounce takes effect; slower contacts do
  // not rebound.
  surface.bounce_vel = PHYS_BOUNCE_VELOCITY;
  surface.soft_cfm = Phys_CvarFloat(phys_contact_cfm);
  surface.soft_erp = Phys_CvarFloat(phys_contact_erp);
  // A single contact cannot form an opposing pair, but a body already marked as pinched can still
  // have it dropped by the separation test.
  Phys_CreateJointForEachContact(&buffer, body1, body2, &surface, worldIndex);
}
