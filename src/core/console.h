// The operator's console front ends: a terminal UI (log pane, input line, copy/clear/quit) when
// standard input and output are terminals, otherwise the standard-I/O console (ANSI colours on a
// terminal, plain text on a pipe or file).
// Sys_Print/CON_Print: any thread (Sys_Print takes lock 0). Sys_ConsoleInput/CON_Input: main thread.
// CON_Init/CON_Shutdown: main thread, once each. CON_RestoreTerminal: any thread, signal-safe.
#pragma once

#include "core/q_shared.h"

// Returns 1 when the text (the process's command line when null) asks for the standard-I/O
// console: "-nogui", "+set con_gui 0" in its forms, or ZARVO_NOGUI beginning with '1'.
int CON_DetectNoGuiFromCmdLine(const char *cmdline);
void CON_SetNoGui(int noGui);
int CON_IsNoGui();

void CON_Init();
void CON_Shutdown();
// 0 hide, 1 show, 2 minimise; any other level is fatal.
void CON_Show(int visLevel, arboolean quitOnClose);
void CON_Print(const char *text);
// One finished input line, or null; never blocks. The text stays valid until the next call.
char *CON_Input();
void CON_DisableDraw();
void CON_EnableDraw();

// 1 while the terminal UI owns the terminal: programs started then must not write to it.
int CON_IsTerminalUI();

void Sys_Print(const char *text);
char *Sys_ConsoleInput();
void Sys_ShowConsole(int visLevel, arboolean quitOnClose);

// Puts the terminal back as it was before the console took it (modes, cursor, screen, mouse).
// Only async-signal-safe calls, so a fatal signal handler or an immediate exit can use it.
void CON_RestoreTerminal();

// ---- Standard output ----------------------------------------------------------------------------
// Waits until the text queued for standard output so far has been written, or until its writer
// has written nothing for two seconds (the reader stopped). Any thread; async-signal-safe.
void CON_FlushOutput();
// Whether queued console text is still to be written (a reader that waits for the output asks).
bool CON_OutputQueued();

// While one lives on a thread, that thread's console text goes to standard output's writer as one
// batch: what standard output is gets looked at once, and the writer is woken once, when the last
// one ends (or at a flush), instead of a system call or two per line. For a short pass that prints
// a line per item; it must not span a wait, and standard output must not be replaced meanwhile.
class ConsoleOutputBatch {
 public:
  ConsoleOutputBatch();
  ~ConsoleOutputBatch();
  ConsoleOutputBatch(const ConsoleOutputBatch &) = delete;
  ConsoleOutputBatch &operator=(const ConsoleOutputBatch &) = delete;
};
// The wake that this thread's batch owes the writer so far, taken over by the caller, who has a
// thread call CON_WakeOutputWriter soon (a thread that wakes anyway, so that the pass makes no
// system call); false when none is owed.
bool CON_TakeOwedWake();
// Any thread: wakes standard output's writer (a system call only while it sleeps).
void CON_WakeOutputWriter();
