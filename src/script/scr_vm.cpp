// The interpreter loop: fetch and execute of the 135 opcodes on the value stack, calls, returns
// and inline thread starts, and the recovery that repairs a failing instruction and carries on
// with the next one. Waits, notifies and endon are scheduled by scr_vm_threads.cpp; natives see
// the stack through scr_vm_native.cpp. Main thread only.
#include <cmath>
#include <cstring>
#include <iterator>

#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/sys_platform.h"
#include "scrlib/scrlib.h"
#include "script/scr_stringlist.h"
#include "script/scr_vm_local.h"
#include "script/script.h"

scrVmPub_t gScrVmPub;
scrVmGlob_t gScrVmGlob;
function_stack_t gFs;
const char g_EndPos[] = {static_cast<char>(OPC_END)};
unsigned int thread_count;

namespace {

unsigned int caseCount;  // switch entries left to scan

// The endless-loop guard reads the clock on the first back jump after each restart and then on
// every 256th: a clock read costs more than the loop body it guards, and 256 back jumps take
// microseconds, nothing beside the guard's seconds.
constexpr unsigned int SCR_VM_BACK_JUMPS_PER_CHECK = 256;
unsigned int backJumpsUntilCheck;
// Calls and thread starts are the other way a thread can run without end: a function that calls
// itself twice never overflows the frames, it only takes 2^31 calls, minutes or hours of them.
// Every 1024th call or start, and the first after each restart, reads the same clock.
constexpr unsigned int SCR_VM_CALLS_PER_CHECK = 1024;
unsigned int callsUntilCheck;
bool callGuardTripped;
// Set once the guard has let the running code go on while the map loads; a second trip before a
// wait, a resumed or a newly started thread kills the thread (also when errors end the map, which
// would end the server during a load), so that a loop that never waits cannot hold the map load,
// and the server with it, for ever.
bool loadingTripWarned;
// When a running level's loop guard last killed a thread (Sys_Milliseconds), once one did.
bool runawayKilled;
unsigned int runawayKillTime;
cvar_record_t *logScriptTimes;
cvar_record_t *scrVmEnableScripts;

// The error recovery level of one loop call: armed on entry, disarmed on every way out (also
// when a fatal Com_Error passes through).
struct RecoveryLevel {
  RecoveryLevel() { ++g_script_error_level; }
  ~RecoveryLevel() { --g_script_error_level; }
  RecoveryLevel(const RecoveryLevel &) = delete;
  RecoveryLevel &operator=(const RecoveryLevel &) = delete;
};

template <typename T>
T ReadCode(const char *&pos) {
  T value;
  std::memcpy(&value, pos, sizeof(value));
  pos += sizeof(value);
  return value;
}

inline const char *ReadPos(const char *&pos) {
  return reinterpret_cast<const char *>(static_cast<uintptr_t>(ReadCode<uint32_t>(pos)));
}

// A 16-bit operand ahead of the position, which stays.
inline unsigned int ReadU16(const char *pos) {
  uint16_t value;
  std::memcpy(&value, pos, sizeof(value));
  return value;
}

// A child of the pool through the loop's copy of the children's base.
inline VariableValueInternal *PoolChild(VariableValueInternal *children, unsigned int id) {
  assert(id >= 1 && id <= SCR_MAX_CHILDREN && "child id out of range");
  return &children[id];
}

// A variable's value replaced; the old value, with its reference, is handed back.
inline VariableValue ReplaceChildValue(VariableValueInternal *entry, const VariableValue *value) {
  const VariableValue old{entry->w.u, static_cast<int>(entry->status & VAR_MASK)};
  entry->w.u = value->u;
  entry->status = (entry->status & ~VAR_MASK) | static_cast<unsigned int>(value->type);
  return old;
}

inline void Push(const VariableValue &value) { *++gFs.valueTop = value; }

// The variable reads that return a value in memory, pushed by calls out of the interpreter loop:
// on this 32-bit target such a callee pops the result's address, and a function with exception
// handling that calls one keeps a frame pointer, a register the loop's steps need.
[[gnu::noinline]] void PushVariable(unsigned int id) { Push(Scr_EvalVariable(id)); }
[[gnu::noinline]] void PushVariableField(unsigned int id) { Push(Scr_EvalVariableFieldExtern(id)); }

// A join of two strings, whose OPC_ADD is followed by next: the two on top of the stack, or the
// top and a constant of the code (then joined without a reference of its own: the code holds it).
// Stored at once into a local that holds the first operand (s = s + t), the join takes that
// store's step too, and releases the local's old reference with the operands'. Returns where the
// code goes on: past the store when the join took it (the first operand's slot is then free),
// next when the join is in that slot; nullptr with nothing changed when the joined text would be
// too long.
[[gnu::noinline]] const char *JoinStrings(VariableValue *top, bool constant, unsigned int constantId, const char *next,
                                          VariableValueInternal *const *entries) {
  VariableValue *first = constant ? top : top - 1;
  const unsigned int op = static_cast<unsigned char>(*next);
  VariableValueInternal *into = nullptr;
  if (op == OPC_SET_LOCAL0 || op == OPC_SET_LOCAL) {
    VariableValueInternal *entry = entries[op == OPC_SET_LOCAL ? -static_cast<int>(static_cast<unsigned char>(next[1])) : 0];
    if ((entry->status & VAR_MASK) == VAR_STRING && entry->w.u.stringValue == first->u.stringValue) into = entry;
  }
  const int id = SL_ConcatStringsInto(static_cast<int>(first->u.stringValue),
                                      static_cast<int>(constant ? constantId : top->u.stringValue), SCR_MAX_STRING_LEN,
                                      !constant, into != nullptr);
  if (!id) return nullptr;
  if (!constant) top->type = VAR_UNDEFINED;
  if (!into) {
    first->u.stringValue = static_cast<unsigned int>(id);
    return next;
  }
  into->w.u.stringValue = static_cast<unsigned int>(id);
  return next + (op == OPC_SET_LOCAL ? 2 : 1);
}

// s = s + "ab" read from the local's own value: the join goes straight into the local, with
// neither the stack's reference to its old text nor one of the constant's (the code holds it); the
// local's reference goes as the store would release it. pc is at the OPC_PUSH_STRING after the
// local's read. Returns the instruction after the store, or nullptr with nothing changed when the
// code is some other or the joined text would be too long.
[[gnu::noinline]] const char *JoinIntoLocal(VariableValueInternal *into, const char *pc,
                                            VariableValueInternal *const *entries) {
  if (static_cast<unsigned char>(pc[3]) != OPC_ADD) return nullptr;
  const unsigned int op = static_cast<unsigned char>(pc[4]);
  const char *next;
  if (op == OPC_SET_LOCAL0 && entries[0] == into) {
    next = pc + 5;
  } else if (op == OPC_SET_LOCAL && entries[-static_cast<int>(static_cast<unsigned char>(pc[5]))] == into) {
    next = pc + 6;
  } else {
    return nullptr;
  }
  const int id = SL_ConcatStringsInto(static_cast<int>(into->w.u.stringValue), static_cast<int>(ReadU16(pc + 1)),
                                      SCR_MAX_STRING_LEN, false, false);
  if (!id) return nullptr;
  into->w.u.stringValue = static_cast<unsigned int>(id);
  return next;
}

inline void PushUndefined() {
  ++gFs.valueTop;
  gFs.valueTop->type = VAR_UNDEFINED;
  gFs.valueTop->u.intValue = 0;
}

// Local i of the running function: where its value is (the frame store or the pool), its value
// with a reference for the caller, a value stored into it (the old one released after the store),
// and its id as a variable of the pool.
const VariableValueInternal *LocalEntry(unsigned int index) {
  return localEntries[gScrVmPub.localSlotTop - gScrVmGlob.localSlots - index];
}
VariableValue LocalValue(unsigned int index) {
  const VariableValueInternal *entry = LocalEntry(index);
  const VariableValue value{entry->w.u, static_cast<int>(entry->status & VAR_MASK)};
  AddRefToValue(value.type, value.u);
  return value;
}
void SetLocal(unsigned int index, const VariableValue *value) {
  VariableValueInternal *entry = localEntries[gScrVmPub.localSlotTop - gScrVmGlob.localSlots - index];
  const VariableValue old = ReplaceChildValue(entry, value);
  RemoveRefToValue(old.type, old.u);
}
unsigned int PooledLocal(unsigned int index) {
  if (!gScrVmPub.localSlotTop[-static_cast<int>(index)]) VM_MoveFunctionLocalsToPool();
  return gScrVmPub.localSlotTop[-static_cast<int>(index)];
}

inline VariableValue PointerValue(unsigned int id) {
  VariableValue v;
  v.type = VAR_POINTER;
  v.u.pointerValue = id;
  return v;
}

const char *ObjectTypeName(const VariableValue &value) {
  return value.type == VAR_POINTER ? var_typename[Scr_GetObjectType(value.u.pointerValue)] : var_typename[value.type];
}

// The interpreter's own errors: a message, a parameter index, the raising steps.
void VM_Error(int paramIndex, const char *message) {
  gScrVarPub.errorArgument = paramIndex;
  Scr_SetErrorMessage(message);
  Scr_ErrorInternal();
}

// The value on top must be an object; the failing value is released before raising.
unsigned int PopObject(int paramIndex) {
  VariableValue value = *gFs.valueTop--;
  if (value.type != VAR_POINTER) {
    RemoveRefToValue(value.type, value.u);
    VM_Error(paramIndex, va("%s is not an object", var_typename[value.type]));
  }
  return value.u.pointerValue;
}

// A function value popped off the top; released and raised when it is not one.
const char *PopFunction(int paramIndex) {
  VariableValue value = *gFs.valueTop--;
  if (value.type != VAR_FUNCTION) {
    const char *typeName = ObjectTypeName(value);
    RemoveRefToValue(value.type, value.u);
    VM_Error(paramIndex, va("%s is not a function pointer", typeName));
  }
  return value.u.codePosValue;
}

void CheckCallDepth(int paramIndex) {
  if (gScrVmPub.callDepth > SCR_VM_MAX_CALL_DEPTH)
    VM_Error(paramIndex, "script stack overflow (too many embedded function calls)");
}

// The value of a native's call: the last value it pushed, or undefined. Values it pushed before
// its last one would otherwise stay on the stack below the result and shift every operand the
// expression reads next, so they are released.
void FinishNativeCall() {
  gFs.valueTop = gScrVmPub.nativeTop;
  gFs.codePos = gScrVmPub.currentFrame->fs.codePos;
  if (gScrVmPub.argCount) {
    for (unsigned int i = 0; i < gScrVmPub.argCount; ++i) VM_DropTop();
    gScrVmPub.argCount = 0;
  }
  if (!gScrVmPub.resultCount) {
    PushUndefined();
    return;
  }
  if (gScrVmPub.resultCount > 1) {
    VariableValue result = *gFs.valueTop--;
    for (unsigned int i = 1; i < gScrVmPub.resultCount; ++i) VM_DropTop();
    Push(result);
  }
  gScrVmPub.resultCount = 0;
}

void CallNative(unsigned int paramcount, const char *&pos, bool method) {
  gScrVmPub.argCount = paramcount;
  const unsigned int index = ReadCode<uint16_t>(pos);
  const scr_builtin_t builtin = gScrCompilePub.builtins[index];
  gScrVmPub.currentFrame->fs.codePos = pos;
  if (method) {
    VariableValue object = *gFs.valueTop--;
    if (object.type != VAR_POINTER || Scr_GetObjectType(object.u.pointerValue) != VAR_ENTITY) {
      const char *typeName = ObjectTypeName(object);
      RemoveRefToValue(object.type, object.u);
      gScrVmPub.nativeTop = gFs.valueTop;
      VM_Error(-1, va("%s is not an entity", typeName));
    }
    scr_entref_t entref = Scr_GetEntityIdRefExtern(object.u.pointerValue);
    RemoveRefToObject(object.u.pointerValue);
    gScrVmPub.nativeTop = gFs.valueTop;
    builtin.method(entref);
  } else {
    gScrVmPub.nativeTop = gFs.valueTop;
    builtin.function();
  }
  FinishNativeCall();
}

// The object, name and notify checks shared by waittill, waittillmatch, notify and endon.
void CheckNotifyOperands(int objectIndex, int nameIndex, const char *nameMessage) {
  VariableValue *object = gFs.valueTop;
  if (object->type != VAR_POINTER || !IsFieldObject(object->u.pointerValue))
    VM_Error(objectIndex, va("%s is not an object", ObjectTypeName(*object)));
  if (object[-1].type != VAR_STRING) VM_Error(nameIndex, nameMessage);
}

// The loop guard's clock check and what a trip does while the map loads (a warning) or when
// errors end the map (a terminal error); true when the running thread is to be killed.
bool LoopGuardKills() {
  if (!Scr_ScriptRuntimecheckInfiniteLoop()) return false;
  if (gScrVmGlob.mapLoading && !loadingTripWarned) {
    Com_PrintWarning(23, "script runtime warning: potential infinite loop in script.\n");
    Scr_PrintPrevCodePos(23, gFs.codePos, 0);
    Scr_RestartLoopGuard();
    loadingTripWarned = true;
    return false;
  }
  if (gScrVmPub.errorsEndMap && !gScrVmGlob.mapLoading) {
    VM_MoveThreadLocalsToPool();  // the dump shows the running thread's locals among its variables
    Scr_DumpScriptThreads();
    Scr_DumpScriptVariablesDefault();
    gScrVmPub.errorIsTerminal = 1;
    VM_Error(0, "potential infinite loop in script");
  }
  return true;
}

// Reports the kill and kills the running thread; true when the loop returns.
bool KillLoopingThread() {
  runawayKilled = true;
  runawayKillTime = Sys_Milliseconds();
  Com_PrintError(23, "script runtime error: potential infinite loop in script - killing thread.\n");
  Scr_PrintPrevCodePos(23, gFs.codePos, 0);
  return VM_KillRunningThread();
}

// The loop guard's clock check, without the reports of a trip: true while the running code is
// within its time (a restart of the guard, or the last kill's repeat time, counts from then).
bool LoopGuardPasses() {
  const unsigned int now = Sys_Milliseconds();
  const bool repeating = runawayKilled && now - runawayKillTime < SCR_VM_RUNAWAY_MEMORY_MSEC;
  return now - gScrVmGlob.loopStartTime <= (repeating ? SCR_VM_RUNAWAY_REPEAT_MSEC : SCR_VM_LOOP_TIMEOUT_MSEC);
}

// A turn of the guard of back jumps or of calls that lets the code go on, taken by the threaded
// steps: every entry of the loop restarts the guard, and its first call and back jump would
// otherwise each be a general step. The count left is the one the general step leaves after the
// step it lets go on (the threaded step takes one off). False changes nothing: the general step
// then takes the turn, with its reports.
[[gnu::noinline]] bool BackJumpGuardPasses() {
  if (!LoopGuardPasses()) return false;
  backJumpsUntilCheck = SCR_VM_BACK_JUMPS_PER_CHECK;
  return true;
}
[[gnu::noinline]] bool CallGuardPasses() {
  if (callGuardTripped || !LoopGuardPasses()) return false;
  callsUntilCheck = SCR_VM_CALLS_PER_CHECK;
  return true;
}

// OPC_JUMP_BACK's guard; true when the thread was killed and the loop returns.
bool JumpBackGuard(bool *killed) {
  *killed = LoopGuardKills();
  if (!*killed) return false;
  Scr_RestartLoopGuard();
  return KillLoopingThread();
}

// A call's or thread start's turn of the loop guard, before the call is made; as JumpBackGuard,
// except that once it has killed a thread it stays tripped until the guard restarts (a wait, a
// resumed or newly started thread): every inline thread that started the killed one dies at its
// own next call or start too. Killing only the running thread would let its starters go on
// starting threads without end.
bool CallGuard(bool *killed) {
  *killed = false;
  if (callsUntilCheck) {
    --callsUntilCheck;
    return false;
  }
  if (!callGuardTripped) {
    callsUntilCheck = SCR_VM_CALLS_PER_CHECK - 1;
    if (!LoopGuardKills()) return false;
    callGuardTripped = true;
  }
  *killed = true;
  return KillLoopingThread();
}

// Floats, the common case of movement and timing code, computed as the operator functions
// compute them (<= is "not greater", which holds for NaN), without their casts. Integer pairs are
// computed by the interpreter loop before they get here. False leaves the pair to
// Scr_EvalBinaryOperator: other types, mixed pairs, a division, an integer modulo by 0 or -1.
inline bool EvalFloatOperator(unsigned int op, VariableValue *value1, const VariableValue *value2) {
  if (value1->type != VAR_FLOAT || value2->type != VAR_FLOAT) return false;
  const float a = value1->u.floatValue;
  const float b = value2->u.floatValue;
  switch (op) {
    case OPC_ADD: value1->u.floatValue = a + b; return true;
    case OPC_SUB: value1->u.floatValue = a - b; return true;
    case OPC_MUL: value1->u.floatValue = a * b; return true;
    case OPC_LESS: value1->u.intValue = a < b; break;
    case OPC_GREATER: value1->u.intValue = a > b; break;
    case OPC_LESS_EQUAL: value1->u.intValue = !(a > b); break;
    case OPC_GREATER_EQUAL: value1->u.intValue = !(a < b); break;
    default: return false;
  }
  value1->type = VAR_INTEGER;
  return true;
}

void ClearScratchVariable() { ClearVariableValue(gScrVarPub.scratchVariable); }

// A throw-away struct in the scratch variable, for field accesses after a failed object lookup.
unsigned int ScratchObject() {
  ClearScratchVariable();
  VariableValue value = PointerValue(AllocObject());
  SetVariableValue(gScrVarPub.scratchVariable, &value);
  return value.u.pointerValue;
}

// What the loop's dispatch table is set for: the general steps of a test, a registered
// replacement's fetch hook.
enum : unsigned int { VM_MODE_GENERAL_STEPS = 1, VM_MODE_HOOKED = 2 };
inline uint8_t VM_HandlerMode() {
  return static_cast<uint8_t>((scrVmGeneralSteps ? VM_MODE_GENERAL_STEPS : 0u) | (ReplaceFunc_HasAny ? VM_MODE_HOOKED : 0u));
}

struct Registers {
  unsigned int objectId = 0;    // the current object of field accesses
  unsigned int variableId = 0;  // the current variable assignments write to
  unsigned int fieldId = 0;     // the current variable as a field of the current object, or 0
};

// The parameter index of a failing instruction, counted from the left of its source arguments.
void AdjustErrorArgument(unsigned int op) {
  int &arg = gScrVarPub.errorArgument;
  switch (op) {
    case OPC_LOCAL0_ARRAY_REF: case OPC_LOCAL_ARRAY_REF: case OPC_ARRAY_REF: case OPC_CLEAR_ARRAY_ELEMENT:
    case OPC_LOCAL_REF_BY_NAME:
      if (arg < 0) arg = 1;
      break;
    case OPC_EVAL_SELF_FIELD: case OPC_EVAL_FIELD: case OPC_CLEAR_FIELD: case OPC_SET_VARIABLE:
    case OPC_SET_SELF_FIELD: case OPC_INC: case OPC_DEC:
      arg = 0;
      break;
    case OPC_CALL_BUILTIN_0: case OPC_CALL_BUILTIN_1: case OPC_CALL_BUILTIN_2: case OPC_CALL_BUILTIN_3:
    case OPC_CALL_BUILTIN_4: case OPC_CALL_BUILTIN_5: case OPC_CALL_BUILTIN:
      if (arg > 0) arg = static_cast<int>(gScrVmPub.argCount) - arg + 1;
      break;
    case OPC_CALL_BUILTIN_METHOD_0: case OPC_CALL_BUILTIN_METHOD_1: case OPC_CALL_BUILTIN_METHOD_2:
    case OPC_CALL_BUILTIN_METHOD_3: case OPC_CALL_BUILTIN_METHOD_4: case OPC_CALL_BUILTIN_METHOD_5:
    case OPC_CALL_BUILTIN_METHOD:
      if (arg > 0) arg = static_cast<int>(gScrVmPub.argCount) - arg + 2;
      else if (arg == -1) arg = 1;
      break;
    default:
      break;
  }
}

// Leaves the stack as the failing instruction would have left it and sets the position to the
// instruction that follows it.
void RepairAfterError(unsigned int op, const char *opStart, Registers &r) {
  const char *next = opStart + 1 + Scr_OpcodeOperandSize(op);
  gFs.codePos = next;
  switch (op) {
    case OPC_EVAL_LOCAL_ARRAY: case OPC_EVAL_ARRAY:
      VM_DropTop();
      VM_DropTop();
      PushUndefined();
      break;
    case OPC_LOCAL0_ARRAY_REF: case OPC_LOCAL_ARRAY_REF: case OPC_ARRAY_REF:
      ClearScratchVariable();
      r.variableId = gScrVarPub.scratchVariable;
      r.fieldId = 0;
      VM_DropTop();
      break;
    case OPC_LOCAL_REF_BY_NAME:  // it consumes no value, so nothing is dropped
      ClearScratchVariable();
      r.variableId = gScrVarPub.scratchVariable;
      r.fieldId = 0;
      break;
    case OPC_CLEAR_ARRAY_ELEMENT: case OPC_WAIT:
      VM_DropTop();
      break;
    case OPC_SELF_OBJECT: case OPC_LOCAL_OBJECT:
      r.objectId = ScratchObject();
      break;
    case OPC_EVAL_SELF_FIELD: case OPC_EVAL_FIELD: case OPC_EVAL_LEVEL_FIELD: case OPC_EVAL_ANIM_FIELD:
      RemoveRefToValue(gFs.valueTop->type, gFs.valueTop->u);
      gFs.valueTop->type = VAR_UNDEFINED;
      gFs.valueTop->u.intValue = 0;
      break;
    case OPC_SELF_FIELD_REF: case OPC_FIELD_REF: case OPC_LEVEL_FIELD_REF: case OPC_ANIM_FIELD_REF:
      ClearScratchVariable();
      r.variableId = gScrVarPub.scratchVariable;
      r.fieldId = 0;
      break;
    case OPC_CLEAR_FIELD:
      gScrVmPub.argCount = 0;
      break;
    case OPC_CHECK_PARAMS_END:
      VM_DropDownTo(VAR_PRECODEPOS);
      gFs.valueTop->type = VAR_CODEPOS;
      break;
    case OPC_SET_VARIABLE: case OPC_SET_LOCAL0: case OPC_SET_LOCAL: case OPC_SET_LEVEL_FIELD:
    case OPC_SET_ANIM_FIELD:
      if (gScrVmPub.argCount) {
        VM_DropTop();
        gScrVmPub.argCount = 0;
      } else {
        --gFs.valueTop;
      }
      break;
    case OPC_SET_SELF_FIELD:
      VM_DropTop();
      gScrVmPub.argCount = 0;
      break;
    case OPC_CALL_BUILTIN_0: case OPC_CALL_BUILTIN_1: case OPC_CALL_BUILTIN_2: case OPC_CALL_BUILTIN_3:
    case OPC_CALL_BUILTIN_4: case OPC_CALL_BUILTIN_5: case OPC_CALL_BUILTIN:
    case OPC_CALL_BUILTIN_METHOD_0: case OPC_CALL_BUILTIN_METHOD_1: case OPC_CALL_BUILTIN_METHOD_2:
    case OPC_CALL_BUILTIN_METHOD_3: case OPC_CALL_BUILTIN_METHOD_4: case OPC_CALL_BUILTIN_METHOD_5:
    case OPC_CALL_BUILTIN_METHOD:
      // The native may have pushed results before it failed; they go with its arguments.
      gFs.valueTop = gScrVmPub.nativeTop;
      for (unsigned int i = 0; i < gScrVmPub.resultCount + gScrVmPub.argCount; ++i) VM_DropTop();
      gScrVmPub.resultCount = 0;
      gScrVmPub.argCount = 0;
      PushUndefined();
      break;
    case OPC_CALL_SCRIPT_NOARGS: case OPC_CALL_SCRIPT: case OPC_CALL_SCRIPT_METHOD:
    case OPC_CALL_SCRIPT_POINTER: case OPC_CALL_SCRIPT_METHOD_POINTER:
      VM_DropDownTo(VAR_PRECODEPOS);
      gFs.valueTop->type = VAR_UNDEFINED;
      gFs.valueTop->u.intValue = 0;
      break;
    case OPC_THREAD: case OPC_THREAD_METHOD: case OPC_THREAD_POINTER: case OPC_THREAD_METHOD_POINTER: {
      const char *countPos = opStart + 1 + (op == OPC_THREAD || op == OPC_THREAD_METHOD ? 4 : 0);
      const unsigned int n = ReadCode<uint32_t>(countPos);
      for (unsigned int i = 0; i < n; ++i) VM_DropTop();
      PushUndefined();
      break;
    }
    case OPC_CAST_FIELD_OBJECT:
      r.objectId = ScratchObject();
      --gFs.valueTop;
      break;
    case OPC_JUMP_IF_FALSE: case OPC_JUMP_IF_TRUE: case OPC_JUMP_IF_FALSE_KEEP: case OPC_JUMP_IF_TRUE_KEEP:
      VM_DropTop();
      break;
    case OPC_JUMP_BACK: {
      const char *pos = opStart + 1;
      const unsigned int back = ReadCode<uint16_t>(pos);
      gFs.codePos = next - back;
      break;
    }
    case OPC_BIT_OR: case OPC_BIT_XOR: case OPC_BIT_AND: case OPC_EQUAL: case OPC_NOT_EQUAL: case OPC_LESS:
    case OPC_GREATER: case OPC_LESS_EQUAL: case OPC_GREATER_EQUAL: case OPC_SHIFT_LEFT: case OPC_SHIFT_RIGHT:
    case OPC_ADD: case OPC_SUB: case OPC_MUL: case OPC_DIV: case OPC_MOD:
      VM_DropTop();
      break;
    case OPC_VECTOR:  // the cast left one undefined value where the three were
      gFs.valueTop -= 2;
      break;
    case OPC_WAITTILLMATCH: case OPC_WAITTILL: case OPC_ENDON:
      VM_DropTop();
      VM_DropTop();
      break;
    case OPC_NOTIFY:
      VM_DropDownTo(VAR_PRECODEPOS);
      --gFs.valueTop;
      break;
    case OPC_SWITCH: {
      const char *pos = opStart + 1;
      const int offset = ReadCode<int32_t>(pos);
      const char *table = pos + offset;
      const unsigned int count = ReadCode<uint16_t>(table);
      const char *end = table + SCR_SWITCH_ENTRY_SIZE * count;
      gFs.codePos = end;
      if (count) {
        const char *last = end - SCR_SWITCH_ENTRY_SIZE;
        if (ReadCode<uint32_t>(last) == 0) gFs.codePos = ReadPos(last);
      }
      VM_DropTop();
      break;
    }
    default:
      break;
  }
}

}  // namespace

void Scr_RestartLoopGuard() {
  gScrVmGlob.loopStartTime = Sys_Milliseconds();
  backJumpsUntilCheck = 0;
  callsUntilCheck = 0;
  callGuardTripped = false;
  loadingTripWarned = false;
}

void Scr_ResetTimeout() { Scr_RestartLoopGuard(); }

bool Scr_ScriptRuntimecheckInfiniteLoop() {
  if (LoopGuardPasses()) return false;
  Com_PrintError(CON_CHANNEL_SCRIPT_WARNING,
                 "script runtime error: potential infinite loop in script - killing thread (no map_rotate).\n");
  return true;
}

// Locals, constants, operators, conditions, jumps, parameters, script calls and returns, the bulk
// of every loop, expression and call, run in the threaded loop below with the code position,
// stack top and local slots held in locals of the loop; they are written back only where a callee
// may look at them or raise an error. Any other instruction, and any
// case of these that must raise an error, start a thread or end one, is handed whole (from its
// opcode byte) to the general switch, with the position and top written back first.
// Aligned to a cache line: where the linker happens to place the loop otherwise moves its steps
// across line boundaries, and with them the times of the benchmark's programs by up to 10 %.
[[gnu::aligned(64)]] unsigned int VM_ExecuteInternal() {
  RecoveryLevel level;
  Registers r;
  const char *opStart = gFs.codePos;
  // One dispatch table serves every entry of the loop, nested ones too: the loop's data are
  // reached through the register that holds the program's data base, so a jump through a table
  // of static storage costs the one instruction a table in the frame would, and an entry (each
  // callback, each thread resumed) copies nothing. handlerTable holds the threaded steps;
  // handlers is it as the steps' mode (VM_HandlerMode) changes it, and changes only with it.
  static const void *handlerTable[256];
  static const void *handlers[256];
  static uint8_t handlersMode = 0xff;  // none yet
  // An integer constant that the next instruction's integer operator takes as its right operand
  // is not pushed: the operator (numbers OPC_BIT_OR .. OPC_MOD) runs on it at once.
  constexpr unsigned int kConstOperators = OPC_MOD - OPC_BIT_OR + 1;
  static const void *constOperators[kConstOperators];
  if (!handlerTable[0]) {
    for (const void *&handler : handlerTable) handler = &&general;
    for (const void *&handler : constOperators) handler = &&push_const;
    constOperators[OPC_BIT_OR - OPC_BIT_OR] = &&const_bit_or;
    constOperators[OPC_BIT_XOR - OPC_BIT_OR] = &&const_bit_xor;
    constOperators[OPC_BIT_AND - OPC_BIT_OR] = &&const_bit_and;
    constOperators[OPC_EQUAL - OPC_BIT_OR] = &&const_equal;
    constOperators[OPC_NOT_EQUAL - OPC_BIT_OR] = &&const_not_equal;
    constOperators[OPC_LESS - OPC_BIT_OR] = &&const_less;
    constOperators[OPC_GREATER - OPC_BIT_OR] = &&const_greater;
    constOperators[OPC_LESS_EQUAL - OPC_BIT_OR] = &&const_less_equal;
    constOperators[OPC_GREATER_EQUAL - OPC_BIT_OR] = &&const_greater_equal;
    constOperators[OPC_SHIFT_LEFT - OPC_BIT_OR] = &&const_shift_left;
    constOperators[OPC_SHIFT_RIGHT - OPC_BIT_OR] = &&const_shift_right;
    constOperators[OPC_ADD - OPC_BIT_OR] = &&const_add;
    constOperators[OPC_SUB - OPC_BIT_OR] = &&const_sub;
    constOperators[OPC_MUL - OPC_BIT_OR] = &&const_mul;
    constOperators[OPC_MOD - OPC_BIT_OR] = &&const_mod;
    handlerTable[OPC_END] = &&end;
    handlerTable[OPC_RETURN] = &&ret;
    handlerTable[OPC_PUSH_UNDEFINED] = &&push_undefined;
    handlerTable[OPC_PUSH_ZERO] = &&push_zero;
    handlerTable[OPC_PUSH_BYTE] = &&push_byte;
    handlerTable[OPC_PUSH_NEG_BYTE] = &&push_neg_byte;
    handlerTable[OPC_PUSH_USHORT] = &&push_ushort;
    handlerTable[OPC_PUSH_NEG_USHORT] = &&push_neg_ushort;
    handlerTable[OPC_PUSH_INT] = &&push_int;
    handlerTable[OPC_PUSH_FLOAT] = &&push_float;
    handlerTable[OPC_PUSH_STRING] = &&push_string;
    handlerTable[OPC_PUSH_ISTRING] = &&push_istring;
    handlerTable[OPC_PUSH_ANIMATION] = &&push_animation;
    handlerTable[OPC_PUSH_FUNCTION] = &&push_function;
    handlerTable[OPC_CREATE_LOCAL] = &&create_local;
    handlerTable[OPC_CREATE_LOCAL_PARAM] = &&create_local;
    handlerTable[OPC_REMOVE_LOCALS] = &&remove_locals;
    handlerTable[OPC_EVAL_LOCAL_0] = &&eval_local_0;
    handlerTable[OPC_EVAL_LOCAL_1] = &&eval_local_1;
    handlerTable[OPC_EVAL_LOCAL_2] = &&eval_local_2;
    handlerTable[OPC_EVAL_LOCAL_3] = &&eval_local_3;
    handlerTable[OPC_EVAL_LOCAL_4] = &&eval_local_4;
    handlerTable[OPC_EVAL_LOCAL_5] = &&eval_local_5;
    handlerTable[OPC_EVAL_LOCAL] = &&eval_local;
    handlerTable[OPC_EVAL_LOCAL_ARRAY] = &&eval_local_array;
    handlerTable[OPC_LOCAL0_FROM_PARAM] = &&local0_from_param;
    handlerTable[OPC_LOCAL_FROM_PARAM] = &&local_from_param;
    handlerTable[OPC_LOCAL0_REF] = &&local0_ref;
    handlerTable[OPC_LOCAL_REF] = &&local_ref;
    handlerTable[OPC_LOCAL0_ARRAY_REF] = &&local0_array_ref;
    handlerTable[OPC_LOCAL_ARRAY_REF] = &&local_array_ref;
    handlerTable[OPC_ARRAY_REF] = &&array_ref;
    handlerTable[OPC_SET_VARIABLE] = &&set_variable;
    handlerTable[OPC_SET_LOCAL0] = &&set_local0;
    handlerTable[OPC_SET_LOCAL] = &&set_local;
    handlerTable[OPC_CHECK_PARAMS_END] = &&check_params_end;
    handlerTable[OPC_PRE_CALL] = &&pre_call;
    handlerTable[OPC_NOTIFY_MARKER] = &&pre_call;
    handlerTable[OPC_CALL_SCRIPT_NOARGS] = &&call_script_noargs;
    handlerTable[OPC_CALL_SCRIPT] = &&call_script;
    handlerTable[OPC_CALL_SCRIPT_POINTER] = &&call_script_pointer;
    handlerTable[OPC_CALL_SCRIPT_METHOD] = &&call_script_method;
    handlerTable[OPC_POP] = &&pop;
    handlerTable[OPC_BOOL_NOT] = &&bool_not;
    handlerTable[OPC_SIZE] = &&size;
    handlerTable[OPC_PUSH_SELF] = &&push_self;
    handlerTable[OPC_LOCAL_OBJECT] = &&local_object;
    handlerTable[OPC_EVAL_LEVEL_FIELD] = &&eval_level_field;
    handlerTable[OPC_EVAL_FIELD] = &&eval_field;
    handlerTable[OPC_EVAL_SELF_FIELD] = &&eval_field;
    handlerTable[OPC_CAST_BOOL] = &&cast_bool;
    handlerTable[OPC_JUMP_IF_FALSE_KEEP] = &&jump_if_keep;
    handlerTable[OPC_JUMP_IF_TRUE_KEEP] = &&jump_if_keep;
    handlerTable[OPC_JUMP_IF_FALSE] = &&jump_if_false;
    handlerTable[OPC_JUMP_IF_TRUE] = &&jump_if_true;
    handlerTable[OPC_JUMP] = &&jump;
    handlerTable[OPC_JUMP_BACK] = &&jump_back;
    handlerTable[OPC_INC] = &&inc;
    handlerTable[OPC_DEC] = &&inc;
    handlerTable[OPC_BIT_OR] = &&bit_or;
    handlerTable[OPC_BIT_XOR] = &&bit_xor;
    handlerTable[OPC_BIT_AND] = &&bit_and;
    handlerTable[OPC_EQUAL] = &&equal;
    handlerTable[OPC_NOT_EQUAL] = &&not_equal;
    handlerTable[OPC_LESS] = &&less;
    handlerTable[OPC_GREATER] = &&greater;
    handlerTable[OPC_LESS_EQUAL] = &&less_equal;
    handlerTable[OPC_GREATER_EQUAL] = &&greater_equal;
    handlerTable[OPC_SHIFT_LEFT] = &&shift_left;
    handlerTable[OPC_SHIFT_RIGHT] = &&shift_right;
    handlerTable[OPC_ADD] = &&add_entry;
    handlerTable[OPC_SUB] = &&sub;
    handlerTable[OPC_MUL] = &&mul;
    handlerTable[OPC_DIV] = &&binary_operator;
    handlerTable[OPC_MOD] = &&mod;
    handlerTable[OPC_NOP] = &&nop;
    handlerTable[OPC_PROF_BEGIN] = &&prof;
    handlerTable[OPC_PROF_END] = &&prof;
  }
  // The general steps (a test's mode) take these instructions whole, and every sum through the
  // operator function. The steps that enter or leave a function, or jump back, while a
  // replacement is registered go to the general switch, which comes back here before the next
  // fetch: the fetch hook then sees the position they reach, and the threaded steps need not look
  // at the flag. Both flags change only in natives, which the general switch runs, or between
  // runs; a nested entry that changes the table leaves it as its caller's next look would.
  static constexpr unsigned int kGeneralSteps[] = {
      OPC_CREATE_LOCAL, OPC_CREATE_LOCAL_PARAM, OPC_LOCAL0_FROM_PARAM, OPC_LOCAL_FROM_PARAM, OPC_CHECK_PARAMS_END,
      OPC_CALL_SCRIPT_NOARGS, OPC_CALL_SCRIPT, OPC_CALL_SCRIPT_POINTER, OPC_CALL_SCRIPT_METHOD, OPC_RETURN, OPC_END,
      OPC_REMOVE_LOCALS, OPC_EVAL_LOCAL_ARRAY, OPC_LOCAL0_ARRAY_REF, OPC_LOCAL_ARRAY_REF, OPC_ARRAY_REF, OPC_SIZE,
      OPC_PUSH_SELF, OPC_LOCAL_OBJECT, OPC_EVAL_LEVEL_FIELD, OPC_EVAL_FIELD, OPC_EVAL_SELF_FIELD, OPC_CAST_BOOL,
      OPC_JUMP_IF_FALSE_KEEP, OPC_JUMP_IF_TRUE_KEEP};
  static constexpr unsigned int kEntrySteps[] = {OPC_CALL_SCRIPT_NOARGS, OPC_CALL_SCRIPT, OPC_CALL_SCRIPT_POINTER,
                                                 OPC_CALL_SCRIPT_METHOD, OPC_RETURN, OPC_END, OPC_JUMP_BACK};
  // The last counting loop whose condition the back jump took (i < constant): where its back jump
  // is, its counter's index, the constant and where the condition goes. Only threaded steps run
  // while it is kept, and those never change code: every general step and error forgets it.
  struct CountedLoop {
    const char *jump = nullptr;  // the position past the OPC_JUMP_BACK opcode byte
    int index = 0;
    int limit = 0;
    const char *body = nullptr;  // past the condition's OPC_JUMP_IF_FALSE
    const char *exit = nullptr;  // where that jump goes
  } loop;
  for (unsigned int i = 1; gScrVmGlob.localSlots + i <= gScrVmPub.localSlotTop; ++i)
    localEntries[i] = gScrVmGlob.localSlots[i] ? Var_Child(gScrVmGlob.localSlots[i]) : &frameLocals[i];
  for (;;) {
    try {
      for (;;) {
        if (const uint8_t mode = VM_HandlerMode(); mode != handlersMode) {
          handlersMode = mode;
          std::memcpy(handlers, handlerTable, sizeof(handlers));
          if (mode & VM_MODE_GENERAL_STEPS) {
            for (const unsigned int op : kGeneralSteps) handlers[op] = &&general;
            handlers[OPC_ADD] = &&add_general;
          }
          if (mode & VM_MODE_HOOKED) {
            for (const unsigned int op : kEntrySteps) handlers[op] = &&general;
          }
        }
        // Replaced functions are caught where a function is entered: a call, a thread start or a
        // return comes back here first, and a back jump may reach a function's start, so the
        // fetch hook runs after those.
        if (ReplaceFunc_HasAny) {
          if (const char *replaced = VMExecute_OnFetch(gFs.codePos)) gFs.codePos = replaced;
        }
        loop.jump = nullptr;
        const char *pc = gFs.codePos;
        VariableValue *sp = gFs.valueTop;
        unsigned int *locals = gScrVmPub.localSlotTop;
        VariableValueInternal **entries = &localEntries[locals - gScrVmGlob.localSlots];
        // The pool stays where it is while scripts run.
        VariableValueInternal *const children = scrVarChildren;
        VariableValueInternal *const objects = scrVarObjects;
        const char *target;    // the function a call enters
        unsigned int selfId;   // and its self
        VariableValue result;  // a returning function's value
        int constant = 0;      // an integer constant read from the code
        const VariableValueInternal *counter;  // a counting loop's local, just stepped
        int counterIndex;                      // and its index
        VariableValueInternal *joinInto;       // a string local read for a join into itself

// A handler that leaves for the general switch does so before reading any operand: the
// instruction's start is then the byte before pc.
#define VM_NEXT() goto *handlers[static_cast<unsigned char>(*pc++)]
// Stores the registers where the pool's and string table's callees may look.
#define VM_STORE()     \
  do {                 \
    gFs.codePos = pc;  \
    gFs.valueTop = sp; \
  } while (0)
// Before a callee that may raise a script error: the registers, and the instruction's start for
// the recovery (pc is still just past the opcode byte).
#define VM_STORE_FOR_ERROR() \
  do {                       \
    opStart = pc - 1;        \
    VM_STORE();              \
  } while (0)
// An integer operator on the two top values; other pairs go to the operator functions.
#define VM_INT_BINARY(label, expr)                                            \
  label : if (sp->type == VAR_INTEGER && sp[-1].type == VAR_INTEGER) {        \
    const int a = sp[-1].u.intValue;                                          \
    const int b = sp->u.intValue;                                             \
    const unsigned int ua = static_cast<unsigned int>(a);                     \
    const unsigned int ub = static_cast<unsigned int>(b);                     \
    static_cast<void>(ua), static_cast<void>(ub);                             \
    sp[-1].u.intValue = (expr);                                               \
    --sp;                                                                     \
    VM_NEXT();                                                                \
  }                                                                           \
  goto binary_operator
// An integer comparison; the OPC_JUMP_IF_FALSE of a condition that follows it is taken at once,
// without the bool on the stack.
#define VM_INT_COMPARE_OR(label, expr, other)                                 \
  label : if (sp->type == VAR_INTEGER && sp[-1].type == VAR_INTEGER) {        \
    const int a = sp[-1].u.intValue;                                          \
    const int b = sp->u.intValue;                                             \
    if (static_cast<unsigned char>(*pc) == OPC_JUMP_IF_FALSE) {               \
      const unsigned int distance = ReadU16(pc + 1);                          \
      pc += 3;                                                                \
      sp -= 2;                                                                \
      if (!(expr)) pc += distance;                                            \
      VM_NEXT();                                                              \
    }                                                                         \
    sp[-1].u.intValue = (expr);                                               \
    --sp;                                                                     \
    VM_NEXT();                                                                \
  }                                                                           \
  goto other
#define VM_INT_COMPARE(label, expr) VM_INT_COMPARE_OR(label, expr, binary_operator)
// == and != go on to the pairs they compare by id before the operator functions.
#define VM_INT_EQUALITY(label, expr) VM_INT_COMPARE_OR(label, expr, equality_pair)
// Pushes a constant of the type read from the code.
#define VM_PUSH(label, valueType, field, expr) \
  label:                                       \
  ++sp;                                        \
  sp->type = (valueType);                      \
  sp->u.field = (expr);                        \
  VM_NEXT()
// Pushes the value of a local with a reference for the stack.
#define VM_EVAL_LOCAL(label, index)                                          \
  label : {                                                                  \
    VariableValueInternal *entry = entries[-static_cast<int>(index)];       \
    ++sp;                                                                    \
    sp->u = entry->w.u;                                                      \
    sp->type = static_cast<int>(entry->status & VAR_MASK);                   \
    if (Var_IsCounted(sp->type)) {                                           \
      if (sp->type == VAR_POINTER) {                                         \
        if (static_cast<unsigned char>(*pc) == OPC_SIZE) goto local_size;    \
        Var_AddRefToObject(objects, sp->u.pointerValue);                     \
      } else if (static_cast<unsigned char>(*pc) == OPC_PUSH_STRING) {       \
        joinInto = entry;                                                    \
        goto local_join;                                                     \
      } else {                                                               \
        AddRefToCountedValue(sp->type, sp->u);                               \
      }                                                                      \
    }                                                                        \
  }                                                                          \
  VM_NEXT()

// Pops the top into a variable. An uncounted old value is simply overwritten; a counted one is
// released after the store, with the registers written back: releasing may free objects.
#define VM_POP_INTO(entryExpr)                                                               \
  do {                                                                                       \
    VariableValueInternal *const into = (entryExpr);                                         \
    const unsigned int status = into->status;                                                \
    if (Var_IsCounted(static_cast<int>(status & VAR_MASK))) {                                \
      const VariableValue old = ReplaceChildValue(into, sp--);                               \
      VM_STORE();                                                                            \
      RemoveRefToCountedValue(old.type, old.u);                                              \
    } else {                                                                                 \
      into->w.u = sp->u;                                                                     \
      into->status = (status & ~VAR_MASK) | static_cast<unsigned int>(sp->type);             \
      --sp;                                                                                  \
    }                                                                                        \
  } while (0)

        VM_NEXT();
      VM_PUSH(push_undefined, VAR_UNDEFINED, intValue, 0);
// An integer constant read from the code. The operator that follows it runs on it and the int
// below it; anything else gets the constant pushed. Each push has its own copy of the test, so
// that the constant goes from the code to the stack without a stop in the frame.
#define VM_INT_CONSTANT(label, expr)                                                   \
  label : {                                                                            \
    const int value = (expr);                                                          \
    const unsigned int next = static_cast<unsigned int>(static_cast<unsigned char>(*pc) - OPC_BIT_OR); \
    if (next < kConstOperators && sp->type == VAR_INTEGER) {                           \
      constant = value;                                                                \
      goto *constOperators[next];                                                      \
    }                                                                                  \
    ++sp;                                                                              \
    sp->type = VAR_INTEGER;                                                            \
    sp->u.intValue = value;                                                            \
  }                                                                                    \
  VM_NEXT()
      VM_INT_CONSTANT(push_zero, 0);
      VM_INT_CONSTANT(push_byte, ReadCode<uint8_t>(pc));
      VM_INT_CONSTANT(push_neg_byte, -static_cast<int>(ReadCode<uint8_t>(pc)));
      VM_INT_CONSTANT(push_ushort, ReadCode<uint16_t>(pc));
      VM_INT_CONSTANT(push_neg_ushort, -static_cast<int>(ReadCode<uint16_t>(pc)));
      VM_INT_CONSTANT(push_int, ReadCode<int32_t>(pc));
      push_const:
        // A constant an operator step did not take after all.
        ++sp;
        sp->type = VAR_INTEGER;
        sp->u.intValue = constant;
        VM_NEXT();
      VM_PUSH(push_float, VAR_FLOAT, floatValue, ReadCode<float>(pc));
      VM_PUSH(push_animation, VAR_ANIMATION, intValue, ReadCode<int32_t>(pc));
      VM_PUSH(push_function, VAR_FUNCTION, codePosValue, ReadPos(pc));
      push_string:
        // A constant joined at once to the string below it (s + "ab") joins without a reference of
        // its own: the code holds the constant.
        if (static_cast<unsigned char>(pc[2]) == OPC_ADD && sp->type == VAR_STRING) goto join_constant;
      push_istring:
        ++sp;
        sp->type = static_cast<unsigned char>(pc[-1]) == OPC_PUSH_STRING ? VAR_STRING : VAR_ISTRING;
        sp->u.stringValue = ReadCode<uint16_t>(pc);
        SL_AddRefToString(static_cast<int>(sp->u.stringValue));
        VM_NEXT();
      create_local:
        // A new local (and, for a parameter, the argument bound to it unless none is left).
        if (locals >= gScrVmGlob.localSlots + SCR_VM_LOCAL_SLOTS) goto general;
        {
          const bool bind = static_cast<unsigned char>(pc[-1]) == OPC_CREATE_LOCAL_PARAM && sp->type != VAR_PRECODEPOS;
          const unsigned int name = ReadCode<uint16_t>(pc);
          *++entries = VM_NewFrameLocal(++locals, name, bind ? *sp-- : Var_Undefined());
          gScrVmPub.localSlotTop = locals;
          ++gFs.localCount;
        }
        VM_NEXT();
      remove_locals:
        VM_STORE_FOR_ERROR();
        {
          const unsigned int n = ReadCode<uint8_t>(pc);
          VM_RemoveLocals(n);
          locals -= n;
          entries -= n;
        }
        VM_NEXT();
      VM_EVAL_LOCAL(eval_local_0, 0);
      VM_EVAL_LOCAL(eval_local_1, 1);
      VM_EVAL_LOCAL(eval_local_2, 2);
      VM_EVAL_LOCAL(eval_local_3, 3);
      VM_EVAL_LOCAL(eval_local_4, 4);
      VM_EVAL_LOCAL(eval_local_5, 5);
      VM_EVAL_LOCAL(eval_local, ReadCode<uint8_t>(pc));
      local_join:
        // A string local followed by a constant: s = s + "ab" joins into the local at once (not in
        // the general steps, which join through the operator function); anything else takes the
        // stack's reference and goes on.
        if (sp->type == VAR_STRING && handlers[OPC_ADD] == &&add_entry) {
          gFs.codePos = pc;
          gFs.valueTop = sp - 1;  // the value read holds no reference
          if (const char *next = JoinIntoLocal(joinInto, pc, entries)) {
            --sp;
            pc = next;
            VM_NEXT();
          }
        }
        AddRefToCountedValue(sp->type, sp->u);
        VM_NEXT();
      local_size:
        // The size of an array held in a local (a.size): the local keeps the array alive, so the
        // size is read without a reference to it. Anything else takes its reference and goes on to
        // OPC_SIZE.
        if ((objects[sp->u.pointerValue].status & VAR_MASK) == VAR_ARRAY && handlers[OPC_SIZE] == &&size) {
          sp->type = VAR_INTEGER;
          sp->u.intValue = static_cast<int>(objects[sp->u.pointerValue].w.o.second);
          ++pc;
          VM_NEXT();
        }
        Var_AddRefToObject(objects, sp->u.pointerValue);
        VM_NEXT();
      eval_local_array:
        // An element of an array held in a local, by a valid integer index; the local keeps the
        // array alive, so it is read without taking a reference to the array.
        if (Var_ReadStoredElement(objects, entries[-static_cast<int>(static_cast<unsigned char>(*pc))], sp) ||
            Var_EvalArrayElementOf(entries[-static_cast<int>(static_cast<unsigned char>(*pc))], sp)) {
          ++pc;
          VM_NEXT();
        }
        goto general;
      local0_from_param:
        if (sp->type != VAR_PRECODEPOS) VM_POP_INTO(entries[0]);
        VM_NEXT();
      local_from_param:
        {
          const int index = ReadCode<uint8_t>(pc);
          if (sp->type != VAR_PRECODEPOS) VM_POP_INTO(entries[-index]);
        }
        VM_NEXT();
// The local as the current variable, a variable of the pool.
#define VM_POOLED_LOCAL_REF(index)  \
  do {                              \
    if (!locals[-(index)]) {        \
      VM_STORE_FOR_ERROR();         \
      VM_MoveFunctionLocalsToPool(); \
    }                               \
    r.variableId = locals[-(index)]; \
  } while (0)
// x++ and x-- on a local: the OPC_INC or OPC_DEC that follows runs here, and the local stays where
// it is. Otherwise the local becomes the current variable. A counter's step runs the back jump and
// the loop's condition itself unless the fetch hook is to see where the jump lands, or the general
// steps run (their dispatched jump and condition are what the fused ones are held to): in either
// mode the table is not the plain one.
#define VM_LOCAL_REF(label, indexExpr)                                                              \
  label : {                                                                                         \
    const int index = (indexExpr);                                                                  \
    if ((static_cast<unsigned char>(*pc) | 1) == OPC_DEC) {                                         \
      VariableValueInternal *entry = entries[-index];                                               \
      if ((entry->status & VAR_MASK) == VAR_INTEGER) {                                              \
        const unsigned int step = static_cast<unsigned char>(*pc) == OPC_INC ? 1u : ~0u;            \
        entry->w.u.intValue = static_cast<int>(static_cast<unsigned int>(entry->w.u.intValue) + step); \
        pc += 2;                                                                                    \
        /* The back jump and the loop's condition read no current variable: it is left as is. */   \
        if (static_cast<unsigned char>(*pc) == OPC_JUMP_BACK && !handlersMode) {                    \
          counter = entry;                                                                          \
          counterIndex = index;                                                                     \
          goto jump_back_counted;                                                                   \
        }                                                                                           \
        r.fieldId = 0;                                                                              \
        r.variableId = locals[-index];                                                              \
        VM_NEXT();                                                                                  \
      }                                                                                             \
    }                                                                                               \
    r.fieldId = 0;                                                                                  \
    VM_POOLED_LOCAL_REF(index);                                                                     \
  }                                                                                                 \
  VM_NEXT()
      VM_LOCAL_REF(local0_ref, 0);
      VM_LOCAL_REF(local_ref, ReadCode<uint8_t>(pc));
#undef VM_LOCAL_REF
// The array held by a local; the local becomes a variable of the pool.
#define VM_LOCAL_ARRAY_REF(label, indexExpr) \
  label : {                                  \
    const int index = (indexExpr);           \
    VM_POOLED_LOCAL_REF(index);              \
  }                                          \
  goto array_ref
      VM_LOCAL_ARRAY_REF(local0_array_ref, 0);
      VM_LOCAL_ARRAY_REF(local_array_ref, static_cast<unsigned char>(*pc));
#undef VM_LOCAL_ARRAY_REF
#undef VM_POOLED_LOCAL_REF
      array_ref:
        // An element by a valid integer index becomes the current variable, the array held by the
        // current variable made writable first (it may raise an error: the operand stays unread
        // until then); other indexes go to the general switch.
        if (sp->type != VAR_INTEGER || !IsValidArrayIndex(static_cast<unsigned int>(sp->u.intValue))) goto general;
        VM_STORE_FOR_ERROR();
        {
          // Followed by the store (a[i] = v), the element takes the value in the same step.
          const char *next = static_cast<unsigned char>(*opStart) == OPC_LOCAL_ARRAY_REF ? pc + 1 : pc;
          const int key = (sp--)->u.intValue;
          if (static_cast<unsigned char>(*next) == OPC_SET_VARIABLE) {
            if (Var_WriteStoredElement(children, objects, r.variableId, static_cast<unsigned int>(key), *sp)) {
              r.variableId = 0;  // a value in the array's store names no variable
              r.fieldId = 0;
              --sp;
              pc = next + 1;
              VM_NEXT();
            }
            if (const unsigned int element = Var_SetArrayElement(r.variableId, key, sp)) {
              // A value in the array's store names no variable: none is current after the store.
              r.variableId = element == SCR_ELEMENT_IN_STORE ? 0 : element;
              r.fieldId = 0;
              --sp;
              pc = next + 1;
              VM_NEXT();
            }
          }
          unsigned int element = Var_ArrayElementToWrite(r.variableId, key);
          if (!element) element = Scr_GetVarId(GetArrayVariableIndex(Scr_EvalArrayRef(r.variableId), key));
          r.variableId = element;
          r.fieldId = 0;
          if (static_cast<unsigned char>(*opStart) == OPC_LOCAL_ARRAY_REF) ++pc;
        }
        VM_NEXT();
      set_variable:
        // Into a variable; a field of an object (undefined removes it) and a native entity field
        // go to the general switch.
        if (r.fieldId || !r.variableId) goto general;
        VM_POP_INTO(PoolChild(children, r.variableId));
        VM_NEXT();
      set_local0:
        VM_POP_INTO(entries[0]);
        VM_NEXT();
      set_local:
        {
          const int index = ReadCode<uint8_t>(pc);
          VM_POP_INTO(entries[-index]);
        }
        VM_NEXT();
      check_params_end:
        if (sp->type != VAR_PRECODEPOS) goto general;
        sp->type = VAR_CODEPOS;
        VM_NEXT();
      pre_call:
        ++sp;
        sp->type = VAR_PRECODEPOS;
        sp->u.intValue = 0;
        VM_NEXT();
      call_script_noargs:
        // The depth error, and a turn of the loop guard that does not let the call go on, happen in
        // the general switch.
        if (gScrVmPub.callDepth > SCR_VM_MAX_CALL_DEPTH || (!callsUntilCheck && !CallGuardPasses())) goto general;
        ++sp;
        sp->type = VAR_PRECODEPOS;
        sp->u.intValue = 0;
        goto call_script_operand;
      call_script:
        if (gScrVmPub.callDepth > SCR_VM_MAX_CALL_DEPTH || (!callsUntilCheck && !CallGuardPasses())) goto general;
      call_script_operand:
        // Nothing from here to the callee's first step can fail: the instruction's start is not kept.
        target = ReadPos(pc);
        goto enter_on_self;
      call_script_pointer:
        if (gScrVmPub.callDepth > SCR_VM_MAX_CALL_DEPTH || sp->type != VAR_FUNCTION ||
            (!callsUntilCheck && !CallGuardPasses()))
          goto general;
        target = (sp--)->u.codePosValue;
      enter_on_self:
        // The caller's self, which the caller holds while the callee runs.
        selfId = VM_LAZY_BORROWED |
                 (VM_IsLazyLocal(gFs.localObject) ? VM_LazySelf(gFs.localObject) : Var_GetSelf(objects, gFs.localObject));
        goto enter_function;
      call_script_method:
        // The called-on object's reference goes to the new function as its self.
        if (gScrVmPub.callDepth > SCR_VM_MAX_CALL_DEPTH || sp->type != VAR_POINTER ||
            (!callsUntilCheck && !CallGuardPasses()))
          goto general;
        selfId = (sp--)->u.pointerValue;
        target = ReadPos(pc);
      enter_function:
        // The caller's frame keeps where it resumes; the callee's arguments lie above the marker.
        --callsUntilCheck;
        {
          // No local object yet: the frame holds self, and the reference to it of a method call.
          const unsigned int localId = VM_LAZY_LOCAL | selfId;
          ScrFrame *frame = gScrVmPub.currentFrame;
          frame->fs.codePos = pc;
          frame->fs.localCount = gFs.localCount;
          ++gScrVmPub.callDepth;
          gScrVmPub.currentFrame = ++frame;
          frame->fs.localObject = localId;
          gFs.localObject = localId;
          pc = target;
          // The prologue's parameters are bound here as OPC_CREATE_LOCAL_PARAM binds them, without
          // a dispatch each.
          unsigned int count = 0;
          {
            VariableValueInternal *entry = &frameLocals[locals - gScrVmGlob.localSlots];
            while (static_cast<unsigned char>(*pc) == OPC_CREATE_LOCAL_PARAM &&
                   locals < gScrVmGlob.localSlots + SCR_VM_LOCAL_SLOTS) {
              ++entry;
              const unsigned int name = ReadU16(pc + 1) << VAR_NAME_BIT_SHIFT;
              if (sp->type != VAR_PRECODEPOS) {
                entry->w.u = sp->u;
                entry->status = name | static_cast<unsigned int>(sp->type);
                --sp;
              } else {
                entry->w.u.intValue = 0;
                entry->status = name;
              }
              *++locals = 0;
              *++entries = entry;
              ++count;
              pc += 3;
            }
          }
          gScrVmPub.localSlotTop = locals;
          gFs.localCount = count;
          if (static_cast<unsigned char>(*pc) == OPC_CHECK_PARAMS_END && sp->type == VAR_PRECODEPOS) {
            sp->type = VAR_CODEPOS;
            ++pc;
          }
        }
        VM_NEXT();
// The return of a plain call (no local object, self borrowed from the caller) whose locals hold
// no reference and which left nothing above its frame marker but its value: the value takes the
// marker's place and the caller's frame is the running one again, nothing else to do. The return
// and the end of a function each have their own copy, so that neither asks which it is.
#define VM_PLAIN_RETURN(hasValue)                                                           \
  do {                                                                                      \
    constexpr unsigned int kPlain = VM_LAZY_LOCAL | VM_LAZY_BORROWED;                       \
    const unsigned int count = gFs.localCount;                                              \
    if ((gFs.localObject & kPlain) == kPlain && sp[-static_cast<int>(hasValue)].type == VAR_CODEPOS && \
        !VM_AnyCountedLocal(entries, count)) {                                              \
      if (hasValue) {                                                                       \
        sp[-1] = *sp;                                                                       \
        --sp;                                                                               \
      } else {                                                                              \
        *sp = Var_Undefined();                                                              \
      }                                                                                     \
      locals -= count;                                                                      \
      entries -= count;                                                                     \
      gScrVmPub.localSlotTop = locals;                                                      \
      --gScrVmPub.callDepth;                                                                \
      const ScrFrame *const caller = --gScrVmPub.currentFrame;                              \
      pc = caller->fs.codePos;                                                              \
      gFs.localCount = caller->fs.localCount;                                               \
      gFs.localObject = caller->fs.localObject;                                             \
      VM_NEXT();                                                                            \
    }                                                                                       \
  } while (0)
      ret:
        VM_PLAIN_RETURN(true);
        goto return_any;
      end:
        VM_PLAIN_RETURN(false);
      return_any:
#undef VM_PLAIN_RETURN
        // A return to the calling function of the same thread; the end of a thread goes to the
        // general switch.
        {
          const unsigned int localId = gFs.localObject;
          const bool hasValue = static_cast<unsigned char>(pc[-1]) == OPC_RETURN;
          // A function without a local object has its caller in the frame below; otherwise the
          // running function's object is in use, and its type alone says whether it has a caller.
          const bool lazy = VM_IsLazyLocal(localId);
          unsigned int parentId;
          if (lazy) {
            parentId = gScrVmPub.currentFrame[-1].fs.localObject;
          } else {
            const unsigned int status = objects[localId].status;
            if ((status & VAR_MASK) != VAR_CHILD_THREAD) goto general;
            parentId = status >> VAR_NAME_BIT_SHIFT;
          }
          const ScrFrame *frame;
          if (sp[-static_cast<int>(hasValue)].type == VAR_CODEPOS && (lazy || !objects[localId].w.o.refCount)) {
            // Nothing left above the frame marker and nothing else holding the local object: the
            // value takes the marker's place, and the object is killed and freed in one step, as
            // the two steps below would leave it (without one, the frame's reference to self goes).
            if (hasValue) {
              sp[-1] = *sp;
              --sp;
            } else {
              *sp = Var_Undefined();
            }
            // A plain call's locals without a reference (most often) leave nothing to release, and
            // nothing is called that looks at the registers.
            constexpr unsigned int kPlainCall = VM_LAZY_LOCAL | VM_LAZY_BORROWED;
            if ((localId & kPlainCall) != kPlainCall || VM_AnyCountedLocal(entries, gFs.localCount)) {
              VM_STORE();
              VM_ReleaseCountedFrameLocals(locals, entries, gFs.localCount);
              if (!lazy) {
                Var_EndUnreferencedThread(objects, children, localId);
              } else if (!(localId & VM_LAZY_BORROWED)) {
                Var_RemoveRefToObject(objects, VM_LazySelf(localId));
              }
            }
            locals -= gFs.localCount;
            entries -= gFs.localCount;
            gScrVmPub.localSlotTop = locals;
            --gScrVmPub.callDepth;
            frame = --gScrVmPub.currentFrame;
          } else {
            // The locals and the values above the frame marker go, then the local object (or,
            // without one, the frame's reference to self).
            opStart = pc - 1;
            if (hasValue) {
              result = *sp--;
            } else {
              result = Var_Undefined();
            }
            VM_STORE();
            VM_ReleaseCountedFrameLocals(locals, entries, gFs.localCount);
            if (!lazy) Scr_KillThread(localId);
            locals -= gFs.localCount;
            entries -= gFs.localCount;
            gScrVmPub.localSlotTop = locals;
            if (sp->type != VAR_CODEPOS) {
              VM_DropDownTo(VAR_CODEPOS);
              sp = gFs.valueTop;
            }
            --gScrVmPub.callDepth;
            frame = --gScrVmPub.currentFrame;
            *sp = result;
            if (lazy) {
              if (!(localId & VM_LAZY_BORROWED)) Var_RemoveRefToObject(objects, VM_LazySelf(localId));
            } else {
              RemoveRefToObject(localId);
            }
          }
          pc = frame->fs.codePos;
          gFs.localCount = frame->fs.localCount;
          gFs.localObject = parentId;
        }
        VM_NEXT();
      pop:
        if (Var_IsCounted(sp->type)) {
          VM_STORE();
          RemoveRefToCountedValue(sp->type, sp->u);
        }
        --sp;
        VM_NEXT();
      push_self:
        // The thread's self with a reference for the stack. A plain call's self is read from its
        // frame: its local object is made only by the next general step, as the calls' steps
        // leave it.
        {
          const unsigned int localId = gFs.localObject;
          const unsigned int selfId = VM_IsLazyLocal(localId) ? VM_LazySelf(localId) : Var_GetSelf(objects, localId);
          Var_AddRefToObject(objects, selfId);
          ++sp;
          sp->type = VAR_POINTER;
          sp->u.pointerValue = selfId;
        }
        VM_NEXT();
      local_object:
        // The struct or entity a local holds, for a field of it (other.health); any other value
        // goes to the general step and its error.
        {
          const VariableValueInternal *entry = entries[-static_cast<int>(static_cast<unsigned char>(*pc))];
          if ((entry->status & VAR_MASK) != VAR_POINTER || Var_ObjectType(entry->w.u.pointerValue) > VAR_ENTITY)
            goto general;
          r.objectId = entry->w.u.pointerValue;
          ++pc;
        }
        VM_NEXT();
      eval_level_field:
        // level.name: its value with a reference, or undefined where the level has no such field.
        {
          const unsigned int id = FindVariable(gScrVarPub.levelObject, ReadCode<uint16_t>(pc));
          ++sp;
          *sp = id ? Var_EvalChild(id) : Var_Undefined();
        }
        VM_NEXT();
      eval_field:
        // A field of the object the last step named, or of self: its value with a reference, or
        // undefined. An entity's field may come from a getter that raises an error: the registers
        // are written back as the general step leaves them, and a plain call's frame (whose local
        // object an error's report needs) takes the general step.
        if (VM_IsLazyLocal(gFs.localObject)) goto general;
        {
          unsigned int objectId = r.objectId;
          if (static_cast<unsigned char>(pc[-1]) == OPC_EVAL_SELF_FIELD) {
            objectId = Var_GetSelf(objects, gFs.localObject);
            if (Var_ObjectType(objectId) >= VAR_ARRAY) goto general;
            r.objectId = objectId;
          }
          opStart = pc - 1;
          const unsigned int name = ReadCode<uint16_t>(pc);
          ++sp;
          *sp = Var_Undefined();
          VM_STORE();
          Scr_FindVariableFieldInto(sp, objectId, name);
        }
        VM_NEXT();
      cast_bool:
        // An int or a float becomes 0 or 1 as the cast makes it (a NaN counts as true); anything
        // else is the cast's error, in the general step.
        if (sp->type == VAR_INTEGER) {
          sp->u.intValue = sp->u.intValue != 0;
          VM_NEXT();
        }
        if (sp->type != VAR_FLOAT) goto general;
        {
          const bool value = !(sp->u.floatValue == 0.0f);
          sp->type = VAR_INTEGER;
          sp->u.intValue = value;
        }
        VM_NEXT();
      jump_if_keep:
        // The left side of && and || as an int: cast to 0 or 1, kept where the jump is taken and
        // popped where the right side follows.
        if (sp->type != VAR_INTEGER) goto general;
        {
          const bool onTrue = static_cast<unsigned char>(pc[-1]) == OPC_JUMP_IF_TRUE_KEEP;
          const bool value = sp->u.intValue != 0;
          const unsigned int distance = ReadCode<uint16_t>(pc);
          if (value == onTrue) {
            sp->u.intValue = value;
            pc += distance;
          } else {
            --sp;
          }
        }
        VM_NEXT();
      size:
        // An array's size, read before the stack's reference to it goes; anything else goes to the
        // general switch.
        if (sp->type != VAR_POINTER || Var_ObjectType(sp->u.pointerValue) != VAR_ARRAY) goto general;
        {
          const unsigned int id = sp->u.pointerValue;
          VariableValueInternal *array = &objects[id];
          sp->type = VAR_INTEGER;
          sp->u.intValue = static_cast<int>(array->w.o.second);
          // Most often the array is also held where it was read from: only the count drops.
          if (array->w.o.refCount) {
            --array->w.o.refCount;
            VM_NEXT();
          }
          VM_STORE();
          RemoveRefToObject(id);
        }
        VM_NEXT();
      bool_not:
        if (sp->type != VAR_INTEGER) goto general;
        sp->u.intValue = !sp->u.intValue;
        VM_NEXT();
      jump_if_false:
        if (sp->type != VAR_INTEGER) goto general;
        {
          const unsigned int distance = ReadCode<uint16_t>(pc);
          if (!(sp--)->u.intValue) pc += distance;
        }
        VM_NEXT();
      jump_if_true:
        if (sp->type != VAR_INTEGER) goto general;
        {
          const unsigned int distance = ReadCode<uint16_t>(pc);
          if ((sp--)->u.intValue) pc += distance;
        }
        VM_NEXT();
      jump:
        {
          const int offset = ReadCode<int32_t>(pc);
          pc += offset;
        }
        VM_NEXT();
      jump_back_counted:
        // The back jump of a for loop right after its counter's step, without a dispatch (unless
        // the fetch hook is to see where it lands). Where the loop's condition compares that
        // counter with an integer constant (i < 10), the condition and its jump run here too.
        // The guard's turn is the plain back jump's, once in its many jumps (its condition then
        // takes its dispatched steps): a call here would keep the loop's values in the frame.
        ++pc;
        if (!backJumpsUntilCheck) goto jump_back;
        --backJumpsUntilCheck;
        if (pc == loop.jump && counterIndex == loop.index) {
          // Two dispatches, not a select: the next fetch must not wait on the counter's value.
          if (__builtin_expect(counter->w.u.intValue < loop.limit, 1)) {
            pc = loop.body;
            VM_NEXT();
          }
          pc = loop.exit;
          VM_NEXT();
        }
        {
          const char *const jumpPos = pc;
          const unsigned int distance = ReadCode<uint16_t>(pc);
          pc -= distance;
          loop.jump = jumpPos;
        }
        loop.index = -1;  // kept only once the condition below is seen
        if (counterIndex <= 5 && static_cast<unsigned char>(pc[0]) == OPC_EVAL_LOCAL_0 + counterIndex) {
          const unsigned int push = static_cast<unsigned char>(pc[1]);
          const char *op;
          int limit;
          if (push == OPC_PUSH_BYTE) {
            limit = static_cast<unsigned char>(pc[2]);
            op = pc + 3;
          } else if (push == OPC_PUSH_USHORT) {
            limit = static_cast<int>(ReadU16(pc + 2));
            op = pc + 4;
          } else if (push == OPC_PUSH_INT) {
            std::memcpy(&limit, pc + 2, sizeof(limit));
            op = pc + 6;
          } else {
            VM_NEXT();
          }
          if (static_cast<unsigned char>(op[0]) == OPC_LESS && static_cast<unsigned char>(op[1]) == OPC_JUMP_IF_FALSE) {
            loop.index = counterIndex;
            loop.limit = limit;
            loop.body = op + 4;
            loop.exit = op + 4 + ReadU16(op + 2);
            pc = counter->w.u.intValue < limit ? loop.body : loop.exit;
          }
        }
        VM_NEXT();
      jump_back:
        // A turn of the loop guard that does not let the jump go on happens in the general switch.
        if (!backJumpsUntilCheck && !BackJumpGuardPasses()) goto general;
        --backJumpsUntilCheck;
        {
          const unsigned int distance = ReadCode<uint16_t>(pc);
          pc -= distance;
        }
        VM_NEXT();
      inc:
        // A counter in a variable (not a native entity field) steps in place; ints wrap. The
        // OPC_SET_VARIABLE that follows is skipped: the value is already stored.
        if (r.variableId) {
          VariableValueInternal *entry = PoolChild(children, r.variableId);
          if ((entry->status & VAR_MASK) == VAR_INTEGER) {
            const unsigned int step = static_cast<unsigned char>(pc[-1]) == OPC_INC ? 1u : ~0u;
            entry->w.u.intValue = static_cast<int>(static_cast<unsigned int>(entry->w.u.intValue) + step);
            ++pc;
            VM_NEXT();
          }
        }
        goto general;
// The integer operators as both forms compute them: 32-bit wrap, shift counts modulo 32.
#define VM_INT_OPERATORS(BINARY, COMPARE, EQUALITY)           \
  BINARY(bit_or, a | b);                                      \
  BINARY(bit_xor, a ^ b);                                     \
  BINARY(bit_and, a & b);                                     \
  EQUALITY(equal, a == b);                                    \
  EQUALITY(not_equal, a != b);                                \
  COMPARE(less, a < b);                                       \
  COMPARE(greater, a > b);                                    \
  COMPARE(less_equal, a <= b);                                \
  COMPARE(greater_equal, a >= b);                             \
  BINARY(shift_left, static_cast<int>(ua << (b & 31)));       \
  BINARY(shift_right, a >> (b & 31));                         \
  BINARY(add, static_cast<int>(ua + ub));                     \
  BINARY(sub, static_cast<int>(ua - ub));                     \
  BINARY(mul, static_cast<int>(ua * ub))
      VM_INT_OPERATORS(VM_INT_BINARY, VM_INT_COMPARE, VM_INT_EQUALITY);
      add_entry:
        if (static_cast<unsigned char>(*pc) == OPC_SET_LOCAL && sp->type == VAR_INTEGER && sp[-1].type == VAR_INTEGER)
          goto add_to_local;
        if (sp->type == VAR_STRING && sp[-1].type == VAR_STRING) goto add_strings;
      add_on_stack:
        goto add;
      add_to_local:
        // A sum stored into a local (x = x + y, x += y) goes there at once, over an uncounted value.
        {
          const int index = static_cast<unsigned char>(pc[1]);
          VariableValueInternal *into = entries[-index];
          const unsigned int status = into->status;
          if (Var_IsCounted(static_cast<int>(status & VAR_MASK))) goto add_on_stack;
          into->w.u.intValue = static_cast<int>(static_cast<unsigned int>(sp[-1].u.intValue) + static_cast<unsigned int>(sp->u.intValue));
          into->status = (status & ~VAR_MASK) | VAR_INTEGER;
          sp -= 2;
          pc += 2;
        }
        VM_NEXT();
// The integer operator on the int on top and the constant, which stays off the stack; the
// operator's byte is skipped.
#define VM_CONST_BINARY(name, expr)                              \
  const_##name : {                                                      \
    const int a = sp->u.intValue;                                \
    const int b = constant;                                      \
    const unsigned int ua = static_cast<unsigned int>(a);        \
    const unsigned int ub = static_cast<unsigned int>(b);        \
    static_cast<void>(ua), static_cast<void>(ub);                \
    sp->u.intValue = (expr);                                     \
    ++pc;                                                        \
  }                                                              \
  VM_NEXT()
// The comparison, and the condition's jump when one follows it.
#define VM_CONST_COMPARE(name, expr)                             \
  const_##name : {                                                      \
    const int a = sp->u.intValue;                                \
    const int b = constant;                                      \
    if (static_cast<unsigned char>(pc[1]) == OPC_JUMP_IF_FALSE) { \
      const unsigned int distance = ReadU16(pc + 2);             \
      pc += 4;                                                   \
      --sp;                                                      \
      if (!(expr)) pc += distance;                               \
      VM_NEXT();                                                 \
    }                                                            \
    sp->u.intValue = (expr);                                     \
    ++pc;                                                        \
  }                                                              \
  VM_NEXT()
      VM_INT_OPERATORS(VM_CONST_BINARY, VM_CONST_COMPARE, VM_CONST_COMPARE);
      const_mod:
        // A modulo by 0 or -1 is pushed for the operator function (its error; INT_MIN % -1).
        if (constant == 0 || constant == -1) goto push_const;
        sp->u.intValue %= constant;
        ++pc;
        VM_NEXT();
      mod:
        // A modulo by 0 or -1 goes through the operator function (its error; INT_MIN % -1).
        if (sp->type == VAR_INTEGER && sp[-1].type == VAR_INTEGER && sp->u.intValue != 0 && sp->u.intValue != -1) {
          sp[-1].u.intValue %= sp->u.intValue;
          --sp;
          VM_NEXT();
        }
      binary_operator:
        // Other pairs of one of the binary operators: floats as the operator functions compute
        // them, the rest through those functions (their errors included).
        VM_STORE_FOR_ERROR();
        {
          const unsigned int op = static_cast<unsigned char>(pc[-1]);
          if (!EvalFloatOperator(op, sp - 1, sp)) Scr_EvalBinaryOperator(static_cast<int>(op), sp - 1, sp);
          --sp;
        }
        VM_NEXT();
      equality_pair:
        // Two strings, or two objects neither of which is an array, are equal when their ids are,
        // and two undefined values always; each operand's reference goes, the first's first, as
        // the operator function lets them go, and a condition's jump that follows is taken at
        // once. Every other pair (and every pair in the general steps' mode, which holds these to
        // the function) goes to the function, with its errors.
        {
          const int type = sp->type;
          if (type != sp[-1].type || handlers[OPC_ADD] != &&add_entry) goto binary_operator;
          bool same;
          if (type == VAR_STRING) {
            same = sp[-1].u.stringValue == sp->u.stringValue;
            SL_RemoveRefToString(static_cast<int>(sp[-1].u.stringValue));
            SL_RemoveRefToString(static_cast<int>(sp->u.stringValue));
          } else if (type == VAR_POINTER) {
            const unsigned int first = sp[-1].u.pointerValue;
            const unsigned int second = sp->u.pointerValue;
            if (Var_ObjectType(first) == VAR_ARRAY || Var_ObjectType(second) == VAR_ARRAY) goto binary_operator;
            same = first == second;
            VM_STORE();  // a last reference frees its object
            Var_RemoveRefToObject(objects, first);
            Var_RemoveRefToObject(objects, second);
          } else if (type == VAR_UNDEFINED) {
            same = true;
          } else {
            goto binary_operator;
          }
          const bool result = same == (static_cast<unsigned char>(pc[-1]) == OPC_EQUAL);
          if (static_cast<unsigned char>(*pc) == OPC_JUMP_IF_FALSE) {
            const unsigned int distance = ReadU16(pc + 1);
            pc += 3;
            sp -= 2;
            if (!result) pc += distance;
            VM_NEXT();
          }
          --sp;
          sp->type = VAR_INTEGER;
          sp->u.intValue = result;
        }
        VM_NEXT();
      add_strings:
        {
          // Two strings joined, as the operator function joins them; a join that would be too long
          // goes on to it, and it reports the error.
          VM_STORE_FOR_ERROR();
          const char *next = JoinStrings(sp, false, 0, pc, entries);
          if (next) {
            sp -= next == pc ? 1 : 2;
            pc = next;
            VM_NEXT();
          }
        }
        goto add;
      join_constant:
        // The steps of general mode join through the operator function; a join that would be too
        // long pushes the constant, and the join on the stack goes on to the operator's error.
        if (handlers[OPC_ADD] == &&add_entry) {
          VM_STORE();
          const char *after = pc + 3;  // past the operand and the OPC_ADD
          const char *next = JoinStrings(sp, true, ReadU16(pc), after, entries);
          if (next) {
            if (next != after) --sp;
            pc = next;
            VM_NEXT();
          }
        }
        goto push_istring;
      add_general:
        // The general steps: every sum through the operator function.
        VM_STORE_FOR_ERROR();
        Scr_EvalBinaryOperator(OPC_ADD, sp - 1, sp);
        --sp;
        VM_NEXT();
      nop:
        VM_NEXT();
      prof:
        ++pc;
        VM_NEXT();
#undef VM_POP_INTO
#undef VM_INT_OPERATORS
#undef VM_INT_CONSTANT
#undef VM_CONST_COMPARE
#undef VM_CONST_BINARY
#undef VM_EVAL_LOCAL
#undef VM_INT_COMPARE
#undef VM_INT_COMPARE_OR
#undef VM_INT_EQUALITY
#undef VM_INT_BINARY
#undef VM_PUSH
#undef VM_STORE_FOR_ERROR
#undef VM_STORE
#undef VM_NEXT

      general:
        opStart = pc - 1;
        const unsigned int op = static_cast<unsigned char>(*opStart);
        gFs.codePos = pc;
        gFs.valueTop = sp;
        if (VM_IsLazyLocal(gFs.localObject)) VM_MakeLocalObjects();
        const char *&pos = gFs.codePos;
        VariableValue *&top = gFs.valueTop;
// The loop guard's turn at a call or thread start, before anything is popped: a killed thread's
// values all go, and a guard error ends the map.
#define VM_CALL_GUARD()                             \
  {                                                 \
    bool killed;                                    \
    if (CallGuard(&killed)) return gFs.localObject; \
    if (killed) break;                              \
  }
        switch (op) {
          case OPC_END:
            if (VM_ReturnFromFunction(false)) return gFs.localObject;
            break;
          case OPC_RETURN:
            if (VM_ReturnFromFunction(true)) return gFs.localObject;
            break;
          case OPC_PUSH_VECTOR: {
            // The three floats follow the opcode unaligned (code is packed), and every reader of a
            // vector loads its floats directly, which C++ allows only aligned: the constant is
            // copied into a counted vector instead of being read in place.
            float v[3];
            std::memcpy(v, pos, sizeof(v));
            pos += sizeof(v);
            ++top;
            top->type = VAR_VECTOR;
            top->u.vectorValue = Scr_AllocVector(v);
            break;
          }
          case OPC_LEVEL_OBJECT:
            r.objectId = gScrVarPub.levelObject;
            break;
          case OPC_ANIM_OBJECT:
            r.objectId = gScrVarPub.animObject;
            break;
          case OPC_PUSH_SELF: {
            unsigned int selfId = Scr_GetSelf(gFs.localObject);
            AddRefToObject(selfId);
            Push(PointerValue(selfId));
            break;
          }
          case OPC_PUSH_LEVEL:
            AddRefToObject(gScrVarPub.levelObject);
            Push(PointerValue(gScrVarPub.levelObject));
            break;
          case OPC_PUSH_GAME:
            PushVariable(gScrVarPub.gameVariable);
            break;
          case OPC_PUSH_ANIM:
            AddRefToObject(gScrVarPub.animObject);
            Push(PointerValue(gScrVarPub.animObject));
            break;
          case OPC_GAME_REF:
            r.variableId = gScrVarPub.gameVariable;
            r.fieldId = 0;
            break;
          case OPC_CREATE_LOCAL:
          case OPC_CREATE_LOCAL_PARAM: {
            const unsigned int name = ReadCode<uint16_t>(pos);
            if (gScrVmPub.localSlotTop >= gScrVmGlob.localSlots + SCR_VM_LOCAL_SLOTS)
              Scr_TerminalError("script local variable slots exhausted");
            const bool bind = op == OPC_CREATE_LOCAL_PARAM && top->type != VAR_PRECODEPOS;
            VM_NewFrameLocal(++gScrVmPub.localSlotTop, name, bind ? *top-- : Var_Undefined());
            ++gFs.localCount;
            break;
          }
          case OPC_REMOVE_LOCALS: {
            VM_RemoveLocals(ReadCode<uint8_t>(pos));
            break;
          }
          case OPC_EVAL_LOCAL_ARRAY:
            Push(LocalValue(ReadCode<uint8_t>(pos)));
            Scr_EvalArray(top, top - 1);
            --top;
            break;
          case OPC_EVAL_ARRAY:
            Scr_EvalArray(top, top - 1);
            --top;
            break;
          case OPC_LOCAL0_ARRAY_REF:
          case OPC_LOCAL_ARRAY_REF:
          case OPC_ARRAY_REF: {
            if (op == OPC_LOCAL0_ARRAY_REF) r.variableId = PooledLocal(0);
            if (op == OPC_LOCAL_ARRAY_REF) r.variableId = PooledLocal(ReadCode<uint8_t>(pos));
            // a[i] = v into the array's value store, as the threaded step stores it.
            if (top->type == VAR_INTEGER && IsValidArrayIndex(static_cast<unsigned int>(top->u.intValue)) &&
                static_cast<unsigned char>(*pos) == OPC_SET_VARIABLE &&
                Var_StoreArrayElement(r.variableId, top->u.intValue, top - 1)) {
              r.variableId = 0;
              r.fieldId = 0;
              top -= 2;
              ++pos;
              break;
            }
            const unsigned int arrayId = Scr_EvalArrayRef(r.variableId);
            if (top->type == VAR_INTEGER) {
              if (!IsValidArrayIndex(static_cast<unsigned int>(top->u.intValue)))
                VM_Error(0, va("array index %d out of range", top->u.intValue));
              r.variableId = Scr_GetVarId(GetArrayVariableIndex(arrayId, top->u.intValue));
            } else if (top->type == VAR_STRING) {
              r.variableId = Scr_GetVarId(GetVariableIndexInternal(arrayId, top->u.stringValue));
              SL_RemoveRefToString(static_cast<int>(top->u.stringValue));
            } else {
              VM_Error(0, va("%s is not an array index", ObjectTypeName(*top)));
            }
            r.fieldId = 0;
            --top;
            break;
          }
          case OPC_CLEAR_ARRAY_ELEMENT:
            ClearArray(r.variableId, top);
            --top;
            break;
          case OPC_PUSH_EMPTY_ARRAY:
            Push(PointerValue(Scr_AllocArray()));
            break;
          case OPC_SELF_OBJECT: {
            const unsigned int selfId = Scr_GetSelf(gFs.localObject);
            if (!IsFieldObject(selfId)) VM_Error(0, va("%s is not an object", var_typename[Scr_GetObjectType(selfId)]));
            r.objectId = selfId;
            break;
          }
          case OPC_EVAL_LEVEL_FIELD:
          case OPC_EVAL_ANIM_FIELD: {
            const unsigned int objectId = op == OPC_EVAL_LEVEL_FIELD ? gScrVarPub.levelObject : gScrVarPub.animObject;
            const unsigned int id = FindVariable(objectId, ReadCode<uint16_t>(pos));
            if (id) {
              PushVariable(id);
            } else {
              PushUndefined();
            }
            break;
          }
          case OPC_EVAL_SELF_FIELD:
          case OPC_EVAL_FIELD: {
            const unsigned int name = ReadCode<uint16_t>(pos);
            PushUndefined();
            if (op == OPC_EVAL_SELF_FIELD) {
              const unsigned int selfId = Scr_GetSelf(gFs.localObject);
              if (!IsFieldObject(selfId)) VM_Error(0, va("%s is not an object", var_typename[Scr_GetObjectType(selfId)]));
              r.objectId = selfId;
            }
            Scr_FindVariableFieldInto(top, r.objectId, name);
            break;
          }
          case OPC_LEVEL_FIELD_REF:
          case OPC_ANIM_FIELD_REF:
          case OPC_SELF_FIELD_REF:
          case OPC_FIELD_REF:
          case OPC_SET_LEVEL_FIELD:
          case OPC_SET_ANIM_FIELD:
          case OPC_SET_SELF_FIELD: {
            const unsigned int name = ReadCode<uint16_t>(pos);
            if (op == OPC_LEVEL_FIELD_REF || op == OPC_SET_LEVEL_FIELD) r.objectId = gScrVarPub.levelObject;
            if (op == OPC_ANIM_FIELD_REF || op == OPC_SET_ANIM_FIELD) r.objectId = gScrVarPub.animObject;
            if (op == OPC_SELF_FIELD_REF || op == OPC_SET_SELF_FIELD) {
              const unsigned int selfId = Scr_GetSelf(gFs.localObject);
              if (!IsFieldObject(selfId)) VM_Error(0, va("%s is not an object", var_typename[Scr_GetObjectType(selfId)]));
              r.objectId = selfId;
            }
            if (op == OPC_SET_LEVEL_FIELD || op == OPC_SET_ANIM_FIELD) {
              SetVariableValue(GetVariable(r.objectId, name), top--);
              break;
            }
            r.fieldId = Scr_GetVariableFieldIndex(r.objectId, name);
            r.variableId = r.fieldId;
            if (op != OPC_SET_SELF_FIELD) break;
            [[fallthrough]];
          }
          case OPC_SET_VARIABLE:
            if (!r.fieldId) {
              SetVariableFieldValue(r.variableId, top);
            } else if (top->type == VAR_UNDEFINED) {
              RemoveVariableValue(r.objectId, Var_ChildPosition(r.objectId, r.fieldId));
              r.fieldId = 0;
              r.variableId = 0;
            } else {
              SetVariableValue(r.fieldId, top);
            }
            --top;
            break;
          case OPC_CLEAR_FIELD:
            ClearVariableField(r.objectId, ReadCode<uint16_t>(pos), top + 1);
            break;
          case OPC_LOCAL0_FROM_PARAM:
            if (top->type != VAR_PRECODEPOS) SetLocal(0, top--);
            break;
          case OPC_LOCAL_FROM_PARAM: {
            const int index = ReadCode<uint8_t>(pos);
            if (top->type != VAR_PRECODEPOS) SetLocal(index, top--);
            break;
          }
          case OPC_LOCAL_FROM_NOTIFY: {
            const int index = ReadCode<uint8_t>(pos);
            if (top->type == VAR_CODEPOS) {
              VariableValue undefined = Var_Undefined();
              SetLocal(index, &undefined);
            } else {
              SetLocal(index, top--);
            }
            break;
          }
          case OPC_CLEAR_NOTIFY_VALUES:
            VM_DropDownTo(VAR_CODEPOS);
            break;
          case OPC_CHECK_PARAMS_END:
            if (top->type != VAR_PRECODEPOS) VM_Error(0, "function called with too many parameters");
            top->type = VAR_CODEPOS;
            break;
          case OPC_CALL_BUILTIN_0: case OPC_CALL_BUILTIN_1: case OPC_CALL_BUILTIN_2:
          case OPC_CALL_BUILTIN_3: case OPC_CALL_BUILTIN_4: case OPC_CALL_BUILTIN_5:
            CallNative(op - OPC_CALL_BUILTIN_0, pos, false);
            break;
          case OPC_CALL_BUILTIN: {
            const unsigned int n = ReadCode<uint8_t>(pos);
            CallNative(n, pos, false);
            break;
          }
          case OPC_CALL_BUILTIN_METHOD_0: case OPC_CALL_BUILTIN_METHOD_1: case OPC_CALL_BUILTIN_METHOD_2:
          case OPC_CALL_BUILTIN_METHOD_3: case OPC_CALL_BUILTIN_METHOD_4: case OPC_CALL_BUILTIN_METHOD_5:
            CallNative(op - OPC_CALL_BUILTIN_METHOD_0, pos, true);
            break;
          case OPC_CALL_BUILTIN_METHOD: {
            const unsigned int n = ReadCode<uint8_t>(pos);
            CallNative(n, pos, true);
            break;
          }
          case OPC_WAIT: {
            const unsigned int frames = VM_CalcWaitTime(top);
            --top;
            if (frames) Scr_RestartLoopGuard();
            const unsigned int time = (static_cast<unsigned int>(gScrVarPub.scriptTime) + frames) & SCR_TIME_MASK;
            VariableStackBuffer *stack = VM_ArchiveStack();
            VM_AddToTimeList(gFs.localObject, stack, time, false);
            gFs.threadBase[1].type = VAR_UNDEFINED;
            if (VM_ThreadEndOrPause()) return gFs.localObject;
            break;
          }
          case OPC_WAITTILLFRAMEEND: {
            VariableStackBuffer *stack = VM_ArchiveStack();
            VM_AddToTimeList(gFs.localObject, stack, static_cast<unsigned int>(gScrVarPub.scriptTime), true);
            gFs.threadBase[1].type = VAR_UNDEFINED;
            if (VM_ThreadEndOrPause()) return gFs.localObject;
            break;
          }
          case OPC_CALL_SCRIPT_NOARGS:
          case OPC_CALL_SCRIPT: {
            if (op == OPC_CALL_SCRIPT_NOARGS) {
              ++top;
              top->type = VAR_PRECODEPOS;
              top->u.intValue = 0;
            }
            VM_CALL_GUARD();
            CheckCallDepth(0);
            const char *target = ReadPos(pos);
            const unsigned int selfId = Var_GetSelf(gFs.localObject);
            Var_AddRefToObject(selfId);
            VM_CallFunction(target, selfId, pos);
            break;
          }
          case OPC_CALL_SCRIPT_POINTER: {
            VM_CALL_GUARD();
            CheckCallDepth(1);
            const char *target = PopFunction(0);
            const unsigned int selfId = Var_GetSelf(gFs.localObject);
            Var_AddRefToObject(selfId);
            VM_CallFunction(target, selfId, pos);
            break;
          }
          case OPC_CALL_SCRIPT_METHOD: {
            VM_CALL_GUARD();
            CheckCallDepth(0);
            const unsigned int selfId = PopObject(1);
            const char *target = ReadPos(pos);
            VM_CallFunction(target, selfId, pos);
            break;
          }
          case OPC_CALL_SCRIPT_METHOD_POINTER: {
            VM_CALL_GUARD();
            CheckCallDepth(1);
            const char *target = PopFunction(0);
            const unsigned int selfId = PopObject(2);
            VM_CallFunction(target, selfId, pos);
            break;
          }
          case OPC_THREAD: {
            VM_CALL_GUARD();
            CheckCallDepth(1);
            const char *target = ReadPos(pos);
            const unsigned int n = ReadCode<uint32_t>(pos);
            const unsigned int selfId = Var_GetSelf(gFs.localObject);
            Var_AddRefToObject(selfId);
            VM_StartThread(target, selfId, n, pos);
            break;
          }
          case OPC_THREAD_POINTER: {
            VM_CALL_GUARD();
            const char *target = PopFunction(0);
            CheckCallDepth(1);
            const unsigned int n = ReadCode<uint32_t>(pos);
            const unsigned int selfId = Var_GetSelf(gFs.localObject);
            Var_AddRefToObject(selfId);
            VM_StartThread(target, selfId, n, pos);
            break;
          }
          case OPC_THREAD_METHOD: {
            VM_CALL_GUARD();
            const unsigned int selfId = PopObject(2);
            if (gScrVmPub.callDepth > SCR_VM_MAX_CALL_DEPTH) RemoveRefToObject(selfId);
            CheckCallDepth(1);
            const char *target = ReadPos(pos);
            const unsigned int n = ReadCode<uint32_t>(pos);
            VM_StartThread(target, selfId, n, pos);
            break;
          }
          case OPC_THREAD_METHOD_POINTER: {
            VM_CALL_GUARD();
            const char *target = PopFunction(0);
            const unsigned int selfId = PopObject(2);
            if (gScrVmPub.callDepth > SCR_VM_MAX_CALL_DEPTH) RemoveRefToObject(selfId);
            CheckCallDepth(1);
            const unsigned int n = ReadCode<uint32_t>(pos);
            VM_StartThread(target, selfId, n, pos);
            break;
          }
          case OPC_CAST_FIELD_OBJECT:
            r.objectId = Scr_EvalFieldObject(gScrVarPub.scratchVariable, top);
            --top;
            break;
          case OPC_LOCAL_OBJECT: {
            // Only the local's value is read: a field of it (other.health) leaves the function's
            // locals where they are instead of moving every one of them into the pool.
            const VariableValueInternal *entry = LocalEntry(ReadCode<uint8_t>(pos));
            r.objectId = Scr_EvalValueObject(entry->status & VAR_MASK, entry->w.u);
            break;
          }
          case OPC_CAST_BOOL:
            Scr_CastBool(top);
            break;
          case OPC_BOOL_NOT:
            Scr_EvalBoolNot(top);
            break;
          case OPC_BOOL_COMPLEMENT:
            Scr_EvalBoolComplement(top);
            break;
          case OPC_JUMP_IF_FALSE:
          case OPC_JUMP_IF_TRUE: {
            if (top->type != VAR_INTEGER) Scr_CastBool(top);
            const unsigned int distance = ReadCode<uint16_t>(pos);
            const bool value = top->u.intValue != 0;
            --top;
            if (value == (op == OPC_JUMP_IF_TRUE)) pos += distance;
            break;
          }
          case OPC_JUMP_IF_FALSE_KEEP:
          case OPC_JUMP_IF_TRUE_KEEP: {
            Scr_CastBool(top);
            const unsigned int distance = ReadCode<uint16_t>(pos);
            if ((top->u.intValue != 0) == (op == OPC_JUMP_IF_TRUE_KEEP)) {
              pos += distance;
            } else {
              --top;
            }
            break;
          }
          case OPC_JUMP_BACK: {
            const unsigned int distance = ReadCode<uint16_t>(pos);
            if (backJumpsUntilCheck) {
              --backJumpsUntilCheck;
              pos -= distance;
              break;
            }
            backJumpsUntilCheck = SCR_VM_BACK_JUMPS_PER_CHECK - 1;
            bool killed;
            if (JumpBackGuard(&killed)) return gFs.localObject;
            if (!killed) gFs.codePos -= distance;
            break;
          }
          case OPC_INC:
          case OPC_DEC: {
            // Anything but an int counter in a variable: read, step and store through the field
            // functions (native entity fields, errors).
            const unsigned int step = op == OPC_INC ? 1u : ~0u;
            PushVariableField(r.variableId);
            if (top->type != VAR_INTEGER) {
              VM_Error(0, va(op == OPC_INC ? "++ must be applied to an int (applied to %s)"
                                           : "-- must be applied to an int (applied to %s)",
                             ObjectTypeName(*top)));
            }
            top->u.intValue = static_cast<int>(static_cast<unsigned int>(top->u.intValue) + step);
            ++pos;  // the OPC_SET_VARIABLE that follows: the value is stored here
            SetVariableFieldValue(r.variableId, top);
            --top;
            break;
          }
          case OPC_SIZE:
            Scr_EvalSizeValue(top);
            break;
          case OPC_WAITTILLMATCH:
          case OPC_WAITTILL: {
            CheckNotifyOperands(2, 3, "first parameter of waittill must evaluate to a string");
            const unsigned int objectId = top->u.pointerValue;
            const unsigned int name = top[-1].u.stringValue;
            top -= 2;
            // The match count stays in the code: delivery reads it at the resume position.
            VariableStackBuffer *stack = VM_ArchiveStack();
            VM_Waittill(objectId, name, stack);
            gFs.threadBase[1].type = VAR_UNDEFINED;
            if (VM_ThreadEndOrPause()) return gFs.localObject;
            break;
          }
          case OPC_NOTIFY: {
            CheckNotifyOperands(2, 1, "first parameter of notify must evaluate to a string");
            const unsigned int objectId = top->u.pointerValue;
            const unsigned int name = top[-1].u.stringValue;
            gScrVmPub.currentFrame->fs.codePos = pos;
            VM_Notify(objectId, name, top - 2);
            pos = gScrVmPub.currentFrame->fs.codePos;
            RemoveRefToObject(objectId);
            SL_RemoveRefToString(static_cast<int>(name));
            top -= 2;
            VM_DropDownTo(VAR_PRECODEPOS);
            --top;
            break;
          }
          case OPC_ENDON: {
            CheckNotifyOperands(1, 0, "first parameter of endon must evaluate to a string");
            const unsigned int objectId = top->u.pointerValue;
            const unsigned int name = top[-1].u.stringValue;
            top -= 2;
            VM_Endon(objectId, name);
            break;
          }
          case OPC_SWITCH: {
            const int offset = ReadCode<int32_t>(pos);
            const char *table = pos + offset;
            unsigned int key;
            if (top->type == VAR_STRING) {
              key = top->u.stringValue;
              SL_RemoveRefToString(static_cast<int>(key));
            } else if (top->type == VAR_INTEGER) {
              if (!IsValidArrayIndex(static_cast<unsigned int>(top->u.intValue)))
                VM_Error(0, va("switch index %d out of range", top->u.intValue));
              key = GetInternalVariableIndex(top->u.intValue);
            } else {
              VM_Error(0, va("cannot switch on %s", ObjectTypeName(*top)));
              key = 0;
            }
            --top;
            pos = table;
            caseCount = ReadCode<uint16_t>(pos);
            const char *end = pos + SCR_SWITCH_ENTRY_SIZE * caseCount;
            const char *found = nullptr;
            for (; caseCount; --caseCount) {
              const uint32_t entryKey = ReadCode<uint32_t>(pos);
              const char *target = ReadPos(pos);
              if (entryKey == key) {
                found = target;
                break;
              }
              if (caseCount == 1 && entryKey == 0) found = target;
            }
            pos = found ? found : end;
            break;
          }
          case OPC_END_SWITCH: {
            const unsigned int count = ReadCode<uint16_t>(pos);
            pos += SCR_SWITCH_ENTRY_SIZE * count;
            break;
          }
          case OPC_VECTOR:
            Scr_CastVector(top - 2);
            top -= 2;
            break;
          case OPC_ABORT:
            return 0;
          case OPC_PUSH_ENTITY: {
            const int classnum = ReadCode<int32_t>(pos);
            const int entnum = ReadCode<int32_t>(pos);
            const unsigned int id = FindEntityId(entnum, static_cast<unsigned int>(classnum));
            if (!id) {
              PushUndefined();
              VM_Error(0, "unknown object");
            }
            AddRefToObject(id);
            Push(PointerValue(id));
            break;
          }
          case OPC_PUSH_OBJECT: {
            const unsigned int id = ReadCode<uint16_t>(pos);
            AddRefToObject(id);
            Push(PointerValue(id));
            break;
          }
          case OPC_EVAL_LOCAL_BY_NAME: {
            VM_MoveFunctionLocalsToPool();
            const unsigned int id = FindVariable(gFs.localObject, ReadCode<uint16_t>(pos));
            if (id) {
              PushVariable(id);
            } else {
              PushUndefined();
            }
            break;
          }
          case OPC_LOCAL_REF_BY_NAME: {
            VM_MoveFunctionLocalsToPool();
            const unsigned int id = FindVariable(gFs.localObject, ReadCode<uint16_t>(pos));
            if (!id) VM_Error(0, "cannot create a new local variable in the debugger");
            r.variableId = id;
            r.fieldId = 0;
            break;
          }
          default:
            break;  // bytes above 134 do nothing; the loop above runs the rest
        }
#undef VM_CALL_GUARD
      }
    } catch (const ScrErrorJump &) {
      const unsigned int op = static_cast<unsigned char>(*opStart);
      AdjustErrorArgument(op);
      RuntimeError(opStart + 1, static_cast<unsigned int>(gScrVarPub.errorArgument), gScrVarPub.pendingError,
                   gScrVmGlob.errorDetail);
      Scr_ClearErrorMessage();
      gScrVmGlob.errorDetail = nullptr;
      RepairAfterError(op, opStart, r);
    }
  }
}

// ---- Life cycle ----

namespace {

// The compiler's start-up state: not compiling, no constant, reference or builtin counted.
void ClearCompileState() {
  gScrCompilePub.compiling = 0;
  gScrCompilePub.pendingConstCount = 0;
  gScrCompilePub.farFunctionCount = 0;
  gScrCompilePub.precacheCount = 0;
  gScrCompilePub.builtinCount = 0;
}

}  // namespace

void Scr_VM_Init() {
  gScrVmPub.stackEnd = &gScrVmPub.values[SCR_VM_STACK_SIZE - 1];
  gScrVmPub.nativeTop = &gScrVmPub.values[0];
  gScrVmPub.callDepth = 0;
  gScrVmPub.currentFrame = &gScrVmPub.frames[0];
  gScrVmPub.localSlotTop = gScrVmGlob.localSlots;
  gScrVarPub.returnOnError = 0;
  gScrVmPub.debuggerActive = 0;
  gScrVmPub.errorIsTerminal = 0;
  gScrVmPub.resultCount = 0;
  gScrVmPub.argCount = 0;
  Scr_ClearErrorMessage();
  gScrVarPub.scratchVariable = AllocValue();
  gScrVarPub.timeSlots = 0;
  gScrVarPub.pauseLists = 0;
  gScrVarPub.levelObject = 0;
  gScrVarPub.gameVariable = 0;
  gScrVarPub.animObject = 0;
  gScrVarPub.freeEntityList = 0;
  gScrVmPub.values[0].type = VAR_CODEPOS;
  gScrVmPub.values[0].u.intValue = 0;
  gScrVmGlob.mapLoading = 0;
  runawayKilled = false;
  if (!gScrVmGlob.framesPerSecond) gScrVmGlob.framesPerSecond = SCR_DEFAULT_FRAMES_PER_SECOND;
  thread_count = 0;
  gFs = function_stack_t{};
  gFs.valueTop = &gScrVmPub.values[0];
  gFs.threadBase = &gScrVmPub.values[0];
}

void Scr_Init() {
  Scr_InitClassMap();
  Scr_VM_Init();
  logScriptTimes = Cvar_RegisterBool("logScriptTimes", 0, 0, "Log times for every print called from script");
  scrVmEnableScripts = Cvar_RegisterBool("scrVmEnableScripts", 1, 0, "Enables script execution");
  ClearCompileState();
  gScrVarPub.initialised = 1;
}

void Scr_Settings(int developerOrLogfile, int developerScript, int developer) {
  gScrVarPub.scriptDeveloper = developerOrLogfile != 0;
  gScrVarPub.scriptDeveloperScript = developerScript != 0;
  gScrVmPub.errorsEndMap = developer != 0;
}

void Scr_SetLoading(int loading) { gScrVmGlob.mapLoading = static_cast<byte>(loading); }

void Scr_SetFramesPerSecond(int fps) { gScrVmGlob.framesPerSecond = fps > 0 ? fps : SCR_DEFAULT_FRAMES_PER_SECOND; }

void Scr_Cleanup() { gScrVarPub.returnOnError = 0; }

void Scr_Shutdown() {
  if (!gScrVarPub.initialised) return;
  gScrVarPub.initialised = 0;
  FreeValue(gScrVarPub.scratchVariable);
  gScrVarPub.scratchVariable = 0;
  Scr_ShutdownVariables();
}

bool Scr_LogScriptTimes() { return logScriptTimes && logScriptTimes->current.enabled; }
bool Scr_ScriptsEnabled() { return !scrVmEnableScripts || scrVmEnableScripts->current.enabled; }

// After a game shutdown from inside a script call: the VM and compile state start again, as at
// start-up, with the cvars already registered.
void Scr_ReinitVM() {
  if (gScrVarPub.scratchVariable) FreeValue(gScrVarPub.scratchVariable);
  Scr_VM_Init();
  ClearCompileState();
}
