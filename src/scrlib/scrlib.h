// The script function library: native functions, script loading and the script extensions.
// Main thread.
#pragma once

#include "script/scr_compile_pub.h"

// Runs the user scripts that extensions queued since the last game step.
void ScrExt_RunPendingUserScripts();

// The report of a script run-time error the interpreter caught: prints it (script developer mode
// or a terminal error) with the chain of calling frames, and may end the map or the server.
void RuntimeError(const char *codePos, unsigned int index, const char *msg, const char *dialogMessage);
void RuntimeError_Debug(const char *msg, const char *codePos, int index);

// ---- Native registry ----
// Lookups ignore letter case and return the handler (null when unknown); on a hit the name
// pointer is moved to the registered spelling and *type receives the developer flag.
int Scr_AddFunction(const char *cmdName, scr_native_function_t function, int developer);
int Scr_AddMethod(const char *cmdName, scr_native_method_t function, int developer);
int Scr_RemoveFunction(const char *cmdName);
int Scr_RemoveMethod(const char *cmdName);
void Scr_ClearFunctions();
void Scr_ClearMethods();
scr_native_function_t Scr_GetFunction(const char **pName, int *type);
scr_native_method_t Scr_GetMethod(const char **pName, int *type);
int Scr_IsSyscallDefined(const char *name);

// The function-replacement hook of the interpreter's fetch: while the flag is set, each fetch asks
// for a replacement of the position (null: none).
extern int ReplaceFunc_HasAny;
const char *VMExecute_OnFetch(const char *codePos);
