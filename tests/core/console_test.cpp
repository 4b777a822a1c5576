// The consoles: choosing one, the standard-I/O console on a pipe and on a terminal (colours,
// prompt, echo, line editing, never blocking, its queued output on every way out), the terminal UI's log pane, and the real server's
// terminal UI driven through tmux (typing, copy, clear, quit, and the terminal given back on every
// way out).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/common_private.h"
#include "core/console.h"
#include "core/sys_con_local.h"
#include "isolated.h"
#include "support/process.h"

using zarvo_test::RunIsolated;
using zarvo_test::TempDir;

namespace {

// ---- Choosing ------------------------------------------------------------------------------------

TEST(ConsoleChoice, CommandLineAndEnvironmentSelectStandardIo) {
  unsetenv("ZARVO_NOGUI");
  struct Case {
    const char *cmdline;
    int noGui;
  };
  const Case cases[] = {
      {"-nogui +set net_port 28960", 1},
      {"+set fs_game mods/x -NoGui", 1},
      {"+set con_gui 0", 1},  // con_gui is no registered cvar: the text alone decides
      {"+SET CON_GUI \"0\" +map mp_x", 1},
      {"+set con_gui 0 +map mp_x", 1},
      {"+set con_gui 1", 0},
      {"+set net_port 28960 +map mp_yards", 0},
      {"", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(CON_DetectNoGuiFromCmdLine(c.cmdline), c.noGui) << c.cmdline;
  // Only the first 1023 characters are searched.
  std::string late = std::string(1020, ' ') + "-nogui";
  EXPECT_EQ(CON_DetectNoGuiFromCmdLine(late.c_str()), 0);

  for (const char *value : {"1", "1yes"}) {
    setenv("ZARVO_NOGUI", value, 1);
    EXPECT_EQ(CON_DetectNoGuiFromCmdLine("+map mp_x"), 1) << value;
  }
  for (const char *value : {"0", "", "yes"}) {
    setenv("ZARVO_NOGUI", value, 1);
    EXPECT_EQ(CON_DetectNoGuiFromCmdLine("+map mp_x"), 0) << value;
  }
  unsetenv("ZARVO_NOGUI");
}

// ---- Standard-I/O text ---------------------------------------------------------------------------

std::string Format(const std::string &text, int ansi) {
  static char out[CON_STDIO_OUT_SIZE];
  int n = CON_StdioFormat(text.c_str(), ansi, out, sizeof(out));
  EXPECT_EQ(n, static_cast<int>(strlen(out)));
  return std::string(out, static_cast<size_t>(n));
}

TEST(ConsoleStdioText, ColourCodesLineEndsAndControlCharacters) {
  struct Case {
    const char *text, *ansi, *plain;
  };
  const Case cases[] = {
      {"^1red^7white\n", "\033[1;31mred\033[1;37mwhite\n\033[0m", "redwhite\n"},
      {"50^^7x", "50^\033[1;37mx", "50^x"},  // '^' before '^' stays
      {"x^", "x^", "x^"},                    // '^' at the end stays
      {"^0a^8b^9c", "\033[1;30ma\033[1;30mb\033[1;31mc", "abc"},
      {"^3y^5c^6m", "\033[1;33my\033[1;36mc\033[1;35mm", "ycm"},
      {"a\rb", "a\n\033[0mb", "a\nb"},
      {"a\r\nb", "a\n\033[0mb", "a\nb"},  // one line end, not two
      {"\x01" "a\tb\x7f\x1b", "a\tb", "a\tb"},
      {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},  // 8-bit text is kept
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Format(c.text, 1), c.ansi) << c.text;
    EXPECT_EQ(Format(c.text, 0), c.plain) << c.text;
  }
}

TEST(ConsoleStdioText, OnlyTheNewestTextFitsTheOutput) {
  std::string text = std::string(5000, 'o') + std::string(10000, 'n');
  EXPECT_EQ(Format(text, 0), std::string(10000, 'n')) << "the last 10000 characters";
  // Colour codes grow the text: conversion stops shortly past 12264 bytes.
  std::string colours;
  for (int i = 0; i < 4000; ++i) colours += "^2x";
  size_t len = Format(colours, 1).size();
  EXPECT_GE(len, static_cast<size_t>(CON_STDIO_OUT_STOP));
  EXPECT_LT(len, static_cast<size_t>(CON_STDIO_OUT_SIZE));
}

// ---- Log pane ----------------------------------------------------------------------------------------

TEST(ConsolePane, ConvertsLineEndsAndDropsColourCodes) {
  struct Case {
    const char *text, *pane;
  };
  const Case cases[] = {
      {"a\nb", "a\r\nb"}, {"a\n\rb", "a\r\nb"}, {"a\rb", "a\r\nb"}, {"a\r\nb", "a\r\n\r\nb"},
      {"^1x^^y^", "x^^"},  // the second '^' of "^^" starts a colour code
  };
  for (const Case &c : cases) {
    static conLogPane_t pane;
    CON_PaneClear(&pane);
    CON_PaneAppend(&pane, c.text);
    EXPECT_STREQ(pane.text, c.pane) << c.text;
    EXPECT_EQ(pane.totalChars, static_cast<int>(strlen(c.pane)));
  }
}

TEST(ConsolePane, RestartsWithOnlyTheNewestTextAtTheLimit) {
  static conLogPane_t pane;
  CON_PaneClear(&pane);
  CON_PaneAppend(&pane, std::string(16000, 'a').c_str());
  CON_PaneAppend(&pane, std::string(384, 'b').c_str());
  EXPECT_EQ(pane.length, 16384) << "16384 characters still fit";
  CON_PaneAppend(&pane, "c");
  EXPECT_STREQ(pane.text, "c") << "the 16385th character restarts the pane";
  EXPECT_EQ(pane.totalChars, 1);

  // A single text longer than the limit adds only its last 16383 characters.
  CON_PaneAppend(&pane, (std::string(100, 'o') + std::string(16383, 'n')).c_str());
  EXPECT_EQ(pane.length, 16384);
  EXPECT_EQ(std::string(pane.text), "c" + std::string(16383, 'n'));
}

// ---- Standard-I/O console through a pipe ---------------------------------------------------------------

// The far ends of the console's standard input and output, held by the test.
struct ConsoleEnds {
  int input = -1;   // written: what the operator types
  int output = -1;  // read: what the console writes
  void type(const std::string &text) const { ASSERT_EQ(write(input, text.data(), text.size()), (ssize_t)text.size()); }
  // Everything written so far; a terminal passes bytes on a little later than a pipe, and the
  // console's writer thread may not have run yet on a busy machine: its queue is waited out.
  std::string drain() const {
    CON_FlushOutput();  // the console's writer thread has written what was printed
    fflush(stdout);
    std::string got;
    char buf[4096];
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int idle = 0; idle < 5 && std::chrono::steady_clock::now() < giveUp;) {
      ssize_t n = read(output, buf, sizeof(buf));
      if (n > 0) {
        got.append(buf, static_cast<size_t>(n));
        idle = 0;
      } else {
        idle = CON_OutputQueued() ? 0 : idle + 1;
        usleep(2000);
      }
    }
    return got;
  }
};

// In the child: standard input and output become pipes.
struct PipedConsole : ConsoleEnds {
  PipedConsole() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) abort();
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(in[0]);
    close(out[1]);
    input = in[1];
    output = out[0];
    fcntl(output, F_SETFL, O_NONBLOCK);
  }
};

std::string Line() {
  char *line = CON_Input();
  return line ? std::string(line) : std::string("<none>");
}

TEST(ConsoleStdio, PipeGivesPlainTextAndWholeLinesWithoutBlocking) {
  RunIsolated([] {
    PipedConsole con;
    CON_SetNoGui(1);
    CON_Init();
    EXPECT_EQ(con.drain(),
              "Zarvo Morrow  -nogui  (stdout, no WinCon paint)\n"
              "  exit: type  quit   \xC2\xB7   copy: select text \xC2\xB7 Ctrl+C quits\n");
    Sys_Print("^1red^7white\n");
    EXPECT_EQ(con.drain(), "redwhite\n") << "no escape bytes on a pipe";

    EXPECT_EQ(Line(), "<none>") << "nothing typed: returns at once";
    con.type("status\n\nmap mp_x\r\npart");
    EXPECT_EQ(Line(), "status");
    EXPECT_EQ(Line(), "map mp_x") << "an empty line in between gives nothing";
    EXPECT_EQ(Line(), "<none>") << "an unfinished line waits";
    con.type("ial\n");
    EXPECT_EQ(Line(), "partial") << "its first part was kept";
    EXPECT_EQ(con.drain(), "") << "no echo and no prompt on a pipe";

    // Editing keys, escape sequences of cursor keys, and the 511-character limit.
    con.type("abc\bd\x7f" "e\x1b[A\x1bOPf\x01\n");
    EXPECT_EQ(Line(), "abef");
    con.type(std::string(600, 'k') + "\n");
    EXPECT_EQ(Line(), std::string(511, 'k')) << "600 typed characters keep the first 511";

    close(con.input);  // the writer went away: still no blocking, ever
    EXPECT_EQ(Line(), "<none>");
    EXPECT_EQ(Line(), "<none>");
    CON_Shutdown();
  });
}

TEST(ConsoleStdio, ControlQInPipedInputIsDroppedData) {
  RunIsolated([] {
    PipedConsole con;
    CON_SetNoGui(1);
    CON_Init();
    con.type("quit\x11soon\n");
    EXPECT_EQ(Line(), "quitsoon");
    CON_Shutdown();
  });
}

// Numbered lines of about 1000 bytes, so that a few hundred outgrow a pipe's buffer.
std::string NumberedLine(int i) {
  char head[32];
  snprintf(head, sizeof(head), "line %05d ", i);
  return head + std::string(988, 'x') + "\n";
}

TEST(ConsoleStdio, AReaderThatStopsNeverHoldsThePrinterAndDropsAreWarnedInOrder) {
  RunIsolated([] {
    alarm(60);  // a print that waits for the reader would hang here: end with a signal instead
    PipedConsole con;
    CON_SetNoGui(1);
    CON_Init();
    con.drain();
    // 3 MB while nobody reads: more than the pipe and the console's queue hold.
    constexpr int kLines = 3000;
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < kLines; ++i) Sys_Print(NumberedLine(i).c_str());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    std::string got = con.drain();
    Sys_Print("after\n");
    got += con.drain();

    // The lines that went out come whole and in order. Each run of dropped lines is replaced by one
    // warning with its count, at the place of the run (once the writer made room again, later lines
    // are taken), and the next text comes after the last of them.
    int next = 0;
    int kept = 0;
    int warnings = 0;
    size_t pos = 0;
    const std::regex warning("^Warning: ([0-9]+) console messages \\(([0-9]+) bytes\\) dropped: standard output fell behind\n");
    while (pos < got.size() && next < kLines) {
      std::smatch m;
      const std::string rest = got.substr(pos, 200);
      if (got.compare(pos, 1000, NumberedLine(next)) == 0) {
        pos += 1000;
        ++next;
        ++kept;
      } else if (std::regex_search(rest, m, warning)) {
        const int count = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[2]), count * 1000);
        EXPECT_GT(count, 0);
        next += count;
        pos += static_cast<size_t>(m.length(0));
        ++warnings;
      } else {
        FAIL() << "line " << next << " expected at " << pos << ": " << rest;
      }
    }
    EXPECT_EQ(next, kLines) << "every line is either written or counted";
    EXPECT_GT(kept, 1000) << "the pipe and the queue hold more than a megabyte";
    EXPECT_GE(warnings, 1);
    EXPECT_EQ(got.substr(pos), "after\n");
    CON_Shutdown();
  });
}

// What the reader has after up to a second of waiting, without asking the writer to hurry (a
// flush would wake it): text queued but never handed to the writer does not come.
std::string ReadWithoutFlush(int fd, size_t want) {
  std::string got;
  char buf[4096];
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (got.size() < want && std::chrono::steady_clock::now() < giveUp) {
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
    } else {
      usleep(1000);
    }
  }
  return got;
}

// A batch's lines go to a sleeping writer when the batch ends (nothing printed after it); a flush
// inside a batch does not wait for the writer's give-up; and each batch looks at standard output
// afresh, so a file put in place after one has the next batch's text as soon as the print returns.
TEST(ConsoleStdio, ABatchWakesTheWriterAtItsEndAndLooksAtTheOutputAgain) {
  RunIsolated([] {
    alarm(60);
    PipedConsole con;
    Sys_Print("before\n");
    EXPECT_EQ(con.drain(), "before\n");
    usleep(50 * 1000);  // the writer has gone back to sleep
    {
      ConsoleOutputBatch batch;
      Sys_Print("first\n");
      {
        ConsoleOutputBatch inner;
        Sys_Print("second\n");
      }
      usleep(20 * 1000);
      EXPECT_EQ(ReadWithoutFlush(con.output, 1), "") << "the writer is woken once, at the end";
    }
    EXPECT_EQ(ReadWithoutFlush(con.output, 13), "first\nsecond\n");
    usleep(50 * 1000);
    {
      ConsoleOutputBatch batch;
      Sys_Print("third\n");
      const auto begin = std::chrono::steady_clock::now();
      CON_FlushOutput();
      EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1000));
      EXPECT_EQ(ReadWithoutFlush(con.output, 6), "third\n");
    }
    TempDir dir;
    const std::string path = dir.path() + "/out.txt";
    const int file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, STDOUT_FILENO);
    {
      ConsoleOutputBatch batch;
      Sys_Print("fourth\n");
      char buf[16] = {};
      EXPECT_EQ(pread(file, buf, sizeof(buf) - 1, 0), 7);
      EXPECT_STREQ(buf, "fourth\n");
    }
    close(file);
  });
}

// Every way out lets what is still queued reach a reader that drains slowly: the child prints
// 400 KB (more than a pipe holds, less than the queue) and leaves at once.
TEST(ConsoleStdio, QueuedOutputReachesASlowReaderOnEveryWayOut) {
  struct Case {
    const char *name;
    void (*leave)();
    int exitCode;  // or, when negative, the signal that ends the child
  };
  const Case cases[] = {
      {"immediate exit", [] { Sys_ExitImmediately(7); }, 7},
      {"console shutdown and _exit", [] { CON_Shutdown(); _exit(5); }, 5},
      {"crash", [] { raise(SIGSEGV); }, -SIGSEGV},
      {"abort", [] { abort(); }, -SIGABRT},
  };
  for (const Case &c : cases) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      for (int i = 0; i < 400; ++i) Sys_Print(NumberedLine(i).c_str());
      c.leave();
      _exit(99);
    }
    close(out[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof(buf))) > 0;) {
      got.append(buf, static_cast<size_t>(n));
      usleep(1000);
    }
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (c.exitCode >= 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << c.name << ": status " << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == -c.exitCode) << c.name << ": status " << status;
    }
    std::string expected;
    for (int i = 0; i < 400; ++i) expected += NumberedLine(i);
    EXPECT_TRUE(got == expected) << c.name << ": " << got.size() << " of " << expected.size() << " bytes";
  }
}

// ---- Standard-I/O console on a terminal ------------------------------------------------------------------

// In the child: standard input and output become one terminal, whose master side the test holds.
struct TerminalConsole : ConsoleEnds {
  termios before{};
  TerminalConsole() {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) abort();
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) abort();
    // Raw output processing, so that the bytes read here are the bytes the console wrote.
    termios t;
    tcgetattr(slave, &t);
    t.c_oflag &= static_cast<tcflag_t>(~OPOST);
    tcsetattr(slave, TCSANOW, &t);
    tcgetattr(slave, &before);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    close(slave);
    fcntl(master, F_SETFL, O_NONBLOCK);
    input = output = master;
  }
};

// Keys typed at a terminal arrive through the line discipline: wait until the console has them.
std::string LineSoon() {
  for (int i = 0; i < 500; ++i) {
    if (char *line = CON_Input()) return line;
    usleep(2000);
  }
  return "<none>";
}

TEST(ConsoleStdio, ControlQOnATerminalEndsTheProcessWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("TERM", "xterm", 1);
        TerminalConsole term;
        CON_SetNoGui(1);
        CON_Init();
        term.type("quit soon\x11never\r");
        for (int i = 0; i < 500; ++i) {
          CON_Input();
          usleep(2000);
        }
        _exit(3);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ConsoleStdio, TerminalGetsColoursEchoAndPromptAndItsModesBack) {
  RunIsolated([] {
    setenv("TERM", "xterm", 1);
    TerminalConsole term;
    CON_SetNoGui(1);
    CON_Init();
    std::string banner = term.drain();
    EXPECT_NE(banner.find("\033[1;36mZarvo Morrow\033[0m  \033[1;32m-nogui\033[0m  "
                          "\033[90mstdout + colors \xC2\xB7 no WinCon paint\033[0m\n"),
              std::string::npos)
        << banner;
    EXPECT_NE(banner.find("\033[90m  exit: type  quit   \xC2\xB7   copy: select text (Quick Edit) \xC2\xB7 Ctrl+C "
                          "quits\033[0m\n"),
              std::string::npos);

    Sys_Print("^1red^7white\n");
    EXPECT_EQ(term.drain(), "\033[1;31mred\033[1;37mwhite\n\033[0m");

    term.type("ab\x7f" "c\r");
    EXPECT_EQ(LineSoon(), "ac");
    EXPECT_EQ(term.drain(), "ab\b \bc\033[0m\n\033[1;32m]\033[0m") << "echo, erase, line end, prompt";
    term.type("\r");
    EXPECT_EQ(CON_Input(), nullptr);
    EXPECT_EQ(term.drain(), "\033[0m\n\033[1;32m]\033[0m") << "an empty line only shows the prompt again";

    termios during;
    tcgetattr(STDIN_FILENO, &during);
    EXPECT_FALSE(during.c_lflag & ICANON) << "keys one at a time";
    EXPECT_FALSE(during.c_iflag & IXON) << "Ctrl-Q is a key, not flow control";
    EXPECT_TRUE(during.c_lflag & ISIG) << "Ctrl-C still raises its signal";
    CON_Shutdown();
    termios after;
    tcgetattr(STDIN_FILENO, &after);
    EXPECT_EQ(after.c_lflag, term.before.c_lflag);
    EXPECT_EQ(after.c_iflag, term.before.c_iflag);
  });
}

// ---- The terminal UI on a terminal of the test's own ---------------------------------------------------

// The UI draws continuously: its output is read away so that it never waits for the terminal.
struct DrainedTerminal : TerminalConsole {
  std::atomic<int> stop{0};
  std::thread reader;
  DrainedTerminal() {
    reader = std::thread([this] {
      char buf[4096];
      while (!stop.load()) {
        if (read(output, buf, sizeof(buf)) <= 0) usleep(1000);
      }
    });
  }
  ~DrainedTerminal() {
    stop = 1;
    reader.join();
  }
};

TEST(ConsoleTuiTerminal, TypedLinesQueueWholeAndWaitWhileTheQueueIsFull) {
  RunIsolated([] {
    setenv("TERM", "xterm", 1);
    DrainedTerminal term;
    CON_SetNoGui(0);
    CON_Init();
    ASSERT_TRUE(CON_IsTerminalUI());
    term.type("status\r");
    EXPECT_EQ(LineSoon(), "status");

    // Five lines of 100 characters fill the 507 characters the queue holds; the sixth stays in the
    // input line instead of being cut, and goes in once the main thread has taken the others.
    for (int i = 0; i < 6; ++i) term.type(std::string(100, static_cast<char>('a' + i)) + "\r");
    usleep(300000);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Line(), std::string(100, static_cast<char>('a' + i))) << i;
    EXPECT_EQ(Line(), "<none>");
    term.type("\r");
    EXPECT_EQ(LineSoon(), std::string(100, 'f'));

    CON_Show(0, qfalse);  // hidden and shown again: keys typed meanwhile still arrive
    term.type("later\r");
    CON_Show(1, qfalse);
    EXPECT_EQ(LineSoon(), "later");

    CON_Shutdown();
    EXPECT_FALSE(CON_IsTerminalUI());
    termios after;
    tcgetattr(STDIN_FILENO, &after);
    EXPECT_EQ(after.c_lflag, term.before.c_lflag);
    EXPECT_EQ(after.c_iflag, term.before.c_iflag);
  });
}

TEST(ConsoleTuiTerminal, AnUnknownVisibilityLevelIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        setenv("TERM", "xterm", 1);
        static DrainedTerminal term;
        CON_SetNoGui(0);
        CON_Init();
        if (!CON_IsTerminalUI()) _exit(3);
        CON_Show(3, qfalse);
      },
      testing::ExitedWithCode(1), "Invalid visLevel 3 sent to Sys_ShowConsole");
}

// ---- The real server by pipe -----------------------------------------------------------------------------

TEST(ConsoleServer, PipeDrivenServerRunsTypedLines) {
  TempDir dir;
  zarvo_test::MakeMinimalBase(dir);
  auto r = zarvo_test::RunServer(dir, {}, "echo ^2piped text\nquit\n");
  ASSERT_FALSE(r.timedOut) << r.out;
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("Zarvo Morrow  -nogui  (stdout, no WinCon paint)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("]echo piped text\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\npiped text\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\033'), std::string::npos) << "plain text on a pipe";
}

// ---- The terminal UI of the real server, in tmux --------------------------------------------------------

bool HaveTmux() { return system("tmux -V > /dev/null 2>&1") == 0; }

std::string Quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string Run(const std::string &cmd) { return zarvo_test::RunCommand(cmd); }

// One tmux server of its own, with an 80x24 window running the server through a small script that
// notes the terminal's modes before and after and the exit code.
class TuiSession {
 public:
  TuiSession(const TempDir &dir, const std::string &args) : dir_(dir) {
    socket_ = dir.file("tmux.sock");  // goes with the scratch folder
    // Ctrl-C reaches the script too: it waits for the server instead of ending with it.
    dir.write("run.sh", "trap true INT\nstty -a > before.txt\n" + std::string("env -u ZARVO_NOGUI ") +
                            Quote(ZARVO_BINARY) + " " + args + " +set fs_basepath " + Quote(dir.file("base")) +
                            " +set fs_homepath " + Quote(dir.file("home")) +
                            "\necho $? > code.txt\nstty -a > after.tmp\nmv after.tmp after.txt\nexec sleep 600\n");
    tmux("-f /dev/null new-session -d -x 80 -y 24 -c " + Quote(dir.path()) + " 'sh run.sh'");
    tmux("set-option -g set-clipboard on");
  }
  ~TuiSession() { tmux("kill-server"); }

  std::string tmux(const std::string &args) const { return Run("tmux -S " + Quote(socket_) + " " + args + " 2>&1"); }
  std::string screen() const { return tmux("capture-pane -p"); }
  std::string history() const { return tmux("capture-pane -p -S -1000"); }
  void keys(const std::string &k) const { tmux("send-keys " + k); }
  void text(const std::string &t) const { tmux("send-keys -l " + Quote(t)); }
  // A press and release of the left button at a cell, in the mouse encoding the terminal
  // description names (X10: ESC [ M, then button, column and row, each offset by 32).
  void click(int col, int row) const {
    char hex[64];
    snprintf(hex, sizeof(hex), "1b 5b 4d 20 %02x %02x 1b 5b 4d 23 %02x %02x", 32 + col + 1, 32 + row + 1,
             32 + col + 1, 32 + row + 1);
    tmux(std::string("send-keys -H ") + hex);
  }
  bool waitScreen(const std::string &needle, int timeoutMs = 15000) const {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
      if (screen().find(needle) != std::string::npos) return true;
    return false;
  }
  // The exit code once the server has ended, or -1.
  int waitExit(int timeoutMs = 15000) const {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
      if (dir_.exists("after.txt")) return atoi(dir_.read("code.txt").c_str());
    return -1;
  }
  bool modesRestored() const { return dir_.read("before.txt") == dir_.read("after.txt"); }
  std::string clipboard() const { return tmux("show-buffer"); }
  int serverPid() const {
    int shell = atoi(tmux("display -p '#{pane_pid}'").c_str());
    return atoi(Run("pgrep -P " + std::to_string(shell) + " -f Zarvo-Morrow").c_str());
  }

 private:
  const TempDir &dir_;
  std::string socket_;
};

constexpr int QUIT_COL = 80 - 1 - 8;  // "[ quit ]" at the right edge
constexpr int BUTTON_ROW = 23;
constexpr int COPY_COL = 2;

class ConsoleTui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed: the terminal UI is not tested";
    zarvo_test::MakeMinimalBase(dir);
  }
  TempDir dir;
};

TEST_F(ConsoleTui, TypingCopyClearAndQuitByMouse) {
  TuiSession s(dir, "");
  ASSERT_TRUE(s.waitScreen("--- Common Initialization Complete ---")) << s.screen();
  std::string screen = s.screen();
  EXPECT_NE(screen.find("Zarvo Dedicated Server Console"), std::string::npos) << screen;
  EXPECT_NE(screen.find("[ copy ] [ clear ]"), std::string::npos) << screen;
  EXPECT_NE(screen.find("[ quit ]"), std::string::npos) << screen;

  // Editing in the input line: the cursor moves, a character goes in the middle.
  s.text("echo ^1hello-tu");
  s.keys("Left");
  s.text("X");
  s.keys("End");
  s.text("i");
  s.keys("Enter");
  ASSERT_TRUE(s.waitScreen("\nhello-tXui\n")) << s.screen();
  EXPECT_NE(s.screen().find("]echo hello-tXui"), std::string::npos) << "colour codes are not shown";

  s.click(COPY_COL, BUTTON_ROW);
  std::string copied;
  for (int i = 0; i < 100 && copied.find("hello-tXui") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    copied = s.clipboard();
  }
  EXPECT_NE(copied.find("]echo hello-tXui\nhello-tXui\n"), std::string::npos) << copied;
  EXPECT_NE(copied.find("--- Common Initialization Complete ---\n"), std::string::npos);
  EXPECT_EQ(copied.find('\r'), std::string::npos) << "the clipboard gets plain line ends";

  // Tab moves from the input line over copy to clear; Enter presses it.
  s.keys("Tab");
  s.keys("Tab");
  s.keys("Enter");
  for (int i = 0; i < 100 && s.screen().find("hello-tXui") != std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(s.screen().find("hello-tXui"), std::string::npos) << s.screen();
  EXPECT_NE(s.screen().find("Zarvo Dedicated Server Console"), std::string::npos);

  s.click(QUIT_COL + 1, BUTTON_ROW);
  EXPECT_EQ(s.waitExit(), 0) << s.screen();
  EXPECT_TRUE(s.modesRestored());
  screen = s.screen();
  EXPECT_EQ(screen.find("Zarvo Dedicated Server Console"), std::string::npos) << "the UI's screen is gone\n" << screen;
  EXPECT_NE(screen.find("quitting..."), std::string::npos) << "the last lines stay readable\n" << screen;
}

TEST_F(ConsoleTui, PaneRestartsPastItsLimit) {
  std::string cfg;
  for (int i = 0; i < 40; ++i) cfg += "echo line-" + std::to_string(100 + i) + " " + std::string(480, 'p') + "\n";
  dir.write("home/main/big.cfg", cfg);
  TuiSession s(dir, "");
  ASSERT_TRUE(s.waitScreen("--- Common Initialization Complete ---")) << s.screen();
  s.text("exec big.cfg");
  s.keys("Enter");
  ASSERT_TRUE(s.waitScreen("line-139")) << s.screen();
  s.click(COPY_COL, BUTTON_ROW);
  std::string copied;
  for (int i = 0; i < 100 && copied.find("line-139") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    copied = s.clipboard();
  }
  EXPECT_NE(copied.find("line-139"), std::string::npos);
  EXPECT_EQ(copied.find("line-100"), std::string::npos) << "older text left when the pane restarted";
  EXPECT_EQ(copied.find("Common Initialization"), std::string::npos);
  EXPECT_LE(copied.size(), 16384u);
  s.keys("C-c");  // SIGINT ends the server like SIGTERM
  EXPECT_EQ(s.waitExit(), 1);
  EXPECT_TRUE(s.modesRestored());
}

TEST_F(ConsoleTui, TerminalComesBackAfterSignalsAndFatalErrors) {
  {
    TuiSession s(dir, "");
    ASSERT_TRUE(s.waitScreen("--- Common Initialization Complete ---")) << s.screen();
    int pid = s.serverPid();
    ASSERT_GT(pid, 0);
    kill(pid, SIGTERM);
    EXPECT_EQ(s.waitExit(), 1) << s.screen();
    EXPECT_TRUE(s.modesRestored());
    EXPECT_EQ(s.screen().find("[ quit ]"), std::string::npos) << s.screen();
  }
  {
    TempDir other;
    zarvo_test::MakeMinimalBase(other);
    TuiSession s(other, "+set developer 1");
    ASSERT_TRUE(s.waitScreen("--- Common Initialization Complete ---")) << s.screen();
    s.text("error");
    s.keys("Enter");
    EXPECT_EQ(s.waitExit(), 1) << s.screen();
    EXPECT_TRUE(s.modesRestored());
    std::string screen = s.screen();
    EXPECT_NE(screen.find("Sys_Error: Testing fatal error"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("[ quit ]"), std::string::npos) << screen;
  }
}

TEST_F(ConsoleTui, StandardIoConsoleOnATerminalWhenAskedFor) {
  for (const char *ask : {"-nogui", "+set con_gui 0"}) {
    TempDir d;
    zarvo_test::MakeMinimalBase(d);
    TuiSession s(d, ask);
    ASSERT_TRUE(s.waitScreen("--- Common Initialization Complete ---")) << ask << "\n" << s.screen();
    std::string screen = s.history();
    EXPECT_NE(screen.find("Zarvo Morrow  -nogui  stdout + colors \xC2\xB7 no WinCon paint"), std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("[ quit ]"), std::string::npos);
    s.text("echo typed-here");
    ASSERT_TRUE(s.waitScreen("echo typed-here")) << "keys are echoed\n" << s.screen();
    s.keys("Enter");
    ASSERT_TRUE(s.waitScreen("\ntyped-here\n")) << s.screen();
    s.keys("C-q");
    EXPECT_EQ(s.waitExit(), 0) << s.screen();
    EXPECT_TRUE(s.modesRestored()) << ask;
  }
}

}  // namespace
