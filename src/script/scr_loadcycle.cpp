// The script load cycle: opening a cycle, canonical name ids, the scanner's input, the developer
// table from opcodes back to source positions with its source buffers, the report and raise of
// compile errors, function handles, and the end of loading and of the scripts.
// Main thread only.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sanitizer/asan_interface.h>

#include "core/arcommon_mem.h"
#include "core/common.h"
#include "script/scr_animtree.h"
#include "script/scr_compiler.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable_local.h"

scrParserGlob_t gScrParserGlob;

namespace {

// 262144 opcode and source records to begin with, 256 source buffers; both double when full.
constexpr unsigned int OPCODE_LOOKUP_START_SIZE = 262144;
constexpr unsigned int SOURCE_BUFFER_START_SIZE = 256;
constexpr int COMPILE_MESSAGE_SIZE = 1024;

HunkUser *g_programHunkUser;
// The program memory of the scripts freed last: the next load writes its code over it, so the
// pages it used stay committed instead of being mapped and faulted in again.
HunkUser *g_spareProgramHunkUser;
bool g_animTreeLoading;

bool g_compileErrorCatchable;
char g_compileErrorMessage[COMPILE_MESSAGE_SIZE];
char g_compileErrorText[COMPILE_MESSAGE_SIZE * 3];

// The developer tables are given back for real when the scripts are freed (the debug hunk would
// keep every load's tables until the engine restarts). The source texts come from the heap.
void *DebugAlloc(size_t size) {
  void *p = calloc(1, size);
  if (!p) Sys_OutOfMemError(__FILE__, __LINE__);
  return p;
}

// The tables themselves are large (megabytes from the start) and mostly untouched by a small
// load: whole pages of the system's, zero until written and never touched here in advance.
void *DebugTableAlloc(size_t size) { return Z_VirtualAllocInternal(static_cast<int>(size)); }
void DebugTableFree(void *table) { Z_VirtualFreeInternal(table); }

template <typename T>
T *GrowDebugArray(T *old, unsigned int used, unsigned int newSize) {
  T *grown = static_cast<T *>(DebugTableAlloc(newSize * sizeof(T)));
  if (old) {
    memcpy(grown, old, used * sizeof(T));
    DebugTableFree(old);
  }
  return grown;
}

// A developer load's tables that never grew are kept for the next developer load, with the pages
// it wrote still committed. Nothing reads a record its own load has not written, so what an
// earlier load left in them is never seen.
OpcodeLookup *g_spareOpcodeLookup;
SourceLookup *g_spareSourcePosLookup;
SourceBufferInfo *g_spareSourceBufferLookup;

template <typename T>
T *TakeDebugTable(T *&spare, unsigned int size) {
  T *table = spare;
  spare = nullptr;
  return table ? table : GrowDebugArray<T>(nullptr, 0, size);
}

template <typename T>
void GiveBackDebugTable(T *table, unsigned int size, unsigned int startSize, T *&spare) {
  if (!table) return;
  if (size == startSize && !spare) spare = table;
  else DebugTableFree(table);
}

// The line of the split-lines text that holds the position, formatted for the error text.
void CompileErrorLine(const char *buf, unsigned int sourcePos, char *line) {
  int col;
  Scr_GetLineInfo(buf, sourcePos, &col, line);
}

[[noreturn]] void RaiseCompileError(const char *message, const char *line) {
  char text[sizeof(g_compileErrorText)];
  snprintf(text, sizeof(text), "script compile error\n%s\n%s\n(see console for details)\n", message, line);
  snprintf(g_compileErrorMessage, sizeof(g_compileErrorMessage), "%s", message);
  // 0x15: the text is shown as it stands, not looked up as a localized reference.
  Scr_RaiseLoadError(ERR_LOCALIZATION_6, text, true);
}

}  // namespace

void Scr_SetCompileErrorCatchable(bool catchable) { g_compileErrorCatchable = catchable; }

void Scr_RaiseLoadError(int code, const char *text, bool literal) {
  if (g_compileErrorCatchable) {
    snprintf(g_compileErrorText, sizeof(g_compileErrorText), "%s", text);
    throw ScrCompileErrorJump();
  }
  if (literal) Com_Error(code, "\x15%s", text);
  Com_Error(code, "%s", text);
}
const char *Scr_GetCompileErrorMessage() { return g_compileErrorMessage; }
const char *Scr_GetCompileErrorText() { return g_compileErrorText; }

// ---- Opening a cycle ----

void Scr_InitOpcodeLookup() {
  Scr_ShutdownOpcodeLookup();  // what a load that was never freed left
  if (!gScrVarPub.scriptDeveloper) return;
  gScrParserGlob.opcodeLookupMaxSize = OPCODE_LOOKUP_START_SIZE;
  gScrParserGlob.opcodeLookupLen = 0;
  gScrParserGlob.opcodeLookup = TakeDebugTable(g_spareOpcodeLookup, OPCODE_LOOKUP_START_SIZE);
  gScrParserGlob.sourcePosLookupMaxSize = OPCODE_LOOKUP_START_SIZE;
  gScrParserGlob.sourcePosLookupLen = 0;
  gScrParserGlob.sourcePosLookup = TakeDebugTable(g_spareSourcePosLookup, OPCODE_LOOKUP_START_SIZE);
  gScrParserGlob.currentCodePos = nullptr;
  gScrParserGlob.currentSourcePosCount = 0;
  gScrParserGlob.sourceBufferLookupMaxSize = SOURCE_BUFFER_START_SIZE;
  gScrParserPub.sourceBufferLookupLen = 0;
  gScrParserPub.sourceBufferLookup = TakeDebugTable(g_spareSourceBufferLookup, SOURCE_BUFFER_START_SIZE);
}

void Scr_ShutdownOpcodeLookup() {
  GiveBackDebugTable(gScrParserGlob.opcodeLookup, gScrParserGlob.opcodeLookupMaxSize, OPCODE_LOOKUP_START_SIZE,
                     g_spareOpcodeLookup);
  gScrParserGlob.opcodeLookup = nullptr;
  GiveBackDebugTable(gScrParserGlob.sourcePosLookup, gScrParserGlob.sourcePosLookupMaxSize, OPCODE_LOOKUP_START_SIZE,
                     g_spareSourcePosLookup);
  gScrParserGlob.sourcePosLookup = nullptr;
  if (gScrParserPub.sourceBufferLookup) {
    for (unsigned int i = 0; i < gScrParserPub.sourceBufferLookupLen; ++i) free(gScrParserPub.sourceBufferLookup[i].buf);
    GiveBackDebugTable(gScrParserPub.sourceBufferLookup, gScrParserGlob.sourceBufferLookupMaxSize,
                       SOURCE_BUFFER_START_SIZE, g_spareSourceBufferLookup);
    gScrParserPub.sourceBufferLookup = nullptr;
  }
  gScrParserPub.sourceBufferLookupLen = 0;
  gScrParserPub.sourceBuf = nullptr;
}

void Scr_BeginLoadScripts() {
  gScrCompilePub.compiling = 1;
  Scr_InitOpcodeLookup();
  gScrCompilePub.loadedScripts = Scr_AllocArray();
  gScrCompilePub.scripts = Scr_AllocArray();
  gScrCompilePub.builtinFunctions = Scr_AllocArray();
  gScrCompilePub.builtinMethods = Scr_AllocArray();
  if (g_spareProgramHunkUser) {
    g_programHunkUser = g_spareProgramHunkUser;
    g_spareProgramHunkUser = nullptr;
    ASAN_UNPOISON_MEMORY_REGION(g_programHunkUser + 1, SCR_PROGRAM_HUNK_SIZE - sizeof(HunkUser));
  } else {
    g_programHunkUser = Hunk_UserCreate(SCR_PROGRAM_HUNK_SIZE, "Scr_BeginLoadScripts", true, 0, 7);
  }
  TempMemoryReset(g_programHunkUser);
  gScrVarPub.programStart = static_cast<const char *>(TempMalloc(0));
  gScrCompilePub.programLen = 0;
  SL_ResetCanonicalStrings();
  gScrCompilePub.pendingConstCount = 0;
  Scr_ClearErrorMessage();
  gScrCompilePub.builtinCount = 0;
  g_animTreeLoading = true;
  Scr_BeginLoadAnimTrees(SCR_GAME_ANIM_LIST);
  gScrCompilePub.developerCompileMode = 0;
  gScrCompilePub.lastOpcodePos = nullptr;
}

// ---- Scanner input ----

namespace {

// The input moves past the n bytes just handed out; when they reached its end, the queued text
// (if any) becomes the input.
int AdvanceInput(const char *in, int n, bool atEnd) {
  in += n;
  if (atEnd && gScrCompilePub.queuedInputText) {
    in = gScrCompilePub.queuedInputText;
    gScrCompilePub.queuedInputText = nullptr;
  }
  gScrCompilePub.inputText = in;
  return n;
}

}  // namespace

int Scr_ScanFile(char *buf, int max_size) {
  if (max_size <= 0) return 0;
  const char *in = gScrCompilePub.inputText;
  // Up to and including the line's newline, or up to the text's end.
  const char *stop = strchrnul(in, '\n');
  int n = static_cast<int>(stop - in) + (*stop ? 1 : 0);
  const bool atEnd = !*stop && n < max_size;
  if (n > max_size) n = max_size;
  memcpy(buf, in, static_cast<size_t>(n));
  return AdvanceInput(in, n, atEnd);
}

int Scr_ScanFileBlock(char *buf, int max_size) {
  if (max_size <= 0) return 0;
  const char *in = gScrCompilePub.inputText;
  const int n = static_cast<int>(strnlen(in, static_cast<size_t>(max_size)));
  memcpy(buf, in, static_cast<size_t>(n));
  return AdvanceInput(in, n, n < max_size);
}

// ---- Opcode positions and source buffers ----

void AddOpcodePos(unsigned int sourcePos) {
  if (!gScrVarPub.scriptDeveloper || gScrCompilePub.developerCompileMode == 2) return;
  scrParserGlob_t &g = gScrParserGlob;
  if (g.opcodeLookupLen >= g.opcodeLookupMaxSize) {
    g.opcodeLookup = GrowDebugArray(g.opcodeLookup, g.opcodeLookupLen, g.opcodeLookupMaxSize * 2);
    g.opcodeLookupMaxSize *= 2;
  }
  if (g.sourcePosLookupLen >= g.sourcePosLookupMaxSize) {
    g.sourcePosLookup = GrowDebugArray(g.sourcePosLookup, g.sourcePosLookupLen, g.sourcePosLookupMaxSize * 2);
    g.sourcePosLookupMaxSize *= 2;
  }
  if (g.currentCodePos != gScrCompilePub.lastOpcodePos || !g.opcodeLookupLen) {
    OpcodeLookup &op = g.opcodeLookup[g.opcodeLookupLen++];
    op.codePos = gScrCompilePub.lastOpcodePos;
    op.sourcePosIndex = g.sourcePosLookupLen;
    op.sourcePosCount = 0;
    g.currentCodePos = gScrCompilePub.lastOpcodePos;
    g.currentSourcePosCount = 0;
  }
  OpcodeLookup &op = g.opcodeLookup[g.opcodeLookupLen - 1];
  g.sourcePosLookup[op.sourcePosIndex + g.currentSourcePosCount].sourcePos = sourcePos;
  ++g.sourcePosLookupLen;
  ++g.currentSourcePosCount;
  op.sourcePosCount = g.currentSourcePosCount;
}

void RemoveOpcodePos() {
  if (!gScrVarPub.scriptDeveloper || gScrCompilePub.developerCompileMode == 2) return;
  scrParserGlob_t &g = gScrParserGlob;
  // Only the records of the opcode being fused away go.
  if (!g.opcodeLookupLen || g.opcodeLookup[g.opcodeLookupLen - 1].codePos != gScrCompilePub.lastOpcodePos) return;
  OpcodeLookup &op = g.opcodeLookup[g.opcodeLookupLen - 1];
  --g.sourcePosLookupLen;
  if (--op.sourcePosCount == 0) {
    --g.opcodeLookupLen;
    g.currentCodePos = nullptr;
  }
  g.currentSourcePosCount = op.sourcePosCount;
}

void Scr_AddSourceBufferInternal(const char *extFilename, const char *codePos, const char *sourceBuf, int len,
                                 bool doEolFixup) {
  if (!gScrParserPub.sourceBufferLookup) {
    gScrParserPub.sourceBuf = nullptr;
    return;
  }
  const int nameLen = static_cast<int>(strlen(extFilename));
  const int textLen = len < 0 ? 0 : len;
  char *buf = static_cast<char *>(DebugAlloc(static_cast<size_t>(textLen) + nameLen + 2));
  memcpy(buf, extFilename, static_cast<size_t>(nameLen) + 1);
  char *copy = sourceBuf ? buf + nameLen + 1 : nullptr;
  if (copy) {
    memcpy(copy, sourceBuf, static_cast<size_t>(len) + 1);
    if (doEolFixup) {
      // Line ends become zero bytes; a carriage return before a line feed stays on its line.
      char *end = copy + len;
      for (char *p = copy; (p = static_cast<char *>(memchr(p, '\n', static_cast<size_t>(end - p)))); ++p) *p = 0;
      for (char *p = copy; (p = static_cast<char *>(memchr(p, '\r', static_cast<size_t>(end - p)))); ++p) {
        if (sourceBuf[p - copy + 1] != '\n') *p = 0;
      }
    }
  }
  if (gScrParserPub.sourceBufferLookupLen >= gScrParserGlob.sourceBufferLookupMaxSize) {
    gScrParserPub.sourceBufferLookup = GrowDebugArray(
        gScrParserPub.sourceBufferLookup, gScrParserPub.sourceBufferLookupLen, gScrParserGlob.sourceBufferLookupMaxSize * 2);
    gScrParserGlob.sourceBufferLookupMaxSize *= 2;
  }
  SourceBufferInfo &info = gScrParserPub.sourceBufferLookup[gScrParserPub.sourceBufferLookupLen++];
  info.codePos = codePos;
  info.buf = buf;
  info.sourceBuf = copy;
  info.len = len;
  if (copy) gScrParserPub.sourceBuf = copy;
}

// ---- Compile errors ----

void CompileError(unsigned int sourcePos, const char *format, ...) {
  char message[COMPILE_MESSAGE_SIZE];
  va_list ap;
  va_start(ap, format);
  vsnprintf(message, sizeof(message), format, ap);
  va_end(ap);
  Scr_ShutdownAllocNode();
  Com_PrintError(CON_CHANNEL_PARSERSCRIPT, "\n");
  Com_PrintError(CON_CHANNEL_PARSERSCRIPT, "******* script compile error *******\n");
  char line[SCR_LINE_TEXT_SIZE];
  line[0] = 0;
  if (gScrVarPub.scriptDeveloper) {
    Com_PrintError(CON_CHANNEL_PARSERSCRIPT, "%s: ", message);
    const char *name = gScrParserPub.scriptfilename ? gScrParserPub.scriptfilename : "";
    Scr_PrintSourcePos(CON_CHANNEL_PARSERSCRIPT, name, gScrParserPub.sourceBuf, sourcePos);
    if (gScrParserPub.sourceBuf) CompileErrorLine(gScrParserPub.sourceBuf, sourcePos, line);
  } else {
    Com_PrintError(CON_CHANNEL_PARSERSCRIPT, "%s\n", message);
  }
  Com_Printf(CON_CHANNEL_PARSERSCRIPT, "************************************\n");
  RaiseCompileError(message, line);
}

void CompileError2(const char *codePos, const char *format, ...) {
  char message[COMPILE_MESSAGE_SIZE];
  va_list ap;
  va_start(ap, format);
  vsnprintf(message, sizeof(message), format, ap);
  va_end(ap);
  Com_PrintError(CON_CHANNEL_PARSERSCRIPT, "\n");
  Com_PrintError(CON_CHANNEL_PARSERSCRIPT, "******* script compile error *******\n");
  Com_PrintError(CON_CHANNEL_PARSERSCRIPT, "%s: ", message);
  Scr_PrintPrevCodePos(CON_CHANNEL_PARSERSCRIPT, codePos, 0);
  Com_Printf(CON_CHANNEL_PARSERSCRIPT, "************************************\n");
  char line[SCR_LINE_TEXT_SIZE];
  line[0] = 0;
  if (gScrVarPub.scriptDeveloper && codePos && codePos != g_EndPos && gScrVarPub.programStart &&
      Scr_IsInOpcodeMemory(codePos) && gScrParserGlob.opcodeLookup && gScrParserGlob.opcodeLookupLen) {
    const SourceBufferInfo &info = gScrParserPub.sourceBufferLookup[Scr_GetSourceBuffer(codePos - 1)];
    if (info.sourceBuf) CompileErrorLine(info.sourceBuf, Scr_GetPrevSourcePos(codePos - 1, 0), line);
  }
  RaiseCompileError(message, line);
}

// ---- Animation trees ----

void Scr_EndLoadAnimTrees() {
  Scr_FreeAnimTreeReferences();
  SL_ShutdownSystem(SL_USER_LOAD);
  g_animTreeLoading = false;
}

// ---- Function handles and the end of loading ----

bool Scr_IsInOpcodeMemory(const char *pos) {
  return gScrVarPub.programStart && pos >= gScrVarPub.programStart &&
         static_cast<unsigned int>(pos - gScrVarPub.programStart) < gScrCompilePub.programLen;
}

int Scr_GetFunctionHandle(const char *filename, const char *name) {
  if (!gScrCompilePub.scripts) return 0;
  const int canonical = Scr_CreateCanonicalFilename(filename);
  const unsigned int fileId = FindVariable(gScrCompilePub.scripts, static_cast<unsigned int>(canonical));
  SL_RemoveRefToString(canonical);
  if (!fileId) return 0;
  const int nameId = SL_FindLowercaseString(name);
  if (!nameId) return 0;
  const unsigned int fileObject = FindObject(fileId);
  const unsigned int functionId = FindVariable(fileObject, static_cast<unsigned int>(nameId));
  if (!functionId || GetValueType(functionId) != VAR_POINTER) return 0;
  const unsigned int definition = FindVariable(FindObject(functionId), 1);
  if (!definition) return 0;
  const VariableValue pos = Scr_EvalVariable(definition);
  if (!Scr_IsInOpcodeMemory(pos.u.codePosValue)) return 0;
  return static_cast<int>(pos.u.codePosValue - gScrVarPub.programStart);
}

void Scr_EndLoadScripts() {
  SL_ShutdownSystem(SL_USER_LOAD);
  gScrCompilePub.compiling = 0;
  unsigned int *arrays[] = {&gScrCompilePub.loadedScripts, &gScrCompilePub.scripts, &gScrCompilePub.builtinFunctions,
                            &gScrCompilePub.builtinMethods};
  for (unsigned int *array : arrays) {
    if (!*array) continue;
    ClearObject(*array);
    RemoveRefToEmptyObject(*array);
    *array = 0;
  }
}

void Scr_FreeScripts() {
  if (gScrCompilePub.compiling) {
    gScrCompilePub.compiling = 0;
    Scr_EndLoadScripts();
  }
  if (g_animTreeLoading) {
    g_animTreeLoading = false;
    Scr_EndLoadAnimTrees();
  }
  SL_ShutdownSystem(SL_USER_GAME);
  Scr_ShutdownOpcodeLookup();
  if (g_programHunkUser) {
    // The program is gone; its memory waits for the next load, and a sanitized build reports any
    // use of it until then.
    byte *start = reinterpret_cast<byte *>(g_programHunkUser + 1);
    Hunk_UserSetPos(g_programHunkUser, start);
    ASAN_POISON_MEMORY_REGION(start, SCR_PROGRAM_HUNK_SIZE - sizeof(HunkUser));
    if (g_spareProgramHunkUser) Hunk_UserDestroy(g_spareProgramHunkUser);
    g_spareProgramHunkUser = g_programHunkUser;
    g_programHunkUser = nullptr;
  }
  gScrVarPub.programStart = nullptr;
  gScrCompilePub.programLen = 0;
}
