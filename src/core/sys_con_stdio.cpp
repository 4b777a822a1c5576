// The standard-I/O console: printed text with ANSI colours on a terminal and as plain text on a
// pipe or file, and typed lines read without ever blocking the frame loop. On a terminal the keys
// are read one by one (echoed here, with a prompt); on a pipe whole lines are read as they come.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/common_private.h"
#include "core/console.h"
#include "core/logfile.h"
#include "core/sys_con_local.h"
#include "net/sys_net.h"

namespace {

// ANSI foreground codes for the colour digits 0 to 7.
const int s_ar3ToAnsi[8] = {30, 31, 32, 33, 34, 36, 35, 37};

constexpr char ANSI_RESET[] = "\033[0m";
constexpr int KEY_BACKSPACE_CHAR = 8;
constexpr int KEY_DELETE_CHAR = 127;
constexpr int KEY_CTRL_Q = 17;
constexpr int KEY_ESCAPE = 27;
constexpr int READ_CHUNK = 4096;

int s_conAnsi = 1;
int s_ansiKnown;   // s_conAnsi has been decided for the current standard output
int s_echo;        // keys come one by one from the terminal written to: echo them, show the prompt
int s_stdinClosed; // end of input seen: stop polling it

char s_line[CON_INPUT_BUFFER];
int s_lineLen;
char s_returned[CON_INPUT_BUFFER];

// Bytes read but not yet looked at: a read may bring several lines, and each call hands out one.
char s_raw[READ_CHUNK];
int s_rawPos;
int s_rawLen;

// Escape sequences of cursor and function keys are skipped whole: 0 none, 1 after ESC,
// 2 inside a CSI ("ESC [") sequence, 3 after "ESC O".
int s_escState;

// Prints, echoed keys and the prompt all take this one queue, so the terminal shows them in the
// order they were made.
void CON_Write(const char *text, size_t len) { CON_OutputWrite(text, len); }

void CON_WriteText(const char *text) { CON_Write(text, strlen(text)); }

int CON_UseAnsi() {
  if (!s_ansiKnown) {
    const char *term = getenv("TERM");
    s_conAnsi = isatty(STDOUT_FILENO) && !(term && strcmp(term, "dumb") == 0);
    s_ansiKnown = 1;
  }
  return s_conAnsi;
}

void CON_ShowPrompt() {
  if (s_echo) CON_WriteText(CON_UseAnsi() ? "\033[1;32m]\033[0m" : "]");
}

// Feeds one key; returns 1 when a non-empty line is finished and copied to s_returned.
int CON_StdioKey(int c) {
  if (s_escState == 1) {
    s_escState = c == '[' ? 2 : (c == 'O' ? 3 : 0);
    return 0;
  }
  if (s_escState == 2) {
    if (c >= 0x40 && c <= 0x7E) s_escState = 0;  // the final byte of a CSI sequence
    return 0;
  }
  if (s_escState == 3) {
    s_escState = 0;
    return 0;
  }
  if (c == KEY_ESCAPE) {
    s_escState = 1;
    return 0;
  }
  if (c == KEY_BACKSPACE_CHAR || c == KEY_DELETE_CHAR) {
    if (s_lineLen > 0) {
      s_line[--s_lineLen] = '\0';
      if (s_echo) CON_WriteText("\b \b");
    }
    return 0;
  }
  if (c == '\n' || c == '\r') {
    if (s_echo) CON_WriteText(CON_UseAnsi() ? "\033[0m\n" : "\n");
    if (s_lineLen == 0) {
      CON_ShowPrompt();
      return 0;
    }
    memcpy(s_returned, s_line, static_cast<size_t>(s_lineLen));
    s_returned[s_lineLen] = '\0';
    s_lineLen = 0;
    s_line[0] = '\0';
    CON_ShowPrompt();
    return 1;
  }
  // Ctrl-Q is a key only on a terminal; in piped or file input the byte is data and is dropped.
  if (c == KEY_CTRL_Q && s_echo) {
    Com_CloseLogFiles();  // what the log writer still holds reaches the file
    CON_Shutdown();       // and what the console still queues reaches standard output
    Sys_ExitImmediately(0);
  }
  if (c >= 32 && c <= 126 && s_lineLen < CON_INPUT_MAX_CHARS) {
    s_line[s_lineLen++] = static_cast<char>(c);
    s_line[s_lineLen] = '\0';
    if (s_echo) {
      char ch = static_cast<char>(c);
      CON_Write(&ch, 1);
    }
  }
  return 0;
}

}  // namespace

int CON_StdioFormat(const char *text, int ansi, char *out, int outSize) {
  size_t len = strlen(text);
  if (len > CON_STDIO_KEEP_CHARS) text += len - CON_STDIO_KEEP_CHARS;
  int stop = outSize < CON_STDIO_OUT_SIZE ? outSize - (CON_STDIO_OUT_SIZE - CON_STDIO_OUT_STOP) : CON_STDIO_OUT_STOP;
  if (stop < 1) stop = 1;
  int n = 0;
  for (const char *p = text; *p && n < stop; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '^' && p[1] && p[1] != '^') {
      if (ansi) n += snprintf(out + n, static_cast<size_t>(outSize - n), "\033[1;%dm", s_ar3ToAnsi[p[1] & 7]);
      ++p;
      continue;
    }
    if (c == '\n' || c == '\r') {
      out[n++] = '\n';
      if (ansi) {
        memcpy(out + n, ANSI_RESET, sizeof(ANSI_RESET) - 1);
        n += static_cast<int>(sizeof(ANSI_RESET) - 1);
      }
      if (c == '\r' && p[1] == '\n') ++p;
      continue;
    }
    if (c == '\t' || (c >= 32 && c != 127)) out[n++] = static_cast<char>(c);
  }
  out[n] = '\0';
  return n;
}

namespace {

// An input at its end stays readable for good: the network wait stops watching it.
void CON_StdinClosed() {
  s_stdinClosed = 1;
  NET_WatchConsoleInput(-1);
}

}  // namespace

void CON_StdioInit() {
  s_ansiKnown = 0;
  if (!s_stdinClosed) NET_WatchConsoleInput(STDIN_FILENO);
  int ansi = CON_UseAnsi();
  // Keys are echoed here only when they can be seen where this console writes; with output going
  // to a pipe or file the terminal keeps its own line editing and echo, and whole lines arrive.
  s_echo = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  if (s_echo) {
    CON_SaveTerminalModes();
    // Keys one at a time and unechoed (this console echoes them), Ctrl-Q and Ctrl-S as keys
    // rather than flow control; Ctrl-C still raises its signal.
    termios modes;
    if (tcgetattr(STDIN_FILENO, &modes) == 0) {
      modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      modes.c_iflag &= static_cast<tcflag_t>(~IXON);
      modes.c_cc[VMIN] = 1;
      modes.c_cc[VTIME] = 0;
      tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    }
  }
  if (ansi) {
    CON_WriteText("\033]0;Zarvo Dedicated Server (nogui)\007");
    CON_WriteText("\033[1;36m");
    CON_WriteText("Zarvo Morrow");
    CON_WriteText("\033[0m");
    CON_WriteText("  \033[1;32m-nogui\033[0m  ");
    CON_WriteText("\033[90mstdout + colors \xC2\xB7 no WinCon paint\033[0m\n");
    CON_WriteText(
        "\033[90m  exit: type  quit   \xC2\xB7   copy: select text (Quick Edit) \xC2\xB7 Ctrl+C quits\033[0m\n");
  } else {
    CON_WriteText("Zarvo Morrow  -nogui  (stdout, no WinCon paint)\n");
    CON_WriteText("  exit: type  quit   \xC2\xB7   copy: select text \xC2\xB7 Ctrl+C quits\n");
  }
}

void CON_StdioShutdown() {
  NET_WatchConsoleInput(-1);
  CON_FlushOutput();
  fflush(stdout);
  fflush(stderr);
  CON_RestoreTerminal();
}

void CON_StdioPrint(const char *text) {
  char out[CON_STDIO_OUT_SIZE];
  int len = CON_StdioFormat(text, CON_UseAnsi(), out, sizeof(out));
  CON_Write(out, static_cast<size_t>(len));
}

char *CON_StdioInput() {
  for (;;) {
    while (s_rawPos < s_rawLen) {
      if (CON_StdioKey(static_cast<unsigned char>(s_raw[s_rawPos++]))) return s_returned;
    }
    if (s_stdinClosed) return nullptr;
    // The frame's last network wait watched the input and found nothing: no second look.
    if (NET_TakeConsoleInputQuiet()) return nullptr;
    pollfd pfd = {STDIN_FILENO, POLLIN, 0};
    int ready = poll(&pfd, 1, 0);
    if (ready <= 0) return nullptr;
    if (!(pfd.revents & POLLIN)) {
      // Hung up or invalid with nothing left to read.
      if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) CON_StdinClosed();
      return nullptr;
    }
    ssize_t got = read(STDIN_FILENO, s_raw, sizeof(s_raw));
    if (got < 0) {
      if (errno != EINTR && errno != EAGAIN) CON_StdinClosed();
      return nullptr;
    }
    if (got == 0) {
      CON_StdinClosed();  // /dev/null under a service manager, or the pipe's writer left
      return nullptr;
    }
    s_rawPos = 0;
    s_rawLen = static_cast<int>(got);
  }
}
