// The console front end: which one runs (terminal UI or standard-I/O), the calls every printed
// text and every typed line go through, and putting the terminal back on every way out
// (shutdown, exit, fatal signals). The front ends themselves are in sys_con_stdio.cpp and
// sys_con_tui.cpp.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/console.h"
#include "core/sys_con_local.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"

namespace {

constexpr int DETECT_CMDLINE_CHARS = 1023;  // only the start of a longer command line is searched
constexpr int RESTORE_SEQUENCE_SIZE = 512;

enum conMode_t { CON_MODE_NONE, CON_MODE_STDIO, CON_MODE_TUI };

int s_noGui;
std::atomic<int> s_mode{CON_MODE_NONE};
int s_visLevel = 1;

// Terminal hand-back: written before the terminal is changed, read by a signal handler.
termios s_savedModes;
std::atomic<int> s_modesSaved{0};
char s_restoreSequence[RESTORE_SEQUENCE_SIZE];
std::atomic<int> s_restoreLength{0};
std::atomic<int> s_terminalTaken{0};

const int s_fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

void CON_FatalSignal(int sig) {
  CON_RestoreTerminal();
  signal(sig, SIG_DFL);
  raise(sig);
}

void CON_AtExit() { CON_RestoreTerminal(); }

}  // namespace

// A crash must not leave the operator's terminal without echo or on the UI's screen, nor lose the
// output still queued. Handlers another part of the program (or a sanitizer) installed are left
// alone.
void CON_InstallFatalSignalHandlers() {
  for (int sig : s_fatalSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = CON_FatalSignal;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

// ---- Choosing ---------------------------------------------------------------------------------

int CON_DetectNoGuiFromCmdLine(const char *cmdline) {
  if (!cmdline) cmdline = Sys_GetCommandline();
  char lowered[DETECT_CMDLINE_CHARS + 1];
  int i = 0;
  for (; cmdline && cmdline[i] && i < DETECT_CMDLINE_CHARS; ++i) {
    char c = cmdline[i];
    lowered[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  lowered[i] = '\0';
  if (strstr(lowered, "-nogui") || strstr(lowered, "+set con_gui 0") || strstr(lowered, "+set con_gui \"0\"") ||
      strstr(lowered, "+set con_gui 0 "))
    return 1;
  const char *env = getenv("ZARVO_NOGUI");
  return env && env[0] == '1';
}

void CON_SetNoGui(int noGui) { s_noGui = noGui; }
int CON_IsNoGui() { return s_noGui; }
int CON_IsTerminalUI() { return s_mode.load() == CON_MODE_TUI; }

// ---- Start and end ----------------------------------------------------------------------------

void CON_Init() {
  if (s_mode.load() != CON_MODE_NONE) return;
  if (!s_noGui) s_noGui = CON_DetectNoGuiFromCmdLine(nullptr);
  atexit(CON_AtExit);
  CON_FlushOutput();  // text printed before the console starts goes out before it takes the terminal
  // The terminal UI needs a terminal on both sides; a pipe, a file or systemd gets plain text.
  if (!s_noGui && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    CON_SaveTerminalModes();
    CON_InstallFatalSignalHandlers();
    if (CON_TuiInit()) {
      s_mode = CON_MODE_TUI;
      return;
    }
  }
  CON_StdioInit();
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) CON_InstallFatalSignalHandlers();
  s_mode = CON_MODE_STDIO;
}

void CON_Shutdown() {
  int mode = s_mode.exchange(CON_MODE_NONE);
  if (mode == CON_MODE_TUI) CON_TuiShutdown();
  if (mode == CON_MODE_STDIO) CON_StdioShutdown();
  CON_FlushOutput();
  fflush(stdout);
  fflush(stderr);
}

void CON_Show(int visLevel, arboolean quitOnClose) {
  int mode = s_mode.load();
  if (mode == CON_MODE_TUI) CON_TuiSetQuitOnClose(quitOnClose);
  if (mode != CON_MODE_TUI || visLevel == s_visLevel) return;
  if (visLevel < 0 || visLevel > 2) Sys_Error("Invalid visLevel %d sent to Sys_ShowConsole\n", visLevel);
  s_visLevel = visLevel;
  CON_TuiShow(visLevel);
}

void Sys_ShowConsole(int visLevel, arboolean quitOnClose) { CON_Show(visLevel, quitOnClose); }

void CON_DisableDraw() {
  if (s_mode.load() == CON_MODE_TUI) CON_TuiSetDraw(qfalse);
}

void CON_EnableDraw() {
  if (s_mode.load() == CON_MODE_TUI) CON_TuiSetDraw(qtrue);
}

// ---- Text in and out --------------------------------------------------------------------------

void CON_Print(const char *text) {
  if (s_mode.load() == CON_MODE_TUI)
    CON_TuiPrint(text);
  else
    CON_StdioPrint(text);  // also before CON_Init and after CON_Shutdown
}

char *CON_Input() {
  switch (s_mode.load()) {
    case CON_MODE_TUI: return CON_TuiInput();
    case CON_MODE_STDIO: return CON_StdioInput();
    default: return nullptr;
  }
}

void Sys_Print(const char *text) {
  CriticalSectionLock lock(CRITSECT_CONSOLE);
  CON_Print(text);
}

char *Sys_ConsoleInput() { return CON_Input(); }

// ---- Terminal hand-back ---------------------------------------------------------------------------

void CON_SaveTerminalModes() {
  if (s_modesSaved.load()) return;
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &s_savedModes) == 0) s_modesSaved = 1;
  s_terminalTaken = 1;
}

void CON_SetRestoreSequence(const char *sequence) {
  size_t len = strlen(sequence);
  if (len >= sizeof(s_restoreSequence)) len = sizeof(s_restoreSequence) - 1;
  memcpy(s_restoreSequence, sequence, len);
  s_restoreSequence[len] = '\0';
  s_restoreLength = static_cast<int>(len);
}

void CON_ForgetTerminal() {
  s_terminalTaken = 0;
  s_restoreLength = 0;
}

void CON_RestoreTerminal() {
  CON_FlushOutput();  // the queued text belongs on the screen before it is handed back
  if (!s_terminalTaken.exchange(0)) return;
  int len = s_restoreLength.load();
  if (len > 0) {
    ssize_t written = write(STDOUT_FILENO, s_restoreSequence, static_cast<size_t>(len));
    (void)written;
  }
  if (s_modesSaved.load()) tcsetattr(STDIN_FILENO, TCSANOW, &s_savedModes);
}
