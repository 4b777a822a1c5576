// The status file for outside administration tools ("serverstatus.xml" in the home path by
// default): the game, the serverinfo cvars and one element per connected player, rewritten by the
// server frame every ten seconds. It holds player addresses, so it is readable by its owner only,
// and it replaces the previous file by a rename, so a reader never sees half of it.
#include <cstring>
#include <ctime>

#include "admin/admin.h"
#include "core/arshared.h"
#include "core/com_config.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/cvar.h"
#include "core/xml.h"
#include "game/game.h"
#include "net/net_address.h"
#include "server/server_local.h"
#include "server/sv_master.h"
#include "server/sv_rcon.h"

namespace {

constexpr int STATUS_DOCUMENT_BYTES = 32768;
constexpr const char *STATUS_ENCODING = "ISO-8859-1";
constexpr int TIME_TEXT_CHARS = 32;    // the 24-character asctime text
constexpr int ID_TEXT_CHARS = 24;      // a 64-bit number in decimal
constexpr int SCORE_TEXT_CHARS = 16;   // scores are cut to 15 characters
constexpr int SHORT_TEXT_CHARS = 4;    // ping, team, power and rank are cut to 3 characters
constexpr int GAME_ATTRIBUTES = 9;
constexpr int DATA_ATTRIBUTES = 2;
constexpr int CLIENT_ATTRIBUTES = 15;

// Team numbers of the game.
enum { TEAM_FREE = 0, TEAM_AXIS = 1, TEAM_ALLIES = 2, TEAM_SPECTATOR = 3 };

char statusDocument[STATUS_DOCUMENT_BYTES];

// One "Data" element per serverinfo cvar, with the value as the cvar listing shows it.
void serverStatus_WriteCvars(cvar_record_t *var, void *context) {
  if (!(var->flags & (CVAR_SERVERINFO | CVAR_SCRIPTINFO))) return;
  xml_t *xml = static_cast<xml_t *>(context);
  char value[CVAR_VALUE_TEXT_SIZE];
  XML_OpenTag(xml, "Data", DATA_ATTRIBUTES, "Name", var->name, "Value", Cvar_PublicValue(var, value, sizeof(value)));
  XML_CloseTag(xml);
}

// A number cut to the room of its attribute, silently: the cut is the file's rule, not a fault.
void CutNumber(char *out, int size, int value) {
  char full[ID_TEXT_CHARS];
  Com_sprintf(full, sizeof(full), "%i", value);
  Ar_strncpyz(out, full, size);
}

const char *TeamName(int team) {
  switch (team) {
    case TEAM_FREE:
      return "Free";
    case TEAM_AXIS:
      return SV_AxisTeamName();
    case TEAM_ALLIES:
      return SV_AlliesTeamName();
    case TEAM_SPECTATOR:
      return "Spectator";
    default:
      return "";
  }
}

void WriteClient(xml_t *xml, int slot, const char *timeText) {
  const client_s *cl = &svs.clients[slot];
  char cid[SCORE_TEXT_CHARS], id[ID_TEXT_CHARS];
  char score[SCORE_TEXT_CHARS] = "", kills[SCORE_TEXT_CHARS] = "", deaths[SCORE_TEXT_CHARS] = "",
       assists[SCORE_TEXT_CHARS] = "";
  char ping[SHORT_TEXT_CHARS] = "", team[SHORT_TEXT_CHARS] = "", power[SHORT_TEXT_CHARS] = "",
       rank[SHORT_TEXT_CHARS] = "";
  const char *teamName = "";
  Com_sprintf(cid, sizeof(cid), "%i", slot);
  SV_SApiSteamIDTo64String(cl->steamId, id, sizeof(id));
  if (cl->state == CS_ACTIVE) {
    CutNumber(score, sizeof(score), G_GetClientScore(slot));
    CutNumber(kills, sizeof(kills), G_GetClientKills(slot));
    CutNumber(deaths, sizeof(deaths), G_GetClientDeaths(slot));
    CutNumber(assists, sizeof(assists), G_GetClientAssists(slot));
    CutNumber(ping, sizeof(ping), cl->ping);
    const int teamNumber = G_GetClientTeam(slot);
    CutNumber(team, sizeof(team), teamNumber);
    teamName = TeamName(teamNumber);
    CutNumber(power, sizeof(power), cl->power);
    CutNumber(rank, sizeof(rank), G_GetClientRank(slot) + 1);
  } else if (cl->state == CS_CONNECTED) {
    teamName = "Connecting...";
  } else if (cl->state == CS_PRIMED) {
    teamName = "Loading...";
  }
  XML_OpenTag(xml, "Client", CLIENT_ATTRIBUTES, "CID", cid, "ColorName", cl->name, "DBID", id, "IP",
              NET_AdrToStringShort(&cl->netchan.remoteAddress), "ID", id, "Score", score, "Kills", kills, "Deaths",
              deaths, "Assists", assists, "Ping", ping, "Team", team, "TeamName", teamName, "Updated", timeText,
              "power", power, "rank", rank);
  XML_CloseTag(xml);
}

}  // namespace

void serverStatus_Write() {
  char timeText[TIME_TEXT_CHARS];
  char timeStamp[SCORE_TEXT_CHARS];
  SV_AscTime(timeText, sizeof(timeText));
  time_t now = Com_GetRealtime();
  if (!now) now = time(nullptr);
  Com_sprintf(timeStamp, sizeof(timeStamp), "%d", static_cast<int>(now));

  const char *name = SV_CvarString(sv_statusfile);
  if (!name[0]) return;

  xml_t xml;
  XML_Init(&xml, statusDocument, sizeof(statusDocument), STATUS_ENCODING);
  XML_OpenTag(&xml, "B3Status", 2, "Time", timeText, "TimeStamp", timeStamp);
  XML_OpenTag(&xml, "Game", GAME_ATTRIBUTES, "CapatureLimit", "", "FragLimit", "", "Map", SV_CvarString(sv_mapname),
              "MapTime", "", "Name", "tarq", "RoundTime", "", "Rounds", "", "TimeLimit", "", "Type",
              SV_CvarString(sv_g_gametype));
  Cvar_ForEach(serverStatus_WriteCvars, &xml);
  XML_OpenTag(&xml, "Data", DATA_ATTRIBUTES, "Name", "pswrd", "Value", SV_CvarString(sv_password)[0] ? "1" : "0");
  XML_CloseTag(&xml);
  char authMode[SCORE_TEXT_CHARS];
  Com_sprintf(authMode, sizeof(authMode), "%i", SV_ClientAuthMode());
  XML_OpenTag(&xml, "Data", DATA_ATTRIBUTES, "Name", "sv_type", "Value", authMode);
  XML_CloseTag(&xml);
  XML_CloseTag(&xml);  // Game

  int total = 0;
  for (int i = 0; i < SV_ClientSlotCount(); ++i) {
    if (svs.clients[i].state > CS_ZOMBIE) ++total;
  }
  char totalText[SCORE_TEXT_CHARS];
  Com_sprintf(totalText, sizeof(totalText), "%i", total);
  XML_OpenTag(&xml, "Clients", 1, "Total", totalText);
  for (int i = 0; i < SV_ClientSlotCount(); ++i) {
    if (svs.clients[i].state > CS_ZOMBIE) WriteClient(&xml, i, timeText);
  }
  XML_CloseTag(&xml);  // Clients
  XML_CloseTag(&xml);  // B3Status

  // Rewritten every ten seconds from the live state: the cache is far enough.
  if (!Com_ReplaceFile(name, COM_FILE_HOMEROOT, xml.buffer, xml.length, COM_REPLACE_TO_CACHE)) {
    Com_PrintWarning(CON_CHANNEL_FILES, "Couldn't write %s\n", name);
  }
}
