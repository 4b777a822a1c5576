// What clients show and play, and the damage scripts deal in a radius: one-shot events on
// temporary event entities, effect entities, configstrings for ambient sound, fog and vision,
// reliable server commands for music, radius damage and grenade detonation.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "bg/bg.h"
#include "bg/bg_weapondef.h"
#include "bg/bg_weapons.h"
#include "collision/collision.h"
#include "core/ar_math.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_conststrings.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "server/server.h"
#include "server/sv_client.h"

namespace {

// Event numbers passed to G_TempEntity or G_AddEvent below. The meaning of eventParm and the event
// words depends on the number, so a number and the code that fills its fields must change
// together.
enum {
  EV_SOUND_ALIAS_AS_MASTER = 4,
  EV_GRENADE_EXPLODE = 45,
  EV_PLAY_FX = 55,
  EV_PLAY_FX_ON_TAG = 56,
  EV_PHYS_EXPLOSION_SPHERE = 57,
  EV_PHYS_EXPLOSION_CYLINDER = 58,
  EV_PHYS_EXPLOSION_JOLT = 59,
  EV_PHYS_JITTER = 60,
  EV_EARTHQUAKE = 61,
};

constexpr int CS_AMBIENT = 821;
constexpr int CS_VISION_NAKED = 824;
constexpr int CS_VISION_NIGHT = 825;
// An effect id is an offset into this range: id 5 has its name in configstring 1603. With ids
// below EFFECT_COUNT the names end at 1697, right before the first tag string at 1698.
constexpr int CS_EFFECT_NAMES = 1598;
constexpr int CS_EFFECT_TAGS = 1698;
constexpr int EFFECT_TAG_COUNT = 256;
constexpr int EFFECT_COUNT = 100;
constexpr int MOD_EXPLOSIVE = 14;
constexpr int MASK_GRENADE_SURFACE = 0x811;
constexpr int SURF_TYPE_SHIFT = 20;
constexpr int SURF_TYPE_BITS = 0x1f;
constexpr int STOP_SOUND_BROADCAST_MS = 300;
// Natural logarithm of 2, which turns a half distance into an exponential density in
// GScr_SetExpFog.
constexpr float LN2 = 0.6931472f;
constexpr float SMALLEST_NORMAL_FLOAT = 1.1754944e-38f;
// Kept below INT_MAX (2147483647), so a clamped damage value still fits an int when it is
// converted.
constexpr float MAX_SCRIPT_DAMAGE = 1.0e9f;

// A script's number as an int: beyond the int range it saturates, not a number is 0.
int SaturatedInt(double value) {
  // Not a number is the one value that differs from itself. It has to be caught first, because
  // both range tests below are false for it and it would reach the cast.
  if (value != value) return 0;
  // Both int limits are exact as doubles, so these tests leave only values that the cast can
  // represent. Casting a value outside the int range is undefined.
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(value);
}

// Rounds to the nearest millisecond: 0.25 gives 250 and 0.0004 gives 0. A tiny negative such as
// -0.0004 also becomes 0, so callers that refuse negative times let it through.
int SecondsToMs(float seconds) { return SaturatedInt(floorf(seconds * 1000.0f + 0.5f)); }

// A level time some milliseconds from now, kept within the int range.
int LevelTimeAfter(int ms) { return SaturatedInt(static_cast<double>(level.time) + ms); }

// Damage as the game deals it: whole points within the int range (not a number deals none).
float DamageArgument(unsigned int arg) {
  const float damage = Scr_GetFloat(arg);
  // Tested before the clamp, since std::clamp would hand not a number back unchanged.
  if (damage != damage) return 0.0f;
  return std::clamp(damage, -MAX_SCRIPT_DAMAGE, MAX_SCRIPT_DAMAGE);
}

// The effect's name for error texts (its configstring).
std::string EffectName(int id) {
  // Without this test an id outside the range would name some other configstring: id 100 would
  // read 1698, the first effect tag string.
  if (id <= 0 || id >= EFFECT_COUNT) return "<effect was not successfully loaded>";
  char name[1024];
  SV_GetConfigstring(CS_EFFECT_NAMES + id, name, sizeof(name));
  return name;
}

// A direction argument normalised into out; false after the parameter error for a zero vector.
bool ReadDirection(unsigned int arg, const char *caller, const char *which, int id, float *out) {
  Scr_GetVector(arg, out);
  // Vec3Normalize works in place and returns the length the vector had, so 0 means the script gave
  // no direction at all.
  if (Vec3Normalize(out) != 0.0f) return true;
  Scr_ParamError(arg, GScr_Format("%s called with (0 0 0) %s direction (effect = %s)\n", caller, which, EffectName(id).c_str()));
  return false;
}

// The angles of an effect from its optional forward and up arguments (0 for absent); false after
// an error.
bool SetFxAngles(const char *caller, int id, unsigned int forwardArg, unsigned int upArg, float *angles) {
  if (!forwardArg) {
    // Without a forward argument the effect points straight up: pitch 270 equals -90, and negative
    // pitch looks upward.
    angles[0] = 270.0f;
    angles[1] = 0.0f;
    angles[2] = 0.0f;
    return true;
  }
  float axis[3][3];
  if (!ReadDirection(forwardArg, caller, "forward", id, axis[0])) return false;
  if (!upArg) {
    vectoangles(axis[0], angles);
    return true;
  }
  float up[3];
  if (!ReadDirection(upArg, caller, "up", id, up)) return false;
  // Removes from up the part that lies along forward, so the two become perpendicular. Forward (1
  // 0 0) with up (0.6 0 0.8) gives along = 0.6 and leaves (0 0 0.8), which normalises to (0 0 1).
  const float along = axis[0][0] * up[0] + axis[0][1] * up[1] + axis[0][2] * up[2];
  for (int i = 0; i < 3; ++i) axis[2][i] = up[i] - axis[0][i] * along;
  // Parallel vectors leave nothing after the subtraction, and then the roll around forward cannot
  // be determined.
  if (Vec3Normalize(axis[2]) == 0.0f) {
    Scr_Error("forward and up vectors are the same direction or exact opposite directions");
    return false;
  }
  // Up cross forward gives the left axis, (0 1 0) in the example above. The order of the operands
  // matters: swapping them would mirror the axes.
  Vec3Cross(axis[2], axis[0], axis[1]);
  AxisToAngles(axis, angles);
  return true;
}

// A new linked effect entity of the type at the origin with the effect's angles; null after an
// error (nothing is spawned then).
gentity_s *SpawnEffectEntity(int type, int id, const float *origin, const float *angles) {
  gentity_s *ent = G_Spawn();
  ent->s.eType = type;
  G_EntityPassRecheck(ent);
  ent->r.svFlags |= SVF_BROADCAST;
  // The id travels in eight bits, which holds all valid ids because they stay below EFFECT_COUNT
  // (100).
  ent->s.un1 = id & 0xff;
  G_SetOrigin(ent, origin);
  G_SetAngle(ent, angles);
  // Linking follows the origin and the angles, so the entity enters the world at its final place.
  SV_LinkEntity(ent);
  return ent;
}

// Both bounds are inclusive. On a wrong count the script error is already raised here, so the
// caller has only to return.
bool ParamCountIn(unsigned int low, unsigned int high, const char *usage = "Incorrect number of parameters") {
  const unsigned int count = Scr_GetNumParam();
  if (count >= low && count <= high) return true;
  Scr_Error(usage);
  return false;
}

// The physics events: origin, outer radius, inner radius; the event entity, or null after an error.
gentity_s *PhysicsEvent(int event, unsigned int argCount) {
  if (Scr_GetNumParam() != argCount) {
    Scr_Error("Incorrect number of parameters");
    return nullptr;
  }
  float origin[3];
  Scr_GetVector(0, origin);
  const int outer = Scr_GetInt(1);
  const float inner = Scr_GetFloat(2);
  if (inner < 0.0f) {
    Scr_ParamError(2, "Radius is negative");
    return nullptr;
  }
  // Equal radii are accepted; only an inner radius beyond the outer one is an error.
  if (inner > static_cast<float>(static_cast<unsigned int>(outer))) {
    Scr_Error("Inner radius is outside the outer radius");
    return nullptr;
  }
  // The event entity is made after all checks in this function, so a refused call leaves none
  // behind.
  gentity_s *ent = G_TempEntity(origin, event);
  ent->s.eventParm = outer;
  // The outer radius goes in eventParm and the inner one in word 0 as raw float bits. Callers
  // therefore put their own values from word 1 onward.
  memcpy(&ent->s.lerp.u.anonymous.data[0], &inner, sizeof(inner));
  return ent;
}

// Copies the four bytes of the float without converting it, so 1.0 is stored as 0x3f800000. An
// assignment to an integer word would cut off the fraction instead.
void SetEventWord(gentity_s *ent, int word, float value) { memcpy(&ent->s.lerp.u.anonymous.data[word], &value, 4); }

// A fade time argument in ms (0 when absent); false after the error for a negative one.
bool ReadFade(unsigned int arg, const char *negative, int *ms) {
  *ms = Scr_GetNumParam() > arg ? SecondsToMs(Scr_GetFloat(arg)) : 0;
  // The test is on the rounded time, so a negative fade that rounds to 0 counts as no fade.
  if (*ms >= 0) return true;
  Scr_Error(negative);
  return false;
}

void VisionSet(int configstring, const char *usage) {
  if (!ParamCountIn(1, 2, usage)) return;
  const char *name = Scr_GetString(0);
  // The transition takes one second when the script gives no time.
  const int ms = Scr_GetNumParam() > 1 ? SecondsToMs(Scr_GetFloat(1)) : 1000;
  // The name is put in quotes and followed by the time in milliseconds: a 2.5 second change ends
  // in 2500.
  SV_SetConfigstring(configstring, GScr_Format("\"%s\" %i", name, ms));
}

// The optional argument as given, or false when it is absent or undefined.
bool Given(unsigned int arg) { return Scr_GetNumParam() > arg && Scr_GetType(arg) != VAR_UNDEFINED; }

// Shared by the plain function, which has no inflictor, and the entity method, which passes its
// entity. Attacker, means of death and weapon are optional, and undefined counts as absent, so a
// script can skip one and still give the next.
void RadiusDamage(gentity_s *inflictor) {
  float origin[3];
  Scr_GetVector(0, origin);
  const float range = Scr_GetFloat(1);
  const float maxDamage = DamageArgument(2);
  const float minDamage = DamageArgument(3);
  // Damage without a named attacker is credited to the world entity.
  gentity_s *attacker = Given(4) ? Scr_GetEntity(4) : &g_entities[ENTITYNUM_WORLD_GAME];
  if (!attacker) return;
  const int mod = Given(5) ? G_MeansOfDeathFromScriptParam(5) : MOD_EXPLOSIVE;
  const int weapon = Given(6) ? G_GetWeaponIndexForName(Scr_GetString(6)) : -1;
  // The script's setting is copied into the active flag just for this call and cleared right after
  // it. Leaving the flag set would carry the setting over to radius damage dealt by other code.
  level.radiusDamageIgnoresPlayers = level.playerIgnoreRadiusDamage;
  G_RadiusDamage(origin, inflictor, attacker, maxDamage, minDamage, range, 1.0f, nullptr, inflictor, mod, weapon);
  level.radiusDamageIgnoresPlayers = 0;
}

// The sound event of an entity's sound method, at its origin and seen by everyone.
gentity_s *SoundEvent(gentity_s *ent, int event) {
  // Reads the alias from argument 0, so the sound methods that use this must keep the alias as
  // their first parameter.
  const int alias = G_SoundAliasIndex(Scr_GetString(0));
  gentity_s *tempEnt = G_TempEntity(ent->r.worldOrigin, event);
  tempEnt->r.svFlags |= SVF_BROADCAST;
  tempEnt->s.eventParm = alias & 0xff;
  return tempEnt;
}

// The event is created before the parameter count is checked, so surplus arguments raise the error
// after the event entity exists.
void PlaySoundMethod(scr_entref_t entref, int event, const char *name) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (!ent) return;
  SoundEvent(ent, event);
  const unsigned int count = Scr_GetNumParam();
  if (count != 1) Scr_Errorf("%s has %d parameters.  There should be exactly one.", name, static_cast<int>(count));
}

// The player argument of the team and player sound methods; null after the object error.
gentity_s *PlayerArgument(unsigned int arg) {
  gentity_s *player = Scr_GetEntity(arg);
  if (!player) return nullptr;
  if (player->client) return player;
  Scr_ObjectError(GScr_Format("entity %i is not a player", player->s.number));
  return nullptr;
}

// A set bit withholds the entity from that client, so clearing it lets the client receive it.
// Client 37 is bit 5 of word 1 (37 >> 5 = 1, 37 & 31 = 5).
void ClearClientBit(gentity_s *ent, int clientNum) { ent->r.clientMask[clientNum >> 5] &= ~(1u << (clientNum & 31)); }

}  // namespace

// Two static buffers are used in turn, so a result survives one further call and is overwritten by
// the second. It can be an argument of one enclosing GScr_Format, but the pointer must not be kept
// for later.
const char *GScr_Format(const char *fmt, ...) {
  static char buffers[2][VA_BUFFER_SIZE];
  static int next = 0;
  char *buffer = buffers[next];
  next ^= 1;
  va_list args;
  va_start(args, fmt);
  const int length = vsnprintf(buffer, VA_BUFFER_SIZE, fmt, args);
  va_end(args);
  // Text that is too long is cut to the buffer and still terminated. A negative result is a
  // formatting failure, for which the caller gets an empty string.
  if (length < 0) buffer[0] = 0;
  return buffer;
}

// ---- Effects ----

void GScr_PlayFX() {
  if (!ParamCountIn(2, 4)) return;
  const int id = Scr_GetInt(0);
  float origin[3], angles[3];
  Scr_GetVector(1, origin);
  const unsigned int count = Scr_GetNumParam();
  // Index 0 can mean "absent" because argument 0 is the effect id. With three arguments forward is
  // 2 and up is 0; with four, up is 3.
  if (!SetFxAngles("playFx", id, count > 2 ? 2 : 0, count > 3 ? 3 : 0, angles)) return;
  gentity_s *ent = G_TempEntity(origin, EV_PLAY_FX);
  ent->s.eventParm = id & 0xff;
  // The angles travel in the base of the angle trajectory, apart from the origin given to
  // G_TempEntity.
  memcpy(ent->s.lerp.apos.trBase, angles, sizeof(angles));
}

void GScr_PlayFXOnTag() {
  if (Scr_GetNumParam() != 3) {
    Scr_Error("Incorrect number of parameters");
    return;
  }
  const int id = Scr_GetInt(0);
  // Besides refusing unknown effects, this keeps the id within 1 to 99, which the two-digit prefix
  // of the tag string below relies on.
  if (id <= 0 || id >= EFFECT_COUNT) {
    Scr_ParamError(0, GScr_Format("effect id %i is invalid\n", id));
    return;
  }
  gentity_s *ent = Scr_GetEntity(1);
  if (!ent) return;
  if (!ent->model) {
    Scr_ParamError(1, "cannot play fx on entity with no model");
    return;
  }
  // The tag is looked up in lower case, so the script's spelling may use capitals.
  const unsigned int tag = Scr_GetConstLowercaseString(2);
  const char *tagName = SL_ConvertToString(static_cast<int>(tag));
  if (strchr(tagName, '"')) {
    Scr_ParamError(2, "cannot use \" characters in tag names\n");
    return;
  }
  // A negative index means the model has no such bone. Checking before the configstring is looked
  // up keeps misspelt tags from using up the 256 tag slots.
  if (SV_DObjGetBoneIndex(ent, tag) < 0) {
    SV_DObjDumpInfo(ent);
    Scr_ParamError(2, GScr_Format("tag '%s' does not exist on entity with model '%s'", tagName,
                         SL_ConvertToString(static_cast<int>(G_ModelName(ent->model)))));
    return;
  }
  // Effect and tag share one string: id 7 on tag_origin is "07tag_origin". The same pair finds its
  // existing slot again, and the event carries that slot rather than the effect id.
  const int slot = G_FindConfigstringIndex(GScr_Format("%02d%s", id, tagName), CS_EFFECT_TAGS, EFFECT_TAG_COUNT, 1, nullptr);
  G_AddEvent(ent, EV_PLAY_FX_ON_TAG, static_cast<unsigned int>(slot));
}

void GScr_PlayLoopedFX() {
  if (!ParamCountIn(3, 6)) return;
  const unsigned int count = Scr_GetNumParam();
  const int id = Scr_GetInt(0);
  const float repeat = Scr_GetFloat(1);
  float origin[3], angles[3];
  Scr_GetVector(2, origin);
  // A cull distance of 0 is sent when the script gives none.
  const float cullDist = count > 3 ? Scr_GetFloat(3) : 0.0f;
  if (!SetFxAngles("playLoopedFx", id, count > 4 ? 4 : 0, count > 5 ? 5 : 0, angles)) return;
  // The check is on the rounded period: 0.0004 seconds becomes 0 and is refused, while 0.0006
  // becomes 1 ms and passes.
  const int period = SecondsToMs(repeat);
  if (period <= 0) {
    Scr_ParamError(1, GScr_Format("%s (effect = %s)\n", "playLoopedFx called with repeat < 0.001 seconds", EffectName(id).c_str()));
    return;
  }
  gentity_s *ent = SpawnEffectEntity(ET_LOOP_FX, id, origin, angles);
  ent->s.lerp.u.loopFx.cullDist = cullDist;
  ent->s.lerp.u.loopFx.period = period;
  Scr_AddEntity(ent);
}

void GScr_SpawnFx() {
  if (!ParamCountIn(2, 4)) return;
  const unsigned int count = Scr_GetNumParam();
  const int id = Scr_GetInt(0);
  float origin[3], angles[3];
  Scr_GetVector(1, origin);
  if (!SetFxAngles("spawnFx", id, count > 2 ? 2 : 0, count > 3 ? 3 : 0, angles)) return;
  // The entity is returned to the script, which can later hand it to GScr_TriggerFX to set its
  // time.
  Scr_AddEntity(SpawnEffectEntity(ET_FX, id, origin, angles));
}

void GScr_TriggerFX() {
  if (!ParamCountIn(1, 2)) return;
  gentity_s *ent = Scr_GetEntity(0);
  if (!ent) return;
  // Looped effects have the type ET_LOOP_FX and are refused here too; the entities of GScr_SpawnFx
  // pass.
  if (ent->s.eType != ET_FX) {
    Scr_ParamError(0, "entity wasn't created with 'newFx'");
    return;
  }
  // This is a point in level time, not a delay: an argument of 12.5 stores 12500, and no argument
  // means now.
  ent->s.time2 = Scr_GetNumParam() > 1 ? SecondsToMs(Scr_GetFloat(1)) : level.time;
}

// ---- Physics events ----

void GScr_PhysicsExplosionSphere() {
  // The fourth argument goes in word 1, because PhysicsEvent has already put the inner radius in
  // word 0.
  if (gentity_s *ent = PhysicsEvent(EV_PHYS_EXPLOSION_SPHERE, 4)) SetEventWord(ent, 1, Scr_GetFloat(3));
}

void GScr_PhysicsExplosionCylinder() {
  if (gentity_s *ent = PhysicsEvent(EV_PHYS_EXPLOSION_CYLINDER, 4)) SetEventWord(ent, 1, Scr_GetFloat(3));
}

void GScr_PhysicsJolt() {
  float force[3] = {};
  // The force is read before the event entity is made, but only when the count is right. With a
  // wrong count PhysicsEvent raises the error.
  if (Scr_GetNumParam() == 4) Scr_GetVector(3, force);
  gentity_s *ent = PhysicsEvent(EV_PHYS_EXPLOSION_JOLT, 4);
  if (!ent) return;
  // A zero force is replaced by a tiny x component, so this event never carries an all-zero force
  // vector.
  if (force[0] == 0.0f && force[1] == 0.0f && force[2] == 0.0f) force[0] = SMALLEST_NORMAL_FLOAT;
  for (int i = 0; i < 3; ++i) SetEventWord(ent, 1 + i, force[i]);
}

void GScr_PhysicsJitter() {
  // PhysicsEvent checks the count as well, but arguments 3 and 4 are read before it is called.
  if (Scr_GetNumParam() != 5) {
    Scr_Error("Incorrect number of parameters");
    return;
  }
  const float minJitter = Scr_GetFloat(3);
  const float maxJitter = Scr_GetFloat(4);
  // Equal values are allowed and give a fixed jitter.
  if (minJitter > maxJitter) {
    Scr_Error("Maximum jitter is less than minimum jitter");
    return;
  }
  gentity_s *ent = PhysicsEvent(EV_PHYS_JITTER, 5);
  if (!ent) return;
  SetEventWord(ent, 1, minJitter);
  SetEventWord(ent, 2, maxJitter);
}

// ---- Other functions ----

void GScr_Earthquake() {
  const float scale = Scr_GetFloat(0);
  const int duration = SecondsToMs(Scr_GetFloat(1));
  float origin[3];
  Scr_GetVector(2, origin);
  const float radius = Scr_GetFloat(3);
  // Written as a negated comparison so that not a number is refused along with zero and negative
  // values. The radius test below works the same way.
  if (!(scale > 0.0f)) {
    Scr_ParamError(0, "Scale must be greater than 0");
    return;
  }
  // A duration that rounds to 0 ms, such as 0.0004 seconds, is refused here as well.
  if (duration <= 0) {
    Scr_ParamError(1, "duration must be greater than 0");
    return;
  }
  if (!(radius > 0.0f)) {
    Scr_ParamError(3, "Radius must be greater than 0");
    return;
  }
  gentity_s *ent = G_TempEntity(origin, EV_EARTHQUAKE);
  SetEventWord(ent, 0, scale);
  SetEventWord(ent, 1, radius);
  // The duration is stored as a plain integer, unlike the scale and radius before it, which are
  // float bits.
  ent->s.lerp.u.anonymous.data[2] = duration;
}

void GScr_GrenadeExplosionEffect() {
  float origin[3];
  Scr_GetVector(0, origin);
  // Starting one unit higher keeps the trace from beginning in the surface the grenade rests on.
  // For a point at z = 100 it runs from 101 down to 84, 16 units below the point.
  origin[2] += 1.0f;
  const float down[3] = {origin[0], origin[1], origin[2] - 17.0f};
  // Zero extents on both sides reduce the capsule to a plain line trace.
  const float point[3] = {0.0f, 0.0f, 0.0f};
  trace_t trace;
  G_TraceCapsule(&trace, origin, point, point, down, ENTITYNUM_NONE_GAME, MASK_GRENADE_SURFACE);
  gentity_s *ent = G_TempEntity(origin, EV_GRENADE_EXPLODE);
  const float up[3] = {0.0f, 0.0f, 1.0f};
  ent->s.eventParm = DirToByte(up);
  // The surface type is the five bits from bit 20 up: flags of 0x00500000 give type 5.
  ent->s.surfType = (trace.surfaceFlags >> SURF_TYPE_SHIFT) & SURF_TYPE_BITS;
}

// Client number -1 addresses all clients. The leading letter selects the command: o plays music, p
// stops it and q fades the sound.
void GScr_MusicPlay() { SV_GameSendServerCommand(-1, 1, GScr_Format("%c %s 1", 'o', Scr_GetString(0))); }

void GScr_MusicStop() {
  if (Scr_GetNumParam() > 1) {
    Scr_Error("USAGE: musicStop([fadetime]);\n");
    return;
  }
  int fade;
  if (!ReadFade(0, "musicStop: fade time must be >= 0\n", &fade)) return;
  SV_GameSendServerCommand(-1, 1, GScr_Format("%c %i", 'p', fade));
}

void GScr_SoundFade() {
  const float fraction = Scr_GetFloat(0);
  // This cuts the fraction off instead of rounding as SecondsToMs does, so 0.0019 seconds is 1 ms
  // here and not 2.
  const int ms = Scr_GetNumParam() > 1 ? SaturatedInt(static_cast<double>(Scr_GetFloat(1)) * 1000.0) : 0;
  SV_GameSendServerCommand(-1, 1, GScr_Format("%c %f %i\n", 'q', fraction, ms));
}

void GScr_AmbientPlay() {
  if (!ParamCountIn(1, 2, "USAGE: ambientPlay(alias_name, <fadetime>);\n")) return;
  const char *alias = Scr_GetString(0);
  if (!alias[0]) {
    Scr_Error("ambientPlay: alias name cannot be the empty string... use stop or fade version\n");
    return;
  }
  int fade;
  if (!ReadFade(1, "ambientPlay: fade time must be >= 0\n", &fade)) return;
  // The string holds the level time at which the fade ends, not its length: at level time 20000 a
  // fade of 1.5 seconds writes 21500.
  SV_SetConfigstring(CS_AMBIENT, GScr_Format("n\\%s\\t\\%i", alias, LevelTimeAfter(fade)));
}

void GScr_AmbientStop() {
  if (!ParamCountIn(0, 1, "USAGE: ambientStop(<fadetime>);\n")) return;
  int fade;
  if (!ReadFade(0, "ambientStop: fade time must be >= 0\n", &fade)) return;
  // The same configstring without an alias key replaces the ambient sound with silence, and t
  // again gives the end of the fade.
  SV_SetConfigstring(CS_AMBIENT, GScr_Format("t\\%i", LevelTimeAfter(fade)));
}

void GScr_SoundExists() { Scr_AddInt(Com_TryFindSoundAlias(Scr_GetString(0)) != 0 ? 1 : 0); }

void GScr_SetExpFog() {
  if (Scr_GetNumParam() != 6) {
    Scr_Error("Incorrect number of parameters\nUSAGE: setExpFog(<startDist>, <halfwayDist>, <red>, <green>, <blue>, "
              "<transition time>)\n");
    return;
  }
  const float start = Scr_GetFloat(0);
  const float halfway = Scr_GetFloat(1);
  const float red = Scr_GetFloat(2);
  const float green = Scr_GetFloat(3);
  const float blue = Scr_GetFloat(4);
  const float transition = Scr_GetFloat(5);
  if (start < 0.0f) {
    Scr_Error("setExpFog: startDist must be greater or equal to 0");
    return;
  }
  // The halfway distance is the divisor of the density below, so zero must not get past this
  // point.
  if (!(halfway > 0.0f)) {
    Scr_Error("setExpFog: halfwayDist must be greater than 0");
    return;
  }
  // Exponential fog leaves exp(-density * distance) of the scene visible, which is one half at the
  // halfway distance. A distance of 1000 gives a density of about 0.000693.
  const float density = LN2 / halfway;
  Cvar_SetColor(g_fogColorReadOnly, red, green, blue, 1.0f);
  Cvar_SetFloat(g_fogStartDistReadOnly, start);
  Cvar_SetFloat(g_fogHalfDistReadOnly, halfway);
  for (const float component : {red, green, blue}) {
    // Negated so that a component that is not a number fails too; 0 and 1 themselves are allowed.
    if (!(component >= 0.0f && component <= 1.0f)) {
      Scr_Errorf("%s: red/green/blue color components must be in the range [0, 1]", "setExpFog");
      return;
    }
  }
  if (transition < 0.0f) {
    Scr_Errorf("%s: transition time must be >= 0 seconds", "setExpFog");
    return;
  }
  // The order is start, density, the three colours and the transition in whole milliseconds. Start
  // 0, halfway 1000, grey 0.5 and 2 seconds give "0 0.000693147 0.5 0.5 0.5 2000".
  G_setfog(GScr_Format("%g %g %g %g %g %.0f", start, density, red, green, blue, transition * 1000.0f));
}

void GScr_VisionSetNaked() {
  VisionSet(CS_VISION_NAKED, "USAGE: VisionSetNaked( <visionset name>, <transition time> )\n");
}

// The night vision set has its own configstring, so setting it leaves the naked one unchanged.
void GScr_VisionSetNight() {
  VisionSet(CS_VISION_NIGHT, "USAGE: VisionSetNight( <visionset name>, <transition time> )\n");
}

void GScr_RadiusDamage() { RadiusDamage(nullptr); }

// The value stays in the level until a later call changes it; RadiusDamage applies it to script
// damage.
void GScr_SetPlayerIgnoreRadiusDamage() { level.playerIgnoreRadiusDamage = Scr_GetInt(0); }

// ---- Sound methods ----

void GScr_PlaySound(scr_entref_t entref) { PlaySoundMethod(entref, EV_SOUND_ALIAS, "playsound"); }

void GScr_PlaySoundAsMaster(scr_entref_t entref) {
  PlaySoundMethod(entref, EV_SOUND_ALIAS_AS_MASTER, "playsoundasmaster");
}

void GScr_PlaySoundToTeam(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (!ent) return;
  gentity_s *tempEnt = SoundEvent(ent, EV_SOUND_ALIAS);
  const unsigned int teamName = Scr_GetConstString(1);
  int team;
  // Team names are compared by their string ids, so no text comparison is needed.
  if (teamName == scr_const.allies) {
    team = TEAM_ALLIES;
  } else if (teamName == scr_const.axis) {
    team = TEAM_AXIS;
  } else {
    Scr_Errorf("Illegal team string '%s'. Must be allies, or axis.", SL_ConvertToString(static_cast<int>(teamName)));
    return;
  }
  gentity_s *excluded = nullptr;
  if (Scr_GetNumParam() > 2) {
    excluded = PlayerArgument(2);
    if (!excluded) return;
  }
  // All bits are set first, which hides the event from all 64 clients of the mask. The loop then
  // opens it for the members of the team.
  tempEnt->r.clientMask[0] = -1;
  tempEnt->r.clientMask[1] = -1;
  for (int i = 0; i < level.maxclients; ++i) {
    const gentity_s *player = &g_entities[i];
    // The excluded player is skipped, so the bit stays set and that player gets no event even when
    // on the chosen team.
    if (!player->r.slotInUse || player == excluded || !player->client) continue;
    if (player->client->session.netClientState.team == team) ClearClientBit(tempEnt, i);
  }
}

void GScr_PlaySoundToPlayer(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (!ent) return;
  gentity_s *tempEnt = SoundEvent(ent, EV_SOUND_ALIAS);
  gentity_s *player = PlayerArgument(1);
  if (!player) return;
  tempEnt->r.clientMask[0] = -1;
  tempEnt->r.clientMask[1] = -1;
  // A player's entity number is also the client number, because clients occupy the first entity
  // slots.
  ClearClientBit(tempEnt, player->s.number);
}

void GScr_PlayLoopSound(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (!ent) return;
  ent->s.loopSound = G_SoundAliasIndex(Scr_GetString(0)) & 0xff;
  // In place of the end time that GScr_StopLoopSound writes, -1 marks a broadcast without one,
  // since the loop has no set end.
  ent->r.broadcastUntil = -1;
}

void GScr_StopLoopSound(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (!ent) return;
  ent->s.loopSound = 0;
  // The broadcast goes on for a moment so that distant clients also learn that the loop is gone.
  // Stopped at level time 5000, it lasts until 5300.
  ent->r.broadcastUntil = level.time + STOP_SOUND_BROADCAST_MS;
}

// ---- Damage methods ----

void GScr_EntityRadiusDamage(scr_entref_t entref) {
  if (gentity_s *ent = Scr_GetMethodEntity(entref)) RadiusDamage(ent);
}

void GScr_Detonate(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (!ent) return;
  // The order of the tests matters: the weapon index is checked against its range before it is
  // used to fetch a definition.
  const bool grenade = ent->s.eType == ET_MISSILE && ent->s.weapon > 0 && ent->s.weapon < BG_GetNumWeapons() &&
                       BG_GetWeaponDef(static_cast<unsigned int>(ent->s.weapon))->weaponType == WEAPTYPE_GRENADE;
  if (!grenade) {
    Scr_ObjectError("entity is not a grenade");
    return;
  }
  // Without an argument the grenade keeps its owner, an undefined argument makes the world its
  // owner, and otherwise the entity must be a player.
  if (Scr_GetNumParam() > 0) {
    gentity_s *owner = &g_entities[ENTITYNUM_WORLD_GAME];
    if (Scr_GetType(0) != VAR_UNDEFINED) {
      owner = Scr_GetEntity(0);
      if (!owner) return;
      if (!owner->client) {
        Scr_ParamError(0, "Entity is not a player");
        return;
      }
    }
    // The new owner has to be in place before the missile explodes, so that it applies to this
    // explosion.
    ent->r.ownerNum.setEnt(owner);
  }
  G_ExplodeMissile(ent);
}
