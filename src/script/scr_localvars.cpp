// Local-variable analysis: which names are locals of a function and of each nested block, in
// which order they are created on the interpreter's local stack, and which outlive their block;
// and, while emitting, the run-time index of a name, lazy creation and the assigned-before-read
// check, with the block entry, exit and merge steps the statement emitters share. The analysis
// and the emitters must follow the same rules: a local's index is its distance from the newest.
// Main thread only.
#include <cstring>
#include <memory>
#include <vector>

#include "core/common.h"
#include "script/scr_compiler_local.h"
#include "script/scr_stringlist.h"

namespace {

// The blocks made so far, and how many of them the function being compiled holds. A function's
// blocks are dead once it is emitted, so the next function (of this file or a later one) takes
// them again: the compiler needs the blocks of its largest function, not of all its functions,
// and they stay with it rather than being taken from temporary memory for every file.
std::vector<std::unique_ptr<LocalVarBlock>> g_blocks;
// Blocks below this index belong to the current function. The vector may reallocate as it grows,
// but each block sits behind its own pointer, so block addresses held by tree nodes stay valid.
size_t g_blocksInUse;

// Bit i lives in byte i / 8 at position i % 8: index 10 is bit 2 of byte 1. A set bit means the
// name at that index has been assigned on the way here.
bool InitBit(const LocalVarBlock *block, int i) { return (block->localVarsInitBits[i >> 3] >> (i & 7)) & 1; }
void SetInitBit(LocalVarBlock *block, int i) { block->localVarsInitBits[i >> 3] |= static_cast<byte>(1 << (i & 7)); }

// The start index lets a caller that has already put the first names in place search only the
// rest; -1 means not found.
int FindName(const LocalVarBlock *block, unsigned int name, int from) {
  for (int i = from; i < block->localVarsCount; ++i) {
    if (block->localVars[i] == name) return i;
  }
  return -1;
}

// Does not look for duplicates, so callers search first; a name held twice would get two stack
// slots.
void AppendName(LocalVarBlock *block, unsigned int name) {
  if (block->localVarsCount >= LOCAL_VAR_STACK_SIZE) Com_Error(ERR_DROP, "LOCAL_VAR_STACK_SIZE exceeded");
  block->localVars[block->localVarsCount++] = name;
}

// Moves name j to index i, shifting the names between up by one (their bits with them).
void MoveName(LocalVarBlock *block, int from, int to) {
  // Only moves towards the front, so from must not be below to. With names a, b, c, moving 2 to 0
  // gives c, a, b.
  if (from == to) return;
  const unsigned int name = block->localVars[from];
  const bool bit = InitBit(block, from);
  // Runs from the back so each slot is read before it is overwritten.
  for (int k = from; k > to; --k) {
    block->localVars[k] = block->localVars[k - 1];
    if (InitBit(block, k - 1)) SetInitBit(block, k);
    else block->localVarsInitBits[k >> 3] &= static_cast<byte>(~(1 << (k & 7)));
  }
  block->localVars[to] = name;
  if (bit) SetInitBit(block, to);
  else block->localVarsInitBits[to >> 3] &= static_cast<byte>(~(1 << (to & 7)));
}

// Analysis: the child's first names become the parent's, in the parent's order.
void AlignWithParent(LocalVarBlock *child, const LocalVarBlock *parent) {
  // The first localVarsPublicCount names are shared with the parent and outlive the block; those
  // behind them are its own. A parent of a, b and a child of b, x, a give a child of a, b, x with
  // a count of 2.
  child->localVarsPublicCount = parent->localVarsCount;
  for (int i = 0; i < parent->localVarsCount; ++i) {
    // The slots before i already match the parent, so the search can start at i.
    int j = FindName(child, parent->localVars[i], i);
    if (j < 0) {
      AppendName(child, parent->localVars[i]);
      j = child->localVarsCount - 1;
    }
    MoveName(child, j, i);
  }
}

// New names go behind the parent's own, so indexes already settled in the parent do not change.
void UnionInto(LocalVarBlock *parent, const LocalVarBlock *block) {
  for (int i = 0; i < block->localVarsCount; ++i) {
    if (FindName(parent, block->localVars[i], 0) < 0) AppendName(parent, block->localVars[i]);
  }
}

// Only names held by all the given blocks are certain to exist afterwards. Blocks a, b, c and c, a
// add a and c, in the first block's order; a single block passes on all its names.
void IntersectInto(LocalVarBlock *parent, LocalVarBlock **blocks, int count) {
  if (!count) return;
  const LocalVarBlock *first = blocks[0];
  for (int i = 0; i < first->localVarsCount; ++i) {
    const unsigned int name = first->localVars[i];
    if (FindName(parent, name, 0) >= 0) continue;
    bool everywhere = true;
    for (int k = 1; k < count && everywhere; ++k) everywhere = FindName(blocks[k], name, 0) >= 0;
    if (everywhere) AppendName(parent, name);
  }
}

// The child starts with the parent's names, init bits and abort level. Its public count stays 0
// until AlignWithParent runs, or until Scr_BlockEntry raises it during emission.
LocalVarBlock *ChildOf(sval_u *slot, const LocalVarBlock *parent) {
  LocalVarBlock *child = Scr_GetNodeBlock(slot, parent);
  child->localVarsPublicCount = 0;
  return child;
}

// Runs an analysis with fresh break and continue lists, restoring the enclosing ones after.
struct SavedLists {
  // Taken on entry to Scr_CalcLocalVarsStatement and put back by the destructor, so each of its
  // many returns restores the lists.
  LocalVarBlockList *breakList = scrCompileGlob.breakChildBlocks;
  LocalVarBlockList *continueList = scrCompileGlob.continueChildBlocks;
  ~SavedLists() {
    scrCompileGlob.breakChildBlocks = breakList;
    scrCompileGlob.continueChildBlocks = continueList;
  }
};

// The blocks ended in a jump to the loop's next round, which is reachable, so their abort level is
// cleared before their names are shared.
void ReviveAndUnion(LocalVarBlock *parent, LocalVarBlockList &blocks) {
  for (LocalVarBlock *b : blocks) {
    b->abortLevel = ABORT_NONE;
    UnionInto(parent, b);
  }
}

void ReviveAndIntersect(LocalVarBlock *parent, LocalVarBlockList &blocks) {
  for (LocalVarBlock *b : blocks) b->abortLevel = ABORT_NONE;
  IntersectInto(parent, blocks.data(), static_cast<int>(blocks.size()));
}

// Names from any path into the next round become the parent's, so that they can exist before the
// loop starts and keep their slots from round to round.
void CalcLoop(sval_u body, sval_u *bodySlot, sval_u step, sval_u *stepSlot, bool alwaysTrue,
              LocalVarBlock *parent) {
  LocalVarBlockList continueBlocks;
  LocalVarBlockList breakBlocks;
  scrCompileGlob.continueChildBlocks = &continueBlocks;
  // Break paths matter only when the condition cannot end the loop. Otherwise the loop may end
  // without its body having run, and a null list makes Scr_AddBlockToList drop the blocks.
  scrCompileGlob.breakChildBlocks = alwaysTrue ? &breakBlocks : nullptr;
  LocalVarBlock *child = ChildOf(bodySlot, parent);
  LocalVarBlock *stepBlock = stepSlot ? ChildOf(stepSlot, parent) : nullptr;
  Scr_CalcLocalVarsStatement(body, child);
  // Running off the end of the body leads to the next round just as a continue does.
  if (child->abortLevel == ABORT_NONE && gScrCompilePub.developerCompileMode != 2) {
    Scr_AddBlockToList(&continueBlocks, child);
  }
  if (parent->abortLevel == ABORT_NONE) ReviveAndUnion(parent, continueBlocks);
  if (stepBlock) {
    Scr_CalcLocalVarsStatement(step, stepBlock);
    if (parent->abortLevel == ABORT_NONE) {
      stepBlock->abortLevel = ABORT_NONE;
      UnionInto(parent, stepBlock);
      AlignWithParent(stepBlock, parent);
    }
  }
  if (alwaysTrue && !breakBlocks.empty() && parent->abortLevel == ABORT_NONE) ReviveAndIntersect(parent, breakBlocks);
  // Done last, when the parent has gained the names from the continue, step and break paths, so
  // the body's shared names cover all of them.
  if (parent->abortLevel == ABORT_NONE) AlignWithParent(child, parent);
}

// Labels and statements lie in one flat list, and current is the block of the latest label. The
// continue list is left alone, so a continue inside a case still reaches the enclosing loop.
void CalcSwitch(sval_u *node, LocalVarBlock *parent) {
  LocalVarBlockList breakBlocks;
  LocalVarBlockList caseBlocks;
  scrCompileGlob.breakChildBlocks = &breakBlocks;
  LocalVarBlock *current = nullptr;
  bool hasDefault = false;
  // Lowered to the smallest level any case ends with: one case that breaks out is enough for the
  // code after the switch to be reachable.
  int smallestLevel = ABORT_RETURN;
  for (sval_u *cell = Scr_FirstAppended(node[2]); cell; cell = Scr_NextCell(cell)) {
    sval_u *stmt = cell[0].node;
    if (stmt[0].type == NODE_CASE || stmt[0].type == NODE_DEFAULT) {
      sval_u *slot = stmt[0].type == NODE_CASE ? &stmt[3] : &stmt[2];
      current = ChildOf(slot, parent);
      if (stmt[0].type == NODE_DEFAULT) hasDefault = true;
      continue;
    }
    // Statements before the first label, or after a case has ended, belong to no block and are not
    // analysed.
    if (!current) continue;
    Scr_CalcLocalVarsStatement(cell[0], current);
    if (current->abortLevel == ABORT_NONE) continue;
    // The break has already put the block in breakBlocks; here it ends only the case, so the level
    // is cleared.
    if (current->abortLevel == ABORT_BREAK) {
      current->abortLevel = ABORT_NONE;
      Scr_AddBlockToList(&caseBlocks, current);
      smallestLevel = ABORT_NONE;
    } else if (current->abortLevel < smallestLevel) {
      smallestLevel = current->abortLevel;
    }
    current = nullptr;
  }
  // Without a default, possibly no case runs, so the parent gains neither names nor an abort level
  // from the switch.
  if (hasDefault) {
    // The last case may end without a break; it then leaves the switch like one that had it.
    if (current) {
      if (gScrCompilePub.developerCompileMode != 2) Scr_AddBlockToList(&breakBlocks, current);
      Scr_AddBlockToList(&caseBlocks, current);
      smallestLevel = ABORT_NONE;
    }
    if (parent->abortLevel == ABORT_NONE) parent->abortLevel = smallestLevel;
    if (!breakBlocks.empty() && parent->abortLevel == ABORT_NONE) ReviveAndIntersect(parent, breakBlocks);
  }
  // Waits until the parent has its final names, since each case must share the same order.
  for (LocalVarBlock *b : caseBlocks) AlignWithParent(b, parent);
}

}  // namespace

// A block taken again still holds an earlier function's data, so it is overwritten whole, from
// copyOf or with zeros.
LocalVarBlock *Scr_AllocLocalVarBlock(const LocalVarBlock *copyOf) {
  LocalVarBlock *block;
  if (g_blocksInUse == g_blocks.size()) g_blocks.push_back(std::make_unique<LocalVarBlock>());
  block = g_blocks[g_blocksInUse].get();
  ++g_blocksInUse;
  if (copyOf) memcpy(block, copyOf, sizeof(LocalVarBlock));
  else memset(block, 0, sizeof(LocalVarBlock));
  return block;
}

// Call only when the previous function's blocks are finished with: a tree slot that still points
// to one would share it with the next function.
void Scr_ReuseLocalVarBlocks() { g_blocksInUse = 0; }

// The slot must be null before the first visit, because any other value is taken for a block.
// copyOf must not be null on later visits.
LocalVarBlock *Scr_GetNodeBlock(sval_u *slot, const LocalVarBlock *copyOf) {
  // The first visit makes the block; a tree analysed again (a for step inside a loop body that is
  // itself re-analysed) starts from the parent again.
  if (!slot->block) slot->block = Scr_AllocLocalVarBlock(copyOf);
  else memcpy(slot->block, copyOf, sizeof(LocalVarBlock));
  return slot->block;
}

// Names after a return, break or continue are ignored, as that code cannot run.
void Scr_AddLocalVar(LocalVarBlock *block, unsigned int name) {
  if (block->abortLevel != ABORT_NONE || FindName(block, name, 0) >= 0) return;
  AppendName(block, name);
}

void Scr_AddBlockToList(LocalVarBlockList *list, LocalVarBlock *block) {
  if (!list || gScrCompilePub.developerCompileMode == 2) return;
  if (static_cast<int>(list->size()) >= MAX_SWITCH_CASES) Com_Error(ERR_DROP, "MAX_SWITCH_CASES exceeded");
  list->push_back(block);
}

// Walks from the outermost index down to the root, so assigning to a[1][2] makes a a local. A root
// that is not a local variable adds nothing.
void Scr_CalcLocalVarsVariableExpressionRef(sval_u expr, LocalVarBlock *block) {
  sval_u *node = expr.node;
  for (;;) {
    if (node[0].type == NODE_VARIABLE) {
      node = node[1].node;
      continue;
    }
    if (node[0].type == NODE_ARRAY_ELEMENT) {
      node = node[1].node;
      continue;
    }
    if (node[0].type == NODE_LOCAL_VARIABLE) Scr_AddLocalVar(block, node[1].stringValue);
    return;
  }
}

// Goes on after a statement that ends the block, so nested statements there still get their
// blocks; the inherited abort level keeps names out of them.
void Scr_CalcLocalVarsStatementList(sval_u val, LocalVarBlock *block) {
  for (sval_u *cell = Scr_FirstAppended(val); cell; cell = Scr_NextCell(cell)) {
    Scr_CalcLocalVarsStatement(cell[0], block);
  }
}

void Scr_CalcLocalVarsStatement(sval_u val, LocalVarBlock *block) {
  SavedLists saved;
  sval_u *node = val.node;
  switch (node[0].type) {
    case NODE_ASSIGN:
    case NODE_INCREMENT:
    case NODE_DECREMENT:
    case NODE_COMPOUND_ASSIGN: {
      sval_u *target = node[1].node;
      if (target[0].type == NODE_LOCAL_VARIABLE) {
        Scr_AddLocalVar(block, target[1].stringValue);
      } else if (target[0].type == NODE_ARRAY_ELEMENT && target[1].node[0].type == NODE_VARIABLE) {
        Scr_CalcLocalVarsVariableExpressionRef(target[1], block);
      }
      return;
    }
    case NODE_RETURN:
    case NODE_RETURN_NOTHING:
      if (block->abortLevel == ABORT_NONE) block->abortLevel = ABORT_RETURN;
      return;
    case NODE_BREAK:
    case NODE_CONTINUE: {
      const bool isBreak = node[0].type == NODE_BREAK;
      // Only the first jump counts: a later one in the same block is unreachable and must not add
      // a path to the lists.
      if (block->abortLevel == ABORT_NONE) {
        Scr_AddBlockToList(isBreak ? saved.breakList : saved.continueList, block);
        block->abortLevel = isBreak ? ABORT_BREAK : ABORT_CONTINUE;
      }
      return;
    }
    case NODE_BLOCK:
      // Plain braces open no scope of their own: their names go straight into the surrounding
      // block.
      Scr_CalcLocalVarsStatementList(node[1], block);
      return;
    case NODE_WAITTILL: {
      sval_u *cell = Scr_FirstAppended(node[2]);
      // The first element is skipped; the ones after it name the locals this statement fills.
      for (cell = cell ? Scr_NextCell(cell) : nullptr; cell; cell = Scr_NextCell(cell)) {
        Scr_AddLocalVar(block, cell[0].node[0].stringValue);
      }
      return;
    }
    case NODE_IF: {
      LocalVarBlock *child = ChildOf(&node[4], block);
      Scr_CalcLocalVarsStatement(node[2], child);
      // The branch may not run, so none of its names reach the parent and the parent's abort level
      // stays as it was.
      if (block->abortLevel == ABORT_NONE) AlignWithParent(child, block);
      return;
    }
    case NODE_IF_ELSE: {
      LocalVarBlock *thenBlock = ChildOf(&node[6], block);
      LocalVarBlock *elseBlock = ChildOf(&node[7], block);
      Scr_CalcLocalVarsStatement(node[2], thenBlock);
      Scr_CalcLocalVarsStatement(node[3], elseBlock);
      if (block->abortLevel == ABORT_NONE) {
        // Code after the statement is reachable if either branch gets there, hence the smaller
        // level.
        block->abortLevel =
            thenBlock->abortLevel < elseBlock->abortLevel ? thenBlock->abortLevel : elseBlock->abortLevel;
      }
      LocalVarBlock *live[2];
      int liveCount = 0;
      if (thenBlock->abortLevel == ABORT_NONE) live[liveCount++] = thenBlock;
      if (elseBlock->abortLevel == ABORT_NONE) live[liveCount++] = elseBlock;
      // Only branches that reach the end decide what survives. If one returns and the other sets
      // y, y becomes the parent's; if both go on, with x, y and y, only y does.
      if (block->abortLevel == ABORT_NONE && liveCount) {
        IntersectInto(block, live, liveCount);
        for (int i = 0; i < liveCount; ++i) AlignWithParent(live[i], block);
      }
      return;
    }
    case NODE_WHILE: {
      bool truth = false;
      const bool alwaysTrue = Scr_EvalConstantCondition(node[1], &truth) && truth;
      sval_u none;
      none.node = nullptr;
      CalcLoop(node[2], &node[5], none, nullptr, alwaysTrue, block);
      return;
    }
    case NODE_FOR: {
      // The start statement runs once, before the loop, so its names belong to the surrounding
      // block.
      Scr_CalcLocalVarsStatement(node[1], block);
      bool truth = false;
      const bool alwaysTrue = node[2].node[0].type == NODE_EMPTY ||
                              (Scr_EvalConstantCondition(node[2].node[1], &truth) && truth);
      CalcLoop(node[4], &node[7], node[3], &node[8], alwaysTrue, block);
      return;
    }
    case NODE_SWITCH:
      CalcSwitch(node, block);
      return;
    case NODE_DEVELOPER_BLOCK: {
      LocalVarBlock *child = ChildOf(&node[3], block);
      Scr_CalcLocalVarsStatementList(node[1], child);
      if (block->abortLevel == ABORT_NONE) AlignWithParent(child, block);
      return;
    }
    default:
      return;
  }
}

// Creates the pending names up to the one wanted, in list order, then returns its distance from
// the newest. With a, b, c and only a created, asking for c creates b and c and returns 0; asking
// for a then returns 2.
int Scr_FindLocalVarIndex(unsigned int name, unsigned int sourcePos, bool create, LocalVarBlock *block) {
  if (!block) CompileError(sourcePos, "unreachable code");
  for (int i = 0; i < block->localVarsCount; ++i) {
    if (i == block->localVarsCreateCount) {
      const unsigned int created = block->localVars[i];
      EmitOpcode(OPC_CREATE_LOCAL, 0, false);
      SL_AddRefToString(static_cast<int>(created));
      EmitShort(static_cast<int>(SL_TransferToCanonicalString(created)));
      ++block->localVarsCreateCount;
    }
    if (block->localVars[i] != name) continue;
    Scr_ReleaseNodeString(name);
    // The slot may exist without a value having been assigned. A reading use is then an error,
    // while a creating use marks the name as assigned.
    if (!InitBit(block, i)) {
      if (!create || scrCompileGlob.forceNotCreate) {
        CompileError(sourcePos, "uninitialised variable '%s'", SL_ConvertToString(static_cast<int>(name)));
      }
      SetInitBit(block, i);
    }
    return block->localVarsCreateCount - 1 - i;
  }
  if (!create || scrCompileGlob.forceNotCreate) {
    CompileError(sourcePos, "uninitialised variable '%s'", SL_ConvertToString(static_cast<int>(name)));
  }
  // The analysis leaves out names first assigned in code that cannot run, so an assignment to a
  // name not in the list is reported as unreachable.
  CompileError(sourcePos, "unreachable code");
}

// Puts the parent's created names at the same indexes in the block, adding missing ones. A parent
// of a, b, both created, and a block of x, a with public count 0 give a, b, x with a count of 2.
void Scr_BlockEntry(LocalVarBlock *block, LocalVarBlock *parent) {
  for (int i = 0; (i < block->localVarsPublicCount || i < parent->localVarsCreateCount) && i < parent->localVarsCount;
       ++i) {
    int j = FindName(block, parent->localVars[i], i);
    if (j < 0) {
      AppendName(block, parent->localVars[i]);
      j = block->localVarsCount - 1;
    }
    // The name was behind the shared part; moving it in makes that part one longer.
    if (j >= block->localVarsPublicCount) ++block->localVarsPublicCount;
    MoveName(block, j, i);
    if (InitBit(parent, i)) SetInitBit(block, i);
  }
  // The parent's created locals are already on the stack, so the block counts on from there; the
  // abort level left by the analysis is cleared for emission.
  block->localVarsCreateCount = parent->localVarsCreateCount;
  block->abortLevel = ABORT_NONE;
}

void Scr_BlockExit(LocalVarBlock *block) {
  // A block that ended in a jump never reaches its end, so no removal is emitted here.
  if (block->abortLevel != ABORT_NONE) return;
  if (block->localVarsCreateCount == block->localVarsPublicCount) return;
  // The block's own locals are the newest on the stack, so a count is enough: with 5 created and 3
  // public, the top 2 go.
  EmitOpcode(OPC_REMOVE_LOCALS, 0, false);
  EmitByte(block->localVarsCreateCount - block->localVarsPublicCount);
  block->localVarsCreateCount = block->localVarsPublicCount;
}

// Exits must agree on the order of their shared names, since they are compared by index. The
// parent counts as created only what the shortest exit keeps: public counts of 3 and 2 give 2.
void Scr_MergeExits(LocalVarBlock *parent, LocalVarBlock **exits, int count) {
  if (!count) return;
  int smallest = exits[0]->localVarsPublicCount;
  for (int k = 1; k < count; ++k) {
    if (exits[k]->localVarsPublicCount < smallest) smallest = exits[k]->localVarsPublicCount;
  }
  parent->localVarsCreateCount = smallest;
  for (int i = 0; i < smallest; ++i) {
    if (InitBit(parent, i)) continue;
    bool everywhere = true;
    // A name is assigned after the merge only if all exits assigned it; bits the parent already
    // had stay set.
    for (int k = 0; k < count && everywhere; ++k) everywhere = InitBit(exits[k], i);
    if (everywhere) SetInitBit(parent, i);
  }
}

// Creates the shared names ahead of time, because a creation emitted inside the body would run
// again each round and shift the indexes. The init bits are not touched, so reading one before
// assigning it is still an error.
void Scr_CreateLoopLocals(LocalVarBlock *block, LocalVarBlock *parent) {
  for (int i = block->localVarsCreateCount; i < block->localVarsPublicCount; ++i) {
    EmitOpcode(OPC_CREATE_LOCAL, 0, false);
    SL_AddRefToString(static_cast<int>(block->localVars[i]));
    EmitShort(static_cast<int>(SL_TransferToCanonicalString(block->localVars[i])));
  }
  block->localVarsCreateCount = block->localVarsPublicCount;
  // These locals lie in the part of the stack the parent keeps, so its count must include them or
  // its later indexes would be off.
  parent->localVarsCreateCount = block->localVarsPublicCount;
}
