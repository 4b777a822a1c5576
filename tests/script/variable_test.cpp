// The variable pool: object ids and their reuse, the child hash and its chains (collisions,
// members moved out of another chain's home, parentless values in the way), sibling order both
// ways, a long random run against a model, exhaustion of both ranges, vectors, and thread objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "core/isolated.h"
#include "variable_fixture.h"

namespace {

using namespace var_test;
using VariablePoolTest = ScriptVariableTest;

unsigned int Hash(unsigned int parent, unsigned int name) { return (parent + name * 101u) % 65533u + 1; }

// The name whose child of parent hashes to position pos.
unsigned int NameForPosition(unsigned int parent, unsigned int pos) {
  static unsigned int inverse = 0;
  if (!inverse) {
    while ((101ull * ++inverse) % 65533 != 1) {
    }
  }
  unsigned long long want = (pos + 65533ull * 2 - 1 - parent) % 65533;
  return static_cast<unsigned int>(want * inverse % 65533);
}

std::vector<unsigned int> Names(unsigned int parent) {
  std::vector<unsigned int> out;
  for (unsigned int id = FindFirstSibling(parent); id; id = FindNextSibling(id)) out.push_back(GetVariableName(id));
  return out;
}

std::vector<unsigned int> NamesBackwards(unsigned int parent) {
  std::vector<unsigned int> out;
  for (unsigned int pos = FindLastSibling(parent); pos; pos = FindPrevSibling(pos)) {
    out.push_back(GetVariableName(Scr_GetVarId(pos)));
  }
  return out;
}

void SetInt(unsigned int id, int n) {
  VariableValue v = Int(n);
  SetVariableValue(id, &v);
}

int IntOf(unsigned int id) { return GetVariableValueAddress(id)->intValue; }

// Every slot of one range against the pool's invariants: positions and value halves paired one to
// one (the head with itself), free positions exactly those paired with free value halves, the
// free list a consistent ring through them, an unhashed entry's link naming its position, and
// the live counts. A fault in a list or pairing update shows here before any lookup meets it.
void ExpectRangeIsSound(const VariableValueInternal *range, unsigned int size, int live, const char *what) {
  SCOPED_TRACE(what);
  std::vector<bool> seen(size);
  for (unsigned int pos = 0; pos < size; ++pos) {
    ASSERT_LT(range[pos].pairedId, size);
    ASSERT_FALSE(seen[range[pos].pairedId]) << "two positions share value half " << range[pos].pairedId;
    seen[range[pos].pairedId] = true;
  }
  ASSERT_EQ(range[0].pairedId, 0u);
  int inUse = 0;
  for (unsigned int pos = 1; pos < size; ++pos) {
    const unsigned int id = range[pos].pairedId;
    const unsigned int state = range[id].status & VAR_STAT_MASK;
    if (state == VAR_STAT_FREE) continue;
    ++inUse;
    if (state == VAR_STAT_EXTERNAL) {
      ASSERT_EQ(range[id].linkA, pos) << "unhashed entry " << id;
    }
  }
  ASSERT_EQ(inUse, live);
  unsigned int prev = 0;
  int free = 0;
  for (unsigned int pos = range[0].w.nextFree & 0xFFFF; pos; pos = range[range[pos].pairedId].w.nextFree & 0xFFFF) {
    ASSERT_LT(pos, size);
    ASSERT_EQ(range[range[pos].pairedId].status & VAR_STAT_MASK, static_cast<unsigned int>(VAR_STAT_FREE)) << pos;
    ASSERT_EQ(range[pos].posLink, prev) << "free position " << pos;
    ASSERT_LE(++free, static_cast<int>(size)) << "the free list loops";
    prev = pos;
  }
  ASSERT_EQ(range[0].posLink, prev) << "the head names the last free position";
  ASSERT_EQ(free + live, static_cast<int>(size) - 1);
}

void ExpectPoolIsSound() {
  ExpectRangeIsSound(scrVarObjects, SCR_OBJECT_RANGE_SIZE, gScrVarPub.numScriptObjects, "objects");
  ExpectRangeIsSound(scrVarChildren, SCR_CHILD_RANGE_SIZE, gScrVarPub.numScriptValues, "children");
}

TEST_F(VariablePoolTest, ObjectIdsStartAtOneAndTheLastFreedIsReusedFirst) {
  const unsigned int a = AllocObject();
  const unsigned int b = AllocObject();
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(Scr_GetObjectType(a), static_cast<unsigned int>(VAR_OBJECT));
  EXPECT_EQ(Scr_GetRefCount(a), 1);
  RemoveRefToObject(b);
  EXPECT_TRUE(IsObjectFree(b));
  EXPECT_EQ(AllocObject(), 2u);
  AddRefToObject(a);
  RemoveRefToObject(a);
  EXPECT_FALSE(IsObjectFree(a)) << "one reference is still held";
  RemoveRefToObject(a);
  RemoveRefToObject(2);
  EXPECT_EQ(Scr_GetNumScriptVars(), 0);
}

TEST_F(VariablePoolTest, ChildrenSitAtTheirHashPosition) {
  unsigned int objects[5];
  for (unsigned int &o : objects) o = AllocObject();
  ASSERT_EQ(objects[4], 5u);
  const unsigned int pos = GetNewVariableIndexInternal(5, 3);
  EXPECT_EQ(pos, 309u);
  EXPECT_EQ(Scr_GetVarId(pos), 309u) << "a fresh entry's id equals its position";
  EXPECT_EQ(FindVariable(5, 3), 309u);
  EXPECT_EQ(FindVariable(4, 3), 0u);
  for (int i = 4; i >= 0; --i) RemoveRefToObject(objects[i]);  // 1 is freed last: reused first

  // Small integer keys of an array are found by index and take the first free position instead;
  // a key far past them is hashed.
  const unsigned int array = Scr_AllocArray();
  ASSERT_EQ(array, 1u);
  EXPECT_EQ(GetNewArrayVariableIndex(array, 0), 309u) << "the position freed last";
  EXPECT_EQ(GetInternalVariableIndex(0), 8388608u);
  EXPECT_EQ(GetNewArrayVariableIndex(array, 500000), (1u + (8388608u + 500000u) * 101u) % 65533u + 1u);
  EXPECT_EQ(GetArraySize(array), 2u);
  RemoveRefToObject(array);
}

TEST_F(VariablePoolTest, SiblingsRunNewestFirstAndBackwardsOldestFirst) {
  const unsigned int o = AllocObject();
  const unsigned int a = GetNewVariable(o, 'a');
  GetNewVariable(o, 'b');
  GetNewVariable(o, 'c');
  EXPECT_EQ(Names(o), (std::vector<unsigned int>{'c', 'b', 'a'}));
  EXPECT_EQ(NamesBackwards(o), (std::vector<unsigned int>{'a', 'b', 'c'}));
  EXPECT_EQ(GetVariable(o, 'a'), a) << "an existing name is found, not created";
  const unsigned int key = AllocObject();
  GetNewObjectVariableReverse(o, key);
  EXPECT_EQ(Names(o), (std::vector<unsigned int>{'c', 'b', 'a', SCR_OBJECT_NAME_BASE + key}));
  EXPECT_EQ(GetVariableKeyObject(FindObjectVariable(o, key)), key);
  RemoveVariable(o, 'b');
  EXPECT_EQ(Names(o), (std::vector<unsigned int>{'c', 'a', SCR_OBJECT_NAME_BASE + key}));
  RemoveNextVariable(o);
  EXPECT_EQ(Names(o), (std::vector<unsigned int>{'a', SCR_OBJECT_NAME_BASE + key}));
  EXPECT_EQ(NamesBackwards(o), (std::vector<unsigned int>{SCR_OBJECT_NAME_BASE + key, 'a'}));
  SafeRemoveVariable(o, 'z');  // absent: nothing happens
  RemoveRefToObject(o);
  EXPECT_FALSE(IsObjectFree(key)) << "a key does not hold its object in a struct";
  RemoveRefToObject(key);
}

TEST_F(VariablePoolTest, RemovedChildrenAreReusedLastFreedFirst) {
  // Dumps and leak reports show ids: each way of removing hands slots back in the designed order.
  const unsigned int o = AllocObject();
  const unsigned int a = GetNewVariable(o, 1);
  const unsigned int b = GetNewVariable(o, 2);
  EXPECT_EQ(a, Hash(o, 1));
  EXPECT_EQ(b, Hash(o, 2));
  RemoveNextVariable(o);
  unsigned int v = AllocValue();
  EXPECT_EQ(v, b) << "a block's newest local";
  FreeValue(v);
  ClearObject(o);
  v = AllocValue();
  EXPECT_EQ(v, a) << "a local object's only child";
  FreeValue(v);
  const unsigned int array = Scr_AllocArray();
  const unsigned int e0 = GetNewArrayVariable(array, 0);
  const unsigned int e1 = GetNewArrayVariable(array, 1);
  VariableValue element = Str("x");
  SetNewVariableValue(e1, &element);
  ClearObject(array);  // newest first, so the oldest is freed last
  EXPECT_EQ(GetArraySize(array), 0u);
  const unsigned int v0 = AllocValue();
  const unsigned int v1 = AllocValue();
  EXPECT_EQ(v0, e0);
  EXPECT_EQ(v1, e1);
  FreeValue(v1);
  FreeValue(v0);
  RemoveRefToObject(array);
  RemoveRefToObject(o);
}

TEST_F(VariablePoolTest, CollidingChildrenOfTwoParentsStayFindableThroughRemovals) {
  // Parents 1 and 102 with names 200 and 199 hash to the same position.
  std::vector<unsigned int> objects;
  for (int i = 0; i < 102; ++i) objects.push_back(AllocObject());
  const unsigned int p1 = 1, p2 = 102;
  ASSERT_EQ(Hash(p1, 200), Hash(p2, 199));
  const unsigned int first = GetNewVariable(p1, 200);
  const unsigned int other = GetNewVariable(p1, 7);
  const unsigned int second = GetNewVariable(p2, 199);
  const unsigned int third = GetNewVariable(p2, 199 + 65533);  // same hash again, same parent
  SetInt(first, 1);
  SetInt(second, 2);
  SetInt(third, 3);
  EXPECT_EQ(FindVariable(p1, 200), first);
  EXPECT_EQ(FindVariable(p2, 199), second);
  EXPECT_EQ(FindVariable(p2, 199 + 65533), third);
  EXPECT_EQ(FindVariable(p1, 199), 0u);
  RemoveVariable(p1, 200);  // the head goes: a member inherits the home position
  EXPECT_EQ(FindVariable(p1, 200), 0u);
  EXPECT_EQ(FindVariable(p2, 199), second);
  EXPECT_EQ(FindVariable(p2, 199 + 65533), third);
  EXPECT_EQ(IntOf(second), 2);
  EXPECT_EQ(IntOf(third), 3);
  EXPECT_EQ(Names(p1), (std::vector<unsigned int>{7}));
  EXPECT_EQ(FindVariable(p1, 7), other);
  EXPECT_EQ(Names(p2), (std::vector<unsigned int>{199 + 65533, 199}));
  EXPECT_EQ(NamesBackwards(p2), (std::vector<unsigned int>{199, 199 + 65533}));
  for (unsigned int o : objects) RemoveRefToObject(o);
}

TEST_F(VariablePoolTest, ANewChildMovesAnotherChainsMemberOutOfItsHomeWithoutChangingIt) {
  const unsigned int o = AllocObject();
  const unsigned int head = GetNewVariable(o, 100);
  const unsigned int member = GetNewVariable(o, 100 + 65533);  // joins the chain away from home
  SetInt(member, 42);
  const unsigned int memberPos = FindVariableIndexInternal(o, 100 + 65533);
  ASSERT_NE(memberPos, Hash(o, 100));
  const unsigned int intruder = GetNewVariable(o, NameForPosition(o, memberPos));
  EXPECT_EQ(FindVariableIndexInternal(o, NameForPosition(o, memberPos)), memberPos);
  EXPECT_EQ(FindVariable(o, 100 + 65533), member) << "moving never changes an id";
  EXPECT_NE(FindVariableIndexInternal(o, 100 + 65533), memberPos);
  EXPECT_EQ(IntOf(member), 42);
  EXPECT_EQ(FindVariable(o, 100), head);
  EXPECT_EQ(Names(o), (std::vector<unsigned int>{GetVariableName(intruder), 100 + 65533, 100}));
  EXPECT_EQ(NamesBackwards(o), (std::vector<unsigned int>{100, 100 + 65533, GetVariableName(intruder)}));
  // A parentless value in the way is moved out the same way.
  const unsigned int value = AllocValue();
  SetInt(value, 7);
  const unsigned int valuePos = Var_ChildPosition(0, value);
  const unsigned int second = GetNewVariable(o, NameForPosition(o, valuePos));
  EXPECT_EQ(FindVariableIndexInternal(o, GetVariableName(second)), valuePos);
  EXPECT_NE(Var_ChildPosition(0, value), valuePos);
  EXPECT_EQ(IntOf(value), 7);
  FreeValue(value);
  EXPECT_EQ(FindVariable(o, GetVariableName(second)), second);
  RemoveRefToObject(o);
}

TEST_F(VariablePoolTest, LongRandomRunAgreesWithAModel) {
  // Parents 1, 102, 203 share hash positions (ids 101 apart); names include ones aimed at the
  // low positions where moved members and parentless values land.
  std::vector<unsigned int> objects;
  for (int i = 0; i < 203; ++i) objects.push_back(AllocObject());
  for (unsigned int o : objects) {
    if (o != 1 && o != 102 && o != 203) RemoveRefToObject(o);
  }
  const unsigned int array = Scr_AllocArray();
  const std::vector<unsigned int> parents = {1, 102, 203};
  std::vector<unsigned int> names;
  for (unsigned int n = 0; n < 40; ++n) names.push_back(n);
  for (unsigned int pos = 1; pos < 60; ++pos) names.push_back(NameForPosition(1, pos));
  struct Entry {
    unsigned int id;
    int value;
  };
  std::map<std::pair<unsigned int, unsigned int>, Entry> model;
  std::map<unsigned int, std::vector<unsigned int>> order;  // newest first
  std::map<unsigned int, int> loose;                       // parentless values
  std::vector<unsigned int> keys;                          // string keys, one reference held here
  std::map<unsigned int, int> elements;                    // the array's element values by name
  std::vector<unsigned int> elementOrder;                  // its names, newest first
  for (const char *text : {"k0", "k1", "k2", "k3", "k4", "k5"}) keys.push_back(Str(text).u.stringValue);
  std::mt19937 rng(1234);
  auto verify = [&]() {
    for (const auto &[key, entry] : model) {
      ASSERT_EQ(FindVariable(key.first, key.second), entry.id) << key.first << "/" << key.second;
      ASSERT_EQ(IntOf(entry.id), entry.value);
    }
    for (unsigned int p : parents) {
      ASSERT_EQ(Names(p), order[p]);
      std::vector<unsigned int> back = order[p];
      std::reverse(back.begin(), back.end());
      ASSERT_EQ(NamesBackwards(p), back);
    }
    for (const auto &[id, n] : loose) ASSERT_EQ(IntOf(id), n);
    for (unsigned int key : keys) {
      ASSERT_EQ(SL_GetRefCount(static_cast<int>(key)), FindVariable(array, key) ? 2 : 1);
    }
    ASSERT_EQ(Names(array), elementOrder);
    ASSERT_EQ(GetArraySize(array), elementOrder.size());
    for (const auto &[name, n] : elements) ASSERT_EQ(IntOf(FindVariable(array, name)), n) << name;
    ASSERT_EQ(Scr_GetNumScriptVars(), static_cast<int>(4 + model.size() + loose.size() + GetArraySize(array)));
    ExpectPoolIsSound();
  };
  for (int step = 0; step < 20000; ++step) {
    const int op = static_cast<int>(rng() % 11);
    const unsigned int parent = parents[rng() % parents.size()];
    const unsigned int name = names[rng() % names.size()];
    const auto key = std::make_pair(parent, name);
    if (op < 5) {
      if (model.count(key)) continue;
      const unsigned int id = GetNewVariable(parent, name);
      const int n = static_cast<int>(rng());
      SetInt(id, n);
      model[key] = {id, n};
      order[parent].insert(order[parent].begin(), name);
    } else if (op < 8) {
      if (!model.count(key)) continue;
      RemoveVariable(parent, name);
      model.erase(key);
      order[parent].erase(std::find(order[parent].begin(), order[parent].end(), name));
    } else if (op == 10) {
      // The newest child goes, as when a block's locals end.
      if (order[parent].empty()) continue;
      RemoveNextVariable(parent);
      model.erase(std::make_pair(parent, order[parent].front()));
      order[parent].erase(order[parent].begin());
    } else if (op == 8) {
      if (loose.size() < 30) {
        const unsigned int id = AllocValue();
        SetInt(id, step);
        loose[id] = step;
      } else {
        FreeValue(loose.begin()->first);
        loose.erase(loose.begin());
      }
    } else if (rng() % 4) {
      // Integer keys: mostly counted from 0 (found by index), some negative or far out (hashed);
      // created through each of the creating lookups.
      const unsigned int spread = rng() % 8;
      // Keys far out come early, while the index is small; later the counted keys pass them.
      const int k = spread == 0 ? -static_cast<int>(rng() % 4) - 1
                    : spread == 1 ? 300 + static_cast<int>(rng() % 64)
                                  : static_cast<int>(rng() % (step < 10000 ? 64 : 700));
      const unsigned int name = GetInternalVariableIndex(k);
      if (FindArrayVariable(array, k)) {
        if (rng() % 2) {
          RemoveArrayVariable(array, k);
        } else {
          RemoveVariableValue(array, FindArrayVariableIndex(array, k));
        }
        elements.erase(name);
        elementOrder.erase(std::find(elementOrder.begin(), elementOrder.end(), name));
      } else {
        const unsigned int how = rng() % 4;
        const unsigned int id = how == 0   ? GetNewArrayVariable(array, k)
                                : how == 1 ? GetArrayVariable(array, k)
                                : how == 2 ? Scr_GetVarId(GetNewArrayVariableIndex(array, k))
                                           : Scr_GetVarId(GetArrayVariableIndex(array, k));
        ASSERT_EQ(GetArrayVariable(array, k), id) << "a second lookup creates nothing";
        SetInt(id, step);
        elements[name] = step;
        elementOrder.insert(elementOrder.begin(), name);
      }
    } else {
      // A string key: the element holds a reference to it.
      const unsigned int key = keys[rng() % keys.size()];
      if (FindVariable(array, key)) {
        RemoveVariable(array, key);
        elements.erase(key);
        elementOrder.erase(std::find(elementOrder.begin(), elementOrder.end(), key));
      } else {
        SetInt(GetNewVariable(array, key), step);
        elements[key] = step;
        elementOrder.insert(elementOrder.begin(), key);
      }
    }
    if (step % 250 == 0) {
      verify();
      if (HasFatalFailure()) return;
    }
  }
  verify();
  // Clearing a parent frees each of its children once and leaves the other parents' colliding
  // children where lookups find them.
  for (unsigned int p : parents) {
    ClearObject(p);
    EXPECT_EQ(FindFirstSibling(p), 0u);
    std::erase_if(model, [p](const auto &item) { return item.first.first == p; });
    order[p].clear();
    verify();
    if (HasFatalFailure()) return;
  }
  // Cleared, the array takes keys from 0 again by index.
  ClearObject(array);
  elements.clear();
  elementOrder.clear();
  verify();
  for (int k = 0; k < 3; ++k) {
    SetInt(GetArrayVariable(array, k), k);
    elements[GetInternalVariableIndex(k)] = k;
    elementOrder.insert(elementOrder.begin(), GetInternalVariableIndex(k));
  }
  verify();
  for (unsigned int p : parents) RemoveRefToObject(p);
  for (const auto &[id, n] : loose) FreeValue(id);
  RemoveRefToObject(array);
  for (unsigned int key : keys) {
    EXPECT_EQ(SL_GetRefCount(static_cast<int>(key)), 1) << "the array released its keys";
    SL_RemoveRefToString(static_cast<int>(key));
  }
}

TEST_F(VariablePoolTest, ExhaustedRangesEndInTheTerminalError) {
  std::vector<unsigned int> objects;
  for (int i = 0; i < SCR_MAX_OBJECTS; ++i) objects.push_back(AllocObject());
  bool terminal = false;
  EXPECT_EQ(ScriptError([] { AllocObject(); }, &terminal), "exceeded maximum number of script variables");
  EXPECT_TRUE(terminal);
  for (unsigned int o : objects) RemoveRefToObject(o);

  const unsigned int o = AllocObject();
  std::vector<unsigned int> children;
  for (unsigned int name = 0; name < SCR_MAX_CHILDREN; ++name) children.push_back(GetNewVariable(o, name));
  EXPECT_EQ(Scr_GetNumScriptVars(), 1 + SCR_MAX_CHILDREN);
  EXPECT_EQ(ScriptError([o] { GetNewVariable(o, SCR_MAX_CHILDREN); }, &terminal),
            "exceeded maximum number of script variables");
  EXPECT_TRUE(terminal);
  EXPECT_EQ(ScriptError([] { AllocValue(); }), "exceeded maximum number of script variables");
  // The failed creations changed nothing: every child is still found under its own id.
  EXPECT_EQ(Scr_GetNumScriptVars(), 1 + SCR_MAX_CHILDREN);
  EXPECT_EQ(FindVariable(o, SCR_MAX_CHILDREN), 0u);
  for (unsigned int name = 0; name < SCR_MAX_CHILDREN; ++name) {
    ASSERT_EQ(FindVariable(o, name), children[name]) << "the pool is intact after the error, name " << name;
  }
  EXPECT_NE(FindVariable(o, 65000), 0u);
  RemoveRefToObject(o);
}

// The elements an array keeps in its value store (a[i] = v with the keys counted up from 0) count
// as children and take room in the child range; the first walk over its children makes them
// children of the pool, newest (the highest key) first, with every value kept.
TEST_F(VariablePoolTest, AnArraysStoredElementsTakeChildRoomAndBecomeChildrenInKeyOrder) {
  const unsigned int holder = AllocValue();
  VariableValue array = Obj(Scr_AllocArray());
  const unsigned int arrayId = array.u.pointerValue;
  SetVariableValue(holder, &array);
  const unsigned int o = AllocObject();
  GetNewVariable(o, 1);
  const int room = SCR_MAX_CHILDREN - 2;  // besides the holder and the struct's child
  for (int key = 0; key < room; ++key) {
    VariableValue v = Int(key);
    ASSERT_TRUE(Var_StoreArrayElement(holder, key, &v)) << key;
  }
  EXPECT_EQ(GetArraySize(arrayId), static_cast<unsigned int>(room));
  EXPECT_EQ(Scr_GetNumScriptVars(), 2 + SCR_MAX_CHILDREN);
  bool terminal = false;
  EXPECT_EQ(ScriptError([holder, room] {
              VariableValue v = Int(0);
              Var_StoreArrayElement(holder, room, &v);
            }, &terminal),
            "exceeded maximum number of script variables");
  EXPECT_TRUE(terminal);
  // Free positions are left, one for each stored element, but none for a new child.
  EXPECT_EQ(ScriptError([o] { GetNewVariable(o, 2); }), "exceeded maximum number of script variables");
  EXPECT_EQ(ScriptError([] { AllocValue(); }), "exceeded maximum number of script variables");
  EXPECT_EQ(FindVariable(o, 2), 0u);
  VariableValue last = Str("last");
  EXPECT_TRUE(Var_StoreArrayElement(holder, room - 1, &last)) << "an element written again takes no room";
  // A key past the next one is no store's.
  VariableValue far = Int(1);
  EXPECT_FALSE(Var_StoreArrayElement(holder, room + 1, &far));

  int expected = room - 1;
  for (unsigned int child = FindFirstSibling(arrayId); child; child = FindNextSibling(child), --expected) {
    const VariableValue key = Scr_GetArrayIndexValue(GetVariableName(child));
    ASSERT_EQ(key.type, VAR_INTEGER);
    ASSERT_EQ(key.u.intValue, expected);
    if (expected == room - 1) {
      EXPECT_EQ(GetValueType(child), static_cast<unsigned int>(VAR_STRING));
    } else {
      ASSERT_EQ(GetVariableValueAddress(child)->intValue, expected);
    }
  }
  EXPECT_EQ(expected, -1);
  EXPECT_EQ(GetArraySize(arrayId), static_cast<unsigned int>(room));
  EXPECT_EQ(Scr_GetNumScriptVars(), 2 + SCR_MAX_CHILDREN);
  EXPECT_EQ(FindArrayVariable(arrayId, 7), FindArrayVariable(arrayId, 7));
  EXPECT_EQ(GetVariableValueAddress(FindArrayVariable(arrayId, 7))->intValue, 7);
  EXPECT_FALSE(Var_StoreArrayElement(holder, 0, &far)) << "the elements are children now";
  FreeValue(holder);
  RemoveRefToObject(o);
  EXPECT_EQ(Scr_GetNumScriptVars(), 0);
}

TEST_F(VariablePoolTest, ValuesCarryTheirReferences) {
  const unsigned int o = AllocObject();
  const unsigned int target = AllocObject();
  const unsigned int v = GetNewVariable(o, 1);
  VariableValue value = Obj(target);
  SetNewVariableValue(v, &value);
  EXPECT_EQ(GetValueType(v), static_cast<unsigned int>(VAR_POINTER));
  EXPECT_EQ(FindObject(v), target);
  VariableValue copy = Scr_EvalVariable(v);
  EXPECT_EQ(Scr_GetRefCount(target), 2) << "evaluation hands the caller a reference";
  Release(&copy);
  VariableValue text = Str("text");
  SetVariableValue(v, &text);  // the object loses its only reference
  EXPECT_TRUE(IsObjectFree(target));
  EXPECT_EQ(SL_GetRefCount(static_cast<int>(text.u.stringValue)), 1);
  ClearVariableValue(v);
  EXPECT_EQ(GetValueType(v), static_cast<unsigned int>(VAR_UNDEFINED));
  EXPECT_EQ(FindVariable(o, 1), v) << "a cleared variable keeps its name and place";

  // Keys decode back into values.
  EXPECT_EQ(Scr_GetArrayIndexValue(17).type, VAR_STRING);
  EXPECT_EQ(Scr_GetArrayIndexValue(SCR_OBJECT_NAME_BASE + 32767).type, VAR_POINTER);
  EXPECT_EQ(Scr_GetArrayIndexValue(SCR_OBJECT_NAME_BASE + 32767).u.pointerValue, 32767u);
  EXPECT_EQ(Scr_GetArrayIndexValue(GetInternalVariableIndex(-1)).u.intValue, -1);
  EXPECT_EQ(Scr_GetArrayIndexValue(GetInternalVariableIndex(8388607)).u.intValue, 8388607);
  EXPECT_EQ(GetInternalVariableIndex(0x1000005), GetInternalVariableIndex(5)) << "keys are taken modulo 2^24";
  RemoveRefToObject(o);
}

TEST_F(VariablePoolTest, RunTimeVectorsAreFreedWithTheirLastReferenceAndConstantsNever) {
  VariableValue made = Vec(1, 2, 3);
  AddRefToVector(made.u.vectorValue);
  EXPECT_EQ(script_test::ReadPoolUse().blocks, 1);
  RemoveRefToVector(made.u.vectorValue);
  EXPECT_EQ(script_test::ReadPoolUse().blocks, 1);
  RemoveRefToVector(made.u.vectorValue);
  EXPECT_EQ(script_test::ReadPoolUse().blocks, 0);

  // A constant of the compiled program: the opcode byte before it is not 0.
  alignas(4) static unsigned char program[16] = {0, 0, 0, 4};
  const float v[3] = {4, 5, 6};
  memcpy(program + 4, v, sizeof(v));
  const float *constant = reinterpret_cast<const float *>(program + 4);
  const unsigned int o = AllocObject();
  VariableValue value = Typed(VAR_VECTOR, 0);
  value.u.vectorValue = constant;
  SetNewVariableValue(GetNewVariable(o, 1), &value);
  RemoveRefToObject(o);
  EXPECT_EQ(program[3], 4);
  EXPECT_EQ(memcmp(program + 4, v, sizeof(v)), 0) << "a constant vector is never freed or counted";
}

TEST_F(VariablePoolTest, OutOfRangeObjectIdIsCaughtInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out of this build";
#else
  EXPECT_DEATH(AddRefToObject(SCR_MAX_OBJECTS + 1), "object id out of range");
#endif
}

using VariablePoolDeathTest = ScriptVariableTest;

TEST_F(VariablePoolDeathTest, ATerminalErrorWhereErrorsReturnEndsTheProcess) {
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();  // the fatal error writes sys_error.txt
        gScrVarPub.returnOnError = 1;
        const unsigned int o = AllocObject();
        for (unsigned int name = 0; name < SCR_MAX_CHILDREN; ++name) GetNewVariable(o, name);
        GetNewVariable(o, SCR_MAX_CHILDREN);
      },
      testing::ExitedWithCode(1), "exceeded maximum number of script variables");
}

// ---- Thread objects ----

TEST_F(VariablePoolTest, ThreadWaitsAndNotifiesLiveInTheNameBits) {
  const unsigned int self = AllocObject();
  AddRefToObject(self);  // the thread's reference
  const unsigned int t = AllocThread(self);
  EXPECT_EQ(Scr_GetObjectType(t), static_cast<unsigned int>(VAR_THREAD));
  EXPECT_EQ(Scr_GetSelf(t), self);
  Scr_SetThreadWaitTime(t, (1u << 24) + 5);
  EXPECT_EQ(Scr_GetObjectType(t), static_cast<unsigned int>(VAR_TIME_THREAD));
  EXPECT_EQ(Scr_GetThreadWaitTime(t), 5u) << "the wait time wraps into 24 bits";
  Scr_ClearWaitTime(t);
  EXPECT_EQ(Scr_GetObjectType(t), static_cast<unsigned int>(VAR_THREAD));
  EXPECT_EQ(Scr_GetThreadWaitTime(t), 5u) << "clearing the wait keeps the name bits";
  EXPECT_FALSE(IsObjectFree(t));

  const int notify = SL_GetString("trigger", 0);  // the thread's reference to the name
  Scr_SetThreadNotifyName(t, static_cast<unsigned int>(notify));
  EXPECT_EQ(Scr_GetObjectType(t), static_cast<unsigned int>(VAR_NOTIFY_THREAD));
  EXPECT_EQ(Scr_GetThreadNotifyName(t), static_cast<unsigned int>(notify));
  Scr_RemoveThreadNotifyName(t);
  EXPECT_EQ(Scr_GetObjectType(t), static_cast<unsigned int>(VAR_THREAD));
  EXPECT_EQ(SL_FindString("trigger"), 0) << "the notify name's reference is released";

  Scr_IncNumScriptThreads();
  EXPECT_EQ(gScrVarPub.numScriptThreads, 1);
  Scr_DecNumScriptThreads();
  EXPECT_EQ(gScrVarPub.numScriptThreads, 0);

  Scr_KillThread(t);
  EXPECT_EQ(Scr_GetObjectType(t), static_cast<unsigned int>(VAR_DEAD_THREAD));
  EXPECT_EQ(Scr_GetRefCount(self), 1) << "the thread released its self";
  RemoveRefToObject(t);
  RemoveRefToObject(self);
}

TEST_F(VariablePoolTest, ChildThreadsLeadBackToTheFirstFunctionsLocalObject) {
  const unsigned int self = AllocObject();
  AddRefToObject(self);
  const unsigned int start = AllocThread(self);
  AddRefToObject(self);
  const unsigned int middle = AllocChildThread(self, start);
  AddRefToObject(self);
  const unsigned int inner = AllocChildThread(self, middle);
  EXPECT_EQ(Scr_GetObjectType(inner), static_cast<unsigned int>(VAR_CHILD_THREAD));
  EXPECT_EQ(GetParentLocalId(inner), middle);
  EXPECT_EQ(GetSafeParentLocalId(inner), middle);
  EXPECT_EQ(GetSafeParentLocalId(start), 0u);
  EXPECT_EQ(GetStartLocalId(inner), start);
  EXPECT_EQ(GetStartLocalId(start), start);

  // Locals are removed and self released; a stopped thread runs on the level object.
  const unsigned int level = AllocObject();
  gScrVarPub.levelObject = level;
  SetInt(GetNewVariable(inner, 9), 1);
  Scr_StopThread(inner);
  EXPECT_EQ(FindFirstSibling(inner), 0u);
  EXPECT_EQ(Scr_GetSelf(inner), level);
  EXPECT_EQ(Scr_GetRefCount(level), 2);
  EXPECT_EQ(Scr_GetRefCount(self), 3);
  Scr_KillThread(inner);
  Scr_KillThread(middle);
  Scr_KillThread(start);
  EXPECT_EQ(Scr_GetRefCount(self), 1);
  EXPECT_EQ(Scr_GetRefCount(level), 1);
  EXPECT_EQ(GetSafeParentLocalId(inner), 0u) << "a removed thread has no parent any more";
  for (unsigned int id : {inner, middle, start, self, level}) RemoveRefToObject(id);
  gScrVarPub.levelObject = 0;
}

TEST_F(VariablePoolTest, KillingAThreadEndsTheThreadsWaitingOnItsEndon) {
  // The interpreter's pause lists are an array, whose object keys hold a reference to the thread;
  // a struct's keys hold none.
  for (const bool array : {true, false}) {
    SCOPED_TRACE(array ? "pause lists in an array" : "pause lists in a struct");
    const unsigned int self = AllocObject();
    const unsigned int pause = array ? Scr_AllocArray() : AllocObject();
    gScrVarPub.pauseLists = pause;
    AddRefToObject(self);
    const unsigned int t = AllocThread(self);
    // Two threads registered to end with t, each waiting on some object.
    const unsigned int endons = AllocObject();
    VariableValue list = Obj(endons);
    SetNewVariableValue(GetNewObjectVariable(pause, t), &list);
    unsigned int waiters[2];
    for (unsigned int &w : waiters) {
      AddRefToObject(self);
      w = AllocThread(self);
      AddRefToObject(self);
      VariableValue on = Obj(self);
      SetNewVariableValue(GetNewObjectVariable(endons, w), &on);
    }
    EXPECT_EQ(Scr_GetRefCount(self), 6);
    Scr_KillThread(t);
    EXPECT_EQ(Scr_GetObjectType(t), static_cast<unsigned int>(VAR_DEAD_THREAD));
    for (unsigned int w : waiters) EXPECT_EQ(Scr_GetObjectType(w), static_cast<unsigned int>(VAR_DEAD_THREAD));
    EXPECT_EQ(FindObjectVariable(pause, t), 0u) << "no entry is left for the killed thread";
    EXPECT_TRUE(IsObjectFree(endons));
    EXPECT_EQ(Scr_GetRefCount(self), 1);
    EXPECT_EQ(Scr_GetRefCount(t), 1) << "the entry's reference to the thread went with it";
    for (unsigned int id : {t, waiters[0], waiters[1], self, pause}) RemoveRefToObject(id);
    gScrVarPub.pauseLists = 0;
    EXPECT_EQ(Scr_GetNumScriptVars(), 0);
  }
}

}  // namespace
