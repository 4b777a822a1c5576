// Fuzzes the TCP remote console's reader with any bytes split in any way across the reads of two
// connections: one logged in with the RCON password at the start of each input, one that has sent
// nothing yet (an admin login of it is derived on a worker, whose job this thread runs in its
// place once the service has seen it still running). Whatever arrives, every byte the
// service sends must be whole packets of the types it may send, with texts of at most 8191
// characters; a connection that never logged in gets nothing but the login's answers; and the
// console's invoker is back when the input ends.
//
// Input: chunks, each a header byte (bit 0: which connection reads it; bits 1-7: its length) and
// that many bytes.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "admin/hl2rcon.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/common_private.h"
#include "core/cvar.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"
#include "fuzz_engine.h"
#include "net/net_tcp.h"
#include "server/server_local.h"
#include "server/sv_rcon.h"

namespace {

const char *const kPassword = "longpassword";

#define Check(ok) CheckAt(ok, __LINE__)
void CheckAt(bool ok, int line) {
  if (!ok) {
    fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
  }
}

void Echo_f() { Com_Printf(CON_CHANNEL_DONT_FILTER, "echo %d\n", Cmd_Argc()); }

std::vector<std::string> g_commandNames;
void NoteCommand(const char *name) { g_commandNames.emplace_back(name); }

// One connection as the TCP server keeps it, over a socket pair made once.
struct Conn {
  tcpConnection_t tcp;
  int peer = -1;
  bool claimed = false;
  bool closed = false;
  bool loggedIn = false;
  std::string received;  // bytes the service sent, not yet parsed
};

Conn g_conns[2];

void Drain(Conn &c) {
  char buf[65536];
  ssize_t n;
  while ((n = recv(c.peer, buf, sizeof(buf), 0)) > 0) c.received.append(buf, static_cast<size_t>(n));
}

// Parses every whole packet received so far and checks it.
void CheckReplies(Conn &c) {
  Drain(c);
  while (c.received.size() >= 4) {
    int32_t size;
    memcpy(&size, c.received.data(), 4);
    Check(size >= 9 && size <= 8 + RCON_MAX_TEXT_CHARS + 1 + 1 + 64 + 20000);
    if (c.received.size() < static_cast<size_t>(size) + 4) break;
    int32_t id;
    int32_t type;
    memcpy(&id, c.received.data() + 4, 4);
    memcpy(&type, c.received.data() + 8, 4);
    const std::string body = c.received.substr(12, static_cast<size_t>(size) - 9);
    Check(c.received[static_cast<size_t>(size) + 3] == '\0');  // the terminator
    switch (type) {
      case SERVERDATA_RESPONSE_VALUE:
        // Before a successful login only the empty response that precedes the answer.
        Check(c.loggedIn || (id == 0 && body == std::string(1, '\0')));
        Check(body.size() <= RCON_MAX_TEXT_CHARS + 1);
        break;
      case SERVERDATA_AUTH_RESPONSE:
        Check(body == std::string(1, '\0'));
        if (id != -1) c.loggedIn = true;
        break;
      case SERVERDATA_GAMELOG:
      case SERVERDATA_CONLOG:
      case SERVERDATA_CHAT:
      case SERVERDATA_STATUSRESPONSE:
      case SERVERDATA_EVENT:
        Check(c.loggedIn);
        break;
      default:
        Check(false);
    }
    c.received.erase(0, static_cast<size_t>(size) + 4);
  }
}

int Deliver(Conn &c, const byte *data, int length) {
  msg_t msg;
  MSG_InitReadOnly(&msg, data, length);
  if (!c.claimed) {
    if (!HL2Rcon_SourceRconIdentEvent(&c.tcp, &msg, &c.tcp.context)) return 0;
    c.claimed = true;
    MSG_InitReadOnly(&msg, data, length);
  }
  return HL2Rcon_SourceRconEvent(&c.tcp, &msg, c.tcp.context);
}

// The workers the service starts do not run on threads of their own: each one's function is kept
// here and run on this thread when the harness chooses. A handoff to a real thread costs a
// scheduler round on a busy machine, which would bound the inputs a second by the machine's load.
struct DeferredWorker {
  threadFunc_t function;
  void *arg;
};
std::vector<DeferredWorker> g_workers;
bool g_deferWorkers;  // only the reads' workers: those of the start-up run as they would
constexpr threadHandle_t kDeferredHandle = ~0ul;

void RunDeferredWorkers() {
  std::vector<DeferredWorker> due;
  due.swap(g_workers);
  for (const DeferredWorker &w : due) w.function(w.arg);
}

// The run's clock: each empty poll comes a server frame later, so a login answer held for a time
// goes within a few polls and runs stay repeatable.
long long g_clockUsec = 1000LL * 1000 * 1000;
long long FuzzClock() { return g_clockUsec; }

// One read of the TCP server, and the empty events its polls bring while the service asks to hear
// of writability (an admin login waits for its worker, which derives one round in fuzz builds). A
// peer whose answer does not come within the polls leaves.
void Read(Conn &c, const byte *data, int length) {
  if (c.closed) return;
  g_deferWorkers = true;
  int result = Deliver(c, data, length);
  // Each poll that finds a worker still running lets the waiting workers finish before the next.
  for (int polls = 0; result == 1 && polls < 1000; ++polls) {
    g_clockUsec += 50 * 1000;
    result = Deliver(c, nullptr, 0);
    RunDeferredWorkers();
  }
  RunDeferredWorkers();  // a worker whose connection closed first still ends, as a thread would
  g_deferWorkers = false;
  if (result != 0) {
    c.closed = true;
    if (c.claimed) HL2Rcon_SourceRconDisconnect(&c.tcp, c.tcp.context);
  }
  CheckReplies(c);
}

void Reset(Conn &c) {
  if (c.claimed && !c.closed) HL2Rcon_SourceRconDisconnect(&c.tcp, c.tcp.context);
  Drain(c);
  c.received.clear();
  c.claimed = false;
  c.closed = false;
  c.loggedIn = false;
  c.tcp.context = -1;
  c.tcp.serviceId = -1;
}

bool Init() {
  Sys_SetClockSource(FuzzClock);
  FuzzEngine_InitCore();
  Cbuf_Init();
  Cmd_Init();
  Com_RegisterCoreCvars();
  SV_InitCvarsOnce();
  SV_InitBanlist();
  HL2Rcon_Init();
  Auth_Init();
  // Only two commands are left to run: "set" and its kin would create a cvar per input, and cvars
  // are never freed. The admin commands would read and write the configuration file.
  Cmd_CommandCompletion(NoteCommand);
  for (const std::string &name : g_commandNames) Cmd_RemoveCommand(name.c_str());
  Cmd_AddPCommand("fuzz_echo", Echo_f, 40);
  Cvar_SetString(sv_rconPassword, kPassword);
  // A refused login is limited by the remote console's own limiter, cleared for every input; the
  // address bans it would also add outlive inputs, so they stay off.
  Cvar_Set("banlist_maxipbantime", "0");
  Com_UpdateRealtime();
  for (int i = 0; i < 2; ++i) {
    int fds[2];
    Check(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
    const int big = 1 << 20;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    Conn &c = g_conns[i];
    memset(&c.tcp, 0, sizeof(c.tcp));
    c.tcp.remote.type = NA_TCP;
    c.tcp.remote.ip[0] = 127;
    c.tcp.remote.ip[3] = static_cast<byte>(i + 1);
    c.tcp.remote.sock = fds[0];
    c.peer = fds[1];
  }
  return true;
}

std::string LoginPacket() {
  std::string out(12, '\0');
  const int size = static_cast<int>(strlen(kPassword)) + 10;
  const int id = 1;
  const int type = SERVERDATA_AUTH;
  memcpy(&out[0], &size, 4);
  memcpy(&out[4], &id, 4);
  memcpy(&out[8], &type, 4);
  return out + kPassword + std::string(2, '\0');
}

}  // namespace

// Linked in place of the thread start and detach of the engine (see tests/fuzz/CMakeLists.txt).
extern "C" threadHandle_t __real__Z26Sys_CreateThreadWithHandlePFPvS_EPjS_(threadFunc_t, threadid_t *, void *);
extern "C" void __real__Z21Sys_CloseThreadHandlem(threadHandle_t);
extern "C" threadHandle_t __wrap__Z26Sys_CreateThreadWithHandlePFPvS_EPjS_(threadFunc_t function, threadid_t *tid,
                                                                          void *arg) {
  if (!g_deferWorkers) return __real__Z26Sys_CreateThreadWithHandlePFPvS_EPjS_(function, tid, arg);
  g_workers.push_back({function, arg});
  *tid = 0;
  return kDeferredHandle;
}
extern "C" void __wrap__Z21Sys_CloseThreadHandlem(threadHandle_t handle) {
  if (handle != kDeferredHandle) __real__Z21Sys_CloseThreadHandlem(handle);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  static const std::string login = LoginPacket();
  (void)ready;
  // The remote command's own capture ends the drop of the console text: armed again each input.
  FuzzEngine_DropConsoleText();
  SV_ClearRconLimits();
  for (Conn &c : g_conns) Reset(c);
  Read(g_conns[0], reinterpret_cast<const byte *>(login.data()), static_cast<int>(login.size()));
  Check(g_conns[0].loggedIn);

  size_t at = 0;
  while (at < size) {
    const uint8_t header = data[at++];
    size_t length = header >> 1;
    if (length > size - at) length = size - at;
    Read(g_conns[header & 1], data + at, static_cast<int>(length));
    at += length;
  }
  Check(Cmd_GetInvokerPower() == CMD_DEFAULT_POWER && Cmd_GetInvokerClnum() == -1 && Cmd_GetInvokerSteamID() == 0);
  return 0;
}
