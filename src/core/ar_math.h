// The shared maths library: vectors, angles, bounds, planes, byte directions, 3x3 axes and 4x3
// transforms, quaternions, the two game random-number generators, colour constants and the packed
// vector forms of model data. Free functions on caller storage: any thread may call them, except
// the random-number generators, whose states are unlocked globals drawn from on the main thread.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/q_shared.h"

// A 3x3 matrix of rows; an axis is one whose rows are forward, left and up. Vectors are rows, so
// v x M takes local coordinates into world coordinates.
typedef vec3_t Matrix33[3];
// Three rotation rows, then the translation row: p transforms as p x rotation + translation.
typedef vec3_t Matrix43[4];

// Plane record shared with the collision model; its 20-byte layout is fixed by the map data.
struct cplane_s {
  float normal[3];
  float dist;
  byte type;      // 0, 1, 2: the plane is along x, y, z; 3 and above: any other
  byte signbits;  // bit 0 set when normal x < 0, bit 1 for y, bit 2 for z
  byte pad[2];
};
typedef cplane_s cplane_t;
static_assert(sizeof(cplane_t) == 20, "plane record of the map data");

// An empty box has these bounds on every axis (larger than any world coordinate).
constexpr float BOUNDS_EMPTY_MIN = 131072.0f;
constexpr float BOUNDS_EMPTY_MAX = -131072.0f;

// Number of byte directions; a direction travels to clients as an index below this.
enum { NUMVERTEXNORMALS = 162 };

extern const vec3_t vec3_origin;
extern const vec3_t bytedirs[NUMVERTEXNORMALS];
extern const float identityMatrix44[4][4];

// ---- vectors ----
// The lengths, normalizing and blending that movement runs many times a step are inline.
inline float VectorLength(const float *v) { return sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
inline float Vec2Length(const float *v) { return sqrtf(v[0] * v[0] + v[1] * v[1]); }
float VectorLengthSquared(const float *v);
float Vec4LengthSq(const float *v);
float Abs(const float *v);
float Vec2Normalize(float *v);
inline float Vec3Normalize(float *v) {
  const float length = VectorLength(v);
  if (length != 0.0f) {
    const float inv = 1.0f / length;
    v[0] *= inv;
    v[1] *= inv;
    v[2] *= inv;
  }
  return length;
}
float Vec4Normalize(float *v);
inline float Vec3NormalizeTo(const float *v, float *out) {
  const float length = VectorLength(v);
  const double divisor = length != 0.0f ? (double)length : 1.0;
  out[0] = (float)(v[0] / divisor);
  out[1] = (float)(v[1] / divisor);
  out[2] = (float)(v[2] / divisor);
  return length;
}
float Vec2NormalizeTo(const float *v, float *out);
float VectorNormalize2(const float *v, float *out);
void VectorInverse(float *v);
int VectorCompare(const float *a, const float *b);
int VecNCompareCustomEpsilon(const float *a, const float *b, float epsilon, int n);
int Vec3IsNormalized(const float *v);
int Vec4IsNormalized(const float *v);
float Distance(const float *a, const float *b);
float VectorDistance(const float *a, const float *b);
float Vec3DistanceSq(const float *a, const float *b);
float Vec2Distance(const float *a, const float *b);
float Vec2DistanceSq(const float *a, const float *b);
float vec2_maxabs(const float *v);
void Vec3Cross(const float *a, const float *b, float *out);
inline void Vec3Lerp(const float *a, const float *b, float t, float *out) {
  for (int i = 0; i < 3; ++i) out[i] = a[i] + (b[i] - a[i]) * t;
}
void Vec4Lerp(const float *a, const float *b, float t, float *out);
void ProjectPointOnPlane(const float *v, const float *normal, float *out);
void ProjectPointOntoVector(const float *point, const float *start, const float *end, float *out);
void PerpendicularVector(const float *v, float *out);
void VectorAngleMultiply(float *v, float angle);
float ColorNormalize(const float *rgb, float *out);
void Sys_SnapVector(float *v);
float Ar_rint(float x);
float Ar_acos(float x);
// Parameters s and t of the points p1 + s*dir1 and p2 + t*dir2 where two lines come closest.
void ClosestApproachOfTwoLines(const float *p1, const float *dir1, const float *p2,
                               const float *dir2, float *s, float *t);

// ---- angles (degrees; pitch, yaw, roll) and directions ----
void vectoangles(const float *v, float *angles);
void Math_VectorToAngles(const float *v, float *angles);
float vectoyaw(const float *v);
float vectosignedyaw(const float *v);
float vectopitch(const float *v);
float vectosignedpitch(const float *v);
void AngleVectors(const float *angles, float *forward, float *right, float *up);
void Math_AnglesToVectors(const float *angles, float *forward, float *right, float *up);
void YawVectors(float yaw, float *forward, float *right);
void YawVectors2D(float yaw, float *forward, float *right);
float PitchForYawOnNormal(float yaw, const float *normal);
void NearestPitchAndYawOnPlane(const float *angles, const float *normal, float *out);
void AddLeanToPosition(float *position, float yaw, float leanFraction, float rollScale,
                       float distance);
float AngleNormalize360(float angle);
float AngleNormalize180(float angle);
float AngleDelta(float a, float b);
void AnglesSubtract(const float *a, const float *b, float *out);
void SnapAngles(float *angles);
float DiffTrack(float target, float current, float rate, float time);
float DiffTrackAngle(float target, float current, float rate, float time);
float LinearTrack(float target, float current, float rate, float time);
float LinearTrackAngle(float target, float current, float rate, float time);
int DirToByte(const float *dir);
void ByteToDir(int index, float *out);

// ---- bounds and planes ----
void ClearBounds(float *mins, float *maxs);
void AddPointToBounds(const float *point, float *mins, float *maxs);
void ExpandBounds(const float *mins, const float *maxs, float *outMins, float *outMaxs);
void ExtendBounds(float *mins, float *maxs, const float *move);
float RadiusFromBounds(const float *mins, const float *maxs);
void ShrinkBoundsToHeight(float *mins, float *maxs);
void ExpandBoundsToWidth(float *mins, float *maxs);
int BoxDistSqrdExceeds(const float *mins, const float *maxs, const float *point, float limit);
// 1 in front, 2 behind, 3 crossing.
int BoxOnPlaneSide(const float *mins, const float *maxs, const cplane_t *plane);
// plane: a Vec4 (normal, distance). 0 when the points do not span a plane.
int PlaneFromPoints(float *plane, const float *a, const float *b, const float *c);
// Each plane is at least 4 floats: normal then distance (a cplane_t qualifies).
int IntersectPlanes(const float *const *planes, float *out);
void SnapPointToIntersectingPlanes(const float *const *planes, float *point, float snapGrid,
                                   float snapEpsilon);

// ---- packed vectors of model data ----
// Unit vector: bytes x, y, z and a scale index, from the lowest.
void Vec3UnpackUnitVec(uint32_t packed, float *out);
uint32_t Vec3PackUnitVec(const float *vector);
// Texture coordinates: first in the high 16 bits, second in the low 16, half-float-like each.
void Vec2UnpackTexCoords(uint32_t packed, float *out);
uint32_t Vec2PackTexCoords(const float *coords);

// ---- axes and transforms ----
void AnglesToAxis(const float *angles, vec3_t axis[3]);
void CreateRotationMatrix(const float *angles, vec3_t matrix[3]);
void YawToAxis(float yaw, vec3_t axis[3]);
void AxisClear(vec3_t axis[3]);
void MatrixIdentity33(vec3_t m[3]);
void MatrixIdentity44(float m[4][4]);
void AxisCopy(const vec3_t in[3], vec3_t out[3]);
// The products below may write over one of their inputs.
void MatrixMultiply(const vec3_t a[3], const vec3_t b[3], vec3_t out[3]);
void MatrixMultiply43(const vec3_t a[4], const vec3_t b[4], vec3_t out[4]);
void MatrixTranspose(const vec3_t in[3], vec3_t out[3]);
void MatrixTransformVector(const float *v, const vec3_t m[3], float *out);
void AxisTransformVec3(const vec3_t axis[3], const float *v, float *out);
void MatrixTransformVector43(const float *v, const vec3_t m[4], float *out);
void MatrixTransposeTransformVector(const float *v, const vec3_t m[3], float *out);
void MatrixTransposeTransformVector43(const float *v, const vec3_t m[4], float *out);
void RotatePoint(float *v, const vec3_t m[3]);
void MatrixInverseOrthogonal43(const vec3_t in[4], vec3_t out[4]);
void AxisToAngles(const vec3_t axis[3], float *angles);

// ---- quaternions (x, y, z, w; w the scalar part) ----
void QuatToAxis(const float *q, vec3_t axis[3]);
void AxisToQuat(const vec3_t axis[3], float *q);
void AnglesToQuat(const float *angles, float *q);
void UnitQuatToForward(const float *q, float *out);
float RotationToYaw(const float *zw);
void QuatLerp(const float *a, const float *b, float t, float *out);
void QuatSlerp(const float *a, const float *b, float t, float *out);

// ---- random numbers (main thread only) ----
extern uint32_t sRandSeed;  // state of ms_rand
extern uint32_t holdrand;   // state of flrand and irand
void ms_srand(uint32_t seed);
int ms_rand();
float randomf();
float crandom();
void Rand_Init(uint32_t seed);
float flrand(float min, float max);
int irand(int min, int max);

// ---- colours (red, green, blue, alpha) ----
extern const vec4_t colorBlack;
extern const vec4_t colorRed;
extern const vec4_t colorDkRed;
extern const vec4_t colorLtGreen;
extern const vec4_t colorDkGreen;
extern const vec4_t colorLtBlue;
extern const vec4_t colorYellow;
extern const vec4_t colorMdYellow;
extern const vec4_t colorMagenta;
extern const vec4_t colorLtCyan;
extern const vec4_t colorDkCyan;
extern const vec4_t colorMdGrey;
extern const vec4_t colorOrange;
extern const vec4_t colorWhiteFaded;
extern const vec4_t colorRedFaded;
extern const vec4_t colorWhite;
extern const vec4_t colorMdRed;
extern const vec4_t colorGreen;
extern const vec4_t colorMdGreen;
extern const vec4_t colorBlue;
extern const vec4_t colorMdBlue;
extern const vec4_t colorDkYellow;
extern const vec4_t colorLtYellow;
extern const vec4_t colorCyan;
extern const vec4_t colorMdCyan;
extern const vec4_t colorLtGrey;
extern const vec4_t colorDkGrey;
extern const vec4_t colorLtOrange;
extern const vec4_t colorGreenFaded;
