// The process: entry checks of the executable's path, Sys_Main's platform start and the endless
// frame loop, and the ways the process ends (Sys_Error, Sys_Exit, relaunch, the shutdown watchdog,
// termination signals). Signals are received by a thread of their own, never in a handler.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/common_private.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/logfile.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"
#include "server/server.h"

cvar_record_t *sys_shutdowntimeout;

namespace {

constexpr int CMDLINE_SIZE = 1280;
constexpr int WINMAIN_CMDLINE_SIZE = 1024;
constexpr int EXE_PATH_SIZE = 256;
constexpr int EXE_PATH_MAX = 254;        // longer paths are refused at start
constexpr int EXE_NAME_MAX = 64;         // longer file names are refused at start
constexpr int SHUTDOWN_TIMEOUT_UNREGISTERED = 30;
constexpr int WATCHDOG_EXIT_CODE = -64;  // 192 as the shell sees it
constexpr int EXIT_CMDLINE_SIZE = 1280;
constexpr unsigned short X87_CONTROL_WORD = 0x027F;  // all exceptions masked, 53-bit, nearest

char cmdline[CMDLINE_SIZE];
char exit_cmdline[EXIT_CMDLINE_SIZE];
int sys_argc;
char **sys_argv;
std::atomic<int> shutdownWatchdogStarted{0};
std::atomic<int> signalSeen{0};
std::atomic<int> signalCount{0};
std::atomic<int> pendingSignal{0};
const char *const startErrorTitle = "Zarvo Dedicated Server Error";

void *Sys_ShutdownWatchdogThread(void *arg) {
  long long limitMsec = static_cast<long long>(reinterpret_cast<intptr_t>(arg)) * 1000;
  // Measured on the clock: a busy machine may oversleep each step, and the limit is since the start.
  long long start = Sys_MillisecondsLong();
  while (Sys_MillisecondsLong() - start < limitMsec) Sys_SleepSec(1);
  // No clean-up: whatever hangs the shutdown may hold any lock. Only the terminal is handed back
  // (signal-safe, lock-free) so an operator's shell is usable again.
  CON_RestoreTerminal();
  _exit(WATCHDOG_EXIT_CODE & 0xff);
}

const char *Sys_SignalName(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "unknown signal";
  }
}

void *Sys_SignalThread(void *) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (signalCount.fetch_add(1) == 0) {
      // The main thread runs the shutdown at its next frame; the watchdog ends a main thread
      // that never gets there.
      Sys_BeginShutdownWatchdog();
      pendingSignal = sig;
    } else {
      signalSeen = 1;
      Sys_DoSignalAction(sig, Sys_SignalName(sig));
    }
  }
  return nullptr;
}

}  // namespace

void Sys_SetArgv(int argc, char **argv) {
  sys_argc = argc;
  sys_argv = argv;
}

void Sys_InstallSignalHandlers() {
  signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  pthread_t thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_create(&thread, &attr, Sys_SignalThread, nullptr);
  pthread_attr_destroy(&attr);
}

void Sys_CheckSignals() {
  int sig = pendingSignal.exchange(0);
  if (sig == SIGHUP) {
    // The terminal or session went away: the server quits as the quit command does (players get
    // their disconnect, the configuration and the logs are written) and ends with 0.
    signalSeen = 1;
    Com_Printf(CON_CHANNEL_SYSTEM, "Received signal: %s, exiting...\n", Sys_SignalName(sig));
    Com_Quit_f();
  }
  if (sig) Sys_DoSignalAction(sig, Sys_SignalName(sig));
}

void Sys_DoSignalAction(int sig, const char *sigstring) {
  Com_Printf(CON_CHANNEL_SYSTEM, "Received signal: %s, exiting...\n", sigstring);
  if (!signalSeen.exchange(1)) {
    Sys_BeginShutdownWatchdog();
    Com_Printf(CON_CHANNEL_SYSTEM, "Server received signal: %s\nShutting down server...\n", sigstring);
    SV_Shutdown(va("\nServer received signal: %s\nTerminating server...", sigstring));
    // Kept until the end: no later error may start a shutdown of its own.
    Sys_EnterCriticalSection(CRITSECT_COM_ERROR);
    Com_CloseLogFiles();
    FS_Shutdown();
  } else {
    Com_Printf(CON_CHANNEL_SYSTEM, "DOUBLE SIGNAL FAULT: Received signal: %s, exiting...\n", sigstring);
  }
  Sys_Exit(sig == SIGTERM || sig == SIGINT ? 1 : 2);
}

void Sys_BeginShutdownWatchdog() {
  if (shutdownWatchdogStarted.exchange(1)) return;
  int seconds = sys_shutdowntimeout ? sys_shutdowntimeout->current.integer : SHUTDOWN_TIMEOUT_UNREGISTERED;
  pthread_t thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_create(&thread, &attr, Sys_ShutdownWatchdogThread, reinterpret_cast<void *>(static_cast<intptr_t>(seconds)));
  pthread_attr_destroy(&attr);
}

void Sys_ShowCrashMessage(const char *title, const char *text) {
  // The console already shows the text; standard error gets it once more with its title when it
  // is not the same stream, so that systemd's journal and a redirected stderr see it.
  if (isatty(STDERR_FILENO) && isatty(STDOUT_FILENO)) return;
  CON_FlushOutput();  // after the console's copy, where both streams end up in one place
  fprintf(stderr, "%s: %s", title, text);
  fflush(stderr);
}

void Sys_ExitImmediately(int code) {
  CON_RestoreTerminal();
  fflush(stdout);
  fflush(stderr);
  _exit(code & 0xff);
}

void Sys_Error(const char *fmt, ...) {
  char message[4096];
  char text[4096];
  va_list ap;

  Sys_BeginShutdownWatchdog();
  va_start(ap, fmt);
  Ar_vsnprintf(message, sizeof(message), fmt, ap);
  va_end(ap);
  Com_sprintf(text, sizeof(text), "\nSys_Error: %s\n", message);
  Sys_Print(text);

  // In the current folder; skipped silently when it cannot be written.
  int fd = open("sys_error.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ssize_t written = write(fd, text, strlen(text));
    (void)written;
    close(fd);
  }
  CON_Show(1, qtrue);
  Sys_ShowCrashMessage("Zarvo Dedicated Server - System Crash", text);
  Com_CloseLogFiles();
  Sys_Exit(1);
}

void Sys_SetExitCmdline(const char *text) {
  if (strlen(text) >= sizeof(exit_cmdline)) {
    Com_PrintError(CON_CHANNEL_SYSTEM, "Sys_SetExitCmdline: Exceeded length of %d characters.\n",
                   static_cast<int>(sizeof(exit_cmdline)) - 1);
  }
  Ar_strncpyz(exit_cmdline, text, sizeof(exit_cmdline));
}

void Sys_RestartProcess() {
  if (!sys_argv) return;
  // Sockets and logs of this image must not reach the next one (the game port would be taken).
  Sys_MarkDescriptorsCloseOnExec();
  execv("/proc/self/exe", sys_argv);
}

void Sys_Exit(int code) {
  CON_Shutdown();
  if (exit_cmdline[0]) {
    Sys_SleepSec(1);
    Sys_RestartProcess();
    // A relaunch that cannot start must not leave a process running on with its subsystems closed.
    fprintf(stderr, "Could not start process: '%s' (%s)\n", exit_cmdline, strerror(errno));
    code = 1;
  }
  Sys_ExitImmediately(code);
}

void Sys_Quit() { Sys_Exit(0); }

void Sys_Restart(const char *reason) {
  char text[1024];
  Sys_BeginShutdownWatchdog();
  SV_Shutdown(reason);
  Com_sprintf(text, sizeof(text), "%s %s", Sys_ExeFile(), Sys_GetCommandline());
  Com_Printf(CON_CHANNEL_SYSTEM, "Restart commandline is: %s\n", text);
  Sys_SetExitCmdline(text);
  Com_Quit_f();
}

const char *Sys_GetCommandline() { return cmdline; }

void Sys_PlatformInit() {
  unsigned short cw = X87_CONTROL_WORD;
  __asm__ __volatile__("fldcw %0" : : "m"(cw));
}

void Sys_Init() {
  Cvar_RegisterString("arch", "linux-x86", CVAR_READONLY, "System platform");
  Cvar_RegisterString("username", Sys_GetUsername(), CVAR_READONLY, "Current username");
}

void Sys_Main(char *commandLine) {
  Ar_strncpyz(cmdline, commandLine, sizeof(cmdline));
  Sys_SetDefaultInstallPath(Sys_BinaryPath());
  Sys_TimerInit();
  Sys_PlatformInit();
  Sys_InitializeCriticalSections();
  Sys_InitMainThread();
  Com_InitSmallZoneMemory();
  CON_Init();
  Com_Init(commandLine);
  sys_shutdowntimeout = Cvar_RegisterInt(
      "sys_shutdowntimeout", 60, 30, 1200, CVAR_ARCHIVE,
      "When server is going to shutdown there will be a timeout in seconds after server gets killed in case it is "
      "still running");
  for (;;) Com_Frame();
}

int WinMain(void *, void *, char *commandLine, int) {
  char lpCmdLine[WINMAIN_CMDLINE_SIZE];
  char exePath[EXE_PATH_SIZE];

  Ar_strncpyz(lpCmdLine, commandLine ? commandLine : "", sizeof(lpCmdLine));
  if (commandLine && strlen(commandLine) >= sizeof(lpCmdLine)) {
    // Only the first 1023 characters are kept; say so, or a lost "+quit" looks like a hang.
    fprintf(stderr, "Warning: the command line is longer than %d characters; the rest is ignored\n",
            static_cast<int>(sizeof(lpCmdLine)) - 1);
  }
  if (CON_DetectNoGuiFromCmdLine(lpCmdLine)) CON_SetNoGui(qtrue);

  ssize_t len = readlink("/proc/self/exe", exePath, sizeof(exePath));
  if (len < 0 || len > EXE_PATH_MAX) {
    Sys_SetExeFile("");
    Sys_SetExeFileShort("");
    Sys_SetBinaryPath("");
    fprintf(stderr, "%s: %s\n", startErrorTitle,
            "Path is too long. The whole path to location of this .exe file must not exceed 254 characters");
    return 1;
  }
  exePath[len] = '\0';
  Sys_SetExeFile(exePath);
  char *slash = strrchr(exePath, '/');
  if (!slash) {
    fprintf(stderr, "%s: %s\n", startErrorTitle, "GetModuleFileName() returned an unexpected filepath.");
    return 1;
  }
  *slash = '\0';
  if (strlen(slash + 1) > EXE_NAME_MAX) {
    fprintf(stderr, "%s: %s\n", startErrorTitle, ".EXE filename exceeds 64 characters.");
    return 1;
  }
  Sys_SetBinaryPath(exePath);
  Sys_SetExeFileShort(slash + 1);
  Sys_InitThreadContext();
  Sys_Main(lpCmdLine);
}

namespace {
// Counts the hitch watchdog's 100 ms ticks since the last completed frame. The hitch watchdog
// itself is not started on this server; the frame loop still resets the count.
int watchdog_timer;
}  // namespace

void Sys_ResetWatchdogTimer() {
  CriticalSectionLock lock(CRITSECT_WATCHDOG);
  watchdog_timer = 0;
}
