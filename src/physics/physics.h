// The rigid-body physics library: fixed-size pools, mass and rotation helpers, worlds, bodies,
// joints and joint groups, the iterative world step, contacts and the memory file that saves object
// state. Nothing in the server starts it; a game layer drives it.
// Threads: one thread steps a world at a time and owns its bodies and joints; only the body and geom
// pools are shared, and every take or return is made under critical section 11. The memory file
// keeps process-wide state: one open segment at a time in the whole process.
#pragma once

#include <cstdint>

#include "core/q_shared.h"

// ---- Numbers -------------------------------------------------------------------------------
// Vectors are 4 floats with the fourth unused; a rotation is 3 x 4 floats by rows, the fourth
// float of each row unused, and local axis k is column k. Quaternions are (w, x, y, z).
typedef float dReal;
typedef dReal dVector3[4];
typedef dReal dVector4[4];
typedef dReal dMatrix3[12];
typedef dReal dQuaternion[4];

constexpr float dInfinity = 3.4028235e38f;  // the largest float: "no limit" for bounds and stops

enum {
  PHYS_WORLD_COUNT = 3,            // 0 dynamic entities, 1 effects, 2 ragdolls
  PHYS_BODY_POOL_SIZE = 512,
  PHYS_GEOM_POOL_SIZE = 2048,
  PHYS_MAX_JOINTS = 4096,          // joints a world holds, contacts included
  PHYS_MAX_CONTACTS = 4096,        // contact joints in one world's contact group
  PHYS_ISLAND_MAX_BODIES = 14,     // an island's rows must fit the world's 444 row records
  PHYS_ISLAND_MAX_JOINTS = 73,     // 73 joints x 6 rows = 438 <= 444
  PHYS_MAX_ROWS = 444,
  PHYS_ORDER_SIZE = 447,
};

struct dxWorld;
struct dxBody;
struct dxJoint;
struct dxJointGroup;
struct dxGeom;
struct dxSpace;

// ---- Fixed-size pool -----------------------------------------------------------------------
// A free list threaded through the caller's item array; never touches the heap and takes no lock
// (callers hold critical section 11).
struct pooldata_t {
  void *firstFree;
  int activeCount;
};

void Pool_Init(void *items, pooldata_t *pool, unsigned int itemSize, unsigned int itemCount);
void *Pool_Alloc(pooldata_t *pool);
void Pool_Free(void *item, pooldata_t *pool);

// ---- Mass and rotation helpers ---------------------------------------------------------------
struct dxBodyMass {
  float mass;
  dVector4 c;  // centre of mass
  dMatrix3 I;  // inertia tensor, body frame
};

void dMassSetZero(dxBodyMass *m);
void dMassSetSphereTotal(dxBodyMass *m, float total, float radius);
void dMassSetBoxTotal(dxBodyMass *m, float total, float lx, float ly, float lz);
void dMassSetCylinderTotal(dxBodyMass *m, float total, int direction, float radius, float length);
void dMassSetCappedCylinderTotal(dxBodyMass *m, float total, int direction, float radius,
                                 float length);
void dMassSetParameters(dxBodyMass *m, float total, float cx, float cy, float cz, float I11,
                        float I22, float I33, float I12, float I13, float I23);

int dInvertPDMatrix3(const float *A, float *out);  // 3 x 4 by rows; 0 when not positive definite
void dSetValue(float *a, int n, float value);
void dNormalize3(float *v);
void dNormalize4(float *q);
void dPlaneSpace(const float *n, float *p, float *q);
void dRSetIdentity(float *R);
void dRfromQ(float *R, const float *q);
void dQfromR(float *q, const float *R);
void dQMultiply0(float *qa, const float *qb, const float *qc);  // qb * qc
void dQMultiply1(float *qa, const float *qb, const float *qc);  // conj(qb) * qc
void dQMultiply2(float *qa, const float *qb, const float *qc);  // qb * conj(qc)
void dQMultiply3(float *qa, const float *qb, const float *qc);  // conj(qb) * conj(qc)
void dDQfromW(float *dq, const float *w, const float *q);
void dRFrom2Axes(float *R, float ax, float ay, float az, float bx, float by, float bz);

// ---- Contacts ---------------------------------------------------------------------------------
// Mode bits of a contact surface.
enum {
  dContactMu2 = 0x1,
  dContactFDir1 = 0x2,
  dContactBounce = 0x4,
  dContactSoftERP = 0x8,
  dContactSoftCFM = 0x10,
  dContactMotion1 = 0x20,
  dContactMotion2 = 0x40,
  dContactSlip1 = 0x80,
  dContactSlip2 = 0x100,
  dContactApprox1_1 = 0x1000,  // first friction row bounded by the normal impulse
  dContactApprox1_2 = 0x2000,  // second friction row likewise
};

struct PhysContactSurface {
  int mode;
  float mu;
  float mu2;
  float bounce;
  float bounce_vel;
  float soft_erp;
  float soft_cfm;
  float motion1;
  float motion2;
  float slip1;
  float slip2;
};

// One contact as a collider writes it: the normal points from geom 2 toward geom 1, depth is the
// penetration (>= 0).
struct PhysContact {
  dVector4 pos;
  dVector4 normal;
  float depth;
  dxGeom *g1;
  dxGeom *g2;
  int surfFlags;
};
static_assert(sizeof(PhysContact) == 48, "the physics layer steps contact arrays by 48 bytes");

// ---- Joint kinds and parameters ------------------------------------------------------------
enum dJointType {
  dJointTypeNone = 0,
  dJointTypeBall = 1,
  dJointTypeHinge = 2,
  dJointTypeSlider = 3,
  dJointTypeContact = 4,
  dJointTypeUniversal = 5,
  dJointTypeFixed = 6,
  dJointTypeNull = 7,
  dJointTypeAMotor = 8,
};

// Limit-and-motor parameters; the second axis of a joint adds 256, the third 512.
enum {
  dParamLoStop = 0,
  dParamHiStop = 1,
  dParamVel = 2,
  dParamFMax = 3,
  dParamFudgeFactor = 4,
  dParamBounce = 5,
  dParamCFM = 6,
  dParamStopERP = 7,
  dParamStopCFM = 8,
  dParamGroup = 256,
};

enum { dAMotorUser = 0, dAMotorEuler = 1 };

// ---- Core ---------------------------------------------------------------------------------
void ODE_Init();
void dFree(void *ptr, int size);
dxJointGroup *dGetContactJointGroup(int worldIndex);

// Worlds: one static slot per physics world index.
dxWorld *dWorldCreate(int index);
void dWorldDestroy(dxWorld *w);
void dWorldSetGravity(dxWorld *w, float x, float y, float z);
void dWorldSetERP(dxWorld *w, float erp);
void dWorldSetCFM(dxWorld *w, float cfm);
void dWorldSetQuickStepNumIterations(dxWorld *w, int num);
void dWorldSetContactMaxCorrectingVel(dxWorld *w, float vel);
void dWorldSetContactSurfaceLayer(dxWorld *w, float depth);
void dWorldSetAutoDisableLinearThreshold(dxWorld *w, float threshold);
void dWorldSetAutoDisableAngularThreshold(dxWorld *w, float threshold);
void dWorldSetAutoDisableTime(dxWorld *w, float seconds);
void dWorldSetAutoDisableSteps(dxWorld *w, int steps);
void dWorldSetAutoDisableFlag(dxWorld *w, int flag);
void dWorldQuickStep(dxWorld *w, float stepSeconds);
void dxProcessIslands(dxWorld *w, float stepSeconds);
int ODE_WorldGetBodyCount(dxWorld *w);

// Bodies: taken from the body pool; null when it is empty.
dxBody *dBodyCreate(dxWorld *w);
void dBodyDestroy(dxBody *b);
void dBodyEnable(dxBody *b);
void dBodyDisable(dxBody *b);
int dBodyIsEnabled(const dxBody *b);
void dBodySetPosition(dxBody *b, float x, float y, float z);
void dBodySetRotation(dxBody *b, const float *R);  // 3 x 4 by rows
void dBodySetQuaternion(dxBody *b, const float *q);
void dBodySetLinearVel(dxBody *b, float x, float y, float z);
void dBodySetAngularVel(dxBody *b, float x, float y, float z);
const float *dBodyGetPosition(const dxBody *b);
const float *dBodyGetRotation(const dxBody *b);
const float *dBodyGetQuaternion(const dxBody *b);
const float *dBodyGetLinearVel(const dxBody *b);
const float *dBodyGetAngularVel(const dxBody *b);
void *dBodyGetData(const dxBody *b);
void dBodySetData(dxBody *b, void *data);
void dBodySetMass(dxBody *b, const dxBodyMass *mass);
void dBodyGetMass(const dxBody *b, dxBodyMass *mass);
void dBodySetFiniteRotationMode(dxBody *b, int mode);
void dBodyAddForce(dxBody *b, float fx, float fy, float fz);
void dBodyAddTorque(dxBody *b, float fx, float fy, float fz);
void dBodyAddForceAtPos(dxBody *b, float fx, float fy, float fz, float px, float py, float pz);
void dBodyGetPointVel(const dxBody *b, float px, float py, float pz, float *out);
int dAreConnectedExcluding(const dxBody *b1, const dxBody *b2, int jointType);

// Joints other than contacts live in memory the caller owns, at least the kind's size.
dxJoint *dJointCreateBall(dxWorld *w, void *memory);
dxJoint *dJointCreateHinge(dxWorld *w, void *memory);
dxJoint *dJointCreateSlider(dxWorld *w, void *memory);
dxJoint *dJointCreateUniversal(dxWorld *w, void *memory);
dxJoint *dJointCreateFixed(dxWorld *w, void *memory);
dxJoint *dJointCreateNull(dxWorld *w, void *memory);
dxJoint *dJointCreateAMotor(dxWorld *w, void *memory);
dxJoint *dJointCreateContact(dxWorld *w, dxJointGroup *group, const PhysContactSurface *surface,
                             const PhysContact *contact);
unsigned int dJointSizeOf(int type);  // bytes the caller provides for a joint of this kind
void dJointAttach(dxJoint *j, dxBody *b1, dxBody *b2);
void dJointDestroy(dxJoint *j);
int dJointGetType(const dxJoint *j);
dxBody *dJointGetBody(const dxJoint *j, int index);
void dJointGroupEmpty(dxJointGroup *group);
void dJointGroupDestroy(dxJointGroup *group);
int dJointGroupCount(const dxJointGroup *group);

void dJointSetBallAnchor(dxJoint *j, float x, float y, float z);
void dJointSetHingeAnchor(dxJoint *j, float x, float y, float z);
void dJointSetHingeAxis(dxJoint *j, float x, float y, float z);
void dJointSetHingeParam(dxJoint *j, int parameter, float value);
float dJointGetHingeParam(const dxJoint *j, int parameter);
float dJointGetHingeAngle(dxJoint *j);
void dJointSetSliderAxis(dxJoint *j, float x, float y, float z);
void dJointSetSliderParam(dxJoint *j, int parameter, float value);
float dJointGetSliderParam(const dxJoint *j, int parameter);
float dJointGetSliderPosition(const dxJoint *j);
void dJointSetUniversalAnchor(dxJoint *j, float x, float y, float z);
void dJointSetUniversalAxis1(dxJoint *j, float x, float y, float z);
void dJointSetUniversalAxis2(dxJoint *j, float x, float y, float z);
void dJointSetUniversalParam(dxJoint *j, int parameter, float value);
float dJointGetUniversalParam(const dxJoint *j, int parameter);
void dJointSetFixed(dxJoint *j);
void dJointSetAMotorMode(dxJoint *j, int mode);
void dJointSetAMotorNumAxes(dxJoint *j, int num);
void dJointSetAMotorAxis(dxJoint *j, int index, int rel, float x, float y, float z);
void dJointSetAMotorParam(dxJoint *j, int parameter, float value);
float dJointGetAMotorParam(const dxJoint *j, int parameter);

// Calls of the body code into the geom code.
void dGeomMoved(dxGeom *g);
dxGeom *dGeomGetBodyNext(dxGeom *g);
void ODE_GeomDestruct(dxGeom *g);
dxGeom *ODE_BodyGetFirstGeom(dxBody *b);

// ---- Memory file ------------------------------------------------------------------------------
// Numbered segments of zero-run encoded (optionally deflated) bytes in a caller's buffer.
struct MemoryFile;
typedef void (*MemFileArchiveFunc)(MemoryFile *memFile, int bytes, void *data);
struct MemoryFile {
  byte *buffer;
  int bufferSize;
  int bytesUsed;
  int segmentIndex;
  int segmentStart;
  byte errorOnOverflow;
  byte memoryOverflow;
  byte compress;
  MemFileArchiveFunc archiveProc;
};

void MemFile_InitForWriting(MemoryFile *memFile, int size, byte *buffer, bool errorOnOverflow,
                            bool compress);
void MemFile_InitForReading(MemoryFile *memFile, int size, byte *buffer, bool compress);
void MemFile_StartSegment(MemoryFile *memFile, int index);
void MemFile_MoveToSegment(MemoryFile *memFile, int index);
void MemFile_WriteData(MemoryFile *memFile, int bytes, const void *data);
void MemFile_WriteDataForArchive(MemoryFile *memFile, int bytes, void *data);
void MemFile_WriteCString(MemoryFile *memFile, const char *string);
void MemFile_ReadData(MemoryFile *memFile, int bytes, void *data);
const char *MemFile_ReadCString(MemoryFile *memFile);
bool MemFile_IsWriting(const MemoryFile *memFile);

// ---- Physics system -----------------------------------------------------------------------------
// Three worlds (0 dynamic entities, 1 effects, 2 ragdolls) stepped to a game time, objects made
// of a body and its shapes, and the game layer's joints. Game-layer quaternions are (x, y, z, w).
struct PhysPreset;
struct XModel;
struct cbrush_t;

// What an object is made from and, byte for byte, what saving writes (112 bytes, little-endian).
struct PhysObjectState {
  float position[3];     // centre of mass
  float axis[3][3];      // axis k = column k of the body rotation
  float velocity[3];
  float angularVelocity[3];
  float translation[3];  // from the centre of mass to the object origin, in the body's axes
  float mass;
  float friction;
  float bounce;
  int traceState;
  int timeMs;
  int soundClass;
  uint8_t isAwake;
  uint8_t pad[3];
};
static_assert(sizeof(PhysObjectState) == 112, "saved object states are 112 bytes");

// Centre of mass (origin frame) and inertia per unit of mass.
struct PhysMassProps {
  float centerOfMass[3];
  float momsOfInertia[3];
  float prodsOfInertia[3];
};

using PhysCollisionCallback = void (*)();

void Phys_Init();
void Phys_Shutdown();
bool Phys_IsInitialised();
void Phys_RunToTime(int context, int worldIndex, int targetTimeMs);
void Phys_SetCollisionCallback(int worldIndex, PhysCollisionCallback callback);
void Phys_AddJitterRegion(int worldIndex, const float *origin, float innerRadius, float outerRadius, float minForce,
                          float maxForce);
void Phys_DrawDebugText(int context);
// The world's clock: last saved-pose time, simulated time, interpolation fraction, next step (ms).
int Phys_WorldPreviousTime(int worldIndex);
int Phys_WorldCurrentTime(int worldIndex);
float Phys_WorldFraction(int worldIndex);
int Phys_WorldStepMsec(int worldIndex);

// Objects: null when the body pool is full (a warning says so).
dxBody *Phys_ObjCreate(int worldIndex, const float *position, const float *quat, const float *velocity,
                       const PhysPreset *preset);
dxBody *Phys_ObjCreateAxis(int worldIndex, const float *position, const float (*axis)[3], const float *velocity,
                           const PhysPreset *preset);
dxBody *Phys_CreateBodyFromState(int worldIndex, const PhysObjectState *state);
void Phys_ObjDestroy(int worldIndex, dxBody *body);
void Phys_ObjSave(const dxBody *body, MemoryFile *memFile);
dxBody *Phys_ObjLoad(int worldIndex, MemoryFile *memFile);
void Phys_ObjAddGeomBox(int worldIndex, dxBody *body, const float *mins, const float *maxs);
void Phys_ObjAddGeomBoxRotated(int worldIndex, dxBody *body, const float *centre, const float *halfLengths,
                               const float (*axis)[3]);
void Phys_ObjAddGeomBrush(int worldIndex, dxBody *body, const cbrush_t *brush, const PhysMassProps *massProps);
void Phys_ObjAddGeomBrushModel(int worldIndex, dxBody *body, uint16_t modelIndex, const PhysMassProps *massProps);
void Phys_ObjAddGeomCylinder(int worldIndex, dxBody *body, const float *mins, const float *maxs);
void Phys_ObjAddGeomCylinderDirection(int worldIndex, dxBody *body, int axis, float radius, float halfHeight,
                                      const float *centre);
void Phys_ObjAddGeomCylinderRotated(int worldIndex, dxBody *body, int axis, float radius, float halfHeight,
                                    const float *centre, const float (*orientation)[3]);
void Phys_ObjAddGeomCapsule(int worldIndex, dxBody *body, int axis, float radius, float halfHeight,
                            const float *centre);
void Phys_ObjSetInertialTensor(dxBody *body, const PhysMassProps *massProps);
void Phys_ObjSetCollisionFromXModel(const XModel *model, int worldIndex, dxBody *body);
void Phys_ObjGetPosition(const dxBody *body, float *outOrigin, float (*outAxis)[3]);
void Phys_ObjGetCenterOfMass(const dxBody *body, float *out);
void Phys_ObjGetInterpolatedState(int worldIndex, const dxBody *body, float *outOrigin, float *outQuat);
void Phys_ObjSetOrientation(int worldIndex, dxBody *body, const float *origin, const float *quat);
void Phys_ObjSetVelocity(dxBody *body, const float *velocity);
void Phys_ObjSetAngularVelocity(dxBody *body, const float *rates);
void Phys_ObjSetAngularVelocityRaw(dxBody *body, const float *w);
void Phys_ObjSetContactCentroid(dxBody *body, const float *point);
void Phys_ObjAddForce(int worldIndex, dxBody *body, const float *position, const float *impulse);
void Phys_ObjBulletImpact(int worldIndex, dxBody *body, const float *hitPosition, const float *hitDirection,
                          float speed, float forceScale);
int Phys_ObjIsAsleep(const dxBody *body);

// Game joints, from fixed pools (192 hinges, 160 ball joints, 160 angular motors); null when the
// pool is empty (a warning says so) or the world holds no more joints.
void Phys_InitJoints();
dxJoint *Phys_CreateHinge(int worldIndex, dxBody *body1, dxBody *body2, const float *anchor, const float *axis,
                          float motorSpeed, float motorMaxForce, float lowStop, float highStop);
void Phys_SetHingeParams(int worldIndex, dxJoint *joint, float motorSpeed, float motorMaxForce, float lowStop,
                         float highStop);
dxJoint *Phys_CreateBallAndSocket(int worldIndex, dxBody *body1, dxBody *body2, const float *anchor);
dxJoint *Phys_CreateAngularMotor(int worldIndex, dxBody *body1, dxBody *body2, const float *anchor,
                                 const float (*axes)[3], const float *motorSpeed, const float *motorMaxForce,
                                 const float *lowStop, const float *highStop);
void Phys_SetAngularMotorParams(int worldIndex, dxJoint *joint, const float *motorSpeed, const float *motorMaxForce,
                                const float *lowStop, const float *highStop);
void Phys_JointDestroy(int worldIndex, dxJoint *joint);
