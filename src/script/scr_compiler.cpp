// The compiler's file driver and its emission routine: where each function of a file is defined,
// the compile of every function, the loading of the files it includes or refers to, the import of
// included functions, and the linking of every reference to a function; the opcode writer with its
// pending constants, operand-stack accounting and peephole fusion; and calls and methods.
// Main thread only.
#include <cstring>

#include "core/arcommon_mem.h"
#include "core/common.h"
#include "script/scr_compiler_local.h"
#include "script/scr_stringlist.h"
#include "scrlib/scrlib.h"

// Holds the state of one file's compile at a time. Loading another file from inside ScriptCompile
// may overwrite it, so whatever must outlive such a load is kept in parameters and locals.
scrCompileGlob_t scrCompileGlob;

// EmitCodepos and LinkThread copy exactly four bytes of a pointer into or over an operand, and
// EmitFunction finds that operand by stepping back three bytes. A wider pointer would be cut
// short.
static_assert(sizeof(const char *) == 4, "code positions are 4-byte operands");

// ---- Emission ----

char *Scr_CurrentCodePos() { return static_cast<char *>(TempMalloc(0)); }

// Drops everything emitted from pos on. The two opcode positions must be those saved together with
// pos, because the next EmitOpcode reads the byte at lastOpcodePos to decide on fusion and would
// otherwise look into the code just cut.
void Scr_CutCode(char *pos, char *lastOpcode, char *prevOpcode) {
  TempMemorySetPos(pos);
  gScrCompilePub.lastOpcodePos = lastOpcode;
  scrCompileGlob.prevOpcodePos = prevOpcode;
  scrCompileGlob.codePos = pos;
}

namespace {

// Appends raw bytes in host byte order and leaves codePos on the last byte written, not the first.
// After a 4-byte operand at p, codePos is p + 3, which EmitFunction relies on to find the operand
// again.
char *EmitBytes(const void *data, int size) {
  char *p = static_cast<char *>(TempMalloc(size));
  memcpy(p, data, static_cast<size_t>(size));
  scrCompileGlob.codePos = p + size - 1;
  return p;
}

// Rewrites the last opcode in place; true when op fused with it.
bool FuseWithLastOpcode(unsigned int op) {
  // EmitOpcode calls this only when lastOpcodePos is set. A fusion that returns true has left no
  // new opcode byte, so operands the caller emits next follow the rewritten opcode.
  char *last = gScrCompilePub.lastOpcodePos;
  const unsigned int lastOp = static_cast<unsigned char>(*last);
  auto rewrite = [last](unsigned int becomes) { *last = static_cast<char>(becomes); };
  switch (op) {
    case OPC_EVAL_ARRAY:
      // OPC_EVAL_LOCAL already has its index byte behind it, and that byte serves the fused opcode
      // unchanged.
      if (lastOp == OPC_EVAL_LOCAL) {
        rewrite(OPC_EVAL_LOCAL_ARRAY);
        RemoveOpcodePos();
        return true;
      }
      // The short forms hold the local's index in the opcode itself, so it has to be written out
      // as an operand: OPC_EVAL_LOCAL_3 becomes OPC_EVAL_LOCAL_ARRAY followed by the byte 3.
      if (lastOp >= OPC_EVAL_LOCAL_0 && lastOp <= OPC_EVAL_LOCAL_5) {
        rewrite(OPC_EVAL_LOCAL_ARRAY);
        EmitByte(static_cast<int>(lastOp - OPC_EVAL_LOCAL_0));
        RemoveOpcodePos();
        return true;
      }
      return false;
    case OPC_ARRAY_REF:
      if (lastOp == OPC_LOCAL_REF) rewrite(OPC_LOCAL_ARRAY_REF);
      else if (lastOp == OPC_LOCAL0_REF) rewrite(OPC_LOCAL0_ARRAY_REF);
      else return false;
      RemoveOpcodePos();
      return true;
    case OPC_EVAL_FIELD:
      if (lastOp == OPC_SELF_OBJECT) rewrite(OPC_EVAL_SELF_FIELD);
      else if (lastOp == OPC_LEVEL_OBJECT) rewrite(OPC_EVAL_LEVEL_FIELD);
      else if (lastOp == OPC_ANIM_OBJECT) rewrite(OPC_EVAL_ANIM_FIELD);
      else return false;
      return true;
    case OPC_FIELD_REF:
      if (lastOp == OPC_SELF_OBJECT) rewrite(OPC_SELF_FIELD_REF);
      else if (lastOp == OPC_LEVEL_OBJECT) rewrite(OPC_LEVEL_FIELD_REF);
      else if (lastOp == OPC_ANIM_OBJECT) rewrite(OPC_ANIM_FIELD_REF);
      else return false;
      return true;
    case OPC_LOCAL0_FROM_PARAM:
      if (lastOp != OPC_CREATE_LOCAL) return false;
      rewrite(OPC_CREATE_LOCAL_PARAM);
      return true;
    // Fusions chain. OPC_SELF_OBJECT followed by OPC_FIELD_REF has already become
    // OPC_SELF_FIELD_REF, and OPC_SET_VARIABLE right after it turns the same byte into
    // OPC_SET_SELF_FIELD.
    case OPC_SET_VARIABLE:
      if (lastOp == OPC_LOCAL_REF) rewrite(OPC_SET_LOCAL);
      else if (lastOp == OPC_LOCAL0_REF) rewrite(OPC_SET_LOCAL0);
      else if (lastOp == OPC_SELF_FIELD_REF) rewrite(OPC_SET_SELF_FIELD);
      else if (lastOp == OPC_LEVEL_FIELD_REF) rewrite(OPC_SET_LEVEL_FIELD);
      else if (lastOp == OPC_ANIM_FIELD_REF) rewrite(OPC_SET_ANIM_FIELD);
      else return false;
      RemoveOpcodePos();
      return true;
    // The marker is still the last opcode only when no argument was emitted after it, so this test
    // is what recognizes a call without arguments.
    case OPC_CALL_SCRIPT:
      if (lastOp != OPC_PRE_CALL) return false;
      rewrite(OPC_CALL_SCRIPT_NOARGS);
      return true;
    case OPC_CALL_SCRIPT_METHOD:
      if (lastOp != OPC_PUSH_SELF) return false;
      // A method on self is a plain call; with no arguments the marker and the call fuse too.
      rewrite(OPC_CALL_SCRIPT);
      if (scrCompileGlob.prevOpcodePos && static_cast<unsigned char>(*scrCompileGlob.prevOpcodePos) == OPC_PRE_CALL) {
        // The bytes are now the marker at pre and the call at last. Cutting from last and
        // rewriting pre leaves a single opcode, and the function operand that EmitFunction appends
        // next lands directly behind it.
        char *pre = scrCompileGlob.prevOpcodePos;
        TempMemorySetPos(last);
        *pre = static_cast<char>(OPC_CALL_SCRIPT_NOARGS);
        gScrCompilePub.lastOpcodePos = pre;
        // Only two opcode positions are remembered, so the one before pre is unknown. Null keeps
        // the check above from reading a stale position.
        scrCompileGlob.prevOpcodePos = nullptr;
        scrCompileGlob.codePos = pre;
      }
      RemoveOpcodePos();
      return true;
    case OPC_THREAD_METHOD:
      if (lastOp != OPC_PUSH_SELF) return false;
      rewrite(OPC_THREAD);
      RemoveOpcodePos();
      return true;
    // Works as for OPC_EVAL_ARRAY: the long form keeps its index byte, while a short form gets its
    // index written out, so OPC_EVAL_LOCAL_2 becomes OPC_LOCAL_OBJECT and the byte 2.
    case OPC_CAST_FIELD_OBJECT:
      if (lastOp == OPC_EVAL_LOCAL) {
        rewrite(OPC_LOCAL_OBJECT);
        return true;
      }
      if (lastOp >= OPC_EVAL_LOCAL_0 && lastOp <= OPC_EVAL_LOCAL_5) {
        rewrite(OPC_LOCAL_OBJECT);
        EmitByte(static_cast<int>(lastOp - OPC_EVAL_LOCAL_0));
        return true;
      }
      return false;
    // Jumping when the negated value is false is the same as jumping when the value itself is
    // true, so the negation disappears.
    case OPC_JUMP_IF_FALSE:
      if (lastOp != OPC_BOOL_NOT) return false;
      rewrite(OPC_JUMP_IF_TRUE);
      RemoveOpcodePos();
      return true;
    default:
      return false;
  }
}

}  // namespace

// Emits the waiting constants from the bottom of the folding stack up, which is the order their
// values are pushed. The count is cleared before the loop because EmitOpcode calls this function
// first: emission that comes back through it must find nothing waiting.
void Scr_FlushPendingConsts() {
  if (!gScrCompilePub.pendingConstCount) return;
  const int count = gScrCompilePub.pendingConstCount;
  gScrCompilePub.pendingConstCount = 0;
  for (int i = 0; i < count; ++i) EmitValue(&scrCompileGlob.valueStack[i]);
}

// offset is the net change of the operand stack made by op. Waiting constants go out first, since
// they belong before op in the code and count towards the depth it starts from. The maxima are
// taken after the change, with a separate one for opcodes marked callType.
void EmitOpcode(unsigned int op, int offset, bool callType) {
  Scr_FlushPendingConsts();
  scrCompileGlob.stackDepth += offset;
  if (scrCompileGlob.stackDepth > scrCompileGlob.maxStackDepth) scrCompileGlob.maxStackDepth = scrCompileGlob.stackDepth;
  if (callType && scrCompileGlob.stackDepth > scrCompileGlob.maxCallStackDepth) {
    scrCompileGlob.maxCallStackDepth = scrCompileGlob.stackDepth;
  }
  // The depth has been counted by now, so a fused opcode still contributes its offset. codePos
  // moves back to the opcode that may be rewritten; without a fusion it is set again below.
  if (gScrCompilePub.lastOpcodePos) {
    scrCompileGlob.codePos = gScrCompilePub.lastOpcodePos;
    if (FuseWithLastOpcode(op)) return;
  }
  scrCompileGlob.prevOpcodePos = gScrCompilePub.lastOpcodePos;
  char *p = static_cast<char *>(TempMalloc(1));
  *p = static_cast<char>(op);
  gScrCompilePub.lastOpcodePos = p;
  scrCompileGlob.codePos = p;
}

// Keeps the low eight bits, so -1 is stored as 255.
void EmitByte(int value) {
  const unsigned char b = static_cast<unsigned char>(value);
  EmitBytes(&b, 1);
}

void EmitShort(int value) {
  const uint16_t s = static_cast<uint16_t>(value);
  EmitBytes(&s, 2);
}

void EmitCodepos(const char *pos) { EmitBytes(&pos, 4); }

void EmitInt(int value) { EmitBytes(&value, 4); }

void EmitFloat(float value) { EmitBytes(&value, 4); }

// Gives up the syntax node's reference to its string. While bConstRefCount is set the node keeps
// its references, so the same node can be emitted again; code that takes a string over then adds a
// reference of its own first.
void Scr_ReleaseNodeString(unsigned int stringValue) {
  if (!scrCompileGlob.bConstRefCount) SL_RemoveRefToString(static_cast<int>(stringValue));
}

// Uses up one reference to the string in either branch. For code that will be cut away it writes a
// zero of the same width and makes no canonical string.
void Scr_EmitCanonicalName(unsigned int stringValue) {
  if (gScrCompilePub.developerCompileMode == 2) {
    Scr_ReleaseNodeString(stringValue);
    EmitShort(0);
    return;
  }
  if (scrCompileGlob.bConstRefCount) SL_AddRefToString(static_cast<int>(stringValue));
  EmitShort(static_cast<int>(SL_TransferToCanonicalString(stringValue)));
}

// ---- Function definitions and references ----

namespace {

// A name string taken over by the load (owner 2) for a key of the compiler's tables.
void Scr_KeepNameForLoad(unsigned int name) {
  // The transfer below takes one reference. When the node has to keep its own, an extra one is
  // added here to be taken instead.
  if (scrCompileGlob.bConstRefCount) SL_AddRefToString(static_cast<int>(name));
  SL_TransferRefToUser(static_cast<int>(name), SL_USER_LOAD);
}

// Finds or creates the object that describes one function of a file. Its child 0 counts the
// references waiting for an address, child 1 is the definition, and children 2 and up hold the
// code positions of the waiting operands. EmitFunction fills these and LinkThread empties them.
unsigned int GetFunctionObject(unsigned int fileId, unsigned int name) { return SGetObjectA(GetVariable(fileId, name)); }

// An undefined result means that nothing defines the function. That differs from a definition
// whose position is null, which is reserved but has no code yet.
VariableValue DefinitionOf(unsigned int functionObject) {
  const unsigned int id = FindVariable(functionObject, 1);
  if (!id) {
    VariableValue none;
    none.type = VAR_UNDEFINED;
    none.u.intValue = 0;
    return none;
  }
  return Scr_EvalVariable(id);
}

}  // namespace

// Reserves the definition, child 1, with a null position that the caller fills in later. Both a
// file's own functions and its imports pass through here, so a name defined twice, defined and
// imported, or imported from two files ends in an error.
unsigned int SpecifyThreadPosition(unsigned int threadId, unsigned int name, unsigned int sourcePos, int type) {
  const unsigned int existing = FindVariable(threadId, 1);
  if (existing) {
    const VariableValue pos = Scr_EvalVariable(existing);
    // A null position means the earlier definition has no code yet, so its file cannot be looked
    // up by address and the shorter message is used.
    if (pos.u.codePosValue) {
      const char *file = gScrParserPub.sourceBufferLookup
                             ? gScrParserPub.sourceBufferLookup[Scr_GetSourceBuffer(pos.u.codePosValue)].buf
                             : "";
      CompileError(sourcePos, "function '%s' already defined in '%s'", SL_ConvertToString(static_cast<int>(name)), file);
    }
    CompileError(sourcePos, "function '%s' already defined", SL_ConvertToString(static_cast<int>(name)));
  }
  const unsigned int id = GetNewVariable(threadId, 1);
  VariableValue value;
  value.type = type;
  value.u.codePosValue = nullptr;
  SetNewVariableValue(id, &value);
  return id;
}

// Emits the 4-byte function address that follows a call opcode. When the address cannot be written
// yet, it emits a placeholder and records the operand's place in the function object for
// LinkThread. The node's name strings are used up on the way.
void EmitFunction(sval_u func, sval_u sourcePos) {
  sval_u *node = func.node;
  if (gScrCompilePub.developerCompileMode == 2) {
    if (node[0].type == NODE_LOCAL_FUNCTION) {
      Scr_ReleaseNodeString(node[1].stringValue);
    } else {
      Scr_ReleaseNodeString(node[1].stringValue);
      Scr_ReleaseNodeString(node[2].stringValue);
      // The reference was counted when the file was parsed, but code that is cut away adds no
      // entry to the precache list, so the count is taken back.
      --gScrCompilePub.precacheCount;
    }
    return;
  }
  unsigned int threadId;
  int placeholder;
  if (node[0].type == NODE_LOCAL_FUNCTION) {
    // Even a function that already has code is recorded here and linked at the end of the file.
    // Creating the object also marks the name as a script function, so IsBuiltinCandidate refuses
    // it from now on.
    threadId = GetFunctionObject(scrCompileGlob.filePosId, node[1].stringValue);
    Scr_KeepNameForLoad(node[1].stringValue);
    placeholder = 0;
  } else {
    const int canonical = Scr_CreateCanonicalFilename(SL_ConvertToString(static_cast<int>(node[1].stringValue)));
    Scr_ReleaseNodeString(node[1].stringValue);
    // Queues the other file for loading, which ScriptCompile does once this file's code is
    // complete. The entry carries the reference to the canonical name, and ScriptCompile drops it
    // after the load.
    PrecacheEntry *entry = scrCompileGlob.precachescriptList++;
    entry->filename = static_cast<uint16_t>(canonical);
    entry->include = 0;
    entry->sourcePos = static_cast<unsigned int>(sourcePos.sourcePosValue);
    const unsigned int fileId = GetVariable(gScrCompilePub.scripts, static_cast<unsigned int>(canonical));
    const unsigned int fileObject = SGetObjectA(fileId);
    const unsigned int name = node[2].stringValue;
    const unsigned int loaded = FindVariable(gScrCompilePub.loadedScripts, static_cast<unsigned int>(canonical));
    // An integer here means the other file has finished and its linking pass is over. A function
    // it lacks is therefore an error now, since a reference recorded in it would not be linked any
    // more. Names it had only imported were cleared and fail the pointer test as well.
    const bool fileDone = loaded && GetValueType(loaded) == VAR_INTEGER;
    if (fileDone) {
      const unsigned int existing = FindVariable(fileObject, name);
      if (!existing || GetValueType(existing) != VAR_POINTER) CompileError(sourcePos.sourcePosValue, "unknown function");
    }
    threadId = GetFunctionObject(fileObject, name);
    Scr_KeepNameForLoad(name);
    const VariableValue def = DefinitionOf(threadId);
    // The function already has code, so its address goes straight into the operand and nothing is
    // recorded. Names the other file merely imported are refused. Developer code may refer to
    // either kind of function, normal code only to a normal one.
    if (def.type != VAR_UNDEFINED && def.u.codePosValue) {
      if (def.type == VAR_INCLUDE_CODEPOS) CompileError(sourcePos.sourcePosValue, "unknown function");
      if (def.type == VAR_CODEPOS || gScrCompilePub.developerCompileMode == 1) {
        EmitCodepos(def.u.codePosValue);
        return;
      }
      CompileError(sourcePos.sourcePosValue, "normal script cannot reference a function in a /# ... #/ comment");
    }
    // Marks the operand as a path::name reference, while a local one holds 0. LinkThread uses the
    // difference to refuse A::f when A itself got f through an include, yet still link the calls
    // of f written inside A.
    placeholder = 1;
  }
  EmitCodepos(reinterpret_cast<const char *>(static_cast<uintptr_t>(placeholder)));
  // codePos is on the last of the four operand bytes, so the operand begins three bytes earlier.
  char *operand = scrCompileGlob.codePos - 3;
  const unsigned int countId = GetVariable(threadId, 0);
  const VariableValue count = Scr_EvalVariable(countId);
  // The first reference makes the count 1 and is stored under name 2, the second makes it 2 and
  // goes under name 3. Names 0 and 1 are taken by the count and the definition.
  const int refs = (count.type == VAR_INTEGER ? count.u.intValue : 0) + 1;
  VariableValue ref;
  // The type records which kind of code made the reference, so that LinkThread can refuse normal
  // code that refers to a developer function.
  ref.type = gScrCompilePub.developerCompileMode == 1 ? VAR_DEVELOPER_CODEPOS : VAR_CODEPOS;
  ref.u.codePosValue = operand;
  SetNewVariableValue(GetNewVariable(threadId, static_cast<unsigned int>(refs + 1)), &ref);
  VariableValue newCount;
  newCount.type = VAR_INTEGER;
  newCount.u.intValue = refs;
  SetVariableValue(countId, &newCount);
  AddOpcodePos(static_cast<unsigned int>(sourcePos.sourcePosValue));
}

// Writes the address in pos over each waiting operand and removes the records and their count, so
// linking the same function again does nothing. An undefined pos is an error only if some
// reference is waiting. With allowFarCall false, an operand still holding placeholder 1 is
// refused.
void LinkThread(unsigned int threadId, VariableValue *pos, bool allowFarCall) {
  const unsigned int countId = FindVariable(threadId, 0);
  if (!countId) return;
  const VariableValue count = Scr_EvalVariable(countId);
  if (count.type == VAR_INTEGER) {
    for (int i = 0; i < count.u.intValue; ++i) {
      const unsigned int name = static_cast<unsigned int>(i + 2);
      const unsigned int refId = FindVariable(threadId, name);
      const VariableValue ref = Scr_EvalVariable(refId);
      char *operand = const_cast<char *>(ref.u.codePosValue);
      if (pos->type == VAR_DEVELOPER_CODEPOS && ref.type == VAR_CODEPOS) {
        CompileError2(operand, "normal script cannot reference a function in a /# ... #/ comment");
      }
      if (pos->type == VAR_UNDEFINED) CompileError2(operand, "unknown function");
      uint32_t placeholder;
      memcpy(&placeholder, operand, 4);
      if (!allowFarCall && placeholder == 1) CompileError2(operand, "unknown function");
      memcpy(operand, &pos->u.codePosValue, 4);
      RemoveVariable(threadId, name);
    }
  }
  RemoveVariable(threadId, 0);
}

// ---- The file driver ----

namespace {

// Clears what the previous function left of its switches and loops, so none of it carries over
// into the next one.
void ResetFunctionState() {
  scrCompileGlob.currentCaseStatements = nullptr;
  scrCompileGlob.bCanBreak = false;
  scrCompileGlob.bCanContinue = false;
  scrCompileGlob.breakStatements = nullptr;
  scrCompileGlob.continueStatements = nullptr;
  scrCompileGlob.breakChildBlocks = nullptr;
  scrCompileGlob.continueChildBlocks = nullptr;
  scrCompileGlob.breakBlock = nullptr;
}

// Parameters enter the variable block before the locals found in the body, and the block is
// complete before any code of the function is emitted.
void EmitFunctionDefinition(sval_u *def, bool developer) {
  scrCompileGlob.forceNotCreate = false;
  LocalVarBlock *block = Scr_AllocLocalVarBlock(nullptr);
  for (sval_u *cell = Scr_FirstAppended(def[2]); cell; cell = Scr_NextCell(cell)) {
    Scr_AddLocalVar(block, cell[0].node[0].stringValue);
  }
  Scr_CalcLocalVarsStatementList(def[3], block);

  const unsigned int name = def[1].stringValue;
  if (developer && !gScrVarPub.scriptDeveloperScript) {
    // Compiled for its errors, then cut away with everything it named.
    char *start = Scr_CurrentCodePos();
    char *last = gScrCompilePub.lastOpcodePos;
    char *prev = scrCompileGlob.prevOpcodePos;
    gScrCompilePub.developerCompileMode = 2;
    ResetFunctionState();
    if (scrCompileGlob.firstThread[1]) {
      scrCompileGlob.firstThread[1] = false;
      EmitOpcode(OPC_END, 0, false);
    }
    // Thread id 0 is passed because ScriptCompile does not register developer functions while
    // developer script is off, so there is no function object to use.
    EmitThreadInternal(0, def, block);
    Scr_ReuseLocalVarBlocks();
    Scr_CutCode(start, last, prev);
    gScrCompilePub.developerCompileMode = 0;
    return;
  }
  if (developer) gScrCompilePub.developerCompileMode = 1;
  ResetFunctionState();
  // Normal and developer functions have separate flags, so an OPC_END goes ahead of the first
  // function of each kind in a file.
  bool &first = scrCompileGlob.firstThread[developer ? 1 : 0];
  if (first) {
    first = false;
    EmitOpcode(OPC_END, 0, false);
    AddOpcodePos(0);
  }
  const unsigned int threadId = GetFunctionObject(scrCompileGlob.filePosId, name);
  // The definition was reserved by the first pass of ScriptCompile. Its position is read after the
  // OPC_END above, otherwise the function would start on that opcode instead of its own code.
  const unsigned int defId = FindVariable(threadId, 1);
  VariableValue pos;
  pos.type = developer ? VAR_DEVELOPER_CODEPOS : VAR_CODEPOS;
  pos.u.codePosValue = Scr_CurrentCodePos();
  SetVariableValue(defId, &pos);
  EmitThreadInternal(threadId, def, block);
  Scr_ReuseLocalVarBlocks();
  gScrCompilePub.developerCompileMode = 0;
}

}  // namespace

// Compiles one parsed file in a fixed order: list the includes, reserve every function that is
// kept, emit the code, load the files it names, import the included functions, then link what is
// still waiting. entries is shared by nested loads, and its first entriesCount elements belong to
// files further out.
void ScriptCompile(sval_u val, unsigned int filePosId, unsigned int fileCountId, PrecacheEntry *entries,
                   int entriesCount) {
  scrCompileGlob.filePosId = filePosId;
  scrCompileGlob.fileCountId = fileCountId;
  scrCompileGlob.bConstRefCount = false;
  scrCompileGlob.usingTreeIndex = 0;
  gScrCompilePub.developerCompileMode = 0;
  // A compile ended by an error left its blocks taken.
  Scr_ReuseLocalVarBlocks();

  // The entries added below and by EmitFunction are not checked again, so precacheCount must
  // already include both the #include and the path::name entries.
  if (entriesCount + gScrCompilePub.precacheCount > MAX_PRECACHE_ENTRIES) {
    Com_Error(ERR_DROP, "MAX_PRECACHE_ENTRIES exceeded");
  }
  // With entriesCount 3, two includes and one path::name take elements 3 to 5, and loads started
  // from this file are given 6 as their own start.
  PrecacheEntry *fileEntries = entries + entriesCount;
  scrCompileGlob.precachescriptList = fileEntries;

  for (sval_u *cell = Scr_FirstAppended(val.node[0]); cell; cell = Scr_NextCell(cell)) {
    sval_u *include = cell[0].node;
    const int canonical = Scr_CreateCanonicalFilename(SL_ConvertToString(static_cast<int>(include[1].stringValue)));
    Scr_ReleaseNodeString(include[1].stringValue);
    PrecacheEntry *entry = scrCompileGlob.precachescriptList++;
    entry->filename = static_cast<uint16_t>(canonical);
    entry->include = 1;
    entry->sourcePos = static_cast<unsigned int>(include[2].sourcePosValue);
    SGetObjectA(GetVariable(gScrCompilePub.scripts, static_cast<unsigned int>(canonical)));
  }

  // Where each function is defined, before any code: calls may precede definitions.
  bool inDeveloper = false;
  unsigned int developerPos = 0;
  for (sval_u *cell = Scr_FirstAppended(val.node[1]); cell; cell = Scr_NextCell(cell)) {
    sval_u *def = cell[0].node;
    switch (def[0].type) {
      case NODE_BEGIN_DEVELOPER:
        if (inDeveloper) CompileError(static_cast<unsigned int>(def[1].sourcePosValue), "cannot recurse /#");
        inDeveloper = true;
        developerPos = static_cast<unsigned int>(def[1].sourcePosValue);
        break;
      case NODE_END_DEVELOPER:
        if (!inDeveloper) CompileError(static_cast<unsigned int>(def[1].sourcePosValue), "#/ has no matching /#");
        inDeveloper = false;
        break;
      case NODE_FUNCTION_DEF: {
        // A skipped developer function has no definition, so normal code that calls it finds
        // nothing under that name in this file.
        if (inDeveloper && !gScrVarPub.scriptDeveloperScript) break;
        const unsigned int threadId = GetFunctionObject(filePosId, def[1].stringValue);
        SpecifyThreadPosition(threadId, def[1].stringValue, static_cast<unsigned int>(def[4].sourcePosValue),
                              inDeveloper ? VAR_DEVELOPER_CODEPOS : VAR_CODEPOS);
        break;
      }
      default:
        break;
    }
  }
  if (inDeveloper) CompileError(developerPos, "/# has no matching #/");

  // The second pass emits code. It does not test the developer markers again, because the first
  // pass has established that they are paired and not nested.
  inDeveloper = false;
  scrCompileGlob.firstThread[0] = true;
  scrCompileGlob.firstThread[1] = true;
  for (sval_u *cell = Scr_FirstAppended(val.node[1]); cell; cell = Scr_NextCell(cell)) {
    sval_u *def = cell[0].node;
    switch (def[0].type) {
      case NODE_BEGIN_DEVELOPER:
        inDeveloper = true;
        break;
      case NODE_END_DEVELOPER:
        inDeveloper = false;
        break;
      // Handled in source order, so a tree applies to the functions after it until another one is
      // named. The index was reset at the start of the compile and does not carry over from
      // another file.
      case NODE_USING_ANIMTREE:
        if (inDeveloper) {
          CompileError(static_cast<unsigned int>(def[2].sourcePosValue),
                       "cannot put #using_animtree inside /# ... #/ comment");
        }
        Scr_UsingTree(SL_ConvertToString(static_cast<int>(def[1].stringValue)),
                      static_cast<unsigned int>(def[3].sourcePosValue));
        SL_RemoveRefToString(static_cast<int>(def[1].stringValue));
        break;
      case NODE_FUNCTION_DEF:
        EmitFunctionDefinition(def, inDeveloper);
        break;
      default:
        break;
    }
  }

  gScrCompilePub.programLen = static_cast<unsigned int>(Scr_CurrentCodePos() - gScrVarPub.programStart);
  // From here on the syntax tree is no longer read. That is why the entries hold their own copies
  // of the file name, the include flag and the source position.
  Scr_ShutdownAllocNode();
  Hunk_ClearTempMemoryHigh();

  // The count is taken before the first load, since compiling another file points
  // precachescriptList at that file's entries.
  const int count = static_cast<int>(scrCompileGlob.precachescriptList - fileEntries);
  for (int i = 0; i < count; ++i) {
    PrecacheEntry *entry = &fileEntries[i];
    const int name = entry->filename;
    if (!Scr_LoadScriptInternal(SL_ConvertToString(name), entries, entriesCount + count)) {
      CompileError(entry->sourcePos, "Could not find script '%s'", SL_ConvertToString(name));
    }
    // A path::name reference needs only the load: its operand was either filled in at once or is
    // linked when the other file finishes.
    if (!entry->include) {
      SL_RemoveRefToString(name);
      continue;
    }
    // Compares only with later entries that are includes, so an #include and a path::name of the
    // same file may stand together.
    for (int j = i + 1; j < count; ++j) {
      if (fileEntries[j].include && fileEntries[j].filename == entry->filename) {
        CompileError(fileEntries[j].sourcePos, "Duplicate #include");
      }
    }
    entry->include = 0;
    const unsigned int includedFile =
        FindObject(FindVariable(gScrCompilePub.scripts, static_cast<unsigned int>(name)));
    SL_RemoveRefToString(name);
    for (unsigned int child = FindFirstSibling(includedFile); child; child = FindNextSibling(child)) {
      // Entries that are not pointers hold no function, such as the imports the other file has
      // cleared.
      if (GetValueType(child) != VAR_POINTER) continue;
      VariableValue def = DefinitionOf(FindObject(child));
      // Undefined means the function was referred to but not defined there. An import of the other
      // file is not passed on, which matters when files include each other and its imports are not
      // cleared yet.
      if (def.type == VAR_UNDEFINED || def.type == VAR_INCLUDE_CODEPOS) continue;
      const unsigned int functionName = GetVariableName(child);
      const unsigned int threadId = GetFunctionObject(filePosId, functionName);
      const unsigned int defId = SpecifyThreadPosition(threadId, functionName, entry->sourcePos, VAR_INCLUDE_CODEPOS);
      VariableValue imported;
      imported.type = VAR_INCLUDE_CODEPOS;
      imported.u.codePosValue = def.u.codePosValue;
      SetVariableValue(defId, &imported);
      // Passes the original definition, not the imported copy, because LinkThread needs the
      // developer type that VAR_INCLUDE_CODEPOS hides.
      LinkThread(threadId, &def, false);
    }
  }

  // Runs after all imports, whose waiting calls are linked by then. Done earlier, a call to an
  // included function would be reported as unknown.
  for (unsigned int child = FindFirstSibling(filePosId); child; child = FindNextSibling(child)) {
    if (GetValueType(child) != VAR_POINTER) continue;
    const unsigned int threadId = FindObject(child);
    VariableValue def = DefinitionOf(threadId);
    if (def.type == VAR_INCLUDE_CODEPOS) {
      // This file's own imports stay invisible to the files that include it.
      ClearVariableValue(child);
      continue;
    }
    LinkThread(threadId, &def, true);
  }

  // Marks the file as finished. This comes last because EmitFunction then stops recording
  // references to functions without code and reports them at once.
  VariableValue done;
  done.type = VAR_INTEGER;
  done.u.intValue = 1;
  SetVariableValue(fileCountId, &done);
}

// ---- Calls and methods ----

namespace {

// The cached registry answer for a name: the handler (null when none), developer or not.
void *LookupBuiltin(unsigned int cacheArray, unsigned int name, bool method, bool *developer) {
  // GetVariable creates an undefined entry the first time a name is asked for, and only then is
  // the registry searched. A miss is stored too, as a null handler, so the search is not repeated.
  const unsigned int id = GetVariable(cacheArray, name);
  if (GetValueType(id) == VAR_UNDEFINED) {
    const char *text = SL_ConvertToString(static_cast<int>(name));
    int type = 0;
    void *handler = method ? reinterpret_cast<void *>(Scr_GetMethod(&text, &type))
                           : reinterpret_cast<void *>(Scr_GetFunction(&text, &type));
    VariableValue value;
    value.type = type ? VAR_DEVELOPER_CODEPOS : VAR_CODEPOS;
    value.u.codePosValue = static_cast<const char *>(handler);
    SetVariableValue(id, &value);
  }
  const VariableValue cached = Scr_EvalVariable(id);
  *developer = cached.type == VAR_DEVELOPER_CODEPOS;
  return const_cast<char *>(cached.u.codePosValue);
}

// Returns the handler's place in the builtin table, adding it on first use. Known handlers are
// found before the size check, so a full table stops only new ones.
int BuiltinIndex(void *handler, bool method) {
  for (int i = 0; i < gScrCompilePub.builtinCount; ++i) {
    const void *known = method ? reinterpret_cast<void *>(gScrCompilePub.builtins[i].method)
                               : reinterpret_cast<void *>(gScrCompilePub.builtins[i].function);
    if (known == handler) return i;
  }
  if (gScrCompilePub.builtinCount >= SCR_MAX_BUILTINS) Com_Error(ERR_DROP, "\x15" "SCR_FUNC_TABLE_SIZE exceeded");
  scr_builtin_t &entry = gScrCompilePub.builtins[gScrCompilePub.builtinCount];
  if (method) entry.method = reinterpret_cast<scr_native_method_t>(handler);
  else entry.function = reinterpret_cast<scr_native_function_t>(handler);
  return gScrCompilePub.builtinCount++;
}

// A plain name that the file neither defines nor has referred to may name a native.
bool IsBuiltinCandidate(sval_u func_name, unsigned int *name) {
  // Thread starts, [[ ]] calls and path::name references are ruled out first. The last test lets a
  // script function of the file take precedence over a native of the same name.
  sval_u *target = func_name.node;
  if (target[0].type != NODE_PLAIN_CALL) return false;
  sval_u *callee = target[1].node;
  if (callee[0].type != NODE_FUNCTION) return false;
  sval_u *fn = callee[1].node;
  if (fn[0].type != NODE_LOCAL_FUNCTION) return false;
  *name = fn[1].stringValue;
  return !FindVariable(scrCompileGlob.filePosId, *name);
}

int EmitArguments(sval_u params, LocalVarBlock *block) {
  int count = 0;
  for (sval_u *cell = Scr_FirstPrepended(params); cell; cell = Scr_NextCell(cell)) {
    EmitExpression(cell[0].node[0], block);
    ++count;
  }
  return count;
}

void AddArgumentPositions(sval_u params) {
  if (!gScrVarPub.scriptDeveloper) return;
  // Walks the list in the same order as EmitArguments, so the positions match the arguments as
  // they were emitted.
  for (sval_u *cell = Scr_FirstPrepended(params); cell; cell = Scr_NextCell(cell)) {
    AddOpcodePos(static_cast<unsigned int>(cell[0].node[1].sourcePosValue));
  }
}

unsigned int CallPos(sval_u func_name) {
  // NODE_PLAIN_CALL keeps the callee's position in its second word; NODE_THREAD_CALL in its third.
  sval_u *target = func_name.node;
  return static_cast<unsigned int>(target[0].type == NODE_PLAIN_CALL ? target[2].sourcePosValue
                                                                      : target[3].sourcePosValue);
}

// A developer native outside developer code compiles like a /# ... #/ block: kept with
// developer_script on, compiled and cut away with it off; its value cannot be used.
struct DeveloperNativeScope {
  bool active = false;
  char *start = nullptr;
  char *last = nullptr;
  char *prev = nullptr;

  void Begin(bool developer, bool bStatement, unsigned int sourcePos) {
    // Code already inside a developer block has its mode set and is kept or cut as a whole, so the
    // scope stays inactive and End does nothing.
    if (!developer || gScrCompilePub.developerCompileMode != 0) return;
    active = true;
    if (gScrVarPub.scriptDeveloperScript) {
      gScrCompilePub.developerCompileMode = 1;
    } else {
      start = Scr_CurrentCodePos();
      last = gScrCompilePub.lastOpcodePos;
      prev = scrCompileGlob.prevOpcodePos;
      gScrCompilePub.developerCompileMode = 2;
    }
    // With developer script off the call is cut away, which would leave no value on the stack for
    // the surrounding expression.
    if (!bStatement) {
      CompileError(sourcePos, "return value of developer command can not be accessed if not in a /# ... #/ comment");
    }
  }
  void End() {
    if (!active) return;
    if (!gScrVarPub.scriptDeveloperScript) Scr_CutCode(start, last, prev);
    gScrCompilePub.developerCompileMode = 0;
  }
};

// A call of a native function (object null) or method; false when the name names none.
bool EmitBuiltinCall(sval_u *object, sval_u func_name, sval_u params, sval_u methodSourcePos, bool bStatement,
                     LocalVarBlock *block) {
  // Every return of false comes before anything is emitted or released, so the caller can still
  // compile the same nodes as a script call.
  unsigned int name = 0;
  if (!IsBuiltinCandidate(func_name, &name)) return false;
  const bool method = object != nullptr;
  bool developer = false;
  void *handler =
      LookupBuiltin(method ? gScrCompilePub.builtinMethods : gScrCompilePub.builtinFunctions, name, method, &developer);
  if (!handler) return false;
  const unsigned int callSourcePos = CallPos(func_name);
  DeveloperNativeScope scope;
  scope.Begin(developer, bStatement, callSourcePos);
  const int count = EmitArguments(params, block);
  if (count > SCR_MAX_CALL_ARGS) CompileError(callSourcePos, "parameter count exceeds 256");
  if (method) EmitPrimitiveExpression(*object, block);
  Scr_ReleaseNodeString(name);
  const unsigned int shortForm = method ? OPC_CALL_BUILTIN_METHOD_0 : OPC_CALL_BUILTIN_0;
  // Each call leaves one result. Three arguments to a function push 3 and the change is -2; a
  // method also has its object on the stack, so 4 values change by -3.
  const int change = method ? -count : 1 - count;
  // Up to five arguments the count is part of the opcode, which needs the short opcodes to be
  // consecutive. From six on, a general opcode carries it in a byte.
  if (count < 6) {
    EmitOpcode(shortForm + static_cast<unsigned int>(count), change, true);
  } else {
    EmitOpcode(method ? OPC_CALL_BUILTIN_METHOD : OPC_CALL_BUILTIN, change, true);
    EmitByte(count);
  }
  AddOpcodePos(callSourcePos);
  EmitShort(BuiltinIndex(handler, method));
  if (method) AddOpcodePos(static_cast<unsigned int>(methodSourcePos.sourcePosValue));
  AddArgumentPositions(params);
  // Dropping the result brings the stack depth back to where it was before the call. It must
  // precede End, so that the pop is cut along with the call and the depth stays right.
  if (bStatement) EmitOpcode(OPC_POP, -1, false);
  scope.End();
  return true;
}

void EmitPostScriptFunction(sval_u func_name, int param_count, bool bMethod, LocalVarBlock *block);

// A script call: the argument marker (not for thread starts), the arguments, the object of a
// method, then the call.
void EmitScriptCall(sval_u *object, sval_u func_name, sval_u params, sval_u methodSourcePos, bool bStatement,
                    LocalVarBlock *block) {
  // The marker takes one stack slot, which the result ends up in: with two arguments the depth
  // goes 1, 3 and back to 1.
  if (func_name.node[0].type == NODE_PLAIN_CALL) EmitOpcode(OPC_PRE_CALL, 1, false);
  const int count = EmitArguments(params, block);
  if (object) EmitPrimitiveExpression(*object, block);
  EmitPostScriptFunction(func_name, count, object != nullptr, block);
  if (object) AddOpcodePos(static_cast<unsigned int>(methodSourcePos.sourcePosValue));
  AddArgumentPositions(params);
  if (bStatement) EmitOpcode(OPC_POP, -1, false);
}

}  // namespace

void EmitCall(sval_u func_name, sval_u params, bool bStatement, LocalVarBlock *block) {
  sval_u none;
  // The position is read only for methods, so a plain call can pass zero.
  none.intValue = 0;
  if (EmitBuiltinCall(nullptr, func_name, params, none, bStatement, block)) return;
  EmitScriptCall(nullptr, func_name, params, none, bStatement, block);
}

void EmitMethod(sval_u expr, sval_u func_name, sval_u params, sval_u methodSourcePos, bool bStatement,
                LocalVarBlock *block) {
  if (EmitBuiltinCall(&expr, func_name, params, methodSourcePos, bStatement, block)) return;
  EmitScriptCall(&expr, func_name, params, methodSourcePos, bStatement, block);
}

namespace {



// Emits the call itself, after the arguments and a method's object are on the stack. For a method
// with two arguments, marker, arguments and object make 4, and the change of -3 leaves the result.
// A thread start has no marker, so its 3 values change by -2.
void EmitPostScriptFunction(sval_u func_name, int param_count, bool bMethod, LocalVarBlock *block) {
  sval_u *target = func_name.node;
  sval_u *callee = target[1].node;
  const bool thread = target[0].type == NODE_THREAD_CALL;
  if (callee[0].type == NODE_FUNCTION) {
    const unsigned int calleePos = static_cast<unsigned int>(callee[2].sourcePosValue);
    if (!thread) {
      EmitOpcode(bMethod ? OPC_CALL_SCRIPT_METHOD : OPC_CALL_SCRIPT, bMethod ? -param_count - 1 : -param_count, true);
      AddOpcodePos(calleePos);
      EmitFunction(callee[1], callee[2]);
    } else {
      EmitOpcode(bMethod ? OPC_THREAD_METHOD : OPC_THREAD, bMethod ? -param_count : 1 - param_count, true);
      AddOpcodePos(calleePos);
      EmitFunction(callee[1], callee[2]);
      // A thread start has no marker below its arguments, so their number is written into the
      // code.
      EmitInt(param_count);
      AddOpcodePos(static_cast<unsigned int>(target[2].sourcePosValue));
    }
    return;
  }
  // [[ expression ]]: the function value is pushed last.
  EmitExpression(callee[1], block);
  const unsigned int exprPos = static_cast<unsigned int>(callee[2].sourcePosValue);
  if (!thread) {
    // The function value is one more stack entry to remove than in a named call: a method with two
    // arguments has 5 entries and changes by -4, leaving the result.
    EmitOpcode(bMethod ? OPC_CALL_SCRIPT_METHOD_POINTER : OPC_CALL_SCRIPT_POINTER,
               bMethod ? -param_count - 2 : -param_count - 1, true);
    AddOpcodePos(exprPos);
    AddOpcodePos(static_cast<unsigned int>(target[2].sourcePosValue));
  } else {
    EmitOpcode(bMethod ? OPC_THREAD_METHOD_POINTER : OPC_THREAD_POINTER, bMethod ? -param_count - 1 : -param_count,
               true);
    AddOpcodePos(exprPos);
    EmitInt(param_count);
    AddOpcodePos(static_cast<unsigned int>(target[2].sourcePosValue));
  }
}

}  // namespace
