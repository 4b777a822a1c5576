// The maths, vector, string and value-test builtins of the script language: random numbers,
// trigonometry in degrees, rounding, vector and angle maths, substrings and tokens, and tests of
// values. Stateless but for the random generator.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/ar_math.h"
#include "core/arshared.h"
#include "core/common.h"
#include "script/scr_compiler.h"
#include "game/game.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"
#include "server/server.h"
#include "server/server_local.h"
#include "scrlib/scrlib_local.h"

namespace {

// Each builtin reads its arguments by index from the script VM, computes, and pushes its result
// with an Scr_Add call. Bad input raises a script error and returns before a result is pushed.
// Vector builtins share the small helpers Dot, Sub and GetTwoVectors, and the two line builtins
// share one projection routine. The entity tests go through GScr_EntityArg, which turns anything
// that is not a usable game entity into null, so they answer 0 instead of raising an error.
constexpr double DEG2RAD = 0.017453292519943295;
constexpr double RAD2DEG = 57.29577951308232;
// Length limit for the text that the substring, lower-case and token builtins build.
constexpr int SHORT_TEXT = 1024;
constexpr int WORLD_ENTITY_NUM = 1022;
constexpr int MAX_PLAYER_SLOTS = 64;

float Dot(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void Sub(const float *a, const float *b, float *out) {
  for (int k = 0; k < 3; ++k) out[k] = a[k] - b[k];
}

void GetTwoVectors(float *a, float *b) {
  Scr_GetVector(0, a);
  Scr_GetVector(1, b);
}

}  // namespace

void GScr_RandomInt() {
  const int max = Scr_GetInt(0);
  if (max <= 0) {
    Com_Printf(CON_CHANNEL_PARSERSCRIPT, "RandomInt parm: %d  ", max);
    Scr_Error("RandomInt parm must be positive integer.\n");
    return;
  }
  Scr_AddInt(irand(0, max));
}

void GScr_RandomFloat() { Scr_AddFloat(flrand(0.0f, Scr_GetFloat(0))); }

void GScr_RandomIntRange() {
  const int min = Scr_GetInt(0);
  const int max = Scr_GetInt(1);
  // Equal bounds are refused as well as reversed ones: 5 and 5 leave an empty range to draw from.
  if (min >= max) {
    Com_Printf(CON_CHANNEL_PARSERSCRIPT, "RandomIntRange parms: %d %d ", min, max);
    Scr_Error("RandomIntRange range must be positive integer.\n");
    return;
  }
  Scr_AddInt(irand(min, max));
}

void GScr_RandomFloatRange() {
  const float min = Scr_GetFloat(0);
  const float max = Scr_GetFloat(1);
  if (min >= max) {
    Com_Printf(CON_CHANNEL_PARSERSCRIPT, "Scr_RandomFloatRange parms: %d %d ", Scr_TruncateFloat(min),
               Scr_TruncateFloat(max));
    Scr_Error("Scr_RandomFloatRange range must be positive float.\n");
    return;
  }
  Scr_AddFloat(flrand(min, max));
}

// The degrees are scaled in double precision and narrowed to float only for the call.
void GScr_sin() { Scr_AddFloat(sinf(static_cast<float>(Scr_GetFloat(0) * DEG2RAD))); }
void GScr_cos() { Scr_AddFloat(cosf(static_cast<float>(Scr_GetFloat(0) * DEG2RAD))); }

void GScr_tan() {
  const float a = static_cast<float>(Scr_GetFloat(0) * DEG2RAD);
  const float c = cosf(a);
  if (c == 0.0f) {
    Scr_Error("divide by 0");
    return;
  }
  Scr_AddFloat(sinf(a) / c);
}

void GScr_asin() {
  const float x = Scr_GetFloat(0);
  // asinf has no real result outside -1 to 1 and would give NaN, so the script gets an error
  // instead. Both ends are allowed: 1 gives 90 degrees.
  if (x < -1.0f || x > 1.0f) {
    Scr_Errorf("%g out of range", x);
    return;
  }
  Scr_AddFloat(static_cast<float>(asinf(x) * RAD2DEG));
}

void GScr_acos() {
  const float x = Scr_GetFloat(0);
  if (x < -1.0f || x > 1.0f) {
    Scr_Errorf("%g out of range", x);
    return;
  }
  Scr_AddFloat(static_cast<float>(acosf(x) * RAD2DEG));
}

void GScr_atan() { Scr_AddFloat(static_cast<float>(atanf(Scr_GetFloat(0)) * RAD2DEG)); }

// Converts according to the argument's type: an integer passes through, a float is truncated and a
// string is parsed. Other types raise a parameter error that names the type.
void GScr_CastInt() {
  const int type = Scr_GetType(0);
  switch (type) {
    case VAR_INTEGER:
      Scr_AddInt(Scr_GetInt(0));
      break;
    case VAR_FLOAT:
      Scr_AddInt(Scr_TruncateFloat(Scr_GetFloat(0)));
      break;
    case VAR_STRING:
      // atoi reads leading digits and stops at the first other character, so "12abc" gives 12 and
      // "abc" gives 0 without an error.
      Scr_AddInt(atoi(Scr_GetString(0)));
      break;
    default:
      Scr_ParamError(0, va("cannot cast %s to int", var_typename[type]));
      break;
  }
}

void GScr_abs() { Scr_AddFloat(fabsf(Scr_GetFloat(0))); }

void GScr_min() {
  const float a = Scr_GetFloat(0);
  const float b = Scr_GetFloat(1);
  Scr_AddFloat(a <= b ? a : b);
}

void GScr_max() {
  const float a = Scr_GetFloat(0);
  const float b = Scr_GetFloat(1);
  Scr_AddFloat(a >= b ? a : b);
}

void GScr_floor() { Scr_AddFloat(floorf(Scr_GetFloat(0))); }
void GScr_ceil() { Scr_AddFloat(ceilf(Scr_GetFloat(0))); }
void GScr_sqrt() { Scr_AddFloat(sqrtf(Scr_GetFloat(0))); }

namespace {

// The line through arguments 0 and 1 and the point of argument 2: the start a, the direction d,
// p - a and the parameter t of the point's projection; false (after the error) when a = b.
bool GScr_LineToPoint(float *a, float *b, float *d, float *ap, float *t, const char *sameError) {
  float p[3];
  GetTwoVectors(a, b);
  Scr_GetVector(2, p);
  Sub(b, a, d);
  // The squared length of the line's direction is the divisor of t, so two equal points have to be
  // turned away before the division.
  const float dd = Dot(d, d);
  if (dd == 0.0f) {
    Scr_ParamError(0, sameError);
    return false;
  }
  // t is a fraction of the way from a to b, not a distance. With a = (0,0,0), b = (10,0,0) and p =
  // (5,3,0), the dot product is 50 and dd is 100, so t is 0.5.
  Sub(p, a, ap);
  *t = Dot(ap, d) / dd;
  return true;
}

}  // namespace

void GScr_VectorFromLineToPoint() {
  float a[3], b[3], d[3], ap[3], t;
  if (!GScr_LineToPoint(a, b, d, ap, &t, "The two points on the line must be different from each other")) return;
  // Taking the part along the line out of p - a leaves the perpendicular from the line to the
  // point. For p - a = (5,3,0), d = (10,0,0) and t = 0.5 this is (0,3,0). t is not limited here
  // because the line has no ends.
  const float r[3] = {ap[0] - d[0] * t, ap[1] - d[1] * t, ap[2] - d[2] * t};
  Scr_AddVector(r);
}

void GScr_PointOnSegmentNearestToPoint() {
  float a[3], b[3], d[3], ap[3], t;
  if (!GScr_LineToPoint(a, b, d, ap, &t, "Line segment must not have zero length")) return;
  // Outside 0 to 1 the projection lies beyond an end of the segment, and that end is the nearest
  // point. For a segment from (0,0,0) to (10,0,0), the point (-4,3,0) has t = -0.4 and gives the
  // start.
  if (t < 0.0f) {
    Scr_AddVector(a);
  } else if (t > 1.0f) {
    Scr_AddVector(b);
  } else {
    const float r[3] = {a[0] + d[0] * t, a[1] + d[1] * t, a[2] + d[2] * t};
    Scr_AddVector(r);
  }
}

void GScr_Distance() {
  float a[3], b[3], d[3];
  GetTwoVectors(a, b);
  Sub(a, b, d);
  Scr_AddFloat(sqrtf(Dot(d, d)));
}

// Saves the square root when a script only compares distances; the limit it compares with must
// then be squared too. Points 5 units apart give 25.
void GScr_DistanceSquared() {
  float a[3], b[3], d[3];
  GetTwoVectors(a, b);
  Sub(a, b, d);
  Scr_AddFloat(Dot(d, d));
}

// Ignores the height: (0,0,0) and (3,4,100) are 5 apart.
void GScr_Distance2D() {
  float a[3], b[3];
  GetTwoVectors(a, b);
  const float dx = a[0] - b[0];
  const float dy = a[1] - b[1];
  Scr_AddFloat(sqrtf(dx * dx + dy * dy));
}

void GScr_Length() {
  float v[3];
  Scr_GetVector(0, v);
  Scr_AddFloat(sqrtf(Dot(v, v)));
}

void GScr_LengthSquared() {
  float v[3];
  Scr_GetVector(0, v);
  Scr_AddFloat(Dot(v, v));
}

void GScr_Closer() {
  float ref[3], a[3], b[3], da[3], db[3];
  Scr_GetVector(0, ref);
  Scr_GetVector(1, a);
  Scr_GetVector(2, b);
  Sub(a, ref, da);
  Sub(b, ref, db);
  // Squared distances sort in the same order as the distances, so no root is needed. The result is
  // 1 only when the first point is strictly closer; a tie gives 0.
  Scr_AddInt(Dot(da, da) < Dot(db, db));
}

void GScr_VectorDot() {
  float a[3], b[3];
  GetTwoVectors(a, b);
  Scr_AddFloat(Dot(a, b));
}

void GScr_VectorNormalize() {
  if (Scr_GetNumParam() != 1) {
    Scr_Error("wrong number of arguments to vectornormalize!");
    return;
  }
  float v[3];
  Scr_GetVector(0, v);
  const float len = sqrtf(Dot(v, v));
  // A zero vector has no direction and is returned unchanged, which avoids a division by zero.
  if (len > 0.0f) {
    for (float &c : v) c /= len;
  }
  Scr_AddVector(v);
}

void GScr_VectorToAngles() {
  if (Scr_GetNumParam() != 1) {
    Scr_Error("wrong number of arguments to vectortoangle!");
    return;
  }
  float v[3], angles[3];
  Scr_GetVector(0, v);
  vectoangles(v, angles);
  Scr_AddVector(angles);
}

void GScr_VectorLerp() {
  if (Scr_GetNumParam() != 3) {
    Scr_Error("wrong number of arguments to vectorlerp");
    return;
  }
  float a[3], b[3];
  GetTwoVectors(a, b);
  const float t = Scr_GetFloat(2);
  // t is not limited to 0 to 1. From 0 to 10, a t of 0.25 gives 2.5 and a t of 1.5 runs past the
  // end to 15.
  const float r[3] = {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
  Scr_AddVector(r);
}

void GScr_AnglesToForward() {
  float angles[3], out[3];
  Scr_GetVector(0, angles);
  AngleVectors(angles, out, nullptr, nullptr);
  Scr_AddVector(out);
}

void GScr_AnglesToRight() {
  float angles[3], out[3];
  Scr_GetVector(0, angles);
  AngleVectors(angles, nullptr, out, nullptr);
  Scr_AddVector(out);
}

void GScr_AnglesToUp() {
  float angles[3], out[3];
  Scr_GetVector(0, angles);
  AngleVectors(angles, nullptr, nullptr, out);
  Scr_AddVector(out);
}

void GScr_CombineAngles() {
  float a[3], b[3], out[3];
  vec3_t axisA[3], axisB[3], product[3];
  GetTwoVectors(a, b);
  AnglesToAxis(a, axisA);
  AnglesToAxis(b, axisB);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      // Each row of b's axes is rebuilt from the rows of a's axes, so b is applied within the
      // frame of a. The order matters: swapping the two arguments generally gives other angles.
      // When b is all zeros its axes are the identity and the product is simply a's axes.
      product[r][c] = axisB[r][0] * axisA[0][c] + axisB[r][1] * axisA[1][c] + axisB[r][2] * axisA[2][c];
    }
  }
  AxisToAngles(product, out);
  Scr_AddVector(out);
}

void GScr_IsSubStr() { Scr_AddInt(strstr(Scr_GetString(0), Scr_GetString(1)) != nullptr); }

// Returns the characters from start up to, but not including, end; without a third argument it
// runs to the end of the text. "abcdef" with 2 and 4 gives "cd". An end beyond the text is cut off
// there, and a start outside the text or an end not after start gives an empty string.
void GScr_GetSubStr() {
  const std::string text = Scr_GetString(0);
  const int len = static_cast<int>(text.size());
  const int start = Scr_GetInt(1);
  const int end = Scr_GetNumParam() > 2 ? Scr_GetInt(2) : len;
  std::string out;
  if (start >= 0 && start < len) {
    for (int i = start; i < end && i < len; ++i) {
      if (out.size() >= SHORT_TEXT) {
        Scr_Error("string too long");
        return;
      }
      out += text[static_cast<size_t>(i)];
    }
  }
  Scr_AddString(out.c_str());
}

void GScr_ToLower() {
  std::string text = Scr_GetString(0);
  if (text.size() >= SHORT_TEXT) {
    Scr_Error("string too long");
    return;
  }
  for (char &c : text) {
    // Changes the letters A to Z only; other bytes, accented letters among them, stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  Scr_AddString(text.c_str());
}

void GScr_StrTok() {
  // Copies, so that nothing depends on the argument strings while the result is built.
  const std::string text = Scr_GetString(0);
  const std::string delims = Scr_GetString(1);
  // The array is made before any token is found, so an empty text, or one of delimiters alone,
  // returns an empty array. Each Scr_AddString must be followed by Scr_AddArray, which moves the
  // pushed string into the array.
  Scr_MakeArray();
  std::string token;
  for (char c : text) {
    // Each character of delims separates on its own; they do not form one long separator. "a,,b;c"
    // with ",;" gives a, b and c, since a run of delimiters adds no empty tokens.
    if (delims.find(c) == std::string::npos) {
      token += c;
      if (token.size() >= SHORT_TEXT) {
        Scr_Error("string too long");
        return;
      }
      continue;
    }
    if (!token.empty()) {
      Scr_AddString(token.c_str());
      Scr_AddArray();
      token.clear();
    }
  }
  // The last token has no delimiter after it to store it, so it is added here.
  if (!token.empty()) {
    Scr_AddString(token.c_str());
    Scr_AddArray();
  }
}

void GScr_IsDefined() {
  const int type = Scr_GetType(0);
  if (type == VAR_POINTER) {
    const int pointerType = Scr_GetPointerType(0);
    // A reference whose entity was removed or whose thread has ended still has pointer type, so it
    // must be tested separately to count as undefined.
    Scr_AddInt(pointerType != VAR_DEAD_ENTITY && pointerType != VAR_DEAD_THREAD);
    return;
  }
  Scr_AddInt(type != VAR_UNDEFINED);
}

void GScr_IsPlayerNumber() {
  const int n = Scr_GetInt(0);
  // Tests only the range 0 to 63, not whether a player holds that slot.
  Scr_AddInt(n >= 0 && n < MAX_PLAYER_SLOTS);
}

void GScr_WorldEntNumber() { Scr_AddInt(WORLD_ENTITY_NUM); }

void GScr_GetArrayKeys() {
  // The pointer type is asked for only after the value is known to be a pointer; the order of the
  // two tests has to stay.
  if (Scr_GetType(0) != VAR_POINTER || Scr_GetPointerType(0) != VAR_ARRAY) {
    Scr_ParamError(0, va("Parameter (%s) must be an array", Scr_GetTypeName(0)));
    return;
  }
  Scr_AddArrayKeys(Scr_GetObject(0));
}

void GScr_SpawnStruct() { Scr_AddStruct(); }
void GScr_ResetTimeout() { Scr_ResetTimeout(); }

namespace {

constexpr unsigned int ENTITY_CLASS = 0;

// The game entity argument 0 refers to, or null when it is no entity (or no game runs).
gentity_s *GScr_EntityArg() {
  if (Scr_GetType(0) != VAR_POINTER || Scr_GetPointerType(0) != VAR_ENTITY) return nullptr;
  const scr_entref_t ref = Scr_GetEntityRef(0);
  // Entity numbers have a meaning only within their class, so HUD elements and other classes are
  // turned away. The number and the entity array are checked before the lookup uses them.
  if (ref.classnum != ENTITY_CLASS || ref.entnum >= MAX_GENTITIES_GAME || !sv.gentities) return nullptr;
  return SV_GentityNum(ref.entnum);
}

}  // namespace

void GScr_IsAlive() {
  const gentity_s *ent = GScr_EntityArg();
  // A null entity gives 0, so a script may pass any value here without checking it first.
  Scr_AddInt(ent && ent->health > 0);
}

void GScr_IsPlayer() {
  const gentity_s *ent = GScr_EntityArg();
  Scr_AddInt(ent && ent->client);
}

void GScr_GetEntByNum() {
  const int n = Scr_GetInt(0);
  // A number out of range or a free slot pushes no result and raises no error. The range test must
  // come before SV_GentityNum is called with the number.
  if (n < 0 || n >= MAX_GENTITIES_GAME || !sv.gentities || !SV_GentityNum(n)->r.slotInUse) return;
  Scr_AddEntityNum(n, ENTITY_CLASS);
}

void GScr_GetTime() { Scr_AddInt(G_GetLevelTime()); }
void GScr_GetStartTime() { Scr_AddInt(G_GetLevelStartTime()); }

void GScr_GetEntityNumber(scr_entref_t entref) {
  const gentity_s *ent = VM_GetGEntityForEntRef(entref);
  if (ent) Scr_AddInt(entref.entnum);
}
