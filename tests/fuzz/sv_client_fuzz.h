// Set-up shared by the fuzz targets of the connection road: the server cvars, a running map's
// records with the game's entity and client arrays, script variables for the slots' script ids,
// and one client slot on loopback with its net channel and reliable transport, rebuilt per input.
#pragma once

#include <cstddef>
#include <cstring>

#include "fuzz_engine.h"
#include "admin/sec_crypto.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/game.h"
#include "net/netchan.h"
#include "script/scr_stringlist.h"
#include "script/script.h"
#include "server/server_local.h"
#include "server/sv_connect.h"
#include "server/sv_content.h"
#include "../support/loopback.h"

namespace sv_client_fuzz {

constexpr uint16_t kQport = 0x2345;

inline gentity_s *Entities() {
  static gentity_s entities[MAX_GENTITIES_GAME];
  return entities;
}

inline bool Init() {
  FuzzEngine_InitCore();
  com_sv_running = Cvar_RegisterBool("sv_running", 0, CVAR_READONLY, "");
  com_developer = Cvar_RegisterInt("developer", 1, 0, 2, 0, "");
  SV_InitCvarsOnce();
  Zarvo_ContentSV_Init();
  Sec_Init();
  SL_Init();
  Scr_InitVariables();
  Cvar_Set("sv_statusfilename", "");  // no status file is written from a fuzz run
  Cvar_SetBool(com_sv_running, 1);
  SV_InitQueryLimit();
  sv.state = SS_GAME;
  sv.serverId = 0x12345600;
  sv.checksumFeed = 0x5eed;
  sv.emptyConfigString = static_cast<uint16_t>(SL_GetString("", 0));
  for (uint16_t &id : sv.configstrings) id = sv.emptyConfigString;
  sv.configstrings[CS_SERVERINFO] = static_cast<uint16_t>(SL_GetString("\\mapname\\mp_fuzz", 0));
  for (int i = 0; i < GAME_INITIAL_ENTITIES; ++i) Entities()[i].s.number = i;
  SV_LocateGameData(Entities(), GAME_INITIAL_ENTITIES, sizeof(gentity_s),
                    static_cast<gclient_s *>(G_GetPlayerState(0)), G_GetClientSize());
  svs.time = 100000;
  FuzzEngine_DropConsoleText();
  return true;
}

inline void DrainLoopback() { zarvo_test::DrainLoopPackets({NS_CLIENT}); }

// Zeroes a slot but for its large buffers (snapshot frames, the outgoing and fragment buffers and
// the command texts, about 650 KB): no input reads them before writing them, and clearing them
// for every input would cost more than the input itself.
inline void ClearSlot(client_s *cl) {
  byte *base = reinterpret_cast<byte *>(cl);
  const auto zero = [base](size_t from, size_t to) { std::memset(base + from, 0, to - from); };
  zero(0, offsetof(client_s, serverCommands));
  zero(offsetof(client_s, serverCommandSequence), offsetof(client_s, frames));
  zero(offsetof(client_s, rate), offsetof(client_s, outgoingBuffer));
  zero(offsetof(client_s, guidText), sizeof(client_s));
}

// Frees every slot the last input filled (their transports and input buffers included).
inline void ResetSlots() {
  for (int i = 0; i < MAX_CLIENTS; ++i) {
    client_s *cl = &svs.clients[i];
    if (cl->reliableTransport || cl->reliableInput.data) SV_DisconnectReliableMessageProtocol(cl);
    if (cl->scriptId) SV_FreeClientScriptId(cl);
    if (cl->state != CS_FREE || i == 0) ClearSlot(cl);
  }
}

// Slot 0 on loopback in the given state, with its channel and reliable transport.
inline client_s *ConnectedClient(int state) {
  client_s *cl = &svs.clients[0];
  net_address_t loop{};
  loop.type = NA_LOOPBACK;
  Netchan_Setup(NS_SERVER, &cl->netchan, &loop, kQport, cl->outgoingBuffer, sizeof(cl->outgoingBuffer),
                cl->fragmentBuffer, sizeof(cl->fragmentBuffer));
  SV_SetupReliableMessageProtocol(cl);
  cl->state = state;
  cl->challenge = 0x1357;
  cl->gamestateMessage = -1;
  cl->gentity = &Entities()[0];
  Ar_strncpyz(cl->name, "Fuzzer", sizeof(cl->name));
  Ar_strncpyz(cl->userinfo, "\\name\\Fuzzer\\rate\\25000", sizeof(cl->userinfo));
  return cl;
}

}  // namespace sv_client_fuzz
