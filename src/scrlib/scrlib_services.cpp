// The script function library while most of it is not built: the report of script run-time
// errors, and the function-replacement hook of the interpreter's fetch, which has no
// replacement registered, so it never changes a position.
#include "core/common.h"
#include "scrlib/scrlib.h"
#include "script/scr_vm.h"

int ReplaceFunc_HasAny;

const char *VMExecute_OnFetch(const char *codePos) { return nullptr; }

// No extension can queue a user script yet, so there is nothing pending to run.
void ScrExt_RunPendingUserScripts() {}

void RuntimeError_Debug(const char *msg, const char *codePos, int index) {
  Com_PrintError(CON_CHANNEL_SCRIPT_WARNING, "\n^1******* script runtime error *******\n%s: ", msg);
  Scr_PrintPrevCodePos(CON_CHANNEL_SCRIPT_WARNING, codePos, static_cast<unsigned int>(index));
  const unsigned int depth = gScrVmPub.callDepth;
  if (depth) {
    for (unsigned int k = depth - 1; k >= 1; --k) {
      Com_PrintError(CON_CHANNEL_SCRIPT_WARNING, "^1called from:\n");
      Scr_PrintPrevCodePos(CON_CHANNEL_SCRIPT_WARNING, gScrVmPub.frames[k].fs.codePos,
                           gScrVmPub.frames[k].fs.localObject ? 0 : 1);
    }
    Com_PrintError(CON_CHANNEL_SCRIPT_WARNING, "^1started from:\n");
    Scr_PrintPrevCodePos(CON_CHANNEL_SCRIPT_WARNING, gScrVmPub.frames[0].fs.codePos, 1);
  }
  Com_PrintError(CON_CHANNEL_SCRIPT_WARNING, "^1************************************\n");
}

void RuntimeError(const char *codePos, unsigned int index, const char *msg, const char *dialogMessage) {
  if (!gScrVarPub.scriptDeveloper && !gScrVmPub.errorIsTerminal) return;
  int level = 0;
  if (gScrVmPub.debuggerActive) {
    Com_PrintError(CON_CHANNEL_SCRIPT_WARNING, "%s\n", msg);
    if (!gScrVmPub.errorIsTerminal) return;
    level = ERR_SCRIPT;
  } else {
    RuntimeError_Debug(msg, codePos, static_cast<int>(index));
    if (gScrVmPub.errorsEndMap) {
      level = gScrVmPub.errorIsTerminal ? ERR_SCRIPT : ERR_DISCONNECT;
    } else if (gScrVmPub.errorIsTerminal) {
      level = ERR_SCRIPT;
    } else {
      return;
    }
  }
  if (dialogMessage) {
    Com_Error(level, "script runtime error\n(see console for details)\n%s\n%s", msg, dialogMessage);
  }
  Com_Error(level, "script runtime error\n(see console for details)\n%s", msg);
}
