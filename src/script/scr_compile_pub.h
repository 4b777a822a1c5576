// What the compiler and the interpreter share of a load cycle: the compiler's public record with
// the builtin table that calls to natives index, the compiling flag and the program length.
// The compiler fills it; the interpreter and the native call interface read it. Main thread only.
#pragma once

#include <cstdint>

#include "script/scr_variable.h"

// A native script function reads its arguments and pushes its result through the native call
// interface; a native method also gets the entity it was called on.
typedef void (*scr_native_function_t)();
typedef void (*scr_native_method_t)(scr_entref_t entref);

// One entry of the builtin table: functions and methods share it, the opcode says which.
union scr_builtin_t {
  scr_native_function_t function;
  scr_native_method_t method;
};

enum {
  SCR_MAX_BUILTINS = 1024,      // entries of the builtin table of one load cycle
  SCR_MAX_PENDING_CONSTS = 32,  // constants waiting to be folded
};

struct scrCompilePub_t {
  int pendingConstCount;         // constants waiting in the compiler's folding stack
  int farFunctionCount;          // path::name references of the file being parsed
  int precacheCount;             // #include and path::name entries of the file being parsed
  unsigned int loadedScripts;    // canonical file name -> undefined while compiling, int when done
  unsigned int scripts;          // canonical file name -> file object
  unsigned int builtinFunctions; // name -> cached registry answer
  unsigned int builtinMethods;
  uint16_t canonicalStrings[65536];  // string id -> canonical name id of this cycle (0: none)
  const char *inputText;         // scanner input
  const char *queuedInputText;
  byte compiling;
  int developerCompileMode;      // 0 normal, 1 developer code kept, 2 compiled and discarded
  char *lastOpcodePos;           // position of the last opcode byte emitted
  unsigned int programLen;       // bytes of compiled code from gScrVarPub.programStart
  int builtinCount;
  scr_builtin_t builtins[SCR_MAX_BUILTINS];  // filled in order of first use; 16-bit index in code
};
extern scrCompilePub_t gScrCompilePub;
