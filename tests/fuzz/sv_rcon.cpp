// Fuzzes the UDP remote console's reader with any "rcon" line a peer can send: passwords and
// commands of any length, quotes without their end, no line end, '%' and control bytes. The reader
// must stay inside its buffers, answer a wrong password with exactly "Bad rcon" and run nothing,
// run at most one command for the right one, send only "print" packets that fit the capture
// buffer, and never let the peer's bytes start a console line of their own.
//
// Input: one set-up byte, then the line's bytes. Set-up bits: 0 the line starts "rcon ", 1 it
// starts "rcon <the right password> ", 2 a short rcon_password (nothing may run).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/sys_platform.h"
#include "fuzz_engine.h"
#include "net/netchan.h"
#include "server/server_local.h"
#include "server/sv_packet.h"
#include "server/sv_rcon.h"
#include "../support/loopback.h"

namespace {

const char *const kPassword = "fuzz password";  // holds a blank: the quoted form is reachable
const char *const kShortPassword = "short";
constexpr size_t kPrintHead = 4 + 6;  // the -1 and "print\n"

#define Check(ok) CheckAt(ok, __LINE__)
void CheckAt(bool ok, int line) {
  if (!ok) {
    fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
  }
}

int g_runs;
void Echo_f() {
  ++g_runs;
  Com_Printf(CON_CHANNEL_DONT_FILTER, "echo %d\n", Cmd_Argc());
}

std::string g_printed;
void Collect(const char *text, int) { g_printed += text; }

std::vector<std::string> g_commandNames;
void NoteCommand(const char *name) { g_commandNames.emplace_back(name); }

long long g_clock = 1000000000;
long long Clock() { return g_clock; }

bool Init() {
  FuzzEngine_InitCore();
  Netchan_Init(0x1234);
  SV_InitCvarsOnce();
  // Only the echo is left to run: "set" and its kin would create a cvar per input, and cvars are
  // never freed, so a long run would only measure the zone's size.
  Cmd_CommandCompletion(NoteCommand);
  for (const std::string &name : g_commandNames) Cmd_RemoveCommand(name.c_str());
  Cmd_AddCommand("fuzz_echo", Echo_f);
  Com_AddRedirect(Collect);
  Sys_SetClockSource(Clock);
  return true;
}

std::vector<std::string> Replies() { return zarvo_test::DrainLoopPackets({NS_CLIENT}); }

// What one line led to: its replies, the commands run and the console text. The checks guide
// nothing and walk every byte of the console text: left out of the coverage instrumentation.
__attribute__((no_sanitize("coverage"))) void CheckOutcome(bool isRcon, bool right, bool matchesShort) {
  const std::vector<std::string> replies = Replies();
  Check(!isRcon || !replies.empty());
  Check(isRcon || replies.empty());
  for (const std::string &r : replies) {
    Check(r.size() >= kPrintHead && r.compare(0, kPrintHead, std::string(4, '\xff') + "print\n") == 0);
    Check(r.size() - kPrintHead <= RCON_REDIRECT_CHARS - 1);
  }
  Check(g_runs <= 1);
  if (isRcon && !right) {
    Check(g_runs == 0);
    Check(replies.size() == 1);
    const std::string text = replies[0].substr(kPrintHead);
    Check(text == (matchesShort ? "No rconpassword set on server or password is shorter than 8 characters.\n"
                                : "Bad rcon"));
  }
  // The console shows the command on one line of its own, with no byte of the peer's below 32.
  const size_t shown = g_printed.find("Rcon from ");
  if (shown != std::string::npos) {
    const size_t end = g_printed.find('\n', shown);
    Check(end != std::string::npos);
    for (size_t i = shown; i < end; ++i) Check(static_cast<unsigned char>(g_printed[i]) >= 0x20);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  if (size < 1) return 0;
  // The remote command's own capture ends the drop of the console text: armed again each input.
  FuzzEngine_DropConsoleText();
  const uint8_t setup = data[0];
  const bool shortPassword = setup & 4;
  // Set only when it differs: a set copies the text into the zone and marks the cvar changed. The
  // value is compared, not remembered: a right-password line can set rcon_password itself.
  const char *password = shortPassword ? kShortPassword : kPassword;
  if (strcmp(SV_CvarString(sv_rconPassword), password) != 0) Cvar_SetString(sv_rconPassword, password);
  // Every case starts unlimited: a fresh frame time and no refused attempts remembered.
  SV_ClearRconLimits();
  com_uFrameTime += 1000000;
  g_clock += 1000000;

  std::string packet(4, '\xff');
  if (setup & 2) {
    packet += std::string("rcon \"") + kPassword + "\" ";
  } else if (setup & 1) {
    packet += "rcon ";
  }
  packet.append(reinterpret_cast<const char *>(data + 1), size - 1);

  msg_t msg;
  MSG_InitReadOnly(&msg, reinterpret_cast<const byte *>(packet.data()), static_cast<int>(packet.size()));
  // As the packet entry does it: the line's words, then the handler for the word "rcon".
  static char line[MAX_CMD_LINE];
  MSG_BeginReading(&msg);
  MSG_ReadLong(&msg);
  MSG_ReadStringLine(&msg, line, sizeof(line));
  SV_Cmd_TokenizeString(line);
  const bool isRcon = Ar_stricmp(SV_Cmd_Argv(0), "rcon") == 0;
  const std::string given = SV_Cmd_Argv(1);
  const bool right = !shortPassword && given == kPassword;
  const bool matchesShort = shortPassword && given == kShortPassword;
  g_runs = 0;
  g_printed.clear();
  net_address_t from{};
  from.type = NA_LOOPBACK;
  if (isRcon) SVC_RemoteCommand(&from, &msg);
  SV_Cmd_EndTokenizedString();

  CheckOutcome(isRcon, right, matchesShort);
  return 0;
}
