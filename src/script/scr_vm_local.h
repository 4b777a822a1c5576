// What the interpreter's modules share: the loop's thread count, the saved-stack record of a
// paused thread, the reserved child names of notify lists and parked stacks, and the helpers the
// loop, the thread scheduler and the native interface call in each other. Main thread only.
#pragma once

#include <cstring>

#include "script/scr_variable_local.h"
#include "script/scr_vm.h"

enum {
  SCR_NOTIFY_LIST_NAME = 98304,   // child of a waited-on object: notify name -> waiter list
  SCR_PARKED_STACK_NAME = 98305,  // child of a parked thread: its trimmed saved stack
  SCR_ARCHIVE_HEADER_SIZE = 11,   // position 4, count 2, size 2, local 2, time byte 1
  SCR_ARCHIVE_VALUE_SIZE = 5,     // type 1, payload 4
};

// The saved stack of a paused thread (the payload of a VAR_STACK value), packed byte by byte:
// resume position, value count, byte size, innermost local, low byte of the script time, then the
// values bottom first (a frame marker holds its caller's resume position).
struct VariableStackBuffer;

struct ArchivedStack {
  const char *pos;
  unsigned int count;
  unsigned int size;
  unsigned int localId;
  unsigned int timeByte;
};

inline ArchivedStack Scr_ReadArchive(const VariableStackBuffer *stack) {
  const auto *p = reinterpret_cast<const unsigned char *>(stack);
  ArchivedStack a;
  uint32_t pos;
  uint16_t u16;
  std::memcpy(&pos, p, 4);
  a.pos = reinterpret_cast<const char *>(static_cast<uintptr_t>(pos));
  std::memcpy(&u16, p + 4, 2);
  a.count = u16;
  std::memcpy(&u16, p + 6, 2);
  a.size = u16;
  std::memcpy(&u16, p + 8, 2);
  a.localId = u16;
  a.timeByte = p[10];
  return a;
}

inline void Scr_WriteArchiveHeader(VariableStackBuffer *stack, const ArchivedStack &a) {
  auto *p = reinterpret_cast<unsigned char *>(stack);
  const uint32_t pos = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a.pos));
  const uint16_t count = static_cast<uint16_t>(a.count), size = static_cast<uint16_t>(a.size),
                 local = static_cast<uint16_t>(a.localId);
  std::memcpy(p, &pos, 4);
  std::memcpy(p + 4, &count, 2);
  std::memcpy(p + 6, &size, 2);
  std::memcpy(p + 8, &local, 2);
  p[10] = static_cast<unsigned char>(a.timeByte);
}

// Saved value i (0 = bottom): its type and payload.
inline VariableValue Scr_ReadArchiveValue(const VariableStackBuffer *stack, unsigned int i) {
  const auto *p = reinterpret_cast<const unsigned char *>(stack) + SCR_ARCHIVE_HEADER_SIZE + SCR_ARCHIVE_VALUE_SIZE * i;
  VariableValue v;
  v.type = p[0];
  std::memcpy(&v.u, p + 1, 4);
  return v;
}

inline void Scr_WriteArchiveValue(VariableStackBuffer *stack, unsigned int i, const VariableValue &v) {
  auto *p = reinterpret_cast<unsigned char *>(stack) + SCR_ARCHIVE_HEADER_SIZE + SCR_ARCHIVE_VALUE_SIZE * i;
  p[0] = static_cast<unsigned char>(v.type);
  std::memcpy(p + 1, &v.u, 4);
}

inline VariableValue Scr_StackValue(VariableStackBuffer *stack) {
  VariableValue v;
  v.type = VAR_STACK;
  v.u.stackValue = stack;
  return v;
}

extern unsigned int thread_count;  // threads started inline by the running loop, not yet paused or ended

// Thread scheduling (scr_vm_threads.cpp).
VariableStackBuffer *VM_ArchiveStack();
void VM_FreeArchive(VariableStackBuffer *stack);
unsigned int VM_CalcWaitTime(VariableValue *value);
void VM_AddToTimeList(unsigned int startLocalId, VariableStackBuffer *stack, unsigned int time, bool atBack);
void VM_Waittill(unsigned int objectId, unsigned int stringValue, VariableStackBuffer *stack);
void VM_Endon(unsigned int objectId, unsigned int stringValue);
void VM_TerminateStack(unsigned int endLocalId, unsigned int startLocalId, VariableStackBuffer *stack);

// The loop guard, the cvars and the VM's fresh start after a shutdown from inside a script (scr_vm.cpp).
void Scr_RestartLoopGuard();
bool Scr_LogScriptTimes();
bool Scr_ScriptsEnabled();
void Scr_ReinitVM();

// Errors (scr_vm_error.cpp): the message buffer, the raising steps.
extern char error_message[1024];

// ---- Locals in frames (scr_vm_frames.cpp) ----
// A local lives in the frame store beside its slot (the slot holds 0) until something needs it as
// a variable of its function's local object: a reference to it as the current variable, a pause
// that saves the thread's stack, a look-up by name. Then the function's frame-resident locals,
// oldest first, become children of the local object (the slots hold their ids), so that the
// children's order (newest first) is the order of the slots. Within one function the pooled locals
// are always older than the frame-resident ones. A frame-resident entry keeps the local's name in
// its status word as a child keeps it, and the value's reference.
extern VariableValueInternal frameLocals[SCR_VM_LOCAL_SLOTS + 1];
// The entry of each live slot: the child of its id, or its frame-store entry.
extern VariableValueInternal *localEntries[SCR_VM_LOCAL_SLOTS + 1];

// A new frame-resident local at the slot with the value (whose reference it takes).
inline VariableValueInternal *VM_NewFrameLocal(unsigned int *slot, unsigned int name, const VariableValue &value) {
  const ptrdiff_t index = slot - gScrVmGlob.localSlots;
  VariableValueInternal *entry = &frameLocals[index];
  *slot = 0;
  entry->w.u = value.u;
  entry->status = (name << VAR_NAME_BIT_SHIFT) | static_cast<unsigned int>(value.type);
  localEntries[index] = entry;
  return entry;
}

// A function the loop's call step enters has no local object until something needs one: its
// frame's localObject (and gFs's while it runs) is VM_LAZY_LOCAL | its self; the frame holds the
// reference to self that the local object would hold (the object a method is called on), or, with
// VM_LAZY_BORROWED, none: a plain call's self is its caller's, which the caller holds while the
// callee runs. Its caller, the frame below, is its parent. Only the loop's threaded steps (locals, operators, jumps, calls and returns) run in such
// a function: everything else first gives every such frame of the stack its local object, oldest
// first, so that whatever looks at local objects, frames, threads or natives sees them as if each
// call had made its own.
constexpr unsigned int VM_LAZY_LOCAL = 0x10000;
constexpr unsigned int VM_LAZY_BORROWED = 0x20000;
inline bool VM_IsLazyLocal(unsigned int localId) { return (localId & VM_LAZY_LOCAL) != 0; }
inline unsigned int VM_LazySelf(unsigned int localId) { return localId & (VM_LAZY_LOCAL - 1); }
// Gives the running function, and every frame below it without one, its local object.
void VM_MakeLocalObjects();

// Releases the values of the frame-resident locals among the count slots up to top (newest
// first); the pooled ones are left to the local object. The slots are given up after it.
void VM_ReleaseFrameLocals(const unsigned int *top, unsigned int count);
// Whether one of the count entries up to entries (newest first) holds a counted value. Most
// functions have one or two locals: those are read without a loop.
inline bool VM_AnyCountedLocal(VariableValueInternal *const *entries, unsigned int count) {
  if (count == 1) return Var_IsCounted(static_cast<int>(entries[0]->status & VAR_MASK));
  if (count == 2) {
    return Var_IsCounted(static_cast<int>(entries[0]->status & VAR_MASK)) ||
           Var_IsCounted(static_cast<int>(entries[-1]->status & VAR_MASK));
  }
  for (unsigned int i = 0; i < count; ++i) {
    if (Var_IsCounted(static_cast<int>(entries[-static_cast<int>(i)]->status & VAR_MASK))) return true;
  }
  return false;
}
// The same as VM_ReleaseFrameLocals, from the loop: the entries of those slots are looked at
// first, and locals that hold no reference (most often all of them) need no release.
inline void VM_ReleaseCountedFrameLocals(const unsigned int *top, VariableValueInternal *const *entries, unsigned int count) {
  if (VM_AnyCountedLocal(entries, count)) VM_ReleaseFrameLocals(top, count);
}
// Makes the frame-resident locals among the count slots up to top children of the local object.
void VM_MoveLocalsToPool(unsigned int localId, unsigned int *top, unsigned int count);
// The same for the running function, and for every function of the running thread.
void VM_MoveFunctionLocalsToPool();
void VM_MoveThreadLocalsToPool();
// Removes the running function's n newest locals (OPC_REMOVE_LOCALS).
void VM_RemoveLocals(unsigned int n);

// The value stack's top released and popped; values dropped until one of the type is on top.
inline void VM_DropTop() {
  RemoveRefToValue(gFs.valueTop->type, gFs.valueTop->u);
  --gFs.valueTop;
}
inline void VM_DropDownTo(int type) {
  while (gFs.valueTop->type != type) VM_DropTop();
}
// Enters a script function as a call of the running thread (its arguments above a marker), or
// starts a thread inline on the n arguments on top; the caller resumes at resume.
void VM_CallFunction(const char *target, unsigned int selfId, const char *resume);
void VM_StartThread(const char *target, unsigned int selfId, unsigned int paramcount, const char *resume);
// The end or pause of a thread, the return from a function (its value on top for OPC_RETURN),
// the kill of the running thread by the loop guard: true when the loop returns.
bool VM_ThreadEndOrPause();
bool VM_ReturnFromFunction(bool hasValue);
bool VM_KillRunningThread();
