// Physics objects: a body and the game layer's record it carries, made from a state or a preset,
// given shapes and mass, placed, read back (also between steps), pushed, shot, saved and loaded.
#include <cmath>
#include <cstring>

#include "core/ar_math.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/sys_thread.h"
#include "physics/phys_system.h"

namespace {

constexpr conChannel_t CON_CHANNEL_PHYSICS = 20;
constexpr float PHYS_DEFAULT_MOMENT = 100.0f;

enum PhysGeomType {
  PHYS_GEOMDESC_MASS_ONLY = 0,
  PHYS_GEOMDESC_BOX = 1,
  PHYS_GEOMDESC_BRUSHMODEL = 2,
  PHYS_GEOMDESC_BRUSH = 3,
  PHYS_GEOMDESC_CYLINDER = 4,
  PHYS_GEOMDESC_CAPSULE = 5,
};

// Input for Phys_BodyAddGeomAndSetMass, which reads just the fields that the type calls for;
// Phys_Desc zeroes the rest.
struct PhysGeomDesc {
  int type;
  bool rotated;
  float rotation[3][3];
  // Full edge lengths, not halves.
  float sides[3];
  uint16_t modelIndex;
  const cbrush_t *brush;
  // Its axis counts from 1, as dMassAxisEntry expects, while the functions that add cylinders
  // count from 0.
  PhysCylinderParams cylinder;
  float moments[3];
  float products[3];
};

// Axis k of a body rotation (3 x 4 by rows) is column k.
void Phys_RotationToAxis(const float *R, float (*axis)[3]) {
  for (int k = 0; k < 3; ++k) {
    for (int r = 0; r < 3; ++r) axis[k][r] = R[r * 4 + k];
  }
}

void Phys_AxisToRotation(const float (*axis)[3], float *R) {
  memset(R, 0, sizeof(dMatrix3));
  for (int k = 0; k < 3; ++k) {
    for (int r = 0; r < 3; ++r) R[r * 4 + k] = axis[k][r];
  }
}

// out = p + sum over k of axis[k] * v[k]
void Phys_AddAxisVec(const float *p, const float (*axis)[3], const float *v, float *out) {
  // out must not be v, whose components are still read after out[0] is written.
  for (int r = 0; r < 3; ++r) out[r] = p[r] + axis[0][r] * v[0] + axis[1][r] * v[1] + axis[2][r] * v[2];
}

float Phys_BodyMass(const dxBody *body) {
  dxBodyMass m;
  dBodyGetMass(body, &m);
  return m.mass;
}

// Moments are given per unit of mass. Zero, negative or NaN values fall back to 100, so mass 10
// without a moment gets 1000 and the diagonal stays positive.
float Phys_Moment(float perUnit) { return perUnit > 0.0f ? perUnit : PHYS_DEFAULT_MOMENT; }

// The centre stays at zero because the body's position is its centre of mass; the way back to the
// object's origin is kept in obj->translation.
void Phys_SetMassParameters(dxBodyMass *m, float mass, const float *moments, const float *products) {
  dMassSetParameters(m, mass, 0.0f, 0.0f, 0.0f, mass * Phys_Moment(moments[0]), mass * Phys_Moment(moments[1]),
                     mass * Phys_Moment(moments[2]), mass * products[0], mass * products[1], mass * products[2]);
}

// The centre of mass moves to c (origin frame): the body moves so the object's origin stays, and
// every transformed geom shifts so it keeps its place in the world.
void Phys_AdjustForNewCenterOfMass(dxBody *body, const float *c) {
  // translation is minus the centre of mass in the object's frame. For an unrotated body at (10,
  // 0, 0) with no translation, c = (0, 0, 4) moves the body to (10, 0, 4), sets translation to (0,
  // 0, -4) and turns a zero geom offset into (0, 0, -4).
  PhysObject *obj = Phys_GetObject(body);
  float axis[3][3];
  Phys_RotationToAxis(dBodyGetRotation(body), axis);
  float origin[3];
  // origin and oldCentre both need the old translation, so they are taken before it is
  // overwritten.
  Phys_AddAxisVec(dBodyGetPosition(body), axis, obj->translation, origin);
  const float oldCentre[3] = {-obj->translation[0], -obj->translation[1], -obj->translation[2]};
  for (int k = 0; k < 3; ++k) obj->translation[k] = -c[k];
  float pos[3];
  Phys_AddAxisVec(origin, axis, c, pos);
  dBodySetPosition(body, pos[0], pos[1], pos[2]);
  for (dxGeom *g = ODE_BodyGetFirstGeom(body); g; g = dGeomGetBodyNext(g)) {
    if (dGeomGetClass(g) != dGeomTransformClass) continue;
    auto *t = static_cast<dxGeomTransform *>(g);
    float offset[3];
    ODE_GeomTransformGetOffset(t, offset);
    for (int k = 0; k < 3; ++k) offset[k] += oldCentre[k] - c[k];
    ODE_GeomTransformSetOffset(t, offset);
  }
  const float *p = dBodyGetPosition(body);
  // Interpolation applies the new translation to savedPosition, so a position saved for the old
  // centre would displace the interpolated origin.
  memcpy(obj->savedPosition, p, sizeof(obj->savedPosition));
}

// Recentres the body, makes the geom, then replaces the body's mass record outright: nothing is
// summed over shapes, and the last one added decides the inertia. The functions that add shapes
// pass the body's current mass, so the total is unchanged.
void Phys_BodyAddGeomAndSetMass(int worldIndex, dxBody *body, const PhysGeomDesc *desc, float mass,
                                const float *centre) {
  // Runs before the new geom exists, so its loop shifts just the geoms already there.
  Phys_AdjustForNewCenterOfMass(body, centre);
  dxSpace *space = physGlob.space[worldIndex];
  dxBodyMass m;
  dxGeom *geom = nullptr;
  switch (desc->type) {
    case PHYS_GEOMDESC_BOX:
      dMassSetBoxTotal(&m, mass, desc->sides[0], desc->sides[1], desc->sides[2]);
      geom = dCreateBox(space, body, desc->sides[0], desc->sides[1], desc->sides[2]);
      break;
    case PHYS_GEOMDESC_BRUSHMODEL:
      Phys_SetMassParameters(&m, mass, desc->moments, desc->products);
      geom = Phys_CreateBrushmodelGeom(space, body, desc->modelIndex, centre);
      break;
    case PHYS_GEOMDESC_BRUSH:
      Phys_SetMassParameters(&m, mass, desc->moments, desc->products);
      geom = Phys_CreateBrushGeom(space, body, desc->brush, centre);
      break;
    case PHYS_GEOMDESC_CYLINDER:
      // The mass routine's length gets the half height, as the game's objects always had.
      dMassSetCylinderTotal(&m, mass, desc->cylinder.axis, desc->cylinder.radius, desc->cylinder.halfHeight);
      geom = Phys_CreateCylinderGeom(space, body, &desc->cylinder);
      break;
    case PHYS_GEOMDESC_CAPSULE:
      dMassSetCappedCylinderTotal(&m, mass, desc->cylinder.axis, desc->cylinder.radius, desc->cylinder.halfHeight);
      geom = Phys_CreateCapsuleGeom(space, body, &desc->cylinder);
      break;
    default:
      // With no shape to go by, a sphere of radius 1 supplies the inertia: mass 10 gets a moment
      // of 4 about each axis.
      dMassSetSphereTotal(&m, mass, 1.0f);
      break;
  }
  // A failed creation is not fatal: the body still gets its mass, but without this shape.
  if (desc->type != PHYS_GEOMDESC_MASS_ONLY && !geom) {
    Com_PrintWarning(CON_CHANNEL_PHYSICS, "Maximum number of physics geoms exceeded\n");
  }
  if (desc->rotated && geom) {
    dxGeomTransform *t = dCreateGeomTransform(space, body);
    if (t) {
      dGeomTransformSetGeom(t, geom);
      const float zero[3] = {0.0f, 0.0f, 0.0f};
      ODE_GeomTransformSetRotation(t, zero, desc->rotation);
    } else {
      Com_PrintError(CON_CHANNEL_PHYSICS, "Maximum number of physics geoms exceeded\n");
    }
  }
  dBodySetMass(body, &m);
}

PhysGeomDesc Phys_Desc(int type) {
  PhysGeomDesc d;
  memset(&d, 0, sizeof(d));
  d.type = type;
  return d;
}

// axis is 0, 1 or 2 here: z comes in as 2, is stored as 3 and ends up at inertia entry 10. A null
// orientation leaves the shape unrotated.
void Phys_AddCylinderDesc(int worldIndex, dxBody *body, int type, int axis, float radius, float halfHeight,
                          const float *centre, const float (*orientation)[3]) {
  PhysGeomDesc d = Phys_Desc(type);
  d.cylinder = PhysCylinderParams{axis + 1, radius, halfHeight};
  if (orientation) {
    d.rotated = true;
    memcpy(d.rotation, orientation, sizeof(d.rotation));
  }
  Phys_BodyAddGeomAndSetMass(worldIndex, body, &d, Phys_BodyMass(body), centre);
}

void Phys_AddMassPropsDesc(int worldIndex, dxBody *body, PhysGeomDesc *d, const PhysMassProps *props) {
  memcpy(d->moments, props->momsOfInertia, sizeof(d->moments));
  memcpy(d->products, props->prodsOfInertia, sizeof(d->products));
  Phys_BodyAddGeomAndSetMass(worldIndex, body, d, Phys_BodyMass(body), props->centerOfMass);
}

}  // namespace

dxBody *Phys_CreateBodyFromState(int worldIndex, const PhysObjectState *state) {
  if (!Phys_IsInitialised() || !Phys_ValidWorld(worldIndex)) return nullptr;
  dxWorld *world = physGlob.world[worldIndex];
  // Read again on each creation, so a changed cvar reaches the world with the next body made in
  // it.
  dWorldSetAutoDisableLinearThreshold(world, Phys_CvarFloat(phys_autoDisableLinear));
  dWorldSetAutoDisableAngularThreshold(world, Phys_CvarFloat(phys_autoDisableAngular));
  dWorldSetAutoDisableTime(world, Phys_CvarFloat(phys_autoDisableTime));
  dxBody *body = dBodyCreate(world);
  if (!body) {
    Com_PrintWarning(CON_CHANNEL_PHYSICS, "Maximum number of physics bodies exceeded (more than %i)\n",
                     PHYS_BODY_POOL_SIZE);
    return nullptr;
  }
  if (worldIndex == 2) dBodySetFiniteRotationMode(body, 1);
  PhysObject *obj;
  {
    // The braces limit the lock to the pool call; Phys_ObjDestroy frees the record under the same
    // lock.
    CriticalSectionLock lock(CRITSECT_PHYSICS);
    obj = static_cast<PhysObject *>(Pool_Alloc(&physGlob.objPool));
  }
  if (!obj) {  // the object pool matches the body pool, so this cannot happen while they agree
    dBodyDestroy(body);
    return nullptr;
  }
  memset(obj, 0, sizeof(*obj));
  // The mass step below looks the object up from the body, so it has to be attached before that.
  dBodySetData(body, obj);
  dBodySetPosition(body, state->position[0], state->position[1], state->position[2]);
  dBodySetLinearVel(body, state->velocity[0], state->velocity[1], state->velocity[2]);
  dBodySetAngularVel(body, state->angularVelocity[0], state->angularVelocity[1], state->angularVelocity[2]);
  dMatrix3 R;
  Phys_AxisToRotation(state->axis, R);
  dBodySetRotation(body, R);
  memcpy(obj->translation, state->translation, sizeof(obj->translation));
  // state->position is already the centre of mass. With centre equal to minus translation, the
  // recentring finds the old and new centres the same and leaves the body in place: unrotated at z
  // 10 with translation z -4, the origin is at 6 and the body returns to 10.
  const float centre[3] = {-state->translation[0], -state->translation[1], -state->translation[2]};
  const PhysGeomDesc massOnly = Phys_Desc(PHYS_GEOMDESC_MASS_ONLY);
  Phys_BodyAddGeomAndSetMass(worldIndex, body, &massOnly, state->mass, centre);
  obj->body = body;
  const float *p = dBodyGetPosition(body);
  memcpy(obj->savedPosition, p, sizeof(obj->savedPosition));
  // With the saved pose equal to the current one, an interpolated read before the first step shows
  // no movement.
  Phys_RotationToAxis(dBodyGetRotation(body), obj->savedAxis);
  obj->soundClass = state->soundClass;
  obj->friction = state->friction;
  obj->bounce = state->bounce;
  obj->contact.traceState = state->traceState;
  if (!state->isAwake) dBodyDisable(body);
  return body;
}

void Phys_ObjDestroy(int worldIndex, dxBody *body) {
  (void)worldIndex;
  // Fetched first, because the body cannot be asked for it once destroyed.
  PhysObject *obj = Phys_GetObject(body);
  dBodyDestroy(body);
  if (obj) {
    CriticalSectionLock lock(CRITSECT_PHYSICS);
    Pool_Free(obj, &physGlob.objPool);
  }
}

// Writes the raw struct, so its layout is the saved format. Shapes and the inertia tensor are not
// in it: a loaded body has the inertia of the unit sphere until its geoms are added again.
void Phys_ObjSave(const dxBody *body, MemoryFile *memFile) {
  const PhysObject *obj = Phys_GetObject(body);
  PhysObjectState state;
  memset(&state, 0, sizeof(state));  // the time field is not saved: zero, never stack bytes
  memcpy(state.position, dBodyGetPosition(body), sizeof(state.position));
  Phys_RotationToAxis(dBodyGetRotation(body), state.axis);
  memcpy(state.velocity, dBodyGetLinearVel(body), sizeof(state.velocity));
  memcpy(state.angularVelocity, dBodyGetAngularVel(body), sizeof(state.angularVelocity));
  memcpy(state.translation, obj->translation, sizeof(state.translation));
  state.mass = Phys_BodyMass(body);
  state.friction = obj->friction;
  state.bounce = obj->bounce;
  state.traceState = obj->contact.traceState;
  state.soundClass = obj->soundClass;
  state.isAwake = static_cast<uint8_t>(dBodyIsEnabled(body));
  MemFile_WriteData(memFile, sizeof(state), &state);
}

dxBody *Phys_ObjLoad(int worldIndex, MemoryFile *memFile) {
  PhysObjectState state;
  // A read that stops early leaves the remaining fields zero rather than undefined.
  memset(&state, 0, sizeof(state));
  MemFile_ReadData(memFile, sizeof(state), &state);
  return Phys_CreateBodyFromState(worldIndex, &state);
}

// The middle of the box becomes the centre of mass: z from 0 to 10 gives a side of 10 and a centre
// of 5.
void Phys_ObjAddGeomBox(int worldIndex, dxBody *body, const float *mins, const float *maxs) {
  PhysGeomDesc d = Phys_Desc(PHYS_GEOMDESC_BOX);
  float centre[3];
  for (int k = 0; k < 3; ++k) {
    d.sides[k] = maxs[k] - mins[k];
    centre[k] = (maxs[k] + mins[k]) * 0.5f;
  }
  Phys_BodyAddGeomAndSetMass(worldIndex, body, &d, Phys_BodyMass(body), centre);
}

void Phys_ObjAddGeomBoxRotated(int worldIndex, dxBody *body, const float *centre, const float *halfLengths,
                               const float (*axis)[3]) {
  PhysGeomDesc d = Phys_Desc(PHYS_GEOMDESC_BOX);
  for (int k = 0; k < 3; ++k) d.sides[k] = 2.0f * halfLengths[k];
  d.rotated = true;
  memcpy(d.rotation, axis, sizeof(d.rotation));
  Phys_BodyAddGeomAndSetMass(worldIndex, body, &d, Phys_BodyMass(body), centre);
}

void Phys_ObjAddGeomBrush(int worldIndex, dxBody *body, const cbrush_t *brush, const PhysMassProps *massProps) {
  PhysGeomDesc d = Phys_Desc(PHYS_GEOMDESC_BRUSH);
  d.brush = brush;
  Phys_AddMassPropsDesc(worldIndex, body, &d, massProps);
}

void Phys_ObjAddGeomBrushModel(int worldIndex, dxBody *body, uint16_t modelIndex, const PhysMassProps *massProps) {
  PhysGeomDesc d = Phys_Desc(PHYS_GEOMDESC_BRUSHMODEL);
  d.modelIndex = modelIndex;
  Phys_AddMassPropsDesc(worldIndex, body, &d, massProps);
}

void Phys_ObjAddGeomCylinder(int worldIndex, dxBody *body, const float *mins, const float *maxs) {
  float centre[3];
  for (int k = 0; k < 3; ++k) centre[k] = (maxs[k] + mins[k]) * 0.5f;
  // The cylinder stands along z and takes the wider of the x and y extents: (-4, -6, 0) to (4, 6,
  // 20) gives radius 6, half height 10 and centre z 10.
  const float radius = 0.5f * fmaxf(maxs[0] - mins[0], maxs[1] - mins[1]);
  Phys_AddCylinderDesc(worldIndex, body, PHYS_GEOMDESC_CYLINDER, 2, radius, 0.5f * (maxs[2] - mins[2]), centre,
                       nullptr);
}

void Phys_ObjAddGeomCylinderDirection(int worldIndex, dxBody *body, int axis, float radius, float halfHeight,
                                      const float *centre) {
  Phys_AddCylinderDesc(worldIndex, body, PHYS_GEOMDESC_CYLINDER, axis, radius, halfHeight, centre, nullptr);
}

void Phys_ObjAddGeomCylinderRotated(int worldIndex, dxBody *body, int axis, float radius, float halfHeight,
                                    const float *centre, const float (*orientation)[3]) {
  Phys_AddCylinderDesc(worldIndex, body, PHYS_GEOMDESC_CYLINDER, axis, radius, halfHeight, centre, orientation);
}

void Phys_ObjAddGeomCapsule(int worldIndex, dxBody *body, int axis, float radius, float halfHeight,
                            const float *centre) {
  Phys_AddCylinderDesc(worldIndex, body, PHYS_GEOMDESC_CAPSULE, axis, radius, halfHeight, centre, nullptr);
}

// Has to follow the adding of geoms, since each of those calls sets the mass record anew and would
// discard this tensor. The total mass is kept.
void Phys_ObjSetInertialTensor(dxBody *body, const PhysMassProps *massProps) {
  dxBodyMass m;
  Phys_SetMassParameters(&m, Phys_BodyMass(body), massProps->momsOfInertia, massProps->prodsOfInertia);
  dBodySetMass(body, &m);
  Phys_AdjustForNewCenterOfMass(body, massProps->centerOfMass);
}

void Phys_ObjGetPosition(const dxBody *body, float *outOrigin, float (*outAxis)[3]) {
  const PhysObject *obj = Phys_GetObject(body);
  Phys_RotationToAxis(dBodyGetRotation(body), outAxis);
  Phys_AddAxisVec(dBodyGetPosition(body), outAxis, obj->translation, outOrigin);
}

void Phys_ObjGetCenterOfMass(const dxBody *body, float *out) { memcpy(out, dBodyGetPosition(body), 3 * sizeof(float)); }

// Blends the object's origins, not its centres of mass, between the saved pose and the current
// one: from z 10 to z 14, a fraction of 0.25 gives 11.
void Phys_ObjGetInterpolatedState(int worldIndex, const dxBody *body, float *outOrigin, float *outQuat) {
  const PhysObject *obj = Phys_GetObject(body);
  const float f = physGlob.worldRecord[worldIndex].fraction;
  float previous[3];
  Phys_AddAxisVec(obj->savedPosition, obj->savedAxis, obj->translation, previous);
  float current[3];
  vec3_t axis[3];
  Phys_ObjGetPosition(body, current, axis);
  for (int k = 0; k < 3; ++k) outOrigin[k] = previous[k] + (current[k] - previous[k]) * f;
  float qPrev[4], qCur[4];
  AxisToQuat(obj->savedAxis, qPrev);
  AxisToQuat(axis, qCur);
  QuatLerp(qPrev, qCur, f, outQuat);
  Vec4Normalize(outQuat);
}

void Phys_ObjSetOrientation(int worldIndex, dxBody *body, const float *origin, const float *quat) {
  (void)worldIndex;
  PhysObject *obj = Phys_GetObject(body);
  vec3_t axis[3];
  QuatToAxis(quat, axis);
  // The body sits at the origin minus the rotated translation, the reverse of Phys_ObjGetPosition.
  const float back[3] = {-obj->translation[0], -obj->translation[1], -obj->translation[2]};
  float pos[3];
  Phys_AddAxisVec(origin, axis, back, pos);
  dMatrix3 R;
  Phys_AxisToRotation(axis, R);
  dBodySetRotation(body, R);
  dBodySetPosition(body, pos[0], pos[1], pos[2]);
  // Saving the new pose at once makes this a jump; otherwise the next interpolated read would
  // slide over from the old place.
  memcpy(obj->savedPosition, dBodyGetPosition(body), sizeof(obj->savedPosition));
  Phys_RotationToAxis(dBodyGetRotation(body), obj->savedAxis);
}

void Phys_ObjSetVelocity(dxBody *body, const float *velocity) {
  dBodySetLinearVel(body, velocity[0], velocity[1], velocity[2]);
}

// The rates come in another order than the body's axes: (1, 2, 3) is set as (3, 1, 2).
// Phys_ObjSetAngularVelocityRaw passes them on unchanged.
void Phys_ObjSetAngularVelocity(dxBody *body, const float *rates) { dBodySetAngularVel(body, rates[2], rates[0], rates[1]); }

void Phys_ObjSetAngularVelocityRaw(dxBody *body, const float *w) { dBodySetAngularVel(body, w[0], w[1], w[2]); }

void Phys_ObjSetContactCentroid(dxBody *body, const float *point) {
  memcpy(Phys_GetObject(body)->contact.contactCentroid, point, 3 * sizeof(float));
}

// Turns an impulse into the force that delivers it over one step: an impulse of 10 with a 50 ms
// step becomes 200, and 200 for 0.05 s is 10 again. The step length must not be zero. The body is
// then enabled, because a sleeping one would not move.
void Phys_ObjAddForce(int worldIndex, dxBody *body, const float *position, const float *impulse) {
  const float scale = 1000.0f / static_cast<float>(g_phys_msecStep[worldIndex]);
  dBodyAddForceAtPos(body, impulse[0] * scale, impulse[1] * scale, impulse[2] * scale, position[0], position[1],
                     position[2]);
  dBodyEnable(body);
}

// Pushes by the speed at which the shot closes on the point struck, so a body already moving along
// with it gets less. Once that speed is zero or below, the body gets no force and is not woken.
void Phys_ObjBulletImpact(int worldIndex, dxBody *body, const float *hitPosition, const float *hitDirection,
                          float speed, float forceScale) {
  const float *com = dBodyGetPosition(body);
  const float *v = dBodyGetLinearVel(body);
  const float *w = dBodyGetAngularVel(body);
  const float *R = dBodyGetRotation(body);
  dxBodyMass mass;
  dBodyGetMass(body, &mass);
  float n[3] = {hitDirection[0], hitDirection[1], hitDirection[2] + Phys_CvarFloat(phys_bulletUpBias)};
  const float len = sqrtf(dDOT(n, n));
  if (len > 0.0f) {
    for (float &x : n) x /= len;
  }
  const float spin = Phys_CvarFloat(phys_bulletSpinScale);
  float p[3], r[3];
  // Stretches the arm from the centre of mass by 1 + spin: 0 keeps the hit point, 1 doubles the
  // arm.
  for (int k = 0; k < 3; ++k) p[k] = hitPosition[k] + spin * (hitPosition[k] - com[k]);
  float s = speed - dDOT(n, v);
  for (int k = 0; k < 3; ++k) r[k] = p[k] - com[k];
  float c[3];
  dCROSS(c, r, n);
  // n is a unit vector, so L is the distance from the centre of mass to the line of the push. u is
  // the axis the push would turn the body about, and stays zero when that line goes through the
  // centre.
  const float L = sqrtf(dDOT(c, c));
  float u[3] = {c[0], c[1], c[2]};
  if (L != 0.0f) {
    for (float &x : u) x /= L;
  }
  float a[3], Ia_v[3];
  dMULTIPLY0_331(a, R, u);
  dMULTIPLY0_331(Ia_v, mass.I, a);
  const float Ia = dDOT(a, Ia_v);
  // Takes off the speed that the body's spin already gives the point along n.
  s -= L * dDOT(u, w);
  if (!(s > 0.0f)) return;
  float D = mass.mass + 0.5f;
  // Skipped for a central hit, where Ia is 0 as well and the division would be 0 / 0. Otherwise it
  // enlarges D, so an off-centre hit pushes less.
  if (L != 0.0f) D += 0.5f * mass.mass * L * L / Ia;
  // A central hit on mass 9.5 with s = 100 and a forceScale of 1 gives D = 10 and J = 95; a 50 ms
  // step then makes the force 1900.
  const float J = mass.mass * forceScale * s / D;
  const float scale = J * (1000.0f / static_cast<float>(g_phys_msecStep[worldIndex]));
  dBodyAddForceAtPos(body, n[0] * scale, n[1] * scale, n[2] * scale, p[0], p[1], p[2]);
  dBodyEnable(body);
}

int Phys_ObjIsAsleep(const dxBody *body) { return dBodyIsEnabled(body) ? 0 : 1; }
