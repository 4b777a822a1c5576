// Bots: client slots without a network peer. Scripts add and remove them and steer them with six
// methods; every server frame each bot gets one user command built from its steering record,
// run through the normal client think as if the bot had sent it. A dead bot presses use after
// three seconds so that it respawns.
#include "server/sv_bots.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/ar_math.h"
#include "core/common_helpers.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/info.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "net/netchan.h"
#include "script/scr_conststrings.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"
#include "server/server_local.h"
#include "server/sv_gamestate.h"
#include "server/sv_snapshot.h"
#include "server/sv_userinfo.h"

botMovementInfo_t g_botai[64];
static_assert(sizeof(g_botai) / sizeof(g_botai[0]) == MAX_CLIENTS, "one steering record per slot");

namespace {

constexpr int BOT_NAME_CHARS = 36;      // 35 characters
constexpr int BOTLIB_NAME_CHARS = 16;   // 15 characters: the older form's names
constexpr float MOVE_DONE_DISTANCE = 7.0f;
constexpr float MOVE_SCALE = 127.0f;
constexpr int ANGLE_UNITS = 65535;      // the wrap the command angles are brought back with
constexpr float PRONE_EYE = 11.0f;
constexpr float CROUCH_EYE = 40.0f;
constexpr float STAND_EYE = 60.0f;
constexpr int PMF_PRONE = 0x1;
constexpr int PMF_DUCKED = 0x2;
constexpr int PMF_LEAD_TWICE = 0x8000;  // movement flags that make botlookatplayer lead twice as far
constexpr int BUTTON_USE_BITS = 0x08 | 0x20;
constexpr int DEFAULT_WEAPON = 1;
constexpr int RESPAWN_DELAY_SECONDS = 3;
constexpr int ACTION_LIST_CHARS = 256;

struct botAction_t {
  const char *name;
  int buttons;
};

constexpr botAction_t BotActions[] = {
    {"gostand", 0x400}, {"gocrouch", 0x200},  {"goprone", 0x100},    {"fire", 0x1},
    {"melee", 0x4},     {"frag", 0x4000},     {"smoke", 0x8000},     {"sprint", 0x2},
    {"leanleft", 0x40}, {"leanright", 0x80},  {"ads", 0x80800},      {"holdbreath", 0x2000},
    {"activate", 0x8},  {"reload", 0x10},
};

constexpr bool EveryActionStartsWithASmallLetter() {
  for (const botAction_t &action : BotActions) {
    if (action.name[0] < 'a' || action.name[0] > 'z') return false;
  }
  return true;
}
static_assert(EveryActionStartsWithASmallLetter(), "botAction tells names apart by a small first letter");

int SV_BotFps() { return SV_CvarInt(sv_fps) > 0 ? SV_CvarInt(sv_fps) : 1; }

gclient_s *SV_BotGameClient(const gentity_s *ent) { return ent ? ent->client : nullptr; }

// A dead bot presses use once its delay has run out, until it lives again.
bool shouldSpamUseButton(const gentity_s *ent) {
  botMovementInfo_t &bot = g_botai[ent->s.number];
  if (bot.useDelay) --bot.useDelay;
  if (bot.wasAlive == 1) {
    if (ent->health > 0) return false;
    bot.useDelay = static_cast<uint8_t>(RESPAWN_DELAY_SECONDS * (SV_CvarInt(sv_fps) & 0xFF));
    bot.wasAlive = 0;
    return false;
  }
  bot.wasAlive = ent->health > 0 ? 1 : 0;
  return ent->health <= 0 && bot.useDelay == 0;
}

int SV_WrapAngle(int angle) {
  while (angle < 0) angle += ANGLE_UNITS;
  while (angle > ANGLE_UNITS) angle -= ANGLE_UNITS;
  return angle;
}

// ---- methods: self must be a client's entity ----

gentity_s *SV_BotEntity(scr_entref_t entref, void (*error)(const char *), bool withFullStop) {
  if (entref.classnum != 0 || entref.entnum >= MAX_GENTITIES_GAME || !sv.gentities) {
    error(withFullStop ? "Not an entity." : "Not an entity");
    return nullptr;
  }
  gentity_s *ent = SV_GentityNum(entref.entnum);
  if (!ent->client || entref.entnum >= MAX_CLIENTS) {
    error(withFullStop ? "Not a client." : "Not a client");
    return nullptr;
  }
  return ent;
}

void SV_ObjectError(const char *text) { Scr_ObjectError(text); }
void SV_ScriptError(const char *text) { Scr_Error(text); }

}  // namespace

// Connects a bot in the free slot and enters it into the world; the slot stays free when the game
// refuses it. Both ways of adding a bot share this; they differ in the slots they take, the
// names they give and the channel they report on.
static gentity_s *SV_BotConnectSlot(client_s *cl, const char *botName, conChannel_t channel) {
  const int slot = SV_ClientNum(cl);
  uint16_t qport = 0;
  Com_RandomBytes(reinterpret_cast<byte *>(&qport), sizeof(qport));
  net_address_t address;
  memset(&address, 0, sizeof(address));
  address.type = NA_BOT;

  // Each key is put in front of the text: set from the last key to the first, the userinfo reads
  // cg_predictItems, color, head, model, snaps, rate, name, protocol, qport, ip.
  char userinfo[MAX_INFO_STRING_CHARS] = "";
  Info_SetValueForKey(userinfo, "ip", NET_AdrToString(&address));
  Info_SetValueForKey(userinfo, "qport", va("%hi", static_cast<short>(qport)));
  Info_SetValueForKey(userinfo, "protocol", va("%i", SV_CvarInt(sv_protocol)));
  Info_SetValueForKey(userinfo, "name", botName);
  Info_SetValueForKey(userinfo, "rate", "99999");
  Info_SetValueForKey(userinfo, "snaps", "20");
  Info_SetValueForKey(userinfo, "model", "multi");
  Info_SetValueForKey(userinfo, "head", "default");
  Info_SetValueForKey(userinfo, "color", "4");
  Info_SetValueForKey(userinfo, "cg_predictItems", "1");

  memset(cl, 0, sizeof(*cl));
  cl->power = 0;
  cl->isBot = 1;
  cl->netchan.remoteAddress.type = NA_BOT;
  Ar_strncpyz(cl->guidText, "BOT-Client", sizeof(cl->guidText));
  Ar_strncpyz(cl->userinfo, userinfo, sizeof(cl->userinfo));
  cl->voicePacketCount = 0;
  cl->voiceEnabled = 0;
  cl->gentity = SV_GentityNum(slot);
  cl->scriptId = static_cast<int16_t>(Scr_AllocArray());

  const char *denied = ClientConnect(slot, static_cast<unsigned short>(cl->scriptId));
  if (denied) {
    Com_Printf(channel, "Bot couldn't connect: %s\n", denied);
    SV_FreeClientScriptId(cl);
    memset(cl, 0, sizeof(*cl));
    return nullptr;
  }
  Com_Printf(channel, "Going from CS_FREE to CS_CONNECTED for %s num %i\n", botName, slot);
  Netchan_Setup(NS_SERVER, &cl->netchan, &address, qport, cl->outgoingBuffer, sizeof(cl->outgoingBuffer),
                cl->fragmentBuffer, sizeof(cl->fragmentBuffer));
  cl->state = CS_CONNECTED;
  cl->lastPacketTime = svs.time;
  cl->lastConnectTime = svs.time;
  cl->nextSnapshotTime = svs.time;
  SV_UserinfoChanged(cl);
  Ar_strncpyz(cl->name, botName, sizeof(cl->name));
  SV_UpdateClientConfigInfo(cl);
  cl->gamestateMessage = -1;

  memset(&g_botai[slot], 0, sizeof(g_botai[slot]));
  g_botai[slot].weapon = DEFAULT_WEAPON;
  UserCmd cmd;
  memset(&cmd, 0, sizeof(cmd));
  SV_ClientEnterWorld(cl, &cmd);
  return cl->gentity;
}

// The first free slot from `first` below sv_maxclients, or null.
static client_s *SV_BotFreeSlot(int first) {
  const int slots = SV_ClientSlotCount();
  for (int i = first; i < slots; ++i) {
    if (svs.clients[i].state == CS_FREE) return &svs.clients[i];
  }
  return nullptr;
}

gentity_s *SV_AddBotClient(const char *name) {
  client_s *cl = SV_BotFreeSlot(SV_CvarInt(sv_privateClients) > 0 ? SV_CvarInt(sv_privateClients) : 0);
  if (!cl) return nullptr;
  char botName[BOT_NAME_CHARS];
  if (name) {
    Ar_strncpyz(botName, name, sizeof(botName));
  } else {
    Com_sprintf(botName, sizeof(botName), "bot%d", SV_ClientNum(cl));
  }
  return SV_BotConnectSlot(cl, botName, CON_CHANNEL_SERVER);
}

int SV_BotAllocateClient() {
  // The older way of adding a bot: from slot 1 on, private slots or not.
  client_s *cl = SV_BotFreeSlot(1);
  if (!cl) return -1;
  char botName[BOTLIB_NAME_CHARS];
  Com_sprintf(botName, sizeof(botName), "bot%d", SV_ClientNum(cl));
  return SV_BotConnectSlot(cl, botName, CON_CHANNEL_BOTLIB) ? SV_ClientNum(cl) : -1;
}

void SV_BotFreeClient(int clientNum) {
  if (clientNum < 0 || clientNum >= SV_ClientSlotCount()) {
    Com_Error(ERR_DROP, "SV_BotFreeClient: bad clientNum: %i", clientNum);
  }
  client_s *cl = &svs.clients[clientNum];
  if (cl->state != CS_FREE) SV_DropClient(cl, nullptr);
}

gentity_s *SV_RemoveBot() {
  const int slots = SV_ClientSlotCount();
  for (int i = 0; i < slots; ++i) {
    client_s *cl = &svs.clients[i];
    if (cl->state == CS_FREE || !SV_IsBotClient(cl)) continue;
    gentity_s *ent = cl->gentity;
    SV_DropClient(cl, "EXE_DISCONNECTED");
    return ent;
  }
  return nullptr;
}

void SV_RemoveAllBots() {
  const int slots = SV_ClientSlotCount();
  for (int i = 0; i < slots; ++i) {
    client_s *cl = &svs.clients[i];
    if (cl->state != CS_FREE && SV_IsBotClient(cl)) SV_DropClient(cl, nullptr);
  }
}

void SV_BotUserMove(client_s *cl) {
  gentity_s *ent = cl->gentity;
  if (!ent) return;
  const int slot = SV_ClientNum(cl);
  botMovementInfo_t &bot = g_botai[slot];
  UserCmd cmd;
  memset(&cmd, 0, sizeof(cmd));
  cmd.serverTime = svs.time;
  cmd.weapon = bot.weapon;

  gclient_s *client = SV_BotGameClient(ent);
  if (client && client->session.archiveTime == 0) {
    cmd.buttons = bot.buttons;
    if (bot.moving) {
      const float dx = bot.target[0] - ent->r.worldOrigin[0];
      const float dy = bot.target[1] - ent->r.worldOrigin[1];
      bot.moving = std::sqrt(dx * dx + dy * dy) > MOVE_DONE_DISTANCE ? 1 : 0;
      const float yaw = ent->r.worldAngles[1] * static_cast<float>(M_PI) / 180.0f;
      const float forward = dx * std::cos(yaw) + dy * std::sin(yaw);
      const float left = -dx * std::sin(yaw) + dy * std::cos(yaw);
      const float m = std::fabs(forward) > std::fabs(left) ? std::fabs(forward) : std::fabs(left);
      // A bot standing on its target has no direction to walk in.
      if (m > 0.0f) {
        // The quotient can round to just past 127: a move is held to what a command carries.
        const auto move = [](float value) {
          return static_cast<signed char>(std::clamp(value, -MOVE_SCALE, MOVE_SCALE));
        };
        cmd.forwardmove = move(std::floor(MOVE_SCALE * forward / m));
        cmd.rightmove = move(-std::floor(MOVE_SCALE * left / m));
      }
      if (!bot.moving) {
        if (Scr_IsSystemActive()) Scr_Notify(ent, scr_const.movedone, 0);
        Com_DPrintf(CON_CHANNEL_SERVER, "Bot movement done at (%3.3f, %3.3f)\n", ent->r.worldOrigin[0],
                    ent->r.worldOrigin[1]);
      }
    }
    for (int i = 0; i < 3; ++i) cmd.angles[i] = client->session.cmd.angles[i];
    if (bot.lookFrames > 0) {
      --bot.lookFrames;
      cmd.angles[0] += bot.pitchStep;
      cmd.angles[1] += bot.yawStep;
      for (int &angle : cmd.angles) angle = SV_WrapAngle(angle);
      if (bot.lookFrames == 0 && Scr_IsSystemActive()) Scr_Notify(ent, scr_const.rotatedone, 0);
    }
  }
  if (shouldSpamUseButton(ent)) cmd.buttons |= BUTTON_USE_BITS;
  // As if the bot had received the last snapshot.
  cl->deltaMessage = cl->netchan.outgoingSequence - 1;
  SV_ClientThink(cl, &cmd);
}

// A client record is hundreds of kilobytes: the few words the bot pass reads of each slot lie on
// lines of their own that are rarely still cached. They are asked for all at once before the pass,
// so that their misses overlap instead of stalling one slot after the other: first each slot's
// state and both marks of a bot, then, for the slots those show a bot in, the rest that the bot's
// move reads (its entity and game client too: the same slot numbers, found without reading the
// record). A server with few bots asks for little more than the slots' states.
static bool SV_SlotHoldsBot(const client_s *cl) { return cl->state > CS_ZOMBIE && SV_IsBotClient(cl); }

static void SV_PrefetchBotSlots(int slots) {
  for (int i = 0; i < slots; ++i) {
    const client_s *cl = &svs.clients[i];
    __builtin_prefetch(&cl->state);
    __builtin_prefetch(&cl->netchan.remoteAddress.type);
    __builtin_prefetch(&cl->isBot);
  }
  for (int i = 0; i < slots; ++i) {
    const client_s *cl = &svs.clients[i];
    if (!SV_SlotHoldsBot(cl)) continue;
    __builtin_prefetch(&cl->netchan.outgoingSequence);
    __builtin_prefetch(&cl->gentity);
    __builtin_prefetch(&g_botai[i]);
    if (!sv.gentities || !sv.gameClients) continue;
    const gclient_s *client = SV_GameClientNum(i);
    __builtin_prefetch(&client->session.archiveTime);
    __builtin_prefetch(&client->session.cmd);
    const gentity_s *ent = SV_GentityNum(i);
    __builtin_prefetch(&ent->client);
    __builtin_prefetch(&ent->health);
    __builtin_prefetch(ent->r.worldOrigin);
  }
}

void SV_UpdateBots() {
  SV_ResetSkeletonCache();
  const int slots = SV_ClientSlotCount();
  SV_PrefetchBotSlots(slots);
  for (int i = 0; i < slots; ++i) {
    client_s *cl = &svs.clients[i];
    if (SV_SlotHoldsBot(cl)) SV_BotUserMove(cl);
  }
}

void Bot_SetBotWeapon(int slot, int weaponIndex) {
  if (slot >= 0 && slot < MAX_CLIENTS) g_botai[slot].weapon = static_cast<uint8_t>(weaponIndex);
}

void Bot_CalculateRotationForOrigin(gentity_s *bot, const float *point, float duration) {
  botMovementInfo_t &ai = g_botai[bot->s.number];
  ai.lookFrames = static_cast<int>(static_cast<float>(SV_BotFps()) * duration);
  // The shortest allowed duration can land a hair below one frame in single precision.
  if (ai.lookFrames < 1) ai.lookFrames = 1;
  const gclient_s *client = bot->client;
  const int flags = client ? client->ps.pm_flags : 0;
  float eye[3] = {bot->r.worldOrigin[0], bot->r.worldOrigin[1], bot->r.worldOrigin[2]};
  eye[2] += flags & PMF_PRONE ? PRONE_EYE : flags & PMF_DUCKED ? CROUCH_EYE : STAND_EYE;
  const float dir[3] = {point[0] - eye[0], point[1] - eye[1], point[2] - eye[2]};
  float target[3];
  Math_VectorToAngles(dir, target);
  int16_t *steps[2] = {&ai.pitchStep, &ai.yawStep};
  for (int i = 0; i < 2; ++i) {
    float current = client ? client->ps.viewangles[i] : 0.0f;
    if (current < 0.0f) current += 360.0f;
    float delta = target[i] - current;
    if (delta > 180.0f) delta -= 360.0f;
    if (delta < -180.0f) delta += 360.0f;
    *steps[i] = static_cast<int16_t>(static_cast<int>(delta / 360.0f * static_cast<float>(ANGLE_UNITS) /
                                                      static_cast<float>(ai.lookFrames)));
  }
}

// ---- script methods ----

void ScrCmd_BotMoveTo(scr_entref_t entref) {
  gentity_s *ent = SV_BotEntity(entref, SV_ObjectError, true);
  if (!ent) return;
  if (Scr_GetNumParam() != 1) {
    Scr_Error("Usage: bot botMoveTo(<vec3 position>);");
    return;
  }
  float target[3];
  Scr_GetVector(0, target);
  botMovementInfo_t &bot = g_botai[ent->s.number];
  bot.target[0] = target[0];
  bot.target[1] = target[1];
  bot.moving = 1;
}

void ScrCmd_BotLookAt(scr_entref_t entref) {
  gentity_s *ent = SV_BotEntity(entref, SV_ObjectError, false);
  if (!ent) return;
  const unsigned int count = Scr_GetNumParam();
  if (count != 1 && count != 2) {
    Scr_Error("Usage: <bot> botLookAt(<origin>, [duration]);");
    return;
  }
  float point[3];
  Scr_GetVector(0, point);
  const float minDuration = 1.0f / static_cast<float>(SV_BotFps());
  float duration = minDuration;
  if (count == 2) {
    duration = Scr_GetFloat(1);
    if (duration < minDuration) {
      Scr_ParamError(1, va("min duration must be %.4f", minDuration));
      return;
    }
  }
  Bot_CalculateRotationForOrigin(ent, point, duration);
}

void ScrCmd_BotStop(scr_entref_t entref) {
  gentity_s *ent = SV_BotEntity(entref, SV_ObjectError, true);
  if (!ent) return;
  if (Scr_GetNumParam() != 0) {
    Scr_Error("Usage: <bot> botStop();");
    return;
  }
  botMovementInfo_t &bot = g_botai[ent->s.number];
  bot.buttons = 0;
  bot.moving = 0;
  bot.lookFrames = 0;
  bot.weapon = DEFAULT_WEAPON;
}

void ScrCmd_BotAction(scr_entref_t entref) {
  gentity_s *ent = SV_BotEntity(entref, SV_ScriptError, true);
  if (!ent) return;
  if (Scr_GetNumParam() != 1) {
    Scr_Error("Usage: <bot> botAction(<action>);");
    return;
  }
  const char *text = Scr_GetString(0);
  if (text[0] != '+' && text[0] != '-') {
    Scr_ParamError(0, "Sign for action must be '+' or '-'.");
    return;
  }
  // Bots press and let go every tick: names are told apart by their first letter (a small letter,
  // met in either case) before the whole compare.
  const char first = text[1];
  for (const botAction_t &action : BotActions) {
    if ((first != action.name[0] && first != action.name[0] - ('a' - 'A')) || Ar_stricmp(text + 1, action.name))
      continue;
    int &buttons = g_botai[ent->s.number].buttons;
    if (text[0] == '+') {
      buttons |= action.buttons;
    } else {
      buttons &= ~action.buttons;
    }
    return;
  }
  char names[ACTION_LIST_CHARS] = "";
  for (const botAction_t &action : BotActions) {
    Ar_strncat(names, sizeof(names), " ");
    Ar_strncat(names, sizeof(names), action.name);
  }
  Scr_ParamError(0, va("Unknown action. Must be one of:%s.", names));
}

void ScrCmd_BotLookAtPlayer(scr_entref_t entref) {
  gentity_s *ent = SV_BotEntity(entref, SV_ObjectError, true);
  if (!ent) return;
  const unsigned int count = Scr_GetNumParam();
  if (count != 1 && count != 2) {
    Scr_Error("Usage: <bot> botLookAtPlayer(<player>, [tag_name]);");
    return;
  }
  const scr_entref_t targetRef = Scr_GetEntityRef(0);
  if (targetRef.classnum != 0 || targetRef.entnum >= MAX_GENTITIES_GAME) {
    Scr_ParamError(0, "Not an entity.");
    return;
  }
  gentity_s *target = SV_GentityNum(targetRef.entnum);
  if (!target->client) {
    Scr_ParamError(0, "Not a client.");
    return;
  }
  const unsigned int tag = count == 2 ? Scr_GetConstString(1) : scr_const.pelvis;
  // Only the tag's place is aimed at: its world position is the last row of its world matrix,
  // the same sums without the rotation rows.
  float point[3];
  const bool found = SV_DObjExists(target) && G_DObjGetWorldTagPos(target, tag, point);
  if (!SV_DObjExists(target)) {
    // A player whose animated model is still to be built (that happens at the end of the frame
    // its model is set in) is aimed at by its eye.
    for (int i = 0; i < 3; ++i) point[i] = target->r.worldOrigin[i];
    point[2] += target->client->ps.viewHeightCurrent;
  } else if (!found) {
    const char *model = SL_ConvertToString(static_cast<int>(G_ModelName(target->model)));
    Scr_ParamError(1, va("tag '%s' does not exist in model '%s' (or any attached submodels)",
                         SL_ConvertToString(static_cast<int>(tag)), model ? model : ""));
    return;
  }
  const float lead = target->client->ps.pm_flags == PMF_LEAD_TWICE ? 2.0f : 1.0f;
  const float fps = static_cast<float>(SV_BotFps());
  for (int i = 0; i < 3; ++i) point[i] += target->client->ps.velocity[i] * lead / fps;
  Bot_CalculateRotationForOrigin(ent, point, 1.0f / fps);
}

void ScrCmd_BotWeapon(scr_entref_t entref) {
  gentity_s *ent = SV_BotEntity(entref, SV_ScriptError, true);
  if (!ent) return;
  if (Scr_GetNumParam() != 1) {
    Scr_Error("Usage: <bot> botWeapon(<weapon>);");
    return;
  }
  const char *name = Scr_GetString(0);
  g_botai[ent->s.number].weapon =
      static_cast<uint8_t>(name[0] ? G_GetWeaponIndexForName(name) : DEFAULT_WEAPON);
}
