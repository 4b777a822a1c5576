// Entry points of the script engine that start-up and quit call. The engine itself is not built
// yet: there are no scripts to run, so these keep only the settings they are given.
#include "script/script.h"

namespace {
int scr_developerOrLogfile;
int scr_developerScript;
int scr_developer;
}  // namespace

void Scr_Init() {}

void Scr_Settings(int developerOrLogfile, int developerScript, int developer) {
  scr_developerOrLogfile = developerOrLogfile != 0;
  scr_developerScript = developerScript != 0;
  scr_developer = developer != 0;
}

void Scr_Cleanup() {}
void Scr_Shutdown() {}

// No script thread can wait yet (threads do not run), so the thread dump has nothing to report,
// which is what it prints in that case; the per-variable dump prints nothing by design.
void Scr_DumpScriptThreads() {}
void Scr_DumpScriptVariablesDefault() {}
