// Objects of the variable pool: arrays shared by reference and copied on write, element reads
// and their errors, key order, entity objects and their class maps, native and script fields,
// the game array across a round restart, and the spawn-key files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/core/fs_fixture.h"
#include "variable_fixture.h"

namespace {

using namespace var_test;
using ObjectTest = ScriptVariableTest;

enum : unsigned int { kNameA = 11, kNameB = 12, kFieldName = 13 };

// A local variable of a function: a child of a struct standing for the local object.
struct Locals {
  unsigned int object = AllocObject();
  ~Locals() { RemoveRefToObject(object); }
  unsigned int Var(unsigned int name) const { return GetVariable(object, name); }
};

void SetElement(unsigned int array, int key, VariableValue value) {
  SetVariableValue(GetArrayVariable(array, key), &value);
}

void Store(unsigned int variable, VariableValue value) { SetVariableValue(variable, &value); }

int ElementInt(unsigned int array, int key) {
  unsigned int child = FindArrayVariable(array, key);
  return child ? GetVariableValueAddress(child)->intValue : -99999;
}

// b = a: the value is copied with a new reference.
void Assign(unsigned int to, unsigned int from) {
  VariableValue v = Scr_EvalVariable(from);
  SetVariableValue(to, &v);
}

std::vector<std::string> KeyTexts(unsigned int keys) {
  std::vector<std::string> out;
  for (int i = 0; i < static_cast<int>(GetArraySize(keys)); ++i) {
    VariableValue v = Scr_EvalVariable(FindArrayVariable(keys, i));
    out.push_back(v.type == VAR_STRING ? "s:" + Text(v) : "i:" + std::to_string(v.u.intValue));
    Release(&v);
  }
  return out;
}

// Clearing frees lone children at home one by one where it can; the pool must end up as the
// general clearing (unhash all, then free) leaves it. Two arrays of 1,500 elements make chains
// where their homes meet; the objects hold ints, strings, vectors, structs and arrays under
// integer, negative, string and object keys (integer-keyed numbers newest, above string keys and
// above an object key whose release frees a whole array), and are cleared by their last
// reference; children made afterwards show the free list's order.
TEST_F(ObjectTest, ClearingLeavesThePoolAsTheGeneralStepsDo) {
  std::vector<uint64_t> digests[2];
  for (int general = 0; general < 2; ++general) {
    SL_Init();
    SL_ResetCanonicalStrings();
    Scr_InitVariables();
    Scr_InitClassMap();
    scrVmGeneralSteps = general;
    const unsigned int first = Scr_AllocArray();
    const unsigned int second = Scr_AllocArray();
    for (int i = 0; i < 1500; ++i) {
      SetElement(first, i, Int(i));
      SetElement(second, i * 3, i % 4 ? Int(i) : Str(("s" + std::to_string(i % 40)).c_str()));
    }
    const unsigned int inner = AllocObject();
    Store(GetVariable(inner, kNameA), Str("inner"));
    const unsigned int mixed = Scr_AllocArray();
    SetElement(mixed, -5, Vec(1, 2, 3));
    SetElement(mixed, 7, Obj(inner));
    AddRefToObject(first);
    SetElement(mixed, 8, Obj(first));
    VariableValue text = Str("key");
    Store(GetVariable(mixed, text.u.stringValue), Int(1));
    Release(&text);
    Store(GetObjectVariable(mixed, second), Str("by object"));  // the key holds a reference
    SetElement(mixed, 9, Int(9));
    const unsigned int fields = AllocObject();
    Store(GetVariable(fields, kNameA), Int(1));
    Store(GetVariable(fields, kNameB), Obj(mixed));
    Store(GetVariable(fields, kFieldName), Str("last"));
    // Elements under string keys with newer integer-keyed numbers above them.
    const unsigned int named = Scr_AllocArray();
    for (int i = 0; i < 30; ++i) {
      VariableValue key = Str(("key" + std::to_string(i)).c_str());
      Store(GetVariable(named, key.u.stringValue), i % 3 ? Int(i) : Str(("text" + std::to_string(i)).c_str()));
      Release(&key);
      SetElement(named, i, Int(i));
    }
    for (int i = 30; i < 60; ++i) SetElement(named, i, i % 2 ? Int(i) : Float(0.5f));
    digests[general].push_back(PoolDigest());
    RemoveRefToObject(named);
    digests[general].push_back(PoolDigest());
    RemoveRefToObject(second);
    digests[general].push_back(PoolDigest());
    RemoveRefToObject(first);
    digests[general].push_back(PoolDigest());
    RemoveRefToObject(fields);  // fields, then mixed, inner, first and second with it
    digests[general].push_back(PoolDigest());
    // New strings and children after the clearing: ids and string slots are handed out from the
    // free lists the clearing left.
    const unsigned int after = AllocObject();
    for (unsigned int i = 0; i < 20; ++i) Store(GetVariable(after, kNameA + 10 + i), Str(("after" + std::to_string(i)).c_str()));
    digests[general].push_back(PoolDigest());
    RemoveRefToObject(after);
    scrVmGeneralSteps = false;
    EXPECT_EQ(Scr_GetNumScriptVars(), 0);
  }
  EXPECT_EQ(digests[0], digests[1]);
}

TEST_F(ObjectTest, AnArrayIsCopiedWhenWrittenThroughASharedHolder) {
  Locals locals;
  const unsigned int a = locals.Var(kNameA);
  const unsigned int b = locals.Var(kNameB);
  const unsigned int arrayA = Scr_EvalArrayRef(a);  // a = []; creates it
  SetElement(arrayA, 5, Int(1));                    // a[5] = 1
  Assign(b, a);                                     // b = a
  EXPECT_EQ(FindObject(b), arrayA) << "shared until written";
  const unsigned int arrayB = Scr_EvalArrayRef(b);  // b[6] = 2
  EXPECT_EQ(Scr_GetRefCount(arrayA), 1) << "the write took b's share away";
  SetElement(arrayB, 6, Int(2));
  EXPECT_NE(arrayA, arrayB);
  EXPECT_EQ(GetArraySize(arrayA), 1u);
  EXPECT_EQ(GetArraySize(arrayB), 2u);
  EXPECT_EQ(ElementInt(arrayB, 5), 1);
  EXPECT_EQ(FindObject(a), arrayA);
  EXPECT_EQ(FindObject(b), arrayB);
  EXPECT_EQ(Scr_EvalArrayRef(b), arrayB) << "a single holder writes in place";
}

TEST_F(ObjectTest, CopyingDeepCopiesNestedArraysAndSharesOtherObjects) {
  Locals locals;
  const unsigned int field = locals.Var(kNameA);  // s.f
  const unsigned int local = locals.Var(kNameB);
  const unsigned int outer = Scr_EvalArrayRef(field);
  const unsigned int inner = Scr_AllocArray();
  SetElement(inner, 0, Int(7));
  SetElement(outer, 0, Obj(inner));
  const unsigned int shared = AllocObject();
  SetElement(outer, 1, Obj(shared));
  VariableValue key = Str("name");
  SetVariableValue(GetVariable(outer, key.u.stringValue), &key);  // outer["name"] = "name"
  EXPECT_EQ(SL_GetRefCount(static_cast<int>(key.u.stringValue)), 2) << "value and key";
  Assign(local, field);
  const unsigned int copy = Scr_EvalArrayRef(local);
  ASSERT_NE(copy, outer);
  EXPECT_EQ(GetArraySize(copy), 3u);
  const unsigned int innerCopy = FindObject(FindArrayVariable(copy, 0));
  EXPECT_NE(innerCopy, inner) << "nested arrays are copied";
  EXPECT_EQ(ElementInt(innerCopy, 0), 7);
  EXPECT_EQ(FindObject(FindArrayVariable(copy, 1)), shared) << "other objects are shared";
  EXPECT_EQ(Scr_GetRefCount(shared), 2);
  EXPECT_EQ(SL_GetRefCount(static_cast<int>(key.u.stringValue)), 4);
}

TEST_F(ObjectTest, ElementReadsAndTheirErrors) {
  const unsigned int array = Scr_AllocArray();
  SetElement(array, 2, Int(20));
  struct Case {
    const char *what;
    VariableValue container;
    VariableValue index;
    const char *error;  // nullptr: no error
    int type;
    std::string text;
  };
  auto arrayValue = [array] {
    AddRefToObject(array);
    return Obj(array);
  };
  const std::vector<Case> cases = {
      {"array int", arrayValue(), Int(2), nullptr, VAR_INTEGER, "20"},
      {"array absent", arrayValue(), Int(3), nullptr, VAR_UNDEFINED, ""},
      {"array string absent", arrayValue(), Str("x"), nullptr, VAR_UNDEFINED, ""},
      {"array -1", arrayValue(), Int(-1), "array index -1 out of range", VAR_UNDEFINED, ""},
      {"array too big", arrayValue(), Int(8388608), "array index 8388608 out of range", VAR_UNDEFINED, ""},
      {"array float", arrayValue(), Float(1), "float is not an array index", VAR_UNDEFINED, ""},
      {"string", Str("abc"), Int(1), nullptr, VAR_STRING, "b"},
      {"string 3", Str("abc"), Int(3), "string index 3 out of range", VAR_UNDEFINED, ""},
      {"string -1", Str("abc"), Int(-1), "string index -1 out of range", VAR_UNDEFINED, ""},
      {"string by string", Str("abc"), Str("a"), "string is not a string index", VAR_UNDEFINED, ""},
      {"vector", Vec(1, 2, 3), Int(2), nullptr, VAR_FLOAT, "3"},
      {"vector 3", Vec(1, 2, 3), Int(3), "vector index 3 out of range", VAR_UNDEFINED, ""},
      {"vector float", Vec(1, 2, 3), Float(0), "float is not a vector index", VAR_UNDEFINED, ""},
      {"struct", Obj(AllocObject()), Int(0), "struct is not an array", VAR_UNDEFINED, ""},
      {"int", Int(4), Int(0), "int is not an array, string, or vector", VAR_UNDEFINED, ""},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    const std::string error = ScriptError([&] { Scr_EvalArray(&c.container, &c.index); });
    EXPECT_EQ(error, c.error ? c.error : "<no error>");
    EXPECT_EQ(c.index.type, c.type);
    if (c.type == VAR_INTEGER) {
      EXPECT_EQ(std::to_string(c.index.u.intValue), c.text);
    } else if (c.type == VAR_STRING) {
      EXPECT_EQ(Text(c.index), c.text);
    } else if (c.type == VAR_FLOAT) {
      EXPECT_EQ(c.index.u.floatValue, 3.0f);
    }
    Release(&c.index);
    Release(&c.container);
  }
  EXPECT_EQ(Scr_GetRefCount(array), 1) << "every path released the container";
  RemoveRefToObject(array);
}

TEST_F(ObjectTest, ErrorsThatReturnLeaveAnUndefinedElement) {
  gScrVarPub.returnOnError = 1;
  const unsigned int array = Scr_AllocArray();
  AddRefToObject(array);
  VariableValue container = Obj(array);
  VariableValue index = Int(-1);
  Scr_EvalArray(&container, &index);
  EXPECT_STREQ(gScrVarPub.pendingError, "array index -1 out of range");
  EXPECT_EQ(index.type, VAR_UNDEFINED);
  Scr_ClearErrorMessage();
  gScrVarPub.returnOnError = 0;
  EXPECT_EQ(Scr_GetRefCount(array), 1);
  RemoveRefToObject(array);
}

TEST_F(ObjectTest, WriteTargetsThatAreNoArrays) {
  Locals locals;
  const unsigned int v = locals.Var(kNameA);
  const struct {
    VariableValue value;
    const char *error;
  } cases[] = {
      {Str("abc"), "string characters cannot be individually changed"},
      {Vec(1, 2, 3), "vector components cannot be individually changed"},
      {Obj(AllocObject()), "struct is not an array"},
      {Int(3), "int is not an array"},
  };
  for (auto c : cases) {
    SetVariableValue(v, &c.value);
    EXPECT_EQ(ScriptError([v] { Scr_EvalArrayRef(v); }), c.error);
    VariableValue key = Int(0);
    EXPECT_EQ(ScriptError([v, &key] { ClearArray(v, &key); }),
              c.value.type == VAR_POINTER ? "struct is not an array" : std::string(var_typename[c.value.type]) + " is not an array");
  }
  ClearVariableValue(v);
  VariableValue key = Int(0);
  EXPECT_EQ(ScriptError([v, &key] { ClearArray(v, &key); }), "undefined is not an array");
}

TEST_F(ObjectTest, ClearingElementsCopiesASharedArrayFirst) {
  Locals locals;
  const unsigned int a = locals.Var(kNameA);
  const unsigned int b = locals.Var(kNameB);
  const unsigned int array = Scr_EvalArrayRef(a);
  SetElement(array, 0, Int(1));
  VariableValue s = Str("x");
  SetVariableValue(GetVariable(array, s.u.stringValue), &s);
  Assign(b, a);
  VariableValue key = Int(0);
  ClearArray(b, &key);
  EXPECT_EQ(GetArraySize(array), 2u) << "a's array is untouched";
  EXPECT_EQ(GetArraySize(FindObject(b)), 1u);
  VariableValue skey = Str("x");
  ClearArray(b, &skey);
  EXPECT_EQ(GetArraySize(FindObject(b)), 0u);
  EXPECT_EQ(SL_GetRefCount(SL_FindString("x")), 2) << "a's element: value and key";
  VariableValue bad = Int(-2);
  EXPECT_EQ(ScriptError([b, &bad] { ClearArray(b, &bad); }), "array index -2 out of range");
  VariableValue badType = Float(1);
  EXPECT_EQ(ScriptError([b, &badType] { ClearArray(b, &badType); }), "float is not an array index");
}

TEST_F(ObjectTest, KeysComeOutNewestFirst) {
  const unsigned int array = Scr_AllocArray();
  SetElement(array, 0, Int(0));
  SetElement(array, 1, Int(1));
  VariableValue x = Str("x");
  SetVariableValue(GetVariable(array, x.u.stringValue), &x);
  const unsigned int keys = Scr_MakeArrayKeys(array);
  EXPECT_EQ(KeyTexts(keys), (std::vector<std::string>{"s:x", "i:1", "i:0"}));
  RemoveRefToObject(keys);
  RemoveRefToObject(array);
  EXPECT_EQ(SL_FindString("x"), 0) << "key and value references went with the array";
}

TEST_F(ObjectTest, EntityObjectsLiveWhileSomethingBesidesTheMapHoldsThem) {
  Scr_SetClassMap(0);
  const unsigned int ent = Scr_GetEntityId(17, 0);
  EXPECT_EQ(Scr_GetObjectType(ent), static_cast<unsigned int>(VAR_ENTITY));
  EXPECT_EQ(Scr_GetEntityId(17, 0), ent);
  EXPECT_EQ(FindEntityId(17, 0), ent);
  EXPECT_EQ(Scr_GetEntityIdRef(ent).entnum, 17);
  EXPECT_EQ(Scr_GetEntityIdRef(ent).classnum, 0);
  AddRefToObject(ent);  // a script takes it...
  RemoveRefToObject(ent);  // ...and drops it
  EXPECT_TRUE(IsObjectFree(ent)) << "an entity object obtained once and not stored is freed";
  EXPECT_EQ(FindEntityId(17, 0), 0u);

  const unsigned int kept = Scr_GetEntityId(18, 0);
  AddRefToObject(kept);
  VariableValue one = Int(1);
  SetVariableValue(GetVariable(kept, kFieldName), &one);  // a script field
  RemoveRefToObject(kept);
  EXPECT_FALSE(IsObjectFree(kept)) << "a script field keeps it";
  EXPECT_EQ(FindEntityId(18, 0), kept);

  // The entity goes while a script still holds the object.
  AddRefToObject(kept);
  Scr_FreeEntityNum(18, 0);
  EXPECT_EQ(Scr_GetObjectType(kept), static_cast<unsigned int>(VAR_DEAD_ENTITY));
  EXPECT_EQ(FindEntityId(18, 0), 0u);
  Scr_FreeEntityList();
  EXPECT_FALSE(IsObjectFree(kept)) << "the script's reference remains";
  EXPECT_EQ(FindFirstSibling(kept), 0u) << "its fields are gone";
  EXPECT_EQ(gScrVarPub.freeEntityList, 0u);
  RemoveRefToObject(kept);
  EXPECT_TRUE(IsObjectFree(kept));

  // A class map going away leaves held entity objects to their holders.
  Scr_SetClassMap(1);
  const unsigned int hud = Scr_GetEntityId(3, 1);
  AddRefToObject(hud);
  Scr_RemoveClassMap(1);
  Scr_RemoveClassMap(0);
  EXPECT_FALSE(IsObjectFree(hud));
  EXPECT_EQ(Scr_GetNumScriptVars(), 1);
  RemoveRefToObject(hud);
  EXPECT_TRUE(IsObjectFree(hud));

  // At script shutdown every struct loses its fields.
  const unsigned int s = AllocObject();
  SetVariableValue(GetVariable(s, kFieldName), &one);
  Scr_FreeObjects();
  EXPECT_EQ(FindFirstSibling(s), 0u);
  RemoveRefToObject(s);
  EXPECT_EQ(Scr_GetClassnumForCharId('h'), 1);
  EXPECT_EQ(Scr_GetClassnumForCharId('d'), 4);
  EXPECT_EQ(Scr_GetClassnumForCharId('x'), -1);
}

// The entity object of a class and number, as its class's map holds it (0 when it holds none).
unsigned int MapsEntityObject(int entnum, unsigned int classnum) {
  const unsigned int map = gScrClassMap[classnum].entArrayId;
  const unsigned int child = map ? FindArrayVariable(map, entnum) : 0;
  return child ? FindObject(child) : 0;
}

// Entity objects are found and made through a table kept beside the class maps: over random runs
// of look-ups, objects kept by a script reference or a script field, references dropped, entities
// freed (with and without the free list run) and class maps made again while objects outlive
// them, every look-up answers what the map holds, for numbers in the table and past it.
TEST_F(ObjectTest, EntityLookUpsAnswerWhatTheClassMapHolds) {
  Scr_SetClassMap(0);
  Scr_SetClassMap(1);
  const int numbers[] = {0, 1, 2, 3, 17, 63, 64, 1023, 1024, 1500};
  unsigned int seed = 12345;
  auto next = [&seed](unsigned int n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  std::vector<unsigned int> held;
  VariableValue one = Int(1);
  for (int step = 0; step < 6000; ++step) {
    const int entnum = numbers[next(10)];
    const unsigned int classnum = next(2);
    const unsigned int what = next(100);
    if (what < 55) {
      const unsigned int id = Scr_GetEntityId(entnum, classnum);
      ASSERT_EQ(id, MapsEntityObject(entnum, classnum)) << "step " << step;
      ASSERT_EQ(Scr_GetObjectType(id), static_cast<unsigned int>(VAR_ENTITY));
      const unsigned int keep = next(4);
      if (keep == 0) {
        AddRefToObject(id);
        held.push_back(id);
      } else if (keep == 1) {
        SetVariableValue(GetVariable(id, kFieldName), &one);
      } else {
        AddRefToObject(id);  // a script takes it and drops it: without a field it goes
        RemoveRefToObject(id);
      }
    } else if (what < 75) {
      if (!held.empty()) {
        const size_t i = next(static_cast<unsigned int>(held.size()));
        RemoveRefToObject(held[i]);
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
      }
    } else if (what < 95) {
      Scr_FreeEntityNum(entnum, classnum);
      if (next(2)) Scr_FreeEntityList();
    } else {
      Scr_RemoveClassMap(classnum);
      Scr_SetClassMap(classnum);
    }
    for (int look = 0; look < 4; ++look) {
      const int e = look ? numbers[next(10)] : entnum;
      const unsigned int c = look ? next(2) : classnum;
      ASSERT_EQ(FindEntityId(e, c), MapsEntityObject(e, c)) << "step " << step << " entity " << e << " class " << c;
    }
  }
  for (unsigned int id : held) RemoveRefToObject(id);
  Scr_FreeEntityList();
  Scr_RemoveClassMap(1);
  Scr_RemoveClassMap(0);
  EXPECT_EQ(Scr_GetNumScriptVars(), 0);
}

TEST_F(ObjectTest, NativeFieldsAndScriptFieldsOfEntities) {
  Scr_SetClassMap(0);
  // Rows past the game's entity field table: the game takes no read or write of them.
  Scr_AddClassField(0, "health", 40);
  Scr_AddClassField(0, "origin", 41);
  EXPECT_EQ(Scr_GetOffset(0, "health"), 40);
  EXPECT_EQ(Scr_GetOffset(0, "origin"), 41);
  EXPECT_EQ(Scr_GetOffset(0, "nosuch"), -1);
  const unsigned int health = SL_GetCanonicalString("health");
  const unsigned int ent = Scr_GetEntityId(2, 0);
  AddRefToObject(ent);
  // The game does not take the write: it becomes a script field of the same name.
  EXPECT_EQ(Scr_GetVariableFieldIndex(ent, health), 0u);
  EXPECT_EQ(gScrVarPub.pendingFieldObject, ent);
  VariableValue v = Int(50);
  SetVariableFieldValue(0, &v);
  const unsigned int field = FindVariable(ent, health);
  ASSERT_NE(field, 0u);
  VariableValue read = Scr_FindVariableField(ent, health);
  EXPECT_EQ(read.u.intValue, 50);
  EXPECT_EQ(Scr_GetVariableFieldIndex(ent, health), field) << "the script field is written from now on";
  VariableValue scratch = Undef();
  ClearVariableField(ent, health, &scratch);
  EXPECT_EQ(FindVariable(ent, health), 0u);
  EXPECT_EQ(Scr_FindVariableField(ent, health).type, VAR_UNDEFINED);

  // Field targets by object kind.
  const unsigned int array = Scr_AllocArray();
  EXPECT_EQ(ScriptError([array] { Scr_GetVariableFieldIndex(array, 1); }), "cannot set field of array");
  const unsigned int s = AllocObject();
  EXPECT_NE(Scr_GetVariableFieldIndex(s, 1), 0u);
  const unsigned int scratchVar = AllocValue();
  VariableValue ok = Obj(s);
  AddRefToObject(s);
  EXPECT_EQ(Scr_EvalFieldObject(scratchVar, &ok), s);
  VariableValue arrayValue = Obj(array);
  AddRefToObject(array);
  EXPECT_EQ(ScriptError([&] { Scr_EvalFieldObject(scratchVar, &arrayValue); }), "array is not a field object");
  VariableValue number = Int(1);
  EXPECT_EQ(ScriptError([&] { Scr_EvalFieldObject(scratchVar, &number); }), "int is not a field object");
  EXPECT_EQ(Scr_GetRefCount(array), 1) << "the refused value was released";
  FreeValue(scratchVar);
  for (unsigned int id : {array, s, ent}) RemoveRefToObject(id);
  Scr_RemoveClassMap(0);
}

// A field the class gains while one of its objects already holds a script field of that name
// (the rows are past the game's table: it reads them undefined): the script field still comes
// first, for reads and writes.
TEST_F(ObjectTest, AFieldTheClassGainsLaterLeavesAnObjectsScriptFieldOfThatNameFirst) {
  Scr_SetClassMap(0);
  const unsigned int name = SL_GetCanonicalString("late");
  const unsigned int ent = Scr_GetEntityId(3, 0);
  AddRefToObject(ent);
  VariableValue v = Int(11);
  SetVariableFieldValue(Scr_GetVariableFieldIndex(ent, name), &v);
  Scr_AddClassField(0, "late", 42);
  EXPECT_EQ(Scr_FindVariableField(ent, name).u.intValue, 11);
  EXPECT_EQ(Scr_GetVariableFieldIndex(ent, name), FindVariable(ent, name));
  RemoveRefToObject(ent);
  Scr_RemoveClassMap(0);
}

// Once with the elements made as children, once with them in the array's value store (written
// as a[i] = v writes them, keys counted up from 0), which the restart's walk makes children.
TEST_F(ObjectTest, TheGameArrayKeepsOnlyPlainValuesAcrossARoundRestart) {
  for (const bool store : {false, true}) {
    SCOPED_TRACE(store ? "value store" : "children");
    Scr_AllocGameVariable();
    const unsigned int game = FindObject(gScrVarPub.gameVariable);
    Scr_AllocGameVariable();
    EXPECT_EQ(FindObject(gScrVarPub.gameVariable), game) << "allocated once";
    const auto set = [store, game](int key, VariableValue value) {
      if (store) {
        ASSERT_TRUE(Var_StoreArrayElement(gScrVarPub.gameVariable, key, &value));
      } else {
        SetElement(game, key, value);
      }
    };
    set(0, Int(1));
    set(1, Str("text"));
    set(2, Vec(1, 2, 3));
    set(3, Obj(AllocObject()));         // a struct
    set(4, Typed(VAR_FUNCTION, 1234));  // a function value
    const unsigned int nested = Scr_AllocArray();
    SetElement(nested, 0, Float(2.5f));
    SetElement(nested, 1, Obj(AllocObject()));
    set(5, Obj(nested));
    Scr_SetClassMap(0);
    set(6, Obj(Scr_GetEntityId(1, 0)));
    AddRefToObject(Scr_GetEntityId(1, 0));
    EXPECT_EQ(GetArraySize(game), 7u);
    Scr_FreeGameVariable(0);
    EXPECT_EQ(GetArraySize(game), 4u);
    for (int k : {0, 1, 2, 5}) EXPECT_NE(FindArrayVariable(game, k), 0u) << k;
    for (int k : {3, 4, 6}) EXPECT_EQ(FindArrayVariable(game, k), 0u) << k;
    EXPECT_EQ(GetArraySize(nested), 1u);
    Scr_FreeGameVariable(1);
    EXPECT_EQ(gScrVarPub.gameVariable, 0u);
    Scr_RemoveClassMap(0);
    EXPECT_EQ(Scr_GetNumScriptVars(), 0);
  }
}

// ---- Spawn keys ----

class SpawnKeysTest : public fs_test::FsTest {
 protected:
  void SetUp() override {
    fs_test::FsTest::SetUp();
    Sys_SetClockSource(script_test::SteppingClock);
    SL_Init();
    SL_ResetCanonicalStrings();
    Scr_InitVariables();
    ASSERT_NE(getcwd(cwd_, sizeof(cwd_)), nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(cwd_), 0);
    gScrVarPub.fieldList = nullptr;
    SL_ShutdownSystem(SL_USER_LOAD);
    EXPECT_EQ(script_test::ReadPoolUse().blocks, 0);
    Sys_SetClockSource(nullptr);
    fs_test::FsTest::TearDown();
  }
  // Loose keys files are listed in the folder below the working folder and read through the
  // search path: the test works in the game folder.
  std::string DropOf(const char *folder) {
    EXPECT_EQ(chdir((base_ + "/main").c_str()), 0);
    try {
      Scr_AddFields(folder, "txt");
    } catch (const ComErrorJump &e) {
      EXPECT_EQ(e.code, ERR_DROP);
      return com_errorMessage;
    }
    return "<no error>";
  }
  char cwd_[4096];
};

TEST_F(SpawnKeysTest, KeysFilesOfAFolderMakeTheFieldList) {
  MinimalMain();
  fs_test::WriteFile(base_ + "/main/radiant/keys.txt", "float speed\n// a comment\nint Count\n");
  fs_test::WriteFile(base_ + "/main/radiant/more.txt", "vector angles string targetname");
  Start();
  EXPECT_EQ(DropOf("radiant"), "<no error>");
  int type = -1;
  const unsigned int count = Scr_FindField("COUNT", &type);
  EXPECT_NE(count, 0u);
  EXPECT_EQ(type, VAR_INTEGER);
  EXPECT_EQ(count, SL_GetCanonicalString("count")) << "names are stored lower-cased";
  EXPECT_NE(Scr_FindField("speed", &type), 0u);
  EXPECT_EQ(type, VAR_FLOAT);
  EXPECT_NE(Scr_FindField("angles", &type), 0u);
  EXPECT_EQ(type, VAR_VECTOR);
  EXPECT_NE(Scr_FindField("targetname", &type), 0u);
  EXPECT_EQ(type, VAR_STRING);
  EXPECT_EQ(Scr_FindField("nosuch", &type), 0u);
}

TEST_F(SpawnKeysTest, BadKeysFilesEndTheMap) {
  MinimalMain();
  fs_test::WriteFile(base_ + "/main/dup/keys.txt", "int a\nfloat A\n");
  fs_test::WriteFile(base_ + "/main/badtype/keys.txt", "double a\n");
  fs_test::WriteFile(base_ + "/main/noname/keys.txt", "int");
  Start();
  EXPECT_EQ(DropOf("dup"), "duplicate key 'a' in 'dup/keys.txt'");
  EXPECT_EQ(DropOf("badtype"), "unknown type 'double' in 'badtype/keys.txt'");
  EXPECT_EQ(DropOf("noname"), "missing field name in 'noname/keys.txt'");
}

}  // namespace
