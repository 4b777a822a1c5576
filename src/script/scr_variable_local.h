// The variable pool's slot record and the helpers its modules share (pool, arrays and fields,
// operators, thread objects). Script engine internal; main thread only.
#pragma once

#include <cassert>

#include "script/scr_variable.h"

// Status word: bits 0-4 type, 5-6 state, 8-31 name (or the object's class, parent thread, wait
// time or notify name).
enum {
  VAR_MASK = 0x1F,
  VAR_STAT_MASK = 0x60,
  VAR_STAT_FREE = 0x00,
  VAR_STAT_MOVABLE = 0x20,   // child in its chain away from its hash position
  VAR_STAT_HEAD = 0x40,      // child at its hash position, first of its chain
  VAR_STAT_EXTERNAL = 0x60,  // in use, in no chain: objects, parentless values, children being removed
  VAR_NAME_BIT_SHIFT = 8,
  VAR_ENT_MASK = 0x3FFF,  // entity number bits of an entity object's second word
};

// Slot numbers: range head, then the entries of the range.
enum {
  SCR_OBJECT_RANGE_START = 1,       // head of the object free list; objects are slots 2..32768
  SCR_OBJECT_RANGE_SIZE = 32768,    // numbers 0 (head) .. 32767
  SCR_CHILD_RANGE_START = 32770,    // head of the child free list; children are slots 32771..98303
  SCR_CHILD_RANGE_SIZE = 65534,     // numbers 0 (head) .. 65533
  SCR_CHILD_HASH_SIZE = 65533,
  SCR_HASH_MULTIPLIER = 101,
};

// One pool slot. The position half says which entry sits at this position; the value half holds
// an entry (named by its id). For objects and unhashed entries id and position are equal; hashed
// children may sit away from the value half they own.
struct VariableValueInternal {
  // position half
  uint16_t pairedId;  // the entry whose position this is
  uint16_t posLink;   // free: previous free; child: previous (newer) sibling; object: last child id
  // value half
  union {
    VariableUnion u;
    unsigned int nextFree;  // free entries
    struct {
      uint16_t refCount;  // references - 1
      uint16_t second;    // array: size; entity: entity number; thread: self id; free list link
    } o;
  } w;
  unsigned int status;
  uint16_t linkA;  // hashed child: next of its chain; unhashed: its own position
  uint16_t linkB;  // child: next (older) sibling position; object: first (newest) child id
};
static_assert(sizeof(VariableValueInternal) == 16, "variable pool slot");
static_assert(sizeof(VariableValueInternal) * SCR_NUM_VARIABLE_SLOTS == 1572880, "the pool \"ScriptVars\"");
static_assert(SCR_OBJECT_RANGE_START + SCR_OBJECT_RANGE_SIZE + 1 == SCR_CHILD_RANGE_START,
              "one unused slot between the ranges");
static_assert(SCR_CHILD_RANGE_START + SCR_CHILD_RANGE_SIZE + 1 == SCR_NUM_VARIABLE_SLOTS,
              "one unused slot after the child range");

struct scr_classStruct_t {
  uint16_t id;         // field map (array)
  uint16_t entArrayId; // entity number -> entity object (array)
  char charId;
  const char *name;
};
extern scr_classStruct_t gScrClassMap[SCR_NUM_CLASSES];

extern VariableValueInternal *scrVarObjects;   // indexed by object number
extern VariableValueInternal *scrVarChildren;  // indexed by child number

inline VariableValueInternal *Var_Object(unsigned int id) {
  assert(id >= 1 && id <= SCR_MAX_OBJECTS && "object id out of range");
  return &scrVarObjects[id];
}
inline VariableValueInternal *Var_Child(unsigned int id) {
  assert(id >= 1 && id <= SCR_MAX_CHILDREN && "child id out of range");
  return &scrVarChildren[id];
}
inline unsigned int Var_ObjectType(unsigned int id) { return Var_Object(id)->status & VAR_MASK; }
// Inline forms of AddRefToObject, Scr_GetSelf and GetSafeParentLocalId for the interpreter's
// call and return steps.
inline void Var_AddRefToObject(unsigned int id) { ++Var_Object(id)->w.o.refCount; }
inline unsigned int Var_GetSelf(unsigned int threadId) { return Var_Object(threadId)->w.o.second; }
inline unsigned int Var_GetSafeParentLocalId(unsigned int threadId) {
  const unsigned int status = Var_Object(threadId)->status;
  if ((status & VAR_STAT_MASK) == VAR_STAT_FREE || (status & VAR_MASK) != VAR_CHILD_THREAD) return 0;
  return status >> VAR_NAME_BIT_SHIFT;
}

// The entry's position (hashed children: found through their chain).
unsigned int Var_ChildPosition(unsigned int parentId, unsigned int id);
void FreeChildValue(unsigned int parentId, unsigned int id);
unsigned int MakeVariableExternal(unsigned int parentId, unsigned int index);  // -> id
void ClearObjectInternal(unsigned int parentId);

// An undefined value, and a value slot released and left undefined (what failing operators and
// array accesses leave behind).
inline VariableValue Var_Undefined() {
  VariableValue value;
  value.type = VAR_UNDEFINED;
  value.u.intValue = 0;
  return value;
}
inline void Var_Release(VariableValue *value) {
  RemoveRefToValue(value->type, value->u);
  *value = Var_Undefined();
}

// A child's value with a reference for the caller, and a new value stored over the old one (the
// replacing form hands the old value with its reference back). The new value is stored before
// the old one goes: releasing it may free objects, even the variable's parent. Inline: the
// interpreter reads and writes locals through these on every step.
inline VariableValue Var_EvalChild(unsigned int id) {
  VariableValueInternal *entry = Var_Child(id);
  VariableValue value{entry->w.u, static_cast<int>(entry->status & VAR_MASK)};
  AddRefToValue(value.type, value.u);
  return value;
}
inline VariableValue Var_ReplaceChildValue(unsigned int id, const VariableValue *value) {  // -> the old value
  VariableValueInternal *entry = Var_Child(id);
  VariableValue old{entry->w.u, static_cast<int>(entry->status & VAR_MASK)};
  entry->w.u = value->u;
  entry->status = (entry->status & ~VAR_MASK) | static_cast<unsigned int>(value->type);
  return old;
}
inline void Var_SetChildValue(unsigned int id, const VariableValue *value) {
  const VariableValue old = Var_ReplaceChildValue(id, value);
  RemoveRefToValue(old.type, old.u);
}

bool IsValidArrayIndex(unsigned int index);

// Canonical name ids of the running load cycle (the field tables key native fields by them).
unsigned int SL_GetCanonicalString(const char *str);
void SL_ResetCanonicalStrings();  // a new load cycle: ids start again from 1
