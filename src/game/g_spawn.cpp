// Spawning the map's entities from the entity string: the world settings from the first block,
// one entity per further block with its fields set and its spawn function called, script structs
// from "script_struct" blocks; and the entity field table with its parsing.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bg/bg.h"
#include "collision/collision.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_conststrings.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"
#include "server/sv_client.h"

namespace {

// Turns the map's entity blocks into game entities and moves map values into entity fields, script
// fields, configstrings and cvars. G_SpawnEntitiesFromString parses one block at a time into
// level.spawnVars, which the later look-ups read, so a key must be fetched before the next block
// is parsed. The first block goes to SP_worldspawn; later ones go through G_SpawnFromBlock, which
// applies the pairs with G_ParseEntityField before running the class's spawn function.
// G_CallSpawnEntity serves entities that already exist, with a narrower choice of classes. String
// fields hold counted references to script strings, which the setters replace and Scr_FreeEntity
// gives back.
constexpr int MAX_NEW_STRING_CHARS = 16384;
constexpr int CS_GAME_NAME = 2;
constexpr int CS_MESSAGE = 3;
constexpr int CS_MOTD = 10;
constexpr int CS_AMBIENT_TRACK = 821;
constexpr double DEG_TO_RAD = 0.017453292519943295;
// vtos hands out this many results before it reuses the first, so up to eight can appear in one
// print call.
constexpr int VTOS_BUFFERS = 8;
constexpr int VTOS_CHARS = 32;

struct spawn_t {
  const char *name;
  void (*spawn)(gentity_s *ent);
};

// Classes that both G_SpawnFromBlock and G_CallSpawnEntity accept. A row added here also becomes
// spawnable on an existing entity, so its function must not depend on a map block being current.
const spawn_t s_bspOrDynamicSpawns[] = {
    {"info_notnull", SP_info_notnull},       {"info_notnull_big", SP_info_notnull},
    {"trigger_radius", SP_trigger_radius},   {"script_model", SP_script_model},
    {"script_origin", SP_script_origin},     {"script_vehicle_collmap", G_VehCollmapSpawner},
};

// Classes reached only from a map block; G_CallSpawnEntity does not search this table and refuses
// them. The G_FreeEntity row is a marker: G_SpawnFromBlock compares the pointer and leaves before
// an entity is made, so the function is not run from there.
const spawn_t s_bspOnlySpawns[] = {
    {"trigger_use", trigger_use},
    {"trigger_use_touch", trigger_use_touch},
    {"trigger_multiple", SP_trigger_multiple},
    {"trigger_disk", SP_trigger_disk},
    {"trigger_hurt", SP_trigger_hurt},
    {"trigger_once", SP_trigger_once},
    {"trigger_damage", SP_trigger_damage},
    {"trigger_lookat", SP_trigger_lookat},
    {"light", SP_light},
    {"misc_mg42", SP_turret},
    {"misc_turret", SP_turret},
    {"script_brushmodel", SP_script_brushmodel},
    {"script_struct", G_FreeEntity},
    {"script_vehicle_mp", G_VehSpawner},
};

// Linear search by exact, case-sensitive name. The array size is deduced from the argument, so a
// table can grow without a count to maintain.
template <size_t N>
const spawn_t *G_FindSpawn(const spawn_t (&table)[N], const char *classname) {
  for (const spawn_t &row : table) {
    if (!strcmp(row.name, classname)) return &row;
  }
  return nullptr;
}

void G_ParseVector(const char *value, float *out) {
  // Zeroed first because sscanf leaves unmatched outputs untouched: "1 2" gives (1, 2, 0), and an
  // empty value gives the zero vector.
  out[0] = out[1] = out[2] = 0.0f;
  sscanf(value, "%f %f %f", &out[0], &out[1], &out[2]);
}

// The item of a "weapon_" class, null when the rest names no weapon with an item.
const gitem_s *G_ItemForClassname(const char *classname) {
  static const char WEAPON_PREFIX[] = "weapon_";
  if (strncmp(classname, WEAPON_PREFIX, sizeof(WEAPON_PREFIX) - 1) != 0) return nullptr;
  // Only the text after the prefix is looked up, so "weapon_abc" asks for "abc". Index 0 means no
  // such weapon and yields null rather than an item.
  const int weapon = G_GetWeaponIndexForName(classname + sizeof(WEAPON_PREFIX) - 1);
  return weapon ? BG_FindItemForWeapon(weapon, 0) : nullptr;
}

// A new entity with every pair of the block applied and its placement taken from them.
gentity_s *G_SpawnWithFields() {
  gentity_s *ent = G_Spawn();
  const spawnVarList_s &vars = level.spawnVars;
  for (int i = 0; i < vars.pairCount; ++i) G_ParseEntityField(vars.pairs[i][0], vars.pairs[i][1], ent);
  // The pairs have only written the entity's fields so far. Passing the resulting position and
  // angles through the setters also gives both trajectories the same values, so they agree before
  // any spawn function runs.
  const float origin[3] = {ent->r.worldOrigin[0], ent->r.worldOrigin[1], ent->r.worldOrigin[2]};
  const float angles[3] = {ent->r.worldAngles[0], ent->r.worldAngles[1], ent->r.worldAngles[2]};
  G_SetOrigin(ent, origin);
  G_SetAngle(ent, angles);
  return ent;
}

void G_SpawnFromBlock() {
  const char *classname;
  G_LevelSpawnString("classname", "", &classname);
  // Blocks whose class starts with "dyn_" make no entity here.
  if (!strncmp(classname, "dyn_", 4)) return;
  // Items are tried before the tables, so a "weapon_" class that names a weapon with an item never
  // reaches a table row.
  if (const gitem_s *item = G_ItemForClassname(classname)) {
    G_SpawnItem(G_SpawnWithFields(), item);
    return;
  }
  const spawn_t *spawn = G_FindSpawn(s_bspOrDynamicSpawns, classname);
  if (!spawn) spawn = G_FindSpawn(s_bspOnlySpawns, classname);
  // Tested before G_SpawnWithFields so that a script_struct block takes no entity slot;
  // G_LoadStructs handles those blocks in its own pass.
  if (spawn && spawn->spawn == G_FreeEntity) return;
  gentity_s *ent = G_SpawnWithFields();
  // A class found in neither table still leaves an entity with its fields set; it just gets no
  // spawn function.
  if (spawn) spawn->spawn(ent);
}

// Makes the trajectory hold still at the value: type, time, duration and delta are zero and the
// base is the value. The current value is written in the same loop so the two cannot differ.
void G_SetStationary(trajectory_t *tr, float *current, const float *value) {
  tr->trType = 0;
  tr->trTime = 0;
  tr->trDuration = 0;
  for (int i = 0; i < 3; ++i) {
    tr->trBase[i] = value[i];
    tr->trDelta[i] = 0.0f;
    current[i] = value[i];
  }
}

}  // namespace

int G_LevelSpawnString(const char *key, const char *defaultValue, const char **out) {
  return G_SpawnString(&level.spawnVars, key, defaultValue, out);
}

// The default is text and goes through the same atoi as a map value. The return value tells a key
// that is present from one that fell back to the default.
int G_SpawnInt(const char *key, const char *defaultValue, int *out) {
  const char *text;
  const int present = G_LevelSpawnString(key, defaultValue, &text);
  *out = atoi(text);
  return present;
}

int G_SpawnFloat(const char *key, const char *defaultValue, float *out) {
  const char *text;
  const int present = G_LevelSpawnString(key, defaultValue, &text);
  *out = static_cast<float>(atof(text));
  return present;
}

// Interns the text after resolving backslash pairs: backslash and n become a newline, while a
// backslash before any other character yields one backslash and drops that character. The caller
// owns the returned reference.
unsigned int G_NewString(const char *text) {
  const int length = static_cast<int>(strlen(text)) + 1;
  // The length counts the terminator, so the longest text accepted is 16383 characters. Output
  // never outgrows input, so this one check covers the buffer.
  if (length > MAX_NEW_STRING_CHARS)
    Com_Error(ERR_DROP, "\x15G_NewString: len = %i > %i\n", length, MAX_NEW_STRING_CHARS);
  char buffer[MAX_NEW_STRING_CHARS];
  char *out = buffer;
  for (int i = 0; i < length; ++i) {
    // length - 2 is the index of the last character, so a trailing backslash is copied as it is
    // and the terminator is never consumed as half of a pair. For a, backslash, n, b the length is
    // 5; the pair at 1 and 2 becomes a newline, leaving three characters.
    if (text[i] == '\\' && i < length - 2) {
      ++i;
      *out++ = text[i] == 'n' ? '\n' : '\\';
    } else {
      *out++ = text[i];
    }
  }
  return static_cast<unsigned int>(SL_GetString(buffer, 0));
}

void G_SetConstString(uint16_t *field, const char *text) {
  if (*field) SL_RemoveRefToString(*field);
  *field = static_cast<uint16_t>(SL_GetString(text, 0));
}

bool G_IsCurrentConst(unsigned int id, const char *text) {
  // Id 0 is no string. Returning here also keeps the zero-filled entries of the table below from
  // ever matching.
  if (!id) return false;
  // The game's strings hold their constants until they are freed, which starts a new generation: a
  // constant's text cannot change within one, so each pair of id and text is compared once in it.
  // A pair is kept only while the constants are the generation's, and once loaded in a generation
  // they stay its constants until the next: a kept pair needs no second look at them.
  struct Compared {
    unsigned int id;
    const char *text;
    unsigned int generation;
    bool same;
  };
  static Compared compared[64];  // by the id's low bits: a frame asks for a few constants, often
  // Ids 6 and 70 share slot 6; the later one overwrites the earlier, which costs another
  // comparison but never a wrong answer, since the full id is checked. The text is matched by
  // pointer, so an equal text at another address is simply compared again.
  Compared &entry = compared[id & 63];
  const unsigned int generation = SL_GameStringsGeneration();
  if (entry.id == id && entry.text == text && entry.generation == generation) return entry.same;
  // Nothing is stored on this path, so the pair is examined again once the constants are current.
  if (!Scr_ConstStringsCurrent()) return false;
  entry = {id, text, generation, !strcmp(SL_ConvertToString(static_cast<int>(id)), text)};
  return entry.same;
}

// Sets the field without a string look-up when the id is known to stand for the text; otherwise it
// falls back to G_SetConstString. Either way the field ends up owning one reference.
void G_SetGameConstString(uint16_t *field, unsigned int id, const char *text) {
  if (!G_IsCurrentConst(id, text)) {
    G_SetConstString(field, text);
    return;
  }
  // The game holds the constant: the field's old string can go first, as the look-up would.
  if (*field) SL_RemoveRefToString(*field);
  // The field needs its own reference because whoever replaces or clears it later removes one.
  SL_AddRefToString(static_cast<int>(id));
  *field = static_cast<uint16_t>(id);
}

void G_AddKeptString(keptString_t *slot, const char *text) {
  const unsigned int generation = SL_GameStringsGeneration();
  // The generation is tested before the id is converted, so an id from an earlier generation is
  // never looked up. The text comparison covers a slot reused for a different string.
  if (!slot->id || slot->generation != generation || strcmp(SL_ConvertToString(slot->id), text) != 0) {
    slot->id = static_cast<uint16_t>(Scr_AllocString(text));
    slot->generation = generation;
  }
  Scr_AddConstString(slot->id);
}

void G_SetOrigin(gentity_s *ent, const float *origin) { G_SetStationary(&ent->s.lerp.pos, ent->r.worldOrigin, origin); }

void G_SetAngle(gentity_s *ent, const float *angles) { G_SetStationary(&ent->s.lerp.apos, ent->r.worldAngles, angles); }

const char *vtos(const float *v) {
  static char buffers[VTOS_BUFFERS][VTOS_CHARS];
  static int index;
  char *out = buffers[index];
  // The index advances on each call, so a ninth call overwrites the first result; keep a copy of
  // anything needed longer. The casts cut toward zero: (1.9, -1.9, 0) prints as (1 -1 0).
  index = (index + 1) % VTOS_BUFFERS;
  Com_sprintf(out, VTOS_CHARS, "(%i %i %i)", static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]));
  return out;
}

// Converts the text to the script field's declared type and pushes it as a script value. A nonzero
// result means one value is waiting, which the caller must consume, as G_ParseEntityField does
// with Scr_SetDynamicEntityField; zero means the key is no script field and nothing was pushed.
unsigned int G_SetEntityScriptVariableInternal(const char *key, const char *value) {
  int type = 0;
  const unsigned int fieldId = Scr_FindField(key, &type);
  if (!fieldId) return 0;
  switch (type) {
    case VAR_STRING:
      Scr_AddString(value);
      break;
    case VAR_VECTOR: {
      float v[3];
      G_ParseVector(value, v);
      Scr_AddVector(v);
      break;
    }
    case VAR_FLOAT:
      Scr_AddFloat(static_cast<float>(atof(value)));
      break;
    case VAR_INTEGER:
      Scr_AddInt(atoi(value));
      break;
    default:
      // Another declared type takes no value from the map: the field is left undefined.
      Scr_AddUndefined();
      break;
  }
  return fieldId;
}

// The native field table is tried first and its first matching name ends the search. Only a key
// absent from that table is offered to the script fields, and one unknown to both is ignored.
void G_ParseEntityField(const char *key, const char *value, gentity_s *ent) {
  for (const ent_field_t &field : ent_fields) {
    if (Ar_stricmp(field.name, key)) continue;
    byte *base = reinterpret_cast<byte *>(ent) + field.ofs;
    switch (field.type) {
      case game_field::F_INT:
        *reinterpret_cast<int *>(base) = atoi(value);
        break;
      case game_field::F_FLOAT:
        *reinterpret_cast<float *>(base) = static_cast<float>(atof(value));
        break;
      case game_field::F_STRING: {
        auto *slot = reinterpret_cast<uint16_t *>(base);
        // Releasing the old string matters when a block repeats a key: the later pair wins and the
        // earlier one's reference is not left behind.
        if (*slot) SL_RemoveRefToString(*slot);
        *slot = static_cast<uint16_t>(G_NewString(value));
        break;
      }
      case game_field::F_VECTOR:
        G_ParseVector(value, reinterpret_cast<float *>(base));
        break;
      case game_field::F_MODEL:
        // A star introduces a number instead of a name: "*12" stores index 12. Other values go to
        // G_SetModel, with the first seven characters skipped for a legacy name.
        if (value[0] == '*') {
          ent->s.index = static_cast<uint16_t>(atoi(value + 1));
        } else {
          G_SetModel(ent, Com_IsLegacyXModelName(value) ? value + 7 : value);
        }
        break;
      default:
        // A field of another type takes nothing from the map, yet its key still counts as handled,
        // so it does not become a script field.
        break;
    }
    return;
  }
  const unsigned int fieldId = G_SetEntityScriptVariableInternal(key, value);
  if (fieldId) Scr_SetDynamicEntityField(ent->s.number, 0, fieldId);
}

// Reads the block already in level.spawnVars, so the first parse must come before it. It also
// needs g_gravity and g_motd to be registered, as it uses both pointers unchecked.
void SP_worldspawn() {
  const char *text;
  G_LevelSpawnString("classname", "", &text);
  if (strcmp(text, "worldspawn") != 0) Com_Error(ERR_DROP, "\x15SP_worldspawn: The first entity isn't 'worldspawn'");
  SV_SetConfigstring(CS_GAME_NAME, "trq");
  if (G_LevelSpawnString("ambienttrack", "", &text)) {
    SV_SetConfigstring(CS_AMBIENT_TRACK, va("n\\%s", text));
  } else {
    SV_SetConfigstring(CS_AMBIENT_TRACK, "");
  }
  G_LevelSpawnString("message", "", &text);
  SV_SetConfigstring(CS_MESSAGE, text);
  SV_SetConfigstring(CS_MOTD, g_motd->current.string);
  // A map without the key sets gravity back to 800, so a value left by a previous map does not
  // carry over.
  G_LevelSpawnString("gravity", "800", &text);
  Cvar_SetFloat(g_gravity, static_cast<float>(atof(text)));
  if (G_LevelSpawnString("northyaw", "", &text)) {
    SV_SetConfigstring(CS_NORTH_YAW, text);
    // The yaw is in degrees and becomes a unit vector: 90 gives about (0, 1). The default below,
    // (1, 0), is the direction for yaw 0.
    const double yaw = atof(text) * DEG_TO_RAD;
    level.northDirection[0] = static_cast<float>(cos(yaw));
    level.northDirection[1] = static_cast<float>(sin(yaw));
  } else {
    SV_SetConfigstring(CS_NORTH_YAW, "0");
    level.northDirection[0] = 1.0f;
    level.northDirection[1] = 0.0f;
  }
  // The world uses a fixed slot instead of one from G_Spawn, so its number, class name and in-use
  // mark are set by hand. Its pairs are not run through G_ParseEntityField; only the keys read in
  // this function take effect.
  gentity_s *world = &g_entities[ENTITYNUM_WORLD_GAME];
  G_SpawnInt("spawnflags", "0", &world->spawnflags);
  world->s.number = ENTITYNUM_WORLD_GAME;
  G_SetConstString(&world->classname, "worldspawn");
  world->r.slotInUse = 1;
  level.entityPassKinds[ENTITYNUM_WORLD_GAME] = ENTITY_PASS_LOOK;
}

void G_SpawnEntitiesFromString() {
  if (!G_ParseSpawnVars(&level.spawnVars)) Com_Error(ERR_DROP, "\x15SpawnEntities: no entities");
  SP_worldspawn();
  while (G_ParseSpawnVars(&level.spawnVars)) G_SpawnFromBlock();
  // Parsing moves through the blocks in sequence, so the position is reset for the next pass over
  // them; G_LoadStructs ends the same way.
  G_ResetEntityParsePoint();
}

void G_LoadStructs() {
  // A handle of 0 means the script function is absent and is skipped. The init script is started
  // before any struct is created.
  if (g_scr_data.initstructs) Scr_FreeThread(Scr_ExecThread(g_scr_data.initstructs, 0));
  spawnVarList_s &vars = level.spawnVars;
  while (G_ParseSpawnVars(&vars)) {
    const char *classname;
    G_SpawnString(&vars, "classname", "", &classname);
    if (strcmp(classname, "script_struct") != 0 || !g_scr_data.createstruct) continue;
    // The struct's fields cannot be set until a started thread's result can be read: the struct
    // is made with none.
    Scr_FreeThread(Scr_ExecThread(g_scr_data.createstruct, 0));
  }
  G_ResetEntityParsePoint();
}

// Runs the spawn function for an entity whose class name is already set, returning 1 if one ran
// and 0 if the class is missing or refused. No pairs are applied here, and on refusal the entity
// is left to the caller.
int G_CallSpawnEntity(gentity_s *ent) {
  if (!ent->classname) {
    Com_Printf(GAME_PRINT_CHANNEL, "G_CallSpawnEntity: NULL classname\n");
    return 0;
  }
  const char *classname = SL_ConvertToString(ent->classname);
  if (const gitem_s *item = G_ItemForClassname(classname)) {
    G_SpawnItem(ent, item);
    return 1;
  }
  if (const spawn_t *spawn = G_FindSpawn(s_bspOrDynamicSpawns, classname)) {
    spawn->spawn(ent);
    return 1;
  }
  Com_Printf(GAME_PRINT_CHANNEL, "%s cannot be spawned dynamically\n", classname);
  return 0;
}

void G_VehSpawner(gentity_s *ent) {
  const char *type = nullptr;
  // The vehicle type can be read only while a parsed block is available; without one a fixed
  // default type is used. A block lacking the key passes an empty type, not that default.
  if (level.spawnVars.complete) {
    G_LevelSpawnString("vehicletype", "", &type);
  } else {
    type = "defaultvehicle_mp";
  }
  SpawnVehicle(ent, type);
}

void G_VehCollmapSpawner(gentity_s *ent) {
  ent->r.contents = 0;
  ent->s.eType = ET_VEHICLE_COLLMAP;
  // Comes last so that the recheck sees the new contents and type.
  G_EntityPassRecheck(ent);
}

// Gives back each string reference the entity holds, in the field table and in the attached tags.
// Every slot is zeroed after its release, so a repeated call releases nothing twice.
void Scr_FreeEntity(gentity_s *ent) {
  for (const ent_field_t &field : ent_fields) {
    if (field.type != game_field::F_STRING) continue;
    auto *slot = reinterpret_cast<uint16_t *>(reinterpret_cast<byte *>(ent) + field.ofs);
    if (*slot) SL_RemoveRefToString(*slot);
    *slot = 0;
  }
  for (int i = 0; i < GAME_MAX_ATTACHED_MODELS; ++i) {
    ent->attachedModels[i] = 0;
    if (ent->attachedTags[i]) SL_RemoveRefToString(ent->attachedTags[i]);
    ent->attachedTags[i] = 0;
  }
  // The strings are released regardless, but the entity's script side is touched only while the
  // script system is running.
  if (Scr_IsSystemActive()) Scr_FreeEntityNum(ent->s.number, 0);
}

void Scr_AddEntity(gentity_s *ent) { Scr_AddEntityNum(ent->s.number, 0); }

gentity_s *Scr_GetEntity(unsigned int index) {
  const scr_entref_t ref = Scr_GetEntityRef(index);
  // Class 0 is the entity class, the same number passed when entities and their fields are
  // registered with the script system. A reference of another class must not index g_entities.
  if (ref.classnum != 0) {
    Scr_ParamError(index, "not an entity");
    return nullptr;
  }
  return &g_entities[ref.entnum];
}

// The native fields of entities: the entity field table, then the player fields.
void GScr_AddFieldsForEntity() {
  // Each field is registered under its index in ent_fields, so the number the script system holds
  // is a position in that table.
  for (unsigned int i = 0; i < ENT_FIELD_COUNT; ++i) Scr_AddClassField(0, ent_fields[i].name, i);
  GScr_AddFieldsForClient();
}

// The map editor's declared keys: map keys outside the entity field table become script fields of
// the type their "radiant" file declares.
void GScr_AddFieldsForRadiant() { Scr_AddFields("radiant", "txt"); }
