// The script fields of players ("sessionteam", "score", "statusicon", ...): a table of 20 rows in
// the client record, read and written by the entity field dispatch for field ids with both bits
// 0xC000 set. Rows with checks or side effects have their own getter or setter.
#include <climits>
#include <cstddef>
#include <cstring>

#include "core/arshared.h"
#include "core/common.h"
#include "game/g_local.h"
#include "net/net_address.h"
#include "script/scr_conststrings.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable.h"
#include "script/scr_variable_local.h"
#include "server/server.h"
#include "server/server_local.h"

namespace {

struct client_fields_s;
// The row itself is passed along, so one function can serve several rows: ClientScr_ReadOnly takes
// the name from it, ClientScr_GetEntityFromIndex the offset.
typedef void (*clientFieldSetter_t)(gclient_s *client, const client_fields_s *field, const VariableValue *value);
typedef VariableValue (*clientFieldGetter_t)(gclient_s *client, const client_fields_s *field);

// One row of the table. A null setter or getter makes Scr_SetClientField or Scr_GetClientField
// treat the bytes at fieldOffset as an int, whatever type says. A row with a null function
// therefore needs a real offset to an int member; with offset 0 it would reach the start of
// gclient_s.
struct client_fields_s {
  const char *name;
  int fieldOffset;  // in gclient_s; 0 when only functions serve the row
  game_field::fieldtype_t type;
  clientFieldSetter_t setter;
  clientFieldGetter_t getter;
};

// Applied at both ends by ClientScr_SetScore. Even the difference of two extreme scores,
// 1800000000, still fits a 32-bit int.
constexpr int SCORE_LIMIT = 900000000;
constexpr int STAT_HEALTH = 0;
constexpr int STAT_MAX_HEALTH = 2;
// The position of "intermission" in sessionStateWords; the two must change together.
constexpr int SESSION_INTERMISSION = 3;
constexpr int DISPLAY_NAME_CLAN_AND_NAME = 3;
constexpr int CONFIGSTRING_CHARS = 1024;

// The position of a word is the number stored in the client's team and in the entity's
// iHeadIconTeam ("allies" is 2), so reordering the words changes what stored numbers mean.
const char *const teamWords[4] = {"none", "axis", "allies", "spectator"};
// Positions are the numbers kept in session.sessionState.
const char *const sessionStateWords[4] = {"playing", "dead", "spectator", "intermission"};
// The same words among the game's constant strings, interned once at the game's start: a read of
// "sessionteam" or "sessionstate" (every bot reads them every tick) only adds a reference.
unsigned short scr_const_t::*const teamConsts[4] = {&scr_const_t::none, &scr_const_t::axis, &scr_const_t::allies,
                                                    &scr_const_t::spectator};
// Runs parallel to sessionStateWords, because WordValue uses one index for both arrays. Members
// are named instead of ids, so the id is looked up in scr_const at the time of the read.
unsigned short scr_const_t::*const sessionStateConsts[4] = {&scr_const_t::playing, &scr_const_t::dead,
                                                            &scr_const_t::spectator, &scr_const_t::intermission};

// Client n and entity n belong together, so the position in g_clients picks the entity. The
// pointer must lie inside g_clients, or the subtraction has no meaning.
gentity_s *ClientEntity(gclient_s *client) { return &g_entities[client - g_clients]; }

VariableValue IntValue(int v) {
  VariableValue value;
  value.type = VAR_INTEGER;
  value.u.intValue = v;
  return value;
}

VariableValue FloatValue(float v) {
  VariableValue value;
  value.type = VAR_FLOAT;
  value.u.floatValue = v;
  return value;
}

// A new script string of the text (the value owns its reference).
VariableValue StringValue(const char *text) {
  VariableValue value;
  value.type = VAR_STRING;
  value.u.stringValue = static_cast<unsigned int>(SL_GetString(text, 0));
  return value;
}

// The text as a script string through its interned constant; interned again when the constants are
// not (or no longer) the game's, as before the game's start.
VariableValue ConstStringValue(unsigned short id, const char *text) {
  // An id that no longer stands for this text would hand the script some other string, hence the
  // check before the id is used.
  if (!G_IsCurrentConst(id, text)) return StringValue(text);
  // The returned value owns a reference just as one from StringValue does, so one is added here
  // and the one held for the constant stays untouched.
  SL_AddRefToString(id);
  VariableValue value;
  value.type = VAR_STRING;
  value.u.stringValue = id;
  return value;
}

// Id 0 means no object and gives undefined. Otherwise the returned value gets a reference of its
// own.
VariableValue ObjectValue(unsigned int id) {
  VariableValue value = Var_Undefined();
  if (!id) return value;
  AddRefToObject(id);
  value.type = VAR_POINTER;
  value.u.pointerValue = id;
  return value;
}

// Strict: a float is refused even when it is whole, so 2.0 raises the script error. The 0 matters
// only if Scr_Error returns.
int IntOf(const VariableValue *value) {
  if (value->type == VAR_INTEGER) return value->u.intValue;
  Scr_Error(G_ScrText("type %s is not an int", var_typename[value->type]));
  return 0;
}

// Integers are accepted and widened. Beyond 2^24 a float can't hold every integer, so 16777217
// becomes 16777216.
float FloatOf(const VariableValue *value) {
  if (value->type == VAR_FLOAT) return value->u.floatValue;
  if (value->type == VAR_INTEGER) return static_cast<float>(value->u.intValue);
  Scr_Error(G_ScrText("type %s is not a float", var_typename[value->type]));
  return 0.0f;
}

const char *StringOf(const VariableValue *value) {
  if (value->type == VAR_STRING) return SL_ConvertToString(static_cast<int>(value->u.stringValue));
  Scr_Error(G_ScrText("type %s is not a string", var_typename[value->type]));
  return "";
}

// Offsets come from offsetof and count bytes, so the pointer is cast to byte before adding;
// otherwise it would step by whole client records. The member at the offset must be an int.
int *IntField(gclient_s *client, const client_fields_s *field) {
  return reinterpret_cast<int *>(reinterpret_cast<byte *>(client) + field->fieldOffset);
}

// -1 when the word is none of the four.
int WordIndex(const char *const (&words)[4], const char *text) {
  for (int i = 0; i < 4; ++i) {
    // The comparison is exact, case included: "Axis" does not match "axis".
    if (!strcmp(words[i], text)) return i;
  }
  return -1;
}

// The inverse of WordIndex. The index comes from stored game state, so one outside 0 to 3 yields
// undefined instead of reading past the arrays.
VariableValue WordValue(const char *const (&words)[4], unsigned short scr_const_t::*const (&consts)[4], int index) {
  if (index < 0 || index >= 4) return Var_Undefined();
  return ConstStringValue(scr_const.*consts[index], words[index]);
}

// Turns an icon name into a number counted from 1, which leaves 0 free for "no icon". A match at
// base + 2 returns 3, and the getters undo this with base - 1 + 3. With duplicates the first match
// wins; a name that isn't found raises the caller's error text.
int ConfigstringIndex(const char *name, int base, int count, const char *error) {
  // Must come before the search: an empty name would compare equal to a blank configstring and
  // return that slot's number.
  if (!name[0]) return 0;
  char text[CONFIGSTRING_CHARS];
  for (int i = 0; i < count; ++i) {
    SV_GetConfigstring(base + i, text, sizeof(text));
    if (!Ar_stricmp(text, name)) return i + 1;
  }
  Scr_Error(G_ScrText(error, name));
  return 0;
}

VariableValue ConfigstringValue(int index) {
  char text[CONFIGSTRING_CHARS];
  SV_GetConfigstring(index, text, sizeof(text));
  return StringValue(text);
}

// ---- getters and setters ----

VariableValue ClientScr_GetSessionTeam(gclient_s *client, const client_fields_s *) {
  return WordValue(teamWords, teamConsts, client->session.netClientState.team);
}

// The word and the client pointer are both checked before anything is stored, so a refused value
// leaves the team as it was.
void ClientScr_SetSessionTeam(gclient_s *client, const client_fields_s *, const VariableValue *value) {
  const char *text = StringOf(value);
  const int team = WordIndex(teamWords, text);
  if (team < 0) {
    Scr_Error(G_ScrText("'%s' is an illegal sessionteam string. Must be allies, axis, none, or spectator.", text));
    return;
  }
  if (client < level.clients || client >= level.clients + level.maxclients) {
    Scr_Error("client is not pointing to the level.clients array");
    return;
  }
  client->session.netClientState.team = team;
  // Both calls follow the store, so whatever they read of the team is already the new one.
  G_CompassSlotsChanged();
  CalculateRanks();
}

// Reads the clan and name combined, whereas ClientScr_SetName passes on the name alone, so a
// script may read back something other than what it wrote.
VariableValue ClientScr_GetName(gclient_s *client, const client_fields_s *) {
  return StringValue(CS_DisplayName(&client->session.netClientState, DISPLAY_NAME_CLAN_AND_NAME));
}

void ClientScr_SetName(gclient_s *client, const client_fields_s *, const VariableValue *value) {
  const char *name = StringOf(value);
  // An empty name is ignored without an error, and the player keeps the current one.
  if (name[0]) CS_SetPlayerName(&client->session.netClientState, name);
}

// Keeps three places in step: the session's maximum, the player stats and the entity's health.
// With health 100, a maximum of 60 lowers health to 60 in both stats and entity, while a maximum
// of 150 leaves it at 100. Zero or negative input becomes 1.
void ClientScr_SetMaxHealth(gclient_s *client, const client_fields_s *, const VariableValue *value) {
  int maxHealth = IntOf(value);
  if (maxHealth < 1) maxHealth = 1;
  client->session.maxHealth = maxHealth;
  if (client->ps.playerStats[STAT_HEALTH] > maxHealth) client->ps.playerStats[STAT_HEALTH] = maxHealth;
  // Copied even when nothing was lowered, so the entity's health always ends equal to the player
  // stat.
  ClientEntity(client)->health = client->ps.playerStats[STAT_HEALTH];
  client->ps.playerStats[STAT_MAX_HEALTH] = client->session.maxHealth;
}

VariableValue ClientScr_GetHeadIconTeam(gclient_s *client, const client_fields_s *) {
  const int team = ClientEntity(client)->s.iHeadIconTeam;
  // A stored number outside the four words reads as "none", whereas ClientScr_GetSessionTeam gives
  // undefined for one.
  return WordValue(teamWords, teamConsts, team >= 0 && team < 4 ? team : 0);
}

void ClientScr_SetHeadIconTeam(gclient_s *client, const client_fields_s *, const VariableValue *value) {
  const char *text = StringOf(value);
  const int team = WordIndex(teamWords, text);
  if (team < 0) {
    Scr_Error(G_ScrText("'%s' is an illegal head icon team string. Must be none, allies, axis, or spectator.", text));
    return;
  }
  ClientEntity(client)->s.iHeadIconTeam = team;
}

void ClientScr_SetKillCamEntity(gclient_s *client, const client_fields_s *, const VariableValue *value) {
  const int entnum = IntOf(value);
  // -1 is allowed besides the entity numbers 0 to MAX_GENTITIES_GAME - 1; a refused number leaves
  // the old one in place.
  if (entnum < -1 || entnum >= MAX_GENTITIES_GAME) {
    Scr_Error("killcamentity can only be set to -1, or a valid entity number");
    return;
  }
  client->session.killCamEntity = entnum;
}

// Out-of-range scores are clamped without an error: 1000000000 is stored as 900000000. Ranks are
// recalculated after the store, so they can take the new score into account.
void ClientScr_SetScore(gclient_s *client, const client_fields_s *, const VariableValue *value) {
  int score = IntOf(value);
  if (score < -SCORE_LIMIT) score = -SCORE_LIMIT;
  if (score > SCORE_LIMIT) score = SCORE_LIMIT;
  client->session.score = score;
  CalculateRanks();
}

VariableValue ClientScr_GetSessionState(gclient_s *client, const client_fields_s *) {
  return WordValue(sessionStateWords, sessionStateConsts, client->session.sessionState);
}

void ClientScr_SetSessionState(gclient_s *client, const client_fields_s *, const VariableValue *value) {
  const char *text = StringOf(value);
  const int state = WordIndex(sessionStateWords, text);
  if (state < 0) {
    Scr_Error(
        G_ScrText("'%s' is an illegal sessionstate string. Must be playing, dead, spectator, or intermission.", text));
    return;
  }
  client->session.sessionState = state;
  G_CompassSlotsChanged();
  // The bit is flipped, not set, because its change is the signal. Setting "intermission" twice
  // flips it twice.
  if (state == SESSION_INTERMISSION) client->ps.eFlags ^= EF_TELEPORT_BIT;
}

VariableValue ClientScr_GetStatusIcon(gclient_s *client, const client_fields_s *) {
  const int icon = client->session.statusIcon;
  // Stored icons count from 1, so 1 reads the configstring at CS_STATUS_ICONS. Zero and numbers
  // out of range both read as an empty string.
  if (icon <= 0 || icon > STATUS_ICON_COUNT) return ConstStringValue(scr_const.emptystring, "");
  return ConfigstringValue(CS_STATUS_ICONS - 1 + icon);
}

void ClientScr_SetStatusIcon(gclient_s *client, const client_fields_s *, const VariableValue *value) {
  const char *name = StringOf(value);
  const int icon = GScr_GetStatusIconIndex(name);
  // GScr_GetStatusIconIndex gives 0 both for an empty name and for one not found. The second test
  // lets only the empty name clear the icon; a failed lookup keeps the old one.
  if (icon || !name[0]) client->session.statusIcon = icon;
}

// Reads the client's spectatorClient, while the setter writes session.forcedSpectatorTarget. A
// read right after a set need not return the number just set.
VariableValue ClientScr_GetSpectatorClient(gclient_s *client, const client_fields_s *) {
  const int watched = client->spectatorClient;
  return IntValue(watched >= 0 && watched < GAME_MAX_CLIENTS ? watched : -1);
}

void ClientScr_SetSpectatorClient(gclient_s *client, const client_fields_s *, const VariableValue *value) {
  const int target = IntOf(value);
  if (target < -1 || target >= GAME_MAX_CLIENTS) {
    Scr_Error("spectatorclient can only be set to -1, or a valid client number");
    return;
  }
  client->session.forcedSpectatorTarget = target;
}

// Stored in milliseconds, shown to scripts in seconds: 1500 reads as 1.5.
VariableValue ClientScr_GetArchiveTime(gclient_s *client, const client_fields_s *) {
  return FloatValue(static_cast<float>(client->session.archiveTime) * 0.001f);
}

void ClientScr_SetArchiveTime(gclient_s *client, const client_fields_s *, const VariableValue *value) {
  // Truncated to whole milliseconds; seconds beyond the int range of milliseconds are held at it.
  const double ms = static_cast<double>(FloatOf(value)) * 1000.0;
  // The range tests come first because casting a double that doesn't fit an int is undefined. NaN
  // fails both of them and also ms == ms, so it ends as 0. For example, 2.5 seconds gives 2500,
  // and 3000000 seconds is held at 2147483647.
  client->session.archiveTime = ms >= INT_MAX ? INT_MAX : ms <= INT_MIN ? INT_MIN : ms == ms ? static_cast<int>(ms) : 0;
}

VariableValue ClientScr_GetPSOffsetTime(gclient_s *client, const client_fields_s *) {
  return IntValue(client->session.psOffsetTime);
}

void ClientScr_SetPSOffsetTime(gclient_s *client, const client_fields_s *, const VariableValue *value) {
  client->session.psOffsetTime = IntOf(value);
}

// The refusal is reported through Scr_Error alone; Scr_SetClientField still returns true for such
// a row, because the row exists.
void ClientScr_ReadOnly(gclient_s *, const client_fields_s *field, const VariableValue *) {
  Scr_Error(G_ScrText("player field %s is read-only", field->name));
}

VariableValue ClientScr_GetHeadIcon(gclient_s *client, const client_fields_s *) {
  const int icon = ClientEntity(client)->s.iHeadIcon;
  if (icon == 0) return ConstStringValue(scr_const.emptystring, "");
  // Unlike the status icon, a number out of range reads as undefined here; only 0 reads as an
  // empty string.
  if (icon < 0 || icon > HEAD_ICON_COUNT) return Var_Undefined();
  return ConfigstringValue(CS_HEAD_ICONS - 1 + icon);
}

void ClientScr_SetHeadIcon(gclient_s *client, const client_fields_s *, const VariableValue *value) {
  const char *name = StringOf(value);
  const int icon = GScr_GetHeadIconIndex(name);
  if (icon || !name[0]) ClientEntity(client)->s.iHeadIcon = icon;
}

// Works on whichever int the row's offset points to. Negative numbers, the world entity and
// anything above it give undefined.
VariableValue ClientScr_GetEntityFromIndex(gclient_s *client, const client_fields_s *field) {
  const int entnum = *IntField(client, field);
  if (entnum < 0 || entnum >= ENTITYNUM_WORLD_GAME) return Var_Undefined();
  return ObjectValue(Scr_GetEntityId(entnum, 0));
}

// Finds the server's record through the client number kept in the session. The result is null when
// that number is outside the server's slots, so callers must test it.
const client_s *ServerClient(const gclient_s *client) {
  const int n = client->session.netClientState.clientNum;
  return n >= 0 && n < MAX_CLIENTS ? &svs.clients[n] : nullptr;
}

VariableValue ClientScr_GetBotStatus(gclient_s *client, const client_fields_s *) {
  const client_s *cl = ServerClient(client);
  // Gives 1 or 0; a client without a server record counts as no bot.
  return IntValue(cl && cl->netchan.remoteAddress.type == NA_BOT);
}

VariableValue ClientScr_GetLocalization(gclient_s *client, const client_fields_s *) {
  const client_s *cl = ServerClient(client);
  return IntValue(cl ? cl->localization : 0);
}

// Hands out a counted reference to the script object. The field can't be assigned, as its setter
// is ClientScr_ReadOnly.
VariableValue ClientScr_GetPers(gclient_s *client, const client_fields_s *) {
  return ObjectValue(client->session.scriptPersistentId);
}

#define CLIENT_FIELD(member) static_cast<int>(offsetof(gclient_s, member))
// A row's position is the number that scripts' field ids carry and that the two dispatch functions
// below take. The row with the null name ends the loop in GScr_AddFieldsForClient.
const client_fields_s fields[] = {
    {"sessionteam", 0, game_field::F_STRING, ClientScr_SetSessionTeam, ClientScr_GetSessionTeam},
    {"name", 0, game_field::F_LSTRING, ClientScr_SetName, ClientScr_GetName},
    {"maxhealth", CLIENT_FIELD(session.maxHealth), game_field::F_INT, ClientScr_SetMaxHealth, nullptr},
    {"headiconteam", 0, game_field::F_STRING, ClientScr_SetHeadIconTeam, ClientScr_GetHeadIconTeam},
    {"kills", CLIENT_FIELD(session.kills), game_field::F_INT, nullptr, nullptr},
    {"deaths", CLIENT_FIELD(session.deaths), game_field::F_INT, nullptr, nullptr},
    {"assists", CLIENT_FIELD(session.assists), game_field::F_INT, nullptr, nullptr},
    {"killcamentity", CLIENT_FIELD(session.killCamEntity), game_field::F_INT, ClientScr_SetKillCamEntity, nullptr},
    {"score", CLIENT_FIELD(session.score), game_field::F_INT, ClientScr_SetScore, nullptr},
    {"sessionstate", 0, game_field::F_STRING, ClientScr_SetSessionState, ClientScr_GetSessionState},
    {"statusicon", 0, game_field::F_STRING, ClientScr_SetStatusIcon, ClientScr_GetStatusIcon},
    {"spectatorclient", 0, game_field::F_INT, ClientScr_SetSpectatorClient, ClientScr_GetSpectatorClient},
    {"archivetime", 0, game_field::F_FLOAT, ClientScr_SetArchiveTime, ClientScr_GetArchiveTime},
    {"psoffsettime", 0, game_field::F_INT, ClientScr_SetPSOffsetTime, ClientScr_GetPSOffsetTime},
    {"pers", CLIENT_FIELD(session.scriptPersistentId), game_field::F_OBJECT, ClientScr_ReadOnly, ClientScr_GetPers},
    {"headicon", 0, game_field::F_STRING, ClientScr_SetHeadIcon, ClientScr_GetHeadIcon},
    {"groundentity", CLIENT_FIELD(ps.groundEntityNum), game_field::F_ENTITY, ClientScr_ReadOnly,
     ClientScr_GetEntityFromIndex},
    {"hasradar", CLIENT_FIELD(hasRadar), game_field::F_INT, nullptr, nullptr},
    {"isbot", 0, game_field::F_INT, ClientScr_ReadOnly, ClientScr_GetBotStatus},
    {"localization", 0, game_field::F_INT, ClientScr_ReadOnly, ClientScr_GetLocalization},
    {nullptr, 0, game_field::F_INT, nullptr, nullptr},
};
#undef CLIENT_FIELD
// Leaves out the closing row: 21 entries give 20 fields, so a row number of 20 is refused.
constexpr int CLIENT_FIELD_COUNT = static_cast<int>(sizeof(fields) / sizeof(fields[0])) - 1;
static_assert(CLIENT_FIELD_COUNT == 20, "the player field table has 20 rows");

}  // namespace

void GScr_AddFieldsForClient() {
  for (int row = 0; fields[row].name; ++row) {
    // The id is the row number with the marking bits added: with 0xC000, "maxhealth" in row 2
    // becomes 0xC002. Row numbers must stay below those bits, or the two parts would mix.
    Scr_AddClassField(0, fields[row].name, static_cast<unsigned int>(row | CLIENT_FIELD_ID_BITS));
  }
}

// The rows without a getter are plain integers; every row without a setter is a plain integer.
VariableValue Scr_GetClientField(gclient_s *client, int row) {
  if (row < 0 || row >= CLIENT_FIELD_COUNT) return Var_Undefined();
  const client_fields_s *field = &fields[row];
  if (field->getter) return field->getter(client, field);
  return IntValue(*IntField(client, field));
}

// False means that there is no such row. True means that the row was handled, even if its setter
// refused or ignored the value.
bool Scr_SetClientField(gclient_s *client, int row, const VariableValue *value) {
  if (row < 0 || row >= CLIENT_FIELD_COUNT) return false;
  const client_fields_s *field = &fields[row];
  if (field->setter) {
    field->setter(client, field, value);
  } else {
    *IntField(client, field) = IntOf(value);
  }
  return true;
}

int GScr_GetStatusIconIndex(const char *name) {
  return ConfigstringIndex(name, CS_STATUS_ICONS, STATUS_ICON_COUNT, "Status icon '%s' was not precached\n");
}

int GScr_GetHeadIconIndex(const char *name) {
  return ConfigstringIndex(name, CS_HEAD_ICONS, HEAD_ICON_COUNT, "Head icon '%s' was not precached\n");
}
