// The entity field table that scripts see ("origin", "targetname", ...), and the game's readers
// and writers of native entity fields that the script engine calls for class 0 (entities). Other
// classes: class 1 (HUD elements) has the fields of the HUD element table.
#include <cstddef>

#include "core/arshared.h"
#include "core/common.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable.h"
#include "script/scr_variable_local.h"
#include "script/scr_vm.h"

#define ENT_FIELD(member) static_cast<int>(offsetof(gentity_s, member))
const ent_field_t ent_fields[ENT_FIELD_COUNT] = {
    {"classname", ENT_FIELD(classname), game_field::F_STRING, Scr_ReadOnlyField},
    {"origin", ENT_FIELD(r.worldOrigin), game_field::F_VECTOR, Scr_SetOrigin},
    {"model", ENT_FIELD(model), game_field::F_MODEL, Scr_ReadOnlyField},
    {"spawnflags", ENT_FIELD(spawnflags), game_field::F_INT, Scr_ReadOnlyField},
    {"target", ENT_FIELD(target), game_field::F_STRING, nullptr},
    {"targetname", ENT_FIELD(targetname), game_field::F_STRING, nullptr},
    {"count", ENT_FIELD(count), game_field::F_INT, nullptr},
    {"health", ENT_FIELD(health), game_field::F_INT, Scr_SetHealth},
    {"dmg", ENT_FIELD(dmg), game_field::F_INT, nullptr},
    {"angles", ENT_FIELD(r.worldAngles), game_field::F_VECTOR, Scr_SetAngles},
};
#undef ENT_FIELD

namespace {

constexpr unsigned int CLASS_ENTITY = 0;

bool G_IsEntityField(unsigned int classnum, int entnum, int offset) {
  return classnum == CLASS_ENTITY && entnum >= 0 && entnum < MAX_GENTITIES_GAME && offset >= 0 &&
         offset < ENT_FIELD_COUNT;
}

}  // namespace

void Scr_ReadOnlyField(gentity_s *, const VariableValue *) { Scr_Error("Tried to set a read only entity field"); }

// A field id with both bits 0xC000 names a player field, served only for entities with a client.
static bool G_IsClientField(unsigned int classnum, int entnum, int offset) {
  return classnum == CLASS_ENTITY && entnum >= 0 && entnum < MAX_GENTITIES_GAME &&
         (offset & CLIENT_FIELD_ID_BITS) == CLIENT_FIELD_ID_BITS;
}

constexpr unsigned int CLASS_HUDELEM = 1;

VariableValue GetEntityFieldValue(unsigned int classnum, int entnum, int offset) {
  VariableValue value = Var_Undefined();
  if (classnum == CLASS_HUDELEM) return Scr_GetHudElemField(entnum, offset);
  if (G_IsClientField(classnum, entnum, offset)) {
    gclient_s *client = g_entities[entnum].client;
    return client ? Scr_GetClientField(client, offset & CLIENT_FIELD_ROW_MASK) : value;
  }
  if (!G_IsEntityField(classnum, entnum, offset)) return value;
  const ent_field_t &field = ent_fields[offset];
  const byte *base = reinterpret_cast<const byte *>(&g_entities[entnum]) + field.ofs;
  switch (field.type) {
    case game_field::F_INT:
      value.type = VAR_INTEGER;
      value.u.intValue = *reinterpret_cast<const int *>(base);
      break;
    case game_field::F_FLOAT:
      value.type = VAR_FLOAT;
      value.u.floatValue = *reinterpret_cast<const float *>(base);
      break;
    case game_field::F_STRING: {
      const uint16_t id = *reinterpret_cast<const uint16_t *>(base);
      if (!id) break;
      SL_AddRefToString(id);
      value.type = VAR_STRING;
      value.u.stringValue = id;
      break;
    }
    case game_field::F_VECTOR:
      value.type = VAR_VECTOR;
      value.u.vectorValue = Scr_AllocVector(reinterpret_cast<const float *>(base));
      break;
    default:
      // Models have no configstring index yet: the field reads undefined.
      break;
  }
  return value;
}

// Releases a written value also when a refused write raises a script error out of this frame.
struct ReleaseOnExit {
  VariableValue *value;
  ~ReleaseOnExit() { Var_Release(value); }
};

bool SetEntityFieldValue(unsigned int classnum, int entnum, int offset, VariableValue *value) {
  if (classnum == CLASS_HUDELEM) {
    ReleaseOnExit release{value};
    return Scr_SetHudElemField(entnum, offset, value);
  }
  if (G_IsClientField(classnum, entnum, offset)) {
    gclient_s *client = g_entities[entnum].client;
    if (!client) return false;
    ReleaseOnExit release{value};
    return Scr_SetClientField(client, offset & CLIENT_FIELD_ROW_MASK, value);
  }
  if (!G_IsEntityField(classnum, entnum, offset)) return false;
  const ent_field_t &field = ent_fields[offset];
  gentity_s *ent = &g_entities[entnum];
  // The value is the caller's until here; from here on it is released, also when a refused write
  // raises a script error out of this frame (the interpreter does not release it then).
  ReleaseOnExit release{value};
  if (field.setter) {
    field.setter(ent, value);
    return true;
  }
  byte *base = reinterpret_cast<byte *>(ent) + field.ofs;
  switch (field.type) {
    case game_field::F_INT:
      if (value->type != VAR_INTEGER) Scr_Error(va("type %s is not an int", var_typename[value->type]));
      *reinterpret_cast<int *>(base) = value->u.intValue;
      break;
    case game_field::F_STRING: {
      auto *slot = reinterpret_cast<uint16_t *>(base);
      if (value->type != VAR_UNDEFINED && value->type != VAR_STRING)
        Scr_Error(va("type %s is not a string", var_typename[value->type]));
      const uint16_t id = value->type == VAR_STRING ? static_cast<uint16_t>(value->u.stringValue) : 0;
      if (id) SL_AddRefToString(id);
      if (*slot) SL_RemoveRefToString(*slot);
      *slot = id;
      break;
    }
    default:
      break;
  }
  return true;
}

namespace {

// The row of a script-string entity field named by the key argument, null when it names none.
const ent_field_t *G_StringFieldNamed(const char *key) {
  for (const ent_field_t &field : ent_fields) {
    if (field.type == game_field::F_STRING && !Ar_stricmp(field.name, key)) return &field;
  }
  return nullptr;
}

uint16_t G_StringFieldOf(const gentity_s *ent, const ent_field_t &field) {
  return *reinterpret_cast<const uint16_t *>(reinterpret_cast<const byte *>(ent) + field.ofs);
}

}  // namespace

void Scr_GetEnt() {
  const ent_field_t *field = G_StringFieldNamed(Scr_GetString(1));
  if (!field) return;
  const uint16_t value = static_cast<uint16_t>(SL_FindString(Scr_GetString(0)));
  if (!value) return;
  gentity_s *found = nullptr;
  for (int i = 0; i < level.entityCount; ++i) {
    gentity_s *ent = &g_entities[i];
    if (!ent->r.slotInUse || G_StringFieldOf(ent, *field) != value) continue;
    if (found) Scr_Error("getent used with more than one entity");
    found = ent;
  }
  if (found) Scr_AddEntity(found);
}

void Scr_GetEntArray() {
  const ent_field_t *field = nullptr;
  uint16_t value = 0;
  if (Scr_GetNumParam()) {
    field = G_StringFieldNamed(Scr_GetString(1));
    if (!field) return;
    value = static_cast<uint16_t>(SL_FindString(Scr_GetString(0)));
  }
  Scr_MakeArray();
  for (int i = 0; i < level.entityCount; ++i) {
    gentity_s *ent = &g_entities[i];
    if (!ent->r.slotInUse) continue;
    if (field && (!value || G_StringFieldOf(ent, *field) != value)) continue;
    Scr_AddEntity(ent);
    Scr_AddArray();
  }
}
