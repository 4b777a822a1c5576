// The variable pool: object and child ranges with their free lists, the (parent, name) hash of
// child variables, sibling lists, reference counting of objects, values and vectors. Arrays,
// entity maps and fields are in scr_variable_objects.cpp; operators in scr_operators.cpp.
#include <cstring>
#include <utility>

#include "core/common.h"
#include "core/physicalmemory.h"
#include "script/scr_memorytree.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable_local.h"

scrVarPub_t gScrVarPub;
VariableValueInternal *scrVarObjects;
VariableValueInternal *scrVarChildren;

const char *var_typename[VAR_COUNT] = {
    "undefined", "object", "string", "localized string", "vector", "float", "int", "codepos",
    "precodepos", "function", "stack", "animation", "developer codepos", "include codepos", "thread",
    "thread", "thread", "thread", "struct", "removed entity", "entity", "array", "removed thread",
};

// Inlines every helper a function calls in this file into it.
#define SCR_VAR_FLATTEN __attribute__((flatten))

namespace {

VariableValueInternal *scrVarPool;  // SCR_NUM_VARIABLE_SLOTS slots, taken once

constexpr const char *kPoolExhausted = "exceeded maximum number of script variables";
constexpr int kPoolAlignment = 128;

// Vectors made at run time: a memory-tree block holding a header and three floats. The header's
// first 16 bits count references minus one; its last byte is 0, which tells them from vectors
// inside the compiled program (where that byte is the opcode carrying the constant).
struct RefVector {
  uint16_t refCount;
  byte pad;
  byte constFlag;
  float vec[3];
};
static_assert(sizeof(RefVector) == 16, "run-time vector block");

// ---- Free lists ----
// A free position keeps the previous free position in its position half and the next one in the
// value half it is paired with; the head (number 0) closes the circle.

unsigned int NextFree(VariableValueInternal *range, unsigned int pos) {
  return range[range[pos].pairedId].w.nextFree & 0xFFFF;
}

void SetNextFree(VariableValueInternal *range, unsigned int pos, unsigned int next) {
  range[range[pos].pairedId].w.nextFree = next;
}

void UnlinkFree(VariableValueInternal *range, unsigned int pos) {
  unsigned int prev = range[pos].posLink;
  unsigned int next = NextFree(range, pos);
  SetNextFree(range, prev, next);
  range[next].posLink = static_cast<uint16_t>(prev);
}

void PushFree(VariableValueInternal *range, unsigned int pos) {
  unsigned int next = NextFree(range, 0);
  SetNextFree(range, pos, next);
  range[pos].posLink = 0;
  range[next].posLink = static_cast<uint16_t>(pos);
  SetNextFree(range, 0, pos);
}

void Scr_InitVariableRange(VariableValueInternal *range, unsigned int size) {
  for (unsigned int n = 1; n < size; ++n) {
    range[n].pairedId = static_cast<uint16_t>(n);
    range[n].posLink = static_cast<uint16_t>(n - 1);
    range[n].w.nextFree = n + 1 < size ? n + 1 : 0;
    range[n].status = VAR_STAT_FREE;
    range[n].linkA = static_cast<uint16_t>(n);
    range[n].linkB = 0;
  }
  range[0].pairedId = 0;
  range[0].posLink = static_cast<uint16_t>(size - 1);
  range[0].w.nextFree = 1;
  range[0].status = VAR_STAT_FREE;
  range[0].linkA = 0;
  range[0].linkB = 0;
}

// Takes free position pos out of the list and returns the id of the value half it gets. When the
// value half of the same number is free too, the two pairings are exchanged first so that the
// new entry's id equals its position.
unsigned int TakeFreePosition(VariableValueInternal *range, unsigned int pos) {
  unsigned int id = range[pos].pairedId;
  if (id != pos && (range[pos].status & VAR_STAT_MASK) == VAR_STAT_FREE) {
    unsigned int other = range[pos].linkA;  // the free position paired with value half pos
    unsigned int posNext = range[id].w.nextFree;
    unsigned int otherNext = range[pos].w.nextFree;
    range[other].pairedId = static_cast<uint16_t>(id);
    range[id].linkA = static_cast<uint16_t>(other);
    range[id].w.nextFree = otherNext;
    range[pos].pairedId = static_cast<uint16_t>(pos);
    range[pos].linkA = static_cast<uint16_t>(pos);
    range[pos].w.nextFree = posNext;
    id = pos;
  }
  UnlinkFree(range, pos);
  range[id].linkA = static_cast<uint16_t>(pos);
  range[id].linkB = 0;
  range[pos].posLink = 0;
  return id;
}

unsigned int AllocVariable() {
  unsigned int pos = NextFree(scrVarObjects, 0);
  if (!pos) Scr_TerminalError(kPoolExhausted);
  unsigned int id = TakeFreePosition(scrVarObjects, pos);
  ++gScrVarPub.numScriptObjects;
  return id;
}

unsigned int AllocObjectOfType(unsigned int type, unsigned int nameBits, unsigned int second) {
  unsigned int id = AllocVariable();
  VariableValueInternal *entry = &scrVarObjects[id];
  entry->status = VAR_STAT_EXTERNAL | type | (nameBits << VAR_NAME_BIT_SHIFT);
  entry->w.o.refCount = 0;
  entry->w.o.second = static_cast<uint16_t>(second);
  return id;
}

void FreeVariable(unsigned int id) {
  Var_Object(id)->status = VAR_STAT_FREE;
  PushFree(scrVarObjects, id);
  --gScrVarPub.numScriptObjects;
}

// ---- Child hash ----

unsigned int ChildHash(unsigned int parentId, unsigned int name) {
  return (parentId + name * SCR_HASH_MULTIPLIER) % SCR_CHILD_HASH_SIZE + 1;
}

unsigned int ChildState(unsigned int id) { return scrVarChildren[id].status & VAR_STAT_MASK; }

unsigned int ChildName(unsigned int id) { return scrVarChildren[id].status >> VAR_NAME_BIT_SHIFT; }

// The position whose chain link leads to pos, starting the walk at position from.
unsigned int ChainPredecessor(unsigned int from, unsigned int pos) {
  unsigned int at = from;
  while (scrVarChildren[scrVarChildren[at].pairedId].linkA != pos) {
    at = scrVarChildren[scrVarChildren[at].pairedId].linkA;
  }
  return scrVarChildren[at].pairedId;
}

// Sibling links name positions: after entry id came to sit at pos, its neighbours point there.
void RepointSiblings(unsigned int id, unsigned int pos) {
  VariableValueInternal *c = scrVarChildren;
  if (c[pos].posLink) c[c[c[pos].posLink].pairedId].linkB = static_cast<uint16_t>(pos);
  if (c[id].linkB) c[c[id].linkB].posLink = static_cast<uint16_t>(pos);
}

// Exchanges the entries sitting at positions p and q, keeping every sibling link right (also
// when the two are neighbours). Chain links are the caller's business.
void SwapPositions(unsigned int p, unsigned int q) {
  VariableValueInternal *c = scrVarChildren;
  unsigned int a = c[p].pairedId;
  unsigned int b = c[q].pairedId;
  std::swap(c[p].pairedId, c[q].pairedId);
  std::swap(c[p].posLink, c[q].posLink);
  auto across = [p, q](uint16_t x) -> uint16_t {
    if (x == p) return static_cast<uint16_t>(q);
    if (x == q) return static_cast<uint16_t>(p);
    return x;
  };
  c[p].posLink = across(c[p].posLink);
  c[q].posLink = across(c[q].posLink);
  c[a].linkB = across(c[a].linkB);
  c[b].linkB = across(c[b].linkB);
  RepointSiblings(a, q);
  RepointSiblings(b, p);
}

// A free position for an entry that must leave position h, with the value half that comes with
// it: preferably the free position paired with value half h, so that the newcomer at h gets id h.
unsigned int TakePositionForMove(unsigned int h, unsigned int *valueId) {
  VariableValueInternal *c = scrVarChildren;
  if ((c[h].status & VAR_STAT_MASK) == VAR_STAT_FREE) {
    unsigned int pos = c[h].linkA;
    UnlinkFree(c, pos);
    *valueId = h;
    return pos;
  }
  unsigned int pos = NextFree(c, 0);
  if (!pos) Scr_TerminalError(kPoolExhausted);
  *valueId = TakeFreePosition(c, pos);
  return pos;
}

void LinkFirstChild(unsigned int parentId, unsigned int id, unsigned int pos) {
  VariableValueInternal *parent = Var_Object(parentId);
  unsigned int first = parent->linkB;
  if (first) {
    unsigned int firstPos = Var_ChildPosition(parentId, first);
    scrVarChildren[id].linkB = static_cast<uint16_t>(firstPos);
    scrVarChildren[firstPos].posLink = static_cast<uint16_t>(pos);
  } else {
    scrVarChildren[id].linkB = 0;
    parent->posLink = static_cast<uint16_t>(id);
  }
  parent->linkB = static_cast<uint16_t>(id);
}

void LinkLastChild(unsigned int parentId, unsigned int id, unsigned int pos) {
  VariableValueInternal *parent = Var_Object(parentId);
  unsigned int last = parent->posLink;
  scrVarChildren[id].linkB = 0;
  if (last) {
    unsigned int lastPos = Var_ChildPosition(parentId, last);
    scrVarChildren[last].linkB = static_cast<uint16_t>(pos);
    scrVarChildren[pos].posLink = static_cast<uint16_t>(lastPos);
  } else {
    parent->linkB = static_cast<uint16_t>(id);
  }
  parent->posLink = static_cast<uint16_t>(id);
}

// Creates the child (the name must be absent) at its hash position and returns that position;
// not yet linked among its siblings.
unsigned int CreateChild(unsigned int parentId, unsigned int name) {
  VariableValueInternal *c = scrVarChildren;
  unsigned int h = ChildHash(parentId, name);
  unsigned int occupant = c[h].pairedId;
  unsigned int id;
  unsigned int pos;
  unsigned int state;
  switch (ChildState(occupant)) {
    case VAR_STAT_FREE:
      id = TakeFreePosition(c, h);
      pos = h;
      state = VAR_STAT_HEAD;
      break;
    case VAR_STAT_HEAD:
      if ((c[h].status & VAR_STAT_MASK) != VAR_STAT_FREE) {
        // Value half h is taken: the newcomer joins the chain right after its head.
        pos = NextFree(c, 0);
        if (!pos) Scr_TerminalError(kPoolExhausted);
        id = TakeFreePosition(c, pos);
        c[id].linkA = c[occupant].linkA;
        c[occupant].linkA = static_cast<uint16_t>(pos);
        state = VAR_STAT_MOVABLE;
      } else {
        // The newcomer takes position and value half h; the old head moves to the free
        // position paired with value half h and stays in its chain.
        unsigned int freed = c[h].linkA;
        UnlinkFree(c, freed);
        c[freed].pairedId = static_cast<uint16_t>(occupant);
        c[freed].posLink = c[h].posLink;
        RepointSiblings(occupant, freed);
        c[occupant].status = (c[occupant].status & ~VAR_STAT_MASK) | VAR_STAT_MOVABLE;
        id = h;
        pos = h;
        c[h].pairedId = static_cast<uint16_t>(h);
        c[h].linkA = static_cast<uint16_t>(freed);
        c[h].linkB = 0;
        c[h].posLink = 0;
        state = VAR_STAT_HEAD;
      }
      break;
    default: {
      // Position h belongs to another chain's member or an unhashed entry: move it out.
      unsigned int moved = TakePositionForMove(h, &id);
      bool hashed = ChildState(occupant) == VAR_STAT_MOVABLE;
      unsigned int pred = hashed ? ChainPredecessor(c[occupant].linkA, h) : 0;
      c[moved].pairedId = static_cast<uint16_t>(occupant);
      c[moved].posLink = c[h].posLink;
      if (hashed) {
        c[pred].linkA = static_cast<uint16_t>(moved);
      } else {
        c[occupant].linkA = static_cast<uint16_t>(moved);
      }
      RepointSiblings(occupant, moved);
      pos = h;
      c[h].pairedId = static_cast<uint16_t>(id);
      c[h].posLink = 0;
      c[id].linkA = static_cast<uint16_t>(h);
      c[id].linkB = 0;
      state = VAR_STAT_HEAD;
      break;
    }
  }
  c[id].status = state | static_cast<unsigned int>(VAR_UNDEFINED) | (name << VAR_NAME_BIT_SHIFT);
  c[id].w.u.intValue = 0;
  ++gScrVarPub.numScriptValues;
  VariableValueInternal *parent = Var_Object(parentId);
  if ((parent->status & VAR_MASK) == VAR_ARRAY) {
    ++parent->w.o.second;
    VariableValue key = Scr_GetArrayIndexValue(name);
    AddRefToValue(key.type, key.u);
  }
  return pos;
}

unsigned int NewChildFirst(unsigned int parentId, unsigned int name) {
  unsigned int pos = CreateChild(parentId, name);
  LinkFirstChild(parentId, scrVarChildren[pos].pairedId, pos);
  return pos;
}

void RemoveChildAt(unsigned int parentId, unsigned int index) {
  unsigned int id = MakeVariableExternal(parentId, index);
  FreeChildValue(parentId, id);
}

}  // namespace

// ---- Set-up and counts ----

void Scr_InitVariables() {
  if (!scrVarPool) {
    scrVarPool = static_cast<VariableValueInternal *>(
        _PMem_AllocNamed(sizeof(VariableValueInternal) * SCR_NUM_VARIABLE_SLOTS, kPoolAlignment, 0,
                         PMEM_STACK_HIGH, "ScriptVars", TRACK_SCRIPT_VARIABLES));
  }
  memset(scrVarPool, 0, sizeof(VariableValueInternal) * SCR_NUM_VARIABLE_SLOTS);
  scrVarObjects = scrVarPool + SCR_OBJECT_RANGE_START;
  scrVarChildren = scrVarPool + SCR_CHILD_RANGE_START;
  Scr_InitVariableRange(scrVarObjects, SCR_OBJECT_RANGE_SIZE);
  Scr_InitVariableRange(scrVarChildren, SCR_CHILD_RANGE_SIZE);
  gScrVarPub.numScriptValues = 0;
  gScrVarPub.numScriptObjects = 0;
}

int Scr_GetNumScriptVars() { return gScrVarPub.numScriptValues + gScrVarPub.numScriptObjects; }

// ---- Objects ----

unsigned int AllocObject() { return AllocObjectOfType(VAR_OBJECT, 0, 0); }

unsigned int AllocEntity(unsigned int classnum, unsigned short entnum) {
  return AllocObjectOfType(VAR_ENTITY, classnum, entnum & VAR_ENT_MASK);
}

unsigned int Scr_AllocArray() { return AllocObjectOfType(VAR_ARRAY, 0, 0); }

unsigned int AllocThread(unsigned int self) { return AllocObjectOfType(VAR_THREAD, 0, self); }

SCR_VAR_FLATTEN unsigned int AllocChildThread(unsigned int self, unsigned int parentLocalId) {
  return AllocObjectOfType(VAR_CHILD_THREAD, parentLocalId, self);
}

void AddRefToObject(unsigned int id) { Var_AddRefToObject(id); }

void RemoveRefToEmptyObject(unsigned int id) {
  VariableValueInternal *entry = Var_Object(id);
  if (entry->w.o.refCount) {
    --entry->w.o.refCount;
    return;
  }
  FreeVariable(id);
}

void RemoveRefToObject(unsigned int id) {
  VariableValueInternal *entry = Var_Object(id);
  if (entry->w.o.refCount) {
    if (--entry->w.o.refCount) return;
    // One holder left: an entity object kept only by its class's entity map, with no script
    // field on it, is not worth keeping.
    if ((entry->status & VAR_MASK) != VAR_ENTITY || entry->linkB) return;
    unsigned int classnum = entry->status >> VAR_NAME_BIT_SHIFT;
    unsigned int mapId = classnum < SCR_NUM_CLASSES ? gScrClassMap[classnum].entArrayId : 0;
    if (!mapId) return;
    // Only when that holder really is the map's element (not a map being torn down).
    unsigned int element = FindArrayVariable(mapId, entry->w.o.second & VAR_ENT_MASK);
    if (!element || GetValueType(element) != VAR_POINTER || FindObject(element) != id) return;
    entry->status = (entry->status & ~VAR_MASK) | VAR_DEAD_ENTITY;
    RemoveArrayVariable(mapId, entry->w.o.second & VAR_ENT_MASK);
    return;
  }
  if (entry->linkB) ClearObject(id);
  FreeVariable(id);
}

void Scr_FreeValue(unsigned int id) { RemoveRefToObject(id); }

void ClearObject(unsigned int id) {
  AddRefToObject(id);
  ClearObjectInternal(id);
  RemoveRefToEmptyObject(id);
}

SCR_VAR_FLATTEN void ClearObjectInternal(unsigned int parentId) {
  VariableValueInternal *parent = Var_Object(parentId);
  if (!parent->linkB) return;
  // Unhash them all first, so that releasing one value cannot find a sibling half removed. Sibling
  // links name positions and stay right when unhashing moves an entry, so only the first child's
  // position is looked up.
  unsigned int pos = Var_ChildPosition(parentId, parent->linkB);
  while (pos) {
    const unsigned int id = scrVarChildren[pos].pairedId;
    assert(Var_ChildPosition(parentId, id) == pos);
    MakeVariableExternal(parentId, pos);
    pos = scrVarChildren[id].linkB;
  }
  unsigned int id = parent->linkB;
  while (id) {
    unsigned int next = FindNextSibling(id);
    FreeChildValue(parentId, id);
    id = next;
  }
}

unsigned int Scr_GetObjectType(unsigned int id) { return Var_ObjectType(id); }

bool IsFieldObject(unsigned int id) { return Var_ObjectType(id) < VAR_ARRAY; }

bool IsObjectFree(unsigned int id) { return (Var_Object(id)->status & VAR_STAT_MASK) == VAR_STAT_FREE; }

unsigned int GetArraySize(unsigned int id) { return Var_Object(id)->w.o.second; }

unsigned int Scr_GetSelf(unsigned int threadId) { return Var_GetSelf(threadId); }

int Scr_GetRefCount(unsigned int id) { return Var_Object(id)->w.o.refCount + 1; }

// ---- Children ----

unsigned int Var_ChildPosition(unsigned int parentId, unsigned int id) {
  VariableValueInternal *c = scrVarChildren;
  if (ChildState(id) == VAR_STAT_EXTERNAL) return c[id].linkA;
  unsigned int pos = ChildHash(parentId, ChildName(id));
  while (c[pos].pairedId != id) pos = c[c[pos].pairedId].linkA;
  return pos;
}

unsigned int MakeVariableExternal(unsigned int parentId, unsigned int index) {
  VariableValueInternal *c = scrVarChildren;
  unsigned int id = c[index].pairedId;
  unsigned int name = ChildName(id);
  if (ChildState(id) == VAR_STAT_HEAD) {
    unsigned int next = c[id].linkA;
    if (next != index) {
      // The next member inherits the home position and the head role.
      unsigned int heir = c[next].pairedId;
      SwapPositions(index, next);
      c[heir].status = (c[heir].status & ~VAR_STAT_MASK) | VAR_STAT_HEAD;
      index = next;
    }
  } else if (ChildState(id) == VAR_STAT_MOVABLE) {
    unsigned int pred = ChainPredecessor(c[id].linkA, index);
    c[pred].linkA = c[id].linkA;
  }
  c[id].status = (c[id].status & ~VAR_STAT_MASK) | VAR_STAT_EXTERNAL;
  c[id].linkA = static_cast<uint16_t>(index);
  VariableValueInternal *parent = Var_Object(parentId);
  if ((parent->status & VAR_MASK) == VAR_ARRAY) {
    --parent->w.o.second;
    VariableValue key = Scr_GetArrayIndexValue(name);
    RemoveRefToValue(key.type, key.u);
  }
  return id;
}

void FreeChildValue(unsigned int parentId, unsigned int id) {
  VariableValueInternal *c = scrVarChildren;
  VariableValueInternal *parent = Var_Object(parentId);
  unsigned int pos = c[id].linkA;
  unsigned int prev = c[pos].posLink;
  unsigned int next = c[id].linkB;
  if (prev) {
    c[c[prev].pairedId].linkB = static_cast<uint16_t>(next);
  } else {
    parent->linkB = next ? c[next].pairedId : 0;
  }
  if (next) {
    c[next].posLink = static_cast<uint16_t>(prev);
  } else {
    parent->posLink = prev ? c[prev].pairedId : 0;
  }
  // The slot is given back before the value is released: releasing may free further objects,
  // which must find this one gone.
  VariableValue value{c[id].w.u, static_cast<int>(c[id].status & VAR_MASK)};
  c[id].status = VAR_STAT_FREE;
  c[id].linkB = 0;
  PushFree(c, pos);
  --gScrVarPub.numScriptValues;
  RemoveRefToValue(value.type, value.u);
}

unsigned int FindVariableIndexInternal(unsigned int parentId, unsigned int name) {
  VariableValueInternal *c = scrVarChildren;
  unsigned int h = ChildHash(parentId, name);
  if (ChildState(c[h].pairedId) != VAR_STAT_HEAD) return 0;
  unsigned int pos = h;
  do {
    unsigned int id = c[pos].pairedId;
    if (ChildName(id) == name) return pos;
    pos = c[id].linkA;
  } while (pos != h);
  return 0;
}

unsigned int GetVariableIndexInternal(unsigned int parentId, unsigned int name) {
  unsigned int pos = FindVariableIndexInternal(parentId, name);
  return pos ? pos : NewChildFirst(parentId, name);
}

unsigned int GetNewVariableIndexInternal(unsigned int parentId, unsigned int name) {
  assert(!FindVariableIndexInternal(parentId, name));
  return NewChildFirst(parentId, name);
}

unsigned int FindArrayVariableIndex(unsigned int parentId, int intValue) {
  return FindVariableIndexInternal(parentId, GetInternalVariableIndex(intValue));
}

// Script array writes find or create their element here, helpers inlined.
SCR_VAR_FLATTEN unsigned int GetArrayVariableIndex(unsigned int parentId, int intValue) {
  return GetVariableIndexInternal(parentId, GetInternalVariableIndex(intValue));
}

unsigned int GetNewArrayVariableIndex(unsigned int parentId, int intValue) {
  return GetNewVariableIndexInternal(parentId, GetInternalVariableIndex(intValue));
}

unsigned int Scr_GetVarId(unsigned int index) { return scrVarChildren[index].pairedId; }

unsigned int FindVariable(unsigned int parentId, unsigned int name) {
  unsigned int pos = FindVariableIndexInternal(parentId, name);
  return pos ? scrVarChildren[pos].pairedId : 0;
}

unsigned int GetVariable(unsigned int parentId, unsigned int name) {
  return scrVarChildren[GetVariableIndexInternal(parentId, name)].pairedId;
}

// Every script call creates its parameters here and its local object in AllocChildThread, and
// every return clears them in ClearObjectInternal: their helpers are inlined into them.
SCR_VAR_FLATTEN unsigned int GetNewVariable(unsigned int parentId, unsigned int name) {
  return scrVarChildren[GetNewVariableIndexInternal(parentId, name)].pairedId;
}

unsigned int FindObjectVariable(unsigned int parentId, unsigned int id) {
  return FindVariable(parentId, SCR_OBJECT_NAME_BASE + id);
}

unsigned int GetObjectVariable(unsigned int parentId, unsigned int id) {
  return GetVariable(parentId, SCR_OBJECT_NAME_BASE + id);
}

unsigned int GetNewObjectVariable(unsigned int parentId, unsigned int id) {
  return GetNewVariable(parentId, SCR_OBJECT_NAME_BASE + id);
}

unsigned int GetNewObjectVariableReverse(unsigned int parentId, unsigned int id) {
  assert(!FindVariableIndexInternal(parentId, SCR_OBJECT_NAME_BASE + id));
  unsigned int pos = CreateChild(parentId, SCR_OBJECT_NAME_BASE + id);
  unsigned int child = scrVarChildren[pos].pairedId;
  LinkLastChild(parentId, child, pos);
  return child;
}

// Script array reads find their element here, helpers inlined.
SCR_VAR_FLATTEN unsigned int FindArrayVariable(unsigned int parentId, int intValue) {
  return FindVariable(parentId, GetInternalVariableIndex(intValue));
}

unsigned int GetArrayVariable(unsigned int parentId, int intValue) {
  return GetVariable(parentId, GetInternalVariableIndex(intValue));
}

unsigned int GetNewArrayVariable(unsigned int parentId, int intValue) {
  return GetNewVariable(parentId, GetInternalVariableIndex(intValue));
}

void RemoveVariable(unsigned int parentId, unsigned int name) {
  unsigned int index = FindVariableIndexInternal(parentId, name);
  assert(index && "RemoveVariable of an absent name");
  if (index) RemoveChildAt(parentId, index);
}

void SafeRemoveVariable(unsigned int parentId, unsigned int name) {
  unsigned int index = FindVariableIndexInternal(parentId, name);
  if (index) RemoveChildAt(parentId, index);
}

void RemoveArrayVariable(unsigned int parentId, int intValue) {
  RemoveVariable(parentId, GetInternalVariableIndex(intValue));
}

void SafeRemoveArrayVariable(unsigned int parentId, int intValue) {
  SafeRemoveVariable(parentId, GetInternalVariableIndex(intValue));
}

void RemoveObjectVariable(unsigned int parentId, unsigned int id) {
  RemoveVariable(parentId, SCR_OBJECT_NAME_BASE + id);
}

void RemoveNextVariable(unsigned int parentId) {
  unsigned int first = Var_Object(parentId)->linkB;
  assert(first);
  if (first) RemoveChildAt(parentId, Var_ChildPosition(parentId, first));
}

void RemoveVariableValue(unsigned int parentId, unsigned int index) { RemoveChildAt(parentId, index); }

// ---- Values ----

VariableValue Scr_EvalVariable(unsigned int id) { return Var_EvalChild(id); }

VariableValue Scr_EvalVariableExtern(unsigned int id) { return Var_EvalChild(id); }

void SetVariableValue(unsigned int id, VariableValue *value) { Var_SetChildValue(id, value); }

void SetNewVariableValue(unsigned int id, VariableValue *value) {
  VariableValueInternal *entry = Var_Child(id);
  assert((entry->status & VAR_MASK) == VAR_UNDEFINED);
  entry->w.u = value->u;
  entry->status = (entry->status & ~VAR_MASK) | static_cast<unsigned int>(value->type);
}

void ClearVariableValue(unsigned int id) {
  VariableValueInternal *entry = Var_Child(id);
  VariableValue old{entry->w.u, static_cast<int>(entry->status & VAR_MASK)};
  entry->status &= ~VAR_MASK;
  entry->w.u.intValue = 0;
  RemoveRefToValue(old.type, old.u);
}

unsigned int GetValueType(unsigned int id) { return Var_Child(id)->status & VAR_MASK; }

unsigned int GetVariableName(unsigned int id) { return Var_Child(id)->status >> VAR_NAME_BIT_SHIFT; }

VariableUnion *GetVariableValueAddress(unsigned int id) { return &Var_Child(id)->w.u; }

unsigned int FindObject(unsigned int id) { return Var_Child(id)->w.u.pointerValue; }

unsigned int GetVariableKeyObject(unsigned int id) { return GetVariableName(id) - SCR_OBJECT_NAME_BASE; }

// ---- Siblings ----

unsigned int FindFirstSibling(unsigned int parentId) { return Var_Object(parentId)->linkB; }

unsigned int FindNextSibling(unsigned int id) {
  unsigned int next = Var_Child(id)->linkB;
  return next ? scrVarChildren[next].pairedId : 0;
}

unsigned int FindLastSibling(unsigned int parentId) {
  unsigned int last = Var_Object(parentId)->posLink;
  return last ? Var_ChildPosition(parentId, last) : 0;
}

unsigned int FindPrevSibling(unsigned int index) { return scrVarChildren[index].posLink; }

// ---- Parentless values ----

unsigned int AllocValue() {
  unsigned int pos = NextFree(scrVarChildren, 0);
  if (!pos) Scr_TerminalError(kPoolExhausted);
  unsigned int id = TakeFreePosition(scrVarChildren, pos);
  scrVarChildren[id].status = VAR_STAT_EXTERNAL | static_cast<unsigned int>(VAR_UNDEFINED);
  scrVarChildren[id].w.u.intValue = 0;
  ++gScrVarPub.numScriptValues;
  return id;
}

void FreeValue(unsigned int id) {
  VariableValueInternal *entry = Var_Child(id);
  assert((entry->status & VAR_STAT_MASK) == VAR_STAT_EXTERNAL);
  VariableValue value{entry->w.u, static_cast<int>(entry->status & VAR_MASK)};
  entry->status = VAR_STAT_FREE;
  PushFree(scrVarChildren, entry->linkA);
  --gScrVarPub.numScriptValues;
  RemoveRefToValue(value.type, value.u);
}

// ---- Names of array keys ----

unsigned int GetInternalVariableIndex(int intValue) {
  // The key taken modulo 2^24 and sign-extended, stored above 0x800000.
  int key = static_cast<int>(static_cast<unsigned int>(intValue) << 8) >> 8;
  return static_cast<unsigned int>(SCR_ARRAY_INDEX_BASE + key) & 0xFFFFFF;
}

VariableValue Scr_GetArrayIndexValue(unsigned int name) {
  VariableValue value;
  if (name < SCR_OBJECT_NAME_BASE) {
    value.type = VAR_STRING;
    value.u.stringValue = name;
  } else if (name < SCR_OBJECT_NAME_BASE + SCR_MAX_OBJECTS + 1) {
    value.type = VAR_POINTER;
    value.u.pointerValue = name - SCR_OBJECT_NAME_BASE;
  } else {
    value.type = VAR_INTEGER;
    value.u.intValue = static_cast<int>(name) - SCR_ARRAY_INDEX_BASE;
  }
  return value;
}

// ---- Reference counts of values ----

void AddRefToCountedValue(int type, VariableUnion u) {
  switch (type) {
    case VAR_POINTER:
      AddRefToObject(u.pointerValue);
      break;
    case VAR_STRING:
    case VAR_ISTRING:
      SL_AddRefToString(static_cast<int>(u.stringValue));
      break;
    case VAR_VECTOR:
      AddRefToVector(u.vectorValue);
      break;
    default:
      break;
  }
}

void RemoveRefToCountedValue(int type, VariableUnion u) {
  switch (type) {
    case VAR_POINTER:
      RemoveRefToObject(u.pointerValue);
      break;
    case VAR_STRING:
    case VAR_ISTRING:
      SL_RemoveRefToString(static_cast<int>(u.stringValue));
      break;
    case VAR_VECTOR:
      RemoveRefToVector(u.vectorValue);
      break;
    default:
      break;
  }
}

float *Scr_AllocVectorInternal() {
  auto *block = static_cast<RefVector *>(MT_Alloc(sizeof(RefVector), MT_TYPE_VECTOR));
  block->refCount = 0;
  block->pad = 0;
  block->constFlag = 0;
  return block->vec;
}

const float *Scr_AllocVector(const float *v) {
  float *out = Scr_AllocVectorInternal();
  out[0] = v[0];
  out[1] = v[1];
  out[2] = v[2];
  return out;
}

namespace {
RefVector *VectorBlock(const float *vectorValue) {
  return reinterpret_cast<RefVector *>(
      const_cast<char *>(reinterpret_cast<const char *>(vectorValue) - offsetof(RefVector, vec)));
}
bool IsConstVector(const float *vectorValue) { return reinterpret_cast<const char *>(vectorValue)[-1] != 0; }
}  // namespace

void AddRefToVector(const float *vectorValue) {
  if (IsConstVector(vectorValue)) return;
  ++VectorBlock(vectorValue)->refCount;
}

void RemoveRefToVector(const float *vectorValue) {
  if (IsConstVector(vectorValue)) return;
  RefVector *block = VectorBlock(vectorValue);
  if (block->refCount) {
    --block->refCount;
    return;
  }
  MT_Free(block, sizeof(RefVector));
}
