// Engine-core internals shared by the start-up, error and entry files; not for other subsystems.
#pragma once

#include "core/q_shared.h"

struct cvar_record_t;
extern cvar_record_t *sys_shutdowntimeout;

// The process's own argument vector, kept for the relaunch (execv of the executable).
void Sys_SetArgv(int argc, char **argv);
// Replaces the process by a fresh start of the executable with the original arguments; returns
// only when that fails.
void Sys_RestartProcess();
// Text shown where a windowed program would show its crash box: standard error, no waiting.
void Sys_ShowCrashMessage(const char *title, const char *text);
// Ends the process without any clean-up beyond flushing standard output and error.
ZARVO_NORETURN void Sys_ExitImmediately(int code);
// Blocks the termination signals in the calling thread (before any thread exists) and starts the
// thread that receives them.
void Sys_InstallSignalHandlers();
// Runs a termination request that the signal thread recorded; main thread, once per frame.
void Sys_CheckSignals();

// Marks a completed frame for the hitch watchdog.
void Sys_ResetWatchdogTimer();

void Com_AddErrorCommands();
// The cvars Com_Init registers before the cvar commands exist (dedicated, timescale, developer...).
void Com_RegisterCoreCvars();
void Sys_Init();
void Sys_PlatformInit();
ZARVO_NORETURN void Sys_Main(char *commandLine);
int WinMain(void *instance, void *prevInstance, char *commandLine, int showMode);
