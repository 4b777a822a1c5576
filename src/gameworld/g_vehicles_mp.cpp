// Vehicles: the map's table of 32 vehicle definitions read from "vehicles/<name>", the 8 vehicle
// slots, spawning a vehicle from its model and definition, the driven vehicle's think, use, pain
// and death, seats and riders, damage immunity and collision maps.
#include <cmath>
#include <cstring>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "bg/bg_weapondef.h"
#include "bg/bg_weapons.h"
#include "core/ar_math.h"
#include "core/com_dataloaders.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/xml.h"
#include "game/bullet.h"
#include "game/g_local.h"
#include "gameworld/g_vehicles_local.h"
#include "gameworld/gameworld.h"
#include "models/dobj.h"
#include "models/models.h"
#include "script/scr_conststrings.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "server/server.h"
#include "server/sv_client.h"

// One instance serves all vehicles, so what it holds belongs to the vehicle now thinking; nothing
// in it can be kept for that vehicle's next think.
vehPhysScratch_t s_phys;

namespace {

constexpr char kDefaultVehicle[] = "defaultvehicle_mp";
// The one field kind this table adds to the common ones. G_LoadVehicle passes this value plus one
// as the bound of kinds, and VEH_ParseSpecificField drops the map on a kind other than this.
constexpr int VEH_KIND_TYPE = F_FIRST_SPECIAL;
constexpr int HANDLER_VEHICLE = 22;
// The think step in milliseconds. InitFirstThink passes the same step as the literal 0.05 seconds,
// so the two have to change together.
constexpr int VEH_THINK_MSEC = 50;
constexpr int CONTENTS_VEHICLE = 0x2080;
constexpr int CONTENTS_VEHICLE_USABLE = 0x200000;
constexpr int CONTENTS_COLLMAP = 0x800000;
constexpr int SVF_VEHICLE = 4;
constexpr int MOD_PISTOL_BULLET = 1, MOD_RIFLE_BULLET = 2, MOD_GRENADE = 3, MOD_GRENADE_SPLASH = 4,
              MOD_PROJECTILE = 5, MOD_PROJECTILE_SPLASH = 6, MOD_CRUSH = 9, MOD_EXPLOSIVE = 14;
constexpr int DFLAGS_ARMOR_PIERCING = 0x4;
constexpr int PROJEXP_HEAVY_EXPLOSIVE = 6;
constexpr int WEAPFLAG_IN_VEHICLE = 0x80;
// Either bit is enough to keep a seated driver's command from reaching the vehicle; the inputs
// then stay at the zeros the think set.
constexpr int PMF_NO_VEHICLE_DRIVE = 0x400 | 0x800;
constexpr int TR_STATIONARY = 1;

// Vehicles refer to a record by its index, and only the first s_numVehicleInfos records are valid.
// Records are never removed singly; the count goes back to zero when a map starts without a
// restart.
vehicleInfo_t s_vehicleInfos[MAX_VEHICLE_INFOS];
int16_t s_numVehicleInfos;
// A slot is free when its entityNumber is 1023, not when it is zero, since 0 is a real entity
// number. G_VehiclesInit therefore has to run before the first spawn, or the zeroed slots would
// all look taken.
vehicle_t s_vehicles[MAX_VEHICLES];

// The position in this list is stored as the type, so the order must stay that of vehicleType_t.
const char *const s_vehicleTypeNames[VEH_TYPE_COUNT] = {"4 wheel", "tank", "plane", "boat", "artillery", "helicopter"};

#define VF(field) static_cast<int>(offsetof(vehicleInfo_t, field))
// Maps the keys of a definition file to offsets in the record. The key text is matched against the
// files, so its spelling, "texureScroll" included, can't be changed here alone. soundIndex has no
// key, because G_LoadVehicle derives it from the six sound names.
const configStringField_t s_vehicleFields[] = {
    {"type", VF(type), VEH_KIND_TYPE},
    {"steerWheels", VF(steerWheels), F_BOOL},
    {"texureScroll", VF(texureScroll), F_BOOL},
    {"quadBarrel", VF(quadBarrel), F_BOOL},
    {"bulletDamage", VF(bulletDamage), F_BOOL},
    {"armorPiercingDamage", VF(armorPiercingDamage), F_BOOL},
    {"grenadeDamage", VF(grenadeDamage), F_BOOL},
    {"projectileDamage", VF(projectileDamage), F_BOOL},
    {"projectileSplashDamage", VF(projectileSplashDamage), F_BOOL},
    {"heavyExplosiveDamage", VF(heavyExplosiveDamage), F_BOOL},
    {"texureScrollScale", VF(texureScrollScale), F_FLOAT},
    {"maxSpeed", VF(maxSpeed), F_FLOAT},
    {"accel", VF(accel), F_FLOAT},
    {"rotRate", VF(rotRate), F_FLOAT},
    {"rotAccel", VF(rotAccel), F_FLOAT},
    {"collisionDamage", VF(collisionDamage), F_FLOAT},
    {"collisionSpeed", VF(collisionSpeed), F_FLOAT},
    {"suspensionTravel", VF(suspensionTravel), F_FLOAT},
    {"maxBodyPitch", VF(maxBodyPitch), F_FLOAT},
    {"maxBodyRoll", VF(maxBodyRoll), F_FLOAT},
    {"turretWeapon", VF(turretWeapon), F_STRING},
    {"turretHorizSpanLeft", VF(turretHorizSpanLeft), F_FLOAT},
    {"turretHorizSpanRight", VF(turretHorizSpanRight), F_FLOAT},
    {"turretVertSpanUp", VF(turretVertSpanUp), F_FLOAT},
    {"turretVertSpanDown", VF(turretVertSpanDown), F_FLOAT},
    {"turretRotRate", VF(turretRotRate), F_FLOAT},
    {"lowIdleSnd", VF(lowIdleSnd), F_STRING},
    {"highIdleSnd", VF(highIdleSnd), F_STRING},
    {"lowEngineSnd", VF(lowEngineSnd), F_STRING},
    {"highEngineSnd", VF(highEngineSnd), F_STRING},
    {"turretSpinSnd", VF(turretSpinSnd), F_STRING},
    {"turretStopSnd", VF(turretStopSnd), F_STRING},
    {"engineSndSpeed", VF(engineSndSpeed), F_FLOAT},
};
#undef VF
// The same 33 is passed as a literal to the parse call in G_LoadVehicle; a new row needs both
// numbers raised.
static_assert(sizeof(s_vehicleFields) / sizeof(s_vehicleFields[0]) == 33, "one row per key of the file");

// Ties the six name fields to the positions of soundIndex. Loading and restarting both go through
// it, so a sound keeps its position; i must be 0 to 5.
char *SoundName(vehicleInfo_t *info, int i) {
  char *const names[VEH_SOUNDS] = {info->lowIdleSnd,    info->highIdleSnd,   info->lowEngineSnd,
                                   info->highEngineSnd, info->turretSpinSnd, info->turretStopSnd};
  return names[i];
}

// Names are kept in 64-byte fields; a longer request is looked up, loaded and stored by its first
// 63 characters so that the same request always finds the same record.
void CutName(const char *name, char *out) {
  // Stops at 63 characters, so out needs room for 64 bytes. A name of 70 characters gives 63 and a
  // terminator at position 63.
  const size_t length = strnlen(name, VEH_NAME_SIZE - 1);
  memcpy(out, name, length);
  out[length] = 0;
}

// Ignores case, and the lowest match wins. A record made by VEH_CopyVehicleInfo keeps the name of
// its source but stands after it, so a lookup by name still finds the source and not the copy.
int FindLoaded(const char *name) {
  for (int i = 0; i < s_numVehicleInfos; ++i) {
    if (!Ar_stricmp(name, s_vehicleInfos[i].name)) return i;
  }
  return -1;
}

const float kZero3[3] = {0.0f, 0.0f, 0.0f};

// The number 1023 has to be tested before indexing g_entities, as it marks an empty seat and not a
// rider.
gentity_s *SeatOccupant(const vehicleSeat_t &seat) {
  return seat.occupant != VEH_FREE_SLOT ? &g_entities[seat.occupant] : nullptr;
}

// A seat whose tag the model lacks also has occupant 1023, so the bone test is what keeps players
// from being put there.
bool SeatFree(const vehicleSeat_t &seat) { return seat.bone >= 0 && seat.occupant == VEH_FREE_SLOT; }

bool HasFreeSeat(const vehicle_t *veh) {
  for (const vehicleSeat_t &seat : veh->seats) {
    if (SeatFree(seat)) return true;
  }
  return false;
}

// The required wheel tags of a definition type (4 for "4 wheel", 6 for "tank", none otherwise).
int RequiredWheels(int type) { return type == VEH_WHEELS4 ? 4 : type == VEH_TANK ? 6 : 0; }

// Checks only the first tags the type asks for, which is why the order matters: four wheels cover
// front and back, six add the middle pair. Types that ask for none pass at once.
bool HasRequiredTags(gentity_s *ent, int type) {
  const unsigned short tags[VEH_WHEELS] = {scr_const.tag_wheel_front_left,  scr_const.tag_wheel_front_right,
                                           scr_const.tag_wheel_back_left,   scr_const.tag_wheel_back_right,
                                           scr_const.tag_wheel_middle_left, scr_const.tag_wheel_middle_right};
  for (int i = 0; i < RequiredWheels(type); ++i) {
    if (SV_DObjGetBoneIndex(ent, tags[i]) < 0) return false;
  }
  return true;
}

// Small stick movement counts as none and the rest is capped without rescaling: 9 gives 0, 10
// gives 10, 127 gives 115.
signed char DeadZoneThrottle(int forward) {
  if (forward >= -9 && forward <= 9) return 0;
  if (forward > 115) return 115;
  if (forward < -115) return -115;
  return static_cast<signed char>(forward);
}

// The lower test is written as a negation so that a value that is not a number fails it and comes
// out as lo instead of passing through.
float Clamp(float v, float lo, float hi) { return !(v >= lo) ? lo : v > hi ? hi : v; }

void DebugBoxAt(const float *origin, float half, const float *color) {
  const float mins[3] = {-half, -half, -half};
  const float maxs[3] = {half, half, half};
  G_DebugBox(origin, mins, maxs, 0.0f, color, 1, 0);
}

// A driver's command yaw against the vehicle's: full steering beyond 20 degrees.
signed char VEH_PlayerRotation(const gentity_s *driver, const vehicle_t *veh) {
  UserCmd cmd;
  SV_GetUsercmd(driver->s.number, &cmd);
  // The command holds yaw as 16 bits for a full turn, so 16384 is 90 degrees. With the half turn
  // added here and the quarter turn added to the vehicle's yaw, the difference is zero for command
  // yaw 0 and vehicle yaw 90: both sides give 180.
  const float a = AngleNormalize360(static_cast<float>(cmd.angles[1] & 0xffff) * (360.0f / 65536.0f) + 180.0f);
  const float b = AngleNormalize360(veh->phys.angles[1] + 90.0f);
  const float d = AngleNormalize180(a - b);
  // Steering runs against the sign of the difference: a positive one gives a negative input.
  const int s = d < 0.0f ? 1 : -1;
  const float m = std::fabs(d);
  if (m >= 20.0f) return static_cast<signed char>(127 * s);
  if (m < 0.01f) return 0;
  // Below 20 degrees the input grows in proportion and is cut to a whole number: a difference of 5
  // degrees gives 31.75, so -31.
  return static_cast<signed char>(s * static_cast<int>(m / 20.0f * 127.0f));
}

// Runs once a think while a gunner is seated. fireTime counts down in milliseconds even when the
// trigger is up, and the shot may follow in the same think that brings it to zero: with 100 left
// and frames of 50, the first think returns and the second can fire.
void FireTurret(gentity_s *ent, vehicle_t *veh, gentity_s *gunner) {
  if (veh->fireTime > 0) {
    veh->fireTime -= level.frametime;
    if (veh->fireTime > 0) return;
  }
  if (!gunner->client || !(gunner->client->buttons & BUTTON_ATTACK)) return;
  vec3_t flash[4];
  // The gunner's trigger never ends the map: a model without the muzzle tag keeps the gun silent.
  if (!G_DObjGetWorldTagMatrix(ent, scr_const.tag_flash, flash)) {
    Com_PrintWarning(CON_CHANNEL_SERVER, "Couldn't find tag \"%s\" on vehicle (entity %d).\n", "tag_flash",
                     ent->s.number);
    return;
  }
  const WeaponDef *weapDef = BG_GetWeaponDef(ent->s.weapon);
  weaponParms wp{};
  VEH_ShotFromTag(flash, weapDef, &wp);
  if (vehDebugServer && vehDebugServer->current.enabled) {
    float end[3];
    for (int i = 0; i < 3; ++i) end[i] = wp.muzzlePoint[i] + wp.forward[i] * 1000.0f;
    G_DebugLine(wp.muzzlePoint, end, colorRed, 1);
  }
  // A player can never end the map from the gunner's seat: a definition whose turret is not a
  // bullet weapon keeps the gun silent and says so once per shot attempt.
  if (weapDef->weaponType != WEAPTYPE_BULLET) {
    Com_PrintWarning(CON_CHANNEL_SERVER, "FireTurret(): WeapDef is not a bullet type.\n");
    // The wait is set for the refused shot as well, otherwise the warning would be printed on each
    // think while the trigger is held.
    veh->fireTime = weapDef->fireTime;
    return;
  }
  Bullet_Fire(gunner, weapDef->adsSpread, &wp, ent, level.time);
  G_AddEvent(ent, EV_FIRE_WEAPON, 0);
  veh->fireTime = weapDef->fireTime;
}

// Stands in for the whole first think: it sizes the box, plants the vehicle on the ground and
// places the entity, without reading a driver. VEHFLAG_THOUGHT, set at its end, sends later thinks
// down the normal path.
void InitFirstThink(gentity_s *ent, vehicle_t *veh) {
  const vehicleInfo_t *info = VEH_InfoOf(veh);
  vehiclePhysics_t &phys = veh->phys;
  if (info->type == VEH_WHEELS4 || info->type == VEH_TANK) {
    float fl[3], fr[3];
    VEH_GetWheelOrigin(ent, 0, fl);
    VEH_GetWheelOrigin(ent, 1, fr);
    // Half the box width is one and a half times half the distance between the front wheels.
    // Wheels 100 apart give r = 75, so the box is 150 wide, 150 long and 150 high, and stands on
    // the origin instead of being centred on it.
    const float r = 1.5f * Distance(fl, fr) * 0.5f;
    const float mins[3] = {-r, -r, 0.0f};
    const float maxs[3] = {r, r, 2.0f * r};
    Vec3Copy(mins, phys.mins);
    Vec3Copy(maxs, phys.maxs);
  }
  for (int i = 0; i < 4; ++i) {
    float pos[3];
    // Wheel heights are world heights, not offsets from the vehicle. A wheel without a bone is
    // passed over and keeps the zero from the spawn.
    if (veh->boneWheel[i] >= 0 && G_DObjGetWorldBoneIndexPos(ent, veh->boneWheel[i], pos)) phys.wheelHeight[i] = pos[2];
  }
  VEH_GroundPlant(ent, 0, 0.05f);
  VEH_SetPosition(ent, phys.origin, phys.angles);
  // Read back after planting and placing, so that the settling is not taken for movement.
  Vec3Copy(ent->r.worldOrigin, phys.prevOrigin);
  Vec3Copy(ent->r.worldAngles, phys.prevAngles);
  // Health is written here and not at the spawn, so a value set between the spawn and the first
  // think is lost. G_VehUsable needs at least 1.
  ent->health = 99999;
  VEH_TouchEntities(ent, 0.05f);
  ent->handler = HANDLER_VEHICLE;
  // The think returns right after this function and never reaches its own rescheduling, so the
  // next think has to be booked here.
  ent->thinkTime = level.time + VEH_THINK_MSEC;
  veh->flags |= VEHFLAG_THOUGHT;
}

// The number must be that of a real entity: 1023 would match the first empty seat.
int FindSeatOf(const vehicle_t *veh, int entnum) {
  for (int i = 0; i < VEH_SEATS; ++i) {
    if (veh->seats[i].occupant == entnum) return i;
  }
  return -1;
}

}  // namespace

// ---- Definitions ----

vehicleInfo_t *VEH_GetVehicleInfo(int16_t index) { return &s_vehicleInfos[index]; }

int VEH_GetVehicleInfoCount() { return s_numVehicleInfos; }

// The copy takes over the name, the converted speeds and the sound indexes as they are. index is
// not checked and must be that of a loaded record.
int VEH_CopyVehicleInfo(int16_t index) {
  if (s_numVehicleInfos >= MAX_VEHICLE_INFOS) return -1;
  s_vehicleInfos[s_numVehicleInfos] = s_vehicleInfos[index];
  return s_numVehicleInfos++;
}

// The parser's callback type asks for a pointer to a pointer, but string fields here are arrays
// inside the record, so the address is the buffer itself. Each F_STRING row must therefore point
// at a field of 64 bytes.
void VEH_Strcpy(const char **field, const char *value) {
  char *out = reinterpret_cast<char *>(field);
  CutName(value, out);
}

// The offset goes unused because only one field has the special kind. Com_Error does not return,
// which is why the failing path ends without a value.
int VEH_ParseSpecificField(unsigned char *record, const char *value, int kind, int) {
  if (kind != VEH_KIND_TYPE) Com_Error(ERR_DROP, "\x15" "Bad vehicle field type %i\n", kind);
  vehicleInfo_t *info = reinterpret_cast<vehicleInfo_t *>(record);
  for (int i = 0; i < VEH_TYPE_COUNT; ++i) {
    if (!Ar_stricmp(value, s_vehicleTypeNames[i])) {
      info->type = static_cast<uint16_t>(i);
      return 1;
    }
  }
  Com_Error(ERR_DROP, "\x15" "Unknown vehicle type [s]\n");
}

// Fills the record just past the counted ones and raises the count only at the end, so a failed
// parse leaves the table as it was and the next load reuses the record. It doesn't look for an
// earlier load of the same name; VEH_GetVehicleInfoFromName does that first.
int G_LoadVehicle(const char *name) {
  char cut[VEH_NAME_SIZE];
  CutName(name, cut);
  // The table holds 32 records for the map; the last free one is kept for the default definition,
  // which every failed lookup falls back to.
  const bool isDefault = !Ar_stricmp(cut, kDefaultVehicle);
  // Until the default is loaded, other names may fill only 31 records: with 31 loaded, another
  // name is refused while the default still fits. Once it is in the table, the limit is 32 for all
  // names.
  const int limit = isDefault || FindLoaded(kDefaultVehicle) >= 0 ? MAX_VEHICLE_INFOS : MAX_VEHICLE_INFOS - 1;
  if (s_numVehicleInfos >= limit) {
    Com_PrintError(CON_CHANNEL_SERVER, "ERROR: too many vehicle definitions in this map (%d); '%s' is not loaded\n",
                   MAX_VEHICLE_INFOS, cut);
    return -1;
  }
  char buffer[INFO_STRING_FILE_BUFFER];
  const char *text = Com_LoadInfoString(va("vehicles/%s", cut), "vehicle file", "VEHICLEFILE", buffer);
  vehicleInfo_t *info = &s_vehicleInfos[s_numVehicleInfos];
  // A key missing from the file must read as zero or an empty string, and a failed parse may have
  // left values in this record.
  memset(info, 0, sizeof(*info));
  memcpy(info->name, cut, sizeof(cut));
  if (!ParseConfigStringToStruct(reinterpret_cast<unsigned char *>(info), s_vehicleFields, 33, text,
                                 VEH_KIND_TYPE + 1, VEH_ParseSpecificField, VEH_Strcpy)) {
    return -1;
  }
  // Files give miles an hour, the game works in inches a second: 10 becomes 176. This belongs only
  // on a freshly parsed record, as a second pass would scale the values again.
  info->maxSpeed *= VEH_MPH_TO_INCHES;
  info->accel *= VEH_MPH_TO_INCHES;
  info->collisionSpeed *= VEH_MPH_TO_INCHES;
  info->engineSndSpeed *= VEH_MPH_TO_INCHES;
  for (int i = 0; i < VEH_SOUNDS; ++i) {
    const char *sound = SoundName(info, i);
    // Index 0 stands for no sound; G_VehiclesInit relies on it to skip such entries on a restart.
    info->soundIndex[i] = *sound ? static_cast<uint8_t>(G_SoundAliasIndex(sound)) : 0;
  }
  return s_numVehicleInfos++;
}

// Tries the loaded records, then the file, then the loaded default, then the default's file, and
// drops the map if that fails too. So -1 comes back only for a null or empty name, and another
// name may yield the default's index.
int VEH_GetVehicleInfoFromName(const char *name) {
  if (!name || !*name) return -1;
  char cut[VEH_NAME_SIZE];
  CutName(name, cut);
  int index = FindLoaded(cut);
  if (index >= 0) return index;
  index = G_LoadVehicle(cut);
  if (index >= 0) return index;
  Com_PrintWarning(CON_CHANNEL_SERVER,
                   "WARNING: couldn't find vehicle info for '%s', attempting to use 'defaultvehicle'.\n", cut);
  index = FindLoaded(kDefaultVehicle);
  if (index >= 0) return index;
  index = G_LoadVehicle(kDefaultVehicle);
  if (index >= 0) return index;
  Com_Error(ERR_DROP, "\x15" "Cannot find vehicle info for 'defaultvehicle'. This is a default vehicle info that you "
            "should have.\n");
}

// A restart keeps the definitions and only asks for the sound indexes again by name, since they
// need not be the same as before. Otherwise the table is emptied and files are read again on
// demand. The slots are freed both ways.
void G_VehiclesInit(int restart) {
  if (!restart) {
    s_numVehicleInfos = 0;
  } else {
    for (int i = 0; i < s_numVehicleInfos; ++i) {
      vehicleInfo_t *info = &s_vehicleInfos[i];
      for (int k = 0; k < VEH_SOUNDS; ++k) {
        if (info->soundIndex[k]) info->soundIndex[k] = static_cast<uint8_t>(G_SoundAliasIndex(SoundName(info, k)));
      }
    }
  }
  for (vehicle_t &veh : s_vehicles) veh.entityNumber = VEH_FREE_SLOT;
}

// ---- Slots ----

vehicle_t *G_GetVehicleSlots() { return s_vehicles; }

// Gives null for an entity that has no vehicle record, as after G_VehFreeEntity; the entity
// handlers test for it before going on.
vehicle_t *VEH_Of(const gentity_s *ent) { return static_cast<vehicle_t *>(ent->vehicleRecord); }

// Points into the shared table, so a write through it changes every vehicle with the same
// infoIndex. VEH_CopyVehicleInfo gives a vehicle a record of its own.
vehicleInfo_t *VEH_InfoOf(const vehicle_t *veh) { return &s_vehicleInfos[veh->infoIndex]; }

void VEH_SetPosition(gentity_s *ent, const float *origin, const float *angles) {
  // A vehicle standing still is not linked again on each think. Both the world placement and the
  // trajectory bases are compared, because a difference in either one means the entity must be set
  // anew.
  if (VectorCompare(origin, ent->r.worldOrigin) && VectorCompare(origin, ent->s.lerp.pos.trBase) &&
      VectorCompare(angles, ent->r.worldAngles) && VectorCompare(angles, ent->s.lerp.apos.trBase)) {
    return;
  }
  G_SetOrigin(ent, origin);
  G_SetAngle(ent, angles);
  ent->s.lerp.pos.trType = TR_STATIONARY;
  ent->s.lerp.apos.trType = TR_STATIONARY;
  SV_LinkEntity(ent);
}

void VEH_SetupEntity(gentity_s *ent, vehicle_t *veh, int weapon, int handler, int contents) {
  ent->handler = static_cast<byte>(handler);
  ent->r.svFlags = SVF_VEHICLE;
  ent->r.contents = contents;
  ent->flags = 0;
  ent->s.lerp.pos.trType = TR_STATIONARY;
  ent->s.lerp.apos.trType = TR_STATIONARY;
  auto &v = ent->s.lerp.u.vehicle;
  v.materialTime = 0;
  ent->s.time2 = 0;
  ent->s.loopSound = 0;
  ent->s.weapon = weapon & 0xff;
  ent->s.weaponModel = 0;
  v.steerYaw = v.bodyPitch = v.bodyRoll = v.gunPitch = v.gunYaw = 0.0f;
  // From this line on VEH_Of finds the slot through the entity.
  ent->vehicleRecord = veh;
  ent->thinkTime = level.time + VEH_THINK_MSEC;
  ent->damageable = 1;
  ent->active = 1;
  // Bounds can only be taken from a model object that exists; without one the entity keeps those
  // it had. Linking comes last so that it works with the new bounds and contents.
  if (Com_GetServerDObj(ent->s.number)) SV_DObjGetBounds(ent, ent->r.mins, ent->r.maxs);
  SV_LinkEntity(ent);
}

// Rows 0 to 2 of the tag are its forward, right and up axes as used here, and row 3 is its
// position. barrelForward gets the same axis as forward.
void VEH_ShotFromTag(const vec3_t tag[4], const WeaponDef *weapDef, weaponParms *wp) {
  wp->weaponDef = weapDef;
  Vec3Copy(tag[0], wp->forward);
  Vec3Copy(tag[1], wp->right);
  Vec3Copy(tag[2], wp->up);
  Vec3Copy(tag[3], wp->muzzlePoint);
  Vec3Copy(tag[0], wp->barrelForward);
}

// Also empties the seats, so it is meant for a vehicle without riders: called on a ridden one, it
// would lose them without unlinking. The model object must be up to date, and a missing tag is
// stored as a negative index.
void VEH_LookupBones(gentity_s *ent, vehicle_t *veh) {
  for (int i = 0; i < VEH_SEATS; ++i) {
    // Seat numbers carry meaning: the think takes its driver from seat 0 and its gunner from seat
    // 2.
    veh->seats[i].tag = BG_VehiclesGetSlotTagName(i);
    veh->seats[i].bone = SV_DObjGetBoneIndex(ent, static_cast<unsigned>(veh->seats[i].tag));
    veh->seats[i].occupant = VEH_FREE_SLOT;
  }
  veh->boneDetach = SV_DObjGetBoneIndex(ent, scr_const.tag_detach);
  veh->bonePopout = SV_DObjGetBoneIndex(ent, scr_const.tag_popout);
  veh->boneBody = SV_DObjGetBoneIndex(ent, scr_const.tag_body);
  veh->boneTurret = SV_DObjGetBoneIndex(ent, scr_const.tag_turret);
  veh->boneTurretBase = SV_DObjGetBoneIndex(ent, scr_const.tag_turret_base);
  veh->boneBarrel = SV_DObjGetBoneIndex(ent, scr_const.tag_barrel);
  const unsigned short flash[VEH_FLASH_TAGS] = {scr_const.tag_flash, scr_const.tag_flash_11, scr_const.tag_flash_2,
                                                scr_const.tag_flash_22, scr_const.tag_flash_3};
  for (int i = 0; i < VEH_FLASH_TAGS; ++i) veh->boneFlash[i] = SV_DObjGetBoneIndex(ent, flash[i]);
  // Same order as in HasRequiredTags. Wheels 0 and 1 have to be the front pair, since
  // InitFirstThink measures the box from them.
  const unsigned short wheels[VEH_WHEELS] = {scr_const.tag_wheel_front_left,  scr_const.tag_wheel_front_right,
                                             scr_const.tag_wheel_back_left,   scr_const.tag_wheel_back_right,
                                             scr_const.tag_wheel_middle_left, scr_const.tag_wheel_middle_right};
  for (int i = 0; i < VEH_WHEELS; ++i) veh->boneWheel[i] = SV_DObjGetBoneIndex(ent, wheels[i]);
}

// Picks a free slot, settles which definition and model are used, and only then clears the slot
// and binds it to the entity. The checks that raise errors come before the clearing, so a failed
// spawn leaves the slot free.
void SpawnVehicle(gentity_s *ent, const char *typeName) {
  vehicle_t *veh = nullptr;
  for (vehicle_t &slot : s_vehicles) {
    if (slot.entityNumber == VEH_FREE_SLOT) {
      veh = &slot;
      break;
    }
  }
  if (!veh) Com_Error(ERR_DROP, "\x15" "Hit max vehicle count [%d]\n", MAX_VEHICLES);
  int infoIndex = VEH_GetVehicleInfoFromName(typeName);
  // Reached only for a null or empty name, as the lookup falls back to the default for the others.
  if (infoIndex < 0) Com_Error(ERR_DROP, "\x15" "Can't find info for script vehicle [%s]\n", typeName);
  ent->s.eType = ET_VEHICLE;
  // Looked up on every spawn, because the model and tag checks below may fall back to it. A
  // default that can't be loaded thus drops the map even when the named definition is fine.
  const int defaultIndex = VEH_GetVehicleInfoFromName(kDefaultVehicle);
  bool defaultModel = false;
  if (infoIndex == defaultIndex) {
    G_SetModel(ent, kDefaultVehicle);
    defaultModel = true;
  } else if (ent->model && G_XModelBad(ent->model)) {
    // The model and the definition are replaced together, so that the type's required wheels are
    // checked against the model made for it.
    G_OverrideModel(ent->model, kDefaultVehicle);
    infoIndex = defaultIndex;
    defaultModel = true;
  }
  // The tag check reads bones from the entity's model object, which has to be rebuilt after each
  // change of model.
  G_DObjUpdate(ent);
  if (!HasRequiredTags(ent, s_vehicleInfos[infoIndex].type)) {
    // There is nothing left to fall back to once the default itself lacks a wheel tag.
    if (defaultModel) Com_Error(ERR_DROP, "ERROR: default vehicle is missing a required tag!");
    Com_PrintWarning(CON_CHANNEL_SERVER,
                     "WARNING: vehicle '%s' is missing a required tag! switching to default vehicle model and info.\n",
                     ent->model ? SL_ConvertToString(G_ModelName(ent->model)) : "");
    G_SetModel(ent, kDefaultVehicle);
    G_DObjUpdate(ent);
    infoIndex = defaultIndex;
    if (!HasRequiredTags(ent, s_vehicleInfos[infoIndex].type)) {
      Com_Error(ERR_DROP, "ERROR: default vehicle is missing a required tag!");
    }
  }
  const vehicleInfo_t *info = &s_vehicleInfos[infoIndex];
  const int weapon = info->turretWeapon[0] ? G_GetWeaponIndexForName(info->turretWeapon) : 0;
  // While the level is still initializing, a turret weapon that resolves to 0 is let through;
  // later it is a script error.
  if (!G_IsLevelInitializing() && info->turretWeapon[0] && !weapon) {
    Scr_Error(va("vehicle '%s' not precached", info->name));
  }
  // Clears the flags too, so the next think is the first one. Zero is a real entity number, so
  // turretTargetEntity and the seats must be set to 1023 afterwards.
  memset(veh, 0, sizeof(*veh));
  VEH_ForgetTraces(veh);
  ent->s.eType = ET_VEHICLE;
  // Spawn flag 1 is what lets players get in: it adds the contents bit that G_VehUsable tests.
  VEH_SetupEntity(ent, veh, weapon, HANDLER_VEHICLE,
                  (ent->spawnflags & 1) ? CONTENTS_VEHICLE | CONTENTS_VEHICLE_USABLE : CONTENTS_VEHICLE);
  vehiclePhysics_t &phys = veh->phys;
  Vec3Copy(ent->r.worldOrigin, phys.origin);
  Vec3Copy(ent->r.worldOrigin, phys.prevOrigin);
  Vec3Copy(ent->r.worldAngles, phys.angles);
  Vec3Copy(ent->r.worldAngles, phys.prevAngles);
  phys.maxPitch = 30.0f;
  phys.maxRoll = 30.0f;
  veh->entityNumber = ent->s.number;
  veh->infoIndex = static_cast<int16_t>(infoIndex);
  veh->turningAbility = 0.5f;
  veh->turretTargetEntity = VEH_FREE_SLOT;
  VEH_SetPosition(ent, phys.origin, phys.angles);
  VEH_LookupBones(ent, veh);
}

void G_VehFreeEntity(gentity_s *ent) {
  vehicle_t *veh = VEH_Of(ent);
  ent->health = 0;
  ent->s.loopSound = 0;
  // Released through setEnt while the slot is still in use, as the next spawn overwrites the
  // handle with a plain memset.
  if (veh) veh->lookAtEntity.setEnt(nullptr);
  ent->thinkTime = 0;
  ent->damageable = 0;
  ent->active = 0;
  ent->flags = 0;
  ent->s.lerp.pos.trType = 0;
  ent->s.lerp.apos.trType = 0;
  // This frees the slot for the next spawn; the rest of the record stays as it was until then.
  if (veh) veh->entityNumber = VEH_FREE_SLOT;
  ent->vehicleRecord = nullptr;
}

// Gives each spawned vehicle the brush model of the script_vehicle_collmap entity whose targetname
// equals the vehicle's model name, ignoring case. A vehicle without a usable match keeps the
// bounds and contents from its spawn.
void G_VehiclesSetupSpawnedEnts() {
  for (vehicle_t &veh : s_vehicles) {
    if (veh.entityNumber == VEH_FREE_SLOT) continue;
    gentity_s *ent = &g_entities[veh.entityNumber];
    const char *model = ent->model ? SL_ConvertToString(G_ModelName(ent->model)) : "";
    // Legacy model names carry a prefix of seven characters. It is skipped on both sides, so a
    // legacy name and a plain one still match.
    if (Com_IsLegacyXModelName(model)) model += 7;
    gentity_s *collmap = nullptr;
    // The loop stops at the first match, so with two collmaps of one name the lower entity number
    // wins.
    for (int i = 0; i < level.entityCount && !collmap; ++i) {
      gentity_s *other = &g_entities[i];
      if (!other->r.slotInUse || other->classname != scr_const.script_vehicle_collmap || !other->targetname) continue;
      const char *name = SL_ConvertToString(other->targetname);
      if (Com_IsLegacyXModelName(name)) name += 7;
      if (!Ar_stricmp(name, model)) collmap = other;
    }
    if (!collmap) {
      Com_PrintWarning(CON_CHANNEL_SERVER, "WARNING: Cannot find vehicle collmap for [%s]\n", model);
      continue;
    }
    if (!collmap->s.index) {
      Com_PrintWarning(CON_CHANNEL_SERVER, "WARNING: Cannot use empty vehicle collmap for [%s]\n", model);
      continue;
    }
    ent->s.index = collmap->s.index;
    SV_SetBrushModel(ent);
    // Set after SV_SetBrushModel so that this value is the one that stands. The usable bit has to
    // be added again, since the contents from the spawn are replaced as a whole.
    ent->r.contents = (ent->spawnflags & 1) ? CONTENTS_COLLMAP | CONTENTS_VEHICLE_USABLE : CONTENTS_COLLMAP;
    SV_LinkEntity(ent);
  }
}

// ---- The driven vehicle ----

void G_VehEntHandler_Think(gentity_s *ent) {
  vehicle_t *veh = VEH_Of(ent);
  if (!veh) return;
  if (!(veh->flags & VEHFLAG_THOUGHT)) {
    InitFirstThink(ent, veh);
    return;
  }
  const vehicleInfo_t *info = VEH_InfoOf(veh);
  vehiclePhysics_t &phys = veh->phys;
  const float dt = static_cast<float>(level.frametime) * 0.001f;
  // Saved before the move: the turn of this think, used below for the front wheels, is the
  // difference from these.
  Vec3Copy(ent->r.worldOrigin, phys.prevOrigin);
  Vec3Copy(ent->r.worldAngles, phys.prevAngles);
  memset(&s_phys, 0, sizeof(s_phys));
  // Dead riders go before the driver and gunner are looked up, so that a dead player neither
  // steers nor fires.
  for (vehicleSeat_t &seat : veh->seats) {
    gentity_s *rider = SeatOccupant(seat);
    if (rider && rider->health <= 0) G_EntUnlink(rider);
  }
  phys.throttleInput = phys.steerInput = 0;
  phys.throttle = phys.steer = 0.0f;
  gentity_s *driver = SeatOccupant(veh->seats[0]);
  if (driver && driver->client && !(driver->client->ps.pm_flags & PMF_NO_VEHICLE_DRIVE)) {
    UserCmd cmd;
    SV_GetUsercmd(driver->s.number, &cmd);
    // throttleInput has the dead zone, throttle does not: a forward move of 5 gives 0 in the first
    // and about 0.04 in the second.
    phys.throttleInput = DeadZoneThrottle(cmd.forwardmove);
    phys.steerInput = VEH_PlayerRotation(driver, veh);
    phys.throttle = Clamp(static_cast<float>(cmd.forwardmove) / 126.0f, -1.0f, 1.0f);
    phys.steer = Clamp(static_cast<float>(phys.steerInput) / 127.0f, -1.0f, 1.0f);
  }
  // The inputs above must be set before this. The entity is then placed from the physics, and
  // touches come last, at the new placement.
  IntegratePosAndRot(ent);
  VEH_SetPosition(ent, phys.origin, phys.angles);
  VEH_TouchEntities(ent, dt);
  if (vehDebugServer && vehDebugServer->current.enabled) DebugBoxAt(phys.origin, 2.0f, colorYellow);
  gentity_s *gunner = SeatOccupant(veh->seats[2]);
  if ((veh->flags & VEHFLAG_MOUNTED) && gunner && ent->s.weapon) FireTurret(ent, veh, gunner);
  auto &v = ent->s.lerp.u.vehicle;
  // The gun follows the gunner's view directly and returns to zero when the seat is empty.
  // VEH_PoseBones turns these fields into bone angles.
  if (gunner && gunner->client) {
    v.gunYaw = gunner->client->ps.viewangles[1];
    v.gunPitch = gunner->client->ps.viewangles[0];
  } else {
    v.gunYaw = v.gunPitch = 0.0f;
  }
  if (veh->joltTime > 0.0f) {
    // A swing that fades over one second: the phase runs at 720 degrees a second, two full swings,
    // while joltTime falls from 1 to 0. With steps of 0.05 the third think has phase 72 and 0.9
    // left, so the body leans by about 0.86 of joltDir.
    const float s = std::sin(veh->joltPhase * (static_cast<float>(M_PI) / 180.0f)) * veh->joltTime;
    v.bodyPitch = s * veh->joltDir[0];
    v.bodyRoll = s * veh->joltDir[1];
    veh->joltTime -= dt;
    veh->joltPhase += dt * 720.0f;
  }
  if (info->steerWheels) {
    // The wheels show ten times the turn of this think, up to 45 degrees: 2 degrees give 20.
    // Normalizing keeps a turn from 359 to 1 at 2 degrees. In reverse the sign flips, because the
    // wheels point the other way for the same turn.
    float yaw = AngleNormalize180(phys.angles[1] - phys.prevAngles[1]) * 10.0f;
    if (phys.throttleInput < 0) yaw = -yaw;
    v.steerYaw = Clamp(yaw, -45.0f, 45.0f);
  } else {
    v.steerYaw = 0.0f;
  }
  if (info->texureScroll) {
    // The console variable overrides the definition's scale only when it is above zero.
    const float scale = vehTextureScrollScale && vehTextureScrollScale->current.value > 0.0f
                            ? vehTextureScrollScale->current.value
                            : info->texureScrollScale;
    // At 176 inches a second, a scale of 1 and a step of 0.05 seconds, this adds 50, as much as
    // the time that passed.
    v.materialTime += static_cast<int>(veh->speed / 176.0f * dt * scale * 1000.0f);
  } else {
    v.materialTime = -1;
  }
  ent->s.loopSound = 0;
  // Carried in thousandths to fit an integer field: a travel of 4.5 is stored as 4500.
  ent->s.time2 = static_cast<int>(info->suspensionTravel * 1000.0f);
  ent->thinkTime = level.time + VEH_THINK_MSEC;
}

// Hurts players and script movers the vehicle runs into. A mover gets a fixed huge damage whatever
// the direction; a player must be ahead of the vehicle, and the damage then depends on speed and
// on how squarely he is hit.
void G_VehEntHandler_Touch(gentity_s *self, gentity_s *other, int) {
  vehicle_t *veh = VEH_Of(self);
  if (!veh) return;
  if (other->s.eType != ET_PLAYER && other->s.eType != ET_SCRIPTMOVER) return;
  // Whatever is linked to a tag is left out, so the riders are not hurt by their own vehicle.
  if (!other->damageable || other->tagLink) return;
  const vehicleInfo_t *info = VEH_InfoOf(veh);
  if (info->collisionDamage <= 0.0f) return;
  const float speed = VectorLength(veh->phys.velocity);
  // Without speed there is no direction to compare with or to pass on with the damage.
  if (speed < 0.001f) return;
  float dir[3];
  Vec3NormalizeTo(veh->phys.velocity, dir);
  gentity_s *attacker = SeatOccupant(veh->seats[0]);
  // The driver is the attacker; with seat 0 empty the world takes his place.
  if (!attacker) attacker = &g_entities[ENTITYNUM_WORLD_GAME];
  int damage;
  if (other->s.eType == ET_SCRIPTMOVER) {
    damage = 999999;
  } else {
    float h[3] = {other->r.worldOrigin[0] - self->r.worldOrigin[0], other->r.worldOrigin[1] - self->r.worldOrigin[1],
                  0.0f};
    Vec3Normalize(h);
    const float f = dir[0] * h[0] + dir[1] * h[1];
    // 0.8 is the cosine of about 37 degrees, so a player farther than that off the line of travel
    // is not hurt. The prone case comes after this test and needs it as well.
    if (f < 0.8f) return;
    if (other->client && (other->client->ps.pm_flags & PMF_PRONE)) {
      damage = 999999;
    } else {
      const float full = info->collisionSpeed > 0.0f ? std::fmin(1.0f, speed / info->collisionSpeed) : 1.0f;
      // Scales from 0 at the edge of that cone to full straight ahead. At half of collisionSpeed,
      // f = 0.9 and collisionDamage 200 the result is about 50. A collisionSpeed of zero or less
      // counts as full speed, and a result below 1 does nothing.
      damage = static_cast<int>(full * (f - 0.8f) / 0.2f * info->collisionDamage);
      if (damage < 1) return;
    }
  }
  G_Damage(other, self, attacker, dir, other->r.worldOrigin, damage, 0, MOD_CRUSH, -1, 0, 0, 0, 0);
  if (vehDebugServer && vehDebugServer->current.enabled) {
    Com_Printf(CON_CHANNEL_SYSTEM, "Vehicle damage to ent #%i: %.2f\n", other->s.number, static_cast<double>(damage));
  }
}

// Toggles riding: a player already attached gets off, another is put in the nearest free seat.
// Refusals only print a warning and leave the player where he is.
void G_VehEntHandler_Use(gentity_s *self, gentity_s *other, gentity_s *) {
  vehicle_t *veh = VEH_Of(self);
  if (!veh || !other->client) return;
  playerState_s *ps = &other->client->ps;
  if (ps->pm_flags & PMF_VEHICLE_ATTACHED) {
    G_EntUnlink(other);
    return;
  }
  // A use reaches the vehicle a moment after the cursor hint said it was free: a player whose
  // seat was just taken, or who got an owner meanwhile, is told so and stays outside; no player
  // can end the map.
  if (other->r.ownerNum.isDefined()) {
    Com_PrintWarning(CON_CHANNEL_SERVER, "LinkPlayerToVehicle: Player already has an owner\n");
    return;
  }
  if (!HasFreeSeat(veh)) {
    Com_PrintWarning(CON_CHANNEL_SERVER, "LinkPlayerToVehicle: no free seat on vehicle (entity %d)\n",
                     self->s.number);
    return;
  }
  int best = -1;
  float bestDist = 999999.0f;
  float bestPos[3] = {};
  for (int i = 0; i < VEH_SEATS; ++i) {
    if (!SeatFree(veh->seats[i])) continue;
    float pos[3];
    if (!G_DObjGetWorldBoneIndexPos(self, veh->seats[i].bone, pos)) continue;
    const float d = Distance(pos, other->r.worldOrigin);
    // The strict comparison leaves a tie with the lower seat.
    if (d < bestDist) {
      bestDist = d;
      best = i;
      Vec3Copy(pos, bestPos);
    }
  }
  // Free seats existed a moment ago, so this is the case where none of them gave a bone position
  // within reach.
  if (best < 0) {
    Com_PrintWarning(CON_CHANNEL_SERVER, "LinkPlayerToVehicle: no free seat on vehicle (entity %d)\n",
                     self->s.number);
    return;
  }
  vehicleSeat_t &seat = veh->seats[best];
  // The entity and the player state each hold an origin, and both must be at the seat before
  // linking.
  G_SetOrigin(other, bestPos);
  Vec3Copy(bestPos, ps->origin);
  const unsigned short tag = static_cast<unsigned short>(seat.tag);
  // The gunner is placed at the tag itself, the other seats 35 units below theirs.
  const float offset[3] = {0.0f, 0.0f, tag == scr_const.tag_gunner ? 0.0f : -35.0f};
  if (!G_EntLinkToWithOffset(other, self, SL_ConvertToString(tag), offset, kZero3)) {
    Com_Error(ERR_DROP, "\x15" "LinkPlayerToVehicle: Cannot link to vehicle bone \"%s\"\n", SL_ConvertToString(tag));
  }
  // Written only after the link held. G_VehUnlinkPlayer takes back the seat, owner, flags and view
  // lock set here, so a new piece of riding state belongs in both places.
  veh->flags |= VEHFLAG_MOUNTED;
  seat.occupant = other->s.number;
  other->r.ownerNum.setEnt(self);
  ps->pm_flags |= PMF_VEHICLE_ATTACHED;
  if (tag != scr_const.tag_passenger) ps->weapFlags |= WEAPFLAG_IN_VEHICLE;
  ps->viewlocked_entNum = self->s.number;
}

void G_VehUnlinkPlayer(gentity_s *vehicle, gentity_s *player) {
  vehicle_t *veh = VEH_Of(vehicle);
  if (!veh || !player->client) return;
  playerState_s *ps = &player->client->ps;
  // Unlinking a player who is not riding is a script's or the game's mistake, never the end of
  // the map.
  if (!(ps->pm_flags & PMF_VEHICLE_ATTACHED)) {
    Com_PrintWarning(CON_CHANNEL_SERVER, "G_VehUnlinkPlayer: Player is not using a vehicle\n");
    return;
  }
  // An attached player may be riding another vehicle, so the seat is looked up before anything is
  // changed.
  const int seat = FindSeatOf(veh, player->s.number);
  if (seat < 0) {
    Com_PrintWarning(CON_CHANNEL_SERVER,
                     "VehicleClearRideSlotForPlayer(): player ent #%i was not using vehicle.\n", player->s.number);
    return;
  }
  veh->flags &= ~VEHFLAG_MOUNTED;
  // The player keeps his own x and y but is put on top of the box, out of the body: a vehicle at
  // height 100 with maxs[2] of 150 puts him at 250. Only his yaw is kept, so he stands upright.
  const float origin[3] = {player->r.worldOrigin[0], player->r.worldOrigin[1],
                           vehicle->r.worldOrigin[2] + veh->phys.maxs[2]};
  const float angles[3] = {0.0f, ps->viewangles[1], 0.0f};
  TeleportPlayer(player, origin, angles);
  veh->seats[seat].occupant = VEH_FREE_SLOT;
  player->r.ownerNum.setEnt(nullptr);
  ps->pm_flags &= ~PMF_VEHICLE_ATTACHED;
  ps->weapFlags &= ~WEAPFLAG_IN_VEHICLE;
  ps->viewlocked_entNum = ENTITYNUM_NONE_GAME;
}

// Repeats the conditions of G_VehEntHandler_Use without its warnings and adds those on speed,
// health and the usable bit. A vehicle faster than 1 inch a second can't be entered by this test.
int G_VehUsable(gentity_s *vehicle, gentity_s *player) {
  const vehicle_t *veh = VEH_Of(vehicle);
  if (!veh || !player->client) return 0;
  if (player->client->ps.pm_flags & PMF_VEHICLE_ATTACHED) return 0;
  if (player->r.ownerNum.isDefined()) return 0;
  if (!HasFreeSeat(veh)) return 0;
  if (veh->speed > 1.0f || vehicle->health < 1) return 0;
  return (vehicle->r.contents & CONTENTS_VEHICLE_USABLE) ? 1 : 0;
}

// Drops the map when the player has no seat here, so the caller must already know that he rides
// this vehicle.
int G_VehPlayerRideSlot(gentity_s *vehicle, int playerEntNum) {
  const vehicle_t *veh = VEH_Of(vehicle);
  const int seat = veh ? FindSeatOf(veh, playerEntNum) : -1;
  if (seat < 0) {
    Com_Error(ERR_DROP, "\x15" "VehicleGetPlayerRideSlot(): player ent #%i was not using vehicle.\n", playerEntNum);
  }
  return seat;
}

// Needs an entity with a vehicle record, which it does not check. It only stores the swing; the
// think plays it. A new jolt replaces one still running, as time and phase start over.
void VEH_JoltBody(gentity_s *ent, const float *dir, float intensity, float speedFrac, float limit) {
  vehicle_t *veh = VEH_Of(ent);
  const vehicleInfo_t *info = VEH_InfoOf(veh);
  const float k = Clamp(intensity, 0.0f, 1.0f);
  vec3_t axis[3];
  AnglesToAxis(veh->phys.angles, axis);
  // Turns the world direction into the vehicle's own forward and right parts. After normalizing,
  // its upward share no longer weakens the jolt: a push straight along the forward axis at full
  // intensity gives the whole maxBodyPitch and no roll.
  float part[2] = {Vec3Dot(dir, axis[0]), -Vec3Dot(dir, axis[1])};
  Vec2Normalize(part);
  veh->joltDir[0] = part[0] * k * info->maxBodyPitch;
  veh->joltDir[1] = part[1] * k * info->maxBodyRoll;
  veh->joltTime = 1.0f;
  veh->joltPhase = 0.0f;
  veh->joltSpeed = speedFrac * veh->speed;
  veh->joltLimit = limit;
}

void VEH_JoltFromWeapon(gentity_s *self, gentity_s *attacker, const float *dir) {
  if (!VEH_Of(self) || !attacker) return;
  const int weapon = attacker->s.weapon;
  // Index 0 and numbers past the loaded weapons are turned away before the definition is read.
  if (weapon <= 0 || weapon >= BG_GetNumWeapons()) return;
  const int type = BG_GetWeaponDef(weapon)->weaponType;
  if (type == WEAPTYPE_GRENADE || type == WEAPTYPE_PROJECTILE) VEH_JoltBody(self, dir, 1.0f, 0.0f, 0.0f);
}

void G_VehEntHandler_Pain(gentity_s *self, gentity_s *attacker, int, const float *, int, const float *dir, int, int) {
  VEH_JoltFromWeapon(self, attacker, dir);
}

void G_VehEntHandler_Die(gentity_s *self, gentity_s *, gentity_s *attacker, int, int, int, const float *dir, int,
                         int) {
  vehicle_t *veh = VEH_Of(self);
  if (!veh) return;
  // Riders are unlinked, but the slot stays with the entity until G_VehFreeEntity.
  for (vehicleSeat_t &seat : veh->seats) {
    if (gentity_s *rider = SeatOccupant(seat)) G_EntUnlink(rider);
  }
  VEH_JoltFromWeapon(self, attacker, dir);
}

// Turns the body by pitch and roll, the turret by yaw and the barrel by pitch, with no shift. A
// bone the model lacks is skipped, and without a model object nothing happens.
void VEH_PoseBones(const gentity_s *self, int *partBits) {
  DObj *obj = Com_GetServerDObj(self->s.number);
  if (!obj) return;
  const auto &v = self->s.lerp.u.vehicle;
  const float body[3] = {v.bodyPitch, 0.0f, v.bodyRoll};
  const float turret[3] = {0.0f, v.gunYaw, 0.0f};
  const float barrel[3] = {v.gunPitch, 0.0f, 0.0f};
  unsigned char bone;
  if (DObjGetBoneIndex(obj, scr_const.tag_body, &bone)) DObjSetLocalBoneIndex(obj, partBits, bone, kZero3, body);
  if (DObjGetBoneIndex(obj, scr_const.tag_turret, &bone)) DObjSetLocalBoneIndex(obj, partBits, bone, kZero3, turret);
  if (DObjGetBoneIndex(obj, scr_const.tag_barrel, &bone)) DObjSetLocalBoneIndex(obj, partBits, bone, kZero3, barrel);
}

void G_VehEntHandler_Controller(const gentity_s *self, int *partBits) { VEH_PoseBones(self, partBits); }

// The definition's flags say which damage gets through, so they are negated here: 1 means immune.
// An entity without a vehicle record is never immune by this test.
int G_VehImmuneToDamage(gentity_s *vehicle, int mod, int dFlags, int weapon) {
  const vehicle_t *veh = VEH_Of(vehicle);
  if (!veh) return 0;
  const vehicleInfo_t *info = VEH_InfoOf(veh);
  switch (mod) {
    case MOD_PISTOL_BULLET:
    case MOD_RIFLE_BULLET:
      // With bulletDamage 0 and armorPiercingDamage 1, an armor piercing round hurts the vehicle
      // and a plain one does not.
      return !(info->bulletDamage || ((dFlags & DFLAGS_ARMOR_PIERCING) && info->armorPiercingDamage));
    case MOD_GRENADE:
    case MOD_GRENADE_SPLASH: {
      // A weapon index out of range is treated as an ordinary grenade, so that no definition is
      // read for it.
      const bool known = weapon >= 0 && weapon < BG_GetNumWeapons();
      const bool heavy = known && BG_GetWeaponDef(weapon)->projExplosionType == PROJEXP_HEAVY_EXPLOSIVE;
      // A heavy explosive is judged by its own flag alone; grenadeDamage has no say in it.
      return heavy ? !info->heavyExplosiveDamage : !info->grenadeDamage;
    }
    case MOD_PROJECTILE:
      return !info->projectileDamage;
    case MOD_PROJECTILE_SPLASH:
      return !info->projectileSplashDamage;
    case MOD_EXPLOSIVE:
      return 0;
    default:
      // Kinds not listed, crushing among them, do no harm to a vehicle.
      return 1;
  }
}
