// Statements and control flow: one function body with its parameter binding, every statement
// kind, the jumps of if, while, for and switch with break and continue, switch case tables and
// /# ... #/ blocks. Main thread only.
#include <algorithm>
#include <cstring>

#include "core/common.h"
#include "script/scr_compiler_local.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable_local.h"

namespace {

// 65535: the reach of the 16-bit jump distances; a construct that spans more cannot be encoded.
constexpr int MAX_SHORT_JUMP = 65535;

unsigned int Pos(sval_u v) { return static_cast<unsigned int>(v.sourcePosValue); }

// A 16-bit forward jump: returns the operand; the distance counts from the end of the jump.
char *EmitShortJump(unsigned int op, unsigned int sourcePos) {
  // The second argument of EmitOpcode is the change in operand stack depth: -1, because the jump
  // takes the condition off the stack. The operand goes out as zero until PatchShortJump knows the
  // target.
  EmitOpcode(op, -1, false);
  AddOpcodePos(sourcePos);
  EmitShort(0);
  // codePos rests on the last byte written, so one back is the first of the two operand bytes.
  // Four-byte operands use codePos - 3 for the same reason.
  return scrCompileGlob.codePos - 1;
}

// The jump lands on the next code to be emitted, so the moment of the call decides the target.
// With the operand at offset 10 and the next code at 30, the distance is 30 - 12 = 18.
void PatchShortJump(char *operand, unsigned int sourcePos) {
  const int distance = static_cast<int>(Scr_CurrentCodePos() - (operand + 2));
  // Checked while still an int: narrowed first, 65536 would become 0 and pass.
  if (distance > MAX_SHORT_JUMP) CompileError(sourcePos, "jump offset exceeds 65535");
  const uint16_t d = static_cast<uint16_t>(distance);
  memcpy(operand, &d, 2);
}

// The signed distance counts from nextCodePos, the end of the jump's own instruction.
void PatchLongJump(char *operand, char *nextCodePos, char *target) {
  const int distance = static_cast<int>(target - nextCodePos);
  memcpy(operand, &distance, 4);
}

void EmitJumpBack(char *loopStart, unsigned int sourcePos, sval_u body) {
  EmitOpcode(OPC_JUMP_BACK, 0, false);
  AddOpcodePos(sourcePos);
  if (body.node[0].type == NODE_BLOCK) AddOpcodePos(Pos(body.node[3]));
  // The + 2 takes in the operand about to be written. With loopStart at 100 and the operand at
  // 150, the distance is 152 - 100 = 52.
  const int distance = static_cast<int>(Scr_CurrentCodePos() + 2 - loopStart);
  if (distance > MAX_SHORT_JUMP) CompileError(sourcePos, "jump offset exceeds 65535");
  EmitShort(distance);
}

// Nothing of the function runs after this cell: no cells follow, or only /# ... #/ blocks that
// leave no code.
bool IsLastStatement(sval_u *cell) {
  for (cell = Scr_NextCell(cell); cell; cell = Scr_NextCell(cell)) {
    // A wrong true would do harm: a branch would then end in OPC_END and the statements after it
    // would not run.
    if (cell[0].node[0].type != NODE_DEVELOPER_BLOCK || gScrVarPub.scriptDeveloperScript) return false;
  }
  return true;
}

void EmitStatementList(sval_u list, bool lastStatement, unsigned int endSourcePos, LocalVarBlock *block) {
  for (sval_u *cell = Scr_FirstAppended(list); cell; cell = Scr_NextCell(cell)) {
    // Both must hold: the list ends the function and the cell ends the list. In { a; if (x) { b;
    // c; } } the flag is true for the if and for c, false for a and b.
    EmitStatement(cell[0], lastStatement && IsLastStatement(cell), endSourcePos, block);
  }
}

bool IsUndefinedValue(sval_u expr) {
  return expr.node[0].type == NODE_PRIMITIVE_EXPR && expr.node[1].node[0].type == NODE_UNDEFINED;
}

// Assigning the literal undefined to a field or an array element compiles to a clear instruction
// and pushes no value. A plain local takes the general path even then.
void EmitAssignmentStatement(sval_u *node, LocalVarBlock *block) {
  sval_u *target = node[1].node;
  if (IsUndefinedValue(node[2]) && target[0].type == NODE_FIELD) {
    EmitPrimitiveExpressionFieldObject(target[1], target[3], block);
    EmitOpcode(OPC_CLEAR_FIELD, 0, false);
    AddOpcodePos(Pos(node[3]));
    Scr_EmitCanonicalName(target[2].stringValue);
    return;
  }
  if (IsUndefinedValue(node[2]) && target[0].type == NODE_ARRAY_ELEMENT) {
    EmitArrayElementOwnerRef(node[1], block);
    EmitOpcode(OPC_CLEAR_ARRAY_ELEMENT, -1, false);
    AddOpcodePos(Pos(target[4]));
    return;
  }
  // The value goes on the stack before the target reference is built, and OPC_SET_VARIABLE takes
  // it off again, so the statement leaves the depth as it found it.
  EmitExpression(node[2], block);
  EmitVariableExpressionRef(node[1], block);
  EmitOpcode(OPC_SET_VARIABLE, -1, false);
  AddOpcodePos(Pos(node[3]));
}

// The first item of a notify-style list (the event name) and the object.
void EmitNameAndObject(sval_u name, sval_u object, LocalVarBlock *block) {
  EmitExpression(name, block);
  EmitPrimitiveExpression(object, block);
}

// The list must not be empty: the event name comes first, then the locals to fill. waittill("hit",
// a, b) gives OPC_WAITTILL, two OPC_LOCAL_FROM_NOTIFY and OPC_CLEAR_NOTIFY_VALUES, so the values
// last until both locals are bound.
void EmitWaittillStatement(sval_u *node, LocalVarBlock *block) {
  sval_u *first = Scr_FirstAppended(node[2]);
  EmitNameAndObject(first[0].node[0], node[1], block);
  EmitOpcode(OPC_WAITTILL, -2, false);
  AddOpcodePos(Pos(node[4]));
  AddOpcodePos(Pos(first[0].node[1]));
  AddOpcodePos(Pos(node[3]));
  AddOpcodePos(Pos(first[0].node[1]));
  for (sval_u *cell = Scr_NextCell(first); cell; cell = Scr_NextCell(cell)) {
    // The index first: finding it may create the local.
    const int index = Scr_FindLocalVarIndex(cell[0].node[0].stringValue, Pos(cell[0].node[1]), true, block);
    EmitOpcode(OPC_LOCAL_FROM_NOTIFY, 0, false);
    AddOpcodePos(Pos(cell[0].node[1]));
    EmitByte(index);
  }
  EmitOpcode(OPC_CLEAR_NOTIFY_VALUES, 0, false);
  AddOpcodePos(Pos(node[4]));
}

void EmitWaittillmatchStatement(sval_u *node, LocalVarBlock *block) {
  sval_u *first = Scr_FirstAppended(node[2]);
  int matches = 0;
  // The values to match go on the stack below the name and the object. With two of them,
  // OPC_WAITTILLMATCH takes off 2 + 2 = 4.
  for (sval_u *cell = Scr_NextCell(first); cell; cell = Scr_NextCell(cell)) {
    EmitExpression(cell[0].node[0], block);
    ++matches;
  }
  // The count goes out as one byte, so 255 is the most it can hold; with the event name that makes
  // 256 parameters.
  if (matches > 255) CompileError(Pos(node[4]), "parameter count exceeds 256");
  EmitNameAndObject(first[0].node[0], node[1], block);
  EmitOpcode(OPC_WAITTILLMATCH, -(matches + 2), false);
  AddOpcodePos(Pos(node[4]));
  AddOpcodePos(Pos(first[0].node[1]));
  AddOpcodePos(Pos(node[3]));
  EmitByte(matches);
  EmitOpcode(OPC_CLEAR_NOTIFY_VALUES, 0, false);
  AddOpcodePos(Pos(node[4]));
}

void EmitNotifyStatement(sval_u *node, LocalVarBlock *block) {
  EmitOpcode(OPC_NOTIFY_MARKER, 1, false);
  int items = 0;
  unsigned int namePos = Pos(node[4]);
  // The list holds the last argument first, so the event name is pushed last.
  for (sval_u *cell = Scr_FirstPrepended(node[2]); cell; cell = Scr_NextCell(cell)) {
    EmitExpression(cell[0].node[0], block);
    // Overwritten on each pass, so it ends as the position of the event name, the last cell
    // visited. For an empty list the statement's own position stays.
    namePos = Pos(cell[0].node[1]);
    ++items;
  }
  EmitPrimitiveExpression(node[1], block);
  // notify("hit", 5) pushes the marker, 5, the name and the object: items is 2 and the change is
  // -(2 + 2) = -4, marker included.
  EmitOpcode(OPC_NOTIFY, -(items + 2), false);
  AddOpcodePos(Pos(node[4]));
  AddOpcodePos(namePos);
  AddOpcodePos(Pos(node[3]));
}

void EmitEndonStatement(sval_u *node, LocalVarBlock *block) {
  EmitNameAndObject(node[2], node[1], block);
  EmitOpcode(OPC_ENDON, -2, false);
  AddOpcodePos(Pos(node[4]));
  AddOpcodePos(Pos(node[3]));
  AddOpcodePos(Pos(node[4]));
}

// The child's exits are not merged into the parent: a false condition skips the child, so code
// after the if cannot count on locals made inside it.
void EmitIfStatement(sval_u *node, bool lastStatement, unsigned int endSourcePos, LocalVarBlock *block) {
  LocalVarBlock *child = node[4].block;
  EmitExpression(node[1], block);
  char *jump = EmitShortJump(OPC_JUMP_IF_FALSE, Pos(node[3]));
  Scr_BlockEntry(child, block);
  EmitStatement(node[2], lastStatement, endSourcePos, child);
  if (lastStatement) {
    // The branch ends the function here, so the block needs no exit. The false jump lands behind
    // this OPC_END, on whatever the enclosing construct emits next.
    EmitOpcode(OPC_END, 0, false);
    AddOpcodePos(endSourcePos);
  } else {
    Scr_BlockExit(child);
  }
  PatchShortJump(jump, Pos(node[3]));
}

void EmitIfElseStatement(sval_u *node, bool lastStatement, unsigned int endSourcePos, LocalVarBlock *block) {
  LocalVarBlock *thenBlock = node[6].block;
  LocalVarBlock *elseBlock = node[7].block;
  LocalVarBlock *live[2];
  int liveCount = 0;
  EmitExpression(node[1], block);
  char *elseJump = EmitShortJump(OPC_JUMP_IF_FALSE, Pos(node[4]));
  Scr_BlockEntry(thenBlock, block);
  EmitStatement(node[2], lastStatement, endSourcePos, thenBlock);
  // A branch that ended in return, break or continue does not reach the code after the statement,
  // so it stays out of live. If the then part returns and the else part runs through,
  // Scr_MergeExits gets the else block alone.
  if (thenBlock->abortLevel == ABORT_NONE) {
    Scr_BlockExit(thenBlock);
    live[liveCount++] = thenBlock;
  }
  char *endJump = nullptr;
  char *endJumpNext = nullptr;
  if (lastStatement) {
    // The branch ends the function: OPC_END in the room of the jump.
    EmitOpcode(OPC_END, 0, false);
    // endJump stays null in this variant, which is why the patch further down tests lastStatement
    // again.
    EmitInt(0);
  } else {
    EmitOpcode(OPC_JUMP, 0, false);
    AddOpcodePos(Pos(node[5]));
    EmitInt(0);
    endJump = scrCompileGlob.codePos - 3;
    endJumpNext = Scr_CurrentCodePos();
  }
  // Comes after the closing jump or OPC_END, so a false condition lands on the else part. Patched
  // earlier, it would land on that closing instruction and skip the else part.
  PatchShortJump(elseJump, Pos(node[4]));
  Scr_BlockEntry(elseBlock, block);
  EmitStatement(node[3], lastStatement, endSourcePos, elseBlock);
  if (lastStatement) {
    EmitOpcode(OPC_END, 0, false);
    AddOpcodePos(endSourcePos);
  } else {
    Scr_BlockExit(elseBlock);
  }
  if (elseBlock->abortLevel == ABORT_NONE) live[liveCount++] = elseBlock;
  if (!lastStatement) PatchLongJump(endJump, endJumpNext, Scr_CurrentCodePos());
  Scr_MergeExits(block, live, liveCount);
}

// What a loop or switch saves of the enclosing construct and puts back after its body.
struct SavedBreakState {
  bool bCanBreak = scrCompileGlob.bCanBreak;
  bool bCanContinue = scrCompileGlob.bCanContinue;
  std::vector<JumpInfo> *breakStatements = scrCompileGlob.breakStatements;
  std::vector<JumpInfo> *continueStatements = scrCompileGlob.continueStatements;
  LocalVarBlockList *breakChildBlocks = scrCompileGlob.breakChildBlocks;
  LocalVarBlockList *continueChildBlocks = scrCompileGlob.continueChildBlocks;
  LocalVarBlock *breakBlock = scrCompileGlob.breakBlock;
  std::vector<CaseInfo> *caseStatements = scrCompileGlob.currentCaseStatements;
  // C++ destroys locals in reverse order, so this runs after the jump and block lists declared
  // later are gone, and the globals stop pointing at them.
  ~SavedBreakState() {
    scrCompileGlob.bCanBreak = bCanBreak;
    scrCompileGlob.bCanContinue = bCanContinue;
    scrCompileGlob.breakStatements = breakStatements;
    scrCompileGlob.continueStatements = continueStatements;
    scrCompileGlob.breakChildBlocks = breakChildBlocks;
    scrCompileGlob.continueChildBlocks = continueChildBlocks;
    scrCompileGlob.breakBlock = breakBlock;
    scrCompileGlob.currentCaseStatements = caseStatements;
  }
};

void PatchJumps(std::vector<JumpInfo> &jumps) {
  char *target = Scr_CurrentCodePos();
  for (const JumpInfo &j : jumps) PatchLongJump(j.operand, j.nextCodePos, target);
}

// A loop condition: false when the loop is endless (no test), else the test's jump operand.
char *EmitLoopCondition(sval_u cond, unsigned int condPos, LocalVarBlock *block) {
  ConstValueEntry c;
  // True means the expression came out as a constant and has not been emitted. while (1) returns
  // null and costs no test, while (0) is a compile error, and a constant of another type is
  // emitted and tested at run time.
  if (EmitOrEvalExpression(cond, &c, block)) {
    if (c.value.type == VAR_INTEGER || c.value.type == VAR_FLOAT) {
      const bool truth = c.value.type == VAR_INTEGER ? c.value.u.intValue != 0 : c.value.u.floatValue != 0.0f;
      if (!truth) CompileError(condPos, "conditional expression cannot be always false");
      return nullptr;
    }
    EmitValue(&c);
  }
  return EmitShortJump(OPC_JUMP_IF_FALSE, condPos);
}

void EmitWhileStatement(sval_u *node, LocalVarBlock *block) {
  SavedBreakState saved;
  scrCompileGlob.bCanBreak = false;
  scrCompileGlob.bCanContinue = false;
  LocalVarBlock *body = node[5].block;
  Scr_BlockEntry(body, block);
  Scr_CreateLoopLocals(body, block);
  char *loopStart = Scr_CurrentCodePos();
  char *test = EmitLoopCondition(node[1], Pos(node[3]), block);
  const bool endless = test == nullptr;

  LocalVarBlockList breakBlocks;
  // A while loop has no step part to compile after its continue paths, so their blocks are not
  // collected as they are in EmitForStatement.
  scrCompileGlob.continueChildBlocks = nullptr;
  scrCompileGlob.breakBlock = body;
  // Without a test, break is the way to the code after the loop, so the break blocks tell which
  // locals exist there. With a test the loop can also end before its body has run, and nothing is
  // merged.
  scrCompileGlob.breakChildBlocks = endless ? &breakBlocks : nullptr;
  std::vector<JumpInfo> breakJumps;
  std::vector<JumpInfo> continueJumps;
  scrCompileGlob.breakStatements = &breakJumps;
  scrCompileGlob.continueStatements = &continueJumps;
  scrCompileGlob.bCanBreak = true;
  scrCompileGlob.bCanContinue = true;
  EmitStatement(node[2], false, 0, body);
  if (body->abortLevel != ABORT_RETURN) body->abortLevel = ABORT_NONE;
  scrCompileGlob.bCanBreak = false;
  scrCompileGlob.bCanContinue = false;
  // Continue lands on the jump back and so reaches the test again. The failed test and the breaks
  // are patched after the jump back, which takes them out of the loop.
  PatchJumps(continueJumps);
  EmitJumpBack(loopStart, Pos(node[4]), node[2]);
  if (test) PatchShortJump(test, Pos(node[3]));
  PatchJumps(breakJumps);
  if (endless) Scr_MergeExits(block, breakBlocks.data(), static_cast<int>(breakBlocks.size()));
}

void EmitForStatement(sval_u *node, LocalVarBlock *block) {
  SavedBreakState saved;
  scrCompileGlob.bCanBreak = false;
  scrCompileGlob.bCanContinue = false;
  // The init part is compiled in the enclosing block, from which the body and the step are
  // entered, and before loopStart, so it runs once.
  EmitStatement(node[1], false, 0, block);
  LocalVarBlock *body = node[7].block;
  LocalVarBlock *step = node[8].block;
  Scr_BlockEntry(body, block);
  Scr_CreateLoopLocals(body, block);
  Scr_BlockEntry(step, block);
  char *loopStart = Scr_CurrentCodePos();
  char *test = nullptr;
  // A missing condition leaves test null just as a constant true one does, and both count as
  // endless.
  if (node[2].node[0].type == NODE_EXPRESSION) test = EmitLoopCondition(node[2].node[1], Pos(node[5]), block);
  const bool endless = test == nullptr;

  LocalVarBlockList continueBlocks;
  LocalVarBlockList breakBlocks;
  scrCompileGlob.continueChildBlocks = &continueBlocks;
  scrCompileGlob.breakChildBlocks = endless ? &breakBlocks : nullptr;
  scrCompileGlob.breakBlock = body;
  std::vector<JumpInfo> breakJumps;
  std::vector<JumpInfo> continueJumps;
  scrCompileGlob.breakStatements = &breakJumps;
  scrCompileGlob.continueStatements = &continueJumps;
  scrCompileGlob.bCanBreak = true;
  scrCompileGlob.bCanContinue = true;
  EmitStatement(node[4], false, 0, body);
  // Running off the end of the body is one more way into the step, next to the continue
  // statements.
  if (body->abortLevel == ABORT_NONE) Scr_AddBlockToList(&continueBlocks, body);
  scrCompileGlob.bCanBreak = false;
  scrCompileGlob.bCanContinue = false;
  PatchJumps(continueJumps);
  // Merged before the step is compiled, because the step follows from these paths joined. Break
  // and continue are already switched off, so neither is accepted in the step.
  Scr_MergeExits(step, continueBlocks.data(), static_cast<int>(continueBlocks.size()));
  EmitStatement(node[3], false, 0, step);
  EmitJumpBack(loopStart, Pos(node[6]), node[4]);
  if (test) PatchShortJump(test, Pos(node[5]));
  PatchJumps(breakJumps);
  if (endless) Scr_MergeExits(block, breakBlocks.data(), static_cast<int>(breakBlocks.size()));
}

void EmitBreakOrContinue(sval_u *node, bool isBreak, LocalVarBlock *block) {
  const unsigned int sourcePos = Pos(node[1]);
  // The flag is off outside a loop or case. The second test refuses a jump in a block that has
  // already ended, such as a break placed after a return.
  if (!(isBreak ? scrCompileGlob.bCanBreak : scrCompileGlob.bCanContinue) || block->abortLevel != ABORT_NONE) {
    CompileError(sourcePos, isBreak ? "illegal break statement" : "illegal continue statement");
  }
  Scr_AddBlockToList(isBreak ? scrCompileGlob.breakChildBlocks : scrCompileGlob.continueChildBlocks, block);
  // Locals beyond this count must go before the jump. With 5 created and 3 to keep,
  // OPC_REMOVE_LOCALS gets 2. Break measures against the loop body or case it leaves, continue
  // against its own block.
  const int keep = isBreak ? scrCompileGlob.breakBlock->localVarsPublicCount : block->localVarsPublicCount;
  if (block->localVarsCreateCount != keep) {
    EmitOpcode(OPC_REMOVE_LOCALS, 0, false);
    EmitByte(block->localVarsCreateCount - keep);
  }
  block->localVarsCreateCount = block->localVarsPublicCount;
  block->abortLevel = isBreak ? ABORT_BREAK : ABORT_CONTINUE;
  EmitOpcode(OPC_JUMP, 0, false);
  AddOpcodePos(sourcePos);
  EmitInt(0);
  // This code is cut when the developer block ends. A recorded jump would then point into memory
  // that later code reuses, and patching it would overwrite that code.
  if (gScrCompilePub.developerCompileMode == 2) return;
  JumpInfo jump;
  jump.operand = scrCompileGlob.codePos - 3;
  jump.nextCodePos = Scr_CurrentCodePos();
  (isBreak ? scrCompileGlob.breakStatements : scrCompileGlob.continueStatements)->push_back(jump);
}

// Keys descending as unsigned numbers: the default entry (key 0) is last.
int CompareCaseInfo(const CaseInfo &a, const CaseInfo &b) {
  if (a.key > b.key) return -1;
  if (a.key < b.key) return 1;
  return 0;
}

void EmitCaseLabel(sval_u *stmt, std::vector<CaseInfo> &cases, bool *hasDefault) {
  CaseInfo info;
  info.codePos = Scr_CurrentCodePos();
  if (stmt[0].type == NODE_DEFAULT) {
    info.key = 0;
    info.sourcePos = Pos(stmt[1]);
    *hasDefault = true;
  } else {
    sval_u *value = stmt[1].node;
    info.sourcePos = Pos(stmt[2]);
    if (value[0].type == NODE_INTEGER) {
      // Checked before the mapping, so GetInternalVariableIndex gets a valid index. Integer and
      // string labels share the key field, and the table records no type.
      if (!IsValidArrayIndex(static_cast<unsigned int>(value[1].intValue))) {
        CompileError(info.sourcePos, "case index %d out of range", value[1].intValue);
      }
      info.key = GetInternalVariableIndex(value[1].intValue);
    } else if (value[0].type == NODE_STRING) {
      info.key = value[1].stringValue;
      // The label's string reference must go somewhere: with code that stays it passes to the game
      // user, since the table holds the string's id; with code that is cut it is dropped.
      if (gScrCompilePub.developerCompileMode == 2) SL_RemoveRefToString(static_cast<int>(info.key));
      else SL_TransferRefToUser(static_cast<int>(info.key), SL_USER_GAME);
    } else {
      CompileError(info.sourcePos, "case expression must be an int or string");
    }
  }
  // Inserted at the front, so the list runs from newest to oldest and the stable sort keeps that
  // order among equal keys. Labels in cut code are left out, since their addresses do not last.
  if (gScrCompilePub.developerCompileMode != 2) cases.insert(cases.begin(), info);
}

void EmitSwitchStatement(sval_u *node, bool lastStatement, unsigned int endSourcePos, LocalVarBlock *block) {
  SavedBreakState saved;
  // Break stays illegal until a label opens a case. bCanContinue is left alone, so a continue
  // inside the switch belongs to the loop around it.
  scrCompileGlob.bCanBreak = false;
  EmitExpression(node[1], block);
  EmitOpcode(OPC_SWITCH, -1, false);
  AddOpcodePos(Pos(node[3]));
  EmitInt(0);
  char *switchOperand = scrCompileGlob.codePos - 3;
  char *switchEnd = Scr_CurrentCodePos();

  std::vector<CaseInfo> cases;
  LocalVarBlockList breakBlocks;
  std::vector<JumpInfo> breakJumps;
  scrCompileGlob.currentCaseStatements = &cases;
  scrCompileGlob.breakChildBlocks = &breakBlocks;
  scrCompileGlob.breakStatements = &breakJumps;
  scrCompileGlob.breakBlock = nullptr;
  LocalVarBlock *current = nullptr;
  bool hasDefault = false;
  bool missingCase = false;
  for (sval_u *cell = Scr_FirstAppended(node[2]); cell; cell = Scr_NextCell(cell)) {
    sval_u *stmt = cell[0].node;
    if (stmt[0].type == NODE_CASE || stmt[0].type == NODE_DEFAULT) {
      // The previous case is still open, so it falls through: its block is closed and its code
      // runs on into that of the next label.
      if (current) {
        Scr_BlockExit(current);
        scrCompileGlob.bCanBreak = false;
      }
      EmitCaseLabel(stmt, cases, &hasDefault);
      current = stmt[0].type == NODE_CASE ? stmt[3].block : stmt[2].block;
      Scr_BlockEntry(current, block);
      scrCompileGlob.breakBlock = current;
      scrCompileGlob.bCanBreak = true;
      continue;
    }
    // No case is open before the first label, nor after a case that ended. With "case 1: break; x
    // = 2;" the assignment ends in the missing case error.
    if (!current) {
      missingCase = true;
      break;
    }
    EmitStatement(cell[0], lastStatement && IsLastStatement(cell), endSourcePos, current);
    if (current->abortLevel != ABORT_NONE) {
      current = nullptr;
      scrCompileGlob.bCanBreak = false;
    }
  }
  if (missingCase) CompileError(endSourcePos, "missing case statement");
  if (current) Scr_BlockExit(current);
  // A default makes sure that one of the cases runs, so their exits can be merged into the parent.
  // Without it a value may match nothing and pass them by.
  if (hasDefault) {
    if (current && current->abortLevel == ABORT_NONE) Scr_AddBlockToList(&breakBlocks, current);
    Scr_MergeExits(block, breakBlocks.data(), static_cast<int>(breakBlocks.size()));
  }

  EmitOpcode(OPC_END_SWITCH, 0, false);
  AddOpcodePos(Pos(node[3]));
  EmitShort(0);
  char *countOperand = scrCompileGlob.codePos - 1;
  // OPC_SWITCH gets the distance from its own end to the count field, with the entries behind it.
  // They follow the case bodies because the labels are known only by then.
  PatchLongJump(switchOperand, switchEnd, countOperand);
  const int count = static_cast<int>(cases.size());
  char *table = static_cast<char *>(TempMalloc(count * SCR_SWITCH_ENTRY_SIZE));
  std::stable_sort(cases.begin(), cases.end(),
                   [](const CaseInfo &a, const CaseInfo &b) { return CompareCaseInfo(a, b) < 0; });
  for (int i = 0; i + 1 < count; ++i) {
    // Newest first among equals: the report names the later label of a repeated key.
    if (cases[i].key == cases[i + 1].key) CompileError(cases[i].sourcePos, "duplicate case expression");
  }
  for (int i = 0; i < count; ++i) {
    memcpy(table + i * SCR_SWITCH_ENTRY_SIZE, &cases[i].key, 4);
    memcpy(table + i * SCR_SWITCH_ENTRY_SIZE + 4, &cases[i].codePos, 4);
  }
  // Moves the write position to the last byte of the table, so the next opcode goes behind it.
  // With no entries codePos stays on the count.
  if (count) scrCompileGlob.codePos = table + count * SCR_SWITCH_ENTRY_SIZE - 1;
  const uint16_t count16 = static_cast<uint16_t>(count);
  memcpy(countOperand, &count16, 2);
  // Must follow the move of codePos past the table; before it, a break would land in the table's
  // data.
  PatchJumps(breakJumps);
}

void EmitDeveloperStatementList(sval_u *node, LocalVarBlock *block) {
  if (gScrCompilePub.developerCompileMode != 0) CompileError(Pos(node[2]), "cannot recurse /#");
  LocalVarBlock *child = node[3].block;
  Scr_BlockEntry(child, block);
  if (gScrVarPub.scriptDeveloperScript) {
    gScrCompilePub.developerCompileMode = 1;
    EmitStatementList(node[1], false, 0, child);
    Scr_BlockExit(child);
  } else {
    // A disabled block is still compiled, so errors in it are reported and its string references
    // are settled. The three saved positions let Scr_CutCode take the output back to this point.
    char *start = Scr_CurrentCodePos();
    char *last = gScrCompilePub.lastOpcodePos;
    char *prev = scrCompileGlob.prevOpcodePos;
    gScrCompilePub.developerCompileMode = 2;
    EmitStatementList(node[1], false, 0, child);
    Scr_CutCode(start, last, prev);
  }
  // Zero was the value on entry too, since the check at the top refuses a nested block.
  gScrCompilePub.developerCompileMode = 0;
}

}  // namespace

// Picks the emitter by node[0].type; the meaning of the other slots depends on that kind. Nested
// statements come back here through the emitters. lastStatement goes on to blocks, if and switch,
// while loop bodies get false because a jump back has to follow them.
void EmitStatement(sval_u val, bool lastStatement, unsigned int endSourcePos, LocalVarBlock *block) {
  sval_u *node = val.node;
  switch (node[0].type) {
    case NODE_ASSIGN:
      EmitAssignmentStatement(node, block);
      return;
    case NODE_CALL_STATEMENT: {
      sval_u *call = node[1].node;
      if (call[0].type == NODE_CALL) EmitCall(call[1], call[2], true, block);
      else EmitMethod(call[1], call[2], call[3], call[4], true, block);
      return;
    }
    case NODE_RETURN:
      // Keeps the first reason the block ended: a return placed after a break does not turn
      // ABORT_BREAK into ABORT_RETURN.
      if (block->abortLevel == ABORT_NONE) block->abortLevel = ABORT_RETURN;
      EmitExpression(node[1], block);
      EmitOpcode(OPC_RETURN, -1, false);
      AddOpcodePos(Pos(node[2]));
      return;
    case NODE_RETURN_NOTHING:
      if (block->abortLevel == ABORT_NONE) block->abortLevel = ABORT_RETURN;
      EmitOpcode(OPC_END, 0, false);
      AddOpcodePos(Pos(node[1]));
      return;
    case NODE_WAIT:
      EmitExpression(node[1], block);
      EmitOpcode(OPC_WAIT, -1, false);
      AddOpcodePos(Pos(node[3]));
      AddOpcodePos(Pos(node[2]));
      return;
    case NODE_INCREMENT:
    case NODE_DECREMENT:
      scrCompileGlob.forceNotCreate = true;
      EmitVariableExpressionRef(node[1], block);
      scrCompileGlob.forceNotCreate = false;
      // Pushes the new value, which OPC_SET_VARIABLE takes off again: +1 - 1 = 0.
      EmitOpcode(node[0].type == NODE_INCREMENT ? OPC_INC : OPC_DEC, 1, false);
      AddOpcodePos(Pos(node[2]));
      EmitOpcode(OPC_SET_VARIABLE, -1, false);
      AddOpcodePos(Pos(node[2]));
      return;
    case NODE_COMPOUND_ASSIGN: {
      // The target is compiled twice from the same nodes, first for its value, then as a
      // reference, with this flag on for the first pass. For x += 2 the depth goes 1, 2, 1 after
      // the operator and 0 after the store.
      const bool keep = scrCompileGlob.bConstRefCount;
      scrCompileGlob.bConstRefCount = true;
      EmitVariableExpression(node[1], block);
      scrCompileGlob.bConstRefCount = keep;
      EmitExpression(node[2], block);
      EmitOpcode(static_cast<unsigned int>(node[3].type), -1, false);
      AddOpcodePos(Pos(node[4]));
      EmitVariableExpressionRef(node[1], block);
      EmitOpcode(OPC_SET_VARIABLE, -1, false);
      AddOpcodePos(Pos(node[4]));
      return;
    }
    case NODE_BLOCK:
      EmitStatementList(node[1], lastStatement, endSourcePos, block);
      return;
    case NODE_WAITTILL:
      EmitWaittillStatement(node, block);
      return;
    case NODE_WAITTILLMATCH:
      EmitWaittillmatchStatement(node, block);
      return;
    case NODE_WAITTILLFRAMEEND:
      EmitOpcode(OPC_WAITTILLFRAMEEND, 0, false);
      AddOpcodePos(Pos(node[1]));
      return;
    case NODE_NOTIFY:
      EmitNotifyStatement(node, block);
      return;
    case NODE_ENDON:
      EmitEndonStatement(node, block);
      return;
    case NODE_IF:
      EmitIfStatement(node, lastStatement, endSourcePos, block);
      return;
    case NODE_IF_ELSE:
      EmitIfElseStatement(node, lastStatement, endSourcePos, block);
      return;
    case NODE_WHILE:
      EmitWhileStatement(node, block);
      return;
    case NODE_FOR:
      EmitForStatement(node, block);
      return;
    case NODE_SWITCH:
      EmitSwitchStatement(node, lastStatement, endSourcePos, block);
      return;
    case NODE_DEVELOPER_BLOCK:
      EmitDeveloperStatementList(node, block);
      return;
    case NODE_BREAK:
      EmitBreakOrContinue(node, true, block);
      return;
    case NODE_CONTINUE:
      EmitBreakOrContinue(node, false, block);
      return;
    // EmitSwitchStatement handles the labels in its own list, so one that gets here stands outside
    // a switch or inside a nested statement. With no return after them, these two cases rely on
    // CompileError not coming back.
    case NODE_CASE:
      CompileError(Pos(node[2]), "illegal case statement");
    case NODE_DEFAULT:
      CompileError(Pos(node[1]), "illegal default statement");
    case NODE_PROF_BEGIN:
    case NODE_PROF_END:
      if (gScrVarPub.scriptDeveloperScript) {
        EmitOpcode(node[0].type == NODE_PROF_BEGIN ? OPC_PROF_BEGIN : OPC_PROF_END, 0, false);
        AddOpcodePos(Pos(node[2]));
        EmitByte(0);
      }
      // The name does not go into the code, so its reference is released whether or not the opcode
      // was emitted.
      Scr_ReleaseNodeString(node[1].stringValue);
      return;
    default:
      return;
  }
}

void EmitThreadInternal(unsigned int threadId, sval_u *def, LocalVarBlock *block) {
  // The depth counters start from zero for this function, because the check at the end judges it
  // by its own maxima.
  scrCompileGlob.threadId = threadId;
  scrCompileGlob.stackDepth = 0;
  scrCompileGlob.maxStackDepth = 0;
  scrCompileGlob.maxCallStackDepth = 0;
  const unsigned int name = def[1].stringValue;
  if (gScrCompilePub.developerCompileMode == 2) SL_RemoveRefToString(static_cast<int>(name));
  else SL_TransferRefToUser(static_cast<int>(name), SL_USER_LOAD);
  const unsigned int startPos = Pos(def[4]);
  const unsigned int endPos = Pos(def[5]);

  // The first argument arrives on top, so the first parameter binds first.
  for (sval_u *cell = Scr_FirstAppended(def[2]); cell; cell = Scr_NextCell(cell)) {
    const int index = Scr_FindLocalVarIndex(cell[0].node[0].stringValue, Pos(cell[0].node[1]), true, block);
    // Index 0 has an opcode of its own, which saves the operand byte.
    if (index == 0) {
      EmitOpcode(OPC_LOCAL0_FROM_PARAM, 0, false);
    } else {
      EmitOpcode(OPC_LOCAL_FROM_PARAM, 0, false);
      EmitByte(index);
    }
    AddOpcodePos(Pos(cell[0].node[1]));
  }
  EmitOpcode(OPC_CHECK_PARAMS_END, 0, false);
  AddOpcodePos(startPos);
  EmitStatementList(def[3], true, endPos, block);
  // Needed even when the body ends in a return: the false jump of a closing if lands here.
  EmitOpcode(OPC_END, 0, false);
  AddOpcodePos(endPos);
  // The maxima are known only once the body has been compiled. Reaching the limit exactly is
  // already refused.
  if (scrCompileGlob.maxCallStackDepth * SCR_CALL_STACK_FACTOR + scrCompileGlob.maxStackDepth >=
      SCR_OPERAND_STACK_LIMIT) {
    CompileError(startPos, "function exceeds operand stack size");
  }
}
