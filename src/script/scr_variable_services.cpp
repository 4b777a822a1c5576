// What the variable pool needs of the interpreter, which is not built yet: raising script errors,
// notify lists, native entity fields, the debugger hook and canonical names. Each body does the
// least that stays correct while no script can run.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable_local.h"
#include "script/scr_compile_pub.h"
#include "script/script.h"

namespace {

enum { SCR_ERROR_MESSAGE_SIZE = 1024 };

char error_message[SCR_ERROR_MESSAGE_SIZE];
bool errorIsTerminal;

// There is no interpreter call to jump back into yet, so every raise that does not return is
// thrown to whoever called the engine; the interpreter's recovery point will catch it there.
// A terminal error raised where errors return has nowhere to go: it ends the process.
void Scr_RaiseError() {
  if (gScrVarPub.returnOnError) {
    if (errorIsTerminal) Sys_Error("%s", error_message);
    return;
  }
  Com_Printf(CON_CHANNEL_LOGFILEONLY, "throwing script exception: %s\n", error_message);
  throw ScrErrorJump(errorIsTerminal);
}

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

void Scr_Error(const char *error) {
  Scr_SetErrorMessage(error);
  errorIsTerminal = false;
  Scr_RaiseError();
}

void Scr_Errorf(const char *fmt, ...) {
  char text[SCR_ERROR_MESSAGE_SIZE];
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
  errorIsTerminal = true;
  Scr_RaiseError();
  __builtin_unreachable();
}

void Scr_ParamError(unsigned int paramIndex, const char *error) {
  gScrVarPub.errorArgument = static_cast<int>(paramIndex) + 1;
  Scr_Error(error);
}

void Scr_ObjectError(const char *error) {
  gScrVarPub.errorArgument = -1;
  Scr_Error(error);
}

// No thread can wait for a notify yet, so no object has waiters to cancel.
void VM_CancelNotify(unsigned int notifyListOwnerId, unsigned int startLocalId) {}
void Scr_CancelNotifyList(unsigned int notifyListOwnerId) {}

// No script debugger exists.
void Scr_UpdateDebugger() {}

// Without the game module no class has native field readers or writers: fields read undefined
// and every write is refused, so it becomes a script field.
VariableValue GetEntityFieldValue(unsigned int classnum, int entnum, int offset) {
  VariableValue value;
  value.type = VAR_UNDEFINED;
  value.u.intValue = 0;
  return value;
}

bool SetEntityFieldValue(unsigned int classnum, int entnum, int offset, VariableValue *value) { return false; }

unsigned int SL_GetCanonicalString(const char *str) {
  int id = SL_FindString(str);
  if (id && gScrCompilePub.canonicalStrings[id]) return gScrCompilePub.canonicalStrings[id];
  id = SL_GetString_(str, 0, MT_TYPE_CLASS);
  SL_TransferRefToUser(id, SL_USER_LOAD);
  if (!gScrCompilePub.canonicalStrings[id]) gScrCompilePub.canonicalStrings[id] = ++gScrVarPub.canonicalStrCount;
  return gScrCompilePub.canonicalStrings[id];
}

void SL_ResetCanonicalStrings() {
  memset(gScrCompilePub.canonicalStrings, 0, sizeof(gScrCompilePub.canonicalStrings));
  gScrVarPub.canonicalStrCount = 0;
}
