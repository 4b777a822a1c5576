// Errors: Com_Error (drop and recover, or end the process), quit, the assertion handler and the
// developer error commands. The process-level ends (Sys_Error, exit, restart, signals) are in sys_main.
// Recovery on the main thread is a thrown ComErrorJump caught at the start of Com_Frame; worker
// threads record their error for the main thread and end themselves.
#include <cstdlib>
#include <cstring>

#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/com_config.h"
#include "core/common.h"
#include "core/common_private.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/logfile.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"
#include "gameworld/gameworld.h"
#include "net/sys_net.h"
#include "plugins/plugins.h"
#include "script/script.h"
#include "server/server.h"

int com_errorEntered;
char com_errorMessage[4096];

namespace {

constexpr int QUICK_ERROR_WINDOW_MSEC = 400;  // errors closer than this count as one storm
constexpr int QUICK_ERROR_LIMIT = 3;          // the fifth storm error in a row is fatal

int com_lastErrorCode;
int com_mainThreadInError;
int com_quickErrorCount;
int com_lastErrorTime;
bool com_hadError;  // the first error has no error before it to be quick after

// The error cvars' records, once registered (records live as long as the process). Every error
// leaves them as registering them with its code and message does, but a registered record is
// changed in place where that gives the same result: a registration costs a lookup by name and
// fresh copies of the texts, on every error.
cvar_record_t *com_errorCodeVar;
cvar_record_t *com_errorMessageVar;

bool Com_ErrorVarIsRegistered(const cvar_record_t *var) { return var && (var->flags & CVAR_READONLY); }

// Registration keeps a value a cvar already has, so the last error is set explicitly as well. The
// code's default and domain change only with the code.
void Com_RegisterErrorCode(int code) {
  cvar_record_t *var = com_errorCodeVar;
  if (!Com_ErrorVarIsRegistered(var) || var->reset.integer != code || var->min.integer != code ||
      var->max.integer != code) {
    var = com_errorCodeVar =
        Cvar_RegisterInt("com_errorCode", code, code, code, CVAR_READONLY, "The last calling error code");
  }
  Cvar_SetInt(var, code);
}

// The message's default is the message as written. The reset change replaces it exactly, except
// for a text that differs from it in letter case alone, which it keeps as the same.
void Com_RegisterErrorMessage() {
  cvar_record_t *var = com_errorMessageVar;
  if (!Com_ErrorVarIsRegistered(var) ||
      (strcmp(var->reset.string, com_errorMessage) != 0 && !Ar_stricmp(var->reset.string, com_errorMessage))) {
    var = com_errorMessageVar =
        Cvar_RegisterString("com_errorMessage", com_errorMessage, CVAR_READONLY, "The last calling error message");
  } else {
    CvarValue message{};
    message.string = com_errorMessage;
    Cvar_ChangeResetValue(var, message);
  }
  Cvar_SetString(var, com_errorMessage);
}

void Com_FormatErrorMessage(const char *fmt, va_list ap) {
  Ar_vsnprintf(com_errorMessage, sizeof(com_errorMessage), fmt, ap);
}

// Every fatal road ends here: the server, the network and the logs are closed before Sys_Error.
ZARVO_NORETURN void Com_FatalShutdown() {
  Sys_BeginShutdownWatchdog();
  char reason[sizeof(com_errorMessage) + 32];  // va's 1 KB buffers cannot hold a long message
  Com_sprintf(reason, sizeof(reason), "Server fatal crashed: %s", com_errorMessage);
  SV_Shutdown(reason);
  NET_Shutdown();
  Com_CloseLogFiles();
  Sys_Error("%s", com_errorMessage);
}

void Com_Error_f() {
  if (Cmd_Argc() > 1) Com_Error(ERR_DROP, "Testing drop error");
  Com_Error(ERR_FATAL, "Testing fatal error");
}

void Com_Freeze_f() {
  if (Cmd_Argc() != 2) {
    Com_Printf(CON_CHANNEL_SYSTEM, "freeze <seconds>\n");
    return;
  }
  double seconds = atof(Cmd_Argv(1));
  long long start = Sys_MillisecondsLong();
  while (static_cast<double>(Sys_MillisecondsLong() - start) <= seconds * 1000.0) {
  }
}

}  // namespace

int Com_InError() { return com_errorEntered; }

void Com_Error(int code, const char *fmt, ...) {
  va_list ap;
  Sys_EnterCriticalSection(CRITSECT_COM_ERROR);

  if (!Sys_IsMainThread()) {
    com_errorEntered = 1;
    va_start(ap, fmt);
    Com_FormatErrorMessage(fmt, ap);
    va_end(ap);
    com_lastErrorCode = code;
    if (Sys_IsDatabaseThread()) {
      Sys_DatabaseCompleted();
      Sys_LeaveCriticalSection(CRITSECT_COM_ERROR);
      Com_Printf(CON_CHANNEL_ERROR, "%s\n", com_errorMessage);
      throw ComErrorJump(code);
    }
    Sys_LeaveCriticalSection(CRITSECT_COM_ERROR);
    Com_Printf(CON_CHANNEL_ERROR, "%s\n", com_errorMessage);
    Sys_ExitThread(-1);
  }

  Sys_LeaveCriticalSection(CRITSECT_COM_ERROR);
  if (com_mainThreadInError) Sys_Error("%s", com_errorMessage);
  com_mainThreadInError = 1;

  if (!com_errorEntered) {
    com_errorEntered = 1;
    va_start(ap, fmt);
    Com_FormatErrorMessage(fmt, ap);
    va_end(ap);
    com_lastErrorCode = code;
  }
  code = com_lastErrorCode;

  Com_RegisterErrorCode(code);

  int now = static_cast<int>(Sys_Milliseconds());
  // The millisecond clock wraps after 24.8 days: the distance is taken modulo 2^32.
  const unsigned int sinceLastError = static_cast<unsigned int>(now) - static_cast<unsigned int>(com_lastErrorTime);
  if (!com_hadError || sinceLastError >= static_cast<unsigned int>(QUICK_ERROR_WINDOW_MSEC)) {
    com_quickErrorCount = 0;
  } else if (++com_quickErrorCount > QUICK_ERROR_LIMIT) {
    com_lastErrorTime = now;
    SV_SetGameShutdownError(ERR_FATAL, com_errorMessage, __builtin_return_address(0));
    Com_RegisterErrorMessage();
    Com_FatalShutdown();
  }
  com_lastErrorTime = now;
  com_hadError = true;

  SV_SetGameShutdownError(code, com_errorMessage, __builtin_return_address(0));
  if (code != ERR_DISCONNECT) Com_RegisterErrorMessage();

  if (code == ERR_SERVERDISCONNECT || code == ERR_DISCONNECT) {
    SV_Shutdown("Server disconnected");
    com_errorEntered = 0;
    com_mainThreadInError = 0;
    throw ComErrorJump(code);
  }
  if (code == ERR_DROP) {
    Com_Printf(CON_CHANNEL_SYSTEM, "********************\nERROR: %s\n********************\n", com_errorMessage);
    // Without a running server the shutdown does nothing, and the reason would go unread.
    if (com_sv_running && com_sv_running->current.enabled) {
      char reason[sizeof(com_errorMessage) + 32];
      Com_sprintf(reason, sizeof(reason), "Server crashed: %s", com_errorMessage);
      SV_Shutdown(reason);
    }
    com_errorEntered = 0;
    com_mainThreadInError = 0;
    throw ComErrorJump(code);
  }
  Com_FatalShutdown();
}

void Com_ErrorAbort() { Sys_Error("%s", com_errorMessage); }

void Com_Quit_f() {
  Com_Printf(CON_CHANNEL_SYSTEM, "quitting...\n");
  PHandler_Event(PLUGINS_ONTERMINATE);
  Com_Printf(CON_CHANNEL_SYSTEM, "All plugins have terminated\n");
  Scr_Cleanup();
  GScr_Shutdown();
  if (!com_errorEntered) {
    Hunk_ClearTempMemory();
    Hunk_ClearTempMemoryHigh();
    SV_Shutdown("EXE_SERVERQUIT");
    Com_Close();
    // A seta in the frame that quits would otherwise never reach the file: the per-frame write
    // comes after the command buffer, which quit leaves for good.
    Com_WriteConfiguration();
    Com_CloseLogFiles();
    FS_Shutdown();
    FS_ShutdownKxdPureCheckReferences();
    FS_ShutdownServerKxdNames();
    FS_ShutdownServerReferencedKxds();
    FS_ShutdownServerReferencedFFs();
    NET_Shutdown();
  }
  Sys_Quit();
}

void Assert_MyHandler(const char *expr, const char *file, int line, const char *function, const char *fmt, ...) {
  char message[8192];
  message[0] = '\0';
  if (fmt) {
    static const char prefix[] = "\nAssert Message: ";
    memcpy(message, prefix, sizeof(prefix));
    va_list ap;
    va_start(ap, fmt);
    Ar_vsnprintf(message + sizeof(prefix) - 1, sizeof(message) - (sizeof(prefix) - 1), fmt, ap);
    va_end(ap);
  }
  Com_PrintError(CON_CHANNEL_ERROR, "Assert failed - Exp: %s, File: %s, Line: %d, Function: %s %s\n", expr, file,
                 line, function, message);
  Com_CloseLogFiles();
  Sys_ExitImmediately(1);
}

void Com_AddErrorCommands() {
  Cmd_AddCommand("error", Com_Error_f);
  Cmd_AddCommand("freeze", Com_Freeze_f);
}
