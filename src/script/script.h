// The script engine: string table, variables, interpreter. Main thread, except the string table,
// which the database thread also uses (locks 4 and 5).
#pragma once

#include "core/q_shared.h"
#include "script/scr_memorytree.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable.h"

void SL_Init();
void Scr_InitVariables();
void Scr_Init();
void Scr_Settings(int developerOrLogfile, int developerScript, int developer);
void Scr_Cleanup();
void Scr_Shutdown();
// Usage dumps printed when a pool fills up (channel 24).
void Scr_DumpScriptThreads();
void Scr_DumpScriptVariablesDefault();
// The server frame's per-frame settings of the interpreter: the loading flag and the animation
// check flag.
void Scr_SetLoading(int loading);
void SetAnimCheck(int check);
