// The script function library: native functions, script loading and the script extensions.
// Main thread.
#pragma once

// Runs the user scripts that extensions queued since the last game step.
void ScrExt_RunPendingUserScripts();

// The report of a script run-time error the interpreter caught: prints it (script developer mode
// or a terminal error) with the chain of calling frames, and may end the map or the server.
void RuntimeError(const char *codePos, unsigned int index, const char *msg, const char *dialogMessage);
void RuntimeError_Debug(const char *msg, const char *codePos, int index);

// The function-replacement hook of the interpreter's fetch: while the flag is set, each fetch asks
// for a replacement of the position (null: none).
extern int ReplaceFunc_HasAny;
const char *VMExecute_OnFetch(const char *codePos);
