// Fuzzes the operator commands that take player handles, names, reasons and ban times through the
// command table, with eight players of similar and coloured names on the server, and the in-game
// admin command entry with the raw chat text. No command may leave its buffers, change a slot
// other than by kicking it, queue a server command of more than the reliable command's size, or
// leave the invoker changed; a chat line never runs more than one command.
//
// Input: a set-up byte, then the text. Set-up bits 0-4 choose the command word (or, for 31, the
// chat entry with the text as typed), bits 5-6 the invoker's power (1, 40, 60, 100) and bit 7
// whether the invoker is a player with an ID.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "fuzz_engine.h"
#include "net/netchan.h"
#include "server/server_local.h"
#include "server/sv_client.h"
#include "server/sv_cmds.h"

namespace {

#define Check(ok) CheckAt(ok, __LINE__)
void CheckAt(bool ok, int line) {
  if (!ok) {
    fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
  }
}

const char *const kCommands[] = {"kick",      "clientkick", "onlykick",  "permban", "tempban",    "banUser",
                                 "banClient", "unban",      "unbanUser", "dumpuser", "tell",      "contell",
                                 "screentell", "say",       "consay",    "screensay", "status",   "ministatus",
                                 "xuids",     "undercover", "setPerk",   "kick ALL",   "fz",      "gametype",
                                 "showconfigstring", "serverinfo", "guids", "kick all", "tempban 3", "fz2"};
constexpr int kChatEntry = 31;
constexpr int kPowers[] = {1, 40, 60, 100};
const char *const kNames[] = {"Bob", "Bobby", "^1Bobbie", "Ali^7", "x", "Player", "^^77", "[U:1:5]"};
constexpr int kSlots = 8;
constexpr uint64_t kInvokerId = 0x0110000100000300ull;

int g_echoes;
void Echo_f() { ++g_echoes; }

client_s g_template[kSlots];

bool Init() {
  FuzzEngine_InitCore();
  Netchan_Init(0x1234);
  SV_InitCvarsOnce();
  Cbuf_Init();
  Cmd_Init();
  SV_AddOperatorCommands();
  // The map, server and file commands are out of reach: the commands here only parse and act on
  // the slots.
  for (const char *name : {"map", "map_rotate", "map_restart", "fast_restart", "killserver", "writenvcfg",
                           "downloadmap", "heartbeat", "stringUsage", "scriptUsage", "exec"}) {
    Cmd_RemoveCommand(name);
  }
  Cmd_AddCommand("fuzz_echo", Echo_f);
  Cvar_SetInt(sv_maxclients, kSlots);
  Cvar_SetBool(com_sv_running, qtrue);
  // Custom commands: one with every token, one with defaults.
  Cmd_ExecuteString("addCommand fz \"fuzz_echo $arg $arg:dflt $pow $clnum $uid $steamid\"");
  Cmd_ExecuteString("addCommand fz2 \"fuzz_echo $arg:a$arg:b $arg\"");
  for (int i = 0; i < kSlots; ++i) {
    client_s &cl = g_template[i];
    cl.state = i == 4 ? CS_CONNECTED : i == 6 ? CS_ZOMBIE : CS_ACTIVE;
    net_address_t address{};
    address.type = NA_LOOPBACK;
    Netchan_Setup(NS_SERVER, &cl.netchan, &address, i, nullptr, 0, nullptr, 0);
    Ar_strncpyz(cl.name, kNames[i], sizeof(cl.name));
    Ar_strncpyz(cl.userinfo, "\\name\\x\\password\\secret", sizeof(cl.userinfo));
    cl.power = i * 15;
    cl.playerId = 0x0110000100000000ull + static_cast<uint64_t>(i);
    cl.steamId = i % 2 ? cl.playerId : 0;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  if (size < 1 || size > 2048) return 0;
  // A command's capture of its reply ends the drop of the console text: armed again each input.
  FuzzEngine_DropConsoleText();
  // An admin's "wait" holds the buffer's commands over to later frames, here later inputs: each
  // input starts with an empty buffer and no wait pending.
  Cbuf_Init();
  const uint8_t setup = data[0];
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  if (text.find('\0') != std::string::npos) return 0;
  for (int i = 0; i < kSlots; ++i) {
    client_s &cl = svs.clients[i];
    // The records the commands read and change; the slot's large buffers are left as they are.
    cl.state = g_template[i].state;
    cl.netchan = g_template[i].netchan;
    memcpy(cl.name, g_template[i].name, sizeof(cl.name));
    memcpy(cl.userinfo, g_template[i].userinfo, sizeof(cl.userinfo));
    cl.power = g_template[i].power;
    cl.playerId = g_template[i].playerId;
    cl.steamId = g_template[i].steamId;
    cl.undercover = 0;
    cl.serverCommandSequence = cl.serverCommandAcknowledge = cl.serverCommandSent = 0;
  }
  const int power = kPowers[(setup >> 5) & 3];
  const bool player = setup & 0x80;
  const int choice = setup & 31;
  g_echoes = 0;
  if (choice == kChatEntry) {
    svs.clients[1].power = power;
    SV_ExecuteRemoteCmd(1, text.c_str());
  } else {
    Cmd_SetCurrentInvokerInfo(power, player ? 2 : -1, player ? kInvokerId : 0, player ? "Admin" : "System/Rcon");
    const std::string line = std::string(kCommands[choice % (sizeof(kCommands) / sizeof(kCommands[0]))]) + " " + text;
    Cmd_ExecuteString(line.c_str());
    Cmd_ResetInvokerInfo();
  }
  Check(Cmd_GetInvokerClnum() == -1 && Cmd_GetInvokerPower() == CMD_DEFAULT_POWER);
  // Whatever the command ran went through the buffer: one chat line runs at most one command.
  Cbuf_Execute();
  Check(g_echoes <= 1);
  for (int i = 0; i < kSlots; ++i) {
    const client_s &cl = svs.clients[i];
    Check(cl.state == g_template[i].state || (cl.state == CS_ZOMBIE && g_template[i].state > CS_ZOMBIE));
    for (int s = 1; s <= cl.serverCommandSequence; ++s) {
      Check(strnlen(cl.serverCommands[s & (MAX_RELIABLE_COMMANDS - 1)].text, MAX_RELIABLE_COMMAND_CHARS) <
            MAX_RELIABLE_COMMAND_CHARS);
    }
  }
  return 0;
}
