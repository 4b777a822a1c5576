// Expressions: variable reads, array elements and fields, assignment targets, the primitive values,
// the logical and binary operators, and constant folding. An expression either emits code that
// leaves one value or returns a compile-time constant for its caller to fold further; a constant
// that is finally needed becomes the shortest push. Main thread only.
#include <cstring>

#include "core/common.h"
#include "script/scr_compiler_local.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable_local.h"

namespace {

unsigned int Pos(sval_u v) { return static_cast<unsigned int>(v.sourcePosValue); }

// Starts every constant with a zero payload; the caller fills in the member that matches the type.
// An undefined constant keeps the zero.
ConstValueEntry MakeConst(int type, unsigned int sourcePos) {
  ConstValueEntry c;
  c.value.type = type;
  c.value.u.intValue = 0;
  c.sourcePos = sourcePos;
  return c;
}

// A pending constant is a stack value that has no code yet. It either goes out, oldest first, with
// the next flush or is taken back by PopPending for folding. The limit is tested before the write,
// so the count never passes the end of valueStack here.
void PushPending(const ConstValueEntry &c) {
  if (gScrCompilePub.pendingConstCount >= VALUE_STACK_SIZE) CompileError(c.sourcePos, "VALUE_STACK_SIZE exceeded");
  scrCompileGlob.valueStack[gScrCompilePub.pendingConstCount++] = c;
}

// Takes back the newest pending constant. Callable only while nothing has been emitted since the
// matching PushPending, because a flush would already have turned that constant into code.
ConstValueEntry PopPending() { return scrCompileGlob.valueStack[--gScrCompilePub.pendingConstCount]; }

// Folds two constants exactly as the interpreter's operator would; each side's reference is
// consumed (kept when the tree compiles twice).
void FoldConstants(ConstValueEntry *left, ConstValueEntry *right, int op, unsigned int sourcePos, bool keepRefs,
                   ConstValueEntry *out) {
  // The operator below uses up one reference of each operand. When the node compiles twice, the
  // extra ones taken here leave the tree's own references alive for the second pass, so they must
  // be added first.
  if (keepRefs) {
    AddRefToValue(left->value.type, left->value.u);
    AddRefToValue(right->value.type, right->value.u);
  }
  // Clears any earlier message, so a pending error after the call can only come from this
  // operator.
  Scr_ClearErrorMessage();
  // The operator works on copies and leaves its result in the first one, a.
  VariableValue a = left->value;
  VariableValue b = right->value;
  Scr_EvalBinaryOperator(op, &a, &b);
  if (gScrVarPub.pendingError) {
    char message[1024];
    // The text is copied out because the pending error is cleared before CompileError, which does
    // not return, gets to print it. strncpy adds no terminator when it fills its limit, hence the
    // explicit zero in the last byte.
    strncpy(message, gScrVarPub.pendingError, sizeof(message) - 1);
    message[sizeof(message) - 1] = 0;
    Scr_ClearErrorMessage();
    // The message goes through "%s" so that a percent sign in it is not read as a format.
    CompileError(sourcePos, "%s", message);
  }
  out->value = a;
  out->sourcePos = sourcePos;
}

// A cheap test on the node type alone. A primitive expression that passes may still be a variable
// or a call, so true means only that evaluation is worth trying.
bool IsConstantKind(int type) { return type == NODE_PRIMITIVE_EXPR || type == NODE_BINARY; }

bool EvalListConstant(sval_u *list, ConstValueEntry *out);

// The constant of an expression that compiles later, with a reference of its own: the tree
// keeps its references. False when the expression is not a constant.
bool EvalOwnedConstant(sval_u expr, ConstValueEntry *out) {
  sval_u *node = expr.node;
  if (node[0].type == NODE_BINARY) return EvalBinaryOperatorExpression(node[1], node[2], node[3], node[4], out);
  if (node[0].type != NODE_PRIMITIVE_EXPR) return false;
  // Lists are handled before the general primitive path because their result already owns its
  // reference. Through the path below, ("a") would get a second one that nobody releases.
  if (node[1].node[0].type == NODE_EXPRESSION_LIST) return EvalListConstant(node[1].node, out);
  if (!EvalPrimitiveExpression(node[1], out)) return false;
  if (out->value.type == VAR_STRING || out->value.type == VAR_ISTRING) {
    // A string literal comes back with the tree's reference only, so the caller's own is added
    // here.
    SL_AddRefToString(static_cast<int>(out->value.u.stringValue));
  }
  return true;
}

// A vector constant from three constants, the list holding the last component first.
void MakeConstVector(ConstValueEntry *items, unsigned int sourcePos, ConstValueEntry *out) {
  // Reversing the index restores source order: for (1, 2, 3) the items are 3, 2, 1 and v becomes
  // 1, 2, 3. Integers are converted to float; another type is reported at the position of its own
  // component. The items' references stay with the caller.
  float v[3];
  for (int i = 0; i < 3; ++i) {
    const ConstValueEntry &item = items[2 - i];
    if (item.value.type == VAR_FLOAT) {
      v[i] = item.value.u.floatValue;
    } else if (item.value.type == VAR_INTEGER) {
      v[i] = static_cast<float>(item.value.u.intValue);
    } else {
      CompileError(item.sourcePos, "type %s is not a float", var_typename[item.value.type]);
    }
  }
  *out = MakeConst(VAR_VECTOR, sourcePos);
  out->value.u.vectorValue = Scr_AllocVector(v);
}

}  // namespace

// Returns true and fills constValue for a literal or a constant list, and false for other
// primitives. It emits no code. A string literal is returned with the tree's reference, not a new
// one, whereas a list's result owns its reference, so callers must tell the two apart.
bool EvalPrimitiveExpression(sval_u expr, ConstValueEntry *constValue) {
  sval_u *node = expr.node;
  switch (node[0].type) {
    case NODE_INTEGER:
      *constValue = MakeConst(VAR_INTEGER, Pos(node[2]));
      constValue->value.u.intValue = node[1].intValue;
      return true;
    case NODE_FLOAT:
      *constValue = MakeConst(VAR_FLOAT, Pos(node[2]));
      constValue->value.u.floatValue = node[1].floatValue;
      return true;
    case NODE_NEG_INTEGER:
      *constValue = MakeConst(VAR_INTEGER, Pos(node[2]));
      // Negating in unsigned arithmetic avoids signed overflow: 5 gives -5, and the lowest int
      // wraps to itself.
      constValue->value.u.intValue = static_cast<int>(0u - static_cast<unsigned int>(node[1].intValue));
      return true;
    case NODE_NEG_FLOAT:
      *constValue = MakeConst(VAR_FLOAT, Pos(node[2]));
      constValue->value.u.floatValue = -node[1].floatValue;
      return true;
    case NODE_STRING:
    case NODE_LOCALIZED_STRING:
      *constValue = MakeConst(node[0].type == NODE_STRING ? VAR_STRING : VAR_ISTRING, Pos(node[2]));
      constValue->value.u.stringValue = node[1].stringValue;
      return true;
    case NODE_UNDEFINED:
      *constValue = MakeConst(VAR_UNDEFINED, Pos(node[1]));
      return true;
    case NODE_FALSE:
    case NODE_TRUE:
      *constValue = MakeConst(VAR_INTEGER, Pos(node[1]));
      constValue->value.u.intValue = node[0].type == NODE_TRUE;
      return true;
    case NODE_EXPRESSION_LIST:
      // A list's constant may be folded: it holds a reference of its own.
      return EvalListConstant(node, constValue);
    default:
      return false;
  }
}

namespace {

// (e) or (x, y, z) of constants.
bool EvalListConstant(sval_u *list, ConstValueEntry *out) {
  // The list was built by prepending, so the first cell holds the last component as written. Each
  // cell's first node has the expression at index 0 and its source position at index 1.
  sval_u *cell = Scr_FirstPrepended(list[1]);
  const int count = Scr_ListCount(cell);
  if (count == 1) {
    if (!EvalOwnedConstant(cell[0].node[0], out)) return false;
    out->sourcePos = Pos(list[2]);
    return true;
  }
  // A wrong count is only "not a constant" here; EmitOrEvalPrimitiveExpression raises the compile
  // error when the list is emitted.
  if (count != 3) return false;
  ConstValueEntry items[3];
  // Counts the items that hold a reference. If the second component is not constant, have stays 1
  // and only items[0] is released below.
  int have = 0;
  for (; have < 3; ++have, cell = Scr_NextCell(cell)) {
    if (!EvalOwnedConstant(cell[0].node[0], &items[have])) break;
    items[have].sourcePos = Pos(cell[0].node[1]);
  }
  if (have == 3) MakeConstVector(items, Pos(list[2]), out);
  // Runs on success and on failure alike, and only after MakeConstVector has read the items, since
  // the vector is built from copies of their numbers.
  for (int i = 0; i < have; ++i) RemoveRefToValue(items[i].value.type, items[i].value.u);
  return have == 3;
}

}  // namespace

bool EvalBinaryOperatorExpression(sval_u expr1, sval_u expr2, sval_u opcode, sval_u sourcePos,
                                  ConstValueEntry *constValue) {
  // Rejects on node type before any reference is taken, so there is nothing to undo on this path.
  if (!IsConstantKind(expr1.node[0].type) || !IsConstantKind(expr2.node[0].type)) return false;
  ConstValueEntry left;
  ConstValueEntry right;
  if (!EvalOwnedConstant(expr1, &left)) return false;
  if (!EvalOwnedConstant(expr2, &right)) {
    RemoveRefToValue(left.value.type, left.value.u);
    return false;
  }
  // Both sides own their references here, so the fold may consume them whether or not the tree
  // compiles twice.
  FoldConstants(&left, &right, opcode.type, Pos(sourcePos), false, constValue);
  return true;
}

// Folds the condition without emitting code. A constant of another type, such as a string or
// undefined, returns false and leaves *truth unwritten. For example, 0.5 is true and 0 is false.
bool Scr_EvalConstantCondition(sval_u expr, bool *truth) {
  ConstValueEntry c;
  if (!EvalOwnedConstant(expr, &c)) return false;
  const bool number = c.value.type == VAR_INTEGER || c.value.type == VAR_FLOAT;
  if (number) *truth = c.value.type == VAR_INTEGER ? c.value.u.intValue != 0 : c.value.u.floatValue != 0.0f;
  RemoveRefToValue(c.value.type, c.value.u);
  return number;
}

// Picks the shortest encoding by range. 0 has no operand, 255 takes one byte, 256 takes two, and
// 65536 needs the full int. Negative values store their magnitude: -255 writes the byte 255, -256
// the short 256, and -65536 the full int. In each case the source record is added before the
// operand, while the opcode is still the last byte written.
void EmitGetInteger(int value, unsigned int sourcePos) {
  if (value == 0) {
    EmitOpcode(OPC_PUSH_ZERO, 1, false);
    AddOpcodePos(sourcePos);
  } else if (value > 0 && value < 256) {
    EmitOpcode(OPC_PUSH_BYTE, 1, false);
    AddOpcodePos(sourcePos);
    EmitByte(value);
  } else if (value > 0 && value < 65536) {
    EmitOpcode(OPC_PUSH_USHORT, 1, false);
    AddOpcodePos(sourcePos);
    EmitShort(value);
  } else if (value < 0 && value > -256) {
    EmitOpcode(OPC_PUSH_NEG_BYTE, 1, false);
    AddOpcodePos(sourcePos);
    EmitByte(-value);
  } else if (value < 0 && value > -65536) {
    EmitOpcode(OPC_PUSH_NEG_USHORT, 1, false);
    AddOpcodePos(sourcePos);
    EmitShort(-value);
  } else {
    EmitOpcode(OPC_PUSH_INT, 1, false);
    AddOpcodePos(sourcePos);
    EmitInt(value);
  }
}

// Turns a constant into one push and uses up its reference: a vector's is released, a string's is
// passed to the game user or given back to the tree.
void EmitValue(ConstValueEntry *constValue) {
  VariableValue &v = constValue->value;
  switch (v.type) {
    case VAR_UNDEFINED:
      EmitOpcode(OPC_PUSH_UNDEFINED, 1, false);
      AddOpcodePos(constValue->sourcePos);
      break;
    case VAR_INTEGER:
      EmitGetInteger(v.u.intValue, constValue->sourcePos);
      break;
    case VAR_FLOAT:
      EmitOpcode(OPC_PUSH_FLOAT, 1, false);
      AddOpcodePos(constValue->sourcePos);
      EmitFloat(v.u.floatValue);
      break;
    // The flush comes first because waiting constants would otherwise be emitted by the first
    // opcode, after the alignment had been measured. The + 1 is the opcode byte itself: at an
    // address that is 2 modulo 4, one NOP moves the push to 3, and its floats start on a multiple
    // of 4.
    case VAR_VECTOR:
      // The interpreter reads the three floats where they stand in the code: NOPs before the
      // push put them on a 4-byte boundary, so they are read as the floats they are.
      Scr_FlushPendingConsts();
      while ((reinterpret_cast<uintptr_t>(Scr_CurrentCodePos()) + 1) % alignof(float)) EmitOpcode(OPC_NOP, 0, false);
      EmitOpcode(OPC_PUSH_VECTOR, 1, false);
      AddOpcodePos(constValue->sourcePos);
      for (int i = 0; i < 3; ++i) EmitFloat(v.u.vectorValue[i]);
      // The floats now stand in the code itself, so the allocated vector is no longer needed.
      RemoveRefToVector(v.u.vectorValue);
      break;
    case VAR_STRING:
    case VAR_ISTRING:
      EmitOpcode(v.type == VAR_STRING ? OPC_PUSH_STRING : OPC_PUSH_ISTRING, 1, false);
      AddOpcodePos(constValue->sourcePos);
      EmitShort(static_cast<int>(v.u.stringValue));
      // In this mode the code takes no hold on the string; the node's reference is just given
      // back, unless the node compiles twice.
      if (gScrCompilePub.developerCompileMode == 2) {
        Scr_ReleaseNodeString(v.u.stringValue);
      } else {
        // The transfer below gives one reference away. When the node compiles again, a fresh one
        // is added so that the tree keeps its own.
        if (scrCompileGlob.bConstRefCount) SL_AddRefToString(static_cast<int>(v.u.stringValue));
        SL_TransferRefToUser(static_cast<int>(v.u.stringValue), SL_USER_GAME);
      }
      break;
    default:
      break;
  }
}

// Forces the result onto the stack: code that was emitted already leaves the value there, and a
// constant is pushed now. Constants still pending from an outer expression are older and go out
// before it, which keeps the operands in order.
void EmitExpression(sval_u expr, LocalVarBlock *block) {
  ConstValueEntry c;
  if (EmitOrEvalExpression(expr, &c, block)) EmitValue(&c);
}

void EmitPrimitiveExpression(sval_u expr, LocalVarBlock *block) {
  ConstValueEntry c;
  if (EmitOrEvalPrimitiveExpression(expr, &c, block)) EmitValue(&c);
}

// True means that constValue is filled and nothing was emitted, so the caller's pending constants
// are still in place. False means that constValue must not be used; for the expression kinds
// handled here the value is on the stack.
bool EmitOrEvalExpression(sval_u expr, ConstValueEntry *constValue, LocalVarBlock *block) {
  sval_u *node = expr.node;
  switch (node[0].type) {
    case NODE_PRIMITIVE_EXPR:
      return EmitOrEvalPrimitiveExpression(node[1], constValue, block);
    case NODE_OR:
    case NODE_AND: {
      EmitExpression(node[1], block);
      // The -1 counts the path that falls through, where the left value is dropped and the right
      // side pushes its own. The taken jump keeps the left value, so both paths meet with one
      // value.
      EmitOpcode(node[0].type == NODE_OR ? OPC_JUMP_IF_TRUE_KEEP : OPC_JUMP_IF_FALSE_KEEP, -1, false);
      AddOpcodePos(Pos(node[5]));
      EmitShort(0);
      // codePos is the last byte written, so after the two-byte placeholder the operand starts one
      // byte before it.
      char *operand = scrCompileGlob.codePos - 1;
      char *afterJump = Scr_CurrentCodePos();
      EmitExpression(node[2], block);
      EmitOpcode(OPC_CAST_BOOL, 0, false);
      AddOpcodePos(Pos(node[5]));
      // The distance runs from just after the operand to just after the cast, so a taken jump
      // skips both. For a right side that reads local 0, that is one byte for the read and one for
      // the cast: 2.
      const uint16_t distance = static_cast<uint16_t>(Scr_CurrentCodePos() - afterJump);
      // The operand can stand at an odd address, so it is written with memcpy and not through a
      // uint16_t pointer.
      memcpy(operand, &distance, 2);
      return false;
    }
    case NODE_BINARY: {
      ConstValueEntry left;
      if (EmitOrEvalExpression(node[1], &left, block)) {
        // The left constant waits here while the right side is tried. In 2 * 3 + x the inner
        // product folds to 6, which waits; reading x then flushes it, giving push 6, read x, add.
        PushPending(left);
        ConstValueEntry right;
        if (EmitOrEvalExpression(node[2], &right, block)) {
          left = PopPending();
          // These operands carry the tree's references, so they may be consumed only if the node
          // is not going to compile again.
          FoldConstants(&left, &right, node[3].type, Pos(node[4]), scrCompileGlob.bConstRefCount, constValue);
          return true;
        }
        // The left side went out with the flush before the right side's first instruction.
      } else {
        EmitExpression(node[2], block);
      }
      // The parser stores the operator as the opcode itself. Two operands go in and one result
      // comes out, hence -1.
      EmitOpcode(static_cast<unsigned int>(node[3].type), -1, false);
      AddOpcodePos(Pos(node[4]));
      return false;
    }
    case NODE_NOT:
    case NODE_BITWISE_NOT:
      // A constant operand is not folded here: it is pushed and the operator runs at execution.
      EmitExpression(node[1], block);
      EmitOpcode(node[0].type == NODE_NOT ? OPC_BOOL_NOT : OPC_BOOL_COMPLEMENT, 0, false);
      AddOpcodePos(Pos(node[2]));
      return false;
    default:
      return false;
  }
}

namespace {

// The vector procedure: constants stay pending while the parts are constant.
bool EmitOrEvalVector(sval_u *node, ConstValueEntry *constValue, LocalVarBlock *block) {
  // Parts are handled last component first, the order of the prepended list. The caller has
  // checked that there are exactly three.
  sval_u *cell = Scr_FirstPrepended(node[1]);
  int pending = 0;
  ConstValueEntry item;
  for (; cell; cell = Scr_NextCell(cell)) {
    if (!EmitOrEvalExpression(cell[0].node[0], &item, block)) break;
    item.sourcePos = Pos(cell[0].node[1]);
    PushPending(item);
    ++pending;
  }
  if (pending == 3) {
    ConstValueEntry items[3];
    // Popping from the highest index down restores the push order, so items[0] is again the last
    // component, as MakeConstVector expects.
    for (int i = 2; i >= 0; --i) items[i] = PopPending();
    MakeConstVector(items, Pos(node[2]), constValue);
    return true;
  }
  // One part is not constant: its code follows the flushed pending parts; the rest go out now.
  for (cell = cell ? Scr_NextCell(cell) : nullptr; cell; cell = Scr_NextCell(cell)) EmitExpression(cell[0].node[0], block);
  // Three values become one, hence -2. For (x, 2, 3), the constants 3 and 2 wait until reading x
  // flushes them, so the code is push 3, push 2, read x, then this opcode.
  EmitOpcode(OPC_VECTOR, -2, false);
  AddOpcodePos(Pos(node[2]));
  if (gScrVarPub.scriptDeveloper) {
    // After the list's own record, the same opcode gets one for each component, in list order with
    // the last component first.
    for (sval_u *c = Scr_FirstPrepended(node[1]); c; c = Scr_NextCell(c)) AddOpcodePos(Pos(c[0].node[1]));
  }
  return false;
}

}  // namespace

// Follows the contract of EmitOrEvalExpression: true with a constant and no code, or false with
// the value's code emitted.
bool EmitOrEvalPrimitiveExpression(sval_u expr, ConstValueEntry *constValue, LocalVarBlock *block) {
  sval_u *node = expr.node;
  switch (node[0].type) {
    case NODE_VARIABLE:
      EmitVariableExpression(node[1], block);
      return false;
    case NODE_FUNCTION:
      EmitOpcode(OPC_PUSH_FUNCTION, 1, false);
      AddOpcodePos(Pos(node[2]));
      EmitFunction(node[1], node[2]);
      return false;
    case NODE_CALL_VALUE: {
      sval_u *call = node[1].node;
      // The false argument marks the call as an expression and not a statement, because its result
      // is used.
      if (call[0].type == NODE_CALL) EmitCall(call[1], call[2], false, block);
      else EmitMethod(call[1], call[2], call[3], call[4], false, block);
      return false;
    }
    case NODE_SELF:
    case NODE_LEVEL:
    case NODE_GAME:
    case NODE_ANIM: {
      const unsigned int op = node[0].type == NODE_SELF    ? OPC_PUSH_SELF
                              : node[0].type == NODE_LEVEL ? OPC_PUSH_LEVEL
                              : node[0].type == NODE_GAME  ? OPC_PUSH_GAME
                                                           : OPC_PUSH_ANIM;
      EmitOpcode(op, 1, false);
      AddOpcodePos(Pos(node[1]));
      return false;
    }
    case NODE_EXPRESSION_LIST: {
      sval_u *cell = Scr_FirstPrepended(node[1]);
      const int count = Scr_ListCount(cell);
      // Parentheses around one expression add no code and do not stop folding, so (1 + 2) * 3
      // still becomes the constant 9.
      if (count == 1) return EmitOrEvalExpression(cell[0].node[0], constValue, block);
      if (count == 3) return EmitOrEvalVector(node, constValue, block);
      // CompileError does not return, so control cannot run on into the next case.
      CompileError(Pos(node[2]), "expression list must have 1 or 3 parameters");
    }
    case NODE_SIZE:
      EmitPrimitiveExpression(node[1], block);
      EmitOpcode(OPC_SIZE, 0, false);
      AddOpcodePos(Pos(node[2]));
      return false;
    case NODE_EMPTY_ARRAY:
      EmitOpcode(OPC_PUSH_EMPTY_ARRAY, 1, false);
      AddOpcodePos(Pos(node[1]));
      return false;
    case NODE_ANIMATION: {
      EmitOpcode(OPC_PUSH_ANIMATION, 1, false);
      AddOpcodePos(Pos(node[2]));
      // Writes a four-byte placeholder. codePos is then its last byte, so codePos - 3 is the start
      // of the operand handed to Scr_EmitAnimation. The name is released only after that call has
      // used it.
      EmitInt(-1);
      if (gScrCompilePub.developerCompileMode != 2) {
        Scr_EmitAnimation(scrCompileGlob.codePos - 3, node[1].stringValue, Pos(node[2]));
      }
      Scr_ReleaseNodeString(node[1].stringValue);
      return false;
    }
    case NODE_ANIMTREE:
      // Index 0 means that the file has named no tree so far; any other index is pushed as a plain
      // integer.
      if (!scrCompileGlob.usingTreeIndex) CompileError(Pos(node[1]), "#using_animtree was not specified");
      EmitGetInteger(scrCompileGlob.usingTreeIndex, Pos(node[1]));
      return false;
    case NODE_BREAKON:
      CompileError(Pos(node[3]), "illegal function name");
    default:
      // Only literals are evaluated from here, since lists were taken above. A string therefore
      // still carries the tree's reference, which EmitValue later hands over.
      return EvalPrimitiveExpression(expr, constValue);
  }
}

// Reads a variable and leaves its value on the stack; EmitVariableExpressionRef is the counterpart
// for assignment targets.
void EmitVariableExpression(sval_u expr, LocalVarBlock *block) {
  sval_u *node = expr.node;
  switch (node[0].type) {
    case NODE_LOCAL_VARIABLE: {
      const int index = Scr_FindLocalVarIndex(node[1].stringValue, Pos(node[2]), false, block);
      // The first six locals have opcodes of their own, which must be numbered consecutively.
      // Index 5 is the single byte OPC_EVAL_LOCAL_0 + 5, while index 6 needs OPC_EVAL_LOCAL and an
      // operand byte.
      if (index < 6) {
        EmitOpcode(OPC_EVAL_LOCAL_0 + static_cast<unsigned int>(index), 1, false);
        AddOpcodePos(Pos(node[2]));
      } else {
        EmitOpcode(OPC_EVAL_LOCAL, 1, false);
        AddOpcodePos(Pos(node[2]));
        EmitByte(index);
      }
      return;
    }
    case NODE_ARRAY_ELEMENT:
      // The index is evaluated before the array, so the array ends on top of the stack. The opcode
      // replaces both with the element.
      EmitExpression(node[2], block);
      EmitPrimitiveExpression(node[1], block);
      EmitOpcode(OPC_EVAL_ARRAY, -1, false);
      AddOpcodePos(Pos(node[4]));
      AddOpcodePos(Pos(node[3]));
      return;
    case NODE_FIELD:
      EmitPrimitiveExpressionFieldObject(node[1], node[3], block);
      // The object was selected without leaving a stack value, so reading the field adds one.
      EmitOpcode(OPC_EVAL_FIELD, 1, false);
      AddOpcodePos(Pos(node[3]));
      Scr_EmitCanonicalName(node[2].stringValue);
      return;
    case NODE_SELF_FIELD:
      CompileError(Pos(node[2]), "self field can only be used in the script debugger");
    case NODE_DEBUGGER_VARIABLE:
      CompileError(Pos(node[2]), "$ can only be used in the script debugger");
    default:
      return;
  }
}

// Selects the object whose field is accessed and leaves the stack depth as it was: the cast
// opcodes pop the value they convert, and self, level and anim are selected directly with no push.
void EmitPrimitiveExpressionFieldObject(sval_u expr, sval_u sourcePos, LocalVarBlock *block) {
  sval_u *node = expr.node;
  switch (node[0].type) {
    case NODE_VARIABLE:
      EmitVariableExpression(node[1], block);
      EmitOpcode(OPC_CAST_FIELD_OBJECT, -1, false);
      AddOpcodePos(Pos(node[2]));
      return;
    case NODE_CALL_VALUE: {
      // A call emits code and returns false, so this constant is never filled or read.
      ConstValueEntry unused;
      EmitOrEvalPrimitiveExpression(expr, &unused, block);
      EmitOpcode(OPC_CAST_FIELD_OBJECT, -1, false);
      AddOpcodePos(Pos(sourcePos));
      return;
    }
    case NODE_SELF:
    case NODE_LEVEL:
    case NODE_ANIM: {
      const unsigned int op = node[0].type == NODE_SELF    ? OPC_SELF_OBJECT
                              : node[0].type == NODE_LEVEL ? OPC_LEVEL_OBJECT
                                                           : OPC_ANIM_OBJECT;
      EmitOpcode(op, 0, false);
      AddOpcodePos(Pos(node[1]));
      return;
    }
    case NODE_EXPRESSION_LIST: {
      // (primitive).field: the parenthesised primitive is the object.
      sval_u *cell = Scr_FirstPrepended(node[1]);
      // Recursion strips nested parentheses, so ((self)).x selects self directly. A list of three,
      // or one holding an operator expression, falls to the error below.
      if (Scr_ListCount(cell) == 1 && cell[0].node[0].node[0].type == NODE_PRIMITIVE_EXPR) {
        EmitPrimitiveExpressionFieldObject(cell[0].node[0].node[1], sourcePos, block);
        return;
      }
      break;
    }
    default:
      break;
  }
  CompileError(Pos(sourcePos), "not an object");
}

// For a[i][j] this emits j and then the reference to a[i], which itself emits i and the reference
// to a. The indexes wait on the stack with the innermost on top, and each OPC_ARRAY_REF consumes
// one.
void EmitArrayElementOwnerRef(sval_u expr, LocalVarBlock *block) {
  sval_u *node = expr.node;
  EmitExpression(node[2], block);
  sval_u *array = node[1].node;
  if (array[0].type == NODE_VARIABLE) {
    // a[i][j]: the inner element is the current variable through nested references.
    EmitVariableExpressionRef(array[1], block);
  } else if (array[0].type == NODE_GAME) {
    EmitOpcode(OPC_GAME_REF, 0, false);
    AddOpcodePos(Pos(array[1]));
  } else {
    CompileError(Pos(node[3]), "not an lvalue");
  }
}

// Makes the target the current variable and leaves no value of its own on the stack. Unlike a
// read, a local is looked up with create set, since an assignment may be its first use.
void EmitVariableExpressionRef(sval_u expr, LocalVarBlock *block) {
  sval_u *node = expr.node;
  switch (node[0].type) {
    case NODE_LOCAL_VARIABLE: {
      const int index = Scr_FindLocalVarIndex(node[1].stringValue, Pos(node[2]), true, block);
      if (index == 0) {
        EmitOpcode(OPC_LOCAL0_REF, 0, false);
        AddOpcodePos(Pos(node[2]));
      } else {
        EmitOpcode(OPC_LOCAL_REF, 0, false);
        AddOpcodePos(Pos(node[2]));
        EmitByte(index);
      }
      return;
    }
    case NODE_ARRAY_ELEMENT: {
      EmitArrayElementOwnerRef(expr, block);
      // The -1 is the index pushed by EmitArrayElementOwnerRef; the array itself is the current
      // variable and takes no stack slot.
      EmitOpcode(OPC_ARRAY_REF, -1, false);
      AddOpcodePos(Pos(node[4]));
      AddOpcodePos(Pos(node[3]));
      return;
    }
    case NODE_FIELD:
      // No record of its own: an assignment fuses it away with the object's record.
      EmitPrimitiveExpressionFieldObject(node[1], node[3], block);
      EmitOpcode(OPC_FIELD_REF, 0, false);
      Scr_EmitCanonicalName(node[2].stringValue);
      return;
    case NODE_SELF_FIELD:
    case NODE_DEBUGGER_VARIABLE:
      CompileError(Pos(node[2]), "$ and self field can only be used in the script debugger");
    default:
      return;
  }
}
