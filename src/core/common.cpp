// Start-up of every subsystem in order (Com_Init), the frame loop (Com_Frame) with its time
// scaling, the command line's '+' lines and the small event queue that carries console input.
// Main thread only.
#include "core/common.h"

#include <cstring>

#include "admin/admin.h"
#include "admin/hl2rcon.h"
#include "admin/sec_crypto.h"
#include "admin/webadmin.h"
#include "assets/assets.h"
#include "collision/collision.h"
#include "core/ar_parse.h"
#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/com_config.h"
#include "core/com_dataloaders.h"
#include "core/common_helpers.h"
#include "core/common_private.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/nvconfig.h"
#include "core/physicalmemory.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"
#include "models/models.h"
#include "net/huffman.h"
#include "net/netchan.h"
#include "net/sys_net.h"
#include "plugins/plugins.h"
#include "script/script.h"
#include "scrlib/scrlib.h"
#include "server/server.h"

int com_fullyInitialized;
namespace {
bool com_startupReported;  // the line that says how start-up ended was printed
}  // namespace
long long com_frameTime;
long long com_uFrameTime;
int com_frameNumber;

cvar_record_t *com_dedicated;
cvar_record_t *com_timescale;
cvar_record_t *com_fixedtime;
cvar_record_t *com_maxFrameTime;
cvar_record_t *com_animCheck;
cvar_record_t *com_version;
cvar_record_t *com_shortversion;
cvar_record_t *com_buildNumber;
cvar_record_t *com_branch;
cvar_record_t *com_revision;
cvar_record_t *com_useFastFiles;
cvar_record_t *com_webadmin;
cvar_record_t *com_developer;
cvar_record_t *com_developer_script;
cvar_record_t *com_logfile;
cvar_record_t *com_logrcon;
cvar_record_t *com_sv_running;
cvar_record_t *com_securemode;
cvar_record_t *com_veltoSite;

namespace {

constexpr int MAX_CONSOLE_LINES = 32;
constexpr int MAX_QUEUED_EVENTS = 256;
constexpr int MASK_QUEUED_EVENTS = MAX_QUEUED_EVENTS - 1;
constexpr unsigned int HITCH_WARNING_USEC = 500000;  // a frame this late is worth telling about
constexpr unsigned int MAX_FRAME_USEC = 5000000;     // never simulate more than 5 s in one go
constexpr unsigned int LISTEN_MAP_FRAME_USEC = 200000;

// Physical-memory segments are matched by the name's address: begin and end share this pointer.
const char *const INIT_SEGMENT_NAME = "$init";

const char *const ENGINE_NAME = "Zarvo";
const char *const SHORT_VERSION = "-";
const char *const PLATFORM_TAG = "linux-x86-custom";

int com_numConsoleLines;
char *com_consoleLines[MAX_CONSOLE_LINES];
queuedEvent_t eventQueue[MAX_QUEUED_EVENTS];
int eventHead;
int eventTail;
arboolean com_securemodeEnabled;
unsigned int com_lastFrameUsec;

const char *const dedicatedNames[] = {"listen server", "dedicated LAN server", "dedicated internet server", nullptr};
const char *const logfileNames[] = {"disabled", "async file write", "sync file write", nullptr};

const char *Com_BuildDate() {
  // __DATE__ is "Mmm dd yyyy" with a blank for a one-digit day: the version line wants "Mmm d yyyy".
  static char date[16];
  if (!date[0]) {
    Ar_strncpyz(date, __DATE__, sizeof(date));
    if (date[4] == ' ') memmove(date + 4, date + 5, strlen(date + 5) + 1);
  }
  return date;
}

// The version text: the `version` cvar and the first line of start-up.
void Com_VersionText(char *buffer, int size) {
  Com_sprintf(buffer, size, "%s %s %s build %i %s", ENGINE_NAME, SHORT_VERSION, PLATFORM_TAG, Sys_GetBuild(),
              Com_BuildDate());
}

}  // namespace

void Com_RegisterCoreCvars() {
  char versionText[256];
  Com_VersionText(versionText, sizeof(versionText));

  com_dedicated = Cvar_RegisterEnum("dedicated", dedicatedNames, 2, CVAR_WRITEPROTECTED,
                                    "True if this is a dedicated server");
  com_timescale = Cvar_RegisterFloat("timescale", 1.0f, 0.0f, 1000.0f, CVAR_CHEAT | CVAR_SYSTEMINFO,
                                     "Scale time of each frame");
  com_fixedtime = Cvar_RegisterInt("fixedtime", 0, 0, 1000, CVAR_CHEAT, "Use a fixed time rate for each frame");
  com_maxFrameTime = Cvar_RegisterInt("com_maxFrameTime", 100, 50, 1000, 0,
                                      "Time slows down if a frame takes longer than this many milliseconds");
  com_animCheck = Cvar_RegisterBool("com_animCheck", qfalse, 0, "Check anim tree");
  com_version = Cvar_RegisterString("version", versionText, CVAR_SERVERINFO | CVAR_READONLY, "Game version");
  com_shortversion = Cvar_RegisterString("shortversion", SHORT_VERSION, CVAR_SERVERINFO | CVAR_READONLY,
                                         "Short game version");
  com_buildNumber = Cvar_RegisterInt("build", Sys_GetBuild(), Sys_GetBuild(), Sys_GetBuild(),
                                     CVAR_SERVERINFO | CVAR_READONLY,
                                     "Count of SCM commits since project has been started");
  com_branch = Cvar_RegisterString("branch", Sys_GetBranch(), CVAR_SERVERINFO | CVAR_READONLY, "Name of SCM branch");
  com_revision = Cvar_RegisterString("revision", Sys_GetRevision(), CVAR_SERVERINFO | CVAR_READONLY,
                                     "Hash of SCM revision");
  com_useFastFiles = Cvar_RegisterBool("useFastFiles", qtrue, CVAR_WRITEPROTECTED,
                                       "Enables loading data from fast files");
  com_webadmin = Cvar_RegisterBool("sv_webadmin", qfalse, 0, "Enable HTTP Web Admin");
  com_developer = Cvar_RegisterInt("developer", 0, 0, 2, 0, "Enable development options");
  com_developer_script = Cvar_RegisterBool("developer_script", qfalse, CVAR_WRITEPROTECTED,
                                           "Enable developer script comments");
  com_logfile = Cvar_RegisterEnum("logfile", logfileNames, 0, 0, "Write to logfile");
  com_logrcon = Cvar_RegisterBool("logrcon", qfalse, 0, "Write response of rcon commands to logfile");
  com_sv_running = Cvar_RegisterBool("sv_running", qfalse, CVAR_READONLY, "Server is running");
  com_securemode = Cvar_RegisterBool(
      "securemode", qfalse, CVAR_WRITEPROTECTED,
      "Tarq runs in secure mode which restricts execution of external scripts/programs and loading of "
      "unauthorized shared libraries/plugins. This is recommended in a shared hosting environment");
  com_securemodeEnabled = com_securemode->current.enabled;
}

namespace {

constexpr int ONE_MEGABYTE = 1024 * 1024;

void HunkAvailMemDebug() {
  Com_Printf(CON_CHANNEL_CLIENT, "Hunk available: %d, Hunk total: %d\n", (s_hunkTotal - Hunk_Used()) / ONE_MEGABYTE,
             s_hunkTotal / ONE_MEGABYTE);
}

void Com_SetScriptSettingsNow() {
  Scr_Settings(com_developer->current.integer || com_logfile->current.integer,
               com_developer_script->current.enabled, com_developer->current.integer);
}

// Checks one '+' line's quotes: each opening quote follows a blank, each closing one is followed by
// a blank or the end, and they pair up. A line that breaks a rule has its quotes blanked so that a
// stray quote cannot swallow the rest of the line.
void Com_SanitizeConsoleLineQuotes(char *line) {
  int quotes = 0;
  bool ok = true;
  for (char *p = line; *p; ++p) {
    if (*p != '"') continue;
    bool opening = (quotes & 1) == 0;
    if (opening) {
      if (p != line && p[-1] != ' ') ok = false;
    } else if (p[1] && p[1] != ' ') {
      ok = false;
    }
    ++quotes;
  }
  if (quotes & 1) ok = false;
  if (ok) return;
  for (char *p = line; *p; ++p) {
    if (*p == '"') *p = ' ';
  }
}

void Com_DevInit() {
  if (com_developer->current.integer) Com_AddErrorCommands();
  Cmd_AddCommand("quit", Com_Quit_f);
  Cmd_AddCommand("writeconfig", Com_WriteConfig_f);
}

void Com_InitInternal(char *commandLine) {
  if (com_errorEntered) Com_Error(ERR_FATAL, "Recursive error");

  char versionText[256];
  Com_VersionText(versionText, sizeof(versionText));
  Com_Printf(CON_CHANNEL_SYSTEM, "%s\n", versionText);

  Cbuf_Init();
  Cmd_Init();
  Com_InitEventQueue();
  Com_ParseCommandLine(commandLine);
  Com_StartupVariable(nullptr);

  Com_RegisterCoreCvars();
  Cvar_Init();
  Sec_Init();
  Com_InitZoneMemory();
  FS_InitCvars();
  Sys_Init();
  NET_Init();

  Com_DownloadAndExecGlobalConfig();

  FS_InitFilesystem();
  Com_RemoveStaleReplaceTemporaries();
  Scr_RemoveStaleStorageTemporary();
  Win_InitLocalization();
  if (FS_SV_FileExists("securemode")) com_securemodeEnabled = qtrue;

  Cbuf_AddText("exec default_mp.cfg\n");
  Cbuf_Execute();

  if (com_securemodeEnabled) {
    Cvar_SetStringByName("sv_democompletedCmd", "");
    Cvar_SetStringByName("sv_mapDownloadCompletedCmd", "");
    Cvar_SetStringByName("sv_screenshotArrivedCmd", "");
    Cvar_SetBool(com_securemode, qtrue);
    Com_Printf(CON_CHANNEL_SYSTEM, "Info: SecureMode is enabled on this server!\n");
  }

  Com_StartupVariable(nullptr);

  com_veltoSite = Cvar_RegisterString("_Velto Site", ZARVO_SITE, CVAR_SERVERINFO | CVAR_READONLY, "");
  cvar_modifiedFlags &= ~CVAR_ARCHIVE;

  Com_DevInit();

  Com_UpdateRealtime();
  PMem_Init();

  unsigned int seed = 0;
  Com_RandomBytes(reinterpret_cast<byte *>(&seed), sizeof(seed));
  Netchan_Init(static_cast<int>(seed));
  Huffman_InitMain();

  PHandler_Init();
  SV_Init();

  com_frameTime = Sys_Milliseconds();

  NV_LoadConfig();
  Cbuf_Execute();

  HL2Rcon_Init();
  // The admin website answers on the game port only when the operator asks for it.
  HTTPServer_RegisterCvars();
  if (com_webadmin->current.enabled) HTTPServer_Init();
  Auth_Init();
  SL_Init();
  Swap_Init();
  CCS_InitConstantConfigStrings();

  int initStartMsec = 0;
  if (com_useFastFiles->current.enabled) {
    PMem_Init();
    DB_SetInitializing(qtrue);
    Com_Printf(CON_CHANNEL_SYSTEM, "begin $init\n");
    initStartMsec = static_cast<int>(Sys_Milliseconds());
    PMem_BeginAlloc(INIT_SEGMENT_NAME, 1, TRACK_INIT);
    DB_InitThread();
  } else {
    SEH_UpdateLanguageInfo();
  }

  Com_InitHunkMemory();
  Hunk_InitDebugMemory();
  Scr_InitVariables();
  Scr_Init();
  Com_SetScriptSettingsNow();
  XAnimInit();
  DObjInit();

  PMem_EndAlloc(INIT_SEGMENT_NAME, 1);
  DB_SetInitializing(qfalse);
  Com_Printf(CON_CHANNEL_SYSTEM, "end $init %d ms\n", static_cast<int>(Sys_Milliseconds()) - initStartMsec);

  SV_RemoteCmdInit();
  if (com_useFastFiles->current.enabled) {
    R_Init();
    // The command line's commands run against the start-up zones, and the database thread's
    // messages about them come before anything the first frame prints.
    DB_SyncXAssets();
  }
  Com_InitParse();

  Com_Printf(CON_CHANNEL_SYSTEM, "--- Common Initialization Complete ---\n");
  HunkAvailMemDebug();

  com_fullyInitialized = 1;
  // The first frame measures from here, not from the timer base, so start-up is no hitch.
  com_lastFrameUsec = static_cast<unsigned int>(Sys_MicrosecondsLong());
  Com_AddStartupCommands();
}

}  // namespace

void Com_SetScriptSettings() { Com_SetScriptSettingsNow(); }

void Com_Init(char *commandLine) {
  // Any error that comes back here during start-up ends the process: nothing is running yet that
  // a drop could return to.
  try {
    Com_InitInternal(commandLine);
  } catch (const ComErrorJump &) {
    Sys_Error("Error during Initialization:\n%s\n", com_errorMessage);
  }
  try {
    CM_DebugInit();
  } catch (const ComErrorJump &) {
    Sys_Error("Error during Initialization:\n%s\n", com_errorMessage);
  }
}

void Com_InitLoaderServices(const comLoaderOptions_t &options) {
  static bool threads, memory, commands, files, strings, debugHunk;
  static comFastFiles_t hunkFor = COM_FASTFILES_KEEP;
  if (!threads) {
    Sys_InitializeCriticalSections();
    Sys_InitThreadContext();
    Sys_InitMainThread();
    threads = true;
  }
  if (options.upTo < COM_LOADER_MEMORY) return;
  if (!memory) {
    Com_InitSmallZoneMemory();
    if (options.zoneMegs > 0) Cvar_Set2("com_zoneMegs", va("%i", options.zoneMegs), qfalse);
    Com_InitZoneMemory();
    memory = true;
  }
  if (options.upTo < COM_LOADER_CVARS) return;
  // A suite may have registered the cvar commands itself.
  if (!Cvar_FindVar("cvar_cheats")) Cvar_Init();
  if (options.upTo < COM_LOADER_FILES) return;
  if (!commands) {
    Cmd_Init();
    commands = true;
  }
  if (!files) {
    SEH_InitLanguage();
    FS_InitCvars();
    files = true;
  }
  if (options.useFastFiles != COM_FASTFILES_KEEP) {
    const arboolean on = options.useFastFiles == COM_FASTFILES_ON;
    com_useFastFiles = Cvar_RegisterBool("useFastFiles", on, CVAR_WRITEPROTECTED, "Enables loading data from fast files");
    Cvar_SetBool(com_useFastFiles, on);
  }
  if (options.hunk) {
    const comFastFiles_t sizedFor = com_useFastFiles && com_useFastFiles->current.enabled ? COM_FASTFILES_ON
                                                                                          : COM_FASTFILES_OFF;
    if (!s_hunkTotal || hunkFor != sizedFor) {
      Com_InitHunkMemory();
      hunkFor = sizedFor;
    }
  }
  if (options.debugHunk && !debugHunk) {
    Hunk_InitDebugMemory();
    debugHunk = true;
  }
  if (options.upTo < COM_LOADER_STRINGS) return;
  if (!strings) {
    SL_Init();
    strings = true;
  }
  PMem_Init();
  if (options.upTo < COM_LOADER_ASSETS) return;
  DB_Init();
}

unsigned int Com_ModifyUsec(unsigned int usec) {
  unsigned int t;
  if (com_fixedtime->current.integer) {
    t = static_cast<unsigned int>(com_fixedtime->current.integer) * 1000u;
  } else {
    float scale = com_timescale->current.value;
    if (scale != 0.0f) {
      // Single precision as the frame clock always used: high and low halves summed in float.
      float scaled = (static_cast<float>(usec >> 16) * 65536.0f + static_cast<float>(usec & 0xffff)) * scale;
      // A long frame at a large scale passes 2^32; converting that is undefined, so it saturates
      // and the clamp below takes over.
      usec = scaled >= 4294967296.0f ? 0xffffffffu : static_cast<unsigned int>(scaled);
    }
    if (usec) {
      t = usec;
    } else {
      t = scale != 0.0f ? 1u : 0u;
      if (com_dedicated->current.integer) return t;
    }
  }
  if (com_dedicated->current.integer) {
    if (t <= HITCH_WARNING_USEC) return t;
    Com_Printf(CON_CHANNEL_SYSTEM, "^5Hitch warning: %i msec frame time\n", static_cast<int>(t / 1000));
    return t > MAX_FRAME_USEC ? MAX_FRAME_USEC : t;
  }
  unsigned int clamp = com_sv_running->current.enabled ? LISTEN_MAP_FRAME_USEC : MAX_FRAME_USEC;
  return t > clamp ? clamp : t;
}

namespace {

// A worker thread that raised an error only recorded it; the main thread completes it here with
// the worker's code and message. Section 2 is held for the test alone, never across the error.
void Com_CompleteWorkerError() {
  bool recorded;
  {
    CriticalSectionLock lock(CRITSECT_COM_ERROR);
    recorded = com_errorEntered == 1;
  }
  if (recorded) Com_Error(ERR_UNKNOWN, "Error Cleanup");
}

void Com_FrameInternal() {
  com_frameTime = Sys_MillisecondsLong();
  com_uFrameTime = Sys_MicrosecondsLong();
  unsigned int now = static_cast<unsigned int>(com_uFrameTime);
  unsigned int elapsed = now - com_lastFrameUsec;  // unsigned: survives the 32-bit wrap
  com_lastFrameUsec = now;
  unsigned int usec = Com_ModifyUsec(elapsed);

  Sys_CheckSignals();
  Cbuf_Execute();
  if (com_fullyInitialized && !com_startupReported) {
    // The command line's own commands have run (a map among them, or its error): start-up is over.
    com_startupReported = true;
    SV_PrintStartupSummary();
  }
  Com_EventLoop();

  if (!SV_Frame(usec)) return;

  PHandler_Event(PLUGINS_ONFRAME);
  Cbuf_Execute();
  NET_Sleep(0);
  NET_TcpServerPacketEventLoop();
  Sys_RunThreadCallbacks();
  Plugin_RunThreadCallbacks();
  Cbuf_Execute();

  ++com_frameNumber;
  Com_WriteConfiguration();
  Com_UpdateRealtime();
  Com_CompleteWorkerError();
  Sys_ResetWatchdogTimer();
}

}  // namespace

void Com_Frame() {
  // A recoverable error comes back to the start of this pass: the map is down and the error state
  // cleared; a worker's error recorded meanwhile is completed first (which may come back here
  // once more), then the pass runs normally.
  bool recovering = false;
  for (;;) {
    try {
      if (recovering) Com_CompleteWorkerError();
      Com_FrameInternal();
      return;
    } catch (const ComErrorJump &) {
      recovering = true;
    }
  }
}

// --- event queue -----------------------------------------------------------------------------------

void Com_InitEventQueue() {
  memset(eventQueue, 0, sizeof(eventQueue));
  eventHead = 0;
  eventTail = 0;
}

void Com_QueueEvent(int time, int type, int value, int value2, int ptrLength, void *ptr) {
  if (eventHead - eventTail > MASK_QUEUED_EVENTS) {
    Com_PrintWarning(CON_CHANNEL_SYSTEM, "Com_QueueEvent: overflow\n");
    queuedEvent_t *oldest = &eventQueue[eventHead & MASK_QUEUED_EVENTS];
    if (oldest->evPtr) Z_Free(oldest->evPtr);
    ++eventTail;
  }
  queuedEvent_t *ev = &eventQueue[eventHead & MASK_QUEUED_EVENTS];
  ++eventHead;
  ev->evTime = time ? time : static_cast<int>(Sys_Milliseconds());
  ev->evType = type;
  ev->evValue = value;
  ev->evValue2 = value2;
  ev->evPtrLength = ptrLength;
  ev->evPtr = ptr;
}

queuedEvent_t Com_GetSystemEvent() {
  if (eventHead > eventTail) return eventQueue[eventTail++ & MASK_QUEUED_EVENTS];

  const char *line = Sys_ConsoleInput();
  if (line) {
    int len = static_cast<int>(strlen(line)) + 1;
    char *copy = static_cast<char *>(S_Malloc(len));
    memcpy(copy, line, len);
    Com_QueueEvent(0, SE_CONSOLE, 0, 0, len, copy);
  }
  if (eventHead > eventTail) return eventQueue[eventTail++ & MASK_QUEUED_EVENTS];

  queuedEvent_t none{};
  none.evTime = static_cast<int>(Sys_Milliseconds());
  return none;
}

void Com_EventLoop() {
  for (;;) {
    queuedEvent_t ev = Com_GetSystemEvent();
    if (ev.evType == 0) return;
    if (ev.evType != SE_CONSOLE) Com_Error(ERR_FATAL, "Com_EventLoop: bad event type %i", ev.evType);
    const char *text = static_cast<const char *>(ev.evPtr);
    char echo[1024];
    char shown[1024];
    const char *safe = Cmd_SecretFreeText(text, shown, sizeof(shown));
    size_t len = strlen(safe);
    // Lines from the terminal come without their line end; a line that has one keeps it alone.
    Com_sprintf(echo, sizeof(echo), len && safe[len - 1] == '\n' ? "]%s" : "]%s\n", safe);
    Sys_Print(echo);
    Cbuf_AddText(text);
    Cbuf_AddText("\n");
    Z_Free(ev.evPtr);
  }
}

// --- command line ------------------------------------------------------------------------------------

void Com_ParseCommandLine(char *commandLine) {
  com_consoleLines[0] = commandLine;
  com_numConsoleLines = 1;
  bool full = false;
  for (char *p = commandLine; *p; ++p) {
    if (*p != '+' && *p != '\n' && *p != '\r') continue;
    if (com_numConsoleLines == MAX_CONSOLE_LINES) {
      // The rest of the text, separators included, stays in the last line.
      full = true;
      break;
    }
    if (p[1] != '\n') com_consoleLines[com_numConsoleLines++] = p + 1;
    *p = '\0';
  }
  if (full) return;
  for (int i = 0; i < com_numConsoleLines; ++i) {
    char *line = com_consoleLines[i];
    char *start = line;
    while (*start == ' ' || *start == '"') ++start;
    if (start != line) memmove(line, start, strlen(start) + 1);
    Com_SanitizeConsoleLineQuotes(line);
  }
}

void Com_StartupVariable(const char *match) {
  for (int i = 0; i < com_numConsoleLines; ++i) {
    Cmd_TokenizeString(com_consoleLines[i]);
    if (!match || !strcmp(Cmd_Argv(1), match)) {
      // The cvar commands themselves: this pass runs before they are in the command table.
      if (!strcmp(Cmd_Argv(0), "set")) {
        Cvar_Set_f();
      } else if (!strcmp(Cmd_Argv(0), "seta")) {
        Cvar_SetA_f();
      }
    }
    Cmd_EndTokenizedString();
  }
}

arboolean Com_AddStartupCommands() {
  arboolean added = qfalse;
  for (int i = 0; i < com_numConsoleLines; ++i) {
    const char *line = com_consoleLines[i];
    if (!line || !line[0]) continue;
    if (!Ar_stricmpn(line, "set", 3)) continue;
    char text[1024];
    Com_sprintf(text, sizeof(text), "%s\n", line);
    Cbuf_ExecuteText(EXEC_APPEND, text);
    added = qtrue;
  }
  return added;
}

arboolean Com_SafeMode() {
  for (int i = 0; i < com_numConsoleLines; ++i) {
    Cmd_TokenizeString(com_consoleLines[i]);
    bool safe = !Ar_stricmp(Cmd_Argv(0), "safe") || !Ar_stricmp(Cmd_Argv(0), "cvar_restart");
    Cmd_EndTokenizedString();
    if (safe) {
      com_consoleLines[i][0] = '\0';
      return qtrue;
    }
  }
  return qfalse;
}

// --- engine restart and close ------------------------------------------------------------------------

void Com_Restart() {
  SV_SetGameShutdownReason("engine restart (Com_Restart)", "src/core/common.cpp", __LINE__);
  SV_ShutdownGameProgs();
  Com_ShutdownDObj();
  DObjShutdown();
  XAnimShutdown();
  Com_ShutdownWorld();
  CM_Shutdown();
  Hunk_Clear();
  Hunk_ResetDebugMem();
  if (com_useFastFiles->current.enabled) DB_ReleaseXAssets();
  Com_SetScriptSettings();
  XAnimInit();
  DObjInit();
  Com_InitDObj();
}

void Com_Close() {
  Com_ShutdownDObj();
  DObjShutdown();
  XAnimShutdown();
  Com_ShutdownWorld();
  CM_Shutdown();
  Hunk_Clear();
  if (com_useFastFiles->current.enabled) {
    DB_ShutdownXAssets();
    DB_ShutdownXAssetPools();
  }
  Scr_Shutdown();
  Hunk_ShutdownDebugMemory();
}
