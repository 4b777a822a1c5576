// The script error primitives: the first message of an error wins, and a raise either jumps back
// to the innermost running interpreter call, returns to its raiser (while errors return, as in
// notify matching and compiling), or, with no script running, ends the process.
// Main thread only.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "script/scr_vm_local.h"
#include "script/script.h"

char error_message[1024];
int g_script_error_level = -1;

namespace {

// The raise once the message is stored: jump when a script runs (or the debugger does), end the
// process when none does.
void Scr_RaiseError() {
  if (gScrVmPub.callDepth || gScrVmPub.debuggerActive) Scr_ErrorJumpOut();
  Sys_Error("%s", error_message);
}

bool ErrorsReturn() { return gScrVarPub.returnOnError || gScrCompilePub.compiling; }

}  // namespace

void Scr_SetErrorMessage(const char *error) {
  if (gScrVarPub.pendingError) return;  // the first message is the one reported
  if (error != error_message) {
    strncpy(error_message, error, sizeof(error_message) - 1);
    error_message[sizeof(error_message) - 1] = 0;
  }
  gScrVarPub.pendingError = error_message;
}

void Scr_ClearErrorMessage() {
  gScrVarPub.pendingError = nullptr;
  gScrVarPub.errorArgument = 0;
  error_message[0] = 0;
}

void Scr_ErrorJumpOut() { throw ScrErrorJump(gScrVmPub.errorIsTerminal != 0); }

int VM_GetJmpBuf() { return g_script_error_level; }

void Scr_ErrorInternal() {
  if (!ErrorsReturn()) {
    if (gScrVarPub.scriptDeveloper && gScrVmGlob.mapLoading) gScrVmPub.errorIsTerminal = 1;
    Scr_RaiseError();
  }
  if (gScrVmPub.errorIsTerminal) Sys_Error("%s", error_message);
}

void Scr_Error(const char *error) {
  Scr_SetErrorMessage(error);
  gScrVmPub.errorIsTerminal = 0;
  if (ErrorsReturn()) return;
  Com_Printf(CON_CHANNEL_LOGFILEONLY, "throwing script exception: %s\n", error_message);
  Scr_RaiseError();
}

void Scr_Errorf(const char *fmt, ...) {
  char text[sizeof(error_message)];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  Scr_Error(text);
}

void Scr_TerminalError(const char *error) {
  Scr_DumpScriptThreads();
  Scr_DumpScriptVariablesDefault();
  Scr_SetErrorMessage(error);
  gScrVmPub.errorIsTerminal = 1;
  if (ErrorsReturn()) Sys_Error("%s", error_message);
  Scr_RaiseError();
  __builtin_unreachable();
}

void Scr_ParamError(unsigned int paramIndex, const char *error) {
  gScrVarPub.errorArgument = static_cast<int>(paramIndex) + 1;
  Scr_SetErrorMessage(error);
  Scr_ErrorInternal();
}

void Scr_ObjectError(const char *error) {
  gScrVarPub.errorArgument = -1;
  Scr_SetErrorMessage(error);
  Scr_ErrorInternal();
}
