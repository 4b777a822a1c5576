// The call and frame machinery of the interpreter: entering a function or an inline thread,
// returning, a thread's end or pause, the kill of a looping thread; and the locals of running
// functions, kept in a frame store beside the local slots while nothing outlives the call and
// moved into the variable pool as children of the function's local object when something needs
// them there (a reference to the variable, a pause, a look-up by name); the local object of a
// function the loop called is itself made only when something needs it. Main thread only.
#include "script/scr_vm_local.h"

VariableValueInternal frameLocals[SCR_VM_LOCAL_SLOTS + 1];
VariableValueInternal *localEntries[SCR_VM_LOCAL_SLOTS + 1];

void VM_ReleaseFrameLocals(const unsigned int *top, unsigned int count) {
  const VariableValueInternal *entry = &frameLocals[top - gScrVmGlob.localSlots];
  for (unsigned int i = 0; i < count; ++i, --entry) {
    if (top[-static_cast<int>(i)]) continue;
    const int type = static_cast<int>(entry->status & VAR_MASK);
    if (Var_IsCounted(type)) RemoveRefToCountedValue(type, entry->w.u);
  }
}

void VM_MoveLocalsToPool(unsigned int localId, unsigned int *top, unsigned int count) {
  for (unsigned int i = count; i-- > 0;) {
    unsigned int *slot = top - i;
    if (*slot) continue;
    const ptrdiff_t index = slot - gScrVmGlob.localSlots;
    VariableValueInternal *entry = &frameLocals[index];
    const unsigned int id = GetNewVariable(localId, entry->status >> VAR_NAME_BIT_SHIFT);
    VariableValueInternal *child = Var_Child(id);
    child->w.u = entry->w.u;
    child->status = (child->status & ~VAR_MASK) | (entry->status & VAR_MASK);
    entry->status &= ~VAR_MASK;
    *slot = id;
    localEntries[index] = child;
  }
}

void VM_MakeLocalObjects() {
  ScrFrame *const top = gScrVmPub.currentFrame;
  ScrFrame *frame = top;
  while (VM_IsLazyLocal(frame->fs.localObject)) --frame;
  while (frame != top) {
    const unsigned int parentId = frame->fs.localObject;
    ++frame;
    const unsigned int selfId = VM_LazySelf(frame->fs.localObject);
    if (frame->fs.localObject & VM_LAZY_BORROWED) AddRefToObject(selfId);
    frame->fs.localObject = AllocChildThread(selfId, parentId);
  }
  gFs.localObject = top->fs.localObject;
}

void VM_MoveFunctionLocalsToPool() {
  if (VM_IsLazyLocal(gFs.localObject)) VM_MakeLocalObjects();
  VM_MoveLocalsToPool(gFs.localObject, gScrVmPub.localSlotTop, gFs.localCount);
}

void VM_MoveThreadLocalsToPool() {
  if (VM_IsLazyLocal(gFs.localObject)) VM_MakeLocalObjects();
  unsigned int *top = gScrVmPub.localSlotTop;
  unsigned int localId = gFs.localObject;
  unsigned int count = gFs.localCount;
  const ScrFrame *frame = gScrVmPub.currentFrame;
  for (const VariableValue *value = gFs.valueTop; value > gFs.threadBase; --value) {
    if (value->type != VAR_CODEPOS) continue;
    VM_MoveLocalsToPool(localId, top, count);
    top -= count;
    --frame;
    count = frame->fs.localCount;
    localId = GetParentLocalId(localId);
  }
  VM_MoveLocalsToPool(localId, top, count);
}

void VM_RemoveLocals(unsigned int n) {
  for (unsigned int i = 0; i < n; ++i) {
    const unsigned int *slot = gScrVmPub.localSlotTop;
    --gScrVmPub.localSlotTop;
    --gFs.localCount;
    if (*slot) {
      RemoveNextVariable(gFs.localObject);
    } else {
      VM_ReleaseFrameLocals(slot, 1);
    }
  }
}

// ---- Calls, returns and thread ends ----

namespace {

// The next frame, for the function at target with its local object.
void EnterFrame(unsigned int localId, const char *target) {
  ++gScrVmPub.callDepth;
  ++gScrVmPub.currentFrame;
  gScrVmPub.currentFrame->fs.localObject = localId;
  gFs.localObject = localId;
  gFs.localCount = 0;
  gFs.codePos = target;
}

}  // namespace

// Enters a script function as a call of the running thread; the arguments lie above a marker.
void VM_CallFunction(const char *target, unsigned int selfId, const char *resume) {
  unsigned int localId = AllocChildThread(selfId, gFs.localObject);
  gScrVmPub.currentFrame->fs.codePos = resume;
  gScrVmPub.currentFrame->fs.localCount = gFs.localCount;
  EnterFrame(localId, target);
}

// Starts a thread inline: the slot below its n arguments becomes its base, typed as the argument
// marker while the thread runs, and it runs at once.
void VM_StartThread(const char *target, unsigned int selfId, unsigned int paramcount, const char *resume) {
  unsigned int localId = AllocThread(selfId);
  ScrFrame *frame = gScrVmPub.currentFrame;
  frame->fs.codePos = resume;
  frame->fs.localCount = gFs.localCount;
  frame->fs.valueTop = gFs.valueTop - paramcount;
  frame->fs.threadBase = gFs.threadBase;
  gFs.threadBase = gFs.valueTop - paramcount;
  frame->threadBaseType = gFs.threadBase->type;
  gFs.threadBase->type = VAR_PRECODEPOS;
  EnterFrame(localId, target);
  ++thread_count;
}

// The end of a thread, or its pause: true when the loop returns gFs.localObject; otherwise the
// thread that started it inline goes on.
bool VM_ThreadEndOrPause() {
  if (!thread_count) return true;
  --thread_count;
  RemoveRefToObject(gFs.localObject);
  ScrFrame *frame = gScrVmPub.currentFrame;
  gFs = frame->fs;
  gFs.valueTop->type = frame->threadBaseType;
  ++gFs.valueTop;
  return false;
}

// Ends the running function (its value on top for OPC_RETURN); true when its thread ended and
// the loop returns.
bool VM_ReturnFromFunction(bool hasValue) {
  VariableValue result;
  if (hasValue) {
    result = *gFs.valueTop--;
  } else {
    result.type = VAR_UNDEFINED;
    result.u.intValue = 0;
  }
  unsigned int localId = gFs.localObject;
  unsigned int parentId = Var_GetSafeParentLocalId(localId);
  VM_ReleaseFrameLocals(gScrVmPub.localSlotTop, gFs.localCount);
  Scr_KillThread(localId);
  gScrVmPub.localSlotTop -= gFs.localCount;
  VM_DropDownTo(VAR_CODEPOS);
  --gScrVmPub.callDepth;
  --gScrVmPub.currentFrame;
  if (parentId) {
    *gFs.valueTop = result;
    RemoveRefToObject(localId);
    gFs.codePos = gScrVmPub.currentFrame->fs.codePos;
    gFs.localCount = gScrVmPub.currentFrame->fs.localCount;
    gFs.localObject = parentId;
    return false;
  }
  gFs.threadBase[1] = result;
  return VM_ThreadEndOrPause();
}

// Kills the running thread frame by frame (the endless-loop guard) and ends it.
bool VM_KillRunningThread() {
  while (unsigned int parentId = Var_GetSafeParentLocalId(gFs.localObject)) {
    VM_ReleaseFrameLocals(gScrVmPub.localSlotTop, gFs.localCount);
    Scr_KillThread(gFs.localObject);
    gScrVmPub.localSlotTop -= gFs.localCount;
    VM_DropDownTo(VAR_CODEPOS);
    RemoveRefToObject(gFs.localObject);
    --gScrVmPub.callDepth;
    --gScrVmPub.currentFrame;
    --gFs.valueTop;  // the marker of the function that was killed
    gFs.localObject = parentId;
    gFs.localCount = gScrVmPub.currentFrame->fs.localCount;
  }
  VM_ReleaseFrameLocals(gScrVmPub.localSlotTop, gFs.localCount);
  Scr_KillThread(gFs.localObject);
  gScrVmPub.localSlotTop -= gFs.localCount;
  VM_DropDownTo(VAR_CODEPOS);
  --gScrVmPub.callDepth;
  --gScrVmPub.currentFrame;
  gFs.threadBase[1].type = VAR_UNDEFINED;
  gFs.threadBase[1].u.intValue = 0;
  return VM_ThreadEndOrPause();
}
