// State the code generators share while one file compiles: the emission routine, the pending
// constants, the local-variable blocks, and the break, continue and case lists of the innermost
// loop or switch. Compiler internal; main thread only.
#pragma once

#include <vector>

#include "script/scr_compiler.h"

enum {
  LOCAL_VAR_STACK_SIZE = 64,  // names one function body may use, parameters included
  MAX_SWITCH_CASES = 1024,    // entries of a break, continue or case list
  VALUE_STACK_SIZE = SCR_MAX_PENDING_CONSTS,
  // maximum-at-call x 32 + maximum must stay below 2048: the interpreter's value slots.
  SCR_OPERAND_STACK_LIMIT = 2048,
  SCR_CALL_STACK_FACTOR = 32,
  SCR_MAX_CALL_ARGS = 255,
};

// How a block ends: its end is reachable, or it ends in continue, break or return.
enum { ABORT_NONE = 0, ABORT_CONTINUE = 1, ABORT_BREAK = 2, ABORT_RETURN = 3 };

struct LocalVarBlock {
  int abortLevel;
  int localVarsCreateCount;  // of the block's variables, how many exist at run time here
  int localVarsPublicCount;  // its first variables that it shares with the enclosing block
  int localVarsCount;
  byte localVarsInitBits[LOCAL_VAR_STACK_SIZE / 8];  // certainly assigned here
  unsigned int localVars[LOCAL_VAR_STACK_SIZE];      // names, in creation order
};

typedef std::vector<LocalVarBlock *> LocalVarBlockList;

struct ConstValueEntry {
  VariableValue value;
  unsigned int sourcePos;
};

// A 4-byte jump operand waiting for its target.
struct JumpInfo {
  char *operand;
  char *nextCodePos;  // the operand counts from here
};

struct CaseInfo {
  unsigned int key;
  char *codePos;
  unsigned int sourcePos;
};

struct scrCompileGlob_t {
  char *codePos;        // the last byte written
  char *prevOpcodePos;  // the opcode before the last one
  unsigned int filePosId;  // the file's object
  unsigned int fileCountId;
  unsigned int threadId;   // the object of the function being compiled (0: discarded code)
  int stackDepth;
  int maxStackDepth;
  int maxCallStackDepth;
  ConstValueEntry valueStack[VALUE_STACK_SIZE];
  bool bConstRefCount;  // keep the tree's string references: the node compiles twice
  bool forceNotCreate;  // the target of ++ and -- must exist already
  PrecacheEntry *precachescriptList;  // the next free entry
  bool inDeveloperThread;
  unsigned int developerThreadSourcePos;
  bool firstThread[2];  // normal, developer: the file's first function is preceded by OPC_END
  bool bCanBreak;
  bool bCanContinue;
  std::vector<JumpInfo> *breakStatements;
  std::vector<JumpInfo> *continueStatements;
  LocalVarBlockList *breakChildBlocks;
  LocalVarBlockList *continueChildBlocks;
  LocalVarBlock *breakBlock;
  std::vector<CaseInfo> *currentCaseStatements;
  int usingTreeIndex;  // the tree of the file's #using_animtree; 0 none
};
extern scrCompileGlob_t scrCompileGlob;

// ---- Emission ----
void EmitOpcode(unsigned int op, int offset, bool callType);
void Scr_FlushPendingConsts();  // emits the waiting constants, oldest first
void EmitByte(int value);
void EmitShort(int value);
void EmitCodepos(const char *pos);
void EmitInt(int value);
void EmitFloat(float value);
char *Scr_CurrentCodePos();  // where the next byte goes
void Scr_CutCode(char *pos, char *lastOpcode, char *prevOpcode);
// Releases a tree string unless the node compiles twice.
void Scr_ReleaseNodeString(unsigned int stringValue);
void Scr_EmitCanonicalName(unsigned int stringValue);  // a u16 canonical name operand

// ---- Local variables ----
LocalVarBlock *Scr_AllocLocalVarBlock(const LocalVarBlock *copyOf);
// The blocks of the function just emitted (or of an abandoned compile) are free for the next.
void Scr_ReuseLocalVarBlocks();
LocalVarBlock *Scr_GetNodeBlock(sval_u *slot, const LocalVarBlock *copyOf);
void Scr_AddLocalVar(LocalVarBlock *block, unsigned int name);
void Scr_CalcLocalVarsStatement(sval_u val, LocalVarBlock *block);
void Scr_CalcLocalVarsStatementList(sval_u val, LocalVarBlock *block);
void Scr_CalcLocalVarsVariableExpressionRef(sval_u expr, LocalVarBlock *block);
int Scr_FindLocalVarIndex(unsigned int name, unsigned int sourcePos, bool create, LocalVarBlock *block);
void Scr_BlockEntry(LocalVarBlock *block, LocalVarBlock *parent);
void Scr_BlockExit(LocalVarBlock *block);
void Scr_MergeExits(LocalVarBlock *parent, LocalVarBlock **exits, int count);
void Scr_CreateLoopLocals(LocalVarBlock *block, LocalVarBlock *parent);
void Scr_AddBlockToList(LocalVarBlockList *list, LocalVarBlock *block);

// ---- Expressions ----
bool EmitOrEvalExpression(sval_u expr, ConstValueEntry *constValue, LocalVarBlock *block);
bool EmitOrEvalPrimitiveExpression(sval_u expr, ConstValueEntry *constValue, LocalVarBlock *block);
bool EvalPrimitiveExpression(sval_u expr, ConstValueEntry *constValue);
bool EvalBinaryOperatorExpression(sval_u expr1, sval_u expr2, sval_u opcode, sval_u sourcePos,
                                  ConstValueEntry *constValue);
void EmitExpression(sval_u expr, LocalVarBlock *block);
void EmitPrimitiveExpression(sval_u expr, LocalVarBlock *block);
void EmitValue(ConstValueEntry *constValue);
void EmitGetInteger(int value, unsigned int sourcePos);
void EmitVariableExpression(sval_u expr, LocalVarBlock *block);
void EmitVariableExpressionRef(sval_u expr, LocalVarBlock *block);
// The index of an element target, then its array as the current variable.
void EmitArrayElementOwnerRef(sval_u expr, LocalVarBlock *block);
void EmitPrimitiveExpressionFieldObject(sval_u expr, sval_u sourcePos, LocalVarBlock *block);
// The constant of a loop condition at compile time: true when it is an int or float constant,
// with its truth in *truth.
bool Scr_EvalConstantCondition(sval_u expr, bool *truth);

// ---- Animation trees (the tree loader's) ----
void Scr_UsingTree(const char *filename, unsigned int sourcePos);
void Scr_EmitAnimation(char *pos, unsigned int animName, unsigned int sourcePos);

// ---- Calls ----
void EmitCall(sval_u func_name, sval_u params, bool bStatement, LocalVarBlock *block);
void EmitMethod(sval_u expr, sval_u func_name, sval_u params, sval_u methodSourcePos, bool bStatement,
                LocalVarBlock *block);
void EmitFunction(sval_u func, sval_u sourcePos);

// ---- Statements ----
void EmitThreadInternal(unsigned int threadId, sval_u *def, LocalVarBlock *block);
void EmitStatement(sval_u val, bool lastStatement, unsigned int endSourcePos, LocalVarBlock *block);

// ---- Lists ----
// The cell after an appended list's sentinel; the first cell of a prepended list.
inline sval_u *Scr_FirstAppended(sval_u list) { return list.node[0].node[1].node; }
inline sval_u *Scr_FirstPrepended(sval_u list) { return list.node[0].node; }
inline sval_u *Scr_NextCell(sval_u *cell) { return cell[1].node; }
inline int Scr_ListCount(sval_u *cell) {
  int n = 0;
  for (; cell; cell = Scr_NextCell(cell)) ++n;
  return n;
}
