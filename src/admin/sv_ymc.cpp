// The hooks of the optional anti-cheat module and the services it may call. The server calls the
// hooks at fixed points of a client's life and of the frame; no loader attaches a module in this
// system, so every callback stays null, each hook returns at once and no service is ever called.
#include <cstdarg>

#include "admin/admin.h"
#include "core/arshared.h"
#include "core/common.h"
#include "game/g_local.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_client.h"
#include "server/sv_gamestate.h"
#include "server/sv_screenshot.h"

namespace {

// The module's callbacks, filled by its loader.
struct ymcImports_t {
  void (*connect)(int clientNum);
  void (*disconnect)(int clientNum);
  void (*runFrame)();
  void (*init)();
  int (*passNetMessage)(int clientNum, msg_t *msg);
};

ymcImports_t ymc_imp;

}  // namespace

void SV_TryLoadYMC() {}

void SV_InitYMC() {
  if (ymc_imp.init) ymc_imp.init();
}

void SV_RunFrameYMC() {
  if (ymc_imp.runFrame) ymc_imp.runFrame();
}

void SV_ConnectYMC(client_s *cl) {
  if (ymc_imp.connect) ymc_imp.connect(SV_ClientNum(cl));
}

void SV_DisconnectYMC(client_s *cl) {
  if (ymc_imp.disconnect) ymc_imp.disconnect(SV_ClientNum(cl));
}

int SV_PassNETMessageYMC(client_s *cl, msg_t *msg) {
  return ymc_imp.passNetMessage ? ymc_imp.passNetMessage(SV_ClientNum(cl), msg) : 0;
}

// ---- Service functions offered to the module --------------------------------------------------

namespace {

// The anti-cheat module's prints go to a channel of their own.
constexpr conChannel_t CON_CHANNEL_YMC = static_cast<conChannel_t>(37);
constexpr int YMC_PRINT_CHARS = 4096;

// The client of a slot the module names; null for a slot outside the server's slots.
client_s *YMCHLP_Client(int slot) {
  if (slot < 0 || slot >= SV_ClientSlotCount()) return nullptr;
  return &svs.clients[slot];
}

}  // namespace

#define YMCHLP_FORMAT(text)                  \
  char text[YMC_PRINT_CHARS];                \
  va_list ap;                                \
  va_start(ap, fmt);                         \
  Ar_vsnprintf(text, sizeof(text), fmt, ap); \
  va_end(ap)

void YMCHLP_Printf(const char *fmt, ...) {
  YMCHLP_FORMAT(text);
  Com_Printf(CON_CHANNEL_YMC, "%s", text);
}

void YMCHLP_PrintWarning(const char *fmt, ...) {
  YMCHLP_FORMAT(text);
  Com_PrintWarning(CON_CHANNEL_YMC, "%s", text);
}

void YMCHLP_PrintError(const char *fmt, ...) {
  YMCHLP_FORMAT(text);
  Com_PrintError(CON_CHANNEL_YMC, "%s", text);
}

void YMCHLP_DPrintf(const char *fmt, ...) {
  YMCHLP_FORMAT(text);
  Com_DPrintf(CON_CHANNEL_YMC, "%s", text);
}

void YMCHLP_EnterWorldLock(int slot, int value) {
  client_s *cl = YMCHLP_Client(slot);
  if (cl) cl->enterWorldLocked = value;
}

void YMCHLP_DropClientNoNotify(int slot, const char *reason) {
  client_s *cl = YMCHLP_Client(slot);
  if (cl) SV_DropClientNoNotify(cl, reason);
}

void YMCHLP_DropClient(int slot, const char *reason) {
  client_s *cl = YMCHLP_Client(slot);
  if (cl) SV_DelayDropClient(cl, reason);
}

void YMCHLP_SendReliableServerCommand(int slot, const char *text) {
  client_s *cl = YMCHLP_Client(slot);
  if (cl) SV_SendServerCommand(cl, "%s", text);
}

void YMCHLP_SendClientGameState(int slot) {
  client_s *cl = YMCHLP_Client(slot);
  if (cl && cl->state > CS_CONNECTED) SV_SendClientGameState(cl);
}

void YMCHLP_AddBanForClient(int slot, int minutes, const char *reason) {
  client_s *cl = YMCHLP_Client(slot);
  if (cl) SV_AddBanForClient(cl, minutes, reason);
}

void YMCHLP_ScreenshotArrived(int slot, const char *filename) {
  client_s *cl = YMCHLP_Client(slot);
  if (cl) SV_ScreenshotArrived(cl, filename);
}

void YMCHLP_ModuleArrived(int slot, int value1, int value2) {
  client_s *cl = YMCHLP_Client(slot);
  if (cl) SV_ModuleArrived(cl, value1, value2);
}

void YMCHLP_GetEmuClientData(int slot, ymcEmuClientData_t *out) {
  const client_s *cl = YMCHLP_Client(slot);
  if (!cl || !out) return;
  out->steamId = cl->steamId;
  out->altId = cl->altId;
  out->playerId = cl->playerId;
  out->authState = cl->authState;
  Ar_strncpyz(out->guidText, cl->guidText, sizeof(out->guidText));
}

void YMCHLP_SetEmuClientData(int slot, const ymcEmuClientData_t *data) {
  client_s *cl = YMCHLP_Client(slot);
  if (!cl || !data) return;
  cl->steamId = data->steamId;
  cl->altId = data->altId;
  cl->playerId = data->playerId;
  cl->authState = data->authState;
  Ar_strncpyz(cl->guidText, data->guidText, sizeof(cl->guidText));
}

void YMCHLP_GetGameClientData(int slot, int *values) {
  if (!YMCHLP_Client(slot) || !values || !sv.gameClients) return;
  const gclient_s *client = SV_GameClientNum(slot);
  const int fields[YMC_GAME_CLIENT_VALUES] = {
      client->session.connected, client->session.sessionState, client->session.netClientState.team,
      client->session.score,     client->session.kills,        client->session.deaths,
      client->session.assists,
  };
  for (int i = 0; i < YMC_GAME_CLIENT_VALUES; ++i) values[i] = fields[i];
}
