// Thread objects: the local object of each running script function, whose type and name bits
// say whether its thread runs, waits for a time or a notify, and which function called it. When
// threads start, wait and end is the interpreter's business; it calls these.
#include "script/scr_stringlist.h"
#include "script/scr_variable_local.h"

namespace {

constexpr unsigned int kNameBitsMask = 0xFFFFFF;  // 24 name bits of the status word

void SetThreadType(unsigned int id, unsigned int type) {
  VariableValueInternal *entry = Var_Object(id);
  entry->status = (entry->status & ~VAR_MASK) | type;
}

void SetThreadTypeAndName(unsigned int id, unsigned int type, unsigned int name) {
  VariableValueInternal *entry = Var_Object(id);
  entry->status = (entry->status & (VAR_STAT_MASK | 0x80)) | type | ((name & kNameBitsMask) << VAR_NAME_BIT_SHIFT);
}

unsigned int NameBits(unsigned int id) { return Var_Object(id)->status >> VAR_NAME_BIT_SHIFT; }

// Whether the thread may have an entry in the pause lists (the threads that end when it ends). An
// entry keyed by an object in an array holds a reference to that object, so a thread object with
// one reference left has none: most functions end that way, without a search.
bool MayHavePauseList(const VariableValueInternal *entry, unsigned int pauseLists) {
  if (!pauseLists) return false;
  const VariableValueInternal *lists = Var_Object(pauseLists);
  if (!lists->linkB) return false;
  return entry->w.o.refCount || (lists->status & VAR_MASK) != VAR_ARRAY;
}

}  // namespace

void Scr_SetThreadWaitTime(unsigned int startLocalId, unsigned int waitTime) {
  SetThreadTypeAndName(startLocalId, VAR_TIME_THREAD, waitTime);
}

void Scr_SetThreadNotifyName(unsigned int startLocalId, unsigned int stringValue) {
  SetThreadTypeAndName(startLocalId, VAR_NOTIFY_THREAD, stringValue);
}

unsigned int Scr_GetThreadWaitTime(unsigned int startLocalId) { return NameBits(startLocalId); }

unsigned int Scr_GetThreadNotifyName(unsigned int startLocalId) { return NameBits(startLocalId); }

void Scr_ClearWaitTime(unsigned int startLocalId) { SetThreadType(startLocalId, VAR_THREAD); }

void Scr_RemoveThreadNotifyName(unsigned int startLocalId) {
  SL_RemoveRefToString(static_cast<int>(NameBits(startLocalId)));
  SetThreadType(startLocalId, VAR_THREAD);
}

unsigned int GetParentLocalId(unsigned int threadId) { return NameBits(threadId); }

unsigned int GetSafeParentLocalId(unsigned int threadId) { return Var_GetSafeParentLocalId(threadId); }

unsigned int GetStartLocalId(unsigned int threadId) {
  while (Var_ObjectType(threadId) == VAR_CHILD_THREAD) threadId = NameBits(threadId);
  return threadId;
}

void Scr_ClearThread(unsigned int parentId) {
  VariableValueInternal *entry = Var_Object(parentId);
  if (entry->linkB) ClearObjectInternal(parentId);
  RemoveRefToObject(entry->w.o.second);
}

void Scr_StopThread(unsigned int threadId) {
  Scr_ClearThread(threadId);
  Var_Object(threadId)->w.o.second = static_cast<uint16_t>(gScrVarPub.levelObject);
  AddRefToObject(gScrVarPub.levelObject);
}

void Scr_KillEndonThread(unsigned int threadId) {
  RemoveRefToObject(Scr_GetSelf(threadId));
  SetThreadType(threadId, VAR_DEAD_THREAD);
}

void Scr_KillThread(unsigned int parentId) {
  VariableValueInternal *entry = Var_Object(parentId);
  if (entry->linkB && !(entry->linkB == entry->posLink && Var_RemoveLoneFirstChild(entry, entry->linkB))) {
    ClearObjectInternal(parentId);
  }
  Var_RemoveRefToObject(entry->w.o.second);
  const unsigned int pauseLists = gScrVarPub.pauseLists;
  if (MayHavePauseList(entry, pauseLists)) {
    if (unsigned int pauseVar = FindObjectVariable(pauseLists, parentId)) {
      unsigned int endons = FindObject(pauseVar);
      while (unsigned int child = FindFirstSibling(endons)) {
        unsigned int waiting = GetVariableKeyObject(child);
        VM_CancelNotify(FindObject(child), waiting);
        Scr_KillEndonThread(waiting);
        RemoveObjectVariable(endons, waiting);
      }
      RemoveObjectVariable(pauseLists, parentId);
    }
  }
  entry->status = (entry->status & ~VAR_MASK) | VAR_DEAD_THREAD;
}

void Scr_IncNumScriptThreads() { ++gScrVarPub.numScriptThreads; }

void Scr_DecNumScriptThreads() { --gScrVarPub.numScriptThreads; }
