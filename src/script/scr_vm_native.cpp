// The native call interface: natives read their arguments and push their result on the value
// stack; game code starts threads, sends notifies and fills fields through it. Valid on the main
// thread only, and the argument and result calls only while a native runs (or while its caller
// has pushed values for a thread start or notify).
#include <cctype>
#include <cstring>

#include "core/arshared.h"
#include "core/common.h"
#include "core/sys_platform.h"
#include "game/game.h"
#include "models/xanim.h"
#include "scrlib/scrlib.h"
#include "script/scr_animtree.h"
#include "script/scr_stringlist.h"
#include "script/scr_vm_local.h"
#include "script/script.h"

namespace {

// Values cross between C++ and script on one stack. nativeTop points at argument 0 with later
// arguments below it, and argCount tells how many are still there. The getters read in place, and
// some convert the slot itself. The first result pushed releases the arguments, so a native has to
// finish reading before it adds a result. The same push calls serve callers that start threads,
// send notifies or fill fields: they stack up values, then hand them to a call that consumes them
// and corrects resultCount.
enum { SCR_LOWERCASE_BUFFER_SIZE = 8192 };

// The argument at index, or the "parameter %d does not exist" error.
VariableValue *Argument(unsigned int index) {
  // The first argument lies on top, so with argCount 2 index 1 reads nativeTop - 1, while index 2
  // is refused and reported as parameter 3.
  if (index >= gScrVmPub.argCount) {
    Scr_ParamError(index, va("parameter %d does not exist", index + 1));
    return nullptr;
  }
  return gScrVmPub.nativeTop - index;
}

void TypeError(unsigned int index, const char *format, const VariableValue *value) {
  Scr_ParamError(index, va(format, var_typename[value->type]));
}

// Room for one more result, then the push.
VariableValue *PushResult() {
  // Results take over the slots of the arguments. After the first push argCount is 0, so for
  // further results this does nothing.
  Scr_ClearOutParams();
  // nativeTop points at the last value and not past it, so stackEnd is the last slot that may be
  // filled.
  if (gScrVmPub.nativeTop == gScrVmPub.stackEnd) Sys_Error("Internal script stack overflow");
  ++gScrVmPub.resultCount;
  return ++gScrVmPub.nativeTop;
}

// The slot takes over the reference held by u. Callers build u completely before this call,
// because the push inside may release the argument that the value came from.
void PushValue(int type, VariableUnion u) {
  VariableValue *slot = PushResult();
  slot->type = type;
  slot->u = u;
}

}  // namespace

// ---- Arguments ----

unsigned int Scr_GetNumParam() { return gScrVmPub.argCount; }

// A missing argument raises the parameter error here too, so a native with optional arguments has
// to check Scr_GetNumParam first.
int Scr_GetType(unsigned int index) {
  VariableValue *value = Argument(index);
  return value ? value->type : VAR_UNDEFINED;
}

const char *Scr_GetTypeName(unsigned int index) {
  VariableValue *value = Argument(index);
  return value ? var_typename[value->type] : nullptr;
}

int Scr_GetPointerType(unsigned int index) {
  VariableValue *value = Argument(index);
  if (!value) return 0;
  if (value->type != VAR_POINTER) {
    Scr_Error(va("type %s is not an object", var_typename[value->type]));
    return 0;
  }
  return static_cast<int>(Scr_GetObjectType(value->u.pointerValue));
}

// No conversion takes place: a float argument is an error, not truncated.
int Scr_GetInt(unsigned int index) {
  VariableValue *value = Argument(index);
  if (!value) return 0;
  if (value->type == VAR_INTEGER) return value->u.intValue;
  TypeError(index, "type %s is not an int", value);
  return 0;
}

float Scr_GetFloat(unsigned int index) {
  VariableValue *value = Argument(index);
  if (!value) return 0.0f;
  if (value->type == VAR_FLOAT) return value->u.floatValue;
  // An int is accepted as a float. Above 2^24 it loses precision: 16777217 arrives as 16777216.
  if (value->type == VAR_INTEGER) return static_cast<float>(value->u.intValue);
  TypeError(index, "type %s is not a float", value);
  return 0.0f;
}

// On an error vectorValue is left untouched, so the caller's three floats need a value beforehand
// if it goes on.
void Scr_GetVector(unsigned int index, float *vectorValue) {
  VariableValue *value = Argument(index);
  if (!value) return;
  if (value->type == VAR_VECTOR) {
    std::memcpy(vectorValue, value->u.vectorValue, 3 * sizeof(float));
    return;
  }
  TypeError(index, "type %s is not a vector", value);
}

// The cast changes the argument slot itself, which keeps the string's reference. The returned id
// is borrowed: a native that stores it past its first result has to add a reference of its own.
unsigned int Scr_GetConstString(unsigned int index) {
  VariableValue *value = Argument(index);
  if (!value) return 0;
  if (!Scr_CastString(value)) {
    // The cast stored its own message; it is raised for this argument.
    gScrVarPub.errorArgument = static_cast<int>(index) + 1;
    Scr_ErrorInternal();
    return 0;
  }
  return value->u.stringValue;
}

// An undefined argument gives 0 without an error, but an argument that was not passed is still
// reported by Argument.
unsigned int Scr_GetConstStringIncludeNull(unsigned int index) {
  VariableValue *value = Argument(index);
  if (!value) return 0;
  if (value->type == VAR_UNDEFINED) return 0;
  return Scr_GetConstString(index);
}

const char *Scr_GetString(unsigned int index) {
  const unsigned int id = Scr_GetConstString(index);
  return id ? SL_ConvertToString(static_cast<int>(id)) : nullptr;
}

unsigned int Scr_GetConstLowercaseString(unsigned int index) {
  const unsigned int id = Scr_GetConstString(index);
  if (!id) return 0;
  // Script strings are at most 8191 bytes, so the work buffer always holds one.
  char lower[SCR_LOWERCASE_BUFFER_SIZE];
  const char *text = SL_ConvertToString(static_cast<int>(id));
  size_t len = std::strlen(text);
  if (len >= sizeof(lower)) len = sizeof(lower) - 1;
  // The cast to unsigned char matters for bytes from 0x80 up, which could be negative as char and
  // are then outside what tolower accepts.
  for (size_t i = 0; i < len; ++i) lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  lower[len] = 0;
  VariableValue *value = gScrVmPub.nativeTop - index;
  // The lowered string replaces the argument, so later reads of this index see it too. It is
  // fetched before the old reference is dropped: for text that is already lower case, dropping
  // first could free the very string wanted here.
  value->u.stringValue = static_cast<unsigned int>(SL_GetString(lower, 0));
  SL_RemoveRefToString(static_cast<int>(id));
  return value->u.stringValue;
}

const char *Scr_GetDebugString(unsigned int index) {
  VariableValue *value = Argument(index);
  if (!value) return nullptr;
  Scr_CastDebugString(value);
  return SL_ConvertToString(static_cast<int>(value->u.stringValue));
}

const char *Scr_GetIString(unsigned int index) {
  VariableValue *value = Argument(index);
  if (!value) return nullptr;
  if (value->type == VAR_ISTRING) return SL_ConvertToString(static_cast<int>(value->u.stringValue));
  TypeError(index, "type %s is not a localized string", value);
  return nullptr;
}

// No reference is added for the caller. The id is good while the argument stays on the stack.
unsigned int Scr_GetObject(unsigned int index) {
  VariableValue *value = Argument(index);
  if (!value) return 0;
  if (value->type == VAR_POINTER) return value->u.pointerValue;
  TypeError(index, "type %s is not an object", value);
  return 0;
}

// Two checks are needed, since a pointer may lead to any kind of object. A struct is therefore
// reported by its object type and an int by its value type. On failure a zeroed reference comes
// back, so the raised error is the sign to go by.
scr_entref_t Scr_GetEntityRef(unsigned int index) {
  VariableValue *value = Argument(index);
  scr_entref_t none{};
  if (!value) return none;
  if (value->type == VAR_POINTER) {
    const unsigned int type = Scr_GetObjectType(value->u.pointerValue);
    if (type == VAR_ENTITY) return Scr_GetEntityIdRef(value->u.pointerValue);
    Scr_ParamError(index, va("type %s is not an entity", var_typename[type]));
    return none;
  }
  TypeError(index, "type %s is not an entity", value);
  return none;
}

unsigned int Scr_GetAnim(unsigned int index, const XAnimTree *tree) {
  VariableValue *value = Argument(index);
  if (!value) return 0;
  if (value->type != VAR_ANIMATION) {
    const char *type = var_typename[value->type];
    // The slot is released and marked undefined before the error is raised, so that clearing the
    // arguments later does not release the value a second time.
    RemoveRefToValue(value->type, value->u);
    value->type = VAR_UNDEFINED;
    Scr_ParamError(index, va("type %s is not an anim", type));
    return 0;
  }
  // The upper 16 bits select the anim tree and the lower 16 the anim within it: 0x00030012 is anim
  // 0x12 of tree 3. Without a tree to compare against, the number is returned unchecked.
  const unsigned int anim = static_cast<unsigned int>(value->u.intValue);
  if (!tree) return anim;
  const XAnimList *anims = Scr_GetAnims(anim >> 16);
  const XAnimList *own = XAnimGetAnims(tree);
  if (anims == own) return anim;
  const char *animName = anims ? XAnimGetAnimDebugName(anims, anim & 0xFFFF) : "";
  const char *treeName = anims && XAnimGetAnimTreeDebugName(anims) ? XAnimGetAnimTreeDebugName(anims) : "";
  const char *ownName = XAnimGetAnimTreeDebugName(own) ? XAnimGetAnimTreeDebugName(own) : "";
  // An anim is a plain number without a reference, so blanking the slot needs no release.
  value->type = VAR_UNDEFINED;
  Scr_ParamError(index, va("anim '%s' in animtree '%s' does not belong to the entity's animtree '%s'", animName,
                           treeName, ownName));
  return 0;
}

// The result is an offset from programStart, the form of handle that ExecThreadOn turns back into
// a code position.
int Scr_GetFunc(unsigned int index) {
  VariableValue *value = Argument(index);
  if (!value) return 0;
  if (value->type == VAR_FUNCTION) return static_cast<int>(value->u.codePosValue - gScrVarPub.programStart);
  TypeError(index, "type %s is not an function", value);
  return 0;
}

// ---- Results ----

void Scr_ClearOutParams() {
  // Works from the top down, which relies on the arguments being the topmost values whenever
  // argCount is not 0. PushResult ensures this by clearing them before it pushes.
  while (gScrVmPub.argCount) {
    RemoveRefToValue(gScrVmPub.nativeTop->type, gScrVmPub.nativeTop->u);
    --gScrVmPub.nativeTop;
    --gScrVmPub.argCount;
  }
}

void Scr_AddInt(int value) {
  VariableUnion u;
  u.intValue = value;
  PushValue(VAR_INTEGER, u);
}

// Just the low byte counts: 1 pushes 1, but 256 pushes 0.
void Scr_AddBool(int value) { Scr_AddInt(value & 0xFF); }

void Scr_AddFloat(float value) {
  VariableUnion u;
  u.floatValue = value;
  PushValue(VAR_FLOAT, u);
}

void Scr_AddVector(const float *value) {
  VariableUnion u;
  // Allocated before the push, while a vector belonging to an argument can still be read.
  u.vectorValue = Scr_AllocVector(value);
  PushValue(VAR_VECTOR, u);
}

void Scr_AddUndefined() {
  VariableUnion u;
  u.intValue = 0;
  PushValue(VAR_UNDEFINED, u);
}

void Scr_AddAnim(unsigned int value) {
  VariableUnion u;
  u.intValue = static_cast<int>(value);
  PushValue(VAR_ANIMATION, u);
}

void Scr_AddString(const char *value) {
  VariableUnion u;
  // The string is looked up before PushValue clears the arguments, so text obtained from
  // Scr_GetString can be handed straight back as a result.
  u.stringValue = static_cast<unsigned int>(SL_GetString(value, 0));
  PushValue(VAR_STRING, u);
}

void Scr_AddIString(const char *value) {
  VariableUnion u;
  u.stringValue = static_cast<unsigned int>(SL_GetString(value, 0));
  PushValue(VAR_ISTRING, u);
}

void Scr_AddConstString(unsigned int value) {
  // The reference comes before the push. If value is the id of an argument's string, clearing the
  // arguments could otherwise free it. Scr_AddObject keeps the same order.
  SL_AddRefToString(static_cast<int>(value));
  VariableUnion u;
  u.stringValue = value;
  PushValue(VAR_STRING, u);
}

void Scr_AddObject(unsigned int id) {
  AddRefToObject(id);
  VariableUnion u;
  u.pointerValue = id;
  PushValue(VAR_POINTER, u);
}

void Scr_AddEntityNum(int entnum, unsigned int classnum) { Scr_AddObject(Scr_GetEntityId(entnum, classnum)); }

void Scr_AddStruct() {
  VariableUnion u;
  // A new object goes to the stack as it is, without the extra reference Scr_AddObject takes for
  // an object that others hold.
  u.pointerValue = AllocObject();
  PushValue(VAR_POINTER, u);
}

void Scr_MakeArray() {
  VariableUnion u;
  u.pointerValue = Scr_AllocArray();
  PushValue(VAR_POINTER, u);
}

// Expects the array just below the value on top, so the order of calls is Scr_MakeArray, then for
// each element a push and Scr_AddArray. The popped slot stays readable through value until the
// next push, and its reference moves into the array.
void Scr_AddArray() {
  VariableValue *value = gScrVmPub.nativeTop--;
  --gScrVmPub.resultCount;
  const unsigned int arrayId = gScrVmPub.nativeTop->u.pointerValue;
  // A list a native builds (getentarray's entities, say) takes the form the script's own loop
  // building it would: no variable of the pool per element.
  if (Var_AppendToArrayStore(arrayId, value)) return;
  // The size serves as the next index: an array of 3 elements gets its new one at index 3.
  SetNewVariableValue(GetNewArrayVariable(arrayId, static_cast<int>(GetArraySize(arrayId))), value);
}

void Scr_AddArrayStringIndexed(unsigned int stringValue) {
  VariableValue *value = gScrVmPub.nativeTop--;
  --gScrVmPub.resultCount;
  SetNewVariableValue(GetNewVariable(gScrVmPub.nativeTop->u.pointerValue, stringValue), value);
}

void Scr_AddArrayKeys(unsigned int parentId) {
  VariableUnion u;
  u.pointerValue = Scr_MakeArrayKeys(parentId);
  PushValue(VAR_POINTER, u);
}

// ---- Thread starts ----

unsigned int VM_Execute(unsigned int localId, const char *pos, unsigned int paramcount) {
  // Clears what is left of the running native's arguments. If the caller pushed parameters, its
  // first push has done this already, so the parameters are not touched.
  Scr_ClearOutParams();
  // A refused start has to leave the stack as a finished one does: parameters gone and one value,
  // here undefined, on top. The killed thread's id is still returned, so callers handle it like
  // any other.
  if (gScrVmPub.callDepth > SCR_VM_MAX_CALL_DEPTH - 1) {
    Scr_KillThread(localId);
    for (unsigned int i = 0; i < paramcount; ++i) {
      RemoveRefToValue(gScrVmPub.nativeTop->type, gScrVmPub.nativeTop->u);
      --gScrVmPub.nativeTop;
    }
    ++gScrVmPub.nativeTop;
    gScrVmPub.nativeTop->type = VAR_UNDEFINED;
    gScrVmPub.nativeTop->u.intValue = 0;
    gScrVmPub.resultCount = gScrVmPub.resultCount - paramcount + 1;
    RuntimeError(pos, 0, "script stack overflow (too many embedded function calls)", nullptr);
    return localId;
  }
  // A native may start a thread while another one is running, and both use the same globals, so
  // the outer state is set aside and put back afterwards.
  const function_stack_t savedFs = gFs;
  const unsigned int savedThreadCount = thread_count;
  const unsigned int savedResultCount = gScrVmPub.resultCount;
  const bool separator = gScrVmPub.callDepth != 0;
  // Inside a running script an extra frame with local object 0 goes between the two threads.
  // FireEndon stops at such a frame when it walks up the calls of one thread.
  if (separator) {
    gScrVmPub.currentFrame->fs.codePos = gFs.codePos;
    ++gScrVmPub.callDepth;
    ++gScrVmPub.currentFrame;
    gScrVmPub.currentFrame->fs.localObject = 0;
  }
  gScrVmPub.currentFrame->fs.codePos = pos;
  ++gScrVmPub.callDepth;
  ++gScrVmPub.currentFrame;
  gScrVmPub.currentFrame->fs.localObject = localId;
  VariableValue *base = gScrVmPub.nativeTop - paramcount;
  const int baseType = base->type;
  // The slot below the parameters is marked as their lower end for the time of the run. With 2
  // parameters and the top at slot 10 this is slot 8. Its own value stays in place and gets its
  // type back below.
  base->type = VAR_PRECODEPOS;
  gFs.codePos = pos;
  gFs.localObject = localId;
  gFs.localCount = 0;
  gFs.valueTop = gScrVmPub.nativeTop;
  gFs.threadBase = base;
  gScrVmPub.resultCount = 0;
  thread_count = 0;
  const unsigned int result = VM_ExecuteInternal();
  gFs = savedFs;
  thread_count = savedThreadCount;
  base->type = baseType;
  // The thread's value sits where its first parameter was. The parameters count as consumed and
  // one result as added: 3 pending values with paramcount 2 become 2.
  gScrVmPub.nativeTop = base + 1;
  gScrVmPub.resultCount = savedResultCount - paramcount + 1;
  ClearVariableValue(gScrVarPub.scratchVariable);
  // The thread's own frame is already gone when VM_ExecuteInternal returns, so the separator is
  // the one level left to undo.
  if (separator) {
    --gScrVmPub.callDepth;
    --gScrVmPub.currentFrame;
  }
  return result;
}

namespace {

// Starts the function at handle on self; the thread's value is left on the stack.
unsigned int ExecThreadOn(unsigned int selfId, int handle, unsigned int paramcount) {
  // A start from inside a running script leaves the loop guard as it stands.
  if (!gScrVmPub.callDepth) Scr_RestartLoopGuard();
  AddRefToObject(selfId);
  const unsigned int localId = AllocThread(selfId);
  return VM_Execute(localId, gScrVarPub.programStart + handle, paramcount);
}

void DropResult() {
  RemoveRefToValue(gScrVmPub.nativeTop->type, gScrVmPub.nativeTop->u);
  --gScrVmPub.nativeTop;
  --gScrVmPub.resultCount;
}

}  // namespace

// The thread's return value is dropped. The handle carries a reference that the caller gives back
// with Scr_FreeThread.
unsigned short Scr_ExecThread(int handle, unsigned int paramcount) {
  const unsigned int id = ExecThreadOn(gScrVarPub.levelObject, handle, paramcount);
  DropResult();
  return static_cast<unsigned short>(id);
}

unsigned short Scr_ExecEntThreadNum(int entnum, unsigned int classnum, int handle, unsigned int paramcount) {
  const unsigned int id = ExecThreadOn(Scr_GetEntityId(entnum, classnum), handle, paramcount);
  DropResult();
  return static_cast<unsigned short>(id);
}

void Scr_AddExecThread(int handle, unsigned int paramcount) {
  const unsigned int id = ExecThreadOn(gScrVarPub.levelObject, handle, paramcount);
  // The caller gets no handle, so the thread's reference is given up at once.
  RemoveRefToObject(id);
  // The value stays, owned by the running native as one more argument.
  ++gScrVmPub.argCount;
  --gScrVmPub.resultCount;
}

void Scr_FreeThread(unsigned short handle) { RemoveRefToObject(handle); }

// ---- Notifies ----

namespace {

void Scr_NotifyInternal(unsigned int objectId, unsigned int stringValue, unsigned int paramcount) {
  Scr_ClearOutParams();
  // VM_Notify gets no argument count. It finds the end of the arguments by the mark set on this
  // slot.
  VariableValue *base = gScrVmPub.nativeTop - paramcount;
  const unsigned int savedResultCount = gScrVmPub.resultCount;
  if (objectId) {
    const int baseType = base->type;
    base->type = VAR_PRECODEPOS;
    gScrVmPub.resultCount = 0;
    VM_Notify(objectId, stringValue, gScrVmPub.nativeTop);
    base->type = baseType;
  }
  // Runs for object 0 as well, so the caller's values are used up even when there is nobody to
  // notify. Woken threads have taken references of their own.
  while (gScrVmPub.nativeTop != base) {
    RemoveRefToValue(gScrVmPub.nativeTop->type, gScrVmPub.nativeTop->u);
    --gScrVmPub.nativeTop;
  }
  // A notify leaves no value behind, hence no + 1 as in VM_Execute.
  gScrVmPub.resultCount = savedResultCount - paramcount;
}

}  // namespace

void Scr_NotifyNum(int entnum, unsigned int classnum, unsigned int stringValue, unsigned int paramcount) {
  // FindEntityId may give 0, in which case the arguments are simply released.
  Scr_NotifyInternal(FindEntityId(entnum, classnum), stringValue, paramcount);
}

void Scr_Notify(gentity_s *ent, unsigned short stringValue, unsigned int paramcount) {
  Scr_NotifyNum(ent->s.number, 0, stringValue, paramcount);
}

void Scr_NotifyLevel(unsigned int stringValue, unsigned int paramcount) {
  Scr_NotifyInternal(gScrVarPub.levelObject, stringValue, paramcount);
}

// ---- Fields from outside ----

void Scr_SetStructField(unsigned int structId, unsigned int fieldname) {
  // The value's reference moves into the field, so the slot is popped without a release. Exactly
  // one value may be pending, as resultCount is then set to 0.
  SetVariableValue(GetVariable(structId, fieldname), gScrVmPub.nativeTop--);
  gScrVmPub.resultCount = 0;
}

void Scr_SetDynamicEntityField(int entnum, unsigned int classnum, unsigned int fieldname) {
  const unsigned int entId = Scr_GetEntityId(entnum, classnum);
  SetVariableValue(GetVariable(entId, fieldname), gScrVmPub.nativeTop--);
  gScrVmPub.resultCount = 0;
}
