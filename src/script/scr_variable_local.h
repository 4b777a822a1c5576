// The helpers the variable pool's modules share (pool, arrays and fields, operators, thread
// objects); the slot record is in scr_variable_pool.h. Script engine internal; main thread only.
#pragma once

#include <cassert>

#include "script/scr_variable.h"

struct scr_classStruct_t {
  uint16_t id;         // field map (array)
  uint16_t entArrayId; // entity number -> entity object (array)
  char charId;
  const char *name;
};
extern scr_classStruct_t gScrClassMap[SCR_NUM_CLASSES];

// Removes the parent's newest child when it sits alone in its chain at the position of its own
// number (a struct's or local object's child created at a free home); false for anything else.
// Unhashing such a child only changes its state, which its freeing overwrites, and no sibling
// comes before it. Shared by removal, clearing and the end of a function's local object.
inline bool Var_RemoveLoneFirstChild(VariableValueInternal *parent, unsigned int id) {
  VariableValueInternal *c = scrVarChildren;
  VariableValueInternal *entry = &c[id];
  if (entry->pairedId != id || entry->linkA != id || (entry->status & VAR_STAT_MASK) != VAR_STAT_HEAD ||
      (parent->status & VAR_MASK) == VAR_ARRAY) {
    return false;
  }
  assert(entry->posLink == 0);
  const unsigned int next = entry->linkB;
  if (next) {
    parent->linkB = c[next].pairedId;
    c[next].posLink = 0;
  } else {
    parent->linkB = 0;
    parent->posLink = 0;
  }
  const VariableValue value{entry->w.u, static_cast<int>(entry->status & VAR_MASK)};
  entry->status = VAR_STAT_FREE;
  entry->linkB = 0;
  const unsigned int firstFree = c[0].w.nextFree & 0xFFFF;  // the list head, paired with itself
  entry->w.nextFree = firstFree;
  c[firstFree].posLink = static_cast<uint16_t>(id);
  c[0].w.nextFree = id;
  --gScrVarPub.numScriptValues;
  Var_RemoveRefToValue(value.type, value.u);
  return true;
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

inline bool IsValidArrayIndex(unsigned int index) { return index <= SCR_MAX_ARRAY_INDEX; }

// Canonical name ids of the running load cycle (the field tables key native fields by them).
unsigned int SL_GetCanonicalString(const char *str);
void SL_ResetCanonicalStrings();  // a new load cycle: ids start again from 1
