// The variable pool's slot record, the one-load accessors that the interpreter and the game call
// on every step (inline, so that reading a type or a size costs no call), and the inline forms of
// the reference steps and lookups that the pool's own modules use. Everything else of the pool is
// in scr_variable.h; the layout is the pool's own business (scr_variable*.cpp). Main thread only.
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
  // An array whose elements are all in its value store (keys 0 .. size - 1, created in that
  // order, none of them a child in the pool); only arrays carry it.
  VAR_ARRAY_IN_STORE = 0x80,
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
// The forms taking the objects' base are for a caller that holds it in a register.
inline void Var_AddRefToObject(VariableValueInternal *o, unsigned int id) { ++o[id].w.o.refCount; }
inline void Var_AddRefToObject(unsigned int id) { Var_AddRefToObject(scrVarObjects, Var_Object(id) - scrVarObjects); }
inline unsigned int Var_GetSelf(const VariableValueInternal *o, unsigned int threadId) { return o[threadId].w.o.second; }
inline unsigned int Var_GetSelf(unsigned int threadId) { return Var_Object(threadId)->w.o.second; }
inline unsigned int Var_GetSafeParentLocalId(const VariableValueInternal *o, unsigned int threadId) {
  const unsigned int status = o[threadId].status;
  if ((status & VAR_STAT_MASK) == VAR_STAT_FREE || (status & VAR_MASK) != VAR_CHILD_THREAD) return 0;
  return status >> VAR_NAME_BIT_SHIFT;
}
inline unsigned int Var_GetSafeParentLocalId(unsigned int threadId) {
  return Var_GetSafeParentLocalId(scrVarObjects, Var_Object(threadId) - scrVarObjects);
}

// ---- Object slots ----
// Objects are never hashed, so every object position stays paired with the value half of its own
// number: the first free one is only unlinked after the list's head (number 0), and a freed one
// goes back in front of it. Inline here for the interpreter's calls and returns.

// Takes the first free object slot (in no list, no child); 0 when every one is taken.
inline unsigned int Var_TakeFirstFreeObject(VariableValueInternal *o) {
  const unsigned int id = o[0].w.nextFree & 0xFFFF;
  if (!id) return 0;
  VariableValueInternal *entry = &o[id];
  assert(entry->pairedId == id && entry->posLink == 0);
  const unsigned int next = entry->w.nextFree & 0xFFFF;
  o[0].w.nextFree = next;
  o[next].posLink = 0;
  entry->linkA = static_cast<uint16_t>(id);
  entry->linkB = 0;
  ++gScrVarPub.numScriptObjects;
  return id;
}

// Takes the first free object slot as an object with the status word and second word, holding
// one reference; 0 when every slot is taken.
inline unsigned int Var_TakeObject(VariableValueInternal *o, unsigned int status, unsigned int second) {
  const unsigned int id = Var_TakeFirstFreeObject(o);
  if (!id) return 0;
  VariableValueInternal *entry = &o[id];
  entry->status = status;
  entry->w.o.refCount = 0;
  entry->w.o.second = static_cast<uint16_t>(second);
  return id;
}

// Gives an object slot (its children gone) back as the first free one.
inline void Var_FreeObjectSlot(VariableValueInternal *o, unsigned int id) {
  assert(o[0].pairedId == 0 && o[id].pairedId == id);
  VariableValueInternal *entry = &o[id];
  entry->status = VAR_STAT_FREE;
  const unsigned int next = o[0].w.nextFree & 0xFFFF;
  entry->w.nextFree = next;
  entry->posLink = 0;
  o[next].posLink = static_cast<uint16_t>(id);
  o[0].w.nextFree = id;
  --gScrVarPub.numScriptObjects;
}

// ---- Reference steps ----
// Inline for the pool's own modules; the interpreter's loop calls the out-of-line forms declared
// in scr_variable.h (inlining them there costs it the registers of its hot loop).

// The slow ends of a reference drop: the last reference frees the object (with its children);
// an entity object left with one holder and no script field may be its class map's alone.
void Var_FreeObjectWithLastRef(unsigned int id);
void Var_ReleaseEntityIfMapOnly(unsigned int id);

inline void Var_RemoveRefToObject(VariableValueInternal *o, unsigned int id) {
  VariableValueInternal *entry = &o[id];
  if (!entry->w.o.refCount) {
    Var_FreeObjectWithLastRef(id);
    return;
  }
  if (!--entry->w.o.refCount && (entry->status & VAR_MASK) == VAR_ENTITY) Var_ReleaseEntityIfMapOnly(id);
}
inline void Var_RemoveRefToObject(unsigned int id) { Var_RemoveRefToObject(scrVarObjects, Var_Object(id) - scrVarObjects); }
inline void Var_AddRefToValue(int type, VariableUnion u) {
  if (!Var_IsCounted(type)) return;
  if (type == VAR_POINTER) {
    Var_AddRefToObject(u.pointerValue);
  } else {
    Var_AddRefToStringOrVector(type, u);
  }
}
inline void Var_RemoveRefToValue(int type, VariableUnion u) {
  if (!Var_IsCounted(type)) return;
  if (type == VAR_POINTER) {
    Var_RemoveRefToObject(u.pointerValue);
  } else {
    Var_RemoveRefToStringOrVector(type, u);
  }
}

// ---- Inline accessors declared in scr_variable.h ----

inline unsigned int Scr_GetObjectType(unsigned int id) { return Var_ObjectType(id); }
inline bool IsFieldObject(unsigned int id) { return Var_ObjectType(id) < VAR_ARRAY; }
inline bool IsObjectFree(unsigned int id) { return (Var_Object(id)->status & VAR_STAT_MASK) == VAR_STAT_FREE; }
inline unsigned int GetArraySize(unsigned int id) { return Var_Object(id)->w.o.second; }
inline unsigned int Scr_GetSelf(unsigned int threadId) { return Var_GetSelf(threadId); }
inline int Scr_GetRefCount(unsigned int id) { return Var_Object(id)->w.o.refCount + 1; }

inline unsigned int Scr_GetVarId(unsigned int index) { return scrVarChildren[index].pairedId; }
inline unsigned int GetValueType(unsigned int id) { return Var_Child(id)->status & VAR_MASK; }
inline unsigned int GetVariableName(unsigned int id) { return Var_Child(id)->status >> VAR_NAME_BIT_SHIFT; }
inline VariableUnion *GetVariableValueAddress(unsigned int id) { return &Var_Child(id)->w.u; }
inline unsigned int FindObject(unsigned int id) { return Var_Child(id)->w.u.pointerValue; }
inline unsigned int GetVariableKeyObject(unsigned int id) { return GetVariableName(id) - SCR_OBJECT_NAME_BASE; }
// Makes the elements of an array in its value store children in the pool, as creating them one
// by one in key order would have made them (the first look at its children by id does so).
void Var_MoveArrayStoreToPool(unsigned int arrayId);
inline unsigned int FindFirstSibling(unsigned int parentId) {
  VariableValueInternal *o = Var_Object(parentId);
  if (o->status & VAR_ARRAY_IN_STORE) [[unlikely]] Var_MoveArrayStoreToPool(parentId);
  return o->linkB;
}
inline unsigned int FindNextSibling(unsigned int id) {
  const unsigned int next = Var_Child(id)->linkB;
  return next ? scrVarChildren[next].pairedId : 0;
}
inline unsigned int FindPrevSibling(unsigned int index) { return scrVarChildren[index].posLink; }

// ---- Value stores of arrays ----
// An array carrying VAR_ARRAY_IN_STORE keeps its elements, keys 0 .. size - 1, as the first
// values of its store (scr_variable.cpp says when). The interpreter's element steps read and
// write them here without a call where nothing is released and the store need not grow; the
// rest is Var_EvalArrayElementOf's and Var_SetArrayElement's.
struct ArrayStore {
  VariableValue *values;
  unsigned int cap;
};
extern ArrayStore scrArrayStores[SCR_OBJECT_RANGE_SIZE];  // by array id

inline bool Var_IsArrayInStore(const VariableValueInternal *o) {
  constexpr unsigned int kArrayInStore = static_cast<unsigned int>(VAR_ARRAY) | VAR_ARRAY_IN_STORE;
  return (o->status & (VAR_MASK | VAR_ARRAY_IN_STORE)) == kArrayInStore;
}

// a[i] for a variable holding an array in its store and i one of its keys: the key is replaced
// by the element's value with a reference. False, with nothing done, otherwise.
inline bool Var_ReadStoredElement(const VariableValueInternal *o, const VariableValueInternal *holder,
                                  VariableValue *index) {
  if ((holder->status & VAR_MASK) != VAR_POINTER || index->type != VAR_INTEGER) return false;
  const unsigned int arrayId = holder->w.u.pointerValue;
  const unsigned int key = static_cast<unsigned int>(index->u.intValue);
  if (!Var_IsArrayInStore(&o[arrayId]) || key >= o[arrayId].w.o.second) return false;
  *index = scrArrayStores[arrayId].values[key];
  if (Var_IsCounted(index->type)) AddRefToCountedValue(index->type, index->u);
  return true;
}

// a[i] = v for variable varId holding alone an array in its store, where i is a key whose old
// value holds no reference or the next key with room in the store and in the pool: the value
// (and its reference) goes in. False, with nothing done, otherwise.
inline bool Var_WriteStoredElement(const VariableValueInternal *c, VariableValueInternal *o, unsigned int varId,
                                   unsigned int key, const VariableValue &value) {
  if (!varId || (c[varId].status & VAR_MASK) != VAR_POINTER) return false;
  const unsigned int arrayId = c[varId].w.u.pointerValue;
  VariableValueInternal *array = &o[arrayId];
  if (!Var_IsArrayInStore(array) || array->w.o.refCount) return false;
  const unsigned int count = array->w.o.second;
  VariableValue *values = scrArrayStores[arrayId].values;
  if (key < count) {
    if (Var_IsCounted(values[key].type)) return false;
    values[key] = value;
    return true;
  }
  if (key != count || count == scrArrayStores[arrayId].cap || gScrVarPub.numScriptValues >= SCR_MAX_CHILDREN)
    return false;
  values[count] = value;
  array->w.o.second = static_cast<uint16_t>(count + 1);
  ++gScrVarPub.numScriptValues;
  return true;
}

// ---- Child lookups ----

// The hash position of a (parent, name) pair.
inline unsigned int Var_ChildHash(unsigned int parentId, unsigned int name) {
  return (parentId + name * SCR_HASH_MULTIPLIER) % SCR_CHILD_HASH_SIZE + 1;
}

// The position of the child of that name in the chain of hash position h, or 0. A chain holds
// one parent's children only where names match, so names alone are compared.
inline unsigned int Var_FindInChain(unsigned int name, unsigned int h) {
  const VariableValueInternal *c = scrVarChildren;
  unsigned int id = c[h].pairedId;
  if ((c[id].status & VAR_STAT_MASK) != VAR_STAT_HEAD) return 0;
  unsigned int pos = h;
  for (;;) {
    if ((c[id].status >> VAR_NAME_BIT_SHIFT) == name) return pos;
    pos = c[id].linkA;
    if (pos == h) return 0;
    id = c[pos].pairedId;
  }
}

inline unsigned int Var_ArrayKeyName(int intValue) {
  // The key taken modulo 2^24 and sign-extended, stored above 0x800000.
  const int key = static_cast<int>(static_cast<unsigned int>(intValue) << 8) >> 8;
  return static_cast<unsigned int>(SCR_ARRAY_INDEX_BASE + key) & 0xFFFFFF;
}

// The hash lookups as the pool's modules inline them, for names that an array's dense key index
// never holds (FindVariable and friends look in that index first).
inline unsigned int Var_FindVariableIndex(unsigned int parentId, unsigned int name) {
  return Var_FindInChain(name, Var_ChildHash(parentId, name));
}
inline unsigned int Var_FindVariable(unsigned int parentId, unsigned int name) {
  const unsigned int pos = Var_FindVariableIndex(parentId, name);
  return pos ? scrVarChildren[pos].pairedId : 0;
}

// Position h and value half h both free and paired with each other: most often so where a local
// or an element is created (one was removed there before, or none was ever there).
inline bool Var_IsFreeHome(const VariableValueInternal *entry, unsigned int h) {
  return entry->pairedId == h && (entry->status & VAR_STAT_MASK) == VAR_STAT_FREE;
}

// The position of a child away from its own number (found through its chain).
unsigned int Var_ChildPosition(unsigned int parentId, unsigned int id);

// A new child with the value at free home h: the entry takes both halves and starts a chain of
// its own; the value's reference goes to the child. Only the free list changes; the caller links
// it among its siblings (Var_LinkFreeHomeChild), and an array's count and key are its business
// in between (a local object is never an array).
// Raises the pool's exhaustion error: every child is taken, counting the elements that arrays
// keep in their value stores (a free position is then kept for each of them).
[[noreturn]] void Var_ChildRoomExhausted();
inline __attribute__((always_inline)) VariableValueInternal *Var_TakeFreeHome(VariableValueInternal *c, unsigned int name,
                                                                            unsigned int h, const VariableValue &value) {
  if (gScrVarPub.numScriptValues >= SCR_MAX_CHILDREN) [[unlikely]] Var_ChildRoomExhausted();
  VariableValueInternal *entry = &c[h];
  assert(Var_IsFreeHome(entry, h));
  const unsigned int prev = entry->posLink;
  const unsigned int next = entry->w.nextFree & 0xFFFF;
  c[c[prev].pairedId].w.nextFree = next;
  c[next].posLink = static_cast<uint16_t>(prev);
  entry->status = VAR_STAT_HEAD | static_cast<unsigned int>(value.type) | (name << VAR_NAME_BIT_SHIFT);
  entry->w.u = value.u;
  entry->linkA = static_cast<uint16_t>(h);
  ++gScrVarPub.numScriptValues;
  return entry;
}

// Makes that child the parent's newest.
inline __attribute__((always_inline)) void Var_LinkFreeHomeChild(VariableValueInternal *c, unsigned int parentId,
                                                                 VariableValueInternal *parent,
                                                                 VariableValueInternal *entry, unsigned int h) {
  const unsigned int first = parent->linkB;
  if (first) {
    const unsigned int firstPos = c[first].pairedId == first ? first : Var_ChildPosition(parentId, first);
    entry->linkB = static_cast<uint16_t>(firstPos);
    c[firstPos].posLink = static_cast<uint16_t>(h);
  } else {
    entry->linkB = 0;
    parent->posLink = static_cast<uint16_t>(h);
  }
  entry->posLink = 0;
  parent->linkB = static_cast<uint16_t>(h);
}

// Both, for a parent that is no array.
inline __attribute__((always_inline)) void Var_NewChildAtFreeHome(VariableValueInternal *c, unsigned int parentId,
                                                                  VariableValueInternal *parent, unsigned int name,
                                                                  unsigned int h, const VariableValue &value) {
  Var_LinkFreeHomeChild(c, parentId, parent, Var_TakeFreeHome(c, name, h, value), h);
}
