// Client command texts from a player spawned on the sample map, into the game's command
// dispatch: chat with its prefixes and listeners, votes called and cast, cheats, menu responses,
// the scoreboard. Any input: no crash, no read outside the buffers; the player's state stays
// finite, the entity pool consistent, the vote texts terminated and no vote command carries a
// line of the caller's own.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/cmd.h"
#include "core/cvar.h"
#include "game/g_local.h"
#include "server/sv_client.h"
#include "server/sv_packet.h"
#include "sv_client_fuzz.h"
#include "sv_client_game.h"

namespace {

using sv_client_game::Check;

constexpr size_t kMaxText = 1024;
constexpr int kListeners = 3;  // player 0 speaks; 1 and 2 listen

bool Init() {
  sv_client_fuzz::Init();
  sv_client_game::InitGame();
  Init_CallVote();
  return true;
}

// Slots 1 and 2 connected players of the level, as listeners.
void AddListeners() {
  for (int i = 1; i < kListeners; ++i) {
    client_s *cl = &svs.clients[i];
    cl->state = CS_ACTIVE;
    cl->netchan.remoteAddress.type = NA_BOT;
    Ar_strncpyz(cl->name, i == 1 ? "Fuzzer" : "^2other", sizeof(cl->name));
    gentity_s *ent = &g_entities[i];
    ent->r.slotInUse = 1;
    ent->s.number = i;
    g_clients[i].session.connected = CON_CONNECTED;
    g_clients[i].session.netClientState.team = i;
  }
}

// One command ends each vote command line; the texts stay within their buffers.
void CheckVoteTexts() {
  Check(memchr(level.voteString, 0, sizeof(level.voteString)) && memchr(level.voteText, 0, sizeof(level.voteText)));
  if (!level.voteTime) return;
  const char *end = strchr(level.voteString, '\n');
  Check(end && end[1] == '\0');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = Init();
  (void)initialized;
  if (size < 2) return 0;

  // Layout: a flags byte, then the command text. Flags: bit 0 cheats on, bit 1 the old voting,
  // bits 2-3 the speaker's team, bit 4 the speaker dead, bit 5 the speaker muted, bit 6 "!" a
  // command prefix, bit 7 a vote running.
  const uint8_t flags = data[0];
  sv_client_fuzz::ResetSlots();
  client_s *cl = sv_client_fuzz::ConnectedClient(CS_ACTIVE);
  cl->gentity = &g_entities[0];
  cl->muteValue = (flags & 32) ? 2 : 0;
  sv_client_game::ResetPlayer();
  AddListeners();
  gclient_s *client = &g_clients[0];
  client->session.netClientState.team = (flags >> 2) & 3;
  if (flags & 16) client->session.sessionState = SESS_STATE_DEAD;
  Cvar_SetBool(sv_cheats, flags & 1);
  Cvar_SetBool(g_oldVoting, (flags & 2) ? 1 : 0);
  Cvar_SetBool(g_disabledefcmdprefix, (flags & 64) ? 0 : 1);
  level.voteTime = (flags & 128) ? level.time + 1000 : 0;
  level.voteRunTime = 0;  // a passed vote's command is never run from here
  Ar_strncpyz(level.voteString, (flags & 128) ? "map_restart\n" : "", sizeof(level.voteString));
  Ar_strncpyz(level.voteText, (flags & 128) ? "Restart current game" : "", sizeof(level.voteText));
  level.connectedCount = kListeners;
  for (int i = 0; i < kListeners; ++i) level.rankedClients[i] = i;

  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1 < kMaxText ? size - 1 : kMaxText);
  SV_Cmd_TokenizeString(text.c_str());
  const bool teleport = !Ar_stricmp(SV_Cmd_Argv(0), "setviewpos");
  ClientCommand(0);
  SV_Cmd_EndTokenizedString();

  CheckVoteTexts();
  // A teleport may go anywhere, but only to a real position.
  const playerState_s &ps = client->ps;
  for (int i = 0; i < 3; ++i) Check(std::isfinite(ps.origin[i]) && std::isfinite(ps.viewangles[i]));
  if (!teleport)
    Check(sv_client_game::Finite(ps.origin, 3) && sv_client_game::Finite(ps.viewangles, 3));
  sv_client_game::CheckPool();
  sv_client_fuzz::DrainLoopback();
  return 0;
}
