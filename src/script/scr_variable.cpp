// The variable pool: object and child ranges with their free lists, the (parent, name) hash of
// child variables and the dense key index of array elements, sibling lists, reference counting
// of objects, values and vectors. Arrays, entity maps and fields are in scr_variable_objects.cpp;
// operators in scr_operators.cpp.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/common.h"
#include "core/physicalmemory.h"
#include "script/scr_memorytree.h"
#include "script/scr_memorytree_local.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable_local.h"

scrVarPub_t gScrVarPub;
bool scrVmGeneralSteps;
VariableValueInternal *scrVarObjects;
VariableValueInternal *scrVarChildren;
uint32_t scrEntityShadowsField[(SCR_MAX_OBJECTS + 32) / 32];

const char *var_typename[VAR_COUNT] = {
    "undefined", "object", "string", "localized string", "vector", "float", "int", "codepos",
    "precodepos", "function", "stack", "animation", "developer codepos", "include codepos", "thread",
    "thread", "thread", "thread", "struct", "removed entity", "entity", "array", "removed thread",
};

// The pool's hot helpers are inlined into each public operation (a call costs as much as the work
// on 32-bit x86); the rare paths of chain moves stay out of line.
#define SCR_VAR_INLINE inline __attribute__((always_inline))
#define SCR_VAR_COLD __attribute__((noinline))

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
// value half it is paired with; the head (number 0) closes the circle. The head is paired with
// value half 0 for good, so its next free position is its own value word, and the first free
// position's previous one is the head.

SCR_VAR_INLINE unsigned int FirstFree(const VariableValueInternal *range) { return range[0].w.nextFree & 0xFFFF; }

SCR_VAR_INLINE unsigned int NextFree(const VariableValueInternal *range, unsigned int pos) {
  return range[range[pos].pairedId].w.nextFree & 0xFFFF;
}

SCR_VAR_INLINE void SetNextFree(VariableValueInternal *range, unsigned int pos, unsigned int next) {
  range[range[pos].pairedId].w.nextFree = next;
}

SCR_VAR_INLINE void UnlinkFree(VariableValueInternal *range, unsigned int pos) {
  unsigned int prev = range[pos].posLink;
  unsigned int next = NextFree(range, pos);
  SetNextFree(range, prev, next);
  range[next].posLink = static_cast<uint16_t>(prev);
}

SCR_VAR_INLINE void PushFree(VariableValueInternal *range, unsigned int pos) {
  assert(range[0].pairedId == 0);
  unsigned int next = FirstFree(range);
  SetNextFree(range, pos, next);
  range[pos].posLink = 0;
  range[next].posLink = static_cast<uint16_t>(pos);
  range[0].w.nextFree = pos;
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

// When value half pos is free but paired with another free position, the two pairings are
// exchanged so that an entry taking position pos gets id pos; returns the id paired with pos.
SCR_VAR_INLINE unsigned int PairWithOwnValue(VariableValueInternal *range, unsigned int pos) {
  unsigned int id = range[pos].pairedId;
  if (id == pos || (range[pos].status & VAR_STAT_MASK) != VAR_STAT_FREE) return id;
  unsigned int other = range[pos].linkA;  // the free position paired with value half pos
  unsigned int posNext = range[id].w.nextFree;
  unsigned int otherNext = range[pos].w.nextFree;
  range[other].pairedId = static_cast<uint16_t>(id);
  range[id].linkA = static_cast<uint16_t>(other);
  range[id].w.nextFree = otherNext;
  range[pos].pairedId = static_cast<uint16_t>(pos);
  range[pos].linkA = static_cast<uint16_t>(pos);
  range[pos].w.nextFree = posNext;
  return pos;
}

// The links of an entry that has just taken position pos with value half id: unhashed, no sibling.
SCR_VAR_INLINE void SetFreshLinks(VariableValueInternal *range, unsigned int id, unsigned int pos) {
  range[id].linkA = static_cast<uint16_t>(pos);
  range[id].linkB = 0;
  range[pos].posLink = 0;
}

// Takes free position pos out of the list and returns the id of the value half it gets.
SCR_VAR_INLINE unsigned int TakeFreePosition(VariableValueInternal *range, unsigned int pos) {
  unsigned int id = PairWithOwnValue(range, pos);
  UnlinkFree(range, pos);
  SetFreshLinks(range, id, pos);
  return id;
}

// Takes the first free position (0 when the range is full) and returns its id in *id. The first
// position follows the head, so unlinking it only re-points the head and the second position.
SCR_VAR_INLINE unsigned int TakeFirstFree(VariableValueInternal *range, unsigned int *id) {
  unsigned int pos = FirstFree(range);
  if (!pos) return 0;
  assert(range[pos].posLink == 0);
  *id = PairWithOwnValue(range, pos);
  unsigned int next = range[*id].w.nextFree & 0xFFFF;
  range[0].w.nextFree = next;
  range[next].posLink = 0;
  SetFreshLinks(range, *id, pos);
  return pos;
}

SCR_VAR_INLINE unsigned int AllocObjectOfType(unsigned int type, unsigned int nameBits, unsigned int second) {
  const unsigned int id =
      Var_TakeObject(scrVarObjects, VAR_STAT_EXTERNAL | type | (nameBits << VAR_NAME_BIT_SHIFT), second);
  if (!id) Scr_TerminalError(kPoolExhausted);
  return id;
}

void ReleaseDenseIndex(unsigned int arrayId);

SCR_VAR_INLINE void FreeVariable(unsigned int id) {
  assert(!(scrVarObjects[id].status & VAR_ARRAY_IN_STORE));
  if ((scrVarObjects[id].status & VAR_MASK) == VAR_ARRAY) ReleaseDenseIndex(id);
  Var_FreeObjectSlot(scrVarObjects, id);
}

// ---- Child hash ----

SCR_VAR_INLINE unsigned int ChildHash(unsigned int parentId, unsigned int name) { return Var_ChildHash(parentId, name); }

SCR_VAR_INLINE unsigned int ChildState(unsigned int id) { return scrVarChildren[id].status & VAR_STAT_MASK; }

// Where child id sits when not at its own number: an unhashed entry names its position, a hashed
// one is found along the chain of its hash position.
SCR_VAR_COLD unsigned int ChildPositionAway(unsigned int parentId, unsigned int id) {
  const VariableValueInternal *c = scrVarChildren;
  if ((c[id].status & VAR_STAT_MASK) == VAR_STAT_EXTERNAL) return c[id].linkA;
  unsigned int pos = ChildHash(parentId, c[id].status >> VAR_NAME_BIT_SHIFT);
  while (c[pos].pairedId != id) pos = c[c[pos].pairedId].linkA;
  return pos;
}

// Where child id sits. Mostly at its own number: a position names the entry sitting there, and a
// free position is only ever paired with a free value half, so when position id names id, id sits
// there.
SCR_VAR_INLINE unsigned int ChildPosition(unsigned int parentId, unsigned int id) {
  return scrVarChildren[id].pairedId == id ? id : ChildPositionAway(parentId, id);
}

// The references an array holds to its keys (strings and objects; integer keys hold none).
SCR_VAR_INLINE void AddRefToKey(unsigned int name) {
  if (name < SCR_OBJECT_NAME_BASE) {
    SL_AddRefToString(static_cast<int>(name));
  } else if (name < SCR_OBJECT_NAME_BASE + SCR_MAX_OBJECTS + 1) {
    Var_AddRefToObject(name - SCR_OBJECT_NAME_BASE);
  }
}

SCR_VAR_INLINE void RemoveRefToKey(unsigned int name) {
  if (name < SCR_OBJECT_NAME_BASE) {
    SL_RemoveRefToString(static_cast<int>(name));
  } else if (name < SCR_OBJECT_NAME_BASE + SCR_MAX_OBJECTS + 1) {
    RemoveRefToObject(name - SCR_OBJECT_NAME_BASE);
  }
}

// ---- Dense element index ----
// An array's elements under the integer keys 0 .. cap - 1 are found through a vector of their ids
// instead of the hash: such an element is a child like any other (counted, linked among its
// siblings in creation order, removed and cleared by the same steps) but sits unhashed (state
// ext) at the first free position. Every key below cap is in the vector or absent; keys from cap
// on and negative keys are hashed. The vector grows by doubling while keys come in about as
// densely as they are counted up, or stay below 256 (a map of entity numbers, say, that starts
// past 0); once a key at or above cap has been hashed it stops growing, so
// that no hashed key ever falls below cap. A freed array leaves its vector, all zero, to the
// next array in its slot, while the vectors so kept stay within a budget; it gives the others
// back.
//
// Before any of that, an array that the interpreter fills by a[i] = v with the keys 0, 1, 2 ...
// in that order keeps the values themselves in its value store, and no child in the pool: while
// it has nothing else (status bit VAR_ARRAY_IN_STORE), its elements are the store's first size
// values, key k at k, created in key order, so the newest is the last. Reading one by its key,
// writing one or the next, its size and its clearing use the store; the first look at an element
// by name or id, a new element of any other key, a removal, a walk over its children moves the
// store's values into children of the pool as creating them one by one in key order would have
// made them, and the array goes on as any other. The store's elements count among the pool's
// children (live child values), and the pool's children with them never exceed its capacity, so
// that a free position waits for each.
struct DenseIndex {
  uint16_t *ids;  // element id per key, 0 when absent
  unsigned int cap;
  bool sparse;  // a key at or above cap is hashed: the vector keeps its size
  bool kept;    // left by a freed array, counted in scrKeptIndexBytes
  bool keptValues;  // the store (scrArrayStores) left by a freed array, counted in scrKeptStoreBytes
};
DenseIndex scrArrayIndex[SCR_OBJECT_RANGE_SIZE];  // by array id

}  // namespace

ArrayStore scrArrayStores[SCR_OBJECT_RANGE_SIZE];

namespace {

constexpr unsigned int kDenseKeyLimit = 0x10000;  // an array holds fewer elements than this
constexpr unsigned int kDenseFirstCap = 16;
constexpr unsigned int kDenseSmallKeys = 256;  // always taken while the vector may grow
constexpr unsigned int kDenseKeptCap = 1024;         // the largest vector a freed array leaves
constexpr unsigned int kKeptIndexBudget = 1u << 20;  // bytes of vectors that freed arrays leave
unsigned int scrKeptIndexBytes;
constexpr unsigned int kStoreFirstCap = 16;
constexpr unsigned int kStoreKeptCap = 16384;          // the largest store a freed array leaves
constexpr unsigned int kKeptStoreBudget = 1u << 20;   // bytes of stores that freed arrays leave
unsigned int scrKeptStoreBytes;

// The index slot of an existing key, or null when the key is hashed.
SCR_VAR_INLINE uint16_t *DenseSlot(unsigned int arrayId, unsigned int name) {
  const unsigned int key = name - SCR_ARRAY_INDEX_BASE;
  DenseIndex &index = scrArrayIndex[arrayId];
  return key < index.cap ? &index.ids[key] : nullptr;
}

// The same for a key about to be created: grows the vector when the key continues the keys
// counted so far; null when it is to be hashed.
SCR_VAR_COLD uint16_t *GrowDenseSlot(unsigned int arrayId, unsigned int name) {
  const unsigned int key = name - SCR_ARRAY_INDEX_BASE;
  DenseIndex &index = scrArrayIndex[arrayId];
  if (key >= kDenseKeyLimit) {
    // Negative keys, and keys past what an array can hold, are always hashed.
    if (key <= SCR_MAX_ARRAY_INDEX) index.sparse = true;
    return nullptr;
  }
  if (index.sparse || (key >= kDenseSmallKeys && key > 2 * index.cap + kDenseFirstCap)) {
    index.sparse = true;
    return nullptr;
  }
  unsigned int cap = index.cap ? index.cap : kDenseFirstCap;
  while (cap <= key) cap *= 2;
  auto *ids = static_cast<uint16_t *>(realloc(index.ids, cap * sizeof(uint16_t)));
  if (!ids) Com_Error(ERR_FATAL, "out of memory for an array of %u elements", cap);
  memset(ids + index.cap, 0, (cap - index.cap) * sizeof(uint16_t));
  index.ids = ids;
  index.cap = cap;
  return &ids[key];
}

SCR_VAR_INLINE uint16_t *DenseSlotForNew(unsigned int arrayId, unsigned int name) {
  if (uint16_t *slot = DenseSlot(arrayId, name)) return slot;
  return name >= SCR_ARRAY_INDEX_BASE ? GrowDenseSlot(arrayId, name) : nullptr;
}

// Whether the name can be in the index: an integer key of an array.
SCR_VAR_INLINE bool IsDenseCandidate(const VariableValueInternal *parent, unsigned int name) {
  return name >= SCR_ARRAY_INDEX_BASE && (parent->status & VAR_MASK) == VAR_ARRAY;
}

// Whether a freed array's vector of cap entries stays for the next array in its slot: it does
// while no larger than keptCap and within the budget, and is then counted in *keptBytes.
template <typename T>
SCR_VAR_INLINE bool KeepForNextArray(T **vector, unsigned int *cap, unsigned int keptCap, unsigned int budget,
                                     unsigned int *keptBytes) {
  const unsigned int bytes = *cap * sizeof(T);
  if (*cap <= keptCap && *keptBytes + bytes <= budget) {
    *keptBytes += bytes;
    return true;
  }
  free(*vector);
  *vector = nullptr;
  *cap = 0;
  return false;
}

SCR_VAR_COLD void ReleaseDenseIndex(unsigned int arrayId) {
  DenseIndex &index = scrArrayIndex[arrayId];
  ArrayStore &store = scrArrayStores[arrayId];
  if (store.values)
    index.keptValues = KeepForNextArray(&store.values, &store.cap, kStoreKeptCap, kKeptStoreBudget, &scrKeptStoreBytes);
  if (!index.ids) return;
  index.kept = KeepForNextArray(&index.ids, &index.cap, kDenseKeptCap, kKeptIndexBudget, &scrKeptIndexBytes);
  if (!index.kept) index.sparse = false;
}

// A new array in the slot takes over what the last one left.
SCR_VAR_INLINE void TakeOverDenseIndex(unsigned int arrayId) {
  DenseIndex &index = scrArrayIndex[arrayId];
  index.sparse = false;
  if (index.keptValues) {
    index.keptValues = false;
    scrKeptStoreBytes -= scrArrayStores[arrayId].cap * sizeof(VariableValue);
  }
  if (!index.kept) return;
  index.kept = false;
  scrKeptIndexBytes -= index.cap * sizeof(uint16_t);
}

void ResetDenseIndexes() {
  for (unsigned int id = 0; id < SCR_OBJECT_RANGE_SIZE; ++id) {
    DenseIndex &index = scrArrayIndex[id];
    ArrayStore &store = scrArrayStores[id];
    if (!index.ids && !store.values) continue;
    free(index.ids);
    free(store.values);
    index = DenseIndex{};
    store = ArrayStore{};
  }
  scrKeptIndexBytes = 0;
  scrKeptStoreBytes = 0;
}

SCR_VAR_INLINE bool InStore(const VariableValueInternal *array) { return array->status & VAR_ARRAY_IN_STORE; }

// Every child taken counts, also those an array's store keeps a position for.
SCR_VAR_INLINE void CheckChildRoom() {
  if (gScrVarPub.numScriptValues >= SCR_MAX_CHILDREN) [[unlikely]] Var_ChildRoomExhausted();
}

SCR_VAR_COLD void GrowValueStore(ArrayStore &store) {
  const unsigned int cap = store.cap ? store.cap * 2 : kStoreFirstCap;
  auto *values = static_cast<VariableValue *>(realloc(store.values, cap * sizeof(VariableValue)));
  if (!values) Com_Error(ERR_FATAL, "out of memory for an array of %u elements", cap);
  store.values = values;
  store.cap = cap;
}

// The value for key k of an array that holds or may start a store, when k is one of its elements
// or the next: into the store (the value's reference goes with it; an old value is released after
// the store). False, with nothing done, for any other key or an array with children.
SCR_VAR_INLINE bool StoreElementValue(unsigned int arrayId, VariableValueInternal *array, unsigned int key,
                                      const VariableValue &value) {
  const unsigned int count = array->w.o.second;
  ArrayStore &store = scrArrayStores[arrayId];
  if (InStore(array)) {
    if (key < count) {
      const VariableValue old = store.values[key];
      store.values[key] = value;
      if (Var_IsCounted(old.type)) RemoveRefToCountedValue(old.type, old.u);
      return true;
    }
    if (key != count) return false;
  } else if (key || array->linkB) {
    return false;
  }
  CheckChildRoom();
  if (count == store.cap) GrowValueStore(store);
  store.values[count] = value;
  array->w.o.second = static_cast<uint16_t>(count + 1);
  array->status |= VAR_ARRAY_IN_STORE;
  ++gScrVarPub.numScriptValues;
  return true;
}

// The element of key k of an array in its store, with a reference; undefined when absent.
SCR_VAR_INLINE VariableValue StoredElement(unsigned int arrayId, const VariableValueInternal *array, unsigned int key) {
  const VariableValue value = key < array->w.o.second ? scrArrayStores[arrayId].values[key] : Var_Undefined();
  Var_AddRefToValue(value.type, value.u);
  return value;
}

// Empties an array's store: its elements go, newest first, as clearing children releases them.
SCR_VAR_COLD void ClearValueStore(unsigned int arrayId, VariableValueInternal *array) {
  const unsigned int count = array->w.o.second;
  array->status &= ~VAR_ARRAY_IN_STORE;
  array->w.o.second = 0;
  gScrVarPub.numScriptValues -= static_cast<int>(count);
  // Releasing a value never reaches this array (nothing else holds it while it is cleared, or it
  // is freed), so the store stays where it is.
  const VariableValue *values = scrArrayStores[arrayId].values;
  for (unsigned int key = count; key-- > 0;) {
    if (Var_IsCounted(values[key].type)) RemoveRefToCountedValue(values[key].type, values[key].u);
  }
}

// The position whose chain link leads to pos, starting the walk at position from.
SCR_VAR_COLD unsigned int ChainPredecessor(unsigned int from, unsigned int pos) {
  unsigned int at = from;
  while (scrVarChildren[scrVarChildren[at].pairedId].linkA != pos) {
    at = scrVarChildren[scrVarChildren[at].pairedId].linkA;
  }
  return scrVarChildren[at].pairedId;
}

// Sibling links name positions: after entry id came to sit at pos, its neighbours point there.
SCR_VAR_COLD void RepointSiblings(unsigned int id, unsigned int pos) {
  VariableValueInternal *c = scrVarChildren;
  if (c[pos].posLink) c[c[c[pos].posLink].pairedId].linkB = static_cast<uint16_t>(pos);
  if (c[id].linkB) c[c[id].linkB].posLink = static_cast<uint16_t>(pos);
}

// Exchanges the entries sitting at positions p and q, keeping every sibling link right (also
// when the two are neighbours). Chain links are the caller's business.
SCR_VAR_COLD void SwapPositions(unsigned int p, unsigned int q) {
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
SCR_VAR_COLD unsigned int TakePositionForMove(unsigned int h, unsigned int *valueId) {
  VariableValueInternal *c = scrVarChildren;
  if ((c[h].status & VAR_STAT_MASK) == VAR_STAT_FREE) {
    unsigned int pos = c[h].linkA;
    UnlinkFree(c, pos);
    *valueId = h;
    return pos;
  }
  unsigned int pos = TakeFirstFree(c, valueId);
  if (!pos) Scr_TerminalError(kPoolExhausted);
  return pos;
}

// Position h is the head of a chain: the newcomer joins it. Returns the newcomer's position; its
// id and state in *id and *state.
SCR_VAR_COLD unsigned int JoinChain(unsigned int h, unsigned int occupant, unsigned int *id, unsigned int *state) {
  VariableValueInternal *c = scrVarChildren;
  if ((c[h].status & VAR_STAT_MASK) != VAR_STAT_FREE) {
    // Value half h is taken: the newcomer joins the chain right after its head.
    unsigned int pos = TakeFirstFree(c, id);
    if (!pos) Scr_TerminalError(kPoolExhausted);
    c[*id].linkA = c[occupant].linkA;
    c[occupant].linkA = static_cast<uint16_t>(pos);
    *state = VAR_STAT_MOVABLE;
    return pos;
  }
  // The newcomer takes position and value half h; the old head moves to the free position
  // paired with value half h and stays in its chain.
  unsigned int freed = c[h].linkA;
  UnlinkFree(c, freed);
  c[freed].pairedId = static_cast<uint16_t>(occupant);
  c[freed].posLink = c[h].posLink;
  RepointSiblings(occupant, freed);
  c[occupant].status = (c[occupant].status & ~VAR_STAT_MASK) | VAR_STAT_MOVABLE;
  *id = h;
  c[h].pairedId = static_cast<uint16_t>(h);
  c[h].linkA = static_cast<uint16_t>(freed);
  c[h].linkB = 0;
  c[h].posLink = 0;
  *state = VAR_STAT_HEAD;
  return h;
}

// Position h belongs to another chain's member or an unhashed entry: it is moved out and the
// newcomer takes h. Returns the newcomer's id.
SCR_VAR_COLD unsigned int TakeOverPosition(unsigned int h, unsigned int occupant) {
  VariableValueInternal *c = scrVarChildren;
  unsigned int id;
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
  c[h].pairedId = static_cast<uint16_t>(id);
  c[h].posLink = 0;
  c[id].linkA = static_cast<uint16_t>(h);
  c[id].linkB = 0;
  return id;
}

// Creates the child (the name must be absent) in the chain of its hash position h and returns its
// position; not yet linked among its siblings. The common case, a free position h, is inline.
SCR_VAR_INLINE unsigned int CreateChild(VariableValueInternal *parent, unsigned int name, unsigned int h) {
  CheckChildRoom();
  VariableValueInternal *c = scrVarChildren;
  unsigned int occupant = c[h].pairedId;
  unsigned int occupantState = c[occupant].status & VAR_STAT_MASK;
  unsigned int id;
  unsigned int pos = h;
  unsigned int state = VAR_STAT_HEAD;
  if (occupantState == VAR_STAT_FREE) {
    id = TakeFreePosition(c, h);
  } else if (occupantState == VAR_STAT_HEAD) {
    pos = JoinChain(h, occupant, &id, &state);
  } else {
    id = TakeOverPosition(h, occupant);
  }
  c[id].status = state | static_cast<unsigned int>(VAR_UNDEFINED) | (name << VAR_NAME_BIT_SHIFT);
  c[id].w.u.intValue = 0;
  ++gScrVarPub.numScriptValues;
  if ((parent->status & VAR_MASK) == VAR_ARRAY) {
    ++parent->w.o.second;
    AddRefToKey(name);
  } else if ((parent->status & VAR_MASK) == VAR_ENTITY) [[unlikely]] {
    Var_NoteEntityChild(static_cast<unsigned int>(parent - scrVarObjects), name);
  }
  return pos;
}

// Makes child id at pos the parent's newest child.
SCR_VAR_INLINE void LinkFirstChild(unsigned int parentId, VariableValueInternal *parent, unsigned int id, unsigned int pos) {
  VariableValueInternal *c = scrVarChildren;
  unsigned int first = parent->linkB;
  if (first) {
    unsigned int firstPos = ChildPosition(parentId, first);
    c[id].linkB = static_cast<uint16_t>(firstPos);
    c[firstPos].posLink = static_cast<uint16_t>(pos);
  } else {
    c[id].linkB = 0;
    parent->posLink = static_cast<uint16_t>(id);
  }
  parent->linkB = static_cast<uint16_t>(id);
}

void LinkLastChild(unsigned int parentId, unsigned int id, unsigned int pos) {
  VariableValueInternal *parent = Var_Object(parentId);
  unsigned int last = parent->posLink;
  scrVarChildren[id].linkB = 0;
  if (last) {
    unsigned int lastPos = ChildPosition(parentId, last);
    scrVarChildren[last].linkB = static_cast<uint16_t>(pos);
    scrVarChildren[pos].posLink = static_cast<uint16_t>(lastPos);
  } else {
    parent->linkB = static_cast<uint16_t>(id);
  }
  parent->posLink = static_cast<uint16_t>(id);
}

// A new newest element under a key of the dense index, with the value (an integer key holds no
// reference); returns its position.
SCR_VAR_INLINE unsigned int NewDenseElement(unsigned int parentId, VariableValueInternal *parent, unsigned int name,
                                            uint16_t *slot, const VariableValue &value) {
  CheckChildRoom();
  VariableValueInternal *c = scrVarChildren;
  unsigned int id;
  const unsigned int pos = TakeFirstFree(c, &id);
  if (!pos) Scr_TerminalError(kPoolExhausted);
  c[id].status = VAR_STAT_EXTERNAL | static_cast<unsigned int>(value.type) | (name << VAR_NAME_BIT_SHIFT);
  c[id].w.u = value.u;
  ++gScrVarPub.numScriptValues;
  ++parent->w.o.second;
  LinkFirstChild(parentId, parent, id, pos);
  *slot = static_cast<uint16_t>(id);
  return pos;
}

// The position of the element in that index slot, created undefined when absent.
SCR_VAR_INLINE unsigned int GetDenseElementIndex(unsigned int parentId, VariableValueInternal *parent,
                                                 unsigned int name, uint16_t *slot) {
  if (*slot) return ChildPosition(parentId, *slot);
  return NewDenseElement(parentId, parent, name, slot, Var_Undefined());
}

// The index slot for a new child of that name, when the name is an array's integer key that
// the dense index takes.
SCR_VAR_INLINE uint16_t *NewChildDenseSlot(unsigned int parentId, VariableValueInternal *parent, unsigned int name) {
  return IsDenseCandidate(parent, name) ? DenseSlotForNew(parentId, name) : nullptr;
}

SCR_VAR_COLD unsigned int NewChildFirstInChain(unsigned int parentId, unsigned int name, unsigned int h) {
  VariableValueInternal *parent = Var_Object(parentId);
  unsigned int pos = CreateChild(parent, name, h);
  LinkFirstChild(parentId, parent, scrVarChildren[pos].pairedId, pos);
  return pos;
}

SCR_VAR_INLINE bool IsFreeHome(const VariableValueInternal *entry, unsigned int h) {
  return Var_IsFreeHome(entry, h);
}

// A new newest child at a free home h; other homes go through the chain moves of
// NewChildFirstInChain.
SCR_VAR_INLINE unsigned int NewChildAtFreeHome(unsigned int parentId, unsigned int name, unsigned int h) {
  VariableValueInternal *c = scrVarChildren;
  VariableValueInternal *parent = Var_Object(parentId);
  VariableValueInternal *entry = Var_TakeFreeHome(c, name, h, Var_Undefined());
  if ((parent->status & VAR_MASK) == VAR_ARRAY) {
    ++parent->w.o.second;
    AddRefToKey(name);
  } else if ((parent->status & VAR_MASK) == VAR_ENTITY) [[unlikely]] {
    Var_NoteEntityChild(parentId, name);
  }
  Var_LinkFreeHomeChild(c, parentId, parent, entry, h);
  return h;
}

SCR_VAR_INLINE unsigned int NewChildFirst(unsigned int parentId, unsigned int name, unsigned int h) {
  if (!IsFreeHome(&scrVarChildren[h], h)) return NewChildFirstInChain(parentId, name, h);
  return NewChildAtFreeHome(parentId, name, h);
}

SCR_VAR_INLINE unsigned int FindInChain(unsigned int name, unsigned int h) { return Var_FindInChain(name, h); }

// A free home position holds no chain, so the name is absent there without a search.
SCR_VAR_INLINE unsigned int GetChildIndex(unsigned int parentId, unsigned int name) {
  if (InStore(Var_Object(parentId))) Var_MoveArrayStoreToPool(parentId);
  if (name >= SCR_ARRAY_INDEX_BASE) {
    VariableValueInternal *parent = Var_Object(parentId);
    if (uint16_t *slot = NewChildDenseSlot(parentId, parent, name))
      return GetDenseElementIndex(parentId, parent, name, slot);
  }
  const unsigned int h = ChildHash(parentId, name);
  if (IsFreeHome(&scrVarChildren[h], h)) return NewChildAtFreeHome(parentId, name, h);
  const unsigned int pos = FindInChain(name, h);
  return pos ? pos : NewChildFirstInChain(parentId, name, h);
}

// Takes child id at index out of its chain (state ext, link A its position) and returns the
// position it keeps: a head with other members hands its home to the next member.
SCR_VAR_INLINE unsigned int UnhashChild(unsigned int id, unsigned int index) {
  VariableValueInternal *c = scrVarChildren;
  const unsigned int state = c[id].status & VAR_STAT_MASK;
  if (state == VAR_STAT_HEAD) {
    unsigned int next = c[id].linkA;
    if (next != index) {
      // The next member inherits the home position and the head role.
      unsigned int heir = c[next].pairedId;
      SwapPositions(index, next);
      c[heir].status = (c[heir].status & ~VAR_STAT_MASK) | VAR_STAT_HEAD;
      index = next;
    }
  } else if (state == VAR_STAT_MOVABLE) {
    unsigned int pred = ChainPredecessor(c[id].linkA, index);
    c[pred].linkA = c[id].linkA;
  }
  c[id].status = (c[id].status & ~VAR_STAT_MASK) | VAR_STAT_EXTERNAL;
  c[id].linkA = static_cast<uint16_t>(index);
  return index;
}

// Unlinks an unhashed child from its parent's siblings and returns its slot to the free list.
// The slot is given back before the value is released: releasing may free further objects, which
// must find this one gone.
SCR_VAR_INLINE void FreeChild(VariableValueInternal *parent, unsigned int id) {
  VariableValueInternal *c = scrVarChildren;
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
  VariableValue value{c[id].w.u, static_cast<int>(c[id].status & VAR_MASK)};
  c[id].status = VAR_STAT_FREE;
  c[id].linkB = 0;
  PushFree(c, pos);
  --gScrVarPub.numScriptValues;
  Var_RemoveRefToValue(value.type, value.u);
}

// Unhashes the child at index; an array parent drops it from its count and releases its key.
// Returns its id.
SCR_VAR_INLINE unsigned int MakeChildExternal(VariableValueInternal *parent, unsigned int index) {
  const unsigned int id = scrVarChildren[index].pairedId;
  UnhashChild(id, index);
  if ((parent->status & VAR_MASK) == VAR_ARRAY) {
    --parent->w.o.second;
    const unsigned int name = scrVarChildren[id].status >> VAR_NAME_BIT_SHIFT;
    if (name >= SCR_ARRAY_INDEX_BASE) {
      if (uint16_t *slot = DenseSlot(static_cast<unsigned int>(parent - scrVarObjects), name)) *slot = 0;
    }
    RemoveRefToKey(name);
  }
  return id;
}

SCR_VAR_INLINE void RemoveChildAt(unsigned int parentId, unsigned int index) {
  VariableValueInternal *parent = Var_Object(parentId);
  FreeChild(parent, MakeChildExternal(parent, index));
}

// Element names above the object range are integer keys, which hold no reference.
SCR_VAR_INLINE bool IsIntegerKeyName(unsigned int name) { return name > SCR_OBJECT_NAME_BASE + SCR_MAX_OBJECTS; }

// Whether the name of any element of an array passes the test, newest first.
template <typename Test>
SCR_VAR_INLINE bool AnyElementName(const VariableValueInternal *array, Test test) {
  const VariableValueInternal *c = scrVarChildren;
  for (unsigned int id = array->linkB; id;) {
    if (test(c[id].status >> VAR_NAME_BIT_SHIFT)) return true;
    const unsigned int next = c[id].linkB;
    id = next ? c[next].pairedId : 0;
  }
  return false;
}

// Whether an array's elements all have integer keys: releasing its keys then touches nothing.
SCR_VAR_INLINE bool AllKeysAreIntegers(const VariableValueInternal *array) {
  return !AnyElementName(array, [](unsigned int name) { return !IsIntegerKeyName(name); });
}

// Whether any element of an array is keyed by an object, whose release may free that object's
// children.
SCR_VAR_COLD bool HasObjectKey(const VariableValueInternal *array) {
  return AnyElementName(array,
                        [](unsigned int name) { return name >= SCR_OBJECT_NAME_BASE && !IsIntegerKeyName(name); });
}

// Arrays are mostly built, read and cleared by counting keys up or down: the element some keys
// away sits that many times 101 positions away, out of reach of the hardware's prefetching, so
// the element steps fetch its home ahead.
constexpr int kPrefetchKeys = 8;
SCR_VAR_INLINE void PrefetchHomeKeysAway(const VariableValueInternal *c, unsigned int h, int keys) {
  int pos = static_cast<int>(h) + keys * SCR_HASH_MULTIPLIER % SCR_CHILD_HASH_SIZE;
  if (pos > SCR_CHILD_HASH_SIZE) pos -= SCR_CHILD_HASH_SIZE;
  if (pos < 1) pos += SCR_CHILD_HASH_SIZE;
  __builtin_prefetch(&c[pos]);
}

// Frees an array's newest elements one by one, in one walk, while each sits alone at home
// (hashed, or unhashed in the dense index) under an integer key and holds an uncounted value (a
// number, undefined): unhashing such an element changes only its state, and neither step
// releases anything, so the elements and the free list end as the general clearing leaves them.
// Returns how many went; the rest stay linked as the array's children.
SCR_VAR_INLINE unsigned int FreeNumberElements(VariableValueInternal *c, VariableValueInternal *array) {
  unsigned int pos = array->linkB;  // at home: id and position are one
  unsigned int top = c[0].w.nextFree & 0xFFFF;
  unsigned int count = 0;
  const DenseIndex &index = scrArrayIndex[array - scrVarObjects];
  while (pos) {
    VariableValueInternal *entry = &c[pos];
    const unsigned int status = entry->status;
    const unsigned int name = status >> VAR_NAME_BIT_SHIFT;
    if (!IsIntegerKeyName(name) || Var_IsCounted(static_cast<int>(status & VAR_MASK))) break;
    if (Var_IsDenseAtHome(entry, pos)) {
      index.ids[name - SCR_ARRAY_INDEX_BASE] = 0;
    } else if (Var_IsLoneAtHome(entry, pos)) {
      PrefetchHomeKeysAway(c, pos, -kPrefetchKeys);  // the next older elements come next
    } else {
      break;
    }
    const unsigned int next = entry->linkB;
    // Pushed on the free list as the element's own free would push it.
    entry->status = VAR_STAT_FREE;
    entry->linkB = 0;
    entry->posLink = 0;
    entry->w.nextFree = top;
    c[top].posLink = static_cast<uint16_t>(pos);
    top = pos;
    ++count;
    pos = next;
  }
  if (!count) return 0;
  c[0].w.nextFree = top;
  gScrVarPub.numScriptValues -= static_cast<int>(count);
  array->w.o.second = static_cast<uint16_t>(array->w.o.second - count);
  Var_SetNewestChild(c, array, pos);
  return count;
}

// The newest n entries of the child free list, taken off it for a while (they keep their links
// among themselves), and given back in the order they were pushed.
SCR_VAR_COLD unsigned int TakeNewestFree(VariableValueInternal *c, unsigned int n) {
  unsigned int oldest = c[0].w.nextFree & 0xFFFF;
  for (unsigned int i = 1; i < n; ++i) oldest = c[oldest].w.nextFree & 0xFFFF;
  const unsigned int rest = c[oldest].w.nextFree & 0xFFFF;
  c[0].w.nextFree = rest;
  c[rest].posLink = 0;
  return oldest;
}
SCR_VAR_COLD void GiveBackNewestFree(VariableValueInternal *c, unsigned int oldest, unsigned int n) {
  for (unsigned int pos = oldest, i = 0; i < n; ++i) {
    const unsigned int newer = c[pos].posLink;
    PushFree(c, pos);
    pos = newer;
  }
}

SCR_VAR_INLINE unsigned int ArrayKeyName(int intValue) { return Var_ArrayKeyName(intValue); }

SCR_VAR_INLINE unsigned int FindChildIndex(unsigned int parentId, unsigned int name) {
  if (name >= SCR_ARRAY_INDEX_BASE && IsDenseCandidate(Var_Object(parentId), name)) {
    if (InStore(Var_Object(parentId))) Var_MoveArrayStoreToPool(parentId);
    if (const uint16_t *slot = DenseSlot(parentId, name)) return *slot ? ChildPosition(parentId, *slot) : 0;
  }
  return FindInChain(name, ChildHash(parentId, name));
}

SCR_VAR_INLINE unsigned int FindChild(unsigned int parentId, unsigned int name) {
  if (name >= SCR_ARRAY_INDEX_BASE && IsDenseCandidate(Var_Object(parentId), name)) {
    if (InStore(Var_Object(parentId))) Var_MoveArrayStoreToPool(parentId);
    if (const uint16_t *slot = DenseSlot(parentId, name)) return *slot;
  }
  const unsigned int pos = FindInChain(name, ChildHash(parentId, name));
  return pos ? scrVarChildren[pos].pairedId : 0;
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
  memset(scrEntityShadowsField, 0, sizeof(scrEntityShadowsField));
  ResetDenseIndexes();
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
  const unsigned int id = AllocObjectOfType(VAR_ENTITY, classnum, entnum & VAR_ENT_MASK);
  Var_ForgetEntityShadows(id);
  return id;
}

unsigned int Scr_AllocArray() {
  const unsigned int id = AllocObjectOfType(VAR_ARRAY, 0, 0);
  TakeOverDenseIndex(id);
  return id;
}

unsigned int AllocThread(unsigned int self) { return AllocObjectOfType(VAR_THREAD, 0, self); }

unsigned int AllocChildThread(unsigned int self, unsigned int parentLocalId) {
  return AllocObjectOfType(VAR_CHILD_THREAD, parentLocalId, self);
}

void AddRefToObject(unsigned int id) { Var_AddRefToObject(id); }

// The interpreter drops every value it reads and every local object after its function ends
// here, so the last reference's free is inline too.
void RemoveRefToObject(unsigned int id) {
  VariableValueInternal *entry = Var_Object(id);
  if (entry->w.o.refCount) {
    if (!--entry->w.o.refCount && (entry->status & VAR_MASK) == VAR_ENTITY) Var_ReleaseEntityIfMapOnly(id);
    return;
  }
  if (entry->linkB || InStore(entry)) ClearObject(id);
  FreeVariable(id);
}

void Scr_FreeValue(unsigned int id) { Var_RemoveRefToObject(id); }

void RemoveRefToEmptyObject(unsigned int id) {
  VariableValueInternal *entry = Var_Object(id);
  if (entry->w.o.refCount) {
    --entry->w.o.refCount;
    return;
  }
  FreeVariable(id);
}

void Var_ReleaseEntityIfMapOnly(unsigned int id) {
  // One holder left: an entity object kept only by its class's entity map, with no script field
  // on it, is not worth keeping.
  VariableValueInternal *entry = Var_Object(id);
  if (entry->linkB) return;
  unsigned int classnum = entry->status >> VAR_NAME_BIT_SHIFT;
  unsigned int mapId = classnum < SCR_NUM_CLASSES ? gScrClassMap[classnum].entArrayId : 0;
  if (!mapId) return;
  // Only when that holder really is the map's element (not a map being torn down).
  unsigned int element = FindArrayVariable(mapId, entry->w.o.second & VAR_ENT_MASK);
  if (!element || GetValueType(element) != VAR_POINTER || FindObject(element) != id) return;
  entry->status = (entry->status & ~VAR_MASK) | VAR_DEAD_ENTITY;
  RemoveArrayVariable(mapId, entry->w.o.second & VAR_ENT_MASK);
}

void Var_FreeObjectWithLastRef(unsigned int id) {
  if (Var_Object(id)->linkB || InStore(Var_Object(id))) ClearObject(id);
  FreeVariable(id);
}

void ClearObject(unsigned int id) {
  AddRefToObject(id);
  ClearObjectInternal(id);
  RemoveRefToEmptyObject(id);
}

void ClearObjectInternal(unsigned int parentId) {
  VariableValueInternal *parent = Var_Object(parentId);
  VariableValueInternal *c = scrVarChildren;
  const bool array = (parent->status & VAR_MASK) == VAR_ARRAY;
  if (InStore(parent)) {
    ClearValueStore(parentId, parent);
    return;
  }
  unsigned int numbersFreed = 0;
  if (!scrVmGeneralSteps) {
    if (array) {
      numbersFreed = FreeNumberElements(c, parent);
      if (AllKeysAreIntegers(parent) && Var_FreeLoneChildren(c, parent, true, scrArrayIndex[parentId].ids)) return;
    } else if (Var_FreeLoneChildren(c, parent, false)) {
      return;
    }
  }
  if (!parent->linkB) return;
  // The general clearing frees the elements freed above only after unhashing the others, which
  // releases their keys: where an object key's release frees that object's children, those go
  // on the free list before them. They are taken off it until the unhashing is done.
  const bool heldBack = numbersFreed && HasObjectKey(parent);
  const unsigned int oldestHeld = heldBack ? TakeNewestFree(c, numbersFreed) : 0;
  // Unhash them all first, so that releasing one value cannot find a sibling half removed. Sibling
  // links name positions and stay right when unhashing moves an entry, so only the first child's
  // position is looked up.
  unsigned int pos = ChildPosition(parentId, parent->linkB);
  if ((parent->status & VAR_MASK) != VAR_ARRAY) {
    do {
      const unsigned int id = c[pos].pairedId;
      VariableValueInternal *entry = &c[id];
      if ((entry->status & VAR_STAT_MASK) == VAR_STAT_HEAD && entry->linkA == pos) {
        entry->status |= VAR_STAT_EXTERNAL;  // alone in its chain: its position stays
      } else {
        UnhashChild(id, pos);
      }
      pos = entry->linkB;
    } while (pos);
  } else {
    do {
      const unsigned int id = MakeChildExternal(parent, pos);
      pos = c[id].linkB;
    } while (pos);
  }
  if (heldBack) GiveBackNewestFree(c, oldestHeld, numbersFreed);
  // Each is the newest child left when its turn comes: no newer sibling to re-point.
  unsigned int id = parent->linkB;
  do {
    VariableValueInternal *entry = &c[id];
    const unsigned int at = entry->linkA;
    if (c[at].posLink) {
      // Releasing a value changed the list after all: the general unlink.
      const unsigned int next = entry->linkB;
      const unsigned int nextId = next ? c[next].pairedId : 0;
      FreeChild(parent, id);
      id = nextId;
      continue;
    }
    const unsigned int next = entry->linkB;
    const unsigned int nextId = next ? c[next].pairedId : 0;
    parent->linkB = static_cast<uint16_t>(nextId);
    if (next) {
      c[next].posLink = 0;
    } else {
      parent->posLink = 0;
    }
    const VariableValue value{entry->w.u, static_cast<int>(entry->status & VAR_MASK)};
    entry->status = VAR_STAT_FREE;
    entry->linkB = 0;
    PushFree(c, at);
    --gScrVarPub.numScriptValues;
    Var_RemoveRefToValue(value.type, value.u);
    id = nextId;
  } while (id);
}

// ---- Children ----

unsigned int Var_ChildPosition(unsigned int parentId, unsigned int id) { return ChildPosition(parentId, id); }

unsigned int MakeVariableExternal(unsigned int parentId, unsigned int index) {
  return MakeChildExternal(Var_Object(parentId), index);
}

void FreeChildValue(unsigned int parentId, unsigned int id) { FreeChild(Var_Object(parentId), id); }

unsigned int FindVariableIndexInternal(unsigned int parentId, unsigned int name) {
  return FindChildIndex(parentId, name);
}

unsigned int GetVariableIndexInternal(unsigned int parentId, unsigned int name) {
  return GetChildIndex(parentId, name);
}

unsigned int GetNewVariableIndexInternal(unsigned int parentId, unsigned int name) {
  VariableValueInternal *parent = Var_Object(parentId);
  if (InStore(parent)) Var_MoveArrayStoreToPool(parentId);
  assert(!FindChildIndex(parentId, name));
  if (uint16_t *slot = NewChildDenseSlot(parentId, parent, name))
    return NewDenseElement(parentId, parent, name, slot, Var_Undefined());
  return NewChildFirst(parentId, name, ChildHash(parentId, name));
}

unsigned int FindArrayVariableIndex(unsigned int parentId, int intValue) {
  return FindChildIndex(parentId, ArrayKeyName(intValue));
}

unsigned int GetArrayVariableIndex(unsigned int parentId, int intValue) {
  return GetChildIndex(parentId, ArrayKeyName(intValue));
}

namespace {

// The array that variable varId holds alone (its single holder writes in place), else 0.
SCR_VAR_INLINE unsigned int OwnArray(const VariableValueInternal *c, unsigned int varId) {
  if (!varId) return 0;
  const VariableValueInternal *holder = &c[varId];
  if ((holder->status & VAR_MASK) != VAR_POINTER) return 0;
  const unsigned int arrayId = holder->w.u.pointerValue;
  const VariableValueInternal *array = &scrVarObjects[arrayId];
  return (array->status & VAR_MASK) == VAR_ARRAY && !array->w.o.refCount ? arrayId : 0;
}

// The element named by a valid integer key, created with the value at a free home (an integer
// key holds no reference); 0 when the home is taken, for the caller's chain steps.
SCR_VAR_INLINE unsigned int NewElementAtFreeHome(VariableValueInternal *c, unsigned int arrayId, unsigned int name,
                                                 unsigned int h, const VariableValue &value) {
  VariableValueInternal *entry = &c[h];
  if (!IsFreeHome(entry, h)) return 0;
  VariableValueInternal *array = &scrVarObjects[arrayId];
  Var_TakeFreeHome(c, name, h, value);
  ++array->w.o.second;
  Var_LinkFreeHomeChild(c, arrayId, array, entry, h);
  return h;
}

// The element of that name: found in its chain, or created undefined through the chain steps.
SCR_VAR_INLINE unsigned int ElementInChain(VariableValueInternal *c, unsigned int arrayId, unsigned int name,
                                           unsigned int h) {
  const unsigned int pos = FindInChain(name, h);
  return c[pos ? pos : NewChildFirstInChain(arrayId, name, h)].pairedId;
}

}  // namespace

unsigned int Var_ArrayElementToWrite(unsigned int varId, int key) {
  VariableValueInternal *c = scrVarChildren;
  const unsigned int arrayId = OwnArray(c, varId);
  if (!arrayId) return 0;
  if (InStore(&scrVarObjects[arrayId])) Var_MoveArrayStoreToPool(arrayId);
  const unsigned int name = ArrayKeyName(key);
  if (uint16_t *slot = DenseSlotForNew(arrayId, name))
    return c[GetDenseElementIndex(arrayId, &scrVarObjects[arrayId], name, slot)].pairedId;
  const unsigned int h = ChildHash(arrayId, name);
  if (const unsigned int id = NewElementAtFreeHome(c, arrayId, name, h, Var_Undefined())) return id;
  return ElementInChain(c, arrayId, name, h);
}

unsigned int Var_SetArrayElement(unsigned int varId, int key, const VariableValue *value) {
  VariableValueInternal *c = scrVarChildren;
  const unsigned int arrayId = OwnArray(c, varId);
  if (!arrayId) return 0;
  VariableValueInternal *array = &scrVarObjects[arrayId];
  if (StoreElementValue(arrayId, array, static_cast<unsigned int>(key), *value)) return SCR_ELEMENT_IN_STORE;
  if (InStore(array)) Var_MoveArrayStoreToPool(arrayId);
  const unsigned int name = ArrayKeyName(key);
  if (uint16_t *slot = DenseSlotForNew(arrayId, name)) {
    if (const unsigned int id = *slot) {
      Var_SetChildValue(id, value);
      return id;
    }
    NewDenseElement(arrayId, &scrVarObjects[arrayId], name, slot, *value);
    return *slot;
  }
  const unsigned int h = ChildHash(arrayId, name);
  PrefetchHomeKeysAway(c, h, kPrefetchKeys);
  if (const unsigned int id = NewElementAtFreeHome(c, arrayId, name, h, *value)) return id;
  const unsigned int id = ElementInChain(c, arrayId, name, h);
  Var_SetChildValue(id, value);
  return id;
}

bool Var_EvalArrayElementOf(const VariableValueInternal *holder, VariableValue *index) {
  const VariableValueInternal *c = scrVarChildren;
  if ((holder->status & VAR_MASK) != VAR_POINTER || index->type != VAR_INTEGER ||
      !IsValidArrayIndex(static_cast<unsigned int>(index->u.intValue)))
    return false;
  const unsigned int arrayId = holder->w.u.pointerValue;
  if (Var_ObjectType(arrayId) != VAR_ARRAY) return false;
  const VariableValueInternal *array = &scrVarObjects[arrayId];
  if (InStore(array)) {
    *index = StoredElement(arrayId, array, static_cast<unsigned int>(index->u.intValue));
    return true;
  }
  const unsigned int name = ArrayKeyName(index->u.intValue);
  unsigned int id;
  if (const uint16_t *slot = DenseSlot(arrayId, name)) {
    id = *slot;
  } else {
    const unsigned int h = ChildHash(arrayId, name);
    PrefetchHomeKeysAway(c, h, kPrefetchKeys);
    const unsigned int pos = FindInChain(name, h);
    id = pos ? c[pos].pairedId : 0;
  }
  if (!id) {
    *index = Var_Undefined();
    return true;
  }
  const VariableValueInternal *entry = &c[id];
  index->u = entry->w.u;
  index->type = static_cast<int>(entry->status & VAR_MASK);
  Var_AddRefToValue(index->type, index->u);
  return true;
}

bool Var_StoreArrayElement(unsigned int varId, int key, const VariableValue *value) {
  const unsigned int arrayId = OwnArray(scrVarChildren, varId);
  return arrayId && StoreElementValue(arrayId, &scrVarObjects[arrayId], static_cast<unsigned int>(key), *value);
}

bool Var_AppendToArrayStore(unsigned int arrayId, const VariableValue *value) {
  VariableValueInternal *array = &scrVarObjects[arrayId];
  return StoreElementValue(arrayId, array, array->w.o.second, *value);
}

bool Var_ArrayStoreValue(unsigned int arrayId, unsigned int key, VariableValue *value) {
  const VariableValueInternal *array = Var_Object(arrayId);
  if (!InStore(array)) return false;
  *value = StoredElement(arrayId, array, key);
  return true;
}

void Var_MoveArrayStoreToPool(unsigned int arrayId) {
  VariableValueInternal *array = Var_Object(arrayId);
  assert(InStore(array) && !array->linkB);
  const unsigned int count = array->w.o.second;
  array->status &= ~VAR_ARRAY_IN_STORE;
  array->w.o.second = 0;
  gScrVarPub.numScriptValues -= static_cast<int>(count);  // each takes its position now
  const VariableValue *values = scrArrayStores[arrayId].values;
  for (unsigned int key = 0; key < count; ++key) {
    VariableValueInternal *entry =
        &scrVarChildren[Scr_GetVarId(GetNewVariableIndexInternal(arrayId, SCR_ARRAY_INDEX_BASE + key))];
    entry->w.u = values[key].u;
    entry->status = (entry->status & ~VAR_MASK) | static_cast<unsigned int>(values[key].type);
  }
}

void Var_ChildRoomExhausted() { Scr_TerminalError(kPoolExhausted); }

unsigned int GetNewArrayVariableIndex(unsigned int parentId, int intValue) {
  return GetNewVariableIndexInternal(parentId, ArrayKeyName(intValue));
}

unsigned int FindVariable(unsigned int parentId, unsigned int name) { return FindChild(parentId, name); }

unsigned int GetVariable(unsigned int parentId, unsigned int name) {
  return scrVarChildren[GetChildIndex(parentId, name)].pairedId;
}

// Every script call creates its parameters here.
unsigned int GetNewVariable(unsigned int parentId, unsigned int name) {
  if (InStore(Var_Object(parentId))) Var_MoveArrayStoreToPool(parentId);
  assert(!FindChildIndex(parentId, name));
  if (name >= SCR_ARRAY_INDEX_BASE) {
    VariableValueInternal *parent = Var_Object(parentId);
    if (uint16_t *slot = NewChildDenseSlot(parentId, parent, name))
      return scrVarChildren[NewDenseElement(parentId, parent, name, slot, Var_Undefined())].pairedId;
  }
  const unsigned int h = ChildHash(parentId, name);
  // At a free home the new entry's id is its position.
  if (IsFreeHome(&scrVarChildren[h], h)) return NewChildAtFreeHome(parentId, name, h);
  return scrVarChildren[NewChildFirstInChain(parentId, name, h)].pairedId;
}

unsigned int FindObjectVariable(unsigned int parentId, unsigned int id) {
  return Var_FindVariable(parentId, SCR_OBJECT_NAME_BASE + id);
}

unsigned int GetObjectVariable(unsigned int parentId, unsigned int id) {
  return GetVariable(parentId, SCR_OBJECT_NAME_BASE + id);
}

unsigned int GetNewObjectVariable(unsigned int parentId, unsigned int id) {
  return GetNewVariable(parentId, SCR_OBJECT_NAME_BASE + id);
}

unsigned int GetNewObjectVariableReverse(unsigned int parentId, unsigned int id) {
  const unsigned int name = SCR_OBJECT_NAME_BASE + id;
  if (InStore(Var_Object(parentId))) Var_MoveArrayStoreToPool(parentId);
  assert(!FindChildIndex(parentId, name));
  unsigned int pos = CreateChild(Var_Object(parentId), name, ChildHash(parentId, name));
  unsigned int child = scrVarChildren[pos].pairedId;
  LinkLastChild(parentId, child, pos);
  return child;
}

// Script array reads find their element here.
unsigned int FindArrayVariable(unsigned int parentId, int intValue) {
  return FindChild(parentId, ArrayKeyName(intValue));
}

unsigned int GetArrayVariable(unsigned int parentId, int intValue) {
  return GetVariable(parentId, ArrayKeyName(intValue));
}

unsigned int GetNewArrayVariable(unsigned int parentId, int intValue) {
  return GetNewVariable(parentId, ArrayKeyName(intValue));
}

void RemoveVariable(unsigned int parentId, unsigned int name) {
  unsigned int index = FindChildIndex(parentId, name);
  assert(index && "RemoveVariable of an absent name");
  if (index) RemoveChildAt(parentId, index);
}

void SafeRemoveVariable(unsigned int parentId, unsigned int name) {
  unsigned int index = FindChildIndex(parentId, name);
  if (index) RemoveChildAt(parentId, index);
}

void RemoveArrayVariable(unsigned int parentId, int intValue) { RemoveVariable(parentId, ArrayKeyName(intValue)); }

void SafeRemoveArrayVariable(unsigned int parentId, int intValue) {
  SafeRemoveVariable(parentId, ArrayKeyName(intValue));
}

void RemoveObjectVariable(unsigned int parentId, unsigned int id) {
  RemoveVariable(parentId, SCR_OBJECT_NAME_BASE + id);
}

// Every block leaving its locals and every function ending removes its newest child here.
void RemoveNextVariable(unsigned int parentId) {
  VariableValueInternal *parent = Var_Object(parentId);
  if (InStore(parent)) Var_MoveArrayStoreToPool(parentId);
  unsigned int first = parent->linkB;
  assert(first);
  if (first && !Var_RemoveLoneFirstChild(parent, first)) RemoveChildAt(parentId, ChildPosition(parentId, first));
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

// ---- Siblings ----

unsigned int FindLastSibling(unsigned int parentId) {
  if (InStore(Var_Object(parentId))) Var_MoveArrayStoreToPool(parentId);
  unsigned int last = Var_Object(parentId)->posLink;
  return last ? Var_ChildPosition(parentId, last) : 0;
}


// ---- Parentless values ----

unsigned int AllocValue() {
  CheckChildRoom();
  unsigned int id;
  if (!TakeFirstFree(scrVarChildren, &id)) Scr_TerminalError(kPoolExhausted);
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
  Var_RemoveRefToValue(value.type, value.u);
}

// ---- Names of array keys ----

unsigned int GetInternalVariableIndex(int intValue) { return Var_ArrayKeyName(intValue); }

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

void AddRefToCountedValue(int type, VariableUnion u) { Var_AddRefToValue(type, u); }

namespace {
RefVector *VectorBlock(const float *vectorValue) {
  return reinterpret_cast<RefVector *>(
      const_cast<char *>(reinterpret_cast<const char *>(vectorValue) - offsetof(RefVector, vec)));
}
bool IsConstVector(const float *vectorValue) { return reinterpret_cast<const char *>(vectorValue)[-1] != 0; }

// The freeing steps stay out of line: inlined, their registers and frame would be set up on
// every release, also on the common one that only drops a count.
[[gnu::noinline]] void FreeVectorBlock(const RefVector *block) { MT_FreeNode(block); }
[[gnu::noinline]] void RemoveRefToOtherCountedValue(int type, VariableUnion u) { Var_RemoveRefToValue(type, u); }

// One reference less on a run-time vector; the last frees its node.
[[gnu::always_inline]] inline void ReleaseVector(const float *vectorValue) {
  if (IsConstVector(vectorValue)) return;
  RefVector *block = VectorBlock(vectorValue);
  if (block->refCount) {
    --block->refCount;
    return;
  }
  FreeVectorBlock(block);
}
}  // namespace

// Vectors are the counted values released most often (the natives' arguments, the operands of
// vector sums): they drop their count here, without the two calls of the general release.
void RemoveRefToCountedValue(int type, VariableUnion u) {
  if (type == VAR_VECTOR) {
    ReleaseVector(u.vectorValue);
    return;
  }
  RemoveRefToOtherCountedValue(type, u);
}

void Var_AddRefToStringOrVector(int type, VariableUnion u) {
  if (type == VAR_VECTOR) {
    AddRefToVector(u.vectorValue);
  } else {
    SL_AddRefToString(static_cast<int>(u.stringValue));
  }
}

void Var_RemoveRefToStringOrVector(int type, VariableUnion u) {
  if (type == VAR_VECTOR) {
    RemoveRefToVector(u.vectorValue);
  } else {
    SL_RemoveRefToString(static_cast<int>(u.stringValue));
  }
}

float *Scr_AllocVectorInternal() {
  static_assert(sizeof(RefVector) == MT_NODE_SIZE, "a vector takes one node of the memory tree");
  auto *block = reinterpret_cast<RefVector *>(&mt.nodes[MT_AllocNode(MT_TYPE_VECTOR)]);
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

void AddRefToVector(const float *vectorValue) {
  if (IsConstVector(vectorValue)) return;
  ++VectorBlock(vectorValue)->refCount;
}

void RemoveRefToVector(const float *vectorValue) { ReleaseVector(vectorValue); }

float *Scr_VectorToOverwrite(const float *vectorValue) {
  if (IsConstVector(vectorValue) || VectorBlock(vectorValue)->refCount) return nullptr;
  return VectorBlock(vectorValue)->vec;
}
