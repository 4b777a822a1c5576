// The terminal UI that stands in for the console window: a title, a read-only log pane, an input
// line and the buttons copy (to the terminal's clipboard by OSC 52), clear and quit, used with the
// mouse or the keyboard (Tab moves between input line and buttons). A thread of its own owns
// ncurses; other threads only add text to the pane and take typed lines, under the pane's lock.
#include <fcntl.h>
#include <mbedtls/base64.h>
#include <ncurses.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/sys_con_local.h"
#include "core/sys_thread.h"

namespace {

const char *const CONSOLE_TITLE = "Zarvo Dedicated Server Console";
constexpr int REDRAW_INTERVAL_MS = 30;   // a burst of prints is drawn at most this often
constexpr int IDLE_POLL_MS = 250;        // also how soon a terminal resize is noticed
constexpr int SHUTDOWN_WAIT_MS = 2000;   // how long shutdown waits for the UI thread to let go
constexpr int SHUTDOWN_TAIL_LINES = 20;  // pane lines left on the terminal after the UI ends
constexpr int KEY_CTRL_L = 12;

enum conButton_t { BUTTON_NONE = -1, BUTTON_COPY = 0, BUTTON_CLEAR = 1, BUTTON_QUIT = 2, BUTTON_COUNT = 3 };
const char *const buttonLabels[BUTTON_COUNT] = {"[ copy ]", "[ clear ]", "[ quit ]"};
enum conFocus_t { FOCUS_INPUT = 0, FOCUS_COPY = 1, FOCUS_CLEAR = 2, FOCUS_QUIT = 3, FOCUS_COUNT = 4 };

// Shared between the UI thread and the rest of the program (under paneLock).
std::mutex paneLock;
conLogPane_t s_pane;
char s_pendingInput[CON_PENDING_INPUT_SIZE];  // typed lines not taken yet, each ending in '\n'
int s_pendingLen;
char s_returnedLine[CON_PENDING_INPUT_SIZE];
std::atomic<int> s_paneDirty{0};
std::atomic<int> s_scrollToEnd{0};

std::atomic<int> s_quitOnClose{0};
std::atomic<int> s_drawEnabled{1};
std::atomic<int> s_requestedVisLevel{1};
std::atomic<int> s_stopRequested{0};
std::atomic<int> s_wakePending{0};

// Set by the UI thread once it owns the terminal (1) or gave up (-1).
std::atomic<int> s_ready{0};
std::atomic<int> s_threadDone{0};
threadHandle_t s_thread;
threadid_t s_threadId;
int s_wakePipe[2] = {-1, -1};

// UI-thread state.
struct conUi_t {
  SCREEN *screen;
  char input[CON_INPUT_BUFFER];
  int inputLen;
  int cursor;
  int inputScroll;
  int focus;
  int scrollRows;   // rows scrolled up from the end of the pane
  int visLevel;
  bool needsDraw;
  long long lastDraw;
  std::vector<int> rowStarts;  // reused for laying out the pane
  std::vector<int> rowLengths;
};
conUi_t ui;

long long CON_NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void CON_Wake() {
  if (s_wakePending.exchange(1)) return;
  if (s_wakePipe[1] >= 0) {
    char byte = 1;
    ssize_t written = write(s_wakePipe[1], &byte, 1);
    (void)written;
  }
}

// ---- Layout ------------------------------------------------------------------------------------

struct conLayout_t {
  int rows, cols;
  int paneTop, paneHeight;
  int inputRow;
  int buttonRow;
  int buttonX[BUTTON_COUNT];
};

conLayout_t CON_Layout() {
  conLayout_t l;
  l.rows = LINES;
  l.cols = COLS;
  l.paneTop = 1;
  l.inputRow = l.rows >= 3 ? l.rows - 2 : 0;
  l.buttonRow = l.rows - 1;
  l.paneHeight = l.inputRow - l.paneTop;
  if (l.paneHeight < 0) l.paneHeight = 0;
  // As on the window: copy and clear at the left, quit at the right.
  l.buttonX[BUTTON_COPY] = 1;
  l.buttonX[BUTTON_CLEAR] = 2 + static_cast<int>(strlen(buttonLabels[BUTTON_COPY]));
  l.buttonX[BUTTON_QUIT] = l.cols - 1 - static_cast<int>(strlen(buttonLabels[BUTTON_QUIT]));
  return l;
}

// The visual rows of the pane's text wrapped at the width, newest last.
void CON_LayoutPane(const conLogPane_t &pane, int width) {
  ui.rowStarts.clear();
  ui.rowLengths.clear();
  if (width <= 0) return;
  int start = 0;
  for (int i = 0; i <= pane.length; ++i) {
    bool lineEnd = i == pane.length || pane.text[i] == '\n' || pane.text[i] == '\r';
    if (!lineEnd) continue;
    int len = i - start;
    if (i == pane.length && len == 0) break;  // the text ends with a line break
    do {
      int piece = len > width ? width : len;
      ui.rowStarts.push_back(start);
      ui.rowLengths.push_back(piece);
      start += piece;
      len -= piece;
    } while (len > 0);
    if (i < pane.length && pane.text[i] == '\r' && i + 1 < pane.length && pane.text[i + 1] == '\n') ++i;
    start = i + 1;
  }
}

// ---- Drawing -------------------------------------------------------------------------------------

void CON_DrawText(int row, int col, const char *text, int len, int width) {
  for (int i = 0; i < len && col + i < width; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    mvaddch(row, col + i, (c >= 32 && c < 127) || c == '\t' ? (c == '\t' ? ' ' : c) : '?');
  }
}

void CON_Draw() {
  conLayout_t l = CON_Layout();
  erase();

  attron(A_REVERSE);
  mvhline(0, 0, ' ', l.cols);
  int titleLen = static_cast<int>(strlen(CONSOLE_TITLE));
  CON_DrawText(0, titleLen < l.cols ? (l.cols - titleLen) / 2 : 0, CONSOLE_TITLE, titleLen, l.cols);
  attroff(A_REVERSE);

  {
    std::lock_guard<std::mutex> guard(paneLock);
    if (s_scrollToEnd.exchange(0)) ui.scrollRows = 0;
    CON_LayoutPane(s_pane, l.cols);
    int total = static_cast<int>(ui.rowStarts.size());
    int maxScroll = total > l.paneHeight ? total - l.paneHeight : 0;
    if (ui.scrollRows > maxScroll) ui.scrollRows = maxScroll;
    int first = total - l.paneHeight - ui.scrollRows;
    if (first < 0) first = 0;
    for (int r = 0; r < l.paneHeight && first + r < total; ++r) {
      CON_DrawText(l.paneTop + r, 0, s_pane.text + ui.rowStarts[first + r], ui.rowLengths[first + r], l.cols);
    }
  }

  // The input line scrolls sideways to keep the cursor in view.
  int width = l.cols - 1;
  if (width < 1) width = 1;
  if (ui.cursor < ui.inputScroll) ui.inputScroll = ui.cursor;
  if (ui.cursor - ui.inputScroll >= width) ui.inputScroll = ui.cursor - width + 1;
  attron(A_UNDERLINE);
  mvhline(l.inputRow, 0, ' ', l.cols);
  CON_DrawText(l.inputRow, 0, ui.input + ui.inputScroll, ui.inputLen - ui.inputScroll, l.cols);
  attroff(A_UNDERLINE);

  for (int b = 0; b < BUTTON_COUNT; ++b) {
    bool focused = ui.focus == b + 1;
    if (focused) attron(A_REVERSE | A_BOLD);
    CON_DrawText(l.buttonRow, l.buttonX[b], buttonLabels[b], static_cast<int>(strlen(buttonLabels[b])), l.cols);
    if (focused) attroff(A_REVERSE | A_BOLD);
  }

  if (ui.focus == FOCUS_INPUT) {
    curs_set(1);
    move(l.inputRow, ui.cursor - ui.inputScroll);
  } else {
    curs_set(0);
    move(l.buttonRow, l.buttonX[ui.focus - 1]);
  }
  refresh();
  ui.needsDraw = false;
  ui.lastDraw = CON_NowMs();
}

// ---- Buttons ---------------------------------------------------------------------------------------

// The pane's text goes to the terminal's clipboard through OSC 52 (with "\n" line ends), which
// also works over ssh and inside tmux or screen.
void CON_CopyToClipboard() {
  std::string text;
  {
    std::lock_guard<std::mutex> guard(paneLock);
    text.reserve(static_cast<size_t>(s_pane.length));
    for (int i = 0; i < s_pane.length; ++i) {
      if (s_pane.text[i] == '\r' && i + 1 < s_pane.length && s_pane.text[i + 1] == '\n') continue;
      text += s_pane.text[i] == '\r' ? '\n' : s_pane.text[i];
    }
  }
  size_t encodedLen = 0;
  mbedtls_base64_encode(nullptr, 0, &encodedLen, reinterpret_cast<const unsigned char *>(text.data()), text.size());
  std::vector<unsigned char> encoded(encodedLen + 1);
  if (mbedtls_base64_encode(encoded.data(), encoded.size(), &encodedLen,
                            reinterpret_cast<const unsigned char *>(text.data()), text.size()) != 0)
    return;
  fflush(stdout);
  std::string sequence = "\033]52;c;";
  sequence.append(reinterpret_cast<const char *>(encoded.data()), encodedLen);
  sequence += "\a";
  ssize_t written = write(STDOUT_FILENO, sequence.data(), sequence.size());
  (void)written;
}

void CON_PressButton(int button) {
  switch (button) {
    case BUTTON_COPY: CON_CopyToClipboard(); break;
    case BUTTON_CLEAR: {
      std::lock_guard<std::mutex> guard(paneLock);
      CON_PaneClear(&s_pane);
      ui.scrollRows = 0;
      break;
    }
    case BUTTON_QUIT:
      // While a fatal error is shown the UI ends instead: the process is on its way out.
      if (s_quitOnClose.load())
        s_stopRequested = 1;
      else
        Cbuf_AddText("quit\n");
      break;
    default: break;
  }
  ui.needsDraw = true;
}

// ---- Keys ---------------------------------------------------------------------------------------------

// The typed line joins the pending lines whole, or stays in the input line while they are full
// (the main thread takes them every frame, so that only lasts while a frame is stuck).
void CON_SubmitInput() {
  if (ui.inputLen == 0) return;
  {
    std::lock_guard<std::mutex> guard(paneLock);
    if (s_pendingLen + ui.inputLen > CON_PENDING_LINE_MAX) {
      beep();
      return;
    }
    memcpy(s_pendingInput + s_pendingLen, ui.input, static_cast<size_t>(ui.inputLen));
    s_pendingLen += ui.inputLen;
    s_pendingInput[s_pendingLen++] = '\n';
    s_pendingInput[s_pendingLen] = '\0';
  }
  ui.inputLen = 0;
  ui.cursor = 0;
  ui.inputScroll = 0;
  ui.input[0] = '\0';
}

void CON_InsertChar(int c) {
  if (ui.inputLen >= CON_INPUT_MAX_CHARS) return;
  memmove(ui.input + ui.cursor + 1, ui.input + ui.cursor, static_cast<size_t>(ui.inputLen - ui.cursor));
  ui.input[ui.cursor++] = static_cast<char>(c);
  ui.input[++ui.inputLen] = '\0';
}

void CON_DeleteAt(int pos) {
  if (pos < 0 || pos >= ui.inputLen) return;
  memmove(ui.input + pos, ui.input + pos + 1, static_cast<size_t>(ui.inputLen - pos - 1));
  ui.input[--ui.inputLen] = '\0';
}

void CON_Scroll(int rows) {
  ui.scrollRows += rows;
  if (ui.scrollRows < 0) ui.scrollRows = 0;  // the upper bound is applied when drawing
}

void CON_HandleMouse() {
  MEVENT ev;
  if (getmouse(&ev) != OK) return;
  conLayout_t l = CON_Layout();
  if (ev.bstate & BUTTON4_PRESSED) {
    CON_Scroll(3);
  } else if (ev.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED)) {
    if (ev.y == l.buttonRow) {
      for (int b = 0; b < BUTTON_COUNT; ++b) {
        int len = static_cast<int>(strlen(buttonLabels[b]));
        // A click presses the button and leaves the focus where it was (normally the input line).
        if (ev.x >= l.buttonX[b] && ev.x < l.buttonX[b] + len) CON_PressButton(b);
      }
    } else if (ev.y == l.inputRow) {
      ui.focus = FOCUS_INPUT;
      int pos = ui.inputScroll + ev.x;
      ui.cursor = pos > ui.inputLen ? ui.inputLen : pos;
    }
#ifdef BUTTON5_PRESSED
  } else if (ev.bstate & BUTTON5_PRESSED) {
    CON_Scroll(-3);
#endif
  }
  ui.needsDraw = true;
}

void CON_HandleKey(int key) {
  conLayout_t l = CON_Layout();
  ui.needsDraw = true;
  switch (key) {
    case KEY_MOUSE: CON_HandleMouse(); return;
    case KEY_RESIZE: return;
    case KEY_CTRL_L: clearok(curscr, TRUE); return;
    case '\t': ui.focus = (ui.focus + 1) % FOCUS_COUNT; return;
    case KEY_BTAB: ui.focus = (ui.focus + FOCUS_COUNT - 1) % FOCUS_COUNT; return;
    case KEY_PPAGE: CON_Scroll(l.paneHeight > 1 ? l.paneHeight - 1 : 1); return;
    case KEY_NPAGE: CON_Scroll(-(l.paneHeight > 1 ? l.paneHeight - 1 : 1)); return;
    default: break;
  }
  if (ui.focus != FOCUS_INPUT) {
    if (key == '\n' || key == '\r' || key == KEY_ENTER || key == ' ') {
      CON_PressButton(ui.focus - 1);
      return;
    }
    if (key < 32 || key > 126) return;
    ui.focus = FOCUS_INPUT;  // typing goes to the input line
  }
  switch (key) {
    case '\n':
    case '\r':
    case KEY_ENTER: CON_SubmitInput(); break;
    case KEY_BACKSPACE:
    case 127:
    case 8:
      if (ui.cursor > 0) CON_DeleteAt(--ui.cursor);
      break;
    case KEY_DC: CON_DeleteAt(ui.cursor); break;
    case KEY_LEFT:
      if (ui.cursor > 0) --ui.cursor;
      break;
    case KEY_RIGHT:
      if (ui.cursor < ui.inputLen) ++ui.cursor;
      break;
    case KEY_HOME: ui.cursor = 0; break;
    case KEY_END: ui.cursor = ui.inputLen; break;
    default:
      if (key >= 32 && key <= 126) CON_InsertChar(key);
      break;
  }
}

// ---- The UI thread -----------------------------------------------------------------------------------

// What puts the terminal back when the UI cannot end itself (a crash, an immediate exit).
void CON_BuildRestoreSequence() {
  std::string seq = "\033[?1000l\033[?1002l\033[?1006l";  // mouse reporting off
  const char *caps[] = {"sgr0", "cnorm", "rmkx", "rmcup"};
  for (const char *cap : caps) {
    const char *s = tigetstr(cap);
    if (s && s != reinterpret_cast<const char *>(-1)) seq += s;
  }
  CON_SetRestoreSequence(seq.c_str());
}

bool CON_StartCurses() {
  // ncurses would take over the termination signals; the program has its own handling of them.
  const int keep[] = {SIGINT, SIGTERM, SIGQUIT};
  struct sigaction saved[3];
  for (int i = 0; i < 3; ++i) sigaction(keep[i], nullptr, &saved[i]);
  ui.screen = newterm(nullptr, stdout, stdin);
  for (int i = 0; i < 3; ++i) sigaction(keep[i], &saved[i], nullptr);
  if (!ui.screen) return false;
  set_term(ui.screen);
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(25);
  mouseinterval(0);
  mousemask(BUTTON1_PRESSED | BUTTON1_CLICKED | BUTTON4_PRESSED
#ifdef BUTTON5_PRESSED
                | BUTTON5_PRESSED
#endif
            ,
            nullptr);
  if (has_colors()) {
    start_color();
    init_pair(1, COLOR_WHITE, COLOR_BLACK);  // the log is drawn white on black
    bkgdset(COLOR_PAIR(1));
  }
  CON_BuildRestoreSequence();
  return true;
}

void CON_SetVisible(int level) {
  if (level == ui.visLevel) return;
  if (level == 1) {
    reset_prog_mode();
    clearok(curscr, TRUE);
    ui.needsDraw = true;
  } else if (ui.visLevel == 1) {
    // Hidden or minimised: the terminal shows what it showed before the UI.
    def_prog_mode();
    endwin();
  }
  ui.visLevel = level;
}

void *CON_EventLoopThread(void *) {
  if (!CON_StartCurses()) {
    s_ready = -1;
    return nullptr;
  }
  ui.focus = FOCUS_INPUT;
  ui.visLevel = 1;
  ui.needsDraw = true;
  s_ready = 1;

  while (!s_stopRequested.load()) {
    int level = s_requestedVisLevel.load();
    if (level != ui.visLevel) CON_SetVisible(level);
    if (s_paneDirty.exchange(0)) ui.needsDraw = true;

    bool visible = ui.visLevel == 1;
    int timeout = IDLE_POLL_MS;
    if (visible && ui.needsDraw && s_drawEnabled.load()) {
      long long wait = ui.lastDraw + REDRAW_INTERVAL_MS - CON_NowMs();
      if (wait <= 0) {
        CON_Draw();
      } else {
        timeout = static_cast<int>(wait);
      }
    }

    // Hidden, the keys wait in the terminal until the UI is shown again.
    pollfd fds[2] = {{s_wakePipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    poll(fds, visible ? 2 : 1, timeout);
    if (fds[0].revents & POLLIN) {
      char drain[64];
      s_wakePending = 0;
      while (read(s_wakePipe[0], drain, sizeof(drain)) > 0) {
      }
    }
    if (!visible) continue;
    // Also after a time-out: a resize arrives as a key without any input on the terminal.
    for (int key = getch(); key != ERR; key = getch()) CON_HandleKey(key);
    if ((fds[1].revents & (POLLHUP | POLLERR)) && !(fds[1].revents & POLLIN)) break;  // the terminal is gone
  }

  if (ui.visLevel == 1) endwin();
  s_threadDone = 1;
  // Asked to end during a fatal error: the quit button of the error state ends the program.
  if (s_stopRequested.load() == 1 && s_quitOnClose.load()) {
    CON_ForgetTerminal();
    Com_Quit_f();
  }
  return nullptr;
}

// The newest lines of the pane, written to the terminal once the UI has given it back, so that
// the last messages (a fatal error, the shutdown) stay readable.
void CON_PrintPaneTail() {
  std::lock_guard<std::mutex> guard(paneLock);
  int lineCount = 0;
  int start = s_pane.length;
  while (start > 0) {
    if (s_pane.text[start - 1] == '\n' && start != s_pane.length && ++lineCount >= SHUTDOWN_TAIL_LINES) break;
    --start;
  }
  std::string tail;
  for (int i = start; i < s_pane.length; ++i) {
    if (s_pane.text[i] != '\r') tail += s_pane.text[i];
  }
  fwrite(tail.data(), 1, tail.size(), stdout);
  fflush(stdout);
}

}  // namespace

// ---- Log pane -------------------------------------------------------------------------------------------

void CON_PaneClear(conLogPane_t *pane) {
  pane->length = 0;
  pane->totalChars = 0;
  pane->text[0] = '\0';
}

void CON_PaneAppend(conLogPane_t *pane, const char *text) {
  size_t len = strlen(text);
  if (len > CON_PANE_KEEP_CHARS) text += len - CON_PANE_KEEP_CHARS;
  char converted[CON_PANE_CAPACITY];
  int n = 0;
  for (const char *p = text; *p; ++p) {
    if (*p == '\n' && p[1] == '\r') {
      converted[n++] = '\r';
      converted[n++] = '\n';
      ++p;
    } else if (*p == '\n' || *p == '\r') {
      converted[n++] = '\r';
      converted[n++] = '\n';
    } else if (*p == '^' && p[1] && p[1] != '^') {
      ++p;
    } else {
      converted[n++] = *p;
    }
  }
  pane->totalChars += n;
  if (pane->totalChars < CON_PANE_RESTART && pane->length + n < CON_PANE_CAPACITY) {
    memcpy(pane->text + pane->length, converted, static_cast<size_t>(n));
    pane->length += n;
  } else {
    memcpy(pane->text, converted, static_cast<size_t>(n));
    pane->length = n;
    pane->totalChars = n;
  }
  pane->text[pane->length] = '\0';
}

// ---- Interface ---------------------------------------------------------------------------------------------

int CON_TuiInit() {
  if (s_thread) return 1;
  if (pipe2(s_wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) return 0;
  s_ready = 0;
  s_thread = Sys_CreateThreadWithHandle(CON_EventLoopThread, &s_threadId, nullptr);
  if (!s_thread) return 0;
  while (s_ready.load() == 0) sched_yield();
  if (s_ready.load() < 0) {
    Sys_WaitForThread(s_thread);
    s_thread = 0;
    close(s_wakePipe[0]);
    close(s_wakePipe[1]);
    s_wakePipe[0] = s_wakePipe[1] = -1;
    return 0;
  }
  return 1;
}

void CON_TuiShutdown() {
  if (!s_thread) return;
  if (Sys_ThreadisSame(s_threadId)) {
    // The UI thread itself is ending the program (quit during a fatal error): it let go already.
    CON_ForgetTerminal();
    return;
  }
  s_stopRequested = 2;
  CON_Wake();
  // A UI thread stuck somewhere must not hold the process: the terminal is then put back by hand.
  long long deadline = CON_NowMs() + SHUTDOWN_WAIT_MS;
  while (!s_threadDone.load() && CON_NowMs() < deadline) usleep(1000);
  if (s_threadDone.load()) {
    Sys_WaitForThread(s_thread);
    CON_ForgetTerminal();  // endwin put the terminal back
  } else {
    CON_RestoreTerminal();
  }
  s_thread = 0;
  CON_PrintPaneTail();
}

void CON_TuiPrint(const char *text) {
  {
    std::lock_guard<std::mutex> guard(paneLock);
    CON_PaneAppend(&s_pane, text);
  }
  s_scrollToEnd = 1;
  s_paneDirty = 1;
  CON_Wake();
}

char *CON_TuiInput() {
  std::lock_guard<std::mutex> guard(paneLock);
  if (s_pendingLen == 0) return nullptr;
  char *end = static_cast<char *>(memchr(s_pendingInput, '\n', static_cast<size_t>(s_pendingLen)));
  int lineLen = end ? static_cast<int>(end - s_pendingInput) : s_pendingLen;
  memcpy(s_returnedLine, s_pendingInput, static_cast<size_t>(lineLen));
  s_returnedLine[lineLen] = '\0';
  int consumed = end ? lineLen + 1 : lineLen;
  memmove(s_pendingInput, s_pendingInput + consumed, static_cast<size_t>(s_pendingLen - consumed));
  s_pendingLen -= consumed;
  s_pendingInput[s_pendingLen] = '\0';
  return s_returnedLine;
}

void CON_TuiShow(int visLevel) {
  s_requestedVisLevel = visLevel;
  if (visLevel == 1) s_scrollToEnd = 1;
  CON_Wake();
}

void CON_TuiSetQuitOnClose(arboolean quitOnClose) { s_quitOnClose = quitOnClose ? 1 : 0; }

void CON_TuiSetDraw(arboolean enabled) {
  s_drawEnabled = enabled ? 1 : 0;
  if (enabled) {
    s_paneDirty = 1;
    CON_Wake();
  }
}
