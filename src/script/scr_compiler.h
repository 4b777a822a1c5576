// The script compiler: the scanner and parser of one file, the source buffers and code positions,
// the load cycle with its compile errors, and the code generation of files, functions,
// expressions, calls and statements. Script engine internal (the engine's public face for the
// game is script.h); main thread only.
#pragma once

#include <exception>

#include "script/scr_compile_pub.h"
#include "script/scr_opcodes.h"
#include "script/scr_parsetree.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"

// ---- Scanner and parser ----
// Parses the scanner's input (Scr_ScanFile) into a tree; user: the owner of string literals.
void ScriptParse(sval_u *parseData, byte user);
int yyparse();  // 0 accepted, 1 abandoned after a syntax error
// The scanner's input: the mode marker, then the file's text, at most size bytes and one line a
// call; 0 at the end.
int Scr_ScanFile(char *buf, int max_size);
// The same bytes in the same order, but as many as fit rather than one line a call.
int Scr_ScanFileBlock(char *buf, int max_size);

// ---- Source buffers and code positions ----
struct SourceBufferInfo {
  const char *codePos;  // code of the file starts here
  char *buf;            // the name, its terminator, then the text copy
  const char *sourceBuf;  // the text copy, its lines ended by zero bytes; null: not found
  int len;                // -1: not found
};

struct scrParserPub_t {
  SourceBufferInfo *sourceBufferLookup;
  unsigned int sourceBufferLookupLen;
  const char *scriptfilename;  // the file being compiled, with its extension
  const char *sourceBuf;       // its text copy (for compile errors)
};
extern scrParserPub_t gScrParserPub;

struct OpcodeLookup {
  const char *codePos;
  unsigned int sourcePosIndex;
  unsigned int sourcePosCount;
};

struct SourceLookup {
  unsigned int sourcePos;
};

struct scrParserGlob_t {
  OpcodeLookup *opcodeLookup;
  unsigned int opcodeLookupMaxSize;
  unsigned int opcodeLookupLen;
  SourceLookup *sourcePosLookup;
  unsigned int sourcePosLookupMaxSize;
  unsigned int sourcePosLookupLen;
  unsigned int sourceBufferLookupMaxSize;
  const char *currentCodePos;  // the last opcode that received a source record
  unsigned int currentSourcePosCount;
};
extern scrParserGlob_t gScrParserGlob;

char *Scr_AddSourceBuffer(const char *filename, const char *extFilename, const char *codePos);
char *Scr_ReadFile(const char *filename, const char *extFilename, const char *codePos);
char *Scr_ReadFile_LoadObj(const char *filename, const char *extFilename, const char *codePos);
char *Scr_ReadFile_FastFile(const char *filename, const char *extFilename, const char *codePos);
void Scr_AddSourceBufferInternal(const char *extFilename, const char *codePos, const char *sourceBuf, int len,
                                 bool doEolFixup);
unsigned int Scr_GetSourceBuffer(const char *codePos);
unsigned int Scr_GetPrevSourcePosOpcodeLookup(const char *codePos);
unsigned int Scr_GetPrevSourcePos(const char *codePos, unsigned int index);
unsigned int Scr_GetLineNumInternal(const char *buf, unsigned int sourcePos, const char **startLine, int *col);
void Scr_CopyFormattedLine(char *line, const char *rawLine);
unsigned int Scr_GetLineInfo(const char *buf, unsigned int sourcePos, int *col, char *line);
unsigned int Scr_GetFunctionLineNumInternal(const char *buf, unsigned int sourcePos, const char **startLine);
unsigned int Scr_GetFunctionInfo(const char *buf, unsigned int sourcePos, char *line);
const char *Scr_PrevCodePosFileName(const char *codePos);
bool Scr_PrevCodePosFileNameMatches(const char *codePos, const char *fileName);
const char *Scr_PrevCodePosFunctionName(const char *codePos);
void Scr_GetTextSourcePos(const char *buf, const char *codePos, char *line);
void Scr_PrintSourcePos(int channel, const char *filename, const char *buf, unsigned int sourcePos);
void Scr_PrintPrevCodePosSpreadSheet(int channel, const char *codePos, bool summary, bool functionSummary);
void Scr_PrintSourcePosSummary(int channel, const char *filename);
void Scr_PrintFunctionPosSpreadSheet(int channel, const char *filename, const char *buf, unsigned int sourcePos);
void Scr_PrintSourcePosSpreadSheet(int channel, const char *filename, const char *buf, unsigned int sourcePos);

// ---- Load cycle and compile errors ----
enum {
  CON_CHANNEL_PARSERSCRIPT = 23,  // compiler and parser messages
  SCR_PROGRAM_HUNK_SIZE = 1048576,
  MAX_PRECACHE_ENTRIES = 1024,
  SCR_LINE_TEXT_SIZE = 1024,
};

// An #include or a path::name reference of the file being compiled.
struct PrecacheEntry {
  uint16_t filename;  // canonical file name
  byte include;
  unsigned int sourcePos;
};

void Scr_BeginLoadScripts();
void Scr_InitOpcodeLookup();
void Scr_ShutdownOpcodeLookup();
void AddOpcodePos(unsigned int sourcePos);
void RemoveOpcodePos();
unsigned int SL_TransferToCanonicalString(unsigned int stringValue);
void Scr_EndLoadAnimTrees();

// Both report and raise the error; neither returns.
ZARVO_NORETURN void CompileError(unsigned int sourcePos, const char *format, ...) ZARVO_PRINTF(2, 3);
ZARVO_NORETURN void CompileError2(const char *codePos, const char *format, ...) ZARVO_PRINTF(2, 3);
// The scanner machinery's fatal faults: a script error.
ZARVO_NORETURN void Scr_YYACError(const char *format, ...) ZARVO_PRINTF(1, 2);

// Thrown in place of the fatal Com_Error when Scr_SetCompileErrorCatchable is on: the test
// programs and the fuzz target compile many sources in one process and read the report instead.
struct ScrCompileErrorJump : std::exception {
  const char *what() const noexcept override { return "script compile error"; }
};
void Scr_SetCompileErrorCatchable(bool catchable);
// Raises an error of the load (Com_Error with the code; the text as it stands when literal),
// thrown as ScrCompileErrorJump while compile errors are catchable.
ZARVO_NORETURN void Scr_RaiseLoadError(int code, const char *text, bool literal);
// The last compile error: its message, and the text Com_Error would have been given.
const char *Scr_GetCompileErrorMessage();
const char *Scr_GetCompileErrorText();

// ---- Function handles and the end of loading ----
bool Scr_IsInOpcodeMemory(const char *pos);
int Scr_GetFunctionHandle(const char *filename, const char *name);
void Scr_EndLoadScripts();
void Scr_FreeScripts();

// ---- Compiler ----
void ScriptCompile(sval_u val, unsigned int filePosId, unsigned int fileCountId, PrecacheEntry *entries,
                   int entriesCount);
unsigned int Scr_LoadScriptInternal(const char *filename, PrecacheEntry *entries, int entriesCount);
unsigned int Scr_LoadScript(const char *filename);
