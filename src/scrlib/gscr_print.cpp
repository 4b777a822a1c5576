// The script prints toward the console (print channels), the players (raw text lines) and the
// script author (asserts, debug lines), and the game messages built from script arguments (lines,
// bold lines, announcements, obituaries). Script text is always printed or sent as an argument of
// "%s", never used as a format.
#include <cstring>

#include "core/ar_math.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/g_client_script.h"
#include "game/g_local.h"
#include "game/game.h"
#include "gameworld/gameworld.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"
#include "scrlib/scrlib_local.h"
#include "server/server.h"

namespace {

// Channel that print and println write to, shared by all scripts. It starts as the general script
// channel; GScr_SetPrintChannel changes it after checking that the channel is open and permitted,
// and Scr_ResetScriptPrintChannel restores it. Messages for players take another path: their text
// is built from the script arguments and sent as a server command, either to one client number or,
// with -1, to everyone.
int s_scriptPrintChannel = CON_CHANNEL_SCRIPT;

void GScr_PrintArgs() {
  // With g_no_script_spam set, script prints are dropped before any argument is turned into text.
  if (Cvar_VariableIntegerValue("g_no_script_spam")) return;
  for (unsigned int i = 0; i < Scr_GetNumParam(); ++i) {
    Com_Printf(static_cast<conChannel_t>(s_scriptPrintChannel), "%s", Scr_GetDebugString(i));
  }
}

void GScr_SendText(int clientNum, const char *text) {
  SV_GameSendServerCommand(clientNum, 0, G_ScrText("%c \"%s\"", 'e', text));
}

}  // namespace

void Scr_ResetScriptPrintChannel() { s_scriptPrintChannel = CON_CHANNEL_SCRIPT; }

void GScr_CreatePrintChannel() {
  if (Scr_GetNumParam() != 1) {
    Scr_Error("illegal call to createprintchannel()");
    return;
  }
  if (!Con_OpenChannel(Scr_GetString(0), qtrue)) Scr_Error("Unable to create new channel.  Maximum number of channels exeeded.");
}

void GScr_SetPrintChannel() {
  if (Scr_GetNumParam() != 1) {
    Scr_Error("illegal call to setprintchannel()");
    return;
  }
  // -1 marks failure on every path: an unknown name, a closed channel number, or an argument that
  // is neither string nor integer. One test below then covers them all.
  int channel = -1;
  const int type = Scr_GetType(0);
  if (type == VAR_STRING) {
    if (!Con_GetChannel(Scr_GetString(0), &channel)) channel = -1;
  } else if (type == VAR_INTEGER) {
    channel = Scr_GetInt(0);
    if (!Con_IsChannelOpen(channel)) channel = -1;
  }
  if (channel < 0) {
    Scr_ParamError(0, "Invalid Print Channel");
    return;
  }
  if (!Con_ScriptHasPermission(channel)) {
    Scr_ParamError(0, "Script does not have permission to print to this channel");
    return;
  }
  // The former channel is returned so that a script can switch for a few lines and then set it
  // back.
  const int previous = s_scriptPrintChannel;
  s_scriptPrintChannel = channel;
  Scr_AddInt(previous);
}

void GScr_Print() { GScr_PrintArgs(); }

void GScr_Println() {
  GScr_PrintArgs();
  // The cvar is tested again here, as otherwise muted prints would still leave empty lines in the
  // console.
  if (!Cvar_VariableIntegerValue("g_no_script_spam")) Com_Printf(static_cast<conChannel_t>(s_scriptPrintChannel), "\n");
}

void GScr_AllClientsPrint() {
  if (!Scr_GetNumParam()) return;
  GScr_SendText(-1, Scr_GetString(0));
}

void GScr_ClientPrint() {
  if (!Scr_GetNumParam()) return;
  const scr_entref_t ent = Scr_GetEntityRef(0);
  GScr_SendText(ent.entnum, Scr_GetString(1));
}

void GScr_Assert() {
  if (!Scr_GetInt(0)) Scr_Error("assert fail");
}

void GScr_AssertEx() {
  // The message argument is read only when the assertion fails.
  if (!Scr_GetInt(0)) Scr_Errorf("assert fail: %s", Scr_GetString(1));
}

void GScr_AssertMsg() { Scr_Errorf("assert fail: %s", Scr_GetString(0)); }

void GScr_LogPrint() {
  // 1024: the joined text; an argument that would pass its end is dropped with all after it.
  constexpr size_t LOGPRINT_TEXT_SIZE = 1024;
  char text[LOGPRINT_TEXT_SIZE];
  size_t length = 0;
  text[0] = '\0';
  for (unsigned int i = 0; i < Scr_GetNumParam(); ++i) {
    const char *part = Scr_GetString(i);
    const size_t partLength = strlen(part);
    // One byte is kept for the terminator, so 1023 characters fit. After 1000 characters a part of
    // 30 ends the loop, and a shorter part after it is not tried.
    if (length + partLength > LOGPRINT_TEXT_SIZE - 1) break;
    // Copies the part's terminator too, so the text is a complete string after each round and the
    // next part overwrites that terminator.
    memcpy(text + length, part, partLength + 1);
    length += partLength;
  }
  G_LogPrintf("%s", text);
}

void GScr_Line() {
  float start[3], end[3];
  // White and opaque unless the script says otherwise. The colour argument fills the first three
  // values; the fourth comes from its own argument.
  float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  int depthTest = 0;
  int duration = 0;
  const unsigned int argc = Scr_GetNumParam();
  if (argc < 2 || argc > 6) {
    Scr_Error("illegal call to line()");
    return;
  }
  Scr_GetVector(0, start);
  Scr_GetVector(1, end);
  if (argc > 2) Scr_GetVector(2, color);
  if (argc > 3) color[3] = Scr_GetFloat(3);
  if (argc > 4) depthTest = Scr_GetInt(4);
  if (argc > 5) duration = Scr_GetInt(5);
  CL_AddDebugLine(start, end, color, depthTest, duration);
}

namespace {

constexpr int GAME_MESSAGE_CHARS = 1024;
constexpr int EV_OBITUARY = 66;
constexpr int ENTITYNUM_WORLD_OBITUARY = 1022;
// Means of death shown by their own icon: the event carries the means, marked by bit 0x80.
constexpr int OBITUARY_MOD_BIT = 0x80;

void GScr_SendAnnouncement(int clientNum, int firstArg) {
  char text[GAME_MESSAGE_CHARS];
  Scr_ConstructMessageString(firstArg, static_cast<int>(Scr_GetNumParam()) - 1, "Announcement", text, sizeof(text));
  SV_GameSendServerCommand(clientNum, 0, G_ScrText("%c \"%s\" 2", 'c', text));
}

bool IsObituaryIconMod(int mod) { return mod == 7 || mod == 8 || mod == 9 || mod == 11 || mod == 12 || mod == 15; }

}  // namespace

void Scr_MakeGameMessage(int clientNum, const char *cmd) {
  char text[GAME_MESSAGE_CHARS];
  Scr_ConstructMessageString(0, static_cast<int>(Scr_GetNumParam()) - 1, "Game Message", text, sizeof(text));
  SV_GameSendServerCommand(clientNum, 0, G_ScrText("%s \"%s\"", cmd, text));
}

void GScr_IPrintLn() { Scr_MakeGameMessage(-1, "f"); }
void GScr_IPrintLnBold() { Scr_MakeGameMessage(-1, "g"); }
void GScr_Announcement() { GScr_SendAnnouncement(-1, 0); }

void GScr_ClientAnnouncement() {
  const scr_entref_t ent = Scr_GetEntityRef(0);
  // Argument 0 names the receiving player, so the message text starts at argument 1.
  GScr_SendAnnouncement(ent.entnum, 1);
}

void GScr_Obituary() {
  const int weapon = G_GetWeaponIndexForName(Scr_GetString(2));
  const int mod = G_MeansOfDeathFromScriptParam(3);
  const gentity_s *victim = Scr_GetEntity(0);
  gentity_s *event = G_TempEntity(vec3_origin, EV_OBITUARY);
  event->s.otherEntityNum = victim->s.number;
  // The type tests run in this order so that an entity reference is read only from a value that
  // holds one. An undefined attacker, or one of another class, is replaced by the world's number.
  const bool attackerGiven =
      Scr_GetType(1) == VAR_POINTER && Scr_GetPointerType(1) == VAR_ENTITY && Scr_GetEntityRef(1).classnum == 0;
  event->s.attackerEntityNum = attackerGiven ? Scr_GetEntityRef(1).entnum : ENTITYNUM_WORLD_OBITUARY;
  // The broadcast flag sends the event to all clients, wherever they are in relation to the event
  // entity's origin.
  event->r.svFlags = SVF_BROADCAST;
  // The one parameter carries either kind of value. Means 8 is sent as 8 | 128 = 136, while a
  // means outside the icon list sends the weapon index instead.
  event->s.eventParm = IsObituaryIconMod(mod) ? (mod | OBITUARY_MOD_BIT) : weapon;
}
