// Entry points of the script engine that start-up and quit call. The engine itself is not built
// yet: there are no scripts to run, so these keep only the settings they are given.
#include "script/script.h"

namespace {
int scr_developerOrLogfile;
int scr_developerScript;
int scr_developer;
}  // namespace

void SL_Init() {}
void Scr_InitVariables() {}
void Scr_Init() {}

void Scr_Settings(int developerOrLogfile, int developerScript, int developer) {
  scr_developerOrLogfile = developerOrLogfile != 0;
  scr_developerScript = developerScript != 0;
  scr_developer = developer != 0;
}

void Scr_Cleanup() {}
void Scr_Shutdown() {}
