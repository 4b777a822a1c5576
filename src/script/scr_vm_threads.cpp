// Script threads between their runs: saving a pausing thread's stack, the time-slot lists that
// waits go to, the waiter lists of notify, waittill, waittillmatch and endon, resuming a list once
// per frame, and ending waiting threads when an endon fires or the object they wait on goes away.
// Main thread only.
#include <algorithm>
#include <cmath>

#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/sys_platform.h"
#include "scrlib/scrlib.h"
#include "script/scr_memorytree.h"
#include "script/scr_stringlist.h"
#include "script/scr_vm_local.h"
#include "script/script.h"

// A thread that waits leaves the value stack as one saved block and is run again from it later.
// VM_ArchiveStack makes the block, which then hangs in a time slot or in the waiter list of an
// object and name. VM_Notify moves woken threads into the slot of the current time, and VM_Resume
// empties that slot, running one thread after another. Waits on a notify and endons are entered a
// second time in pauseLists, under the registrant's self, and both entries have to go together. A
// block has one owner, so it is detached with TakeStack before its entry is removed.
int gScrExecuteTime;  // milliseconds spent resuming threads, summed over the game's passes

namespace {

VariableValue UndefinedValue() {
  VariableValue v;
  v.type = VAR_UNDEFINED;
  v.u.intValue = 0;
  return v;
}

// A child's saved stack, taken out so that removing the child cannot lose it.
VariableStackBuffer *TakeStack(unsigned int id) {
  VariableUnion *u = GetVariableValueAddress(id);
  VariableStackBuffer *stack = u->stackValue;
  VariableValue undefined = UndefinedValue();
  SetVariableValue(id, &undefined);  // a saved stack holds no reference: nothing is released
  return stack;
}

// The same record with room for newCount values (the first min(old, new) kept). Memory-tree
// blocks are freed with the size they were allocated with, so a new size is a new block.
VariableStackBuffer *ResizeArchive(VariableStackBuffer *stack, unsigned int newCount) {
  // Values cut off by a smaller count are not released, so the caller does that first. Slots
  // gained by a larger count are unset until the caller writes them. The old pointer may be freed,
  // so callers go on with the returned one.
  ArchivedStack a = Scr_ReadArchive(stack);
  const unsigned int newSize = SCR_ARCHIVE_HEADER_SIZE + SCR_ARCHIVE_VALUE_SIZE * newCount;
  if (newSize == a.size) return stack;
  auto *resized = static_cast<VariableStackBuffer *>(MT_Alloc(static_cast<int>(newSize), MT_TYPE_THREAD));
  std::memcpy(resized, stack, std::min(a.size, newSize));
  MT_Free(stack, static_cast<int>(a.size));
  a.count = newCount;
  a.size = newSize;
  // The copied header still has the old count and size, and the size is what a later free relies
  // on.
  Scr_WriteArchiveHeader(resized, a);
  return resized;
}

unsigned int NotifyListOf(unsigned int objectId) {
  unsigned int id = FindVariable(objectId, SCR_NOTIFY_LIST_NAME);
  return id ? FindObject(id) : 0;
}

// Removes a thread's entry from the waiter list of (object, name), then the emptied waiter list
// and the emptied notify list.
void VM_CancelNotifyInternal(unsigned int notifyListOwnerId, unsigned int startLocalId, unsigned int notifyListId,
                             unsigned int waiterListId, unsigned int stringValue) {
  if (unsigned int entry = FindObjectVariable(waiterListId, startLocalId)) {
    // The block is detached but not freed. Whoever cancels a wait must already hold its pointer.
    if (GetValueType(entry) == VAR_STACK) TakeStack(entry);
    RemoveObjectVariable(waiterListId, startLocalId);
  }
  // The lists go from the inside out, because a notify list can become empty only once its waiter
  // list is removed.
  if (!FindFirstSibling(waiterListId)) SafeRemoveVariable(notifyListId, stringValue);
  if (!FindFirstSibling(notifyListId)) SafeRemoveVariable(notifyListOwnerId, SCR_NOTIFY_LIST_NAME);
}

// Removes a registrant's entry (keyed by the thread) from the pause list of a key object.
void RemoveFromPauseList(unsigned int keyId, unsigned int threadId) {
  unsigned int listVar = FindObjectVariable(gScrVarPub.pauseLists, keyId);
  if (!listVar) return;
  unsigned int list = FindObject(listVar);
  if (FindObjectVariable(list, threadId)) RemoveObjectVariable(list, threadId);
  // An empty list may not stay behind: HasEndonRegistrations takes the mere presence of a list as
  // proof of a live endon.
  if (!FindFirstSibling(list)) RemoveObjectVariable(gScrVarPub.pauseLists, keyId);
}

bool HasEndonRegistrations(unsigned int localId) {
  return gScrVarPub.pauseLists && FindObjectVariable(gScrVarPub.pauseLists, localId);
}

}  // namespace

// ---- Saved stacks ----

VariableStackBuffer *VM_ArchiveStack() {
  // The resumed thread finds its locals among the children of its local objects.
  VM_MoveThreadLocalsToPool();
  VariableValue *top = gFs.valueTop;
  // The base slot is a marker and is not counted: with the top five slots above it, five values
  // are saved.
  const unsigned int count = static_cast<unsigned int>(top - gFs.threadBase);
  const unsigned int size = SCR_ARCHIVE_HEADER_SIZE + SCR_ARCHIVE_VALUE_SIZE * count;
  auto *stack = static_cast<VariableStackBuffer *>(MT_Alloc(static_cast<int>(size), MT_TYPE_THREAD));
  // Counts saved stacks. The places that free a block at the end of its life each count down once.
  Scr_IncNumScriptThreads();
  ArchivedStack a;
  a.pos = gFs.codePos;
  a.count = count;
  a.size = size;
  a.localId = gFs.localObject;
  // The low byte of the time, so 300 is kept as 44. VM_Resume compares it to see whether the
  // thread was saved at another time.
  a.timeByte = static_cast<unsigned int>(gScrVarPub.scriptTime) & 0xFF;
  Scr_WriteArchiveHeader(stack, a);
  gScrVmPub.localSlotTop -= gFs.localCount;
  unsigned int localId = gFs.localObject;
  // Goes from the top down because each marker passed means leaving one call. The return position
  // is kept in the caller's frame and not on the stack, so it is copied into the saved marker
  // here. VM_Resume does the reverse.
  for (unsigned int i = count; i-- > 0; --top) {
    VariableValue v = *top;
    if (v.type == VAR_CODEPOS) {
      --gScrVmPub.callDepth;
      --gScrVmPub.currentFrame;
      v.u.codePosValue = gScrVmPub.currentFrame->fs.codePos;
      gScrVmPub.localSlotTop -= gScrVmPub.currentFrame->fs.localCount;
      localId = GetParentLocalId(localId);
    }
    Scr_WriteArchiveValue(stack, i, v);
  }
  --gScrVmPub.callDepth;
  --gScrVmPub.currentFrame;
  // localId has climbed to the thread's first function. Wait entries are keyed by that one, while
  // the saved header keeps the innermost.
  AddRefToObject(localId);
  gFs.localObject = localId;
  gFs.valueTop = gFs.threadBase;
  return stack;
}

// The values in the block are not released, nor is the thread count lowered. Both are up to the
// caller.
void VM_FreeArchive(VariableStackBuffer *stack) { MT_Free(stack, static_cast<int>(Scr_ReadArchive(stack).size)); }

// Returns a number of frames, not a slot time. An error also returns 0, the same as a wait of 0,
// so the error state has to be looked at separately.
unsigned int VM_CalcWaitTime(VariableValue *value) {
  long long frames;
  if (value->type == VAR_FLOAT) {
    // A float that is not at least 0 (NaN among them) is refused as negative; one whose frames
    // reach past the time mask (infinity among them) as too long, before it becomes an integer.
    if (!(value->u.floatValue >= 0)) {
      gScrVarPub.errorArgument = 2;
      Scr_SetErrorMessage("negative wait is not allowed");
      Scr_ErrorInternal();
      return 0;
    }
    // Rounds to the nearest frame. At 20 frames per second 0.12 gives 2.4 and so 2 frames, while
    // 0.01 gives 0.2, rounds to 0 and is raised to 1 below, so that a wait above 0 lasts at least
    // one frame.
    const float scaled = std::rint(static_cast<float>(gScrVmGlob.framesPerSecond) * value->u.floatValue);
    constexpr long long kTooLong = SCR_TIME_MASK;
    frames = scaled < static_cast<float>(kTooLong) ? static_cast<long long>(scaled) : kTooLong;
    if (!frames && value->u.floatValue != 0) frames = 1;
  } else if (value->type == VAR_INTEGER) {
    // Multiplied in 64 bits: 200000000 seconds at 20 frames per second is 4000000000, which does
    // not fit an int.
    frames = static_cast<long long>(value->u.intValue) * gScrVmGlob.framesPerSecond;
  } else {
    gScrVarPub.errorArgument = 2;
    Scr_SetErrorMessage(va("type %s is not a float", var_typename[value->type]));
    // Released and blanked, so that a later cleanup of the stack finds nothing to release again.
    RemoveRefToValue(value->type, value->u);
    value->type = VAR_UNDEFINED;
    Scr_ErrorInternal();
    return 0;
  }
  // Script time wraps at the mask, so a wait has to be shorter than one full round for its slot to
  // be unambiguous.
  if (frames < 0 || frames >= SCR_TIME_MASK) {
    gScrVarPub.errorArgument = 2;
    Scr_SetErrorMessage(frames < 0 ? "negative wait is not allowed" : "wait is too long");
    Scr_ErrorInternal();
    return 0;
  }
  return static_cast<unsigned int>(frames);
}

void VM_AddToTimeList(unsigned int startLocalId, VariableStackBuffer *stack, unsigned int time, bool atBack) {
  unsigned int list = GetArray(GetVariable(gScrVarPub.timeSlots, time));
  // VM_Resume takes threads from the front, so with atBack false this one runs before those
  // already in the slot.
  unsigned int entry = atBack ? GetNewObjectVariableReverse(list, startLocalId) : GetNewObjectVariable(list, startLocalId);
  VariableValue value = Scr_StackValue(stack);
  SetNewVariableValue(entry, &value);
  // FireEndon uses the recorded time to find the slot again from the thread alone.
  Scr_SetThreadWaitTime(startLocalId, time);
}

// ---- waittill, endon ----

void VM_Waittill(unsigned int objectId, unsigned int stringValue, VariableStackBuffer *stack) {
  // The stack must have been saved before: VM_ArchiveStack is what sets localObject to the
  // thread's first function.
  const unsigned int threadId = gFs.localObject;
  unsigned int notifyList = GetArray(GetVariable(objectId, SCR_NOTIFY_LIST_NAME));
  unsigned int waiters = GetArray(GetVariable(notifyList, stringValue));
  VariableValue value = Scr_StackValue(stack);
  SetNewVariableValue(GetNewObjectVariable(waiters, threadId), &value);
  // This second entry leads from the thread back to the object it waits on, which
  // Scr_CancelWaittill needs.
  unsigned int pauseList = GetArray(GetObjectVariable(gScrVarPub.pauseLists, Scr_GetSelf(threadId)));
  VariableValue object;
  object.type = VAR_POINTER;
  object.u.pointerValue = objectId;  // the popped reference moves into the pause list
  SetNewVariableValue(GetNewObjectVariable(pauseList, threadId), &object);
  Scr_SetThreadNotifyName(threadId, stringValue);  // and the popped name's into the thread
}

void VM_Endon(unsigned int objectId, unsigned int stringValue) {
  const unsigned int localId = gFs.localObject;
  AddRefToObject(localId);
  // The registration gets a thread object of its own whose self is the calling function. One
  // function can so hold several endons, each with its own key, name and pause entry.
  const unsigned int endonId = AllocThread(localId);
  unsigned int notifyList = GetArray(GetVariable(objectId, SCR_NOTIFY_LIST_NAME));
  unsigned int waiters = GetArray(GetVariable(notifyList, stringValue));
  // The entry gets no value. That is how VM_Notify tells an endon from a waiter, whose entry holds
  // a stack.
  GetNewObjectVariable(waiters, endonId);
  RemoveRefToObject(endonId);  // the waiter list's key holds it now
  unsigned int pauseList = GetArray(GetObjectVariable(gScrVarPub.pauseLists, localId));
  VariableValue object;
  object.type = VAR_POINTER;
  object.u.pointerValue = objectId;
  SetNewVariableValue(GetNewObjectVariable(pauseList, endonId), &object);
  Scr_SetThreadNotifyName(endonId, stringValue);
}

// ---- Cancelling ----

void VM_CancelNotify(unsigned int notifyListOwnerId, unsigned int startLocalId) {
  const unsigned int name = Scr_GetThreadNotifyName(startLocalId);
  unsigned int notifyList = NotifyListOf(notifyListOwnerId);
  if (notifyList && name) {
    if (unsigned int waitersVar = FindVariable(notifyList, name)) {
      VM_CancelNotifyInternal(notifyListOwnerId, startLocalId, notifyList, FindObject(waitersVar), name);
    }
  }
  // The thread's reference to its notify name goes with its registration.
  if (name) Scr_RemoveThreadNotifyName(startLocalId);
}

// Does nothing for a thread without a pause entry under its self. A caller that still wants the
// saved stack has to take it out first.
void Scr_CancelWaittill(unsigned int startLocalId) {
  const unsigned int selfId = Scr_GetSelf(startLocalId);
  unsigned int listVar = FindObjectVariable(gScrVarPub.pauseLists, selfId);
  unsigned int entry = listVar ? FindObjectVariable(FindObject(listVar), startLocalId) : 0;
  if (!entry) return;
  const unsigned int objectId = FindObject(entry);
  // Comes before the pause entry is removed, because that entry holds the reference that keeps the
  // object alive.
  VM_CancelNotify(objectId, startLocalId);
  RemoveFromPauseList(selfId, startLocalId);
}

// ---- Ending waiting threads ----

void VM_TerminateStack(unsigned int endLocalId, unsigned int startLocalId, VariableStackBuffer *stack) {
  // Unwinds from the innermost function outwards. If a calls b, b calls c and the endon is in b,
  // then c and b are ended with their values, and a goes on as if b had returned undefined. If the
  // endon is in a, the loop runs through and the whole thread ends.
  ArchivedStack a = Scr_ReadArchive(stack);
  unsigned int localId = a.localId;
  for (unsigned int i = a.count; i-- > 0;) {
    VariableValue v = Scr_ReadArchiveValue(stack, i);
    if (v.type != VAR_CODEPOS) {
      RemoveRefToValue(v.type, v.u);
      continue;
    }
    // The function above this marker ends here.
    const unsigned int parentId = GetParentLocalId(localId);
    Scr_KillThread(localId);
    RemoveRefToObject(localId);
    if (localId == endLocalId) {
      // Its caller goes on this frame as if it had returned undefined.
      stack = ResizeArchive(stack, i + 1);
      Scr_WriteArchiveValue(stack, i, UndefinedValue());
      a = Scr_ReadArchive(stack);
      // The marker held the caller's return position, which now becomes the place where the thread
      // resumes.
      a.pos = v.u.codePosValue;
      a.localId = parentId;
      Scr_WriteArchiveHeader(stack, a);
      VM_AddToTimeList(startLocalId, stack, static_cast<unsigned int>(gScrVarPub.scriptTime), false);
      return;
    }
    localId = parentId;
  }
  // The function that executed the endon was the thread's first: the whole thread ends.
  Scr_KillThread(startLocalId);
  RemoveRefToObject(startLocalId);
  // The loop has released all values, so just the memory is left to free.
  VM_FreeArchive(stack);
  Scr_DecNumScriptThreads();
}

namespace {

// Stops at the innermost function that still has endon registrations: the thread stays parked
// there; without one the thread ends.
void VM_TrimStack(unsigned int startLocalId, VariableStackBuffer *stack, bool parked) {
  // Unlike VM_TerminateStack this does not let the caller go on: the wait can no longer be
  // fulfilled, so the thread can merely stay for an endon that may still fire. The parked flag
  // says that the stack already hangs under the parked name.
  ArchivedStack a = Scr_ReadArchive(stack);
  unsigned int localId = a.localId;
  unsigned int i = a.count;
  for (;;) {
    // Release the values the function localId owns: those above its marker (or the base).
    while (i > 0) {
      VariableValue v = Scr_ReadArchiveValue(stack, i - 1);
      if (v.type == VAR_CODEPOS) break;
      RemoveRefToValue(v.type, v.u);
      --i;
    }
    if (HasEndonRegistrations(localId)) {
      // Stops with the function's values gone but the marker below them kept, so VM_TerminateStack
      // can later return to the caller through it.
      stack = ResizeArchive(stack, i);
      a = Scr_ReadArchive(stack);
      a.localId = localId;
      Scr_StopThread(localId);
      if (!parked) {
        // Name 0 tells FireEndon to look for the stack under the parked name and not in a waiter
        // list. The position is cleared because the function will not run on from here; a later
        // endon takes the caller's position from the marker.
        Scr_SetThreadNotifyName(startLocalId, 0);
        a.pos = nullptr;
      }
      Scr_WriteArchiveHeader(stack, a);
      VariableValue value = Scr_StackValue(stack);
      // For a thread already parked this overwrites a pointer that ResizeArchive may have freed.
      // That is fine, as a stack value holds no reference to release.
      SetVariableValue(GetVariable(startLocalId, SCR_PARKED_STACK_NAME), &value);
      return;
    }
    if (i == 0) break;  // localId is the thread's first function
    --i;                // its marker
    const unsigned int parentId = GetParentLocalId(localId);
    Scr_KillThread(localId);
    RemoveRefToObject(localId);
    localId = parentId;
  }
  if (parked) {
    if (unsigned int id = FindVariable(startLocalId, SCR_PARKED_STACK_NAME)) {
      // Detached first, since the block itself is freed further down.
      TakeStack(id);
      RemoveVariable(startLocalId, SCR_PARKED_STACK_NAME);
    }
  }
  Scr_KillThread(startLocalId);
  RemoveRefToObject(startLocalId);
  VM_FreeArchive(stack);
  Scr_DecNumScriptThreads();
}

// The endon registration E on (object, name) fired.
void FireEndon(unsigned int objectId, unsigned int notifyList, unsigned int waiters, unsigned int name,
               unsigned int endonId) {
  const unsigned int localId = Scr_GetSelf(endonId);
  // Both are held across the removal: the waiter list's key may be the last reference to the endon
  // object, and the function is still needed to find its thread.
  AddRefToObject(localId);
  AddRefToObject(endonId);
  VM_CancelNotifyInternal(objectId, endonId, notifyList, waiters, name);
  Scr_RemoveThreadNotifyName(endonId);
  Scr_KillEndonThread(endonId);
  RemoveFromPauseList(localId, endonId);
  RemoveRefToEmptyObject(endonId);
  // Waits are recorded on the thread's first function, whose type tells where the thread is now:
  // waiting for a notify, in a time slot, or on the call stack.
  const unsigned int startLocalId = GetStartLocalId(localId);
  switch (Scr_GetObjectType(startLocalId)) {
    case VAR_NOTIFY_THREAD: {
      VariableStackBuffer *stack = nullptr;
      if (Scr_GetThreadNotifyName(startLocalId)) {
        unsigned int listVar = FindObjectVariable(gScrVarPub.pauseLists, Scr_GetSelf(startLocalId));
        unsigned int entry = FindObjectVariable(FindObject(listVar), startLocalId);
        unsigned int waitedOn = FindObject(entry);
        unsigned int waitedList = NotifyListOf(waitedOn);
        unsigned int waitedWaiters = FindObject(FindVariable(waitedList, Scr_GetThreadNotifyName(startLocalId)));
        // Taken out before the cancel, which would detach the stack and lose the pointer.
        stack = TakeStack(FindObjectVariable(waitedWaiters, startLocalId));
        Scr_CancelWaittill(startLocalId);
      } else if (unsigned int parkedVar = FindVariable(startLocalId, SCR_PARKED_STACK_NAME)) {
        stack = TakeStack(parkedVar);
        RemoveVariable(startLocalId, SCR_PARKED_STACK_NAME);
        Scr_ClearWaitTime(startLocalId);
      }
      if (stack) VM_TerminateStack(localId, startLocalId, stack);
      break;
    }
    case VAR_TIME_THREAD: {
      const unsigned int time = Scr_GetThreadWaitTime(startLocalId);
      Scr_ClearWaitTime(startLocalId);
      unsigned int listVar = FindVariable(gScrVarPub.timeSlots, time);
      unsigned int list = FindObject(listVar);
      VariableStackBuffer *stack = TakeStack(FindObjectVariable(list, startLocalId));
      RemoveObjectVariable(list, startLocalId);
      // The slot of the current time is kept even when empty, because VM_Resume may be working
      // through it. VM_SetTime removes it afterwards.
      if (!FindFirstSibling(list) && time != static_cast<unsigned int>(gScrVarPub.scriptTime))
        RemoveVariable(gScrVarPub.timeSlots, time);
      VM_TerminateStack(localId, startLocalId, stack);
      break;
    }
    case VAR_THREAD: {
      // The notify comes from inside that thread: the functions from the one that executed the
      // endon up to the innermost of that thread end as soon as control returns to them.
      for (unsigned int k = gScrVmPub.callDepth; k >= 1; --k) {
        if (gScrVmPub.frames[k].fs.localObject != localId) continue;
        // The frame's return position is swapped for an end instruction, so the function stops
        // when control gets back to it.
        gScrVmPub.frames[k].fs.codePos = g_EndPos;
        for (unsigned int j = k + 1; j <= gScrVmPub.callDepth; ++j) {
          const unsigned int inner = gScrVmPub.frames[j].fs.localObject;
          // Object 0 marks the separator set by VM_Execute, and a function whose parent is not the
          // frame below belongs to another thread. Either one ends the run of frames.
          if (!inner || GetSafeParentLocalId(inner) != gScrVmPub.frames[j - 1].fs.localObject) break;
          gScrVmPub.frames[j].fs.codePos = g_EndPos;
        }
        break;
      }
      break;
    }
    default:
      break;
  }
  RemoveRefToObject(localId);
}

// Whether a waittillmatch waiter's match values equal the notify's first arguments.
bool MatchesNotify(VariableStackBuffer *stack, unsigned int matchCount, VariableValue *top) {
  ArchivedStack a = Scr_ReadArchive(stack);
  if (top->type == VAR_PRECODEPOS) return false;
  for (unsigned int k = 0; k < matchCount; ++k) {
    VariableValue *arg = top - k;
    // The notify has fewer arguments than there are values to match, so it cannot match.
    if (arg->type == VAR_PRECODEPOS) return false;
    // The match values are the topmost saved ones. With count 5 and matchCount 2, index 3 is
    // compared with the first argument at top and index 4 with the second at top - 1.
    VariableValue expected = Scr_ReadArchiveValue(stack, a.count - matchCount + k);
    VariableValue given = *arg;
    // The comparison uses up both operands and leaves its result in expected. The extra references
    // keep the saved value and the notify's argument intact for further waiters.
    AddRefToValue(expected.type, expected.u);
    AddRefToValue(given.type, given.u);
    Scr_EvalEquality(&expected, &given);
    // VM_Notify has set returnOnError, so a comparison of unfitting types ends up here. It is
    // reported at the waiter's position and counts as no match, and the notify goes on.
    if (gScrVarPub.pendingError) {
      RuntimeError(a.pos, k + 4, gScrVarPub.pendingError, nullptr);
      Scr_ClearErrorMessage();
      return false;
    }
    const bool equal = expected.type == VAR_INTEGER && expected.u.intValue;
    RemoveRefToValue(expected.type, expected.u);
    if (!equal) return false;
  }
  return true;
}

// Wakes a waittill or waittillmatch waiter: it goes to the front of the current time's list.
void WakeWaiter(unsigned int objectId, unsigned int notifyList, unsigned int waiters, unsigned int name,
                unsigned int threadId, VariableStackBuffer *stack, bool withArguments, VariableValue *top) {
  // Keeps the thread alive between leaving the waiter list and entering the time slot.
  AddRefToObject(threadId);
  VM_CancelNotifyInternal(objectId, threadId, notifyList, waiters, name);
  RemoveFromPauseList(Scr_GetSelf(threadId), threadId);
  Scr_RemoveThreadNotifyName(threadId);
  if (withArguments && top->type != VAR_PRECODEPOS) {
    VariableValue *marker = top;
    while (marker->type != VAR_PRECODEPOS) --marker;
    const unsigned int count = Scr_ReadArchive(stack).count;
    const unsigned int added = static_cast<unsigned int>(top - marker);
    // With 3 saved values and 2 arguments the block grows to 5, and slots 3 and 4 take the
    // arguments. The order is kept, so the first argument is on top when the thread resumes.
    stack = ResizeArchive(stack, count + added);
    for (unsigned int j = 0; j < added; ++j) {
      VariableValue v = marker[1 + j];
      // Several waiters may receive the same arguments, and the sender releases its own
      // afterwards, so this copy needs its own reference.
      AddRefToValue(v.type, v.u);
      Scr_WriteArchiveValue(stack, count + j, v);
    }
  }
  VM_AddToTimeList(threadId, stack, static_cast<unsigned int>(gScrVarPub.scriptTime), false);
  RemoveRefToObject(threadId);
}

}  // namespace

void VM_Notify(unsigned int notifyListOwnerId, unsigned int stringValue, VariableValue *top) {
  unsigned int notifyList = NotifyListOf(notifyListOwnerId);
  if (!notifyList) return;
  unsigned int waitersVar = FindVariable(notifyList, stringValue);
  if (!waitersVar) return;
  unsigned int waiters = FindObject(waitersVar);
  // Removing the last entry also removes the list, which the loop still looks at.
  AddRefToObject(waiters);
  gScrVarPub.returnOnError = 1;
  // Goes from the last entry to the first while woken threads are put at the front of the time
  // slot, so they run in the order of the list: from A, B, C first C is woken, then B before it,
  // then A before both.
  unsigned int pos = FindLastSibling(waiters);
  while (pos) {
    const unsigned int entry = Scr_GetVarId(pos);
    const unsigned int threadId = GetVariableKeyObject(entry);
    if (GetValueType(entry) == VAR_UNDEFINED) {
      FireEndon(notifyListOwnerId, notifyList, waiters, stringValue, threadId);
      // Starts again from the end, because ending a thread can also remove its other entries from
      // this list, and a remembered position might be gone. Waiters that did not match are simply
      // tested again.
      pos = FindLastSibling(waiters);
      continue;
    }
    VariableStackBuffer *stack = GetVariableValueAddress(entry)->stackValue;
    ArchivedStack a = Scr_ReadArchive(stack);
    bool wake = true;
    bool withArguments = true;
    // The saved position is just behind the instruction, so the byte before it is the opcode and,
    // for waittillmatch, the byte at it is the number of match values. With 0 of them any notify
    // of this name wakes the thread.
    if (static_cast<unsigned char>(a.pos[-1]) == OPC_WAITTILLMATCH) {
      const unsigned int matchCount = static_cast<unsigned char>(a.pos[0]);
      withArguments = false;
      if (matchCount) wake = MatchesNotify(stack, matchCount, top);
      if (wake) {
        // Resume after the match count.
        a.pos += 1;
        Scr_WriteArchiveHeader(stack, a);
      }
    }
    if (!wake) {
      pos = FindPrevSibling(pos);
      continue;
    }
    TakeStack(entry);
    WakeWaiter(notifyListOwnerId, notifyList, waiters, stringValue, threadId, stack, withArguments, top);
    pos = FindLastSibling(waiters);
  }
  RemoveRefToObject(waiters);
  gScrVarPub.returnOnError = 0;
}

void Scr_CancelNotifyList(unsigned int notifyListOwnerId) {
  // Everything is looked up anew in each round, since a cancel can remove the waiter list and the
  // notify list along with the entry.
  while (unsigned int notifyList = NotifyListOf(notifyListOwnerId)) {
    unsigned int waitersVar = FindFirstSibling(notifyList);
    unsigned int waiters = FindObject(waitersVar);
    unsigned int entry = FindFirstSibling(waiters);
    if (!entry) {  // an empty list left behind: nothing waits on it
      SafeRemoveVariable(notifyList, GetVariableName(waitersVar));
      if (!FindFirstSibling(notifyList)) SafeRemoveVariable(notifyListOwnerId, SCR_NOTIFY_LIST_NAME);
      continue;
    }
    const unsigned int threadId = GetVariableKeyObject(entry);
    if (GetValueType(entry) == VAR_STACK) {
      VariableStackBuffer *stack = TakeStack(entry);
      AddRefToObject(threadId);
      // The wait is undone in both lists before the stack is trimmed, because trimming may end the
      // thread.
      Scr_CancelWaittill(threadId);
      VM_TrimStack(threadId, stack, false);
      RemoveRefToObject(threadId);
      continue;
    }
    const unsigned int localId = Scr_GetSelf(threadId);
    AddRefToObject(threadId);
    VM_CancelNotify(notifyListOwnerId, threadId);
    RemoveFromPauseList(localId, threadId);
    const unsigned int startLocalId = GetStartLocalId(localId);
    // A parked thread lives on for its endons, and one of them is now gone. It is trimmed again
    // after the pause entry was removed, so the check for remaining endons sees the new state.
    if (unsigned int parkedVar = FindVariable(startLocalId, SCR_PARKED_STACK_NAME)) {
      // The pointer is read but left in the variable, as VM_TrimStack replaces or removes it there
      // itself.
      VariableStackBuffer *stack = GetVariableValueAddress(parkedVar)->stackValue;
      AddRefToObject(startLocalId);
      VM_TrimStack(startLocalId, stack, true);
      RemoveRefToObject(startLocalId);
    }
    Scr_KillEndonThread(threadId);
    RemoveRefToEmptyObject(threadId);
  }
}

// ---- Resuming ----

void VM_Resume(unsigned int timeId) {
  // Every thread parked at another time byte restarts the guard before it runs, and nothing reads
  // the guard before the first one does: a restart here is made only for a first thread parked at
  // this very byte (or for none), sparing a clock reading nobody would see.
  const unsigned int firstEntry = FindFirstSibling(timeId);
  if (!firstEntry || Scr_ReadArchive(GetVariableValueAddress(firstEntry)->stackValue).timeByte ==
                         (static_cast<unsigned int>(gScrVarPub.scriptTime) & 0xFF))
    Scr_RestartLoopGuard();
  AddRefToObject(timeId);
  while (unsigned int entry = FindFirstSibling(timeId)) {
    const unsigned int threadId = GetVariableKeyObject(entry);
    VariableStackBuffer *stack = TakeStack(entry);
    RemoveObjectVariable(timeId, threadId);
    const ArchivedStack a = Scr_ReadArchive(stack);

    const unsigned int baseDepth = gScrVmPub.callDepth + 1;
    gScrVmPub.currentFrame->fs.codePos = a.pos;
    ++gScrVmPub.callDepth;
    ++gScrVmPub.currentFrame;
    VariableValue *top = &gScrVmPub.values[0];
    for (unsigned int i = 0; i < a.count; ++i) {
      VariableValue v = Scr_ReadArchiveValue(stack, i);
      ++top;
      if (v.type == VAR_CODEPOS) {
        gScrVmPub.currentFrame->fs.codePos = v.u.codePosValue;
        top->type = VAR_CODEPOS;
        top->u.intValue = 0;
        ++gScrVmPub.callDepth;
        ++gScrVmPub.currentFrame;
      } else {
        *top = v;
      }
    }
    gFs.codePos = a.pos;
    gFs.valueTop = top;
    gFs.threadBase = &gScrVmPub.values[0];
    Scr_ClearWaitTime(threadId);
    unsigned int localId = a.localId;
    for (unsigned int k = gScrVmPub.callDepth; k >= baseDepth; --k) {
      gScrVmPub.frames[k].fs.localObject = localId;
      if (k > baseDepth) localId = GetParentLocalId(localId);
    }
    gScrVmPub.localSlotTop = gScrVmGlob.localSlots;
    for (unsigned int k = baseDepth; k <= gScrVmPub.callDepth; ++k) {
      unsigned int count = 0;
      for (unsigned int pos = FindLastSibling(gScrVmPub.frames[k].fs.localObject); pos; pos = FindPrevSibling(pos)) {
        *++gScrVmPub.localSlotTop = Scr_GetVarId(pos);
        ++count;
      }
      gScrVmPub.frames[k].fs.localCount = count;
    }
    gFs.localObject = a.localId;
    gFs.localCount = gScrVmPub.currentFrame->fs.localCount;
    if (a.timeByte != (static_cast<unsigned int>(gScrVarPub.scriptTime) & 0xFF)) Scr_RestartLoopGuard();
    VM_FreeArchive(stack);
    Scr_DecNumScriptThreads();
    thread_count = 0;
    const unsigned int id = VM_ExecuteInternal();
    if (id) RemoveRefToObject(id);
    RemoveRefToValue(gScrVmPub.values[1].type, gScrVmPub.values[1].u);
    gScrVmPub.values[1].type = VAR_UNDEFINED;
  }
  RemoveRefToObject(timeId);
  ClearVariableValue(gScrVarPub.scratchVariable);
  gFs.valueTop = &gScrVmPub.values[0];
}

void VM_SetTime() {
  if (!gScrVarPub.timeSlots) return;
  const unsigned int time = static_cast<unsigned int>(gScrVarPub.scriptTime);
  unsigned int id = FindVariable(gScrVarPub.timeSlots, time);
  if (!id) return;
  if (Scr_LogScriptTimes()) Com_Printf(CON_CHANNEL_SCRIPT, "SET TIME: %d\n", static_cast<int>(Sys_Milliseconds()));
  VM_Resume(FindObject(id));
  // The slot goes after the run, so threads woken meanwhile still found it and ran in the same
  // pass.
  SafeRemoveVariable(gScrVarPub.timeSlots, time);
}

void Scr_RunCurrentThreads() {
  if (!Scr_ScriptsEnabled()) return;
  const unsigned int start = Sys_MillisecondsRaw();
  VM_SetTime();
  // The unsigned difference stays right even if the millisecond counter wraps between the two
  // readings.
  gScrExecuteTime += static_cast<int>(Sys_MillisecondsRaw() - start);
}

void Scr_IncTime() {
  // Threads of the current time run before the clock moves on, since a slot that has been passed
  // would not be looked at again until the time wraps.
  Scr_RunCurrentThreads();
  Scr_FreeEntityList();
  gScrVarPub.scriptTime = (gScrVarPub.scriptTime + 1) & SCR_TIME_MASK;
}

// ---- Game start and end ----

void Scr_InitSystem() {
  // Waits in seconds convert at the server's frame rate, which is the game's.
  Scr_SetFramesPerSecond(Cvar_VariableIntegerValue("sv_fps"));
  gScrVarPub.timeSlots = AllocObject();
  gScrVarPub.pauseLists = Scr_AllocArray();
  gScrVarPub.levelObject = AllocObject();
  gScrVarPub.animObject = AllocObject();
  gScrVarPub.scriptTime = 0;
  gScrVarPub.numScriptThreads = 0;
  // A running script keeps the error level it has.
  if (!gScrVmPub.callDepth) g_script_error_level = -1;
}

// The time slots exist from Scr_InitSystem to Scr_ShutdownSystem, so their id doubles as the sign
// that the system is up.
bool Scr_IsSystemActive() { return gScrVarPub.timeSlots && !gScrVarPub.pendingError; }

void Scr_ShutdownSystem() {
  Scr_FreeEntityList();
  if (!gScrVarPub.timeSlots) return;
  Scr_FreeGameVariable(1);
  // Remembered because shutdown may come from inside a running script. The VM is then set up again
  // at the end.
  const unsigned int savedDepth = gScrVmPub.callDepth;
  gScrVmPub.callDepth = 0;
  while (unsigned int timeVar = FindFirstSibling(gScrVarPub.timeSlots)) {
    unsigned int list = FindObject(timeVar);
    while (unsigned int entry = FindFirstSibling(list)) {
      const unsigned int threadId = GetVariableKeyObject(entry);
      VariableStackBuffer *stack = TakeStack(entry);
      AddRefToObject(threadId);
      RemoveObjectVariable(list, threadId);
      Scr_ClearWaitTime(threadId);
      // Passing the thread as its own end function ends all of it. No caller is put back into a
      // time slot, so the loops come to an end.
      VM_TerminateStack(threadId, threadId, stack);
      RemoveRefToObject(threadId);
    }
    RemoveVariable(gScrVarPub.timeSlots, GetVariableName(timeVar));
  }
  while (unsigned int pauseVar = FindFirstSibling(gScrVarPub.pauseLists)) {
    unsigned int pauseList = FindObject(pauseVar);
    unsigned int entry = FindFirstSibling(pauseList);
    const unsigned int objectId = FindObject(entry);
    // Cancelling removes the pause entry whose reference may be the last one on this object.
    AddRefToObject(objectId);
    Scr_CancelNotifyList(objectId);
    RemoveRefToObject(objectId);
    // Whatever no waiter list named (it cannot happen, but it must not loop for ever).
    if (FindFirstSibling(gScrVarPub.pauseLists) == pauseVar && FindFirstSibling(pauseList) == entry) {
      RemoveVariable(pauseList, GetVariableName(entry));
      if (!FindFirstSibling(pauseList)) RemoveVariable(gScrVarPub.pauseLists, GetVariableName(pauseVar));
    }
  }
  // These are emptied before their reference is dropped, so values they hold are released even if
  // something still refers to the object itself. The ids are set to 0, which also marks the system
  // as down.
  for (unsigned int *id : {&gScrVarPub.levelObject, &gScrVarPub.animObject, &gScrVarPub.timeSlots}) {
    ClearObject(*id);
    RemoveRefToEmptyObject(*id);
    *id = 0;
  }
  RemoveRefToObject(gScrVarPub.pauseLists);
  gScrVarPub.pauseLists = 0;
  Scr_FreeObjects();
  if (savedDepth) Scr_ReinitVM();
}
