// The locals of running functions: kept in a frame store beside the local slots while nothing
// outlives the call, and moved into the variable pool as children of the function's local object
// when something needs them there (a reference to the variable, a pause, a look-up by name).
// Main thread only.
#include <cstring>

#include "script/scr_opcodes.h"
#include "script/scr_vm_local.h"

VariableValueInternal frameLocals[SCR_VM_LOCAL_SLOTS + 1];
VariableValueInternal *localEntries[SCR_VM_LOCAL_SLOTS + 1];

unsigned int VM_BindParameters(const char *pc, const VariableValue *sp, unsigned int *locals) {
  unsigned int count = 0, taken = 0;
  while (static_cast<unsigned char>(*pc) == OPC_CREATE_LOCAL_PARAM && locals < gScrVmGlob.localSlots + SCR_VM_LOCAL_SLOTS) {
    uint16_t name;
    std::memcpy(&name, pc + 1, sizeof(name));
    if (sp->type != VAR_PRECODEPOS) {
      VM_NewFrameLocal(++locals, name, *sp--);
      ++taken;
    } else {
      VM_NewFrameLocal(++locals, name, Var_Undefined());
    }
    ++count;
    pc += 3;
  }
  return count | taken << 16;
}

void VM_ReleaseFrameLocals(const unsigned int *top, unsigned int count) {
  for (unsigned int i = 0; i < count; ++i) {
    const unsigned int *slot = top - i;
    if (*slot) continue;
    VariableValueInternal *entry = &frameLocals[slot - gScrVmGlob.localSlots];
    const VariableValue old{entry->w.u, static_cast<int>(entry->status & VAR_MASK)};
    entry->status &= ~VAR_MASK;
    entry->w.u.intValue = 0;
    RemoveRefToValue(old.type, old.u);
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

void VM_MoveFunctionLocalsToPool() {
  VM_MoveLocalsToPool(gFs.localObject, gScrVmPub.localSlotTop, gFs.localCount);
}

void VM_MoveThreadLocalsToPool() {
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
