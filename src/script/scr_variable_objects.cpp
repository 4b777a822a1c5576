// Object kinds of the variable pool: arrays with copy-on-write sharing, entity objects and the
// per-class maps that create them, native entity fields, the `game` array that survives round
// restarts, and the spawn-key list read from the "keys" files.
#include <cctype>
#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "core/ar_parse.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "script/scr_compile_pub.h"
#include "script/scr_memorytree.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable_local.h"

scr_classStruct_t gScrClassMap[SCR_NUM_CLASSES] = {
    {0, 0, 'e', "entity"}, {0, 0, 'h', "hudelem"}, {0, 0, 'p', "pathnode"},
    {0, 0, 'v', "vehiclenode"}, {0, 0, 'd', "dynentity"},
};

namespace {

unsigned int EntityClass(unsigned int entId) { return Var_Object(entId)->status >> VAR_NAME_BIT_SHIFT; }

int EntityNumber(unsigned int entId) { return Var_Object(entId)->w.o.second & VAR_ENT_MASK; }

// The field map's integer keys (canonical name ids, 16-bit) of each class as a flat table, so
// that a field read finds its getter's index without searching the map: entry = index + 1, 0 for
// none (a negative index counts as none, as in the map). Kept in step with the map: filled by
// Scr_AddClassField, emptied with the map.
constexpr unsigned int SCR_FIELD_NAME_COUNT = 0x10000;
unsigned int nativeFieldByName[SCR_NUM_CLASSES][SCR_FIELD_NAME_COUNT];
unsigned int nativeFieldNameEnd[SCR_NUM_CLASSES];  // one past the highest name filled

// The entity object of each class and entity number as last found in or put into its class's map:
// finding the map's element costs a cache miss or two per entity, and getentarray, notifies and
// every callback's arguments look one up per entity. An entry is believed only while it names a
// live entity object of that class and number (its own record, which the caller touches next
// anyway): an entity object leaves its map only marked dead (its entity freed, or released by
// the last holder besides the map), or with the whole map, which forgets the class's entries.
constexpr unsigned int kKeptEntityIds = 1024;  // entity numbers past it go to the map each time
uint16_t keptEntityId[SCR_NUM_CLASSES][kKeptEntityIds];

void ForgetKeptEntityIds(unsigned int classnum) { memset(keptEntityId[classnum], 0, sizeof(keptEntityId[classnum])); }

// The kept object of that class and number while it is theirs, else 0.
unsigned int KeptEntityId(int entnum, unsigned int classnum) {
  if (static_cast<unsigned int>(entnum) >= kKeptEntityIds) return 0;
  const unsigned int id = keptEntityId[classnum][entnum];
  if (!id) return 0;
  const VariableValueInternal *entry = Var_Object(id);
  const unsigned int status = entry->status;
  const bool theirs = (status & VAR_STAT_MASK) != VAR_STAT_FREE && (status & VAR_MASK) == VAR_ENTITY &&
                      (status >> VAR_NAME_BIT_SHIFT) == classnum &&
                      (entry->w.o.second & VAR_ENT_MASK) == static_cast<unsigned int>(entnum);
  return theirs ? id : 0;
}

unsigned int KeepEntityId(int entnum, unsigned int classnum, unsigned int id) {
  if (static_cast<unsigned int>(entnum) < kKeptEntityIds) keptEntityId[classnum][entnum] = static_cast<uint16_t>(id);
  return id;
}

void ForgetNativeFields(unsigned int classnum) {
  memset(nativeFieldByName[classnum], 0, nativeFieldNameEnd[classnum] * sizeof(nativeFieldByName[classnum][0]));
  nativeFieldNameEnd[classnum] = 0;
}

// The native field index of a class's field named by canonical id, or -1. The name is an integer
// key of the map: taken modulo 2^24 and negative from 2^23 on, as the map's keys are.
inline int NativeFieldOffset(unsigned int classnum, unsigned int name) {
  const unsigned int key = name & 0xFFFFFF;
  if (key >= nativeFieldNameEnd[classnum]) return -1;
  return static_cast<int>(nativeFieldByName[classnum][key] - 1);
}

void ArrayError(const char *message) {
  gScrVarPub.errorArgument = 1;
  Scr_Error(message);
}

// The array held by a variable with a single holder, copied first when shared. The variable
// keeps its value; a copy replaces it.
unsigned int UnshareArray(unsigned int varId, unsigned int arrayId) {
  if (Scr_GetRefCount(arrayId) == 1) return arrayId;
  unsigned int copy = Scr_AllocArray();
  CopyArray(arrayId, copy);
  VariableValue value;
  value.type = VAR_POINTER;
  value.u.pointerValue = copy;
  SetVariableValue(varId, &value);  // releases the variable's reference to the shared array
  return copy;
}

// The array to write into, for Scr_EvalArrayRef (clearing = false) and ClearArray (true).
// 0 after an error that returned.
unsigned int WritableArray(unsigned int varId, bool clearing) {
  VariableValue value;
  if (varId) {
    value.type = static_cast<int>(GetValueType(varId));
    value.u = *GetVariableValueAddress(varId);
    if (value.type == VAR_UNDEFINED) {
      if (clearing) {
        ArrayError(va("%s is not an array", var_typename[VAR_UNDEFINED]));
        return 0;
      }
      unsigned int arrayId = Scr_AllocArray();
      value.type = VAR_POINTER;
      value.u.pointerValue = arrayId;
      SetNewVariableValue(varId, &value);
      return arrayId;
    }
  } else {
    unsigned int entId = gScrVarPub.pendingFieldObject;
    if (!entId) return 0;
    value = Scr_EvalVariableEntityField(entId, gScrVarPub.pendingFieldName);
    if (value.type == VAR_UNDEFINED) {
      if (clearing) {
        ArrayError(va("%s is not an array", var_typename[VAR_UNDEFINED]));
        return 0;
      }
      unsigned int arrayId = Scr_AllocArray();
      VariableValue arrayValue;
      arrayValue.type = VAR_POINTER;
      arrayValue.u.pointerValue = arrayId;
      SetNewVariableValue(GetNewVariable(entId, gScrVarPub.pendingFieldName), &arrayValue);
      return arrayId;
    }
    if (value.type == VAR_POINTER && Scr_GetRefCount(value.u.pointerValue) == 1) {
      // Nothing but this read holds it: a write would be lost with it.
      RemoveRefToObject(value.u.pointerValue);
      ArrayError("read-only array cannot be changed");
      return 0;
    }
    RemoveRefToValue(value.type, value.u);
    if (value.type == VAR_POINTER && Var_ObjectType(value.u.pointerValue) == VAR_ARRAY &&
        Scr_GetRefCount(value.u.pointerValue) > 1) {
      // Shared with more than the game's field: there is no variable to hold a copy.
      ArrayError("read-only array cannot be changed");
      return 0;
    }
  }
  if (value.type == VAR_POINTER) {
    unsigned int objectType = Var_ObjectType(value.u.pointerValue);
    if (objectType == VAR_ARRAY) return varId ? UnshareArray(varId, value.u.pointerValue) : value.u.pointerValue;
    ArrayError(va("%s is not an array", var_typename[objectType]));
    return 0;
  }
  if (!clearing && value.type == VAR_STRING) {
    ArrayError("string characters cannot be individually changed");
  } else if (!clearing && value.type == VAR_VECTOR) {
    ArrayError("vector components cannot be individually changed");
  } else {
    ArrayError(va("%s is not an array", var_typename[value.type]));
  }
  return 0;
}

bool IsPrimitiveType(int type) { return type < VAR_CODEPOS || type > VAR_ANIMATION; }

}  // namespace

// ---- Arrays ----

void Scr_EvalArray(VariableValue *value, VariableValue *index) {
  switch (value->type) {
    case VAR_POINTER: {
      unsigned int arrayId = value->u.pointerValue;
      unsigned int objectType = Var_ObjectType(arrayId);
      if (objectType != VAR_ARRAY) {
        Var_Release(value);
        Var_Release(index);
        ArrayError(va("%s is not an array", var_typename[objectType]));
        return;
      }
      VariableValue result = Var_Undefined();
      if (index->type == VAR_INTEGER) {
        if (!IsValidArrayIndex(index->u.intValue)) {
          int key = index->u.intValue;
          Var_Release(value);
          *index = Var_Undefined();
          Scr_Error(va("array index %d out of range", key));
          return;
        }
        if (!Var_ArrayStoreValue(arrayId, static_cast<unsigned int>(index->u.intValue), &result)) {
          unsigned int child = FindArrayVariable(arrayId, index->u.intValue);
          if (child) result = Scr_EvalVariable(child);
        }
      } else if (index->type == VAR_STRING) {
        unsigned int child = FindVariable(arrayId, index->u.stringValue);
        if (child) result = Scr_EvalVariable(child);
        SL_RemoveRefToString(static_cast<int>(index->u.stringValue));
      } else {
        const char *typeName = var_typename[index->type];
        Var_Release(value);
        Var_Release(index);
        Scr_Error(va("%s is not an array index", typeName));
        return;
      }
      RemoveRefToObject(arrayId);
      value->type = VAR_UNDEFINED;
      *index = result;
      return;
    }
    case VAR_STRING: {
      if (index->type != VAR_INTEGER) {
        const char *typeName = var_typename[index->type];
        Var_Release(value);
        Var_Release(index);
        Scr_Error(va("%s is not a string index", typeName));
        return;
      }
      int i = index->u.intValue;
      const char *text = SL_ConvertToString(static_cast<int>(value->u.stringValue));
      if (i < 0 || i >= SL_GetStringLen(static_cast<int>(value->u.stringValue))) {
        Var_Release(value);
        *index = Var_Undefined();
        Scr_Error(va("string index %d out of range", i));
        return;
      }
      char c[2] = {text[i], 0};
      index->type = VAR_STRING;
      index->u.stringValue = SL_GetStringOfSize(c, 0, 2, MT_TYPE_SCRIPT_STRING);
      Var_Release(value);
      return;
    }
    case VAR_VECTOR: {
      if (index->type != VAR_INTEGER) {
        const char *typeName = var_typename[index->type];
        Var_Release(value);
        Var_Release(index);
        Scr_Error(va("%s is not a vector index", typeName));
        return;
      }
      unsigned int i = static_cast<unsigned int>(index->u.intValue);
      if (i > 2) {
        Var_Release(value);
        *index = Var_Undefined();
        Scr_Error(va("vector index %d out of range", static_cast<int>(i)));
        return;
      }
      index->type = VAR_FLOAT;
      index->u.floatValue = value->u.vectorValue[i];
      Var_Release(value);
      return;
    }
    default: {
      const char *typeName = var_typename[value->type];
      Var_Release(value);
      Var_Release(index);
      ArrayError(va("%s is not an array, string, or vector", typeName));
      return;
    }
  }
}

// Script array writes: mostly a variable holding an array of its own.
unsigned int Scr_EvalArrayRef(unsigned int varId) {
  if (varId) {
    const VariableValueInternal *entry = Var_Child(varId);
    if ((entry->status & VAR_MASK) == VAR_POINTER) {
      const unsigned int arrayId = entry->w.u.pointerValue;
      const VariableValueInternal *array = Var_Object(arrayId);
      if ((array->status & VAR_MASK) == VAR_ARRAY && !array->w.o.refCount) return arrayId;
    }
  }
  return WritableArray(varId, false);
}

void ClearArray(unsigned int parentId, VariableValue *value) {
  unsigned int arrayId = WritableArray(parentId, true);
  if (!arrayId) {
    Var_Release(value);
    return;
  }
  if (value->type == VAR_INTEGER) {
    if (!IsValidArrayIndex(value->u.intValue)) {
      int key = value->u.intValue;
      *value = Var_Undefined();
      Scr_Error(va("array index %d out of range", key));
      return;
    }
    SafeRemoveArrayVariable(arrayId, value->u.intValue);
  } else if (value->type == VAR_STRING) {
    SafeRemoveVariable(arrayId, value->u.stringValue);
    Var_Release(value);
  } else {
    const char *typeName = var_typename[value->type];
    Var_Release(value);
    Scr_Error(va("%s is not an array index", typeName));
  }
}

void CopyArray(unsigned int parentId, unsigned int newParentId) {
  for (unsigned int child = FindFirstSibling(parentId); child; child = FindNextSibling(child)) {
    unsigned int target = GetVariable(newParentId, GetVariableName(child));
    VariableValue value;
    value.type = static_cast<int>(GetValueType(child));
    value.u = *GetVariableValueAddress(child);
    if (value.type == VAR_POINTER && Var_ObjectType(value.u.pointerValue) == VAR_ARRAY) {
      unsigned int nested = Scr_AllocArray();
      CopyArray(value.u.pointerValue, nested);
      value.u.pointerValue = nested;
    } else {
      AddRefToValue(value.type, value.u);
    }
    SetVariableValue(target, &value);
  }
}

unsigned int Scr_MakeArrayKeys(unsigned int parentId) {
  unsigned int keys = Scr_AllocArray();
  for (unsigned int child = FindFirstSibling(parentId); child; child = FindNextSibling(child)) {
    VariableValue key = Scr_GetArrayIndexValue(GetVariableName(child));
    AddRefToValue(key.type, key.u);
    SetNewVariableValue(GetNewArrayVariable(keys, static_cast<int>(GetArraySize(keys))), &key);
  }
  return keys;
}

unsigned int GetArray(unsigned int id) {
  if (GetValueType(id) == VAR_UNDEFINED) {
    VariableValue value;
    value.type = VAR_POINTER;
    value.u.pointerValue = Scr_AllocArray();
    SetNewVariableValue(id, &value);
  }
  return FindObject(id);
}

unsigned int SGetObjectA(unsigned int id) {
  if (GetValueType(id) == VAR_UNDEFINED) {
    VariableValue value;
    value.type = VAR_POINTER;
    value.u.pointerValue = AllocObject();
    SetNewVariableValue(id, &value);
  }
  return FindObject(id);
}

bool Scr_MakeValuePrimitive(unsigned int parentId) {
  if (Var_ObjectType(parentId) != VAR_ARRAY) return false;
  bool removed;
  do {
    removed = false;
    for (unsigned int child = FindFirstSibling(parentId); child; child = FindNextSibling(child)) {
      int type = static_cast<int>(GetValueType(child));
      bool keep = type == VAR_POINTER ? Scr_MakeValuePrimitive(FindObject(child)) : IsPrimitiveType(type);
      if (!keep) {
        RemoveVariable(parentId, GetVariableName(child));
        removed = true;
        break;
      }
    }
  } while (removed);
  return true;
}

// ---- Entity classes ----

void Scr_InitClassMap() {
  for (scr_classStruct_t &c : gScrClassMap) {
    c.id = 0;
    c.entArrayId = 0;
  }
  for (unsigned int classnum = 0; classnum < SCR_NUM_CLASSES; ++classnum) {
    ForgetNativeFields(classnum);
    ForgetKeptEntityIds(classnum);
  }
}

void Scr_SetClassMap(unsigned int classnum) {
  gScrClassMap[classnum].entArrayId = static_cast<uint16_t>(Scr_AllocArray());
  gScrClassMap[classnum].id = static_cast<uint16_t>(Scr_AllocArray());
  ForgetNativeFields(classnum);
  ForgetKeptEntityIds(classnum);
}

void Scr_RemoveClassMap(unsigned int classnum) {
  if (!gScrVarPub.initialised) return;
  // Forgotten before release, so that entity objects freed meanwhile do not look for their map.
  unsigned int entArrayId = gScrClassMap[classnum].entArrayId;
  unsigned int fieldMap = gScrClassMap[classnum].id;
  gScrClassMap[classnum].entArrayId = 0;
  gScrClassMap[classnum].id = 0;
  ForgetNativeFields(classnum);
  // Entity objects that other holders keep outlive the map, still alive, but are no longer its.
  ForgetKeptEntityIds(classnum);
  if (entArrayId) RemoveRefToObject(entArrayId);
  if (fieldMap) RemoveRefToObject(fieldMap);
}

void Scr_AddClassField(unsigned int classnum, const char *name, unsigned int offset) {
  unsigned int fieldMap = gScrClassMap[classnum].id;
  VariableValue value;
  value.type = VAR_INTEGER;
  value.u.intValue = static_cast<int>(offset);
  unsigned int canonical = SL_GetCanonicalString(name);
  SetVariableValue(GetVariable(fieldMap, GetInternalVariableIndex(static_cast<int>(canonical))), &value);
  // Canonical ids are 16-bit (the compiler's table of them), so every one has its entry.
  static_assert(sizeof(gScrCompilePub.canonicalStrings[0]) == 2 && SCR_FIELD_NAME_COUNT == 0x10000);
  nativeFieldByName[classnum][canonical] = value.u.intValue >= 0 ? offset + 1 : 0;
  if (canonical >= nativeFieldNameEnd[classnum]) nativeFieldNameEnd[classnum] = canonical + 1;
  // Entity objects made before the field that already hold a variable of its name.
  if (const unsigned int entities = gScrClassMap[classnum].entArrayId) {
    for (unsigned int e = FindFirstSibling(entities); e; e = FindNextSibling(e)) {
      const unsigned int entId = FindObject(e);
      if (FindVariable(entId, canonical)) scrEntityShadowsField[entId >> 5] |= 1u << (entId & 31);
    }
  }
  // The map holds its own reference to the string key.
  unsigned int str = static_cast<unsigned int>(SL_GetString_(name, 0, MT_TYPE_CLASS));
  SetVariableValue(GetVariable(fieldMap, str), &value);
  SL_RemoveRefToString(static_cast<int>(str));
}

int Scr_GetOffset(unsigned int classnum, const char *name) {
  unsigned int fieldMap = gScrClassMap[classnum].id;
  unsigned int str = static_cast<unsigned int>(SL_FindString(name));
  if (!fieldMap || !str) return -1;
  unsigned int child = FindVariable(fieldMap, str);
  return child ? GetVariableValueAddress(child)->intValue : -1;
}

unsigned int Scr_GetEntityId(int entnum, unsigned int classnum) {
  if (const unsigned int kept = KeptEntityId(entnum, classnum)) return kept;
  unsigned int child = GetArrayVariable(gScrClassMap[classnum].entArrayId, entnum);
  if (GetValueType(child) == VAR_UNDEFINED) {
    VariableValue value;
    value.type = VAR_POINTER;
    value.u.pointerValue = AllocEntity(classnum, static_cast<unsigned short>(entnum));
    SetNewVariableValue(child, &value);  // the map's element holds the only reference
    return KeepEntityId(entnum, classnum, value.u.pointerValue);
  }
  return KeepEntityId(entnum, classnum, FindObject(child));
}

unsigned int FindEntityId(int entnum, unsigned int classnum) {
  if (const unsigned int kept = KeptEntityId(entnum, classnum)) return kept;
  unsigned int map = gScrClassMap[classnum].entArrayId;
  if (!map) return 0;
  unsigned int child = FindArrayVariable(map, entnum);
  return child ? KeepEntityId(entnum, classnum, FindObject(child)) : 0;
}

scr_entref_t Scr_GetEntityIdRef(unsigned int entId) {
  scr_entref_t ref;
  ref.entnum = static_cast<uint16_t>(EntityNumber(entId));
  ref.classnum = static_cast<uint16_t>(EntityClass(entId));
  return ref;
}

scr_entref_t Scr_GetEntityIdRefExtern(unsigned int entId) { return Scr_GetEntityIdRef(entId); }

void Scr_FreeEntityNum(int entnum, unsigned int classnum) {
  if (!gScrVarPub.initialised) return;
  unsigned int map = gScrClassMap[classnum].entArrayId;
  if (!map) return;
  unsigned int child = FindArrayVariable(map, entnum);
  if (!child) return;
  unsigned int entId = FindObject(child);
  VariableValueInternal *entry = Var_Object(entId);
  entry->status = (entry->status & ~VAR_MASK) | VAR_DEAD_ENTITY;
  AddRefToObject(entId);  // the free-entity list's reference
  entry->w.o.second = static_cast<uint16_t>(gScrVarPub.freeEntityList);
  gScrVarPub.freeEntityList = entId;
  RemoveArrayVariable(map, entnum);
}

void Scr_FreeEntityList() {
  while (unsigned int entId = gScrVarPub.freeEntityList) {
    VariableValueInternal *entry = Var_Object(entId);
    gScrVarPub.freeEntityList = entry->w.o.second;
    entry->w.o.second = 0;
    Scr_CancelNotifyList(entId);
    ClearObjectInternal(entId);
    RemoveRefToObject(entId);
  }
}

void Scr_FreeObjects() {
  // The scan stops once no object is left: after a map's end most of the range is free.
  for (unsigned int id = 1; id <= SCR_MAX_OBJECTS && gScrVarPub.numScriptObjects; ++id) {
    if (IsObjectFree(id)) continue;
    unsigned int type = Var_ObjectType(id);
    if (type != VAR_OBJECT && type != VAR_DEAD_ENTITY) continue;
    Scr_CancelNotifyList(id);
    ClearObject(id);
  }
}

int Scr_GetClassnumForCharId(char charId) {
  for (int i = 0; i < SCR_NUM_CLASSES; ++i) {
    if (gScrClassMap[i].charId == charId) return i;
  }
  return -1;
}

// ---- Fields ----

VariableValue Scr_EvalVariableEntityField(unsigned int entId, unsigned int name) {
  unsigned int classnum = EntityClass(entId);
  int offset = classnum < SCR_NUM_CLASSES ? NativeFieldOffset(classnum, name) : -1;
  if (offset < 0) return Var_Undefined();
  return GetEntityFieldValue(classnum, EntityNumber(entId), offset);
}

namespace {

// A script variable of the name comes first; on an entity object none can be named as a native
// field unless the object is marked, so such a read goes to the getter at once.
inline __attribute__((always_inline)) VariableValue FindVariableField(unsigned int parentId, unsigned int name) {
  if (Var_ObjectType(parentId) == VAR_ENTITY) {
    const unsigned int classnum = EntityClass(parentId);
    const int offset = classnum < SCR_NUM_CLASSES ? NativeFieldOffset(classnum, name) : -1;
    if (offset >= 0 && !Var_EntityShadowsField(parentId))
      return GetEntityFieldValue(classnum, EntityNumber(parentId), offset);
    if (const unsigned int child = FindVariable(parentId, name)) return Scr_EvalVariable(child);
    if (offset < 0) return Var_Undefined();
    return GetEntityFieldValue(classnum, EntityNumber(parentId), offset);
  }
  const unsigned int child = FindVariable(parentId, name);
  return child ? Scr_EvalVariable(child) : Var_Undefined();
}

}  // namespace

VariableValue Scr_FindVariableField(unsigned int parentId, unsigned int name) { return FindVariableField(parentId, name); }

VariableValue Scr_FindVariableFieldExtern(unsigned int parentId, unsigned int name) {
  return Scr_FindVariableField(parentId, name);
}

void Scr_FindVariableFieldInto(VariableValue *into, unsigned int parentId, unsigned int name) {
  const VariableValue value = FindVariableField(parentId, name);
  into->u = value.u;
  into->type = value.type;
}

void Var_NoteEntityChild(unsigned int entId, unsigned int name) {
  const unsigned int classnum = EntityClass(entId);
  if (classnum < SCR_NUM_CLASSES && NativeFieldOffset(classnum, name) >= 0)
    scrEntityShadowsField[entId >> 5] |= 1u << (entId & 31);
}

VariableValue Scr_EvalVariableField(unsigned int id) {
  if (id) return Scr_EvalVariable(id);
  if (!gScrVarPub.pendingFieldObject) return Var_Undefined();
  return Scr_EvalVariableEntityField(gScrVarPub.pendingFieldObject, gScrVarPub.pendingFieldName);
}

VariableValue Scr_EvalVariableFieldExtern(unsigned int id) { return Scr_EvalVariableField(id); }

unsigned int Scr_GetVariableFieldIndex(unsigned int parentId, unsigned int name) {
  unsigned int type = Var_ObjectType(parentId);
  if (type <= VAR_OBJECT) return GetVariable(parentId, name);
  if (type == VAR_ENTITY) {
    // As for a read: an unmarked object holds no variable named as a native field.
    const unsigned int classnum = EntityClass(parentId);
    const bool native = classnum < SCR_NUM_CLASSES && NativeFieldOffset(classnum, name) >= 0;
    if (!native || Var_EntityShadowsField(parentId)) {
      if (const unsigned int child = FindVariable(parentId, name)) return child;
    }
    gScrVarPub.pendingFieldObject = parentId;
    gScrVarPub.pendingFieldName = name;
    return 0;
  }
  gScrVarPub.pendingFieldObject = 0;
  Scr_Error(va("cannot set field of %s", var_typename[type]));
  return 0;
}

void SetVariableFieldValue(unsigned int id, VariableValue *value) {
  if (id) {
    Var_SetChildValue(id, value);
    return;
  }
  unsigned int entId = gScrVarPub.pendingFieldObject;
  if (!entId) {
    Var_Release(value);
    return;
  }
  unsigned int name = gScrVarPub.pendingFieldName;
  unsigned int classnum = EntityClass(entId);
  int offset = NativeFieldOffset(classnum, name);
  if (offset >= 0 && SetEntityFieldValue(classnum, EntityNumber(entId), offset, value)) return;
  // The game refused it or has no such field: it becomes a script field.
  SetNewVariableValue(GetNewVariable(entId, name), value);
}

void ClearVariableField(unsigned int parentId, unsigned int name, VariableValue *value) {
  if (FindVariable(parentId, name)) {
    RemoveVariable(parentId, name);
    return;
  }
  if (Var_ObjectType(parentId) != VAR_ENTITY) return;
  unsigned int classnum = EntityClass(parentId);
  int offset = NativeFieldOffset(classnum, name);
  if (offset < 0) return;
  *value = Var_Undefined();
  SetEntityFieldValue(classnum, EntityNumber(parentId), offset, value);
}

unsigned int Scr_EvalFieldObject(unsigned int tempVariable, VariableValue *value) {
  if (value->type == VAR_POINTER && Var_ObjectType(value->u.pointerValue) <= VAR_ENTITY) {
    SetVariableValue(tempVariable, value);
    return value->u.pointerValue;
  }
  const char *typeName = value->type == VAR_POINTER ? var_typename[Var_ObjectType(value->u.pointerValue)]
                                                    : var_typename[value->type];
  Var_Release(value);
  Scr_Error(va("%s is not a field object", typeName));
  return 0;
}

unsigned int Scr_EvalValueObject(unsigned int type, VariableUnion u) {
  if (type == VAR_POINTER) {
    unsigned int objectType = Var_ObjectType(u.pointerValue);
    if (objectType <= VAR_ENTITY) return u.pointerValue;
    type = objectType;
  }
  Scr_Error(va("%s is not a field object", var_typename[type]));
  return 0;
}

unsigned int Scr_EvalVariableObject(unsigned int id) { return Scr_EvalValueObject(GetValueType(id), Var_Child(id)->w.u); }

// ---- The game array ----

void Scr_AllocGameVariable() {
  if (gScrVarPub.gameVariable) return;
  gScrVarPub.gameVariable = AllocValue();
  VariableValue value;
  value.type = VAR_POINTER;
  value.u.pointerValue = Scr_AllocArray();
  SetNewVariableValue(gScrVarPub.gameVariable, &value);
  Scr_UpdateDebugger();
}

void Scr_FreeGameVariable(int bComplete) {
  if (!gScrVarPub.gameVariable) return;
  if (bComplete) {
    FreeValue(gScrVarPub.gameVariable);
    gScrVarPub.gameVariable = 0;
    return;
  }
  // A round restart keeps numbers, strings, vectors and nested arrays of them.
  Scr_MakeValuePrimitive(FindObject(gScrVarPub.gameVariable));
}

// ---- Spawn keys ----

namespace {

enum {
  FIELD_ENTRY_EXTRA = 4,  // terminator, 16-bit canonical id, 8-bit type
  KEYS_PATH_SIZE = 256,
};

std::vector<char> scr_fieldListBuffer;  // the list gScrVarPub.fieldList points into

struct LoadedFile {
  void *buffer = nullptr;
  ~LoadedFile() {
    if (buffer) FS_FreeFile(buffer);
  }
};

int FieldType(const char *word) {
  if (!strcmp(word, "float")) return VAR_FLOAT;
  if (!strcmp(word, "int")) return VAR_INTEGER;
  if (!strcmp(word, "string")) return VAR_STRING;
  if (!strcmp(word, "vector")) return VAR_VECTOR;
  return -1;
}

void AddFieldsFromText(const char *text, const char *path) {
  ParseSessionScope session("Scr_AddFields");
  const char *cursor = text;
  for (;;) {
    const char *token = Com_Parse(&cursor);
    if (!cursor) break;
    int type = FieldType(token);
    if (type < 0) Com_Error(ERR_DROP, "unknown type '%s' in '%s'", token, path);
    token = Com_Parse(&cursor);
    if (!cursor || !token[0]) Com_Error(ERR_DROP, "missing field name in '%s'", path);
    std::vector<char> name(token, token + strlen(token) + 1);
    for (char &c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    int existingType;
    if (Scr_FindField(name.data(), &existingType)) {
      Com_Error(ERR_DROP, "duplicate key '%s' in '%s'", name.data(), path);
    }
    uint16_t canonical = static_cast<uint16_t>(SL_GetCanonicalString(name.data()));
    // Appended in front of the list's closing empty name.
    scr_fieldListBuffer.pop_back();
    scr_fieldListBuffer.insert(scr_fieldListBuffer.end(), name.begin(), name.end());
    const char *bytes = reinterpret_cast<const char *>(&canonical);
    scr_fieldListBuffer.insert(scr_fieldListBuffer.end(), bytes, bytes + sizeof(canonical));
    scr_fieldListBuffer.push_back(static_cast<char>(type));
    scr_fieldListBuffer.push_back(0);
    gScrVarPub.fieldList = scr_fieldListBuffer.data();
  }
}

}  // namespace

const char *Scr_GetSourceFile_FastFile(const char *filename) {
  RawFile *rawfile = DB_FindXAssetHeaderReal(ASSET_TYPE_RAWFILE, filename).rawfile;
  if (!rawfile) Com_Error(ERR_DROP, "cannot find %s'", filename);
  return rawfile->buffer;
}

void Scr_AddFieldsForFile(const char *filename) {
  LoadedFile file;
  if (FS_ReadFile(filename, &file.buffer) < 0 || !file.buffer) Com_Error(ERR_DROP, "cannot find '%s'", filename);
  AddFieldsFromText(static_cast<const char *>(file.buffer), filename);
}

void Scr_AddFields_FastFile(const char *path, const char *extension) {
  char filename[KEYS_PATH_SIZE];
  Com_sprintf(filename, sizeof(filename), "%s/%s.%s", path, "keys", extension);
  AddFieldsFromText(Scr_GetSourceFile_FastFile(filename), filename);
}

void Scr_AddFields_LoadObj(const char *path, const char *extension) {
  int count = 0;
  char **files = FS_ListFiles(path, extension, 0, &count);
  struct ListGuard {
    char **list;
    ~ListGuard() {
      if (list) FS_FreeFileList(list);
    }
  } guard{files};
  for (int i = 0; i < count; ++i) {
    char filename[KEYS_PATH_SIZE];
    Com_sprintf(filename, sizeof(filename), "%s/%s", path, files[i]);
    Scr_AddFieldsForFile(filename);
  }
}

void Scr_AddFields(const char *path, const char *extension) {
  scr_fieldListBuffer.assign(1, 0);  // an empty list: the closing empty name
  gScrVarPub.fieldList = scr_fieldListBuffer.data();
  if (com_useFastFiles && com_useFastFiles->current.enabled) {
    Scr_AddFields_FastFile(path, extension);
  } else {
    Scr_AddFields_LoadObj(path, extension);
  }
}

unsigned int Scr_FindField(const char *name, int *type) {
  const char *entry = gScrVarPub.fieldList;
  if (!entry) return 0;
  while (*entry) {
    size_t len = strlen(entry);
    if (!Ar_stricmp(entry, name)) {
      uint16_t canonical;
      memcpy(&canonical, entry + len + 1, sizeof(canonical));
      *type = static_cast<unsigned char>(entry[len + 3]);
      return canonical;
    }
    entry += len + FIELD_ENTRY_EXTRA;
  }
  return 0;
}
