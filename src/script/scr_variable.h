// Script values and the variable pool: every object (level, structs, arrays, entities, threads)
// and every child variable (fields, array elements, locals) is a 16-byte slot of one fixed pool,
// named by a 16-bit id. Arrays, entity class maps, native fields, spawn keys, casts, operators
// and thread objects are built on it. Values handed over carry one reference.
// Threads: main thread only; nothing here takes a lock.
#pragma once

#include <exception>

#include "core/q_shared.h"

// Value types; 14..22 are the types of objects themselves, read from the object's slot.
enum Vartype_t {
  VAR_UNDEFINED = 0,
  VAR_POINTER = 1,  // payload: object id
  VAR_STRING = 2,
  VAR_ISTRING = 3,  // localized string: the key's string id
  VAR_VECTOR = 4,
  VAR_FLOAT = 5,
  VAR_INTEGER = 6,
  VAR_CODEPOS = 7,
  VAR_PRECODEPOS = 8,
  VAR_FUNCTION = 9,
  VAR_STACK = 10,
  VAR_ANIMATION = 11,
  VAR_DEVELOPER_CODEPOS = 12,
  VAR_INCLUDE_CODEPOS = 13,
  VAR_THREAD = 14,         // running thread
  VAR_NOTIFY_THREAD = 15,  // waiting for a notify
  VAR_TIME_THREAD = 16,    // waiting for a time
  VAR_CHILD_THREAD = 17,   // local object of a function called from a script function
  VAR_OBJECT = 18,         // struct
  VAR_DEAD_ENTITY = 19,    // entity object whose entity is gone
  VAR_ENTITY = 20,
  VAR_ARRAY = 21,
  VAR_DEAD_THREAD = 22,
  VAR_COUNT = 23,
};

extern const char *var_typename[VAR_COUNT];

union VariableUnion {
  int intValue;
  float floatValue;
  unsigned int stringValue;  // script string id
  const float *vectorValue;
  const char *codePosValue;
  unsigned int pointerValue;  // object id
  struct VariableStackBuffer *stackValue;
  unsigned int entityOffset;
};
static_assert(sizeof(VariableUnion) == 4, "script value payload");

// A value on the interpreter's stack: payload, then the type as a 32-bit word.
struct VariableValue {
  VariableUnion u;
  int type;
};
static_assert(sizeof(VariableValue) == 8, "script value on the interpreter's stack");

// The entity an entity object stands for.
struct scr_entref_t {
  uint16_t entnum;
  uint16_t classnum;
};
static_assert(sizeof(scr_entref_t) == 4, "entity reference passed to native methods");

enum {
  SCR_MAX_OBJECTS = 32767,          // object ids 1..32767
  SCR_MAX_CHILDREN = 65533,         // child ids 1..65533
  SCR_NUM_VARIABLE_SLOTS = 98305,   // both ranges with their list heads and three unused slots
  SCR_OBJECT_NAME_BASE = 65536,     // child named by an object: 65536 + object id
  SCR_ARRAY_INDEX_BASE = 0x800000,  // integer key k: 0x800000 + k (24-bit)
  SCR_MAX_ARRAY_INDEX = 0x7FFFFF,
  SCR_NUM_CLASSES = 5,
  SCR_MAX_STRING_LEN = 8191,        // longest string an operator makes, terminator included
};

// Variable-system record.
struct scrVarPub_t {
  char *fieldList;  // spawn-key list: {name, 0, 16-bit canonical id, 8-bit type}..., ended by ""
  uint16_t canonicalStrCount;  // next canonical name id to hand out
  byte scriptDeveloper;
  byte scriptDeveloperScript;
  byte returnOnError;  // script errors return to their raiser instead of jumping
  const char *pendingError;
  int errorArgument;  // 1-based parameter of the pending error; 0 none, -1 the called-on object
  int scriptTime;     // game frames, 24 bits
  unsigned int timeSlots;
  unsigned int pauseLists;
  unsigned int levelObject;
  unsigned int gameVariable;  // parentless variable holding the `game` array
  unsigned int animObject;
  unsigned int freeEntityList;  // first removed entity waiting to be released
  unsigned int scratchVariable;
  byte initialised;
  unsigned int pendingFieldObject;  // entity object of a pending native field access
  unsigned int pendingFieldName;
  char *programMemory;
  const char *programStart;
  int numScriptValues;   // live child and parentless value variables
  int numScriptObjects;  // live objects
  int numScriptThreads;  // threads whose stack is saved while they wait
};
extern scrVarPub_t gScrVarPub;

// For tests: while set, script calls, parameter binding, returns, array elements and sizes take
// the interpreter's general steps only (read at each entry of its loop and after each general
// step), and clearing an object takes the pool's general steps. The fast steps must leave the
// pool as these do, id for id.
extern bool scrVmGeneralSteps;

// ---- Script errors ----
// Raised when a script error leaves the code that found it. terminal: the game cannot go on.
struct ScrErrorJump : std::exception {
  bool terminal;
  explicit ScrErrorJump(bool t) : terminal(t) {}
  const char *what() const noexcept override { return "script error recovery"; }
};
// Stores the message (the first pending one wins) and raises it; returns only while
// gScrVarPub.returnOnError is set.
void Scr_Error(const char *error);
void Scr_Errorf(const char *fmt, ...) ZARVO_PRINTF(1, 2);
ZARVO_NORETURN void Scr_TerminalError(const char *error);
void Scr_ParamError(unsigned int paramIndex, const char *error);
void Scr_ObjectError(const char *error);
void Scr_SetErrorMessage(const char *error);  // only when none is pending
void Scr_ClearErrorMessage();

// ---- Pool ----
void Scr_InitVariables();
int Scr_GetNumScriptVars();  // live child values plus live objects
void Scr_InitClassMap();

// Objects.
unsigned int AllocObject();
unsigned int AllocEntity(unsigned int classnum, unsigned short entnum);
unsigned int Scr_AllocArray();
unsigned int AllocThread(unsigned int self);
unsigned int AllocChildThread(unsigned int self, unsigned int parentLocalId);
void RemoveRefToEmptyObject(unsigned int id);
void ClearObject(unsigned int id);
void AddRefToObject(unsigned int id);
void RemoveRefToObject(unsigned int id);
void Scr_FreeValue(unsigned int id);
// Inline in scr_variable_pool.h: Scr_GetObjectType, IsFieldObject, IsObjectFree, GetArraySize,
// Scr_GetSelf, Scr_GetRefCount (references held, for diagnostics).

// Child variables: (parent id, name) -> child id.
unsigned int FindVariable(unsigned int parentId, unsigned int name);
unsigned int GetVariable(unsigned int parentId, unsigned int name);
unsigned int GetNewVariable(unsigned int parentId, unsigned int name);
unsigned int FindObjectVariable(unsigned int parentId, unsigned int id);
unsigned int GetObjectVariable(unsigned int parentId, unsigned int id);
unsigned int GetNewObjectVariable(unsigned int parentId, unsigned int id);
unsigned int GetNewObjectVariableReverse(unsigned int parentId, unsigned int id);
unsigned int FindArrayVariable(unsigned int parentId, int intValue);
unsigned int GetArrayVariable(unsigned int parentId, int intValue);
unsigned int GetNewArrayVariable(unsigned int parentId, int intValue);
// Position-returning forms, used inside the script engine.
unsigned int FindVariableIndexInternal(unsigned int parentId, unsigned int name);
unsigned int GetVariableIndexInternal(unsigned int parentId, unsigned int name);
unsigned int GetNewVariableIndexInternal(unsigned int parentId, unsigned int name);
unsigned int FindArrayVariableIndex(unsigned int parentId, int intValue);
unsigned int GetArrayVariableIndex(unsigned int parentId, int intValue);
unsigned int GetNewArrayVariableIndex(unsigned int parentId, int intValue);
// The element id of a valid integer key in the array that variable varId holds alone, created
// when absent: the interpreter's write target a[i] (of a[i]++ and the like) in one step. 0 when
// the variable holds anything else (no array, a shared one, varId 0): Scr_EvalArrayRef's steps
// and errors are the caller's then.
unsigned int Var_ArrayElementToWrite(unsigned int varId, int key);
// The same element given the value (and its reference; the old value is released after the
// store): a[i] = v in one step. 0, with nothing done, for the same cases; SCR_ELEMENT_IN_STORE
// when the value went into the array's value store, which names no element variable.
unsigned int Var_SetArrayElement(unsigned int varId, int key, const VariableValue *value);
// Only the value store's part of that: true when the array that variable varId holds alone
// keeps its elements in its value store (or is empty) and key is one of them or the next, and
// the value was stored; false, with nothing done, otherwise. The interpreter's general steps
// take it before their own, as Var_SetArrayElement does.
bool Var_StoreArrayElement(unsigned int varId, int key, const VariableValue *value);
// The value (its reference goes with it) as the next element of an array that nothing else has
// touched but such appends, into its value store as a[i] = v in key order puts it; false, with
// nothing done, when the array is past that form.
bool Var_AppendToArrayStore(unsigned int arrayId, const VariableValue *value);
constexpr unsigned int SCR_ELEMENT_IN_STORE = ~0u;
// The interpreter's read of a[i] for a variable holding an array and a valid integer key: the
// key is replaced by the element's value with a reference (undefined when absent). The variable
// keeps the array alive, so the array's count is left alone. False, with nothing done, for any
// other variable or key.
struct VariableValueInternal;
bool Var_EvalArrayElementOf(const VariableValueInternal *holder, VariableValue *index);
// Inline in scr_variable_pool.h: Scr_GetVarId (the id at a position).

void RemoveVariable(unsigned int parentId, unsigned int name);  // the name must exist
void SafeRemoveVariable(unsigned int parentId, unsigned int name);
void RemoveArrayVariable(unsigned int parentId, int intValue);
void SafeRemoveArrayVariable(unsigned int parentId, int intValue);
void RemoveObjectVariable(unsigned int parentId, unsigned int id);
void RemoveNextVariable(unsigned int parentId);  // its newest child
void RemoveVariableValue(unsigned int parentId, unsigned int index);

// Values of variables.
VariableValue Scr_EvalVariable(unsigned int id);  // with a new reference for the caller
void SetVariableValue(unsigned int id, VariableValue *value);  // takes over the reference
void SetNewVariableValue(unsigned int id, VariableValue *value);  // for an undefined variable
void ClearVariableValue(unsigned int id);
// Inline in scr_variable_pool.h: GetValueType, GetVariableName, GetVariableValueAddress,
// FindObject, GetVariableKeyObject.

// Siblings, newest first. Inline in scr_variable_pool.h: FindFirstSibling (-> id), FindNextSibling
// (id -> id), FindPrevSibling (position -> position).
unsigned int FindLastSibling(unsigned int parentId);  // position

// Parentless values.
unsigned int AllocValue();
void FreeValue(unsigned int id);

unsigned int GetInternalVariableIndex(int intValue);
VariableValue Scr_GetArrayIndexValue(unsigned int name);

// Reference counting of values and vectors. Only objects, strings and vectors hold a count
// (types 1..4): the interpreter moves numbers far more often, so those return inline.
void AddRefToCountedValue(int type, VariableUnion u);
void RemoveRefToCountedValue(int type, VariableUnion u);
inline bool Var_IsCounted(int type) { return static_cast<unsigned int>(type - VAR_POINTER) <= VAR_VECTOR - VAR_POINTER; }
inline void AddRefToValue(int type, VariableUnion u) {
  if (Var_IsCounted(type)) AddRefToCountedValue(type, u);
}
inline void RemoveRefToValue(int type, VariableUnion u) {
  if (Var_IsCounted(type)) RemoveRefToCountedValue(type, u);
}
void Var_AddRefToStringOrVector(int type, VariableUnion u);
void Var_RemoveRefToStringOrVector(int type, VariableUnion u);
const float *Scr_AllocVector(const float *v);
float *Scr_AllocVectorInternal();
void AddRefToVector(const float *vectorValue);
void RemoveRefToVector(const float *vectorValue);
// A run-time vector whose one reference is the caller's, to be consumed: its floats, which the
// caller may overwrite in place of a new vector; null for a shared or a compiled-in vector.
float *Scr_VectorToOverwrite(const float *vectorValue);

VariableValue Scr_EvalVariableExtern(unsigned int id);

// ---- Arrays, entity objects, fields ----
void Scr_EvalArray(VariableValue *value, VariableValue *index);  // element replaces *index
unsigned int Scr_EvalArrayRef(unsigned int varId);
void ClearArray(unsigned int parentId, VariableValue *value);
void CopyArray(unsigned int parentId, unsigned int newParentId);
unsigned int Scr_MakeArrayKeys(unsigned int parentId);  // new array of the keys, newest first
unsigned int GetArray(unsigned int id);
unsigned int SGetObjectA(unsigned int id);
bool Scr_MakeValuePrimitive(unsigned int parentId);

void Scr_SetClassMap(unsigned int classnum);
void Scr_RemoveClassMap(unsigned int classnum);
void Scr_AddClassField(unsigned int classnum, const char *name, unsigned int offset);
int Scr_GetOffset(unsigned int classnum, const char *name);
unsigned int Scr_GetEntityId(int entnum, unsigned int classnum);
unsigned int FindEntityId(int entnum, unsigned int classnum);
scr_entref_t Scr_GetEntityIdRef(unsigned int entId);
scr_entref_t Scr_GetEntityIdRefExtern(unsigned int entId);
void Scr_FreeEntityNum(int entnum, unsigned int classnum);
void Scr_FreeEntityList();
void Scr_FreeObjects();
int Scr_GetClassnumForCharId(char charId);

VariableValue Scr_FindVariableField(unsigned int parentId, unsigned int name);
VariableValue Scr_EvalVariableField(unsigned int id);
VariableValue Scr_EvalVariableEntityField(unsigned int entId, unsigned int name);
unsigned int Scr_GetVariableFieldIndex(unsigned int parentId, unsigned int name);
void SetVariableFieldValue(unsigned int id, VariableValue *value);
void ClearVariableField(unsigned int parentId, unsigned int name, VariableValue *value);
unsigned int Scr_EvalFieldObject(unsigned int tempVariable, VariableValue *value);
unsigned int Scr_EvalVariableObject(unsigned int id);
// The same for a value of that type (a local of the running function read where it is).
unsigned int Scr_EvalValueObject(unsigned int type, VariableUnion u);
VariableValue Scr_EvalVariableFieldExtern(unsigned int id);
VariableValue Scr_FindVariableFieldExtern(unsigned int parentId, unsigned int name);
// The same read stored into a value slot (the interpreter's stack top) member by member: a copy
// of a returned record, stored as two words and loaded as one, waits for the stores to retire.
void Scr_FindVariableFieldInto(VariableValue *into, unsigned int parentId, unsigned int name);

void Scr_AllocGameVariable();
void Scr_FreeGameVariable(int bComplete);

// Spawn keys from the "keys" files of a folder.
void Scr_AddFields(const char *path, const char *extension);
void Scr_AddFields_FastFile(const char *path, const char *extension);
void Scr_AddFields_LoadObj(const char *path, const char *extension);
void Scr_AddFieldsForFile(const char *filename);               // a loose keys file
const char *Scr_GetSourceFile_FastFile(const char *filename);  // a rawfile's text
unsigned int Scr_FindField(const char *name, int *type);  // canonical id, 0 when absent

// ---- Casts and operators (in place on interpreter stack slots) ----
void Scr_EvalBinaryOperator(int op, VariableValue *value1, VariableValue *value2);
void Scr_EvalOr(VariableValue *value1, VariableValue *value2);
void Scr_EvalExOr(VariableValue *value1, VariableValue *value2);
void Scr_EvalAnd(VariableValue *value1, VariableValue *value2);
void Scr_EvalEquality(VariableValue *value1, VariableValue *value2);
void Scr_EvalInequality(VariableValue *value1, VariableValue *value2);
void Scr_EvalLess(VariableValue *value1, VariableValue *value2);
void Scr_EvalGreater(VariableValue *value1, VariableValue *value2);
void Scr_EvalLessEqual(VariableValue *value1, VariableValue *value2);
void Scr_EvalGreaterEqual(VariableValue *value1, VariableValue *value2);
void Scr_EvalShiftLeft(VariableValue *value1, VariableValue *value2);
void Scr_EvalShiftRight(VariableValue *value1, VariableValue *value2);
void Scr_EvalPlus(VariableValue *value1, VariableValue *value2);
void Scr_EvalMinus(VariableValue *value1, VariableValue *value2);
void Scr_EvalMultiply(VariableValue *value1, VariableValue *value2);
void Scr_EvalDivide(VariableValue *value1, VariableValue *value2);
void Scr_EvalMod(VariableValue *value1, VariableValue *value2);
void Scr_EvalBoolNot(VariableValue *value);
void Scr_EvalBoolComplement(VariableValue *value);
void Scr_EvalSizeValue(VariableValue *value);
void Scr_CastBool(VariableValue *value);
bool Scr_CastString(VariableValue *value);
void Scr_CastDebugString(VariableValue *value);
void Scr_CastVector(VariableValue *value);  // lowest of three slots
void Scr_CastWeakerPair(VariableValue *value1, VariableValue *value2);
void Scr_CastWeakerStringPair(VariableValue *value1, VariableValue *value2);
void Scr_UnmatchingTypesError(VariableValue *value1, VariableValue *value2);

// Binary operator opcodes handed to Scr_EvalBinaryOperator.
enum {
  OP_bit_or = 102,
  OP_bit_ex_or = 103,
  OP_bit_and = 104,
  OP_equality = 105,
  OP_inequality = 106,
  OP_less = 107,
  OP_greater = 108,
  OP_less_equal = 109,
  OP_greater_equal = 110,
  OP_shift_left = 111,
  OP_shift_right = 112,
  OP_plus = 113,
  OP_minus = 114,
  OP_multiply = 115,
  OP_divide = 116,
  OP_mod = 117,
};

// ---- Thread objects ----
void Scr_SetThreadWaitTime(unsigned int startLocalId, unsigned int waitTime);
void Scr_SetThreadNotifyName(unsigned int startLocalId, unsigned int stringValue);
unsigned int Scr_GetThreadWaitTime(unsigned int startLocalId);
unsigned int Scr_GetThreadNotifyName(unsigned int startLocalId);
void Scr_ClearWaitTime(unsigned int startLocalId);
void Scr_RemoveThreadNotifyName(unsigned int startLocalId);
unsigned int GetParentLocalId(unsigned int threadId);
unsigned int GetSafeParentLocalId(unsigned int threadId);
unsigned int GetStartLocalId(unsigned int threadId);
void Scr_ClearThread(unsigned int parentId);
void Scr_StopThread(unsigned int threadId);
void Scr_KillEndonThread(unsigned int threadId);
void Scr_KillThread(unsigned int parentId);
void Scr_IncNumScriptThreads();
void Scr_DecNumScriptThreads();

// ---- What the pool needs of the interpreter (notify lists, native entity fields) ----
void VM_CancelNotify(unsigned int notifyListOwnerId, unsigned int startLocalId);
void Scr_CancelNotifyList(unsigned int notifyListOwnerId);
void Scr_UpdateDebugger();
VariableValue GetEntityFieldValue(unsigned int classnum, int entnum, int offset);
bool SetEntityFieldValue(unsigned int classnum, int entnum, int offset, VariableValue *value);

// The slot record and the inline accessors.
#include "script/scr_variable_pool.h"
