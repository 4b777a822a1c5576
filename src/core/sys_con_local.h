// Internals shared by the console front ends (sys_con_stdio.cpp, sys_con_tui.cpp, win_syscon.cpp):
// the text conversions, the log pane of the terminal UI and the terminal hand-back. Engine core only.
#pragma once

#include "core/q_shared.h"

// ---- Standard-I/O console --------------------------------------------------------------------
enum {
  CON_STDIO_KEEP_CHARS = 10000,   // only the newest part of a longer text is shown
  CON_STDIO_OUT_SIZE = 12288,     // the converted text
  CON_STDIO_OUT_STOP = 12264,     // room kept for one more escape sequence and the terminator
  CON_INPUT_BUFFER = 512,         // typed line and returned line
  CON_INPUT_MAX_CHARS = 511,
};

// Converts a printed text for standard output: colour codes become ANSI colours (or vanish
// without ANSI), line ends reset the colour, other control characters are dropped. Returns the
// length written into out (always terminated).
int CON_StdioFormat(const char *text, int ansi, char *out, int outSize);

void CON_StdioInit();
void CON_StdioShutdown();
void CON_StdioPrint(const char *text);
char *CON_StdioInput();

// ---- Terminal UI -------------------------------------------------------------------------------
enum {
  CON_PANE_KEEP_CHARS = 16383,  // only the newest part of a longer text is added
  CON_PANE_RESTART = 16385,     // a pane that would reach this many characters restarts
  CON_PANE_CAPACITY = 2 * CON_PANE_KEEP_CHARS + 2,  // every '\n' may become "\r\n"
  CON_PENDING_INPUT_SIZE = 512,
  CON_PENDING_LINE_MAX = 507,   // characters the pending buffer holds before a line's "\n"
};

// The log pane's text, its line breaks written as "\r\n" and colour codes removed.
struct conLogPane_t {
  char text[CON_PANE_CAPACITY];
  int length;
  int totalChars;  // characters added since the pane last restarted
};
void CON_PaneAppend(conLogPane_t *pane, const char *text);
void CON_PaneClear(conLogPane_t *pane);

// Starts the UI thread and waits until it owns the terminal; 0 when the terminal cannot be used
// (no terminal description), and nothing was changed.
int CON_TuiInit();
void CON_TuiShutdown();
void CON_TuiPrint(const char *text);
char *CON_TuiInput();
void CON_TuiShow(int visLevel);
void CON_TuiSetQuitOnClose(arboolean quitOnClose);
void CON_TuiSetDraw(arboolean enabled);

// ---- Terminal hand-back ---------------------------------------------------------------------------
// Remembers the terminal's modes (once) before a front end changes them, and what to write to put
// the screen back; CON_RestoreTerminal uses both.
void CON_SaveTerminalModes();
void CON_SetRestoreSequence(const char *sequence);
void CON_ForgetTerminal();

// ---- Standard output ----------------------------------------------------------------------------
// Hands text to standard output without waiting for its reader: queued for the writer thread
// when the output is a pipe, a socket or a terminal (dropped whole, counted and warned about,
// when the queue is full), written at once to a file or device. Any thread.
void CON_OutputWrite(const char *text, size_t length);
// Crash signals hand the terminal back and let queued output out before the process dies.
void CON_InstallFatalSignalHandlers();
