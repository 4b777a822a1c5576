// Common services of the engine core: printing on numbered channels, errors that drop the map or
// end the process, start-up (Com_Init) and the frame loop (Com_Frame).
// Printing is safe from any thread; Com_Init, Com_Frame and the error recovery are main thread only.
#pragma once

#include <cstdarg>
#include <exception>

#include "core/q_shared.h"

// Error codes of Com_Error. 2, 3 and 4 drop the running map and recover into the frame loop;
// every other code ends the process.
enum errorParm_t {
  ERR_UNKNOWN = 0,
  ERR_FATAL = 1,
  ERR_DROP = 2,
  ERR_SERVERDISCONNECT = 3,
  ERR_DISCONNECT = 4,
  ERR_SCRIPT = 5,
  ERR_LOCALIZATION_6 = 6,
  ERR_LOCALIZATION_7 = 7,
};

// Print channels: the first argument of every print function. Only channel 6 changes routing
// (log file only); the rest are labels kept for filters and plugins.
typedef int conChannel_t;
enum {
  CON_CHANNEL_DONT_FILTER = 0,
  CON_CHANNEL_ERROR = 1,
  CON_CHANNEL_LOGFILEONLY = 6,
  CON_CHANNEL_FILES = 10,
  CON_CHANNEL_CLIENT = 14,
  CON_CHANNEL_SERVER = 15,
  CON_CHANNEL_SYSTEM = 16,
  CON_CHANNEL_BOTLIB = 18,   // the bot-library layer's messages
  CON_CHANNEL_ANIM = 19,
  CON_CHANNEL_PHYSICS = 20,  // physics warnings
  CON_CHANNEL_SCRIPT = 24,
  CON_CHANNEL_SCRIPT_WARNING = 25,
  CON_CHANNEL_PLUGINS = 36,
};

// Message kinds handed to Com_PrintMessage.
enum {
  MSG_DEFAULT = 0,
  MSG_WARNING = 2,
  MSG_ERROR = 3,
  MSG_NORDR = 4,  // not redirected: console and log only
};

enum { MAXPRINTMSG = 4096 };

// Thrown by Com_Error on the main thread for a recoverable error (codes 2, 3, 4) and caught at the
// recovery point of Com_Frame. Never thrown across a worker thread's frames.
struct ComErrorJump : std::exception {
  int code;
  explicit ComErrorJump(int c) : code(c) {}
  const char *what() const noexcept override { return "Com_Error recovery"; }
};

void Com_PrintMessage(conChannel_t channel, const char *msg, int type);
void Com_Printf(conChannel_t channel, const char *fmt, ...) ZARVO_PRINTF(2, 3);
void Com_PrintNoRedirect(conChannel_t channel, const char *fmt, ...) ZARVO_PRINTF(2, 3);
void Com_PrintWarning(conChannel_t channel, const char *fmt, ...) ZARVO_PRINTF(2, 3);
void Com_PrintWarningNoRedirect(conChannel_t channel, const char *fmt, ...) ZARVO_PRINTF(2, 3);
void Com_DPrintWarning(conChannel_t channel, const char *fmt, ...) ZARVO_PRINTF(2, 3);
void Com_PrintError(conChannel_t channel, const char *fmt, ...) ZARVO_PRINTF(2, 3);
void Com_DPrintf(conChannel_t channel, const char *fmt, ...) ZARVO_PRINTF(2, 3);
void Com_DPrintNoRedirect(conChannel_t channel, const char *fmt, ...) ZARVO_PRINTF(2, 3);
void Com_PrintScriptRuntimeWarning(const char *fmt, ...) ZARVO_PRINTF(1, 2);
int Com_IsDeveloper();

// Permanent redirects (4 slots, never removed) and the capture buffer of one remote command.
typedef void (*rd_destination_t)(const char *text, int len);
typedef void (*rd_flush_t)(const char *buffer, arboolean lastcall);
int Com_AddRedirect(rd_destination_t func);
// The channel of the message being handed to the permanent redirects, for those that file
// messages by channel; meaningful only inside a redirect function.
conChannel_t Com_RedirectChannel();
void Com_BeginRedirect(char *buffer, int buffersize, rd_flush_t flush);
void Com_EndRedirect();
void Com_StopRedirect();

// Script print channels (256 named entries).
int Con_OpenChannel(const char *name, arboolean allowScript);
int Con_GetChannel(const char *name, int *channel);
arboolean Con_IsChannelOpen(int channel);
arboolean Con_ScriptHasPermission(int channel);

ZARVO_NORETURN void Com_Error(int code, const char *fmt, ...) ZARVO_PRINTF(2, 3);
int Com_InError();
ZARVO_NORETURN void Com_ErrorAbort();
ZARVO_NORETURN void Sys_Error(const char *fmt, ...) ZARVO_PRINTF(1, 2);
void Sys_BeginShutdownWatchdog();
ZARVO_NORETURN void Sys_Exit(int code);
ZARVO_NORETURN void Sys_Quit();
void Sys_SetExitCmdline(const char *cmdline);
void Sys_Restart(const char *reason);
void Com_Quit_f();
void Com_Restart();
void Com_Close();
void Sys_DoSignalAction(int signal, const char *sigstring);
ZARVO_NORETURN void Assert_MyHandler(const char *expr, const char *file, int line,
                                     const char *function, const char *fmt, ...);

// Start-up and the frame loop.
void Com_Init(char *commandLine);

// The engine services as far as a loader needs them, for the programs that run a loader without
// the server around it (tests, benchmarks, fuzz targets, the content tools). Each stage includes
// the ones before it. Every step runs once per process, so fixtures may call this per suite and a
// later call with a higher stage only adds the steps still missing.
enum comLoaderStage_t {
  COM_LOADER_THREADS,  // critical sections, the calling thread as the main thread
  COM_LOADER_MEMORY,   // + the small and the main zone
  COM_LOADER_CVARS,    // + the cvar registry
  COM_LOADER_FILES,    // + commands, the language cvars and the filesystem cvars
  COM_LOADER_STRINGS,  // + script strings and physical memory
  COM_LOADER_ASSETS,   // + the asset database's pools and cvars
};
enum comFastFiles_t {
  COM_FASTFILES_KEEP,  // useFastFiles is left as it is (or unregistered)
  COM_FASTFILES_OFF,
  COM_FASTFILES_ON,
};
struct comLoaderOptions_t {
  comLoaderStage_t upTo = COM_LOADER_FILES;
  comFastFiles_t useFastFiles = COM_FASTFILES_KEEP;  // set on every call, from the files stage on
  bool hunk = false;       // reserve the hunk, sized by useFastFiles; again when that value changed
  bool debugHunk = false;  // and the user hunk of script debugging
  int zoneMegs = 0;        // main zone size in MB; 0 keeps com_zoneMegs
};
void Com_InitLoaderServices(const comLoaderOptions_t &options);
void Com_Frame();
unsigned int Com_ModifyUsec(unsigned int usec);
void Com_ParseCommandLine(char *commandLine);
void Com_StartupVariable(const char *match);
arboolean Com_AddStartupCommands();
arboolean Com_SafeMode();

struct queuedEvent_t {
  int evTime;
  int evType;
  int evValue;
  int evValue2;
  int evPtrLength;
  void *evPtr;
};
static_assert(sizeof(queuedEvent_t) == 24, "six 32-bit fields");
enum { SE_CONSOLE = 1 };
void Com_InitEventQueue();
void Com_QueueEvent(int time, int type, int value, int value2, int ptrLength, void *ptr);
queuedEvent_t Com_GetSystemEvent();
void Com_EventLoop();

// Core cvars registered by Com_Init; read in place.
struct cvar_record_t;
extern cvar_record_t *com_dedicated;
extern cvar_record_t *com_timescale;
extern cvar_record_t *com_fixedtime;
extern cvar_record_t *com_animCheck;
extern cvar_record_t *com_useFastFiles;
extern cvar_record_t *com_developer;
extern cvar_record_t *com_developer_script;
extern cvar_record_t *com_logfile;
extern cvar_record_t *com_logrcon;
extern cvar_record_t *com_sv_running;
extern cvar_record_t *com_securemode;

void Com_SetScriptSettings();

extern int com_fullyInitialized;
extern char com_errorMessage[4096];
extern int com_errorEntered;
extern long long com_frameTime;
extern long long com_uFrameTime;
extern int com_frameNumber;
