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

// Entity objects that hold a script variable named as a native field of their class (the game
// refused a write of that field, or the entity lacks it, as a player field on a script model):
// a field read of such a name must look at the object's variables first. A read on any other
// entity object goes straight to the game's getter. The bit is set where the pool makes a child
// of an entity object (Var_NoteEntityChild) and where a class gains a field its objects already
// hold as variables, and cleared when the slot is taken by a new entity object; removing the
// variable leaves it set (the read then only searches in vain, as it did before).
extern uint32_t scrEntityShadowsField[(SCR_MAX_OBJECTS + 32) / 32];
inline bool Var_EntityShadowsField(unsigned int entId) { return scrEntityShadowsField[entId >> 5] >> (entId & 31) & 1; }
inline void Var_ForgetEntityShadows(unsigned int entId) { scrEntityShadowsField[entId >> 5] &= ~(1u << (entId & 31)); }
// The pool's call on making child name of entity object entId.
void Var_NoteEntityChild(unsigned int entId, unsigned int name);

// Whether the child sits alone in its chain at the position of its own number (a struct's or
// local object's child created at a free home).
inline bool Var_IsLoneAtHome(const VariableValueInternal *entry, unsigned int id) {
  return entry->pairedId == id && entry->linkA == id && (entry->status & VAR_STAT_MASK) == VAR_STAT_HEAD;
}

// Whether an array element found through the array's dense key index (unhashed) sits at the
// position of its own number.
inline bool Var_IsDenseAtHome(const VariableValueInternal *entry, unsigned int id) {
  return entry->pairedId == id && entry->linkA == id && (entry->status & VAR_STAT_MASK) == VAR_STAT_EXTERNAL;
}

// Makes the child at position pos the parent's newest once the newer ones are gone; pos 0: the
// parent has none left.
inline void Var_SetNewestChild(VariableValueInternal *c, VariableValueInternal *parent, unsigned int pos) {
  if (pos) {
    parent->linkB = c[pos].pairedId;
    c[pos].posLink = 0;
  } else {
    parent->linkB = 0;
    parent->posLink = 0;
  }
}

// Frees such a child that is its parent's newest (next: its older sibling's position), leaving
// its value, unreleased, to the caller. Unhashing it only changes its state, which freeing
// overwrites, and no sibling comes before it.
inline void Var_FreeLoneFirstChild(VariableValueInternal *c, VariableValueInternal *parent, unsigned int id,
                                   unsigned int next) {
  VariableValueInternal *entry = &c[id];
  assert(entry->posLink == 0);
  Var_SetNewestChild(c, parent, next);
  entry->status = VAR_STAT_FREE;
  entry->linkB = 0;
  const unsigned int firstFree = c[0].w.nextFree & 0xFFFF;  // the list head, paired with itself
  entry->w.nextFree = firstFree;
  c[firstFree].posLink = static_cast<uint16_t>(id);
  c[0].w.nextFree = id;
  --gScrVarPub.numScriptValues;
}

// Removes the parent's newest child when it sits alone at home; false for anything else (arrays
// keep counts and keys). Shared by removal and clearing.
inline bool Var_RemoveLoneFirstChild(VariableValueInternal *parent, unsigned int id) {
  VariableValueInternal *c = scrVarChildren;
  VariableValueInternal *entry = &c[id];
  if (!Var_IsLoneAtHome(entry, id) || (parent->status & VAR_MASK) == VAR_ARRAY) return false;
  const VariableValue value{entry->w.u, static_cast<int>(entry->status & VAR_MASK)};
  Var_FreeLoneFirstChild(c, parent, id, entry->linkB);
  Var_RemoveRefToValue(value.type, value.u);
  return true;
}

void ClearObjectInternal(unsigned int parentId);

// The element of key of an array in its value store, with a reference (undefined when absent);
// false, with nothing done, for an array whose elements are children.
bool Var_ArrayStoreValue(unsigned int arrayId, unsigned int key, VariableValue *value);

// Frees the parent's lone newest children at home one by one while freeing one cannot disturb
// the others: its value is no object (strings and vectors are released outside the pool), or it
// is the last. That is what clearing the object would do to each, in the same order, only
// without the unhashing pass; that pass releases nothing for a struct or a local object, and
// nothing for an array whose keys are all integers (the caller's check). An array's elements in
// its dense key index (denseIds, by key) go the same way and leave the index. False when
// children are left for ClearObjectInternal's general steps.
inline __attribute__((always_inline)) bool Var_FreeLoneChildren(VariableValueInternal *c, VariableValueInternal *entry,
                                                                bool array, uint16_t *denseIds = nullptr) {
  while (const unsigned int first = entry->linkB) {
    const VariableValueInternal *child = &c[first];
    const unsigned int next = child->linkB;
    const VariableValue value{child->w.u, static_cast<int>(child->status & VAR_MASK)};
    const bool dense = denseIds && Var_IsDenseAtHome(child, first);
    if (!(dense || Var_IsLoneAtHome(child, first)) || (next && value.type == VAR_POINTER)) return false;
    if (dense) denseIds[(child->status >> VAR_NAME_BIT_SHIFT) - SCR_ARRAY_INDEX_BASE] = 0;
    Var_FreeLoneFirstChild(c, entry, first, next);
    if (array) --entry->w.o.second;
    if (Var_IsCounted(value.type)) RemoveRefToCountedValue(value.type, value.u);
  }
  return true;
}

// Frees every local of a thread object in one pass when each sits alone at its home and only the
// oldest may hold an object, leaving the pool as Var_FreeLoneChildren leaves it: each freed child
// goes in front of the free list in turn, so the list runs from the oldest local through the
// newer ones to the entry that was first before. Strings and vectors are released as their
// children go (that touches no pool entry); the oldest's object, last, once the pool is whole
// again. False, with nothing changed, for anything else.
inline __attribute__((always_inline)) bool Var_FreeLoneLocals(VariableValueInternal *c, VariableValueInternal *entry) {
  const unsigned int first = entry->linkB;
  for (unsigned int pos = first; pos;) {
    const VariableValueInternal *child = &c[pos];
    const unsigned int next = child->linkB;
    if (!Var_IsLoneAtHome(child, pos) || (next && (child->status & VAR_MASK) == VAR_POINTER)) return false;
    pos = next;
  }
  if (!first) return true;
  const unsigned int oldFirstFree = c[0].w.nextFree & 0xFFFF;  // the list head, paired with itself
  unsigned int freed = oldFirstFree;  // the entry in front of the list after each step
  unsigned int count = 0;
  VariableValue last;
  for (unsigned int pos = first;;) {
    VariableValueInternal *child = &c[pos];
    const unsigned int next = child->linkB;
    last = VariableValue{child->w.u, static_cast<int>(child->status & VAR_MASK)};
    child->status = VAR_STAT_FREE;
    child->linkB = 0;
    child->w.nextFree = freed;
    child->posLink = static_cast<uint16_t>(next);  // the older sibling goes in front of it next
    freed = pos;
    ++count;
    if (!next) break;
    if (Var_IsCounted(last.type)) RemoveRefToCountedValue(last.type, last.u);
    pos = next;
  }
  c[oldFirstFree].posLink = static_cast<uint16_t>(first);
  c[0].w.nextFree = freed;
  entry->linkB = 0;
  entry->posLink = 0;
  gScrVarPub.numScriptValues -= static_cast<int>(count);
  if (Var_IsCounted(last.type)) RemoveRefToCountedValue(last.type, last.u);
  return true;
}

// Removes every local of a thread object; inline in the interpreter's return.
inline __attribute__((always_inline)) void Var_ClearThreadLocals(VariableValueInternal *c, VariableValueInternal *entry,
                                                                 unsigned int id) {
  // One local (the newest is the oldest) is freed as well by the step for single children.
  if (entry->linkB != entry->posLink && Var_FreeLoneLocals(c, entry)) return;
  if (!Var_FreeLoneChildren(c, entry, false)) ClearObjectInternal(id);
}

// The end of a function whose local object holds no reference but its frame's: Scr_KillThread
// and the release of that last reference in one step. Its locals go, then its reference to self,
// then the object; an object with one reference has no entry in the pause lists (an entry holds
// a reference to it), so no endon waits on it.
inline __attribute__((always_inline)) void Var_EndUnreferencedThread(VariableValueInternal *o, VariableValueInternal *c,
                                                                     unsigned int id) {
  VariableValueInternal *entry = &o[id];
  assert(!entry->w.o.refCount);
  Var_ClearThreadLocals(c, entry, id);
  Var_RemoveRefToObject(o, entry->w.o.second);
  Var_FreeObjectSlot(o, id);
}

// The entry's position (hashed children: found through their chain): Var_ChildPosition in
// scr_variable_pool.h.
void FreeChildValue(unsigned int parentId, unsigned int id);
unsigned int MakeVariableExternal(unsigned int parentId, unsigned int index);  // -> id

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
